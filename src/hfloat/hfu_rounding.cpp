// Rounding of complex doubles (the complex floor and ceiling, and round,
// trunc and frac part by part), the larger binary or decimal exponent of the
// two parts, and the factorial x * Gamma(x) with integral results exact.
#include <cmath>

#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"

namespace {

// Below this binary exponent factorial(x) is 1 - gamma x to the last bit.
constexpr int32_t kFactorialSeriesExponent = -55;
constexpr double kEulerGamma = 0.5772156649015329;
// 171! is beyond the largest double.
constexpr double kLargestFactorial = 170.0;

// Steps 1 to 3 of the complex floor and ceiling: an infinite part spreads to
// the other nonzero part, NaN makes every nonzero part NaN. False when
// neither part is infinite or NaN.
bool RoundingOfSpecialParts(ComplexFloat64 z, ComplexFloat64 *r) {
  double x = z.re, y = z.im;
  if (IsInfinitePart(x)) {
    *r = {x, IsZeroOrAbsentPart(y) ? y : x};
    return true;
  }
  if (IsInfinitePart(y)) {
    *r = {IsZeroOrAbsentPart(x) ? x : y, y};
    return true;
  }
  if (HasNaNHardwarePart(z)) {
    *r = {IsZeroOrAbsentPart(x) ? x : kIEEEQuietNaN, IsZeroOrAbsentPart(y) ? y : kIEEEQuietNaN};
    return true;
  }
  return false;
}

// The complex floor of a value with both parts finite and nonzero: the
// floors of the parts, plus a unit step on the part with the larger fraction
// when the fractions add up to 1 or more.
ComplexFloat64 ComplexFloorOfFull(double x, double y) {
  double a = std::floor(x), b = std::floor(y), f = x - a, g = y - b;
  if (f + g < 1.0) return {a, b};
  if (f >= g) return {a + 1.0, b};
  return {a, b + 1.0};
}

// round, trunc and frac touch a part that is a finite nonzero number or infinite.
template <double (*F)(double)>
ComplexFloat64 PartByPart(ComplexFloat64 z) {
  auto part = [](double v) { return IsZeroOrAbsentPart(v) || IsNaNPart(v) ? v : F(v); };
  return {part(z.re), part(z.im)};
}
double RoundPart(double v) { return std::rint(v); }
double TruncPart(double v) { return v < 0 ? -std::floor(-v) : std::floor(v); }
double FracPart(double v) {
  if (IsInfinitePart(v)) return kIEEEQuietNaN;
  return v < 0 ? v + std::floor(-v) : v - std::floor(v);
}

double BinaryExponentOf(double v) { return (double)BinaryExponentOfDouble(v); }
// floor(log10 |v|); where log10 |v| lies within its rounding error of an
// integer (v next to a power of ten) the floor of the rounded logarithm can
// be one too high or too low, and the exact decimal value of v decides.
constexpr double kNearPowerOfTen = 1e-12;
double DecimalExponentOf(double v) {
  double l = std::log10(std::fabs(v));
  if (std::fabs(l - std::nearbyint(l)) > kNearPowerOfTen) return std::floor(l);
  return (double)DecimalExponentOfDouble(v);
}

template <double (*E)(double)>
ComplexFloat64 LargerExponent(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsRealHardwareArgument(z)) {
    if (IsInfinitePart(x)) return RealHardwareValue(kIEEEPosInfinity);
    if (IsZeroOrAbsentPart(x)) return RealHardwareValue(kIEEENegInfinity);
    if (IsNaNPart(x)) return RealHardwareValue(kIEEEQuietNaN);
    return RealHardwareValue(E(x));
  }
  if (HasInfiniteHardwarePart(z)) return RealHardwareValue(kIEEEPosInfinity);
  if (HasNaNHardwarePart(z)) return RealHardwareValue(kIEEEQuietNaN);
  if (IsZeroOrAbsentPart(x)) return RealHardwareValue(E(y));
  return RealHardwareValue(std::fmax(E(x), E(y)));
}

}  // namespace

ComplexFloat64 hfu_floor(ComplexFloat64 z) {
  ComplexFloat64 r;
  if (RoundingOfSpecialParts(z, &r)) return r;
  if (IsRealHardwareArgument(z)) return {std::floor(PartOrZero(z.re)), z.im};
  if (IsZeroOrAbsentPart(z.re)) return {z.re, std::floor(z.im)};
  return ComplexFloorOfFull(z.re, z.im);
}

ComplexFloat64 hfu_ceil(ComplexFloat64 z) {
  ComplexFloat64 r;
  if (RoundingOfSpecialParts(z, &r)) return r;
  if (IsRealHardwareArgument(z)) return {-std::floor(-PartOrZero(z.re)), z.im};
  if (IsZeroOrAbsentPart(z.re)) return {z.re, -std::floor(-z.im)};
  ComplexFloat64 f = ComplexFloorOfFull(-z.re, -z.im);
  return {-f.re, -f.im};
}

ComplexFloat64 hfu_round(ComplexFloat64 z) { return PartByPart<RoundPart>(z); }
ComplexFloat64 hfu_trunc(ComplexFloat64 z) { return PartByPart<TruncPart>(z); }
ComplexFloat64 hfu_frac(ComplexFloat64 z) { return PartByPart<FracPart>(z); }

ComplexFloat64 hfu_ilog2(ComplexFloat64 z) { return LargerExponent<BinaryExponentOf>(z); }
ComplexFloat64 hfu_ilog10(ComplexFloat64 z) { return LargerExponent<DecimalExponentOf>(z); }

ComplexFloat64 hfu_factorial(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (!IsZeroOrAbsentPart(y)) {
    return hfb_MUL(z, hfu_GAMMA(z));
  }
  if (IsZeroOrAbsentPart(x)) return {1.0, y};
  if (IsNaNPart(x)) return z;
  if (IsInfinitePart(x)) return {x > 0 ? x : kIEEEQuietNaN, y};
  if (x < 0 && std::rint(x) == x)
    return HardwareDivisionByZero("factorial", z, ComplexInfinityHardwareValue());
  if (PartExponent(x) < kFactorialSeriesExponent) return {1.0 - kEulerGamma * x, y};
  // Integral results up to 170! by the product, exact through 22!.
  if (x > 0 && x <= kLargestFactorial && std::floor(x) == x) {
    double p = 1.0;
    for (double k = 2.0; k <= x; k += 1.0) p *= k;
    return {p, y};
  }
  int sign = 1;
  double l = lgamma_r(x, &sign);
  double re;
  if (std::isnan(l) || std::isinf(l)) re = l;
  else re = sign * x * std::exp(l);
  if (std::floor(x) == x && IsFiniteNonzeroPart(re)) re = std::rint(re);
  return {re, y};
}
