// The accessors of the diagonal shape, and their members of the selection
// table.
//
// A diagonal rtable is zero wherever its indices are not all equal. Fetches
// off the diagonal answer the rtable's zero without touching the storage;
// stores off the diagonal accept only a zero, and where an accepted zero goes
// is the storage's business: the placement of each group below says it. A
// few algorithm templates, one per rank class, read the placement; the
// family function at the end names each instantiation for its cells.
#pragma once

#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

inline constexpr char kMsgDiagonalNonZeroOff[] = "attempt to assign non-zero to off-diagonal entry of a diagonal %1";
inline constexpr char kMsgDiagonalNonZeroOffND[] = "invalid assignment of non-zero off-diagonal";
inline constexpr char kMsgDiagonalZeroOnly[] = "this storage only allows zero on %1 diagonal";

// The refusals, with the subtype's name (Array, Matrix or Vector) where the
// message has a place for it.
[[noreturn]] void RaiseDiagonalNonZeroOff(DAG r);
[[noreturn]] void RaiseDiagonalNonZeroOffND();
[[noreturn]] void RaiseDiagonalZeroOnly(DAG r);

// The members of zero-dimensional rtables over the storages whose one
// element sits at position 0 (none without element data); the store answers
// its value.
DAG FetchSeqDiagonal(DAG r, DAG indices);
DAG StoreSeqDiagonal(DAG r, DAG indices, DAG value);

// ---- The diagonal test of three or more dimensions ----
// The index operands compared from the last pair down, as SameIndex does:
// no index is decoded. No pair at all is on the diagonal.
inline bool SameIndexWords(DAG indices) {
  for (Word k = DagLength(indices) - 1; k > 1; k--)
    if (!SameIndex(DagOp(indices, k), DagOp(indices, k - 1))) return false;
  return true;
}
// The stores take an empty sequence as off the diagonal.
inline bool StoreOnDiagonalWords(DAG indices) { return DagLength(indices) > 1 && SameIndexWords(indices); }

// ---- Placement: where each storage puts what the shape lets through ----
typedef DAG (*SeqFetch)(DAG, DAG);
typedef DAG (*SeqStore)(DAG, DAG, DAG);
typedef DAG (*IFetch)(DAG, int64_t);
typedef DAG (*IStore)(DAG, int64_t, DAG);

// How two-dimensional stores (and the (i, j) kinds) reach the storage.
enum class DiagonalStore : uint8_t {
  Forward,     // the storage's own (i, j) store, for a diagonal entry and an accepted zero alike; its answer
  Located,     // the slot of the storage's map; -1 writes nothing; the value
  OneElement,  // scalar storage: the one element is every diagonal entry; an accepted zero is not stored
  ZeroOnly,    // no slot for the diagonal: only zeros, with no diagonal test, located as above
};

// Per group:
//   kStore        the two-dimensional rule above
//   kKeepsNothing no element data at all: every fetch answers the zero, every
//                 store of one or more dimensions accepts only a zero and
//                 answers the zero
//   kFetchND, kStoreNDOn   the storage's operation of a diagonal entry of
//                 three or more dimensions, given the whole sequence
//   kStoreNDZero  where an accepted zero off the diagonal goes in three or
//                 more dimensions; null: nothing is written, and the store
//                 answers the value (kDropAnswersValue) or no value
//   kFetch1D ... kStoreI   the plain one-dimensional and I operations
//   kFetch0D, kStore0D     zero-dimensional operations of their own (the
//                 sparse groups; the others share FetchSeqDiagonal)
template <int G, StorageKind = StorageOf<G>::kKind>
struct DiagonalPlacement;

struct NoDiagonalOps {
  static constexpr bool kKeepsNothing = false;
  static constexpr bool kDropAnswersValue = true;
  static constexpr SeqFetch kFetchND = nullptr, kFetch1D = nullptr, kFetch0D = nullptr;
  static constexpr SeqStore kStoreNDOn = nullptr, kStoreNDZero = nullptr, kStore1D = nullptr, kStore0D = nullptr;
  static constexpr IFetch kFetchI = nullptr;
  static constexpr IStore kStoreI = nullptr;
};

