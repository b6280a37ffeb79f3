// Conversions between doubles and software floats: the power table's
// stated properties, doubles to 18- and 9-digit FLOATs (specials, signed
// zeros, NaN patterns, subnormals, the examples of the conversion), FLOATs
// and mantissa-exponent pairs to doubles with their range edges, the cache
// word, the binary-exponent form, KRealizeZeros and the named constants.
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "numbers/float_conversions.h"
#include "numbers/numbers.h"
#include "number_builders.h"

namespace {

using numbertest::Big;
using numbertest::F;
using numbertest::I;
using numbertest::Text;

bool SameDouble(double a, double b) { return DoubleBits(a) == DoubleBits(b); }

TEST(DecimalPowerPairs, StatedProperties) {
  ASSERT_EQ(DecimalPowerPairs, kDecimalPowerPairTable);
  for (int k = 0; k < kDecimalPowerPairCount; k++) {
    const DecimalPowerPair &p = DecimalPowerPairs[k];
    int e = k - kDecimalPowerPairOffset;
    // The low 32 bits of hi's representation are zero.
    EXPECT_EQ(DoubleBits(p.hi) & 0xFFFFFFFFull, 0u) << e;
    if (k == 0) continue;
    double power = std::pow(10.0, e);
    EXPECT_LE(p.hi, power * (1 - 5.9e-9)) << e;
    EXPECT_NEAR((p.hi + p.lo) / power, 1.0, 2.3e-16) << e;
  }
  struct Row {
    int e;
    double hi, lo;
  } rows[] = {
      {-307, 0.0, 1e-307}, {0, 1 - 0x1p-19, 0x1p-19}, {1, 10 - 0x1p-16, 0x1p-16},
      {6, 999998, 2},      {9, 999999488, 512},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(DecimalPowerPairs[r.e + kDecimalPowerPairOffset].hi, r.hi) << r.e;
    EXPECT_EQ(DecimalPowerPairs[r.e + kDecimalPowerPairOffset].lo, r.lo) << r.e;
  }
}

class FloatConversions : public ::testing::Test {
 protected:
  void SetUp() override { state = CurrentThreadState(); }
  _ThreadLocalData *state = nullptr;
};

TEST_F(FloatConversions, DoublesToEighteenDigits) {
  struct Case {
    double x;
    const char *expected;
  } cases[] = {
      {3.0, "F(3,0)"},
      {-2.5, "F(-250000000000000000,-17)"},
      {0.5, "F(500000000000000000,-18)"},
      {0.1, "F(100000000000000006,-18)"},
      {3.141592653589793, "F(314159265358979312,-17)"},
      {1e22, "F(100000000000000000,5)"},
      // The double 9.999999999999999e22 lies just below 10^23: 17 digits.
      {1e23, "F(99999999999999992,6)"},
      {-9007199254740993.0, "F(-9007199254740992,0)"},
      {0x1p63, "F(922337203685477581,1)"},
      {DBL_MAX, "F(179769313486231571,291)"},
      // Below 10^-271 the pre-scaling costs the last digits (the 18-digit
      // roundings are 222507385850720138 and 100000000000000002).
      {DBL_MIN, "F(222507385850720148,-325)"},
      {1e-300, "F(100000000000000001,-317)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(HardwareToSoftwareFloat(c.x)), c.expected) << c.x;
  EXPECT_EQ(Text(DoubleToSoftwareFloat(0.1f, -1, 1, state)), "F(100000001,-9)");
  EXPECT_EQ(Text(DoubleToSoftwareFloat(-3.25, -1, 1, state)), "F(-325000000,-8)");
}

TEST_F(FloatConversions, SpecialDoubles) {
  EXPECT_EQ(HardwareToSoftwareFloat(kIEEEPosInfinity), SoftFloatInfinity);
  EXPECT_EQ(HardwareToSoftwareFloat(kIEEENegInfinity), SoftFloatNegInfinity);
  EXPECT_EQ(HardwareToSoftwareFloat(0.0), SoftFloatZero);
  EXPECT_EQ(HardwareToSoftwareFloat(kIEEENegZero), SoftFloatNegZero);
  EXPECT_EQ(HardwareToSoftwareFloat(kIEEEQuietNaN), SoftFloatUndefined);
  EXPECT_EQ(HardwareToSoftwareFloat(-kIEEEQuietNaN), SoftFloatUndefined);
  // A signalling NaN and the no-imaginary-part pattern (either sign) are a new FLOAT(-1, undefined).
  for (double x : {kIEEESignalNaN, kIEEENilZero, -kIEEENilZero}) {
    DAG f = HardwareToSoftwareFloat(x);
    EXPECT_NE(f, SoftFloatUndefined);
    EXPECT_EQ(Text(f), "F(-1,undefined)");
  }
}

TEST_F(FloatConversions, SubnormalsAreTheStoredBitsTimesASquare) {
  // The smallest subnormal: 1 times the exact square of the FLOAT of 2^-537, rounded once at
  // Digits (10 here); rounding the factors first would end in 7.
  DAG tiny = HardwareToSoftwareFloat(0x1p-1074);
  EXPECT_EQ(Text(tiny), "F(4940656458,-333)");
  EXPECT_EQ(Text(HardwareToSoftwareFloat(-0x1p-1074)), "F(-4940656458,-333)");
  // Its value, back in doubles, is the smallest subnormal again.
  EXPECT_TRUE(SameDouble(FloatToDoubleUncached(tiny), 0x1p-1074));
}

TEST_F(FloatConversions, MantissaExponentEdges) {
  struct Case {
    DAG m;
    int64_t e;
    double expected;
  } cases[] = {
      {I(15), 307, kIEEEPosInfinity},  // 1.5e308 is a double, but 10^308 and more overflow
      {I(-1), 308, kIEEENegInfinity},
      {I(1), 308, kIEEEPosInfinity},
      {I(99999999), 300, 9.9999999e307},
      {I(1), -325, 0.0},
      {I(-1), -400, kIEEENegZero},
      {I(5), -324, 0x1p-1074},
      {I(1), -307, 1e-307},
      {I(1), -310, 1e-310},
      {I(123456789), -315, 1.23456789e-307},
      {I(1), 23, 1e23},
      {I(1), 0, 1.0},
      {I(0), 5, 0.0},
      {(DAG)kNegativeZeroWord, 0, kIEEENegZero},
      {(DAG)kNegativeZeroWord, 3, kIEEENegZero},
      {I(25), -1, 2.5},
      {I(7), -1, 0.7},
  };
  for (const Case &c : cases)
    EXPECT_TRUE(SameDouble(MantissaExponentToDouble(c.m, I(c.e)), c.expected))
        << Text(c.m) << "e" << c.e << " gives " << MantissaExponentToDouble(c.m, I(c.e));
  // A mantissa of more than 19 digits is cut to its leading 19, not rounded.
  EXPECT_EQ(MantissaExponentToDouble(Big("12345678901234567899999"), I(-22)),
            MantissaExponentToDouble(Big("1234567890123456789"), I(-18)));
  // Exponents beyond a word: infinity or a zero of the mantissa's sign.
  DAG huge = Big("100000000000000000000000");
  EXPECT_TRUE(SameDouble(MantissaExponentToDouble(I(-3), huge), kIEEENegInfinity));
  EXPECT_TRUE(SameDouble(MantissaExponentToDouble(I(-3), NegateInteger(huge)), kIEEENegZero));
  EXPECT_TRUE(SameDouble(MantissaExponentToDouble(I(0), huge), 0.0));
}

TEST_F(FloatConversions, FloatToDoubleCachesASimplifiedHFloat) {
  DAG f = F(15, -1);
  EXPECT_EQ(DagOp(f, 3), EmptyExpseq);
  EXPECT_EQ(FloatToDouble(f), 1.5);
  DAG cached = DagOp(f, 3);
  ASSERT_TRUE(IsType(cached, HFLOAT));
  EXPECT_TRUE(IsSimplified(cached));
  EXPECT_EQ(GetFloatDouble(f), cached);
  // The uncached form stores nothing for a finite value, the preset for a named exponent.
  DAG g = F(25, -1);
  EXPECT_EQ(FloatToDoubleUncached(g), 2.5);
  EXPECT_EQ(DagOp(g, 3), EmptyExpseq);
  DAG infinite = newFLOAT(I(2), InfinityName());
  EXPECT_TRUE(SameDouble(FloatToDoubleUncached(infinite), kIEEENegInfinity));  // only mantissa 1 means +infinity
  EXPECT_EQ(DagOp(infinite, 3), HardFloatNegInfinity);
  DAG undefined = newFLOAT(I(1), UndefinedName());
  EXPECT_TRUE(SameDouble(FloatToDouble(undefined), kIEEEQuietNaN));
  EXPECT_EQ(DagOp(undefined, 3), HardFloatNaN);
  DAG plus = newFLOAT(I(1), InfinityName());
  EXPECT_EQ(FloatToDouble(plus), kIEEEPosInfinity);
  EXPECT_EQ(DagOp(plus, 3), HardFloatInfinity);
  // A range overflow is cached like any value.
  DAG big = F(15, 307);
  EXPECT_EQ(FloatToDouble(big), kIEEEPosInfinity);
  EXPECT_TRUE(IsType(DagOp(big, 3), HFLOAT));
  // Another exponent name is an internal error.
  std::string message;
  int code = RunTrapped([&] { FloatToDouble(newFLOAT(I(1), naminstall("x"))); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(LastErrorMessage(state), std::string("invalid exponent"));
  // The top level clears the error's kind once it has reported it; the later
  // tests of this process must not run as if inside an internal error.
  state->ErrorKind = kErrorOrdinary;
}

TEST_F(FloatConversions, FloatToDoubleReusingFillsTheSpare) {
  DAG spare = NewHFloat(0.0);
  DAG f = F(-125, -2);
  EXPECT_EQ(FloatToDoubleReusing(f, spare), -1.25);
  EXPECT_TRUE(IsType(DagOp(f, 3), HFLOAT));
  EXPECT_EQ(HFloatValue(DagOp(f, 3)), -1.25);
  EXPECT_EQ(HFloatValue(spare), -1.25);
}

TEST_F(FloatConversions, BinaryExponent) {
  struct Case {
    DAG m;
    DAG e;
    double expected;
  } cases[] = {
      {I(3), I(-1), 1.5},
      {I(-3), I(2), -12.0},
      {(DAG)kNegativeZeroWord, I(4), kIEEENegZero},
      {I(1), I(-1075), 0.0},
      {I(1), I(5000), kIEEEPosInfinity},
      // Exponents beyond a word or an int: a signed infinity or zero, never a truncated exponent.
      {I(-1), Big("100000000000000000000"), kIEEENegInfinity},
      {I(-1), NegateInteger(Big("100000000000000000000")), kIEEENegZero},
      {I(1), I(int64_t(1) << 40), kIEEEPosInfinity},
      {I(1), I(-(int64_t(1) << 40)), 0.0},
      // A mantissa beyond a word is cut to its leading 56 bits: 2^70 + 1 gives 2^70.
      {AddIntegers(PowerIntegerByWord(I(2), 70), I(1)), I(-70), 1.0},
      {NegateInteger(PowerIntegerByWord(I(2), 100)), I(-99), -2.0},
  };
  for (const Case &c : cases)
    EXPECT_TRUE(SameDouble(MantissaTimesPowerOfTwo(c.m, c.e), c.expected))
        << Text(c.m) << "*2^" << Text(c.e) << " gives " << MantissaTimesPowerOfTwo(c.m, c.e);
}

TEST_F(FloatConversions, RealizeZeros) {
  ComplexFloat64 z = KRealizeZeros(ComplexFloat64{kIEEENilZero, -kIEEENilZero});
  EXPECT_TRUE(SameDouble(z.re, 0.0));
  EXPECT_TRUE(SameDouble(z.im, 0.0));
  z = KRealizeZeros(ComplexFloat64{kIEEEQuietNaN, kIEEENegZero});
  EXPECT_TRUE(SameDouble(z.re, kIEEEQuietNaN));
  EXPECT_TRUE(SameDouble(z.im, kIEEENegZero));
}

TEST_F(FloatConversions, NamedConstants) {
  struct Case {
    const char *name;
    double value;
  } cases[] = {
      {"Pi", 3.141592653589793}, {"gamma", 0.5772156649015329}, {"Catalan", 0.915965594177219},
      {"true", 1},               {"false", 0},                   {"infinity", kIEEEPosInfinity},
      {"DBL_MANT_DIG", 53},      {"DBL_DIG", 15},                {"DBL_EPSILON", 0x1p-52},
      {"DBL_MIN_EXP", -1021},    {"DBL_MIN", 1.0000001e-307},    {"DBL_MIN_10_EXP", -307},
      {"DBL_MAX_EXP", 1024},     {"DBL_MAX", 9.9999999e307},     {"DBL_MAX_10_EXP", 308},
      {"LNMAXFLOAT", 706.893},   {"FLT_RADIX", 2},               {"Digits", 15},
      {"DBL_NONSENSE", 0},       {"DBL_", 0},
  };
  for (const Case &c : cases) {
    double out = -123;
    EXPECT_EQ(ConstantNameToDouble(naminstall(c.name), &out, state), 1) << c.name;
    EXPECT_TRUE(SameDouble(out, c.value)) << c.name << " gives " << out;
  }
  double out = -123;
  EXPECT_EQ(ConstantNameToDouble(naminstall("undefined"), &out, state), 1);
  EXPECT_TRUE(std::isnan(out));
  out = -123;
  EXPECT_EQ(ConstantNameToDouble(naminstall("x"), &out, state), 0);
  EXPECT_EQ(out, -123);
  EXPECT_EQ(ConstantNameToDouble(I(3), &out, state), 0);
}

// Order is read from the environment and must be a real number.
TEST_F(FloatConversions, OrderAsAConstant) {
  DAG &order = DagOp(state->currentCatchFrame->activation->environment, 4);
  DAG saved = order;
  double out = -123;
  EXPECT_EQ(ConstantNameToDouble(naminstall("Order"), &out, state), 1);
  EXPECT_EQ(out, 6.0);
  struct Case {
    DAG value;
    const char *error;  // null: the value 2.5
  } cases[] = {
      {F(25, -1), nullptr},
      {naminstall("x"), "non-numeric expression in evalhf"},
      {new3(DagTypeBits(COMPLEX), I(1), I(1)), "real value expected"},
  };
  for (const Case &c : cases) {
    order = c.value;
    out = -123;
    int code = RunTrapped([&] { ConstantNameToDouble(naminstall("Order"), &out, state); });
    if (c.error == nullptr) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(out, 2.5);
    } else {
      EXPECT_EQ(code, kJumpError) << c.error;
      EXPECT_EQ(LastErrorMessage(state), std::string(c.error));
    }
  }
  order = saved;
}

TEST_F(FloatConversions, DefaultFloatFollowsTheHfloatOption) {
  EXPECT_TRUE(IsType(HardwareToDefaultFloat(0.25), FLOAT));
}

}  // namespace
