// Rounding a software float to Digits: the mantissa shortened by a power of ten
// under Rounding, the removed digits added to the exponent, again when a carry
// lengthened it, with the inexact and overflow events on the way.
#include <cmath>

#include "numbers/float_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// The digits of a display form of a hardware float.
constexpr int64_t kDisplayDigits = 15;

// The decimal length of m when it may exceed precision; a long mantissa is
// counted exactly only when GMP's estimate (exact or one too large) does not
// settle it.
static int64_t MantissaLength(DAG m, int64_t precision) {
  if (IsImmediate(m) || IntegerNodeLimbs(m) <= 1) return CountDecimalDigitsOfWord(m);
  int64_t estimate = (int64_t)GmpFunctionTable.sizeinbase(NodeMpz(m), 10);
  if (estimate <= precision) return estimate;
  return AdjustDecimalDigitEstimate(m, estimate);
}

// v / 10^k rounded by mode, in machine words (|v| < 2^62, 1 <= k <= 18);
// *dropped tells whether nonzero digits went.
static int64_t RoundWordByPowerOfTen(int64_t v, int64_t k, RoundingMode mode, bool *dropped) {
  int64_t p = kPowersOfTen[k];
  int64_t q = v / p, r = v % p;
  *dropped = r != 0;
  if (r == 0) return q;
  int64_t magnitude = r < 0 ? -r : r, half = p / 2;
  bool away;
  switch (mode) {
    case kRoundNearest: away = magnitude > half || (magnitude == half && (q & 1) != 0); break;
    case kRoundSimple: away = magnitude >= half; break;
    case kRoundUp: away = v > 0; break;
    case kRoundDown: away = v < 0; break;
    default: away = false; break;
  }
  if (!away) return q;
  return v < 0 ? q - 1 : q + 1;
}

static bool DropsNonzeroDigits(DAG m, int64_t k) {
  if (k > 0xffffffffll) return true;  // beyond any power GMP can hold: not exactly divisible in practice
  return !GmpFunctionTable.divisible_p(NodeMpz(m), GetPowerOfTenMpz((uint64_t)k));
}

static DAG ExponentPlus(DAG e, int64_t k) {
  if (IsImmediate(e)) return Newint(ImmediateValue(e) + k);
  return AddIntegers(e, Newint(k), nullptr);
}

DAG RoundFloatToPrecision(DAG m, DAG e, int64_t precision, _ThreadLocalData *state) {
  if (e == UndefinedName()) return newFLOAT(m, e);
  // Once the status is set nobody is told again, so the exactness test is spared.
  bool watch = GetNumericEventStatus(kNumericInexact) == 0;
  DAG unrounded = nullptr;
  RoundingMode mode = CurrentRoundingMode(state);
  for (;;) {
    int64_t n = MantissaLength(m, precision);
    if (n <= precision) break;
    int64_t k = n - precision;
    if (IsInteger(e) && IntegerSign(e) > 0 && CompareIntegerValues(e, FloatExponentLimit) > 0) {
      DAG sign = ImmediateInt(IsNegativeMantissa(m) ? -1 : 1);
      return SignalNumericEvent(kNumericOverflow, NumericNames[kNameEvalf], m, e, DefaultOverflow(sign), 1);
    }
    if (IsImmediate(m)) {
      bool dropped;
      int64_t q = RoundWordByPowerOfTen(ImmediateValue(m), k, mode, &dropped);
      if (dropped && watch && unrounded == nullptr) unrounded = newFLOAT(m, e);
      m = Newint(q);
    } else {
      if (watch && unrounded == nullptr && DropsNonzeroDigits(m, k)) unrounded = newFLOAT(m, e);
      m = ScaleIntegerByPowerOfTen(m, -k);
    }
    e = ExponentPlus(e, k);
  }
  DAG r = Simplify(newFLOAT(m, e), 1, state);
  if (unrounded == nullptr) return r;
  return SignalNumericEvent(kNumericInexact, NumericNames[kNameEvalf], unrounded, nullptr, r, 1);
}

DAG RoundFloatToDigits(DAG m, DAG e) {
  _ThreadLocalData *state = CurrentThreadState();
  return RoundFloatToPrecision(m, e, CurrentDigits(state), state);
}

DAG RoundFloat(DAG f) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t digits = CurrentDigits(state);
  DAG m = DagOp(f, 1);
  if (MantissaLength(m, digits) <= digits) return f;
  DAG r = RoundFloatToPrecision(m, DagOp(f, 2), digits, state);
  return IsType(r, FLOAT) ? ConvertFloatToHfloatIfSafe(r) : r;
}

// The display is not a computation: it raises no numeric event (a handler
// would otherwise run, and the inexact status change, whenever a hardware
// float is shown).
static DAG RoundForDisplay(DAG f) {
  _ThreadLocalData *state = CurrentThreadState();
  return RoundFloatToPrecision(DagOp(f, 1), DagOp(f, 2), kDisplayDigits, state);
}

DAG HFloatToFifteenDigits(DAG h) {
  double d = HFloatValue(h);
  Word bits;
  __builtin_memcpy(&bits, &d, sizeof bits);
  constexpr Word kLow63 = ~(Word(1) << 63);
  if (std::isinf(d) || (std::isnan(d) && (bits & kLow63) != kLow63)) return h;
  // The exact value, rounded once: a short double keeps its short form.
  DAG f = std::isnan(d) || d == 0 ? HardwareToSoftwareFloat(d) : ExactSoftwareFloat(d);
  DAG m = DagOp(f, 1);
  if (!IsInteger(DagOp(f, 2))) return f;
  if (IsImmediate(m) ? CountDecimalDigitsOfWord(m) <= kDisplayDigits : false) return f;
  return CallWithNumericEventsOff(RoundForDisplay, f);
}
