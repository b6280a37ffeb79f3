// Services of the builtins, the type checker and the structural queries.
#pragma once

#include "store/dag.h"

// The kernel's type test.
int CheckType(DAG x, DAG type);
// The `length` measure of an expression.
int64_t ComputeExprLength(DAG x);
// The remember table entry of a procedure for an argument, or NotFoundPair().
Word *LookupRemember(DAG procedure, DAG argument);
// Calls f on every element of an rtable's data that is an expression.
void WalkRtableData(DAG rtable, void (*f)(DAG element, void *data), void *data);
