// rtable entries of the external API: settings records and the rtables made
// from them, shape queries, element data and NAG-sparse index vectors.
// Element selection lives in rtable_selection_slots.cpp.
#include <algorithm>
#include <climits>
#include <cstring>

#include "external/rtable_slot_support.h"
#include "eval/eval.h"
#include "rtable/bulk/block_convert.h"
#include "rtable/bulk/iteration.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/bulk/rtable_eval.h"
#include "simplify/simplify.h"

namespace kapi {

namespace {

constexpr char kMsgInvalidIndexingFunction[] = "invalid indexing function";
constexpr char kMsgNotIndexingFunctionName[] = "%1 is not a valid indexing function name";
constexpr char kMsgInvalidBlockDatatype[] = "invalid datatype code %1";
constexpr char kMsgNoSuchDimension[] = "rtable doesn't have that many dimensions";
constexpr char kMsgRtableRequiredForUpperBound[] = "rtable argument required for DataRTable";
constexpr char kMsgNoIndexingFunctions[] = "this rtable doesn't have any indexing functions";
constexpr char kMsgOnlySomeIndexingFunctions[] = "this rtable only has %1 indexing functions";
constexpr char kMsgNoSuchIndexingFunction[] = "this rtable doesn't have that many indexing functions";
constexpr char kMsgSparseCountRange[] = "num must be in the range 0..size";

// The indexing-function codes: any word from -1 to 17 read as a signed
// integer. Small even words are no nodes, so every reader of the field asks
// this before it looks at the word as an expression.
constexpr int kLastIndexingCode = 17;
bool IsIndexingCode(DAG w) {
  int64_t v = (int64_t)(Word)w;
  return v >= -1 && v <= kLastIndexingCode;
}
bool FieldIsSequence(DAG w) { return !IsIndexingCode(w) && IsType(w, EXPSEQ); }
bool IsIndexingFunctionName(DAG f) { return !IsIndexingCode(f) && (IsType(f, NAME) || IsType(f, TABLEREF)); }

DAG Indexed(const char *name, std::initializer_list<DAG> indices) {
  DAG seq = newl2(indices.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : indices) DagOp(seq, i++) = x;
  return Simplify(new3(DagTypeBits(TABLEREF), naminstall(name), seq), 1, CurrentThreadState());
}

// The expression of the code in the record's indexing-function field. The
// storage parameter p1 is a raw integer word, made an integer wherever a code
// takes it as an index.
DAG IndexingFunctionFromCode(const RtableSettings *s) {
  uint32_t code = (uint32_t)(Word)s->indexFunctions;
  if (code > kLastIndexingCode) KernelException(kMsgInvalidIndexingFunction);
  DAG fill = s->fill != nullptr ? s->fill : ImmediateInt(0);
  switch (code) {
    case RTABLE_INDEX_ZERO: return naminstall("zero");
    case RTABLE_INDEX_BAND: return Indexed("band", {NewInteger(s->storageParam1), NewInteger(s->storageParam2)});
    case RTABLE_INDEX_CONSTANT: return Indexed("constant", {fill});
    case RTABLE_INDEX_DIAGONAL: return naminstall("diagonal");
    case RTABLE_INDEX_SCALAR:
      // A Vector's scalar names the position of its one value first.
      if (s->subtype == RTABLE_COLUMN || s->subtype == RTABLE_ROW)
        return Indexed("scalar", {NewInteger(s->storageParam1), fill});
      return Indexed("scalar", {fill});
    case RTABLE_INDEX_ANTIHERMITIAN: return naminstall("antihermitian");
    case RTABLE_INDEX_HERMITIAN: return naminstall("hermitian");
    case RTABLE_INDEX_UPPHESSEN: return Indexed("Hessenberg", {naminstall("upper")});
    case RTABLE_INDEX_LOWHESSEN: return Indexed("Hessenberg", {naminstall("lower")});
    case RTABLE_INDEX_IDENTITY: return naminstall("identity");
    case RTABLE_INDEX_ANTISYMMETRIC: return naminstall("antisymmetric");
    case RTABLE_INDEX_SYMMETRIC: return naminstall("symmetric");
    case RTABLE_INDEX_LOWTRI: return Indexed("triangular", {naminstall("lower")});
    case RTABLE_INDEX_UPPTRI: return Indexed("triangular", {naminstall("upper")});
    case RTABLE_INDEX_UNIUPPTRI: return Indexed("triangular", {naminstall("upper"), naminstall("unit")});
    case RTABLE_INDEX_UNILOWTRI: return Indexed("triangular", {naminstall("lower"), naminstall("unit")});
    case RTABLE_INDEX_UNIT: return Indexed("unit", {NewInteger(s->storageParam1)});
    default: return EmptyExpseq;
  }
}

DAG AsSequence(DAG f) { return IsType(f, EXPSEQ) ? f : new2(DagTypeBits(EXPSEQ), f); }

// The caller's record made ready for CreateRtable: a code becomes its
// expression, null objects their defaults and the functions a sequence.
// Slot 68 stops before the wrapping.
void PrepareFields(RtableSettings *s) {
  if (IsIndexingCode(s->indexFunctions)) s->indexFunctions = IndexingFunctionFromCode(s);
  if (s->attributes == nullptr) s->attributes = EmptyExpseq;
  if (s->datatypeExpr == nullptr) s->datatypeExpr = naminstall("anything");
}
void PrepareSettings(RtableSettings *s, DAG dimensionSource = nullptr) {
  PrepareFields(s);
  if (dimensionSource != nullptr) s->numDims = RtableNumDims(dimensionSource);
  s->indexFunctions = AsSequence(s->indexFunctions);
}

void RequireSettings(const RtableSettings *s) {
  if (s == nullptr) KernelException(kMsgBadSettingsPointer);
}
// The count read as unsigned, so that a negative one (the default -1) is
// refused as too many.
void RequireDimensionCount(const RtableSettings *s) {
  if ((uint32_t)s->numDims > (uint32_t)kRtableMaxDims) KernelException(kMsgArrayDimensions);
}

// Bounds live in a private array: CreateRtable writes the bounds it derives
// from an initializer for a 0-dimensional record, and the caller's array
// holds only the pairs of the dimensions it declared.
struct BoundPairs {
  int64_t pairs[2 * kRtableMaxDims];
};
BoundPairs CopyBounds(const K_INT *b, int dims) {
  BoundPairs out{};
  if (b != nullptr && dims > 0) memcpy(out.pairs, b, sizeof(int64_t) * 2 * (size_t)dims);
  return out;
}
BoundPairs BoundsOfRtable(DAG rt) {
  return CopyBounds(reinterpret_cast<const K_INT *>(rt + kRtableBoundsWord), RtableNumDims(rt));
}

// Slots 52 to 54: the caller's record prepared with the source's dimension
// count.
template <DAG (*Take)(RtableSettings *, DAG, int64_t *)>
ALGEB CopyWithSettings(RtableSettings *s, ALGEB rt) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  RequireSettings(s);
  PrepareSettings(s, r);
  BoundPairs b = BoundsOfRtable(r);
  return Take(s, r, b.pairs);
}

DAG RequireNagSparse(ALGEB rt) {
  DAG r = RequireRtableArgument(rt);
  if (!RtableIsNagSparse(r)) KernelException(kMsgNotNagSparse);
  return r;
}

// Counts of a NAG-sparse rtable kept at the end of its node: the entries in
// use and the sorted ones. The whole ring shares them.
constexpr Word kInUseFromEnd = 2, kSortedFromEnd = 3;
void SetSparseCount(ALGEB rt, K_INT num, Word fromEnd) {
  KernelAllocatorBracket bracket;
  DAG r = RequireNagSparse(rt);
  if (num < 0 || num > RtableStorageSize(r)) KernelException(kMsgSparseCountRange);
  SetRtableRingWord(r, DagLength(r) - fromEnd, (Word)num);
}

void RequireDimension(DAG r, int d) {
  if (d < 1 || d > RtableNumDims(r)) KernelException(kMsgNoSuchDimension);
}

}  // namespace

