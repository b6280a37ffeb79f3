// Statement profiling's private helpers shared with the listing.
#pragma once

#include "store/dag.h"

// The value of a trace name when it is a table the counters may be written
// into (integer[8], rectangular, C_order, 1..N+1 by 1..3), else null.
DAG TraceTableOf(DAG name);
// A fresh zeroed table for a procedure of n statements.
DAG NewTraceTable(int64_t statements);
// While every loaded procedure is traced: the procedure a loader has just
// assigned to name gets its markers, tagged with the place it came from
// (builtins and encrypted procedures stay as they are).
void TraceLoadedProcedure(DAG name, const char *source);
