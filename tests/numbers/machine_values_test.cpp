// Machine values: FloatValue correctly rounded for integers, rationals and
// software floats (subnormals kept, infinity only beyond the double range),
// ComplexValue, MultiplyInt, the printers' sign helpers, and the two double
// helpers against the C library's ilogb and scalbn.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "numbers/numbers.h"

namespace {

DAG N(const char *text) { return naminstall(text); }
DAG I(int64_t v) { return Newint(v); }
DAG Big(const std::string &decimal) { return newGMPIntFromString(decimal.c_str(), CurrentThreadState()); }
std::string Text(DAG x) { return DagText(IntegerToName(x)); }
DAG Float(DAG m, int64_t e) { return newFLOAT(m, I(e)); }
DAG Rational(DAG n, DAG d) { return new3(DagTypeBits(RATIONAL), n, d); }
DAG Pow(int64_t b, int64_t n) { return PowerIntegerByWord(I(b), n); }

bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// The double nearest to a decimal text, by the C library's correctly rounded reader.
double Nearest(const std::string &text) { return strtod(text.c_str(), nullptr); }

TEST(FloatValue, Integers) {
  std::string digits307 = "1" + std::string(306, '0');
  for (int i = 1; i < 307; i += 7) digits307[i] = char('1' + i % 9);
  std::string digits308 = "17976931348623157" + std::string(291, '0');  // just below DBL_MAX
  struct Case {
    DAG x;
    double expected;
  } cases[] = {
      {I(0), 0.0},
      {(DAG)kNegativeZeroWord, 0.0},
      {I(-5), -5.0},
      {I(kMaxImmediate), 4611686018427387904.0},
      {Big("-100000000000000000000"), -1e20},
      {Big("9007199254740993"), 9007199254740992.0},  // 2^53 + 1: a tie, to even
      {Big("9007199254740995"), 9007199254740996.0},  // 2^53 + 3: a tie, to even
      {Big("18446744073709551615"), 18446744073709551616.0},
      {Big(digits307), Nearest(digits307)},  // truncation would be an ulp low here
      {Big("-" + digits307), -Nearest(digits307)},
      {Big(digits308), Nearest(digits308)},
      {Pow(10, 308), 1e308},
      {Pow(10, 400), HUGE_VAL},
      {NegateInteger(Pow(10, 400)), -HUGE_VAL},
      // 2^1024 - 2^970 is the midpoint above DBL_MAX: it rounds to infinity; one less does not.
      {AddIntegers(Pow(2, 1024), NegateInteger(Pow(2, 970))), HUGE_VAL},
      {AddIntegers(AddIntegers(Pow(2, 1024), NegateInteger(Pow(2, 970))), I(-1)), DBL_MAX},
  };
  for (const Case &c : cases) EXPECT_TRUE(SameDouble(FloatValue(c.x), c.expected)) << FloatValue(c.x);
}

TEST(FloatValue, Rationals) {
  struct Case {
    DAG x;
    double expected;
  } cases[] = {
      {Rational(I(1), I(3)), 0.3333333333333333},
      {Rational(I(-2), I(3)), -0.6666666666666666},
      {Rational(I(1), I(10)), 0.1},
      {Rational(Pow(10, 401), Pow(10, 400)), 10.0},  // both parts beyond the double range
      {Rational(I(1), Pow(10, 400)), 0.0},
      {Rational(I(-1), Pow(10, 400)), -0.0},
      {Rational(I(1), Pow(2, 1074)), 4.9406564584124654e-324},  // the smallest subnormal
      {Rational(I(1), Pow(2, 1075)), 0.0},                       // half of it: a tie, to even 0
      {Rational(I(3), Pow(2, 1076)), 4.9406564584124654e-324},  // three quarters: up
      {Rational(I(1), AddIntegers(Pow(2, 1075), I(-1))), 4.9406564584124654e-324},  // just above half
      {Rational(Pow(10, 320), I(3)), HUGE_VAL},
      {Rational(I(1), MultiplyIntegers(I(3), Pow(10, 320))), Nearest("3.3333333333333333333333e-321")},
      // A zero denominator (only outside code builds one): the infinity of the numerator's sign.
      {Rational(I(1), I(0)), HUGE_VAL},
      {Rational(I(-1), I(0)), -HUGE_VAL},
      {Rational(NegateInteger(Pow(10, 30)), I(0)), -HUGE_VAL},
      {Rational(NewHFloat(-0.0), I(0)), -HUGE_VAL},
      {Rational(NewHFloat(0.0), NewHFloat(-0.0)), HUGE_VAL},
  };
  for (const Case &c : cases) EXPECT_TRUE(SameDouble(FloatValue(c.x), c.expected)) << FloatValue(c.x);
}

TEST(FloatValue, SoftwareFloats) {
  struct Case {
    DAG x;
    double expected;
  } cases[] = {
      {Float(I(15), -1), 1.5},
      {Float(I(15), 307), 1.5e308},  // finite: the old stepwise thresholds gave infinity
      {Float(I(17976931348623157), 292), DBL_MAX},
      {Float(I(17976931348623159), 292), HUGE_VAL},
      {Float(I(1), 309), HUGE_VAL},
      {Float(I(1), -400), 0.0},
      {Float(I(1), -305), 1e-305},  // exact to the last bit
      {Float(I(1), -310), 1e-310},  // a subnormal, kept
      {Float(I(-1), -310), -1e-310},
      {Float(I(5), -324), 4.9406564584124654e-324},
      {Float(I(2), -324), 0.0},
      {Float(I(123456789), -15), 1.23456789e-7},
      {Float(I(7), 22), 7e22},
      {Float((DAG)kNegativeZeroWord, 0), -0.0},
      {Float(I(0), 5), 0.0},
      {Float(Big("123456789012345678901234567890"), -29), 1.2345678901234567890123456789},
      {Float(I(1), 0), 1.0},
      {newFLOAT(I(3), Pow(10, 30)), HUGE_VAL},   // a big exponent
      {newFLOAT(I(-3), Pow(10, 30)), -HUGE_VAL},
      {newFLOAT(I(3), NegateInteger(Pow(10, 30))), 0.0},
      {SoftFloatNegInfinity, -HUGE_VAL},
      {SoftFloatInfinity, HUGE_VAL},
  };
  for (const Case &c : cases) EXPECT_TRUE(SameDouble(FloatValue(c.x), c.expected)) << FloatValue(c.x);
  EXPECT_TRUE(std::isnan(FloatValue(SoftFloatUndefined)));
  // The cached hardware value is used as it stands.
  DAG cached = Float(I(1), 0);
  DagOp(cached, 3) = NewHFloat(2.5);
  EXPECT_EQ(FloatValue(cached), 2.5);
}

// Software floats of every size of mantissa and exponent against the C
// library's correctly rounded reading of the same decimal text.
TEST(FloatValue, SoftwareFloatsAgainstStrtod) {
  uint64_t seed = 12345;
  auto next = [&seed] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
  for (int i = 0; i < 3000; i++) {
    int digits = 1 + int(next() >> 59);  // 1 .. 32 digits
    std::string mantissa;
    for (int k = 0; k < digits; k++) mantissa.push_back(char('0' + (next() >> 60) % 10));
    if (mantissa[0] == '0') mantissa[0] = '7';
    int64_t e = int64_t(next() % 700) - 360;
    bool negative = next() & 1;
    std::string text = (negative ? "-" : "") + mantissa + "e" + std::to_string(e);
    DAG f = newFLOAT(Big((negative ? "-" : "") + mantissa), I(e));
    double expected = Nearest(text);
    EXPECT_TRUE(SameDouble(FloatValue(f), expected)) << text << " " << FloatValue(f);
  }
}

TEST(FloatValue, OtherNumbers) {
  EXPECT_EQ(FloatValue(NewHFloat(-3.25)), -3.25);
  EXPECT_EQ(FloatValue(InfinityName()), HUGE_VAL);
  EXPECT_EQ(FloatValue(NegativeInfinity), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(FloatValue(UndefinedName())));
}

TEST(ComplexValue, Shapes) {
  double re = -1, im = -1;
  ComplexValue(new2(DagTypeBits(COMPLEX), I(2)), &re, &im);
  EXPECT_TRUE(SameDouble(re, 0.0) && SameDouble(im, 2.0));
  ComplexValue(new3(DagTypeBits(COMPLEX), Rational(I(1), I(2)), Float(I(-25), -1)), &re, &im);
  EXPECT_TRUE(SameDouble(re, 0.5) && SameDouble(im, -2.5));
  ComplexValue(I(7), &re, &im);
  EXPECT_TRUE(SameDouble(re, 7.0) && SameDouble(im, 0.0));
}

TEST(MultiplyInt, Products) {
  EXPECT_EQ(MultiplyInt(I(6), 7), I(42));
  EXPECT_EQ(Text(MultiplyInt(I(kMaxImmediate), 2)), "9223372036854775806");
  EXPECT_EQ(Text(MultiplyInt(Big("1267650600228229401496703205376"), INT64_MIN)),
            "-11692013098647223345629478661730264157247460343808");
  EXPECT_EQ(MultiplyInt(Big("1267650600228229401496703205376"), 0), I(0));
}

TEST(HasNegativeSign, Kinds) {
  struct Case {
    DAG x;
    bool negative;
  } cases[] = {
      {SoftFloatNegZero, true},
      {Rational(I(-1), I(2)), true},
      {NegativeInfinity, true},
      {(DAG)kNegativeZeroWord, true},
      {I(-3), true},
      {Big("-100000000000000000000"), true},
      {NewHFloat(-0.0), true},
      {NewHFloat(-2.0), true},
      {new2(DagTypeBits(COMPLEX), I(-2)), true},
      {SoftFloatZero, false},
      {UndefinedName(), false},
      {new3(DagTypeBits(COMPLEX), I(2), I(3)), false},
      {NewHFloat(0.0), false},
      {InfinityName(), false},
      {N("x"), false},
  };
  for (const Case &c : cases) EXPECT_EQ(HasNegativeSign(c.x), c.negative);
}

TEST(NegateNumberForPrinting, Kinds) {
  EXPECT_EQ(NegateNumberForPrinting(NegativeInfinity), InfinityName());
  DAG x = N("x");
  DAG nx = NegateNumberForPrinting(x);
  ASSERT_TRUE(IsType(nx, SUM));
  EXPECT_EQ(DagOp(nx, 1), x);
  EXPECT_EQ(DagOp(nx, 2), I(-1));
  DAG plusZero = NewHFloat(0.0);
  EXPECT_EQ(NegateNumberForPrinting(plusZero), plusZero);
  DAG nan = NewHFloat(std::nan(""));
  EXPECT_EQ(NegateNumberForPrinting(nan), nan);
  DAG minusZero = NegateNumberForPrinting(NewHFloat(-0.0));
  EXPECT_TRUE(SameDouble(HFloatValue(minusZero), 0.0));
  EXPECT_TRUE(SameDouble(HFloatValue(NegateNumberForPrinting(NewHFloat(2.5))), -2.5));
  EXPECT_EQ(NegateNumberForPrinting(I(-5)), I(5));
  EXPECT_EQ(NegateNumberForPrinting((DAG)kNegativeZeroWord), I(0));
  EXPECT_EQ(Text(NegateNumberForPrinting(Big("-100000000000000000000"))), "100000000000000000000");
  DAG f = NegateNumberForPrinting(SoftFloatNegZero);
  EXPECT_EQ(DagOp(f, 1), I(0));
  EXPECT_EQ(DagOp(f, 2), I(0));
  DAG g = NegateNumberForPrinting(Float(I(-25), -1));
  EXPECT_EQ(DagOp(g, 1), I(25));
  EXPECT_EQ(DagOp(g, 2), I(-1));
  DAG r = NegateNumberForPrinting(Rational(I(-1), I(2)));
  EXPECT_EQ(DagOp(r, 1), I(1));
  EXPECT_EQ(DagOp(r, 2), I(2));
  DAG z = NegateNumberForPrinting(new2(DagTypeBits(COMPLEX), I(-2)));
  ASSERT_EQ(DagLength(z), 2u);
  EXPECT_EQ(DagOp(z, 1), I(2));
  DAG w = NegateNumberForPrinting(new3(DagTypeBits(COMPLEX), I(-2), I(3)));
  ASSERT_EQ(DagLength(w), 3u);
  EXPECT_EQ(DagOp(w, 1), I(2));
  EXPECT_EQ(DagOp(w, 2), I(-3));
  EXPECT_EQ(NegateNumberForPrinting(UndefinedName()), UndefinedName());
  DAG otherSum = new5(DagTypeBits(SUM), x, I(1), N("y"), I(1));
  EXPECT_EQ(NegateNumberForPrinting(otherSum), otherSum);
  DAG list = new2(DagTypeBits(LIST), EmptyExpseq);
  EXPECT_EQ(NegateNumberForPrinting(list), list);
}

TEST(BinaryExponentOfDouble, Table) {
  struct Case {
    double d;
    int32_t e;
  } cases[] = {
      {1.0, 0}, {0.75, -1}, {-0.75, -1}, {3.0, 1}, {DBL_TRUE_MIN, -1074}, {DBL_MIN, -1022},
      {DBL_MIN / 2, -1023}, {DBL_MAX, 1023}, {0.0, INT32_MIN}, {-0.0, INT32_MIN},
      {HUGE_VAL, INT32_MAX}, {-HUGE_VAL, INT32_MAX}, {std::nan(""), INT32_MAX},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BinaryExponentOfDouble(c.d), c.e) << c.d;
    if (std::isfinite(c.d) && c.d != 0.0) {
      EXPECT_EQ(BinaryExponentOfDouble(c.d), ilogb(c.d));
    }
  }
}

