// The inverse circular and hyperbolic functions of a complex double and the
// inverses of their reciprocals, on the principal branches with the kernel's
// cut conventions: real arguments inside the real domain through the runtime
// library, real arguments outside it and imaginary ones from logarithms here,
// the general complex case through the support library.
#include <cmath>
#include <utility>

#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"

namespace {

// Beyond this binary exponent d^2 +- 1 is d^2 and the logarithmic forms
// below use log(2d) or 1/v; below its negative asinh(d) is d.
constexpr int32_t kLogFormExponent = 27;
// Beyond this binary exponent arccot and arccoth use 1/z -+ 1/(3 z^3).
constexpr int32_t kSeriesExponent = 255;
constexpr double kOneThird = 0.3333333333333333;

// The three logarithmic forms, written so that no difference near 1 loses
// the digits of a result near 0 (d - 1 is exact for d in [1, 2]).
// A(d) = log(d + sqrt(d^2 - 1)), d >= 1: the inverse hyperbolic cosine.
double LogFormA(double d) {
  if (PartExponent(d) >= kLogFormExponent) return std::log(2.0 * d);
  double t = d - 1.0;
  return std::log1p(t + std::sqrt(t * (d + 1.0)));
}
// B(d) = log(d + sqrt(d^2 + 1)), d >= 0: the inverse hyperbolic sine.
double LogFormB(double d) {
  if (d == 0.0) return d;
  int32_t e = PartExponent(d);
  if (e > kLogFormExponent - 1) return std::log(2.0 * d);
  if (e < -(kLogFormExponent - 1)) return d;
  return std::log1p(d + d * d / (1.0 + std::sqrt(d * d + 1.0)));
}
// T(v) = 0.5 log((1 + v)/(v - 1)), |v| > 1: the inverse hyperbolic tangent of 1/v.
double LogFormT(double v) {
  double a = std::fabs(v);
  if (PartExponent(a) >= kLogFormExponent) return 1.0 / v;
  return std::copysign(0.5 * std::log1p(2.0 / (a - 1.0)), v);
}
// log((sqrt(1 - a^2) + 1)/a), 0 < a < 1: the inverse hyperbolic cosine of 1/a.
double LogOfReciprocalCosh(double a) {
  double s = std::sqrt((1.0 - a) * (1.0 + a));
  return std::log1p((s + (1.0 - a)) / a);
}

ComplexFloat64 Reciprocal(ComplexFloat64 z) { return hfb_DIV({1.0, 0.0}, z); }

// 1/z + sign/(3 z^3) for a huge z, part by part: the cube is formed from 1/z
// (its square then its cube), so that no product of huge parts overflows
// into a NaN that none of the operands had.
ComplexFloat64 ReciprocalSeries(ComplexFloat64 z, double sign) {
  ComplexFloat64 w = Reciprocal(z);
  ComplexFloat64 cube = hfb_MUL(hfb_MUL(w, w), w);
  ComplexFloat64 t = hfb_MUL({sign * kOneThird, 0.0}, cube);
  if ((IsInfinitePart(w.re) || IsInfinitePart(t.re)) && (IsInfinitePart(w.im) || IsInfinitePart(t.im)))
    return ComplexInfinityHardwareValue();
  auto add = [](double a, double b) { return IsAbsentPart(a) ? b : IsAbsentPart(b) ? a : a + b; };
  return {add(w.re, t.re), add(w.im, t.im)};
}

// Next to a branch point of the inverse function (1/z within 1/8 of +-1, of
// +-i for arcsinh) the rounding of w = 1/z is magnified without bound:
// arccosh(1 + d) ~ sqrt(2d). There the square roots of 1 -+ w are taken of
// (z -+ 1)/z, whose numerator is exact (the part of z next to +-1 lies within
// a factor 2 of it, so the difference is exact), and the inverse follows
// from them by the half-angle forms, which lose no digits next to the branch
// point.
constexpr double kBranchNeighbourhood = 0.125;
bool NearBranchPoint(ComplexFloat64 w, bool imaginaryAxis) {
  double x = PartOrZero(w.re), y = PartOrZero(w.im);
  if (imaginaryAxis) std::swap(x, y);
  return std::hypot(std::fabs(x) - 1.0, y) < kBranchNeighbourhood;
}
// acos(1/x) and asin(1/x) of a real |x| >= 1 by the same forms next to |x| = 1.
constexpr double kBranchReciprocalLimit = 1.0 / (1.0 - kBranchNeighbourhood);
double ArccosineOfReciprocalReal(double x) {
  if (std::fabs(x) >= kBranchReciprocalLimit) return std::acos(1.0 / x);
  return 2.0 * std::atan2(std::sqrt((x - 1.0) / x), std::sqrt((x + 1.0) / x));
}
double ArcsineOfReciprocalReal(double x) {
  if (std::fabs(x) >= kBranchReciprocalLimit) return std::asin(1.0 / x);
  return std::atan2(1.0 / x, std::sqrt((x - 1.0) / x) * std::sqrt((x + 1.0) / x));
}
// sqrt((a + ib)/z): a + ib is z -+ 1 (or z -+ i) formed exactly.
ComplexFloat64 RootOfQuotient(double a, double b, ComplexFloat64 z) { return hf_csqrt(hfb_DIV({a, b}, z)); }
// arcsin w and arccos w from s = sqrt(1 - w) and t = sqrt(1 + w).
ComplexFloat64 ArcsineFromRoots(double wRe, ComplexFloat64 s, ComplexFloat64 t) {
  return {std::atan2(wRe, s.re * t.re - s.im * t.im), std::asinh(s.re * t.im - s.im * t.re)};
}
ComplexFloat64 ArccosineFromRoots(ComplexFloat64 s, ComplexFloat64 t) {
  return {2.0 * std::atan2(s.re, t.re), std::asinh(t.re * s.im - t.im * s.re)};
}
// arccos(1/z), arcsin(1/z), arccosh(1/z) and arcsinh(1/z) next to the branch
// points; w is the rounded 1/z, whose parts the forms use only where its
// rounding is not magnified.
ComplexFloat64 ArccosineOfReciprocal(ComplexFloat64 z) {
  return ArccosineFromRoots(RootOfQuotient(z.re - 1.0, z.im, z), RootOfQuotient(z.re + 1.0, z.im, z));
}
ComplexFloat64 ArcsineOfReciprocal(ComplexFloat64 z, ComplexFloat64 w) {
  return ArcsineFromRoots(w.re, RootOfQuotient(z.re - 1.0, z.im, z), RootOfQuotient(z.re + 1.0, z.im, z));
}
// arccosh w from sqrt(w - 1) and sqrt(w + 1).
ComplexFloat64 InverseHyperbolicCosineOfReciprocal(ComplexFloat64 z) {
  ComplexFloat64 s = RootOfQuotient(1.0 - z.re, -z.im, z), t = RootOfQuotient(z.re + 1.0, z.im, z);
  return {std::asinh(s.re * t.re + s.im * t.im), 2.0 * std::atan2(s.im, t.re)};
}
// arcsinh w = -i arcsin(iw), iw = i/z: 1 -+ iw = (z -+ i)/z.
ComplexFloat64 InverseHyperbolicSineOfReciprocal(ComplexFloat64 z, ComplexFloat64 w) {
  ComplexFloat64 a = ArcsineFromRoots(-w.im, RootOfQuotient(z.re, z.im - 1.0, z), RootOfQuotient(z.re, z.im + 1.0, z));
  return {a.im, -a.re};
}

bool IsHuge(ComplexFloat64 z) {
  return PartExponent(z.re) > kSeriesExponent || PartExponent(z.im) > kSeriesExponent;
}
// |z| >= 2 for both parts finite and nonzero.
bool IsLarge(ComplexFloat64 z) { return std::hypot(z.re, z.im) >= 2.0; }

}  // namespace

