// The start-up side of secure mode: the command line's options gathered into
// the start-up record, the defaults of -z, the spec files, and the building
// of the live settings at every start and restart.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "io/security_internal.h"
#include "simplify/simplify.h"

SecurityStartupRecord SecurityStartup = {{}, -1, -1, false};

namespace {

constexpr char kMsgCommandLineOnly[] = "This operation is permitted only during command-line argument processing";
constexpr char kMsgAlreadyInitialized[] = "Security settings already initialized";
constexpr char kMsgSpecFile[] = "unable to open spec file: %1";
constexpr char kMsgSpecEntry[] = "invalid spec file entry, ignoring";
constexpr char kMsgNoMemory[] = "Failed to allocate sufficient memory for access list";

enum StartupKind { kRead = 0, kWrite = 1, kExtcall = 2 };
enum StartupArray { kAllow, kDeny, kSpec };

PathArray *ArrayOf(int kind, int which) {
  StartupAccessLists &lists = SecurityStartup.kinds[kind];
  return which == kAllow ? &lists.allow : which == kDeny ? &lists.deny : &lists.spec;
}

void RequireOptionPhase() {
  if (SecurityStartup.optionPhaseOver) KernelException(kMsgCommandLineOnly);
}

void AddEntry(int kind, int which, const char *path) {
  RequireOptionPhase();
  if (path == nullptr || strlen(path) >= kAccessPathRoom) return;
  char resolved[kAccessPathRoom];
  if (ResolveAccessPath(path, resolved) == nullptr) return;
  AppendPathArray(ArrayOf(kind, which), resolved);
}

void RemoveMatching(PathArray *array, const char *text) {
  for (int64_t i = 0; i < array->count;) {
    if (strcmp(array->items[i], text) == 0) {
      free(array->items[i]);
      array->items[i] = array->items[array->count - 1];
      array->count--;
    } else {
      i++;
    }
  }
}

void ShrinkToCount(PathArray *array) {
  if (array->count == 0) {
    EmptyPathArray(array);
    return;
  }
  char **items = static_cast<char **>(realloc(array->items, sizeof(char *) * size_t(array->count)));
  if (items != nullptr) {
    array->items = items;
    array->capacity = array->count;
  }
}

// Calls f for each non-empty entry of a comma-separated list.
template <class F>
void ForEachListed(const char *list, F &&f) {
  if (list == nullptr) return;
  std::string text = list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) f(text.substr(start, end - start));
    start = end + 1;
  }
}

// A warning of the spec files at level 2. At the first start no front end is
// listening yet: the text joins the start-up warnings the host shows once
// the kernel is up. At a restart the front end hears it as any warning.
void SpecFileWarning(const char *message, const char *file) {
  if (file != nullptr)
    KernelWarning(2, message, strinstall(file));
  else
    KernelWarning(2, message);
  if (StartupFlag != 1) return;
  std::string text = message;
  size_t at = text.find("%1");
  if (at != std::string::npos && file != nullptr) text.replace(at, 2, file);
  AppendStartupWarning(text.c_str());
}

// The lines of one spec file into the allow and deny arrays; false when the
// file cannot be opened. warn: invalid lines are warned of. A line is read
// whole: a path too long to resolve is passed over as one line, never cut
// into pieces that would name other, shorter paths.
bool ReadSpecFile(const char *file, PathArray *allow, PathArray *deny, bool warn) {
  FILE *stream = FopenPathUtf8(file, "r");
  if (stream == nullptr) return false;
  char *line = nullptr;
  size_t room = 0;
  while (getline(&line, &room, stream) >= 0) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (line[0] != '+' && line[0] != '-') {
      if (warn) SpecFileWarning(kMsgSpecEntry, nullptr);
      continue;
    }
    const char *path = line + 1;
    char resolved[kAccessPathRoom];
    if (strlen(path) >= kAccessPathRoom || ResolveAccessPath(path, resolved) == nullptr) continue;
    AppendPathArray(line[0] == '+' ? allow : deny, resolved);
  }
  free(line);
  fclose(stream);
  return true;
}

