// Procedure invocation: one call of a PROC with its evaluated arguments. The
// arguments are bound, the activation and its trap live on this machine
// stack, the body runs through the statement executor, and a return comes
// back as a result code. Remember tables, declared return types, the `lock`
// option, goto and the procedure traces are handled here as well.
#include <pthread.h>

#include <cstring>

#include "builtins/builtins.h"
#include "interface/hostapi.h"
#include "eval/execution.h"
#include "eval/plain_call.h"
#include "parse/parse.h"
#include "types/types.h"
#include "threads/threads.h"
#include "threads/user_mutexes.h"

static const char kMsgReturnType[] =
    "assertion failed, %1 expects its return value to be of type %2, but computed %3";
static const char kMsgUndefinedLabel[] = "goto to an undefined or unreachable label";
static const char kMsgInternalCall[] = "internal control flow in procedure call";

// The printlevel of a traced procedure's activation.
constexpr int32_t kTracedPrintlevel = 214748364;
// StepLevel after a step-out: the next statement stops.
constexpr int64_t kStepStopSentinel = 999999999;

enum ProcWord : Word {
  kParameters = 1, kLocals = 2, kOptions = 3, kRemember = 4, kBody = 5, kParameterRecord = 9, kReturnType = 11,
};

// Kernel options read on every call (single words, read without the options lock).
static inline bool ProfilingCalls() { return KernelOptions.profile != 0; }

static inline Word OptionWordOf(DAG proc) { return ProcedureOptionWord(DagOp(proc, kOptions)); }
static inline int OptionKindOf(Word word) { return int((word >> 1) & 7); }

// ---------------------------------------------------------------------------
// The procedure lock
// ---------------------------------------------------------------------------

// The procedure lock (language-level mutex 1) serialises the bodies of
// procedures with option `lock` while two or more kernel threads exist; a
// lock procedure called inside another on the same thread does not take it
// again (the thread's LockHeld flag).
namespace {
// Takes the lock for one call when it is needed, and releases it on every way
// out of the call: normal, return, break, error of any kind, interrupt. The
// release gives back only a hold the thread still has (a stop of the other
// threads re-arms the lock).
struct ProcedureLockHold {
  _ThreadLocalData *state;
  bool taken = false;
  explicit ProcedureLockHold(_ThreadLocalData *s) : state(s) {}
  ProcedureLockHold(const ProcedureLockHold &) = delete;
  ProcedureLockHold &operator=(const ProcedureLockHold &) = delete;
  void Take(Word options) {
    if (!(options & kOptionLock) || state->LockHeld || ProcedureLockMutex == nullptr ||
        KernelThreadCount.load() < 2)
      return;
    // A hold the thread had already is not one of this call's to give back.
    if (!LockUserMutexRecord(ProcedureLockMutex)) return;
    state->LockHeld = 1;
    taken = true;
  }
  void Release() {
    if (!taken) return;
    taken = false;
    state->LockHeld = 0;
    UnlockUserMutexRecord(ProcedureLockMutex);
  }
  ~ProcedureLockHold() { Release(); }
};
}  // namespace

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------

static int64_t ActivationsOf(DAG procedure, ActivationRecord *from, int64_t stopAt) {
  int64_t count = 0;
  for (ActivationRecord *a = from; a != nullptr && count < stopAt; a = a->parent)
    if (a->thisproc == procedure) count++;
  return count;
}

static bool HasStatements(DAG procedure, Word options) {
  return OptionKindOf(options) != kOptionKindCallExternal && !(options & kOptionEncrypted);
}

// The n of a final option `trace` = n, or false.
static bool TraceLevelOption(DAG procedure, int64_t *n) {
  DAG options = DagOp(procedure, kOptions);
  if (!IsType(options, EXPSEQ) || DagLength(options) < 2) return false;
  DAG last = DagOp(options, DagLength(options) - 1);
  if (!IsType(last, EQUATION) || !IsType(DagOp(last, 1), NAME) || strcmp(DagText(DagOp(last, 1)), "trace") != 0 ||
      !IsImmediate(DagOp(last, 2)))
    return false;
  *n = ImmediateValue(DagOp(last, 2));
  return true;
}

