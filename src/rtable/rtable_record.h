// The RTABLE record: its words, codes and flags, the settings an rtable is
// created from, and the model's services by group. Bounds, counts and storage
// parameters are raw signed 64-bit words, not expressions; word 1 is a machine
// address. Every reader of an rtable's words goes through the accessors here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/dag.h"
#include "kovrac.h"

// ---- Words ----
// 1 element data, 2 datatype expression, 3 indexing functions followed by the
// alias-ring link, 4 attributes, 5 flags, 6 storage size (element slots; the
// capacity for NAG-sparse, 0 for hashed sparse), from 7 the bound pairs with
// room for four, 14 the growth capacity of rtables of at most three
// dimensions; then the storage parameters (L the node length): band widths b1
// at L-2 and b2 at L-1; sparse: sorted count at L-3 (NAG-sparse only), in-use
// count at L-2, qualifier at L-1.
constexpr Word kRtableDataWord = 1, kRtableDatatypeWord = 2, kRtableIndexingWord = 3, kRtableAttributesWord = 4,
               kRtableFlagsWord = 5, kRtableSizeWord = 6, kRtableBoundsWord = 7, kRtableCapacityWord = 14;
constexpr int kRtableMaxDims = 63;
// Growth capacity lives in word 14 only while that word is not a bound.
constexpr int kRtableMaxGrowableDims = 3;

enum RtableDatatypeCode : int {
  RTABLE_DAG = 0,
  RTABLE_CXDAG = 1,
  RTABLE_INTEGER8 = 2,
  RTABLE_INTEGER16 = 3,
  RTABLE_INTEGER32 = 4,
  RTABLE_INTEGER64 = 5,
  RTABLE_FLOAT64 = 6,
  RTABLE_COMPLEX = 7,
  RTABLE_FLOAT32 = 8,
};
constexpr int kRtableMaxDatatypeCode = 8;

enum RtableStorageCode : int {
  RTABLE_SPARSE = 0,
  RTABLE_EMPTY = 1,
  RTABLE_DIAG = 2,
  RTABLE_BAND = 3,
  RTABLE_RECT = 4,
  RTABLE_UPPTRI = 5,
  RTABLE_UPPTRIMINUS = 6,
  RTABLE_UPPTRIPLUS = 7,
  RTABLE_LOWTRI = 8,
  RTABLE_LOWTRIMINUS = 9,
  RTABLE_LOWTRIPLUS = 10,
  RTABLE_SCALAR = 11,
  RTABLE_SPARSE_SECOND = 12,  // shown as sparse; NAG-sparse data whatever the datatype
};
constexpr int kRtableMaxStorageCode = 12;

enum RtableSubtypeCode : int { RTABLE_ARRAY = 0, RTABLE_MATRIX = 1, RTABLE_COLUMN = 2, RTABLE_ROW = 3 };
enum RtableOrderCode : int { RTABLE_FORTRAN = 0, RTABLE_C = 1 };

// ---- The flags word ----
constexpr Word kRtableDimsMask = 0x3F;
constexpr Word kRtablePendingEvalBit = Word(1) << 16;
constexpr Word kRtableLiteralOnlyBit = Word(1) << 17;
constexpr Word kRtableExternalDataBit = Word(1) << 18;
constexpr Word kRtableReadOnlyBit = Word(1) << 19;
constexpr Word kRtableCOrderBit = Word(1) << 20;
constexpr int kRtableStorageShift = 21, kRtableSubtypeShift = 25, kRtableDatatypeShift = 27;
constexpr Word kRtableStorageMask = 15, kRtableSubtypeMask = 3, kRtableDatatypeMask = 31;

