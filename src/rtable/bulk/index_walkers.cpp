// The index walkers: the whole index space (row-major as an odometer over a
// local copy of the bounds, column-major by descending from the last
// dimension), the stored positions of each storage, and the positions a
// sparse rtable may hold. One index sequence serves a whole walk until a
// callback simplifies it.
#include "rtable/bulk/index_walkers.h"

#include "eval/errors.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_bulk.h"

#include <algorithm>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

namespace {

// Positions visited between safe points: a walk over a huge index space
// answers an interrupt without paying for the test at every position.
constexpr uint32_t kPositionsPerSafePoint = 4096;

// The sparse qualifier of a two-dimensional sparse rtable.
constexpr int64_t kSparseUpper = 1, kSparseLower = 2;

// Bounds of a strip walk that no index difference reaches.
constexpr __int128 kNoLimit = (__int128)1 << 100;

// The walk in progress: the callback, the current indices and the sequence
// handed over.
class Walk {
 public:
  Walk(DAG rtable, RtableIndexCallback callback, void *userData)
      : rtable_(rtable), callback_(callback), userData_(userData), state_(CurrentThreadState()),
        dims_(RtableNumDims(rtable)) {}

  int Dims() const { return dims_; }
  int64_t &Index(int k) { return current_[k]; }

  // Calls the callback with the current indices in the walk's one sequence.
  // A sequence the last call simplified may be shared (a table key, an
  // element) and is never written again: a copy takes its place.
  int64_t VisitCurrent() {
    if (seq_ == nullptr) seq_ = newl2((Word)dims_ + 1, DagTypeBits(EXPSEQ));
    else if (IsSimplified(seq_)) seq_ = ShallowCopyDag(seq_);
    for (int k = 1; k <= dims_; k++) DagOp(seq_, k) = Newint(current_[k]);
    return Visit(seq_);
  }

  // Calls the callback with the current indices in a sequence of its own.
  int64_t VisitFresh() {
    DAG seq = newl2((Word)dims_ + 1, DagTypeBits(EXPSEQ));
    for (int k = 1; k <= dims_; k++) DagOp(seq, k) = Newint(current_[k]);
    return Visit(seq);
  }

  int64_t Visit(DAG seq) {
    if (++visits_ % kPositionsPerSafePoint == 0) SafePoint(state_);
    return callback_(userData_, rtable_, seq);
  }

