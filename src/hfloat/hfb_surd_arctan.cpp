// surd(x, n), the real n-th root, and arctan(y, x), the angle of the point
// (x, y) extended to complex arguments: case by case around signed zeros,
// absent parts, infinities and NaN; complex roots go to software floats.
#include <cmath>

#include "eval/errors.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"
#include "hfloat/special_functions.h"

namespace {

const char kMsgSurdDegree[] = "non-0 integer expected for second argument of surd";

inline bool IsNegativeOrMinusZero(double p) { return p < 0 || IsNegativeZeroPart(p); }
// A zero with the sign of s (of +1 for an absent s).
inline double ZeroWithSignOf(double s) { return WithSignOf(0.0, s); }
// The parts match as the i-y tests need: zero or absent matches zero or
// absent, anything else by value.
inline bool PartsMatch(double p, double q) {
  if (IsZeroOrAbsentPart(p) || IsZeroOrAbsentPart(q)) return IsZeroOrAbsentPart(p) && IsZeroOrAbsentPart(q);
  return p == q;
}
// n mod 4 with the sign of n, as the 64-bit remainder gives it; fmod is
// exact and also serves degrees beyond the 64-bit range (all multiples of 4).
inline int64_t DegreeMod4(double n) { return (int64_t)std::fmod(n, 4.0); }

// surd of a real x with both parts zero or absent (xr absent) and a finite n.
ComplexFloat64 SurdOfAbsentZero(ComplexFloat64 x, double n) {
  double xr = x.re, xi = PartOrZero(x.im);
  int64_t m = DegreeMod4(n);
  if (n == -1) return {xr, -1 / xi};
  if (m == 1 || m == -3) return n > 0 ? x : ComplexFloat64{xr, 1 / xi};
  return n > 0 ? ComplexFloat64{0.0, 0.0} : ComplexInfinityHardwareValue();
}

// surd of a real signed zero xr and a finite n.
ComplexFloat64 SurdOfZero(ComplexFloat64 x, double n) {
  double xr = x.re, xi = x.im;
  bool even = !IsOddIntegerPart(n);
  if (!IsAbsentPart(xi)) return n < 0 ? ComplexInfinityHardwareValue() : x;
  bool quarter = DegreeMod4(n) == 0;
  if (n > 0) {
    if (IsNegativeZeroPart(xr) && even) return {kIEEENilZero, quarter ? 0.0 : -0.0};
    return x;
  }
  if (IsPositiveZeroPart(xr)) return RealHardwareValue(kIEEEPosInfinity);
  if (!even) return RealHardwareValue(kIEEENegInfinity);
  return {kIEEENilZero, quarter ? kIEEEPosInfinity : kIEEENegInfinity};
}

}  // namespace

// ---------------------------------------------------------------------------
// surd
// ---------------------------------------------------------------------------

