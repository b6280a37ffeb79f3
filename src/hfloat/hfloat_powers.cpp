// Powers x^y with a hardware base or exponent outside evalhf. A real base and
// a real exponent take the real power: IEEE special values are settled first,
// a negative base with a non-integer exponent gives a complex value through
// the real_to_complex event, and the runtime library's pow runs between a
// flag clear and the flag reads that become the underflow, overflow and
// inexact events. Everything else is the complex power: ordinary operands by
// exact rules for real and imaginary cases and by the polar formula, special
// operands (zero, infinite and NaN parts) by repeated products, reciprocals
// and the complex presets.
#include <cmath>

#include "numbers/float_internal.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

// ---------------------------------------------------------------------------
// Classes of doubles and the values built from them
// ---------------------------------------------------------------------------

// NaN: any NaN but the no-imaginary-part pattern, which reads as a zero.
bool IsNaN(double v) { return std::isnan(v) && !IsNilZeroPattern(v); }
double Realized(double v) { return IsNilZeroPattern(v) ? 0.0 : v; }
bool IsIntegral(double v) { return std::isfinite(v) && v == std::rint(v); }
bool IsOddIntegral(double v) { return IsIntegral(v) && std::fmod(v, 2.0) != 0.0; }
// b - 1/2 an integer (b itself not one): the half-integers.
bool IsHalfIntegral(double v) { return std::isfinite(v) && !IsIntegral(v) && IsIntegral(v - 0.5); }
// The sign of the imaginary unit in i^(2b) for a half-integer b: -1 when
// (b - 1/2) is odd.
bool HalfPowerIsNegative(double v) { return std::fmod(v - 0.5, 2.0) != 0.0; }

DAG Caret() { return NumericNames[kNameCaret]; }
_ThreadLocalData *State() { return CurrentThreadState(); }

DAG Simplified(DAG r) {
  if (!IsNode(r) || IsSimplified(r)) return r;
  return Simplify(r, 1, State());
}

DAG HFloat(double v) {
  if (IsNaN(v)) return HFloatUndefined;
  return NewHFloat(v);
}
DAG Complex2(DAG im) { return Simplified(new2(DagTypeBits(COMPLEX), im)); }
DAG Complex3(DAG re, DAG im) { return Simplified(new3(DagTypeBits(COMPLEX), re, im)); }
DAG ComplexOfDoubles(double re, double im) { return Complex3(HFloat(re), HFloat(im)); }
DAG ImaginaryOf(double im) { return Complex2(HFloat(im)); }

// The hardware complex presets: both parts equal, the shared constants.
DAG HardwareComplexZero() { return HFloatComplexZero; }
DAG HardwareComplexInfinity() { return HFloatComplexInfinity; }
DAG HardwareComplexUndefined() { return HFloatComplexUndefined; }
DAG ComplexOne() { return Complex3(HFloatOne, HFloatPlusZero); }

DAG Event(int kind, DAG x, DAG y, DAG fallback) { return SignalNumericEvent(kind, Caret(), x, y, fallback, 0); }
DAG RealToComplex(DAG x, DAG y, DAG fallback) { return Event(kNumericRealToComplex, x, y, fallback); }
DAG InvalidOperation(DAG x, DAG y, DAG fallback) { return Event(kNumericInvalidOperation, x, y, fallback); }
DAG DivisionByZero(DAG x, DAG y, DAG fallback) { return Event(kNumericDivisionByZero, x, y, fallback); }

// pow between a flag clear and the flag reads.
double FencedPow(double a, double b) {
  volatile double p = a, q = b;
  ClearFPUExceptions();
  volatile double r = std::pow(p, q);
  asm volatile("" ::: "memory");
  return r;
}

// The event tail of the hardware arithmetic for flags taken right after the
// computation: allocations and the handlers of events signalled since then
// computed in doubles too.
DAG EventTail(DAG x, DAG y, DAG value, const FPUExceptionFlags &flags) {
  PutBackFPUExceptions(flags);
  return SignalHFloatEvents(x, y, value, Caret());
}

// ---------------------------------------------------------------------------
// A hardware value as its two parts
// ---------------------------------------------------------------------------

// x = re + im*I as doubles; a missing part is +0. `real`: an HFLOAT (no
// imaginary part stored); `imaginaryOnly`: a COMPLEX of one part.
struct Parts {
  double re = 0.0, im = 0.0;
  bool real = false, imaginaryOnly = false;
};

