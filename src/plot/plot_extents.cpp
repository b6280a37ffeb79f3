// The plot error capture, which turns an error raised anywhere inside a plot
// operation into a message the operation hands back, and PlotExtents, the
// coordinate ranges of a plot structure measured by the object parsers
// through a point visitor, without building plot records.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/errors.h"
#include "eval/execution.h"
#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "plot/plot.h"
#include "simplify/simplify.h"

static const char kExtentsPurpose[] = "extents";
// The sentinels the numeric extents start from: any finite coordinate beats them.
static constexpr double kExtentsLeast = 9.9999999e307, kExtentsGreatest = -9.9999999e307;

// ---------------------------------------------------------------------------
// The capture
// ---------------------------------------------------------------------------

// One plot operation runs at a time (PlotLock), so the buffers are shared.
static char CapturedMessage[kPlotMessageLimit + 1];
static char StoredMessage[kPlotMessageLimit + 1];
// How many captures are open on the thread that holds the plot lock.
static thread_local int CaptureDepth = 0;

// What CapturePlotError throws: the capture that catches it already has the text.
struct PlotCaptureJump {};

static void KeepMessage(char *buffer, const char *message) {
  snprintf(buffer, kPlotMessageLimit + 1, "%.*s", int(kPlotMessageLimit), message != nullptr ? message : "");
}

void CapturePlotError(const char *message) {
  // Without a capture to end at, the message is an ordinary error.
  if (CaptureDepth == 0) userror(message);
  KeepMessage(CapturedMessage, message);
  throw PlotCaptureJump{};
}

void StorePlotError(void *data, const char *message) {
  (void)data;
  KeepMessage(StoredMessage, message);
}

const char *CapturedPlotMessage() { return CapturedMessage; }
const char *StoredPlotMessage() { return StoredMessage; }

namespace {

struct CapturedCall {
  void (*body)(void *);
  void *data;
  bool thrown;  // ended by CapturePlotError
};

// Under CallTrappingErrors: an ordinary error ends at that trap, whose catch
// level keeps the caller's error procedures from running for it; an
// interrupt, an expired time limit or a jump that is no error passes on.
DAG RunCapturedBody(DAG closure) {
  auto *call = reinterpret_cast<CapturedCall *>(closure);
  try {
    call->body(call->data);
  } catch (const PlotCaptureJump &) {
    call->thrown = true;
  }
  return nullptr;
}

struct CaptureDepthScope {
  CaptureDepthScope() { CaptureDepth++; }
  ~CaptureDepthScope() { CaptureDepth--; }
};

}  // namespace

bool RunPlotCaptured(void (*body)(void *), void *data) {
  _ThreadLocalData *state = CurrentThreadState();
  // A captured error is the operation's answer, not the session's latest
  // error; and the trap clears the latest error when its body ends normally,
  // so the session's names are put back whichever way the body ends.
  ErrorNameValues saved = SaveErrorNames(state);
  CapturedCall call{body, data, false};
  int failed = 0;
  {
    CaptureDepthScope depth;
    CallTrappingErrors(RunCapturedBody, reinterpret_cast<DAG>(&call), &failed);
  }
  if (failed && !call.thrown) KeepMessage(CapturedMessage, LastErrorMessage(state));
  RestoreErrorNames(saved, state);
  return !failed && !call.thrown;
}

DAG PlotErrorNode(const char *message) {
  char text[kPlotMessageLimit + 1];
  KeepMessage(text, message);
  DAG sequence = new2(DagTypeBits(EXPSEQ), strinstall(text));
  return new2(DagTypeBits(ERROR), sequence);
}

// ---------------------------------------------------------------------------
// Extents
// ---------------------------------------------------------------------------

namespace {

// The visitor's data; the exact slots are null until the first usable vertex.
struct ExtentsData {
  double numericMax[3];
  double numericMin[3];
  DAG exactMax[3];
  DAG exactMin[3];
};

ExtentsData *DataOf(PlotPointVisitor *visitor) { return static_cast<ExtentsData *>(visitor->data); }

int AxesOf(PlotRecord *plot) { return plot->dimension == 3 ? 3 : 2; }

// Only numbers are compared: a missing vertex's other coordinate (x in
// [x, undefined], FAIL) or a symbolic GRID bound reaches the visitor too.
bool IsUsableCoordinate(DAG c) {
  if (c == nullptr || IsInfinite(c) || c == UndefinedName() || !IsNumericPlotValue(c)) return false;
  return IsImmediate(c) || !IsUndefinedNumber(c);
}

DAG SoftwareFloatOf(double d) { return Simplify(HardwareToSoftwareFloat(d), 1, CurrentThreadState()); }

struct ExtentsCall {
  DAG operands;
  PlotPointVisitor *visitor;
  PlotRecord *plot;
};

// Step through the operands; options are passed over, ANIMATE ends the walk.
void MeasureOperands(void *p) {
  auto *call = static_cast<ExtentsCall *>(p);
  PlotRecord *plot = call->plot;
  DAG operands = call->operands;
  Word n = IsType(operands, EXPSEQ) ? DagLength(operands) : 1;
  for (Word i = 1; i < n; i++) {
    DAG operand = DagOp(operands, i);
    if (!IsType(operand, FUNCTION)) userror(kMsgInvalidStructure);
    DAG head = DagOp(operand, 1);
    if (IsType(head, TABLEREF)) head = DagOp(head, 1);
    if (!IsType(head, NAME)) userror(kMsgInvalidStructure);
    const char *name = DagText(head);
    if (strcmp(name, "ANIMATE") == 0) break;
    const PlotElementRow *row = FindPlotElement(kSectionObject, name);
    if (row != nullptr)
      reinterpret_cast<PlotObjectParser>(row->handler)(plot, DagOp(operand, 2), call->visitor);
  }
}

}  // namespace

