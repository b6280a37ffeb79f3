// The value of a NAME: environment names answered from the activation's
// environment vector, the thread's special names (%, Digits, printlevel ...),
// library definitions loaded on first use, the thread's error names and the
// deprecated _seed; and the special-name table itself.
#include <atomic>
#include <mutex>

#include "eval/eval_internal.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "tools/stops.h"

// ---------------------------------------------------------------------------
// Names known by address
// ---------------------------------------------------------------------------

EvalNames TheEvalNames;
std::atomic<DAG> EvalNamesTable{nullptr};
// The NAME table holds its names weakly, so the cache must hold them itself.
// A restart clears both: a new table at the old address still reinstalls.
KOVRA_STATIC_ROOT(TheEvalNames);
KOVRA_STATIC_ROOT(EvalNamesTable);

namespace {

std::mutex NamesMutex;

void InstallNames(EvalNames &n) {
  n.percent1 = naminstall("%");
  n.percent2 = naminstall("%%");
  n.percent3 = naminstall("%%%");
  n.ans = naminstall("_ans");
  n.seed = naminstall("_seed");
  n.lasterror = naminstall("lasterror");
  n.lasterrorlocus = naminstall("lasterrorlocus");
  n.lastexception = naminstall("lastexception");
  n.Digits = naminstall("Digits");
  n.Order = naminstall("Order");
  n.mod = naminstall("mod");
  n.Testzero = naminstall("Testzero");
  n.Normalizer = naminstall("Normalizer");
  n.printlevel = naminstall("printlevel");
  n.indexNewtable = naminstall("index/newtable");
  n.UseHardwareFloats = naminstall("UseHardwareFloats");
  n.Rounding = naminstall("Rounding");
  n.NumericEventHandlers = naminstall("NumericEventHandlers");
  n.object = naminstall("object");
  n.unknown = naminstall("unknown");
  n.uneval = naminstall("uneval");
  n.evaln = naminstall("evaln");
  n.inert = naminstall("inert");
  n.modulename = naminstall("modulename");
  n.ModuleApply = naminstall("ModuleApply");
  n.thismoduledefinition = naminstall("_thismoduledefinition");
  n.trueName = naminstall("true");
  n.falseName = naminstall("false");
  n.FAIL = naminstall("FAIL");
  n.infinity = naminstall("infinity");
  n.undefined = naminstall("undefined");
  n.deduced = naminstall("deduced");
  n.nearest = naminstall("nearest");
  n.simple = naminstall("simple");
  n.modp = naminstall("modp");
  n.mods = naminstall("mods");
  n.defineExternal = naminstall("define_external");
  n.readlib = naminstall("readlib");
  n.dot = naminstall(".");
  n.in = naminstall("in");
  n.seq = naminstall("seq");
  n.depends = naminstall("depends");
  n.at = naminstall("@");
  n.evala = naminstall("evala");
  n.Normal = naminstall("Normal");
  n.endMarker = naminstall(" $");
  n.indexedProcname = naminstall("indexed_procname");
  n.function = naminstall("function");
  n.Transpose = naminstall("Transpose");
  n.HermitianTranspose = naminstall("HermitianTranspose");
  n.LinearAlgebra = naminstall("LinearAlgebra");
  n.percentT = naminstall("%T");
  n.percentH = naminstall("%H");
  n.envConvertTo1D = naminstall("_EnvConvertTo1D");
  n.inlineName = naminstall("inline");
  n.evalf = naminstall("evalf");
  n.ASSERT = naminstall("ASSERT");
  n.ifName = naminstall("if");
  n.ifelse = naminstall("ifelse");
  n.global = naminstall("_global");
  n.exportName = naminstall("_export");
  n.Integer = naminstall("Integer");
  n.Fraction = naminstall("Fraction");
  n.Complex = naminstall("Complex");
  n.Float = naminstall("Float");
  n.SFloat = naminstall("SFloat");
  n.HFloat = naminstall("HFloat");
  n.factorial = naminstall("factorial");
  n.bang = naminstall("!");
  n.tilde = naminstall("~");
  n.callOperator = naminstall("?()");
  n.appliable = naminstall("appliable");
  n.tableName = naminstall("table");
}

}  // namespace

const EvalNames &InstallEvalNames() {
  DAG table = NameTable;
  std::lock_guard<std::mutex> lock(NamesMutex);
  if (EvalNamesTable.load(std::memory_order_relaxed) != table) {
    InstallNames(TheEvalNames);
    // A node that was a plain global of an earlier table (a restart's
    // survivor entered again) is one no longer.
    const EvalNames &n = TheEvalNames;
    for (DAG name : {n.percent1, n.percent2, n.percent3, n.Digits, n.Order, n.mod, n.Testzero, n.Normalizer,
                     n.printlevel, n.indexNewtable, n.UseHardwareFloats, n.Rounding, n.NumericEventHandlers, n.ans,
                     n.seed, n.lasterror, n.lasterrorlocus, n.lastexception})
      if (name[0] & kNamePlainGlobalBit) name[0] &= ~kNamePlainGlobalBit;
    EvalNamesTable.store(table, std::memory_order_release);
  }
  return TheEvalNames;
}

