// The copy between layouts. The road is chosen from the two records alone
// (flags, bounds, datatype expressions, storage words), never from elements,
// cheapest first: raw bytes, block conversion, transposed block, index
// vectors or hash table, the two sparse forms into each other, rectangular
// into sparse, position functions, and the accessors when nothing else fits.
#include "rtable/bulk/layout_copy.h"

#include <algorithm>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/bulk/block_convert.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/fill_copy.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/bulk/rect_to_sparse.h"
#include "rtable/bulk/rtable_eval.h"
#include "rtable/index_checks.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

namespace {

using Road = LayoutCopyRoad;

// Entries handled between safe points in the loops over stored entries.
constexpr int64_t kEntriesPerSafePoint = 4096;
// The table a hashed destination without one is given.
constexpr Word kNewHashBuckets = 256;
constexpr size_t kDatumBytes = 16;
// Bytes of a raw block copy between safe points.
constexpr int64_t kRawCopySliceBytes = int64_t(1) << 26;

inline Word SortedCountWord(DAG r) { return DagLength(r) - 3; }
inline Word InUseCountWord(DAG r) { return DagLength(r) - 2; }

// Datatype expressions made by the kernel from a code are not always the
// shared simplified ones: they are compared by structure.
bool SameExpression(DAG x, DAG y, _ThreadLocalData *state) {
  if (x == y) return true;
  if (x == nullptr || y == nullptr || !IsNode(x) || !IsNode(y) || DagType(x) != DagType(y) ||
      DagLength(x) != DagLength(y))
    return false;
  switch (DagType(x)) {
    case TABLEREF: case FUNCTION: case EXPSEQ: case EQUATION: case LIST: case SET:
      for (Word k = 1; k < DagLength(x); k++)
        if (!SameExpression(DagOp(x, k), DagOp(y, k), state)) return false;
      return true;
    case NAME:
      return false;
    default:
      return DagsEqual(x, y, state) != 0;
  }
}
bool SameDatatypeExpr(DAG a, DAG b, _ThreadLocalData *state) {
  return SameExpression(RtableDatatypeExpr(a), RtableDatatypeExpr(b), state);
}

bool IsPlain(DAG r) { return !RtableHasIndexingFunctions(r); }
bool IsSparse(DAG r) { return IsSparseStorageCode(RtableStorageCodeOf(r)); }
bool IsRect(DAG r) { return RtableStorageCodeOf(r) == RTABLE_RECT; }


// The storage keeps a slot for every index inside the bounds: only then may
// the position walk read the source at any index it is handed.
bool HoldsEveryIndex(DAG r) {
  int storage = RtableStorageCodeOf(r);
  if (storage == RTABLE_RECT) return true;
  if (storage == RTABLE_BAND && RtableNumDims(r) == 2)
    return RtableBandLower(r) >= RtableExtent(r, 1) - 1 && RtableBandUpper(r) >= RtableExtent(r, 2) - 1;
  return false;
}

// Every index the source may hold has a place in the destination: the roads
// that put entries at their own indices, without asking the destination's
// accessor for each place it keeps, need it (a sparse[upper] destination
// keeps no entry below its diagonal, a diagonal one none off it).
bool KeepsEverySourceIndex(DAG destination, DAG source, bool transposed) {
  if (!IsSparse(destination)) return HoldsEveryIndex(destination);
  int64_t kept = RtableSparseQualifier(destination);
  if (kept == 0) return true;
  return !transposed && IsSparse(source) && RtableSparseQualifier(source) == kept;
}

void SetSparseCounts(DAG r, int64_t inUse, int64_t sorted) {
  SetRtableRingWord(r, InUseCountWord(r), (Word)inUse);
  SetRtableRingWord(r, SortedCountWord(r), (Word)sorted);
}

// A key of a hashed table: the integer for one dimension, else the
// simplified sequence of the indices.
DAG MakeSparseKey(const int64_t *indices, int d, _ThreadLocalData *state) {
  if (d == 1) return NewInteger(indices[0]);
  DAG key = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= d; k++) key[k] = (Word)NewInteger(indices[k - 1]);
  return Simplify(key, 1, state);
}

