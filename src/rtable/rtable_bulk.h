// The bulk operations the rtable model calls: whole-rtable fills, walks over
// index tuples and stored places, copies through the accessors and value
// iteration.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "rtable/bulk/fill_copy.h"
#include "rtable/bulk/index_walkers.h"
#include "store/dag.h"

// producer(record, rtable, indices, store) for every stored index, with the
// rtable's StoreSeq accessor selected once: for sparse storage every index
// tuple (the kept triangle for sparse[upper] and sparse[lower]), otherwise
// the tuples the storage keeps a slot for, the last index fastest.
typedef int (*RtableIndexProducer)(void *record, DAG rtable, DAG indices, RtableStoreSeqAccessor store);
void ForEachStoredIndexWithStore(DAG rtable, RtableIndexProducer producer, void *record);

// CopyRtableThroughAccessors: the walk of a destination's places with the
// source's values there.
#include "rtable/bulk/layout_copy.h"

// The source's elements copied into destination through the accessors
// (transposed: source (j, i) to destination (i, j)); places the source does
// not reach keep what they hold.
void CopyRtableInitializer(DAG destination, DAG source, int transpose, DAG fill);

// callback(record, value) for the stored values; a NAG-sparse rtable with
// unstored places gives the datatype's zero for them last.
typedef void (*RtableValueCallback)(void *record, DAG value);
void IterateRtable(DAG rtable, RtableValueCallback callback, void *record);

// random(...) and frandom(...) initializers (frandom flag 1).
void ParseRandomInitializer(DAG rtable, DAG arguments, int frandom);
