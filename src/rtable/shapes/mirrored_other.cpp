// The refusals of the mirrored shapes over diagonal and empty storage, and
// the checking build's stop at an index outside the bounds.
#include "rtable/shapes/mirrored_other.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace rtable_shapes {

void RaiseOffDiagonalNonZero(int64_t i, int64_t j) { KernelException(kMsgOffDiagonalNonZero, Newint(i), Newint(j)); }

void RaiseOnlyZeroAssignments() { KernelException(kMsgOnlyZeroAssignments); }

#if KOVRA_CHECKS
void StopAtUntrustedIndices(int64_t i, int64_t j) {
  std::fprintf(stderr, "kovra: mirrored-shape accessor called outside the bounds at (%" PRId64 ", %" PRId64 ")\n", i, j);
  std::abort();
}
#endif

}  // namespace rtable_shapes
