// The monic gcd in the main indeterminate of recursive dense polynomials over
// the rationals, GF(p) or an extension tower: on word arrays for a word-size
// prime and a monic tower, through the one-extension kernel for a bivariate
// polynomial over one extension, and by the Euclidean algorithm on lists
// otherwise. A leading coefficient without inverse names the reducible
// minimal polynomial and a factor of it. Without a tower, coefficients in
// free indeterminates are no field: there the subresultant sequence on
// primitive parts gives the gcd over their fraction field.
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

// ---------------------------------------------------------------------------
// Free indeterminates
// ---------------------------------------------------------------------------
// Without a tower the coefficients are polynomials in free indeterminates
// over D, the integers (characteristic 0, once denominators are cleared) or
// GF(p): a unique factorisation domain, not a field, so that a leading
// coefficient need not be invertible and a monic gcd need not have polynomial
// coefficients. The gcd over their fraction field is the primitive part of
// the last subresultant; contents are gcds in fewer indeterminates, found the
// same way. "Level m": a polynomial in m indeterminates.

struct FreeRing {
  DAG p;
  bool integers;  // D = Z
  _ThreadLocalData *state;
};

// A prime for the images of integer coefficients, and how many evaluation
// points are tried before an image is given up (a leading coefficient may
// vanish at every point of a small field).
constexpr uint64_t kImagePrime = 2147483647;
constexpr int kImageAttempts = 4;

DAG One(int64_t m) { return RecPolyConstant(ImmediateInt(1), m); }

// The number reached by following the leading coefficients down.
DAG LeadingNumber(DAG x) {
  while (IsType(x, LIST)) x = RecPolyElements(x)[RecPolyLength(x) - 1];
  return x;
}

// A non-zero number in every indeterminate (GF(p)), or +-1 (Z).
bool IsUnit(const FreeRing &F, DAG x) {
  while (IsType(x, LIST)) {
    if (RecPolyLength(x) != 1) return false;
    x = RecPolyElements(x)[0];
  }
  if (IsZeroValue(x)) return false;
  return !F.integers || (IsImmediate(x) && (ImmediateValue(x) == 1 || ImmediateValue(x) == -1));
}

// x times the number s, with every zero the integer 0 and no zero top
// coefficient at any level.
DAG Scaled(const FreeRing &F, DAG x, DAG s, int64_t m) {
  if (IsZeroValue(x)) return ImmediateInt(0);
  if (m == 0) return recmul(x, s, 0, nullptr, 0, F.p);
  int64_t l = RecPolyLength(x);
  DAG seq = newl2((Word)l + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < l; i++) DagOp(seq, (Word)i + 1) = Scaled(F, RecPolyElements(x)[i], s, m - 1);
  return FinishRecPolyCoefficients(seq);
}

// The least common multiple of l and the denominators of x's leaves.
DAG DenominatorLcm(DAG x, int64_t m, DAG l) {
  if (IsZeroValue(x)) return l;
  if (m == 0) {
    if (!IsType(x, RATIONAL)) return l;
    DAG d = DagOp(x, 2);
    return MultiplyIntegers(l, DivideIntegersExact(d, GcdOfIntegers(l, d), nullptr));
  }
  for (int64_t i = 0; i < RecPolyLength(x); i++) l = DenominatorLcm(RecPolyElements(x)[i], m - 1, l);
  return l;
}

// The associate of x whose leading number is positive (Z) or 1 (GF(p)).
DAG Normalised(const FreeRing &F, DAG x, int64_t m) {
  DAG l = LeadingNumber(x);
  if (F.integers) return IsNegativeNumber(l) ? recneg(x, m, F.p) : x;
  if (l == ImmediateInt(1)) return x;
  return Scaled(F, x, recinv(l, 0, nullptr, 0, F.p), m);
}

// a / b for b dividing a.
DAG ExactQuotient(const FreeRing &F, DAG a, DAG b, int64_t m) {
  if (IsZeroValue(a)) return ImmediateInt(0);
  if (m == 0)
    return F.integers ? DivideIntegersExact(a, b, nullptr) : recmul(a, recinv(b, 0, nullptr, 0, F.p), 0, nullptr, 0, F.p);
  if (IsRecPolyConstantOne(b)) return a;
  if (m == 1 && !F.integers) {
    DAG q = nullptr;
    recrem(a, b, 1, nullptr, 0, F.p, &q);
    return q;
  }
  int64_t la = RecPolyLength(a), lb = RecPolyLength(b);
  if (la < lb) return ImmediateInt(0);
  const DAG *y = RecPolyElements(b);
  DAG lc = y[lb - 1];
  DAG r = ShallowCopyDag(DagOp(a, 1));  // the dividend as it is reduced
  DAG q = newl2((Word)(la - lb) + 2, DagTypeBits(EXPSEQ));
  for (int64_t v = la; v >= lb; v--) {
    SafePoint(F.state);
    DAG t = DagOp(r, (Word)v);
    DAG c = IsZeroValue(t) ? ImmediateInt(0) : ExactQuotient(F, t, lc, m - 1);
    DagOp(q, (Word)(v - lb) + 1) = c;
    if (IsZeroValue(c)) continue;
    for (int64_t j = 1; j < lb; j++) {
      Word at = (Word)(v - lb + j);
      DagOp(r, at) = RecPolySubtract(DagOp(r, at), recmul(c, y[j - 1], m - 1, nullptr, 0, F.p), m - 1, F.p);
    }
  }
  return FinishRecPolyCoefficients(q);
}

