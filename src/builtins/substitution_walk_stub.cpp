// Stand-in for the substitution walker of subs, until the substitution
// subsystem is built: every occurrence of a left side, compared by identity,
// is replaced by its right side, and the changed nodes are simplified again.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

bool IsLeaf(DAG x) {
  if (!IsNode(x)) return true;
  switch (HeaderType(x[0])) {
    case INTPOS: case INTNEG: case FLOAT: case HFLOAT: case STRING: case NAME: case BINARY: case FOREIGN:
    case HASH: case HASHTAB: case RTABLE: case PROC: case MODULE: case MODDEF: case TABLE: case LOCAL:
    case PARAM: case LEXICAL:
      return true;
    default:
      return false;
  }
}

DAG Lookup(DAG equations, DAG x) {
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG eq = DagOp(equations, i);
    if (DagOp(eq, 1) == x) return DagOp(eq, 2);
  }
  return nullptr;
}

DAG Walk(DAG equations, DAG x, _ThreadLocalData *state) {
  if (DAG r = Lookup(equations, x)) return r;
  if (IsLeaf(x)) return x;
  DAG copy = nullptr;
  // The unit coefficients of a sum and exponents of a product are not
  // operands of their own: subs(1 = 2, x + y) leaves x + y alone.
  bool pairs = IsType(x, SUM) || IsType(x, PROD);
  for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i)) {
    DAG operand = DagOp(x, i);
    if (pairs && i % 2 == 0 && operand == ImmediateInt(1)) continue;
    DAG r = Walk(equations, operand, state);
    if (r == operand) continue;
    if (copy == nullptr) {
      copy = ShallowCopyDag(x);
      copy[0] &= ~kSimplifiedBit;
    }
    DagOp(copy, i) = r;
  }
  return copy == nullptr ? x : Simplify(copy, 1, state);
}

}  // namespace

DAG SubstituteWalk(DAG equations, int flag, DAG x, _ThreadLocalData *state) {
  (void)flag;
  return Walk(equations, x, state);
}
