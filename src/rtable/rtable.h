// rtable services used by the rest of the kernel: the fast-path tests of the
// bulk operations.
#pragma once

#include "store/dag.h"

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
// The name Array, Matrix or Vector (with orientation) of an rtable's subtype, for messages.
DAG GetRtableSubtypeName(DAG rtable, int flag);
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
// The selected element or sub-rtable of an rtable indexed by a sequence.
DAG IndexRtable(DAG rtable, DAG index);
// A new rtable selected by ranges, lists and rtables.
DAG SelectRtableRange(DAG rtable, DAG arguments);
// rtable/Power of a base and an exponent sequence (the library's elementwise power).
DAG CallRtablePower(DAG sequence);
