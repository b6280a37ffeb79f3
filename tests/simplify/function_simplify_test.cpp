// Function-call simplification: the numeric constructors with their errors
// and numeric events, literal folding of ASSERT, if and ifelse, stray
// declarations, inline procedures, and calls kept shared.
#include <gtest/gtest.h>

#include <cmath>

#include "../eval/expression_eval_support.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"

namespace {

using namespace evaltest;

// The simplified text, or "error: " and the message.
std::string S(const char *text) {
  DAG r = nullptr;
  int code = RunTrapped([&] { r = Simplify(ParseString(text, 1, nullptr, 0), 1, State()); });
  if (code != 0) return std::string("error: ") + LastErrorMessage(State());
  return Show(r);
}

TEST(FunctionSimplify, IntegerConstructor) {
  EXPECT_EQ(S("Integer(5)"), "5");
  EXPECT_EQ(S("Integer(x)"), "Integer(x)");
  EXPECT_EQ(S("Integer(\"a\")"), "error: invalid argument for Integer constructor");
  EXPECT_EQ(S("Integer([1])"), "error: invalid argument for Integer constructor");
  EXPECT_EQ(S("Integer()"), "error: wrong number of arguments for Integer constructor");
}

TEST(FunctionSimplify, FractionConstructor) {
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"Fraction(6, 4)", "3/2"},
      {"Fraction(1/2, 3)", "1/6"},
      {"Fraction(3, infinity)", "0"},
      {"Fraction(-infinity, 2)", "-infinity"},
      {"Fraction(infinity, -2)", "-infinity"},
      {"Fraction(2.5, 1)", "error: invalid argument for Fraction constructor"},
      {"Fraction(x, 2)", "Fraction(x,2)"},
      {"Fraction(7)", "7"},
      {"Fraction(1, 2, 3)", "error: wrong number of arguments for Fraction constructor"},
  };
  for (const Case &c : cases) EXPECT_EQ(S(c.text), c.expected) << c.text;
}

TEST(FunctionSimplify, FractionByZeroSignalsItsEvents) {
  // The default handlers report both events as errors.
  EXPECT_EQ(S("Fraction(1, 0)"), "error: numeric exception: division by zero");
  EXPECT_EQ(S("Fraction(0, 0)"), "undefined") << "invalid operations answer their default";
}

TEST(FunctionSimplify, ComplexConstructor) {
  EXPECT_EQ(S("Complex(2, 0)"), "2");
  DAG z = P("Complex(0, 3)");
  ASSERT_TRUE(IsType(z, COMPLEX));
  EXPECT_EQ(DagLength(z), 2u) << "the one-part form";
  DAG f = P("Complex(1.5, 2)");
  ASSERT_TRUE(IsType(f, COMPLEX));
  EXPECT_TRUE(IsType(DagOp(f, 2), FLOAT)) << "the imaginary part becomes a float";
  EXPECT_EQ(S("Complex(x, y)"), "Complex(x,y)");
  EXPECT_EQ(S("Complex(1, 2, 3)"), "error: wrong number of arguments for Complex constructor");
}

TEST(FunctionSimplify, FloatConstructors) {
  DAG f = P("Float(12, -1)");
  ASSERT_TRUE(IsType(f, FLOAT));
  EXPECT_EQ(DagOp(f, 1), I(12));
  EXPECT_EQ(DagOp(f, 2), I(-1));
  EXPECT_EQ(S("Float(1/2, 3)"), "error: invalid arguments for Float constructor");
  EXPECT_EQ(S("SFloat(1/2)"), "error: invalid argument for SFloat constructor");
  DAG negzero = P("Float(-3, -infinity)");
  ASSERT_TRUE(IsType(negzero, FLOAT));
  EXPECT_EQ((Word)DagOp(negzero, 1), kNegativeZeroWord);
  DAG inf = P("Float(2, infinity)");
  ASSERT_TRUE(IsType(inf, FLOAT));
  EXPECT_EQ(DagOp(inf, 2), N("infinity"));
  EXPECT_EQ(DagOp(inf, 1), I(1));
  DAG undefined = P("Float(0, infinity)");
  ASSERT_TRUE(IsType(undefined, FLOAT)) << "the invalid-operation event's default";
  EXPECT_EQ(DagOp(undefined, 2), N("undefined"));
  EXPECT_EQ(S("Float(x, 2)"), "Float(x,2)");
  EXPECT_EQ(S("Float()"), "error: wrong number of arguments for Float constructor");
}

TEST(FunctionSimplify, HFloatConstructor) {
  DAG h = P("HFloat(3, 2, 2)");
  ASSERT_TRUE(IsType(h, HFLOAT));
  EXPECT_EQ(HFloatValue(h), 12.0);
  DAG d = P("HFloat(15, -1)");
  ASSERT_TRUE(IsType(d, HFLOAT));
  EXPECT_EQ(HFloatValue(d), 1.5);
  EXPECT_EQ(S("HFloat(1, 2, 5)"),
            "error: invalid input: 3rd argument for HFloat constructor must be either 2 or 10 indicating the base of "
            "the exponent");
  DAG nan = P("HFloat(undefined)");
  ASSERT_TRUE(IsType(nan, HFLOAT));
  EXPECT_TRUE(std::isnan(HFloatValue(nan)));
}

TEST(FunctionSimplify, LiteralFoldingAndDeclarations) {
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"`if`(true, a, b)", "a"},
      {"`if`(false, a, b)", "b"},
      {"`if`(false, a)", "`if`(false,a)"},
      {"ifelse(false, a, b, c)", "ifelse(false,a,b,c)"},
      {"ifelse(true, a, b)", "a"},
      {"[ASSERT(true, \"m\")]", "[]"},
      {"_global(x)", "error: global declaration unexpected outside procedure or module"},
      {"_export(x)", "error: export declaration unexpected outside module"},
      {"_global()", "_global()"},
  };
  for (const Case &c : cases) EXPECT_EQ(S(c.text), c.expected) << c.text;
}

TEST(FunctionSimplify, CallsAreShared) {
  DAG a = P("fsf(x, 1)"), b = P("fsf(x, 1)");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(IsSimplified(a));
}

TEST(FunctionSimplify, InlineProcedures) {
  uint8_t saved = KernelOptions.inlineOption;
  KernelOptions.inlineOption = 1;
  DagOp(N("fsin"), 1) = P("proc(a, b) option inline; a + 2*b end proc");
  EXPECT_EQ(S("fsin(x, y)"), "x+2*y");
  ClearRecordedWarnings();
  EXPECT_EQ(S("fsin(x, y, z)"), "fsin(x,y,z)");
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "inline procedure `fsin` called with wrong number of arguments; not inlined");
  DagOp(N("fsrec"), 1) = P("proc(a) option inline; fsrec(a) + 1 end proc");
  EXPECT_EQ(S("fsrec(x)"), "error: recursive expansion of inline procedure `fsrec`");
  KernelOptions.inlineOption = 0;
  EXPECT_EQ(S("fsin(u, v)"), "fsin(u,v)") << "only with the kernel option on";
  KernelOptions.inlineOption = saved;
  DagOp(N("fsin"), 1) = nullptr;
  DagOp(N("fsrec"), 1) = nullptr;
}

}  // namespace
