// The hardware-float special functions: accuracy of the Bessel, Hankel,
// Airy, LambertW, lnGAMMA, erf and erfc routines against reference values of
// mpmath at 40 digits (tests/hfloat/fixtures/special_reference.txt, written
// by scripts/gen_hfloat_special_reference.py) on grids that cross every
// region boundary; the tables against their definitions; and the special
// values, signs of zero parts and events of the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/bessel_tables.h"
#include "hfloat/special_functions.h"
#include "numbers/numbers.h"

namespace {

constexpr double kNil = kIEEENilZero;
constexpr double kInf = kIEEEPosInfinity;
constexpr double kPi = 3.141592653589793;

ComplexFloat64 R(double x) { return {x, kNil}; }

// The error of got in units of the last place of the reference's larger part.
double UlpError(ComplexFloat64 got, double re, double im) {
  double scale = std::max(std::fabs(re), std::fabs(im));
  if (scale == 0.0) return got.re == 0.0 ? 0.0 : INFINITY;
  double ulp = std::max(std::ldexp(1.0, std::ilogb(scale) - 52), 4.9406564584124654e-324);
  double gi = IsAbsentPart(got.im) ? 0.0 : got.im;
  double e = std::max(std::fabs(got.re - re), std::fabs(gi - im)) / ulp;
  return std::isnan(e) ? INFINITY : e;
}

ComplexFloat64 Evaluate(const std::string &f, double v, double x, double xi) {
  ComplexFloat64 order = R(v), argument = xi == 0.0 ? R(x) : ComplexFloat64{x, xi}, out{};
  if (f == "BesselJ") BesselJReal(&order, &argument, &out);
  else if (f == "BesselY") BesselYReal(&order, &argument, &out);
  else if (f == "BesselI") BesselIReal(&order, &argument, &out);
  else if (f == "BesselK") BesselKReal(&order, &argument, &out);
  else if (f == "HankelH1") HankelH1Real(&order, &argument, &out);
  else if (f == "HankelH2") HankelH2Real(&order, &argument, &out);
  else if (f == "AiryAi") ComputeAiry(-1, 0, x, &out);
  else if (f == "AiryAiPrime") ComputeAiry(-1, 1, x, &out);
  else if (f == "AiryBi") ComputeAiry(1, 0, x, &out);
  else if (f == "AiryBiPrime") ComputeAiry(1, 1, x, &out);
  else if (f == "LambertW") out = ComputeLambertW((int64_t)v, {x, xi});
  else if (f == "lnGAMMA") out = hfu_lnGAMMA(R(x));
  else if (f == "erf") out = hfu_erf(R(x));
  else if (f == "erfc") out = hfu_erfc(R(x));
  else ADD_FAILURE() << "unknown function " << f;
  return out;
}

// The largest error each function may show on the grid, in ulps of the
// value. The J and I kernels accept a method once it has lost at most 13
// bits; the oscillating functions are measured against their values, so a
// point near a zero counts with the error of the envelope; the Airy fits on
// the intervals next to a first zero are the least accurate pieces.
const std::map<std::string, double> kTolerance = {
    {"BesselJ", 1024}, {"BesselY", 1024}, {"BesselI", 1024}, {"BesselK", 64}, {"HankelH1", 64},
    {"HankelH2", 64}, {"AiryAi", 512}, {"AiryAiPrime", 2048}, {"AiryBi", 2048}, {"AiryBiPrime", 512},
    {"LambertW", 8}, {"lnGAMMA", 4}, {"erf", 2}, {"erfc", 2},
};

TEST(SpecialFunctions, AccuracyAgainstReferenceValues) {
  std::string path = KOVRA_SPECIAL_REFERENCE;
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::map<std::string, double> worst;
  std::map<std::string, std::string> where;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string f, sv, sx, sxi, sre, sim;
    fields >> f >> sv >> sx >> sxi >> sre >> sim;
    double v = std::strtod(sv.c_str(), nullptr), x = std::strtod(sx.c_str(), nullptr);
    double xi = std::strtod(sxi.c_str(), nullptr);
    double re = std::strtod(sre.c_str(), nullptr), im = std::strtod(sim.c_str(), nullptr);
    ComplexFloat64 got = Evaluate(f, v, x, xi);
    double e = UlpError(got, re, im);
    count++;
    if (!worst.count(f) || e > worst[f]) {
      worst[f] = e;
      char text[200];
      std::snprintf(text, sizeof text, "v=%.17g x=%.17g%+.17gi: got (%.17g, %.17g), want (%.17g, %.17g)", v, x, xi,
                    got.re, IsAbsentPart(got.im) ? 0.0 : got.im, re, im);
      where[f] = text;
    }
  }
  EXPECT_GT(count, 1000);
  for (auto &[f, e] : worst) {
    std::printf("%-12s max error %10.1f ulps at %s\n", f.c_str(), e, where[f].c_str());
    EXPECT_LE(e, kTolerance.at(f)) << f << " at " << where[f];
  }
}

