// DEBUG inside a procedure: the stop is recorded for the current depth once,
// and a stop already waiting at that depth or deeper is left as it is.
#include "builtin_test_support.h"
#include "builtins/builtin_cases.h"
#include "eval/execution.h"

using namespace builtin_test;

namespace {

class DebugStop : public BuiltinTest {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    frame = state->currentCatchFrame;
    savedActivation = frame->activation;
    savedDepth = frame->depth;
    savedLevel = state->stepLevel;
    savedContext = state->PendingStopContext;
    procedure = state->baseActivation;
    procedure.parent = &state->baseActivation;
    procedure.procname = naminstall("p");
    frame->activation = &procedure;
    frame->depth = 40;
  }
  void TearDown() override {
    frame->activation = savedActivation;
    frame->depth = savedDepth;
    state->stepLevel = savedLevel;
    state->PendingStopContext = savedContext;
  }
  DAG Debug(DAG args) {
    return ControlBuiltin(260, nullptr, args, naminstall("DEBUG"), state);
  }
  _ThreadLocalData *state;
  CatchFrame *frame;
  ActivationRecord procedure, *savedActivation;
  int32_t savedDepth;
  int64_t savedLevel;
  DAG savedContext;
};

TEST_F(DebugStop, RecordsTheCurrentDepthAndArguments) {
  state->stepLevel = 0;
  DAG args = Args("1, x");
  EXPECT_EQ(Debug(args), EmptyExpseq);
  EXPECT_EQ(state->stepLevel, 40);
  EXPECT_EQ(state->PendingStopContext, args);
}

TEST_F(DebugStop, LeavesAStopAtTheSameDepthOrDeeper) {
  for (int64_t level : {40, 55}) {
    state->stepLevel = level;
    state->PendingStopContext = EmptyExpseq;
    EXPECT_EQ(Debug(Args("2")), EmptyExpseq);
    EXPECT_EQ(state->stepLevel, level);
    EXPECT_EQ(state->PendingStopContext, EmptyExpseq);
  }
}

}  // namespace
