// Sparse storage: the hashed form keeps the entries that differ from the
// datatype's zero in a hash table keyed by the simplified index; the NAG-sparse
// form keeps index vectors and a value vector in one block, sorted as far as
// the sorted count says, with an unordered tail that a sort empties once it
// grows past kernelopts(sparse_sort_cutoff).
#include "rtable/sparse_storage.h"

#include <cstring>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

// A full NAG-sparse block grows by a fixed step while it is small, then by a
// tenth of its entries, so that runs of appends rarely reallocate.
constexpr int64_t kNagSparseStepGrowthLimit = 100;
constexpr int64_t kNagSparseGrowthStep = 10;
constexpr int64_t kNagSparseGrowthDivisor = 10;
// SearchNagSparseIndex reads an index array of three components: the
// selection's sparse path serves rtables of up to three dimensions.
constexpr int kSearchComponents = 3;
// The widest element (two words: complex(sfloat), complex[8]).
constexpr size_t kMaxDatumBytes = 16;

enum SparseQualifier : int64_t { kQualifierNone = 0, kQualifierUpper = 1, kQualifierLower = 2 };

// Entries of a two-dimensional sparse[upper] or sparse[lower] rtable outside
// its kept half are not storage at all.
bool QualifierExcludes(DAG rtable, int64_t i, int64_t j) {
  int64_t q = RtableSparseQualifier(rtable);
  return (q == kQualifierUpper && j < i) || (q == kQualifierLower && i < j);
}

// Words L-3 and L-2 of a NAG-sparse rtable.
inline Word SortedCountWord(DAG rtable) { return DagLength(rtable) - 3; }
inline Word InUseCountWord(DAG rtable) { return DagLength(rtable) - 2; }

// ---------------------------------------------------------------------------
// Hashed sparse
// ---------------------------------------------------------------------------

enum RankClass { kRankOne, kRankTwo, kRankMany };

inline DAG HashedTable(DAG rtable) { return reinterpret_cast<DAG>(RtableData(rtable)); }

// One dimension: the index itself in its shared form, written back so that
// the caller's sequence holds it too. Other ranks: the shared sequence, which
// makes equal tuples one key word.
template <RankClass R>
DAG HashedKey(DAG indices, _ThreadLocalData *state) {
  if constexpr (R == kRankOne) {
    DAG index = DagOp(indices, 1);
    if (!IsImmediate(index) && !IsSimplified(index)) {
      index = Simplify(index, 1, state);
      DagOp(indices, 1) = index;
    }
    return index;
  } else {
    if (IsSimplified(indices) && !IsStackNode(indices)) return indices;
    if (IsStackNode(indices)) indices = ShallowCopyDag(indices);
    return Simplify(indices, 1, state);
  }
}

DAG HashedPairKey(int64_t i, int64_t j, _ThreadLocalData *state) {
  return Simplify(new3(DagTypeBits(EXPSEQ), NewInteger(i), NewInteger(j)), 1, state);
}

// The key of a two-dimensional access is its shared (i, j) sequence.
bool HashedKeyExcluded(DAG rtable, DAG key) {
  return QualifierExcludes(rtable, RtableIndexValue(DagOp(key, 1)), RtableIndexValue(DagOp(key, 2)));
}

template <RankClass R>
DAG FetchHashed(DAG rtable, DAG key) {
  if constexpr (R == kRankTwo)
    if (HashedKeyExcluded(rtable, key)) KernelException(kMsgRtableLookupSeq, key, nullptr);
  DAG table = HashedTable(rtable);
  if (table == nullptr) return GetRtableZero(rtable);
  Word *pair = TableSearch(table, (Word)key);
  return Found(pair) ? (DAG)pair[1] : GetRtableZero(rtable);
}

// v is already the element of the datatype.
template <RankClass R>
DAG StoreHashed(DAG rtable, DAG key, DAG v) {
  if (v == GetRtableZero(rtable)) {
    // A zero is no entry, wherever it is stored: nothing to test.
    DAG table = HashedTable(rtable);
    if (table != nullptr) TableDelete(table, (Word)key);
    return v;
  }
  if constexpr (R == kRankTwo)
    if (HashedKeyExcluded(rtable, key)) KernelException(kMsgRtableNoStorageSeq, key, nullptr);
  if (IsNode(v) && DagType(v) > STRING && RtableIsLiteralOnly(rtable)) SetRtableRingLiteralOnly(rtable, false);
  DAG table = HashedTable(rtable);
  if (table == nullptr) table = reinterpret_cast<DAG>(AllocateRtableData(rtable));
  TableReplace(table, (Word)key, (Word)v);
  return v;
}

