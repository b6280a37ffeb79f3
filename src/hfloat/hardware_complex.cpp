// Hardware complex values: the numeric events of hardware arithmetic (the
// handler decides the result), a value as an expression, and the exported
// product, quotient and modulus, which keep a real value real and an
// imaginary one imaginary and treat an exact zero part as a strong zero.
#include <algorithm>
#include <cmath>

#include "eval/errors.h"
#include "eval/eval.h"
#include "builtins/builtin_cases.h"
#include "hfloat/evalhf.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

// The exponents below which the squares of a modulus or a reciprocal can
// neither overflow nor lose the smaller part to underflow.
constexpr int32_t kSquareExponentLimit = 510;

constexpr ComplexFloat64 kNoValue{kIEEENilZero, kIEEENilZero};

DAG TimesName() { return NumericNames[kNameTimes]; }
DAG DivideName() { return NumericNames[kNameDivide]; }

bool HasNaNPart(ComplexFloat64 z) { return IsNaNPart(z.re) || IsNaNPart(z.im); }
bool HasInfiniteOrNaNPart(ComplexFloat64 z) {
  return IsInfinitePart(z.re) || IsInfinitePart(z.im) || IsNaNPart(z.re) || IsNaNPart(z.im);
}

// The product of two parts with strong zeros: a zero times anything,
// infinity and NaN included, is a zero signed by both operands.
double MultiplyHardwareParts(double x, double y) {
  if (IsAbsentPart(x)) return x;
  if (IsAbsentPart(y)) return y;
  bool xZero = IsZeroPart(x), yZero = IsZeroPart(y);
  if (xZero && IsNaNPart(y)) return x;
  if (yZero && IsNaNPart(x)) return y;
  if (xZero || yZero) return std::signbit(x) != std::signbit(y) ? -0.0 : 0.0;
  return x * y;
}

ComplexFloat64 ProductByCases(ComplexFloat64 &a, ComplexFloat64 &b) {
  double ar = a.re, ai = a.im, br = b.re, bi = b.im;
  if ((ar == 0.0 && ai == 0.0 && HasInfiniteOrNaNPart(b)) || (br == 0.0 && bi == 0.0 && HasInfiniteOrNaNPart(a)))
    return {kIEEEQuietNaN, kIEEEQuietNaN};
  if (IsAbsentPart(ai)) {
    if (IsAbsentPart(ar)) a.re = ar = 0.0;
    if (IsAbsentPart(bi)) return {ar * (IsAbsentPart(br) ? 0.0 : br), kIEEENilZero};
    if (IsAbsentPart(br)) return {kIEEENilZero, ar * bi};
    if (ar == 0.0) return {br * ar, ar * bi};
    return {MultiplyHardwareParts(ar, br), MultiplyHardwareParts(ar, bi)};
  }
  if (IsAbsentPart(bi)) {
    if (IsAbsentPart(br)) b.re = br = 0.0;
    if (IsAbsentPart(ar)) return {kIEEENilZero, br * ai};
    if (br == 0.0) return {ar * br, ai * br};
    return {MultiplyHardwareParts(ar, br), MultiplyHardwareParts(ai, br)};
  }
  if (IsAbsentPart(ar)) {
    if (IsAbsentPart(br)) return {-ai * bi, kIEEENilZero};
    if (ai == 0.0) return {-ai * bi, ai * br};
    return {-MultiplyHardwareParts(ai, bi), MultiplyHardwareParts(ai, br)};
  }
  if (IsAbsentPart(br)) {
    if (bi == 0.0) return {-ai * bi, ar * bi};
    return {-MultiplyHardwareParts(ai, bi), MultiplyHardwareParts(ar, bi)};
  }
  if (ar == 0.0 || ai == 0.0 || br == 0.0 || bi == 0.0)
    return {MultiplyHardwareParts(ar, br) - MultiplyHardwareParts(ai, bi),
            MultiplyHardwareParts(ai, br) + MultiplyHardwareParts(ar, bi)};
  if ((IsNaNPart(ar) && IsNaNPart(ai)) || (IsNaNPart(br) && IsNaNPart(bi))) return {kIEEEQuietNaN, kIEEEQuietNaN};
  bool anyInfinite = IsInfinitePart(ar) || IsInfinitePart(ai) || IsInfinitePart(br) || IsInfinitePart(bi);
  if (HasNaNPart(a) || HasNaNPart(b))
    return anyInfinite ? ComplexFloat64{kIEEEPosInfinity, kIEEEPosInfinity}
                       : ComplexFloat64{kIEEEQuietNaN, kIEEEQuietNaN};
  // Complex infinity, whatever the direction.
  if (anyInfinite) return {kIEEEPosInfinity, kIEEEPosInfinity};
  return {ar * br - ai * bi, ar * bi + br * ai};
}

