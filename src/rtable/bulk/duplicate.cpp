// A copy of an rtable with element data of its own.
#include "rtable/bulk/duplicate.h"

#include <algorithm>
#include <cstring>

#include "rtable/bulk/rtable_eval.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

namespace {

// A hashed sparse rtable's table, copied by its kind.
DAG CopyTableByKind(DAG table) {
  switch (TableKindOf(table)) {
    case kDynHashTable: return DynHashCopy(table);
    case kCacheTable: return CacheCopy(table);
    default: return CopyHashTable(table);
  }
}

}  // namespace

DAG DuplicateRtable(DAG source) {
  DAG copy = CopyRtableRecord(source, true);
  void *data = RtableData(source);
  if (RtableIsHashedSparse(source)) {
    SetRtableRingWord(copy, kRtableDataWord, data == nullptr ? 0 : (Word)CopyTableByKind((DAG)data));
  } else if (data == nullptr) {
    SetRtableRingData(copy, nullptr);
  } else {
    // The copy's block is sized by the copied record words; a NAG-sparse
    // block comes with its capacity and both entry counts, valid at once.
    void *block = AllocateRtableData(copy);
    int64_t bytes = std::min(GetRtableDataBytes(copy), GetRtableDataBytes(source));
    if (bytes > 0) memcpy(block, RtableData(source), (size_t)bytes);
  }
  // Entries awaiting evaluation are marked on the copy and evaluated there,
  // in place; the source stays marked.
  if (RtableIsPendingEval(source)) {
    SetRtableRingPendingEval(copy, true);
    return rtable_eval(copy, 1);
  }
  return copy;
}
