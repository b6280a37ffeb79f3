// Services of the rtable model that are still being brought over onto the
// new record: each answers "%1 is not available yet" until its own file
// defines it (these definitions are weak and give way to that one).
#include "eval/errors.h"
#include "rtable/rtable_record.h"

namespace {
[[noreturn]] void Pending(const char *what) { KernelException("%1 is not available yet", naminstall(what)); }
}  // namespace

#define KOVRA_PENDING __attribute__((weak))

KOVRA_PENDING bool IsSfloatName(DAG x) { return x == naminstall("sfloat"); }
KOVRA_PENDING DAG MakeRtableDatatypeExpr(int, DAG, bool) { Pending("MakeRtableDatatypeExpr"); }
KOVRA_PENDING DAG MakeRtableStorageExpr(int, int64_t, int64_t, bool) { Pending("MakeRtableStorageExpr"); }
KOVRA_PENDING DAG MakeRtableSubtypeExpr(int, bool) { Pending("MakeRtableSubtypeExpr"); }
KOVRA_PENDING DAG MakeRtableOrderExpr(int, bool) { Pending("MakeRtableOrderExpr"); }
KOVRA_PENDING int64_t ComputeRtableExtent(DAG) { Pending("ComputeRtableExtent"); }
KOVRA_PENDING DAG DescribeRtableOptions(DAG, bool) { Pending("DescribeRtableOptions"); }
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
KOVRA_PENDING bool CheckRtableDatatypeValue(DAG, int, DAG) { Pending("CheckRtableDatatypeValue"); }
KOVRA_PENDING void RaiseRtableStoreError(DAG, DAG) { Pending("RaiseRtableStoreError"); }
KOVRA_PENDING void StoreRtableDatum(void *, DAG, DAG) { Pending("StoreRtableDatum"); }
KOVRA_PENDING DAG CoerceToDagElement(DAG, DAG) { Pending("CoerceToDagElement"); }
KOVRA_PENDING DAG MakeDagFromDatum(const void *, int, DAG) { Pending("MakeDagFromDatum"); }
KOVRA_PENDING bool IsRtableDatumZero(const void *, int) { Pending("IsRtableDatumZero"); }
KOVRA_PENDING void StoreRtablePos(DAG, int64_t, DAG) { Pending("StoreRtablePos"); }
KOVRA_PENDING DAG FetchRtablePos(DAG, int64_t) { Pending("FetchRtablePos"); }
KOVRA_PENDING int ParseRtableOptions(DAG, RtableSettings *) { Pending("ParseRtableOptions"); }
KOVRA_PENDING int ParseRtableDatatype(DAG, int32_t *, int) { Pending("ParseRtableDatatype"); }
KOVRA_PENDING DAG CreateRtable(RtableSettings *, DAG, int64_t *, int) { Pending("CreateRtable"); }
KOVRA_PENDING int64_t ComputeRtableStorageSize(const int64_t *, int, int, int64_t, int64_t) {
  Pending("ComputeRtableStorageSize");
}
KOVRA_PENDING void SetRtableFillAttribute(DAG, DAG) { Pending("SetRtableFillAttribute"); }
KOVRA_PENDING int GetRtableShapeCode(DAG) { Pending("GetRtableShapeCode"); }
KOVRA_PENDING bool HasUserIndexingFunction(DAG) { Pending("HasUserIndexingFunction"); }
KOVRA_PENDING void CheckRtableIndexingFunctions(RtableSettings *, const int64_t *) {
  Pending("CheckRtableIndexingFunctions");
}
KOVRA_PENDING int DefaultRtableStorageForShape(DAG, int64_t *, int64_t *) { Pending("DefaultRtableStorageForShape"); }
KOVRA_PENDING int GetRtableWalkStorage(DAG) { Pending("GetRtableWalkStorage"); }
KOVRA_PENDING DAG GetIndexingFunctionParams(DAG) { Pending("GetIndexingFunctionParams"); }
KOVRA_PENDING bool GetRtableLocateIJ(DAG, RtableLocateIJ *) { Pending("GetRtableLocateIJ"); }
KOVRA_PENDING int SelectRtablePositionMap(DAG, RtableLocateSeq *) { Pending("SelectRtablePositionMap"); }
KOVRA_PENDING int64_t LocateIndexArrayRectF(DAG, const int64_t *) { Pending("LocateIndexArrayRectF"); }
KOVRA_PENDING int64_t RtableIndexValue(DAG) { Pending("RtableIndexValue"); }
