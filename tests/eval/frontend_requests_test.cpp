// Requests to the front end through InterfaceCallback: where INTERFACE_ADML
// goes and the printlevel it is sent with; the output forms of PRINT and
// RESULT by prettyprint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "print/print.h"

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

std::string *SeenRequest = nullptr;

void AppendChar(void *data, int ch) { static_cast<std::string *>(data)->push_back(char(ch)); }
void IgnoreError(void *, const char *) {}

DAG RecordRequest(void *, DAG request) {
  SeenRequest->clear();
  PrintKovra(request, AppendChar, IgnoreError, 0, 0, nullptr, SeenRequest);
  return EmptyExpseq;
}

DAG HalfTable() {
  DAG t = new4(DagTypeBits(TABLE), nullptr, naminstall("false"), newhashtab(8));
  TableInsert(DagOp(t, 3), (Word)ImmediateInt(1), (Word)NewHFloat(0.5));
  return t;
}

// Level 0 sends the kernel's own forms, negative levels the line form, and
// from 1 on the display forms; PRINT from a host without a mode word also
// shows the names among its arguments by their values. (RESULT, sent only
// while a top-level statement shows its result, is in the language cases.)
TEST(FrontEndRequests, PrintReachesTheFrontEndInTheFormOfItsLevel) {
  _ThreadLocalData *state = CurrentThreadState();
  IFVars *vars = CurrentIFVars();
  int64_t savedLevel = vars->prettyprint;
  int savedMode = InitKovraMode;
  int64_t savedKind = InterfaceKind;
  DAG t = naminstall("fr_table");
  DagOp(t, 1) = HalfTable();
  struct Case {
    const char *stream;
    int64_t level;
    int mode;
    int64_t kind;
    DAG (*argument)();
    const char *sent;
  } cases[] = {
      {"INTERFACE_PRINT", 0, 0, 0, HalfTable, "INTERFACE_PRINT(table([(1)=.5]))"},
      {"INTERFACE_PRINT", 1, 0, 0, HalfTable, "INTERFACE_PRINT(TABLE([1 = .5],\"pprint0\"))"},
      {"INTERFACE_PRINT", 3, 2, 0, HalfTable, "INTERFACE_PRINT(TABLE([1 = .5],\"pprint0\"))"},
      {"INTERFACE_PRINT", -1, 0, 0, [] { return NewHFloat(2.5); }, "INTERFACE_LPRINT(HFloat(2.50000000000000000))"},
      {"INTERFACE_PRINT", 0, 0, 0, [] { return naminstall("fr_table"); }, "INTERFACE_PRINT(fr_table)"},
      {"INTERFACE_PRINT", 1, 0, 0, [] { return naminstall("fr_table"); },
       "INTERFACE_PRINT(TABLE([1 = .5],\"pprint0\"))"},
      {"INTERFACE_PRINT", 1, 2, 0, [] { return naminstall("fr_table"); }, "INTERFACE_PRINT(fr_table)"},
      // The standard worksheet typesets through its library.
      {"INTERFACE_PRINT", 1, 2, 3, [] { return NewHFloat(2.5); },
       "INTERFACE_PRINT(Typesetting:-mprintslash([2.5],[2.5]))"},
      {"INTERFACE_PRINT", 0, 2, 3, [] { return NewHFloat(2.5); }, "INTERFACE_PRINT(2.5)"},
      {"INTERFACE_PRINT", 1, 0, 3, [] { return ImmediateInt(7); }, "INTERFACE_PRINT(7)"},
  };
  std::string seen;
  SeenRequest = &seen;
  PushInterfaceCallback(RecordRequest, nullptr, state);
  for (const Case &c : cases) {
    vars->prettyprint = c.level;
    InitKovraMode = c.mode;
    InterfaceKind = c.kind;
    seen = "<nothing sent>";
    DAG request = newFUNCTION(naminstall(c.stream), new2(DagTypeBits(EXPSEQ), c.argument()));
    EXPECT_EQ(RunTrapped([&] { InterfaceCallback(request); }), 0) << c.stream << " " << c.level;
    EXPECT_EQ(seen, c.sent) << c.stream << " at prettyprint " << c.level << ", mode " << c.mode;
  }
  PushInterfaceCallback(nullptr, nullptr, state);
  SeenRequest = nullptr;
  vars->prettyprint = savedLevel;
  InitKovraMode = savedMode;
  InterfaceKind = savedKind;
  DagOp(t, 1) = nullptr;
}

}  // namespace
