// Evaluation of recursive dense polynomials over towers: one indeterminate
// replaced by a value, by Horner's rule in the main indeterminate and
// coefficient by coefficient below it.
#include "poly/rpoly.h"
#include "poly/wordpoly.h"
#include "poly/zppoly.h"

namespace {

DAG Zero() { return ImmediateInt(0); }

bool IsPositive(DAG p) { return IsImmediate(p) ? ImmediateValue(p) > 0 : IsType(p, INTPOS); }

// Horner over GF(p)[z]/(m) on ZPPOLYs.
DAG EvaluateOverExtension(DAG a, DAG v, DAG m, DAG p) {
  DAG z = RecPolyIndeterminate(CurrentThreadState());
  const DAG *c = RecPolyElements(a);
  int64_t d = RecPolyLength(a) - 1;
  DAG V = RecPolyToZppoly(v, z, p, nullptr), M = RecPolyToZppoly(m, z, p, nullptr);
  if (DagLength(M) < 4) RaiseRecPolyDivisionByZero();
  DAG acc = RecPolyToZppoly(c[d], z, p, nullptr);
  for (int64_t j = d - 1; j >= 0; j--) {
    DAG product = MultiplyZppolys(acc, V, p), r;
    ZppolyDivide(product, M, nullptr, &r, p);
    if (product != acc && product != V && product != r) DisposeTemporary(product, nullptr);
    if (acc != V && acc != r) DisposeTemporary(acc, nullptr);
    acc = r;
    if (!IsZeroValue(c[j])) {
      DAG cj = RecPolyToZppoly(c[j], z, p, nullptr);
      DAG sum = AddZppolys(new3(DagTypeBits(EXPSEQ), acc, cj), 1, p);
      DisposeTemporary(cj, nullptr);
      if (acc != V) DisposeTemporary(acc, nullptr);
      acc = sum;
    }
  }
  DisposeTemporary(M, acc);
  DisposeTemporary(V, acc);
  return ZppolyToRecPoly(acc, true);
}

}  // namespace

DAG receval(DAG a, int64_t i, int64_t n, DAG v, int64_t k, DAG T, DAG p) {
  if (IsZeroRecPoly(a)) return Zero();
  const DAG *tower = RecPolyElements(T);
  int64_t c = RecPolyLength(T);
  if (i < n) {
    int64_t l = RecPolyLength(a);
    DAG s = newl2((Word)l + 1, DagTypeBits(EXPSEQ));
    for (int64_t j = l; j-- > 0;) DagOp(s, (Word)j + 1) = receval(RecPolyElements(a)[j], i, n - 1, v, k, T, p);
    return FinishRecPolyCoefficients(s);
  }
  const DAG *coefficients = RecPolyElements(a);
  int64_t d = RecPolyLength(a) - 1;
  if (c == 0 && n == 1 && IsPositive(p)) {
    DAG A = RecPolyToZppoly(a, RecPolyIndeterminate(CurrentThreadState()), p, nullptr);
    DAG r = ZppolyEval(A, v, p);
    DisposeTemporary(A, r);
    return r;
  }
  if (IsZeroValue(v)) return coefficients[0];
  if (c == 1 && n == 2 && k == 1 && IsPositive(p)) return EvaluateOverExtension(a, v, tower[0], p);
  if (d == 0) return coefficients[0];
  DAG r = coefficients[d];
  DAG nWord = ImmediateInt(n - 1);
  for (int64_t j = d - 1; j >= 0; j--) {
    DAG product = recsca(r, v, n - 1, k, tower, c, p);
    int64_t unused;
    CheckRecAddOperands(kRecAdd, product, coefficients[j], nWord, p, &unused);
    r = recadd(product, coefficients[j], n - 1, p);
  }
  return r;
}
