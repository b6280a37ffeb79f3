// Hardware powers inside evalhf: the real power of two doubles, with its
// rules for infinities, zero and negative bases and a guard that decides
// overflow by binary exponents before pow runs, and the complex power, which
// settles real, imaginary, zero, infinite and NaN operands case by case and
// falls back on the polar formula.
#include <cmath>

#include "eval/errors.h"
#include "hfloat/evalhf.h"
#include "numbers/numbers.h"

namespace {

constexpr char kMsgFractionalPowerOfNegative[] = "fractional power of a negative";
constexpr char kMsgDivisionByZero[] = "division by zero";
constexpr char kMsgPowerOverflow[] = "powering may produce overflow";

// Results at most 2^1024 fit a double: the guard compares exponent products with it.
constexpr double kOverflowExponent = 1024.0;
// Below the smallest normal double the exponent counts as that of zero.
constexpr double kTinyMagnitude = 1.0000001e-307;
constexpr double kTinyExponent = -1023.0;
// An exponent below this is not worth halving by squaring the base.
constexpr double kSquaringExponent = 5.0;

constexpr ComplexFloat64 kBothNaN{kIEEEQuietNaN, kIEEEQuietNaN};
constexpr ComplexFloat64 kBothInfinite{kIEEEPosInfinity, kIEEEPosInfinity};
constexpr ComplexFloat64 kBothZero{0.0, 0.0};

DAG CaretName() { return NumericNames[kNameCaret]; }

bool IsIntegral(double v) { return std::rint(v) == v; }
bool IsFiniteIntegral(double v) { return std::isfinite(v) && IsIntegral(v); }
bool IsEven(double v) { return IsIntegral(v / 2.0); }
double Sgn(double v) { return v >= 0 ? 1.0 : -1.0; }
bool IsMinusZero(double v) { return DoubleBits(v) == kIEEENegZeroBits; }
bool IsPlusZero(double v) { return DoubleBits(v) == 0; }
bool HasNaNPart(ComplexFloat64 z) { return IsNaNPart(z.re) || IsNaNPart(z.im); }
bool HasInfinitePart(ComplexFloat64 z) { return IsInfinitePart(z.re) || IsInfinitePart(z.im); }
// A part scaled by +-1, an absent one left absent.
double Signed(double part, double sign) { return IsAbsentPart(part) ? part : part * sign; }
// The pattern when every given part is absent, else +0.0.
double AbsentOrZero(double a) { return IsAbsentPart(a) ? kIEEENilZero : 0.0; }
double AbsentOrZero(double a, double b) { return IsAbsentPart(a) && IsAbsentPart(b) ? kIEEENilZero : 0.0; }

ComplexFloat64 Event(int event, ComplexFloat64 z, ComplexFloat64 w, ComplexFloat64 value) {
  return RaiseHardwareFloatEvent(event, CaretName(), z, w, value);
}

// The current evalhf frame, put back when the scope ends (an error included).
struct EvalhfFrameScope {
  explicit EvalhfFrameScope(_ThreadLocalData *s) : state(s), saved(EvalhfCurrentFrame(s)) {}
  ~EvalhfFrameScope() { EvalhfCurrentFrame(state) = saved; }
  _ThreadLocalData *state;
  EvalhfFrame *saved;
};

// x^y beyond the double range: the overflow event decides; its value is
// evaluated in hardware floats.
double OverflowEvent(double x, double y) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG base = NewHFloat(x);
  DAG value = SignalNumericEvent(kNumericOverflow, CaretName(), base, NewHFloat(y), FloatPlusInfinity, 0);
  ClearEvalhfLeafMemo(state);
  EvalhfFrameScope frame(state);
  EvalhfResult r;
  EvaluateHardwareNode(value, &r, state);
  return r.re;
}

// ---------------------------------------------------------------------------
// The complex power by cases
// ---------------------------------------------------------------------------