DAG HashedTable(DAG r) { return static_cast<DAG>(RtableData(r)); }

// ---- Equal storage codes ----

// Equal datatype codes, dense storage.
Road CopyDenseBlock(DAG destination, DAG source, bool transposed) {
  if (RtableData(source) == nullptr) {
    SetRtableRingData(destination, nullptr);
    return Road::kDropData;
  }
  if (transposed) {
    if (!IsRect(source)) return Road::kAccessorWalk;
    CopyTransposedBlock(RtableData(source), RtableData(destination), RtableExtent(source, 1),
                        RtableExtent(source, 2), RtableDatatypeCodeOf(source), RtableIsCOrder(source));
    return Road::kTransposedBlock;
  }
  // Band rows of other widths hold other positions: the bytes would land in
  // the wrong places.
  if (RtableStorageCodeOf(source) == RTABLE_BAND &&
      (RtableBandLower(source) != RtableBandLower(destination) || RtableBandUpper(source) != RtableBandUpper(destination)))
    return Road::kAccessorWalk;
  int64_t bytes = std::min(GetRtableDataBytes(destination), GetRtableDataBytes(source));
  if (bytes <= 0 || RtableData(destination) == nullptr) return Road::kRawBlock;
  // Large blocks go in slices so that an interrupt is seen between them.
  char *to = static_cast<char *>(RtableData(destination));
  const char *from = static_cast<const char *>(RtableData(source));
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t done = 0; done < bytes; done += kRawCopySliceBytes) {
    memcpy(to + done, from + done, (size_t)std::min(kRawCopySliceBytes, bytes - done));
    if (done + kRawCopySliceBytes < bytes) SafePoint(state);
  }
  return Road::kRawBlock;
}

// Equal datatype codes, NAG-sparse on both sides.
Road CopyIndexVectors(DAG destination, DAG source, bool transposed) {
  int64_t inUse = RtableData(source) == nullptr ? 0 : RtableSparseInUse(source);
  // The counts come last: an allocation that fails leaves no entry counted
  // that the block does not hold.
  SetSparseCounts(destination, 0, 0);
  if (RtableStorageSize(destination) < RtableStorageSize(source) || RtableData(destination) == nullptr) {
    SetRtableRingWord(destination, kRtableSizeWord, (Word)RtableStorageSize(source));
    if (RtableStorageSize(source) > 0) AllocateRtableData(destination);
  }
  if (RtableStorageSize(source) == 0 || inUse == 0) return Road::kIndexVectors;
  SetRtableRingWord(destination, InUseCountWord(destination), (Word)inUse);
  NagSparseBlock from = ReadNagSparseBlock(source), to = ReadNagSparseBlock(destination);
  int d = from.dims;
  for (int k = 0; k < d; k++) {
    int target = transposed && d == 2 ? 1 - k : k;
    memcpy(&to.Index(target, 0), &from.Index(k, 0), (size_t)(8 * inUse));
  }
  memcpy(to.Element(0), from.Element(0), (size_t)(inUse * from.elementSize));
  if (transposed && d == 2) {
    SortNagSparseIndices(destination);
  } else {
    // Copied in the source's order: its sorted run is the destination's.
    SetRtableRingWord(destination, SortedCountWord(destination), (Word)RtableSparseSorted(source));
  }
  return Road::kIndexVectors;
}

