// rtable_convolution: the two-dimensional discrete convolution of a float[8]
// or integer[1] rtable (planes of an image convolved one by one) with a mask,
// flipped in both directions, under the shapes full, same and valid.
//
// The work is done on "lines": the rows of C_order data and the columns of
// Fortran_order data, so that a line is contiguous and the sums run in the
// order the data's order asks for (mask rows outer for C_order, mask columns
// outer for Fortran_order) while the inner loop walks memory forward. The
// channels of a C_order image are interleaved along its rows and are carried
// along a line as lanes; the planes of a Fortran_order image are separate.
#include <algorithm>
#include <cstring>
#include <vector>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "media/media.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable.h"

namespace {

constexpr char kMsgDataType[] = "%1 expects its 1st argument to be of type Matrix, Vector, or Array of 1 to 3 dimensions";
constexpr char kMsgDataStorage[] =
    "%1 expects its 1st argument to have dense rectangular storage, datatype float[8], and no indexing functions.";
constexpr char kMaskTypeName[] = "non-empty Matrix, Vector, or Array";
constexpr char kMsgMaskTooLarge[] = "convolution mask is larger than data in one or more dimensions";
constexpr char kMsgResultSize[] = "convolution result would have zero or negative size";
constexpr char kMsgMaskNotNumeric[] = "%1 expects all elements of the mask to be numeric, but encountered %2";

// Magnitudes below this count as zero: an exterior value, the mask sum that
// a weight divides by, and the used weight that ignore renormalises by.
constexpr double kTinyMagnitude = 1.0000001e-307;

enum ConvolutionShape { kShapeFull = 0, kShapeSame = 1, kShapeValid = 2 };
enum ConvolutionExterior { kExteriorZero = 0, kExteriorValue = 1, kExteriorIgnore = 2 };
enum ConvolutionEdges { kEdgesCompute = 0, kEdgesLeave = 1, kEdgesValue = 2 };

// The byte of x on the 0 to 255 scale; an exact half goes down.
unsigned ClampToByte(double x) {
  double v = x > 255.0 ? 255.0 : x;
  v = v > 0.0 ? v : 0.0;  // NaN fails the test too
  return unsigned(TruncateClamped(v + kBuiltinRounding, 0, 255, 0)) & 0xFF;
}

struct ConvolutionOptions {
  int shape = kShapeFull, exterior = kExteriorZero, edges = kEdgesCompute;
  bool weighted = false;
  double exteriorValue = 0, edgesValue = 0, weight = 0;
};

void ParseConvolutionOptions(DAG args, DAG head, ConvolutionOptions *o, _ThreadLocalData *state) {
  for (Word i = 3; i <= ArgCount(args); i++) {
    DAG option = Arg(args, i);
    if (!IsType(option, EQUATION) || !IsType(DagOp(option, 1), NAME)) RaiseInvalidImageOption(head, option);
    const char *name = DagText(DagOp(option, 1));
    DAG value = DagOp(option, 2);
    if (strcmp(name, "shape") == 0) {
      if (IsNameText(value, "full")) o->shape = kShapeFull;
      else if (IsNameText(value, "same")) o->shape = kShapeSame;
      else if (IsNameText(value, "valid")) o->shape = kShapeValid;
      else RaiseInvalidImageOption(head, option);
    } else if (strcmp(name, "exterior") == 0) {
      if (IsNameText(value, "ignore")) {
        o->exterior = kExteriorIgnore;
      } else {
        if (!ImageNumberArgument(value, &o->exteriorValue, state)) RaiseInvalidImageOption(head, option);
        o->exterior = std::fabs(o->exteriorValue) < kTinyMagnitude ? kExteriorZero : kExteriorValue;
      }
    } else if (strcmp(name, "edges") == 0) {
      if (IsNameText(value, "compute")) o->edges = kEdgesCompute;
      else if (IsNameText(value, "leave")) o->edges = kEdgesLeave;
      else if (IsType(value, NAME) || !ImageNumberArgument(value, &o->edgesValue, state))
        RaiseInvalidImageOption(head, option);
      else o->edges = kEdgesValue;
    } else if (strcmp(name, "weight") == 0) {
      if (IsNameText(value, "none")) o->weighted = false;
      else if (!ImageNumberArgument(value, &o->weight, state)) RaiseInvalidImageOption(head, option);
      else o->weighted = true;
    } else {
      RaiseInvalidImageOption(head, option);
    }
  }
}

// The working mask M (n x m doubles in the data's order) and its sum S.
struct WorkingMask {
  DAG copy = nullptr;  // the temporary Array, when the mask itself cannot serve
  const double *values = nullptr;
  double sum = 0;
};

// The mask element as a double, or the raise with the evaluated element.
double MaskElementValue(DAG element, DAG head, _ThreadLocalData *state) {
  double v;
  if (ImageNumberArgument(element, &v, state)) return v;
  DAG shown = (IsType(element, HFLOAT) && UseHardwareFloatsInEffect(state)) ? element : EvalFloat(element);
  KernelException(kMsgMaskNotNumeric, head, shown);
}

void MakeWorkingMask(DAG mask, int64_t n, int64_t m, bool cOrder, const ConvolutionOptions &o, DAG head,
                     WorkingMask *w, _ThreadLocalData *state) {
  bool oneDim = RtableNumDims(mask) == 1;
  bool direct = RtableDatatypeCodeOf(mask) == RTABLE_FLOAT64 && RtableIsPlainRect(mask);
  if (direct && !oneDim && RtableIsCOrder(mask) == cOrder && !o.weighted) {
    w->values = RtableDoubles(mask);
    double s = 0;
    for (int64_t r = 0; r < n; r++)
      for (int64_t c = 0; c < m; c++) s += w->values[cOrder ? r * m + c : r + c * n];
    w->sum = s;
    return;
  }
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_FLOAT64;
  settings.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false);
  settings.order = cOrder ? RTABLE_C : RTABLE_FORTRAN;
  settings.numDims = 2;
  int64_t bounds[4] = {1, n, 1, m};
  w->copy = CreateRtable(&settings, nullptr, bounds, 2);
  double *values = RtableDoubles(w->copy);
  const double *source = direct ? RtableDoubles(mask) : nullptr;
  bool sourceC = RtableIsCOrder(mask);
  int64_t lower1 = RtableLowerBound(mask, 1), lower2 = oneDim ? 0 : RtableLowerBound(mask, 2);
  int64_t rows = oneDim ? 0 : RtableExtent(mask, 1), columns = oneDim ? 0 : RtableExtent(mask, 2);
  double s = 0;
  for (int64_t r = 0; r < n; r++) {
    for (int64_t c = 0; c < m; c++) {
      double v;
      if (direct) {
        v = source[oneDim ? r + c : (sourceC ? r * columns + c : r + c * rows)];
      } else {
        DAG index = oneDim ? new2(DagTypeBits(EXPSEQ), Newint(lower1 + r + c))
                           : new3(DagTypeBits(EXPSEQ), Newint(lower1 + r), Newint(lower2 + c));
        v = MaskElementValue(FetchRtableSeq(mask, index), head, state);
      }
      s += v;
      values[cOrder ? r * m + c : r + c * n] = v;
    }
  }
  w->sum = s;
  w->values = values;
  if (o.weighted) {
    double f = o.weight / (std::fabs(s) > kTinyMagnitude ? s : 1.0);
    for (int64_t e = 0; e < n * m; e++) values[e] *= f;
  }
}

