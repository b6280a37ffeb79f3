// Calls of procedures from kernel code with arguments already evaluated: the
// call is built and simplified as the language would write it, so that a
// procedure that simplifies away (an operator, a number, a known function of
// constants) is answered by its evaluation, and any other call is applied
// without evaluating its arguments again.
#include "eval/eval.h"
#include "simplify/simplify.h"
#include "modules/modules.h"

DAG CallProcedureSeq(DAG procedure, DAG arguments, _ThreadLocalData *state) {
  if (state == nullptr) state = CurrentThreadState();
  if (!IsType(arguments, EXPSEQ)) arguments = new2(DagTypeBits(EXPSEQ), arguments);
  DAG call = Simplify(newFUNCTION(procedure, arguments), 1, state);
  if (!IsType(call, FUNCTION)) return eval(call, nullptr, state);
  return ApplyFunction(call, false, state);
}

DAG CallProcedure1(DAG procedure, DAG a, _ThreadLocalData *state) {
  return CallProcedureSeq(procedure, new2(DagTypeBits(EXPSEQ), a), state);
}

DAG CallProcedure2(DAG procedure, DAG a, DAG b, _ThreadLocalData *state) {
  return CallProcedureSeq(procedure, new3(DagTypeBits(EXPSEQ), a, b), state);
}

DAG CallProcedure3(DAG procedure, DAG a, DAG b, DAG c, _ThreadLocalData *state) {
  return CallProcedureSeq(procedure, new4(DagTypeBits(EXPSEQ), a, b, c), state);
}

DAG CallProcedure4(DAG procedure, DAG a, DAG b, DAG c, DAG d, _ThreadLocalData *state) {
  return CallProcedureSeq(procedure, new5(DagTypeBits(EXPSEQ), a, b, c, d), state);
}
