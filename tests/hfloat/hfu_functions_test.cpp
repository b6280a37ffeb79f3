// The hardware functions of one argument at their special values: signed
// zeros, infinities, NaN and the no-imaginary-part pattern in each part, the
// sides of the branch cuts, the region boundaries, and the numeric events
// raised (which ones, in which order, under which name) with their defaults.
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "eval/errors.h"
#include "hfloat/evalhf.h"
#include "hfloat_test_support.h"
#include "hfloat/hfu_functions.h"
#include "numbers/numbers.h"

namespace {

using namespace hfloat_test;

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
const double kA2 = 1.3169578969248166;  // arccosh(2)


struct Case {
  const char *what;
  ComplexFloat64 (*f)(ComplexFloat64);
  ComplexFloat64 z;
  ComplexFloat64 want;
  int event = 0;        // the first event raised (0: none)
  int secondEvent = 0;  // a further event
  const char *location = nullptr;  // NumericEventLocation afterwards
  bool exact = false;
};

// Finite parts agree within 4 ulps, or exactly.
constexpr double Tolerance(bool exact) { return exact ? 0.0 : 4 * 2.220446049250313e-16; }

constexpr int kDiv = kNumericDivisionByZero, kR2C = kNumericRealToComplex;

class HardwareFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    NumericEventHandler(Seq(N("default")));
    InitNumericEventState(state);
  }
  void TearDown() override {
    NumericEventHandler(Seq(N("default")));
    InitNumericEventState(state);
  }
  void Run(const Case *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
      const Case &c = cases[i];
      InitNumericEventState(state);
      DagOp(N("NumericEventLocation"), 1) = EmptyExpseq;
      ComplexFloat64 got = c.f(c.z);
      EXPECT_TRUE(SamePart(got.re, c.want.re, Tolerance(c.exact)) && SamePart(got.im, c.want.im, Tolerance(c.exact)))
          << c.what << ": got " << Show(got) << ", want " << Show(c.want);
      for (int kind = 1; kind <= kNumericEventCount; kind++)
        EXPECT_EQ(GetNumericEventStatus(kind), kind == c.event || kind == c.secondEvent ? 1 : 0)
            << c.what << ": event " << kind;
      if (c.location != nullptr) EXPECT_EQ(DagOp(N("NumericEventLocation"), 1), N(c.location)) << c.what;
    }
  }
  _ThreadLocalData *state = nullptr;
};

#define RUN(table) Run(table, sizeof(table) / sizeof(table[0]))

