// The accessors of the scalar shape, and their members of the selection
// table. scalar[i, v] on a Vector holds v at index i, scalar[v] on a Matrix
// holds v all along the diagonal; everything else reads as the rtable's zero.
// The fetches answer from the shape alone; a store must leave v unchanged at
// its place and put only zeros elsewhere, then goes to the storage.
#pragma once

#include "rtable/shapes/shape_support.h"
#include "rtable/shapes/value_steps.h"

namespace rtable_shapes {

inline constexpr char kMsgScalarVectorChanged[] = "scalar vectors cannot be changed";
inline constexpr char kMsgScalarVectorNonZero[] = "scalar vector can only have one non-zero entry";
inline constexpr char kMsgScalarMatrixChanged[] = "scalar matrices cannot be changed";
inline constexpr char kMsgScalarMatrixNonZero[] = "scalar matrices must have zeros off the diagonal";

// The shape's arguments: (i, v) on a Vector, (v) on a Matrix.
inline DAG ScalarShapeArgs(DAG r) { return DagOp(DagOp(RtableIndexingSeq(r), 1), 2); }

// At the fixed place: true when value = v evaluates to the name true itself.
bool ScalarValueUnchanged(DAG value, DAG v);
[[noreturn]] void RaiseScalarStore(bool atPlace, bool vector);

// The shape's check of every store: v itself is accepted with one word
// comparison, another value at the place only through the equation; a
// zero (or the rtable's own zero word) anywhere else.
inline void CheckScalarStore(DAG r, DAG v, DAG value, bool atPlace, bool vector) {
  if (atPlace ? value != v && !ScalarValueUnchanged(value, v) : !IsAcceptedZero(r, value))
    RaiseScalarStore(atPlace, vector);
}

DAG FetchIScalar(DAG r, int64_t i);
DAG FetchIJScalar(DAG r, int64_t i, int64_t j);
DAG FetchSeqScalar1D(DAG r, DAG indices);
DAG FetchSeqScalar(DAG r, DAG indices);

template <int Group>
struct ScalarStores {
  using S = StorageOf<Group>;
  // Vectors: over scalar storage only the place itself writes the one element.
  static DAG StoreI(DAG r, int64_t i, DAG value) {
    DAG args = ScalarShapeArgs(r);
    bool place = i == IndexValue(DagOp(args, 1));
    CheckScalarStore(r, DagOp(args, 2), value, place, true);
    return StoreStepI<S>(r, i, value, place);
  }
  static DAG StoreSeq1D(DAG r, DAG indices, DAG value) { return StoreI(r, IndexValue(DagOp(indices, 1)), value); }
  // Matrices.
  static DAG StoreIJ(DAG r, int64_t i, int64_t j, DAG value) {
    CheckScalarStore(r, DagOp(ScalarShapeArgs(r), 1), value, i == j, false);
    return StoreStepIJ<S, DenseIJ::Primitive>(r, i, j, value);
  }
  static DAG StoreSeq2D(DAG r, DAG indices, DAG value) { return StoreSeqViaIJ<StoreIJ>(r, indices, value); }
};

// The member of kind K for the group and rank class. The I kinds and the
// one-dimensional Seq stores are the Vector members; the other stores the
// Matrix members.
template <int K>
constexpr ShapeMember ScalarMember(int group, int rank, int) {
  if constexpr (K == RTABLE_FETCH_SEQ) {
    if (rank == 1) return Member<K>(AccessorName("FetchSeqScalar1D"), FetchSeqScalar1D);
    return Member<K>(AccessorName("FetchSeqScalar"), FetchSeqScalar);
  } else if constexpr (K == RTABLE_FETCH_I) {
    return Member<K>(AccessorName("FetchIScalar"), FetchIScalar);
  } else if constexpr (K == RTABLE_FETCH_IJ) {
    return Member<K>(AccessorName("FetchIJScalar"), FetchIJScalar);
  } else {
    bool vector = K == RTABLE_STORE_I || (K == RTABLE_STORE_SEQ && rank == 1);
    bool seq = K == RTABLE_STORE_SEQ;
    bool matrixOnly = IsMatrixOnlyGroup(group);
    bool rect = group == RTABLE_GROUP_RECT_F || group == RTABLE_GROUP_RECT_C;
    AccessorName name;
    if (vector && matrixOnly) name = AccessorName(kKindToken[K], "Scalar");
    else if (vector) name = AccessorName(kKindToken[K], "ScalarOn", StorageToken(group, true), seq && !rect ? "1D" : "");
    else name = AccessorName(kKindToken[K], "ScalarOn", StorageToken(group, false), seq && !rect && !matrixOnly ? "2D" : "");
    return WithGroup(SharedGroup(group, vector, vector), [&]<int G>() {
      using A = ScalarStores<G>;
      if constexpr (K == RTABLE_STORE_I) return Member<K>(name, &A::StoreI);
      else if constexpr (K == RTABLE_STORE_IJ) return Member<K>(name, &A::StoreIJ);
      else return vector ? Member<K>(name, &A::StoreSeq1D) : Member<K>(name, &A::StoreSeq2D);
    });
  }
}

}  // namespace rtable_shapes
