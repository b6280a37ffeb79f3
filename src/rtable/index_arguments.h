// The index rtables the call form A(...) and its assignment walk over: a
// list index made into an Array, a sparse or indexed one into dense data.
#pragma once

#include "rtable/rtable_record.h"

namespace rtable_subscripts {

// The Array that rtable(list) builds.
DAG ListAsArray(DAG list);

// A plain rectangular copy of an index rtable with sparse storage or
// indexing functions: of x's datatype, or integer[8] when integer64.
DAG DenseIndexCopy(DAG x, bool integer64);

}  // namespace rtable_subscripts
