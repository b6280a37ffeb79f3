// Least forms of the polynomial services behind numer and denom, until the
// polynomial subsystem exists: the leading coefficient is taken from the term
// of highest total degree (ties by the current set order).
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"


static int64_t DegreeIn(DAG t, DAG variables) {
  if (FindInExpseq(variables, t)) return 1;
  if (!IsType(t, PROD)) return 0;
  int64_t degree = 0;
  for (Word i = 1; i + 1 < DagLength(t); i += 2) {
    int fits = 0;
    int64_t e = IntegerWordValue(DagOp(t, i + 1), &fits);
    if (fits && FindInExpseq(variables, DagOp(t, i))) degree += e;
  }
  return degree;
}

DAG SignLcoeffTcoeff(DAG e, DAG variables, int which, int flag, DAG extra) {
  (void)which, (void)flag, (void)extra;
  DAG coefficient = e;
  if (IsType(e, SUM)) {
    int64_t best = -1;
    DAG bestTerm = nullptr;
    for (Word i = 1; i + 1 < DagLength(e); i += 2) {
      DAG t = DagOp(e, i);
      int64_t d = DegreeIn(t, variables);
      if (d > best || (d == best && CompareInSetOrder(t, bestTerm) > 0)) {
        best = d;
        bestTerm = t;
        // A constant term is the number with coefficient 1.
        coefficient = IsInteger(t) || IsType(t, RATIONAL) || IsType(t, FLOAT) || IsType(t, HFLOAT) ? t : DagOp(e, i + 1);
      }
    }
  }
  if (!IsInteger(coefficient) && !IsType(coefficient, RATIONAL) && !IsType(coefficient, FLOAT) &&
      !IsType(coefficient, HFLOAT))
    return ImmediateInt(1);
  if (IsZeroNumber(coefficient)) return ImmediateInt(0);
  return ImmediateInt(IsNegativeNumber(coefficient) ? -1 : 1);
}