// ---------------------------------------------------------------------------
// arcsin, arccos, arctan and their hyperbolic forms
// ---------------------------------------------------------------------------

ComplexFloat64 hfu_arcsin(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  ComplexFloat64 r;
  if (IsRealHardwareArgument(z)) {
    if (IsInfinitePart(x)) {
      if (IsAbsentPart(y)) y = WithOppositeSignOf(0.0, x);
      r = {WithSignOf(kHardwareHalfPi, x), WithSignOf(kIEEEPosInfinity, y)};
    } else if (IsNaNPart(x)) {
      r = NaNHardwareValue();
    } else if (IsZeroOrAbsentPart(x)) {
      r = z;
    } else if (std::fabs(x) <= 1.0) {
      r = {std::asin(x), y};
    } else {
      if (IsAbsentPart(y)) y = WithOppositeSignOf(0.0, x);
      r = {WithSignOf(kHardwareHalfPi, x), WithSignOf(LogFormA(std::fabs(x)), y)};
    }
  } else if (IsInfinitePart(x)) {
    if (IsInfinitePart(y) || IsNaNPart(y)) r = {x, kIEEEPosInfinity};
    else r = {WithSignOf(kHardwareHalfPi, x), WithSignOf(kIEEEPosInfinity, y)};
  } else if (IsInfinitePart(y)) {
    r = {IsNaNPart(x) ? kIEEEPosInfinity : IsAbsentPart(x) ? x : WithSignOf(0.0, x), y};
  } else if (HasNaNHardwarePart(z)) {
    r = {IsZeroOrAbsentPart(x) ? x : kIEEEQuietNaN, kIEEEQuietNaN};
  } else if (IsZeroOrAbsentPart(x)) {
    r = {x, std::asinh(y)};
  } else {
    r = hf_casin(z);
  }
  return CheckRealToComplex("arcsin", z, r);
}

