// The accessors of the symmetric, antisymmetric, hermitian and antihermitian
// shapes over band, rectangular, diagonal, empty and sparse storage, and their
// members of the selection table. Each storage's placement of a mirrored pair
// is one rule below; the accessors of every (shape, storage) read it at
// compile time, the shape's transform and diagonal rule from its policy.
#pragma once

#include "rtable/shapes/mirrored_rules.h"
#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

inline constexpr char kMsgOffDiagonalNonZero[] = "attempt to assign non-zero to off-diagonal index (%1, %2)";
inline constexpr char kMsgOnlyZeroAssignments[] = "this shape only permits zero assignments";

[[noreturn]] void RaiseOffDiagonalNonZero(int64_t i, int64_t j);
[[noreturn]] void RaiseOnlyZeroAssignments();

// ---- Where a storage keeps the two entries of a mirrored pair ----
//   Located    band: each entry where the storage has a slot; a fetch without
//              its own slot reads the mirror's, a store writes (i, j) first
//   BothKept   rectangular: both entries kept and both written, the mirror
//              first, so a fetch never transforms
//   Triangle   sparse: a qualified storage keeps one triangle and reaches the
//              other through the mirror; plain sparse keeps both, mirror first
//   Diagonal   diagonal storage: the diagonal's slots, zeros elsewhere
//   Nothing    empty storage: zeros everywhere
enum class MirrorPlacement : uint8_t { Located, BothKept, Triangle, Diagonal, Nothing };

template <StorageKind Kind>
constexpr MirrorPlacement PlacementOf() {
  if constexpr (Kind == StorageKind::Band) return MirrorPlacement::Located;
  else if constexpr (Kind == StorageKind::Rect) return MirrorPlacement::BothKept;
  else if constexpr (Kind == StorageKind::Sparse || Kind == StorageKind::NagSparse) return MirrorPlacement::Triangle;
  else if constexpr (Kind == StorageKind::Diag) return MirrorPlacement::Diagonal;
  else return MirrorPlacement::Nothing;
}

// The sparse qualifiers: the triangle a qualified sparse storage keeps.
inline constexpr int64_t kSparseKeepsAll = 0, kSparseKeepsUpper = 1, kSparseKeepsLower = 2;

// True when (i, j), off the diagonal, lies in the triangle a qualified
// sparse storage does not keep.
inline bool InUnkeptTriangle(DAG r, int64_t i, int64_t j) {
  int64_t q = RtableSparseQualifier(r);
  return (q == kSparseKeepsUpper && i > j) || (q == kSparseKeepsLower && i < j);
}

template <int Shape, int Group>
struct MirroredOther {
  using Rule = MirrorShape<Shape>;
  using Storage = StorageOf<Group>;
  static constexpr MirrorPlacement kPlace = PlacementOf<Storage::kKind>();

  // ---- Fetches ----
  static DAG FetchIJ(DAG r, int64_t i, int64_t j) {
    if constexpr (Rule::kZeroDiagonal) {
      if (i == j) return GetRtableZero(r);
    }
    if constexpr (kPlace == MirrorPlacement::BothKept) {
      return Storage::FetchAt(r, Storage::Slot(r, i, j));
    } else if constexpr (kPlace == MirrorPlacement::Located) {
      int64_t p = Storage::Slot(r, i, j);
      if (p >= 0) return Storage::FetchAt(r, p);
      if (TransposedInBounds(r, i, j)) {
        int64_t q = Storage::Slot(r, j, i);
        if (q >= 0) return Rule::T(Storage::FetchAt(r, q));
      }
      return GetRtableZero(r);
    } else if constexpr (kPlace == MirrorPlacement::Triangle) {
      if (InUnkeptTriangle(r, i, j))
        return TransposedInBounds(r, i, j) ? Rule::T(Storage::Fetch(r, j, i)) : GetRtableZero(r);
      return Storage::Fetch(r, i, j);
    } else if constexpr (kPlace == MirrorPlacement::Diagonal) {
      return i == j ? Storage::Fetch(r, i, i) : GetRtableZero(r);
    } else {
      return GetRtableZero(r);
    }
  }

