// The bulk operations the rtable model calls: whole-rtable fills, walks over
// index tuples and stored places, copies through the accessors and value
// iteration.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "rtable/bulk/fill_copy.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/initializer_copy.h"
#include "rtable/bulk/random_fill.h"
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

