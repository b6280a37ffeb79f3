// Sums, differences, products and remainders of word polynomial arrays over
// an extension tower of GF(p), p <= 3037000453. Dot products are accumulated
// lazily in (-p^2, p^2) and reduced by p once per result coefficient; sums of
// coefficient products are reduced by the minimal polynomial once per result
// coefficient.
#include <cstring>

#include "poly/wordpoly.h"
#include "poly/wordpoly_private.h"

int64_t WordPolySize(int64_t d, Word L, const int64_t *strides) { return (d + 1) * strides[L] + 1; }

bool WordPolyIsOne(const int64_t *x, Word L) {
  for (; L > 0; L--, x++)
    if (x[0] != 0) return false;
  return x[0] == 0 && x[1] == 1;
}

// ---------------------------------------------------------------------------
// Sums and differences
// ---------------------------------------------------------------------------

void WordPolyNegate(int64_t *a, Word L, const int64_t *strides, int64_t p) {
  int64_t d = a[0];
  if (L == 0) {
    for (int64_t i = 1; i <= d + 1; i++) a[i] = a[i] > 0 ? p - a[i] : 0;
    return;
  }
  int64_t s = strides[L];
  for (int64_t i = 0; i <= d; i++) WordPolyNegate(a + 1 + i * s, L - 1, strides, p);
}

// a := a + b, or a := a - b when negate is set; the rules on what happens to
// b are those of WordPolySubtract.
static void AddOrSubtract(int64_t *a, int64_t *b, Word L, const int64_t *strides, int64_t p, bool negate) {
  int64_t db = b[0];
  if (db < 0) return;
  int64_t da = a[0];
  if (da < 0) {
    if (negate) WordPolyNegate(b, L, strides, p);
    if (a != b) std::memcpy(a, b, WordArrayWords(b, L, strides) * sizeof(int64_t));
    return;
  }
  int64_t common = da < db ? da : db, d = da > db ? da : db;
  if (L == 0) {
    int64_t *x = a + 1;
    const int64_t *y = b + 1;
    if (negate) {
      for (int64_t i = 0; i <= common; i++) {
        int64_t t = x[i] - y[i];
        x[i] = t < 0 ? t + p : t;
      }
      for (int64_t i = common + 1; i <= db; i++) x[i] = y[i] > 0 ? p - y[i] : 0;
    } else {
      for (int64_t i = 0; i <= common; i++) {
        int64_t t = x[i] + y[i];
        x[i] = t >= p ? t - p : t;
      }
      for (int64_t i = common + 1; i <= db; i++) x[i] = y[i];
    }
    while (d >= 0 && x[d] == 0) d--;
    a[0] = d;
    return;
  }
  int64_t s = strides[L];
  for (int64_t i = 0; i <= common; i++) AddOrSubtract(a + 1 + i * s, b + 1 + i * s, L - 1, strides, p, negate);
  for (int64_t i = common + 1; i <= db; i++) {
    int64_t *y = b + 1 + i * s;
    if (negate) WordPolyNegate(y, L - 1, strides, p);
    std::memcpy(a + 1 + i * s, y, WordArrayWords(y, L - 1, strides) * sizeof(int64_t));
  }
  a[0] = LowerSlotDegree(a, d, s);
}

void WordPolyAdd(int64_t *a, const int64_t *b, Word L, const int64_t *strides, int64_t p) {
  // Addition never writes into b.
  AddOrSubtract(a, const_cast<int64_t *>(b), L, strides, p, false);
}