 private:
  DAG rtable_;
  RtableIndexCallback callback_;
  void *userData_;
  _ThreadLocalData *state_;
  int dims_;
  uint32_t visits_ = 0;
  DAG seq_ = nullptr;
  int64_t current_[kRtableMaxDims + 1] = {0};
};

bool HasEmptyDimension(DAG r) {
  for (int k = 1; k <= RtableNumDims(r); k++)
    if (RtableUpperBound(r, k) < RtableLowerBound(r, k)) return true;
  return false;
}

// Row-major over d >= 1 dimensions: bump the last index that is below its
// upper bound and reset every later one.
int64_t WalkRowMajor(DAG r, Walk &w) {
  int d = w.Dims();
  int64_t lower[kRtableMaxDims + 1], upper[kRtableMaxDims + 1];
  for (int k = 1; k <= d; k++) {
    lower[k] = RtableLowerBound(r, k);
    upper[k] = RtableUpperBound(r, k);
    if (upper[k] < lower[k]) return 1;
    w.Index(k) = lower[k];
  }
  for (;;) {
    if (w.VisitCurrent() == 0) return 0;
    int k = d;
    while (k >= 1 && w.Index(k) == upper[k]) k--;
    if (k < 1) return 1;
    w.Index(k)++;
    for (int later = k + 1; later <= d; later++) w.Index(later) = lower[later];
  }
}

// Column-major: dimension k runs outside dimensions k - 1 .. 1, the first
// innermost.
int64_t WalkColumnMajorFrom(DAG r, Walk &w, int k) {
  for (int64_t i : RtableIndexRange(RtableLowerBound(r, k), RtableUpperBound(r, k))) {
    w.Index(k) = i;
    if (k == 1 ? w.VisitCurrent() == 0 : WalkColumnMajorFrom(r, w, k - 1) == 0) return 0;
  }
  return 1;
}

int64_t WalkIndexSpace(DAG r, Walk &w, RtableWalkOrder order) {
  if (HasEmptyDimension(r)) return 1;
  return order == kRtableRowMajor ? WalkRowMajor(r, w) : WalkColumnMajorFrom(r, w, w.Dims());
}

// The positions (i, j) with rows[0] <= i <= rows[1], columns[0] <= j <=
// columns[1] and low <= i - j <= high: the band, triangle and Hessenberg
// walks. Row by row with ascending columns, or column by column with
// ascending rows.
struct Strip {
  __int128 rows[2], columns[2], low, high;
};

int64_t WalkStrip(Walk &w, const Strip &s, RtableWalkOrder order) {
  bool byRows = order == kRtableRowMajor;
  // The outer index runs only where the inner range is not empty.
  const __int128 *outer = byRows ? s.rows : s.columns, *inner = byRows ? s.columns : s.rows;
  // i - j within [low, high]: for a row i, j in [i - high, i - low]; for a
  // column j, i in [j + low, j + high].
  __int128 first = std::max(outer[0], byRows ? inner[0] + s.low : inner[0] - s.high);
  __int128 last = std::min(outer[1], byRows ? inner[1] + s.high : inner[1] - s.low);
  int outerDim = byRows ? 1 : 2, innerDim = byRows ? 2 : 1;
  for (__int128 o = first; o <= last; o++) {
    __int128 from = std::max(inner[0], byRows ? o - s.high : o + s.low);
    __int128 to = std::min(inner[1], byRows ? o - s.low : o + s.high);
    w.Index(outerDim) = (int64_t)o;
    for (__int128 in = from; in <= to; in++) {
      w.Index(innerDim) = (int64_t)in;
      if (w.VisitCurrent() == 0) return 0;
    }
  }
  return 1;
}

// The triangle and Hessenberg walks count from 1 whatever the lower bounds
// (their storages exist only with lower bounds 1).
int64_t WalkTriangle(DAG r, Walk &w, RtableWalkOrder order, __int128 low, __int128 high) {
  int64_t m = RtableUpperBound(r, 1), n = RtableUpperBound(r, 2);
  if (m < 1 || n < 1) return 1;
  return WalkStrip(w, Strip{{1, m}, {1, n}, low, high}, order);
}

int64_t WalkBand(DAG r, Walk &w, RtableWalkOrder order) {
  // (i - lower(1)) - (j - lower(2)) within [-p2, p1].
  __int128 shift = (__int128)RtableLowerBound(r, 1) - RtableLowerBound(r, 2);
  Strip s{{RtableLowerBound(r, 1), RtableUpperBound(r, 1)},
          {RtableLowerBound(r, 2), RtableUpperBound(r, 2)},
          shift - RtableBandUpper(r),
          shift + RtableBandLower(r)};
  return WalkStrip(w, s, order);
}

int64_t WalkDiagonal(DAG r, Walk &w) {
  if (RtableStorageSize(r) == 0) return 1;
  int64_t from = RtableLowerBound(r, 1), to = RtableUpperBound(r, 1);
  for (int k = 2; k <= w.Dims(); k++) {
    from = std::max(from, RtableLowerBound(r, k));
    to = std::min(to, RtableUpperBound(r, k));
  }
  if (to < from) return 1;
  for (int64_t i : RtableIndexRange(from, to)) {
    for (int k = 1; k <= w.Dims(); k++) w.Index(k) = i;
    if (w.VisitCurrent() == 0) return 0;
  }
  return 1;
}

int64_t WalkScalar(DAG r, Walk &w) {
  if (HasEmptyDimension(r)) return 1;
  for (int k = 1; k <= w.Dims(); k++) w.Index(k) = RtableUpperBound(r, k);
  return w.VisitCurrent();
}

// The keys of a hashed sparse rtable in the table's iteration order; a key
// of one dimension (the integer itself) goes out in a sequence of its own.
int64_t WalkHashedKeys(DAG r, Walk &w) {
  DAG table = reinterpret_cast<DAG>(RtableData(r));
  TableIterator it;
  if (!StartTableIteration(table, &it)) return 1;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG key = (DAG)pair[0];
    if (w.Visit(IsType(key, EXPSEQ) ? key : new2(DagTypeBits(EXPSEQ), key)) == 0) return 0;
  }
  return 1;
}

// The entries of NAG-sparse data in stored order, each in a sequence of its
// own. The block is read again for every entry: a callback's store may grow
// it or remove entries.
int64_t WalkNagEntries(DAG r, Walk &w) {
  for (int64_t e = 0;; e++) {
    NagSparseBlock b = ReadNagSparseBlock(r);
    if (e >= b.inUse) return 1;
    for (int k = 1; k <= w.Dims(); k++) w.Index(k) = b.Index(k - 1, e);
    if (w.VisitFresh() == 0) return 0;
  }
}

}  // namespace