ComplexFloat64 hfu_arccos(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  ComplexFloat64 r;
  if (IsRealHardwareArgument(z)) {
    x = PartOrZero(x);
    if (IsInfinitePart(x)) {
      if (x > 0) r = IsAbsentPart(y) ? ImaginaryHardwareValue(kIEEEPosInfinity) : ComplexFloat64{0.0, WithOppositeSignOf(kIEEEPosInfinity, y)};
      else r = {kHardwarePi, WithOppositeSignOf(kIEEEPosInfinity, y)};
    } else if (IsNaNPart(x)) {
      r = {x, kIEEEQuietNaN};
    } else if (x == 0.0) {
      r = {kHardwareHalfPi, FlipPartSign(y)};
    } else if (std::fabs(x) <= 1.0) {
      r = {std::acos(x), FlipPartSign(y)};
    } else {
      double re;
      if (x < 0) {
        re = kHardwarePi;
        if (IsAbsentPart(y)) y = 0.0;
      } else {
        re = IsAbsentPart(y) ? kIEEENilZero : 0.0;
        if (IsAbsentPart(y)) y = -0.0;
      }
      r = {re, WithOppositeSignOf(LogFormA(std::fabs(x)), y)};
    }
  } else if (IsInfinitePart(x)) {
    if (IsInfinitePart(y) || IsNaNPart(y)) r = {x, kIEEEPosInfinity};
    else r = {x > 0 ? 0.0 : kHardwarePi, WithOppositeSignOf(kIEEEPosInfinity, y)};
  } else if (IsInfinitePart(y)) {
    r = {IsNaNPart(x) ? kIEEEPosInfinity : kHardwareHalfPi, FlipPartSign(y)};
  } else if (HasNaNHardwarePart(z)) {
    r = {IsZeroOrAbsentPart(x) ? kHardwareHalfPi : kIEEEQuietNaN, kIEEEQuietNaN};
  } else if (IsZeroOrAbsentPart(x)) {
    r = {kHardwareHalfPi, WithOppositeSignOf(LogFormB(std::fabs(y)), y)};
  } else {
    r = hf_cacos(z);
  }
  return CheckRealToComplex("arccos", z, r);
}

