// The sort of a Vector or one-dimensional Array for the sort builtin, in
// place or in a fresh rectangular copy, with the sorting permutation on
// request. Hardware blocks are sorted raw by the machine kernels; DAG
// elements, complex elements and elements ordered by a comparison procedure
// are sorted as DAG words with the comparator.
#pragma once

#include "sort/sort.h"
#include "store/dag.h"

// output: 1 the sorted rtable; 2 the permutation (a LIST: entry k is the
// position before sorting of the element that ends at position k); 3 the
// sequence (sorted rtable, permutation); any other value (permutation,
// sorted rtable). byProcedure: the order is a comparison procedure or the
// address order, which need the elements as DAGs even in a hardware rtable.
// For hardware blocks only the comparator's identity with SortGreaterThan
// matters (descending); any other gives ascending machine order. kind and
// nonstrict go to SortDagsWithComparator. An empty rtable answers by output
// with itself and the empty LIST. The in-place form writes the rtable itself
// when it is rectangular without indexing functions, or writes the sorted
// elements back when they were sorted as DAGs; a read-only rtable it would
// write raises "cannot assign to a read-only %1" before anything is written.
DAG SortRtable1D(DAG A, DagComparator comparator, void *comparatorData, int byProcedure, int inPlace, int output,
                 int kind, int nonstrict);
