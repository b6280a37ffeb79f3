// Float values and the software-float operations on their edge cases: the
// cached double and the hardware conversions, rounding of (mantissa, exponent)
// pairs with its events, negligible addends, magnitude comparison, integer
// powers and square roots; tables of cases, each with its expected float.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "eval/eval.h"
#include "interface/hostapi.h"
#include "number_builders.h"
#include "numbers/numbers.h"

namespace {

using namespace numbertest;

class FloatValues : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    for (int k = 1; k <= kNumericEventCount; k++) SetNumericEventStatus(k, 0);
  }
  DAG Nearest() { return NumericNames[kNameNearest]; }
  _ThreadLocalData *state = nullptr;
};

TEST_F(FloatValues, CachedDoubleOfSpecialValuesIsTheSharedPreset) {
  EXPECT_EQ(GetFloatDouble(newFLOAT(I(1), Inf())), HFloatPlusInfinity);
  EXPECT_EQ(GetFloatDouble(newFLOAT(I(-1), Inf())), HFloatMinusInfinity);
  EXPECT_EQ(GetFloatDouble(newFLOAT(I(1), Undef())), HFloatUndefined);
  DAG f = F(25, -1);
  DAG h = GetFloatDouble(f);
  EXPECT_EQ(HFloatValue(h), 2.5);
  EXPECT_EQ(GetFloatDouble(f), h);  // filled once, then read
  DAG negativeZero = newFLOAT((DAG)kNegativeZeroWord, I(0));
  EXPECT_TRUE(std::signbit(HFloatValue(GetFloatDouble(negativeZero))));
  EXPECT_TRUE(std::signbit(ConvertNumberToDouble(negativeZero)));
}

TEST_F(FloatValues, PresetsHoldTheirDigits) {
  struct Case {
    DAG preset;
    const char *text;
  } cases[] = {{FloatOne, "F(10,-1)"}, {FloatHalf, "F(5,-1)"}, {FloatThreeQuarters, "F(75,-2)"},
               {FloatMinusOne, "F(-10,-1)"}, {FloatPlusInfinity, "F(1,infinity)"}, {FloatUndefined, "F(1,undefined)"}};
  for (const Case &c : cases) {
    EXPECT_EQ(Text(c.preset), c.text);
    EXPECT_TRUE(IsSimplified(c.preset));
  }
}

TEST_F(FloatValues, HardwareConversions) {
  EXPECT_EQ(HFloatValue(ConvertToHardwareFloat(Q(1, 3))), 1.0 / 3.0);
  DAG z = ConvertToHardwareFloat(C(I(1), I(2)));
  ASSERT_TRUE(IsType(z, COMPLEX));
  EXPECT_EQ(Text(z), "C(H(1),H(2))");
  EXPECT_FALSE(IsSimplified(z));
  EXPECT_EQ(ConvertToHardwareFloat(Inf()), HFloatPlusInfinity);
  EXPECT_EQ(ConvertToHardwareFloat(NegInf()), HFloatMinusInfinity);
  EXPECT_EQ(ConvertToHardwareFloat(Undef()), HFloatUndefined);
  // A simplified spare is never reused.
  EXPECT_NE(NewHFloatReuse(1.5, HFloatOne), HFloatOne);
  EXPECT_EQ(HFloatValue(HFloatOne), 1.0);
  DAG spare = NewHFloat(0.0);
  EXPECT_EQ(NewHFloatReuse(4.0, spare), spare);
  EXPECT_EQ(HFloatValue(spare), 4.0);
}

TEST_F(FloatValues, SafeConversionToHardwareFloats) {
  int64_t saved = KernelOptions.hfloat;
  KernelOptions.hfloat = 1;
  {
    WorkingPrecision digits(10, state);
    struct Case {
      DAG f;
      bool converts;
    } cases[] = {{F(1, 306), true},  {F(1, -306), true},  {F(1, 307), false},
                 {F(1, -307), false}, {F(123456789012345, 0), true}, {F(1234567890123456, 0), false},
                 {F(-12, 290), true}, {F(15, 306), false}};
    for (const Case &c : cases) EXPECT_EQ(IsType(ConvertFloatToHfloatIfSafe(c.f), HFLOAT), c.converts) << Text(c.f);
  }
  KernelOptions.hfloat = saved;
}