// The Debye table from its recurrence: the printed first rows, and the
// diagonal u_k(1) sums, which follow from u_k(1) = coefficient sums.
TEST(SpecialFunctions, DebyeTableRows) {
  EXPECT_EQ(DebyeCoefficientTable[0][0], 1.0);
  EXPECT_EQ(DebyeCoefficientTable[1][0], 0.125);
  EXPECT_EQ(DebyeCoefficientTable[1][1], -0.20833333333333334);
  EXPECT_EQ(DebyeCoefficientTable[2][2], 0.3342013888888889);
  EXPECT_EQ(DebyeCoefficientTable[3][3], -1.0258125964506173);
  EXPECT_EQ(DebyeCoefficientTable[3][4], 0.0);
  // Alternating evaluation with t2 = 1: u_1 at t = i is i (0.125 + 0.2083...).
  EXPECT_DOUBLE_EQ(DebyePolynomial(1, 1.0, 1, -1), -0.20833333333333334 - 0.125);
}

// The small-order series polynomials at v = 0 hold the constants of their
// definitions; the K grid holds e^x K_v(x) at its nodes.
TEST(SpecialFunctions, TablesAgainstDefinitions) {
  EXPECT_NEAR(EvaluatePolynomial(BesselKSmallPTable[0], 16, 0.0), -0.5772156649015329, 1e-15);
  EXPECT_NEAR(EvaluatePolynomial(BesselKSmallQTable[0], 16, 0.0), 0.5772156649015329, 1e-15);
  EXPECT_NEAR(EvaluatePolynomial(BesselKNearPTable[0], 16, 0.0), 0.5772156649015329, 1e-15);
  EXPECT_NEAR(EvaluatePolynomial(BesselKNearQTable[0], 16, 0.0), 0.42278433509846713, 1e-15);
  EXPECT_NEAR(EvaluatePolynomial(BesselYSmallPTable[0], 13, 0.0), 0.5772156649015329, 1e-15);
  EXPECT_NEAR(EvaluatePolynomial(BesselYNearPTable[0], 14, 0.0), -0.42278433509846713, 1e-15);
  EXPECT_NEAR(EvaluatePolynomial(BesselYNearQTable[0], 14, 0.0), 0.5772156649015329, 1e-15);
  EXPECT_DOUBLE_EQ(BesselKGridNodes[0], 0.8479658072580506);
  EXPECT_DOUBLE_EQ(BesselKGridNodes[203], 17.417463818254056);
  // Row r = 4 is order 0: e^x K_0(x) at the node x_4 = 0.9.
  EXPECT_NEAR(BesselKGridValues[4][4], std::exp(0.9) * BesselK0(0.9), 4e-16 * BesselKGridValues[4][4]);
  // Row r = 25 is order 1 at x_100.
  double x = BesselKGridNodes[100];
  EXPECT_NEAR(BesselKGridValues[25][100], std::exp(x) * BesselK1(x), 4e-16 * BesselKGridValues[25][100]);
  // The Y grid at v = 0 (row 6 is -0.07 + 2/28 = 0.00142857...) against the kernel
  // is covered by the accuracy grid; row 4 at c = 4 is Y_{-0.07}(4.5).
  EXPECT_NEAR(BesselYGridValues[4][4], BesselYKernel(-0.07, 4.5), 1e-15);
}

