// The workbook library over the workbook store: handles of open workbooks by
// path, the archive properties, library members and attachments, and karch's
// workbook commands. Errors are raised as kernel errors naming the workbook;
// a password given to passwordAuthenticate never reaches any of them.
#include "platform/workbook_library.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "eval/errors.h"
#include "eval/execution.h"
#include "io/io.h"
#include "platform/workbook_store.h"

namespace {

constexpr char kMsgNoWorkbook[] = "this:// can only be referenced from within an open workbook";
constexpr char kMsgCannotOpen[] = "workbook %1 cannot be opened: %2";
constexpr char kMsgCannotRead[] = "workbook %1 cannot be read: %2";
constexpr char kMsgCannotWrite[] = "workbook %1 cannot be written: %2";
constexpr char kMsgBusy[] = "workbook %1 is in use by another process";
constexpr char kMsgExists[] = "there is already a file named %1";
constexpr char kMsgCannotCreate[] = "workbook %1 could not be created: %2";
constexpr char kMsgFileSkipped[] = "file \"%1\" could not be opened, skipping";
constexpr char kMsgMemberPresent[] = "member \"%1\" already in archive, skipping";
constexpr char kMsgMemberAbsent[] = "member \"%1\" not found in archive, skipping";
constexpr char kMsgRenameTaken[] = "member \"%1\" already in archive, not renamed";
constexpr char kMsgBadArguments[] = "invalid arguments for the workbook library";
constexpr char kMsgNoMember[] = "workbook member %1 does not exist";
constexpr char kMsgNoFolder[] = "workbook folder %1 does not exist";
constexpr char kMsgNoLocalCopy[] = "no local copy of workbook member %1 could be made: %2";
constexpr char kWorkbookExtension[] = ".kovra";
constexpr char kLocalCopyPrefix[] = "kvr_wbm";
constexpr char kKovraScheme[] = "kovra://";
constexpr char kThisPath[] = "this://";
constexpr int32_t kUnchanged = 40;
constexpr int32_t kReadOnlyMode = 1;

struct WorkbookArchive {
  std::string path;             // the workbook file
  WorkbookFile *file = nullptr;  // null until used, and again after a cleanup
};

std::mutex RegistryMutex;
std::map<std::string, WorkbookArchive *> Archives;
const WorkbookServices *DefaultVector = nullptr;

const WorkbookServices *VectorOf(const WorkbookServices *given) { return given != nullptr ? given : DefaultVector; }

// The file a workbook address names: "this://" the front end's workbook,
// "kovra://path" the path; empty when this:// names none.
std::string FileOf(const WorkbookServices *kernelVector, const char *address) {
  if (strcmp(address, kThisPath) == 0) {
    const WorkbookServices *v = VectorOf(kernelVector);
    return v != nullptr && v->workbookDatabase != nullptr ? v->workbookDatabase() : std::string();
  }
  if (strncmp(address, kKovraScheme, sizeof kKovraScheme - 1) == 0) return address + sizeof kKovraScheme - 1;
  return address;
}

std::string RequireFileOf(const WorkbookServices *kernelVector, const char *address) {
  std::string file = FileOf(kernelVector, address);
  if (file.empty()) KernelException(kMsgNoWorkbook);
  return file;
}

DAG Text(const std::string &s) { return strinstall(s.c_str()); }

[[noreturn]] void RaiseStatus(const char *message, const std::string &path, WorkbookStatus status,
                              const std::string &error) {
  if (status == kWorkbookBusy) KernelException(kMsgBusy, Text(path));
  KernelException(message, Text(path), Text(error));
}

// The workbook's open file; opened again when a cleanup closed it, or when
// the path names another file by now (a connection to a removed file would
// take writes that no one can read).
WorkbookFile *FileFor(WorkbookArchive *archive) {
  WorkbookStatus status = kWorkbookOk;
  std::string error;
  WorkbookFile *file;
  {
    std::lock_guard<std::mutex> hold(RegistryMutex);
    if (archive->file != nullptr && !IsCurrentWorkbookFile(archive->file)) {
      CloseWorkbookFile(archive->file);
      archive->file = nullptr;
    }
    if (archive->file == nullptr) archive->file = OpenWorkbookFile(archive->path, &status, &error);
    file = archive->file;
  }
  if (file == nullptr) RaiseStatus(kMsgCannotOpen, archive->path, status, error);
  return file;
}

WorkbookArchive *ArchiveFor(const std::string &file) {
  std::lock_guard<std::mutex> hold(RegistryMutex);
  WorkbookArchive *&slot = Archives[file];
  if (slot == nullptr) {
    slot = new WorkbookArchive;
    slot->path = file;
  }
  return slot;
}

WorkbookArchive *Handle(void *handle) {
  if (handle == nullptr) KernelException(kMsgBadArguments);
  return static_cast<WorkbookArchive *>(handle);
}

// Library members are kept without the ".k" of their member name.
std::string LibraryKey(const char *member) {
  std::string name = member;
  if (name.size() >= 3 && name.compare(name.size() - 2, 2, ".k") == 0) name.resize(name.size() - 2);
  return name;
}

bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

Word ElementCount(DAG arguments) { return IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 0; }

// The command of an argument sequence, when its first element names one.
std::string CommandOf(DAG arguments) {
  DAG first = ElementCount(arguments) > 0 ? DagOp(arguments, 1) : nullptr;
  return first != nullptr && IsText(first) ? DagText(first) : std::string();
}

WorkbookArchive *WorkbookOfArguments(const WorkbookServices *kernelVector, DAG arguments) {
  if (ElementCount(arguments) < 2 || !IsText(DagOp(arguments, 2))) KernelException(kMsgBadArguments);
  return ArchiveFor(RequireFileOf(kernelVector, DagText(DagOp(arguments, 2))));
}

bool ReadWholeFile(const char *path, std::string *bytes) {
  FILE *f = FopenPathUtf8(path, "rb");
  if (f == nullptr) return false;
  bytes->clear();
  char buffer[8192];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, got);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

void CloseFiles(const std::string *only) {
  std::lock_guard<std::mutex> hold(RegistryMutex);
  for (auto &entry : Archives) {
    if (only != nullptr && entry.first != *only) continue;
    CloseWorkbookFile(entry.second->file);
    entry.second->file = nullptr;
  }
}

// An attachment's name as it is kept: '\\' read as '/', leading separators
// dropped.
std::string AttachmentKey(const char *name) {
  while (*name == '/' || *name == '\\') name++;
  std::string key = name;
  for (char &c : key)
    if (c == '\\') c = '/';
  return key;
}

// A workbook address split into the workbook file and the attachment name
// ("" for the workbook itself); false when the text is no kovra:// address
// of a ".kovra" file, or a this:// address while the front end has no
// workbook open.
bool SplitAddress(const WorkbookServices *kernelVector, const char *address, std::string *file, std::string *member) {
  if (address == nullptr) return false;
  const char *rest;
  if (strncmp(address, kThisPath, sizeof kThisPath - 1) == 0) {
    *file = FileOf(kernelVector, kThisPath);
    rest = address + sizeof kThisPath - 1;
  } else {
    size_t separator = SplitKovraAddress(address);
    if (separator == 0) return false;
    file->assign(address + sizeof kKovraScheme - 1, separator - (sizeof kKovraScheme - 1));
    rest = address + separator;
  }
  *member = AttachmentKey(rest);
  return !file->empty();
}

// The attachments of an existing workbook; false when it is none or cannot be read.
bool AttachmentsOf(const std::string &file, std::vector<WorkbookMemberInfo> *members) {
  if (!IsWorkbookFile(file)) return false;
  WorkbookArchive *archive = ArchiveFor(file);
  std::string error;
  WorkbookStatus status = ListWorkbookMembers(FileFor(archive), kWorkbookAttachment, members, &error);
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotRead, archive->path, status, error);
  return true;
}

