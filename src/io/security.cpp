// The secure-mode settings: reading and replacing them, the suggested
// settings of an installation, and the direct switches kernel code uses.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "io/security_internal.h"
#include "simplify/simplify.h"

SecuritySettingsRecord Security = {0, 1, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, false, {}};
KernelMutex SecuritySettingsMutex;
char TypesettingLevel = 0;

const char *const kSecureListNames[6] = {
    "SECURE_READ_LIST",  "SECURE_NOREAD_LIST",  "SECURE_WRITE_LIST",
    "SECURE_NOWRITE_LIST", "SECURE_EXTCALL_LIST", "SECURE_NOEXTCALL_LIST",
};

namespace {

constexpr char kMsgNotPermitted[] = "modification of the security settings is not permitted";
constexpr char kMsgEquationExpected[] =
    "invalid security structure : %1\nequation expected, some settings may not have been applied.";
constexpr char kMsgListExpected[] =
    "invalid security structure : %1\nlist expected, some settings may not have been applied.";
constexpr char kMsgUnexpectedOption[] =
    "invalid security structure : %1\nunexpected option, some settings may not have been applied";
constexpr char kMsgMirrorEquation[] = "invalid security structure, equation expected, not %1";
constexpr char kMsgMirrorList[] = "invalid security structure, list expected, not %1";
constexpr char kMsgMirrorOption[] = "invalid security structure, unrecognized option %1";
constexpr char kMsgNotInitialized[] = "Security settings not yet initialized";

DAG Sequence() { return newl2(1, DagTypeBits(EXPSEQ)); }

int ListIndex(const char *text) {
  if (text == nullptr) return -1;
  for (int i = 0; i < 6; i++)
    if (strcmp(text, kSecureListNames[i]) == 0) return i;
  return -1;
}

// 1 for the name true, 0 for false, -1 otherwise.
int TruthValue(DAG x) {
  if (!IsType(x, NAME)) return -1;
  if (strcmp(DagText(x), "true") == 0) return 1;
  if (strcmp(DagText(x), "false") == 0) return 0;
  return -1;
}

DAG Truth(Word b) { return naminstall(b ? "true" : "false"); }

// What one call sets, staged before anything changes.
struct StagedSettings {
  DAG lists[6];
  bool setList[6];
  int syscall = -1;
  int mode = -1;
};

// A list name met as an entry stands for that list: staged when this call
// set it, else live.
DAG ListValue(int kind, const StagedSettings *staged) {
  if (staged != nullptr && staged->setList[kind]) return staged->lists[kind];
  return LoadList(kind);
}

DAG ConvertEntry(DAG entry, int resolve, const StagedSettings *staged, _ThreadLocalData *state) {
  if (IsType(entry, EXPSEQ)) {
    DAG copy = ShallowCopyDag(entry);
    for (Word i = DagLength(copy) - 1; i >= 1; i--) DagOp(copy, i) = ConvertEntry(DagOp(copy, i), resolve, staged, state);
    return Simplify(copy, 1, state);
  }
  const char *text = SecurityText(entry);
  int kind = ListIndex(text);
  if (kind >= 0) {
    DAG value = ListValue(kind, staged);
    return value != nullptr ? value : EmptyExpseq;
  }
  if (!resolve || text == nullptr) return entry;
  char buffer[kAccessPathRoom];
  if (strlen(text) < kAccessPathRoom && ResolveAccessPath(text, buffer) != nullptr) return strinstall(buffer);
  return IsAbsolutePath(text) ? entry : strinstall("");
}

// The converted sequence of a LIST's elements.
DAG ConvertList(DAG list, int resolve, const StagedSettings *staged, _ThreadLocalData *state) {
  DAG seq = DagOp(list, 1);
  if (!IsType(seq, EXPSEQ)) seq = new2(DagTypeBits(EXPSEQ), seq);
  return ConvertEntry(seq, resolve, staged, state);
}

// The messages of one staging: the start-up record's own (the mirror) or the
// live settings'.
struct StagingMessages {
  const char *equation, *list, *option;
};
constexpr StagingMessages kMirrorMessages{kMsgMirrorEquation, kMsgMirrorList, kMsgMirrorOption};
constexpr StagingMessages kApplyMessages{kMsgEquationExpected, kMsgListExpected, kMsgUnexpectedOption};

// Checks the whole sequence and computes what it sets, raising the given
// messages; nothing is applied.
StagedSettings StageSettings(DAG settings, int guarded, const StagingMessages &messages,
                             _ThreadLocalData *state) {
  StagedSettings staged{};
  Word n = IsType(settings, EXPSEQ) ? DagLength(settings) - 1 : 1;
  for (Word i = 1; i <= n; i++) {
    DAG e = IsType(settings, EXPSEQ) ? DagOp(settings, i) : settings;
    if (!IsType(e, EQUATION)) KernelException(messages.equation, e);
    DAG lhs = DagOp(e, 1), rhs = DagOp(e, 2);
    const char *name = SecurityText(lhs);
    int truth = TruthValue(rhs);
    if (name != nullptr && strcmp(name, "SECURE_SYSCALL_ENABLED") == 0 && truth >= 0) {
      staged.syscall = truth;
      continue;
    }
    if (name != nullptr && strcmp(name, "SECURE_MODE") == 0 && truth >= 0) {
      staged.mode = truth;
      continue;
    }
    if (!IsType(rhs, LIST)) KernelException(messages.list, rhs);
    int kind = ListIndex(name);
    if (kind < 0) KernelException(messages.option, lhs);
    staged.lists[kind] = ConvertList(rhs, guarded, &staged, state);
    staged.setList[kind] = true;
  }
  return staged;
}

// As the front end's record would take the sequence: what the start-up
// record receives.
StagedSettings StageForMirror(DAG settings, _ThreadLocalData *state) {
  return StageSettings(settings, 1, kMirrorMessages, state);
}

StagedSettings StageForApply(DAG settings, int guarded, _ThreadLocalData *state) {
  return StageSettings(settings, guarded, kApplyMessages, state);
}

// Writes what the mirror staged into the start-up record; the spec files of
// every kind are forgotten (the settings received replace them).
void WriteStartupRecord(const StagedSettings &staged) {
  for (StartupAccessLists &kind : SecurityStartup.kinds) EmptyPathArray(&kind.spec);
  if (staged.syscall >= 0) SecurityStartup.syscallValue = staged.syscall;
  if (staged.mode >= 0) SecurityStartup.modeValue = staged.mode;
  for (int kind = 0; kind < 6; kind++) {
    if (!staged.setList[kind]) continue;
    StartupAccessLists &lists = SecurityStartup.kinds[kind / 2];
    PathArray *array = kind % 2 == 0 ? &lists.allow : &lists.deny;
    EmptyPathArray(array);
    DAG seq = staged.lists[kind];
    Word n = IsType(seq, EXPSEQ) ? DagLength(seq) - 1 : 1;
    for (Word i = 1; i <= n; i++) {
      const char *text = SecurityText(IsType(seq, EXPSEQ) ? DagOp(seq, i) : seq);
      if (text != nullptr) AppendPathArray(array, text);
    }
  }
}

DAG LibnameValue(DAG libname) {
  if (libname[0] & kNameThreadLocalBit) return GetNameValue(libname);
  return DagOp(libname, 1);
}

void SetLibnameValue(DAG libname, DAG value) {
  if (libname[0] & kNameThreadLocalBit)
    SetThreadLocalValue(libname, value);
  else
    DagOp(libname, 1) = value;
}

// In secure mode libname keeps only the entries that may be read.
void TrimLibname(_ThreadLocalData *state) {
  DAG libname = naminstall("libname");
  DAG value = LibnameValue(libname);
  if (value == nullptr || value == libname) return;
  if (IsType(value, EXPSEQ)) {
    DAG kept = Sequence();
    for (Word i = 1; i < DagLength(value); i++) {
      const char *text = SecurityText(DagOp(value, i));
      if (text != nullptr && CheckReadAccess(text)) kept = Append2(kept, DagOp(value, i));
    }
    SetLibnameValue(libname, Simplify(kept, 1, state));
    return;
  }
  const char *text = SecurityText(value);
  SetLibnameValue(libname, text != nullptr && CheckReadAccess(text) ? value : EmptyExpseq);
}

DAG ResolvedEntry(const std::string &text) {
  char buffer[kAccessPathRoom];
  if (text.size() < kAccessPathRoom && ResolveAccessPath(text.c_str(), buffer) != nullptr) return strinstall(buffer);
  return nullptr;
}

void AppendLive(int kind, DAG entry) {
  RegisterSecurityRoots();
  DAG list = LoadList(kind);
  DAG seq = list == nullptr ? Sequence() : IsType(list, EXPSEQ) ? ShallowCopyDag(list) : new2(DagTypeBits(EXPSEQ), list);
  StoreList(kind, Append2(seq, entry));
}

}  // namespace

