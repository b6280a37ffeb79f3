// op, nops and subsop: selectors of every kind, symbolic selectors returned
// unevaluated, the argument errors, and subsop's copies that leave the given
// expression untouched.
#include "builtin_test_support.h"

using namespace builtin_test;

namespace {

class OperandBuiltins : public BuiltinTest {};

constexpr int kNops = 393, kOp = 399, kSubsop = 446;

TEST_F(OperandBuiltins, Nops) {
  EXPECT_EQ(CallText(kNops, "a + b + c"), "3");
  EXPECT_EQ(CallText(kNops, "[1, 2]"), "2");
  EXPECT_EQ(CallText(kNops, "x"), "1");
  EXPECT_EQ(CallText(kNops, "f(1, 2, 3, 4)"), "4");
  EXPECT_EQ(CallError(kNops, "1, 2"), "invalid input: nops expects 1 argument, but received 2");
}

TEST_F(OperandBuiltins, OpSelectors) {
  struct Case { const char *args; const char *result; };
  const Case cases[] = {
      {"[a, b, c]", "a, b, c"},
      {"2, [a, b, c]", "b"},
      {"-1, [a, b, c]", "c"},
      {"0, f(x, y)", "f"},
      {"0, [a]", "list"},
      {"2..3, [a, b, c, d]", "b, c"},
      {"..-1, [a, b, c]", "a, b, c"},
      {"2.., [a, b, c]", "b, c"},
      {"[2, 1], [a, [b, c]]", "b"},
      {"1, x", "x"},
      {"n, [a, b]", "op(n,[a, b])"},
      {"1..x, [a, b]", "op(1 .. x,[a, b])"},
      {"[]", "NULL"},
  };
  for (const Case &c : cases) EXPECT_EQ(CallText(kOp, c.args), c.result) << c.args;
}

TEST_F(OperandBuiltins, OpErrors) {
  EXPECT_EQ(CallError(kOp, ""), "invalid input: op expects 1 or 2 arguments, but received 0");
  EXPECT_EQ(CallError(kOp, "1/2, [a]"), "invalid input: op received 1/2, which is not valid for its 1st argument, e");
  EXPECT_EQ(CallError(kOp, "\"a\", [a]").rfind("invalid input: op received ", 0), 0u);
  EXPECT_EQ(ErrorArgument(2), "\"a\"");
  EXPECT_EQ(CallError(kOp, "1/2..2, [a]"),
            "invalid input: op received 1/2, which is not valid for its 1st argument, range");
  EXPECT_EQ(CallError(kOp, "5, [a]"), "improper op or subscript selector");
}

TEST_F(OperandBuiltins, Subsop) {
  EXPECT_EQ(CallText(kSubsop, "2 = x, [a, b, c]"), "[a, x, c]");
  EXPECT_EQ(CallText(kSubsop, "1 = z, 3 = w, f(a, b, c)"), "f(z,b,w)");
  EXPECT_EQ(CallText(kSubsop, "[2, 1] = q, [a, [b, c]]"), "[a, [q, c]]");
  EXPECT_EQ(CallText(kSubsop, "x"), "x");
  EXPECT_EQ(CallText(kSubsop, "2 = x, 2/3"), "2/x");
  EXPECT_EQ(CallError(kSubsop, ""), "invalid input: subsop expects 1 or more arguments, but received 0");
  EXPECT_EQ(CallError(kSubsop, "a, [1]"), "invalid input: subsop expects its 1st argument, to be of type equation, but received a");
  EXPECT_EQ(CallError(kSubsop, "a = b, [1]").rfind("invalid input: subsop received ", 0), 0u);
  EXPECT_EQ(ErrorArgument(2), "a = b");
}

TEST_F(OperandBuiltins, SubsopLeavesItsArgumentAlone) {
  DAG list = Parse("[a, b, c]");
  std::string before = Print(list);
  DAG args = new3(DagTypeBits(EXPSEQ), Parse("2 = z"), list);
  EXPECT_EQ(Print(Call(kSubsop, args)), "[a, z, c]");
  EXPECT_EQ(Print(list), before);
}

}  // namespace
