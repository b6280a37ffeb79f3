// The accessors of the six triangular and Hessenberg shapes over every
// storage, and their members of the selection table.
//
// A shape splits the positions of a Matrix into an implicit one (the unit
// diagonal), an implicit zero and a free part. Which of them a position falls
// in depends only on d = j - i, and so does where a storage keeps a free
// value: the accessors sort a position into one of five classes (below the
// first subdiagonal, the first subdiagonal, the diagonal, the first
// superdiagonal, above it) and look up the class's rule in the placement of
// the (shape, storage): how a fetch finds the value, and what a store does
// with a value the shape accepted. The rules are constants of the template,
// so after selection an accessor is a comparison or two and one access.
#pragma once

#include <array>

#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

inline constexpr char kMsgNonOneOnUnitDiagonal[] = "attempt to assign non-one to unit diagonal";
inline constexpr char kMsgUpperOfLowerTriangular[] = "attempt to assign to upper triangle of lower triangular rtable";
inline constexpr char kMsgLowerOfUpperTriangular[] = "attempt to assign to lower triangle of upper triangular rtable";
inline constexpr char kMsgLowerOfUpperHessenberg[] = "attempt to assign to lower triangle of upper Hessenberg rtable";
inline constexpr char kMsgUpperOfLowerHessenberg[] = "attempt to assign to upper triangle of lower Hessenberg rtable";
inline constexpr char kMsgNonZeroOffDiagonalIndex[] = "attempt to assign non-zero to off-diagonal index (%1, %2)";
inline constexpr char kMsgNonZeroWithEmptyStorage[] =
    "attempt to assign non-zero to index (%1, %2), with empty storage";

