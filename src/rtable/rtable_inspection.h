// Questions answered about an rtable without changing it: element counts,
// what op and nops see, its entries and values, raw views of its storage,
// its index tuples and values for indices and entries, and the row and
// column joins of the fast constructors.
#pragma once

#include <cstdint>

#include "store/dag.h"

// Count kinds of CountRtableElements.
enum RtableCountKind : int {
  RTABLE_COUNT_ALL = 0,
  RTABLE_COUNT_NONZERO = 1,
  RTABLE_COUNT_STORED = 2,
  RTABLE_COUNT_NONZERO_STORED = 3,
  RTABLE_COUNT_BYTES = 4,
  RTABLE_COUNT_ALLOCATED = 5,
  RTABLE_COUNT_SORTED = 6,
  RTABLE_COUNT_NUMERIC_NONZERO = 7,
};

// Never raises; "All" answers -1 when the product of the extents overflows.
int64_t CountRtableElements(DAG rtable, int kind);
// The product of the extents as an exact integer, however large.
DAG RtableIndexSpaceInteger(DAG rtable);
// The integer 0, a float with mantissa 0, +0.0 and -0.0, and complex numbers
// of such parts; a null element word stands for the zero it fetches as.
bool IsRtableValueNumericZero(DAG value);

// op and nops of an rtable.
int64_t CountRtableOperands(DAG rtable);
DAG SelectRtableOperand(int64_t n, DAG rtable);
// The set of index = value equations: every position of dense storage when
// all is set, else the positions whose value is not numerically zero.
DAG CollectRtableEntries(DAG rtable, bool all);
DAG GetRtableValueSet(DAG rtable);
DAG GetRtableValueList(DAG rtable);

// indices and entries: lists [i1, ..., in] and [v], or with flat the bare
// integers and values one after another.
DAG RtableIndices(DAG rtable, bool flat);
DAG RtableEntries(DAG rtable, bool flat);

// The builtins.
DAG RtableNumElemsBuiltin(DAG args);
DAG RtableNumDimsBuiltin(DAG args);
DAG RtableIndfnsBuiltin(DAG args);
DAG RtableInfoBuiltin(DAG args);

// The fast row and column joins; null declines (the general road).
DAG ConstructRow(DAG args);
DAG ConstructColumn(DAG args);
bool IsSelfEvaluating(DAG value);
