// The storage step of the shapes whose fetches answer from the shape alone
// (scalar, identity, constant): after the shape's check has accepted a value,
// what each storage does with it, by index form. One rule per (storage kind,
// index form); the shapes differ only in the few parameters below.
#pragma once

#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

// The one-index form. WriteHere false drops the value over scalar storage
// (the scalar shape writes its one element only at its fixed place); empty
// storage keeps nothing; the Matrix-only storages hold no Vector and answer
// null, as the no-accessor value does.
template <class S>
inline DAG StoreStepI(DAG r, int64_t i, DAG value, bool writeHere) {
  constexpr StorageKind kKind = S::kKind;
  if constexpr (kKind == StorageKind::Scalar) {
    if (writeHere) StoreOnScalar(r, i, value);
    return value;
  } else if constexpr (kKind == StorageKind::Chain) {
    return StoreIOnChain(r, i, value);
  } else if constexpr (kKind == StorageKind::Rect) {
    return StoreIOnRect(r, i, value);
  } else if constexpr (kKind == StorageKind::Diag) {
    return StoreIOnDiag(r, i, value);
  } else if constexpr (kKind == StorageKind::Empty) {
    return value;
  } else if constexpr (kKind == StorageKind::Sparse) {
    return StoreIOnSparse(r, i, value);
  } else if constexpr (kKind == StorageKind::NagSparse) {
    return StoreIOnNagSparse(r, i, value);
  } else {
    (void)r, (void)i, (void)value, (void)writeHere;
    return nullptr;
  }
}

// Where the (i, j) form of a dense storage goes.
//   Primitive: the storage's own (i, j) store; over diagonal storage only on
//              the diagonal (off it nothing is kept), over empty storage
//              nothing; the packed and band storages write their slot or drop
//   Located:   every dense storage writes the slot its map gives and drops
//              the value where the map keeps nothing
enum class DenseIJ : uint8_t { Primitive, Located };

template <class S, DenseIJ Mode>
inline DAG StoreStepIJ(DAG r, int64_t i, int64_t j, DAG value) {
  constexpr StorageKind kKind = S::kKind;
  if constexpr (kKind == StorageKind::Chain || kKind == StorageKind::Sparse || kKind == StorageKind::NagSparse) {
    return S::Store(r, i, j, value);
  } else if constexpr (kKind == StorageKind::Empty) {
    (void)r, (void)i, (void)j;
    return value;
  } else if constexpr (Mode == DenseIJ::Primitive &&
                       (kKind == StorageKind::Scalar || kKind == StorageKind::Rect)) {
    return S::Store(r, i, j, value);
  } else if constexpr (Mode == DenseIJ::Primitive && kKind == StorageKind::Diag) {
    return i == j ? S::Store(r, i, j, value) : value;
  } else {
    int64_t slot = S::Slot(r, i, j);
    if (slot >= 0) S::StoreAt(r, slot, value);
    return value;
  }
}

// ---- Members that serve several groups ----
// The group whose instantiation a member serving several groups is: both
// diagonal groups share every member; the rectangular groups share the
// members of the one-index forms; the Matrix-only groups share the members
// that keep nothing.
constexpr int SharedGroup(int group, bool oneRect, bool oneMatrixOnly) {
  if (group == RTABLE_GROUP_DIAG_C) return RTABLE_GROUP_DIAG_F;
  if (oneRect && group == RTABLE_GROUP_RECT_C) return RTABLE_GROUP_RECT_F;
  if (oneMatrixOnly && IsMatrixOnlyGroup(group)) return RTABLE_GROUP_UPPTRI_F;
  return group;
}

// The storage's part of a member's name: "Rect" where one member serves
// both rectangular groups.
constexpr const char *StorageToken(int group, bool oneRect) {
  if (oneRect && (group == RTABLE_GROUP_RECT_F || group == RTABLE_GROUP_RECT_C)) return "Rect";
  return kGroupToken[group];
}

}  // namespace rtable_shapes
