// Value iteration and the comparisons of whole rtables. A built-in shape's
// implicit values are offered as constants, without reading element data,
// and only where some position of the rtable holds them: an n x 1 lower
// triangle has no zero above its diagonal to offer.
#include "rtable/bulk/iteration.h"

#include <algorithm>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "modules/modules.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/bulk/element_walkers.h"
#include "rtable/bulk/pair_visitor.h"
#include "rtable/index_checks.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

// ---- The walks under IterateRtable ----

struct TestRecord {
  RtableValueTest test;
  void *userData;
};

int64_t OfferScannedValue(void *record, void *element) {
  auto *r = static_cast<TestRecord *>(record);
  return r->test(r->userData, static_cast<DAG>(element));
}

RtableFetchedValueRecord FetchRecord(DAG r, RtableValueTest test, void *userData) {
  RtableFetchedValueRecord record{nullptr, test, userData};
  SelectRtableFetchSeq(r, &record.fetch);
  if (IsNoAccessor(record.fetch)) notimpl("rtable fetch accessor");
  return record;
}

int64_t WalkEveryIndex(DAG r, RtableValueTest test, void *userData) {
  RtableFetchedValueRecord record = FetchRecord(r, test, userData);
  return ForEachRtableIndex(r, CallWithFetchedValue, kRtableRowMajor, &record);
}

int64_t WalkStoredIndices(DAG r, RtableValueTest test, void *userData) {
  RtableFetchedValueRecord record = FetchRecord(r, test, userData);
  return ForEachStoredIndex(r, CallWithFetchedValue, kRtableRowMajor, &record);
}

// ---- Where a shape's implicit values lie ----

bool HasEmptyDimension(DAG r) {
  for (int k = 1; k <= RtableNumDims(r); k++)
    if (RtableUpperBound(r, k) < RtableLowerBound(r, k)) return true;
  return false;
}

// Positions (i, i, ..., i) inside every dimension's bounds.
int64_t DiagonalCount(DAG r) {
  if (RtableNumDims(r) == 0 || HasEmptyDimension(r)) return 0;
  int64_t low = RtableLowerBound(r, 1), high = RtableUpperBound(r, 1);
  for (int k = 2; k <= RtableNumDims(r); k++) {
    low = std::max(low, RtableLowerBound(r, k));
    high = std::min(high, RtableUpperBound(r, k));
  }
  return high < low ? 0 : high - low + 1;
}

// More positions than `count`; an extent beyond 64 bits counts as more.
bool MorePositionsThan(DAG r, int64_t count) {
  int64_t extent = ComputeRtableExtent(r);
  return extent == -1 || extent > count;
}

// Whether some position (i, j) has i - j > below or j - i > above: a place
// outside the band of a two-dimensional shape.
bool HasPlaceOutsideBand(DAG r, int64_t below, int64_t above) {
  if (HasEmptyDimension(r)) return false;
  if (RtableNumDims(r) != 2) return MorePositionsThan(r, 0);
  int64_t l1 = RtableLowerBound(r, 1), u1 = RtableUpperBound(r, 1);
  int64_t l2 = RtableLowerBound(r, 2), u2 = RtableUpperBound(r, 2);
  // Differences in doubles: bounds near the ends of the 64-bit range.
  return (double)u1 - (double)l2 > (double)below || (double)u2 - (double)l1 > (double)above;
}

// The zero a shaped rtable holds somewhere outside what its storage keeps.
bool ShapeHoldsZero(DAG r, int shape, DAG params) {
  // Sparse storage may leave places inside the shape unstored too.
  if (IsSparseStorageCode(RtableStorageCodeOf(r))) return !HasEmptyDimension(r);
  constexpr int64_t kNoLimit = INT64_MAX;
  switch (shape) {
    case RTABLE_INDEX_BAND: {
      int64_t below = 0, above = 0;
      Word n = DagLength(params) - 1;
      if (n >= 1) below = RtableIndexValue(DagOp(params, 1));
      above = n >= 2 ? RtableIndexValue(DagOp(params, 2)) : below;
      return HasPlaceOutsideBand(r, below, above);
    }
    case RTABLE_INDEX_DIAGONAL: return HasPlaceOutsideBand(r, 0, 0);
    case RTABLE_INDEX_UPPHESSEN: return HasPlaceOutsideBand(r, 1, kNoLimit);
    case RTABLE_INDEX_LOWHESSEN: return HasPlaceOutsideBand(r, kNoLimit, 1);
    case RTABLE_INDEX_UPPTRI: case RTABLE_INDEX_UNIUPPTRI: return HasPlaceOutsideBand(r, 0, kNoLimit);
    case RTABLE_INDEX_LOWTRI: case RTABLE_INDEX_UNILOWTRI: return HasPlaceOutsideBand(r, kNoLimit, 0);
    default: return !HasEmptyDimension(r);
  }
}

