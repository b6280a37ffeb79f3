// What every accessor of the built-in shapes shares: the zero test of the
// stores, the reading of index operands, the adapters from the sequence kinds
// to the (i, j) kinds, the storage policies through which a shape reaches the
// element data, the mirror transforms, and the named member that a shape
// family hands to the selection table.
//
// An accessor is a static member function of a class template over (shape
// policy, storage policy, ...); everything it depends on is a template
// argument, so after selection no further dispatch happens on the element
// path. Indices are trusted to lie inside the bounds: callers check them.
#pragma once

#include <cmath>
#include <cstdint>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/position_maps.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "rtable/storage_accessors.h"
#include "store/dag.h"

// The symmetric transform: its argument, unchanged. Also a plain function for
// kernel code that wants "no transform" where a transform is expected.
KOVRA_API DAG Identity(DAG value);
// The antisymmetric transform: the simplified -value.
DAG NegateValue(DAG value);
// The antihermitian transform: the simplified -conjugate(value).
DAG NegateConjugateValue(DAG value);

namespace rtable_shapes {

// The refusal of a non-zero value where neither the position nor its mirror
// image has a slot (each shape family keeps its other messages with it).
inline constexpr char kMsgNoAssociatedStorage[] =
    "Matrix location (%1, %2) has no associated storage and therefore cannot be set to anything other than zero";

// ---- The zero test of every store ----
// Reads only the value's own words and those of its parts; never looks at
// the datatype (false and "" are not zero to it).
inline bool IsZeroPart(DAG x) {
  if (IsImmediate(x)) return IsZeroWord(x);
  switch (DagType(x)) {
    case FLOAT: return IsImmediate(DagOp(x, 1)) && IsZeroWord(DagOp(x, 1));
    case HFLOAT: return std::fpclassify(HFloatValue(x)) == FP_ZERO;
    default: return false;
  }
}

inline bool IsNumericZero(DAG x) {
  if (IsImmediate(x) || DagType(x) != COMPLEX) return IsZeroPart(x);
  // A two-word COMPLEX holds its imaginary part only.
  return IsZeroPart(DagOp(x, 1)) && (DagLength(x) == 2 || IsZeroPart(DagOp(x, 2)));
}

// The implicit values a store accepts: a numeric zero or one, or the very
// word the rtable's fetches answer for it (false and true, "" and " " for
// the boolean and string datatypes). An rtable is copied onto itself through
// its own accessors at creation, storing back what it read. Only datatypes
// whose zero and one are shared words are asked: a complex datatype's zero
// is a fresh node on every call, and the tests allocate nothing.
inline bool IsAcceptedZero(DAG r, DAG v) {
  return IsNumericZero(v) || (RtableDatatypeCodeOf(r) == RTABLE_DAG && v == GetRtableZero(r));
}
inline bool IsAcceptedOne(DAG r, DAG v) {
  return IsNumericOne(v) || (RtableDatatypeCodeOf(r) == RTABLE_DAG && v == GetRtableOne(r));
}

// ---- Index operands ----
// An immediate reads in place (the signed zero word as 0); anything else
// through the integer layer, whose range errors pass through.
inline int64_t IndexValue(DAG x) { return rtable_maps::IndexOperand(x); }

// Two index operands name the same index. An integer of the immediate range
// is one word; a larger one is a node, and the element loops of creation,
// copy and print make theirs afresh, so two nodes are compared by value.
inline bool SameIndex(DAG a, DAG b) {
  return a == b || (!IsImmediate(a) && !IsImmediate(b) && CompareIntegerValues(a, b) == 0);
}

// True when (j, i), the transposed position of (i, j), lies inside the
// rtable's bounds: j in the row range and i in the column range.
inline bool TransposedInBounds(DAG r, int64_t i, int64_t j) {
  return j >= RtableLowerBound(r, 1) && j <= RtableUpperBound(r, 1) && i >= RtableLowerBound(r, 2) &&
         i <= RtableUpperBound(r, 2);
}

// The refusal of a free position without a slot.
[[noreturn]] inline void RaiseNoAssociatedStorage(int64_t i, int64_t j) {
  KernelException(kMsgNoAssociatedStorage, Newint(i), Newint(j));
}

// ---- From the sequence kinds to the (i, j) kinds ----
typedef DAG (*FetchIJ)(DAG, int64_t, int64_t);
typedef DAG (*StoreIJ)(DAG, int64_t, int64_t, DAG);

// Operands 1 and 2 of the index sequence are i and j; further operands are
// not looked at.
template <FetchIJ F>
DAG FetchSeqViaIJ(DAG r, DAG indices) {
  return F(r, IndexValue(DagOp(indices, 1)), IndexValue(DagOp(indices, 2)));
}
template <StoreIJ S>
DAG StoreSeqViaIJ(DAG r, DAG indices, DAG value) {
  return S(r, IndexValue(DagOp(indices, 1)), IndexValue(DagOp(indices, 2)), value);
}

// The same, for members whose diagonal test must come before the indices are
// decoded: OnDiagonal answers the diagonal case with the two index words
// compared as words (equal integers are one word), Off the rest.
template <DAG (*OnDiagonal)(DAG, DAG), FetchIJ Off>
DAG FetchSeqDiagonalFirst(DAG r, DAG indices) {
  if (DagOp(indices, 1) == DagOp(indices, 2)) return OnDiagonal(r, indices);
  return Off(r, IndexValue(DagOp(indices, 1)), IndexValue(DagOp(indices, 2)));
}
template <DAG (*OnDiagonal)(DAG, DAG, DAG), StoreIJ Off>
DAG StoreSeqDiagonalFirst(DAG r, DAG indices, DAG value) {
  if (DagOp(indices, 1) == DagOp(indices, 2)) return OnDiagonal(r, indices, value);
  return Off(r, IndexValue(DagOp(indices, 1)), IndexValue(DagOp(indices, 2)), value);
}

// ---- Storage policies ----
// One per access group: what the storage keeps and how a shape reaches it.
//   kMatrixOnly  the storage exists for two-dimensional rtables only
//   kDense       the element block is addressed by a position map: Slot(r, i, j)
//                is the 0-based slot of (i, j) or -1 where nothing is kept
//                (Scalar: always 0; Empty: always -1)
//   Fetch/Store  the storage's own (i, j) access, with its own refusals:
//                the plain accessors of the group (for Chain: the next layer;
//                for the sparse groups: their entry routines)
//   FetchAt/StoreAt  one slot of a dense storage, converted and locked by the
//                element layer
enum class StorageKind : uint8_t { Scalar, Chain, Packed, Band, Rect, Diag, Empty, Sparse, NagSparse };

// The accessors trust their indices (every caller checks the bounds first):
// the checking build stops a storage access at a position outside them,
// which would address outside the element block.
#if KOVRA_CHECKS
[[noreturn]] void StopAtUntrustedIndices(int64_t i, int64_t j);
inline void AssertIndicesInBounds(DAG r, int64_t i, int64_t j) {
  if (i < RtableLowerBound(r, 1) || i > RtableUpperBound(r, 1) || j < RtableLowerBound(r, 2) ||
      j > RtableUpperBound(r, 2))
    StopAtUntrustedIndices(i, j);
}
#else
inline void AssertIndicesInBounds(DAG, int64_t, int64_t) {}
#endif

template <int Group>
struct StorageOf;

template <StorageKind Kind, bool MatrixOnly>
struct StorageBase {
  static constexpr StorageKind kKind = Kind;
  static constexpr bool kMatrixOnly = MatrixOnly;
  static constexpr bool kDense = Kind == StorageKind::Scalar || Kind == StorageKind::Packed ||
                                 Kind == StorageKind::Band || Kind == StorageKind::Rect ||
                                 Kind == StorageKind::Diag || Kind == StorageKind::Empty;
  static DAG FetchAt(DAG r, int64_t slot) { return FetchRtablePos(r, slot); }
  static void StoreAt(DAG r, int64_t slot, DAG value) { StoreRtablePos(r, slot, value); }
};

// A dense storage with a position map: its slots, and its own (i, j) access,
// each behind the checking build's bounds stop.
template <StorageKind Kind, bool MatrixOnly, int Group, int64_t (*Locate)(DAG, int64_t, int64_t),
          DAG (*FetchIJ)(DAG, int64_t, int64_t), DAG (*StoreIJ)(DAG, int64_t, int64_t, DAG)>
struct MappedStorage : StorageBase<Kind, MatrixOnly> {
  static constexpr int kGroup = Group;
  static int64_t Slot(DAG r, int64_t i, int64_t j) {
    AssertIndicesInBounds(r, i, j);
    return Locate(r, i, j);
  }
  static DAG Fetch(DAG r, int64_t i, int64_t j) {
    AssertIndicesInBounds(r, i, j);
    return FetchIJ(r, i, j);
  }
  static DAG Store(DAG r, int64_t i, int64_t j, DAG v) {
    AssertIndicesInBounds(r, i, j);
    return StoreIJ(r, i, j, v);
  }
};

// The packed triangular and Hessenberg storages.
#define KOVRA_PACKED_STORAGE(GROUP, TOKEN, CODE, CORDER)                                             \
  template <>                                                                                        \
  struct StorageOf<GROUP> : MappedStorage<StorageKind::Packed, true, GROUP,                           \
                                          rtable_maps::LocatePacked<CODE, CORDER>, FetchIJOn##TOKEN,  \
                                          StoreIJOn##TOKEN> {};
KOVRA_PACKED_STORAGE(RTABLE_GROUP_UPPTRI_F, UppTriF, RTABLE_UPPTRI, false)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_UPPTRI_C, UppTriC, RTABLE_UPPTRI, true)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_UPPTRIPLUS_F, UppTriPlusF, RTABLE_UPPTRIPLUS, false)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_UPPTRIPLUS_C, UppTriPlusC, RTABLE_UPPTRIPLUS, true)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_UPPTRIMINUS_F, UppTriMinusF, RTABLE_UPPTRIMINUS, false)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_UPPTRIMINUS_C, UppTriMinusC, RTABLE_UPPTRIMINUS, true)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_LOWTRI_F, LowTriF, RTABLE_LOWTRI, false)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_LOWTRI_C, LowTriC, RTABLE_LOWTRI, true)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_LOWTRIPLUS_F, LowTriPlusF, RTABLE_LOWTRIPLUS, false)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_LOWTRIPLUS_C, LowTriPlusC, RTABLE_LOWTRIPLUS, true)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_LOWTRIMINUS_F, LowTriMinusF, RTABLE_LOWTRIMINUS, false)
KOVRA_PACKED_STORAGE(RTABLE_GROUP_LOWTRIMINUS_C, LowTriMinusC, RTABLE_LOWTRIMINUS, true)
#undef KOVRA_PACKED_STORAGE

