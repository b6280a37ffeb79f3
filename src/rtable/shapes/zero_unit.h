// The accessors of the zero and unit[j] shapes, and their members of the
// selection table. Both shapes fix every entry (zero everywhere; one at j and
// zero elsewhere), so their fetches never read the element data; a store
// only confirms a fixed entry and is then handed to the storage, dropped, or
// written at the slot the storage keeps for it.
#pragma once

#include "rtable/shapes/shape_support.h"

namespace rtable_shapes {

inline constexpr char kMsgZeroShapeNonZero[] = "attempt to assign non-zero to zero Matrix entry";
inline constexpr char kMsgUnitNotOne[] = "attempt to turn a unit vector into a scalar or zero vector";
inline constexpr char kMsgUnitSecondNonZero[] = "unit vector can only have one non-zero entry";

// What a store the shape permits does next, by storage group:
//   Forward  the group's own store of the same kind (for a chain: the next
//            layer), whose refusals apply and whose answer is the answer
//   Locate   the slot the storage keeps for (i, j) is written, if it keeps
//            one; the answer is the value
//   Drop     nothing is written; the answer is the value
//   None     nothing is written; the answer is the null word, as a group
//            without a plain accessor of that kind answers
enum class Handover : uint8_t { Forward, Locate, Drop, None };

constexpr bool IsRectGroup(int g) { return g == RTABLE_GROUP_RECT_F || g == RTABLE_GROUP_RECT_C; }
constexpr bool IsStoreKind(int k) { return k >= RTABLE_STORE_SEQ; }

// ---- The plain stores a permitted value is forwarded to ----
// The sequence form serves one rank class only where the storage's member
// does; oneDimensional picks the 1-D member over the one of every rank.
constexpr RtableStoreSeqAccessor PlainStoreSeq(int g, bool oneDimensional) {
  switch (g) {
    case RTABLE_GROUP_SCALAR: return StoreOnScalar;
    case RTABLE_GROUP_CHAIN: return StoreSeqOnChain;
    case RTABLE_GROUP_RECT_F: return oneDimensional ? StoreSeqOnRect1D : StoreSeqOnRectFND;
    case RTABLE_GROUP_RECT_C: return oneDimensional ? StoreSeqOnRect1D : StoreSeqOnRectCND;
    case RTABLE_GROUP_DIAG_F:
    case RTABLE_GROUP_DIAG_C: return oneDimensional ? StoreSeqOnDiag1D : StoreSeqOnDiagND;
    case RTABLE_GROUP_SPARSE: return oneDimensional ? StoreSeqOnSparse1D : StoreSeqOnSparseND;
    case RTABLE_GROUP_NAGSPARSE: return oneDimensional ? StoreSeqOnNagSparse1D : StoreSeqOnNagSparseND;
    default: return nullptr;
  }
}

constexpr RtableStoreIAccessor PlainStoreI(int g) {
  switch (g) {
    case RTABLE_GROUP_SCALAR: return StoreOnScalar;
    case RTABLE_GROUP_CHAIN: return StoreIOnChain;
    case RTABLE_GROUP_RECT_F:
    case RTABLE_GROUP_RECT_C: return StoreIOnRect;
    case RTABLE_GROUP_DIAG_F:
    case RTABLE_GROUP_DIAG_C: return StoreIOnDiag;
    case RTABLE_GROUP_SPARSE: return StoreIOnSparse;
    case RTABLE_GROUP_NAGSPARSE: return StoreIOnNagSparse;
    default: return nullptr;
  }
}

constexpr RtableStoreIJAccessor PlainStoreIJ(int g) {
  switch (g) {
    case RTABLE_GROUP_SCALAR: return StoreIJOnScalar;
    case RTABLE_GROUP_CHAIN: return StoreIJOnChain;
    case RTABLE_GROUP_RECT_F: return StoreIJOnRectF;
    case RTABLE_GROUP_RECT_C: return StoreIJOnRectC;
    case RTABLE_GROUP_DIAG_F:
    case RTABLE_GROUP_DIAG_C: return StoreIJOnDiag;
    case RTABLE_GROUP_SPARSE: return StoreIJOnSparse;
    case RTABLE_GROUP_NAGSPARSE: return StoreIJOnNagSparse;
    default: return nullptr;
  }
}

template <int K>
constexpr AccessorOf<K> PlainStore(int g, bool oneDimensional) {
  if constexpr (K == RTABLE_STORE_SEQ) return PlainStoreSeq(g, oneDimensional);
  else if constexpr (K == RTABLE_STORE_I) return PlainStoreI(g);
  else return PlainStoreIJ(g);
}

// ---- Shape policies ----
// Each says which values a position takes (Check*: raise the shape's
// message, before anything is written), where a permitted store goes, and
// how its members are named.

// Every entry is zero: only a numeric zero, or the very zero the rtable's
// fetches answer (false, "" of boolean and string data), may be stored.
struct ZeroShape {
  // Rectangular and diagonal storage take the store through their member of
  // every rank, whatever the rtable's rank.
  static constexpr bool kOneDimensionalSeq = false;
  static void Check(DAG r, DAG v) {
    if (!IsAcceptedZero(r, v)) KernelException(kMsgZeroShapeNonZero);
  }
  static void CheckSeq(DAG r, DAG, DAG v) { Check(r, v); }
  static void CheckI(DAG r, int64_t, DAG v) { Check(r, v); }
  static void CheckIJ(DAG r, int64_t, int64_t, DAG v) { Check(r, v); }

