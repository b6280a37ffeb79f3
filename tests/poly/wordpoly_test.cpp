// The word polynomial kernels over extension towers against a plain model:
// level-0 sums, products, remainders and gcds against FLINT's nmod_poly, and
// towers of one and two levels against nested schoolbook arithmetic that
// reduces after every product; inverses and gcds checked by their identities
// and the reports of reducible minimal polynomials.
#include <flint/nmod_poly.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "poly/wordpoly.h"

namespace {

// ---------------------------------------------------------------------------
// The model: a level-L object is a list of level L-1 objects, a level-0
// object a list of residues (leaves, level -1); zero is the empty list.
// ---------------------------------------------------------------------------

struct Obj {
  int64_t v = 0;
  std::vector<Obj> c;
};

struct Tower {
  int64_t p;
  std::vector<Obj> m;  // m[k] at level k, monic
};

Obj Leaf(int64_t v) {
  Obj o;
  o.v = v;
  return o;
}
Obj Residues(std::vector<int64_t> r) {
  Obj o;
  for (int64_t v : r) o.c.push_back(Leaf(v));
  return o;
}
bool IsZero(const Obj &a, int L) { return L < 0 ? a.v == 0 : a.c.empty(); }
Obj Trim(Obj a, int L) {
  while (!a.c.empty() && IsZero(a.c.back(), L - 1)) a.c.pop_back();
  return a;
}
int64_t MulMod(int64_t a, int64_t b, int64_t p) { return (int64_t)((__int128)a * b % p); }

Obj Add(const Obj &a, const Obj &b, int L, const Tower &t, int sign = 1) {
  if (L < 0) return Leaf(((a.v + sign * b.v) % t.p + t.p) % t.p);
  Obj r;
  size_t n = std::max(a.c.size(), b.c.size());
  for (size_t i = 0; i < n; i++)
    r.c.push_back(Add(i < a.c.size() ? a.c[i] : (L ? Obj() : Leaf(0)), i < b.c.size() ? b.c[i] : (L ? Obj() : Leaf(0)),
                      L - 1, t, sign));
  return Trim(r, L);
}
Obj Zero(int L) { return L < 0 ? Leaf(0) : Obj(); }
Obj Rem(Obj a, const Obj &b, int L, const Tower &t, Obj *q = nullptr);
// The product of two tower elements at level L (reduced by m[L]); leaves mod p.
Obj MulElement(const Obj &a, const Obj &b, int L, const Tower &t);
// The product of level-L polynomials, not reduced in x_L.
Obj MulPoly(const Obj &a, const Obj &b, int L, const Tower &t) {
  if (a.c.empty() || b.c.empty()) return Obj();
  Obj r;
  r.c.assign(a.c.size() + b.c.size() - 1, Zero(L - 1));
  for (size_t i = 0; i < a.c.size(); i++)
    for (size_t j = 0; j < b.c.size(); j++)
      r.c[i + j] = Add(r.c[i + j], MulElement(a.c[i], b.c[j], L - 1, t), L - 1, t);
  return Trim(r, L);
}
Obj MulElement(const Obj &a, const Obj &b, int L, const Tower &t) {
  if (L < 0) return Leaf(MulMod(a.v, b.v, t.p));
  return Rem(MulPoly(a, b, L, t), t.m[L], L, t);
}
Obj Rem(Obj a, const Obj &b, int L, const Tower &t, Obj *q) {
  int64_t n = (int64_t)b.c.size() - 1;
  if (q) *q = Obj();
  if ((int64_t)a.c.size() - 1 < n) return a;
  if (q) q->c.assign(a.c.size() - n, Zero(L - 1));
  for (int64_t i = (int64_t)a.c.size() - 1; i >= n; i--) {
    Obj lead = a.c[i];
    if (q) q->c[i - n] = lead;
    for (int64_t k = 0; k <= n; k++)
      a.c[i - n + k] = Add(a.c[i - n + k], MulElement(lead, b.c[k], L - 1, t), L - 1, t, -1);
  }
  if (q) *q = Trim(*q, L);
  return Trim(a, L);
}
bool Equal(const Obj &a, const Obj &b, int L) {
  if (L < 0) return a.v == b.v;
  if (a.c.size() != b.c.size()) return false;
  for (size_t i = 0; i < a.c.size(); i++)
    if (!Equal(a.c[i], b.c[i], L - 1)) return false;
  return true;
}
Obj One(int L) {
  if (L < 0) return Leaf(1);
  Obj o;
  o.c.push_back(One(L - 1));
  return o;
}

// ---------------------------------------------------------------------------
// Word arrays from and to the model
// ---------------------------------------------------------------------------

struct Words {
  std::vector<int64_t> strides, tower;  // tower top level first
  explicit Words(const Tower &t) {
    strides.push_back(1);
    for (const Obj &m : t.m) strides.push_back(((int64_t)m.c.size() - 1) * strides.back() + 1);
    for (size_t k = t.m.size(); k-- > 0;) {
      std::vector<int64_t> e(strides[k + 1] + strides[k], -1);
      Write(t.m[k], (int)k, e.data());
      tower.insert(tower.end(), e.begin(), e.end());
    }
  }
  // m_{L-1} for a kernel at level L (m_L with own = true).
  const int64_t *Entry(int L) const {
    const int64_t *e = tower.data();
    for (int k = (int)strides.size() - 2; k > L; k--) e += strides[k + 1] + strides[k];
    return e;
  }
  void Write(const Obj &a, int L, int64_t *d) const {
    d[0] = (int64_t)a.c.size() - 1;
    for (size_t i = 0; i < a.c.size(); i++) {
      if (L == 0) d[1 + i] = a.c[i].v;
      else Write(a.c[i], L - 1, d + 1 + i * strides[L]);
    }
  }
  Obj Read(const int64_t *d, int L) const {
    Obj o;
    for (int64_t i = 0; i <= d[0]; i++)
      o.c.push_back(L == 0 ? Leaf(d[1 + i]) : Read(d + 1 + i * strides[L], L - 1));
    return o;
  }
  // An array for up to degree d at level L, slots marked empty.
  std::vector<int64_t> Array(int64_t d, int L) const { return std::vector<int64_t>((d + 1) * strides[L] + 1, -1); }
};

std::mt19937_64 rng(20261219);
int64_t Random(int64_t p) { return (int64_t)(rng() % (uint64_t)p); }
// A random level-L polynomial of degree d with reduced coefficients.
Obj RandomPoly(int64_t d, int L, const Tower &t);
Obj RandomElement(int L, const Tower &t) { return RandomPoly((int64_t)t.m[L].c.size() - 2, L, t); }
Obj RandomPoly(int64_t d, int L, const Tower &t) {
  Obj o;
  for (int64_t i = 0; i <= d; i++) o.c.push_back(L == 0 ? Leaf(Random(t.p)) : RandomElement(L - 1, t));
  if (d >= 0) o.c.back() = L == 0 ? Leaf(1 + Random(t.p - 1)) : Add(o.c.back(), One(L - 1), L - 1, t);
  return Trim(o, L);
}
Obj RandomMonic(int64_t d, int L, const Tower &t) {
  Obj o = RandomPoly(d, L, t);
  o.c.resize(d + 1, Zero(L - 1));
  o.c[d] = One(L - 1);
  return o;
}

// Towers used below (m_0 first). GF(7^2) by x^2 + 1 is a field; x^2 + 6 =
// (x + 1)(x + 6) mod 7 is not.
const int64_t kBigPrime = 3037000453;
Tower Quadratic7() { return {7, {Residues({1, 0, 1})}}; }

// ---------------------------------------------------------------------------
// Level 0 against FLINT
// ---------------------------------------------------------------------------

struct Nmod {
  nmod_poly_t f;
  Nmod(const Obj &a, int64_t p) {
    nmod_poly_init(f, p);
    for (size_t i = 0; i < a.c.size(); i++) nmod_poly_set_coeff_ui(f, i, a.c[i].v);
  }
  ~Nmod() { nmod_poly_clear(f); }
  Obj Get() const {
    Obj o;
    for (slong i = 0; i < nmod_poly_length(f); i++) o.c.push_back(Leaf(nmod_poly_get_coeff_ui(f, i)));
    return o;
  }
};

TEST(WordPolyLevelZero, SumsProductsRemaindersAgainstFlint) {
  struct Case {
    int64_t p, da, db;
    bool extreme;  // every coefficient p - 1
  } cases[] = {{7, 0, 0, false},   {7, 1, 1, false},    {7, 1, 0, false},        {101, 5, 3, false},
               {101, 40, 40, false}, {kBigPrime, 1, 1, true}, {kBigPrime, 150, 120, true},
               {kBigPrime, 60, 7, false}, {2, 30, 17, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " degrees " << c.da << ", " << c.db);
    Tower t{c.p, {}};
    Words w(t);
    Obj a = RandomPoly(c.da, 0, t), b = RandomMonic(c.db, 0, t);
    if (c.extreme) {  // b stays monic
      for (Obj &x : a.c) x.v = c.p - 1;
      for (size_t i = 0; i + 1 < b.c.size(); i++) b.c[i].v = c.p - 1;
    }
    Nmod fa(a, c.p), fb(b, c.p), fr(Obj(), c.p);
    std::vector<int64_t> A = w.Array(c.da + c.db, 0), B = w.Array(c.db, 0), P = w.Array(c.da + c.db, 0);
    w.Write(a, 0, A.data());
    w.Write(b, 0, B.data());
    WordPolyMultiply(A.data(), B.data(), P.data(), 0, w.strides.data(), nullptr, c.p, nullptr);
    nmod_poly_mul(fr.f, fa.f, fb.f);
    EXPECT_TRUE(Equal(w.Read(P.data(), 0), fr.Get(), 0)) << "product";
    WordPolyAdd(A.data(), B.data(), 0, w.strides.data(), c.p);
    nmod_poly_add(fr.f, fa.f, fb.f);
    EXPECT_TRUE(Equal(w.Read(A.data(), 0), fr.Get(), 0)) << "sum";
    WordPolySubtract(A.data(), B.data(), 0, w.strides.data(), c.p);
    w.Write(b, 0, B.data());
    EXPECT_TRUE(Equal(w.Read(A.data(), 0), a, 0)) << "difference";
    // The product divided by b gives remainder 0 and quotient a.
    Nmod fq(Obj(), c.p);
    nmod_poly_divrem(fq.f, fr.f, fa.f, fb.f);
    w.Write(a, 0, A.data());
    WordPolyRemainder(A.data(), B.data(), 0, w.strides.data(), nullptr, c.p, nullptr);
    EXPECT_TRUE(Equal(w.Read(A.data(), 0), fr.Get(), 0)) << "remainder";
    if (c.da >= c.db) {
      std::vector<int64_t> q(A.begin() + 1 + c.db, A.begin() + 2 + c.da);
      q.insert(q.begin(), c.da - c.db);
      EXPECT_TRUE(Equal(w.Read(q.data(), 0), fq.Get(), 0)) << "quotient in place";
    }
  }
}

TEST(WordPolyLevelZero, ZeroOperandsAndCancellation) {
  Tower t{7, {}};
  Words w(t);
  const int64_t *s = w.strides.data();
  std::vector<int64_t> zero{-1, 0, 0, 0}, a{2, 1, 2, 3}, b{2, 6, 5, 4}, out(8);
  WordPolyMultiply(a.data(), zero.data(), out.data(), 0, s, nullptr, 7, nullptr);
  EXPECT_EQ(out[0], -1);
  std::vector<int64_t> x = a;
  WordPolyAdd(x.data(), zero.data(), 0, s, 7);
  EXPECT_EQ(x, a);
  x = zero;
  std::vector<int64_t> y = a;
  WordPolySubtract(x.data(), y.data(), 0, s, 7);
  EXPECT_EQ(x, (std::vector<int64_t>{2, 6, 5, 4}));  // 0 - a = -a
  x = a;
  WordPolyAdd(x.data(), b.data(), 0, s, 7);  // all coefficients cancel
  EXPECT_EQ(x[0], -1);
  x = a;
  WordPolyAdd(x.data(), x.data(), 0, s, 7);  // a may equal b
  EXPECT_EQ(x, (std::vector<int64_t>{2, 2, 4, 6}));
}

TEST(WordPolyLevelZero, RemainderShapes) {
  Tower t{7, {}};
  Words w(t);
  const int64_t *s = w.strides.data();
  // deg a < deg b: nothing changes.
  std::vector<int64_t> a{1, 3, 4}, b{2, 1, 0, 1};
  std::vector<int64_t> x = a;
  WordPolyRemainder(x.data(), b.data(), 0, s, nullptr, 7, nullptr);
  EXPECT_EQ(x, a);
  // deg a = deg b: one quotient coefficient in slot deg b.
  x = {2, 5, 3, 4};
  WordPolyRemainder(x.data(), b.data(), 0, s, nullptr, 7, nullptr);
  EXPECT_EQ(x, (std::vector<int64_t>{1, 1, 3, 4}));  // 5 + 3x + 4x^2 - 4(1 + x^2)
  // Divisor the constant one: remainder zero, the whole of a is quotient.
  x = {2, 5, 3, 4};
  std::vector<int64_t> one{0, 1};
  WordPolyRemainder(x.data(), one.data(), 0, s, nullptr, 7, nullptr);
  EXPECT_EQ(x, (std::vector<int64_t>{-1, 5, 3, 4}));
}

TEST(WordPolyLevelZero, IsOne) {
  std::vector<int64_t> one0{0, 1}, two{0, 2}, x0{1, 0, 1}, zero{-1}, one2{0, 0, 0, 1}, two2{0, 0, 0, 2};
  EXPECT_TRUE(WordPolyIsOne(one0.data(), 0));
  EXPECT_TRUE(WordPolyIsOne(one2.data(), 2));
  EXPECT_FALSE(WordPolyIsOne(two.data(), 0));
  EXPECT_FALSE(WordPolyIsOne(two2.data(), 2));
  EXPECT_FALSE(WordPolyIsOne(x0.data(), 0));
  EXPECT_FALSE(WordPolyIsOne(zero.data(), 0));
  EXPECT_FALSE(WordPolyIsOne(zero.data(), 1));
}

TEST(WordPolyLevelZero, GcdAgainstFlint) {
  for (int64_t p : {int64_t(7), int64_t(101), kBigPrime}) {
    Tower t{p, {}};
    Words w(t);
    Obj c = RandomMonic(4, 0, t), a = MulPoly(RandomPoly(9, 0, t), c, 0, t), b = MulPoly(RandomPoly(6, 0, t), c, 0, t);
    Nmod fa(a, p), fb(b, p), fg(Obj(), p);
    nmod_poly_gcd(fg.f, fa.f, fb.f);
    std::vector<int64_t> A = w.Array(13, 0), B = w.Array(13, 0), scratch(64);
    w.Write(a, 0, A.data());
    w.Write(b, 0, B.data());
    EXPECT_EQ(WordPolyGcd(A.data(), B.data(), 0, w.strides.data(), nullptr, p, scratch.data()), -1);
    EXPECT_TRUE(Equal(w.Read(A.data(), 0), fg.Get(), 0)) << p;
  }
}

// ---------------------------------------------------------------------------
// Towers
// ---------------------------------------------------------------------------

// The scratch a kernel at level L is given, with a guard zone that must stay
// untouched.
struct Scratch {
  std::vector<int64_t> words;
  int64_t n;
  explicit Scratch(int64_t size) : words(size + 64, 0x5a5a5a5a), n(size) {}
  int64_t *data() { return words.data(); }
  bool GuardIntact() const {
    for (size_t i = n; i < words.size(); i++)
      if (words[i] != 0x5a5a5a5a) return false;
    return true;
  }
};

TEST(WordPolyTower, ProductsAndRemaindersAgainstModel) {
  struct Case {
    int64_t p;
    std::vector<int64_t> degrees;  // of m_0, m_1, ...
    int64_t da, db;
  } cases[] = {{7, {2}, 3, 2},        {7, {2}, 0, 0},      {101, {3}, 5, 4},      {kBigPrime, {2}, 6, 3},
               {kBigPrime, {4}, 8, 8}, {11, {2, 2}, 3, 2}, {13, {3, 2}, 4, 3},    {kBigPrime, {2, 3}, 3, 3},
               {5, {1, 2}, 2, 2},     {17, {2, 1}, 3, 1}, {19, {2, 2, 2}, 2, 2}, {7, {2, 1, 1}, 3, 2},
               {11, {1, 1, 2}, 2, 1}, {13, {2, 1, 1, 2}, 2, 2}, {3, {1, 1, 1, 1}, 3, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " levels " << c.degrees.size() << " degrees " << c.da << ", "
                                    << c.db);
    Tower t{c.p, {}};
    for (size_t k = 0; k < c.degrees.size(); k++) t.m.push_back(RandomMonic(c.degrees[k], (int)k, t));
    Words w(t);
    int L = (int)c.degrees.size();
    const int64_t *s = w.strides.data(), *tower = w.Entry(L - 1);
    Obj a = RandomPoly(c.da, L, t), b = RandomMonic(c.db, L, t);
    std::vector<int64_t> A = w.Array(c.da + c.db, L), B = w.Array(c.db, L), P = w.Array(c.da + c.db, L);
    w.Write(a, L, A.data());
    w.Write(b, L, B.data());
    // What the callers are promised: 6 strides[L], linear levels included.
    EXPECT_EQ(WordPolyMultiplyScratch(L, s), 6 * s[L]);
    Scratch scratch(6 * s[L]);
    WordPolyMultiply(A.data(), B.data(), P.data(), L, s, tower, c.p, scratch.data());
    Obj product = MulPoly(a, b, L, t);
    EXPECT_TRUE(Equal(w.Read(P.data(), L), product, L)) << "product";
    WordPolyRemainder(P.data(), B.data(), L, s, tower, c.p, scratch.data());
    EXPECT_EQ(P[0], -1) << "a b rem b";
    WordPolyRemainder(A.data(), B.data(), L, s, tower, c.p, scratch.data());
    Obj q, r = Rem(a, b, L, t, &q);
    EXPECT_TRUE(Equal(w.Read(A.data(), L), r, L)) << "remainder";
    Obj sum = Add(a, b, L, t);
    w.Write(a, L, A.data());
    WordPolyAdd(A.data(), B.data(), L, s, c.p);
    EXPECT_TRUE(Equal(w.Read(A.data(), L), sum, L)) << "sum";
    WordPolySubtract(A.data(), B.data(), L, s, c.p);
    EXPECT_TRUE(Equal(w.Read(A.data(), L), a, L)) << "difference";
    EXPECT_TRUE(scratch.GuardIntact());
  }
}

TEST(WordPolyTower, SumsAndRemaindersShapesAtEveryLevel) {
  // Over GF(7)[x_0]/(x_0^2 + 1) and a cubic m_1 above it, at levels 1 and 2:
  // cancellation lowers the degree past zero slots, 0 - a negates a in place,
  // and the remainder leaves its quotient in the dividend's upper slots.
  Tower t = Quadratic7();
  t.m.push_back(RandomMonic(3, 1, t));
  Words w(t);
  const int64_t *s = w.strides.data();
  for (int L : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "level " << L);
    const int64_t *tower = w.Entry(L - 1);
    Scratch scratch(6 * s[L]);
    Obj a = RandomPoly(4, L, t), low = RandomPoly(1, L, t), zero;
    Obj minusA = Add(zero, a, L, t, -1);
    std::vector<int64_t> A = w.Array(9, L), B = w.Array(9, L);
    struct Sum {
      Obj b, expected;
    } sums[] = {{minusA, zero}, {Add(minusA, low, L, t), low}, {zero, a}};
    for (const Sum &c : sums) {
      w.Write(a, L, A.data());
      w.Write(c.b, L, B.data());
      WordPolyAdd(A.data(), B.data(), L, s, 7);
      EXPECT_TRUE(Equal(w.Read(A.data(), L), c.expected, L)) << "sum of degree " << c.expected.c.size() - 1;
    }
    A[0] = -1;
    w.Write(a, L, B.data());
    WordPolySubtract(A.data(), B.data(), L, s, 7);
    EXPECT_TRUE(Equal(w.Read(A.data(), L), minusA, L)) << "0 - a";
    EXPECT_TRUE(Equal(w.Read(B.data(), L), minusA, L)) << "b negated where it was copied";
    struct Division {
      Obj a, b;
    } divisions[] = {{RandomPoly(1, L, t), RandomMonic(2, L, t)},  // deg a < deg b: unchanged
                     {RandomPoly(2, L, t), RandomMonic(2, L, t)},  // one quotient coefficient
                     {RandomPoly(3, L, t), One(L)},                // all of a is quotient
                     {RandomPoly(6, L, t), RandomMonic(3, L, t)}};
    for (const Division &c : divisions) {
      w.Write(c.a, L, A.data());
      w.Write(c.b, L, B.data());
      WordPolyRemainder(A.data(), B.data(), L, s, tower, 7, scratch.data());
      Obj q, r = Rem(c.a, c.b, L, t, &q);
      EXPECT_TRUE(Equal(w.Read(A.data(), L), r, L)) << "remainder";
      int64_t n = (int64_t)c.b.c.size() - 1, D = (int64_t)c.a.c.size() - 1;
      if (D < n) continue;
      // The quotient read in place, as the inverse kernels read it.
      std::vector<int64_t> Q(A.begin() + n * s[L], A.end());
      Q[0] = D - n;
      EXPECT_TRUE(Equal(Trim(w.Read(Q.data(), L), L), q, L)) << "quotient in place";
    }
    EXPECT_TRUE(scratch.GuardIntact());
  }
  // The inverse of 1 is 1 at every level of the tower, without a division.
  for (int L : {0, 1}) {
    std::vector<int64_t> one = w.Array(0, L), out(s[L + 1], 99);
    w.Write(One(L), L, one.data());
    Scratch none(0);
    EXPECT_EQ(WordPolyInverse(one.data(), out.data(), L, s, w.Entry(L), 7, 49, none.data()), -1);
    EXPECT_TRUE(Equal(w.Read(out.data(), L), One(L), L)) << "level " << L;
    EXPECT_TRUE(none.GuardIntact());
  }
}