// A folder path with one trailing '/' ("" for the workbook's root).
std::string FolderPrefix(std::string member) {
  while (!member.empty() && member.back() == '/') member.pop_back();
  return member.empty() ? member : member + "/";
}

struct LocalCopy {
  std::string file, member, address;
  std::string original;  // the member's bytes when the copy was made
};

// A copy made here and still ours: a regular file of this user, not a link
// that someone put at its name after it went.
bool IsOurCopy(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Local copies of attachments by their path, and the path of each address.
std::mutex CopiesMutex;
std::map<std::string, LocalCopy> CopiesByPath;
std::map<std::string, std::string> CopyOfAddress;

std::string TempDirectory() {
  const char *dir = getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// The member's extension when it is a short plain one (kept for programs
// that go by it), else "".
std::string PlainExtension(const std::string &member) {
  size_t slash = member.rfind('/'), dot = member.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || member.size() - dot > 9) return "";
  for (size_t i = dot + 1; i < member.size(); i++)
    if (!isalnum((unsigned char)member[i])) return "";
  return member.substr(dot);
}

bool WriteAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

size_t SplitKovraAddress(const char *address) {
  if (address == nullptr || strncmp(address, kKovraScheme, sizeof kKovraScheme - 1) != 0) return 0;
  const char *after = address + sizeof kKovraScheme - 1;
  static const char *const kSeparated[] = {".kovra/", ".KOVRA/", ".Kovra/", ".kovra\\", ".KOVRA\\", ".Kovra\\"};
  for (const char *end : kSeparated) {
    const char *found = strstr(after, end);
    if (found != nullptr) return size_t(found + strlen(end) - 1 - address);
  }
  size_t length = strlen(address), ext = sizeof kWorkbookExtension - 1;
  if (length < size_t(after - address) + ext) return 0;
  const char *tail = address + length - ext;
  for (const char *spelling : {".kovra", ".KOVRA", ".Kovra"})
    if (strcmp(tail, spelling) == 0) return length;
  return 0;
}

namespace ZivarIorkbook::Kovra {

void setKernelVector(const WorkbookServices *kernelVector) { DefaultVector = kernelVector; }

bool isValidWorkbook(const char *path) {
  std::string file = FileOf(nullptr, path);
  return !file.empty() && IsWorkbookFile(file);
}

void *openAsKovraArchive(const WorkbookServices *kernelVector, const char *path) {
  std::string file = FileOf(kernelVector, path);
  if (file.empty() || !IsWorkbookFile(file)) return nullptr;
  return ArchiveFor(file);
}

bool getBoolKLAProperty(void *handle, const char *property) { return getIntKLAProperty(handle, property) != 0; }

int64_t getIntKLAProperty(void *handle, const char *property) {
  WorkbookArchive *archive = Handle(handle);
  int64_t value = 0;
  std::string error;
  WorkbookStatus status = GetWorkbookProperty(FileFor(archive), property, &value, &error);
  if (status == kWorkbookAbsent) return 0;
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotRead, archive->path, status, error);
  return value;
}

bool setBoolKLAProperty(void *handle, const char *property, bool value) {
  return setIntKLAProperty(handle, property, value ? 1 : 0) == (value ? 1 : 0);
}

int64_t setIntKLAProperty(void *handle, const char *property, int64_t value) {
  WorkbookArchive *archive = Handle(handle);
  std::string error;
  if (SetWorkbookProperty(FileFor(archive), property, value, &error) != kWorkbookOk) return value == 0 ? 1 : 0;
  return value;
}

void readKovraName(const WorkbookServices *, void *handle, const char *member, char **data, size_t *length) {
  *data = nullptr;
  *length = 0;
  WorkbookArchive *archive = Handle(handle);
  std::string bytes, error;
  WorkbookStatus status = ReadWorkbookBytes(FileFor(archive), kWorkbookLibraryMember, LibraryKey(member), &bytes, &error);
  if (status == kWorkbookAbsent || (status == kWorkbookOk && bytes.empty())) return;
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotRead, archive->path, status, error);
  char *copy = static_cast<char *>(malloc(bytes.size()));
  if (copy == nullptr) KernelException("memory allocation failed");
  memcpy(copy, bytes.data(), bytes.size());
  *data = copy;
  *length = bytes.size();
}

