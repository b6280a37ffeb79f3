// The layout driver: the root box with and without labels, the stacked label
// definitions, edit mode, a device that refuses to begin, and the trap: a
// failed layout ends with the code of its cause and leaves nothing behind.
#include "typeset_test_support.h"

#include <cstring>

#include "eval/errors.h"
#include "store/heap.h"

// The dispatcher, whose routines the driver calls.

using typeset_test::Parsed;

namespace {

// What the probe device's label measuring does.
enum Fault { kNoFault, kTypesetMemory, kKernelError, kHeapExhausted, kNonsenseHook, kAbandonUnderErrorProc, kInterrupt };
Fault LabelFault = kNoFault;

void IgnoreError(const char *, void *) {}

int FailingMeasure(FmtInfo *fi, const char *text, int fontClass, int level, Box *box) {
  if (fontClass == kFontLabel) {
    switch (LabelFault) {
      case kTypesetMemory: RaiseXPPError(kXppOutOfMemory); break;
      case kKernelError: KernelException("no such thing");
      case kHeapExhausted: RaiseStoreError(kMsgOutOfMemory);
      case kNonsenseHook: RaiseXPPError(0); break;
      case kInterrupt:
        CurrentThreadState()->ErrorKind = kErrorInterrupted;
        KernelException("interrupted");
      case kAbandonUnderErrorProc:
        // A kernel routine in the middle of its work when memory runs out.
        PushErrorProc(IgnoreError, nullptr, CurrentThreadState());
        RaiseXPPError(kXppOutOfMemory);
        break;
      default: break;
    }
  }
  return XPPCharDevice.measureText(fi, text, fontClass, level, box);
}

int RefusingBegin(FmtInfo *, XPPArgs *) { return kXppNoFonts; }

XPPDevice Probe(bool refuse) {
  XPPDevice d = XPPCharDevice;
  d.measureText = FailingMeasure;
  if (refuse) d.beginFormat = RefusingBegin;
  return d;
}
const XPPDevice ProbeDevice = Probe(false);
const XPPDevice RefusingDevice = Probe(true);

// Four calls share one wide subexpression, which becomes %1.
const char *kOneLabel = "[g(f(aaaaaaaaaaaaaaaaaaaaaa)), h(f(aaaaaaaaaaaaaaaaaaaaaa)), k(f(aaaaaaaaaaaaaaaaaaaaaa)),"
                        " m(f(aaaaaaaaaaaaaaaaaaaaaa))]";

class LayoutDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { fi = newFmtInfo(&ProbeDevice); }
  void TearDown() override {
    LabelFault = kNoFault;
    deleteFmtInfo(fi);
    XPPCharDevice.releaseGlyphCache(nullptr);
  }
  Box *Root() { return fi->lineTable->rootSlot->box; }
  FmtInfo *fi = nullptr;
};

TEST_F(LayoutDriverTest, AnExpressionWithoutLabelsIsItsOwnRoot) {
  DAG x = Parsed("[a, b]");
  ASSERT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
  EXPECT_EQ(fi->errorCode, kXppOk);
  ASSERT_NE(fi->lineTable, nullptr);
  ASSERT_NE(Root(), nullptr);
  EXPECT_EQ(Root()->kind, LIST);
  EXPECT_EQ(Root()->dag, x);
  EXPECT_EQ(fi->lineTable->rootSlot->dx, 0);
  EXPECT_EQ(fi->pathState, 1u);
  EXPECT_EQ(fi->boxTab, nullptr);  // the box table lives for one layout
}

