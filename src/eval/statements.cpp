// The statement executor: one statement DAG run by its type, with the
// statement prologue (debugger step stops, front-end interrupts, the CPU time
// limit), the history of values, if, assignments, read and save. A return,
// break or next travels upwards as the result code, never as a throw.
#include <cstring>
#include <ctime>

#include "builtins/builtins.h"
#include "eval/assignment_internal.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "io/iolib.h"
#include "library/library.h"
#include "parse/parse.h"

static const char kMsgTimeExpired[] = "time expired";
static const char kMsgUndecidedCondition[] = "cannot determine if this expression is true or false: %1";
static const char kMsgUseStatement[] = "use statement cannot be executed";
static const char kMsgRestartNotTopLevel[] =
    "the restart command only works at the top level. It cannot be executed within a procedure, or from a "
    "file being read by the read statement.";
static const char kMsgStopDisabled[] = "done/quit/stop disabled.  Please use File->Close";
static const char kMsgMismatchedOne[] =
    "mismatched multiple assignment of %1 variables on the left side and 1 value on the right side";
static const char kMsgMismatchedMany[] =
    "mismatched multiple assignment of %1 variables on the left side and %2 values on the right side";
static const char kMsgRecursiveAssignment[] = "recursive assignment";
static const char kMsgReadNeedsFile[] = "read must have a file name";
static const char kMsgReadTooMany[] = "invalid input too many arguments to read";
const char kMsgReadOption[] = "invalid input: unrecognized option %1";
static const char kMsgReadEncoding[] = "invalid input: string expected for encoding value, but got %1";
static const char kMsgSaveTarget[] = "last argument to save must be a file or library name";
static const char kMsgSaveNoNames[] = "must specify names to save";
static const char kMsgSaveNames[] = "save can only save names";
static const char kMsgSaveEnvironment[] = "environment variable `%1` cannot be saved";
static const char kMsgSaveUnassigned[] = "unassigned variable `%1` in save statement";

static inline StatementResult *SetResult(StatementResult *r, int32_t code, DAG value) {
  r->code = code;
  r->value = value;
  return r;
}

// ---------------------------------------------------------------------------
// The time limit
// ---------------------------------------------------------------------------

[[noreturn]] static void RaiseTimeExpired(_ThreadLocalData *state) {
  state->timeLimitDeadline = 0;
  state->ErrorKind = kErrorTimeExpired;
  KernelException(kMsgTimeExpired);
}

void CheckTimeLimit(_ThreadLocalData *state) {
  if (state->timeLimitDeadline != 0 && IsTimeSliceExceeded(int64_t(state->timeLimitDeadline), state))
    RaiseTimeExpired(state);
}

void ClearStatementState(_ThreadLocalData *state) {
  state->PendingControl = nullptr;
  state->EvaluatorHook = nullptr;
  state->ExpectedResultCount = 0;
  state->EvaluatorHookActive = 0;
}

// ---------------------------------------------------------------------------
// Values and history
// ---------------------------------------------------------------------------

// An operand's value as eval gives it, the commonest kinds without the
// evaluator's dispatch: a bound positional parameter or a plain local of the
// frame is its frame value (as the evaluator's own quick reads answer them),
// a sum goes to the sum evaluator, as eval would send it.
[[gnu::noinline]] static DAG EvalOperandQuickly(DAG x, _ThreadLocalData *state) {
  Word t = x[0] & kTypeMask;
  if (t == DagTypeBits(PARAM)) {
    if (DAG v = QuickParameterValue(x, state)) return v;
  } else if (t == DagTypeBits(LOCAL)) {
    if (DAG v = QuickLocalValue(x, state)) return v;
  } else if (t == DagTypeBits(SUM)) {
    return EvalSum(x, state);
  }
  return eval(x, nullptr, state);
}