TEST(WordPolyTower, QuadraticProductEqualsProductAndRemainder) {
  for (int64_t p : {int64_t(7), int64_t(1009), kBigPrime}) {
    Tower t{p, {}};
    Obj m = RandomMonic(2, 0, t);
    t.m.push_back(m);
    Words w(t);
    for (int i = 0; i < 20; i++) {
      Obj a = i == 0 ? Obj() : RandomPoly(i % 2, 0, t), b = RandomPoly((i / 2) % 2, 0, t);
      std::vector<int64_t> A = w.Array(1, 0), B = w.Array(1, 0), M = w.Array(2, 0), out(3);
      w.Write(a, 0, A.data());
      w.Write(b, 0, B.data());
      w.Write(m, 0, M.data());
      WordQuadraticMultiply(A.data(), B.data(), out.data(), M.data(), p);
      EXPECT_TRUE(Equal(w.Read(out.data(), 0), MulElement(a, b, 0, t), 0)) << p << " case " << i;
    }
  }
}

TEST(WordPolyTower, AllCoefficientsMaximalAtTheLargestPrime) {
  // p - 1 everywhere, over m_0 = x^d + (p-1)(x^(d-1) + ... + 1): long
  // convolutions at level 1, through the quadratic closed form and the
  // general reduction, and the remainder by a monic of maximal coefficients.
  for (int64_t dm : {2, 3}) {
    std::vector<int64_t> m(dm + 1, kBigPrime - 1), e(dm, kBigPrime - 1);
    m.back() = 1;
    Tower t{kBigPrime, {Residues(m)}};
    Words w(t);
    Obj a, b;
    a.c.assign(60, Residues(e));
    b.c.assign(20, Residues(e));
    b.c.push_back(One(0));
    std::vector<int64_t> A = w.Array(59, 1), B = w.Array(20, 1), P = w.Array(118, 1);
    w.Write(a, 1, A.data());
    w.Write(b, 1, B.data());
    Scratch scratch(WordPolyMultiplyScratch(1, w.strides.data()));
    WordPolyMultiply(A.data(), A.data(), P.data(), 1, w.strides.data(), w.Entry(0), kBigPrime, scratch.data());
    EXPECT_TRUE(Equal(w.Read(P.data(), 1), MulPoly(a, a, 1, t), 1)) << dm;
    WordPolyRemainder(P.data(), B.data(), 1, w.strides.data(), w.Entry(0), kBigPrime, scratch.data());
    EXPECT_TRUE(Equal(w.Read(P.data(), 1), Rem(MulPoly(a, a, 1, t), b, 1, t), 1)) << dm;
  }
}