constexpr bool IsStrictTriangularGroup(int g) {
  return g == RTABLE_GROUP_UPPTRIMINUS_F || g == RTABLE_GROUP_UPPTRIMINUS_C || g == RTABLE_GROUP_LOWTRIMINUS_F ||
         g == RTABLE_GROUP_LOWTRIMINUS_C;
}

// Triangular and Hessenberg storage: the diagonal is kept but by the strict
// forms. Beyond two dimensions the two-dimensional sequence store serves a
// diagonal entry (it reads the first two indices) and a zero is dropped.
template <int G>
struct DiagonalPlacement<G, StorageKind::Packed> : NoDiagonalOps {
  static constexpr DiagonalStore kStore = IsStrictTriangularGroup(G) ? DiagonalStore::ZeroOnly : DiagonalStore::Located;
  static constexpr bool kDropAnswersValue = false;
  static constexpr SeqStore kStoreNDOn = StoreSeqViaIJ<StorageOf<G>::Store>;
};

template <int G>
struct DiagonalPlacement<G, StorageKind::Band> : NoDiagonalOps {
  static constexpr DiagonalStore kStore = DiagonalStore::Located;
  static constexpr bool kDropAnswersValue = false;
  static constexpr SeqStore kStoreNDOn = StoreSeqViaIJ<StorageOf<G>::Store>;
};

template <int G>
struct DiagonalPlacement<G, StorageKind::Rect> : NoDiagonalOps {
  static constexpr bool kC = IsCOrderGroup(G);
  static constexpr DiagonalStore kStore = DiagonalStore::Forward;
  static constexpr SeqFetch kFetchND = kC ? FetchSeqOnRectCND : FetchSeqOnRectFND, kFetch1D = FetchSeqOnRect1D;
  static constexpr SeqStore kStoreNDOn = kC ? StoreSeqOnRectCND : StoreSeqOnRectFND, kStoreNDZero = kStoreNDOn,
                            kStore1D = StoreSeqOnRect1D;
  static constexpr IFetch kFetchI = FetchIOnRect;
  static constexpr IStore kStoreI = StoreIOnRect;
};

// Diagonal storage keeps one slot per diagonal entry: an accepted zero off
// the diagonal has nowhere to go, in any rank.
template <int G>
struct DiagonalPlacement<G, StorageKind::Diag> : NoDiagonalOps {
  static constexpr DiagonalStore kStore = DiagonalStore::Located;
  static constexpr SeqFetch kFetchND = FetchSeqOnDiagND, kFetch1D = FetchSeqOnDiag1D;
  static constexpr SeqStore kStoreNDOn = StoreSeqOnDiag2D, kStore1D = StoreSeqOnDiag1D;
  static constexpr IFetch kFetchI = FetchIOnDiag;
  static constexpr IStore kStoreI = StoreIOnDiag;
};

template <int G>
struct DiagonalPlacement<G, StorageKind::Scalar> : NoDiagonalOps {
  static constexpr DiagonalStore kStore = DiagonalStore::OneElement;
  static constexpr SeqFetch kFetchND = FetchOnScalar, kFetch1D = FetchOnScalar;
  static constexpr SeqStore kStoreNDOn = StoreOnScalar, kStore1D = StoreOnScalar;
  static constexpr IFetch kFetchI = FetchOnScalar;
  static constexpr IStore kStoreI = StoreOnScalar;
};

// A chain passes a diagonal entry and an accepted zero alike to the next
// layer, which applies its own shape and storage.
template <int G>
struct DiagonalPlacement<G, StorageKind::Chain> : NoDiagonalOps {
  static constexpr DiagonalStore kStore = DiagonalStore::Forward;
  static constexpr SeqFetch kFetchND = FetchSeqOnChain, kFetch1D = FetchSeqOnChain;
  static constexpr SeqStore kStoreNDOn = StoreSeqOnChain, kStoreNDZero = StoreSeqOnChain, kStore1D = StoreSeqOnChain;
  static constexpr IFetch kFetchI = FetchIOnChain;
  static constexpr IStore kStoreI = StoreIOnChain;
};

