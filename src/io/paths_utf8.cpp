// The UTF-8 path layer: one operation per system call that takes or gives a
// path, a command line or an environment text. The system takes bytes, so the
// layer's work is to refuse malformed UTF-8 before the system sees it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/io.h"

extern char **environ;

namespace {

// The number of UTF-16 units of a well-formed UTF-8 text, or -1.
int64_t Utf16Length(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  int64_t units = 0;
  while (*p != 0) {
    unsigned c = *p;
    int follow;
    uint32_t code;
    if (c < 0x80) {
      follow = 0;
      code = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
      code = c & 0x07;
    } else {
      return -1;
    }
    p++;
    for (int i = 0; i < follow; i++, p++) {
      if ((*p & 0xC0) != 0x80) return -1;
      code = (code << 6) | (*p & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((follow == 2 && code < 0x800) || (follow == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return -1;
    units += code >= 0x10000 ? 2 : 1;
  }
  return units;
}

// False (errno EILSEQ) for a null or malformed text.
bool Acceptable(const char *text) {
  if (text != nullptr && Utf16Length(text) >= 0) return true;
  errno = text == nullptr ? EFAULT : EILSEQ;
  return false;
}

struct DirectorySearch {
  DIR *dir;
  std::string directory;
  std::string pattern;
  bool everything;
};

bool Matches(const DirectorySearch &s, const char *name) {
  return s.everything || fnmatch(s.pattern.c_str(), name, 0) == 0;
}

void FillFindData(const DirectorySearch &s, const char *name, PathFindData *data) {
  snprintf(data->name, sizeof data->name, "%s", name);
  std::string full = s.directory + "/" + name;
  struct stat st;
  if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) memset(&st, 0, sizeof st);
  data->attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
  data->size = int64_t(st.st_size);
  data->modified = int64_t(st.st_mtime);
}

// Advances to the next matching entry; false at the end.
bool NextMatch(DirectorySearch *s, PathFindData *data) {
  while (struct dirent *entry = readdir(s->dir)) {
    if (!Matches(*s, entry->d_name)) continue;
    FillFindData(*s, entry->d_name, data);
    return true;
  }
  return false;
}

}  // namespace

// The command line's arguments: blanks separate, double quotes group, and a
// backslash before a double quote makes it an ordinary character.
std::vector<std::string> SplitCommandLine(const char *line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char *p = line; *p != '\0'; p++) {
    if (*p == '\\' && p[1] == '"') {
      word += '"';
      inWord = true;
      p++;
    } else if (*p == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((*p == ' ' || *p == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += *p;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

bool IsValidUtf8(const char *text) { return text != nullptr && Utf16Length(text) >= 0; }

char *WideToUtf8(const wchar_t *text) {
  if (text == nullptr) return nullptr;
  std::string out;
  for (const wchar_t *p = text; *p != 0; p++) {
    uint32_t c = uint32_t(*p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      errno = EILSEQ;
      return nullptr;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return strdup(out.c_str());
}

PathSearchHandle FindFirstFileUtf8(const char *pattern, PathFindData *data) {
  if (!Acceptable(pattern) || data == nullptr) return kInvalidSearchHandle;
  const char *slash = strrchr(pattern, '/');
  std::string directory = slash == nullptr ? "." : slash == pattern ? "/" : std::string(pattern, slash);
  const char *last = slash == nullptr ? pattern : slash + 1;
  DirectorySearch *s = new DirectorySearch{nullptr, directory, last, strcmp(last, "*") == 0 || strcmp(last, "*.*") == 0};
  s->dir = opendir(directory.c_str());
  if (s->dir == nullptr) {
    delete s;
    return kInvalidSearchHandle;
  }
  if (!NextMatch(s, data)) {
    closedir(s->dir);
    delete s;
    errno = ENOENT;
    return kInvalidSearchHandle;
  }
  return reinterpret_cast<PathSearchHandle>(s);
}

int FindNextFileUtf8(PathSearchHandle handle, PathFindData *data) {
  if (handle == kInvalidSearchHandle || data == nullptr) return 0;
  return NextMatch(reinterpret_cast<DirectorySearch *>(handle), data) ? 1 : 0;
}

void FindCloseUtf8(PathSearchHandle handle) {
  if (handle == kInvalidSearchHandle) return;
  DirectorySearch *s = reinterpret_cast<DirectorySearch *>(handle);
  closedir(s->dir);
  delete s;
}

int StatPathUtf8(const char *path, PathStat *status) {
  if (!Acceptable(path)) return -1;
  return stat(path, status);
}

int OpenPathUtf8(const char *path, int flags, int mode) {
  if (!Acceptable(path)) return -1;
  bool temporary = (flags & kOpenTemporary) != 0;
  int fd = open(path, (flags & ~kOpenTemporary) | O_CLOEXEC, mode);
  if (fd >= 0 && temporary) unlink(path);
  return fd;
}

FILE *FopenPathUtf8(const char *path, const char *mode) {
  if (!Acceptable(path) || !Acceptable(mode)) return nullptr;
  char plain[16];
  size_t n = 0;
  for (const char *m = mode; *m != '\0' && n + 1 < sizeof plain; m++)
    if (*m != 't' && *m != 'b') plain[n++] = *m;
  plain[n] = '\0';
  return fopen(path, plain);
}

int MkdirUtf8(const char *path) { return Acceptable(path) ? mkdir(path, 0777) : -1; }
int RmdirUtf8(const char *path) { return Acceptable(path) ? rmdir(path) : -1; }
int RemovePathUtf8(const char *path) { return Acceptable(path) ? unlink(path) : -1; }

uint32_t GetFileAttributesUtf8(const char *path) {
  if (!Acceptable(path)) return kInvalidFileAttributes;
  struct stat st;
  if (stat(path, &st) != 0) return kInvalidFileAttributes;
  uint32_t bits = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : 0;
  if (access(path, W_OK) != 0 && errno != ENOENT) bits |= kFileAttributeReadOnly;
  return bits != 0 ? bits : kFileAttributeNormal;
}

int RenamePathUtf8(const char *oldPath, const char *newPath) {
  if (!Acceptable(oldPath) || !Acceptable(newPath)) return -1;
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, oldPath, AT_FDCWD, newPath, 1 /* RENAME_NOREPLACE */) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
#endif
  // Without the system's no-replace rename: a new link fails on an existing
  // name, then the old name goes.
  if (link(oldPath, newPath) != 0) return -1;
  if (unlink(oldPath) != 0) {
    int code = errno;
    unlink(newPath);
    errno = code;
    return -1;
  }
  return 0;
}

int CreateProcessUtf8(const char *application, const char *commandLine, const void *processAttributes,
                      const void *threadAttributes, int inheritHandles, uint32_t creationFlags,
                      char *const *environment, const char *currentDirectory, const ProcessStartup *startup,
                      ProcessInformation *info) {
  (void)processAttributes;
  (void)threadAttributes;
  (void)inheritHandles;
  (void)creationFlags;
  if ((application != nullptr && !Acceptable(application)) || !Acceptable(commandLine) ||
      (currentDirectory != nullptr && !Acceptable(currentDirectory)))
    return 0;
  if (startup != nullptr && ((startup->reserved != nullptr && !Acceptable(startup->reserved)) ||
                             (startup->desktop != nullptr && !Acceptable(startup->desktop)) ||
                             (startup->title != nullptr && !Acceptable(startup->title))))
    return 0;
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty() && application == nullptr) {
    errno = ENOENT;
    return 0;
  }
  if (words.empty()) words.push_back(application);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (startup != nullptr) {
    if (startup->stdInput >= 0) posix_spawn_file_actions_adddup2(&actions, startup->stdInput, 0);
    if (startup->stdOutput >= 0) posix_spawn_file_actions_adddup2(&actions, startup->stdOutput, 1);
    if (startup->stdError >= 0) posix_spawn_file_actions_adddup2(&actions, startup->stdError, 2);
  }
  if (currentDirectory != nullptr) posix_spawn_file_actions_addchdir_np(&actions, currentDirectory);
  pid_t pid = -1;
  char *const *env = environment != nullptr ? environment : environ;
  int code = application != nullptr ? posix_spawn(&pid, application, &actions, nullptr, argv.data(), env)
                                    : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (code != 0) {
    errno = code;
    return 0;
  }
  if (info != nullptr) info->pid = pid;
  return 1;
}

void *LoadLibraryUtf8(const char *path) { return Acceptable(path) ? dlopen(path, RTLD_NOW) : nullptr; }

char *GetenvUtf8(const char *name) {
  if (!Acceptable(name)) return nullptr;
  const char *value = getenv(name);
  if (value == nullptr || !Acceptable(value)) return nullptr;
  return strdup(value);
}

int PutenvUtf8(const char *assignment) {
  if (!Acceptable(assignment)) return -1;
  const char *equals = strchr(assignment, '=');
  if (equals == nullptr || equals == assignment) {
    errno = EINVAL;
    return -1;
  }
  std::string name(assignment, equals);
  return equals[1] == '\0' ? unsetenv(name.c_str()) : setenv(name.c_str(), equals + 1, 1);
}

char *GetcwdUtf8(char *buffer, size_t size) {
  char directory[PATH_MAX];
  if (buffer == nullptr || getcwd(directory, sizeof directory) == nullptr) return nullptr;
  int64_t units = Utf16Length(directory);
  size_t n = strlen(directory);
  if (units < 0 || units >= 260 || n + 1 > size) return nullptr;
  memcpy(buffer, directory, n + 1);
  return buffer;
}

int ChdirUtf8(const char *path) { return Acceptable(path) ? chdir(path) : -1; }

size_t GetLongPathNameUtf8(const char *path, char *out, size_t n) {
  if (!Acceptable(path) || out == nullptr) return 0;
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return 0;
  size_t length = strlen(resolved);
  if (length + 1 > n) {
    errno = ENAMETOOLONG;
    return 0;
  }
  memcpy(out, resolved, length + 1);
  return length + 1;
}