// Equal datatype codes, hashed on both sides.
Road CopyHashTable(DAG destination, DAG source, bool transposed, _ThreadLocalData *state) {
  DAG table = HashedTable(source);
  if (!transposed) {
    SetRtableRingData(destination, table == nullptr ? nullptr : TableCopy(table));
    return Road::kHashTable;
  }
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(destination, &store);
  if (table == nullptr || IsNoAccessor(store)) return Road::kHashTransposed;
  TableIterator it;
  int64_t done = 0;
  for (int more = StartTableIteration(table, &it); more; more = TableIterNext(&it) != nullptr) {
    Word *pair = TableIterCurrent(&it);
    DAG key = (DAG)pair[0];
    int64_t swapped[2] = {GetSparseKeyIndex(2, key), GetSparseKeyIndex(1, key)};
    store(destination, MakeSparseKey(swapped, 2, state), (DAG)pair[1]);
    if (++done % kEntriesPerSafePoint == 0) SafePoint(state);
  }
  return Road::kHashTransposed;
}

// Different datatype codes, NAG-sparse on both sides.
Road ConvertEntries(DAG destination, DAG source) {
  if (RtableData(source) == nullptr) {
    SetRtableRingData(destination, nullptr);
    SetSparseCounts(destination, 0, 0);
    return Road::kConvertEntries;
  }
  int64_t inUse = RtableSparseInUse(source), capacity = RtableStorageSize(source);
  SetSparseCounts(destination, 0, 0);
  SetRtableRingWord(destination, kRtableSizeWord, (Word)capacity);
  AllocateRtableData(destination);
  NagSparseBlock from = ReadNagSparseBlock(source), to = ReadNagSparseBlock(destination);
  memcpy(to.index, from.index, (size_t)(8 * from.dims * capacity));
  SetRtableRingWord(destination, InUseCountWord(destination), (Word)inUse);
  ConvertRtableBlock(from.Element(0), to.Element(0), inUse, RtableDatatypeCodeOf(source),
                     RtableDatatypeCodeOf(destination), RtableDatatypeExpr(destination));
  SetRtableRingWord(destination, SortedCountWord(destination), (Word)RtableSparseSorted(source));
  return Road::kConvertEntries;
}

// NAG-sparse entries into a hash table, zeros left out.
Road InsertEntries(DAG destination, DAG source, _ThreadLocalData *state) {
  if (HashedTable(destination) == nullptr) SetRtableRingData(destination, newhashtab(kNewHashBuckets));
  DAG table = HashedTable(destination);
  int d = RtableNumDims(source);
  int64_t inUse = RtableData(source) == nullptr ? 0 : RtableSparseInUse(source);
  int64_t indices[kRtableMaxDims + 1];
  for (int64_t e = 0; e < inUse; e++) {
    NagSparseBlock b = ReadNagSparseBlock(source);
    for (int k = 0; k < d; k++) indices[k] = b.Index(k, e);
    DAG key = MakeSparseKey(indices, d, state);
    DAG value = FetchRtablePos(source, e);
    // A skipped zero's key is left to the collector: a simplified sequence
    // may be shared with other expressions.
    if (!IsDagZero(value)) TableReplace(table, (Word)key, (Word)value);
    if ((e + 1) % kEntriesPerSafePoint == 0) SafePoint(state);
  }
  return Road::kNagToHashed;
}

// Hash pairs as NAG-sparse entries, in the table's order; zeros kept.
Road WriteHashPairs(DAG destination, DAG source, _ThreadLocalData *state) {
  DAG table = HashedTable(source);
  int64_t n = table == nullptr ? 0 : TableCount(table);
  SetSparseCounts(destination, 0, 0);
  SetRtableRingWord(destination, kRtableSizeWord, (Word)n);
  if (n == 0) {
    SetRtableRingData(destination, nullptr);
    return Road::kHashedToNag;
  }
  AllocateRtableData(destination);
  int d = RtableNumDims(destination), code = RtableDatatypeCodeOf(destination);
  DAG type = RtableDatatypeExpr(destination);
  TableIterator it;
  int64_t j = 0;
  for (int more = StartTableIteration(table, &it); more && j < n; more = TableIterNext(&it) != nullptr, j++) {
    Word *pair = TableIterCurrent(&it);
    DAG key = (DAG)pair[0], value = (DAG)pair[1];
    NagSparseBlock b = ReadNagSparseBlock(destination);
    for (int k = d; k >= 1; k--) b.Index(k - 1, j) = GetSparseKeyIndex(k, key);
    ConvertRtableBlock(&value, b.Element(j), 1, RTABLE_DAG, code, type);
    if ((j + 1) % kEntriesPerSafePoint == 0) SafePoint(state);
  }
  SetRtableRingWord(destination, InUseCountWord(destination), (Word)j);
  return Road::kHashedToNag;
}

