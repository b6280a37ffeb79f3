// The refusals of the mirrored shapes over diagonal and empty storage.
#include "rtable/shapes/mirrored_other.h"

namespace rtable_shapes {

void RaiseOffDiagonalNonZero(int64_t i, int64_t j) { KernelException(kMsgOffDiagonalNonZero, Newint(i), Newint(j)); }

void RaiseOnlyZeroAssignments() { KernelException(kMsgOnlyZeroAssignments); }

}  // namespace rtable_shapes