inline Word RtableFlags(DAG r) { return r[kRtableFlagsWord]; }
inline void SetRtableFlagsWord(DAG r, Word flags) { r[kRtableFlagsWord] = flags; }
inline int RtableNumDims(DAG r) { return (int)(RtableFlags(r) & kRtableDimsMask); }
inline int RtableDatatypeCodeOf(DAG r) { return (int)((RtableFlags(r) >> kRtableDatatypeShift) & kRtableDatatypeMask); }
inline int RtableStorageCodeOf(DAG r) { return (int)((RtableFlags(r) >> kRtableStorageShift) & kRtableStorageMask); }
inline int RtableSubtypeCodeOf(DAG r) { return (int)((RtableFlags(r) >> kRtableSubtypeShift) & kRtableSubtypeMask); }
inline int RtableOrderCodeOf(DAG r) { return (RtableFlags(r) & kRtableCOrderBit) ? RTABLE_C : RTABLE_FORTRAN; }
inline bool RtableIsCOrder(DAG r) { return (RtableFlags(r) & kRtableCOrderBit) != 0; }
inline bool RtableIsReadOnly(DAG r) { return (RtableFlags(r) & kRtableReadOnlyBit) != 0; }
inline bool RtableHasExternalData(DAG r) { return (RtableFlags(r) & kRtableExternalDataBit) != 0; }
inline bool RtableIsPendingEval(DAG r) { return (RtableFlags(r) & kRtablePendingEvalBit) != 0; }
inline bool RtableIsLiteralOnly(DAG r) { return (RtableFlags(r) & kRtableLiteralOnlyBit) != 0; }

// ---- Raw words ----
inline void *RtableData(DAG r) { return reinterpret_cast<void *>(r[kRtableDataWord]); }
inline DAG RtableDatatypeExpr(DAG r) { return DagOp(r, kRtableDatatypeWord); }
inline DAG RtableIndexingSeq(DAG r) { return DagOp(r, kRtableIndexingWord); }
inline DAG RtableAttributes(DAG r) { return DagOp(r, kRtableAttributesWord); }
inline int64_t RtableStorageSize(DAG r) { return (int64_t)r[kRtableSizeWord]; }
// Bounds of dimension k, counted from 1.
inline int64_t RtableLowerBound(DAG r, int k) { return (int64_t)r[kRtableBoundsWord + 2 * (k - 1)]; }
inline int64_t RtableUpperBound(DAG r, int k) { return (int64_t)r[kRtableBoundsWord + 2 * (k - 1) + 1]; }
inline int64_t RtableExtent(DAG r, int k) { return RtableUpperBound(r, k) - RtableLowerBound(r, k) + 1; }
// The indices lower..upper in order. A plain i <= upper; i++ loop never ends
// when upper is the largest 64-bit integer (i + 1 overflows), so the walk
// stops at upper instead of stepping past it.
class RtableIndexRange {
 public:
  RtableIndexRange(int64_t lower, int64_t upper) : lower_(lower), upper_(upper) {}
  class Iterator {
   public:
    Iterator(int64_t i, int64_t upper, bool done) : i_(i), upper_(upper), done_(done) {}
    int64_t operator*() const { return i_; }
    Iterator &operator++() {
      if (i_ == upper_) done_ = true;
      else ++i_;
      return *this;
    }
    bool operator!=(const Iterator &other) const { return done_ != other.done_ || (!done_ && i_ != other.i_); }

   private:
    int64_t i_, upper_;
    bool done_;
  };
  Iterator begin() const { return Iterator(lower_, upper_, lower_ > upper_); }
  Iterator end() const { return Iterator(upper_, upper_, true); }

 private:
  int64_t lower_, upper_;
};
inline int64_t RtableGrowthCapacity(DAG r) { return (int64_t)r[kRtableCapacityWord]; }
// The number of indexing functions (word 3 less its link).
inline int RtableIndexingCount(DAG r) { return (int)DagLength(RtableIndexingSeq(r)) - 2; }
inline bool RtableHasIndexingFunctions(DAG r) { return DagLength(RtableIndexingSeq(r)) > 2; }
// Dense rectangular data read and written by position, with no indexing function in between.
inline bool RtableIsPlainRect(DAG r) { return RtableStorageCodeOf(r) == RTABLE_RECT && !RtableHasIndexingFunctions(r); }
// The next member of the alias ring.
inline DAG RtableRingLink(DAG r) {
  DAG s = RtableIndexingSeq(r);
  return DagOp(s, DagLength(s) - 1);
}
// Storage parameters from the end of the node.
inline int64_t RtableTrailingWord(DAG r, int fromEnd) { return (int64_t)r[DagLength(r) - fromEnd]; }
inline int64_t RtableBandLower(DAG r) { return RtableTrailingWord(r, 2); }
inline int64_t RtableBandUpper(DAG r) { return RtableTrailingWord(r, 1); }
inline int64_t RtableSparseQualifier(DAG r) { return RtableTrailingWord(r, 1); }
inline int64_t RtableSparseInUse(DAG r) { return RtableTrailingWord(r, 2); }
inline int64_t RtableSparseSorted(DAG r) { return RtableTrailingWord(r, 3); }

