// The initializer copy of rtable construction. Roads, cheapest first: the
// layout copy, a guarded walk when either side keeps only part of its index
// space, a raw copy by the destination's built-in shape, a plain walk.
#include "rtable/bulk/initializer_copy.h"

#include <algorithm>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/bulk/element_support.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/layout_copy.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/bulk/rtable_eval.h"
#include "rtable/index_checks.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

using element_ops::ElementType;

namespace {

thread_local InitializerCopyRoad lastRoad = InitializerCopyRoad::Plain;

bool IsPlain(DAG r) { return !RtableHasIndexingFunctions(r); }
bool IsRectOrHashable(int storage) { return storage == RTABLE_RECT || storage == RTABLE_SPARSE; }

// ---- Evaluation of entries that await it ----

// Entries copied from an initializer whose entries await evaluation are
// evaluated in the destination, which then carries no mark.
void EvaluatePendingEntries(DAG destination, DAG initializer) {
  if (!RtableIsPendingEval(initializer)) return;
  SetRtableRingPendingEval(destination, true);
  rtable_eval(destination, 1);
}

// ---- The walks ----

struct TrappedFetch {
  RtableFetchSeqAccessor fetch;
  DAG rtable;
  DAG indices;
};

DAG CallTrappedFetch(DAG record) {
  auto *f = reinterpret_cast<TrappedFetch *>(record);
  return f->fetch(f->rtable, f->indices);
}

DAG Swapped(DAG indices) { return new3(DagTypeBits(EXPSEQ), DagOp(indices, 2), DagOp(indices, 1)); }

int64_t GuardedStep(InitializerWalkContext *c, DAG rtable, DAG indices, DAG from) {
  DAG value = nullptr;
  if (CheckRtableIndicesInteger(c->initializer, from)) {
    c->fetchIndex = from;
    TrappedFetch call{c->fetch, c->initializer, from};
    int failed = 0;
    value = CallTrappingErrors(CallTrappedFetch, reinterpret_cast<DAG>(&call), &failed);
    if (failed) value = nullptr;
  }
  return c->step(c->storeContext, rtable, indices, value, c->store);
}

int64_t PlainStep(InitializerWalkContext *c, DAG rtable, DAG indices, DAG from, bool inBounds) {
  DAG value = inBounds ? c->fetch(c->initializer, from) : nullptr;
  return c->step(c->storeContext, rtable, indices, value, c->store);
}

int64_t WalkDestination(DAG destination, RtableIndexCallback step, InitializerWalkContext *context) {
  if (IsSparseStorageCode(RtableStorageCodeOf(destination)))
    return ForEachSparseIndex(destination, step, kRtableRowMajor, context);
  return ForEachStoredIndex(destination, step, kRtableRowMajor, context);
}

// ---- The shape copy ----

template <int Code>
ElementType<Code> OneValue() {
  if constexpr (Code == RTABLE_DAG) return ImmediateInt(1);
  else if constexpr (Code == RTABLE_CXDAG) return {newFLOAT(ImmediateInt(10), ImmediateInt(-1)), SoftFloatZero};
  else if constexpr (Code == RTABLE_COMPLEX) return {1.0, 0.0};
  else return (ElementType<Code>)1;
}

// The value of a constant or scalar shape in the destination's datatype
// (the store error when it does not fit).
template <int Code>
ElementType<Code> CoercedShapeValue(DAG value, DAG destination) {
  ElementType<Code> v;
  element_ops::StoreDagIntoElement<Code>(&v, value, RtableDatatypeExpr(destination));
  return v;
}

template <int Code>
class ShapeCopier {
 public:
  using T = ElementType<Code>;
  ShapeCopier(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to)
      : initializer_(initializer), destination_(destination), from_(from), to_(to),
        source_(static_cast<const char *>(RtableData(initializer))), target_(static_cast<char *>(RtableData(destination))),
        rows_(RtableUpperBound(destination, 1)), columns_(RtableUpperBound(destination, 2)),
        state_(CurrentThreadState()) {}

  bool Missed() const { return missed_; }
  int64_t Rows() const { return rows_; }
  int64_t Columns() const { return columns_; }

