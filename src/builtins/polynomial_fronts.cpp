// The fronts of degree, ldegree, coeff, coeffs, expand and divide: argument
// rules and variable arguments, then the polynomial engines (src/poly).
#include "builtins/builtin_cases.h"
#include "poly/poly.h"

namespace {

bool IsIntegerValue(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

bool IsNumberArgument(DAG x) { return IsImmediate(x) || (HeaderType(x[0]) >= INTNEG && HeaderType(x[0]) <= HFLOAT); }

DAG Variables(DAG s) { return IsType(s, EXPSEQ) && DagLength(s) == 2 ? DagOp(s, 1) : s; }

}  // namespace

DAG DegreeBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  int mode = code == 329 ? 1 : 0;
  DAG p = Arg(args, 1);
  if (n == 1) return ClassifyPolynomial(p, Variables(DagOp(Simplify(CollectIndets(p), 1, state), 1)), mode);
  DAG x = Arg(args, 2);
  if (IsNumberArgument(x)) RaiseArgumentTypeError(head, 2, "x", nullptr, x);
  if (IsType(x, SET)) return ClassifyPolynomial(p, Variables(DagOp(x, 1)), mode);
  if (IsType(x, LIST)) {
    DAG total = ImmediateInt(0);
    DAG elements = DagOp(x, 1);
    for (Word i = 1; i < DagLength(elements); i++) {
      DAG xi = DagOp(elements, i);
      DAG d = ClassifyPolynomial(p, xi, mode);
      if (!IsIntegerValue(d)) return d;
      total = AddIntegers(total, d);
      p = Simplify(coeff(p, xi, d), 1, state);
    }
    return total;
  }
  return ClassifyPolynomial(p, x, mode);
}

DAG ExpandBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1) RaiseArgumentCountError(head, 1, -1, 0);
  if (n == 1) return ExpandKeeping(Arg(args, 1), nullptr, state);
  DAG keep = NewExpseq(n - 1);
  for (Word i = 2; i <= n; i++) DagOp(keep, i - 1) = Arg(args, i);
  return ExpandKeeping(Arg(args, 1), keep, state);
}

DAG CoeffBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  DAG p = Arg(args, 1), x = Arg(args, 2);
  bool onePower = IsType(x, PROD) && DagLength(x) == 3;
  if (IsNumberArgument(x) || (IsType(x, SUM) && DagLength(x) == 3) || (IsType(x, PROD) && !onePower))
    RaiseArgumentTypeError(head, 2, "x", nullptr, x);
  if (n == 2) {
    if (onePower && IsIntegerValue(DagOp(x, 2))) return coeff(p, DagOp(x, 1), DagOp(x, 2));
    return coeff(p, x, ImmediateInt(1));
  }
  DAG k = Arg(args, 3);
  if (onePower) {
    if (IsIntegerValue(DagOp(x, 2))) RaiseArgumentTypeError(head, 2, "x", nullptr, x);
    if (k != ImmediateInt(0) && k != ImmediateInt(1)) RaiseArgumentTypeError(head, 3, "n", nullptr, k);
  }
  if (!IsIntegerValue(k)) {
    if (k == InfinityName() || IsNegativeInfinitySum(k) || ((IsType(k, FLOAT) || IsType(k, HFLOAT)) && IsInfinite(k)))
      return ImmediateInt(0);
    if (!IsNode(k) || HeaderType(k[0]) >= COMPLEX) return Unevaluated(call, head, args);
    RaiseArgumentTypeError(head, 3, "n", TypeSet({Name("integer"), Name("real_infinity"),
                                                 newFUNCTION(Name("Non"), new2(DagTypeBits(EXPSEQ), Name("numeric")))}),
                           k);
  }
  return coeff(p, x, k);
}

DAG CoeffsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 3) RaiseArgumentCountError(head, 1, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "t", Name("name"), Arg(args, 3));
  DAG p = Arg(args, 1);
  DAG variables;
  if (n == 1) variables = DagOp(Simplify(CollectIndets(p), 1, state), 1);
  else if (IsType(Arg(args, 2), LIST) || IsType(Arg(args, 2), SET)) variables = DagOp(Arg(args, 2), 1);
  else variables = Arg(args, 2);
  DAG coefficients = nullptr, terms = nullptr;
  coeffs(p, variables, &coefficients, n == 3 ? &terms : nullptr);
  if (n == 3) AssignFromKernel(Arg(args, 3), Simplify(terms, 1, state), state);
  return Simplify(coefficients, 1, state);
}

DAG DivideBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "q", Name("name"), Arg(args, 3));
  DAG q = ExactQuotient(expand(Arg(args, 1), state), expand(Arg(args, 2), state));
  if (q == Name("false")) return q;
  if (n == 3) AssignFromKernel(Arg(args, 3), q, state);
  return Name("true");
}