  static DAG FetchSeq(DAG r, DAG indices) {
    if constexpr (Rule::kZeroDiagonal) return FetchSeqDiagonalFirst<FetchZero, FetchIJ>(r, indices);
    else return FetchSeqViaIJ<FetchIJ>(r, indices);
  }

  // ---- Stores ----
  // On the diagonal, once the shape's rule has passed.
  static DAG StoreDiagonal(DAG r, int64_t i, DAG v) {
    if constexpr (kPlace == MirrorPlacement::Nothing) {
      if (!IsAcceptedZero(r, v)) RaiseOnlyZeroAssignments();
      return v;
    } else if constexpr (kPlace == MirrorPlacement::BothKept) {
      Storage::StoreAt(r, Storage::Slot(r, i, i), v);
      return v;
    } else {
      // Band and diagonal storage refuse a diagonal they keep no slot for
      // with their own message; sparse storage answers what it wrote.
      return Storage::Store(r, i, i, v);
    }
  }

  // Off the diagonal (i != j).
  static DAG StoreOffDiagonal(DAG r, int64_t i, int64_t j, DAG v) {
    if constexpr (kPlace == MirrorPlacement::BothKept) {
      // The mirror first: a datatype error in it leaves (i, j) untouched.
      if (TransposedInBounds(r, i, j)) Storage::StoreAt(r, Storage::Slot(r, j, i), Rule::T(v));
      Storage::StoreAt(r, Storage::Slot(r, i, j), v);
      return v;
    } else if constexpr (kPlace == MirrorPlacement::Located) {
      int64_t p = Storage::Slot(r, i, j);
      int64_t q = TransposedInBounds(r, i, j) ? Storage::Slot(r, j, i) : -1;
      if (p < 0 && q < 0) {
        if (!IsAcceptedZero(r, v)) RaiseNoAssociatedStorage(i, j);
        return v;
      }
      // (i, j) first: a datatype error in the mirror leaves (i, j) written.
      if (p >= 0) Storage::StoreAt(r, p, v);
      if (q >= 0) Storage::StoreAt(r, q, Rule::T(v));
      return v;
    } else if constexpr (kPlace == MirrorPlacement::Triangle) {
      bool mirrorInBounds = TransposedInBounds(r, i, j);
      if (InUnkeptTriangle(r, i, j)) {
        // Only the mirror stands for the pair: the store answers what it wrote there.
        if (mirrorInBounds) return Storage::Store(r, j, i, Rule::T(v));
        if (!IsAcceptedZero(r, v)) RaiseNoAssociatedStorage(i, j);
        return v;
      }
      if (RtableSparseQualifier(r) == kSparseKeepsAll && mirrorInBounds) Storage::Store(r, j, i, Rule::T(v));
      return Storage::Store(r, i, j, v);
    } else if constexpr (kPlace == MirrorPlacement::Diagonal) {
      if (!IsAcceptedZero(r, v)) RaiseOffDiagonalNonZero(i, j);
      return v;
    } else {
      if (!IsAcceptedZero(r, v)) RaiseOnlyZeroAssignments();
      return v;
    }
  }

  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG v) {
    if (i != j) return StoreOffDiagonal(r, i, j, v);
    Rule::CheckDiagonal(v);
    return StoreDiagonal(r, i, v);
  }

  // The diagonal of a sequence store recognised by its index words: the
  // shape's rule before the indices are read.
  static DAG StoreSeqOnDiagonal(DAG r, DAG indices, DAG v) {
    Rule::CheckDiagonal(v);
    return StoreDiagonal(r, IndexValue(DagOp(indices, 1)), v);
  }

  static DAG StoreSeq(DAG r, DAG indices, DAG v) {
    if constexpr (Rule::kHasDiagonalRule) return StoreSeqDiagonalFirst<StoreSeqOnDiagonal, StoreIJ>(r, indices, v);
    else return StoreSeqViaIJ<StoreIJ>(r, indices, v);
  }
};

