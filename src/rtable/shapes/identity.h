// The accessors of the identity shape, and their members of the selection
// table. In any number of dimensions the diagonal reads as the rtable's one
// and everything else as its zero; no fetch reads element data. A store
// accepts only what the shape already shows (a numeric one on the diagonal,
// a numeric zero off it) and then goes to the storage.
#pragma once

#include "rtable/shapes/shape_support.h"
#include "rtable/shapes/value_steps.h"

namespace rtable_shapes {

inline constexpr char kMsgIdentityDiagonal[] = "invalid assignment to identity diagonal";
inline constexpr char kMsgIdentityOffDiagonal[] = "invalid assignment of non-zero to identity off-diagonal";
inline constexpr char kMsgIdentityZeroDimensional[] = "zero-dimensional identity is 1";

// The diagonal of a sequence of n indices: n = 0 always, n = 1 the integer 1,
// otherwise every index the same as its predecessor, compared from the last
// pair down.
inline bool IdentityIndicesEqual(DAG indices) {
  for (Word k = DagLength(indices) - 1; k > 1; k--)
    if (!SameIndex(DagOp(indices, k), DagOp(indices, k - 1))) return false;
  return true;
}

// The rtable's own one and zero are accepted as words too (IsAcceptedOne,
// IsAcceptedZero): string and boolean identity rtables are copied onto
// themselves through their accessors.
[[noreturn]] void RaiseIdentityStore(const char *message);
inline void CheckIdentityStore(DAG r, DAG value, bool onDiagonal, const char *diagonalMessage) {
  if (onDiagonal) {
    if (!IsAcceptedOne(r, value)) RaiseIdentityStore(diagonalMessage);
  } else if (!IsAcceptedZero(r, value)) {
    RaiseIdentityStore(kMsgIdentityOffDiagonal);
  }
}

DAG FetchSeqIdentity0D(DAG r, DAG indices);
DAG FetchSeqIdentity1D(DAG r, DAG indices);
DAG FetchSeqIdentity(DAG r, DAG indices);
DAG FetchSeqIdentityND(DAG r, DAG indices);
DAG FetchIIdentity(DAG r, int64_t i);
DAG FetchIJIdentity(DAG r, int64_t i, int64_t j);

template <int Group>
struct IdentityStores {
  using S = StorageOf<Group>;
  static constexpr StorageKind kKind = S::kKind;
  static constexpr bool kKeepsNothing = IsMatrixOnlyGroup(Group);

  static DAG StoreI(DAG r, int64_t i, DAG value) {
    CheckIdentityStore(r, value, i == 1, kMsgIdentityDiagonal);
    return StoreStepI<S>(r, i, value, true);
  }
  static DAG StoreSeq1D(DAG r, DAG indices, DAG value) { return StoreI(r, IndexValue(DagOp(indices, 1)), value); }
  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG value) {
    CheckIdentityStore(r, value, i == j, kMsgIdentityDiagonal);
    return StoreStepIJ<S, DenseIJ::Primitive>(r, i, j, value);
  }
  static DAG StoreSeq2D(DAG r, DAG indices, DAG value) { return StoreSeqViaIJ<StoreIJ>(r, indices, value); }

  // Each storage's own handling of the one element of a 0-D rtable.
  static DAG StoreSeq0D(DAG r, DAG indices, DAG value) {
    CheckIdentityStore(r, value, true, kMsgIdentityZeroDimensional);
    if constexpr (kKeepsNothing) return nullptr;
    else if constexpr (kKind == StorageKind::Chain) return StoreSeqOnChain(r, indices, value);
    else if constexpr (kKind == StorageKind::Empty) return value;
    else if constexpr (kKind == StorageKind::Sparse) return StoreSeqOnSparseND(r, indices, value);
    else return ::StoreSeq0D(r, indices, value);
  }