DAG AppendArray(DAG seq, const PathArray &array) {
  for (int64_t i = 0; i < array.count; i++) seq = Append2(seq, strinstall(array.items[i]));
  return seq;
}

void BuildSecurityLists(int allowKind, int denyKind, StartupAccessLists *lists) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG allow = AppendArray(newl2(1, DagTypeBits(EXPSEQ)), lists->allow);
  DAG deny = AppendArray(newl2(1, DagTypeBits(EXPSEQ)), lists->deny);
  Security.specFailed[allowKind / 2] = false;
  for (int64_t i = 0; i < lists->spec.count; i++) {
    PathArray specAllow{nullptr, 0, 0}, specDeny{nullptr, 0, 0};
    if (!ReadSpecFile(lists->spec.items[i], &specAllow, &specDeny, true)) {
      SpecFileWarning(kMsgSpecFile, lists->spec.items[i]);
      // Until a later initialisation reads it, this kind of access is refused.
      Security.specFailed[allowKind / 2] = true;
      continue;
    }
    allow = AppendArray(allow, specAllow);
    deny = AppendArray(deny, specDeny);
    EmptyPathArray(&specAllow);
    EmptyPathArray(&specDeny);
  }
  StoreList(allowKind, Simplify(allow, 1, state));
  StoreList(denyKind, Simplify(deny, 1, state));
}

}  // namespace

void AppendPathArray(PathArray *array, const char *text) {
  if (array->count + 1 >= array->capacity) {
    int64_t capacity = 2 * array->count + 2;
    char **items = static_cast<char **>(realloc(array->items, sizeof(char *) * size_t(capacity)));
    if (items == nullptr) {
      fprintf(stderr, "%s: %s\n", kMsgNoMemory, strerror(errno));
      return;
    }
    array->items = items;
    array->capacity = capacity;
  }
  char *copy = strdup(text);
  if (copy == nullptr) {
    fprintf(stderr, "%s: %s\n", kMsgNoMemory, strerror(errno));
    return;
  }
  array->items[array->count++] = copy;
}

void EmptyPathArray(PathArray *array) {
  for (int64_t i = 0; i < array->count; i++) free(array->items[i]);
  free(array->items);
  *array = PathArray{nullptr, 0, 0};
}

void FreePathArray(PathArray *array) { EmptyPathArray(array); }

PathArray StringArrayFromSequence(DAG sequence) {
  PathArray array{nullptr, 0, 0};
  if (sequence == nullptr || IsImmediate(sequence) || !IsType(sequence, EXPSEQ) || DagLength(sequence) < 2) return array;
  Word n = DagLength(sequence) - 1;
  array.items = static_cast<char **>(calloc(size_t(n), sizeof(char *)));
  if (array.items == nullptr) return array;
  array.capacity = int64_t(n);
  for (Word i = 1; i <= n; i++) {
    const char *text = SecurityText(DagOp(sequence, i));
    array.items[array.count++] = strdup(text != nullptr ? text : "");
  }
  return array;
}

DAG SequenceFromPathArray(const PathArray &array) { return AppendArray(newl2(1, DagTypeBits(EXPSEQ)), array); }

void AddSecureRead(const char *path) { AddEntry(kRead, kAllow, path); }
void AddSecureNoRead(const char *path) { AddEntry(kRead, kDeny, path); }
void AddSecureReadSpec(const char *path) { AddEntry(kRead, kSpec, path); }
void AddSecureWrite(const char *path) { AddEntry(kWrite, kAllow, path); }
void AddSecureNoWrite(const char *path) { AddEntry(kWrite, kDeny, path); }
void AddSecureWriteSpec(const char *path) { AddEntry(kWrite, kSpec, path); }
void AddSecureNoExtcall(const char *path) { AddEntry(kExtcall, kDeny, path); }
void AddSecureExtcallSpec(const char *path) { AddEntry(kExtcall, kSpec, path); }

