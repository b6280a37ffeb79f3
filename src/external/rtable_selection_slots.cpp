// Element selection entries of the external API: single rtable elements as
// objects or machine values, the model's own accessors, selection from
// tables, lists, sets and sequences, real and imaginary parts, and the shared
// copy of an expression.
#include "builtins/builtins.h"
#include "external/rtable_slot_support.h"
#include "rtable/accessor_selection.h"
#include "simplify/simplify.h"

namespace kapi {

namespace {

constexpr char kMsgNotIndexable[] = "non-indexable variable, or index out of range";

DAG IntegerSequence(const K_INT *ix, int64_t n) {
  DAG seq = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  for (int64_t k = 0; k < n; k++) DagOp(seq, (Word)k + 1) = NewInteger(ix[k]);
  return seq;
}

// Slots 51, 65 and 234: the rtable and one integer per dimension.
DAG RequireIndexedRtable(ALGEB rt, const K_INT *ix, DAG *indices) {
  DAG r = ResolveRtableArgument(rt);
  if (!IsType(r, RTABLE) || ix == nullptr) KernelException(kMsgRtableArgumentRequired);
  *indices = IntegerSequence(ix, RtableNumDims(r));
  return r;
}

RtableDatum DatumOf(DAG r, DAG v) {
  RtableDatum d{};
  ::StoreRtableDatum(&d, r, v);
  return d;
}

// Slots 76 and 78: the argument resolved with FLOAT in place of RTABLE; only
// that evaluation runs under the allocators.
template <DAG (*Part)(DAG)>
ALGEB SelectPart(ALGEB x) {
  DAG v;
  {
    KernelAllocatorBracket bracket;
    v = ResolveRtableArgument(x, FLOAT);
  }
  return Part(v);
}

template <class Accessor, void (*Select)(DAG, Accessor *)>
void SelectAccessor(ALGEB rt, RtableAccessor *out) {
  Select(rt, reinterpret_cast<Accessor *>(out));
}

}  // namespace

ALGEB RTableSelectAlgeb(ALGEB rt, K_INT *index) {
  KernelAllocatorBracket bracket;
  DAG indices;
  DAG r = RequireIndexedRtable(rt, index, &indices);
  return IndexRtable(r, indices);
}

RtableDatum RTableSelect(ALGEB rt, K_INT *index) {
  KernelAllocatorBracket bracket;
  DAG indices;
  DAG r = RequireIndexedRtable(rt, index, &indices);
  return DatumOf(r, IndexRtable(r, indices));
}

RtableDatum RTableAssign(ALGEB rt, K_INT *index, RtableDatum v) {
  KernelAllocatorBracket bracket;
  DAG indices;
  DAG r = RequireIndexedRtable(rt, index, &indices);
  DAG value = ::MakeDagFromDatum(&v, RtableDatatypeCodeOf(r), r);
  return DatumOf(r, AssignRtableRange(r, indices, value));
}

ALGEB KovraSelect(ALGEB x, K_INT n, K_INT *index) {
  KernelAllocatorBracket bracket;
  K_INT single = n;
  if (index == nullptr) {
    index = &single;
    n = 1;
  }
  // No object has a negative number of subscripts; a table's would be a
  // sequence of negative length.
  if (n < 0) KernelException(kMsgNotIndexable);
  DAG v = ResolveRtableArgument(x);
  if (IsType(v, TABLE) || IsType(v, RTABLE)) {
    _ThreadLocalData *state = CurrentThreadState();
    DAG fresh = IntegerSequence(index, n);
    DAG indices = Simplify(fresh, 1, state);
    if (indices != fresh) dispose(fresh, DagLength(fresh), state);
    DAG lhs = IsType(x, NAME) ? x : v;
    DAG element = AssignTableReference(indices, lhs, v, nullptr);
    return (Word)element == kTableNoEntry ? nullptr : element;
  }
  for (int64_t k = 0; k < n; k++) {
    DAG elements = IsType(v, LIST) || IsType(v, SET) ? DagOp(v, 1) : IsType(v, EXPSEQ) ? v : nullptr;
    if (elements == nullptr || index[k] < 1 || index[k] >= (int64_t)DagLength(elements))
      KernelException(kMsgNotIndexable);
    v = DagOp(elements, (Word)index[k]);
  }
  return v;
}

ALGEB KovraSelectRealPart(ALGEB x) { return SelectPart<SimplifyRe>(x); }

ALGEB KovraSelectImaginaryPart(ALGEB x) { return SelectPart<SimplifyIm>(x); }

ALGEB KovraUnique(ALGEB x) {
  if (x == nullptr) return nullptr;
  KernelAllocatorBracket bracket;
  if (IsType(x, STRING)) x = InternDag(x);
  return Simplify(x, 1, CurrentThreadState());
}

// ---- The model's own routines ----

void SelectRtableFetchSeq(ALGEB rt, RtableAccessor *out) {
  SelectAccessor<RtableFetchSeqAccessor, ::SelectRtableFetchSeq>(rt, out);
}
void SelectRtableStoreSeq(ALGEB rt, RtableAccessor *out) {
  SelectAccessor<RtableStoreSeqAccessor, ::SelectRtableStoreSeq>(rt, out);
}
void SelectRtableFetchI(ALGEB rt, RtableAccessor *out) {
  SelectAccessor<RtableFetchIAccessor, ::SelectRtableFetchI>(rt, out);
}
void SelectRtableStoreI(ALGEB rt, RtableAccessor *out) {
  SelectAccessor<RtableStoreIAccessor, ::SelectRtableStoreI>(rt, out);
}
void SelectRtableFetchIJ(ALGEB rt, RtableAccessor *out) {
  SelectAccessor<RtableFetchIJAccessor, ::SelectRtableFetchIJ>(rt, out);
}
void SelectRtableStoreIJ(ALGEB rt, RtableAccessor *out) {
  SelectAccessor<RtableStoreIJAccessor, ::SelectRtableStoreIJ>(rt, out);
}

K_BOOL SelectRtableLocate(ALGEB rt, RtableLocator *out) {
  // The model clears its answer when it has none; the caller's variable is
  // left alone then.
  RtableLocateSeq map;
  if (!SelectRtablePositionMap(rt, &map)) return 0;
  *out = map;
  return 1;
}

ALGEB MakeDagFromDatum(RtableDatum v, int datatype, ALGEB rt) { return ::MakeDagFromDatum(&v, datatype, rt); }

RtableDatum StoreRtableDatum(ALGEB rt, ALGEB v) { return DatumOf(rt, v); }

}  // namespace kapi