ComplexFloat64 hfu_arctan(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    if (IsInfinitePart(x)) return {WithSignOf(kHardwareHalfPi, x), y};
    if (IsNaNPart(x)) return z;
    return {std::atan(PartOrZero(x)), y};
  }
  if (IsInfinitePart(x)) {
    if (IsInfinitePart(y)) return {kIEEEQuietNaN, 0.0};
    return {WithSignOf(kHardwareHalfPi, x), IsNaNPart(y) ? 0.0 : WithSignOf(0.0, y)};
  }
  if (IsInfinitePart(y)) {
    if (IsNaNPart(x)) return {x, WithSignOf(0.0, y)};
    return {WithSignOf(kHardwareHalfPi, IsAbsentPart(x) ? y : x), WithSignOf(0.0, y)};
  }
  if (HasNaNHardwarePart(z)) return NaNHardwareValue();
  if (IsZeroOrAbsentPart(x)) {
    double a = std::fabs(y);
    if (a == 1.0) return HardwareDivisionByZero("arctan", z, {kIEEEQuietNaN, y * kIEEEPosInfinity});
    if (a < 1.0) return {x, std::atanh(y)};
    if (IsAbsentPart(x)) x = WithSignOf(0.0, y);
    return {WithSignOf(kHardwareHalfPi, x), LogFormT(y)};
  }
  return hf_catan(z);
}

ComplexFloat64 hfu_arcsinh(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    if (IsInfinitePart(x) || IsNaNPart(x)) return z;
    return {std::asinh(PartOrZero(x)), y};
  }
  if (IsInfinitePart(x)) {
    if (IsInfinitePart(y)) return {x, kIEEEPosInfinity};
    return {x, IsNaNPart(y) ? 0.0 : WithSignOf(0.0, y)};
  }
  if (IsInfinitePart(y)) {
    if (IsNaNPart(x)) return {WithSignOf(kIEEEPosInfinity, x), kIEEEPosInfinity};
    return {WithSignOf(kIEEEPosInfinity, IsAbsentPart(x) ? y : x), WithSignOf(kHardwareHalfPi, y)};
  }
  if (HasNaNHardwarePart(z)) return NaNHardwareValue();
  if (IsZeroOrAbsentPart(x)) {
    if (std::fabs(y) <= 1.0) return {x, std::asin(y)};
    if (IsAbsentPart(x)) x = WithSignOf(0.0, y);
    return {WithSignOf(LogFormA(std::fabs(y)), x), WithSignOf(kHardwareHalfPi, y)};
  }
  return hf_casinh(z);
}

ComplexFloat64 hfu_arccosh(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    x = PartOrZero(x);
    double pi = IsNegativeZeroPart(y) ? -kHardwarePi : kHardwarePi;
    if (IsInfinitePart(x)) return x > 0 ? ComplexFloat64{kIEEEPosInfinity, y} : ComplexFloat64{kIEEEPosInfinity, pi};
    if (IsNaNPart(x)) return NaNHardwareValue();
    if (x >= 1.0) return {std::acosh(x), y};
    if (x <= -1.0) return {std::acosh(-x), pi};
    double a = std::acos(x);
    return {IsAbsentPart(y) ? kIEEENilZero : 0.0, IsNegativeZeroPart(y) ? -a : a};
  }
  if (IsInfinitePart(x)) {
    if (IsInfinitePart(y) || IsNaNPart(y)) return {kIEEEPosInfinity, kIEEEQuietNaN};
    return {kIEEEPosInfinity, x > 0 ? WithSignOf(0.0, y) : WithSignOf(kHardwarePi, y)};
  }
  if (IsInfinitePart(y)) return {kIEEEPosInfinity, IsNaNPart(x) ? x : WithSignOf(kHardwareHalfPi, y)};
  if (HasNaNHardwarePart(z)) return NaNHardwareValue();
  if (IsZeroOrAbsentPart(x)) return {LogFormB(std::fabs(y)), WithSignOf(kHardwareHalfPi, y)};
  return hf_cacosh(z);
}

