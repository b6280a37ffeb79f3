// Sum, product and quotient of two HFLOATs outside evalhf: special operands
// are settled first with their own events; otherwise the processor computes
// and its exception flags become the underflow, overflow and inexact events.
#include <cfenv>
#include <cmath>
#include <limits>

#include "numbers/hfloat_running.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

enum class HardwareOp { kAdd, kMultiply };

// The operation between a clear and a read of the flags: the operands and the
// result pass through volatile storage, so the compiler can move neither the
// operation out of that window nor the flag reads before it. The flags are
// taken at once, before the result is allocated.
struct FencedResult {
  double value;
  FPUExceptionFlags flags;
};

FencedResult FencedOperation(HardwareOp op, double x, double y) {
  volatile double a = x, b = y;
  ClearFPUExceptions();
  volatile double r = op == HardwareOp::kAdd ? a + b : a * b;
  double value = r;
  return FencedResult{value, TakeFPUExceptions()};
}

// Classes by the bits: NaN is a quiet NaN other than the no-imaginary-part pattern.
bool IsNaNValue(double d) {
  uint64_t bits = DoubleBits(d);
  return (bits & 0x7FF8000000000000ull) == 0x7FF8000000000000ull && !IsNilZeroPattern(d);
}
bool IsInfiniteValue(double d) { return (DoubleBits(d) & ~kIEEENegZeroBits) == kIEEEPosInfinityBits; }
bool IsZeroValue(double d) { return (DoubleBits(d) & ~kIEEENegZeroBits) == 0; }
bool IsMinusZeroValue(double d) { return DoubleBits(d) == kIEEENegZeroBits; }
bool IsPlusZeroValue(double d) { return DoubleBits(d) == 0; }
bool IsMinusInfinityValue(double d) { return DoubleBits(d) == kIEEENegInfinityBits; }
bool IsNegativeValue(double d) { return d < 0; }

DAG Operation(NumericNameId id) { return NumericNames[id]; }

DAG SimplifiedResult(DAG r) {
  if (!IsNode(r) || IsSimplified(r)) return r;
  return Simplify(r, 1, CurrentThreadState());
}

// The result's allocation may collect, and the collector computes in doubles
// and runs finalizers: the operation's own flags are put back before the
// event tail reads them.
DAG HardwareWithEvents(HardwareOp op, DAG x, DAG y, DAG operation) {
  FencedResult r = FencedOperation(op, HFloatValue(x), HFloatValue(y));
  DAG result = NewHFloat(r.value);
  PutBackFPUExceptions(r.flags);
  return SignalHFloatEvents(x, y, result, operation);
}

bool RoundingIsMinusInfinity() { return CurrentRoundingMode(CurrentThreadState()) == kRoundDown; }

}  // namespace

DAG SignalHFloatEvents(DAG x, DAG y, DAG result, DAG operation) {
  // The flags are read before any handler runs: a handler computes too.
  bool underflow = ExceptionByEventNumber(kNumericUnderflow) != 0;
  bool overflow = ExceptionByEventNumber(kNumericOverflow) != 0;
  bool inexact = ExceptionByEventNumber(kNumericInexact) != 0;
  if (underflow) result = SignalNumericEvent(kNumericUnderflow, operation, x, y, SimplifiedResult(result), 0);
  if (overflow) result = SignalNumericEvent(kNumericOverflow, operation, x, y, SimplifiedResult(result), 0);
  if (inexact && GetNumericEventStatus(kNumericInexact) == 0)
    result = SignalNumericEvent(kNumericInexact, operation, x, y, SimplifiedResult(result), 0);
  return SimplifiedResult(result);
}

DAG AddHFloats(DAG x, DAG y) {
  double a = HFloatValue(x), b = HFloatValue(y);
  bool special = IsNaNValue(a) || IsNaNValue(b) || IsInfiniteValue(a) || IsInfiniteValue(b);
  if (!special) {
    bool minusA = IsMinusZeroValue(a), minusB = IsMinusZeroValue(b);
    if (!minusA && !minusB) return HardwareWithEvents(HardwareOp::kAdd, x, y, Operation(kNamePlus));
    if (minusA && minusB) return HardFloatNegZero;
    DAG other = minusA ? y : x;
    if (!IsPlusZeroValue(HFloatValue(other))) return other;
    return RoundingIsMinusInfinity() ? HardFloatNegZero : other;
  }
  // Two nodes of one value count as the same operand (an infinity plus itself).
  if (x == y || DoubleBits(a) == DoubleBits(b) || IsNaNValue(a)) return x;
  if (IsNaNValue(b)) return y;
  if (IsInfiniteValue(b)) {
    if (!IsInfiniteValue(a)) return y;
    return SignalNumericEvent(kNumericInvalidOperation, Operation(kNamePlus), x, y, HardFloatNaN, 1);
  }
  return x;
}

