// The float conversions of the numeric constructors, in their least form
// until the software-float layer exists: decimal mantissa-exponent pairs are
// rounded through the C library's correctly rounded text conversion.
#include <cmath>
#include <cstdlib>
#include <string>

#include "eval/eval.h"
#include "hfloat/hfloat.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"

// Decimal digits an immediate mantissa may have to convert exactly enough.
constexpr int kSafeMantissaDigits = 15;
constexpr int64_t kSafeDecimalMagnitude = 305;

static std::string IntegerText(DAG x) {
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  return DagText(IntegerToName(x));
}

double MantissaExponentToDouble(DAG mantissa, DAG exponent) {
  std::string text = IntegerText(mantissa) + "e" + IntegerText(exponent);
  return strtod(text.c_str(), nullptr);
}

double MantissaTimesPowerOfTwo(DAG mantissa, DAG exponent) {
  double m = IsImmediate(mantissa) ? (double)ImmediateValue(mantissa) : IntegerToDouble(mantissa);
  int64_t e = IsImmediate(exponent) ? ImmediateValue(exponent) : 0;
  if (e > 100000) e = 100000;
  if (e < -100000) e = -100000;
  return std::ldexp(m, (int)e);
}

DAG FloatToHFloat(DAG f, DAG spare) {
  (void)spare;
  return GetFloatDouble(f);
}

DAG ConvertFloatToHfloatIfSafe(DAG f) {
  if (!KernelOptions.hfloat || !UseHardwareFloatsInEffect(CurrentThreadState())) return f;
  DAG m = DagOp(f, 1), e = DagOp(f, 2);
  if (!IsImmediate(m) || !IsImmediate(e)) return f;
  // n mantissa digits and exponent e are safe when n + e >= -305 and e - n <= 305.
  int64_t digits = IntegerDecimalLength(m), exponent = ImmediateValue(e);
  if (digits > kSafeMantissaDigits) return f;
  if (digits + exponent < -kSafeDecimalMagnitude || exponent - digits > kSafeDecimalMagnitude) return f;
  return GetFloatDouble(f);
}
