// One element of an rtable fetched or stored through the accessor its layout
// selects, for callers that touch one element at a time; and the fetch of the
// 1-D printer, which shows an element whose indexing function fails as
// ?[indices] instead of ending the print.
#include "eval/errors.h"
#include "eval/eval.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"

namespace {

// The name of the TABLEREF that stands for an element whose fetch failed.
constexpr char kUnfetchedElementName[] = "?";

// Storage codes 13 to 15 select nothing: such an rtable never reaches an
// accessor.
inline void CheckStorageCode(DAG r) {
  if (RtableStorageCodeOf(r) > kRtableMaxStorageCode) KernelException(kMsgInvalidStorageCode);
}

// The selection, started from the no-accessor value so that a slot the
// selection leaves alone is never called. The no-accessor values are not
// called either (they are not of the accessor's type): the entry answers 0.
template <class Accessor>
inline Accessor Selected(DAG r, void (*select)(DAG, Accessor *)) {
  CheckStorageCode(r);
  Accessor a = reinterpret_cast<Accessor>(reinterpret_cast<RtableAccessor>(&PopDAGArea));
  select(r, &a);
  return a;
}

}  // namespace

DAG FetchRtableSeq(DAG r, DAG indices) {
  RtableFetchSeqAccessor a = Selected(r, SelectRtableFetchSeq);
  return IsNoAccessor(a) ? nullptr : a(r, indices);
}

DAG FetchRtableI(DAG r, int64_t i) {
  RtableFetchIAccessor a = Selected(r, SelectRtableFetchI);
  return IsNoAccessor(a) ? nullptr : a(r, i);
}

DAG FetchRtableIJ(DAG r, int64_t i, int64_t j) {
  RtableFetchIJAccessor a = Selected(r, SelectRtableFetchIJ);
  return IsNoAccessor(a) ? nullptr : a(r, i, j);
}

DAG StoreRtableSeq(DAG r, DAG indices, DAG value) {
  RtableStoreSeqAccessor a = Selected(r, SelectRtableStoreSeq);
  return IsNoAccessor(a) ? nullptr : a(r, indices, value);
}

DAG StoreRtableI(DAG r, int64_t i, DAG value) {
  RtableStoreIAccessor a = Selected(r, SelectRtableStoreI);
  return IsNoAccessor(a) ? nullptr : a(r, i, value);
}

DAG StoreRtableIJ(DAG r, int64_t i, int64_t j, DAG value) {
  RtableStoreIJAccessor a = Selected(r, SelectRtableStoreIJ);
  return IsNoAccessor(a) ? nullptr : a(r, i, j, value);
}

DAG FetchRtableSeqCallback(DAG record) { return FetchRtableSeq(DagOp(record, 1), DagOp(record, 2)); }

DAG FetchRtableForPrint(DAG r, DAG indices) {
  // Built-in indexing functions over rectangular storage with a datatype
  // other than anything cannot fail on an index inside the bounds: no trap.
  // A malformed built-in function raises here, outside the trap.
  bool trusted = RtableDatatypeCodeOf(r) != RTABLE_DAG;
  if (trusted) {
    DAG functions = RtableIndexingSeq(r);
    Word last = DagLength(functions) - 1;  // the ring link
    for (Word k = 1; k < last && trusted; k++)
      if (GetRtableShapeCode(DagOp(functions, k)) == RTABLE_INDEX_USER) trusted = false;
  }
  if (trusted && RtableStorageCodeOf(r) == RTABLE_RECT) return FetchRtableSeq(r, indices);
  int failed = 0;
  DAG element = CallTrappingErrors(FetchRtableSeqCallback, new3(DagTypeBits(EXPSEQ), r, indices), &failed);
  if (!failed) return element;
  // The printer reuses its index sequence for the next element: the copy
  // keeps the indices shown here fixed.
  return new3(DagTypeBits(TABLEREF), naminstall(kUnfetchedElementName), ShallowCopyDag(indices));
}
