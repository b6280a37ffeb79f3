// rtable services used by the rest of the kernel: the fast-path tests of the
// bulk operations.
#pragma once

#include "store/dag.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_subscripts.h"

// A finite number, a plain float Array (rectangular, float[8] or complex[8],
// no indexing function) and hardware floats in effect: elementwise powers in
// doubles.
bool CanUseFastScalarProduct(DAG rtable, DAG number, _ThreadLocalData *state);
// Two plain float rtables of equal storage, order and bounds, not both
// Matrices or Vectors, hardware floats in effect.
bool CanUseFastRtableProduct(DAG a, DAG b, _ThreadLocalData *state);
// A finite number (a complex one only for complex[8] unless allowed) and a
// plain float rtable: elementwise sums and products with a scalar in doubles.
bool CanUseFastScalarSum(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state);
// Two plain float rtables of equal bounds: elementwise sums and products in doubles.
bool CanUseFastRtableSum(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state);
// A[index] := value (square-bracket indexes, ranges included).
void AssignRtableRange(DAG rtable, DAG index, DAG value);
// A(index) := value (1-based parenthesised indexes; one-dimensional rtables grow).
void AssignRtableIndexed(DAG rtable, DAG index, DAG value);
// Nonzero when x is an entry of the rtable.
int SearchRtable(DAG rtable, DAG x, int flag);
// 1 when two rtables have equal entries; the structure comparison of EqualStructure.
int EqualRtables(DAG a, DAG b);
int EqualRtableStructure(DAG a, DAG b);
// Marks a general rtable's entries (and its alias ring's) as awaiting evaluation.
void MarkRtableEntriesForEvaluation(DAG rtable);
// rtable/Power of a base and an exponent sequence (the library's elementwise power).
DAG CallRtablePower(DAG sequence);

// ---- The hardware-array services (float[8] and complex[8], rectangular) ----
inline double *RtableDoubles(DAG r) { return static_cast<double *>(RtableData(r)); }

// Rectangular float[8] or complex[8] storage without indexing function.
bool IsPlainFloatRtable(DAG rtable);
// Same number of dimensions and the same bounds.
bool EqualRtableBounds(DAG a, DAG b);
// A new rtable with the settings and bounds of a; its elements copied from a
// when copyData is 1.
DAG CloneRtableLayout(DAG a, int copyData);
// A new complex[8] rtable with the settings and bounds of another, its
// elements converted.
DAG CreateComplexRtableLike(DAG rtable);
// Copies every element of source into destination (equal bounds), converting
// between orders and datatypes.
void CopyRtableData(DAG destination, DAG source, int, int);
// CreateRtable with the dimensions and bounds of boundsSource (an rtable; the
// initializer when null) and the initializer copied element by element.
DAG CreateRtableLike(RtableSettings *settings, DAG initializer, DAG boundsSource, int mode);
// A new rectangular rtable of the datatype code, subtype and order with the
// given bounds (d pairs), its elements cleared.
DAG NewRectangularRtable(int datatype, int subtype, bool cOrder, int d, const int64_t *bounds);
// Walks the stored elements of source: the callback answers 1 with the slot's
// element replaced, 0 on failure; stores the replaced elements into
// destination; nonzero when every element succeeded.
typedef int (*RtableEntryCallback)(void *context, DAG *element);
int MapRtableEntries(DAG destination, DAG source, RtableEntryCallback callback, void *context);
