// evalhf_polynom(A, n, var(R), var(E)): the complex roots of the polynomial
// of degree n whose coefficients A holds (real and imaginary part of a_k at
// 2k and 2k + 1), by Newton's iteration from points spread over a circle that
// encloses every root, with a rounding-aware convergence test and a
// duplicate filter. The roots go into the old-style array R (real and
// imaginary parts), their error bounds into E; the value is how many roots
// were found.
#include <cmath>

#include "eval/eval.h"
#include "hfloat/evalhf_array_support.h"
#include "rtable/rtable.h"
#include "rtable/rtable_small_services.h"

namespace {

constexpr char kMsgThirdArgument[] = "evalhf_polynom: third argument must be var array";
constexpr char kMsgFourthArgument[] = "evalhf_polynom: fourth argument must be var array";
constexpr char kMsgDimensions[] = "evalhf_polynom: invalid array dimensions";
constexpr char kMsgLeadingZero[] = "0 leading coefficient";
constexpr char kMsgExtreme[] = "evalhf_polynom: values too extreme, normalize coefficients";

constexpr double kAngleStep = 7.766444154901866;  // 2*Pi*(sqrt(5) - 1)
constexpr double kLargestPart = 3.1622775020545084e143;
constexpr double kSmallestPart = 3.1622778182822584e-144;
constexpr double kNegligible = 0x1p-104;
constexpr double kCloseness = 1e-8;
constexpr double kConverged = 0x1p-156;
constexpr double kUnitRoundoff = 0x1p-52;
constexpr int kMaxNewtonSteps = 300;
// Degrees beyond this cannot have arrays of 2n + 2 elements.
constexpr int64_t kMaxDegree = int64_t(1) << 40;

// The table a var(x) argument names, else null.
DAG VarTable(DAG argument, _ThreadLocalData *state) {
  if (!IsNode(argument) || !IsType(argument, FUNCTION) || DagOp(argument, 1) != naminstall("var")) return nullptr;
  DAG args = DagOp(argument, 2);
  if (!IsType(args, EXPSEQ) || DagLength(args) != 2) return nullptr;
  DAG x = eval(DagOp(args, 1), nullptr, state);
  DAG t = IsNode(x) && IsType(x, NAME) ? EvalName(x, false, nullptr, state) : x;
  if (!IsNode(t) || !IsType(t, TABLE) || !IsType(DagOp(t, 2), EXPSEQ)) return nullptr;
  return t;
}

// A one-dimensional array of doubles with bounds lo .. hi.
bool HasBounds(DAG r, int64_t lo, int64_t hi) {
  return RtableDatatypeCodeOf(r) == RTABLE_FLOAT64 && IsPlainFloatRtable(r) && RtableNumDims(r) == 1 &&
         RtableLowerBound(r, 1) == lo && RtableUpperBound(r, 1) == hi;
}

// The hardware array of an argument's table, of doubles.
DAG HardwareArrayOfTable(DAG table, _ThreadLocalData *state) {
  EvalhfResult v;
  TableToEvalhfArray(table, &v, state);
  return RequireEvalhfResultArray(&v);
}

struct Complex {
  double re, im;
};
inline Complex Mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline double Norm(Complex a) { return a.re * a.re + a.im * a.im; }

// p(z), p'(z) and the running magnitude sum S by Horner's scheme.
struct Evaluation {
  Complex p, dp;
  double s;
};

Evaluation EvaluateAt(const double *a, int64_t n, Complex z, bool real) {
  Evaluation e{{a[2 * n], a[2 * n + 1]}, {0.0, 0.0}, 0.0};
  double modulus = std::hypot(z.re, z.im);
  if (real && z.im == 0.0) {
    double p = e.p.re, dp = 0.0, x = z.re;
    for (int64_t k = n - 1; k >= 0; k--) {
      dp = dp * x + (double)(k + 1) * a[2 * (k + 1)];
      p = p * x + a[2 * k];
      e.s = e.s * modulus + std::fabs(p);
    }
    e.p = {p, 0.0};
    e.dp = {dp, 0.0};
    return e;
  }
  for (int64_t k = n - 1; k >= 0; k--) {
    Complex dp = Mul(e.dp, z);
    e.dp = {dp.re + (double)(k + 1) * a[2 * (k + 1)], dp.im + (double)(k + 1) * a[2 * (k + 1) + 1]};
    Complex p = Mul(e.p, z);
    e.p = {p.re + a[2 * k], p.im + a[2 * k + 1]};
    e.s = e.s * modulus + std::fabs(e.p.re) + std::fabs(e.p.im);
  }
  return e;
}

// f(x) = |a_n| x^n - (|a_{n-1}| x^{n-1} + ... + |a_0|).
double BoundFunction(const double *a, int64_t n, double x) {
  double s = std::hypot(a[2 * n], a[2 * n + 1]);
  for (int64_t k = n - 1; k >= 0; k--) s = s * x - std::hypot(a[2 * k], a[2 * k + 1]);
  return s;
}

// A radius enclosing every root.
double RootBound(const double *a, int64_t n) {
  double x = 1.0, lower = 0.0;
  while (std::isfinite(x) && BoundFunction(a, n, x) <= 0.0) {
    lower = x;
    x *= 2.0;
  }
  for (int i = 0; i < 5; i++) {
    double m = (lower + x) / 2.0;
    if (BoundFunction(a, n, m) > 0.0) {
      x = m;
    } else {
      lower = m;
    }
  }
  return x;
}

// The search: the roots found into roots (re, im pairs) and their bounds
// into errors; answers how many were stored.
int64_t SearchRoots(const double *a, int64_t n, bool real, double *roots, double *errors, _ThreadLocalData *state) {
  if (n <= 1) return 0;
  double starts = std::rint(2.0 * (double)n * std::log((double)n) / std::log(2.0));
  double v = RootBound(a, n);
  int64_t l = 0, m = 0, kLast = 0;
  for (int64_t k = 1; (double)k <= starts && m < n; k++) {
    EvalhfSafePoint(state);
    if (!((2 * m < n && m < 10) || k - kLast <= 2 * kLast)) break;
    double theta = (double)k * kAngleStep;
    Complex z{v * std::cos(theta), v * std::sin(theta)};
    double c = 0.0;
    bool found = false;
    Evaluation e{};
    for (int step = 0; step < kMaxNewtonSteps; step++) {
      e = EvaluateAt(a, n, z, real);
      double pp = Norm(e.p), dd = Norm(e.dp);
      if (pp == 0.0) {
        found = true;
        break;
      }
      Complex q = Mul(e.p, Complex{e.dp.re, -e.dp.im});
      Complex next{z.re - q.re / dd, z.im - q.im / dd};
      if (std::fabs(next.im) < kNegligible * std::fabs(next.re)) {
        next.im = 0.0;
      } else if (std::fabs(next.re) < kNegligible * std::fabs(next.im)) {
        next.re = 0.0;
      }
      c = pp < kCloseness * dd ? c * std::sqrt(pp / dd) : 1.0;
      z = next;
      if (Norm(next) > v * v) break;
      if (c < kConverged) {
        found = true;
        break;
      }
    }
    if (!found) continue;
    double t = z.re, u = z.im;
    double roundoff = e.s * kUnitRoundoff / 2.0;
    double b = 4.0 * (double)n * std::sqrt((Norm(e.p) + roundoff * roundoff) / Norm(e.dp));
    bool duplicate = false;
    for (int64_t j = 1; j <= l; j++) {
      double &rre = roots[2 * j - 2], &rim = roots[2 * j - 1], &ej = errors[j - 1];
      if (ej > std::fabs(rre - t) && (ej > std::fabs(rim - u) || (real && ej > std::fabs(rim + u)))) {
        if (ej > b) {
          ej = b;
          rre = b > std::fabs(t) ? 0.0 : t;
          rim = b > std::fabs(u) && real ? 0.0 : u;
        }
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    errors[l] = b;
    roots[2 * l] = b > std::fabs(t) ? 0.0 : t;
    if (b > std::fabs(u) && real) u = 0.0;
    roots[2 * l + 1] = u;
    l++;
    m += u == 0.0 || !real ? 1 : 2;
    kLast = k;
  }
  return l;
}

}  // namespace

void EvaluateHardwarePolynom(DAG arguments, EvalhfResult *result, _ThreadLocalData *state) {
  DAG first = DagOp(arguments, 1);
  EvalhfResult v;
  // A local or parameter of the running procedure holds its array in the frame.
  if (!(IsNode(first) && (IsType(first, LOCAL) || IsType(first, PARAM)) && EvalhfCurrentFrame(state) != nullptr)) {
    first = eval(first, nullptr, state);
    ClearEvalhfLeafMemo(state);
  }
  EvaluateHardwareNode(first, &v, state);
  DAG a = RequireEvalhfResultArray(&v);

  EvalhfResult nv;
  EvalhfValueOf(DagOp(arguments, 2), &nv, state);
  int64_t n;
  if (nv.flag != kEvalhfNumber || !TruncateToInt64(nv.re, &n)) KernelException(kMsgDimensions);

  DAG rTable = VarTable(DagOp(arguments, 3), state);
  ClearEvalhfLeafMemo(state);
  if (rTable == nullptr) KernelException(kMsgThirdArgument);
  DAG r = HardwareArrayOfTable(rTable, state);
  DAG eTable = VarTable(DagOp(arguments, 4), state);
  ClearEvalhfLeafMemo(state);
  if (eTable == nullptr) KernelException(kMsgFourthArgument);
  DAG e = HardwareArrayOfTable(eTable, state);

  if (n < 0 || n > kMaxDegree || !HasBounds(a, 0, 2 * n + 1) || !HasBounds(r, 1, 2 * n) || !HasBounds(e, 1, n))
    KernelException(kMsgDimensions);
  const double *coefficients = RtableDoubles(a);
  if (coefficients[2 * n] == 0.0 && coefficients[2 * n + 1] == 0.0) KernelException(kMsgLeadingZero);
  bool real = true;
  for (int64_t k = 0; k <= n; k++)
    if (coefficients[2 * k + 1] != 0.0) real = false;
  // A NaN fails the test as well: the root bound's search would not end on it.
  for (int64_t i = 0; i <= 2 * n + 1; i++) {
    double x = std::fabs(coefficients[i]);
    if (coefficients[i] != 0.0 && !(x >= kSmallestPart && x <= kLargestPart)) KernelException(kMsgExtreme);
  }

  int64_t found = SearchRoots(coefficients, n, real, RtableDoubles(r), RtableDoubles(e), state);

  CopyRtableIntoTable(rTable, r);
  CopyRtableIntoTable(eTable, e);
  result->re = (double)found;
  result->im = 0.0;
  result->flag = kEvalhfNumber;
}
