// The kernel's substitution entries: the form its own callers use leaves the
// given expression alone, frame references of inline expansion match by
// index, exact substitution stays out of tables and walks a shared DAG once,
// and the cache keeps the long list whose left sides it hashed alive across
// a collection.
#include "../store/collection_fixture.h"
#include "builtin_test_support.h"
#include "eval/execution.h"
#include "numbers/numbers.h"
#include "sort/sort.h"

using namespace builtin_test;
using namespace collection_fixture;

namespace {

class Substitution : public BuiltinTest {
 protected:
  static DAG Eq(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }
  static DAG Seq1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
};

TEST_F(Substitution, KernelFormLeavesTheExpressionAlone) {
  DAG e = Parse("f(x, [x, y]) + 2*x");
  std::string before = Print(e);
  DAG r = Substitute(Eq(naminstall("x"), ImmediateInt(3)), e);
  EXPECT_EQ(Print(Simplify(r, 1, CurrentThreadState())), "f(3,[3, y])+6");
  EXPECT_EQ(Print(e), before);
}

TEST_F(Substitution, ImaginaryUnitReachesComplexNumbers) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG z = Simplify(new3(DagTypeBits(COMPLEX), ImmediateInt(3), ImmediateInt(4)), 1, state);
  EXPECT_EQ(Print(Simplify(Substitute(Eq(ImaginaryUnit, ImmediateInt(0)), z), 1, state)), "3");
  EXPECT_EQ(Print(Simplify(Substitute(Eq(ImaginaryUnit, naminstall("t")), z), 1, state)), "3+4*t");
}

TEST_F(Substitution, FrameReferencesMatchByIndex) {
  // Two PARAM nodes of index 1: the body's is not the equation's node.
  DAG lhs = new2(DagTypeBits(PARAM), ImmediateInt(1));
  DAG inBody = new2(DagTypeBits(PARAM), ImmediateInt(1));
  DAG other = new2(DagTypeBits(PARAM), ImmediateInt(2));
  DAG body = newFUNCTION(naminstall("f"), new3(DagTypeBits(EXPSEQ), inBody, other));
  DAG r = SubstituteWithList(Seq1(Eq(lhs, naminstall("y"))), body, CurrentThreadState());
  ASSERT_TRUE(IsType(r, FUNCTION));
  EXPECT_EQ(DagOp(DagOp(r, 2), 1), naminstall("y"));
  EXPECT_EQ(DagOp(DagOp(r, 2), 2), other);
  EXPECT_EQ(DagOp(DagOp(body, 2), 1), inBody) << "the body itself is not written";
}

TEST_F(Substitution, ExactSubstitutionStaysOutOfTablesAndWalksSharedNodesOnce) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("x"), g = naminstall("g");
  DAG table = Parse("table([1 = x])");
  table = eval(table, nullptr, state);
  ASSERT_TRUE(IsType(table, TABLE));
  DAG e = x;
  for (int i = 0; i < 200; i++) e = Simplify(newFUNCTION(g, new4(DagTypeBits(EXPSEQ), e, e, table)), 1, state);
  DAG r = SubstituteExact(Seq1(Eq(x, naminstall("y"))), e);
  for (int i = 0; i < 200; i++) {
    ASSERT_TRUE(IsType(r, FUNCTION));
    EXPECT_EQ(DagOp(DagOp(r, 2), 3), table);
    r = DagOp(DagOp(r, 2), 2);
  }
  EXPECT_EQ(r, naminstall("y"));
}

TEST_F(Substitution, WalkOfASharedChainIsLinear) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("x"), g = naminstall("g");
  DAG e = x;
  for (int i = 0; i < 300; i++) e = Simplify(newFUNCTION(g, new3(DagTypeBits(EXPSEQ), e, e)), 1, state);
  DAG r = Substitute(Args("x = 5"), e, 0, 0, 0);
  for (int i = 0; i < 300; i++) {
    ASSERT_TRUE(IsType(r, FUNCTION));
    ASSERT_EQ(DagOp(DagOp(r, 2), 1), DagOp(DagOp(r, 2), 2));
    r = DagOp(DagOp(r, 2), 1);
  }
  EXPECT_EQ(r, ImmediateInt(5));
}

TEST_F(Substitution, WalkerRefusesWhatIsNoEquation) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = naminstall("x");
  DAG mixed = new3(DagTypeBits(EXPSEQ), Eq(x, ImmediateInt(1)), naminstall("y"));
  EXPECT_EQ(Raised([&] { SubstituteWalk(mixed, 1, Parse("x + y"), state); }), "invalid substitution");
  EXPECT_EQ(Raised([&] { SubstituteWalk(ImmediateInt(2), 1, x, state); }), "invalid substitution");
  EXPECT_EQ(Print(SubstituteWalk(Eq(x, ImmediateInt(1)), 1, Parse("[x, y]"), state)), "[1, y]");
}

// Twenty equations x1 = 1 .. x20 = 20 in a fresh sequence kept only hidden.
__attribute__((noinline)) Word NewHiddenEquations() {
  DAG eqs = newl2(21, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= 20; i++)
    DagOp(eqs, (Word)i) = new3(DagTypeBits(EQUATION), naminstall(("x" + std::to_string(i)).c_str()), ImmediateInt(i));
  return Hide(eqs);
}

__attribute__((noinline)) std::string SubstituteHidden(Word equations, const char *text) {
  DAG r = Substitute(Reveal(equations), Parse(text), 0, 0, 0);
  return Print(Simplify(r, 1, CurrentThreadState()));
}

TEST_F(Substitution, HashedListsLiveInTheCacheWhileUsed) {
  Word eqs = NewHiddenEquations();
  EXPECT_EQ(SubstituteHidden(eqs, "x3 + x17 + y"), "20+y");
  CollectAndSweep();
  ASSERT_NE(HeaderOf(eqs), 0u) << "the cache keeps the list it hashed";
  EXPECT_EQ(SubstituteHidden(eqs, "[x20, x1]"), "[20, 1]");
}

}  // namespace
