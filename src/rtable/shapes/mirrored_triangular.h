// The accessors of the symmetric, antisymmetric, hermitian and antihermitian
// shapes over scalar storage, over a further indexing function (Chain) and over
// the six triangular and Hessenberg storages, and their members of the
// selection table.
//
// One placement rule per group says where a mirrored pair lives; three
// algorithm templates (one element for every position, a next layer that
// keeps both entries of a pair, a packed triangle) consult it together with
// the shape's policy (mirrored_rules.h).
#pragma once

#include <type_traits>

#include "rtable/shapes/mirrored_rules.h"
#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

inline constexpr char kMsgZeroOnlyDiagonal[] = "this shape only permits zero assignments on the diagonal";

// Raises kMsgZeroOnlyDiagonal (kept out of line: it is the cold path).
[[noreturn]] void RaiseZeroOnlyDiagonal();

// ---- Placement of a mirrored pair over a packed storage ----
//   kUpper         the stored triangle is the upper one: the direct region is
//                  i <= j, the mirrored region i > j (else i >= j and i < j)
//   kStrict        the storage keeps no diagonal: the diagonal reads the zero
//                  and takes only a zero, whatever the shape
//   kExtraDiagonal Hessenberg storage: the first diagonal of the mirrored
//                  region has slots too; a store next to the diagonal writes
//                  both positions, (i, j) first, and no fetch reads that diagonal
template <int G>
struct PackedPlacement {
  static constexpr bool kUpper = G >= RTABLE_GROUP_UPPTRI_F && G <= RTABLE_GROUP_UPPTRIMINUS_C;
  static constexpr bool kStrict = G == RTABLE_GROUP_UPPTRIMINUS_F || G == RTABLE_GROUP_UPPTRIMINUS_C ||
                                  G == RTABLE_GROUP_LOWTRIMINUS_F || G == RTABLE_GROUP_LOWTRIMINUS_C;
  static constexpr bool kExtraDiagonal = G == RTABLE_GROUP_UPPTRIPLUS_F || G == RTABLE_GROUP_UPPTRIPLUS_C ||
                                         G == RTABLE_GROUP_LOWTRIPLUS_F || G == RTABLE_GROUP_LOWTRIPLUS_C;
  static bool Direct(int64_t i, int64_t j) { return kUpper ? i <= j : i >= j; }
};

constexpr bool IsPackedGroup(int g) { return g >= RTABLE_GROUP_UPPTRI_F && g <= RTABLE_GROUP_LOWTRIMINUS_C; }

// ---- A packed triangle: one entry of each pair in its slot ----
template <int Shape, int G>
struct MirroredOnPacked {
  using M = MirrorShape<Shape>;
  using S = StorageOf<G>;
  using P = PackedPlacement<G>;

  static DAG FetchIJ(DAG r, int64_t i, int64_t j) {
    if constexpr (M::kZeroDiagonal || P::kStrict) {
      if (i == j) return GetRtableZero(r);
    }
    if (P::Direct(i, j)) return S::Fetch(r, i, j);
    // A pair whose other half lies outside the bounds (two dimensions of
    // different bounds) has no slot at all.
    if (!TransposedInBounds(r, i, j)) return GetRtableZero(r);
    return M::T(S::Fetch(r, j, i));
  }

  // The diagonal once the shape's own rule has passed.
  static DAG StoreDiagonal(DAG r, int64_t i, DAG v) {
    if constexpr (P::kStrict) {
      if (!IsAcceptedZero(r, v)) RaiseZeroOnlyDiagonal();
      return v;
    } else {
      return S::Store(r, i, i, v);
    }
  }