// The family's own rules and templates; only its members, messages and named
// routines stand in rtable_shapes itself.
namespace triangular {

// ---- Position classes, in the order of d = j - i ----
enum TriClass : int { kBelow, kSubdiagonal, kDiagonal, kSuperdiagonal, kAbove, kTriClassCount };

// True when (i, j) lies in class C or a class before it. The difference is
// taken in 128 bits: bounds may reach the ends of the 64-bit range.
template <int C>
inline bool UpToClass(int64_t i, int64_t j) {
  static_assert(C >= kBelow && C < kAbove);
  return (__int128)j - (__int128)i <= C - kDiagonal;
}

// ---- Shape policies ----
enum class Region : uint8_t { Free, One, Zero };

template <int Shape>
struct TriShape;

#define KOVRA_TRI_SHAPE(CODE, TOKEN, MESSAGE, BELOW, SUB, DIAG, SUPER, ABOVE)                  \
  template <>                                                                                  \
  struct TriShape<CODE> {                                                                      \
    static constexpr int kCode = CODE;                                                         \
    static constexpr const char *kToken = TOKEN;                                               \
    static constexpr const char *kMessage = MESSAGE;                                           \
    static constexpr std::array<Region, kTriClassCount> kRegion = {Region::BELOW, Region::SUB, \
                                                                   Region::DIAG, Region::SUPER, \
                                                                   Region::ABOVE};             \
    static constexpr bool kUnit = Region::DIAG == Region::One;                                 \
  };
//              shape code               token        message of the implicit zero     below sub   diag super above
KOVRA_TRI_SHAPE(RTABLE_INDEX_UNILOWTRI, "UniLowTri", kMsgUpperOfLowerTriangular, Free, Free, One, Zero, Zero)
KOVRA_TRI_SHAPE(RTABLE_INDEX_UNIUPPTRI, "UniUppTri", kMsgLowerOfUpperTriangular, Zero, Zero, One, Free, Free)
KOVRA_TRI_SHAPE(RTABLE_INDEX_LOWTRI, "LowTri", kMsgUpperOfLowerTriangular, Free, Free, Free, Zero, Zero)
KOVRA_TRI_SHAPE(RTABLE_INDEX_UPPTRI, "UppTri", kMsgLowerOfUpperTriangular, Zero, Zero, Free, Free, Free)
KOVRA_TRI_SHAPE(RTABLE_INDEX_UPPHESSEN, "UppHessen", kMsgLowerOfUpperHessenberg, Zero, Free, Free, Free, Free)
KOVRA_TRI_SHAPE(RTABLE_INDEX_LOWHESSEN, "LowHessen", kMsgUpperOfLowerHessenberg, Free, Free, Free, Free, Zero)
#undef KOVRA_TRI_SHAPE

// ---- Placement rules ----
// How a fetch finds the value of a free position:
//   Own        the position's own slot
//   Lookup     the own slot, else the slot of (j, i) when (j, i) lies inside the bounds
//   Transposed the slot of (j, i) when it lies inside the bounds, never the own slot
//   None       no slot: the rtable's zero
//   Storage    the storage's own (i, j) fetch (scalar, next layer, rectangular, sparse, diagonal)
// (an implicit position reads its implicit value and has no fetch rule).
enum class FetchRule : uint8_t { Implicit, Own, Lookup, Transposed, None, Storage };
// What a store does with a value the shape's test let through:
//   Nothing     writes nothing (an implicit value only)
//   Own, Lookup, Transposed  writes the slot the fetch rule of that name finds;
//               with no slot an implicit value is dropped and a free one must
//               be a zero (else the storage's no-slot message)
//   Checked     the guarded store of the storage with (i, j)
//   CheckedTransposed  with (j, i) inside the bounds the guarded store with
//               (j, i), else as for no slot
//   None        no slot: a zero is dropped, anything else refused
//   Forward     the storage's own (i, j) store, whose answer is the store's
enum class StoreRule : uint8_t { Nothing, Own, Lookup, Transposed, Checked, CheckedTransposed, None, Forward };

struct TriPlace {
  FetchRule fetch;
  StoreRule store;
};

// The places, in the notation of the table below. Implicit positions:
inline constexpr TriPlace kImp = {FetchRule::Implicit, StoreRule::Nothing};       // accepted, written nowhere
inline constexpr TriPlace kImpOwn = {FetchRule::Implicit, StoreRule::Own};        // accepted, into its own slot
inline constexpr TriPlace kImpTr = {FetchRule::Implicit, StoreRule::CheckedTransposed};  // into the slot of (j, i)
inline constexpr TriPlace kImpFwd = {FetchRule::Implicit, StoreRule::Forward};    // handed to the storage
// Free positions:
inline constexpr TriPlace kSlot = {FetchRule::Lookup, StoreRule::Lookup};
inline constexpr TriPlace kOwn = {FetchRule::Own, StoreRule::Own};
inline constexpr TriPlace kTr = {FetchRule::Transposed, StoreRule::Transposed};
inline constexpr TriPlace kChk = {FetchRule::Lookup, StoreRule::Checked};
inline constexpr TriPlace kChkTr = {FetchRule::Transposed, StoreRule::CheckedTransposed};
inline constexpr TriPlace kNone = {FetchRule::None, StoreRule::None};
inline constexpr TriPlace kFwd = {FetchRule::Storage, StoreRule::Forward};

// The storages as the placements tell them apart.
enum class TriStorage : uint8_t {
  Scalar,      // one element for every free position; implicit stores write nothing
  Chain,       // the next layer; accepted stores at free positions go on to it
  Triangular,  // triangular[upper], triangular[upper,strict], triangular[lower], triangular[lower,strict]
  UppTriPlus,  // Hessenberg[upper]
  LowTriPlus,  // Hessenberg[lower]
  Band,        // own slots only, every accepted value written
  Direct,      // rectangular, hashed sparse, NAG-sparse: every accepted value to the storage
  Diag,        // the diagonal entry through the diagonal storage's own access
  Empty,       // nothing kept
};

constexpr TriStorage TriStorageOf(int group) {
  switch (group) {
    case RTABLE_GROUP_SCALAR: return TriStorage::Scalar;
    case RTABLE_GROUP_CHAIN: return TriStorage::Chain;
    case RTABLE_GROUP_UPPTRIPLUS_F:
    case RTABLE_GROUP_UPPTRIPLUS_C: return TriStorage::UppTriPlus;
    case RTABLE_GROUP_LOWTRIPLUS_F:
    case RTABLE_GROUP_LOWTRIPLUS_C: return TriStorage::LowTriPlus;
    case RTABLE_GROUP_BAND_F:
    case RTABLE_GROUP_BAND_C: return TriStorage::Band;
    case RTABLE_GROUP_RECT_F:
    case RTABLE_GROUP_RECT_C:
    case RTABLE_GROUP_SPARSE:
    case RTABLE_GROUP_NAGSPARSE: return TriStorage::Direct;
    case RTABLE_GROUP_DIAG_F:
    case RTABLE_GROUP_DIAG_C: return TriStorage::Diag;
    case RTABLE_GROUP_EMPTY: return TriStorage::Empty;
    default: return TriStorage::Triangular;
  }
}

using TriPlacement = std::array<TriPlace, kTriClassCount>;

// The placement of each (storage, shape), by class: below the first
// subdiagonal, the first subdiagonal, the diagonal, the first superdiagonal,
// above it.
//
// Over the triangular storages every free position takes its own slot or the
// slot of (j, i), whose position is then implicit, except the first
// off-diagonal on the zero side of a Hessenberg shape: its slot serves the
// mirrored position, so it has none. Over the Hessenberg storages the one and
// some accepted zeros are written into slots no fetch of the shape reads, and
// the lower shapes over Hessenberg[upper] (the upper ones over
// Hessenberg[lower]) keep both first off-diagonals transposed: their own
// slots are the mirror's.
constexpr TriPlacement TriPlacementOf(TriStorage storage, int shape) {
  switch (storage) {
    case TriStorage::Scalar:
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kFwd, kFwd, kImp, kImp, kImp}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImp, kImp, kImp, kFwd, kFwd}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kFwd, kFwd, kFwd, kImp, kImp}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImp, kImp, kFwd, kFwd, kFwd}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImp, kFwd, kFwd, kFwd, kFwd}
                                               : TriPlacement{kFwd, kFwd, kFwd, kFwd, kImp};
    case TriStorage::Chain:
      // The next layer keeps the shape's free positions only: an implicit one
      // or zero handed on would overwrite what the layer keeps elsewhere (a
      // mirrored layer writes the transposed position too).
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kFwd, kFwd, kImp, kImp, kImp}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImp, kImp, kImp, kFwd, kFwd}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kFwd, kFwd, kFwd, kImp, kImp}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImp, kImp, kFwd, kFwd, kFwd}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImp, kFwd, kFwd, kFwd, kFwd}
                                               : TriPlacement{kFwd, kFwd, kFwd, kFwd, kImp};
    case TriStorage::Direct:
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kFwd, kFwd, kImpFwd, kImpFwd, kImpFwd}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImpFwd, kImpFwd, kImpFwd, kFwd, kFwd}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kFwd, kFwd, kFwd, kImpFwd, kImpFwd}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImpFwd, kImpFwd, kFwd, kFwd, kFwd}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImpFwd, kFwd, kFwd, kFwd, kFwd}
                                               : TriPlacement{kFwd, kFwd, kFwd, kFwd, kImpFwd};
    case TriStorage::Triangular:
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kSlot, kSlot, kImp, kImp, kImp}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImp, kImp, kImp, kSlot, kSlot}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kSlot, kSlot, kSlot, kImp, kImp}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImp, kImp, kSlot, kSlot, kSlot}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImp, kNone, kSlot, kSlot, kSlot}
                                               : TriPlacement{kSlot, kSlot, kSlot, kNone, kImp};
    case TriStorage::UppTriPlus:
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kSlot, kSlot, kImpOwn, kImpOwn, kImp}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImp, kImpOwn, kImpOwn, kSlot, kSlot}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kChk, kChkTr, kChk, kImpTr, kImp}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImp, kImp, kSlot, kSlot, kSlot}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImp, kSlot, kSlot, kSlot, kSlot}
                                               : TriPlacement{kSlot, kTr, kSlot, kTr, kImp};
    case TriStorage::LowTriPlus:
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kSlot, kSlot, kImpOwn, kImpOwn, kImp}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImp, kImpOwn, kImpOwn, kSlot, kSlot}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kSlot, kSlot, kSlot, kImpOwn, kImp}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImp, kImpTr, kChk, kChkTr, kChk}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImp, kTr, kSlot, kTr, kSlot}
                                               : TriPlacement{kSlot, kSlot, kSlot, kSlot, kImp};
    case TriStorage::Band:
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kOwn, kOwn, kImpOwn, kImpOwn, kImpOwn}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImpOwn, kImpOwn, kImpOwn, kOwn, kOwn}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kOwn, kOwn, kOwn, kImpOwn, kImpOwn}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImpOwn, kImpOwn, kOwn, kOwn, kOwn}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImpOwn, kOwn, kOwn, kOwn, kOwn}
                                               : TriPlacement{kOwn, kOwn, kOwn, kOwn, kImpOwn};
    case TriStorage::Diag:
      // Only the diagonal has a slot; a unit diagonal still writes its one there.
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kNone, kNone, kImpFwd, kImp, kImp}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImp, kImp, kImpFwd, kNone, kNone}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kNone, kNone, kFwd, kImp, kImp}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImp, kImp, kFwd, kNone, kNone}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImp, kNone, kFwd, kNone, kNone}
                                               : TriPlacement{kNone, kNone, kFwd, kNone, kImp};
    case TriStorage::Empty:
      return shape == RTABLE_INDEX_UNILOWTRI   ? TriPlacement{kNone, kNone, kImp, kImp, kImp}
             : shape == RTABLE_INDEX_UNIUPPTRI ? TriPlacement{kImp, kImp, kImp, kNone, kNone}
             : shape == RTABLE_INDEX_LOWTRI    ? TriPlacement{kNone, kNone, kNone, kImp, kImp}
             : shape == RTABLE_INDEX_UPPTRI    ? TriPlacement{kImp, kImp, kNone, kNone, kNone}
             : shape == RTABLE_INDEX_UPPHESSEN ? TriPlacement{kImp, kNone, kNone, kNone, kNone}
                                               : TriPlacement{kNone, kNone, kNone, kNone, kImp};
  }
  return {};
}

