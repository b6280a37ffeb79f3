// The registry of shared libraries loaded at run time (dlopen): one handle per
// name, the keep flag that lets a library outlive a restart, the secure-mode
// resolution of a name from outside, and symbol lookup with the Fortran forms.
#include <dlfcn.h>
#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "io/io.h"
#include "platform/platform.h"

constexpr char kMsgLoadFailed[] = "external linking: error loading external library %1: %2";
constexpr char kMsgNotOnSearchPath[] =
    "external linking: error loading external library %1: not found on security restricted search path";
constexpr char kMsgNoExtcallAccess[] = "permission denied: no external call access (%1)";
constexpr char kMsgLookupFailed[] = "external lookup of %1: %2";
constexpr char kMsgNoMemoryForRecords[] = "out of memory";
// The room FindOnExtcallSearchPath fills, as the security checks size it.
constexpr size_t kResolvedPathRoom = 4096;
// The first insertion makes room for this many entries; a full array doubles.
constexpr int32_t kFirstCapacity = 10;

namespace {

struct LoadedLibrary {
  char *name;  // as the caller passed it, owned by the registry
  void *handle;
  int64_t keep;
};

struct LibraryRegistry {
  LoadedLibrary *entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};

LibraryRegistry Registry;
pthread_mutex_t RegistryMutex = PTHREAD_MUTEX_INITIALIZER;

// The registry's lock, taken only in multithreaded mode, with the thread's
// collection-suspend depth raised while it is held; both are given back on
// every way out, an error raised while loading included. The lock is a leaf:
// nothing done under it takes the registry lock again.
class RegistryHold {
 public:
  RegistryHold() {
    if (!MultithreadedMode) return;
    state_ = CurrentThreadState();
    state_->suspendDepth++;
    pthread_mutex_lock(&RegistryMutex);
  }
  ~RegistryHold() {
    if (state_ == nullptr) return;
    pthread_mutex_unlock(&RegistryMutex);
    state_->suspendDepth--;
  }
  RegistryHold(const RegistryHold &) = delete;
  RegistryHold &operator=(const RegistryHold &) = delete;

 private:
  _ThreadLocalData *state_ = nullptr;
};

LoadedLibrary *FindEntry(const char *name) {
  for (int32_t i = Registry.count - 1; i >= 0; i--)
    if (strcmp(Registry.entries[i].name, name) == 0) return &Registry.entries[i];
  return nullptr;
}

void AddEntry(const char *name, void *handle, int64_t keep) {
  if (Registry.count == Registry.capacity) {
    int32_t capacity = Registry.capacity == 0 ? kFirstCapacity : 2 * Registry.capacity;
    void *grown = realloc(Registry.entries, sizeof(LoadedLibrary) * (size_t)capacity);
    if (grown == nullptr) {
      dlclose(handle);
      KernelException(kMsgNoMemoryForRecords);
    }
    Registry.entries = static_cast<LoadedLibrary *>(grown);
    Registry.capacity = capacity;
  }
  char *copy = strdup(name);
  if (copy == nullptr) {
    dlclose(handle);
    KernelException(kMsgNoMemoryForRecords);
  }
  Registry.entries[Registry.count++] = LoadedLibrary{copy, handle, keep};
}

void ForgetEntry(LoadedLibrary *entry) {
  dlclose(entry->handle);
  free(entry->name);
  entry->name = nullptr;
  entry->handle = nullptr;
}

// The path to hand the system loader; false when secure mode finds no file
// for a bare name. A refused path raises.
bool ResolveLoadPath(const char *name, bool trusted, std::string *path) {
  if (trusted || !SecureModeOn()) {
    *path = name;
    return true;
  }
  char buffer[kResolvedPathRoom];
  if (FindOnExtcallSearchPath(name, buffer, sizeof buffer)) {
    *path = buffer;
    return true;
  }
  if (buffer[0] != '\0') KernelException(kMsgNoExtcallAccess, strinstall(buffer));
  return false;
}

void *LoadUnregistered(const char *name, int64_t keep, bool trusted, bool raise) {
  std::string path;
  if (!ResolveLoadPath(name, trusted, &path)) {
    if (raise) KernelException(kMsgNotOnSearchPath, strinstall(name));
    return nullptr;
  }
  // Through the path layer, which refuses a name that is no UTF-8 before
  // the system loader sees it.
  (void)dlerror();
  errno = 0;
  void *handle = LoadLibraryUtf8(path.c_str());
  if (handle == nullptr) {
    if (!raise) return nullptr;
    const char *why = dlerror();
    if (why == nullptr && errno != 0) why = strerror(errno);
    KernelException(kMsgLoadFailed, strinstall(name), strinstall(why != nullptr ? why : "unknown error"));
  }
  AddEntry(name, handle, keep);
  return handle;
}

}  // namespace

