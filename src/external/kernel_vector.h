// The kernel's own entries of the kernel vector, one C++ function per slot,
// named as the slot; the two instances are filled from them at start-up.
#pragma once

#include "kovrac.h"
#include "store/dag.h"

// The serialised instance handed to outside threads and the direct one for
// code running inside a kernel computation.
extern _KKernelVectorDesc DirectKernelVectorDesc;
extern _KKernelVectorDesc SerialisedKernelVectorDesc;
inline KKernelVector DirectKernelVectorInstance() { return &DirectKernelVectorDesc; }
inline KKernelVector SerialisedKernelVectorInstance() { return &SerialisedKernelVectorDesc; }

// Start-up of the external interface: restart 0 at the first initialisation,
// 1 after a restart.
void InitExternalApi(int restart);
// The embedding host's restart notifications: its restart hook (slot 9 of
// its callbacks), which the front-end link calls before it passes a restart
// on, and the post-restart callback of slot 188, which the top-level restart
// calls last; each with the embedding host's data, and nothing when unset.
void CallHostRestartCallBack();
void CallPostRestartCallBack();
// The default `define_external` compile options: built on first use under
// KernelVectorMutex, marked by the collector, forgotten at a restart.
extern DAG DefaultCompileOptions;

namespace kapi {

// foreign_descriptors.cpp
ALGEB ToKovraForeignObject(void *context, ForeignDescriptor *d);
void *KovraForeignObjectContext(ALGEB x);
ForeignDescriptor *KovraForeignObjectDescriptor(ALGEB x);

// object_access.cpp
void *KovraAlloc(K_INT bytes);
ALGEB KovraDagAlloc(K_INT length, int id);
ALGEB KovraAssign(ALGEB lhs, ALGEB rhs);
ALGEB KovraAssignIndexed(ALGEB base, K_INT count, K_INT *indices, ALGEB value);
void KovraDispose(void *block);
K_BOOL IsKovraAssignedName(ALGEB x);
K_BOOL IsKovraComplexNumeric(ALGEB x);
K_BOOL IsKovraInteger(ALGEB x);
K_BOOL IsKovraInteger8(ALGEB x);
K_BOOL IsKovraInteger16(ALGEB x);
K_BOOL IsKovraInteger32(ALGEB x);
K_BOOL IsKovraInteger64(ALGEB x);
K_BOOL IsKovraNULL(ALGEB x);
K_BOOL IsKovraName(ALGEB x);
K_BOOL IsKovraNumeric(ALGEB x);
K_BOOL IsKovraPointerNULL(ALGEB x);
K_BOOL IsKovraProcedure(ALGEB x);
K_BOOL IsKovraRTable(ALGEB x);
K_BOOL IsKovraString(ALGEB x);
K_BOOL IsKovraTable(ALGEB x);
K_BOOL IsKovraUnassignedName(ALGEB x);
K_BOOL IsKovraZero(ALGEB x);
ALGEB KovraListAlloc(K_INT n);
void KovraListAssign(ALGEB list, K_INT i, ALGEB value);
ALGEB KovraListSelect(ALGEB list, K_INT i);
void GCAllow(ALGEB x);
void GCProtect(ALGEB x);
ComplexFloat32 KovraToComplexFloat32(ALGEB x);
ComplexFloat64 KovraToComplexFloat64(ALGEB x);
KovraComplexDAGPair KovraToComplexFloatDAG(ALGEB x);
FLOAT32 KovraToFloat32(ALGEB x);
FLOAT64 KovraToFloat64(ALGEB x);
INTEGER8 KovraToInteger8(ALGEB x);
INTEGER16 KovraToInteger16(ALGEB x);
INTEGER32 KovraToInteger32(ALGEB x);
INTEGER64 KovraToInteger64(ALGEB x);
K_INT KovraToK_BOOL(ALGEB x);
K_INT KovraToK_INT(ALGEB x);
const char *KovraToString(ALGEB x);
void RTableAppendAttribute(RtableSettings *s, const char *name);
void RTableGetDefaults(RtableSettings *s);
void RTableSetAttribute(RtableSettings *s, const char *name);
ALGEB KovraTableAlloc(void);
void KovraTableAssign(ALGEB table, ALGEB index, ALGEB value);
void KovraTableDelete(ALGEB table, ALGEB index);
K_BOOL KovraTableHasEntry(ALGEB table, ALGEB index);
ALGEB KovraTableSelect(ALGEB table, ALGEB index);
ALGEB ToKovraNULLPointer(void);
void KovraDisposeDag(ALGEB x);
K_BOOL IsKovraStop(ALGEB x);
K_BOOL IsKovraList(ALGEB x);
K_BOOL IsKovraSet(ALGEB x);
K_BOOL GCIsProtected(ALGEB x);
K_BOOL IsKovraExpseq(ALGEB x);
void KovraGetComplexFloat32(ALGEB x, float *out);
void KovraGetComplexFloat64(ALGEB x, double *out);
void *KovraToGMPInteger(ALGEB x);
ALGEB GMPIntegerToKovra(void *mpz);
K_BOOL IsKovraMachineFloat(ALGEB x);
K_BOOL IsKovraArray(ALGEB x);
ALGEB CreateALGEB(int id, K_INT n, const ALGEB *words);
int KovraKernelID(void *record);
char *AddressOf(ALGEB x, char *buf);
ALGEB KovraGrowDag(ALGEB x, K_INT n);
ALGEB KovraDeleteDagWords(ALGEB x, K_INT position, K_INT n);
K_BOOL IsKovraFunction(ALGEB x);
K_BOOL IsKovraEquation(ALGEB x);
K_BOOL IsKovraRelation(ALGEB x);
K_BOOL IsKovraRational(ALGEB x);
K_BOOL IsKovraLogical(ALGEB x);

// runtime_control.cpp
void KovraRaiseError(const char *msg, ALGEB e1, ALGEB e2);
ALGEB KovraTrapError(ALGEB (*fn)(void *data), void *data, K_BOOL *errorflag);
void RegisterRestartCallBack(void (*restartCallBack)(void *data));
K_INT KovraCheckInterrupt(void);
void KovraPushErrorProc(void (*callback)(const char *msg, void *data), void *data);
void KovraPopErrorProc(void);
K_BOOL KovraQueryInterrupt(void);
void KovraPushGMPAllocators(void *(*alloc)(size_t), void *(*realloc)(void *, size_t, size_t), void (*free)(void *, size_t));
void KovraPopGMPAllocators(void);
K_INT KovraRegisterThread(K_INT what);
K_INT KovraUnregisterThread(void);
void *KovraSetStackBase(void *address);
K_INT KovraAccountExternalMemory(K_INT bytes);

// embedded_kernel.cpp: StopKovra raises (an external call cannot end the
// kernel it runs in); KovraStartGUI is the one of both instances.
void StopKovra(void);
const char *KovraStartGUI(void (*onConnect)(void *data), void *data, int (**acquire)(void), int (**release)(void));

// rtable_slots.cpp
void RTableAppendIndFn(RtableSettings *s, ALGEB f);
ALGEB RTableCopy(RtableSettings *s, ALGEB rt);
ALGEB RTableCopyImPart(RtableSettings *s, ALGEB rt);
ALGEB RTableCopyRealPart(RtableSettings *s, ALGEB rt);
ALGEB RTableCreate(RtableSettings *s, void *data, K_INT *bounds);
void RTableGetSettings(RtableSettings *s, ALGEB rt);
void RTableSetIndFn(RtableSettings *s, ALGEB f);
void RTableSetType(RtableSettings *s, int id, char *name);
ALGEB RTableZipReIm(RtableSettings *s, ALGEB re, ALGEB im);
ALGEB RTableCreateFromInit(RtableSettings *s, ALGEB init, K_INT *bounds);
ALGEB RTableCreateFromData(RtableSettings *s, K_INT *bounds, void *data, int datatype);

// rtable_slots.cpp
K_INT RTableIndFn(ALGEB rt, int n);
ALGEB RTableIndFnArgs(ALGEB rt, int n);
K_BOOL RTableIsReal(ALGEB rt);
K_INT RTableLowerBound(ALGEB rt, int d);
K_INT RTableNumDimensions(ALGEB rt);
K_INT RTableUpperBound(ALGEB rt, int d);
K_INT *RTableBounds(ALGEB rt);
ALGEB RTableRedim(ALGEB rt, K_INT *bounds, K_INT n);

// rtable_slots.cpp
void *RTableDataBlock(ALGEB rt);
K_INT RTableNumElements(ALGEB rt);
void RTableSparseCompact(ALGEB rt);
K_INT *RTableSparseIndexRow(ALGEB rt, int d);
ALGEB RTableSparseIndexSort(ALGEB rt, int by);
void RTableSparseSetNumElems(ALGEB rt, K_INT num);
K_INT RTableSparseSize(ALGEB rt);
void RTableSparseResize(ALGEB rt, K_INT size);
void RTableSparseSetNumSorted(ALGEB rt, K_INT num);

// rtable_slots.cpp
RtableDatum RTableAssign(ALGEB rt, K_INT *index, RtableDatum v);
RtableDatum RTableSelect(ALGEB rt, K_INT *index);
ALGEB KovraSelectImaginaryPart(ALGEB x);
ALGEB KovraSelect(ALGEB x, K_INT n, K_INT *index);
ALGEB KovraSelectRealPart(ALGEB x);
ALGEB KovraUnique(ALGEB x);
void SelectRtableFetchSeq(ALGEB rt, RtableAccessor *out);
void SelectRtableStoreSeq(ALGEB rt, RtableAccessor *out);
K_BOOL SelectRtableLocate(ALGEB rt, RtableLocator *out);
void SelectRtableFetchI(ALGEB rt, RtableAccessor *out);
void SelectRtableStoreI(ALGEB rt, RtableAccessor *out);
void SelectRtableFetchIJ(ALGEB rt, RtableAccessor *out);
void SelectRtableStoreIJ(ALGEB rt, RtableAccessor *out);
ALGEB MakeDagFromDatum(RtableDatum v, int datatype, ALGEB rt);
RtableDatum StoreRtableDatum(ALGEB rt, ALGEB v);
ALGEB RTableSelectAlgeb(ALGEB rt, K_INT *index);

// expression_slots.cpp
K_INT KovraNumArgs(ALGEB s);
ALGEB ToKovraBoolean(K_INT b);
ALGEB ToKovraChar(int c);
ALGEB ToKovraComplex(double re, double im);
ALGEB ToKovraComplexFloat(ALGEB re, ALGEB im);
ALGEB KovraExpseqAlloc(int n);
ALGEB ToKovraExpseq(int n, ...);
ALGEB ToKovraInteger(K_INT v);
ALGEB ToKovraInteger64(INTEGER64 v);
ALGEB ToKovraFloat(double v);
ALGEB ToKovraName(char *text, K_INT global);
ALGEB ToKovraNULL(void);
ALGEB ToKovraRelation(char *op, ALGEB lhs, ALGEB rhs);
ALGEB ToKovraString(char *text);
ALGEB ToKovraUneval(ALGEB e);
ALGEB KovraAllocNullDag(int t, K_INT n);
int KovraDagType(ALGEB x);
K_INT KovraDagLength(ALGEB x);
ALGEB ToKovraFunction(ALGEB f, K_INT n, ...);
void KovraExpseqAssign(ALGEB s, K_INT i, ALGEB v);
ALGEB KovraExpseqSelect(ALGEB s, K_INT i);
ALGEB NameValue(ALGEB name);
ALGEB ToKovraFloatNested(double v);
ALGEB *GetElems(ALGEB s, K_INT *n);
ALGEB ToKovraHFloat(double v);
K_INT KovraNumElems(ALGEB x);
ALGEB ToKovraFunctionSeq(ALGEB f, ALGEB args);

// evaluation_slots.cpp
ALGEB KovraEval(ALGEB e);
double evalhfKovra(ALGEB e);
double evalhfKovraProc(ALGEB proc, int n, double *args);
ALGEB EvalKovraProc(ALGEB proc, int n, ...);
ALGEB EvalKovraProcArgs(ALGEB proc, ALGEB args);
ALGEB EvalKovraStatement(char *statement);
void ToEvalhfValue(ALGEB x, EvalhfResult *out);
ALGEB EvalhfValueDag(EvalhfResult *v);
EvalhfResult *evalhfKovraProcComplex(EvalhfResult *out, ALGEB proc, int n, EvalhfResult *args);
void ToEvalhfComplex(double re, double im, EvalhfResult *out);
void ToEvalhfReal(double re, double im, EvalhfResult *out);
ALGEB KovraEvalBoolean(ALGEB e);

// numeric_slots.cpp
ALGEB KovraNumericAdd(ALGEB a, ALGEB b);
ALGEB KovraNumericSubtract(ALGEB a, ALGEB b);
ALGEB KovraNumericMultiply(ALGEB a, ALGEB b);
ALGEB KovraNumericPower(ALGEB a, K_INT n);
ALGEB KovraIntegerDivide(ALGEB a, ALGEB b, ALGEB *quotient);
int KovraIntegerAbsCompare(ALGEB a, ALGEB b);
ALGEB KovraFloatDivide(ALGEB a, ALGEB b);
unsigned int KovraRandom32(void);
uint64_t KovraRandom64(void);
double KovraRandomDouble(void);
ALGEB KovraRandomFloat(void);
ALGEB KovraRandomBits(K_INT n);
K_INT KovraRandomBitLength(ALGEB bound);
int KovraRandomBelow(int bound, int bits);
ALGEB KovraRandomUniform(ALGEB bound, K_INT bits);

// foreign_records.cpp
K_BOOL IsKovraForeign(ALGEB x);
void *KovraForeignContext(ALGEB f);
ALGEB ToKovraForeign(void *context, void *data);
ALGEB ToKovraExternalObjectHandle(void *ptr, void *value, void (*markfn)(void *ptr, void *value));
K_BOOL IsKovraExternalObjectHandle(ALGEB x);
void *KovraExternalObjectValue(ALGEB h);
void *KovraExternalObjectPointer(ALGEB h);
ALGEB KovraRecordAlloc(int n, ...);
void *KovraForeignData(ALGEB f);
void KovraSetForeignData(ALGEB f, void *p);
void KovraSetForeignMark(ALGEB f, void (*markfn)(ALGEB f, void *markContext));
void KovraSetForeignName(ALGEB f, ALGEB (*namefn)(ALGEB f));
void KovraSetForeignDispose(ALGEB f, void (*disposefn)(ALGEB f));
ALGEB KovraObjectIterator(ALGEB obj, K_INT *count);
K_BOOL KovraObjectIteratorNext(ALGEB iter, ALGEB *value, void **item, void *arg);

// formatted_output.cpp
void KovraUserInfo(int level, char *name, char *text);
int KovraPrintf(const char *fmt, ...);
void KovraLprint(ALGEB e);
int KovraALGEB_Printf(const char *fmt, ...);
size_t KovraALGEB_Sprintf(char *buf, const char *fmt, ...);
ALGEB SafeSprintf(const char *fmt, ...);
int KovraVPrintf(const char *fmt, va_list args);
int KovraALGEB_VPrintf(const char *fmt, ALGEB *args);
ALGEB SafeVSprintf(const char *fmt, ALGEB *args);
void KovraUserInfoNoName(int level, char *name, char *text);

// kernel_services.cpp
char *KovraHelp(char *topic, char *section, int (*put)(void *data, int c), void *extra, int width, void *data);
ALGEB KovraLibName(ALGEB value);
K_BOOL RestartKovra(void);
ALGEB KovraKernelOpts(char *option, ALGEB value);
ALGEB KovraSystemCommand(char *command, K_INT timeout);
void RegisterPlotCallBack(void (*plotCallBack)(void *data, void *plot));
const char *KovraAddStreamHandler(char *name, ALGEB (*handler)(void *data, ALGEB arguments));
const char *KovraAddGuiStreamHandler(void *a, void *b);
void RegisterPostRestartCallBack(void (*fn)(void *data));
void *KovraLibrarySymbol(char *library, char *symbol);
K_INT GetRestartCount(void);
void *KovraLoadLibrary(char *library);
K_BOOL KovraSecureMode(void);
K_BOOL KovraCheckReadAccess(char *file);
K_BOOL KovraCheckWriteAccess(char *file);

// collector_access.cpp
void KovraGC(void);
K_BOOL KovraAddPostCollectionHook(void (*fn)(void));
K_BOOL KovraAddMarkHook(void (*fn)(void));
K_BOOL KovraAddPreCollectionHook(void (*fn)(void));
K_INT extXxGcHeapObjectWalk(void *a, void *b);
K_INT extXxGcHeapSectionWalk(void *a, void *b);
K_BOOL KovraGcMark(ALGEB x);
K_INT *KovraGcHeapInfo(void);

// mutex_task_slots.cpp
ALGEB KovraMutexCreate(ALGEB options);
ALGEB KovraMutexDestroy(ALGEB id);
ALGEB KovraMutexLock(ALGEB id);
ALGEB KovraMutexUnlock(ALGEB id);
int KovraTaskStartRoot(void *argument, int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata), void **result, int flags);
void KovraCreateContinuationTask(int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata));
void KovraStartChildTask(int index, int (*fn)(void *argument, int index, void *userdata, void *extra), void *userdata, void (*markfn)(void *userdata));
K_BOOL KovraTaskReturn(void *value, void (*markfn)(void *value));

}  // namespace kapi

