// Inverses and monic gcds of word polynomial arrays over an extension tower
// that need not be a field. A leading coefficient without inverse stops the
// computation with the level of the reducible minimal polynomial and a monic
// proper factor of it, which the callers report so that the tower can be
// split.
#include <cstring>
#include <utility>

#include "poly/wordpoly.h"
#include "poly/wordpoly_private.h"
#include "poly/zppoly.h"

static inline void CopyArray(int64_t *to, const int64_t *from, Word L, const int64_t *strides) {
  if (to != from) std::memcpy(to, from, WordArrayWords(from, L, strides) * sizeof(int64_t));
}

// The inverse of a non-zero residue. Only a modulus that is not prime leaves
// a residue without one; nothing computed over it would be right, so the
// computation stops with the modular-inverse error instead.
static int64_t InverseResidue(int64_t c, int64_t p) {
  int64_t ci = InverseModWord(c, p);
  if (ci == 0) RaiseNoModularInverse();
  return ci;
}

static void ScaleResidues(int64_t *a, int64_t c, int64_t p) {
  for (int64_t i = 1; i <= a[0] + 1; i++) a[i] = MultiplyResidues(a[i], c, p);
}

// Every coefficient (a level L-1 element) of the level-L array a multiplied
// by the element c modulo m_{L-1} (tower), through product and rest.
static void ScaleByElement(int64_t *a, const int64_t *c, Word L, const int64_t *strides, const int64_t *tower,
                           const WordModulus &M, int64_t *product, int64_t *rest) {
  int64_t s = strides[L];
  const int64_t *below = L >= 2 ? LowerTowerEntry(tower, L, strides) : nullptr;
  bool quadratic = L == 1 && tower[0] == 2;
  for (int64_t i = 0; i <= a[0]; i++) {
    int64_t *slot = a + 1 + i * s;
    if (slot[0] < 0) continue;
    if (quadratic) {
      WordQuadraticMultiply(slot, c, product, tower, M.p);
    } else {
      WordPolyMultiplyWith(slot, c, product, L - 1, strides, below, M, rest);
      WordPolyRemainderWith(product, tower, L - 1, strides, below, M, rest);
    }
    CopyArray(slot, product, L - 1, strides);
  }
  a[0] = LowerSlotDegree(a, a[0], s);
}

// Makes the non-zero level-L array a monic, and scales companion (when not
// null) by the same inverse. tower points at m_{L-1}. Answers -1, or the
// level k of a reducible minimal polynomial with its factor left in inv.
static int64_t MakeMonic(int64_t *a, int64_t *companion, Word L, const int64_t *strides, const int64_t *tower,
                         const WordModulus &M, int64_t *inv, int64_t *product, int64_t *rest) {
  int64_t p = M.p;
  if (L == 0) {
    int64_t c = a[1 + a[0]];
    if (c == 1) return kWordPolySuccess;
    int64_t ci = InverseResidue(c, p);
    ScaleResidues(a, ci, p);
    if (companion) ScaleResidues(companion, ci, p);
    return kWordPolySuccess;
  }
  const int64_t *lc = a + 1 + a[0] * strides[L];
  if (WordPolyIsOne(lc, L - 1)) return kWordPolySuccess;
  int64_t r = WordPolyInverse(lc, inv, L - 1, strides, tower, p, M.p2, rest);
  if (r != kWordPolySuccess) return r;
  ScaleByElement(a, inv, L, strides, tower, M, product, rest);
  if (companion && companion[0] >= 0) ScaleByElement(companion, inv, L, strides, tower, M, product, rest);
  return kWordPolySuccess;
}

// ---------------------------------------------------------------------------
// Inverses
// ---------------------------------------------------------------------------