  // A place the shape holds but the storage keeps no slot for (a shape laid
  // over another shape's storage) is noted: the copy then declines, and the
  // walk stores it through the accessor, which knows where it goes.
  void Copy(int64_t i, int64_t j) {
    int64_t p = to_(destination_, i, j);
    if (p < 0) {
      missed_ = true;
      return;
    }
    int64_t q = from_(initializer_, i, j);
    if (q < 0) return;
    memcpy(target_ + p * (int64_t)sizeof(T), source_ + q * (int64_t)sizeof(T), sizeof(T));
  }
  void Write(int64_t p, const T &v) { memcpy(target_ + p * (int64_t)sizeof(T), &v, sizeof(T)); }
  // Columns j of row i from first to last (empty when first > last).
  void CopyRow(int64_t i, int64_t first, int64_t last) {
    for (int64_t j = std::max<int64_t>(first, 1); j <= last; j++) Copy(i, j);
    if ((i & 1023) == 0) SafePoint(state_);
  }
  // count elements of column k from row first, as one block, to the located
  // position of (at, k) in the destination.
  void CopyColumnBlock(int64_t k, int64_t first, int64_t count, int64_t at) {
    if (count <= 0) return;
    int64_t p = to_(destination_, at, k), q = from_(initializer_, first, k);
    if (p < 0 || q < 0) return;
    memcpy(target_ + p * (int64_t)sizeof(T), source_ + q * (int64_t)sizeof(T), (size_t)count * sizeof(T));
    SafePoint(state_);
  }
  void Diagonal(const T &v) {
    int64_t n = std::min(rows_, columns_);
    for (int64_t k = 1; k <= n; k++) {
      int64_t p = to_(destination_, k, k);
      if (p >= 0) Write(p, v);
    }
  }
  void CopyDiagonal() {
    int64_t n = std::min(rows_, columns_);
    for (int64_t k = 1; k <= n; k++) Copy(k, k);
  }