ComplexFloat64 hfb_surd(ComplexFloat64 x, ComplexFloat64 nv) {
  double n = nv.re;
  if (!IsRealHardwareArgument(nv) || IsZeroOrAbsentPart(n) || !(IsIntegerPart(n) || IsNaNPart(n)))
    KernelException(kMsgSurdDegree);
  double xr = x.re, xi = x.im;
  bool real = IsRealHardwareArgument(x);
  // The imaginary part a real root keeps: x's, or n's when x has none.
  double keptIm = IsAbsentPart(xi) ? nv.im : xi;
  if (IsNaNPart(n)) {
    if (!real || IsNaNPart(xr) || IsNegativeOrMinusZero(xr)) return NaNHardwareValue();
    return {kIEEEQuietNaN, keptIm};
  }
  bool nInfinite = IsInfinitePart(n);
  if (HasNaNHardwarePart(x)) {
    if (!real || nInfinite || !IsOddIntegerPart(n)) return NaNHardwareValue();
    return {kIEEEQuietNaN, keptIm};
  }
  if (!real && HasInfiniteHardwarePart(x)) return nInfinite ? NaNHardwareValue() : ComplexInfinityHardwareValue();
  if (nInfinite) {
    // The root of degree +-infinity is the sign of x, or 0 and infinity at 0.
    if (real && IsInfinitePart(xr))
      return DoubleBits(xr) == kIEEEPosInfinityBits ? ComplexFloat64{kIEEEQuietNaN, xi} : NaNHardwareValue();
    bool zeroReal = IsZeroOrAbsentPart(xr);
    if (zeroReal && IsZeroOrAbsentPart(xi)) {
      bool plainZero = IsPositiveZeroPart(xr) && IsAbsentPart(xi);
      if (n < 0) return plainZero ? RealHardwareValue(kIEEEPosInfinity) : ComplexInfinityHardwareValue();
      return plainZero ? RealHardwareValue(0.0) : ComplexFloat64{0.0, 0.0};
    }
    if (zeroReal) return {xr, SignOfPart(xi)};
    if (real) return {SignOfPart(xr), xi};
    return hfu_signum(x);
  }
  if (!real) {
    FallbackArgument arguments[2] = {{x, false}, {nv, true}};
    return SoftwareFloatFallbackCore("surd", arguments, 2, {true, false});
  }
  if (IsAbsentPart(xr)) return SurdOfAbsentZero(x, n);
  if (IsZeroPart(xr)) return SurdOfZero(x, n);
  double u = hfpow(std::fabs(xr), 1 / n);
  double im = n < 0 ? NegatedPart(xi) : xi;
  if (xr > 0) return {u, im};
  if (IsOddIntegerPart(n)) return {-u, im};
  // An even root of a negative number lies on the imaginary axis.
  return {IsAbsentPart(xi) ? kIEEENilZero : 0.0, IsNegativeZeroPart(xi) ? -u : u};
}

// ---------------------------------------------------------------------------
// arctan(y, x)
// ---------------------------------------------------------------------------

namespace {

inline double CsgnOf(ComplexFloat64 z) { return hfu_csgn(z).re; }

// Both arguments real (imaginary parts zero or absent), no NaN part and not
// both infinite.
ComplexFloat64 ArctanOfReals(ComplexFloat64 y, ComplexFloat64 x) {
  bool bothAbsent = IsAbsentPart(y.im) && IsAbsentPart(x.im);
  if (IsZeroOrAbsentPart(y.re) && IsZeroOrAbsentPart(x.re))
    return bothAbsent ? ComplexFloat64{kIEEEQuietNaN, 0.0} : NaNHardwareValue();
  double yr = PartOrZero(y.re), xr = PartOrZero(x.re);
  double im = kIEEENilZero;
  if (!bothAbsent) {
    // The side of the cut: csgn(x) csgn(-i y).
    ComplexFloat64 minusIY = hfb_MUL({kIEEENilZero, -1.0}, {yr, y.im});
    double s = hfb_MUL(hfu_csgn({xr, x.im}), hfu_csgn(minusIY)).re;
    im = WithSignOf(0.0, s);
  }
  if (IsInfinitePart(yr)) return {WithSignOf(kHardwareHalfPi, yr), im};
  if (DoubleBits(xr) == kIEEEPosInfinityBits) return {ZeroWithSignOf(yr), im};
  if (DoubleBits(xr) == kIEEENegInfinityBits) return {WithSignOf(kHardwarePi, yr), im};
  if (xr == 0) return {WithSignOf(kHardwareHalfPi, yr), im};
  ComplexFloat64 r = hfu_arctan(hfb_DIV({yr, y.im}, x));
  if (xr < 0) r.re = PartOrZero(r.re) + WithSignOf(kHardwarePi, yr);
  return r;
}

// x with an infinite part, y without.
ComplexFloat64 ArctanTowardInfiniteX(ComplexFloat64 y, ComplexFloat64 x) {
  double yr = y.re, yi = y.im, xr = x.re, xi = x.im;
  if (IsInfinitePart(xr) && IsInfinitePart(xi)) return {kIEEEQuietNaN, 0.0};
  if ((IsZeroOrAbsentPart(yr) || IsZeroOrAbsentPart(yi)) && IsZeroOrAbsentPart(xr)) {
    auto differ = [](double p, double q) {
      return !IsAbsentPart(p) && !IsAbsentPart(q) && std::signbit(p) != std::signbit(q);
    };
    double v = differ(yr, yi) && differ(xr, xi) ? -1.0 : 1.0;
    double j = !IsAbsentPart(yi) && std::signbit(yi) != std::signbit(v) && xi < 0 ? -1.0 : 1.0;
    if (v * xi > 0) return {0.0, std::copysign(0.0, j)};
    return {WithSignOf(kHardwarePi, yi), -0.0};
  }
  double c1 = CsgnOf(x);
  double c2 = CsgnOf(hfb_MUL({kIEEENilZero, 1.0}, y));
  return {std::copysign(c1 == 1 ? 0.0 : kHardwarePi, c2), std::copysign(0.0, -c1 * c2)};
}

}  // namespace

