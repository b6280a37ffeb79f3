// The call form A(...) of an rtable: places counted from 1 in every
// dimension, a single place reading the rtable flat; ranges, lists and
// rtables of places select a new rtable with its own element data.
#include <cstring>
#include <optional>
#include <vector>

#include "rtable/accessor_selection.h"
#include "rtable/index_arguments.h"
#include "rtable/index_checks.h"
#include "rtable/position_maps.h"
#include "rtable/rtable_subscripts.h"
#include "rtable/sparse_storage.h"
#include "rtable/subscript_support.h"

using namespace rtable_subscripts;

namespace {

// The element counts from which a gather by an index rtable could not hold
// its places in the source's datatype.
constexpr int64_t kGatherLimitInteger1 = 128;
constexpr int64_t kGatherLimitInteger2 = 32767;
constexpr int64_t kNagGrowthStart = 256;

[[noreturn]] void OutOfBounds() { KernelException(kMsgRtableIndexOutOfBounds); }


// v counted back from the end of 1..extent when negative.
int64_t WrapPlace(int64_t v, int64_t extent) {
  if (v >= 0) return v;
  int64_t w;
  if (__builtin_add_overflow(v, extent, &w) || __builtin_add_overflow(w, 1, &w)) return INT64_MIN;
  return w;
}

// The product of the extents of dimensions from..to, INT64_MAX when it
// overflows (every place then fits).
int64_t ExtentProduct(DAG A, int from, int to) {
  int64_t p = 1;
  for (int k = from; k <= to; k++)
    if (__builtin_mul_overflow(p, RtableExtent(A, k), &p)) return INT64_MAX;
  return p;
}

int64_t *BoundsOf(DAG r, int64_t *bounds) {
  for (int k = 1, d = RtableNumDims(r); k <= d; k++) {
    bounds[2 * k - 2] = RtableLowerBound(r, k);
    bounds[2 * k - 1] = RtableUpperBound(r, k);
  }
  return bounds;
}

// The place an element of an index rtable stands for.
bool PlaceOf(DAG x, int64_t *v) { return IntegerIndexValue(x, v); }

// The element of A at flat place v (from 1, negative from the end) read as
// a flat position reads it.
DAG GatherElement(DAG A, int64_t total, int64_t v) {
  if (v < 0) v = WrapPlace(v, total);
  if (v < 1 || v > total) OutOfBounds();
  if (RtableIsPlainRect(A)) return FetchRtablePos(A, v - 1);
  DAG places = TranslateVirtualIndex(A, v - 1, RTABLE_FORTRAN, RTABLE_RECT);
  return FetchRtableNormalized(A, places);
}

void SetSubtypeByOrientation(DAG A, DAG R) {
  int a = GetRtableOrientation(A), r = GetRtableOrientation(R);
  if (a >= 0 && r >= 0 && RtableNumDims(R) == 1) SetRtableRingSubtype(R, a);
}

// One stored entry appended to a NAG-sparse R that only this thread sees.
void AppendNagEntry(DAG R, int64_t *count, const int64_t *indices, const void *value, int64_t elementSize) {
  int d = RtableNumDims(R);
  if (*count == RtableStorageSize(R)) {
    SetRtableRingWord(R, DagLength(R) - 2, (Word)*count);
    int64_t capacity = RtableStorageSize(R);
    ResizeRtableData(R, capacity == 0 ? kNagGrowthStart : 2 * capacity);
  }
  int64_t capacity = RtableStorageSize(R);
  auto *index = static_cast<int64_t *>(RtableData(R));
  auto *values = reinterpret_cast<char *>(index + (int64_t)d * capacity);
  for (int k = 0; k < d; k++) index[k * capacity + *count] = indices[k];
  memcpy(values + *count * elementSize, value, (size_t)elementSize);
  ++*count;
}

void FinishNagEntries(DAG R, int64_t count) {
  SetRtableRingWord(R, DagLength(R) - 2, (Word)count);
  SetRtableRingWord(R, DagLength(R) - 3, 0);
}

DAG SelectLinearRange(DAG A, DAG x) {
  int64_t N = ComputeRtableExtent(A);
  if (N == -1) KernelException(kMsgRtableIndexOverflow);
  int64_t s = 1, e = N;
  if (DagOp(x, 1) != EmptyExpseq && !IntegerIndexValue(DagOp(x, 1), &s)) OutOfBounds();
  if (DagOp(x, 2) != EmptyExpseq && !IntegerIndexValue(DagOp(x, 2), &e)) OutOfBounds();
  s = WrapPlace(s, N);
  e = WrapPlace(e, N);
  if (e < s - 1) KernelException(kMsgRtableInvertedRange);
  if (s < 1 || e > N) OutOfBounds();
  int64_t count = e - s + 1;
  RtableSettings st;
  InitRtableSettings(&st);
  st.datatypeCode = RtableDatatypeCodeOf(A);
  st.datatypeExpr = RtableDatatypeExpr(A);
  st.numDims = 1;
  int subtype = RtableSubtypeCodeOf(A);
  st.subtype = subtype == RTABLE_MATRIX ? RTABLE_ROW : subtype;
  bool sparse = IsSparseStorageCode(RtableStorageCodeOf(A)) && !RtableHasIndexingFunctions(A);
  if (sparse) {
    st.storage = RTABLE_SPARSE;
    st.storageParam2 = 0;
    st.storageParam1 = st.datatypeCode != RTABLE_DAG || IsSfloatName(st.datatypeExpr) ? RtableSparseInUse(A) : 0;
  }
  int64_t bounds[2] = {1, count};
  DAG R = CreateRtable(&st, nullptr, bounds, 0);
  SetRtableRingLiteralOnly(R, RtableIsLiteralOnly(A));
  if (count == 0) return R;
  if (RtableIsPlainRect(A)) {
    int64_t size = GetRtableElementSize(st.datatypeCode);
    memcpy(RtableData(R), static_cast<const char *>(RtableData(A)) + (s - 1) * size, (size_t)(count * size));
  } else if (sparse && RtableIsHashedSparse(A)) {
    DAG table = reinterpret_cast<DAG>(RtableData(A));
    RtableStoreIAccessor store;
    SelectRtableStoreI(R, &store);
    TableIterator it;
    if (table != nullptr && !IsNoAccessor(store) && StartTableIteration(table, &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        DAG key = (DAG)pair[0];
        DAG seq = IsType(key, EXPSEQ) ? key : new2(DagTypeBits(EXPSEQ), key);
        int64_t p = LocateSeqRectFND(A, seq);
        if (p >= s - 1 && p <= e - 1) store(R, p - s + 2, (DAG)pair[1]);
      }
    }
  } else if (sparse) {
    int d = RtableNumDims(A);
    int64_t elementSize = GetRtableElementSize(RtableDatatypeCodeOf(A)), appended = 0;
    // NAG-sparse data of datatype anything (the second sparse code) selects
    // into hashed storage, which only its store accessor may fill.
    bool hashedR = RtableIsHashedSparse(R);
    RtableStoreIAccessor store = nullptr;
    if (hashedR) SelectRtableStoreI(R, &store);
    AddressLockRegion lock(A, CurrentThreadState());
    int64_t capacity = RtableStorageSize(A), inUse = RtableSparseInUse(A);
    auto *index = static_cast<const int64_t *>(RtableData(A));
    auto *values = reinterpret_cast<const char *>(index + (int64_t)d * capacity);
    for (int64_t entry = 0; entry < inUse; entry++) {
      int64_t p = 0;
      for (int k = d; k >= 1; k--)
        p = p * RtableExtent(A, k) + (index[(k - 1) * capacity + entry] - RtableLowerBound(A, k));
      if (p < s - 1 || p > e - 1) continue;
      int64_t place = p - s + 2;
      if (!hashedR) AppendNagEntry(R, &appended, &place, values + entry * elementSize, elementSize);
      else if (!IsNoAccessor(store)) store(R, place, MakeDagFromDatum(values + entry * elementSize, RtableDatatypeCodeOf(A), A));
    }
    if (!hashedR) FinishNagEntries(R, appended);
  } else {
    RtableStoreIAccessor store;
    SelectRtableStoreI(R, &store);
    for (int64_t p = s - 1; p <= e - 1; p++) {
      DAG places = TranslateVirtualIndex(A, p, RTABLE_FORTRAN, RTABLE_RECT);
      DAG v = FetchRtableNormalized(A, places);
      if (v != nullptr) store(R, p - s + 2, v);
    }
  }
  return R;
}

DAG SelectLinearGather(DAG A, DAG G, DAG x) {
  int code = RtableDatatypeCodeOf(A);
  int64_t total = ComputeRtableExtent(A);
  if ((code == RTABLE_INTEGER8 && (total >= kGatherLimitInteger1 || total == -1)) ||
      (code == RTABLE_INTEGER16 && (total >= kGatherLimitInteger2 || total == -1))) {
    DAG R = SelectRtableBlock(A, G);
    SetSubtypeByOrientation(A, R);
    return R;
  }
  if (RtableStorageCodeOf(x) != RTABLE_RECT) {
    // Storage that keeps part of x's places (triangular, band, diagonal ...)
    // holds fewer elements than x has places: they are read from a dense
    // copy made as an initializer makes it, an unkept place being 0.
    RtableSettings d;
    InitRtableSettings(&d);
    GetRtableSettings(&d, x, 1);
    d.storage = RTABLE_RECT;
    d.storageParam1 = d.storageParam2 = -1;
    d.indexFunctions = EmptyExpseq;
    d.readOnly = d.externalData = 0;
    int64_t xb[2 * kRtableMaxDims];
    x = CreateRtable(&d, x, BoundsOf(x, xb), 0);
  }
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, x, 1);
  s.datatypeCode = code;
  s.datatypeExpr = RtableDatatypeExpr(A);
  s.indexFunctions = EmptyExpseq;
  s.readOnly = s.externalData = 0;
  if (IsSparseStorageCode(RtableStorageCodeOf(A)) && (code != RTABLE_DAG || IsSfloatName(s.datatypeExpr))) {
    s.storage = RTABLE_SPARSE;
    s.storageParam2 = 0;
    s.storageParam1 = ComputeRtableExtent(x);
  } else {
    s.storage = RTABLE_RECT;
    s.storageParam1 = s.storageParam2 = -1;
  }
  int64_t bounds[2 * kRtableMaxDims];
  DAG R = CreateRtable(&s, nullptr, BoundsOf(x, bounds), 0);
  SetRtableRingLiteralOnly(R, RtableIsLiteralOnly(A));
  int64_t n = RtableStorageSize(x);
  if (n > 0 && total == -1) KernelException(kMsgRtableNoFlatIndex);
  bool rect = s.storage == RTABLE_RECT;
  RtableStoreSeqAccessor store = nullptr;
  if (!rect) SelectRtableStoreSeq(R, &store);
  for (int64_t i = 0; i < n; i++) {
    DAG place = FetchRtablePos(x, i);
    int64_t v;
    if (!PlaceOf(place, &v)) {
      if (IsIntegerDag(place)) OutOfBounds();
      KernelException(kMsgRtableIntegerIndicesInside);
    }
    DAG element = GatherElement(A, total, v);
    if (element == nullptr) continue;
    if (rect) {
      StoreRtablePos(R, i, element);
    } else {
      DAG indices = TranslateVirtualIndex(x, i, RtableOrderCodeOf(x), RTABLE_RECT);
      for (int k = 1, d = RtableNumDims(x); k <= d; k++)
        DagOp(indices, k) = NewInteger(RtableIndexValue(DagOp(indices, k)) + RtableLowerBound(x, k) - 1);
      if (!IsNoAccessor(store)) store(R, indices, element);
    }
  }
  SetSubtypeByOrientation(A, R);
  return R;
}

