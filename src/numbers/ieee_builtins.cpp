// The IEEE-style builtins over all kernel numbers: NextAfter, Scale10,
// Scale2, ilog10, ilog2 and frem. Exceptional cases are numeric events whose
// defaults follow the kind of the argument.
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// Beyond this |n| every nonzero finite double scaled by 10^n is 0 or infinity:
// 10^632 * 2^-1074 > 2^1024 and 10^-632 * DBL_MAX < 2^-1075.
constexpr int64_t kScale10Limit = 631;
// 10^k for k <= 22 is exact in a double, so one product or quotient by it is
// correctly rounded.
constexpr int kExactPowersOfTen = 22;
static const double kPowersOfTenDouble[kExactPowersOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
// The clamp of ScaleDoubleByPowerOfTwo: a larger n scales every double to 0 or infinity.
constexpr int64_t kScale2Clamp = 2100;
// log10(e): the factor of the first estimate of ilog10 of a double.
constexpr double kLog10OfE = 0.4342944819032518;
// The bits of a double's significand and its exponent bias.
constexpr int kSignificandBits = 52;
constexpr int kExponentBias = 1023;
// The environment word of Rounding.
constexpr Word kRoundingWord = 3;

// ---------------------------------------------------------------------------
// Kinds of argument
// ---------------------------------------------------------------------------

static DAG Name(const char *text) { return naminstall(text); }

static bool IsSymbolic(DAG x) { return KindOfNumber(x) == kNotNumber; }

static bool IsUndefinedValue(DAG x) { return x == UndefinedName() || (IsNode(x) && IsUndefinedNumber(x)); }

// The first part of a COMPLEX: its real part, or the imaginary part of an
// imaginary-only one.
static DAG FirstPart(DAG z) { return DagOp(z, 1); }

static DAG Unevaluated(const char *name, DAG x, DAG y) {
  return newFUNCTION(Name(name), new3(DagTypeBits(EXPSEQ), x, y));
}

static ActivationRecord *CurrentActivation(_ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  return frame != nullptr && frame->activation != nullptr ? frame->activation : &state->baseActivation;
}

// Rounding set for one computation and put back afterwards, also when an
// error or a numeric event's handler unwinds through it.
class ScopedRounding {
 public:
  ScopedRounding(DAG rounding, _ThreadLocalData *state) : environment_(CurrentActivation(state)->environment) {
    saved_ = DagOp(environment_, kRoundingWord);
    DagOp(environment_, kRoundingWord) = rounding;
  }
  ~ScopedRounding() { DagOp(environment_, kRoundingWord) = saved_; }
  ScopedRounding(const ScopedRounding &) = delete;
  ScopedRounding &operator=(const ScopedRounding &) = delete;

 private:
  DAG environment_;
  DAG saved_;
};

static double DoubleOf(DAG f) {
  if (IsType(f, HFLOAT)) return HFloatValue(f);
  if (IsType(f, FLOAT)) return HFloatValue(GetFloatDouble(f));
  return FloatValue(f);
}

// The exact value of a finite nonzero double as mantissa * 10^exponent:
// M * 2^E is M * 5^-E * 10^E for E < 0.
static DAG ExactDecimalOfDouble(double d, int64_t *exponent) {
  int binary;
  double fraction = std::frexp(std::fabs(d), &binary);
  int64_t m = (int64_t)std::ldexp(fraction, kSignificandBits + 1);
  int64_t e = binary - (kSignificandBits + 1);
  while (m % 2 == 0 && e < 0) {
    m /= 2;
    e++;
  }
  DAG mantissa = Newint(m);
  if (e >= 0) {
    *exponent = 0;
    return e == 0 ? mantissa : MultiplyIntegers(mantissa, PowerIntegerByWord(ImmediateInt(2), e));
  }
  *exponent = e;
  return MultiplyIntegers(mantissa, PowerIntegerByWord(ImmediateInt(5), -e));
}

// ---------------------------------------------------------------------------
// NextAfter
// ---------------------------------------------------------------------------

static DAG SmallestFloat() { return newFLOAT(ImmediateInt(1), MinFloatExponent); }
static DAG LargestFloat() { return newFLOAT(ImmediateInt(1), MaxFloatExponent); }

// N with one guard digit beyond Digits, so that a step of one unit in its
// last place lands between the neighbours at Digits.
static DAG WithGuardDigit(DAG n, _ThreadLocalData *state) {
  if (!IsType(n, FLOAT) || !IsInteger(DagOp(n, 2))) return n;
  DAG mantissa = DagOp(n, 1);
  int64_t k = CurrentDigits(state) - IntegerDecimalLength(mantissa) + 1;
  if (k <= 0) return n;
  return newFLOAT(MultiplyIntegers(mantissa, PowerOfTenInteger(k, nullptr)),
                  AddNumbers(DagOp(n, 2), Newint(-k), state));
}

DAG NextAfter(DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsSymbolic(x) || IsSymbolic(y)) return Unevaluated("NextAfter", x, y);
  if (IsUndefinedValue(y)) return y;
  if (IsUndefinedValue(x)) return x;
  if (IsZeroNumber(x) && IsZeroNumber(y)) return x;
  if (Unordered(x, y) == NumericNames[kNameTrue]) {
    DAG fallback = UndefinedName();
    if (IsType(x, COMPLEX) && IsType(ComplexRealPart(x), HFLOAT))
      fallback = HardFloatNaN;
    else if (IsType(x, FLOAT) || (IsType(x, COMPLEX) && IsType(ComplexRealPart(x), FLOAT)))
      fallback = SoftFloatUndefined;
    return SignalNumericEvent(kNumericInvalidOperation, Name("NextAfter"), x, y, fallback, 0);
  }
  if (IsInfinite(x)) return x;
  if (IsType(x, HFLOAT)) {
    if (IsType(y, HFLOAT)) return NewHFloat(std::nextafter(HFloatValue(x), HFloatValue(y)));
    DAG target = IsType(y, COMPLEX) ? ComplexRealPart(y) : y;
    target = EvalFloat(target);
    if (IsSymbolic(target)) return Unevaluated("NextAfter", x, target);
    return NewHFloat(std::nextafter(HFloatValue(x), DoubleOf(target)));
  }

  int c = CompareNumbers(x, y, 0);
  if (c != 0) {
    DAG sum;
    {
      ScopedRounding nearest(Name("nearest"), state);
      DAG tiny = SmallestFloat();
      sum = AddNumbers(x, c == 1 ? NegateNumber(tiny) : tiny, state);
    }
    if (IsZeroNumber(sum))
      return SignalNumericEvent(kNumericUnderflow, Name("NextAfter"), x, y, c == 1 ? SoftFloatZero : SoftFloatNegZero,
                                0);
  }
  // A COMPLEX x here has a zero imaginary part (Unordered let it through): its
  // real part is the number that moves.
  DAG n = EvalFloatSoftware(x);
  if (IsType(n, COMPLEX)) n = EvalFloatSoftware(ComplexRealPart(n));
  n = WithGuardDigit(n, state);
  DAG p = CallWithNumericEventsOff(EvalFloat, y);
  int c2 = CompareNumbers(n, p, 0);
  if (c2 == 0) return EvalFloat(n);
  DAG huge = LargestFloat();
  if (c2 == 1) {
    if (IsZeroNumber(AddNumbers(n, huge, state)))
      return SignalNumericEvent(kNumericOverflow, Name("NextAfter"), n, p, SoftFloatNegInfinity, 0);
    ScopedRounding down(NegativeInfinity, state);
    return EvalFloat(newFLOAT(AddIntegers(DagOp(n, 1), ImmediateInt(-1)), DagOp(n, 2)));
  }
  if (IsZeroNumber(AddNumbers(n, NegateNumber(huge), state)))
    return SignalNumericEvent(kNumericOverflow, Name("NextAfter"), n, p, SoftFloatInfinity, 0);
  ScopedRounding up(InfinityName(), state);
  return EvalFloat(newFLOAT(AddIntegers(DagOp(n, 1), ImmediateInt(1)), DagOp(n, 2)));
}