void *LoadExternalLibrary(const char *name, int64_t keep, const char *detail, bool trusted) {
  (void)detail;  // for the library log, which has no descriptor yet
  RegistryHold hold;
  if (LoadedLibrary *entry = FindEntry(name)) return entry->handle;
  return LoadUnregistered(name, keep, trusted, true);
}

namespace {

// The kernel's own sibling libraries, by the name their callers ask for and
// the module that answers to it: lib<module>.so beside the kernel's module,
// else by that soname; never a path from outside input. One that cannot be
// loaded is absent (its callers fall back), and one loaded stays loaded, as
// if it were part of the kernel.
struct SiblingLibrary {
  const char *name;
  const char *module;
};
constexpr SiblingLibrary kSiblingLibraries[] = {{"spoly.dll", "spoly"}};

const SiblingLibrary *FindSiblingLibrary(const char *name) {
  for (const SiblingLibrary &library : kSiblingLibraries)
    if (strcmp(library.name, name) == 0) return &library;
  return nullptr;
}

void *LoadSiblingLibrary(const SiblingLibrary &library) {
  std::string path = SiblingModulePath(library.module);
  void *handle = path.empty() ? nullptr : LoadLibraryUtf8(path.c_str());
  if (handle == nullptr) handle = LoadLibraryUtf8((std::string("lib") + library.module + ".so").c_str());
  if (handle == nullptr) return nullptr;
  AddEntry(library.name, handle, 1);
  return handle;
}

}  // namespace

// A sibling library is the kernel's own: secure mode has nothing to refuse.
void *FindOrLoadLibraryQuietly(const char *name, int64_t keep) {
  RegistryHold hold;
  if (LoadedLibrary *entry = FindEntry(name)) return entry->handle;
  if (const SiblingLibrary *library = FindSiblingLibrary(name)) return LoadSiblingLibrary(*library);
  return LoadUnregistered(name, keep, false, false);
}

void *GetLibrarySymbol(void *handle, const char *symbol) { return dlsym(handle, symbol); }

void *LookupExternalSymbol(void *handle, const char *symbol, int64_t argumentBytes) {
  (void)argumentBytes;
  if (void *address = dlsym(handle, symbol)) return address;
  std::string fortran = symbol;
  for (char &c : fortran) c = (char)tolower((unsigned char)c);
  fortran += "_";
  if (void *address = dlsym(handle, fortran.c_str())) return address;
  fortran += "_";
  if (void *address = dlsym(handle, fortran.c_str())) return address;
  const char *why = dlerror();
  KernelException(kMsgLookupFailed, strinstall(symbol), strinstall(why != nullptr ? why : "symbol not found"));
}

int64_t LibraryKeepFlag(const char *name) {
  RegistryHold hold;
  LoadedLibrary *entry = FindEntry(name);
  return entry != nullptr ? entry->keep : 0;
}

int UnloadExternalLibrary(const char *name) {
  RegistryHold hold;
  LoadedLibrary *entry = FindEntry(name);
  if (entry == nullptr) return 0;
  ForgetEntry(entry);
  LoadedLibrary *last = &Registry.entries[--Registry.count];
  if (entry != last) *entry = *last;
  return 1;
}

void UnloadExternalLibraries() {
  RegistryHold hold;
  int32_t kept = 0;
  for (int32_t i = 0; i < Registry.count; i++) {
    LoadedLibrary entry = Registry.entries[i];
    if (entry.keep == 0) {
      ForgetEntry(&entry);
      continue;
    }
    Registry.entries[kept++] = entry;
  }
  Registry.count = kept;
}

int64_t LoadedLibraryCount() {
  RegistryHold hold;
  return Registry.count;
}

std::string SiblingModulePath(const char *name) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&SiblingModulePath), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return std::string();
  std::string path = resolved;
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return std::string();
  return path.substr(0, cut + 1) + "lib" + name + ".so";
}

void RaiseNoExternalCallAccess(DAG what) { KernelException(kMsgNoExtcallAccess, what); }
