// lcoeff, tcoeff and sign (the variables and monomial order taken from the
// arguments, the leading or trailing coefficient from the polynomial engine,
// the sign decided here), SDMPolynom and sdmpoly.
#include "builtins/builtin_cases.h"
#include "poly/coeff_messages.h"
#include "poly/poly.h"

namespace {

constexpr int kTcoeffCode = 451, kSignCode = 437;

bool IsNameOrIndexedName(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF); }

// The engine on e in the indeterminates of e: subexpressions that are no
// names are frozen as fresh names for the call and put back afterwards.
DAG InIndeterminates(DAG e, int highest, DAG *monomial, _ThreadLocalData *state) {
  DAG indets = DagOp(Simplify(CollectIndets(e), 1, state), 1);
  Word n = DagLength(indets) - 1, frozen = 0;
  for (Word i = 1; i <= n; i++)
    if (!IsNameOrIndexedName(DagOp(indets, i))) frozen++;
  if (frozen == 0) return SignLcoeffTcoeff(e, indets, highest, 0, monomial);
  // The frozen names stand where their subexpressions stood: the order of
  // the indeterminates is the lexicographic order.
  DAG forward = NewExpseq(frozen), back = NewExpseq(frozen), variables = NewExpseq(n);
  Word f = 0;
  for (Word i = 1; i <= n; i++) {
    DAG x = DagOp(indets, i);
    if (IsNameOrIndexedName(x)) {
      DagOp(variables, i) = x;
      continue;
    }
    DAG p = NewPlaceholderName();
    DagOp(forward, ++f) = new3(DagTypeBits(EQUATION), x, p);
    DagOp(back, f) = new3(DagTypeBits(EQUATION), p, x);
    DagOp(variables, i) = p;
  }
  DAG frozenE = Simplify(Substitute(Simplify(forward, 1, state), e, 0, 0, 0), 1, state);
  DAG m = nullptr;
  DAG c = SignLcoeffTcoeff(frozenE, Simplify(variables, 1, state), highest, 0, monomial != nullptr ? &m : nullptr);
  back = Simplify(back, 1, state);
  if (monomial != nullptr) *monomial = Simplify(Substitute(back, m, 0, 0, 0), 1, state);
  return Simplify(Substitute(back, c, 0, 0, 0), 1, state);
}

int SignOfPart(DAG part) { return CheckType(part, naminstall("positive")) ? 1 : -1; }

bool IsSoftFloatZero(DAG x) { return IsType(x, FLOAT) && IsZeroNumber(x); }

DAG SignOf(DAG c) {
  if (c == InfinityName()) return ImmediateInt(1);
  if (IsNegativeInfinitySum(c)) return ImmediateInt(-1);
  if (c == UndefinedName()) KernelException(kMsgUnableToEvaluateSign);
  if (IsType(c, COMPLEX)) {
    bool imaginaryOnly = DagLength(c) == 2;
    DAG re = imaginaryOnly ? ImmediateInt(0) : DagOp(c, 1), im = DagOp(c, imaginaryOnly ? 1 : 2);
    if (imaginaryOnly) {
      if (IsSoftFloatZero(im)) return ImmediateInt(DagOp(im, 1) == (DAG)kNegativeZeroWord ? -1 : 1);
      return ImmediateInt(SignOfPart(im));
    }
    if (IsSoftFloatZero(re) && IsSoftFloatZero(im)) return ImmediateInt(1);
    return ImmediateInt(SignOfPart(IsSoftFloatZero(re) ? im : re));
  }
  if (!IsRealNumberNode(c)) KernelException(kMsgUnableToEvaluateSign);
  if (IsNode(c) && IsUndefinedNumber(c)) KernelException(kMsgUnableToEvaluateSign);
  if (IsNegativeNumber(c)) return ImmediateInt(-1);
  if (IsType(c, FLOAT) && DagOp(c, 1) == (DAG)kNegativeZeroWord) return ImmediateInt(-1);
  if (IsType(c, HFLOAT) && __builtin_signbit(*reinterpret_cast<const double *>(c + 1))) return ImmediateInt(-1);
  return ImmediateInt(1);
}

}  // namespace

DAG CoefficientBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 3) RaiseArgumentCountError(head, 1, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "t", Name("name"), Arg(args, 3));
  int highest = code == kTcoeffCode ? 0 : 1;
  DAG e = Arg(args, 1);
  DAG monomial = nullptr;
  DAG *wanted = n == 3 ? &monomial : nullptr;
  DAG c;
  if (n == 1) {
    c = InIndeterminates(e, highest, wanted, state);
  } else {
    DAG x = Arg(args, 2);
    if (IsRealNumberNode(x)) RaiseArgumentTypeError(head, 2, "x", nullptr, x);
    DAG variables = x;
    int order = 0;
    if (IsType(x, LIST) || IsType(x, SET)) {
      variables = DagOp(x, 1);
    } else if (IsType(x, EQUATION) && IsNameText(DagOp(x, 1), "order")) {
      DAG f = DagOp(x, 2);
      DAG fh = IsType(f, FUNCTION) ? DagOp(f, 1) : nullptr;
      if (IsNameText(fh, "plex")) order = 0;
      else if (IsNameText(fh, "grlex")) order = 1;
      else if (IsNameText(fh, "tdeg")) order = -1;
      else KernelException(kMsgInvalidMonomialOrder);
      variables = DagOp(f, 2);
    }
    c = SignLcoeffTcoeff(e, variables, highest, order, wanted);
  }
  if (n == 3) AssignFromKernel(Arg(args, 3), Simplify(monomial, 1, state), state);
  if (code == kSignCode) return SignOf(c);
  return c;
}

DAG SdmpolynomBuiltin(DAG args, _ThreadLocalData *state) {
  return Simplify(SDMPolynom(Arg(args, 1), Arg(args, 2)), 1, state);
}

DAG SdmpolyBuiltin(DAG args) { return sdmpoly(args); }
