// The logical operators: folding of the truth values, De Morgan's rewrites,
// operands never reordered, and the shared node of what is kept.
#include <gtest/gtest.h>

#include <cstring>

#include "eval/errors.h"
#include "simplify/simplify.h"

namespace {

class BooleanSimplify : public testing::Test {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  DAG yes = Simplify(naminstall("true"), 1, state);
  DAG no = Simplify(naminstall("false"), 1, state);
  DAG fail = Simplify(naminstall("FAIL"), 1, state);
  DAG a = Simplify(naminstall("a"), 1, state);
  DAG b = Simplify(naminstall("b"), 1, state);

  static DAG And(DAG x, DAG y) { return new3(DagTypeBits(AND), x, y); }
  static DAG Or(DAG x, DAG y) { return new3(DagTypeBits(OR), x, y); }
  static DAG Xor(DAG x, DAG y) { return new3(DagTypeBits(XOR), x, y); }
  static DAG Implies(DAG x, DAG y) { return new3(DagTypeBits(IMPLIES), x, y); }
  static DAG Not(DAG x) { return new2(DagTypeBits(NOT), x); }
  DAG S(DAG x) { return Simplify(x, 1, state); }
  // An operand that must stay unsimplified: a fresh unshared sum.
  static DAG Untouched() { return new3(DagTypeBits(SUM), naminstall("q"), ImmediateInt(2)); }
  static bool IsShared(DAG x) { return IsNode(x) && IsSimplified(x); }
};

TEST_F(BooleanSimplify, FalseAndStopsBeforeTheSecondOperand) {
  DAG x = Untouched();
  EXPECT_EQ(S(And(no, x)), no);
  EXPECT_FALSE(IsSimplified(x));
  DAG y = Untouched();
  EXPECT_EQ(S(Or(yes, y)), yes);
  EXPECT_FALSE(IsSimplified(y));
  DAG z = Untouched();
  EXPECT_EQ(S(Implies(no, z)), yes);
  EXPECT_FALSE(IsSimplified(z));
}

TEST_F(BooleanSimplify, TruthTableFolds) {
  struct Case {
    const char *what;
    DAG input, expected;
  } cases[] = {
      {"a and a", And(a, a), a},
      {"true and a", And(yes, a), a},
      {"a and true", And(a, yes), a},
      {"a and false", And(a, no), no},
      {"a or a", Or(a, a), a},
      {"false or a", Or(no, a), a},
      {"a or true", Or(a, yes), yes},
      {"a or false", Or(a, no), a},
      {"false xor a", Xor(no, a), a},
      {"a xor false", Xor(a, no), a},
      {"a xor FAIL", Xor(a, fail), fail},
      {"FAIL xor a", Xor(fail, a), fail},
      {"a implies true", Implies(a, yes), yes},
      {"true implies a", Implies(yes, a), a},
      {"FAIL implies FAIL", Implies(fail, fail), fail},
      {"FAIL implies true", Implies(fail, yes), yes},
      {"true implies FAIL", Implies(yes, fail), fail},
      {"not true", Not(yes), no},
      {"not false", Not(no), yes},
      {"not FAIL", Not(fail), fail},
      {"not not a", Not(Not(a)), a},
  };
  for (const Case &c : cases) EXPECT_EQ(S(c.input), c.expected) << c.what;
}

TEST_F(BooleanSimplify, DeMorganRewrites) {
  DAG notAorB = S(Not(Or(a, b)));
  DAG notAandB = S(Not(And(a, b)));
  ASSERT_TRUE(IsType(notAorB, NOT));
  EXPECT_EQ(S(And(Not(a), Not(b))), notAorB);
  EXPECT_EQ(S(Or(Not(a), Not(b))), notAandB);
  EXPECT_EQ(S(Xor(Not(a), Not(b))), S(Xor(a, b)));
}

TEST_F(BooleanSimplify, TrueXorAndImpliesFalseNegate) {
  DAG notA = S(Not(a));
  ASSERT_TRUE(IsType(notA, NOT));
  EXPECT_EQ(DagOp(notA, 1), a);
  EXPECT_EQ(S(Xor(yes, a)), notA);
  EXPECT_EQ(S(Xor(a, yes)), notA);
  EXPECT_EQ(S(Implies(a, no)), notA);
  EXPECT_EQ(S(Xor(yes, Not(a))), a);
}

TEST_F(BooleanSimplify, OperandsAreNeverReordered) {
  DAG ab = S(And(a, b)), ba = S(And(b, a));
  EXPECT_NE(ab, ba);
  EXPECT_EQ(DagOp(ab, 1), a);
  EXPECT_EQ(DagOp(ba, 1), b);
  EXPECT_TRUE(IsShared(ab));
  EXPECT_TRUE(IsShared(ba));
  EXPECT_EQ(S(And(a, b)), ab);
  EXPECT_EQ(S(Or(b, a)), S(Or(b, a)));
  EXPECT_NE(S(Or(a, b)), S(Or(b, a)));
  EXPECT_EQ(S(Implies(a, b)), S(Implies(a, b)));
}

TEST_F(BooleanSimplify, NestedOperatorsFoldInside) {
  DAG nested = S(And(Or(no, a), Not(Not(b))));
  EXPECT_EQ(nested, S(And(a, b)));
  EXPECT_EQ(S(Or(And(a, no), Implies(no, a))), yes);
}

TEST_F(BooleanSimplify, OtherTypesAreRefused) {
  EXPECT_EQ(RunTrapped([&] { SimplifyBoolean(new3(DagTypeBits(SUM), a, ImmediateInt(1)), 1, state); }),
            kJumpError);
  EXPECT_NE(strstr(LastErrorMessage(state), "simplbool"), nullptr);
}

}  // namespace
