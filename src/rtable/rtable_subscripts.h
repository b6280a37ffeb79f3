// The two subscript forms of an rtable: A[...] (real indices within each
// dimension's bounds) and A(...) (places counted from 1 in every dimension,
// a single place reading the rtable flat), and the copy of the selected
// elements that a selection with ranges, lists or rtables builds.
#pragma once

#include <cstdint>

#include "rtable/rtable_record.h"

// ---- The bracket form ----
// The element (as stored) or the new rtable that A[subscript] selects.
DAG IndexRtable(DAG rtable, DAG subscript);
// A[i1, ..., in] of dense rectangular storage without indexing functions,
// n the rank and every index inside its bounds: the element, read in place.
// Null when the subscript or the storage needs IndexRtable.
DAG FetchRectRtableElement(DAG rtable, const int64_t *indices, int n);
// The position in the data of that element, or -1 when FetchRectRtableElement
// would answer null.
int64_t RectRtablePosition(DAG rtable, const int64_t *indices, int n);
// Fills normalized (an expression sequence of rank + 1 words that the caller
// made) with one entry per dimension: an integer, an integer range, or a list
// of integers and such ranges; answers the number of (lower, upper) pairs
// written to bounds, one per range or list entry.
int NormalizeRtableSubscript(DAG rtable, DAG subscript, int64_t *bounds, DAG normalized);
// The range to use (range itself when it needed no change) within
// lower..upper, and the result bounds of its entry in pair[0..1].
DAG NormalizeRtableRangeIndex(DAG rtable, DAG range, int64_t *pair, int64_t lower, int64_t upper);
// rtable_normalize_index(A, L).
DAG RtableNormalizeIndexBuiltin(DAG arguments, DAG head);
// The element at places (an expression sequence, one positive place within
// the extent per dimension; nothing here tests them).
DAG FetchRtableNormalized(DAG rtable, DAG places);
// places[1..n], n the rank: the element position, or -1 with *indices the
// sequence of places to fetch with FetchRtableNormalized. places may be
// rewritten.
int64_t LocateRtableNormalized(DAG rtable, int64_t *places, int n, DAG *indices);
// The element at a 0-based flat position (storage order for plain
// rectangular data, else first index fastest).
DAG FetchRtableVirtual(DAG rtable, int64_t position);

// ---- The call form ----
// The element or the new rtable of A(arguments); A itself for no arguments.
DAG ApplyRtable(DAG rtable, DAG arguments);
// places[1..n] of any count: the element position, or -1 with *indices the
// sequence of places (one per dimension). places may be rewritten.
int64_t LocateRtablePlaces(DAG rtable, int64_t *places, int n, DAG *indices);
// 3 row-like, 2 column-like, -1 neither.
int GetRtableOrientation(DAG rtable);
DAG SelectRtableLinear(DAG rtable, DAG arguments);
DAG SelectRtableBlock(DAG rtable, DAG arguments);

// ---- The copy of a selection ----
// Mode 0: selection (a normalized subscript) addresses source and
// destination is visited whole; mode 1: selection addresses destination.
void CopyRtableElementsDirect(DAG destination, DAG source, DAG selection, int mode);