TEST(ScaleDoubleByPowerOfTwo, EdgesAndTheCLibrary) {
  struct Case {
    double d;
    int32_t n;
    double expected;
  } cases[] = {
      {1.0, -1074, DBL_TRUE_MIN}, {1.0, 1024, HUGE_VAL}, {1.0, -1022, DBL_MIN},
      {1.0, -1075, 0.0},          // half the smallest subnormal: a tie, to even
      {1.5, -1075, DBL_TRUE_MIN}, // three quarters: up
      {-1.0, -1075, -0.0},        {DBL_TRUE_MIN, 1074, 1.0},  {DBL_TRUE_MIN, 2098, HUGE_VAL},
      {DBL_TRUE_MIN, 2097, 0x1p1023}, {DBL_MAX, -2099, 0.0},  {DBL_MAX, -2098, DBL_TRUE_MIN},
      {3.0, INT32_MAX, HUGE_VAL},
      {3.0, INT32_MIN, 0.0},      {-0.0, 5, -0.0},            {-HUGE_VAL, -5, -HUGE_VAL},
  };
  for (const Case &c : cases)
    EXPECT_TRUE(SameDouble(ScaleDoubleByPowerOfTwo(c.d, c.n), c.expected)) << c.d << " " << c.n;
  EXPECT_TRUE(std::isnan(ScaleDoubleByPowerOfTwo(std::nan(""), 3)));
  const double values[] = {1.0, -1.0, 0.1, 3.0, 1.9999999999999998, DBL_MAX, DBL_MIN, DBL_TRUE_MIN,
                           7 * DBL_TRUE_MIN, 1e-310, -2.5e-320, 123456.789, 1e300};
  for (double d : values)
    for (int n = -2200; n <= 2200; n += 37) EXPECT_TRUE(SameDouble(ScaleDoubleByPowerOfTwo(d, n), scalbn(d, n)));
}

}  // namespace