DAG MultiplyHFloats(DAG x, DAG y) {
  double a = HFloatValue(x), b = HFloatValue(y);
  if (IsNaNValue(a)) return x;
  if (IsNaNValue(b)) return y;
  bool infiniteA = IsInfiniteValue(a), infiniteB = IsInfiniteValue(b);
  if (!infiniteA && !infiniteB) return HardwareWithEvents(HardwareOp::kMultiply, x, y, Operation(kNameTimes));
  DAG infinite = infiniteA ? x : y;
  double other = infiniteA ? b : a;
  if (IsZeroValue(other))
    return SignalNumericEvent(kNumericInvalidOperation, Operation(kNameTimes), x, y, HardFloatNaN, 1);
  if (!IsNegativeValue(other)) return infinite;
  return IsMinusInfinityValue(HFloatValue(infinite)) ? HardFloatInfinity : HardFloatNegInfinity;
}

DAG DivideHFloats(DAG x, DAG y) {
  double a = HFloatValue(x), b = HFloatValue(y);
  if (IsNaNValue(a)) return x;
  if (IsNaNValue(b)) return y;
  bool negativeDivisor = IsNegativeValue(b) || IsMinusZeroValue(b);
  if (IsInfiniteValue(a)) {
    if (IsInfiniteValue(b))
      return SignalNumericEvent(kNumericInvalidOperation, Operation(kNameDivide), x, y, HardFloatNaN, 1);
    DAG s = IsMinusInfinityValue(a) != negativeDivisor ? HardFloatNegInfinity : HardFloatInfinity;
    if (IsZeroValue(b)) return SignalNumericEvent(kNumericDivisionByZero, Operation(kNameDivide), x, y, s, 1);
    return s;
  }
  if (IsInfiniteValue(b)) {
    bool negativeDividend = IsNegativeValue(a) || IsMinusZeroValue(a);
    return negativeDividend != IsMinusInfinityValue(b) ? HardFloatNegZero : HardFloatZero;
  }
  if (!IsZeroValue(a)) {
    volatile double p = a, q = b;
    return NewHFloat(p / q);
  }
  return negativeDivisor ? NegateNumber(x) : x;
}

// ---------------------------------------------------------------------------
// Running sums and products
// ---------------------------------------------------------------------------

namespace {

// The operation on two HFLOATs with every special rule and event.
DAG FullStep(HardwareStep op, double a, double b) {
  DAG x = NewHFloat(a), y = NewHFloat(b);
  switch (op) {
    case HardwareStep::kAdd: return AddHFloats(x, y);
    case HardwareStep::kMultiply: return MultiplyHFloats(x, y);
    default: return DivideHFloats(x, y);
  }
}

bool IsOrdinaryValue(double d) { return std::isfinite(d); }

}  // namespace

bool HardwareRunningStep(HardwareStep op, double *value, double y, DAG *other) {
  double a = *value;
  // Most sums in a loop need no flags.
  if (op == HardwareStep::kAdd && QuietHardwareSum(a, y, value)) return true;
  bool ordinary = IsOrdinaryValue(a) && IsOrdinaryValue(y);
  if (op == HardwareStep::kAdd) ordinary = ordinary && !IsMinusZeroValue(a) && !IsMinusZeroValue(y);
  if (op == HardwareStep::kDivide) ordinary = ordinary && !IsZeroValue(a) && !IsZeroValue(y);
  DAG r;
  if (ordinary && op == HardwareStep::kDivide) {
    // Quotients read no flags.
    volatile double p = a, q = y;
    *value = p / q;
    return true;
  }
  if (ordinary) {
    FencedResult f = FencedOperation(op == HardwareStep::kAdd ? HardwareOp::kAdd : HardwareOp::kMultiply, a, y);
    bool underflow = (f.flags.raised & FE_UNDERFLOW) != 0, overflow = (f.flags.raised & FE_OVERFLOW) != 0;
    bool inexact = (f.flags.raised & FE_INEXACT) != 0 && GetNumericEventStatus(kNumericInexact) == 0;
    if (!underflow && !overflow && !inexact) {
      *value = f.value;
      return true;
    }
    DAG x = NewHFloat(a), w = NewHFloat(y), result = NewHFloat(f.value);
    PutBackFPUExceptions(f.flags);
    r = SignalHFloatEvents(x, w, result, Operation(op == HardwareStep::kAdd ? kNamePlus : kNameTimes));
  } else {
    r = FullStep(op, a, y);
  }
  if (IsType(r, HFLOAT)) {
    *value = HFloatValue(r);
    return true;
  }
  *other = r;
  return false;
}