static bool TracedFrom(DAG procedure, uint8_t *entryOnly, ActivationRecord *from) {
  Word options = OptionWordOf(procedure);
  bool statements = HasStatements(procedure, options);
  if (options & kOptionTrace) {
    if (statements) return true;
    if (entryOnly != nullptr) *entryOnly = 1;
    return false;
  }
  int64_t n;
  if (!(options & kOptionTraceLevel) || !TraceLevelOption(procedure, &n)) return false;
  if (n >= 1) {
    int64_t d = n - ActivationsOf(procedure, from, n);
    if (statements) return d > 0;
    if (entryOnly != nullptr) *entryOnly = d > 0;
    return false;
  }
  if (entryOnly != nullptr) *entryOnly = n == 0 ? 1 : ActivationsOf(procedure, from, -n) < -n;
  return false;
}

bool IsProcedureTraced(DAG procedure, uint8_t *entryOnly, _ThreadLocalData *state) {
  return TracedFrom(procedure, entryOnly, ExecutingActivation(state));
}

bool IsCallerTraced(DAG procedure, _ThreadLocalData *state) {
  return TracedFrom(procedure, nullptr, ExecutingActivation(state)->parent);
}

static void SendTrace(DAG node) { InterfaceCallback(node); }

DAG ProcedureDisplayName(DAG procname) {
  if (procname == ExecNames().moduleApply) {
    DAG x = GetModuleNameAttribute(procname);
    if (x != nullptr) return x;
  }
  return procname;
}

// ---------------------------------------------------------------------------
// Remember tables
// ---------------------------------------------------------------------------

static DAG IndexedRememberKey(DAG index, DAG arguments, _ThreadLocalData *state) {
  DAG idx = newFUNCTION(ExecNames().fcnIdx, index);
  Word n = DagLength(arguments);
  DAG key = NewExpseqOf(n);
  DagOp(key, 1) = idx;
  for (Word i = 1; i < n; i++) DagOp(key, i + 1) = DagOp(arguments, i);
  return Simplify(key, 0, state);
}

DAG LookupRememberedCall(DAG procedure, DAG arguments, DAG calledName, DAG index, _ThreadLocalData *state) {
  if (GetRememberTable(procedure) == EmptyExpseq) return nullptr;
  DAG key = index == nullptr ? arguments : IndexedRememberKey(index, arguments, state);
  Word found = LookupRemember(procedure, key, -1);
  if (found == kNotFound) return nullptr;
  DAG value = (DAG)found;
  uint8_t entryOnly = 0;
  ActivationRecord *a = ExecutingActivation(state);
  bool quiet = CurrentDepth(state) + 34 >= 4 * a->printlevel || (a->thisproc != nullptr && IsType(a->thisproc, PROC) && IsCallerTraced(a->thisproc, state));
  bool traced = (OptionWordOf(procedure) & (kOptionTrace | kOptionTraceLevel)) && IsProcedureTraced(procedure, &entryOnly, state);
  if (!quiet || traced || entryOnly)
    SendTrace(new6(DagTypeBits(DEBUG), ImmediateInt(0), CurrentProcedureName(2, state), calledName, arguments, value));
  return value;
}

static void RecordRemembered(DAG procedure, DAG procname, DAG arguments, DAG value, _ThreadLocalData *state) {
  DAG key = arguments;
  if (IsType(procname, TABLEREF)) {
    DAG base = DagOp(procname, 1);
    if (IsType(base, NAME) && IsType(DagOp(base, 1), PROC)) key = IndexedRememberKey(DagOp(procname, 2), arguments, state);
  }
  AddRemember(procedure, key, value, -1);
}

// ---------------------------------------------------------------------------
// Activation set-up
// ---------------------------------------------------------------------------

[[gnu::noinline]] static DAG CopyDeclaredLocals(DAG locals) {
  if (!IsType(locals, EXPSEQ) || DagLength(locals) == 1) return EmptyExpseq;
  Word n = DagLength(locals);
  DAG copy = NewExpseqOf(n - 1);
  bool keepTypes = AssertLevelOption() == 2;
  for (Word i = 1; i < n; i++) {
    DAG local = DagOp(locals, i);
    DAG type = nullptr;
    if (IsType(local, DCOLON)) {
      type = DagOp(local, 2);
      local = DagOp(local, 1);
    }
    DAG name = ShallowCopyDag(local);
    if (IsType(name, NAME)) {
      name[0] &= ~kSimplifiedBit;
      DagOp(name, 1) = nullptr;
      DagOp(name, 2) = EmptyExpseq;
    }
    DagOp(copy, i) = keepTypes && type != nullptr ? new3(DagTypeBits(DCOLON), name, type) : name;
  }
  return copy;
}

