// Extended numerics: the constant nodes made at start-up, NumericClass,
// Unordered, OrderedNE, CopySign, the event defaults, CheckFloatExponent at
// the edges of the exponent range, and the IsInfinite and HasFloat queries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "number_builders.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/dag.h"

namespace {

using namespace numbertest;

DAG FD(DAG m, DAG e) { return newFLOAT(m, e); }
DAG Symbol(const char *text) { return naminstall(text); }


class ExtendedNumerics : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    for (int k = 1; k <= kNumericEventCount; k++) SetNumericEventStatus(k, 0);
  }
  _ThreadLocalData *state = nullptr;
};

TEST_F(ExtendedNumerics, ConstantsAreMadeOnceAndShared) {
  struct Case {
    DAG constant;
    const char *expected;
  } cases[] = {
      {SoftFloatZero, "F(0,0)"},           {SoftFloatNegZero, "F(-0,0)"},
      {SoftFloatOne, "F(1,0)"},            {SoftFloatMinusOne, "F(-1,0)"},
      {SoftFloatUndefined, "F(1,undefined)"}, {SoftFloatInfinity, "F(1,infinity)"},
      {SoftFloatNegInfinity, "F(-1,infinity)"}, {HardFloatZero, "H(0)"},
      {HardFloatNegZero, "H(-0)"},         {HardFloatOne, "H(1)"},
      {HardFloatInfinity, "H(inf)"},       {HardFloatNegInfinity, "H(-inf)"},
      {HardFloatNaN, "H(nan)"},            {NegativeInfinity, "-infinity"},
      {ImaginaryUnit, "C(1)"},             {RationalOneHalf, "1/2"},
      {MaxFloatExponent, "9223372036854775806"}, {MinFloatExponent, "-9223372036854775806"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Text(c.constant), c.expected);
    EXPECT_TRUE(IsSimplified(c.constant)) << c.expected;
  }
  EXPECT_TRUE(IsUndefinedNumber(HardFloatNaN));
  EXPECT_EQ(InfinityName(), naminstall("infinity"));
  EXPECT_EQ(UndefinedName(), naminstall("undefined"));
  // The float constants carry their own double already.
  EXPECT_EQ(GetFloatDouble(SoftFloatNegZero), HardFloatNegZero);
}

// The complex specials are the one shared copy of their value (an equal node
// simplified later is the constant itself) and static roots: a collection
// neither frees nor changes them.
TEST_F(ExtendedNumerics, ComplexConstantsAreSharedRoots) {
  struct Case {
    DAG *constant;
    DAG re, im;
    const char *expected;
  } cases[] = {
      {&ComplexInfinity, InfinityName(), InfinityName(), "C(infinity,infinity)"},
      {&FloatComplexInfinity, SoftFloatInfinity, SoftFloatInfinity, "C(F(1,infinity),F(1,infinity))"},
      {&HFloatComplexInfinity, HardFloatInfinity, HardFloatInfinity, "C(H(inf),H(inf))"},
      {&ComplexUndefined, UndefinedName(), UndefinedName(), "C(undefined,undefined)"},
      {&FloatComplexUndefined, SoftFloatUndefined, SoftFloatUndefined, "C(F(1,undefined),F(1,undefined))"},
      {&HFloatComplexUndefined, HardFloatNaN, HardFloatNaN, "C(H(nan),H(nan))"},
      {&FloatComplexZero, SoftFloatZero, SoftFloatZero, "C(F(0,0),F(0,0))"},
      {&HFloatComplexZero, HardFloatZero, HardFloatZero, "C(H(0),H(0))"},
  };
  // Nothing on this stack may hold a constant: the scan would keep it.
  for (int i = 0; i < 3; i++) CollectGarbage(state);
  // Nodes allocated now would reuse the storage of constants the collection freed.
  for (int i = 0; i < 1000; i++) newFLOAT(I(i), I(i));
  for (const Case &c : cases) {
    EXPECT_EQ(Text(*c.constant), c.expected);
    EXPECT_TRUE(IsSimplified(*c.constant)) << c.expected;
    EXPECT_EQ(Simplify(new3(DagTypeBits(COMPLEX), c.re, c.im), 1, state), *c.constant) << c.expected;
  }
}

