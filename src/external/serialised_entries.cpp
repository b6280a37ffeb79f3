// The serialised instance's twins: entries for threads outside the kernel,
// which enter and leave the kernel around the direct logic and never let an
// error unwind into their caller.
#include "external/external_internal.h"

namespace kapi_serialised {

ALGEB KovraDagAlloc(K_INT length, int id) { SlotNotAvailable("KovraDagAlloc"); }
ALGEB KovraAssign(ALGEB lhs, ALGEB rhs) { SlotNotAvailable("KovraAssign"); }
ALGEB KovraAssignIndexed(ALGEB base, K_INT count, K_INT *indices, ALGEB value) { SlotNotAvailable("KovraAssignIndexed"); }
void KovraDispose(void *block) { SlotNotAvailable("KovraDispose"); }
void KovraRaiseError(const char *msg, ALGEB e1, ALGEB e2) { SlotNotAvailable("KovraRaiseError"); }
ALGEB KovraEval(ALGEB e) { SlotNotAvailable("KovraEval"); }
double evalhfKovra(ALGEB e) { SlotNotAvailable("evalhfKovra"); }
double evalhfKovraProc(ALGEB proc, int n, double *args) { SlotNotAvailable("evalhfKovraProc"); }
ALGEB EvalKovraProc(ALGEB proc, int n, ...) { SlotNotAvailable("EvalKovraProc"); }
ALGEB EvalKovraProcArgs(ALGEB proc, ALGEB args) { SlotNotAvailable("EvalKovraProcArgs"); }
ALGEB EvalKovraStatement(char *statement) { SlotNotAvailable("EvalKovraStatement"); }
void KovraListAssign(ALGEB list, K_INT i, ALGEB value) { SlotNotAvailable("KovraListAssign"); }
ALGEB KovraListSelect(ALGEB list, K_INT i) { SlotNotAvailable("KovraListSelect"); }
ComplexFloat32 KovraToComplexFloat32(ALGEB x) { SlotNotAvailable("KovraToComplexFloat32"); }
ComplexFloat64 KovraToComplexFloat64(ALGEB x) { SlotNotAvailable("KovraToComplexFloat64"); }
FLOAT32 KovraToFloat32(ALGEB x) { SlotNotAvailable("KovraToFloat32"); }
FLOAT64 KovraToFloat64(ALGEB x) { SlotNotAvailable("KovraToFloat64"); }
INTEGER8 KovraToInteger8(ALGEB x) { SlotNotAvailable("KovraToInteger8"); }
INTEGER16 KovraToInteger16(ALGEB x) { SlotNotAvailable("KovraToInteger16"); }
INTEGER32 KovraToInteger32(ALGEB x) { SlotNotAvailable("KovraToInteger32"); }
INTEGER64 KovraToInteger64(ALGEB x) { SlotNotAvailable("KovraToInteger64"); }
K_INT KovraToK_BOOL(ALGEB x) { SlotNotAvailable("KovraToK_BOOL"); }
K_INT KovraToK_INT(ALGEB x) { SlotNotAvailable("KovraToK_INT"); }
const char *KovraToString(ALGEB x) { SlotNotAvailable("KovraToString"); }
void RTableAppendIndFn(RtableSettings *s, ALGEB f) { SlotNotAvailable("RTableAppendIndFn"); }
RtableDatum RTableAssign(ALGEB rt, K_INT *index, RtableDatum v) { SlotNotAvailable("RTableAssign"); }
ALGEB RTableCopy(RtableSettings *s, ALGEB rt) { SlotNotAvailable("RTableCopy"); }
ALGEB RTableCopyImPart(RtableSettings *s, ALGEB rt) { SlotNotAvailable("RTableCopyImPart"); }
ALGEB RTableCopyRealPart(RtableSettings *s, ALGEB rt) { SlotNotAvailable("RTableCopyRealPart"); }
ALGEB RTableCreate(RtableSettings *s, void *data, K_INT *bounds) { SlotNotAvailable("RTableCreate"); }
void *RTableDataBlock(ALGEB rt) { SlotNotAvailable("RTableDataBlock"); }
void RTableGetSettings(RtableSettings *s, ALGEB rt) { SlotNotAvailable("RTableGetSettings"); }
K_INT RTableIndFn(ALGEB rt, int n) { SlotNotAvailable("RTableIndFn"); }
ALGEB RTableIndFnArgs(ALGEB rt, int n) { SlotNotAvailable("RTableIndFnArgs"); }
K_INT RTableLowerBound(ALGEB rt, int d) { SlotNotAvailable("RTableLowerBound"); }
K_INT RTableNumElements(ALGEB rt) { SlotNotAvailable("RTableNumElements"); }
K_INT RTableNumDimensions(ALGEB rt) { SlotNotAvailable("RTableNumDimensions"); }
RtableDatum RTableSelect(ALGEB rt, K_INT *index) { SlotNotAvailable("RTableSelect"); }
void RTableSetIndFn(RtableSettings *s, ALGEB f) { SlotNotAvailable("RTableSetIndFn"); }
void RTableSparseCompact(ALGEB rt) { SlotNotAvailable("RTableSparseCompact"); }
K_INT *RTableSparseIndexRow(ALGEB rt, int d) { SlotNotAvailable("RTableSparseIndexRow"); }
ALGEB RTableSparseIndexSort(ALGEB rt, int by) { SlotNotAvailable("RTableSparseIndexSort"); }
void RTableSparseSetNumElems(ALGEB rt, K_INT num) { SlotNotAvailable("RTableSparseSetNumElems"); }
K_INT RTableSparseSize(ALGEB rt) { SlotNotAvailable("RTableSparseSize"); }
K_INT RTableUpperBound(ALGEB rt, int d) { SlotNotAvailable("RTableUpperBound"); }
ALGEB RTableZipReIm(RtableSettings *s, ALGEB re, ALGEB im) { SlotNotAvailable("RTableZipReIm"); }
ALGEB KovraSelect(ALGEB x, K_INT n, K_INT *index) { SlotNotAvailable("KovraSelect"); }
void KovraTableAssign(ALGEB table, ALGEB index, ALGEB value) { SlotNotAvailable("KovraTableAssign"); }
void KovraTableDelete(ALGEB table, ALGEB index) { SlotNotAvailable("KovraTableDelete"); }
K_BOOL KovraTableHasEntry(ALGEB table, ALGEB index) { SlotNotAvailable("KovraTableHasEntry"); }
ALGEB KovraTableSelect(ALGEB table, ALGEB index) { SlotNotAvailable("KovraTableSelect"); }
ALGEB ToKovraComplexFloat(ALGEB re, ALGEB im) { SlotNotAvailable("ToKovraComplexFloat"); }
ALGEB ToKovraRelation(char *op, ALGEB lhs, ALGEB rhs) { SlotNotAvailable("ToKovraRelation"); }
ALGEB ToKovraString(char *text) { SlotNotAvailable("ToKovraString"); }
int KovraPrintf(const char *fmt, ...) { SlotNotAvailable("KovraPrintf"); }
ALGEB KovraRecordAlloc(int n, ...) { SlotNotAvailable("KovraRecordAlloc"); }
ALGEB ToKovraFunction(ALGEB f, K_INT n, ...) { SlotNotAvailable("ToKovraFunction"); }
void KovraDisposeDag(ALGEB x) { SlotNotAvailable("KovraDisposeDag"); }
void KovraLprint(ALGEB e) { SlotNotAvailable("KovraLprint"); }
int KovraALGEB_Printf(const char *fmt, ...) { SlotNotAvailable("KovraALGEB_Printf"); }
size_t KovraALGEB_Sprintf(char *buf, const char *fmt, ...) { SlotNotAvailable("KovraALGEB_Sprintf"); }
ALGEB KovraLibName(ALGEB value) { SlotNotAvailable("KovraLibName"); }
K_BOOL RestartKovra(void) { SlotNotAvailable("RestartKovra"); }
void StopKovra(void) { SlotNotAvailable("StopKovra"); }
ALGEB KovraKernelOpts(char *option, ALGEB value) { SlotNotAvailable("KovraKernelOpts"); }
void RTableSparseResize(ALGEB rt, K_INT size) { SlotNotAvailable("RTableSparseResize"); }
ALGEB SafeSprintf(const char *fmt, ...) { SlotNotAvailable("SafeSprintf"); }
int KovraVPrintf(const char *fmt, va_list args) { SlotNotAvailable("KovraVPrintf"); }
int KovraALGEB_VPrintf(const char *fmt, ALGEB *args) { SlotNotAvailable("KovraALGEB_VPrintf"); }
ALGEB SafeVSprintf(const char *fmt, ALGEB *args) { SlotNotAvailable("SafeVSprintf"); }
void KovraExpseqAssign(ALGEB s, K_INT i, ALGEB v) { SlotNotAvailable("KovraExpseqAssign"); }
ALGEB KovraExpseqSelect(ALGEB s, K_INT i) { SlotNotAvailable("KovraExpseqSelect"); }
void KovraGetComplexFloat32(ALGEB x, float *out) { SlotNotAvailable("KovraGetComplexFloat32"); }
void KovraGetComplexFloat64(ALGEB x, double *out) { SlotNotAvailable("KovraGetComplexFloat64"); }
ALGEB RTableCreateFromInit(RtableSettings *s, ALGEB init, K_INT *bounds) { SlotNotAvailable("RTableCreateFromInit"); }
EvalhfResult *evalhfKovraProcComplex(EvalhfResult *out, ALGEB proc, int n, EvalhfResult *args) { SlotNotAvailable("evalhfKovraProcComplex"); }
void RTableSparseSetNumSorted(ALGEB rt, K_INT num) { SlotNotAvailable("RTableSparseSetNumSorted"); }
K_INT KovraCheckInterrupt(void) { SlotNotAvailable("KovraCheckInterrupt"); }
ALGEB CreateALGEB(int id, K_INT n, const ALGEB *words) { SlotNotAvailable("CreateALGEB"); }
K_INT *RTableBounds(ALGEB rt) { SlotNotAvailable("RTableBounds"); }
ALGEB RTableCreateFromData(RtableSettings *s, K_INT *bounds, void *data, int datatype) { SlotNotAvailable("RTableCreateFromData"); }
K_BOOL KovraQueryInterrupt(void) { SlotNotAvailable("KovraQueryInterrupt"); }
ALGEB KovraMutexCreate(ALGEB options) { SlotNotAvailable("KovraMutexCreate"); }
ALGEB KovraMutexDestroy(ALGEB id) { SlotNotAvailable("KovraMutexDestroy"); }
ALGEB KovraMutexLock(ALGEB id) { SlotNotAvailable("KovraMutexLock"); }
ALGEB KovraMutexUnlock(ALGEB id) { SlotNotAvailable("KovraMutexUnlock"); }
ALGEB KovraGrowDag(ALGEB x, K_INT n) { SlotNotAvailable("KovraGrowDag"); }
ALGEB KovraDeleteDagWords(ALGEB x, K_INT position, K_INT n) { SlotNotAvailable("KovraDeleteDagWords"); }
ALGEB RTableSelectAlgeb(ALGEB rt, K_INT *index) { SlotNotAvailable("RTableSelectAlgeb"); }
ALGEB ToKovraFunctionSeq(ALGEB f, ALGEB args) { SlotNotAvailable("ToKovraFunctionSeq"); }
ALGEB KovraEvalBoolean(ALGEB e) { SlotNotAvailable("KovraEvalBoolean"); }

}  // namespace kapi_serialised
