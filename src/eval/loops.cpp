// for and while loops: the counting loop (from, by, to, while, until) and the
// loop over the elements of a container, with break and next consumed from
// the body's result code (or from a try that passes them on by a jump), and
// labelled break and next handed on to the enclosing loops.
#include <cstring>

#include "eval/execution.h"
#include "parse/parse.h"

namespace {

enum CountingOperand : Word { kVariable = 1, kFrom = 2, kBy = 3, kTo = 4, kWhile = 5, kBody = 6, kUntil = 7 };
enum ContainerOperand : Word { kInVariables = 1, kInContainer = 2, kInWhile = 3, kInBody = 4, kInUntil = 5 };

enum class Control { kContinue, kStop, kPass };

// What the loop does with a break or next that reached it: a plain one and
// one labelled with this loop's variable are consumed; a count n > 1 goes on
// outwards as n - 1; another label goes on unchanged.
Control ConsumeLoopControl(StatementResult *result, DAG variable, _ThreadLocalData *state) {
  DAG node = state->PendingControl;
  bool isBreak = IsType(node, BREAK);
  if (DagLength(node) >= 2) {
    DAG label = DagOp(node, 1);
    if (IsImmediate(label)) {
      int64_t n = ImmediateValue(label);
      if (n > 1) {
        state->PendingControl = new2(node[0] & kTypeMask, ImmediateInt(n - 1));
        return Control::kPass;
      }
    } else {
      DAG own = variable;
      while (IsType(own, DCOLON)) own = DagOp(own, 1);
      if (label != own) return Control::kPass;
    }
  }
  state->PendingControl = nullptr;
  (void)result;
  return isBreak ? Control::kStop : Control::kContinue;
}

DAG LoopVariableTarget(DAG variable, _ThreadLocalData *state) {
  if (variable == EmptyExpseq) return nullptr;
  if (IsType(variable, FUNCTION)) {  // for local i
    DAG args = DagOp(variable, 2);
    variable = DeclareTopLevelLocals(IsType(args, EXPSEQ) ? DagOp(args, 1) : args, 0, 0);
  }
  return EvalLeftHandSide(variable, state);
}

void AssignLoopVariable(DAG target, DAG value, _ThreadLocalData *state) {
  if (target == nullptr) return;
  DAG t = target;
  AssignValue(&t, &value, 0, kAssignFlagsLoop, state);
}

bool LoopCondition(DAG condition, bool whenTrue, _ThreadLocalData *state) {
  const ExecutionNames &n = ExecNames();
  if (condition == n.trueName) return true;
  if (condition == n.falseName) return false;
  (void)whenTrue;
  return EvaluateCondition(condition, state);
}

// One pass of the body; answers whether the loop goes on. A break or next
// passed on by a jump (from a try in the body) lands here as well.
Control RunBody(StatementResult *result, DAG body, DAG variable, int flags, _ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  int32_t depth = frame->depth;
  try {
    ExecuteStatementNested(result, body, flags, state);
  } catch (const KernelJump &jump) {
    if (jump.code != kJumpBreak) throw;
    state->currentCatchFrame = frame;
    frame->depth = depth;
    result->code = kResultLoopControl;
  }
  switch (result->code) {
    case kResultReturn:
      return Control::kPass;
    case kResultLoopControl:
      return ConsumeLoopControl(result, variable, state);
    default:
      return Control::kContinue;
  }
}

bool Precedes(DAG a, DAG b, bool ascending, _ThreadLocalData *state) {
  if (IsImmediate(a) && IsImmediate(b))
    return ascending ? ImmediateValue(a) <= ImmediateValue(b) : ImmediateValue(a) >= ImmediateValue(b);
  DAG relation = ascending ? new3(DagTypeBits(LESSEQ), a, b) : new3(DagTypeBits(LESSEQ), b, a);
  return EvaluateCondition(relation, state);
}

bool IsNegativeStep(DAG by, _ThreadLocalData *state) {
  if (IsImmediate(by)) return ImmediateValue(by) < 0;
  return EvaluateCondition(new3(DagTypeBits(LESSTHAN), by, ImmediateInt(0)), state);
}

DAG Advance(DAG v, DAG by, _ThreadLocalData *state) {
  if (IsImmediate(v) && IsImmediate(by)) {
    int64_t s;
    if (!__builtin_add_overflow(ImmediateValue(v), ImmediateValue(by), &s) && s <= kMaxImmediate &&
        s >= -kMaxImmediate)
      return ImmediateInt(s);
  }
  return Simplify(new5(DagTypeBits(SUM), v, ImmediateInt(1), by, ImmediateInt(1)), 1, state);
}

DAG EvaluatedClause(DAG x, _ThreadLocalData *state) {
  if (IsImmediate(x)) return x;
  return UnwrapSingleton(Simplify(eval(x, nullptr, state), 1, state));
}

StatementResult *Finish(StatementResult *result, Control last) {
  if (last == Control::kPass) return result;
  result->code = kResultValue;
  result->value = EmptyExpseq;
  return result;
}

// The elements a container loop walks, as a fresh sequence (index, value)
// pairs when indexed: lists, sets and sequences by position, tables by entry,
// other expressions by operand.
DAG TermOfPair(DAG node, Word i, _ThreadLocalData *state) {
  DAG term = DagOp(node, i), coefficient = DagOp(node, i + 1);
  if (coefficient == ImmediateInt(1)) return term;
  return Simplify(new3(node[0] & kTypeMask, term, coefficient), 1, state);
}

void ContainerElements(DAG container, DAG *indices, DAG *values, _ThreadLocalData *state) {
  DAG elements;
  if (IsType(container, LIST) || IsType(container, SET)) container = DagOp(container, 1);
  if (IsType(container, TABLE)) {
    DAG table = DagOp(container, 3);
    DAG keys = NewExpseqOf(0), vals = NewExpseqOf(0);
    TableIterator it;
    if (table != nullptr && StartTableIteration(table, &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        DAG key = (DAG)pair[0];
        keys = Append2(keys, UnwrapSingleton(key));
        vals = Append2(vals, (DAG)pair[1]);
      }
    }
    *indices = keys;
    *values = vals;
    return;
  }
  if (IsType(container, EXPSEQ)) {
    elements = container;
  } else if (IsType(container, SUM) && DagLength(container) == 3 && DagOp(container, 2) != ImmediateInt(1)) {
    // A numeric multiple c*t: its factors, the coefficient first.
    DAG term = DagOp(container, 1);
    DAG factors = nullptr, dummy = nullptr;
    if (IsType(term, PROD)) ContainerElements(term, &dummy, &factors, state);
    else factors = new2(DagTypeBits(EXPSEQ), term);
    elements = NewExpseqOf(DagLength(factors));
    DagOp(elements, 1) = DagOp(container, 2);
    for (Word k = 1; k < DagLength(factors); k++) DagOp(elements, k + 1) = DagOp(factors, k);
  } else if (IsType(container, SUM) || IsType(container, PROD)) {
    Word pairs = (DagLength(container) - 1) / 2;
    elements = NewExpseqOf(pairs);
    for (Word k = 0; k < pairs; k++) DagOp(elements, k + 1) = TermOfPair(container, 1 + 2 * k, state);
  } else if (IsType(container, FUNCTION)) {
    elements = DagOp(container, 2);
  } else if (IsNode(container) && !IsType(container, NAME) && !IsType(container, STRING) &&
             DagType(container) > COMPLEX) {
    Word n = DagLength(container);
    elements = NewExpseqOf(n - 1);
    for (Word k = 1; k < n; k++) DagOp(elements, k) = DagOp(container, k);
  } else {
    elements = new2(DagTypeBits(EXPSEQ), container);
  }
  *values = elements;
  *indices = nullptr;
}

}  // namespace

