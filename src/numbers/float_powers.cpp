// Float powers and square roots: the numeric power of evalf and of the
// simplifier's folding. Integer powers square with guard digits; the exponent
// n/2 goes through a correctly rounded square root, computed by an iteration
// for 1/sqrt(x) from the hardware value; every other power is the library's.
#include <cmath>

#include "eval/eval.h"
#include "hfloat/hfloat.h"
#include "library/library.h"
#include "numbers/float_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// Guard digits of an integer power: two at the top, one more every third level
// of the squaring.
constexpr int64_t kPowerGuardDigits = 2;
constexpr int kPowerGuardEvery = 3;
// The square root works at Digits + 4 and decides its last digit by the four
// extra ones; up to this Digits one second-order step from the double suffices.
constexpr int64_t kSquareRootGuardDigits = 4;
constexpr int64_t kSquareRootOneStepDigits = 21;
// The precision of the hardware start and the floor of the step precisions.
constexpr int64_t kHardwareStartDigits = 15;
constexpr int64_t kSquareRootStepFloor = 14;
constexpr int64_t kGuardUnits = 10000;  // 10^kSquareRootGuardDigits
// Units of the last of the four extra digits within which the iterate is
// taken as doubtful and exact tests decide: the iterate is wrong by less than
// one, and a wider band only sends more roots to the exact tests.
constexpr int64_t kDoubtUnits = 3;

// The calling thread's numeric events off for a scope (the iteration's
// intermediate roundings are no results of the user's).
namespace {
class NumericEventsOff {
 public:
  explicit NumericEventsOff(_ThreadLocalData *state) : state_(state), saved_(state->numericEventsOn) {
    state_->numericEventsOn = 0;
  }
  ~NumericEventsOff() { state_->numericEventsOn = saved_; }

 private:
  _ThreadLocalData *state_;
  decltype(_ThreadLocalData::numericEventsOn) saved_;
};
}  // namespace

static DAG Pair(DAG x, DAG y) { return new3(DagTypeBits(EXPSEQ), x, y); }

DAG CallEvalfPowerRoutine(DAG x, DAG y) { return CallLibraryProc("power", nullptr, "evalf/", Pair(x, y), "evalf"); }

// Hardware power rules of an HFLOAT r and a machine exponent n.
static DAG HardwarePower(DAG r, int64_t n) {
  if (n == 0) return HFloatOne;
  if (n == 1) return r;
  double d = HFloatValue(r);
  if (d == 0.0) {
    bool negative = std::signbit(d);
    if (n > 0) return negative && (n & 1) ? HFloatMinusZero : HFloatPlusZero;
    // The pole's sign is that of the power: 1/(-0)^2 is +infinity.
    DAG infinity = negative && (n & 1) ? HFloatMinusInfinity : HFloatPlusInfinity;
    return SignalNumericEvent(kNumericDivisionByZero, NumericNames[kNameCaret], r, Newint(n), infinity, 1);
  }
  return PowerHFloat(r, Newint(n));
}

DAG PowerEvaluated(DAG x, int64_t n) {
  DAG r = EvalFloat(x);
  if (IsType(r, HFLOAT) && UseHardwareFloatsInEffect(CurrentThreadState())) return HardwarePower(r, n);
  return PowerFloatByInteger(SoftwareOperand(r), n);
}

DAG PowerFloatRecursive(DAG x, int64_t n, int depth) {
  if (n <= 1) return x;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t guard = depth % kPowerGuardEvery != 0 ? 0 : depth == 0 ? kPowerGuardDigits : 1;
  DAG p;
  {
    WorkingPrecision precision(CurrentDigits(state) + guard, state);
    DAG h = PowerFloatRecursive(x, n / 2, depth + 1);
    p = MultiplyFloats(h, h);
    if (n & 1) p = MultiplyFloats(x, p);
  }
  return depth > 0 ? p : EvalFloat(p);
}