// ---- SelectRtableBlock ----

// The walk over the combinations runs one nesting level deeper in the
// current trap, given back on every way out.
class CombinationDepth {
 public:
  CombinationDepth() : frame_(CurrentThreadState()->currentCatchFrame) { frame_->depth++; }
  ~CombinationDepth() { frame_->depth--; }
  CombinationDepth(const CombinationDepth &) = delete;
  CombinationDepth &operator=(const CombinationDepth &) = delete;

 private:
  CatchFrame *frame_;
};

enum class ArgumentKind { Integer, Range, Rtable };

struct BlockArgument {
  ArgumentKind kind;
  int64_t count;   // 0 for an integer
  int64_t start;   // a range's first place, an integer's place
  int64_t extent;
  DAG rtable;      // an index rtable
  // Its places read ahead, for a walk that holds a lock: reading an element
  // takes its slot's lock, and slot locks never nest.
  std::vector<int64_t> places;
};

// The current place of argument a at counter k (1..count).
int64_t CurrentPlace(const BlockArgument &a, int64_t k) {
  switch (a.kind) {
    case ArgumentKind::Integer: return a.start;
    case ArgumentKind::Range: return a.start + k - 1;
    default: {
      if (!a.places.empty()) return a.places[(size_t)(k - 1)];
      int64_t v;
      if (!IntegerIndexValue(FetchRtablePos(a.rtable, k - 1), &v)) KernelException(kMsgRtableIntegerIndexExpected);
      return v;
    }
  }
}

