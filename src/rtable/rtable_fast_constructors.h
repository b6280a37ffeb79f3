// ~Array, ~Matrix and ~Vector.
#pragma once

#include "store/dag.h"

// The builtin called under name (~Array, ~Matrix, ~Vector, ~Vector[row] or
// ~Vector[column]) with the initializer and options: the rtable, or NULL when
// the general constructor is to be taken.
DAG RtableKindFromName(DAG name, DAG args);
