// Settings files (iolib 59 reads a value, 60 writes one): text files of
// "[section]" header lines and "key=value" lines, by default the user's
// Kovra.ini under the XDG configuration directory.
//
// A write never changes the file in place: the new contents go to a fresh
// owner-only file beside it, which takes the old file's permissions and is
// renamed over it, so a failed or interrupted write leaves the old file
// whole. Writers of one file are kept apart by an advisory lock on it held
// from reading the old contents to the rename.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "io/iolib_internal.h"
#include "library/repository.h"
#include "numbers/numbers.h"
#include "print/print.h"

using namespace iolib;

namespace {

constexpr char kMsgArgumentCount[] = "invalid input: incorrect number of arguments";
constexpr char kMsgSectionArgument[] = "invalid input: string or name expected for 1st argument, section";
constexpr char kMsgKeyArgument[] = "invalid input: string or name expected for 2nd argument, key";
constexpr char kMsgValueArgument[] = "invalid input: string or name expected for 3rd argument, value";
constexpr char kMsgReadFileArgument[] = "invalid input: string or name expected for 3rd argument, file";
constexpr char kMsgWriteFileArgument[] = "invalid input: string or name expected for 4th argument, file";
constexpr char kMsgNoRcFile[] = "unable to locate rc file";
constexpr char kMsgCannotOpen[] = "resource file, %1, does not exist or cannot be opened";
constexpr char kMsgNotFound[] = "property or key, %1/%2, not found";
constexpr char kMsgSectionTooLong[] = "invalid input: section length exceeds maximum size %1";
constexpr char kMsgKeyValueTooLong[] = "invalid input: key and value length exceeds maximum size %1";
constexpr size_t kMaxLine = 4096;
constexpr char kSettingsTail[] = "/Kovra/2022/Kovra.ini";

// The file argument, or the default file (which must exist).
std::string SettingsFile(const char *given) {
  if (given != nullptr) return given;
  std::string path = DefaultSettingsFile();
  if (path.empty()) KernelException(kMsgNoRcFile);
  return path;
}

// The lines of a text, each with its line end.
struct Line {
  size_t start, length;
};

std::vector<Line> SplitLines(const std::string &text) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back({at, end - at});
    at = end;
  }
  return lines;
}

bool LineBegins(const std::string &text, const Line &line, const std::string &prefix) {
  return line.length >= prefix.size() && text.compare(line.start, prefix.size(), prefix) == 0;
}

// A value line's value: the rest after "=", trailing line ends, blanks and
// tabs removed.
std::string ValueOfLine(const std::string &line, size_t from) {
  size_t end = line.size();
  while (end > from && strchr("\n\r \t", line[end - 1]) != nullptr) end--;
  return line.substr(from, end - from);
}

// The whole contents of an open descriptor from its start.
bool ReadAll(int fd, std::string *out) {
  out->clear();
  char buffer[8192];
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out->append(buffer, size_t(got));
    at += got;
  }
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += size_t(put);
  }
  return true;
}

// A file of a fresh name beside path (owner-only, exclusive), or -1.
int CreateSiblingFile(const std::string &path, std::string *name) {
  size_t slash = path.find_last_of('/');
  return CreateUniqueFile((slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".kvrini", "", name);
}

// Holds the descriptor of a settings file with its advisory write lock.
struct LockedSettingsFile {
  int fd = -1;
  ~LockedSettingsFile() {
    if (fd >= 0) close(fd);  // also gives back the lock
  }
};

// Opens the existing file for reading and writing and locks it. A writer
// that waited for the lock while another renamed a new file over the path
// holds the old file: it opens the path again.
bool OpenAndLock(const std::string &path, LockedSettingsFile *file) {
  for (int attempt = 0; attempt < 100; attempt++) {
    int fd = OpenPathUtf8(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
      if (errno != EINTR) {
        close(fd);
        return false;
      }
    }
    struct stat held, now;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      file->fd = fd;
      return true;
    }
    close(fd);
  }
  return false;
}