double PartDouble(DAG p) { return Realized(IsType(p, HFLOAT) ? HFloatValue(p) : ConvertNumberToDouble(p)); }

Parts PartsOf(DAG x) {
  Parts p;
  if (!IsType(x, COMPLEX)) {
    p.re = PartDouble(x);
    p.real = true;
  } else if (DagLength(x) == 2) {
    p.im = PartDouble(DagOp(x, 1));
    p.imaginaryOnly = true;
  } else {
    p.re = PartDouble(DagOp(x, 1));
    p.im = PartDouble(DagOp(x, 2));
  }
  return p;
}

bool HasNaN(const Parts &p) { return IsNaN(p.re) || IsNaN(p.im); }
bool HasInfinite(const Parts &p) { return std::isinf(p.re) || std::isinf(p.im); }
bool IsFinite(const Parts &p) { return std::isfinite(p.re) && std::isfinite(p.im); }
bool IsZero(const Parts &p) { return p.re == 0.0 && p.im == 0.0; }
// A real value: no imaginary part, or a zero one.
bool HasRealValue(const Parts &p) { return !p.imaginaryOnly && p.im == 0.0; }

// |x| of hardware parts, without overflow in the squares.
double Modulus(const Parts &p) {
  if (p.real) return std::fabs(p.re);
  if (p.imaginaryOnly) return std::fabs(p.im);
  return std::hypot(p.re, p.im);
}

DAG NormaliseComplex(DAG r) { return AddComplexFloats(r, HardwareComplexZero(), State()); }

}  // namespace

// ---------------------------------------------------------------------------
// exp of the exponent times log x where the parts are special
// ---------------------------------------------------------------------------

DAG ComplexPowerSpecialValue(double a, double b) {
  bool zeroB = b == 0.0, finiteB = std::isfinite(b);
  if (a == HUGE_VAL) {
    if (zeroB) return Complex3(HFloatPlusInfinity, HFloatPlusZero);
    if (finiteB) return HardwareComplexInfinity();
    return HardwareComplexUndefined();
  }
  if (std::isfinite(a)) {
    if (zeroB) return ComplexOne();
    return HardwareComplexUndefined();
  }
  if (a == -HUGE_VAL && finiteB) return HardwareComplexZero();
  if (IsNaN(a) && zeroB) return Complex3(HFloatUndefined, std::signbit(b) ? HFloatMinusZero : HFloatPlusZero);
  return HardwareComplexUndefined();
}

// ---------------------------------------------------------------------------
// The real power
// ---------------------------------------------------------------------------

