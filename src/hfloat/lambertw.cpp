// LambertW in complex doubles: W_k(z), the solution w of w e^w = z on branch
// k, from an estimate chosen by region and branch refined by a fixed number
// of Halley steps (four real, five complex). No fall-back to software floats.
#include <cmath>

#include "eval/errors.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"
#include "hfloat/special_functions.h"

namespace {

constexpr double kE = 2.718281828459045;
constexpr double kMinusOneOverE = -0.36787944117144233;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;
const char kMsgLambertWBranch[] = "integer expected for first argument of LambertW";

inline ComplexFloat64 AddReal(ComplexFloat64 a, double r) { return hfb_ADD(a, RealHardwareValue(r)); }
inline ComplexFloat64 Scale(ComplexFloat64 a, double r) { return {a.re * r, a.im * r}; }

// The rational estimate of the principal branch (real or complex z).
double PrincipalRational(double x) {
  return 0.1020602722 * x + 1.162467682 -
         1.961004179 / (1.908142587 + x - 0.1691574945 / (0.7869827766 + x - 0.01043395288 / (0.4680545525 + x)));
}
ComplexFloat64 PrincipalRational(ComplexFloat64 z) {
  ComplexFloat64 inner = hfb_DIV({0.01043395288, 0.0}, AddReal(z, 0.4680545525));
  ComplexFloat64 middle = hfb_DIV({0.1691574945, 0.0}, hfb_SUB(AddReal(z, 0.7869827766), inner));
  ComplexFloat64 outer = hfb_DIV({1.961004179, 0.0}, hfb_SUB(AddReal(z, 1.908142587), middle));
  return hfb_SUB(AddReal(Scale(z, 0.1020602722), 1.162467682), outer);
}

// The rational estimate of branches -1 and 1 near the branch point.
double SecondaryRational(double x) {
  return -3.5261 * x - 1.4145 + 0.41586 / (x - 0.10304 - 0.00011734 / (0.059701 + x));
}
ComplexFloat64 SecondaryRational(ComplexFloat64 z) {
  ComplexFloat64 inner = hfb_DIV({0.00011734, 0.0}, AddReal(z, 0.059701));
  ComplexFloat64 outer = hfb_DIV({0.41586, 0.0}, hfb_SUB(AddReal(z, -0.10304), inner));
  return {-3.5261 * z.re - 1.4145 + outer.re, -3.5261 * z.im + outer.im};
}

// log z - log(log z) on branch k: L1 = log z + 2 pi k i.
ComplexFloat64 LogarithmicEstimate(ComplexFloat64 z, int64_t k) {
  ComplexFloat64 L1 = hfu_log(z);
  L1.im = PartOrZero(L1.im) + kTwoPi * (double)k;
  L1.re = PartOrZero(L1.re);
  return hfb_SUB(L1, hfu_log(L1));
}

// sqrt(2 (e z + 1)).
ComplexFloat64 BranchPointRoot(ComplexFloat64 z) { return hfu_sqrt({2 * (kE * z.re + 1), 2 * (kE * z.im)}); }

}  // namespace

double RefineLambertWHalleyReal(double x, double w) {
  for (int i = 0; i < 4; i++) {
    double e = std::exp(w), f = w * e - x, w1 = w + 1;
    w = w - f / (e * w1 - (w * 0.5 + 1) * f / w1);
  }
  return w;
}

ComplexFloat64 RefineLambertWHalley(ComplexFloat64 z, ComplexFloat64 w) {
  for (int i = 0; i < 5; i++) {
    ComplexFloat64 e = hfu_exp(w);
    if (IsAbsentPart(e.im)) e.im = 0.0;
    ComplexFloat64 f = hfb_SUB(hfb_MUL(w, e), z);
    ComplexFloat64 w1 = AddReal(w, 1.0);
    ComplexFloat64 half = AddReal(Scale(w, 0.5), 1.0);
    ComplexFloat64 denominator = hfb_SUB(hfb_MUL(e, w1), hfb_DIV(hfb_MUL(half, f), w1));
    w = hfb_SUB(w, hfb_DIV(f, denominator));
  }
  return w;
}