// ---------------------------------------------------------------------------
// Scale10 and Scale2
// ---------------------------------------------------------------------------

// x * 10^n for a finite nonzero double, rounded once.
static double ScaleDoubleByPowerOfTen(double x, int64_t n) {
  if (n >= 0 && n <= kExactPowersOfTen) return x * kPowersOfTenDouble[n];
  if (n < 0 && n >= -kExactPowersOfTen) return x / kPowersOfTenDouble[-n];
  int64_t exponent;
  DAG mantissa = ExactDecimalOfDouble(x, &exponent);
  double magnitude = FloatValue(newFLOAT(mantissa, Newint(exponent + n)));
  return std::signbit(x) ? -magnitude : magnitude;
}

// Steps shared by both scalings; answers null when the kind-specific step
// must run.
static DAG ScaleSpecialCases(const char *name, DAG x, DAG n) {
  DAG fallback = IsType(x, FLOAT) ? SoftFloatUndefined : IsType(x, HFLOAT) ? HardFloatNaN : UndefinedName();
  if (IsUndefinedValue(x)) return x;
  if (IsUndefinedValue(n)) return fallback;
  if ((IsInfinite(x) && IsNegativeInfinitySum(n)) || (IsZeroNumber(x) && n == InfinityName()))
    return SignalNumericEvent(kNumericInvalidOperation, Name(name), x, n, fallback, 0);
  if (x == InfinityName() || IsNegativeInfinitySum(x) || (IsType(x, FLOAT) && DagOp(x, 2) == InfinityName()) ||
      (IsType(x, HFLOAT) && std::isinf(HFloatValue(x))))
    return x;
  if (n == InfinityName()) {
    DAG i = IsType(x, HFLOAT) ? HardFloatInfinity : IsType(x, FLOAT) ? SoftFloatInfinity : InfinityName();
    return CopySign(i, x);
  }
  if (IsNegativeInfinitySum(n)) {
    DAG z = IsType(x, HFLOAT) ? HardFloatZero : IsType(x, FLOAT) ? SoftFloatZero : ImmediateInt(0);
    return CopySign(z, x);
  }
  if ((IsNode(x) && HeaderType(x[0]) > COMPLEX) || (IsNode(n) && !IsInteger(n))) return Unevaluated(name, x, n);
  return nullptr;
}

