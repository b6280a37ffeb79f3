// Evaluation, typeset and module-details requests (stand-ins until built).
#include "link/krf.h"

void ClearTypesetOptions(TypesetOptions *o) { memset(o, 0, sizeof *o); }
int EvalTextRequest(ClientConnection *, int, DAG *result) {
  *result = nullptr;
  return -1;
}
int EvalDotKRequest(ClientConnection *) { return -1; }
int ParseEvalRequest(ClientConnection *, int) { return -1; }
int TypesetRequest(ClientConnection *, int) { return -1; }
int ModuleDetailsRequest(ClientConnection *, int) { return -1; }
void RunModuleDetails(ClientConnection *, int) {}