template <>
struct StorageOf<RTABLE_GROUP_BAND_F>
    : MappedStorage<StorageKind::Band, true, RTABLE_GROUP_BAND_F, rtable_maps::LocateBand<false>, FetchIJOnBandF,
                    StoreIJOnBandF> {};
template <>
struct StorageOf<RTABLE_GROUP_BAND_C>
    : MappedStorage<StorageKind::Band, true, RTABLE_GROUP_BAND_C, rtable_maps::LocateBand<true>, FetchIJOnBandC,
                    StoreIJOnBandC> {};
template <>
struct StorageOf<RTABLE_GROUP_RECT_F>
    : MappedStorage<StorageKind::Rect, false, RTABLE_GROUP_RECT_F, rtable_maps::LocateRect2<false>, FetchIJOnRectF,
                    StoreIJOnRectF> {};
template <>
struct StorageOf<RTABLE_GROUP_RECT_C>
    : MappedStorage<StorageKind::Rect, false, RTABLE_GROUP_RECT_C, rtable_maps::LocateRect2<true>, FetchIJOnRectC,
                    StoreIJOnRectC> {};
template <>
struct StorageOf<RTABLE_GROUP_DIAG_F> : MappedStorage<StorageKind::Diag, false, RTABLE_GROUP_DIAG_F,
                                                      rtable_maps::LocateDiagonal, FetchIJOnDiag, StoreIJOnDiag> {};
