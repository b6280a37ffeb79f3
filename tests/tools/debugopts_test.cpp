// debugopts on the fields the language cannot see: the state a stop leaves
// for it, the interrupt, and the tables it changes without touching a shared
// sequence.
#include "../builtins/builtin_test_support.h"
#include "eval/execution.h"
#include "tools/debug.h"

using namespace builtin_test;

namespace {

class Debugopts : public BuiltinTest {
 protected:
  void TearDown() override {
    _ThreadLocalData *state = CurrentThreadState();
    state->errorTable = state->watchTable = nullptr;
    state->savedLastError = state->savedLastErrorLocus = state->savedLastException = nullptr;
    state->inDebugger = state->suppressErrorStop = 0;
    state->ErrorKind = 0;
    InterruptAnswer.store(-1);
  }
  static DAG Options(const std::string &text) { return DebugoptsBuiltin(Args(text)); }
};

TEST_F(Debugopts, TheSavedErrorValuesOfAStopAreAnsweredAsTheyAre) {
  _ThreadLocalData *state = CurrentThreadState();
  state->savedLastError = strinstall("boom");
  state->savedLastErrorLocus = ImmediateInt(12);
  EXPECT_EQ(Print(Options("'lasterror', 'lasterrorlocus', 'lastexception'")), "\"boom\", 12, `(none)`");
}

TEST_F(Debugopts, InterruptEndsTheStopAndAsksForAnInterrupt) {
  _ThreadLocalData *state = CurrentThreadState();
  struct Case {
    int64_t inDebugger;
  } cases[] = {{1}, {0}};
  for (const Case &c : cases) {
    state->inDebugger = c.inDebugger;
    state->suppressErrorStop = 1 - c.inDebugger;
    InterruptAnswer.store(-1);
    EXPECT_EQ(Options("interrupt"), EmptyExpseq);
    EXPECT_EQ(state->suppressErrorStop, c.inDebugger);
    EXPECT_EQ(state->inDebugger, 0);
    EXPECT_EQ(state->ErrorKind, 2);
    EXPECT_EQ(InterruptAnswer.load(), 0);
    state->ErrorKind = 0;
  }
}

TEST_F(Debugopts, ASharedTableIsCopiedBeforeItChanges) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG shared = Simplify(new3(DagTypeBits(EXPSEQ), strinstall("a"), strinstall("b")), 1, state);
  state->errorTable = shared;
  Options("adderror = \"c\"");
  EXPECT_EQ(DagLength(shared), 3u);
  EXPECT_EQ(Print(Options("errortable")), "[\"a\", \"b\", \"c\"]");
  Options("delerror = \"a\"");
  EXPECT_EQ(DagLength(shared), 3u);
  Options("delerror = \"b\", delerror = c");
  EXPECT_EQ(state->errorTable, nullptr);
}

TEST_F(Debugopts, TheLastWatchRemovedLeavesNoTable) {
  _ThreadLocalData *state = CurrentThreadState();
  Options("addwatch = dw_a, addwatch = dw_b");
  ASSERT_NE(state->watchTable, nullptr);
  EXPECT_EQ(DagLength(state->watchTable), 3u);
  Options("delwatch = dw_a, delwatch = dw_b");
  EXPECT_EQ(state->watchTable, nullptr);
  // A setting made before a refused option stays.
  EXPECT_NE(Raised([&] { Options("addwatch = dw_a, addwatch = 3"); }), "");
  ASSERT_NE(state->watchTable, nullptr);
  EXPECT_EQ(Print(Options("watchtable")), "[dw_a]");
}

TEST_F(Debugopts, AnEmptyListSetsNoTable) {
  _ThreadLocalData *state = CurrentThreadState();
  Options("watchtable = [dw_a], errortable = [\"e\"]");
  ASSERT_NE(state->watchTable, nullptr);
  ASSERT_NE(state->errorTable, nullptr);
  Options("watchtable = [], errortable = []");
  EXPECT_EQ(state->watchTable, nullptr);
  EXPECT_EQ(state->errorTable, nullptr);
}

TEST_F(Debugopts, StepLevelsAreKeptForTheEndOfTheStop) {
  _ThreadLocalData *state = CurrentThreadState();
  Options("steplevel = -3");
  EXPECT_EQ(state->stepLevel, -3);
  Options("steplevel = 0");
  EXPECT_EQ(state->stepLevel, 0);
}

}  // namespace
