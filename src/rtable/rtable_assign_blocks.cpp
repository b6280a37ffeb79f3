// Block paths of the call-form assignment. They write the element data
// directly, without the element locks the accessors take: the caller has
// already refused read-only targets and checked every place.
#include "rtable/rtable_assign_blocks.h"

#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/index_checks.h"
#include "rtable/sparse_storage.h"
#include "rtable/subscript_support.h"

using namespace rtable_subscripts;

namespace {

bool AllLowerBoundsOne(DAG r) {
  for (int k = 1, d = RtableNumDims(r); k <= d; k++)
    if (RtableLowerBound(r, k) != 1) return false;
  return true;
}


// The merges read sparse data by layout: NAG-sparse entries for every
// datatype code but 0, and for code 0 when the datatype is sfloat.
bool HasNagLayout(DAG r) {
  return IsSparseStorageCode(RtableStorageCodeOf(r)) &&
         (RtableDatatypeCodeOf(r) != RTABLE_DAG || IsSfloatName(RtableDatatypeExpr(r)));
}

bool HasHashedLayout(DAG r) { return RtableIsHashedSparse(r); }

// The entries from the value may replace entries the value itself holds (the
// same rtable or another member of its ring): such an assignment goes element
// by element, which reads each element before it is overwritten. A qualified
// target (sparse[upper], sparse[lower]) keeps no storage for half its
// places, which only the accessors know to refuse.
bool CanMergeInto(DAG target, DAG value) {
  if (RtableHasIndexingFunctions(target) || RtableHasIndexingFunctions(value)) return false;
  if (RtableDatatypeCodeOf(target) != RtableDatatypeCodeOf(value)) return false;
  if (!AllLowerBoundsOne(target) || !AllLowerBoundsOne(value)) return false;
  if (RtableData(target) != nullptr && RtableData(target) == RtableData(value)) return false;
  return RtableSparseQualifier(target) == 0;
}

// Entries failing inside move down over the gaps they leave, order kept;
// answers how many stay.
template <class Inside>
int64_t CompactNagSparseBlock(const NagSparseBlock &b, Inside inside) {
  int64_t kept = 0;
  for (int64_t e = 0; e < b.inUse; e++) {
    if (inside(e)) continue;
    if (kept != e) {
      for (int k = 0; k < b.dims; k++) b.Index(k, kept) = b.Index(k, e);
      memcpy(b.Element(kept), b.Element(e), (size_t)b.elementSize);
    }
    kept++;
  }
  return kept;
}

template <class Inside>
int64_t CountKeptEntries(const NagSparseBlock &b, Inside inside) {
  int64_t kept = 0;
  for (int64_t e = 0; e < b.inUse; e++)
    if (!inside(e)) kept++;
  return kept;
}

// Room for total entries before anything changes: a growth that fails leaves
// the target as it was. The block never holds more entries than the target
// has places (the growth stops there), so more entries than that could only
// come from a value that repeats an index: false, and nothing changed.
bool ReserveNagSparseBlock(DAG target, int64_t total) {
  int64_t places = ComputeRtableExtent(target);
  if (places >= 0 && total > places) return false;
  if (total > 0 && (RtableData(target) == nullptr || RtableStorageSize(target) < total))
    ResizeRtableData(target, total);
  return RtableStorageSize(target) >= total;
}

// The appended tail is unsorted: every member of the ring learns the new
// counts.
void SetNagCounts(DAG target, int64_t total) {
  SetRtableRingWord(target, DagLength(target) - 3, 0);
  SetRtableRingWord(target, DagLength(target) - 2, (Word)total);
}

void CopyNagValues(const NagSparseBlock &to, int64_t at, const NagSparseBlock &from) {
  if (from.inUse > 0) memcpy(to.Element(at), from.values, (size_t)(from.inUse * from.elementSize));
}

// The merges' common start: A's entries that `inside` rejects kept in order
// at the front of a block with room for the value's entries after them; false
// (A unchanged) when the room cannot be had.
template <class Inside>
bool KeepOutsideAndMakeRoom(DAG A, DAG value, Inside inside, NagSparseBlock *b, NagSparseBlock *from,
                            int64_t *kept) {
  *from = ReadNagSparseBlock(value);
  *b = ReadNagSparseBlock(A);
  int64_t total = CountKeptEntries(*b, [&](int64_t e) { return inside(*b, e); }) + from->inUse;
  if (!ReserveNagSparseBlock(A, total)) return false;
  *b = ReadNagSparseBlock(A);
  *kept = CompactNagSparseBlock(*b, [&](int64_t e) { return inside(*b, e); });
  return true;
}

}  // namespace

