// Structural queries on numbers that the numeric code needs before the type
// checker exists: IsInfinite and HasFloat.
#include <cmath>
#include <vector>

#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "rtable/bulk/iteration.h"
#include "rtable/rtable_record.h"

static bool IsInfinitePart(DAG x) {
  if (x == InfinityName() || IsNegativeInfinitySum(x)) return true;
  if (IsType(x, FLOAT)) return DagOp(x, 2) == InfinityName();
  return IsType(x, HFLOAT) && std::isinf(HFloatValue(x));
}

bool IsInfinite(DAG x) {
  if (!IsType(x, COMPLEX)) return IsInfinitePart(x);
  for (Word i = 1; i < DagLength(x); i++)
    if (IsInfinitePart(DagOp(x, i))) return true;
  return false;
}

// Nodes whose words are text, limbs, raw data or table pairs: no expression
// inside them is an operand of x.
static bool HoldsNoOperands(DagTypeId t) {
  switch (t) {
    case INTPOS: case INTNEG: case NAME: case STRING: case BINARY: case FOREIGN: case HASH:
    case HASHTAB: case GARBAGE: case RTABLE: case LOCAL: case PARAM: case LEXICAL:
      return true;
    default:
      return false;
  }
}

// A float datatype holds floats whatever its values; datatype anything is
// asked entry by entry, the values a shape implies included.
static bool RtableHoldsFloat(DAG r) {
  switch (RtableDatatypeCodeOf(r)) {
    case RTABLE_CXDAG: case RTABLE_FLOAT64: case RTABLE_COMPLEX: case RTABLE_FLOAT32: return true;
    case RTABLE_DAG:
      return IterateRtable(r, [](void *, DAG v) -> int64_t { return HasFloat(v) ? 0 : 1; }, nullptr) == 0;
    default: return false;
  }
}

bool HasFloat(DAG x) {
  // A DAG shares subexpressions: each node is looked at once per query.
  MemoCache *seen = &CurrentThreadState()->memo[kMemoIndets];
  InvalidateMemoCache(seen);
  // Nothing is allocated in the kernel heap during the walk: the list needs no marking.
  std::vector<DAG> pending{x};
  while (!pending.empty()) {
    DAG node = pending.back();
    pending.pop_back();
    if (!IsNode(node)) continue;
    DagTypeId t = HeaderType(node[0]);
    if (t == FLOAT || t == HFLOAT) return true;
    if (t == RTABLE && RtableHoldsFloat(node)) return true;
    if (HoldsNoOperands(t) || LookupMemo(seen, (Word)node) != nullptr) continue;
    *StoreMemo(seen, (Word)node) = 1;
    // The exponents and machine coefficients of series and polynomials are
    // plain integers among the words, no expressions.
    for (Word i = NextExpressionWord(node, 0); i < DagLength(node); i = NextExpressionWord(node, i))
      pending.push_back(DagOp(node, i));
  }
  return false;
}
