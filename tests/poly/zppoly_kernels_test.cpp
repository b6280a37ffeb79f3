// The modular polynomial kernels against FLINT called directly: products,
// quotients and remainders, gcds, resultants and modular powers of random
// polynomials of degree 1 to 10^4 over moduli that take every route (GF(2),
// word packing, Karatsuba, integer mode on 64-bit values, a prime above
// 2^64 against fmpz_mod_poly); the thresholds on both sides; the integer
// modular inverse and power at the bounds of their word routes.
#include <flint/fmpz_mod.h>
#include <flint/fmpz_mod_poly.h>
#include <flint/nmod_poly.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/zppoly.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }

struct ProcessAllocator {
  ProcessAllocator() { PushGmpAllocatorFunctions(nullptr, nullptr, nullptr, S()); }
  ~ProcessAllocator() { PopGmpAllocators(true, S()); }
};

DAG X() { return naminstall("x"); }

// Coefficients as decimal texts (any size), lowest degree first.
typedef std::vector<std::string> Coefficients;

DAG IntegerOfText(const std::string &t) { return newGMPIntFromString(t.c_str(), S()); }

std::string TextOfInteger(DAG v) {
  mpz_t z;
  ProcessAllocator a;
  mpz_init(z);
  if (IsImmediate(v))
    mpz_set_si(z, ImmediateValue(v));
  else
    mpz_set(z, NodeMpz(v));
  char *s = mpz_get_str(nullptr, 10, z);
  std::string r(s);
  free(s);
  mpz_clear(z);
  return r;
}

DAG ModulusDag(const std::string &p) { return IntegerOfText(p); }

DAG MakeZppoly(const Coefficients &c, DAG p) {
  DAG z = NewZppoly(X(), p, c.size());
  bool raw = IsWordSizeModulus(p);
  for (size_t i = 0; i < c.size(); i++) {
    DAG v = IntegerOfText(c[i]);
    z[3 + i] = IntegerAsCoefficient(v, raw);
  }
  return ZppolyNormalize(z);
}

Coefficients CoefficientsOf(DAG z) {
  Coefficients c;
  bool raw = ZppolyHasRawCoefficients(z);
  for (Word i = 3; i < DagLength(z); i++) c.push_back(TextOfInteger(CoefficientAsInteger(z[i], raw)));
  return c;
}

// The reference: fmpz_mod_poly for every modulus (nmod_poly where it fits).
struct Reference {
  fmpz_t p;
  fmpz_mod_ctx_t ctx;
  explicit Reference(const std::string &modulus) {
    ProcessAllocator a;
    fmpz_init(p);
    fmpz_set_str(p, modulus.c_str(), 10);
    fmpz_mod_ctx_init(ctx, p);
  }
  ~Reference() {
    ProcessAllocator a;
    fmpz_mod_ctx_clear(ctx);
    fmpz_clear(p);
  }
  void Set(fmpz_mod_poly_t f, const Coefficients &c) {
    fmpz_mod_poly_init(f, ctx);
    fmpz_t v;
    fmpz_init(v);
    for (size_t i = 0; i < c.size(); i++) {
      fmpz_set_str(v, c[i].c_str(), 10);
      fmpz_mod_poly_set_coeff_fmpz(f, (slong)i, v, ctx);
    }
    fmpz_clear(v);
  }
  Coefficients Get(const fmpz_mod_poly_t f) {
    Coefficients c;
    fmpz_t v;
    fmpz_init(v);
    for (slong i = 0; i < fmpz_mod_poly_length(f, ctx); i++) {
      fmpz_mod_poly_get_coeff_fmpz(v, f, i, ctx);
      char *s = fmpz_get_str(nullptr, 10, v);
      c.push_back(s);
      free(s);
    }
    fmpz_clear(v);
    return c;
  }
};

struct Random {
  std::mt19937_64 g{12345};
  // A residue modulo p (a decimal text), the leading one non-zero.
  Coefficients Poly(const std::string &p, int64_t degree) {
    ProcessAllocator a;
    mpz_t m, v;
    mpz_init_set_str(m, p.c_str(), 10);
    mpz_init(v);
    Coefficients c;
    for (int64_t i = 0; i <= degree; i++) {
      do {
        mpz_set_ui(v, g());
        mpz_mul_2exp(v, v, 64);
        mpz_add_ui(v, v, g());
        mpz_mod(v, v, m);
      } while (i == degree && mpz_sgn(v) == 0);
      char *s = mpz_get_str(nullptr, 10, v);
      c.push_back(s);
      free(s);
    }
    mpz_clear(m), mpz_clear(v);
    return c;
  }
};

