// The IEEE-style builtins: NextAfter on exact, software and hardware numbers;
// Scale10 and Scale2 without early overflow or underflow, over the whole
// exponent range and reading the full 64-bit n; ilog10 exact at and near
// every power of ten; ilog2; frem with ties to even; and the numeric events
// of each, with their defaults.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eval/errors.h"
#include "numbers/numbers.h"

namespace {

DAG N(const char *text) { return naminstall(text); }
DAG I(int64_t v) { return Newint(v); }
DAG Big(const std::string &decimal) { return newGMPIntFromString(decimal.c_str(), CurrentThreadState()); }
DAG H(double d) { return NewHFloat(d); }
DAG Float(int64_t m, int64_t e) { return newFLOAT(I(m), I(e)); }
DAG Seq(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
std::string Text(DAG x) { return DagText(IntegerToName(x)); }

bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}
bool IsHFloat(DAG x, double d) { return IsType(x, HFLOAT) && SameDouble(HFloatValue(x), d); }
bool IsFloat(DAG x, int64_t m, int64_t e) {
  return IsType(x, FLOAT) && DagOp(x, 1) == I(m) && DagOp(x, 2) == I(e);
}
// A software float by value: m * 10^e at any scale of the mantissa.
bool FloatEquals(DAG x, int64_t m, int64_t e) {
  return IsType(x, FLOAT) && CompareNumbers(x, Float(m, e), 0) == 0;
}

// x * 10^n correctly rounded: the exact decimal digits of x (printf prints
// them all: a double has at most 767 significant digits) read back by strtod
// with the exponent moved by n.
double ExpectedScale10(double x, int64_t n) {
  char text[900];
  snprintf(text, sizeof text, "%.780e", x);
  char *e = strchr(text, 'e');
  long long exponent = strtoll(e + 1, nullptr, 10);
  snprintf(e, 40, "e%lld", exponent + (long long)n);
  return strtod(text, nullptr);
}

class IeeeBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    NumericEventHandler(Seq(N("default")));
    InitNumericEventState(state);
  }
  void TearDown() override { NumericEventHandler(Seq(N("default"))); }
  _ThreadLocalData *state = nullptr;
};

// ---------------------------------------------------------------------------
// Scale10
// ---------------------------------------------------------------------------

TEST_F(IeeeBuiltins, Scale10OfHardwareFloats) {
  const int64_t kTwo32 = int64_t(1) << 32;
  struct Case {
    double x;
    int64_t n;
    double expected;
  } cases[] = {
      {2.0, 400, HUGE_VAL},
      {-2.0, -400, -0.0},
      {-0.0, 1000, -0.0},
      {0.0, -1000, 0.0},
      {1.5, 3, 1500.0},
      {1.0, 22, 1e22},
      {1.0, 23, 1e23},
      {3.0, -1, 0.3},
      {1.0, -323, 1e-323},        // a subnormal result, correctly rounded
      {1e300, -400, 1e-100},      // no early underflow of 10^-400
      {1e-300, 400, 1e100},       // no early overflow of 10^400
      {DBL_TRUE_MIN, 631, ExpectedScale10(DBL_TRUE_MIN, 631)},
      {DBL_TRUE_MIN, 632, HUGE_VAL},
      {DBL_MAX, -632, 0.0},
      {DBL_MAX, -631, 4 * DBL_TRUE_MIN},
      {DBL_MAX, -630, ExpectedScale10(DBL_MAX, -630)},
      {DBL_MAX, -308, ExpectedScale10(DBL_MAX, -308)},
      {1.5, kTwo32 + 5, HUGE_VAL},   // the full 64-bit n: not 1.5e5
      {-1.5, kTwo32 + 5, -HUGE_VAL},
      {1.5, -kTwo32 + 5, 0.0},       // not 1.5e5 either
      {-1.5, -kTwo32 - 5, -0.0},
      {2.5, kMaxImmediate, HUGE_VAL},
      {2.5, -kMaxImmediate, 0.0},
  };
  for (const Case &c : cases) {
    DAG r = Scale10(H(c.x), I(c.n));
    ASSERT_TRUE(IsType(r, HFLOAT)) << c.x << " " << c.n;
    EXPECT_TRUE(SameDouble(HFloatValue(r), c.expected)) << c.x << " " << c.n << " " << HFloatValue(r);
  }
  EXPECT_TRUE(IsHFloat(Scale10(H(2.0), Big("100000000000000000000")), HUGE_VAL));
  EXPECT_TRUE(IsHFloat(Scale10(H(-2.0), Big("-100000000000000000000")), -0.0));
  // Across the whole range of n, against the correctly rounded reading.
  const double values[] = {7.0, -0.1, 1e-300, 3e300, DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 2.5e-320, 123.456};
  for (double x : values)
    for (int n = -700; n <= 700; n += 11) EXPECT_TRUE(IsHFloat(Scale10(H(x), I(n)), ExpectedScale10(x, n))) << x << " " << n;
}

