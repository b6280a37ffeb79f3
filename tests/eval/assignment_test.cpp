// The assignment core through the C API: names and unassignment, sequences
// of targets, refused targets, protected names, typed targets, the error
// names, list and table element stores, kernel-made assignments and the
// record of names assigned at top level.
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "../support/rtable_test_node.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }
DAG N(const char *text) { return naminstall(text); }
DAG S(DAG x) { return Simplify(x, 1, CurrentThreadState()); }
DAG Seq2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG List3(DAG a, DAG b, DAG c) { return S(new2(DagTypeBits(LIST), new4(DagTypeBits(EXPSEQ), a, b, c))); }
DAG Ref(DAG base, DAG index) { return new3(DagTypeBits(TABLEREF), base, new2(DagTypeBits(EXPSEQ), index)); }

// Flags 4: stored without being shown.
DAG Assign(DAG target, DAG value) {
  return AssignValue(&target, &value, 0, kAssignFlagsStatementPair, CurrentThreadState());
}

template <class F>
std::string ErrorOf(F f) {
  int code = RunTrapped(f);
  return code == kJumpError ? LastErrorMessage(CurrentThreadState()) : "";
}

class Assignment : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    KernelOptions.maxListAssign = 100;
    KernelOptions.traceincidentalassign = 1;
  }
  void TearDown() override { state->ErrorKind = 0; }
  _ThreadLocalData *state = nullptr;
};

TEST_F(Assignment, NameAndUnassignment) {
  DAG x = N("assign_test_x");
  EXPECT_EQ(Assign(x, I(5)), x);
  EXPECT_EQ(DagOp(x, 1), I(5));
  Assign(x, x);
  EXPECT_EQ(DagOp(x, 1), nullptr) << "x := 'x' removes the value";
  Assign(x, x);
  EXPECT_EQ(DagOp(x, 1), nullptr) << "twice is harmless";
  EXPECT_EQ(assign(x, I(7), nullptr), x);
  EXPECT_EQ(DagOp(x, 1), I(7));
  Assign(x, x);
}

TEST_F(Assignment, SequencesOfTargets) {
  DAG a = N("assign_test_a"), b = N("assign_test_b");
  Assign(Seq2(a, b), Seq2(I(1), I(2)));
  EXPECT_EQ(DagOp(a, 1), I(1));
  EXPECT_EQ(DagOp(b, 1), I(2));
  EXPECT_EQ(ErrorOf([&] { Assign(Seq2(a, b), I(1)); }), "ambiguous multiple assignment");
  EXPECT_EQ(ErrorOf([&] { Assign(Seq2(a, b), new4(DagTypeBits(EXPSEQ), I(1), I(2), I(3))); }),
            "ambiguous multiple assignment");
  Assign(EmptyExpseq, EmptyExpseq);
  Assign(a, a);
  Assign(b, b);
}

TEST_F(Assignment, RefusedTargets) {
  EXPECT_EQ(ErrorOf([&] { Assign(I(5), I(1)); }), "invalid left hand side in assignment");
  EXPECT_EQ(ErrorOf([&] { Assign(List3(I(1), I(2), I(3)), I(1)); }), "invalid left hand side in assignment");
}

TEST_F(Assignment, ProtectedNames) {
  DAG p = newLocalName("guarded", nullptr, N("protected"));
  EXPECT_EQ(ErrorOf([&] { Assign(p, I(1)); }),
            "attempting to assign to `guarded` which is protected.  Try declaring `local guarded`; see ?protect for "
            "details.");
  DAG attributes = new3(DagTypeBits(EXPSEQ), N("protected"), new3(DagTypeBits(EQUATION), N("modulename"), N("M")));
  DAG q = newLocalName("member", nullptr, attributes);
  EXPECT_EQ(ErrorOf([&] { Assign(q, I(1)); }), "attempting to assign to `M:-member` which is protected");
  EXPECT_EQ(DagOp(p, 1), nullptr) << "nothing is stored for a failing target";
}

TEST_F(Assignment, TypedTargetFailsWithAssertionKind) {
  DAG x = newLocalName("t", nullptr, EmptyExpseq);
  DAG typed = new3(DagTypeBits(DCOLON), x, N("nonexistenttype"));
  std::string message = ErrorOf([&] { Assign(typed, strinstall("s")); });
  EXPECT_EQ(message.rfind("assertion failed in assignment to t, expected nonexistenttype, got ", 0), 0u) << message;
  EXPECT_EQ(state->ErrorKind, kErrorAssertion);
  state->ErrorKind = 0;
  DAG loopVariable = typed;
  DAG value = strinstall("s");
  message = ErrorOf([&] { AssignValue(&loopVariable, &value, 0, kAssignFlagsLoop, state); });
  EXPECT_EQ(message.rfind("assertion failed in assignment to loop variable t", 0), 0u) << message;
  EXPECT_EQ(DagOp(x, 1), nullptr);
}

TEST_F(Assignment, ErrorNames) {
  DAG s = strinstall("boom");
  Assign(N("lasterror"), s);
  EXPECT_EQ(LastError(state), s);
  DAG exception = LastException(state);
  ASSERT_TRUE(IsType(exception, EXPSEQ));
  EXPECT_EQ(DagOp(exception, 1), I(0));
  EXPECT_EQ(DagOp(exception, 2), s);
  Assign(N("lastexception"), N("lastexception"));
  EXPECT_EQ(LastException(state), nullptr) << "unassigning lastexception clears both";
  EXPECT_EQ(LastError(state), nullptr);
  DAG object = new4(DagTypeBits(EXPSEQ), N("f"), strinstall("bad %1"), I(3));
  Assign(N("lastexception"), object);
  DAG error = LastError(state);
  ASSERT_TRUE(IsType(error, EXPSEQ));
  EXPECT_EQ(DagLength(error), 3u) << "lasterror is the object without its location";
  Assign(N("lastexception"), N("lastexception"));
}

