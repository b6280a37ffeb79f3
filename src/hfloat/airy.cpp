// The Airy functions Ai, Bi and their first derivatives at a real double, by
// region: special values, the Maclaurin series near 0, fitted continued
// fractions up to |x| = 12 and the asymptotic expansions beyond; and the
// exports of one and two arguments (complex arguments through software
// floats).
#include <cmath>

#include "hfloat/airy_tables.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/special_functions.h"

namespace {

constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kInverseSqrtPi = 0.5641895835477563;
constexpr double kSqrtPi = 1.7724538509055159;
constexpr double kPi = 3.141592653589793;
constexpr double kAi0 = 0.3550280538878172, kAiPrime0 = -0.2588194037928068;
constexpr double kBi0 = 0.6149266274460007, kBiPrime0 = 0.4482883573538264;

// linear * x + the continued fraction, in the order the generator checked.
double EvaluateAiryFit(const AiryFit &fit, double x) {
  const double *c = fit.coefficients;
  int m = (fit.count - 1) / 2;
  double v = 0.0;
  if (m > 0) {
    double t = x + c[0];
    for (int j = 1; j < m; j++) t = x + c[2 * j] + c[2 * j - 1] / t;
    v = c[2 * m - 1] / t;
  }
  return (c[2 * m] + fit.linear * x) + v;
}

const AiryFit *FitsOf(bool ai, bool derivative) {
  if (ai) return derivative ? AiryAiPrimeFits : AiryAiFits;
  return derivative ? AiryBiPrimeFits : AiryBiFits;
}

double LargePositive(bool ai, bool derivative, double x) {
  double s = ai ? -1.0 : 1.0;
  double x32 = x * std::sqrt(x), zeta = 2.0 / 3.0 * x32, r = 1 / (48 * x32);
  double u = 1.0, S = 1.0, sign = 1.0;
  for (int k = 1; k < 20; k++) {
    u = derivative ? u * ((6 * k + 1) * (6 * k - 7)) * r / k : u * ((6 * k - 1) * (6 * k - 5)) * r / k;
    sign *= s;
    double term = sign * u;
    if (term == 0.0) break;
    S += term;
    if (TermExponent(term) < TermExponent(S) - 53) break;
  }
  double q = std::sqrt(std::sqrt(x)), e = std::exp(s * zeta);
  if (derivative) return S * e * q * kInverseSqrtPi * (ai ? -0.5 : 1.0);
  return S * e / (kSqrtPi * q) * (ai ? 0.5 : 1.0);
}

double LargeNegative(bool ai, bool derivative, double x) {
  double ax = -x, ax32 = ax * std::sqrt(ax), c = 1 / (48 * ax32);
  double P = 1.0, Q = 0.0, p = 1.0;
  for (double d = 6, i = 1; i <= 30; d += 12, i += 2) {
    double q;
    if (derivative) {
      q = p * (d + 1) * (d - 7) * c / i;
      p = -q * (d - 1) * (d + 7) * c / (i + 1);
    } else {
      q = p * (d - 1) * (d - 5) * c / i;
      p = -q * (d + 1) * (d + 5) * c / (i + 1);
    }
    Q += q;
    P += p;
    if (p == 0.0 || (TermExponent(p) + 53 < TermExponent(P) && TermExponent(p) + 53 < TermExponent(Q))) break;
  }
  double theta = 2.0 / 3.0 * ax32 - kQuarterPi, st = std::sin(theta), ct = std::cos(theta);
  double root = std::sqrt(ax);
  if (!derivative) {
    double scale = 1 / std::sqrt(kPi * root);
    return ai ? (ct * P + st * Q) * scale : (ct * Q - st * P) * scale;
  }
  double scale = std::sqrt(root / kPi);
  return ai ? (st * P - ct * Q) * scale : (ct * P + st * Q) * scale;
}

double Maclaurin(bool ai, bool derivative, double x) {
  double x3 = x * x * x;
  double tf = 1.0, tg = x, tfp = x * x / 2, tgp = 1.0;
  double f = tf, g = tg, fp = tfp, gp = tgp;
  for (int k = 1; k < 40; k++) {
    tf *= x3 / ((3.0 * k) * (3.0 * k - 1));
    tg *= x3 / ((3.0 * k + 1) * (3.0 * k));
    tfp *= x3 / ((3.0 * k + 2) * (3.0 * k));
    tgp *= x3 / ((3.0 * k) * (3.0 * k - 2));
    f += tf;
    g += tg;
    fp += tfp;
    gp += tgp;
    double newest = std::fabs(tfp) * 9007199254740992.0;  // the highest power, times 2^53
    if (newest < std::fabs(f) && newest < std::fabs(g) && newest < std::fabs(fp) && newest < std::fabs(gp)) break;
    if (newest == 0.0) break;
  }
  if (ai) return derivative ? kAiPrime0 * gp + kAi0 * fp : kAi0 * f + kAiPrime0 * g;
  return derivative ? kBiPrime0 * gp + kBi0 * fp : kBi0 * f + kBiPrime0 * g;
}

// The first terms of the oscillatory expansions.
double BaseAsymptotic(bool ai, bool derivative, double x) {
  double z = 2.0 / 3.0 * std::pow(-x, 1.5), th = z - kQuarterPi, s = std::sin(th), c = std::cos(th);
  double r = 1.0 / (z * z), q = std::pow(-x, 0.25);
  if (!derivative) {
    double a = 1 - 0.037133487654320986 * r, b = (0.06944444444444445 - 0.03799305912780064 * r) / z;
    return ai ? (c * a + s * b) / (kSqrtPi * q) : (-s * a + c * b) / (kSqrtPi * q);
  }
  double a = 1 + 0.04388503086419753 * r, b = (0.04246283078989483 * r - 0.09722222222222222) / z;
  return ai ? q / kSqrtPi * (s * a - c * b) : q / kSqrtPi * (c * a + s * b);
}

double Fitted(bool ai, bool derivative, double x) {
  const AiryFit *fits = FitsOf(ai, derivative);
  if (x >= 0.2) {
    double zeta = 2.0 / 3.0 * x * std::sqrt(x);
    if (ai) {
      int i = x < 1 ? 0 : x < 2 ? 1 : x < 5 ? 2 : 3;
      return EvaluateAiryFit(fits[i], x) * std::exp(-zeta);
    }
    if (x < 1) return EvaluateAiryFit(fits[0], x);
    int i = x < 2 ? 1 : x < 4 ? 2 : x < 7 ? 3 : 4;
    return EvaluateAiryFit(fits[i], x) * std::exp(zeta);
  }
  double z0 = ai ? (derivative ? -1.018792971647471 : -1.0) : (derivative ? -1.0 : -1.173713222709128);
  int positiveCount = ai ? 4 : 5;
  if (x > z0) return EvaluateAiryFit(fits[positiveCount], x);
  int t = (int)-std::trunc(x);  // 1 .. 11
  return BaseAsymptotic(ai, derivative, x) + EvaluateAiryFit(fits[positiveCount + t], x);
}

}  // namespace

