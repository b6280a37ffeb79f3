// iquo, irem, modp and mods of doubles holding integers: a (Gaussian)
// integer dividend part by part, a real integer divisor. Quotients of values
// below 2^63 in magnitude are formed in 64-bit integers; larger ones in
// doubles, where fmod is exact.
#include <cmath>

#include "eval/errors.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_conventions.h"

namespace {

const char kMsgSecondArgumentOf[] = "non-0 integer expected for second argument of %1";
const char kMsgFirstArgumentOf[] = "(complex) integer expected for first argument of %1";

// Magnitudes below this convert to int64_t without overflow.
constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63

const char *const kOperationTexts[] = {"", "iquo", "irem", "modp", "mods"};

inline bool IsNaNOrInfinite(double p) { return IsNaNPart(p) || IsInfinitePart(p); }
inline bool IsModular(int op) { return op == kHardwareModp || op == kHardwareMods; }

[[noreturn]] void RaiseArgumentError(const char *message, int op) {
  KernelException(message, naminstall(kOperationTexts[op]));
}
[[noreturn]] void RaiseDivisionByZero() { RaiseNumericException(kNumericDivisionByZero); }

// The remainder r of p by d (its sign that of p) brought into the range of
// the operation.
double Reduce(double r, double d, int op) {
  double m = std::fabs(d);
  if (op == kHardwareModp) return r < 0 ? r + m : r;
  if (r <= -m / 2) return r + m;
  if (r > m / 2) return r - m;
  return r;
}

template <int Op>
ComplexFloat64 DivideByInteger(ComplexFloat64 a, ComplexFloat64 b) {
  if (!IsZeroOrAbsentPart(b.im)) RaiseArgumentError(kMsgSecondArgumentOf, Op);
  double d = PartOrZero(b.re);
  double re = a.re, im = a.im;
  if (IsZeroOrAbsentPart(im)) {
    re = PartOrZero(re);
    im = kIEEENilZero;
  } else if (IsZeroOrAbsentPart(re)) {
    re = kIEEENilZero;
  }
  re = HardwareIntegerDivision(re, d, Op);
  im = HardwareIntegerDivision(im, d, Op);
  // A real result is {q, absent}, an imaginary one {absent, q}, zero {0, absent}.
  if (IsZeroOrAbsentPart(re)) {
    re = kIEEENilZero;
    if (IsAbsentPart(im)) im = 0.0;
  }
  if (IsZeroOrAbsentPart(im)) {
    im = kIEEENilZero;
    if (IsAbsentPart(re)) re = 0.0;
  }
  return {re, im};
}

}  // namespace

double HardwareIntegerDivision(double p, double d, int op) {
  if (IsAbsentPart(p)) return p;
  if (!IsNaNOrInfinite(d) && !IsIntegerPart(d)) RaiseArgumentError(kMsgSecondArgumentOf, op);
  if (!IsNaNOrInfinite(p) && !IsIntegerPart(p)) {
    if (IsModular(op) && IsNaNOrInfinite(d)) return kIEEEQuietNaN;
    RaiseArgumentError(kMsgFirstArgumentOf, op);
  }
  bool unitDivisor = d == 1 || d == -1;
  if (IsNaNPart(p) || IsNaNPart(d) || (IsInfinitePart(p) && IsInfinitePart(d))) {
    if (!IsModular(op)) return kIEEEQuietNaN;
    if (unitDivisor) return 0.0;
    if (d == 0) RaiseDivisionByZero();
    return kIEEEQuietNaN;
  }
  if (IsInfinitePart(p)) {
    if (d == 0) {
      if (op == kHardwareIquo) return -p;
      if (op == kHardwareIrem) return kIEEEQuietNaN;
      RaiseDivisionByZero();
    }
    if (unitDivisor && IsModular(op)) return 0.0;
    switch (op) {
      case kHardwareIrem: return kIEEEQuietNaN;
      case kHardwareIquo: return std::signbit(d) ? -p : p;
      case kHardwareModp: return kIEEEPosInfinity;
      default: return std::fabs(d) <= 2 ? kIEEEPosInfinity : p;
    }
  }
  if (IsInfinitePart(d)) return op == kHardwareIrem ? p : 0.0;
  if (d == 0) RaiseDivisionByZero();
  if (p == 0) return p;
  double q, r;
  if (std::fabs(p) < kInt64Bound && std::fabs(d) < kInt64Bound) {
    // |p| < 2^63 leaves out -2^63 / -1, the one quotient beyond the range.
    int64_t ip = (int64_t)p, id = (int64_t)d, iq = ip / id;
    q = (double)iq;
    r = (double)(ip - iq * id);
  } else {
    // Doubles this large are integers whose remainder fmod forms exactly.
    r = std::fmod(p, d);
    q = d == -1 ? -p : (p - r) / d;
  }
  if (op == kHardwareIquo) return q;
  if (op == kHardwareIrem) return r;
  return Reduce(r, d, op);
}

ComplexFloat64 hfb_iquo(ComplexFloat64 a, ComplexFloat64 b) { return DivideByInteger<kHardwareIquo>(a, b); }
ComplexFloat64 hfb_irem(ComplexFloat64 a, ComplexFloat64 b) { return DivideByInteger<kHardwareIrem>(a, b); }
ComplexFloat64 hfb_modp(ComplexFloat64 a, ComplexFloat64 b) { return DivideByInteger<kHardwareModp>(a, b); }
ComplexFloat64 hfb_mods(ComplexFloat64 a, ComplexFloat64 b) { return DivideByInteger<kHardwareMods>(a, b); }
