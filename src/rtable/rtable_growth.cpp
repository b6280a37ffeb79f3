// Growth of an rtable in place, for the call-form assignments that reach
// beyond its bounds, and the removal of a block of elements from a 1-D
// Array. The RTABLE node keeps its identity: every member of the alias ring
// takes the new bounds, dimensions and data together.
#include <algorithm>
#include <cstring>

#include "builtins/builtin_messages.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "rtable/rtable_assign.h"
#include "rtable/rtable_messages.h"
#include "rtable/subscript_support.h"
#include "simplify/simplify.h"

using namespace rtable_subscripts;

namespace {

// The node has room for the bounds of this many dimensions, so dimensions
// can be added without a new node up to here.
constexpr int kRtableInPlaceDims = 4;

bool IsFillName(DAG x) { return IsType(x, NAME) && strcmp(DagText(x), "_fill") == 0; }

// The rtable's fill value: the right side of an attribute _fill = X, else
// the datatype's zero.
DAG RtableFillValue(DAG r) {
  DAG a = RtableAttributes(r);
  if (IsType(a, EQUATION) && IsFillName(DagOp(a, 1))) return DagOp(a, 2);
  if (IsType(a, EXPSEQ))
    for (Word i = 1; i < DagLength(a); i++) {
      DAG e = DagOp(a, i);
      if (IsType(e, EQUATION) && IsFillName(DagOp(e, 1))) return DagOp(e, 2);
    }
  return GetRtableZero(r);
}

// Only the slowest-varying dimension differs between the old bounds and
// the new (d of them).
bool OnlySlowestChanges(DAG r, const int64_t *bounds, int d) {
  if (d <= 1) return true;
  if (RtableIsCOrder(r)) {
    if (bounds[0] != RtableLowerBound(r, 1)) return false;
    for (int k = 2; k <= d; k++)
      if (bounds[2 * k - 2] != RtableLowerBound(r, k) || bounds[2 * k - 1] != RtableUpperBound(r, k)) return false;
    return true;
  }
  for (int i = 0; i < 2 * d - 1; i++)
    if (bounds[i] != (int64_t)r[kRtableBoundsWord + i]) return false;
  return true;
}

// Step 1: the new places follow the old ones in the block's spare room.
bool ExtendInPlace(DAG r, const int64_t *bounds, int d) {
  if (d != RtableNumDims(r) || RtableStorageCodeOf(r) != RTABLE_RECT || d > kRtableMaxGrowableDims) return false;
  if (!OnlySlowestChanges(r, bounds, d)) return false;
  int64_t size = ComputeRtableStorageSize(bounds, d, RTABLE_RECT, -1, -1);
  int64_t old = RtableStorageSize(r);
  if (size > RtableGrowthCapacity(r) || size < old) return false;
  DAG fill = RtableFillValue(r);
  // The fill is converted before anything changes, so a refusal leaves the
  // rtable as it was.
  alignas(16) char datum[32] = {0};
  StoreRtableDatum(datum, r, fill);
  SetRtableRingCount(r, size);
  CopyRtableRingBounds(r, bounds);
  int64_t w = GetRtableElementSize(RtableDatatypeCodeOf(r));
  char *data = static_cast<char *>(RtableData(r));
  for (int64_t p = old; p < size; p++) memcpy(data + p * w, datum, (size_t)w);
  if (RtableDatatypeCodeOf(r) <= RTABLE_CXDAG && IsNode(fill) && DagType(fill) > STRING)
    SetRtableRingLiteralOnly(r, false);
  return true;
}

// What adding dimensions rewrites in every member of the ring: the element
// data, the count, the bounds and the capacity (words 1 and 6 to 14), the
// dimension count and the subtype.
struct RtableShape {
  int dims, subtype;
  Word words[kRtableCapacityWord + 1];
};

RtableShape SaveShape(DAG r) {
  RtableShape s{RtableNumDims(r), RtableSubtypeCodeOf(r), {}};
  s.words[kRtableDataWord] = r[kRtableDataWord];
  for (Word w = kRtableSizeWord; w <= kRtableCapacityWord; w++) s.words[w] = r[w];
  return s;
}

void RestoreShape(DAG r, const RtableShape &s) {
  SetRtableRingDims(r, s.dims);
  SetRtableRingSubtype(r, s.subtype);
  SetRtableRingWord(r, kRtableDataWord, s.words[kRtableDataWord]);
  for (Word w = kRtableSizeWord; w <= kRtableCapacityWord; w++) SetRtableRingWord(r, w, s.words[w]);
}

// The keys of a hashed sparse rtable become index sequences of newDims
// entries: a 1-D rtable seen as a row puts its index second, any other the
// old indices first; the rest are 1s. Runs after the new view is written.
void RelayHashedKeys(DAG r, DAG keys, DAG values, int oldDims, bool asRow) {
  _ThreadLocalData *state = CurrentThreadState();
  int newDims = RtableNumDims(r);
  DAG table = static_cast<DAG>(AllocateRtableData(r));
  for (Word i = 1; i < DagLength(keys); i++) {
    DAG old = DagOp(keys, i);
    DAG key = newl2((Word)newDims + 1, DagTypeBits(EXPSEQ));
    for (int k = 1; k <= newDims; k++) DagOp(key, k) = ImmediateInt(1);
    if (oldDims == 1) {
      DagOp(key, asRow ? 2 : 1) = IsType(old, EXPSEQ) ? DagOp(old, 1) : old;
    } else {
      for (int k = 1; k <= oldDims; k++) DagOp(key, k) = DagOp(old, k);
    }
    key = Simplify(key, 1, state);
    TableReplace(table, (Word)key, (Word)DagOp(values, i));
  }
}

// The index vectors of NAG-sparse data laid out again for the new dimension
// count, at the same capacity; the values follow unchanged. Runs after the
// new view is written.
void RelayNagSparseVectors(DAG r, const int64_t *oldIndex, int oldDims, bool asRow) {
  if (oldIndex == nullptr) return;
  int64_t capacity = RtableStorageSize(r);
  int64_t w = GetRtableElementSize(RtableDatatypeCodeOf(r));
  int newDims = RtableNumDims(r);
  int64_t *index = static_cast<int64_t *>(AllocateRtableData(r));
  for (int k = 0; k < newDims; k++) {
    int from = oldDims == 1 && asRow ? (k == 1 ? 0 : -1) : (k < oldDims ? k : -1);
    int64_t *to = index + k * capacity;
    if (from < 0) {
      std::fill(to, to + capacity, 1);
    } else {
      memcpy(to, oldIndex + from * capacity, (size_t)(8 * capacity));
    }
  }
  memcpy(index + newDims * capacity, oldIndex + oldDims * capacity, (size_t)(capacity * w));
}

// Step 2: the old elements seen in more dimensions. Raises before anything
// is written.
void AddDimensions(DAG r, int newDims) {
  if (newDims > kRtableInPlaceDims) KernelException(kMsgRtableTooManyToAdd, ImmediateInt(kRtableInPlaceDims));
  if (RtableHasIndexingFunctions(r)) KernelException(kMsgRtableAddDimsIndexing);
  int d = RtableNumDims(r), subtype = RtableSubtypeCodeOf(r);
  bool asRow = d == 1 && subtype != RTABLE_COLUMN;
  // The pairs of a hashed table, read while the old keys still hold.
  DAG keys = nullptr, values = nullptr;
  if (RtableIsHashedSparse(r) && RtableData(r) != nullptr) {
    keys = newl2(1, DagTypeBits(EXPSEQ));
    values = newl2(1, DagTypeBits(EXPSEQ));
    SuspendCollections suspend(CurrentThreadState());
    TableIterator it;
    if (StartTableIteration(static_cast<DAG>(RtableData(r)), &it))
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        keys = Append2(keys, (DAG)pair[0]);
        values = Append2(values, (DAG)pair[1]);
      }
  }
  int newSubtype = subtype;
  if (subtype == RTABLE_ROW || subtype == RTABLE_COLUMN) newSubtype = newDims == 2 ? RTABLE_MATRIX : RTABLE_ARRAY;
  else if (subtype == RTABLE_MATRIX && newDims > 2) newSubtype = RTABLE_ARRAY;
  int64_t view[2 * kRtableInPlaceDims];
  for (int k = 0; k < newDims; k++) view[2 * k] = view[2 * k + 1] = 1;
  if (asRow) {
    view[2] = RtableLowerBound(r, 1);
    view[3] = RtableUpperBound(r, 1);
  } else {
    for (int k = 1; k <= d; k++) {
      view[2 * k - 2] = RtableLowerBound(r, k);
      view[2 * k - 1] = RtableUpperBound(r, k);
    }
  }
  const int64_t *nagIndex = RtableIsNagSparse(r) ? static_cast<const int64_t *>(RtableData(r)) : nullptr;
  SetRtableRingDims(r, newDims);
  CopyRtableRingBounds(r, view);
  SetRtableRingSubtype(r, newSubtype);
  if (keys != nullptr) RelayHashedKeys(r, keys, values, d, asRow);
  if (nagIndex != nullptr) RelayNagSparseVectors(r, nagIndex, d, asRow);
}