ComplexFloat64 hfu_arctanh(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  ComplexFloat64 r;
  if (IsRealHardwareArgument(z)) {
    x = PartOrZero(x);
    if (IsInfinitePart(x)) {
      if (IsAbsentPart(y)) y = WithOppositeSignOf(0.0, x);
      r = {WithSignOf(0.0, x), WithSignOf(kHardwareHalfPi, y)};
    } else if (IsNaNPart(x)) {
      r = NaNHardwareValue();
    } else if (std::fabs(x) < 1.0) {
      r = {std::atanh(x), y};
    } else if (std::fabs(x) > 1.0) {
      if (IsAbsentPart(y)) y = WithOppositeSignOf(0.0, x);
      r = {LogFormT(x), WithSignOf(kHardwareHalfPi, y)};
    } else {
      r = {WithSignOf(kIEEEPosInfinity, x), kIEEEQuietNaN};
    }
  } else if (IsInfinitePart(x)) {
    if (IsInfinitePart(y)) r = {0.0, kIEEEQuietNaN};
    else r = {WithSignOf(0.0, x), IsNaNPart(y) ? y : WithSignOf(kHardwareHalfPi, y)};
  } else if (IsInfinitePart(y)) {
    double re = IsAbsentPart(x) ? x : (IsNaNPart(x) || !std::signbit(x)) ? 0.0 : -0.0;
    r = {re, WithSignOf(kHardwareHalfPi, y)};
  } else if (HasNaNHardwarePart(z)) {
    r = {IsZeroOrAbsentPart(x) ? x : kIEEEQuietNaN, kIEEEQuietNaN};
  } else if (IsZeroOrAbsentPart(x)) {
    r = {x, std::atan(y)};
  } else {
    r = hf_catanh(z);
  }
  return CheckRealToComplex("arctanh", z, r);
}

// ---------------------------------------------------------------------------
// The inverses of the reciprocal functions
// ---------------------------------------------------------------------------

ComplexFloat64 hfu_arccsc(ComplexFloat64 z) {
  const char *name = "arccsc";
  double x = z.re, y = z.im;
  ComplexFloat64 r;
  if (IsRealHardwareArgument(z)) {
    if (IsInfinitePart(x)) {
      r = {WithSignOf(0.0, x), FlipPartSign(y)};
    } else if (IsNaNPart(x)) {
      r = NaNHardwareValue();
    } else if (IsZeroOrAbsentPart(x)) {
      ComplexFloat64 d;
      if (IsAbsentPart(x)) d = {x, IsPositiveZeroPart(y) ? kIEEENegInfinity : kIEEEPosInfinity};
      else if (IsAbsentPart(y)) d = {WithSignOf(kHardwareHalfPi, x), IsNegativeZeroPart(x) ? kIEEEPosInfinity : kIEEENegInfinity};
      else d = ComplexInfinityHardwareValue();
      r = HardwareDivisionByZero(name, z, d);
    } else if (std::fabs(x) >= 1.0) {
      r = {ArcsineOfReciprocalReal(x), FlipPartSign(y)};
    } else {
      if (IsAbsentPart(y)) y = WithSignOf(0.0, x);
      r = {WithSignOf(kHardwareHalfPi, x), WithOppositeSignOf(LogOfReciprocalCosh(std::fabs(x)), y)};
    }
  } else if (IsInfinitePart(x)) {
    r = IsInfinitePart(y) ? ComplexFloat64{0.0, 0.0} : ComplexFloat64{WithSignOf(0.0, x), WithOppositeSignOf(0.0, y)};
  } else if (IsInfinitePart(y)) {
    r = {IsAbsentPart(x) ? x : WithSignOf(0.0, x), WithOppositeSignOf(0.0, y)};
  } else if (HasNaNHardwarePart(z)) {
    r = {IsZeroOrAbsentPart(x) ? x : kIEEEQuietNaN, kIEEEQuietNaN};
  } else if (IsZeroOrAbsentPart(x)) {
    r = {x, -std::asinh(1.0 / y)};
  } else {
    ComplexFloat64 w = Reciprocal(z);
    r = NearBranchPoint(w, false) ? ArcsineOfReciprocal(z, w) : hfu_arcsin(w);
  }
  return CheckRealToComplex(name, z, r);
}

