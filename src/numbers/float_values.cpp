// Float values: the presets of the float arithmetic, the Digits and Rounding
// settings as the float code reads and changes them, HFLOAT constructors, the
// cached double of a FLOAT, and the small conversions between number kinds.
#include <cmath>
#include <cstring>

#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/shared_copy.h"

// A software float with at most this many mantissa digits converts to a double
// without losing a digit the user gave.
constexpr int64_t kSafeMantissaDigits = 15;
// Leading-digit positions n + e that keep a double of 15 digits normal and finite.
constexpr int64_t kSafeHighestPosition = 307;
constexpr int64_t kSafeLowestPosition = -305;
constexpr Word kDigitsSlot = 1;
constexpr Word kRoundingSlot = 3;

DAG FloatOne, FloatHalf, FloatThreeQuarters, FloatMinusOne;
KOVRA_STATIC_ROOT(FloatOne);
KOVRA_STATIC_ROOT(FloatHalf);
KOVRA_STATIC_ROOT(FloatThreeQuarters);
KOVRA_STATIC_ROOT(FloatMinusOne);

// Each preset carries its double from the start, so no one writes into it.
static DAG FloatPreset(int64_t mantissa, int64_t exponent, double value) {
  DAG f = newFLOAT(Newint(mantissa), Newint(exponent));
  DagOp(f, 3) = EnterSharedCopy(NewHFloat(value), kSimplifiedBit, 0);
  return EnterSharedCopy(f, kSimplifiedBit, 0);
}

