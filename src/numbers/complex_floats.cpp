// Complex numbers whose parts are floats: sums and products that settle
// signed zeros, infinities and undefined parts part by part, quotients and
// reciprocals that never overflow in their squares, integer powers by
// repeated squaring with guard digits, and the modulus.
//
// Software products and quotients run at a raised Digits (twice the caller's
// for a full complex product or a quotient); every raise is a
// WorkingPrecision, so an error unwinding through these functions leaves the
// caller's Digits as it was.
#include <cmath>
#include <optional>

#include "builtins/builtins.h"
#include "numbers/float_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

DAG DivideComplexFloats(DAG x, DAG y, _ThreadLocalData *state);
DAG ReciprocalComplex(DAG z, _ThreadLocalData *state);
DAG MultiplyComplexParts(DAG x, DAG y, _ThreadLocalData *state);
DAG ReciprocalComplexHFloat(DAG z);
DAG ReciprocalComplexFloat(DAG z, _ThreadLocalData *state);
DAG ReciprocalExactComplex(DAG z, _ThreadLocalData *state);

namespace {

const DAG kZero = ImmediateInt(0);
const DAG kOne = ImmediateInt(1);
const DAG kMinusOne = ImmediateInt(-1);

// ---------------------------------------------------------------------------
// Classes of a part
// ---------------------------------------------------------------------------

bool IsFloatPart(DAG p) { return IsType(p, FLOAT) || IsType(p, HFLOAT); }

bool IsZeroPart(DAG p) {
  if (!IsNode(p)) return IsZeroWord(p);
  if (IsType(p, FLOAT)) return IsZeroWord(DagOp(p, 1)) && !IsFloatInfinite(p) && !IsFloatUndefined(p);
  if (IsType(p, HFLOAT)) return HFloatValue(p) == 0.0;
  return false;
}

bool IsInfinitePart(DAG p) {
  if (p == InfinityName() || IsNegativeInfinitySum(p)) return true;
  if (IsType(p, FLOAT)) return IsFloatInfinite(p);
  if (IsType(p, HFLOAT)) return std::isinf(HFloatValue(p));
  return false;
}

bool IsUndefinedPart(DAG p) {
  if (p == UndefinedName()) return true;
  return IsFloatPart(p) && IsUndefinedNumber(p);
}

// An undefined float (FLOAT undefined or an HFLOAT undefined NaN), not the name.
bool IsUndefinedFloat(DAG p) { return IsFloatPart(p) && IsUndefinedNumber(p); }

DAG RealPart(DAG z) { return IsType(z, COMPLEX) ? ComplexRealPart(z) : z; }
DAG ImagPart(DAG z) { return IsType(z, COMPLEX) ? ComplexImaginaryPart(z) : kZero; }
DAG FirstPart(DAG z) { return IsType(z, COMPLEX) ? DagOp(z, 1) : z; }

bool IsComplexZero(DAG z) {
  if (!IsType(z, COMPLEX)) return IsZeroPart(z);
  if (!IsZeroPart(DagOp(z, 1))) return false;
  return DagLength(z) == 2 || IsZeroPart(DagOp(z, 2));
}

bool HasUndefinedPart(DAG z) {
  if (!IsType(z, COMPLEX)) return IsUndefinedPart(z);
  for (Word i = 1; i < DagLength(z); i++)
    if (IsUndefinedPart(DagOp(z, i))) return true;
  return false;
}

bool HasInfinitePart(DAG z) {
  if (!IsType(z, COMPLEX)) return IsInfinitePart(z);
  for (Word i = 1; i < DagLength(z); i++)
    if (IsInfinitePart(DagOp(z, i))) return true;
  return false;
}

bool HasZeroPart(DAG z) {
  if (!IsType(z, COMPLEX)) return IsZeroPart(z);
  for (Word i = 1; i < DagLength(z); i++)
    if (IsZeroPart(DagOp(z, i))) return true;
  return false;
}

// A float operand: a FLOAT or HFLOAT, or a COMPLEX whose first stored part is one.
bool IsFloatOperand(DAG x) { return IsFloatPart(FirstPart(x)); }

bool IsNumber(DAG x) { return KindOfNumber(x) != kNotNumber; }

DAG Complex2(DAG im) { return new2(DagTypeBits(COMPLEX), im); }
DAG Complex3(DAG re, DAG im) { return new3(DagTypeBits(COMPLEX), re, im); }

DAG ComplexOf(DAG a, DAG b) { return Complex3(a, b); }

DAG ComplexInfinityOfKind(DAG p) {
  if (IsType(p, HFLOAT)) return HFloatComplexInfinity;
  if (IsType(p, FLOAT)) return FloatComplexInfinity;
  return ComplexInfinity;
}

// ---------------------------------------------------------------------------
// Evaluation and rounding of operands and results
// ---------------------------------------------------------------------------

bool IsHardwareInEffect(DAG x, _ThreadLocalData *state) {
  return HoldsHardwareFloat(x) && UseHardwareFloatsInEffect(state);
}

DAG EvaluateOperand(DAG x, _ThreadLocalData *state) { return IsHardwareInEffect(x, state) ? x : EvalFloat(x); }

DAG RoundPart(DAG p, _ThreadLocalData *state) {
  return IsType(p, HFLOAT) && UseHardwareFloatsInEffect(state) ? p : EvalFloat(p);
}

// Each part of a COMPLEX (or a real number) rounded to the current Digits.
DAG RoundResult(DAG r, _ThreadLocalData *state) {
  if (IsType(r, COMPLEX)) {
    DAG im = RoundPart(ComplexImaginaryPart(r), state);
    if (DagLength(r) == 2) return Complex2(im);
    return Complex3(RoundPart(DagOp(r, 1), state), im);
  }
  return RoundPart(r, state);
}

// ---------------------------------------------------------------------------
// Products of parts
// ---------------------------------------------------------------------------

// p * q: numbers multiply at the current Digits, anything else stays a product.
DAG Times(DAG p, DAG q, _ThreadLocalData *state) {
  if (IsNumber(p) && IsNumber(q)) return MultiplyNumbers(p, q, state);
  return Simplify(new5(DagTypeBits(PROD), p, kOne, q, kOne), 1, state);
}

DAG Negate(DAG p, _ThreadLocalData *state) {
  if (IsNumber(p)) return NegateNumber(p);
  return Simplify(new5(DagTypeBits(PROD), p, kOne, kMinusOne, kOne), 1, state);
}

DAG Plus(DAG p, DAG q, _ThreadLocalData *state) {
  if (IsNumber(p) && IsNumber(q)) return AddNumbers(p, q, state);
  return Simplify(new5(DagTypeBits(SUM), p, kOne, q, kOne), 1, state);
}

// The sign of a number as the part rules read it: a negative-zero FLOAT and
// HFLOAT -0.0 are negative, a NaN is not.
bool IsNegativePart(DAG p) {
  if (IsType(p, FLOAT)) return !IsFloatUndefined(p) && IsNegativeFloat(p);
  if (IsType(p, HFLOAT)) {
    double d = HFloatValue(p);
    return !std::isnan(d) && std::signbit(d);
  }
  return IsNumber(p) && IsNegativeNumber(p);
}

// A part of one operand times a part of the other that never lets a zero
// turn into an undefined value: zero times an infinite or undefined value is
// a zero signed by the exclusive-or of the signs.
DAG MultiplyPartsKeepingZeros(DAG p, DAG q, _ThreadLocalData *state) {
  bool pZero = IsComplexZero(p), qZero = IsComplexZero(q);
  bool special = (pZero && (HasInfinitePart(q) || HasUndefinedPart(q))) ||
                 (qZero && (HasInfinitePart(p) || HasUndefinedPart(p)));
  if (!special) return Times(p, q, state);
  if ((IsType(p, HFLOAT) || IsType(q, HFLOAT)) && UseHardwareFloatsInEffect(state)) {
    auto negative = [](double d) { return !std::isnan(d) && (d < 0 || (d == 0 && std::signbit(d))); };
    bool flip = negative(ConvertNumberToDouble(p)) != negative(ConvertNumberToDouble(q));
    return flip ? HFloatMinusZero : HFloatPlusZero;
  }
  if (IsType(p, HFLOAT)) p = HardwareToSoftwareFloat(HFloatValue(p));
  if (IsType(q, HFLOAT)) q = HardwareToSoftwareFloat(HFloatValue(q));
  if (!IsType(p, FLOAT) || !IsType(q, FLOAT)) return kZero;
  return IsNegativeMantissa(DagOp(p, 1)) == IsNegativeMantissa(DagOp(q, 1)) ? FloatPlusZero : FloatMinusZero;
}

// A zero factor stays that zero, signed by the other factor.
DAG MultiplyPartsSigned(DAG p, DAG q, _ThreadLocalData *state) {
  if (IsComplexZero(p)) return IsNegativePart(q) ? NegateNumber(p) : p;
  if (IsComplexZero(q)) return IsNegativePart(p) ? NegateNumber(q) : q;
  return Times(p, q, state);
}

// A number below the extended values: integer, rational, FLOAT or HFLOAT.
bool IsPlainNumber(DAG p) {
  switch (KindOfNumber(p)) {
    case kIntegerNumber:
    case kRationalNumber:
    case kSoftFloatNumber:
    case kHardFloatNumber: return !IsUndefinedPart(p) && !IsInfinitePart(p);
    default: return false;
  }
}

DAG UndefinedPair(DAG u) {
  if (u == HFloatUndefined) return HFloatComplexUndefined;
  if (u == FloatUndefined) return FloatComplexUndefined;
  return ComplexOf(u, u);
}

// x * y for two full complex numbers.
DAG MultiplyFullComplex(DAG x, DAG y, _ThreadLocalData *state) {
  DAG a = DagOp(x, 1), b = DagOp(x, 2), c = DagOp(y, 1), d = DagOp(y, 2);
  if (IsPlainNumber(a) && IsPlainNumber(b) && IsPlainNumber(c) && IsPlainNumber(d)) {
    DAG re = AddNumbers(MultiplyNumbers(a, c, state), NegateNumber(MultiplyNumbers(b, d, state)), state);
    DAG im = AddNumbers(MultiplyNumbers(a, d, state), MultiplyNumbers(b, c, state), state);
    return Complex3(re, im);
  }
  bool hardware = UseHardwareFloatsInEffect(state);
  if (IsUndefinedPart(a) && IsUndefinedPart(b)) return x;
  if (IsInfinitePart(a) && IsInfinitePart(b) && !IsComplexZero(y) && !IsUndefinedNumber(y)) return x;
  if (IsUndefinedPart(c) && IsUndefinedPart(d)) return y;
  if (IsInfinitePart(c) && IsInfinitePart(d) && !IsComplexZero(x) && !IsUndefinedNumber(x)) return y;
  if (IsComplexZero(x)) {
    if (IsUndefinedFloat(c)) return UndefinedPair(c);
    if (IsUndefinedFloat(d)) return UndefinedPair(d);
    DAG u = IsType(a, HFLOAT) && hardware ? HFloatUndefined : FloatUndefined;
    return SignalNumericEvent(kNumericInvalidOperation, NumericNames[kNameTimes], x, y, UndefinedPair(u), 1);
  }
  if (IsComplexZero(y)) {
    if (IsUndefinedFloat(a)) return UndefinedPair(a);
    if (IsUndefinedFloat(b)) return UndefinedPair(b);
    DAG u = IsType(a, HFLOAT) ? HFloatUndefined : FloatUndefined;
    return SignalNumericEvent(kNumericInvalidOperation, NumericNames[kNameTimes], x, y, UndefinedPair(u), 1);
  }
  bool anyZero = IsZeroPart(a) || IsZeroPart(b) || IsZeroPart(c) || IsZeroPart(d);
  bool anyInfinite = IsInfinitePart(a) || IsInfinitePart(b) || IsInfinitePart(c) || IsInfinitePart(d);
  if (!anyZero && anyInfinite) {
    if (IsType(a, HFLOAT) && !hardware) return ComplexInfinityOfKind(FloatPlusZero);
    return ComplexInfinityOfKind(a);
  }
  auto sum = [&](DAG first, DAG second) {
    if (IsInfinitePart(first)) return first;
    if (IsInfinitePart(second)) return second;
    return Plus(first, second, state);
  };
  DAG re = sum(MultiplyPartsSigned(a, c, state), Negate(MultiplyPartsSigned(b, d, state), state));
  DAG im = sum(MultiplyPartsSigned(a, d, state), MultiplyPartsSigned(b, c, state));
  return Complex3(re, im);
}

// A product made of a real part and an imaginary part: a COMPLEX when both
// are numbers, else the sum re + im*I.
DAG RealAndImaginary(DAG re, DAG im, _ThreadLocalData *state) {
  if (IsNumber(re) && IsNumber(im)) return Complex3(re, im);
  DAG imaginary = new5(DagTypeBits(PROD), im, kOne, ImaginaryUnit, kOne);
  return Simplify(new5(DagTypeBits(SUM), re, kOne, imaginary, kOne), 1, state);
}

// A length-2 COMPLEX of an exact zero is 0; a length-3 one with an exact-zero
// part loses that part.
DAG NormaliseComplex(DAG r) {
  if (!IsType(r, COMPLEX)) return r;
  if (DagLength(r) == 2) return DagOp(r, 1) == kZero ? kZero : r;
  DAG re = DagOp(r, 1), im = DagOp(r, 2);
  if (re == kZero) return im == kZero ? kZero : Complex2(im);
  if (im == kZero) return re;
  return r;
}

// ---------------------------------------------------------------------------
// Exponent words of FLOATs and FLOATs built from exact integers
// ---------------------------------------------------------------------------

__int128 Exponent(DAG f) { return FloatExponentWide(DagOp(f, 2)); }
DAG Mantissa(DAG f) { return DagOp(f, 1); }
DAG Square(DAG m) { return MultiplyIntegers(m, m, nullptr); }
DAG Product(DAG m, DAG n) { return MultiplyIntegers(m, n, nullptr); }
DAG FloatOf(DAG m, __int128 e) { return newFLOAT(m, IntegerOfWide(e)); }

// A FLOAT quotient with its exponent lowered by e (a fresh node: the shared
// presets are never written).
DAG LowerExponent(DAG q, __int128 e) {
  if (!IsType(q, FLOAT) || IsFloatInfinite(q) || IsFloatUndefined(q) || IsFloatZero(q)) return q;
  return FloatOf(Mantissa(q), Exponent(q) - e);
}

bool HasImmediateExponent(DAG f) { return IsType(f, FLOAT) && IsImmediate(DagOp(f, 2)); }

// The mantissa of a zero FLOAT, read for its sign: the negative-zero word.
bool IsNegativeZero(DAG p) {
  if (IsType(p, FLOAT)) return IsFloatZero(p) && IsNegativeMantissa(DagOp(p, 1));
  if (IsType(p, HFLOAT)) return HFloatValue(p) == 0.0 && std::signbit(HFloatValue(p));
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sums and products
// ---------------------------------------------------------------------------

DAG AddComplexFloats(DAG x, DAG y, _ThreadLocalData *state) {
  if (IsFloatOperand(x) || IsFloatOperand(y)) {
    x = EvaluateOperand(x, state);
    y = EvaluateOperand(y, state);
  }
  if (y == kZero) return x;
  DAG xr = RealPart(x), xi = ImagPart(x), yr = RealPart(y), yi = ImagPart(y);
  if ((IsInfinitePart(xr) || IsInfinitePart(yr)) && (IsInfinitePart(xi) || IsInfinitePart(yi)))
    return ComplexInfinityOfKind(xi);
  auto add = [&](DAG p, DAG q) { return p == kZero ? q : q == kZero ? p : AddNumbers(p, q, state); };
  return Simplify(MakeComplex(add(xr, yr), add(xi, yi)), 1, state);
}

DAG MultiplyComplexParts(DAG x, DAG y, _ThreadLocalData *state) {
  DAG result;
  if (DagLength(x) == 2) {
    DAG b = DagOp(x, 1);
    if (IsImmediate(y) || !IsType(y, COMPLEX)) {
      DAG p = Times(b, y, state);
      if (!IsNumber(p)) return Simplify(new5(DagTypeBits(PROD), p, kOne, ImaginaryUnit, kOne), 1, state);
      result = Complex2(p);
    } else if (DagLength(y) == 2) {
      result = Negate(Times(b, DagOp(y, 1), state), state);
    } else {
      DAG c = DagOp(y, 1), d = DagOp(y, 2);
      bool keep = IsZeroPart(b) && HasUndefinedPart(y);
      DAG re = keep && IsInfinitePart(d) ? c : Negate(Times(d, b, state), state);
      DAG im = keep && IsInfinitePart(c) ? d : Times(b, c, state);
      result = RealAndImaginary(re, im, state);
    }
  } else {
    DAG a = DagOp(x, 1), b = DagOp(x, 2);
    if (IsType(y, COMPLEX) && DagLength(y) == 2) {
      DAG d = DagOp(y, 1);
      bool keep = IsZeroPart(d) && HasUndefinedPart(x);
      DAG re = keep && IsInfinitePart(b) ? a : Negate(Times(b, d, state), state);
      DAG im = keep && IsInfinitePart(a) ? b : Times(a, d, state);
      result = RealAndImaginary(re, im, state);
    } else if (IsType(y, COMPLEX)) {
      DAG c = DagOp(y, 1), d = DagOp(y, 2);
      if (HasZeroPart(x) && HasUndefinedPart(y))
        result = ComplexOf(IsUndefinedPart(c) ? c : d, IsUndefinedPart(d) ? d : c);
      else if (IsComplexZero(y) && HasUndefinedPart(x))
        result = ComplexOf(IsUndefinedPart(a) ? a : b, IsUndefinedPart(b) ? b : a);
      else
        result = MultiplyFullComplex(x, y, state);
    } else {
      DAG re, im;
      if (IsComplexZero(x) || IsImmediate(y) || IsComplexZero(y)) {
        bool keep = IsComplexZero(y) && HasUndefinedPart(x);
        re = keep && IsInfinitePart(a) ? b : Times(a, y, state);
        im = keep && IsInfinitePart(b) ? a : Times(b, y, state);
      } else {
        re = MultiplyPartsKeepingZeros(a, y, state);
        im = MultiplyPartsKeepingZeros(b, y, state);
      }
      result = RealAndImaginary(re, im, state);
    }
  }
  return NormaliseComplex(result);
}

DAG MultiplyComplexFloats(DAG x, DAG y, _ThreadLocalData *state) {
  if (!IsFloatOperand(x) && !IsFloatOperand(y)) return Simplify(MultiplyComplexParts(x, y, state), 1, state);
  x = EvaluateOperand(x, state);
  y = EvaluateOperand(y, state);
  if (!IsType(x, COMPLEX)) return MultiplyNumbers(x, y, state);
  bool hardware = IsType(DagOp(x, 1), HFLOAT) || HoldsHardwareFloat(y);
  DAG product;
  if (!hardware && DagLength(x) == 3 && IsType(y, COMPLEX) && DagLength(y) == 3) {
    WorkingPrecision doubled(2 * CurrentDigits(state), state);
    product = MultiplyComplexParts(x, y, state);
  } else {
    product = MultiplyComplexParts(x, y, state);
  }
  if (IsType(product, COMPLEX) || IsNumber(product)) return RoundResult(product, state);
  return EvalFloat(product);
}

// ---------------------------------------------------------------------------
// Reciprocals
// ---------------------------------------------------------------------------

DAG ReciprocalComplexHFloat(DAG z) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG divideOp = NumericNames[kNameDivide];
  if (IsComplexZero(z)) {
    DAG fallback = DagLength(z) == 2 ? Complex2(IsNegativeZero(DagOp(z, 1)) ? HFloatPlusInfinity : HFloatMinusInfinity)
                                     : ComplexOf(HFloatPlusInfinity, HFloatMinusInfinity);
    return SignalNumericEvent(kNumericDivisionByZero, divideOp, z, nullptr, Simplify(fallback, 1, state), 1);
  }
  DAG minusOne = NewHFloat(-1.0);
  if (DagLength(z) == 2) return Complex2(DivideHFloats(minusOne, ConvertToHardwareFloat(DagOp(z, 1))));
  DAG a = DagOp(z, 1), b = DagOp(z, 2);
  if (IsZeroPart(b)) {
    DAG z0 = IsType(b, HFLOAT) && !std::signbit(HFloatValue(b)) ? HFloatMinusZero : HFloatPlusZero;
    return ComplexOf(DivideHFloats(HFloatOne, ConvertToHardwareFloat(a)), z0);
  }
  if (IsType(a, HFLOAT) && HFloatValue(a) == 0.0) return ComplexOf(a, DivideHFloats(minusOne, ConvertToHardwareFloat(b)));
  if (IsInfinitePart(a) || IsInfinitePart(b)) return HFloatComplexZero;
  if (IsUndefinedFloat(a) || IsUndefinedFloat(b))
    return ComplexOf(IsUndefinedFloat(a) ? a : b, IsUndefinedFloat(b) ? b : a);
  DAG w = NegateNumber(ilog2(z));
  DAG t = Scale2(z, w);
  if (!IsType(t, COMPLEX) || DagLength(t) != 3) return z;
  double tr = HFloatValue(ConvertToHardwareFloat(DagOp(t, 1))), ti = HFloatValue(ConvertToHardwareFloat(DagOp(t, 2)));
  volatile double u = tr * tr + ti * ti;
  volatile double f = 1.0 / u;
  return ComplexOf(Scale2(NewHFloat(f * tr), w), Scale2(NewHFloat(-(f * ti)), w));
}

DAG ReciprocalComplexFloat(DAG z, _ThreadLocalData *state) {
  if (IsType(DagOp(z, 1), HFLOAT)) return ReciprocalComplexHFloat(z);
  int64_t digits = CurrentDigits(state);
  std::optional<WorkingPrecision> raised(std::in_place, digits + 2, state);
  DAG result;
  if (IsComplexZero(z)) {
    DAG fallback = DagLength(z) == 2 ? Complex2(IsNegativeZero(DagOp(z, 1)) ? FloatPlusInfinity : FloatMinusInfinity)
                                     : ComplexOf(FloatPlusInfinity, FloatMinusInfinity);
    raised.reset();
    return SignalNumericEvent(kNumericDivisionByZero, NumericNames[kNameDivide], z, nullptr,
                              Simplify(fallback, 1, state), 1);
  }
  if (DagLength(z) == 2) {
    result = Complex2(DivideFloats(FloatMinusOne, DagOp(z, 1)));
  } else {
    DAG a = SoftwareOperand(DagOp(z, 1)), b = SoftwareOperand(DagOp(z, 2));
    if (IsZeroPart(b)) {
      DAG z0 = IsType(b, FLOAT) && !IsNegativeMantissa(DagOp(b, 1)) ? FloatMinusZero : FloatPlusZero;
      result = ComplexOf(DivideFloats(FloatOne, a), z0);
    } else if (IsZeroPart(a)) {
      result = ComplexOf(a, DivideFloats(FloatMinusOne, b));
    } else if (IsInfinitePart(a) || IsInfinitePart(b)) {
      result = FloatComplexZero;
    } else if (!IsUndefinedPart(a) && !IsUndefinedPart(b)) {
      DAG ma = Mantissa(a), mb = Mantissa(b);
      __int128 ea = Exponent(a), eb = Exponent(b);
      __int128 la = IntegerDecimalLength(ma), lb = IntegerDecimalLength(mb), half = digits / 2;
      if (ea < eb) {
        DAG denominator = half < eb + lb - ea - la ? FloatOf(Square(mb), 0)
                                                   : AddFloats(FloatOf(Square(ma), -2 * (eb - ea)), FloatOf(Square(mb), 0));
        result = ComplexOf(DivideFloats(FloatOf(ma, ea - 2 * eb), denominator),
                           NegateNumber(DivideFloats(FloatOf(mb, -eb), denominator)));
      } else {
        DAG denominator = half < ea + la - eb - lb ? FloatOf(Square(ma), 0)
                                                   : AddFloats(FloatOf(Square(ma), 0), FloatOf(Square(mb), 2 * (eb - ea)));
        result = ComplexOf(DivideFloats(FloatOf(ma, -ea), denominator),
                           NegateNumber(DivideFloats(FloatOf(mb, eb - 2 * ea), denominator)));
      }
    } else {
      result = ComplexOf(IsUndefinedPart(a) ? a : b, IsUndefinedPart(b) ? b : a);
    }
  }
  raised.reset();
  return IsHardwareInEffect(result, state) ? result : EvalFloat(result);
}

DAG ReciprocalExactComplex(DAG z, _ThreadLocalData *state) {
  if (HasInfinitePart(z)) return kZero;
  if (DagLength(z) == 2) {
    DAG b = DagOp(z, 1);
    if (IsUndefinedPart(b)) return z;
    return Complex2(Simplify(new3(DagTypeBits(PROD), Negate(b, state), kMinusOne), 1, state));
  }
  DAG a = DagOp(z, 1), b = DagOp(z, 2);
  if (IsUndefinedPart(a) || IsUndefinedPart(b))
    return ComplexOf(IsUndefinedPart(a) ? a : b, IsUndefinedPart(b) ? b : a);
  DAG n = AddNumbers(MultiplyNumbers(a, a, state), MultiplyNumbers(b, b, state), state);
  DAG re = Simplify(new5(DagTypeBits(PROD), a, kOne, n, kMinusOne), 1, state);
  DAG im = Simplify(new5(DagTypeBits(PROD), Negate(b, state), kOne, n, kMinusOne), 1, state);
  return Simplify(Complex3(re, im), 1, state);
}

// 1/z by the kind of z's first stored part.
DAG ReciprocalComplex(DAG z, _ThreadLocalData *state) {
  DAG first = DagOp(z, 1);
  if (IsType(first, HFLOAT) && UseHardwareFloatsInEffect(state)) return ReciprocalComplexHFloat(z);
  if (IsFloatPart(first)) return ReciprocalComplexFloat(z, state);
  return ReciprocalExactComplex(z, state);
}

// ---------------------------------------------------------------------------
// Quotients
// ---------------------------------------------------------------------------

namespace {

bool IsUndefinedOperand(DAG x) { return x == UndefinedName() || IsUndefinedNumber(x); }

// The reciprocal of the divisor, for a hardware or a software quotient.
DAG DivisorReciprocal(DAG y, bool hardware, _ThreadLocalData *state) {
  return hardware ? ReciprocalComplexHFloat(y) : ReciprocalComplexFloat(y, state);
}

DAG TimesReciprocal(DAG r, DAG x, _ThreadLocalData *state) {
  if (IsType(r, COMPLEX)) return MultiplyComplexParts(r, x, state);
  return MultiplyNumbers(r, x, state);
}

// x / y with an undefined or infinite operand.
DAG DivideSpecial(DAG x, DAG y, bool hardware, _ThreadLocalData *state) {
  if (IsType(x, COMPLEX) && DagLength(x) == 3 && IsUndefinedPart(DagOp(x, 1)) && IsUndefinedPart(DagOp(x, 2))) {
    if (IsComplexZero(y))
      return SignalNumericEvent(kNumericDivisionByZero, NumericNames[kNameDivide], x, y, x, 1);
    return x;
  }
  if (DagLength(y) == 3 && IsUndefinedPart(DagOp(y, 1)) && IsUndefinedPart(DagOp(y, 2))) return y;
  DAG r;
  if (hardware) {
    r = ReciprocalComplexHFloat(y);
  } else {
    WorkingPrecision doubled(2 * CurrentDigits(state), state);
    r = ReciprocalComplex(y, state);
  }
  return TimesReciprocal(r, x, state);
}

// (a + b*I) / (c + d*I) of FLOATs with immediate exponents: the squares are
// made of exact mantissas and scaled so that they never overflow; a divisor
// part more than Digits orders below the other is left out of the denominator.
void DivideExactScaled(DAG a, DAG b, DAG c, DAG d, int64_t digits, DAG *re, DAG *im) {
  DAG ma = Mantissa(a), mb = Mantissa(b), mc = Mantissa(c), md = Mantissa(d);
  __int128 ea = Exponent(a), eb = Exponent(b), ec = Exponent(c), ed = Exponent(d);
  __int128 lc = IntegerDecimalLength(mc), ld = IntegerDecimalLength(md);
  DAG denominator, realNumerator, imaginaryNumerator;
  __int128 lower;
  if (ec < ed) {
    __int128 s = ed - ec;
    denominator = digits < s + ld - lc ? FloatOf(Square(md), 0)
                                       : AddFloats(FloatOf(Square(mc), -2 * s), FloatOf(Square(md), 0));
    realNumerator = AddFloats(FloatOf(Product(ma, mc), ea - s), FloatOf(Product(mb, md), eb));
    imaginaryNumerator = AddFloats(FloatOf(Product(mb, mc), eb - s), NegateNumber(FloatOf(Product(ma, md), ea)));
    lower = ed;
  } else {
    __int128 s = ec - ed;
    denominator = digits < s + lc - ld ? FloatOf(Square(mc), 0)
                                       : AddFloats(FloatOf(Square(mc), 0), FloatOf(Square(md), -2 * s));
    realNumerator = AddFloats(FloatOf(Product(ma, mc), ea), FloatOf(Product(mb, md), eb - s));
    imaginaryNumerator = AddFloats(FloatOf(Product(mb, mc), eb), NegateNumber(FloatOf(Product(ma, md), ea - s)));
    lower = ec;
  }
  *re = LowerExponent(DivideFloats(realNumerator, denominator), lower);
  *im = LowerExponent(DivideFloats(imaginaryNumerator, denominator), lower);
}

// The same for exponents beyond a machine word: the divisor scaled by a power
// of ten first.
void DivideScaledByTen(DAG a, DAG b, DAG y, DAG *re, DAG *im) {
  DAG k = NegateNumber(ilog10(y));
  DAG t = Scale10(y, k);
  DAG tr = RealPart(t), ti = ImagPart(t);
  DAG u = AddFloats(CheckFloatExponent(MultiplyFloats(tr, tr)), CheckFloatExponent(MultiplyFloats(ti, ti)));
  DAG p = DivideFloats(a, u), q = DivideFloats(b, u);
  DAG r = AddFloats(CheckFloatExponent(MultiplyFloats(p, tr)), CheckFloatExponent(MultiplyFloats(q, ti)));
  DAG i = AddFloats(CheckFloatExponent(MultiplyFloats(q, tr)), NegateNumber(CheckFloatExponent(MultiplyFloats(p, ti))));
  DAG scaled = Scale10(Complex3(r, i), k);
  *re = RealPart(scaled);
  *im = ImagPart(scaled);
}

// The same in doubles, the divisor scaled by a power of two.
void DivideHardwareScaled(DAG a, DAG b, DAG c, DAG d, DAG *re, DAG *im) {
  a = ConvertToHardwareFloat(a);
  b = ConvertToHardwareFloat(b);
  c = ConvertToHardwareFloat(c);
  d = ConvertToHardwareFloat(d);
  if (std::isinf(HFloatValue(c)) || std::isinf(HFloatValue(d))) {
    *re = *im = FloatPlusZero;
    return;
  }
  DAG y = Complex3(c, d);
  DAG w = NegateNumber(ilog2(y));
  DAG t = Scale2(y, w);
  DAG tr = ConvertToHardwareFloat(RealPart(t)), ti = ConvertToHardwareFloat(ImagPart(t));
  DAG u = AddHFloats(MultiplyHFloats(tr, tr), MultiplyHFloats(ti, ti));
  DAG p = DivideHFloats(a, u), q = DivideHFloats(b, u);
  DAG r = AddHFloats(MultiplyHFloats(p, tr), MultiplyHFloats(q, ti));
  DAG i = AddHFloats(MultiplyHFloats(q, tr), NegateNumber(MultiplyHFloats(p, ti)));
  DAG scaled = Scale2(Complex3(r, i), w);
  *re = RealPart(scaled);
  *im = ImagPart(scaled);
}

}  // namespace

DAG DivideComplexFloats(DAG x, DAG y, _ThreadLocalData *state) {
  bool xHardware = IsHardwareInEffect(x, state), yHardware = IsHardwareInEffect(y, state);
  if (!xHardware) x = EvalFloat(x);
  if (!yHardware) y = EvalFloat(y);
  if (!IsType(y, COMPLEX)) y = Complex3(y, kZero);
  bool hardware = xHardware && yHardware;
  if (IsUndefinedOperand(x) || IsUndefinedOperand(y) || IsInfinite(x) || IsInfinite(y))
    return DivideSpecial(x, y, hardware, state);
  int64_t digits = CurrentDigits(state);
  std::optional<WorkingPrecision> doubled;
  if (IsType(x, COMPLEX) && DagLength(x) == 3) {
    if (!hardware) doubled.emplace(2 * digits, state);
    if (IsComplexZero(y)) {
      doubled.reset();
      DAG r = DivisorReciprocal(y, hardware, state);
      return Simplify(MultiplyComplexFloats(x, r, state), 1, state);
    }
    DAG a = DagOp(x, 1), b = DagOp(x, 2), re, im;
    if (DagLength(y) == 2) {
      DAG d = DagOp(y, 1);
      re = DivideFloats(b, d);
      im = NegateNumber(DivideFloats(a, d));
    } else {
      DAG c = DagOp(y, 1), d = DagOp(y, 2);
      if (IsZeroPart(d)) {
        re = DivideFloats(a, c);
        if (IsZeroPart(a)) re = AddFloats(re, MultiplyFloats(b, d));
        im = DivideFloats(b, c);
        if (IsZeroPart(b)) im = AddFloats(im, MultiplyFloats(a, NegateNumber(d)));
      } else if (IsZeroPart(c)) {
        re = DivideFloats(b, d);
        if (IsZeroPart(b)) re = AddFloats(re, MultiplyFloats(a, c));
        im = IsZeroPart(a) ? AddFloats(DivideFloats(a, NegateNumber(d)), MultiplyFloats(b, c))
                           : NegateNumber(DivideFloats(a, d));
      } else if (IsType(a, HFLOAT) || IsType(b, HFLOAT) || IsType(c, HFLOAT) || IsType(d, HFLOAT)) {
        DivideHardwareScaled(a, b, c, d, &re, &im);
      } else if (HasImmediateExponent(a) && HasImmediateExponent(b) && HasImmediateExponent(c) &&
                 HasImmediateExponent(d)) {
        DivideExactScaled(a, b, c, d, digits, &re, &im);
      } else {
        DivideScaledByTen(a, b, y, &re, &im);
      }
    }
    doubled.reset();
    return Simplify(Complex3(RoundPart(re, state), RoundPart(im, state)), 1, state);
  }
  DAG r, product;
  {
    std::optional<WorkingPrecision> raised;
    if (hardware) {
      r = ReciprocalComplexHFloat(y);
    } else {
      raised.emplace(2 * digits, state);
      r = ReciprocalComplexFloat(y, state);
      raised->Set(digits + 2);
    }
    if (IsType(x, COMPLEX))
      product = TimesReciprocal(x, r, state);
    else if (IsType(r, COMPLEX) && DagLength(r) == 2)
      product = NormaliseComplex(Complex2(MultiplyNumbers(x, DagOp(r, 1), state)));
    else
      product = TimesReciprocal(r, x, state);
  }
  return hardware && UseHardwareFloatsInEffect(state) ? product : EvalFloat(product);
}

// ---------------------------------------------------------------------------
// Integer powers
// ---------------------------------------------------------------------------

namespace {

DAG PowerComplexHFloatBySquaring(DAG z, uint64_t k, _ThreadLocalData *state) {
  if (k == 1) return z;
  DAG r = PowerComplexHFloatBySquaring(z, k / 2, state);
  r = MultiplyNumbers(r, r, state);
  return k % 2 == 1 ? MultiplyComplexFloats(z, r, state) : r;
}

// One guard digit more at every third level of the squaring.
DAG PowerComplexFloatBySquaring(DAG z, uint64_t k, int level, _ThreadLocalData *state) {
  if (k == 1) return z;
  DAG r;
  {
    std::optional<WorkingPrecision> raised;
    if (level % 3 == 0) raised.emplace(CurrentDigits(state) + (level == 0 ? 3 : 1), state);
    r = PowerComplexFloatBySquaring(z, k / 2, level + 1, state);
    r = MultiplyNumbers(r, r, state);
    if (k % 2 == 1) r = MultiplyComplexFloats(z, r, state);
  }
  if (level == 0 && !IsHardwareInEffect(r, state)) r = EvalFloat(r);
  return r;
}

DAG SquareExact(DAG r, _ThreadLocalData *state) {
  if (r == InfinityName() || IsNegativeInfinitySum(r)) return InfinityName();
  return MultiplyNumbers(r, r, state);
}

DAG PowerExactComplexBySquaring(DAG z, uint64_t k, _ThreadLocalData *state) {
  if (k == 1) return z;
  DAG q = SquareExact(PowerExactComplexBySquaring(z, k / 2, state), state);
  return k % 2 == 1 ? MultiplyNumbers(z, q, state) : q;
}

enum ComplexKind { kHardwareComplex, kSoftwareComplex, kExactComplex };

ComplexKind KindOfComplex(DAG z, _ThreadLocalData *state) {
  DAG first = FirstPart(z);
  if (IsType(first, HFLOAT)) return UseHardwareFloatsInEffect(state) ? kHardwareComplex : kSoftwareComplex;
  return IsType(first, FLOAT) ? kSoftwareComplex : kExactComplex;
}

DAG ReciprocalOfPower(DAG p, ComplexKind kind, _ThreadLocalData *state) {
  if (IsType(p, COMPLEX)) {
    switch (kind) {
      case kHardwareComplex: return ReciprocalComplexHFloat(p);
      case kSoftwareComplex: return ReciprocalComplexFloat(p, state);
      default: return ReciprocalExactComplex(p, state);
    }
  }
  if (IsNumber(p)) {
    if (DAG r = PowerNumberByWord(p, -1)) return r;
    if (IsUndefinedOperand(p)) return p;
    return kZero;
  }
  return Simplify(new3(DagTypeBits(PROD), p, kMinusOne), 1, state);
}

// A real base (the product simplifier hands over any factor beside complex
// ones): its power by a word, the extended values by repeated products.
DAG PowerOfRealNumber(DAG z, int64_t k, _ThreadLocalData *state) {
  if (IsNumber(z))
    if (DAG r = PowerNumberByWord(z, k)) return r;
  uint64_t m = k < 0 ? 0 - (uint64_t)k : (uint64_t)k;
  DAG result = kOne, square = z;
  while (m != 0) {
    if (m & 1) result = Times(result, square, state);
    m >>= 1;
    if (m != 0) square = Times(square, square, state);
  }
  return k > 0 ? result : ReciprocalOfPower(result, kExactComplex, state);
}

}  // namespace

DAG PowerComplexFloatInt(DAG z, DAG n, _ThreadLocalData *state) {
  ComplexKind kind = KindOfComplex(z, state);
  DAG powerOp = NumericNames[kNamePower];
  DAG undefinedPair = ComplexUndefined;
  bool fits = FitIntoWord(n);
  int64_t k = fits ? IntegerValue(n) : 0;
  if (!fits || k == INT64_MIN) {
    int event = IsNegativeNumber(n) ? kNumericUnderflow : kNumericOverflow;
    return SignalNumericEvent(event, powerOp, z, n, undefinedPair, 0);
  }
  if (k == 0) return kOne;
  if (!IsType(z, COMPLEX)) return PowerOfRealNumber(z, k, state);
  if (DagLength(z) == 3 && IsInfinitePart(DagOp(z, 1)) && IsInfinitePart(DagOp(z, 2))) {
    if (k > 0) return z;
    switch (kind) {
      case kHardwareComplex: return HFloatComplexZero;
      case kSoftwareComplex: return FloatComplexZero;
      default: return kZero;
    }
  }
  uint64_t m = k < 0 ? 0 - (uint64_t)k : (uint64_t)k;
  uint64_t h = m / 2;
  DAG power;
  if (m == 1) {
    power = kind == kSoftwareComplex ? EvalFloat(z) : z;
  } else if (kind == kHardwareComplex) {
    DAG r = PowerComplexHFloatBySquaring(z, h, state);
    DAG s = MultiplyNumbers(r, r, state);
    power = Simplify(m % 2 == 1 ? MultiplyComplexFloats(z, s, state) : s, 1, state);
  } else if (kind == kSoftwareComplex) {
    z = EvalFloat(z);
    DAG s;
    {
      WorkingPrecision raised(CurrentDigits(state) + 3, state);
      DAG r = PowerComplexFloatBySquaring(z, h, 1, state);
      s = MultiplyNumbers(r, r, state);
      if (m % 2 == 1) s = MultiplyComplexFloats(z, s, state);
    }
    if (!IsHardwareInEffect(s, state)) s = EvalFloat(s);
    power = Simplify(s, 1, state);
  } else {
    DAG s = SquareExact(PowerExactComplexBySquaring(z, h, state), state);
    power = m % 2 == 1 ? MultiplyNumbers(z, s, state) : s;
  }
  if (k > 0) return power;
  return ReciprocalOfPower(power, kind, state);
}

// ---------------------------------------------------------------------------
// Modulus
// ---------------------------------------------------------------------------

namespace {

DAG AbsHardwareComplex(DAG z) {
  DAG re = DagOp(z, 1), im = DagOp(z, 2);
  double x = ConvertNumberToDouble(re), y = ConvertNumberToDouble(im);
  if (std::isinf(x) || std::isinf(y)) return HFloatPlusInfinity;
  if (IsUndefinedFloat(re)) return re;
  if (IsUndefinedFloat(im)) return im;
  if (x == 0.0) return y > 0 ? im : y == 0 ? HFloatPlusZero : NewHFloat(-y);
  if (y == 0.0) return x > 0 ? re : NewHFloat(-x);
  double u = std::fabs(y) <= std::fabs(x) ? x : y, v = std::fabs(y) <= std::fabs(x) ? y : x;
  int32_t e = BinaryExponentOfDouble(u);
  if (e <= 511 && e >= -510) {
    volatile double sum = u * u + v * v;
    return NewHFloat(std::sqrt(sum));
  }
  // Scaled to the magnitude of 1, so that neither square overflows nor sinks
  // below the normal range (a larger part scaled only to 2^511 could still
  // square beyond the largest double).
  int32_t s = e;
  double us = ScaleDoubleByPowerOfTwo(u, -s), vs = ScaleDoubleByPowerOfTwo(v, -s);
  volatile double sum = us * us + vs * vs;
  return NewHFloat(ScaleDoubleByPowerOfTwo(std::sqrt(sum), s));
}

}  // namespace

DAG AbsComplexFloat(DAG z, _ThreadLocalData *state) {
  if (!IsHardwareInEffect(z, state)) z = EvalFloat(z);
  if (!IsType(z, COMPLEX)) return AbsNumber(z);
  if (DagLength(z) == 2) return AbsNumber(DagOp(z, 1));
  if (IsType(DagOp(z, 1), HFLOAT)) return AbsHardwareComplex(z);
  DAG re = SoftwareOperand(DagOp(z, 1)), im = SoftwareOperand(DagOp(z, 2));
  if (!IsType(re, FLOAT) || !IsType(im, FLOAT)) return AbsNumber(z);
  if (IsFloatInfinite(re) || IsFloatInfinite(im)) return FloatPlusInfinity;
  if (IsFloatUndefined(re)) return re;
  if (IsFloatUndefined(im)) return im;
  if (IsFloatZero(re)) return AbsNumber(im);
  if (IsFloatZero(im)) return AbsNumber(re);
  bool realHigher = Exponent(re) >= Exponent(im);
  DAG high = realHigher ? re : im, low = realHigher ? im : re;
  DAG mh = Mantissa(high), ml = Mantissa(low);
  __int128 eh = Exponent(high), el = Exponent(low);
  int64_t digits = CurrentDigits(state);
  if (digits / 2 < IntegerDecimalLength(mh) + eh - el - IntegerDecimalLength(ml))
    return FloatOf(AbsNumber(mh), eh);
  DAG root;
  {
    WorkingPrecision raised(digits + 2, state);
    DAG s = AddNumbers(FloatOf(Square(mh), 0), FloatOf(Square(ml), 2 * el - 2 * eh), state);
    DAG r = SquareRootFloat(s);
    root = IsType(r, FLOAT) && !IsFloatInfinite(r) && !IsFloatUndefined(r) && !IsFloatZero(r)
               ? FloatOf(Mantissa(r), Exponent(r) + eh)
               : r;
  }
  return IsHardwareInEffect(root, state) ? root : EvalFloat(root);
}
