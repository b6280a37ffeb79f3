// Remainder, quotient and inverse of recursive dense polynomials over the
// rationals, GF(p) and extension towers that need not be fields: a
// non-invertible leading coefficient stops the work with the factor of the
// minimal polynomial it exposed ("inverse does not exist, %1").
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "poly/rpoly.h"
#include "poly/wordpoly.h"
#include "poly/zppoly.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG Zero() { return ImmediateInt(0); }
DAG Simplified(DAG x) { return SimplifyValue(x, S()); }

void SetQuotient(DAG *quotient, DAG q) {
  if (quotient != nullptr) *quotient = Simplified(q);
}

// Positions first..last (1-based) of a coefficient EXPSEQ as a new sequence.
DAG CoefficientRange(DAG s, Word first, Word last) {
  if (last < first) return Zero();
  return FinishRecPolyCoefficients(NewDagFromWords(s, first, last - first + 1));
}

// The remainder is the working copy cut after position v (1-based).
DAG RemainderOfCopy(DAG s, Word v) {
  if (v == 0) return Zero();
  if (v + 1 < DagLength(s)) DeleteDagWords(s, v + 1, DagLength(s) - 1 - v);
  return FinishRecPolyCoefficients(s);
}

// Univariate division modulo p on ZPPOLYs.
DAG DivideUnivariate(DAG a, DAG b, DAG p, DAG *quotient) {
  DAG z = RecPolyIndeterminate(S());
  DAG A = RecPolyToZppoly(a, z, p, nullptr), B = RecPolyToZppoly(b, z, p, nullptr);
  if (DagLength(B) == 3) RaiseRecPolyDivisionByZero();
  DAG Q = nullptr, R = nullptr;
  ZppolyDivide(A, B, quotient != nullptr ? &Q : nullptr, &R, p);
  if (Q != nullptr) SetQuotient(quotient, ZppolyToRecPoly(Q, true));
  DisposeTemporary(B, R);
  DisposeTemporary(A, R);
  return ZppolyToRecPoly(R, true);
}

// Division in the main indeterminate over the coefficient ring (numbers for
// n = 1, else tower elements), the quotient kept in the dividend's upper
// positions.
DAG DivideGeneral(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p, DAG *quotient) {
  DAG lc = RecPolyElements(b)[RecPolyLength(b) - 1];
  DAG inverse = IsRecPolyConstantOne(lc) ? nullptr : recinv(lc, n - 1, tower, c, p);
  const DAG *y = RecPolyElements(b);
  Word top = (Word)RecPolyLength(a), X = (Word)RecPolyLength(b);
  DAG s = ShallowCopyDag(DagOp(a, 1));
  Word V = top;
  while (V >= X) {
    DAG q = DagOp(s, V);
    if (inverse != nullptr) q = recmul(inverse, q, n - 1, tower, c, p);
    DagOp(s, V) = q;
    for (Word i = X - 1; i >= 1; i--)
      DagOp(s, V - X + i) = RecPolySubtract(DagOp(s, V - X + i), recmul(q, y[i - 1], n - 1, tower, c, p), n - 1, p);
    V--;
    while (V >= 1 && IsZeroValue(DagOp(s, V))) V--;
  }
  if (quotient != nullptr) SetQuotient(quotient, CoefficientRange(s, X, top));
  return RemainderOfCopy(s, V);
}

// ---- Word-size division over GF(p)[z]/(m) ----

// Arrays of residues modulo m (monic or not) and the arithmetic on them.
struct ExtensionWords {
  const int64_t *m;
  int64_t dm, p, inverseLc;
  int64_t *product, *quotientArea;  // 2 dm + 1 and dm + 1 words

  // out := x * y rem m; answers its degree.
  int64_t Multiply(const int64_t *x, int64_t dx, const int64_t *y, int64_t dy, int64_t *out) const {
    if (dx < 0 || dy < 0) return -1;
    int64_t d = MultiplyWordArrays(x, y, product, dx, dy, p);
    if (d >= dm) d = WordArrayRemainder(product, m, quotientArea, d, dm, inverseLc, p);
    for (int64_t i = 0; i <= d; i++) out[i] = product[i];
    return d;
  }
};

