// csgn and signum of complex doubles, and the piecewise functions f(k, x) of
// evalhf: csgn, signum, abs, floor, ceil, round, trunc, frac and Dirac with
// the order k of the derivative first. The value at 0 of csgn and signum
// comes from _Envsignum0 when it is assigned; a derivative at a point where
// the function jumps is an error naming the kind of point.
#include <cmath>

#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"

namespace {

const char kMsgCsgnImaginaryAxis[] = "csgn is not differentiable at on the imaginary axis";
const char kMsgSignumNonReal[] = "signum is not differentiable at non-real arguments";
const char kMsgSignumZero[] = "signum is not differentiable at 0";
const char kMsgAbsComplex[] = "abs is not differentiable at complex values";
const char kMsgAbsZero[] = "abs is not differentiable at 0";

// The exponent gap beyond which signum divides by the modulus instead of
// going through the angle: the smaller part is then lost in atan2's answer.
constexpr int32_t kSignumExponentGap = 5;

// What each piecewise function says of a bad order and of the points where
// it has no derivative.
struct PiecewiseMessages {
  const char *order;
  const char *integers;  // real points
  const char *infinity;
  const char *lattice;   // complex points
};
const PiecewiseMessages kFloorMessages = {
    "non-negative integer expected for first argument of floor", "floor is not differentiable at integers",
    "floor is not differentiable at infinity", "floor is not differentiable at x+I*y, x+-y integral"};
const PiecewiseMessages kCeilMessages = {
    "non-negative integer expected for first argument of ceil", "ceil is not differentiable at integers",
    "ceil is not differentiable at infinity", "ceil is not differentiable at x+I*y, x+-y integral"};
const PiecewiseMessages kRoundMessages = {
    "non-negative integer expected for first argument of round", "round is not differentiable at half-integers",
    "round is not differentiable at infinity", "round is not differentiable at x+I*y, x+1/2 or y+1/2 integral"};
const PiecewiseMessages kTruncMessages = {
    "non-negative integer expected for first argument of trunc", "trunc is not differentiable at integers",
    "trunc is not differentiable at infinity", "trunc is not differentiable at x+I*y, x or y non-0 integer"};
const PiecewiseMessages kFracMessages = {
    "non-negative integer expected for first argument of frac", "frac is not differentiable at non-0 integers",
    "frac is not differentiable at infinity", "frac is not differentiable at x+I*y, x or y non-0 integer"};
const char kMsgCsgnOrder[] = "non-negative integer expected for first argument of csgn";
const char kMsgSignumOrder[] = "non-negative integer expected for first argument of signum";
const char kMsgAbsOrder[] = "non-negative integer expected for first argument of abs";
const char kMsgDiracOrder[] = "non-negative integer expected for first argument of Dirac";

// _Envsignum0 as evalhf sees it: false while it is unassigned, else its
// hardware value in *value.
bool SignumAtZero(ComplexFloat64 *value) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG v = EvalName(naminstall("_Envsignum0"), true, nullptr, state);
  if (IsType(v, NAME)) return false;
  EvalhfResult r;
  EvaluateHardwareScalar(v, &r, state);
  *value = EvalhfComplex(r);
  return true;
}

// The hardware value that a derivative of order >= 1 answers: a real number.
inline ComplexFloat64 Derivative(double v) { return RealHardwareValue(v); }

// floor, ceil, round, trunc and frac of order k >= 1: zero (or frac's 1 at
// k = 1) away from the jumps, a NaN passed on, an error at a jump.
enum PiecewiseKind { kFloor, kCeil, kRound, kTrunc, kFrac };

ComplexFloat64 PiecewiseDerivative(PiecewiseKind kind, double k, ComplexFloat64 x, const PiecewiseMessages &m) {
  double xr = x.re, xi = x.im;
  double smooth = kind == kFrac && k == 1 ? 1.0 : 0.0;
  if (IsRealHardwareArgument(x)) {
    if (IsNaNPart(xr)) return Derivative(xr);
    bool jump;
    switch (kind) {
      case kFloor: jump = IsAbsentPart(xr) || IsIntegerPart(xr); break;
      case kCeil: jump = IsZeroOrAbsentPart(xr) || IsIntegerPart(xr); break;
      case kRound: jump = !IsAbsentPart(xr) && IsIntegerPart(xr - 0.5); break;
      default: jump = !IsZeroOrAbsentPart(xr) && IsIntegerPart(xr); break;
    }
    if (jump) KernelException(m.integers);
    return Derivative(smooth);
  }
  if (HasInfiniteHardwarePart(x)) KernelException(m.infinity);
  if (HasNaNHardwarePart(x)) return Derivative(kIEEEQuietNaN);
  double a = PartOrZero(xr);
  bool jump;
  switch (kind) {
    case kFloor: case kCeil:
      jump = (IsAbsentPart(xr) && IsIntegerPart(xi)) || IsIntegerPart(a + xi) || IsIntegerPart(a - xi);
      break;
    case kRound: jump = IsIntegerPart(a - 0.5) || IsIntegerPart(xi - 0.5); break;
    default:
      jump = (!IsZeroOrAbsentPart(xr) && IsIntegerPart(xr)) || (!IsZeroPart(xi) && IsIntegerPart(xi));
      break;
  }
  if (jump) KernelException(m.lattice);
  return Derivative(smooth);
}

template <PiecewiseKind Kind>
ComplexFloat64 Piecewise(ComplexFloat64 k, ComplexFloat64 x, const PiecewiseMessages &m,
                         ComplexFloat64 (*value)(ComplexFloat64)) {
  double order = RequireOrder(k, m.order);
  if (order == 0) return value(x);
  return PiecewiseDerivative(Kind, order, x, m);
}

}  // namespace