TEST_F(HardwareFunctions, PartsPredicatesAndArgument) {
  const double negNil = std::bit_cast<double>(kIEEENilZeroBits | kIEEENegZeroBits);
  const Case cases[] = {
      {"Im(2)", hfu_Im, R(2), R(0.0)},
      {"Re(-0+2i)", hfu_Re, C(-0.0, 2), R(-0.0)},
      {"Re(2i)", hfu_Re, Im(2), R(0.0)},
      {"conjugate(3)", hfu_conjugate, R(3), R(3)},
      {"conjugate(1+2i)", hfu_conjugate, C(1, 2), C(1, -2)},
      {"NEG(3)", hfu_NEG, R(3), C(-3, negNil)},
      {"NEG(-0+2i)", hfu_NEG, C(-0.0, 2), C(0.0, -2)},
      {"Integer(1+2i)", hfu_Integer, C(1, 2), C(1, 2)},
      {"length(1+2i)", hfu_length, C(1, 2), R(15.0)},
      {"not(0)", hfu_not, R(0), R(1)},
      {"not(NaN)", hfu_not, R(kNaN), R(kNaN)},
      {"not(3+0i)", hfu_not, C(3, 0), R(0)},
      {"not(0+NaN i)", hfu_not, C(0, kNaN), R(kNaN)},
      {"argument(-0.0)", hfu_argument, R(-0.0), R(kPi)},
      {"argument(+0.0)", hfu_argument, R(0.0), R(0.0)},
      {"argument(0+0i)", hfu_argument, C(0, 0), R(kNaN)},
      {"argument(absent-0i)", hfu_argument, Im(-0.0), R(-kHalfPi)},
      {"argument(-2)", hfu_argument, R(-2), R(kPi)},
      {"argument(-2-0i)", hfu_argument, C(-2, -0.0), R(-kPi)},
      {"argument(-inf)", hfu_argument, R(-kInf), R(kPi)},
      {"argument(inf+inf i)", hfu_argument, C(kInf, kInf), R(kNaN)},
      {"argument(1+inf i)", hfu_argument, C(1, kInf), R(kHalfPi)},
      {"Dirac(0)", hfu_Dirac, R(0), R(kNaN)},
      {"Dirac(2)", hfu_Dirac, R(2), R(0)},
      {"Dirac(-inf+0i)", hfu_Dirac, C(-kInf, 0), R(0)},
      {"Heaviside(-inf)", hfu_Heaviside, R(-kInf), R(0)},
      {"Heaviside(2+0i)", hfu_Heaviside, C(2, 0), R(1)},
      {"Heaviside(NaN)", hfu_Heaviside, R(kNaN), R(kNaN)},
  };
  RUN(cases);
  // The negated pattern stays absent.
  EXPECT_TRUE(IsAbsentPart(hfu_NEG(R(3)).im));
  EXPECT_TRUE(IsAbsentPart(hfu_conjugate(R(3)).im));
}

TEST_F(HardwareFunctions, Logarithms) {
  const Case cases[] = {
      {"L(1)", hfu_log, R(1), R(0)},
      {"L(-1)", hfu_log, R(-1), C(0, kPi), kR2C, 0, "ln"},
      {"L(-1-0i)", hfu_log, C(-1, -0.0), C(0, -kPi)},
      {"L(+0)", hfu_log, R(0), R(-kInf), kDiv, 0, "ln"},
      {"L(-0)", hfu_log, R(-0.0), C(-kInf, kPi), kDiv, kR2C},
      {"L(0+0i)", hfu_log, C(0, 0), C(-kInf, kNaN), kDiv},
      {"L(absent+0i)", hfu_log, Im(0.0), C(-kInf, kHalfPi), kDiv},
      {"L(inf)", hfu_log, R(kInf), R(kInf)},
      {"L(-inf)", hfu_log, R(-kInf), C(kInf, kPi), kR2C},
      {"L(inf+inf i)", hfu_log, C(kInf, kInf), C(kInf, kNaN)},
      {"L(-inf+2i)", hfu_log, C(-kInf, 2), C(kInf, kPi)},
      {"L(-inf-2i)", hfu_log, C(-kInf, -2), C(kInf, -kPi)},
      {"L(3+inf i)", hfu_log, C(3, kInf), C(kInf, kHalfPi)},
      {"L(0+2i)", hfu_log, C(0, 2), C(std::log(2.0), kHalfPi)},
      {"L(-0-2i)", hfu_log, C(-0.0, -2), C(std::log(2.0), -kHalfPi)},
      {"L(NaN)", hfu_log, R(kNaN), C(kNaN, kNaN), kR2C},
      {"L(NaN+inf i)", hfu_log, C(kNaN, kInf), C(kInf, kNaN)},
      {"ln(-1)", hfu_ln, R(-1), C(0, kPi), kR2C},
      {"log2(8)", hfu_log2, R(8), R(2.9999999999999996), 0, 0, nullptr, true},
      {"log10(-10)", hfu_log10, R(-10), C(1.0, 1.3643763538418412), kR2C, 0, "log10", true},
      {"log2(0)", hfu_log2, R(0), R(-kInf), kDiv, 0, "ln"},
  };
  RUN(cases);
  const struct {
    const char *what;
    ComplexFloat64 x, b, want;
    int event;
  } based[] = {
      {"log[2](8)", R(8), R(2), R(3), 0},
      {"log[1](5)", R(5), R(1), R(kInf), kDiv},
      {"log[NaN](2)", R(2), R(kNaN), R(kNaN), 0},
      {"log[NaN+0i](2)", R(2), C(kNaN, 0), C(kNaN, kNaN), 0},
      {"log[inf](2)", R(2), R(kInf), R(0), 0},
      {"log[inf](inf)", R(kInf), R(kInf), R(kNaN), 0},
  };
  for (const auto &c : based) {
    InitNumericEventState(state);
    ComplexFloat64 got = hfb_log(c.x, c.b);
    EXPECT_TRUE(SamePart(got.re, c.want.re, Tolerance(false)) && SamePart(got.im, c.want.im, Tolerance(false)))
        << c.what << ": got " << Show(got);
    EXPECT_EQ(GetNumericEventStatus(kDiv), c.event == kDiv ? 1 : 0) << c.what;
  }
}