static inline DAG CopyLocals(DAG locals) { return locals == EmptyExpseq ? EmptyExpseq : CopyDeclaredLocals(locals); }

namespace {
struct InvocationNames {
  DAG printlevel, integer, list;
};
InvocationNames MakeInvocationNames() {
  return InvocationNames{naminstall("printlevel"), naminstall("integer"), naminstall("list")};
}
}  // namespace

static inline int32_t GlobalPrintlevel() {
  DAG v = DagOp((NamesOfTheTable<InvocationNames, MakeInvocationNames>().printlevel), 1);
  return v != nullptr && IsImmediate(v) ? int32_t(ImmediateValue(v)) : 1;
}

static inline bool NeedsCheck(DAG parameter) { return IsType(parameter, DCOLON) || IsType(parameter, ASSIGN); }

// Position-by-position binding of a procedure without keyword parameters,
// from parameter from on (those before it bind as they stand).
[[gnu::noinline]] static DAG BindPositionalFrom(DAG procedure, DAG procname, DAG arguments, DAG calledName, Word from,
                                                _ThreadLocalData *state) {
  DAG parameters = DagOp(procedure, kParameters);
  Word nparams = DagLength(parameters) - 1, nargs = DagLength(arguments) - 1;
  DAG bound = arguments;
  if (nargs < nparams) {
    bound = NewExpseqOf(nparams);
    for (Word i = 1; i <= nargs; i++) DagOp(bound, i) = DagOp(arguments, i);
    for (Word i = nargs + 1; i <= nparams; i++) DagOp(bound, i) = EmptyExpseq;
  }
  Word checked = nparams < nargs ? nparams : nargs;
  bool any = false;
  for (Word i = from; i <= checked && !any; i++) any = NeedsCheck(DagOp(parameters, i));
  if (!any) return bound;
  CurrentDepth(state) += kProcedureDepth;
  for (Word i = from; i <= checked; i++) {
    DAG parameter = DagOp(parameters, i);
    if (!NeedsCheck(parameter)) continue;
    // A value of the builtin type a parameter names binds as it is.
    if (IsType(parameter, DCOLON) && PassesBuiltinTypeName(DagOp(bound, i), DagOp(parameter, 2), state)) continue;
    DAG r = BindArguments(int64_t(i), parameters, DagOp(bound, i), procname, calledName, nullptr, -1, 0, procedure);
    if (r != nullptr) {
      if (bound == arguments) bound = ShallowCopyDag(arguments);
      DagOp(bound, i) = r;
    }
  }
  CurrentDepth(state) -= kProcedureDepth;
  return bound;
}

// Whether the parameter n::integer or L::list (the names themselves) passes
// the argument v as the builtin rule of its type passes it, answered before
// the rule is looked up: an immediate is an integer, a LIST node a list.
// False when the rule has to be asked (PassesBuiltinTypeName then decides).
static inline bool PassesCommonBuiltinType(DAG parameter, DAG v, _ThreadLocalData *state) {
  if ((parameter[0] & kTypeMask) != DagTypeBits(DCOLON)) return false;
  DAG type = DagOp(parameter, 2);
  const InvocationNames &n = NamesOfTheTable<InvocationNames, MakeInvocationNames>();
  if (type == n.integer) {
    if (!IsImmediate(v)) return false;
  } else if (type == n.list) {
    if (!IsType(v, LIST)) return false;
  } else {
    return false;
  }
  return IsSimplified(type) && state->SimplifierScope == 0;
}

