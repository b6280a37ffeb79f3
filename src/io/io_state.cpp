// The shared state of the file layer: the I/O lock, the current output
// target, the names of workbook members, the kernel's file error messages,
// finding open files by name, iostatus, and the closing and resetting of the
// whole table at quit, start-up and restart.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "io/iolib_internal.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/workbook_library.h"
#include "library/repository.h"

using namespace iolib;

KernelMutex IoLock;
void (*ResetChildProcessesHook)(int restart) = nullptr;

namespace {

// Guarded by IoLock. Null only between a restart's drop and its new value.
DAG OutputTarget = nullptr;

bool IsUnprotectedTarget(DAG x) { return x == nullptr || IsTerminalName(x); }

struct FileErrorRow {
  int code;
  const char *withName;
  const char *withoutName;
};
constexpr FileErrorRow kFileErrors[] = {
    {0, "too many files already open", nullptr},
    {ENFILE, "too many files already open", nullptr},
    {EMFILE, "too many files already open", nullptr},
    {EPERM, "permission denied", nullptr},
    {EACCES, "permission denied", nullptr},
    {ENOENT, "file or directory, %1, does not exist", "file or directory does not exist"},
    {EINVAL, "file or directory, %1, does not exist", "file or directory does not exist"},
    {EBADF, "internal error - invalid file descriptor", nullptr},
    {EAGAIN, "operation failed, please try again", nullptr},
    {EBUSY, "file or directory, %1, is busy", "file or directory is busy"},
    {EEXIST, "directory, %1, exists and is not empty", "directory exists and is not empty"},
    {ENOTEMPTY, "directory, %1, exists and is not empty", "directory exists and is not empty"},
    {ENOTDIR, "directory, %1, does not exist", "directory does not exist"},
    {EISDIR, "file name, %1, refers to a directory", "file name refers to a directory"},
    {ENOSPC, "no space left on device", nullptr},
    {EROFS, "read-only file system", nullptr},
    {ENAMETOOLONG, "file name too long", nullptr},
    {ELOOP, "too many symbolic links - possible circular reference", nullptr},
    {ETXTBSY, "file name, %1, refers to an active executable", "file name refers to an active executable"},
};
constexpr char kMsgFileIoError[] = "file I/O error";

bool FrontEndHasWorkbooks() { return InterfaceKind == 3 || InterfaceKind == 6; }

}  // namespace

// ---------------------------------------------------------------------------
// The lock
// ---------------------------------------------------------------------------

void IoLockRegion::Release() {
  if (!held_) return;
  held_ = false;
  if (state_ != nullptr) state_->suspendDepth--;
  ReleaseMutex(IoLock);
}

void IoLockRegion::Reacquire() {
  if (held_ || !MultithreadedMode) return;
  AcquireMutex(IoLock);
  state_ = CurrentThreadState();
  if (state_ != nullptr) state_->suspendDepth++;
  held_ = true;
}

// ---------------------------------------------------------------------------
// Output target and workbook names
// ---------------------------------------------------------------------------

DAG CurrentOutputTarget() { return OutputTarget; }

void SetCurrentOutputTarget(DAG target) {
  if (!IsUnprotectedTarget(OutputTarget)) AllowGC(OutputTarget);
  OutputTarget = target;
  if (!IsUnprotectedTarget(target)) ProtectFromGC(target);
}

std::string AskWorkbookDatabase() {
  if (!FrontEndHasWorkbooks()) return std::string();
  DAG reply = InterfaceCallback(FrontEndCall("INTERFACE_WORKBOOK", Sequence(strinstall("get_database"))));
  if (!IsType(reply, STRING) && !IsType(reply, NAME)) return std::string();
  return DagText(reply);
}

DAG WorkbookDatabase() {
  std::string database = AskWorkbookDatabase();
  if (database.empty()) KernelException(kMsgNoWorkbook);
  return strinstall(database.c_str());
}

namespace {

// "this://rest" in the workbook whose database is db; empty when too long.
std::string ComposeWorkbookAddress(const std::string &db, const char *text) {
  if (db.size() + strlen(text) + 1 >= 260) return std::string();
  const char *rest = text + strlen("this://");
  std::string full = std::string("kovra://") + db;
  if (rest[0] != '/' && rest[0] != '\\') full += "/";
  return full + rest;
}

}  // namespace

DAG ResolveWorkbookName(const char *text) {
  return strinstall(ComposeWorkbookAddress(DagText(WorkbookDatabase()), text).c_str());
}

std::string WorkbookAddressOf(const char *text) {
  if (strncmp(text, "kovra://", 8) == 0) return text;
  if (strncmp(text, "this://", 7) != 0) return std::string();
  std::string db = AskWorkbookDatabase();
  return db.empty() ? db : ComposeWorkbookAddress(db, text);
}

