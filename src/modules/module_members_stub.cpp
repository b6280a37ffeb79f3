// Members of modules and calls of procedures with an argument sequence, in
// their least form until modules and the evaluator exist: no module has
// members yet, and a call goes through the evaluator's entry.
#include "eval/eval.h"
#include "modules/modules.h"

DAG LookupModuleMember(DAG module, DAG name) {
  (void)module, (void)name;
  return nullptr;
}

DAG CallProcedureSeq(DAG procedure, DAG arguments) {
  return eval(newFUNCTION(procedure, arguments), nullptr, CurrentThreadState());
}
