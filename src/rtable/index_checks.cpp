// Index checks of rtable index sequences, and the inverse of the position
// maps: the index of the element at a flat position of a storage.
#include "rtable/index_checks.h"

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/position_maps.h"

namespace {

bool IsIntegerIndex(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

// Whether an integer index lies in [lower, upper]. An integer beyond 64 bits
// lies outside every bound; reading it as a word would raise.
bool IndexInBounds(DAG x, int64_t lower, int64_t upper) {
  if (!IsImmediate(x) && !IntegerFitsWord(x)) return false;
  int64_t v = rtable_maps::IndexOperand(x);
  return v >= lower && v <= upper;
}

Word OperandCount(DAG s) { return DagLength(s) - 1; }

// The product of the extents, -1 when it is negative or beyond 64 bits.
int64_t IndexSpaceSize(DAG r) {
  int64_t p = 1;
  for (int k = 1, d = RtableNumDims(r); k <= d; k++) {
    int64_t e = RtableExtent(r, k);
    if (e < 0 || __builtin_mul_overflow(p, e, &p)) return -1;
  }
  return p;
}

[[noreturn]] void CannotTranslate() { KernelException(kMsgCannotTranslateVirtualIndex); }

// The first kept row of column j of a packed storage in Fortran_order.
template <int Storage>
constexpr int64_t FirstKeptRow(int64_t j) {
  if constexpr (Storage == RTABLE_LOWTRI) return j;
  else if constexpr (Storage == RTABLE_LOWTRIMINUS) return j + 1;
  else if constexpr (Storage == RTABLE_LOWTRIPLUS) return j > 1 ? j - 1 : 1;
  else return 1;
}

// The last column that can keep an element, over m rows and n columns: the
// lower storages' columns empty out below the last row.
template <int Storage>
constexpr int64_t LastKeptColumn(int64_t m, int64_t n) {
  int64_t last = n;
  if constexpr (Storage == RTABLE_LOWTRI) last = m;
  else if constexpr (Storage == RTABLE_LOWTRIMINUS) last = m - 1;
  else if constexpr (Storage == RTABLE_LOWTRIPLUS) last = m + 1;
  return last < n ? last : n;
}

// The slot of the first kept row of column j. Within a column the packing
// formula is the row plus a term of the column, so it gives the column's
// start also where the column keeps nothing.
template <int Storage>
int64_t ColumnStart(int64_t m, int64_t j) {
  int64_t i = FirstKeptRow<Storage>(j);
  if constexpr (Storage == RTABLE_UPPTRIMINUS) {
    // Column 1 keeps nothing; its start is where column 2 starts.
    if (j == 1) return 0;
  }
  return rtable_maps::PackedF<Storage>(m, i, j);
}

// Fortran_order inversion: the column holding slot a is the last kept column
// whose start is at most a (starts never decrease up to that column), found
// by halving the column range; the row follows from the column's start.
template <int Storage>
void InvertPackedF(int64_t m, int64_t n, int64_t a, int64_t *i, int64_t *j) {
  int64_t lo = 1, hi = LastKeptColumn<Storage>(m, n);
  while (lo < hi) {
    int64_t mid = lo + (hi - lo + 1) / 2;
    if (ColumnStart<Storage>(m, mid) <= a) lo = mid;
    else hi = mid - 1;
  }
  *j = lo;
  *i = a - ColumnStart<Storage>(m, lo) + FirstKeptRow<Storage>(lo);
}

// C_order packs the rows as the mirrored storage packs the columns of the
// transposed matrix.
template <int Storage>
void InvertPacked(DAG r, int64_t a, bool cOrder, int64_t *out) {
  int64_t m = RtableUpperBound(r, 1), n = RtableUpperBound(r, 2);
  if (cOrder)
    InvertPackedF<rtable_maps::MirroredStorage(Storage)>(n, m, a, &out[1], &out[0]);
  else
    InvertPackedF<Storage>(m, n, a, &out[0], &out[1]);
}

// Rectangular storage: 1-based offsets in each dimension, the first
// dimension slowest in C_order, the last slowest in Fortran_order.
void InvertRect(DAG r, int64_t a, bool cOrder, int64_t size, int64_t *out) {
  int d = RtableNumDims(r);
  if (d == 0) return;
  // An empty index space has no position to translate (and nothing to divide by).
  if (size == 0) CannotTranslate();
  int64_t p = size, consumed = 0;
  for (int step = 0; step < d; step++) {
    int k = cOrder ? step + 1 : d - step;
    int64_t e = RtableExtent(r, k);
    p /= e;
    int64_t q = (a - consumed) / p;
    consumed += q * p;
    out[k - 1] = (q + 1 > e && step < d - 1) ? e : q + 1;
  }
}

}  // namespace

void CheckRtableIndices(DAG rtable, DAG indices) {
  int d = RtableNumDims(rtable);
  if (OperandCount(indices) != (Word)d) KernelException(kMsgIndicesRankMismatch);
  for (int k = d; k >= 1; k--) {
    DAG x = DagOp(indices, k);
    if (!IsIntegerIndex(x)) KernelException(kMsgIntegerIndicesRequired, GetRtableSubtypeName(rtable, 0));
    if (!IndexInBounds(x, RtableLowerBound(rtable, k), RtableUpperBound(rtable, k)))
      KernelException(kMsgRtableIndexOutOfRange, GetRtableSubtypeName(rtable, 0));
  }
}

bool CheckRtableIndicesInteger(DAG rtable, DAG indices) {
  for (int k = (int)OperandCount(indices); k >= 1; k--) {
    DAG x = DagOp(indices, k);
    if (!IsIntegerIndex(x)) KernelException(kMsgIntegerIndicesRequired, GetRtableSubtypeName(rtable, 0));
    if (!IndexInBounds(x, RtableLowerBound(rtable, k), RtableUpperBound(rtable, k))) return false;
  }
  return true;
}

bool IsValidRtableIndex(DAG rtable, DAG x) {
  int d = RtableNumDims(rtable);
  if (!IsType(x, EXPSEQ) || OperandCount(x) != (Word)d) return false;
  for (int k = d; k >= 1; k--) {
    DAG index = DagOp(x, k);
    if (!IsIntegerIndex(index) || !IndexInBounds(index, RtableLowerBound(rtable, k), RtableUpperBound(rtable, k)))
      return false;
  }
  return true;
}

bool IsIndexInRtableBounds(DAG rtable, DAG indices) {
  for (int k = (int)OperandCount(indices); k >= 1; k--)
    if (!IndexInBounds(DagOp(indices, k), RtableLowerBound(rtable, k), RtableUpperBound(rtable, k))) return false;
  return true;
}

DAG TranslateVirtualIndex(DAG rtable, int64_t a, int order, int storage) {
  int d = RtableNumDims(rtable);
  int64_t size = IndexSpaceSize(rtable);
  if (size < 0) CannotTranslate();
  bool cOrder = order != 0;
  int64_t index[kRtableMaxDims] = {};
  switch (storage) {
    case RTABLE_DIAG:
      for (int k = 0; k < d; k++) index[k] = a + 1;
      break;
    case RTABLE_RECT:
      InvertRect(rtable, a, cOrder, size, index);
      break;
    case RTABLE_UPPTRI:
    case RTABLE_UPPTRIMINUS:
    case RTABLE_UPPTRIPLUS:
    case RTABLE_LOWTRI:
    case RTABLE_LOWTRIMINUS:
    case RTABLE_LOWTRIPLUS:
      if (d != 2) CannotTranslate();
      switch (storage) {
        case RTABLE_UPPTRI: InvertPacked<RTABLE_UPPTRI>(rtable, a, cOrder, index); break;
        case RTABLE_UPPTRIMINUS: InvertPacked<RTABLE_UPPTRIMINUS>(rtable, a, cOrder, index); break;
        case RTABLE_UPPTRIPLUS: InvertPacked<RTABLE_UPPTRIPLUS>(rtable, a, cOrder, index); break;
        case RTABLE_LOWTRI: InvertPacked<RTABLE_LOWTRI>(rtable, a, cOrder, index); break;
        case RTABLE_LOWTRIMINUS: InvertPacked<RTABLE_LOWTRIMINUS>(rtable, a, cOrder, index); break;
        default: InvertPacked<RTABLE_LOWTRIPLUS>(rtable, a, cOrder, index); break;
      }
      break;
    case RTABLE_SCALAR:
      for (int k = 1; k <= d; k++) index[k - 1] = RtableLowerBound(rtable, k);
      break;
    default:
      // Sparse, empty and band storage keep no flat positions to translate.
      CannotTranslate();
  }
  DAG result = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= d; k++) DagOp(result, k) = NewInteger(index[k - 1]);
  return result;
}