// ---------------------------------------------------------------------------
// Activations and the environment vector
// ---------------------------------------------------------------------------

ActivationRecord *CurrentEvalActivation(_ThreadLocalData *state) {
  CatchFrame *f = state->currentCatchFrame;
  return f != nullptr && f->activation != nullptr ? f->activation : &state->baseActivation;
}

DAG PrivateEnvironment(_ThreadLocalData *state) {
  ActivationRecord *a = CurrentEvalActivation(state);
  if (a->parent != nullptr && a->environment == a->parent->environment) a->environment = ShallowCopyDag(a->environment);
  return a->environment;
}

// ---------------------------------------------------------------------------
// The special-name table (the first 64 words of the thread's evaluation block)
// ---------------------------------------------------------------------------

void ResetThreadEvalBlock(Word *table) { memset(table, 0, 64 * sizeof(Word)); }

void FillSpecialNameTable(_ThreadLocalData *state) {
  const EvalNames &n = Names();
  ResetThreadEvalBlock(state->evalBlock);
  for (DAG name : {n.percent1, n.percent2, n.percent3, n.Digits, n.Order, n.mod, n.Testzero, n.Normalizer,
                   n.printlevel, n.indexNewtable, n.UseHardwareFloats, n.Rounding, n.NumericEventHandlers, n.ans})
    state->evalBlock[SpecialSlot(DagText(name))] = (Word)name;
}

// Bit 50 on a global found to be none of the names with a rule of their own.
static inline void NotePlainGlobal(DAG x) {
  if (!(x[0] & kNamePlainGlobalBit) && !MultithreadedMode) x[0] |= kNamePlainGlobalBit;
}

// A name carrying bit 50 is none of the special names; one found not to be
// gets the bit when the other rules do not apply to it either.
[[gnu::noinline]] static bool IsSpecialNameByTable(DAG name, _ThreadLocalData *state) {
  if (SpecialEntry(name, state) == name) return true;
  char first = DagText(name)[0];
  if (first == '_' || first == '%') return false;
  if (first == 'l') {
    const EvalNames &n = Names();
    if (name == n.lasterror || name == n.lasterrorlocus || name == n.lastexception) return false;
  }
  NotePlainGlobal(name);
  return false;
}

bool IsSpecialName(DAG name, _ThreadLocalData *state) {
  if (!IsNode(name) || (name[0] & (kTypeMask | kNamePlainGlobalBit)) != DagTypeBits(NAME)) return false;
  return IsSpecialNameByTable(name, state);
}


// ---------------------------------------------------------------------------
// Library loading
// ---------------------------------------------------------------------------

static bool LibraryLoadPending(DAG name) {
  if (NameLookupPending(name)) return true;
  DAG v = NameValue(name);
  return IsType(v, MODULE) && (v[0] & kModuleMembersPendingBit);
}

void LoadLibraryDefinition(DAG name, _ThreadLocalData *state) {
  if (!MultithreadedMode) {
    if (LibraryLoadPending(name)) readstore(name, nullptr, state);
    return;
  }
  RunLocked<MutexRegion>(RepositoryLock, [&] {
    SuspendCollections suspended(state);
    if (LibraryLoadPending(name)) readstore(name, nullptr, state);
  });
}

// ---------------------------------------------------------------------------
// EvalName
// ---------------------------------------------------------------------------

static bool SeedWarningPending = true;
static const char kMsgSeedDeprecated[] =
    "the use of _seed is deprecated.  Please consider using one of the alternatives listed on the _seed help page.";
static const char kMsgModuleNotFound[] = "the module %1 was not found.";
static const char kMsgSubModuleNotFound[] = "the sub-module %1 was not found.";
static const char kMsgProcedureNotFound[] = "the procedure %1 was not found.";

static bool IsNameOfModule(DAG x) { return IsType(x, NAME) && IsType(NameValue(x), MODULE); }

static DAG EvalDeprecatedSeed(_ThreadLocalData *state) {
  if (SeedWarningPending) {
    SeedWarningPending = false;
    KernelWarning(2, kMsgSeedDeprecated);
  }
  DAG m = LookupLibraryRoutine("", "RandomTools");
  // Without the library there is no name to show: the message names the module sought.
  if (!IsNameOfModule(m)) KernelException(kMsgModuleNotFound, IsType(m, NAME) ? m : naminstall("RandomTools"));
  DAG s = Simplify(eval(new3(DagTypeBits(MEMBER), m, naminstall("MersenneTwister")), nullptr, state), 1, state);
  if (!IsNameOfModule(s)) KernelException(kMsgSubModuleNotFound, s);
  DAG g = Simplify(eval(new3(DagTypeBits(MEMBER), s, naminstall("GetState")), nullptr, state), 1, state);
  if (!IsType(g, NAME) || !IsType(NameValue(g), PROC)) KernelException(kMsgProcedureNotFound, g);
  DAG call = Simplify(newFUNCTION(g, new2(DagTypeBits(EXPSEQ), naminstall("as_integer"))), 1, state);
  return eval(call, nullptr, state);
}

