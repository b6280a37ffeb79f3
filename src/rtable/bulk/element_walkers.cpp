// The element walkers and their index-walk adapters.
#include "rtable/bulk/element_walkers.h"

#include <cstring>

#include "eval/errors.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_messages.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

namespace {

// The widest element (two words: complex(sfloat), complex[8]).
constexpr size_t kMaxDatumBytes = 16;

// The NAG-sparse element fetchers in datatype-code order.
typedef DAG (*RtableElementFetcher)(DAG rtable, int64_t position, _ThreadLocalData *state);
constexpr RtableElementFetcher kFetchElementAsDagTable[kRtableMaxDatatypeCode + 1] = {
    FetchElementAsDagDag,       FetchElementAsDagCxDag,   FetchElementAsDagInteger8,
    FetchElementAsDagInteger16, FetchElementAsDagInteger32, FetchElementAsDagInteger64,
    FetchElementAsDagFloat64,   FetchElementAsDagComplex, FetchElementAsDagFloat32};

// ---- Slot-0 adapters of the scan and the visitor ----

struct ValueScanRecord {
  RtableEntryValueCallback callback;
  void *userData;
};
// The scan hands slot 0 the element's DAG itself.
int64_t ScanValueAdapter(void *record, void *element) {
  auto *r = static_cast<ValueScanRecord *>(record);
  return r->callback(r->userData, static_cast<DAG>(element));
}

struct UpdateVisitRecord {
  RtableEntryCallback callback;
  void *userData;
};
// The visitor hands slot 0 the address of a DAG word.
int64_t UpdateVisitAdapter(void *record, void *element) {
  auto *r = static_cast<UpdateVisitRecord *>(record);
  return r->callback(r->userData, static_cast<DAG *>(element));
}

int VisitStored(DAG rtable, RtableEntryCallback callback, void *userData) {
  UpdateVisitRecord record{callback, userData};
  RtableVisitor visitor{};
  visitor.scanned = rtable;
  visitor.userData = &record;
  visitor.callbacks[RTABLE_DAG] = UpdateVisitAdapter;
  visitor.visitUnstoredZero = 1;
  visitor.forward = RtableNumDims(rtable) <= 1 ? 1 : 0;
  return VisitRtable(&visitor) != 0 ? 1 : 0;
}

RtableFetchSeqAccessor FetchAccessorOf(DAG rtable) {
  RtableFetchSeqAccessor fetch = nullptr;
  SelectRtableFetchSeq(rtable, &fetch);
  return fetch;
}
RtableStoreSeqAccessor StoreAccessorOf(DAG rtable) {
  RtableStoreSeqAccessor store = nullptr;
  SelectRtableStoreSeq(rtable, &store);
  return store;
}

int FetchedWalk(DAG rtable, bool everyIndex, RtableEntryValueCallback callback, void *userData) {
  RtableFetchedValueRecord record{FetchAccessorOf(rtable), callback, userData};
  int64_t r = everyIndex ? ForEachRtableIndex(rtable, CallWithFetchedValue, kRtableRowMajor, &record)
                         : ForEachStoredIndex(rtable, CallWithFetchedValue, kRtableRowMajor, &record);
  return r != 0 ? 1 : 0;
}

// ---- Counts by shape ----

// The number of positions, raising when a signed word cannot count them.
int64_t CountedExtent(DAG rtable) {
  int64_t n = ComputeRtableExtent(rtable);
  if (n == -1) KernelException(kMsgRtableIndexOverflow);
  return n;
}

// The positions whose indices are all equal: (smallest upper bound) -
// (largest lower bound) + 1, none when that is not positive.
int64_t DiagonalCount(DAG rtable) {
  int d = RtableNumDims(rtable);
  if (d == 0) return 0;
  int64_t upper = RtableUpperBound(rtable, 1), lower = RtableLowerBound(rtable, 1);
  for (int k = 2; k <= d; k++) {
    if (RtableUpperBound(rtable, k) < upper) upper = RtableUpperBound(rtable, k);
    if (RtableLowerBound(rtable, k) > lower) lower = RtableLowerBound(rtable, k);
  }
  if (upper < lower) return 0;
  int64_t count;
  if (__builtin_sub_overflow(upper, lower, &count) || __builtin_add_overflow(count, 1, &count))
    KernelException(kMsgRtableIndexOverflow);
  return count;
}

// callback(value) n times; 0 as soon as a call stops the walk.
int OfferRepeatedly(int64_t n, DAG value, RtableEntryValueCallback callback, void *userData) {
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t i = 0; i < n; i++) {
    if (callback(userData, value) == 0) return 0;
    if ((i + 1) % element_scans::kElementsPerSafePoint == 0) SafePoint(state);
  }
  return 1;
}