// The convolution seen along lines. Source sample (line l, position q, lane k)
// of plane g sits at g*planeStride + l*lineStride + q*lanes + k; so does a
// result element with the out- strides. Mask element (outer p, inner q) is
// mask[p*b + q]: rows of M for C_order, columns for Fortran_order.
struct LineGeometry {
  int64_t lines, positions, lanes, planes, lineStride, planeStride;
  int64_t outLines, outPositions, outLineStride, outPlaneStride;
  int64_t a, b, dl, dq;
  // The computed region: lines [lineFrom, lineTo), positions [posFrom, posTo).
  int64_t lineFrom, lineTo, posFrom, posTo;
};

struct ConvolutionRun {
  LineGeometry g;
  const double *mask;
  const double *outsideSums;  // with the exterior value only
  int exterior;
  double exteriorValue, renormaliser;  // X and Z
};

// Four doubles: one AVX register, or two SSE2 ones where AVX is missing. The
// sums are multiplications and additions of doubles, never fused, so either
// instruction set gives the same bits.
typedef double Double4 __attribute__((vector_size(32)));

// Unaligned moves, by address: a vector passed by value would change the
// calling convention between the clones.
inline void LoadDouble4(Double4 *v, const double *p) { memcpy(v, p, sizeof *v); }
inline void StoreDouble4(double *p, const Double4 *v) { memcpy(p, v, sizeof *v); }