// ---- Different storage codes ----

// Every pair of a hashed source stored through the destination's accessor.
Road StoreHashPairs(DAG destination, DAG source, _ThreadLocalData *state) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(destination, &store);
  if (IsNoAccessor(store)) return Road::kHashedStore;
  if (!IsSparse(destination)) {
    alignas(16) unsigned char datum[kDatumBytes] = {};
    StoreRtableDatum(datum, destination, ImmediateInt(0));
    FillRtable(destination, datum);
  }
  DAG table = HashedTable(source);
  if (table == nullptr) return Road::kHashedStore;
  TableIterator it;
  int64_t done = 0;
  for (int more = StartTableIteration(table, &it); more; more = TableIterNext(&it) != nullptr) {
    Word *pair = TableIterCurrent(&it);
    DAG key = (DAG)pair[0];
    if (!IsType(key, EXPSEQ)) key = Simplify(new2(DagTypeBits(EXPSEQ), key), 1, state);
    store(destination, key, (DAG)pair[1]);
    if (++done % kEntriesPerSafePoint == 0) SafePoint(state);
  }
  return Road::kHashedStore;
}

// NAG-sparse entries placed into rectangular data, last entry first, so that
// of two entries of one tuple the earlier one's element remains.
Road PlaceEntries(DAG destination, DAG source, _ThreadLocalData *state) {
  if (RtableData(source) == nullptr || RtableData(destination) == nullptr) return Road::kNagToRect;
  NagSparseBlock b = ReadNagSparseBlock(source);
  int d = b.dims;
  bool cOrder = RtableIsCOrder(destination);
  unsigned char *data = static_cast<unsigned char *>(RtableData(destination));
  for (int64_t e = b.inUse - 1, done = 1; e >= 0; e--, done++) {
    int64_t position = 0;
    bool inside = true;
    for (int n = 0; n < d; n++) {
      // Horner's rule from the slowest dimension to the fastest.
      int k = cOrder ? n + 1 : d - n;
      int64_t offset = b.Index(k - 1, e) - RtableLowerBound(destination, k);
      if (offset < 0 || offset >= RtableExtent(destination, k)) inside = false;
      position = position * RtableExtent(destination, k) + offset;
    }
    if (inside) memcpy(data + position * b.elementSize, b.Element(e), (size_t)b.elementSize);
    if (done % kEntriesPerSafePoint == 0) SafePoint(state);
  }
  return Road::kNagToRect;
}

// ---- The general road ----

struct PositionWalk {
  RtableRawCopyRecord raw;
  bool hasFill;
  bool transposed;
};

int64_t CopyAtPosition(void *record, DAG destination, DAG indices) {
  auto *w = static_cast<PositionWalk *>(record);
  if (!w->hasFill) {
    // Without a fill a place outside the source keeps what it holds.
    DAG from = w->transposed ? new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1)) : indices;
    if (!IsIndexInRtableBounds(w->raw.source, from)) return 1;
  }
  return w->transposed ? CopyRtableElementTransposed(&w->raw, destination, indices)
                       : CopyRtableElementAtIndex(&w->raw, destination, indices);
}

struct AccessorWalk {
  RtableStoreSeqAccessor store;
  RtableFetchSeqAccessor fetch;
  RtableElementCallback visit;
  DAG source;
  void *record;
  bool transposed;
};

