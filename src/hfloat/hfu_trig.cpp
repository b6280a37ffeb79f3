// The complex exponential, circular and hyperbolic functions of a complex
// double and their reciprocals, from the runtime library's real functions by
// the textbook identities; the signed zeros, infinities and NaNs are decided
// case by case, and the quotients go through the complex division.
#include <cmath>

#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"

namespace {

// The general formulas of sine, cosine and their hyperbolic forms (both
// parts finite and nonzero).
ComplexFloat64 SineOfFull(double x, double y) { return {std::sin(x) * std::cosh(y), std::cos(x) * std::sinh(y)}; }
ComplexFloat64 CosineOfFull(double x, double y) {
  return {std::cos(x) * std::cosh(y), -(std::sin(x) * std::sinh(y))};
}
ComplexFloat64 HyperbolicSineOfFull(double x, double y) {
  return {std::sinh(x) * std::cos(y), std::cosh(x) * std::sin(y)};
}
ComplexFloat64 HyperbolicCosineOfFull(double x, double y) {
  return {std::cosh(x) * std::cos(y), std::sinh(x) * std::sin(y)};
}

bool BothPartsZero(ComplexFloat64 z) { return z.re == 0.0 && z.im == 0.0; }

// Beyond this magnitude of the part that grows (y for tan and cot, x for
// tanh and coth), the quotient of the complex sine and cosine loses the
// smaller part of the result: the real part of tan is sin x cos x (cosh^2 y -
// sinh^2 y) / |C|^2, a difference of two terms that grow like e^(2|y|). The
// double-angle forms below, written with a denominator of squares, cancel
// nowhere.
constexpr double kQuotientLimit = 1.0;
// Beyond this, the double-angle forms' ratios of hyperbolic functions are 1
// to the last bit and the denominator is e^(2|v|)/4 to the last bit.
constexpr double kExponentialLimit = 20.0;

// tan (sign +1) and cot (sign -1) of u + iv with |v| beyond kQuotientLimit:
// (sin u cos u + i sign sinh v cosh v) / (c^2 + sinh^2 v), c = cos u for tan
// and sin u for cot.
ComplexFloat64 CircularTangentByDoubleAngle(double u, double v, double sign) {
  double s = std::sin(u), c = std::cos(u), p = s * c;
  if (std::fabs(v) > kExponentialLimit) return {4.0 * p * std::exp(-2.0 * std::fabs(v)), sign * SignOfPart(v)};
  double sh = std::sinh(v), d = (sign > 0 ? c * c : s * s) + sh * sh;
  return {p / d, sign * (sh * std::cosh(v)) / d};
}
// tanh (sign +1) and coth (sign -1) of u + iv with |u| beyond kQuotientLimit:
// (sinh u cosh u + i sign sin v cos v) / (sinh^2 u + c^2), c = cos v for tanh
// and sin v for coth.
ComplexFloat64 HyperbolicTangentByDoubleAngle(double u, double v, double sign) {
  double s = std::sin(v), c = std::cos(v), p = s * c;
  if (std::fabs(u) > kExponentialLimit) return {SignOfPart(u), sign * 4.0 * p * std::exp(-2.0 * std::fabs(u))};
  double sh = std::sinh(u), d = sh * sh + (sign > 0 ? c * c : s * s);
  return {(sh * std::cosh(u)) / d, sign * p / d};
}
bool UseDoubleAngle(double growing) { return std::fabs(growing) > kQuotientLimit; }

}  // namespace

ComplexFloat64 hfu_sin(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) return {std::sin(PartOrZero(x)), y};
  if (IsZeroOrAbsentPart(x)) return {x, std::sinh(y)};
  if (IsInfinitePart(y) && !IsInfinitePart(x)) return ComplexInfinityHardwareValue();
  if (IsInfinitePart(x) || HasNaNHardwarePart(z)) return NaNHardwareValue();
  return SineOfFull(x, y);
}

ComplexFloat64 hfu_cos(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    if (IsAbsentPart(x)) return RealHardwareValue(1.0);
    return {std::cos(x), y};
  }
  if (IsZeroOrAbsentPart(x)) {
    bool keep = IsNaNPart(y) || IsAbsentPart(x);
    return {std::cosh(y), keep ? x : -(SignOfPart(y) * x)};
  }
  if (IsInfinitePart(y) && !IsInfinitePart(x)) return ComplexInfinityHardwareValue();
  if (IsInfinitePart(x) || HasNaNHardwarePart(z)) return NaNHardwareValue();
  return CosineOfFull(x, y);
}