// acc[e] = the sum over mask (p outer, q inner) of mask(p, q) * src[p][e - q*lanes],
// for e in [0, len): the sums of elements whose mask lies wholly over the
// data, each in the order of its taps, sixteen elements at a time held in
// registers across all the taps.
[[gnu::always_inline]] inline void SumInteriorBody(double *__restrict acc, const double *const *src,
                                                  const double *mask, int64_t a, int64_t b, int64_t lanes,
                                                  int64_t len) {
  int64_t e = 0;
  for (; e + 16 <= len; e += 16) {
    Double4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
    for (int64_t p = 0; p < a; p++) {
      const double *line = src[p] + e;
      const double *taps = mask + p * b;
      for (int64_t q = 0; q < b; q++) {
        double t = taps[q];
        Double4 w = {t, t, t, t};
        const double *x = line - q * lanes;
        Double4 x0, x1, x2, x3;
        LoadDouble4(&x0, x);
        LoadDouble4(&x1, x + 4);
        LoadDouble4(&x2, x + 8);
        LoadDouble4(&x3, x + 12);
        s0 = s0 + w * x0;
        s1 = s1 + w * x1;
        s2 = s2 + w * x2;
        s3 = s3 + w * x3;
      }
    }
    StoreDouble4(acc + e, &s0);
    StoreDouble4(acc + e + 4, &s1);
    StoreDouble4(acc + e + 8, &s2);
    StoreDouble4(acc + e + 12, &s3);
  }
  for (; e + 4 <= len; e += 4) {
    Double4 s0 = {0, 0, 0, 0};
    for (int64_t p = 0; p < a; p++) {
      const double *line = src[p] + e;
      const double *taps = mask + p * b;
      for (int64_t q = 0; q < b; q++) {
        double t = taps[q];
        Double4 w = {t, t, t, t}, x0;
        LoadDouble4(&x0, line - q * lanes);
        s0 = s0 + w * x0;
      }
    }
    StoreDouble4(acc + e, &s0);
  }
  for (; e < len; e++) {
    double y = 0;
    for (int64_t p = 0; p < a; p++) {
      const double *x = src[p] + e;
      const double *taps = mask + p * b;
      for (int64_t q = 0; q < b; q++) y += taps[q] * x[-q * lanes];
    }
    acc[e] = y;
  }
}

// The body compiled twice, for AVX and for the baseline, and chosen once by
// what the processor has. The choice is an ordinary test, not an indirect
// function resolved at load time: a resolver runs before the sanitizers'
// runtimes are ready.
#if defined(__x86_64__)
[[gnu::target("avx")]] void SumInteriorAvx(double *__restrict acc, const double *const *src, const double *mask,
                                           int64_t a, int64_t b, int64_t lanes, int64_t len) {
  SumInteriorBody(acc, src, mask, a, b, lanes, len);
}
#endif

