// The bulk operations the rtable model calls: whole-rtable fills, walks over
// index tuples and stored places, copies through the accessors, value
// iteration and element converters.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "store/dag.h"

// Every element place set to one datum converted for the datatype; sparse
// storage: a zero datum empties it, another is assigned to the whole range.
void FillRtableData(DAG rtable, DAG datum);

// Calls visit(record, rtable, indices) for every index tuple, the first index
// outermost and the last fastest; each call gets a fresh index sequence. A
// visit answering 0 ends the walk, which then answers 0.
typedef int (*RtableIndexVisit)(void *record, DAG rtable, DAG indices);
int ForEachRtableIndex(DAG rtable, RtableIndexVisit visit, void *record);
// The same over the stored places only: for sparse storage every index tuple
// (the kept triangle for sparse[upper] and sparse[lower]), otherwise the
// tuples the storage keeps a slot for.
int ForEachStoredIndex(DAG rtable, RtableIndexVisit visit, void *record);

// producer(record, rtable, indices, store) for every stored index, with the
// rtable's StoreSeq accessor selected once.
typedef int (*RtableIndexProducer)(void *record, DAG rtable, DAG indices, RtableStoreSeqAccessor store);
void ForEachStoredIndexWithStore(DAG rtable, RtableIndexProducer producer, void *record);

// For every stored index of destination, the source's value there (null when
// the index is outside the source) handed to the callback with destination's
// StoreSeq accessor.
typedef int (*RtableElementCallback)(void *record, DAG destination, DAG indices, DAG value,
                                     RtableStoreSeqAccessor store);
void CopyRtableThroughAccessors(DAG destination, DAG source, RtableElementCallback callback, void *record, int);

// The source's elements copied into destination through the accessors
// (transposed: source (j, i) to destination (i, j)); places the source does
// not reach keep what they hold.
void CopyRtableInitializer(DAG destination, DAG source, int transpose, DAG fill);

// callback(record, value) for the stored values; a NAG-sparse rtable with
// unstored places gives the datatype's zero for them last.
typedef void (*RtableValueCallback)(void *record, DAG value);
void IterateRtable(DAG rtable, RtableValueCallback callback, void *record);

// Reads element sourcePos of source data (datatype code sourceCode), converts
// it for destination's datatype and writes it at destinationPos; a value the
// destination cannot hold raises "unable to store %1 when datatype=%2".
typedef void (*RtableDatumConverter)(DAG destination, void *destinationData, int64_t destinationPos,
                                     const void *sourceData, int64_t sourcePos);
RtableDatumConverter RtableElementConverter(int destinationCode, int sourceCode);

// random(...) and frandom(...) initializers (frandom flag 1).
void ParseRandomInitializer(DAG rtable, DAG arguments, int frandom);
