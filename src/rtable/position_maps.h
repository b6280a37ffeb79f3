// The position maps of the dense storage layouts: an index tuple to the
// 0-based slot of the element block, or -1 where the layout keeps nothing.
// They check no bounds and never raise; callers pass in-bounds indices, one
// per dimension. The templates here are the maps themselves, for callers on
// a hot path; the named functions are their addressable instances.
#pragma once

#include <cstdint>

#include "rtable/rtable_record.h"

namespace rtable_maps {

// An index operand: an immediate read in place, anything else through the
// integer layer.
inline int64_t IndexOperand(DAG x) { return IsImmediate(x) ? ImmediateValue(x) : RtableIndexValue(x); }

// The storage whose Fortran_order packing of the transposed matrix is this
// storage's C_order packing.
constexpr int MirroredStorage(int storage) {
  switch (storage) {
    case RTABLE_UPPTRI: return RTABLE_LOWTRI;
    case RTABLE_UPPTRIMINUS: return RTABLE_LOWTRIMINUS;
    case RTABLE_UPPTRIPLUS: return RTABLE_LOWTRIPLUS;
    case RTABLE_LOWTRI: return RTABLE_UPPTRI;
    case RTABLE_LOWTRIMINUS: return RTABLE_UPPTRIMINUS;
    case RTABLE_LOWTRIPLUS: return RTABLE_UPPTRIPLUS;
    default: return storage;
  }
}

// Triangular and Hessenberg storage in Fortran_order over m rows: the kept
// part of each column packed after the previous one. The kept test comes
// first; every halving divides an even product.
template <int Storage>
constexpr int64_t PackedF(int64_t m, int64_t i, int64_t j) {
  if constexpr (Storage == RTABLE_UPPTRI) {
    if (i > j) return -1;
    return j > m ? i - 1 + m * (2 * j - m - 1) / 2 : i - 1 + j * (j - 1) / 2;
  } else if constexpr (Storage == RTABLE_UPPTRIPLUS) {
    if (i > j + 1) return -1;
    return j > m ? i - 2 + m * (2 * j - m + 1) / 2 : i - 2 + j * (j + 1) / 2;
  } else if constexpr (Storage == RTABLE_UPPTRIMINUS) {
    if (i >= j) return -1;
    return j > m ? i - 1 + m * (2 * j - m - 3) / 2 : i - 1 + (j - 2) * (j - 1) / 2;
  } else if constexpr (Storage == RTABLE_LOWTRI) {
    if (i < j) return -1;
    return i - j + (j - 1) * (2 * m - j + 2) / 2;
  } else if constexpr (Storage == RTABLE_LOWTRIPLUS) {
    if (i < j - 1) return -1;
    return i - j + (j - 1) * (2 * m - j + 4) / 2;
  } else {
    static_assert(Storage == RTABLE_LOWTRIMINUS, "not a packed triangular storage");
    if (i <= j) return -1;
    return i - j - 1 + (j - 1) * (2 * m - j) / 2;
  }
}

// C_order packs rows over n columns: the Fortran_order packing of the
// mirrored storage applied to (j, i).
template <int Storage, bool COrder>
inline int64_t LocatePacked(DAG r, int64_t i, int64_t j) {
  if constexpr (COrder)
    return PackedF<MirroredStorage(Storage)>(RtableUpperBound(r, 2), j, i);
  else
    return PackedF<Storage>(RtableUpperBound(r, 1), i, j);
}

// Band storage: the diagonals -b2 <= i - j <= b1 as a band array whose row is
// i - j + b2 and whose column is j.
template <bool COrder>
inline int64_t LocateBand(DAG r, int64_t i, int64_t j) {
  int64_t b1 = RtableBandLower(r), b2 = RtableBandUpper(r), d = i - j;
  if (d > b1 || -d > b2) return -1;
  if constexpr (COrder)
    return (j - 1) + RtableUpperBound(r, 2) * (d + b2);
  else
    return (d + b2) + (j - 1) * (b1 + b2 + 1);
}

inline int64_t LocateDiagonal(DAG, int64_t i, int64_t j) { return i == j ? i - 1 : -1; }

template <bool COrder>
inline int64_t LocateRect2(DAG r, int64_t i, int64_t j) {
  int64_t di = i - RtableLowerBound(r, 1), dj = j - RtableLowerBound(r, 2);
  if constexpr (COrder)
    return dj + RtableExtent(r, 2) * di;
  else
    return di + RtableExtent(r, 1) * dj;
}

// Rectangular storage of any rank; index(k) is the index of dimension k
// (from 1). Fortran_order nests from the last index, C_order from the first,
// so the first or the last index varies fastest.
template <bool COrder, class Index>
inline int64_t LocateRectN(DAG r, Index index) {
  int d = RtableNumDims(r);
  if (d == 0) return 0;
  if constexpr (COrder) {
    int64_t p = index(1) - RtableLowerBound(r, 1);
    for (int k = 2; k <= d; k++) p = p * RtableExtent(r, k) + (index(k) - RtableLowerBound(r, k));
    return p;
  } else {
    int64_t p = index(d) - RtableLowerBound(r, d);
    for (int k = d - 1; k >= 1; k--) p = p * RtableExtent(r, k) + (index(k) - RtableLowerBound(r, k));
    return p;
  }
}

// The sequence form of a two-dimensional map: operands 1 and 2 are i and j.
template <int64_t (*Map)(DAG, int64_t, int64_t)>
inline int64_t LocateSeqIJ(DAG r, DAG indices) {
  return Map(r, IndexOperand(DagOp(indices, 1)), IndexOperand(DagOp(indices, 2)));
}

}  // namespace rtable_maps

