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
