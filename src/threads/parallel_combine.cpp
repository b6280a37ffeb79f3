// The combine steps of parallel add and mul: two partial results become one
// node without simplifying; the root of the tree simplifies once. Operands
// keep their order (the first half's first), as the sequential sum has them.
#include <cstring>

#include "numbers/numbers.h"
#include "threads/parallel_seq.h"

namespace {

// Immediates and numeric nodes up to HFLOAT.
bool IsNumber(DAG x) { return IsImmediate(x) || (IsNode(x) && HeaderType(x[0]) <= HFLOAT); }

// A new node of the type holding the pairs of each operand in turn: a node of
// that type gives its pairs, anything else the pair (it, 1).
DAG JoinPairs(DagTypeId type, DAG p, DAG q) {
  Word pw = IsType(p, type) ? DagLength(p) - 1 : 2;
  Word qw = IsType(q, type) ? DagLength(q) - 1 : 2;
  DAG node = newl2(pw + qw + 1, DagTypeBits(type));
  Word at = 1;
  for (DAG x : {p, q}) {
    if (IsType(x, type)) {
      std::memcpy(&DagOp(node, at), &DagOp(x, 1), (DagLength(x) - 1) * sizeof(Word));
      at += DagLength(x) - 1;
    } else {
      DagOp(node, at) = x;
      DagOp(node, at + 1) = ImmediateInt(1);
      at += 2;
    }
  }
  return node;
}

}  // namespace

DAG CombinePartialSums(DAG p, DAG q, _ThreadLocalData *state) {
  if (IsType(p, SUM) || IsType(q, SUM) || !IsNumber(p) || !IsNumber(q)) return JoinPairs(SUM, p, q);
  return AddNumbers(p, q, state);
}

DAG CombinePartialProducts(DAG p, DAG q, _ThreadLocalData *state) {
  if (IsType(p, PROD) || IsType(q, PROD)) return JoinPairs(PROD, p, q);
  bool pn = IsNumber(p), qn = IsNumber(q);
  if (pn && qn) return MultiplyNumbers(p, q, state);
  if (pn || qn) return new3(DagTypeBits(SUM), pn ? q : p, pn ? p : q);
  return JoinPairs(PROD, p, q);
}
