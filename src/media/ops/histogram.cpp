// rtable_histogram: the values of image data counted into equal-width bins,
// one column per channel, optionally as fractions of the pixel count and
// optionally accumulated. Counts stay 64-bit integers in the result's own
// slots until one finishing pass turns them into doubles.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "media/ops/rotate.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace {

constexpr char kMsgBinsNotPositive[] = "%1 expects its 2nd argument to be a positive integer";
constexpr char kMsgEmptyRange[] = "%1 expects the optional range to be non-empty";

struct Bins {
  double lo, hi;
  int64_t count;
};

// The bin (0-based) of a value: below lo the first, from hi on the last,
// else ((v - lo) / (hi - lo)) * B truncated and clamped. A NaN fails both
// comparisons and lands in the first bin.
inline int64_t BinOf(double v, const Bins &b) {
  if (v < b.lo) return 0;
  if (v >= b.hi) return b.count - 1;
  return TruncateClamped((v - b.lo) / (b.hi - b.lo) * double(b.count), 0, b.count - 1, 0);
}

// An end of range = lo..hi as the option's test takes it: hardware floats
// unchanged when they are in effect, anything else evaluated to a float.
bool RangeEnd(DAG x, double *out, _ThreadLocalData *state) {
  bool hardware = IsType(x, HFLOAT) || (IsType(x, COMPLEX) && IsType(DagOp(x, 1), HFLOAT));
  DAG v = (hardware && UseHardwareFloatsInEffect(state)) ? x : EvalFloat(x);
  if (!IsRealNumberNode(v)) return false;
  if (!IsImmediate(v) && (IsUndefinedNumber(v) || IsInfinite(v))) return false;
  *out = ConvertNumberToDouble(v);
  return true;
}

// True for the name true, so that `normalized = false` (or any other value)
// switches a switch off again.
bool SwitchValue(DAG equation) { return IsNameText(DagOp(equation, 2), "true"); }

// Counting: the element data is K blocks of H*W elements (Fortran_order and
// every 2-D image) or, in C_order with K > 1, channel j mod K at position j.
// Integer[1] samples take their bin from a table of the 256 byte values,
// computed by the same rule.
void CountBytes(const ImageLayout &l, const Bins &b, int64_t *counts) {
  int64_t table[256];
  for (int v = 0; v < 256; v++) table[v] = BinOf(double(v), b);
  const uint8_t *data = static_cast<const uint8_t *>(l.data);
  int64_t pixels = l.h * l.w;
  if (l.cOrder && l.k > 1) {
    for (int64_t p = 0; p < pixels; p++)
      for (int64_t k = 0; k < l.k; k++) counts[k * b.count + table[data[p * l.k + k]]]++;
    return;
  }
  for (int64_t k = 0; k < l.k; k++) {
    const uint8_t *plane = data + k * pixels;
    int64_t *column = counts + k * b.count;
    for (int64_t p = 0; p < pixels; p++) column[table[plane[p]]]++;
  }
}

void CountDoubles(const ImageLayout &l, const Bins &b, int64_t *counts) {
  const double *data = static_cast<const double *>(l.data);
  int64_t pixels = l.h * l.w;
  if (l.cOrder && l.k > 1) {
    for (int64_t p = 0; p < pixels; p++)
      for (int64_t k = 0; k < l.k; k++) counts[k * b.count + BinOf(data[p * l.k + k], b)]++;
    return;
  }
  for (int64_t k = 0; k < l.k; k++) {
    const double *plane = data + k * pixels;
    int64_t *column = counts + k * b.count;
    for (int64_t p = 0; p < pixels; p++) column[BinOf(plane[p], b)]++;
  }
}

DAG NewHistogram(int64_t bins, int64_t channels, bool matrix) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_FLOAT64;
  settings.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false);
  settings.subtype = matrix ? RTABLE_MATRIX : RTABLE_COLUMN;
  settings.order = RTABLE_FORTRAN;
  settings.numDims = matrix ? 2 : 1;
  int64_t bounds[4] = {1, bins, 1, channels};
  return CreateRtable(&settings, nullptr, bounds, 2);
}

}  // namespace

DAG RtableHistogramBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2) RaiseArgumentCountError(head, 2, -1, int64_t(n));
  DAG image = Arg(args, 1);
  if (!IsImageShape(image)) RaiseNotImageArgument(head);
  DAG binArg = Arg(args, 2);
  int64_t bins = 0;
  if (IsImmediate(binArg)) bins = ImmediateValue(binArg);
  else if (IsType(binArg, INTPOS) || IsType(binArg, INTNEG)) bins = IntegerValue(binArg);
  if (bins < 1) KernelException(kMsgBinsNotPositive, head);

  ImageLayout l = ImageLayoutOf(image);
  Bins b = {0, l.code == RTABLE_INTEGER8 ? 256.0 : 1.0, bins};
  bool normalized = false, cumulative = false;
  for (Word i = 3; i <= n; i++) {
    DAG option = Arg(args, i);
    if (IsType(option, EQUATION) && IsType(DagOp(option, 1), NAME)) {
      const char *text = DagText(DagOp(option, 1));
      DAG value = DagOp(option, 2);
      double lo, hi;
      if (std::strcmp(text, "range") == 0 && IsType(value, RANGE) && RangeEnd(DagOp(value, 1), &lo, state) &&
          RangeEnd(DagOp(value, 2), &hi, state)) {
        if (!(lo < hi)) KernelException(kMsgEmptyRange, head);
        b.lo = lo, b.hi = hi;
        continue;
      }
      if (std::strcmp(text, "normalized") == 0) {
        normalized = SwitchValue(option);
        continue;
      }
      if (std::strcmp(text, "cumulative") == 0) {
        cumulative = SwitchValue(option);
        continue;
      }
    } else if (IsNameText(option, "normalized")) {
      normalized = true;
      continue;
    } else if (IsNameText(option, "cumulative")) {
      cumulative = true;
      continue;
    }
    RaiseInvalidImageOption(head, option);
  }

  bool matrix = RtableNumDims(image) == 3;
  DAG result = NewHistogram(bins, l.k, matrix);
  int64_t slots = bins * l.k;
  // Each slot holds an int64_t count, then the double it becomes: the same
  // eight bytes, moved between the two types with memcpy.
  int64_t *counts = static_cast<int64_t *>(RtableData(result));
  std::memset(counts, 0, size_t(slots) * sizeof(int64_t));
  if (l.code == RTABLE_INTEGER8) CountBytes(l, b, counts);
  else CountDoubles(l, b, counts);

  int64_t pixels = l.h * l.w;
  double t = !normalized ? 1.0 : pixels == 0 ? 0.0 : 1 / double(pixels);
  for (int64_t k = 0; k < l.k; k++) {
    int64_t *column = counts + k * bins;
    double previous = 0;
    for (int64_t j = 0; j < bins; j++) {
      double value = double(column[j]) * t;
      if (cumulative && j > 0) value += previous;
      previous = value;
      std::memcpy(&column[j], &value, sizeof value);
    }
  }
  return result;
}
