// The accessors of the built-in shapes, one header per shape family, and the
// one function through which the selection table asks a family for the
// member of a cell.
#pragma once

#include "rtable/shapes/band.h"
#include "rtable/shapes/constant.h"
#include "rtable/shapes/diagonal.h"
#include "rtable/shapes/identity.h"
#include "rtable/shapes/mirrored_other.h"
#include "rtable/shapes/mirrored_triangular.h"
#include "rtable/shapes/scalar.h"
#include "rtable/shapes/shape_support.h"
#include "rtable/shapes/triangular.h"
#include "rtable/shapes/zero_unit.h"

namespace rtable_shapes {

// The member of kind K for a cell that has an accessor: the family of the
// shape decides it; an empty member where the family has none.
template <int K>
constexpr ShapeMember ShapeFamilyMember(int group, int rank, int shape) {
  switch (shape) {
    case RTABLE_INDEX_ZERO:
    case RTABLE_INDEX_UNIT: return ZeroUnitMember<K>(group, rank, shape);
    case RTABLE_INDEX_UPPHESSEN:
    case RTABLE_INDEX_LOWHESSEN:
    case RTABLE_INDEX_LOWTRI:
    case RTABLE_INDEX_UPPTRI:
    case RTABLE_INDEX_UNIUPPTRI:
    case RTABLE_INDEX_UNILOWTRI: return TriangularMember<K>(group, rank, shape);
    case RTABLE_INDEX_ANTIHERMITIAN:
    case RTABLE_INDEX_HERMITIAN:
    case RTABLE_INDEX_ANTISYMMETRIC:
    case RTABLE_INDEX_SYMMETRIC:
      if (group == RTABLE_GROUP_SCALAR || group == RTABLE_GROUP_CHAIN ||
          (IsMatrixOnlyGroup(group) && group != RTABLE_GROUP_BAND_F && group != RTABLE_GROUP_BAND_C))
        return MirroredTriangularMember<K>(group, rank, shape);
      return MirroredOtherMember<K>(group, rank, shape);
    case RTABLE_INDEX_SCALAR: return ScalarMember<K>(group, rank, shape);
    case RTABLE_INDEX_IDENTITY: return IdentityMember<K>(group, rank, shape);
    case RTABLE_INDEX_CONSTANT: return ConstantMember<K>(group, rank, shape);
    case RTABLE_INDEX_DIAGONAL: return DiagonalMember<K>(group, rank, shape);
    case RTABLE_INDEX_BAND: return BandMember<K>(group, rank, shape);
    default: return {};
  }
}

}  // namespace rtable_shapes
