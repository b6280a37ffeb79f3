// The product of two simplified expressions: numbers multiplied outright, real
// coefficients kept in one-pair SUMs, factor lists merged with exponents
// added, and the unsimplified results that Simplify then settles.
#include <gtest/gtest.h>

#include <string>

#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG Name(const std::string &text) { return naminstall(text.c_str()); }
DAG I(int64_t v) { return ImmediateInt(v); }
DAG Simp(DAG x) { return Simplify(x, 1, S()); }
DAG Q(int64_t n, int64_t d) { return Simp(new3(DagTypeBits(RATIONAL), I(n), I(d))); }
DAG Prod2(DAG a, DAG ea, DAG b, DAG eb) { return Simp(new5(DagTypeBits(PROD), a, ea, b, eb)); }
bool IsNode3(DAG x, DagTypeId t, DAG a, DAG b) {
  return IsType(x, t) && DagLength(x) == 3 && DagOp(x, 1) == a && DagOp(x, 2) == b;
}
bool IsPairs(DAG x, std::initializer_list<DAG> words) {
  if (!IsType(x, PROD) || DagLength(x) != words.size() + 1) return false;
  Word i = 1;
  for (DAG w : words)
    if (DagOp(x, i++) != w) return false;
  return true;
}

struct MultiplyFixture : ::testing::Test {
  DAG x = Name("x"), y = Name("y"), z = Name("z");
};

TEST_F(MultiplyFixture, Numbers) {
  EXPECT_EQ(MultiplyExpressions(I(2), I(3)), I(6));
  EXPECT_EQ(MultiplyExpressions(I(2), Q(1, 2)), I(1));
  EXPECT_EQ(Simp(MultiplyExpressions(Q(2, 3), Q(3, 4))), Q(1, 2));
}

TEST_F(MultiplyFixture, RealCoefficientsStayInOnePairSums) {
  EXPECT_TRUE(IsNode3(MultiplyExpressions(x, I(3)), SUM, x, I(3)));
  EXPECT_TRUE(IsNode3(MultiplyExpressions(I(3), x), SUM, x, I(3)));
  DAG twoX = Simp(new3(DagTypeBits(SUM), x, I(2)));
  EXPECT_TRUE(IsNode3(MultiplyExpressions(I(3), twoX), SUM, x, I(6)));
  EXPECT_TRUE(IsNode3(MultiplyExpressions(twoX, I(3)), SUM, x, I(6)));
  // A COMPLEX is no real number: I·2 is the SUM (I, 2), which simplifies to 2·I.
  DAG r = MultiplyExpressions(ImaginaryUnit, I(2));
  EXPECT_TRUE(IsNode3(r, SUM, ImaginaryUnit, I(2)));
  EXPECT_EQ(Simp(r), Simp(new2(DagTypeBits(COMPLEX), I(2))));
}

TEST_F(MultiplyFixture, FactorListsMerge) {
  EXPECT_TRUE(IsPairs(MultiplyExpressions(x, y), {x, I(1), y, I(1)}));
  DAG x2y = Prod2(x, I(2), y, I(1));
  DAG first = DagOp(x2y, 1), second = DagOp(x2y, 3);
  DAG r = MultiplyExpressions(x2y, x);
  ASSERT_TRUE(IsType(r, PROD));
  EXPECT_FALSE(IsSimplified(r));
  EXPECT_EQ(Simp(r), Prod2(x, I(3), y, I(1)));
  EXPECT_TRUE(IsPairs(MultiplyExpressions(x, x2y),
                      {first, first == x ? I(3) : I(1), second, second == x ? I(3) : I(1)}));
  // (x^2·y)·(x^(-2)·z): the exponent of x adds to 0, which Simplify settles.
  DAG other = Prod2(x, I(-2), z, I(1));
  DAG merged = MultiplyExpressions(x2y, other);
  ASSERT_TRUE(IsType(merged, PROD));
  EXPECT_EQ(DagLength(merged), 7u);
  Word xPair = DagOp(merged, 1) == x ? 1 : 3;
  EXPECT_EQ(DagOp(merged, xPair + 1), I(0));
  EXPECT_EQ(Simp(merged), Prod2(y, I(1), z, I(1)));
  // The arguments are not changed.
  EXPECT_EQ(x2y, Prod2(x, I(2), y, I(1)));
}

TEST_F(MultiplyFixture, ComplexFactorsAreNotReal) {
  EXPECT_TRUE(IsPairs(MultiplyExpressions(ImaginaryUnit, x), {ImaginaryUnit, I(1), x, I(1)}));
  DAG empty = new1(DagTypeBits(PROD));
  DAG xy = Prod2(x, I(1), y, I(1));
  DAG r = MultiplyExpressions(empty, xy);
  ASSERT_TRUE(IsType(r, PROD));
  EXPECT_NE(r, xy);
  EXPECT_EQ(Simp(r), xy);
}

}  // namespace
