// The iolib builtin: the operation number first, then the operation's
// arguments. Checks the number, dispatches, and serves the operations that
// are only a few lines (opening, closing, times, seeds, workbook checks,
// canonical paths). Operations on files take IoLock inside their own code.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "eval/errors.h"
#include "eval/execution.h"
#include "io/iolib_internal.h"
#include "library/repository.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/workbook_library.h"

using namespace iolib;

namespace {

constexpr char kMsgBadOperation[] = "first argument to iolib must be a small positive integer";
constexpr char kMsgOperationNotYet[] = "iolib operation %1 is not available yet";
constexpr char kMsgPipe[] = "pipe not supported on this platform";
constexpr char kMsgFork[] = "fork not supported on this platform";
constexpr char kMsgExec[] = "exec not supported on this platform";
constexpr char kMsgBlock[] = "block not supported on this platform";
constexpr char kMsgKill[] = "kill not supported on this platform";
constexpr char kMsgDeviceOnly[] = "iolib(%1) is only supported on Raspberry Pi";
constexpr char kMsgWorkbookName[] = "string or name expected for workbook";
constexpr char kMsgWorkbookAddress[] = "string or name expected for workbook address";
constexpr char kMsgWorkbookAndPassword[] = "string or name expected for workbook file and password arguments";
constexpr char kMsgPathString[] = "invalid input: path string expected";
constexpr char kMsgOpenArguments[] = "file name, mode, and optional type required";
constexpr char kMsgRawOpenArguments[] = "file name and mode required";
constexpr char kMsgFileMode[] = "file mode must be READ or WRITE";
constexpr char kMsgFileType[] = "file type must be TEXT or BINARY";
constexpr int64_t kLastOperation = 77;
// 3001-01-01 00:00 UTC: operation 25 answers -1 from then on.
constexpr int64_t kYear3001 = 32535216000;

DAG TruthValue(bool b) { return naminstall(b ? "true" : "false"); }

// iolib 1 (STREAM) and 20 (RAW).
DAG OpenOperation(DAG args, int op) {
  int64_t n = ArgumentCount(args);
  const char *usage = op == 1 ? kMsgOpenArguments : kMsgRawOpenArguments;
  if (n < 2 || n > (op == 1 ? 3 : 2)) KernelException(usage);
  DAG name = Argument(args, 1), mode = Argument(args, 2), type = n == 3 ? Argument(args, 3) : nullptr;
  if (!IsText(name) || !IsType(mode, NAME) || (type != nullptr && !IsType(type, NAME))) KernelException(usage);
  int read;
  if (strcmp(DagText(mode), "READ") == 0)
    read = 1;
  else if (strcmp(DagText(mode), "WRITE") == 0)
    read = 0;
  else
    KernelException(kMsgFileMode);
  int text = op == 1;
  if (type != nullptr) {
    if (strcmp(DagText(type), "TEXT") == 0)
      text = 1;
    else if (strcmp(DagText(type), "BINARY") == 0)
      text = 0;
    else
      KernelException(kMsgFileType);
  }
  IoLockRegion lock;
  return ImmediateInt(OpenFileByName(op, name, read, text));
}

// iolib 7 (close) and 8 (close and delete).
DAG CloseOperation(DAG args, int remove) {
  CheckFileArgument(args);
  IoLockRegion lock;
  for (int64_t i = 1; i <= ArgumentCount(args); i++) CloseFileArgument(Argument(args, i), remove);
  return EmptyExpseq;
}

DAG CurrentTimeOperation() {
  int64_t now = int64_t(time(nullptr));
  return NewInteger(now >= kYear3001 ? -1 : now);
}

DAG ClockSeedOperation() {
  timespec t;
  int64_t seed;
  if (clock_gettime(CLOCK_MONOTONIC, &t) == 0)
    seed = (int64_t(t.tv_sec) * 1000000000 + t.tv_nsec) ^ int64_t(getpid());
  else
    seed = int64_t(time(nullptr)) * int64_t(getpid());
  // The absolute value of the most negative seed does not exist.
  if (seed == INT64_MIN) seed = INT64_MAX;
  return NewInteger(seed < 0 ? -seed : seed);
}

void CheckWorkbookReadable(DAG file) {
  if (SecureModeOn() && !CheckReadAccess(DagText(file))) KernelException(kMsgNoReadAccess, file);
}

// 54 and 55: one workbook file; 56: the file and its password. 55 closes the
// workbook library's file of the workbook and 56 asks the library; workbooks
// list no worksheets (54).
DAG WorkbookOperation(DAG args, int op) {
  int64_t n = ArgumentCount(args);
  if (op == 56) {
    if (n != 2 || !IsText(Argument(args, 1)) || !IsText(Argument(args, 2))) KernelException(kMsgWorkbookAndPassword);
  } else if (n != 1 || !IsText(Argument(args, 1))) {
    KernelException(kMsgWorkbookName);
  }
  CheckWorkbookReadable(Argument(args, 1));
  if (op == 56) return ZivarIorkbook::Kovra::passwordAuthenticate(&WorkbookServiceTable, args);
  if (op == 55) CloseWorkbookFiles(DagText(Argument(args, 1)));
  return EmptyExpseq;
}

// A workbook address with "this://" resolved; in secure mode its workbook
// must be readable.
DAG ReadableWorkbookAddress(DAG address) {
  if (strncmp(DagText(address), "this://", 7) == 0) address = ResolveWorkbookName(DagText(address));
  std::string workbook = AccessPathOf(DagText(address));
  if (SecureModeOn() && !CheckReadAccess(workbook.c_str()))
    KernelException(kMsgNoReadAccess, strinstall(workbook.c_str()));
  return address;
}

// 50: whether a workbook member exists, which tells about a workbook as much
// as reading it.
DAG WorkbookMemberExists(DAG args) {
  DAG address = ArgumentCount(args) >= 1 ? Argument(args, 1) : EmptyExpseq;
  if (!IsText(address)) return TruthValue(false);
  if (SecureModeOn()) (void)ReadableWorkbookAddress(address);
  return TruthValue(WorkbookUriExists(address));
}

// 51: the local file that stands for a workbook member (a copy the workbook
// library makes; closing an entry opened on it stores it back).
DAG OpenWorkbookAddress(DAG args) {
  if (ArgumentCount(args) != 1 || !IsText(Argument(args, 1))) KernelException(kMsgWorkbookAddress);
  DAG address = ReadableWorkbookAddress(Argument(args, 1));
  if (!WorkbookUriExists(address)) RaiseFileError(-1, Argument(args, 1), 1, ENOENT);
  return WorkbookOpenUri(address);
}

DAG WorkbookFileTest(DAG args) {
  if (ArgumentCount(args) < 1) KernelException(kMsgNameOrDescriptorExpected);
  (void)ResolveFileNameText(Argument(args, 1));
  return TruthValue(false);
}

DAG CanonicalPathOperation(DAG args) {
  if (ArgumentCount(args) != 1 || !IsType(Argument(args, 1), STRING)) KernelException(kMsgPathString);
  return strinstall(NormalizePath(DagText(Argument(args, 1))));
}

DAG KarchOperation(DAG args) {
  DAG rest = NewExpseqOf(0);
  for (int64_t i = 1; i <= ArgumentCount(args); i++) rest = Append2(rest, Argument(args, i));
  return DispatchKarch(rest, 1);
}

}  // namespace