// The name sfloat installed at start-up, compared by address.
bool IsSfloatName(DAG x);
// Storage codes 0 and 12 are sparse; hashed sparse is code 0 of datatype code
// 0 whose datatype expression is not sfloat, NAG-sparse every other sparse one.
inline bool IsSparseStorageCode(int code) { return code == RTABLE_SPARSE || code == RTABLE_SPARSE_SECOND; }
inline bool RtableIsHashedSparse(DAG r) {
  return RtableStorageCodeOf(r) == RTABLE_SPARSE && RtableDatatypeCodeOf(r) == RTABLE_DAG &&
         !IsSfloatName(RtableDatatypeExpr(r));
}
inline bool RtableIsNagSparse(DAG r) { return IsSparseStorageCode(RtableStorageCodeOf(r)) && !RtableIsHashedSparse(r); }
// L = 2 max(4, d) + 7 + t: t is 2 for band and hashed sparse, 3 for NAG-sparse.
inline Word RtableNodeLength(int dims, int storage, int datatype, bool datatypeIsSfloat) {
  Word base = 2 * (Word)(dims > 4 ? dims : 4) + 7;
  if (storage == RTABLE_BAND) return base + 2;
  if (IsSparseStorageCode(storage)) return base + ((storage == RTABLE_SPARSE && datatype == RTABLE_DAG && !datatypeIsSfloat) ? 2 : 3);
  return base;
}

// ---- Settings ----
// RtableSettings is the record of the external C API (kovrac.h): it crosses
// that interface, so its field order and widths are fixed.
static_assert(offsetof(RtableSettings, datatypeCode) == 0 && offsetof(RtableSettings, datatypeExpr) == 8 &&
              offsetof(RtableSettings, subtype) == 16 && offsetof(RtableSettings, storage) == 20 &&
              offsetof(RtableSettings, storageParam1) == 24 && offsetof(RtableSettings, storageParam2) == 32 &&
              offsetof(RtableSettings, order) == 40 && offsetof(RtableSettings, readOnly) == 48 &&
              offsetof(RtableSettings, externalData) == 56 && offsetof(RtableSettings, numDims) == 64 &&
              offsetof(RtableSettings, indexFunctions) == 72 && offsetof(RtableSettings, attributes) == 80 &&
              offsetof(RtableSettings, transpose) == 88 && offsetof(RtableSettings, fill) == 96 &&
              sizeof(RtableSettings) == 104);

// ---- Codes as expressions ----
DAG MakeRtableDatatypeExpr(int code, DAG expression, bool asEquation);
DAG MakeRtableStorageExpr(int code, int64_t p1, int64_t p2, bool asEquation);
DAG MakeRtableSubtypeExpr(int code, bool asEquation);
DAG MakeRtableOrderExpr(int code, bool asEquation);
// The product of the extents, 1 for none, -1 when it overflows.
int64_t ComputeRtableExtent(DAG rtable);
// Array, Matrix or Vector; with plural Arrays, Matrices, Vectors.
DAG GetRtableSubtypeName(DAG rtable, int plural);
DAG DescribeRtableOptions(DAG rtable, bool withShape);

// ---- The alias ring ----
void BuildRtableChain(DAG rtable, DAG functions);
void SetRtableRingWord(DAG rtable, Word index, Word value);
void SetRtableRingData(DAG rtable, void *address);
void SetRtableRingCount(DAG rtable, int64_t n);
void CopyRtableRingBounds(DAG rtable, const int64_t *pairs);
void SetRtableRingDims(DAG rtable, int d);
void SetRtableRingPendingEval(DAG rtable, bool on);
void SetRtableRingLiteralOnly(DAG rtable, bool on);
void SetRtableRingExternalData(DAG rtable, bool on);
void SetRtableRingReadOnly(DAG rtable);
void SetRtableRingDatatype(DAG rtable, int code);
void SetRtableRingSubtype(DAG rtable, int code);
DAG CopyRtableRecord(DAG rtable, bool keepFunctions);
bool CompareRtableIndexFunctions(DAG a, DAG b);

