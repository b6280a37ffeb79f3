// kernelopts: the kernel's own settings read and changed from the language.
// One record of option values (KernelOptions), the builtin's argument forms
// and dispatch by name, the shared patterns (read-only, switch, integer),
// resource limits, memory and collector options, platform facts and the
// per-thread Evaluator hook.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "interface/interface_messages.h"
#include "interface/print_settings.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "platform/platform.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "threads/kernel_mutex.h"

KernelOptionRecord KernelOptions;
int PedanticOption = 0;


constexpr int64_t kDefaultGcWordsPerWorker = 8388608;
constexpr int64_t kDefaultCacheClearLimit = 524288;
constexpr uint64_t kLargestStackKilobytes = 18014398509481983ull;
constexpr uint64_t kLargestDataKilobytes = 18014398507384831ull;

static const char kProductVersion[] = "Kovra 2022.0";
static const char kReleaseNumber[] = "2022";
static const char kBuildText[] = "Mar 8 2022, Build ID 1599809";

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

void InitializeKernelOptionDefaults() {
  KernelOptionRecord &o = KernelOptions;
  o = KernelOptionRecord{};
  o.assertlevel = 0;
  o.inlineOption = 1;
  o.opaquemodules = 1;
  o.printbytes = 1;
  o.displayZeroComplexPart = 1;
  o.floatPi = 1;
  o.keepdebuginfo = 1;
  o.traceincidentalassign = 1;
  o.maxRecordDepth = 1;
  o.maxListAssign = 100;
  o.tracelineinfo = 1;
  o.sparseSortCutoff = 590;
  o.setsort = 1;
  o.cpulimit = -1;
  o.datalimit = uint64_t(-1);
  o.stacklimit = uint64_t(-1);
  o.stackHardLimit = uint64_t(-1);
  o.evaluatorStackLimit = uint64_t(-1);
  o.filelimit = kDefaultFileLimit;
  o.processlimit = 50;
  o.gcthreadmemorysize = kDefaultGcWordsPerWorker;
  o.gcmaxthreads = -1;
  o.numcpus = ProcessorCount();
  o.cacheclearlimit = kDefaultCacheClearLimit;
  o.threadHeapMultiplier = 1;
  o.jvmheaplimit = 65536;
  o.limitjvmheap = 0;
  o.headlessawt = 1;
  o.restartjvm = 1;
  o.gridNode = -1;
  o.gridNodeCount = 0;
  o.readInitFiles = 1;
  o.idealMemUsage = 1024;
  OpaqueModules = 1;
  KeepDebugInfo = 1;
  PedanticOption = 0;
}

// ---------------------------------------------------------------------------
// Values and refusals
// ---------------------------------------------------------------------------

static DAG Name(const char *text) { return naminstall(text); }
static DAG Truth(int64_t b) { return Name(b ? "true" : "false"); }
static bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }
static bool IsTextNode(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }
static bool IsInfinity(DAG x) { return IsNamed(x, "infinity"); }
static bool IsMinusInfinity(DAG x) {
  return IsType(x, SUM) && DagLength(x) == 3 && IsInfinity(DagOp(x, 1)) && IsImmediate(DagOp(x, 2)) &&
         ImmediateValue(DagOp(x, 2)) == -1;
}
static bool IsIntegerValue(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

// The machine value of an integer; false when it does not fit a word.
static bool FitsWord(DAG x, int64_t *out) {
  if (IsImmediate(x)) {
    *out = ImmediateValue(x);
    return true;
  }
  int fits = 0;
  int64_t v = IntegerWordValue(x, &fits);
  if (!fits) return false;
  *out = v;
  return true;
}

static bool IsNegativeInteger(DAG x) { return IsImmediate(x) ? ImmediateValue(x) < 0 : IsType(x, INTNEG); }

[[noreturn]] static void CannotSet(const char *option) {
  std::string text = std::string(kMsgCannotSetPrefix) + option + " value";
  KernelException(text.c_str());
}

[[noreturn]] static void CannotSetExact(const char *text) { KernelException(text); }

static DAG UnsignedInteger(uint64_t v) { return NewUnsignedInteger(v); }

// Switch: true/false in and out.
static DAG SwitchOption(uint8_t *field, DAG value, const char *message, DAG optionName, bool locked) {
  MutexRegion held(KernelOptionsMutex);
  DAG old = Truth(*field);
  if (value == nullptr) return old;
  if (IsNamed(value, "true"))
    *field = 1;
  else if (IsNamed(value, "false"))
    *field = 0;
  else if (strstr(message, "%1") != nullptr)
    KernelException(message, optionName);
  else
    KernelException(message);
  (void)locked;
  return old;
}

static DAG SetBooleanOptionField(DAG optionName, uint8_t *field, DAG value) {
  return SwitchOption(field, value, kMsgBooleanValue, optionName, true);
}

DAG SetBooleanOption(DAG optionName, uint8_t *field, DAG value) { return SetBooleanOptionField(optionName, field, value); }

// ---------------------------------------------------------------------------
// The Evaluator hook
// ---------------------------------------------------------------------------

void SetEvaluatorHook(DAG procedure) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state == nullptr) return;
  if (procedure == nullptr || procedure == EmptyExpseq) {
    state->EvaluatorHook = nullptr;
    state->EvaluatorHookActive = 0;
  } else {
    state->EvaluatorHook = procedure;
    state->EvaluatorHookActive = 1;
  }
}

DAG GetEvaluatorHook() {
  _ThreadLocalData *state = CurrentThreadState();
  return state->EvaluatorHookActive && state->EvaluatorHook != nullptr ? state->EvaluatorHook : EmptyExpseq;
}

DAG ApplyEvaluatorHook(DAG rhs) {
  if (rhs == EmptyExpseq) return rhs;
  _ThreadLocalData *state = CurrentThreadState();
  DAG call = newFUNCTION(state->EvaluatorHook, new2(DagTypeBits(EXPSEQ), rhs));
  return Simplify(eval(call, nullptr, state), 1, state);
}

// ---------------------------------------------------------------------------
// Command line kept for the options
// ---------------------------------------------------------------------------

static std::vector<std::string> SavedArguments;
static DAG ArgumentSequence = nullptr;
KOVRA_STATIC_ROOT(ArgumentSequence);

void SaveCommandLineArguments(int argc, char **argv) {
  MutexRegion held(KernelOptionsMutex);
  SavedArguments.clear();
  for (int i = 0; i < argc; i++) SavedArguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  std::vector<const char *> rest;
  for (int i = 1; i < argc; i++) rest.push_back(SavedArguments[size_t(i)].c_str());
  SetKernelArguments(int(rest.size()), rest.data());
}

void BuildArgumentSequence() {
  MutexRegion held(KernelOptionsMutex);
  DAG s = newl2(Word(SavedArguments.size()) + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < SavedArguments.size(); i++) DagOp(s, Word(i) + 1) = strinstall(SavedArguments[i].c_str());
  ArgumentSequence = s;
}

