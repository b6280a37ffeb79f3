// The accessors of the symmetric, antisymmetric, hermitian and antihermitian shapes over band, rectangular, diagonal, empty and sparse storage, and their members of the
// selection table.
#pragma once

#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none.
template <int K>
constexpr ShapeMember MirroredOtherMember(int, int, int) {
  return {};
}

}  // namespace rtable_shapes