// The inverse of l modulo m by the extended Euclidean algorithm on words:
// answers its degree (in out), or raises the zero-divisor report with the
// monic gcd when l and m share a factor.
int64_t InverseModuloExtension(const int64_t *l, int64_t dl, DAG m, const ExtensionWords &e, int64_t *work,
                               int64_t *out) {
  int64_t w = 2 * e.dm + 3;
  int64_t *r0 = work, *r1 = r0 + w, *s0 = r1 + w, *s1 = s0 + w, *q = s1 + w, *t = q + w;
  for (int64_t i = 0; i <= e.dm; i++) r0[i] = e.m[i];
  for (int64_t i = 0; i <= dl; i++) r1[i] = l[i];
  int64_t d0 = e.dm, d1 = dl, e0 = -1, e1 = 0;
  s1[0] = 1;
  while (d1 >= 0) {
    int64_t inv = InverseModWord(r1[d1], e.p);
    if (inv == 0) RaiseNoModularInverse();
    int64_t d2 = WordArrayRemainder(r0, r1, q, d0, d1, inv, e.p);
    int64_t dq = d0 - d1;
    // s0 - q s1; the cofactors stay below deg m.
    int64_t dp = MultiplyWordArrays(q, s1, t, dq, e1, e.p);
    int64_t e2 = dp < 0 ? e0 : ZppolyWordSubtract(s0, t, e0, dp, e.p);
    std::swap(r0, r1), std::swap(s0, s1);
    d0 = d1, d1 = d2, e0 = e1, e1 = e2;
  }
  int64_t c = InverseModWord(r0[d0], e.p);
  ZppolyWordScale(c, r0, d0, e.p);
  if (d0 > 0) {
    DAG factor = WordsToRecPoly(r0, d0);
    RaiseTowerZeroDivisor(ImmediateInt(e.p), 1, &m, factor);
  }
  ZppolyWordScale(c, s0, e0, e.p);
  for (int64_t i = 0; i <= e0; i++) out[i] = s0[i];
  return e0;
}

// ---- The word-size tower inverse ----

}  // namespace

// ---------------------------------------------------------------------------
// recrem
// ---------------------------------------------------------------------------

DAG recrem(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p, DAG *quotient) {
  // The divisor's leading coefficient is its top non-zero one.
  b = RecPolyWithoutZeroTop(b);
  if (IsZeroRecPoly(b)) RaiseRecPolyDivisionByZero();
  if (IsZeroRecPoly(a)) {
    SetQuotient(quotient, Zero());
    return Zero();
  }
  if (n == 0) {
    // Two numbers: an exact quotient over the field.
    DAG inv = recinv(b, 0, nullptr, 0, p);
    SetQuotient(quotient, recmul(a, inv, 0, nullptr, 0, p));
    return Zero();
  }
  if (RecPolyLength(a) < RecPolyLength(b)) {
    SetQuotient(quotient, Zero());
    return a;
  }
  // A tower covering the main indeterminate too leaves the coefficients in
  // the ring of its lower levels.
  if (c >= n) tower += c - n + 1, c = n - 1;
  bool modular = !IsZeroValue(p);
  if (n == 1 && modular) return DivideUnivariate(a, b, p, quotient);
  if (n == 2 && c == 1 && modular) return DivideOverExtension(a, b, tower[0], p, quotient);
  return DivideGeneral(a, b, n, tower, c, p, quotient);
}

// ---------------------------------------------------------------------------
// Division over one simple extension
// ---------------------------------------------------------------------------

