// The float services that evalf's dispatcher calls beside those of numbers.h.
#pragma once

#include "store/dag.h"

// A new table with the same keys, every value evaluated by EvalFloat.
DAG EvalFloatTable(DAG table, _ThreadLocalData *state);
// The numeric hypergeometric series of the lists a and b at z (n the term
// count, or null for the automatic count): a number, or FAIL.
DAG HypergeomSeries(DAG a, DAG b, DAG z, DAG n, int flag);