ComplexFloat64 hfu_sinh(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) return {std::sinh(PartOrZero(x)), y};
  if (IsZeroOrAbsentPart(x)) {
    bool keep = IsNaNPart(y) || IsInfinitePart(y) || IsAbsentPart(x);
    return {keep ? x : x * std::cos(y), std::sin(y)};
  }
  if (!IsInfinitePart(x) || IsInfinitePart(y)) {
    if (!IsInfinitePart(y) && !HasNaNHardwarePart(z)) return HyperbolicSineOfFull(x, y);
    return NaNHardwareValue();
  }
  return ComplexInfinityHardwareValue();
}

ComplexFloat64 hfu_cosh(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    if (IsAbsentPart(x)) return RealHardwareValue(1.0);
    return {std::cosh(x), y};
  }
  if (IsZeroOrAbsentPart(x)) {
    // cosh of an imaginary value is real: an absent x stays absent.
    bool keep = IsNaNPart(y) || IsAbsentPart(x);
    return {std::cos(y), keep ? x : SignOfPart(y) * x};
  }
  if (IsInfinitePart(x) && !IsInfinitePart(y)) return ComplexInfinityHardwareValue();
  if (IsInfinitePart(y) || HasNaNHardwarePart(z)) return NaNHardwareValue();
  return HyperbolicCosineOfFull(x, y);
}

ComplexFloat64 hfu_exp(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) return {std::exp(PartOrZero(x)), y};
  if (!IsInfinitePart(x) || IsInfinitePart(y)) {
    if (!IsInfinitePart(y) && !HasNaNHardwarePart(z)) {
      double e = std::exp(PartOrZero(x));
      return {e * std::cos(y), e * std::sin(y)};
    }
    return NaNHardwareValue();
  }
  if (x < 0) return {0.0, 0.0};
  return ComplexInfinityHardwareValue();
}

ComplexFloat64 hfu_tan(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) return {std::tan(PartOrZero(x)), y};
  if (IsZeroOrAbsentPart(x)) return {x, std::tanh(y)};
  if (IsInfinitePart(y) && !IsInfinitePart(x)) return {IsNaNPart(x) ? 0.0 : WithSignOf(0.0, x), WithSignOf(1.0, y)};
  if (IsInfinitePart(x) || HasNaNHardwarePart(z)) return NaNHardwareValue();
  if (UseDoubleAngle(y)) return CircularTangentByDoubleAngle(x, y, 1.0);
  ComplexFloat64 c = CosineOfFull(x, y);
  if (BothPartsZero(c)) return HardwareDivisionByZero("tan", z, ComplexInfinityHardwareValue());
  return hfb_DIV(SineOfFull(x, y), c);
}

ComplexFloat64 hfu_tanh(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) return {std::tanh(PartOrZero(x)), y};
  if (IsZeroOrAbsentPart(x)) return {x, std::tan(y)};
  if (IsInfinitePart(x) && !IsInfinitePart(y)) return {WithSignOf(1.0, x), IsNaNPart(y) ? 0.0 : WithSignOf(0.0, y)};
  if (IsInfinitePart(y) || HasNaNHardwarePart(z)) return NaNHardwareValue();
  if (UseDoubleAngle(x)) return HyperbolicTangentByDoubleAngle(x, y, 1.0);
  ComplexFloat64 c = HyperbolicCosineOfFull(x, y);
  if (BothPartsZero(c)) return HardwareDivisionByZero("tanh", z, ComplexInfinityHardwareValue());
  return hfb_DIV(HyperbolicSineOfFull(x, y), c);
}

// ---------------------------------------------------------------------------
// The reciprocal functions
// ---------------------------------------------------------------------------