template <>
struct StorageOf<RTABLE_GROUP_DIAG_C> : MappedStorage<StorageKind::Diag, false, RTABLE_GROUP_DIAG_C,
                                                      rtable_maps::LocateDiagonal, FetchIJOnDiag, StoreIJOnDiag> {};

template <>
struct StorageOf<RTABLE_GROUP_SCALAR> : StorageBase<StorageKind::Scalar, false> {
  static constexpr int kGroup = RTABLE_GROUP_SCALAR;
  static int64_t Slot(DAG, int64_t, int64_t) { return 0; }
  static DAG Fetch(DAG r, int64_t i, int64_t j) { return FetchOnScalar(r, i, j); }
  static DAG Store(DAG r, int64_t i, int64_t j, DAG v) { return StoreIJOnScalar(r, i, j, v); }
};

template <>
struct StorageOf<RTABLE_GROUP_EMPTY> : StorageBase<StorageKind::Empty, false> {
  static constexpr int kGroup = RTABLE_GROUP_EMPTY;
  static int64_t Slot(DAG, int64_t, int64_t) { return -1; }
  static DAG Fetch(DAG r, int64_t i, int64_t j) { return FetchIJOnEmpty(r, i, j); }
  static DAG Store(DAG r, int64_t i, int64_t j, DAG v) { return StoreIJOnEmpty(r, i, j, v); }
};

