// Private to the sorting code: the orders of the sort builtin as comparators
// with their data.
#pragma once

#include "builtins/builtin_cases.h"
#include "sort/sort.h"

enum class SortOrderKind { kNumeric, kText, kAddress, kLength, kSet, kObject, kProcedure };

struct SortOrder {
  SortOrderKind kind = SortOrderKind::kSet;
  bool descending = false;
  DagPrecedes setPredicate = IsLessOrEqualInSetOrder;  // kSet: the structural order
  DAG procedure = nullptr;                              // kProcedure
  _ThreadLocalData *state = nullptr;
};

// Three-way comparison under an order without procedures (-1: a first);
// raises "invalid arguments to sort" for items the order cannot compare.
int CompareWithOrder(const SortOrder &o, DAG a, DAG b);
// The comparator of every SortOrder (data points at it): true when a must
// precede b (a procedure's own answer for kProcedure).
int SortOrderPrecedes(DAG a, DAG b, void *data);
// The default order of the items (an EXPSEQ).
SortOrder DefaultSortOrder(DAG items, _ThreadLocalData *state);
// An order given by name (`<`, `>=`, lexorder, address, length, numeric,
// string, setorder, setorder[n]); false for any other argument.
bool ParseNamedSortOrder(DAG f, SortOrder *o);