// The arguments bound as they stand when none is missing and every parameter
// that needs a check names a builtin type the argument has; otherwise from
// the first parameter that needs more.
[[gnu::noinline]] static DAG BindCheckedPositional(DAG procedure, DAG procname, DAG arguments, DAG calledName,
                                                   Word from, _ThreadLocalData *state) {
  DAG parameters = DagOp(procedure, kParameters);
  Word nparams = DagLength(parameters) - 1, nargs = DagLength(arguments) - 1;
  if (nargs >= nparams) {
    // Integer and list parameters passing their arguments first, without the
    // rule lookup.
    for (; from <= nparams; from++) {
      DAG parameter = DagOp(parameters, from);
      if (NeedsCheck(parameter) && !PassesCommonBuiltinType(parameter, DagOp(arguments, from), state)) break;
    }
    if (from > nparams) return arguments;
    CurrentDepth(state) += kProcedureDepth;
    for (; from <= nparams; from++) {
      DAG parameter = DagOp(parameters, from);
      if (!NeedsCheck(parameter)) continue;
      if (!IsType(parameter, DCOLON) ||
          !PassesBuiltinTypeName(DagOp(arguments, from), DagOp(parameter, 2), state))
        break;
    }
    CurrentDepth(state) -= kProcedureDepth;
    if (from > nparams) return arguments;
  }
  return BindPositionalFrom(procedure, procname, arguments, calledName, from, state);
}

// The arguments bound as they stand when none is missing and no parameter
// has a type or a default to bind them by, the commonest binding.
static inline DAG BindPositional(DAG procedure, DAG procname, DAG arguments, DAG calledName,
                                 _ThreadLocalData *state) {
  DAG parameters = DagOp(procedure, kParameters);
  Word nparams = DagLength(parameters) - 1, nargs = DagLength(arguments) - 1;
  Word from = 1;
  if (nargs >= nparams) {
    while (from <= nparams && !NeedsCheck(DagOp(parameters, from))) from++;
    if (from > nparams) return arguments;
  }
  return BindCheckedPositional(procedure, procname, arguments, calledName, from, state);
}

// A body procname(args) (uneval quoted): the call answers itself unevaluated.
[[gnu::noinline]] static bool IsProcnameArgsCall(DAG body) {
  DAG call = DagOp(body, 1);
  if (!IsType(call, FUNCTION)) return false;
  DAG head = DagOp(call, 1), args = DagOp(call, 2);
  if (!IsType(head, PARAM) || ReferenceIndex(head) != -2) return false;
  if (IsType(args, EXPSEQ) && DagLength(args) == 2) args = DagOp(args, 1);
  return IsType(args, PARAM) && ReferenceIndex(args) == -1;
}
static inline bool IsProcnameArgsBody(DAG body) { return IsType(body, UNEVAL) && IsProcnameArgsCall(body); }

static void CheckReturnType(DAG procedure, DAG procname, DAG value, _ThreadLocalData *state) {
  if (DagLength(procedure) != 12 || AssertLevelOption() != 2) return;
  DAG type = DagOp(procedure, kReturnType);
  if (type == nullptr || type == EmptyExpseq) return;
  type = LookupFrameValue(type, state);
  if (CheckType(value, type)) return;
  state->ErrorKind = kErrorAssertion;
  DAG shownType = IsType(type, EXPSEQ) ? new2(DagTypeBits(LIST), type) : type;
  DAG shownValue = IsType(value, EXPSEQ) ? new2(DagTypeBits(LIST), value) : value;
  KernelException(kMsgReturnType, ProcedureDisplayName(procname), shownType, shownValue);
}

// The hardware-float option converts float arguments before the body runs;
// the bound sequence may be the caller's, so it is copied first.
static DAG ConvertFloatArguments(DAG bound, DAG arguments, _ThreadLocalData *state) {
  for (Word i = DagLength(bound) - 1; i >= 1; i--) {
    DAG a = DagOp(bound, i);
    if (!IsType(a, FLOAT) && !IsType(a, COMPLEX)) continue;
    if (bound == arguments) bound = ShallowCopyDag(arguments);
    DagOp(bound, i) = Simplify(ConvertToHardwareFloat(a), 1, state);
  }
  return bound;
}

// ---------------------------------------------------------------------------
// goto and _stat[n]
// ---------------------------------------------------------------------------

