// The accessors of the band shape band[b1, b2], and their members of the
// selection table.
//
// The shape lets a two-dimensional rtable differ from zero only on its main
// diagonal, b1 diagonals below it and b2 above it; everything outside reads
// as the datatype's zero and accepts only a zero. The storage decides where a
// slot exists, the shape what may be stored there: the two are independent,
// so a band storage of other widths, a triangular storage or a diagonal one
// may keep slots outside the shape's band, or lack slots inside it.
#pragma once

#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

inline constexpr char kMsgOutsideBands[] = "attempt to assign a value outside Matrix bands";
inline constexpr char kMsgEmptyBand[] = "empty-band matrices can only contain zeros";

// A width or an index, on the path of every access: an immediate is read in
// place, never through a call; any other integer through the integer layer.
[[gnu::always_inline]] inline int64_t BandIntegerValue(DAG x) {
  return IsImmediate(x) ? ImmediateValue(x) : RtableIndexValue(x);
}

// ---- The band rule ----
// With d the row offset less the column offset, (i, j) is inside when
// 0 <= d <= b1 or -b2 <= d < 0. The widths are read afresh at every access
// from band[b1, b2] itself, and only the one on d's side: a width too large
// for 64 bits on the other side cannot fail. Either width may be negative.
struct BandShape {
  [[gnu::always_inline]] static bool Inside(DAG r, int64_t i, int64_t j) {
    // Both offsets are non-negative for in-bounds indices, so -d cannot
    // overflow.
    int64_t d = (i - RtableLowerBound(r, 1)) - (j - RtableLowerBound(r, 2));
    DAG widths = DagOp(DagOp(RtableIndexingSeq(r), 1), 2);
    if (d >= 0) return d <= BandIntegerValue(DagOp(widths, 1));
    return -d <= BandIntegerValue(DagOp(widths, 2));
  }
  [[noreturn]] static void RaiseOutside() { KernelException(kMsgOutsideBands); }
};

// ---- Placement: what each storage does with the entries the shape admits ----
//   Located   the storage's position map: a slot is read or written, a
//             missing slot reads as the zero and takes only a zero
//   Delegate  the storage's own (i, j) access, with its own refusals
//   ZerosOnly nothing is kept: only zeros are accepted, wherever they go
enum class BandInside : uint8_t { Located, Delegate, ZerosOnly };
// What a store answers: the value given, the storage's answer, or the zero.
enum class BandAnswer : uint8_t { Given, Storage, Zero };

struct BandPlacement {
  BandInside inside;
  // An accepted zero outside the band goes to the storage like a value
  // inside it (written into a slot, removing a sparse entry); where false
  // it is dropped.
  bool outsideZeroToStorage;
  BandAnswer answer;
};

constexpr BandPlacement BandPlacementOf(StorageKind k) {
  switch (k) {
    // The one element serves every entry inside the band: a zero from
    // outside must not overwrite it.
    case StorageKind::Scalar: return {BandInside::Delegate, false, BandAnswer::Given};
    // The next layer keeps the band's entries only: a zero handed on from
    // outside would overwrite what it keeps elsewhere (a mirrored layer
    // writes the transposed entry, which may lie inside the band).
    case StorageKind::Chain: return {BandInside::Delegate, false, BandAnswer::Storage};
    case StorageKind::Packed:
    case StorageKind::Band:
    case StorageKind::Diag: return {BandInside::Located, true, BandAnswer::Given};
    case StorageKind::Rect:
    case StorageKind::Sparse:
    case StorageKind::NagSparse: return {BandInside::Delegate, true, BandAnswer::Storage};
    case StorageKind::Empty: return {BandInside::ZerosOnly, false, BandAnswer::Zero};
  }
  return {};
}

// ---- The accessors over one storage ----
// The Seq members read operands 1 and 2 as i and j and do what the (i, j)
// members do: over a chain too, the next layer is reached by (i, j).
// Each member is flattened: it lies on the path of every element access,
// and the unit that instantiates all the families stops inlining the small
// helpers (band test, position map, zero test) on its own.
template <class Shape, class Storage>
struct BandAccessors {
  static constexpr BandPlacement kPlace = BandPlacementOf(Storage::kKind);