const char *SecurityText(DAG x) {
  if (x == nullptr || IsImmediate(x)) return nullptr;
  return IsType(x, NAME) || IsType(x, STRING) ? DagText(x) : nullptr;
}

void RegisterSecurityRoots() {
  for (DAG &list : Security.lists) {
    RemoveFromRootList(&RegisteredRoots, &list);
    AddToRootList(&RegisteredRoots, &list);
  }
}

bool SecureModeOn() { return __atomic_load_n(&Security.SECURE_MODE, __ATOMIC_ACQUIRE) != 0; }
bool SecureSyscallEnabled() { return __atomic_load_n(&Security.SECURE_SYSCALL_ENABLED, __ATOMIC_ACQUIRE) != 0; }
DAG SecureList(SecureListKind kind) { return LoadList(kind); }
bool SecuritySettingsInitialized() { return Security.initialised; }
bool SystemCallsAllowed() { return !SecureModeOn() || SecureSyscallEnabled(); }

DAG GetSecuritySettings() {
  DAG result = newl2(9, DagTypeBits(EXPSEQ));
  for (int i = 0; i < 6; i++) {
    DAG seq = LoadList(i);
    if (seq == nullptr) seq = EmptyExpseq;
    if (!IsType(seq, EXPSEQ)) seq = new2(DagTypeBits(EXPSEQ), seq);
    DagOp(result, Word(i) + 1) = new3(DagTypeBits(EQUATION), naminstall(kSecureListNames[i]), new2(DagTypeBits(LIST), seq));
  }
  DagOp(result, 7) = new3(DagTypeBits(EQUATION), naminstall("SECURE_SYSCALL_ENABLED"), Truth(SecureSyscallEnabled()));
  DagOp(result, 8) = new3(DagTypeBits(EQUATION), naminstall("SECURE_MODE"), Truth(SecureModeOn()));
  return result;
}

