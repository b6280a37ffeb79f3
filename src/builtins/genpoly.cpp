// genpoly(n, b, x): the polynomial in x whose coefficients are the balanced
// base-b digits of the integer n; over a sum, each integer coefficient is
// replaced by its polynomial.
#include "builtins/builtin_cases.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

DAG Monomial(DAG x, Word i) {
  if (i == 0) return ImmediateInt(1);
  if (i == 1) return x;
  return new3(DagTypeBits(POWER), x, ImmediateInt(int64_t(i)));
}

// The balanced digits of n in base b (|b| >= 2) as the unsimplified SUM of
// digit·x^i; 0 for n = 0.
DAG DigitPolynomial(DAG n, DAG b, DAG x, _ThreadLocalData *state) {
  if (IsZeroWord(n)) return ImmediateInt(0);
  DAG sum = newl2(1, DagTypeBits(SUM));
  int bSign = IntegerSign(b);
  for (Word i = 0; !IsZeroWord(n); i++) {
    CheckStackDepth(state);
    DAG r = ImmediateInt(0);
    DAG q = IntegerQuoRem(n, b, &r);
    n = q;
    if (IsZeroWord(r)) continue;
    DAG digit = r;
    if (b != ImmediateInt(2)) {
      int rSign = IntegerSign(r);
      bool same = rSign == bSign;
      DAG other = AddIntegers(r, same ? NegateInteger(b) : b);
      int c = CompareIntegerMagnitudes(other, r);
      if (c < 0 || (c == 0 && IntegerSign(other) >= 0)) digit = other;
      if (IntegerSign(digit) != rSign) n = AddIntegers(q, ImmediateInt(same ? 1 : -1));
    }
    sum = Append2(sum, Monomial(x, i));
    sum = Append2(sum, digit);
  }
  if (DagLength(sum) == 1) return ImmediateInt(0);
  return Simplify(sum, 1, state);
}

}  // namespace

DAG Genpoly(DAG n, DAG b, DAG x, _ThreadLocalData *state) {
  if (IsInteger(n)) return DigitPolynomial(n, b, x, state);
  if (IsType(n, POLY)) n = ExpandPoly(n, 1);
  if (!IsType(n, SUM)) return n;
  DAG out = ShallowCopyDag(n);
  for (Word i = 1; i + 1 < DagLength(out); i += 2) {
    DAG term = DagOp(out, i), c = DagOp(out, i + 1);
    if (!IsInteger(c)) continue;
    if (IsInteger(term)) {
      DagOp(out, i) = DigitPolynomial(MultiplyIntegers(term, c), b, x, state);
    } else {
      DagOp(out, i) = new5(DagTypeBits(PROD), DigitPolynomial(c, b, x, state), ImmediateInt(1), term, ImmediateInt(1));
    }
    DagOp(out, i + 1) = ImmediateInt(1);
  }
  return Simplify(out, 1, state);
}
