// libFuzzer target for the plot structures: the input is read as .k text and
// every PLOT or PLOT3D call found in what it holds is simplified, as the
// values reaching the plot entries are, then converted, normalised and
// measured. Refusals come back as errors or error nodes; a finding is a crash,
// a sanitizer report or a hang. Plots with a power of a large integer
// exponent are skipped: the simplifier would compute its value.
#include <cstddef>
#include <cstdint>

#include "eval/errors.h"
#include "plot/plot.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "dotk_fuzz_source.h"

namespace {

// Deep or wide structures are cut short: the plots are what is tested, not
// the walk.
constexpr int kWalkDepth = 48;
constexpr int kPlotsPerInput = 16;
constexpr int64_t kLargestExponent = 64;

using namespace dotk_fuzz;

bool IsPlotCall(DAG x) {
  if (!IsType(x, FUNCTION)) return false;
  DAG head = DagOp(x, 1);
  return IsType(head, NAME) && (IsNameWithText(head, "PLOT") || IsNameWithText(head, "PLOT3D")) &&
         IsType(DagOp(x, 2), EXPSEQ);
}

bool HasLargePower(DAG x, int depth) {
  if (!IsNode(x) || depth > kWalkDepth) return false;
  switch (HeaderType(x[0])) {
    case POWER: {
      DAG e = DagOp(x, 2);
      if (!IsImmediate(e) || ImmediateValue(e) > kLargestExponent || ImmediateValue(e) < -kLargestExponent)
        return true;
      return HasLargePower(DagOp(x, 1), depth + 1);
    }
    case EXPSEQ: case LIST: case SET: case FUNCTION: case EQUATION: case RANGE: case TABLEREF: case UNEVAL:
    case SUM: case PROD: case COMPLEX: case RATIONAL:
      for (Word i = 1; i < DagLength(x); i++)
        if (HasLargePower(DagOp(x, i), depth + 1)) return true;
      return false;
    default:
      return false;
  }
}

void ExercisePlot(DAG plot) {
  DAG operands = DagOp(plot, 2);
  int64_t dimension = IsNameWithText(DagOp(plot, 1), "PLOT3D") ? 3 : 2;
  int code = RunTrapped([&] {
    MemoryArea *area = area_create(kAreaExtraWord, "plot");
    if (area == nullptr) return;
    struct Disposer {
      MemoryArea *area;
      ~Disposer() { area_dispose(area); }
    } disposer{area};
    PlotLock lock;
    RunPlotCaptured([&] { ConvertPlot(operands, dimension, area); });
  });
  if (code != 0 && code != kJumpError) __builtin_trap();
  code = RunTrapped([&] {
    DAG normal = NormalizePlot(operands, dimension);
    // A normal form is a plot structure itself: it must convert again.
    if (!IsType(normal, ERROR) && normal != operands) NormalizePlot(normal, dimension);
  });
  if (code != 0 && code != kJumpError) __builtin_trap();
  code = RunTrapped([&] { PlotExtents(operands, dimension); });
  if (code != 0 && code != kJumpError) __builtin_trap();
}

// The operands of the containers a plot may stand in.
void FindPlots(DAG x, int depth, int *budget) {
  if (!IsNode(x) || depth > kWalkDepth || *budget <= 0) return;
  if (IsPlotCall(x)) {
    (*budget)--;
    if (HasLargePower(x, 0)) return;
    DAG simplified = nullptr;
    if (RunTrapped([&] { simplified = Simplify(x, 1, CurrentThreadState()); }) != 0) return;
    if (IsPlotCall(simplified)) ExercisePlot(simplified);
    return;
  }
  switch (HeaderType(x[0])) {
    case EXPSEQ: case LIST: case SET: case FUNCTION: case EQUATION: case RANGE: case TABLEREF:
    case UNEVAL:
      for (Word i = 1; i < DagLength(x); i++) FindPlots(DagOp(x, i), depth + 1, budget);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = StartObjectStore() != 0;
  // The collector scans this thread's stack up to its recorded base: libFuzzer
  // calls from frames of different depths, so the base is this call's frame.
  if (started) SetKernelStackBase(static_cast<Word *>(__builtin_frame_address(0)));
  if (!started) return 0;
  FuzzSource source = {data, size, 0};
  DAG read = ParseDotK(FuzzNextChar, FuzzQuietEnd, FuzzQuietMessage, FuzzQuietMessage, 0, nullptr, nullptr,
                       nullptr, nullptr, &source, &source);
  int budget = kPlotsPerInput;
  if (!IsType(read, ERROR)) FindPlots(read, 0, &budget);
  return 0;
}