// ---------------------------------------------------------------------------
// Inverses and gcds
// ---------------------------------------------------------------------------

TEST(WordPolyInverse, QuadraticClosedForm) {
  struct Case {
    std::vector<int64_t> m, x;  // ascending coefficients
    int64_t result;
    std::vector<int64_t> out;  // the inverse or the factor, with its degree word
  } cases[] = {
      {{1, 0, 1}, {0, 1}, -1, {0, 1}},        // the inverse of 1
      {{1, 0, 1}, {3}, -1, {0, 5}},           // 3 * 5 = 15 = 1
      {{1, 0, 1}, {2, 3}, -1, {1, 5, 3}},     // (2 + 3i)(5 + 3i) = 1 + 21i
      {{6, 0, 1}, {1, 1}, 0, {1, 1, 1}},      // x + 1 divides x^2 - 1: itself, monic already
      {{6, 0, 1}, {3, 3}, 0, {1, 1, 1}},      // 3x + 3 of norm 0: reported monic, x + 1
      {{6, 0, 1}, {4, 3}, 0, {1, 6, 1}},      // 3x + 4 = 3(x + 6): x + 6
  };
  for (const Case &c : cases) {
    Tower t{7, {Residues(c.m)}};
    Words w(t);
    std::vector<int64_t> x = w.Array(1, 0), out(3, -1);
    w.Write(Residues(c.x), 0, x.data());
    Scratch scratch(WordPolyInverseScratch(0, w.strides.data()));
    int64_t r = WordPolyInverse(x.data(), out.data(), 0, w.strides.data(), w.Entry(0), 7, 49, scratch.data());
    EXPECT_EQ(r, c.result);
    Obj got = w.Read(out.data(), 0);
    if (r == -1)
      EXPECT_TRUE(Equal(MulElement(got, Residues(c.x), 0, t), One(0), 0)) << "x * x^-1 = 1";
    else
      EXPECT_TRUE(Equal(got, w.Read(c.out.data(), 0), 0));
  }
}

