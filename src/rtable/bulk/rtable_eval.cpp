// Real and imaginary parts of rtables, the joining of two real rtables, and
// the evaluation of entries that await it.
#include "rtable/bulk/rtable_eval.h"

#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/duplicate.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

// Datatypes whose entries may have an imaginary part.
bool MayHoldComplexEntries(DAG r) {
  int code = RtableDatatypeCodeOf(r);
  return code == RTABLE_DAG || code == RTABLE_CXDAG || code == RTABLE_COMPLEX;
}

// ---- Parts, position by position ----

struct PartWalk {
  RtableStoreSeqAccessor store;
  RtableFetchSeqAccessor fetch;
  DAG (*part)(DAG);
  DAG source;
};

// The source's value at the result's position, when the source has that
// position, stored as its part. replaced by CombineAtIndex when it lands
int64_t StorePartAtIndex(void *data, DAG result, DAG indices) {
  auto *w = static_cast<PartWalk *>(data);
  if (!IsIndexInRtableBounds(w->source, indices)) return 1;
  DAG v = w->fetch(w->source, indices);
  if (v != nullptr) w->store(result, indices, w->part(v));
  return 1;
}

void StoreParts(DAG result, DAG source, DAG (*part)(DAG)) {
  PartWalk w{};
  SelectRtableStoreSeq(result, &w.store);
  SelectRtableFetchSeq(source, &w.fetch);
  w.part = part;
  w.source = source;
  if (IsSparseStorageCode(RtableStorageCodeOf(result))) ForEachSparseIndex(result, StorePartAtIndex, kRtableRowMajor, &w);
  else ForEachStoredIndex(result, StorePartAtIndex, kRtableRowMajor, &w);
}

// ---- Joining ----

bool SameBounds(DAG a, DAG b) {
  int d = RtableNumDims(a);
  if (d != RtableNumDims(b)) return false;
  for (int k = 1; k <= d; k++)
    if (RtableLowerBound(a, k) != RtableLowerBound(b, k) || RtableUpperBound(a, k) != RtableUpperBound(b, k))
      return false;
  return true;
}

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

struct JoinWalk {
  RtableFetchSeqAccessor fetchRe;
  RtableFetchSeqAccessor fetchIm;
  RtableStoreSeqAccessor store;
  DAG re;
  DAG im;
  _ThreadLocalData *state;
};

// replaced by CombinePairAtIndex when it lands
int64_t StoreJoinedAtIndex(void *data, DAG result, DAG indices) {
  auto *w = static_cast<JoinWalk *>(data);
  DAG a = CheckRtableIndicesInteger(w->re, indices) ? w->fetchRe(w->re, indices) : nullptr;
  DAG b = CheckRtableIndicesInteger(w->im, indices) ? w->fetchIm(w->im, indices) : nullptr;
  if (a == nullptr || b == nullptr) return 1;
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

int64_t EvaluateEntry(void *data, void *element) {
  auto *r = static_cast<EvalRecord *>(data);
  DAG *slot = static_cast<DAG *>(element);
  if (*slot == r->changing) {
    *slot = r->evaluated;
    return 1;
  }
  EntryDepth depth(r->state);
  *slot = Simplify(eval(*slot, nullptr, r->state), 1, r->state);
  return 1;
}

// Every value the entries hold offered to the test until it answers 0: the
// stored elements (and one zero for unstored positions) without indexing
// functions, otherwise every position through the fetch accessor.
// replaced by IterateRtable when it lands
int64_t OfferEntryValues(DAG r, int64_t (*test)(void *, DAG), void *data) {
  struct Offer {
    int64_t (*test)(void *, DAG);
    void *data;
    RtableFetchSeqAccessor fetch;
    _ThreadLocalData *state;
  } offer{test, data, nullptr, CurrentThreadState()};
  if (!RtableHasIndexingFunctions(r)) {
    RtableScan scan{};
    scan.scanned = r;
    scan.userData = &offer;
    scan.callbacks[RTABLE_DAG] = [](void *o, void *value) -> int64_t {
      auto *p = static_cast<Offer *>(o);
      return p->test(p->data, static_cast<DAG>(value));
    };
    scan.visitUnstoredZero = 1;
    return ScanRtableElements(&scan);
  }
  SelectRtableFetchSeq(r, &offer.fetch);
  return ForEachRtableIndex(
      r,
      [](void *o, DAG rt, DAG indices) -> int64_t {
        auto *p = static_cast<Offer *>(o);
        DAG v = p->fetch(rt, indices);
        if (IsNode(v) && !IsSimplified(v)) v = Simplify(v, 1, p->state);
        return p->test(p->data, v);
      },
      kRtableRowMajor, &offer);
}

// The stored entries replaced straight in the element data, indexing
// functions not looked at. replaced by ForEachRtableStored when it lands
int64_t UpdateStoredEntries(DAG r, RtableScanCallback update, void *data) {
  RtableVisitor visitor{};
  visitor.scanned = r;
  visitor.userData = data;
  visitor.callbacks[RTABLE_DAG] = update;
  visitor.visitUnstoredZero = 1;
  visitor.forward = RtableNumDims(r) <= 1;
  return VisitRtable(&visitor);
}

// Puts the pending mark back on an rtable's ring when it goes out of scope.
struct MarkBack {
  DAG rtable;
  ~MarkBack() { SetRtableRingPendingEval(rtable, true); }
};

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
  if (!SameBounds(re, im)) KernelException(kMsgRtableMismatchedDimensions);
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
  JoinWalk w{};
  SelectRtableFetchSeq(re, &w.fetchRe);
  SelectRtableFetchSeq(im, &w.fetchIm);
  SelectRtableStoreSeq(result, &w.store);
  w.re = re;
  w.im = im;
  w.state = state;
  bool stored = CompareRtableIndexFunctions(re, im) && RtableStorageCodeOf(re) == RtableStorageCodeOf(im) &&
                !IsSparseStorageCode(RtableStorageCodeOf(re));
  if (stored) ForEachStoredIndex(result, StoreJoinedAtIndex, kRtableRowMajor, &w);
  else ForEachRtableIndex(result, StoreJoinedAtIndex, kRtableRowMajor, &w);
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
  if (OfferEntryValues(r, EntryUnchanged, &record) != 0) {
    SetRtableRingPendingEval(r, false);
    return r;
  }
  // 5-6.
  DAG result = r;
  int64_t walked;
  if (inplace) {
    walked = UpdateStoredEntries(r, EvaluateEntry, &record);
  } else {
    // A copy owning its data, made while r's mark is lifted so that it does
    // not evaluate its entries itself (the changing value found above is
    // reused, not evaluated again); r gets its mark back on every way out.
    // replaced by CopyRtableRecord(r, true) with MapRtableEntries(copy, r,
    // EvaluateEntry) when MapRtableEntries lands
    {
      SetRtableRingPendingEval(r, false);
      MarkBack back{r};
      result = DuplicateRtable(r);
    }
    walked = UpdateStoredEntries(result, EvaluateEntry, &record);
  }
  if (walked == 0) KernelException(kMsgRtableUnableToEvaluate, GetRtableSubtypeName(r, 0));
  // 7.
  SetRtableRingPendingEval(result, false);
  return result;
}