static bool FindTarget(StatementResult *result, DAG body, DAG target, int64_t position, bool *found,
                       _ThreadLocalData *state) {
  Word n = DagLength(body);
  for (Word i = 1; i < n; i++) {
    DAG s = DagOp(body, i);
    Word resume = 0;
    if (*found) {
      resume = i;
    } else if (position > 0 ? int64_t(i) == position : s == target) {
      *found = true;
      resume = position > 0 ? i : i + 1;
    } else if (IsType(s, IF) && position <= 0) {
      Word m = DagLength(s);
      for (Word j = 2; j < m; j += (j + 1 < m ? 2 : 1)) {
        DAG branch = DagOp(s, j);
        if (IsType(branch, STATSEQ)) {
          FindTarget(result, branch, target, position, found, state);
          if (*found) break;
        }
        if (j + 1 >= m) break;
      }
      if (*found) {
        if (result->code == kResultReturn) return true;
        continue;
      }
      continue;
    } else {
      continue;
    }
    if (resume == i && *found && s != nullptr && (position > 0 || s != target)) {
      ExecuteStatementNested(result, s, kProcedureBodyFlags, state);
      if (result->code == kResultReturn) return true;
    }
  }
  return *found;
}

StatementResult *LocateStatementTarget(StatementResult *result, DAG body, DAG target, _ThreadLocalData *state) {
  result->code = kResultNothing;
  result->value = nullptr;
  if (!IsType(body, STATSEQ)) return result;
  int64_t position = 0;
  if (IsType(target, TABLEREF) && DagOp(target, 1) == ExecNames().stat) {
    DAG index = DagOp(target, 2);
    if (IsType(index, EXPSEQ) && DagLength(index) == 2 && IsImmediate(DagOp(index, 1)) &&
        ImmediateValue(DagOp(index, 1)) >= 0)
      position = ImmediateValue(DagOp(index, 1));
  }
  bool found = false;
  FindTarget(result, body, target, position, &found, state);
  return result;
}

static bool IsGotoCall(DAG x) { return IsType(x, FUNCTION) && DagOp(x, 1) == ExecNames().gotoName; }

static DAG ResumeAtGoto(DAG body, DAG call, _ThreadLocalData *state) {
  DAG args = DagOp(call, 2);
  DAG target = IsType(args, EXPSEQ) && DagLength(args) >= 2 ? DagOp(args, 1) : args;
  StatementResult r;
  LocateStatementTarget(&r, body, target, state);
  if (r.code == kResultReturn) return state->PendingControl;
  if (r.code == kResultNothing) KernelException(kMsgUndefinedLabel);
  return r.value;
}

// ---------------------------------------------------------------------------
// The call
// ---------------------------------------------------------------------------

// The traceback may keep an activation's words after the call is gone: an
// argument sequence laid out in the caller's frame is copied to the heap
// (without simplifying: an error is passing through).
static void KeepArgumentsOutOfFrame(ActivationRecord *a) {
  DAG passed = a->passedArguments;
  if (!IsStackNode(passed)) return;
  DAG copy = ShallowCopyDag(passed);
  if (a->boundParameters == passed) a->boundParameters = copy;
  a->passedArguments = copy;
}

// The caller's context back after a normal exit. While the activation still
// shares its caller's environment vector, both have the same handlers and
// the evalf remember table stays, so the caller's frame is made current
// without the general comparison.
static inline void LeaveActivation(CatchFrame *frame, CatchFrame *caller, _ThreadLocalData *state) {
  ActivationRecord *back = caller->activation != nullptr ? caller->activation : &state->baseActivation;
  if (state->currentCatchFrame == frame && frame->activation->environment == back->environment) {
    state->currentCatchFrame = caller;
    return;
  }
  RestoreContext(caller, state);
}

// An encrypted body's procedure as the decipherment gives it (setting the
// global printlevel to 1), or the procedure itself.
[[gnu::noinline]] static DAG DecipheredProcedure(DAG procedure) {
  DAG body = DagOp(procedure, kBody);
  DAG text = IsType(body, STRING) ? body
             : (IsType(body, STATSEQ) && DagLength(body) == 2 && IsType(DagOp(body, 1), STRING)) ? DagOp(body, 1)
                                                                                               : nullptr;
  DAG deciphered = text != nullptr ? DecipherProcedureBody(text) : nullptr;
  if (!IsType(deciphered, PROC)) return procedure;
  DagOp(ExecNames().printlevel, 1) = ImmediateInt(1);
  return deciphered;
}

