// BesselJ, BesselY, BesselI, BesselK, HankelH1 and HankelH2 of a real order
// and a real argument: zero, infinite and NaN arguments, negative arguments
// (whose values may be complex), integer and half-integer orders and orders
// 0 and 1 are answered here, the rest by the kernels. The two-argument
// exports use these for real arguments and software floats otherwise.
#include <cmath>

#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/special_functions.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = kIEEEQuietNaN;

// The parts of one call, normalised: a pattern real part reads as 0.
struct RealArguments {
  double v, x;     // the real parts
  double m;        // the result's marker: v.im unless that is the pattern, else x.im
  bool bothReal;   // both imaginary parts hold the pattern
  double sigma;    // -1 when x.im is a negative zero or number (not the pattern), else 1
};

RealArguments Normalise(const ComplexFloat64 *v, const ComplexFloat64 *x) {
  RealArguments a;
  a.v = IsAbsentPart(v->re) ? 0.0 : v->re;
  a.x = IsAbsentPart(x->re) ? 0.0 : x->re;
  a.m = IsAbsentPart(v->im) ? x->im : v->im;
  a.bothReal = IsAbsentPart(v->im) && IsAbsentPart(x->im);
  a.sigma = (!IsAbsentPart(x->im) && std::signbit(x->im)) ? -1.0 : 1.0;
  return a;
}

inline double Sign(double x) { return x < 0 ? -1.0 : 1.0; }

// The common first test: a NaN order or argument gives NaN.
bool NaNArguments(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out) {
  if (IsNaNPart(v->re) || IsNaNPart(x->re)) {
    *out = {kNaN, kNaN};
    return true;
  }
  return false;
}

// x = 0 for J and I.
bool AtZeroArgument(const ComplexFloat64 *v, const ComplexFloat64 *x, const RealArguments &a, ComplexFloat64 *out) {
  if (a.x != 0.0) return false;
  if (a.v == 0.0)
    *out = {1.0, a.m};
  else if (IsInteger32Part(a.v))
    *out = *x;
  else
    *out = hfb_POW(*x, *v);
  return true;
}

}  // namespace

bool BesselJReal(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out) {
  if (NaNArguments(v, x, out)) return true;
  RealArguments a = Normalise(v, x);
  if (AtZeroArgument(v, x, a, out)) return true;
  if (std::isinf(a.v)) {
    out->re = a.v > 0 ? 0.0 : kNaN;
    out->im = a.x > 0 ? (a.bothReal ? a.m : 0.0) : out->re;
    return true;
  }
  if (std::isinf(a.x)) {
    *out = {0.0, a.bothReal && a.x > 0 ? a.m : 0.0};
    return true;
  }
  out->im = a.m;
  double y = std::fabs(a.x), av = std::fabs(a.v);
  if (a.v == 0) {
    out->re = j0(y);
  } else if (av == 1) {
    out->re = Sign(a.x) * Sign(a.v) * j1(y);
  } else if (av == 0.5) {
    out->re = std::sqrt(0.6366197723675814 / a.x) * (a.v > 0 ? std::sin(a.x) : std::cos(a.x));
  } else if (IsInteger32Part(a.v)) {
    double j = BesselJKernel(av, y);
    out->re = IsOddIntegerPart(a.v) ? Sign(a.x) * Sign(a.v) * j : j;
  } else if (a.x > 0) {
    out->re = BesselJKernel(a.v, a.x);
  } else {
    double w = BesselJKernel(a.v, -a.x);
    *out = {std::cos(kPi * a.v) * w, std::sin(kPi * a.v) * w};
  }
  return true;
}

