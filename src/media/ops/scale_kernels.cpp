// The resampling kernels of rtable_scale on raw element data: cubic B-spline
// smoothing (the source elements are the spline's coefficients, no
// prefilter) and nearest-neighbour sampling, for integer[1] and float[8]
// images and for audio, in both element orders.
#include <cstring>

#include "media/media.h"
#include "media/ops/ops.h"

namespace {

// Three units in the last place above 2/3: the results are defined with this
// factor, so it must never be written as 2.0 / 3.
constexpr double kBSplineFactor = 0.666666666666667;
// The exact index map i * n / m needs every extent below this, so that no
// product of an index and an extent leaves 64 bits.
constexpr uint64_t kExactNearestLimit = 4294967295u;

// The base index of destination index i along a dimension of factor f, with
// the weights of its four taps base - 1 .. base + 2. The extents and factors
// of a call keep i / f below the source extent, so the taps cannot overflow.
inline int64_t TapWeights(uint64_t i, double f, double w[4]) {
  double p = double(i) / f;
  int64_t b = TruncateClamped(p, 0, INT64_MAX, 0);
  double u = p - double(b);
  w[0] = CubicBSplineWeight(-1 - u);
  w[1] = CubicBSplineWeight(-u);
  w[2] = CubicBSplineWeight(1 - u);
  w[3] = CubicBSplineWeight(2 - u);
  return b;
}

// The four taps of one destination index of an image: weights, and the
// element offsets of the tap indices with the edge repeated (index times
// stride), so the inner loops neither clamp nor multiply.
struct ImageTaps {
  double w[4];
  int64_t at[4];
};
static_assert(sizeof(ImageTaps) == 8 * sizeof(double), "eight words per destination index");

inline void ComputeImageTaps(uint64_t i, double f, uint64_t n, int64_t stride, ImageTaps *t) {
  int64_t b = TapWeights(i, f, t->w);
  int64_t last = int64_t(n) - 1;
  for (int q = 0; q < 4; q++) {
    int64_t tap = b - 1 + q;
    if (tap < 0) tap = 0;
    if (tap > last) tap = last;
    t->at[q] = tap * stride;
  }
}

// A work buffer of doubles: a BINARY node, given back with Release when the
// kernel ends (an unwinding error would leave it to the collector, but the
// kernels raise none once their buffers exist).
class WorkBuffer {
 public:
  explicit WorkBuffer(uint64_t doubles) {
    node_ = newDoubleAligned(Word(doubles), DagTypeBits(BINARY));
    data_ = reinterpret_cast<double *>(node_ + 1);
  }
  double *Data() const { return data_; }
  void Release() { dispose(node_, DagLength(node_), CurrentThreadState()); }

 private:
  DAG node_;
  double *data_;
};

// The taps of every destination index of one dimension, computed once.
class TapTable {
 public:
  TapTable(uint64_t m, double f, uint64_t n, int64_t stride) : buffer_(m * (sizeof(ImageTaps) / sizeof(double))) {
    taps_ = reinterpret_cast<ImageTaps *>(buffer_.Data());
    for (uint64_t i = 0; i < m; i++) ComputeImageTaps(i, f, n, stride, &taps_[i]);
  }
  const ImageTaps &operator[](uint64_t i) const { return taps_[i]; }
  void Release() { buffer_.Release(); }

 private:
  WorkBuffer buffer_;
  ImageTaps *taps_;
};

inline double LoadSample(const uint8_t *p) { return double(*p); }
inline double LoadSample(const double *p) { return *p; }
// integer[1] keeps the low 8 bits of the rounded total: no clamping.
inline void StoreSample(uint8_t *p, double t) {
  *p = uint8_t(TruncateClamped(t + kBuiltinRounding, INT32_MIN, INT32_MAX, 0));
}
inline void StoreSample(double *p, double t) { *p = t; }

// A result element is the total, from 0 and in column-tap order, of each
// column tap's partial sum times its weight; a partial sum is the sum, from
// 0 and in row-tap order, of the row weights times the source elements of
// that column. A partial sum depends on the destination row and the source
// column only, never on the destination column: each is computed once, into
// a line buffer, and the totals read it. The sums, and so the results, are
// those of summing element by element.
template <class T>
inline double PartialSum(const ImageTaps &rows, const T *p) {
  double partial = 0;
  partial += rows.w[0] * LoadSample(p + rows.at[0]);
  partial += rows.w[1] * LoadSample(p + rows.at[1]);
  partial += rows.w[2] * LoadSample(p + rows.at[2]);
  partial += rows.w[3] * LoadSample(p + rows.at[3]);
  return partial;
}

inline double ColumnTotal(const ImageTaps &cols, double p0, double p1, double p2, double p3) {
  double total = 0;
  total += p0 * cols.w[0];
  total += p1 * cols.w[1];
  total += p2 * cols.w[2];
  total += p3 * cols.w[3];
  return total;
}

// Column-major: channel by channel, destination column by column, each
// column's elements row by row. The partial sums of one source column for
// every destination row fill one of four slots; the slot of source column j
// is j mod 4, and since a destination column's taps move only forward, the
// four taps of one column never share a slot unless they are one column.
template <class T>
void BSplineColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2, double f2,
                        const void *source, void *result) {
  const T *src = static_cast<const T *>(source);
  T *out = static_cast<T *>(result);
  TapTable rows(m1, f1, n1, 1);
  WorkBuffer slots(4 * m1);
  for (uint64_t h = 0; h < k; h++) {
    const T *plane = src + h * n1 * n2;
    int64_t slotColumn[4] = {-1, -1, -1, -1};
    for (uint64_t c = 0; c < m2; c++) {
      ImageTaps cols;
      ComputeImageTaps(c, f2, n2, 1, &cols);
      const double *partial[4];
      for (int q = 0; q < 4; q++) {
        int64_t j = cols.at[q];
        double *slot = slots.Data() + (j & 3) * m1;
        if (slotColumn[j & 3] != j) {
          const T *column = plane + j * int64_t(n1);
          for (uint64_t r = 0; r < m1; r++) slot[r] = PartialSum(rows[r], column);
          slotColumn[j & 3] = j;
        }
        partial[q] = slot;
      }
      for (uint64_t r = 0; r < m1; r++)
        StoreSample(out++, ColumnTotal(cols, partial[0][r], partial[1][r], partial[2][r], partial[3][r]));
    }
  }
  slots.Release();
  rows.Release();
}

