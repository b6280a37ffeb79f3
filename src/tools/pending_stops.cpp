// Least forms of the stops until they are built: nothing stops.
#include <cstring>

#include "eval/execution.h"

void BreakToDebugger(DAG) {}
void CheckStopOnError() {}
bool DebuggerActive(_ThreadLocalData *) { return false; }

bool IsBreakpointMarker(DAG statement) {
  if (!IsType(statement, STATSEQ) || DagLength(statement) != 3) return false;
  DAG call = DagOp(statement, 1);
  if (!IsType(call, FUNCTION)) return false;
  DAG f = DagOp(call, 1);
  return IsType(f, NAME) && std::strcmp(DagText(f), "DEBUG") == 0;
}

bool SetBreakpoint(DAG, DAG, int64_t, DAG) { return false; }
bool SetBreakpointInOverload(BreakpointRequest *) { return false; }
bool ReferencesLocals(DAG, int) { return false; }
