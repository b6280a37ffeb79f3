// The fill of an rtable with one datum, by storage and datatype, and the
// transposed copy of a rectangular element block, in square tiles so that
// both sides stay in cache.
#include "rtable/bulk/fill_copy.h"

#include <algorithm>
#include <cstring>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable_assign.h"
#include "rtable/rtable_record.h"

namespace {

// A fill runs in pieces of this many bytes with a safe point after each, so
// that an interrupt ends the fill of a block of many gigabytes.
constexpr int64_t kFillPieceBytes = int64_t(1) << 20;

// The widest datum: complex(sfloat) and complex[8].
constexpr size_t kMaxDatumBytes = 16;

// The side of the square tiles of a transposed copy: a tile of the source and
// its image in the destination (32 rows of 32 elements each, at most 16 KB
// apiece for the widest elements) fit in the first-level cache together.
constexpr int64_t kTransposeTile = 32;
// Elements copied between safe points of a transposed copy.
constexpr int64_t kTransposeSafePointElements = int64_t(1) << 16;

bool AllBytesZero(const unsigned char *bytes, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (bytes[i] != 0) return false;
  return true;
}

// The zero of a machine datatype, by value: -0.0 is zero (and fills +0.0),
// NaN is not.
bool IsMachineZeroDatum(const unsigned char *datum, int code) {
  switch (code) {
    case RTABLE_FLOAT64: {
      double v;
      memcpy(&v, datum, sizeof v);
      return v == 0.0;
    }
    case RTABLE_FLOAT32: {
      float v;
      memcpy(&v, datum, sizeof v);
      return v == 0.0f;
    }
    case RTABLE_COMPLEX: {
      double v[2];
      memcpy(v, datum, sizeof v);
      return v[0] == 0.0 && v[1] == 0.0;
    }
    default:
      return AllBytesZero(datum, (size_t)GetRtableElementSize(code));
  }
}

// The zero of datatype anything: a null word reads as zero too.
bool IsDagZeroDatum(const void *datum) {
  DAG v;
  memcpy(&v, datum, sizeof v);
  return v == nullptr || IsRtableDatumZero(datum, RTABLE_DAG);
}

// Zero bytes over the first total bytes of data, a piece at a time.
void ClearBytes(unsigned char *data, int64_t total, _ThreadLocalData *state) {
  for (int64_t done = 0; done < total;) {
    int64_t n = std::min(total - done, kFillPieceBytes);
    memset(data + done, 0, (size_t)n);
    done += n;
    if (done < total) SafePoint(state);
  }
}

// Repeats the element at the start of data over total bytes, doubling what
// is written until a piece is reached.
void RepeatFirstElement(unsigned char *data, int64_t size, int64_t total, _ThreadLocalData *state) {
  int64_t done = size;
  while (done < total) {
    int64_t n = std::min({done, total - done, kFillPieceBytes});
    memcpy(data + done, data, (size_t)n);
    done += n;
    if (n == kFillPieceBytes) SafePoint(state);
  }
}

void FillDense(DAG r, const unsigned char *datum) {
  auto *data = static_cast<unsigned char *>(RtableData(r));
  if (data == nullptr) return;
  int code = RtableDatatypeCodeOf(r);
  int64_t n = RtableStorageSize(r);
  if (RtableNumDims(r) <= kRtableMaxGrowableDims) n = std::max(n, RtableGrowthCapacity(r));
  if (n <= 0) return;
  int64_t size = GetRtableElementSize(code);
  int64_t total;
  if (__builtin_mul_overflow(n, size, &total)) total = INT64_MAX;
  // The block is written in full: one that could not be would end the
  // process part way through.
  CheckRtableBlockFitsMachine(total);
  _ThreadLocalData *state = CurrentThreadState();
  bool zero = code >= RTABLE_INTEGER8 ? IsMachineZeroDatum(datum, code) : AllBytesZero(datum, (size_t)size);
  if (zero) {
    ClearBytes(data, total, state);
    return;
  }
  if (code == RTABLE_DAG) {
    DAG v;
    memcpy(&v, datum, sizeof v);
    if (IsNode(v) && DagType(v) > STRING && RtableIsLiteralOnly(r)) SetRtableRingLiteralOnly(r, false);
  }
  memcpy(data, datum, (size_t)size);
  RepeatFirstElement(data, size, total, state);
}

// The datum's value at every position of the index space.
void AssignWholeRange(DAG r, const void *datum) {
  DAG value = MakeDagFromDatum(datum, RtableDatatypeCodeOf(r), r);
  int d = RtableNumDims(r);
  DAG ranges = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= d; k++)
    DagOp(ranges, k) =
        new3(DagTypeBits(RANGE), Newint(RtableLowerBound(r, k)), Newint(RtableUpperBound(r, k)));
  AssignRtableRange(r, ranges, value);
}

