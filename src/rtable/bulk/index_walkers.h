// The index walkers: one callback per index position of an rtable, the
// position handed over as an expression sequence of integer indices. They
// differ in which positions they visit; the order flag fixes the order of the
// visit whatever the rtable's own layout.
#pragma once

#include <cstdint>

#include "store/dag.h"

// Answers nonzero to go on, 0 to stop the walk at once (a stop is no error).
// The index sequence may be handed to the next call again, overwritten in
// place, unless the callback has simplified it: a callback that keeps a
// sequence beyond its call simplifies (or copies) it. The sparse walks give
// every position a sequence of its own.
typedef int64_t (*RtableIndexCallback)(void *userData, DAG rtable, DAG indices);

// 0: row-major, the last index fastest (a Matrix row by row); any other
// value: column-major, the first index fastest (column by column).
typedef int RtableWalkOrder;
constexpr RtableWalkOrder kRtableRowMajor = 0, kRtableColumnMajor = 1;

// Each walker answers 1 when it ran to its end, 0 when a callback answered 0,
// and the callback's own answer where the walk is a single call.

// Every index tuple inside the bounds; a zero-dimensional rtable gets one call
// with EmptyExpseq. An empty dimension: no call.
int64_t ForEachRtableIndex(DAG rtable, RtableIndexCallback callback, RtableWalkOrder order, void *userData);
// The same, except that a zero-dimensional rtable gets no call.
int64_t ForEachIndexInBounds(DAG rtable, RtableIndexCallback callback, RtableWalkOrder order, void *userData);
// The positions the storage holds (chosen by the walk storage, which a
// built-in indexing function may adjust): the keys of a hashed sparse table
// in its iteration order, the entries of NAG-sparse data in stored order
// (a repeated tuple once per entry), the band, triangle, Hessenberg, diagonal
// or scalar positions, else the whole index space. No element data: no call.
int64_t ForEachStoredIndex(DAG rtable, RtableIndexCallback callback, RtableWalkOrder order, void *userData);
// Every position a sparse rtable may hold, stored or not: the kept triangle of
// a two-dimensional sparse[upper] or sparse[lower] rtable, else the whole
// index space.
int64_t ForEachSparseIndex(DAG rtable, RtableIndexCallback callback, RtableWalkOrder order, void *userData);
