// The copy between a selection of one rtable (a normalized subscript of it)
// and the whole of another whose dimensions are the selection's ranges and
// lists in order. Plain rectangular data is copied in runs along the first
// dimension; NAG-sparse data by its stored entries; everything else element
// by element through the accessors, with the position maps first so that
// equal layouts copy element bytes without building expressions.
#include <cstring>
#include <optional>

#include "eval/eval.h"
#include "rtable/accessor_selection.h"
#include "rtable/position_maps.h"
#include "rtable/rtable_subscripts.h"
#include "rtable/sparse_storage.h"
#include "rtable/subscript_support.h"

using namespace rtable_subscripts;

namespace {

struct SelectionCopy {
  DAG selection, whole, E;
  int mode;
  DAG source, destination;
  RtableFetchSeqAccessor fetch;
  RtableStoreSeqAccessor store;
  RtableLocateSeq destinationMap, sourceMap;
  int selectionRank, wholeRank;
  int64_t elementSize;
  DAG selectionSeq, wholeSeq;
  int64_t selectionIndex[kRtableMaxDims + 1];
  int64_t wholeIndex[kRtableMaxDims + 1];
  // The NAG-sparse walk: the whole side's entries appended so far.
  int64_t appended;
  _ThreadLocalData *state;
};

bool ArrayLowerBoundsOne(DAG r) {
  if (RtableSubtypeCodeOf(r) != RTABLE_ARRAY) return true;
  for (int k = 1, d = RtableNumDims(r); k <= d; k++)
    if (RtableLowerBound(r, k) != 1) return false;
  return true;
}

// Rectangular data without indexing functions that runs along its first
// dimension: Fortran_order (or one dimension), an Array's lower bounds 1.
bool RunsAlongFirst(DAG r) {
  return RtableIsPlainRect(r) &&
         !(RtableIsCOrder(r) && RtableNumDims(r) >= 2) && ArrayLowerBoundsOne(r);
}

int64_t RangeStart(DAG x) { return RtableIndexValue(DagOp(x, 1)); }
int64_t RangeEnd(DAG x) { return RtableIndexValue(DagOp(x, 2)); }

// A sequence an accessor kept (it has been simplified) is not changed again:
// the walk goes on in a fresh copy.
DAG Unkept(DAG s) {
  if (!IsSimplified(s)) return s;
  Word n = DagLength(s);
  DAG copy = newl2(n, DagTypeBits(EXPSEQ));
  for (Word i = 1; i < n; i++) DagOp(copy, i) = DagOp(s, i);
  return copy;
}

// ---- The general walk ----

void ElementStep(SelectionCopy &c) {
  // A walk over small integer indices may allocate nothing for a long time
  // (a hashed source's unstored places): an interrupt or a time limit is
  // answered here, not only at the end of the statement.
  SafePoint(c.state);
  DAG sourceSeq = c.mode == 0 ? c.selectionSeq : c.wholeSeq;
  DAG destinationSeq = c.mode == 0 ? c.wholeSeq : c.selectionSeq;
  if (c.elementSize != 0) {
    int64_t d = c.destinationMap(c.destination, destinationSeq), s = c.sourceMap(c.source, sourceSeq);
    if (d >= 0 && s >= 0) {
      memcpy(static_cast<char *>(RtableData(c.destination)) + d * c.elementSize,
             static_cast<const char *>(RtableData(c.source)) + s * c.elementSize, (size_t)c.elementSize);
      return;
    }
  }
  DAG v = c.fetch(c.source, sourceSeq);
  if (v != nullptr) c.store(c.destination, destinationSeq, v);
  c.selectionSeq = Unkept(c.selectionSeq);
  c.wholeSeq = Unkept(c.wholeSeq);
}

void CopyRtableSelectionLevel(SelectionCopy &c, int i, int w) {
  while (i <= c.selectionRank && IsIntegerDag(DagOp(c.E, i))) i++;
  if (i > c.selectionRank) {
    ElementStep(c);
    return;
  }
  DAG x = DagOp(c.E, i);
  int64_t wholeAt = RtableLowerBound(c.whole, w);
  auto visit = [&](int64_t v) {
    DagOp(c.selectionSeq, i) = NewInteger(v);
    DagOp(c.wholeSeq, w) = NewInteger(wholeAt++);
    CopyRtableSelectionLevel(c, i + 1, w + 1);
  };
  if (IsType(x, RANGE)) {
    for (int64_t v = RangeStart(x), e = RangeEnd(x); v <= e; v++) visit(v);
    return;
  }
  DAG elements = DagOp(x, 1);
  for (Word j = 1; j < DagLength(elements); j++) {
    DAG y = DagOp(elements, j);
    if (IsType(y, RANGE)) {
      for (int64_t v = RangeStart(y), e = RangeEnd(y); v <= e; v++) visit(v);
    } else {
      visit(RtableIndexValue(y));
    }
  }
}

void CopyRtableSelection(SelectionCopy &c, int i, int w) {
  c.wholeSeq = newl2((Word)c.wholeRank + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= c.wholeRank; k++) DagOp(c.wholeSeq, k) = ImmediateInt(0);
  CopyRtableSelectionLevel(c, i, w);
}

// ---- The block walk: plain rectangular Fortran_order data on both sides ----

// The slot of indices idx[1..d] of r, first index fastest.
int64_t FirstFastestPosition(DAG r, const int64_t *idx) {
  int d = RtableNumDims(r);
  int64_t p = 0;
  for (int k = d; k >= 1; k--) p = p * RtableExtent(r, k) + (idx[k] - RtableLowerBound(r, k));
  return p;
}

void BlockStep(SelectionCopy &c, int64_t run) {
  int64_t s = FirstFastestPosition(c.selection, c.selectionIndex), w = FirstFastestPosition(c.whole, c.wholeIndex);
  int64_t from = c.mode == 0 ? s : w, to = c.mode == 0 ? w : s;
  memcpy(static_cast<char *>(RtableData(c.destination)) + to * c.elementSize,
         static_cast<const char *>(RtableData(c.source)) + from * c.elementSize, (size_t)(run * c.elementSize));
}

// span(s, e) for a range entry of a selection, and for each element of a list
// entry (a range element as its run, an index as a run of one).
template <class Span>
void ForEachSpan(DAG x, Span span) {
  if (IsType(x, RANGE)) {
    span(RangeStart(x), RangeEnd(x));
    return;
  }
  DAG elements = DagOp(x, 1);
  for (Word j = 1; j < DagLength(elements); j++) {
    DAG y = DagOp(elements, j);
    if (IsType(y, RANGE)) {
      span(RangeStart(y), RangeEnd(y));
    } else {
      int64_t v = RtableIndexValue(y);
      span(v, v);
    }
  }
}

void CopyRtableSelectionBlocks(SelectionCopy &c, int k, int w) {
  while (k >= 1 && IsIntegerDag(DagOp(c.E, k))) {
    c.selectionIndex[k] = RtableIndexValue(DagOp(c.E, k));
    k--;
  }
  if (k == 0) {
    BlockStep(c, 1);
    return;
  }
  DAG x = DagOp(c.E, k);
  int64_t wholeAt = RtableLowerBound(c.whole, w);
  // One run of indices s..e of the first dimension, or every index of it
  // continuing at the dimensions before.
  auto span = [&](int64_t s, int64_t e) {
    if (e < s) return;
    if (k == 1) {
      c.selectionIndex[1] = s;
      c.wholeIndex[w] = wholeAt;
      BlockStep(c, e - s + 1);
      wholeAt += e - s + 1;
      return;
    }
    // Whole columns of both sides: one block for all of them.
    DAG first = DagOp(c.E, 1);
    if (k == 2 && w == 2 && IsType(first, RANGE) &&
        RangeEnd(first) - RangeStart(first) == RtableUpperBound(c.selection, 1) - RtableLowerBound(c.selection, 1) &&
        RangeEnd(first) - RangeStart(first) == RtableUpperBound(c.whole, 1) - RtableLowerBound(c.whole, 1)) {
      c.selectionIndex[1] = RangeStart(first);
      c.selectionIndex[2] = s;
      c.wholeIndex[1] = RtableLowerBound(c.whole, 1);
      c.wholeIndex[2] = wholeAt;
      BlockStep(c, (e - s + 1) * (RangeEnd(first) - RangeStart(first) + 1));
      wholeAt += e - s + 1;
      return;
    }
    for (int64_t v = s; v <= e; v++) {
      c.selectionIndex[k] = v;
      c.wholeIndex[w] = wholeAt++;
      CopyRtableSelectionBlocks(c, k - 1, w - 1);
    }
  };
  ForEachSpan(x, span);
}

// ---- The NAG-sparse walk (mode 0): one search per combination of the
// leading entries, then a scan along the last ----

struct NagVectors {
  int64_t *index;
  char *values;
  int64_t capacity;
};

NagVectors ReadVectors(DAG r, int64_t elementSize) {
  NagVectors v;
  v.capacity = RtableStorageSize(r);
  v.index = static_cast<int64_t *>(RtableData(r));
  v.values = reinterpret_cast<char *>(v.index + (int64_t)RtableNumDims(r) * v.capacity);
  (void)elementSize;
  return v;
}

void AppendNagEntry(SelectionCopy &c, const int64_t *wholeIdx, const char *value) {
  DAG D = c.destination;
  if (c.appended == RtableStorageSize(D)) {
    SetRtableRingWord(D, DagLength(D) - 2, (Word)c.appended);
    int64_t capacity = RtableStorageSize(D);
    ResizeRtableData(D, capacity == 0 ? 256 : 2 * capacity);
  }
  NagVectors v = ReadVectors(D, c.elementSize);
  for (int k = 1; k <= c.wholeRank; k++) v.index[(k - 1) * v.capacity + c.appended] = wholeIdx[k];
  memcpy(v.values + c.appended * c.elementSize, value, (size_t)c.elementSize);
  c.appended++;
}

// Entries of the source whose indices 1..r-1 are the current ones and whose
// last index lies in s..e, appended with the whole index of dimension
// wholeDim (0: none, the last entry is fixed) counted from at.
void ScanNagEntries(SelectionCopy &c, int64_t s, int64_t e, int wholeDim, int64_t at) {
  DAG S = c.source;
  int r = c.selectionRank;
  int64_t tuple[4] = {0, 0, 0, 0};
  for (int k = 1; k < r; k++) tuple[k] = c.selectionIndex[k];
  tuple[r] = s;
  int64_t slot;
  SearchNagSparseIndex(S, tuple, &slot);
  if (slot < 0) slot = 0;
  NagVectors v = ReadVectors(S, c.elementSize);
  int64_t sorted = RtableSparseSorted(S);
  auto less = [&](int64_t entry) {
    for (int k = 1; k <= r; k++) {
      int64_t x = v.index[(k - 1) * v.capacity + entry];
      if (x != tuple[k]) return x < tuple[k];
    }
    return false;
  };
  if (slot < sorted && less(slot)) slot++;
  for (int64_t entry = slot; entry < sorted; entry++) {
    bool same = true;
    for (int k = 1; k < r && same; k++) same = v.index[(k - 1) * v.capacity + entry] == tuple[k];
    int64_t last = v.index[(r - 1) * v.capacity + entry];
    if (!same || last < s || last > e) break;
    if (wholeDim > 0) c.wholeIndex[wholeDim] = at + (last - s);
    AppendNagEntry(c, c.wholeIndex, v.values + entry * c.elementSize);
    v = ReadVectors(S, c.elementSize);
  }
}

void CopyNagSparseSelectionLevel(SelectionCopy &c, int i, int w) {
  while (i <= c.selectionRank && IsIntegerDag(DagOp(c.E, i))) {
    c.selectionIndex[i] = RtableIndexValue(DagOp(c.E, i));
    i++;
  }
  if (i > c.selectionRank) {
    // The last entry fixed: a scan of its one index.
    int64_t last = c.selectionIndex[c.selectionRank];
    ScanNagEntries(c, last, last, 0, 0);
    return;
  }
  DAG x = DagOp(c.E, i);
  int64_t wholeAt = RtableLowerBound(c.whole, w);
  auto visit = [&](int64_t v) {
    c.selectionIndex[i] = v;
    c.wholeIndex[w] = wholeAt++;
    CopyNagSparseSelectionLevel(c, i + 1, w + 1);
  };
  auto span = [&](int64_t s, int64_t e) {
    if (e < s) return;
    // A range in the last dimension bounds one scan.
    if (i == c.selectionRank) {
      ScanNagEntries(c, s, e, w, wholeAt);
      wholeAt += e - s + 1;
      return;
    }
    for (int64_t v = s; v <= e; v++) visit(v);
  };
  ForEachSpan(x, span);
}

void CopyNagSparseSelection(SelectionCopy &c) {
  DAG S = c.source, D = c.destination;
  if (RtableSparseInUse(S) == 0) return;
  c.elementSize = GetRtableElementSize(RtableDatatypeCodeOf(S));
  _ThreadLocalData *state = CurrentThreadState();
  // Both locks are given back on every way out, a raise from a resize
  // included; in ascending slot order, and once when the two share a slot.
  std::optional<AddressLockRegion> first, second;
  Word slotS = AddressLockSlotIndex(S), slotD = AddressLockSlotIndex(D);
  first.emplace(slotS <= slotD ? S : D, state);
  if (slotS != slotD) second.emplace(slotS <= slotD ? D : S, state);
  rtable_sort_indices(S, nullptr);
  c.appended = RtableSparseInUse(D);
  CopyNagSparseSelectionLevel(c, 1, 1);
  SetRtableRingWord(D, DagLength(D) - 2, (Word)c.appended);
  SetRtableRingWord(D, DagLength(D) - 3, 0);
}

}  // namespace

