// The addressable position maps of the dense storages and the two choosers
// that hand a caller the map of an rtable by its storage, order and rank.
#include "rtable/position_maps.h"

#include "numbers/numbers.h"

using namespace rtable_maps;

int64_t RtableIndexValue(DAG index) { return IsImmediate(index) ? ImmediateValue(index) : IntegerValue(index); }

int64_t LocateRectF(DAG r, int64_t i, int64_t j) { return LocateRect2<false>(r, i, j); }
int64_t LocateRectC(DAG r, int64_t i, int64_t j) { return LocateRect2<true>(r, i, j); }
int64_t LocateDiag(DAG r, int64_t i, int64_t j) { return LocateDiagonal(r, i, j); }
int64_t LocateBandF(DAG r, int64_t i, int64_t j) { return LocateBand<false>(r, i, j); }
int64_t LocateBandC(DAG r, int64_t i, int64_t j) { return LocateBand<true>(r, i, j); }
int64_t LocateUppTriF(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_UPPTRI, false>(r, i, j); }
int64_t LocateUppTriC(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_UPPTRI, true>(r, i, j); }
int64_t LocateUppTriMinusF(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_UPPTRIMINUS, false>(r, i, j); }
int64_t LocateUppTriMinusC(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_UPPTRIMINUS, true>(r, i, j); }
int64_t LocateUppTriPlusF(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_UPPTRIPLUS, false>(r, i, j); }
int64_t LocateUppTriPlusC(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_UPPTRIPLUS, true>(r, i, j); }
int64_t LocateLowTriF(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_LOWTRI, false>(r, i, j); }
int64_t LocateLowTriC(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_LOWTRI, true>(r, i, j); }
int64_t LocateLowTriMinusF(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_LOWTRIMINUS, false>(r, i, j); }
int64_t LocateLowTriMinusC(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_LOWTRIMINUS, true>(r, i, j); }
int64_t LocateLowTriPlusF(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_LOWTRIPLUS, false>(r, i, j); }
int64_t LocateLowTriPlusC(DAG r, int64_t i, int64_t j) { return LocatePacked<RTABLE_LOWTRIPLUS, true>(r, i, j); }

int64_t LocateSeqRect1D(DAG r, DAG s) { return IndexOperand(DagOp(s, 1)) - RtableLowerBound(r, 1); }
int64_t LocateSeqRectF2D(DAG r, DAG s) { return LocateSeqIJ<LocateRect2<false>>(r, s); }
int64_t LocateSeqRectC2D(DAG r, DAG s) { return LocateSeqIJ<LocateRect2<true>>(r, s); }
int64_t LocateSeqRectFND(DAG r, DAG s) {
  return LocateRectN<false>(r, [s](int k) { return IndexOperand(DagOp(s, k)); });
}
int64_t LocateSeqRectCND(DAG r, DAG s) {
  return LocateRectN<true>(r, [s](int k) { return IndexOperand(DagOp(s, k)); });
}
int64_t LocateIndexArrayRectF(DAG r, const int64_t *indices) {
  return LocateRectN<false>(r, [indices](int k) { return indices[k - 1]; });
}