  static DAG StoreOffDiagonal(DAG r, int64_t i, int64_t j, DAG v) {
    // The transposed slot is looked at only once (j, i) is known to lie
    // inside the bounds: the position maps check nothing.
    int64_t q = TransposedInBounds(r, i, j) ? S::Slot(r, j, i) : -1;
    if (P::Direct(i, j)) {
      S::StoreAt(r, S::Slot(r, i, j), v);
      if constexpr (P::kExtraDiagonal) {
        if (q != -1) S::StoreAt(r, q, M::T(v));
      }
      return v;
    }
    // The mirrored region: only T(v) in the transposed slot is ever read. An
    // extra-diagonal slot whose pair lies outside the bounds is refused like
    // any position without a pair, since no fetch would read what it took.
    if (q == -1) {
      if (!IsAcceptedZero(r, v)) RaiseNoAssociatedStorage(i, j);
      return v;
    }
    if constexpr (P::kExtraDiagonal) {
      int64_t p = S::Slot(r, i, j);
      if (p != -1) S::StoreAt(r, p, v);
    }
    S::StoreAt(r, q, M::T(v));
    return v;
  }

  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG v) {
    if (i == j) {
      M::CheckDiagonal(v);
      return StoreDiagonal(r, i, v);
    }
    return StoreOffDiagonal(r, i, j, v);
  }

  // The index words are one word: the rule comes before they are decoded.
  static DAG StoreSeqOnDiagonal(DAG r, DAG indices, DAG v) {
    M::CheckDiagonal(v);
    return StoreDiagonal(r, IndexValue(DagOp(indices, 1)), v);
  }
};

// ---- Scalar storage: one element for every position ----
// The diagonal and the positions below it read the element, those above it
// T of it; every store rewrites the element. The hermitian and antihermitian
// element is also every diagonal entry, so their diagonal rule holds for a
// store at any position (T keeps a real, respectively purely imaginary, value).
template <int Shape>
struct MirroredOnScalar {
  using M = MirrorShape<Shape>;
  static constexpr bool kRuleEverywhere = Shape == RTABLE_INDEX_HERMITIAN || Shape == RTABLE_INDEX_ANTIHERMITIAN;

  static DAG FetchIJ(DAG r, int64_t i, int64_t j) {
    if constexpr (M::kZeroDiagonal) {
      if (i == j) return GetRtableZero(r);
    }
    DAG e = FetchOnScalar(r, i, j);
    return i < j ? M::T(e) : e;
  }

  static DAG StoreChecked(DAG r, int64_t i, int64_t j, DAG v) {
    if (i < j) {
      StoreIJOnScalar(r, i, j, M::T(v));
      return v;
    }
    return StoreIJOnScalar(r, i, j, v);
  }

  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG v) {
    if (kRuleEverywhere || i == j) M::CheckDiagonal(v);
    return StoreChecked(r, i, j, v);
  }

  static DAG StoreSeqOnDiagonal(DAG r, DAG indices, DAG v) {
    M::CheckDiagonal(v);
    int64_t i = IndexValue(DagOp(indices, 1));
    return StoreIJOnScalar(r, i, i, v);
  }

  // The rule does not depend on the position: it comes before the decoding.
  static DAG StoreSeqRuleFirst(DAG r, DAG indices, DAG v) {
    M::CheckDiagonal(v);
    return StoreSeqViaIJ<StoreChecked>(r, indices, v);
  }
};

// ---- A further indexing function: the next layer keeps both entries ----
// The fetch of the symmetric, hermitian and antihermitian shapes reads its
// own position unchanged: one member for the three.
DAG FetchIJMirroredOnChain(DAG r, int64_t i, int64_t j);

template <int Shape>
struct MirroredOnChain {
  using M = MirrorShape<Shape>;

  static DAG FetchIJ(DAG r, int64_t i, int64_t j) {
    // The antisymmetric diagonal is the layered rtable's own zero; the next
    // layer is not read.
    if (i == j) return GetRtableZero(r);
    return FetchIJOnChain(r, i, j);
  }

  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG v) {
    if (i == j) {
      M::CheckDiagonal(v);
      return StoreIJOnChain(r, i, i, v);
    }
    // The mirror first: when the next layer refuses (i, j), T(v) at (j, i)
    // stays written. The next layer trusts its indices, so a mirror outside
    // the bounds (two dimensions of different bounds) is not handed to it.
    DAG next = GetRtableNextLayer(r);
    if (TransposedInBounds(r, i, j)) StoreRtableIJ(next, j, i, M::T(v));
    return StoreRtableIJ(next, i, j, v);
  }

  static DAG StoreSeqOnDiagonal(DAG r, DAG indices, DAG v) {
    M::CheckDiagonal(v);
    int64_t i = IndexValue(DagOp(indices, 1));
    return StoreIJOnChain(r, i, i, v);
  }
};