void GetArgumentStrings(int *count, char ***texts) {
  MutexRegion held(KernelOptionsMutex);
  Word n = ArgumentSequence != nullptr ? DagLength(ArgumentSequence) - 1 : 0;
  char **array = static_cast<char **>(malloc(sizeof(char *) * (n + 1)));
  if (array == nullptr) n = 0;
  for (Word i = 0; i < n; i++) array[i] = DagText(DagOp(ArgumentSequence, i + 1));
  if (array != nullptr) array[n] = nullptr;
  *count = int(n);
  *texts = array;
}

static bool CommandLineHasJavaMemLimit() {
  for (const std::string &a : SavedArguments)
    if (a.compare(0, 17, "--java-mem-limit=") == 0) return true;
  return false;
}

// The stored command line for the source reader (without the program name).
static std::mutex KernelArgumentsMutex;
static std::vector<std::string> KernelArguments;

void SetKernelArguments(int count, const char *const *arguments) {
  std::lock_guard<std::mutex> hold(KernelArgumentsMutex);
  KernelArguments.clear();
  for (int i = 0; i < count; i++) KernelArguments.emplace_back(arguments[i]);
}

void GetKernelArguments(int *count, char ***arguments) {
  std::lock_guard<std::mutex> hold(KernelArgumentsMutex);
  int n = int(KernelArguments.size());
  char **array = static_cast<char **>(malloc(sizeof(char *) * (size_t(n) + 1)));
  if (array == nullptr) n = 0;
  for (int i = 0; i < n; i++) array[i] = KernelArguments[size_t(i)].data();
  if (array != nullptr) array[n] = nullptr;
  *count = n;
  *arguments = array;
}

// ---------------------------------------------------------------------------
// Locale
// ---------------------------------------------------------------------------

int SetLocaleFromOption(const char *text) {
  if (text == nullptr) return 0;
  const char *name = strcmp(text, "default") == 0 ? "C" : text;
  return setlocale(LC_ALL, name) != nullptr;
}

static DAG LocaleOption(DAG value) {
  MutexRegion held(KernelOptionsMutex);
  const char *current = setlocale(LC_ALL, nullptr);
  std::string old = current != nullptr ? current : "C";
  // glibc's composite answer names each category; all C is "C".
  if (old.find('=') != std::string::npos) {
    bool allC = true;
    size_t pos = 0;
    while ((pos = old.find('=', pos)) != std::string::npos) {
      size_t end = old.find(';', pos);
      if (old.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1) != "C") allC = false;
      pos++;
    }
    if (allC) old = "C";
  }
  DAG result = strinstall(old.c_str());
  if (value == nullptr) return result;
  if (!IsTextNode(value)) KernelException(kMsgValueForLocaleMustBeAString);
  if (!SetLocaleFromOption(DagText(value))) KernelException(kMsgCannotSetLocale);
  return result;
}

// ---------------------------------------------------------------------------
// Units
// ---------------------------------------------------------------------------

// Units need the library's unit package, which this kernel does not carry:
// a value is taken as it stands (a unit-free number).
DAG ConvertOptionUnit(DAG value, const char *target) {
  (void)target;
  return value;
}

// ---------------------------------------------------------------------------
// Resource limits
// ---------------------------------------------------------------------------

static DAG LimitQuery(uint64_t bytes, bool kibibytes) {
  if (bytes == uint64_t(-1)) return Name("infinity");
  return UnsignedInteger(kibibytes ? bytes / 1024 : bytes);
}

// A limit's value in force, read under the options mutex.
template <typename Read>
static DAG LockedQuery(Read read) {
  MutexRegion held(KernelOptionsMutex);
  return read();
}

static void ApplyStackLimit(uint64_t bytes) {
  KernelOptions.stacklimit = bytes;
  if (bytes != uint64_t(-1)) {
    KernelOptions.evaluatorStackLimit = bytes;
    StackLimit = int64_t(bytes);
  }
}

// Pages handed out to the heap's users: committed less the free runs.
static int64_t HeapPagesInUse() { return Memory.CommittedPageCount.load() - FreePageCount.load(); }

static void ApplyDataLimit(uint64_t bytes) {
  KernelOptions.datalimit = bytes;
  Memory.datalimitBytes = bytes == uint64_t(-1) ? -1 : int64_t(bytes > uint64_t(INT64_MAX) ? INT64_MAX : bytes);
}

static DAG CpuLimitOption(DAG value) {
  DAG old = LockedQuery([] { return KernelOptions.cpulimit < 0 ? Name("infinity") : NewInteger(KernelOptions.cpulimit); });
  if (value == nullptr || value == ImmediateInt(0)) return old;
  if (IsInfinity(value)) {
    MutexRegion held(KernelOptionsMutex);
    KernelOptions.cpulimit = -1;
    SetCpuLimit(-1);
    return old;
  }
  if (!IsIntegerValue(value) || IsNegativeInteger(value)) KernelException(kMsgCpulimitMustHaveAPositiveIntegerValue);
  int64_t v;
  if (!FitsWord(value, &v)) KernelException(kMsgCannotRaiseTheCpulimitAboveTheHard);
  MutexRegion held(KernelOptionsMutex);
  KernelOptions.cpulimit = v;
  SetCpuLimit(v);
  return old;
}

static DAG StackLimitOption(DAG value) {
  DAG old = LockedQuery([] { return LimitQuery(KernelOptions.stacklimit, true); });
  if (value == nullptr || value == ImmediateInt(0)) return old;
  uint64_t hard = KernelOptions.stackHardLimit;
  bool hardInForce = hard != uint64_t(-1) && hard != 0;
  if (IsInfinity(value)) {
    if (hardInForce) KernelException(kMsgCannotRaiseTheStacklimitAboveTheHard);
    MutexRegion held(KernelOptionsMutex);
    ApplyStackLimit(uint64_t(-1));
    return old;
  }
  if (!IsIntegerValue(value) || IsNegativeInteger(value)) KernelException(kMsgStacklimitMustHaveAPositiveIntegerValue);
  int64_t v;
  if (!FitsWord(value, &v) || uint64_t(v) > kLargestStackKilobytes)
    KernelException(kMsgCannotRaiseTheStacklimitAboveTheHard);
  uint64_t bytes = uint64_t(v) * 1024;
  if (hardInForce && bytes > hard) KernelException(kMsgCannotRaiseTheStacklimitAboveTheHard);
  MutexRegion held(KernelOptionsMutex);
  ApplyStackLimit(bytes);
  return old;
}

static DAG DataLimitOption(DAG value) {
  DAG old = LockedQuery([] { return LimitQuery(KernelOptions.datalimit, true); });
  if (value == nullptr || value == ImmediateInt(0)) return old;
  if (IsInfinity(value)) {
    MutexRegion held(KernelOptionsMutex);
    ApplyDataLimit(uint64_t(-1));
    return old;
  }
  if (!IsIntegerValue(value) || IsNegativeInteger(value)) KernelException(kMsgDatalimitMustHaveAPositiveIntegerValue);
  int64_t v;
  if (!FitsWord(value, &v) || uint64_t(v) > kLargestDataKilobytes)
    KernelException(kMsgCannotRaiseTheDatalimitAboveTheHard);
  uint64_t bytes = uint64_t(v) * 1024;
  if (bytes < uint64_t(HeapPagesInUse()) * kPageBytes)
    KernelException(kMsgCannotLowerTheDatalimitBelowCurrentMemory);
  MutexRegion held(KernelOptionsMutex);
  ApplyDataLimit(bytes);
  return old;
}