bool BesselIReal(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out) {
  if (NaNArguments(v, x, out)) return true;
  RealArguments a = Normalise(v, x);
  if (AtZeroArgument(v, x, a, out)) return true;
  if (std::isinf(a.v) && std::isinf(a.x)) {
    *out = {kNaN, kNaN};
    return true;
  }
  if (a.x == kIEEEPosInfinity) {
    *out = {kIEEEPosInfinity, IsAbsentPart(a.m) ? a.m : kIEEEPosInfinity};
    return true;
  }
  if (a.x == kIEEENegInfinity) {
    *out = {kIEEEPosInfinity, kIEEEPosInfinity};
    return true;
  }
  if (std::isinf(a.v)) {
    out->re = a.v > 0 ? 0.0 : kNaN;
    out->im = a.x > 0 ? a.m : out->re;
    return true;
  }
  out->im = a.m;
  double y = std::fabs(a.x), av = std::fabs(a.v);
  if (a.v == 0) {
    out->re = BesselI0(y);
  } else if (av == 1) {
    out->re = Sign(a.x) * BesselI1(y);
  } else if (IsInteger32Part(a.v)) {
    double i = BesselIKernel(av, y);
    out->re = IsOddIntegerPart(a.v) ? Sign(a.x) * i : i;
  } else if (a.x >= 0) {
    out->re = BesselIKernel(a.v, a.x);
  } else {
    double w = BesselIKernel(a.v, -a.x);
    *out = {std::cos(kPi * a.v) * w, std::sin(kPi * a.v) * w};
  }
  return true;
}

bool BesselKReal(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out) {
  if (NaNArguments(v, x, out)) return true;
  RealArguments a = Normalise(v, x);
  if (a.x == 0.0) {
    *out = {kIEEEPosInfinity, kIEEEPosInfinity};
    return true;
  }
  out->im = a.m;
  if (std::isinf(a.v) || std::isinf(a.x)) {
    if (std::isinf(a.v) && std::isinf(a.x))
      *out = {kNaN, kNaN};
    else if (a.x == kIEEEPosInfinity)
      out->re = 0.0;
    else if (a.x == kIEEENegInfinity)
      *out = {a.m, kIEEENegInfinity};
    else if (a.x > 0)
      out->re = kIEEEPosInfinity;
    else
      *out = {kIEEEPosInfinity, kIEEEPosInfinity};
    return true;
  }
  double av = std::fabs(a.v), y = std::fabs(a.x);
  if (a.v == 0) {
    out->re = BesselK0(y);
    if (a.x < 0) out->im = -kPi * a.sigma * BesselI0(y);
  } else if (av == 1) {
    out->re = Sign(a.x) * BesselK1(y);
    if (a.x < 0) out->im = -kPi * a.sigma * BesselI1(y);
  } else {
    double k = BesselKKernel(av, y);
    out->re = k;
    if (a.x < 0) {
      if (std::isinf(k)) {
        out->im = k;
      } else {
        double i = BesselIKernel(av, y);
        out->im = std::isinf(i) ? i : -std::sin(av * kPi) * k - kPi * i;
      }
      out->re = k * std::cos(av * kPi);
    }
  }
  return true;
}

bool BesselYReal(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out) {
  if (NaNArguments(v, x, out)) return true;
  RealArguments a = Normalise(v, x);
  if (a.x == 0.0) {
    *out = {kIEEEPosInfinity, kIEEEPosInfinity};
    return true;
  }
  out->im = a.m;
  if (std::isinf(a.v) || std::isinf(a.x)) {
    if (std::isinf(a.v) && std::isinf(a.x)) {
      *out = {kNaN, kNaN};
    } else if (std::isinf(a.x)) {
      out->re = 0.0;
      if (a.x < 0) out->im = 0.0;
    } else if (a.v > 0) {
      *out = a.x > 0 ? ComplexFloat64{kIEEENegInfinity, a.m} : ComplexFloat64{kNaN, kNaN};
    } else {
      *out = a.x > 0 ? ComplexFloat64{kNaN, a.m} : ComplexFloat64{kNaN, kNaN};
    }
    return true;
  }
  double y = std::fabs(a.x), av = std::fabs(a.v);
  bool negative = a.x < 0;
  if (a.v == 0) {
    out->re = y0(y);
    if (negative) out->im = 2 * a.sigma * j0(y);
  } else if (av == 1) {
    out->re = Sign(a.v) * Sign(a.x) * y1(y);
    if (negative) out->im = -2 * Sign(a.v) * a.sigma * j1(y);
  } else if (IsInteger32Part(a.v)) {
    if (IsOddIntegerPart(a.v)) {
      out->re = Sign(a.v) * Sign(a.x) * BesselYKernel(av, y);
      if (negative) out->im = -2 * Sign(a.v) * a.sigma * BesselJKernel(av, y);
    } else {
      out->re = BesselYKernel(av, y);
      if (negative) out->im = 2 * a.sigma * BesselJKernel(av, y);
    }
  } else {
    double w = BesselYKernel(a.v, y);
    out->re = w;
    if (negative) {
      if (std::isinf(w)) {
        out->im = w;
      } else {
        double j = BesselJKernel(-a.v, y);
        out->im = std::isinf(j) ? j : std::sin(kPi * a.v) * w + 2 * j;
      }
      out->re = w * std::cos(kPi * a.v);
    }
  }
  return true;
}

