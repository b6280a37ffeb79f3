// The numeric hypergeometric series against GNU MPFR: functions with a
// closed form (exp as 0F0, erf through 1F1(1/2; 3/2; -x^2), log through
// 2F1(1, 1; 2; z), and the complex 1F1(1; 2; I*y) through sin and cos) at
// Digits 10, 30 and 100 on random rational arguments, cancellation included.
// The summation keeps guard digits, so every result is within a small margin
// of half a unit in the last place of the exact value. Also the Gaussian
// product and truncated quotient on operands with zero parts.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <numeric>
#include <random>
#include <string>

#include "numbers/float_evalf.h"
#include "numbers/numbers.h"
#include "store/dag.h"

namespace {

int64_t Value(DAG x) { return IntegerValue(x); }

TEST(GaussianPairs, ProductsAndTruncatedQuotients) {
  struct Case {
    int64_t p, q, r, s;
    int64_t productRe, productIm, quotientRe, quotientIm;
  };
  const Case cases[] = {
      // (p + q i)(r + s i) and trunc((p + q i)/(r + s i)), both parts nonzero.
      {3, 4, 1, 2, -5, 10, 2, 0},
      {-7, 5, 2, -3, 1, 31, -2, 0},
      // A real divisor, an imaginary divisor: (p + q i)/(s i) = q/s - (p/s) i.
      {7, -9, 2, 0, 14, -18, 3, -4},
      {5, 9, 0, 2, -18, 10, 4, -2},
      {-5, 9, 0, -2, 18, 10, -4, -2},
      // A real or an imaginary dividend.
      {6, 0, 1, 1, 6, 6, 3, -3},
      {0, 6, 1, 1, -6, 6, 3, 3},
      {0, 0, 3, 4, 0, 0, 0, 0},
      // Quotients below one unit truncate to zero.
      {1, 1, 5, 5, 0, 10, 0, 0},
  };
  for (const Case &c : cases) {
    DAG p = Newint(c.p), q = Newint(c.q);
    MultiplyGaussianPairs(&p, &q, Newint(c.r), Newint(c.s));
    EXPECT_EQ(Value(p), c.productRe) << c.p << " " << c.q << " " << c.r << " " << c.s;
    EXPECT_EQ(Value(q), c.productIm) << c.p << " " << c.q << " " << c.r << " " << c.s;
    p = Newint(c.p), q = Newint(c.q);
    DivideGaussianPairs(&p, &q, Newint(c.r), Newint(c.s));
    EXPECT_EQ(Value(p), c.quotientRe) << c.p << " " << c.q << " " << c.r << " " << c.s;
    EXPECT_EQ(Value(q), c.quotientIm) << c.p << " " << c.q << " " << c.r << " " << c.s;
  }
}

TEST(GaussianPairs, BigOperandsAgreeWithTheFormula) {
  // (p + q i)(r + s i) with parts of 40 digits, and the quotient of the
  // product by (r + s i) giving (p + q i) back exactly.
  _ThreadLocalData *state = CurrentThreadState();
  DAG p0 = newGMPIntFromString("-1234567890123456789012345678901234567890", state);
  DAG q0 = newGMPIntFromString("9876543210987654321098765432109876543210", state);
  DAG r = newGMPIntFromString("1111111111111111111111111111111111111111", state);
  DAG s = newGMPIntFromString("-2222222222222222222222222222222222222223", state);
  DAG p = p0, q = q0;
  MultiplyGaussianPairs(&p, &q, r, s);
  DAG re = AddIntegers(MultiplyIntegers(p0, r), NegateInteger(MultiplyIntegers(q0, s)));
  DAG im = AddIntegers(MultiplyIntegers(q0, r), MultiplyIntegers(p0, s));
  EXPECT_EQ(CompareIntegerValues(p, re), 0);
  EXPECT_EQ(CompareIntegerValues(q, im), 0);
  DivideGaussianPairs(&p, &q, r, s);
  EXPECT_EQ(CompareIntegerValues(p, p0), 0);
  EXPECT_EQ(CompareIntegerValues(q, q0), 0);
}

// ---------------------------------------------------------------------------
// Against MPFR
// ---------------------------------------------------------------------------

DAG Rational(int64_t n, int64_t d) {
  int64_t g = std::gcd(n < 0 ? -n : n, d);
  n /= g, d /= g;
  if (d == 1) return Newint(n);
  return new3(DagTypeBits(RATIONAL), Newint(n), Newint(d));
}

DAG ListOf(std::initializer_list<DAG> items) {
  if (items.size() == 0) return new2(DagTypeBits(LIST), EmptyExpseq);
  DAG seq = newl2(items.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : items) DagOp(seq, i++) = x;
  return new2(DagTypeBits(LIST), seq);
}

std::string Text(DAG m) {
  if (IsImmediate(m)) return std::to_string(ImmediateValue(m));
  return DagText(IntegerToName(m));
}

// The distance of a FLOAT from the exact value v, in units of the last of
// `digits` places of the FLOAT.
double UnitsFrom(DAG f, mpfr_t v, int digits, mpfr_prec_t precision) {
  EXPECT_TRUE(IsType(f, FLOAT));
  DAG m = DagOp(f, 1);
  int64_t e = IntegerValue(DagOp(f, 2));
  int64_t unit = IntegerDecimalLength(m) + e - digits;  // the last place
  mpz_t mz, tz;
  mpz_inits(mz, tz, nullptr);
  mpz_set_str(mz, Text(m).c_str(), 10);
  mpfr_t x, scaled;
  mpfr_inits2(precision, x, scaled, nullptr);
  // (m * 10^e - v) / 10^unit = m * 10^(e - unit) - v * 10^(-unit)
  mpz_ui_pow_ui(tz, 10, (unsigned long)std::llabs(e - unit));
  mpfr_set_z(x, mz, MPFR_RNDN);
  if (e - unit >= 0) mpfr_mul_z(x, x, tz, MPFR_RNDN);
  else mpfr_div_z(x, x, tz, MPFR_RNDN);
  mpz_ui_pow_ui(tz, 10, (unsigned long)std::llabs(unit));
  if (unit <= 0) mpfr_mul_z(scaled, v, tz, MPFR_RNDN);
  else mpfr_div_z(scaled, v, tz, MPFR_RNDN);
  mpfr_sub(x, x, scaled, MPFR_RNDN);
  double units = std::fabs(mpfr_get_d(x, MPFR_RNDN));
  mpfr_clears(x, scaled, nullptr);
  mpz_clears(mz, tz, nullptr);
  return units;
}

// Within a tenth of a unit beyond the half unit of a correct rounding.
constexpr double kMargin = 0.6;
constexpr int kSamples = 25;

class HypergeomAgainstMpfr : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    precision = 20 * GetParam() + 512;
    mpfr_inits2(precision, exact, t, u, nullptr);
    mpq_init(q);
  }
  void TearDown() override {
    mpfr_clears(exact, t, u, nullptr);
    mpq_clear(q);
  }
  void SetRational(mpfr_t x, int64_t n, int64_t d) {
    mpq_set_si(q, n, (unsigned long)d);
    mpq_canonicalize(q);
    mpfr_set_q(x, q, MPFR_RNDN);
  }
  void Check(DAG f, const std::string &what) {
    double units = UnitsFrom(f, exact, GetParam(), precision);
    EXPECT_LE(units, kMargin) << what << " at Digits " << GetParam() << ": " << Text(DagOp(f, 1)) << "e"
                              << Text(DagOp(f, 2));
  }

  _ThreadLocalData *state = nullptr;
  mpfr_prec_t precision = 0;
  mpfr_t exact, t, u;
  mpq_t q;
  std::mt19937_64 random{20261218};
};