// The file and process limits: a count in least..most, their own texts for
// each refusal; infinity counts as below the least.
struct CountLimitTexts {
  int64_t least, most;
  const char *below, *notInteger, *aboveHard, *aboveMost;
};

static DAG CountLimitQuery(const int64_t &field) {
  return LockedQuery([&] { return field == -1 ? Name("infinity") : NewInteger(field); });
}

static int64_t CheckedCountLimit(DAG value, const CountLimitTexts &t) {
  if (IsInfinity(value)) KernelException(t.below, ImmediateInt(t.least));
  if (!IsIntegerValue(value)) KernelException(t.notInteger);
  int64_t v;
  if (!FitsWord(value, &v)) KernelException(t.aboveHard);
  if (v < t.least) KernelException(t.below, ImmediateInt(t.least));
  if (v > t.most) KernelException(t.aboveMost, ImmediateInt(t.most));
  return v;
}

static DAG FileLimitOption(DAG value) {
  static const CountLimitTexts kTexts = {50, 2048, kMsgCannotLowerTheFilelimitBelow,
                                         kMsgFilelimitExpectsAnIntegerValue, kMsgCannotRaiseTheFilelimitAboveTheHard,
                                         kMsgFilelimitCannotBeRaisedAbove};
  DAG old = CountLimitQuery(KernelOptions.filelimit);
  if (value == nullptr || value == ImmediateInt(0)) return old;
  int64_t v = CheckedCountLimit(value, kTexts);
  // The process's own limit must leave room for v files and the descriptors
  // the rest of the kernel holds: it is raised when it is lower than that,
  // and never lowered, so that no other part of the kernel loses descriptors.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) KernelException(kMsgCouldNotSetFilelimitTo, value);
  rlim_t needed = rlim_t(v + kFileLimitReserve);
  if (limit.rlim_max != RLIM_INFINITY && needed > limit.rlim_max) KernelException(kMsgCouldNotSetFilelimitTo, value);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    struct rlimit wanted = limit;
    wanted.rlim_cur = needed;
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) KernelException(kMsgCouldNotSetFilelimitTo, value);
  }
  MutexRegion held(KernelOptionsMutex);
  KernelOptions.filelimit = v;
  return old;
}

static DAG ProcessLimitOption(DAG value) {
  static const CountLimitTexts kTexts = {50, 1024, kMsgCannotLowerTheProcesslimitBelow,
                                         kMsgProcesslimitExpectsAnIntegerValue,
                                         kMsgCannotRaiseTheProcesslimitAboveTheHard, kMsgProcesslimitCannotBeRaisedAbove};
  DAG old = CountLimitQuery(KernelOptions.processlimit);
  if (value == nullptr || value == ImmediateInt(0)) return old;
  int64_t v = CheckedCountLimit(value, kTexts);
  MutexRegion held(KernelOptionsMutex);
  KernelOptions.processlimit = v;
  return old;
}

void SetCpuLimitFromCommandLine(DAG value) {
  int64_t v = 0;
  if (IsInfinity(value) || value == ImmediateInt(0)) {
    KernelOptions.cpulimit = -1;
    SetCpuLimit(-1);
    return;
  }
  if (!FitsWord(value, &v)) KernelException(kMsgCannotRaiseTheCpulimitAboveTheHard);
  KernelOptions.cpulimit = v;
  SetCpuLimit(v);
}

void SetStackLimitFromCommandLine(DAG value) {
  uint64_t bytes;
  if (IsInfinity(value)) {
    bytes = uint64_t(-1);
  } else {
    int64_t v = 0;
    if (!FitsWord(value, &v) || v < 0 || uint64_t(v) > kLargestStackKilobytes)
      KernelException(kMsgCannotRaiseTheStacklimitAboveTheHard);
    bytes = uint64_t(v) * 1024;
  }
  uint64_t hard = KernelOptions.stackHardLimit;
  if (hard != uint64_t(-1) && hard != 0 && (bytes == 0 || bytes > hard))
    KernelException(kMsgCannotRaiseTheStacklimitAboveTheHard);
  ApplyStackLimit(bytes);
}

void SetDataLimitFromCommandLine(DAG value) {
  if (IsInfinity(value)) {
    ApplyDataLimit(uint64_t(-1));
    return;
  }
  int64_t v = 0;
  if (!FitsWord(value, &v) || v < 0 || uint64_t(v) > kLargestDataKilobytes)
    KernelException(kMsgCannotRaiseTheDatalimitAboveTheHard);
  uint64_t bytes = uint64_t(v) * 1024;
  if (bytes < uint64_t(HeapPagesInUse()) * kPageBytes)
    KernelException(kMsgCannotLowerTheDatalimitBelowCurrentMemory);
  ApplyDataLimit(bytes == 0 ? uint64_t(-1) : bytes);
}

// ---------------------------------------------------------------------------
// Options of the language, printing and library group
// ---------------------------------------------------------------------------

static DAG IntegerSetting(int64_t *field, DAG value, int64_t lo, int64_t hi, const char *message, DAG optionName,
                          bool immediateOnly) {
  MutexRegion held(KernelOptionsMutex);
  DAG old = NewInteger(*field);
  if (value == nullptr) return old;
  int64_t v;
  bool ok = (immediateOnly ? IsImmediate(value) : IsIntegerValue(value)) && FitsWord(value, &v) && v >= lo && v <= hi;
  if (!ok) {
    if (strstr(message, "%3") != nullptr)
      KernelException(message, optionName, NewInteger(lo), NewInteger(hi));
    KernelException(message);
  }
  *field = v;
  return old;
}

static ActivationRecord *CurrentActivationRecord(_ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  ActivationRecord *a = frame != nullptr ? frame->activation : nullptr;
  return a != nullptr ? a : &state->baseActivation;
}

static DAG PrintlevelOption(DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG old = NewInteger(CurrentActivationRecord(state)->printlevel);
  if (value != nullptr) AssignSpecialName(naminstall("printlevel"), value);
  return old;
}

static DAG LevelOption(DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG old = NewInteger(state->currentCatchFrame != nullptr ? state->currentCatchFrame->depth : 0);
  if (value != nullptr) CannotSet("level");
  return old;
}

static DAG UnreadOption(DAG value) {
  if (value == nullptr || !IsType(value, NAME)) KernelException(kMsgNameRequired);
  DAG key = strinstall(DagText(value));
  DAG code = QueryBuiltin(key);
  int64_t c = IsImmediate(code) ? ImmediateValue(code) : 0;
  _ThreadLocalData *state = CurrentThreadState();
  // Codes 203-464 are builtin procedures; a type name or any other name has
  // its definition looked up in the library again.
  if (c >= 203 && c <= 464) {
    DAG procedure = Simplify(NewBuiltinProcedure(int(c)), 1, state);
    DAG name = naminstall(DagText(value));
    if (name[0] & kNameThreadLocalBit)
      SetThreadLocalValue(name, procedure);
    else
      DagOp(name, 1) = procedure;
    return nullptr;
  }
  if (value[0] & kNameThreadLocalBit)
    SetThreadLocalValue(value, nullptr);
  else
    DagOp(value, 1) = nullptr;
  DagOp(value, 2) = EmptyExpseq;
  value[0] |= kNameNotLookedUpBit;
  return nullptr;
}