// The value of scalar[v] (more than one dimension) or scalar[i, v] (one),
// and whether some position holds it.
DAG ScalarValue(DAG r, DAG params, bool *held, int64_t *heldCount) {
  Word n = DagLength(params) - 1;
  if (RtableNumDims(r) == 1) {
    DAG v = n >= 2 ? DagOp(params, 2) : ImmediateInt(0);
    int64_t i = n >= 1 ? RtableIndexValue(DagOp(params, 1)) : 0;
    *held = RtableLowerBound(r, 1) <= i && i <= RtableUpperBound(r, 1);
    *heldCount = *held ? 1 : 0;
    return v;
  }
  *heldCount = DiagonalCount(r);
  *held = *heldCount > 0;
  return n >= 1 ? DagOp(params, 1) : ImmediateInt(0);
}

// unit[j]: the 1 at j of a one-dimensional rtable.
int64_t UnitOnes(DAG r, DAG params) {
  if (RtableNumDims(r) != 1 || DagLength(params) < 2) return DiagonalCount(r);
  int64_t j = RtableIndexValue(DagOp(params, 1));
  return RtableLowerBound(r, 1) <= j && j <= RtableUpperBound(r, 1) ? 1 : 0;
}

int64_t IterateShaped(DAG r, RtableValueTest test, void *userData) {
  DAG function = DagOp(RtableIndexingSeq(r), 1);
  int shape = GetRtableShapeCode(function);
  DAG params = GetIndexingFunctionParams(function);
  DAG zero = ImmediateInt(0), one = ImmediateInt(1);
  switch (shape) {
    case RTABLE_INDEX_ZERO:
      return MorePositionsThan(r, 0) ? test(userData, zero) : 1;
    case RTABLE_INDEX_CONSTANT: {
      DAG v = DagLength(params) >= 2 ? DagOp(params, 1) : zero;
      return MorePositionsThan(r, 0) ? test(userData, v) : 1;
    }
    case RTABLE_INDEX_SCALAR: {
      bool held = false;
      int64_t count = 0;
      DAG v = ScalarValue(r, params, &held, &count);
      if (MorePositionsThan(r, count) && test(userData, zero) == 0) return 0;
      if (held && test(userData, v) == 0) return 0;
      return 1;
    }
    case RTABLE_INDEX_IDENTITY: case RTABLE_INDEX_UNIT: {
      int64_t ones = shape == RTABLE_INDEX_UNIT ? UnitOnes(r, params) : DiagonalCount(r);
      if (MorePositionsThan(r, ones) && test(userData, zero) == 0) return 0;
      return ones > 0 ? test(userData, one) : 1;
    }
    case RTABLE_INDEX_UNIUPPTRI: case RTABLE_INDEX_UNILOWTRI:
      if (ShapeHoldsZero(r, shape, params) && test(userData, zero) == 0) return 0;
      if (DiagonalCount(r) > 0 && test(userData, one) == 0) return 0;
      return WalkStoredIndices(r, test, userData);
    case RTABLE_INDEX_BAND: case RTABLE_INDEX_DIAGONAL: case RTABLE_INDEX_UPPHESSEN: case RTABLE_INDEX_LOWHESSEN:
    case RTABLE_INDEX_UPPTRI: case RTABLE_INDEX_LOWTRI:
      if (ShapeHoldsZero(r, shape, params) && test(userData, zero) == 0) return 0;
      return WalkStoredIndices(r, test, userData);
    default:
      // The mirrored shapes and user functions: no storage enumerates them.
      return WalkEveryIndex(r, test, userData);
  }
}

// ---- The predicates' tests ----

