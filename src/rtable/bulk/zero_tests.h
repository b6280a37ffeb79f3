// Whole-rtable questions asked without building an rtable: whether every
// entry is zero, and how many stored elements are not.
#pragma once

#include <cstdint>

#include "store/dag.h"

// 1 when every entry of the rtable is zero, else 0. The fixed shapes answer
// without reading an element (zero and constant[0] are zero, scalar[0] too;
// identity, the unit triangles and unit[j] never); the other built-in shapes
// look at the stored elements only; a user indexing function, or more than
// one indexing function, at every entry as the functions present it. A name
// or indexed name of datatype anything is evaluated first.
int rtable_is_zero(DAG rtable);

// The stored elements that are not zero (never the unstored positions of
// sparse storage; indexing functions play no part). The first evaluates a
// name or indexed name of datatype anything before it judges it, the second
// judges every element as it is stored.
int64_t CountRtableNonZeroStored(DAG rtable);
int64_t CountRtableNumericNonZero(DAG rtable);