DAG RealPowerHFloat(DAG x, DAG y) {
  double a = Realized(HFloatValue(x)), b = Realized(HFloatValue(y));
  bool nanB = IsNaN(b), zeroB = b == 0.0;
  auto both = [](DAG v) { return Complex3(v, v); };
  // 1. A NaN base.
  if (IsNaN(a)) return IsIntegral(b) ? x : RealToComplex(x, y, both(x));
  // 2. +infinity.
  if (a == HUGE_VAL) {
    if (nanB) return y;
    if (zeroB) return InvalidOperation(x, y, HFloatUndefined);
    return b > 0 ? HFloatPlusInfinity : HFloatPlusZero;
  }
  // 3. -infinity: real only for integer exponents.
  if (a == -HUGE_VAL) {
    if (nanB) return RealToComplex(x, y, both(y));
    if (zeroB) return InvalidOperation(x, y, HFloatUndefined);
    if (b == HUGE_VAL) return RealToComplex(x, y, HardwareComplexInfinity());
    if (b == -HUGE_VAL) return RealToComplex(x, y, HardwareComplexZero());
    bool large = b > 0;
    if (IsIntegral(b)) {
      bool odd = IsOddIntegral(b);
      if (large) return odd ? HFloatMinusInfinity : HFloatPlusInfinity;
      return odd ? HFloatMinusZero : HFloatPlusZero;
    }
    if (IsHalfIntegral(b)) {
      double magnitude = large ? HUGE_VAL : 0.0;
      return RealToComplex(x, y, ImaginaryOf(HalfPowerIsNegative(b) ? -magnitude : magnitude));
    }
    return RealToComplex(x, y, large ? HardwareComplexInfinity() : HardwareComplexZero());
  }
  // 4. +0.
  if (a == 0.0 && !std::signbit(a)) {
    if (nanB) return y;
    if (zeroB) return InvalidOperation(x, y, HFloatUndefined);
    if (b < 0) return DivisionByZero(x, y, HFloatPlusInfinity);
    return HFloatPlusZero;
  }
  // 5. -0.
  if (a == 0.0) {
    if (nanB) return RealToComplex(x, y, both(y));
    if (zeroB) return InvalidOperation(x, y, HFloatUndefined);
    if (b == HUGE_VAL) return RealToComplex(x, y, HardwareComplexZero());
    if (b > 0) {
      if (IsIntegral(b)) return IsOddIntegral(b) ? HFloatMinusZero : HFloatPlusZero;
      if (IsHalfIntegral(b)) return RealToComplex(x, y, ImaginaryOf(HalfPowerIsNegative(b) ? -0.0 : 0.0));
      return RealToComplex(x, y, HardwareComplexZero());
    }
    // b < 0, -infinity included (an infinite exponent is no integer).
    if (IsIntegral(b)) return DivisionByZero(x, y, IsOddIntegral(b) ? HFloatMinusInfinity : HFloatPlusInfinity);
    DAG pole = IsHalfIntegral(b) ? ImaginaryOf(HalfPowerIsNegative(b) ? -HUGE_VAL : HUGE_VAL)
                                 : HardwareComplexInfinity();
    return DivisionByZero(x, y, RealToComplex(x, y, pole));
  }
  // 6. A finite negative base.
  if (a < 0) {
    if (std::isinf(b)) {
      if (a == -1.0) return InvalidOperation(x, y, RealToComplex(x, y, HardwareComplexUndefined()));
      bool grows = (a < -1.0) == (b > 0);
      return RealToComplex(x, y, grows ? HardwareComplexInfinity() : HardwareComplexZero());
    }
    if (zeroB) return HFloatOne;
    if (nanB) return RealToComplex(x, y, both(y));
    if (IsIntegral(b)) {
      double p = FencedPow(-a, b);
      FPUExceptionFlags flags = TakeFPUExceptions();
      return EventTail(x, y, HFloat(IsOddIntegral(b) ? -p : p), flags);
    }
    double u = FencedPow(-a, b);
    DAG value;
    FPUExceptionFlags flags;
    if (IsHalfIntegral(b)) {
      flags = TakeFPUExceptions();
      value = ImaginaryOf(HalfPowerIsNegative(b) ? -u : u);
    } else {
      volatile double angle = kIEEEPi * b;
      volatile double re = u * std::cos(angle), im = u * std::sin(angle);
      asm volatile("" ::: "memory");
      flags = TakeFPUExceptions();
      value = ComplexOfDoubles(re, im);
    }
    return EventTail(x, y, RealToComplex(x, y, value), flags);
  }
  // 7. A finite positive base.
  if (a == 1.0) return x;
  if (std::isinf(b)) return (a > 1.0) == (b > 0) ? HFloatPlusInfinity : HFloatPlusZero;
  if (zeroB) return HFloatOne;
  if (nanB) return y;
  double p = FencedPow(a, b);
  FPUExceptionFlags flags = TakeFPUExceptions();
  return EventTail(x, y, HFloat(p), flags);
}

// ---------------------------------------------------------------------------
// The complex power
// ---------------------------------------------------------------------------

