// Software-float sums, products, quotients and square roots at Digits 10, 30
// and 100, on random operands, against GNU MPFR under the same rounding: each
// result must be the correctly rounded decimal of the exact value. MPFR holds
// the exact value (sums and products of integers) or encloses it between two
// directed roundings at a precision far beyond the decimal one, and its
// decimal conversion rounds to Digits in the mode under test.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <random>
#include <string>

#include "numbers/numbers.h"
#include "store/dag.h"

namespace {

// A decimal ±digits·10^exponent with no trailing zeros (zero: digits "0").
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal &o) const {
    return negative == o.negative && digits == o.digits && exponent == o.exponent;
  }
};

std::string Show(const Decimal &d) { return (d.negative ? "-" : "") + d.digits + "e" + std::to_string(d.exponent); }

Decimal Normal(bool negative, std::string digits, long exponent) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return Decimal{negative, "0", 0};
  digits = digits.substr(first);
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    exponent++;
  }
  return Decimal{negative, digits, exponent};
}

std::string IntegerText(DAG m) {
  if ((Word)m == kNegativeZeroWord) return "-0";
  if (IsImmediate(m)) return std::to_string(ImmediateValue(m));
  return DagText(IntegerToName(m));
}

Decimal OfFloat(DAG f) {
  EXPECT_TRUE(IsType(f, FLOAT));
  std::string m = IntegerText(DagOp(f, 1));
  bool negative = m[0] == '-';
  if (negative) m = m.substr(1);
  DAG e = DagOp(f, 2);
  EXPECT_TRUE(IsImmediate(e));
  return Normal(negative, m, (long)ImmediateValue(e));
}

// The value V·10^shift rounded to `digits` decimal digits by rnd.
Decimal OfMpfr(mpfr_t v, long shift, int digits, mpfr_rnd_t rnd) {
  if (mpfr_zero_p(v)) return Decimal{mpfr_signbit(v) != 0, "0", 0};
  mpfr_exp_t exp;
  char *text = mpfr_get_str(nullptr, &exp, 10, digits, v, rnd);
  std::string s = text;
  mpfr_free_str(text);
  bool negative = s[0] == '-';
  if (negative) s = s.substr(1);
  return Normal(negative, s, (long)exp - (long)s.size() + shift);
}

struct Mode {
  const char *name;
  RoundingMode kernel;
  mpfr_rnd_t mpfr;
};
const Mode kModes[] = {
    {"nearest", kRoundNearest, MPFR_RNDN},
    {"0", kRoundTowardZero, MPFR_RNDZ},
    {"infinity", kRoundUp, MPFR_RNDU},
    {"-infinity", kRoundDown, MPFR_RNDD},
};

// The reference of a value enclosed by lo <= exact <= hi (equal when exact):
// a directed rounding reads the side that cannot cross a decimal boundary the
// exact value does not reach; nearest must agree on both sides (it fails to
// only for an exact value at a tie that is not a binary fraction).
bool Reference(mpfr_t lo, mpfr_t hi, long shift, int digits, const Mode &mode, Decimal *out) {
  bool positive = mpfr_sgn(hi) > 0 || (mpfr_zero_p(hi) && !mpfr_signbit(hi));
  switch (mode.mpfr) {
    case MPFR_RNDU: *out = OfMpfr(lo, shift, digits, MPFR_RNDU); return true;
    case MPFR_RNDD: *out = OfMpfr(hi, shift, digits, MPFR_RNDD); return true;
    case MPFR_RNDZ: *out = OfMpfr(positive ? hi : lo, shift, digits, MPFR_RNDZ); return true;
    default: {
      Decimal a = OfMpfr(lo, shift, digits, MPFR_RNDN), b = OfMpfr(hi, shift, digits, MPFR_RNDN);
      *out = a;
      return a == b;
    }
  }
}

class FloatAgainstMpfr : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { state = CurrentThreadState(); }

  std::string RandomMantissa(int digits) {
    int n = random() % 4 == 0 ? 1 + (int)(random() % digits) : digits;
    std::string s(1, char('1' + random() % 9));
    for (int i = 1; i < n; i++) s.push_back(char('0' + random() % 10));
    return s;
  }

  // A random FLOAT and its exact MPFR mantissa (sign included).
  DAG RandomFloat(int digits, long exponent, bool allowNegative, mpz_t mantissa) {
    std::string m = RandomMantissa(digits);
    if (allowNegative && random() % 2) m = "-" + m;
    mpz_set_str(mantissa, m.c_str(), 10);
    return newFLOAT(newGMPIntFromString(m.c_str(), state), Newint(exponent));
  }

  _ThreadLocalData *state = nullptr;
  std::mt19937_64 random{20261217};
};