TEST(WordPolyInverse, ReducibleCubicReportsTheGcd) {
  // m = (x + 1)(x^2 + 1) = x^3 + x^2 + x + 1 mod 7; x^2 + 2x + 1 = (x + 1)^2
  // shares x + 1 with it; x^2 + 1 itself is reported as it is.
  Tower t{7, {Residues({1, 1, 1, 1})}};
  Words w(t);
  struct Case {
    std::vector<int64_t> x, factor;
  } cases[] = {{{1, 2, 1}, {1, 1}}, {{2, 0, 2}, {1, 0, 1}}, {{3, 3}, {1, 1}}};
  for (const Case &c : cases) {
    std::vector<int64_t> x = w.Array(2, 0), out(4, -1);
    w.Write(Residues(c.x), 0, x.data());
    Scratch scratch(WordPolyInverseScratch(0, w.strides.data()));
    EXPECT_EQ(WordPolyInverse(x.data(), out.data(), 0, w.strides.data(), w.Entry(0), 7, 49, scratch.data()), 0);
    EXPECT_TRUE(Equal(w.Read(out.data(), 0), Residues(c.factor), 0));
  }
}

TEST(WordPolyInverse, ZeroDivisorBelowIsReportedAtItsLevel) {
  // Level 2 over m_0 = x^2 + 6 (reducible mod 7): an element whose leading
  // coefficient is x_0 + 1 meets the zero divisor at level 0.
  Tower t{7, {Residues({6, 0, 1})}};
  Obj m1;
  m1.c = {Residues({1}), Obj(), Residues({1})};  // x_1^2 + 1
  t.m.push_back(m1);
  Obj m2;
  m2.c = {One(1), Obj(), Obj(), One(1)};  // x_2^3 + 1
  t.m.push_back(m2);
  Words w(t);
  Obj x;
  x.c = {One(1), Obj()};
  Obj lead;
  lead.c = {Residues({1, 1})};  // the level-1 element x_0 + 1
  x.c[1] = lead;
  std::vector<int64_t> X = w.Array(2, 2), out(w.strides[3] + 8, -1);
  w.Write(x, 2, X.data());
  Scratch scratch(WordPolyInverseScratch(2, w.strides.data()));
  EXPECT_EQ(WordPolyInverse(X.data(), out.data(), 2, w.strides.data(), w.Entry(2), 7, 49, scratch.data()), 0);
  EXPECT_TRUE(Equal(w.Read(out.data(), 0), Residues({1, 1}), 0));
  EXPECT_TRUE(scratch.GuardIntact());
}

