// Assignment to special and environment names with their checks, the typed
// value lookups of names, hardware floats in effect, and the temporary change
// of Digits or mod for one computation.
#include "builtins/builtins.h"
#include "eval/eval_internal.h"
#include "numbers/numbers.h"
#include "poly/poly.h"

static const char kMsgInvalidDigits[] = "invalid assignment to Digits";
static const char kMsgDigitsLimit[] = "Digits cannot exceed %1";
static const char kMsgInvalidOrder[] = "invalid assignment to Order";
static const char kMsgInvalidUseHardwareFloats[] = "UseHardwareFloats must be true, false, or deduced";
static const char kMsgInvalidRounding[] = "Rounding must be nearest, 0, simple, infinity, or -infinity";
static const char kMsgInvalidMod[] = "invalid assignment to mod";
static const char kMsgInvalidTestzero[] = "invalid assignment to Testzero";
static const char kMsgInvalidNormalizer[] = "invalid assignment to Normalizer";
static const char kMsgInvalidIndexNewtable[] = "invalid assignment to index/newtable";
static const char kMsgInvalidPrintlevel[] = "printlevel must be a word sized integer";
static const char kMsgHandlersReadOnly[] =
    "NumericEventHandlers cannot be assigned to; use the NumericEventHandler function instead";

// ---------------------------------------------------------------------------
// Assignment
// ---------------------------------------------------------------------------

static bool IsWordInteger(DAG v) { return IsImmediate(v) || ((IsType(v, INTPOS) || IsType(v, INTNEG)) && FitIntoWord(v)); }

static bool IsProcedureOrNameOfOne(DAG v) {
  if (IsType(v, PROC)) return true;
  return IsType(v, NAME) && IsType(EvalOneLevel(v), PROC);
}

static bool IsCallWithHead(DAG v, DAG head) { return IsType(v, FUNCTION) && DagOp(v, 1) == head; }

static bool IsMinusInfinitySum(DAG v) {
  return IsType(v, SUM) && DagLength(v) == 3 && DagOp(v, 1) == Names().infinity && IsImmediate(DagOp(v, 2)) &&
         ImmediateValue(DagOp(v, 2)) == -1;
}

static void StoreEnvironmentPair(DAG x, DAG value, _ThreadLocalData *state) {
  ActivationRecord *a = CurrentEvalActivation(state);
  if (a->parent == nullptr) {
    if (x[0] & kNameThreadLocalBit) SetThreadLocalValue(x, value);
    else DagOp(x, 1) = value;
    return;
  }
  DAG env = a->environment;
  for (int64_t i = (int64_t)DagLength(env) - 2; i >= (int64_t)kEnvFirstPair; i -= 2)
    if (DagOp(env, i) == x) {
      env = PrivateEnvironment(state);
      DagOp(env, i + 1) = value;
      return;
    }
  DAG longer = CopyDagWithGap(env, kEnvFirstPair - 1, 2);
  DagOp(longer, kEnvFirstPair) = x;
  DagOp(longer, kEnvFirstPair + 1) = value;
  a->environment = longer;
}

static void SetEnvironmentWord(Word word, DAG value, _ThreadLocalData *state) {
  DAG env = PrivateEnvironment(state);
  DagOp(env, word) = value;
}

