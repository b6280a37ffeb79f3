// The descriptor table: one process-wide array of file records whose indices
// are the language's descriptor numbers. Allocation, opening by kind and mode,
// turning an iolib file argument into an open entry, reopening a read entry
// for writing, and closing. Everything here runs with IoLock held.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "print/print.h"
#include "io/iolib_internal.h"
#include "library/archive.h"
#include "library/repository.h"
#include "platform/workbook_library.h"

using namespace iolib;
namespace folio = ZivarIorkbook::Kovra;

namespace {

struct DescriptorTable {
  FileDescriptorRecord *entries = nullptr;
  int64_t capacity = 0;
  int64_t openCount = 0;
};
DescriptorTable Table;

constexpr size_t kPathRoom = 261;
constexpr char kWorkbookTempPrefix[] = "kvr_cwba";

void ClearEntry(FileDescriptorRecord *e) { memset(e, 0, sizeof *e); }

// Closes the system side of an entry, keeping its name and slot; 0 or -1
// with errno from the failed close.
int CloseEntryStream(FileDescriptorRecord *e) {
  int result = 0;
  switch (e->kind) {
    case kFileStream:
    case kFileProcess:
      if (e->stream != nullptr && fclose(static_cast<FILE *>(e->stream)) != 0) result = -1;
      break;
    case kFileRaw:
      if (close(e->rawFd) != 0) result = -1;
      break;
    case kFileDirect: {
      auto *cursor = static_cast<DirectInputCursor *>(e->stream);
      if (cursor != nullptr) {
        if (cursor->line != nullptr) AllowGC(cursor->line);
        delete cursor;
      }
      break;
    }
    case kFileInterface:
      delete static_cast<std::string *>(e->stream);
      break;
    default:
      break;
  }
  e->stream = nullptr;
  e->rawFd = 0;
  return result;
}

const char *ModeText(const char *base, int text, char *out) {
  snprintf(out, 4, "%s%s", base, text ? "t" : "b");
  return out;
}

// The error of a failed open of the named file: its code is taken before
// the name's STRING is made, which may change errno.
[[noreturn]] void RaiseOpenError(const char *name) {
  int error = errno;
  RaiseFileError(-1, strinstall(name), 0, error);
}

// A workbook member is checked by its workbook, the file really read and
// written, not by its local copy.
void SecureOpenCheck(const char *name, int read) {
  if (!SecureModeOn()) return;
  std::string path = AccessPathOf(name);
  if (read ? !CheckReadAccess(path.c_str()) : !CheckWriteAccess(path.c_str()))
    KernelException(read ? kMsgNoReadAccess : kMsgNoWriteAccess, strinstall(path.c_str()));
}

bool IsCurrentTarget(const char *name, bool isString) {
  DAG target = CurrentOutputTarget();
  if (target == nullptr) return false;
  if (isString ? !IsType(target, STRING) : !IsType(target, NAME)) return false;
  return SameFileName(DagText(target), name, isString);
}

// Seeks a freshly opened file to where its earlier form stood; a file that
// cannot get there is closed and the entry freed.
void SeekToInitialOffset(FileDescriptorRecord *e, int32_t index, int64_t offset) {
  if (offset == 0) return;
  bool reached;
  if (e->kind == kFileStream) {
    FILE *f = static_cast<FILE *>(e->stream);
    reached = SeekStream(f, offset, SEEK_SET) == 0 && TellStream(f) == offset;
  } else {
    reached = lseek(e->rawFd, offset, SEEK_SET) == offset;
  }
  if (reached) return;
  CloseEntryStream(e);
  e->kind = kFileUnused;
  (void)index;
  KernelException(kMsgInitialSeek);
}

bool EntryMatches(const FileDescriptorRecord *e, const char *text, bool isString) {
  return e->kind != kFileUnused && e->name != nullptr && (e->nameIsString != 0) == isString &&
         strcmp(e->name, text) == 0;
}

// Writing a workbook member: the workbook first gets an empty member from a
// temporary file, which is then removed; the member's local file is opened.
DAG CreateWorkbookMember(DAG name) {
  char archive[kPathRoom] = "", member[kPathRoom] = "", full[kPathRoom] = "";
  SplitWorkbookUri(DagText(name), archive, nullptr, member, full);
  // Adding the member writes the workbook: checked before anything is added.
  SecureOpenCheck(DagText(name), 0);
  std::string temp;
  // The check is on the name of the file about to be made, not on its prefix.
  int fd = CreateUniqueFile(kWorkbookTempPrefix, "", &temp, SecureModeOn() ? CheckWriteAccess : nullptr);
  if (fd == kUniqueFileRefused) KernelException(kMsgNoWriteAccess, strinstall(temp.c_str()));
  if (fd < 0) RaiseFileError(-1, nullptr, 0);
  close(fd);
  bool added = WorkbookAddAttachment(archive, temp.c_str(), member, 1);
  RemovePathUtf8(temp.c_str());
  if (!added) KernelException(kMsgNoWorkbookLibrary, strinstall(member), strinstall(archive));
  DAG local = WorkbookOpenUri(strinstall(full));
  return local != nullptr && IsText(local) ? local : strinstall(full);
}

bool StartsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Copies a part of an address into a 261-byte buffer, empty when too long.
void CopyPart(char *out, const char *from, size_t length, size_t limit) {
  if (out == nullptr) return;
  if (length >= limit) length = 0;
  memcpy(out, from, length);
  out[length] = '\0';
}

}  // namespace

