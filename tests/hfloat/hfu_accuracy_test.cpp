// The hardware functions of one argument against GNU MPC and MPFR at 53
// bits: every function on a grid of real, imaginary and complex arguments
// whose parts cross the branch points (+-1, +-i, 0 of each sign), the region
// boundaries of the evaluation (binary exponents 26 and 27 of the log forms,
// 1.55, 1e4 and 1e8 of arccot, 2^255 of the series), the overflow edges and
// signed zeros on both sides of every cut. The reference is the exact value
// of the function at the double argument, computed at 256 bits and rounded to
// nearest; the error of each part is measured in units in the last place of
// the rounded reference. The maximum per function is printed.
#include <gtest/gtest.h>
#include <mpc.h>
#include <mpfr.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hfloat/evalhf.h"
#include "hfloat/hfu_conventions.h"
#include "hfloat/hfu_functions.h"
#include "numbers/numbers.h"

namespace {

constexpr mpfr_prec_t kReferenceBits = 256;
constexpr double kNil = kIEEENilZero;

using Reference = void (*)(mpc_t rop, const mpc_t op);

void Log2Reference(mpc_t r, const mpc_t z) {
  mpfr_t l2;
  mpfr_init2(l2, kReferenceBits);
  mpfr_const_log2(l2, MPFR_RNDN);
  mpc_log(r, z, MPC_RNDNN);
  mpc_div_fr(r, r, l2, MPC_RNDNN);
  mpfr_clear(l2);
}
void Log10Reference(mpc_t r, const mpc_t z) { mpc_log10(r, z, MPC_RNDNN); }
template <int (*F)(mpc_ptr, mpc_srcptr, mpc_rnd_t)>
void Direct(mpc_t r, const mpc_t z) {
  F(r, z, MPC_RNDNN);
}
// 1/f(z) and f(1/z).
template <int (*F)(mpc_ptr, mpc_srcptr, mpc_rnd_t)>
void ReciprocalOf(mpc_t r, const mpc_t z) {
  F(r, z, MPC_RNDNN);
  mpc_ui_div(r, 1, r, MPC_RNDNN);
}
// MPC 1.3.1's asin, acos, asinh and acosh run out of memory at some
// ordinary arguments (1.25 + 0.75i): those four are computed here from their
// logarithmic forms, at a precision that holds 1 - z^2 exactly for every
// double z (the squares of 1e-300 and 1e300 included), so that no
// cancellation reaches the 256 bits kept. The forms take the signed zeros to
// the same side of each cut as C99: asin z = -i log(iz + sqrt(1 - z^2)),
// acosh z = log(z + sqrt(z + 1) sqrt(z - 1)).
mpfr_prec_t FormBits(const mpc_t z) {
  long span = 0;
  for (mpfr_srcptr p : {mpc_realref(z), mpc_imagref(z)})
    if (mpfr_regular_p(p)) span += std::labs(mpfr_get_exp(p));
  return 320 + 2 * span;
}
void AsinReference(mpc_t r, const mpc_t z) {
  mpfr_prec_t kFormBits = FormBits(z);
  mpc_t t, u;
  mpc_init2(t, kFormBits);
  mpc_init2(u, kFormBits);
  mpc_sqr(t, z, MPC_RNDNN);
  mpc_neg(t, t, MPC_RNDNN);
  mpc_add_ui(t, t, 1, MPC_RNDNN);  // 1 - z^2, the imaginary part -2xy with its sign
  mpc_sqrt(t, t, MPC_RNDNN);
  mpc_mul_i(u, z, 1, MPC_RNDNN);
  mpc_add(t, t, u, MPC_RNDNN);
  mpc_log(t, t, MPC_RNDNN);
  mpc_mul_i(t, t, -1, MPC_RNDNN);
  mpc_set(r, t, MPC_RNDNN);
  mpc_clear(t);
  mpc_clear(u);
}
void AcosReference(mpc_t r, const mpc_t z) {
  mpfr_prec_t kFormBits = FormBits(z);
  mpc_t t;
  mpfr_t h;
  mpc_init2(t, kFormBits);
  mpfr_init2(h, kFormBits);
  AsinReference(t, z);
  mpfr_const_pi(h, MPFR_RNDN);
  mpfr_div_2ui(h, h, 1, MPFR_RNDN);
  mpc_fr_sub(t, h, t, MPC_RNDNN);
  mpc_set(r, t, MPC_RNDNN);
  mpc_clear(t);
  mpfr_clear(h);
}
// asinh z = -i asin(i z).
void AsinhReference(mpc_t r, const mpc_t z) {
  mpfr_prec_t kFormBits = FormBits(z);
  mpc_t t;
  mpc_init2(t, kFormBits);
  mpc_mul_i(t, z, 1, MPC_RNDNN);
  AsinReference(t, t);
  mpc_mul_i(t, t, -1, MPC_RNDNN);
  mpc_set(r, t, MPC_RNDNN);
  mpc_clear(t);
}
void AcoshReference(mpc_t r, const mpc_t z) {
  mpfr_prec_t kFormBits = FormBits(z);
  mpc_t a, b;
  mpc_init2(a, kFormBits);
  mpc_init2(b, kFormBits);
  mpc_add_ui(a, z, 1, MPC_RNDNN);
  mpc_sqrt(a, a, MPC_RNDNN);
  mpc_sub_ui(b, z, 1, MPC_RNDNN);
  mpc_sqrt(b, b, MPC_RNDNN);
  mpc_mul(a, a, b, MPC_RNDNN);
  mpc_add(a, a, z, MPC_RNDNN);
  mpc_log(a, a, MPC_RNDNN);
  mpc_set(r, a, MPC_RNDNN);
  mpc_clear(a);
  mpc_clear(b);
}
// 1/z as conj(z)/|z|^2: the reciprocal of x + 0i is 1/x - 0i, on the side of
// the cut that the conventions give it (MPC's 1/(x + 0i) has +0).
void ReciprocalReference(mpc_t t, const mpc_t z) {
  mpfr_t n;
  mpfr_init2(n, mpc_get_prec(t));
  mpc_norm(n, z, MPFR_RNDN);
  mpc_conj(t, z, MPC_RNDNN);
  mpc_div_fr(t, t, n, MPC_RNDNN);
  mpfr_clear(n);
}
template <void (*F)(mpc_t, const mpc_t)>
void OfReciprocalForm(mpc_t r, const mpc_t z) {
  mpc_t t;
  mpc_init2(t, kReferenceBits + 64);
  ReciprocalReference(t, z);
  F(r, t);
  mpc_clear(t);
}

void AtanhReference(mpc_t r, const mpc_t z) { mpc_atanh(r, z, MPC_RNDNN); }

// arccot z = pi/2 - arctan z (real values in (0, pi)), at a precision that
// resolves pi/2 - arctan(1e300) = 1e-300.
void ArccotReference(mpc_t r, const mpc_t z) {
  mpfr_prec_t bits = FormBits(z);
  mpc_t t;
  mpfr_t h;
  mpc_init2(t, bits);
  mpfr_init2(h, bits);
  mpfr_const_pi(h, MPFR_RNDN);
  mpfr_div_2ui(h, h, 1, MPFR_RNDN);
  mpc_atan(t, z, MPC_RNDNN);
  mpc_fr_sub(t, h, t, MPC_RNDNN);
  mpc_set(r, t, MPC_RNDNN);
  mpc_clear(t);
  mpfr_clear(h);
}

// The inverses of the reciprocal functions apply the inverse functions to
// w = 1/z: where w lies next to a branch point of the inverse function (+-1
// for arcsin, arccos and arccosh, +-i for arcsinh) a rounded w would be
// magnified by the condition of the function there (arccosh(1 + d) ~
// sqrt(2d): about 1/(2d) ulps). Those arguments are measured apart, on the
// grid and on points of their own, and bounded like the rest.
double DistanceOfReciprocalToOne(ComplexFloat64 z) {
  ComplexFloat64 w = hfb_DIV({1.0, 0.0}, z);
  double x = PartOrZero(w.re), y = PartOrZero(w.im);
  return std::min(std::hypot(x - 1.0, y), std::hypot(x + 1.0, y));
}
double DistanceOfReciprocalToI(ComplexFloat64 z) {
  ComplexFloat64 w = hfb_DIV({1.0, 0.0}, z);
  double x = PartOrZero(w.re), y = PartOrZero(w.im);
  return std::min(std::hypot(x, y - 1.0), std::hypot(x, y + 1.0));
}
constexpr double kBranchNeighbourhood = 0.125;

// Where a function's formulas hold: the exponential, circular and
// hyperbolic functions overflow their cosh or exp factors beyond 709 in the
// growing part (a NaN or infinite part there is what the identities give).
enum Domain { kAnywhere, kImaginaryBelow700, kRealBelow700, kBothBelow700 };

struct Function {
  const char *name;
  ComplexFloat64 (*f)(ComplexFloat64);
  Reference reference;
  Domain domain;
  double allowedUlps;
  double (*branchDistance)(ComplexFloat64 z) = nullptr;
};

const Function kFunctions[] = {
    {"log", hfu_log, Direct<mpc_log>, kAnywhere, 2},
    {"log2", hfu_log2, Log2Reference, kAnywhere, 3},
    {"log10", hfu_log10, Log10Reference, kAnywhere, 3},
    {"exp", hfu_exp, Direct<mpc_exp>, kRealBelow700, 3},
    {"sin", hfu_sin, Direct<mpc_sin>, kImaginaryBelow700, 3},
    {"cos", hfu_cos, Direct<mpc_cos>, kImaginaryBelow700, 3},
    {"tan", hfu_tan, Direct<mpc_tan>, kImaginaryBelow700, 5},
    {"sinh", hfu_sinh, Direct<mpc_sinh>, kRealBelow700, 3},
    {"cosh", hfu_cosh, Direct<mpc_cosh>, kRealBelow700, 3},
    {"tanh", hfu_tanh, Direct<mpc_tanh>, kRealBelow700, 5},
    {"sec", hfu_sec, ReciprocalOf<mpc_cos>, kImaginaryBelow700, 5},
    {"csc", hfu_csc, ReciprocalOf<mpc_sin>, kImaginaryBelow700, 5},
    {"cot", hfu_cot, ReciprocalOf<mpc_tan>, kImaginaryBelow700, 5},
    {"sech", hfu_sech, ReciprocalOf<mpc_cosh>, kRealBelow700, 5},
    {"csch", hfu_csch, ReciprocalOf<mpc_sinh>, kRealBelow700, 5},
    {"coth", hfu_coth, ReciprocalOf<mpc_tanh>, kRealBelow700, 5},
    {"arcsin", hfu_arcsin, AsinReference, kAnywhere, 3},
    {"arccos", hfu_arccos, AcosReference, kAnywhere, 3},
    {"arctan", hfu_arctan, Direct<mpc_atan>, kAnywhere, 3},
    {"arcsinh", hfu_arcsinh, AsinhReference, kAnywhere, 3},
    {"arccosh", hfu_arccosh, AcoshReference, kAnywhere, 3},
    {"arctanh", hfu_arctanh, Direct<mpc_atanh>, kAnywhere, 3},
    {"arcsec", hfu_arcsec, OfReciprocalForm<AcosReference>, kAnywhere, 6, DistanceOfReciprocalToOne},
    {"arccsc", hfu_arccsc, OfReciprocalForm<AsinReference>, kAnywhere, 6, DistanceOfReciprocalToOne},
    {"arcsech", hfu_arcsech, OfReciprocalForm<AcoshReference>, kAnywhere, 6, DistanceOfReciprocalToOne},
    {"arccsch", hfu_arccsch, OfReciprocalForm<AsinhReference>, kAnywhere, 6, DistanceOfReciprocalToI},
    {"arccot", hfu_arccot, ArccotReference, kAnywhere, 6},
    {"arccoth", hfu_arccoth, OfReciprocalForm<AtanhReference>, kAnywhere, 6},
};

// The magnitudes of the grid: both sides of every boundary the functions
// test, and ordinary values between.
std::vector<double> GridMagnitudes() {
  std::vector<double> m = {1e-300, 1e-20, 0x1p-27, 0x1p-26, 1e-8, 1e-3, 0.1, 0.5, 0.75, 1.0 - 0x1p-53, 1.0,
                           1.0 + 0x1p-52, 1.0 + 1e-8, 1.25, 1.5, 1.55, 1.5500000000000003, kIEEEPi / 2, 2.0,
                           3.0, kIEEEPi, 10.0, 100.0, 1e4, 1.0000000000000002e4, 1e8, 1.0000000000000002e8,
                           0x1p26, 0x1p27, 1e10, 355.0, 700.0, 710.0, 1e20, 1e77, 0x1p255, 0x1p256, 1e300};
  return m;
}

// The argument: both signs of every magnitude and the zeros of both signs.
std::vector<double> GridParts() {
  std::vector<double> parts = {0.0, -0.0};
  for (double m : GridMagnitudes()) {
    parts.push_back(m);
    parts.push_back(-m);
  }
  return parts;
}

double UlpOf(double reference) {
  if (reference == 0.0) return DBL_TRUE_MIN;
  int e = std::ilogb(reference);
  if (e < DBL_MIN_EXP - 1) return DBL_TRUE_MIN;
  return std::ldexp(1.0, e - 52);
}

// The error of one part in ulps of the reference (0 for matching infinities
// and zeros; infinity for a class mismatch such as NaN against a number).
double PartError(double got, double reference) {
  if (IsAbsentPart(got)) got = 0.0;
  if (std::isnan(reference)) return std::isnan(got) ? 0.0 : INFINITY;
  if (std::isnan(got)) return INFINITY;
  if (std::isinf(reference) || std::isinf(got)) return got == reference ? 0.0 : INFINITY;
  return std::fabs(got - reference) / UlpOf(reference);
}

// The error of a complex value in ulps of its larger part ("normwise"):
// cancellation inside an identity may leave the smaller part with few
// correct bits while the value as a whole is accurate (the imaginary part of
// arccoth(1.00000001 + 1e-300i) is -5e-293 beside a real part 9.56).
double NormwiseError(ComplexFloat64 got, const double reference[2]) {
  double scale = std::max(std::fabs(reference[0]), std::fabs(reference[1]));
  double e = 0.0;
  for (int k = 0; k < 2; k++) {
    double g = k == 0 ? got.re : got.im, r = reference[k];
    if (IsAbsentPart(g)) g = 0.0;
    if (std::isnan(r) || std::isinf(r) || std::isnan(g) || std::isinf(g)) {
      e = std::max(e, PartError(g, r));
      continue;
    }
    e = std::max(e, std::fabs(g - r) / UlpOf(scale));
  }
  return e;
}

struct Worst {
  double ulps = 0.0, componentwise = 0.0;
  ComplexFloat64 at{0.0, 0.0}, got{0.0, 0.0};
  double reference[2] = {0.0, 0.0};
  long points = 0;
};

bool InDomain(Domain d, ComplexFloat64 z) {
  double x = std::fabs(PartOrZero(z.re)), y = std::fabs(PartOrZero(z.im));
  switch (d) {
    case kAnywhere: return true;
    case kImaginaryBelow700: return y <= 700.0;
    case kRealBelow700: return x <= 700.0;
    case kBothBelow700: return x <= 700.0 && y <= 700.0;
  }
  return true;
}

class HardwareFunctionAccuracy : public ::testing::Test {
 protected:
  void SetUp() override {
    mpc_init2(op, kReferenceBits);
    mpc_init2(rop, kReferenceBits);
    mpfr_init2(rounded, 53);
  }
  void TearDown() override {
    mpc_clear(op);
    mpc_clear(rop);
    mpfr_clear(rounded);
  }
  // The reference at z rounded to doubles; false where it leaves the double
  // range at the bottom (a part that underflows is not measured).
  bool ReferenceAt(Reference f, double x, double y, double out[2]) {
    mpc_set_d_d(op, x, y, MPC_RNDNN);
    f(rop, op);
    mpfr_set(rounded, mpc_realref(rop), MPFR_RNDN);
    out[0] = mpfr_get_d(rounded, MPFR_RNDN);
    mpfr_set(rounded, mpc_imagref(rop), MPFR_RNDN);
    out[1] = mpfr_get_d(rounded, MPFR_RNDN);
    for (int k = 0; k < 2; k++) {
      mpfr_srcptr part = k == 0 ? mpc_realref(rop) : mpc_imagref(rop);
      if (!mpfr_zero_p(part) && mpfr_number_p(part) && mpfr_get_exp(part) < -1021) return false;
      // A pole (arctan at +-i, arctanh at +-1 ...): the value there is the
      // default of the function's division_by_zero event, checked elsewhere.
      if (mpfr_inf_p(part)) return false;
    }
    return true;
  }
  // z measured against the reference at each of the arguments given (the
  // signed zeros an absent part may read as): the smallest error counts.
  void Measure(const Function &fn, ComplexFloat64 z, std::initializer_list<std::pair<double, double>> arguments,
               Worst *worst) {
    if (fn.branchDistance != nullptr && fn.branchDistance(z) < kBranchNeighbourhood) worst = &nearBranch;
    ComplexFloat64 got = fn.f(z);
    double e = INFINITY, c = INFINITY, best[2] = {0.0, 0.0};
    bool measured = false;
    for (auto [x, y] : arguments) {
      double ref[2];
      if (!ReferenceAt(fn.reference, x, y, ref)) continue;
      measured = true;
      double ex = NormwiseError(got, ref);
      // Componentwise, a reference part below 2^-200 of the larger one is
      // the reference's own rounding (an exact zero computed by a formula).
      double scale = std::ldexp(std::max(std::fabs(ref[0]), std::fabs(ref[1])), -200);
      double c0 = std::fabs(ref[0]) < scale ? 0.0 : PartError(got.re, ref[0]);
      double c1 = std::fabs(ref[1]) < scale ? 0.0 : PartError(got.im, ref[1]);
      c = std::min(c, std::max(c0, c1));
      if (ex < e || !(e == e)) {
        e = ex;
        best[0] = ref[0];
        best[1] = ref[1];
      }
    }
    if (!measured) return;
    worst->points++;
    worst->componentwise = std::max(worst->componentwise, c);
    if (e > worst->ulps || (std::isinf(e) && worst->ulps < e)) {
      worst->ulps = e;
      worst->at = z;
      worst->got = got;
      worst->reference[0] = best[0];
      worst->reference[1] = best[1];
    }
  }
  mpc_t op, rop;
  mpfr_t rounded;
  Worst nearBranch;  // the arguments whose reciprocal lies next to a branch point
};

std::string Show(double v) {
  if (IsAbsentPart(v)) return "absent";
  char b[40];
  snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Complex arguments with signed zeros: on a cut the sign of the zero picks
// the side, so the C99 conventions of MPC and the kernel's agree there.
TEST_F(HardwareFunctionAccuracy, GridAgainstMpc) {
  std::vector<double> parts = GridParts();
  std::mt19937_64 random(20261219);
  std::uniform_real_distribution<double> box(-4.0, 4.0);
  std::vector<std::pair<double, double>> points;
  for (double x : parts)
    for (double y : parts) points.push_back({x, y});
  for (int i = 0; i < 2000; i++) points.push_back({box(random), box(random)});
  // z = 1/(c + d) for the branch points c = +-1 and +-i, |d| from 2^-60 to
  // 1/8 in every direction, and real and imaginary z next to +-1 and +-i.
  std::vector<std::pair<double, double>> nearBranchPoints;
  std::uniform_real_distribution<double> exponent(-60.0, -3.0), angle(-3.141592653589793, 3.141592653589793);
  const double centres[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int i = 0; i < 4000; i++) {
    const double *c = centres[i % 4];
    double r = std::exp2(exponent(random)), t = angle(random);
    ComplexFloat64 z = hfb_DIV({1.0, 0.0}, {c[0] + r * std::cos(t), c[1] + r * std::sin(t)});
    nearBranchPoints.push_back({z.re, z.im});
  }
  for (double d = 0x1p-52; d < 0.125; d *= 8)
    for (double v : {1.0 + d, 1.0 - d / 2, -1.0 - d, -1.0 + d / 2}) {
      nearBranchPoints.push_back({v, 0.0});
      nearBranchPoints.push_back({0.0, v});
    }
  printf("%-10s %10s %14s %8s  %s\n", "function", "max ulps", "componentwise", "points", "worst argument");
  for (const Function &fn : kFunctions) {
    Worst worst;
    nearBranch = Worst();
    for (auto [x, y] : points) {
      if (x == 0.0 && y == 0.0) continue;  // the zeros have their own defaults
      ComplexFloat64 z{x, y};
      if (!InDomain(fn.domain, z)) continue;
      Measure(fn, z, {{x, y}}, &worst);
      // The same value with an absent imaginary part (a real argument) or
      // an absent real part: the reference is that of the signed zero the
      // function reads the absent part as; both signs are tried.
      if (y == 0.0) Measure(fn, {x, kNil}, {{x, 0.0}, {x, -0.0}}, &worst);
      if (x == 0.0) Measure(fn, {kNil, y}, {{0.0, y}, {-0.0, y}}, &worst);
    }
    if (fn.branchDistance != nullptr)
      for (auto [x, y] : nearBranchPoints) {
        Measure(fn, {x, y}, {{x, y}}, &worst);
        if (y == 0.0) Measure(fn, {x, kNil}, {{x, 0.0}, {x, -0.0}}, &worst);
        if (x == 0.0) Measure(fn, {kNil, y}, {{0.0, y}, {-0.0, y}}, &worst);
      }
    printf("%-10s %10.2f %14.3g %8ld  (%s, %s) -> (%s, %s), reference (%s, %s)\n", fn.name, worst.ulps,
           worst.componentwise, worst.points,
           Show(worst.at.re).c_str(), Show(worst.at.im).c_str(), Show(worst.got.re).c_str(),
           Show(worst.got.im).c_str(), Show(worst.reference[0]).c_str(), Show(worst.reference[1]).c_str());
    if (nearBranch.points > 0)
      printf("%-10s %10.3g %14.3g %8ld  1/z within 1/8 of a branch point, worst at (%s, %s)\n", "",
             nearBranch.ulps, nearBranch.componentwise, nearBranch.points, Show(nearBranch.at.re).c_str(),
             Show(nearBranch.at.im).c_str());
    EXPECT_LE(worst.ulps, fn.allowedUlps) << fn.name;
    EXPECT_LE(nearBranch.ulps, fn.allowedUlps) << fn.name << " next to a branch point";
  }
}

// The tangents and cotangents where their growing part (the imaginary part
// of tan and cot, the real part of tanh and coth) lies between 1 and 30: the
// quotient of the complex sine and cosine loses the small part there (the
// real part of tan(x + iy) is a difference of terms near e^(2|y|)), so each
// part is measured on its own, against its own ulp.
TEST_F(HardwareFunctionAccuracy, TangentsPartByPartWhereTheyGrow) {
  const struct {
    const char *name;
    ComplexFloat64 (*f)(ComplexFloat64);
    Reference reference;
    bool growsInRealPart;
  } tangents[] = {
      {"tan", hfu_tan, Direct<mpc_tan>, false},
      {"cot", hfu_cot, ReciprocalOf<mpc_tan>, false},
      {"tanh", hfu_tanh, Direct<mpc_tanh>, true},
      {"coth", hfu_coth, ReciprocalOf<mpc_tanh>, true},
  };
  constexpr double kAllowedUlps = 8;
  std::mt19937_64 random(20261228);
  std::uniform_real_distribution<double> band(1.0, 30.0), other(-3.0, 3.0);
  std::vector<std::pair<double, double>> points;  // (growing, other)
  for (double g : {1.0 + 0x1p-52, 1.5, 2.0, 5.0, 10.0, 19.5, 20.0, 20.5, 25.0, 30.0})
    for (double o : {0.25, 1.0, 1.55, 2.5, 3.0}) points.push_back({g, o});
  for (int i = 0; i < 400; i++) points.push_back({band(random), other(random)});
  for (const auto &t : tangents) {
    double worst = 0.0;
    ComplexFloat64 at{0.0, 0.0};
    for (auto [g, o] : points)
      for (double sg : {1.0, -1.0})
        for (double so : {1.0, -1.0}) {
          if (o == 0.0) continue;
          double x = t.growsInRealPart ? sg * g : so * o, y = t.growsInRealPart ? so * o : sg * g;
          double ref[2];
          if (!ReferenceAt(t.reference, x, y, ref)) continue;
          ComplexFloat64 got = t.f({x, y});
          double e = std::max(PartError(got.re, ref[0]), PartError(got.im, ref[1]));
          if (!(e <= worst)) {
            worst = e;
            at = {x, y};
          }
        }
    printf("%-6s componentwise %8.3g ulps at (%s, %s)\n", t.name, worst, Show(at.re).c_str(), Show(at.im).c_str());
    EXPECT_LE(worst, kAllowedUlps) << t.name << " at (" << Show(at.re) << ", " << Show(at.im) << ")";
  }
}

// The real-valued members against MPFR: argument, factorial, the rounding
// functions and the integer exponents.
TEST_F(HardwareFunctionAccuracy, RealMembersAgainstMpfr) {
  mpfr_t a, r;
  mpfr_init2(a, kReferenceBits);
  mpfr_init2(r, kReferenceBits);
  std::vector<double> parts = GridParts();
  // argument(x + iy) = atan2(y, x).
  double worstArgument = 0.0;
  for (double x : parts)
    for (double y : parts) {
      if (x == 0.0 || y == 0.0) continue;
      mpc_set_d_d(op, x, y, MPC_RNDNN);
      mpc_arg(a, op, MPFR_RNDN);
      worstArgument = std::max(worstArgument, PartError(hfu_argument({x, y}).re, mpfr_get_d(a, MPFR_RNDN)));
    }
  printf("%-10s %10.2f\n", "argument", worstArgument);
  EXPECT_LE(worstArgument, 1.0);

  // factorial(x) = Gamma(x + 1) for real x; x exp(lnGAMMA(x)) loses the
  // absolute error of the logarithm, so the bound grows with |lnGAMMA(x)|
  // (integers are products, exact through 22!).
  double worstSmall = 0.0, worstLarge = 0.0;
  for (double x = -20.25; x <= 170.5; x += 0.375) {
    if (x < 0 && x == std::floor(x)) continue;  // the poles raise division_by_zero
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_add_ui(a, a, 1, MPFR_RNDN);
    mpfr_gamma(r, a, MPFR_RNDN);
    double e = PartError(hfu_factorial({x, kNil}).re, mpfr_get_d(r, MPFR_RNDN));
    (std::fabs(x) <= 20 ? worstSmall : worstLarge) = std::max(std::fabs(x) <= 20 ? worstSmall : worstLarge, e);
  }
  for (int n = 0; n <= 22; n++) {
    mpfr_fac_ui(r, n, MPFR_RNDN);
    double want = mpfr_get_d(r, MPFR_RNDN), got = hfu_factorial({double(n), kNil}).re;
    if (n <= 22) {
      EXPECT_EQ(got, want) << "factorial(" << n << ")";
    }
    worstSmall = std::max(worstSmall, PartError(got, want));
  }
  printf("%-10s %10.2f  (|x| <= 20)\n%-10s %10.2f  (20 < x <= 170.5)\n", "factorial", worstSmall, "factorial",
         worstLarge);
  EXPECT_LE(worstSmall, 64.0);
  EXPECT_LE(worstLarge, 2048.0);

  // Rounding, part by part, exact.
  double worstRounding = 0.0;
  for (double x : parts) {
    if (std::isinf(x)) continue;
    struct {
      ComplexFloat64 (*f)(ComplexFloat64);
      int (*ref)(mpfr_ptr, mpfr_srcptr);
    } rows[] = {{hfu_floor, mpfr_floor}, {hfu_ceil, mpfr_ceil}, {hfu_trunc, mpfr_trunc}};
    mpfr_set_d(a, x, MPFR_RNDN);
    for (auto row : rows) {
      row.ref(r, a);
      worstRounding = std::max(worstRounding, PartError(row.f({x, kNil}).re, mpfr_get_d(r, MPFR_RNDN)));
    }
    mpfr_rint(r, a, MPFR_RNDN);
    worstRounding = std::max(worstRounding, PartError(hfu_round({x, kNil}).re, mpfr_get_d(r, MPFR_RNDN)));
    mpfr_frac(r, a, MPFR_RNDN);
    worstRounding = std::max(worstRounding, PartError(hfu_frac({x, kNil}).re, mpfr_get_d(r, MPFR_RNDN)));
  }
  printf("%-10s %10.2f  (floor, ceil, round, trunc, frac)\n", "rounding", worstRounding);
  EXPECT_EQ(worstRounding, 0.0);

  // ilog2 and ilog10 of reals: floor(log2 |x|) and floor(log10 |x|), exact,
  // next to the powers of ten included.
  int ilogMisses = 0;
  std::vector<double> xs = parts;
  for (int k = -300; k <= 300; k += 7) {
    double p = std::pow(10.0, k);
    xs.push_back(p);
    xs.push_back(std::nextafter(p, 0.0));
    xs.push_back(std::nextafter(p, INFINITY));
  }
  for (double x : xs) {
    if (x == 0.0 || std::isinf(x)) continue;
    mpfr_set_d(a, std::fabs(x), MPFR_RNDN);
    long e2 = mpfr_get_exp(a) - 1;
    mpfr_log10(r, a, MPFR_RNDZ);
    mpfr_floor(r, r);
    long e10 = mpfr_get_si(r, MPFR_RNDN);
    EXPECT_EQ(hfu_ilog2({x, kNil}).re, double(e2)) << Show(x);
    if (hfu_ilog10({x, kNil}).re != double(e10)) ilogMisses++;
  }
  printf("%-10s %10d  misses of floor(log10 |x|) among %zu arguments\n", "ilog10", ilogMisses, xs.size());
  EXPECT_EQ(ilogMisses, 0);
  mpfr_clear(a);
  mpfr_clear(r);
}

}  // namespace
