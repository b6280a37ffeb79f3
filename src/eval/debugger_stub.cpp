// The debugger's statement wrappers, recognised by shape: the least form the
// statement checks need until the debugger itself exists.
#include <cstring>

#include "eval/eval.h"

static bool IsCallNamed(DAG x, const char *name) {
  if (!IsType(x, FUNCTION)) return false;
  DAG f = DagOp(x, 1);
  return IsType(f, NAME) && std::strcmp(DagText(f), name) == 0;
}

bool IsTraceStatement(DAG statement) {
  if (!IsCallNamed(statement, "TRACE")) return false;
  DAG args = DagOp(statement, 2);
  return IsType(args, EXPSEQ) && DagLength(args) == 4;
}

bool IsBreakpointStatement(DAG statement) {
  return IsType(statement, STATSEQ) && DagLength(statement) == 3 && IsCallNamed(DagOp(statement, 1), "DEBUG");
}