static DAG IsreadOption(DAG value) {
  if (value == nullptr || !IsType(value, STRING)) KernelException(kMsgStringRequired);
  // The symbol table answers the (hash, node) pair of the text.
  Word *pair = FindName(DagText(value));
  if (!Found(pair)) return Truth(0);
  DAG name = reinterpret_cast<DAG>(pair[1]);
  return Truth((name[0] & kNameNotLookedUpBit) == 0);
}

static DAG InitlibnameOption(DAG value) {
  std::string path = LibraryPathText();
  if (value != nullptr) {
    if (IsType(value, STRING)) {
      path = DagText(value);
    } else if (IsType(value, FUNCTION) && IsType(DagOp(value, 1), NAME) && DagLength(DagOp(value, 2)) == 2 &&
               IsType(DagOp(DagOp(value, 2), 1), STRING)) {
      const char *head = DagText(DagOp(value, 1));
      const char *text = DagText(DagOp(DagOp(value, 2), 1));
      if (strcmp(head, "append") == 0)
        path = path + "," + text;
      else if (strcmp(head, "prepend") == 0)
        path = std::string(text) + "," + path;
      else
        KernelException(kMsgStringOrAppendStringRequired);
    } else {
      KernelException(kMsgStringOrAppendStringRequired);
    }
    SetLibraryPathText(path.c_str());
  }
  return strinstall(path.c_str());
}

static DAG IncludePathQuery() {
  MutexRegion held(KernelOptionsMutex);
  DAG s = newl2(1, DagTypeBits(EXPSEQ));
  Word n = ArgumentSequence != nullptr ? DagLength(ArgumentSequence) - 1 : 0;
  for (Word i = 1; i <= n; i++) {
    const char *t = DagText(DagOp(ArgumentSequence, i));
    if (strlen(t) >= 2 && t[0] == '-' && t[1] == 'I') s = Append2(s, strinstall(t + 2));
  }
  if (DagLength(s) == 1) return strinstall("");
  return s;
}

static DAG IncludePathOption(DAG value, bool *replaceResults) {
  if (value == nullptr) return IncludePathQuery();
  if (value == EmptyExpseq) return nullptr;
  if (!IsType(value, STRING) && !IsType(value, LIST))
    KernelException(kMsgIncludepathValueMustBeAListString, value);
  DAG old = IncludePathQuery();
  std::vector<std::string> next;
  if (!SavedArguments.empty()) next.push_back(SavedArguments[0]);
  if (IsType(value, STRING)) {
    if (DagText(value)[0] != '\0') next.push_back(std::string("-I") + DagText(value));
  } else {
    DAG elements = DagOp(value, 1);
    for (Word i = 1; i < DagLength(elements); i++) {
      DAG e = DagOp(elements, i);
      if (!IsType(e, STRING)) KernelException(kMsgInvalidInputStringExpectedForIncludePath);
      if (DagText(e)[0] != '\0') next.push_back(std::string("-I") + DagText(e));
    }
  }
  for (size_t i = 1; i < SavedArguments.size(); i++)
    if (SavedArguments[i].compare(0, 2, "-I") != 0) next.push_back(SavedArguments[i]);
  {
    MutexRegion held(KernelOptionsMutex);
    SavedArguments = next;
  }
  BuildArgumentSequence();
  *replaceResults = true;
  return old;
}

static DAG LibraryLoadLogOption(DAG value, DAG *results) {
  *results = Append2(*results, Truth(LibraryLoadLogDescriptor >= 0));
  if (value == nullptr) return nullptr;
  if (!IsType(value, STRING) && value != EmptyExpseq)
    KernelException(kMsgLibraryloadlogValueMustBeAStringOr, value);
  if (LibraryLoadLogDescriptor >= 0) {
    close(LibraryLoadLogDescriptor);
    LibraryLoadLogDescriptor = -1;
  }
  if (IsType(value, STRING) && OpenLibraryLoadLog(DagText(value)) < 0)
    KernelException(kMsgCouldNotOpenLibraryloadlogFile, value);
  return nullptr;
}

static DAG DagtagOption(DAG value) {
  if (value == nullptr) KernelException(kMsgNameOrIntegerRequired);
  int64_t v;
  if (IsIntegerValue(value)) {
    if (!FitsWord(value, &v) || v < 0 || v >= kDagTypeCount || DagTypeNameTable[v] == nullptr)
      KernelException(kMsgInvalidDataStructureTag);
    return Name(DagTypeNameTable[v]);
  }
  if (IsType(value, NAME)) return NewInteger(DagTypeIdFromName(DagText(value)));
  KernelException(kMsgNameOrIntegerRequired);
}

static DAG SparseSortCutoffOption(DAG value) {
  MutexRegion held(KernelOptionsMutex);
  DAG old = NewInteger(KernelOptions.sparseSortCutoff);
  if (value == nullptr) return old;
  int64_t v;
  if (!IsIntegerValue(value)) KernelException(kMsgSparseSortCutoffMustHaveAnInteger);
  if (!FitsWord(value, &v)) v = IsNegativeInteger(value) ? 0 : INT64_MAX;
  KernelOptions.sparseSortCutoff = v <= 0 ? INT64_MAX : v;
  return old;
}

// ---------------------------------------------------------------------------
// Memory, collector and threads
// ---------------------------------------------------------------------------

// What the memory manager holds, the heap size of the status report and of
// the data limit: its committed pages (in use or free) and the outside memory
// charged to it.
static DAG BytesAllocOption(DAG value, DAG index) {
  int64_t external = ExternalWordCount.load();
  if (index != nullptr) {
    if (!IsType(index, EXPSEQ) || DagLength(index) != 2 || !IsType(DagOp(index, 1), NAME))
      KernelException(kMsgIsNotAValidOptionToBytesalloc, index);
    const char *which = DagText(DagOp(index, 1));
    if (strcmp(which, "internal") == 0) return MultiplyInt(NewInteger(Memory.CommittedPageCount.load()), kPageBytes);
    if (strcmp(which, "external") == 0) return MultiplyInt(NewInteger(external), 8);
    KernelException(kMsgIsNotAValidOptionToBytesalloc, index);
  }
  if (value != nullptr) CannotSet("bytesalloc");
  return NewUnsignedInteger(uint64_t(GetHeapSizeWords()) * 8);
}

// The collector's counters are read under the RootListMutex, as its wrap-up
// writes them.
template <class T>
static T CollectorStatistic(const std::atomic<T> &counter) {
  MutexRegion held(RootListMutex);
  return counter.load();
}

