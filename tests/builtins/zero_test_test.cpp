// The kernel's zero test by kind of value, and the environment's Testzero and
// Normalizer when a user installs them.
#include "builtin_test_support.h"
#include "poly/poly.h"

using namespace builtin_test;

namespace {

class ZeroTest : public BuiltinTest {};

bool Zero(const std::string &text) { return TestZero(Parse(text)); }

TEST_F(ZeroTest, NumbersAndFloats) {
  const struct { const char *text; bool zero; } cases[] = {
      {"0", true},          {"1", false},      {"0.", true},          {"-0.", true},
      {"1e-20", false},     {"0.*I", true},    {"0. + 0.*I", true},   {"1/2", false},
      {"HFloat(0.)", true}, {"HFloat(-0.)", true}, {"HFloat(2.)", false}, {"x", false},
      {"\"0\"", false},     {"[0]", false},
  };
  for (const auto &c : cases) EXPECT_EQ(Zero(c.text), c.zero) << c.text;
}

TEST_F(ZeroTest, ProductsFunctionsAndSums) {
  // A product of x and a float zero, kept unsimplified by building it here.
  DAG zeroFactor = newl2(5, DagTypeBits(PROD));
  DagOp(zeroFactor, 1) = naminstall("x");
  DagOp(zeroFactor, 2) = ImmediateInt(1);
  DagOp(zeroFactor, 3) = Parse("0.");
  DagOp(zeroFactor, 4) = ImmediateInt(2);
  EXPECT_TRUE(TestZero(zeroFactor));
  DagOp(zeroFactor, 4) = ImmediateInt(-1);  // a zero divisor does not count
  EXPECT_FALSE(TestZero(zeroFactor));

  DAG ln1 = newFUNCTION(naminstall("ln"), new2(DagTypeBits(EXPSEQ), ImmediateInt(1)));
  DAG ln2 = newFUNCTION(naminstall("ln"), new2(DagTypeBits(EXPSEQ), ImmediateInt(2)));
  EXPECT_TRUE(TestZero(ln1));
  EXPECT_FALSE(TestZero(ln2));
  EXPECT_FALSE(Zero("exp(y)"));
  EXPECT_FALSE(Zero("O(1)"));
  EXPECT_FALSE(Zero("x + 1"));
  EXPECT_TRUE(TestZero(new3(DagTypeBits(DCOLON), ImmediateInt(0), naminstall("integer"))));
}

TEST_F(ZeroTest, SeriesAndDistributedPolynomialsByTheirCoefficients) {
  DAG x = naminstall("x");
  EXPECT_TRUE(TestZero(NewSeries(x, 0)));
  DAG s = NewSeries(x, 2);
  DagOp(s, 2) = Parse("0.");
  s[3] = 1;
  DagOp(s, 4) = ImmediateInt(0);
  s[5] = 2;
  EXPECT_TRUE(TestZero(s));
  DagOp(s, 4) = Parse("O(1)");  // the order term is not zero
  EXPECT_FALSE(TestZero(s));
  EXPECT_FALSE(TestZero(SDMPolynom(Parse("x + 1"), Parse("[x]"))));
  DAG p = SDMPolynom(Parse("0.*x + 0.*y"), Parse("[x, y]"));
  ASSERT_TRUE(IsType(p, SDPOLY)) << Print(p);
  EXPECT_TRUE(TestZero(p)) << Print(p);
}

TEST_F(ZeroTest, SumsThroughTheNormalFormOrTheUsersNormalizer) {
  EXPECT_TRUE(Zero("(a + b)^2 - a^2 - 2*a*b - b^2"));
  EXPECT_FALSE(Zero("(a + b)^2 - a^2 - b^2"));
  Args("assign('Normalizer', proc(x) 0 end proc)");
  EXPECT_TRUE(Zero("x + 1"));
  EXPECT_FALSE(Zero("y"));  // a name is never given to the normalizer
}

TEST_F(ZeroTest, UserTestzeroMustAnswerABoolean) {
  Args("assign('Testzero', proc(x) 1 end proc)");
  EXPECT_EQ(Raised([] { TestZero(Parse("x + 1")); }), "Testzero should return a boolean");
  EXPECT_FALSE(TestZero(Parse("exp(y)")));  // decided without Testzero
  Args("assign('Testzero', proc(x) true end proc)");
  EXPECT_TRUE(TestZero(Parse("x + 1")));
}

TEST_F(ZeroTest, UserNormalizerIsCalled) {
  Args("assign('Normalizer', proc(x) 'N'(x) end proc)");
  EXPECT_EQ(Print(NormalizeValue(Parse("x + 1"))), "N(x+1)");
}

}  // namespace