int64_t IsNumericValue(void *, DAG v) {
  if (IsImmediate(v)) return 1;
  switch (HeaderType(v[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: return 1;
    default: return 0;
  }
}

int64_t IsNameOrStringValue(void *kind, DAG v) {
  int k = *static_cast<int *>(kind);
  bool name = IsType(v, NAME), string = IsType(v, STRING);
  return k == 0 ? (name || string) : k == 1 ? name : string;
}

int64_t IsRealValue(void *, DAG v) { return IsRealValued(v) ? 1 : 0; }

// An object: a MODULE whose definition's first option is `object` (any
// spelling of the name) or a call of it.
bool HasLessThanMember(DAG v) {
  if (!IsType(v, MODULE) || !IsObjectModuleOfAnyName(v)) return false;
  return LookupModuleMember(v, naminstall("<")) != nullptr;
}

int64_t StopAtObjectWithLessThan(void *found, DAG v) {
  bool *flag = static_cast<bool *>(found);
  *flag = HasLessThanMember(v);
  return *flag ? 0 : 1;
}

bool IsComplexDatatype(int code) { return code == RTABLE_CXDAG || code == RTABLE_COMPLEX; }

// ---- EqualRtables ----

bool SameBoundPairs(DAG a, DAG b) {
  int d = RtableNumDims(a);
  if (d != RtableNumDims(b)) return false;
  for (int k = 1; k <= d; k++)
    if (RtableLowerBound(a, k) != RtableLowerBound(b, k) || RtableUpperBound(a, k) != RtableUpperBound(b, k))
      return false;
  return true;
}

bool IsVectorSubtype(int subtype) { return subtype == RTABLE_COLUMN || subtype == RTABLE_ROW; }

// Same storage code and, for band storage, the same widths: the blocks then
// lay out the same positions at the same offsets.
bool SameStorageLayout(DAG a, DAG b) {
  int storage = RtableStorageCodeOf(a);
  if (storage != RtableStorageCodeOf(b)) return false;
  if (storage == RTABLE_BAND) return RtableBandLower(a) == RtableBandLower(b) && RtableBandUpper(a) == RtableBandUpper(b);
  return true;
}

constexpr RtablePairCallback kEqualElementCallbacks[kRtableMaxDatatypeCode + 1] = {
    EqualElementsDag,       EqualElementsCxDag,   EqualElementsInteger8, EqualElementsInteger16, EqualElementsInteger32,
    EqualElementsInteger64, EqualElementsFloat64, EqualElementsComplex,  EqualElementsFloat32};

int CompareBlocks(DAG a, DAG b) {
  int64_t bounds[2 * kRtableMaxDims];
  int d = RtableNumDims(a);
  for (int k = 1; k <= d; k++) bounds[2 * k - 2] = RtableLowerBound(a, k), bounds[2 * k - 1] = RtableUpperBound(a, k);
  RtablePairVisitor visitor{};
  visitor.first = a;
  visitor.second = b;
  visitor.userData = nullptr;
  for (int code = 0; code <= kRtableMaxDatatypeCode; code++) visitor.callbacks[code] = kEqualElementCallbacks[code];
  visitor.bounds = bounds;
  visitor.boundCount = d;
  visitor.fill = ImmediateInt(0);
  return VisitRtableByDatatype(&visitor) != 0;
}

// Equal when the same word, unequal when b lies outside the second rtable.
int64_t ComparePairForEquality(void *state, DAG, DAG a, DAG b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return CompareValuesForEquality(a, b, static_cast<_ThreadLocalData *>(state)) != 0;
}

int CompareByFetching(DAG a, DAG b) {
  RtableCompareRecord record{nullptr, nullptr, ComparePairForEquality, 0, b, CurrentThreadState()};
  SelectRtableFetchSeq(a, &record.fetchFirst);
  SelectRtableFetchSeq(b, &record.fetchSecond);
  if (IsNoAccessor(record.fetchFirst) || IsNoAccessor(record.fetchSecond)) notimpl("rtable fetch accessor");
  bool storedOnly = CompareRtableIndexFunctions(a, b) && SameStorageLayout(a, b) &&
                    !IsSparseStorageCode(RtableStorageCodeOf(a));
  int64_t answer = storedOnly ? ForEachStoredIndex(a, CompareAtIndex, kRtableRowMajor, &record)
                              : ForEachRtableIndex(a, CompareAtIndex, kRtableRowMajor, &record);
  return answer != 0;
}

}  // namespace

int64_t IterateRtable(DAG r, RtableValueTest test, void *userData) {
  int count = RtableIndexingCount(r);
  if (count == 0) {
    TestRecord record{test, userData};
    RtableScan scan{};
    scan.scanned = r;
    scan.userData = &record;
    scan.callbacks[0] = OfferScannedValue;
    scan.visitUnstoredZero = 1;
    scan.forward = 0;
    return ScanRtableElements(&scan);
  }
  if (count > 1) return WalkEveryIndex(r, test, userData);
  return IterateShaped(r, test, userData);
}

int AreRtableEntriesNumeric(DAG r) {
  int code = RtableDatatypeCodeOf(r);
  // A complex datatype may hold a real element, but not only those.
  if (code != RTABLE_DAG && !IsComplexDatatype(code) && !HasUserIndexingFunction(r)) return 1;
  return IterateRtable(r, IsNumericValue, nullptr) != 0;
}

int AreRtableEntriesNamesOrStrings(DAG r, int kind) {
  if (RtableDatatypeCodeOf(r) != RTABLE_DAG) return 0;
  if (!HasUserIndexingFunction(r)) {
    int64_t bounds[2 * kRtableMaxDims];
    int d = RtableNumDims(r);
    for (int k = 1; k <= d; k++) bounds[2 * k - 2] = RtableLowerBound(r, k), bounds[2 * k - 1] = RtableUpperBound(r, k);
    int storage = RtableStorageCodeOf(r);
    int64_t p1 = storage == RTABLE_BAND ? RtableBandLower(r) : 0, p2 = storage == RTABLE_BAND ? RtableBandUpper(r) : 0;
    if (!IsSparseStorageCode(storage) && RtableStorageSize(r) > ComputeRtableStorageSize(bounds, d, storage, p1, p2))
      return 0;
  }
  return IterateRtable(r, IsNameOrStringValue, &kind) != 0;
}

int AreRtableEntriesReal(DAG r) {
  int code = RtableDatatypeCodeOf(r);
  if (IsComplexDatatype(code)) return 0;
  if (code != RTABLE_DAG && !HasUserIndexingFunction(r)) return 1;
  return IterateRtable(r, IsRealValue, nullptr) != 0;
}

int RtableHasObjectWithLessThan(DAG r) {
  if (RtableDatatypeCodeOf(r) != RTABLE_DAG) return 0;
  bool found = false;
  IterateRtable(r, StopAtObjectWithLessThan, &found);
  return found ? 1 : 0;
}

int EqualRtables(DAG a, DAG b) {
  if (a == b) return 1;
  if (!SameBoundPairs(a, b)) return 0;
  int sa = RtableSubtypeCodeOf(a), sb = RtableSubtypeCodeOf(b);
  if (IsVectorSubtype(sa) && IsVectorSubtype(sb) && sa != sb) return 0;
  bool sameLayout = RtableDatatypeCodeOf(a) == RtableDatatypeCodeOf(b) && RtableOrderCodeOf(a) == RtableOrderCodeOf(b) &&
                    SameStorageLayout(a, b) && CompareRtableIndexFunctions(a, b);
  if (sameLayout) {
    bool hashedA = RtableIsHashedSparse(a), hashedB = RtableIsHashedSparse(b);
    if (hashedA && hashedB) {
      DAG x = reinterpret_cast<DAG>(RtableData(a)), y = reinterpret_cast<DAG>(RtableData(b));
      // A table never made holds no entry, as an empty one.
      if (x == nullptr || y == nullptr) return (x == nullptr ? 0 : CountHashEntries(x)) == (y == nullptr ? 0 : CountHashEntries(y));
      return AreHashTablesEqual(x, y) != 0;
    }
    if (hashedA == hashedB) return CompareBlocks(a, b);
  }
  return CompareByFetching(a, b);
}

int EqualRtableStructure(DAG a, DAG b) {
  if (a == b) return 1;
  int d = RtableNumDims(a);
  if (d != RtableNumDims(b) || RtableIsReadOnly(a) != RtableIsReadOnly(b)) return 0;
  int storage = RtableStorageCodeOf(a), subtype = RtableSubtypeCodeOf(a), code = RtableDatatypeCodeOf(a);
  if (storage != RtableStorageCodeOf(b) || subtype != RtableSubtypeCodeOf(b) || code != RtableDatatypeCodeOf(b)) return 0;
  if ((subtype == RTABLE_ARRAY || subtype == RTABLE_MATRIX) && RtableOrderCodeOf(a) != RtableOrderCodeOf(b)) return 0;
  if (!CompareRtableIndexFunctions(a, b) || RtableAttributes(a) != RtableAttributes(b)) return 0;
  if (code == RTABLE_DAG && RtableDatatypeExpr(a) != RtableDatatypeExpr(b)) return 0;
  if (IsSparseStorageCode(storage) && RtableSparseQualifier(a) != RtableSparseQualifier(b)) return 0;
  return SameBoundPairs(a, b) ? 1 : 0;
}

bool EqualRtableBounds(DAG a, DAG b) { return SameBoundPairs(a, b); }

int64_t StopAtTargetValue(void *target, DAG value) { return value == static_cast<DAG>(target) ? 0 : 1; }

int64_t StopAtTargetIndex(void *record, DAG rtable, DAG indices) {
  auto *r = static_cast<StopAtTargetRecord *>(record);
  if (r->fetch(rtable, indices) != r->target) return 1;
  // The walker reuses its sequence: the one kept is simplified.
  r->target = Simplify(indices, 1, CurrentThreadState());
  return 0;
}