void WordPolySubtract(int64_t *a, int64_t *b, Word L, const int64_t *strides, int64_t p) {
  AddOrSubtract(a, b, L, strides, p, true);
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

void WordQuadraticMultiply(const int64_t *a, const int64_t *b, int64_t *out, const int64_t *m, int64_t p) {
  int64_t da = a[0], db = b[0];
  if (da < 0 || db < 0) {
    out[0] = -1;
    return;
  }
  int64_t c0, c1 = 0;
  if (da == 1 && db == 1) {
    int64_t t = a[2] * b[2] % p;
    c0 = SubtractResidue(a[1] * b[1] % p, t * m[1] % p, p);
    c1 = SubtractResidue(AddResidue(a[2] * b[1] % p, a[1] * b[2] % p, p), t * m[2] % p, p);
  } else {
    c0 = a[1] * b[1] % p;
    if (da == 1) c1 = a[2] * b[1] % p;
    else if (db == 1) c1 = b[2] * a[1] % p;
  }
  out[1] = c0;
  out[2] = c1;
  out[0] = c1 > 0 ? 1 : c0 > 0 ? 0 : -1;
}

// Level 0: out := a * b, one remainder by p per coefficient.
static void MultiplyResidueArrays(const int64_t *a, const int64_t *b, int64_t *out, const WordModulus &M) {
  int64_t p = M.p;
  int64_t da = a[0], db = b[0];
  if (da < 0 || db < 0) {
    out[0] = -1;
    return;
  }
  const int64_t *x = a + 1, *y = b + 1;
  int64_t *z = out + 1;
  int64_t d = da + db;
  if (da <= 1 && db <= 1) {
    int64_t x1 = da ? x[1] : 0, y1 = db ? y[1] : 0;
    z[0] = x[0] * y[0] % p;
    if (d >= 1) z[1] = LazyDot2(x[0], y1, x1, y[0], p);
    if (d == 2) z[2] = x1 * y1 % p;
  } else {
    int64_t p2 = M.p2;
    for (int64_t j = 0; j <= d; j++) {
      int64_t lo = j > db ? j - db : 0, hi = j < da ? j : da;
      int64_t acc = 0;
      for (int64_t k = lo; k <= hi; k++) {
        if (acc > 0) acc -= p2;
        acc += x[k] * y[j - k];
      }
      z[j] = M.Reduce(acc);
    }
  }
  while (d >= 0 && z[d] == 0) d--;
  out[0] = d;
}

// Adds (or, with subtract, subtracts) the convolution of the level-0 arrays
// x and y into the raw accumulator words acc, each word kept in (-p^2, p^2)
// by a correction before every product.
static inline void AccumulateConvolution(int64_t *acc, const int64_t *x, const int64_t *y, int64_t p2,
                                         bool subtract) {
  int64_t dx = x[0], dy = y[0];
  for (int64_t u = 0; u <= dx; u++) {
    int64_t c = x[1 + u];
    if (c == 0) continue;
    int64_t *w = acc + u;
    const int64_t *v = y + 1;
    if (subtract) {
      for (int64_t t = 0; t <= dy; t++) {
        int64_t s = w[t];
        if (s < 0) s += p2;
        w[t] = s - c * v[t];
      }
    } else {
      for (int64_t t = 0; t <= dy; t++) {
        int64_t s = w[t];
        if (s > 0) s -= p2;
        w[t] = s + c * v[t];
      }
    }
  }
}

// The accumulator words [0, n) reduced into [0, p), as a level-0 array
// (degree word at acc[-1]) reduced modulo the monic m_0, then copied to dest.
static void FinishLevelOneSlot(int64_t *acc, int64_t n, const int64_t *m0, const WordModulus &M, int64_t *dest) {
  if (n == 3) {
    // Over a quadratic m_0 = x_0^2 + u x_0 + v the reduction is closed:
    // c2 x_0^2 = -c2 u x_0 - c2 v, each word corrected once before it.
    int64_t p2 = M.p2, c2 = M.Reduce(acc[2]), c0 = acc[0], c1 = acc[1];
    if (c0 < 0) c0 += p2;
    if (c1 < 0) c1 += p2;
    c0 = M.Reduce(c0 - c2 * m0[1]);
    c1 = M.Reduce(c1 - c2 * m0[2]);
    dest[1] = c0;
    dest[2] = c1;
    dest[0] = c1 ? 1 : c0 ? 0 : -1;
    return;
  }
  int64_t d = n - 1;
  for (int64_t i = 0; i < n; i++) acc[i] = M.Reduce(acc[i]);
  while (d >= 0 && acc[d] == 0) d--;
  acc[-1] = d;
  WordPolyRemainderWith(acc - 1, m0, 0, nullptr, nullptr, M, nullptr);
  std::memcpy(dest, acc - 1, (acc[-1] + 2) * sizeof(int64_t));
}

// How a kernel at level L >= 2 forms its coefficient products: at level
// L - 1, reduced by m_{L-1}. Over a linear m_{L-1} every coefficient is a
// constant in x_{L-1} (and so on down a run of linear levels): its products
// are formed at the first level below the run, on the words after the nested
// degree words, which needs less scratch.
struct CoefficientLevel {
  Word level;              // where the coefficient products are formed
  int64_t offset;          // nested degree words skipped
  const int64_t *modulus;  // the minimal polynomial of that level
  const int64_t *below;    // the one below it (null at level 0)
  int64_t area;            // words of an unreduced product there
  CoefficientLevel(Word L, const int64_t *strides, const int64_t *tower)
      : level(L - 1), offset(0), modulus(tower) {
    while (level >= 1 && LevelDegree(level, strides) == 1) {
      modulus = LowerTowerEntry(modulus, level + 1, strides);
      level--;
      offset++;
    }
    below = level >= 1 ? LowerTowerEntry(modulus, level + 1, strides) : nullptr;
    area = ProductArrayWords(LevelDegree(level, strides), strides[level]);
  }
  // Slot's coefficient into dest, or its zero.
  void Load(int64_t *dest, const int64_t *slot, const int64_t *strides) const {
    if (slot[0] < 0) dest[0] = -1;
    else std::memcpy(dest, slot + offset, WordArrayWords(slot + offset, level, strides) * sizeof(int64_t));
  }
  void Store(int64_t *slot, const int64_t *value, const int64_t *strides) const {
    if (value[0] < 0) {
      slot[0] = -1;
      return;
    }
    for (int64_t i = 0; i < offset; i++) slot[i] = 0;
    std::memcpy(slot + offset, value, WordArrayWords(value, level, strides) * sizeof(int64_t));
  }
};

void WordPolyMultiplyWith(const int64_t *a, const int64_t *b, int64_t *out, Word L, const int64_t *strides,
                          const int64_t *tower, const WordModulus &M, int64_t *scratch) {
  int64_t p = M.p;
  if (L == 0) {
    MultiplyResidueArrays(a, b, out, M);
    return;
  }
  int64_t da = a[0], db = b[0];
  if (da < 0 || db < 0) {
    out[0] = -1;
    return;
  }
  int64_t s = strides[L], d = da + db;
  if (L == 1) {
    // The coefficients are elements of GF(p)[x_0]/(m_0): each output slot is
    // one accumulated convolution, then one reduction by m_0.
    int64_t dm = tower[0], n = 2 * dm - 1, p2 = M.p2;
    int64_t *acc = scratch + 1;
    for (int64_t j = 0; j <= d; j++) {
      int64_t lo = j > db ? j - db : 0, hi = j < da ? j : da;
      std::memset(acc, 0, n * sizeof(int64_t));
      bool any = false;
      for (int64_t k = lo; k <= hi; k++) {
        const int64_t *x = a + 1 + k * s, *y = b + 1 + (j - k) * s;
        if (x[0] < 0 || y[0] < 0) continue;
        AccumulateConvolution(acc, x, y, p2, false);
        any = true;
      }
      int64_t *slot = out + 1 + j * s;
      if (any) FinishLevelOneSlot(acc, n, tower, M, slot);
      else slot[0] = -1;
    }
    out[0] = LowerSlotDegree(out, d, s);
    return;
  }
  // Level >= 2: the products of coefficients are summed unreduced in x_{L-1}
  // and the sum reduced once by m_{L-1}.
  CoefficientLevel c(L, strides, tower);
  int64_t *acc = scratch, *product = scratch + c.area, *rest = scratch + 2 * c.area;
  for (int64_t j = 0; j <= d; j++) {
    int64_t lo = j > db ? j - db : 0, hi = j < da ? j : da;
    acc[0] = -1;
    for (int64_t k = lo; k <= hi; k++) {
      const int64_t *x = a + 1 + k * s, *y = b + 1 + (j - k) * s;
      if (x[0] < 0 || y[0] < 0) continue;
      x += c.offset;
      y += c.offset;
      if (acc[0] < 0) {
        WordPolyMultiplyWith(x, y, acc, c.level, strides, c.below, M, rest);
      } else {
        WordPolyMultiplyWith(x, y, product, c.level, strides, c.below, M, rest);
        WordPolyAdd(acc, product, c.level, strides, p);
      }
    }
    if (acc[0] >= 0) WordPolyRemainderWith(acc, c.modulus, c.level, strides, c.below, M, rest);
    c.Store(out + 1 + j * s, acc, strides);
  }
  out[0] = LowerSlotDegree(out, d, s);
}

void WordPolyMultiply(const int64_t *a, const int64_t *b, int64_t *out, Word L, const int64_t *strides,
                      const int64_t *tower, int64_t p, int64_t *scratch) {
  WordPolyMultiplyWith(a, b, out, L, strides, tower, WordModulus(p), scratch);
}

// ---------------------------------------------------------------------------
// Remainder by a monic divisor, the quotient left in the dividend
// ---------------------------------------------------------------------------

void WordPolyRemainderWith(int64_t *a, const int64_t *b, Word L, const int64_t *strides, const int64_t *tower,
                           const WordModulus &M, int64_t *scratch) {
  int64_t D = a[0], n = b[0];
  if (D < n) return;
  int64_t p = M.p, p2 = M.p2;
  if (L == 0) {
    int64_t *x = a + 1;
    const int64_t *y = b + 1;
    for (int64_t i = D; i >= 0; i--) {
      int64_t lo = n - (D - i) > 0 ? n - (D - i) : 0, hi = n - 1 < i ? n - 1 : i;
      int64_t acc = x[i];
      for (int64_t k = lo; k <= hi; k++) {
        if (acc < 0) acc += p2;
        acc -= x[i + n - k] * y[k];
      }
      x[i] = M.Reduce(acc);
    }
    int64_t d = n - 1;
    while (d >= 0 && x[d] == 0) d--;
    a[0] = d;
    return;
  }
  int64_t s = strides[L];
  if (L == 1) {
    int64_t dm = tower[0], words = 2 * dm - 1;
    int64_t *acc = scratch + 1;
    for (int64_t i = D; i >= 0; i--) {
      int64_t lo = n - (D - i) > 0 ? n - (D - i) : 0, hi = n - 1 < i ? n - 1 : i;
      int64_t *slot = a + 1 + i * s;
      std::memset(acc, 0, words * sizeof(int64_t));
      if (slot[0] >= 0) std::memcpy(acc, slot + 1, (slot[0] + 1) * sizeof(int64_t));
      bool changed = false;
      for (int64_t k = lo; k <= hi; k++) {
        const int64_t *q = a + 1 + (i + n - k) * s, *y = b + 1 + k * s;
        if (q[0] < 0 || y[0] < 0) continue;
        AccumulateConvolution(acc, q, y, p2, true);
        changed = true;
      }
      if (changed) FinishLevelOneSlot(acc, words, tower, M, slot);
    }
  } else {
    CoefficientLevel c(L, strides, tower);
    int64_t *acc = scratch, *product = scratch + c.area, *rest = scratch + 2 * c.area;
    for (int64_t i = D; i >= 0; i--) {
      int64_t lo = n - (D - i) > 0 ? n - (D - i) : 0, hi = n - 1 < i ? n - 1 : i;
      int64_t *slot = a + 1 + i * s;
      c.Load(acc, slot, strides);
      bool changed = false;
      for (int64_t k = lo; k <= hi; k++) {
        const int64_t *q = a + 1 + (i + n - k) * s, *y = b + 1 + k * s;
        if (q[0] < 0 || y[0] < 0) continue;
        WordPolyMultiplyWith(q + c.offset, y + c.offset, product, c.level, strides, c.below, M, rest);
        WordPolySubtract(acc, product, c.level, strides, p);
        changed = true;
      }
      if (!changed) continue;
      if (acc[0] >= 0) WordPolyRemainderWith(acc, c.modulus, c.level, strides, c.below, M, rest);
      c.Store(slot, acc, strides);
    }
  }
  a[0] = LowerSlotDegree(a, n - 1, s);
}

void WordPolyRemainder(int64_t *a, const int64_t *b, Word L, const int64_t *strides, const int64_t *tower,
                       int64_t p, int64_t *scratch) {
  WordPolyRemainderWith(a, b, L, strides, tower, WordModulus(p), scratch);
}

// ---------------------------------------------------------------------------
// Scratch sizes
// ---------------------------------------------------------------------------

// What the products and remainders at level L take from their scratch: at
// level 1 one accumulator with its degree word, above that an accumulator and
// a product of two level L-1 elements, followed by what level L-1 takes.
int64_t ArithmeticScratchWords(Word L, const int64_t *strides) {
  if (L == 0) return 0;
  if (L == 1) return 2 * LevelDegree(0, strides);
  Word level = L - 1;
  while (level >= 1 && LevelDegree(level, strides) == 1) level--;
  return 2 * ProductArrayWords(LevelDegree(level, strides), strides[level]) + ArithmeticScratchWords(level, strides);
}

int64_t WordPolyMultiplyScratch(Word L, const int64_t *strides) {
  // 6 * strides[L] is what the callers are promised; the exact need is
  // below it for the towers tried (up to nine levels, degrees 1 to 6).
  int64_t exact = ArithmeticScratchWords(L, strides);
  return exact > 6 * strides[L] ? exact : 6 * strides[L];
}
