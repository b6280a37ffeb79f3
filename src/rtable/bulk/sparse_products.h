// Products of two sparse rtables that never form a dense operand: a sparse
// Matrix times a sparse column Vector, and a sparse Matrix times a sparse
// Matrix, over the index vectors in row-major order. A null answer declines
// (operands of datatype anything too dense, an integer product or sum that
// leaves its datatype's range, operands of other kinds); it is never an error.
#pragma once

#include "store/dag.h"

// A . B with A a sparse Matrix and B a sparse column Vector of the same
// datatype code, neither with indexing functions. The result is a sparse
// column Vector of rows(A) entries: NAG-sparse of A's datatype code, an sfloat
// NAG-sparse Vector for two sfloat operands, else hashed of datatype anything.
// NAG-sparse operands are left sorted.
DAG MultiplySparseMatrixVector(DAG A, DAG B);
// A . B with A and B sparse Matrices of the same datatype code: a sparse
// Matrix rows(A) x columns(B), hashed of datatype anything for code 0. Each
// row lists its entries in the order their columns were first met.
DAG MultiplySparseMatrixMatrix(DAG A, DAG B);

// A new hashed sparse rtable of datatype anything holding the entries of a
// NAG-sparse Vector or Matrix whose elements are DAG words, with its subtype
// and bounds.
DAG ConvertNagSparseToHashed(DAG R);
