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
KOVRA_PENDING DAG DescribeRtableOptions(DAG, bool) { Pending("DescribeRtableOptions"); }
KOVRA_PENDING bool CheckRtableDatatypeValue(DAG, int, DAG) { Pending("CheckRtableDatatypeValue"); }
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