TEST_F(HardwareFunctions, ExponentialCircularHyperbolic) {
  const Case cases[] = {
      {"sin(1)", hfu_sin, R(1), R(std::sin(1.0))},
      {"sin(1-0i)", hfu_sin, C(1, -0.0), C(std::sin(1.0), -0.0)},
      {"sin(0+2i)", hfu_sin, C(0, 2), C(0, std::sinh(2.0))},
      {"sin(-0+2i)", hfu_sin, C(-0.0, 2), C(-0.0, std::sinh(2.0))},
      {"sin(1+inf i)", hfu_sin, C(1, kInf), C(kInf, kInf)},
      {"sin(inf+1i)", hfu_sin, C(kInf, 1), C(kNaN, kNaN)},
      {"sin(0+inf i)", hfu_sin, C(0, kInf), C(0, kInf)},
      {"cos(0+2i)", hfu_cos, C(0, 2), C(std::cosh(2.0), -0.0)},
      {"cos(0-2i)", hfu_cos, C(0, -2), C(std::cosh(2.0), 0.0)},
      {"cos(absent)", hfu_cos, C(kNil, 0.0), R(1)},
      {"cos(2i)", hfu_cos, Im(2), C(std::cosh(2.0), kNil)},
      {"cosh(inf+1i)", hfu_cosh, C(kInf, 1), C(kInf, kInf)},
      {"cosh(1+inf i)", hfu_cosh, C(1, kInf), C(kNaN, kNaN)},
      {"cosh(2i)", hfu_cosh, Im(2), R(std::cos(2.0))},
      {"sinh(2i)", hfu_sinh, Im(2), C(kNil, std::sin(2.0))},
      // An imaginary argument keeps its signed zero where x cos y would be a NaN.
      {"sinh(0+inf i)", hfu_sinh, C(0, kInf), C(0.0, kNaN)},
      {"sinh(-0-inf i)", hfu_sinh, C(-0.0, -kInf), C(-0.0, kNaN)},
      {"sinh(-0+NaN i)", hfu_sinh, C(-0.0, kNaN), C(-0.0, kNaN)},
      {"sinh(-0+2i)", hfu_sinh, C(-0.0, 2), C(-0.0 * std::cos(2.0), std::sin(2.0))},
      {"exp(-inf+1i)", hfu_exp, C(-kInf, 1), C(0, 0)},
      {"exp(inf+1i)", hfu_exp, C(kInf, 1), C(kInf, kInf)},
      {"exp(1+inf i)", hfu_exp, C(1, kInf), C(kNaN, kNaN)},
      {"exp(-inf)", hfu_exp, R(-kInf), R(0)},
      {"exp(i pi)", hfu_exp, Im(kPi), C(-1, std::sin(kPi))},
      {"tan(1+inf i)", hfu_tan, C(1, kInf), C(0.0, 1.0)},
      {"tan(-1-inf i)", hfu_tan, C(-1, -kInf), C(-0.0, -1.0)},
      {"tan(NaN+inf i)", hfu_tan, C(kNaN, kInf), C(0.0, 1.0)},
      {"tanh(inf+1i)", hfu_tanh, C(kInf, 1), C(1.0, 0.0)},
      {"tanh(-inf-1i)", hfu_tanh, C(-kInf, -1), C(-1.0, -0.0)},
      {"tanh(0+1i)", hfu_tanh, C(0, 1), C(0, std::tan(1.0))},
      // Beyond |Im| = 20 the tangent's imaginary part is 1 and its real part
      // 4 sin x cos x e^(-2|y|), not the quotient's cancelled difference.
      {"tan(1.55+100i)", hfu_tan, C(1.55, 100), C(1.150866686416869e-88, 1.0)},
      {"cot(1.55-100i)", hfu_cot, C(1.55, -100), C(1.150866686416869e-88, 1.0)},
      {"tanh(100+1.55i)", hfu_tanh, C(100, 1.55), C(1.0, 1.150866686416869e-88)},
      {"coth(-100+1.55i)", hfu_coth, C(-100, 1.55), C(-1.0, -1.150866686416869e-88)},
  };
  RUN(cases);
  // tan(1 + i) is the complex quotient of the sine and the cosine.
  ComplexFloat64 z = C(1, 1);
  ComplexFloat64 q = hfb_DIV(hfu_sin(z), hfu_cos(z)), t = hfu_tan(z);
  EXPECT_EQ(t.re, q.re);
  EXPECT_EQ(t.im, q.im);
  ComplexFloat64 ch = hfb_DIV(hfu_cosh(z), hfu_sinh(z)), c = hfu_coth(z);
  EXPECT_EQ(c.re, ch.re);
  EXPECT_EQ(c.im, ch.im);
}

