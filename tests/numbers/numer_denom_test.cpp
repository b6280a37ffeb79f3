// numer, denom and conjugate on numbers, rationals, products and powers, and
// the numerator-denominator split of the products behind them.
#include <gtest/gtest.h>

#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

class NumerDenom : public testing::Test {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = Simplify(naminstall("x"), 1, state);
  DAG y = Simplify(naminstall("y"), 1, state);

  DAG S(DAG e) { return Simplify(e, 1, state); }
  static DAG I(int64_t v) { return ImmediateInt(v); }
  DAG Rational(int64_t n, int64_t d) { return S(new3(DagTypeBits(RATIONAL), I(n), I(d))); }
  DAG Power(DAG base, int64_t e) { return S(new3(DagTypeBits(PROD), base, I(e))); }
  DAG Product(DAG a, int64_t ea, DAG b, int64_t eb) { return S(new5(DagTypeBits(PROD), a, I(ea), b, I(eb))); }
  DAG Complex(int64_t re, int64_t im) { return S(new3(DagTypeBits(COMPLEX), I(re), I(im))); }
};

TEST_F(NumerDenom, IntegersAndRationals) {
  EXPECT_EQ(numer(Rational(3, 4)), I(3));
  EXPECT_EQ(denom(Rational(3, 4)), I(4));
  EXPECT_EQ(numer(Rational(-5, 7)), I(-5));
  EXPECT_EQ(denom(Rational(-5, 7)), I(7));
  EXPECT_EQ(numer(I(7)), I(7));
  EXPECT_EQ(denom(I(7)), I(1));
}

TEST_F(NumerDenom, FloatsHaveTheirKindOfOne) {
  DAG f = S(newFLOAT(I(25), I(-1)));
  EXPECT_EQ(numer(f), f);
  DAG d = denom(f);
  ASSERT_TRUE(IsType(d, FLOAT));
  EXPECT_EQ(DagOp(d, 1), I(10));
  EXPECT_EQ(DagOp(d, 2), I(-1));
  EXPECT_EQ(denom(NewHFloat(2.5)), HardFloatOne);
}

TEST_F(NumerDenom, UndefinedAndInfiniteValues) {
  EXPECT_EQ(numer(InfinityName()), InfinityName());
  EXPECT_EQ(numer(UndefinedName()), UndefinedName());
  EXPECT_EQ(denom(UndefinedName()), I(1));
}

TEST_F(NumerDenom, ProductsSplitByTheSignOfTheirExponents) {
  DAG e = Product(x, 2, y, -3);
  EXPECT_EQ(numer(e), Power(x, 2));
  EXPECT_EQ(denom(e), Power(y, 3));
  EXPECT_EQ(numer(Power(x, -1)), I(1));
  EXPECT_EQ(denom(Power(x, -1)), x);
  EXPECT_EQ(numer(Power(x, 5)), Power(x, 5));
  EXPECT_EQ(denom(Power(x, 5)), I(1));
}

TEST_F(NumerDenom, NonIntegerExponentIsRefusedBySplit) {
  DAG e = new3(DagTypeBits(PROD), x, Rational(1, 2));
  EXPECT_EQ(RunTrapped([&] { NormalNumDen(e); }), kJumpError);
  EXPECT_STREQ(LastErrorMessage(state), "invalid arguments to normal/numden");
}

TEST_F(NumerDenom, SplitOfAProductOfPowers) {
  DAG split = NormalNumDen(Product(x, 3, y, -2));
  ASSERT_TRUE(IsType(split, EXPSEQ));
  ASSERT_EQ(DagLength(split), 4u);
  EXPECT_EQ(DagOp(split, 1), I(1));
  EXPECT_EQ(DagOp(split, 2), Power(x, 3));
  EXPECT_EQ(DagOp(split, 3), Power(y, 2));
  DAG r = NormalNumDen(Rational(2, 9));
  EXPECT_EQ(DagOp(r, 1), Rational(2, 9));
  EXPECT_EQ(DagOp(r, 2), I(1));
}