static DAG GcTotalTimeOption(DAG value, DAG index) {
  double seconds;
  if (index != nullptr) {
    if (!IsType(index, EXPSEQ) || DagLength(index) != 2 || !IsNamed(DagOp(index, 1), "real"))
      KernelException(kMsgIncorrectOptionGctotaltimeGivenRealExpected, index);
    MutexRegion held(KernelOptionsMutex);
    seconds = TotalCollectionRealTime;
  } else {
    MutexRegion held(KernelOptionsMutex);
    seconds = TotalCollectionCpuTime;
  }
  if (value != nullptr) CannotSetExact(kMsgCannotSetGctimes);
  // The total as it stands, not rounded to some unit: a session of short
  // collections must not read as one that never collected.
  if (seconds == 0.0) return SoftFloatZero;
  return Simplify(HardwareToSoftwareFloat(seconds), 1, CurrentThreadState());
}

static DAG GcThreadMemorySizeOption(DAG value) {
  MutexRegion held(KernelOptionsMutex);
  DAG old = NewUnsignedInteger(uint64_t(KernelOptions.gcthreadmemorysize) * 8);
  if (value == nullptr) return old;
  int64_t v;
  // Fewer than 8 bytes would give no word per worker, by which the collector
  // divides when it sizes its pool.
  if (!IsIntegerValue(value) || !FitsWord(value, &v) || v < 8)
    KernelException(kMsgGcThreadMemorySize);
  KernelOptions.gcthreadmemorysize = v / 8;
  return old;
}

static DAG GcMaxThreadsOption(DAG value) {
  MutexRegion held(KernelOptionsMutex);
  DAG old = KernelOptions.gcmaxthreads == -1 ? Name("numcpus") : NewInteger(KernelOptions.gcmaxthreads);
  if (value == nullptr) return old;
  int64_t v;
  if (IsNamed(value, "numcpus")) {
    KernelOptions.gcmaxthreads = -1;
  } else if (IsIntegerValue(value) && FitsWord(value, &v) && v >= 0) {
    KernelOptions.gcmaxthreads = v;
  } else {
    KernelException(kMsgGcmaxthreadsMustHaveAPositiveIntegerValue);
  }
  return old;
}

static DAG NumcpusOption(DAG value) {
  MutexRegion held(KernelOptionsMutex);
  DAG old = NewInteger(KernelOptions.numcpus);
  if (value == nullptr) return old;
  int64_t v;
  if (!IsIntegerValue(value) || IsNegativeInteger(value)) KernelException(kMsgIntegerExpectedForNumberOfNumcpus);
  if (!FitsWord(value, &v)) KernelException(kMsgIntegerTooLargeForNumcpus);
  KernelOptions.numcpus = v;
  return old;
}

static DAG ThreadLocalHeapMultiplierOption(DAG value) {
  MutexRegion held(KernelOptionsMutex);
  DAG old = NewInteger(ThreadLocalHeapMultiplier);
  if (value == nullptr) return old;
  int64_t v;
  if (!IsIntegerValue(value) || !FitsWord(value, &v) || v <= 0)
    KernelException(kMsgThreadlocalheapmultiplierExpectsANonZeroIntegerValue);
  ThreadLocalHeapMultiplier = v;
  KernelOptions.threadHeapMultiplier = v;
  return old;
}

// The limit itself lives with the caches, which test and store it under the
// cache-list mutex.
static DAG CacheClearLimitOption(DAG value) {
  int64_t limit = GetCacheClearLimit();
  DAG old = limit == -1 ? Name("infinity") : NewInteger(limit);
  if (value != nullptr) SetCacheClearLimit(value);
  return old;
}

static DAG PeakAllocOption(DAG value) {
  MutexRegion held(KernelOptionsMutex);
  int64_t peak = PeakAllocationPages.load();
  DAG old = NewUnsignedInteger(uint64_t(peak) * kPageBytes);
  if (value != nullptr) PeakAllocationPages.store(HeapPagesInUse());
  return old;
}

static DAG StackAllocOption(DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  char here;
  int64_t used = state->stackBase != nullptr ? int64_t(reinterpret_cast<char *>(state->stackBase) - &here) : 0;
  DAG result = NewInteger(used / 1024);
  if (value != nullptr) CannotSet("stackalloc");
  return result;
}

static DAG ThresholdsOption(DAG value) {
  if (value != nullptr) CannotSetExact(kMsgCannotSetThresholds);
  ThresholdTable &t = CollectionThresholdTable;
  DAG s = newl2(Word(t.length > 0 ? t.length : 0) + 1, DagTypeBits(EXPSEQ));
  // Each fraction times 100 in double precision, as the software float of
  // exactly that double.
  for (int64_t i = 0; i < t.length; i++)
    DagOp(s, Word(i) + 1) = HardwareToSoftwareFloat(double(t.fractions[i]) * 100.0);
  return Simplify(new2(DagTypeBits(LIST), s), 1, CurrentThreadState());
}

// The kernel threads inside the kernel, counted under the kernel mutex.
static int64_t ActiveKernelThreads() {
  _ThreadLocalData *state = CurrentThreadState();
  LockKernelMutex(state);
  int64_t n = ParticipantCount;
  UnlockKernelMutex(state);
  return n;
}

// ---------------------------------------------------------------------------
// Platform, paths, version and Java
// ---------------------------------------------------------------------------

static std::string UserName() {
  static std::string cached;
  if (!cached.empty()) return cached;
  struct passwd pw, *result = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr && pw.pw_name != nullptr)
    cached = pw.pw_name;
  else
    cached = "DefaultUser";
  return cached;
}

// The installed toolboxes: the directories holding a "license"
// subdirectory, as a list of strings (a list of the empty string for none).
static DAG ToolboxDirectories() {
  char *dirs = ListToolboxDirs(GetInstallRoot(0), "license", ";");
  DAG seq = newl2(1, DagTypeBits(EXPSEQ));
  std::string text = dirs != nullptr ? dirs : "";
  free(dirs);
  size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string d = text.substr(start, end - start);
    if (d.size() > 8) seq = Append2(seq, strinstall(d.substr(0, d.size() - 8).c_str()));
    start = end + 1;
  }
  if (DagLength(seq) == 1) seq = new2(DagTypeBits(EXPSEQ), strinstall(""));
  return new2(DagTypeBits(LIST), seq);
}

static DAG ToolboxRootList() {
  char **roots = GetToolboxRoots(GetInstallRoot(0));
  DAG seq = newl2(1, DagTypeBits(EXPSEQ));
  for (char **r = roots; r != nullptr && *r != nullptr; r++) seq = Append2(seq, strinstall(*r));
  FreeToolboxRoots(roots);
  return new2(DagTypeBits(LIST), seq);
}

// [line1, line2, line3] of each directory's version.txt that has three lines.
static DAG ToolboxVersions(const char *dirs) {
  DAG seq = newl2(1, DagTypeBits(EXPSEQ));
  std::string text = dirs != nullptr ? dirs : "";
  size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string file = text.substr(start, end - start) + "/version.txt";
    start = end + 1;
    FILE *f = FopenPathUtf8(file.c_str(), "r");
    if (f == nullptr) continue;
    DAG lines[3];
    int n = 0;
    char line[261];
    while (n < 3 && fgets(line, sizeof line, f) != nullptr) {
      size_t k = strlen(line);
      while (k > 0 && isspace(static_cast<unsigned char>(line[k - 1]))) line[--k] = '\0';
      lines[n++] = strinstall(line);
    }
    fclose(f);
    if (n == 3) seq = Append2(seq, new2(DagTypeBits(LIST), new4(DagTypeBits(EXPSEQ), lines[0], lines[1], lines[2])));
  }
  return seq;
}