// A zero base (x zero or absent, y zero or absent) to a real exponent p.
ComplexFloat64 ZeroBasePower(double x, double y, double p, double q) {
  if (IsNaNPart(p)) return {p, !IsMinusZero(x) && IsAbsentPart(y) && IsAbsentPart(q) ? kIEEENilZero : kIEEEQuietNaN};
  if (!IsAbsentPart(x) && !IsAbsentPart(y)) return p > 0 ? kBothZero : kBothInfinite;
  if (IsPlusZero(x)) return {p > 0 ? 0.0 : kIEEEPosInfinity, q};
  if (IsInfinitePart(p)) return p < 0 ? kBothInfinite : kBothZero;
  bool integral = IsIntegral(p);
  if (IsMinusZero(x) && integral) {
    // An even power of -0.0 is +0.0 and an odd one -0.0, as for the real
    // power; a pole keeps the sign of the odd power.
    double sign = IsEven(p) ? 1.0 : -1.0;
    return {p > 0 ? sign * 0.0 : sign * kIEEEPosInfinity, q};
  }
  if (IsMinusZero(x) && IsIntegral(p + 0.5)) {
    double sign = IsIntegral((p + 0.5) / 2.0) ? -1.0 : 1.0;
    return {AbsentOrZero(q), sign * (p > 0 ? x : kIEEEPosInfinity)};
  }
  if (IsAbsentPart(x) && integral) {
    if (IsEven(p)) return {(p > 0 ? 0.0 : kIEEEPosInfinity) * (IsIntegral(p / 4.0) ? 1.0 : -1.0), q};
    double sign = IsIntegral((p - 1.0) / 4.0) ? 1.0 : -1.0;
    return {q, (p > 0 ? y : std::copysign(kIEEEPosInfinity, y)) * sign};
  }
  return p > 0 ? kBothZero : kBothInfinite;
}

// A negative real base x (y zero or absent) to a real exponent p other than
// the infinite exponents of -1.
ComplexFloat64 NegativeBasePower(double x, double y, double p, double q) {
  if (std::isfinite(p) && !IsIntegral(p) && IsIntegral(2.0 * p)) {
    double k = std::trunc(p - 0.5);
    double s1 = IsIntegral(k / 2.0) ? 1.0 : -1.0;
    double s = IsMinusZero(y) ? s1 : -s1;
    double im = -s * hfpow(-x, p);
    double re = IsAbsentPart(y) ? AbsentOrZero(q) : (p < 0 ? 1.0 : -1.0) * s * y;
    return {re, im};
  }
  if (IsIntegral(p)) {
    bool even = IsEven(p);
    double m = hfpow(-x, p);
    double im = IsAbsentPart(y) ? AbsentOrZero(q) : (even ? -y : y);
    return {even ? m : -m, im};
  }
  double m = hfpow(-x, p);
  if (m == 0.0) return kBothZero;
  if (IsInfinitePart(m)) return {m, kIEEEPosInfinity};
  double sigma = IsAbsentPart(y) ? 1.0 : (std::signbit(y) ? -1.0 : 1.0);
  return {m * std::cos(p * kIEEEPi), m * std::sin(sigma * p * kIEEEPi)};
}

// A real base z = (x, y), y zero or absent, to a real exponent (p, q).
ComplexFloat64 RealBasePower(ComplexFloat64 z, ComplexFloat64 w, double p) {
  double x = z.re, y = z.im, q = w.im;
  bool realOperands = IsAbsentPart(y) && IsAbsentPart(q);
  auto realToComplex = [&](ComplexFloat64 v) {
    if (realOperands && !IsAbsentPart(v.im)) return Event(kNumericRealToComplex, z, w, v);
    return v;
  };
  if (IsNaNPart(x)) {
    double v = IsAbsentPart(q) && IsFiniteIntegral(p) ? y : kIEEEQuietNaN;
    ComplexFloat64 value{x, v};
    if (realOperands && IsNaNPart(v)) return Event(kNumericRealToComplex, z, w, value);
    return value;
  }
  if (IsZeroOrAbsentPart(x)) {
    ComplexFloat64 v = realToComplex(ZeroBasePower(x, y, p, q));
    if (HasInfinitePart(v)) v = Event(kNumericDivisionByZero, z, w, v);
    return v;
  }
  if (x > 0) return {hfpow(x, p), IsAbsentPart(y) ? AbsentOrZero(q) : std::copysign(0.0, p) * y};
  if (x == -1.0 && IsInfinitePart(p)) {
    ComplexFloat64 v = kBothNaN;
    if (realOperands) v = Event(kNumericRealToComplex, z, w, v);
    return Event(kNumericInvalidOperation, z, w, v);
  }
  return realToComplex(NegativeBasePower(x, y, p, q));
}

// A power of an imaginary base (x zero or absent, y nonzero) to a finite
// integral real exponent: i^p by p mod 4.
ComplexFloat64 ImaginaryBasePower(double x, double y, double p, double q) {
  double r = IsAbsentPart(x) ? (IsAbsentPart(q) ? kIEEENilZero : 0.0) : x;
  bool keepZero = IsInfinitePart(y);
  if (IsEven(p)) {
    double s = IsIntegral(p / 4.0) ? 1.0 : -1.0;
    return {s * hfpow(y, p), keepZero ? r : Signed(r, -s * Sgn(y) * Sgn(p))};
  }
  double t = IsIntegral((p - 1.0) / 4.0) ? 1.0 : -1.0;
  double sign = IsIntegral((std::fabs(p) - 1.0) / 4.0) ? 1.0 : -1.0;
  return {keepZero ? r : Signed(r, sign), t * hfpow(y, p)};
}