int64_t VisitAtIndex(void *record, DAG destination, DAG indices) {
  auto *w = static_cast<AccessorWalk *>(record);
  DAG value = nullptr;
  if (w->transposed) {
    DAG swapped = new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1));
    if (CheckRtableIndicesInteger(w->source, swapped)) value = w->fetch(w->source, swapped);
  } else if (DagLength(indices) == (Word)RtableNumDims(w->source) + 1 && IsIndexInRtableBounds(w->source, indices)) {
    value = w->fetch(w->source, indices);
  }
  return w->visit(w->record, destination, indices, value, w->store);
}

int64_t WalkThroughAccessors(DAG destination, DAG source, RtableFetchSeqAccessor fetch, RtableElementCallback visit,
                             void *record, bool transposed) {
  AccessorWalk w{nullptr, fetch, visit, source, record, transposed};
  SelectRtableStoreSeq(destination, &w.store);
  if (w.fetch == nullptr) SelectRtableFetchSeq(source, &w.fetch);
  if (IsNoAccessor(w.store) || IsNoAccessor(w.fetch)) notimpl("rtable accessor");
  if (IsSparse(destination)) return ForEachSparseIndex(destination, VisitAtIndex, kRtableRowMajor, &w);
  return ForEachStoredIndex(destination, VisitAtIndex, kRtableRowMajor, &w);
}

Road GeneralRoad(DAG destination, DAG source, bool transposed, DAG fill, bool positionWalk) {
  int d = RtableNumDims(destination);
  RtableRawCopyRecord raw{};
  if (positionWalk && RtableDatatypeCodeOf(destination) == RtableDatatypeCodeOf(source) &&
      SameDatatypeExpr(destination, source, CurrentThreadState()) && d == RtableNumDims(source) &&
      HoldsEveryIndex(source) && RtableData(source) != nullptr && SelectRtablePositionMap(source, &raw.sourcePosition) &&
      SelectRtablePositionMap(destination, &raw.destinationPosition)) {
    raw.source = source;
    raw.elementWidth = (int32_t)GetRtableElementSize(RtableDatatypeCodeOf(destination));
    if (fill != nullptr) StoreRtableDatum(raw.fill, destination, fill);
    PositionWalk walk{raw, fill != nullptr, transposed};
    ForEachStoredIndex(destination, CopyAtPosition, kRtableRowMajor, &walk);
    return Road::kPositionWalk;
  }
  if (IsSparse(source) && RtableSparseQualifier(source) != 0 && IsPlain(source)) {
    // Both layouts are read by their any-rank fetch, which answers the zero
    // for a place outside the kept triangle instead of refusing it.
    RtableFetchSeqAccessor fetch = RtableIsNagSparse(source) ? FetchSeqOnNagSparseND : FetchSeqOnSparseND;
    WalkThroughAccessors(destination, source, fetch, StoreValueOrFill, fill, transposed);
    return Road::kQualifiedSparse;
  }
  CopyRtableThroughAccessors(destination, source, StoreValueOrFill, fill, transposed);
  return Road::kAccessorWalk;
}

// ---- The choice of a direct road ----