// Binding after the call's frame exists (a kernel call of a library
// procedure): a failing check makes the caller's frame current first.
[[gnu::noinline]] static void BindInFrame(ActivationRecord *activation, CatchFrame *frame, CatchFrame *caller,
                                          int32_t savedCount, DAG calledName) {
  DAG procedure = activation->thisproc, procname = activation->procname;
  DAG arguments = activation->passedArguments, bound = activation->boundParameters;
  DAG parameters = DagOp(procedure, kParameters);
  int64_t npos = PositionalParameterCount(procedure);
  Word n = DagLength(parameters) - 1, m = DagLength(bound) - 1;
  Word count = n < m ? n : m;
  frame->depth += kProcedureDepth;
  for (Word i = 1; i <= count; i++) {
    DAG p = DagOp(parameters, i);
    int mode = int64_t(i) > npos ? 2 : IsType(p, ASSIGN) ? 1 : 0;
    DAG r = BindArguments(int64_t(i), parameters, DagOp(bound, i), procname, calledName, caller, savedCount, mode,
                          procedure);
    if (r != nullptr) {
      if (bound == arguments) bound = activation->boundParameters = ShallowCopyDag(arguments);
      DagOp(bound, i) = r;
    }
  }
  frame->depth -= kProcedureDepth;
}

// A body that is one expression of a machine-word value (a constant, a
// parameter bound to a word, a sum of such words): run as the statement
// executor runs it while the statement prologue has nothing to do (no step
// stop due, no interrupt answer, no time limit) and the value is not to be
// shown at this depth: the statement's state cleared, the value into the
// activation's history, the pending events serviced. False, with nothing
// done, for any other body or case (the executor then runs it).
[[gnu::noinline]] static DAG QuickBodySumOfTerms(DAG body, ActivationRecord *a) {
  DAG v;
  return QuickWordSumIn<true>(body, a, &v) ? v : nullptr;
}

// The word value of a body that is a sum, or null. Out of line, so that the
// caller's frame stays small for the bodies that are no sum; the sum of two
// parameters (a + b) without a frame of its own.
[[gnu::noinline]] static DAG QuickBodySum(DAG body, ActivationRecord *a) {
  DAG v;
  if (DAG p, q; IsQuickParameterPair(body, &p, &q)) return QuickParameterPairSum(p, q, a, &v) ? v : nullptr;
  return QuickBodySumOfTerms(body, a);
}

[[gnu::always_inline]] static inline bool RunWordBody(StatementResult *result, DAG body, CatchFrame *frame,
                                                     ActivationRecord *a, _ThreadLocalData *state) {
  DAG v = body;
  if (!IsImmediate(body)) {
    if (body == nullptr) return false;
    Word t = body[0] & kTypeMask;
    if (t == DagTypeBits(PARAM)) {
      v = QuickParameterValueIn(body, a);
      if (v == nullptr || !IsImmediate(v)) return false;
    } else if (t == DagTypeBits(SUM)) {
      v = QuickBodySum(body, a);
      if (v == nullptr) return false;
    } else {
      return false;
    }
  }
  int32_t depth = frame->depth + 1;
  if ((state->stopDepth != 0 && state->stopDepth >= depth) ||
      InterruptAnswer.load(std::memory_order_relaxed) != -1 || state->timeLimitDeadline != 0 ||
      depth < 4 * a->printlevel + 6)
    return false;
  state->ErrorAsResult = 0;
  state->ExpectedResultCount = 0;
  a->ans = v;
  a->percent3 = a->percent2;
  a->percent2 = a->percent1;
  a->percent1 = v;
  result->code = kResultValue;
  result->value = v;
  ServiceEventsAfterStatement(state);
  return true;
}

// The entry trace of a call: answers the trace name.
[[gnu::noinline]] static DAG SendEntryTrace(ActivationRecord *activation, _ThreadLocalData *state) {
  DAG traceName = CurrentProcedureName(1, state);
  DAG arguments = ActivationArguments(activation, state);
  SendTrace(new4(DagTypeBits(DEBUG), ImmediateInt(1), traceName, arguments));
  return traceName;
}