  [[gnu::flatten]] static DAG FetchIJ(DAG r, int64_t i, int64_t j) {
    static_assert(kPlace.inside != BandInside::ZerosOnly, "empty storage fetches through the shared zero members");
    if (!Shape::Inside(r, i, j)) return GetRtableZero(r);
    if constexpr (kPlace.inside == BandInside::Located) {
      int64_t slot = Storage::Slot(r, i, j);
      return slot < 0 ? GetRtableZero(r) : Storage::FetchAt(r, slot);
    } else {
      return Storage::Fetch(r, i, j);
    }
  }

  [[gnu::flatten]] static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG value) {
    if constexpr (kPlace.inside == BandInside::ZerosOnly) {
      // Neither the band nor the position matters: nothing is kept anywhere.
      if (!IsAcceptedZero(r, value)) KernelException(kMsgEmptyBand);
      return GetRtableZero(r);
    } else {
      if (!Shape::Inside(r, i, j)) {
        if (!IsAcceptedZero(r, value)) Shape::RaiseOutside();
        if constexpr (!kPlace.outsideZeroToStorage) return value;
      }
      if constexpr (kPlace.inside == BandInside::Located) {
        int64_t slot = Storage::Slot(r, i, j);
        if (slot >= 0)
          Storage::StoreAt(r, slot, value);
        else if (!IsAcceptedZero(r, value))
          RaiseNoAssociatedStorage(i, j);
        return value;
      } else {
        DAG answer = Storage::Store(r, i, j, value);
        if constexpr (kPlace.answer == BandAnswer::Storage) return answer;
        else return value;
      }
    }
  }

  // i is read before j: a too large index fails as the integer layer fails,
  // and that layer may signal a numeric event with the index.
  [[gnu::flatten]] static DAG FetchSeq(DAG r, DAG indices) {
    int64_t i = BandIntegerValue(DagOp(indices, 1));
    int64_t j = BandIntegerValue(DagOp(indices, 2));
    return FetchIJ(r, i, j);
  }
  [[gnu::flatten]] static DAG StoreSeq(DAG r, DAG indices, DAG value) {
    int64_t i = BandIntegerValue(DagOp(indices, 1));
    int64_t j = BandIntegerValue(DagOp(indices, 2));
    return StoreIJ(r, i, j, value);
  }
};

// The two diagonal groups share their members: one instantiation per name.
constexpr int BandMemberGroup(int g) { return g == RTABLE_GROUP_DIAG_C ? RTABLE_GROUP_DIAG_F : g; }

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none. The I kinds have none; the selection
// asks for the Seq kinds in two dimensions only, and every member serves
// any rank it is asked for. Over empty storage the fetches are the shared
// members that answer the zero.
template <int K>
constexpr ShapeMember BandMember(int group, int, int) {
  if constexpr (K == RTABLE_FETCH_I || K == RTABLE_STORE_I) {
    return {};
  } else {
    if (group == RTABLE_GROUP_EMPTY) {
      if constexpr (K == RTABLE_FETCH_SEQ)
        return Member<K>(AccessorName("FetchSeqDiagonalUnstored"), FetchSeqDiagonalUnstored);
      else if constexpr (K == RTABLE_FETCH_IJ)
        return Member<K>(AccessorName("FetchZero"), FetchZero);
    }
    return WithGroup(BandMemberGroup(group), []<int G>() {
      using A = BandAccessors<BandShape, StorageOf<G>>;
      AccessorName name(kKindToken[K], "BandOn", kGroupToken[G]);
      if constexpr (K == RTABLE_FETCH_SEQ) {
        if constexpr (G == RTABLE_GROUP_EMPTY) return ShapeMember{};
        else return Member<K>(name, &A::FetchSeq);
      } else if constexpr (K == RTABLE_FETCH_IJ) {
        if constexpr (G == RTABLE_GROUP_EMPTY) return ShapeMember{};
        else return Member<K>(name, &A::FetchIJ);
      } else if constexpr (K == RTABLE_STORE_SEQ) {
        return Member<K>(name, &A::StoreSeq);
      } else {
        return Member<K>(name, &A::StoreIJ);
      }
    });
  }
}

}  // namespace rtable_shapes