// Values the routines fix exactly.
TEST(SpecialFunctions, ClosedFormsAndSpecialValues) {
  ComplexFloat64 out;
  ComplexFloat64 v = R(2.5), x = R(1.0);
  EXPECT_DOUBLE_EQ(BesselKKernel(2.5, 1.0), std::sqrt(kPi / 2) * std::exp(-1.0) * 7);
  BesselKReal(&v, &x, &out);
  EXPECT_TRUE(IsAbsentPart(out.im));
  EXPECT_GT(BesselI0(710), 3.3e306);
  EXPECT_LT(BesselI0(710), 3.4e306);
  // J_100(1e-5) underflows: 0 outside evalf.
  EXPECT_EQ(BesselJKernel(100, 1e-5), 0.0);
  // x = 0: J_0 = (1, marker), J_2 is the argument itself, J_{-0.5} is 0^(-0.5).
  ComplexFloat64 zero = R(0.0), two = R(2.0), minusHalf = R(-0.5);
  ComplexFloat64 order0 = R(0.0);
  BesselJReal(&order0, &zero, &out);
  EXPECT_EQ(out.re, 1.0);
  EXPECT_TRUE(IsAbsentPart(out.im));
  BesselJReal(&two, &zero, &out);
  EXPECT_EQ(DoubleBits(out.re), DoubleBits(0.0));
  BesselJReal(&minusHalf, &zero, &out);
  EXPECT_TRUE(std::isinf(out.re));
  // J_{0.5}(-1) takes the square root of a negative number.
  ComplexFloat64 half = R(0.5), minusOne = R(-1.0);
  BesselJReal(&half, &minusOne, &out);
  EXPECT_TRUE(std::isnan(out.re));
  // K_0(-1) = (K_0(1), -pi I_0(1)); with x.im = -0.0 the imaginary part changes sign.
  BesselKReal(&order0, &minusOne, &out);
  EXPECT_DOUBLE_EQ(out.re, BesselK0(1.0));
  EXPECT_DOUBLE_EQ(out.im, -kPi * BesselI0(1.0));
  ComplexFloat64 minusOneNegZero = {-1.0, -0.0};
  BesselKReal(&order0, &minusOneNegZero, &out);
  EXPECT_DOUBLE_EQ(out.im, kPi * BesselI0(1.0));
  // Y_3(-2) = (-Y_3(2), -2 J_3(2)).
  ComplexFloat64 three = R(3.0), minusTwo = R(-2.0);
  BesselYReal(&three, &minusTwo, &out);
  EXPECT_DOUBLE_EQ(out.re, -BesselYKernel(3, 2));
  EXPECT_DOUBLE_EQ(out.im, -2 * BesselJKernel(3, 2));
  // H1_0(1) = (J_0(1), Y_0(1)).
  ComplexFloat64 one = R(1.0);
  HankelH1Real(&order0, &one, &out);
  EXPECT_EQ(out.re, j0(1.0));
  EXPECT_EQ(out.im, y0(1.0));
  // At x = 0, Y is (+inf, +inf): J + i Y and J - i Y are complex infinity
  // as evalhf's sum makes them, whatever the signs of the parts.
  HankelH1Real(&order0, &zero, &out);
  EXPECT_TRUE(out.re == kInf && out.im == kInf);
  HankelH2Real(&order0, &zero, &out);
  EXPECT_TRUE(out.re == kInf && out.im == kInf);
  // NaN and infinite arguments.
  ComplexFloat64 nan = R(kIEEEQuietNaN), inf = R(kInf);
  BesselJReal(&nan, &one, &out);
  EXPECT_TRUE(IsNaNPart(out.re) && IsNaNPart(out.im));
  BesselJReal(&one, &inf, &out);
  EXPECT_EQ(out.re, 0.0);
  EXPECT_TRUE(IsAbsentPart(out.im));
  BesselKReal(&one, &zero, &out);
  EXPECT_TRUE(out.re == kInf && out.im == kInf);
}