TEST_F(LayoutDriverTest, LabelDefinitionsAreStackedUnderTheExpression) {
  DAG x = Parsed(kOneLabel);
  DAG shared = DagOp(DagOp(DagOp(DagOp(x, 1), 1), 2), 1);  // f(aaa...)
  ASSERT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
  Box *lines = Root();
  ASSERT_EQ(lines->kind, BOX_LINES);
  EXPECT_EQ(lines->dag, x);
  ASSERT_EQ(lines->childCount, 2);
  EXPECT_EQ(lines->glyphCount, 0);
  Box *expression = lines->children[0].box;
  ASSERT_NE(expression, nullptr);
  EXPECT_EQ(expression->kind, LIST);
  EXPECT_EQ(lines->height, expression->height);
  EXPECT_EQ(lines->ascent, expression->ascent);
  EXPECT_TRUE(lines->style & kStyleHasBreak);
  Box *definition = lines->children[1].box;
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->kind, ASSIGN);
  EXPECT_EQ(lines->children[1].dx, expression->width);
  EXPECT_EQ(lines->children[1].dy, 0);
  EXPECT_EQ(lines->width, expression->width + definition->width);
  ASSERT_EQ(definition->childCount, 2);
  Box *label = definition->children[0].box;
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->kind, NAME);
  EXPECT_STREQ(label->text, "%1");
  Box *full = definition->children[1].box;
  ASSERT_NE(full, nullptr);
  EXPECT_NE(full, label);
  EXPECT_EQ(full->dag, shared);
  ASSERT_EQ(definition->glyphCount, 1);
  EXPECT_EQ(definition->glyphs[0].box->kind, GLYPH_ASSIGN);
}

TEST_F(LayoutDriverTest, LaterDefinitionsShowEarlierLabelsInFull) {
  // The inner call is labelled first, the outer one (holding it) second.
  DAG x = Parsed("[g(F(f(aaaaaaaaaaaaaaaaaaaaaa), bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb)),"
                 " h(F(f(aaaaaaaaaaaaaaaaaaaaaa), bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb)),"
                 " k(F(f(aaaaaaaaaaaaaaaaaaaaaa), bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb)),"
                 " f(aaaaaaaaaaaaaaaaaaaaaa), f(aaaaaaaaaaaaaaaaaaaaaa)]");
  LabelReport report{0, 0, nullptr};
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.userData = &report;
  ASSERT_EQ(FormatDAG(fi, x, &args), kXppOk);
  ASSERT_EQ(report.labelCount, 2);
  DAG inner = report.labelDags[0], outer = report.labelDags[1];
  free(report.labelDags);
  Box *lines = Root();
  ASSERT_EQ(lines->kind, BOX_LINES);
  ASSERT_EQ(lines->childCount, 3);
  // %2 := F(%1, b...): the first label still stood when it was laid out.
  Box *second = lines->children[2].box->children[1].box;
  EXPECT_EQ(second->dag, outer);
  EXPECT_STREQ(lines->children[2].box->children[0].box->text, "%2");
  Box *args2 = second->children[1].box;  // the argument sequence
  ASSERT_NE(args2, nullptr);
  ASSERT_GE(args2->childCount, 1);
  EXPECT_STREQ(args2->children[0].box->text, "%1");
  // %1 := f(aaa...) in full.
  EXPECT_STREQ(lines->children[1].box->children[0].box->text, "%1");
  EXPECT_EQ(lines->children[1].box->children[1].box->dag, inner);
  EXPECT_EQ(lines->children[1].dx + lines->children[1].box->width, lines->children[2].dx);
}

TEST_F(LayoutDriverTest, EditModeMakesNoLabelsAndKeepsPaths) {
  fi->editMode = 1;
  ASSERT_EQ(FormatDAG(fi, Parsed(kOneLabel), nullptr), kXppOk);
  EXPECT_EQ(Root()->kind, LIST);
  EXPECT_EQ(fi->labelling, 0);
  EXPECT_EQ(fi->pathState, 0u);
  // The root is no operand of anything.
  EXPECT_EQ(fi->lineTable->rootSlot->operandPath, nullptr);
  EXPECT_NE(Root()->children[0].operandPath, nullptr);
}