double RequireOrder(ComplexFloat64 k, const char *message) {
  double order = PartOrZero(k.re);
  if (!IsRealHardwareArgument(k) || IsNaNPart(order) || IsInfinitePart(order) || order < 0 ||
      !IsIntegerPart(order))
    KernelException(message);
  return order;
}

// ---------------------------------------------------------------------------
// csgn and signum
// ---------------------------------------------------------------------------

ComplexFloat64 hfu_csgn(ComplexFloat64 x) {
  double xr = x.re, xi = x.im, c;
  if (IsInfinitePart(xr)) {
    c = IsInfinitePart(xi) ? kIEEEQuietNaN : SignOfPart(xr);
  } else if (IsNaNPart(xr)) {
    c = kIEEEQuietNaN;
  } else if (!IsZeroOrAbsentPart(xr)) {
    c = SignOfPart(xr);
  } else if (IsZeroOrAbsentPart(xi)) {
    ComplexFloat64 v;
    c = SignumAtZero(&v) ? PartOrZero(v.re) : 0.0;
  } else if (IsAbsentPart(xr)) {
    c = IsNaNPart(xi) ? xi : SignOfPart(xi);
  } else {
    // A signed zero real part decides on the imaginary axis.
    c = SignOfPart(xr);
  }
  return RealHardwareValue(c);
}

ComplexFloat64 hfu_signum(ComplexFloat64 x) {
  double xr = x.re, xi = x.im;
  if (IsNaNPart(xr) || IsNaNPart(xi))
    return {IsZeroOrAbsentPart(xr) ? xr : kIEEEQuietNaN, IsZeroOrAbsentPart(xi) ? xi : kIEEEQuietNaN};
  if (IsZeroOrAbsentPart(xi)) {
    if (!IsZeroOrAbsentPart(xr)) return {SignOfPart(xr), xi};
    ComplexFloat64 v;
    return SignumAtZero(&v) ? v : x;
  }
  if (IsZeroOrAbsentPart(xr)) return {xr, SignOfPart(xi)};
  bool realInfinite = IsInfinitePart(xr), imaginaryInfinite = IsInfinitePart(xi);
  if (realInfinite && imaginaryInfinite) return NaNHardwareValue();
  if (realInfinite) return {SignOfPart(xr), xi > 0 ? 0.0 : -0.0};
  if (imaginaryInfinite) return {xr > 0 ? 0.0 : -0.0, SignOfPart(xi)};
  int32_t ea = PartExponent(xr), eb = PartExponent(xi);
  if ((ea > eb + kSignumExponentGap && xr < 0) || eb > ea + kSignumExponentGap) {
    double r = hfu_abs(x).re;
    return {xr / r, xi / r};
  }
  double t = std::atan2(xi, xr);
  return {std::cos(t), std::sin(t)};
}

// ---------------------------------------------------------------------------
// f(k, x)
// ---------------------------------------------------------------------------

ComplexFloat64 hfb_csgn(ComplexFloat64 k, ComplexFloat64 x) {
  if (RequireOrder(k, kMsgCsgnOrder) == 0) return hfu_csgn(x);
  if (IsZeroOrAbsentPart(x.re)) KernelException(kMsgCsgnImaginaryAxis);
  bool undefined = IsNaNPart(x.re) || (IsInfinitePart(x.re) && IsInfinitePart(x.im));
  return Derivative(undefined ? kIEEEQuietNaN : 0.0);
}

ComplexFloat64 hfb_signum(ComplexFloat64 k, ComplexFloat64 x) {
  if (RequireOrder(k, kMsgSignumOrder) == 0) return hfu_signum(x);
  if (!IsZeroOrAbsentPart(x.im)) KernelException(kMsgSignumNonReal);
  if (IsZeroOrAbsentPart(x.re)) KernelException(kMsgSignumZero);
  return Derivative(IsNaNPart(x.re) ? x.re : 0.0);
}

ComplexFloat64 hfb_abs(ComplexFloat64 k, ComplexFloat64 x) {
  double order = RequireOrder(k, kMsgAbsOrder);
  if (order == 0) return hfu_abs(x);
  if (!IsZeroOrAbsentPart(x.im)) KernelException(kMsgAbsComplex);
  if (IsZeroOrAbsentPart(x.re)) KernelException(kMsgAbsZero);
  if (IsNaNPart(x.re)) return Derivative(kIEEEQuietNaN);
  return Derivative(order == 1 ? SignOfPart(x.re) : 0.0);
}

ComplexFloat64 hfb_floor(ComplexFloat64 k, ComplexFloat64 x) {
  return Piecewise<kFloor>(k, x, kFloorMessages, hfu_floor);
}
ComplexFloat64 hfb_ceil(ComplexFloat64 k, ComplexFloat64 x) { return Piecewise<kCeil>(k, x, kCeilMessages, hfu_ceil); }
ComplexFloat64 hfb_round(ComplexFloat64 k, ComplexFloat64 x) {
  return Piecewise<kRound>(k, x, kRoundMessages, hfu_round);
}
ComplexFloat64 hfb_trunc(ComplexFloat64 k, ComplexFloat64 x) {
  return Piecewise<kTrunc>(k, x, kTruncMessages, hfu_trunc);
}
ComplexFloat64 hfb_frac(ComplexFloat64 k, ComplexFloat64 x) { return Piecewise<kFrac>(k, x, kFracMessages, hfu_frac); }

ComplexFloat64 hfb_Dirac(ComplexFloat64 k, ComplexFloat64 x) {
  // Every derivative has Dirac's own values: NaN at 0, 0 elsewhere.
  RequireOrder(k, kMsgDiracOrder);
  return hfu_Dirac(x);
}
