// Powers: the special values of base^exponent (zeros, ones, infinities,
// undefined values, complex infinities) with the numeric events they signal,
// and the power simplifier's canonical forms, shared nodes and errors.
#include <gtest/gtest.h>

#include <cmath>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

class Powers : public testing::Test {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = N("x"), y = N("y"), a = N("a"), b = N("b");
  DAG inf = InfinityName(), undef = UndefinedName();

  DAG N(const char *text) { return Simplify(naminstall(text), 1, state); }
  DAG S(DAG e) { return Simplify(e, 1, state); }
  static DAG I(int64_t v) { return ImmediateInt(v); }
  static DAG Rat(int64_t n, int64_t d) { return new3(DagTypeBits(RATIONAL), I(n), I(d)); }
  static DAG Cx(DAG re, DAG im) { return new3(DagTypeBits(COMPLEX), re, im); }
  static DAG Imag(DAG im) { return new2(DagTypeBits(COMPLEX), im); }
  static DAG Pow(DAG base, DAG exponent) { return new3(DagTypeBits(POWER), base, exponent); }
  DAG ComplexInfinity() { return S(Cx(inf, inf)); }
  DAG ComplexUndefined() { return S(Cx(undef, undef)); }
  const char *Template() { return ErrorTemplate(LastException(state)); }
  void ClearEvents() {
    for (int k = 1; k <= kNumericEventCount; k++) SetNumericEventStatus(k, 0);
  }
  // The only event signalled since ClearEvents, or 0.
  int Signalled() {
    int found = 0;
    for (int k = 1; k <= kNumericEventCount; k++)
      if (GetNumericEventStatus(k) && k != kNumericInexact) found = found == 0 ? k : -1;
    return found;
  }
};

// ---------------------------------------------------------------------------
// Special values, read from a POWER node
// ---------------------------------------------------------------------------

