// The monic gcd in the main indeterminate of recursive dense polynomials over
// the rationals, GF(p) or an extension tower: on word arrays for a word-size
// prime and a monic tower, through the one-extension kernel for a bivariate
// polynomial over one extension, and by the Euclidean algorithm on lists
// otherwise. A leading coefficient without inverse names the reducible
// minimal polynomial and a factor of it.
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "poly/rpoly_interface.h"
#include "poly/wordpoly.h"

namespace {

const char kMsgGcdOfZero[] = "GFqGCD may not be called with 0";

// ---------------------------------------------------------------------------
// Word arrays
// ---------------------------------------------------------------------------

// The degree word of a level-L array after dropping zero top slots (inputs
// are not tested for zero top coefficients, and leaves reduced modulo p may
// vanish).
void TrimWordArray(int64_t *x, Word L, const int64_t *strides) {
  int64_t d = x[0];
  if (L == 0)
    while (d >= 0 && x[1 + d] == 0) d--;
  else
    while (d >= 0 && x[1 + d * strides[L]] == -1) d--;
  x[0] = d;
}

// x (levels + 1 indeterminates) as a level-levels array with exactly deg + 1
// slots of strides[levels] words.
void WriteOperand(int64_t *destination, DAG x, int64_t *strides, Word levels, int64_t p) {
  int64_t saved = strides[levels + 1];
  strides[levels + 1] = WordPolySize(RecPolyDegree(x), levels, strides);
  RecPolyToWordArray(destination, x, strides, levels + 1, p);
  strides[levels + 1] = saved;
  TrimWordArray(destination, levels, strides);
}

DAG GcdOnWords(DAG a, DAG b, const DAG *tower, int64_t c, DAG p) {
  int64_t pv = ImmediateValue(p);
  DAG holder = nullptr;
  const DAG *reduced = RecPolyReducedTower(tower, c, p, &holder);
  a = RecPolyReduceOverTower(a, c + 1, reduced, c, p);
  b = RecPolyReduceOverTower(b, c + 1, reduced, c, p);
  std::vector<int64_t> strides((size_t)c + 2);
  int64_t towerWords = ComputeWordStrides(reduced, (Word)c, strides.data());
  int64_t S = strides[(size_t)c];
  int64_t da = RecPolyDegree(a), db = RecPolyDegree(b);
  Word aWords = (Word)(S * (da + 1) + 1), bWords = (Word)(S * (db + 1) + 1), work = (Word)(17 * S);
  Word total = aWords + bWords + work + (Word)towerWords;
  DAG buffer = GrowWordScratchBuffer(total + 1, CurrentThreadState());
  int64_t *aw = (int64_t *)(buffer + 1), *bw = aw + aWords, *ww = bw + bWords, *tw = ww + work;
  WriteWordTower(tw, reduced, (Word)c, strides.data(), pv);
  WriteOperand(aw, a, strides.data(), (Word)c, pv);
  WriteOperand(bw, b, strides.data(), (Word)c, pv);
  if (aw[0] < 0 || bw[0] < 0) KernelException(kMsgGcdOfZero);
  int64_t J = WordPolyGcd(aw, bw, (Word)c, strides.data(), tw, pv, ww);
  if (J == kWordPolySuccess) {
    int64_t d = aw[0];
    DAG seq = newl2((Word)d + 2, DagTypeBits(EXPSEQ));
    for (int64_t i = 0; i <= d; i++) {
      const int64_t *slot = aw + 1 + i * S;
      DagOp(seq, (Word)i + 1) = c == 0 ? ImmediateInt(*slot) : WordArrayToRecPoly(slot, strides.data(), (Word)c);
    }
    return new2(DagTypeBits(LIST), seq);
  }
  // a holds a monic factor of the level-J minimal polynomial, a polynomial
  // with J + 1 indeterminates.
  DAG factor = WordArrayToRecPoly(aw, strides.data(), (Word)J + 1);
  RaiseTowerZeroDivisor(p, J + 1, tower + (c - J - 1), factor);
}

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

struct Coefficients {
  DAG seq;  // an EXPSEQ; positions 1 .. count in use
  Word count;
  DAG &operator[](Word i) { return DagOp(seq, i); }
};

Coefficients CopyCoefficients(DAG x) {
  Coefficients r{ShallowCopyDag(DagOp(x, 1)), DagLength(DagOp(x, 1)) - 1};
  while (r.count >= 1 && IsZeroValue(r[r.count])) r.count--;
  return r;
}

struct Ring {
  int64_t n;  // indeterminates of the coefficients
  const DAG *tower;
  int64_t c;
  DAG p;
};

// x[1 .. count] multiplied by the inverse of its leading coefficient.
void MakeMonic(const Ring &R, Coefficients &x, DAG one) {
  DAG lc = x[x.count];
  if (IsRecPolyConstantOne(lc)) return;
  DAG inv = recinv(lc, R.n, R.tower, R.c, R.p);
  x[x.count] = one;
  for (Word i = x.count - 1; i >= 1; i--) x[i] = recmul(inv, x[i], R.n, R.tower, R.c, R.p);
}

Word HighestNonZeroBelow(Coefficients &x, Word v) {
  while (v >= 1 && IsZeroValue(x[v])) v--;
  return v;
}

// x (n indeterminates) with every leaf in [0, p) and no zero top coefficient
// at any level, so that the zero tests of the division see what vanishes
// modulo p; x itself when it is so already.
DAG ReduceLeaves(DAG x, int64_t n, DAG p) {
  if (IsZeroValue(x)) return x;
  if (n == 0) {
    if (IsImmediate(x) && ImmediateValue(x) >= 0 && (!IsImmediate(p) || ImmediateValue(x) < ImmediateValue(p)))
      return x;
    return ModInteger(x, p, false);
  }
  int64_t l = RecPolyLength(x);
  const DAG *e = RecPolyElements(x);
  DAG s = nullptr;
  for (int64_t i = 0; i < l; i++) {
    DAG r = ReduceLeaves(e[i], n - 1, p);
    if (r != e[i] && s == nullptr) s = ShallowCopyDag(DagOp(x, 1));
    if (s != nullptr) DagOp(s, (Word)i + 1) = r;
  }
  if (s == nullptr) {
    if (!IsZeroValue(e[l - 1])) return x;
    s = ShallowCopyDag(DagOp(x, 1));
  }
  return FinishRecPolyCoefficients(s);
}

// A coefficient that is a non-zero number in every free indeterminate: a
// unit of the coefficient ring when no tower acts on it.
bool IsNumberInFree(DAG x) {
  while (IsType(x, LIST)) {
    if (RecPolyLength(x) != 1) return false;
    x = RecPolyElements(x)[0];
  }
  return !IsZeroValue(x);
}

// x[1 .. count] divided by the gcd of its coefficients, each a polynomial in
// one free indeterminate (the main one's content over a field).
void RemoveUnivariateContent(const Ring &R, Coefficients &x) {
  DAG content = nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  for (Word i = x.count; i >= 1; i--) {
    if (IsZeroValue(x[i])) continue;
    SafePoint(state);
    content = content == nullptr ? x[i] : recgcd(content, x[i], 1, R.tower, 0, R.p);
    if (IsNumberInFree(content)) return;
  }
  if (content == nullptr) return;
  for (Word i = 1; i <= x.count; i++) {
    if (IsZeroValue(x[i])) continue;
    DAG q = nullptr;
    recrem(x[i], content, 1, R.tower, 0, R.p, &q);
    x[i] = q;
  }
}

// The Euclidean algorithm over the fraction field of the free indeterminates
// when a leading coefficient is a polynomial in them: pseudo-remainders (A
// scaled by lc(B) at each step) need no inverse, and the last non-zero one
// is the gcd up to a factor of that ring. A gcd of degree 0 in the main
// indeterminate is 1; otherwise it is made monic, which needs its leading
// coefficient to be a unit (one free indeterminate: after its content is
// divided out).
DAG GcdOverFreeIndeterminates(const Ring &R, Coefficients A, Coefficients B, DAG one) {
  // The coefficients can grow large over the rationals: every step answers an
  // interrupt or an expired time limit.
  _ThreadLocalData *state = CurrentThreadState();
  while (B.count >= 1) {
    if (A.count < B.count) std::swap(A, B);
    DAG lc = B[B.count];
    bool scale = !IsRecPolyConstantOne(lc);
    while (A.count >= B.count) {
      SafePoint(state);
      DAG q = A[A.count];
      Word shift = A.count - B.count;
      if (scale)
        for (Word i = 1; i < A.count; i++) A[i] = recmul(lc, A[i], R.n, R.tower, 0, R.p);
      for (Word j = 1; j < B.count; j++)
        A[shift + j] = RecPolySubtract(A[shift + j], recmul(q, B[j], R.n, R.tower, 0, R.p), R.n, R.p);
      A.count = HighestNonZeroBelow(A, A.count - 1);
    }
    if (R.n == 1) RemoveUnivariateContent(R, A);
    std::swap(A, B);
  }
  if (A.count == 1) return RecPolyFromElements(&one, 1);
  if (R.n == 1) RemoveUnivariateContent(R, A);
  MakeMonic(R, A, one);
  return RecPolyFromElements(&A[1], (int64_t)A.count);
}

DAG GcdOnLists(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p) {
  // The coefficients live in the innermost n - 1 indeterminates: when the
  // main one is itself algebraic (n = c), they see the tower below its entry.
  Ring R{n - 1, tower, c, p};
  if (c > n - 1) R.tower = tower + (c - (n - 1)), R.c = n - 1;
  // A coefficient that is zero in the tower but not reduced would pass the
  // zero tests and fail as a divisor: reduce first (reduced input is kept).
  // Likewise a leaf that is a multiple of p.
  if (!IsZeroValue(p)) {
    a = ReduceLeaves(a, n, p);
    b = ReduceLeaves(b, n, p);
  }
  if (R.c > 0) {
    a = RecPolyReduceOverTower(a, n, R.tower, R.c, p);
    b = RecPolyReduceOverTower(b, n, R.tower, R.c, p);
  }
  if (IsZeroValue(a) || IsZeroValue(b)) KernelException(kMsgGcdOfZero);
  DAG one = RecPolyConstant(ImmediateInt(1), n - 1);
  bool aFirst = RecPolyLength(a) >= RecPolyLength(b);
  Coefficients A = CopyCoefficients(aFirst ? a : b), B = CopyCoefficients(aFirst ? b : a);
  if (A.count == 0 || B.count == 0) KernelException(kMsgGcdOfZero);
  if (A.count < B.count) std::swap(A, B);
  // Indeterminates free of any tower: their polynomials have no inverse, but
  // the gcd over their fraction field needs none.
  bool free = R.c == 0 && R.n >= 1;
  if (free && !IsNumberInFree(A[A.count])) return GcdOverFreeIndeterminates(R, A, B, one);
  MakeMonic(R, A, one);
  for (;;) {
    if (B.count < 1) return RecPolyFromElements(&A[1], (int64_t)A.count);
    if (free && !IsNumberInFree(B[B.count])) return GcdOverFreeIndeterminates(R, A, B, one);
    MakeMonic(R, B, one);
    Word nA = A.count, nB = B.count;
    for (Word j = nB - 1; j >= 1; j--) A[nA - nB + j] = RecPolySubtract(A[nA - nB + j], B[j], R.n, p);
    Word V = HighestNonZeroBelow(A, nA - 1);
    while (V >= nB) {
      DAG q = A[V];
      for (Word j = nB - 1; j >= 1; j--)
        A[V - nB + j] = RecPolySubtract(A[V - nB + j], recmul(q, B[j], R.n, R.tower, R.c, p), R.n, p);
      V = HighestNonZeroBelow(A, V - 1);
    }
    Coefficients remainder{A.seq, V};
    A = B;
    B = remainder;
  }
}

}  // namespace

DAG recgcd(DAG a, DAG b, int64_t n, const DAG *tower, int64_t c, DAG p) {
  if (IsZeroValue(a) || IsZeroValue(b)) KernelException(kMsgGcdOfZero);
  // Two non-zero numbers: over a field their monic gcd is 1.
  if (n == 0) return ImmediateInt(1);
  if (IsWordSizeCharacteristic(p) && n == c + 1 && IsWordTower(tower, c)) return GcdOnWords(a, b, tower, c, p);
  if (!IsZeroValue(p) && n == 2 && c == 1) {
    CheckGFqOperands(kGFqGcd, a, b, tower[0], p);
    return GcdOverExtension(a, b, tower[0], p);
  }
  return GcdOnLists(a, b, n, tower, c, p);
}