namespace {

enum ReciprocalKind { kSec, kCsc, kCot, kSech, kCsch, kCoth };

struct ReciprocalRow {
  const char *name;
  double (*real)(double);  // the real denominator (tan and tanh for the cotangents)
  bool hyperbolic;
};
constexpr ReciprocalRow kReciprocalRows[] = {
    {"sec", static_cast<double (*)(double)>(std::cos), false},
    {"csc", static_cast<double (*)(double)>(std::sin), false},
    {"cot", static_cast<double (*)(double)>(std::tan), false},
    {"sech", static_cast<double (*)(double)>(std::cosh), true},
    {"csch", static_cast<double (*)(double)>(std::sinh), true},
    {"coth", static_cast<double (*)(double)>(std::tanh), true},
};

// A real argument (imaginary part +0, -0 or absent).
ComplexFloat64 ReciprocalOfReal(ReciprocalKind kind, ComplexFloat64 z) {
  const ReciprocalRow &row = kReciprocalRows[kind];
  double x = z.re, y = z.im;
  if (kind == kSec || kind == kSech) {
    double d = row.real(PartOrZero(x));
    double im;
    if (IsAbsentPart(y) || IsAbsentPart(x)) im = kIEEENilZero;
    else if (kind == kSec) im = FlipPartSign(y);
    else im = -(SignOfPart(x) * y);
    if (IsNaNPart(d)) return {d, im};
    if (d == 0.0) return HardwareDivisionByZero(row.name, z, {kIEEEPosInfinity, im});
    return {1.0 / d, im};
  }
  if (IsZeroOrAbsentPart(x)) {
    if (IsAbsentPart(x)) return {x, WithOppositeSignOf(kIEEEPosInfinity, y)};
    if (IsAbsentPart(y)) return RealHardwareValue(WithSignOf(kIEEEPosInfinity, x));
    return ComplexInfinityHardwareValue();
  }
  if (IsNaNPart(x)) return NaNHardwareValue();
  double d = row.real(x), im = FlipPartSign(y);
  if (IsNaNPart(d)) return {d, im};
  if (d == 0.0) {
    bool cotangent = kind == kCot || kind == kCoth;
    return HardwareDivisionByZero(row.name, z, {cotangent ? 1.0 / d : kIEEEPosInfinity, im});
  }
  return {1.0 / d, im};
}

// An imaginary argument (real part +0, -0 or absent, imaginary part not).
ComplexFloat64 ReciprocalOfImaginary(ReciprocalKind kind, double x, double y) {
  switch (kind) {
    case kSec:
      return {1.0 / std::cosh(y), IsNaNPart(y) || IsAbsentPart(x) ? x : SignOfPart(y) * x};
    case kCsc:
      return {x, -1.0 / std::sinh(y)};
    case kCot:
      return {x, -1.0 / std::tanh(y)};
    case kSech:
      return {1.0 / std::cos(y), IsAbsentPart(x) ? x : IsNaNPart(y) ? -x : -(SignOfPart(y) * x)};
    case kCsch:
      return {x, -1.0 / std::sin(y)};
    case kCoth:
      return {x, -1.0 / std::tan(y)};
  }
  return NaNHardwareValue();
}

ComplexFloat64 Reciprocal(ReciprocalKind kind, ComplexFloat64 z) {
  const ReciprocalRow &row = kReciprocalRows[kind];
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) return ReciprocalOfReal(kind, z);
  if (IsZeroOrAbsentPart(x)) return ReciprocalOfImaginary(kind, x, y);
  // The infinite row: the circular functions at an infinite imaginary part,
  // the hyperbolic ones at an infinite real part.
  double infinite = row.hyperbolic ? x : y, other = row.hyperbolic ? y : x;
  if (IsInfinitePart(infinite) && !IsInfinitePart(other)) {
    if (kind == kCot) return {IsNaNPart(x) ? -0.0 : WithSignOf(0.0, x), -SignOfPart(y)};
    if (kind == kCoth) return {SignOfPart(x), IsNaNPart(y) ? -0.0 : WithOppositeSignOf(0.0, y)};
    return {0.0, 0.0};
  }
  if (HasInfiniteHardwarePart(z) || HasNaNHardwarePart(z)) return NaNHardwareValue();
  if (kind == kCot && UseDoubleAngle(y)) return CircularTangentByDoubleAngle(x, y, -1.0);
  if (kind == kCoth && UseDoubleAngle(x)) return HyperbolicTangentByDoubleAngle(x, y, -1.0);
  ComplexFloat64 d, numerator{1.0, 0.0};
  switch (kind) {
    case kSec: d = CosineOfFull(x, y); break;
    case kCsc: d = SineOfFull(x, y); break;
    case kCot: d = SineOfFull(x, y), numerator = CosineOfFull(x, y); break;
    case kSech: d = HyperbolicCosineOfFull(x, y); break;
    case kCsch: d = HyperbolicSineOfFull(x, y); break;
    case kCoth: d = HyperbolicSineOfFull(x, y), numerator = HyperbolicCosineOfFull(x, y); break;
  }
  if (BothPartsZero(d)) return HardwareDivisionByZero(row.name, z, ComplexInfinityHardwareValue());
  return hfb_DIV(numerator, d);
}

}  // namespace

ComplexFloat64 hfu_sec(ComplexFloat64 z) { return Reciprocal(kSec, z); }
ComplexFloat64 hfu_csc(ComplexFloat64 z) { return Reciprocal(kCsc, z); }
ComplexFloat64 hfu_cot(ComplexFloat64 z) { return Reciprocal(kCot, z); }
ComplexFloat64 hfu_sech(ComplexFloat64 z) { return Reciprocal(kSech, z); }
ComplexFloat64 hfu_csch(ComplexFloat64 z) { return Reciprocal(kCsch, z); }
ComplexFloat64 hfu_coth(ComplexFloat64 z) { return Reciprocal(kCoth, z); }
