// The float services in their least working form until the software-float library
// exists: software results are decimal (mantissa, exponent) arithmetic rounded to Digits
// under Rounding, hardware results IEEE doubles, complex numbers part by part.
#include <cmath>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// With UseHardwareFloats = deduced, hardware results up to evalhf's precision.
constexpr int64_t kHardwareDigits = 15;
// Digits carried beyond Digits by inexact intermediate values (a rational
// operand, a quotient), so that the final rounding is decided by them.
constexpr int64_t kGuardDigits = 3;
// Extra working digits of a power: the error of log2(n) roundings stays below them.
constexpr int64_t kPowerGuardDigits = 22;

static const DAG kZero = ImmediateInt(0);
static const DAG kOne = ImmediateInt(1);

static DAG Name(NumericNameId id) { return NumericNames[id]; }

// ---------------------------------------------------------------------------
// Hardware floats
// ---------------------------------------------------------------------------

DAG NewHFloat(double d) {
  DAG x = newDoubleAligned(1, DagTypeBits(HFLOAT));
  memcpy(&x[1], &d, sizeof d);
  return x;
}

static bool HardwareFloatsInEffect(_ThreadLocalData *state) {
  DAG setting = CurrentEnvironmentWord(2, state);
  if (setting == Name(kNameTrue)) return true;
  if (setting == Name(kNameFalse)) return false;
  return CurrentDigits(state) <= kHardwareDigits;
}

static bool HardwareResult(DAG a, DAG b, _ThreadLocalData *state) {
  return (IsType(a, HFLOAT) || IsType(b, HFLOAT)) && HardwareFloatsInEffect(state);
}

static DAG HardwareInfinity(bool negative) { return negative ? HardFloatNegInfinity : HardFloatInfinity; }

// A numeric operand as an HFLOAT node for the hardware operations.
static DAG AsHFloat(DAG x) {
  if (IsType(x, HFLOAT)) return x;
  if (IsType(x, FLOAT)) return GetFloatDouble(x);
  return NewHFloat(FloatValue(x));
}

// ---------------------------------------------------------------------------
// Software values: m * 10^e with a machine exponent of 128 bits
// ---------------------------------------------------------------------------

enum SoftClass { kSoftFinite, kSoftPlusInfinity, kSoftMinusInfinity, kSoftUndefined };

struct SoftValue {
  SoftClass cls;
  DAG m;       // the mantissa of a finite value (either zero word for a zero)
  __int128 e;  // its exponent
};

static bool IntegerTo128(DAG x, __int128 *v) {
  if (IsImmediate(x)) {
    *v = ImmediateValue(x);
    return true;
  }
  Word limbs = IntegerNodeLimbs(x);
  if (limbs > 2 || (limbs == 2 && (x[4] >> 63))) return false;
  unsigned __int128 magnitude = x[3];
  if (limbs == 2) magnitude |= (unsigned __int128)x[4] << 64;
  *v = IsType(x, INTNEG) ? -(__int128)magnitude : (__int128)magnitude;
  return true;
}

static DAG IntegerFrom128(__int128 v) {
  if (v >= INT64_MIN && v <= INT64_MAX) return Newint((int64_t)v);
  bool negative = v < 0;
  unsigned __int128 magnitude = negative ? -(unsigned __int128)v : (unsigned __int128)v;
  DAG high = NewUnsignedInteger((uint64_t)(magnitude >> 64));
  DAG scaled = MultiplyIntegers(high, PowerIntegerByWord(ImmediateInt(2), 64), nullptr);
  DAG result = AddIntegers(scaled, NewUnsignedInteger((uint64_t)magnitude), nullptr);
  return negative ? NegateInteger(result) : result;
}

static bool IsNegativeZeroWord(DAG m) { return (Word)m == kNegativeZeroWord; }
static bool SoftIsNegative(const SoftValue &v) { return IntegerSign(v.m) < 0 || IsNegativeZeroWord(v.m); }
static int64_t DecimalLength(DAG m) { return IntegerDecimalLength(m); }
// The exponent of the leading digit.
static __int128 Lead(const SoftValue &v) { return v.e + DecimalLength(v.m) - 1; }

static SoftValue Finite(DAG m, __int128 e) { return SoftValue{kSoftFinite, m, e}; }
static SoftValue Special(SoftClass cls) { return SoftValue{cls, kZero, 0}; }

// n/d to Digits + guard digits; a nonzero remainder leaves a last digit 1
// (sticky), so that rounding later sees the value is not exact.
static SoftValue ApproximateRational(DAG n, DAG d, int64_t digits) {
  int64_t k = digits + kGuardDigits + DecimalLength(d) - DecimalLength(n);
  if (k < 0) k = 0;
  DAG remainder = kZero;
  DAG q = IntegerQuoRem(ShiftIntegerByDecimalDigits(n, k), d, &remainder);
  if (!IsZeroWord(remainder)) {
    q = AddIntegers(MultiplyIntegers(q, ImmediateInt(10), nullptr), ImmediateInt(IntegerSign(n)), nullptr);
    k++;
  }
  return Finite(q, -(__int128)k);
}

