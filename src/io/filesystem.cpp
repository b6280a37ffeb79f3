// The iolib operations on whole files: flushing an open file (23), renaming
// (39), copying (47), and unique temporary names (41) and files (40). A copy
// is written to a temporary file beside the destination and renamed over it,
// so that neither a failed copy nor force loses the old file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eval/errors.h"
#include "eval/execution.h"
#include "io/iolib_internal.h"
#include "library/repository.h"
#include "numbers/numbers.h"
#include "platform/workbook_library.h"

using namespace iolib;
namespace folio = ZivarIorkbook::Kovra;

namespace {

constexpr char kMsgCopyNames[] = "current filename and new filename expected";
constexpr char kMsgRenameNames[] = "old filename and new filename expected";
constexpr char kMsgUnexpectedArgument[] = "unexpected argument";
constexpr char kMsgCopyOntoItself[] = "cannot copy a file onto itself";
constexpr char kMsgSourceDirectory[] = "source file cannot be a directory";
constexpr char kMsgDestinationExists[] = "destination file exists";
constexpr char kMsgMixedRename[] = "cannot rename from a workbook uri to a regular file name or vice versa";
constexpr char kMsgOtherWorkbook[] = "source and target uris must be from the same workbook";
constexpr char kMsgTextOrBinary[] = "argument should be TEXT or BINARY";
constexpr char kDefaultTempPrefix[] = "Kovra";
constexpr char kCopyTempInfix[] = ".kvrcopy";
// The block a copy moves at a time.
constexpr size_t kCopyBlock = 4096;
// Characters drawn for a temporary name.
constexpr int kTempNameChars = 8;

bool IsWorkbookName(const char *text) {
  return strncmp(text, "kovra://", 8) == 0 || strncmp(text, "this://", 7) == 0;
}

// The force option: the NAME force or force = true/false; else raises.
bool ForceOption(DAG option) {
  if (IsType(option, NAME) && TextIs(option, "force")) return true;
  if (IsType(option, EQUATION) && IsType(DagOp(option, 1), NAME) && TextIs(DagOp(option, 1), "force")) {
    DAG value = DagOp(option, 2);
    if (IsType(value, NAME) && TextIs(value, "true")) return true;
    if (IsType(value, NAME) && TextIs(value, "false")) return false;
  }
  KernelException(kMsgUnexpectedArgument);
}

// The arguments of copy and rename: two names, in secure mode the access
// each needs (the first read for a copy, write for a rename; the second
// write), then an optional force option, which is answered.
bool TwoNamesAndForce(DAG args, const char *fewer, bool firstRead, DAG *first, DAG *second) {
  int64_t n = ArgumentCount(args);
  if (n < 2) KernelException(fewer);
  if (n > 3 || !IsText(Argument(args, 1)) || !IsText(Argument(args, 2))) KernelException(kMsgUnexpectedArgument);
  *first = Argument(args, 1);
  *second = Argument(args, 2);
  // A workbook member is checked by its workbook, the file really read and written.
  if (SecureModeOn()) {
    std::string a = AccessPathOf(DagText(*first)), b = AccessPathOf(DagText(*second));
    if (firstRead ? !CheckReadAccess(a.c_str()) : !CheckWriteAccess(a.c_str()))
      KernelException(firstRead ? kMsgNoReadAccess : kMsgNoWriteAccess, *first);
    if (!CheckWriteAccess(b.c_str())) KernelException(kMsgNoWriteAccess, *second);
  }
  return n == 3 ? ForceOption(Argument(args, 3)) : false;
}

// A member path of a workbook address without its leading separator.
const char *MemberName(const char *member) {
  while (*member == '/' || *member == '\\') member++;
  return member;
}

// A workbook address as the local file that holds its member (a copy made by
// the workbook library), and whether the copy was made here rather than
// shared with another holder; raises when the member does not exist.
DAG WorkbookMemberFile(DAG name, bool *made) {
  if (strncmp(DagText(name), "this://", 7) == 0) (void)WorkbookDatabase();
  std::string local;
  if (!WorkbookMemberLocalFile(DagText(name), &local, made)) RaiseFileError(-1, name, 1, ENOENT);
  return strinstall(local.c_str());
}

// Closes the open entry of that name, if any (IoLock held).
void CloseOpenEntry(DAG name) {
  int32_t index = FindOpenDescriptorByName(name, 0);
  if (index >= 0 && CloseFile(index) != 0) RaiseFileError(-1, name, 0, errno);
}

// The permissions a newly created file gets: 0666 less the umask, read
// without changing it (other threads may be creating files).
mode_t NewFileMode() {
  mode_t mask = 022;
  if (FILE *f = fopen("/proc/self/status", "r")) {
    char line[128];
    while (fgets(line, sizeof line, f) != nullptr) {
      unsigned value;
      if (sscanf(line, "Umask: %o", &value) == 1) {
        mask = mode_t(value);
        break;
      }
    }
    fclose(f);
  }
  return 0666 & ~mask;
}

// Attempts at a fresh name before giving up: a directory that answers
// "exists" to every name would otherwise hold the caller for ever.
constexpr int kUniqueNameAttempts = 1000;

// Name characters from the system's random source: a predictable name in a
// shared directory invites someone else to make it first. False (errno set)
// when the source gives nothing.
bool AppendRandomChars(std::string *name, int count) {
  static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[kTempNameChars * 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  for (int i = 0; i < count; i++) {
    unsigned v = (unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1]) % 62;
    *name += kChars[v];
  }
  return true;
}

// CreateUniqueFile raising for the file the caller names (or for none).
int CreateUniqueFileOrRaise(const std::string &prefix, const std::string &suffix, std::string *name, DAG blamed) {
  int fd = CreateUniqueFile(prefix, suffix, name);
  if (fd < 0) RaiseFileError(-1, blamed, 1, errno);
  return fd;
}

// The directory part of a path with its separator ("" for a bare name).
std::string DirectoryOf(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int RenameReplacing(const char *from, const char *to) {
  if (!IsValidUtf8(from) || !IsValidUtf8(to)) {
    errno = EILSEQ;
    return -1;
  }
  return rename(from, to);
}

bool PathExists(const char *path) {
  PathStat status;
  return lstat(path, &status) == 0;
}

// The local copy of a workbook member that a copy reads from, released on
// every way out. Nothing writes to it, so its release only removes it; a
// release that fails while an error is on its way out gives way to that error.
struct SourceCopyRelease {
  std::string path;
  void Release() {
    std::string releasing;
    releasing.swap(path);
    if (!releasing.empty()) WorkbookReleaseLocalFile(releasing.c_str());
  }
  ~SourceCopyRelease() {
    try {
      Release();
    } catch (...) {
    }
  }
};

struct FileCloser {
  int fd = -1;
  std::string removeOnError;
  ~FileCloser() {
    if (fd >= 0) close(fd);
    if (!removeOnError.empty()) unlink(removeOnError.c_str());
  }
};

// Copies everything from one descriptor to the other; answers the bytes
// written, or -1 with *failedWrite telling which side failed (errno set).
int64_t CopyDescriptor(int from, int to, bool *failedWrite) {
  char block[kCopyBlock];
  int64_t total = 0;
  for (;;) {
    ssize_t n = read(from, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *failedWrite = false;
      return -1;
    }
    if (n == 0) return total;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, block + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        *failedWrite = true;
        return -1;
      }
      done += w;
      total += w;
    }
  }
}