static inline DAG EvaluateExpressionStatement(DAG statement, int flags, _ThreadLocalData *state) {
  if (__builtin_expect((flags & UseEvaluatorHook) && state->EvaluatorHookActive, 0)) {
    if (statement == EmptyExpseq) return statement;
    DAG call = newFUNCTION(state->EvaluatorHook, new2(DagTypeBits(EXPSEQ), statement));
    return Simplify(eval(call, nullptr, state), 1, state);
  }
  // A sum (a + b as a procedure's last statement) goes to its evaluator
  // from here, as EvalOperandQuickly would send it.
  DAG v = !IsNode(statement)               ? statement
          : IsType(statement, SUM)         ? EvalSum(statement, state)
                                           : EvalOperandQuickly(statement, state);
  if (IsImmediate(v)) return v;
  if (IsType(v, SUM) || IsType(v, PROD)) v = SimplifyRelationArithmetic(v);
  return Simplify(v, 1, state);
}

[[gnu::always_inline]] static inline void ShiftHistoryHere(ActivationRecord *a, DAG value) {
  ShiftValueHistory(a, value);
}

static void ShiftHistory(ActivationRecord *a, DAG value) { ShiftHistoryHere(a, value); }

static bool DepthAllowsDisplay(_ThreadLocalData *state) {
  return CurrentDepth(state) < 4 * ExecutingActivation(state)->printlevel + 6;
}

// The display of a statement's value, out of line: statements inside
// procedures seldom reach it.
[[gnu::noinline]] static StatementResult *ShowStatementValue(StatementResult *result, DAG statement, DAG value,
                                                             _ThreadLocalData *state) {
  if (!IsOperatorAssignmentCall(statement)) {
    TraceStatement(2, state);
    InterfaceCallback(NewStreamCall(ExecNames().interfaceResult, new2(DagTypeBits(EXPSEQ), value)));
  }
  return SetResult(result, kResultValue, value);
}

static inline StatementResult *KeepValueInHistory(StatementResult *result, DAG statement, DAG value, int flags,
                                           _ThreadLocalData *state) {
  ShiftHistory(ExecutingActivation(state), value);
  if ((flags & ShowValue) && (IsImmediate(value) || value != EmptyExpseq) && DepthAllowsDisplay(state))
    return ShowStatementValue(result, statement, value, state);
  return SetResult(result, kResultValue, value);
}

// A top-level statement's value: a value marked to stay out of the history
// is answered without it.
[[gnu::noinline]] static StatementResult *FinishTopLevelValue(StatementResult *result, DAG statement, DAG value,
                                                              int flags, _ThreadLocalData *state) {
  if (IsType(value, FUNCTION) && DagOp(value, 1) == ExecNames().noHistory)
    return SetResult(result, kResultValue, UnwrapSingleton(DagOp(value, 2)));
  return KeepValueInHistory(result, statement, value, flags, state);
}

[[gnu::always_inline]] static inline StatementResult *FinishValueStatement(StatementResult *result, DAG statement,
                                                                         DAG value, int flags,
                                                                         _ThreadLocalData *state) {
  // An immediate (the commonest value inside procedures) is neither a
  // sequence nor the empty sequence.
  if (!IsImmediate(value)) {
    value = UnwrapSingleton(value);
    if (IsEmptySequence(value)) value = EmptyExpseq;
  }
  if (!(flags & KeepHistory)) return SetResult(result, kResultValue, value);
  if (flags & TopLevel) {
    // A word shown nowhere (a colon) goes into the history here: it is no
    // value marked to stay out of it.
    if (IsImmediate(value) && !(flags & ShowValue)) {
      ShiftHistoryHere(ExecutingActivation(state), value);
      return SetResult(result, kResultValue, value);
    }
    return FinishTopLevelValue(result, statement, value, flags, state);
  }
  return KeepValueInHistory(result, statement, value, flags, state);
}

// ---------------------------------------------------------------------------
// if
// ---------------------------------------------------------------------------

static bool IsLogicalNode(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = DagType(x);
  return t == AND || t == NOT || t == OR || t == XOR || t == IMPLIES;
}