namespace {

// m is taken modulo p without zero top coefficients (into *reduced; the
// reports name m as given), and coefficients of degree deg m or more and
// leaves beyond [0, p) are reduced first (the word form sizes its records for
// reduced ones); then a zero divisor raises, and a zero or shorter dividend
// is its own remainder with quotient 0 (answered: true).
bool PrepareExtensionDivision(DAG *a, DAG *b, DAG m, DAG *reduced, DAG p, DAG *quotient, DAG *answer) {
  if (IsZeroValue(*b)) RaiseRecPolyDivisionByZero();
  DAG holder = nullptr;
  *reduced = *RecPolyReducedTower(&m, 1, p, &holder);
  if (IsZeroValue(*reduced)) RaiseRecPolyDivisionByZero();
  *a = RecPolyReduceOverTower(*a, 2, reduced, 1, p);
  *b = RecPolyReduceOverTower(*b, 2, reduced, 1, p);
  if (IsZeroValue(*b)) RaiseRecPolyDivisionByZero();
  if (!IsZeroValue(*a) && RecPolyLength(*a) >= RecPolyLength(*b)) return false;
  SetQuotient(quotient, Zero());
  *answer = IsZeroValue(*a) ? Zero() : *a;
  return true;
}

// The quotient's coefficients over one extension, all 0 at first; null when
// no quotient is wanted.
DAG QuotientSequence(DAG *quotient, Word count) {
  if (quotient == nullptr) return nullptr;
  DAG Q = newl2(count + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= count; i++) DagOp(Q, i) = Zero();
  return Q;
}

}  // namespace

DAG DivideOverExtension(DAG a, DAG b, DAG m, DAG p, DAG *quotient) {
  if (IsWordSizeCharacteristic(p)) return DivideOverExtensionWord(a, b, m, ImmediateValue(p), quotient);
  DAG answer, mr;
  if (PrepareExtensionDivision(&a, &b, m, &mr, p, quotient, &answer)) return answer;

  _ThreadLocalData *st = S();
  DAG z = RecPolyIndeterminate(st);
  DAG M = RecPolyToZppoly(mr, z, p, nullptr);
  if (DagLength(M) < 4) RaiseRecPolyDivisionByZero();
  DAG A = ZppolyCoefficientSequence(a, z, p), B = ZppolyCoefficientSequence(b, z, p);
  Word top = DagLength(A) - 1, X = DagLength(B) - 1;
  DAG lc = DagOp(B, X), inverse = nullptr;
  if (!(DagLength(lc) == 4 && IsZppolyConstant(lc, ImmediateInt(1)))) {
    DAG s;
    DAG g = ZppolyGcdex(lc, M, &s, p);
    if (DagLength(g) != 4) RaiseTowerZeroDivisor(p, 1, &m, ZppolyToRecPoly(g, false));
    inverse = s;
  }
  auto reduced = [&](DAG x) {
    if (DagLength(x) < DagLength(M)) return x;
    DAG r;
    ZppolyDivide(x, M, nullptr, &r, p);
    return r;
  };
  DAG Q = QuotientSequence(quotient, top - X + 1);
  DAG zero = NewZppoly(z, p, 0);
  Word V = top;
  while (V >= X) {
    DAG t = DagOp(A, V);
    t = reduced(inverse != nullptr ? MultiplyZppolys(t, inverse, p) : t);
    if (Q != nullptr) DagOp(Q, V - X + 1) = ZppolyToRecPoly(t, false);
    DagOp(A, V) = zero;
    for (Word i = X - 1; i >= 1; i--) {
      DAG product = reduced(MultiplyZppolys(t, DagOp(B, i), p));
      DagOp(A, V - X + i) = SubtractZppolys(DagOp(A, V - X + i), product, p);
    }
    V--;
    while (V >= 1 && DagLength(DagOp(A, V)) == 3) V--;
  }
  if (Q != nullptr) SetQuotient(quotient, FinishRecPolyCoefficients(Q));
  DAG r = newl2(V + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= V; i++) DagOp(r, i) = ZppolyToRecPoly(DagOp(A, i), false);
  DisposeZppolySequence(B);
  DisposeTemporary(M, nullptr);
  return V == 0 ? Zero() : FinishRecPolyCoefficients(r);
}