template <>
struct StorageOf<RTABLE_GROUP_CHAIN> : StorageBase<StorageKind::Chain, false> {
  static constexpr int kGroup = RTABLE_GROUP_CHAIN;
  static DAG Fetch(DAG r, int64_t i, int64_t j) { return FetchIJOnChain(r, i, j); }
  static DAG Store(DAG r, int64_t i, int64_t j, DAG v) { return StoreIJOnChain(r, i, j, v); }
};

template <>
struct StorageOf<RTABLE_GROUP_SPARSE> : StorageBase<StorageKind::Sparse, false> {
  static constexpr int kGroup = RTABLE_GROUP_SPARSE;
  static DAG Fetch(DAG r, int64_t i, int64_t j) { return FetchIJOnSparse(r, i, j); }
  static DAG Store(DAG r, int64_t i, int64_t j, DAG v) { return StoreIJOnSparse(r, i, j, v); }
};

template <>
struct StorageOf<RTABLE_GROUP_NAGSPARSE> : StorageBase<StorageKind::NagSparse, false> {
  static constexpr int kGroup = RTABLE_GROUP_NAGSPARSE;
  static DAG Fetch(DAG r, int64_t i, int64_t j) { return FetchIJOnNagSparse(r, i, j); }
  static DAG Store(DAG r, int64_t i, int64_t j, DAG v) { return StoreIJOnNagSparse(r, i, j, v); }
};

constexpr bool IsMatrixOnlyGroup(int g) { return g >= RTABLE_GROUP_UPPTRI_F && g <= RTABLE_GROUP_BAND_C; }
constexpr bool IsFreeDimensionGroup(int g) { return !IsMatrixOnlyGroup(g); }
constexpr bool IsCOrderGroup(int g) {
  return g >= RTABLE_GROUP_UPPTRI_F && g <= RTABLE_GROUP_DIAG_C && (g - RTABLE_GROUP_UPPTRI_F) % 2 == 1;
}

