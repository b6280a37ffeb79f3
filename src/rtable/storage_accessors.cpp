// The plain storage accessors: rtables without an indexing function over
// every storage but the sparse ones. Each turns its index into a position
// with the storage's map and ends in FetchRtablePos or StoreRtablePos. The
// families are templates over the position map; the named functions are the
// addresses the selection hands out and the shape accessors call.
#include "rtable/storage_accessors.h"

#include "rtable/shapes/shape_support.h"

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/position_maps.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

using LocateIJ = int64_t (*)(DAG, int64_t, int64_t);
using LocateSeq = int64_t (*)(DAG, DAG);

// Immediates are read in place: the success path converts and allocates nothing.
inline int64_t IndexAt(DAG indices, Word k) { return rtable_maps::IndexOperand(DagOp(indices, k)); }

[[noreturn]] void RaiseUnstoredIJ(bool store, int64_t i, int64_t j) {
  KernelException(store ? kMsgRtableNoStorageIJ : kMsgRtableLookupIJ, Newint(i), Newint(j));
}

[[noreturn]] void RaiseUnstoredI(bool store, int64_t i) {
  KernelException(store ? kMsgRtableNoStorageI : kMsgRtableLookupI, Newint(i));
}

// The %0 forms show the index sequence itself. A sequence built in a caller's
// frame dies with it, so the error carries a heap copy.
[[noreturn]] void RaiseUnstoredSeq(bool store, DAG indices) {
  DAG shown = (indices[0] & kStackNodeBit) ? ShallowCopyDag(indices) : indices;
  shown = Simplify(shown, 1, CurrentThreadState());
  // %0 takes every argument up to the first null.
  KernelException(store ? kMsgRtableNoStorageSeq : kMsgRtableLookupSeq, shown, (DAG) nullptr);
}

// ---- Two-dimensional storages: the (i, j) form over its map; the Seq form
// reads operands 1 and 2 and behaves as the (i, j) form ----
template <LocateIJ Map>
inline DAG FetchIJVia(DAG r, int64_t i, int64_t j) {
  int64_t p = Map(r, i, j);
  if (p < 0) RaiseUnstoredIJ(false, i, j);
  return FetchRtablePos(r, p);
}

template <LocateIJ Map>
inline DAG StoreIJVia(DAG r, int64_t i, int64_t j, DAG value) {
  int64_t p = Map(r, i, j);
  if (p < 0) RaiseUnstoredIJ(true, i, j);
  StoreRtablePos(r, p, value);
  return value;
}

template <LocateIJ Map>
inline DAG FetchSeqVia2D(DAG r, DAG indices) {
  return FetchIJVia<Map>(r, IndexAt(indices, 1), IndexAt(indices, 2));
}

template <LocateIJ Map>
inline DAG StoreSeqVia2D(DAG r, DAG indices, DAG value) {
  return StoreIJVia<Map>(r, IndexAt(indices, 1), IndexAt(indices, 2), value);
}

// ---- Storages whose map keeps every index inside the bounds ----
template <LocateSeq Map>
inline DAG FetchSeqVia(DAG r, DAG indices) {
  return FetchRtablePos(r, Map(r, indices));
}

template <LocateSeq Map>
inline DAG StoreSeqVia(DAG r, DAG indices, DAG value) {
  StoreRtablePos(r, Map(r, indices), value);
  return value;
}

// One-dimensional positions from the I form.
inline int64_t RectOffset(DAG r, int64_t i) { return i - RtableLowerBound(r, 1); }
inline int64_t DiagOffset(DAG, int64_t i) { return i - 1; }

template <int64_t (*Offset)(DAG, int64_t)>
inline DAG FetchIVia(DAG r, int64_t i) {
  return FetchRtablePos(r, Offset(r, i));
}

template <int64_t (*Offset)(DAG, int64_t)>
inline DAG StoreIVia(DAG r, int64_t i, DAG value) {
  StoreRtablePos(r, Offset(r, i), value);
  return value;
}

