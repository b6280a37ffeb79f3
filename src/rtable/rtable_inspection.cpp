// Counting, inspection and operand selection of rtables, and their listings
// for indices and entries. Every walk here reads the element data where the
// storage keeps it (position maps, NAG-sparse index vectors, the hashed
// table) or fetches through the accessors where indexing functions decide
// the values; nothing changes the rtable.
#include "rtable/rtable_inspection.h"

#include <algorithm>
#include <cstring>

#include "builtins/builtin_messages.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/bulk/zero_tests.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

struct CountSelector {
  const char *name;
  int kind;
};
constexpr CountSelector kCountSelectors[] = {
    {"All", RTABLE_COUNT_ALL},         {"NonZero", RTABLE_COUNT_NONZERO},
    {"Stored", RTABLE_COUNT_STORED},   {"NonZeroStored", RTABLE_COUNT_NONZERO_STORED},
    {"Bytes", RTABLE_COUNT_BYTES},     {"Allocated", RTABLE_COUNT_ALLOCATED},
    {"Sorted", RTABLE_COUNT_SORTED},
};
// What "Bytes" counts per index position of hashed-sparse storage.
constexpr int64_t kHashedSlotBytes = 8;
// Room the value collectors keep beyond the sparse in-use count.
constexpr int64_t kSparseValueSlack = 3;

_ThreadLocalData *State() { return CurrentThreadState(); }

DAG IndexSeq(int d, const int64_t *index) {
  DAG s = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 0; k < d; k++) DagOp(s, (Word)k + 1) = Newint(index[k]);
  return s;
}

// The equation's left side: the integer itself for one dimension.
DAG EntryKey(DAG indices) { return DagLength(indices) == 2 ? DagOp(indices, 1) : indices; }

bool HasEmptyDimension(DAG r) {
  for (int k = 1; k <= RtableNumDims(r); k++)
    if (RtableExtent(r, k) <= 0) return true;
  return false;
}

// The next index tuple inside the bounds: the last index fastest, or the
// first when firstFastest; false after the last tuple.
bool NextIndex(DAG r, int64_t *index, bool firstFastest) {
  int d = RtableNumDims(r);
  for (int step = 0; step < d; step++) {
    int k = firstFastest ? step : d - 1 - step;
    if (index[k] < RtableUpperBound(r, k + 1)) {
      index[k]++;
      return true;
    }
    index[k] = RtableLowerBound(r, k + 1);
  }
  return false;
}

void FirstIndex(DAG r, int64_t *index) {
  for (int k = 0; k < RtableNumDims(r); k++) index[k] = RtableLowerBound(r, k + 1);
}

// The fetch for a walk, selected once: a layout that selects no accessor
// would answer no element at every position, so it is refused here.
RtableFetchSeqAccessor SelectedFetch(DAG r) {
  if (RtableStorageCodeOf(r) > kRtableMaxStorageCode) KernelException(kMsgInvalidStorageCode);
  RtableFetchSeqAccessor fetch = reinterpret_cast<RtableFetchSeqAccessor>(reinterpret_cast<RtableAccessor>(&PopDAGArea));
  SelectRtableFetchSeq(r, &fetch);
  if (IsNoAccessor(fetch)) KernelException(kMsgRtableNotYet, naminstall("element fetch"));
  return fetch;
}

// visit(record, indices, value) answers false to stop.
typedef bool (*EntryVisit)(void *record, DAG indices, DAG value);

// Every index position with its value through the element fetch.
void WalkEveryPosition(DAG r, EntryVisit visit, void *record, bool firstFastest = false) {
  if (HasEmptyDimension(r)) return;
  int64_t index[kRtableMaxDims];
  FirstIndex(r, index);
  RtableFetchSeqAccessor fetch = SelectedFetch(r);
  do {
    SafePoint(State());
    DAG indices = IndexSeq(RtableNumDims(r), index);
    if (!visit(record, indices, fetch(r, indices))) return;
  } while (NextIndex(r, index, firstFastest));
}