void AddSecureExtcall(const char *path) {
  RequireOptionPhase();
  // Naming the socket library itself lifts the deny entry of -z.
  std::string socket = std::string(GetBinaryDir(0)) + "/" + kSocketLibraryName;
  if (path != nullptr && socket == path) {
    char resolved[kAccessPathRoom];
    RemoveMatching(ArrayOf(kExtcall, kDeny), socket.c_str());
    if (ResolveAccessPath(path, resolved) != nullptr) RemoveMatching(ArrayOf(kExtcall, kDeny), resolved);
  }
  AddEntry(kExtcall, kAllow, path);
}

void SetStartupSecureMode(int value) {
  RequireOptionPhase();
  SecurityStartup.modeValue = value != 0;
}

void SetStartupSyscallEnabled(int value) {
  RequireOptionPhase();
  SecurityStartup.syscallValue = value != 0;
}

int64_t StartupSecureModeValue() { return SecurityStartup.modeValue; }

void SetSecureModeDefaults(const char *libraryPath) {
  RequireOptionPhase();
  std::string bin = GetBinaryDir(0), root = GetInstallRoot(0);
  for (int kind = 0; kind < 3; kind++)
    for (int which = 0; which < 3; which++) EmptyPathArray(ArrayOf(kind, which));
  AddSecureNoExtcall((bin + "/" + kSocketLibraryName).c_str());
  AddSecureExtcall((bin + "/*").c_str());
  char *toolboxes = ListToolboxDirs(root.c_str(), kBinaryDirName, ",");
  ForEachListed(toolboxes, [](const std::string &t) { AddSecureExtcall((t + "/*").c_str()); });
  free(toolboxes);
  ForEachListed(libraryPath, [](const std::string &l) {
    AddSecureRead(l.c_str());
    AddSecureRead((l + "/*").c_str());
  });
  AddSecureRead((root + "/java").c_str());
  AddSecureExtcall((root + "/java/*").c_str());
  SecurityStartup.syscallValue = 0;
}

void EndSecurityOptionPhase() {
  if (SecurityStartup.optionPhaseOver) return;
  SecurityStartup.optionPhaseOver = true;
  for (int kind = 0; kind < 3; kind++)
    for (int which = 0; which < 3; which++) ShrinkToCount(ArrayOf(kind, which));
}

int CheckStartupWriteAccess(const char *file) {
  char resolved[kAccessPathRoom];
  if (file == nullptr || ResolveAccessPath(file, resolved) == nullptr) return 0;
  const StartupAccessLists &write = SecurityStartup.kinds[kWrite];
  DAG allow = SequenceFromPathArray(write.allow);
  DAG deny = SequenceFromPathArray(write.deny);
  // The write spec files count as they will at initialisation (which warns
  // of their faults): one that cannot be opened refuses every write.
  for (int64_t i = 0; i < write.spec.count; i++) {
    PathArray specAllow{nullptr, 0, 0}, specDeny{nullptr, 0, 0};
    bool read = ReadSpecFile(write.spec.items[i], &specAllow, &specDeny, false);
    allow = AppendArray(allow, specAllow);
    deny = AppendArray(deny, specDeny);
    EmptyPathArray(&specAllow);
    EmptyPathArray(&specDeny);
    if (!read) return 0;
  }
  return WeighAccessLists(resolved, allow, deny);
}

void InitializeSecuritySettings() {
  if (Security.initialised) KernelException(kMsgAlreadyInitialized);
  RegisterSecurityRoots();
  {
    MutexRegion hold(SecuritySettingsMutex);
    BuildSecurityLists(kSecureReadList, kSecureNoreadList, &SecurityStartup.kinds[kRead]);
    BuildSecurityLists(kSecureWriteList, kSecureNowriteList, &SecurityStartup.kinds[kWrite]);
    BuildSecurityLists(kSecureExtcallList, kSecureNoextcallList, &SecurityStartup.kinds[kExtcall]);
    __atomic_store_n(&Security.SECURE_SYSCALL_ENABLED, Word(SecurityStartup.syscallValue == 1), __ATOMIC_RELEASE);
    __atomic_store_n(&Security.SECURE_MODE, Word(SecurityStartup.modeValue == 1), __ATOMIC_RELEASE);
    Security.initialised = true;
  }
}