inline int64_t Rect1DPosition(DAG r, DAG indices) { return IndexAt(indices, 1) - RtableLowerBound(r, 1); }
inline int64_t Diag1DPosition(DAG, DAG indices) { return IndexAt(indices, 1) - 1; }

// Diagonal storage of any rank keeps (i, ..., i) at i - 1: the operands are
// compared as index words from the last to the first; no operand at all is
// not a diagonal index.
inline int64_t DiagNDPosition(DAG indices) {
  Word n = DagLength(indices);
  if (n < 2) return -1;
  for (Word k = n - 1; k > 1; k--)
    if (DagOp(indices, k) != DagOp(indices, k - 1)) return -1;
  return IndexAt(indices, 1) - 1;
}

}  // namespace

// ---- 0-dimensional rtables ----
DAG FetchSeq0D(DAG r, DAG) { return RtableData(r) == nullptr ? GetRtableZero(r) : FetchRtablePos(r, 0); }

DAG StoreSeq0D(DAG r, DAG indices, DAG value) {
  if (RtableData(r) != nullptr) {
    StoreRtablePos(r, 0, value);
  } else if (!rtable_shapes::IsAcceptedZero(r, value)) {
    // Diagonal and empty storage keep no element of a 0-D rtable: its fetch
    // answers the zero, so only a zero may be stored without being lost.
    RaiseUnstoredSeq(true, indices);
  }
  return value;
}

// ---- Scalar storage ----
DAG FetchOnScalar(DAG r, DAG) { return FetchRtablePos(r, 0); }
DAG FetchOnScalar(DAG r, int64_t) { return FetchRtablePos(r, 0); }
DAG FetchOnScalar(DAG r, int64_t, int64_t) { return FetchRtablePos(r, 0); }

DAG StoreOnScalar(DAG r, DAG, DAG value) {
  StoreRtablePos(r, 0, value);
  return value;
}

DAG StoreOnScalar(DAG r, int64_t, DAG value) {
  StoreRtablePos(r, 0, value);
  return value;
}

DAG StoreIJOnScalar(DAG r, int64_t, int64_t, DAG value) {
  StoreRtablePos(r, 0, value);
  return value;
}

// ---- Empty storage ----
DAG FetchSeqOnEmpty(DAG, DAG indices) { RaiseUnstoredSeq(false, indices); }
DAG StoreSeqOnEmpty(DAG, DAG indices, DAG) { RaiseUnstoredSeq(true, indices); }
DAG FetchIOnEmpty(DAG, int64_t i) { RaiseUnstoredI(false, i); }
DAG StoreIOnEmpty(DAG, int64_t i, DAG) { RaiseUnstoredI(true, i); }
DAG FetchIJOnEmpty(DAG, int64_t i, int64_t j) { RaiseUnstoredIJ(false, i, j); }
DAG StoreIJOnEmpty(DAG, int64_t i, int64_t j, DAG) { RaiseUnstoredIJ(true, i, j); }

// ---- Rectangular storage ----
DAG FetchSeqOnRect1D(DAG r, DAG indices) { return FetchSeqVia<Rect1DPosition>(r, indices); }
DAG StoreSeqOnRect1D(DAG r, DAG indices, DAG value) { return StoreSeqVia<Rect1DPosition>(r, indices, value); }
DAG FetchIOnRect(DAG r, int64_t i) { return FetchIVia<RectOffset>(r, i); }
DAG StoreIOnRect(DAG r, int64_t i, DAG value) { return StoreIVia<RectOffset>(r, i, value); }
DAG FetchSeqOnRectFND(DAG r, DAG indices) { return FetchSeqVia<LocateSeqRectFND>(r, indices); }
DAG StoreSeqOnRectFND(DAG r, DAG indices, DAG value) { return StoreSeqVia<LocateSeqRectFND>(r, indices, value); }
DAG FetchSeqOnRectCND(DAG r, DAG indices) { return FetchSeqVia<LocateSeqRectCND>(r, indices); }
DAG StoreSeqOnRectCND(DAG r, DAG indices, DAG value) { return StoreSeqVia<LocateSeqRectCND>(r, indices, value); }