DAG NagSparseValue(DAG r, int64_t e) {
  int d = RtableNumDims(r);
  int64_t c = RtableStorageSize(r);
  auto *base = static_cast<int64_t *>(RtableData(r)) + (int64_t)d * c;
  const char *values = reinterpret_cast<const char *>(base);
  int code = RtableDatatypeCodeOf(r);
  return MakeDagFromDatum(values + e * GetRtableElementSize(code), code, r);
}

DAG NagSparseIndices(DAG r, int64_t e) {
  int d = RtableNumDims(r);
  int64_t c = RtableStorageSize(r);
  const int64_t *vectors = static_cast<const int64_t *>(RtableData(r));
  int64_t index[kRtableMaxDims];
  for (int k = 0; k < d; k++) index[k] = vectors[k * c + e];
  return IndexSeq(d, index);
}

// The hashed table's keys and values copied out while no collection runs.
void HashedPairs(DAG r, DAG *keys, DAG *values) {
  DAG table = reinterpret_cast<DAG>(RtableData(r));
  DAG k = newl2(1, DagTypeBits(EXPSEQ)), v = newl2(1, DagTypeBits(EXPSEQ));
  if (table != nullptr) {
    SuspendCollections suspend(State());
    TableIterator it;
    if (StartTableIteration(table, &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        k = Append2(k, (DAG)pair[0]);
        v = Append2(v, (DAG)pair[1]);
      }
    }
  }
  *keys = k;
  *values = v;
}

DAG KeyAsIndices(DAG key) { return IsType(key, EXPSEQ) ? key : new2(DagTypeBits(EXPSEQ), key); }

// The positions the storage keeps, each with its stored value: the hashed
// table's pairs, the NAG-sparse entries in use (last to first, as indices
// lists them), or the dense slots by their position maps.
void WalkStoredEntries(DAG r, EntryVisit visit, void *record) {
  if (HasEmptyDimension(r) && !IsSparseStorageCode(RtableStorageCodeOf(r))) return;
  if (RtableIsHashedSparse(r)) {
    DAG keys, values;
    HashedPairs(r, &keys, &values);
    for (Word i = 1; i < DagLength(keys); i++)
      if (!visit(record, KeyAsIndices(DagOp(keys, i)), DagOp(values, i))) return;
    return;
  }
  if (RtableIsNagSparse(r)) {
    if (RtableData(r) == nullptr) return;
    for (int64_t e = RtableSparseInUse(r) - 1; e >= 0; e--) {
      SafePoint(State());
      if (!visit(record, NagSparseIndices(r, e), NagSparseValue(r, e))) return;
    }
    return;
  }
  if (RtableData(r) == nullptr) return;
  int d = RtableNumDims(r);
  int storage = RtableStorageCodeOf(r);
  if (storage == RTABLE_RECT) {
    // Storage order: first index fastest for Fortran_order.
    int64_t index[kRtableMaxDims];
    FirstIndex(r, index);
    int64_t p = 0;
    do {
      SafePoint(State());
      if (!visit(record, IndexSeq(d, index), FetchRtablePos(r, p++))) return;
    } while (NextIndex(r, index, !RtableIsCOrder(r)));
    return;
  }
  RtableLocateIJ map;
  if (d == 2 && GetRtableLocateIJ(r, &map)) {
    // Counted by offsets: an upper bound at the top of the 64-bit range
    // has no successor to stop at.
    int64_t rows = RtableExtent(r, 1), cols = RtableExtent(r, 2);
    for (int64_t di = 0; di < rows; di++)
      for (int64_t dj = 0; dj < cols; dj++) {
        SafePoint(State());
        int64_t i = RtableLowerBound(r, 1) + di, j = RtableLowerBound(r, 2) + dj;
        int64_t p = map(r, i, j);
        if (p < 0) continue;
        int64_t ij[2] = {i, j};
        if (!visit(record, IndexSeq(2, ij), FetchRtablePos(r, p))) return;
      }
    return;
  }
  // Empty storage keeps nothing; scalar storage answers every position.
  if (storage == RTABLE_SCALAR) WalkEveryPosition(r, visit, record);
}

struct Counter {
  int64_t n;
};
bool CountNonZero(void *record, DAG, DAG value) {
  if (!IsRtableValueNumericZero(value)) static_cast<Counter *>(record)->n++;
  return true;
}

