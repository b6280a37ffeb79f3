// Float powers in their least form while the library's evalf/power may be
// missing and the hardware-float library's square root does not exist: powers
// through IEEE doubles (complex where the real power is undefined), the
// complex square root of a double.
#include <cmath>
#include <complex>

#include "numbers/float_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

static bool HoldsHardwarePart(DAG x) {
  if (IsType(x, HFLOAT)) return true;
  if (!IsType(x, COMPLEX)) return false;
  for (Word i = 1; i < DagLength(x); i++)
    if (IsType(DagOp(x, i), HFLOAT)) return true;
  return false;
}

static std::complex<double> ComplexDouble(DAG x) {
  if (IsType(x, COMPLEX)) {
    double re = 0, im = 0;
    ComplexValue(x, &re, &im);
    return {re, im};
  }
  return {FloatValue(x), 0.0};
}

DAG ExactSoftwareFloat(double d) {
  int binaryExponent;
  double fraction = std::frexp(d, &binaryExponent);
  constexpr int kMantissaBits = 53;
  int64_t m = (int64_t)std::ldexp(fraction, kMantissaBits);
  int64_t e = binaryExponent - kMantissaBits;
  while ((m & 1) == 0) m /= 2, e++;
  if (e == 0) return newFLOAT(Newint(m), ImmediateInt(0));
  if (e > 0)
    return newFLOAT(MultiplyIntegers(Newint(m), PowerIntegerByWord(ImmediateInt(2), e), nullptr), ImmediateInt(0));
  // m * 2^-k = m * 5^k / 10^k: exact in decimal.
  DAG mantissa = MultiplyIntegers(Newint(m), PowerIntegerByWord(ImmediateInt(5), -e), nullptr);
  return newFLOAT(mantissa, Newint(e));
}

static DAG FloatOfDouble(double d, bool hardware) {
  if (hardware) return NewHFloat(d);
  if (std::isnan(d)) return SoftFloatUndefined;
  if (std::isinf(d)) return d > 0 ? SoftFloatInfinity : SoftFloatNegInfinity;
  if (d == 0) return HardwareToSoftwareFloat(d);
  return EvalFloat(ExactSoftwareFloat(d));
}

DAG PowerThroughDoubles(DAG base, DAG exponent) {
  bool hardware = HoldsHardwarePart(base) || HoldsHardwarePart(exponent);
  std::complex<double> b = ComplexDouble(base), e = ComplexDouble(exponent);
  bool realResult = b.imag() == 0 && e.imag() == 0 && (b.real() >= 0 || std::isnan(b.real()) ||
                                                       std::floor(e.real()) == e.real());
  if (realResult) return FloatOfDouble(std::pow(b.real(), e.real()), hardware);
  std::complex<double> r = std::pow(b, e);
  return new3(DagTypeBits(COMPLEX), FloatOfDouble(r.real(), hardware), FloatOfDouble(r.imag(), hardware));
}

DAG HardwareComplexSquareRoot(double x) {
  if (!(x < 0)) return NewHFloat(std::sqrt(x));
  return new3(DagTypeBits(COMPLEX), NewHFloat(0.0), NewHFloat(std::sqrt(-x)));
}