TEST_F(FloatValues, FloatToRational) {
  EXPECT_EQ(Text(FloatToRational(F(25, -2))), "1/4");
  EXPECT_EQ(Text(FloatToRational(F(3, 2))), "300");
  EXPECT_EQ(Text(FloatToRational(F(-7, 0))), "-7");
}

TEST_F(FloatValues, RoundingPairsToPrecision) {
  WorkingRounding nearest(Nearest(), state);
  struct Case {
    int64_t m, e, precision;
    const char *rounded;
    bool inexact;
  } cases[] = {
      {1234550, -6, 5, "F(12346,-4)", true}, {1234450, -6, 5, "F(12344,-4)", true},
      {1234451, -6, 5, "F(12345,-4)", true}, {99950, -5, 3, "F(100,-2)", true},
      {12300, 0, 3, "F(123,2)", false},      {123, 7, 5, "F(123,7)", false},
  };
  for (const Case &c : cases) {
    SetNumericEventStatus(kNumericInexact, 0);
    DAG r = RoundFloatToPrecision(I(c.m), I(c.e), c.precision, state);
    EXPECT_EQ(Text(r), c.rounded) << c.m;
    EXPECT_EQ(GetNumericEventStatus(kNumericInexact) != 0, c.inexact) << c.m;
  }
  // A mantissa that fits is the very node.
  WorkingPrecision digits(10, state);
  DAG f = F(123, -2);
  EXPECT_EQ(RoundFloat(f), f);
  EXPECT_EQ(Text(HFloatToFifteenDigits(H(0.1))), "F(100000000000000,-15)");
  DAG inf = H(INFINITY);
  EXPECT_EQ(HFloatToFifteenDigits(inf), inf);
}

TEST_F(FloatValues, RoundingModesOfOnePair) {
  struct Case {
    DAG mode;
    const char *up, *down;  // 12341 and -12341 to four digits
  } cases[] = {{NumericNames[kNameNearest], "F(1234,1)", "F(-1234,1)"},
               {NumericNames[kNameSimple], "F(1234,1)", "F(-1234,1)"},
               {ImmediateInt(0), "F(1234,1)", "F(-1234,1)"},
               {InfinityName(), "F(1235,1)", "F(-1234,1)"},
               {MinusInfinity, "F(1234,1)", "F(-1235,1)"}};
  for (const Case &c : cases) {
    WorkingRounding mode(c.mode, state);
    EXPECT_EQ(Text(RoundFloatToPrecision(I(12341), I(0), 4, state)), c.up);
    EXPECT_EQ(Text(RoundFloatToPrecision(I(-12341), I(0), 4, state)), c.down);
  }
  WorkingRounding simple(NumericNames[kNameSimple], state);
  EXPECT_EQ(Text(RoundFloatToPrecision(I(12345), I(0), 4, state)), "F(1235,1)");
  EXPECT_EQ(Text(RoundFloatToPrecision(I(-12345), I(0), 4, state)), "F(-1235,1)");
}

TEST_F(FloatValues, OverflowWhileRounding) {
  WorkingRounding nearest(Nearest(), state);
  DAG huge = AddIntegers(FloatExponentLimit, I(1), nullptr);
  EXPECT_EQ(RoundFloatToPrecision(I(123456), huge, 3, state), FloatPlusInfinity);
  EXPECT_EQ(RoundFloatToPrecision(I(-123456), huge, 3, state), FloatMinusInfinity);
  EXPECT_NE(GetNumericEventStatus(kNumericOverflow), 0);
}

TEST_F(FloatValues, SumsOfZerosAndNegligibleAddends) {
  WorkingPrecision digits(10, state);
  WorkingRounding nearest(Nearest(), state);
  DAG two = F(25, -1);
  EXPECT_EQ(AddSoftwareFloats(FloatPlusZero, two), two);
  EXPECT_EQ(Text(AddSoftwareFloats(F(125, -2), F(25, -1))), "F(375,-2)");
  EXPECT_FALSE(IsSimplified(AddSoftwareFloats(F(125, -2), F(25, -1))));
  EXPECT_EQ(AddSoftwareFloats(F(15, -1), F(-15, -1)), FloatPlusZero);
  EXPECT_EQ(AddSoftwareFloats(FloatMinusZero, FloatPlusZero), FloatPlusZero);
  EXPECT_EQ(AddSoftwareFloats(FloatMinusZero, FloatMinusZero), FloatMinusZero);
  EXPECT_EQ(Text(AddSoftwareFloats(F(10, -1), F(1, -20))), "F(10,-1)");
  EXPECT_NE(GetNumericEventStatus(kNumericInexact), 0);
  {
    WorkingRounding down(MinusInfinity, state);
    EXPECT_EQ(AddSoftwareFloats(F(15, -1), F(-15, -1)), FloatMinusZero);
    EXPECT_EQ(AddSoftwareFloats(FloatMinusZero, FloatPlusZero), FloatMinusZero);
  }
  {
    WorkingRounding up(InfinityName(), state);
    EXPECT_EQ(Text(AddSoftwareFloats(F(10, -1), F(1, -20))), "F(1000000001,-9)");
  }
  EXPECT_EQ(AddSoftwareFloats(FloatPlusInfinity, FloatMinusInfinity), FloatUndefined);
}

