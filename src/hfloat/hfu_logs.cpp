// The complex natural logarithm of a complex double on the principal branch
// and the logarithms built on it: to base 2, to base 10 and to any base. The
// general complex case goes to the support library; real arguments, zeros,
// infinities, NaNs, the sign of the cut and the events are decided here.
#include <cmath>

#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"

namespace {

// log2(e) and log10(e): the logarithms to base 2 and 10 are ln scaled by
// these (so log2(8.0) is 2.9999999999999996, not 3).
constexpr double kLog2OfE = 1.4426950408889634;
constexpr double kLog10OfE = 0.4342944819032518;

const char kLn[] = "ln";

ComplexFloat64 RealLogarithm(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  bool yAbsent = IsAbsentPart(y);
  if (IsAbsentPart(x)) {
    // A purely imaginary zero.
    return HardwareDivisionByZero(kLn, z, {kIEEENegInfinity, yAbsent ? kHardwareHalfPi : WithSignOf(kHardwareHalfPi, y)});
  }
  if (IsInfinitePart(x)) {
    if (x > 0) return {kIEEEPosInfinity, y};
    return {kIEEEPosInfinity, WithSignOf(kHardwarePi, y)};
  }
  if (IsNaNPart(x)) return {x, kIEEEQuietNaN};
  if (IsPositiveZeroPart(x)) return HardwareDivisionByZero(kLn, z, {kIEEENegInfinity, yAbsent ? kIEEENilZero : kIEEEQuietNaN});
  if (IsNegativeZeroPart(x)) return HardwareDivisionByZero(kLn, z, {kIEEENegInfinity, yAbsent ? kHardwarePi : kIEEEQuietNaN});
  if (x < 0) return {std::log(-x), WithSignOf(kHardwarePi, y)};
  return {std::log(x), y};
}

ComplexFloat64 ComplexLogarithm(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsNaNPart(x)) return {IsInfinitePart(y) ? kIEEEPosInfinity : kIEEEQuietNaN, kIEEEQuietNaN};
  if (IsNaNPart(y)) return {IsInfinitePart(x) ? kIEEEPosInfinity : kIEEEQuietNaN, kIEEEQuietNaN};
  if (IsInfinitePart(x)) {
    if (IsInfinitePart(y)) return {kIEEEPosInfinity, kIEEEQuietNaN};
    return {kIEEEPosInfinity, x > 0 ? WithSignOf(0.0, y) : WithSignOf(kHardwarePi, y)};
  }
  if (IsInfinitePart(y)) return {kIEEEPosInfinity, WithSignOf(kHardwareHalfPi, y)};
  if (IsZeroOrAbsentPart(x)) return {std::log(std::fabs(y)), WithSignOf(kHardwareHalfPi, y)};
  return hf_clog(z);
}

// ln z with every rule, the real-to-complex check under `ln` included.
ComplexFloat64 NaturalLogarithm(ComplexFloat64 z) {
  ComplexFloat64 w = IsRealHardwareArgument(z) ? RealLogarithm(z) : ComplexLogarithm(z);
  return CheckRealToComplex(kLn, z, w);
}

ComplexFloat64 ScaledLogarithm(ComplexFloat64 z, double factor, const char *name) {
  ComplexFloat64 w = NaturalLogarithm(z);
  w.re *= factor;
  if (!IsAbsentPart(w.im)) w.im *= factor;
  return CheckRealToComplex(name, z, w);
}

bool IsSpecialHardwareValue(ComplexFloat64 z) { return HasInfiniteHardwarePart(z) || HasNaNHardwarePart(z); }

}  // namespace

ComplexFloat64 hfu_log(ComplexFloat64 z) { return NaturalLogarithm(z); }

ComplexFloat64 hfu_ln(ComplexFloat64 z) { return NaturalLogarithm(z); }

ComplexFloat64 hfu_log2(ComplexFloat64 z) { return ScaledLogarithm(z, kLog2OfE, "log2"); }

ComplexFloat64 hfu_log10(ComplexFloat64 z) { return ScaledLogarithm(z, kLog10OfE, "log10"); }

ComplexFloat64 hfb_log(ComplexFloat64 x, ComplexFloat64 base) {
  if (IsSpecialHardwareValue(base) && (!HasInfiniteHardwarePart(base) || IsSpecialHardwareValue(x))) {
    bool real = IsAbsentPart(x.im) && IsAbsentPart(base.im);
    return {kIEEEQuietNaN, real ? kIEEENilZero : kIEEEQuietNaN};
  }
  return hfb_DIV(NaturalLogarithm(x), NaturalLogarithm(base));
}