// ---- Argument resolution ----

DAG ResolveRtableArgument(DAG x, DagTypeId wanted) {
  if (x == nullptr) return EmptyExpseq;
  if (IsImmediate(x)) return EvalOneLevel(x);
  if (IsType(x, wanted)) return x;
  if (IsType(x, NAME)) {
    DAG v = (x[0] & kNameThreadLocalBit) ? GetNameValue(x) : DagOp(x, 1);
    if (IsType(v, wanted)) return v;
  }
  return EvalOneLevel(x);
}

DAG RequireRtableArgument(DAG x, const char *message) {
  DAG r = ResolveRtableArgument(x);
  if (!IsType(r, RTABLE)) KernelException(message);
  return r;
}

// ---- Settings ----

void RTableAppendIndFn(RtableSettings *s, ALGEB f) {
  RequireSettings(s);
  DAG e = f;
  if (IsIndexingCode(f)) {
    // Only the code, the storage parameters and the fill: scalar is then
    // always scalar[fill].
    RtableSettings scratch;
    InitRtableSettings(&scratch);
    scratch.indexFunctions = f;
    scratch.storageParam1 = s->storageParam1;
    scratch.storageParam2 = s->storageParam2;
    scratch.fill = s->fill;
    KernelAllocatorBracket bracket;
    e = IndexingFunctionFromCode(&scratch);
  }
  if (!IsIndexingFunctionName(e)) KernelException(kMsgNotIndexingFunctionName, e);
  DAG field = s->indexFunctions;
  if (!FieldIsSequence(field)) {
    s->indexFunctions = new2(DagTypeBits(EXPSEQ), e);
  } else if (IsSimplified(field)) {
    // A shared sequence (EmptyExpseq above all) is never changed.
    Word n = DagLength(field);
    DAG grown = newl2(n + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < n; i++) DagOp(grown, i) = DagOp(field, i);
    DagOp(grown, n) = e;
    s->indexFunctions = grown;
  } else {
    // The caller may hold the old sequence elsewhere: a moved one is kept.
    s->indexFunctions = Append2Keeping(field, e);
  }
}