// ---- The members ----
// Fetches that one member serves for the three shapes whose diagonal is read
// from the storage: rectangular storage reads the position asked for, as the
// symmetric accessor does.
template <int Group>
using MirroredFetchOn = MirroredOther<RTABLE_INDEX_SYMMETRIC, Group>;

template <int K, int Shape, int G>
constexpr ShapeMember MirroredOtherMemberOf() {
  using A = MirroredOther<Shape, G>;
  using Rule = MirrorShape<Shape>;
  constexpr MirrorPlacement place = A::kPlace;
  const char *kind = kKindToken[K];
  const char *group = kGroupToken[G];
  if constexpr (K == RTABLE_FETCH_SEQ || K == RTABLE_FETCH_IJ) {
    constexpr bool seq = K == RTABLE_FETCH_SEQ;
    if constexpr (!Rule::kZeroDiagonal && place == MirrorPlacement::BothKept) {
      if constexpr (seq) return Member<K>(AccessorName(kind, "MirroredOn", group), &MirroredFetchOn<G>::FetchSeq);
      else return Member<K>(AccessorName(kind, "MirroredOn", group), &MirroredFetchOn<G>::FetchIJ);
    } else if constexpr (!Rule::kZeroDiagonal && place == MirrorPlacement::Diagonal) {
      if constexpr (seq) return Member<K>(AccessorName("FetchSeqDiagonalOnDiag"), &FetchSeqDiagonalOnDiag);
      else return Member<K>(AccessorName("FetchIJDiagonalOnDiag"), &FetchIJDiagonalOnDiag);
    } else if constexpr (!seq && (place == MirrorPlacement::Diagonal || place == MirrorPlacement::Nothing)) {
      return Member<K>(AccessorName("FetchZero"), &FetchZero);
    } else if constexpr (seq && !Rule::kZeroDiagonal && place == MirrorPlacement::Nothing) {
      return Member<K>(AccessorName("FetchSeqDiagonalUnstored"), &FetchSeqDiagonalUnstored);
    } else if constexpr (seq) {
      return Member<K>(AccessorName(kind, Rule::kToken, "On", group), &A::FetchSeq);
    } else {
      return Member<K>(AccessorName(kind, Rule::kToken, "On", group), &A::FetchIJ);
    }
  } else if constexpr (K == RTABLE_STORE_SEQ) {
    return Member<K>(AccessorName(kind, Rule::kToken, "On", group), &A::StoreSeq);
  } else if constexpr (K == RTABLE_STORE_IJ) {
    return Member<K>(AccessorName(kind, Rule::kToken, "On", group), &A::StoreIJ);
  } else {
    return {};
  }
}

// The groups of this family; the diagonal groups of both orders give the
// same member, one instantiation.
constexpr bool IsMirroredOtherGroup(int g) {
  return (g >= RTABLE_GROUP_BAND_F && g <= RTABLE_GROUP_DIAG_F) || g == RTABLE_GROUP_EMPTY ||
         g == RTABLE_GROUP_SPARSE || g == RTABLE_GROUP_NAGSPARSE;
}

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none (the I kinds; the Seq kinds but in two
// dimensions).
template <int K>
constexpr ShapeMember MirroredOtherMember(int group, int rank, int shape) {
  if (group == RTABLE_GROUP_DIAG_C) group = RTABLE_GROUP_DIAG_F;
  if (!IsMirroredShape(shape) || !IsMirroredOtherGroup(group)) return {};
  if ((K == RTABLE_FETCH_SEQ || K == RTABLE_STORE_SEQ) && rank != 2) return {};
  return WithMirrorShape(shape, [group]<int Shape>() {
    return WithGroup(group, []<int G>() {
      if constexpr (IsMirroredOtherGroup(G)) return MirroredOtherMemberOf<K, Shape, G>();
      else return ShapeMember{};
    });
  });
}

}  // namespace rtable_shapes