void writeKovraName(const WorkbookServices *kernelVector, const char *archivePath, const char *member, const char *data,
                    size_t length) {
  WorkbookArchive *archive = ArchiveFor(RequireFileOf(kernelVector, archivePath));
  std::string error;
  WorkbookStatus status = WriteWorkbookBytes(FileFor(archive), kWorkbookLibraryMember, LibraryKey(member),
                                             std::string(data != nullptr ? data : "", length), true, &error);
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotWrite, archive->path, status, error);
}

int deleteMember(const WorkbookServices *, const char *member, void *handle) {
  WorkbookArchive *archive = Handle(handle);
  std::string error;
  WorkbookStatus status = DeleteWorkbookMember(FileFor(archive), kWorkbookLibraryMember, LibraryKey(member), &error);
  if (status == kWorkbookAbsent) return -1;
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotWrite, archive->path, status, error);
  return 1;
}

uint64_t createUniqueObjectNumber(void *handle) {
  WorkbookArchive *archive = Handle(handle);
  uint64_t number = 0;
  std::string error;
  if (NextWorkbookObjectNumber(FileFor(archive), &number, &error) != kWorkbookOk) return 0;
  return number;
}

void cleanup(const char *path) {
  std::string file = FileOf(nullptr, path);
  if (!file.empty()) CloseFiles(&file);
}
void cleanup() { CloseFiles(nullptr); }
void closeKovraLibraries(const char *path) { cleanup(path); }
void closeKovraLibraries() {
  std::lock_guard<std::mutex> hold(RegistryMutex);
  for (auto &entry : Archives) {
    CloseWorkbookFile(entry.second->file);
    delete entry.second;
  }
  Archives.clear();
}