template <RankClass R>
DAG FetchSeqHashed(DAG rtable, DAG indices) {
  return FetchHashed<R>(rtable, HashedKey<R>(indices, CurrentThreadState()));
}

template <RankClass R>
DAG StoreSeqHashed(DAG rtable, DAG indices, DAG value) {
  DAG v = CoerceToDagElement(value, RtableDatatypeExpr(rtable));
  return StoreHashed<R>(rtable, HashedKey<R>(indices, CurrentThreadState()), v);
}

// ---------------------------------------------------------------------------
// NAG-sparse
// ---------------------------------------------------------------------------


// The tuple against entry e over its first n components: <0, 0 or >0.
int CompareWithEntry(const NagSparseBlock &b, const int64_t *tuple, int64_t e, int n) {
  for (int k = 0; k < n; k++) {
    int64_t x = b.Index(k, e);
    if (tuple[k] != x) return tuple[k] < x ? -1 : 1;
  }
  return 0;
}

// Binary search of entries 0 .. hi: the found entry, or -1 with *below the
// last entry smaller than the tuple.
int64_t SearchSortedEntries(const NagSparseBlock &b, const int64_t *tuple, int n, int64_t hi, int64_t *below) {
  int64_t lo = 0;
  while (lo <= hi) {
    int64_t mid = lo + (hi - lo) / 2;
    int c = CompareWithEntry(b, tuple, mid, n);
    if (c == 0) {
      *below = mid;
      return mid;
    }
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  *below = hi;
  return -1;
}

// The accessors' search over all dims components: one comparison with the
// last sorted entry settles a tuple beyond the sorted part, which then only
// the tail can hold.
int64_t FindNagSparseEntry(const NagSparseBlock &b, const int64_t *tuple) {
  if (b.index == nullptr) return -1;
  int n = b.dims;
  if (b.sorted > 0) {
    int c = CompareWithEntry(b, tuple, b.sorted - 1, n);
    if (c == 0) return b.sorted - 1;
    if (c < 0) {
      int64_t below;
      int64_t e = SearchSortedEntries(b, tuple, n, b.sorted - 1, &below);
      if (e >= 0) return e;
    }
  }
  for (int64_t e = b.sorted; e < b.inUse; e++)
    if (CompareWithEntry(b, tuple, e, n) == 0) return e;
  return -1;
}

void MoveEntry(const NagSparseBlock &b, int64_t from, int64_t to) {
  if (from == to) return;
  for (int k = 0; k < b.dims; k++) b.Index(k, to) = b.Index(k, from);
  memcpy(b.Element(to), b.Element(from), (size_t)b.elementSize);
}

// Entry e leaves; the sorted prefix stays sorted and the tail keeps all its
// entries.
void RemoveNagSparseEntry(DAG rtable, const NagSparseBlock &b, int64_t e) {
  int64_t u = b.inUse, s = b.sorted;
  if (e >= s) {
    MoveEntry(b, u - 1, e);
  } else {
    for (int64_t k = e + 1; k < s; k++) MoveEntry(b, k, k - 1);
    if (s < u) {
      MoveEntry(b, s, s - 1);
      MoveEntry(b, u - 1, s);
    }
    SetRtableRingWord(rtable, SortedCountWord(rtable), (Word)(s - 1));
  }
  SetRtableRingWord(rtable, InUseCountWord(rtable), (Word)(u - 1));
}

int64_t GrownNagSparseCapacity(int64_t inUse) {
  return inUse <= kNagSparseStepGrowthLimit ? inUse + kNagSparseGrowthStep : inUse + inUse / kNagSparseGrowthDivisor;
}

// Appends the entry at place u. The block grows before any count changes, so
// a growth that fails leaves the rtable as it was.
void AppendNagSparseEntry(DAG rtable, const int64_t *indices, const void *datum) {
  NagSparseBlock b = ReadNagSparseBlock(rtable);
  int64_t u = b.inUse, s = b.sorted;
  // Word 6 may promise a capacity that no block backs yet.
  if (b.index == nullptr || u >= b.capacity) {
    ResizeRtableData(rtable, GrownNagSparseCapacity(u));
    b = ReadNagSparseBlock(rtable);
    // The capacity is capped by the number of index positions: a block that
    // is still full means an index outside the bounds reached us.
    if (b.index == nullptr || u >= b.capacity) notimpl(kMsgSparseStoreOutsideBounds);
  }
  for (int k = 0; k < b.dims; k++) b.Index(k, u) = indices[k];
  if (u == 0) {
    s = 1;
  } else if (u == s) {
    for (int k = 0; k < b.dims; k++) {
      int64_t last = b.Index(k, u - 1);
      if (indices[k] != last) {
        if (indices[k] > last) s = u + 1;
        break;
      }
    }
  }
  memcpy(b.Element(u), datum, (size_t)b.elementSize);
  SetRtableRingWord(rtable, InUseCountWord(rtable), (Word)(u + 1));
  SetRtableRingWord(rtable, SortedCountWord(rtable), (Word)s);
}

// A tail longer than the cutoff is sorted away (the option stores 2^63 - 1
// for "never").
void SortNagSparseTailIfLong(DAG rtable) {
  if (RtableSparseInUse(rtable) - RtableSparseSorted(rtable) > KernelOptions.sparseSortCutoff)
    SortNagSparseIndices(rtable);
}

// ---- The accessors ----

template <bool TwoDims>
DAG FetchNag(DAG rtable, const int64_t *tuple) {
  if constexpr (TwoDims)
    if (QualifierExcludes(rtable, tuple[0], tuple[1]))
      KernelException(kMsgRtableLookupIJ, NewInteger(tuple[0]), NewInteger(tuple[1]));
  // The element is copied out under the rtable's lock and built outside it:
  // building allocates, and FetchRtablePos would take a slot lock inside
  // ours, which can close a cycle with another thread's pair of slots.
  alignas(16) unsigned char datum[kMaxDatumBytes];
  bool found;
  {
    AddressLockRegion lock(rtable, CurrentThreadState());
    NagSparseBlock b = ReadNagSparseBlock(rtable);
    int64_t e = FindNagSparseEntry(b, tuple);
    found = e >= 0;
    if (found) memcpy(datum, b.Element(e), (size_t)b.elementSize);
  }
  return found ? MakeDagFromDatum(datum, RtableDatatypeCodeOf(rtable), rtable) : GetRtableZero(rtable);
}

// The value is converted and the qualifier tested before the lock: their
// errors then leave nothing held.
template <bool TwoDims>
DAG StoreNag(DAG rtable, const int64_t *tuple, DAG value) {
  alignas(16) unsigned char datum[kMaxDatumBytes] = {};
  StoreRtableDatum(datum, rtable, value);
  int code = RtableDatatypeCodeOf(rtable);
  if constexpr (TwoDims)
    if (!IsRtableDatumZero(datum, code) && QualifierExcludes(rtable, tuple[0], tuple[1]))
      KernelException(kMsgRtableNoStorageIJ, NewInteger(tuple[0]), NewInteger(tuple[1]));
  if (code == RTABLE_DAG) {
    // Storage code 12 keeps any datatype-0 element here: the flag that says
    // every entry is a number or a string must hear of the others.
    DAG element;
    memcpy(&element, datum, sizeof element);
    if (IsNode(element) && DagType(element) > STRING && RtableIsLiteralOnly(rtable))
      SetRtableRingLiteralOnly(rtable, false);
  }
  AddressLockRegion lock(rtable, CurrentThreadState());
  FindNagSparseSlot(rtable, FindNagSparseEntry(ReadNagSparseBlock(rtable), tuple), tuple, datum);
  return value;
}

void ReadSeqTuple(DAG indices, int n, int64_t *tuple) {
  for (int k = 0; k < n; k++) tuple[k] = RtableIndexValue(DagOp(indices, Word(k) + 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// The exported members
// ---------------------------------------------------------------------------

DAG FetchSeqOnSparse1D(DAG rtable, DAG indices) { return FetchSeqHashed<kRankOne>(rtable, indices); }
DAG FetchSeqOnSparse2D(DAG rtable, DAG indices) { return FetchSeqHashed<kRankTwo>(rtable, indices); }
DAG FetchSeqOnSparseND(DAG rtable, DAG indices) { return FetchSeqHashed<kRankMany>(rtable, indices); }
DAG FetchIOnSparse(DAG rtable, int64_t i) {
  return FetchHashed<kRankOne>(rtable, SimplifyValue(NewInteger(i), CurrentThreadState()));
}
DAG FetchIJOnSparse(DAG rtable, int64_t i, int64_t j) {
  return FetchHashed<kRankTwo>(rtable, HashedPairKey(i, j, CurrentThreadState()));
}
DAG StoreSeqOnSparse1D(DAG rtable, DAG indices, DAG value) { return StoreSeqHashed<kRankOne>(rtable, indices, value); }
DAG StoreSeqOnSparse2D(DAG rtable, DAG indices, DAG value) { return StoreSeqHashed<kRankTwo>(rtable, indices, value); }
DAG StoreSeqOnSparseND(DAG rtable, DAG indices, DAG value) {
  return StoreSeqHashed<kRankMany>(rtable, indices, value);
}
DAG StoreIOnSparse(DAG rtable, int64_t i, DAG value) {
  DAG v = CoerceToDagElement(value, RtableDatatypeExpr(rtable));
  return StoreHashed<kRankOne>(rtable, SimplifyValue(NewInteger(i), CurrentThreadState()), v);
}
DAG StoreIJOnSparse(DAG rtable, int64_t i, int64_t j, DAG value) {
  DAG v = CoerceToDagElement(value, RtableDatatypeExpr(rtable));
  return StoreHashed<kRankTwo>(rtable, HashedPairKey(i, j, CurrentThreadState()), v);
}

DAG FetchSeqOnNagSparse1D(DAG rtable, DAG indices) {
  int64_t tuple[1];
  ReadSeqTuple(indices, 1, tuple);
  return FetchNag<false>(rtable, tuple);
}
DAG FetchSeqOnNagSparse2D(DAG rtable, DAG indices) {
  int64_t tuple[2];
  ReadSeqTuple(indices, 2, tuple);
  return FetchNag<true>(rtable, tuple);
}
DAG FetchSeqOnNagSparseND(DAG rtable, DAG indices) {
  int64_t tuple[kRtableMaxDims];
  ReadSeqTuple(indices, RtableNumDims(rtable), tuple);
  return FetchNag<false>(rtable, tuple);
}
DAG FetchIOnNagSparse(DAG rtable, int64_t i) { return FetchNag<false>(rtable, &i); }
DAG FetchIJOnNagSparse(DAG rtable, int64_t i, int64_t j) {
  int64_t tuple[2] = {i, j};
  return FetchNag<true>(rtable, tuple);
}
DAG StoreSeqOnNagSparse1D(DAG rtable, DAG indices, DAG value) {
  int64_t tuple[1];
  ReadSeqTuple(indices, 1, tuple);
  return StoreNag<false>(rtable, tuple, value);
}
DAG StoreSeqOnNagSparse2D(DAG rtable, DAG indices, DAG value) {
  int64_t tuple[2];
  ReadSeqTuple(indices, 2, tuple);
  return StoreNag<true>(rtable, tuple, value);
}
DAG StoreSeqOnNagSparseND(DAG rtable, DAG indices, DAG value) {
  int64_t tuple[kRtableMaxDims];
  ReadSeqTuple(indices, RtableNumDims(rtable), tuple);
  return StoreNag<false>(rtable, tuple, value);
}
DAG StoreIOnNagSparse(DAG rtable, int64_t i, DAG value) { return StoreNag<false>(rtable, &i, value); }
DAG StoreIJOnNagSparse(DAG rtable, int64_t i, int64_t j, DAG value) {
  int64_t tuple[2] = {i, j};
  return StoreNag<true>(rtable, tuple, value);
}

// ---------------------------------------------------------------------------
// Search and slot writer
// ---------------------------------------------------------------------------

int64_t SearchNagSparseIndex(DAG rtable, const int64_t *index, int64_t *position) {
  NagSparseBlock b = ReadNagSparseBlock(rtable);
  *position = -1;
  if (b.index == nullptr || b.sorted == 0) return -1;
  int n = b.dims < kSearchComponents ? b.dims : kSearchComponents;
  return SearchSortedEntries(b, index + 1, n, b.sorted - 1, position);
}

void FindNagSparseSlot(DAG rtable, int64_t e, const int64_t *indices, const void *datum) {
  bool zero = IsRtableDatumZero(datum, RtableDatatypeCodeOf(rtable));
  if (e >= 0) {
    NagSparseBlock b = ReadNagSparseBlock(rtable);
    if (zero) {
      RemoveNagSparseEntry(rtable, b, e);
      return;
    }
    memcpy(b.Element(e), datum, (size_t)b.elementSize);
  } else {
    if (zero) return;
    AppendNagSparseEntry(rtable, indices, datum);
  }
  SortNagSparseTailIfLong(rtable);
}

NagSparseBlock ReadNagSparseBlock(DAG rtable) {
  NagSparseBlock b;
  b.dims = RtableNumDims(rtable);
  b.capacity = RtableStorageSize(rtable);
  b.elementSize = GetRtableElementSize(RtableDatatypeCodeOf(rtable));
  b.index = static_cast<int64_t *>(RtableData(rtable));
  // Data not yet supplied holds no entry.
  b.inUse = b.index == nullptr ? 0 : RtableSparseInUse(rtable);
  b.sorted = b.index == nullptr ? 0 : RtableSparseSorted(rtable);
  b.values = b.index == nullptr ? nullptr : reinterpret_cast<unsigned char *>(b.index + b.dims * b.capacity);
  return b;
}