ComplexFloat64 ComputeLambertW(int64_t k, ComplexFloat64 z) {
  double x = z.re, y = z.im;
  // The real axis: only an imaginary part of exactly +0.0 counts.
  if (IsPositiveZeroPart(y) && x >= kMinusOneOverE && (k == 0 || (k == -1 && x < 0))) {
    double m = kE * x + 1;
    if (m == 0.0) return {-1.0, 0.0};
    double w0;
    if (k == -1) {
      if (x < -0.21) {
        w0 = -1 - std::sqrt(2 * m);
      } else if (x > -0.066893) {
        double L1 = std::log(-x);
        w0 = L1 - std::log(-L1);
      } else {
        w0 = SecondaryRational(x);
      }
    } else {
      if (TermExponent(x) < -23) return {x * (1 - x), 0.0};
      if (x < -0.36117)
        w0 = std::sqrt(2 * m) - 1;
      else if (x > 17.792)
        w0 = std::log(x) - std::log(std::log(x));
      else
        w0 = PrincipalRational(x);
    }
    return {RefineLambertWHalleyReal(x, w0), 0.0};
  }
  ComplexFloat64 w0;
  double modulus = hfu_abs(z).re, ay = std::fabs(y);
  if (k == 0) {
    if (TermExponent(modulus) < -23) return hfb_MUL(z, {1 - x, -y});
    if (modulus > 20) {
      w0 = LogarithmicEstimate(z, 0);
    } else {
      double T = (((0.0024233 * ay - 0.070234) * ay + 0.7645) * ay - 3.6049) * ay - 0.36117;
      double U = y * y * (-0.0086706 - 0.000218 * y * y) + 17.792;
      if (T <= x && x <= U) {
        w0 = PrincipalRational(z);
      } else if (x < T && x > -2.5 && ay < 0.7) {
        ComplexFloat64 s = BranchPointRoot(z);
        w0 = {s.re - 1, s.im};
      } else {
        w0 = LogarithmicEstimate(z, 0);
      }
    }
  } else if (k == 1 || k == -1) {
    // csgn(i z), i z = -y + x i: a zero real part gives its own sign. It is
    // asked only when |z| >= 0.01, so never at 0 (where _Envsignum0 would
    // decide).
    if (modulus > 2 || modulus < 0.01 || hfu_csgn({-y, x}).re == (double)-k) {
      w0 = LogarithmicEstimate(z, k);
    } else {
      double V = (((-2.3667 - 0.5237 * x) * x - 4.3842) * x - 3.7678) * x - 0.62213;
      double A = 0.46445 * x + 0.47275;
      double B = (((-2.2663 - 21.259 * x) * x - 1.002) * x + 0.13444) * x + 0.8127;
      double Q = (1.8938 - 2.6019 * y * y) * y * y - 0.066893;
      if (-1.97 <= x && x <= -0.21 && ay <= V) {
        ComplexFloat64 s0 = BranchPointRoot(z);
        w0 = {-(s0.re + 1), -s0.im};
      } else if ((ay >= A && ay <= B) || (ay <= A && ay >= V && x <= Q)) {
        w0 = SecondaryRational(z);
      } else {
        w0 = LogarithmicEstimate(z, k);
      }
    }
  } else {
    w0 = LogarithmicEstimate(z, k);
  }
  return RefineLambertWHalley(z, w0);
}

// ---------------------------------------------------------------------------
// The exports
// ---------------------------------------------------------------------------

ComplexFloat64 hfu_LambertW(ComplexFloat64 x) {
  double a = x.re, b = x.im;
  bool realArgument = IsAbsentPart(b);
  ComplexFloat64 w;
  if (IsInfinitePart(a)) {
    if (a > 0 && realArgument) {
      w = {kIEEEPosInfinity, b};
    } else if (IsZeroOrAbsentPart(b)) {
      double c = a > 0 ? 0.0 : kPi;
      w = {kIEEEPosInfinity, IsNegativeZeroPart(b) ? -c : c};
    } else {
      w = {kIEEEPosInfinity, kIEEEQuietNaN};
    }
  } else if (IsInfinitePart(b)) {
    w = {kIEEEPosInfinity, IsZeroOrAbsentPart(a) ? (b > 0 ? kPi / 2 : -kPi / 2) : kIEEEQuietNaN};
  } else if (IsNaNPart(a)) {
    w = {a, IsNaNPart(b) ? b : a};
  } else if (IsNaNPart(b)) {
    w = {b, b};
  } else {
    double a0 = PartOrZero(a), b0 = PartOrZero(b);
    w = ComputeLambertW(0, {a0, b0});
    if (IsZeroOrAbsentPart(b) && a0 >= kMinusOneOverE) w.im = b;
  }
  return CheckRealToComplex("LambertW", x, w);
}

ComplexFloat64 hfb_LambertW(ComplexFloat64 k, ComplexFloat64 z) {
  if (!IsZeroOrAbsentPart(k.im) || !IsInteger32Part(k.re)) KernelException(kMsgLambertWBranch);
  int64_t branch = (int32_t)k.re;
  double zr = z.re, zi = z.im;
  bool realArgument = IsAbsentPart(zi);
  ComplexFloat64 operand = z, w;
  if (IsInfinitePart(zr)) {
    if (branch == 0 && zr > 0 && realArgument) {
      w = {kIEEEPosInfinity, zi};
    } else if (IsZeroOrAbsentPart(zi)) {
      double f = zr > 0 ? 0.0 : (IsNegativeZeroPart(zi) ? -1.0 : 1.0);
      w = {kIEEEPosInfinity, kPi * (2 * (double)branch + f)};
    } else {
      w = {kIEEEPosInfinity, kIEEEQuietNaN};
    }
  } else if (IsInfinitePart(zi)) {
    double quarter = zi > 0 ? 0.5 : -0.5;
    w = {kIEEEPosInfinity, IsZeroOrAbsentPart(zr) ? kPi * (2 * (double)branch + quarter) : kIEEEQuietNaN};
  } else if (IsNaNPart(zr)) {
    w = {zr, IsNaNPart(zi) ? zi : zr};
  } else if (IsNaNPart(zi)) {
    w = {kIEEEQuietNaN, kIEEEQuietNaN};
  } else if (branch != 0 && IsZeroOrAbsentPart(zr) && IsZeroOrAbsentPart(zi)) {
    w = {kIEEENegInfinity, kIEEEQuietNaN};
  } else {
    operand = {PartOrZero(zr), PartOrZero(zi)};
    w = ComputeLambertW(branch, operand);
    double x = operand.re;
    if ((branch >= -1 && branch <= 1) && IsZeroOrAbsentPart(zi) && x >= kMinusOneOverE) {
      if (branch == 0)
        w.im = zi;
      else if (x < 0 && branch == -1 && !IsNegativeZeroPart(zi))
        w.im = FlipPartSign(zi);
      else if (x < 0 && branch == 1 && IsNegativeZeroPart(zi))
        w.im = 0.0;
    }
  }
  if (realArgument && !IsAbsentPart(w.im))
    return RaiseUnaryHardwareFloatEvent(kNumericRealToComplex, naminstall("LambertW"), operand, w);
  return w;
}
