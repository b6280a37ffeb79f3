// Calls of procedures with an argument sequence, in their least form until
// the calls into the language are built: a call goes through the evaluator's
// entry.
#include "eval/eval.h"
#include "modules/modules.h"

DAG CallProcedureSeq(DAG procedure, DAG arguments) {
  return eval(newFUNCTION(procedure, arguments), nullptr, CurrentThreadState());
}
