// rtable_scale: image data resampled to a new height and width, or audio data
// to a new number of samples, by cubic B-spline smoothing or nearest-neighbour
// sampling. Strong B-spline reductions are split into several milder steps,
// so that one four-tap kernel serves every factor.
#include <algorithm>
#include <cmath>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "media/media.h"
#include "media/ops/ops.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgScaleData[] =
    "%1 expects its 1st argument to be of type dense rectangular H x W Array or Matrix, H x W x 3 Array, or H x W "
    "x 4 Array of integer[1] or float[8] or dense Vector, 1-dimensional Array, or rectangular N x C Array or Matrix "
    "of float[8], with two or three attributes (sample rate, bits per second, and format)";
constexpr char kMsgScaleSecond[] =
    "%1 expects its 2nd argument to be of type integer..integer or numeric, but received %2";
constexpr char kMsgScaleThird[] =
    "%1 expects its 3rd argument to be of type integer..integer or numeric, but received %2";
constexpr char kMsgScaleTooSmall[] = "image or audio data too small to scale down";

// The builtin's own step factor: a B-spline reduction below 1/2.5 is split.
constexpr double kBuiltinStepFactor = 2.5;
// Each deeper level of splitting allows a little more, so the recursion ends.
constexpr double kStepFactorGrowth = 1.04;
// No rtable can hold an extent this large: refused as the allocation would
// be, before any bound or product is formed from it.
constexpr double kExtentLimit = 4611686018427387904.0;  // 2^62

enum class ScaleData { kNone, kAudio, kImage };

// An immediate integer, INTPOS, INTNEG, RATIONAL, FLOAT or HFLOAT that is
// neither infinite nor undefined.
bool IsFiniteRealNumber(DAG x) {
  if (!IsRealNumberNode(x)) return false;
  return !IsNode(x) || (!IsUndefinedNumber(x) && !IsInfinite(x));
}

// The audio test comes first: a float[8] image with numeric attributes is
// audio data.
ScaleData ClassifyScaleData(DAG data) {
  if (!IsType(data, RTABLE) || !RtableIsPlainRect(data)) return ScaleData::kNone;
  int dims = RtableNumDims(data);
  DAG attributes = RtableAttributes(data);
  if ((dims == 1 || dims == 2) && RtableDatatypeCodeOf(data) == RTABLE_FLOAT64 && IsType(attributes, EXPSEQ) &&
      DagLength(attributes) >= 3) {
    Word checked = std::min<Word>(DagLength(attributes) - 1, 3);
    bool numeric = true;
    for (Word i = 1; i <= checked; i++) numeric = numeric && IsFiniteRealNumber(DagOp(attributes, i));
    if (numeric) return ScaleData::kAudio;
  }
  return IsImageShape(data) ? ScaleData::kImage : ScaleData::kNone;
}

[[noreturn]] void RaiseExtentTooLarge() { KernelException(kMsgRtableNoMemory); }

// A new extent from a size argument: given by a range, or the extent n times
// a factor.
struct ScaleSize {
  bool fromRange = false;
  // An extent no rtable can hold: refused only once every argument and the
  // extents of zero have been checked, as the allocation would refuse it.
  bool tooLarge = false;
  uint64_t extent = 0;
  double factor = 0;
};

// False when the argument is neither an integer range lo..hi with lo <= hi nor
// a positive finite real number.
bool ReadScaleSize(DAG arg, uint64_t n, ScaleSize *size, _ThreadLocalData *state) {
  if (IsType(arg, RANGE) && IsInteger(DagOp(arg, 1)) && IsInteger(DagOp(arg, 2))) {
    int64_t lower = IntegerValue(DagOp(arg, 1)), upper = IntegerValue(DagOp(arg, 2));
    if (lower <= upper) {
      __int128 length = __int128(upper) - lower + 1;
      size->fromRange = true;
      size->tooLarge = length >= __int128(1) << 62;
      size->extent = size->tooLarge ? 0 : uint64_t(length);
      size->factor = double(length) / double(n);
      return true;
    }
  }
  // A complex hardware float stays as it is: it is not a real number.
  if (IsType(arg, COMPLEX) && IsType(DagOp(arg, 1), HFLOAT) && UseHardwareFloatsInEffect(state)) return false;
  double f;
  if (!ImageNumberArgument(arg, &f, state)) return false;
  // A factor of 0 or below, or NaN, gives no extent (and a negative one would
  // never end the splitting).
  if (!(f > 0)) return false;
  size->fromRange = false;
  size->factor = f;
  return true;
}

void SetExtentOfFactor(uint64_t n, ScaleSize *size) {
  double extent = double(n) * size->factor + 0.5;
  size->tooLarge = !(extent < kExtentLimit);
  size->extent = size->tooLarge ? 0 : uint64_t(extent);
}

bool IsZeroExtent(const ScaleSize &size) { return !size.tooLarge && size.extent == 0; }

// How many steps keep each step's factor at 1/x or more.
int StepCount(double factor, double x) {
  int j = 1;
  for (double g = factor; g < 1 / x; g *= x) j++;
  return j;
}

// The last bound of a dimension of extent m from lower.
int64_t UpperBoundFor(int64_t lower, uint64_t m) {
  int64_t upper;
  if (__builtin_add_overflow(lower, int64_t(m) - 1, &upper)) RaiseExtentTooLarge();
  return upper;
}