static inline DAG Followed(DAG value, bool full, DAG *slot, _ThreadLocalData *state) {
  return full ? eval(value, slot, state) : value;
}

// A ditto value evaluated by a real call: a statement's value may be any
// name, and as a sibling call a cycle of them (%% holding the name %%, or %
// and %% holding each other) would run on without the stack growing to meet
// the depth limit.
[[gnu::noinline]] static DAG FollowedDitto(DAG value, bool full, DAG *slot, _ThreadLocalData *state) {
  if (!full || !IsNode(value) || HeaderType(value[0]) != NAME) return Followed(value, full, slot, state);
  GuardEvalDepth(state);
  DAG v = eval(value, slot, state);
  asm volatile("" : : "r"(v) : "memory");
  return v;
}

static DAG EvalSpecialName(DAG x, bool full, DAG *slot, ActivationRecord *a, _ThreadLocalData *state, bool *done) {
  const EvalNames &n = Names();
  DAG env = a->environment;
  *done = true;
  if (x == n.percent1) {
    DAG v = a->percent1;
    return v != x ? FollowedDitto(v, full, slot, state) : v;
  }
  if (x == n.percent2) return FollowedDitto(a->percent2, full, slot, state);
  if (x == n.percent3) return FollowedDitto(a->percent3, full, slot, state);
  if (x == n.ans) return FollowedDitto(a->ans, full, slot, state);
  if (x == n.Digits) return DagOp(env, kEnvDigits);
  if (x == n.UseHardwareFloats) return DagOp(env, kEnvUseHardwareFloats);
  if (x == n.Rounding) return DagOp(env, kEnvRounding);
  if (x == n.Order) return DagOp(env, kEnvOrder);
  if (x == n.mod) return eval(DagOp(env, kEnvMod), slot, state);
  if (x == n.Testzero || x == n.Normalizer || x == n.indexNewtable) {
    Word word = x == n.Testzero ? kEnvTestzero : x == n.Normalizer ? kEnvNormalizer : kEnvIndexNewtable;
    DAG v = DagOp(env, word);
    return v == nullptr ? x : eval(v, slot, state);
  }
  if (x == n.printlevel) return Newint(a->printlevel);
  if (x == n.NumericEventHandlers) return Simplify(ShallowCopyDag(DagOp(env, kEnvHandlers)), 1, state);
  *done = false;
  return nullptr;
}

DAG EvalName(DAG x, bool full, DAG *slot, _ThreadLocalData *state) {
  bool special = false;
  // A name carrying bit 50 is neither an environment name nor special.
  if (!(x[0] & kNamePlainGlobalBit)) {
    ActivationRecord *a = CurrentEvalActivation(state);
    if (IsEnvironmentName(x)) {
      if (a->parent == nullptr) {
        DAG v = NameValue(x);
        return v == nullptr ? x : Followed(v, full, slot, state);
      }
      DAG env = a->environment;
      for (int64_t i = (int64_t)DagLength(env) - 2; i >= (int64_t)kEnvFirstPair; i -= 2)
        if (DagOp(env, i) == x) {
          DAG v = DagOp(env, i + 1);
          return v == nullptr ? x : Followed(v, full, slot, state);
        }
    } else if ((special = SpecialEntry(x, state) == x)) {
      bool done;
      DAG v = EvalSpecialName(x, full, slot, a, state, &done);
      if (done) return v;
    }
  }
  if (LibraryLoadPending(x)) LoadLibraryDefinition(x, state);
  DAG v;
  char first = DagText(x)[0];
  if (first == '_' || first == 'l') {
    const EvalNames &n = Names();
    if (x == n.seed) return EvalDeprecatedSeed(state);
    if (x == n.lastexception) v = ReadErrorName(state->lastexceptionName);
    else if (x == n.lasterror) v = ReadErrorName(state->lasterrorName);
    else if (x == n.lasterrorlocus) v = ReadErrorName(state->lasterrorlocusName);
    else {
      if (first == 'l' && !special) NotePlainGlobal(x);
      v = NameValue(x);
    }
  } else {
    if (first != '%' && !special) NotePlainGlobal(x);
    v = NameValue(x);
  }
  if (v == nullptr) {
    // Names the user types while stopped reach the stopped procedure's
    // parameters and locals.
    if (__builtin_expect(state->inDebugger != 0, 0)) v = StoppedScopeValue(x, state);
    if (v == nullptr) return x;
  }
  return Followed(v, full, slot, state);
}

void SpecialNamesFilled(_ThreadLocalData *state) {
  if (state->evalBlock[10] == 0) FillSpecialNameTable(state);
}
