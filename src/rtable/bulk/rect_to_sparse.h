// Rectangular data turned into sparse entries: every nonzero element of a
// rectangular rtable becomes an entry of a sparse rtable of the same
// datatype code, dimensions and bounds; zeros are not stored.
#pragma once

#include "rtable/bulk/element_ops.h"
#include "store/dag.h"

// CopyRectToSparse<T>(source, destination). Entries with index vectors are
// written from position 0 in this order: one and two dimensions from the
// last storage position to the first (Fortran_order: columns last to first,
// rows last to first within; C_order: rows, then columns, last to first);
// any other number of dimensions in storage order, the first index fastest
// for Fortran_order and the last for C_order. The stored count becomes the
// number written and the sorted count 0; a three-dimensional source with an
// empty dimension leaves the destination's counts as they were. A hashed
// destination (datatype anything) takes each nonzero element through its
// StoreSeq accessor instead. A name or indexed name counts as zero when its
// value is zero; the name itself is what is stored.
typedef void (*RectToSparseCopy)(DAG source, DAG destination);
#define KOVRA_DECLARE_RECT_TO_SPARSE(T) void CopyRectToSparse##T(DAG source, DAG destination);
KOVRA_ELEMENT_DATATYPES(KOVRA_DECLARE_RECT_TO_SPARSE)
#undef KOVRA_DECLARE_RECT_TO_SPARSE

inline constexpr RectToSparseCopy CopyRectToSparseTable[kRtableMaxDatatypeCode + 1] = {
    CopyRectToSparseDag,       CopyRectToSparseCxDag,     CopyRectToSparseInteger8,
    CopyRectToSparseInteger16, CopyRectToSparseInteger32, CopyRectToSparseInteger64,
    CopyRectToSparseFloat64,   CopyRectToSparseComplex,   CopyRectToSparseFloat32};
