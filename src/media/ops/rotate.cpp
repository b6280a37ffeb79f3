// rtable_rotate: an image turned in place about its centre. Half and quarter
// turns move pixels exactly; the residual angle (at most 45 degrees either
// way) is three shear passes, each a one-dimensional linear resampling of
// every row or every column, with background samples entering at the edges.
#include "media/ops/rotate.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"

namespace {

constexpr char kMsgNotImage[] =
    "%1 expects its 1st argument to be of type dense rectangular H x W Array or Matrix, H x W x 3 Array, or H x W "
    "x 4 Array of integer[1] or float[8]";
constexpr char kMsgAngleNotNumeric[] = "%1 expects its 2nd argument to be numeric";
constexpr char kMsgOptionNotTrueOrFalse[] = "value for %1 option %2 must be true or false";
constexpr char kMsgBackgroundNotNumeric[] = "value for %1 option %2 must be numeric or a list thereof";

constexpr double kTwoPi = 6.283185307179586, kPi = 3.141592653589793, kHalfPi = 1.5707963267948966,
                 kQuarterPi = 0.7853981633974483;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Below this residual the shears would move nothing visible: the image is left as it is.
constexpr double kSmallestResidual = 0.000000001;
// Extent terms are clamped here so that the grown sizes cannot overflow 64 bits
// (real extents are far below it).
constexpr int64_t kExtentTermLimit = int64_t(1) << 60;

// An immediate integer, or an INTNEG, INTPOS, RATIONAL, FLOAT or HFLOAT that
// is neither undefined nor infinite: tested before any evaluation.
bool IsFiniteRealNode(DAG x) {
  if (!IsRealNumberNode(x)) return false;
  return IsImmediate(x) || !(IsUndefinedNumber(x) || IsInfinite(x));
}

// The double of a number that passed IsFiniteRealNode; NaN when evaluation
// leaves no finite real number.
double RotateNumberValue(DAG x, _ThreadLocalData *state) {
  double d;
  return ImageNumberArgument(x, &d, state) ? d : NAN;
}

// Where the lines of one pass lie in the element data: sample j of line i in
// channel k sits at i*lineStep + k*channelStep + j*stride.
struct PassGeometry {
  int64_t length, lines, stride, lineStep, channelStep;
};

PassGeometry GeometryOf(bool cOrder, bool rows, int64_t w, int64_t h, int64_t c) {
  if (cOrder) {
    if (rows) return {w, h, c, w * c, 1};
    return {h, w, w * c, c, 1};
  }
  if (rows) return {w, h, h, 1, h * w};
  return {h, w, 1, h, h * w};
}

// The weights of one line's two taps. For bytes of lines long enough to pay
// for it, the products of every sample value with each weight are tabled once
// per line: the same doubles the products would give, at a load each.
template <typename T>
struct LineWeights {
  double phi, rest;
  explicit LineWeights(int64_t) {}
  void Set(double p) { phi = p, rest = 1 - p; }
  T operator()(T a, T b) const { return a * rest + b * phi; }
};
constexpr int64_t kTabledSamples = 512;  // samples per line from which tables are cheaper
template <>
struct LineWeights<uint8_t> {
  bool tabled;
  double phi = 0, rest = 1, left[256], right[256];
  explicit LineWeights(int64_t samplesPerLine) : tabled(samplesPerLine >= kTabledSamples) {}
  void Set(double p) {
    phi = p, rest = 1 - p;
    if (tabled)
      for (int v = 0; v < 256; v++) left[v] = double(v) * rest, right[v] = double(v) * phi;
  }
  uint8_t operator()(uint8_t a, uint8_t b) const {
    double v = tabled ? left[a] + right[b] : double(a) * rest + double(b) * phi;
    return uint8_t(TruncateClamped(v + kBuiltinRounding, 0, 255, 0));
  }
};

// A work buffer of bytes as a BINARY node of doubles' alignment.
DAG NewWorkBuffer(int64_t bytes) { return newDoubleAligned(Word((bytes + 7) / 8), DagTypeBits(BINARY)); }
void DisposeWorkBuffer(DAG buffer, _ThreadLocalData *state) { dispose(buffer, DagLength(buffer), state); }

// Lines whose samples lie far apart (columns in C_order, rows in
// Fortran_order) are moved a block at a time, so that the block's samples at
// one position, neighbours in memory, share the fetch of a cache line.
constexpr int64_t kBlockBytes = 64;
constexpr int64_t kMaxBlockLines = 64;

int64_t LinesPerBlock(const PassGeometry &g, int64_t c, int64_t elementSize) {
  if (g.stride <= g.lineStep) return 1;
  int64_t interleaved = g.channelStep == 1 ? c : 1;
  int64_t lines = kBlockBytes / (elementSize * interleaved);
  return lines < 1 ? 1 : lines > kMaxBlockLines ? kMaxBlockLines : lines;
}

// One shear pass with factor f over rows or columns. Line i is shifted by
// sigma, accumulated from line 0 by adding f (the order of the sums is part
// of the result). The pass's one buffer holds each line of a block between
// background paddings, then the block's resampled lines. Any padding at least
// as wide as the largest shift gives the same samples, and a shift beyond the
// line's length reads background alone: so the padding is bounded by the
// length and shifts are clamped to the padding.
template <typename T>
void ShearPass(T *data, bool cOrder, bool rows, double f, int64_t w, int64_t h, int64_t c, const T *background,
               _ThreadLocalData *state) {
  PassGeometry g = GeometryOf(cOrder, rows, w, h, c);
  int64_t n = g.length;
  double reach = cOrder ? std::fabs(f) * double(g.lines) / 2 : std::fabs(f) * double(g.lines);
  int64_t pad = TruncateClamped(std::ceil(reach), 0, n, 0) + 2;
  int64_t size = n + 2 * pad;
  int64_t block = LinesPerBlock(g, c, int64_t(sizeof(T)));
  int64_t lanes = block * c;  // lane k*block + l: line l of the block, channel k
  DAG node = NewWorkBuffer(lanes * (size + n) * int64_t(sizeof(T)));
  T *in = reinterpret_cast<T *>(node + 1), *out = in + lanes * size;
  // Only the middles are written below: the paddings keep their background.
  for (int64_t q = 0; q < lanes; q++) {
    T back = background[q / block];
    T *lane = in + q * size;
    for (int64_t j = 0; j < pad; j++) lane[j] = back;
    for (int64_t j = pad + n; j < size; j++) lane[j] = back;
  }
  LineWeights<T> weights(n * c);
  double sigma = -0.5 * double(g.lines - 1) * f;
  for (int64_t first = 0; first < g.lines; first += block) {
    int64_t count = g.lines - first < block ? g.lines - first : block;
    T *base = data + first * g.lineStep;
    if (count == 1) {  // a line of neighbouring samples, or the last of a block
      for (int64_t k = 0; k < c; k++) {
        const T *at = base + k * g.channelStep;
        T *lane = in + k * block * size + pad;
        for (int64_t j = 0; j < n; j++) lane[j] = at[j * g.stride];
      }
    } else {
      for (int64_t j = 0; j < n; j++) {
        const T *at = base + j * g.stride;
        for (int64_t k = 0; k < c; k++) {
          T *lane = in + k * block * size + pad + j;
          const T *from = at + k * g.channelStep;
          for (int64_t l = 0; l < count; l++) lane[l * size] = from[l * g.lineStep];
        }
      }
    }
    for (int64_t l = 0; l < count; l++) {
      double floorSigma = std::floor(sigma);
      int64_t m0 = TruncateClamped(floorSigma, -pad, pad - 1, 0);
      weights.Set(sigma - floorSigma);
      sigma += f;
      for (int64_t k = 0; k < c; k++) {
        const T *from = in + (k * block + l) * size + pad + m0;
        T *to = out + (k * block + l) * n;
        for (int64_t j = 0; j < n; j++) to[j] = weights(from[j], from[j + 1]);
      }
    }
    if (count == 1) {
      for (int64_t k = 0; k < c; k++) {
        T *at = base + k * g.channelStep;
        const T *lane = out + k * block * n;
        for (int64_t j = 0; j < n; j++) at[j * g.stride] = lane[j];
      }
    } else {
      for (int64_t j = 0; j < n; j++) {
        T *at = base + j * g.stride;
        for (int64_t k = 0; k < c; k++) {
          const T *lane = out + k * block * n + j;
          T *to = at + k * g.channelStep;
          for (int64_t l = 0; l < count; l++) to[l * g.lineStep] = lane[l * n];
        }
      }
    }
  }
  DisposeWorkBuffer(node, state);
}

// Pixel (r, c) to (h-1-r, w-1-c) with all its channels.
template <typename T>
void HalfTurn(T *data, bool cOrder, int64_t w, int64_t h, int64_t c) {
  int64_t n = w * h;
  if (cOrder) {
    for (int64_t p = 0, q = n - 1; p < q; p++, q--)
      for (int64_t k = 0; k < c; k++) std::swap(data[p * c + k], data[q * c + k]);
    return;
  }
  for (int64_t k = 0; k < c; k++) {
    T *plane = data + k * n;
    for (int64_t p = 0, q = n - 1; p < q; p++, q--) std::swap(plane[p], plane[q]);
  }
}

// Pixel (r, c) of the h x w image becomes pixel (w-1-c, r) of a w x h image,
// in the same element order: new (r', c') is old (c', w-1-r').
template <typename T>
void QuarterTurn(T *data, bool cOrder, int64_t w, int64_t h, int64_t c, _ThreadLocalData *state) {
  int64_t n = w * h * c;
  DAG node = NewWorkBuffer(n * int64_t(sizeof(T)));
  T *old = reinterpret_cast<T *>(node + 1);
  std::memcpy(old, data, size_t(n) * sizeof(T));
  if (cOrder) {
    for (int64_t r = 0; r < w; r++)
      for (int64_t q = 0; q < h; q++) {
        const T *from = old + (q * w + (w - 1 - r)) * c;
        T *to = data + (r * h + q) * c;
        for (int64_t k = 0; k < c; k++) to[k] = from[k];
      }
  } else {
    for (int64_t k = 0; k < c; k++)
      for (int64_t q = 0; q < h; q++)
        for (int64_t r = 0; r < w; r++) data[r + q * w + k * w * h] = old[q + (w - 1 - r) * h + k * w * h];
  }
  DisposeWorkBuffer(node, state);
}

// The bounds of dimensions 1 and 2, lower with lower and upper with upper,
// in every member of the alias ring: the members share the element data just
// turned, so they must all describe it by the same bounds.
void ExchangeFirstBounds(DAG image) {
  int d = RtableNumDims(image);
  int64_t pairs[6];
  for (int i = 0; i < 2 * d; i++) pairs[i] = int64_t(image[kRtableBoundsWord + i]);
  std::swap(pairs[0], pairs[2]);
  std::swap(pairs[1], pairs[3]);
  CopyRtableRingBounds(image, pairs);
}

int64_t CeilTerm(double x) { return TruncateClamped(std::ceil(x), -kExtentTermLimit, kExtentTermLimit, 0); }

// The room the three passes of the residual angle e would need: (rows, columns).
DAG RotationExtent(bool cOrder, int64_t w, int64_t h, double e) {
  int64_t rows = h, columns = w;
  if (std::isfinite(e)) {
    double t = std::tan(e / 2), s = std::sin(e);
    if (cOrder) {
      int64_t a = CeilTerm(-t * double(h) / 2), w1 = w + std::llabs(2 * a);
      int64_t b = CeilTerm(s * double(w1) / 2), h1 = h + std::llabs(2 * b);
      int64_t c = CeilTerm(-t * double(h1) / 2), w2 = w1 + std::llabs(2 * c);
      rows = h1, columns = w2;
    } else {
      int64_t a = CeilTerm(t * double(w) / 2), h1 = h + std::llabs(2 * a);
      int64_t b = CeilTerm(-s * double(h1) / 2), w1 = w + std::llabs(2 * b);
      int64_t c = CeilTerm(t * double(w1) / 2), h2 = h1 + std::llabs(2 * c);
      rows = h2, columns = w1;
    }
  }
  return new3(DagTypeBits(EXPSEQ), Newint(rows), Newint(columns));
}

template <typename T>
DAG RotateImage(DAG image, int64_t w, int64_t h, int64_t c, const T *background, double e, bool quarter, bool half,
                bool extent) {
  bool cOrder = RtableIsCOrder(image);
  if (extent) return RotationExtent(cOrder, w, h, e);
  _ThreadLocalData *state = CurrentThreadState();
  T *data = static_cast<T *>(RtableData(image));
  if (half && w >= 1 && h >= 1) HalfTurn(data, cOrder, w, h, c);
  if (quarter) {
    if (w >= 1 && h >= 1) QuarterTurn(data, cOrder, w, h, c, state);
    ExchangeFirstBounds(image);
    std::swap(w, h);
  }
  if (w < 1 || h < 1 || !(std::fabs(e) > kSmallestResidual)) return image;
  double t = std::tan(e / 2), s = std::sin(e);
  if (cOrder) {
    ShearPass(data, true, true, -t, w, h, c, background, state);
    ShearPass(data, true, false, s, w, h, c, background, state);
    ShearPass(data, true, true, -t, w, h, c, background, state);
  } else {
    ShearPass(data, false, false, t, w, h, c, background, state);
    ShearPass(data, false, true, -s, w, h, c, background, state);
    ShearPass(data, false, false, t, w, h, c, background, state);
  }
  return image;
}

// The byte of a background value: the low eight bits of trunc(255 b + 0.4999999999999).
uint8_t BackgroundByte(double b) {
  double t = std::trunc(255 * b + kBuiltinRounding);
  if (!std::isfinite(t)) return 0;
  double m = std::fmod(t, 256.0);
  if (m < 0) m += 256;
  return uint8_t(TruncateClamped(m, 0, 255, 0));
}

// background = v or a list of values: the i-th value replaces the i-th
// default; values past the fourth are ignored untested.
void ReadBackground(DAG value, DAG option, DAG head, double *background, _ThreadLocalData *state) {
  DAG items = value == nullptr ? nullptr : IsType(value, LIST) ? DagOp(value, 1) : value;
  Word count = items == nullptr ? 1 : SeqCount(items);
  for (Word i = 1; i <= count && i <= 4; i++) {
    DAG x = items == nullptr ? nullptr : SeqAt(items, i);
    double d = NAN;
    if (x != nullptr && IsFiniteRealNode(x)) d = RotateNumberValue(x, state);
    if (!std::isfinite(d)) KernelException(kMsgBackgroundNotNumeric, head, option);
    background[i - 1] = d;
  }
}

}  // namespace

