// Small helpers that several builtin cases share: the operands of relations
// behind lhs and rhs, and the print request.
#include "builtins/builtin_cases.h"

static bool IsTwoArgumentOperatorCall(DAG x) {
  if (!IsType(x, FUNCTION) || DagLength(x) < 3 || !IsType(DagOp(x, 1), NAME)) return false;
  if (DagLength(DagOp(x, 2)) != 3) return false;
  static const char *const kHeads[] = {"in", "$", "subset", "union", "intersect", "@@"};
  for (const char *h : kHeads)
    if (DagOp(x, 1) == Name(h)) return true;
  return false;
}

DAG RelationOperand(DAG x, int i) {
  if (!IsNode(x)) return nullptr;
  switch (HeaderType(x[0])) {
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case DCOLON: case RANGE:
      return Unwrap(DagOp(x, (Word)i + 1));
    case FUNCTION:
      return IsTwoArgumentOperatorCall(x) ? DagOp(DagOp(x, 2), (Word)i + 1) : nullptr;
    default:
      return nullptr;
  }
}

DAG LhsRhsBuiltin(int code, DAG args, DAG head) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
  DAG r = RelationOperand(Arg(args, 1), code == 412 ? 1 : 0);
  if (r == nullptr) RaiseArgumentTypeError(head, 1, "expr", nullptr, Arg(args, 1));
  return r;
}

DAG SendInterfacePrint(DAG arguments) {
  return InterfaceCallback(newFUNCTION(Name("INTERFACE_PRINT"), arguments));
}