  static constexpr Handover HandoverOf(int g, int k) {
    if (g == RTABLE_GROUP_EMPTY || g == RTABLE_GROUP_SPARSE || g == RTABLE_GROUP_NAGSPARSE) return Handover::Drop;
    if (IsMatrixOnlyGroup(g)) return k == RTABLE_STORE_I ? Handover::None : Handover::Locate;
    return Handover::Forward;
  }

  // One member serves the sequence and the I kinds over scalar storage and
  // over the storages that drop; a member that writes nowhere names no group.
  static constexpr AccessorName StoreName(int g, int k) {
    Handover h = HandoverOf(g, k);
    bool kindsMerged = k != RTABLE_STORE_IJ && (g == RTABLE_GROUP_SCALAR || h == Handover::Drop);
    const char *kind = kindsMerged ? "Store" : kKindToken[k];
    if (h == Handover::Drop || h == Handover::None) return AccessorName(kind, "Zero");
    const char *group = k == RTABLE_STORE_I && IsRectGroup(g) ? "Rect" : kGroupToken[g];
    return AccessorName(kind, "Zero", "On", group);
  }
};

// The j of unit[j], an integer that is no index of the rtable where j lies
// outside its bounds.
inline DAG UnitPosition(DAG r) { return DagOp(DagOp(DagOp(RtableIndexingSeq(r), 1), 2), 1); }

// Raises the shape's message unless v may stand at a position that is (atJ)
// or is not j.
void CheckUnitStore(DAG r, bool atJ, DAG v);

// One non-zero entry, the rtable's one at j: a store at j must be a one and
// a store elsewhere a zero. The one and the zero the rtable itself answers
// are accepted too (true and false for datatype boolean), so that the
// rtable can be copied onto itself through its own accessors.
struct UnitShape {
  static constexpr bool kOneDimensionalSeq = true;
  // The sequence forms compare index operands (SameIndex); the I forms
  // compare values, and a j too large for a machine integer is no machine
  // index.
  static bool AtSeq(DAG r, DAG indices) { return SameIndex(DagOp(indices, 1), UnitPosition(r)); }
  static bool AtI(DAG r, int64_t i) { return IntegerEqualsWord(UnitPosition(r), i); }
  static void CheckSeq(DAG r, DAG indices, DAG v) { CheckUnitStore(r, AtSeq(r, indices), v); }
  static void CheckI(DAG r, int64_t i, DAG v) { CheckUnitStore(r, AtI(r, i), v); }

  static DAG FetchSeq(DAG r, DAG indices) { return AtSeq(r, indices) ? GetRtableOne(r) : GetRtableZero(r); }
  static DAG FetchI(DAG r, int64_t i) { return AtI(r, i) ? GetRtableOne(r) : GetRtableZero(r); }

  static constexpr Handover HandoverOf(int g, int) {
    if (g == RTABLE_GROUP_EMPTY) return Handover::Drop;
    if (IsMatrixOnlyGroup(g)) return Handover::None;
    return Handover::Forward;
  }