TEST_F(IeeeBuiltins, Scale10OfOtherNumbers) {
  EXPECT_TRUE(IsFloat(Scale10(Float(15, -1), I(3)), 15, 2));
  DAG p = Scale10(I(3), I(2));
  ASSERT_TRUE(IsType(p, PROD));
  EXPECT_EQ(DagOp(p, 1), I(3));
  EXPECT_EQ(DagOp(p, 2), I(1));
  EXPECT_EQ(DagOp(p, 3), I(10));
  EXPECT_EQ(DagOp(p, 4), I(2));
  DAG z = Scale10(new3(DagTypeBits(COMPLEX), H(1.5), H(-2.0)), I(2));
  ASSERT_TRUE(IsType(z, COMPLEX));
  EXPECT_TRUE(IsHFloat(DagOp(z, 1), 150.0));
  EXPECT_TRUE(IsHFloat(DagOp(z, 2), -200.0));
  DAG w = Scale10(new2(DagTypeBits(COMPLEX), H(1.5)), I(1));
  ASSERT_EQ(DagLength(w), 2u);
  EXPECT_TRUE(IsHFloat(DagOp(w, 1), 15.0));
}

// ---------------------------------------------------------------------------
// Scale2
// ---------------------------------------------------------------------------

TEST_F(IeeeBuiltins, Scale2OfHardwareFloats) {
  const int64_t kTwo32 = int64_t(1) << 32;
  struct Case {
    double x;
    int64_t n;
    double expected;
  } cases[] = {
      {1.0, -1022, DBL_MIN},        // a normal number, kept
      {1.0, -1021, 0x1p-1021},
      {1.5, 1, 3.0},
      {1.0, -1074, DBL_TRUE_MIN},   // subnormal results are kept
      {1.0, -1075, 0.0},            // half of the smallest: a tie, to even
      {-1.5, -1075, -DBL_TRUE_MIN},
      {1.0, -1073, 2 * DBL_TRUE_MIN},
      {0.75, -1070, 12 * DBL_TRUE_MIN},
      {1.0, 1023, 0x1p1023},
      {1.0, 1024, HUGE_VAL},
      {-1.0, 5000, -HUGE_VAL},
      {DBL_TRUE_MIN, 1074, 1.0},
      {DBL_TRUE_MIN, 2097, 0x1p1023},
      {DBL_MAX, -2098, DBL_TRUE_MIN},
      {DBL_MAX, -1023, 0x1p1-0x1p-52},
      {3.0, kTwo32 + 1, HUGE_VAL},   // the full 64-bit n
      {3.0, -kTwo32 + 1, 0.0},
      {-0.0, 7, -0.0},
  };
  for (const Case &c : cases) {
    DAG r = Scale2(H(c.x), I(c.n));
    ASSERT_TRUE(IsType(r, HFLOAT)) << c.x << " " << c.n;
    EXPECT_TRUE(SameDouble(HFloatValue(r), c.expected)) << c.x << " " << c.n << " " << HFloatValue(r);
  }
  // A big n is read as +-2100: even the smallest subnormal reaches infinity.
  EXPECT_TRUE(IsHFloat(Scale2(H(DBL_TRUE_MIN), Big("18446744073709551616")), HUGE_VAL));
  EXPECT_TRUE(IsHFloat(Scale2(H(-DBL_MAX), Big("-18446744073709551616")), -0.0));
}

