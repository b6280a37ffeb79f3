// The accessors of the diagonal shape, and their members of the
// selection table.
#pragma once

#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none.
template <int K>
constexpr ShapeMember DiagonalMember(int, int, int) {
  return {};
}

}  // namespace rtable_shapes
