// The native products behind the library's LinearAlgebra:-LA_External
// routines: float[8] and complex[8] Matrix and Vector products filled into a
// result rtable the caller made, over CBLAS (OpenBLAS) for dense operands and
// over the stored entries of a NAG-sparse operand. Each takes the evaluated
// argument sequence of its library routine and answers NULL; the result
// rtable is the only rtable written.
#pragma once

#include "store/dag.h"

// (A, B, result [, inplace = true or false]): result := A . B for Matrices.
DAG LaMatrixMatrixMultiply(DAG args);
// (result, A, x): the column Vector result := A . x.
DAG LaMatrixVectorMultiply(DAG args);
// (result, x, A): the row Vector result := x . A.
DAG LaVectorMatrixMultiply(DAG args);