// A NaN divisor part N: the parts of the dividend it reaches become N
// (the zero parts when the dividend is zero, else the nonzero ones); with
// swap the dividend's imaginary part lands in the real part.
ComplexFloat64 DivideByNaN(ComplexFloat64 a, double n, bool swap) {
  double re = a.re, im = a.im;
  bool zeroDividend = IsZeroOrAbsentPart(re) && IsZeroOrAbsentPart(im);
  auto part = [&](double x) {
    if (IsAbsentPart(x)) return x;
    if (zeroDividend) return IsZeroPart(x) ? n : x;
    return IsZeroPart(x) ? x : n;
  };
  re = part(re);
  im = part(im);
  return swap ? ComplexFloat64{im, re} : ComplexFloat64{re, im};
}

double Quotient(double x, double y) { return IsAbsentPart(x) ? x : x / y; }

// A quotient computed part by part: a NaN that no operand had is invalid.
ComplexFloat64 CheckedQuotient(ComplexFloat64 a, ComplexFloat64 b, ComplexFloat64 q) {
  if (HasNaNPart(q) && !HasNaNPart(a) && !HasNaNPart(b))
    return RaiseHardwareFloatEvent(kNumericInvalidOperation, DivideName(), a, b, q);
  return q;
}

ComplexFloat64 DivisionByZero(ComplexFloat64 a, ComplexFloat64 b, ComplexFloat64 infinity) {
  ComplexFloat64 d = hfb_MUL(a, infinity);
  return RaiseHardwareFloatEvent(kNumericDivisionByZero, DivideName(), a, b, d);
}

ComplexFloat64 ReciprocalOfFull(double br, double bi) {
  if (IsZeroPart(bi)) return {1.0 / br, -bi};
  if (IsZeroPart(br)) return {br, -1.0 / bi};
  if (IsInfinitePart(br) || IsInfinitePart(bi)) return {0.0, 0.0};
  if (IsNaNPart(br) || IsNaNPart(bi)) return {kIEEEQuietNaN, kIEEEQuietNaN};
  int32_t er = BinaryExponentOfDouble(br), ei = BinaryExponentOfDouble(bi);
  if (er > -kSquareExponentLimit && er < kSquareExponentLimit && ei > -kSquareExponentLimit &&
      ei < kSquareExponentLimit) {
    double s = br * br + bi * bi;
    return {br / s, -bi / s};
  }
  // Smith's method: the ratio of the parts keeps the squares in range.
  if (er > ei) {
    double t = bi / br, s = bi * t + br;
    return {1.0 / s, -t / s};
  }
  double t = br / bi, s = br * t + bi;
  return {t / s, -1.0 / s};
}

}  // namespace

// ---------------------------------------------------------------------------
// Numeric events
// ---------------------------------------------------------------------------

ComplexFloat64 RaiseHardwareFloatEvent(int event, DAG operatorName, ComplexFloat64 a, ComplexFloat64 b,
                                       ComplexFloat64 defaultValue) {
  _ThreadLocalData *state = CurrentThreadState();
  if (state->numericEventsOn == 0) return defaultValue;
  SetNumericEventStatus(event, 1);
  SetNumericEventLocation(operatorName, state);
  DAG handler = CurrentNumericEventHandler(event, state);
  if (handler == naminstall("default")) return defaultValue;
  if (handler == naminstall("exception")) RaiseNumericException(event);
  DAG value = handler;
  if (IsType(handler, PROC)) {
    bool unary = IsAbsentPart(b.re) && IsAbsentPart(b.im);
    DAG first = ComplexFloat64ToDag(a);
    DAG operands = unary ? new2(DagTypeBits(EXPSEQ), first)
                         : new3(DagTypeBits(EXPSEQ), first, ComplexFloat64ToDag(b));
    DAG list = new2(DagTypeBits(LIST), operands);
    DAG arguments = new4(DagTypeBits(EXPSEQ), operatorName, list, ComplexFloat64ToDag(defaultValue));
    value = Simplify(eval(newFUNCTION(handler, arguments), nullptr, state), 1, state);
    // The handler ran in the ordinary evaluator and may have assigned names
    // that the leaf memo holds.
    ClearEvalhfLeafMemo(state);
  }
  // Only a software float or a complex value is an answer here; an exact
  // number or a hardware float from the handler is refused like any other.
  if (!IsType(value, FLOAT) && !IsType(value, COMPLEX)) KernelException(kMsgHandlerNotNumeric, value);
  EvalhfResult r;
  EvaluateHardwareScalar(value, &r, state);
  return EvalhfComplex(r);
}