DAG PowerFloatByInteger(DAG x, int64_t n) {
  if (n == 0) return FloatOne;
  if (n == 1) return x;
  _ThreadLocalData *state = CurrentThreadState();
  if (IsFloatUndefined(x)) return x;
  uint64_t b = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  bool odd = (b & 1) != 0;
  if (IsFloatInfinite(x)) {
    bool negative = IsNegativeFloat(x) && odd;
    if (n > 0) return negative ? FloatMinusInfinity : FloatPlusInfinity;
    return negative ? FloatMinusZero : FloatPlusZero;
  }
  if (n < 0 && IsFloatZero(x)) return CallEvalfPowerRoutine(x, Newint(n));
  if (IsFloatZero(x)) return IsNegativeFloat(x) && odd ? FloatMinusZero : FloatPlusZero;
  DAG p;
  {
    int64_t digits = CurrentDigits(state);
    WorkingPrecision precision(digits + kPowerGuardDigits, state);
    if (b == 1) {
      p = x;
    } else {
      DAG h = PowerFloatRecursive(x, (int64_t)(b / 2), 1);
      p = MultiplyFloats(h, h);
      if (odd) p = MultiplyFloats(x, p);
    }
  }
  if (n < 0) {
    p = SoftwareOperand(p);
    if (IsFloatInfinite(p))
      return SignalNumericEvent(kNumericUnderflow, NumericNames[kNameCaret], x, Newint(n), FloatPlusZero, 1);
    // A power that underflowed to zero has a reciprocal beyond every exponent.
    if (IsFloatZero(p)) {
      DAG infinity = IsNegativeFloat(p) ? FloatMinusInfinity : FloatPlusInfinity;
      return SignalNumericEvent(kNumericOverflow, NumericNames[kNameCaret], x, Newint(n), infinity, 1);
    }
    DAG reciprocal = SoftwareOperand(PowerNumberByWord(DagOp(p, 1), -1));
    if (!IsType(reciprocal, FLOAT) || !IsInteger(DagOp(reciprocal, 2))) return reciprocal;
    DAG exponent = AddNumbers(DagOp(reciprocal, 2), NegateNumber(DagOp(p, 2)), state);
    if (IsNegativeInfinitySum(exponent)) return FloatPlusZero;
    p = newFLOAT(DagOp(reciprocal, 1), exponent);
  }
  return EvalFloat(p);
}

DAG PowerFloatByWord(DAG x, int64_t n) {
  if (IsType(x, HFLOAT)) return HardwarePower(x, n);
  return PowerFloatByInteger(x, n);
}

DAG EvalfPower(DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  bool inEffect = UseHardwareFloatsInEffect(state);
  if (!HoldsHardwareFloat(x)) {
    if (inEffect && HoldsHardwareFloat(y)) {
      DAG h = ConvertToHardwareFloat(x);
      return HoldsHardwareFloat(h) ? PowerHFloat(h, y) : CallEvalfPowerRoutine(x, y);
    }
    if (IsImmediate(x)) return CallEvalfPowerRoutine(x, y);
  } else if (inEffect) {
    return PowerHFloat(x, y);
  }
  if (IsType(x, FLOAT) && IsInteger(DagOp(x, 2)) && !IsFloatZero(x)) {
    if (IsImmediate(y)) return PowerEvaluated(x, ImmediateValue(y));
    if (IsType(y, RATIONAL) && IsImmediate(DagOp(y, 1)) && DagOp(y, 2) == ImmediateInt(2) && !IsNegativeFloat(x))
      return PowerEvaluated(SquareRootFloat(x), ImmediateValue(DagOp(y, 1)));
  }
  return CallEvalfPowerRoutine(x, y);
}

// ---------------------------------------------------------------------------
// Square root
// ---------------------------------------------------------------------------

static DAG HardwareSquareRoot(DAG t) {
  _ThreadLocalData *state = CurrentThreadState();
  return Simplify(HardwareRealSquareRoot(HFloatValue(t)), 1, state);
}