// The table's values that are not zero by the numeric rule (names are not
// evaluated).
int64_t CountHashedStored(DAG r) {
  int64_t n = 0;
  RtableScan scan{};
  scan.scanned = r;
  scan.userData = &n;
  scan.callbacks[RTABLE_DAG] = CountNumericNonZeroDag;
  ScanHashedSparseElements(&scan);
  return n;
}

int64_t CountNonZeroPositions(DAG r) {
  Counter c{0};
  WalkEveryPosition(r, CountNonZero, &c);
  return c.n;
}

int64_t BandStored(DAG r) {
  int64_t rows = RtableExtent(r, 1), cols = RtableExtent(r, 2);
  if (rows < 1 || cols < 1) return 0;
  int64_t b1 = RtableBandLower(r), b2 = RtableBandUpper(r), n = 0;
  for (int64_t t = 1; t <= std::min(rows, cols); t++) n += std::min(b1, rows - t) + std::min(b2, cols - t) + 1;
  return n;
}

// The product of the extents for hashed sparse, 1 for none; saturates.
int64_t ExtentProduct(DAG r) {
  int64_t p = ComputeRtableExtent(r);
  return p < 0 ? INT64_MAX : p;
}

// Sequences filled slot by slot, trimmed to what was filled.
struct Filler {
  DAG seq;
  Word next;
  bool skipZeros;
  bool keepOneZero;
  bool zeroSeen;
};

void Put(Filler *f, DAG x) {
  if (f->next >= DagLength(f->seq)) {
    // More than the count foresaw (a user indexing function may answer
    // anything): grow by doubling.
    Word n = DagLength(f->seq);
    DAG bigger = newl2(2 * n + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < n; i++) DagOp(bigger, i) = DagOp(f->seq, i);
    for (Word i = n; i < 2 * n + 1; i++) DagOp(bigger, i) = EmptyExpseq;
    f->seq = bigger;
  }
  DagOp(f->seq, f->next++) = x;
}

DAG Trimmed(Filler *f) {
  Word used = f->next;
  if (used == 1) return EmptyExpseq;
  if (used == DagLength(f->seq)) return f->seq;
  DAG out = newl2(used, DagTypeBits(EXPSEQ));
  for (Word i = 1; i < used; i++) DagOp(out, i) = DagOp(f->seq, i);
  return out;
}

Filler NewFiller(int64_t room) {
  Word n = (Word)std::max<int64_t>(room, 1);
  DAG seq = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) DagOp(seq, i) = EmptyExpseq;
  return Filler{seq, 1, false, false, false};
}

bool PutEquation(void *record, DAG indices, DAG value) {
  auto *f = static_cast<Filler *>(record);
  if (f->skipZeros && IsRtableValueNumericZero(value)) return true;
  Put(f, new3(DagTypeBits(EQUATION), EntryKey(indices), value));
  return true;
}

bool PutValue(void *record, DAG, DAG value) {
  auto *f = static_cast<Filler *>(record);
  if (f->keepOneZero && IsRtableValueNumericZero(value)) {
    if (f->zeroSeen) return true;
    f->zeroSeen = true;
  }
  Put(f, value);
  return true;
}

// Values as the value collectors see them: every position through the
// fetch when indexing functions decide them, else the stored values, with
// the datatype's zero last for sparse data that leaves places unstored.
void CollectValues(DAG r, Filler *f) {
  if (RtableHasIndexingFunctions(r)) {
    WalkEveryPosition(r, PutValue, f);
    return;
  }
  WalkStoredEntries(r, PutValue, f);
  if (IsSparseStorageCode(RtableStorageCodeOf(r)) && !HasEmptyDimension(r)) {
    int64_t stored = RtableIsHashedSparse(r) ? CountRtableElements(r, RTABLE_COUNT_STORED) : RtableSparseInUse(r);
    int64_t extent = ComputeRtableExtent(r);
    if (extent < 0 || stored < extent) PutValue(f, nullptr, GetRtableZero(r));
  }
}