// Empty storage reads as the zero everywhere and holds nothing: in every
// rank it behaves as in two dimensions.
template <int G>
struct DiagonalPlacement<G, StorageKind::Empty> : NoDiagonalOps {
  static constexpr DiagonalStore kStore = DiagonalStore::ZeroOnly;
  static constexpr bool kKeepsNothing = true;
};

// Hashed sparse storage keys a diagonal entry by its whole sequence; its
// two-dimensional sequence store keeps the one-triangle test of a sparse[upper]
// or sparse[lower] storage, which the equal first two indices pass.
template <int G>
struct DiagonalPlacement<G, StorageKind::Sparse> : NoDiagonalOps {
  static constexpr DiagonalStore kStore = DiagonalStore::Forward;
  static constexpr SeqFetch kFetchND = FetchSeqOnSparseND, kFetch1D = FetchSeqOnSparse1D,
                            kFetch0D = FetchSeqOnSparseND;
  static constexpr SeqStore kStoreNDOn = StoreSeqOnSparse2D, kStoreNDZero = StoreSeqOnSparseND,
                            kStore1D = StoreSeqOnSparse1D, kStore0D = StoreSeqOnSparseND;
  static constexpr IFetch kFetchI = FetchIOnSparse;
  static constexpr IStore kStoreI = StoreIOnSparse;
};

// NAG-sparse storage: the zero-dimensional element is an entry of its own,
// which only the n-dimensional operations count.
template <int G>
struct DiagonalPlacement<G, StorageKind::NagSparse> : NoDiagonalOps {
  static constexpr DiagonalStore kStore = DiagonalStore::Forward;
  static constexpr SeqFetch kFetchND = FetchSeqOnNagSparseND, kFetch1D = FetchSeqOnNagSparse1D,
                            kFetch0D = FetchSeqOnNagSparseND;
  static constexpr SeqStore kStoreNDOn = StoreSeqOnNagSparseND, kStoreNDZero = StoreSeqOnNagSparseND,
                            kStore1D = StoreSeqOnNagSparse1D, kStore0D = StoreSeqOnNagSparseND;
  static constexpr IFetch kFetchI = FetchIOnNagSparse;
  static constexpr IStore kStoreI = StoreIOnNagSparse;
};

// ---- The accessors ----
// Rank is the rank class of the Seq kinds (0, 1, 2, 3 for three or more);
// the I kinds use rank 1, the (i, j) kinds rank 2.
template <int G, int Rank>
struct DiagonalAccessors {
  using S = StorageOf<G>;
  using P = DiagonalPlacement<G>;

  // A zero where the storage keeps nothing: the only value it accepts.
  static DAG ZeroOnlyAnswer(DAG r, DAG value) {
    if (!IsAcceptedZero(r, value)) RaiseDiagonalZeroOnly(r);
    return GetRtableZero(r);
  }