// g is a monic proper factor of m_k.
void ExpectProperFactor(const Obj &g, int k, const Tower &t) {
  EXPECT_GT(g.c.size(), 1u);
  EXPECT_LT(g.c.size(), t.m[k].c.size());
  EXPECT_TRUE(!g.c.empty() && Equal(g.c.back(), One(k - 1), k - 1)) << "monic";
  EXPECT_TRUE(Rem(t.m[k], g, k, t).c.empty()) << "divides m_" << k;
}

TEST(WordPolyInverse, RandomElementsOfTowers) {
  // Over random (possibly reducible) towers: either x * x^-1 = 1, or a monic
  // proper factor of the named minimal polynomial.
  struct Case {
    int64_t p;
    std::vector<int64_t> degrees;
  } cases[] = {{7, {3}},      {101, {5}},   {kBigPrime, {2}}, {5, {2, 2}},      {13, {3, 2}},
               {kBigPrime, {2, 3}}, {3, {2, 2, 2}}, {5, {2, 1, 1, 2}}, {3, {1, 1, 1, 3}}};
  int successes = 0, reports = 0;
  for (const Case &c : cases) {
    for (int trial = 0; trial < 12; trial++) {
      Tower t{c.p, {}};
      for (size_t k = 0; k < c.degrees.size(); k++) t.m.push_back(RandomMonic(c.degrees[k], (int)k, t));
      Words w(t);
      int L = (int)c.degrees.size() - 1;
      Obj x = RandomElement(L, t);
      if (x.c.empty()) continue;
      std::vector<int64_t> X = w.Array(c.degrees[L] - 1, L), out(w.strides[L + 1] + 8, -1);
      w.Write(x, L, X.data());
      EXPECT_EQ(WordPolyInverseScratch(L, w.strides.data()), 16 * w.strides[L + 1]);
      Scratch scratch(16 * w.strides[L + 1]);
      int64_t r = WordPolyInverse(X.data(), out.data(), L, w.strides.data(), w.Entry(L), c.p, c.p * c.p,
                                  scratch.data());
      ASSERT_TRUE(scratch.GuardIntact());
      if (r == -1) {
        successes++;
        EXPECT_TRUE(Equal(MulElement(x, w.Read(out.data(), L), L, t), One(L), L));
      } else {
        reports++;
        ASSERT_GE(r, 0);
        ASSERT_LE(r, L);
        ExpectProperFactor(w.Read(out.data(), (int)r), (int)r, t);
      }
    }
  }
  EXPECT_GT(successes, 0);
  EXPECT_GT(reports, 0);
}

