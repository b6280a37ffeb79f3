// The Gamma function and binomial coefficients of complex doubles. Real
// arguments go through ln|Gamma| with its sign; the poles of GAMMA raise
// division_by_zero, its non-positive integers and complex arguments go to
// software floats, and binomial reflects negative integers onto positive
// ones before it meets a pole.
#include <cmath>

#include "eval/errors.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/special_functions.h"
#include "platform/c_locale.h"
#include "io/io.h"

namespace {

const char kMsgBinomialArguments[] =
    "wrong arguments for function binomial: r1=%.15g+%.15gi   q1=%.15g+%.15gi   r=%.15g   q=%.15g";

// Below this binary exponent Gamma(x) is 1/x to the last bit.
constexpr int32_t kGammaReciprocalExponent = -55;
// Minus Euler's constant: the real part GAMMA answers at an absent real part.
constexpr double kMinusEulerGamma = -0.5772156649015329;
// The largest logarithm that exp takes to a double with room to spare
// (e^706.893 is about 9.99e306).
constexpr double kBinomialLogLimit = 706.893;

inline bool IsNegativeIntegerPart(double p) { return p < 0 && IsIntegerPart(p); }

// GAMMA through software floats at its poles and for complex arguments:
// the one-argument fall-back, which leaves UseHardwareFloats as it is and
// raises overflow on an infinite value.
inline ComplexFloat64 GammaFallback(ComplexFloat64 x) { return SoftwareFloatFallback("GAMMA", x); }

// binomial(n, k) through ln|Gamma| of n + 1, k + 1 and h + 1 (h = n - k);
// the result is real with n's imaginary part.
ComplexFloat64 BinomialByLogarithms(double h, double n, double k, double ni, double ki) {
  int sh = 1, sn = 1, sk = 1;
  double lh = lgamma_r(h + 1, &sh);
  double ln = lgamma_r(n + 1, &sn);
  double lk = lgamma_r(k + 1, &sk);
  if (std::isnan(lh)) return {lh, ni};
  if (std::isnan(ln)) return {ln, ni};
  if (std::isnan(lk)) return {lk, ni};
  double w = (double)(sh * sn * sk);
  auto inRange = [](double l) { return l >= -kBinomialLogLimit && l <= kBinomialLogLimit; };
  if (inRange(lh) && inRange(ln) && inRange(lk)) return {w * std::exp(ln) / (std::exp(lk) * std::exp(lh)), ni};
  double r = ln - (lh + lk);
  if (!inRange(r)) {
    char text[512];
    FormatInCLocale(text, sizeof text, kMsgBinomialArguments, n, PartOrZero(ni), k, PartOrZero(ki), r, lk);
    RaiseFormatMessage(text);
  }
  return {w * std::exp(r), ni};
}

// x * Gamma(x) = Gamma(x + 1) with the complex product.
ComplexFloat64 GammaOfSuccessor(ComplexFloat64 x) { return hfb_MUL(x, hfu_GAMMA(x)); }

}  // namespace

ComplexFloat64 hfu_GAMMA(ComplexFloat64 x) {
  double xr = x.re, xi = x.im;
  if (IsNaNPart(xr) || IsNaNPart(xi)) return {kIEEEQuietNaN, IsZeroOrAbsentPart(xi) ? xi : kIEEEQuietNaN};
  if (!IsZeroOrAbsentPart(xi)) return GammaFallback(x);
  if (IsZeroPart(xr)) return HardwareDivisionByZero("GAMMA", x, ComplexInfinityHardwareValue());
  if (IsAbsentPart(xr))
    return HardwareDivisionByZero("GAMMA", x,
                                  {kMinusEulerGamma, IsPositiveZeroPart(xi) ? kIEEENegInfinity : kIEEEPosInfinity});
  if (xr <= 0 && IsIntegerPart(xr)) return GammaFallback(x);
  if (!IsInfinitePart(xr) && PartExponent(xr) < kGammaReciprocalExponent) return {1.0 / xr, xi};
  int sign = 1;
  double l = lgamma_r(xr, &sign);
  if (std::isnan(l) || std::isinf(l)) return {l, xi};
  double re = sign * std::exp(l);
  // Gamma of a positive integer is an integer: exp(l) is only within some
  // ulps of it, and binomial's Gamma products should stay exact.
  if (IsIntegerPart(xr) && IsFiniteNonzeroPart(re)) re = std::rint(re);
  // A signed zero imaginary part takes the sign of Gamma(x) left of 0.
  double im = xi;
  if (!IsAbsentPart(xi) && xr < 0 && IsOddIntegerPart(std::floor(xr))) im = -xi;
  return {re, im};
}