StatementResult *ExecuteForLoop(StatementResult *result, DAG loop, int flags, _ThreadLocalData *state) {
  DAG variable = DagOp(loop, kVariable);
  DAG target = LoopVariableTarget(variable, state);
  DAG v = EvaluatedClause(DagOp(loop, kFrom), state);
  DAG by = EvaluatedClause(DagOp(loop, kBy), state);
  DAG toClause = DagOp(loop, kTo);
  DAG to = toClause == EmptyExpseq ? nullptr : EvaluatedClause(toClause, state);
  bool ascending = !IsNegativeStep(by, state);
  DAG whileCondition = DagOp(loop, kWhile), untilCondition = DagOp(loop, kUntil), body = DagOp(loop, kBody);
  int inner = flags & ~OutermostStatement;
  Control last = Control::kContinue;
  result->code = kResultNothing;
  for (;;) {
    AssignLoopVariable(target, v, state);
    if (to != nullptr && !Precedes(v, to, ascending, state)) break;
    if (!LoopCondition(whileCondition, true, state)) break;
    last = RunBody(result, body, variable, inner, state);
    if (last != Control::kContinue) break;
    if (LoopCondition(untilCondition, false, state)) break;
    v = Advance(v, by, state);
  }
  return Finish(result, last);
}

StatementResult *ExecuteForInLoop(StatementResult *result, DAG loop, int flags, _ThreadLocalData *state) {
  DAG variables = DagOp(loop, kInVariables);
  DAG indexTarget = nullptr, valueTarget;
  DAG variable = variables;
  if (IsType(variables, EXPSEQ) && DagLength(variables) == 3) {
    indexTarget = LoopVariableTarget(DagOp(variables, 1), state);
    variable = DagOp(variables, 2);
  }
  valueTarget = LoopVariableTarget(variable, state);
  DAG container = Simplify(eval(DagOp(loop, kInContainer), nullptr, state), 1, state);
  // A table is reached through the name that holds it (last-name evaluation).
  if (IsType(container, NAME)) {
    DAG table = GetTableOfName(container);
    if (table != nullptr) container = table;
  }
  DAG indices, values;
  ContainerElements(container, &indices, &values, state);
  DAG whileCondition = DagOp(loop, kInWhile), untilCondition = DagOp(loop, kInUntil), body = DagOp(loop, kInBody);
  int inner = flags & ~OutermostStatement;
  Control last = Control::kContinue;
  result->code = kResultNothing;
  Word n = DagLength(values);
  for (Word i = 1; i < n; i++) {
    if (indexTarget != nullptr)
      AssignLoopVariable(indexTarget, indices != nullptr ? DagOp(indices, i) : ImmediateInt(int64_t(i)), state);
    AssignLoopVariable(valueTarget, DagOp(values, i), state);
    if (!LoopCondition(whileCondition, true, state)) break;
    last = RunBody(result, body, variable, inner, state);
    if (last != Control::kContinue) break;
    if (LoopCondition(untilCondition, false, state)) break;
  }
  return Finish(result, last);
}