const char *const kModuli[] = {"2", "101", "3037000453", "999999999999999989", "18446744073709551629"};

bool IsBigModulus(const std::string &p) { return p.size() > 12; }

struct Degrees {
  int64_t a, b;
};

class ZppolyKernels : public ::testing::TestWithParam<const char *> {};

TEST_P(ZppolyKernels, ProductsAgreeWithFlint) {
  std::string ps = GetParam();
  DAG p = ModulusDag(ps);
  Reference ref(ps);
  Random r;
  for (Degrees d : {Degrees{1, 1}, {15, 15}, {16, 16}, {16, 40}, {69, 200}, {70, 70}, {71, 300}, {150, 149},
                    {1000, 30}, {2500, 2400}, {10000, 10000}, {10000, 70}}) {
    Coefficients ca = r.Poly(ps, d.a), cb = r.Poly(ps, d.b);
    DAG a = MakeZppoly(ca, p), b = MakeZppoly(cb, p);
    Coefficients got = CoefficientsOf(MultiplyZppolys(a, b, p));
    Coefficients square = CoefficientsOf(MultiplyZppolys(a, a, p));
    ProcessAllocator al;
    fmpz_mod_poly_t fa, fb, fr;
    ref.Set(fa, ca), ref.Set(fb, cb);
    fmpz_mod_poly_init(fr, ref.ctx);
    fmpz_mod_poly_mul(fr, fa, fb, ref.ctx);
    EXPECT_EQ(got.size(), size_t(d.a + d.b + 1));
    EXPECT_EQ(got, ref.Get(fr)) << "p " << ps << " degrees " << d.a << ", " << d.b;
    fmpz_mod_poly_mul(fr, fa, fa, ref.ctx);
    EXPECT_EQ(square, ref.Get(fr)) << "square, p " << ps << " degree " << d.a;
    fmpz_mod_poly_clear(fa, ref.ctx), fmpz_mod_poly_clear(fb, ref.ctx), fmpz_mod_poly_clear(fr, ref.ctx);
  }
}

// Operands with runs of zero coefficients: the Karatsuba halves and the
// slices of an unbalanced product are trimmed to their true degrees, and each
// level works in its share of the one scratch block.
TEST_P(ZppolyKernels, SparseProductsAgreeWithFlint) {
  std::string ps = GetParam();
  DAG p = ModulusDag(ps);
  Reference ref(ps);
  Random r;
  // {140, 71}: the upper half of b is a constant; {300, 100}: the second
  // slice of a is a constant.
  for (Degrees d : {Degrees{277, 139}, {139, 277}, {140, 71}, {300, 100}, {600, 599}, {1000, 300}, {2000, 1999}}) {
    Coefficients ca = r.Poly(ps, d.a), cb = r.Poly(ps, d.b);
    for (int64_t i = 0; i < d.a; i++)
      if ((i / 37) % 2 == 1 || (d.a > 2 * d.b && i > d.b + 1 && i <= 2 * d.b + 1)) ca[i] = "0";
    for (int64_t i = 0; i < d.b; i++)
      if ((i / 53) % 3 == 2) cb[i] = "0";
    DAG a = MakeZppoly(ca, p), b = MakeZppoly(cb, p);
    Coefficients got = CoefficientsOf(MultiplyZppolys(a, b, p)), square = CoefficientsOf(MultiplyZppolys(a, a, p));
    ProcessAllocator al;
    fmpz_mod_poly_t fa, fb, fr;
    ref.Set(fa, ca), ref.Set(fb, cb);
    fmpz_mod_poly_init(fr, ref.ctx);
    fmpz_mod_poly_mul(fr, fa, fb, ref.ctx);
    EXPECT_EQ(got, ref.Get(fr)) << "p " << ps << " degrees " << d.a << ", " << d.b;
    fmpz_mod_poly_mul(fr, fa, fa, ref.ctx);
    EXPECT_EQ(square, ref.Get(fr)) << "square, p " << ps << " degree " << d.a;
    fmpz_mod_poly_clear(fa, ref.ctx), fmpz_mod_poly_clear(fb, ref.ctx), fmpz_mod_poly_clear(fr, ref.ctx);
  }
}

