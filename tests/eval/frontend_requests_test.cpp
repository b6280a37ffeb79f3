// Requests to the front end through InterfaceCallback: where INTERFACE_ADML
// goes and the printlevel it is sent with.
#include <gtest/gtest.h>

#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"

namespace {

ActivationRecord *FrameActivation(_ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  return frame != nullptr && frame->activation != nullptr ? frame->activation : &state->baseActivation;
}

std::vector<int32_t> *SeenPrintlevels = nullptr;

DAG RecordPrintlevel(void *, DAG) {
  SeenPrintlevels->push_back(FrameActivation(CurrentThreadState())->printlevel);
  return EmptyExpseq;
}

DAG FailingFrontEnd(void *, DAG) { KernelException("front end failed"); }

// An ADML request made at nesting depth d reaches the front end with the
// printlevel l unchanged while d < 4 l + 6, and with d / 4 otherwise; the
// printlevel is the old one afterwards, also when the front end fails.
TEST(FrontEndRequests, AdmlRaisesThePrintlevelBelowTheDisplayBound) {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_NE(state->currentCatchFrame, nullptr);
  ActivationRecord *activation = FrameActivation(state);
  int32_t savedDepth = state->currentCatchFrame->depth;
  int32_t savedPrintlevel = activation->printlevel;
  struct Case {
    int32_t depth, printlevel, seen;
  } cases[] = {
      {9, 1, 1},    // bound 10: shown as it is
      {10, 1, 2},   // at the bound: 10 / 4
      {23, 1, 5},   // 23 / 4
      {13, 2, 2},   // bound 14
      {14, 2, 3},   // 14 / 4
  };
  std::vector<int32_t> seen;
  SeenPrintlevels = &seen;
  PushInterfaceCallback(RecordPrintlevel, nullptr, state);
  DAG request = newFUNCTION(naminstall("INTERFACE_ADML"), new2(DagTypeBits(EXPSEQ), ImmediateInt(1)));
  for (const Case &c : cases) {
    state->currentCatchFrame->depth = c.depth;
    activation->printlevel = c.printlevel;
    seen.clear();
    InterfaceCallback(request);
    ASSERT_EQ(seen.size(), 1u) << "depth " << c.depth;
    EXPECT_EQ(seen[0], c.seen) << "depth " << c.depth << ", printlevel " << c.printlevel;
    EXPECT_EQ(activation->printlevel, c.printlevel) << "restored after the send";
  }
  PushInterfaceCallback(FailingFrontEnd, nullptr, state);
  state->currentCatchFrame->depth = 30;
  activation->printlevel = 1;
  EXPECT_EQ(RunTrapped([&] { InterfaceCallback(request); }), kJumpError);
  EXPECT_EQ(activation->printlevel, 1) << "restored when the front end fails";
  PushInterfaceCallback(nullptr, nullptr, state);
  SeenPrintlevels = nullptr;
  state->currentCatchFrame->depth = savedDepth;
  activation->printlevel = savedPrintlevel;
  state->ErrorKind = 0;
}

}  // namespace
