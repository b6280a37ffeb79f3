// The float services that evalf's dispatcher calls beside those of numbers.h.
#pragma once

#include <cstdint>

#include "store/dag.h"

// A new table with the same keys, every value evaluated by EvalFloat.
DAG EvalFloatTable(DAG table, _ThreadLocalData *state);
// The rtable element walker's callback: the entry in the slot made a float;
// answers 1.
int EvalFloatRtableElement(void *unused, DAG *slot);
// A copy of the rtable with every entry made a float, its datatype moved to
// the float datatype of its kind.
DAG EvalFloatRtable(DAG rtable, _ThreadLocalData *state);

// The numeric hypergeometric series of the lists a and b at z (n the term
// count, -1 for automatic term control, or null; extra guard digits beyond
// the usual ones): a float, a numeric event's value, the value of a library
// routine the hard cases go to, or FAIL. Complex parameters or argument go to
// the Gaussian form, which answers an unsimplified COMPLEX of two floats.
DAG HypergeomSeries(DAG a, DAG b, DAG z, DAG n, int64_t extra);
DAG HypergeomComplexSeries(DAG a, DAG b, DAG z, DAG n, int64_t extra);
// The builtin evalf/hypergeom/kernel(a, b, z [, n]) after its count check:
// FAIL becomes the error "hypergeom: lack of convergence".
DAG HypergeomKernelBuiltin(DAG args);
// (p + q I) replaced by (p + q I)(r + s I), and by the quotient (p + q I)/(r + s I)
// with each part truncated toward zero.
void MultiplyGaussianPairs(DAG *p, DAG *q, DAG r, DAG s);
void DivideGaussianPairs(DAG *p, DAG *q, DAG r, DAG s);