int64_t ValueRoom(DAG r) {
  if (!IsSparseStorageCode(RtableStorageCodeOf(r)) || HasUserIndexingFunction(r)) {
    int64_t extent = ComputeRtableExtent(r);
    if (extent < 0) KernelException(kMsgRtableResultTooLarge);
    return extent;
  }
  if (RtableIsNagSparse(r)) return RtableSparseInUse(r) + kSparseValueSlack;
  return CountRtableElements(r, RTABLE_COUNT_STORED) + kSparseValueSlack;
}

DAG IndexingFunctionsOf(DAG r) {
  DAG s = RtableIndexingSeq(r);
  Word n = DagLength(s);
  if (n <= 2) return EmptyExpseq;
  DAG out = newl2(n - 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i + 1 < n; i++) DagOp(out, i) = DagOp(s, i);
  return out;
}

DAG BoundRange(DAG r, int k) {
  return new3(DagTypeBits(RANGE), Newint(RtableLowerBound(r, k)), Newint(RtableUpperBound(r, k)));
}

DAG ListOf(DAG seq) { return new2(DagTypeBits(LIST), seq); }

}  // namespace

bool IsRtableValueNumericZero(DAG x) {
  if (x == nullptr) return true;
  if (IsImmediate(x)) return IsZeroWord(x);
  switch (DagType(x)) {
    case FLOAT: return IsZeroWord(DagOp(x, 1));
    case HFLOAT: return HFloatValue(x) == 0.0;
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsRtableValueNumericZero(DagOp(x, i))) return false;
      return true;
    default: return false;
  }
}

int64_t CountRtableElements(DAG r, int kind) {
  switch (kind) {
    case RTABLE_COUNT_ALL: return ComputeRtableExtent(r);
    case RTABLE_COUNT_NONZERO:
      return RtableHasIndexingFunctions(r) ? CountNonZeroPositions(r) : CountRtableNonZeroStored(r);
    case RTABLE_COUNT_STORED:
      if (RtableIsHashedSparse(r)) return CountHashedStored(r);
      if (RtableIsNagSparse(r)) return RtableSparseInUse(r);
      if (RtableStorageCodeOf(r) == RTABLE_BAND) return BandStored(r);
      return RtableStorageSize(r);
    case RTABLE_COUNT_NONZERO_STORED: return CountRtableNonZeroStored(r);
    case RTABLE_COUNT_BYTES:
      if (RtableIsHashedSparse(r)) {
        int64_t bytes;
        return __builtin_mul_overflow(ExtentProduct(r), kHashedSlotBytes, &bytes) ? INT64_MAX : bytes;
      }
      return GetRtableElementSize(RtableDatatypeCodeOf(r)) * RtableStorageSize(r);
    case RTABLE_COUNT_ALLOCATED:
      return RtableIsHashedSparse(r) ? ExtentProduct(r) : RtableStorageSize(r);
    case RTABLE_COUNT_SORTED: return RtableIsNagSparse(r) ? RtableSparseSorted(r) : 0;
    case RTABLE_COUNT_NUMERIC_NONZERO:
      return RtableHasIndexingFunctions(r) ? CountNonZeroPositions(r) : CountRtableNumericNonZero(r);
    default: return 0;
  }
}

DAG RtableIndexSpaceInteger(DAG r) {
  // Each extent in 128 bits: upper - lower + 1 of one dimension may exceed
  // 64 bits on its own.
  DAG product = ImmediateInt(1);
  for (int k = 1; k <= RtableNumDims(r); k++) {
    __int128 extent = (__int128)RtableUpperBound(r, k) - RtableLowerBound(r, k) + 1;
    if (extent <= 0) return ImmediateInt(0);
    product = MultiplyIntegers(product, NewIntegerOfMagnitude((unsigned __int128)extent, false));
  }
  return product;
}

int64_t CountRtableOperands(DAG r) { return RtableSubtypeCodeOf(r) == RTABLE_ARRAY ? 4 : 3; }

