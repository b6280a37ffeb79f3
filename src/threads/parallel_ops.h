// Parallel seq, add and mul, and map over nodes and tables in tasks.
#pragma once

#include <cstdint>

#include "store/dag.h"

// MultiThreadInterface ids 13, 14, 15: count is the argument sequence's
// length in words, arguments the whole sequence (the function id first).
DAG ThreadedSeqBuiltin(int64_t count, DAG arguments);
DAG ThreadedAddBuiltin(int64_t count, DAG arguments);
DAG ThreadedMulBuiltin(int64_t count, DAG arguments);
DAG ThreadedRangeOperation(int64_t count, DAG arguments, int kind);
// Id 16: count is the length of the sequence without the id, arguments a copy
// of it (task size first, then the arguments of map).
DAG ThreadedMapBuiltin(int64_t count, DAG arguments);
