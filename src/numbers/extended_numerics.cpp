// Extended numerics: the names and constant nodes made once at start-up, and the
// builtins that classify and combine numbers without errors of their own (NumericClass,
// Unordered, OrderedNE, CopySign, the event defaults, CheckFloatExponent).
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/shared_copy.h"

// The exponent bounds of a software float: MAX = 2^63 - 2, and the point above
// which CheckFloatExponent looks at the mantissa's length (hex 7FFFFFF700000010).
constexpr int64_t kMaxFloatExponent = INT64_MAX - 1;
constexpr uint64_t kExponentCheckThreshold = 9223371998200070160ull;
// The index of float[8], the class of hardware floats.
constexpr int64_t kHardwareFloatDigitsIndex = 8;

static const char *const kNumericNameText[kNumericNameCount] = {
    "infinity", "undefined", "negate", "+", "*", "/", "power",
    "Float", "Unordered", "OrderedNE", "CopySign", "FAIL", "true", "false",
    "deduced", "Non", "complex", "extended_numeric", "imaginary", "nonreal",
    "And", "Or", "float", "sfloat", "extended_rational", "embedded_real",
    "embedded_imaginary", "poszero", "negzero", "positive", "negative",
    "numeric", "posint", "negint", "rational", "fraction",
    "evalf", "nearest", "simple", "^",
};

DAG NumericNames[kNumericNameCount];
DAG SoftFloatZero, SoftFloatNegZero, SoftFloatOne, SoftFloatMinusOne, SoftFloatUndefined,
    SoftFloatInfinity, SoftFloatNegInfinity;
DAG HardFloatZero, HardFloatNegZero, HardFloatOne, HardFloatInfinity, HardFloatNegInfinity,
    HardFloatNaN;
DAG NegativeInfinity, ImaginaryUnit, RationalOneHalf, MaxFloatExponent, MinFloatExponent;
DAG ComplexInfinity, FloatComplexInfinity, HFloatComplexInfinity, ComplexUndefined, FloatComplexUndefined,
    HFloatComplexUndefined, FloatComplexZero, HFloatComplexZero;

// Registered as the library loads, so a restart (which clears them) needs no
// registration of its own: InitNumericConstants fills them again.
KOVRA_STATIC_ROOT(NumericNames);
KOVRA_STATIC_ROOT(SoftFloatZero);
KOVRA_STATIC_ROOT(SoftFloatNegZero);
KOVRA_STATIC_ROOT(SoftFloatOne);
KOVRA_STATIC_ROOT(SoftFloatMinusOne);
KOVRA_STATIC_ROOT(SoftFloatUndefined);
KOVRA_STATIC_ROOT(SoftFloatInfinity);
KOVRA_STATIC_ROOT(SoftFloatNegInfinity);
KOVRA_STATIC_ROOT(HardFloatZero);
KOVRA_STATIC_ROOT(HardFloatNegZero);
KOVRA_STATIC_ROOT(HardFloatOne);
KOVRA_STATIC_ROOT(HardFloatInfinity);
KOVRA_STATIC_ROOT(HardFloatNegInfinity);
KOVRA_STATIC_ROOT(HardFloatNaN);
KOVRA_STATIC_ROOT(NegativeInfinity);
KOVRA_STATIC_ROOT(ImaginaryUnit);
KOVRA_STATIC_ROOT(RationalOneHalf);
KOVRA_STATIC_ROOT(MaxFloatExponent);
KOVRA_STATIC_ROOT(MinFloatExponent);
KOVRA_STATIC_ROOT(ComplexInfinity);
KOVRA_STATIC_ROOT(FloatComplexInfinity);
KOVRA_STATIC_ROOT(HFloatComplexInfinity);
KOVRA_STATIC_ROOT(ComplexUndefined);
KOVRA_STATIC_ROOT(FloatComplexUndefined);
KOVRA_STATIC_ROOT(HFloatComplexUndefined);
KOVRA_STATIC_ROOT(FloatComplexZero);
KOVRA_STATIC_ROOT(HFloatComplexZero);

