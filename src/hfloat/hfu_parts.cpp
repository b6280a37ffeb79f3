// The simple hardware functions of one argument: the parts of a complex
// double, conjugate and negation, the constant and logical members, the
// argument (phase), and Dirac and Heaviside of a real double.
#include <cmath>

#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"

namespace {

const char kMsgDiracNonReal[] = "Dirac not defined for non-real values";
const char kMsgHeavisideNonReal[] = "Heaviside not defined for non-real values";

// The value length gives every hardware value: the digits of a double.
constexpr double kHardwareLength = 15.0;

}  // namespace

ComplexFloat64 hfu_Re(ComplexFloat64 z) { return RealHardwareValue(PartOrZero(z.re)); }

ComplexFloat64 hfu_Im(ComplexFloat64 z) { return RealHardwareValue(PartOrZero(z.im)); }

ComplexFloat64 hfu_conjugate(ComplexFloat64 z) { return {z.re, FlipPartSign(z.im)}; }

ComplexFloat64 hfu_NEG(ComplexFloat64 z) { return {FlipPartSign(z.re), FlipPartSign(z.im)}; }

ComplexFloat64 hfu_Integer(ComplexFloat64 z) { return z; }

ComplexFloat64 hfu_length(ComplexFloat64) { return RealHardwareValue(kHardwareLength); }

ComplexFloat64 hfu_not(ComplexFloat64 z) {
  if (IsZeroOrAbsentPart(z.re) && IsZeroOrAbsentPart(z.im)) return RealHardwareValue(1.0);
  if (HasNaNHardwarePart(z)) return RealHardwareValue(kIEEEQuietNaN);
  return RealHardwareValue(0.0);
}

ComplexFloat64 hfu_argument(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsZeroOrAbsentPart(x)) {
    if (IsAbsentPart(y)) return RealHardwareValue(IsNegativeZeroPart(x) ? kHardwarePi : 0.0);
    if (IsZeroPart(y)) return RealHardwareValue(IsAbsentPart(x) ? WithSignOf(kHardwareHalfPi, y) : kIEEEQuietNaN);
  }
  if (IsInfinitePart(x) && IsInfinitePart(y)) return RealHardwareValue(kIEEEQuietNaN);
  if (HasNaNHardwarePart(z)) return RealHardwareValue(kIEEEQuietNaN);
  return RealHardwareValue(std::atan2(PartOrZero(y), PartOrZero(x)));
}

ComplexFloat64 hfu_Dirac(ComplexFloat64 z) {
  if (!IsZeroOrAbsentPart(z.im)) KernelException(kMsgDiracNonReal);
  if (IsZeroOrAbsentPart(z.re)) return RealHardwareValue(kIEEEQuietNaN);
  if (IsNaNPart(z.re)) return RealHardwareValue(z.re);
  return RealHardwareValue(0.0);
}

ComplexFloat64 hfu_Heaviside(ComplexFloat64 z) {
  if (!IsZeroOrAbsentPart(z.im)) KernelException(kMsgHeavisideNonReal);
  double x = z.re;
  if (IsZeroOrAbsentPart(x)) {
    _ThreadLocalData *state = CurrentThreadState();
    DAG value = EvalName(naminstall("_EnvUseHeavisideAsUnitStep"), true, nullptr, state);
    return RealHardwareValue(value == NumericNames[kNameTrue] ? 1.0 : kIEEEQuietNaN);
  }
  if (IsNaNPart(x)) return RealHardwareValue(kIEEEQuietNaN);
  return RealHardwareValue(x < 0.0 ? 0.0 : 1.0);
}
