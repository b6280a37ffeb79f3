// Bivariate ZPPOLYs without arithmetic between coefficients: building from
// coefficients, a coefficient in either indeterminate, the values of the
// coefficients at a point, replacing, selecting and shifting terms,
// transposing, and a procedure applied coefficientwise. A bivariate a has
// word 1 the EXPSEQ (x, y), word 2 the modulus and then ZPPOLYs in y.
#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "poly/poly.h"
#include "poly/zppoly.h"
#include "simplify/simplify.h"

namespace {

const char kMsgBuild[] = "modp2: invalid arguments to Build";
const char kMsgTermNumber[] = "modp2: invalid replacement term number";
const char kMsgTerm[] = "modp2: invalid replacement term";
const char kMsgRange[] = "modp2: invalid range in SubPoly";
const char kMsgZip[] = "modp2: invalid arguments to Zip";
const char kMsgZipResult[] = "modp2: invalid Zip function result";
// A node's length field holds 32 bits.
const char kMsgTooLarge[] = "object too large";

DAG Outer(DAG a) { return DagOp(DagOp(a, 1), 1); }
DAG Inner(DAG a) { return DagOp(DagOp(a, 1), 2); }
DAG Pair(DAG x, DAG y) { return new3(DagTypeBits(EXPSEQ), x, y); }
bool IsZeroZppoly(DAG c) { return IsType(c, ZPPOLY) && DagLength(c) == 3; }

// A bivariate of that many coefficients, each the zero polynomial given.
DAG NewBivariate(DAG indeterminates, DAG p, Word coefficients, DAG zero) {
  DAG z = newl4(coefficients + 3, DagTypeBits(ZPPOLY), indeterminates, p);
  for (Word i = 3; i < coefficients + 3; i++) DagOp(z, i) = zero;
  return z;
}

// The coefficient of y^j of a univariate ZPPOLY as a word of its mode.
Word CoefficientWord(DAG c, int64_t j, bool raw) {
  if (j < 0 || (Word)j + 3 >= DagLength(c)) return raw ? 0 : (Word)ImmediateInt(0);
  return c[3 + j];
}

// The transposition shared by VarSwap and VarSwapSwap: coefficient j of the
// result is the ZPPOLY in `label` of the coefficients of y^j.
DAG Transpose(DAG a, DAG indeterminates, DAG label) {
  DAG p = DagOp(a, 2);
  int64_t D = BivariateDegree2(a);
  Word n = DagLength(a);
  DAG r = NewBivariate(indeterminates, p, (Word)D + 1, nullptr);
  bool raw = IsWordSizeModulus(p);
  for (int64_t j = 0; j <= D; j++) {
    DAG c = NewZppoly(label, p, n - 3);
    for (Word k = 3; k < n; k++) c[k] = CoefficientWord(DagOp(a, k), j, raw);
    DagOp(r, 3 + (Word)j) = ZppolyNormalize(c);
  }
  return TrimBivariateZppoly(r);
}

}  // namespace

DAG TrimBivariateZppoly(DAG a) {
  Word n = DagLength(a), m = n;
  while (m > 3 && IsZeroZppoly(DagOp(a, m - 1))) m--;
  return m == n ? a : ShrinkDag(a, n, m);
}

DAG BivariateSubstituteCoefficient(DAG a, DAG from, DAG to) { return ZppolySubstituteCoefficient(a, from, to); }