bool ComputeAiry(int kind, int derivative, double x, ComplexFloat64 *out) {
  bool ai = kind == -1, prime = derivative != 0;
  double value;
  if (std::isinf(x) || x > 108) {
    if (prime && x < 0)
      value = kIEEEQuietNaN;
    else
      value = (ai || x == kIEEENegInfinity) ? 0.0 : kIEEEPosInfinity;
  } else if (std::isnan(x)) {
    value = x;
  } else if (x >= 12) {
    value = LargePositive(ai, prime, x);
  } else if (x <= -12) {
    value = LargeNegative(ai, prime, x);
  } else if (std::fabs(x) < 0.2) {
    value = Maclaurin(ai, prime, x);
  } else {
    value = Fitted(ai, prime, x);
  }
  *out = {value, 0.0};
  return true;
}

namespace {

ComplexFloat64 AiryOfOneArgument(int kind, const char *name, ComplexFloat64 x) {
  if (!IsZeroOrAbsentPart(x.im)) return SoftwareFloatFallback(name, x);
  ComplexFloat64 out;
  ComputeAiry(kind, 0, PartOrZero(x.re), &out);
  if (IsAbsentPart(x.im))
    out.im = x.im;
  else if (IsZeroOrAbsentPart(x.re) || IsNaNPart(x.re) || x.re > 0)
    out.im = kind == -1 ? -x.im : x.im;
  else
    out.im = 0.0;
  return out;
}

ComplexFloat64 AiryOfTwoArguments(int kind, const char *name, const char *message, ComplexFloat64 k,
                                  ComplexFloat64 x) {
  double order = RequireOrder(k, message);
  if (IsZeroOrAbsentPart(x.im) && (order == 0 || order == 1)) {
    ComplexFloat64 out;
    if (ComputeAiry(kind, (int)order, PartOrZero(x.re), &out)) {
      if (IsAbsentPart(x.im) && out.im == 0.0) out.im = kIEEENilZero;
      return out;
    }
  }
  FallbackArgument arguments[2] = {{{order, kIEEENilZero}, true}, {x, false}};
  return SoftwareFloatFallbackCore(name, arguments, 2, {true, false});
}

}  // namespace

ComplexFloat64 hfu_AiryAi(ComplexFloat64 x) { return AiryOfOneArgument(-1, "AiryAi", x); }
ComplexFloat64 hfu_AiryBi(ComplexFloat64 x) { return AiryOfOneArgument(1, "AiryBi", x); }

ComplexFloat64 hfb_AiryAi(ComplexFloat64 k, ComplexFloat64 x) {
  return AiryOfTwoArguments(-1, "AiryAi", "non-negative integer expected for first argument of AiryAi", k, x);
}
ComplexFloat64 hfb_AiryBi(ComplexFloat64 k, ComplexFloat64 x) {
  return AiryOfTwoArguments(1, "AiryBi", "non-negative integer expected for first argument of AiryBi", k, x);
}
