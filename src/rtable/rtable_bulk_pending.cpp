// Stand-ins for the bulk operations that the rtable model calls, each the
// least body that keeps its callers correct: element by element through the
// accessors, in index order. The bulk operations replace them wholesale.
#include <algorithm>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_initializers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"

namespace {

DAG IndexSequence(DAG r, const int64_t *offsets) {
  int d = RtableNumDims(r);
  DAG seq = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= d; k++) DagOp(seq, k) = Newint(RtableLowerBound(r, k) + offsets[k - 1]);
  return seq;
}

// Index tuples visited between safe points: a walk over a huge index space
// (every place of a sparse rtable) answers an interrupt.
constexpr uint32_t kTuplesPerSafePoint = 4096;

// The index tuples of r as offsets from the lower bounds, last index fastest.
template <class Visit>
int WalkOffsets(DAG r, Visit visit) {
  int d = RtableNumDims(r);
  for (int k = 1; k <= d; k++)
    if (RtableExtent(r, k) <= 0) return 1;
  int64_t offsets[kRtableMaxDims + 1] = {0};
  _ThreadLocalData *state = CurrentThreadState();
  for (uint32_t count = 1;; count++) {
    if (count % kTuplesPerSafePoint == 0) SafePoint(state);
    if (!visit(offsets)) return 0;
    int k = d;
    for (; k >= 1; k--) {
      if (++offsets[k - 1] < RtableExtent(r, k)) break;
      offsets[k - 1] = 0;
    }
    if (k < 1) return 1;
  }
}

// Whether the storage keeps a slot for the index tuple.
bool IsStoredTuple(DAG r, DAG indices, RtableLocateSeq map) {
  if (IsSparseStorageCode(RtableStorageCodeOf(r))) {
    if (RtableNumDims(r) != 2) return true;
    int64_t i = RtableIndexValue(DagOp(indices, 1)), j = RtableIndexValue(DagOp(indices, 2));
    int64_t q = RtableSparseQualifier(r);
    return q == 1 ? i <= j : q == 2 ? i >= j : true;
  }
  if (RtableStorageCodeOf(r) == RTABLE_EMPTY) return false;
  // Diagonal storage of any rank keeps the places whose indices are all equal;
  // only two dimensions have a position map for it.
  if (RtableStorageCodeOf(r) == RTABLE_DIAG && map == nullptr && !RtableHasIndexingFunctions(r)) {
    for (Word k = 2; k < DagLength(indices); k++)
      if (RtableIndexValue(DagOp(indices, k)) != RtableIndexValue(DagOp(indices, 1))) return false;
    return true;
  }
  return map == nullptr || map(r, indices) >= 0;
}

template <int Code>
void ConvertElement(DAG destination, void *destinationData, int64_t destinationPos, const void *sourceData,
                    int64_t sourcePos) {
  int64_t size = GetRtableElementSize(Code);
  DAG v = MakeDagFromDatum(static_cast<const char *>(sourceData) + sourcePos * size, Code, destination);
  if (v == nullptr) v = ImmediateInt(0);
  int64_t destinationSize = GetRtableElementSize(RtableDatatypeCodeOf(destination));
  StoreRtableDatum(static_cast<char *>(destinationData) + destinationPos * destinationSize, destination, v);
}

constexpr RtableDatumConverter kConverters[kRtableMaxDatatypeCode + 1] = {
    ConvertElement<0>, ConvertElement<1>, ConvertElement<2>, ConvertElement<3>, ConvertElement<4>,
    ConvertElement<5>, ConvertElement<6>, ConvertElement<7>, ConvertElement<8>};

}  // namespace

