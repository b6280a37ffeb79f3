// Moving polynomials between expressions and ZPPOLYs: from an expression or
// a coefficient list, to a list or a POLY, one coefficient, and the same
// coefficients under another modulus.
#include "eval/errors.h"
#include "poly/poly.h"
#include "poly/zppoly.h"

namespace {

const char kMsgDegreeTooLarge[] = "modp1: degree too large";
const char kMsgInvalidArguments[] = "modp1: invalid arguments";

// Word-size mode keeps raw values: the DAG residues become their values.
// The node still holds integer DAGs here, whatever the mode, so zero tops
// are immediate zeros.
DAG FinishConverted(DAG z) {
  Word n = DagLength(z);
  int64_t d = TrimCoefficientDegree(ZppolyCoefficients(z), (int64_t)n - 4, false);
  z = ShrinkDag(z, n, (Word)(d + 4));
  if (ZppolyHasRawCoefficients(z))
    for (Word i = 3; i < DagLength(z); i++) z[i] = (Word)ImmediateValue((DAG)z[i]);
  return z;
}

// An integer-mode node (immediate-zero filled) built before the mode's raw form.
DAG NewIntegerFilledZppoly(DAG x, DAG p, Word coefficients) {
  DAG z = newl4(coefficients + 3, DagTypeBits(ZPPOLY), x, p);
  for (Word i = 3; i < coefficients + 3; i++) z[i] = (Word)ImmediateInt(0);
  return z;
}

}  // namespace

DAG ZppolyFromExpression(DAG e, DAG x, DAG p) {
  int64_t d = 0;
  if (!IsStructuralZero(e)) {
    DAG degree = ExpressionDegree(e, x, 1);
    if (IsType(degree, INTPOS)) KernelException(kMsgDegreeTooLarge);
    if (!IsImmediate(degree) || ImmediateValue(degree) < 0) KernelException(kMsgInvalidArguments);
    d = ImmediateValue(degree);
  }
  DAG z = NewIntegerFilledZppoly(x, p, (Word)d + 1);
  DAG series = SeriesToOrder(e, x, d + 1);
  if (!IsType(series, SERIES)) {
    if (IsInteger(series) && d == 0) {
      DagOp(z, 3) = ModInteger(series, p, false);
      return FinishConverted(z);
    }
    KernelException(kMsgInvalidArguments);
  }
  for (Word i = 2; i + 1 < DagLength(series); i += 2) {
    DAG c = DagOp(series, i);
    int64_t k = (int64_t)series[i + 1];
    if (!IsInteger(c) || k < 0 || k > d) KernelException(kMsgInvalidArguments);
    DagOp(z, 3 + (Word)k) = ModInteger(c, p, false);
  }
  return FinishConverted(z);
}

DAG ZppolyFromList(DAG list, DAG x, DAG p) {
  DAG s = DagOp(list, 1);
  Word n = DagLength(s) - 1;
  DAG z = NewIntegerFilledZppoly(x, p, n);
  for (Word i = 1; i <= n; i++) {
    DAG c = DagOp(s, i);
    if (!IsInteger(c)) {
      dispose(z, DagLength(z), CurrentThreadState());
      KernelException(kMsgInvalidArguments);
    }
    DagOp(z, 2 + i) = ModInteger(c, p, false);
  }
  return FinishConverted(z);
}

DAG ZppolyToList(DAG a) {
  Word n = DagLength(a);
  bool raw = ZppolyHasRawCoefficients(a);
  DAG s = newl2(n - 2, DagTypeBits(EXPSEQ));
  for (Word i = 3; i < n; i++) DagOp(s, i - 2) = CoefficientAsInteger(a[i], raw);
  return new2(DagTypeBits(LIST), s);
}

DAG ZppolyToPoly(DAG a, DAG x) {
  bool raw = ZppolyHasRawCoefficients(a);
  Word n = DagLength(a), c = 0;
  for (Word i = 3; i < n; i++) c += !IsZeroCoefficientWord(a[i], raw);
  DAG poly = newl2(2 * c + 2, DagTypeBits(POLY));
  DagOp(poly, 1) = new2(DagTypeBits(EXPSEQ), x);
  Word w = kPolyFirstTerm;
  for (Word i = n; i-- > 3;) {
    if (IsZeroCoefficientWord(a[i], raw)) continue;
    poly[w] = i - 3;
    DagOp(poly, w + 1) = CoefficientAsInteger(a[i], raw);
    w += 2;
  }
  return poly;
}

DAG ZppolyCoeff(DAG a, int64_t i) {
  if (DagLength(a) == 3 || i > ZppolyArrayDegree(a)) return ImmediateInt(0);
  return CoefficientAsInteger(a[3 + i], ZppolyHasRawCoefficients(a));
}

DAG ZppolyChangeModulus(DAG a, DAG n) {
  DAG p = DagOp(a, 2);
  if (n == p || CompareIntegerValues(n, p) == 0) return a;
  bool fromRaw = ZppolyHasRawCoefficients(a), toRaw = IsWordSizeModulus(n);
  Word len = DagLength(a);
  DAG z = newl4(len, DagTypeBits(ZPPOLY), DagOp(a, 1), n);
  if (CompareIntegerValues(n, p) > 0) {
    for (Word i = 3; i < len; i++) z[i] = fromRaw && !toRaw ? (Word)Newint((int64_t)a[i]) : a[i];
    return z;
  }
  for (Word i = 3; i < len; i++) {
    if (fromRaw) {
      z[i] = (Word)((int64_t)a[i] % ImmediateValue(n));
    } else {
      DAG r = ModInteger((DAG)a[i], n, false);
      z[i] = toRaw ? (Word)ImmediateValue(r) : (Word)r;
    }
  }
  return ZppolyNormalize(z);
}