// Every element of GF(p)[x_0]/(m_0) of degree below d, by its digits in base p.
std::vector<Obj> AllElements(int64_t p, int64_t d) {
  std::vector<Obj> all;
  int64_t count = 1;
  for (int64_t i = 0; i < d; i++) count *= p;
  for (int64_t n = 0; n < count; n++) {
    Obj o;
    for (int64_t i = 0, v = n; i < d; i++, v /= p) o.c.push_back(Leaf(v % p));
    all.push_back(Trim(o, 0));
  }
  return all;
}

TEST(WordPolyInverse, EveryElementInCharacteristicsTwoAndThree) {
  // Every non-zero element over every monic m_0 of degree 2 and 3, and over
  // GF(4) every non-zero element above every monic quadratic m_1: the
  // inverse, or a monic proper factor of m_0 or m_1.
  for (int64_t p : {2, 3}) {
    for (int64_t d : {2, 3}) {
      for (Obj m : AllElements(p, d)) {
        m.c.resize(d, Leaf(0));
        m.c.push_back(Leaf(1));
        Tower t{p, {m}};
        Words w(t);
        for (const Obj &x : AllElements(p, d)) {
          if (x.c.empty()) continue;
          std::vector<int64_t> X = w.Array(d - 1, 0), out(w.strides[1] + 4, -1);
          w.Write(x, 0, X.data());
          Scratch scratch(WordPolyInverseScratch(0, w.strides.data()));
          int64_t r = WordPolyInverse(X.data(), out.data(), 0, w.strides.data(), w.Entry(0), p, p * p, scratch.data());
          ASSERT_TRUE(scratch.GuardIntact());
          if (r == -1) {
            EXPECT_TRUE(Equal(MulElement(x, w.Read(out.data(), 0), 0, t), One(0), 0)) << p << " " << d;
          } else {
            ASSERT_EQ(r, 0);
            ExpectProperFactor(w.Read(out.data(), 0), 0, t);
          }
        }
      }
    }
  }
  Tower gf4{2, {Residues({1, 1, 1})}};
  std::vector<Obj> field = AllElements(2, 2);
  for (const Obj &u : field) {
    for (const Obj &v : field) {
      Tower t = gf4;
      Obj m1;
      m1.c = {v, u, One(0)};
      t.m.push_back(m1);
      Words w(t);
      for (const Obj &e : field) {
        for (const Obj &f : field) {
          Obj x;
          x.c = {e, f};
          x = Trim(x, 1);
          if (x.c.empty()) continue;
          std::vector<int64_t> X = w.Array(1, 1), out(w.strides[2] + 4, -1);
          w.Write(x, 1, X.data());
          Scratch scratch(WordPolyInverseScratch(1, w.strides.data()));
          int64_t r = WordPolyInverse(X.data(), out.data(), 1, w.strides.data(), w.Entry(1), 2, 4, scratch.data());
          ASSERT_TRUE(scratch.GuardIntact());
          if (r == -1) {
            EXPECT_TRUE(Equal(MulElement(x, w.Read(out.data(), 1), 1, t), One(1), 1));
          } else {
            ASSERT_EQ(r, 1);
            ExpectProperFactor(w.Read(out.data(), 1), 1, t);
          }
        }
      }
    }
  }
}

TEST(WordPolyGcd, ShapesAndRandomCommonFactors) {
  Tower t = Quadratic7();  // GF(49)
  Words w(t);
  const int64_t *s = w.strides.data();
  Scratch scratch(WordPolyGcdScratch(1, s));
  auto gcd = [&](const Obj &a, const Obj &b, Obj *g) {
    std::vector<int64_t> A = w.Array(20, 1), B = w.Array(20, 1);
    w.Write(a, 1, A.data());
    w.Write(b, 1, B.data());
    int64_t r = WordPolyGcd(A.data(), B.data(), 1, s, w.Entry(0), 7, scratch.data());
    *g = w.Read(A.data(), 1);
    return r;
  };
  Obj a = RandomPoly(5, 1, t), g;
  // Equal polynomials: the polynomial made monic.
  ASSERT_EQ(gcd(a, a, &g), -1);
  EXPECT_TRUE(Equal(g.c.back(), One(0), 0));
  EXPECT_TRUE(Rem(a, g, 1, t).c.empty());
  EXPECT_EQ(g.c.size(), a.c.size());
  // A constant and anything: 1.
  ASSERT_EQ(gcd(RandomPoly(0, 1, t), a, &g), -1);
  EXPECT_TRUE(Equal(g, One(1), 1));
  // Random common factors over the field: the gcd is divisible by c and
  // divides both.
  for (int trial = 0; trial < 10; trial++) {
    Obj c = RandomMonic(1 + trial % 4, 1, t), x = MulPoly(RandomPoly(5, 1, t), c, 1, t),
        y = MulPoly(RandomPoly(3 + trial % 3, 1, t), c, 1, t);
    ASSERT_EQ(gcd(x, y, &g), -1);
    EXPECT_TRUE(Equal(g.c.back(), One(0), 0));
    EXPECT_TRUE(Rem(x, g, 1, t).c.empty());
    EXPECT_TRUE(Rem(y, g, 1, t).c.empty());
    EXPECT_TRUE(Rem(g, c, 1, t).c.empty());
  }
  EXPECT_TRUE(scratch.GuardIntact());
}

TEST(WordPolyGcd, RandomTowersWithinTheirScratch) {
  // Common factors over random towers, in 17 strides[L] words: either a monic
  // gcd that divides both and is divisible by the common factor, or a monic
  // proper factor of a minimal polynomial below L.
  struct Case {
    int64_t p;
    std::vector<int64_t> degrees;
  } cases[] = {{101, {2, 2}}, {7, {3, 2}}, {kBigPrime, {2, 1}}, {5, {1, 1, 2}}, {3, {2, 2, 2}}};
  int successes = 0, reports = 0;
  for (const Case &c : cases) {
    for (int trial = 0; trial < 8; trial++) {
      Tower t{c.p, {}};
      for (size_t k = 0; k < c.degrees.size(); k++) t.m.push_back(RandomMonic(c.degrees[k], (int)k, t));
      Words w(t);
      int L = (int)c.degrees.size();
      Obj f = RandomMonic(1 + trial % 3, L, t), x = MulPoly(RandomPoly(4, L, t), f, L, t),
          y = MulPoly(RandomPoly(3, L, t), f, L, t);
      if (x.c.empty() || y.c.empty()) continue;
      std::vector<int64_t> X = w.Array(12, L), Y = w.Array(12, L);
      w.Write(x, L, X.data());
      w.Write(y, L, Y.data());
      EXPECT_EQ(WordPolyGcdScratch(L, w.strides.data()), 17 * w.strides[L]);
      Scratch scratch(17 * w.strides[L]);
      int64_t r = WordPolyGcd(X.data(), Y.data(), L, w.strides.data(), w.Entry(L - 1), c.p, scratch.data());
      ASSERT_TRUE(scratch.GuardIntact());
      if (r == -1) {
        successes++;
        Obj g = w.Read(X.data(), L);
        EXPECT_TRUE(Equal(g.c.back(), One(L - 1), L - 1));
        EXPECT_TRUE(Rem(x, g, L, t).c.empty());
        EXPECT_TRUE(Rem(y, g, L, t).c.empty());
      } else {
        reports++;
        ASSERT_GE(r, 0);
        ASSERT_LT(r, L);
        ExpectProperFactor(w.Read(X.data(), (int)r), (int)r, t);
      }
    }
  }
  EXPECT_GT(successes, 0);
  EXPECT_GT(reports, 0);
}