ComplexFloat64 hfu_arcsec(ComplexFloat64 z) {
  const char *name = "arcsec";
  double x = z.re, y = z.im;
  ComplexFloat64 r;
  if (IsRealHardwareArgument(z)) {
    if (IsInfinitePart(x)) {
      r = {kHardwareHalfPi, y};
    } else if (IsNaNPart(x)) {
      r = NaNHardwareValue();
    } else if (IsZeroOrAbsentPart(x)) {
      ComplexFloat64 d;
      if (IsAbsentPart(x)) d = {kHardwareHalfPi, IsPositiveZeroPart(y) ? kIEEEPosInfinity : kIEEENegInfinity};
      else if (IsAbsentPart(y)) d = IsNegativeZeroPart(x) ? ComplexFloat64{kHardwarePi, kIEEENegInfinity} : ImaginaryHardwareValue(kIEEEPosInfinity);
      else d = ComplexInfinityHardwareValue();
      r = HardwareDivisionByZero(name, z, d);
    } else if (std::fabs(x) >= 1.0) {
      r = {ArccosineOfReciprocalReal(x), y};
    } else {
      double re = x < 0 ? kHardwarePi : y;
      if (IsAbsentPart(y)) y = WithSignOf(0.0, x);
      r = {re, WithSignOf(LogOfReciprocalCosh(std::fabs(x)), y)};
    }
  } else if (IsInfinitePart(x)) {
    r = {kHardwareHalfPi, IsInfinitePart(y) ? 0.0 : WithSignOf(0.0, y)};
  } else if (IsInfinitePart(y)) {
    r = {kHardwareHalfPi, WithSignOf(0.0, y)};
  } else if (HasNaNHardwarePart(z)) {
    r = {IsZeroOrAbsentPart(x) ? kHardwareHalfPi : kIEEEQuietNaN, kIEEEQuietNaN};
  } else if (IsZeroOrAbsentPart(x)) {
    r = {kHardwareHalfPi, std::asinh(1.0 / y)};
  } else {
    ComplexFloat64 w = Reciprocal(z);
    r = NearBranchPoint(w, false) ? ArccosineOfReciprocal(z) : hfu_arccos(w);
  }
  return CheckRealToComplex(name, z, r);
}

