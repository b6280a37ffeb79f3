// Services of the rtable model that are still being brought over onto the
// new record: each answers "%1 is not available yet" until its own file
// defines it (these definitions are weak and give way to that one).
#include "eval/errors.h"
#include "rtable/rtable_record.h"

namespace {
[[noreturn]] void Pending(const char *what) { KernelException("%1 is not available yet", naminstall(what)); }
}  // namespace

#define KOVRA_PENDING __attribute__((weak))

KOVRA_PENDING int64_t ComputeRtableExtent(DAG) { Pending("ComputeRtableExtent"); }
KOVRA_PENDING void BuildRtableChain(DAG, DAG) { Pending("BuildRtableChain"); }
KOVRA_PENDING void SetRtableRingWord(DAG, Word, Word) { Pending("SetRtableRingWord"); }
KOVRA_PENDING void SetRtableRingData(DAG, void *) { Pending("SetRtableRingData"); }
KOVRA_PENDING void SetRtableRingCount(DAG, int64_t) { Pending("SetRtableRingCount"); }
KOVRA_PENDING void CopyRtableRingBounds(DAG, const int64_t *) { Pending("CopyRtableRingBounds"); }
KOVRA_PENDING void SetRtableRingDims(DAG, int) { Pending("SetRtableRingDims"); }
KOVRA_PENDING void SetRtableRingPendingEval(DAG, bool) { Pending("SetRtableRingPendingEval"); }
KOVRA_PENDING void SetRtableRingLiteralOnly(DAG, bool) { Pending("SetRtableRingLiteralOnly"); }
KOVRA_PENDING void SetRtableRingReadOnly(DAG) { Pending("SetRtableRingReadOnly"); }
KOVRA_PENDING void SetRtableRingDatatype(DAG, int) { Pending("SetRtableRingDatatype"); }
KOVRA_PENDING void SetRtableRingSubtype(DAG, int) { Pending("SetRtableRingSubtype"); }
KOVRA_PENDING DAG CopyRtableRecord(DAG, bool) { Pending("CopyRtableRecord"); }
KOVRA_PENDING bool CompareRtableIndexFunctions(DAG, DAG) { Pending("CompareRtableIndexFunctions"); }
KOVRA_PENDING int64_t GetRtableElementSize(int) { Pending("GetRtableElementSize"); }
KOVRA_PENDING int64_t GetRtableDataBytes(DAG) { Pending("GetRtableDataBytes"); }
KOVRA_PENDING void *AllocRtableBlock(int64_t) { Pending("AllocRtableBlock"); }
KOVRA_PENDING void *AllocateRtableData(DAG) { Pending("AllocateRtableData"); }
KOVRA_PENDING void *AllocRtableDataOfSize(DAG, int64_t) { Pending("AllocRtableDataOfSize"); }
KOVRA_PENDING void ResizeRtableData(DAG, int64_t) { Pending("ResizeRtableData"); }
KOVRA_PENDING void DisposeRtableData(DAG) { Pending("DisposeRtableData"); }
KOVRA_PENDING void DisposeRtable(DAG) { Pending("DisposeRtable"); }
KOVRA_PENDING DAG GetRtableZero(DAG) { Pending("GetRtableZero"); }
KOVRA_PENDING DAG GetRtableOne(DAG) { Pending("GetRtableOne"); }
KOVRA_PENDING DAG GetRtableEmptyValue(DAG) { Pending("GetRtableEmptyValue"); }
KOVRA_PENDING void RaiseRtableStoreError(DAG, DAG) { Pending("RaiseRtableStoreError"); }
KOVRA_PENDING void StoreRtableDatum(void *, DAG, DAG) { Pending("StoreRtableDatum"); }
KOVRA_PENDING DAG MakeDagFromDatum(const void *, int, DAG) { Pending("MakeDagFromDatum"); }
KOVRA_PENDING bool IsRtableDatumZero(const void *, int) { Pending("IsRtableDatumZero"); }
KOVRA_PENDING void StoreRtablePos(DAG, int64_t, DAG) { Pending("StoreRtablePos"); }
KOVRA_PENDING DAG FetchRtablePos(DAG, int64_t) { Pending("FetchRtablePos"); }
KOVRA_PENDING DAG CreateRtable(RtableSettings *, DAG, int64_t *, int) { Pending("CreateRtable"); }
KOVRA_PENDING int64_t ComputeRtableStorageSize(const int64_t *, int, int, int64_t, int64_t) {
  Pending("ComputeRtableStorageSize");
}
KOVRA_PENDING void SetRtableFillAttribute(DAG, DAG) { Pending("SetRtableFillAttribute"); }
