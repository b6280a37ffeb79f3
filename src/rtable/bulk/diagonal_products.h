// Products with a diagonal Matrix on one side: every entry of the other
// operand is scaled by one diagonal entry, with no sums, into a new rtable
// laid out like that operand. A null answer declines (the operands do not fit,
// or an integer product leaves its datatype's range); it is never an error.
#pragma once

#include <cstdint>

#include "store/dag.h"

// D . B with D diagonal (diagonal storage, the one indexing function
// `diagonal`) and B a rectangular, hashed sparse or NAG-sparse Matrix of the
// same datatype code and expression; null to decline. A NAG-sparse B is left
// with its entries in row-major order.
DAG MultiplyDiagonalByMatrix(DAG D, DAG B);
// A . D, the same with columns scaled; a rectangular A in C order declines.
DAG MultiplyMatrixByDiagonal(DAG A, DAG D);

// The product of two entries of datatype anything: simplified symbolically
// when either is symbolic, else numerically.
DAG MultiplyElements(DAG x, DAG y, _ThreadLocalData *state);

// True on signed overflow; otherwise false with a * b in *out. The test is
// made by divisions, before any product is formed.
bool MultiplyCheckedInteger32(int32_t *out, int32_t a, int32_t b);
bool MultiplyCheckedInteger64(int64_t *out, int64_t a, int64_t b);

// A Matrix with a Matrix or column Vector whose row count is A's column
// count, or a row Vector with a Matrix whose row count is A's length.
bool IsConformableForDot(DAG A, DAG B);