constexpr int kSamples = 150;

TEST_P(FloatAgainstMpfr, CorrectlyRounded) {
  const int digits = GetParam();
  const mpfr_prec_t precision = 20 * digits + 256;
  mpz_t mx, my, t;
  mpz_inits(mx, my, t, nullptr);
  mpfr_t lo, hi, a, b;
  mpfr_inits2(precision, lo, hi, a, b, nullptr);
  int skipped = 0;
  for (const Mode &mode : kModes) {
    WorkingPrecision precisionScope(digits, state);
    WorkingRounding roundingScope(RoundingValue(mode.kernel), state);
    for (int i = 0; i < kSamples; i++) {
      long ex = (long)(random() % 81) - 40;
      long spread = 2 * digits + 6;
      long ey = ex + (long)(random() % (2 * spread + 1)) - spread;
      DAG x = RandomFloat(digits, ex, true, mx);
      DAG y = RandomFloat(digits, ey, true, my);
      Decimal expected;

      // Sum: both mantissas at the smaller exponent, an exact integer sum.
      long low = std::min(ex, ey);
      mpz_ui_pow_ui(t, 10, (unsigned long)(ex - low));
      mpz_mul(t, t, mx);
      mpfr_set_z(a, t, MPFR_RNDN);
      mpz_ui_pow_ui(t, 10, (unsigned long)(ey - low));
      mpz_mul(t, t, my);
      mpfr_set_z(b, t, MPFR_RNDN);
      mpfr_add(lo, a, b, mode.mpfr);
      ASSERT_TRUE(Reference(lo, lo, low, digits, mode, &expected));
      EXPECT_EQ(Show(OfFloat(AddSoftwareFloats(x, y))), Show(expected))
          << "sum " << mode.name << " of " << IntegerText(DagOp(x, 1)) << "e" << ex << " and "
          << IntegerText(DagOp(y, 1)) << "e" << ey;

      // Product: exact.
      mpz_mul(t, mx, my);
      mpfr_set_z(lo, t, MPFR_RNDN);
      ASSERT_TRUE(Reference(lo, lo, ex + ey, digits, mode, &expected));
      EXPECT_EQ(Show(OfFloat(MultiplySoftwareFloats(x, y))), Show(expected))
          << "product " << mode.name << " of " << IntegerText(DagOp(x, 1)) << "e" << ex << " and "
          << IntegerText(DagOp(y, 1)) << "e" << ey;

      // Quotient: enclosed.
      mpfr_set_z(a, mx, MPFR_RNDN);
      mpfr_set_z(b, my, MPFR_RNDN);
      mpfr_div(lo, a, b, MPFR_RNDD);
      mpfr_div(hi, a, b, MPFR_RNDU);
      if (Reference(lo, hi, ex - ey, digits, mode, &expected)) {
        EXPECT_EQ(Show(OfFloat(DivideFloats(x, y))), Show(expected))
            << "quotient " << mode.name << " of " << IntegerText(DagOp(x, 1)) << "e" << ex << " and "
            << IntegerText(DagOp(y, 1)) << "e" << ey;
      } else {
        skipped++;
      }

      // Square root of |x|: an even decimal exponent, an integer under the root.
      mpz_abs(t, mx);
      long e = ex;
      if (e % 2 != 0) {
        mpz_mul_ui(t, t, 10);
        e -= 1;
      }
      mpfr_set_z(a, t, MPFR_RNDN);
      mpfr_sqrt(lo, a, MPFR_RNDD);
      mpfr_sqrt(hi, a, MPFR_RNDU);
      DAG magnitude = AbsNumber(x);
      if (Reference(lo, hi, e / 2, digits, mode, &expected)) {
        EXPECT_EQ(Show(OfFloat(SquareRootFloat(magnitude))), Show(expected))
            << "square root " << mode.name << " of " << IntegerText(DagOp(magnitude, 1)) << "e" << ex;
      } else {
        skipped++;
      }
    }
  }
  // Only exact values at a tie that is no binary fraction leave MPFR's enclosure
  // undecided; random operands meet a handful at most.
  EXPECT_LT(skipped, kSamples / 10);
  mpfr_clears(lo, hi, a, b, nullptr);
  mpz_clears(mx, my, t, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Digits, FloatAgainstMpfr, ::testing::Values(10, 30, 100));

}  // namespace