typedef DAG (*ScaleFunction)(DAG x, DAG n);

// A COMPLEX with float parts scales part by part, keeping its shape.
static DAG ScaleComplex(ScaleFunction scale, DAG x, DAG n) {
  _ThreadLocalData *state = CurrentThreadState();
  if (DagLength(x) == 2) return Simplify(new2(DagTypeBits(COMPLEX), scale(DagOp(x, 1), n)), 1, state);
  DAG re = scale(DagOp(x, 1), n);
  DAG im = scale(DagOp(x, 2), n);
  return Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, state);
}

static bool IsFloatComplex(DAG x) {
  return IsType(x, COMPLEX) && (IsType(FirstPart(x), FLOAT) || IsType(FirstPart(x), HFLOAT));
}

// x * B^n of an exact x, left to the simplifier as a product.
static DAG ExactScaled(DAG x, DAG base, DAG n) { return new5(DagTypeBits(PROD), x, ImmediateInt(1), base, n); }

DAG Scale10(DAG x, DAG n) {
  if (DAG special = ScaleSpecialCases("Scale10", x, n)) return special;
  if (IsFloatComplex(x)) return ScaleComplex(Scale10, x, n);
  _ThreadLocalData *state = CurrentThreadState();
  if (IsType(x, HFLOAT)) {
    double d = HFloatValue(x);
    if (d == 0.0) return x;
    // The whole 64-bit n decides, so that 2^32 + 5 never scales like 5.
    if (IsImmediate(n) && std::llabs(ImmediateValue(n)) <= kScale10Limit)
      return NewHFloat(ScaleDoubleByPowerOfTen(d, ImmediateValue(n)));
    bool up = IsImmediate(n) ? ImmediateValue(n) > 0 : IsType(n, INTPOS);
    return CopySign(up ? HardFloatInfinity : HardFloatZero, x);
  }
  if (IsType(x, FLOAT)) return Simplify(newFLOAT(DagOp(x, 1), AddNumbers(DagOp(x, 2), n, state)), 1, state);
  return ExactScaled(x, ImmediateInt(10), n);
}

