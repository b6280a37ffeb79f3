// Float services in their least working form until they are built: complex
// numbers part by part, and evalf of numbers through the float rounding.
#include <cmath>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

static const DAG kZero = ImmediateInt(0);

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
