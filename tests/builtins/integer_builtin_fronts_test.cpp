// The integer builtins' fronts: classification of the arguments, calls
// returned unevaluated, the fast path of irem and the argument errors.
#include "builtin_test_support.h"

using namespace builtin_test;

namespace {

class IntegerFronts : public BuiltinTest {};

DAG Complex(int64_t re, int64_t im) {
  return Simplify(new3(DagTypeBits(COMPLEX), ImmediateInt(re), ImmediateInt(im)), 1, CurrentThreadState());
}
DAG Pair(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }

TEST_F(IntegerFronts, Results) {
  struct Case { int code; const char *args; const char *result; };
  const Case cases[] = {
      {355, "", "0"},          {355, "-6", "6"},            {355, "4, 6, x", "igcd(4,6,x)"},
      {355, "1, 6, x", "igcd(1,6,x)"},  {355, "[12, 18]", "6"}, {356, "0, 5", "0"},
      {356, "4, 6", "12"},     {356, "4, x", "ilcm(4,x)"}, {356, "1, x", "ilcm(x)"},
      {367, "-7, 2", "-1"},    {365, "7, 2", "3"},          {365, "-7, 2", "-3"},
      {365, "x, 2", "iquo(x,2)"}, {369, "17", "4"},        {369, "x", "isqrt(x)"},
      {368, "2^70", "true"},   {368, "5", "false"},         {343, "5", "120"},
      {348, "2", "true"},      {348, "-7", "false"},        {348, "97", "true"},
      {348, "1", "false"},     {366, "26, 101", "3/4"},
  };
  for (const Case &c : cases) EXPECT_EQ(CallText(c.code, c.args), c.result) << c.code << " " << c.args;
}

TEST_F(IntegerFronts, Errors) {
  EXPECT_EQ(CallError(355, "2, 1/2"), "invalid input: igcd received 1/2, which is not valid for its 2nd argument");
  EXPECT_EQ(Raised([] { Call(356, Pair(ImmediateInt(2), Complex(1, 1))); }), "invalid arguments");
  EXPECT_EQ(CallError(365, "7, 2, 5"), "invalid input: iquo expects its 3rd argument, r, to be of type name, but received 5");
  EXPECT_EQ(CallError(367, "7"), "invalid input: irem expects 2 or 3 arguments, but received 1");
  EXPECT_EQ(Raised([] { Call(365, Pair(ImmediateInt(2), Complex(2, 3))); }).rfind("invalid input: iquo received ", 0), 0u);
  EXPECT_EQ(ErrorArgument(2), "2+3*I");
  EXPECT_EQ(CallError(348, "x"), "invalid input: gmp_isprime expects its 1st argument, n, to be of type integer, but received x");
  EXPECT_EQ(CallError(366, "1, 0"), "invalid input: iratrecon expects its 2nd argument, m, to be of type posint, but received 0");
  EXPECT_EQ(CallError(366, "1, 7, foo"), "invalid arguments to iratrecon");
  EXPECT_EQ(CallError(343, "1, 2"), "invalid input: factorial expects 1 argument, but received 2");
}

TEST_F(IntegerFronts, GaussianQuotient) { EXPECT_EQ(Print(Call(365, Pair(Complex(4, 6), ImmediateInt(2)))), "2+3*I"); }

}  // namespace