void InitFloatPresets() {
  FloatOne = FloatPreset(10, -1, 1.0);
  FloatHalf = FloatPreset(5, -1, 0.5);
  FloatThreeQuarters = FloatPreset(75, -2, 0.75);
  FloatMinusOne = FloatPreset(-10, -1, -1.0);
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

RoundingMode CurrentRoundingMode(_ThreadLocalData *state) {
  DAG r = CurrentEnvironmentWord(kRoundingSlot, state);
  if (r == NumericNames[kNameNearest]) return kRoundNearest;
  if (r == NumericNames[kNameSimple]) return kRoundSimple;
  if (r == InfinityName()) return kRoundUp;
  if (r != nullptr && IsNode(r) && HeaderType(r[0]) == SUM) return kRoundDown;
  return kRoundTowardZero;
}

DAG RoundingValue(RoundingMode mode) {
  switch (mode) {
    case kRoundNearest: return NumericNames[kNameNearest];
    case kRoundSimple: return NumericNames[kNameSimple];
    case kRoundUp: return InfinityName();
    case kRoundDown: return MinusInfinity;
    default: return ImmediateInt(0);
  }
}

// The activation is the one current when the scope began: it lives on the C
// stack below this frame, so it is still there when the scope ends, however
// it ends; its vector is looked up again, since a write of an environment
// name may have replaced it meanwhile.
WorkingPrecision::WorkingPrecision(int64_t digits, _ThreadLocalData *state)
    : state_(state), activation_(CurrentEvalActivation(state)) {
  saved_ = DagOp(PrivateEnvironment(state), kDigitsSlot);
  Set(digits);
}

WorkingPrecision::~WorkingPrecision() { DagOp(activation_->environment, kDigitsSlot) = saved_; }

void WorkingPrecision::Set(int64_t digits) { DagOp(PrivateEnvironment(state_), kDigitsSlot) = Newint(digits); }

WorkingRounding::WorkingRounding(DAG rounding, _ThreadLocalData *state)
    : state_(state), activation_(CurrentEvalActivation(state)) {
  DAG environment = PrivateEnvironment(state);
  saved_ = DagOp(environment, kRoundingSlot);
  DagOp(environment, kRoundingSlot) = rounding;
}

WorkingRounding::~WorkingRounding() { DagOp(activation_->environment, kRoundingSlot) = saved_; }

// ---------------------------------------------------------------------------
// Hardware floats and the cached double
// ---------------------------------------------------------------------------

DAG NewHFloat(double d) {
  DAG x = newDoubleAligned(1, DagTypeBits(HFLOAT));
  memcpy(&x[1], &d, sizeof d);
  return x;
}

DAG NewHFloatReuse(double d, DAG spare) {
  if (spare == nullptr || !IsNode(spare) || DagLength(spare) != 2 || IsSimplified(spare)) return NewHFloat(d);
  spare[0] = (spare[0] & ~DagTypeBits(DagType(spare))) | DagTypeBits(HFLOAT);
  memcpy(&spare[1], &d, sizeof d);
  return spare;
}

DAG GetFloatDouble(DAG f) {
  DAG cached = LoadFloatCache(f);
  if (cached != EmptyExpseq && IsType(cached, HFLOAT)) return cached;
  FloatToDouble(f);
  return LoadFloatCache(f);
}

DAG GetFloatDoubleReusing(DAG f, DAG spare) {
  DAG cached = LoadFloatCache(f);
  if (cached != EmptyExpseq && IsType(cached, HFLOAT)) return cached;
  FloatToDoubleReusing(f, spare);
  return LoadFloatCache(f);
}

double ConvertNumberToDouble(DAG x) {
  if (IsImmediate(x)) return (Word)x == kNegativeZeroWord ? -0.0 : (double)ImmediateValue(x);
  switch (DagType(x)) {
    // The decimal conversion of every FLOAT: an integer and the float of its
    // value give one double.
    case INTPOS: case INTNEG: return MantissaExponentToDouble(x, ImmediateInt(0));
    case RATIONAL: return ConvertNumberToDouble(DagOp(x, 1)) / ConvertNumberToDouble(DagOp(x, 2));
    case FLOAT: return HFloatValue(GetFloatDouble(x));
    case HFLOAT: return HFloatValue(x);
    case NAME:
      if (x == InfinityName()) return kIEEEPosInfinity;
      if (x == UndefinedName()) return kIEEEQuietNaN;
      return 0.0;
    case SUM: return IsNegativeInfinitySum(x) ? kIEEENegInfinity : 0.0;
    default: return 0.0;
  }
}

DAG ConvertToHardwareFloat(DAG x) {
  if (IsImmediate(x)) return NewHFloat(ConvertNumberToDouble(x));
  switch (DagType(x)) {
    case INTPOS: case INTNEG: case RATIONAL: return NewHFloat(ConvertNumberToDouble(x));
    case FLOAT: return GetFloatDouble(x);
    case COMPLEX: {
      if (IsType(DagOp(x, 1), HFLOAT)) return x;
      if (DagLength(x) == 2) return new2(DagTypeBits(COMPLEX), ConvertToHardwareFloat(DagOp(x, 1)));
      return new3(DagTypeBits(COMPLEX), ConvertToHardwareFloat(DagOp(x, 1)), ConvertToHardwareFloat(DagOp(x, 2)));
    }
    case NAME:
      if (x == InfinityName()) return HFloatPlusInfinity;
      if (x == UndefinedName()) return HFloatUndefined;
      return x;
    case SUM: return IsNegativeInfinitySum(x) ? HFloatMinusInfinity : x;
    default: return x;
  }
}

DAG ConvertHfloatToSoftware(DAG h) {
  return Simplify(HardwareToSoftwareFloat(HFloatValue(h)), 1, CurrentThreadState());
}

// Safe means the double keeps every digit and stays normal and finite: at most
// 15 digits whose leading position n + e lies in -305 .. 307 (FLOAT(1, 306)
// converts, FLOAT(1, 307) is 1e307 and stays, as does FLOAT(1, -307)).
DAG ConvertFloatToHfloatIfSafe(DAG f) {
  if (!KernelOptions.hfloat || !UseHardwareFloatsInEffect(CurrentThreadState())) return f;
  DAG m = DagOp(f, 1), e = DagOp(f, 2);
  if (!IsImmediate(m) || !IsImmediate(e)) return f;
  int64_t n = IntegerDecimalLength(m), exponent = ImmediateValue(e);
  if (n > kSafeMantissaDigits) return f;
  if (n + exponent > kSafeHighestPosition || n + exponent < kSafeLowestPosition) return f;
  return GetFloatDouble(f);
}

DAG FloatToRational(DAG f) {
  DAG m = DagOp(f, 1), e = DagOp(f, 2);
  if (IsZeroWord(m)) return ImmediateInt(0);
  if (e == ImmediateInt(0)) return m;
  if (IntegerSign(e) > 0) return ScaleIntegerByPowerOfTen(m, IntegerValue(e));
  DAG reduced[2];
  CancelIntegerGcd(m, PowerOfTenInteger(-IntegerValue(e), nullptr), reduced);
  if (reduced[1] == ImmediateInt(1)) return reduced[0];
  return new3(DagTypeBits(RATIONAL), reduced[0], reduced[1]);
}