void SumInterior(double *__restrict acc, const double *const *src, const double *mask, int64_t a, int64_t b,
                 int64_t lanes, int64_t len) {
#if defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) {
    SumInteriorAvx(acc, src, mask, a, b, lanes, len);
    return;
  }
#endif
  SumInteriorBody(acc, src, mask, a, b, lanes, len);
}

// One element whose mask reaches beyond the data: each position is tested.
template <typename T>
double SumBorder(const ConvolutionRun &run, const T *plane, int64_t l0, int64_t q0, int64_t k) {
  const LineGeometry &g = run.g;
  double y = 0, used = 0, outside = 0;
  for (int64_t p = 0; p < g.a; p++) {
    int64_t l = l0 - p;
    if (l < 0 || l >= g.lines) {
      if (run.outsideSums != nullptr) outside += run.outsideSums[p];
      continue;
    }
    const T *line = plane + l * g.lineStride + k;
    const double *taps = run.mask + p * g.b;
    for (int64_t q = 0; q < g.b; q++) {
      int64_t at = q0 - q;
      if (at < 0 || at >= g.positions) {
        outside += taps[q];
      } else {
        y += taps[q] * double(line[at * g.lanes]);
        used += taps[q];
      }
    }
  }
  switch (run.exterior) {
    case kExteriorValue: return y + outside * run.exteriorValue;
    case kExteriorIgnore: return std::fabs(used) >= kTinyMagnitude ? y * run.renormaliser / used : y;
    default: return y;
  }
}

inline void StoreResult(double *out, double v) { *out = v; }
inline void StoreResult(uint8_t *out, double v) { *out = uint8_t(ClampToByte(v)); }

// The source lines as doubles: float[8] lines are the data itself; integer[1]
// lines are converted once each into a ring of a lines.
template <typename T>
struct SourceLines;
template <>
struct SourceLines<double> {
  const double *plane = nullptr;
  int64_t stride = 0;
  SourceLines(int64_t, int64_t, int64_t stride) : stride(stride) {}
  void Begin(const double *p) { plane = p; }
  const double *Line(int64_t l) { return plane + l * stride; }
  void Release(_ThreadLocalData *) {}
};
template <>
struct SourceLines<uint8_t> {
  const uint8_t *plane = nullptr;
  int64_t stride, length, slots;
  DAG ring;
  std::vector<int64_t> held;  // the source line in each slot, -1 for none
  SourceLines(int64_t slotCount, int64_t lineLength, int64_t lineStride)
      : stride(lineStride), length(lineLength), slots(slotCount), held(size_t(slotCount), -1) {
    ring = newDoubleAligned(Word(std::max<int64_t>(slots * length, 1)), DagTypeBits(BINARY));
  }
  void Begin(const uint8_t *p) {
    plane = p;
    std::fill(held.begin(), held.end(), -1);
  }
  const double *Line(int64_t l) {
    int64_t slot = l % slots;
    double *d = reinterpret_cast<double *>(ring + 1) + slot * length;
    if (held[size_t(slot)] != l) {
      const uint8_t *s = plane + l * stride;
      for (int64_t e = 0; e < length; e++) d[e] = s[e];
      held[size_t(slot)] = l;
    }
    return d;
  }
  void Release(_ThreadLocalData *state) { dispose(ring, DagLength(ring), state); }
};