TEST_P(ZppolyKernels, QuotientsAndRemaindersAgreeWithFlint) {
  std::string ps = GetParam();
  DAG p = ModulusDag(ps);
  Reference ref(ps);
  Random r;
  for (Degrees d : {Degrees{1, 1}, {5, 2}, {99, 99}, {199, 99}, {200, 100}, {1199, 599}, {1200, 600},
                    {1400, 700}, {3000, 1000}, {10000, 5000}, {10000, 3}}) {
    Coefficients ca = r.Poly(ps, d.a), cb = r.Poly(ps, d.b);
    DAG a = MakeZppoly(ca, p), b = MakeZppoly(cb, p);
    DAG q, rem, qOnly;
    ZppolyDivide(a, b, &q, &rem, p);
    ZppolyDivide(a, b, &qOnly, nullptr, p);
    Coefficients gq = CoefficientsOf(q), gr = CoefficientsOf(rem), gq2 = CoefficientsOf(qOnly);
    ProcessAllocator al;
    fmpz_mod_poly_t fa, fb, fq, fr;
    ref.Set(fa, ca), ref.Set(fb, cb);
    fmpz_mod_poly_init(fq, ref.ctx), fmpz_mod_poly_init(fr, ref.ctx);
    fmpz_mod_poly_divrem(fq, fr, fa, fb, ref.ctx);
    EXPECT_EQ(gq, ref.Get(fq)) << "p " << ps << " degrees " << d.a << ", " << d.b;
    EXPECT_EQ(gq2, ref.Get(fq)) << "quotient only, p " << ps << " degrees " << d.a << ", " << d.b;
    EXPECT_EQ(gr, ref.Get(fr)) << "p " << ps << " degrees " << d.a << ", " << d.b;
    fmpz_mod_poly_clear(fa, ref.ctx), fmpz_mod_poly_clear(fb, ref.ctx);
    fmpz_mod_poly_clear(fq, ref.ctx), fmpz_mod_poly_clear(fr, ref.ctx);
  }
}

TEST_P(ZppolyKernels, GcdsResultantsAndCofactorsAgreeWithFlint) {
  std::string ps = GetParam();
  DAG p = ModulusDag(ps);
  Reference ref(ps);
  Random r;
  bool integer = !IsWordSizeModulus(p);
  for (Degrees d : {Degrees{1, 1}, {3, 7}, {40, 39}, {300, 200}, {1000, 999}, {10000, 9999}}) {
    // The remainder sequence over a big p is quadratic in integer steps.
    if (integer && IsNode(p) && d.a > 1000) continue;
    Coefficients cg = r.Poly(ps, d.a / 10), ca = r.Poly(ps, d.a - d.a / 10), cb = r.Poly(ps, d.b - d.a / 10);
    DAG g0 = MakeZppoly(cg, p);
    DAG a = MultiplyZppolys(MakeZppoly(ca, p), g0, p), b = MultiplyZppolys(MakeZppoly(cb, p), g0, p);
    DAG plainA = MakeZppoly(ca, p), plainB = MakeZppoly(cb, p);
    Coefficients gg = CoefficientsOf(ZppolyGcd(a, b, p));
    DAG s;
    DAG gx = ZppolyGcdex(a, b, &s, p);
    Coefficients ggx = CoefficientsOf(gx);
    // s·a ≡ g modulo b.
    DAG check;
    ZppolyDivide(SubtractZppolys(MultiplyZppolys(s, a, p), gx, p), b, nullptr, &check, p);
    EXPECT_EQ(DagLength(check), 3u) << "gcdex cofactor, p " << ps << " degree " << d.a;
    std::string res = TextOfInteger(ZppolyResultant(plainA, plainB, p));
    ProcessAllocator al;
    fmpz_mod_poly_t fa, fb, fg, fpa, fpb;
    ref.Set(fa, CoefficientsOf(a)), ref.Set(fb, CoefficientsOf(b)), ref.Set(fpa, ca), ref.Set(fpb, cb);
    fmpz_mod_poly_init(fg, ref.ctx);
    fmpz_mod_poly_gcd(fg, fa, fb, ref.ctx);
    EXPECT_GE(gg.size(), size_t(d.a / 10 + 1));
    EXPECT_EQ(gg, ref.Get(fg)) << "p " << ps << " degrees " << d.a << ", " << d.b;
    EXPECT_EQ(ggx, ref.Get(fg)) << "gcdex, p " << ps << " degrees " << d.a << ", " << d.b;
    fmpz_t rv;
    fmpz_init(rv);
    fmpz_mod_poly_resultant(rv, fpa, fpb, ref.ctx);
    char *t = fmpz_get_str(nullptr, 10, rv);
    EXPECT_EQ(res, std::string(t)) << "resultant, p " << ps << " degrees " << d.a << ", " << d.b;
    free(t);
    fmpz_clear(rv);
    fmpz_mod_poly_clear(fa, ref.ctx), fmpz_mod_poly_clear(fb, ref.ctx), fmpz_mod_poly_clear(fg, ref.ctx);
    fmpz_mod_poly_clear(fpa, ref.ctx), fmpz_mod_poly_clear(fpb, ref.ctx);
  }
}