TEST_F(HardwareFunctions, Reciprocals) {
  const Case cases[] = {
      {"sec(0)", hfu_sec, R(0), R(1)},
      {"sec(absent+0i)", hfu_sec, Im(0.0), R(1)},
      {"sec(1+0i)", hfu_sec, C(1, 0), C(1 / std::cos(1.0), -0.0)},
      {"sech(2+0i)", hfu_sech, C(2, 0), C(1 / std::cosh(2.0), -0.0)},
      {"sech(-2+0i)", hfu_sech, C(-2, 0), C(1 / std::cosh(2.0), 0.0)},
      {"csc(0)", hfu_csc, R(0), R(kInf)},
      {"csc(-0)", hfu_csc, R(-0.0), R(-kInf)},
      {"csc(0+0i)", hfu_csc, C(0, 0), C(kInf, kInf)},
      {"csc(absent-0i)", hfu_csc, Im(-0.0), C(kNil, kInf)},
      {"cot(2+0i)", hfu_cot, C(2, 0), C(1 / std::tan(2.0), -0.0)},
      {"csc(0+2i)", hfu_csc, C(0, 2), C(0, -1 / std::sinh(2.0))},
      {"coth(0+1i)", hfu_coth, C(0, 1), C(0, -1 / std::tan(1.0))},
      {"cot(1+inf i)", hfu_cot, C(1, kInf), C(0.0, -1.0)},
      {"cot(-1-inf i)", hfu_cot, C(-1, -kInf), C(-0.0, 1.0)},
      {"cot(NaN+inf i)", hfu_cot, C(kNaN, kInf), C(-0.0, -1.0)},
      {"coth(inf+1i)", hfu_coth, C(kInf, 1), C(1.0, -0.0)},
      {"coth(-inf-1i)", hfu_coth, C(-kInf, -1), C(-1.0, 0.0)},
      {"sec(1+inf i)", hfu_sec, C(1, kInf), C(0, 0)},
      {"sech(inf+1i)", hfu_sech, C(kInf, 1), C(0, 0)},
      {"csch(1+inf i)", hfu_csch, C(1, kInf), C(kNaN, kNaN)},
      {"sec(inf+1i)", hfu_sec, C(kInf, 1), C(kNaN, kNaN)},
      {"sech(NaN i)", hfu_sech, C(0.0, kNaN), C(kNaN, -0.0)},
      // The zero of an imaginary argument: sec gives sign(y) x, sech -sign(y) x.
      {"sec(0+2i)", hfu_sec, C(0.0, 2), C(1 / std::cosh(2.0), 0.0)},
      {"sec(0-2i)", hfu_sec, C(0.0, -2), C(1 / std::cosh(2.0), -0.0)},
      {"sec(-0+2i)", hfu_sec, C(-0.0, 2), C(1 / std::cosh(2.0), -0.0)},
      {"sec(-0+NaN i)", hfu_sec, C(-0.0, kNaN), C(kNaN, -0.0)},
      {"sech(0+2i)", hfu_sech, C(0.0, 2), C(1 / std::cos(2.0), -0.0)},
      {"sech(0-2i)", hfu_sech, C(0.0, -2), C(1 / std::cos(2.0), 0.0)},
      {"sech(-0+2i)", hfu_sech, C(-0.0, 2), C(1 / std::cos(2.0), 0.0)},
      {"sech(absent+2i)", hfu_sech, Im(2), C(1 / std::cos(2.0), kNil)},
      {"sec(1+1i)", hfu_sec, C(1, 1), hfb_DIV({1, 0}, hfu_cos(C(1, 1)))},
  };
  RUN(cases);
}