// The refusal of a non-zero value at a free position without a slot, by storage.
[[noreturn]] void RaiseNonZeroOffDiagonal(int64_t i, int64_t j);
[[noreturn]] void RaiseNonZeroWithEmptyStorage(int64_t i, int64_t j);

template <TriStorage St>
inline void RefuseUnlessZero(DAG r, int64_t i, int64_t j, DAG v) {
  if (IsAcceptedZero(r, v)) return;
  if constexpr (St == TriStorage::Diag) RaiseNonZeroOffDiagonal(i, j);
  else if constexpr (St == TriStorage::Empty) RaiseNonZeroWithEmptyStorage(i, j);
  else RaiseNoAssociatedStorage(i, j);
}

// ---- Slots of the packed and band storages ----
template <class S>
inline int64_t TransposedSlot(DAG r, int64_t i, int64_t j) {
  return TransposedInBounds(r, i, j) ? S::Slot(r, j, i) : -1;
}

template <class S>
inline int64_t LookupSlot(DAG r, int64_t i, int64_t j) {
  int64_t slot = S::Slot(r, i, j);
  return slot >= 0 ? slot : TransposedSlot<S>(r, i, j);
}

template <class S, FetchRule R>
inline int64_t SlotByRule(DAG r, int64_t i, int64_t j) {
  if constexpr (R == FetchRule::Own) return S::Slot(r, i, j);
  else if constexpr (R == FetchRule::Lookup) return LookupSlot<S>(r, i, j);
  else return TransposedSlot<S>(r, i, j);
}