void AssignSpecialName(DAG x, DAG v) {
  _ThreadLocalData *state = CurrentThreadState();
  const EvalNames &n = Names();
  bool unassign = v == x;
  if (IsEnvironmentName(x)) {
    StoreEnvironmentPair(x, unassign ? nullptr : v, state);
    return;
  }
  ActivationRecord *a = CurrentEvalActivation(state);
  if (x == n.percent1) { a->percent1 = v; return; }
  if (x == n.percent2) { a->percent2 = v; return; }
  if (x == n.percent3) { a->percent3 = v; return; }
  if (x == n.ans) { a->ans = v; return; }
  if (x == n.Digits) {
    if (!(IsImmediate(v) ? ImmediateValue(v) > 0 : IsType(v, INTPOS))) KernelException(kMsgInvalidDigits);
    if (!IsImmediate(v) || ImmediateValue(v) > kDigitsLimit) KernelException(kMsgDigitsLimit, Newint(kDigitsLimit));
    SetEnvironmentWord(kEnvDigits, v, state);
    return;
  }
  if (x == n.Order) {
    bool ok = v == n.infinity || (IsImmediate(v) && ImmediateValue(v) >= 0) || (IsType(v, INTPOS) && FitIntoWord(v));
    if (!ok) KernelException(kMsgInvalidOrder);
    SetEnvironmentWord(kEnvOrder, v, state);
    return;
  }
  if (x == n.UseHardwareFloats) {
    if (v != n.trueName && v != n.falseName && v != n.deduced) KernelException(kMsgInvalidUseHardwareFloats);
    SetEnvironmentWord(kEnvUseHardwareFloats, v, state);
    return;
  }
  if (x == n.Rounding) {
    bool ok = v == n.nearest || v == ImmediateInt(0) || v == n.infinity || v == n.simple || IsMinusInfinitySum(v);
    if (!ok) KernelException(kMsgInvalidRounding);
    // evalf's remembered results were rounded by the mode they were made in.
    if (DagOp(CurrentEvalActivation(state)->environment, kEnvRounding) != v) ClearEvalfRememberTable(state);
    SetEnvironmentWord(kEnvRounding, v, state);
    return;
  }
  if (x == n.mod) {
    if (v != n.modp && v != n.mods) KernelException(kMsgInvalidMod);
    SetEnvironmentWord(kEnvMod, v, state);
    return;
  }
  if (x == n.Testzero) {
    if (!unassign && !IsProcedureOrNameOfOne(v) && !IsCallWithHead(v, n.at)) KernelException(kMsgInvalidTestzero);
    SetEnvironmentWord(kEnvTestzero, unassign ? nullptr : v, state);
    return;
  }
  if (x == n.Normalizer) {
    bool ok = unassign || IsProcedureOrNameOfOne(v);
    if (!ok && IsNode(v) && HeaderType(v[0]) >= NAME && CheckType(v, n.appliable)) ok = true;
    if (!ok && IsCallWithHead(v, n.at)) {
      DAG args = DagOp(v, 2);
      ok = DagLength(args) == 3 && IsTextName(DagOp(args, 1), "evala") && IsTextName(DagOp(args, 2), "Normal");
    }
    if (!ok) KernelException(kMsgInvalidNormalizer);
    SetEnvironmentWord(kEnvNormalizer, unassign ? nullptr : v, state);
    return;
  }
  if (x == n.indexNewtable) {
    if (!unassign && !IsProcedureOrNameOfOne(v)) KernelException(kMsgInvalidIndexNewtable);
    SetEnvironmentWord(kEnvIndexNewtable, unassign ? nullptr : v, state);
    return;
  }
  if (x == n.printlevel) {
    if (!IsWordInteger(v)) KernelException(kMsgInvalidPrintlevel);
    a->printlevel = (int32_t)IntegerValue(v);
    if (x[0] & kNameThreadLocalBit) SetThreadLocalValue(x, v);
    else DagOp(x, 1) = v;
    return;
  }
  if (x == n.NumericEventHandlers) KernelException(kMsgHandlersReadOnly);
  DagOp(x, 1) = unassign ? nullptr : v;
}

// ---------------------------------------------------------------------------
// Typed lookups and queries
// ---------------------------------------------------------------------------

static DAG OneLevelNameValue(DAG x) {
  if (!IsType(x, NAME)) return nullptr;
  DAG v = EvalName(x, false, nullptr, CurrentThreadState());
  return v == x ? nullptr : v;
}

DAG GetProcedureOfName(DAG x) {
  DAG v = OneLevelNameValue(x);
  return IsType(v, PROC) ? v : nullptr;
}
DAG GetTableOfName(DAG x) {
  DAG v = OneLevelNameValue(x);
  return IsType(v, TABLE) ? v : nullptr;
}
DAG GetArrayOfName(DAG x) {
  DAG v = OneLevelNameValue(x);
  return IsType(v, TABLE) && DagOp(v, 2) != Names().falseName ? v : nullptr;
}
DAG GetRtableOfName(DAG x) {
  DAG v = OneLevelNameValue(x);
  return IsType(v, RTABLE) ? v : nullptr;
}
DAG GetModuleOfName(DAG x) {
  DAG v = OneLevelNameValue(x);
  if (!IsType(v, MODULE)) return nullptr;
  return IsSimplified(v) ? v : Simplify(v, 1, CurrentThreadState());
}