DAG karchCreate(const WorkbookServices *kernelVector, const char *path, int32_t priority, int64_t time, int32_t mode,
                void *, void *) {
  std::string file = RequireFileOf(kernelVector, path);
  int64_t created = time == kUnchanged || time == 0 ? (int64_t)::time(nullptr) : time;
  std::string error;
  WorkbookStatus status = CreateWorkbookFile(file, mode == kReadOnlyMode, created,
                                             priority == kUnchanged ? 0 : priority, &error);
  if (status == kWorkbookExists) KernelException(kMsgExists, Text(file));
  if (status != kWorkbookOk) KernelException(kMsgCannotCreate, Text(file), Text(error));
  return EmptyExpseq;
}

DAG karchList(const WorkbookServices *kernelVector, void *handle, int filter) {
  WorkbookArchive *archive = Handle(handle);
  std::vector<WorkbookMemberInfo> members;
  std::string error;
  WorkbookStatus status = ListWorkbookMembers(FileFor(archive), kWorkbookLibraryMember, &members, &error);
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotRead, archive->path, status, error);
  const WorkbookServices *v = VectorOf(kernelVector);
  DAG result = NewExpseqOf(0);
  for (const WorkbookMemberInfo &m : members) {
    if (filter && m.name.compare(0, 2, ":-") == 0) continue;
    DAG item = NewExpseqOf(0);
    item = Append2(item, Text(m.name));
    item = Append2(item, v != nullptr && v->dateList != nullptr ? v->dateList(m.modified)
                                                                : new2(DagTypeBits(LIST), NewExpseqOf(0)));
    item = Append2(item, ImmediateInt(0));
    item = Append2(item, ImmediateInt(m.length));
    result = Append2(result, new2(DagTypeBits(LIST), item));
  }
  return new2(DagTypeBits(LIST), result);
}

DAG karchVacuum(const WorkbookServices *kernelVector, const char *path) {
  WorkbookArchive *archive = ArchiveFor(RequireFileOf(kernelVector, path));
  std::string error;
  WorkbookStatus status = VacuumWorkbook(FileFor(archive), &error);
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotWrite, archive->path, status, error);
  return EmptyExpseq;
}