// ---- Diagonal storage ----
DAG FetchSeqOnDiag1D(DAG r, DAG indices) { return FetchSeqVia<Diag1DPosition>(r, indices); }
DAG StoreSeqOnDiag1D(DAG r, DAG indices, DAG value) { return StoreSeqVia<Diag1DPosition>(r, indices, value); }
DAG FetchIOnDiag(DAG r, int64_t i) { return FetchIVia<DiagOffset>(r, i); }
DAG StoreIOnDiag(DAG r, int64_t i, DAG value) { return StoreIVia<DiagOffset>(r, i, value); }

DAG FetchSeqOnDiagND(DAG r, DAG indices) {
  int64_t p = DiagNDPosition(indices);
  if (p < 0) RaiseUnstoredSeq(false, indices);
  return FetchRtablePos(r, p);
}

DAG StoreSeqOnDiagND(DAG r, DAG indices, DAG value) {
  int64_t p = DiagNDPosition(indices);
  if (p < 0) RaiseUnstoredSeq(true, indices);
  StoreRtablePos(r, p, value);
  return value;
}

// ---- Two-dimensional members: rectangular, diagonal, triangular,
// Hessenberg and band storage ----
#define KOVRA_MATRIX_MEMBERS(G, SEQ, MAP)                                                             \
  DAG FetchIJOn##G(DAG r, int64_t i, int64_t j) { return FetchIJVia<MAP>(r, i, j); }                  \
  DAG StoreIJOn##G(DAG r, int64_t i, int64_t j, DAG value) { return StoreIJVia<MAP>(r, i, j, value); } \
  DAG FetchSeqOn##SEQ(DAG r, DAG indices) { return FetchSeqVia2D<MAP>(r, indices); }                  \
  DAG StoreSeqOn##SEQ(DAG r, DAG indices, DAG value) { return StoreSeqVia2D<MAP>(r, indices, value); }

KOVRA_MATRIX_MEMBERS(RectF, RectF2D, LocateRectF)
KOVRA_MATRIX_MEMBERS(RectC, RectC2D, LocateRectC)
KOVRA_MATRIX_MEMBERS(Diag, Diag2D, LocateDiag)
KOVRA_MATRIX_MEMBERS(UppTriF, UppTriF, LocateUppTriF)
KOVRA_MATRIX_MEMBERS(UppTriC, UppTriC, LocateUppTriC)
KOVRA_MATRIX_MEMBERS(UppTriPlusF, UppTriPlusF, LocateUppTriPlusF)
KOVRA_MATRIX_MEMBERS(UppTriPlusC, UppTriPlusC, LocateUppTriPlusC)
KOVRA_MATRIX_MEMBERS(UppTriMinusF, UppTriMinusF, LocateUppTriMinusF)
KOVRA_MATRIX_MEMBERS(UppTriMinusC, UppTriMinusC, LocateUppTriMinusC)
KOVRA_MATRIX_MEMBERS(LowTriF, LowTriF, LocateLowTriF)
KOVRA_MATRIX_MEMBERS(LowTriC, LowTriC, LocateLowTriC)
KOVRA_MATRIX_MEMBERS(LowTriPlusF, LowTriPlusF, LocateLowTriPlusF)
KOVRA_MATRIX_MEMBERS(LowTriPlusC, LowTriPlusC, LocateLowTriPlusC)
KOVRA_MATRIX_MEMBERS(LowTriMinusF, LowTriMinusF, LocateLowTriMinusF)
KOVRA_MATRIX_MEMBERS(LowTriMinusC, LowTriMinusC, LocateLowTriMinusC)
KOVRA_MATRIX_MEMBERS(BandF, BandF, LocateBandF)
KOVRA_MATRIX_MEMBERS(BandC, BandC, LocateBandC)
#undef KOVRA_MATRIX_MEMBERS
