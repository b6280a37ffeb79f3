// Hardware sums and differences part by part, the relations and logical
// operators as truth values 1.0 and 0.0, max and min, the float constructor
// on the decimal power pairs, and the complex square root. An absent part is
// recognised by its bits before anything else looks at it.
#include <cmath>

#include "eval/errors.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfloat.h"
#include "hfloat/hfu_conventions.h"
#include "numbers/float_conversions.h"

namespace {

const char kMsgComplexMaxMin[] = "complex argument to max/min";
const char kMsgFloatArguments[] = "invalid arguments for Float constructor";

// Exponents of Float(m, e) at or beyond which the value is zero or infinite
// whatever m is: the power pairs cover 10^-307 .. 10^308.
constexpr double kFloatZeroExponent = -308;
constexpr double kFloatInfiniteExponent = 309;

inline ComplexFloat64 Truth(bool t) { return RealHardwareValue(t ? 1.0 : 0.0); }
// An operand of the logical operators is false when both parts are zero or
// absent; a NaN part makes it true.
inline bool IsTrueOperand(ComplexFloat64 z) { return !(IsZeroOrAbsentPart(z.re) && IsZeroOrAbsentPart(z.im)); }

template <bool Subtract>
ComplexFloat64 SumOfParts(ComplexFloat64 a, ComplexFloat64 b) {
  // Complex infinity, whatever the directions.
  if ((IsInfinitePart(a.re) || IsInfinitePart(b.re)) && (IsInfinitePart(a.im) || IsInfinitePart(b.im)))
    return ComplexInfinityHardwareValue();
  auto part = [](double x, double y) {
    if (IsAbsentPart(y)) return x;
    if (IsAbsentPart(x)) return Subtract ? -y : y;
    return Subtract ? x - y : x + y;
  };
  return {part(a.re, b.re), part(a.im, b.im)};
}

bool ValuesEqual(ComplexFloat64 a, ComplexFloat64 b) {
  if (IsInfinitePart(a.re) && IsInfinitePart(a.im) && IsInfinitePart(b.re) && IsInfinitePart(b.im)) return true;
  return HardwareComponentsEqual(a.re, b.re) && HardwareComponentsEqual(a.im, b.im);
}

enum Ordering { kLess, kLessOrEqual, kGreater, kGreaterOrEqual };

template <Ordering O>
ComplexFloat64 Compare(ComplexFloat64 a, ComplexFloat64 b) {
  if (!IsRealHardwareArgument(a) || !IsRealHardwareArgument(b)) return Truth(false);
  double x = PartOrZero(a.re), y = PartOrZero(b.re);
  if (IsNaNPart(x) || IsNaNPart(y)) return Truth(false);
  switch (O) {
    case kLess: return Truth(x < y);
    case kLessOrEqual: return Truth(x <= y);
    case kGreater: return Truth(x > y);
    case kGreaterOrEqual: return Truth(x >= y);
  }
  return Truth(false);
}

template <bool Max>
ComplexFloat64 Extreme(ComplexFloat64 a, ComplexFloat64 b) {
  if (!IsRealHardwareArgument(a) || !IsRealHardwareArgument(b)) KernelException(kMsgComplexMaxMin);
  uint64_t infinity = Max ? kIEEEPosInfinityBits : kIEEENegInfinityBits;
  if (DoubleBits(a.re) == infinity) return a;
  if (DoubleBits(b.re) == infinity) return b;
  if (IsNaNPart(a.re) || IsNaNPart(b.re)) return {kIEEEQuietNaN, a.im};
  double x = PartOrZero(a.re), y = PartOrZero(b.re);
  if (Max) return y > x ? b : a;
  return x > y ? b : a;
}

// One part of Float(m, e): m times 10^p.
double ScaledByPowerOfTen(double m, double p) {
  if (IsAbsentPart(p) || IsNaNPart(p)) return p;
  if (p <= kFloatZeroExponent) return 0.0;
  if (p >= kFloatInfiniteExponent) return m >= 0 ? kIEEEPosInfinity : kIEEENegInfinity;
  double n = std::trunc(p);
  if (p != n) return m * hfpow(10.0, p);
  // Both products are rounded on their own before the sum: hi carries at
  // most 20 bits, so m * hi is nearly exact and lo adds the rest.
  const DecimalPowerPair &row = DecimalPowerPairs[(int)n + kDecimalPowerPairOffset];
  double high = m * row.hi;
  double low = m * row.lo;
  return high + low;
}

}  // namespace

