// The kernel's part of the non-commutative product `.`: numeric scalars with
// numeric scalars and rtables, and pairs of Matrices and Vectors, computed
// here, handed to the LinearAlgebra library routines, or declined (null),
// when the library procedure that names the builtin goes on with its body.
#pragma once

#include "store/dag.h"

// builtin_dot: wordCount is the argument sequence's length word (3 for two
// operands); any other count declines.
DAG builtin_dot(Word wordCount, DAG args);
// The product of two rectangular or sparse rtables without indexing
// functions whose subtypes and inner dimension fit.
DAG MultiplyViaLinearAlgebra(DAG args, DAG A, DAG B);
// Integer Matrix and Vector products through mvMultiply into an integer
// result, retried with datatype integer when an entry does not fit; null for
// other shapes or datatype codes.
DAG MultiplyIntegerRtables(int codeA, DAG A, int codeB, DAG B);
