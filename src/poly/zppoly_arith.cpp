// Sums, differences, negation, scaling, the derivative and evaluation of
// ZPPOLYs and of their coefficient arrays modulo p.
#include "poly/zppoly.h"

namespace {

DAG SubMod(DAG x, DAG y, DAG p) {
  if (IsImmediate(x) && IsImmediate(y) && IsImmediate(p)) {
    int64_t d = ImmediateValue(x) - ImmediateValue(y);
    return ImmediateInt(d < 0 ? d + ImmediateValue(p) : d);
  }
  DAG d = AddIntegers(x, NegateInteger(y));
  return IntegerSign(d) < 0 ? AddIntegers(d, p) : d;
}

DAG AddMod(DAG x, DAG y, DAG p) {
  if (IsImmediate(x) && IsImmediate(y) && IsImmediate(p)) {
    int64_t s = ImmediateValue(x) + ImmediateValue(y) - ImmediateValue(p);
    return ImmediateInt(s < 0 ? s + ImmediateValue(p) : s);
  }
  DAG s = AddIntegers(x, y);
  return CompareIntegerValues(s, p) >= 0 ? AddIntegers(s, NegateInteger(p)) : s;
}

DAG MulMod(DAG x, DAG y, DAG p) {
  if (IsImmediate(x) && IsImmediate(y) && IsImmediate(p)) {
    unsigned __int128 m = (unsigned __int128)(uint64_t)ImmediateValue(x) * (uint64_t)ImmediateValue(y);
    return ImmediateInt((int64_t)(m % (uint64_t)ImmediateValue(p)));
  }
  return ModInteger(MultiplyIntegers(x, y), p, false);
}

}  // namespace

int64_t SubtractModArrays(Word *r, const Word *s, int64_t dr, int64_t ds, DAG p) {
  if (IsWordSizeModulus(p)) return ZppolyWordSubtract((int64_t *)r, (const int64_t *)s, dr, ds, ImmediateValue(p));
  for (int64_t i = ds; i >= 0; i--) {
    DAG si = (DAG)s[i];
    if (i > dr)
      r[i] = (Word)(IsZeroWord(si) ? ImmediateInt(0) : SubMod(p, si, p));
    else
      r[i] = (Word)SubMod((DAG)r[i], si, p);
  }
  return TrimCoefficientDegree(r, dr > ds ? dr : ds, false);
}

DAG ScaleZppolyCoefficients(DAG c, DAG a, Word n, DAG p) {
  if (n == 3) return a;
  DAG r = NewZppoly(DagOp(a, 1), p, n - 3);
  if (IsWordSizeModulus(p)) {
    int64_t pv = ImmediateValue(p);
    int64_t cv = ImmediateValue(ModInteger(c, p, false));
    for (Word i = 3; i < n; i++) r[i] = (Word)(cv * (int64_t)a[i] % pv);
  } else {
    DAG cr = ModInteger(c, p, false);
    for (Word i = 3; i < n; i++) r[i] = (Word)MulMod(cr, (DAG)a[i], p);
  }
  return ZppolyNormalize(r);
}

DAG SubtractZppolys(DAG a, DAG b, DAG p) {
  Word la = DagLength(a), lb = DagLength(b), n = la > lb ? la : lb;
  DAG r = NewZppoly(DagOp(a, 1), p, n - 3);
  for (Word i = 3; i < la; i++) r[i] = a[i];
  SubtractModArrays(ZppolyCoefficients(r), ZppolyCoefficients(b), (int64_t)la - 4, (int64_t)lb - 4, p);
  return ZppolyNormalize(r);
}

DAG NegateZppoly(DAG a, DAG p) {
  DAG r = NewZppoly(DagOp(a, 1), p, DagLength(a) - 3);
  SubtractModArrays(ZppolyCoefficients(r), ZppolyCoefficients(a), -1, (int64_t)DagLength(a) - 4, p);
  return ZppolyNormalize(r);
}

DAG AddZppolys(DAG args, Word first, DAG p) {
  Word n = 3;
  for (Word i = first; i < DagLength(args); i++)
    if (DagLength(DagOp(args, i)) > n) n = DagLength(DagOp(args, i));
  DAG a1 = DagOp(args, first);
  DAG r = NewZppoly(DagOp(a1, 1), p, n - 3);
  bool raw = IsWordSizeModulus(p);
  for (Word i = first; i < DagLength(args); i++) {
    DAG a = DagOp(args, i);
    if (raw) {
      ZppolyWordAdd((int64_t *)ZppolyCoefficients(r), (const int64_t *)ZppolyCoefficients(a), (int64_t)n - 4,
                    (int64_t)DagLength(a) - 4, ImmediateValue(p));
    } else {
      for (Word k = 3; k < DagLength(a); k++) r[k] = (Word)AddMod((DAG)r[k], (DAG)a[k], p);
    }
  }
  return ZppolyNormalize(r);
}

DAG ZppolyDiff(DAG a, DAG p) {
  Word n = DagLength(a);
  if (n <= 4) return NewZppoly(DagOp(a, 1), p, 0);
  DAG r = NewZppoly(DagOp(a, 1), p, n - 4);
  if (IsWordSizeModulus(p)) {
    int64_t pv = ImmediateValue(p);
    for (Word k = n - 4; k >= 1; k--) r[2 + k] = (Word)((int64_t)(k % (Word)pv) * (int64_t)a[3 + k] % pv);
  } else {
    for (Word k = n - 4; k >= 1; k--) r[2 + k] = (Word)MulMod(ModInteger(Newint((int64_t)k), p, false), (DAG)a[3 + k], p);
  }
  return ZppolyNormalize(r);
}

DAG ZppolyEval(DAG a, DAG v, DAG p) {
  Word n = DagLength(a);
  if (n == 3) return ImmediateInt(0);
  if (IsWordSizeModulus(p)) {
    int64_t pv = ImmediateValue(p);
    return Newint(ZppolyWordEval(a, ImmediateValue(ModInteger(v, p, false)), pv));
  }
  v = ModInteger(v, p, false);
  if (n == 4) return DagOp(a, 3);
  DAG acc = (DAG)a[n - 1];
  for (Word i = n - 1; i-- > 3;) acc = AddMod(MulMod(v, acc, p), (DAG)a[i], p);
  return acc;
}

DAG ZppolyEvalList(DAG list, DAG v, DAG p) {
  DAG s = DagOp(list, 1);
  Word k = DagLength(s) - 1;
  DAG x = k == 0 ? naminstall("_X") : nullptr;
  for (Word i = 1; i <= k; i++)
    if (!IsZppolyModulo(DagOp(s, i), p)) return nullptr;
  if (k > 0) x = DagOp(DagOp(s, 1), 1);
  DAG r = NewZppoly(x, p, k);
  bool raw = IsWordSizeModulus(p);
  for (Word i = 1; i <= k; i++) r[2 + i] = IntegerAsCoefficient(ZppolyEval(DagOp(s, i), v, p), raw);
  return ZppolyNormalize(r);
}
