// Evaluation to names and the concatenation of names: `||` with integers,
// strings, ranges, sequences and indexed names; cat's text building; and
// the errors of objects and formal parameters used as names.
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }
DAG N(const char *text) { return naminstall(text); }
DAG Str(const char *text) { return strinstall(text); }
DAG Range(DAG l, DAG r) { return new3(DagTypeBits(RANGE), l, r); }
DAG Seq(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG Seq3(DAG a, DAG b, DAG c) { return new4(DagTypeBits(EXPSEQ), a, b, c); }

template <class F>
std::string ErrorOf(F f) {
  int code = RunTrapped(f);
  return code == kJumpError ? LastErrorMessage(CurrentThreadState()) : "";
}

// The texts of a name, a string or a sequence of them, comma separated.
std::string Texts(DAG x) {
  if (IsType(x, NAME) || IsType(x, STRING)) return DagText(x);
  if (!IsType(x, EXPSEQ)) return "<" + std::string(DagTypeName((Word)x)) + ">";
  std::string s;
  for (Word i = 1; i < DagLength(x); i++) s += (i > 1 ? "," : "") + Texts(DagOp(x, i));
  return s;
}

TEST(ConcatenateNames, ByTheTypeOfTheRightPart) {
  DAG a = N("a");
  struct Case {
    const char *what;
    DAG left, right;
    const char *expected;
  } cases[] = {
      {"a || 1", a, I(1), "a1"},
      {"a || -12", a, I(-12), "a-12"},
      {"a || b", a, N("b"), "ab"},
      {"\"a\" || b is a string", Str("a"), N("b"), "ab"},
      {"a || (1..3)", a, Range(I(1), I(3)), "a1,a2,a3"},
      {"a || (3..1) is empty", a, Range(I(3), I(1)), ""},
      {"a || (\"x\"..\"z\")", a, Range(Str("x"), Str("z")), "ax,ay,az"},
      {"a || (2..2)", a, Range(I(2), I(2)), "a2"},
      {"a || (b, 1)", a, Seq(N("b"), I(1)), "ab,a1"},
      {"a || NULL sequence", a, EmptyExpseq, "a"},
      {"NULL || b", N("NULL"), N("b"), "b"},
  };
  for (const auto &c : cases) EXPECT_EQ(Texts(ConcatenateNames(c.left, c.right)), c.expected) << c.what;
  EXPECT_TRUE(IsType(ConcatenateNames(Str("a"), N("b")), STRING));
  EXPECT_EQ(ConcatenateNames(a, I(1)), N("a1")) << "the joined name is the installed one";
}

TEST(ConcatenateNames, UnevaluatedAndIndexedResults) {
  DAG a = N("a");
  DAG open = ConcatenateNames(a, Range(I(1), N("n")));
  EXPECT_TRUE(IsType(open, CATENATE)) << "a || (1..n) stays unevaluated";
  DAG list = Simplify(new2(DagTypeBits(LIST), EmptyExpseq), 1, CurrentThreadState());
  EXPECT_TRUE(IsType(ConcatenateNames(list, N("b")), CATENATE)) << "[] || b";
  DAG indexed = new3(DagTypeBits(TABLEREF), N("b"), new2(DagTypeBits(EXPSEQ), I(2)));
  DAG r = ConcatenateNames(a, indexed);
  ASSERT_TRUE(IsType(r, TABLEREF));
  EXPECT_EQ(DagOp(r, 1), N("ab")) << "a || b[2] is ab[2]";
  EXPECT_EQ(ErrorOf([&] { ConcatenateNames(a, Range(Str("ab"), I(1))); }),
            "range values must be integers or characters");
}

TEST(ConcatenateWithRanges, CatBuildsText) {
  EXPECT_EQ(Texts(ConcatenateWithRanges(Seq(N("a"), Range(I(1), I(3))))), "a1,a2,a3");
  EXPECT_EQ(Texts(ConcatenateWithRanges(Seq3(N("x"), Range(I(1), I(2)), N("y")))), "x1y,x2y");
  EXPECT_TRUE(IsType(ConcatenateWithRanges(Seq(Str("s"), I(7))), STRING));
  EXPECT_EQ(Texts(ConcatenateWithRanges(Seq(N("a"), Range(I(1), N("n"))))), "a") << "cat drops the open range";
  DAG call = newFUNCTION(N("f"), new2(DagTypeBits(EXPSEQ), N("x")));
  DAG r = ConcatenateWithRanges(Seq(N("a"), call));
  ASSERT_TRUE(IsType(r, CATENATE)) << "cat(a, f(x)) stops at the call";
  EXPECT_EQ(DagOp(r, 1), N("a"));
  EXPECT_EQ(DagOp(r, 2), call);
  EXPECT_EQ(Texts(ConcatenateToName(Seq(N("ab"), Str("cd")))), "abcd");
  EXPECT_EQ(Texts(ConcatenateToName(EmptyExpseq)), "");
}

TEST(EvalToName, NamesAndRefusals) {
  DAG x = N("x");
  EXPECT_EQ(EvalToName(x), x);
  EXPECT_EQ(EvalToName(Str("s")), Str("s"));
  EXPECT_EQ(EvalToName(new3(DagTypeBits(DCOLON), x, N("integer"))), x);
  EXPECT_EQ(ErrorOf([] { EvalToName(I(5)); }), "illegal use of an object as a name");
  DAG concatenation = new3(DagTypeBits(CATENATE), N("v"), I(7));
  EXPECT_EQ(EvalToName(concatenation), N("v7"));
}

}  // namespace
