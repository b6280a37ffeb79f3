// The accessors of the zero and unit[j] shapes, and their members of the
// selection table.
#pragma once

#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none.
template <int K>
constexpr ShapeMember ZeroUnitMember(int, int, int shape) {
  if constexpr (K == RTABLE_FETCH_SEQ || K == RTABLE_FETCH_I || K == RTABLE_FETCH_IJ) {
    if (shape == RTABLE_INDEX_ZERO) return Member<K>(AccessorName("FetchZero"), FetchZero);
  }
  return {};
}

}  // namespace rtable_shapes