static SoftValue ToSoft(DAG x, int64_t digits) {
  switch (KindOfNumber(x)) {
    case kIntegerNumber: return Finite(x, 0);
    case kRationalNumber: return ApproximateRational(DagOp(x, 1), DagOp(x, 2), digits);
    case kSoftFloatNumber: {
      DAG m = DagOp(x, 1), e = DagOp(x, 2);
      if (e == UndefinedName()) return Special(kSoftUndefined);
      if (e == InfinityName()) return Special(IntegerSign(m) < 0 ? kSoftMinusInfinity : kSoftPlusInfinity);
      __int128 exponent;
      if (IntegerTo128(e, &exponent)) return Finite(m, exponent);
      // Beyond any range: an overflow or a zero of the mantissa's sign.
      bool negative = IntegerSign(m) < 0;
      if (IntegerSign(e) > 0 && !IsZeroWord(m)) return Special(negative ? kSoftMinusInfinity : kSoftPlusInfinity);
      return Finite(negative || IsNegativeZeroWord(m) ? (DAG)kNegativeZeroWord : kZero, 0);
    }
    case kHardFloatNumber: return ToSoft(HardwareToSoftwareFloat(HFloatValue(x)), digits);
    case kInfinityNumber: return Special(kSoftPlusInfinity);
    case kNegInfinityNumber: return Special(kSoftMinusInfinity);
    default: return Special(kSoftUndefined);
  }
}

// Rounds m to at most `digits` digits under the current Rounding.
static SoftValue RoundSoft(SoftValue v, int64_t digits) {
  int64_t length = DecimalLength(v.m);
  if (length <= digits) return v;
  v.m = ScaleIntegerByPowerOfTen(v.m, digits - length);
  v.e += length - digits;
  // A carry out of 99..9 gives 10^digits: one digit too many, exactly.
  if (DecimalLength(v.m) > digits) {
    v.m = ShiftIntegerByDecimalDigits(v.m, -1);
    v.e += 1;
  }
  return v;
}

static DAG SoftZero(bool negative) { return negative ? SoftFloatNegZero : SoftFloatZero; }
static DAG SoftInfinity(bool negative) { return negative ? SoftFloatNegInfinity : SoftFloatInfinity; }

// The FLOAT of a value rounded to digits, its exponent range checked.
static DAG BuildSoft(SoftValue v, int64_t digits) {
  switch (v.cls) {
    case kSoftPlusInfinity: return SoftFloatInfinity;
    case kSoftMinusInfinity: return SoftFloatNegInfinity;
    case kSoftUndefined: return SoftFloatUndefined;
    default: break;
  }
  if (IsZeroWord(v.m)) return SoftZero(IsNegativeZeroWord(v.m));
  v = RoundSoft(v, digits);
  return CheckFloatExponent(newFLOAT(v.m, IntegerFrom128(v.e)));
}

// ---------------------------------------------------------------------------
// Software sums, products and quotients
// ---------------------------------------------------------------------------

static SoftValue Shifted(const SoftValue &v, __int128 e) {
  return Finite(ShiftIntegerByDecimalDigits(v.m, (int64_t)(v.e - e)), e);
}

// x + y of finite nonzero values, exact up to a sticky stand-in for an addend
// far below the rounding position: such an addend only decides the rounding
// direction, and a unit well below that position decides it the same way.
static SoftValue SoftSumFinite(SoftValue x, SoftValue y, int64_t digits) {
  if (Lead(x) < Lead(y)) std::swap(x, y);
  __int128 cut = std::min(x.e, Lead(x) - digits) - 2;
  if (Lead(y) < cut) y = Finite(ImmediateInt(IntegerSign(y.m)), cut - 1);
  __int128 e = std::min(x.e, y.e);
  SoftValue a = Shifted(x, e), b = Shifted(y, e);
  return Finite(AddIntegers(a.m, b.m, nullptr), e);
}

static DAG SoftSum(DAG a, DAG b, _ThreadLocalData *state) {
  int64_t digits = CurrentDigits(state);
  SoftValue x = ToSoft(a, digits), y = ToSoft(b, digits);
  if (x.cls == kSoftUndefined || y.cls == kSoftUndefined) return SoftFloatUndefined;
  if (x.cls != kSoftFinite && y.cls != kSoftFinite && x.cls != y.cls)
    return SignalNumericEvent(kNumericInvalidOperation, Name(kNamePlus), a, b, SoftFloatUndefined, 0);
  if (x.cls != kSoftFinite) return BuildSoft(x, digits);
  if (y.cls != kSoftFinite) return BuildSoft(y, digits);
  bool xZero = IsZeroWord(x.m), yZero = IsZeroWord(y.m);
  if (xZero && yZero)
    return IsNegativeZeroWord(x.m) && IsNegativeZeroWord(y.m) ? SoftFloatNegZero : Default0(state);
  if (xZero) return BuildSoft(y, digits);
  if (yZero) return BuildSoft(x, digits);
  SoftValue sum = SoftSumFinite(x, y, digits);
  if (IsZeroWord(sum.m)) return Default0(state);
  return BuildSoft(sum, digits);
}

