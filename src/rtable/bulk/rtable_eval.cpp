// Real and imaginary parts of rtables, the joining of two real rtables, and
// the evaluation of entries that await it.
#include "rtable/bulk/rtable_eval.h"

#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/bulk/element_walkers.h"
#include "rtable/bulk/iteration.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

// Datatypes whose entries may have an imaginary part.
bool MayHoldComplexEntries(DAG r) {
  int code = RtableDatatypeCodeOf(r);
  return code == RTABLE_DAG || code == RTABLE_CXDAG || code == RTABLE_COMPLEX;
}

// ---- Parts, position by position ----

// The source's value at the result's position, when the source has that
// position, stored as its part.
int64_t StorePart(void *part, DAG result, DAG indices, DAG a, RtableStoreSeqAccessor store) {
  if (a != nullptr) store(result, indices, reinterpret_cast<DAG (*)(DAG)>(part)(a));
  return 1;
}

void StoreParts(DAG result, DAG source, DAG (*part)(DAG)) {
  RtableCombineRecord record{nullptr, nullptr, StorePart, source, 0, reinterpret_cast<void *>(part)};
  SelectRtableStoreSeq(result, &record.store);
  SelectRtableFetchSeq(source, &record.fetch);
  if (IsSparseStorageCode(RtableStorageCodeOf(result))) ForEachSparseIndex(result, CombineAtIndex, kRtableRowMajor, &record);
  else ForEachStoredIndex(result, CombineAtIndex, kRtableRowMajor, &record);
}

// ---- Joining ----


bool SettingsHaveIndexingFunctions(const RtableSettings *s) {
  return s->indexFunctions != nullptr && IsType(s->indexFunctions, EXPSEQ) && DagLength(s->indexFunctions) > 1;
}

// Element p of the result is (re's element p, im's element p) only when the
// three blocks have one layout: the same storage with the same parameters
// (two band blocks of different widths share a storage code, not positions)
// and the same element count.
bool JoinsBlockByBlock(const RtableSettings *s, DAG re, DAG im, DAG result) {
  if (RtableDatatypeCodeOf(re) != RTABLE_FLOAT64 || RtableDatatypeCodeOf(im) != RTABLE_FLOAT64 ||
      s->datatypeCode != RTABLE_COMPLEX)
    return false;
  int storage = RtableStorageCodeOf(result);
  if (IsSparseStorageCode(storage) || RtableStorageCodeOf(re) != storage || RtableStorageCodeOf(im) != storage)
    return false;
  if (RtableOrderCodeOf(re) != RtableOrderCodeOf(result) || RtableOrderCodeOf(im) != RtableOrderCodeOf(result))
    return false;
  if (SettingsHaveIndexingFunctions(s) || RtableHasIndexingFunctions(re) || RtableHasIndexingFunctions(im))
    return false;
  if (RtableStorageSize(re) != RtableStorageSize(result) || RtableStorageSize(im) != RtableStorageSize(result))
    return false;
  if (storage == RTABLE_BAND)
    for (DAG x : {re, im})
      if (RtableBandLower(x) != RtableBandLower(result) || RtableBandUpper(x) != RtableBandUpper(result)) return false;
  return RtableData(re) != nullptr && RtableData(im) != nullptr && RtableData(result) != nullptr;
}

struct JoinStore {
  RtableStoreSeqAccessor store;
  _ThreadLocalData *state;
};

// The simplified COMPLEX of the two values, when both rtables have the
// position.
int64_t StoreJoined(void *data, DAG result, DAG indices, DAG a, DAG b, Word) {
  if (a == nullptr || b == nullptr) return 1;
  auto *w = static_cast<JoinStore *>(data);
  w->store(result, indices, Simplify(new3(DagTypeBits(COMPLEX), a, b), 1, w->state));
  return 1;
}

// ---- Evaluation ----

// The first entry found to change under evaluation and its simplified value.
struct EvalRecord {
  DAG changing;
  DAG evaluated;
  _ThreadLocalData *state;
};

int64_t EntryUnchanged(void *data, DAG v) {
  auto *r = static_cast<EvalRecord *>(data);
  DAG e = eval(v, nullptr, r->state);
  if (e == v) return 1;
  r->changing = v;
  r->evaluated = Simplify(e, 1, r->state);
  return 0;
}

// Each entry's evaluation counts one level deeper in the current trap.
class EntryDepth {
 public:
  explicit EntryDepth(_ThreadLocalData *state) : frame_(state->currentCatchFrame) { frame_->depth++; }
  ~EntryDepth() { frame_->depth--; }
  EntryDepth(const EntryDepth &) = delete;
  EntryDepth &operator=(const EntryDepth &) = delete;

 private:
  CatchFrame *frame_;
};

int EvaluateEntry(void *data, DAG *slot) {
  auto *r = static_cast<EvalRecord *>(data);
  if (*slot == r->changing) {
    *slot = r->evaluated;
    return 1;
  }
  EntryDepth depth(r->state);
  *slot = Simplify(eval(*slot, nullptr, r->state), 1, r->state);
  return 1;
}

// The source's settings for a part: no indexing functions, the storage kept
// only when no shape decides what it holds, owned and writable data.
void PartSettings(RtableSettings *s, DAG r) {
  bool shaped = RtableHasIndexingFunctions(r);
  InitRtableSettings(s);
  GetRtableSettings(s, r, shaped ? 0 : 1);
  s->numDims = RtableNumDims(r);
  s->indexFunctions = EmptyExpseq;
  s->readOnly = 0;
  s->externalData = 0;
  s->fill = ImmediateInt(0);
}