DAG Scale2(DAG x, DAG n) {
  if (DAG special = ScaleSpecialCases("Scale2", x, n)) return special;
  if (IsFloatComplex(x)) return ScaleComplex(Scale2, x, n);
  _ThreadLocalData *state = CurrentThreadState();
  if (IsType(x, HFLOAT)) {
    double d = HFloatValue(x);
    if (d == 0.0) return x;
    int64_t e = IsImmediate(n) ? ImmediateValue(n) : IsType(n, INTNEG) ? -kScale2Clamp : kScale2Clamp;
    if (e > kScale2Clamp) e = kScale2Clamp;
    if (e < -kScale2Clamp) e = -kScale2Clamp;
    return NewHFloat(ScaleDoubleByPowerOfTwo(d, (int32_t)e));
  }
  if (IsType(x, FLOAT)) {
    DAG two = newFLOAT(ImmediateInt(2), ImmediateInt(0));
    return Simplify(new5(DagTypeBits(PROD), x, ImmediateInt(1), two, n), 1, state);
  }
  return ExactScaled(x, ImmediateInt(2), n);
}

// ---------------------------------------------------------------------------
// ilog10 and ilog2
// ---------------------------------------------------------------------------

static DAG AbsoluteInteger(DAG x) { return IntegerSign(x) < 0 ? NegateInteger(x) : x; }

static int64_t BitLengthOfInteger(DAG x) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    uint64_t m = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    return m == 0 ? 0 : 64 - __builtin_clzll(m);
  }
  size_t bits = GmpFunctionTable.sizeinbase(NodeMpz(x), 2);
  AfterGmpCall(CurrentThreadState());
  return (int64_t)bits;
}

// floor(log10 |d|) of a finite nonzero double, exact at and near every power
// of ten: the estimate is kept only when a comparison with exact powers of
// ten confirms it, otherwise the digits of d's exact decimal value decide.
int64_t DecimalExponentOfDouble(double d) {
  double a = std::fabs(d);
  int64_t k = (int64_t)std::floor(std::log(a) * kLog10OfE);
  if (k >= 0 && k < kExactPowersOfTen && kPowersOfTenDouble[k] <= a && a < kPowersOfTenDouble[k + 1]) return k;
  int64_t exponent;
  DAG mantissa = ExactDecimalOfDouble(a, &exponent);
  return IntegerDecimalLength(mantissa) - 1 + exponent;
}

static DAG IlogOfComplex(DAG (*f)(DAG), DAG x) {
  if (DagLength(x) == 2) return f(DagOp(x, 1));
  DAG a = f(DagOp(x, 1)), b = f(DagOp(x, 2));
  if (a == InfinityName() || b == InfinityName()) return InfinityName();
  if (IsNegativeInfinitySum(a)) return b;
  if (IsNegativeInfinitySum(b)) return a;
  if (IsUndefinedValue(a) || IsUndefinedValue(b)) return UndefinedName();
  return CompareNumbers(b, a, 0) > 0 ? b : a;
}

static DAG IlogSpecialCases(DAG x) {
  if (IsInfinite(x)) return InfinityName();
  if (IsUndefinedValue(x)) return UndefinedName();
  if (IsZeroNumber(x)) return NegativeInfinity;
  return nullptr;
}

