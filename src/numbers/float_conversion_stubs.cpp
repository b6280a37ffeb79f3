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
#include "simplify/simplify.h"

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

// The cache holds a simplified HFLOAT: the shared presets for the special values.
static DAG CachedHardwareValue(double d, DAG spare) {
  if (std::isnan(d)) return HFloatUndefined;
  if (std::isinf(d)) return d > 0 ? HFloatPlusInfinity : HFloatMinusInfinity;
  return Simplify(NewHFloatReuse(d, spare), 1, CurrentThreadState());
}

double FloatToDoubleReusing(DAG f, DAG spare) {
  DAG cached = LoadFloatCache(f);
  if (cached != EmptyExpseq && IsType(cached, HFLOAT)) return HFloatValue(cached);
  double d = FloatValue(f);
  StoreFloatCache(f, CachedHardwareValue(d, spare));
  return d;
}

double FloatToDouble(DAG f) { return FloatToDoubleReusing(f, nullptr); }

DAG FloatToHFloat(DAG f, DAG spare) { return GetFloatDoubleReusing(f, spare); }