  static DAG StoreSeqND(DAG r, DAG indices, DAG value) {
    bool diagonal = IdentityIndicesEqual(indices);
    CheckIdentityStore(r, value, diagonal, kMsgIdentityDiagonal);
    if constexpr (kKeepsNothing) return nullptr;
    else if constexpr (kKind == StorageKind::Scalar) return StoreOnScalar(r, indices, value);
    else if constexpr (kKind == StorageKind::Chain) return StoreSeqOnChain(r, indices, value);
    else if constexpr (Group == RTABLE_GROUP_RECT_F) return StoreSeqOnRectFND(r, indices, value);
    else if constexpr (Group == RTABLE_GROUP_RECT_C) return StoreSeqOnRectCND(r, indices, value);
    else if constexpr (kKind == StorageKind::Diag) return diagonal ? StoreSeqOnDiag2D(r, indices, value) : value;
    else if constexpr (kKind == StorageKind::Empty) return value;
    else if constexpr (kKind == StorageKind::Sparse) return StoreSeqOnSparseND(r, indices, value);
    else return StoreSeqOnNagSparseND(r, indices, value);
  }
};

// The 0-D stores of scalar, rectangular, diagonal and NAG-sparse storage are
// one member: the generic single-element store.
constexpr bool IdentityGeneric0D(int group) {
  return group != RTABLE_GROUP_CHAIN && group != RTABLE_GROUP_EMPTY && group != RTABLE_GROUP_SPARSE;
}

template <int K>
constexpr ShapeMember IdentityMember(int group, int rank, int) {
  if constexpr (K == RTABLE_FETCH_SEQ) {
    switch (rank) {
      case 0: return Member<K>(AccessorName("FetchSeqIdentity0D"), FetchSeqIdentity0D);
      case 1: return Member<K>(AccessorName("FetchSeqIdentity1D"), FetchSeqIdentity1D);
      case 2: return Member<K>(AccessorName("FetchSeqIdentity"), FetchSeqIdentity);
      default: return Member<K>(AccessorName("FetchSeqIdentity0DND"), FetchSeqIdentityND);
    }
  } else if constexpr (K == RTABLE_FETCH_I) {
    return Member<K>(AccessorName("FetchIIdentity"), FetchIIdentity);
  } else if constexpr (K == RTABLE_FETCH_IJ) {
    return Member<K>(AccessorName("FetchIJIdentity"), FetchIJIdentity);
  } else {
    bool matrixOnly = IsMatrixOnlyGroup(group);
    bool vector = K == RTABLE_STORE_I || (K == RTABLE_STORE_SEQ && rank == 1);
    // Over the Matrix-only storages every store but the 2-D ones keeps nothing.
    bool keepsNothing = matrixOnly && (K == RTABLE_STORE_I || (K == RTABLE_STORE_SEQ && rank != 2));
    bool generic0D = K == RTABLE_STORE_SEQ && rank == 0 && !matrixOnly && IdentityGeneric0D(group);
    int g = generic0D ? RTABLE_GROUP_SCALAR : SharedGroup(group, vector, keepsNothing);
    AccessorName name;
    if (K == RTABLE_STORE_SEQ) {
      if (matrixOnly) {
        const char *forms[] = {"StoreSeqIdentity0DNoStore", "StoreSeqIdentity1D", "", "StoreSeqIdentityND"};
        name = rank == 2 ? AccessorName("StoreSeqIdentityOn", kGroupToken[group]) : AccessorName(forms[rank]);
      } else if (generic0D) {
        name = AccessorName("StoreSeqIdentity0D");
      } else {
        bool rect1D = rank == 1 && (group == RTABLE_GROUP_RECT_F || group == RTABLE_GROUP_RECT_C);
        name = AccessorName("StoreSeqIdentityOn", StorageToken(group, rank == 1), rect1D ? "" : kRankToken[rank]);
      }
    } else if (K == RTABLE_STORE_I && matrixOnly) {
      name = AccessorName("StoreIIdentity");
    } else {
      name = AccessorName(kKindToken[K], "IdentityOn", StorageToken(group, vector));
    }
    return WithGroup(g, [&]<int G>() {
      using A = IdentityStores<G>;
      if constexpr (K == RTABLE_STORE_I) {
        return Member<K>(name, &A::StoreI);
      } else if constexpr (K == RTABLE_STORE_IJ) {
        return Member<K>(name, &A::StoreIJ);
      } else {
        constexpr AccessorOf<K> byRank[] = {&A::StoreSeq0D, &A::StoreSeq1D, &A::StoreSeq2D, &A::StoreSeqND};
        return Member<K>(name, byRank[rank]);
      }
    });
  }
}

}  // namespace rtable_shapes
