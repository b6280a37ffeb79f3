// The registry of shared libraries loaded at run time: one handle per name,
// the keep flag that lets a library outlive a restart, the secure-mode
// resolution of a name from outside, the library log, and symbol lookup with
// the decorated forms. Only the loader shim at the top knows how the names
// callers use map to files on this system; everything above it keeps the
// caller's name.
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "platform/platform.h"

constexpr char kMsgLoadFailed[] = "external linking: error loading external library %1: %2";
constexpr char kMsgNotOnSearchPath[] =
    "external linking: error loading external library %1: not found on security restricted search path";
constexpr char kMsgNoExtcallAccess[] = "permission denied: no external call access (%1)";
constexpr char kMsgLookupFailed[] = "external lookup of %1: %2";
constexpr char kMsgNoMemoryForRecords[] = "out of memory";
constexpr char kMsgUnknownLoadError[] = "unknown error";
constexpr char kMsgSymbolNotFound[] = "symbol not found";
// The room FindOnExtcallSearchPath fills, as the security checks size it.
constexpr size_t kResolvedPathRoom = 4096;
// The first insertion makes room for this many entries; a full array doubles.
constexpr int32_t kFirstCapacity = 10;
constexpr char kDllSuffix[] = ".dll";
constexpr char kMatlinkPrefix[] = "matlink.";
constexpr char kCloseEngineSymbol[] = "MatlabCloseEngine";
constexpr int kMaxUnloadListeners = 16;

// Recursive: the kernel-vector entries, the Java start and the close-engine
// call of a restart can all reach the registry while their thread already
// holds the lock.
KernelMutex KernelVectorMutex = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};

// ---------------------------------------------------------------------------
// The loader shim
// ---------------------------------------------------------------------------

namespace {

// Names of the kernel's own modules as their callers ask for them, and the
// module (lib<module>.so beside the kernel) or soname that answers.
struct KernelLibraryName {
  const char *name;
  const char *module;  // lib<module>.so beside the kernel; null: soname alone
  const char *soname;
};
constexpr KernelLibraryName kKernelLibraries[] = {
    {"kvrfloat.dll", "kvrfloat", "libkvrfloat.so"},   {"spoly.dll", "spoly", "libspoly.so"},
    {"pchar.dll", "pchar", "libpchar.so"},            {"pcchar.dll", "pcchar", "libpcchar.so"},
    {"srcupd.dll", "srcupd", "libsrcupd.so"},         {"dedadiviz.dll", "dedadiviz", "libdedadiviz.so"},
    {"daverazizar-10.dll", nullptr, "libgmp.so.10"},
};

const KernelLibraryName *FindKernelLibrary(const char *name) {
  for (const KernelLibraryName &library : kKernelLibraries)
    if (strcmp(library.name, name) == 0) return &library;
  return nullptr;
}

bool EndsWithDll(const std::string &name) {
  size_t n = sizeof kDllSuffix - 1;
  if (name.size() <= n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)name[name.size() - n + i]) != kDllSuffix[i]) return false;
  return true;
}

LibrarySymbolLookup SymbolLookup = nullptr;

void *LookUp(void *handle, const char *symbol) {
  return SymbolLookup != nullptr ? SymbolLookup(handle, symbol) : dlsym(handle, symbol);
}

}  // namespace

std::vector<std::string> LibraryFileCandidates(const char *name) {
  std::vector<std::string> files;
  if (const KernelLibraryName *library = FindKernelLibrary(name)) {
    if (library->module != nullptr) {
      std::string beside = SiblingModulePath(library->module);
      if (!beside.empty()) files.push_back(beside);
    }
    files.push_back(library->soname);
    return files;
  }
  std::string text = name;
  files.push_back(text);
  if (!EndsWithDll(text)) return files;
  size_t cut = text.find_last_of('/');
  std::string directory = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
  std::string stem = text.substr(directory.size(), text.size() - directory.size() - (sizeof kDllSuffix - 1));
  files.push_back(directory + "lib" + stem + ".so");
  files.push_back(directory + stem + ".so");
  return files;
}