TEST_F(HardwareFunctions, InverseFunctions) {
  const double t2 = 0.5493061443340549;  // T(2) = arctanh(1/2)
  const Case cases[] = {
      {"arcsin(0.5)", hfu_arcsin, R(0.5), R(std::asin(0.5))},
      {"arcsin(2)", hfu_arcsin, R(2), C(kHalfPi, -kA2), kR2C, 0, "arcsin"},
      {"arcsin(-2)", hfu_arcsin, R(-2), C(-kHalfPi, kA2), kR2C},
      {"arcsin(2+0i)", hfu_arcsin, C(2, 0), C(kHalfPi, kA2)},
      {"arcsin(inf)", hfu_arcsin, R(kInf), C(kHalfPi, -kInf), kR2C},
      {"arcsin(-0)", hfu_arcsin, R(-0.0), R(-0.0)},
      {"arcsin(absent+inf i)", hfu_arcsin, Im(kInf), C(kNil, kInf)},
      {"arccos(2)", hfu_arccos, R(2), C(kNil, kA2), kR2C, 0, "arccos"},
      {"arccos(-2)", hfu_arccos, R(-2), C(kPi, -kA2), kR2C},
      {"arccos(2+0i)", hfu_arccos, C(2, 0), C(0, -kA2)},
      {"arccos(inf)", hfu_arccos, R(kInf), C(kNil, kInf), kR2C},
      {"arccos(0)", hfu_arccos, R(0), R(kHalfPi)},
      {"arccos(0+2i)", hfu_arccos, C(0, 2), C(kHalfPi, -std::asinh(2.0))},
      {"arctan(0+1i)", hfu_arctan, C(0, 1), C(kNaN, kInf), kDiv, 0, "arctan"},
      {"arctan(0+2i)", hfu_arctan, C(0, 2), C(kHalfPi, t2)},
      {"arctan(absent-2i)", hfu_arctan, Im(-2), C(-kHalfPi, -t2)},
      {"arctan(-inf)", hfu_arctan, R(-kInf), R(-kHalfPi)},
      {"arctan(inf+inf i)", hfu_arctan, C(kInf, kInf), C(kNaN, 0)},
      {"arcsinh(absent+2i)", hfu_arcsinh, Im(2), C(kA2, kHalfPi)},
      {"arcsinh(0+0.5i)", hfu_arcsinh, C(0, 0.5), C(0, std::asin(0.5))},
      {"arccosh(0.5)", hfu_arccosh, R(0.5), C(kNil, std::acos(0.5))},
      {"arccosh(0.5-0i)", hfu_arccosh, C(0.5, -0.0), C(0, -std::acos(0.5))},
      {"arccosh(-2)", hfu_arccosh, R(-2), C(kA2, kPi)},
      {"arccosh(-2-0i)", hfu_arccosh, C(-2, -0.0), C(kA2, -kPi)},
      {"arctanh(1)", hfu_arctanh, R(1), C(kInf, kNaN), kR2C, 0, "arctanh"},
      {"arctanh(2)", hfu_arctanh, R(2), C(t2, -kHalfPi), kR2C},
      {"arctanh(-2)", hfu_arctanh, R(-2), C(-t2, kHalfPi), kR2C},
      {"arctanh(0.5)", hfu_arctanh, R(0.5), R(t2)},
      // The region boundaries: binary exponent 27 switches A to log(2d) and
      // T to 1/v; below -26 B is the magnitude itself.
      {"arcsin(2^27)", hfu_arcsin, C(0x1p27, 0), C(kHalfPi, std::log(0x1p28))},
      {"arctanh(2^27+0i)", hfu_arctanh, C(0x1p27, 0), C(0x1p-27, kHalfPi)},
      {"arccos(0+2^-27 i)", hfu_arccos, C(0, 0x1p-27), C(kHalfPi, -0x1p-27)},
  };
  RUN(cases);
}