TEST_P(ZppolyKernels, PowmodAgreesWithFlint) {
  std::string ps = GetParam();
  DAG p = ModulusDag(ps);
  Reference ref(ps);
  Random r;
  bool integer = !IsWordSizeModulus(p);
  for (Degrees d : {Degrees{3, 1}, {10, 5}, {150, 100}, {1500, 1000}}) {
    if (integer && d.b > 150) continue;
    Coefficients ca = r.Poly(ps, d.a), cb = r.Poly(ps, d.b);
    DAG a = MakeZppoly(ca, p), b = MakeZppoly(cb, p);
    for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(1000003), uint64_t(1) << 62}) {
      Coefficients got = CoefficientsOf(PowmodZppoly(a, NewUnsignedInteger(n), b, p));
      ProcessAllocator al;
      fmpz_mod_poly_t fa, fb, fr;
      ref.Set(fa, ca), ref.Set(fb, cb);
      fmpz_mod_poly_init(fr, ref.ctx);
      fmpz_mod_poly_rem(fa, fa, fb, ref.ctx);
      fmpz_mod_poly_powmod_ui_binexp(fr, fa, n, fb, ref.ctx);
      if (n == 0) fmpz_mod_poly_set_ui(fr, 1, ref.ctx);
      EXPECT_EQ(got, ref.Get(fr)) << "p " << ps << " degrees " << d.a << ", " << d.b << " n " << n;
      fmpz_mod_poly_clear(fa, ref.ctx), fmpz_mod_poly_clear(fb, ref.ctx), fmpz_mod_poly_clear(fr, ref.ctx);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Moduli, ZppolyKernels, ::testing::ValuesIn(kModuli));

// The word-size mode and its boundary.
TEST(ZppolyNode, WordSizeModeEndsAtThePrime) {
  EXPECT_TRUE(IsWordSizeModulus(I(3037000453)));
  EXPECT_FALSE(IsWordSizeModulus(I(3037000454)));
  EXPECT_TRUE(IsWordSizeModulus((DAG)kNegativeZeroWord));
  EXPECT_FALSE(IsWordSizeModulus(I(-7)));
  EXPECT_EQ(OneCoefficientWord(I(3037000453)), 1u);
  EXPECT_EQ(OneCoefficientWord(I(3037000454)), 3u);
}

TEST(ZppolyNode, CompatibilityFollowsModulusAndMode) {
  DAG a = MakeZppoly({"1", "2"}, I(5));
  EXPECT_TRUE(IsZppolyModulo(a, I(7)));
  EXPECT_FALSE(IsZppolyModulo(a, I(3)));
  EXPECT_FALSE(IsZppolyModulo(a, IntegerOfText("100000000000000000000")));
  EXPECT_EQ(ZppolyDegree(NewZppoly(X(), I(7), 0)), 0);
  EXPECT_TRUE(ZppolyHasCoefficient(MakeZppoly({"3", "1"}, I(7)), I(3)));
  EXPECT_FALSE(ZppolyHasCoefficient(MakeZppoly({"1", "1"}, I(3)), I(3)));
}

std::string RaisedBy(void (*f)(DAG), DAG z) {
  if (RunTrapped([&] { f(z); }) == 0) return "";
  return LastErrorMessage(S());
}