// The slot of idx[0..d-1] in plain rectangular data of r.
int64_t RectSlot(DAG r, const int64_t *idx) {
  int d = RtableNumDims(r);
  int64_t p = 0;
  if (RtableIsCOrder(r)) {
    for (int k = 1; k <= d; k++) p = p * RtableExtent(r, k) + (idx[k - 1] - RtableLowerBound(r, k));
  } else {
    for (int k = d; k >= 1; k--) p = p * RtableExtent(r, k) + (idx[k - 1] - RtableLowerBound(r, k));
  }
  return p;
}

// Every element of from (plain rectangular, bounds within to's, same
// datatype and dimensions) into to at the same indices.
void CopyRectangularElements(DAG to, DAG from) {
  int d = RtableNumDims(from);
  if (ComputeRtableExtent(from) <= 0) return;
  int64_t w = GetRtableElementSize(RtableDatatypeCodeOf(from));
  const char *source = static_cast<const char *>(RtableData(from));
  char *target = static_cast<char *>(RtableData(to));
  int64_t idx[kRtableMaxDims];
  for (int k = 0; k < d; k++) idx[k] = RtableLowerBound(from, k + 1);
  for (;;) {
    memcpy(target + RectSlot(to, idx) * w, source + RectSlot(from, idx) * w, (size_t)w);
    int k = 0;
    while (k < d && ++idx[k] > RtableUpperBound(from, k + 1)) idx[k] = RtableLowerBound(from, k + 1), k++;
    if (k >= d) return;
  }
}