void RaiseNotImageArgument(DAG head) { KernelException(kMsgNotImage, head); }

DAG RotateImageFloat64(DAG image, int64_t w, int64_t h, int64_t c, const double *background, double e, bool quarter,
                       bool half, bool extent) {
  return RotateImage<double>(image, w, h, c, background, e, quarter, half, extent);
}

DAG RotateImageInt8(DAG image, int64_t w, int64_t h, int64_t c, const uint8_t *background, double e, bool quarter,
                    bool half, bool extent) {
  return RotateImage<uint8_t>(image, w, h, c, background, e, quarter, half, extent);
}

DAG RtableRotateBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2) RaiseArgumentCountError(head, 2, -1, int64_t(n));
  DAG image = Arg(args, 1);
  if (!IsImageShape(image)) RaiseNotImageArgument(head);
  if (!IsFiniteRealNode(Arg(args, 2))) KernelException(kMsgAngleNotNumeric, head);
  double angle = RotateNumberValue(Arg(args, 2), state);

  bool degrees = false, extent = false;
  constexpr double kDefaultBackground[4] = {0.5, 0.5, 0.5, 0.0};
  double background[4];
  std::memcpy(background, kDefaultBackground, sizeof background);
  for (Word i = 3; i <= n; i++) {
    DAG option = Arg(args, i), name, value;
    if (IsType(option, NAME)) {
      name = option, value = nullptr;  // a bare name means name = true
    } else if (IsType(option, EQUATION) && IsType(DagOp(option, 1), NAME)) {
      name = DagOp(option, 1), value = DagOp(option, 2);
    } else {
      RaiseInvalidImageOption(head, option);
    }
    const char *text = DagText(name);
    if (std::strcmp(text, "degrees") == 0 || std::strcmp(text, "extent") == 0) {
      bool on = value == nullptr || IsNameText(value, "true");
      if (!on && !IsNameText(value, "false")) KernelException(kMsgOptionNotTrueOrFalse, head, name);
      (text[0] == 'd' ? degrees : extent) = on;
    } else if (std::strcmp(text, "background") == 0) {
      // A later background replaces an earlier one whole: the channels it
      // does not give take their defaults again.
      std::memcpy(background, kDefaultBackground, sizeof background);
      ReadBackground(value, name, head, background, state);
    } else {
      RaiseInvalidImageOption(head, option);
    }
  }
  if (degrees) angle *= kRadiansPerDegree;
  // The turn is done in place: an Array its owner made read-only is refused,
  // as any other write to it is. The extent alone reads nothing but its size.
  if (!extent && RtableIsReadOnly(image)) KernelException(kMsgRtableReadOnly, GetRtableSubtypeName(image, 0));

  // The residual e in [-pi/4, pi/4] after a half and a quarter turn; the
  // comparisons are strict, so exactly pi/4 is sheared.
  double e = std::fmod(angle, kTwoPi);
  if (e > kPi) e -= kTwoPi;
  else if (e < -kPi) e += kTwoPi;
  bool half = false, quarter = false;
  if (e > kHalfPi) half = true, e -= kPi;
  else if (e < -kHalfPi) half = true, e += kPi;
  if (e > kQuarterPi) quarter = true, e -= kHalfPi;
  else if (e < -kQuarterPi) quarter = true, half = !half, e += kHalfPi;

  ImageLayout l = ImageLayoutOf(image);
  if (l.code == RTABLE_FLOAT64) return RotateImageFloat64(image, l.w, l.h, l.k, background, e, quarter, half, extent);
  uint8_t bytes[4];
  for (int k = 0; k < 4; k++) bytes[k] = BackgroundByte(background[k]);
  return RotateImageInt8(image, l.w, l.h, l.k, bytes, e, quarter, half, extent);
}
