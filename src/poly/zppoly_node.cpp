// The ZPPOLY node: construction, normal form, the small word kernels every
// operation shares, coefficient queries and replacement, and the rules that
// decide when a polynomial may be used under a modulus.
#include "eval/errors.h"
#include "poly/zppoly.h"

namespace {

const char kMsgReplacementNumber[] = "modp1: invalid replacement term number";
const char kMsgReplacement[] = "modp1: invalid replacement term";
const char kMsgSubstitution[] = "invalid substitution into zppoly";

bool IsNonNegativeInteger(DAG e) { return IsInteger(e) && IntegerSign(e) >= 0; }

bool SameInteger(DAG a, DAG b) { return a == b || (IsInteger(a) && IsInteger(b) && CompareIntegerValues(a, b) == 0); }

// The coefficient word e stands for under z's mode, or false when e can
// equal no coefficient (not a non-negative integer; an INTPOS against raw words).
bool CoefficientWordOf(DAG z, DAG e, Word *w) {
  if (!IsNonNegativeInteger(e)) return false;
  if (!ZppolyHasRawCoefficients(z)) {
    *w = (Word)e;
    return true;
  }
  if (!IsImmediate(e)) return false;
  *w = (Word)ImmediateValue(e);
  return true;
}

}  // namespace

DAG NewZppoly(DAG x, DAG p, Word coefficients) {
  DAG z = newl4(coefficients + 3, DagTypeBits(ZPPOLY), x, p);
  Word zero = ZeroCoefficientWord(p);
  for (Word i = 3; i < coefficients + 3; i++) z[i] = zero;
  return z;
}

int64_t TrimCoefficientDegree(const Word *a, int64_t d, bool raw) {
  while (d >= 0 && IsZeroCoefficientWord(a[d], raw)) d--;
  return d;
}

DAG ZppolyNormalize(DAG z) {
  Word n = DagLength(z);
  int64_t d = TrimCoefficientDegree(ZppolyCoefficients(z), (int64_t)n - 4, ZppolyHasRawCoefficients(z));
  return ShrinkDag(z, n, (Word)(d + 4));
}

int64_t ZppolyDegree(DAG z) { return DagLength(z) >= 5 ? (int64_t)DagLength(z) - 4 : 0; }

int64_t ZppolyWordAdd(int64_t *target, const int64_t *source, int64_t dt, int64_t ds, int64_t p) {
  int64_t i = 0;
  for (; i <= ds && i <= dt; i++) {
    int64_t s = target[i] + source[i] - p;
    target[i] = s < 0 ? s + p : s;
  }
  for (; i <= ds; i++) target[i] = source[i];
  int64_t d = dt > ds ? dt : ds;
  while (d >= 0 && target[d] == 0) d--;
  return d;
}

int64_t ZppolyWordSubtract(int64_t *target, const int64_t *source, int64_t dt, int64_t ds, int64_t p) {
  int64_t i = 0;
  for (; i <= ds && i <= dt; i++) {
    int64_t s = target[i] - source[i];
    target[i] = s < 0 ? s + p : s;
  }
  for (; i <= ds; i++) target[i] = source[i] == 0 ? 0 : p - source[i];
  int64_t d = dt > ds ? dt : ds;
  while (d >= 0 && target[d] == 0) d--;
  return d;
}

void ZppolyWordScale(int64_t c, int64_t *a, int64_t d, int64_t p) {
  for (int64_t i = 0; i <= d; i++) a[i] = c * a[i] % p;
}

int64_t ZppolyWordEval(DAG z, int64_t v, int64_t p) {
  int64_t acc = 0;
  for (Word i = DagLength(z); i-- > 3;) acc = (v * acc + (int64_t)z[i]) % p;
  return acc;
}

bool ZppolyHasCoefficient(DAG z, DAG e) {
  Word w;
  if (!CoefficientWordOf(z, e, &w)) return false;
  for (Word i = 3; i < DagLength(z); i++)
    if (z[i] == w) return true;
  return false;
}

int64_t ZppolyCountCoefficient(DAG z, DAG e) {
  Word w;
  if (!CoefficientWordOf(z, e, &w)) return 0;
  int64_t count = 0;
  const Word *c = ZppolyCoefficients(z);
  for (Word i = 0, n = DagLength(z) - 3; i < n; i++) count += c[i] == w;
  return count;
}

