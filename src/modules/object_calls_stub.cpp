// Calls of procedures with fixed arguments and the record and object services
// of modules, in their least form until modules and objects are built: a
// module's exported members are found by name among the local names of its
// first word, and module definitions cannot be instantiated yet.
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "modules/modules.h"

static const char kMsgNotYet[] = "%1 is not available yet";

DAG CallProcedure2(DAG procedure, DAG a, DAG b, _ThreadLocalData *state) {
  (void)state;
  return CallProcedureSeq(procedure, new3(DagTypeBits(EXPSEQ), a, b));
}

DAG InstantiateModule(DAG definition, DAG parameters, DAG name, _ThreadLocalData *state) {
  (void)definition, (void)parameters, (void)name, (void)state;
  KernelException(kMsgNotYet, naminstall("module instantiation"));
}