static SoftValue SoftProductFinite(const SoftValue &x, const SoftValue &y) {
  return Finite(MultiplyIntegers(x.m, y.m, nullptr), x.e + y.e);
}

static DAG SoftProduct(DAG a, DAG b, _ThreadLocalData *state) {
  int64_t digits = CurrentDigits(state);
  SoftValue x = ToSoft(a, digits), y = ToSoft(b, digits);
  if (x.cls == kSoftUndefined || y.cls == kSoftUndefined) return SoftFloatUndefined;
  bool negative = (x.cls == kSoftMinusInfinity || (x.cls == kSoftFinite && SoftIsNegative(x))) !=
                  (y.cls == kSoftMinusInfinity || (y.cls == kSoftFinite && SoftIsNegative(y)));
  bool xZero = x.cls == kSoftFinite && IsZeroWord(x.m), yZero = y.cls == kSoftFinite && IsZeroWord(y.m);
  if (x.cls != kSoftFinite || y.cls != kSoftFinite) {
    if (xZero || yZero)
      return SignalNumericEvent(kNumericInvalidOperation, Name(kNameTimes), a, b, SoftFloatUndefined, 0);
    return SoftInfinity(negative);
  }
  if (xZero || yZero) return SoftZero(negative);
  return BuildSoft(SoftProductFinite(x, y), digits);
}

// x / y of finite nonzero values to digits + guard digits, with a sticky digit.
static SoftValue SoftQuotientFinite(const SoftValue &x, const SoftValue &y, int64_t digits) {
  int64_t k = digits + kGuardDigits + DecimalLength(y.m) - DecimalLength(x.m);
  if (k < 0) k = 0;
  DAG remainder = kZero;
  DAG q = IntegerQuoRem(ShiftIntegerByDecimalDigits(x.m, k), y.m, &remainder);
  __int128 e = x.e - y.e - k;
  if (!IsZeroWord(remainder)) {
    int sign = IntegerSign(x.m) * IntegerSign(y.m);
    q = AddIntegers(MultiplyIntegers(q, ImmediateInt(10), nullptr), ImmediateInt(sign), nullptr);
    e -= 1;
  }
  return Finite(q, e);
}

static DAG SoftQuotient(DAG a, DAG b, _ThreadLocalData *state) {
  int64_t digits = CurrentDigits(state);
  SoftValue x = ToSoft(a, digits), y = ToSoft(b, digits);
  if (x.cls == kSoftUndefined || y.cls == kSoftUndefined) return SoftFloatUndefined;
  bool negative = (x.cls == kSoftMinusInfinity || (x.cls == kSoftFinite && SoftIsNegative(x))) !=
                  (y.cls == kSoftMinusInfinity || (y.cls == kSoftFinite && SoftIsNegative(y)));
  if (x.cls != kSoftFinite && y.cls != kSoftFinite)
    return SignalNumericEvent(kNumericInvalidOperation, Name(kNameDivide), a, b, SoftFloatUndefined, 0);
  if (x.cls != kSoftFinite) return SoftInfinity(negative);
  if (y.cls != kSoftFinite) return SoftZero(negative);
  bool xZero = IsZeroWord(x.m), yZero = IsZeroWord(y.m);
  if (yZero) {
    if (xZero) return SignalNumericEvent(kNumericInvalidOperation, Name(kNameDivide), a, b, SoftFloatUndefined, 0);
    return SignalNumericEvent(kNumericDivisionByZero, Name(kNameDivide), a, b, SoftInfinity(negative), 0);
  }
  if (xZero) return SoftZero(negative);
  return BuildSoft(SoftQuotientFinite(x, y, digits), digits);
}

// ---------------------------------------------------------------------------
// The interface
// ---------------------------------------------------------------------------

DAG AddFloats(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!HardwareResult(a, b, state)) return SoftSum(a, b, state);
  return AddHFloats(AsHFloat(a), AsHFloat(b));
}

DAG MultiplyFloats(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!HardwareResult(a, b, state)) return SoftProduct(a, b, state);
  return MultiplyHFloats(AsHFloat(a), AsHFloat(b));
}

DAG DivideFloats(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!HardwareResult(a, b, state)) return SoftQuotient(a, b, state);
  return DivideHFloats(AsHFloat(a), AsHFloat(b));
}

