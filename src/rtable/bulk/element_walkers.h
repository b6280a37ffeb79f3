// The element walkers: a callback applied to the entries of an rtable
// whatever its storage, datatype or indexing functions, each walk taking the
// cheapest road (the raw scans and the visitor when no indexing function
// stands between the caller and the data, the index walkers through the
// accessors otherwise, short cuts for the shapes that fix their entries),
// and the adapters that turn an index walk into fetch, combine and store
// steps for the copies, comparisons and initializers built on them.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/rtable.h"

// Every callback answers nonzero to go on and 0 to stop; the walker then
// answers 0 at once and leaves what was already written. A walk that went
// through answers 1.
//
// value callback: the entry's value as a DAG.
typedef int64_t (*RtableEntryValueCallback)(void *userData, DAG value);
// update callback: RtableEntryCallback (rtable/rtable.h), the address of a
// DAG word holding the entry, which the callback may replace.
// indexed value callback: the value and its index sequence (reused by the
// walk: copy it to keep it).
typedef int64_t (*RtableIndexedValueCallback)(void *userData, DAG value, DAG indices);
// position callback: the rtable, an index sequence and its StoreSeq accessor.
typedef int64_t (*RtablePositionCallback)(void *userData, DAG rtable, DAG indices, RtableStoreSeqAccessor store);

// The stored values through the block scan (indexing functions ignored);
// sparse storage offers one zero after them when a position is unstored.
int ScanRtableValues(DAG rtable, RtableEntryValueCallback callback, void *userData);
// As ScanRtableValues without indexing function; with one, every index of
// the index space (the last index fastest) through the fetch accessor.
int ForEachRtableEntryOfRing(DAG rtable, RtableEntryValueCallback callback, void *userData);
// A value walk for counts: the values the shape fixes are offered without
// visiting positions (an identity offers 1 once per diagonal position, a
// zero shape nothing). Raises "overflow in index operation" when a constant
// or scalar index space has more positions than a signed word counts.
int CountRtableEntries(DAG rtable, RtableEntryValueCallback callback, void *userData);
// The stored elements replaced in place through the element visitor
// (indexing functions ignored): dense data from the first element for at most
// one dimension, from the last otherwise.
int ForEachRtableStored(DAG rtable, RtableEntryCallback callback, void *userData);
// With indexing functions, every stored index fetched, updated and stored
// back through the rtable's own accessors; without, ForEachRtableStored.
void UpdateRtableEntries(DAG rtable, RtableEntryCallback callback, void *userData);
// Every stored position with its value as the fetch accessor gives it.
int WalkRtableIndices(DAG rtable, RtableIndexedValueCallback callback, void *userData);
// Every position a new rtable's initializer fills: all the positions a sparse
// rtable may hold, else the stored ones.
void ForEachRtableStorePosition(DAG rtable, RtablePositionCallback callback, void *userData);
// MapRtableEntries (rtable/rtable.h): destination is a fresh record made from
// source (same bounds, datatype possibly changed) whose element data is made
// here. When both agree in datatype and indexing functions and the callback
// keeps the values the shapes fix, source's storage is kept; otherwise the
// destination becomes rectangular without indexing function, every position
// mapped (the images of the integers 0 and 1 computed once).

// ---- Adapters: records handed to an index walker with the adapter ----
// Field order is fixed: other code fills the records by position.

// v = fetch(rtable, index), simplified when it is a node not yet simplified;
// answers callback(userData, v).
struct RtableFetchedValueRecord {
  RtableFetchSeqAccessor fetch;
  RtableEntryValueCallback callback;
  void *userData;
};
int64_t CallWithFetchedValue(void *record, DAG rtable, DAG indices);

// v = fetch(rtable, index); a 0 answer of callback(userData, &v) answers 0,
// else store(rtable, index, v) and 1.
struct RtableUpdateRecord {
  RtableFetchSeqAccessor fetch;
  RtableStoreSeqAccessor store;
  RtableEntryCallback callback;
  void *userData;
};
int64_t UpdateAtIndex(void *record, DAG rtable, DAG indices);

// callback(userData, fetch(rtable, index), index).
struct RtableIndexedValueRecord {
  RtableFetchSeqAccessor fetch;
  RtableIndexedValueCallback callback;
  void *userData;
};
int64_t CallWithIndexAndValue(void *record, DAG rtable, DAG indices);

// callback(userData, rtable, index, store).
struct RtableStoreAccessorRecord {
  RtableStoreSeqAccessor store;
  RtablePositionCallback callback;
  void *userData;
};
int64_t CallWithStoreAccessor(void *record, DAG rtable, DAG indices);

// The walked rtable is the destination; a is the source's value at the index
// (at (j, i) for the transposed adapter) or null when the index lies outside
// the source's bounds. The answer is combine(combineData, destination,
// index, a, store).
typedef int64_t (*RtableCombineFunction)(void *combineData, DAG destination, DAG indices, DAG a,
                                         RtableStoreSeqAccessor store);
struct RtableCombineRecord {
  RtableStoreSeqAccessor store;
  RtableFetchSeqAccessor fetch;
  RtableCombineFunction combine;
  DAG source;
  Word unused;
  void *combineData;
};
int64_t CombineAtIndex(void *record, DAG destination, DAG indices);
// Two dimensions; a non-integer index raises "integer indices required for %1".
int64_t CombineAtTransposedIndex(void *record, DAG destination, DAG indices);

// callback(first, second, rtable, index).
typedef int64_t (*RtableForwardedCallback)(void *first, void *second, DAG rtable, DAG indices);
struct RtableForwardRecord {
  Word unused1;
  RtableForwardedCallback callback;
  Word unused2;
  void *first;
  void *second;
};
int64_t ForwardIndexCallback(void *record, DAG rtable, DAG indices);

// b = the second rtable's value at the index (null outside its bounds), a =
// the walked rtable's; answers compare(compareData, index, a, b). A
// non-integer index raises "integer indices required for %1".
typedef int64_t (*RtableCompareFunction)(void *compareData, DAG indices, DAG a, DAG b);
struct RtableCompareRecord {
  RtableFetchSeqAccessor fetchFirst;
  RtableFetchSeqAccessor fetchSecond;
  RtableCompareFunction compare;
  Word unused;
  DAG second;
  void *compareData;
};
int64_t CompareAtIndex(void *record, DAG rtable, DAG indices);

// a and b the values of A and B at the index (null outside their bounds);
// answers combine(combineData, walked rtable, index, a, b, extra).
typedef int64_t (*RtablePairCombineFunction)(void *combineData, DAG walked, DAG indices, DAG a, DAG b,
                                             Word extra);
struct RtablePairCombineRecord {
  RtableFetchSeqAccessor fetchA;
  RtableFetchSeqAccessor fetchB;
  Word extra;
  RtablePairCombineFunction combine;
  DAG a;
  DAG b;
  void *combineData;
};
int64_t CombinePairAtIndex(void *record, DAG rtable, DAG indices);

// The record of the mapping adapters: the images of the integers 0 and 1
// (null: not computed).
struct MappedValueMemo {
  RtableEntryCallback callback;
  DAG zeroImage;
  DAG oneImage;
  void *userData;
};