void RTableSetIndFn(RtableSettings *s, ALGEB f) {
  RequireSettings(s);
  if (!IsIndexingCode(f)) {
    if (!IsIndexingFunctionName(f)) KernelException(kMsgNotIndexingFunctionName, f);
    s->indexFunctions = f;
    return;
  }
  s->indexFunctions = f;
  KernelAllocatorBracket bracket;
  s->indexFunctions = AsSequence(IndexingFunctionFromCode(s));
}

void RTableSetType(RtableSettings *s, int id, char *name) {
  KernelAllocatorBracket bracket;
  RequireSettings(s);
  PrepareFields(s);
  s->datatypeCode = id;
  if (id == RTABLE_DAG) s->datatypeExpr = naminstall(name);
}

void RTableGetSettings(RtableSettings *s, ALGEB rt) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt, kMsgRtableExpectedForSettings);
  RequireSettings(s);
  GetRtableSettings(s, r, 1);
}

// ---- Creation ----

ALGEB RTableCopy(RtableSettings *s, ALGEB rt) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  RtableSettings own;
  if (s == nullptr) {
    GetRtableSettings(&own, r, 1);
    own.readOnly = 0;
    own.externalData = 0;
    s = &own;
  } else {
    PrepareSettings(s, r);
  }
  BoundPairs b = BoundsOfRtable(r);
  return CreateRtable(s, r, b.pairs, 0);
}

ALGEB RTableCopyRealPart(RtableSettings *s, ALGEB rt) { return CopyWithSettings<TakeRtableRealPart>(s, rt); }

ALGEB RTableCopyImPart(RtableSettings *s, ALGEB rt) { return CopyWithSettings<TakeRtableImagPart>(s, rt); }

ALGEB RTableZipReIm(RtableSettings *s, ALGEB re, ALGEB im) {
  KernelAllocatorBracket bracket;
  DAG a = RequireRtableArgument(re);
  DAG b = RequireRtableArgument(im);
  RequireSettings(s);
  PrepareSettings(s, a);
  return JoinComplexRtables(s, a, b);
}

ALGEB RTableCreate(RtableSettings *s, void *data, K_INT *bounds) {
  KernelAllocatorBracket bracket;
  RequireSettings(s);
  RequireDimensionCount(s);
  PrepareSettings(s);
  BoundPairs b = CopyBounds(bounds, s->numDims);
  DAG r = CreateRtable(s, nullptr, b.pairs, data != nullptr ? 1 : 0);
  if (data != nullptr) {
    // Hashed sparse elements live in a kernel table: a caller's block read
    // as one would be taken for its buckets.
    if (RtableIsHashedSparse(r)) KernelException(kMsgHashTableNotAvailable);
    SetRtableRingData(r, data);
    // The block is the caller's whatever the record says: the kernel must
    // never hand it to its own allocator.
    SetRtableRingExternalData(r, true);
  }
  if (RtableDatatypeCodeOf(r) == RTABLE_DAG) SetRtableRingLiteralOnly(r, false);
  return r;
}

ALGEB RTableCreateFromInit(RtableSettings *s, ALGEB init, K_INT *bounds) {
  KernelAllocatorBracket bracket;
  RequireSettings(s);
  RequireDimensionCount(s);
  PrepareSettings(s);
  BoundPairs b = CopyBounds(bounds, s->numDims);
  return CreateRtable(s, init, b.pairs, 0);
}

ALGEB RTableCreateFromData(RtableSettings *s, K_INT *bounds, void *data, int datatype) {
  RequireSettings(s);
  KernelAllocatorBracket bracket;
  RequireDimensionCount(s);
  if (datatype < 0 || datatype > kRtableMaxDatatypeCode) KernelException(kMsgInvalidBlockDatatype, ImmediateInt(datatype));
  PrepareSettings(s);
  BoundPairs b = CopyBounds(bounds, s->numDims);
  DAG r = CreateRtable(s, nullptr, b.pairs, 2);
  ConvertRtableBlock(data, RtableData(r), RtableStorageSize(r), datatype, RtableDatatypeCodeOf(r),
                     RtableDatatypeExpr(r));
  if (datatype == RTABLE_DAG) SetRtableRingLiteralOnly(r, false);
  return r;
}

