// The product of two simplified expressions in the shape the simplifier
// expects: factor lists merged with exponents added, a real coefficient kept in
// a one-pair SUM, two numbers multiplied outright. The result is unsimplified.
#include "simplify/product_internal.h"

using namespace product;

// e1 + e2 of two exponents of simplified products: numbers are added at once,
// anything else is left to the simplifier as a sum.
static DAG AddExponentWords(DAG e1, DAG e2, _ThreadLocalData *state) {
  if (IsExtendedNumber(e1) && IsExtendedNumber(e2)) return AddNumbers(e1, e2, state);
  return new5(DagTypeBits(SUM), e1, ImmediateInt(1), e2, ImmediateInt(1));
}

// c·x for a real c, as the one-pair SUM the simplifier keeps real multiples in.
static DAG ScaleExpression(DAG x, DAG c, bool coefficientFirst, _ThreadLocalData *state) {
  if (IsType(x, SUM) && DagLength(x) == 3) {
    DAG product = coefficientFirst ? MultiplyNumbers(c, DagOp(x, 2), state) : MultiplyNumbers(DagOp(x, 2), c, state);
    return new3(DagTypeBits(SUM), DagOp(x, 1), product);
  }
  return new3(DagTypeBits(SUM), x, c);
}

// The first pair of p whose base is the word b, or 0.
static Word FindBasePair(DAG p, DAG b) {
  for (Word i = 1; i + 1 < DagLength(p); i += 2)
    if (DagOp(p, i) == b) return i;
  return 0;
}

// A copy of p with the exponent of b's pair raised by 1, or PROD(a, 1, b, 1).
static DAG RaiseOrPair(DAG p, DAG factor, DAG a, DAG b, _ThreadLocalData *state) {
  Word i = FindBasePair(p, factor);
  if (i == 0) return new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(1));
  DAG copy = ShallowCopyDag(p);
  DagOp(copy, i + 1) = AddExponentWords(ImmediateInt(1), DagOp(p, i + 1), state);
  return copy;
}

static DAG MergeProducts(DAG a, DAG b, _ThreadLocalData *state) {
  Word la = DagLength(a), extra = 0;
  for (Word j = 1; j + 1 < DagLength(b); j += 2)
    if (FindBasePair(a, DagOp(b, j)) == 0) extra += 2;
  DAG product = newl2(la + extra, DagTypeBits(PROD));
  for (Word i = 1; i < la; i++) product[i] = a[i];
  Word end = la;
  for (Word j = 1; j + 1 < DagLength(b); j += 2) {
    DAG base = DagOp(b, j), e = DagOp(b, j + 1);
    if (Word i = FindBasePair(a, base)) {
      DagOp(product, i + 1) = AddExponentWords(DagOp(product, i + 1), e, state);
    } else {
      DagOp(product, end) = base;
      DagOp(product, end + 1) = e;
      end += 2;
    }
  }
  return product;
}

DAG MultiplyExpressions(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  bool realA = IsRealNumber(a), realB = IsRealNumber(b);
  if (realA && realB) return MultiplyNumbers(a, b, state);
  if (realB) return ScaleExpression(a, b, false, state);
  if (realA) return ScaleExpression(b, a, true, state);
  bool productA = IsType(a, PROD), productB = IsType(b, PROD);
  if (productA && productB) return MergeProducts(a, b, state);
  if (productA) return RaiseOrPair(a, b, a, b, state);
  if (productB) return RaiseOrPair(b, a, a, b, state);
  return new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(1));
}