// Copies the open input into a temporary file beside the destination,
// gives it the mode and renames it over the destination (replacing it only
// with force); answers the bytes copied. On failure the temporary file goes
// and the destination is as it was.
int64_t CopyIntoPlace(int input, DAG source, DAG destination, bool force, mode_t mode) {
  const char *to = DagText(destination);
  std::string temporary;
  FileCloser output;
  output.fd = CreateUniqueFileOrRaise(DirectoryOf(to) + kCopyTempInfix, "", &temporary, destination);
  output.removeOnError = temporary;
  fchmod(output.fd, mode);
  bool failedWrite = false;
  int64_t total = CopyDescriptor(input, output.fd, &failedWrite);
  if (total < 0) {
    int error = errno;
    RaiseFileError(-1, failedWrite ? destination : source, 1, error);
  }
  if (close(output.fd) != 0) {
    int error = errno;
    output.fd = -1;
    RaiseFileError(-1, destination, 1, error);
  }
  output.fd = -1;
  int renamed = force ? RenameReplacing(temporary.c_str(), to) : RenamePathUtf8(temporary.c_str(), to);
  if (renamed != 0) {
    int error = errno;
    if (error == EEXIST) KernelException(kMsgDestinationExists);
    RaiseFileError(-1, destination, 1, error);
  }
  output.removeOnError.clear();
  return total;
}

// A rename between file systems: the file is copied with its mode and the
// old name removed. Only plain files move this way (a symbolic link would
// become a copy of what it points to).
void MoveAcross(DAG from, DAG to, bool force) {
  PathStat status;
  if (lstat(DagText(from), &status) != 0) RaiseFileError(-1, from, 1, errno);
  if (!S_ISREG(status.st_mode)) RaiseFileError(-1, to, 1, EXDEV);
  FileCloser input;
  input.fd = OpenPathUtf8(DagText(from), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (input.fd < 0) RaiseFileError(-1, from, 1, errno);
  CopyIntoPlace(input.fd, from, to, force, status.st_mode & 07777);
  // Both names now hold the contents: a failure to remove the old one
  // loses nothing.
  if (RemovePathUtf8(DagText(from)) != 0) RaiseFileError(-1, from, 1, errno);
}

}  // namespace