DAG BivariateBuild(DAG args, DAG p) {
  Word n = DagLength(args) - 1;
  if (n == 3 && IsType(DagOp(args, 1), LIST)) {
    DAG L = DagOp(DagOp(args, 1), 1), y = DagOp(args, 3), zero = NewZppoly(y, p, 0);
    Word k = DagLength(L) - 1;
    for (Word i = 1; i <= k; i++) {
      DAG e = DagOp(L, i);
      if (!IsInteger(e) || IntegerSign(e) < 0 || CompareIntegerValues(e, p) >= 0) KernelException(kMsgBuild);
    }
    DAG r = NewBivariate(Pair(DagOp(args, 2), y), p, k, zero);
    for (Word i = 1; i <= k; i++) {
      DAG e = DagOp(L, i);
      if (IsZeroWord(e)) continue;
      DAG c = NewZppoly(y, p, 1);
      c[3] = IntegerAsCoefficient(e, IsWordSizeModulus(p));
      DagOp(r, 2 + i) = c;
    }
    return TrimBivariateZppoly(r);
  }
  DAG x = DagOp(args, n - 1), y = DagOp(args, n);
  DAG r = NewBivariate(Pair(x, y), p, n - 2, nullptr);
  for (Word i = 1; i + 2 <= n; i++) {
    DAG c = DagOp(args, i);
    if (!IsType(c, ZPPOLY) || DagOp(c, 2) != p || DagOp(c, 1) != y) {
      dispose(r, DagLength(r), CurrentThreadState());
      KernelException(kMsgBuild);
    }
    DagOp(r, 2 + i) = c;
  }
  return TrimBivariateZppoly(r);
}

DAG BivariateCoeff1(DAG a, DAG i) {
  if (!IsImmediate(i) || ImmediateValue(i) + 3 >= (int64_t)DagLength(a)) return NewZppoly(Inner(a), DagOp(a, 2), 0);
  return DagOp(a, 3 + (Word)ImmediateValue(i));
}

DAG BivariateCoeff2(DAG a, DAG j) {
  DAG p = DagOp(a, 2);
  Word n = DagLength(a);
  if (n == 3) return NewZppoly(Outer(a), p, 0);
  bool raw = IsWordSizeModulus(p);
  int64_t jj = IsImmediate(j) ? ImmediateValue(j) : -1;
  DAG r = NewZppoly(Outer(a), p, n - 3);
  for (Word k = 3; k < n; k++) r[k] = CoefficientWord(DagOp(a, k), jj, raw);
  return ZppolyNormalize(r);
}

int64_t BivariateDegree2(DAG a) {
  int64_t d = 0;
  for (Word k = 3; k < DagLength(a); k++) {
    int64_t e = ZppolyDegree(DagOp(a, k));
    if (e > d) d = e;
  }
  return d;
}

DAG BivariateEval2(DAG a, DAG v, DAG p) {
  Word n = DagLength(a);
  DAG m = DagOp(a, 2);
  // The values are the coefficients of a polynomial in the outer indeterminate.
  DAG r = NewZppoly(Outer(a), m, n - 3);
  if (IsWordSizeModulus(m)) {
    int64_t pv = ImmediateValue(m);
    int64_t w = IsImmediate(v) ? ImmediateValue(v) % pv : ImmediateValue(ModInteger(v, m, false));
    if (w < 0) w += pv;
    for (Word k = 3; k < n; k++) r[k] = (Word)ZppolyWordEval(DagOp(a, k), w, pv);
  } else {
    // Modulo a's own modulus, which may lie below the call's p.
    for (Word k = 3; k < n; k++) DagOp(r, k) = ZppolyEval(DagOp(a, k), v, m);
  }
  return ZppolyNormalize(r);
}

bool BivariateIsOne(DAG a) {
  if (DagLength(a) != 4) return false;
  DAG c = DagOp(a, 3);
  return IsType(c, ZPPOLY) && DagLength(c) == 4 && c[3] == OneCoefficientWord(DagOp(c, 2));
}

DAG BivariateReplaceTerm(DAG a, DAG i, DAG c) {
  if (!IsInteger(i) || IntegerSign(i) < 1) KernelException(kMsgTermNumber);
  if (!IsType(c, ZPPOLY) || DagOp(c, 1) != Inner(a) || DagOp(c, 2) != DagOp(a, 2)) KernelException(kMsgTerm);
  int64_t t = IntegerValue(i);
  Word n = DagLength(a);
  if (t <= (int64_t)n - 3) {
    DAG r = ShallowCopyDag(a);
    DagOp(r, (Word)t + 2) = c;
    return TrimBivariateZppoly(r);
  }
  if (IsZeroZppoly(c)) return a;
  if ((uint64_t)t > kLengthMask - 3) KernelException(kMsgTooLarge);
  DAG r = NewBivariate(DagOp(a, 1), DagOp(a, 2), (Word)t, NewZppoly(Inner(a), DagOp(a, 2), 0));
  for (Word k = 3; k < n; k++) DagOp(r, k) = DagOp(a, k);
  DagOp(r, (Word)t + 2) = c;
  return r;
}