 private:
  DAG initializer_, destination_;
  RtableLocateIJ from_, to_;
  const char *source_;
  char *target_;
  int64_t rows_, columns_;
  _ThreadLocalData *state_;
  bool missed_ = false;
};

// The j range of a band row: i - b1 <= j <= i + b2, clipped to 1..columns.
void BandColumns(int64_t i, int64_t b1, int64_t b2, int64_t columns, int64_t *first, int64_t *last) {
  __int128 lo = (__int128)i - b1, hi = (__int128)i + b2;
  *first = lo < 1 ? 1 : (lo > columns + 1 ? columns + 1 : (int64_t)lo);
  *last = hi > columns ? columns : (hi < 0 ? 0 : (int64_t)hi);
}

template <int Code>
int CopyByShapeInto(ShapeCopier<Code> &c, DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to) {
  using T = ElementType<Code>;
  DAG function = DagOp(RtableIndexingSeq(destination), 1);
  DAG params = GetIndexingFunctionParams(function);
  int64_t rows = c.Rows(), columns = c.Columns();
  bool fortran = !RtableIsCOrder(initializer) && !RtableIsCOrder(destination);
  int storage = RtableStorageCodeOf(destination);
  switch (GetRtableShapeCode(function)) {
    case RTABLE_INDEX_ZERO:
      return 1;
    case RTABLE_INDEX_BAND: {
      int64_t b1 = RtableIndexValue(DagOp(params, 1));
      int64_t b2 = RtableIndexValue(DagOp(params, DagLength(params) > 2 ? 2 : 1));
      for (int64_t i = 1; i <= rows; i++) {
        int64_t first, last;
        BandColumns(i, b1, b2, columns, &first, &last);
        c.CopyRow(i, first, last);
      }
      return 1;
    }
    case RTABLE_INDEX_CONSTANT: {
      DAG v = DagLength(params) == 2 ? DagOp(params, 1) : params;
      T value = CoercedShapeValue<Code>(v, destination);
      int64_t count = RtableStorageSize(destination);
      for (int64_t p = 0; p < count; p++) c.Write(p, value);
      return 1;
    }
    case RTABLE_INDEX_DIAGONAL:
      c.CopyDiagonal();
      return 1;
    case RTABLE_INDEX_SCALAR:
      c.Diagonal(CoercedShapeValue<Code>(DagOp(params, 1), destination));
      return 1;
    case RTABLE_INDEX_ANTIHERMITIAN: case RTABLE_INDEX_HERMITIAN: case RTABLE_INDEX_ANTISYMMETRIC:
      return 0;
    case RTABLE_INDEX_UPPHESSEN:
      for (int64_t i = 1; i <= rows; i++) c.CopyRow(i, std::max<int64_t>(1, i - 1), columns);
      return 1;
    case RTABLE_INDEX_LOWHESSEN:
      for (int64_t i = 1; i <= rows; i++) c.CopyRow(i, 1, std::min(columns, i + 1));
      return 1;
    case RTABLE_INDEX_IDENTITY:
      c.Diagonal(OneValue<Code>());
      return 1;
    case RTABLE_INDEX_SYMMETRIC:
      if (!fortran) return 0;
      if (storage == RTABLE_RECT && rows == columns) {
        for (int64_t k = 1; k <= columns; k++) {
          c.CopyColumnBlock(k, k, rows - k + 1, k);
          // The upper part mirrors the initializer's lower triangle: (i, k)
          // from (k, i).
          for (int64_t i = 1; i < k; i++) {
            int64_t p = to(destination, i, k), q = from(initializer, k, i);
            if (p >= 0 && q >= 0)
              memcpy(static_cast<char *>(RtableData(destination)) + p * (int64_t)sizeof(T),
                     static_cast<const char *>(RtableData(initializer)) + q * (int64_t)sizeof(T), sizeof(T));
          }
        }
        return 1;
      }
      if (storage == RTABLE_UPPTRI) {
        for (int64_t k = 1; k <= columns; k++) c.CopyColumnBlock(k, 1, std::min(k, rows), 1);
        return 1;
      }
      if (storage == RTABLE_LOWTRI) {
        for (int64_t k = 1; k <= std::min(columns, rows); k++) c.CopyColumnBlock(k, k, rows - k + 1, k);
        return 1;
      }
      return 0;
    case RTABLE_INDEX_LOWTRI:
      if (fortran && (storage == RTABLE_RECT || storage == RTABLE_LOWTRI)) {
        for (int64_t k = 1; k <= std::min(columns, rows); k++) c.CopyColumnBlock(k, k, rows - k + 1, k);
      } else {
        for (int64_t i = 1; i <= rows; i++) c.CopyRow(i, 1, std::min(i, columns));
      }
      return 1;
    case RTABLE_INDEX_UPPTRI:
      if (fortran && (storage == RTABLE_RECT || storage == RTABLE_UPPTRI)) {
        for (int64_t k = 1; k <= columns; k++) c.CopyColumnBlock(k, 1, std::min(k, rows), 1);
      } else {
        for (int64_t i = 1; i <= rows; i++) c.CopyRow(i, i, columns);
      }
      return 1;
    case RTABLE_INDEX_UNIUPPTRI:
      for (int64_t i = 1; i <= rows; i++) c.CopyRow(i, i + 1, columns);
      c.Diagonal(OneValue<Code>());
      return 1;
    case RTABLE_INDEX_UNILOWTRI:
      for (int64_t i = 2; i <= rows; i++) c.CopyRow(i, 1, std::min(i - 1, columns));
      c.Diagonal(OneValue<Code>());
      return 1;
    default:
      return 1;
  }
}

template <int Code>
int CopyByShape(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to) {
  ShapeCopier<Code> c(initializer, destination, from, to);
  int done = CopyByShapeInto<Code>(c, initializer, destination, from, to);
  return c.Missed() ? 0 : done;
}

bool HasLocator(DAG r, RtableLocateIJ *map) {
  int storage = RtableStorageCodeOf(r);
  return storage >= RTABLE_DIAG && storage <= RTABLE_LOWTRIPLUS && GetRtableLocateIJ(r, map);
}

// The conditions of the shape copy; the locators when they hold.
bool ShapeCopyApplies(DAG destination, DAG initializer, int transpose, RtableLocateIJ *from, RtableLocateIJ *to) {
  if (transpose || !IsPlain(initializer) || RtableIndexingCount(destination) != 1) return false;
  if (GetRtableShapeCode(DagOp(RtableIndexingSeq(destination), 1)) == RTABLE_INDEX_USER) return false;
  if (RtableStorageCodeOf(initializer) == RTABLE_SPARSE || RtableStorageCodeOf(destination) == RTABLE_SPARSE) return false;
  if (RtableNumDims(destination) != 2 || RtableNumDims(initializer) != 2) return false;
  for (int k = 1; k <= 2; k++)
    if (RtableLowerBound(destination, k) != 1 || RtableLowerBound(initializer, k) != 1 ||
        RtableUpperBound(destination, k) != RtableUpperBound(initializer, k))
      return false;
  if (RtableDatatypeCodeOf(destination) != RtableDatatypeCodeOf(initializer)) return false;
  DAG expression = RtableDatatypeExpr(destination);
  if (expression != RtableDatatypeExpr(initializer) && expression != naminstall("anything")) return false;
  return HasLocator(destination, to) && HasLocator(initializer, from);
}

}  // namespace

