// The copy of every element of one rtable into another that already exists
// and may differ from it in storage, order, datatype, bounds or orientation:
// the cheapest road the two records allow, from a raw copy of the element
// block down to a walk through the element accessors.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "store/dag.h"

// Destination element (i, j) receives source element (j, i) when transposed
// (two-dimensional rtables only; otherwise the flag is ignored). Places the
// source does not cover receive fill; fill may be null only when every place
// of the destination lies inside the source's bounds, and a null fill leaves
// such a place as it was. The source is never changed; the destination's
// words are written ring-wide. An rtable copied onto itself, or onto one that
// shares its element block, is left unchanged. When the source's entries
// await evaluation, the destination's are evaluated afterwards.
void CopyRtableData(DAG destination, DAG source, int transposed, DAG fill);

// The roads CopyRtableData takes, as CopyRtableDataByRoad reports them.
enum class LayoutCopyRoad : int {
  kUnchanged,          // the same block, or a dense source of no elements
  kDropData,           // a dense source without element data
  kRawBlock,           // the element block copied as bytes
  kTransposedBlock,    // a rectangular block copied rows for columns
  kIndexVectors,       // NAG-sparse index vectors and elements copied
  kHashTable,          // a copy of the hash table
  kHashTransposed,     // hash pairs stored at their swapped keys
  kConvertBlock,       // dense elements converted into another datatype
  kConvertEntries,     // NAG-sparse entries converted into another datatype
  kNagToHashed,        // NAG-sparse entries inserted into a hash table
  kHashedToNag,        // hash pairs written as NAG-sparse entries
  kHashedStore,        // hash pairs stored through the destination's accessor
  kNagToRect,          // NAG-sparse entries placed into rectangular data
  kRectToSparse,       // the nonzero rectangular elements as sparse entries
  kPositionWalk,       // raw elements by the position functions of both sides
  kQualifiedSparse,    // accessor walk of a sparse[upper] or sparse[lower] source
  kAccessorWalk,       // accessor walk
};
constexpr int kLayoutCopyRoadCount = 17;
const char *LayoutCopyRoadName(LayoutCopyRoad road);

// CopyRtableData, answering the road it took.
LayoutCopyRoad CopyRtableDataByRoad(DAG destination, DAG source, int transposed, DAG fill);

// visit(record, destination, index, source value or null, destination's
// StoreSeq accessor) for every place of the destination (every place a sparse
// destination may hold, else the places its storage keeps), row by row; the
// index is the destination's own, also when transposed. Source values are
// read with the source's FetchSeq accessor at the index (transposed: the
// swapped pair), null outside the source's bounds. Answers 1 when the walk
// ran to its end, 0 when visit answered 0.
typedef int (*RtableElementCallback)(void *record, DAG destination, DAG indices, DAG value,
                                     RtableStoreSeqAccessor store);
int64_t CopyRtableThroughAccessors(DAG destination, DAG source, RtableElementCallback visit, void *record,
                                   int transposed);

// The visit CopyRtableData hands the accessor walk: store(destination,
// indices, value), the fill (the record) taking the place of a null value;
// with neither the place is left as it was. Answers 1.
int StoreValueOrFill(void *fill, DAG destination, DAG indices, DAG value, RtableStoreSeqAccessor store);

// Index d (from 1) of a key of a hashed sparse table: a sequence key's d-th
// operand, a single key itself for d = 1. Raises "index not fully specified"
// when the key has fewer indices, "non-integer index in sparse table" when
// the index is no integer.
int64_t GetSparseKeyIndex(int d, DAG key);