// A relation between two word-sized integers (n < 2 in a recursion) decided
// without building, simplifying and then testing the relation: -1 when the
// operands are not both immediate (*evaluated then holds eval(condition)).
static inline int CompareImmediates(DAG condition, DAG *evaluated, _ThreadLocalData *state) {
  DagTypeId t = DagType(condition);
  DAG left = DagOp(condition, 1), right = DagOp(condition, 2);
  // As eval does for a relation: the left side first, then the right.
  DAG l = IsNode(left) ? EvalOperandQuickly(left, state) : left;
  DAG r = IsNode(right) ? EvalOperandQuickly(right, state) : right;
  if (IsImmediate(l) && IsImmediate(r)) {
    int64_t a = ImmediateValue(l), b = ImmediateValue(r);
    switch (t) {
      case LESSTHAN: return a < b;
      case LESSEQ: return a <= b;
      case EQUATION: return a == b;
      default: return a != b;
    }
  }
  *evaluated = (l == left && r == right) ? condition : new3(condition[0] & kTypeMask, l, r);
  return -1;
}

static inline bool IsPlainRelation(DAG x) {
  if (!IsNode(x) || DagLength(x) != 3) return false;
  DagTypeId t = DagType(x);
  return t == LESSTHAN || t == LESSEQ || t == EQUATION || t == INEQUAT;
}

// The boolean answer of a condition: true or false; anything undecided raises.
static bool DecideAnswer(DAG answer, _ThreadLocalData *state) {
  const ExecutionNames &n = ExecNames();
  if (answer == n.trueName) return true;
  if (answer == n.falseName || answer == n.failName) return false;
  KernelException(kMsgUndecidedCondition, Simplify(answer, 1, state));
}

// The conditions other than a relation of two words, out of line.
[[gnu::noinline]] static bool EvaluateOtherCondition(DAG condition, DAG evaluated, _ThreadLocalData *state) {
  const ExecutionNames &n = ExecNames();
  DAG answer;
  if (evaluated != nullptr) {
    answer = EvalBooleanFailStops(Simplify(evaluated, 1, state), state);
  } else if (IsLogicalNode(condition)) {
    answer = EvalBooleanFailStops(condition, state);
    if (answer != n.falseName && answer != n.failName && answer != n.trueName)
      answer = EvalBooleanFailStops(answer, state);
  } else {
    answer = EvalBooleanFailStops(Simplify(eval(condition, nullptr, state), 1, state), state);
  }
  return DecideAnswer(answer, state);
}

[[gnu::always_inline]] static inline bool DecideCondition(DAG condition, _ThreadLocalData *state) {
  DAG evaluated = nullptr;
  if (IsPlainRelation(condition)) {
    int decided = CompareImmediates(condition, &evaluated, state);
    if (decided >= 0) return decided != 0;
  }
  return EvaluateOtherCondition(condition, evaluated, state);
}

bool EvaluateCondition(DAG condition, _ThreadLocalData *state) { return DecideCondition(condition, state); }

static StatementResult *ExecuteIf(StatementResult *result, DAG node, int flags, _ThreadLocalData *state);
[[gnu::always_inline]] static inline StatementResult *ExecuteIfHere(StatementResult *result, DAG node, int flags,
                                                                    _ThreadLocalData *state);
static inline StatementResult *ExecuteAssignment(StatementResult *result, DAG node, int flags, _ThreadLocalData *state);

// The kinds of statement a nested level runs without the executor's own
// call while the prologue is idle: an expression whose value is the
// statement's (a call, a sum, a name of the frame), an if, an assignment.
enum class QuickKind { kNone, kValue, kIf, kAssign };

static inline QuickKind QuickKindOf(DAG statement) {
  constexpr uint64_t kValueTypes = (uint64_t(1) << SUM) | (uint64_t(1) << PROD) | (uint64_t(1) << PARAM) |
                                   (uint64_t(1) << LOCAL);
  if (!IsNode(statement)) return QuickKind::kValue;
  DagTypeId t = HeaderType(statement[0]);
  if ((kValueTypes >> t) & 1) return QuickKind::kValue;
  if (t == IF) return QuickKind::kIf;
  if (t == ASSIGN) return QuickKind::kAssign;
  if (t == FUNCTION && DagOp(statement, 1) != ExecNames().local) return QuickKind::kValue;
  return QuickKind::kNone;
}

