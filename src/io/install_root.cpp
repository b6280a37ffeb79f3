// The kernel's installation: its root, the directory of its binaries and the
// toolbox directories, with the path tests the rest of the kernel uses.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "interface/hostapi.h"
#include "io/io.h"
#include "platform/platform.h"

namespace {

constexpr size_t kPathRoom = 261;
constexpr char kRelease[] = "2022";
// A toolbox of this name under a toolbox root is the product's own update
// package: its override marker does not move it to the front.
constexpr char kUpdatePackageName[] = "KovraUpdates";

std::mutex CacheMutex;
char RootCache[kPathRoom];
char BinaryCache[kPathRoom];
std::atomic<bool> RootReady{false}, BinaryReady{false};

void TrimTrailingSlashes(std::string *path) {
  while (path->size() > 1 && path->back() == '/') path->pop_back();
}

void Store(char *cache, std::string text) {
  TrimTrailingSlashes(&text);
  snprintf(cache, kPathRoom, "%s", text.size() < kPathRoom ? text.c_str() : "");
}

std::string Environment(const char *name) {
  char *value = GetenvUtf8(name);
  std::string text = value != nullptr ? value : "";
  free(value);
  return text;
}

bool HasFileStatus(const std::string &path) {
  PathStat st;
  return path.size() < kPathRoom && StatPathUtf8(path.c_str(), &st) == 0;
}

// The directory part of a path (before its last "/"); "/" for a path directly
// below the root, empty when there is no "/".
std::string DirectoryOf(const std::string &path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return std::string();
  return cut == 0 ? "/" : path.substr(0, cut);
}

// The directory of the module holding this code: libkovra.so, or the program
// itself when the kernel is linked in.
std::string ModuleDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&ModuleDirectory), &info) == 0 || info.dli_fname == nullptr) return std::string();
  char resolved[PATH_MAX];
  std::string path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  return path[0] == '/' ? DirectoryOf(path) : std::string();
}

// The running program's directory, or its ancestor's binaries directory,
// when it holds libkovra.so.
std::string BinaryDirFromProgram() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  self[n] = '\0';
  std::string e = DirectoryOf(self);
  if (e.empty()) return e;
  if (HasFileStatus(e + "/" + kKernelLibraryName)) return e;
  for (size_t i = e.size(); i-- > 1;) {
    if (e[i] != '/') continue;
    std::string candidate = e.substr(0, i + 1) + kBinaryDirName;
    if (HasFileStatus(candidate + "/" + kKernelLibraryName)) return candidate;
  }
  return std::string();
}

// The root from the environment; empty when neither variable is set.
std::string RootFromEnvironment() {
  std::string value = Environment("KOVRA");
  if (value.empty()) value = Environment("KOVRA_ROOT");
  TrimTrailingSlashes(&value);
  return value;
}

// The parent of an absolute start-up directory.
std::string RootFromStartupDirectory() {
  std::string start = GetStartupDir();
  if (!IsAbsolutePath(start.c_str())) return std::string();
  return DirectoryOf(start);
}

// The parent of the binaries directory (trailing separators passed over).
std::string ParentOf(std::string directory) {
  TrimTrailingSlashes(&directory);
  return DirectoryOf(directory);
}

// KOVRA_ROOT counts as set only with a value, as for the root itself: an
// empty one would send the binaries search to a directory that does not
// exist.
bool KovraRootSet() { return !Environment("KOVRA_ROOT").empty(); }

std::string ComputeBinaryDir(int warn) {
  if (!KovraRootSet()) {
    std::string dir = ModuleDirectory();
    if (dir.empty()) dir = BinaryDirFromProgram();
    if (!dir.empty()) return dir;
  }
  std::string root = FindInstallRootDirect(warn);
  if (KovraRootSet()) {
    std::string internal = root + "/internal/" + kBinaryDirName;
    if (IsDirectoryPath(internal.c_str())) return internal;
  }
  return root + "/" + kBinaryDirName;
}

// The text of a path prepared for a test: the trailing "/" passed over;
// false when the path is too long to exist.
bool Prepare(const char *path, std::string *out) {
  if (path == nullptr) return false;
  size_t n = strlen(path);
  if (n >= kPathRoom) return false;
  *out = path;
  if (out->size() > 1 && (out->back() == '/' || out->back() == '\\')) out->pop_back();
  return true;
}

bool StatPrepared(const char *path, PathStat *st, std::string *prepared) {
  return Prepare(path, prepared) && StatPathUtf8(prepared->c_str(), st) == 0;
}