ComplexFloat64 hfu_arcsech(ComplexFloat64 z) {
  const char *name = "arcsech";
  double x = z.re, y = z.im;
  ComplexFloat64 r;
  if (IsRealHardwareArgument(z)) {
    double halfPi = IsPositiveZeroPart(y) ? -kHardwareHalfPi : kHardwareHalfPi;
    if (IsInfinitePart(x)) {
      r = {IsAbsentPart(y) ? y : 0.0, halfPi};
    } else if (IsNaNPart(x)) {
      r = NaNHardwareValue();
    } else if (IsZeroOrAbsentPart(x)) {
      double im;
      if (IsAbsentPart(x)) im = IsAbsentPart(y) ? kHardwarePi : WithOppositeSignOf(kHardwareHalfPi, y);
      else if (IsAbsentPart(y)) im = IsNegativeZeroPart(x) ? kHardwarePi : y;
      else im = kIEEEQuietNaN;
      r = HardwareDivisionByZero(name, z, {kIEEEPosInfinity, im});
    } else if (x > 0 && x <= 1.0) {
      r = {x == 1.0 ? 0.0 : LogOfReciprocalCosh(x), FlipPartSign(y)};
    } else if (std::fabs(x) > 1.0) {
      double a = ArccosineOfReciprocalReal(x);
      r = {IsAbsentPart(y) ? y : 0.0, IsPositiveZeroPart(y) ? -a : a};
    } else {
      r = {x == -1.0 ? 0.0 : LogOfReciprocalCosh(-x), WithOppositeSignOf(kHardwarePi, y)};
    }
  } else if (IsInfinitePart(x)) {
    if (IsInfinitePart(y) || IsNaNPart(y)) r = {0.0, kIEEEQuietNaN};
    else r = {WithOppositeSignOf(0.0, y), WithOppositeSignOf(kHardwareHalfPi, y)};
  } else if (IsInfinitePart(y)) {
    r = {0.0, IsNaNPart(x) ? kIEEEQuietNaN : WithOppositeSignOf(kHardwareHalfPi, y)};
  } else if (HasNaNHardwarePart(z)) {
    r = NaNHardwareValue();
  } else if (IsZeroOrAbsentPart(x)) {
    double a = std::fabs(y);
    double re = PartExponent(a) < kLogFormExponent ? std::asinh(1.0 / a) : 1.0 / a;
    r = {re, WithOppositeSignOf(kHardwareHalfPi, y)};
  } else {
    ComplexFloat64 w = Reciprocal(z);
    r = NearBranchPoint(w, false) ? InverseHyperbolicCosineOfReciprocal(z) : hfu_arccosh(w);
  }
  return CheckRealToComplex(name, z, r);
}

ComplexFloat64 hfu_arccsch(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    if (IsInfinitePart(x)) return {WithSignOf(0.0, x), IsAbsentPart(y) ? y : 0.0};
    if (IsNaNPart(x)) return {kIEEEQuietNaN, FlipPartSign(y)};
    if (IsZeroOrAbsentPart(x)) {
      ComplexFloat64 d;
      if (IsAbsentPart(x))
        d = {IsNegativeZeroPart(y) ? kIEEEPosInfinity : kIEEENegInfinity,
             IsAbsentPart(y) ? y : WithOppositeSignOf(kHardwareHalfPi, y)};
      else if (IsAbsentPart(y)) d = RealHardwareValue(WithSignOf(kIEEEPosInfinity, x));
      else d = ComplexInfinityHardwareValue();
      return HardwareDivisionByZero("arccsch", z, d);
    }
    return {std::asinh(1.0 / x), FlipPartSign(y)};
  }
  if (HasInfiniteHardwarePart(z)) return {IsAbsentPart(x) ? x : 0.0, 0.0};
  if (HasNaNHardwarePart(z)) return NaNHardwareValue();
  if (IsZeroOrAbsentPart(x)) {
    if (std::fabs(y) >= 1.0) return {x, -ArcsineOfReciprocalReal(y)};
    if (IsAbsentPart(x)) x = WithOppositeSignOf(0.0, y);
    return {WithSignOf(LogOfReciprocalCosh(std::fabs(y)), x), WithOppositeSignOf(kHardwareHalfPi, y)};
  }
  ComplexFloat64 w = Reciprocal(z);
  return NearBranchPoint(w, true) ? InverseHyperbolicSineOfReciprocal(z, w) : hfu_arcsinh(w);
}

