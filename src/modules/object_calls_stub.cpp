// Calls of procedures with fixed arguments and the record and object services
// of modules, in their least form until modules and objects are built: a
// module's exported members are found by the module member lookup.
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "modules/modules.h"

DAG CallProcedure2(DAG procedure, DAG a, DAG b, _ThreadLocalData *state) {
  (void)state;
  return CallProcedureSeq(procedure, new3(DagTypeBits(EXPSEQ), a, b));
}

static DAG MemberValue(DAG member) {
  return (member[0] & kNameThreadLocalBit) ? GetNameValue(member) : DagOp(member, 1);
}

DAG FindObjectMethodForCall(DAG functionName, DAG arguments) {
  // Only a global function name is overridden; a method calling itself
  // through its own member name is no override.
  if (!IsType(functionName, NAME) || !IsSimplified(functionName) || !IsType(arguments, EXPSEQ)) return nullptr;
  for (Word i = 1; i < DagLength(arguments); i++) {
    DAG a = DagOp(arguments, i);
    if (!IsObjectModule(a)) continue;
    DAG member = LookupModuleMember(a, functionName);
    if (member != nullptr && IsType(MemberValue(member), PROC)) return member;
  }
  return nullptr;
}
