// Evaluation at equations through the kernel entry EvalAtEquations: complex
// constants, sequences substituted by a single right side, and the memo that
// keeps a walk of a shared DAG linear in its size.
#include "builtin_test_support.h"
#include "numbers/numbers.h"

using namespace builtin_test;

namespace {

class EvalAt : public BuiltinTest {
 protected:
  std::string At(DAG x, const std::string &equations) {
    DAG eqs = Args(equations);
    return Print(Simplify(EvalAtEquations(eqs, x), 1, CurrentThreadState()));
  }
};

TEST_F(EvalAt, ComplexConstants) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG z = Simplify(new3(DagTypeBits(COMPLEX), ImmediateInt(3), ImmediateInt(4)), 1, state);
  DAG eqs = new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), ImaginaryUnit, naminstall("t")));
  EXPECT_EQ(Print(Simplify(EvalAtEquations(eqs, z), 1, state)), "3+4*t");
  DAG four = new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), ImmediateInt(4), ImmediateInt(5)));
  EXPECT_EQ(Print(Simplify(EvalAtEquations(four, z), 1, state)), "3+5*I");
}

TEST_F(EvalAt, IdenticalEquationsLeaveTheExpression) {
  DAG x = Parse("f(a, b) + a^2");
  EXPECT_EQ(EvalAtEquations(Args("a = a, b = b"), x), x);
  EXPECT_EQ(At(x, "a = 2"), "f(2,b)+4");
}

TEST_F(EvalAt, SequenceBySingleRightSide) {
  DAG s = Args("a, b");
  DAG eqs = new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), s, naminstall("c")));
  DAG r = EvalAtEquations(eqs, s);
  ASSERT_TRUE(IsType(r, EXPSEQ));
  EXPECT_EQ(DagLength(r), 2u);
  EXPECT_EQ(DagOp(r, 1), naminstall("c"));
}

TEST_F(EvalAt, RawDataNodesAreNotWalked) {
  // A BINARY's words are raw data, not operands: one that looks like the
  // address of x must not be replaced.
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("x");
  DAG raw = newBinary(3, 0);  // the header and two words
  raw[1] = (Word)x;
  raw[2] = 0xdeadbeefull;
  DAG list = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), raw, x));
  DAG r = EvalAtEquations(Args("x = 1"), list);
  ASSERT_TRUE(IsType(r, LIST)) << Print(r);
  EXPECT_EQ(DagOp(DagOp(r, 1), 1), raw);
  EXPECT_EQ(raw[1], (Word)x);
  EXPECT_EQ(DagOp(DagOp(r, 1), 2), ImmediateInt(1));
  (void)state;
}

TEST_F(EvalAt, SharedSubexpressionsAreWalkedOnce) {
  // A chain of 200 levels whose tree form has 2^200 leaves.
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("x"), g = naminstall("g");
  DAG e = x;
  for (int i = 0; i < 200; i++) e = Simplify(newFUNCTION(g, new3(DagTypeBits(EXPSEQ), e, e)), 1, state);
  DAG r = EvalAtEquations(Args("x = y"), e);
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(IsType(r, FUNCTION));
    r = DagOp(DagOp(r, 2), 1);
  }
  EXPECT_EQ(r, naminstall("y"));
}

}  // namespace