// One call. Plain: the caller has found that the procedure TakesFrameArguments
// and binds now, so that the keyword binding, the encrypted body, the traces
// of the procedure's own options, the hardware-float and external kinds and
// remember tables are known not to apply.
// knownOptions is the procedure's option word when Plain.
template <bool Plain>
[[gnu::always_inline]] static inline DAG InvokeProcedureAs(DAG procedure, DAG arguments, DAG calledName, int bindNow,
                                                          Word knownOptions, _ThreadLocalData *state) {
  if (ProfilingCalls()) TraceKernelCall(1, DagText(ConvertExprToString(calledName)), CurrentDepth(state));
  CheckStackDepth(state);

  Word options = Plain ? knownOptions : OptionWordOf(procedure);
  DAG procname = calledName;
  if (OptionKindOf(options) == kOptionKindProcname) procname = ExecutingActivation(state)->procname;

  DAG bound = arguments;
  int32_t keywordCount = 0;
  if (Plain || bindNow) {
    if (!Plain && (procedure[0] & kKeywordBindingBit)) {
      int64_t npos = PositionalParameterCount(procedure);
      keywordCount = int32_t(BindKeywordArguments(procedure, procname, arguments, calledName, npos, &bound, state));
    } else {
      bound = BindPositional(procedure, procname, arguments, calledName, state);
    }
  }

  CatchFrame *caller = state->currentCatchFrame;
  int32_t savedCount = state->ExpectedResultCount;
  DAG body = DagOp(procedure, kBody);

  if (!Plain && (options & kOptionEncrypted)) {
    procedure = DecipheredProcedure(procedure);
    body = DagOp(procedure, kBody);
  }
  if (IsProcnameArgsBody(body)) {
    if (ProfilingCalls()) TraceKernelCall(0, DagText(ConvertExprToString(calledName)), CurrentDepth(state));
    state->ExpectedResultCount = savedCount;
    return Simplify(newFUNCTION(procname, arguments), 0, state);
  }

  ActivationRecord activation;
  activation.parent = ExecutingActivation(state);
  activation.locals = CopyLocals(DagOp(procedure, kLocals));
  activation.boundParameters = bound;
  activation.passedArguments = arguments;
  activation.cachedRest = nullptr;
  activation.cachedOptions = nullptr;
  activation.procname = procname;
  activation.thisproc = procedure;
  activation.statement = body;
  activation.percent1 = activation.percent2 = activation.percent3 = activation.ans = EmptyExpseq;
  activation.environment = activation.parent->environment;
  uint8_t entryOnly = 0;
  bool traced =
      !Plain && (options & (kOptionTrace | kOptionTraceLevel)) && IsProcedureTraced(procedure, &entryOnly, state);
  activation.printlevel = traced ? kTracedPrintlevel : GlobalPrintlevel();
  activation.optionCount = keywordCount;
  activation.expectedResults = savedCount;
  activation.flags = !Plain && OptionKindOf(options) == kOptionKindHfloat ? 1 : 0;
  activation.markEpoch = 255;
  if (activation.flags) bound = activation.boundParameters = ConvertFloatArguments(bound, arguments, state);

  CatchFrame frame{&ExecutionTrapMarker, &activation, caller->depth, caller->mode};
  DAG traceName = nullptr;
  DAG value = nullptr;
  {
    ProcedureLockHold lock(state);
    try {
      state->currentCatchFrame = &frame;
      if (!Plain && !bindNow) BindInFrame(&activation, &frame, caller, savedCount, calledName);
      if (frame.depth + 14 < 4 * activation.printlevel || entryOnly) traceName = SendEntryTrace(&activation, state);
      frame.depth += kProcedureDepth;
      lock.Take(options);
      StatementResult result;
      if (!Plain && OptionKindOf(options) == kOptionKindCallExternal && IsType(body, FUNCTION)) {
        value = CallExternalBody(body);
      } else {
        if (!RunWordBody(&result, body, &frame, &activation, state))
          ExecuteStatementNested(&result, body, kProcedureBodyFlags, state);
        switch (result.code) {
          case kResultReturn:
            value = state->PendingControl;
            break;
          case kResultLoopControl:
            lock.Release();
            CheckLoopControl(state->PendingControl, 1);
            value = EmptyExpseq;
            break;
          default:
            value = result.code == kResultValue ? result.value : EmptyExpseq;
        }
      }
    } catch (const KernelJump &jump) {
      switch (jump.code) {
        case kJumpError: {
          if (traceName != nullptr) traceName = CurrentProcedureName(0, state);
          lock.Release();
          state->currentCatchFrame = &frame;
          KeepArgumentsOutOfFrame(&activation);
          RecordTracebackFrame(&activation);
          RestoreContext(caller, state);
          state->ExpectedResultCount = savedCount;
          if (traceName != nullptr)
            SendTrace(new5(DagTypeBits(DEBUG), ImmediateInt(10), traceName, ReadErrorName(state->lasterrorName),
                           CurrentProcedureName(2, state)));
          if (ProfilingCalls()) TraceKernelCall(0, DagText(ConvertExprToString(calledName)), caller->depth);
          if (state->ErrorKind != kErrorOrdinary) CheckStopOnError();
          throw;
        }
        case kJumpBreak:
          lock.Release();
          RestoreContext(caller, state);
          state->ExpectedResultCount = savedCount;
          CheckLoopControl(state->PendingControl, 1);
          value = EmptyExpseq;
          break;
        case kJumpReturn: {
          lock.Release();
          // A goto resumes the body at its label; the resumed statements may
          // jump again (another goto, or a return), which lands here too.
          DAG pending = state->PendingControl;
          while (IsGotoCall(pending)) {
            state->currentCatchFrame = &frame;
            try {
              value = ResumeAtGoto(body, pending, state);
              pending = nullptr;
            } catch (const KernelJump &again) {
              if (again.code != kJumpReturn) {
                RestoreContext(caller, state);
                state->ExpectedResultCount = savedCount;
                throw;
              }
              pending = state->PendingControl;
            }
          }
          if (pending != nullptr) value = pending;
          break;
        }
        default:
          RestoreContext(caller, state);
          state->ExpectedResultCount = savedCount;
          if (jump.code == kJumpStop || jump.code == kJumpThreadExit) throw;
          notimpl(kMsgInternalCall);
      }
    }
  }

  // Normal exit: remember, return type, then the caller's context.
  if (traceName != nullptr) traceName = CurrentProcedureName(0, state);
  state->currentCatchFrame = &frame;
  try {
    if (!Plain && (options & (kOptionRemember | kOptionCache)))
      RecordRemembered(procedure, procname, ActivationArguments(&activation, state), value, state);
    CheckReturnType(procedure, procname, value, state);
  } catch (...) {
    RestoreContext(caller, state);
    state->ExpectedResultCount = savedCount;
    throw;
  }
  LeaveActivation(&frame, caller, state);
  state->ExpectedResultCount = savedCount;
  if (traceName != nullptr)
    SendTrace(new5(DagTypeBits(DEBUG), ImmediateInt(2), traceName, value, CurrentProcedureName(2, state)));
  if (state->stopAfterReturn && caller->depth <= state->stopDepth) {
    state->stopDepth = kStepStopSentinel;
    state->stopAfterReturn = 0;
  }
  if (ProfilingCalls()) TraceKernelCall(0, DagText(ConvertExprToString(calledName)), caller->depth);
  return value;
}