// The direct road the two records allow, or kAccessorWalk for the general road; the
// general road's position walk is allowed unless *noPositionWalk is set.
Road DirectRoad(DAG destination, DAG source, bool transposed, DAG fill, bool *noPositionWalk,
                _ThreadLocalData *state) {
  int d = RtableNumDims(destination);
  bool sameCode = RtableDatatypeCodeOf(destination) == RtableDatatypeCodeOf(source);
  // Direct roads: plain, same rank and datatype expression, same order unless
  // sparse.
  if (!IsPlain(destination) || !IsPlain(source) || d != RtableNumDims(source) ||
      !SameDatatypeExpr(destination, source, state) ||
      (RtableOrderCodeOf(destination) != RtableOrderCodeOf(source) && !IsSparse(destination) && !IsSparse(source)))
    return Road::kAccessorWalk;
  // Bounds.
  if (transposed) {
    if (RtableLowerBound(source, 1) != RtableLowerBound(destination, 2) ||
        RtableUpperBound(source, 1) != RtableUpperBound(destination, 2) ||
        RtableLowerBound(source, 2) != RtableLowerBound(destination, 1) ||
        RtableUpperBound(source, 2) != RtableUpperBound(destination, 1))
      return Road::kAccessorWalk;
  } else if (IsSparse(source) && fill != nullptr && IsDagZero(fill) && sameCode) {
    for (int k = 1; k <= d; k++)
      if (RtableLowerBound(source, k) != RtableLowerBound(destination, k) ||
          RtableUpperBound(destination, k) < RtableUpperBound(source, k))
        return Road::kAccessorWalk;
  } else if (IsSparse(source)) {
    if (!EqualRtableBounds(destination, source)) return Road::kAccessorWalk;
  } else if (RtableStorageSize(source) == 0) {
    return Road::kUnchanged;
  } else if (IsRect(source) && IsRect(destination) && sameCode) {
    if (RtableIsCOrder(source) || d == 0) {
      if (!EqualRtableBounds(destination, source)) return Road::kAccessorWalk;
    } else {
      for (int k = 1; k <= d; k++)
        if (RtableLowerBound(source, k) != RtableLowerBound(destination, k) ||
            (k < d && RtableUpperBound(source, k) != RtableUpperBound(destination, k)))
          return Road::kAccessorWalk;
      if (RtableUpperBound(source, d) > RtableUpperBound(destination, d)) return Road::kAccessorWalk;
      if (RtableUpperBound(source, d) < RtableUpperBound(destination, d)) {
        // The block lands at the start of the destination's data; the places
        // after it are the fill's.
        if (fill == nullptr) return Road::kAccessorWalk;
        alignas(16) unsigned char datum[kDatumBytes] = {};
        StoreRtableDatum(datum, destination, fill);
        FillRtable(destination, datum);
      }
    }
  } else if (!EqualRtableBounds(destination, source)) {
    return Road::kAccessorWalk;
  }
  int storage = RtableStorageCodeOf(destination);
  bool keeps = KeepsEverySourceIndex(destination, source, transposed);
  if (storage == RtableStorageCodeOf(source)) {
    // Equal storage codes.
    if (sameCode) {
      if (!IsSparse(source)) return CopyDenseBlock(destination, source, transposed);
      if (!keeps) return Road::kAccessorWalk;
      if (RtableIsNagSparse(source) && RtableIsNagSparse(destination))
        return CopyIndexVectors(destination, source, transposed);
      if (RtableIsHashedSparse(source) && RtableIsHashedSparse(destination))
        return CopyHashTable(destination, source, transposed, state);
      return Road::kAccessorWalk;
    }
    if (transposed) return Road::kAccessorWalk;
    if (!IsSparse(source)) {
      if (RtableData(source) == nullptr || RtableData(destination) == nullptr ||
          RtableStorageSize(destination) < RtableStorageSize(source) ||
          (storage == RTABLE_BAND && (RtableBandLower(source) != RtableBandLower(destination) ||
                                      RtableBandUpper(source) != RtableBandUpper(destination))))
        return Road::kAccessorWalk;
      ConvertRtableBlock(RtableData(source), RtableData(destination), RtableStorageSize(source),
                         RtableDatatypeCodeOf(source), RtableDatatypeCodeOf(destination),
                         RtableDatatypeExpr(destination));
      return Road::kConvertBlock;
    }
    if (!keeps) return Road::kAccessorWalk;
    if (RtableIsNagSparse(source) && RtableIsNagSparse(destination)) return ConvertEntries(destination, source);
    if (RtableIsNagSparse(source)) return InsertEntries(destination, source, state);
    if (RtableIsNagSparse(destination)) return WriteHashPairs(destination, source, state);
    return Road::kAccessorWalk;
  }
  // Different storage codes.
  if (!keeps) return Road::kAccessorWalk;
  if (RtableIsHashedSparse(source) && RtableDatatypeCodeOf(destination) == RTABLE_DAG && !transposed)
    return StoreHashPairs(destination, source, state);
  if (RtableIsNagSparse(source) && IsRect(destination) && sameCode && !transposed)
    return PlaceEntries(destination, source, state);
  if (IsSparse(destination) && IsRect(source) && sameCode && !transposed) {
    CopyRectToSparseTable[RtableDatatypeCodeOf(source)](source, destination);
    return Road::kRectToSparse;
  }
  if (IsSparse(destination) && !sameCode) *noPositionWalk = true;
  return Road::kAccessorWalk;
}