LibrarySymbolLookup SetLibrarySymbolLookup(LibrarySymbolLookup lookup) {
  LibrarySymbolLookup previous = SymbolLookup;
  SymbolLookup = lookup;
  return previous;
}

namespace {

// Opens the first of the files that loads; why the first one failed goes to
// *why, since that is the name the caller gave. A name without '/' is left
// to the system loader's own search, which never looks in the current
// directory.
void *OpenLibraryFiles(const std::vector<std::string> &files, std::string *why) {
  for (size_t i = 0; i < files.size(); i++) {
    (void)dlerror();
    errno = 0;
    // Through the path layer, which refuses a name that is no UTF-8 before
    // the system loader sees it; it binds now and keeps the symbols local.
    void *handle = LoadLibraryUtf8(files[i].c_str());
    if (handle != nullptr) return handle;
    if (i == 0 && why != nullptr) {
      const char *text = dlerror();
      if (text == nullptr && errno != 0) text = strerror(errno);
      *why = text != nullptr ? text : kMsgUnknownLoadError;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The registry
// ---------------------------------------------------------------------------

struct LoadedLibrary {
  char *name;  // as the caller passed it, owned by the registry
  void *handle;
  int64_t keep;
  // Loaded by the kernel for itself: secure mode has nothing to refuse.
  bool kernelOwn;
};

struct LibraryRegistry {
  LoadedLibrary *entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};

LibraryRegistry Registry;
LibraryUnloadListener UnloadListeners[kMaxUnloadListeners];
int UnloadListenerCount = 0;
std::atomic<uint64_t> LibraryGeneration{0};

LoadedLibrary *FindEntry(const char *name) {
  for (int32_t i = Registry.count - 1; i >= 0; i--)
    if (strcmp(Registry.entries[i].name, name) == 0) return &Registry.entries[i];
  return nullptr;
}

void AddEntry(const char *name, void *handle, int64_t keep, bool kernelOwn) {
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
  Registry.entries[Registry.count++] = LoadedLibrary{copy, handle, keep, kernelOwn};
}

// The links made into a library go before the library does.
void ForgetEntry(LoadedLibrary *entry) {
  for (int i = 0; i < UnloadListenerCount; i++) UnloadListeners[i](entry->handle);
  dlclose(entry->handle);
  free(entry->name);
  entry->name = nullptr;
  entry->handle = nullptr;
}

// The line is written straight to the descriptor; a failed write ends it and
// is otherwise ignored.
void WriteLogLine(const char *name, const char *detail) {
  int fd = LibraryLoadLogDescriptor;
  if (fd < 0) return;
  std::string line = name;
  if (detail != nullptr) {
    line += ": ";
    line += detail;
  }
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t put = write(fd, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += (size_t)put;
  }
}

enum SecureAnswer { kSecureAllowed, kSecureNotFound };

// Which file secure mode lets a name from outside load. The shim's files are
// taken in order: one with a directory part counts when it exists, a bare one
// when the external-call search path has it. The first that counts decides:
// allowed, or raising when refused. When none does, a name with a directory
// part is decided as given (the loader then reports it missing).
SecureAnswer ResolveSecurePath(const char *name, std::string *path) {
  char buffer[kResolvedPathRoom];
  auto decide = [&](const std::string &file) {
    if (FindOnExtcallSearchPath(file.c_str(), buffer, sizeof buffer)) {
      *path = buffer;
      return true;
    }
    if (buffer[0] != '\0') KernelException(kMsgNoExtcallAccess, strinstall(buffer));
    return false;
  };
  std::vector<std::string> files = LibraryFileCandidates(name);
  for (const std::string &file : files) {
    if (file.find('/') != std::string::npos) {
      PathStat status;
      if (StatPathUtf8(file.c_str(), &status) != 0) continue;
    }
    if (decide(file)) return kSecureAllowed;
  }
  if (files[0].find('/') != std::string::npos && decide(files[0])) return kSecureAllowed;
  return kSecureNotFound;
}

// A registered library from outside is checked again in secure mode: the
// settings may deny now what they allowed when it was loaded.
void CheckStillAllowed(const LoadedLibrary &entry) {
  if (entry.kernelOwn || !SecureModeOn()) return;
  std::string file = LoadedFilePath(entry.handle);
  char buffer[kResolvedPathRoom] = "";
  if (!file.empty() && FindOnExtcallSearchPath(file.c_str(), buffer, sizeof buffer)) return;
  KernelException(kMsgNoExtcallAccess, strinstall(buffer[0] != '\0' ? buffer : entry.name));
}

// Only the kernel's own requests skip secure mode: a kernel module's name
// from outside (a LIB option) is resolved as any other name is.
void *LoadUnregistered(const char *name, int64_t keep, bool trusted, bool raise) {
  bool kernelOwn = trusted;
  std::vector<std::string> files;
  if (kernelOwn || !SecureModeOn()) {
    files = LibraryFileCandidates(name);
  } else {
    std::string path;
    if (ResolveSecurePath(name, &path) == kSecureNotFound) {
      if (raise) KernelException(kMsgNotOnSearchPath, strinstall(name));
      return nullptr;
    }
    files.push_back(path);
  }
  std::string why;
  void *handle = OpenLibraryFiles(files, &why);
  if (handle == nullptr) {
    if (!raise) return nullptr;
    KernelException(kMsgLoadFailed, strinstall(name), strinstall(why.c_str()));
  }
  AddEntry(name, handle, keep, kernelOwn);
  return handle;
}

}  // namespace

std::string LoadedFilePath(void *handle) {
  struct link_map *map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
    return std::string();
  return map->l_name;
}

void *LoadExternalLibrary(const char *name, int64_t keep, const char *detail, bool trusted) {
  MutexRegion hold(KernelVectorMutex);
  void *handle;
  if (LoadedLibrary *entry = FindEntry(name)) {
    if (!trusted) CheckStillAllowed(*entry);
    handle = entry->handle;
  } else {
    handle = LoadUnregistered(name, keep, trusted, true);
  }
  WriteLogLine(name, detail);
  return handle;
}

void *FindOrLoadLibraryQuietly(const char *name, int64_t keep, bool trusted) {
  MutexRegion hold(KernelVectorMutex);
  if (LoadedLibrary *entry = FindEntry(name)) {
    if (!trusted) CheckStillAllowed(*entry);
    return entry->handle;
  }
  void *handle = LoadUnregistered(name, keep, trusted, false);
  if (handle != nullptr) WriteLogLine(name, nullptr);
  return handle;
}

void *GetLibrarySymbol(void *handle, const char *symbol) { return LookUp(handle, symbol); }

void *LookupExternalSymbol(void *handle, const char *symbol, int64_t argumentBytes) {
  (void)dlerror();
  if (void *address = LookUp(handle, symbol)) return address;
  // Why the plain name is missing is what the caller can act on.
  const char *first = dlerror();
  std::string why = first != nullptr ? first : kMsgSymbolNotFound;
  std::string standardCall = std::string("_") + symbol + "@" + std::to_string((long)argumentBytes);
  if (void *address = LookUp(handle, standardCall.c_str())) return address;
  std::string fortran = symbol;
  for (char &c : fortran) c = (char)tolower((unsigned char)c);
  fortran += "_";
  if (void *address = LookUp(handle, fortran.c_str())) return address;
  fortran += "_";
  if (void *address = LookUp(handle, fortran.c_str())) return address;
  KernelException(kMsgLookupFailed, strinstall(symbol), strinstall(why.c_str()));
}

int64_t LibraryKeepFlag(const char *name) {
  MutexRegion hold(KernelVectorMutex);
  LoadedLibrary *entry = FindEntry(name);
  return entry != nullptr ? entry->keep : 0;
}

int UnloadExternalLibrary(const char *name, bool refuseKept) {
  MutexRegion hold(KernelVectorMutex);
  LoadedLibrary *entry = FindEntry(name);
  if (entry == nullptr) return kLibraryNotOpen;
  if (refuseKept && entry->keep != 0) return kLibraryInUse;
  ForgetEntry(entry);
  LoadedLibrary *last = &Registry.entries[--Registry.count];
  if (entry != last) *entry = *last;
  return kLibraryUnloaded;
}

namespace {

// Libraries that hold state across a restart of their own (the Java bridge,
// the workbook layer, the LAPACK wrapper) stay whatever their keep flag.
struct SkippedPrefix {
  const char *text;
  size_t length;
};
constexpr SkippedPrefix kSkippedPrefixes[] = {{"dedadiviz.", 10}, {"foliokvrlib.", 9}, {"clapackwrap.", 12}};

bool SkippedAtUnload(const char *name) {
  for (const SkippedPrefix &prefix : kSkippedPrefixes)
    if (strncmp(name, prefix.text, prefix.length) == 0) return true;
  return false;
}

void *CloseEngineVector = nullptr;

typedef void (*CloseEngineFunction)(void *kernelVector, DAG arguments);

// Drops the emptied entries, keeping the order of the rest.
void CompactRegistry() {
  int32_t kept = 0;
  for (int32_t i = 0; i < Registry.count; i++)
    if (Registry.entries[i].name != nullptr) Registry.entries[kept++] = Registry.entries[i];
  Registry.count = kept;
}

// Compacts the registry however the walk ends, a failed close-engine lookup
// included, so that no emptied entry stays behind.
struct CompactOnExit {
  ~CompactOnExit() { CompactRegistry(); }
};

}  // namespace

void SetCloseEngineKernelVector(void *kernelVector) { CloseEngineVector = kernelVector; }

void UnloadExternalLibraries() {
  MutexRegion hold(KernelVectorMutex);
  CompactOnExit compact;
  for (int32_t i = Registry.count - 1; i >= 0; i--) {
    LoadedLibrary *entry = &Registry.entries[i];
    if (SkippedAtUnload(entry->name)) continue;
    if (strncmp(entry->name, kMatlinkPrefix, sizeof kMatlinkPrefix - 1) == 0) {
      auto close = reinterpret_cast<CloseEngineFunction>(LookupExternalSymbol(entry->handle, kCloseEngineSymbol, 0));
      close(CloseEngineVector, EmptyExpseq);
    }
    if (entry->keep == 0) ForgetEntry(entry);
  }
}

int64_t LoadedLibraryCount() {
  MutexRegion hold(KernelVectorMutex);
  return Registry.count;
}

std::vector<std::string> LoadedLibraryNames() {
  MutexRegion hold(KernelVectorMutex);
  std::vector<std::string> names;
  for (int32_t i = 0; i < Registry.count; i++) names.push_back(Registry.entries[i].name);
  return names;
}

void AddLibraryUnloadListener(LibraryUnloadListener listener) {
  MutexRegion hold(KernelVectorMutex);
  for (int i = 0; i < UnloadListenerCount; i++)
    if (UnloadListeners[i] == listener) return;
  if (UnloadListenerCount == kMaxUnloadListeners) KernelException(kMsgNoMemoryForRecords);
  UnloadListeners[UnloadListenerCount++] = listener;
}

void RemoveLibraryUnloadListener(LibraryUnloadListener listener) {
  MutexRegion hold(KernelVectorMutex);
  for (int i = 0; i < UnloadListenerCount; i++)
    if (UnloadListeners[i] == listener) {
      UnloadListeners[i] = UnloadListeners[--UnloadListenerCount];
      return;
    }
}

void AdvanceExternalLibraryGeneration() { LibraryGeneration.fetch_add(1, std::memory_order_acq_rel); }

uint64_t ExternalLibraryGeneration() { return LibraryGeneration.load(std::memory_order_acquire); }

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