void CopyRtableElementsDirect(DAG D, DAG S, DAG E, int mode) {
  SelectionCopy c{};
  c.state = CurrentThreadState();
  c.mode = mode;
  c.source = S;
  c.destination = D;
  c.selection = mode == 0 ? S : D;
  c.whole = mode == 0 ? D : S;
  c.E = E;
  c.selectionRank = RtableNumDims(c.selection);
  c.wholeRank = RtableNumDims(c.whole);
  CheckRtableStorageCode(S);
  CheckRtableStorageCode(D);
  if (RtableDatatypeCodeOf(D) == RtableDatatypeCodeOf(S) && RtableDatatypeExpr(D) == RtableDatatypeExpr(S) &&
      SelectRtablePositionMap(D, &c.destinationMap) && SelectRtablePositionMap(S, &c.sourceMap))
    c.elementSize = GetRtableElementSize(RtableDatatypeCodeOf(S));
  SelectRtableStoreSeq(D, &c.store);
  SelectRtableFetchSeq(S, &c.fetch);
  // No accessor on either side: nothing to read or nothing to write.
  if (IsNoAccessor(c.store) || IsNoAccessor(c.fetch)) return;
  c.selectionSeq = Unkept(ShallowCopyDag(E));
  DAG sel = c.selection, whole = c.whole;
  if (c.elementSize != 0 && RunsAlongFirst(sel) && RunsAlongFirst(whole)) {
    if (ComputeRtableExtent(whole) == 0) return;
    CopyRtableSelectionBlocks(c, c.selectionRank, c.wholeRank);
    return;
  }
  if (mode == 0 && RtableIsNagSparse(sel) && RtableIsNagSparse(whole) && !RtableHasIndexingFunctions(sel) &&
      !RtableHasIndexingFunctions(whole) && ArrayLowerBoundsOne(sel) && ArrayLowerBoundsOne(whole) &&
      c.selectionRank >= 1 && c.selectionRank <= 3 && RtableDatatypeCodeOf(S) == RtableDatatypeCodeOf(D)) {
    CopyNagSparseSelection(c);
    return;
  }
  CopyRtableSelection(c, 1, 1);
}
