// Index checks of an rtable's index sequences and the translation of a flat
// position back to the index of its element.
#pragma once

#include <cstdint>

#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"

// Raises unless the sequence holds one integer per dimension within its
// bounds; the dimensions are tested from the last to the first.
void CheckRtableIndices(DAG rtable, DAG indices);
// True when every index lies within its bounds; raises for a non-integer one.
bool CheckRtableIndicesInteger(DAG rtable, DAG indices);
// True when x is an expression sequence of one integer per dimension within
// the bounds. Never raises.
bool IsValidRtableIndex(DAG rtable, DAG x);
// True when every index (all integers) lies within its bounds.
bool IsIndexInRtableBounds(DAG rtable, DAG indices);
// The index sequence of the element at position a of the storage (order 0
// Fortran_order, else C_order): 1-based offsets in each dimension for
// rectangular storage, the lower bounds for scalar storage. Raises for the
// storages that keep no flat positions (sparse, empty, band) and for an
// index space that is empty or beyond 64 bits.
DAG TranslateVirtualIndex(DAG rtable, int64_t a, int order, int storage);
