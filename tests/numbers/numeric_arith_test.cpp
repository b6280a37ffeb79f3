// Arithmetic on all numeric types: rational and complex sums and products,
// the infinities and undefined, negation, powers, truncation, absolute value,
// comparison across kinds and the predicates; rational results against GMP's
// mpq_t on random inputs; the least float services behind them.
#include <dlfcn.h>
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "number_builders.h"
#include "numbers/numbers.h"
#include "store/dag.h"

namespace {

using namespace numbertest;

DAG FD(int64_t m, DAG e) { return newFLOAT(I(m), e); }


class NumericArith : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    for (int k = 1; k <= kNumericEventCount; k++) SetNumericEventStatus(k, 0);
  }
  DAG &EnvironmentWord(Word i) { return DagOp(state->baseActivation.environment, i); }
  _ThreadLocalData *state = nullptr;
};

// Sets an environment word of the base activation for one scope.
class EnvironmentSetting {
 public:
  EnvironmentSetting(_ThreadLocalData *state, Word index, DAG value)
      : slot_(DagOp(state->baseActivation.environment, index)), saved_(slot_) {
    slot_ = value;
  }
  ~EnvironmentSetting() { slot_ = saved_; }

 private:
  DAG &slot_;
  DAG saved_;
};

struct BinaryCase {
  DAG a, b;
  const char *expected;
};

// ---------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------

TEST_F(NumericArith, ExactAndExtendedSums) {
  std::vector<BinaryCase> cases = {
      {Q(1, 2), Q(1, 3), "5/6"},
      {Q(1, 6), Q(1, 3), "1/2"},
      {Q(1, 2), Q(1, 2), "1"},
      {Q(1, 2), Q(-1, 2), "0"},
      {Q(3, 4), I(2), "11/4"},
      {I(-2), Q(3, 4), "-5/4"},
      {Q(5, 12), Q(7, 18), "29/36"},
      {Q(1, 4), Q(1, 12), "1/3"},
      {Big("100000000000000000000"), I(1), "100000000000000000001"},
      {Q(1, 2), Big("-100000000000000000000"), "-199999999999999999999/2"},
      {Undef(), I(3), "undefined"},
      {I(3), Undef(), "undefined"},
      {Inf(), I(5), "infinity"},
      {Inf(), Inf(), "infinity"},
      {NegInf(), Q(1, 2), "-infinity"},
      {NegInf(), NegInf(), "-infinity"},
      {I(5), NegInf(), "-infinity"},
      {Q(2, 3), Inf(), "infinity"},
      {C(I(1), I(2)), C(I(3), I(-2)), "4"},
      {C(I(1), I(2)), Q(1, 2), "C(3/2,2)"},
      {Cim(I(1)), I(2), "C(2,1)"},
      {C(I(1), I(2)), I(-1), "C(2)"},
  };
  for (const BinaryCase &c : cases) {
    DAG sum = AddNumbers(c.a, c.b, state);
    EXPECT_EQ(Text(sum), c.expected) << Text(c.a) << " + " << Text(c.b);
  }
  // -infinity plus anything finite is that very node.
  EXPECT_EQ(AddNumbers(NegInf(), I(7), state), NegInf());
}

TEST_F(NumericArith, RationalSumResultsAreCanonical) {
  DAG sums[] = {AddNumbers(Q(1, 2), Q(1, 3), state), AddNumbers(Q(1, 6), Q(1, 3), state),
                AddNumbers(Big("-340282366920938463463374607431768211457"), Q(1, 3), state)};
  for (DAG s : sums) {
    ASSERT_TRUE(IsType(s, RATIONAL)) << Text(s);
    EXPECT_TRUE(IsValidIntegerDag(DagOp(s, 1)));
    EXPECT_TRUE(IsValidIntegerDag(DagOp(s, 2)));
    EXPECT_GT(IntegerSign(DagOp(s, 2)), 0);
    EXPECT_EQ(GcdOfIntegers(DagOp(s, 1), DagOp(s, 2)), I(1));
  }
  // Three halves equal one and a half, exactly as an immediate-only rational.
  DAG s = AddNumbers(Q(1, 2), I(1), state);
  EXPECT_TRUE(IsImmediate(DagOp(s, 1)) && IsImmediate(DagOp(s, 2)));
}