TEST(ZppolyNode, CoefficientSubstitutionInBothModes) {
  for (const char *p : {"7", "100000000000000000039"}) {
    DAG m = ModulusDag(p);
    DAG a = MakeZppoly({"3", "1", "3"}, m);
    EXPECT_EQ(CoefficientsOf(ZppolySubstituteCoefficient(a, I(3), I(5))), (Coefficients{"5", "1", "5"})) << p;
    EXPECT_EQ(CoefficientsOf(ZppolySubstituteCoefficient(a, I(3), I(0))), (Coefficients{"0", "1"})) << p;
    EXPECT_EQ(ZppolySubstituteCoefficient(a, I(4), I(5)), a) << p;
    EXPECT_EQ(ZppolySubstituteCoefficient(a, I(3), m), a) << p;
    EXPECT_EQ(ZppolyCountCoefficient(a, I(3)), 2) << p;
    EXPECT_EQ(RaisedBy([](DAG z) { ZppolySubstituteCoefficient(z, I(3), I(-1)); }, a),
              "invalid substitution into zppoly");
  }
  EXPECT_EQ(RaisedBy([](DAG z) { ZppolySubstituteCoefficient(z, I(3), I(8)); }, MakeZppoly({"3"}, I(7))),
            "invalid substitution into zppoly");
  // The inverse of a negative value is that of its residue.
  EXPECT_EQ(TextOfInteger(InverseModInteger(I(-1), IntegerOfText("100000000000000000039"))),
            "100000000000000000038");
}

// ConvertOut to a POLY: terms from the leading one down, the degree as the
// exponent word, in both modes; zero coefficients left out.
TEST(ZppolyConversions, PolyTermsInDecreasingDegree) {
  for (const char *p : {"7", "100000000000000000039"}) {
    DAG a = MakeZppoly({"4", "0", "3", "1"}, ModulusDag(p));
    DAG poly = ZppolyToPoly(a, naminstall("y"));
    ASSERT_EQ(DagLength(poly), 8u) << p;
    EXPECT_EQ(DagOp(DagOp(poly, 1), 1), naminstall("y")) << p;
    EXPECT_EQ(poly[2], 3u) << p;
    EXPECT_EQ(DagOp(poly, 3), I(1)) << p;
    EXPECT_EQ(poly[4], 2u) << p;
    EXPECT_EQ(DagOp(poly, 5), I(3)) << p;
    EXPECT_EQ(poly[6], 0u) << p;
    EXPECT_EQ(DagOp(poly, 7), I(4)) << p;
  }
}

// Embed: an integer-mode polynomial under a word-size modulus becomes raw
// words, reduced, with the zero top stripped; under a smaller integer modulus
// it keeps integer coefficients.
TEST(ZppolyConversions, EmbedBetweenModes) {
  DAG big = ModulusDag("100000000000000000039");
  DAG a = MakeZppoly({"100000000000000000038", "100000000000000000000", "14"}, big);
  // The same modulus, even as another node of that value: a itself.
  EXPECT_EQ(ZppolyChangeModulus(a, ModulusDag("100000000000000000039")), a);
  DAG e = ZppolyChangeModulus(a, I(7));
  EXPECT_TRUE(ZppolyHasRawCoefficients(e));
  ASSERT_EQ(DagLength(e), 5u);
  EXPECT_EQ(e[3], 5u);
  EXPECT_EQ(e[4], 2u);
  DAG f = ZppolyChangeModulus(a, ModulusDag("100000000000000000000"));
  EXPECT_FALSE(ZppolyHasRawCoefficients(f));
  EXPECT_EQ(CoefficientsOf(f), (Coefficients{"38", "0", "14"}));
  // Word to a larger word modulus shares the raw words; to integer mode they
  // become integers.
  DAG w = MakeZppoly({"6", "5"}, I(7));
  EXPECT_EQ(CoefficientsOf(ZppolyChangeModulus(w, I(11))), (Coefficients{"6", "5"}));
  EXPECT_EQ(CoefficientsOf(ZppolyChangeModulus(w, big)), (Coefficients{"6", "5"}));
  EXPECT_FALSE(ZppolyHasRawCoefficients(ZppolyChangeModulus(w, big)));
}

