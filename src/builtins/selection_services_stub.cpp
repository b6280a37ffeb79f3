// Least forms of services of the selection and compilation builtins that the
// evaluator calls, until those builtins are built: index sequences are
// evaluated element by element, and no procedure is compiled.
#include "builtins/builtin_cases.h"

DAG EvalIndexSequence(DAG seq, _ThreadLocalData *state) {
  if (!IsType(seq, EXPSEQ)) return EvalAndSimplify(seq, state);
  DAG out = nullptr;
  for (Word i = 1; i < DagLength(seq); i++) {
    DAG x = DagOp(seq, i);
    DAG v = eval(x, nullptr, state);
    if (v == x && out == nullptr) continue;
    if (out == nullptr) {
      out = ShallowCopyDag(seq);
      out[0] &= ~kSimplifiedBit;
    }
    DagOp(out, i) = v;
  }
  return out == nullptr ? seq : Simplify(out, 1, state);
}

DAG CompileOnFirstCall(DAG proc) {
  (void)proc;
  return nullptr;
}