// ---- Shape queries ----

K_INT RTableNumDimensions(ALGEB rt) {
  KernelAllocatorBracket bracket;
  return RtableNumDims(RequireRtableArgument(rt));
}

K_INT RTableLowerBound(ALGEB rt, int d) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  RequireDimension(r, d);
  return ::RtableLowerBound(r, d);
}

K_INT RTableUpperBound(ALGEB rt, int d) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt, kMsgRtableRequiredForUpperBound);
  RequireDimension(r, d);
  return ::RtableUpperBound(r, d);
}

K_INT *RTableBounds(ALGEB rt) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  return reinterpret_cast<K_INT *>(r + kRtableBoundsWord);
}

K_INT RTableIndFn(ALGEB rt, int n) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  int k = RtableIndexingCount(r);
  if (n < 1 || n > k) {
    if (k == 0) KernelException(kMsgNoIndexingFunctions);
    KernelException(kMsgOnlySomeIndexingFunctions, ImmediateInt(k));
  }
  return GetRtableShapeCode(DagOp(RtableIndexingSeq(r), (Word)n));
}

ALGEB RTableIndFnArgs(ALGEB rt, int n) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  if (n < 1 || n > RtableIndexingCount(r)) KernelException(kMsgNoSuchIndexingFunction);
  return GetIndexingFunctionParams(DagOp(RtableIndexingSeq(r), (Word)n));
}

K_BOOL RTableIsReal(ALGEB rt) {
  KernelAllocatorBracket bracket;
  DAG r = ResolveRtableArgument(rt);
  return IsType(r, RTABLE) && AreRtableEntriesReal(r);
}

// A count beyond the int range is held at its edge, so that the model refuses
// it rather than a truncated count that it would accept.
ALGEB RTableRedim(ALGEB rt, K_INT *bounds, K_INT n) {
  return GrowRtableInPlace(rt, bounds, (int)std::clamp<K_INT>(n, INT_MIN, INT_MAX));
}

// ---- Element data and NAG-sparse vectors ----

void *RTableDataBlock(ALGEB rt) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  if (!IsSparseStorageCode(RtableStorageCodeOf(r))) return RtableData(r);
  if (RtableIsHashedSparse(r)) KernelException(kMsgHashTableNotAvailable);
  // The data area follows the n index vectors of capacity words each.
  return static_cast<char *>(RtableData(r)) + RtableStorageSize(r) * 8 * RtableNumDims(r);
}

K_INT RTableNumElements(ALGEB rt) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  if (!IsSparseStorageCode(RtableStorageCodeOf(r))) return RtableStorageSize(r);
  if (RtableIsHashedSparse(r)) KernelException(kMsgHashTableNotAvailable);
  return RtableSparseInUse(r);
}

K_INT RTableSparseSize(ALGEB rt) {
  KernelAllocatorBracket bracket;
  return RtableStorageSize(RequireNagSparse(rt));
}

K_INT *RTableSparseIndexRow(ALGEB rt, int d) {
  KernelAllocatorBracket bracket;
  DAG r = RequireNagSparse(rt);
  if (d < 1 || d > RtableNumDims(r)) KernelException(kMsgArrayDimensions);
  return static_cast<K_INT *>(RtableData(r)) + (d - 1) * RtableStorageSize(r);
}

void RTableSparseSetNumElems(ALGEB rt, K_INT num) { SetSparseCount(rt, num, kInUseFromEnd); }

void RTableSparseSetNumSorted(ALGEB rt, K_INT num) { SetSparseCount(rt, num, kSortedFromEnd); }

void RTableSparseResize(ALGEB rt, K_INT size) {
  KernelAllocatorBracket bracket;
  ResizeRtableData(RequireNagSparse(rt), size);
}

void RTableSparseCompact(ALGEB rt) {
  KernelAllocatorBracket bracket;
  CompactSparseRtable(RequireNagSparse(rt));
}

ALGEB RTableSparseIndexSort(ALGEB rt, int by) {
  KernelAllocatorBracket bracket;
  DAG r = RequireRtableArgument(rt);
  // A negative choice asks for the full sort that counts every entry sorted.
  DAG option = by < 0 ? ImmediateInt(-1) : naminstall(by == 1 ? "row" : "column");
  rtable_sort_indices(r, option);
  return r;
}

}  // namespace kapi
