// Two block operations on the element data of one rtable: the fill of every
// element with one datum, and the copy of a rectangular block with rows and
// columns exchanged.
#pragma once

#include <cstdint>

#include "store/dag.h"

// Stores the datum (the element bytes StoreRtableDatum made for this rtable's
// datatype) into every element: dense data including the room beyond the
// element count of an rtable of at most three dimensions, zero bytes for the
// datatype's zero; a sparse rtable is emptied by a zero datum and assigned the
// datum's value over its whole index range otherwise.
void FillRtable(DAG rtable, const void *datum);

// The value form the rtable constructors use on a new rtable: the value is
// converted once (a DAG fill the datatype expression refuses is kept as it
// is), then filled; an rtable without element data is left alone.
void FillRtableData(DAG rtable, DAG value);

// Source element (i, j) of the m x n block becomes destination element
// (j, i) of the n x m block, both of the datatype's element size and in the
// same order (C order: source i * n + j to destination j * m + i; Fortran
// order: source i + j * m to destination i * n + j). Nothing when m < 1 or
// n < 1.
void CopyTransposedBlock(const void *source, void *destination, int64_t m, int64_t n, int datatypeCode,
                         int cOrder);
