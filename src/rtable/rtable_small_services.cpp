// Datatype combination, settings inherited from an rtable, simplified floats
// in stored values and the copy of an rtable into a table.
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_small_services.h"
#include "simplify/simplify.h"

namespace {

// Bit s of row t: code s is held by code t.
constexpr unsigned Held(std::initializer_list<int> codes) {
  unsigned m = 0;
  for (int c : codes) m |= 1u << c;
  return m;
}
constexpr unsigned kHeldBy[kRtableMaxDatatypeCode + 1] = {
    Held({0, 1, 2, 3, 4, 5, 6, 7, 8}), Held({1, 2, 3, 4, 5, 6, 7, 8}), Held({2}), Held({2, 3}),
    Held({2, 3, 4}),                   Held({2, 3, 4, 5}),             Held({2, 3, 4, 6, 8}),
    Held({2, 3, 4, 6, 7, 8}),          Held({2, 3, 8})};

bool In(int x, std::initializer_list<int> codes) {
  for (int c : codes)
    if (x == c) return true;
  return false;
}

// One level of SimplifyStoredFloats inside the element words: every slot of
// dense storage, the value slots in use of NAG-sparse data (sfloat and
// complex(sfloat) data is never hashed).
void SimplifyElementWords(DAG r) {
  int code = RtableDatatypeCodeOf(r);
  bool sfloat = code == RTABLE_DAG && IsSfloatName(RtableDatatypeExpr(r));
  if (!(code == RTABLE_CXDAG || sfloat) || RtableData(r) == nullptr || RtableIsHashedSparse(r)) return;
  _ThreadLocalData *state = CurrentThreadState();
  DAG *words = static_cast<DAG *>(RtableData(r));
  int64_t slots = RtableStorageSize(r);
  if (RtableIsNagSparse(r)) {
    words += (int64_t)RtableNumDims(r) * slots;
    slots = RtableSparseInUse(r);
  }
  int64_t count = slots * (code == RTABLE_CXDAG ? 2 : 1);
  for (int64_t i = 0; i < count; i++)
    if (words[i] != nullptr && IsNode(words[i]) && !IsSimplified(words[i])) words[i] = Simplify(words[i], 1, state);
}

}  // namespace

bool CanHoldRtableDatatype(int target, int source) {
  if (target < 0 || target > kRtableMaxDatatypeCode || source < 0 || source > 31) return false;
  return (kHeldBy[target] >> source) & 1u;
}

int CombineRtableDatatypes(int current, int other) {
  switch (current) {
    case RTABLE_DAG: return RTABLE_DAG;
    case RTABLE_CXDAG: return other == RTABLE_DAG ? RTABLE_DAG : RTABLE_CXDAG;
    case RTABLE_INTEGER8: return other;
    case RTABLE_INTEGER16: return other == RTABLE_INTEGER8 ? RTABLE_INTEGER16 : other;
    case RTABLE_INTEGER32:
      if (In(other, {2, 3, 4})) return RTABLE_INTEGER32;
      return other == RTABLE_FLOAT32 ? RTABLE_FLOAT64 : other;
    case RTABLE_INTEGER64:
      if (In(other, {2, 3, 4, 5})) return RTABLE_INTEGER64;
      return other == RTABLE_CXDAG ? RTABLE_CXDAG : RTABLE_DAG;
    case RTABLE_FLOAT64:
      if (In(other, {2, 3, 4, 6, 8})) return RTABLE_FLOAT64;
      return In(other, {1, 7}) ? other : RTABLE_DAG;
    case RTABLE_COMPLEX:
      if (In(other, {2, 3, 4, 6, 7, 8})) return RTABLE_COMPLEX;
      return other == RTABLE_CXDAG ? RTABLE_CXDAG : RTABLE_DAG;
    case RTABLE_FLOAT32:
      if (In(other, {2, 3, 8})) return RTABLE_FLOAT32;
      return In(other, {1, 6, 7}) ? other : RTABLE_DAG;
    default:
      return RTABLE_DAG;
  }
}

void InheritRtableSettings(RtableSettings *s, DAG r) {
  s->datatypeCode = RtableDatatypeCodeOf(r);
  s->datatypeExpr = RtableDatatypeExpr(r);
  s->subtype = RtableSubtypeCodeOf(r);
  s->order = RtableOrderCodeOf(r);
  if (IsSparseStorageCode(RtableStorageCodeOf(r))) {
    s->storage = RTABLE_SPARSE;
    s->storageParam1 = -1;
    s->storageParam2 = 0;
  }
}

DAG SimplifyStoredFloats(DAG x) {
  if (!IsNode(x)) return x;
  switch (DagType(x)) {
    case EXPSEQ:
      for (Word i = 1; i < DagLength(x); i++) DagOp(x, i) = SimplifyStoredFloats(DagOp(x, i));
      return x;
    case NAME: {
      DAG v = GetNameValue(x);
      if (v != nullptr && v != x) {
        DAG w = SimplifyStoredFloats(v);
        if (w != v) {
          // The calling thread's own value when the name has one here.
          DAG table = CurrentThreadState()->ThreadNameValueTable;
          if (table != nullptr && Found(TableSearch(table, (Word)x))) SetThreadLocalValue(x, w);
          else PublishNameValue(x, w);
        }
      }
      return x;
    }
    case RTABLE:
      SimplifyElementWords(x);
      return x;
    case FLOAT:
      return Simplify(x, 1, CurrentThreadState());
    default:
      return x;
  }
}

DAG CopyRtableIntoTable(DAG table, DAG r) {
  _ThreadLocalData *state = CurrentThreadState();
  int d = RtableNumDims(r);
  if (table == nullptr) {
    DAG ranges = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
    for (int k = 1; k <= d; k++)
      DagOp(ranges, k) = new3(DagTypeBits(RANGE), Newint(RtableLowerBound(r, k)), Newint(RtableUpperBound(r, k)));
    table = NewTableOrArray(1, ranges);
  }
  for (int k = 1; k <= d; k++)
    if (RtableExtent(r, k) <= 0) return table;
  RtableFetchSeqAccessor fetch;
  SelectRtableFetchSeq(r, &fetch);
  if (IsNoAccessor(fetch)) notimpl("rtable fetch accessor");
  DAG entries = DagOp(table, 3);
  int64_t index[kRtableMaxDims] = {0};
  for (int k = 1; k <= d; k++) index[k - 1] = RtableLowerBound(r, k);
  for (;;) {
    SafePoint(state);
    // A fresh sequence for every tuple: a simplified key is shared and never
    // changed afterwards.
    DAG seq = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
    for (int k = 1; k <= d; k++) DagOp(seq, k) = Newint(index[k - 1]);
    DAG value = fetch(r, seq);
    value = value == nullptr ? GetRtableZero(r) : Simplify(value, 1, state);
    DAG key = d == 1 ? DagOp(seq, 1) : Simplify(seq, 1, state);
    {
      AddressLockRegion lock(entries, state);
      TableReplace(entries, (Word)key, (Word)value);
    }
    int k = d;
    // Compared before the step: an upper bound at the top of the 64-bit
    // range has no successor.
    for (; k >= 1; k--) {
      if (index[k - 1] < RtableUpperBound(r, k)) {
        index[k - 1]++;
        break;
      }
      index[k - 1] = RtableLowerBound(r, k);
    }
    if (k < 1) break;
  }
  return table;
}