TEST_F(IeeeBuiltins, ScaleSpecialValuesAndEvents) {
  DAG inf = InfinityName(), minusInf = NegativeInfinity, undef = UndefinedName();
  EXPECT_EQ(Scale2(I(0), inf), undef);  // invalid_operation with default undefined
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  EXPECT_EQ(Scale2(I(3), minusInf), I(0));
  EXPECT_TRUE(IsNegativeInfinitySum(Scale2(I(-3), inf)));
  EXPECT_EQ(Scale10(inf, minusInf), undef);
  EXPECT_EQ(Scale10(Float(15, -1), undef), SoftFloatUndefined);
  EXPECT_EQ(Scale10(H(1.5), undef), HardFloatNaN);
  EXPECT_EQ(Scale2(SoftFloatZero, inf), SoftFloatUndefined);
  EXPECT_EQ(Scale2(undef, I(2)), undef);
  EXPECT_EQ(Scale2(I(2), undef), undef);
  DAG nan = H(std::nan(""));
  EXPECT_EQ(Scale2(nan, I(1)), nan);
  EXPECT_EQ(Scale2(inf, I(5)), inf);
  EXPECT_EQ(Scale10(SoftFloatNegInfinity, I(5)), SoftFloatNegInfinity);
  EXPECT_TRUE(IsHFloat(Scale2(H(2.0), inf), HUGE_VAL));
  EXPECT_TRUE(IsHFloat(Scale2(H(-2.0), minusInf), -0.0));
  EXPECT_EQ(Scale10(Float(-2, 0), minusInf), SoftFloatNegZero);
  // Symbolic operands stay unevaluated.
  DAG call = Scale2(N("x"), I(2));
  ASSERT_TRUE(IsType(call, FUNCTION));
  EXPECT_EQ(DagOp(call, 1), N("Scale2"));
  EXPECT_TRUE(IsType(Scale10(I(2), N("n")), FUNCTION));
  // Exact x: the product for the simplifier.
  DAG p = Scale2(I(3), I(-4));
  ASSERT_TRUE(IsType(p, PROD));
  EXPECT_EQ(DagOp(p, 3), I(2));
  EXPECT_EQ(DagOp(p, 4), I(-4));
}

// ---------------------------------------------------------------------------
// ilog10 and ilog2
// ---------------------------------------------------------------------------

// floor(log10 |d|) from the exact decimal expansion that printf gives.
int64_t ExactDecimalExponent(double d) {
  char text[128];
  snprintf(text, sizeof text, "%.60e", std::fabs(d));
  return strtoll(strchr(text, 'e') + 1, nullptr, 10);
}

