// The random(...) and frandom(...) initializers of the rtable constructor:
// the arguments read into a range record, the generators chosen for the
// rtable's datatype, and the rtable filled. Sparse rtables of low density
// first draw how many entries there are and where, then their values.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "rtable/rtable.h"
#include "store/dag.h"

// Fills the new rtable (frandom flag 1 for frandom) or raises before
// anything is written.
void ParseRandomInitializer(DAG rtable, DAG arguments, int frandom);

// (range record or null, rtable, index sequence, accessor): one value drawn
// and stored at the index; 1.
typedef int (*RandomStoreGenerator)(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store);
int StoreRandom31BitIntegerWithDensity(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store);
int StoreRandom31BitInteger(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store);
int StoreRandom63BitIntegerWithDensity(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store);
int StoreRandom63BitInteger(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store);
int StoreRandomFloatWithDensity(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store);
int StoreRandomFloat(void *range, DAG rtable, DAG indices, RtableStoreSeqAccessor store);

// Element generators that replace slot 0 (datatype anything, 31-bit draws)
// and slot 4 (integer[4], 63-bit draws cut to 32 bits) of the fill record.
int64_t RandomElementDagNarrow(void *range, void *element);
int64_t RandomElementInteger32Wide(void *range, void *element);

// The sparse fill: a binomial count of entries with probability density, at
// distinct random positions, then their values through the fill record;
// entries that came out zero are removed. 1, or 0 when a store generator
// answered 0.
int FillRtableRandom(DAG rtable, double density, RtableVisitor *fill, RandomStoreGenerator store, void *range);

// The number of entries FillRtableRandom draws for n positions (exposed for
// tests; draws from the thread's generator as the fill does).
uint64_t DrawBinomialCount(double n, double density, _ThreadLocalData *state);