template <typename T>
void Convolve(const ConvolutionRun &run, const T *data, T *result, _ThreadLocalData *state) {
  const LineGeometry &g = run.g;
  int64_t lineLength = g.positions * g.lanes;
  SourceLines<T> source(g.a, lineLength, g.lineStride);
  DAG accumulator = newDoubleAligned(Word(std::max<int64_t>(g.outPositions * g.lanes, 1)), DagTypeBits(BINARY));
  double *acc = reinterpret_cast<double *>(accumulator + 1);
  std::vector<const double *> src(size_t(g.a));
  for (int64_t plane = 0; plane < g.planes; plane++) {
    const T *in = data + plane * g.planeStride;
    T *out = result + plane * g.outPlaneStride;
    source.Begin(in);
    for (int64_t l = g.lineFrom; l < g.lineTo; l++) {
      int64_t l0 = l + g.dl;
      T *outLine = out + l * g.outLineStride;
      // [qa, qb): the positions whose mask lies wholly over the data.
      int64_t qa = g.posTo, qb = g.posTo;
      if (l0 >= g.a - 1 && l0 < g.lines) {
        qa = std::min(std::max(g.posFrom, g.b - 1 - g.dq), g.posTo);
        qb = std::max(std::min(g.posTo, g.positions - g.dq), qa);
      }
      if (qa < qb) {
        for (int64_t p = 0; p < g.a; p++) src[size_t(p)] = source.Line(l0 - p) + (qa + g.dq) * g.lanes;
        int64_t len = (qb - qa) * g.lanes;
        SumInterior(acc, src.data(), run.mask, g.a, g.b, g.lanes, len);
        T *o = outLine + qa * g.lanes;
        for (int64_t e = 0; e < len; e++) StoreResult(o + e, acc[e]);
      }
      for (int64_t q = g.posFrom; q < g.posTo; q++) {
        if (q == qa) q = qb;
        if (q >= g.posTo) break;
        for (int64_t k = 0; k < g.lanes; k++)
          StoreResult(outLine + q * g.lanes + k, SumBorder(run, in, l0, q + g.dq, k));
      }
    }
  }
  dispose(accumulator, DagLength(accumulator), state);
  source.Release(state);
}

}  // namespace