// ---- The store step and the fetch steps ----

int64_t StoreInitializerEntry(void *storeContext, DAG, DAG indices, DAG value, RtableStoreSeqAccessor) {
  auto *s = static_cast<InitializerStoreContext *>(storeContext);
  if (value == nullptr) value = s->fill;
  // No fill: the place keeps what creation put there.
  if (value == nullptr) return 1;
  s->value = value;
  s->index = indices;
  DAG destination = s->destination;
  InitializerStoreRecord record{s->store, destination, indices, value};
  int failed = 0;
  CallTrappingErrors(CallInitializerStore, reinterpret_cast<DAG>(&record), &failed);
  if (!failed) return 1;
  int code = RtableDatatypeCodeOf(destination);
  DAG expression = RtableDatatypeExpr(destination);
  if (!CheckRtableDatatypeValue(expression, code, value))
    RaiseRtableStoreError(value, MakeRtableDatatypeExpr(code, expression, false));
  // Refused by the shape or the storage: the slot keeps what the shape
  // reports for it.
  DAG current = s->fetch(destination, indices);
  if (current != nullptr) s->store(destination, indices, current);
  return 1;
}

int64_t FetchInitializerEntryGuarded(void *walkContext, DAG rtable, DAG indices) {
  return GuardedStep(static_cast<InitializerWalkContext *>(walkContext), rtable, indices, indices);
}

int64_t FetchInitializerEntryGuardedTransposed(void *walkContext, DAG rtable, DAG indices) {
  return GuardedStep(static_cast<InitializerWalkContext *>(walkContext), rtable, indices, Swapped(indices));
}

int64_t FetchInitializerEntry(void *walkContext, DAG rtable, DAG indices) {
  auto *c = static_cast<InitializerWalkContext *>(walkContext);
  return PlainStep(c, rtable, indices, indices, IsIndexInRtableBounds(c->initializer, indices));
}

int64_t FetchInitializerEntryTransposed(void *walkContext, DAG rtable, DAG indices) {
  auto *c = static_cast<InitializerWalkContext *>(walkContext);
  DAG from = Swapped(indices);
  return PlainStep(c, rtable, indices, from, CheckRtableIndicesInteger(c->initializer, from));
}

#define KOVRA_SHAPE_MEMBER(T, Code)                                                                    \
  int CopyInitializerByShape##T(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to) { \
    return CopyByShape<Code>(initializer, destination, from, to);                                      \
  }
KOVRA_SHAPE_MEMBER(Dag, RTABLE_DAG)
KOVRA_SHAPE_MEMBER(CxDag, RTABLE_CXDAG)
KOVRA_SHAPE_MEMBER(Integer8, RTABLE_INTEGER8)
KOVRA_SHAPE_MEMBER(Integer16, RTABLE_INTEGER16)
KOVRA_SHAPE_MEMBER(Integer32, RTABLE_INTEGER32)
KOVRA_SHAPE_MEMBER(Integer64, RTABLE_INTEGER64)
KOVRA_SHAPE_MEMBER(Float64, RTABLE_FLOAT64)
KOVRA_SHAPE_MEMBER(Complex, RTABLE_COMPLEX)
KOVRA_SHAPE_MEMBER(Float32, RTABLE_FLOAT32)
#undef KOVRA_SHAPE_MEMBER