// By p: the limit of |z|^p for an infinite |z|.
ComplexFloat64 ByExponent(double p) { return p > 0 ? kBothInfinite : kBothZero; }

// The general power, every part present.
ComplexFloat64 GeneralPowerValue(ComplexFloat64 z, ComplexFloat64 w, bool *poleEvent) {
  double x = z.re, y = z.im, p = w.re, q = w.im;
  auto special = [](double v) { return IsInfinitePart(v) || IsNaNPart(v); };
  if (special(p) && special(q)) return x == 1.0 && IsZeroPart(y) ? ComplexFloat64{1.0, y} : kBothNaN;
  if (HasInfinitePart(z)) {
    if (IsZeroPart(p) || IsNaNPart(p)) return kBothNaN;
    bool finiteQ = std::isfinite(q);
    if (IsNaNPart(y)) return finiteQ ? ByExponent(p) : kBothNaN;
    if (IsInfinitePart(y) && std::isfinite(x)) {
      if (finiteQ) return ByExponent(p);
      if (IsNaNPart(q)) return kBothNaN;
      bool sameSign = std::signbit(y) == std::signbit(q);
      if (sameSign && p <= 0) return kBothZero;
      if (!sameSign && p > 0) return kBothInfinite;
      return kBothNaN;
    }
    if (IsInfinitePart(y)) return finiteQ ? ByExponent(p) : kBothNaN;
    if (x < 0) {
      if (IsNaNPart(q) || (IsInfinitePart(q) && std::signbit(q) == std::signbit(p))) return kBothNaN;
      return ByExponent(p);
    }
    return finiteQ ? ByExponent(p) : kBothNaN;
  }
  double m = hfu_abs(z).re;
  auto number = [](double v) { return std::isfinite(v) && !IsZeroPart(v); };
  if (p == kIEEENegInfinity && !IsNaNPart(q) && (number(x) || number(y))) {
    if (m > 1.0) return kBothZero;
    // A NaN modulus (a NaN part beside a number) gives NaN, as |z| == 1 does.
    return m < 1.0 ? kBothInfinite : kBothNaN;
  }
  if (m == 0.0) {
    if (IsNaNPart(p) || IsZeroPart(p)) return kBothNaN;
    if (p > 0) return kBothZero;
    *poleEvent = true;
    return kBothInfinite;
  }
  double t = std::atan2(y, x);
  double r = p == 0.0 ? 1.0 : hfpow(m, p);
  double phi = p * t;
  if (q != 0.0) {
    if (t != 0.0) r *= std::exp(-t * q);
    phi += q * std::log(m);
  }
  double c = std::cos(phi);
  if (std::isnan(c) && (std::isnan(r) || IsInfinitePart(r) || r == 0.0)) {
    bool one = x == 1.0 && IsZeroPart(y);
    bool unit = x == 0.0 && std::fabs(y) == 1.0 && p == 0.0;
    return {r, one || unit ? 0.0 : r};
  }
  return {r * c, r * std::sin(phi)};
}

