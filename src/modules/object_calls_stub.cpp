// Calls of procedures with two arguments, in their least form until the
// calls into the language are built.
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "modules/modules.h"

DAG CallProcedure2(DAG procedure, DAG a, DAG b, _ThreadLocalData *state) {
  (void)state;
  return CallProcedureSeq(procedure, new3(DagTypeBits(EXPSEQ), a, b));
}