TEST_F(HardwareFunctions, InverseReciprocalFunctions) {
  const Case cases[] = {
      {"arccsc(2)", hfu_arccsc, R(2), R(std::asin(0.5))},
      {"arccsc(0.5)", hfu_arccsc, R(0.5), C(kHalfPi, -kA2), kR2C, 0, "arccsc"},
      {"arccsc(0)", hfu_arccsc, R(0), C(kHalfPi, -kInf), kDiv, kR2C, "arccsc"},
      {"arcsec(2)", hfu_arcsec, R(2), R(std::acos(0.5))},
      {"arcsec(0.5)", hfu_arcsec, R(0.5), C(kNil, kA2), kR2C},
      {"arcsec(-0.5)", hfu_arcsec, R(-0.5), C(kPi, -kA2), kR2C},
      {"arcsec(0)", hfu_arcsec, R(0), C(kNil, kInf), kDiv, kR2C},
      {"arcsech(0.5)", hfu_arcsech, R(0.5), R(kA2)},
      {"arcsech(2)", hfu_arcsech, R(2), C(kNil, std::acos(0.5)), kR2C},
      {"arcsech(0)", hfu_arcsech, R(0), R(kInf), kDiv, 0, "arcsech"},
      {"arcsech(-0.5)", hfu_arcsech, R(-0.5), C(kA2, -kPi), kR2C},
      {"arcsech(inf)", hfu_arcsech, R(kInf), C(kNil, kHalfPi), kR2C},
      {"arccsch(0)", hfu_arccsch, R(0), R(kInf), kDiv, 0, "arccsch"},
      {"arccsch(2)", hfu_arccsch, R(2), R(std::asinh(0.5))},
      {"arccsch(-0+0.001i)", hfu_arccsch, C(-0.0, 0.001), C(-7.6009022095419887, -kHalfPi)},
      // Next to the branch points (1/z next to +-1, or +-i for arccsch) the
      // value does not rest on a rounded 1/z: arccosh(1/z) ~ sqrt(2 (1/z - 1)).
      {"arcsec(1+1e-8)", hfu_arcsec, R(1.0000000099999999), R(0.00014142135521831177)},
      {"arccsc(1+1e-8)", hfu_arccsc, R(1.0000000099999999), R(1.5706549054396783)},
      {"arcsech(1-2^-53+1e-300i)", hfu_arcsech, C(0.9999999999999999, 1e-300),
       C(1.4901161193847656e-08, -6.710886400000001e-293)},
      {"arcsec(1-2^-53+1e-300i)", hfu_arcsec, C(0.9999999999999999, 1e-300),
       C(6.710886400000001e-293, 1.4901161193847656e-08)},
      {"arccsch(1e-300+(1-2^-53)i)", hfu_arccsch, C(1e-300, 0.9999999999999999), C(1.4901161193847656e-08, -kHalfPi)},
      {"arccsch((1+1e-8)i)", hfu_arccsch, Im(1.0000000099999999), C(kNil, -1.5706549054396783)},
      {"arccot(-1)", hfu_arccot, R(-1), R(3 * kPi / 4)},
      {"arccot(1)", hfu_arccot, R(1), R(kPi / 4)},
      {"arccot(2e8)", hfu_arccot, R(2e8), R(5e-9)},
      {"arccot(2e4)", hfu_arccot, R(2e4), R(std::atan(1 / 2e4))},
      {"arccot(0)", hfu_arccot, R(0), R(kHalfPi)},
      {"arccot(0+1i)", hfu_arccot, C(0, 1), C(kNaN, -kInf), kDiv, 0, "arccot"},
      {"arccot(absent-2i)", hfu_arccot, Im(-2), C(kPi, 0.5493061443340549)},
      {"arccot(1e300+1e300i)", hfu_arccot, C(1e300, 1e300), C(5e-301, -5e-301)},
      {"arccot(-1e300+1e300i)", hfu_arccot, C(-1e300, 1e300), C(kPi, -5e-301)},
      {"arccoth(2)", hfu_arccoth, R(2), R(0.5493061443340549)},
      {"arccoth(0.5)", hfu_arccoth, R(0.5), C(0.5493061443340549, -kHalfPi)},
      {"arccoth(0)", hfu_arccoth, R(0), C(0, -kHalfPi)},
      {"arccoth(-0-0i)", hfu_arccoth, C(-0.0, -0.0), C(-0.0, kHalfPi)},
      {"arccoth(1)", hfu_arccoth, R(1), C(kInf, kNaN), kDiv, 0, "arccoth"},
      {"arccoth(0+2i)", hfu_arccoth, C(0, 2), C(0, -std::atan(0.5))},
  };
  RUN(cases);
  // The general case: the inverse tangent of z moved by -i pi/2 (inside the
  // unit circle), the inverse tangent of 1/z outside.
  ComplexFloat64 w = hf_catanh(C(0.5, 0.5)), a = hfu_arccoth(C(0.5, 0.5));
  EXPECT_EQ(a.re, w.re);
  EXPECT_EQ(a.im, w.im - kHalfPi);
}