TEST_F(ExtendedNumerics, NumericClassOfRealNumbers) {
  struct Case {
    DAG x;
    const char *expected;
  } cases[] = {
      {I(5), "posint"},
      {I(-5), "negint"},
      {Big("-100000000000000000000"), "negint"},
      {Q(-3, 4), "And(fraction,negative)"},
      {Q(3, 4), "And(fraction,positive)"},
      {I(0), "And(rational,poszero)"},
      {F(25, -1), "And(sfloat,positive,numeric)"},
      {F(-25, -1), "And(sfloat,negative,numeric)"},
      {F(0, 0), "And(sfloat,poszero)"},
      {SoftFloatNegZero, "And(sfloat,negzero)"},
      {H(-0.0), "And(float[8],negzero)"},
      {H(0.0), "And(float[8],poszero)"},
      {H(2.5), "And(float[8],positive,numeric)"},
      {H(-HUGE_VAL), "And(float[8],negative,infinity)"},
      {H(HUGE_VAL), "And(float[8],positive,infinity)"},
      {H(std::nan("")), "And(float[8],undefined)"},
      {SoftFloatInfinity, "And(sfloat,positive,infinity)"},
      {SoftFloatNegInfinity, "And(sfloat,negative,infinity)"},
      {SoftFloatUndefined, "And(sfloat,undefined)"},
      {Inf(), "And(extended_rational,positive,infinity)"},
      {NegInf(), "And(extended_rational,negative,infinity)"},
      {Undef(), "And(extended_rational,undefined)"},
      {Symbol("x"), "Non(complex(extended_numeric))"},
  };
  for (const Case &c : cases) {
    DAG kind = NumericClass(c.x);
    EXPECT_EQ(Text(kind), c.expected) << Text(c.x);
  }
  // A real number's class is a sequence of one element.
  DAG five = NumericClass(I(5));
  EXPECT_TRUE(IsType(five, EXPSEQ) && DagLength(five) == 2);
}

TEST_F(ExtendedNumerics, NumericClassOfComplexNumbers) {
  struct Case {
    DAG x;
    const char *expected;
  } cases[] = {
      {ImaginaryUnit, "imaginary(posint)"},
      {Cim(Q(-1, 2)), "imaginary(And(fraction,negative))"},
      {C(F(0, 0), F(0, 0)), "nonreal(And(sfloat,Or(poszero,negzero)))"},
      {C(I(1), I(2)), "nonreal(posint)"},
      {C(I(1), I(-2)), "nonreal(Or(posint,negint))"},
      {C(Inf(), NegInf()), "nonreal(And(extended_rational,infinity))"},
      {C(SoftFloatInfinity, SoftFloatInfinity), "nonreal(And(sfloat,infinity))"},
      {C(H(HUGE_VAL), H(-HUGE_VAL)), "nonreal(And(float[8],infinity))"},
      {C(F(1, 0), F(0, 0)), "embedded_real(And(sfloat,positive,numeric))"},
      {C(F(0, 0), F(-2, 0)), "embedded_imaginary(And(sfloat,negative,numeric))"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(NumericClass(c.x)), c.expected) << Text(c.x);
}

TEST_F(ExtendedNumerics, UnorderedAndOrderedNE) {
  DAG x = Symbol("x");
  struct Case {
    DAG a, b;
    const char *unordered, *orderedNE;
  } cases[] = {
      {I(1), Undef(), "true", "false"},
      {Undef(), I(1), "true", "false"},
      {I(1), F(25, -1), "false", "true"},
      {I(1), C(I(2), I(3)), "true", "FAIL"},
      {C(I(2), I(3)), I(1), "true", "FAIL"},
      {C(I(1), I(0)), C(I(2), I(3)), "true", "FAIL"},
      {C(F(1, 0), F(0, 0)), I(1), "false", "true"},
      {x, I(1), "Unordered(x,1)", "OrderedNE(x,1)"},
      {I(1), x, "Unordered(1,x)", "OrderedNE(1,x)"},
      {x, C(I(2), I(3)), "true", "FAIL"},
      {I(1), F(10, -1), "false", "false"},
      {I(1), I(2), "false", "true"},
      {I(2), I(2), "false", "false"},
      {Inf(), Inf(), "false", "false"},
      {Inf(), I(3), "false", "true"},
      {C(Undef(), I(1)), C(I(2), I(3)), "true", "FAIL"},
      {C(Undef(), I(1)), I(2), "true", "false"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Text(Unordered(c.a, c.b)), c.unordered) << Text(c.a) << ", " << Text(c.b);
    SetNumericEventStatus(kNumericInvalidOperation, 0);
    EXPECT_EQ(Text(OrderedNE(c.a, c.b)), c.orderedNE) << Text(c.a) << ", " << Text(c.b);
    bool signalled = std::string(c.orderedNE) == "FAIL";
    EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), signalled ? 1 : 0) << Text(c.a);
  }
}

