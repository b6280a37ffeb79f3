// Float addition: the sum of two real floats at Digits, in hardware or software
// by the settings; software sums are exact and rounded once, with the IEEE-like
// rules for signed zeros, infinities and undefined, and an addend far below the
// last kept digit settled without forming the exact sum.
#include <algorithm>

#include "eval/eval.h"
#include "numbers/float_internal.h"
#include "numbers/numbers.h"

DAG AddFloats(DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  x = EvalFloat(x);
  y = EvalFloat(y);
  if ((IsType(x, HFLOAT) || IsType(y, HFLOAT)) && UseHardwareFloatsInEffect(state))
    return AddHFloats(ConvertToHardwareFloat(x), ConvertToHardwareFloat(y));
  return AddSoftwareFloats(SoftwareOperand(x), SoftwareOperand(y));
}

// The neighbour of x toward target at Digits; the neighbour's own search
// raises nothing (its probing sums would report themselves as inexact).
static DAG Neighbour(DAG x, DAG target, DAG y) {
  DAG n = CallWithNumericEventsOff2(NextAfter, x, target);
  if (GetNumericEventStatus(kNumericInexact) != 0) return n;
  return SignalNumericEvent(kNumericInexact, NumericNames[kNameEvalf], x, y, n, 1);
}

DAG RoundNegligibleAddend(DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  bool yNegative = IsNegativeMantissa(DagOp(y, 1));
  switch (CurrentRoundingMode(state)) {
    case kRoundNearest:
    case kRoundSimple:
      if (GetNumericEventStatus(kNumericInexact) != 0) return x;
      return SignalNumericEvent(kNumericInexact, NumericNames[kNameEvalf], x, y, x, 1);
    case kRoundTowardZero: {
      // Only the immediate 0 is the toward-zero mode; another value is no mode.
      DAG r = CurrentEnvironmentWord(3, state);
      if (r != ImmediateInt(0)) return nullptr;
      if (IsNegativeMantissa(DagOp(x, 1)) == yNegative) return x;
      return Neighbour(x, ImmediateInt(0), y);
    }
    case kRoundUp: return yNegative ? x : Neighbour(x, InfinityName(), y);
    case kRoundDown: return !yNegative ? x : Neighbour(x, MinusInfinity, y);
  }
  return nullptr;
}

// Shifts below this many digits keep an immediate's multiple within 128 bits.
constexpr __int128 kWordShift = 19;

static DAG ZeroSum(_ThreadLocalData *state) {
  return CurrentRoundingMode(state) == kRoundDown ? FloatMinusZero : FloatPlusZero;
}

DAG AddSoftwareFloats(DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG ex = DagOp(x, 2), ey = DagOp(y, 2);
  if (!IsInteger(ex) || !IsInteger(ey)) {
    if (x == y || ex == UndefinedName()) return x;
    if (ey == UndefinedName()) return y;
    if (ey == InfinityName()) {
      if (ex != InfinityName()) return y;
      // Two infinities of one sign in different nodes add to that infinity.
      if (IsNegativeFloat(x) == IsNegativeFloat(y)) return x;
      return SignalNumericEvent(kNumericInvalidOperation, NumericNames[kNamePlus], x, y, FloatUndefined, 1);
    }
    return x;
  }
  DAG mx = DagOp(x, 1), my = DagOp(y, 1);
  bool xZero = IsZeroWord(mx), yZero = IsZeroWord(my);
  if (xZero && yZero) {
    bool xNeg = (Word)mx == kNegativeZeroWord, yNeg = (Word)my == kNegativeZeroWord;
    if (xNeg && yNeg) return y;
    if (xNeg || yNeg) return CurrentRoundingMode(state) == kRoundDown ? FloatMinusZero : (xNeg ? y : x);
    return x;
  }
  if (xZero) return y;
  if (yZero) return x;

  int64_t digits = CurrentDigits(state);
  __int128 e = FloatExponentWide(ex), g = FloatExponentWide(ey);
  __int128 h = IntegerDecimalLength(mx), l = IntegerDecimalLength(my);
  if (g + l < std::min(e, e + h - digits) - 1) {
    DAG r = RoundNegligibleAddend(x, y);
    if (r != nullptr) return r;
  } else if (e + h < std::min(g, g + l - digits) - 1) {
    DAG r = RoundNegligibleAddend(y, x);
    if (r != nullptr) return r;
  }

  DAG a = mx, b = my, exponent = g < e ? ey : ex;
  __int128 shift = e > g ? e - g : g - e;
  // Word mantissas a few digits apart: the aligned sum in wide machine arithmetic.
  if (IsImmediate(mx) && IsImmediate(my) && shift < kWordShift) {
    __int128 u = ImmediateValue(mx), v = ImmediateValue(my), scale = kPowersOfTen[(int)shift];
    if (e > g) u *= scale; else v *= scale;
    DAG sum = IntegerOfWide(u + v);
    if (IsZeroWord(sum)) return ZeroSum(state);
    if (IntegerDecimalLength(sum) > digits) return RoundFloatToPrecision(sum, exponent, digits, state);
    return newFLOAT(sum, exponent);
  }
  if (e > g) {
    a = ShiftIntegerByDecimalDigits(mx, (int64_t)std::min<__int128>(e - g, INT64_MAX));
    exponent = ey;
  } else if (g > e) {
    b = ShiftIntegerByDecimalDigits(my, (int64_t)std::min<__int128>(g - e, INT64_MAX));
  }
  if (!IsInteger(a)) return a;  // the shift's overflow event answered
  if (!IsInteger(b)) return b;
  DAG sum = AddIntegers(a, b, nullptr);
  if (IsZeroWord(sum)) return ZeroSum(state);
  if (IntegerDecimalLength(sum) > digits) return RoundFloatToPrecision(sum, exponent, digits, state);
  return newFLOAT(sum, exponent);
}