DAG SelectRtableOperand(int64_t n, DAG r) {
  int subtype = RtableSubtypeCodeOf(r);
  int d = RtableNumDims(r);
  if (n < 0 || n > CountRtableOperands(r)) KernelException(kMsgImproperSelector);
  if (subtype == RTABLE_ARRAY) {
    switch (n) {
      case 0: return naminstall("Array");
      case 1: return IndexingFunctionsOf(r);
      case 2: {
        if (d == 0) return EmptyExpseq;
        if (d == 1) return BoundRange(r, 1);
        DAG s = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
        for (int k = 1; k <= d; k++) DagOp(s, (Word)k) = BoundRange(r, k);
        return s;
      }
      case 3: return CollectRtableEntries(r, false);
      default: return DescribeRtableOptions(r, false);
    }
  }
  switch (n) {
    case 0:
      if (subtype == RTABLE_MATRIX) return naminstall("Matrix");
      return Simplify(new3(DagTypeBits(TABLEREF), naminstall("Vector"),
                           new2(DagTypeBits(EXPSEQ), naminstall(subtype == RTABLE_ROW ? "row" : "column"))),
                      1, State());
    case 1:
      if (subtype == RTABLE_MATRIX)
        return new3(DagTypeBits(EXPSEQ), Newint(RtableUpperBound(r, 1)), Newint(RtableUpperBound(r, 2)));
      return Newint(RtableUpperBound(r, 1));
    case 2: return CollectRtableEntries(r, false);
    default: return DescribeRtableOptions(r, true);
  }
}

DAG CollectRtableEntries(DAG r, bool all) {
  bool sparse = IsSparseStorageCode(RtableStorageCodeOf(r));
  bool every = all && !sparse;
  int64_t expected = every ? ComputeRtableExtent(r) : CountRtableElements(r, RTABLE_COUNT_NUMERIC_NONZERO);
  if (expected < 0) KernelException(kMsgRtableResultTooLarge);
  Filler f = NewFiller(expected);
  // Every stored value when all is set, stored zeros of sparse data too.
  f.skipZeros = !all;
  if (every || RtableHasIndexingFunctions(r)) WalkEveryPosition(r, PutEquation, &f);
  else WalkStoredEntries(r, PutEquation, &f);
  return Simplify(new2(DagTypeBits(SET), Trimmed(&f)), 1, State());
}

DAG GetRtableValueSet(DAG r) {
  if (RtableNumDims(r) == 0) return Simplify(new2(DagTypeBits(SET), EmptyExpseq), 1, State());
  Filler f = NewFiller(ValueRoom(r));
  f.keepOneZero = true;
  CollectValues(r, &f);
  return Simplify(new2(DagTypeBits(SET), Trimmed(&f)), 1, State());
}

DAG GetRtableValueList(DAG r) {
  Filler f = NewFiller(ValueRoom(r));
  CollectValues(r, &f);
  return Simplify(ListOf(Trimmed(&f)), 1, State());
}

// ---------------------------------------------------------------------------
// indices and entries
// ---------------------------------------------------------------------------

namespace {

struct Listing {
  Filler f;
  bool flat;
};

void PutTuple(Listing *l, DAG indices) {
  if (!l->flat) {
    Put(&l->f, ListOf(indices));
    return;
  }
  for (Word i = 1; i < DagLength(indices); i++) Put(&l->f, DagOp(indices, i));
}

bool PutIndices(void *record, DAG indices, DAG) {
  PutTuple(static_cast<Listing *>(record), indices);
  return true;
}

void PutEntry(Listing *l, DAG value) {
  if (l->flat) Put(&l->f, value);
  else Put(&l->f, ListOf(IsType(value, EXPSEQ) ? value : new2(DagTypeBits(EXPSEQ), value)));
}

bool PutEntries(void *record, DAG, DAG value) {
  PutEntry(static_cast<Listing *>(record), value);
  return true;
}

int64_t CheckedExtent(DAG r, const char *overflow) {
  int64_t n = ComputeRtableExtent(r);
  if (n < 0) KernelException(overflow);
  return n;
}

bool HasOneBuiltinFunctionAtMost(DAG r) {
  int n = RtableIndexingCount(r);
  return n == 0 || (n == 1 && GetRtableShapeCode(DagOp(RtableIndexingSeq(r), 1)) != RTABLE_INDEX_USER);
}

bool HasIJLayout(DAG r) {
  RtableLocateIJ map;
  return RtableNumDims(r) == 2 && RtableLowerBound(r, 1) == 1 && RtableLowerBound(r, 2) == 1 &&
         !IsSparseStorageCode(RtableStorageCodeOf(r)) && GetRtableLocateIJ(r, &map);
}

// The located (i, j) pairs, row by row.
template <typename Visit>
void WalkLocatedPairs(DAG r, Visit visit) {
  RtableLocateIJ map;
  GetRtableLocateIJ(r, &map);
  for (int64_t i = 1; i <= RtableUpperBound(r, 1); i++)
    for (int64_t j = 1; j <= RtableUpperBound(r, 2); j++) {
      SafePoint(State());
      int64_t p = map(r, i, j);
      if (p >= 0) visit(i, j, p);
    }
}

}  // namespace