// ---- The members ----
// The Seq members: the plain adapter, or the word test of the diagonal
// before decoding where the shape has a diagonal rule (the antisymmetric
// fetch; the antisymmetric, hermitian and antihermitian stores).
template <int Shape, class A>
constexpr RtableFetchSeqAccessor MirroredFetchSeq() {
  if constexpr (MirrorShape<Shape>::kZeroDiagonal)
    return FetchSeqDiagonalFirst<FetchZero, A::FetchIJ>;
  else
    return FetchSeqViaIJ<A::FetchIJ>;
}
template <int Shape, class A>
constexpr RtableStoreSeqAccessor MirroredStoreSeq() {
  if constexpr (MirrorShape<Shape>::kHasDiagonalRule)
    return StoreSeqDiagonalFirst<A::StoreSeqOnDiagonal, A::StoreIJ>;
  else
    return StoreSeqViaIJ<A::StoreIJ>;
}

template <int K, int Shape, int G>
constexpr ShapeMember MirroredMember() {
  constexpr const char *kShape = MirrorShape<Shape>::kToken;
  constexpr const char *kGroup = kGroupToken[G];
  AccessorName name(kKindToken[K], kShape, "On", kGroup);
  if constexpr (K == RTABLE_FETCH_I || K == RTABLE_STORE_I) {
    return {};
  } else if constexpr (G == RTABLE_GROUP_CHAIN) {
    using A = MirroredOnChain<Shape>;
    constexpr bool kOwnFetch = MirrorShape<Shape>::kZeroDiagonal;
    if constexpr (K == RTABLE_FETCH_SEQ) {
      if constexpr (kOwnFetch) return Member<K>(name, MirroredFetchSeq<Shape, A>());
      else return Member<K>(AccessorName("FetchSeqMirroredOnChain"), FetchSeqViaIJ<FetchIJMirroredOnChain>);
    } else if constexpr (K == RTABLE_FETCH_IJ) {
      if constexpr (kOwnFetch) return Member<K>(name, A::FetchIJ);
      else return Member<K>(AccessorName("FetchIJMirroredOnChain"), FetchIJMirroredOnChain);
    } else if constexpr (K == RTABLE_STORE_SEQ) {
      return Member<K>(name, MirroredStoreSeq<Shape, A>());
    } else {
      return Member<K>(name, A::StoreIJ);
    }
  } else if constexpr (G == RTABLE_GROUP_SCALAR || IsPackedGroup(G)) {
    using A = std::conditional_t<G == RTABLE_GROUP_SCALAR, MirroredOnScalar<Shape>, MirroredOnPacked<Shape, G>>;
    if constexpr (K == RTABLE_FETCH_SEQ) {
      return Member<K>(name, MirroredFetchSeq<Shape, A>());
    } else if constexpr (K == RTABLE_FETCH_IJ) {
      return Member<K>(name, A::FetchIJ);
    } else if constexpr (K == RTABLE_STORE_SEQ) {
      if constexpr (G == RTABLE_GROUP_SCALAR) {
        if constexpr (A::kRuleEverywhere) return Member<K>(name, A::StoreSeqRuleFirst);
        else return Member<K>(name, MirroredStoreSeq<Shape, A>());
      } else {
        return Member<K>(name, MirroredStoreSeq<Shape, A>());
      }
    } else {
      return Member<K>(name, A::StoreIJ);
    }
  } else {
    return {};
  }
}

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none. The accessors ignore the rank: the
// selection asks only for two-dimensional Seq cells.
template <int K>
constexpr ShapeMember MirroredTriangularMember(int group, int, int shape) {
  if (!IsMirroredShape(shape)) return {};
  return WithMirrorShape(shape, [group]<int Shape>() {
    return WithGroup(group, []<int G>() { return MirroredMember<K, Shape, G>(); });
  });
}

}  // namespace rtable_shapes
