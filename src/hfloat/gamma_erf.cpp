// lnGAMMA, erf and erfc of a hardware value: real arguments in doubles
// (poles of lnGAMMA raise division_by_zero), complex ones through software
// floats.
#include <cmath>

#include "hfloat/hfu_conventions.h"
#include "hfloat/special_functions.h"
#include "numbers/numbers.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Only the event paths need the name.
DAG LnGammaName() { return naminstall("lnGAMMA"); }

}  // namespace

ComplexFloat64 hfu_erf(ComplexFloat64 z) {
  if (IsZeroOrAbsentPart(z.im)) return {std::erf(PartOrZero(z.re)), z.im};
  return SoftwareFloatFallback("erf", z);
}

ComplexFloat64 hfu_erfc(ComplexFloat64 z) {
  if (IsZeroOrAbsentPart(z.im)) return {std::erfc(PartOrZero(z.re)), z.im};
  return SoftwareFloatFallback("erfc", z);
}

ComplexFloat64 hfu_lnGAMMA(ComplexFloat64 z) {
  double b = z.im;
  if (IsZeroOrAbsentPart(b)) {
    bool realAbsent = IsAbsentPart(z.re);
    double a = PartOrZero(z.re);
    if (a == kIEEEPosInfinity) return {kIEEEPosInfinity, b};
    if (a == kIEEENegInfinity) return {kIEEEPosInfinity, kIEEEPosInfinity};
    if (IsNaNPart(a)) return {a, a};
    if (a == 0.0) {
      double c;
      if (IsAbsentPart(b))
        c = std::signbit(a) ? -kPi : b;
      else if (realAbsent)
        c = std::signbit(b) ? kPi / 2 : -kPi / 2;
      else
        c = kIEEEQuietNaN;
      return RaiseUnaryHardwareFloatEvent(kNumericDivisionByZero, LnGammaName(), z, {kIEEEPosInfinity, c});
    }
    if (a < 0) {
      // Every negative integer is a pole, also those beyond the 32-bit range
      // (where sin(pi a) no longer rounds to 0 and the reflection would give a
      // finite value).
      if (a == std::trunc(a))
        return RaiseUnaryHardwareFloatEvent(kNumericDivisionByZero, LnGammaName(), z,
                                            {kIEEEPosInfinity, kIEEEQuietNaN});
      double re = std::log(kPi / std::fabs(std::sin(kPi * a))) - hflgamma(1 - a);
      double im = kPi * std::floor(a);
      if (!IsAbsentPart(b) && std::signbit(b)) im = -im;
      return {re, im};
    }
    return {hflgamma(a), b};
  }
  if (IsNaNPart(z.re) || IsNaNPart(b)) return {kIEEEQuietNaN, kIEEEQuietNaN};
  if (IsInfinitePart(z.re) || IsInfinitePart(b)) return {kIEEEPosInfinity, kIEEEPosInfinity};
  return SoftwareFloatFallback("lnGAMMA", z);
}