ComplexFloat64 hfu_arccot(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    double t = PartOrZero(x), re;
    if (IsInfinitePart(t)) re = t > 0 ? 0.0 : kHardwarePi;
    else if (IsNaNPart(t)) re = t;
    else if (t > 1e8) re = 1.0 / t;
    else if (t > 1e4) re = (1.0 - kOneThird / (t * t)) / t;
    else if (t > 1.55) re = std::atan(1.0 / t);
    else re = kHardwareHalfPi - std::atan(t);
    return {re, FlipPartSign(y)};
  }
  if (IsInfinitePart(x)) {
    if (IsInfinitePart(y)) return {kIEEEQuietNaN, 0.0};
    return {x > 0 ? 0.0 : kHardwarePi, WithOppositeSignOf(0.0, y)};
  }
  if (IsInfinitePart(y)) {
    double re;
    if (IsNaNPart(x)) re = x;
    else if (IsAbsentPart(x)) re = y > 0 ? 0.0 : kHardwarePi;
    else re = IsPositiveZeroPart(x) || x > 0 ? 0.0 : kHardwarePi;
    return {re, WithOppositeSignOf(0.0, y)};
  }
  if (HasNaNHardwarePart(z)) return NaNHardwareValue();
  if (IsZeroOrAbsentPart(x)) {
    double a = std::fabs(y);
    if (a < 1.0) return {kHardwareHalfPi, -std::atanh(y)};
    if (a > 1.0) {
      double re = IsNegativeZeroPart(x) || (IsAbsentPart(x) && y < 0) ? kHardwarePi : x;
      return {re, -LogFormT(y)};
    }
    return HardwareDivisionByZero("arccot", z, {kIEEEQuietNaN, y * kIEEENegInfinity});
  }
  if (IsHuge(z)) {
    ComplexFloat64 w = ReciprocalSeries(z, -1.0);
    if (x < 0) w.re += kHardwarePi;
    return w;
  }
  // For Re z > 0 and |z| large, pi/2 - arctan(z) would cancel: arctan(1/z)
  // is the same value there.
  if (x > 0 && IsLarge(z)) return hfu_arctan(Reciprocal(z));
  ComplexFloat64 w = hfu_arctan(z);
  return {kHardwareHalfPi - w.re, -w.im};
}

ComplexFloat64 hfu_arccoth(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    x = PartOrZero(x);
    if (IsInfinitePart(x)) return {WithSignOf(0.0, x), FlipPartSign(y)};
    if (IsNaNPart(x)) return NaNHardwareValue();
    if (x == 0.0) return {x, IsNegativeZeroPart(y) ? kHardwareHalfPi : -kHardwareHalfPi};
    double a = std::fabs(x);
    if (a > 1.0) return {LogFormT(x), FlipPartSign(y)};
    if (a < 1.0) return {std::atanh(x), IsAbsentPart(y) ? -kHardwareHalfPi : WithOppositeSignOf(kHardwareHalfPi, y)};
    return HardwareDivisionByZero("arccoth", z, {WithSignOf(kIEEEPosInfinity, x), kIEEEQuietNaN});
  }
  if (HasInfiniteHardwarePart(z)) {
    if (IsAbsentPart(x)) return {x, WithOppositeSignOf(0.0, y)};
    return {0.0, 0.0};
  }
  if (HasNaNHardwarePart(z)) return {IsZeroOrAbsentPart(x) ? x : kIEEEQuietNaN, kIEEEQuietNaN};
  if (IsZeroOrAbsentPart(x)) return {x, WithOppositeSignOf(std::atan(1.0 / std::fabs(y)), y)};
  if (IsHuge(z)) return ReciprocalSeries(z, 1.0);
  // Far from the unit disc catanh(z) -+ i pi/2 would cancel in the
  // imaginary part: catanh(1/z) is the same value there.
  if (IsLarge(z)) return hf_catanh(Reciprocal(z));
  ComplexFloat64 w = hf_catanh(z);
  double d = y < 0 ? 1.0 : -1.0;
  return {w.re, w.im + d * kHardwareHalfPi};
}