TEST_F(IeeeBuiltins, Ilog10OfHardwareFloatsNearPowersOfTen) {
  EXPECT_EQ(ilog10(H(1e23)), I(22));  // the double written 1e23 is 99999999999999991611392
  EXPECT_EQ(ilog10(H(1e15)), I(15));
  EXPECT_EQ(ilog10(H(12.5)), I(1));
  EXPECT_EQ(ilog10(H(-0.001)), I(-3));
  EXPECT_EQ(ilog10(H(DBL_TRUE_MIN)), I(-324));
  EXPECT_EQ(ilog10(H(DBL_MAX)), I(308));
  int wrong = 0;
  for (int k = -323; k <= 308; k++) {
    char text[16];
    snprintf(text, sizeof text, "1e%d", k);
    double d = strtod(text, nullptr);
    for (double v : {d, std::nextafter(d, 0.0), std::nextafter(d, HUGE_VAL), -d}) {
      if (v == 0.0 || std::isinf(v)) continue;
      DAG r = ilog10(H(v));
      if (r != I(ExactDecimalExponent(v))) wrong++;
      EXPECT_EQ(r, I(ExactDecimalExponent(v))) << v;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(IeeeBuiltins, Ilog10OfOtherNumbers) {
  EXPECT_TRUE(IsNegativeInfinitySum(ilog10(I(0))));
  EXPECT_TRUE(IsNegativeInfinitySum(ilog10(H(-0.0))));
  EXPECT_EQ(ilog10(I(999)), I(2));
  EXPECT_EQ(ilog10(I(1000)), I(3));
  EXPECT_EQ(ilog10(I(-1000)), I(3));
  EXPECT_EQ(ilog10(I(1)), I(0));
  EXPECT_EQ(ilog10(Big("10000000000000000000000000000000000000000")), I(40));
  EXPECT_EQ(ilog10(Big("-9999999999999999999999999999999999999999")), I(39));
  EXPECT_EQ(ilog10(Float(125, -1)), I(1));
  EXPECT_EQ(ilog10(Float(-125, -5)), I(-3));
  EXPECT_EQ(Text(ilog10(newFLOAT(I(5), Big("100000000000000000000")))), "100000000000000000000");
  EXPECT_EQ(ilog10(new3(DagTypeBits(COMPLEX), I(3), I(4000))), I(3));
  EXPECT_EQ(ilog10(new2(DagTypeBits(COMPLEX), I(-55))), I(1));
  EXPECT_EQ(ilog10(new3(DagTypeBits(COMPLEX), I(0), I(55))), I(1));
  EXPECT_EQ(ilog10(InfinityName()), InfinityName());
  EXPECT_EQ(ilog10(NegativeInfinity), InfinityName());
  EXPECT_EQ(ilog10(UndefinedName()), UndefinedName());
  EXPECT_EQ(ilog10(H(std::nan(""))), UndefinedName());
  EXPECT_EQ(ilog10(SoftFloatInfinity), InfinityName());
  // Rationals and symbols go to the library.
  EXPECT_EQ(RunTrapped([] { ilog10(new3(DagTypeBits(RATIONAL), Newint(1), Newint(3))); }), kJumpError);
  EXPECT_EQ(std::string(LastErrorMessage(state)), "ilog10: attempt to call simpl/ilog10 failed; function does not exist");
  EXPECT_EQ(std::string(ErrorTemplate(LastException(state))), "%1: attempt to call %2%3 failed; function does not exist");
}

TEST_F(IeeeBuiltins, Ilog2) {
  struct Case {
    DAG x;
    DAG expected;
  } cases[] = {
      {I(1024), I(10)},  {I(1023), I(9)}, {I(-1), I(0)}, {I(1), I(0)},
      {I(kMaxImmediate), I(61)},
      {Big("1267650600228229401496703205376"), I(100)},
      {Big("-1267650600228229401496703205375"), I(99)},
      {H(0.75), I(-1)},  {H(-8.0), I(3)}, {H(DBL_TRUE_MIN), I(-1074)},
      {new3(DagTypeBits(COMPLEX), I(3), I(-40)), I(5)},
      {InfinityName(), InfinityName()}, {UndefinedName(), UndefinedName()},
  };
  for (const Case &c : cases) EXPECT_EQ(ilog2(c.x), c.expected);
  EXPECT_TRUE(IsNegativeInfinitySum(ilog2(H(0.0))));
  EXPECT_EQ(RunTrapped([] { ilog2(newFLOAT(Newint(15), Newint(-1))); }), kJumpError);
  EXPECT_EQ(std::string(ErrorTemplate(LastException(state))), "%1: attempt to call %2%3 failed; function does not exist");
}

// ---------------------------------------------------------------------------
// NextAfter
// ---------------------------------------------------------------------------

TEST_F(IeeeBuiltins, NextAfterOfHardwareFloats) {
  EXPECT_TRUE(IsHFloat(NextAfter(H(1.0), H(2.0)), 1.0000000000000002));
  EXPECT_TRUE(IsHFloat(NextAfter(H(1.0), H(0.0)), 0.99999999999999989));
  EXPECT_TRUE(IsHFloat(NextAfter(H(0.0), H(-1.0)), -DBL_TRUE_MIN));
  EXPECT_TRUE(IsHFloat(NextAfter(H(1.0), I(2)), 1.0000000000000002));
  // A complex y with a zero imaginary part is ordered: its real part is the direction.
  EXPECT_TRUE(IsHFloat(NextAfter(H(1.0), new3(DagTypeBits(COMPLEX), I(0), SoftFloatZero)), 0.99999999999999989));
  EXPECT_EQ(NextAfter(H(1.0), new3(DagTypeBits(COMPLEX), I(2), I(1))), UndefinedName());
}

TEST_F(IeeeBuiltins, NextAfterOfExactAndSoftwareNumbers) {
  EXPECT_TRUE(FloatEquals(NextAfter(Float(10, -1), I(2)), 1000000001, -9));   // 1.000000001
  EXPECT_TRUE(FloatEquals(NextAfter(Float(10, -1), I(0)), 9999999999, -10));  // 0.9999999999
  EXPECT_TRUE(FloatEquals(NextAfter(Float(10, -1), I(1)), 1, 0));
  EXPECT_TRUE(FloatEquals(NextAfter(I(1), I(2)), 1000000001, -9));
  EXPECT_EQ(NextAfter(InfinityName(), I(0)), InfinityName());
  EXPECT_EQ(NextAfter(I(1), new3(DagTypeBits(COMPLEX), I(2), I(1))), UndefinedName());
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  EXPECT_EQ(NextAfter(Float(1, 0), new3(DagTypeBits(COMPLEX), I(2), I(1))), SoftFloatUndefined);
  EXPECT_EQ(NextAfter(I(1), UndefinedName()), UndefinedName());
  EXPECT_EQ(NextAfter(SoftFloatZero, I(0)), SoftFloatZero);
  DAG call = NextAfter(N("x"), I(1));
  ASSERT_TRUE(IsType(call, FUNCTION));
  EXPECT_EQ(DagOp(call, 1), N("NextAfter"));
}

// ---------------------------------------------------------------------------
// frem
// ---------------------------------------------------------------------------

TEST_F(IeeeBuiltins, Frem) {
  struct Case {
    DAG x, y;
    int64_t m, e;  // the expected float m * 10^e
    bool negativeZero;
  } cases[] = {
      {I(5), I(2), 1, 0, false},
      {I(7), I(2), -1, 0, false},   // 7/2 = 3.5 ties to 4
      {I(9), I(2), 1, 0, false},    // 9/2 = 4.5 ties to 4
      {I(-4), I(2), 0, 0, true},    // a zero takes the sign of x
      {I(1), I(3), 1, 0, false},    // |x| < y, x/y <= 1/2
      {I(2), I(3), -1, 0, false},   // |x| < y, x/y > 1/2
      {I(-2), I(3), 1, 0, false},
      {I(3), I(3), 0, 0, false},
      {I(-3), I(3), 0, 0, true},
      {I(10), I(-3), 1, 0, false},
  };
  for (const Case &c : cases) {
    DAG r = frem(c.x, c.y);
    ASSERT_TRUE(IsType(r, FLOAT)) << ImmediateValue(c.x) << " " << ImmediateValue(c.y);
    EXPECT_TRUE(FloatEquals(r, c.m, c.e)) << ImmediateValue(c.x) << " " << ImmediateValue(c.y);
    if (c.m == 0) {
      EXPECT_EQ(DagOp(r, 1) == (DAG)kNegativeZeroWord, c.negativeZero);
    }
  }
  EXPECT_EQ(frem(I(1), I(0)), SoftFloatUndefined);  // invalid_operation, default Float(undefined)
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  EXPECT_EQ(frem(InfinityName(), I(2)), SoftFloatUndefined);
  EXPECT_EQ(frem(I(1), new3(DagTypeBits(COMPLEX), I(1), I(1))), SoftFloatUndefined);
  EXPECT_EQ(frem(UndefinedName(), I(2)), SoftFloatUndefined);
}

}  // namespace