std::string AccessPathOf(const char *name) {
  std::string workbook, member;
  if (ZivarIorkbook::Kovra::localCopyOrigin(name, &workbook, &member)) return workbook;
  std::string address = WorkbookAddressOf(name);
  size_t split = SplitKovraAddress(address.c_str());
  return split == 0 ? std::string(name) : address.substr(8, split - 8);
}

bool WorkbookMemberLocalFile(const char *text, std::string *path, bool *made) {
  std::string address = WorkbookAddressOf(text);
  if (address.empty() || !ZivarIorkbook::Kovra::uriExists(&WorkbookServiceTable, address.c_str())) return false;
  *path = DagText(ZivarIorkbook::Kovra::openURI(&WorkbookServiceTable, address.c_str(), made));
  return true;
}

// Workbook members are served by the workbook library: an attachment is
// opened through a local copy that goes back into the workbook when closed.
bool WorkbookUriExists(DAG address) {
  return address != nullptr && IsText(address) &&
         ZivarIorkbook::Kovra::uriExists(&WorkbookServiceTable, DagText(address));
}
DAG WorkbookOpenUri(DAG address) {
  if (address == nullptr || !IsText(address)) return address;
  return ZivarIorkbook::Kovra::openURI(&WorkbookServiceTable, DagText(address));
}
bool WorkbookAddAttachment(const char *archive, const char *file, const char *member, int flag) {
  if (!ZivarIorkbook::Kovra::isValidWorkbook(archive)) return false;
  while (*member == '/' || *member == '\\') member++;
  if (*member == '\0') return false;
  DAG arguments = new5(DagTypeBits(EXPSEQ), ImmediateInt(0), strinstall(archive), strinstall(file), strinstall(member));
  ZivarIorkbook::Kovra::addAttachment(&WorkbookServiceTable, arguments, flag);
  return ZivarIorkbook::Kovra::uriExists(&WorkbookServiceTable, (std::string(archive) + "/" + member).c_str());
}
void WorkbookReleaseLocalFile(const char *path) { ZivarIorkbook::Kovra::releaseURI(path); }

// ---------------------------------------------------------------------------
// File errors and lookups
// ---------------------------------------------------------------------------

const char *FileErrorMessage(int error, bool withName) {
  for (const FileErrorRow &row : kFileErrors)
    if (row.code == error) return withName || row.withoutName == nullptr ? row.withName : row.withoutName;
  return kMsgFileIoError;
}

void RaiseFileError(int32_t index, DAG name, int takeLock, int error) {
  if (index >= 0) {
    IoLockRegion lock(takeLock != 0);
    DAG entryName = EntryName(DescriptorEntry(index));
    if (CloseFile(index) != 0) {
      int closeError = errno;
      lock.Release();
      RaiseFileError(-1, entryName, 0, closeError);
    }
  }
  const char *message = FileErrorMessage(error, name != nullptr);
  if (index < 0) KernelException(message, name);
  std::string text = std::string(message) + kMsgFileClosedSuffix;
  KernelException(text.c_str(), name);
}

int32_t FindDescriptorByName(const char *text, int isString) {
  int64_t capacity = DescriptorCapacity(), open = OpenDescriptorCount();
  for (int64_t i = 0, seen = 0; i < capacity && seen < open; i++) {
    FileDescriptorRecord *e = DescriptorEntry(int32_t(i));
    if (e->kind == kFileUnused) continue;
    seen++;
    if ((e->nameIsString != 0) == (isString != 0) && e->name != nullptr && strcmp(e->name, text) == 0)
      return int32_t(i);
  }
  return -1;
}

int32_t FindOpenDescriptorByName(DAG name, int takeLock) {
  name = NormalizeFileName(name);
  IoLockRegion lock(takeLock != 0);
  return FindDescriptorByName(DagText(name), IsType(name, STRING));
}

DAG ResolveFileName(DAG argument) {
  if (!IsText(argument)) KernelException(kMsgNameOrDescriptorExpected);
  return NormalizeFileName(argument);
}

std::string ResolveFileNameText(DAG argument) {
  if (IsDescriptorNumber(argument)) {
    IoLockRegion lock;
    int32_t index = OpenDescriptorIndex(argument, kMsgInvalidDescriptor);
    return DescriptorEntry(index)->name;
  }
  return DagText(ResolveFileName(argument));
}

// ---------------------------------------------------------------------------
// Listing, closing and resetting
// ---------------------------------------------------------------------------