// Steps the counters k (and their places) of the arguments 1..n to the next
// combination, the last argument fastest or the first; an integer argument
// keeps its one place. False after the last combination.
bool NextCombination(std::vector<BlockArgument> &args, std::vector<int64_t> &k, std::vector<int64_t> &place, int n,
                     bool lastFastest) {
  for (int step = 0; step < n; step++) {
    size_t i = (size_t)(lastFastest ? n - step : step + 1);
    BlockArgument &a = args[i];
    if (a.kind != ArgumentKind::Integer && k[i] < a.count) {
      k[i]++;
      place[i] = CurrentPlace(a, k[i]);
      return true;
    }
    k[i] = 1;
    place[i] = CurrentPlace(a, 1);
  }
  return false;
}

}  // namespace

// ---- ApplyRtable ----

DAG ApplyRtable(DAG A, DAG G) {
  if (!IsType(G, EXPSEQ)) G = new2(DagTypeBits(EXPSEQ), G);
  int n = (int)DagLength(G) - 1;
  if (n == 0) return A;
  DAG copy = nullptr;
  bool selecting = false;
  auto replace = [&](int i, DAG v) {
    if (copy == nullptr) copy = ShallowCopyDag(G);
    DagOp(copy, i) = v;
  };
  for (int i = 1; i <= n; i++) {
    DAG x = DagOp(G, i);
    if (IsIntegerDag(x)) continue;
    if (IsType(x, RANGE)) {
      for (int j = 1; j <= 2; j++)
        if (DagOp(x, j) != EmptyExpseq && !IsIntegerDag(DagOp(x, j))) KernelException(kMsgRtableNonIntegerInRange);
    } else if (IsType(x, LIST)) {
      replace(i, ListAsArray(x));
    } else if (IsType(x, RTABLE)) {
      if (IsSparseStorageCode(RtableStorageCodeOf(x)) || RtableHasIndexingFunctions(x)) replace(i, DenseIndexCopy(x, false));
    } else {
      KernelException(kMsgRtableUnsupportedIndex, x);
    }
    selecting = true;
  }
  if (copy != nullptr) G = copy;
  if (selecting) return n == 1 ? SelectRtableLinear(A, G) : SelectRtableBlock(A, G);
  CheckRtableStorageCode(A);
  std::vector<int64_t> V((size_t)n + 1);
  for (int i = 1; i <= n; i++)
    if (!IntegerIndexValue(DagOp(G, i), &V[(size_t)i])) OutOfBounds();
  DAG places = nullptr;
  int64_t q = LocateRtablePlaces(A, V.data(), n, &places);
  if (q >= 0) return FetchRtablePos(A, q);
  return FetchRtableNormalized(A, places);
}