TEST_F(HardwareFunctions, RoundingExponentsFactorial) {
  const Case cases[] = {
      {"floor(2.7+3.6i)", hfu_floor, C(2.7, 3.6), C(3, 3), 0, 0, nullptr, true},
      {"floor(2.3+3.8i)", hfu_floor, C(2.3, 3.8), C(2, 4), 0, 0, nullptr, true},
      {"floor(2.5+3.2i)", hfu_floor, C(2.5, 3.2), C(2, 3), 0, 0, nullptr, true},
      {"ceil(2.5+3.2i)", hfu_ceil, C(2.5, 3.2), C(3, 3), 0, 0, nullptr, true},
      {"floor(inf+2i)", hfu_floor, C(kInf, 2), C(kInf, kInf)},
      {"floor(inf)", hfu_floor, R(kInf), R(kInf)},
      {"floor(NaN+0i)", hfu_floor, C(kNaN, 0), C(kNaN, 0)},
      {"floor(-0.5)", hfu_floor, R(-0.5), R(-1), 0, 0, nullptr, true},
      {"ceil(-0.5 i)", hfu_ceil, Im(-0.5), C(kNil, -0.0)},
      {"round(2.5)", hfu_round, R(2.5), R(2), 0, 0, nullptr, true},
      {"round(3.5)", hfu_round, R(3.5), R(4), 0, 0, nullptr, true},
      {"round(-2.5)", hfu_round, R(-2.5), R(-2), 0, 0, nullptr, true},
      {"trunc(-2.7)", hfu_trunc, R(-2.7), R(-2), 0, 0, nullptr, true},
      {"frac(-2.7)", hfu_frac, R(-2.7), R(-2.7 + 2)},
      {"frac(inf)", hfu_frac, R(kInf), R(kNaN)},
      {"frac(-0)", hfu_frac, R(-0.0), R(-0.0)},
      {"ilog2(8)", hfu_ilog2, R(8), R(3), 0, 0, nullptr, true},
      {"ilog2(0)", hfu_ilog2, R(0), R(-kInf)},
      {"ilog2(3+1000i)", hfu_ilog2, C(3, 1000), R(9), 0, 0, nullptr, true},
      {"ilog2(NaN+inf i)", hfu_ilog2, C(kNaN, kInf), R(kInf)},
      {"ilog10(999)", hfu_ilog10, R(999), R(2), 0, 0, nullptr, true},
      {"ilog10(1000)", hfu_ilog10, R(1000), R(3), 0, 0, nullptr, true},
      {"ilog10(below 1000)", hfu_ilog10, R(std::nextafter(1000.0, 0.0)), R(2), 0, 0, nullptr, true},
      {"ilog10(1e-5)", hfu_ilog10, R(1e-5), R(-5), 0, 0, nullptr, true},
      {"factorial(5)", hfu_factorial, R(5), R(120), 0, 0, nullptr, true},
      {"factorial(22)", hfu_factorial, R(22), R(1124000727777607680000.0), 0, 0, nullptr, true},
      {"factorial(0)", hfu_factorial, R(0), R(1), 0, 0, nullptr, true},
      {"factorial(-3)", hfu_factorial, R(-3), C(kInf, kInf), kDiv, 0, "factorial"},
      {"factorial(1e-20)", hfu_factorial, R(1e-20), R(1.0), 0, 0, nullptr, true},
      {"factorial(0.5)", hfu_factorial, R(0.5), R(std::tgamma(1.5))},
      {"factorial(-inf)", hfu_factorial, R(-kInf), R(kNaN)},
      {"factorial(171)", hfu_factorial, R(171), R(kInf)},
  };
  RUN(cases);
}