// The contents with key=value set in the section.
std::string UpdatedSettings(const std::string &text, const std::string &section, const std::string &key,
                            const std::string &value) {
  std::string keyPrefix = key + "=", header = "[" + section + "]";
  std::string newLine = keyPrefix + value + "\n";
  bool candidate = section.empty();
  size_t insertion = std::string::npos;
  for (const Line &line : SplitLines(text)) {
    if (candidate && LineBegins(text, line, keyPrefix))
      return text.substr(0, line.start) + newLine + text.substr(line.start + line.length);
    if (!LineBegins(text, line, "[")) continue;
    if (LineBegins(text, line, header)) {
      insertion = line.start + line.length;
      candidate = true;
    } else if (!section.empty()) {
      candidate = false;
    }
  }
  // A header on the file's last line has no newline of its own yet.
  if (insertion != std::string::npos) {
    std::string before = text.substr(0, insertion);
    if (!before.empty() && before.back() != '\n') before += '\n';
    return before + newLine + text.substr(insertion);
  }
  std::string out = text;
  // A last line without its newline keeps its own line.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + header + "\n" + newLine;
}

const char *TextArgument(DAG x, const char *message) {
  if (!IsText(x)) KernelException(message);
  return DagText(x);
}

}  // namespace

std::string DefaultSettingsFile() {
  std::string candidates[2];
  if (char *config = GetenvUtf8("XDG_CONFIG_HOME")) {
    if (config[0] == '/') candidates[0] = std::string(config) + kSettingsTail;
    free(config);
  }
  if (char *home = GetenvUtf8("HOME")) {
    if (home[0] != '\0') candidates[1] = std::string(home) + "/.config" + kSettingsTail;
    free(home);
  }
  for (const std::string &c : candidates)
    if (!c.empty() && IsExistingPath(c.c_str())) return c;
  return std::string();
}

namespace {

// Whether the file an open descriptor reaches passes the read check, by the
// path the system itself holds for it.
bool IsReadableOpenFile(int fd) {
  char real[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
  if (n <= 0) return false;
  real[n] = '\0';
  return real[0] == '/' && CheckReadAccess(real);
}

}  // namespace

DAG IolibReadSetting(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n != 2 && n != 3) KernelException(kMsgArgumentCount);
  std::string section = TextArgument(Argument(args, 1), kMsgSectionArgument);
  std::string key = TextArgument(Argument(args, 2), kMsgKeyArgument);
  const char *given = n == 3 ? TextArgument(Argument(args, 3), kMsgReadFileArgument) : nullptr;
  std::string path = SettingsFile(given);
  if (SecureModeOn() && !CheckReadAccess(path.c_str())) KernelException(kMsgNoReadAccess, strinstall(path.c_str()));
  FILE *f = FopenPathUtf8(path.c_str(), "r");
  if (f == nullptr) KernelException(kMsgCannotOpen, strinstall(path.c_str()));
  // The file opened is checked, not the name: a link swapped after the check
  // above would lead elsewhere.
  if (SecureModeOn() && !IsReadableOpenFile(fileno(f))) {
    fclose(f);
    KernelException(kMsgNoReadAccess, strinstall(path.c_str()));
  }
  std::string keyPrefix = key + "=", header = "[" + section + "]";
  bool candidate = section.empty();
  std::string found;
  bool hit = false;
  char *line = nullptr;
  size_t room = 0;
  while (!hit && getline(&line, &room, f) > 0) {
    std::string text(line);
    if (!section.empty() && text[0] == '[') {
      candidate = text.compare(0, header.size(), header) == 0;
      continue;
    }
    if (candidate && text.compare(0, keyPrefix.size(), keyPrefix) == 0) {
      found = ValueOfLine(text, keyPrefix.size());
      hit = true;
    }
  }
  // A read that fails (a directory, say) is a file that cannot be read.
  bool failed = !hit && ferror(f);
  free(line);
  fclose(f);
  if (failed) KernelException(kMsgCannotOpen, strinstall(path.c_str()));
  if (!hit) KernelException(kMsgNotFound, strinstall(section.c_str()), strinstall(key.c_str()));
  return strinstall(found.c_str());
}