TEST_P(HypergeomAgainstMpfr, Exponential) {
  WorkingPrecision scope(GetParam(), state);
  for (int i = 0; i < kSamples; i++) {
    int64_t n = (int64_t)(random() % 12001) - 6000;  // z in [-60, 60]
    SetRational(exact, n, 100);
    mpfr_exp(exact, exact, MPFR_RNDN);
    DAG f = HypergeomSeries(ListOf({}), ListOf({}), Rational(n, 100), nullptr, 0);
    Check(f, "exp(" + std::to_string(n) + "/100)");
  }
}

TEST_P(HypergeomAgainstMpfr, ErrorFunction) {
  // 1F1(1/2; 3/2; -x^2) = sqrt(Pi) erf(x) / (2 x).
  WorkingPrecision scope(GetParam(), state);
  for (int i = 0; i < kSamples; i++) {
    int64_t k = 1 + (int64_t)(random() % 800);  // x in (0, 8]
    SetRational(t, k, 100);
    mpfr_erf(exact, t, MPFR_RNDN);
    mpfr_const_pi(u, MPFR_RNDN);
    mpfr_sqrt(u, u, MPFR_RNDN);
    mpfr_mul(exact, exact, u, MPFR_RNDN);
    mpfr_div(exact, exact, t, MPFR_RNDN);
    mpfr_div_ui(exact, exact, 2, MPFR_RNDN);
    DAG f = HypergeomSeries(ListOf({Rational(1, 2)}), ListOf({Rational(3, 2)}), Rational(-k * k, 10000), nullptr, 0);
    Check(f, "erf(" + std::to_string(k) + "/100)");
  }
}

