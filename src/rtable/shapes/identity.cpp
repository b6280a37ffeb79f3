// The identity shape's fetches: one or zero from the indices alone.
#include "rtable/shapes/identity.h"

namespace rtable_shapes {

void RaiseIdentityStore(const char *message) { KernelException(message); }

namespace {
inline DAG OneOrZero(DAG r, bool onDiagonal) { return onDiagonal ? GetRtableOne(r) : GetRtableZero(r); }
}  // namespace

DAG FetchSeqIdentity0D(DAG r, DAG) { return GetRtableOne(r); }

DAG FetchSeqIdentity1D(DAG r, DAG indices) { return OneOrZero(r, DagOp(indices, 1) == ImmediateInt(1)); }

DAG FetchSeqIdentity(DAG r, DAG indices) { return OneOrZero(r, SameIndex(DagOp(indices, 1), DagOp(indices, 2))); }

// The whole rule for any number of indices.
DAG FetchSeqIdentityND(DAG r, DAG indices) {
  if (DagLength(indices) == 2) return FetchSeqIdentity1D(r, indices);
  return OneOrZero(r, IdentityIndicesEqual(indices));
}

DAG FetchIIdentity(DAG r, int64_t i) { return OneOrZero(r, i == 1); }

DAG FetchIJIdentity(DAG r, int64_t i, int64_t j) { return OneOrZero(r, i == j); }

}  // namespace rtable_shapes