  static DAG FetchIJ(DAG r, int64_t i, int64_t j) { return i == j ? S::Fetch(r, i, i) : GetRtableZero(r); }

  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG value) {
    if constexpr (P::kStore == DiagonalStore::ZeroOnly) {
      if constexpr (P::kKeepsNothing) {
        return ZeroOnlyAnswer(r, value);
      } else {
        if (!IsAcceptedZero(r, value)) RaiseDiagonalZeroOnly(r);
        int64_t slot = S::Slot(r, i, j);
        if (slot >= 0) S::StoreAt(r, slot, value);
        return value;
      }
    } else {
      bool on = i == j;
      if (!on && !IsAcceptedZero(r, value)) RaiseDiagonalNonZeroOff(r);
      if constexpr (P::kStore == DiagonalStore::Located) {
        int64_t slot = S::Slot(r, i, j);
        if (slot >= 0) S::StoreAt(r, slot, value);
        return value;
      } else if constexpr (P::kStore == DiagonalStore::OneElement) {
        return on ? S::Store(r, i, j, value) : value;
      } else {
        return S::Store(r, i, j, value);
      }
    }
  }

  static DAG FetchI(DAG r, int64_t i) {
    if constexpr (P::kKeepsNothing) return GetRtableZero(r);
    else return P::kFetchI(r, i);
  }

  static DAG StoreI(DAG r, int64_t i, DAG value) {
    if constexpr (P::kKeepsNothing) return ZeroOnlyAnswer(r, value);
    else return P::kStoreI(r, i, value);
  }

  static DAG FetchSeq(DAG r, DAG indices) {
    if constexpr (P::kKeepsNothing) {
      return GetRtableZero(r);
    } else if constexpr (Rank == 0) {
      return P::kFetch0D(r, indices);
    } else if constexpr (Rank == 1) {
      return P::kFetch1D(r, indices);
    } else if constexpr (Rank == 2) {
      return FetchSeqViaIJ<FetchIJ>(r, indices);
    } else {
      return SameIndexWords(indices) ? P::kFetchND(r, indices) : GetRtableZero(r);
    }
  }

  static DAG StoreSeq(DAG r, DAG indices, DAG value) {
    if constexpr (Rank == 0) {
      if constexpr (P::kKeepsNothing) return value;
      else return P::kStore0D(r, indices, value);
    } else if constexpr (Rank == 1) {
      if constexpr (P::kKeepsNothing) return ZeroOnlyAnswer(r, value);
      else return P::kStore1D(r, indices, value);
    } else if constexpr (Rank == 2) {
      return StoreSeqViaIJ<StoreIJ>(r, indices, value);
    } else {
      bool on = StoreOnDiagonalWords(indices);
      if (!on && !IsAcceptedZero(r, value)) RaiseDiagonalNonZeroOffND();
      if constexpr (P::kKeepsNothing) {
        return ZeroOnlyAnswer(r, value);
      } else {
        if (on) return P::kStoreNDOn(r, indices, value);
        if constexpr (P::kStoreNDZero != nullptr) return P::kStoreNDZero(r, indices, value);
        else return P::kDropAnswersValue ? value : nullptr;
      }
    }
  }
};

// ---- The members ----
// The group whose instantiation serves a cell: both diagonal groups share
// every member, both rectangular groups those that know no order (the I
// kinds and one dimension).
constexpr int DiagonalMemberGroup(int g, int kind, int rank) {
  if (g == RTABLE_GROUP_DIAG_C) return RTABLE_GROUP_DIAG_F;
  bool iKind = kind == RTABLE_FETCH_I || kind == RTABLE_STORE_I;
  if (g == RTABLE_GROUP_RECT_C && (iKind || rank == 1)) return RTABLE_GROUP_RECT_F;
  return g;
}

template <int K, int G, int Rank>
constexpr AccessorOf<K> DiagonalAccessor() {
  using A = DiagonalAccessors<DiagonalMemberGroup(G, K, Rank), Rank>;
  if constexpr (K == RTABLE_FETCH_SEQ) return A::FetchSeq;
  else if constexpr (K == RTABLE_FETCH_I) return A::FetchI;
  else if constexpr (K == RTABLE_FETCH_IJ) return A::FetchIJ;
  else if constexpr (K == RTABLE_STORE_SEQ) return A::StoreSeq;
  else if constexpr (K == RTABLE_STORE_I) return A::StoreI;
  else return A::StoreIJ;
}