TEST_F(Powers, SpecialValuesTable) {
  DAG minusInf = NegativeInfinity;
  DAG ci = ComplexInfinity(), cu = ComplexUndefined();
  DAG unchanged = nullptr;  // the POWER itself
  struct Case {
    const char *what;
    DAG base, exponent;
    DAG expected;  // null: the POWER itself
    int event;
  } cases[] = {
      {"0^0", I(0), I(0), I(1), kNumericInvalidOperation},
      {"0^infinity", I(0), inf, I(0), kNumericInvalidOperation},
      {"0^x", I(0), x, I(0), 0},
      {"0^undefined", I(0), undef, undef, 0},
      {"1^infinity", I(1), inf, I(1), kNumericInvalidOperation},
      {"5^0", I(5), I(0), I(1), 0},
      {"2^infinity", I(2), inf, inf, 0},
      {"(1/2)^infinity", S(Rat(1, 2)), inf, I(0), 0},
      {"(-1/3)^infinity", S(Rat(-1, 3)), inf, I(0), 0},
      {"(-2)^infinity", I(-2), inf, ci, kNumericRealToComplex},
      {"(-1)^infinity", I(-1), inf, cu, kNumericRealToComplex},
      {"2^-infinity", I(2), minusInf, I(0), 0},
      {"(1/2)^-infinity", S(Rat(1, 2)), minusInf, inf, 0},
      {"infinity^-infinity", inf, minusInf, I(0), kNumericInvalidOperation},
      {"infinity^(1/2)", inf, S(Rat(1, 2)), inf, 0},
      {"infinity^(-1/3)", inf, S(Rat(-1, 3)), I(0), 0},
      {"infinity^(2/3)", inf, S(Rat(2, 3)), inf, 0},
      {"0^(1+I)", I(0), S(Cx(I(1), I(1))), I(0), 0},
      {"0^(-1+I)", I(0), S(Cx(I(-1), I(1))), ci, 0},
      {"undefined^(-infinity)", undef, minusInf, cu, kNumericRealToComplex},
      {"x^infinity (a symbol)", x, inf, unchanged, 0},
      {"x^0 (left to the power rules)", x, I(0), unchanged, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ClearEvents();
    DAG power = Pow(k.base, k.exponent);
    DAG r = PowerSpecialValues(power, 1, 1);
    EXPECT_EQ(r, k.expected == nullptr ? power : k.expected);
    EXPECT_EQ(Signalled(), k.event);
  }
}

TEST_F(Powers, ZeroBaseInModeZeroKeepsThePower) {
  DAG r = PowerSpecialValues(Pow(I(0), x), 1, 0);
  ASSERT_TRUE(IsType(r, POWER));
  EXPECT_EQ(DagOp(r, 1), I(0));
  EXPECT_EQ(DagOp(r, 2), x);
}

TEST_F(Powers, DivisionByZeroEventsRaiseUnderTheDefaultHandler) {
  // An exact default makes the default handler raise the numeric exception.
  ClearEvents();
  EXPECT_EQ(RunTrapped([&] { PowerSpecialValues(Pow(I(0), I(-2)), 1, 1); }), kJumpError);
  EXPECT_STREQ(Template(), "numeric exception: division by zero");
  EXPECT_EQ(GetNumericEventStatus(kNumericDivisionByZero), 1);
  EXPECT_EQ(RunTrapped([&] { PowerSpecialValues(Pow(I(0), S(Imag(I(1)))), 1, 1); }), kJumpError);
  EXPECT_STREQ(Template(), "numeric exception: division by zero");
  EXPECT_EQ(RunTrapped([&] { PowerSpecialValues(Pow(I(0), NegativeInfinity), 1, 1); }), kJumpError);
}

TEST_F(Powers, HalfPowerOfMinusInfinityIsInfinityTimesI) {
  ClearEvents();
  DAG r = PowerSpecialValues(Pow(NegativeInfinity, S(Rat(1, 2))), 1, 1);
  EXPECT_EQ(r, S(Imag(inf)));
  EXPECT_EQ(Signalled(), kNumericRealToComplex);
}

TEST_F(Powers, AOneOrZeroExponentPairIsRemovedFromAProduct) {
  DAG product = new5(DagTypeBits(PROD), x, I(0), y, I(2));
  DAG r = PowerSpecialValues(product, 1, 1);
  EXPECT_EQ(r, product);
  ASSERT_EQ(DagLength(r), Word(3));
  EXPECT_EQ(DagOp(r, 1), y);
}

// ---------------------------------------------------------------------------
// The power simplifier
// ---------------------------------------------------------------------------

TEST_F(Powers, NumericExponentsBecomeProducts) {
  DAG square = S(Pow(x, I(2)));
  ASSERT_TRUE(IsType(square, PROD));
  EXPECT_EQ(DagOp(square, 1), x);
  EXPECT_EQ(DagOp(square, 2), I(2));
  DAG root = S(Pow(x, Rat(1, 2)));
  ASSERT_TRUE(IsType(root, PROD));
  EXPECT_EQ(DagOp(root, 2), S(Rat(1, 2)));
  EXPECT_EQ(S(Pow(I(2), I(3))), I(8));
}

TEST_F(Powers, SymbolicExponentsStayPowersAndAreShared) {
  DAG p = S(Pow(x, y));
  ASSERT_TRUE(IsType(p, POWER));
  EXPECT_TRUE(IsSimplified(p));
  EXPECT_EQ(S(Pow(x, y)), p);
  DAG twoX = S(Pow(I(2), x));
  ASSERT_TRUE(IsType(twoX, POWER));
  EXPECT_EQ(S(Pow(I(2), x)), twoX);
  DAG floatBase = S(Pow(newFLOAT(I(20), I(-1)), x));
  EXPECT_TRUE(IsType(floatBase, POWER));
  // The list exponent stays.
  DAG list = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), I(1), I(2)));
  EXPECT_TRUE(IsType(S(Pow(x, list)), POWER));
}