// A constant times a polynomial modulo a composite: the leading product
// vanishes and the node is trimmed to the constant, in both modes and with
// the constant on either side.
TEST(ZppolyProducts, ZeroDivisorsTrimTheProduct) {
  struct Case {
    const char *p, *c, *expected;
  } cases[] = {{"6", "3", "3"}, {"200000000000000000000", "100000000000000000000", "100000000000000000000"}};
  for (const Case &k : cases) {
    DAG p = ModulusDag(k.p);
    DAG c = MakeZppoly({k.c}, p), a = MakeZppoly({"1", "2"}, p);
    for (DAG r : {MultiplyZppolys(c, a, p), MultiplyZppolys(a, c, p)}) {
      ASSERT_EQ(DagLength(r), 4u) << k.p;
      EXPECT_EQ(CoefficientsOf(r), (Coefficients{k.expected})) << k.p;
      EXPECT_EQ(DagOp(r, 1), X()) << k.p;
    }
  }
}

// Each threshold on both of its sides: every route gives FLINT's answer
// (checked above); here the route choice itself.
TEST(ZppolyThresholds, ProductRoutes) {
  EXPECT_EQ(KaratsubaWorkspaceSize(69, 200), 0);
  EXPECT_EQ(KaratsubaWorkspaceSize(140, 140), 214);
  EXPECT_TRUE(WordProductPacks(70, 70, 101));
  EXPECT_FALSE(WordProductPacks(70, 70, 3037000453));
  EXPECT_FALSE(WordProductPacks(70, 70, 2));
  // The bound at its edge: (p - 1)^2 below (2^63 - 1) / min(da + 1, db + 1),
  // 71 here whichever operand is the shorter.
  for (auto [da, db] : {std::pair<int64_t, int64_t>{70, 70}, {70, 500}, {500, 70}}) {
    EXPECT_TRUE(WordProductPacks(da, db, 360425649)) << da << " " << db;
    EXPECT_FALSE(WordProductPacks(da, db, 360425650)) << da << " " << db;
  }
  // About 3.0e7 packs at degree 10^4 and about 9.6e6 at 10^5.
  EXPECT_TRUE(WordProductPacks(10000, 10000, 30000001));
  EXPECT_FALSE(WordProductPacks(10000, 10000, 31000000));
  EXPECT_TRUE(WordProductPacks(100000, 100000, 9600000));
  EXPECT_FALSE(WordProductPacks(100000, 100000, 9700000));
}

TEST(ZppolyThresholds, DivisionSidesAgree) {
  Random r;
  for (int64_t p : {int64_t(101), int64_t(3037000453)}) {
    for (int64_t db : {599, 600, 700}) {
      Coefficients ca = r.Poly(std::to_string(p), 2 * db), cb = r.Poly(std::to_string(p), db);
      DAG a = MakeZppoly(ca, I(p)), b = MakeZppoly(cb, I(p));
      DAG q, rem;
      ZppolyDivide(a, b, &q, &rem, I(p));
      // a = q·b + r.
      DAG back = AddZppolys(new3(DagTypeBits(EXPSEQ), MultiplyZppolys(q, b, I(p)), rem), 1, I(p));
      EXPECT_EQ(CoefficientsOf(back), CoefficientsOf(a)) << p << " " << db;
    }
  }
}

// Karatsuba given exactly the scratch its callers are promised, with guard
// words behind it: every level must stay inside its share (the halves'
// differences, then z0 and z2 in the same words; slice products of an
// unbalanced product spaced by their own length), whether the operands are
// dense or have runs of zeros that trim the halves and slices.
TEST(ZppolyProducts, KaratsubaStaysInsideItsWorkspace) {
  constexpr int64_t kGuard = 64, kGuardWord = 0x5a5a5a5a5a5a5a5a;
  std::mt19937_64 g(7);
  for (int64_t p : {int64_t(2), int64_t(3037000453)}) {
    for (auto [da, db] : {std::pair<int64_t, int64_t>{70, 70}, {139, 70}, {140, 71}, {277, 139}, {139, 277},
                          {300, 100}, {600, 599}, {1000, 300}, {1501, 1499}}) {
      for (bool zeros : {false, true}) {
        std::vector<int64_t> a(da + 1), b(db + 1);
        for (int64_t i = 0; i <= da; i++) a[i] = zeros && (i / 37) % 2 == 1 ? 0 : int64_t(g() % uint64_t(p));
        for (int64_t i = 0; i <= db; i++) b[i] = zeros && (i / 53) % 3 == 2 ? 0 : int64_t(g() % uint64_t(p));
        a[da] = b[db] = 1;
        int64_t e = std::max(da, db) / 2 + 1, words = KaratsubaWorkspaceSize(e, e) + 2 * e + 1;
        std::vector<int64_t> scratch(words + kGuard, kGuardWord), out(da + db + 1);
        int64_t d = KaratsubaWordArrays(a.data(), b.data(), out.data(), da, db, scratch.data(), p);
        std::vector<int64_t> expected(da + db + 1, 0);
        for (int64_t i = 0; i <= da; i++)
          for (int64_t j = 0; j <= db; j++)
            expected[i + j] = int64_t((unsigned __int128)(expected[i + j] + (unsigned __int128)a[i] * b[j]) % p);
        EXPECT_EQ(d, da + db) << p << " " << da << " " << db;
        EXPECT_EQ(out, expected) << p << " " << da << " " << db << " zeros " << zeros;
        for (int64_t i = words; i < words + kGuard; i++)
          ASSERT_EQ(scratch[i], kGuardWord) << "guard word " << i - words << ", p " << p << " degrees " << da
                                            << ", " << db << " zeros " << zeros;
      }
    }
  }
}