// The guarded store of the Hessenberg storages: (a, b) into the slot the
// lookup finds for it, or, with no slot, only a zero, dropped.
template <int Group>
DAG StoreChecked(DAG r, int64_t a, int64_t b, DAG v) {
  using S = StorageOf<Group>;
  int64_t slot = LookupSlot<S>(r, a, b);
  if (slot >= 0) S::StoreAt(r, slot, v);
  else RefuseUnlessZero<TriStorageOf(Group)>(r, a, b, v);
  return v;
}

// ---- Finding the class of a position ----
// Keys say which neighbouring classes behave alike: only the boundaries
// between classes of different keys are tested.
using TriKeys = std::array<int, kTriClassCount>;

constexpr int RunEnd(const TriKeys &keys, int from) {
  int to = from;
  while (to + 1 < kTriClassCount && keys[to + 1] == keys[from]) to++;
  return to;
}

// f.template operator()<C>() for the first class C of the run of (i, j).
template <TriKeys Keys, int From = kBelow, class F>
inline DAG AtClass(int64_t i, int64_t j, F f) {
  constexpr int to = RunEnd(Keys, From);
  if constexpr (to == kAbove) {
    return f.template operator()<From>();
  } else {
    if (UpToClass<to>(i, j)) return f.template operator()<From>();
    return AtClass<Keys, to + 1>(i, j, f);
  }
}

