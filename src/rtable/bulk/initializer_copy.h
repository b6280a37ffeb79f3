// The copy of an rtable initializer into a newly laid-out rtable: a hand-over
// to the layout copy when the two layouts allow it, a raw copy through the
// (i, j) position maps into a destination with one built-in shape, otherwise
// a walk over the destination's stored indices through the accessors, where
// entries the destination's shape or storage refuses are dropped and values
// its datatype cannot hold raise the store error.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "store/dag.h"

// The store step's record. Lives on the caller's stack (its DAGs are roots).
struct InitializerStoreContext {
  DAG fill;
  DAG value;
  DAG destination;
  DAG index;
  RtableFetchSeqAccessor fetch;
  RtableStoreSeqAccessor store;
};

// (store context, destination, index sequence, value or null, accessor) -> 1.
typedef int64_t (*InitializerStoreStep)(void *storeContext, DAG rtable, DAG indices, DAG value,
                                        RtableStoreSeqAccessor store);

// The record handed to the index walkers.
struct InitializerWalkContext {
  RtableStoreSeqAccessor store;
  RtableFetchSeqAccessor fetch;
  InitializerStoreStep step;
  DAG initializer;
  DAG fetchIndex;
  InitializerStoreContext *storeContext;
};

// The initializer's entries brought into destination (already laid out);
// transpose: destination (i, j) from initializer (j, i); fill for places the
// initializer does not reach (null: they keep what they hold). Entries awaiting
// evaluation in the initializer are evaluated in the destination at the end.
void CopyRtableInitializer(DAG destination, DAG initializer, int transpose, DAG fill);

// A null value becomes the fill (no fill: nothing is stored); a store the destination refuses stores the
// destination's own entry back instead, unless the datatype cannot hold the
// value (the store error). The accessor argument is ignored. Answers 1.
int64_t StoreInitializerEntry(void *storeContext, DAG rtable, DAG indices, DAG value, RtableStoreSeqAccessor);
// Walk steps: the initializer's entry at the index ((j, i) for the
// transposing twins), none outside its bounds, handed to the store step with
// the walker's own index. The guarded steps turn an ordinary error of the
// fetch into none.
int64_t FetchInitializerEntryGuarded(void *walkContext, DAG rtable, DAG indices);
int64_t FetchInitializerEntryGuardedTransposed(void *walkContext, DAG rtable, DAG indices);
int64_t FetchInitializerEntry(void *walkContext, DAG rtable, DAG indices);
int64_t FetchInitializerEntryTransposed(void *walkContext, DAG rtable, DAG indices);

// The raw copy into a destination with one built-in shape, by the
// initializer's datatype code (equal to the destination's): 1 done, 0
// declined (the caller walks instead).
typedef int (*InitializerShapeCopy)(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeDag(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeCxDag(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeInteger8(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeInteger16(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeInteger32(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeInteger64(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeFloat64(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeComplex(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
int CopyInitializerByShapeFloat32(DAG initializer, DAG destination, RtableLocateIJ from, RtableLocateIJ to);
inline constexpr InitializerShapeCopy CopyInitializerByShapeTable[kRtableMaxDatatypeCode + 1] = {
    CopyInitializerByShapeDag,       CopyInitializerByShapeCxDag,     CopyInitializerByShapeInteger8,
    CopyInitializerByShapeInteger16, CopyInitializerByShapeInteger32, CopyInitializerByShapeInteger64,
    CopyInitializerByShapeFloat64,   CopyInitializerByShapeComplex,   CopyInitializerByShapeFloat32};

// Which road the last CopyRtableInitializer of this thread took (tests).
enum class InitializerCopyRoad { HandOver, Guarded, Shape, Plain };
InitializerCopyRoad LastInitializerCopyRoad();