DAG RtableIndices(DAG r, bool flat) {
  if (HasEmptyDimension(r)) return EmptyExpseq;
  int d = RtableNumDims(r);
  int tupleWords = flat ? std::max(d, 1) : 1;
  if (RtableIsHashedSparse(r) || (RtableIsNagSparse(r) && HasOneBuiltinFunctionAtMost(r))) {
    Listing l{NewFiller(CountRtableElements(r, RTABLE_COUNT_STORED) * tupleWords), flat};
    WalkStoredEntries(r, PutIndices, &l);
    return Simplify(Trimmed(&l.f), 1, State());
  }
  bool rect = RtableIsPlainRect(r);
  if (!rect && HasIJLayout(r)) {
    Listing l{NewFiller(RtableExtent(r, 1) * RtableExtent(r, 2) * tupleWords), flat};
    WalkLocatedPairs(r, [&](int64_t i, int64_t j, int64_t) {
      int64_t ij[2] = {i, j};
      PutTuple(&l, IndexSeq(2, ij));
    });
    return Simplify(Trimmed(&l.f), 1, State());
  }
  // Every index: plain rectangular data in its storage order, the rest first
  // index slowest.
  int64_t n = CheckedExtent(r, rect ? kMsgRtableDimensionsTooLarge : kMsgRtableResultTooLarge);
  Listing l{NewFiller(n * tupleWords), flat};
  int64_t index[kRtableMaxDims];
  FirstIndex(r, index);
  do {
    SafePoint(State());
    PutTuple(&l, IndexSeq(d, index));
  } while (NextIndex(r, index, rect && !RtableIsCOrder(r)));
  return Simplify(Trimmed(&l.f), 1, State());
}

DAG RtableEntries(DAG r, bool flat) {
  if (RtableIsHashedSparse(r)) {
    Listing l{NewFiller(CountRtableElements(r, RTABLE_COUNT_STORED)), flat};
    WalkStoredEntries(r, PutEntries, &l);
    return Simplify(Trimmed(&l.f), 1, State());
  }
  if (HasIJLayout(r) && (RtableHasIndexingFunctions(r) || RtableStorageCodeOf(r) != RTABLE_RECT)) {
    Listing l{NewFiller(RtableExtent(r, 1) * RtableExtent(r, 2)), flat};
    WalkLocatedPairs(r, [&](int64_t, int64_t, int64_t p) { PutEntry(&l, FetchRtablePos(r, p)); });
    return Simplify(Trimmed(&l.f), 1, State());
  }
  if (HasEmptyDimension(r)) return EmptyExpseq;
  if (RtableIsNagSparse(r) && HasOneBuiltinFunctionAtMost(r)) {
    // The stored entries in the order indices lists them; the value that
    // stands for the unstored places is no entry.
    Listing l{NewFiller(RtableSparseInUse(r) + kSparseValueSlack), flat};
    WalkStoredEntries(r, PutEntries, &l);
    return Simplify(Trimmed(&l.f), 1, State());
  }
  Listing l{NewFiller(CheckedExtent(r, kMsgRtableResultTooLarge)), flat};
  if (RtableHasIndexingFunctions(r)) WalkEveryPosition(r, PutEntries, &l);
  else WalkStoredEntries(r, PutEntries, &l);
  return Simplify(Trimmed(&l.f), 1, State());
}

// ---------------------------------------------------------------------------
// The builtins
// ---------------------------------------------------------------------------

