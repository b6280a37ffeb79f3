// Least forms of statement profiling until it is built.
#include <cstring>

#include "eval/execution.h"

void SaveProcedureTraceInfo() {}

bool IsProfileMarker(DAG statement) {
  if (!IsType(statement, FUNCTION)) return false;
  DAG f = DagOp(statement, 1);
  if (!IsType(f, NAME) || std::strcmp(DagText(f), "TRACE") != 0) return false;
  DAG args = DagOp(statement, 2);
  return IsType(args, EXPSEQ) && DagLength(args) == 4;
}