const char *const kFileKindNames[7] = {"UNUSED", "STREAM", "DIRECT", "RAW", "PIPE", "PROCESS", "INTERFACE"};

FileDescriptorRecord *DescriptorEntry(int32_t index) { return &Table.entries[index]; }
int64_t DescriptorCapacity() { return Table.capacity; }
int64_t OpenDescriptorCount() { return Table.openCount; }
// Read without the options mutex: the lock order puts that mutex before
// IoLock, and one aligned word needs no lock to be read whole.
int64_t CurrentFileLimit() { return KernelOptions.filelimit; }

namespace iolib {

DAG EntryName(const FileDescriptorRecord *e) {
  return e->nameIsString ? strinstall(e->name) : naminstall(e->name);
}

int32_t OpenDescriptorIndex(DAG number, const char *message) {
  if (!IsImmediate(number)) KernelException(message);
  int64_t i = ImmediateValue(number);
  if (i < 0 || i >= Table.capacity || Table.entries[i].kind == kFileUnused) KernelException(message);
  return int32_t(i);
}

bool SameFileName(const char *a, const char *b, bool isString) {
  if (strcmp(a, b) == 0) return true;
  if (!isString || StartsWith(a, "kovra://") || StartsWith(b, "kovra://")) return false;
  char fullA[kPathRoom], fullB[kPathRoom];
  return QualifyFileName(a, 0, fullA, sizeof fullA) == 0 && QualifyFileName(b, 0, fullB, sizeof fullB) == 0 &&
         strcmp(fullA, fullB) == 0;
}

int32_t FindDescriptorOfFile(const char *text, bool isString) {
  for (int64_t i = 0, seen = 0; i < Table.capacity && seen < Table.openCount; i++) {
    FileDescriptorRecord *e = &Table.entries[i];
    if (e->kind == kFileUnused) continue;
    seen++;
    if ((e->nameIsString != 0) == isString && e->name != nullptr && SameFileName(e->name, text, isString))
      return int32_t(i);
  }
  return -1;
}

void ForgetDescriptorTable() {
  for (int64_t i = 0; i < Table.capacity; i++) free(Table.entries[i].name);
  free(Table.entries);
  Table = DescriptorTable();
}

void ReleaseHalfOpenedEntry(int32_t index) {
  FileDescriptorRecord *e = &Table.entries[index];
  free(e->name);
  ClearEntry(e);
}

}  // namespace iolib