// x with every coefficient divided by c (level m - 1).
DAG DivideCoefficients(const FreeRing &F, DAG x, DAG c, int64_t m) {
  if (IsRecPolyConstantOne(c)) return x;
  int64_t l = RecPolyLength(x);
  DAG seq = newl2((Word)l + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < l; i++) DagOp(seq, (Word)i + 1) = ExactQuotient(F, RecPolyElements(x)[i], c, m - 1);
  return FinishRecPolyCoefficients(seq);
}

DAG RingGcd(const FreeRing &F, DAG a, DAG b, int64_t m);

// The normalised gcd of x's coefficients (x non-zero, level m >= 1).
DAG Content(const FreeRing &F, DAG x, int64_t m) {
  const DAG *e = RecPolyElements(x);
  DAG g = nullptr;
  for (int64_t i = RecPolyLength(x); i-- > 0;) {
    if (IsZeroValue(e[i])) continue;
    SafePoint(F.state);
    g = g == nullptr ? Normalised(F, e[i], m - 1) : RingGcd(F, g, e[i], m - 1);
    if (IsUnit(F, g)) return One(m - 1);
  }
  return g;
}

DAG PrimitivePart(const FreeRing &F, DAG x, int64_t m) { return DivideCoefficients(F, x, Content(F, x, m), m); }

// x (level k) at the point, modulo q; the leaves are integers.
uint64_t EvaluateModulo(DAG x, int64_t k, const uint64_t *point, uint64_t q) {
  if (IsZeroValue(x)) return 0;
  if (k == 0) {
    if (!IsImmediate(x)) x = ModInteger(x, ImmediateInt((int64_t)q), false);
    int64_t v = ImmediateValue(x) % (int64_t)q;
    return (uint64_t)(v < 0 ? v + (int64_t)q : v);
  }
  const DAG *e = RecPolyElements(x);
  uint64_t v = point[k - 1], r = 0;
  for (int64_t i = RecPolyLength(x); i-- > 0;)
    r = (uint64_t)(((unsigned __int128)r * v + EvaluateModulo(e[i], k - 1, point, q)) % q);
  return r;
}