static inline DAG EvaluateExpressionStatement(DAG statement, int flags, _ThreadLocalData *state);
[[gnu::always_inline]] static inline StatementResult *FinishValueStatement(StatementResult *result, DAG statement,
                                                                         DAG value, int flags,
                                                                         _ThreadLocalData *state);

// ExecuteStatementNested's work, with the executor's steps done in place for
// the quick kinds: the depth, the current statement, the cleared
// error-as-result mode and result count, the statement by its kind, the
// pending events. Any other statement, or a prologue with something to do,
// goes through the executor. With IfHere an if's own work is done in this
// frame too (at one site only: an if nests others through its branches).
template <bool IfHere = false>
[[gnu::always_inline]] static inline void RunNestedQuick(StatementResult *result, DAG statement, int flags,
                                                         _ThreadLocalData *state) {
  QuickKind kind = QuickKindOf(statement);
  CatchFrame *frame = state->currentCatchFrame;
  if (kind == QuickKind::kNone || !PrologueIdle(frame->depth + 1, state)) {
    RunNestedStatement(result, statement, flags, state);
    return;
  }
  frame->depth++;
  ExecutingActivation(state)->statement = statement;
  state->ErrorAsResult = 0;
  state->ExpectedResultCount = 0;
  if (kind == QuickKind::kValue)
    FinishValueStatement(result, statement, EvaluateExpressionStatement(statement, flags, state), flags, state);
  else if (kind == QuickKind::kIf && IfHere)
    ExecuteIfHere(result, statement, flags, state);
  else if (kind == QuickKind::kIf)
    ExecuteIf(result, statement, flags, state);
  else
    ExecuteAssignment(result, statement, flags, state);
  frame->depth--;
  ServiceEventsAfterStatement(state);
}

// The depth is raised and lowered by hand rather than by a guard object: an
// error leaves through a trap, which makes its own frame current again and
// so puts the depth back with it.
[[gnu::always_inline]] static inline StatementResult *ExecuteIfHere(StatementResult *result, DAG node, int flags,
                                                                    _ThreadLocalData *state) {
  SetResult(result, kResultNothing, nullptr);
  flags &= ~UseEvaluatorHook;
  CurrentDepth(state) += 3;
  Word n = DagLength(node);
  // Operands come in (condition, branch) pairs; an odd operand count ends
  // with the else branch.
  Word pairsEnd = (n % 2 == 0) ? n - 2 : n - 1;
  DAG branch = nullptr;
  for (Word i = 1; i + 1 <= pairsEnd; i += 2) {
    if (DecideCondition(DagOp(node, i), state)) {
      branch = DagOp(node, i + 1);
      break;
    }
  }
  if (branch == nullptr && n % 2 == 0) branch = DagOp(node, n - 1);
  if (branch != nullptr)
    RunNestedQuick(result, branch, flags & ~OutermostStatement, state);
  else
    SetResult(result, kResultValue, EmptyExpseq);
  CurrentDepth(state) -= 3;
  return result;
}

static StatementResult *ExecuteIf(StatementResult *result, DAG node, int flags, _ThreadLocalData *state) {
  return ExecuteIfHere(result, node, flags, state);
}

// ---------------------------------------------------------------------------
// Assignments
// ---------------------------------------------------------------------------

static DAG StripTypeAssertions(DAG target) {
  while (IsType(target, DCOLON)) target = DagOp(target, 1);
  return target;
}

static bool IsReadlibOfQuoted(DAG value, DAG target) {
  if (!IsType(value, FUNCTION) || DagOp(value, 1) != ExecNames().readlib) return false;
  DAG args = DagOp(value, 2);
  if (!IsType(args, EXPSEQ) || DagLength(args) < 2) return false;
  DAG first = DagOp(args, 1);
  return IsType(first, UNEVAL) && DagOp(first, 1) == target;
}

