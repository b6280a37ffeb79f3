// Bessel functions of real order and non-negative real argument in IEEE
// doubles: the J and I kernels (series, Hankel and Debye expansions, chosen
// by region and checked against a budget of lost bits), the K and Y kernels
// (closed forms, asymptotic series, small-order series, interpolation grids,
// reflection and recurrence) and the order-0 and order-1 functions. A quiet
// NaN means that no accurate value could be had; nothing here raises.
#include "hfloat/special_functions.h"

#include <algorithm>
#include <cmath>

#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "hfloat/bessel_tables.h"
#include "hfloat/evalhf.h"
#include "hfloat/evalhf_core.h"
#include "numbers/numbers.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = kIEEEQuietNaN;
constexpr int kNoAccuracy = 45;   // the loss of a method whose region test fails
constexpr int kNaNLoss = 53;      // the loss of a NaN value

// The working state of one kernel call: the loss budget and whether the call
// comes from evalf (_EnvCalledFromEvalf is true).
struct LossBudget {
  int bits;
  bool fromEvalf;
};

LossBudget CurrentLossBudget() {
  _ThreadLocalData *state = CurrentThreadState();
  DAG flag = EvalName(naminstall("_EnvCalledFromEvalf"), false, nullptr, state);
  if (flag != Names().trueName) return {13, false};
  DAG digits = CurrentEnvironmentWord(kEnvDigits, state);
  double d = IsImmediate(digits) ? (double)ImmediateValue(digits) : (double)IntegerValue(digits);
  return {(int)std::trunc(std::floor((15.0 - d) * 3.321928094887362)), true};
}

// log10 of the result estimated below -320: the value underflows.
bool BelowUnderflowEstimate(double v, double x) {
  return -0.2171472409516259 * std::log(x) + 0.4342944819032518 * v * std::log(1.3591409142295225 * x / v) < -320;
}

struct TrappedPowerRecord {
  double base, exponent, result;
};

DAG TrappedPowerStep(DAG record) {
  auto *r = reinterpret_cast<TrappedPowerRecord *>(record);
  r->result = hfpow(r->base, r->exponent);
  return nullptr;
}

// hfpow(base, exponent) with its errors caught: false when one was raised.
bool TrappedPower(TrappedPowerRecord *record) {
  int failed = 0;
  CallTrappingErrors(TrappedPowerStep, reinterpret_cast<DAG>(record), &failed);
  return failed == 0;
}

struct MethodValue {
  double value;
  int loss;
};

inline int LossOf(const MethodValue &m) { return IsNaNPart(m.value) ? kNaNLoss : m.loss; }

// S (x/2)^v / Gamma(v + 1) of a series sum S.
double SeriesPrefactor(double S, double v, double x) {
  TrappedPowerRecord power{x / 2, v, 0.0};
  if (v > 170 || !TrappedPower(&power)) return std::exp(std::log(S) + v * std::log(x / 2) - hflgamma(1 + v));
  return S * power.result / (v * std::exp(hflgamma(v)));
}

// The recurrences run one step per unit of order, so a huge order means as
// many steps: every 2^16 of them they let the thread serve an interrupt, a
// collection or a time limit, as an evalhf loop does once per pass.
inline void RecurrenceSafePoint(uint64_t step) {
  if ((step & 0xFFFF) == 0xFFFF) EvalhfSafePoint(CurrentThreadState());
}

// ---- J: the methods ----

MethodValue JSeries(double v, double x) {
  double q = -x * x / 4, S = 1.0, t = 1.0;
  int M = -2000;
  M = std::max(M, TermExponent(S));
  for (int k = 1;; k++) {
    t = t * q / (k * (v + k));
    double next = S + t;
    if (next == S) break;
    S = next;
    M = std::max(M, TermExponent(S));
    if (M - TermExponent(S) >= 45) return {kNaN, kNaNLoss};
  }
  double value = SeriesPrefactor(S, v, x);
  if (value == 0.0 && x != 0.0) value = kNaN;
  return {value, M - TermExponent(S)};
}