DAG addAttachment(const WorkbookServices *kernelVector, DAG arguments, int update) {
  WorkbookArchive *archive = WorkbookOfArguments(kernelVector, arguments);
  std::string command = CommandOf(arguments);
  bool karch = !command.empty();
  bool library = command == "add" || command == "update";
  int kind = library ? kWorkbookLibraryMember : kWorkbookAttachment;
  Word n = ElementCount(arguments);
  for (Word i = 3; i + 1 <= n; i += 2) {
    DAG fileArg = DagOp(arguments, i), memberArg = DagOp(arguments, i + 1);
    if (!IsText(fileArg) || !IsText(memberArg)) KernelException(kMsgBadArguments);
    std::string bytes;
    if (!ReadWholeFile(DagText(fileArg), &bytes)) {
      KernelWarning(2, kMsgFileSkipped, fileArg);
      continue;
    }
    std::string member = library ? LibraryKey(DagText(memberArg)) : AttachmentKey(DagText(memberArg));
    // Named in warnings as karch names the members of its own archives.
    DAG shown = Text(library ? member + ".k" : member);
    WorkbookFile *file = FileFor(archive);
    std::string error;
    if (karch && update) {
      std::string old;
      WorkbookStatus present = ReadWorkbookBytes(file, kind, member, &old, &error);
      if (present == kWorkbookAbsent) {
        KernelWarning(2, kMsgMemberAbsent, shown);
        continue;
      }
      if (present != kWorkbookOk) RaiseStatus(kMsgCannotRead, archive->path, present, error);
    }
    WorkbookStatus status = WriteWorkbookBytes(file, kind, member, bytes, update != 0, &error);
    if (status == kWorkbookExists) {
      KernelWarning(2, kMsgMemberPresent, shown);
      continue;
    }
    if (status != kWorkbookOk) RaiseStatus(kMsgCannotWrite, archive->path, status, error);
  }
  return EmptyExpseq;
}

DAG deleteAttachment(const WorkbookServices *kernelVector, DAG arguments) {
  WorkbookArchive *archive = WorkbookOfArguments(kernelVector, arguments);
  for (Word i = 3; i <= ElementCount(arguments); i++) {
    DAG memberArg = DagOp(arguments, i);
    if (!IsText(memberArg)) KernelException(kMsgBadArguments);
    std::string error, key = AttachmentKey(DagText(memberArg));
    WorkbookStatus status = DeleteWorkbookMember(FileFor(archive), kWorkbookAttachment, key, &error);
    // A workbook written by an earlier kernel may keep a name as it was given.
    if (status == kWorkbookAbsent && key != DagText(memberArg))
      status = DeleteWorkbookMember(FileFor(archive), kWorkbookAttachment, DagText(memberArg), &error);
    if (status == kWorkbookAbsent) KernelWarning(2, kMsgMemberAbsent, memberArg);
    else if (status != kWorkbookOk) RaiseStatus(kMsgCannotWrite, archive->path, status, error);
  }
  return EmptyExpseq;
}

DAG renameAttachment(const WorkbookServices *kernelVector, DAG arguments) {
  WorkbookArchive *archive = WorkbookOfArguments(kernelVector, arguments);
  bool library = CommandOf(arguments) == "rename";
  int kind = library ? kWorkbookLibraryMember : kWorkbookAttachment;
  Word n = ElementCount(arguments);
  for (Word i = 3; i + 1 <= n; i += 2) {
    DAG from = DagOp(arguments, i), to = DagOp(arguments, i + 1);
    if (!IsText(from) || !IsText(to)) KernelException(kMsgBadArguments);
    std::string a = library ? LibraryKey(DagText(from)) : AttachmentKey(DagText(from));
    std::string b = library ? LibraryKey(DagText(to)) : AttachmentKey(DagText(to));
    std::string error;
    WorkbookStatus status = RenameWorkbookMember(FileFor(archive), kind, a, b, &error);
    // A workbook written by an earlier kernel may keep a name as it was given.
    if (status == kWorkbookAbsent && !library && a != DagText(from)) {
      a = DagText(from);
      status = RenameWorkbookMember(FileFor(archive), kind, a, b, &error);
    }
    if (status == kWorkbookAbsent) KernelWarning(2, kMsgMemberAbsent, Text(library ? a + ".k" : a));
    else if (status == kWorkbookExists) KernelWarning(2, kMsgRenameTaken, Text(library ? b + ".k" : b));
    else if (status != kWorkbookOk) RaiseStatus(kMsgCannotWrite, archive->path, status, error);
  }
  return EmptyExpseq;
}

