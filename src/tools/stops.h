// The stops' own entry points beyond the shared debugger header: the overload
// walker's form of placing a breakpoint, and the stopped scope's names.
#pragma once

#include "store/dag.h"

// SetBreakpointInOverload in the shape the overload-member walker calls
// (n an immediate integer).
void SetBreakpointInOverloadMember(DAG n, DAG memberName, DAG procedure, DAG condition);

// While this thread is stopped: the value of the stopped procedure's
// parameter or local whose name has name's text, else null (no stop, no such
// name, or a slot not yet set).
DAG StoppedScopeValue(DAG name, _ThreadLocalData *state);