// The Hankel sums P and Q of J and Y; false when they lost too much.
struct HankelSums {
  double P, Q;
  int M;
  int lostP, lostQ;  // bits each sum lost to cancellation among its own terms
};

bool SumHankel(double v, double x, int lostLimit, bool bothLost, HankelSums *out) {
  double mu = 4 * v * v, l = 1 / (8 * x);
  double N = std::trunc(std::floor(std::sqrt(v * v + x * x) + x));
  double P = 1.0, Q = (mu - 1) * l, q = Q;
  // For orders +-1/2 every term of Q is zero: Q = 0 is exact, not a loss.
  const bool qExact = Q == 0.0;
  int M = std::max(-2000, std::max(TermExponent(P), TermExponent(Q)));
  int MP = TermExponent(P), MQ = TermExponent(Q);
  bool decreasing = false;
  for (double i = 2; i <= N; i += 2) {
    double p = q * (-l * (mu - (2 * i - 1) * (2 * i - 1)) / i);
    double qn = p * (mu - (2 * i + 1) * (2 * i + 1)) * l / (i + 1);
    P += p;
    Q += qn;
    M = std::max(M, std::max(TermExponent(P), TermExponent(Q)));
    MP = std::max(MP, TermExponent(P)), MQ = std::max(MQ, TermExponent(Q));
    bool lostP = M - TermExponent(P) >= lostLimit, lostQ = !qExact && M - TermExponent(Q) >= lostLimit;
    if (bothLost ? (lostP && lostQ) : (lostP || lostQ)) return false;
    // Half-integer orders: the series end at an exactly zero term.
    if (qn == 0.0) break;
    int eNew = TermExponent(qn), eOld = TermExponent(q);
    if (decreasing && eNew > eOld) break;
    if (eNew < eOld) decreasing = true;
    if (eNew <= TermExponent(P) - 54 && eNew <= TermExponent(Q) - 54) break;
    q = qn;
  }
  *out = {P, Q, M, MP - TermExponent(P), MQ - TermExponent(Q)};
  return true;
}

constexpr int kYHankelCancellation = 3;

// sin and cos of x - v pi/2 from those of x and v pi/2.
// v pi/2 is taken with v reduced modulo 4 first (exactly): the rounding of a
// large v times pi/2 would cost the phase its last digits.
void HankelPhase(double v, double x, double *sinTheta, double *cosTheta) {
  double w = std::fmod(v, 4.0);
  double sx = std::sin(x), cx = std::cos(x), sv = std::sin(w * kPi / 2), cv = std::cos(w * kPi / 2);
  *sinTheta = sx * cv - cx * sv;
  *cosTheta = cx * cv + sx * sv;
}

MethodValue JHankel(double v, double x) {
  HankelSums h;
  if (!SumHankel(v, x, 45, false, &h)) return {kNaN, kNaNLoss};
  double s, c;
  HankelPhase(v, x, &s, &c);
  double A = h.P * (s + c), B = h.Q * (s - c);
  int eA = TermExponent(A), eB = TermExponent(B);
  int loss = eA < eB ? h.M - TermExponent(h.Q) : h.M - TermExponent(h.P);
  int eD = TermExponent(A - B);
  if (eA == eB && eD < eA) loss += std::max(eA, eB) - eD;
  return {(A - B) / std::sqrt(kPi * x), loss};
}