// Calls F.template operator()<G>() with G the group as a constant: the one
// place where a run-time group becomes a template argument, for the
// constant-expression functions that build the member tables.
template <class F, int G = 0>
constexpr auto WithGroup(int group, F f) {
  if constexpr (G + 1 >= kRtableAccessGroupCount) {
    return f.template operator()<G>();
  } else {
    if (group == G) return f.template operator()<G>();
    return WithGroup<F, G + 1>(group, f);
  }
}

// ---- Names ----
// The accessor's name, run together from its tokens at compile time.
constexpr int kAccessorNameCapacity = 56;
struct AccessorName {
  char text[kAccessorNameCapacity] = {};
  constexpr AccessorName() = default;
  template <class... Parts>
  constexpr explicit AccessorName(const Parts *...parts) {
    int n = 0;
    auto put = [&](const char *p) {
      for (; *p; p++) text[n++] = *p;
    };
    (put(parts), ...);
  }
  constexpr bool empty() const { return text[0] == 0; }
  constexpr bool operator==(const AccessorName &o) const {
    for (int k = 0; k < kAccessorNameCapacity; k++)
      if (text[k] != o.text[k]) return false;
    return true;
  }
  constexpr bool operator<(const AccessorName &o) const {
    for (int k = 0; k < kAccessorNameCapacity; k++)
      if (text[k] != o.text[k]) return text[k] < o.text[k];
    return false;
  }
};

// Tokens of the names: the access kinds in their order, and the storage of
// each group with its order letter ("Diag" for both diagonal groups).
inline constexpr const char *kKindToken[kRtableAccessKindCount] = {"FetchSeq", "FetchI", "FetchIJ",
                                                                    "StoreSeq", "StoreI", "StoreIJ"};
inline constexpr const char *kGroupToken[kRtableAccessGroupCount] = {
    "Scalar",      "Chain",       "UppTriF",      "UppTriC",      "UppTriPlusF", "UppTriPlusC",
    "UppTriMinusF", "UppTriMinusC", "LowTriF",      "LowTriC",      "LowTriPlusF", "LowTriPlusC",
    "LowTriMinusF", "LowTriMinusC", "BandF",        "BandC",        "RectF",       "RectC",
    "Diag",        "Diag",        "Empty",        "Sparse",       "NagSparse"};
inline constexpr const char *kRankToken[kRtableRankClassCount] = {"0D", "1D", "2D", "ND"};

// A member of a shape family for one cell: its name and its accessor. An
// empty member (no name) means the family has none for the cell.
struct ShapeMember {
  AccessorName name;
  RtableAccessCell cell;
};

template <int K>
constexpr ShapeMember Member(AccessorName name, AccessorOf<K> accessor) {
  ShapeMember m;
  m.name = name;
  m.cell.what = RtableCellKind::Accessor;
  SetCellMember<K>(m.cell, accessor);
  return m;
}

// ---- Members several shapes share ----
// The rtable's zero, whatever the index (the zero shape's fetches, and the
// fetches of positions that no storage keeps).
DAG FetchZero(DAG r, DAG indices);
DAG FetchZero(DAG r, int64_t i);
DAG FetchZero(DAG r, int64_t i, int64_t j);
// Over diagonal storage (the diagonal shape and the three mirrored shapes
// whose diagonal is their own mirror image): the stored entry on the
// diagonal, the zero elsewhere without reading the storage.
DAG FetchIJDiagonalOnDiag(DAG r, int64_t i, int64_t j);
DAG FetchSeqDiagonalOnDiag(DAG r, DAG indices);
// Two dimensions where the storage keeps none of the shape's entries: reads
// both indices (a too large one fails as the integer layer fails) and answers
// the zero.
DAG FetchSeqDiagonalUnstored(DAG r, DAG indices);

}  // namespace rtable_shapes
