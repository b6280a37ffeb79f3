// NAG-sparse index vectors: one block holds a vector of index values per
// dimension and a vector of elements; entries below the sorted count are in
// row-major order, the rest an unordered tail. The sort kernels move tuples
// and raw element bytes together and never look at element values.
#include "rtable/bulk/nag_sparse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_inspection.h"
#include "rtable/rtable_messages.h"
#include "rtable/sparse_storage.h"

namespace {

// A sorted run shorter than this is sorted again with the tail: merging a
// short run costs more than sorting it.
constexpr int64_t kMergeRunMinimum = 50;
// A range longer than this is sorted through a sorted key array and one
// permutation pass instead of the in-place Shell sort: its tie order is not
// fixed, and the Shell sort's cost grows too fast for the unbounded full and
// column sorts.
constexpr int64_t kShellSortMaximum = 2048;
// The widest element (complex(sfloat), complex[8]).
constexpr size_t kMaxElementBytes = 16;

inline Word SortedCountWord(DAG rtable) { return DagLength(rtable) - 3; }
inline Word InUseCountWord(DAG rtable) { return DagLength(rtable) - 2; }

// Frees malloc'ed scratch on every way out, a raise included.
struct FreeOnExit {
  void operator()(void *p) const { free(p); }
};
template <class T>
using Scratch = std::unique_ptr<T, FreeOnExit>;

// The index vectors in the order of their significance for the sort (all of
// them: every vector moves with its entry), and the element vector.
struct SortView {
  int64_t *keys[kRtableMaxDims];
  int nkeys;
  unsigned char *values;
};

SortView MakeView(const NagSparseBlock &b, bool reversed) {
  SortView v;
  v.nkeys = b.dims;
  for (int k = 0; k < b.dims; k++) v.keys[k] = b.index + (int64_t)(reversed ? b.dims - 1 - k : k) * b.capacity;
  v.values = b.values;
  return v;
}

// Keys 1 and 2 are the one- and two-dimensional kernels; 0 any number.
template <int Keys>
inline int KeyCount(const SortView &v) {
  return Keys == 0 ? v.nkeys : Keys;
}

// -1, 0 or 1: the tuple of entry a against entry b.
template <int Keys>
inline int CompareEntries(const SortView &v, int64_t a, int64_t b) {
  for (int k = 0; k < KeyCount<Keys>(v); k++) {
    int64_t x = v.keys[k][a], y = v.keys[k][b];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// One entry held aside while others move.
template <size_t W>
struct HeldEntry {
  int64_t tuple[kRtableMaxDims];
  alignas(16) unsigned char element[W];
};

template <int Keys, size_t W>
inline void HoldEntry(const SortView &v, int64_t e, HeldEntry<W> &h) {
  for (int k = 0; k < KeyCount<Keys>(v); k++) h.tuple[k] = v.keys[k][e];
  memcpy(h.element, v.values + e * (int64_t)W, W);
}
template <int Keys, size_t W>
inline void PlaceEntry(const SortView &v, int64_t e, const HeldEntry<W> &h) {
  for (int k = 0; k < KeyCount<Keys>(v); k++) v.keys[k][e] = h.tuple[k];
  memcpy(v.values + e * (int64_t)W, h.element, W);
}
template <int Keys, size_t W>
inline void MoveEntry(const SortView &v, int64_t from, int64_t to) {
  for (int k = 0; k < KeyCount<Keys>(v); k++) v.keys[k][to] = v.keys[k][from];
  memcpy(v.values + to * (int64_t)W, v.values + from * (int64_t)W, W);
}
template <int Keys, size_t W>
inline bool HeldBelow(const SortView &v, const HeldEntry<W> &h, int64_t e) {
  for (int k = 0; k < KeyCount<Keys>(v); k++) {
    int64_t x = v.keys[k][e];
    if (x != h.tuple[k]) return h.tuple[k] < x;
  }
  return false;
}

// Shell sort of the entries b .. b + m - 1: gaps m/3, then (g - 1)/3, with 2
// and 3 going to 1.
template <int Keys, size_t W>
void ShellSortNagSparse(const SortView &v, int64_t b, int64_t m) {
  int64_t g = m / 3;
  if (g < 1) g = 1;
  HeldEntry<W> h;
  for (;;) {
    for (int64_t i = g; i < m; i++) {
      HoldEntry<Keys, W>(v, b + i, h);
      int64_t j = i;
      while (j >= g && HeldBelow<Keys, W>(v, h, b + j - g)) {
        MoveEntry<Keys, W>(v, b + j - g, b + j);
        j -= g;
      }
      PlaceEntry<Keys, W>(v, b + j, h);
    }
    g = (g == 2 || g == 3) ? 1 : (g - 1) / 3;
    if (g < 1) return;
  }
}

// Entry i of the range takes the entry at from[i] (both relative to b): one
// walk round each cycle, one entry aside. from is consumed.
template <int Keys, size_t W>
void PermuteEntries(const SortView &v, int64_t b, int64_t m, int64_t *from) {
  HeldEntry<W> h;
  for (int64_t i = 0; i < m; i++) {
    if (from[i] == i) continue;
    HoldEntry<Keys, W>(v, b + i, h);
    int64_t j = i;
    for (;;) {
      int64_t k = from[j];
      from[j] = j;
      if (k == i) {
        PlaceEntry<Keys, W>(v, b + j, h);
        break;
      }
      MoveEntry<Keys, W>(v, b + k, b + j);
      j = k;
    }
  }
}

// The long-range sort: the tuples' order found on a key array (no element
// is copied out), then the entries permuted in place. False when the scratch
// cannot be had; the caller then sorts in place.
template <int Keys, size_t W>
bool KeySortNagSparse(const SortView &v, int64_t b, int64_t m) {
  Scratch<int64_t> from(static_cast<int64_t *>(malloc((size_t)m * sizeof(int64_t))));
  if (!from) return false;
  if (KeyCount<Keys>(v) <= 2) {
    struct Key {
      int64_t k0, k1, position;
    };
    Scratch<Key> keys(static_cast<Key *>(malloc((size_t)m * sizeof(Key))));
    if (!keys) return false;
    bool two = KeyCount<Keys>(v) == 2;
    for (int64_t i = 0; i < m; i++) keys.get()[i] = {v.keys[0][b + i], two ? v.keys[1][b + i] : 0, i};
    std::sort(keys.get(), keys.get() + m,
              [](const Key &x, const Key &y) { return x.k0 != y.k0 ? x.k0 < y.k0 : x.k1 < y.k1; });
    for (int64_t i = 0; i < m; i++) from.get()[i] = keys.get()[i].position;
  } else {
    for (int64_t i = 0; i < m; i++) from.get()[i] = i;
    std::sort(from.get(), from.get() + m,
              [&](int64_t x, int64_t y) { return CompareEntries<Keys>(v, b + x, b + y) < 0; });
  }
  PermuteEntries<Keys, W>(v, b, m, from.get());
  return true;
}

template <int Keys, size_t W>
void SortRange(const SortView &v, int64_t b, int64_t m) {
  if (m > kShellSortMaximum && KeySortNagSparse<Keys, W>(v, b, m)) return;
  ShellSortNagSparse<Keys, W>(v, b, m);
}

// Merge of the sorted run 0 .. b - 1 with the sorted tail b .. t - 1, filled
// from the top: on equal tuples the run's entry goes higher, so the tail's
// comes first. The tail is copied out before any entry moves: a failed
// allocation leaves the entries as they were.
template <int Keys, size_t W>
void MergeNagSparseRuns(const SortView &v, int64_t b, int64_t t) {
  int n = KeyCount<Keys>(v);
  int64_t m = t - b;
  size_t bytes;
  if (__builtin_mul_overflow((size_t)m, (size_t)n * sizeof(int64_t) + W, &bytes)) KernelException(kMsgBulkNoMemory);
  Scratch<unsigned char> copy(static_cast<unsigned char *>(malloc(bytes)));
  if (!copy) KernelException(kMsgBulkNoMemory);
  int64_t *tailKeys = reinterpret_cast<int64_t *>(copy.get());
  unsigned char *tailValues = copy.get() + (size_t)m * (size_t)n * sizeof(int64_t);
  for (int k = 0; k < n; k++) memcpy(tailKeys + (int64_t)k * m, v.keys[k] + b, (size_t)m * sizeof(int64_t));
  memcpy(tailValues, v.values + b * (int64_t)W, (size_t)m * W);
  // Nothing below allocates: elements of datatype anything that sit only in
  // the copy are no collector root.
  int64_t i = b - 1, j = m - 1;
  for (int64_t p = t - 1; j >= 0; p--) {
    bool tailFirst = i < 0;
    if (!tailFirst) {
      int c = 0;
      for (int k = 0; k < n && c == 0; k++) {
        int64_t x = tailKeys[(int64_t)k * m + j], y = v.keys[k][i];
        if (x != y) c = x < y ? -1 : 1;
      }
      tailFirst = c > 0;
    }
    if (tailFirst) {
      for (int k = 0; k < n; k++) v.keys[k][p] = tailKeys[(int64_t)k * m + j];
      memcpy(v.values + p * (int64_t)W, tailValues + j * (int64_t)W, W);
      j--;
    } else {
      MoveEntry<Keys, W>(v, i, p);
      i--;
    }
  }
}

// The kernels of one element width, chosen by the key count.
template <size_t W>
void SortRangeOfWidth(const SortView &v, int64_t b, int64_t m) {
  switch (v.nkeys) {
    case 1: return SortRange<1, W>(v, b, m);
    case 2: return SortRange<2, W>(v, b, m);
    default: return SortRange<0, W>(v, b, m);
  }
}
template <size_t W>
void MergeRunsOfWidth(const SortView &v, int64_t b, int64_t t) {
  switch (v.nkeys) {
    case 1: return MergeNagSparseRuns<1, W>(v, b, t);
    case 2: return MergeNagSparseRuns<2, W>(v, b, t);
    default: return MergeNagSparseRuns<0, W>(v, b, t);
  }
}

void SortEntryRange(const SortView &v, int64_t elementSize, int64_t b, int64_t m) {
  switch (elementSize) {
    case 1: return SortRangeOfWidth<1>(v, b, m);
    case 2: return SortRangeOfWidth<2>(v, b, m);
    case 4: return SortRangeOfWidth<4>(v, b, m);
    case 8: return SortRangeOfWidth<8>(v, b, m);
    default: return SortRangeOfWidth<kMaxElementBytes>(v, b, m);
  }
}
void MergeEntryRuns(const SortView &v, int64_t elementSize, int64_t b, int64_t t) {
  switch (elementSize) {
    case 1: return MergeRunsOfWidth<1>(v, b, t);
    case 2: return MergeRunsOfWidth<2>(v, b, t);
    case 4: return MergeRunsOfWidth<4>(v, b, t);
    case 8: return MergeRunsOfWidth<8>(v, b, t);
    default: return MergeRunsOfWidth<kMaxElementBytes>(v, b, t);
  }
}

// Entries without dimensions or without a block: nothing to order.
bool HasEntryBlock(DAG rtable) { return RtableNumDims(rtable) > 0 && RtableData(rtable) != nullptr; }

void SortIncremental(DAG rtable) {
  NagSparseBlock b = ReadNagSparseBlock(rtable);
  int64_t t = b.inUse, s = b.sorted;
  if (s == t) return;
  int64_t start = s >= kMergeRunMinimum ? s : 0;
  SortView v = MakeView(b, false);
  SortEntryRange(v, b.elementSize, start, t - start);
  if (start >= 1) MergeEntryRuns(v, b.elementSize, start, t);
  SetRtableRingWord(rtable, SortedCountWord(rtable), (Word)t);
}

void SortFull(DAG rtable, bool columns, int64_t sorted) {
  NagSparseBlock b = ReadNagSparseBlock(rtable);
  SortEntryRange(MakeView(b, columns), b.elementSize, 0, b.inUse);
  SetRtableRingWord(rtable, SortedCountWord(rtable), (Word)sorted);
}

// Column order resets the row-major run: one entry is trivially in order.
void SortColumns(DAG rtable) {
  SortFull(rtable, true, std::min<int64_t>(ReadNagSparseBlock(rtable).inUse, 1));
}

// The integer option -2: the run is emptied before the sort.
void SortColumnsUnsorted(DAG rtable) {
  SetRtableRingWord(rtable, SortedCountWord(rtable), 0);
  SortFull(rtable, true, 0);
}

constexpr int64_t kOptionFullRowSort = -1;
constexpr int64_t kOptionColumnSortUnsorted = -2;

// ---- Zeros of compaction, by datatype ----

// Integer 0 in either encoding, a software float of zero mantissa, a
// hardware +0.0 or -0.0; a null word (a cleared slot) too.
bool IsCompactionZeroReal(DAG x) {
  if (x == nullptr || IsImmediate(x)) return x == nullptr || IsZeroWord(x);
  if (DagType(x) == FLOAT) return IsZeroWord(DagOp(x, 1));
  if (DagType(x) == HFLOAT) return HFloatValue(x) == 0.0;
  return false;
}
// A complex number of such parts; a one-part COMPLEX by its imaginary part.
bool IsCompactionZeroDag(DAG x) {
  if (IsNode(x) && DagType(x) == COMPLEX) {
    for (Word k = 1; k < DagLength(x); k++)
      if (!IsCompactionZeroReal(DagOp(x, k))) return false;
    return true;
  }
  return IsCompactionZeroReal(x);
}
bool IsCompactionZeroSfloat(DAG x) {
  return x == nullptr || (IsNode(x) && DagType(x) == FLOAT && IsZeroWord(DagOp(x, 1)));
}

template <class T>
bool IsZeroOfType(const unsigned char *p) {
  T x;
  memcpy(&x, p, sizeof x);
  return x == T(0);
}

bool IsCompactionZero(const unsigned char *p, int code) {
  switch (code) {
    case RTABLE_DAG: {
      DAG x;
      memcpy(&x, p, sizeof x);
      return IsCompactionZeroDag(x);
    }
    case RTABLE_CXDAG: {
      DAG parts[2];
      memcpy(parts, p, sizeof parts);
      return IsCompactionZeroSfloat(parts[0]) && IsCompactionZeroSfloat(parts[1]);
    }
    case RTABLE_INTEGER8: return IsZeroOfType<int8_t>(p);
    case RTABLE_INTEGER16: return IsZeroOfType<int16_t>(p);
    case RTABLE_INTEGER32: return IsZeroOfType<int32_t>(p);
    case RTABLE_INTEGER64: return IsZeroOfType<int64_t>(p);
    case RTABLE_FLOAT64: return IsZeroOfType<double>(p);
    case RTABLE_COMPLEX: return IsZeroOfType<double>(p) && IsZeroOfType<double>(p + sizeof(double));
    default: return IsZeroOfType<float>(p);
  }
}

// The last entry in use fills each hole, from the top down, so that every
// entry moving in has been tested already. Entries below the lowest hole
// keep their places, which bounds the sorted run that is still true.
template <int Code>
void CompactEntries(DAG rtable) {
  NagSparseBlock b = ReadNagSparseBlock(rtable);
  if (b.index == nullptr) return;
  int64_t t = b.inUse, lowestHole = t;
  for (int64_t p = t - 1; p >= 0; p--) {
    bool zero = Code < 0 ? IsCompactionZero(b.Element(p), RtableDatatypeCodeOf(rtable))
                         : IsCompactionZero(b.Element(p), Code);
    if (!zero) continue;
    if (p != t - 1) {
      for (int k = 0; k < b.dims; k++) b.Index(k, p) = b.Index(k, t - 1);
      memcpy(b.Element(p), b.Element(t - 1), (size_t)b.elementSize);
    }
    t--;
    lowestHole = p;
  }
  if (t == b.inUse) return;
  SetRtableRingWord(rtable, InUseCountWord(rtable), (Word)t);
  if (lowestHole < b.sorted) SetRtableRingWord(rtable, SortedCountWord(rtable), (Word)lowestHole);
}

// ---- Validation ----

std::string Describe(const char *what, int64_t e) { return std::string(what) + " at entry " + std::to_string(e); }

}  // namespace

void CheckNagSparseRtable(DAG rtable) {
  if (!RtableIsNagSparse(rtable)) KernelException(kMsgOnlyNagSparseSorted, GetRtableSubtypeName(rtable, 0));
}

void SortNagSparseIndices(DAG rtable) {
  CheckNagSparseRtable(rtable);
  if (HasEntryBlock(rtable)) SortIncremental(rtable);
}

void rtable_sort_indices(DAG rtable, DAG option) {
  CheckNagSparseRtable(rtable);
  if (!HasEntryBlock(rtable)) return;
  int d = RtableNumDims(rtable);
  if (option == nullptr || option == naminstall("row")) return SortIncremental(rtable);
  if (option == naminstall("column")) return d == 1 ? SortIncremental(rtable) : SortColumns(rtable);
  if (IsType(option, NAME)) KernelException(kMsgRtableInfoUnrecognized, option);
  if (option == ImmediateInt(kOptionFullRowSort)) return SortFull(rtable, false, ReadNagSparseBlock(rtable).inUse);
  if (option == ImmediateInt(kOptionColumnSortUnsorted) && d == 2) return SortColumnsUnsorted(rtable);
  KernelException(kMsgNagSparseOptionNotName);
}

void CompactSparseRtable(DAG rtable) {
  if (!RtableIsNagSparse(rtable)) return;
  if (RtableDatatypeCodeOf(rtable) == RTABLE_DAG) return CompactNagSparseDagEntries(rtable);
  CompactEntries<-1>(rtable);
}

void CompactNagSparseDagEntries(DAG rtable) { CompactEntries<RTABLE_DAG>(rtable); }

DAG ConvertHashedSparseToNag(DAG A, int64_t capacity) {
  DAG table = reinterpret_cast<DAG>(RtableData(A));
  int64_t count = table == nullptr ? 0 : TableCount(table);
  // A capacity below the number of pairs would let the walk write past the
  // block.
  if (capacity < count) capacity = count;
  int n = RtableNumDims(A);
  RtableSettings s;
  InitRtableSettings(&s);
  s.storage = RTABLE_SPARSE_SECOND;
  s.storageParam1 = capacity;
  s.storageParam2 = 0;
  s.subtype = RtableSubtypeCodeOf(A);
  s.numDims = n;
  int64_t bounds[2 * kRtableMaxDims] = {};
  for (int k = 1; k <= n; k++) bounds[2 * k - 2] = 1, bounds[2 * k - 1] = RtableExtent(A, k);
  DAG r = CreateRtable(&s, nullptr, bounds, 0);
  if (count == 0) return r;
  if (RtableData(r) == nullptr) AllocateRtableData(r);
  NagSparseBlock b = ReadNagSparseBlock(r);
  // Nothing below allocates: the values stay A's until the counts are set.
  TableIterator it;
  int64_t k = 0;
  bool literal = true;
  for (int more = StartTableIteration(table, &it); more && k < b.capacity; k++) {
    Word *pair = TableIterCurrent(&it);
    DAG key = (DAG)pair[0], value = (DAG)pair[1];
    for (int dim = 0; dim < n; dim++) {
      DAG index = n == 1 ? key : DagOp(key, (Word)dim + 1);
      b.Index(dim, k) = RtableIndexValue(index) - (RtableLowerBound(A, dim + 1) - 1);
    }
    memcpy(b.Element(k), &value, sizeof value);
    if (IsNode(value) && DagType(value) > STRING) literal = false;
    more = TableIterNext(&it) != nullptr;
  }
  SetRtableRingWord(r, InUseCountWord(r), (Word)k);
  SetRtableRingWord(r, SortedCountWord(r), 0);
  if (!literal && RtableIsLiteralOnly(r)) SetRtableRingLiteralOnly(r, false);
  return r;
}

void ClearDenseRtableData(DAG rtable) {
  if (RtableData(rtable) == nullptr || IsSparseStorageCode(RtableStorageCodeOf(rtable))) return;
  int64_t bytes = GetRtableDataBytes(rtable);
  if (bytes != 0) memset(RtableData(rtable), 0, (size_t)bytes);
}

std::string ValidateNagSparseRtable(DAG r) {
  if (!RtableIsNagSparse(r)) return "not NAG-sparse";
  NagSparseBlock b = ReadNagSparseBlock(r);
  int64_t s = RtableSparseSorted(r), u = RtableSparseInUse(r), c = RtableStorageSize(r);
  if (!(0 <= s && s <= u && u <= c))
    return "counts sorted=" + std::to_string(s) + " in use=" + std::to_string(u) + " capacity=" + std::to_string(c);
  if (u > 0 && b.index == nullptr) return "entries without a block";
  SortView v = MakeView(b, false);
  for (int64_t e = 1; e < s; e++)
    if (CompareEntries<0>(v, e - 1, e) >= 0) return Describe("sorted run not strictly increasing", e);
  std::vector<int64_t> order((size_t)u);
  for (int64_t e = 0; e < u; e++) order[(size_t)e] = e;
  std::sort(order.begin(), order.end(), [&](int64_t x, int64_t y) { return CompareEntries<0>(v, x, y) < 0; });
  for (size_t i = 1; i < order.size(); i++)
    if (CompareEntries<0>(v, order[i - 1], order[i]) == 0) return Describe("tuple stored twice", order[i]);
  int members = 0;
  for (DAG m = RtableRingLink(r); m != r; m = RtableRingLink(m)) {
    if (!IsType(m, RTABLE) || ++members > kRtableMaxDims) return "broken alias ring";
    if (DagLength(m) != DagLength(r) || m[kRtableDataWord] != r[kRtableDataWord] ||
        m[kRtableSizeWord] != r[kRtableSizeWord] || m[SortedCountWord(r)] != r[SortedCountWord(r)] ||
        m[InUseCountWord(r)] != r[InUseCountWord(r)])
      return "alias ring member " + std::to_string(members) + " disagrees";
  }
  return "";
}

namespace {

int CopyRawElement(RtableRawCopyRecord *c, DAG destination, DAG from, DAG to) {
  const unsigned char *element = c->fill;
  // A position map answers -1 for an index its storage keeps no slot for:
  // the fill stands in for such a source, and such a destination takes
  // nothing.
  if (IsIndexInRtableBounds(c->source, from)) {
    int64_t p = c->sourcePosition(c->source, from);
    if (p >= 0) element = static_cast<const unsigned char *>(RtableData(c->source)) + p * c->elementWidth;
  }
  int64_t q = c->destinationPosition(destination, to);
  if (q < 0) return 1;
  memcpy(static_cast<unsigned char *>(RtableData(destination)) + q * c->elementWidth, element,
         (size_t)c->elementWidth);
  return 1;
}

}  // namespace

int CopyRtableElementAtIndex(void *record, DAG destination, DAG indices) {
  return CopyRawElement(static_cast<RtableRawCopyRecord *>(record), destination, indices, indices);
}

int CopyRtableElementTransposed(void *record, DAG destination, DAG indices) {
  DAG swapped = new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1));
  return CopyRawElement(static_cast<RtableRawCopyRecord *>(record), destination, swapped, indices);
}

DAG CallInitializerStore(DAG record) {
  auto *r = reinterpret_cast<InitializerStoreRecord *>(record);
  return r->store(r->target, r->index, r->value);
}