static std::string HomeDirectory() {
  const char *home = getenv("HOME");
  if (home != nullptr) return home;
  struct passwd pw, *result = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr && pw.pw_dir != nullptr)
    return pw.pw_dir;
  return "";
}

static DAG VersionName() {
  char text[256];
  snprintf(text, sizeof text, "%s%s%s, %s, %s", kProductVersion, "", "", kSystemName, kBuildText);
  return Name(text);
}

static DAG BuiltWith() {
  char text[64];
#if defined(__clang__)
  snprintf(text, sizeof text, "clang%d.%d", __clang_major__, __clang_minor__);
#elif defined(__GNUC__)
  snprintf(text, sizeof text, "gcc%d.%d", __GNUC__, __GNUC_MINOR__);
#else
  snprintf(text, sizeof text, "unknown");
#endif
  return Name(text);
}

static DAG CpuTime() {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  double seconds = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  DAG h = new2(DagTypeBits(HFLOAT), nullptr);
  memcpy(h + 1, &seconds, sizeof seconds);
  return Simplify(h, 1, CurrentThreadState());
}

static DAG JvmHeapLimitOption(DAG value, int restartFlag) {
  DAG old = NewInteger(KernelOptions.jvmheaplimit);
  if (value == nullptr) return old;
  int64_t v;
  if (!IsIntegerValue(value) || IsNegativeInteger(value) || !FitsWord(value, &v))
    KernelException(kMsgJvmheaplimitMustHaveAPositiveIntegerValue);
  bool fixed = CommandLineHasJavaMemLimit();
  if (fixed && restartFlag == 0) KernelException(kMsgCannotChangeTheJVMHeapLimitOnce);
  if (v < 2048) KernelException(kMsgCannotSetJVMHeapLimitBelow2048);
  MutexRegion held(KernelOptionsMutex);
  KernelOptions.jvmheaplimit = v;
  if (fixed) KernelOptions.limitjvmheap = 1;
  return old;
}

static DAG LimitJvmHeapOption(DAG value) {
  DAG old = Truth(KernelOptions.limitjvmheap);
  if (value == nullptr) return old;
  if (IsNamed(value, "true")) {
    KernelOptions.limitjvmheap = 1;
  } else if (IsNamed(value, "false")) {
    if (CommandLineHasJavaMemLimit())
      KernelException(kMsgLimitjvmheapCannotChangeOnceAJvmheaplimitIs);
    KernelOptions.limitjvmheap = 0;
  } else {
    KernelException(kMsgLimitjvmheapMustHaveABooleanValue);
  }
  return old;
}