DAG IolibBuiltin(DAG args) {
  if (!IsType(args, EXPSEQ) || DagLength(args) < 2) KernelException(kMsgBadOperation);
  DAG first = DagOp(args, 1);
  if (!IsImmediate(first) || ImmediateValue(first) < 0) KernelException(kMsgBadOperation);
  int64_t op = ImmediateValue(first);
  if (op == 0 || op > kLastOperation) return EmptyExpseq;
  switch (op) {
    case 1: return OpenOperation(args, 1);
    case 2: return IolibReadLine(args);
    case 3: return IolibWriteLine(args);
    case 6: return IolibPosition(args);
    case 7: return CloseOperation(args, 0);
    case 8: return CloseOperation(args, 1);
    case 9: return IolibFprintf(args);
    case 10: return SprintfOperation(args);
    case 11: return IolibScanFile(args);
    case 12: return IolibScanText(args);
    case 13: return IolibIostatus(args);
    case 15: KernelException(kMsgPipe);
    case 16: KernelException(kMsgFork);
    case 17: KernelException(kMsgExec);
    case 19: KernelException(kMsgBlock);
    case 20: return OpenOperation(args, 20);
    case 21: return IolibEndOfFile(args);
    case 22: KernelException(kMsgKill);
    case 25: return CurrentTimeOperation();
    case 31: return KarchOperation(args);
    case 34: return IolibCountChars(args);
    case 35: return IolibReadChar(args);
    case 45: return IolibReadLineOnce(args);
    // The workbook library calls.
    case 50: return WorkbookMemberExists(args);
    case 51: return OpenWorkbookAddress(args);
    case 52: return EmptyExpseq;
    case 53: return ClockSeedOperation();
    case 54: case 55: case 56: return WorkbookOperation(args, int(op));
    case 58: return WorkbookFileTest(args);
    case 61: case 62: KernelException(kMsgDeviceOnly, first);
    case 63: return CanonicalPathOperation(args);
    case 14: case 24: case 26: case 57: return EmptyExpseq;
    // Bytes, text blocks, numbers and images.
    case 4: return IolibReadBytes(args);
    case 5: return IolibWriteBytes(args);
    // Processes and waiting for them.
    case 18: return IolibWait(args);
    case 36: return RunSystemCommand(&DagOp(args, 2), int64_t(DagLength(args)) - 2);
    // File-system operations: flush, rename, temporary files, copy.
    case 23: return IolibFlush(args);
    case 39: return RenameFile(args);
    case 40: return IolibTempFile(args);
    case 41: return IolibTempName(args);
    case 47: return CopyFile(args);
    // Environment and directories.
    case 27: return IolibCurrentDir(args);
    case 28: return IolibGetEnv(args);
    case 29: return IolibMakeDir(args);
    case 30: return IolibRemoveDir(args);
    case 32: return IolibIsDir(args);
    case 33: return IolibListDir(args);
    case 46: return IolibFileStatus(args);
    case 48: return IolibTempDir(args);
    case 49: return IolibSetEnv(args);
    // Typed binary data.
    case 37: return IolibReadTypedData(args);
    case 38: return IolibWriteTypedData(args);
    // Locks on regions of files.
    case 42: return IolibLockFile(args);
    case 43: return IolibTestLock(args);
    case 44: return IolibUnlockFile(args);
    // Settings files.
    case 59: return IolibReadSetting(args);
    case 60: return IolibWriteSetting(args);
    default: return EmptyExpseq;  // 64-77
  }
}