int64_t ForEachRtableIndex(DAG rtable, RtableIndexCallback callback, RtableWalkOrder order, void *userData) {
  if (RtableNumDims(rtable) == 0) return callback(userData, rtable, EmptyExpseq);
  return ForEachIndexInBounds(rtable, callback, order, userData);
}

int64_t ForEachIndexInBounds(DAG rtable, RtableIndexCallback callback, RtableWalkOrder order, void *userData) {
  if (RtableNumDims(rtable) == 0) return 1;
  Walk w(rtable, callback, userData);
  return WalkIndexSpace(rtable, w, order);
}

int64_t ForEachStoredIndex(DAG rtable, RtableIndexCallback callback, RtableWalkOrder order, void *userData) {
  if (RtableData(rtable) == nullptr) return 1;
  if (RtableNumDims(rtable) == 0) return callback(userData, rtable, EmptyExpseq);
  Walk w(rtable, callback, userData);
  if (IsSparseStorageCode(RtableStorageCodeOf(rtable)))
    return RtableIsHashedSparse(rtable) ? WalkHashedKeys(rtable, w) : WalkNagEntries(rtable, w);
  switch (GetRtableWalkStorage(rtable)) {
    case RTABLE_EMPTY: return 1;
    case RTABLE_DIAG: return WalkDiagonal(rtable, w);
    case RTABLE_BAND: return WalkBand(rtable, w, order);
    case RTABLE_UPPTRI: return WalkTriangle(rtable, w, order, -kNoLimit, 0);
    case RTABLE_UPPTRIMINUS: return WalkTriangle(rtable, w, order, -kNoLimit, -1);
    case RTABLE_UPPTRIPLUS: return WalkTriangle(rtable, w, order, -kNoLimit, 1);
    case RTABLE_LOWTRI: return WalkTriangle(rtable, w, order, 0, kNoLimit);
    case RTABLE_LOWTRIMINUS: return WalkTriangle(rtable, w, order, 1, kNoLimit);
    case RTABLE_LOWTRIPLUS: return WalkTriangle(rtable, w, order, -1, kNoLimit);
    case RTABLE_SCALAR: return WalkScalar(rtable, w);
    default: return WalkIndexSpace(rtable, w, order);
  }
}

int64_t ForEachSparseIndex(DAG rtable, RtableIndexCallback callback, RtableWalkOrder order, void *userData) {
  int64_t qualifier = IsSparseStorageCode(RtableStorageCodeOf(rtable)) && RtableNumDims(rtable) == 2
                          ? RtableSparseQualifier(rtable)
                          : 0;
  if (qualifier != kSparseUpper && qualifier != kSparseLower)
    return ForEachIndexInBounds(rtable, callback, order, userData);
  // The kept triangle within the bounds: counting it from 1 would miss the
  // rows and columns of an Array below 1 and visit places outside bounds
  // above 1.
  Walk w(rtable, callback, userData);
  Strip s{{RtableLowerBound(rtable, 1), RtableUpperBound(rtable, 1)},
          {RtableLowerBound(rtable, 2), RtableUpperBound(rtable, 2)},
          qualifier == kSparseUpper ? -kNoLimit : 0,
          qualifier == kSparseUpper ? 0 : kNoLimit};
  return WalkStrip(w, s, order);
}

namespace {

// The places a walk over every stored element visits, the last index
// fastest: every index tuple of sparse storage (the kept triangle for
// sparse[upper] and sparse[lower]); through indexing functions every index
// tuple, since a shape reads places its storage does not keep (the mirrored
// half of a symmetric one); otherwise the tuples the storage keeps a slot for.
int64_t WalkHeldPlaces(DAG r, RtableIndexCallback visit, void *record) {
  int storage = RtableStorageCodeOf(r);
  if (IsSparseStorageCode(storage)) return ForEachSparseIndex(r, visit, kRtableRowMajor, record);
  if (RtableHasIndexingFunctions(r) && storage != RTABLE_EMPTY)
    return ForEachRtableIndex(r, visit, kRtableRowMajor, record);
  return ForEachStoredIndex(r, visit, kRtableRowMajor, record);
}

}  // namespace

void ForEachStoredIndexWithStore(DAG r, RtableIndexProducer producer, void *record) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(r, &store);
  if (IsNoAccessor(store)) notimpl("rtable store accessor");
  struct Walk {
    RtableIndexProducer producer;
    void *record;
    RtableStoreSeqAccessor store;
  } walk{producer, record, store};
  WalkHeldPlaces(
      r, [](void *w, DAG rt, DAG indices) -> int64_t {
        auto *p = static_cast<Walk *>(w);
        return p->producer(p->record, rt, indices, p->store);
      },
      &walk);
}