// Sums go through the polynomial path (common factor, content) or over a
// common denominator; the expected values are built the same canonical way.
TEST_F(NumerDenom, SumsOverACommonDenominator) {
  DAG e = S(new5(DagTypeBits(SUM), Power(x, -1), I(1), Power(y, -1), I(1)));
  EXPECT_EQ(numer(e), S(new5(DagTypeBits(SUM), x, I(1), y, I(1))));
  EXPECT_EQ(denom(e), Product(x, 1, y, 1));
}

TEST_F(NumerDenom, SplitTakesOutTheSignedContent) {
  DAG e = S(new5(DagTypeBits(SUM), x, I(6), I(4), I(1)));
  DAG split = NormalNumDen(e);
  EXPECT_EQ(DagOp(split, 1), I(2));
  EXPECT_EQ(DagOp(split, 2), S(new5(DagTypeBits(SUM), x, I(3), I(2), I(1))));
  EXPECT_EQ(DagOp(split, 3), I(1));
  DAG negative = S(new5(DagTypeBits(SUM), x, I(-2), I(-4), I(1)));
  split = NormalNumDen(negative);
  EXPECT_EQ(DagOp(split, 1), I(-2));
  EXPECT_EQ(DagOp(split, 2), S(new5(DagTypeBits(SUM), x, I(1), I(2), I(1))));
  EXPECT_EQ(DagOp(split, 3), I(1));
}

// Calls are no polynomials: they are frozen while the split runs and put back.
TEST_F(NumerDenom, CallsAreKeptWhole) {
  DAG fx = S(newFUNCTION(naminstall("f"), new2(DagTypeBits(EXPSEQ), x)));
  DAG e = Product(fx, 1, y, -1);
  EXPECT_EQ(numer(e), fx);
  EXPECT_EQ(denom(e), y);
  EXPECT_EQ(numer(fx), fx);
  EXPECT_EQ(denom(fx), I(1));
}

TEST_F(NumerDenom, ListsAreMappedElementByElement) {
  DAG list = S(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), Rational(1, 2), Rational(3, 4))));
  DAG n = numer(list);
  ASSERT_TRUE(IsType(n, LIST));
  EXPECT_EQ(DagOp(DagOp(n, 1), 1), I(1));
  EXPECT_EQ(DagOp(DagOp(n, 1), 2), I(3));
  DAG d = denom(list);
  EXPECT_EQ(DagOp(DagOp(d, 1), 1), I(2));
  EXPECT_EQ(DagOp(DagOp(d, 1), 2), I(4));
}

TEST_F(NumerDenom, ModeByteIsRestored) {
  CatchFrame *frame = state->currentCatchFrame;
  uint8_t before = frame->mode;
  numer(S(newFLOAT(I(25), I(-1))));
  EXPECT_EQ(frame->mode, before);
  denom(Rational(1, 3));
  EXPECT_EQ(frame->mode, before);
}

TEST_F(NumerDenom, ConjugateOfNumbers) {
  EXPECT_EQ(conjugate(Complex(2, -3)), Complex(2, 3));
  EXPECT_EQ(conjugate(I(5)), I(5));
  EXPECT_EQ(conjugate(Rational(1, 2)), Rational(1, 2));
  DAG imaginary = S(new2(DagTypeBits(COMPLEX), I(4)));
  DAG c = conjugate(imaginary);
  ASSERT_TRUE(IsType(c, COMPLEX));
  EXPECT_EQ(DagLength(c), 2u);
  EXPECT_EQ(DagOp(c, 1), I(-4));
  EXPECT_EQ(conjugate(InfinityName()), InfinityName());
}

TEST_F(NumerDenom, ConjugateOfASymbolAsksTheLibrary) {
  EXPECT_EQ(RunTrapped([&] { conjugate(naminstall("z")); }), kJumpError);
  EXPECT_NE(strstr(LastErrorMessage(state), "simpl/conjugate"), nullptr);
}

}  // namespace
