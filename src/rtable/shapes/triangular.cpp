// The non-template parts of the triangular and Hessenberg accessors: the
// tests of the implicit values, the refusals with arguments, and the fetch
// the unit shapes share over the storages that keep no diagonal for them.
#include "rtable/shapes/triangular.h"

namespace rtable_shapes {
namespace triangular {

void RaiseNonZeroOffDiagonal(int64_t i, int64_t j) {
  KernelException(kMsgNonZeroOffDiagonalIndex, Newint(i), Newint(j));
}

void RaiseNonZeroWithEmptyStorage(int64_t i, int64_t j) {
  KernelException(kMsgNonZeroWithEmptyStorage, Newint(i), Newint(j));
}

}  // namespace triangular

DAG FetchIJUniTri(DAG r, int64_t i, int64_t j) { return i == j ? GetRtableOne(r) : GetRtableZero(r); }

}  // namespace rtable_shapes
