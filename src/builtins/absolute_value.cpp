// abs: the absolute value of numbers and of imaginary numbers answered by
// the kernel; objects through their abs method; everything else is the
// business of the library routine simpl/abs, and stays an unevaluated abs
// call while that routine does not exist.
#include "builtins/builtin_cases.h"
#include "library/library.h"

namespace {

DAG Library(DAG head, DAG args, _ThreadLocalData *state) {
  if (HasLibraryRoutine("simpl/", "abs")) return CallLibraryProc("abs", nullptr, "simpl/", args, "abs");
  return Simplify(newFUNCTION(head != nullptr ? head : Name("abs"), args), 1, state);
}

DAG AbsValue(DAG x, DAG head, _ThreadLocalData *state) {
  if (IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG) || IsType(x, RATIONAL)) return AbsNumber(x);
  if (IsType(x, HFLOAT)) {
    DAG a = AbsNumber(x);
    return UseHardwareFloatsInEffect(state) ? a : EvalFloat(a);
  }
  if (IsType(x, FLOAT)) return EvalFloat(AbsNumber(x));
  if (IsType(x, COMPLEX) && DagLength(x) == 2) return AbsValue(DagOp(x, 1), head, state);
  if (IsType(x, COMPLEX) && (IsType(DagOp(x, 1), FLOAT) || IsType(DagOp(x, 1), HFLOAT))) return AbsComplexFloat(x, state);
  if (IsObject(x)) {
    if (DAG method = ObjectMethod(x, "abs")) return CallProcedureSeq(method, new2(DagTypeBits(EXPSEQ), x));
  }
  return Library(head, new2(DagTypeBits(EXPSEQ), x), state);
}

}  // namespace

DAG AbsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) == 1) return AbsValue(Arg(args, 1), head, state);
  if (DAG method = FindObjectMethodInArgs(Name("abs"), args)) return CallProcedureSeq(method, args);
  return Library(head, args, state);
}