void FillSparse(DAG r, const void *datum) {
  if (RtableIsHashedSparse(r)) {
    if (!IsDagZeroDatum(datum)) return AssignWholeRange(r, datum);
    DAG table = reinterpret_cast<DAG>(RtableData(r));
    // clearhash, DynHashClear or CacheClear by the table's kind.
    if (table != nullptr) TableClear(table, 1);
    return;
  }
  int code = RtableDatatypeCodeOf(r);
  bool zero = code <= RTABLE_CXDAG && AllBytesZero(static_cast<const unsigned char *>(datum),
                                                  (size_t)GetRtableElementSize(code));
  if (!zero && !IsRtableDatumZero(datum, code)) return AssignWholeRange(r, datum);
  Word length = DagLength(r);
  SetRtableRingWord(r, length - 2, 0);  // in use
  SetRtableRingWord(r, length - 3, 0);  // sorted
}

template <class Element>
void TransposeRowMajor(const Element *source, Element *destination, int64_t rows, int64_t columns) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t sinceSafePoint = 0;
  for (int64_t r0 = 0; r0 < rows; r0 += kTransposeTile) {
    int64_t r1 = std::min(rows, r0 + kTransposeTile);
    for (int64_t c0 = 0; c0 < columns; c0 += kTransposeTile) {
      int64_t c1 = std::min(columns, c0 + kTransposeTile);
      for (int64_t r = r0; r < r1; r++)
        for (int64_t c = c0; c < c1; c++) destination[c * rows + r] = source[r * columns + c];
      sinceSafePoint += (r1 - r0) * (c1 - c0);
      if (sinceSafePoint >= kTransposeSafePointElements) {
        sinceSafePoint = 0;
        SafePoint(state);
      }
    }
  }
}

struct TwoWords {
  uint64_t first, second;
};

template <class Element>
void TransposeBlock(const void *source, void *destination, int64_t rows, int64_t columns) {
  TransposeRowMajor(static_cast<const Element *>(source), static_cast<Element *>(destination), rows, columns);
}

typedef void (*BlockTransposer)(const void *source, void *destination, int64_t rows, int64_t columns);

// By datatype code: the element moved as raw bytes of its size (DAG words for
// codes 0 and 1).
constexpr BlockTransposer kTransposers[kRtableMaxDatatypeCode + 1] = {
    TransposeBlock<uint64_t>, TransposeBlock<TwoWords>, TransposeBlock<uint8_t>,
    TransposeBlock<uint16_t>, TransposeBlock<uint32_t>, TransposeBlock<uint64_t>,
    TransposeBlock<uint64_t>, TransposeBlock<TwoWords>, TransposeBlock<uint32_t>};

}  // namespace

void FillRtable(DAG rtable, const void *datum) {
  if (IsSparseStorageCode(RtableStorageCodeOf(rtable))) FillSparse(rtable, datum);
  else FillDense(rtable, static_cast<const unsigned char *>(datum));
}

void FillRtableData(DAG r, DAG value) {
  if (RtableData(r) == nullptr) return;
  int code = RtableDatatypeCodeOf(r);
  alignas(16) unsigned char datum[kMaxDatumBytes] = {0};
  // A fill that the datatype expression refuses (0 under posint, recorded as
  // the fill attribute) is kept as it is, not refused.
  if (code == RTABLE_DAG && !CheckRtableDatatypeValue(RtableDatatypeExpr(r), code, value)) {
    memcpy(datum, &value, sizeof value);
  } else {
    StoreRtableDatum(datum, r, value);
    // A new rtable's block comes cleared: a machine element whose bytes are
    // all zero is there already, and a huge zero-filled rtable then touches
    // none of its memory.
    if (code >= RTABLE_INTEGER8 && !IsSparseStorageCode(RtableStorageCodeOf(r)) &&
        AllBytesZero(datum, (size_t)GetRtableElementSize(code)))
      return;
  }
  FillRtable(r, datum);
}

void CopyTransposedBlock(const void *source, void *destination, int64_t m, int64_t n, int datatypeCode,
                         int cOrder) {
  if (m < 1 || n < 1 || datatypeCode < 0 || datatypeCode > kRtableMaxDatatypeCode) return;
  // C order: the source is m rows of n; Fortran order: the source read row by
  // row is n rows (its columns) of m, and the destination m rows of n.
  if (cOrder) kTransposers[datatypeCode](source, destination, m, n);
  else kTransposers[datatypeCode](source, destination, n, m);
}