// ---- The accessors of one shape over one group ----
template <int Shape, int Group>
struct TriAccess {
  using Sh = TriShape<Shape>;
  using S = StorageOf<Group>;
  static constexpr TriStorage kStorage = TriStorageOf(Group);
  static constexpr TriPlacement kPlace = TriPlacementOf(kStorage, Shape);

  static constexpr bool Consistent() {
    for (int c = 0; c < kTriClassCount; c++) {
      bool implicit = Sh::kRegion[c] != Region::Free;
      if (implicit != (kPlace[c].fetch == FetchRule::Implicit)) return false;
      if (!implicit && kPlace[c].store == StoreRule::Nothing) return false;
    }
    return true;
  }
  static_assert(Consistent(), "an implicit position has a fetch rule, or a free one none");

  // Classes that answer a fetch alike: the one, the zero (implicit or no
  // slot), or a fetch rule.
  static constexpr TriKeys FetchKeys() {
    TriKeys k{};
    for (int c = 0; c < kTriClassCount; c++) {
      if (Sh::kRegion[c] == Region::One) k[c] = 1;
      else if (Sh::kRegion[c] == Region::Zero || kPlace[c].fetch == FetchRule::None) k[c] = 2;
      else k[c] = 3 + (int)kPlace[c].fetch;
    }
    return k;
  }
  // Classes that take a store alike: the same test and the same rule.
  static constexpr TriKeys StoreKeys() {
    TriKeys k{};
    for (int c = 0; c < kTriClassCount; c++) k[c] = 16 * (int)Sh::kRegion[c] + (int)kPlace[c].store;
    return k;
  }

  template <int C>
  static DAG FetchClass(DAG r, int64_t i, int64_t j) {
    constexpr Region region = Sh::kRegion[C];
    constexpr FetchRule rule = kPlace[C].fetch;
    if constexpr (region == Region::One) {
      return GetRtableOne(r);
    } else if constexpr (region == Region::Zero || rule == FetchRule::None) {
      return GetRtableZero(r);
    } else if constexpr (rule == FetchRule::Storage) {
      return S::Fetch(r, i, j);
    } else {
      int64_t slot = SlotByRule<S, rule>(r, i, j);
      return slot >= 0 ? S::FetchAt(r, slot) : GetRtableZero(r);
    }
  }