// ---- Element data ----
int64_t GetRtableElementSize(int code);
int64_t GetRtableDataBytes(DAG rtable);
void *AllocRtableBlock(int64_t bytes);
// Raises "not enough memory to allocate rtable" when a block of this many
// bytes, written in full, would not fit in the machine's memory and swap:
// the system would end the whole process part way through the writing.
void CheckRtableBlockFitsMachine(int64_t bytes);
void *AllocateRtableData(DAG rtable);
void *AllocRtableDataOfSize(DAG rtable, int64_t n);
void ResizeRtableData(DAG rtable, int64_t requested);
void DisposeRtableData(DAG rtable);
void DisposeRtable(DAG rtable);
// Blocks above this many bytes are the store's headerless blocks; the build
// option KOVRA_RTABLE_HEADERLESS_BYTES lowers it (tests lower it for a scope).
extern int64_t RtableHeaderlessThreshold;
// The expression walkers' view of an rtable. walk(x, visit, context, origin)
// is the caller's walker, called for every slot holding an expression and
// answering 1 to stop; origin is null for an rtable reached normally and the
// previous member for a layer reached through the ring link.
typedef int (*RtableWalkVisit)(DAG x, void *context);
typedef int (*RtableWalkStep)(DAG x, RtableWalkVisit visit, void *context, DAG origin);
int WalkRtableData(DAG rtable, RtableWalkVisit visit, RtableWalkStep walk, void *context, DAG origin);
// The element expressions alone (datatype codes 0 and 1), last to first.
int WalkRtableElements(DAG rtable, RtableWalkVisit visit, void *context);
// The collector's three hooks for an RTABLE node.
bool MarkRtableNode(DAG rtable, struct ThreadLocalMarkStack *stack, int conservative);
int64_t CountRtableDagWords(DAG rtable);
void MarkRtableDagRange(DAG rtable, int64_t from, int64_t to, struct ThreadLocalMarkStack *stack, int conservative);
// The deep copier's RTABLE case: copyExpr copies one expression through the
// copier's sharing table (kNotFound when it cannot); false when the copy failed.
typedef Word *(*CopyAllocator)(void *data, Word words);
typedef DAG (*RtableCopyExpr)(DAG x, CopyAllocator allocate, DAG table, void *userData);
bool CopyRtableInDagCopy(DAG copy, DAG source, CopyAllocator allocate, RtableCopyExpr copyExpr, DAG table,
                         void *userData);

// ---- Element conversion and access by linear position ----
DAG GetRtableZero(DAG rtable);
DAG GetRtableOne(DAG rtable);
DAG GetRtableEmptyValue(DAG rtable);
bool CheckRtableDatatypeValue(DAG datatypeExpr, int code, DAG value);
[[noreturn]] void RaiseRtableStoreError(DAG value, DAG datatypeExpr);
struct RtableComplexSfloat {
  DAG re, im;
};
struct RtableComplex8 {
  double re, im;
};
DAG CoerceToDagElement(DAG value, DAG datatypeExpr);
RtableComplexSfloat CoerceToComplexSfloat(DAG value);
int64_t CoerceToInteger1(DAG value);
int64_t CoerceToInteger2(DAG value);
int64_t CoerceToInteger4(DAG value);
int64_t CoerceToInteger8(DAG value);
double CoerceToFloat8(DAG value);
RtableComplex8 CoerceToComplex8(DAG value);
float CoerceToFloat4(DAG value);
// The address lock of one element slot, held only in multithreaded mode (the
// mode is read once, at construction) with the thread's collection-suspend
// depth raised; both are given back on every way out.
class RtableSlotLock {
 public:
  explicit RtableSlotLock(const void *slot) : region_(slot, CurrentThreadState()) {}