TEST_P(HypergeomAgainstMpfr, Logarithm) {
  // 2F1(1, 1; 2; z) = -ln(1 - z) / z on (-1, 1), with automatic term control
  // on every other sample.
  WorkingPrecision scope(GetParam(), state);
  for (int i = 0; i < kSamples; i++) {
    int64_t n = (int64_t)(random() % 1799) - 899;  // z in [-0.899, 0.899]
    if (n == 0) n = 1;
    SetRational(t, -n, 1000);
    mpfr_log1p(exact, t, MPFR_RNDN);
    mpfr_div(exact, exact, t, MPFR_RNDN);
    DAG count = i % 2 == 0 ? nullptr : ImmediateInt(-1);
    DAG f = HypergeomSeries(ListOf({ImmediateInt(1), ImmediateInt(1)}), ListOf({ImmediateInt(2)}), Rational(n, 1000),
                            count, 0);
    Check(f, "ln(1 - " + std::to_string(n) + "/1000)");
  }
}

TEST_P(HypergeomAgainstMpfr, ComplexArgument) {
  // 1F1(1; 2; I y) = (exp(I y) - 1)/(I y) = sin(y)/y + I (1 - cos(y))/y.
  WorkingPrecision scope(GetParam(), state);
  for (int i = 0; i < kSamples; i++) {
    int64_t n = (int64_t)(random() % 4000) - 2000;  // y in [-20, 20]
    if (n == 0) n = 7;
    DAG z = new2(DagTypeBits(COMPLEX), Rational(n, 100));
    DAG f = HypergeomSeries(ListOf({ImmediateInt(1)}), ListOf({ImmediateInt(2)}), z, nullptr, 0);
    ASSERT_TRUE(IsType(f, COMPLEX));
    ASSERT_EQ(DagLength(f), 3u);
    SetRational(t, n, 100);
    mpfr_sin(exact, t, MPFR_RNDN);
    mpfr_div(exact, exact, t, MPFR_RNDN);
    Check(DagOp(f, 1), "Re 1F1(1; 2; " + std::to_string(n) + "/100 I)");
    mpfr_cos(exact, t, MPFR_RNDN);
    mpfr_ui_sub(exact, 1, exact, MPFR_RNDN);
    mpfr_div(exact, exact, t, MPFR_RNDN);
    Check(DagOp(f, 2), "Im 1F1(1; 2; " + std::to_string(n) + "/100 I)");
  }
}

INSTANTIATE_TEST_SUITE_P(Digits, HypergeomAgainstMpfr, ::testing::Values(10, 30, 100));

}  // namespace