namespace {

// Ordinary operands: every part finite, neither operand zero.
DAG OrdinaryComplexPower(DAG x, DAG y, const Parts &X, const Parts &Y) {
  double d = X.re, e = X.im, l = Y.re, m = Y.im;
  bool realY = HasRealValue(Y);
  double re, im;
  volatile double vd = d, ve = e, vl = l, vm = m;
  ClearFPUExceptions();
  if (d == 0.0 && realY && IsIntegral(l)) {
    // (e*I)^l = e^l * I^l: the parts by l mod 4, the other one d's zero.
    double p = std::pow((double)ve, (double)vl);
    double k = std::fmod(l, 4.0);
    if (k < 0) k += 4.0;
    double zero = d;
    if (k == 0.0) re = p, im = zero;
    else if (k == 1.0) re = zero, im = p;
    else if (k == 2.0) re = -p, im = zero;
    else re = zero, im = -p;
  } else if (e == 0.0 && d > 0 && realY) {
    re = std::pow((double)vd, (double)vl);
    im = (l < 0 ? -1.0 : 1.0) * e;
  } else if (e == 0.0 && realY && IsIntegral(l)) {
    // A negative real base: the signed zero follows the product's own sign.
    double p = std::pow(-(double)vd, (double)vl);
    bool odd = IsOddIntegral(l);
    re = odd ? -p : p;
    im = -(odd ? -1.0 : 1.0) * (l < 0 ? -1.0 : 1.0) * e;
  } else if (e == 0.0 && d < 0 && realY && IsHalfIntegral(l)) {
    double p = std::pow(-(double)vd, (double)vl);
    bool negative = HalfPowerIsNegative(l) != (bool)std::signbit(e);
    re = 0.0;
    im = negative ? -p : p;
  } else {
    // The polar formula; log |x| without squaring the parts.
    double theta = std::atan2((double)ve, (double)vd);
    double rho = std::log(std::hypot((double)vd, (double)ve));
    double g = std::exp((double)vl * rho - theta * (double)vm);
    double phi = rho * (double)vm + (double)vl * theta;
    re = g * std::cos(phi);
    im = g * std::sin(phi);
  }
  volatile double vre = re, vim = im;
  asm volatile("" ::: "memory");
  FPUExceptionFlags flags = TakeFPUExceptions();
  DAG value;
  if (X.real && IsType(y, HFLOAT) && vim == 0.0) value = HFloat(vre);
  else if (X.real && IsType(y, HFLOAT) && vre == 0.0) value = ImaginaryOf(vim);
  else value = ComplexOfDoubles(vre, vim);
  return EventTail(x, y, value, flags);
}

// A real or imaginary-only base keeps a real result real and an imaginary
// one imaginary.
DAG KeepKind(DAG r) {
  if (!IsType(r, COMPLEX)) return r;
  Parts R = PartsOf(r);
  if (R.im == 0.0 && !R.imaginaryOnly) return HFloat(R.re);
  if (R.imaginaryOnly) return r;
  return ImaginaryOf(R.im);
}

DAG Reciprocal(DAG r) {
  if (IsType(r, HFLOAT)) return DivideHFloats(HFloatOne, r);
  if (IsType(r, COMPLEX)) return Simplified(ReciprocalComplexHFloat(r));
  return r;
}

// A special base to a finite nonzero integer exponent: the special parts
// repeat with period 4, so n factors of x stand for x^|l|.
DAG SpecialIntegerPower(DAG x, DAG y, const Parts &X, double l) {
  _ThreadLocalData *state = State();
  if (X.real && X.re == 0.0) {
    bool minusOdd = std::signbit(X.re) && IsOddIntegral(l);
    if (l > 0) return minusOdd ? Complex3(HFloatMinusZero, HFloatPlusZero) : HardwareComplexZero();
    DAG pole = minusOdd ? Complex3(HFloatMinusInfinity, HFloatPlusZero) : Complex3(HFloatPlusInfinity, HFloatPlusZero);
    return DivisionByZero(x, y, pole);
  }
  double magnitude = std::fabs(l);
  int n = magnitude == 1.0 ? 1 : (int)std::fmod(magnitude, 4.0) + 4;
  DAG r = x;
  for (int i = 1; i < n; i++) r = Simplified(MultiplyComplexFloats(r, x, state));
  bool keepKind = X.real || X.imaginaryOnly;
  if (keepKind) r = KeepKind(r);
  if (l < 0) r = Reciprocal(r);
  if (!(keepKind && IsType(y, HFLOAT))) r = NormaliseComplex(r);
  return r;
}

// A special base to a half-integer exponent l.
DAG SpecialHalfPower(DAG x, DAG y, const Parts &X, double l) {
  _ThreadLocalData *state = State();
  bool Z = l < 0;
  bool bothHFloats = IsType(x, HFLOAT) && IsType(y, HFLOAT);
  if (!HasNaN(X) && X.im == 0.0 && !X.imaginaryOnly) {
    double d = X.re;
    DAG r;
    if (d <= 0 && !(d == 0.0 && !std::signbit(d))) {
      DAG q = Simplified(MultiplyComplexFloats(ImaginaryUnit, x, state));
      if (!std::signbit(X.im)) q = NegateNumber(q);
      r = PowerHFloat(q, NewHFloat(2 * l));
    } else {
      r = Z ? Reciprocal(x) : x;
    }
    if (!bothHFloats) r = NormaliseComplex(r);
    if (Z && d == 0.0) r = DivisionByZero(x, y, r);
    return r;
  }
  if (HasInfinite(X)) return l > 0 ? HardwareComplexInfinity() : HardwareComplexZero();
  if (!HasNaN(X)) {
    DAG r = NormaliseComplex(Z ? Complex3(HFloatPlusInfinity, HFloatMinusInfinity) : HardwareComplexZero());
    return Z ? DivisionByZero(x, y, r) : r;
  }
  DAG r = PowerHFloat(HardwareComplexUndefined(), NewHFloat(2 * l));
  if (bothHFloats) return IsType(r, HFLOAT) ? r : RealToComplex(x, y, r);
  return NormaliseComplex(r);
}

// The remaining combinations: an infinite or NaN part in the exponent, or an
// infinite part in the base. The answer is the limit of exp(y*log x): by the
// magnitude of x against 1 and the signs of the exponent's parts; a NaN part
// that no operand had is raised as invalid_operation.
DAG RemainingSpecialPower(DAG x, DAG y, const Parts &X, const Parts &Y) {
  double l = Y.re, m = Y.im;
  bool operandNaN = HasNaN(X) || HasNaN(Y);
  DAG r;
  if (HasNaN(Y)) {
    r = HardwareComplexUndefined();
  } else if (HasInfinite(X)) {
    // |x| is infinite: the real part of the exponent decides.
    if (l > 0) r = HardwareComplexInfinity();
    else if (l < 0) r = HardwareComplexZero();
    else r = HardwareComplexUndefined();
  } else if (std::isinf(m)) {
    r = HardwareComplexUndefined();
  } else if (HasRealValue(X) && X.re > 0) {
    // A positive real base: log x is real, so y*log x is l*log d + m*log d*I.
    double logD = std::log(X.re);
    r = ComplexPowerSpecialValue(l * logD, m * logD);
  } else {
    double modulus = Modulus(X);
    if (modulus == 1.0) r = HardwareComplexUndefined();
    else r = (modulus > 1.0) == (l > 0) ? HardwareComplexInfinity() : HardwareComplexZero();
  }
  if (!operandNaN && HasNaN(PartsOf(r))) r = InvalidOperation(x, y, r);
  return r;
}

}  // namespace

