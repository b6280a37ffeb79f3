// The accessors of the constant shape, and their members of the selection
// table. constant[v] reads as v everywhere. A store must pass v itself, the
// very same word, so that no entry can change; it then writes v wherever the
// storage has a slot for the entry.
#pragma once

#include "rtable/shapes/shape_support.h"
#include "rtable/shapes/value_steps.h"

namespace rtable_shapes {

inline constexpr char kMsgConstantChanged[] = "attempt to assign new value to constant rtable";

// v, read afresh at every call: the one element of the shape's index
// sequence, else the sequence itself (creation leaves one element, the
// sequence as written, so both forms answer the same v).
inline DAG ConstantShapeValue(DAG r) {
  DAG args = DagOp(DagOp(RtableIndexingSeq(r), 1), 2);
  return DagLength(args) == 2 ? DagOp(args, 1) : args;
}

[[noreturn]] void RaiseConstantStore();
inline void CheckConstantStore(DAG r, DAG value) {
  if (value != ConstantShapeValue(r)) RaiseConstantStore();
}

DAG FetchConstant(DAG r, DAG indices);
DAG FetchConstant(DAG r, int64_t i);
DAG FetchIJConstant(DAG r, int64_t i, int64_t j);

// The slot of one or more indices over diagonal storage, as the (i, j) form
// locates it: (i, ..., i) at i - 1; -1 (nothing kept) off the diagonal.
inline int64_t ConstantDiagonalSlot(DAG indices) {
  for (Word k = DagLength(indices) - 1; k > 1; k--)
    if (DagOp(indices, k) != DagOp(indices, k - 1)) return -1;
  return IndexValue(DagOp(indices, 1)) - 1;
}

template <int Group>
struct ConstantStores {
  using S = StorageOf<Group>;
  static constexpr StorageKind kKind = S::kKind;

  // Every rank through one member.
  static DAG StoreSeq(DAG r, DAG indices, DAG value) {
    CheckConstantStore(r, value);
    if constexpr (kKind == StorageKind::Scalar) {
      return StoreOnScalar(r, indices, value);
    } else if constexpr (kKind == StorageKind::Chain) {
      return StoreSeqOnChain(r, indices, value);
    } else if constexpr (Group == RTABLE_GROUP_RECT_F) {
      return StoreSeqOnRectFND(r, indices, value);
    } else if constexpr (Group == RTABLE_GROUP_RECT_C) {
      return StoreSeqOnRectCND(r, indices, value);
    } else if constexpr (kKind == StorageKind::Diag) {
      // The one element of a 0-D rtable is its diagonal.
      if (DagLength(indices) == 1) return ::StoreSeq0D(r, indices, value);
      int64_t slot = ConstantDiagonalSlot(indices);
      if (slot >= 0) S::StoreAt(r, slot, value);
      return value;
    } else if constexpr (kKind == StorageKind::Empty) {
      return value;
    } else if constexpr (kKind == StorageKind::Sparse) {
      return StoreSeqOnSparseND(r, indices, value);
    } else if constexpr (kKind == StorageKind::NagSparse) {
      return StoreSeqOnNagSparseND(r, indices, value);
    } else {
      return StoreStepIJ<S, DenseIJ::Located>(r, IndexValue(DagOp(indices, 1)), IndexValue(DagOp(indices, 2)), value);
    }
  }
  static DAG StoreI(DAG r, int64_t i, DAG value) {
    CheckConstantStore(r, value);
    return StoreStepI<S>(r, i, value, true);
  }
  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG value) {
    CheckConstantStore(r, value);
    return StoreStepIJ<S, DenseIJ::Located>(r, i, j, value);
  }
};

template <int K>
constexpr ShapeMember ConstantMember(int group, int, int) {
  if constexpr (K == RTABLE_FETCH_SEQ || K == RTABLE_FETCH_I) {
    return Member<K>(AccessorName("FetchConstant"), FetchConstant);
  } else if constexpr (K == RTABLE_FETCH_IJ) {
    return Member<K>(AccessorName("FetchIJConstant"), FetchIJConstant);
  } else {
    bool oneIndex = K == RTABLE_STORE_I;
    bool keepsNothing = oneIndex && IsMatrixOnlyGroup(group);
    AccessorName name;
    if (K != RTABLE_STORE_IJ && group == RTABLE_GROUP_SCALAR) name = AccessorName("StoreConstantOnScalar");
    else if (keepsNothing) name = AccessorName("StoreIConstant");
    else name = AccessorName(kKindToken[K], "ConstantOn", StorageToken(group, oneIndex));
    return WithGroup(SharedGroup(group, oneIndex, keepsNothing), [&]<int G>() {
      using A = ConstantStores<G>;
      if constexpr (K == RTABLE_STORE_SEQ) return Member<K>(name, &A::StoreSeq);
      else if constexpr (K == RTABLE_STORE_I) return Member<K>(name, &A::StoreI);
      else return Member<K>(name, &A::StoreIJ);
    });
  }
}

}  // namespace rtable_shapes
