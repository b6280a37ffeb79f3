// The fronts of op, nops and subsop: they classify the selectors and the
// replacement equations, hand them to the operand model, and return the call
// unevaluated while a selector is still symbolic.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

DAG NopsBuiltin(DAG args, DAG head) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
  return Newint(nops(Arg(args, 1)));
}

namespace {

// rational, float, hardware float, complex number or string: never a position.
bool IsWrongSelector(DAG x) {
  if (IsImmediate(x)) return false;
  switch (HeaderType(x[0])) {
    case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: return true;
    default: return false;
  }
}

enum class End { kValue, kSymbolic };

// An end of a range selector: the empty sequence stands for `missing`.
End RangeEnd(DAG x, int64_t missing, int64_t *value, DAG head) {
  if (x == EmptyExpseq || (IsType(x, EXPSEQ) && DagLength(x) == 1)) {
    *value = missing;
    return End::kValue;
  }
  if (IsImmediate(x)) {
    *value = ImmediateValue(x);
    return End::kValue;
  }
  if (IsIntegerNode(x)) KernelException("improper op or subscript selector");
  if (IsWrongSelector(x)) RaiseArgumentTypeError(head, 1, "range", nullptr, x);
  return End::kSymbolic;
}

}  // namespace

DAG OpBuiltin(DAG call, DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  // An object's own op takes the call as it was made.
  if (DAG method = ObjectMethod(Arg(args, n), "op")) return CallProcedureSeq(method, args);
  if (n == 1) {
    DAG e = Arg(args, 1);
    int64_t m = nops(e);
    return GetOperandRange(1, m, m, e);
  }
  DAG i = Arg(args, 1), e = Arg(args, 2);
  if (IsImmediate(i)) return GetOperandRange(ImmediateValue(i), ImmediateValue(i), nops(e), e);
  if (IsIntegerNode(i)) KernelException("improper op or subscript selector");
  if (IsWrongSelector(i)) RaiseArgumentTypeError(head, 1, "e", nullptr, i);
  if (IsType(i, LIST)) return GetNestedOperand(i, e);
  if (IsType(i, RANGE)) {
    int64_t a = 0, b = 0;
    End left = RangeEnd(DagOp(i, 1), 1, &a, head);
    End right = RangeEnd(DagOp(i, 2), -1, &b, head);
    if (left == End::kSymbolic || right == End::kSymbolic) return Unevaluated(call, head, args);
    return GetOperandRange(a, b, nops(e), e);
  }
  return Unevaluated(call, head, args);
}

// Clearing a procedure's remember table: subsop(4 = NULL, p).
static bool IsRememberClear(DAG args) {
  if (ArgCount(args) != 2) return false;
  DAG eq = Arg(args, 1);
  return IsType(eq, EQUATION) && DagOp(eq, 1) == ImmediateInt(4) && DagOp(eq, 2) == EmptyExpseq &&
         IsType(Arg(args, 2), PROC);
}

DAG SubsopBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n == 0) RaiseArgumentCountError(head, 1, -1, 0);
  if (n == 1) return Arg(args, 1);
  if (IsRememberClear(args)) {
    DAG proc = Arg(args, 2);
    SetRememberTable(proc, EmptyExpseq);
    return proc;
  }
  DAG e = Arg(args, n);
  if (IsType(e, RTABLE)) KernelException(kMsgSubsopRtable);
  for (Word k = 1; k < n; k++) {
    DAG eq = Arg(args, k);
    if (!IsType(eq, EQUATION)) RaiseArgumentTypeError(head, (int64_t)k, nullptr, Name("equation"), eq);
    DAG p = DagOp(eq, 1), v = DagOp(eq, 2);
    if (IsImmediate(p)) {
      e = ReplaceOperand(ImmediateValue(p), v, e);
    } else if (IsIntegerNode(p)) {
      KernelException(kMsgImproperSelector);  // beyond every operand count
    } else if (IsType(p, LIST)) {
      DAG s = DagOp(p, 1);
      Word count = DagLength(s) - 1;
      if (count == 0) RaiseArgumentTypeError(head, (int64_t)k, nullptr, nullptr, eq);
      e = ReplaceNestedOperand(reinterpret_cast<DAG *>(&s[1]), (int64_t)count, v, e);
    } else {
      RaiseArgumentTypeError(head, (int64_t)k, nullptr, nullptr, eq);
    }
  }
  if (IsType(e, RATIONAL))
    e = new5(DagTypeBits(PROD), DagOp(e, 1), ImmediateInt(1), DagOp(e, 2), ImmediateInt(-1));
  return Simplify(e, 1, state);
}