// A shared constant: simplified, so that nothing changes it in place.
// A constant is the one shared copy of its value: entered in the
// simplification table, so that simplifying an equal node built later answers
// the constant itself and recognising it by address holds.
static DAG Constant(DAG x) {
  return EnterSharedCopy(x, kSimplifiedBit, 0);
}

// The float constants carry their double in word 3 from the start, so
// GetFloatDouble never writes into a shared node for them.
static DAG FloatConstant(DAG mantissa, DAG exponent, DAG hardware) {
  DAG f = newFLOAT(mantissa, exponent);
  DagOp(f, 3) = hardware;
  return Constant(f);
}

void InitNumericConstants(int) {
  for (int i = 0; i < kNumericNameCount; i++) NumericNames[i] = naminstall(kNumericNameText[i]);
  DAG zero = ImmediateInt(0), one = ImmediateInt(1), minusOne = ImmediateInt(-1);
  DAG inf = InfinityName();

  HardFloatZero = Constant(NewHFloat(0.0));
  HardFloatNegZero = Constant(NewHFloat(-0.0));
  HardFloatOne = Constant(NewHFloat(1.0));
  HardFloatInfinity = Constant(NewHFloat(HUGE_VAL));
  HardFloatNegInfinity = Constant(NewHFloat(-HUGE_VAL));
  HardFloatNaN = Constant(NewHFloat(std::nan("")));

  SoftFloatZero = FloatConstant(zero, zero, HardFloatZero);
  SoftFloatNegZero = FloatConstant((DAG)kNegativeZeroWord, zero, HardFloatNegZero);
  SoftFloatOne = FloatConstant(one, zero, HardFloatOne);
  SoftFloatMinusOne = FloatConstant(minusOne, zero, Constant(NewHFloat(-1.0)));
  SoftFloatUndefined = FloatConstant(one, UndefinedName(), HardFloatNaN);
  SoftFloatInfinity = FloatConstant(one, inf, HardFloatInfinity);
  SoftFloatNegInfinity = FloatConstant(minusOne, inf, HardFloatNegInfinity);

  NegativeInfinity = Constant(new3(DagTypeBits(SUM), inf, minusOne));
  ImaginaryUnit = Constant(new2(DagTypeBits(COMPLEX), one));
  RationalOneHalf = Constant(new3(DagTypeBits(RATIONAL), one, ImmediateInt(2)));
  MaxFloatExponent = Constant(Newint(kMaxFloatExponent));
  MinFloatExponent = Constant(Newint(-kMaxFloatExponent));
  auto pair = [](DAG re, DAG im) { return Constant(new3(DagTypeBits(COMPLEX), re, im)); };
  ComplexInfinity = pair(inf, inf);
  FloatComplexInfinity = pair(SoftFloatInfinity, SoftFloatInfinity);
  HFloatComplexInfinity = pair(HardFloatInfinity, HardFloatInfinity);
  ComplexUndefined = pair(UndefinedName(), UndefinedName());
  FloatComplexUndefined = pair(SoftFloatUndefined, SoftFloatUndefined);
  HFloatComplexUndefined = pair(HardFloatNaN, HardFloatNaN);
  FloatComplexZero = pair(SoftFloatZero, SoftFloatZero);
  HFloatComplexZero = pair(HardFloatZero, HardFloatZero);
  InitFloatPresets();
}

// ---------------------------------------------------------------------------
// Shared tests
// ---------------------------------------------------------------------------

static DAG Name(NumericNameId id) { return NumericNames[id]; }

static bool IsNumericArgument(DAG x) { return KindOfNumber(x) != kNotNumber; }

// Undefined: the name, or a number with an undefined part.
static bool IsUndefinedValue(DAG x) {
  return x == UndefinedName() || (IsNode(x) && IsUndefinedNumber(x));
}

static bool IsHFloatPositiveZero(DAG x) { return IsType(x, HFLOAT) && HFloatValue(x) == 0.0 && !std::signbit(HFloatValue(x)); }
static bool IsHFloatNegativeZero(DAG x) { return IsType(x, HFLOAT) && HFloatValue(x) == 0.0 && std::signbit(HFloatValue(x)); }

