// rtable entries: settings and creation, shape queries, data blocks, NAG-sparse
// vectors and element selection.
#include "external/external_internal.h"

namespace kapi {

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
K_BOOL RTableIsReal(ALGEB rt) { SlotNotAvailable("RTableIsReal"); }
K_INT RTableLowerBound(ALGEB rt, int d) { SlotNotAvailable("RTableLowerBound"); }
K_INT RTableNumElements(ALGEB rt) { SlotNotAvailable("RTableNumElements"); }
K_INT RTableNumDimensions(ALGEB rt) { SlotNotAvailable("RTableNumDimensions"); }
RtableDatum RTableSelect(ALGEB rt, K_INT *index) { SlotNotAvailable("RTableSelect"); }
void RTableSetIndFn(RtableSettings *s, ALGEB f) { SlotNotAvailable("RTableSetIndFn"); }
void RTableSetType(RtableSettings *s, int id, char *name) { SlotNotAvailable("RTableSetType"); }
void RTableSparseCompact(ALGEB rt) { SlotNotAvailable("RTableSparseCompact"); }
K_INT *RTableSparseIndexRow(ALGEB rt, int d) { SlotNotAvailable("RTableSparseIndexRow"); }
ALGEB RTableSparseIndexSort(ALGEB rt, int by) { SlotNotAvailable("RTableSparseIndexSort"); }
void RTableSparseSetNumElems(ALGEB rt, K_INT num) { SlotNotAvailable("RTableSparseSetNumElems"); }
K_INT RTableSparseSize(ALGEB rt) { SlotNotAvailable("RTableSparseSize"); }
K_INT RTableUpperBound(ALGEB rt, int d) { SlotNotAvailable("RTableUpperBound"); }
ALGEB RTableZipReIm(RtableSettings *s, ALGEB re, ALGEB im) { SlotNotAvailable("RTableZipReIm"); }
ALGEB KovraSelectImaginaryPart(ALGEB x) { SlotNotAvailable("KovraSelectImaginaryPart"); }
ALGEB KovraSelect(ALGEB x, K_INT n, K_INT *index) { SlotNotAvailable("KovraSelect"); }
ALGEB KovraSelectRealPart(ALGEB x) { SlotNotAvailable("KovraSelectRealPart"); }
ALGEB KovraUnique(ALGEB x) { SlotNotAvailable("KovraUnique"); }
void RTableSparseResize(ALGEB rt, K_INT size) { SlotNotAvailable("RTableSparseResize"); }
ALGEB RTableCreateFromInit(RtableSettings *s, ALGEB init, K_INT *bounds) { SlotNotAvailable("RTableCreateFromInit"); }
void SelectRtableFetchSeq(ALGEB rt, RtableAccessor *out) { SlotNotAvailable("SelectRtableFetchSeq"); }
void SelectRtableStoreSeq(ALGEB rt, RtableAccessor *out) { SlotNotAvailable("SelectRtableStoreSeq"); }
K_BOOL SelectRtableLocate(ALGEB rt, RtableLocator *out) { SlotNotAvailable("SelectRtableLocate"); }
void SelectRtableFetchI(ALGEB rt, RtableAccessor *out) { SlotNotAvailable("SelectRtableFetchI"); }
void SelectRtableStoreI(ALGEB rt, RtableAccessor *out) { SlotNotAvailable("SelectRtableStoreI"); }
void SelectRtableFetchIJ(ALGEB rt, RtableAccessor *out) { SlotNotAvailable("SelectRtableFetchIJ"); }
void SelectRtableStoreIJ(ALGEB rt, RtableAccessor *out) { SlotNotAvailable("SelectRtableStoreIJ"); }
void RTableSparseSetNumSorted(ALGEB rt, K_INT num) { SlotNotAvailable("RTableSparseSetNumSorted"); }
K_INT *RTableBounds(ALGEB rt) { SlotNotAvailable("RTableBounds"); }
ALGEB RTableCreateFromData(RtableSettings *s, K_INT *bounds, void *data, int datatype) { SlotNotAvailable("RTableCreateFromData"); }
ALGEB RTableRedim(ALGEB rt, K_INT *bounds, K_INT n) { SlotNotAvailable("RTableRedim"); }
ALGEB MakeDagFromDatum(RtableDatum v, int datatype, ALGEB rt) { SlotNotAvailable("MakeDagFromDatum"); }
RtableDatum StoreRtableDatum(ALGEB rt, ALGEB v) { SlotNotAvailable("StoreRtableDatum"); }
ALGEB RTableSelectAlgeb(ALGEB rt, K_INT *index) { SlotNotAvailable("RTableSelectAlgeb"); }

}  // namespace kapi