// Whether an image of A and B (coefficients of level k evaluated at a point
// modulo a word prime where neither leading coefficient vanishes) has the gcd
// 1. The image of their gcd divides the images and keeps its degree there,
// so this proves the gcd is 1; a false answer proves nothing.
bool ImagesCoprime(const FreeRing &F, Coefficients &A, Coefficients &B, int64_t k) {
  uint64_t q;
  if (F.integers)
    q = kImagePrime;
  else if (IsWordSizeCharacteristic(F.p))
    q = (uint64_t)ImmediateValue(F.p);
  else
    return false;
  // Fixed points (splitmix64 from a constant): the same call always takes
  // the same path.
  uint64_t seed = 0x2545F4914F6CDD1DULL;
  std::vector<uint64_t> point((size_t)k + 1);
  for (int attempt = 0; attempt < kImageAttempts; attempt++) {
    for (int64_t i = 0; i < k; i++) {
      uint64_t z = (seed += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      point[(size_t)i] = (z ^ (z >> 31)) % q;
    }
    if (EvaluateModulo(A[A.count], k, point.data(), q) == 0 || EvaluateModulo(B[B.count], k, point.data(), q) == 0)
      continue;
    DAG images[2];
    Coefficients *operands[2] = {&A, &B};
    for (int t = 0; t < 2; t++) {
      Coefficients &X = *operands[t];
      DAG seq = newl2(X.count + 1, DagTypeBits(EXPSEQ));
      for (Word i = 1; i <= X.count; i++) DagOp(seq, i) = ImmediateInt((int64_t)EvaluateModulo(X[i], k, point.data(), q));
      images[t] = new2(DagTypeBits(LIST), seq);
    }
    return RecPolyLength(recgcd(images[0], images[1], 1, nullptr, 0, ImmediateInt((int64_t)q))) == 1;
  }
  return false;
}

// A := lc(B)^(deg A - deg B + 1) A rem B, in place (coefficients of level k).
void PseudoRemainder(const FreeRing &F, Coefficients &A, Coefficients &B, int64_t k) {
  DAG lc = B[B.count];
  bool scale = !IsRecPolyConstantOne(lc);
  int64_t pending = (int64_t)A.count - (int64_t)B.count + 1;
  while (A.count >= B.count) {
    SafePoint(F.state);
    DAG q = A[A.count];
    Word shift = A.count - B.count;
    if (scale)
      for (Word i = 1; i < A.count; i++) A[i] = recmul(lc, A[i], k, nullptr, 0, F.p);
    for (Word j = 1; j < B.count; j++)
      A[shift + j] = RecPolySubtract(A[shift + j], recmul(q, B[j], k, nullptr, 0, F.p), k, F.p);
    A.count = HighestNonZeroBelow(A, A.count - 1);
    pending--;
  }
  if (!scale || pending <= 0 || A.count == 0) return;
  DAG f = lc;
  for (int64_t i = 1; i < pending; i++) f = recmul(f, lc, k, nullptr, 0, F.p);
  for (Word i = 1; i <= A.count; i++) A[i] = recmul(f, A[i], k, nullptr, 0, F.p);
}

DAG Power(const FreeRing &F, DAG x, int64_t e, int64_t k) {
  DAG r = One(k);
  for (int64_t i = 0; i < e; i++) r = recmul(r, x, k, nullptr, 0, F.p);
  return r;
}

// The normalised gcd of two primitive non-zero polynomials of level m >= 1:
// the subresultant sequence, whose divisions are exact and keep the
// coefficients as small as their degrees allow, then the primitive part of
// its last member. The constant 1 when they are coprime.
DAG PrimitiveGcd(const FreeRing &F, DAG a, DAG b, int64_t m) {
  int64_t k = m - 1;
  Coefficients A = CopyCoefficients(a), B = CopyCoefficients(b);
  if (A.count < B.count) std::swap(A, B);
  // A primitive operand of degree 0 is a unit.
  if (B.count == 1 || ImagesCoprime(F, A, B, k)) return One(m);
  DAG g = One(k), h = One(k);
  for (;;) {
    SafePoint(F.state);
    int64_t delta = (int64_t)A.count - (int64_t)B.count;
    PseudoRemainder(F, A, B, k);
    if (A.count == 0) break;
    if (A.count == 1) return One(m);
    DAG divisor = recmul(g, Power(F, h, delta, k), k, nullptr, 0, F.p);
    if (!IsRecPolyConstantOne(divisor))
      for (Word i = 1; i <= A.count; i++) A[i] = ExactQuotient(F, A[i], divisor, k);
    std::swap(A, B);
    g = A[A.count];
    if (delta == 1)
      h = g;
    else if (delta > 1)
      h = ExactQuotient(F, Power(F, g, delta, k), Power(F, h, delta - 1, k), k);
  }
  return Normalised(F, PrimitivePart(F, RecPolyFromElements(&B[1], (int64_t)B.count), m), m);
}

// The normalised gcd in the polynomial ring (level m): the gcd of the
// contents times that of the primitive parts.
DAG RingGcd(const FreeRing &F, DAG a, DAG b, int64_t m) {
  if (m == 0) return F.integers ? GcdOfIntegers(a, b) : ImmediateInt(1);
  if (IsUnit(F, a) || IsUnit(F, b)) return One(m);
  if (m == 1 && !F.integers) return recgcd(a, b, 1, nullptr, 0, F.p);
  DAG ca = Content(F, a, m), cb = Content(F, b, m);
  DAG d = RingGcd(F, ca, cb, m - 1);
  DAG g = PrimitiveGcd(F, DivideCoefficients(F, a, ca, m), DivideCoefficients(F, b, cb, m), m);
  return IsRecPolyConstantOne(d) ? g : recsca(g, d, m, m - 1, nullptr, 0, F.p);
}

// The gcd over the fraction field of the free indeterminates, as the
// polynomial that is primitive in them and whose leading number is 1: the
// monic gcd whenever that has polynomial coefficients (x + 1/y is answered as
// y x + 1).
DAG GcdInFreeIndeterminates(DAG a, DAG b, int64_t n, DAG p) {
  FreeRing F{p, IsZeroValue(p), CurrentThreadState()};
  DAG one = ImmediateInt(1);
  a = Scaled(F, a, F.integers ? DenominatorLcm(a, n, one) : one, n);
  b = Scaled(F, b, F.integers ? DenominatorLcm(b, n, one) : one, n);
  if (IsZeroValue(a) || IsZeroValue(b)) KernelException(kMsgGcdOfZero);
  DAG g = PrimitiveGcd(F, PrimitivePart(F, a, n), PrimitivePart(F, b, n), n);
  if (RecPolyLength(g) == 1) return g;
  DAG l = LeadingNumber(g);
  return l == one ? g : Scaled(F, g, PowerNumberByWord(l, -1), n);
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
  // Indeterminates free of any tower: their polynomials have no inverse, but
  // the gcd over their fraction field needs none.
  if (R.c == 0 && R.n >= 1) return GcdInFreeIndeterminates(a, b, n, p);
  DAG one = RecPolyConstant(ImmediateInt(1), n - 1);
  bool aFirst = RecPolyLength(a) >= RecPolyLength(b);
  Coefficients A = CopyCoefficients(aFirst ? a : b), B = CopyCoefficients(aFirst ? b : a);
  if (A.count == 0 || B.count == 0) KernelException(kMsgGcdOfZero);
  if (A.count < B.count) std::swap(A, B);
  MakeMonic(R, A, one);
  for (;;) {
    if (B.count < 1) return RecPolyFromElements(&A[1], (int64_t)A.count);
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
