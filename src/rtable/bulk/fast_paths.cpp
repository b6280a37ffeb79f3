// The tests answer before any copy is made, so that a declined case costs
// nothing; the loops then run over one flat block of doubles. They are
// compiled without contraction and without fast-math (see CMakeLists.txt):
// every part of every element is the one IEEE operation written here, so
// that results agree bit for bit with element-wise arithmetic, whatever the
// vector width the compiler picks.
#include "rtable/bulk/fast_paths.h"

#include <algorithm>
#include <cstring>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "platform/hfloat_support.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

namespace {

// Elements between two safe points: large enough that the check costs
// nothing beside the loop, small enough that an interrupt is seen at once.
constexpr int64_t kElementsPerSafePoint = int64_t(1) << 16;

constexpr uint64_t kQuietNaNMaskBits = 0x7FF8000000000000ull;

bool IsComplexRtable(DAG r) { return RtableDatatypeCodeOf(r) == RTABLE_COMPLEX; }
bool IsArray(DAG r) { return RtableSubtypeCodeOf(r) == RTABLE_ARRAY; }
bool IsComplexScalar(DAG x) { return IsType(x, COMPLEX); }

// No infinity and no quiet NaN, except the no-imaginary-part pattern (of
// either sign); the signalling NaNs pass as the test is written on the bits.
bool IsFiniteHardwareValue(double x) {
  uint64_t bits = DoubleBits(x) & ~kIEEENegZeroBits;
  if (bits == kIEEEPosInfinityBits) return false;
  return (bits & kQuietNaNMaskBits) != kQuietNaNMaskBits || bits == kIEEENilZeroBits;
}

bool IsFiniteRealScalar(DAG x) {
  if (IsImmediate(x)) return true;
  switch (HeaderType(x[0])) {
    case INTPOS: case INTNEG: case RATIONAL:
      return true;
    case FLOAT:
      return DagOp(x, 2) != UndefinedName() && DagOp(x, 2) != InfinityName();
    case HFLOAT:
      return IsFiniteHardwareValue(HFloatValue(x));
    default:
      return false;
  }
}

// A COMPLEX with one part holds only its imaginary part; that part decides.
bool IsFiniteScalar(DAG x) {
  if (!IsComplexScalar(x)) return IsFiniteRealScalar(x);
  for (Word i = 1; i < DagLength(x); i++)
    if (!IsFiniteRealScalar(DagOp(x, i))) return false;
  return true;
}

bool ScalarFits(DAG r, DAG scalar, bool allowComplex, _ThreadLocalData *state) {
  if (!IsPlainFloatRtable(r) || !IsFiniteScalar(scalar)) return false;
  if (IsComplexScalar(scalar) && !allowComplex && !IsComplexRtable(r)) return false;
  return UseHardwareFloatsInEffect(state);
}

// The loops touch element i of both: one layout.
bool SameLayout(DAG a, DAG b, _ThreadLocalData *state) {
  return UseHardwareFloatsInEffect(state) && IsPlainFloatRtable(a) && IsPlainFloatRtable(b) &&
         RtableStorageCodeOf(a) == RtableStorageCodeOf(b) && RtableIsCOrder(a) == RtableIsCOrder(b) &&
         EqualRtableBounds(a, b);
}

bool RtablesFit(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state) {
  return SameLayout(a, b, state) && (allowComplex || RtableDatatypeCodeOf(a) >= RtableDatatypeCodeOf(b));
}

bool EitherIsArray(DAG a, DAG b) { return IsArray(a) || IsArray(b); }

// The rtable's settings as a plain record of its own dimensions and bounds.
void PlainSettingsOf(DAG r, RtableSettings *s, int64_t *bounds) {
  InitRtableSettings(s);
  GetRtableSettings(s, r, 1);
  s->numDims = RtableNumDims(r);
  s->indexFunctions = EmptyExpseq;
  for (int k = 1; k <= s->numDims; k++) {
    bounds[2 * k - 2] = RtableLowerBound(r, k);
    bounds[2 * k - 1] = RtableUpperBound(r, k);
  }
}

// step(begin, end) over [0, count) in slices, with a safe point between
// slices so that an interrupt reaches a long loop.
template <typename Step>
void InSlices(int64_t count, Step step) {
  _ThreadLocalData *state = nullptr;
  for (int64_t begin = 0; begin < count; begin += kElementsPerSafePoint) {
    int64_t end = std::min(count, begin + kElementsPerSafePoint);
    step(begin, end);
    if (end < count) {
      if (state == nullptr) state = CurrentThreadState();
      SafePoint(state);
    }
  }
}

// (a + ib)(c + id) by four products, written back to e: the three-product
// form overflows in (a + b)(c + d) where the product is finite
// ((9e307 + 9e307 i)(1 + 0 i) would get an infinite imaginary part).
inline void MultiplyComplexInto(double *e, double c, double d) {
  double a = e[0], b = e[1];
  double ac = a * c, bd = b * d, ad = a * d, bc = b * c;
  e[0] = ac - bd;
  e[1] = ad + bc;
}

}  // namespace

