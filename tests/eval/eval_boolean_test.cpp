// Boolean evaluation: relations between numbers, strings and truth values,
// the connectives with their short cuts and FAIL, undecided results, the
// errors, and membership and entry equality.
#include <gtest/gtest.h>

#include <string>

#include "../numbers/number_builders.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "simplify/simplify.h"

namespace {

using namespace numbertest;

DAG S(DAG x) { return Simplify(x, 1, CurrentThreadState()); }
DAG N(const char *text) { return naminstall(text); }
DAG T() { return N("true"); }
DAG Fa() { return N("false"); }
DAG FailName() { return N("FAIL"); }
DAG Rel(DagTypeId t, DAG a, DAG b) { return new3(DagTypeBits(t), a, b); }
DAG Evalb(DAG x, int options = 0) { return EvalBoolean(x, CurrentThreadState(), options); }
DAG Seq(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG List3(DAG a, DAG b, DAG c) { return S(new2(DagTypeBits(LIST), new4(DagTypeBits(EXPSEQ), a, b, c))); }
DAG In(DAG x, DAG s) { return newFUNCTION(N("in"), Seq(x, s)); }

// The message of the error raised by f, or "" when none was.
template <class F>
std::string ErrorOf(F f) {
  int code = RunTrapped(f);
  CurrentThreadState()->ErrorKind = 0;
  return code == kJumpError ? LastErrorMessage(CurrentThreadState()) : "";
}

struct Case {
  const char *what;
  DAG expression, expected;
};

TEST(EvalBoolean, Relations) {
  DAG x = N("x");
  const Case cases[] = {
      {"x < x", Rel(LESSTHAN, x, x), Fa()},
      {"x <= x", Rel(LESSEQ, x, x), T()},
      {"infinity < infinity", Rel(LESSTHAN, Inf(), Inf()), Fa()},
      {"infinity < hardware +inf", Rel(LESSTHAN, Inf(), H(kIEEEPosInfinity)), Fa()},
      {"1 < 2", Rel(LESSTHAN, I(1), I(2)), T()},
      {"2 <= 2.0", Rel(LESSEQ, I(2), F(20, -1)), T()},
      {"1/2 < 0.4", Rel(LESSTHAN, Q(1, 2), F(4, -1)), Fa()},
      {"undefined < 1", Rel(LESSTHAN, Undef(), I(1)), Fa()},
      {"1 < I", Rel(LESSTHAN, I(1), Cim(I(1))), FailName()},
      {"\"ab\" < \"abc\"", Rel(LESSTHAN, strinstall("ab"), strinstall("abc")), T()},
      {"\"b\" <= \"a\"", Rel(LESSEQ, strinstall("b"), strinstall("a")), Fa()},
      {"false < true", Rel(LESSTHAN, Fa(), T()), T()},
      {"true <= false", Rel(LESSEQ, T(), Fa()), Fa()},
      {"FAIL < 1", Rel(LESSTHAN, FailName(), I(1)), FailName()},
      {"1 = 1.0", Rel(EQUATION, I(1), F(10, -1)), T()},
      {"1 <> 1.0", Rel(INEQUAT, I(1), F(10, -1)), Fa()},
      {"x = y", Rel(EQUATION, x, N("y")), Fa()},
      {"a name answers itself", x, x},
      {"true", T(), T()},
      {"FAIL", FailName(), FailName()},
  };
  for (const Case &c : cases) EXPECT_EQ(Evalb(c.expression), c.expected) << c.what;
  DAG undecided = Rel(LESSTHAN, x, I(1));
  EXPECT_EQ(Evalb(undecided), undecided) << "x < 1 stays undecided";
}

TEST(EvalBoolean, ConnectivesAndFail) {
  DAG x = N("x"), y = N("y");
  // Operands that are relations are evaluated first; a relation of numbers
  // evaluates to itself, then decides.
  const Case cases[] = {
      {"true and false", Rel(AND, T(), Fa()), Fa()},
      {"false and FAIL", Rel(AND, Fa(), FailName()), Fa()},
      {"true and x", Rel(AND, T(), x), x},
      {"x and true", Rel(AND, x, T()), x},
      {"x and x", Rel(AND, x, x), x},
      {"true or x", Rel(OR, T(), x), T()},
      {"false or x", Rel(OR, Fa(), x), x},
      {"FAIL or false", Rel(OR, FailName(), Fa()), FailName()},
      {"false xor true", Rel(XOR, Fa(), T()), T()},
      {"FAIL xor true", Rel(XOR, FailName(), T()), FailName()},
      {"x xor false", Rel(XOR, x, Fa()), x},
      {"false implies FAIL", Rel(IMPLIES, Fa(), FailName()), T()},
      {"true implies x", Rel(IMPLIES, T(), x), x},
      {"x implies true", Rel(IMPLIES, x, T()), T()},
      {"FAIL implies FAIL", Rel(IMPLIES, FailName(), FailName()), FailName()},
      {"not true", new2(DagTypeBits(NOT), T()), Fa()},
      {"not FAIL", new2(DagTypeBits(NOT), FailName()), FailName()},
  };
  for (const Case &c : cases) EXPECT_EQ(Evalb(c.expression), c.expected) << c.what;

  DAG failAndX = Rel(AND, FailName(), x);
  DAG r = Evalb(failAndX);
  EXPECT_TRUE(IsType(r, AND)) << "FAIL and x stays an AND by default";
  EXPECT_EQ(Evalb(failAndX, kBooleanFailStops), FailName()) << "and is FAIL when FAIL stops";
  EXPECT_EQ(Evalb(Rel(AND, T(), FailName()), kBooleanFailStops), FailName());
  DAG xy = Rel(OR, x, y);
  EXPECT_EQ(Evalb(xy), xy) << "an undecided node with unchanged operands is itself";
}

TEST(EvalBoolean, InvalidExpressions) {
  EXPECT_EQ(ErrorOf([] { Evalb(I(5)); }), "invalid boolean expression: 5");
  EXPECT_EQ(ErrorOf([] { Evalb(List3(T(), T(), T())); }).rfind("invalid boolean expression: ", 0), 0u);
}

TEST(Membership, ListsSetsSetOfAndUndecided) {
  DAG x = N("x"), S1 = N("S");
  DAG list = List3(I(1), I(2), I(3));
  EXPECT_EQ(Evalb(In(I(2), list)), T());
  EXPECT_EQ(Evalb(In(I(4), list)), Fa());
  DAG set = S(new2(DagTypeBits(SET), Seq(I(3), x)));
  EXPECT_EQ(Evalb(In(x, set)), T());
  DAG undecided = In(x, S1);
  EXPECT_EQ(Evalb(undecided), undecided) << "x in S with S unassigned stays undecided";
  DAG setOf = newFUNCTION(N("SetOf"), new2(DagTypeBits(EXPSEQ), N("integer")));
  (void)setOf;  // SetOf(integer) needs the type checker's integer test
  DAG A = S(new2(DagTypeBits(SET), new2(DagTypeBits(EXPSEQ), x)));
  DAG unionAB = newFUNCTION(N("union"), Seq(A, N("B")));
  EXPECT_EQ(Evalb(In(x, unionAB)), T()) << "x in A union B with x in A, B not looked at";
  DAG unionSB = newFUNCTION(N("union"), Seq(S1, S(new2(DagTypeBits(SET), new2(DagTypeBits(EXPSEQ), I(1))))));
  DAG r = Evalb(In(x, unionSB));
  EXPECT_TRUE(IsType(r, FUNCTION) && DagOp(r, 1) == N("in")) << "the one undecided answer is the result";
  DAG marker = newFUNCTION(N("in"), Seq(N(" $"), S(new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), EmptyExpseq)))));
  EXPECT_EQ(Evalb(marker), Fa()) << "the marker stands for the empty sequence";
  EXPECT_EQ(ErrorOf([&] { Evalb(In(x, I(3))); }), "invalid boolean expression");
}