TEST(WordPolyGcd, ReducibleBottomFieldReportsAFactor) {
  // Over x^2 + 6 = (x + 1)(x + 6) mod 7, with equal degrees the first
  // operand's leading coefficient is inverted first.
  Tower t{7, {Residues({6, 0, 1})}};
  Words w(t);
  Obj a, b;
  a.c = {One(0), Residues({3, 3})};  // 1 + (3x_0 + 3) y
  b.c = {One(0), Residues({4, 3})};  // 1 + (3x_0 + 4) y
  std::vector<int64_t> A = w.Array(1, 1), B = w.Array(1, 1);
  w.Write(a, 1, A.data());
  w.Write(b, 1, B.data());
  Scratch scratch(WordPolyGcdScratch(1, w.strides.data()));
  EXPECT_EQ(WordPolyGcd(A.data(), B.data(), 1, w.strides.data(), w.Entry(0), 7, scratch.data()), 0);
  EXPECT_TRUE(Equal(w.Read(A.data(), 0), Residues({1, 1}), 0));
}

TEST(WordPolyInverse, ModulusNotPrimeStopsWithTheModularInverseError) {
  // Modulo 6 the residues 2, 3 and 4 have no inverse: every kernel that needs
  // one stops with the error instead of scaling by 0. Over x_0^2 + 1 and a
  // cubic x_0^3 + 1 above it (closed form and extended Euclid at level 0),
  // and with the leading coefficient at level 1.
  Tower quadratic{6, {Residues({1, 0, 1})}}, cubic{6, {Residues({1, 0, 0, 1})}};
  Obj m1;
  m1.c = {One(0), Obj(), One(0)};  // x_1^2 + 1 over the quadratic
  Tower two{6, {Residues({1, 0, 1}), m1}};
  struct Case {
    const Tower *t;
    int L;          // the level of x
    Obj x;
    bool gcd;       // WordPolyGcd of x and x + 1 at level L, else the inverse
    std::string error;
  } cases[] = {
      {&quadratic, 0, Residues({2}), false, "the modular inverse does not exist"},
      {&quadratic, 0, Residues({1, 2}), false, ""},  // norm 5, a unit: the closed form holds
      {&quadratic, 0, Residues({0, 3}), false, "the modular inverse does not exist"},  // norm 3
      {&quadratic, 0, Residues({3, 3}), false, "the modular inverse does not exist"},  // norm 0, d = 3
      {&cubic, 0, Residues({1, 0, 2}), false, "the modular inverse does not exist"},
      {&quadratic, 0, Residues({1, 1, 4}), true, "the modular inverse does not exist"},
      {&two, 1, Obj(), false, "the modular inverse does not exist"},
      {&two, 1, Obj(), true, "the modular inverse does not exist"},
  };
  Obj lead = Residues({2});  // x_1 with the leading coefficient 2
  cases[6].x.c = {Obj(), lead};
  cases[7].x.c = {One(0), lead};
  _ThreadLocalData *state = CurrentThreadState();
  for (size_t c = 0; c < std::size(cases); c++) {
    const Case &k = cases[c];
    Words w(*k.t);
    const int64_t *s = w.strides.data();
    std::vector<int64_t> X = w.Array(4, k.L), Y = w.Array(4, k.L), out(s[k.L + 1] + 8, -1);
    w.Write(k.x, k.L, X.data());
    w.Write(Add(k.x, One(k.L), k.L, *k.t), k.L, Y.data());
    Scratch scratch(k.gcd ? WordPolyGcdScratch(k.L, s) : WordPolyInverseScratch(k.L, s));
    int64_t r = 0;
    int trapped = RunTrapped([&] {
      r = k.gcd ? WordPolyGcd(X.data(), Y.data(), k.L, s, k.L ? w.Entry(k.L - 1) : nullptr, 6, scratch.data())
                : WordPolyInverse(X.data(), out.data(), k.L, s, w.Entry(k.L), 6, 36, scratch.data());
    });
    EXPECT_EQ(trapped ? std::string(LastErrorMessage(state)) : std::string(), k.error) << "case " << c;
    if (!trapped && !k.gcd) EXPECT_EQ(r, -1) << "case " << c;
    EXPECT_TRUE(scratch.GuardIntact()) << "case " << c;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions between recursive dense lists, ZPPOLYs and word arrays
// ---------------------------------------------------------------------------

#include "numbers/numbers.h"
#include "poly/rpoly.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }
DAG Big(const char *text) { return newGMPIntFromString(text, CurrentThreadState()); }
DAG List(std::vector<DAG> e) {
  DAG s = newl2(e.size() + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < e.size(); i++) DagOp(s, i + 1) = e[i];
  return new2(DagTypeBits(LIST), s);
}
// Immediates and nested LISTs as text, "[6, 0, 1]".
std::string Show(DAG x) {
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  if (!IsType(x, LIST)) return "?";
  std::string t = "[";
  for (int64_t i = 0; i < RecPolyLength(x); i++) t += (i ? ", " : "") + Show(RecPolyElements(x)[i]);
  return t + "]";
}

TEST(RecPolyConvert, ToZppolyZerosAndResidues) {
  DAG z = RecPolyIndeterminate(CurrentThreadState());
  DAG zeros[] = {I(0), (DAG)kNegativeZeroWord, newFLOAT(I(0), I(0)), List({})};
  Word buffer[8];
  for (DAG x : zeros) {
    EXPECT_EQ(DagLength(RecPolyToZppoly(x, z, I(7), nullptr)), 3u);
    DAG r = RecPolyToZppoly(x, z, I(7), buffer);
    EXPECT_EQ(r, (DAG)buffer);
    EXPECT_EQ(buffer[0], DagTypeBits(ZPPOLY) | 3) << "no flag bits";
  }
  struct Case {
    DAG x;
    std::vector<Word> words;
  } cases[] = {
      {List({I(-3), I(5)}), {4, 5}},
      {List({I(15), I(-15), I(-7), I(3)}), {1, 6, 0, 3}},
      {List({Big("100000000000000000000000000"), I(1)}), {2, 1}},  // 10^26 = 3^26 = 3^2 = 2 mod 7
      {List({I(2), I(7), I(0)}), {2}},  // zero top coefficients dropped
  };
  for (const Case &c : cases) {
    for (Word *at : {(Word *)nullptr, buffer}) {
      DAG r = RecPolyToZppoly(c.x, z, I(7), at);
      ASSERT_EQ(DagLength(r), c.words.size() + 3) << Show(c.x);
      EXPECT_TRUE(ZppolyHasRawCoefficients(r));
      for (size_t i = 0; i < c.words.size(); i++) EXPECT_EQ(r[3 + i], c.words[i]) << Show(c.x);
      std::string back = "[";
      for (size_t i = 0; i < c.words.size(); i++) back += (i ? ", " : "") + std::to_string(c.words[i]);
      EXPECT_EQ(Show(ZppolyToRecPoly(r, at == nullptr)), back + "]");
    }
  }
  // Integer mode: p = 2^64 + 13.
  DAG p = Big("18446744073709551629");
  DAG r = RecPolyToZppoly(List({I(-3), I(5)}), z, p, nullptr);
  ASSERT_EQ(DagLength(r), 5u);
  EXPECT_EQ(CompareIntegerValues(DagOp(r, 3), Big("18446744073709551626")), 0);
  EXPECT_EQ(DagOp(r, 4), I(5));
  EXPECT_EQ(Show(ZppolyToRecPoly(RecPolyToZppoly(I(0), z, I(7), nullptr), true)), "0");
  EXPECT_EQ(Show(ZppolyToRecPoly(RecPolyToZppoly(List({I(-3), I(5)}), z, I(7), nullptr), true)), "[4, 5]");
}

TEST(RecPolyConvert, WordArraysAndBack) {
  // Over a tower of degrees 2 (m_0) and 3 (m_1): strides 1, 3, 10.
  DAG m0 = List({I(1), I(0), I(1)});
  DAG m1 = List({I(0), I(0), I(0), List({I(1)})});
  DAG tower[] = {m1, m0};
  int64_t strides[4];
  EXPECT_EQ(ComputeWordStrides(tower, 2, strides), 1 + 3 + 3 + 10);
  EXPECT_EQ(strides[1], 3);
  EXPECT_EQ(strides[2], 10);
  struct Case {
    DAG x;
    Word levels;
    std::string back;
  } cases[] = {
      {I(0), 1, "0"},
      {List({I(15), I(-15), I(-7)}), 1, "[1, 6]"},  // -7 is 0: the degree drops
      {List({I(3), Big("-100000000000000000000")}), 1, "[3, 5]"},  // -10^20 = -2 mod 7
      {List({List({I(1), I(2)}), I(0), List({I(6)})}), 2, "[[1, 2], 0, [6]]"},
      {List({List({I(1)}), List({I(0), I(0)})}), 2, "[[1]]"},  // a zero top slot
      {List({List({List({I(1), I(1)}), I(0), List({I(5)})}), I(0), List({List({I(0), I(3)})})}), 3,
       "[[[1, 1], 0, [5]], 0, [[0, 3]]]"},
  };
  for (const Case &c : cases) {
    std::vector<int64_t> words(64, 7777);
    int64_t s[4] = {strides[0], strides[1], strides[2], 0};
    s[c.levels] = 1 + 3 * s[c.levels - 1];  // room for three top slots
    RecPolyToWordArray(words.data(), c.x, s, c.levels, 7);
    EXPECT_EQ(Show(WordArrayToRecPoly(words.data(), s, c.levels)), c.back);
  }
  // The tower as the kernels read it: m_1 then m_0, each filling its words.
  std::vector<int64_t> t(17, 7777);
  WriteWordTower(t.data(), tower, 2, strides, 7);
  EXPECT_EQ(t[0], 3);
  EXPECT_EQ(t[1 + 3 * 3], 0);     // the leading slot of m_1: the constant 1
  EXPECT_EQ(t[1 + 3 * 3 + 1], 1);
  EXPECT_EQ(t[13], 2);            // m_0 = [2, 1, 0, 1]
  EXPECT_EQ(t[14], 1);
  EXPECT_EQ(t[16], 1);
  DAG unit[] = {List({I(1)})};
  EXPECT_EQ(ComputeWordStrides(unit, 1, strides), 2);
  EXPECT_EQ(strides[1], 1);
}

TEST(RecPolyConvert, MultiplyWord) {
  DAG i2 = List({I(1), I(0), I(1)});  // i^2 + 1 over GF(7)
  DAG unit[] = {List({I(1)})};
  struct Case {
    DAG a, b;
    std::vector<DAG> tower;
    std::string product;
  } cases[] = {
      {List({I(1), I(1)}), List({I(6), I(1)}), {}, "[6, 0, 1]"},
      {List({I(-6), I(8)}), List({I(13), I(1)}), {}, "[6, 0, 1]"},  // leaves reduced first
      {List({List({I(0), I(1)}), List({I(1)})}), List({List({I(0), I(1)}), List({I(1)})}), {i2}, "[[6], [0, 2], [1]]"},
      {List({List({I(0), I(1)})}), List({List({I(0), I(1)})}), {i2}, "[[6]]"},  // i * i = -1
      {List({List({I(1), I(1)}), I(0), List({I(3)})}), List({List({I(2)}), List({I(0), I(5)})}), {i2},
       "[[2, 2], [2, 5], [6], [0, 1]]"},
  };
  for (const Case &c : cases) {
    DAG r = RecPolyMultiplyWord(c.a, c.b, c.tower.data(), (int64_t)c.tower.size(), 7);
    EXPECT_EQ(Show(r), c.product) << Show(c.a) << " * " << Show(c.b);
  }
  EXPECT_EQ(Show(RecPolyMultiplyWord(List({List({I(1)})}), List({List({I(1)})}), unit, 1, 7)), "0");
}

}  // namespace