// A DAG element that is no number or string now sits in the destination
// although no store saw it go in.
void CarryLiteralMark(DAG destination, DAG source) {
  int to = RtableDatatypeCodeOf(destination), from = RtableDatatypeCodeOf(source);
  if ((to == RTABLE_DAG || to == RTABLE_CXDAG) && (from == RTABLE_DAG || from == RTABLE_CXDAG) &&
      !RtableIsLiteralOnly(source) && RtableIsLiteralOnly(destination))
    SetRtableRingLiteralOnly(destination, false);
}

}  // namespace

const char *LayoutCopyRoadName(LayoutCopyRoad road) {
  static const char *const kNames[kLayoutCopyRoadCount] = {
      "unchanged",      "drop data",    "raw block",     "transposed block", "index vectors", "hash table",
      "hash transposed", "convert block", "convert entries", "NAG to hashed",  "hashed to NAG", "hashed store",
      "NAG to rect",    "rect to sparse", "position walk", "qualified sparse", "accessor walk"};
  int k = (int)road;
  return k >= 0 && k < kLayoutCopyRoadCount ? kNames[k] : "?";
}

LayoutCopyRoad CopyRtableDataByRoad(DAG destination, DAG source, int transposed, DAG fill) {
  if (destination == source || (RtableData(destination) != nullptr && RtableData(destination) == RtableData(source)))
    return Road::kUnchanged;
  _ThreadLocalData *state = CurrentThreadState();
  // Rows for columns is a two-dimensional notion.
  bool swap = transposed != 0 && RtableNumDims(destination) == 2 && RtableNumDims(source) == 2;
  bool noPositionWalk = false;
  Road road = DirectRoad(destination, source, swap, fill, &noPositionWalk, state);
  if (road == Road::kUnchanged) return road;
  if (road == Road::kAccessorWalk) road = GeneralRoad(destination, source, swap, fill, !noPositionWalk);
  CarryLiteralMark(destination, source);
  if (RtableIsPendingEval(source)) {
    SetRtableRingPendingEval(destination, true);
    rtable_eval(destination, 1);
  }
  return road;
}

void CopyRtableData(DAG destination, DAG source, int transposed, DAG fill) {
  CopyRtableDataByRoad(destination, source, transposed, fill);
}

int64_t CopyRtableThroughAccessors(DAG destination, DAG source, RtableElementCallback visit, void *record,
                                   int transposed) {
  bool swap = transposed != 0 && RtableNumDims(destination) == 2 && RtableNumDims(source) == 2;
  return WalkThroughAccessors(destination, source, nullptr, visit, record, swap);
}

int StoreValueOrFill(void *fill, DAG destination, DAG indices, DAG value, RtableStoreSeqAccessor store) {
  if (value == nullptr) value = static_cast<DAG>(fill);
  if (value != nullptr) store(destination, indices, value);
  return 1;
}

int64_t GetSparseKeyIndex(int d, DAG key) {
  DAG index;
  if (IsType(key, EXPSEQ)) {
    if ((Word)d >= DagLength(key)) KernelException(kMsgSparseKeyIncomplete);
    index = DagOp(key, (Word)d);
  } else {
    if (d != 1) KernelException(kMsgSparseKeyIncomplete);
    index = key;
  }
  if (!IsImmediate(index) && !IsType(index, INTPOS) && !IsType(index, INTNEG))
    KernelException(kMsgSparseKeyNotInteger);
  return RtableIndexValue(index);
}