static DAG ExecuteMultipleAssignment(DAG targets, DAG right, int flags, _ThreadLocalData *state) {
  Word count = DagLength(targets) - 1;
  if (IsType(right, FUNCTION)) state->ExpectedResultCount = int32_t(count);
  DAG values = EvaluateExpressionStatement(right, flags, state);
  if (!IsType(values, EXPSEQ)) KernelException(kMsgMismatchedOne, ImmediateInt(int64_t(count)));
  if (DagLength(values) - 1 != count)
    KernelException(kMsgMismatchedMany, ImmediateInt(int64_t(count)), ImmediateInt(int64_t(DagLength(values) - 1)));
  DAG stored = NewExpseqOf(count);
  DAG shownTargets = NewExpseqOf(count);
  bool split = TraceSplitMultipleAssignOption();
  for (Word i = 1; i <= count; i++) {
    DAG target = EvalLeftHandSide(DagOp(targets, i), state);
    DAG value = UnwrapSingleton(DagOp(values, i));
    if ((flags & TopLevel) && value != target && HasSubexprNoProcsQuotes(value, target) &&
        !IsReadlibOfQuoted(value, target))
      KernelException(kMsgRecursiveAssignment);
    if (split)
      assign(target, value, state);
    else
      AssignStatementValue(target, value, state);
    if (target == ExecNames().libname) value = DagOp(ExecNames().libname, 1);
    DagOp(stored, i) = value;
    DagOp(shownTargets, i) = StripTypeAssertions(target);
  }
  DAG value = Simplify(stored, 1, state);
  if (!split) ShowStatementResult(shownTargets, value, Word(flags), state);
  return value;
}

[[gnu::always_inline]] static inline StatementResult *ExecuteAssignment(StatementResult *result, DAG node, int flags,
                                          _ThreadLocalData *state) {
  DAG left = DagOp(node, 1);
  DAG value;
  if (value = DagOp(node, 2);
      IsType(left, LOCAL) && (AssignWordSumToFrameLocal(left, &value, Word(flags), state) ||
                              AssignFrameLocal(left, &value, Word(flags), state))) {
  } else if (IsType(left, NAME)) {
    return ExecuteNameAssignment(result, node, flags, state);
  } else if (IsType(left, EXPSEQ)) {
    value = ExecuteMultipleAssignment(left, DagOp(node, 2), flags, state);
  } else if ((IsType(left, TABLEREF) || IsType(left, FUNCTION)) && QuickAssignRtableElement(left, &value, Word(flags), state)) {
  } else {
    DAG target = EvalLeftHandSide(left, state);
    value = DagOp(node, 2);
    AssignValue(&target, &value, 1, Word(flags), state);
  }
  if (flags & KeepHistory) ShiftHistoryHere(ExecutingActivation(state), value);
  return SetResult(result, kResultValue, value);
}

// ---------------------------------------------------------------------------
// read and save
// ---------------------------------------------------------------------------