// Step 3: a new block for the new bounds, the old elements copied to the
// same indices, the rest the fill.
void Rebuild(DAG r, int64_t *bounds, int d) {
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, r, 1);
  s.fill = RtableFillValue(r);
  s.numDims = d;
  s.readOnly = 0;
  s.externalData = 0;
  bool pending = RtableIsPendingEval(r);
  SetRtableRingPendingEval(r, false);
  // Plain rectangular data is filled and then takes the old elements' bytes
  // at their indices; other layouts copy through the rtable initializer.
  bool plain = RtableIsPlainRect(r);
  DAG fresh;
  try {
    fresh = CreateRtable(&s, plain ? nullptr : r, bounds, 3);
  } catch (...) {
    SetRtableRingPendingEval(r, pending);
    throw;
  }
  SetRtableRingPendingEval(r, pending);
  // When only the slowest-varying dimension grows, the old elements are the
  // new block's first ones, in order.
  if (plain && d == RtableNumDims(r) && bounds[0] == RtableLowerBound(r, 1) && OnlySlowestChanges(r, bounds, d)) {
    if (int64_t n = RtableStorageSize(r); n > 0)
      memcpy(RtableData(fresh), RtableData(r), (size_t)(n * GetRtableElementSize(RtableDatatypeCodeOf(r))));
  } else if (plain) {
    CopyRectangularElements(fresh, r);
  }
  if (IsNode(s.fill) && DagType(s.fill) > STRING) SetRtableRingLiteralOnly(r, false);
  SetRtableRingData(r, RtableData(fresh));
  SetRtableRingCount(r, RtableStorageSize(fresh));
  SetRtableRingDims(r, d);
  CopyRtableRingBounds(r, bounds);
  SetRtableRingSubtype(r, RtableSubtypeCodeOf(fresh));
  if (d <= kRtableMaxGrowableDims) SetRtableRingWord(r, kRtableCapacityWord, (Word)RtableGrowthCapacity(fresh));
  // The counters of NAG-sparse data describe the new block.
  if (RtableIsNagSparse(r))
    for (int k = 2; k <= 3; k++) SetRtableRingWord(r, DagLength(r) - k, (Word)RtableTrailingWord(fresh, k));
  // The new block is the kernel's own, whatever the old one was.
  SetRtableRingExternalData(r, false);
}

}  // namespace

