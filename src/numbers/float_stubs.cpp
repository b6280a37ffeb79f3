// Float services in their least working form until they are built: hardware
// sums, products and quotients in IEEE doubles with the events a result shows,
// the double-to-FLOAT conversion as the exact binary expansion, and complex
// numbers part by part.
#include <cmath>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

static const DAG kZero = ImmediateInt(0);

static DAG Name(NumericNameId id) { return NumericNames[id]; }

// ---------------------------------------------------------------------------
// Hardware floats
// ---------------------------------------------------------------------------

static DAG HardwareInfinity(bool negative) { return negative ? HardFloatNegInfinity : HardFloatInfinity; }

// An IEEE result, with the events that a finite computation can meet.
static DAG FinishHardware(double r, double x, double y, NumericNameId operation, DAG a, DAG b) {
  if (std::isnan(r) && !std::isnan(x) && !std::isnan(y))
    return SignalNumericEvent(kNumericInvalidOperation, Name(operation), a, b, HardFloatNaN, 0);
  if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) {
    int kind = operation == kNameDivide && y == 0.0 ? kNumericDivisionByZero : kNumericOverflow;
    return SignalNumericEvent(kind, Name(operation), a, b, HardwareInfinity(r < 0), 0);
  }
  return NewHFloat(r);
}

DAG AddHFloats(DAG a, DAG b) {
  double x = FloatValue(a), y = FloatValue(b);
  return FinishHardware(x + y, x, y, kNamePlus, a, b);
}

DAG MultiplyHFloats(DAG a, DAG b) {
  double x = FloatValue(a), y = FloatValue(b);
  return FinishHardware(x * y, x, y, kNameTimes, a, b);
}

DAG DivideHFloats(DAG a, DAG b) {
  double x = FloatValue(a), y = FloatValue(b);
  return FinishHardware(x / y, x, y, kNameDivide, a, b);
}

DAG HardwareToSoftwareFloat(double d) {
  if (std::isnan(d)) return SoftFloatUndefined;
  if (std::isinf(d)) return d > 0 ? SoftFloatInfinity : SoftFloatNegInfinity;
  if (d == 0.0) return std::signbit(d) ? SoftFloatNegZero : SoftFloatZero;
  int binaryExponent;
  double fraction = std::frexp(d, &binaryExponent);
  constexpr int kMantissaBits = 53;
  int64_t m = (int64_t)std::ldexp(fraction, kMantissaBits);
  int64_t e = binaryExponent - kMantissaBits;
  while ((m & 1) == 0) m /= 2, e++;
  if (e == 0) return newFLOAT(Newint(m), kZero);
  if (e > 0) return newFLOAT(MultiplyIntegers(Newint(m), PowerIntegerByWord(ImmediateInt(2), e), nullptr), kZero);
  // m * 2^-k = m * 5^k / 10^k: exact in decimal.
  DAG mantissa = MultiplyIntegers(Newint(m), PowerIntegerByWord(ImmediateInt(5), -e), nullptr);
  return newFLOAT(mantissa, Newint(e));
}

// ---------------------------------------------------------------------------
// Complex numbers, part by part
// ---------------------------------------------------------------------------

DAG AddComplexFloats(DAG z, DAG b, _ThreadLocalData *state) {
  DAG re = ComplexRealPart(z), im = ComplexImaginaryPart(z);
  if (IsType(b, COMPLEX)) {
    re = AddNumbers(re, ComplexRealPart(b), state);
    im = AddNumbers(im, ComplexImaginaryPart(b), state);
  } else {
    re = AddNumbers(re, b, state);
  }
  return Simplify(MakeComplex(re, im), 1, state);
}

// A product term; the absent real part of a short complex is an exact zero
// that stays zero whatever it meets (no invalid event for 0 * infinity).
static DAG MultiplyParts(DAG x, DAG y, _ThreadLocalData *state) {
  if (x == kZero || y == kZero) return kZero;
  return MultiplyNumbers(x, y, state);
}

DAG MultiplyComplexFloats(DAG z, DAG b, _ThreadLocalData *state) {
  DAG a = ComplexRealPart(z), bi = ComplexImaginaryPart(z);
  if (!IsType(b, COMPLEX)) return MakeComplex(MultiplyParts(a, b, state), MultiplyParts(bi, b, state));
  DAG c = ComplexRealPart(b), d = ComplexImaginaryPart(b);
  DAG re = AddNumbers(MultiplyParts(a, c, state), NegateNumber(MultiplyParts(bi, d, state)), state);
  DAG im = AddNumbers(MultiplyParts(a, d, state), MultiplyParts(bi, c, state), state);
  return MakeComplex(re, im);
}
