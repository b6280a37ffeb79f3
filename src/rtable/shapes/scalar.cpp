// The scalar shape's fetches and the slow part of its store check.
#include "rtable/shapes/scalar.h"

#include "eval/eval.h"

namespace rtable_shapes {

bool ScalarValueUnchanged(DAG value, DAG v) {
  // value on the left, v on the right, not simplified: an object's `=`
  // method sees them as written, and only the name true itself accepts.
  DAG equation = new3(DagTypeBits(EQUATION), value, v);
  return EvalBooleanFailStops(equation, CurrentThreadState()) == NumericNames[kNameTrue];
}

void RaiseScalarStore(bool atPlace, bool vector) {
  if (atPlace) KernelException(vector ? kMsgScalarVectorChanged : kMsgScalarMatrixChanged);
  KernelException(vector ? kMsgScalarVectorNonZero : kMsgScalarMatrixNonZero);
}

DAG FetchIScalar(DAG r, int64_t i) {
  DAG args = ScalarShapeArgs(r);
  return i == IndexValue(DagOp(args, 1)) ? DagOp(args, 2) : GetRtableZero(r);
}

DAG FetchIJScalar(DAG r, int64_t i, int64_t j) { return i == j ? DagOp(ScalarShapeArgs(r), 1) : GetRtableZero(r); }

// The sequence forms compare the index operands and decode nothing.
DAG FetchSeqScalar1D(DAG r, DAG indices) {
  DAG args = ScalarShapeArgs(r);
  return SameIndex(DagOp(indices, 1), DagOp(args, 1)) ? DagOp(args, 2) : GetRtableZero(r);
}

DAG FetchSeqScalar(DAG r, DAG indices) {
  return SameIndex(DagOp(indices, 1), DagOp(indices, 2)) ? DagOp(ScalarShapeArgs(r), 1) : GetRtableZero(r);
}

}  // namespace rtable_shapes