TEST_F(LayoutDriverTest, ADeviceThatCannotBeginGivesItsOwnCode) {
  FmtInfo *refusing = newFmtInfo(&RefusingDevice);
  EXPECT_EQ(FormatDAG(refusing, Parsed("a + b"), nullptr), kXppNoFonts);
  EXPECT_EQ(refusing->lineTable, nullptr);
  deleteFmtInfo(refusing);
}

// A host's missing expression is refused by every device's entry point,
// before anything is laid out.
TEST_F(LayoutDriverTest, NoExpressionIsRefusedOnEveryDevice) {
  EXPECT_EQ(FormatDAG(fi, nullptr, nullptr), kXppInvalidArguments);
  EXPECT_EQ(fi->lineTable, nullptr);
  auto ignore = [](void *, int) { return 0; };
  EXPECT_EQ(xppChar(nullptr, nullptr, ignore, nullptr, 0, nullptr), kXppInvalidArguments);
  EXPECT_EQ(xppLaTeX(nullptr, nullptr, 1, ignore, nullptr), kXppInvalidArguments);
}

struct TrapCase {
  Fault fault;
  int errorCode;
};

TEST_F(LayoutDriverTest, AFailedLayoutEndsAtTheTrapWithItsCause) {
  const TrapCase cases[] = {
      {kTypesetMemory, kXppOutOfMemory},
      {kKernelError, kXppInternalError},
      {kHeapExhausted, kXppOutOfMemory},
      {kNonsenseHook, kXppInternalError},
      {kAbandonUnderErrorProc, kXppOutOfMemory},
  };
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = Parsed(kOneLabel);
  for (const TrapCase &c : cases) {
    // A good layout first, so that a failure must clear what it left.
    LabelFault = kNoFault;
    ASSERT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
    int64_t procs = state->errorProcTop - state->errorProcBase;
    int32_t level = state->catchLevel;
    LabelFault = c.fault;
    EXPECT_EQ(FormatDAG(fi, x, nullptr), kXppInternalError) << c.fault;
    EXPECT_EQ(fi->errorCode, c.errorCode) << c.fault;
    EXPECT_EQ(fi->lineTable, nullptr);
    EXPECT_EQ(fi->boxTab, nullptr);
    EXPECT_EQ(state->errorProcTop - state->errorProcBase, procs);
    EXPECT_EQ(state->catchLevel, level);
    EXPECT_EQ(state->ErrorKind, kErrorOrdinary);
    // The hook is gone: an allocator's complaint now only returns.
    RaiseXPPError(kXppOutOfMemory);
  }
  // And the record lays out again.
  LabelFault = kNoFault;
  EXPECT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
  EXPECT_EQ(fi->errorCode, kXppOk);
}

TEST_F(LayoutDriverTest, AnInterruptDuringTheLayoutEndsTheCallersComputationToo) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = Parsed(kOneLabel);
  int64_t procs = state->errorProcTop - state->errorProcBase;
  LabelFault = kInterrupt;
  int jump = RunTrapped([&] { FormatDAG(fi, x, nullptr); });
  EXPECT_EQ(jump, kJumpError);
  EXPECT_EQ(state->ErrorKind, kErrorInterrupted);
  state->ErrorKind = kErrorOrdinary;
  // Cleaned up on the way out.
  EXPECT_EQ(fi->lineTable, nullptr);
  EXPECT_EQ(fi->boxTab, nullptr);
  EXPECT_EQ(fi->errorCode, kXppInternalError);
  EXPECT_EQ(state->errorProcTop - state->errorProcBase, procs);
  RaiseXPPError(kXppOutOfMemory);  // the hook is gone
  LabelFault = kNoFault;
  EXPECT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
}

TEST_F(LayoutDriverTest, ACallFromInsideATypesettingCallAnswersAtOnce) {
  TypesetLock held;
  ASSERT_TRUE(held.held());
  EXPECT_EQ(FormatDAG(fi, Parsed("a"), nullptr), kXppInternalError);
}

}  // namespace