DAG DivideOverExtensionWord(DAG a, DAG b, DAG m, int64_t p, DAG *quotient) {
  DAG answer, mr;
  if (PrepareExtensionDivision(&a, &b, m, &mr, ImmediateInt(p), quotient, &answer)) return answer;
  _ThreadLocalData *st = S();
  int64_t la = RecPolyLength(a), lb = RecPolyLength(b);
  int64_t lm = RecPolyLength(mr);
  // Layout: m, the coefficients of a and of b (deg m words each, with their
  // degrees), the product and quotient areas, the multiplier t, the
  // inverse of lc(b) and the six work arrays of the inverse computation.
  int64_t dmBound = lm, w = 2 * dmBound + 3;
  Word words = 1 + (Word)(lm + 1 + (la + lb) * (dmBound + 1) + 2 * w + 2 * w + 6 * w);
  DAG buffer = GrowWordScratchBuffer(words, st);
  int64_t *at = (int64_t *)(buffer + 1);
  // Each univariate list as its degree word and residues.
  auto write = [p](int64_t *destination, DAG x) { RecPolyToWordArray(destination, x, nullptr, 1, p); };
  write(at, mr);
  int64_t dm = at[0], *mw = at + 1;
  at += lm + 1;
  if (dm < 0) RaiseRecPolyDivisionByZero();
  int64_t invLcm = InverseModWord(mw[dm], p);
  if (invLcm == 0) RaiseNoModularInverse();
  int64_t *A = at, *B = A + la * (dmBound + 1);
  at = B + lb * (dmBound + 1);
  auto coefficient = [&](int64_t *base, int64_t i) { return base + i * (dmBound + 1) + 1; };
  auto degree = [&](int64_t *base, int64_t i) -> int64_t & { return base[i * (dmBound + 1)]; };
  ExtensionWords e{mw, dm, p, invLcm, at, at + w};
  at += 2 * w;
  int64_t *t = at, *inverse = at + w;
  at += 2 * w;
  for (int64_t i = 0; i < la; i++) write(&degree(A, i), RecPolyElements(a)[i]);
  for (int64_t i = 0; i < lb; i++) write(&degree(B, i), RecPolyElements(b)[i]);
  int64_t X = lb - 1;
  int64_t *lcb = coefficient(B, X);
  int64_t dlc = degree(B, X);
  bool one = dlc == 0 && lcb[0] == 1;
  int64_t dinv = one ? 0 : InverseModuloExtension(lcb, dlc, m, e, at, inverse);
  DAG Q = QuotientSequence(quotient, (Word)(la - lb + 1));
  int64_t V = la - 1;
  while (V >= X) {
    int64_t dt;
    if (one) {
      dt = degree(A, V);
      for (int64_t i = 0; i <= dt; i++) t[i] = coefficient(A, V)[i];
    } else {
      dt = e.Multiply(coefficient(A, V), degree(A, V), inverse, dinv, t);
    }
    if (Q != nullptr) DagOp(Q, (Word)(V - X + 1)) = WordsToRecPoly(t, dt);
    degree(A, V) = -1;
    for (int64_t i = X - 1; i >= 0; i--) {
      int64_t *target = coefficient(A, V - X + i);
      int64_t *product = at;
      int64_t dp = e.Multiply(t, dt, coefficient(B, i), degree(B, i), product);
      if (dp >= 0) degree(A, V - X + i) = ZppolyWordSubtract(target, product, degree(A, V - X + i), dp, p);
    }
    V--;
    while (V >= 0 && degree(A, V) < 0) V--;
  }
  if (Q != nullptr) SetQuotient(quotient, FinishRecPolyCoefficients(Q));
  if (V < 0) return Zero();
  DAG r = newl2((Word)V + 2, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i <= V; i++) DagOp(r, (Word)i + 1) = WordsToRecPoly(coefficient(A, i), degree(A, i));
  return FinishRecPolyCoefficients(r);
}

// ---------------------------------------------------------------------------
// recinv
// ---------------------------------------------------------------------------