static DAG Call(DAG f, DAG args) { return newFUNCTION(f, args); }
static DAG Args1(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
static DAG Args2(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
static DAG Unevaluated(NumericNameId f, DAG x, DAG y) { return Call(Name(f), Args2(x, y)); }

// ---------------------------------------------------------------------------
// NumericClass
// ---------------------------------------------------------------------------

static DAG HardwareFloatClass() {
  return new3(DagTypeBits(TABLEREF), Name(kNameFloatType), Args1(ImmediateInt(kHardwareFloatDigitsIndex)));
}

static DAG BaseComponent(DAG x) {
  switch (KindOfNumber(x)) {
    case kIntegerNumber:
      if (IntegerSign(x) == 0) return Name(kNameRational);
      return Name(IsNegativeNumber(x) ? kNameNegint : kNamePosint);
    case kRationalNumber: return Name(kNameFraction);
    case kHardFloatNumber: return HardwareFloatClass();
    case kSoftFloatNumber: return Name(kNameSfloat);
    default: return Name(kNameExtendedRational);
  }
}

// Null when x has no sign component (non-zero integers, undefined).
static DAG SignComponent(DAG x) {
  NumberKind kind = KindOfNumber(x);
  if (kind == kIntegerNumber) return IntegerSign(x) == 0 ? Name(kNamePoszero) : nullptr;
  if (kind == kSoftFloatNumber) {
    if (DagOp(x, 1) == ImmediateInt(0)) return Name(kNamePoszero);
    if ((Word)DagOp(x, 1) == kNegativeZeroWord) return Name(kNameNegzero);
  }
  if (IsHFloatPositiveZero(x)) return Name(kNamePoszero);
  if (IsHFloatNegativeZero(x)) return Name(kNameNegzero);
  if (x == InfinityName() || x == SoftFloatInfinity || x == HardFloatInfinity) return Name(kNamePositive);
  if (kind == kSoftFloatNumber && DagOp(x, 2) == InfinityName() && DagOp(x, 1) == ImmediateInt(1))
    return Name(kNamePositive);
  if (kind == kHardFloatNumber && HFloatValue(x) == HUGE_VAL) return Name(kNamePositive);
  if (IsUndefinedValue(x)) return nullptr;
  bool finite = kind == kRationalNumber || (kind == kSoftFloatNumber && IsInteger(DagOp(x, 2))) ||
                (kind == kHardFloatNumber && std::isfinite(HFloatValue(x)));
  if (finite && CompareNumbers(x, SoftFloatZero, 0) > 0) return Name(kNamePositive);
  if (kind == kRationalNumber || kind == kSoftFloatNumber || kind == kHardFloatNumber ||
      kind == kNegInfinityNumber)
    return Name(kNameNegative);
  return nullptr;
}

static DAG ThirdComponent(DAG x) {
  if (IsUndefinedValue(x)) return Name(kNameUndefined);
  if (IsInfinite(x)) return Name(kNameInfinity);
  NumberKind kind = KindOfNumber(x);
  if ((kind == kSoftFloatNumber || kind == kHardFloatNumber) && !IsZeroNumber(x)) return Name(kNameNumeric);
  return nullptr;
}

// The class of a real number: a sequence of one element.
static DAG RealClass(DAG x) {
  DAG parts[3] = {BaseComponent(x), SignComponent(x), ThirdComponent(x)};
  DAG components = new1(DagTypeBits(EXPSEQ));
  for (DAG part : parts)
    if (part != nullptr) components = Append2(components, part);
  if (DagLength(components) == 2) return components;
  return Args1(Call(Name(kNameAnd), components));
}

// The simplified class of a complex number's part, as the one element of an
// argument sequence (a sequence of one element may simplify to the element).
static DAG PartClass(DAG part) {
  DAG kind = Simplify(DagOp(RealClass(part), 1), 1, CurrentThreadState());
  return Args1(kind);
}

static DAG ComplexClass(DAG z) {
  DAG im = ComplexImaginaryPart(z);
  if (DagLength(z) == 2) return Call(Name(kNameImaginary), PartClass(im));
  DAG re = ComplexRealPart(z);
  if (IsInfinite(re) && IsInfinite(im)) {
    DAG base = IsType(re, HFLOAT) ? HardwareFloatClass()
               : IsType(re, FLOAT) ? Name(kNameSfloat)
                                   : Name(kNameExtendedRational);
    return Call(Name(kNameNonreal), Args1(Call(Name(kNameAnd), Args2(base, Name(kNameInfinity)))));
  }
  bool reZero = IsZeroNumber(re), imZero = IsZeroNumber(im);
  if (reZero && imZero) {
    // Zeros of hardware floats are of the hardware class, as infinities are.
    DAG base = IsType(re, HFLOAT) ? HardwareFloatClass() : Name(kNameSfloat);
    DAG zeros = Call(Name(kNameOr), Args2(Name(kNamePoszero), Name(kNameNegzero)));
    return Call(Name(kNameNonreal), Args1(Call(Name(kNameAnd), Args2(base, zeros))));
  }
  if (imZero) return Call(Name(kNameEmbeddedReal), PartClass(re));
  if (reZero) return Call(Name(kNameEmbeddedImaginary), PartClass(im));
  DAG cr = PartClass(re), ci = PartClass(im);
  if (DagsEqual(DagOp(cr, 1), DagOp(ci, 1), CurrentThreadState())) return Call(Name(kNameNonreal), ci);
  return Call(Name(kNameNonreal), Args1(Call(Name(kNameOr), Args2(DagOp(cr, 1), DagOp(ci, 1)))));
}

DAG NumericClass(DAG x) {
  NumberKind kind = KindOfNumber(x);
  if (kind == kNotNumber)
    return Call(Name(kNameNon), Args1(Call(Name(kNameComplex), Args1(Name(kNameExtendedNumeric)))));
  if (kind == kComplexNumber) return ComplexClass(x);
  return RealClass(x);
}

// ---------------------------------------------------------------------------
// Unordered and OrderedNE
// ---------------------------------------------------------------------------

static bool IsRealArgument(DAG x) {
  NumberKind kind = KindOfNumber(x);
  if (kind == kComplexNumber) return IsZeroNumber(ComplexImaginaryPart(x));
  return kind != kNotNumber && kind != kUndefinedNumber;
}

// 1 true, 0 false, -1 the unevaluated call.
static int UnorderedOutcome(DAG x, DAG y) {
  if (IsUndefinedValue(x) || IsUndefinedValue(y)) return 1;
  bool xReal = IsRealArgument(x), yReal = IsRealArgument(y);
  if (xReal) {
    if (yReal) return 0;
    if (IsType(x, COMPLEX) || IsType(y, COMPLEX)) return 1;
    return -1;
  }
  if (IsType(x, COMPLEX)) return 1;
  return IsType(y, COMPLEX) ? 1 : -1;
}

DAG Unordered(DAG x, DAG y) {
  int u = UnorderedOutcome(x, y);
  if (u < 0) return Unevaluated(kNameUnordered, x, y);
  return Name(u ? kNameTrue : kNameFalse);
}

DAG OrderedNE(DAG x, DAG y) {
  int u = UnorderedOutcome(x, y);
  if (u < 0) return Unevaluated(kNameOrderedNE, x, y);
  if (u == 0) {
    if (x == y) return Name(kNameFalse);
    if ((IsNode(x) && HeaderType(x[0]) > HFLOAT) || (IsNode(y) && HeaderType(y[0]) > HFLOAT))
      return Name(kNameTrue);
    return Name(CompareNumbers(x, y, 0) != 0 ? kNameTrue : kNameFalse);
  }
  if ((IsType(x, COMPLEX) && !IsUndefinedNumber(x)) || (IsType(y, COMPLEX) && !IsUndefinedNumber(y)))
    return SignalNumericEvent(kNumericInvalidOperation, Name(kNameOrderedNE), x, y, Name(kNameFAIL), 0);
  return Name(kNameFalse);
}

// ---------------------------------------------------------------------------
// CopySign and the event defaults
// ---------------------------------------------------------------------------

static DAG RealPartOf(DAG x) { return IsType(x, COMPLEX) ? ComplexRealPart(x) : x; }

DAG CopySign(DAG x, DAG y) {
  if (!IsNumericArgument(x) || !IsNumericArgument(y)) return Unevaluated(kNameCopySign, x, y);
  if (IsUndefinedValue(x)) return x;
  _ThreadLocalData *state = CurrentThreadState();
  if (IsType(y, COMPLEX)) {
    DAG candidates[3] = {x, RealPartOf(x), RealPartOf(y)};
    DAG fallback = UndefinedName();
    for (DAG c : candidates)
      if (IsType(c, FLOAT)) fallback = SoftFloatUndefined;
    for (DAG c : candidates)
      if (IsType(c, HFLOAT)) fallback = HardFloatNaN;
    return SignalNumericEvent(kNumericInvalidOperation, Name(kNameCopySign), y, nullptr, fallback, 0);
  }
  // Both are numbers here, so the product of expressions is the numeric one.
  if (IsUndefinedValue(y)) return MultiplyNumbers(x, y, state);
  return IsNegativeNumber(x) == IsNegativeNumber(y) ? x : NegateNumber(x);
}

DAG Default0(_ThreadLocalData *state) {
  DAG rounding = CurrentEnvironmentWord(3, state);
  return rounding != nullptr && IsNegativeInfinitySum(rounding) ? SoftFloatNegZero : SoftFloatZero;
}

// The dispatcher has refused every s but 1 and -1.
DAG DefaultOverflow(DAG s) { return s == ImmediateInt(-1) ? SoftFloatNegInfinity : SoftFloatInfinity; }
DAG DefaultUnderflow(DAG s) { return s == ImmediateInt(-1) ? SoftFloatNegZero : SoftFloatZero; }

// ---------------------------------------------------------------------------
// CheckFloatExponent
// ---------------------------------------------------------------------------

static bool MantissaIsNegative(DAG m) { return CopySign(ImmediateInt(1), m) == ImmediateInt(-1); }

static DAG SignalFloatOverflow(DAG m, DAG e) {
  DAG fallback = MantissaIsNegative(m) ? SoftFloatNegInfinity : SoftFloatInfinity;
  return SignalNumericEvent(kNumericOverflow, Name(kNameFloat), m, e, fallback, 1);
}

DAG CheckFloatExponent(DAG f) {
  DAG m = DagOp(f, 1), e = DagOp(f, 2);
  if (IsImmediate(e) || !IsInteger(e)) return f;
  // A zero stays a zero whatever its exponent: no overflow turns it infinite.
  if (IntegerSign(m) == 0) return f;
  DAG threshold = NewUnsignedInteger(kExponentCheckThreshold);
  int64_t d = IntegerDecimalLength(m);
  if (IsType(e, INTNEG)) {
    if (CompareIntegerMagnitudes(e, threshold) <= 0) return f;
    DAG lead = AddIntegers(e, Newint(d), nullptr);
    if (CompareIntegerValues(lead, MinFloatExponent) <= 0) {
      DAG fallback = MantissaIsNegative(m) ? SoftFloatNegZero : SoftFloatZero;
      return SignalNumericEvent(kNumericUnderflow, Name(kNameFloat), m, e, fallback, 1);
    }
    // k = -MAX - e is below d here, so it fits a machine word.
    DAG k = AddIntegers(MinFloatExponent, NegateInteger(e), nullptr);
    if (IntegerSign(k) <= 0) return f;
    int64_t shift = IntegerValue(k);
    return newFLOAT(ScaleIntegerByPowerOfTen(m, -shift), MinFloatExponent);
  }
  int above = CompareIntegerValues(e, MaxFloatExponent);
  if (above > 0 || (above == 0 && CompareIntegerMagnitudes(m, ImmediateInt(1)) > 0)) return SignalFloatOverflow(m, e);
  if (CompareIntegerValues(e, threshold) <= 0) return f;
  // s = e + 2d - 2 - MAX; e is at most MAX here, so s is below 2d.
  DAG s = AddIntegers(AddIntegers(e, Newint(2 * d - 2), nullptr), NegateInteger(MaxFloatExponent), nullptr);
  if (CompareIntegerValues(Newint(d), s) <= 0) return SignalFloatOverflow(m, e);
  if (IntegerSign(s) <= 0) return f;
  int64_t shift = IntegerValue(s);
  return newFLOAT(ScaleIntegerByPowerOfTen(m, -shift), AddIntegers(e, s, nullptr));
}