DAG ConvertSecurityListEntry(DAG entry, int resolve) {
  return ConvertEntry(entry, resolve, nullptr, CurrentThreadState());
}

void MirrorSettingsToStartupRecord(DAG settings) {
  StagedSettings staged = StageForMirror(settings, CurrentThreadState());
  MutexRegion hold(SecuritySettingsMutex);
  WriteStartupRecord(staged);
}

void ApplySecuritySettings(DAG settings, int guarded) {
  _ThreadLocalData *state = CurrentThreadState();
  if (guarded && SecureModeOn()) KernelException(kMsgNotPermitted);
  StagedSettings mirror{};
  if (!guarded) mirror = StageForMirror(settings, state);
  StagedSettings staged = StageForApply(settings, guarded, state);
  RegisterSecurityRoots();
  bool refused = false;
  {
    MutexRegion hold(SecuritySettingsMutex);
    // Decided again under the lock: another thread may have turned secure
    // mode on since the test above.
    refused = guarded && SecureModeOn();
    if (!refused) {
      if (!guarded) WriteStartupRecord(mirror);
      for (int kind = 0; kind < 6; kind++)
        if (staged.setList[kind]) StoreList(kind, staged.lists[kind]);
      if (staged.syscall >= 0)
        __atomic_store_n(&Security.SECURE_SYSCALL_ENABLED, Word(staged.syscall), __ATOMIC_RELEASE);
      if (staged.mode >= 0) __atomic_store_n(&Security.SECURE_MODE, Word(staged.mode), __ATOMIC_RELEASE);
    }
  }
  if (refused) KernelException(kMsgNotPermitted);
  if (SecureModeOn()) TrimLibname(state);
}