DAG RecPolyInverseWord(DAG a, const DAG *tower, int64_t k, int64_t p) {
  DAG P = ImmediateInt(p);
  // The report names the minimal polynomials as given.
  const DAG *given = tower;
  DAG holder = nullptr;
  tower = RecPolyReducedTower(tower, k, P, &holder);
  a = RecPolyReduceOverTower(a, k, tower, k, P);
  if (IsZeroValue(a)) RaiseRecPolyDivisionByZero();
  std::vector<int64_t> strides((size_t)k + 3, 0);
  int64_t towerWords = ComputeWordStrides(tower, (Word)k, strides.data());
  int64_t s = strides[(size_t)k];
  int64_t scratch = WordPolyInverseScratch((Word)(k - 1), strides.data());
  DAG buffer = GrowWordScratchBuffer((Word)(towerWords + 2 * s + scratch + 1), CurrentThreadState());
  int64_t *x = (int64_t *)(buffer + 1), *out = x + s, *work = out + s, *words = work + scratch;
  WriteWordTower(words, tower, (Word)k, strides.data(), p);
  RecPolyToWordArray(x, a, strides.data(), (Word)k, p);
  int64_t f = WordPolyInverse(x, out, (Word)(k - 1), strides.data(), words, p, p * p, work);
  if (f == kWordPolySuccess) return WordArrayToRecPoly(out, strides.data(), (Word)k);
  DAG factor = WordArrayToRecPoly(out, strides.data(), (Word)(f + 1));
  RaiseTowerZeroDivisor(P, f + 1, given + (k - (f + 1)), factor);
}

DAG recinv(DAG a, int64_t n, const DAG *tower, int64_t k, DAG p) {
  if (IsZeroRecPoly(a)) RaiseRecPolyDivisionByZero();
  bool modular = !IsZeroValue(p);
  if (n == 0) {
    DAG r = PowerNumberByWord(a, -1);
    return modular ? ModExpression(r, p, false) : r;
  }
  a = RecPolyWithoutZeroTop(a);
  if (IsZeroRecPoly(a)) RaiseRecPolyDivisionByZero();
  if (k > n) tower += k - n, k = n;
  if (k < n) {
    // Free indeterminates: only an element constant in them is a unit.
    if (RecPolyLength(a) != 1) RaiseRecPolyDivisionByZero();
    DAG r = recinv(RecPolyElements(a)[0], n - 1, tower, k, p);
    return new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), r));
  }
  if (modular && n == 1) {
    DAG z = RecPolyIndeterminate(S());
    DAG A = RecPolyToZppoly(a, z, p, nullptr);
    if (DagLength(A) == 3) RaiseRecPolyDivisionByZero();
    DAG M = RecPolyToZppoly(tower[0], z, p, nullptr);
    DAG s;
    DAG g = ZppolyGcdex(A, M, &s, p);
    DisposeTemporary(A, g, s);
    DisposeTemporary(M, g, s);
    if (ZppolyArrayDegree(g) >= 1) RaiseTowerZeroDivisor(p, 1, tower, ZppolyToRecPoly(g, false));
    return ZppolyToRecPoly(s, true);
  }
  if (IsWordSizeCharacteristic(p) && IsWordTower(tower, k)) return RecPolyInverseWord(a, tower, k, ImmediateValue(p));

  // The extended Euclidean algorithm in the main indeterminate over the ring
  // of the lower levels: r a = g and h a = l modulo the top minimal polynomial.
  const DAG *below = tower + 1;
  int64_t kb = k - 1;
  DAG li = recinv(RecPolyElements(a)[RecPolyLength(a) - 1], n - 1, below, kb, p);
  DAG g = scamul(li, a, n, below, kb, p);
  DAG r = scamul(li, RecPolyConstant(ImmediateInt(1), n), n, below, kb, p);
  DAG l = tower[0], h = Zero();
  DAG nWord = ImmediateInt(n);
  while (!IsZeroRecPoly(l = RecPolyWithoutZeroTop(l))) {
    DAG ll = recinv(RecPolyElements(l)[RecPolyLength(l) - 1], n - 1, below, kb, p);
    DAG t = scamul(ll, l, n, below, kb, p);
    DAG h1 = scamul(ll, h, n, below, kb, p);
    DAG q;
    l = recrem(g, t, n, below, kb, p, &q);
    DAG product = recmul(q, h1, n, below, kb, p);
    int64_t unused;
    CheckRecAddOperands(kRecSub, r, product, nWord, p, &unused);
    h = RecPolySubtract(r, product, n, p);
    g = t;
    r = h1;
  }
  // g is 0 only when a level below is the zero ring (a minimal polynomial
  // of degree 0), where 0 is the inverse of everything.
  if (!IsZeroRecPoly(g) && RecPolyLength(g) > 1) RaiseTowerZeroDivisor(p, n, tower, g);
  return r;
}