DAG ScaleRtable(DAG name, DAG args, double x, _ThreadLocalData *state) {
  Word count = ArgCount(args);
  if (count < 2) RaiseArgumentCountError(name, 2, -1, int64_t(count));
  DAG data = Arg(args, 1);
  ScaleData kind = ClassifyScaleData(data);
  if (kind == ScaleData::kNone) KernelException(kMsgScaleData, name);
  int dims = RtableNumDims(data);
  uint64_t n1 = uint64_t(RtableExtent(data, 1));
  uint64_t n2 = dims >= 2 ? uint64_t(RtableExtent(data, 2)) : 1;
  uint64_t k = dims == 3 ? uint64_t(RtableExtent(data, 3)) : 1;
  ScaleSize first, second;
  if (!ReadScaleSize(Arg(args, 2), n1, &first, state)) KernelException(kMsgScaleSecond, name, Arg(args, 2));
  if (!first.fromRange) SetExtentOfFactor(n1, &first);
  double f1 = first.factor;
  Word options = 3;
  bool thirdIsSize = count >= 3 && !IsType(Arg(args, 3), EQUATION);
  if (thirdIsSize) {
    if (!ReadScaleSize(Arg(args, 3), n2, &second, state)) KernelException(kMsgScaleThird, name, Arg(args, 3));
    options = 4;
  } else {
    second.factor = f1;
  }
  double f2 = second.factor;
  bool bspline = true;
  for (Word i = options; i <= count; i++) {
    DAG option = Arg(args, i);
    if (IsType(option, EQUATION) && IsNameText(DagOp(option, 1), "method") &&
        (IsNameText(DagOp(option, 2), "bspline") || IsNameText(DagOp(option, 2), "nearest")))
      bspline = IsNameText(DagOp(option, 2), "bspline");
    else
      RaiseInvalidImageOption(name, option);
  }
  if (!second.fromRange) SetExtentOfFactor(n2, &second);
  if (IsZeroExtent(first) || IsZeroExtent(second)) KernelException(kMsgScaleTooSmall);
  if (first.tooLarge || second.tooLarge) RaiseExtentTooLarge();
  uint64_t m1 = first.extent, m2 = second.extent;
  // A source without elements has nothing to sample from: every tap would lie
  // outside it.
  if (n1 == 0 || (kind == ScaleData::kImage && n2 == 0)) KernelException(kMsgScaleTooSmall);
  // A B-spline reduction stronger than 1/x is done in milder steps, each by
  // the same four-tap kernel: a deeper level makes the source of this one.
  DAG source = data;
  DAG intermediate = nullptr;
  if (bspline) {
    int steps = std::max(StepCount(f1, x), StepCount(f2, x));
    if (steps >= 2) {
      double s1 = m1 == n1 ? 1 : std::pow(f1, 1.0 / steps);
      double s2 = m2 == n2 ? 1 : std::pow(f2, 1.0 / steps);
      DAG stepArgs = ShallowCopyDag(args);
      DagOp(stepArgs, 2) = Simplify(HardwareToSoftwareFloat(f1 / s1), 1, state);
      if (thirdIsSize) DagOp(stepArgs, 3) = Simplify(HardwareToSoftwareFloat(f2 / s2), 1, state);
      intermediate = ScaleRtable(name, stepArgs, kStepFactorGrowth * x, state);
      source = intermediate;
      n1 = uint64_t(RtableExtent(source, 1));
      n2 = dims >= 2 ? uint64_t(RtableExtent(source, 2)) : 1;
      f1 = double(m1) / double(n1);
      f2 = double(m2) / double(n2);
    }
  }
  // Unchanged extents answer the source itself, with no copy.
  if (m1 == n1 && m2 == n2) return source;
  RtableSettings settings;
  GetRtableSettings(&settings, source, 0);
  settings.numDims = dims;
  settings.indexFunctions = EmptyExpseq;
  int64_t bounds[6];
  bounds[0] = RtableLowerBound(source, 1);
  bounds[1] = UpperBoundFor(bounds[0], m1);
  if (dims >= 2) {
    bounds[2] = RtableLowerBound(source, 2);
    bounds[3] = kind == ScaleData::kImage ? UpperBoundFor(bounds[2], m2) : RtableUpperBound(source, 2);
  }
  if (dims == 3) {
    bounds[4] = RtableLowerBound(source, 3);
    bounds[5] = RtableUpperBound(source, 3);
  }
  DAG result = CreateRtable(&settings, nullptr, bounds, 2);
  bool cOrder = RtableIsCOrder(source);
  const void *from = RtableData(source);
  void *to = RtableData(result);
  if (kind == ScaleData::kImage) {
    ImageScaleKernel kernel;
    if (RtableDatatypeCodeOf(source) == RTABLE_INTEGER8)
      kernel = bspline ? (cOrder ? ScaleBSplineInt8RowMajor : ScaleBSplineInt8ColumnMajor)
                       : (cOrder ? ScaleNearestInt8RowMajor : ScaleNearestInt8ColumnMajor);
    else
      kernel = bspline ? (cOrder ? ScaleBSplineFloat64RowMajor : ScaleBSplineFloat64ColumnMajor)
                       : (cOrder ? ScaleNearestFloat64RowMajor : ScaleNearestFloat64ColumnMajor);
    kernel(n1, n2, k, m1, f1, m2, f2, from, to);
  } else if (n2 > 0) {
    AudioScaleKernel kernel = bspline ? (cOrder ? ScaleBSplineAudioRowMajor : ScaleBSplineAudioColumnMajor)
                                      : (cOrder ? ScaleNearestAudioRowMajor : ScaleNearestAudioColumnMajor);
    kernel(n1, n2, m1, f1, from, to);
  }
  // Nothing else holds the intermediate: it goes at once, not at the next
  // collection.
  if (intermediate != nullptr && intermediate != data) DisposeRtable(intermediate);
  return result;
}

}  // namespace

DAG RtableScaleBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  return ScaleRtable(head, args, kBuiltinStepFactor, state);
}