DAG InvokeProcedure(DAG procedure, DAG arguments, DAG calledName, int bindNow, _ThreadLocalData *state) {
  return InvokeProcedureAs<false>(procedure, arguments, calledName, bindNow, 0, state);
}

DAG CallPlainProcedure(DAG f, DAG head, DAG proc, DAG options, Word word, _ThreadLocalData *state) {
  // The call's result count is its own: cleared while the arguments are
  // evaluated, put back for the procedure.
  int32_t savedCount = state->ExpectedResultCount;
  state->ExpectedResultCount = 0;
  Word work[kStackArgumentWords];
  bool module = false;
  DAG a = EvaluateFrameArgumentsHere(proc, DagOp(f, 2), work, &module, state);
  // An object among the arguments may take the call; their evaluation may
  // have given the procedure a remember table, new options (a new option
  // sequence) or started a second thread.
  if (!IsStackNode(a)) module = HoldsModule(a);
  DAG remember = DagOp(proc, kProcRemember);
  if (module || MultithreadedMode || DagOp(proc, kProcOptions) != options ||
      (remember != EmptyExpseq && remember != nullptr))
    return FinishFrameCallGenerally(proc, a, head, module, savedCount, state);
  state->ExpectedResultCount = savedCount;
  return InvokeProcedureAs<true>(proc, a, head, 1, word, state);
}

// Procedure bodies are stored in the clear: there is nothing to decipher.
DAG DecipherProcedureBody(DAG) { return nullptr; }
