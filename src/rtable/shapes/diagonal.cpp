// The diagonal shape's refusals and its zero-dimensional members.
#include "rtable/shapes/diagonal.h"

namespace rtable_shapes {

void RaiseDiagonalNonZeroOff(DAG r) { KernelException(kMsgDiagonalNonZeroOff, GetRtableSubtypeName(r, 0)); }

void RaiseDiagonalNonZeroOffND() { KernelException(kMsgDiagonalNonZeroOffND); }

void RaiseDiagonalZeroOnly(DAG r) { KernelException(kMsgDiagonalZeroOnly, GetRtableSubtypeName(r, 0)); }

// A zero-dimensional rtable has one entry, on its diagonal.
DAG FetchSeqDiagonal(DAG r, DAG indices) { return FetchSeq0D(r, indices); }

DAG StoreSeqDiagonal(DAG r, DAG indices, DAG value) { return StoreSeq0D(r, indices, value); }

}  // namespace rtable_shapes