TEST_F(FloatValues, ProductsAndQuotientsOfSpecialValues) {
  WorkingPrecision digits(10, state);
  WorkingRounding nearest(Nearest(), state);
  struct Case {
    DAG result;
    DAG expected;
  } cases[] = {
      {MultiplySoftwareFloats(FloatMinusZero, F(5, 0)), FloatMinusZero},
      {MultiplySoftwareFloats(FloatMinusZero, F(-5, 0)), FloatPlusZero},
      {MultiplySoftwareFloats(FloatPlusZero, FloatPlusInfinity), FloatUndefined},
      {DivideFloats(FloatMinusInfinity, F(-2, 0)), FloatPlusInfinity},
      {DivideFloats(F(3, 0), FloatMinusInfinity), FloatMinusZero},
      {DivideFloats(FloatPlusInfinity, FloatPlusInfinity), FloatUndefined},
      {DivideFloats(FloatMinusInfinity, FloatPlusZero), FloatMinusInfinity},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(c.result), Text(c.expected));
  EXPECT_EQ(Text(DivideFloats(F(10, -1), F(30, -1))), "F(3333333333,-10)");
  EXPECT_EQ(Text(DivideFloats(F(10, -1), F(40, -1))), "F(2500000000,-10)");
  EXPECT_EQ(Text(MultiplyFloats(F(25, -1), I(3))), "F(75,-1)");
  EXPECT_EQ(Text(MultiplyFloats(F(25, -1), Q(1, 4))), "F(6250000000,-10)");
}