static DAG ReadOnly(const char *option, DAG result, DAG value) {
  if (value != nullptr) CannotSet(option);
  return result;
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

struct OptionCall {
  const char *name;
  DAG optionName;
  DAG value;  // null: a query
  DAG index;  // name[index], or null
  int restartFlag;
  DAG *results;
  bool stop;            // the call ends with this option's result
  bool replaceResults;  // includepath: the result replaces the ones so far
};

static bool OptionIs(const OptionCall &c, const char *name) { return strcmp(c.name, name) == 0; }

// One option; answers its result or null for none.
static DAG RunOption(OptionCall &c) {
  const char *n = c.name;
  DAG v = c.value;
  KernelOptionRecord &o = KernelOptions;
  if (c.index != nullptr && !OptionIs(c, "bytesalloc") && !OptionIs(c, "gctotaltime") &&
      !OptionIs(c, "UpdateCachedInterfaceOption"))
    KernelException(kMsgUnrecognizedName, c.optionName);
  if (n[0] < 'A' || n[0] > 'w') KernelException(kMsgUnrecognizedName, c.optionName);

  // Language, printing, tracing and library.
  if (OptionIs(c, "assertlevel")) return IntegerSetting(&o.assertlevel, v, 0, 2, kMsgAssertlevelMustBe01Or2, c.optionName, false);
  if (OptionIs(c, "inline")) return SwitchOption(&o.inlineOption, v, kMsgInlineMustHaveABooleanValue, c.optionName, false);
  if (OptionIs(c, "opaquemodules")) {
    DAG r = SwitchOption(&o.opaquemodules, v, kMsgOpaquemodulesMustHaveABooleanValue, c.optionName, true);
    OpaqueModules = o.opaquemodules;
    return r;
  }
  if (OptionIs(c, "printbytes")) return SwitchOption(&o.printbytes, v, kMsgPrintbytesOptionMustBeSetToA, c.optionName, true);
  if (OptionIs(c, "printlevel")) return PrintlevelOption(v);
  if (OptionIs(c, "level")) return LevelOption(v);
  if (OptionIs(c, "profile")) return SwitchOption(&o.profile, v, kMsgProfileOptionMustBeSetToA, c.optionName, false);
  if (OptionIs(c, "max_record_depth")) {
    DAG r = IntegerSetting(&o.maxRecordDepth, v, 0, kMaxImmediate,
                           kMsgMaxRecordDepthMustHaveANonnegative,
                           c.optionName, true);
    CurrentPrintSettings()->max_record_depth = o.maxRecordDepth;
    return r;
  }
  if (OptionIs(c, "max_list_assign")) {
    DAG r = IntegerSetting(&o.maxListAssign, v, 0, 100, kMsgMaxListAssignMustBeBetween0, c.optionName, true);
    return r;
  }
  if (OptionIs(c, "display_zero_complex_part"))
    return SwitchOption(&o.displayZeroComplexPart, v, kMsgDisplayZeroComplexPartMustHaveA, c.optionName, true);
  if (OptionIs(c, "floatPi")) return SwitchOption(&o.floatPi, v, kMsgBooleanValueExpectedForFloatPi, c.optionName, true);
  if (OptionIs(c, "hfloat")) return IntegerSetting(&o.hfloat, v, 0, 1, kMsgHfloatCanOnlyBeSetTo0, c.optionName, false);
  if (OptionIs(c, "keepdebuginfo")) {
    DAG r = SwitchOption(&o.keepdebuginfo, v, kMsgBooleanValueExpectedForKeepdebuginfo, c.optionName, true);
    KeepDebugInfo = o.keepdebuginfo;
    return r;
  }
  if (OptionIs(c, "tracecatch")) return SetBooleanOptionField(c.optionName, &o.tracecatch, v);
  if (OptionIs(c, "tracelineinfo")) return IntegerSetting(&o.tracelineinfo, v, 0, 2, kMsgIntegerBetween, c.optionName, true);
  if (OptionIs(c, "tracesplitmulassign")) return SetBooleanOptionField(c.optionName, &o.tracesplitmulassign, v);
  if (OptionIs(c, "traceincidentalassign")) {
    DAG r = SetBooleanOptionField(c.optionName, &o.traceincidentalassign, v);
    return r;
  }
  if (OptionIs(c, "traceshowspecassign")) {
    DAG r = SetBooleanOptionField(c.optionName, &o.traceshowspecassign, v);
    return r;
  }
  if (OptionIs(c, "shortlineinfo")) return SetBooleanOptionField(c.optionName, &o.shortlineinfo, v);
  if (OptionIs(c, "pedantic")) {
    DAG r = SetBooleanOptionField(c.optionName, &o.pedantic, v);
    PedanticOption = o.pedantic;
    return r;
  }
  if (OptionIs(c, "_allow_top_level_embedded_locals_for_tester"))
    return SetBooleanOptionField(c.optionName, &o.allowTopLevelLocals, v);
  if (OptionIs(c, "readdotk")) return SwitchOption(&o.readdotk, v, kMsgBooleanValueExpectedForReaddotk, c.optionName, true);
  if (OptionIs(c, "Evaluator")) {
    DAG old = GetEvaluatorHook();
    if (v != nullptr) SetEvaluatorHook(v);
    c.stop = true;
    return old;
  }
  if (OptionIs(c, "unread")) return UnreadOption(v);
  if (OptionIs(c, "isread")) return IsreadOption(v);
  if (OptionIs(c, "initlibname")) return InitlibnameOption(v);
  if (OptionIs(c, "includepath")) return IncludePathOption(v, &c.replaceResults);
  if (OptionIs(c, "libraryloadlog")) return LibraryLoadLogOption(v, c.results);
  if (OptionIs(c, "locale")) return LocaleOption(v);
  if (OptionIs(c, "setsort")) return ReadOnly("setsort", NewInteger(o.setsort), v);
  if (OptionIs(c, "dagtag")) return DagtagOption(v);
  if (OptionIs(c, "sparse_sort_cutoff")) return SparseSortCutoffOption(v);
  if (OptionIs(c, "UpdateCachedInterfaceOption")) {
    if (v != nullptr) CannotSetExact(kMsgCannotSetUpdateCached);
    return UpdateCachedInterfaceOption(c.index);
  }
  if (OptionIs(c, "querybuiltin")) {
    if (v == nullptr) KernelException(kMsgAnonymousBuiltinKeyExpected);
    DAG code = QueryBuiltin(v);
    if (!IsImmediate(code) || ImmediateValue(code) == 0) KernelException(kMsgNoBuiltinFoundForKey, v);
    return Simplify(NewBuiltinProcedure(int(ImmediateValue(code))), 1, CurrentThreadState());
  }

  // Resource limits.
  if (OptionIs(c, "cpulimit")) return CpuLimitOption(v);
  if (OptionIs(c, "datalimit")) return DataLimitOption(v);
  if (OptionIs(c, "stacklimit")) return StackLimitOption(v);
  if (OptionIs(c, "filelimit")) return FileLimitOption(v);
  if (OptionIs(c, "processlimit")) return ProcessLimitOption(v);

  // Memory, collector and threads.
  if (OptionIs(c, "bytesalloc")) return BytesAllocOption(v, c.index);
  if (OptionIs(c, "bytesused")) return ReadOnly("bytesused", MultiplyInt(GetWordsAllocated(), 8), v);
  if (OptionIs(c, "gcbytesavail")) return ReadOnly("gcbytesavail", NewInteger(8 * FreePageCount.load()), v);
  if (OptionIs(c, "gcwordsavail")) return ReadOnly("gcwordsavail", NewInteger(FreePageCount.load()), v);
  if (OptionIs(c, "gcbytesreturned")) return ReadOnly("gcbytesreturned", NewInteger(8 * CollectorStatistic(CollectionWordsReturned)), v);
  if (OptionIs(c, "gcwordsreturned")) return ReadOnly("gcwordsreturned", NewInteger(CollectorStatistic(CollectionWordsReturned)), v);
  if (OptionIs(c, "gctimes")) return ReadOnly("gctimes", NewUnsignedInteger(CollectorStatistic(CollectionCount)), v);
  if (OptionIs(c, "gctotaltime")) return GcTotalTimeOption(v, c.index);
  if (OptionIs(c, "gcfreq")) return Name("infinity");
  if (OptionIs(c, "gccountlivegen")) {
    KernelWarning(2, kMsgGccountlivegenDeprecated);
    return nullptr;
  }
  if (OptionIs(c, "gcthreadmemorysize")) return GcThreadMemorySizeOption(v);
  if (OptionIs(c, "gcmaxthreads")) return GcMaxThreadsOption(v);
  if (OptionIs(c, "numcpus")) return NumcpusOption(v);
  if (OptionIs(c, "threadlocalheapmultiplier")) return ThreadLocalHeapMultiplierOption(v);
  if (OptionIs(c, "cacheclearlimit")) return CacheClearLimitOption(v);
  if (OptionIs(c, "peakalloc")) return PeakAllocOption(v);
  if (OptionIs(c, "stackalloc")) return StackAllocOption(v);
  if (OptionIs(c, "memusage")) {
    if (v != nullptr) CannotSet("memusage");  // before the collection it would run
    return MemoryUsage();
  }
  if (OptionIs(c, "memlayout") || OptionIs(c, "freebundle")) return nullptr;
  if (OptionIs(c, "freememlayout")) {
    c.stop = true;
    return ListFreeSlotCounts();
  }
  if (OptionIs(c, "heaps")) return ReadOnly("heaps", ListHeapRegions(), v);
  if (OptionIs(c, "thresholds")) return ThresholdsOption(v);
  if (OptionIs(c, "memthresholds")) {
    if (v != nullptr) CannotSetExact(kMsgCannotSetThresholds);
    return ListThresholdBytes();
  }
  if (OptionIs(c, "currentthreshold")) {
    if (v != nullptr) CannotSetExact(kMsgCannotSetThresholds);
    return GetThresholdNumber();
  }
  if (OptionIs(c, "numthreads")) return ReadOnly("numthreads", NewInteger(KernelThreadCount.load()), v);
  if (OptionIs(c, "numactivethreads")) return ReadOnly("numactivethreads", NewInteger(ActiveKernelThreads()), v);
  if (OptionIs(c, "multithreaded")) return ReadOnly("multithreaded", Truth(1), v);
  if (OptionIs(c, "gmpthreshold")) {
    if (v != nullptr) CannotSetExact(kMsgCannotSetGmpthreshold);
    return NewInteger(int64_t(std::floor(18.663859731166834)));
  }
  if (OptionIs(c, "gmpversion")) {
    if (v != nullptr) CannotSetExact(kMsgCannotSetGmpversion);
    return GmpVersionString();
  }
  if (OptionIs(c, "maxdigits")) return ReadOnly("maxdigits", NewInteger(38654705646), v);
  if (OptionIs(c, "maximmediate")) return ReadOnly("maximmediate", NewInteger(kMaxImmediate), v);

  // Platform, paths, version and Java.
  if (OptionIs(c, "version")) return ReadOnly("version", VersionName(), v);
  if (OptionIs(c, "versionnumber")) return ReadOnly("versionnumber", strinstall(kReleaseNumber), v);
  if (OptionIs(c, "system")) return ReadOnly("system", strinstall(kSystemName), v);
  if (OptionIs(c, "platform")) return ReadOnly("platform", strinstall(kPlatformName), v);
  if (OptionIs(c, "cputype")) return strinstall("x86-64");
  if (OptionIs(c, "wordsize")) return ReadOnly("wordsize", ImmediateInt(64), v);
  if (OptionIs(c, "byteorder")) return ReadOnly("byteorder", strinstall("little endian"), v);
  if (OptionIs(c, "builtwith")) return ReadOnly("builtwith", BuiltWith(), v);
  if (OptionIs(c, "cputime")) return ReadOnly("cputime", CpuTime(), v);
  if (OptionIs(c, "pathsep")) return ReadOnly("pathsep", strinstall(kPathSeparator), v);
  if (OptionIs(c, "dirsep")) return ReadOnly("dirsep", strinstall(kDirSeparator), v);
  if (OptionIs(c, "kovradir")) return ReadOnly("kovradir", strinstall(GetInstallRoot(0)), v);
  if (OptionIs(c, "bindir")) return ReadOnly("bindir", strinstall(GetBinaryDir(0)), v);
  if (OptionIs(c, "datadir")) {
    char buffer[4096];
    return ReadOnly("datadir", strinstall(GetDataDirectory(buffer, sizeof buffer)), v);
  }
  if (OptionIs(c, "homedir")) return ReadOnly("homedir", strinstall(HomeDirectory().c_str()), v);
  if (OptionIs(c, "toolboxdir")) {
    if (v == nullptr) return ToolboxDirectories();
    if (!IsTextNode(v)) KernelException(kMsgToolboxdirExpectsAnArgumentOfTypeName);
    char out[261];
    if (FindToolboxDir(GetInstallRoot(0), DagText(v), out) == nullptr) KernelException(kMsgNoToolboxMatchingFound, v);
    return strinstall(out);
  }
  if (OptionIs(c, "toolboxroot")) return ReadOnly("toolboxroot", ToolboxRootList(), v);
  if (OptionIs(c, "toolboxversion")) {
    if (v == nullptr) {
      char *dirs = ListToolboxDirs(GetInstallRoot(0), "license", ";");
      DAG versions = ToolboxVersions(dirs);
      free(dirs);
      return new2(DagTypeBits(LIST), versions);
    }
    if (!IsTextNode(v)) KernelException(kMsgStringExpectedForSpecificToolboxName);
    char out[261];
    if (FindToolboxDir(GetInstallRoot(0), DagText(v), out) == nullptr) KernelException(kMsgNoToolboxMatchingFound, v);
    std::string dir = std::string(out) + "/license";
    return ToolboxVersions(dir.c_str());
  }
  if (OptionIs(c, "username")) {
    DAG result = strinstall(UserName().c_str());
    if (v != nullptr) CannotSetExact(kMsgCannotSetUid);
    return result;
  }
  if (OptionIs(c, "pid")) return ReadOnly("pid", NewInteger(int64_t(getpid())), v);
  if (OptionIs(c, "port")) return ReadOnly("port", ImmediateInt(0), v);
  if (OptionIs(c, "openkovra")) return ReadOnly("openkovra", Truth(EmbeddedHostMode), v);
  if (OptionIs(c, "jvmheaplimit")) return JvmHeapLimitOption(v, c.restartFlag);
  if (OptionIs(c, "limitjvmheap")) return LimitJvmHeapOption(v);
  if (OptionIs(c, "restartjvm")) return SwitchOption(&o.restartjvm, v, kMsgBooleanValueExpectedForRestartjvm, c.optionName, true);
  if (OptionIs(c, "headlessawt")) return SwitchOption(&o.headlessawt, v, kMsgBooleanValueExpectedForHeadlessawt, c.optionName, false);
  KernelException(kMsgUnrecognizedName, c.optionName);
}

static bool NeedsUnitConversion(DAG value) {
  if (value == nullptr || IsImmediate(value)) return false;
  if (DagType(value) <= HFLOAT) return false;
  if (IsInfinity(value) || IsMinusInfinity(value) || IsNamed(value, "undefined")) return false;
  return true;
}

DAG kernelopts(DAG arguments, int restartFlag) {
  if (!IsType(arguments, EXPSEQ)) arguments = new2(DagTypeBits(EXPSEQ), arguments);
  DAG results = newl2(1, DagTypeBits(EXPSEQ));
  DAG assertName = naminstall("ASSERT");
  for (Word i = 1; i < DagLength(arguments); i++) {
    DAG argument = DagOp(arguments, i);
    OptionCall c = {nullptr, nullptr, nullptr, nullptr, restartFlag, &results, false, false};
    DAG option = argument;
    if (IsType(argument, EQUATION)) {
      option = DagOp(argument, 1);
      c.value = DagOp(argument, 2);
    } else if (IsType(argument, TABLEREF)) {
      option = DagOp(argument, 1);
      c.index = DagOp(argument, 2);
      if (!IsType(option, NAME)) KernelException(kMsgUnrecognizedName, argument);
    }
    if (!IsType(option, NAME) && !IsType(option, STRING)) KernelException(kMsgUnrecognizedOption, argument);
    c.name = DagText(option);
    c.optionName = IsType(option, NAME) ? option : naminstall(DagText(option));
    if (c.index != nullptr && strcmp(c.name, "bytesalloc") != 0 && strcmp(c.name, "gctotaltime") != 0 &&
        strcmp(c.name, "UpdateCachedInterfaceOption") != 0)
      KernelException(kMsgUnrecognizedName, argument);
    if (NeedsUnitConversion(c.value)) {
      if (strcmp(c.name, "jvmheaplimit") == 0 || strcmp(c.name, "stacklimit") == 0 ||
          strcmp(c.name, "datalimit") == 0 || strcmp(c.name, "cacheclearlimit") == 0)
        c.value = ConvertOptionUnit(c.value, "kibibyte");
      else if (strcmp(c.name, "cpulimit") == 0)
        c.value = ConvertOptionUnit(c.value, "second");
    }
    DAG result;
    if (option == assertName) {
      // ASSERT is known by identity, not by its text.
      DAG old = Truth(KernelOptions.assertlevel > 0);
      if (c.value != nullptr) {
        if (IsNamed(c.value, "true"))
          KernelOptions.assertlevel = 1;
        else if (IsNamed(c.value, "false"))
          KernelOptions.assertlevel = 0;
        else
          KernelException(kMsgASSERTOptionMustBeSetToA);
      }
      result = old;
    } else {
      result = RunOption(c);
    }
    if (c.stop) return result != nullptr ? result : EmptyExpseq;
    if (c.replaceResults) results = newl2(1, DagTypeBits(EXPSEQ));
    if (result != nullptr) results = Append2(results, result);
  }
  if (DagLength(results) == 2) return DagOp(results, 1);
  return Simplify(results, 1, CurrentThreadState());
}


// Single words read without the options mutex: a reader sees the old or the
// new value of a byte or word, never a torn one.
int64_t AssertLevelOption() { return KernelOptions.assertlevel; }
bool TraceSplitMultipleAssignOption() { return KernelOptions.tracesplitmulassign != 0; }
bool ProfileOption() { return KernelOptions.profile != 0; }
bool TraceCatchOption() { return KernelOptions.tracecatch != 0; }