// Row-major: destination row by row, column by column, channel by channel;
// the partial sums of one destination row for every source column and
// channel fill the line buffer first.
template <class T>
void BSplineRowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2, double f2,
                     const void *source, void *result) {
  const T *src = static_cast<const T *>(source);
  T *out = static_cast<T *>(result);
  TapTable cols(m2, f2, n2, int64_t(k));
  uint64_t rowLength = n2 * k;
  WorkBuffer line(rowLength);
  double *partial = line.Data();
  for (uint64_t r = 0; r < m1; r++) {
    ImageTaps rows;
    ComputeImageTaps(r, f1, n1, int64_t(rowLength), &rows);
    for (uint64_t e = 0; e < rowLength; e++) partial[e] = PartialSum(rows, src + e);
    for (uint64_t c = 0; c < m2; c++) {
      const ImageTaps &ct = cols[c];
      for (uint64_t h = 0; h < k; h++)
        StoreSample(out++, ColumnTotal(ct, partial[ct.at[0] + h], partial[ct.at[1] + h], partial[ct.at[2] + h],
                                       partial[ct.at[3] + h]));
    }
  }
  line.Release();
  cols.Release();
}

// One audio sample: the taps within the data, from 0 and in tap order; a tap
// outside contributes nothing and the weights stay as they are.
inline double AudioSample(const double *channel, int64_t stride, int64_t n, int64_t b, const double w[4]) {
  double v = 0;
  for (int q = 0; q < 4; q++) {
    int64_t tap = b - 1 + q;
    if (tap >= 0 && tap < n) v += w[q] * channel[tap * stride];
  }
  return v;
}

// Source index i * n / m (rounded down) for i = 0, 1, 2 ... in turn: exactly
// and without a division per step while the extents allow, else i / f in
// doubles.
class NearestWalk {
 public:
  NearestWalk(uint64_t n, uint64_t m, double f, bool exact) : n_(n), m_(m), f_(f), exact_(exact) {
    if (exact_) {
      stepQuotient_ = n / m;
      stepRemainder_ = n % m;
    }
  }
  uint64_t Index() const { return exact_ ? quotient_ : NearestIndex(i_, n_, m_, f_, false); }
  void Next() {
    i_++;
    if (!exact_) return;
    quotient_ += stepQuotient_;
    remainder_ += stepRemainder_;
    if (remainder_ >= m_) {
      remainder_ -= m_;
      quotient_++;
    }
  }
  static uint64_t NearestIndex(uint64_t i, uint64_t n, uint64_t m, double f, bool exact) {
    if (exact) return i * n / m;
    return uint64_t(TruncateClamped(double(i) / f, 0, int64_t(n) - 1, 0));
  }

 private:
  uint64_t n_, m_;
  double f_;
  bool exact_;
  uint64_t i_ = 0, quotient_ = 0, remainder_ = 0, stepQuotient_ = 0, stepRemainder_ = 0;
};

inline bool ExactNearest(uint64_t a, uint64_t b, uint64_t c = 0, uint64_t d = 0) {
  return a < kExactNearestLimit && b < kExactNearestLimit && c < kExactNearestLimit && d < kExactNearestLimit;
}