TEST_F(FloatValues, MagnitudeComparison) {
  WorkingPrecision digits(5, state);
  struct Case {
    DAG x, y;
    int limited, expected;
  } cases[] = {
      {FloatPlusZero, F(-50, -1), 0, -1},
      {F(-50, -1), FloatPlusZero, 0, 1},
      {F(10, -1), F(100, -2), 0, 0},
      {F(15, -1), F(150001, -5), 1, 0},
      {F(15, -1), F(150001, -5), 0, -1},
      {F(10000, -1), F(999, -2), 0, 1},
      {F(105, -2), newFLOAT(Big("10499999999999999999999"), I(-22)), 0, 1},
      {F(-7, 0), F(7, 0), 0, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CompareFloats(c.x, c.y, c.limited), c.expected) << Text(c.x) << " " << Text(c.y);
}

TEST_F(FloatValues, PowersAndSquareRoots) {
  WorkingPrecision digits(10, state);
  WorkingRounding nearest(Nearest(), state);
  EXPECT_EQ(Text(PowerFloatByInteger(F(20, -1), 10)), "F(1024000000,-6)");
  EXPECT_EQ(PowerFloatByInteger(FloatMinusZero, 3), FloatMinusZero);
  EXPECT_EQ(PowerFloatByInteger(FloatMinusZero, 2), FloatPlusZero);
  EXPECT_EQ(Text(EvalfPower(F(40, -1), Q(3, 2))), "F(8000000000,-9)");
  EXPECT_EQ(Text(SquareRootFloat(F(20, -1))), "F(1414213562,-9)");
  DAG modes[] = {NumericNames[kNameNearest], NumericNames[kNameSimple], ImmediateInt(0), InfinityName(), MinusInfinity};
  for (DAG mode : modes) {
    WorkingRounding r(mode, state);
    EXPECT_EQ(Text(SquareRootFloat(F(625, -2))), "F(2500000000,-9)");
    EXPECT_EQ(CurrentEnvironmentWord(3, state), mode);
  }
  WorkingPrecision fifty(50, state);
  EXPECT_EQ(Text(SquareRootFloat(F(20, -1))), "F(14142135623730950488016887242096980785696718753769,-49)");
}

// A hardware zero's pole has the sign of the power; a hardware root is the
// complex square root of the hardware library, a NaN's with its event.
TEST_F(FloatValues, HardwarePolesAndRoots) {
  WorkingPrecision digits(10, state);
  struct Pole {
    DAG base;
    int64_t n;
    DAG expected;
  } poles[] = {{HFloatMinusZero, -2, HFloatPlusInfinity}, {HFloatMinusZero, -3, HFloatMinusInfinity},
               {HFloatPlusZero, -2, HFloatPlusInfinity}, {HFloatPlusZero, -3, HFloatPlusInfinity},
               {HFloatMinusZero, 2, HFloatPlusZero}, {HFloatMinusZero, 3, HFloatMinusZero}};
  for (const Pole &p : poles) {
    SetNumericEventStatus(kNumericDivisionByZero, 0);
    EXPECT_EQ(PowerFloatByWord(p.base, p.n), p.expected) << Text(p.base) << "^" << p.n;
    EXPECT_EQ(GetNumericEventStatus(kNumericDivisionByZero), p.n < 0 ? 1 : 0) << Text(p.base) << "^" << p.n;
  }
  DAG root = SquareRootFloat(NewHFloat(-4.0));
  EXPECT_EQ(Text(root), "C(H(0),H(2))");
  EXPECT_EQ(GetNumericEventStatus(kNumericRealToComplex), 1);
  SetNumericEventStatus(kNumericRealToComplex, 0);
  root = SquareRootFloat(NewHFloat(6.25));
  ASSERT_TRUE(IsType(root, HFLOAT));
  EXPECT_EQ(HFloatValue(root), 2.5);
  EXPECT_EQ(GetNumericEventStatus(kNumericRealToComplex), 0);
  root = SquareRootFloat(HFloatUndefined);
  ASSERT_TRUE(IsType(root, COMPLEX) && DagLength(root) == 3) << Text(root);
  EXPECT_TRUE(std::isnan(HFloatValue(DagOp(root, 1))) && std::isnan(HFloatValue(DagOp(root, 2)))) << Text(root);
  EXPECT_EQ(GetNumericEventStatus(kNumericRealToComplex), 1);
}

TEST_F(FloatValues, ProductsDoNotDependOnTheOrderOfTheirFactors) {
  WorkingPrecision digits(10, state);
  WorkingRounding nearest(Nearest(), state);
  // Each factor is taken at Digits before the product is rounded.
  struct Case {
    DAG x, y;
    const char *product;
  } cases[] = {
      {F(30, -1), F(1000000000333333, -15), "F(3000000000,-9)"},
      {F(10000000004999, -13), F(10000000004999, -13), "F(1000000000,-9)"},
      {F(-25, -1), F(12345678905, -10), "F(-3086419725,-9)"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Text(MultiplyFloats(c.x, c.y)), c.product) << Text(c.x) << " " << Text(c.y);
    EXPECT_EQ(Text(MultiplyFloats(c.y, c.x)), c.product) << Text(c.y) << " " << Text(c.x);
  }
  // An infinite factor times a positive one is that factor.
  DAG infinity = newFLOAT(I(1), Inf());
  EXPECT_EQ(MultiplySoftwareFloats(infinity, F(2, 0)), infinity);
  EXPECT_EQ(MultiplySoftwareFloats(F(2, 0), infinity), infinity);
  EXPECT_EQ(MultiplySoftwareFloats(F(-2, 0), infinity), FloatMinusInfinity);
}

TEST_F(FloatValues, AnIntegerAndTheFloatOfItsValueGiveOneDouble) {
  // The first lies just above a tie of doubles, beyond the nineteenth digit.
  const char *integers[] = {"18446744073709553665", "-18446744073709553665", "123456789012345678901234567890",
                            "9007199254740993000000001"};
  for (const char *text : integers) {
    DAG n = Big(text);
    EXPECT_EQ(ConvertNumberToDouble(n), ConvertNumberToDouble(newFLOAT(n, I(0)))) << text;
    DAG q = new3(DagTypeBits(RATIONAL), n, I(7));
    EXPECT_EQ(ConvertNumberToDouble(q), ConvertNumberToDouble(newFLOAT(n, I(0))) / 7.0) << text;
  }
}

}  // namespace