namespace {
bool AllBytesZero(const char *bytes, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    if (bytes[i] != 0) return false;
  return true;
}

// A fill runs in pieces of this many bytes with a safe point after each, so
// that an interrupt ends the fill of a block of many gigabytes.
constexpr int64_t kFillPieceBytes = int64_t(1) << 20;

// Repeats the first `size` bytes of data over `total` bytes, doubling what
// is written until a piece is reached.
void RepeatFirstElement(char *data, int64_t size, int64_t total, _ThreadLocalData *state) {
  int64_t done = size;
  while (done < total) {
    int64_t n = std::min({done, total - done, kFillPieceBytes});
    memcpy(data + done, data, (size_t)n);
    done += n;
    if (n == kFillPieceBytes) SafePoint(state);
  }
}
}  // namespace

void FillRtableData(DAG r, DAG datum) {
  if (RtableData(r) == nullptr) return;
  if (IsSparseStorageCode(RtableStorageCodeOf(r))) {
    bool zero = IsRtableZeroValue(datum);
    if (!zero) {
      int d = RtableNumDims(r);
      DAG ranges = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
      for (int k = 1; k <= d; k++)
        DagOp(ranges, k) = new3(DagTypeBits(RANGE), Newint(RtableLowerBound(r, k)), Newint(RtableUpperBound(r, k)));
      AssignRtableRange(r, ranges, datum);
    }
    return;
  }
  int code = RtableDatatypeCodeOf(r);
  int64_t slots = RtableStorageSize(r);
  if (RtableNumDims(r) <= kRtableMaxGrowableDims) slots = std::max(slots, RtableGrowthCapacity(r));
  if (slots <= 0) return;
  char *data = static_cast<char *>(RtableData(r));
  int64_t size = GetRtableElementSize(code);
  // One conversion, into a slot of its own first: the block is not touched
  // until the fill is known to fit.
  alignas(16) char first[32] = {0};
  // A fill that the datatype expression refuses (0 under posint, recorded as
  // the fill attribute) is kept as it is, not refused.
  if (code == RTABLE_DAG && !CheckRtableDatatypeValue(RtableDatatypeExpr(r), code, datum)) {
    *reinterpret_cast<DAG *>(first) = datum;
  } else {
    StoreRtableDatum(first, r, datum);
    // Blocks are handed out cleared and every fill is the first write into a
    // new rtable's block: a machine element whose bytes are all zero is there
    // already (a huge zero-filled rtable then touches none of its memory).
    if (code >= RTABLE_INTEGER8 && code <= kRtableMaxDatatypeCode && AllBytesZero(first, size)) return;
  }
  int64_t total;
  if (__builtin_mul_overflow(slots, size, &total)) total = INT64_MAX;
  CheckRtableBlockFitsMachine(total);
  if (code == RTABLE_DAG && IsNode(datum) && DagType(datum) > STRING && RtableIsLiteralOnly(r))
    SetRtableRingLiteralOnly(r, false);
  memcpy(data, first, (size_t)size);
  RepeatFirstElement(data, size, total, CurrentThreadState());
}

int ForEachRtableIndex(DAG r, RtableIndexVisit visit, void *record) {
  return WalkOffsets(r, [&](const int64_t *offsets) { return visit(record, r, IndexSequence(r, offsets)); });
}

int ForEachStoredIndex(DAG r, RtableIndexVisit visit, void *record) {
  RtableLocateSeq map = nullptr;
  SelectRtablePositionMap(r, &map);
  return WalkOffsets(r, [&](const int64_t *offsets) {
    DAG indices = IndexSequence(r, offsets);
    return IsStoredTuple(r, indices, map) ? visit(record, r, indices) : 1;
  });
}

void ForEachStoredIndexWithStore(DAG r, RtableIndexProducer producer, void *record) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(r, &store);
  if (IsNoAccessor(store)) notimpl("rtable store accessor");
  struct Walk {
    RtableIndexProducer producer;
    void *record;
    RtableStoreSeqAccessor store;
  } walk{producer, record, store};
  ForEachStoredIndex(
      r, [](void *w, DAG rt, DAG indices) {
        auto *p = static_cast<Walk *>(w);
        return p->producer(p->record, rt, indices, p->store);
      },
      &walk);
}

