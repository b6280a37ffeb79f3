// The builtins type and typematch: their argument rules, and typematch's
// binding of the pattern variables its type records.
#include "eval/eval.h"
#include "eval/execution.h"
#include "simplify/simplify.h"
#include "types/type_internal.h"

namespace {

DAG Truth(bool b) { return naminstall(b ? "true" : "false"); }

bool IsAssignable(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); }

}  // namespace

// type(e) asks nothing of the checker: only the name anything is of the
// type it denotes by itself.
DAG TypeBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = CountOf(args);
  if (n == 1) return Truth(DagOp(args, 1) == naminstall("anything"));
  if (n != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)n);
  PatternCountScope scope(state, kNotCollectingPatterns);
  return Truth(CheckTypeIn(DagOp(args, 1), DagOp(args, 2), state));
}

DAG TypematchBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = CountOf(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  if (n == 3 && !IsAssignable(DagOp(args, 3)))
    RaiseArgumentTypeError(head, 3, "s", naminstall("name"), DagOp(args, 3));
  DAG e = DagOp(args, 1), t = DagOp(args, 2);
  if (!IsValidTypeExpr(t)) KernelException(kMsgIllegalPattern);
  // The bindings are copied out before anything is assigned: an assignment
  // may run code that type-checks in turn. The copy is on the C stack, which
  // the collector scans.
  DAG pairs[kPatternStoreWords];
  int64_t count;
  {
    PatternCountScope scope(state, 0);
    if (!CheckTypeIn(e, t, state)) return Truth(false);
    count = TypeCheckerWord(state);
    for (int64_t i = 0; i < count; i++) pairs[i] = state->typeStack[i];
  }
  if (n == 3) {
    DAG equations = NewExpseqOf(Word(count / 2));
    for (int64_t i = 0; i < count; i += 2)
      DagOp(equations, Word(i / 2 + 1)) = new3(DagTypeBits(EQUATION), pairs[i], pairs[i + 1]);
    DAG list = Simplify(new2(DagTypeBits(LIST), equations), 1, state);
    AssignFromKernel(DagOp(args, 3), list, state);
    return Truth(true);
  }
  for (int64_t i = 0; i < count; i += 2) {
    if (!IsType(pairs[i], NAME)) KernelException(kMsgMatchedNotNames);
    AssignFromKernel(pairs[i], pairs[i + 1], state);
  }
  return Truth(true);
}