// One Debye evaluation below the turning point (nu > x): J_nu(x).
MethodValue DebyeBelowTurningPoint(double nu, double x) {
  double alpha = std::acosh(nu / x), c = 1 / std::tanh(alpha), c2 = c * c, r = c / nu;
  double S = 1.0, power = 1.0;
  int m = -1025, previous = kZeroTermExponent, lastButOne = kZeroTermExponent, last = kZeroTermExponent;
  for (int k = 1; k <= 45; k++) {
    power *= r;
    double term = power * DebyePolynomial(k, c2, 1, 1);
    int e = TermExponent(term);
    lastButOne = last;
    last = e;
    if (k > 1 && e > previous) break;
    previous = e;
    double next = S + term;
    if (next == S) break;
    m = std::max(m, e);
    S = next;
  }
  double value = std::exp(nu * (1 / c - alpha)) * S / std::sqrt(2 * kPi * nu / c);
  return {value, lastButOne - m + 53};
}

MethodValue JDebyeRecurrence(double v, double x) {
  double c0 = std::ceil(x / 0.8 - v);
  double n0 = c0 < 19 ? 20 : c0 + 1;
  double n = std::max(n0, std::trunc(150 - v));
  double nu0 = v + n, nu1 = nu0 + 1;
  MethodValue upper = DebyeBelowTurningPoint(nu1, x), lower = DebyeBelowTurningPoint(nu0, x);
  for (const MethodValue &s : {upper, lower})
    if (s.value == 0.0 || std::isnan(s.value) || TermExponent(s.value) < -1022 || s.loss > 44) return {kNaN, kNaNLoss};
  double Jp = upper.value, Jc = lower.value;
  for (double s = 0; s < n; s++) {
    double nu = nu0 - s;
    double Jm = 2 * nu / x * Jc - Jp;
    Jp = Jc;
    Jc = Jm;
  }
  if (Jc == 0.0) return {kNaN, kNaNLoss};
  return {Jc, std::max(upper.loss, lower.loss)};
}

MethodValue JDebyeAtOrder(double v, double x) {
  if (x < v) return DebyeBelowTurningPoint(v, x);
  double beta = std::acos(v / x), tb = std::tan(beta), c = 1 / tb, c2 = c * c, r = c / v;
  double W = 1.0, U = 1.0, power = 1.0;
  int m = -1025, previous = kZeroTermExponent, lastButOne = kZeroTermExponent, last = kZeroTermExponent;
  for (int k = 1; k <= 45; k++) {
    power *= r;
    int s = (k % 4 == 1 || k % 4 == 2) ? -1 : 1;
    double term = power * DebyePolynomial(k, c2, s, -1);
    int e = TermExponent(term);
    lastButOne = last;
    last = e;
    if (k > 1 && e > previous) break;
    previous = e;
    double nextW = W + term, nextU = U + ((k & 1) ? -term : term);
    if (nextW == W && nextU == U) break;
    m = std::max(m, e);
    W = nextW;
    U = nextU;
  }
  double theta = v * (tb - beta);
  double value = (std::sin(theta) * W + std::cos(theta) * U) / std::sqrt(kPi * v * tb);
  return {value, lastButOne - m + 53};
}

// ---- K and Y: shared pieces ----

// sin(pi v)/(pi v) by its series.
double Sinc(double v) {
  double z = kPi * v, z2 = z * z, term = 1.0, sum = 1.0;
  for (int k = 1;; k++) {
    term = -term * z2 / ((2 * k) * (2 * k + 1));
    double next = sum + term;
    if (next == sum) break;
    sum = next;
  }
  return sum;
}

// Ten-point Lagrange weights on equally spaced nodes: w_i = (-1)^(9-i)/(i!(9-i)!).
constexpr double kLagrangeWeights[10] = {
    -2.7557319223985893e-6, 2.48015873015873e-5,    -9.92063492063492e-5,   0.0002314814814814815,
    -0.00034722222222222224, 0.00034722222222222224, -0.0002314814814814815, 9.92063492063492e-5,
    -2.48015873015873e-5,   2.7557319223985893e-6,
};