ComplexFloat64 hfb_ADD(ComplexFloat64 a, ComplexFloat64 b) { return SumOfParts<false>(a, b); }
ComplexFloat64 hfb_SUB(ComplexFloat64 a, ComplexFloat64 b) { return SumOfParts<true>(a, b); }

ComplexFloat64 hfb_EQ(ComplexFloat64 a, ComplexFloat64 b) { return Truth(ValuesEqual(a, b)); }
ComplexFloat64 hfb_NE(ComplexFloat64 a, ComplexFloat64 b) { return Truth(!ValuesEqual(a, b)); }
ComplexFloat64 hfb_LT(ComplexFloat64 a, ComplexFloat64 b) { return Compare<kLess>(a, b); }
ComplexFloat64 hfb_LE(ComplexFloat64 a, ComplexFloat64 b) { return Compare<kLessOrEqual>(a, b); }
ComplexFloat64 hfb_GT(ComplexFloat64 a, ComplexFloat64 b) { return Compare<kGreater>(a, b); }
ComplexFloat64 hfb_GE(ComplexFloat64 a, ComplexFloat64 b) { return Compare<kGreaterOrEqual>(a, b); }

ComplexFloat64 HardwareAnd(ComplexFloat64 a, ComplexFloat64 b) { return Truth(IsTrueOperand(a) && IsTrueOperand(b)); }
ComplexFloat64 HardwareOr(ComplexFloat64 a, ComplexFloat64 b) { return Truth(IsTrueOperand(a) || IsTrueOperand(b)); }
ComplexFloat64 HardwareXor(ComplexFloat64 a, ComplexFloat64 b) { return Truth(IsTrueOperand(a) != IsTrueOperand(b)); }
ComplexFloat64 HardwareImplies(ComplexFloat64 a, ComplexFloat64 b) {
  return Truth(!IsTrueOperand(a) || IsTrueOperand(b));
}

ComplexFloat64 hfb_max(ComplexFloat64 a, ComplexFloat64 b) { return Extreme<true>(a, b); }
ComplexFloat64 hfb_min(ComplexFloat64 a, ComplexFloat64 b) { return Extreme<false>(a, b); }

ComplexFloat64 hfb_Float(ComplexFloat64 m, ComplexFloat64 e) {
  if (!IsAbsentPart(m.im)) KernelException(kMsgFloatArguments);
  double mantissa = PartOrZero(m.re);
  return {ScaledByPowerOfTen(mantissa, e.re), ScaledByPowerOfTen(mantissa, e.im)};
}

ComplexFloat64 hfu_sqrt(ComplexFloat64 x) {
  double xr = PartOrZero(x.re), xi = x.im;
  ComplexFloat64 r;
  if (IsZeroOrAbsentPart(xi)) {
    // The root of a negative real lies on the imaginary axis: purely
    // imaginary for a real argument, on the side of a signed zero otherwise.
    double re = IsAbsentPart(xi) ? kIEEENilZero : 0.0;
    if (DoubleBits(xr) == kIEEEPosInfinityBits) {
      r = {xr, xi};
    } else if (DoubleBits(xr) == kIEEENegInfinityBits) {
      r = {re, IsNegativeZeroPart(xi) ? kIEEENegInfinity : kIEEEPosInfinity};
    } else if (IsNaNPart(xr)) {
      r = NaNHardwareValue();
    } else if (xr > 0 || IsPositiveZeroPart(xr)) {
      r = {std::sqrt(xr), xi};
    } else {
      double t = std::sqrt(-xr);
      r = {re, IsNegativeZeroPart(xi) ? -t : t};
    }
  } else if (IsInfinitePart(xr) || IsInfinitePart(xi)) {
    r = ComplexInfinityHardwareValue();
  } else if (IsNaNPart(xr) || IsNaNPart(xi)) {
    r = NaNHardwareValue();
  } else {
    r = hf_csqrt({xr, xi});
  }
  return CheckRealToComplex("sqrt", x, r);
}

DAG HardwareRealSquareRoot(double x) {
  ComplexFloat64 r = hfu_sqrt(RealHardwareValue(x));
  double re = PartOrZero(r.re);
  if (IsZeroOrAbsentPart(r.im)) return NewHFloat(re);
  return new3(DagTypeBits(COMPLEX), NewHFloat(re), NewHFloat(r.im));
}
