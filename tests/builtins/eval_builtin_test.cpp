// Evaluation at equations through the kernel entry EvalAtEquations: complex
// constants, sequences substituted by a single right side, the memo that
// keeps a walk of a shared DAG linear in its size, and many equations whose
// left sides crowd one bucket of the lookup table.
#include <map>
#include <vector>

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

TEST_F(EvalAt, LeftSidesSharingOneBucketAreAllFound) {
  // Seventy equations get a table of 64 buckets; seventy left sides in one
  // bucket outgrow the classic kind, so the table changes kind while it fills.
  // The candidates live only in C++ containers, which the collector does
  // not scan: no collection may run while they are in use.
  struct NoCollections {
    _ThreadLocalData *s = CurrentThreadState();
    NoCollections() { s->suspendDepth++; }
    ~NoCollections() { s->suspendDepth--; }
  } noCollections;
  constexpr size_t kCount = 70;
  std::map<Word, std::vector<DAG>> byBucket;
  std::vector<DAG> names;
  for (int i = 0; names.empty(); i++) {
    DAG name = naminstall(("evalatcrowd" + std::to_string(i)).c_str());
    std::vector<DAG> &bucket = byBucket[Word(ScrambleKey((Word)name)) & 63];
    bucket.push_back(name);
    if (bucket.size() == kCount) names = bucket;
    ASSERT_LT(i, 1000000);
  }
  DAG eqs = newl2(kCount + 1, DagTypeBits(EXPSEQ));
  DAG elements = newl2(kCount + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < kCount; i++) {
    DagOp(eqs, i + 1) = new3(DagTypeBits(EQUATION), names[i], ImmediateInt(int64_t(i) + 1));
    DagOp(elements, i + 1) = names[i];
  }
  // A repeated left side keeps the first right side.
  DAG repeated = newl2(kCount + 2, DagTypeBits(EXPSEQ));
  for (size_t i = 1; i <= kCount; i++) DagOp(repeated, i) = DagOp(eqs, i);
  DagOp(repeated, kCount + 1) = new3(DagTypeBits(EQUATION), names[kCount - 1], ImmediateInt(-1));
  _ThreadLocalData *state = CurrentThreadState();
  DAG list = new2(DagTypeBits(LIST), elements);
  for (DAG equations : {eqs, repeated}) {
    DAG r = Simplify(EvalAtEquations(equations, list), 1, state);
    ASSERT_TRUE(IsType(r, LIST)) << Print(r);
    ASSERT_EQ(DagLength(DagOp(r, 1)), kCount + 1);
    for (size_t i = 0; i < kCount; i++) EXPECT_EQ(DagOp(DagOp(r, 1), i + 1), ImmediateInt(int64_t(i) + 1)) << i;
  }
}

}  // namespace