void BoundsOf(DAG r, int64_t *bounds) {
  for (int k = 1; k <= RtableNumDims(r); k++) {
    bounds[2 * k - 2] = RtableLowerBound(r, k);
    bounds[2 * k - 1] = RtableUpperBound(r, k);
  }
}

}  // namespace

DAG TakeRtableRealPart(RtableSettings *s, DAG source, int64_t *bounds) {
  if (!MayHoldComplexEntries(source)) return CreateRtable(s, source, bounds, 0);
  DAG result = CreateRtable(s, nullptr, bounds, 0);
  StoreParts(result, source, SimplifyRe);
  return result;
}

DAG TakeRtableImagPart(RtableSettings *s, DAG source, int64_t *bounds) {
  DAG result = CreateRtable(s, nullptr, bounds, 0);
  if (MayHoldComplexEntries(source)) StoreParts(result, source, SimplifyIm);
  return result;
}

DAG JoinComplexRtables(RtableSettings *s, DAG re, DAG im) {
  if (s->datatypeCode >= RTABLE_INTEGER8 && s->datatypeCode != RTABLE_COMPLEX)
    KernelException(kMsgRtableCannotHoldComplex, MakeRtableSubtypeExpr(s->subtype, false));
  if (!EqualRtableBounds(re, im)) KernelException(kMsgRtableMismatchedDimensions);
  int64_t bounds[2 * kRtableMaxDims];
  BoundsOf(re, bounds);
  s->numDims = RtableNumDims(re);
  DAG result = CreateRtable(s, nullptr, bounds, 0);
  _ThreadLocalData *state = CurrentThreadState();
  if (JoinsBlockByBlock(s, re, im, result)) {
    const double *a = RtableDoubles(re), *b = RtableDoubles(im);
    double *out = RtableDoubles(result);
    for (int64_t p = 0, n = RtableStorageSize(result); p < n; p++) {
      out[2 * p] = a[p];
      out[2 * p + 1] = b[p];
      if ((p + 1) % element_scans::kElementsPerSafePoint == 0) SafePoint(state);
    }
    return result;
  }
  JoinStore join{nullptr, state};
  SelectRtableStoreSeq(result, &join.store);
  RtablePairCombineRecord record{nullptr, nullptr, 0, StoreJoined, re, im, &join};
  SelectRtableFetchSeq(re, &record.fetchA);
  SelectRtableFetchSeq(im, &record.fetchB);
  // A fresh sparse result stores no position yet: its stored positions would
  // take none of the pairs.
  bool stored = CompareRtableIndexFunctions(re, im) && RtableStorageCodeOf(re) == RtableStorageCodeOf(im) &&
                !IsSparseStorageCode(RtableStorageCodeOf(re)) && !IsSparseStorageCode(RtableStorageCodeOf(result));
  if (stored) ForEachStoredIndex(result, CombinePairAtIndex, kRtableRowMajor, &record);
  else ForEachRtableIndex(result, CombinePairAtIndex, kRtableRowMajor, &record);
  return result;
}

DAG RtableRealPart(DAG r) {
  if (!MayHoldComplexEntries(r)) return r;
  RtableSettings s;
  PartSettings(&s, r);
  if (s.datatypeCode != RTABLE_DAG) {
    s.datatypeCode = RtableDatatypeCodeOf(r) == RTABLE_COMPLEX ? RTABLE_FLOAT64 : RTABLE_DAG;
    s.datatypeExpr = naminstall("anything");
  }
  int64_t bounds[2 * kRtableMaxDims];
  BoundsOf(r, bounds);
  return TakeRtableRealPart(&s, r, bounds);
}

DAG RtableImagPart(DAG r) {
  RtableSettings s;
  PartSettings(&s, r);
  if (s.datatypeCode == RTABLE_CXDAG || s.datatypeCode == RTABLE_COMPLEX) {
    s.datatypeCode = s.datatypeCode == RTABLE_COMPLEX ? RTABLE_FLOAT64 : RTABLE_DAG;
    s.datatypeExpr = naminstall("anything");
  }
  int64_t bounds[2 * kRtableMaxDims];
  BoundsOf(r, bounds);
  return TakeRtableImagPart(&s, r, bounds);
}

void MarkRtableEntriesPending(DAG r) {
  if (RtableDatatypeCodeOf(r) != RTABLE_DAG || RtableIsLiteralOnly(r) || RtableIsPendingEval(r)) return;
  SetRtableRingPendingEval(r, true);
}

DAG rtable_eval(DAG r, int inplace) {
  // 1-3.
  if (!RtableIsPendingEval(r)) return r;
  if (RtableDatatypeCodeOf(r) != RTABLE_DAG || RtableIsLiteralOnly(r)) {
    SetRtableRingPendingEval(r, false);
    return r;
  }
  if (HasUserIndexingFunction(r)) return r;
  // 4: a read-only walk that stops at the first entry that changes.
  EvalRecord record{nullptr, nullptr, CurrentThreadState()};
  if (IterateRtable(r, EntryUnchanged, &record) != 0) {
    SetRtableRingPendingEval(r, false);
    return r;
  }
  // 5-6.
  DAG result = r;
  int64_t walked;
  if (inplace) {
    walked = ForEachRtableStored(r, EvaluateEntry, &record);
  } else {
    // R keeps its entries and its mark; the changing value found above is
    // reused, not evaluated again.
    result = CopyRtableRecord(r, true);
    walked = MapRtableEntries(result, r, EvaluateEntry, &record);
  }
  if (walked == 0) KernelException(kMsgRtableUnableToEvaluate, GetRtableSubtypeName(r, 0));
  // 7.
  SetRtableRingPendingEval(result, false);
  return result;
}