// sum_i w_i f_i prod_{j != i} (t - j) at the local coordinate t.
double LagrangeEquallySpaced(const double *f, double t) {
  double sum = 0.0;
  for (int i = 0; i < 10; i++) {
    double p = kLagrangeWeights[i] * f[i];
    for (int j = 0; j < 10; j++)
      if (j != i) p *= t - j;
    sum += p;
  }
  return sum;
}

double KGridInterpolate(double v, double x) {
  int r0 = std::min((int)std::floor(21 * v), 20);
  double t = 21 * v - r0 + 4;
  int lo = 4, hi = 199;
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (BesselKGridNodes[mid] <= x)
      lo = mid;
    else
      hi = mid;
  }
  if (BesselKGridNodes[hi] <= x) lo = hi;
  int start = std::max(lo - 5, 0);
  const double *nodes = &BesselKGridNodes[start];
  const double *weights = BesselKGridWeights[start];
  double basis[10];
  for (int i = 0; i < 10; i++) {
    double p = weights[i];
    for (int j = 0; j < 10; j++)
      if (j != i) p *= x - nodes[j];
    basis[i] = p;
  }
  double rows[10];
  for (int r = 0; r < 10; r++) {
    const double *f = &BesselKGridValues[r0 + r][start];
    double s = 0.0;
    for (int i = 0; i < 10; i++) s += basis[i] * f[i];
    rows[r] = s;
  }
  return LagrangeEquallySpaced(rows, t) / std::exp(x);
}

double YGridInterpolate(double v, double x) {
  double rv = 28 * (v + 0.07), cx = (x - 4.5) / 0.08;
  int r0 = std::min((int)std::floor(rv), 55), c0 = std::min((int)std::floor(cx), 143);
  double tv = rv - r0 + 4, tx = cx - c0 + 4;
  double rows[10];
  for (int r = 0; r < 10; r++) rows[r] = LagrangeEquallySpaced(&BesselYGridValues[r0 + r][c0], tx);
  return LagrangeEquallySpaced(rows, tv);
}

double KSmallOrderSeries(double v, double x) {
  double y = x / 2, g = hfpow(y, -2 * v), q = x * x / 4;
  double L = -PowerDifferenceOverOrder(v, x), qi = 1.0, S = 0.0;
  for (int i = 0; i < 10; i++) {
    if (i > 0) L /= (double)i * i;
    double term = qi * (EvaluatePolynomial(BesselKSmallPTable[i], 16, v) * g + L -
                        EvaluatePolynomial(BesselKSmallQTable[i], 16, v));
    double next = S + term;
    if (i > 0 && next == S) break;
    S = next;
    qi *= q;
  }
  return S / (2 * hfpow(y, -v) * Sinc(v));
}

double KNearOrderOneSeries(double v, double x) {
  double d = v - 1, y = x / 2, h = hfpow(y, 2 - 2 * v), q = x * x / 4;
  double M = PowerDifferenceOverOrder(d, x), qi = 1.0, S = 0.0;
  for (int i = 0; i < 10; i++) {
    double term = qi * (EvaluatePolynomial(BesselKNearPTable[i], 16, d) * h + M -
                        EvaluatePolynomial(BesselKNearQTable[i], 16, d));
    double next = S + term;
    if (i > 0 && next == S) break;
    S = next;
    qi *= q;
    M /= (double)(i + 1) * (i + 2);
  }
  double yv = hfpow(y, -v);
  return 0.5 * std::exp(hflgamma(v)) * yv + 0.5 * S / yv;
}

double YSmallOrderSeries(double v, double x) {
  double y = x / 2, l = hfpow(y, -2 * v), q = -x * x / 4;
  double o = PowerDifferenceOverOrder(v, x), qi = 1.0, S = 0.0;
  for (int i = 0; i < 19; i++) {
    if (i > 0) o /= (double)i * i;
    double term = qi * (EvaluatePolynomial(BesselYSmallPTable[i], 13, v) + o -
                        EvaluatePolynomial(BesselYSmallQTable[i], 13, v) * l);
    double next = S + term;
    if (i > 0 && next == S) break;
    S = next;
    qi *= q;
  }
  return S / (Sinc(v) * kPi * hfpow(y, -v));
}