bool uriExists(const WorkbookServices *kernelVector, const char *address) {
  std::string file, member;
  if (!SplitAddress(kernelVector, address, &file, &member) || member.empty() || !IsWorkbookFile(file)) return false;
  std::string bytes, error;
  WorkbookArchive *archive = ArchiveFor(file);
  WorkbookStatus status = ReadWorkbookBytes(FileFor(archive), kWorkbookAttachment, member, &bytes, &error);
  if (status == kWorkbookAbsent) return false;
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotRead, archive->path, status, error);
  return true;
}

DAG openURI(const WorkbookServices *kernelVector, const char *address) {
  bool madeCopy;
  return openURI(kernelVector, address, &madeCopy);
}

DAG openURI(const WorkbookServices *kernelVector, const char *address, bool *madeCopy) {
  *madeCopy = false;
  std::string file, member;
  if (!SplitAddress(kernelVector, address, &file, &member) || member.empty() || !IsWorkbookFile(file))
    KernelException(kMsgNoMember, Text(address != nullptr ? address : ""));
  std::string key = std::string(kKovraScheme) + file + "/" + member;
  {
    std::lock_guard<std::mutex> hold(CopiesMutex);
    auto found = CopyOfAddress.find(key);
    if (found != CopyOfAddress.end() && IsOurCopy(found->second)) return Text(found->second);
  }
  WorkbookArchive *archive = ArchiveFor(file);
  std::string bytes, error;
  WorkbookStatus status = ReadWorkbookBytes(FileFor(archive), kWorkbookAttachment, member, &bytes, &error);
  if (status == kWorkbookAbsent) KernelException(kMsgNoMember, Text(key));
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotRead, archive->path, status, error);
  std::string local;
  int fd = CreateUniqueFile(TempDirectory() + "/" + kLocalCopyPrefix, PlainExtension(member), &local);
  if (fd < 0) KernelException(kMsgNoLocalCopy, Text(key), Text(strerror(errno)));
  bool written = WriteAll(fd, bytes);
  int writeError = errno;
  close(fd);
  if (!written) {
    unlink(local.c_str());
    KernelException(kMsgNoLocalCopy, Text(key), Text(strerror(writeError)));
  }
  std::lock_guard<std::mutex> hold(CopiesMutex);
  CopiesByPath[local] = LocalCopy{file, member, key, bytes};
  CopyOfAddress[key] = local;
  *madeCopy = true;
  return Text(local);
}

bool localCopyOrigin(const char *path, std::string *workbook, std::string *member) {
  std::lock_guard<std::mutex> hold(CopiesMutex);
  auto found = CopiesByPath.find(path != nullptr ? path : "");
  if (found == CopiesByPath.end()) return false;
  *workbook = found->second.file;
  *member = found->second.member;
  return true;
}

bool removeURI(const WorkbookServices *kernelVector, const char *address) {
  std::string file, member;
  if (!SplitAddress(kernelVector, address, &file, &member) || member.empty() || !IsWorkbookFile(file)) return false;
  WorkbookArchive *archive = ArchiveFor(file);
  std::string error;
  WorkbookStatus status = DeleteWorkbookMember(FileFor(archive), kWorkbookAttachment, member, &error);
  if (status == kWorkbookAbsent) return false;
  if (status != kWorkbookOk) RaiseStatus(kMsgCannotWrite, archive->path, status, error);
  // A copy still out would otherwise bring the member back when released.
  std::lock_guard<std::mutex> hold(CopiesMutex);
  auto found = CopyOfAddress.find(std::string(kKovraScheme) + file + "/" + member);
  if (found != CopyOfAddress.end()) {
    if (IsOurCopy(found->second)) unlink(found->second.c_str());
    CopiesByPath.erase(found->second);
    CopyOfAddress.erase(found);
  }
  return true;
}

