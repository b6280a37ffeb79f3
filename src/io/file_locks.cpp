// iolib's locks on regions of open files: lock (42), test (43) and unlock
// (44). The arguments become a LockRequest of absolute byte offsets over the
// file's system descriptor; the printer layer's range locks (held by the
// open file description) do the rest. Only exclusive locks exist, and no
// call waits: block is accepted and changes nothing.
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "io/iolib_internal.h"
#include "print/print.h"

using namespace iolib;

namespace {

constexpr char kMsgSharedLocks[] = "shared locks are not supported on this platform";
constexpr char kMsgTypeExclusive[] = "type must be exclusive";
constexpr char kMsgBytesRange[] = "bytes option requires a range argument";
constexpr char kMsgRangeIntegers[] = "range must have integer endpoints";
constexpr char kMsgNegativeRange[] = "negitive values not valid for bytes range";  // (sic)
constexpr char kMsgInvalidHandle[] = "invalid file handle";
constexpr char kMsgFileNotInUse[] = "file not in use";
constexpr int64_t kMostOptions = 3;

struct LockRequest {
  int32_t fd = -1;
  int32_t index = -1;
  bool relative = false;
  int64_t low = 0, high = -1;
  bool block = false;
  int type = 0;  // 0: exclusive
};

bool IsNameOf(DAG x, const char *text) { return IsType(x, NAME) && TextIs(x, text); }

// An end of the bytes range: a non-negative integer that a file offset holds.
int64_t RangeEnd(DAG x) {
  if (!IsImmediate(x) && !IsType(x, INTPOS) && !IsType(x, INTNEG)) KernelException(kMsgRangeIntegers);
  if (IsType(x, INTNEG) || (IsImmediate(x) && ImmediateValue(x) < 0)) KernelException(kMsgNegativeRange);
  if (!IsImmediate(x)) KernelException(kMsgRangeIntegers);
  return ImmediateValue(x);
}

void ParseOption(DAG option, bool allowBlockAndType, bool allowType, LockRequest *r) {
  if (IsType(option, NAME)) {
    if (TextIs(option, "relative")) r->relative = true;
    else if (allowBlockAndType && TextIs(option, "block")) r->block = true;
    else KernelException(kMsgUnexpectedArguments);
    return;
  }
  if (!IsType(option, EQUATION) || !IsType(DagOp(option, 1), NAME)) KernelException(kMsgUnexpectedArguments);
  DAG key = DagOp(option, 1), value = DagOp(option, 2);
  if (allowType && TextIs(key, "type")) {
    if (IsNameOf(value, "shared")) KernelException(kMsgSharedLocks);
    if (!IsNameOf(value, "exclusive")) KernelException(kMsgTypeExclusive);
    r->type = 0;
    return;
  }
  if (TextIs(key, "bytes")) {
    if (!IsType(value, RANGE)) KernelException(kMsgBytesRange);
    r->low = RangeEnd(DagOp(value, 1));
    r->high = RangeEnd(DagOp(value, 2));
    return;
  }
  KernelException(kMsgUnexpectedArguments);
}

// The arguments of 42, 43 and 44 as a request of absolute offsets.
LockRequest ParseLockArguments(DAG args, bool allowBlockAndType, bool allowType) {
  int64_t n = ArgumentCount(args);
  if (n < 1) KernelException(kMsgNameOrDescriptorExpected);
  if (n - 1 > kMostOptions) KernelException(kMsgUnexpectedArguments);
  LockRequest r;
  for (int64_t i = 2; i <= n; i++) ParseOption(Argument(args, i), allowBlockAndType, allowType, &r);
  bool ranged = !(r.low == 0 && r.high == -1);
  if (!ranged) r.relative = false;
  DAG file = Argument(args, 1);
  if (IsDescriptorNumber(file)) {
    int64_t limit;
    {
      MutexRegion options(KernelOptionsMutex);
      limit = CurrentFileLimit();
    }
    if (!IsImmediate(file) || ImmediateValue(file) >= limit) KernelException(kMsgInvalidHandle);
    r.index = int32_t(ImmediateValue(file));
  } else if (!IsText(file)) {
    KernelException(kMsgNameOrDescriptorExpected);
  }
  IoLockRegion lock;
  if (r.index < 0) r.index = FindOpenDescriptorByName(file, 0);
  // A number below the limit still has to name an open entry of the table.
  if (r.index < 0 || r.index >= DescriptorCapacity() || DescriptorEntry(r.index)->kind == kFileUnused)
    KernelException(kMsgFileNotInUse);
  FileDescriptorRecord *e = DescriptorEntry(r.index);
  FILE *stream = e->kind == kFileStream ? static_cast<FILE *>(e->stream) : nullptr;
  // Only files have system descriptors: the front end's streams have none
  // (an INTERFACE entry's raw field is 0, which is the kernel's own input).
  r.fd = stream != nullptr ? fileno(stream) : e->kind == kFileRaw ? e->rawFd : -1;
  // Without a descriptor the lock call itself refuses the entry.
  if (r.relative && r.fd >= 0) {
    int64_t position;
    if (stream != nullptr) {
      fflush(stream);
      position = TellStream(stream);
    } else {
      position = int64_t(lseek(r.fd, 0, SEEK_CUR));
    }
    if (position < 0) RaiseFileError(-1, EntryName(e), 0, errno);
    r.low += position;
    r.high += position;
  }
  if (!ranged && r.fd >= 0) {
    if (stream != nullptr) fflush(stream);
    struct stat status;
    if (fstat(r.fd, &status) != 0) RaiseFileError(-1, EntryName(e), 0, errno);
    r.high = int64_t(status.st_size);
  }
  return r;
}

}  // namespace

DAG IolibLockFile(DAG args) {
  LockRequest r = ParseLockArguments(args, true, true);
  if (!LockFileRange(r.fd, r.low, r.high)) return naminstall("false");
  IoLockRegion lock;
  DescriptorEntry(r.index)->locked = 1;
  return naminstall("true");
}

DAG IolibTestLock(DAG args) {
  LockRequest r = ParseLockArguments(args, false, true);
  return naminstall(TestFileRangeLock(r.fd, r.low, r.high) ? "true" : "false");
}

DAG IolibUnlockFile(DAG args) {
  LockRequest r = ParseLockArguments(args, false, false);
  UnlockFileRange(r.fd, r.low, r.high);
  IoLockRegion lock;
  DescriptorEntry(r.index)->locked = 0;
  return EmptyExpseq;
}