// The sign of f - k^2 for finite FLOATs, exactly.
static int SquareDefect(DAG f, DAG k) {
  DAG mk = DagOp(k, 1);
  __int128 ef = FloatExponentWide(DagOp(f, 2)), ek = 2 * FloatExponentWide(DagOp(k, 2));
  __int128 low = ef < ek ? ef : ek;
  DAG a = ShiftIntegerByDecimalDigits(DagOp(f, 1), (int64_t)(ef - low));
  DAG b = ShiftIntegerByDecimalDigits(MultiplyIntegers(mk, mk, nullptr), (int64_t)(ek - low));
  return CompareIntegerValues(a, b);
}

namespace {
// A positive decimal m * 10^e with machine exponent.
struct Decimal {
  DAG m;
  __int128 e;
};
}  // namespace

static DAG FloatOfDecimal(Decimal d) { return newFLOAT(d.m, IntegerOfWide(d.e)); }

// d with exactly `width` digits: padded with zeros, or rounded by the current
// Rounding (a carry's extra digit removed exactly).
static Decimal AtWidth(Decimal d, int64_t width) {
  int64_t n = IntegerDecimalLength(d.m);
  if (n == width) return d;
  if (n < width) return Decimal{ShiftIntegerByDecimalDigits(d.m, width - n), d.e - (width - n)};
  Decimal r{ScaleIntegerByPowerOfTen(d.m, width - n), d.e + (n - width)};
  if (IntegerDecimalLength(r.m) > width) return Decimal{ShiftIntegerByDecimalDigits(r.m, -1), r.e + 1};
  return r;
}

// l to `width` digits with one unit added to (or taken from) its last digit,
// the carry or borrow across a power of ten kept at `width` digits.
static Decimal MovedOneUnit(Decimal d, int64_t width, int direction) {
  DAG m = AddIntegers(d.m, ImmediateInt(direction), nullptr);
  int64_t n = IntegerDecimalLength(m);
  if (n > width) return Decimal{ShiftIntegerByDecimalDigits(m, -1), d.e + 1};
  if (n < width) {
    // 10^(w-1) - 1: the neighbour below a power of ten has one digit more at a lower exponent.
    DAG tenfold = AddIntegers(MultiplyIntegers(d.m, ImmediateInt(10), nullptr), ImmediateInt(-1), nullptr);
    return Decimal{tenfold, d.e - 1};
  }
  return Decimal{m, d.e};
}

// 1/sqrt(F) refined from its hardware value to sqrt(F) at `digits` + 4 digits
// (F a FLOAT in [1, 100)), under nearest with events off.
static DAG SquareRootIteration(DAG F, int64_t digits, WorkingPrecision &precision) {
  double s = 1.0 / std::sqrt(HFloatValue(GetFloatDouble(F)));
  DAG one = FloatOne;
  auto minus = [](DAG a) { return NegateNumber(a); };
  int64_t top = digits + kSquareRootGuardDigits;
  if (digits <= kSquareRootOneStepDigits) {
    precision.Set(top);
    DAG H = HardwareToSoftwareFloat(s);
    DAG S = MultiplySoftwareFloats(F, H);
    DAG N = AddSoftwareFloats(one, minus(MultiplySoftwareFloats(S, H)));
    return AddSoftwareFloats(S, MultiplySoftwareFloats(MultiplySoftwareFloats(FloatHalf, S), N));
  }
  int64_t steps[64];
  int count = 0;
  for (int64_t g = top; g > kSquareRootStepFloor && count < 64; g = g / 3 + 2) steps[count++] = g;
  precision.Set(kHardwareStartDigits);
  DAG H = HardwareToSoftwareFloat(s);
  int64_t d = kHardwareStartDigits;
  for (int i = count - 1; i >= 1; i--) {
    int64_t M = steps[i];
    precision.Set(M);
    DAG N = AddSoftwareFloats(one, minus(MultiplySoftwareFloats(MultiplySoftwareFloats(F, H), H)));
    precision.Set(d + 2);
    DAG O = MultiplySoftwareFloats(FloatThreeQuarters, MultiplySoftwareFloats(N, N));
    precision.Set(2 * d + 2);
    DAG Q = MultiplySoftwareFloats(MultiplySoftwareFloats(FloatHalf, H), AddSoftwareFloats(N, O));
    precision.Set(M);
    H = AddSoftwareFloats(H, Q);
    d = M;
  }
  precision.Set(top);
  DAG S = MultiplySoftwareFloats(F, H);
  DAG N = AddSoftwareFloats(one, minus(MultiplySoftwareFloats(H, S)));
  precision.Set(d + 2);
  DAG O = MultiplySoftwareFloats(FloatThreeQuarters, MultiplySoftwareFloats(N, N));
  precision.Set(2 * d + 2);
  DAG Q = MultiplySoftwareFloats(MultiplySoftwareFloats(FloatHalf, S), AddSoftwareFloats(N, O));
  precision.Set(top);
  return AddSoftwareFloats(S, Q);
}