TEST(SpecialFunctions, AirySpecialValues) {
  ComplexFloat64 out = hfu_AiryAi(R(0.0));
  EXPECT_EQ(out.re, 0.3550280538878172);
  EXPECT_TRUE(IsAbsentPart(out.im));
  ComputeAiry(-1, 0, 150, &out);
  EXPECT_EQ(out.re, 0.0);
  ComputeAiry(1, 0, 150, &out);
  EXPECT_EQ(out.re, kInf);
  ComputeAiry(-1, 1, -kInf, &out);
  EXPECT_TRUE(std::isnan(out.re));
  ComputeAiry(-1, 0, -kInf, &out);
  EXPECT_EQ(out.re, 0.0);
  // A +0.0 imaginary part: Ai gives -0.0, Bi +0.0.
  out = hfu_AiryAi({1.0, 0.0});
  EXPECT_EQ(DoubleBits(out.im), DoubleBits(-0.0));
  out = hfu_AiryBi({1.0, 0.0});
  EXPECT_EQ(DoubleBits(out.im), DoubleBits(0.0));
  // The two-argument forms: a real result loses its zero imaginary part.
  out = hfb_AiryAi(R(0.0), R(1.0));
  EXPECT_TRUE(IsAbsentPart(out.im));
  out = hfb_AiryBi(R(1.0), R(1.0));
  EXPECT_NEAR(out.re, 0.9324359333927756, 1e-15);
}

TEST(SpecialFunctions, LambertWSpecialValues) {
  ComplexFloat64 w = hfu_LambertW(R(0.0));
  EXPECT_EQ(DoubleBits(w.re), DoubleBits(0.0));
  EXPECT_TRUE(IsAbsentPart(w.im));
  w = hfu_LambertW(R(1e-9));
  EXPECT_EQ(w.re, 1e-9 * (1 - 1e-9));
  w = hfu_LambertW(R(-0.36787944117144233));
  EXPECT_EQ(w.re, -1.0);
  EXPECT_TRUE(IsAbsentPart(w.im));
  w = hfu_LambertW(R(kInf));
  EXPECT_EQ(w.re, kInf);
  EXPECT_TRUE(IsAbsentPart(w.im));
  w = hfu_LambertW(R(-kInf));
  EXPECT_EQ(w.re, kInf);
  EXPECT_EQ(w.im, kPi);
  // Branch -1 on the real axis stays real for the three estimates.
  for (double x : {-0.1, -0.01, -0.3}) {
    w = hfb_LambertW(R(-1.0), R(x));
    EXPECT_TRUE(IsAbsentPart(w.im)) << x;
    EXPECT_NEAR(w.re * std::exp(w.re), x, 1e-15) << x;
  }
  w = hfb_LambertW(R(1.0), R(0.0));
  EXPECT_EQ(w.re, -kInf);
  EXPECT_TRUE(IsNaNPart(w.im));
  w = hfb_LambertW(R(0.0), R(kInf));
  EXPECT_EQ(w.re, kInf);
  EXPECT_TRUE(IsAbsentPart(w.im));
}

// The two-argument members: a zero imaginary part is real for the test; the
// branch adjustments of LambertW on the real axis keep the signs of zeros.
TEST(SpecialFunctions, TwoArgumentMembers) {
  ComplexFloat64 j = hfb_BesselJ(R(0.0), {1.0, 0.0});
  EXPECT_EQ(j.re, j0(1.0));
  EXPECT_EQ(DoubleBits(j.im), DoubleBits(0.0));
  j = hfb_BesselJ(R(0.0), R(1.0));
  EXPECT_TRUE(IsAbsentPart(j.im));
  ComplexFloat64 w = hfb_LambertW(R(-1.0), {-0.2, 0.0});
  EXPECT_NEAR(w.re, -2.5426413577735265, 4e-16 * 2.6);
  EXPECT_EQ(DoubleBits(w.im), DoubleBits(-0.0));
  w = hfb_LambertW(R(0.0), {0.5, -0.0});
  EXPECT_EQ(DoubleBits(w.im), DoubleBits(-0.0));
  // Below the cut, branch 1 meets the real values of branch -1.
  w = hfb_LambertW(R(1.0), {-0.2, -0.0});
  EXPECT_NEAR(w.re, -2.5426413577735265, 4e-16 * 2.6);
  EXPECT_EQ(DoubleBits(w.im), DoubleBits(0.0));
  // Infinite arguments on other branches: pi (2b + f).
  w = hfb_LambertW(R(2.0), R(-kInf));
  EXPECT_EQ(w.re, kInf);
  EXPECT_DOUBLE_EQ(w.im, 5 * kPi);
  w = hfb_LambertW(R(-1.0), {0.0, -kInf});
  EXPECT_DOUBLE_EQ(w.im, -2.5 * kPi);
}