int64_t WordPolyInverseUnivariate(const int64_t *x, int64_t *out, const int64_t *strides, const int64_t *m0,
                                  int64_t p, int64_t p2, int64_t *scratch) {
  (void)p2;
  int64_t dm = m0[0];
  if (x[0] == 0 && x[1] == 1) {
    out[0] = 0;
    out[1] = 1;
    return kWordPolySuccess;
  }
  if (x[0] == 0) {
    out[0] = 0;
    out[1] = InverseResidue(x[1], p);
    return kWordPolySuccess;
  }
  if (dm == 2) {
    // m_0 = x_0^2 + u x_0 + v: (e + d x_0)^-1 = (e - d u - d x_0) / N with
    // the norm N = d^2 v - d e u + e^2.
    int64_t v = m0[1], u = m0[2], e = x[1], d = x[2];
    int64_t n =
        ReduceAccumulator(MultiplyResidues(d * d % p, v, p) + e * e % p - MultiplyResidues(d * e % p, u, p), p);
    if (n == 0) {
      // -e/d is a root of m_0: x_0 + e/d is its monic factor.
      out[0] = 1;
      out[1] = MultiplyResidues(e, InverseResidue(d, p), p);
      out[2] = 1;
      return 0;
    }
    int64_t g = InverseResidue(n, p);
    out[0] = 1;
    out[1] = MultiplyResidues(SubtractResidue(e, d * u % p, p), g, p);
    out[2] = SubtractResidue(0, d * g % p, p);
    return kWordPolySuccess;
  }
  // Extended Euclid on (x, m_0): S0 lives in out at first, the quotient is
  // read in place above the remainder.
  int64_t *r0 = scratch, *r1 = r0 + dm + 2, *s1 = r1 + dm + 2, *product = s1 + dm + 2;
  int64_t *s0 = out;
  std::memcpy(r0, x, (x[0] + 2) * sizeof(int64_t));
  std::memcpy(r1, m0, (dm + 2) * sizeof(int64_t));
  s1[0] = -1;
  int64_t ci = InverseResidue(r0[1 + r0[0]], p);
  ScaleResidues(r0, ci, p);
  s0[0] = 0;
  s0[1] = ci;
  WordModulus M(p);
  while (r1[0] >= 0) {
    MakeMonic(r1, s1, 0, strides, nullptr, M, nullptr, nullptr, nullptr);
    int64_t D = r0[0], n = r1[0];
    WordPolyRemainderWith(r0, r1, 0, strides, nullptr, M, nullptr);
    if (D >= n && s1[0] >= 0) {
      int64_t *q = r0 + n, saved = q[0];
      q[0] = D - n;
      WordPolyMultiplyWith(q, s1, product, 0, strides, nullptr, M, nullptr);
      q[0] = saved;
      WordPolyRemainderWith(product, m0, 0, strides, nullptr, M, nullptr);
      WordPolySubtract(s0, product, 0, strides, p);
    }
    std::swap(r0, r1);
    std::swap(s0, s1);
  }
  if (WordPolyIsOne(r0, 0)) {
    CopyArray(out, s0, 0, strides);
    return kWordPolySuccess;
  }
  CopyArray(out, r0, 0, strides);
  return 0;
}

int64_t WordPolyInverse(const int64_t *x, int64_t *out, Word L, const int64_t *strides, const int64_t *tower,
                        int64_t p, int64_t p2, int64_t *scratch) {
  if (L == 0) return WordPolyInverseUnivariate(x, out, strides, tower, p, p2, scratch);
  if (WordPolyIsOne(x, L)) {
    CopyArray(out, x, L, strides);
    return kWordPolySuccess;
  }
  int64_t s = strides[L], mw = strides[L + 1] + s, dm = tower[0];
  const int64_t *below = tower + mw;  // m_{L-1}
  if (x[0] == 0) {
    // A constant in x_L is inverted one level down, without a division;
    // over a linear m_L every element is such a constant.
    int64_t r = WordPolyInverse(x + 1, out + 1, L - 1, strides, below, p, p2, scratch);
    if (r == kWordPolySuccess) out[0] = 0;
    else std::memmove(out, out + 1, WordArrayWords(out + 1, (Word)r, strides) * sizeof(int64_t));
    return r;
  }
  // R0 and R1 each hold m_L in turn; S1 an element; inv an element below or
  // the factor of a minimal polynomial below, which is no larger.
  int64_t *r0 = scratch, *r1 = r0 + mw, *s1 = r1 + mw, *inv = s1 + strides[L + 1], *product = inv + s;
  int64_t *rest = product + 2 * dm * s + 1;
  int64_t *s0 = out;
  CopyArray(r0, x, L, strides);
  std::memcpy(r1, tower, mw * sizeof(int64_t));
  for (Word i = 0; i < L + 1; i++) out[i] = 0;
  out[L + 1] = 1;
  s1[0] = -1;
  WordModulus M(p);
  int64_t r = MakeMonic(r0, s0, L, strides, below, M, inv, product, rest);
  while (r == kWordPolySuccess && r1[0] >= 0) {
    r = MakeMonic(r1, s1, L, strides, below, M, inv, product, rest);
    if (r != kWordPolySuccess) break;
    int64_t D = r0[0], n = r1[0];
    WordPolyRemainderWith(r0, r1, L, strides, below, M, rest);
    if (D >= n && s1[0] >= 0) {
      int64_t *q = r0 + n * s, saved = q[0];
      q[0] = D - n;
      WordPolyMultiplyWith(q, s1, product, L, strides, below, M, rest);
      q[0] = saved;
      WordPolyRemainderWith(product, tower, L, strides, below, M, rest);
      WordPolySubtract(s0, product, L, strides, p);
    }
    std::swap(r0, r1);
    std::swap(s0, s1);
  }
  if (r != kWordPolySuccess) {
    CopyArray(out, inv, (Word)r, strides);
    return r;
  }
  if (WordPolyIsOne(r0, L)) {
    CopyArray(out, s0, L, strides);
    return kWordPolySuccess;
  }
  CopyArray(out, r0, L, strides);
  return (int64_t)L;
}