// A probe file made and removed at once: 1 when the directory takes one.
int DirectoryWritable(const std::string &dir) {
  for (long long i = 0; i < 1000; i++) {
    char probe[PATH_MAX];
    snprintf(probe, sizeof probe, "%s/__%lld", dir.c_str(), i);
    int fd = OpenPathUtf8(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenTemporary, 0600);
    if (fd >= 0) {
      close(fd);
      return 1;
    }
    if (errno != EEXIST) return 0;
  }
  return 0;
}

char *CopyOut(const std::string &text) { return strdup(text.c_str()); }

// Adds one toolbox's subdirectory to the list.
void AddToolboxDir(const std::string &toolbox, const char *subdirectory, std::string *list, const char *separator) {
  if (HasFileStatus(toolbox + "/disable_toolbox.txt")) return;
  std::string dir = toolbox + "/" + subdirectory;
  if (!IsDirectoryPath(dir.c_str())) return;
  if (HasFileStatus(dir + "/override_kovra.txt")) {
    size_t name = strlen(kUpdatePackageName);
    if (toolbox.size() > 22 && toolbox.size() > name + 8 &&
        toolbox.compare(toolbox.size() - name, name, kUpdatePackageName) == 0 &&
        toolbox.compare(toolbox.size() - name - 8, 7, "toolbox") == 0)
      return;
    *list = dir + (list->empty() ? "" : separator) + *list;
    return;
  }
  if (!list->empty()) *list += separator;
  *list += dir;
}

}  // namespace

const char *FindInstallRootDirect(int warn) {
  (void)warn;
  if (RootReady.load(std::memory_order_acquire)) return RootCache;
  std::string root = RootFromEnvironment();
  if (root.empty()) root = RootFromStartupDirectory();
  std::lock_guard<std::mutex> hold(CacheMutex);
  if (!RootReady.load()) {
    Store(RootCache, root);
    RootReady.store(true, std::memory_order_release);
  }
  return RootCache;
}

std::string GetInstallationRoot() {
  std::string root = RootFromEnvironment();
  if (root.empty()) root = ParentOf(ComputeBinaryDir(0));
  if (root.empty()) root = RootFromStartupDirectory();
  TrimTrailingSlashes(&root);
  return root;
}

const char *GetInstallRoot(int warn) {
  (void)warn;
  if (RootReady.load(std::memory_order_acquire)) return RootCache;
  std::string root = RootFromEnvironment();
  if (root.empty()) root = ParentOf(GetBinaryDir(warn));
  if (root.empty()) root = RootFromStartupDirectory();
  std::lock_guard<std::mutex> hold(CacheMutex);
  if (!RootReady.load()) {
    Store(RootCache, root);
    RootReady.store(true, std::memory_order_release);
  }
  return RootCache;
}

const char *GetBinaryDirRefresh(int warn, int recompute) {
  if (!recompute && BinaryReady.load(std::memory_order_acquire)) return BinaryCache;
  std::string dir = ComputeBinaryDir(warn);
  std::lock_guard<std::mutex> hold(CacheMutex);
  if (recompute || !BinaryReady.load()) {
    Store(BinaryCache, dir);
    BinaryReady.store(true, std::memory_order_release);
  }
  return BinaryCache;
}

const char *GetBinaryDir(int warn) { return GetBinaryDirRefresh(warn, 0); }

const char *InitInstallRoot(const char *programPath) {
  const char *root = GetInstallRoot(0);
  if (root[0] != '\0' || programPath == nullptr) return root;
  // Nothing else knew: the program's own place decides.
  std::string program = programPath;
  std::string dir = DirectoryOf(program);
  std::string parent = IsAbsolutePath(program.c_str()) ? DirectoryOf(dir) : dir + "/..";
  std::lock_guard<std::mutex> hold(CacheMutex);
  Store(BinaryCache, dir);
  BinaryReady.store(true, std::memory_order_release);
  Store(RootCache, parent);
  return RootCache;
}

int IsExistingPath(const char *path) {
  PathStat st;
  std::string p;
  return StatPrepared(path, &st, &p) ? 1 : 0;
}

int IsDirectoryPath(const char *path) {
  PathStat st;
  std::string p;
  return StatPrepared(path, &st, &p) && S_ISDIR(st.st_mode) ? 1 : 0;
}

int IsAbsolutePath(const char *path) {
  if (path == nullptr) return 0;
  if (path[0] == '/' || path[0] == '\\') return 1;
  return ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':' ? 1 : 0;
}

