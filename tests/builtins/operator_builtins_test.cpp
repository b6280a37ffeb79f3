// The operators called by name, the sequence operator's argument rules, and
// the shared argument errors in their nine wordings.
#include "builtin_test_support.h"

using namespace builtin_test;

namespace {

class OperatorBuiltins : public BuiltinTest {};

bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(OperatorBuiltins, ProductsSumsPowers) {
  struct Case { int code; const char *args; const char *result; };
  const Case cases[] = {
      {252, "2, 3, x", "6*x"},   {252, "", "1"},         {252, "y", "y"},
      {280, "1, 2, x", "3+x"},   {280, "", "0"},         {257, "x, 2", "x^2"},
      {257, "x, 0", "1"},        {253, "2, 10", "1024"}, {257, "x, 1/2", "x^(1/2)"},
      {261, "1, n", "1 .. n"},   {259, "x, integer", "x::integer"},
      {326, "b, a, b", "{b, a, b}"},
  };
  for (const Case &c : cases) EXPECT_EQ(CallText(c.code, c.args), c.result) << c.code << " " << c.args;
  // The operator names print quoted or not as the message formatter decides:
  // only the wording after the name is checked.
  EXPECT_TRUE(EndsWith(CallError(257, "x"), " expects 2 arguments, but received 1"));
  EXPECT_TRUE(EndsWith(CallError(261, "1, 2, 3"), " expects 2 arguments, but received 3"));
}

TEST_F(OperatorBuiltins, HardwareNilZeroIsAFiniteExponent) {
  // Every bit but the sign set: a NaN pattern that `^` takes as finite, so
  // the product road is taken (a PROD, not a POWER).
  DAG h = newl2(2, DagTypeBits(HFLOAT));
  h[1] = 0x7fffffffffffffffull;
  DAG args = new3(DagTypeBits(EXPSEQ), naminstall("x"), h);
  DAG r = Call(257, args);
  EXPECT_TRUE(IsType(r, PROD)) << Print(r);
}

TEST_F(OperatorBuiltins, SequenceOperatorRules) {
  EXPECT_EQ(CallText(335, "x, n"), "x $ n");
  EXPECT_EQ(CallText(335, "x, 1 .. n"), "x $ 1 .. n");
  EXPECT_EQ(CallText(335, "x, 3"), "x, x, x");
  EXPECT_EQ(CallText(335, "1 .. 4"), "1, 2, 3, 4");
  EXPECT_EQ(CallText(335, "i = 1 .. 3"), "1, 2, 3");
  EXPECT_EQ(CallText(335, "i^2, i = 1 .. 3"), "1, 4, 9");
  EXPECT_EQ(CallText(335, "\"a\" .. \"c\""), "\"a\", \"b\", \"c\"");
  EXPECT_TRUE(EndsWith(CallError(335, ""), " expects 1 or 2 arguments, but received 0"));
  const std::string two = "{numeric, algebraic, literal .. literal, algebraic .. algebraic, name = literal .. literal, "
                          "name = algebraic .. algebraic}";
  const std::string one = "{numeric, algebraic, string, literal .. literal, algebraic .. algebraic, name = literal .. "
                          "literal, name = algebraic .. algebraic}";
  struct Case { const char *args; const char *position; const std::string &types; };
  const Case cases[] = {{"x, [1, 2]", "2nd", two}, {"[1, 2]", "1st", one}, {"x, \"abc\"", "2nd", two}, {"x, y = 1", "2nd", two}};
  for (const Case &c : cases) {
    std::string message = CallError(335, c.args);
    EXPECT_NE(message.find(std::string(" expects its ") + c.position + " argument, range, to be of type "), std::string::npos)
        << message;
    EXPECT_EQ(ErrorArgument(4), c.types) << c.args;
  }
}

TEST_F(OperatorBuiltins, ArgumentErrorWordings) {
  DAG f = naminstall("f"), x = naminstall("x"), t = naminstall("integer");
  struct Case { int64_t least, greatest, received; const char *message; };
  const Case counts[] = {
      {1, 1, 2, "invalid input: f expects 1 argument, but received 2"},
      {0, 0, 1, "invalid input: f expects 0 arguments, but received 1"},
      {2, 2, 1, "invalid input: f expects 2 arguments, but received 1"},
      {2, -1, 1, "invalid input: f expects 2 or more arguments, but received 1"},
      {1, 2, 3, "invalid input: f expects 1 or 2 arguments, but received 3"},
      {2, 6, 7, "invalid input: f expects between 2 and 6 arguments, but received 7"},
  };
  for (const Case &c : counts)
    EXPECT_EQ(Raised([&] { RaiseArgumentCountError(f, c.least, c.greatest, c.received); }), c.message);
  EXPECT_EQ(Raised([&] { RaiseArgumentTypeError(f, 2, "n", t, x); }),
            "invalid input: f expects its 2nd argument, n, to be of type integer, but received x");
  EXPECT_EQ(Raised([&] { RaiseArgumentTypeError(f, 1, nullptr, t, x); }),
            "invalid input: f expects its 1st argument, to be of type integer, but received x");
  EXPECT_EQ(Raised([&] { RaiseArgumentTypeError(f, 3, "n", nullptr, x); }),
            "invalid input: f received x, which is not valid for its 3rd argument, n");
  EXPECT_EQ(Raised([&] { RaiseArgumentTypeError(f, 3, nullptr, nullptr, x); }),
            "invalid input: f received x, which is not valid for its 3rd argument");
  EXPECT_EQ(Raised([&] { RaiseUnrecognisedOption(f, x); }), "invalid input: f does not recognize the option x");
}

TEST_F(OperatorBuiltins, LhsRhs) {
  EXPECT_EQ(CallText(375, "a = b"), "a");
  EXPECT_EQ(CallText(412, "a <= b"), "b");
  EXPECT_EQ(CallText(412, "x::integer"), "integer");
  EXPECT_EQ(CallText(375, "1 .. n"), "1");
  EXPECT_EQ(CallError(375, "x"), "invalid input: lhs received x, which is not valid for its 1st argument, expr");
  EXPECT_EQ(CallError(375, "f(a, b)").rfind("invalid input: lhs received ", 0), 0u);
  EXPECT_EQ(ErrorArgument(2), "f(a,b)");
}

}  // namespace