DAG BivariateSubPoly(DAG a, int64_t lo, int64_t hi) {
  if (lo < 1 || lo > hi + 1) KernelException(kMsgRange);
  int64_t terms = (int64_t)DagLength(a) - 3;
  if (lo == 1 && hi >= terms) return a;
  int64_t top = hi < terms ? hi : terms;
  if (lo > top) return NewBivariate(DagOp(a, 1), DagOp(a, 2), 0, nullptr);
  DAG r = NewBivariate(DagOp(a, 1), DagOp(a, 2), (Word)(top - lo + 1), nullptr);
  for (int64_t t = lo; t <= top; t++) DagOp(r, (Word)(t - lo) + 3) = DagOp(a, (Word)t + 2);
  return TrimBivariateZppoly(r);
}

DAG BivariateShift(DAG a, int64_t s) {
  Word n = DagLength(a);
  if (s == 0 || n == 3) return a;
  if ((int64_t)n + s < 4) return NewBivariate(DagOp(a, 1), DagOp(a, 2), 0, nullptr);
  if ((int64_t)n + s > (int64_t)kLengthMask) KernelException(kMsgTooLarge);
  DAG r = NewBivariate(DagOp(a, 1), DagOp(a, 2), (Word)((int64_t)n + s - 3), NewZppoly(Inner(a), DagOp(a, 2), 0));
  for (int64_t k = (int64_t)n - 1; k >= 3 && k + s >= 3; k--) DagOp(r, (Word)(k + s)) = DagOp(a, (Word)k);
  return r;
}

DAG BivariateVarSwap(DAG a) {
  DAG swapped = Pair(Inner(a), Outer(a));
  if (DagLength(a) == 3) return NewBivariate(swapped, DagOp(a, 2), 0, nullptr);
  return Transpose(a, swapped, Outer(a));
}

DAG BivariateVarSwapSwap(DAG a) {
  if (DagLength(a) == 3) return a;
  return Transpose(a, DagOp(a, 1), Inner(a));
}

DAG BivariateZip(DAG f, DAG polys, DAG p) {
  (void)p;
  Word k = DagLength(polys) - 1, N = 0;
  for (Word i = 1; i <= k; i++) {
    DAG a = DagOp(polys, i);
    if (!IsType(a, ZPPOLY) || !IsType(DagOp(a, 1), EXPSEQ) || DagLength(DagOp(a, 1)) != 3) KernelException(kMsgZip);
    if (DagLength(a) > N) N = DagLength(a);
  }
  DAG a1 = DagOp(polys, 1), y = Inner(a1), m = DagOp(a1, 2);
  DAG missing = NewZppoly(y, m, 0);
  DAG r = NewBivariate(DagOp(a1, 1), m, N - 3, missing);
  _ThreadLocalData *state = CurrentThreadState();
  for (Word j = 3; j < N; j++) {
    DAG args = newl2(k + 1, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= k; i++) {
      DAG a = DagOp(polys, i);
      DagOp(args, i) = j < DagLength(a) ? DagOp(a, j) : missing;
    }
    DAG v = eval(Simplify(newFUNCTION(f, args), 1, state), nullptr, state);
    if (!IsType(v, ZPPOLY) || DagOp(v, 2) != m || DagOp(v, 1) != y) {
      dispose(r, DagLength(r), state);
      KernelException(kMsgZipResult);
    }
    DagOp(r, j) = v;
  }
  return TrimBivariateZppoly(r);
}
