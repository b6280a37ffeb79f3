// The hardware-float support layer: IEEE constants by their bits, the
// calling thread's exception flags read as numeric events, the principal
// complex logarithm, square root and inverse functions, and ln|Gamma|.
#pragma once

#include <fenv.h>

#include <bit>
#include <cstdint>

// ComplexFloat64, the complex double taken and returned by value, is the
// external C API's record.
#include "kovrac.h"

constexpr uint64_t kIEEEPosInfinityBits = 0x7FF0000000000000ull;
constexpr uint64_t kIEEENegInfinityBits = 0xFFF0000000000000ull;
// The NaN the kernel stores: quiet, and not the no-imaginary-part pattern.
constexpr uint64_t kIEEEQuietNaNBits = 0x7FF8000000000000ull;
constexpr uint64_t kIEEESignalNaNBits = 0x7FF4000000000000ull;
constexpr uint64_t kIEEENegZeroBits = 0x8000000000000000ull;
// The no-imaginary-part pattern: every bit but the sign set; callers
// recognise it in either sign, the constant holds it with sign 0.
constexpr uint64_t kIEEENilZeroBits = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kIEEEPiBits = 0x400921FB54442D18ull;

constexpr double kIEEEPosInfinity = std::bit_cast<double>(kIEEEPosInfinityBits);
constexpr double kIEEENegInfinity = std::bit_cast<double>(kIEEENegInfinityBits);
constexpr double kIEEEQuietNaN = std::bit_cast<double>(kIEEEQuietNaNBits);
constexpr double kIEEESignalNaN = std::bit_cast<double>(kIEEESignalNaNBits);
constexpr double kIEEENegZero = std::bit_cast<double>(kIEEENegZeroBits);
constexpr double kIEEENilZero = std::bit_cast<double>(kIEEENilZeroBits);
constexpr double kIEEEPi = std::bit_cast<double>(kIEEEPiBits);
constexpr double kIEEEgamma = 0.5772156649015329;
constexpr double kIEEECatalan = 0.915965594177219;

inline uint64_t DoubleBits(double x) { return std::bit_cast<uint64_t>(x); }
// The no-imaginary-part pattern in either sign.
inline bool IsNilZeroPattern(double x) { return (DoubleBits(x) & ~kIEEENegZeroBits) == kIEEENilZeroBits; }

// Special doubles told apart by their bits, never by comparing doubles:
// -0.0 == 0.0 holds and every comparison with a NaN is false.
constexpr uint64_t kIEEEExponentMask = 0x7FF0000000000000ull;
constexpr uint64_t kIEEEMantissaMask = 0x000FFFFFFFFFFFFFull;
inline bool IsSignBitSet(uint64_t b) { return (b & kIEEENegZeroBits) != 0; }
inline bool IsZeroBits(uint64_t b) { return (b << 1) == 0; }
inline bool IsInfinityBits(uint64_t b) { return (b << 1) == (kIEEEPosInfinityBits << 1); }
inline bool IsSubnormalBits(uint64_t b) { return (b & kIEEEExponentMask) == 0 && (b & kIEEEMantissaMask) != 0; }
inline bool IsNilZeroBits(uint64_t b) { return (b & ~kIEEENegZeroBits) == kIEEENilZeroBits; }
// A quiet NaN: every exponent bit and the top mantissa bit set; the
// no-imaginary-part pattern is no NaN here, it stands for a number.
inline bool IsQuietNaNBits(uint64_t b) {
  constexpr uint64_t kQuiet = 0x7FF8000000000000ull;
  return (b & kQuiet) == kQuiet && !IsNilZeroBits(b);
}

// Clears the calling thread's floating-point exception flags.
void ClearFPUExceptions();
// Nonzero when the IEEE exception of numeric event n (1 invalid operation,
// 2 division by zero, 3 overflow, 4 underflow, 5 inexact) has been flagged
// since the last clear; 0 for any other n.
int ExceptionByEventNumber(int n);

// The flags raised by a hardware operation, taken right after it and put back
// before they are read: work in between (an allocation that collects, a
// finalizer the collection runs) computes in doubles too and would add flags
// or clear them. The event tail of a hardware operation (SignalHFloatEvents)
// reads the flags after the result is allocated: put them back before it.
struct FPUExceptionFlags {
  int raised;
  fexcept_t saved;
};
FPUExceptionFlags TakeFPUExceptions();
void PutBackFPUExceptions(const FPUExceptionFlags &flags);

// Principal values; called with finite nonzero parts (hf_csqrt: finite parts).
ComplexFloat64 hf_clog(ComplexFloat64 z);
ComplexFloat64 hf_csqrt(ComplexFloat64 z);
ComplexFloat64 hf_casin(ComplexFloat64 z);
ComplexFloat64 hf_cacos(ComplexFloat64 z);
ComplexFloat64 hf_catan(ComplexFloat64 z);
ComplexFloat64 hf_casinh(ComplexFloat64 z);
ComplexFloat64 hf_cacosh(ComplexFloat64 z);
ComplexFloat64 hf_catanh(ComplexFloat64 z);
// ln|Gamma(x)|, without touching the process-wide signgam.
double hflgamma(double x);