int32_t AllocateFileDescriptor(const char *name, DagTypeId nameType) {
  // The limit counts the open entries whatever the array's size (it may have
  // been lowered after the array grew): no stream limit of the C library
  // stands below the table here, and the process's descriptor limit covers
  // the kernel's other files as well.
  int64_t limit = CurrentFileLimit();
  if (Table.openCount >= limit) KernelException(kMsgTooManyFiles);
  if (Table.entries == nullptr) {
    auto *entries = static_cast<FileDescriptorRecord *>(calloc(kInitialDescriptorCount, sizeof(FileDescriptorRecord)));
    if (entries == nullptr) KernelException(kMsgTooManyFiles);
    Table.entries = entries;
    Table.capacity = kInitialDescriptorCount;
  } else if (Table.openCount == Table.capacity) {
    int64_t grown = limit > Table.openCount ? limit : Table.openCount + 1;
    auto *entries = static_cast<FileDescriptorRecord *>(realloc(Table.entries, size_t(grown) * sizeof(FileDescriptorRecord)));
    if (entries == nullptr) KernelException(kMsgTooManyFiles);
    memset(entries + Table.capacity, 0, size_t(grown - Table.capacity) * sizeof(FileDescriptorRecord));
    Table.entries = entries;
    Table.capacity = grown;
  }
  for (int64_t i = 0; i < Table.capacity; i++) {
    FileDescriptorRecord *e = &Table.entries[i];
    if (e->kind != kFileUnused) continue;
    free(e->name);
    ClearEntry(e);
    e->name = strdup(name);
    if (e->name == nullptr) KernelException(kMsgTooManyFiles);
    e->nameIsString = nameType == STRING;
    return int32_t(i);
  }
  KernelException(kMsgTooManyFiles);
}

// The test that a file can be read, and for a file that is no regular one (a
// FIFO, a terminal, a device) also its only open: a second open of a FIFO
// would take what its writer sent from the first, and an open for update
// would be a writer of its own, so that the end of the input never came.
// The test does not wait for a FIFO's writer: the reads wait, where an
// interrupt reaches them. Answers the open stream of such a file, or null for
// a regular file or a directory, which the caller opens for update.
static FILE *OpenForReadingOnceUnlessRegular(const char *name, int text) {
  int fd = OpenPathUtf8(name, O_RDONLY | O_NONBLOCK | kOpenBinary, 0);
  if (fd < 0) RaiseOpenError(name);
  // A directory is refused by the open for update, as before any read.
  struct stat s;
  if (fstat(fd, &s) == 0 && (S_ISREG(s.st_mode) || S_ISDIR(s.st_mode))) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  char mode[4];
  FILE *f = fdopen(fd, ModeText("r", text, mode));
  if (f == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
    RaiseOpenError(name);
  }
  return f;
}