TEST(EqualEntries, NumbersByValueInsideContainers) {
  DAG s1 = S(new2(DagTypeBits(SET), Seq(I(1), I(2))));
  DAG s2 = S(new2(DagTypeBits(SET), Seq(F(20, -1), F(10, -1))));
  EXPECT_EQ(EqualEntries(s1, s2), 1) << "{1, 2} and {2.0, 1.0}";
  DAG l1 = List3(I(1), I(2), I(3)), l2 = List3(I(2), I(1), I(3));
  EXPECT_EQ(EqualEntries(l1, l2), 0) << "lists keep their order";
  EXPECT_EQ(EqualEntries(l1, List3(F(10, -1), I(2), I(3))), 1);
  DAG a = newLocalName("x", nullptr, EmptyExpseq), b = newLocalName("x", nullptr, EmptyExpseq);
  EXPECT_EQ(EqualStructure(a, b), 1) << "two locals spelled x";
  EXPECT_EQ(EqualStructure(I(1), F(10, -1)), 0);
  EXPECT_EQ(EqualEntries(a, b), 0) << "names compare by identity for entries";
}

TEST(EqualEntries, TablesWithoutIndexingFunctionByEntry) {
  // The empty sequence and null both stand for "no indexing function".
  auto table = [](DAG indexing, DAG value) {
    DAG t = new4(DagTypeBits(TABLE), indexing, N("false"), newhashtab(16));
    hashinsert((Word)I(1), (Word)value, DagOp(t, 3));
    return t;
  };
  EXPECT_EQ(EqualEntries(table(EmptyExpseq, I(1)), table(nullptr, F(10, -1))), 1);
  EXPECT_EQ(EqualEntries(table(EmptyExpseq, I(1)), table(EmptyExpseq, I(2))), 0);
  EXPECT_EQ(ErrorOf([&] { EqualEntries(table(N("symmetric"), I(1)), table(EmptyExpseq, I(1))); }),
            "cannot handle tables with indexing functions");
}

}  // namespace