void WriteIniValue(const char *section, const char *key, const char *value, const char *file, int raise) {
  if (strlen(section) > kMaxLine) KernelException(kMsgSectionTooLong, ImmediateInt(int64_t(kMaxLine)));
  if (strlen(key) + 1 + strlen(value) > kMaxLine) KernelException(kMsgKeyValueTooLong, ImmediateInt(int64_t(kMaxLine)));
  // Messages name the file as it was given or found.
  std::string shown = SettingsFile(file), path = shown;
  DAG name = strinstall(shown.c_str());
  // A settings file that is a symbolic link (to a shared dotfile, say) keeps
  // the link: the new contents replace its target.
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) path = real;
  if (SecureModeOn() && !CheckWriteAccess(path.c_str())) KernelException(kMsgNoWriteAccess, name);
  LockedSettingsFile locked;
  std::string old;
  if (!OpenAndLock(path, &locked) || !ReadAll(locked.fd, &old)) {
    if (raise) KernelException(kMsgCannotOpen, name);
    return;
  }
  struct stat status;
  if (fstat(locked.fd, &status) != 0) RaiseFileError(-1, name, 0);
  std::string contents = UpdatedSettings(old, section, key, value);
  std::string temporary;
  int fd = CreateSiblingFile(path, &temporary);
  if (fd < 0) RaiseFileError(-1, name, 0);
  // The replacement stays its owner's when someone else (root, say) writes
  // it; a writer that may not give a file away keeps it as its own.
  if (fchown(fd, status.st_uid, status.st_gid) != 0 && errno != EPERM) {
    int error = errno;
    close(fd);
    unlink(temporary.c_str());
    RaiseFileError(-1, name, 0, error);
  }
  bool ok = WriteAll(fd, contents) && fchmod(fd, status.st_mode & 07777) == 0 && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    RaiseFileError(-1, name, 0, error);
  }
}

DAG IolibWriteSetting(DAG args) {
  int64_t n = ArgumentCount(args);
  if (n != 3 && n != 4) KernelException(kMsgArgumentCount);
  const char *section = TextArgument(Argument(args, 1), kMsgSectionArgument);
  const char *key = TextArgument(Argument(args, 2), kMsgKeyArgument);
  const char *value = TextArgument(Argument(args, 3), kMsgValueArgument);
  const char *file = n == 4 ? TextArgument(Argument(args, 4), kMsgWriteFileArgument) : nullptr;
  WriteIniValue(section, key, value, file, 1);
  return naminstall("true");
}

// ---------------------------------------------------------------------------
// The restart with the front end's names carried across
// ---------------------------------------------------------------------------
// A front end that keeps names across a restart answers INTERFACE_SAVESTATE
// with them. Their values go into a library archive in a private directory
// (owner-only, made by mkdtemp) before the kernel is torn down, and are read
// back from it into the rebuilt kernel; then the directory is removed. The
// names and the path live outside the heap, which the restart replaces.

int FrontEndSavesSessionState = 0;

namespace {

constexpr char kStateArchiveName[] = "/kvrstate.kla";
constexpr char kMsgRestoreFailed[] = "saved names could not be restored after the restart: %1";

struct StateTransferRecord {
  std::string directory, archive;
  std::vector<std::string> names;
  ~StateTransferRecord() {
    SetTransientAccessPath(nullptr);
    if (!archive.empty()) unlink(archive.c_str());
    if (!directory.empty()) rmdir(directory.c_str());
  }
};

DAG ValueOfName(DAG name) { return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1); }

bool HasValue(DAG name) {
  DAG v = ValueOfName(name);
  return v != nullptr && v != name;
}

