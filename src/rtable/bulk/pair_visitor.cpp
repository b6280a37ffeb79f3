// The element-pair visitor. Everything is decided on the first rtable: its
// storage picks the walk and its datatype the callback; the second is only
// read, at the same places.
#include "rtable/bulk/pair_visitor.h"

#include <algorithm>
#include <cstring>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_support.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"

namespace {

using element_ops::CxDagPart;
using element_ops::DagWord;
using element_ops::ElementDag;
using element_ops::ElementType;
using element_ops::IsAcceptableImaginary;
using element_ops::IsZeroMantissaFloat;
using element_ops::ReadElement;
using element_ops::StoreDagIntoElement;
using element_ops::WriteElement;

// Long walks answer a pending interrupt this often.
constexpr int64_t kSafePointInterval = 4096;

struct Pacer {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t steps = 0;
  void Step() {
    if (++steps % kSafePointInterval == 0) SafePoint(state);
  }
};

constexpr bool HoldsDags(int code) { return code == RTABLE_DAG || code == RTABLE_CXDAG; }

// The value an absent sparse entry stands for.
template <int Code>
ElementType<Code> ZeroElement() {
  if constexpr (Code == RTABLE_DAG) return ImmediateInt(0);
  else if constexpr (Code == RTABLE_CXDAG) return {SoftFloatZero, SoftFloatZero};
  else if constexpr (Code == RTABLE_COMPLEX) return {0.0, 0.0};
  else return ElementType<Code>(0);
}

// A DAG word never written (blocks come cleared) is the datatype's zero.
template <int Code>
ElementType<Code> Normalized(ElementType<Code> v) {
  if constexpr (Code == RTABLE_DAG) return DagWord(v);
  else if constexpr (Code == RTABLE_CXDAG) return {CxDagPart(v.re), CxDagPart(v.im)};
  else return v;
}

// ---- Dense storage ----

// Calls step(first slot, second slot) at every place the storage holds,
// answering 0 as soon as a step does.
template <typename Step>
int ForEachDensePair(DAG a, DAG b, int64_t elementSize, Step step) {
  Pacer pacer;
  if (RtableStorageCodeOf(a) != RTABLE_BAND) {
    // The count is read again after every step: the callback may be the one
    // that changes it.
    for (int64_t p = 0; p < RtableStorageSize(a); p++) {
      char *x = static_cast<char *>(RtableData(a)) + p * elementSize;
      char *y = static_cast<char *>(RtableData(b)) + p * elementSize;
      if (step(x, y) == 0) return 0;
      pacer.Step();
    }
    return 1;
  }
  // Band: row by row in either order; the corners of the band block that
  // stand for no position are never reached.
  int64_t lower = RtableBandLower(a), upper = RtableBandUpper(a);
  int64_t m = RtableUpperBound(a, 1), n = RtableUpperBound(a, 2);
  bool cOrder = RtableIsCOrder(a);
  for (int64_t i = 1; i <= m; i++) {
    for (int64_t j = std::max<int64_t>(1, i - lower); j <= std::min(n, i + upper); j++) {
      int64_t p = cOrder ? (upper + i - j) * n + (j - 1) : (j - 1) * (lower + upper + 1) + (upper + i - j);
      char *x = static_cast<char *>(RtableData(a)) + p * elementSize;
      char *y = static_cast<char *>(RtableData(b)) + p * elementSize;
      if (step(x, y) == 0) return 0;
      pacer.Step();
    }
  }
  return 1;
}

template <int Code>
int DenseWalk(RtablePairVisitor *v) {
  using T = ElementType<Code>;
  DAG a = v->first, b = v->second;
  RtablePairCallback typed = v->callbacks[Code];
  if (typed != nullptr) {
    return ForEachDensePair(a, b, sizeof(T), [&](char *x, char *y) -> Word {
      if constexpr (HoldsDags(Code)) {
        // Null words reach the callback as the zero they stand for: written
        // so into the first, handed over in a copy for the second.
        WriteElement<Code>(x, 0, Normalized<Code>(ReadElement<Code>(x, 0)));
        T second = Normalized<Code>(ReadElement<Code>(y, 0));
        return typed(v->userData, x, &second);
      } else {
        return typed(v->userData, x, y);
      }
    });
  }
  // No callback of its own: both elements as DAGs to slot 0, the first
  // stored back by the datatype's rule whatever the callback did with it.
  DAG expression = RtableDatatypeExpr(a);
  return ForEachDensePair(a, b, sizeof(T), [&](char *x, char *y) -> Word {
    DAG pair[2] = {ElementDag<Code>(ReadElement<Code>(x, 0)), ElementDag<Code>(ReadElement<Code>(y, 0))};
    if (v->callbacks[RTABLE_DAG](v->userData, &pair[0], &pair[1]) == 0) return 0;
    StoreDagIntoElement<Code>(x, pair[0], expression);
    return 1;
  });
}

// ---- NAG-sparse storage ----

// Zero by the merge's keep test: hardware and software float zeros; an
// integer 0 under datatype anything (sfloat included) is kept.
bool IsFloatZeroDag(DAG x) { return IsZeroMantissaFloat(x) || (IsType(x, HFLOAT) && HFloatValue(x) == 0.0); }

template <int Code>
bool KeptByMerge(const ElementType<Code> &v) {
  if constexpr (Code == RTABLE_DAG) return !IsFloatZeroDag(DagWord(v));
  else if constexpr (Code == RTABLE_CXDAG) return !(IsFloatZeroDag(CxDagPart(v.re)) && IsFloatZeroDag(CxDagPart(v.im)));
  else if constexpr (Code == RTABLE_COMPLEX) return !(IsAcceptableImaginary(v.re) && IsAcceptableImaginary(v.im));
  else return v != 0;  // a NaN is not equal to zero: it stays
}

// True when a fill is given, bounds are given and some coordinate lies
// outside them.
bool MeetsFill(const RtablePairVisitor *v, const int64_t *tuple, int d) {
  if (v->fill == nullptr || v->boundCount <= 0) return false;
  int64_t n = std::min<int64_t>(v->boundCount, d);
  for (int64_t k = 0; k < n; k++)
    if (tuple[k] < v->bounds[2 * k] || tuple[k] > v->bounds[2 * k + 1]) return true;
  return false;
}

// The sort rearranges a caller's rtable in place: under its address lock, as
// the accessors that sort take it, so that no fetch or store on another
// thread sees it half sorted.
void SortOperand(DAG r, _ThreadLocalData *state) {
  if (RtableSparseSorted(r) == RtableSparseInUse(r)) return;
  AddressLockRegion lock(r, state);
  rtable_sort_indices(r, nullptr);
}

NagSparseBlock BlockOrEmpty(DAG r) {
  if (RtableData(r) == nullptr) return NagSparseBlock{};
  return ReadNagSparseBlock(r);
}

int CompareEntries(const NagSparseBlock &a, int64_t e, const NagSparseBlock &b, int64_t f, int d) {
  for (int k = 0; k < d; k++) {
    int64_t x = a.Index(k, e), y = b.Index(k, f);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The merge of both operands' entries, in index order, into a new rtable of
// the first's settings; callback(userData, result slot, second value).
template <int Code>
int MergeWalk(RtablePairVisitor *v, RtablePairCallback callback, void *userData) {
  using T = ElementType<Code>;
  DAG a = v->first, b = v->second;
  Pacer pacer;
  T fill = ZeroElement<Code>();
  if (v->fill != nullptr) StoreDagIntoElement<Code>(&fill, v->fill, RtableDatatypeExpr(a));
  SortOperand(a, pacer.state);
  SortOperand(b, pacer.state);

  int d = RtableNumDims(a);
  int64_t nA = RtableSparseInUse(a), nB = RtableSparseInUse(b);
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 1; k <= d; k++) bounds[2 * k - 2] = RtableLowerBound(a, k), bounds[2 * k - 1] = RtableUpperBound(a, k);
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, a, 1);
  s.numDims = d;
  // Sparse storage caps the capacity at the size of the index space.
  s.storageParam1 = ComputeRtableStorageSize(bounds, d, RtableStorageCodeOf(a), nA + nB, s.storageParam2);
  DAG result = CreateRtable(&s, nullptr, bounds, 0);
  Word L = DagLength(result);

  NagSparseBlock x = BlockOrEmpty(a), y = BlockOrEmpty(b), r = BlockOrEmpty(result);
  int64_t i = 0, j = 0, kept = 0;
  int64_t tuple[kRtableMaxDims];
  int answer = 1;
  while (i < nA || j < nB) {
    int c = i >= nA ? 1 : j >= nB ? -1 : CompareEntries(x, i, y, j, d);
    for (int k = 0; k < d; k++) tuple[k] = r.Index(k, kept) = c <= 0 ? x.Index(k, i) : y.Index(k, j);
    T missing = MeetsFill(v, tuple, d) ? fill : ZeroElement<Code>();
    T second = c >= 0 ? Normalized<Code>(ReadElement<Code>(y.values, j)) : missing;
    WriteElement<Code>(r.values, kept, c <= 0 ? Normalized<Code>(ReadElement<Code>(x.values, i)) : missing);
    // The collector marks the words of the entries in use: the callback's
    // new value must be among them while later callbacks allocate.
    if constexpr (HoldsDags(Code)) SetRtableRingWord(result, L - 2, (Word)(kept + 1));
    if (c <= 0) i++;
    if (c >= 0) j++;
    if (callback(userData, r.Element(kept), &second) == 0) {
      answer = 0;
      break;
    }
    if (KeptByMerge<Code>(ReadElement<Code>(r.values, kept))) kept++;
    pacer.Step();
  }
  SetRtableRingWord(result, L - 2, (Word)kept);
  SetRtableRingWord(result, L - 3, (Word)kept);
  v->first = result;
  return answer;
}

// The converting adapters: slot 0 of the caller's record on DAGs of both
// elements.
constexpr RtablePairCallback kPairAdapters[kRtableMaxDatatypeCode + 1] = {
    VisitElementPairDag,       VisitElementPairCxDag,     VisitElementPairInteger8,
    VisitElementPairInteger16, VisitElementPairInteger32, VisitElementPairInteger64,
    VisitElementPairFloat64,   VisitElementPairComplex,   VisitElementPairFloat32};

template <int Code>
int NagSparseWalk(RtablePairVisitor *v) {
  // An empty first operand still meets the second's entries.
  if (RtableData(v->first) == nullptr && RtableSparseInUse(v->second) == 0) return 1;
  if (v->callbacks[Code] != nullptr) return MergeWalk<Code>(v, v->callbacks[Code], v->userData);
  return MergeWalk<Code>(v, kPairAdapters[Code], v);
}

// ---- Hashed sparse storage ----

// A key is the integer index (one dimension) or the index sequence.
bool KeyMeetsFill(const RtablePairVisitor *v, DAG key, int d) {
  if (v->fill == nullptr || v->boundCount <= 0) return false;
  int64_t tuple[kRtableMaxDims];
  if (d == 1) {
    tuple[0] = RtableIndexValue(key);
  } else {
    for (int k = 0; k < d; k++) tuple[k] = RtableIndexValue(DagOp(key, k + 1));
  }
  return MeetsFill(v, tuple, d);
}

int HashedWalk(RtablePairVisitor *v) {
  DAG a = v->first, b = v->second;
  RtablePairCallback callback = v->callbacks[RTABLE_DAG];
  int d = RtableNumDims(a);
  Pacer pacer;
  auto table = [](DAG r) { return reinterpret_cast<DAG>(RtableData(r)); };
  TableIterator it;
  if (table(a) != nullptr && StartTableIteration(table(a), &it)) {
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      DAG second = ImmediateInt(0);
      if (KeyMeetsFill(v, (DAG)pair[0], d)) {
        second = v->fill;
      } else if (table(b) != nullptr) {
        Word *found = TableSearch(table(b), pair[0]);
        if (Found(found)) second = (DAG)found[1];
      }
      if (callback(v->userData, &pair[1], &second) == 0) return 0;
      pacer.Step();
    }
  }
  if (table(b) == nullptr || !StartTableIteration(table(b), &it)) return 1;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    if (table(a) != nullptr && Found(TableSearch(table(a), pair[0]))) continue;
    DAG first = KeyMeetsFill(v, (DAG)pair[0], d) ? v->fill : ImmediateInt(0);
    if (callback(v->userData, &first, &pair[1]) == 0) return 0;
    if (first != ImmediateInt(0)) {
      if (table(a) == nullptr) AllocateRtableData(a);
      TableReplace(table(a), pair[0], (Word)first);
    }
    pacer.Step();
  }
  return 1;
}