TEST_F(Assignment, ListElementStores) {
  DAG L = N("assign_test_L");
  DAG a = N("a"), b = N("b"), c = N("c"), x = N("x");
  Assign(L, List3(a, b, c));
  DAG target = Ref(L, I(2));
  Assign(target, x);
  EXPECT_EQ(DagOp(L, 1), List3(a, x, c)) << "L[2] := x gives L the new list";
  Assign(Ref(L, I(-1)), b);
  EXPECT_EQ(DagOp(L, 1), List3(a, x, b)) << "L[-1] replaces the last element";
  EXPECT_EQ(ErrorOf([&] { Assign(Ref(L, I(0)), x); }), "out of bound assignment to a list");
  EXPECT_EQ(ErrorOf([&] { Assign(Ref(L, I(4)), x); }), "out of bound assignment to a list");
  DAG r = Ref(L, I(2));
  EXPECT_EQ(ErrorOf([&] { Assign(r, r); }), "invalid left hand side of table reference");
  EXPECT_EQ(ErrorOf([&] { Assign(Ref(L, I(1)), Seq2(a, b)); }), "expression sequences cannot be assigned to lists");
  EXPECT_EQ(ErrorOf([&] { Assign(Ref(L, x), I(1)); }), "invalid subscript on left hand side of assignment");

  // Longer than max_list_assign: an ordinary error at the default limit,
  // kind 4 (not trapped by the error-trapping call) below it.
  KernelOptions.maxListAssign = 2;
  EXPECT_EQ(ErrorOf([&] { Assign(Ref(L, I(1)), x); }), "assigning to a long list, please use Arrays");
  EXPECT_EQ(state->ErrorKind, kErrorAssertion);
  state->ErrorKind = 0;
  KernelOptions.maxListAssign = 100;
  Assign(L, L);
}

TEST_F(Assignment, KernelAssignmentsRestoreTheDepth) {
  DAG x = N("assign_test_k");
  int32_t depth = state->currentCatchFrame->depth;
  AssignFromKernel(x, I(3), state);
  EXPECT_EQ(DagOp(x, 1), I(3));
  EXPECT_EQ(state->currentCatchFrame->depth, depth);
  Assign(x, x);
}

TEST_F(Assignment, TopLevelNamesAreRecorded) {
  InitTopLevelAssignedNames(1);
  DAG x = N("assign_test_top");
  Assign(x, I(1));
  DAG names = ListActiveNames();
  EXPECT_NE(FindInExpseq(names, x), 0);
  Assign(x, x);
  names = ListActiveNames();
  EXPECT_EQ(FindInExpseq(names, x), 0) << "a name that lost its value is forgotten";
  InitTopLevelAssignedNames(1);
  EXPECT_EQ(DagLength(ListActiveNames()), 1u) << "a restart forgets the names";
}

TEST_F(Assignment, DisplayBoundFollowsPrintlevel) {
  int32_t depth = state->currentCatchFrame->depth;
  ActivationRecord *a = state->currentCatchFrame->activation;
  if (a == nullptr) a = &state->baseActivation;
  int32_t printlevel = a->printlevel;
  struct Case {
    int32_t printlevel, depth, extra;
    bool shown;
  } cases[] = {{1, 9, 0, true}, {1, 10, 0, false}, {2, 10, 0, true}, {2, 13, 0, true},
               {2, 14, 0, false}, {1, 5, 5, false}, {1, 5, 4, true}};
  for (const Case &c : cases) {
    a->printlevel = c.printlevel;
    state->currentCatchFrame->depth = c.depth;
    EXPECT_EQ(AssignmentDepthAllowsDisplay(c.extra, state), c.shown)
        << "printlevel " << c.printlevel << ", depth " << c.depth << " + " << c.extra;
  }
  a->printlevel = printlevel;
  state->currentCatchFrame->depth = depth;
}

// A(2) := 'A(2)' on an rtable asks for an unassignment, which rtables refuse
// before any store is tried; and the remember procedure that a call target
// makes goes to the head as evaluated.
TEST_F(Assignment, CallTargetsOnRtablesAndEvaluatedHeads) {
  DAG A = N("assign_test_rtable");
  DAG rtable = NewTestArray();
  DagOp(A, 1) = rtable;
  DAG call = S(newFUNCTION(A, new2(DagTypeBits(EXPSEQ), I(2))));
  EXPECT_EQ(ErrorOf([&] { Assign(call, call); }), "Array elements cannot be unassigned");
  DagOp(A, 1) = nullptr;

  DAG f = N("assign_test_head_f"), g = N("assign_test_head_g");
  Assign(f, g);
  Assign(S(newFUNCTION(f, new2(DagTypeBits(EXPSEQ), I(2)))), I(7));
  EXPECT_TRUE(IsType(DagOp(g, 1), PROC)) << "g, the evaluated head, becomes the remember procedure";
  EXPECT_EQ(DagOp(f, 1), g) << "f still names g";
  Assign(f, f);
  Assign(g, g);
}

TEST_F(Assignment, OperatorAssignmentCalls) {
  DAG call = newFUNCTION(N("+="), Seq2(N("x"), I(1)));
  EXPECT_TRUE(IsOperatorAssignmentCall(call));
  EXPECT_FALSE(IsOperatorAssignmentCall(newFUNCTION(N("f"), Seq2(N("x"), I(1)))));
}

}  // namespace
