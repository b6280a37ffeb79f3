// evalf of numbers in its least working form until the dispatcher is built:
// numbers through the float rounding.
#include <cmath>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

static const DAG kZero = ImmediateInt(0);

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
