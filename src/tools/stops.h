// The stops' own entry points beyond the shared debugger header: the
// breakpoint's rewrite of one body slot, and the stopped scope's names.
#pragma once

#include "store/dag.h"

// The breakpoint placed (n > 0) or removed (n < 0) in the body slot that
// holds the statement; the refusals raise before the slot is touched.
void RewriteBreakpointSlot(DAG *slot, DAG procedure, int64_t n, DAG condition);

// While this thread is stopped: the value of the stopped procedure's
// parameter or local whose name has name's text, else null (no stop, no such
// name, or a slot not yet set).
DAG StoppedScopeValue(DAG name, _ThreadLocalData *state);