  template <int C>
  static DAG StoreClass(DAG r, int64_t i, int64_t j, DAG v) {
    constexpr Region region = Sh::kRegion[C];
    constexpr StoreRule rule = kPlace[C].store;
    constexpr bool free = region == Region::Free;
    // The shape's test comes before anything the storage does.
    if constexpr (region == Region::One) {
      if (!IsAcceptedOne(r, v)) KernelException(kMsgNonOneOnUnitDiagonal);
    } else if constexpr (region == Region::Zero) {
      if (!IsAcceptedZero(r, v)) KernelException(Sh::kMessage);
    }
    if constexpr (rule == StoreRule::Nothing) {
      return v;
    } else if constexpr (rule == StoreRule::Forward) {
      return S::Store(r, i, j, v);
    } else if constexpr (rule == StoreRule::None) {
      RefuseUnlessZero<kStorage>(r, i, j, v);
      return v;
    } else if constexpr (rule == StoreRule::Checked) {
      return StoreChecked<Group>(r, i, j, v);
    } else if constexpr (rule == StoreRule::CheckedTransposed) {
      if (TransposedInBounds(r, i, j)) return StoreChecked<Group>(r, j, i, v);
      if constexpr (free) RefuseUnlessZero<kStorage>(r, i, j, v);
      return v;
    } else {
      constexpr FetchRule lookup = rule == StoreRule::Own      ? FetchRule::Own
                                   : rule == StoreRule::Lookup ? FetchRule::Lookup
                                                               : FetchRule::Transposed;
      int64_t slot = SlotByRule<S, lookup>(r, i, j);
      if (slot >= 0) S::StoreAt(r, slot, v);
      else if constexpr (free) RefuseUnlessZero<kStorage>(r, i, j, v);
      return v;
    }
  }

  static DAG FetchIJ(DAG r, int64_t i, int64_t j) {
    return AtClass<FetchKeys()>(i, j, [&]<int C>() { return FetchClass<C>(r, i, j); });
  }
  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG v) {
    return AtClass<StoreKeys()>(i, j, [&]<int C>() { return StoreClass<C>(r, i, j, v); });
  }
  static DAG FetchSeq(DAG r, DAG indices) { return FetchSeqViaIJ<FetchIJ>(r, indices); }
  static DAG StoreSeq(DAG r, DAG indices, DAG v) { return StoreSeqViaIJ<StoreIJ>(r, indices, v); }
};

}  // namespace triangular

// The guarded stores of the two Hessenberg storages, by name.
inline constexpr StoreIJ StoreCheckedOnUppTriPlusF = triangular::StoreChecked<RTABLE_GROUP_UPPTRIPLUS_F>;
inline constexpr StoreIJ StoreCheckedOnUppTriPlusC = triangular::StoreChecked<RTABLE_GROUP_UPPTRIPLUS_C>;
inline constexpr StoreIJ StoreCheckedOnLowTriPlusF = triangular::StoreChecked<RTABLE_GROUP_LOWTRIPLUS_F>;
inline constexpr StoreIJ StoreCheckedOnLowTriPlusC = triangular::StoreChecked<RTABLE_GROUP_LOWTRIPLUS_C>;

// ---- Members several cells share ----
// The unit shapes over diagonal and empty storage: one on the diagonal, the
// zero elsewhere, the storage never read.
DAG FetchIJUniTri(DAG r, int64_t i, int64_t j);
inline constexpr auto FetchSeqUniTri = FetchSeqViaIJ<FetchIJUniTri>;
// triangular[lower] and triangular[upper] over empty storage: both indices
// read, then the zero.
inline constexpr auto FetchSeqTriOnEmpty = FetchSeqViaIJ<static_cast<FetchIJ>(FetchZero)>;