bool IsPlainFloatRtable(DAG r) {
  if (!IsType(r, RTABLE)) return false;
  int datatype = RtableDatatypeCodeOf(r);
  return (datatype == RTABLE_FLOAT64 || datatype == RTABLE_COMPLEX) && RtableStorageCodeOf(r) == RTABLE_RECT &&
         !RtableHasIndexingFunctions(r);
}

bool CanUseFastScalarSum(DAG rtable, DAG scalar, bool allowComplex, _ThreadLocalData *state) {
  return ScalarFits(rtable, scalar, allowComplex, state) && IsArray(rtable);
}

bool CanUseFastScalarProduct(DAG rtable, DAG scalar, bool allowComplex, _ThreadLocalData *state) {
  return ScalarFits(rtable, scalar, allowComplex, state);
}

bool CanUseFastScalarPower(DAG rtable, DAG scalar, _ThreadLocalData *state) {
  return ScalarFits(rtable, scalar, true, state) && IsArray(rtable);
}

bool CanUseFastRtableSum(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state) {
  return RtablesFit(a, b, allowComplex, state);
}

bool CanUseFastRtableProduct(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state) {
  return RtablesFit(a, b, allowComplex, state) && EitherIsArray(a, b);
}

bool CanUseFastRtablePower(DAG a, DAG b, _ThreadLocalData *state) {
  return SameLayout(a, b, state) && EitherIsArray(a, b);
}

DAG CloneRtableLayout(DAG rtable, int copyData) {
  RtableSettings s;
  int64_t bounds[2 * kRtableMaxDims];
  PlainSettingsOf(rtable, &s, bounds);
  DAG copy = CreateRtable(&s, nullptr, bounds, 2);
  int64_t count = RtableStorageSize(rtable);
  if (copyData != 0 && count > 0)
    memcpy(RtableData(copy), RtableData(rtable), (size_t)count * (size_t)GetRtableElementSize(RtableDatatypeCodeOf(rtable)));
  return copy;
}

DAG CreateComplexRtableLike(DAG rtable) {
  RtableSettings s;
  int64_t bounds[2 * kRtableMaxDims];
  PlainSettingsOf(rtable, &s, bounds);
  s.datatypeCode = RTABLE_COMPLEX;
  s.datatypeExpr = naminstall("anything");
  return CreateRtable(&s, rtable, bounds, 2);
}

void AddScalarToRtable(DAG rtable, DAG scalar) {
  double *e = RtableDoubles(rtable);
  int64_t n = RtableStorageSize(rtable);
  if (!IsComplexRtable(rtable)) {
    double x = FloatValue(scalar);
    InSlices(n, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) e[i] += x;
    });
  } else if (IsComplexScalar(scalar)) {
    double re, im;
    ComplexValue(scalar, &re, &im);
    InSlices(n, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) {
        e[2 * i] += re;
        e[2 * i + 1] += im;
      }
    });
  } else {
    // A real scalar leaves the imaginary parts as they are (a -0.0 stays).
    double x = FloatValue(scalar);
    InSlices(n, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) e[2 * i] += x;
    });
  }
}

void ScaleRtableByScalar(DAG rtable, DAG scalar) {
  double *e = RtableDoubles(rtable);
  int64_t n = RtableStorageSize(rtable);
  if (!IsComplexRtable(rtable) || !IsComplexScalar(scalar)) {
    // Both parts of a complex element scale alike: 2n doubles.
    double x = FloatValue(scalar);
    int64_t doubles = IsComplexRtable(rtable) ? 2 * n : n;
    InSlices(doubles, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) e[i] *= x;
    });
    return;
  }
  double x, y;
  ComplexValue(scalar, &x, &y);
  InSlices(n, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; i++) MultiplyComplexInto(&e[2 * i], x, y);
  });
}

void AddRtableElementwise(DAG a, DAG b) {
  double *e = RtableDoubles(a);
  const double *f = RtableDoubles(b);
  int64_t n = RtableStorageSize(a);
  if (IsComplexRtable(a) && !IsComplexRtable(b)) {
    InSlices(n, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) e[2 * i] += f[i];
    });
    return;
  }
  int64_t doubles = IsComplexRtable(a) ? 2 * n : n;
  InSlices(doubles, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; i++) e[i] += f[i];
  });
}

void MultiplyRtableElementwise(DAG a, DAG b) {
  double *e = RtableDoubles(a);
  const double *f = RtableDoubles(b);
  int64_t n = RtableStorageSize(a);
  if (!IsComplexRtable(a)) {
    InSlices(n, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) e[i] *= f[i];
    });
  } else if (IsComplexRtable(b)) {
    InSlices(n, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) MultiplyComplexInto(&e[2 * i], f[2 * i], f[2 * i + 1]);
    });
  } else {
    InSlices(n, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; i++) {
        e[2 * i] *= f[i];
        e[2 * i + 1] *= f[i];
      }
    });
  }
}