double YNearOrderOneSeries(double v, double x) {
  double d = v - 1, y = x / 2, m = hfpow(y, 2 - 2 * v), q = -x * x / 4;
  double t = PowerDifferenceOverOrder(d, x), qi = 1.0, S = 0.0;
  for (int i = 0; i < 16; i++) {
    double term = qi * (EvaluatePolynomial(BesselYNearPTable[i], 14, d) + t +
                        EvaluatePolynomial(BesselYNearQTable[i], 14, d) * m);
    double next = S + term;
    if (i > 0 && next == S) break;
    S = next;
    qi *= q;
    t /= (double)(i + 1) * (i + 2);
  }
  return (S * hfpow(y, v) - hfpow(y, -v) * std::exp(hflgamma(v))) / kPi;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared evaluators
// ---------------------------------------------------------------------------

double DebyePolynomial(int k, double t2, int s0, int m) {
  const double *row = DebyeCoefficientTable[k];
  double sign = s0, sum = 0.0;
  for (int j = k; j >= 0; j--) {
    sum = sum * t2 + sign * row[j];
    sign *= m;
  }
  return sum;
}

double PowerDifferenceOverOrder(double v, double x) {
  double d = 2 * std::log(x / 2);
  if (d == 0.0) return 0.0;
  double z = -v * d, term = 1.0, sum = 1.0;
  for (int n = 1;; n++) {
    term = term * z / (n + 1);
    double next = sum + term;
    if (next == sum) break;
    sum = next;
  }
  return d * sum;
}

double EvaluatePolynomial(const double *c, int n, double t) {
  double s = c[0];
  for (int i = 1; i < n; i++) s = s * t + c[i];
  return s;
}

double EvaluateContinuedFraction(const double *c, int n, double x) {
  int m = (n - 1) / 2;
  if (m == 0) return c[0];
  double t = x + c[0];
  for (int j = 1; j < m; j++) t = x + c[2 * j] + c[2 * j - 1] / t;
  return c[2 * m] + c[2 * m - 1] / t;
}

// ---------------------------------------------------------------------------
// The J and I kernels
// ---------------------------------------------------------------------------

double BesselJKernel(double v, double x) {
  if (v < 0) {
    double n = std::floor(v), mu = v - n;
    double A = BesselJKernel(mu, x), B = BesselJKernel(mu + 1, x), R = 0.0;
    uint64_t step = 0;
    for (double i = n; i <= -1; i++, step++) {
      if (std::isinf(R)) break;
      RecurrenceSafePoint(step);
      R = 2 * (v - i) / x * A - B;
      B = A;
      A = R;
    }
    return R;
  }
  LossBudget budget = CurrentLossBudget();
  if (BelowUnderflowEstimate(v, x)) return budget.fromEvalf ? kNaN : 0.0;
  int L = budget.bits;

  MethodValue series{kNaN, kNoAccuracy}, hankel{kNaN, kNoAccuracy}, recurrence{kNaN, kNoAccuracy},
      debye{kNaN, kNoAccuracy};
  bool seriesRan = false, hankelRan = false;
  if (x <= 7 || v >= 4 * x * x) {
    series = JSeries(v, x);
    seriesRan = true;
    if (!IsNaNPart(series.value) && series.loss <= L) return series.value;
  }
  if (x >= 18 && x >= 7 * (v - 10) && x >= 34.3 * (v - 125)) {
    hankel = JHankel(v, x);
    hankelRan = true;
    if (!IsNaNPart(hankel.value) && hankel.loss <= L) return hankel.value;
  }
  recurrence = JDebyeRecurrence(v, x);
  if (!IsNaNPart(recurrence.value) && recurrence.loss <= L) return recurrence.value;
  debye = JDebyeAtOrder(v, x);
  if (!IsNaNPart(debye.value) && debye.loss <= L) return debye.value;

  // No method was good enough at once: the least loss wins, in this order.
  int losses[4] = {LossOf(recurrence), LossOf(debye), seriesRan ? LossOf(series) : kNoAccuracy,
                   hankelRan ? LossOf(hankel) : kNoAccuracy};
  const MethodValue *methods[4] = {&recurrence, &debye, &series, &hankel};
  int least = *std::min_element(losses, losses + 4);
  if (least > 44) return kNaN;
  int chosen = 0;
  while (losses[chosen] != least) chosen++;
  double value = methods[chosen]->value;
  int finalLoss = least;
  if (value != 0.0 && TermExponent(value) < -1023) finalLoss = -TermExponent(value) - 1022;
  return finalLoss >= 45 ? kNaN : value;
}

double BesselIKernel(double v, double x) {
  if (v < -2) return BesselIKernel(-v, x) - 0.6366197723675814 * std::sin(v * kPi) * BesselKKernel(-v, x);
  LossBudget budget = CurrentLossBudget();
  if (BelowUnderflowEstimate(v, x)) return budget.fromEvalf ? kNaN : 0.0;

  if (x >= 0.25 * v + 16 && x >= 0.135 * v * (2 + v)) {
    double mu = 4 * v * v, l = 1 / (8 * x);
    double N = std::trunc(std::floor(std::sqrt(v * v + x * x) + x));
    double S = 1.0, t = 1.0;
    int M = std::max(-2000, TermExponent(S)), lastTerm = TermExponent(t);
    bool decreasing = false, abandoned = false;
    for (double k = 1; k <= N; k++) {
      double tn = t * (-l * (mu - (2 * k - 1) * (2 * k - 1)) / k);
      int eNew = TermExponent(tn), eOld = TermExponent(t);
      // The last term computed measures the truncation, also the one that stops the sum.
      lastTerm = eNew;
      if (decreasing && (eNew > eOld || eNew <= TermExponent(S) - 54)) break;
      S += tn;
      M = std::max(M, TermExponent(S));
      if (M - TermExponent(S) >= 45) {
        abandoned = true;
        break;
      }
      if (eNew < eOld) decreasing = true;
      t = tn;
    }
    if (!abandoned) {
      int u = std::max(M - TermExponent(S), lastTerm + 53 - TermExponent(S));
      if (u <= 45) {
        double h = std::exp(x / 2);
        double value = h * (S * h / std::sqrt(2 * kPi * x));
        if (!IsNaNPart(value) && u <= budget.bits) return value;
      }
    }
  }
  // The power series, summed until it stops changing.
  double q = x * x / 4, S = 1.0, t = 1.0;
  for (int k = 1;; k++) {
    t = t * q / (k * (v + k));
    double next = S + t;
    if (next == S) break;
    S = next;
  }
  double value;
  TrappedPowerRecord power{x / 2, v, 0.0};
  if (v > 170 || !TrappedPower(&power)) {
    value = std::exp(std::log(S) + v * std::log(x / 2) - hflgamma(1 + v));
  } else {
    int sign = 1;
    double lg = lgamma_r(v, &sign);
    value = S * (power.result / (v * std::exp(lg))) * sign;
  }
  if (value == 0.0 && x != 0.0) value = kNaN;
  return value;
}

// ---------------------------------------------------------------------------
// The K and Y kernels
// ---------------------------------------------------------------------------

double BesselKKernel(double v, double x) {
  if (v < 4 && v - std::floor(v) == 0.5) {
    double e = 1 / x, p;
    if (v == 0.5)
      p = 1;
    else if (v == 1.5)
      p = 1 + e;
    else if (v == 2.5)
      p = 1 + 3 * e * (1 + e);
    else
      p = 1 + 3 * e * (5 * e * (1 + e) + 2);
    return std::sqrt(kPi / (2 * x)) * std::exp(-x) * p;
  }
  if (x >= std::max(16.3, 0.43 * v + 16)) {
    double t = std::sqrt(kPi / (2 * x)) * std::exp(-x), sum = t, l = 1 / (8 * x), mu = 4 * v * v;
    double N = std::trunc(std::floor(x + std::sqrt(v * v + x * x)));
    bool settled = false;
    for (double i = 1; i <= N; i++) {
      double tn = t * (mu - (2 * i - 1) * (2 * i - 1)) * l / i;
      int eNew = TermExponent(tn), eOld = TermExponent(t);
      sum += tn;
      if (settled && eNew <= TermExponent(sum) - 54) break;
      if (eNew <= eOld) settled = true;
      t = tn;
    }
    return sum;
  }
  if (v <= 1 && x >= 0.9) return KGridInterpolate(v, x);
  if (v <= 0.4 && x < 0.9) return KSmallOrderSeries(v, x);
  if (v >= 0.86 && v <= 1.13 && x < 0.9) return KNearOrderOneSeries(v, x);
  if (x < 0.9 && v < 1.86) return kPi / 2 * (BesselIKernel(-v, x) - BesselIKernel(v, x)) / std::sin(v * kPi);
  double n = std::floor(v), mu = v - n, A, B;
  if (mu == 0) {
    A = BesselK1(x);
    B = BesselK0(x);
  } else {
    A = BesselKKernel(1 - mu, x);
    B = BesselKKernel(mu, x);
  }
  double R = B;
  for (int64_t i = 0; i < (int64_t)n; i++) {
    R = 2 * (i + mu) / x * B + A;
    A = B;
    B = R;
    if ((i == 0 || i % 1000 == 0) && (std::isinf(R) || R == 0.0)) break;
  }
  return R;
}

double BesselYKernel(double v, double x) {
  double a = std::fabs(v);
  if (a < 4 && v - std::floor(v) == 0.5) {
    double h = std::trunc(v + 0.5);
    double j = BesselJKernel(-v, x);
    return std::fmod(h, 2.0) == 0 ? j : -j;
  }
  if (x >= 15.5 && x >= 15.5 + 0.4375 * (a - 5) && x >= 19 + 3 * (a - 13)) {
    HankelSums h;
    // For large orders near the region's edge the sums can cancel by many bits
    // each while neither loses twelve against the other: there the recurrence
    // from low orders below keeps the digits.
    if (SumHankel(v, x, 12, true, &h) && (a < 8 || std::max(h.lostP, h.lostQ) <= kYHankelCancellation)) {
      double s, c;
      HankelPhase(v, x, &s, &c);
      return (h.P * (s - c) + h.Q * (s + c)) / std::sqrt(kPi * x);
    }
    // Both sums lost too much: large orders from a little above the lower
    // edge of the region. The recurrence below is accurate there, as it is
    // just under the edge; it starts from orders whose sums converge. Its
    // start values for negative integer orders do not suit it (callers
    // reflect those orders), so they keep the NaN.
    if (v < 0 && v == std::floor(v)) return kNaN;
  }
  if (v >= -0.07 && v <= 0.1 && x <= 4.5) return YSmallOrderSeries(v, x);
  if (v >= 0.9 && v <= 1.1 && x <= 4.5) return YNearOrderOneSeries(v, x);
  if (v >= -0.07 && v <= 1.93 && x >= 4.5) return YGridInterpolate(v, x);
  if ((v >= 0.1 && v <= 1.93) || (v < 0 && v != std::floor(v) && x < 0.1))
    return (BesselJKernel(v, x) * std::cos(v * kPi) - BesselJKernel(-v, x)) / std::sin(v * kPi);
  double s = v < 0 ? -1 : 1;
  double n = std::trunc(v);
  if (v - n < -0.07 || v - n - s < -0.07) n -= 1;
  double mu = v - n, previous, current;
  if (v == std::floor(v)) {
    previous = y0(x);
    current = y1(x);
    mu = 1;
  } else {
    previous = BesselYKernel(mu - s, x);
    current = BesselYKernel(mu, x);
  }
  int64_t steps = (int64_t)std::llround((v - mu) * s);
  double nu = mu;
  for (int64_t i = 0; i < steps; i++) {
    if (std::isinf(current)) break;
    RecurrenceSafePoint((uint64_t)i);
    double next = 2 * nu / x * current - previous;
    previous = current;
    current = next;
    nu += s;
  }
  return current;
}

// ---------------------------------------------------------------------------
// Orders 0 and 1
// ---------------------------------------------------------------------------

double BesselI0(double x) {
  if (x <= 1) return EvaluatePolynomial(BesselI0Series, 10, x * x);
  if (x <= 5) return EvaluateContinuedFraction(BesselI0Fraction0, 19, x) * std::exp(x);
  if (x <= 11) return EvaluateContinuedFraction(BesselI0Fraction1, 15, x) * std::exp(x);
  if (x <= 17) return EvaluateContinuedFraction(BesselI0Fraction2, 13, x) * std::exp(x);
  if (x <= 100) return EvaluateContinuedFraction(BesselI0Fraction3, 21, x) * std::exp(x);
  double h = std::exp(x / 2);
  return EvaluateContinuedFraction(BesselI0Fraction4, 21, x) * h * h;
}

double BesselI1(double x) {
  if (x <= 1) return x * EvaluatePolynomial(BesselI1Series, 10, x * x);
  if (x <= 5) return EvaluateContinuedFraction(BesselI1Fraction0, 17, x) * std::exp(x);
  if (x <= 11) return EvaluateContinuedFraction(BesselI1Fraction1, 17, x) * std::exp(x);
  if (x <= 17) return EvaluateContinuedFraction(BesselI1Fraction2, 13, x) * std::exp(x);
  if (x <= 100) return EvaluateContinuedFraction(BesselI1Fraction3, 19, x) * std::exp(x);
  double h = std::exp(x / 2);
  return EvaluateContinuedFraction(BesselI1Fraction4, 21, x) * h * h;
}

double BesselK0(double x) {
  if (x <= 1) return EvaluatePolynomial(BesselK0Series, 10, x * x) - std::log(x / 2) * BesselI0(x);
  if (x <= 5) return EvaluateContinuedFraction(BesselK0Fraction0, 17, x) * std::exp(-x);
  if (x <= 11) return EvaluateContinuedFraction(BesselK0Fraction1, 13, x) * std::exp(-x);
  if (x <= 17) return EvaluateContinuedFraction(BesselK0Fraction2, 11, x) * std::exp(-x);
  if (x <= 100) return EvaluateContinuedFraction(BesselK0Fraction3, 19, x) * std::exp(-x);
  return EvaluateContinuedFraction(BesselK0Fraction4, 21, x) * std::exp(-x);
}

double BesselK1(double x) {
  if (x <= 1)
    return 1 / x + std::log(x / 2) * BesselI1(x) - x / 4 * EvaluatePolynomial(BesselK1Series, 10, x * x);
  if (x <= 5) return EvaluateContinuedFraction(BesselK1Fraction0, 17, x) * std::exp(-x);
  if (x <= 11) return EvaluateContinuedFraction(BesselK1Fraction1, 13, x) * std::exp(-x);
  if (x <= 17) return EvaluateContinuedFraction(BesselK1Fraction2, 11, x) * std::exp(-x);
  if (x <= 100) return EvaluateContinuedFraction(BesselK1Fraction3, 19, x) * std::exp(-x);
  return EvaluateContinuedFraction(BesselK1Fraction4, 21, x) * std::exp(-x);
}
