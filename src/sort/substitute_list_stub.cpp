// Substitution of a list of equations, in its least form until the
// substitution layer exists: a subexpression is replaced when it is a left
// side (frame references compared by type and index), without evaluation.
#include "sort/sort.h"

static bool IsReference(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == LOCAL || t == PARAM || t == LEXICAL;
}

static bool Matches(DAG x, DAG lhs) {
  if (x == lhs) return true;
  return IsReference(x) && IsReference(lhs) && HeaderType(x[0]) == HeaderType(lhs[0]) && x[1] == lhs[1];
}

// Nodes whose words are not all expressions are left whole.
static bool HoldsRawWords(DagTypeId t) {
  return t <= NAME || t == LOCAL || t == PARAM || t == LEXICAL || t == TABLE || t == RTABLE || t == PROC ||
         t == MODDEF || t >= BINARY;
}

static DAG Replace(DAG x, DAG equations) {
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG e = DagOp(equations, i);
    if (Matches(x, DagOp(e, 1))) return DagOp(e, 2);
  }
  if (!IsNode(x) || HoldsRawWords(HeaderType(x[0]))) return x;
  DAG copy = nullptr;
  for (Word i = 1; i < DagLength(x); i++) {
    DAG operand = DagOp(x, i);
    if (operand == nullptr) continue;
    DAG r = Replace(operand, equations);
    if (r == operand) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = r;
  }
  return copy != nullptr ? copy : x;
}

DAG SubstituteWithList(DAG equations, DAG expression, _ThreadLocalData *state) {
  (void)state;
  return Replace(expression, equations);
}