int CreateUniqueFile(const std::string &prefix, const std::string &suffix, std::string *name,
                     int (*allowed)(const char *path)) {
  for (int attempt = 0; attempt < kUniqueNameAttempts; attempt++) {
    *name = prefix;
    if (!AppendRandomChars(name, kTempNameChars)) return -1;
    *name += suffix;
    if (IsDirectoryPath(name->c_str())) continue;
    if (allowed != nullptr && !allowed(name->c_str())) return kUniqueFileRefused;
    int fd = OpenPathUtf8(name->c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void FlushFile(int32_t index) {
  FileDescriptorRecord *e = DescriptorEntry(index);
  switch (e->kind) {
    case kFileUnused:
    case kFileRaw:
      return;
    case kFileStream:
      fflush(static_cast<FILE *>(e->stream));
      return;
    case kFileDirect:
      FlushTerminalLine();
      return;
    case kFileInterface: {
      auto *line = static_cast<std::string *>(e->stream);
      DAG text = strinstall(line->c_str());
      line->clear();
      DAG name = e->nameIsString ? strinstall(e->name) : naminstall(e->name);
      InterfaceCallback(newFUNCTION(name, Sequence(text)));
      return;
    }
    default:
      notimpl("FlushFile");
  }
}

DAG IolibFlush(DAG args) {
  CheckFileArgument(args);
  IoLockRegion lock;
  FlushFile(ResolveFileArgument(args, 1, 0, 1));
  return EmptyExpseq;
}

DAG CopyFile(DAG args) {
  DAG source, destination;
  bool force = TwoNamesAndForce(args, kMsgCopyNames, true, &source, &destination);
  if (source == destination) KernelException(kMsgCopyOntoItself);
  // A copy of a member that another holder has out (an open entry) stays.
  bool sourceCopy = false, targetCopy = false;
  DAG sourceFile = IsWorkbookName(DagText(source)) ? WorkbookMemberFile(source, &sourceCopy) : source;
  SourceCopyRelease sourceRelease;
  if (sourceCopy) sourceRelease.path = DagText(sourceFile);
  {
    IoLockRegion lock;
    int32_t open = FindOpenDescriptorByName(sourceFile, 0);
    if (open >= 0) FlushFile(open);
  }
  const char *from = DagText(sourceFile);
  if (IsDirectoryPath(from)) KernelException(kMsgSourceDirectory);
  FileCloser input;
  input.fd = OpenPathUtf8(from, O_RDONLY | O_CLOEXEC, 0);
  if (input.fd < 0) RaiseFileError(-1, sourceFile, 1, errno);

  DAG target = destination;
  bool workbookTarget = IsWorkbookName(DagText(destination));
  if (workbookTarget) {
    char archive[kAccessPathRoom] = "", member[kAccessPathRoom] = "", full[kAccessPathRoom] = "";
    SplitWorkbookUri(DagText(destination), archive, nullptr, member, full);
    if (!WorkbookUriExists(strinstall(full))) {
      // The member is made from the source file itself.
      if (!WorkbookAddAttachment(archive, from, member, 1))
        KernelException(kMsgNoWorkbookLibrary, strinstall(member), strinstall(archive));
      PathStat status;
      int64_t size = StatPathUtf8(from, &status) == 0 ? int64_t(status.st_size) : 0;
      sourceRelease.Release();
      return Newint(size);
    }
    destination = WorkbookMemberFile(destination, &targetCopy);
  }
  bool exists = PathExists(DagText(destination));
  {
    IoLockRegion lock;
    bool open = FindOpenDescriptorByName(destination, 0) >= 0;
    if (open || exists) {
      if (!force) {
        if (targetCopy) WorkbookReleaseLocalFile(DagText(destination));
        KernelException(kMsgDestinationExists);
      }
      CloseOpenEntry(destination);
      // Closing the member's entry put its local copy back and removed it:
      // the bytes go into a copy the workbook library knows.
      if (open && workbookTarget) destination = WorkbookMemberFile(target, &targetCopy);
    }
  }
  const char *to = DagText(destination);
  PathStat old;
  bool keepMode = exists && StatPathUtf8(to, &old) == 0 && S_ISREG(old.st_mode);
  int64_t copied = CopyIntoPlace(input.fd, sourceFile, destination, force, keepMode ? (old.st_mode & 07777) : NewFileMode());
  // The copied bytes go back into the workbook at once, whoever else had the
  // member's copy out (it is made again when next asked for).
  if (workbookTarget) WorkbookReleaseLocalFile(to);
  sourceRelease.Release();
  return Newint(copied);
}

DAG RenameFile(DAG args) {
  DAG from, to;
  bool force = TwoNamesAndForce(args, kMsgRenameNames, false, &from, &to);
  bool fromWorkbook = IsWorkbookName(DagText(from)), toWorkbook = IsWorkbookName(DagText(to));
  if (fromWorkbook != toWorkbook) KernelException(kMsgMixedRename);
  if (fromWorkbook) {
    char fromBook[kAccessPathRoom] = "", toBook[kAccessPathRoom] = "";
    char fromMember[kAccessPathRoom] = "", toMember[kAccessPathRoom] = "";
    SplitWorkbookUri(DagText(from), nullptr, fromBook, fromMember, nullptr);
    SplitWorkbookUri(DagText(to), nullptr, toBook, toMember, nullptr);
    if (strcmp(fromBook, toBook) != 0) KernelException(kMsgOtherWorkbook);
    DAG request = NewExpseqOf(0);
    request = Append2(request, ImmediateInt(1));
    request = Append2(request, strinstall(fromBook));
    request = Append2(request, strinstall(MemberName(fromMember)));
    request = Append2(request, strinstall(MemberName(toMember)));
    return folio::renameAttachment(&WorkbookServiceTable, request);
  }
  {
    IoLockRegion lock;
    if (FindOpenDescriptorByName(to, 0) >= 0 || PathExists(DagText(to))) {
      if (!force) KernelException(kMsgDestinationExists);
      CloseOpenEntry(to);
    }
    CloseOpenEntry(from);
  }
  // One rename: with force it replaces the old file at once, without force
  // it refuses a file made meanwhile.
  int renamed = force ? RenameReplacing(DagText(from), DagText(to)) : RenamePathUtf8(DagText(from), DagText(to));
  if (renamed != 0) {
    int error = errno;
    if (error == EEXIST && !force) KernelException(kMsgDestinationExists);
    if (error != EXDEV) RaiseFileError(-1, to, 1, error);
    MoveAcross(from, to, force);
  }
  return EmptyExpseq;
}

std::string MakeUniqueTempName(const char *prefix, const char *suffix, int *keepOpen) {
  if (SecureModeOn() && !CheckWriteAccess(prefix)) KernelException(kMsgNoWriteAccess, strinstall(prefix));
  std::string name;
  int fd = CreateUniqueFileOrRaise(prefix, suffix != nullptr ? suffix : "", &name, nullptr);
  if (keepOpen != nullptr) {
    *keepOpen = fd;
    return name;
  }
  // Only the name is wanted: the file goes again.
  if (close(fd) != 0 || RemovePathUtf8(name.c_str()) != 0) RaiseFileError(-1, nullptr, 1, errno);
  return name;
}

namespace {

// The optional prefix and suffix from argument position first on.
void TempNameArguments(DAG args, int64_t first, const char **prefix, const char **suffix) {
  int64_t n = ArgumentCount(args);
  *prefix = kDefaultTempPrefix;
  *suffix = "";
  if (n >= first) {
    if (n > first + 1 || !IsText(Argument(args, first))) KernelException(kMsgUnexpectedArguments);
    *prefix = DagText(Argument(args, first));
  }
  if (n >= first + 1) {
    if (!IsText(Argument(args, first + 1))) KernelException(kMsgUnexpectedArguments);
    *suffix = DagText(Argument(args, first + 1));
  }
}

}  // namespace

DAG IolibTempName(DAG args) {
  const char *prefix, *suffix;
  TempNameArguments(args, 1, &prefix, &suffix);
  return strinstall(MakeUniqueTempName(prefix, suffix, nullptr).c_str());
}

DAG IolibTempFile(DAG args) {
  DAG kind = ArgumentCount(args) >= 1 ? Argument(args, 1) : nullptr;
  bool text = kind != nullptr && IsType(kind, NAME) && TextIs(kind, "TEXT");
  if (!text && !(kind != nullptr && IsType(kind, NAME) && TextIs(kind, "BINARY"))) KernelException(kMsgTextOrBinary);
  const char *prefix, *suffix;
  TempNameArguments(args, 2, &prefix, &suffix);
  int fd = -1;
  std::string name = MakeUniqueTempName(prefix, suffix, &fd);
  FileCloser made;
  made.fd = fd;
  made.removeOnError = name;
  {
    IoLockRegion lock;
    int32_t index = AllocateFileDescriptor(name.c_str(), STRING);
    try {
      // The stream goes on the descriptor just created: opening the name
      // again could reach another file put there meanwhile.
      OpenStreamOnDescriptor(index, fd, text ? 1 : 0);
      made.fd = -1;
    } catch (...) {
      if (DescriptorEntry(index)->kind == kFileUnused) ReleaseHalfOpenedEntry(index);
      throw;
    }
  }
  made.removeOnError.clear();
  return strinstall(name.c_str());
}