DAG PowerFloatByWord(DAG x, int64_t n) {
  _ThreadLocalData *state = CurrentThreadState();
  if (n == 0) return kOne;
  if (HardwareResult(x, x, state)) {
    double d = FloatValue(x);
    if (d == 0.0 && n < 0)
      return SignalNumericEvent(kNumericDivisionByZero, Name(kNamePower), x, Newint(n),
                                HardwareInfinity(std::signbit(d) && (n & 1)), 0);
    volatile double base = d, exponent = (double)n;
    ClearFPUExceptions();
    volatile double r = std::pow(base, exponent);
    return SignalHFloatEvents(AsHFloat(x), Newint(n), NewHFloat(r), Name(kNamePower));
  }
  int64_t digits = CurrentDigits(state);
  SoftValue v = ToSoft(x, digits);
  bool odd = n & 1;
  if (v.cls == kSoftUndefined) return SoftFloatUndefined;
  if (v.cls != kSoftFinite) {
    bool negative = v.cls == kSoftMinusInfinity && odd;
    return n > 0 ? SoftInfinity(negative) : SoftZero(negative);
  }
  if (IsZeroWord(v.m)) {
    bool negative = IsNegativeZeroWord(v.m) && odd;
    if (n > 0) return SoftZero(negative);
    return SignalNumericEvent(kNumericDivisionByZero, Name(kNamePower), x, Newint(n), SoftInfinity(negative), 0);
  }
  int64_t working = digits + kPowerGuardDigits;
  uint64_t e = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  SoftValue result = Finite(kOne, 0), base = v;
  for (;;) {
    if (e & 1) result = RoundSoft(SoftProductFinite(result, base), working);
    e >>= 1;
    if (e == 0) break;
    base = RoundSoft(SoftProductFinite(base, base), working);
  }
  if (n < 0) result = SoftQuotientFinite(Finite(kOne, 0), result, working);
  return BuildSoft(result, digits);
}

int CompareFloats(DAG a, DAG b, int flag) {
  (void)flag;
  DAG ma = DagOp(a, 1), mb = DagOp(b, 1);
  bool za = IsZeroWord(ma), zb = IsZeroWord(mb);
  if (za || zb) return za && zb ? 0 : (za ? -1 : 1);
  __int128 ea, eb;
  bool fa = IntegerTo128(DagOp(a, 2), &ea), fb = IntegerTo128(DagOp(b, 2), &eb);
  if (!fa || !fb) return CompareIntegerValues(DagOp(a, 2), DagOp(b, 2));
  SoftValue x = Finite(ma, ea), y = Finite(mb, eb);
  __int128 la = Lead(x), lb = Lead(y);
  if (la != lb) return la < lb ? -1 : 1;
  // Equal leading positions: the exponents differ by less than the lengths.
  __int128 e = std::min(ea, eb);
  return CompareIntegerMagnitudes(Shifted(x, e).m, Shifted(y, e).m);
}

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
  int64_t digits = CurrentDigits(state);
  switch (KindOfNumber(x)) {
    case kIntegerNumber:
    case kRationalNumber:
    case kSoftFloatNumber: return BuildSoft(ToSoft(x, digits), digits);
    case kHardFloatNumber: return x;
    case kComplexNumber: {
      DAG im = EvalFloat(ComplexImaginaryPart(x));
      if (DagLength(x) == 2) return new2(DagTypeBits(COMPLEX), im);
      return new3(DagTypeBits(COMPLEX), EvalFloat(DagOp(x, 1)), im);
    }
    case kInfinityNumber: return SoftFloatInfinity;
    case kNegInfinityNumber: return SoftFloatNegInfinity;
    case kUndefinedNumber: return SoftFloatUndefined;
    default: return x;  // structures wait for the software-float library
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

// ---------------------------------------------------------------------------
// The float constructors' conversion to a hardware float when it is safe
// ---------------------------------------------------------------------------

constexpr int kSafeMantissaDigits = 15;
constexpr int64_t kSafeDecimalMagnitude = 305;

DAG ConvertFloatToHfloatIfSafe(DAG f) {
  if (!KernelOptions.hfloat || !UseHardwareFloatsInEffect(CurrentThreadState())) return f;
  DAG m = DagOp(f, 1), e = DagOp(f, 2);
  if (!IsImmediate(m) || !IsImmediate(e)) return f;
  // n mantissa digits and exponent e are safe when n + e >= -305 and e - n <= 305.
  int64_t digits = IntegerDecimalLength(m), exponent = ImmediateValue(e);
  if (digits > kSafeMantissaDigits) return f;
  if (digits + exponent < -kSafeDecimalMagnitude || exponent - digits > kSafeDecimalMagnitude) return f;
  return GetFloatDouble(f);
}