// Serialised twins: entries for threads outside the kernel (serialised_entries.cpp).
namespace kapi_serialised {
ALGEB KovraDagAlloc(K_INT length, int id);
ALGEB KovraAssign(ALGEB lhs, ALGEB rhs);
ALGEB KovraAssignIndexed(ALGEB base, K_INT count, K_INT *indices, ALGEB value);
void KovraDispose(void *block);
void KovraRaiseError(const char *msg, ALGEB e1, ALGEB e2);
ALGEB KovraEval(ALGEB e);
double evalhfKovra(ALGEB e);
double evalhfKovraProc(ALGEB proc, int n, double *args);
ALGEB EvalKovraProc(ALGEB proc, int n, ...);
ALGEB EvalKovraProcArgs(ALGEB proc, ALGEB args);
ALGEB EvalKovraStatement(char *statement);
void KovraListAssign(ALGEB list, K_INT i, ALGEB value);
ALGEB KovraListSelect(ALGEB list, K_INT i);
ComplexFloat32 KovraToComplexFloat32(ALGEB x);
ComplexFloat64 KovraToComplexFloat64(ALGEB x);
FLOAT32 KovraToFloat32(ALGEB x);
FLOAT64 KovraToFloat64(ALGEB x);
INTEGER8 KovraToInteger8(ALGEB x);
INTEGER16 KovraToInteger16(ALGEB x);
INTEGER32 KovraToInteger32(ALGEB x);
INTEGER64 KovraToInteger64(ALGEB x);
K_INT KovraToK_BOOL(ALGEB x);
K_INT KovraToK_INT(ALGEB x);
const char *KovraToString(ALGEB x);
void RTableAppendIndFn(RtableSettings *s, ALGEB f);
RtableDatum RTableAssign(ALGEB rt, K_INT *index, RtableDatum v);
ALGEB RTableCopy(RtableSettings *s, ALGEB rt);
ALGEB RTableCopyImPart(RtableSettings *s, ALGEB rt);
ALGEB RTableCopyRealPart(RtableSettings *s, ALGEB rt);
ALGEB RTableCreate(RtableSettings *s, void *data, K_INT *bounds);
void *RTableDataBlock(ALGEB rt);
void RTableGetSettings(RtableSettings *s, ALGEB rt);
K_INT RTableIndFn(ALGEB rt, int n);
ALGEB RTableIndFnArgs(ALGEB rt, int n);
K_INT RTableLowerBound(ALGEB rt, int d);
K_INT RTableNumElements(ALGEB rt);
K_INT RTableNumDimensions(ALGEB rt);
RtableDatum RTableSelect(ALGEB rt, K_INT *index);
void RTableSetIndFn(RtableSettings *s, ALGEB f);
void RTableSparseCompact(ALGEB rt);
K_INT *RTableSparseIndexRow(ALGEB rt, int d);
ALGEB RTableSparseIndexSort(ALGEB rt, int by);
void RTableSparseSetNumElems(ALGEB rt, K_INT num);
K_INT RTableSparseSize(ALGEB rt);
K_INT RTableUpperBound(ALGEB rt, int d);
ALGEB RTableZipReIm(RtableSettings *s, ALGEB re, ALGEB im);
ALGEB KovraSelect(ALGEB x, K_INT n, K_INT *index);
void KovraTableAssign(ALGEB table, ALGEB index, ALGEB value);
void KovraTableDelete(ALGEB table, ALGEB index);
K_BOOL KovraTableHasEntry(ALGEB table, ALGEB index);
ALGEB KovraTableSelect(ALGEB table, ALGEB index);
ALGEB ToKovraComplexFloat(ALGEB re, ALGEB im);
ALGEB ToKovraRelation(char *op, ALGEB lhs, ALGEB rhs);
ALGEB ToKovraString(char *text);
int KovraPrintf(const char *fmt, ...);
ALGEB KovraRecordAlloc(int n, ...);
ALGEB ToKovraFunction(ALGEB f, K_INT n, ...);
void KovraDisposeDag(ALGEB x);
void KovraLprint(ALGEB e);
int KovraALGEB_Printf(const char *fmt, ...);
size_t KovraALGEB_Sprintf(char *buf, const char *fmt, ...);
ALGEB KovraLibName(ALGEB value);
K_BOOL RestartKovra(void);
// embedded_kernel.cpp: ends the embedded kernel.
void StopKovra(void);
ALGEB KovraKernelOpts(char *option, ALGEB value);
void RTableSparseResize(ALGEB rt, K_INT size);
ALGEB SafeSprintf(const char *fmt, ...);
int KovraVPrintf(const char *fmt, va_list args);
int KovraALGEB_VPrintf(const char *fmt, ALGEB *args);
ALGEB SafeVSprintf(const char *fmt, ALGEB *args);
void KovraExpseqAssign(ALGEB s, K_INT i, ALGEB v);
ALGEB KovraExpseqSelect(ALGEB s, K_INT i);
void KovraGetComplexFloat32(ALGEB x, float *out);
void KovraGetComplexFloat64(ALGEB x, double *out);
ALGEB RTableCreateFromInit(RtableSettings *s, ALGEB init, K_INT *bounds);
EvalhfResult *evalhfKovraProcComplex(EvalhfResult *out, ALGEB proc, int n, EvalhfResult *args);
void RTableSparseSetNumSorted(ALGEB rt, K_INT num);
K_INT KovraCheckInterrupt(void);
ALGEB CreateALGEB(int id, K_INT n, const ALGEB *words);
K_INT *RTableBounds(ALGEB rt);
ALGEB RTableCreateFromData(RtableSettings *s, K_INT *bounds, void *data, int datatype);
K_BOOL KovraQueryInterrupt(void);
ALGEB KovraMutexCreate(ALGEB options);
ALGEB KovraMutexDestroy(ALGEB id);
ALGEB KovraMutexLock(ALGEB id);
ALGEB KovraMutexUnlock(ALGEB id);
ALGEB KovraGrowDag(ALGEB x, K_INT n);
ALGEB KovraDeleteDagWords(ALGEB x, K_INT position, K_INT n);
ALGEB RTableSelectAlgeb(ALGEB rt, K_INT *index);
ALGEB ToKovraFunctionSeq(ALGEB f, ALGEB args);
ALGEB KovraEvalBoolean(ALGEB e);
}  // namespace kapi_serialised
