// Private to the parallel seq, add and mul: the four drivers and the combine
// steps of the partial sums and products.
#pragma once

#include "store/dag.h"

// The drivers: variable (null for none), bounds or container, expression
// (null for none), the task size as passed (0 for the default).
DAG ThreadedSeqRange(DAG variable, DAG a, DAG b, DAG expression, DAG step, DAG taskSize, _ThreadLocalData *state);
DAG ThreadedSeqContainer(DAG variable, DAG container, DAG expression, DAG taskSize, _ThreadLocalData *state);
DAG ThreadedAddMulRange(DAG variable, DAG a, DAG b, DAG expression, int add, DAG taskSize, _ThreadLocalData *state);
DAG ThreadedAddMulContainer(DAG variable, DAG container, DAG expression, int add, DAG taskSize,
                            _ThreadLocalData *state);

// Two partial sums (products) joined into one unsimplified SUM (PROD), p's
// terms (factors) first; two numbers are added (multiplied). A product of a
// number and a non-number is the one-term SUM {other, number}.
DAG CombinePartialSums(DAG p, DAG q, _ThreadLocalData *state);
DAG CombinePartialProducts(DAG p, DAG q, _ThreadLocalData *state);