int GetPathStatus(const char *path, PathStatus *status, int skipAccessTests) {
  PathStat st;
  std::string p;
  if (!StatPrepared(path, &st, &p)) return 0;
  status->readable = status->writable = status->executable = 0;
  status->directory = S_ISDIR(st.st_mode) ? 1 : 0;
  if (!skipAccessTests) {
    if (status->directory) {
      PathFindData data;
      PathSearchHandle h = FindFirstFileUtf8((p == "/" ? std::string("/*") : p + "/*").c_str(), &data);
      status->readable = h != kInvalidSearchHandle ? 1 : 0;
      FindCloseUtf8(h);
      status->writable = DirectoryWritable(p == "/" ? std::string() : p);
    } else {
      // Opened without blocking (a pipe) and without truncating.
      int fd = OpenPathUtf8(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
      if (fd >= 0) {
        status->readable = 1;
        close(fd);
      }
      fd = OpenPathUtf8(p.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
      if (fd >= 0) {
        status->writable = 1;
        close(fd);
      }
      status->executable = access(p.c_str(), X_OK) == 0 ? 1 : 0;
    }
  }
  status->modified = int64_t(st.st_mtime);
  status->size = int64_t(st.st_size);
  return 1;
}

char **ListDirectory(const char *path, int64_t *count) {
  if (count != nullptr) *count = 0;
  if (path == nullptr) return nullptr;
  std::string pattern = std::string(path) + "/*.*";
  PathFindData data;
  PathSearchHandle h = FindFirstFileUtf8(pattern.c_str(), &data);
  if (h == kInvalidSearchHandle) {
    errno = ENOENT;
    return nullptr;
  }
  std::vector<char *> names;
  do {
    char *name = strdup(data.name);
    if (name == nullptr) {
      for (char *n : names) free(n);
      FindCloseUtf8(h);
      return nullptr;
    }
    names.push_back(name);
  } while (FindNextFileUtf8(h, &data));
  FindCloseUtf8(h);
  char **array = static_cast<char **>(malloc(sizeof(char *) * (names.size() + 1)));
  if (array == nullptr) {
    for (char *n : names) free(n);
    return nullptr;
  }
  for (size_t i = 0; i < names.size(); i++) array[i] = names[i];
  array[names.size()] = nullptr;
  if (count != nullptr) *count = int64_t(names.size());
  return array;
}

void FreeDirectoryListing(char **names, int64_t count) {
  if (names == nullptr) return;
  for (int64_t i = 0; i < count; i++) free(names[i]);
  free(names);
}

char **GetToolboxRoots(const char *directory) {
  std::vector<std::string> roots;
  std::string home = UserProfileDirectory();
  if (!home.empty()) {
    roots.push_back(home + "/kovra/toolbox/" + kRelease);
    roots.push_back(home + "/kovra/toolbox");
  }
  if (directory != nullptr) {
    roots.push_back(std::string(directory) + "/toolbox/" + kRelease);
    roots.push_back(std::string(directory) + "/toolbox");
  }
  char **list = static_cast<char **>(calloc(roots.size() + 1, sizeof(char *)));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < roots.size(); i++) list[i] = CopyOut(roots[i]);
  return list;
}

void FreeToolboxRoots(char **roots) {
  if (roots == nullptr) return;
  for (char **r = roots; *r != nullptr; r++) free(*r);
  free(roots);
}

char *AddToolboxDirs(const char *list, const char *directory, const char *subdirectory, const char *separator) {
  std::string result = list != nullptr ? list : "";
  char **roots = GetToolboxRoots(directory);
  for (char **r = roots; r != nullptr && *r != nullptr; r++) {
    int64_t count = 0;
    char **names = ListDirectory(*r, &count);
    for (int64_t i = 0; i < count; i++) {
      if (strcmp(names[i], ".") == 0 || strcmp(names[i], "..") == 0) continue;
      std::string toolbox = std::string(*r) + "/" + names[i];
      if (IsDirectoryPath(toolbox.c_str())) AddToolboxDir(toolbox, subdirectory, &result, separator);
    }
    FreeDirectoryListing(names, count);
  }
  FreeToolboxRoots(roots);
  return CopyOut(result);
}

char *ListToolboxDirs(const char *directory, const char *subdirectory, const char *separator) {
  return AddToolboxDirs("", directory, subdirectory, separator);
}

char *FindToolboxDir(const char *directory, const char *name, char *out) {
  char **roots = GetToolboxRoots(directory);
  char *found = nullptr;
  for (char **r = roots; r != nullptr && *r != nullptr && found == nullptr; r++) {
    int64_t count = 0;
    char **names = ListDirectory(*r, &count);
    for (int64_t i = 0; i < count; i++) {
      // "." and ".." are the root and its parent, no toolbox.
      if (strcmp(names[i], name) != 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      std::string dir = std::string(*r) + "/" + name;
      if (dir.size() < kPathRoom) {
        memcpy(out, dir.c_str(), dir.size() + 1);
        found = out;
      }
      break;
    }
    FreeDirectoryListing(names, count);
  }
  FreeToolboxRoots(roots);
  return found;
}

char *ToBackslashes(char *text) {
  for (char *p = text; p != nullptr && *p != '\0'; p++)
    if (*p == '/') *p = '\\';
  return text;
}