// ilog[2], the library procedure of the binary logarithm's other cases.
static DAG CallBinaryIlog(DAG x) {
  DAG name = new3(DagTypeBits(TABLEREF), Name("ilog"), new2(DagTypeBits(EXPSEQ), ImmediateInt(2)));
  return CallLibraryProc(nullptr, name, "", new2(DagTypeBits(EXPSEQ), x), "ilog2");
}

DAG ilog10(DAG x) {
  if (DAG special = IlogSpecialCases(x)) return special;
  _ThreadLocalData *state = CurrentThreadState();
  if (IsInteger(x)) return Newint(IntegerDecimalLength(AbsoluteInteger(x)) - 1);
  if (IsType(x, FLOAT))
    return AddNumbers(Newint(IntegerDecimalLength(AbsoluteInteger(DagOp(x, 1))) - 1), DagOp(x, 2), state);
  if (IsType(x, HFLOAT)) return Newint(DecimalExponentOfDouble(HFloatValue(x)));
  if (IsType(x, COMPLEX)) return IlogOfComplex(ilog10, x);
  return CallLibraryProc("ilog10", nullptr, "simpl/", new2(DagTypeBits(EXPSEQ), x), "ilog10");
}

DAG ilog2(DAG x) {
  if (DAG special = IlogSpecialCases(x)) return special;
  if (IsInteger(x)) return Newint(BitLengthOfInteger(x) - 1);
  if (IsType(x, HFLOAT)) return Newint(BinaryExponentOfDouble(HFloatValue(x)));
  if (IsType(x, COMPLEX)) return IlogOfComplex(ilog2, x);
  return CallBinaryIlog(x);
}

// ---------------------------------------------------------------------------
// frem
// ---------------------------------------------------------------------------

DAG frem(DAG x, DAG y) {
  _ThreadLocalData *state = CurrentThreadState();
  x = CallWithNumericEventsOff(EvalFloat, x);
  y = CallWithNumericEventsOff(EvalFloat, y);
  if (IsUndefinedValue(x)) return x;
  if (IsUndefinedValue(y)) return y;
  if (IsInfinite(x) || IsZeroNumber(y) || IsType(y, COMPLEX))
    return SignalNumericEvent(kNumericInvalidOperation, Name("frem"), x, y, SoftFloatUndefined, 0);
  if (IsInfinite(y)) return x;
  if (IsType(x, COMPLEX)) {
    if (DagLength(x) == 2) return Simplify(new2(DagTypeBits(COMPLEX), frem(DagOp(x, 1), y)), 1, state);
    DAG re = frem(DagOp(x, 1), y);
    DAG im = frem(DagOp(x, 2), y);
    return Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, state);
  }
  int c = CompareNumbers(AbsNumber(x), y, 0);
  if (c == 0) return CopySign(SoftFloatZero, x);
  if (c < 0) {
    DAG q = AbsNumber(CallWithNumericEventsOff2(DivideFloats, x, y));
    if (CompareNumbers(q, RationalOneHalf, 0) <= 0) return x;
    return IsNegativeNumber(x) ? AddNumbers(x, y, state) : AddNumbers(x, NegateNumber(y), state);
  }
  DAG q = CallWithNumericEventsOff2(DivideFloats, x, y);
  if (IsInfinite(q)) return CopySign(SoftFloatZero, x);
  bool negative = IsNegativeNumber(q);
  DAG s = AddNumbers(q, negative ? NegateNumber(RationalOneHalf) : RationalOneHalf, state);
  DAG n = TruncateNumber(s);
  // A tie (s an integer) rounds to even.
  if (IsZeroNumber(AddNumbers(s, NegateNumber(n), state)) && IsOddInteger(n))
    n = AddIntegers(n, ImmediateInt(IsNegativeNumber(s) ? 1 : -1));
  DAG result = AddNumbers(x, MultiplyNumbers(y, NegateNumber(n), state), state);
  return IsZeroNumber(result) ? CopySign(result, x) : result;
}