bool isDirectory(const WorkbookServices *kernelVector, const char *address) {
  std::string file, member;
  if (!SplitAddress(kernelVector, address, &file, &member)) return false;
  std::vector<WorkbookMemberInfo> members;
  if (!AttachmentsOf(file, &members)) return false;
  std::string prefix = FolderPrefix(member);
  if (prefix.empty()) return true;
  for (const WorkbookMemberInfo &m : members)
    if (m.name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

DAG listDirectory(const WorkbookServices *kernelVector, const char *address) {
  std::string file, member;
  std::vector<WorkbookMemberInfo> members;
  if (!SplitAddress(kernelVector, address, &file, &member) || !AttachmentsOf(file, &members) ||
      !isDirectory(kernelVector, address))
    KernelException(kMsgNoFolder, Text(address != nullptr ? address : ""));
  std::string prefix = FolderPrefix(member);
  std::vector<std::string> names;
  for (const WorkbookMemberInfo &m : members) {
    if (m.name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = m.name.substr(prefix.size());
    rest = rest.substr(0, rest.find('/'));
    if (rest.empty()) continue;
    bool seen = false;
    for (const std::string &n : names) seen = seen || n == rest;
    if (!seen) names.push_back(rest);
  }
  DAG items = NewExpseqOf(0);
  for (const std::string &n : names) items = Append2(items, Text(n));
  return new2(DagTypeBits(LIST), items);
}

bool releaseURI(const char *path) {
  LocalCopy copy;
  {
    std::lock_guard<std::mutex> hold(CopiesMutex);
    auto found = CopiesByPath.find(path != nullptr ? path : "");
    if (found == CopiesByPath.end()) return false;
    copy = found->second;
  }
  // Only a copy that was written to goes back: one left as it was made must
  // not undo what others stored, renamed or deleted in the workbook meanwhile.
  std::string bytes, error;
  if (IsOurCopy(path) && ReadWholeFile(path, &bytes) && bytes != copy.original) {
    WorkbookArchive *archive = ArchiveFor(copy.file);
    // On failure the copy stays where it is: its bytes are all that is left of the write.
    WorkbookStatus status = WriteWorkbookBytes(FileFor(archive), kWorkbookAttachment, copy.member, bytes, true, &error);
    if (status != kWorkbookOk) RaiseStatus(kMsgCannotWrite, archive->path, status, error);
  }
  unlink(path);
  std::lock_guard<std::mutex> hold(CopiesMutex);
  CopiesByPath.erase(path);
  CopyOfAddress.erase(copy.address);
  return true;
}

void releaseAllURIs() {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> hold(CopiesMutex);
    for (const auto &entry : CopiesByPath) paths.push_back(entry.first);
  }
  for (const std::string &path : paths) {
    try {
      releaseURI(path.c_str());
    } catch (...) {
      std::lock_guard<std::mutex> hold(CopiesMutex);
      CopyOfAddress.erase(CopiesByPath[path].address);
      CopiesByPath.erase(path);
    }
  }
}

// Workbooks of this store carry no password of their own: one that opens
// needs none. The password is copied only to be wiped, and no message,
// warning or trace line names it.
DAG passwordAuthenticate(const WorkbookServices *kernelVector, DAG arguments) {
  if (ElementCount(arguments) != 3 || !IsText(DagOp(arguments, 2)) || !IsText(DagOp(arguments, 3)))
    KernelException(kMsgBadArguments);
  std::string password = DagText(DagOp(arguments, 3));
  std::string file = FileOf(kernelVector, DagText(DagOp(arguments, 2)));
  bool valid = !file.empty() && IsWorkbookFile(file);
  explicit_bzero(password.data(), password.size());
  return naminstall(valid ? "true" : "false");
}

}  // namespace ZivarIorkbook::Kovra
