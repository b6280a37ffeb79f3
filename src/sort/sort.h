// Substitution, mapping and sorting: the services the rest of the kernel uses.
#pragma once

#include "store/dag.h"

// True when a precedes or equals b.
typedef int (*DagPrecedes)(DAG a, DAG b);

// Sorts count records of recordWords words each (keyed by their word
// keyOffset) from source into destination, stably, in ascending order of
// precedes, or of the key words as signed addresses when precedes is null;
// with source equal to destination the records are sorted in place. context,
// flags and second are the general sort's further controls and are unused by
// these callers (pass null and 0).
void SortDagArray(int64_t count, Word *source, Word *destination, int64_t recordWords,
                  int64_t keyOffset, void *context, int64_t flags, int64_t flags2,
                  DagPrecedes precedes, void *second);

// The expression with every occurrence of the equation's left side (the same
// node) replaced by its right side, not simplified. The left side I also
// reaches the imaginary parts of COMPLEX numbers.
DAG Substitute(DAG equation, DAG expression);
// The expression with every left side of the equations (an EXPSEQ) replaced
// by its right side; frame references match by type and index.
DAG SubstituteWithList(DAG equations, DAG expression, _ThreadLocalData *state);