DAG ComplexPowerHFloat(DAG x, DAG y) {
  Parts X = PartsOf(x), Y = PartsOf(y);
  // 1. Ordinary operands.
  if (IsFinite(X) && IsFinite(Y) && !IsZero(X) && !IsZero(Y)) return OrdinaryComplexPower(x, y, X, Y);
  // 2. Special operands, in order.
  double d = X.re, e = X.im, l = Y.re, m = Y.im;
  if (IsZero(Y)) {
    if (!HasNaN(X) && !HasInfinite(X) && !IsZero(X)) return ComplexOne();
    DAG fallback = Complex3(HFloatUndefined, HFloatPlusZero);
    return HasNaN(X) ? fallback : InvalidOperation(x, y, fallback);
  }
  if (d == 1.0 && e == 0.0 && !X.imaginaryOnly) return ComplexOne();
  if (IsType(x, HFLOAT) && d == -1.0 && Y.re == 0.0 && !Y.real && m != 0.0) {
    if (IsNaN(m)) return Complex3(HFloat(m), HFloatPlusZero);
    volatile double vm = m;
    return Complex3(HFloat(std::exp(-kIEEEPi * vm)), HFloatPlusZero);
  }
  bool realY = HasRealValue(Y);
  if (realY && IsIntegral(l) && l != 0.0) return SpecialIntegerPower(x, y, X, l);
  if (realY && IsHalfIntegral(l)) return SpecialHalfPower(x, y, X, l);
  if (e == 0.0 && !X.imaginaryOnly && realY && (HasNaN(X) || IsNaN(l))) {
    if (IsNaN(d) || d <= 0) return HardwareComplexUndefined();
    return Complex3(HFloatUndefined, HFloatPlusZero);
  }
  return RemainingSpecialPower(x, y, X, Y);
}

// ---------------------------------------------------------------------------
// The entry point
// ---------------------------------------------------------------------------

DAG PowerHFloat(DAG x, DAG y) {
  if (y == ImmediateInt(0)) {
    bool realOne = IsType(x, HFLOAT) || (IsType(x, COMPLEX) && DagLength(x) == 2);
    return SignalNumericEvent(kNumericInvalidOperation, Caret(), x, y, realOne ? HFloatOne : ComplexOne(), 0);
  }
  if (!HoldsHardwareFloat(y)) y = ConvertToHardwareFloat(y);
  if (!HoldsHardwareFloat(y)) return CallEvalfPowerRoutine(x, y);
  if (IsType(x, HFLOAT) && IsType(y, HFLOAT)) return RealPowerHFloat(x, y);
  return ComplexPowerHFloat(x, y);
}
