// Float multiplication and division at Digits: hardware or software by the
// settings, exact factors used without rounding them first, products exact and
// rounded once, quotients with guard digits and a sticky remainder so that they
// are correctly rounded in every Rounding mode; signed zeros, infinities and
// undefined as IEEE arithmetic has them, zero divisors as numeric events.
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/float_internal.h"
#include "numbers/numbers.h"

// Digits a quotient carries beyond Digits before its last rounding (two or
// three, by the lengths of the operands).
constexpr int64_t kQuotientGuardDigits = 2;

DAG MultiplySoftwareFloats(DAG x, DAG y) {
  if (IsFloatUndefined(x)) return x;
  if (IsFloatUndefined(y)) return y;
  if (IsFloatInfinite(x) || IsFloatInfinite(y)) {
    DAG infinite = IsFloatInfinite(x) ? x : y, other = infinite == x ? y : x;
    if (!IsFloatInfinite(other) && IsFloatZero(other))
      return SignalNumericEvent(kNumericInvalidOperation, NumericNames[kNameTimes], x, y, FloatUndefined, 1);
    if (!IsNegativeFloat(other)) return infinite;
    return IsNegativeFloat(infinite) ? FloatPlusInfinity : FloatMinusInfinity;
  }
  if (IsFloatZero(x) || IsFloatZero(y))
    return IsNegativeFloat(x) == IsNegativeFloat(y) ? FloatPlusZero : FloatMinusZero;
  _ThreadLocalData *state = CurrentThreadState();
  DAG m = MultiplyIntegers(DagOp(x, 1), DagOp(y, 1), nullptr);
  DAG e = AddIntegers(DagOp(x, 2), DagOp(y, 2), nullptr);
  return RoundFloatToPrecision(m, e, CurrentDigits(state), state);
}

// r a FLOAT, y a nonzero or zero integer.
static DAG MultiplyFloatByInteger(DAG r, DAG y, _ThreadLocalData *state) {
  if (IsFloatUndefined(r)) return r;
  bool yZero = IsZeroWord(y);
  if (IsFloatInfinite(r)) {
    if (yZero) return SignalNumericEvent(kNumericInvalidOperation, NumericNames[kNameTimes], r, y, FloatUndefined, 1);
    if (IntegerSign(y) > 0) return r;
    return IsNegativeFloat(r) ? FloatPlusInfinity : FloatMinusInfinity;
  }
  if (IsFloatZero(r)) return IsNegativeNumber(y) == IsNegativeFloat(r) ? FloatPlusZero : FloatMinusZero;
  if (yZero) return IsNegativeFloat(r) ? FloatMinusZero : FloatPlusZero;
  int64_t digits = CurrentDigits(state);
  if (IntegerDecimalLength(y) <= digits)
    return EvalFloat(newFLOAT(MultiplyIntegers(DagOp(r, 1), y, nullptr), DagOp(r, 2)));
  return MultiplySoftwareFloats(r, SoftwareOperand(y));
}

// r a FLOAT, y a RATIONAL: 1/q divides; p/q is taken at one digit more and
// the product rounded once to the caller's Digits.
static DAG MultiplyFloatByRational(DAG r, DAG y, _ThreadLocalData *state) {
  if (DagOp(y, 1) == ImmediateInt(1)) return DivideFloats(r, SoftwareOperand(DagOp(y, 2)));
  if (!IsInteger(DagOp(r, 2)) || IsFloatZero(r)) return MultiplySoftwareFloats(r, SoftwareOperand(y));
  DAG product;
  {
    WorkingPrecision wider(CurrentDigits(state) + 1, state);
    DAG f = SoftwareOperand(y);
    if (!IsType(f, FLOAT) || !IsInteger(DagOp(f, 2))) return MultiplySoftwareFloats(r, f);
    product = newFLOAT(MultiplyIntegers(DagOp(r, 1), DagOp(f, 1), nullptr),
                       AddIntegers(DagOp(r, 2), DagOp(f, 2), nullptr));
  }
  return EvalFloat(product);
}

DAG MultiplyFloats(DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG r = EvalFloat(x);
  if (IsType(r, HFLOAT) && KernelOptions.hfloat) return MultiplyHFloats(r, ConvertToHardwareFloat(EvalFloat(y)));
  if (IsType(r, HFLOAT) || IsType(y, HFLOAT)) {
    if (UseHardwareFloatsInEffect(state)) {
      DAG v = KindOfNumber(y) == kNotNumber ? EvalFloat(y) : y;
      return MultiplyHFloats(ConvertToHardwareFloat(r), ConvertToHardwareFloat(v));
    }
  }
  r = SoftwareOperand(r);
  switch (KindOfNumber(y)) {
    case kIntegerNumber: return MultiplyFloatByInteger(r, y, state);
    case kRationalNumber: return MultiplyFloatByRational(r, y, state);
    // A float factor is rounded to Digits like the first, so that the product
    // does not depend on the order of its factors.
    default: return MultiplySoftwareFloats(r, SoftwareOperand(EvalFloat(y)));
  }
}