// The member of kind K for group G and the rank class: the default name
// <Kind>DiagonalOn<Group><Rank> with the deviations of the selection's rules.
template <int K, int G>
constexpr ShapeMember DiagonalMemberOf(int rank) {
  using S = StorageOf<G>;
  constexpr StorageKind kind = S::kKind;
  constexpr bool fetch = K <= RTABLE_FETCH_IJ, seq = K == RTABLE_FETCH_SEQ || K == RTABLE_STORE_SEQ;
  constexpr bool unstored = DiagonalPlacement<G>::kStore == DiagonalStore::ZeroOnly;
  // The storages whose zero-dimensional element sits at position 0.
  constexpr bool sharedZeroD = kind == StorageKind::Scalar || kind == StorageKind::Rect ||
                               kind == StorageKind::Diag || kind == StorageKind::Empty;
  const char *kindToken = kKindToken[K];
  constexpr bool iKind = K == RTABLE_FETCH_I || K == RTABLE_STORE_I;
  const char *group = kind == StorageKind::Rect && (iKind || (seq && rank == 1)) ? "Rect" : kGroupToken[G];
  auto named = [&]<int Rank>(const char *suffix) {
    return Member<K>(AccessorName(kindToken, "DiagonalOn", group, suffix), DiagonalAccessor<K, G, Rank>());
  };
  if constexpr (!seq) {
    constexpr bool ij = K == RTABLE_FETCH_IJ || K == RTABLE_STORE_IJ;
    if constexpr (S::kMatrixOnly && !ij) return {};
    else if constexpr (K == RTABLE_FETCH_IJ && unstored) return Member<K>(AccessorName("FetchZero"), FetchZero);
    else if constexpr (K == RTABLE_FETCH_IJ && kind == StorageKind::Diag)
      return Member<K>(AccessorName("FetchIJDiagonalOnDiag"), FetchIJDiagonalOnDiag);
    else if constexpr (kind == StorageKind::Scalar && !ij)
      return Member<K>(AccessorName(fetch ? "FetchDiagonalOnScalar" : "StoreDiagonalOnScalar"),
                       DiagonalAccessor<K, G, 1>());
    else return named.template operator()<ij ? 2 : 1>("");
  } else if constexpr (S::kMatrixOnly) {
    if (rank == 2) {
      if constexpr (fetch && unstored)
        return Member<K>(AccessorName("FetchSeqDiagonalUnstored"), FetchSeqDiagonalUnstored);
      else return named.template operator()<2>(fetch ? "" : "2D");
    }
    if constexpr (!fetch)
      if (rank == 3) return named.template operator()<3>("ND");
    return {};
  } else {
    switch (rank) {
      case 0:
        if constexpr (sharedZeroD) {
          if constexpr (fetch) return Member<K>(AccessorName("FetchSeqDiagonal"), FetchSeqDiagonal);
          else return Member<K>(AccessorName("StoreSeqDiagonal"), StoreSeqDiagonal);
        } else if constexpr (kind == StorageKind::Chain) {
          return Member<K>(AccessorName(fetch ? "FetchSeqDiagonalOnChain1D" : "StoreSeqDiagonalOnChain0D1D"),
                           DiagonalAccessor<K, G, 1>());
        } else {
          return named.template operator()<0>("0D");
        }
      case 1:
        if constexpr (kind == StorageKind::Scalar)
          return Member<K>(AccessorName(fetch ? "FetchDiagonalOnScalar" : "StoreDiagonalOnScalar"),
                           DiagonalAccessor<K, G, 1>());
        else if constexpr (kind == StorageKind::Chain && !fetch)
          return Member<K>(AccessorName("StoreSeqDiagonalOnChain0D1D"), DiagonalAccessor<K, G, 1>());
        else return named.template operator()<1>(kind == StorageKind::Rect ? "" : "1D");
      case 2:
        if constexpr (fetch && kind == StorageKind::Diag)
          return Member<K>(AccessorName("FetchSeqDiagonalOnDiag"), FetchSeqDiagonalOnDiag);
        else if constexpr (fetch && unstored)
          return Member<K>(AccessorName("FetchSeqDiagonalUnstored"), FetchSeqDiagonalUnstored);
        else return named.template operator()<2>("2D");
      default:
        return named.template operator()<3>(kind == StorageKind::Chain && !fetch ? "" : "ND");
    }
  }
}

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none.
template <int K>
constexpr ShapeMember DiagonalMember(int group, int rank, int) {
  return WithGroup(group, [rank]<int G>() { return DiagonalMemberOf<K, G>(rank); });
}

}  // namespace rtable_shapes