  // The rectangular members serve both orders; the members that write
  // nowhere name no group.
  static constexpr AccessorName StoreName(int g, int k) {
    if (HandoverOf(g, k) == Handover::None) return AccessorName(kKindToken[k], "Unit");
    return AccessorName(kKindToken[k], "Unit", "On", IsRectGroup(g) ? "Rect" : kGroupToken[g]);
  }
};

// ---- The stores ----
// Target is the forward store of the kind, the storage's slot map for
// Locate, and nullptr where nothing is written, so that one member serves
// every group that drops (or writes nowhere) alike.
template <class Shape, Handover H, auto Target>
struct ZeroUnitStore {
  static DAG Seq(DAG r, DAG indices, DAG v) {
    Shape::CheckSeq(r, indices, v);
    if constexpr (H == Handover::Forward) return Target(r, indices, v);
    else if constexpr (H == Handover::Locate)
      return Place(r, Target(r, IndexValue(DagOp(indices, 1)), IndexValue(DagOp(indices, 2))), v);
    else return Unplaced(v);
  }
  static DAG I(DAG r, int64_t i, DAG v) {
    Shape::CheckI(r, i, v);
    if constexpr (H == Handover::Forward) return Target(r, i, v);
    else return Unplaced(v);
  }
  static DAG IJ(DAG r, int64_t i, int64_t j, DAG v) {
    Shape::CheckIJ(r, i, j, v);
    if constexpr (H == Handover::Forward) return Target(r, i, j, v);
    else if constexpr (H == Handover::Locate) return Place(r, Target(r, i, j), v);
    else return Unplaced(v);
  }

 private:
  static DAG Place(DAG r, int64_t slot, DAG v) {
    if (slot >= 0) StoreRtablePos(r, slot, v);
    return v;
  }
  static DAG Unplaced(DAG v) {
    if constexpr (H == Handover::Drop) return v;
    else return nullptr;
  }
};

template <class S, int K>
constexpr AccessorOf<K> StoreOfKind() {
  if constexpr (K == RTABLE_STORE_SEQ) return &S::Seq;
  else if constexpr (K == RTABLE_STORE_I) return &S::I;
  else return &S::IJ;
}

template <class Shape, int G, int K>
constexpr ShapeMember ZeroUnitStoreMember() {
  constexpr Handover h = Shape::HandoverOf(G, K);
  AccessorName name = Shape::StoreName(G, K);
  if constexpr (h == Handover::Forward)
    return Member<K>(name, StoreOfKind<ZeroUnitStore<Shape, h, PlainStore<K>(G, Shape::kOneDimensionalSeq)>, K>());
  else if constexpr (h == Handover::Locate)
    return Member<K>(name, StoreOfKind<ZeroUnitStore<Shape, h, &StorageOf<G>::Slot>, K>());
  else
    return Member<K>(name, StoreOfKind<ZeroUnitStore<Shape, h, nullptr>, K>());
}

// The member of kind K for the group, rank class and shape code; an empty
// member where the family has none. No member depends on the rank class:
// the selection decides which ranks have one.
template <int K>
constexpr ShapeMember ZeroUnitMember(int group, int, int shape) {
  if constexpr (!IsStoreKind(K)) {
    if (shape == RTABLE_INDEX_ZERO) return Member<K>(AccessorName("FetchZero"), FetchZero);
    if constexpr (K == RTABLE_FETCH_SEQ) return Member<K>(AccessorName(kKindToken[K], "Unit"), &UnitShape::FetchSeq);
    else if constexpr (K == RTABLE_FETCH_I) return Member<K>(AccessorName(kKindToken[K], "Unit"), &UnitShape::FetchI);
    else return {};
  } else {
    if (shape == RTABLE_INDEX_ZERO)
      return WithGroup(group, []<int G>() { return ZeroUnitStoreMember<ZeroShape, G, K>(); });
    if constexpr (K == RTABLE_STORE_IJ) return {};
    else return WithGroup(group, []<int G>() { return ZeroUnitStoreMember<UnitShape, G, K>(); });
  }
}

}  // namespace rtable_shapes