DAG GrowRtableInPlace(DAG r, int64_t *bounds, int d) {
  if (ExtendInPlace(r, bounds, d)) return r;
  if (d <= RtableNumDims(r)) {
    Rebuild(r, bounds, d);
    return r;
  }
  // A rebuild the new view cannot take (a storage of exactly two dimensions,
  // memory) must not leave the rtable half re-viewed: its old view and data
  // come back.
  RtableShape saved = SaveShape(r);
  try {
    AddDimensions(r, d);
    Rebuild(r, bounds, d);
  } catch (...) {
    RestoreShape(r, saved);
    throw;
  }
  return r;
}

// ---- Element removal ----

DAG RemoveArrayElements(DAG A, DAG index) {
  if (RtableNumDims(A) != 1) KernelException(kMsgRemoveOnly1D);
  if (RtableHasIndexingFunctions(A)) KernelException(kMsgRemoveNoIndexing);
  if (RtableStorageCodeOf(A) != RTABLE_RECT) KernelException(kMsgRemoveRectangular);
  int64_t lo = RtableLowerBound(A, 1), hi = RtableUpperBound(A, 1);
  int64_t first, last;
  bool inside = true;
  if (IsIntegerDag(index)) {
    inside = IntegerIndexValue(index, &first);
    last = first;
  } else if (IsType(index, RANGE)) {
    DAG a = DagOp(index, 1), b = DagOp(index, 2);
    if (!IsIntegerDag(a) || !IsIntegerDag(b)) KernelException(kMsgRemoveRangeEnds, index);
    inside = IntegerIndexValue(a, &first) && IntegerIndexValue(b, &last);
  } else {
    KernelException(kMsgRemoveIndexKind, index);
  }
  if (!inside) KernelException(kMsgRemoveOutOfBounds);
  // Negative ends count back from the end unless they are real indices.
  if (lo >= 0) {
    if (first < 0) first = hi + first + 1;
    if (last < 0) last = hi + last + 1;
  }
  if (first < lo || first > hi || last < lo || last > hi) KernelException(kMsgRemoveOutOfBounds);
  if (first > last) std::swap(first, last);
  int64_t w = GetRtableElementSize(RtableDatatypeCodeOf(A));
  char *data = static_cast<char *>(RtableData(A));
  if (last < hi)
    memmove(data + (first - lo) * w, data + (last + 1 - lo) * w, (size_t)((hi - last) * w));
  int64_t upper = hi - (last - first + 1);
  int64_t pair[2] = {lo, upper};
  // The freed tail is room to grow into again.
  int64_t room = std::max(RtableGrowthCapacity(A), RtableStorageSize(A));
  CopyRtableRingBounds(A, pair);
  SetRtableRingCount(A, upper - lo + 1);
  SetRtableRingWord(A, kRtableCapacityWord, (Word)room);
  return A;
}

DAG ArrayToolsInterface(DAG args, DAG head) {
  Word n = DagLength(args) - 1;
  if (n == 0 || DagOp(args, 1) != ImmediateInt(1)) KernelException(kMsgUnsupportedBuiltinCode);
  if (n != 3) RaiseArgumentCountError(head, 3, 3, (int64_t)n);
  DAG A = DagOp(args, 2);
  if (!IsType(A, RTABLE)) RaiseArgumentTypeError(head, 2, "A", naminstall("Array"), A);
  return RemoveArrayElements(A, DagOp(args, 3));
}