int CountShapedEntries(DAG rtable, RtableEntryValueCallback callback, void *userData) {
  DAG function = DagOp(RtableIndexingSeq(rtable), 1);
  DAG params = GetIndexingFunctionParams(function);
  switch (GetRtableShapeCode(function)) {
    case RTABLE_INDEX_ZERO: return 1;
    case RTABLE_INDEX_CONSTANT:
      return OfferRepeatedly(CountedExtent(rtable), DagOp(params, 1), callback, userData);
    case RTABLE_INDEX_SCALAR: {
      if (RtableNumDims(rtable) == 1) return callback(userData, DagOp(params, 2)) != 0 ? 1 : 0;
      // The value stands on the diagonal; every other position holds zero,
      // offered once as for an unstored zero.
      int64_t positions = CountedExtent(rtable), diagonal = DiagonalCount(rtable);
      if (OfferRepeatedly(diagonal, DagOp(params, 1), callback, userData) == 0) return 0;
      if (positions > diagonal && callback(userData, GetRtableZero(rtable)) == 0) return 0;
      return 1;
    }
    case RTABLE_INDEX_IDENTITY: return OfferRepeatedly(DiagonalCount(rtable), ImmediateInt(1), callback, userData);
    case RTABLE_INDEX_UNIUPPTRI:
    case RTABLE_INDEX_UNILOWTRI:
      if (OfferRepeatedly(DiagonalCount(rtable), ImmediateInt(1), callback, userData) == 0) return 0;
      return FetchedWalk(rtable, false, callback, userData);
    case RTABLE_INDEX_UNIT: return callback(userData, ImmediateInt(1)) != 0 ? 1 : 0;
    case RTABLE_INDEX_BAND:
    case RTABLE_INDEX_DIAGONAL:
    case RTABLE_INDEX_UPPHESSEN:
    case RTABLE_INDEX_LOWHESSEN:
    case RTABLE_INDEX_UPPTRI:
    case RTABLE_INDEX_LOWTRI: return FetchedWalk(rtable, false, callback, userData);
    default: return FetchedWalk(rtable, true, callback, userData);
  }
}

// ---- The same-layout test of the map ----

// True when the callback gives back the very word it was handed; the image
// is remembered for the integers 0 and 1.
bool KeepsValue(MappedValueMemo *memo, DAG value) {
  DAG v = value;
  if (memo->callback(memo->userData, &v) == 0) return false;
  if (value == ImmediateInt(0)) memo->zeroImage = v;
  if (value == ImmediateInt(1)) memo->oneImage = v;
  return v == value;
}

bool KeepsZero(MappedValueMemo *memo) {
  if (memo->zeroImage != nullptr) return memo->zeroImage == ImmediateInt(0);
  return KeepsValue(memo, ImmediateInt(0));
}
bool KeepsOne(MappedValueMemo *memo) {
  if (memo->oneImage != nullptr) return memo->oneImage == ImmediateInt(1);
  return KeepsValue(memo, ImmediateInt(1));
}

// Whether the source's storage can carry the images: the callback keeps
// every value its shapes fix.
bool SameLayoutOpen(DAG destination, DAG source, MappedValueMemo *memo) {
  if (RtableDatatypeCodeOf(destination) != RtableDatatypeCodeOf(source) ||
      RtableDatatypeExpr(destination) != RtableDatatypeExpr(source) ||
      !CompareRtableIndexFunctions(destination, source))
    return false;
  DAG functions = RtableIndexingSeq(source);
  for (int k = 1; k <= RtableIndexingCount(source); k++) {
    DAG function = DagOp(functions, k), params = GetIndexingFunctionParams(function);
    switch (GetRtableShapeCode(function)) {
      case RTABLE_INDEX_ZERO:
      case RTABLE_INDEX_BAND:
      case RTABLE_INDEX_DIAGONAL:
      case RTABLE_INDEX_UPPHESSEN:
      case RTABLE_INDEX_LOWHESSEN:
      case RTABLE_INDEX_UPPTRI:
      case RTABLE_INDEX_LOWTRI:
        if (!KeepsZero(memo)) return false;
        break;
      case RTABLE_INDEX_CONSTANT:
        if (!KeepsValue(memo, DagOp(params, 1))) return false;
        break;
      case RTABLE_INDEX_SCALAR:
        if (!KeepsZero(memo)) return false;
        if (!KeepsValue(memo, DagOp(params, RtableNumDims(source) == 1 ? 2 : 1))) return false;
        break;
      case RTABLE_INDEX_IDENTITY:
      case RTABLE_INDEX_UNIUPPTRI:
      case RTABLE_INDEX_UNILOWTRI:
      case RTABLE_INDEX_UNIT:
        if (!KeepsZero(memo) || !KeepsOne(memo)) return false;
        break;
      case RTABLE_INDEX_SYMMETRIC: return true;
      default: return false;
    }
  }
  return true;
}

