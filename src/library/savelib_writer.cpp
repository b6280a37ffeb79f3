// savelib: each named value written as the .k member "name.k" of a library
// archive (the last argument when it names one, else savelibname, else the
// first writable archive of libname), the name entered in the archive's
// header list. All members of one call go out in one replacement of the
// archive file, so a failure leaves the archive as it was.
#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/io.h"
#include "library/repository.h"
#include "print/print.h"

namespace {

constexpr char kMsgNoTarget[] =
    "invalid input: savelib could not determine where to save.  Set `savelibname` or `libname`.";
constexpr char kMsgReadOnly[] = "repository, %1, is readonly and therefore cannot be modified.";
constexpr char kMsgNoWriteAccess[] = "permission denied: no write access (%1)";
constexpr char kMsgCannotLock[] = "cannot lock repository";
constexpr char kMsgCannotUnlock[] = "cannot unlock repository";
constexpr char kMsgNotAName[] = "savelib: %1 is not a name";
constexpr size_t kLongestSavedName = 257;

bool IsArchiveText(DAG x) {
  if (!IsType(x, STRING)) return false;
  std::string t = DagText(x);
  auto ends = [&](const char *e) {
    size_t n = strlen(e);
    return t.size() >= n && strcasecmp(t.c_str() + t.size() - n, e) == 0;
  };
  return ends(".kla") || ends(".lib");
}

// The first writable archive among the components of a libname value.
RepositoryRecord *FirstWritable(DAG paths) {
  if (paths == nullptr) return nullptr;
  Word n = IsType(paths, EXPSEQ) ? DagLength(paths) - 1 : 1;
  for (Word i = 1; i <= n; i++) {
    DAG c = IsType(paths, EXPSEQ) ? DagOp(paths, i) : paths;
    if (!IsType(c, STRING) && !IsType(c, NAME)) continue;
    RepositoryRecord *r = FindRepository(DagText(c));
    if (r == nullptr) continue;
    if (r->kind == kRepositoryWritable) return r;
    for (RepositoryRecord *k = r->firstChild; k != nullptr; k = k->next)
      if (k->kind == kRepositoryWritable) return k;
  }
  return nullptr;
}

void SaveInto(RepositoryRecord *record, DAG args, Word count) {
  if (record->kind == kRepositoryReadOnly) KernelException(kMsgReadOnly, strinstall(record->path.c_str()));
  if (!ReadArchiveHeader(record)) KernelException(kMsgCannotLock);
  try {
    for (Word i = 1; i <= count; i++) {
      DAG name = DagOp(args, i);
      std::string text = DagText(name);
      if (text.size() > kLongestSavedName) text.resize(kLongestSavedName);
      WriteArchiveMember(record, text + ".k", DotKImageOf(name));
      AddHeaderName(record, text.c_str());
    }
  } catch (...) {
    CloseArchiveOnError(record);
    throw;
  }
  if (!CloseArchive(record)) KernelException(kMsgCannotUnlock);
}

}  // namespace

DAG SavelibBuiltin(DAG args) {
  Word n = DagLength(args) - 1;
  DAG last = n > 0 ? DagOp(args, n) : nullptr;
  Word names = n;
  std::string target;
  if (last != nullptr && IsArchiveText(last)) {
    target = DagText(last);
    names--;
  }
  for (Word i = 1; i <= names; i++)
    if (!IsType(DagOp(args, i), NAME)) KernelException(kMsgNotAName, DagOp(args, i));
  RunLocked<MutexRegion>(RepositoryLock, [&] {
    RepositoryRecord *record = nullptr;
    if (target.empty()) {
      DAG savelibname = GetNameValue(naminstall("savelibname"));
      if (savelibname != nullptr && IsType(savelibname, STRING)) target = DagText(savelibname);
    }
    if (target.empty()) {
      record = FirstWritable(CurrentLibname());
      if (record == nullptr) KernelException(kMsgNoTarget);
      target = record->path;
    }
    if (SecureModeOn() && !CheckWriteAccess(target.c_str())) KernelException(kMsgNoWriteAccess, strinstall(target.c_str()));
    if (record == nullptr) record = FindRepository(target);
    bool owned = false;
    if (record == nullptr) {
      if (!IsExistingPath(target.c_str()) &&
          !CreateArchiveFiles(target.c_str(), 2, kArchiveWritable, 0, (uint32_t)time(nullptr),
                              NewIndexBlockCount(1024) * kArchiveEntriesPerBlock * 128))
        KernelException("could not open `%1` for writing", strinstall(target.c_str()));
      record = NewRepositoryRecord(target);
      uint8_t area[kArchiveNameListBytes];
      if (!ClassifyArchiveFile(target.c_str(), record, area)) {
        FreeRepositoryRecord(record);
        KernelException(kMsgCannotLock);
      }
      InstallHeaderNames(record, area);
      owned = true;
    }
    try {
      SaveInto(record, args, names);
    } catch (...) {
      if (owned) FreeRepositoryRecord(record);
      throw;
    }
    if (owned) FreeRepositoryRecord(record);
  });
  return EmptyExpseq;
}