namespace {

DAG ArgAt(DAG args, Word i) { return DagOp(args, i); }
Word ArgsOf(DAG args) { return DagLength(args) - 1; }

DAG NonNegativeInteger(int64_t n) { return Newint(n); }

DAG AllAsInteger(DAG r) {
  int64_t n = ComputeRtableExtent(r);
  if (n >= 0) return NonNegativeInteger(n);
  return RtableIndexSpaceInteger(r);
}

DAG RtableArgument(DAG x) {
  if (IsType(x, RTABLE)) return x;
  if (IsType(x, NAME))
    if (DAG r = GetRtableOfName(x)) return r;
  return nullptr;
}

bool IsNameOrString(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

// A one-dimensional rtable 1..n of the datatype, its data left cleared.
DAG NewVectorLike(int code, DAG datatypeExpr, int subtype, int order, int64_t n) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  s.datatypeExpr = datatypeExpr;
  s.subtype = subtype;
  s.order = order;
  s.numDims = 1;
  int64_t bounds[2] = {1, n};
  return CreateRtable(&s, nullptr, bounds, 0);
}

DAG SparseView(DAG a, DAG option, DAG k, bool indexVector) {
  if (!IsSparseStorageCode(RtableStorageCodeOf(a))) KernelException(kMsgRtableInfoNotSparse);
  if (RtableIsHashedSparse(a)) KernelException(kMsgRtableInfoNotHardware);
  int64_t which = 1;
  if (k != nullptr) {
    // A positive integer too large for a word is no dimension either.
    if (IsType(k, INTPOS)) which = INT64_MAX;
    else if (!IsImmediate(k) || ImmediateValue(k) < 0) KernelException(kMsgRtableInfoIntegerExpected);
    else which = ImmediateValue(k);
  }
  int d = RtableNumDims(a);
  if (d == 0) KernelException(kMsgRtableInfoNoDimensions);
  if (which < 1 || which > d) KernelException(kMsgRtableInfoNotDimension);
  (void)option;
  int64_t u = RtableSparseInUse(a), c = RtableStorageSize(a);
  int code = RtableDatatypeCodeOf(a);
  DAG out = indexVector ? NewVectorLike(RTABLE_INTEGER64, MakeRtableDatatypeExpr(RTABLE_INTEGER64, nullptr, false),
                                        RTABLE_ARRAY, RTABLE_FORTRAN, u)
                        : NewVectorLike(code, RtableDatatypeExpr(a), RTABLE_ARRAY, RTABLE_FORTRAN, u);
  if (u == 0 || RtableData(a) == nullptr) return out;
  auto *vectors = static_cast<const int64_t *>(RtableData(a));
  if (indexVector) {
    memcpy(RtableData(out), vectors + (which - 1) * c, (size_t)u * sizeof(int64_t));
  } else {
    memcpy(RtableData(out), vectors + (int64_t)d * c, (size_t)(u * GetRtableElementSize(code)));
    if (code == RTABLE_DAG) SetRtableRingLiteralOnly(out, RtableIsLiteralOnly(a));
  }
  return out;
}

struct RawCopy {
  DAG target;
};
bool StoreRaw(void *record, DAG indices, DAG value) {
  DAG target = static_cast<RawCopy *>(record)->target;
  StoreRtableSeq(target, indices, value == nullptr ? GetRtableZero(target) : value);
  return true;
}

// What the storage holds, by index, with _N where it holds nothing.
DAG RawView(DAG a) {
  RtableSettings s;
  InitRtableSettings(&s);
  int d = RtableNumDims(a);
  s.numDims = d;
  s.subtype = RtableSubtypeCodeOf(a);
  s.fill = naminstall("_N");
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 1; k <= d; k++) {
    bounds[2 * k - 2] = RtableLowerBound(a, k);
    bounds[2 * k - 1] = RtableUpperBound(a, k);
  }
  DAG out = CreateRtable(&s, nullptr, bounds, 0);
  // The stored walk reads the storage alone, as a copy of the record without
  // its indexing functions would; a real copy would share the block, and
  // disposing it would give A's data away.
  RawCopy copy{out};
  WalkStoredEntries(a, StoreRaw, &copy);
  return out;
}