// Errors and the handlers: Dirac and Heaviside of non-real values raise;
// with `exception` an event is an error; a handler's value is the result.
TEST_F(HardwareFunctions, ErrorsAndHandlers) {
  auto message = [&](ComplexFloat64 (*f)(ComplexFloat64), ComplexFloat64 z) {
    int code = RunTrapped([&] { f(z); });
    return code == 0 ? std::string() : std::string(LastErrorMessage(state));
  };
  EXPECT_EQ(message(hfu_Dirac, C(1, 1)), "Dirac not defined for non-real values");
  EXPECT_EQ(message(hfu_Heaviside, C(1, 1)), "Heaviside not defined for non-real values");
  NumericEventHandler(Seq(new3(DagTypeBits(EQUATION), N("real_to_complex"), N("exception"))));
  EXPECT_EQ(message(hfu_log, R(-1)), "numeric exception: real to complex");
  EXPECT_EQ(message(hfu_log, C(-1, 0)), "");
  NumericEventHandler(Seq(new3(DagTypeBits(EQUATION), N("division_by_zero"), N("exception"))));
  EXPECT_EQ(message(hfu_tan, R(0)), "");
  EXPECT_EQ(message(hfu_arccoth, R(-1)), "numeric exception: division by zero");
  NumericEventHandler(Seq(new3(DagTypeBits(EQUATION), N("division_by_zero"), HardwareToSoftwareFloat(7.0))));
  ComplexFloat64 v = hfu_factorial(R(-2));
  EXPECT_EQ(v.re, 7.0);
  EXPECT_TRUE(IsAbsentPart(v.im));
}

}  // namespace
