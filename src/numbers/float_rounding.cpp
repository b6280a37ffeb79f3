// Rounding a software float to Digits: the mantissa shortened by a power of ten
// under Rounding, the removed digits added to the exponent, again when a carry
// lengthened it, with the inexact and overflow events on the way.
#include <cmath>

#include "numbers/float_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// The digits of a display form of a hardware float.
constexpr int64_t kDisplayDigits = 15;
// Powers of ten below this exponent are machine words (10^18 < 2^62).
constexpr int64_t kWordPowers = 19;

// The decimal length of m when it may exceed precision; a long mantissa is
// counted exactly only when GMP's estimate (exact or one too large) does not
// settle it.
static int64_t MantissaLength(DAG m, int64_t precision) {
  if (IsImmediate(m) || IntegerNodeLimbs(m) <= 1) return CountDecimalDigitsOfWord(m);
  int64_t estimate = (int64_t)GmpFunctionTable.sizeinbase(NodeMpz(m), 10);
  if (estimate <= precision) return estimate;
  return AdjustDecimalDigitEstimate(m, estimate);
}

// Whether a truncated quotient q moves one unit away from zero under mode, for
// a nonzero remainder of the given magnitude against half the divisor.
static bool RoundsAwayFromZero(RoundingMode mode, uint64_t magnitude, uint64_t half, bool qOdd, bool negative) {
  switch (mode) {
    case kRoundNearest: return magnitude > half || (magnitude == half && qOdd);
    case kRoundSimple: return magnitude >= half;
    case kRoundUp: return !negative;
    case kRoundDown: return negative;
    default: return false;
  }
}

// v / 10^k rounded by mode, in machine words (|v| < 2^62, 1 <= k <= 18);
// *dropped tells whether nonzero digits went.
static int64_t RoundWordByPowerOfTen(int64_t v, int64_t k, RoundingMode mode, bool *dropped) {
  int64_t p = kPowersOfTen[k];
  int64_t q = v / p, r = v % p;
  *dropped = r != 0;
  if (r == 0) return q;
  uint64_t magnitude = r < 0 ? 0 - (uint64_t)r : (uint64_t)r;
  if (!RoundsAwayFromZero(mode, magnitude, (uint64_t)p / 2, (q & 1) != 0, v < 0)) return q;
  return v < 0 ? q - 1 : q + 1;
}

// A big m / 10^k rounded by mode for a power of ten that is a machine word
// (1 <= k <= 18): one division by that word gives the quotient and the
// remainder, which tells both the rounding and whether nonzero digits went.
static DAG RoundBigByWordPowerOfTen(DAG m, int64_t k, RoundingMode mode, bool *dropped) {
  DAG remainder = ImmediateInt(0);
  DAG q = IntegerQuoRem(m, ImmediateInt(kPowersOfTen[k]), &remainder);
  int64_t r = ImmediateValue(remainder);
  *dropped = r != 0;
  if (r == 0) return q;
  bool negative = IsNegativeMantissa(m);
  bool qOdd = IsImmediate(q) ? (ImmediateValue(q) & 1) != 0 : (GmpFunctionTable.getlimbn(NodeMpz(q), 0) & 1) != 0;
  uint64_t magnitude = r < 0 ? 0 - (uint64_t)r : (uint64_t)r;
  if (!RoundsAwayFromZero(mode, magnitude, (uint64_t)kPowersOfTen[k] / 2, qOdd, negative)) return q;
  return AddIntegers(q, ImmediateInt(negative ? -1 : 1), nullptr);
}

// A big m / 10^k rounded by mode for a power of ten beyond a word (10^k at
// most |m|): one truncating division by the thread's shared power gives the
// quotient and the remainder; the remainder, doubled in place, is set against
// the power for the ties. Each node has one limb of room beyond its largest
// value, for the carry of a rounding and for the doubling.
static DAG RoundBigByPowerOfTen(DAG m, int64_t k, RoundingMode mode, bool *dropped, _ThreadLocalData *state) {
  Word na = IntegerNodeLimbs(m), nb = (Word)GmpFunctionTable.size(GetPowerOfTenMpz((uint64_t)k));
  DAG q = newGMPInteger(na - nb + 2, INTPOS);
  DAG r = newGMPInteger(nb + 1, INTPOS);
  mpz_ptr p = GetPowerOfTenMpz((uint64_t)k);
  GmpFunctionTable.tdiv_qr(NodeMpz(q), NodeMpz(r), NodeMpz(m), p);
  *dropped = IntegerNodeSize(r) != 0;
  if (*dropped) {
    bool negative = IntegerNodeSize(m) < 0, away;
    if (mode == kRoundNearest || mode == kRoundSimple) {
      GmpFunctionTable.mul_ui(NodeMpz(r), NodeMpz(r), 2);
      int against = GmpFunctionTable.cmpabs(NodeMpz(r), p);
      bool qOdd = (GmpFunctionTable.getlimbn(NodeMpz(q), 0) & 1) != 0;
      away = against > 0 || (against == 0 && (mode == kRoundSimple || qOdd));
    } else {
      away = mode == kRoundUp ? !negative : mode == kRoundDown && negative;
    }
    if (away) {
      if (negative) GmpFunctionTable.sub_ui(NodeMpz(q), NodeMpz(q), 1);
      else GmpFunctionTable.add_ui(NodeMpz(q), NodeMpz(q), 1);
    }
  }
  dispose(r, DagLength(r), state);
  return FinishOwnNode(q, state);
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
    } else if (k < kWordPowers) {
      bool dropped;
      DAG q = RoundBigByWordPowerOfTen(m, k, mode, &dropped);
      if (dropped && watch && unrounded == nullptr) unrounded = newFLOAT(m, e);
      m = q;
    } else {
      bool dropped;
      DAG q = RoundBigByPowerOfTen(m, k, mode, &dropped, state);
      if (dropped && watch && unrounded == nullptr) unrounded = newFLOAT(m, e);
      m = q;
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

DAG ExactSoftwareFloat(double d) {
  int binaryExponent;
  double fraction = std::frexp(d, &binaryExponent);
  constexpr int kMantissaBits = 53;
  int64_t m = (int64_t)std::ldexp(fraction, kMantissaBits);
  int64_t e = binaryExponent - kMantissaBits;
  while ((m & 1) == 0) m /= 2, e++;
  if (e == 0) return newFLOAT(Newint(m), ImmediateInt(0));
  if (e > 0)
    return newFLOAT(MultiplyIntegers(Newint(m), PowerIntegerByWord(ImmediateInt(2), e), nullptr), ImmediateInt(0));
  // m * 2^-k = m * 5^k / 10^k: exact in decimal.
  DAG mantissa = MultiplyIntegers(Newint(m), PowerIntegerByWord(ImmediateInt(5), -e), nullptr);
  return newFLOAT(mantissa, Newint(e));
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