TEST_F(ExtendedNumerics, CopySign) {
  DAG x = Symbol("x");
  struct Case {
    DAG a, b;
    const char *expected;
  } cases[] = {
      {I(3), SoftFloatNegZero, "3"},
      {SoftFloatNegZero, I(5), "F(-0,0)"},
      {I(2), I(-7), "-2"},
      {I(-2), I(7), "2"},
      {Q(1, 2), NegInf(), "-1/2"},
      {Inf(), I(-1), "-infinity"},
      {F(25, -1), H(-1.0), "F(-25,-1)"},
      {H(0.0), H(-2.0), "H(-0)"},
      {Undef(), I(-1), "undefined"},
      {I(3), Undef(), "undefined"},
      {F(2, 0), SoftFloatUndefined, "F(1,undefined)"},
      {x, I(1), "CopySign(x,1)"},
      {I(1), x, "CopySign(1,x)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(CopySign(c.a, c.b)), c.expected) << Text(c.a) << ", " << Text(c.b);
  struct Signalled {
    DAG a, b, expected;
  } signalled[] = {
      {I(2), C(I(1), I(1)), Undef()},
      {F(2, 0), C(I(1), I(1)), SoftFloatUndefined},
      {I(2), C(H(1.0), H(1.0)), HardFloatNaN},
      {C(F(1, 0), F(1, 0)), Cim(I(1)), SoftFloatUndefined},
  };
  for (const Signalled &c : signalled) {
    SetNumericEventStatus(kNumericInvalidOperation, 0);
    EXPECT_EQ(CopySign(c.a, c.b), c.expected) << Text(c.a) << ", " << Text(c.b);
    EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  }
}

TEST_F(ExtendedNumerics, DefaultValues) {
  EXPECT_EQ(Default0(state), SoftFloatZero);
  DAG &rounding = DagOp(state->baseActivation.environment, 3);
  DAG saved = rounding;
  rounding = NegativeInfinity;
  EXPECT_EQ(Default0(state), SoftFloatNegZero);
  rounding = saved;
  EXPECT_EQ(DefaultOverflow(I(1)), SoftFloatInfinity);
  EXPECT_EQ(DefaultOverflow(I(-1)), SoftFloatNegInfinity);
  EXPECT_EQ(DefaultUnderflow(I(1)), SoftFloatZero);
  EXPECT_EQ(DefaultUnderflow(I(-1)), SoftFloatNegZero);
}

// ---------------------------------------------------------------------------
// CheckFloatExponent
// ---------------------------------------------------------------------------

// MAX + k and -MAX - k as integers (beyond int64 for the negative side).
DAG MaxPlus(int64_t k) { return AddIntegers(MaxFloatExponent, I(k), nullptr); }
DAG MinMinus(int64_t k) { return AddIntegers(MinFloatExponent, I(-k), nullptr); }

TEST_F(ExtendedNumerics, ExponentsInsideTheRangeAreLeftAlone) {
  DAG unchanged[] = {
      FD(I(1), MaxFloatExponent),
      FD(I(-1), MaxFloatExponent),
      F(5, 10),
      FD(I(5), NewUnsignedInteger(9223371998200070161ull)),  // above T, far below MAX for 1 digit
      FD(I(12345), NegateInteger(NewUnsignedInteger(9223371998200070161ull))),
      FD(I(7), MinFloatExponent),
      FD(I(0), MaxPlus(5)),
      SoftFloatInfinity,
      SoftFloatUndefined,
  };
  for (DAG f : unchanged) EXPECT_EQ(CheckFloatExponent(f), f) << Text(f);
  for (int k = 1; k <= kNumericEventCount; k++) EXPECT_EQ(GetNumericEventStatus(k), 0);
}

TEST_F(ExtendedNumerics, OverflowOfTheExponent) {
  struct Case {
    DAG f, expected;
  } cases[] = {
      {FD(I(12), MaxFloatExponent), SoftFloatInfinity},
      {FD(I(-12), MaxFloatExponent), SoftFloatNegInfinity},
      {FD(I(2), MaxFloatExponent), SoftFloatInfinity},
      {FD(I(1), MaxPlus(1)), SoftFloatInfinity},
      {FD(Big("-100000000000000000000"), MaxPlus(3)), SoftFloatNegInfinity},
  };
  for (const Case &c : cases) {
    SetNumericEventStatus(kNumericOverflow, 0);
    SetNumericEventStatus(kNumericInexact, 0);
    EXPECT_EQ(CheckFloatExponent(c.f), c.expected) << Text(c.f);
    EXPECT_EQ(GetNumericEventStatus(kNumericOverflow), 1);
    EXPECT_EQ(GetNumericEventStatus(kNumericInexact), 1);
  }
}

TEST_F(ExtendedNumerics, UnderflowAndRescalingBelowTheRange) {
  // Ten digits at -MAX - 3 keep seven at exactly -MAX, rounded to nearest.
  DAG f = CheckFloatExponent(FD(I(1234567890), MinMinus(3)));
  EXPECT_EQ(Text(f), "F(1234568,-9223372036854775806)");
  EXPECT_EQ(DagOp(f, 2), MinFloatExponent);
  EXPECT_EQ(Text(CheckFloatExponent(FD(I(-1234567890), MinMinus(3)))), "F(-1234568,-9223372036854775806)");
  for (int k = 1; k <= kNumericEventCount; k++) EXPECT_EQ(GetNumericEventStatus(k), 0);
  struct Case {
    DAG f, expected;
  } cases[] = {
      {FD(I(1), MinMinus(3)), SoftFloatZero},
      {FD(I(-123), MinMinus(3)), SoftFloatNegZero},
      {FD(I(12), MinMinus(2)), SoftFloatZero},
  };
  for (const Case &c : cases) {
    SetNumericEventStatus(kNumericUnderflow, 0);
    EXPECT_EQ(CheckFloatExponent(c.f), c.expected) << Text(c.f);
    EXPECT_EQ(GetNumericEventStatus(kNumericUnderflow), 1);
  }
}

TEST_F(ExtendedNumerics, AnExceptionHandlerRaisesTheOverflow) {
  DAG &handlers = DagOp(state->baseActivation.environment, 9);
  DAG saved = handlers;
  handlers = new7(DagTypeBits(EXPSEQ), Symbol("default"), Symbol("default"), Symbol("exception"),
                  Symbol("default"), Symbol("default"), Symbol("default"));
  int code = RunTrapped([&] { CheckFloatExponent(FD(I(12), MaxFloatExponent)); });
  handlers = saved;
  EXPECT_EQ(code, kJumpError);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "numeric exception: overflow");
}

// ---------------------------------------------------------------------------
// IsInfinite and HasFloat
// ---------------------------------------------------------------------------

TEST_F(ExtendedNumerics, IsInfinite) {
  struct Case {
    DAG x;
    bool infinite;
  } cases[] = {
      {Inf(), true},          {NegInf(), true},          {SoftFloatNegInfinity, true},
      {H(HUGE_VAL), true},    {H(-HUGE_VAL), true},      {C(I(1), Inf()), true},
      {Cim(SoftFloatInfinity), true}, {C(H(-HUGE_VAL), I(0)), true},
      {I(5), false},          {Undef(), false},          {SoftFloatUndefined, false},
      {H(std::nan("")), false}, {F(1, 400), false},      {C(I(1), I(2)), false},
      {Symbol("x"), false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsInfinite(c.x), c.infinite) << Text(c.x);
}

TEST_F(ExtendedNumerics, HasFloatLooksEverywhereButInsideNames) {
  DAG shared = new3(DagTypeBits(SUM), Symbol("x"), I(2));
  DAG deep = shared;
  // Shared subexpressions: the walk stays linear where the tree would not.
  for (int i = 0; i < 64; i++) deep = new5(DagTypeBits(PROD), deep, I(1), deep, I(1));
  DAG withFloat = new3(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), deep, C(I(1), H(2.0))), I(0));
  struct Case {
    DAG x;
    bool found;
  } cases[] = {
      {F(1, 0), true},
      {H(1.0), true},
      {I(3), false},
      {Q(1, 2), false},
      {newFUNCTION(Symbol("f"), new3(DagTypeBits(EXPSEQ), Symbol("y"), F(5, -1))), true},
      {new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), C(I(1), I(2)))), false},
      {deep, false},
      {withFloat, true},
      {newLocalName("z", F(1, 0), EmptyExpseq), false},
  };
  for (const Case &c : cases) EXPECT_EQ(HasFloat(c.x), c.found) << Text(c.x);
}

}  // namespace