namespace triangular {

constexpr bool IsTriShape(int shape) {
  return shape == RTABLE_INDEX_UPPHESSEN || shape == RTABLE_INDEX_LOWHESSEN || shape == RTABLE_INDEX_LOWTRI ||
         shape == RTABLE_INDEX_UPPTRI || shape == RTABLE_INDEX_UNIUPPTRI || shape == RTABLE_INDEX_UNILOWTRI;
}

template <class F>
constexpr auto WithTriShape(int shape, F f) {
  switch (shape) {
    case RTABLE_INDEX_UPPHESSEN: return f.template operator()<RTABLE_INDEX_UPPHESSEN>();
    case RTABLE_INDEX_LOWHESSEN: return f.template operator()<RTABLE_INDEX_LOWHESSEN>();
    case RTABLE_INDEX_LOWTRI: return f.template operator()<RTABLE_INDEX_LOWTRI>();
    case RTABLE_INDEX_UPPTRI: return f.template operator()<RTABLE_INDEX_UPPTRI>();
    case RTABLE_INDEX_UNIUPPTRI: return f.template operator()<RTABLE_INDEX_UNIUPPTRI>();
    default: return f.template operator()<RTABLE_INDEX_UNILOWTRI>();
  }
}

// The member of kind K for one shape and group. The two diagonal groups
// share their members; over diagonal and empty storage the unit shapes share
// theirs, and over empty storage the fetches of the other shapes need no
// storage at all.
template <int K, int Shape, int Group>
constexpr ShapeMember TriMemberOf() {
  constexpr int group = Group == RTABLE_GROUP_DIAG_C ? RTABLE_GROUP_DIAG_F : Group;
  using A = TriAccess<Shape, group>;
  constexpr bool unit = TriShape<Shape>::kUnit;
  constexpr bool unstored = group == RTABLE_GROUP_DIAG_F || group == RTABLE_GROUP_EMPTY;
  constexpr bool lowUppTri = Shape == RTABLE_INDEX_LOWTRI || Shape == RTABLE_INDEX_UPPTRI;
  const AccessorName name(kKindToken[K], TriShape<Shape>::kToken, "On", kGroupToken[Group]);
  if constexpr (K == RTABLE_FETCH_IJ) {
    if constexpr (unit && unstored) return Member<K>(AccessorName("FetchIJUniTri"), FetchIJUniTri);
    else if constexpr (group == RTABLE_GROUP_EMPTY)
      return Member<K>(AccessorName("FetchZero"), static_cast<FetchIJ>(FetchZero));
    else return Member<K>(name, A::FetchIJ);
  } else if constexpr (K == RTABLE_FETCH_SEQ) {
    if constexpr (unit && unstored) return Member<K>(AccessorName("FetchSeqUniTri"), FetchSeqUniTri);
    else if constexpr (group == RTABLE_GROUP_EMPTY && lowUppTri)
      return Member<K>(AccessorName("FetchSeqTriOnEmpty"), FetchSeqTriOnEmpty);
    else return Member<K>(name, A::FetchSeq);
  } else if constexpr (K == RTABLE_STORE_IJ) {
    return Member<K>(name, A::StoreIJ);
  } else if constexpr (K == RTABLE_STORE_SEQ) {
    return Member<K>(name, A::StoreSeq);
  } else {
    return ShapeMember{};
  }
}

}  // namespace triangular

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none (the six shapes have no I members).
template <int K>
constexpr ShapeMember TriangularMember(int group, int, int shape) {
  if constexpr (K == RTABLE_FETCH_I || K == RTABLE_STORE_I) {
    return {};
  } else {
    if (!triangular::IsTriShape(shape)) return {};
    return triangular::WithTriShape(shape, [group]<int Shape>() {
      return WithGroup(group, []<int G>() { return triangular::TriMemberOf<K, Shape, G>(); });
    });
  }
}

}  // namespace rtable_shapes