// The element data as one row of slots: every slot of dense storage, the
// values in use of NAG-sparse data.
DAG RawVectorView(DAG a) {
  if (RtableIsHashedSparse(a)) return EmptyExpseq;
  int code = RtableDatatypeCodeOf(a);
  bool nag = RtableIsNagSparse(a);
  int64_t n = nag ? RtableSparseInUse(a) : RtableStorageSize(a);
  int subtype = RtableSubtypeCodeOf(a) == RTABLE_MATRIX ? RTABLE_ROW : RtableSubtypeCodeOf(a);
  DAG out = NewVectorLike(code, RtableDatatypeExpr(a), subtype, RtableOrderCodeOf(a), n);
  DagOp(out, kRtableAttributesWord) = RtableAttributes(a);
  if (n > 0 && RtableData(a) != nullptr) {
    const char *from = static_cast<const char *>(RtableData(a));
    if (nag) from += 8 * (int64_t)RtableNumDims(a) * RtableStorageSize(a);
    memcpy(RtableData(out), from, (size_t)(n * GetRtableElementSize(code)));
  }
  if (code == RTABLE_DAG || code == RTABLE_CXDAG) SetRtableRingLiteralOnly(out, RtableIsLiteralOnly(a));
  if (RtableIsReadOnly(a)) SetRtableRingReadOnly(out);
  return out;
}

}  // namespace

DAG RtableNumElemsBuiltin(DAG args) {
  Word n = ArgsOf(args);
  if (n == 0) KernelException(kMsgRtableExpected);
  if (n > 2) KernelException(kMsgRtableTooManyArguments);
  DAG r = ArgAt(args, 1);
  if (!IsType(r, RTABLE)) KernelException(kMsgRtableExpected);
  int kind = RTABLE_COUNT_STORED;
  if (n == 2) {
    DAG selector = ArgAt(args, 2);
    if (!IsNameOrString(selector)) KernelException(kMsgRtableNameOrString);
    kind = -1;
    for (const CountSelector &c : kCountSelectors)
      if (strcmp(DagText(selector), c.name) == 0) kind = c.kind;
    if (kind < 0) KernelException(kMsgRtableInvalidArgument, selector);
  }
  if (kind == RTABLE_COUNT_ALL) return AllAsInteger(r);
  // Hashed-sparse storage counts the whole index space here, which need
  // not fit in 64 bits.
  if (RtableIsHashedSparse(r) && kind == RTABLE_COUNT_ALLOCATED) return AllAsInteger(r);
  if (RtableIsHashedSparse(r) && kind == RTABLE_COUNT_BYTES)
    return MultiplyNumbers(AllAsInteger(r), ImmediateInt(kHashedSlotBytes), State());
  return Newint(CountRtableElements(r, kind));
}

DAG RtableNumDimsBuiltin(DAG args) {
  if (ArgsOf(args) == 0 || !IsType(ArgAt(args, 1), RTABLE)) KernelException(kMsgRtableExpected);
  return Newint(RtableNumDims(ArgAt(args, 1)));
}

DAG RtableIndfnsBuiltin(DAG args) {
  if (ArgsOf(args) != 1 || !IsType(ArgAt(args, 1), RTABLE)) KernelException(kMsgRtableExpected);
  return Simplify(IndexingFunctionsOf(ArgAt(args, 1)), 1, State());
}

DAG RtableInfoBuiltin(DAG args) {
  Word n = ArgsOf(args);
  if (n < 2) KernelException(kMsgRtableTooFewArguments);
  DAG a = RtableArgument(ArgAt(args, 1));
  if (a == nullptr) KernelException(kMsgRtableInfoFirstArgument);
  DAG option = ArgAt(args, 2);
  if (!IsNameOrString(option)) KernelException(kMsgRtableInfoSecondArgument);
  const char *text = DagText(option);
  DAG k = n >= 3 ? ArgAt(args, 3) : nullptr;
  if (strcmp(text, "SparseIndex") == 0) return SparseView(a, option, k, true);
  if (strcmp(text, "SparseData") == 0) return SparseView(a, option, k, false);
  if (strcmp(text, "Raw") == 0) return RawView(a);
  if (strcmp(text, "RawVector") == 0) return RawVectorView(a);
  KernelException(kMsgRtableInfoUnrecognized, option);
}