// ---- The (i, j) maps ----
int64_t LocateRectF(DAG rtable, int64_t i, int64_t j);
int64_t LocateRectC(DAG rtable, int64_t i, int64_t j);
int64_t LocateDiag(DAG rtable, int64_t i, int64_t j);
int64_t LocateBandF(DAG rtable, int64_t i, int64_t j);
int64_t LocateBandC(DAG rtable, int64_t i, int64_t j);
int64_t LocateUppTriF(DAG rtable, int64_t i, int64_t j);
int64_t LocateUppTriC(DAG rtable, int64_t i, int64_t j);
int64_t LocateUppTriMinusF(DAG rtable, int64_t i, int64_t j);
int64_t LocateUppTriMinusC(DAG rtable, int64_t i, int64_t j);
int64_t LocateUppTriPlusF(DAG rtable, int64_t i, int64_t j);
int64_t LocateUppTriPlusC(DAG rtable, int64_t i, int64_t j);
int64_t LocateLowTriF(DAG rtable, int64_t i, int64_t j);
int64_t LocateLowTriC(DAG rtable, int64_t i, int64_t j);
int64_t LocateLowTriMinusF(DAG rtable, int64_t i, int64_t j);
int64_t LocateLowTriMinusC(DAG rtable, int64_t i, int64_t j);
int64_t LocateLowTriPlusF(DAG rtable, int64_t i, int64_t j);
int64_t LocateLowTriPlusC(DAG rtable, int64_t i, int64_t j);

// ---- The sequence forms (the operands of an expression sequence) ----
int64_t LocateSeqRect1D(DAG rtable, DAG indices);
int64_t LocateSeqRectF2D(DAG rtable, DAG indices);
int64_t LocateSeqRectC2D(DAG rtable, DAG indices);
int64_t LocateSeqRectFND(DAG rtable, DAG indices);
int64_t LocateSeqRectCND(DAG rtable, DAG indices);
// i - 1 when every index is i, else -1 (any rank; two indices in the common case).
int64_t LocateSeqDiag(DAG rtable, DAG indices);
int64_t LocateSeqBandF(DAG rtable, DAG indices);
int64_t LocateSeqBandC(DAG rtable, DAG indices);
int64_t LocateSeqUppTriF(DAG rtable, DAG indices);
int64_t LocateSeqUppTriC(DAG rtable, DAG indices);
int64_t LocateSeqUppTriMinusF(DAG rtable, DAG indices);
int64_t LocateSeqUppTriMinusC(DAG rtable, DAG indices);
int64_t LocateSeqUppTriPlusF(DAG rtable, DAG indices);
int64_t LocateSeqUppTriPlusC(DAG rtable, DAG indices);
int64_t LocateSeqLowTriF(DAG rtable, DAG indices);
int64_t LocateSeqLowTriC(DAG rtable, DAG indices);
int64_t LocateSeqLowTriMinusF(DAG rtable, DAG indices);
int64_t LocateSeqLowTriMinusC(DAG rtable, DAG indices);
int64_t LocateSeqLowTriPlusF(DAG rtable, DAG indices);
int64_t LocateSeqLowTriPlusC(DAG rtable, DAG indices);

// LocateIndexArrayRectF (an array of one index per dimension),
// RtableIndexValue, GetRtableLocateIJ and SelectRtablePositionMap are
// declared with the record.
