// Initializers of new rtables.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"

// Gives a freshly allocated rtable its element values from the initializer
// (null: the fill alone); mode is the creation mode.
DAG ApplyRtableInitializer(DAG rtable, RtableSettings *settings, DAG initializer, int64_t *bounds, int mode);
// The nesting depth of lists in value, at most limit, following the elements
// in order.
int ListNestingDepth(DAG value, int limit);
// The integer 0, a software float of mantissa 0, a hardware float +0 or -0,
// or a complex number whose parts are such zeros.
bool IsRtableZeroValue(DAG value);
// A storage that keeps only part of the index space (neither rectangular
// nor sparse of the whole index space), with no indexing
// function to answer for the rest.
bool HasPartialStorage(DAG rtable);
// The element at indices through fetch, or null when the fetch raises an
// ordinary error (a place the storage does not keep).
DAG FetchSeqOrNull(DAG rtable, RtableFetchSeqAccessor fetch, DAG indices);
