// The out-of-line parts of the mirrored shapes over scalar storage, chains
// and the packed triangular storages.
#include "rtable/shapes/mirrored_triangular.h"

namespace rtable_shapes {

void RaiseZeroOnlyDiagonal() { KernelException(kMsgZeroOnlyDiagonal); }

DAG FetchIJMirroredOnChain(DAG r, int64_t i, int64_t j) { return FetchIJOnChain(r, i, j); }

}  // namespace rtable_shapes