int CloseFileEntry(int32_t index) {
  FileDescriptorRecord *e = DescriptorEntry(index);
  switch (e->kind) {
    case kFileStream:
    case kFileProcess:
      if (e->stream != nullptr) fclose(static_cast<FILE *>(e->stream));
      break;
    case kFileRaw:
      close(e->rawFd);
      break;
    case kFileDirect:
      // Its line lives in a heap that is being torn down or left: only the
      // cursor record goes.
      delete static_cast<DirectInputCursor *>(e->stream);
      break;
    case kFileInterface:
      delete static_cast<std::string *>(e->stream);
      break;
    default:
      break;
  }
  e->stream = nullptr;
  free(e->name);
  e->name = nullptr;
  return 1;
}

void CloseAllFiles() {
  IoLockRegion lock;
  for (int64_t i = 0; i < DescriptorCapacity(); i++)
    if (DescriptorEntry(int32_t(i))->kind != kFileUnused) {
      CloseFileEntry(int32_t(i));
      DescriptorEntry(int32_t(i))->kind = kFileUnused;
    }
  ZivarIorkbook::Kovra::releaseAllURIs();
  // Quit may not end the process (an embedding host): the table stays sound.
  ForgetDescriptorTable();
}

void ForEachOpenDescriptor(DescriptorVisitor visit, void *data) {
  IoLockRegion lock;
  for (int64_t i = 0; i < DescriptorCapacity(); i++)
    if (DescriptorEntry(int32_t(i))->kind != kFileUnused && visit(int32_t(i), data) == 0) return;
}

DAG IostatusRow(int32_t index) {
  FileDescriptorRecord *e = DescriptorEntry(index);
  DAG handle;
  if (e->stream != nullptr)
    handle = newFUNCTION(naminstall("FP"), Sequence(NewInteger(int64_t(reinterpret_cast<intptr_t>(e->stream)))));
  else
    handle = newFUNCTION(naminstall("FD"), Sequence(ImmediateInt(e->rawFd)));
  DAG row = new7(DagTypeBits(EXPSEQ), ImmediateInt(index), EntryName(e), naminstall(kFileKindNames[e->kind]), handle,
                 naminstall(e->readMode ? "READ" : "WRITE"), naminstall(e->textMode ? "TEXT" : "BINARY"));
  return new2(DagTypeBits(LIST), row);
}

int AppendIostatusRow(int32_t index, void *data) {
  DAG *rows = static_cast<DAG *>(data);
  *rows = Append2(*rows, IostatusRow(index));
  return 1;
}

DAG IolibIostatus(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n > 1) KernelException(kMsgUnexpectedArguments);
  if (n == 1) {
    DAG file = Argument(args, 1);
    if (IsDescriptorNumber(file)) {
      IoLockRegion lock;
      if (!IsImmediate(file)) return naminstall("false");
      int64_t i = ImmediateValue(file);
      if (i >= DescriptorCapacity() || DescriptorEntry(int32_t(i))->kind == kFileUnused) return naminstall("false");
      return IostatusRow(int32_t(i));
    }
    DAG name = ResolveFileName(file);
    IoLockRegion lock;
    int32_t index = FindDescriptorByName(DagText(name), IsType(name, STRING));
    return index < 0 ? naminstall("false") : IostatusRow(index);
  }
  // The limit belongs to the kernel options, whose mutex comes before IoLock.
  int64_t limit;
  {
    MutexRegion held(KernelOptionsMutex);
    limit = KernelOptions.filelimit;
  }
  // The rows come from one hold of the lock, so the count at their head is
  // the number of open entries they list.
  DAG rows = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(rows, 1) = ImmediateInt(0);
  DagOp(rows, 2) = NewInteger(std::max<int64_t>(0, ReadNestingCount.load()));
  DagOp(rows, 3) = NewInteger(limit);
  ForEachOpenDescriptor(AppendIostatusRow, &rows);
  DagOp(rows, 1) = ImmediateInt(int64_t(DagLength(rows)) - 4);
  return new2(DagTypeBits(LIST), rows);
}

void ResetIoState(int restart) {
  if (restart) {
    // The old target lived in the old heap: dropped, never released.
    OutputTarget = nullptr;
    InterfaceCallback(FrontEndCall("INTERFACE_REDIRECT", EmptyExpseq));
    {
      IoLockRegion lock;
      SetCurrentOutputTarget(naminstall("terminal"));
    }
    CloseAllFiles();
  } else {
    OutputTarget = naminstall("terminal");
    // A kernel started again in the same process finds no files of the last one.
    CloseAllFiles();
  }
  if (ResetChildProcessesHook != nullptr) ResetChildProcessesHook(restart);
  // A restart runs from the top level: no read statement is left open.
  ReadNestingCount.store(0);
}