namespace {

// H = J + sign (-Y.im, Y.re), summed as evalhf sums (an absent part leaves
// the other).
bool Hankel(const ComplexFloat64 *v, const ComplexFloat64 *x, double sign, ComplexFloat64 *out) {
  if (IsNaNPart(v->re) || IsNaNPart(v->im) || IsNaNPart(x->re) || IsNaNPart(x->im)) {
    *out = {kNaN, kNaN};
    return true;
  }
  ComplexFloat64 J, Y;
  BesselJReal(v, x, &J);
  BesselYReal(v, x, &Y);
  // i Y, negated for H2; an absent part stays absent.
  ComplexFloat64 iY = {FlipPartSign(Y.im), Y.re};
  *out = hfb_ADD(J, sign > 0 ? iY : ComplexFloat64{Y.im, FlipPartSign(Y.re)});
  return true;
}

}  // namespace

bool HankelH1Real(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out) {
  return Hankel(v, x, 1.0, out);
}
bool HankelH2Real(const ComplexFloat64 *v, const ComplexFloat64 *x, ComplexFloat64 *out) {
  return Hankel(v, x, -1.0, out);
}

// ---------------------------------------------------------------------------
// The two-argument exports
// ---------------------------------------------------------------------------

namespace {

typedef bool (*RealBesselRoutine)(const ComplexFloat64 *, const ComplexFloat64 *, ComplexFloat64 *);

ComplexFloat64 BesselMember(RealBesselRoutine routine, const char *name, ComplexFloat64 v, ComplexFloat64 x) {
  if (IsZeroOrAbsentPart(v.im) && IsZeroOrAbsentPart(x.im)) {
    ComplexFloat64 vc = v, xc = x, out;
    if (routine(&vc, &xc, &out)) return out;
  }
  return SoftwareFloatFallback(name, v, x);
}

}  // namespace

ComplexFloat64 hfb_BesselJ(ComplexFloat64 v, ComplexFloat64 x) { return BesselMember(BesselJReal, "BesselJ", v, x); }
ComplexFloat64 hfb_BesselY(ComplexFloat64 v, ComplexFloat64 x) { return BesselMember(BesselYReal, "BesselY", v, x); }
ComplexFloat64 hfb_BesselI(ComplexFloat64 v, ComplexFloat64 x) { return BesselMember(BesselIReal, "BesselI", v, x); }
ComplexFloat64 hfb_BesselK(ComplexFloat64 v, ComplexFloat64 x) { return BesselMember(BesselKReal, "BesselK", v, x); }
ComplexFloat64 hfb_HankelH1(ComplexFloat64 v, ComplexFloat64 x) {
  return BesselMember(HankelH1Real, "HankelH1", v, x);
}
ComplexFloat64 hfb_HankelH2(ComplexFloat64 v, ComplexFloat64 x) {
  return BesselMember(HankelH2Real, "HankelH2", v, x);
}