TEST(SpecialFunctions, LnGammaErfSpecialValues) {
  ComplexFloat64 g = hfu_lnGAMMA(R(-2.5));
  EXPECT_DOUBLE_EQ(g.re, std::log(kPi / std::fabs(std::sin(-2.5 * kPi))) - hflgamma(3.5));
  EXPECT_DOUBLE_EQ(g.im, -3 * kPi);
  g = hfu_lnGAMMA({-2.5, -0.0});
  EXPECT_DOUBLE_EQ(g.im, 3 * kPi);
  g = hfu_lnGAMMA(R(kInf));
  EXPECT_TRUE(g.re == kInf && IsAbsentPart(g.im));
  // Negative integers are poles, within and beyond the 32-bit range.
  for (double pole : {-3.0, -2147483648.0, -1e10, -0x1p60}) {
    g = hfu_lnGAMMA(R(pole));
    EXPECT_TRUE(g.re == kInf && std::isnan(g.im) && !IsAbsentPart(g.im)) << pole;
  }
  g = hfu_lnGAMMA(R(-kInf));
  EXPECT_TRUE(g.re == kInf && g.im == kInf);
  ComplexFloat64 e = hfu_erf(R(1.0));
  EXPECT_EQ(e.re, std::erf(1.0));
  EXPECT_TRUE(IsAbsentPart(e.im));
  e = hfu_erf({1.0, 0.0});
  EXPECT_EQ(DoubleBits(e.im), DoubleBits(0.0));
}

}  // namespace

// Points the grid misses: J of order +-1/2 in the Hankel region, where the sum
// Q is exactly zero, and Y of large orders just inside the Hankel region, where
// the two sums cancel by many bits each. Errors are measured against the
// envelope sqrt(J^2 + Y^2), as the values oscillate.
TEST(SpecialFunctions, HankelRegionEdgesKeepTheirDigits) {
  struct Point {
    bool j;
    double v, x;
    double value, envelope;
  };
  const Point points[] = {
      {true, 0.5, 24985.6, -0.0024801391981358603464, 0.0050477189965106288735},
      {true, -0.5, 19088.5, 0.0056785598060982523598, 0.0057750288791053178574},
      {true, 0.5, 7439.62, 0.0029852691964002846015, 0.0092504888678895258711},
      {false, 0.5, 24985.6, 0.0043964049660608247703, 0.0050477189965106288735},
      {false, 142, 1008.2, 0.010869191103788160869, 0.025254696005485310434},
      {false, 100.5, 520, 0.013224735870431546499, 0.035324131627358225979},
      {false, 100.5, 490, 0.024602997171316901323, 0.036434102034904483256},
      {false, -148.6996893987403, 1079.9785853167848, -0.0097870014027909853212, 0.024395546408200203241},
      {false, 115.5, 695.7228278956644, 0.030431527753382255114, 0.030461848237673157262},
      {false, 300.5, 4515.01, -0.0051764968212258114039, 0.011887559828135575506},
      {false, 60, 176.7, -0.046411998850644545262, 0.061890066427591347452},
      {false, 500, 71878.4, -0.00084034465741593133414, 0.002976090370995746405},
      {false, 80.7, 434.166, -0.00078866772036579707427, 0.038630418644206072537},
  };
  for (const Point &p : points) {
    double got = p.j ? BesselJKernel(p.v, p.x) : BesselYKernel(p.v, p.x);
    double ulps = std::fabs(got - p.value) / (std::nextafter(p.envelope, INFINITY) - p.envelope);
    EXPECT_LE(ulps, 64) << (p.j ? "J" : "Y") << "(" << p.v << ", " << p.x << ") = " << got;
  }
}
