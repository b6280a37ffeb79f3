// The kernel's linear algebra of kernel/transpose, mvMultiply and inner:
// transposes of rtables, old-style arrays and lists of lists, symbolic
// products of rtables through their accessors, and the products of the
// old-style data (lists with row, column and matrix attributes, lists of
// lists, tables with bounds). Every entry of a product is a simplified sum of
// simplified products, so any symbolic entries work. A null answer means
// none: the caller answers the call unevaluated.
#pragma once

#include <cstdint>

#include "store/dag.h"

// kernel/transpose of one argument; null for none.
DAG TransposeValue(DAG x, _ThreadLocalData *state);

// mvMultiply on its argument sequence (A, B) or (A, B, target); the result
// rtable, or the scalar of a row Vector times a column Vector.
DAG mvMultiply(DAG args, _ThreadLocalData *state);

// inner on its argument sequence; null for none.
DAG InnerProduct(DAG args, _ThreadLocalData *state);

// The i-th entry of an old-style vector, entry (i, j) of an old-style matrix.
DAG VectorSelect(DAG v, int64_t i, _ThreadLocalData *state);
DAG MatrixSelect(DAG x, int64_t i, int64_t j, _ThreadLocalData *state);

// A name assigned an old-style array, or an indexed name whose value is one.
bool IsBoundedTableArgument(DAG x, _ThreadLocalData *state);
// A LIST whose attributes hold the name row (resp. column).
bool IsRowList(DAG x);
bool IsColumnList(DAG x);

// The number of dimensions of an old-style argument (0 for anything else)
// with the integer bounds lo, hi of its first two dimensions.
struct TableBounds {
  int64_t lo = 1, hi = 0;
  bool operator==(const TableBounds &o) const { return lo == o.lo && hi == o.hi; }
};
int GetTableDimensions(DAG x, TableBounds *first, TableBounds *second, _ThreadLocalData *state);

// One fetched entry of an operand whose entries await evaluation, evaluated.
DAG EvalPendingEntry(DAG value, _ThreadLocalData *state);
