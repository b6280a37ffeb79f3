// Least forms of line information until it is built: kept as read.
#include "eval/execution.h"

bool RegisterProcedureLineInfo(DAG, DAG, _ThreadLocalData *) { return true; }
void StripProcedureLineInfo(DAG) {}
DAG LineInfoOf(DAG) { return nullptr; }