// ---- Tables by datatype code ----

typedef int (*PairWalk)(RtablePairVisitor *v);
constexpr PairWalk kDenseWalks[kRtableMaxDatatypeCode + 1] = {
    DenseWalk<RTABLE_DAG>,       DenseWalk<RTABLE_CXDAG>,     DenseWalk<RTABLE_INTEGER8>,
    DenseWalk<RTABLE_INTEGER16>, DenseWalk<RTABLE_INTEGER32>, DenseWalk<RTABLE_INTEGER64>,
    DenseWalk<RTABLE_FLOAT64>,   DenseWalk<RTABLE_COMPLEX>,   DenseWalk<RTABLE_FLOAT32>};
constexpr PairWalk kNagSparseWalks[kRtableMaxDatatypeCode + 1] = {
    NagSparseWalk<RTABLE_DAG>,       NagSparseWalk<RTABLE_CXDAG>,     NagSparseWalk<RTABLE_INTEGER8>,
    NagSparseWalk<RTABLE_INTEGER16>, NagSparseWalk<RTABLE_INTEGER32>, NagSparseWalk<RTABLE_INTEGER64>,
    NagSparseWalk<RTABLE_FLOAT64>,   NagSparseWalk<RTABLE_COMPLEX>,   NagSparseWalk<RTABLE_FLOAT32>};

}  // namespace

int VisitRtableByDatatype(RtablePairVisitor *v) {
  DAG a = v->first;
  int code = RtableDatatypeCodeOf(a);
  if (code > kRtableMaxDatatypeCode) return 1;
  if (RtableIsHashedSparse(a)) return HashedWalk(v);
  if (RtableIsNagSparse(a)) return kNagSparseWalks[code](v);
  if (RtableData(a) == nullptr) return 1;
  return kDenseWalks[code](v);
}
