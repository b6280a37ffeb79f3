// The members several shapes share, and the mirror transforms.
#include "rtable/shapes/shape_support.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "simplify/simplify.h"

KOVRA_API DAG Identity(DAG value) { return value; }

#if KOVRA_CHECKS
void rtable_shapes::StopAtUntrustedIndices(int64_t i, int64_t j) {
  std::fprintf(stderr, "kovra: shape accessor called outside the bounds at (%" PRId64 ", %" PRId64 ")\n", i, j);
  std::abort();
}
#endif

namespace {

// One term v with the coefficient -1, in its canonical form.
DAG SimplifiedNegation(DAG v) { return Simplify(new3(DagTypeBits(SUM), v, ImmediateInt(-1)), 1, CurrentThreadState()); }

}  // namespace

DAG NegateValue(DAG value) { return SimplifiedNegation(value); }

DAG NegateConjugateValue(DAG value) { return SimplifiedNegation(ConjugateElement(value)); }

namespace rtable_shapes {

DAG FetchZero(DAG r, DAG) { return GetRtableZero(r); }
DAG FetchZero(DAG r, int64_t) { return GetRtableZero(r); }
DAG FetchZero(DAG r, int64_t, int64_t) { return GetRtableZero(r); }

DAG FetchIJDiagonalOnDiag(DAG r, int64_t i, int64_t j) {
  if (i != j) return GetRtableZero(r);
  AssertIndicesInBounds(r, i, i);
  return FetchIJOnDiag(r, i, i);
}

DAG FetchSeqDiagonalOnDiag(DAG r, DAG indices) { return FetchSeqViaIJ<FetchIJDiagonalOnDiag>(r, indices); }

DAG FetchSeqDiagonalUnstored(DAG r, DAG indices) {
  IndexValue(DagOp(indices, 1));
  IndexValue(DagOp(indices, 2));
  return GetRtableZero(r);
}

}  // namespace rtable_shapes