// ---- The roads of the map ----

int MapDense(DAG destination, DAG source, RtableEntryCallback callback, void *userData) {
  if (RtableData(source) != nullptr) {
    AllocateRtableData(destination);
    int64_t bytes = GetRtableDataBytes(destination), have = GetRtableDataBytes(source);
    if (have < bytes) bytes = have;
    if (bytes > 0) memcpy(RtableData(destination), RtableData(source), (size_t)bytes);
  } else {
    SetRtableRingData(destination, nullptr);
    return 1;
  }
  if (!RtableHasIndexingFunctions(destination)) return VisitStored(destination, callback, userData);
  RtableUpdateRecord record{FetchAccessorOf(destination), StoreAccessorOf(destination), callback, userData};
  return ForEachStoredIndex(destination, UpdateAtIndex, kRtableRowMajor, &record) != 0 ? 1 : 0;
}

void InsertHashed(DAG table, Word key, Word value) {
  switch (TableKindOf(table)) {
    case kDynHashTable: DynHashInsertUnique(table, key, value); break;
    case kCacheTable: CacheInsert(table, key, value); break;
    default: HashReplace(key, value, table); break;
  }
}

int MapHashed(DAG destination, DAG source, RtableEntryCallback callback, void *userData) {
  DAG from = static_cast<DAG>(RtableData(source));
  DAG to = static_cast<DAG>(AllocateRtableData(destination));
  if (from == nullptr) return 1;
  DAG zero = GetRtableZero(destination);
  _ThreadLocalData *state = CurrentThreadState();
  // A collection may empty a Cache's temporary pairs under the iterator.
  SuspendCollections suspend(state, TableKindOf(from) == kCacheTable);
  TableIterator it;
  if (!StartTableIteration(from, &it)) return 1;
  int64_t done = 0;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG v = (DAG)pair[1];
    if (callback(userData, &v) == 0) return 0;
    // Only the zero word itself is left out: another zero is an entry.
    if (v != zero) InsertHashed(to, pair[0], (Word)v);
    if (++done % element_scans::kElementsPerSafePoint == 0) SafePoint(state);
  }
  return 1;
}

int MapNagSparse(DAG destination, DAG source, RtableEntryCallback callback, void *userData) {
  _ThreadLocalData *state = CurrentThreadState();
  AllocateRtableData(destination);
  Word length = DagLength(destination);
  SetRtableRingWord(destination, length - 2, 0);
  SetRtableRingWord(destination, length - 3, 0);
  if (RtableData(source) == nullptr) return 1;
  int d = RtableNumDims(source), sourceCode = RtableDatatypeCodeOf(source);
  bool literalOnly = RtableDatatypeCodeOf(destination) == RTABLE_DAG;
  int64_t tuple[kRtableMaxDims];
  for (int64_t e = 0;; e++) {
    // The source's words are read again after every callback.
    NagSparseBlock from = ReadNagSparseBlock(source);
    if (e >= from.inUse) break;
    for (int k = 0; k < d; k++) tuple[k] = from.Index(k, e);
    DAG v = kFetchElementAsDagTable[sourceCode](source, e, state);
    if (callback(userData, &v) == 0) return 0;
    alignas(16) unsigned char datum[kMaxDatumBytes] = {};
    StoreRtableDatum(datum, destination, v);
    if (literalOnly) {
      DAG element;
      memcpy(&element, datum, sizeof element);
      if (IsNode(element) && DagType(element) > STRING && RtableIsLiteralOnly(destination))
        SetRtableRingLiteralOnly(destination, false);
    }
    {
      AddressLockRegion lock(destination, state);
      FindNagSparseSlot(destination, -1, tuple, datum);
    }
    if ((e + 1) % element_scans::kElementsPerSafePoint == 0) SafePoint(state);
  }
  return 1;
}

