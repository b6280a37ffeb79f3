// piecewise(c1, v1, c2, v2, ..., [otherwise]): the value of the first condition
// that holds. Whether a condition holds is decided by the library routine
// PiecewiseTools:-Is; the kernel scans, reduces the pairs still open and
// supplies the default value (0, d for piecewise[d], none for piecewise[]).
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "library/library.h"

namespace {

// The decision routine, looked up on first use and shared by all threads.
DAG DecisionRoutine = nullptr;
DAG DecisionMember = nullptr;
KernelMutex PiecewiseMutex;

// PiecewiseTools:-Is, or null when the library has no such routine: a missing
// routine makes every condition undecided, and the lookup raises nothing, so
// lasterror and lastexception keep what they held.
DAG FindDecisionRoutine() {
  if (DecisionRoutine != nullptr) return DecisionRoutine;
  MutexRegion region(PiecewiseMutex);
  if (DecisionRoutine == nullptr) {
    DAG member = nullptr;
    DAG routine = FindSystemFunctionIfAny("PiecewiseTools", "Is", &member);
    if (routine != nullptr) {
      DecisionMember = member;
      DecisionRoutine = routine;
    }
  }
  return DecisionRoutine;
}

DAG Decide(DAG condition, _ThreadLocalData *state) {
  DAG routine = FindDecisionRoutine();
  if (routine == nullptr) return Name("FAIL");
  DAG answer = InvokeProcedure(routine, new2(DagTypeBits(EXPSEQ), condition), Name("Is"), 1, state);
  if (answer == nullptr || (IsType(answer, EXPSEQ) && DagLength(answer) == 1)) return Name("FAIL");
  return Unwrap(answer);
}

DAG WithAttributes(DAG call, DAG head, DAG args) {
  if (call != nullptr && IsType(call, FUNCTION) && DagLength(call) > 3)
    return new4(DagTypeBits(FUNCTION), head, args, DagOp(call, 3));
  return newFUNCTION(head, args);
}

// The items of the call in order: an argument that evaluates to a sequence
// gives its elements, an empty sequence gives none. A value whose condition
// is false is taken without being evaluated.
struct ItemCursor {
  DAG args;
  Word next = 1;
  DAG pending = nullptr;  // elements of an expanded argument not yet taken
  Word pendingAt = 0;
  bool evaluate;
  _ThreadLocalData *state;

  bool More() const { return (pending != nullptr && pendingAt < DagLength(pending)) || next <= ArgCount(args); }
  DAG Raw() { return Arg(args, next++); }
  // The next item, evaluated when evaluating; null when none is left.
  DAG Take() {
    for (;;) {
      if (pending != nullptr) {
        if (pendingAt < DagLength(pending)) return DagOp(pending, pendingAt++);
        pending = nullptr;
      }
      if (next > ArgCount(args)) return nullptr;
      DAG v = Raw();
      if (!evaluate) return v;
      v = EvalAndSimplify(v, state);
      if (!IsType(v, EXPSEQ)) return v;
      if (DagLength(v) == 2) return DagOp(v, 1);
      pending = v;
      pendingAt = 1;
    }
  }
  // The next item without evaluating it (its condition was false).
  void Skip() {
    if (pending != nullptr && pendingAt < DagLength(pending)) { pendingAt++; return; }
    pending = nullptr;
    if (next <= ArgCount(args)) next++;
  }
};

}  // namespace

void initPiecewise(int restarting) {
  if (!restarting) {
    AddToRootList(&RegisteredRoots, &DecisionRoutine);
    AddToRootList(&RegisteredRoots, &DecisionMember);
  }
  DecisionRoutine = nullptr;
  DecisionMember = nullptr;
}

DAG EvalPiecewise(DAG call, DAG args, DAG calledName, bool evaluateArgs, _ThreadLocalData *state) {
  DAG head = calledName != nullptr ? calledName : Name("piecewise");
  if (IsType(args, UNEVAL)) {
    DAG quoted = DagOp(args, 1);
    if (!IsType(quoted, EXPSEQ)) quoted = new2(DagTypeBits(EXPSEQ), quoted);
    return Simplify(WithAttributes(call, Name("piecewise"), quoted), 1, state);
  }
  if (ArgCount(args) == 1 && evaluateArgs) {
    DAG v = EvalAndSimplify(Arg(args, 1), state);
    if (IsType(v, EXPSEQ)) {
      args = v;
      evaluateArgs = false;
    }
  }
  if (ArgCount(args) < 2) KernelException(kMsgPiecewiseParameters);

  ItemCursor items{args};
  items.evaluate = evaluateArgs;
  items.state = state;
  DAG output = nullptr;  // the pairs still open, then the otherwise value
  Word taken = 0;
  DAG fail = Name("FAIL"), yes = Name("true"), no = Name("false");
  for (;;) {
    DAG c = items.Take();
    if (c == nullptr) break;
    taken++;
    if (!items.More()) {  // the otherwise value
      if (output == nullptr) {
        if (taken == 1) KernelException(kMsgPiecewiseParameters);
        return c;
      }
      output = Append2(output, c);
      break;
    }
    DAG answer = Decide(c, state);
    if (answer == no) {
      items.Skip();
      taken++;
      continue;
    }
    DAG v = items.Take();
    taken++;
    if (v == nullptr) v = EmptyExpseq;
    if (answer == yes) {
      if (output == nullptr) return v;
      output = Append2(output, v);
      break;
    }
    if (output == nullptr) output = EmptyExpseq;
    output = Append2(output, answer == fail ? c : answer);
    output = Append2(output, v);
  }
  if (taken < 2) KernelException(kMsgPiecewiseParameters);

  DAG defaultValue = ImmediateInt(0);
  if (IsType(calledName, TABLEREF)) {
    DAG index = DagOp(calledName, 2);
    if (SeqCount(index) > 1) KernelException(kMsgPiecewiseIndexLength);
    defaultValue = SeqCount(index) == 1 ? EvalAndSimplify(SeqAt(index, 1), state) : nullptr;
  }
  if (output == nullptr) {
    if (defaultValue == nullptr) KernelException(kMsgPiecewiseUndefined);
    return defaultValue;
  }
  DAG result = Simplify(WithAttributes(call, IsType(head, TABLEREF) ? head : Name("piecewise"), output), 1, state);
  return Simplify(LookupFrameValue(result, state), 1, state);
}