// ---------------------------------------------------------------------------
// Gcd
// ---------------------------------------------------------------------------

int64_t WordPolyGcd(int64_t *a, int64_t *b, Word L, const int64_t *strides, const int64_t *tower, int64_t p,
                    int64_t *scratch) {
  int64_t *A = a, *B = b;
  if (b[0] > a[0]) std::swap(A, B);
  int64_t *inv = scratch, *product = nullptr, *rest = scratch;
  if (L >= 1) {
    int64_t sl = strides[L - 1];
    product = inv + strides[L];
    rest = product + ProductArrayWords((strides[L] - 1) / sl, sl);
  }
  WordModulus M(p);
  int64_t r = MakeMonic(A, nullptr, L, strides, tower, M, inv, product, rest);
  while (r == kWordPolySuccess) {
    r = MakeMonic(B, nullptr, L, strides, tower, M, inv, product, rest);
    if (r != kWordPolySuccess) break;
    WordPolyRemainderWith(A, B, L, strides, tower, M, rest);
    if (A[0] < 0) {
      CopyArray(a, B, L, strides);
      return kWordPolySuccess;
    }
    std::swap(A, B);
  }
  CopyArray(a, inv, (Word)r, strides);
  return r;
}

// ---------------------------------------------------------------------------
// Scratch sizes
// ---------------------------------------------------------------------------

static int64_t InverseScratchWords(Word L, const int64_t *strides) {
  if (L == 0) {
    int64_t dm = strides[1] - 1;
    return 3 * (dm + 2) + 2 * dm + 1;
  }
  int64_t s = strides[L], mw = strides[L + 1] + s, dm = (strides[L + 1] - 1) / s;
  int64_t below = InverseScratchWords(L - 1, strides), arithmetic = ArithmeticScratchWords(L, strides);
  if (dm == 1) return below;  // only constants
  return 2 * mw + strides[L + 1] + s + 2 * dm * s + 1 + (below > arithmetic ? below : arithmetic);
}

int64_t WordPolyInverseScratch(Word L, const int64_t *strides) {
  int64_t exact = InverseScratchWords(L, strides);
  return exact > 16 * strides[L + 1] ? exact : 16 * strides[L + 1];
}

int64_t WordPolyGcdScratch(Word L, const int64_t *strides) {
  int64_t exact = 0;
  if (L >= 1) {
    int64_t sl = strides[L - 1];
    int64_t below = InverseScratchWords(L - 1, strides), arithmetic = ArithmeticScratchWords(L, strides);
    exact = strides[L] + ProductArrayWords((strides[L] - 1) / sl, sl) + (below > arithmetic ? below : arithmetic);
  }
  return exact > 17 * strides[L] ? exact : 17 * strides[L];
}