ComplexFloat64 hfb_binomial(ComplexFloat64 n, ComplexFloat64 k) {
  if (!IsRealHardwareArgument(n) || !IsRealHardwareArgument(k)) return SoftwareFloatFallback("binomial", n, k);
  double ni = IsAbsentPart(n.im) ? k.im : n.im, ki = k.im;
  double nr = PartOrZero(n.re), kr = PartOrZero(k.re);
  if (IsNaNPart(nr) || IsNaNPart(kr)) return {kIEEEQuietNaN, ni};
  bool nFinite = !IsInfinitePart(nr), kInfinite = IsInfinitePart(kr);
  if (kr == 0 || (kr == nr && nFinite)) return {1.0, ni};
  if (kr == 1 || (kr == nr - 1 && nr + 1 != nr)) return {nr, ni};
  if (DoubleBits(nr) == kIEEEPosInfinityBits) {
    if (kInfinite) return {kIEEEQuietNaN, ni};
    if (kr < 0) return {0.0, IsIntegerPart(kr) ? 0.0 : ni};
    return {kIEEEPosInfinity, ni};
  }
  if (DoubleBits(nr) == kIEEENegInfinityBits)
    return {kIEEEQuietNaN, IsNegativeIntegerPart(kr) ? kIEEEQuietNaN : ni};
  if (kInfinite) return IsNegativeIntegerPart(nr) ? NaNHardwareValue() : ComplexFloat64{0.0, ni};
  if (nr == 0) {
    if (IsIntegerPart(kr)) return {0.0, ni};
    double t = kHardwarePi * kr;
    return {std::sin(t) / t, ni};
  }
  bool nInteger = IsIntegerPart(nr), kInteger = IsIntegerPart(kr);
  // Outside 0 .. n the coefficient of a non-negative integer n is 0; the
  // Gamma product would meet a pole of Gamma(k + 1) or Gamma(n - k + 1).
  if (nInteger && kInteger && nr > 0 && (kr < 0 || kr > nr)) return {0.0, ni};
  if (!nInteger && !kInteger && !IsIntegerPart(nr - kr)) return BinomialByLogarithms(nr - kr, nr, kr, ni, ki);
  if (nInteger && nr < 0) {
    if (!kInteger) return BinomialByLogarithms(nr - kr, nr, kr, ni, ki);
    if (kr < 0 && kr > nr) return {0.0, ni};
    ComplexFloat64 r;
    bool negate;
    double negatedNi = NegatedPart(ni);
    if (kr > 0) {
      ComplexFloat64 kMinusN = hfb_SUB({kr, ki}, {nr, ni});
      r = hfb_binomial({kMinusN.re - 1, kMinusN.im}, {-nr - 1, negatedNi});
      negate = IsOddIntegerPart(kr);
    } else {
      r = hfb_binomial({-kr - 1, NegatedPart(ki)}, {-nr - 1, negatedNi});
      negate = IsOddIntegerPart(nr + kr);
    }
    return negate ? ComplexFloat64{NegatedPart(r.re), NegatedPart(r.im)} : r;
  }
  ComplexFloat64 nv{nr, ni}, kv{kr, ki};
  ComplexFloat64 d = hfb_SUB(nv, kv);
  ComplexFloat64 p = GammaOfSuccessor(nv);
  if (IsInfinitePart(p.re)) return BinomialByLogarithms(nr - kr, nr, kr, ni, ki);
  // The same for a non-integral n: at a pole of Gamma(k + 1) or of
  // Gamma(n - k + 1) (k or n - k a negative integer) the coefficient is 0,
  // and the products would meet the pole through the software fall-back.
  if (IsNegativeIntegerPart(kr) || IsNegativeIntegerPart(nr - kr)) return {0.0, ni};
  ComplexFloat64 q = GammaOfSuccessor(kv), s = GammaOfSuccessor(d);
  return hfb_DIV(hfb_DIV(p, q), s);
}