DAG ZppolyReplaceTerm(DAG z, int64_t i, DAG v) {
  if (i < 1) KernelException(kMsgReplacementNumber);
  DAG p = DagOp(z, 2);
  if (!IsNonNegativeInteger(v) || CompareIntegerValues(v, p) >= 0) KernelException(kMsgReplacement);
  bool raw = ZppolyHasRawCoefficients(z);
  Word n = DagLength(z);
  if ((Word)i + 2 < n) {
    DAG copy = ShallowCopyDag(z);
    copy[i + 2] = IntegerAsCoefficient(v, raw);
    return ZppolyNormalize(copy);
  }
  if (IsZeroWord(v)) return z;
  DAG copy = NewZppoly(DagOp(z, 1), p, (Word)i);
  for (Word k = 3; k < n; k++) copy[k] = z[k];
  copy[i + 2] = IntegerAsCoefficient(v, raw);
  return copy;
}

static DAG SubstituteInUnivariate(DAG z, DAG a, DAG b) {
  bool raw = ZppolyHasRawCoefficients(z);
  Word wa = IntegerAsCoefficient(a, raw), wb = IntegerAsCoefficient(b, raw);
  if (raw && !IsImmediate(a)) return z;
  DAG copy = nullptr;
  for (Word i = 3; i < DagLength(z); i++) {
    if (z[i] != wa) continue;
    if (copy == nullptr) copy = ShallowCopyDag(z);
    copy[i] = wb;
  }
  return copy == nullptr ? z : ZppolyNormalize(copy);
}

DAG ZppolySubstituteCoefficient(DAG z, DAG a, DAG b) {
  if (a == b || !IsNonNegativeInteger(a)) return z;
  DAG p = DagOp(z, 2);
  if (!IsNonNegativeInteger(b) || CompareIntegerValues(b, p) > 0) KernelException(kMsgSubstitution);
  if (SameInteger(b, p)) return z;
  if (!IsType(DagOp(z, 1), EXPSEQ)) return SubstituteInUnivariate(z, a, b);
  DAG copy = nullptr;
  for (Word i = 3; i < DagLength(z); i++) {
    DAG c = DagOp(z, i);
    DAG r = IsType(c, ZPPOLY) ? SubstituteInUnivariate(c, a, b) : c;
    if (r == c) continue;
    if (copy == nullptr) copy = ShallowCopyDag(z);
    DagOp(copy, i) = r;
  }
  if (copy == nullptr) return z;
  Word n = DagLength(copy), m = n;
  while (m > 3 && IsType(DagOp(copy, m - 1), ZPPOLY) && DagLength(DagOp(copy, m - 1)) == 3) m--;
  return ShrinkDag(copy, n, m);
}

bool IsZppolyModulo(DAG v, DAG p) {
  if (!IsType(v, ZPPOLY) || DagLength(v) < 3 || IsType(DagOp(v, 1), EXPSEQ)) return false;
  DAG m = DagOp(v, 2);
  if (SameInteger(m, p)) return true;
  if (!IsInteger(m) || !IsInteger(p)) return false;
  return IsWordSizeModulus(m) == IsWordSizeModulus(p) && CompareIntegerValues(p, m) > 0;
}

bool AreCompatibleZppolys(DAG v, DAG w, DAG p) {
  return IsZppolyModulo(v, p) && IsZppolyModulo(w, p) && DagOp(v, 1) == DagOp(w, 1);
}

bool AreZppolysCompatibleSequence(DAG args, Word first, DAG p) {
  Word n = DagLength(args);
  if (first >= n) return false;
  DAG a1 = DagOp(args, first);
  for (Word i = first; i < n; i++) {
    DAG a = DagOp(args, i);
    if (!IsZppolyModulo(a, p) || DagOp(a, 1) != DagOp(a1, 1)) return false;
  }
  return true;
}

bool IsBivariateZppolyModulo(DAG v, DAG p) {
  if (!IsType(v, ZPPOLY) || DagLength(v) < 3) return false;
  DAG vars = DagOp(v, 1);
  if (!IsType(vars, EXPSEQ) || DagLength(vars) != 3) return false;
  for (Word i = 3; i < DagLength(v); i++)
    if (!IsZppolyModulo(DagOp(v, i), p)) return false;
  return true;
}

bool IsResidueListModulo(DAG l, DAG p) {
  if (!IsType(l, LIST)) return false;
  DAG s = DagOp(l, 1);
  for (Word i = 1; i < DagLength(s); i++) {
    DAG e = DagOp(s, i);
    if (!IsNonNegativeInteger(e) || CompareIntegerValues(e, p) >= 0) return false;
  }
  return true;
}

bool IsZppolyConstant(DAG a, DAG c) {
  if (!IsType(a, ZPPOLY) || DagLength(a) != 4 || !IsInteger(c)) return false;
  if (ZppolyHasRawCoefficients(a)) return IsImmediate(c) && (int64_t)a[3] == ImmediateValue(c);
  return (DAG)a[3] == c;
}