// sqrt(F) correctly rounded to `digits` by mode: l carries four digits more
// (wrong by less than a unit of the last); where they leave the result in
// doubt (near a tie, or near a representable value), exact integer tests
// against F decide. *exact tells whether the root is F's exactly.
static Decimal RoundedSquareRoot(DAG F, Decimal l, int64_t digits, RoundingMode mode, bool *exact,
                                 _ThreadLocalData *state) {
  *exact = false;
  Decimal L = AtWidth(l, digits + kSquareRootGuardDigits);
  DAG g = IntegerRemainderQuotient(L.m, ImmediateInt(kGuardUnits), nullptr);
  int64_t guard = ImmediateValue(g);
  bool nearestLike = mode == kRoundNearest || mode == kRoundSimple;
  if (guard <= kDoubtUnits || guard >= kGuardUnits - kDoubtUnits) {
    Decimal m = AtWidth(L, digits);  // under nearest: the representable value next to the root
    int defect = SquareDefect(F, FloatOfDecimal(m));
    if (defect == 0) {
      *exact = true;
      return m;
    }
    if (nearestLike) return m;
    if (mode == kRoundUp) return defect > 0 ? MovedOneUnit(m, digits, 1) : m;
    return defect < 0 ? MovedOneUnit(m, digits, -1) : m;
  }
  WorkingRounding callers(RoundingValue(mode), state);
  if (nearestLike && guard >= kGuardUnits / 2 - kDoubtUnits && guard <= kGuardUnits / 2 + kDoubtUnits) {
    Decimal k;
    {
      WorkingRounding nearest(NumericNames[kNameNearest], state);
      k = AtWidth(L, digits + 1);
    }
    int defect = SquareDefect(F, FloatOfDecimal(k));
    if (defect != 0) k.m = AddIntegers(k.m, ImmediateInt(defect), nullptr);
    return AtWidth(k, digits);
  }
  return AtWidth(L, digits);
}

DAG SquareRootFloat(DAG x) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG t = EvalFloat(x);
  if (IsType(t, HFLOAT)) return HardwareSquareRoot(t);
  if (!IsType(t, FLOAT) || !IsInteger(DagOp(t, 2)) || IsFloatZero(t)) return t;
  int64_t digits = CurrentDigits(state);
  RoundingMode mode = CurrentRoundingMode(state);
  __int128 a = FloatExponentWide(DagOp(t, 2)) + IntegerDecimalLength(DagOp(t, 1)) - 1;
  __int128 E = a >= 0 ? a / 2 : -((-a + 1) / 2);
  DAG F = Scale10(t, IntegerOfWide(-2 * E));
  Decimal root;
  bool exact;
  {
    WorkingRounding nearest(NumericNames[kNameNearest], state);
    WorkingPrecision precision(digits, state);
    NumericEventsOff quiet(state);
    DAG l = SquareRootIteration(F, digits, precision);
    root = RoundedSquareRoot(F, Decimal{DagOp(l, 1), FloatExponentWide(DagOp(l, 2))}, digits, mode, &exact, state);
  }
  DAG result = Simplify(newFLOAT(root.m, IntegerOfWide(root.e + E)), 1, state);
  if (!exact && GetNumericEventStatus(kNumericInexact) == 0)
    result = SignalNumericEvent(kNumericInexact, NumericNames[kNameEvalf], x, nullptr, result, 1);
  return IsType(result, FLOAT) ? ConvertFloatToHfloatIfSafe(result) : result;
}