// ---------------------------------------------------------------------------
// Quotients
// ---------------------------------------------------------------------------

static bool DividesByPowerOfTen(DAG m, int64_t j) {
  if (IsImmediate(m) && j <= 18) return ImmediateValue(m) % kPowersOfTen[j] == 0;
  return CompareIntegerMagnitudes(ShiftIntegerByDecimalDigits(ShiftIntegerByDecimalDigits(m, -j), j), m) == 0;
}

// x / y of finite FLOATs, x nonzero. The dividend is padded so that the truncated
// quotient has two or three digits beyond Digits; a nonzero remainder adds a
// last digit of the quotient's sign, so that the rounding to Digits sees the
// quotient is not exact (a tie that is no tie, an infinity rounding that must
// move) and the result is correctly rounded.
static DAG DivideFiniteFloats(DAG x, DAG y, _ThreadLocalData *state) {
  int64_t digits = CurrentDigits(state);
  DAG mx = DagOp(x, 1), my = DagOp(y, 1);
  int64_t g = IntegerDecimalLength(my), h = IntegerDecimalLength(mx);
  // A dividend longer than the quotient needs is used whole: rounding it first
  // would round twice.
  int64_t pad = digits + g - h + kQuotientGuardDigits;
  if (pad < 0) pad = 0;
  DAG a = ShiftIntegerByDecimalDigits(mx, pad);
  if (!IsInteger(a)) return a;
  // A zero divisor: the integer division raises division_by_zero with the
  // default infinity, an error under the default handler; a handler's value
  // is the quotient.
  if (IsZeroWord(my)) return IntegerQuoRem(a, my, nullptr);
  DAG remainder = ImmediateInt(0);
  DAG m = IntegerQuoRem(a, my, &remainder);
  __int128 exponent = FloatExponentWide(DagOp(x, 2)) - FloatExponentWide(DagOp(y, 2)) - pad;
  bool sticky = !IsZeroWord(remainder);
  if (sticky) {
    bool negative = IsNegativeMantissa(mx) != IsNegativeMantissa(my);
    m = AddIntegers(MultiplyIntegers(m, ImmediateInt(10), nullptr), ImmediateInt(negative ? -1 : 1), nullptr);
    exponent -= 1;
  }
  int64_t k = digits - IntegerDecimalLength(m);
  if (k >= 0) return newFLOAT(m, IntegerOfWide(exponent));
  bool dropped = sticky || !DividesByPowerOfTen(m, -k);
  DAG o = ScaleIntegerByPowerOfTen(m, k);
  exponent -= k;
  // A carry out of 9...9 gives 10^Digits: one digit too many, exactly.
  if (IntegerDecimalLength(o) > digits) {
    o = ShiftIntegerByDecimalDigits(o, -1);
    exponent += 1;
  }
  DAG result = newFLOAT(o, IntegerOfWide(exponent));
  if (dropped && GetNumericEventStatus(kNumericInexact) == 0)
    return SignalNumericEvent(kNumericInexact, NumericNames[kNameEvalf], x, y, result, 1);
  return result;
}

DAG DivideFloats(DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsType(x, HFLOAT) || IsType(y, HFLOAT)) {
    bool both = IsType(x, HFLOAT) && IsType(y, HFLOAT);
    if (UseHardwareFloatsInEffect(state) || both) return DivideHFloats(ConvertToHardwareFloat(x), ConvertToHardwareFloat(y));
  }
  x = SoftwareOperand(x);
  y = SoftwareOperand(y);
  if (IsFloatUndefined(x)) return x;
  if (IsFloatUndefined(y)) return y;
  bool xInfinite = IsFloatInfinite(x), yInfinite = IsFloatInfinite(y);
  if (xInfinite) {
    if (yInfinite) return SignalNumericEvent(kNumericInvalidOperation, NumericNames[kNameDivide], x, y, FloatUndefined, 1);
    DAG s = IsNegativeFloat(x) != IsNegativeFloat(y) ? FloatMinusInfinity : FloatPlusInfinity;
    if (IsFloatZero(y)) return SignalNumericEvent(kNumericDivisionByZero, NumericNames[kNameDivide], x, y, s, 1);
    return s;
  }
  if (yInfinite) return IsNegativeFloat(x) != IsNegativeFloat(y) ? FloatMinusZero : FloatPlusZero;
  if (IsFloatZero(x)) return IsNegativeFloat(y) ? NegateNumber(x) : x;
  return DivideFiniteFloats(x, y, state);
}
