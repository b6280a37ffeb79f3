// Float services in their least working form until they are built: hardware
// sums, products and quotients in IEEE doubles with the events a result shows,
// the double-to-FLOAT conversion as the exact binary expansion, and evalf of
// numbers through the float rounding.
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
// Evaluation to floats
// ---------------------------------------------------------------------------

DAG EvalFloat(DAG x) {
  _ThreadLocalData *state = CurrentThreadState();
  bool hardware = KernelOptions.hfloat && UseHardwareFloatsInEffect(state);
  switch (KindOfNumber(x)) {
    case kIntegerNumber:
      if (hardware) return NewHFloat(FloatValue(x));
      return RoundFloat(newFLOAT(x, kZero));
    case kRationalNumber:
      if (hardware) return NewHFloat(FloatValue(DagOp(x, 1)) / FloatValue(DagOp(x, 2)));
      return DivideFloats(newFLOAT(DagOp(x, 1), kZero), newFLOAT(DagOp(x, 2), kZero));
    case kSoftFloatNumber:
      if (hardware) return GetFloatDouble(x);
      return RoundFloat(x);
    case kHardFloatNumber: return x;
    case kComplexNumber: {
      DAG im = EvalFloat(ComplexImaginaryPart(x));
      if (DagLength(x) == 2) return new2(DagTypeBits(COMPLEX), im);
      return new3(DagTypeBits(COMPLEX), EvalFloat(DagOp(x, 1)), im);
    }
    case kInfinityNumber: return hardware ? HFloatPlusInfinity : FloatPlusInfinity;
    case kNegInfinityNumber: return hardware ? HFloatMinusInfinity : FloatMinusInfinity;
    case kUndefinedNumber: return hardware ? HFloatUndefined : FloatUndefined;
    default: return x;  // structures wait for the evalf dispatcher
  }
}

static DAG ToSoftwareFloat(DAG x) { return IsType(x, HFLOAT) ? HardwareToSoftwareFloat(HFloatValue(x)) : x; }

DAG EvalFloatSoftware(DAG x) {
  DAG v = EvalFloat(x);
  if (!IsType(v, COMPLEX)) return ToSoftwareFloat(v);
  DAG im = ToSoftwareFloat(ComplexImaginaryPart(v));
  if (DagLength(v) == 2) return new2(DagTypeBits(COMPLEX), im);
  return new3(DagTypeBits(COMPLEX), ToSoftwareFloat(DagOp(v, 1)), im);
}
