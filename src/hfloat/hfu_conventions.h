// What every exported hardware-float function shares: the classes of a part
// read from its bits, the no-imaginary-part pattern in results, signs taken
// from parts that may be absent, and the numeric events of the one- and
// two-argument functions (the default result, or what the handler answers).
// Private to src/hfloat/.
//
// A part is absent when it holds the no-imaginary-part pattern (any sign).
// The pattern is a quiet NaN: == on it is always false and arithmetic turns it
// into an ordinary NaN, so it is classified first and never enters a formula;
// where a formula needs a number an absent part reads as +0.0 (PartOrZero).
#pragma once

#include <cmath>
#include <cstdint>

#include "hfloat/evalhf.h"
#include "numbers/numbers.h"

inline constexpr double kHardwarePi = 3.141592653589793;
inline constexpr double kHardwareHalfPi = 1.5707963267948966;

// ---- Values ----
inline ComplexFloat64 RealHardwareValue(double x) { return {x, kIEEENilZero}; }
inline ComplexFloat64 ImaginaryHardwareValue(double y) { return {kIEEENilZero, y}; }
inline ComplexFloat64 NaNHardwareValue() { return {kIEEEQuietNaN, kIEEEQuietNaN}; }
inline ComplexFloat64 ComplexInfinityHardwareValue() { return {kIEEEPosInfinity, kIEEEPosInfinity}; }

// ---- Classes of a part (absent is tested before NaN) ----
// IsAbsentPart, IsNaNPart, IsZeroPart, IsInfinitePart and IsZeroOrAbsentPart
// are in evalhf.h.
inline bool IsFiniteNonzeroPart(double v) {
  uint64_t magnitude = DoubleBits(v) & ~kIEEENegZeroBits;
  return magnitude != 0 && magnitude < kIEEEPosInfinityBits;
}
inline bool IsPositiveZeroPart(double v) { return DoubleBits(v) == 0; }
inline bool IsNegativeZeroPart(double v) { return DoubleBits(v) == kIEEENegZeroBits; }
inline bool HasNaNHardwarePart(ComplexFloat64 z) { return IsNaNPart(z.re) || IsNaNPart(z.im); }
inline bool HasInfiniteHardwarePart(ComplexFloat64 z) { return IsInfinitePart(z.re) || IsInfinitePart(z.im); }
// A real argument: its imaginary part is +0, -0 or absent.
inline bool IsRealHardwareArgument(ComplexFloat64 z) { return IsZeroOrAbsentPart(z.im); }
// An imaginary argument: the real part is +0, -0 or absent, the imaginary part is not.
inline bool IsImaginaryHardwareArgument(ComplexFloat64 z) {
  return IsZeroOrAbsentPart(z.re) && !IsZeroOrAbsentPart(z.im);
}
// The binary exponent of a finite nonzero part (subnormals normalised).
inline int32_t PartExponent(double v) { return BinaryExponentOfDouble(v); }

// ---- Absent parts in formulas and signs ----
inline double PartOrZero(double v) { return IsAbsentPart(v) ? 0.0 : v; }
// The sign bit of a part; an absent part is taken with the sign of the
// pattern as kIEEENilZero holds it (clear), whatever sign the incoming part
// carries after a negation or a conjugate.
inline bool IsNegativePart(double v) { return !IsAbsentPart(v) && std::signbit(v); }
// |magnitude| with the sign of v (+ for an absent v), and with the opposite sign.
inline double WithSignOf(double magnitude, double v) {
  return IsNegativePart(v) ? -std::fabs(magnitude) : std::fabs(magnitude);
}
inline double WithOppositeSignOf(double magnitude, double v) {
  return IsNegativePart(v) ? std::fabs(magnitude) : -std::fabs(magnitude);
}
// sigma(v): +1.0 or -1.0 by the sign bit of v (+1.0 for an absent v).
inline double SignOfPart(double v) { return IsNegativePart(v) ? -1.0 : 1.0; }
// The part with its sign bit flipped; an absent part stays absent (the
// pattern is recognised in either sign).
inline double FlipPartSign(double v) {
  return std::bit_cast<double>(DoubleBits(v) ^ kIEEENegZeroBits);
}
// -v, an absent part written back as the pattern.
inline double NegatedPart(double v) { return IsAbsentPart(v) ? kIEEENilZero : -v; }

// ---- Integer tests of a present part ----
// An integer in the current rounding mode; the infinities pass.
inline bool IsIntegerPart(double p) { return p == std::rint(p); }
// Odd, for a part that passed IsIntegerPart (an infinity counts as odd).
inline bool IsOddIntegerPart(double p) { return std::fmod(p, 2.0) != 0; }
// An integer that a 32-bit signed integer holds.
inline bool IsInteger32Part(double p) {
  return p >= -2147483648.0 && p <= 2147483647.0 && p == (double)(int32_t)p;
}

// ---- Numeric events ----
// Raise event (kNumericDivisionByZero, kNumericRealToComplex ...) for the
// function whose pre-installed name is `name`, with the argument(s) as they
// came in and the default result; the answer is the function's result. A
// handler set to `exception` makes it a kernel error.
ComplexFloat64 RaiseHardwareFunctionEvent(int event, const char *name, ComplexFloat64 argument,
                                          ComplexFloat64 defaultValue);
ComplexFloat64 RaiseHardwareFunctionEvent(int event, const char *name, ComplexFloat64 a, ComplexFloat64 b,
                                          ComplexFloat64 defaultValue);
inline ComplexFloat64 HardwareDivisionByZero(const char *name, ComplexFloat64 argument,
                                             ComplexFloat64 defaultValue) {
  return RaiseHardwareFunctionEvent(kNumericDivisionByZero, name, argument, defaultValue);
}
// The real-to-complex check that ends a function: a real argument (absent
// imaginary part) whose result got an imaginary part raises
// `real_to_complex` with the function's name, the argument and that result.
inline ComplexFloat64 CheckRealToComplex(const char *name, ComplexFloat64 argument, ComplexFloat64 result) {
  if (IsAbsentPart(argument.im) && !IsAbsentPart(result.im))
    return RaiseHardwareFunctionEvent(kNumericRealToComplex, name, argument, result);
  return result;
}