InitializerCopyRoad LastInitializerCopyRoad() { return lastRoad; }

// ---- The road selection ----

// Every index of destination within the bounds of initializer (transposed
// when asked).
bool WithinInitializer(DAG destination, DAG initializer, int transpose) {
  int d = RtableNumDims(destination);
  for (int k = 1; k <= d; k++) {
    int from = transpose && d == 2 ? 3 - k : k;
    if (RtableExtent(destination, k) > 0 && (RtableLowerBound(destination, k) < RtableLowerBound(initializer, from) ||
                                             RtableUpperBound(destination, k) > RtableUpperBound(initializer, from)))
      return false;
  }
  return true;
}

void CopyRtableInitializer(DAG destination, DAG initializer, int transpose, DAG fill) {
  int toStorage = RtableStorageCodeOf(destination), fromStorage = RtableStorageCodeOf(initializer);
  bool plainTo = IsPlain(destination), plainFrom = IsPlain(initializer);
  bool sameDims = RtableNumDims(destination) == RtableNumDims(initializer);
  bool layoutsMeet = (toStorage == fromStorage && RtableIsCOrder(destination) == RtableIsCOrder(initializer)) ||
                     (IsRectOrHashable(toStorage) && IsRectOrHashable(fromStorage));
  // Without a fill the layout copy would have nothing for places the
  // initializer does not reach. A wider band than the initializer's holds
  // places the initializer's storage cannot be asked for: the guarded walk
  // gives them the fill.
  bool bandsNest = toStorage != RTABLE_BAND || fromStorage != RTABLE_BAND ||
                   (RtableBandLower(destination) <= RtableBandLower(initializer) &&
                    RtableBandUpper(destination) <= RtableBandUpper(initializer));
  bool handOver = plainTo && plainFrom && sameDims && layoutsMeet && bandsNest &&
                  (fill != nullptr || WithinInitializer(destination, initializer, transpose));
  if (handOver) {
    // The layout copy evaluates awaiting entries itself.
    lastRoad = InitializerCopyRoad::HandOver;
    CopyRtableData(destination, initializer, transpose, fill);
    return;
  }

  InitializerStoreContext store{fill, nullptr, destination, nullptr, nullptr, nullptr};
  SelectRtableFetchSeq(destination, &store.fetch);
  SelectRtableStoreSeq(destination, &store.store);
  if (IsNoAccessor(store.store)) return;
  InitializerWalkContext walk{store.store, nullptr, StoreInitializerEntry, initializer, nullptr, &store};

  bool restricted = (plainFrom && !IsRectOrHashable(fromStorage)) || (plainTo && !IsRectOrHashable(toStorage));
  if (restricted) {
    SelectRtableFetchSeq(initializer, &walk.fetch);
    if (IsNoAccessor(walk.fetch)) return;
    lastRoad = InitializerCopyRoad::Guarded;
    WalkDestination(destination, transpose ? FetchInitializerEntryGuardedTransposed : FetchInitializerEntryGuarded, &walk);
    EvaluatePendingEntries(destination, initializer);
    return;
  }

  RtableLocateIJ from = nullptr, to = nullptr;
  if (ShapeCopyApplies(destination, initializer, transpose, &from, &to) &&
      CopyInitializerByShapeTable[RtableDatatypeCodeOf(initializer)](initializer, destination, from, to)) {
    lastRoad = InitializerCopyRoad::Shape;
    EvaluatePendingEntries(destination, initializer);
    return;
  }

  SelectRtableFetchSeq(initializer, &walk.fetch);
  if (IsNoAccessor(walk.fetch)) return;
  lastRoad = InitializerCopyRoad::Plain;
  WalkDestination(destination, transpose ? FetchInitializerEntryTransposed : FetchInitializerEntry, &walk);
  EvaluatePendingEntries(destination, initializer);
}