// The GF(2) column kernel: quotient bits above the divisor's degree, and the
// remainder's degree as its result (-1 for none).
TEST(ZppolyDivision, Gf2KernelGivesTheRemainderDegree) {
  struct Case {
    std::vector<Word> a, b, after;
    int64_t degree;
  } cases[] = {
      {{1, 0, 0, 1}, {1, 1}, {0, 1, 1, 1}, -1},           // x^3 + 1 = (x + 1)(x^2 + x + 1)
      {{1, 1, 0, 1}, {1, 1}, {1, 0, 1, 1}, 0},            // x^3 + x + 1: quotient x^2 + x, remainder 1
      {{0, 1, 1, 0, 1}, {1, 0, 1}, {0, 1, 0, 0, 1}, 1},   // x^4 + x^2 + x: quotient x^2, remainder x
  };
  for (const Case &c : cases) {
    std::vector<Word> r = c.a;
    int64_t dr = (int64_t)r.size() - 1, db = (int64_t)c.b.size() - 1;
    EXPECT_EQ(DivideModArrays(r.data(), c.b.data(), nullptr, nullptr, dr, db, dr, I(1), I(2)), c.degree);
    EXPECT_EQ(r, c.after);
  }
}

TEST(ModularIntegers, InverseRoutes) {
  EXPECT_EQ(InverseModWord(0, 9), 0);
  EXPECT_EQ(InverseModWord(5, 1), 0);
  EXPECT_EQ(InverseModInteger(I(5), I(1)), I(0));
  EXPECT_EQ(InverseModInteger(I(3), I(7)), I(5));
  for (int64_t m : {kInverseWordRouteBound, kInverseWordRouteBound + 2}) {
    DAG inv = InverseModInteger(I(12345), I(m));
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ((unsigned __int128)12345 * (uint64_t)ImmediateValue(inv) % (uint64_t)m, 1u) << m;
  }
  EXPECT_EQ(InverseModInteger(I(6), I(9)), nullptr);
}

std::string RaisedText(DAG a, DAG n, DAG m) {
  if (RunTrapped([&] { PowerModInteger(a, n, m); }) == 0) return "";
  return LastErrorMessage(S());
}

TEST(ModularIntegers, PowerRoutes) {
  EXPECT_EQ(PowerModInteger(I(-1), I(3), I(5)), I(4));
  EXPECT_EQ(PowerModInteger(I(3), I(-1), I(7)), I(5));
  EXPECT_EQ(PowerModInteger(I(7), I(0), I(5)), I(1));
  EXPECT_EQ(PowerModInteger(I(6), I(-12345), I(5)), I(1));
  EXPECT_EQ(RaisedText(I(0), I(0), I(5)), "0^0 is undefined");
  EXPECT_EQ(RaisedText(I(5), I(0), I(1)), "0^0 is undefined");
  EXPECT_EQ(RaisedText(I(2), I(-1), I(4)), "the modular inverse does not exist");
  // Word route up to 2^32 - 1, GMP from 2^32, a word exponent 2^62 on both.
  DAG big = NewUnsignedInteger(uint64_t(1) << 62);
  for (int64_t m : {int64_t(4294967295), int64_t(4294967296)}) {
    DAG v = PowerModInteger(I(3), big, I(m));
    // 3^(2^62) by 62 squarings.
    unsigned __int128 h = 3;
    for (int i = 0; i < 62; i++) h = h * h % (uint64_t)m;
    EXPECT_EQ(v, Newint((int64_t)h)) << m;
  }
}

}  // namespace