void IOLibOpenFile(int32_t index, int read, int text, int64_t offset, int32_t kind, int reopen) {
  FileDescriptorRecord *e = &Table.entries[index];
  const char *name = e->name;
  bool isString = e->nameIsString != 0;
  void *stream = nullptr;
  int32_t rawFd = 0;
  if (!isString && (strcmp(name, "terminal") == 0 || strcmp(name, "default") == 0)) {
    kind = kFileDirect;
    rawFd = name[0] == 't' ? kDirectTerminalFd : kDirectDefaultFd;
    stream = new DirectInputCursor{nullptr, ""};
    text = 1;
  } else if (!isString && IsInterfaceStreamText(name)) {
    kind = kFileInterface;
    stream = new std::string();
    text = 1;
  } else {
    SecureOpenCheck(name, read);
    if (IsCurrentTarget(name, isString)) KernelException(kMsgInUseByWriteto);
    char mode[4];
    if (kind == kFileStream) {
      // Only a stream that was opened for update changes direction in place;
      // one opened for reading alone must be opened again to be written.
      if (reopen && text == e->textMode && e->kind == kFileStream && e->stream != nullptr &&
          (!e->readMode || read)) {
        e->readMode = read;
        e->pendingChar = kNoPendingChar;
        SeekStream(static_cast<FILE *>(e->stream), 0, SEEK_CUR);
        return;
      }
      if (e->kind != kFileUnused) {
        CloseEntryStream(e);
        e->kind = kFileUnused;
        Table.openCount--;
      }
      FILE *f = nullptr;
      bool readOnly = false;
      if (read) {
        f = OpenForReadingOnceUnlessRegular(name, text);
        // In secure mode a file that may be read but not written is opened
        // for reading alone, so that a write must pass the write check.
        readOnly = f != nullptr || (SecureModeOn() && !CheckWriteAccess(AccessPathOf(name).c_str()));
      }
      if (f == nullptr) {
        // Reopening for a write keeps the contents: "w+" would empty the file.
        const char *base = read ? (readOnly ? "r" : "r+") : reopen ? "r+" : "w+";
        f = FopenPathUtf8(name, ModeText(base, text, mode));
        if (f == nullptr && read && !readOnly && (errno == EACCES || errno == EROFS))
          f = FopenPathUtf8(name, ModeText("r", text, mode));
      }
      if (f == nullptr) RaiseOpenError(name);
      stream = f;
      e->stream = f;
      e->kind = kFileStream;
      read = readOnly ? 1 : 0;
      SeekToInitialOffset(e, index, offset);
    } else if (kind == kFileRaw) {
      if (text) KernelException(kMsgRawText);
      int flags = read ? O_RDONLY : reopen ? O_RDWR : (O_WRONLY | O_CREAT | O_TRUNC);
      // A FIFO's open for reading would wait for its writer where no
      // interrupt reaches it; the reads wait instead.
      // A FIFO's open for writing would wait for its reader the same way; with
      // no reader yet it is opened for update, as a stream is, and what is
      // written waits in the pipe for the reader.
      int fd = OpenPathUtf8(name, flags | kOpenBinary | O_NONBLOCK, 0666);
      if (fd < 0 && errno == ENXIO && !read) fd = OpenPathUtf8(name, O_RDWR | kOpenBinary | O_NONBLOCK, 0666);
      if (fd < 0) RaiseOpenError(name);
      int status = fcntl(fd, F_GETFL);
      if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
      rawFd = fd;
      e->rawFd = fd;
      e->kind = kFileRaw;
      SeekToInitialOffset(e, index, offset);
    } else {
      notimpl("IOLibOpenFile");
    }
  }
  e->stream = stream;
  e->rawFd = rawFd;
  e->readMode = read;
  e->textMode = text;
  e->locked = 0;
  e->kind = kind;
  e->pendingChar = kNoPendingChar;
  Table.openCount++;
}

void OpenStreamOnDescriptor(int32_t index, int fd, int text) {
  FileDescriptorRecord *e = &Table.entries[index];
  FILE *f = fdopen(fd, "w+");
  if (f == nullptr) RaiseOpenError(e->name);
  e->stream = f;
  e->rawFd = 0;
  e->readMode = 0;
  e->textMode = text;
  e->locked = 0;
  e->kind = kFileStream;
  e->pendingChar = kNoPendingChar;
  Table.openCount++;
}

DAG NormalizeFileName(DAG name) {
  if (IsType(name, NAME) && !IsTerminalName(name) && !IsInterfaceStreamText(DagText(name)))
    name = strinstall(DagText(name));
  if (!IsType(name, STRING)) return name;
  DAG address = nullptr;
  if (StartsWith(DagText(name), "kovra://"))
    address = name;
  else if (StartsWith(DagText(name), "this://"))
    address = ResolveWorkbookName(DagText(name));
  if (address == nullptr) return name;
  // The local copy is made from the workbook: it must be readable first.
  SecureOpenCheck(DagText(address), 1);
  if (WorkbookUriExists(address)) {
    DAG local = WorkbookOpenUri(address);
    if (local != nullptr && IsText(local)) return IsType(local, STRING) ? local : strinstall(DagText(local));
  }
  return address;
}