ComplexFloat64 GeneralPower(ComplexFloat64 z, ComplexFloat64 w) {
  if (IsAbsentPart(z.re)) z.re = 0.0;
  if (IsAbsentPart(z.im)) z.im = 0.0;
  if (IsAbsentPart(w.re)) w.re = 0.0;
  if (IsAbsentPart(w.im)) w.im = 0.0;
  bool pole = false;
  ComplexFloat64 v = GeneralPowerValue(z, w, &pole);
  if (pole) v = Event(kNumericDivisionByZero, z, w, v);
  if (HasNaNPart(v) && !HasNaNPart(z) && !HasNaNPart(w)) v = Event(kNumericInvalidOperation, z, w, v);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// The exported powers
// ---------------------------------------------------------------------------

namespace {

// hfpow's overflow guard on a magnitude a and a positive exponent y: true
// when a^y stays below 2^1024 as it stands (no squaring, no event).
inline bool PowerInRange(double a, double y) {
  double e = a < kTinyMagnitude ? kTinyExponent : (double)BinaryExponentOfDouble(a);
  // |x| < 2^(e+1), so (e+1)*y <= 1024 keeps |x|^y below 2^1024: x^1 is
  // x even for the largest doubles.
  return a == 1.0 || (e + 1.0) * y <= kOverflowExponent;
}

}  // namespace

double PlainHardwarePower(double x, double y) {
  if (!(x > 0) || x == kIEEEPosInfinity || !(y > 0) || y == kIEEEPosInfinity || !PowerInRange(x, y))
    return kIEEEQuietNaN;
  return std::pow(x, y);
}

double hfpow(double x, double y) {
  if (IsNaNPart(x) || IsNaNPart(y)) return x == 1.0 ? x : kIEEEQuietNaN;
  if (x == kIEEEPosInfinity) return y > 0 ? kIEEEPosInfinity : y < 0 ? 0.0 : kIEEEQuietNaN;
  if (x == kIEEENegInfinity) {
    if (!std::isfinite(y) || y == 0.0 || !IsIntegral(y)) return kIEEEQuietNaN;
    bool even = IsEven(y);
    if (y > 0) return even ? kIEEEPosInfinity : kIEEENegInfinity;
    return even ? 0.0 : -0.0;
  }
  if (x == 0.0) {
    if (y > 0) return 0.0;
    if (y == 0.0) return kIEEEQuietNaN;
  }
  if ((x <= -1.0 && y == kIEEEPosInfinity) || (x >= -1.0 && x < 0 && y == kIEEENegInfinity)) return kIEEEQuietNaN;
  if (IsInfinitePart(y)) {
    if (x < 0) return 0.0;
    if (x < 1.0) return y > 0 ? 0.0 : kIEEEPosInfinity;
    if (x > 1.0) return y > 0 ? kIEEEPosInfinity : 0.0;
    return 1.0;
  }
  if (x < 0 && std::floor(y) != y) KernelException(kMsgFractionalPowerOfNegative);
  if (x == 0.0) KernelException(kMsgDivisionByZero);
  if (y < 0) {
    x = 1.0 / x;
    y = -y;
  }
  // The guard runs on |x|: squaring it halves y while the sign comes from the
  // parity of the exponent asked for.
  bool negative = x < 0;
  bool negateResult = negative && std::fmod(y, 2.0) > 0.5;
  double a = std::fabs(x);
  for (;;) {
    if (PowerInRange(a, y)) break;
    double e = a < kTinyMagnitude ? kTinyExponent : (double)BinaryExponentOfDouble(a);
    if (e * y > kOverflowExponent || y < kSquaringExponent) {
      if (!negative && y > 1.0) return OverflowEvent(a, y);
      KernelException(kMsgPowerOverflow);
    }
    a *= a;
    y *= 0.5;
  }
  double r = std::pow(a, y);
  return negateResult ? -r : r;
}

ComplexFloat64 hfb_POW(ComplexFloat64 z, ComplexFloat64 w) {
  double x = z.re, y = z.im, q = w.im;
  if (!IsZeroOrAbsentPart(q)) {
    // An exponent with an imaginary part.
    if (IsZeroOrAbsentPart(y)) {
      if (x == 1.0) return {1.0, 0.0};
      if (x == -1.0 && IsZeroOrAbsentPart(w.re)) {
        double tau = IsMinusZero(y) ? -1.0 : 1.0;
        return {std::exp(-kIEEEPi * q * tau), 0.0};
      }
    }
    return GeneralPower(z, w);
  }
  double p = IsAbsentPart(w.re) ? 0.0 : w.re;
  if (p == 0.0) {
    bool zero = IsZeroOrAbsentPart(x) && IsZeroOrAbsentPart(y);
    double im = AbsentOrZero(y, q);
    if (zero || HasInfinitePart(z)) {
      ComplexFloat64 v{kIEEEQuietNaN, im};
      return HasNaNPart(z) ? v : Event(kNumericInvalidOperation, z, w, v);
    }
    return {HasNaNPart(z) ? kIEEEQuietNaN : 1.0, im};
  }
  if (p == 1.0) {
    if (IsAbsentPart(y)) return {x, q};
    if (IsAbsentPart(x)) return {q, y};
    return z;
  }
  if (p == -1.0) return hfb_DIV({1.0, q}, z);
  if (!IsZeroOrAbsentPart(y)) {
    if (IsZeroOrAbsentPart(x) && IsFiniteIntegral(p)) return ImaginaryBasePower(x, y, p, q);
    if (HasInfinitePart(z)) return IsNaNPart(p) ? kBothNaN : p > 0 ? kBothInfinite : kBothZero;
    return GeneralPower(z, w);
  }
  return RealBasePower(z, w, p);
}