int64_t LocateRtablePlaces(DAG A, int64_t *V, int n, DAG *out) {
  int r = RtableNumDims(A);
  if (n == r) return LocateRtableNormalized(A, V, n, out);
  if (n > r) {
    if (r == 1 && RtableSubtypeCodeOf(A) != RTABLE_COLUMN) {
      for (int k = n; k >= 1; k--)
        if (k != 2 && V[k] != 1) KernelException(kMsgRtableIndexExceedsDims);
      int64_t e = RtableExtent(A, 1), v = WrapPlace(V[2], e);
      if (v < 1 || v > e) OutOfBounds();
      if (RtableIsPlainRect(A)) return v - 1;
      int64_t one[2] = {0, v};
      *out = PlacesSequence(one, 1);
      return -1;
    }
    for (int k = r + 1; k <= n; k++)
      if (V[k] != 1) KernelException(kMsgRtableIndexExceedsDims);
    return LocateRtableNormalized(A, V, r, out);
  }
  // Fewer places than dimensions: the last runs flat over the rest.
  int64_t P = ExtentProduct(A, n, r);
  if (V[n] < 0) V[n] = WrapPlace(V[n], P);
  if (V[n] < 1) OutOfBounds();
  int64_t pos = V[n] - 1;
  for (int k = n - 1; k >= 1; k--) {
    int64_t e = RtableExtent(A, k), v = WrapPlace(V[k], e);
    if (v < 1 || v > e) OutOfBounds();
    V[k] = v;
    if (__builtin_mul_overflow(pos, e, &pos) || __builtin_add_overflow(pos, v - 1, &pos)) OutOfBounds();
  }
  if (RtableIsPlainRect(A)) {
    if (pos >= RtableStorageSize(A)) OutOfBounds();
    return pos;
  }
  int64_t total = ComputeRtableExtent(A);
  if (total != -1 && pos >= total) OutOfBounds();
  *out = TranslateVirtualIndex(A, pos, RTABLE_FORTRAN, RTABLE_RECT);
  return -1;
}