int32_t OpenFileByName(int op, DAG name, int read, int text) {
  if (op != 1 && IsTerminalName(name)) KernelException(kMsgTerminalOnlyFopen);
  DAG given = name;
  name = NormalizeFileName(name);
  bool isString = IsType(name, STRING);
  for (int64_t i = 0, seen = 0; i < Table.capacity && seen < Table.openCount; i++) {
    FileDescriptorRecord *e = &Table.entries[i];
    if (e->kind == kFileUnused) continue;
    seen++;
    if (!EntryMatches(e, DagText(name), isString)) continue;
    if (IsTerminalName(name)) return int32_t(i);
    KernelException(kMsgAlreadyOpen, given);
  }
  int32_t kind = op == 20 ? kFileRaw : kFileStream;
  if (op == 1 && !read && IsText(given) &&
      (StartsWith(DagText(given), "this://") || StartsWith(DagText(given), "kovra://")))
    name = CreateWorkbookMember(given);
  int32_t index = AllocateFileDescriptor(DagText(name), isString ? STRING : NAME);
  try {
    IOLibOpenFile(index, read, text, 0, kind, 0);
  } catch (...) {
    ReleaseHalfOpenedEntry(index);
    throw;
  }
  return index;
}

int32_t ResolveFileArgument(DAG args, int read, int text, int keepText) {
  DAG file = Argument(args, 1);
  int32_t index;
  if (IsDescriptorNumber(file)) {
    index = OpenDescriptorIndex(file, kMsgDescriptorNotInUse);
  } else if (IsText(file)) {
    DAG name = NormalizeFileName(file);
    index = -1;
    bool isString = IsType(name, STRING);
    for (int64_t i = 0, seen = 0; i < Table.capacity && seen < Table.openCount; i++) {
      FileDescriptorRecord *e = &Table.entries[i];
      if (e->kind == kFileUnused) continue;
      seen++;
      if (EntryMatches(e, DagText(name), isString)) {
        index = int32_t(i);
        break;
      }
    }
    if (index < 0) index = OpenFileByName(1, name, read, text);
  } else {
    KernelException(kMsgDescriptorNotInUse);
  }
  FileDescriptorRecord *e = &Table.entries[index];
  if (read || !e->readMode) return index;
  if (e->locked) KernelException(kMsgLockedMode);
  switch (e->kind) {
    case kFileStream: {
      int64_t position = TellStream(static_cast<FILE *>(e->stream));
      if (position < 0) RaiseFileError(index, nullptr, 0);
      int useText = keepText ? int(e->textMode) : text;
      try {
        IOLibOpenFile(index, 0, useText, position, kFileStream, 1);
      } catch (...) {
        if (e->kind == kFileUnused) ReleaseHalfOpenedEntry(index);
        throw;
      }
      break;
    }
    case kFileRaw: {
      off_t position = lseek(e->rawFd, 0, SEEK_CUR);
      if (position < 0) RaiseFileError(index, nullptr, 0);
      CloseEntryStream(e);
      e->kind = kFileUnused;
      Table.openCount--;
      try {
        IOLibOpenFile(index, 0, 0, position, kFileRaw, 1);
      } catch (...) {
        ReleaseHalfOpenedEntry(index);
        throw;
      }
      break;
    }
    case kFileDirect:
      break;
    default:
      KernelException(kMsgOpenInRead);
  }
  return index;
}

void CheckFileArgument(DAG args) {
  if (ArgumentCount(args) < 1) KernelException(kMsgFileArgumentRequired);
  DAG file = Argument(args, 1);
  if (!IsDescriptorNumber(file) && !IsText(file)) KernelException(kMsgFileArgumentRequired);
}

int CloseFile(int32_t index) {
  FileDescriptorRecord *e = &Table.entries[index];
  if (e->kind == kFileUnused) return 0;
  if (e->kind != kFileStream && e->kind != kFileRaw && e->kind != kFileInterface && e->kind != kFileDirect &&
      e->kind != kFileProcess)
    notimpl("CloseFile");
  Table.openCount--;
  int result = CloseEntryStream(e);
  int error = errno;
  std::string name = e->name != nullptr ? e->name : "";
  free(e->name);
  ClearEntry(e);
  // A workbook member's local copy goes back into its workbook.
  if (!name.empty()) WorkbookReleaseLocalFile(name.c_str());
  errno = error;
  return result;
}