ComplexFloat64 RaiseUnaryHardwareFloatEvent(int event, DAG operatorName, ComplexFloat64 a,
                                            ComplexFloat64 defaultValue) {
  return RaiseHardwareFloatEvent(event, operatorName, a, kNoValue, defaultValue);
}

DAG ComplexFloat64ToDag(ComplexFloat64 z) {
  if (IsAbsentPart(z.im)) return HardwareToDefaultFloat(z.re);
  if (IsAbsentPart(z.re)) return new2(DagTypeBits(COMPLEX), HardwareToDefaultFloat(z.im));
  DAG re = HardwareToDefaultFloat(z.re);
  return new3(DagTypeBits(COMPLEX), re, HardwareToDefaultFloat(z.im));
}

// ---------------------------------------------------------------------------
// Product, quotient and modulus
// ---------------------------------------------------------------------------

ComplexFloat64 hfb_MUL(ComplexFloat64 a, ComplexFloat64 b) {
  // Two real values whose product is a number: the plain product.
  if (IsAbsentPart(a.im) && IsAbsentPart(b.im)) {
    double p = a.re * b.re;
    if (p == p) return {p, kIEEENilZero};
  }
  // One times anything is that thing, NaN parts and all.
  if (IsAbsentPart(a.im) && a.re == 1.0) return b;
  ComplexFloat64 p = ProductByCases(a, b);
  if (HasNaNPart(p) && !HasNaNPart(a) && !HasNaNPart(b))
    return RaiseHardwareFloatEvent(kNumericInvalidOperation, TimesName(), a, b, p);
  return p;
}

ComplexFloat64 hfb_DIV(ComplexFloat64 a, ComplexFloat64 b) {
  double br = b.re, bi = b.im;
  // A real value by a nonzero real divisor, the quotient a number: the plain quotient.
  if (IsAbsentPart(a.im) && IsAbsentPart(bi) && br != 0.0) {
    double q = a.re / br;
    if (q == q) return {q, kIEEENilZero};
  }
  if (IsAbsentPart(bi)) {
    if (IsZeroOrAbsentPart(br))
      return DivisionByZero(a, b, {std::copysign(kIEEEPosInfinity, IsAbsentPart(br) ? 1.0 : br), kIEEENilZero});
    if (IsNaNPart(br)) return DivideByNaN(a, br, false);
    return CheckedQuotient(a, b, {Quotient(a.re, br), Quotient(a.im, br)});
  }
  if (IsAbsentPart(br)) {
    if (IsZeroPart(bi)) return DivisionByZero(a, b, {kIEEENilZero, -std::copysign(kIEEEPosInfinity, bi)});
    if (IsNaNPart(bi)) return DivideByNaN(a, bi, true);
    double re = IsAbsentPart(a.im) ? kIEEENilZero : a.im / bi;
    double im = IsAbsentPart(a.re) ? kIEEENilZero : -a.re / bi;
    return CheckedQuotient(a, b, {re, im});
  }
  if (IsZeroPart(br) && IsZeroPart(bi)) return DivisionByZero(a, b, {kIEEEPosInfinity, kIEEEPosInfinity});
  ComplexFloat64 w = ReciprocalOfFull(br, bi);
  if (a.re == 1.0 && IsZeroOrAbsentPart(a.im)) return w;
  return hfb_MUL(a, w);
}

ComplexFloat64 hfu_abs(ComplexFloat64 z) {
  double x = z.re, y = z.im;
  if (IsZeroOrAbsentPart(y)) return {IsAbsentPart(x) ? 0.0 : std::fabs(x), kIEEENilZero};
  if (IsZeroOrAbsentPart(x)) return {std::fabs(y), kIEEENilZero};
  if (IsInfinitePart(x) || IsInfinitePart(y)) return {kIEEEPosInfinity, kIEEENilZero};
  if (IsNaNPart(x) || IsNaNPart(y)) return {kIEEEQuietNaN, kIEEENilZero};
  int32_t e = std::max(BinaryExponentOfDouble(x), BinaryExponentOfDouble(y));
  if (e > -kSquareExponentLimit && e < kSquareExponentLimit) return {std::sqrt(x * x + y * y), kIEEENilZero};
  double xs = ScaleDoubleByPowerOfTwo(std::fabs(x), -e), ys = ScaleDoubleByPowerOfTwo(std::fabs(y), -e);
  return {ScaleDoubleByPowerOfTwo(std::sqrt(xs * xs + ys * ys), e), kIEEENilZero};
}
