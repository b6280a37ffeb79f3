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