DAG RtableConvolutionBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word count = ArgCount(args);
  if (count < 2) RaiseArgumentCountError(head, 2, -1, int64_t(count));
  DAG data = Arg(args, 1), mask = Arg(args, 2);
  if (!IsType(data, RTABLE) || RtableNumDims(data) < 1 || RtableNumDims(data) > 3) KernelException(kMsgDataType, head);
  int code = RtableDatatypeCodeOf(data);
  if (!RtableIsPlainRect(data) || (code != RTABLE_FLOAT64 && code != RTABLE_INTEGER8))
    KernelException(kMsgDataStorage, head);
  int dims = RtableNumDims(data);
  bool dataRow = dims == 1 && RtableSubtypeCodeOf(data) == RTABLE_ROW;
  bool dataColumn = dims == 1 && RtableSubtypeCodeOf(data) == RTABLE_COLUMN;
  int64_t R, K, D = dims == 3 ? RtableExtent(data, 3) : 1;
  if (dims == 1) {
    R = dataRow ? 1 : RtableExtent(data, 1);
    K = dataRow ? RtableExtent(data, 1) : 1;
  } else {
    R = RtableExtent(data, 1);
    K = RtableExtent(data, 2);
  }

  int64_t n = 0, m = 0;
  if (IsType(mask, RTABLE) && RtableNumDims(mask) == 2) {
    n = RtableExtent(mask, 1);
    m = RtableExtent(mask, 2);
  } else if (IsType(mask, RTABLE) && RtableNumDims(mask) == 1) {
    bool maskRow = RtableSubtypeCodeOf(mask) == RTABLE_ROW ? !dataColumn : dataRow;
    int64_t L = RtableExtent(mask, 1);
    n = maskRow ? 1 : L;
    m = maskRow ? L : 1;
  }
  if (n <= 0 || m <= 0) RaiseArgumentTypeError(Name("rtable_convolution"), 2, "mask", Name(kMaskTypeName), mask);
  if (n > R || m > K) KernelException(kMsgMaskTooLarge);

  ConvolutionOptions o;
  ParseConvolutionOptions(args, head, &o, state);
  int64_t rows, columns, dr = 0, dc = 0;
  switch (o.shape) {
    case kShapeFull:
      rows = R + n - 1;
      columns = K + m - 1;
      o.edges = kEdgesCompute;
      break;
    case kShapeSame:
      rows = R;
      columns = K;
      dr = n / 2;
      dc = m / 2;
      break;
    default:
      rows = R - n + 1;
      columns = K - m + 1;
      dr = n - 1;
      dc = m - 1;
      o.exterior = kExteriorZero;
      o.edges = kEdgesCompute;
      break;
  }
  if (rows < 1 || columns < 1) KernelException(kMsgResultSize);

  bool cOrder = RtableIsCOrder(data);
  WorkingMask w;
  MakeWorkingMask(mask, n, m, cOrder, o, head, &w, state);

  RtableSettings settings;
  GetRtableSettings(&settings, data, 0);
  settings.numDims = dims;
  settings.indexFunctions = EmptyExpseq;
  int64_t bounds[6] = {1, rows, 1, columns, 0, 0};
  if (dims == 1) bounds[1] = dataRow ? columns : rows;
  if (dims == 3) {
    bounds[4] = RtableLowerBound(data, 3);
    bounds[5] = RtableUpperBound(data, 3);
  }
  int mode = 2;
  if (o.edges == kEdgesValue) {
    settings.fill = code == RTABLE_FLOAT64 ? NewHFloat(o.edgesValue)
                                           : Newint(int8_t(ClampToByte(255 * o.edgesValue)));
    mode = 0;
  }
  DAG result = CreateRtable(&settings, nullptr, bounds, mode);
  if (o.edges == kEdgesLeave)
    memcpy(RtableData(result), RtableData(data), size_t(GetRtableElementSize(code) * R * K * D));

  // The geometry along lines: rows for C_order, columns for Fortran_order.
  ConvolutionRun run;
  LineGeometry &g = run.g;
  if (cOrder) {
    g = {R, K, D, 1, K * D, 0, rows, columns, columns * D, 0, n, m, dr, dc, 0, 0, 0, 0};
  } else {
    g = {K, R, 1, D, R, R * K, columns, rows, rows, rows * columns, m, n, dc, dr, 0, 0, 0, 0};
  }
  g.lineFrom = 0;
  g.lineTo = g.outLines;
  g.posFrom = 0;
  g.posTo = g.outPositions;
  if (o.edges != kEdgesCompute) {
    // Only the elements whose mask lies wholly over the data.
    g.lineFrom = g.a - 1 - g.dl;
    g.lineTo = g.lines - g.dl;
    g.posFrom = g.b - 1 - g.dq;
    g.posTo = g.positions - g.dq;
  }
  run.mask = w.values;
  run.exterior = o.exterior;
  run.exteriorValue = code == RTABLE_INTEGER8 ? double(ClampToByte(o.exteriorValue)) : o.exteriorValue;
  run.renormaliser = o.weighted ? o.weight : w.sum;
  DAG sums = nullptr;
  run.outsideSums = nullptr;
  if (o.exterior == kExteriorValue) {
    sums = newDoubleAligned(Word(g.a), DagTypeBits(BINARY));
    double *s = reinterpret_cast<double *>(sums + 1);
    for (int64_t p = 0; p < g.a; p++) {
      double t = 0;
      for (int64_t q = 0; q < g.b; q++) t += run.mask[p * g.b + q];
      s[p] = t;
    }
    run.outsideSums = s;
  }

  if (R * K * D > 0) {
    if (code == RTABLE_FLOAT64)
      Convolve(run, RtableDoubles(data), RtableDoubles(result), state);
    else
      Convolve(run, static_cast<const uint8_t *>(RtableData(data)), static_cast<uint8_t *>(RtableData(result)), state);
  }

  if (sums != nullptr) dispose(sums, DagLength(sums), state);
  if (w.copy != nullptr) DisposeRtable(w.copy);
  return result;
}
