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

// The places a walk over every stored element visits, the last index
// fastest: every index tuple of sparse storage (the kept triangle for
// sparse[upper] and sparse[lower]); through indexing functions every index
// tuple, since a shape reads places its storage does not keep (the mirrored
// half of a symmetric one); otherwise the tuples the storage keeps a slot for.
int64_t WalkHeldPlaces(DAG r, RtableIndexCallback visit, void *record) {
  int storage = RtableStorageCodeOf(r);
  if (IsSparseStorageCode(storage)) return ForEachSparseIndex(r, visit, kRtableRowMajor, record);
  if (RtableHasIndexingFunctions(r) && storage != RTABLE_EMPTY)
    return ForEachRtableIndex(r, visit, kRtableRowMajor, record);
  return ForEachStoredIndex(r, visit, kRtableRowMajor, record);
}

}  // namespace

void ForEachStoredIndexWithStore(DAG r, RtableIndexProducer producer, void *record) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(r, &store);
  if (IsNoAccessor(store)) notimpl("rtable store accessor");
  struct Walk {
    RtableIndexProducer producer;
    void *record;
    RtableStoreSeqAccessor store;
  } walk{producer, record, store};
  WalkHeldPlaces(
      r, [](void *w, DAG rt, DAG indices) -> int64_t {
        auto *p = static_cast<Walk *>(w);
        return p->producer(p->record, rt, indices, p->store);
      },
      &walk);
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
  WalkHeldPlaces(
      destination, [](void *c, DAG rt, DAG indices) -> int64_t {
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
  WalkHeldPlaces(
      r, [](void *c, DAG rt, DAG indices) -> int64_t {
        auto *p = static_cast<Iterate *>(c);
        p->callback(p->record, p->fetch(rt, indices));
        return 1;
      },
      &it);
  if (RtableIsNagSparse(r) && RtableSparseInUse(r) < ComputeRtableExtent(r)) callback(record, GetRtableZero(r));
}

void ParseRandomInitializer(DAG, DAG, int frandom) {
  KernelException(kMsgRtableNotYet, naminstall(frandom ? "frandom initializers" : "random initializers"));
}