 private:
  AddressLockRegion region_;
};
void StoreRtableDatum(void *destination, DAG rtable, DAG value);
DAG MakeDagFromDatum(const void *source, int code, DAG rtable);
bool IsRtableDatumZero(const void *source, int code);
void StoreRtablePos(DAG rtable, int64_t position, DAG value);
DAG FetchRtablePos(DAG rtable, int64_t position);
// The double at position of dense float[8] data, read as FetchRtablePos
// reads it (under the slot's lock, RtableSlotLock's, taken for the calling
// thread's state); false for any other datatype or sparse storage. Inline: an
// element read in a loop asks it every pass.
inline bool FetchRtableDouble(DAG r, int64_t position, double *d, _ThreadLocalData *state) {
  if (RtableDatatypeCodeOf(r) != RTABLE_FLOAT64 || IsSparseStorageCode(RtableStorageCodeOf(r))) return false;
  const double *slot = static_cast<const double *>(RtableData(r)) + position;
  AddressLockRegion lock(slot, state);
  *d = *slot;
  return true;
}

// ---- Services of the bulk operations ----
// Puts a NAG-sparse rtable's entries in use into index order (first index most
// significant) and makes the sorted count the in-use count; option may be null.
void rtable_sort_indices(DAG rtable, DAG option);

// ---- Settings and constructor options ----
void InitRtableSettings(RtableSettings *settings);
void GetRtableSettings(RtableSettings *settings, DAG rtable, int withStorage);
int ParseRtableOptions(DAG option, RtableSettings *settings);
int ParseRtableDatatype(DAG value, int32_t *code, int raiseErrors);

// ---- Creation ----
// mode 1: element data supplied by the caller; 3: growth room for rectangular
// rtables of at most three dimensions; any other value plain.
DAG CreateRtable(RtableSettings *settings, DAG initializer, int64_t *bounds, int mode);
int64_t ComputeRtableStorageSize(const int64_t *bounds, int dims, int storage, int64_t p1, int64_t p2);
void SetRtableFillAttribute(DAG rtable, DAG fill);

// ---- Indexing functions and shape codes ----
enum RtableShapeCode : int {
  RTABLE_INDEX_USER = -1,
  RTABLE_INDEX_ZERO = 0,
  RTABLE_INDEX_BAND = 1,
  RTABLE_INDEX_CONSTANT = 2,
  RTABLE_INDEX_DIAGONAL = 3,
  RTABLE_INDEX_SCALAR = 4,
  RTABLE_INDEX_ANTIHERMITIAN = 5,
  RTABLE_INDEX_HERMITIAN = 6,
  RTABLE_INDEX_UPPHESSEN = 7,
  RTABLE_INDEX_LOWHESSEN = 8,
  RTABLE_INDEX_IDENTITY = 9,
  RTABLE_INDEX_ANTISYMMETRIC = 10,
  RTABLE_INDEX_SYMMETRIC = 11,
  RTABLE_INDEX_LOWTRI = 12,
  RTABLE_INDEX_UPPTRI = 13,
  RTABLE_INDEX_UNIUPPTRI = 14,
  RTABLE_INDEX_UNILOWTRI = 15,
  RTABLE_INDEX_UNIT = 16,
};
constexpr int kRtableShapeCount = 17;
int GetRtableShapeCode(DAG function);
bool HasUserIndexingFunction(DAG rtable);
void CheckRtableIndexingFunctions(RtableSettings *settings, const int64_t *bounds);
int DefaultRtableStorageForShape(DAG functions, int64_t *p1, int64_t *p2);
int GetRtableWalkStorage(DAG rtable);
DAG GetIndexingFunctionParams(DAG function);

// ---- Position maps ----
typedef int64_t (*RtableLocateIJ)(DAG rtable, int64_t i, int64_t j);
typedef int64_t (*RtableLocateSeq)(DAG rtable, DAG indices);
bool GetRtableLocateIJ(DAG rtable, RtableLocateIJ *map);
int SelectRtablePositionMap(DAG rtable, RtableLocateSeq *map);
int64_t LocateIndexArrayRectF(DAG rtable, const int64_t *indices);
// The index value of one operand of an index sequence (immediate or big).
int64_t RtableIndexValue(DAG index);