template <class T>
void NearestColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2, double f2,
                        const void *source, void *result) {
  const T *src = static_cast<const T *>(source);
  T *out = static_cast<T *>(result);
  bool exact = ExactNearest(n1, n2, m1, m2);
  for (uint64_t h = 0; h < k; h++) {
    for (uint64_t c = 0; c < m2; c++) {
      const T *column = src + h * n1 * n2 + NearestWalk::NearestIndex(c, n2, m2, f2, exact) * n1;
      NearestWalk rows(n1, m1, f1, exact);
      for (uint64_t r = 0; r < m1; r++, rows.Next()) *out++ = column[rows.Index()];
    }
  }
}

template <class T>
void NearestRowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2, double f2,
                     const void *source, void *result) {
  const T *src = static_cast<const T *>(source);
  T *out = static_cast<T *>(result);
  bool exact = ExactNearest(n1, n2, m1, m2);
  for (uint64_t r = 0; r < m1; r++) {
    const T *row = src + NearestWalk::NearestIndex(r, n1, m1, f1, exact) * n2 * k;
    NearestWalk cols(n2, m2, f2, exact);
    for (uint64_t c = 0; c < m2; c++, cols.Next(), out += k) std::memcpy(out, row + cols.Index() * k, k * sizeof(T));
  }
}

}  // namespace

double CubicBSplineWeight(double t) {
  double a = t + 2;
  if (a <= 0) return 0;
  double d = t + 1, e = t - 1;
  double s = 0.25 * (a * a * a);
  if (d > 0) {
    s -= d * d * d;
    if (t > 0) {
      s += 1.5 * (t * t * t);
      if (e > 0) s -= e * e * e;
    }
  }
  return s * kBSplineFactor;
}

void ScaleBSplineFloat64ColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                    double f2, const void *source, void *result) {
  BSplineColumnMajor<double>(n1, n2, k, m1, f1, m2, f2, source, result);
}
void ScaleBSplineFloat64RowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result) {
  BSplineRowMajor<double>(n1, n2, k, m1, f1, m2, f2, source, result);
}
void ScaleBSplineInt8ColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result) {
  BSplineColumnMajor<uint8_t>(n1, n2, k, m1, f1, m2, f2, source, result);
}
void ScaleBSplineInt8RowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2, double f2,
                              const void *source, void *result) {
  BSplineRowMajor<uint8_t>(n1, n2, k, m1, f1, m2, f2, source, result);
}
void ScaleNearestInt8ColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result) {
  NearestColumnMajor<uint8_t>(n1, n2, k, m1, f1, m2, f2, source, result);
}
void ScaleNearestInt8RowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2, double f2,
                              const void *source, void *result) {
  NearestRowMajor<uint8_t>(n1, n2, k, m1, f1, m2, f2, source, result);
}
void ScaleNearestFloat64ColumnMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                    double f2, const void *source, void *result) {
  NearestColumnMajor<double>(n1, n2, k, m1, f1, m2, f2, source, result);
}
void ScaleNearestFloat64RowMajor(uint64_t n1, uint64_t n2, uint64_t k, uint64_t m1, double f1, uint64_t m2,
                                 double f2, const void *source, void *result) {
  NearestRowMajor<double>(n1, n2, k, m1, f1, m2, f2, source, result);
}

void ScaleBSplineAudioColumnMajor(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source,
                                  void *result) {
  const double *src = static_cast<const double *>(source);
  double *out = static_cast<double *>(result);
  for (uint64_t c = 0; c < n2; c++) {
    for (uint64_t i = 0; i < m1; i++) {
      double w[4];
      int64_t b = TapWeights(i, f1, w);
      *out++ = AudioSample(src + c * n1, 1, int64_t(n1), b, w);
    }
  }
}

void ScaleBSplineAudioRowMajor(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source, void *result) {
  const double *src = static_cast<const double *>(source);
  double *out = static_cast<double *>(result);
  for (uint64_t i = 0; i < m1; i++) {
    double w[4];
    int64_t b = TapWeights(i, f1, w);
    for (uint64_t c = 0; c < n2; c++) *out++ = AudioSample(src + c, int64_t(n2), int64_t(n1), b, w);
  }
}

void ScaleNearestAudioColumnMajor(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source,
                                  void *result) {
  const double *src = static_cast<const double *>(source);
  double *out = static_cast<double *>(result);
  bool exact = ExactNearest(n1, m1);
  for (uint64_t c = 0; c < n2; c++) {
    const double *channel = src + c * n1;
    NearestWalk samples(n1, m1, f1, exact);
    for (uint64_t i = 0; i < m1; i++, samples.Next()) *out++ = channel[samples.Index()];
  }
}

void ScaleNearestAudioRowMajor(uint64_t n1, uint64_t n2, uint64_t m1, double f1, const void *source, void *result) {
  const double *src = static_cast<const double *>(source);
  double *out = static_cast<double *>(result);
  NearestWalk samples(n1, m1, f1, ExactNearest(n1, m1));
  for (uint64_t i = 0; i < m1; i++, samples.Next(), out += n2)
    std::memcpy(out, src + samples.Index() * n2, n2 * sizeof(double));
}
