// Least forms of the reports until they are built: no line tracing, no
// traceback store.
#include "eval/execution.h"

void TraceStatement(int, _ThreadLocalData *) {}
DAG CurrentProcedureName(int flags, _ThreadLocalData *state) {
  (void)flags;
  ActivationRecord *a = ExecutingActivation(state);
  if (a->parent == nullptr || a->procname == nullptr || a->procname == EmptyExpseq) return naminstall("top level");
  return a->procname;
}
void RecordTracebackFrame(ActivationRecord *) {}
int64_t TracebackFrameCount(_ThreadLocalData *) { return 0; }
bool FindStatementSourceLocation(DAG, DAG, DAG *, DAG *) { return false; }
DAG FormatSourceLocation(DAG file, DAG line) {
  (void)file;
  (void)line;
  return naminstall("||");
}