ComplexFloat64 hfb_arctan(ComplexFloat64 y, ComplexFloat64 x) {
  bool bothAbsent = IsAbsentPart(y.im) && IsAbsentPart(x.im);
  bool yInfinite = HasInfiniteHardwarePart(y), xInfinite = HasInfiniteHardwarePart(x);
  if (yInfinite && xInfinite) return {kIEEEQuietNaN, bothAbsent ? kIEEENilZero : 0.0};
  bool yReal = IsRealHardwareArgument(y), xReal = IsRealHardwareArgument(x);
  if (HasNaNHardwarePart(y) || HasNaNHardwarePart(x)) {
    if (bothAbsent) return RealHardwareValue(kIEEEQuietNaN);
    if (yReal && xReal && !IsZeroOrAbsentPart(y.re) && !IsZeroOrAbsentPart(x.re)) return {kIEEEQuietNaN, 0.0};
    return NaNHardwareValue();
  }
  if (yReal && xReal) return ArctanOfReals(y, x);
  if (IsAbsentPart(y.re) && IsAbsentPart(x.re)) {
    ComplexFloat64 r = hfb_arctan(RealHardwareValue(y.im), RealHardwareValue(x.im));
    return {r.re, 0.0};
  }
  // x = i y or x = -i y: the quotient under the logarithm is 0 or infinite.
  if ((PartsMatch(x.re, NegatedPart(y.im)) && PartsMatch(x.im, y.re)) ||
      (PartsMatch(x.re, y.im) && PartsMatch(x.im, NegatedPart(y.re))))
    return RaiseHardwareFunctionEvent(kNumericDivisionByZero, "arctan", y, x, ComplexInfinityHardwareValue());
  if (IsZeroOrAbsentPart(y.re) && IsZeroOrAbsentPart(y.im)) return {(1 - CsgnOf(x)) * kHardwareHalfPi, 0.0};
  if (!xInfinite && yInfinite) return {CsgnOf(y) * kHardwareHalfPi, 0.0};
  if (!xInfinite) {
    ComplexFloat64 w = hfb_ADD(x, {NegatedPart(y.im), y.re});
    // The radicand is taken as a complex value (an absent imaginary part as
    // +0): a negative real radicand is no real-to-complex event of sqrt.
    ComplexFloat64 radicand = hfb_ADD(hfb_MUL(y, y), hfb_MUL(x, x));
    if (IsAbsentPart(radicand.im)) radicand.im = 0.0;
    ComplexFloat64 s = hfu_sqrt(radicand);
    ComplexFloat64 l = hfu_log(hfb_DIV(w, s));
    return {PartOrZero(l.im), NegatedPart(l.re)};
  }
  return ArctanTowardInfiniteX(y, x);
}