// The destination made a plain rectangular rtable of its own bounds.
void MakeRectangular(DAG destination) {
  int d = RtableNumDims(destination);
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 1; k <= d; k++) {
    bounds[2 * k - 2] = RtableLowerBound(destination, k);
    bounds[2 * k - 1] = RtableUpperBound(destination, k);
  }
  int64_t count = ComputeRtableStorageSize(bounds, d, RTABLE_RECT, 0, 0);
  // The storage parameters of band and sparse storage are not rectangular words.
  Word length = RtableNodeLength(d, RTABLE_RECT, RtableDatatypeCodeOf(destination), false);
  if (DagLength(destination) > length) ShrinkDag(destination, DagLength(destination), length);
  Word flags = RtableFlags(destination) & ~(kRtableStorageMask << kRtableStorageShift);
  SetRtableFlagsWord(destination, flags | (Word(RTABLE_RECT) << kRtableStorageShift));
  BuildRtableChain(destination, EmptyExpseq);
  destination[kRtableSizeWord] = (Word)count;
  if (d <= kRtableMaxGrowableDims) destination[kRtableCapacityWord] = (Word)count;
  AllocateRtableData(destination);
}

// The combine function of the general road: the remembered images of 0 and 1,
// the callback's for any other entry.
int64_t StoreMappedValue(void *data, DAG destination, DAG indices, DAG a, RtableStoreSeqAccessor store) {
  auto *memo = static_cast<MappedValueMemo *>(data);
  DAG v = a;
  if (a == ImmediateInt(0) && memo->zeroImage != nullptr) {
    v = memo->zeroImage;
  } else if (a == ImmediateInt(1) && memo->oneImage != nullptr) {
    v = memo->oneImage;
  } else if (memo->callback(memo->userData, &v) == 0) {
    return 0;
  }
  store(destination, indices, v);
  return 1;
}

int MapGeneral(DAG destination, DAG source, MappedValueMemo *memo) {
  MakeRectangular(destination);
  RtableCombineRecord record{StoreAccessorOf(destination), FetchAccessorOf(source), StoreMappedValue, source, 0,
                             memo};
  return ForEachStoredIndex(destination, CombineAtIndex, kRtableRowMajor, &record) != 0 ? 1 : 0;
}

}  // namespace

// ---- Adapters ----

int64_t CallWithFetchedValue(void *record, DAG rtable, DAG indices) {
  auto *r = static_cast<RtableFetchedValueRecord *>(record);
  DAG v = r->fetch(rtable, indices);
  if (IsNode(v) && !IsSimplified(v)) v = Simplify(v, 1, CurrentThreadState());
  return r->callback(r->userData, v);
}

int64_t UpdateAtIndex(void *record, DAG rtable, DAG indices) {
  auto *r = static_cast<RtableUpdateRecord *>(record);
  DAG v = r->fetch(rtable, indices);
  if (r->callback(r->userData, &v) == 0) return 0;
  r->store(rtable, indices, v);
  return 1;
}

int64_t CallWithIndexAndValue(void *record, DAG rtable, DAG indices) {
  auto *r = static_cast<RtableIndexedValueRecord *>(record);
  return r->callback(r->userData, r->fetch(rtable, indices), indices);
}

int64_t CallWithStoreAccessor(void *record, DAG rtable, DAG indices) {
  auto *r = static_cast<RtableStoreAccessorRecord *>(record);
  return r->callback(r->userData, rtable, indices, r->store);
}

int64_t CombineAtIndex(void *record, DAG destination, DAG indices) {
  auto *r = static_cast<RtableCombineRecord *>(record);
  DAG a = IsIndexInRtableBounds(r->source, indices) ? r->fetch(r->source, indices) : nullptr;
  return r->combine(r->combineData, destination, indices, a, r->store);
}

int64_t CombineAtTransposedIndex(void *record, DAG destination, DAG indices) {
  auto *r = static_cast<RtableCombineRecord *>(record);
  DAG swapped = new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1));
  DAG a = CheckRtableIndicesInteger(r->source, swapped) ? r->fetch(r->source, swapped) : nullptr;
  return r->combine(r->combineData, destination, indices, a, r->store);
}