bool MergeNagSparseBox(DAG A, const RtableBlockPosition *w, int n, DAG value) {
  if (!IsType(value, RTABLE) || !HasNagLayout(A) || !HasNagLayout(value) || !CanMergeInto(A, value)) return false;
  if (RtableNumDims(A) != n) return false;
  for (int k = 1; k <= n; k++)
    if (w[k].kind == kBlockList) return false;
  // Each range meets the value's next dimension of more than one index, of
  // the same extent.
  int r = RtableNumDims(value), s = 1;
  int along[kRtableMaxDims + 1] = {0};
  for (int k = 1; k <= n; k++) {
    if (w[k].kind != kBlockRange) continue;
    while (s <= r && RtableExtent(value, s) == 1) s++;
    if (s > r || RtableExtent(value, s) != w[k].count) return false;
    along[k] = s++;
  }
  for (; s <= r; s++)
    if (RtableExtent(value, s) != 1) return false;
  auto inside = [&](const NagSparseBlock &b, int64_t e) {
    for (int k = 1; k <= n; k++) {
      int64_t i = b.Index(k - 1, e);
      if (i < w[k].first || i > w[k].first + w[k].count - 1) return false;
    }
    return true;
  };
  NagSparseBlock from, b;
  int64_t kept;
  if (!KeepOutsideAndMakeRoom(A, value, inside, &b, &from, &kept)) return false;
  for (int64_t e = 0; e < from.inUse; e++)
    for (int k = 1; k <= n; k++)
      b.Index(k - 1, kept + e) = along[k] == 0 ? w[k].first : w[k].first + from.Index(along[k] - 1, e) - 1;
  if (b.values != nullptr) CopyNagValues(b, kept, from);
  SetNagCounts(A, kept + from.inUse);
  return true;
}

bool CopyDenseRangeBlock(DAG A, const RtableBlockPosition *w, int n, DAG value) {
  if (!IsType(value, RTABLE) || RtableNumDims(value) != 1 || RtableNumDims(A) != n) return false;
  int c = 0, free = 0;
  for (int k = 1; k <= n; k++)
    if (w[k].kind != kBlockPlace) {
      free++;
      c = k;
    }
  if (free != 1 || w[c].kind != kBlockRange) return false;
  int code = RtableDatatypeCodeOf(A);
  if (RtableDatatypeCodeOf(value) != code || RtableStorageCodeOf(A) != RTABLE_RECT ||
      RtableStorageCodeOf(value) != RTABLE_RECT)
    return false;
  if (RtableHasIndexingFunctions(A) || RtableHasIndexingFunctions(value)) return false;
  // The range runs along consecutive data positions only in its order's
  // fastest direction.
  bool cOrder = RtableIsCOrder(A);
  if (!((c == 1 && !cOrder) || (c == n && cOrder))) return false;
  int64_t count = w[c].count;
  if (RtableStorageSize(value) < count || ComputeRtableExtent(value) < count) return false;
  if (code == RTABLE_DAG && RtableDatatypeExpr(A) != naminstall("anything") &&
      RtableDatatypeExpr(A) != RtableDatatypeExpr(value))
    return false;
  RtableLocateSeq map;
  if (!SelectRtablePositionMap(A, &map)) return false;
  DAG start = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= n; k++) DagOp(start, k) = NewInteger(RtableLowerBound(A, k) + w[k].first - 1);
  int64_t p = map(A, start);
  int64_t size = GetRtableElementSize(code);
  // A view may share the value's data with the target.
  memmove(static_cast<char *>(RtableData(A)) + p * size, RtableData(value), (size_t)(count * size));
  if (!RtableIsLiteralOnly(value) && RtableIsLiteralOnly(A)) SetRtableRingLiteralOnly(A, false);
  return true;
}

bool MergeSparseFlatRange(DAG A, int64_t lo, int64_t hi, DAG value) {
  if (!IsType(value, RTABLE) || RtableNumDims(value) != 1) return false;
  if (!IsSparseStorageCode(RtableStorageCodeOf(A)) || RtableStorageCodeOf(A) != RtableStorageCodeOf(value)) return false;
  if (!CanMergeInto(A, value)) return false;
  int64_t a = ComputeRtableExtent(A);
  if (a < 0) return false;
  bool whole = lo == 1 && hi == a;
  if (HasHashedLayout(A) != HasHashedLayout(value)) return false;
  if (HasHashedLayout(A)) {
    if (!whole) return false;
    DAG table = reinterpret_cast<DAG>(RtableData(A));
    if (table != nullptr) TableClear(table, 0);
    DAG from = reinterpret_cast<DAG>(RtableData(value));
    TableIterator it;
    if (from == nullptr || !StartTableIteration(from, &it)) return true;
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      int64_t key = RtableIndexValue((DAG)pair[0]);
      StoreRtableSeq(A, TranslateVirtualIndex(A, key - 1, RTABLE_FORTRAN, RTABLE_RECT), (DAG)pair[1]);
    }
    return true;
  }
  int d = RtableNumDims(A);
  // Flat places count first index fastest over the stored indices.
  auto flat = [&](const NagSparseBlock &b, int64_t e) {
    int64_t p = 0;
    for (int k = d; k >= 1; k--) p = p * RtableExtent(A, k) + (b.Index(k - 1, e) - 1);
    return p + 1;
  };
  auto inside = [&](const NagSparseBlock &b, int64_t e) {
    if (whole) return true;
    int64_t p = flat(b, e);
    return p >= lo && p <= hi;
  };
  NagSparseBlock from, b;
  int64_t kept;
  if (!KeepOutsideAndMakeRoom(A, value, inside, &b, &from, &kept)) return false;
  for (int64_t e = 0; e < from.inUse; e++) {
    int64_t p = lo - 1 + from.Index(0, e) - 1;
    for (int k = 1; k <= d; k++) {
      int64_t extent = RtableExtent(A, k);
      b.Index(k - 1, kept + e) = p % extent + 1;
      p /= extent;
    }
  }
  if (b.values != nullptr) CopyNagValues(b, kept, from);
  SetNagCounts(A, kept + from.inUse);
  return true;
}