TEST_F(NumericArith, InfinityMinusInfinityIsAnInvalidOperation) {
  EXPECT_EQ(AddNumbers(Inf(), NegInf(), state), Undef());
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  SetNumericEventStatus(kNumericInvalidOperation, 0);
  EXPECT_EQ(AddNumbers(NegInf(), Inf(), state), Undef());
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
}

TEST_F(NumericArith, IncrementByKind) {
  struct Case {
    DAG x;
    const char *expected;
  } cases[] = {
      {I(41), "42"},
      {I(kMaxImmediate), "4611686018427387904"},
      {I(INT64_MIN), "-9223372036854775807"},
      {Big("18446744073709551615"), "18446744073709551616"},
      {Big("18446744073709551616"), "18446744073709551617"},
      {Big("-18446744073709551616"), "-18446744073709551615"},
      {Q(1, 2), "3/2"},
      {Q(-7, 3), "-4/3"},
      {F(15, -1), "F(25,-1)"},
      {H(1.5), "H(2.5)"},
      {C(I(1), I(2)), "C(2,2)"},
      {Inf(), "infinity"},
      {NegInf(), "-infinity"},
      {Undef(), "undefined"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(IncrementNumber(c.x, state)), c.expected) << Text(c.x);
  DAG big = I(INT64_MIN);
  EXPECT_TRUE(IsValidIntegerDag(IncrementNumber(big, state)));
}

TEST_F(NumericArith, IncrementErrors) {
  EXPECT_EQ(RunTrapped([&] { IncrementNumber(strinstall("text"), state); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "invalid type in increment");
  EXPECT_EQ(RunTrapped([&] { IncrementNumber(H(9007199254740992.0), state); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "insufficient precision to increment %1");
}

// ---------------------------------------------------------------------------
// Products and negation
// ---------------------------------------------------------------------------

TEST_F(NumericArith, ExactAndExtendedProducts) {
  std::vector<BinaryCase> cases = {
      {Q(2, 3), Q(3, 4), "1/2"},
      {Q(2, 3), Q(3, 2), "1"},
      {Q(-4, 9), Q(3, 8), "-1/6"},
      {Q(2, 3), I(6), "4"},
      {I(4), Q(5, 6), "10/3"},
      {Q(2, 3), I(0), "0"},
      {I(7), I(1), "7"},
      {I(1), Q(1, 2), "1/2"},
      {Q(1, 2), I(-1), "-1/2"},
      {I(-1), NegInf(), "infinity"},
      {(DAG)kNegativeZeroWord, I(1), "0"},
      {Big("100000000000000000000"), Q(1, 100000), "1000000000000000"},
      {I(-2), Inf(), "-infinity"},
      {NegInf(), NegInf(), "infinity"},
      {Q(1, 2), NegInf(), "-infinity"},
      {Undef(), I(3), "undefined"},
      {Undef(), F(2, 0), "F(1,undefined)"},
      {Undef(), H(2.0), "H(nan)"},
      {Cim(I(1)), Cim(I(1)), "-1"},
      {C(I(1), I(2)), C(I(3), I(4)), "C(-5,10)"},
      {C(I(1), I(1)), I(2), "C(2,2)"},
      {Q(1, 2), C(I(2), I(4)), "C(1,2)"},
      {Cim(I(1)), Inf(), "C(infinity)"},
  };
  for (const BinaryCase &c : cases) {
    DAG product = MultiplyNumbers(c.a, c.b, state);
    EXPECT_EQ(Text(product), c.expected) << Text(c.a) << " * " << Text(c.b);
  }
  EXPECT_EQ(MultiplyNumbers(H(2.0), Inf(), state), HardFloatInfinity);
  EXPECT_EQ(MultiplyNumbers(Inf(), F(-2, 0), state), SoftFloatNegInfinity);
  EXPECT_EQ(MultiplyNumbers(I(-2), Inf(), state), NegInf());
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 0);
}

TEST_F(NumericArith, ZeroTimesInfinityIsAnInvalidOperation) {
  struct Case {
    DAG a, b, expected;
  } cases[] = {
      {I(0), Inf(), Undef()},
      {NegInf(), I(0), Undef()},
      {F(0, 0), Inf(), SoftFloatUndefined},
      {Inf(), H(0.0), HardFloatNaN},
  };
  for (const Case &c : cases) {
    SetNumericEventStatus(kNumericInvalidOperation, 0);
    EXPECT_EQ(MultiplyNumbers(c.a, c.b, state), c.expected) << Text(c.a) << " * " << Text(c.b);
    EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  }
}

TEST_F(NumericArith, Negation) {
  EXPECT_EQ(NegateNumber(SoftFloatZero), SoftFloatNegZero);
  EXPECT_EQ(NegateNumber(SoftFloatNegZero), SoftFloatZero);
  EXPECT_EQ(NegateNumber(F(0, 0)), SoftFloatNegZero);
  EXPECT_EQ(NegateNumber(SoftFloatInfinity), SoftFloatNegInfinity);
  EXPECT_EQ(NegateNumber(Inf()), NegInf());
  EXPECT_EQ(NegateNumber(NegInf()), Inf());
  EXPECT_EQ(NegateNumber(Undef()), Undef());
  EXPECT_EQ(NegateNumber(HardFloatZero), HardFloatNegZero);
  EXPECT_EQ(NegateNumber((DAG)kNegativeZeroWord), I(0));
  struct Case {
    DAG x;
    const char *expected;
  } cases[] = {
      {I(5), "-5"},
      {I(-kMaxImmediate), "4611686018427387903"},
      {Big("-4611686018427387904"), "4611686018427387904"},
      {Q(3, 4), "-3/4"},
      {F(25, -1), "F(-25,-1)"},
      {H(2.5), "H(-2.5)"},
      {C(I(1), I(-2)), "C(-1,2)"},
      {Cim(Q(1, 2)), "C(-1/2)"},
      {naminstall("x"), "negate(x)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(NegateNumber(c.x)), c.expected) << Text(c.x);
  EXPECT_TRUE(IsType(NegateNumber(naminstall("x")), FUNCTION));
}

// ---------------------------------------------------------------------------
// Powers, truncation, absolute value
// ---------------------------------------------------------------------------

TEST_F(NumericArith, PowersByMachineExponents) {
  struct Case {
    DAG x;
    int64_t n;
    const char *expected;
  } cases[] = {
      {Q(2, 3), -2, "9/4"},
      {I(-2), -3, "-1/8"},
      {Undef(), 0, "1"},
      {F(25, -1), 0, "1"},
      {I(-1), 7, "-1"},
      {I(-1), -8, "1"},
      {I(1), -5, "1"},
      {I(2), 62, "4611686018427387904"},
      {I(2), -1, "1/2"},
      {I(-3), -1, "-1/3"},
      {Q(-2, 5), -1, "-5/2"},
      {Q(1, 7), -2, "49"},
      {Q(-1, 7), -1, "-7"},
      {Q(-2, 3), 3, "-8/27"},
      {Q(3, 2), 1, "3/2"},
      {F(2, 0), 10, "F(1024,0)"},
      {F(11, -1), 2, "F(121,-2)"},
      {F(2, 0), -1, "F(5000000000,-10)"},
      {F(-2, 0), 3, "F(-8,0)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(PowerNumberByWord(c.x, c.n)), c.expected) << Text(c.x) << "^" << c.n;
  EXPECT_EQ(Text(PowerNumberByWord(H(2.0), 3)), "H(8)");
}

TEST_F(NumericArith, HugeNegativePowerSignalsUnderflow) {
  // The default handler refuses an exact default for underflow: the numeric exception.
  EXPECT_EQ(RunTrapped([&] { PowerNumberByWord(I(3), -128408152686); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "numeric exception: underflow");
  EXPECT_EQ(GetNumericEventStatus(kNumericUnderflow), 1);
}

TEST_F(NumericArith, Truncation) {
  struct Case {
    DAG x;
    const char *expected;
  } cases[] = {
      {Q(-7, 2), "-3"},
      {Q(7, 2), "3"},
      {new3(DagTypeBits(RATIONAL), I(1), Big("100000000000000000000")), "0"},
      {new3(DagTypeBits(RATIONAL), Big("-100000000000000000000000000000000000000001"), Big("100000000000000000000")),
       "-1000000000000000000000"},
      {new3(DagTypeBits(RATIONAL), Big("100000000000000000001"), Big("200000000000000000000")), "0"},
      {new3(DagTypeBits(RATIONAL), Big("100000000000000000001"), I(10)), "10000000000000000000"},
      {I(-9), "-9"},
      {F(15, -1), "1"},
      {F(-15, -1), "-1"},
      {F(123, 5), "12300000"},
      {F(5, -10), "0"},
      {F(0, 3), "0"},
      {H(2.0e15), "2000000000000000"},
      {H(-2.75), "-2"},
      {H(123456789012345678.0), "123456789012345680"},
      {C(Q(7, 2), F(-15, -1)), "C(3,-1)"},
      {Cim(Q(9, 4)), "C(2)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(TruncateNumber(c.x)), c.expected) << Text(c.x);
  EXPECT_EQ(TruncateNumber(naminstall("x")), nullptr);
}

TEST_F(NumericArith, AbsoluteValue) {
  struct Case {
    DAG x;
    const char *expected;
  } cases[] = {
      {I(-4), "4"},       {Q(-1, 3), "1/3"}, {F(-25, -1), "F(25,-1)"},
      {H(-2.5), "H(2.5)"}, {NegInf(), "infinity"}, {C(I(-1), I(2)), "C(-1,2)"},
      {Big("-100000000000000000000"), "100000000000000000000"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(AbsNumber(c.x)), c.expected) << Text(c.x);
  DAG zero = AbsNumber(H(-0.0));
  EXPECT_EQ(HFloatValue(zero), 0.0);
  EXPECT_FALSE(std::signbit(HFloatValue(zero)));
  EXPECT_EQ(Text(AbsNumber(SoftFloatNegZero)), "F(0,0)");
  DAG positive = Q(1, 2);
  EXPECT_EQ(AbsNumber(positive), positive);
}

// ---------------------------------------------------------------------------
// Comparison and predicates
// ---------------------------------------------------------------------------

TEST_F(NumericArith, CompareAcrossKinds) {
  struct Case {
    DAG a, b;
    int expected;
  } cases[] = {
      {Q(1, 2), F(5, -1), 0},
      {Undef(), I(1), 1},
      {I(1), Undef(), 1},
      {FD(1, Undef()), I(1), 1},
      {I(1), H(std::nan("")), 1},
      {NegInf(), I(-5), -1},
      {I(-5), NegInf(), 1},
      {Inf(), HardFloatInfinity, 0},
      {Inf(), I(5), 1},
      {I(5), Inf(), -1},
      {NegInf(), SoftFloatNegInfinity, 0},
      {SoftFloatInfinity, FD(1, Inf()), 0},
      {HardFloatInfinity, SoftFloatInfinity, 0},
      {I(0), (DAG)kNegativeZeroWord, 0},
      {I(2), I(-3), 1},
      {Big("-100000000000000000000"), Big("-10000000000000000000"), -1},
      {Big("100000000000000000000"), I(3), 1},
      {Q(-1, 2), Q(-1, 3), -1},
      {Q(2, 3), Q(3, 5), 1},
      {Q(-1, 2), F(3, -1), -1},
      {F(-2, 0), F(-3, 0), 1},
      {F(25, -1), F(3, 0), -1},
      {F(1, -1), Q(1, 10), 0},
      {F(100, -2), F(1, 0), 0},
      {F(0, 0), SoftFloatNegZero, 0},
      {Q(1, 3), H(0.33), 1},
      {H(-0.0), H(0.0), 0},
      {H(1.5), H(2.5), -1},
      {H(2.0), I(2), 0},
      {C(I(1), I(2)), I(1), 0},
      {Cim(I(5)), I(0), 0},
      {C(Q(1, 2), I(1)), C(Q(1, 3), I(9)), 1},
      {SoftFloatInfinity, I(7), 1},
      {I(7), SoftFloatNegInfinity, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CompareNumbers(c.a, c.b, 0), c.expected) << Text(c.a) << " vs " << Text(c.b);
  // No event is left behind by the difference that decides a mixed comparison.
  for (int k = 1; k <= kNumericEventCount; k++) EXPECT_EQ(GetNumericEventStatus(k), 0) << k;
}

TEST_F(NumericArith, UndefinedIsAboveEverythingBothWaysRound) {
  // Not a strict weak order: this is why CompareNumbers never orders a container.
  DAG values[] = {I(1), Q(1, 2), F(5, -1), H(0.5), Inf()};
  for (DAG v : values) {
    EXPECT_EQ(CompareNumbers(Undef(), v, 0), 1);
    EXPECT_EQ(CompareNumbers(v, Undef(), 0), 1);
  }
}

TEST_F(NumericArith, NegativeUndefinedAndOne) {
  struct Case {
    DAG x;
    bool negative, undefined, one;
  } cases[] = {
      {I(-1), true, false, false},
      {(DAG)kNegativeZeroWord, false, false, false},
      {I(1), false, false, true},
      {Big("-100000000000000000000"), true, false, false},
      {Q(-1, 2), true, false, false},
      {FD(-1, Undef()), false, true, false},
      {F(10, -1), false, false, true},
      {F(11, -1), false, false, false},
      {SoftFloatOne, false, false, true},
      {SoftFloatNegZero, false, false, false},
      {SoftFloatNegInfinity, true, false, false},
      {H(-0.0), false, false, false},
      {H(std::nan("")), false, true, false},
      {H(1.0), false, false, true},
      {H(-2.0), true, false, false},
      {NegInf(), true, false, false},
      {C(I(1), I(0)), false, false, true},
      {C(I(1), H(0.0)), false, false, true},
      {C(I(1), I(1)), false, false, false},
      {C(Undef(), I(1)), false, true, false},
      {Cim(FD(1, Undef())), false, true, false},
      {naminstall("x"), false, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IsNegativeNumber(c.x), c.negative) << Text(c.x);
    if (IsNode(c.x)) EXPECT_EQ(IsUndefinedNumber(c.x), c.undefined) << Text(c.x);
    EXPECT_EQ(IsNumericOne(c.x), c.one) << Text(c.x);
  }
  // The two all-ones NaN patterns read as 0.0, so they are not undefined.
  Word allOnes = ~Word(0) >> 1;
  double pattern;
  memcpy(&pattern, &allOnes, sizeof pattern);
  EXPECT_FALSE(IsUndefinedNumber(H(pattern)));
  EXPECT_EQ(CompareNumbers(H(pattern), H(0.0), 0), 0);
}

// ---------------------------------------------------------------------------
// The float services
// ---------------------------------------------------------------------------

TEST_F(NumericArith, SoftwareFloatsRoundToDigits) {
  EnvironmentSetting software(state, 2, naminstall("false"));
  std::vector<BinaryCase> sums = {
      {F(1, -1), F(2, -1), "F(3,-1)"},
      {Q(1, 3), F(0, 0), "F(3333333333,-10)"},
      {Q(2, 3), F(0, 0), "F(6666666667,-10)"},
      // an addend below the last kept digit: under nearest the sum is x itself
      {F(1, 0), F(1, -20), "F(1,0)"},
      {F(1, 0), F(-1, -20), "F(1,0)"},
      {F(1, 400), F(1, 400), "F(2,400)"},
      {F(5, -1), F(-5, -1), "F(0,0)"},
      {H(0.5), Q(1, 4), "F(7500000000,-10)"},
      {F(1, 0), Inf(), "F(1,infinity)"},
      {SoftFloatNegZero, SoftFloatNegZero, "F(-0,0)"},
  };
  for (const BinaryCase &c : sums) EXPECT_EQ(Text(AddFloats(c.a, c.b)), c.expected) << Text(c.a) << " + " << Text(c.b);
  std::vector<BinaryCase> products = {
      {F(2, 0), F(3, 0), "F(6,0)"},
      {F(1, 400), F(1, 400), "F(1,800)"},
      {F(3, 0), Q(1, 3), "F(1000000000,-9)"},
      {F(-2, 0), F(0, 0), "F(-0,0)"},
      {F(12345678901, 0), F(1, 0), "F(1234567890,1)"},
  };
  for (const BinaryCase &c : products)
    EXPECT_EQ(Text(MultiplyFloats(c.a, c.b)), c.expected) << Text(c.a) << " * " << Text(c.b);
  EXPECT_EQ(Text(DivideFloats(F(1, 0), F(3, 0))), "F(3333333333,-10)");
  EXPECT_EQ(Text(DivideFloats(F(-1, 0), F(8, 0))), "F(-1250000000,-10)");
  // A finite float over zero: the mantissas' integer division raises
  // division_by_zero with the default infinity, which the default handler refuses.
  EXPECT_EQ(RunTrapped([&] { DivideFloats(F(1, 0), F(0, 0)); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "numeric exception: division by zero");
  EXPECT_EQ(GetNumericEventStatus(kNumericDivisionByZero), 1);
  EXPECT_EQ(DivideFloats(SoftFloatInfinity, F(0, 0)), SoftFloatInfinity);
  EXPECT_EQ(AddFloats(SoftFloatInfinity, SoftFloatNegInfinity), SoftFloatUndefined);
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  {
    EnvironmentSetting digits(state, 1, I(3));
    EXPECT_EQ(Text(AddFloats(F(12345, -4), F(0, 0))), "F(123,-2)");
    EXPECT_EQ(Text(AddFloats(F(9996, -3), F(0, 0))), "F(100,-1)");
  }
  {
    EnvironmentSetting truncation(state, 3, I(0));
    EXPECT_EQ(Text(AddFloats(F(1, 0), F(-1, -20))), "F(9999999999,-10)");
    EXPECT_EQ(Text(AddFloats(Q(2, 3), F(0, 0))), "F(6666666666,-10)");
  }
}

TEST_F(NumericArith, HardwareFloatsWhenInEffect) {
  EXPECT_EQ(Text(AddFloats(H(0.5), Q(1, 4))), "H(0.75)");
  EXPECT_EQ(Text(MultiplyFloats(H(1.5), I(2))), "H(3)");
  EXPECT_EQ(Text(AddFloats(F(1, -1), F(2, -1))), "F(3,-1)");
  EXPECT_EQ(MultiplyFloats(H(1e300), H(1e300)), HardFloatInfinity);
  EXPECT_EQ(GetNumericEventStatus(kNumericOverflow), 1);
  {
    EnvironmentSetting digits(state, 1, I(20));
    EXPECT_EQ(Text(AddFloats(H(0.5), Q(1, 4))), "F(75000000000000000000,-20)");
  }
  {
    EnvironmentSetting always(state, 2, naminstall("true"));
    EnvironmentSetting digits(state, 1, I(20));
    EXPECT_EQ(Text(AddFloats(H(0.5), Q(1, 4))), "H(0.75)");
  }
}

TEST_F(NumericArith, SoftwareFloatsOfDoubles) {
  struct Case {
    double d;
    const char *expected;
  } cases[] = {
      // Integral doubles below 2^63 exactly, others to 18 digits, trailing zeros kept.
      {0.5, "F(500000000000000000,-18)"},
      {1.5, "F(150000000000000000,-17)"},
      {3.0, "F(3,0)"},
      {-0.25, "F(-250000000000000000,-18)"},
      {9223372036854775808.0, "F(922337203685477581,1)"},
      {0.1, "F(100000000000000006,-18)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(HardwareToSoftwareFloat(c.d)), c.expected) << c.d;
  EXPECT_EQ(HardwareToSoftwareFloat(-0.0), SoftFloatNegZero);
  EXPECT_EQ(HardwareToSoftwareFloat(-HUGE_VAL), SoftFloatNegInfinity);
  EXPECT_EQ(HardwareToSoftwareFloat(std::nan("")), SoftFloatUndefined);
  // Back to the double it came from, for doubles across the range (a
  // subnormal other than the smallest is rounded at Digits on the way).
  for (double d : {0.1, 4.9e-324, 1.7976931348623157e308, -123.456, 2.2250738585072014e-308})
    EXPECT_EQ(FloatValue(HardwareToSoftwareFloat(d)), d) << d;
  DAG f = F(1, -1);
  DAG cached = GetFloatDouble(f);
  EXPECT_EQ(HFloatValue(cached), 0.1);
  EXPECT_EQ(GetFloatDouble(f), cached);
}

TEST_F(NumericArith, CompareFloatsComparesMagnitudes) {
  EXPECT_EQ(CompareFloats(F(25, -1), F(3, 0), 0), -1);
  EXPECT_EQ(CompareFloats(F(-25, -1), F(-3, 0), 0), -1);
  EXPECT_EQ(CompareFloats(F(300, -2), F(3, 0), 0), 0);
  EXPECT_EQ(CompareFloats(F(1, 400), F(9, 399), 0), 1);
  EXPECT_EQ(CompareFloats(F(0, 5), F(1, -400), 0), -1);
}

TEST_F(NumericArith, EvalFloatOfNumbers) {
  EXPECT_EQ(Text(EvalFloat(Q(1, 3))), "F(3333333333,-10)");
  EXPECT_EQ(Text(EvalFloat(Big("123456789012345678901"))), "F(1234567890,11)");
  EXPECT_EQ(Text(EvalFloat(C(I(1), Q(1, 2)))), "C(F(1,0),F(5000000000,-10))");
  EXPECT_EQ(EvalFloat(NegInf()), SoftFloatNegInfinity);
  EXPECT_EQ(Text(EvalFloatSoftware(H(0.5))), "F(500000000000000000,-18)");
}

// ---------------------------------------------------------------------------
// Rational results against GMP's mpq_t
// ---------------------------------------------------------------------------

// A GMP of its own (its own link-map namespace, so its own memory functions):
// the kernel's copy allocates in the kernel heap.
struct ReferenceGmp {
  void *handle = nullptr;
  decltype(&__gmpq_init) init;
  decltype(&__gmpq_clear) clear;
  decltype(&__gmpq_set_str) set_str;
  decltype(&__gmpq_canonicalize) canonicalize;
  decltype(&__gmpq_add) add;
  decltype(&__gmpq_mul) mul;
  decltype(&__gmpq_get_str) get_str;
  decltype(&__gmpz_sizeinbase) sizeinbase;
  decltype(&__gmpz_get_str) z_get_str;

  bool Load() {
    handle = dlmopen(LM_ID_NEWLM, "libgmp.so.10", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    init = (decltype(init))dlsym(handle, "__gmpq_init");
    clear = (decltype(clear))dlsym(handle, "__gmpq_clear");
    set_str = (decltype(set_str))dlsym(handle, "__gmpq_set_str");
    canonicalize = (decltype(canonicalize))dlsym(handle, "__gmpq_canonicalize");
    add = (decltype(add))dlsym(handle, "__gmpq_add");
    mul = (decltype(mul))dlsym(handle, "__gmpq_mul");
    get_str = (decltype(get_str))dlsym(handle, "__gmpq_get_str");
    sizeinbase = (decltype(sizeinbase))dlsym(handle, "__gmpz_sizeinbase");
    z_get_str = (decltype(z_get_str))dlsym(handle, "__gmpz_get_str");
    return init && clear && set_str && canonicalize && add && mul && get_str && sizeinbase && z_get_str;
  }
  std::string Text(mpq_srcptr q) {
    std::vector<char> buffer(sizeinbase(mpq_numref(q), 10) + sizeinbase(mpq_denref(q), 10) + 3);
    return get_str(buffer.data(), 10, q);
  }
  std::string Part(mpz_srcptr z) {
    std::vector<char> buffer(sizeinbase(z, 10) + 2);
    return z_get_str(buffer.data(), 10, z);
  }
};

std::string RandomDigits(std::mt19937_64 &random, int maxDigits) {
  int n = 1 + (int)(random() % maxDigits);
  std::string s(1, char('1' + random() % 9));
  for (int i = 1; i < n; i++) s += char('0' + random() % 10);
  return s;
}

TEST_F(NumericArith, RationalSumsAndProductsAgreeWithMpq) {
  ReferenceGmp gmp;
  ASSERT_TRUE(gmp.Load());
  std::mt19937_64 random(20240607);
  // The kernel's rational of a canonical mpq.
  auto ToKernel = [&](mpq_srcptr q) {
    DAG n = newGMPIntFromString(gmp.Part(mpq_numref(q)).c_str(), state);
    std::string d = gmp.Part(mpq_denref(q));
    if (d == "1") return n;
    return new3(DagTypeBits(RATIONAL), n, newGMPIntFromString(d.c_str(), state));
  };
  mpq_t a, b, r;
  gmp.init(a), gmp.init(b), gmp.init(r);
  // Digit counts chosen so that immediates, one-limb and many-limb nodes and
  // shared factors of the denominators all occur.
  const int kSizes[] = {3, 12, 19, 40, 90};
  for (int round = 0; round < 2000; round++) {
    std::string text[2];
    for (std::string &t : text) {
      int size = kSizes[random() % 5];
      t = (random() % 2 ? "-" : "") + RandomDigits(random, size);
      // Small common denominators make the Henrici reductions matter.
      if (random() % 4) t += "/" + (random() % 2 ? RandomDigits(random, size) : std::to_string(6 * (1 + random() % 20)));
    }
    gmp.set_str(a, text[0].c_str(), 10), gmp.canonicalize(a);
    gmp.set_str(b, text[1].c_str(), 10), gmp.canonicalize(b);
    DAG x = ToKernel(a), y = ToKernel(b);
    gmp.add(r, a, b);
    DAG sum = AddNumbers(x, y, state);
    ASSERT_EQ(Text(sum), gmp.Text(r)) << text[0] << " + " << text[1];
    gmp.mul(r, a, b);
    DAG product = MultiplyNumbers(x, y, state);
    ASSERT_EQ(Text(product), gmp.Text(r)) << text[0] << " * " << text[1];
    for (DAG v : {sum, product}) {
      DAG parts[2] = {IsType(v, RATIONAL) ? DagOp(v, 1) : v, IsType(v, RATIONAL) ? DagOp(v, 2) : I(1)};
      for (DAG p : parts) ASSERT_TRUE(IsValidIntegerDag(p)) << Text(v);
    }
    // The operands are left as they were (the gcds work on copies).
    ASSERT_EQ(Text(x), gmp.Text(a));
    ASSERT_EQ(Text(y), gmp.Text(b));
  }
  gmp.clear(a), gmp.clear(b), gmp.clear(r);
}

// Running sums of a large fraction and word fractions r/s, the shape of
// add(1/i, ...): denominators sharing factors with the sum's (cancellation
// after the sum included), both signs, and words at and beyond the largest
// the limb-array sum takes.
TEST_F(NumericArith, RunningSumsOfWordFractionsAgreeWithMpq) {
  ReferenceGmp gmp;
  ASSERT_TRUE(gmp.Load());
  std::mt19937_64 random(20261219);
  mpq_t sum, term;
  gmp.init(sum), gmp.init(term);
  const struct {
    const char *name;
    int count;
    std::string (*term)(int i, std::mt19937_64 &random);
  } kSequences[] = {
      {"1/i", 600, [](int i, std::mt19937_64 &) { return "1/" + std::to_string(i); }},
      {"-3/i", 300, [](int i, std::mt19937_64 &) { return "-3/" + std::to_string(i); }},
      {"(-1)^i/i", 300, [](int i, std::mt19937_64 &) { return std::string(i % 2 ? "-1/" : "1/") + std::to_string(i); }},
      {"r/(2^32-k)", 200,
       [](int i, std::mt19937_64 &random) {
         return std::to_string(1 + random() % 4294967295ull) + "/" + std::to_string(4294967296ull - 1 - random() % 3);
       }},
      {"r/s around 2^32", 200,
       [](int i, std::mt19937_64 &random) {
         uint64_t s = i % 3 == 0 ? 4294967296ull : 2 + random() % 5000;
         return std::to_string(1 + random() % 4294967296ull) + "/" + std::to_string(s * (1 + i % 7));
       }},
  };
  for (const auto &sequence : kSequences) {
    gmp.set_str(sum, "0", 10);
    DAG kernelSum = I(0);
    for (int i = 1; i <= sequence.count; i++) {
      std::string text = sequence.term(i, random);
      gmp.set_str(term, text.c_str(), 10), gmp.canonicalize(term);
      DAG n = newGMPIntFromString(gmp.Part(mpq_numref(term)).c_str(), state);
      std::string d = gmp.Part(mpq_denref(term));
      DAG t = d == "1" ? n : new3(DagTypeBits(RATIONAL), n, newGMPIntFromString(d.c_str(), state));
      gmp.add(sum, sum, term);
      kernelSum = AddNumbers(kernelSum, t, state);
      ASSERT_EQ(Text(kernelSum), gmp.Text(sum)) << sequence.name << " at " << i;
      DAG parts[2] = {IsType(kernelSum, RATIONAL) ? DagOp(kernelSum, 1) : kernelSum,
                      IsType(kernelSum, RATIONAL) ? DagOp(kernelSum, 2) : I(1)};
      for (DAG p : parts) ASSERT_TRUE(IsValidIntegerDag(p)) << sequence.name << " at " << i;
    }
  }
  gmp.clear(sum), gmp.clear(term);
}

}  // namespace
