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
    savedLevel = state->stopDepth;
    savedContext = state->pendingStop;
    procedure = state->baseActivation;
    procedure.parent = &state->baseActivation;
    procedure.procname = naminstall("p");
    frame->activation = &procedure;
    frame->depth = 40;
  }
  void TearDown() override {
    frame->activation = savedActivation;
    frame->depth = savedDepth;
    state->stopDepth = savedLevel;
    state->pendingStop = savedContext;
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
  state->stopDepth = 0;
  DAG args = Args("1, x");
  EXPECT_EQ(Debug(args), EmptyExpseq);
  EXPECT_EQ(state->stopDepth, 40);
  EXPECT_EQ(state->pendingStop, args);
}

TEST_F(DebugStop, LeavesAStopAtTheSameDepthOrDeeper) {
  for (int64_t level : {40, 55}) {
    state->stopDepth = level;
    state->pendingStop = EmptyExpseq;
    EXPECT_EQ(Debug(Args("2")), EmptyExpseq);
    EXPECT_EQ(state->stopDepth, level);
    EXPECT_EQ(state->pendingStop, EmptyExpseq);
  }
}

}  // namespace