int GetRtableOrientation(DAG A) {
  int d = RtableNumDims(A);
  if (d == 1) return RtableSubtypeCodeOf(A) == RTABLE_COLUMN ? RTABLE_COLUMN : RTABLE_ROW;
  if (d == 2) {
    if (RtableLowerBound(A, 1) == RtableUpperBound(A, 1)) return RTABLE_ROW;
    if (RtableLowerBound(A, 2) == RtableUpperBound(A, 2)) return RTABLE_COLUMN;
  }
  return -1;
}

DAG SelectRtableLinear(DAG A, DAG G) {
  DAG x = DagOp(G, 1);
  if (IsType(x, RANGE)) return SelectLinearRange(A, x);
  return SelectLinearGather(A, G, x);
}

DAG SelectRtableBlock(DAG A, DAG G) {
  // The index rtables (lists the caller made into Arrays among them) are
  // also kept in args, which the collector does not scan: G stays on the
  // stack until the walk is over so that they survive a collection.
  DAG volatile heldIndexes = G;
  int n = (int)DagLength(G) - 1, r = RtableNumDims(A);
  int orientation = GetRtableOrientation(A);
  bool rowLike1D = r == 1 && RtableSubtypeCodeOf(A) != RTABLE_COLUMN;
  std::vector<BlockArgument> args((size_t)n + 1);
  std::vector<int64_t> bounds;
  bool empty = false;
  int c = 0;
  for (int i = 1; i <= n; i++) {
    BlockArgument &a = args[(size_t)i];
    a.extent = i == n && n < r ? ExtentProduct(A, n, r) : i <= r ? RtableExtent(A, i)
                                                              : (i == 2 && orientation == RTABLE_ROW ? RtableExtent(A, 1) : 1);
    DAG x = DagOp(G, i);
    a.rtable = nullptr;
    if (IsIntegerDag(x)) {
      int64_t v;
      if (!IntegerIndexValue(x, &v)) OutOfBounds();
      v = WrapPlace(v, a.extent);
      if (v < 1 || v > a.extent) OutOfBounds();
      a.kind = ArgumentKind::Integer;
      a.count = 0;
      a.start = v;
      bounds.push_back(1);
      bounds.push_back(1);
      continue;
    }
    c = i;
    if (IsType(x, RTABLE)) {
      a.kind = ArgumentKind::Rtable;
      a.rtable = x;
      a.count = RtableStorageSize(x);
      if (a.count == 0) KernelException(kMsgRtableEmptyListIndex, ImmediateInt(i));
      int64_t v;
      if (!IntegerIndexValue(FetchRtablePos(x, 0), &v)) KernelException(kMsgRtableIntegerIndexExpected);
      a.start = 0;
    } else {
      a.kind = ArgumentKind::Range;
      int64_t s = 1, e;
      if (DagOp(x, 1) != EmptyExpseq && !IntegerIndexValue(DagOp(x, 1), &s)) OutOfBounds();
      if (DagOp(x, 2) == EmptyExpseq) e = i == 1 && rowLike1D ? s : a.extent;
      else if (!IntegerIndexValue(DagOp(x, 2), &e)) OutOfBounds();
      s = WrapPlace(s, a.extent);
      e = WrapPlace(e, a.extent);
      if (!(s == 1 && e == 0) && (s < 1 || s > a.extent || e < 1 || e > a.extent)) OutOfBounds();
      a.count = e - s + 1;
      if (a.count < 0) KernelException(kMsgRtableInvertedRange);
      if (a.count == 0) empty = true;
      a.start = s;
    }
    bounds.push_back(1);
    bounds.push_back(a.count);
  }
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, A, 1);
  s.indexFunctions = EmptyExpseq;
  s.externalData = 0;
  if (s.storage != RTABLE_SPARSE) {
    s.storage = RTABLE_RECT;
    s.storageParam1 = s.storageParam2 = -1;
  } else {
    // A block of a sparse[upper] or sparse[lower] source puts its elements
    // anywhere in the result: the result keeps every place.
    s.storageParam2 = 0;
  }
  s.numDims = c;
  int subtype = RtableSubtypeCodeOf(A);
  if (subtype == RTABLE_ROW) s.subtype = c == 2 ? RTABLE_MATRIX : RTABLE_ARRAY;
  else if (c == 1) s.subtype = RTABLE_COLUMN;
  else if ((subtype == RTABLE_MATRIX || subtype == RTABLE_COLUMN) && c == 2) s.subtype = RTABLE_MATRIX;
  else s.subtype = RTABLE_ARRAY;
  // Read-only goes on once the elements are in.
  bool readOnly = s.readOnly != 0;
  s.readOnly = 0;
  DAG R = CreateRtable(&s, nullptr, bounds.data(), 0);
  SetRtableRingLiteralOnly(R, RtableIsLiteralOnly(A));
  if (!empty) {
    CombinationDepth depth;
    bool sparseR = IsSparseStorageCode(RtableStorageCodeOf(R));
    std::vector<int64_t> k((size_t)n + 1, 1), place((size_t)n + 1);
    for (int i = 1; i <= n; i++) place[(size_t)i] = CurrentPlace(args[(size_t)i], 1);
    bool lowerOne = true;
    for (int j = 1; j <= r; j++) lowerOne = lowerOne && RtableLowerBound(A, j) == 1;
    if (sparseR && RtableIsNagSparse(A) && RtableIsNagSparse(R) && !RtableHasIndexingFunctions(A) &&
        RtableSparseQualifier(A) == 0 && RtableData(A) != nullptr && lowerOne && n == r && r <= 3) {
      // NAG-sparse: one search per combination, the last argument fastest;
      // a last range is scanned along instead of searched place by place.
      int64_t elementSize = GetRtableElementSize(RtableDatatypeCodeOf(A)), appended = 0;
      for (int i = 1; i <= n; i++) {
        BlockArgument &a = args[(size_t)i];
        if (a.kind != ArgumentKind::Rtable) continue;
        // Checked and counted from the end here, as the element path's
        // LocateRtablePlaces does: the search would only miss them.
        std::vector<int64_t> read;
        for (int64_t j = 1; j <= a.count; j++) {
          int64_t v = WrapPlace(CurrentPlace(a, j), a.extent);
          if (v < 1 || v > a.extent) OutOfBounds();
          read.push_back(v);
        }
        a.places = std::move(read);
      }
      AddressLockRegion lock(A, CurrentThreadState());
      rtable_sort_indices(A, nullptr);
      const BlockArgument &last = args[(size_t)n];
      bool lastRange = last.kind == ArgumentKind::Range;
      std::vector<int64_t> resultIndex((size_t)c);
      for (;;) {
        int64_t tuple[4] = {0, 0, 0, 0};
        for (int i = 1; i <= n; i++) tuple[i] = place[(size_t)i];
        int64_t slot;
        int64_t found = SearchNagSparseIndex(A, tuple, &slot);
        int64_t capacity = RtableStorageSize(A), sorted = RtableSparseSorted(A);
        auto *index = static_cast<const int64_t *>(RtableData(A));
        auto entryIndex = [&](int kk, int64_t e) { return index[(kk - 1) * capacity + e]; };
        auto *values = reinterpret_cast<const char *>(index + (int64_t)r * capacity);
        // With no sorted entry below the places the scan starts at the first.
        if (lastRange) {
          int64_t e = found >= 0 ? found : slot < 0 ? 0 : slot;
          auto less = [&](int64_t entry) {
            for (int kk = 1; kk <= n; kk++)
              if (entryIndex(kk, entry) != tuple[kk]) return entryIndex(kk, entry) < tuple[kk];
            return false;
          };
          if (e < sorted && less(e)) e++;
          int64_t end = last.start + last.count - 1;
          for (; e < sorted; e++) {
            bool same = true;
            for (int kk = 1; kk < n && same; kk++) same = entryIndex(kk, e) == tuple[kk];
            if (!same || entryIndex(n, e) > end) break;
            for (int i = 1; i < c; i++) resultIndex[(size_t)i - 1] = k[(size_t)i];
            resultIndex[(size_t)c - 1] = k[(size_t)c] + entryIndex(n, e) - place[(size_t)n];
            AppendNagEntry(R, &appended, resultIndex.data(), values + e * elementSize, elementSize);
          }
          k[(size_t)n] = last.count;
        } else if (found >= 0) {
          for (int i = 1; i <= c; i++) resultIndex[(size_t)i - 1] = k[(size_t)i];
          AppendNagEntry(R, &appended, resultIndex.data(), values + found * elementSize, elementSize);
        }
        // The next combination, the last argument fastest.
        if (!NextCombination(args, k, place, n, true)) break;
      }
      FinishNagEntries(R, appended);
    } else {
      RtableStoreSeqAccessor store;
      SelectRtableStoreSeq(R, &store);
      bool lastFastest = RtableIsCOrder(A) && !sparseR;
      int fastestArgument = lastFastest ? n : 1;
      bool runsAlongFastest = RtableIsPlainRect(A) && !sparseR && (lastFastest ? n == r : (n <= r || r == 1));
      std::vector<int64_t> V((size_t)n + 1), W((size_t)c + 1);
      int64_t elementSize = GetRtableElementSize(RtableDatatypeCodeOf(A));
      for (;;) {
        for (int i = 1; i <= n; i++) V[(size_t)i] = place[(size_t)i];
        DAG S = nullptr;
        int64_t q = LocateRtablePlaces(A, V.data(), n, &S);
        if (q < 0) {
          DAG v = FetchRtableNormalized(A, S);
          if (v != nullptr && !IsNoAccessor(store)) {
            for (int i = 1; i <= c; i++) W[(size_t)i] = k[(size_t)i];
            store(R, PlacesSequence(W.data(), c), v);
          }
        } else {
          for (int i = 1; i <= c; i++) W[(size_t)i] = k[(size_t)i];
          DAG unused = nullptr;
          int64_t d = LocateRtablePlaces(R, W.data(), c, &unused);
          // The rest of a fastest range whose places are consecutive slots
          // of both A and R (A's first dimension in Fortran_order, its last
          // in C_order) goes as one block.
          int64_t run = 1;
          BlockArgument &fastest = args[(size_t)fastestArgument];
          if (runsAlongFastest && fastest.kind == ArgumentKind::Range) {
            int64_t kf = k[(size_t)fastestArgument];
            run = fastest.count - kf + 1;
            if (run > 1 && r == 1) {
              // A place a one-dimensional A refuses raises as element by element.
              for (int j = 1; j <= n; j++) V[(size_t)j] = place[(size_t)j];
              V[(size_t)fastestArgument] = CurrentPlace(fastest, fastest.count);
              DAG ignored = nullptr;
              LocateRtablePlaces(A, V.data(), n, &ignored);
            }
            if (run > 1) {
              k[(size_t)fastestArgument] = fastest.count;
              place[(size_t)fastestArgument] = CurrentPlace(fastest, fastest.count);
            }
          }
          memcpy(static_cast<char *>(RtableData(R)) + d * elementSize,
                 static_cast<const char *>(RtableData(A)) + q * elementSize, (size_t)(run * elementSize));
        }
        if (!NextCombination(args, k, place, n, lastFastest)) break;
      }
    }
  }
  if (readOnly) SetRtableRingReadOnly(R);
  (void)heldIndexes;
  return R;
}