int64_t ForwardIndexCallback(void *record, DAG rtable, DAG indices) {
  auto *r = static_cast<RtableForwardRecord *>(record);
  return r->callback(r->first, r->second, rtable, indices);
}

int64_t CompareAtIndex(void *record, DAG rtable, DAG indices) {
  auto *r = static_cast<RtableCompareRecord *>(record);
  DAG b = CheckRtableIndicesInteger(r->second, indices) ? r->fetchSecond(r->second, indices) : nullptr;
  DAG a = r->fetchFirst(rtable, indices);
  return r->compare(r->compareData, indices, a, b);
}

int64_t CombinePairAtIndex(void *record, DAG rtable, DAG indices) {
  auto *r = static_cast<RtablePairCombineRecord *>(record);
  DAG a = CheckRtableIndicesInteger(r->a, indices) ? r->fetchA(r->a, indices) : nullptr;
  DAG b = CheckRtableIndicesInteger(r->b, indices) ? r->fetchB(r->b, indices) : nullptr;
  return r->combine(r->combineData, rtable, indices, a, b, r->extra);
}

// ---- Walkers ----

int ScanRtableValues(DAG rtable, RtableEntryValueCallback callback, void *userData) {
  ValueScanRecord record{callback, userData};
  RtableScan scan{};
  scan.scanned = rtable;
  scan.userData = &record;
  scan.callbacks[RTABLE_DAG] = ScanValueAdapter;
  scan.visitUnstoredZero = 1;
  scan.forward = 0;
  return ScanRtableElements(&scan) != 0 ? 1 : 0;
}

int ForEachRtableEntryOfRing(DAG rtable, RtableEntryValueCallback callback, void *userData) {
  if (!RtableHasIndexingFunctions(rtable)) return ScanRtableValues(rtable, callback, userData);
  return FetchedWalk(rtable, true, callback, userData);
}

int CountRtableEntries(DAG rtable, RtableEntryValueCallback callback, void *userData) {
  int count = RtableIndexingCount(rtable);
  if (count == 0) return ScanRtableValues(rtable, callback, userData);
  if (count > 1) return FetchedWalk(rtable, true, callback, userData);
  return CountShapedEntries(rtable, callback, userData);
}

int ForEachRtableStored(DAG rtable, RtableEntryCallback callback, void *userData) {
  return VisitStored(rtable, callback, userData);
}

void UpdateRtableEntries(DAG rtable, RtableEntryCallback callback, void *userData) {
  if (!RtableHasIndexingFunctions(rtable)) {
    VisitStored(rtable, callback, userData);
    return;
  }
  RtableUpdateRecord record{FetchAccessorOf(rtable), StoreAccessorOf(rtable), callback, userData};
  ForEachStoredIndex(rtable, UpdateAtIndex, kRtableRowMajor, &record);
}

int WalkRtableIndices(DAG rtable, RtableIndexedValueCallback callback, void *userData) {
  RtableIndexedValueRecord record{FetchAccessorOf(rtable), callback, userData};
  return ForEachStoredIndex(rtable, CallWithIndexAndValue, kRtableRowMajor, &record) != 0 ? 1 : 0;
}

void ForEachRtableStorePosition(DAG rtable, RtablePositionCallback callback, void *userData) {
  RtableStoreAccessorRecord record{StoreAccessorOf(rtable), callback, userData};
  if (IsSparseStorageCode(RtableStorageCodeOf(rtable)))
    ForEachSparseIndex(rtable, CallWithStoreAccessor, kRtableRowMajor, &record);
  else
    ForEachStoredIndex(rtable, CallWithStoreAccessor, kRtableRowMajor, &record);
}

int MapRtableEntries(DAG destination, DAG source, RtableEntryCallback callback, void *userData) {
  MappedValueMemo memo{callback, nullptr, nullptr, userData};
  if (!SameLayoutOpen(destination, source, &memo)) return MapGeneral(destination, source, &memo);
  if (!IsSparseStorageCode(RtableStorageCodeOf(source))) return MapDense(destination, source, callback, userData);
  if (RtableIsHashedSparse(source)) return MapHashed(destination, source, callback, userData);
  return MapNagSparse(destination, source, callback, userData);
}
