// Operator assignments through the C API: the increment shortcut (no node
// built, protected and unassigned names refused), the general path past the
// immediate range, the watch report, and the refused remember-table entry.
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }
DAG N(const char *text) { return naminstall(text); }
DAG Args(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }

template <class F>
std::string ErrorOf(F f) {
  int code = RunTrapped(f);
  return code == kJumpError ? LastErrorMessage(CurrentThreadState()) : "";
}

// Runs the tests deep enough that no assignment is shown.
class OperatorAssignment : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    saved = state->currentCatchFrame->depth;
    state->currentCatchFrame->depth = 50;
    KernelOptions.maxListAssign = 100;
  }
  void TearDown() override {
    state->currentCatchFrame->depth = saved;
    *WatchedVariablesSlot(state) = nullptr;
    state->stopDepth = 0;
    state->pendingStop = nullptr;
    state->ErrorKind = 0;
  }
  _ThreadLocalData *state = nullptr;
  int32_t saved = 0;
};

TEST_F(OperatorAssignment, IncrementShortcutBuildsNothing) {
  DAG x = N("opassign_counter");
  DagOp(x, 1) = I(5);
  DAG plus = Args(x, I(1));
  DAG one = new2(DagTypeBits(EXPSEQ), x);
  AddAssign(nullptr, plus, 0, state);  // settle any first-use installs
  DAG minus = Args(x, I(3));
  int64_t before = NormalWordCount.load();
  EXPECT_EQ(AddAssign(nullptr, one, 1, state), I(6)) << "x++ answers the old value";
  EXPECT_EQ(NormalWordCount.load(), before) << "the shortcut allocates no node";
  EXPECT_EQ(DagOp(x, 1), I(7));
  EXPECT_EQ(AddAssign(nullptr, plus, 0, state), I(8)) << "x += 1 answers the new value";
  EXPECT_EQ(NormalWordCount.load(), before);
  EXPECT_EQ(SubtractAssign(nullptr, minus, 0, state), I(5));
  EXPECT_EQ(SubtractAssign(nullptr, one, 1, state), I(5));
  EXPECT_EQ(DagOp(x, 1), I(4));
  EXPECT_EQ(NormalWordCount.load(), before) << "nor do the decrements";
  DagOp(x, 1) = nullptr;
}

TEST_F(OperatorAssignment, PastTheImmediateRange) {
  DAG x = N("opassign_big");
  DagOp(x, 1) = I(kMaxImmediate);
  DAG r = AddAssign(nullptr, Args(x, I(1)), 0, state);
  EXPECT_TRUE(IsType(r, INTPOS)) << "2^62 is a big integer";
  EXPECT_EQ(DagOp(x, 1), r);
  DagOp(x, 1) = nullptr;
}

TEST_F(OperatorAssignment, RefusedTargets) {
  DAG x = N("opassign_unassigned");
  EXPECT_EQ(ErrorOf([&] { AddAssign(nullptr, Args(x, I(1)), 0, state); }), "recursive operator assignment");
  DAG p = newLocalName("P", I(1), N("protected"));
  EXPECT_EQ(ErrorOf([&] { AddAssign(nullptr, Args(p, I(1)), 0, state); }),
            "attempting to assign to `P` which is protected.  Try declaring `local P`; see ?protect for details.");
  EXPECT_EQ(DagOp(p, 1), I(1)) << "the protected name keeps its value";
  std::string count = ErrorOf([&] { AddAssign(nullptr, new4(DagTypeBits(EXPSEQ), x, I(1), I(2)), 0, state); });
  EXPECT_NE(count.find("expects 1 or 2 arguments, but received 3"), std::string::npos) << count;
}

TEST_F(OperatorAssignment, WatchedNameStopsTheDebugger) {
  DAG x = N("opassign_watched");
  DagOp(x, 1) = I(1);
  *WatchedVariablesSlot(state) = new2(DagTypeBits(EXPSEQ), x);
  state->stopDepth = 0;
  AddAssign(nullptr, Args(x, I(1)), 0, state);
  EXPECT_EQ(state->stopDepth, 999999999);
  DAG report = state->pendingStop;
  ASSERT_TRUE(IsType(report, EXPSEQ));
  DAG list = DagOp(report, 1);
  ASSERT_TRUE(IsType(list, LIST));
  DAG items = DagOp(list, 1);
  EXPECT_EQ(DagOp(items, 1), N("DEBUGWATCH"));
  // Quoted: the debugger's call evaluates it back to the name.
  ASSERT_TRUE(IsType(DagOp(items, 2), UNEVAL));
  EXPECT_EQ(DagOp(DagOp(items, 2), 1), x);
  EXPECT_EQ(DagOp(items, 3), I(2));

  // A plain top-level statement (depth 2 or less) reports nothing.
  state->stopDepth = 0;
  state->pendingStop = nullptr;
  state->currentCatchFrame->depth = 2;
  AddAssign(nullptr, Args(x, I(1)), 0, state);
  EXPECT_EQ(state->stopDepth, 0);
  EXPECT_EQ(state->pendingStop, nullptr);
  DagOp(x, 1) = nullptr;
}

TEST_F(OperatorAssignment, SeedWarnsOnce) {
  ClearRecordedWarnings();
  DAG seed = N("_seed");
  DAG target = seed, value = I(3);
  RunTrapped([&] { AssignValue(&target, &value, 0, kAssignFlagsStatementPair, state); });
  RunTrapped([&] { AssignValue(&target, &value, 0, kAssignFlagsStatementPair, state); });
  int64_t deprecations = 0;
  for (int64_t i = 0; i < RecordedWarningCount(); i++)
    deprecations += std::string(RecordedWarningAt(i).text).find("_seed is deprecated") != std::string::npos;
  EXPECT_EQ(deprecations, 1);
  EXPECT_EQ(DagOp(seed, 1), nullptr) << "_seed itself receives no value";
}

}  // namespace
