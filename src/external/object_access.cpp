// Object access and conversion entries: allocation, type tests, integers, floats,
// complex numbers, strings, lists and tables.
#include "external/external_internal.h"

namespace kapi {

void *KovraAlloc(K_INT bytes) { SlotNotAvailable("KovraAlloc"); }
ALGEB KovraDagAlloc(K_INT length, int id) { SlotNotAvailable("KovraDagAlloc"); }
ALGEB KovraAssign(ALGEB lhs, ALGEB rhs) { SlotNotAvailable("KovraAssign"); }
ALGEB KovraAssignIndexed(ALGEB base, K_INT count, K_INT *indices, ALGEB value) { SlotNotAvailable("KovraAssignIndexed"); }
void KovraDispose(void *block) { SlotNotAvailable("KovraDispose"); }
K_BOOL IsKovraAssignedName(ALGEB x) { SlotNotAvailable("IsKovraAssignedName"); }
K_BOOL IsKovraComplexNumeric(ALGEB x) { SlotNotAvailable("IsKovraComplexNumeric"); }
K_BOOL IsKovraInteger(ALGEB x) { SlotNotAvailable("IsKovraInteger"); }
K_BOOL IsKovraInteger8(ALGEB x) { SlotNotAvailable("IsKovraInteger8"); }
K_BOOL IsKovraInteger16(ALGEB x) { SlotNotAvailable("IsKovraInteger16"); }
K_BOOL IsKovraInteger32(ALGEB x) { SlotNotAvailable("IsKovraInteger32"); }
K_BOOL IsKovraInteger64(ALGEB x) { SlotNotAvailable("IsKovraInteger64"); }
K_BOOL IsKovraNULL(ALGEB x) { SlotNotAvailable("IsKovraNULL"); }
K_BOOL IsKovraName(ALGEB x) { SlotNotAvailable("IsKovraName"); }
K_BOOL IsKovraNumeric(ALGEB x) { SlotNotAvailable("IsKovraNumeric"); }
K_BOOL IsKovraPointerNULL(ALGEB x) { SlotNotAvailable("IsKovraPointerNULL"); }
K_BOOL IsKovraProcedure(ALGEB x) { SlotNotAvailable("IsKovraProcedure"); }
K_BOOL IsKovraRTable(ALGEB x) { SlotNotAvailable("IsKovraRTable"); }
K_BOOL IsKovraString(ALGEB x) { SlotNotAvailable("IsKovraString"); }
K_BOOL IsKovraTable(ALGEB x) { SlotNotAvailable("IsKovraTable"); }
K_BOOL IsKovraUnassignedName(ALGEB x) { SlotNotAvailable("IsKovraUnassignedName"); }
K_BOOL IsKovraZero(ALGEB x) { SlotNotAvailable("IsKovraZero"); }
ALGEB KovraListAlloc(K_INT n) { SlotNotAvailable("KovraListAlloc"); }
void KovraListAssign(ALGEB list, K_INT i, ALGEB value) { SlotNotAvailable("KovraListAssign"); }
ALGEB KovraListSelect(ALGEB list, K_INT i) { SlotNotAvailable("KovraListSelect"); }
void GCAllow(ALGEB x) { SlotNotAvailable("GCAllow"); }
void GCProtect(ALGEB x) { SlotNotAvailable("GCProtect"); }
ComplexFloat32 KovraToComplexFloat32(ALGEB x) { SlotNotAvailable("KovraToComplexFloat32"); }
ComplexFloat64 KovraToComplexFloat64(ALGEB x) { SlotNotAvailable("KovraToComplexFloat64"); }
KovraComplexDAGPair KovraToComplexFloatDAG(ALGEB x) { SlotNotAvailable("KovraToComplexFloatDAG"); }
FLOAT32 KovraToFloat32(ALGEB x) { SlotNotAvailable("KovraToFloat32"); }
FLOAT64 KovraToFloat64(ALGEB x) { SlotNotAvailable("KovraToFloat64"); }
INTEGER8 KovraToInteger8(ALGEB x) { SlotNotAvailable("KovraToInteger8"); }
INTEGER16 KovraToInteger16(ALGEB x) { SlotNotAvailable("KovraToInteger16"); }
INTEGER32 KovraToInteger32(ALGEB x) { SlotNotAvailable("KovraToInteger32"); }
INTEGER64 KovraToInteger64(ALGEB x) { SlotNotAvailable("KovraToInteger64"); }
K_INT KovraToK_BOOL(ALGEB x) { SlotNotAvailable("KovraToK_BOOL"); }
K_INT KovraToK_INT(ALGEB x) { SlotNotAvailable("KovraToK_INT"); }
const char *KovraToString(ALGEB x) { SlotNotAvailable("KovraToString"); }
void RTableAppendAttribute(RtableSettings *s, const char *name) { SlotNotAvailable("RTableAppendAttribute"); }
void RTableGetDefaults(RtableSettings *s) { SlotNotAvailable("RTableGetDefaults"); }
void RTableSetAttribute(RtableSettings *s, const char *name) { SlotNotAvailable("RTableSetAttribute"); }
ALGEB KovraTableAlloc(void) { SlotNotAvailable("KovraTableAlloc"); }
void KovraTableAssign(ALGEB table, ALGEB index, ALGEB value) { SlotNotAvailable("KovraTableAssign"); }
void KovraTableDelete(ALGEB table, ALGEB index) { SlotNotAvailable("KovraTableDelete"); }
K_BOOL KovraTableHasEntry(ALGEB table, ALGEB index) { SlotNotAvailable("KovraTableHasEntry"); }
ALGEB KovraTableSelect(ALGEB table, ALGEB index) { SlotNotAvailable("KovraTableSelect"); }
ALGEB ToKovraNULLPointer(void) { SlotNotAvailable("ToKovraNULLPointer"); }
void KovraDisposeDag(ALGEB x) { SlotNotAvailable("KovraDisposeDag"); }
K_BOOL IsKovraStop(ALGEB x) { SlotNotAvailable("IsKovraStop"); }
K_BOOL IsKovraList(ALGEB x) { SlotNotAvailable("IsKovraList"); }
K_BOOL IsKovraSet(ALGEB x) { SlotNotAvailable("IsKovraSet"); }
K_BOOL GCIsProtected(ALGEB x) { SlotNotAvailable("GCIsProtected"); }
K_BOOL IsKovraExpseq(ALGEB x) { SlotNotAvailable("IsKovraExpseq"); }
void KovraGetComplexFloat32(ALGEB x, float *out) { SlotNotAvailable("KovraGetComplexFloat32"); }
void KovraGetComplexFloat64(ALGEB x, double *out) { SlotNotAvailable("KovraGetComplexFloat64"); }
void *KovraToGMPInteger(ALGEB x) { SlotNotAvailable("KovraToGMPInteger"); }
ALGEB GMPIntegerToKovra(void *mpz) { SlotNotAvailable("GMPIntegerToKovra"); }
K_BOOL IsKovraMachineFloat(ALGEB x) { SlotNotAvailable("IsKovraMachineFloat"); }
K_BOOL IsKovraArray(ALGEB x) { SlotNotAvailable("IsKovraArray"); }
ALGEB CreateALGEB(int id, K_INT n, const ALGEB *words) { SlotNotAvailable("CreateALGEB"); }
int KovraKernelID(void *record) { SlotNotAvailable("KovraKernelID"); }
char *AddressOf(ALGEB x, char *buf) { SlotNotAvailable("AddressOf"); }
ALGEB KovraGrowDag(ALGEB x, K_INT n) { SlotNotAvailable("KovraGrowDag"); }
ALGEB KovraDeleteDagWords(ALGEB x, K_INT position, K_INT n) { SlotNotAvailable("KovraDeleteDagWords"); }
K_BOOL IsKovraFunction(ALGEB x) { SlotNotAvailable("IsKovraFunction"); }
K_BOOL IsKovraEquation(ALGEB x) { SlotNotAvailable("IsKovraEquation"); }
K_BOOL IsKovraRelation(ALGEB x) { SlotNotAvailable("IsKovraRelation"); }
K_BOOL IsKovraRational(ALGEB x) { SlotNotAvailable("IsKovraRational"); }
K_BOOL IsKovraLogical(ALGEB x) { SlotNotAvailable("IsKovraLogical"); }

}  // namespace kapi