static bool IsTextNode(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

static DAG ReadFileName(DAG operand, _ThreadLocalData *state) {
  DAG v = eval(operand, nullptr, state);
  if (!IsType(v, EXPSEQ)) return v;
  Word n = DagLength(v) - 1;
  if (n == 0) KernelException(kMsgReadNeedsFile);
  if (n == 1) return DagOp(v, 1);
  if (n > 2) KernelException(kMsgReadTooMany);
  DAG file = DagOp(v, 1), option = DagOp(v, 2);
  if (!IsType(option, EQUATION) || DagOp(option, 1) != ExecNames().encoding) KernelException(kMsgReadOption, option);
  DAG encoding = DagOp(option, 2);
  if (!IsType(encoding, STRING)) KernelException(kMsgReadEncoding, encoding);
  if (strcmp(DagText(encoding), "utf-8") == 0) return file;
  DAG equation = new3(DagTypeBits(EQUATION), ExecNames().inputencoding, encoding);
  DAG copy = eval(new3(DagTypeBits(MEMBER), naminstall("FileTools"), naminstall("Copy")), nullptr, state);
  DAG copied = CallProcedureSeq(copy, new3(DagTypeBits(EXPSEQ), file, equation));
  if (IsType(copied, EXPSEQ) && DagLength(copied) == 3) return DagOp(copied, 2);
  return copied;
}

static StatementResult *ExecuteRead(StatementResult *result, DAG node, int flags, _ThreadLocalData *state) {
  DAG file = ReadFileName(DagOp(node, 1), state);
  if (!IsTextNode(file)) KernelException(kMsgReadNeedsFile);
  // "this://" and "kovra://" names are resolved by the source reader's own
  // opening of workbook locations.
  return SetResult(result, kResultValue, ReadSourceFile(DagText(file), 0, flags & ShowValue));
}

static void WarnUnassignedSaved(DAG name, _ThreadLocalData *state) {
  if (DagOp(name, 1) != nullptr || DagOp(name, 2) != EmptyExpseq) return;
  if (IsSpecialName(name, state) || IsEnvironmentName(name))
    KernelWarning(2, kMsgSaveEnvironment, name);
  else
    KernelWarning(2, kMsgSaveUnassigned, name);
}

// A ".k" save writes where the repositories read: under the repository lock
// in multithreaded mode, released on every way out (the region defers an
// error raised inside it until the lock is gone).
static void SaveUnderRepositoryLock(const char *path, DAG names) {
  RunLocked<MutexRegion>(RepositoryLock, [&] { OpenSaveRepository(path, names, nullptr); });
}

static StatementResult *ExecuteSave(StatementResult *result, DAG node, _ThreadLocalData *state) {
  DAG operand = DagOp(node, 1);
  bool isSequence = IsType(operand, EXPSEQ);
  DAG target = isSequence ? (DagLength(operand) > 1 ? DagOp(operand, DagLength(operand) - 1) : EmptyExpseq) : operand;
  target = eval(target, nullptr, state);
  if (!IsTextNode(target)) KernelException(kMsgSaveTarget);
  if (!isSequence || DagLength(operand) < 3) KernelException(kMsgSaveNoNames);
  Word count = DagLength(operand) - 2;
  DAG names;
  DAG first = DagOp(operand, 1);
  bool reachable = count == 1 && IsType(first, FUNCTION) && DagOp(first, 1) == ExecNames().factorial &&
                   IsType(DagOp(first, 2), EXPSEQ) && DagLength(DagOp(first, 2)) == 2 &&
                   IsType(DagOp(DagOp(first, 2), 1), NAME);
  if (reachable) {
    names = CollectReachableNames(DagOp(DagOp(first, 2), 1));
  } else {
    names = NewExpseqOf(count);
    for (Word i = 1; i <= count; i++) DagOp(names, i) = EvalToName(DagOp(operand, i));
  }
  DAG list = Simplify(new2(DagTypeBits(LIST), names), 1, state);
  DAG elements = DagOp(list, 1);
  Word checked = reachable ? (DagLength(elements) > 1 ? 1 : 0) : DagLength(elements) - 1;
  for (Word i = 1; i <= checked; i++) {
    DAG name = DagOp(elements, i);
    if (!IsType(name, NAME)) KernelException(kMsgSaveNames);
    WarnUnassignedSaved(name, state);
  }
  const char *path = DagText(target);
  size_t length = strlen(path);
  if (length >= 2 && strcmp(path + length - 2, ".k") == 0)
    SaveUnderRepositoryLock(path, elements);
  else
    SaveToFile(path, elements);
  return SetResult(result, kResultValue, EmptyExpseq);
}

// ---------------------------------------------------------------------------
// The executor
// ---------------------------------------------------------------------------

static StatementResult *ExecuteStop(StatementResult *result, DAG node) {
  if (CharacterInterface) {
    RunPendingFinalizers();
    SaveProcedureTraceInfo();
    ReportStatus();
    InterfaceCallback(node);
  } else {
    KernelWarning(1, kMsgStopDisabled);
  }
  return SetResult(result, kResultValue, EmptyExpseq);
}

static StatementResult *ExecuteLocalDeclaration(StatementResult *result, DAG statement, int *flags) {
  DAG args = DagOp(statement, 2);
  DAG value = EmptyExpseq;
  Word n = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
  for (Word i = 1; i <= n; i++) {
    DAG item = IsType(args, EXPSEQ) ? DagOp(args, i) : args;
    value = DeclareTopLevelLocals(item, 0, *flags & OutermostStatement);
    if (i == n && IsType(item, ASSIGN)) *flags &= ~ShowValue;
  }
  return SetResult(result, kResultValue, value);
}

// A break into the debugger deep inside procedures runs through the debugger
// builtin as the statement's first part.
static DAG DebuggerBreakStatement(DAG statement) {
  DAG call = newFUNCTION(ExecNames().debugName, new2(DagTypeBits(EXPSEQ), ExecNames().breakToDebugger));
  return new3(DagTypeBits(STATSEQ), call, statement);
}

// Statement-boundary service: step stops, interrupts, the time limit. All
// plain reads of words that are zero (or -1) in the common case. Answers the
// statement to run (a debugger break may wrap it).
static inline DAG StatementPrologue(DAG statement, _ThreadLocalData *state) {
  if (__builtin_expect(state->stopDepth != 0, 0) && state->stopDepth >= CurrentDepth(state) &&
      !IsType(statement, STATSEQ) && statement != EmptyExpseq) {
    state->stopDepth = 0;
    state->stopAfterReturn = 0;
    if (CurrentDepth(state) > 2 && state->pendingStop != nullptr) {
      DAG context = state->pendingStop;
      state->pendingStop = EmptyExpseq;
      BreakToDebugger(context);
    }
  }
  if (__builtin_expect(InterruptAnswer.load(std::memory_order_relaxed) != -1, 0) &&
      CollectionRunningFlag.load(std::memory_order_relaxed) == 0) {
    int answer = InterruptAnswer.exchange(-1);
    if (answer == 0) {
      if (!DebuggerActive(state)) ServicePendingEventsAtStatement(state);
    } else if (answer == 1 && statement != nullptr) {
      state->pendingStop = EmptyExpseq;
      if (CurrentDepth(state) < kProcedureDepth)
        BreakToDebugger(EmptyExpseq);
      else
        statement = DebuggerBreakStatement(statement);
    }
  }
  if (__builtin_expect(state->timeLimitDeadline != 0, 0) && IsTimeSliceExceeded(int64_t(state->timeLimitDeadline), state))
    RaiseTimeExpired(state);
  state->ExpectedResultCount = 0;
  return statement;
}

// The statement by its type, once the prologue has run.
[[gnu::noinline]] static StatementResult *DispatchStatement(StatementResult *result, DAG statement, int flags,
                                                            bool errorAsResult, _ThreadLocalData *state) {
  DagTypeId type = IsImmediate(statement) ? INTPOS : DagType(statement);
  switch (type) {
    case ASSIGN:
      return ExecuteAssignment(result, statement, flags, state);
    case STATSEQ: {
      SetResult(result, kResultNothing, nullptr);
      int inner = flags & ~OutermostStatement;
      Word n = DagLength(statement);
      for (Word i = 1; i < n; i++) {
        state->ErrorAsResult = errorAsResult;
        RunNestedQuick(result, DagOp(statement, i), inner, state);
        if (result->code != kResultValue) break;
      }
      state->ErrorAsResult = 0;
      return result;
    }
    case IF:
      return ExecuteIf(result, statement, flags, state);
    case FOR:
      if (DagLength(statement) == 8) return ExecuteForLoop(result, statement, flags & ~UseEvaluatorHook, state);
      return ExecuteForInLoop(result, statement, flags & ~UseEvaluatorHook, state);
    case RETURN: {
      DAG v = UnwrapSingleton(Simplify(eval(DagOp(statement, 1), nullptr, state), 1, state));
      state->PendingControl = v;
      return SetResult(result, kResultReturn, nullptr);
    }
    case BREAK:
    case NEXT:
      state->PendingControl = statement;
      return SetResult(result, kResultLoopControl, nullptr);
    case TRY:
      return ExecuteTry(result, statement, flags & ~UseEvaluatorHook, state);
    case ERROR: {
      DAG raised = Simplify(eval(DagOp(statement, 1), nullptr, state), 1, state);
      int newError = (flags & InCatchClause) ? 0 : 1;
      if (!errorAsResult) KovraException(raised, newError);
      PrepareKovraException(raised, newError, state);
      return SetResult(result, kResultErrorRaised, nullptr);
    }
    case READ:
      return ExecuteRead(result, statement, flags, state);
    case SAVE:
      return ExecuteSave(result, statement, state);
    case STOP:
      return ExecuteStop(result, statement);
    case USE:
      KernelException(kMsgUseStatement);
    case FUNCTION:
      if (DagOp(statement, 1) == ExecNames().local) {
        ExecuteLocalDeclaration(result, statement, &flags);
        return FinishValueStatement(result, statement, result->value, flags, state);
      }
      break;
    case NAME:
      if (!(flags & TopLevel) && statement == ExecNames().restart) KernelWarning(2, kMsgRestartNotTopLevel);
      break;
    default:
      break;
  }
  DAG value = EvaluateExpressionStatement(statement, flags, state);
  return FinishValueStatement(result, statement, value, flags, state);
}

[[gnu::noinline]] static StatementResult *ExecuteAfterPrologue(StatementResult *result, DAG statement, int flags,
                                                               bool errorAsResult, _ThreadLocalData *state) {
  return DispatchStatement(result, StatementPrologue(statement, state), flags, errorAsResult, state);
}

[[gnu::noinline]] static StatementResult *ExecuteAssignmentStatement(StatementResult *result, DAG statement,
                                                                     int flags, _ThreadLocalData *state) {
  return ExecuteAssignment(result, statement, flags, state);
}

// The executor's entry does its own work only when the prologue is idle, and
// hands every statement on, so that it needs no frame of its own.
StatementResult *ExecuteStatement(StatementResult *result, DAG statement, int flags, _ThreadLocalData *state) {
  ExecutingActivation(state)->statement = statement;
  bool errorAsResult = state->ErrorAsResult;
  state->ErrorAsResult = 0;
  if (__builtin_expect(!PrologueIdle(CurrentDepth(state), state), 0))
    return ExecuteAfterPrologue(result, statement, flags, errorAsResult, state);
  state->ExpectedResultCount = 0;
  if (IsType(statement, ASSIGN)) {
    // At top level the target is commonly a global: a name on the left goes
    // to its own step without the general assignment statement's frame.
    if ((flags & TopLevel) && IsType(DagOp(statement, 1), NAME))
      return ExecuteNameAssignment(result, statement, flags, state);
    return ExecuteAssignmentStatement(result, statement, flags, state);
  }
  return DispatchStatement(result, statement, flags, errorAsResult, state);
}

StatementResult *ExecuteGlobalAssignment(StatementResult *result, const GlobalAssignmentPlan &plan,
                                         _ThreadLocalData *state) {
  plan.activation->statement = plan.statement;
  bool errorAsResult = state->ErrorAsResult;
  state->ErrorAsResult = 0;
  if (__builtin_expect(!PrologueIdle(CurrentDepth(state), state), 0))
    return ExecuteAfterPrologue(result, plan.statement, plan.flags, errorAsResult, state);
  state->ExpectedResultCount = 0;
  return ExecutePlannedNameAssignment(result, plan, state);
}

StatementResult *ExecuteStatementNested(StatementResult *result, DAG statement, int flags,
                                        _ThreadLocalData *state) {
  RunNestedQuick<true>(result, statement, flags, state);
  return result;
}

// The empty statement run for the events does not stay the activation's
// current one: the statement that was running still is (the debugger marks
// it, an error is placed at it).
[[gnu::noinline]] void ServiceSafePoint(_ThreadLocalData *state) {
  if (state->suspendDepth > 0 || state->heldKernelLocks > 0) return;
  if (KernelEventWord.load(std::memory_order_relaxed) != 0 || InterruptAnswer.load(std::memory_order_relaxed) != -1) {
    struct KeptStatement {
      ActivationRecord *activation;
      DAG statement;
      ~KeptStatement() {
        if (activation != nullptr) activation->statement = statement;
      }
    } kept{ExecutingActivation(state), nullptr};
    if (kept.activation != nullptr) kept.statement = kept.activation->statement;
    StatementResult scratch{};
    ExecuteStatementNested(&scratch, EmptyExpseq, 1, state);
  }
  CheckTimeLimit(state);
}