int64_t LocateSeqDiag(DAG, DAG s) {
  Word n = DagLength(s) - 1;
  if (n == 0) return -1;
  int64_t i = IndexOperand(DagOp(s, 1));
  for (Word k = 2; k <= n; k++)
    if (IndexOperand(DagOp(s, k)) != i) return -1;
  return i - 1;
}
int64_t LocateSeqBandF(DAG r, DAG s) { return LocateSeqIJ<LocateBand<false>>(r, s); }
int64_t LocateSeqBandC(DAG r, DAG s) { return LocateSeqIJ<LocateBand<true>>(r, s); }
int64_t LocateSeqUppTriF(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_UPPTRI, false>>(r, s); }
int64_t LocateSeqUppTriC(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_UPPTRI, true>>(r, s); }
int64_t LocateSeqUppTriMinusF(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_UPPTRIMINUS, false>>(r, s); }
int64_t LocateSeqUppTriMinusC(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_UPPTRIMINUS, true>>(r, s); }
int64_t LocateSeqUppTriPlusF(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_UPPTRIPLUS, false>>(r, s); }
int64_t LocateSeqUppTriPlusC(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_UPPTRIPLUS, true>>(r, s); }
int64_t LocateSeqLowTriF(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_LOWTRI, false>>(r, s); }
int64_t LocateSeqLowTriC(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_LOWTRI, true>>(r, s); }
int64_t LocateSeqLowTriMinusF(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_LOWTRIMINUS, false>>(r, s); }
int64_t LocateSeqLowTriMinusC(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_LOWTRIMINUS, true>>(r, s); }
int64_t LocateSeqLowTriPlusF(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_LOWTRIPLUS, false>>(r, s); }
int64_t LocateSeqLowTriPlusC(DAG r, DAG s) { return LocateSeqIJ<LocatePacked<RTABLE_LOWTRIPLUS, true>>(r, s); }

namespace {

// Per storage code 2 to 10, the (i, j) and sequence maps for Fortran_order
// and C_order; codes without a map hold nulls.
struct StorageMaps {
  RtableLocateIJ ij[2];
  RtableLocateSeq seq[2];
};
constexpr StorageMaps kStorageMaps[kRtableMaxStorageCode + 1] = {
    /* sparse */ {},
    /* empty */ {},
    /* diagonal */ {{LocateDiag, LocateDiag}, {LocateSeqDiag, LocateSeqDiag}},
    /* band */ {{LocateBandF, LocateBandC}, {LocateSeqBandF, LocateSeqBandC}},
    /* rectangular */ {{LocateRectF, LocateRectC}, {LocateSeqRectF2D, LocateSeqRectC2D}},
    /* triangular[upper] */ {{LocateUppTriF, LocateUppTriC}, {LocateSeqUppTriF, LocateSeqUppTriC}},
    /* triangular[upper,strict] */
    {{LocateUppTriMinusF, LocateUppTriMinusC}, {LocateSeqUppTriMinusF, LocateSeqUppTriMinusC}},
    /* Hessenberg[upper] */ {{LocateUppTriPlusF, LocateUppTriPlusC}, {LocateSeqUppTriPlusF, LocateSeqUppTriPlusC}},
    /* triangular[lower] */ {{LocateLowTriF, LocateLowTriC}, {LocateSeqLowTriF, LocateSeqLowTriC}},
    /* triangular[lower,strict] */
    {{LocateLowTriMinusF, LocateLowTriMinusC}, {LocateSeqLowTriMinusF, LocateSeqLowTriMinusC}},
    /* Hessenberg[lower] */ {{LocateLowTriPlusF, LocateLowTriPlusC}, {LocateSeqLowTriPlusF, LocateSeqLowTriPlusC}},
    /* scalar */ {},
    /* sparse */ {},
};

}  // namespace

bool GetRtableLocateIJ(DAG rtable, RtableLocateIJ *map) {
  int storage = RtableStorageCodeOf(rtable);
  RtableLocateIJ found = storage <= kRtableMaxStorageCode ? kStorageMaps[storage].ij[RtableIsCOrder(rtable)] : nullptr;
  *map = found;
  return found != nullptr;
}

int SelectRtablePositionMap(DAG rtable, RtableLocateSeq *map) {
  *map = nullptr;
  if (RtableHasIndexingFunctions(rtable)) return 0;
  int storage = RtableStorageCodeOf(rtable), d = RtableNumDims(rtable);
  bool cOrder = RtableIsCOrder(rtable);
  if (d == 1) {
    if (storage == RTABLE_RECT) *map = LocateSeqRect1D;
  } else if (d == 2) {
    // Every storage with an (i, j) map has its sequence twin in two dimensions.
    if (storage <= kRtableMaxStorageCode) *map = kStorageMaps[storage].seq[cOrder];
  } else if (storage == RTABLE_RECT) {
    *map = cOrder ? LocateSeqRectCND : LocateSeqRectFND;
  }
  return *map != nullptr;
}