// The private directory under TMPDIR (else /tmp) and the archive path in it.
bool MakeStateDirectory(StateTransferRecord *record) {
  std::string base = "/tmp";
  if (char *tmp = GetenvUtf8("TMPDIR")) {
    if (tmp[0] == '/') base = tmp;
    free(tmp);
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/kvrstateXXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return false;
  record->directory = buffer.data();
  record->archive = record->directory + kStateArchiveName;
  return true;
}

// Saves the names the front end asks for; false when there is nothing to save.
bool SaveSessionNames(StateTransferRecord *record) {
  if (!FrontEndSavesSessionState) return false;
  DAG net = ValueOfName(naminstall("_KovraNet"));
  if (net == naminstall("true")) return false;
  DAG reply = InterfaceCallback(FrontEndCall("INTERFACE_SAVESTATE", EmptyExpseq));
  if (reply == nullptr || reply == EmptyExpseq) return false;
  if (IsType(reply, NAME)) reply = Sequence(reply);
  if (!IsType(reply, EXPSEQ)) return false;
  DAG kept = NewExpseqOf(0);
  for (Word i = 1; i < DagLength(reply); i++) {
    DAG x = DagOp(reply, i);
    if (IsType(x, NAME) && HasValue(x)) {
      record->names.push_back(DagText(x));
      kept = Append2(kept, x);
    }
  }
  if (record->names.empty()) return false;
  if (!MakeStateDirectory(record)) RaiseFileError(-1, strinstall("kvrstate"), 0);
  // Secure mode lets the restart's own archive (and nothing else besides the
  // lists) be written and read; the lists themselves stay as they are.
  if (SecureModeOn()) SetTransientAccessPath(record->archive.c_str());
  DAG path = strinstall(record->archive.c_str());
  CreateArchive(record->archive.c_str(), 1024, kArchiveUnchanged, kArchiveUnchanged, kArchiveUnchanged,
                OpenRepository(record->archive.c_str(), 0));
  SaveToTargets(kept, path, nullptr);
  SetTransientAccessPath(nullptr);
  return true;
}

void RestoreSessionNames(StateTransferRecord *record) {
  DAG old = CurrentLibname();
  if (SecureModeOn()) SetTransientAccessPath(record->archive.c_str());
  DAG path = strinstall(record->archive.c_str());
  OpenRepository(record->archive.c_str(), 1);
  // The archive first, then every component of the session's own path.
  DAG search = Sequence(path);
  if (IsType(old, EXPSEQ)) {
    for (Word i = 1; i < DagLength(old); i++) search = Append2(search, DagOp(old, i));
  } else if (old != nullptr) {
    search = Append2(search, old);
  }
  try {
    refresh_libname(search, 0);
    // The front end finds the rtables among them in _rtable, under the
    // address handle the printer's %id forms carry, so that Array(%id = k)
    // names the rtable that came back.
    DAG rtables = naminstall("_rtable");
    if (!IsType(ValueOfName(rtables), TABLE)) AssignFromKernel(rtables, NewTableOrArray(0, EmptyExpseq), nullptr);
    for (const std::string &text : record->names) {
      DAG name = naminstall(text.c_str());
      ReadLibFromRepositories(name, path);
      DAG value = ValueOfName(name);
      if (!IsType(value, RTABLE)) continue;
      AssignFromKernel(name, value, nullptr);
      ApplyIndexingFunction(Sequence(RegisterAddressHandle(value)), rtables, ValueOfName(rtables), value);
    }
  } catch (...) {
    if (old == nullptr) DagOp(naminstall("libname"), 1) = nullptr;
    else refresh_libname(old, 1);
    throw;
  }
  if (old != nullptr) refresh_libname(old, 1);
  else DagOp(naminstall("libname"), 1) = nullptr;
  SetTransientAccessPath(nullptr);
}

}  // namespace

int TransferSessionState(char *buffer, size_t size) {
  StateTransferRecord record;
  bool saved = SaveSessionNames(&record);
  int ok = RestartKernel(buffer, size);
  if (saved && ok) {
    int code = RunTrapped([&] { RestoreSessionNames(&record); });
    if (code != 0) {
      std::string message = LastErrorMessage(CurrentThreadState());
      RunTrapped([&] { KernelWarning(1, kMsgRestoreFailed, strinstall(message.c_str())); });
    }
  }
  // The libraries of the workbooks still open go back into libname.
  if (ok) RunTrapped([] { RestoreWorkbookLibraryPaths(); });
  return ok;
}