void CopyRtableThroughAccessors(DAG destination, DAG source, RtableElementCallback callback, void *record, int) {
  RtableStoreSeqAccessor store;
  RtableFetchSeqAccessor fetch;
  SelectRtableStoreSeq(destination, &store);
  SelectRtableFetchSeq(source, &fetch);
  if (IsNoAccessor(store) || IsNoAccessor(fetch)) notimpl("rtable accessor");
  struct Copy {
    DAG source;
    RtableElementCallback callback;
    void *record;
    RtableStoreSeqAccessor store;
    RtableFetchSeqAccessor fetch;
  } copy{source, callback, record, store, fetch};
  ForEachStoredIndex(
      destination, [](void *c, DAG rt, DAG indices) {
        auto *p = static_cast<Copy *>(c);
        DAG value = (DagLength(indices) == (Word)RtableNumDims(p->source) + 1 && IsIndexInRtableBounds(p->source, indices)) ? p->fetch(p->source, indices) : nullptr;
        return p->callback(p->record, rt, indices, value, p->store);
      },
      &copy);
}

void CopyRtableInitializer(DAG destination, DAG source, int transpose, DAG fill) {
  RtableStoreSeqAccessor store;
  RtableFetchSeqAccessor fetch;
  SelectRtableStoreSeq(destination, &store);
  SelectRtableFetchSeq(source, &fetch);
  if (IsNoAccessor(store) || IsNoAccessor(fetch)) notimpl("rtable accessor");
  bool swap = transpose && RtableNumDims(destination) == 2;
  // The walk visits only the places the destination keeps; a place the
  // source does not keep gives the fill.
  struct Copy {
    DAG source;
    DAG fill;
    RtableStoreSeqAccessor store;
    RtableFetchSeqAccessor fetch;
    bool swap;
    bool guarded;
  } copy{source, fill, store, fetch, swap, HasPartialStorage(source)};
  ForEachStoredIndex(
      destination, [](void *c, DAG rt, DAG indices) {
        auto *p = static_cast<Copy *>(c);
        DAG from = indices;
        if (p->swap) from = new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1));
        if (!(DagLength(from) == (Word)RtableNumDims(p->source) + 1 && IsIndexInRtableBounds(p->source, from))) return 1;
        if (!p->guarded) {
          DAG value = p->fetch(p->source, from);
          if (value != nullptr) p->store(rt, indices, value);
          return 1;
        }
        DAG value = FetchSeqOrNull(p->source, p->fetch, from);
        if (value == nullptr) value = p->fill != nullptr ? p->fill : ImmediateInt(0);
        p->store(rt, indices, value);
        return 1;
      },
      &copy);
}

void IterateRtable(DAG r, RtableValueCallback callback, void *record) {
  struct Iterate {
    RtableValueCallback callback;
    void *record;
    RtableFetchSeqAccessor fetch;
  } it{callback, record, nullptr};
  SelectRtableFetchSeq(r, &it.fetch);
  if (IsNoAccessor(it.fetch)) notimpl("rtable fetch accessor");
  ForEachStoredIndex(
      r, [](void *c, DAG rt, DAG indices) {
        auto *p = static_cast<Iterate *>(c);
        p->callback(p->record, p->fetch(rt, indices));
        return 1;
      },
      &it);
  if (RtableIsNagSparse(r) && RtableSparseInUse(r) < ComputeRtableExtent(r)) callback(record, GetRtableZero(r));
}

RtableDatumConverter RtableElementConverter(int destinationCode, int sourceCode) {
  if (destinationCode < 0 || destinationCode > kRtableMaxDatatypeCode || sourceCode < 0 ||
      sourceCode > kRtableMaxDatatypeCode)
    KernelException(kMsgInvalidDatatypeCode);
  return kConverters[sourceCode];
}

void ParseRandomInitializer(DAG, DAG, int frandom) {
  KernelException(kMsgRtableNotYet, naminstall(frandom ? "frandom initializers" : "random initializers"));
}