TEST_F(Powers, FloatExponentsGiveTheFloatValue) {
  // The power of an exact base is the library's evalf/power.
  InstallPredefinedNames(0);
  DAG r = S(Pow(I(2), newFLOAT(I(15), I(-1))));
  ASSERT_TRUE(IsType(r, FLOAT) || IsType(r, HFLOAT));
  EXPECT_NEAR(FloatValue(r), std::pow(2.0, 1.5), 1e-8);
}

TEST_F(Powers, ImaginaryUnit) {
  EXPECT_EQ(S(Pow(S(Imag(I(1))), I(2))), I(-1));
  DAG symbolic = S(Pow(S(Imag(I(1))), x));
  ASSERT_TRUE(IsType(symbolic, POWER));
  EXPECT_EQ(DagOp(symbolic, 1), S(Imag(I(1))));
}

TEST_F(Powers, ZeroExponentsInfinitiesAndFail) {
  EXPECT_EQ(S(Pow(x, I(0))), I(1));
  EXPECT_EQ(S(Pow(x, newFLOAT(I(0), I(0)))), SoftFloatOne);
  DAG sum = S(new5(DagTypeBits(SUM), a, I(1), b, I(1)));
  EXPECT_EQ(S(Pow(sum, I(0))), I(1));
  ClearEvents();
  EXPECT_EQ(S(Pow(inf, I(0))), I(1));
  EXPECT_EQ(Signalled(), kNumericInvalidOperation);
  EXPECT_EQ(S(Pow(inf, I(-1))), I(0));
  ClearEvents();
  S(Pow(undef, Rat(1, 3)));
  EXPECT_EQ(GetNumericEventStatus(kNumericRealToComplex), 1);
  DAG fail = naminstall("FAIL");
  EXPECT_EQ(S(Pow(fail, I(2))), fail);
  EXPECT_EQ(S(Pow(I(2), fail)), fail);
}

TEST_F(Powers, Errors) {
  EXPECT_EQ(RunTrapped([&] { S(Pow(new3(DagTypeBits(EQUATION), a, b), I(2))); }), kJumpError);
  EXPECT_STREQ(Template(), "non-algebraic base in a power: %1");
  EXPECT_EQ(RunTrapped([&] { S(Pow(x, new3(DagTypeBits(EQUATION), a, b))); }), kJumpError);
  EXPECT_STREQ(Template(), "non-algebraic exponent: %1");
  EXPECT_EQ(RunTrapped([&] { S(Pow(x, EmptyExpseq)); }), kJumpError);
  EXPECT_STREQ(Template(), "power with NULL exponent");
  EXPECT_EQ(RunTrapped([&] { S(Pow(EmptyExpseq, x)); }), kJumpError);
  EXPECT_STREQ(Template(), "power with NULL mantissa");
  // Both invalid: the base is reported.
  EXPECT_EQ(RunTrapped([&] { S(Pow(new3(DagTypeBits(EQUATION), a, b), new3(DagTypeBits(EQUATION), b, a))); }),
            kJumpError);
  EXPECT_STREQ(Template(), "non-algebraic base in a power: %1");
}

TEST_F(Powers, FloatsInsideAProcedureBodyWait) {
  DefinitionRecord record{nullptr, nullptr, nullptr, 0};
  state->ProcedureContext = &record;
  DAG w = N("w");
  DAG symbolic = S(Pow(newFLOAT(I(20), I(-1)), w));
  DAG numeric = S(Pow(newFLOAT(I(20), I(-1)), I(3)));
  state->ProcedureContext = nullptr;
  ASSERT_TRUE(IsType(symbolic, POWER));
  EXPECT_TRUE(symbolic[0] & kCopyBeforeSimplifyBit);
  // A float power with a numeric exponent waits unshared until the body runs.
  ASSERT_TRUE(IsType(numeric, POWER));
  EXPECT_FALSE(IsSimplified(numeric));
  EXPECT_TRUE(numeric[0] & kCopyBeforeSimplifyBit);
}

}  // namespace