void AddNumericVertexExtent(PlotRecord *plot, double x, double y, double z, PlotPointVisitor *visitor) {
  ExtentsData *d = DataOf(visitor);
  const double c[3] = {x, y, z};
  for (int k = 0; k < AxesOf(plot); k++) {
    if (!std::isfinite(c[k])) continue;
    if (c[k] < d->numericMin[k]) d->numericMin[k] = c[k];
    if (c[k] > d->numericMax[k]) d->numericMax[k] = c[k];
  }
}

void AddExactVertexExtent(PlotRecord *plot, DAG x, DAG y, DAG z, PlotPointVisitor *visitor) {
  ExtentsData *d = DataOf(visitor);
  DAG c[3] = {x, y, z};
  int axes = AxesOf(plot);
  if (d->exactMin[0] == nullptr) {
    for (int k = 0; k < axes; k++)
      if (!IsUsableCoordinate(c[k])) return;
    for (int k = 0; k < axes; k++) d->exactMin[k] = d->exactMax[k] = c[k];
    return;
  }
  for (int k = 0; k < axes; k++) {
    if (!IsUsableCoordinate(c[k])) continue;
    if (CompareNumbers(c[k], d->exactMin[k], 0) < 0) d->exactMin[k] = c[k];
    if (CompareNumbers(c[k], d->exactMax[k], 0) > 0) d->exactMax[k] = c[k];
  }
}

DAG PlotExtents(DAG operands, int64_t dimension) {
  PlotLock lock;
  if (!lock.held()) return PlotErrorNode(kMsgPlotReentered);
  // On this frame, so the exact extents stay reachable for the collector.
  ExtentsData data;
  for (int k = 0; k < 3; k++) {
    data.numericMax[k] = kExtentsGreatest;
    data.numericMin[k] = kExtentsLeast;
    data.exactMax[k] = data.exactMin[k] = nullptr;
  }
  PlotPointVisitor visitor{AddNumericVertexExtent, AddExactVertexExtent, &data, kExtentsPurpose};
  // The parsers read only the dimension of the record they are given.
  PlotRecord record{};
  record.dimension = dimension;
  ExtentsCall call{operands, &visitor, &record};
  if (!RunPlotCaptured(MeasureOperands, &call)) {
    if (strcmp(CapturedPlotMessage(), kMsgEmptyPlot) == 0) return operands;
    return PlotErrorNode(CapturedPlotMessage());
  }
  PlotRecord *plot = call.plot;
  int axes = AxesOf(plot);
  // An axis whose every numeric coordinate was a NaN or infinite still holds
  // its starting values, which are no coordinates: it is passed as undefined,
  // so the other axes of those vertices count and it does not.
  bool seen[3] = {false, false, false}, anySeen = false;
  for (int k = 0; k < axes; k++) anySeen |= seen[k] = data.numericMin[k] <= data.numericMax[k];
  if (anySeen) {
    DAG least[3] = {nullptr, nullptr, nullptr}, greatest[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < axes; k++) {
      least[k] = seen[k] ? SoftwareFloatOf(data.numericMin[k]) : UndefinedName();
      greatest[k] = seen[k] ? SoftwareFloatOf(data.numericMax[k]) : UndefinedName();
    }
    AddExactVertexExtent(plot, least[0], least[1], least[2], &visitor);
    AddExactVertexExtent(plot, greatest[0], greatest[1], greatest[2], &visitor);
  }
  // Raised now, after the capture: the caller sees it as an ordinary error.
  if (data.exactMin[0] == nullptr) userror(kMsgEmptyPlot);
  DAG list = newl2(Word(2 * axes + 1), DagTypeBits(EXPSEQ));
  for (int k = 0; k < axes; k++) {
    DagOp(list, Word(2 * k + 1)) = data.exactMin[k];
    DagOp(list, Word(2 * k + 2)) = data.exactMax[k];
  }
  return new2(DagTypeBits(LIST), list);
}