constexpr int64_t kHardwareFloatDigits = 15;

bool UseHardwareFloatsInEffect(_ThreadLocalData *state) {
  DAG env = CurrentEvalActivation(state)->environment;
  const EvalNames &n = Names();
  DAG setting = DagOp(env, kEnvUseHardwareFloats);
  if (setting == n.trueName) return true;
  if (setting != n.deduced) return false;
  DAG digits = DagOp(env, kEnvDigits);
  int64_t d = IsImmediate(digits) ? ImmediateValue(digits) : 0;
  return d <= kHardwareFloatDigits;
}

// ---------------------------------------------------------------------------
// Digits and mod for one computation
// ---------------------------------------------------------------------------

// Runs on ways out of a computation (a destructor, a trap's landing): with
// collections suspended, what finding and purging the table allocates
// services no pending event, so nothing is raised from there.
void ClearEvalfRememberTable(_ThreadLocalData *state) {
  SuspendCollections quiet(state);
  DAG evalf = NameValue(Names().evalf);
  if (!IsType(evalf, PROC)) return;
  DAG table = GetRememberTable(evalf);
  if (!IsType(table, HASHTAB)) return;
  AddressLockRegion lock(table, state);
  TableClear(table, 0);
}

namespace {
// Puts one environment word back on every way out of the computation; a
// change of the numeric-event handlers meanwhile empties evalf's remembered
// results.
struct EnvironmentWordRestorer {
  EnvironmentWordRestorer(Word w, DAG v, _ThreadLocalData *s)
      : word(w), saved(v), handlers(DagOp(CurrentEvalActivation(s)->environment, kEnvHandlers)), state(s) {}
  ~EnvironmentWordRestorer() {
    DAG env = CurrentEvalActivation(state)->environment;
    DagOp(env, word) = saved;
    if (DagOp(env, kEnvHandlers) != handlers) ClearEvalfRememberTable(state);
  }
  Word word;
  DAG saved, handlers;
  _ThreadLocalData *state;
};
}  // namespace

DAG EvalfAtDigits(DAG e, DAG d, bool evaluateFirst, _ThreadLocalData *state) {
  DAG savedDigits = DagOp(CurrentEvalActivation(state)->environment, kEnvDigits);
  if (!IsImmediate(d) || ImmediateValue(d) > kDigitsLimit) KernelException(kMsgDigitsLimit, Newint(kDigitsLimit));
  EnvironmentWordRestorer restore(kEnvDigits, savedDigits, state);
  SetEnvironmentWord(kEnvDigits, d, state);
  if (evaluateFirst) e = eval(e, nullptr, state);
  return EvalFloat(Simplify(e, 1, state));
}

DAG EvalModWithMode(DAG e, DAG m, int64_t code) {
  _ThreadLocalData *state = CurrentThreadState();
  constexpr int64_t kModsBuiltin = 390;
  DAG saved = DagOp(CurrentEvalActivation(state)->environment, kEnvMod);
  EnvironmentWordRestorer restore(kEnvMod, saved, state);
  SetEnvironmentWord(kEnvMod, code == kModsBuiltin ? Names().mods : Names().modp, state);
  return ModExpression(e, m, code == kModsBuiltin);
}

DAG ListEnvironmentNames(bool activeOnly, _ThreadLocalData *state) {
  DAG names = newl2(1, DagTypeBits(EXPSEQ));
  SpecialNamesFilled(state);
  for (int i = 0; i < 64; i++)
    if (state->evalBlock[i] != 0) names = Append2(names, (DAG)state->evalBlock[i]);
  DAG env = CurrentEvalActivation(state)->environment;
  for (int64_t i = (int64_t)DagLength(env) - 2; i >= (int64_t)kEnvFirstPair; i -= 2) names = Append2(names, DagOp(env, i));
  if (!activeOnly) {
    DAG globals = ListGlobalNames(8, nullptr);
    if (IsType(globals, EXPSEQ))
      for (Word i = 1; i < DagLength(globals); i++) names = Append2(names, DagOp(globals, i));
  }
  return SortSetElements(names);
}