DAG DefaultSecureSettings() {
  std::string root = GetInstallRoot(0), bin = GetBinaryDir(0);
  char **toolboxes = GetToolboxRoots(root.c_str());
  DAG read = Sequence(), extcall = Sequence();
  read = Append2(read, strinstall((root + "/...").c_str()));
  extcall = Append2(extcall, strinstall((bin + "/*").c_str()));
  extcall = Append2(extcall, strinstall((root + "/java/*").c_str()));
  for (char **t = toolboxes; t != nullptr && *t != nullptr; t++) {
    if (strncmp(*t, root.c_str(), root.size()) != 0) read = Append2(read, strinstall((std::string(*t) + "/...").c_str()));
    extcall = Append2(extcall, strinstall((std::string(*t) + "/...").c_str()));
  }
  FreeToolboxRoots(toolboxes);
  DAG noextcall = new2(DagTypeBits(EXPSEQ), strinstall((bin + "/" + kSocketLibraryName).c_str()));
  DAG lists[6] = {read, EmptyExpseq, EmptyExpseq, EmptyExpseq, extcall, noextcall};
  DAG result = newl2(9, DagTypeBits(EXPSEQ));
  for (int i = 0; i < 6; i++)
    DagOp(result, Word(i) + 1) = new3(DagTypeBits(EQUATION), naminstall(kSecureListNames[i]), new2(DagTypeBits(LIST), lists[i]));
  DagOp(result, 7) = new3(DagTypeBits(EQUATION), naminstall("SECURE_SYSCALL_ENABLED"), Truth(0));
  DagOp(result, 8) = new3(DagTypeBits(EQUATION), naminstall("SECURE_MODE"), Truth(1));
  return result;
}

void SetSyscallEnabled(int value) {
  if (!Security.initialised) KernelException(kMsgNotInitialized);
  __atomic_store_n(&Security.SECURE_SYSCALL_ENABLED, Word(value != 0), __ATOMIC_RELEASE);
}

void ResetSecuritySettings() {
  MutexRegion hold(SecuritySettingsMutex);
  __atomic_store_n(&Security.SECURE_MODE, Word(0), __ATOMIC_RELEASE);
  for (int kind = 0; kind < 6; kind++) StoreList(kind, nullptr);
  __atomic_store_n(&Security.SECURE_SYSCALL_ENABLED, Word(0), __ATOMIC_RELEASE);
  Security.initialised = false;
}

void SetSecureMode(int on) {
  if (on && !Security.initialised)
    __atomic_store_n(&Security.SECURE_SYSCALL_ENABLED, Word(SecurityStartup.syscallValue == 1), __ATOMIC_RELEASE);
  __atomic_store_n(&Security.SECURE_MODE, Word(on != 0), __ATOMIC_RELEASE);
}

void SetSecureSyscallEnabled(int on) { __atomic_store_n(&Security.SECURE_SYSCALL_ENABLED, Word(on != 0), __ATOMIC_RELEASE); }

void AddSecureReadPath(const char *path, int allow) {
  if (path == nullptr) return;
  std::string text = path;
  if (IsDirectoryPath(path)) text += text.empty() || text.back() != '/' ? "/..." : "...";
  if (DAG entry = ResolvedEntry(text)) AppendLive(allow ? kSecureReadList : kSecureNoreadList, entry);
}

void AddSecureExtcallPath(const char *path, int allow) {
  if (path == nullptr) return;
  if (DAG entry = ResolvedEntry(path)) AppendLive(allow ? kSecureExtcallList : kSecureNoextcallList, entry);
}