void CloseFileArgument(DAG argument, int remove) {
  int32_t index = -1;
  if (IsDescriptorNumber(argument)) {
    index = OpenDescriptorIndex(argument, kMsgDescriptorNotInUse);
    FileDescriptorRecord *e = &Table.entries[index];
    if (!e->nameIsString && (strcmp(e->name, "terminal") == 0 || strcmp(e->name, "default") == 0))
      KernelException(kMsgNotOnStream, EntryName(e));
  } else if (IsText(argument)) {
    if (IsTerminalName(argument)) KernelException(kMsgNotOnStream, argument);
    index = FindOpenDescriptorByName(argument, 0);
  } else {
    KernelException(kMsgUnexpectedCloseArgument);
  }
  DAG victim = argument;
  // A workbook member is removed from its workbook: by the address given, or
  // by the one its open entry's local copy stands for.
  std::string address = IsText(argument) ? WorkbookAddressOf(DagText(argument)) : std::string();
  if (index >= 0) {
    victim = EntryName(&Table.entries[index]);
    std::string workbook, member;
    if (folio::localCopyOrigin(DagText(victim), &workbook, &member)) address = "kovra://" + workbook + "/" + member;
    if (CloseFile(index) != 0) RaiseFileError(-1, victim, 0);
  }
  if (!remove) return;
  if (!address.empty()) {
    std::string workbook = AccessPathOf(address.c_str());
    if (SecureModeOn() && !CheckWriteAccess(workbook.c_str()))
      KernelException(kMsgNoWriteAccess, strinstall(workbook.c_str()));
    if (!folio::removeURI(&WorkbookServiceTable, address.c_str())) RaiseFileError(-1, argument, 0, ENOENT);
    return;
  }
  const char *path = DagText(victim);
  if (SecureModeOn() && !CheckWriteAccess(path)) KernelException(kMsgNoWriteAccess, victim);
  // The archive layer keeps read descriptors between lookups: a file it holds
  // would live on as a deleted inode under a later lookup.
  CloseIdleArchiveFiles();
  if (RemovePathUtf8(path) != 0) RaiseFileError(-1, victim, 0);
}

FILE *StreamOfEntry(FileDescriptorRecord *entry, int seekable) {
  if (entry->kind == kFileStream || (entry->kind == kFileProcess && !seekable))
    return static_cast<FILE *>(entry->stream);
  KernelException(kMsgNotForOperation, EntryName(entry));
}

void SplitWorkbookUri(const char *text, char *archive, char *workbook, char *member, char *full) {
  constexpr size_t kLimit = 260;
  if (StartsWith(text, "this://")) {
    DAG database = WorkbookDatabase();
    const char *db = DagText(database);
    CopyPart(workbook, db, strlen(db), kLimit + 1);
    const char *rest = text + 7;
    CopyPart(member, rest, strlen(rest), kLimit);
    if (archive != nullptr) {
      std::string a = std::string("kovra://") + db;
      CopyPart(archive, a.c_str(), a.size(), kLimit);
    }
    if (full != nullptr) {
      DAG resolved = ResolveWorkbookName(text);
      CopyPart(full, DagText(resolved), strlen(DagText(resolved)), kLimit);
    }
    return;
  }
  size_t split = SplitKovraAddress(text);
  // The workbook alone, without a member path, is not split.
  if (split == 0 || text[split] == '\0') return;
  const char *after = text + 8, *separator = text + split;
  CopyPart(workbook, after, size_t(separator - after), kLimit);
  CopyPart(member, separator, strlen(separator), kLimit);
  CopyPart(archive, text, size_t(separator - text), kLimit);
  CopyPart(full, text, strlen(text), kLimit);
}
