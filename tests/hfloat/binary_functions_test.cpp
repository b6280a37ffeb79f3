// The hardware functions of two arguments (sums, relations, logic, max, min,
// Float, the piecewise functions and their derivatives, integer division,
// GAMMA and binomial, surd, arctan) and the square root, signs and
// DagToDouble: tables of special parts with the value, the events and the
// errors they give, and the accuracy against GNU MPFR at 53 bits on grids
// that cross the boundaries of each function's cases.
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "hfloat/evalhf.h"
#include "hfloat_test_support.h"
#include "hfloat/hfb_functions.h"
#include "hfloat/hfloat.h"
#include "numbers/numbers.h"

namespace {

using namespace hfloat_test;

using eval_test::Eval;

constexpr double kPi = 3.141592653589793;


using Binary = ComplexFloat64 (*)(ComplexFloat64, ComplexFloat64);

struct Case {
  const char *what;
  Binary f;
  ComplexFloat64 a, b;
  ComplexFloat64 want;
  int event = 0;  // the one event whose status must be set (0: none)
  double tolerance = 0.0;
};

struct ErrorCase {
  const char *what;
  Binary f;
  ComplexFloat64 a, b;
  const char *message;
};

class BinaryFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    NumericEventHandler(Seq(N("default")));
    InitNumericEventState(state);
  }
  void TearDown() override {
    NumericEventHandler(Seq(N("default")));
    InitNumericEventState(state);
    Eval("_Envsignum0 := '_Envsignum0':");
  }
  void CheckCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      InitNumericEventState(state);
      ComplexFloat64 got{};
      int code = RunTrapped([&] { got = c.f(c.a, c.b); });
      ASSERT_EQ(code, 0) << c.what << ": " << LastErrorMessage(state);
      EXPECT_TRUE(SamePart(got.re, c.want.re, c.tolerance) && SamePart(got.im, c.want.im, c.tolerance))
          << c.what << ": got " << Show(got) << ", want " << Show(c.want);
      for (int kind = 1; kind <= kNumericEventCount; kind++)
        EXPECT_EQ(GetNumericEventStatus(kind), kind == c.event ? 1 : 0) << c.what << ": event " << kind;
    }
  }
  void CheckErrors(const std::vector<ErrorCase> &cases) {
    for (const ErrorCase &c : cases) {
      int code = RunTrapped([&] { c.f(c.a, c.b); });
      EXPECT_NE(code, 0) << c.what;
      if (code != 0) EXPECT_EQ(std::string(LastErrorMessage(state)), c.message) << c.what;
    }
  }
  _ThreadLocalData *state = nullptr;
};

// One-argument members as two-argument ones for the tables (b unused).
ComplexFloat64 Sqrt(ComplexFloat64 x, ComplexFloat64) { return hfu_sqrt(x); }
ComplexFloat64 Csgn(ComplexFloat64 x, ComplexFloat64) { return hfu_csgn(x); }
ComplexFloat64 Signum(ComplexFloat64 x, ComplexFloat64) { return hfu_signum(x); }
ComplexFloat64 Gamma(ComplexFloat64 x, ComplexFloat64) { return hfu_GAMMA(x); }

TEST_F(BinaryFunctions, SumsRelationsAndLogic) {
  CheckCases({
      {"1 + i2", hfb_ADD, R(1), Im(2), C(1, 2)},
      {"1 + 2", hfb_ADD, R(1), R(2), R(3)},
      {"(inf+0i) + (0-inf i)", hfb_ADD, C(kInf, 0), C(0, -kInf), C(kInf, kInf)},
      {"(inf+1i) - (1+inf i)", hfb_SUB, C(kInf, 1), C(1, kInf), C(kInf, kInf)},
      {"absent - 2i", hfb_SUB, R(3), Im(2), C(3, -2)},
      {"(inf-inf i) = (-inf+inf i)", hfb_EQ, C(kInf, -kInf), C(-kInf, kInf), R(1)},
      {"(1+inf i) = (2+inf i)", hfb_EQ, C(1, kInf), C(2, kInf), R(0)},
      {"(inf+inf i) = (2+inf i)", hfb_EQ, C(kInf, kInf), C(2, kInf), R(0)},
      {"NaN = NaN", hfb_EQ, R(kNaN), R(kNaN), R(0)},
      {"0 = (-0+0i)", hfb_EQ, R(0), C(-0.0, 0), R(1)},
      {"1 <> 2", hfb_NE, R(1), R(2), R(1)},
      {"2 < (3+1i)", hfb_LT, R(2), C(3, 1), R(0)},
      {"(absent+0i) < 1", hfb_LT, C(kNil, 0), R(1), R(1)},
      {"NaN <= 1", hfb_LE, R(kNaN), R(1), R(0)},
      {"2 >= 2", hfb_GE, R(2), R(2), R(1)},
      {"3 > 2", hfb_GT, R(3), R(2), R(1)},
      {"NaN and 1", HardwareAnd, R(kNaN), R(1), R(1)},
      {"0 and 1", HardwareAnd, R(0), R(1), R(0)},
      {"(0+0i) or absent", HardwareOr, C(0, 0), C(kNil, kNil), R(0)},
      {"1 xor 1", HardwareXor, R(1), R(1), R(0)},
      {"1 implies 0", HardwareImplies, R(1), R(0), R(0)},
      {"0 implies 0", HardwareImplies, R(0), R(0), R(1)},
  });
}

TEST_F(BinaryFunctions, MaxMinAndFloat) {
  CheckCases({
      {"max(1, 1) is the first", hfb_max, C(1, 0), R(1), C(1, 0)},
      {"max(NaN, 5)", hfb_max, R(kNaN), R(5), R(kNaN)},
      {"max(inf, NaN)", hfb_max, R(kInf), R(kNaN), R(kInf)},
      {"max(2, 3+0i)", hfb_max, R(2), C(3, 0), C(3, 0)},
      {"min(-inf, NaN)", hfb_min, R(-kInf), R(kNaN), R(-kInf)},
      {"min(2, absent)", hfb_min, R(2), C(kNil, kNil), C(kNil, kNil)},
      {"Float(3, 2)", hfb_Float, R(3), R(2), R(300)},
      {"Float(3, 2.5)", hfb_Float, R(3), R(2.5), R(3 * std::pow(10.0, 2.5)), 0, 1e-15},
      {"Float(1, -308)", hfb_Float, R(1), R(-308), R(0)},
      {"Float(-1, -400)", hfb_Float, R(-1), R(-400), R(0)},
      {"Float(-1, 309)", hfb_Float, R(-1), R(309), R(-kInf)},
      {"Float(0, 400)", hfb_Float, R(0), R(400), R(kInf)},
      {"Float(NaN, 400)", hfb_Float, R(kNaN), R(400), R(-kInf)},
      {"Float(1, inf)", hfb_Float, R(1), R(kInf), R(kInf)},
      {"Float(1, NaN)", hfb_Float, R(1), R(kNaN), R(kNaN)},
      {"Float(2, 1+2i)", hfb_Float, R(2), C(1, 2), C(20, 200)},
      {"Float(7, -307)", hfb_Float, R(7), R(-307), R(7e-307), 0, 2e-16},
      {"Float(123456789, -300)", hfb_Float, R(123456789), R(-300), R(123456789e-300)},
  });
  CheckErrors({
      {"max(1+2i, 3)", hfb_max, C(1, 2), R(3), "complex argument to max/min"},
      {"min(3, 2i)", hfb_min, R(3), Im(2), "complex argument to max/min"},
      {"Float(1+0i, 2)", hfb_Float, C(1, 0), R(2), "invalid arguments for Float constructor"},
  });
}

TEST_F(BinaryFunctions, SquareRoot) {
  CheckCases({
      {"sqrt(-4)", Sqrt, R(-4), {}, Im(2), kNumericRealToComplex},
      {"sqrt(-4-0i)", Sqrt, C(-4, -0.0), {}, C(0, -2)},
      {"sqrt(-inf)", Sqrt, R(-kInf), {}, Im(kInf), kNumericRealToComplex},
      {"sqrt(-inf-0i)", Sqrt, C(-kInf, -0.0), {}, C(0, -kInf)},
      {"sqrt(NaN)", Sqrt, R(kNaN), {}, C(kNaN, kNaN), kNumericRealToComplex},
      {"sqrt(4+0i)", Sqrt, C(4, 0), {}, C(2, 0)},
      {"sqrt(inf)", Sqrt, R(kInf), {}, R(kInf)},
      {"sqrt(-0.)", Sqrt, R(-0.0), {}, Im(0), kNumericRealToComplex},
      {"sqrt(2i)", Sqrt, Im(2), {}, C(1, 1), 0, 1e-16},
      {"sqrt(3+inf i)", Sqrt, C(3, kInf), {}, C(kInf, kInf)},
      {"sqrt(-3+4i)", Sqrt, C(-3, 4), {}, C(1, 2), 0, 1e-16},
  });
}

TEST_F(BinaryFunctions, SignsAndValueAtZero) {
  CheckCases({
      {"csgn(0)", Csgn, R(0), {}, R(0)},
      {"csgn(+0-2i)", Csgn, C(0, -2), {}, R(1)},
      {"csgn(-0+2i)", Csgn, C(-0.0, 2), {}, R(-1)},
      {"csgn(-2i)", Csgn, Im(-2), {}, R(-1)},
      {"csgn(1+NaN i)", Csgn, C(1, kNaN), {}, R(1)},
      {"csgn(inf+inf i)", Csgn, C(kInf, kInf), {}, R(kNaN)},
      {"csgn(NaN i)", Csgn, Im(kNaN), {}, R(kNaN)},
      {"signum(-0.)", Signum, R(-0.0), {}, R(-0.0)},
      {"signum(3+4i)", Signum, C(3, 4), {}, C(0.6, 0.8), 0, 1e-15},
      {"signum(-1e10+1i)", Signum, C(-1e10, 1), {}, C(-1, 1e-10), 0, 1e-15},
      {"signum(1+1e10i)", Signum, C(1, 1e10), {}, C(1e-10, 1), 0, 1e-15},
      {"signum(1e300+1e300i)", Signum, C(1e300, 1e300), {}, C(std::cos(kPi / 4), std::sin(kPi / 4))},
      {"signum(inf-2i)", Signum, C(kInf, -2), {}, C(1, -0.0)},
      {"signum(-2+inf i)", Signum, C(-2, kInf), {}, C(-0.0, 1)},
      {"signum(NaN+0i)", Signum, C(kNaN, 0), {}, C(kNaN, 0)},
      {"signum(3i)", Signum, Im(3), {}, Im(1)},
  });
  Eval("_Envsignum0 := 1:");
  CheckCases({
      {"csgn(0) with _Envsignum0 = 1", Csgn, R(0), {}, R(1)},
      {"signum(-0.) with _Envsignum0 = 1", Signum, R(-0.0), {}, R(1)},
  });
}

const ComplexFloat64 k0 = R(0), k1 = R(1), k2 = R(2), k3 = R(3);

TEST_F(BinaryFunctions, PiecewiseDerivatives) {
  CheckCases({
      {"abs(1, -3)", hfb_abs, k1, R(-3), R(-1)},
      {"abs(2, -3)", hfb_abs, k2, R(-3), R(0)},
      {"abs(0, 3+4i)", hfb_abs, k0, C(3, 4), R(5)},
      {"abs(0, 1e300+1e300i)", hfb_abs, k0, C(1e300, 1e300), R(1.4142135623730952e300), 0, 1e-15},
      {"abs(absent k, -2)", hfb_abs, C(kNil, kNil), R(-2), R(2)},
      {"csgn(1, 2)", hfb_csgn, k1, R(2), R(0)},
      {"csgn(1, inf+inf i)", hfb_csgn, k1, C(kInf, kInf), R(kNaN)},
      {"signum(0, 3+4i)", hfb_signum, k0, C(3, 4), C(0.6, 0.8), 0, 1e-15},
      {"signum(2, NaN)", hfb_signum, k2, R(kNaN), R(kNaN)},
      {"floor(0, 0.5+0.7i)", hfb_floor, k0, C(0.5, 0.7), C(0, 1)},
      {"floor(0, 0.7+0.5i)", hfb_floor, k0, C(0.7, 0.5), C(1, 0)},
      {"floor(0, 0.2+0.3i)", hfb_floor, k0, C(0.2, 0.3), C(0, 0)},
      {"floor(1, 2.5)", hfb_floor, k1, R(2.5), R(0)},
      {"floor(1, NaN)", hfb_floor, k1, R(kNaN), R(kNaN)},
      {"floor(1, 0.5+0.7i)", hfb_floor, k1, C(0.5, 0.7), R(0)},
      {"floor(1, NaN+1i)", hfb_floor, k1, C(kNaN, 1), R(kNaN)},
      {"ceil(0, 0.2+0.3i)", hfb_ceil, k0, C(0.2, 0.3), C(-0.0, 1)},
      {"ceil(1, 0.5)", hfb_ceil, k1, R(0.5), R(0)},
      {"round(0, 2.5)", hfb_round, k0, R(2.5), R(2)},
      {"round(0, 3.5)", hfb_round, k0, R(3.5), R(4)},
      {"round(1, 2.25)", hfb_round, k1, R(2.25), R(0)},
      {"trunc(1, 0)", hfb_trunc, k1, R(0), R(0)},
      {"trunc(0, -2.5+3.5i)", hfb_trunc, k0, C(-2.5, 3.5), C(-2, 3)},
      {"frac(1, 0.5)", hfb_frac, k1, R(0.5), R(1)},
      {"frac(2, 0.5)", hfb_frac, k2, R(0.5), R(0)},
      {"frac(0, -2.25)", hfb_frac, k0, R(-2.25), R(-0.25)},
      {"frac(1, 0.5+0.5i)", hfb_frac, k1, C(0.5, 0.5), R(1)},
      {"Dirac(0, 0)", hfb_Dirac, k0, R(0), R(kNaN)},
      {"Dirac(3, 0)", hfb_Dirac, k3, R(0), R(kNaN)},
      {"Dirac(0, 1)", hfb_Dirac, k0, R(1), R(0)},
  });
  CheckErrors({
      {"abs(1, 0)", hfb_abs, k1, R(0), "abs is not differentiable at 0"},
      {"abs(1, 1+1i)", hfb_abs, k1, C(1, 1), "abs is not differentiable at complex values"},
      {"abs(-1, 2)", hfb_abs, R(-1), R(2), "non-negative integer expected for first argument of abs"},
      {"csgn(1, 2i)", hfb_csgn, k1, Im(2), "csgn is not differentiable at on the imaginary axis"},
      {"csgn(0.5, 2)", hfb_csgn, R(0.5), R(2), "non-negative integer expected for first argument of csgn"},
      {"signum(1, 1+1i)", hfb_signum, k1, C(1, 1), "signum is not differentiable at non-real arguments"},
      {"signum(1, 0)", hfb_signum, k1, R(0), "signum is not differentiable at 0"},
      {"signum(inf, 2)", hfb_signum, R(kInf), R(2), "non-negative integer expected for first argument of signum"},
      {"floor(1, 3)", hfb_floor, k1, R(3), "floor is not differentiable at integers"},
      {"floor(1, inf)", hfb_floor, k1, R(kInf), "floor is not differentiable at integers"},
      {"floor(1, 1.5+0.5i)", hfb_floor, k1, C(1.5, 0.5), "floor is not differentiable at x+I*y, x+-y integral"},
      {"floor(1, 1+inf i)", hfb_floor, k1, C(1, kInf), "floor is not differentiable at infinity"},
      {"floor(NaN, 1)", hfb_floor, R(kNaN), R(1), "non-negative integer expected for first argument of floor"},
      {"ceil(1, 0)", hfb_ceil, k1, R(0), "ceil is not differentiable at integers"},
      {"ceil(1, 2.5+0.5i)", hfb_ceil, k1, C(2.5, 0.5), "ceil is not differentiable at x+I*y, x+-y integral"},
      {"ceil(1+1i, 2)", hfb_ceil, C(1, 1), R(2), "non-negative integer expected for first argument of ceil"},
      {"round(1, 2.5)", hfb_round, k1, R(2.5), "round is not differentiable at half-integers"},
      {"round(1, 1+1.5i)", hfb_round, k1, C(1, 1.5),
       "round is not differentiable at x+I*y, x+1/2 or y+1/2 integral"},
      {"round(1, inf+1i)", hfb_round, k1, C(kInf, 1), "round is not differentiable at infinity"},
      {"round(-2, 1)", hfb_round, R(-2), R(1), "non-negative integer expected for first argument of round"},
      {"trunc(1, 3)", hfb_trunc, k1, R(3), "trunc is not differentiable at integers"},
      {"trunc(1, 0.5+2i)", hfb_trunc, k1, C(0.5, 2), "trunc is not differentiable at x+I*y, x or y non-0 integer"},
      {"trunc(1, NaN i... inf)", hfb_trunc, k1, C(1.5, -kInf), "trunc is not differentiable at infinity"},
      {"trunc(1.5, 1)", hfb_trunc, R(1.5), R(1), "non-negative integer expected for first argument of trunc"},
      {"frac(1, -4)", hfb_frac, k1, R(-4), "frac is not differentiable at non-0 integers"},
      {"frac(1, 2+0.5i)", hfb_frac, k1, C(2, 0.5), "frac is not differentiable at x+I*y, x or y non-0 integer"},
      {"frac(1, inf+1i)", hfb_frac, k1, C(kInf, 1), "frac is not differentiable at infinity"},
      {"frac(-1, 1)", hfb_frac, R(-1), R(1), "non-negative integer expected for first argument of frac"},
      {"Dirac(0, 1+1i)", hfb_Dirac, k0, C(1, 1), "Dirac not defined for non-real values"},
      {"Dirac(-1, 1)", hfb_Dirac, R(-1), R(1), "non-negative integer expected for first argument of Dirac"},
  });
}

TEST_F(BinaryFunctions, IntegerDivision) {
  CheckCases({
      {"iquo(7, 2)", hfb_iquo, R(7), R(2), R(3)},
      {"irem(7, 2)", hfb_irem, R(7), R(2), R(1)},
      {"iquo(-7, 2)", hfb_iquo, R(-7), R(2), R(-3)},
      {"irem(-7, 2)", hfb_irem, R(-7), R(2), R(-1)},
      {"modp(-7, 2)", hfb_modp, R(-7), R(2), R(1)},
      {"mods(7, 4)", hfb_mods, R(7), R(4), R(-1)},
      {"mods(6, 4)", hfb_mods, R(6), R(4), R(2)},
      {"mods(-6, 4)", hfb_mods, R(-6), R(4), R(2)},
      {"iquo(7+5i, 2)", hfb_iquo, C(7, 5), R(2), C(3, 2)},
      {"iquo(1+5i, 2)", hfb_iquo, C(1, 5), R(2), Im(2)},
      {"irem(4+6i, 2)", hfb_irem, C(4, 6), R(2), R(0)},
      {"modp(7.5, inf)", hfb_modp, R(7.5), R(kInf), R(kNaN)},
      {"iquo(0, 5)", hfb_iquo, R(0), R(5), R(0)},
      {"iquo(inf, 0)", hfb_iquo, R(kInf), R(0), R(-kInf)},
      {"irem(inf, 3)", hfb_irem, R(kInf), R(3), R(kNaN)},
      {"iquo(-inf, -2)", hfb_iquo, R(-kInf), R(-2), R(kInf)},
      {"modp(inf, 3)", hfb_modp, R(kInf), R(3), R(kInf)},
      {"mods(inf, 2)", hfb_mods, R(kInf), R(2), R(kInf)},
      {"mods(-inf, 3)", hfb_mods, R(-kInf), R(3), R(-kInf)},
      {"modp(inf, 1)", hfb_modp, R(kInf), R(1), R(0)},
      {"iquo(inf, -1)", hfb_iquo, R(kInf), R(-1), R(-kInf)},
      {"irem(5, inf)", hfb_irem, R(5), R(kInf), R(5)},
      {"iquo(5, inf)", hfb_iquo, R(5), R(kInf), R(0)},
      {"modp(NaN, -1)", hfb_modp, R(kNaN), R(-1), R(0)},
      {"irem(NaN, 0)", hfb_irem, R(kNaN), R(0), R(kNaN)},
      {"iquo(2^62+1, 3)", hfb_iquo, R(4611686018427387904.0), R(3), R(1537228672809129301.0)},
      {"irem(2^70, 3)", hfb_irem, R(1180591620717411303424.0), R(3), R(1)},
      {"iquo(-2^63, -1)", hfb_iquo, R(-9223372036854775808.0), R(-1), R(9223372036854775808.0)},
      {"mods(-2^63, 7)", hfb_mods, R(-9223372036854775808.0), R(7), R(-1)},
  });
  CheckErrors({
      {"iquo(7, 2+1i)", hfb_iquo, R(7), C(2, 1), "non-0 integer expected for second argument of iquo"},
      {"irem(7, 2.5)", hfb_irem, R(7), R(2.5), "non-0 integer expected for second argument of irem"},
      {"iquo(7.5, 2)", hfb_iquo, R(7.5), R(2), "(complex) integer expected for first argument of iquo"},
      {"mods(1+0.5i, 2)", hfb_mods, C(1, 0.5), R(2), "(complex) integer expected for first argument of mods"},
      {"iquo(7, 0)", hfb_iquo, R(7), R(0), "numeric exception: division by zero"},
      {"modp(7, 0)", hfb_modp, R(7), R(0), "numeric exception: division by zero"},
      {"modp(NaN, 0)", hfb_modp, R(kNaN), R(0), "numeric exception: division by zero"},
      {"mods(inf, 0)", hfb_mods, R(kInf), R(0), "numeric exception: division by zero"},
  });
}

TEST_F(BinaryFunctions, GammaAndBinomial) {
  CheckCases({
      {"GAMMA(5.)", Gamma, R(5), {}, R(24)},
      {"GAMMA(1e-20)", Gamma, R(1e-20), {}, R(1e20)},
      {"GAMMA(-0.5+0i)", Gamma, C(-0.5, 0), {}, C(-2 * std::sqrt(kPi), -0.0), 0, 1e-15},
      {"GAMMA(-1.5+0i)", Gamma, C(-1.5, 0), {}, C(4 * std::sqrt(kPi) / 3, 0), 0, 1e-15},
      {"GAMMA(0.)", Gamma, R(0), {}, C(kInf, kInf), kNumericDivisionByZero},
      {"GAMMA(absent+0i)", Gamma, C(kNil, 0), {}, C(-0.5772156649015329, -kInf), kNumericDivisionByZero},
      {"GAMMA(inf)", Gamma, R(kInf), {}, R(kInf)},
      {"GAMMA(200.)", Gamma, R(200), {}, R(kInf)},
      {"GAMMA(NaN+1i)", Gamma, C(kNaN, 1), {}, C(kNaN, kNaN)},
      {"binomial(5, 2)", hfb_binomial, R(5), R(2), R(10)},
      {"binomial(5, 0)", hfb_binomial, R(5), R(0), R(1)},
      {"binomial(5, 5)", hfb_binomial, R(5), R(5), R(1)},
      {"binomial(5, 1)", hfb_binomial, R(5), R(1), R(5)},
      {"binomial(5, 4)", hfb_binomial, R(5), R(4), R(5)},
      {"binomial(5, 7)", hfb_binomial, R(5), R(7), R(0)},
      {"binomial(5, -1)", hfb_binomial, R(5), R(-1), R(0)},
      {"binomial(0.5, 0.25)", hfb_binomial, R(0.5), R(0.25), R(1.0787052023767589), 0, 1e-14},
      {"binomial(0, 0.5)", hfb_binomial, R(0), R(0.5), R(2 / kPi), 0, 1e-15},
      {"binomial(-2, 3)", hfb_binomial, R(-2), R(3), R(-4)},
      {"binomial(-3, -1)", hfb_binomial, R(-3), R(-1), R(0)},
      {"binomial(-2, -3)", hfb_binomial, R(-2), R(-3), R(-2)},
      {"binomial(1000, 500)", hfb_binomial, R(1000), R(500), R(2.7028824094543656e299), 0, 1e-12},
      {"binomial(inf, -2)", hfb_binomial, R(kInf), R(-2), C(0, 0)},
      {"binomial(inf, 2)", hfb_binomial, R(kInf), R(2), R(kInf)},
      {"binomial(-inf, -2)", hfb_binomial, R(-kInf), R(-2), C(kNaN, kNaN)},
      {"binomial(3, inf)", hfb_binomial, R(3), R(kInf), R(0)},
      {"binomial(-3, inf)", hfb_binomial, R(-3), R(kInf), C(kNaN, kNaN)},
      {"binomial(NaN, 2)", hfb_binomial, R(kNaN), R(2), R(kNaN)},
      {"binomial(5, 2+0i)", hfb_binomial, R(5), C(2, 0), C(10, 0)},
      // At a pole of Gamma(k + 1) or Gamma(n - k + 1) the coefficient is 0,
      // without the software fall-back (which has no GAMMA here) and its
      // overflow.
      {"binomial(0.5, 1.5)", hfb_binomial, R(0.5), R(1.5), R(0)},
      {"binomial(2.5, 4.5+0i)", hfb_binomial, R(2.5), C(4.5, 0), C(0, 0)},
      {"binomial(0.5, -1)", hfb_binomial, R(0.5), R(-1), R(0)},
      {"binomial(1000, -1)", hfb_binomial, R(1000), R(-1), R(0)},
  });
  CheckErrors({
      {"binomial(2000, 1000)", hfb_binomial, R(2000), R(1000),
       "wrong arguments for function binomial: r1=2000+0i   q1=1000+0i   r=1382.26799353748   q=5912.12817848816"},
  });
}

TEST_F(BinaryFunctions, Surd) {
  CheckCases({
      {"surd(-8, 3)", hfb_surd, R(-8), R(3), R(-2)},
      {"surd(8, -3)", hfb_surd, R(8), R(-3), R(0.5)},
      {"surd(-4, 2)", hfb_surd, R(-4), R(2), Im(2)},
      {"surd(-4-0i, 2)", hfb_surd, C(-4, -0.0), R(2), C(0, -2)},
      {"surd(-0., 2)", hfb_surd, R(-0.0), R(2), Im(-0.0)},
      {"surd(-0., 4)", hfb_surd, R(-0.0), R(4), Im(0)},
      {"surd(-0., 3)", hfb_surd, R(-0.0), R(3), R(-0.0)},
      {"surd(0., -2)", hfb_surd, R(0), R(-2), R(kInf)},
      {"surd(-0., -3)", hfb_surd, R(-0.0), R(-3), R(-kInf)},
      {"surd(-0., -4)", hfb_surd, R(-0.0), R(-4), Im(kInf)},
      {"surd(-0., -6)", hfb_surd, R(-0.0), R(-6), Im(-kInf)},
      {"surd(-0., 1e20)", hfb_surd, R(-0.0), R(1e20), Im(0)},
      {"surd(0+0i, -2)", hfb_surd, C(0, 0), R(-2), C(kInf, kInf)},
      {"surd(8-0i, -3)", hfb_surd, C(8, -0.0), R(-3), C(0.5, 0)},
      {"surd(5, inf)", hfb_surd, R(5), R(kInf), R(1)},
      {"surd(-5, inf)", hfb_surd, R(-5), R(kInf), R(-1)},
      {"surd(0., inf)", hfb_surd, R(0), R(kInf), R(0)},
      {"surd(0., -inf)", hfb_surd, R(0), R(-kInf), R(kInf)},
      {"surd(-0., inf)", hfb_surd, R(-0.0), R(kInf), C(0, 0)},
      {"surd(inf, inf)", hfb_surd, R(kInf), R(kInf), R(kNaN)},
      {"surd(-inf, inf)", hfb_surd, R(-kInf), R(kInf), C(kNaN, kNaN)},
      {"surd(3i, inf)", hfb_surd, Im(3), R(kInf), Im(1)},
      {"surd(inf+1i, 3)", hfb_surd, C(kInf, 1), R(3), C(kInf, kInf)},
      {"surd(NaN, 3)", hfb_surd, R(kNaN), R(3), R(kNaN)},
      {"surd(NaN, 2)", hfb_surd, R(kNaN), R(2), C(kNaN, kNaN)},
      {"surd(2, NaN)", hfb_surd, R(2), R(kNaN), R(kNaN)},
      {"surd(-2, NaN)", hfb_surd, R(-2), R(kNaN), C(kNaN, kNaN)},
      {"surd(-27, -3)", hfb_surd, R(-27), R(-3), R(-1.0 / 3), 0, 1e-15},
      {"surd(inf, 2)", hfb_surd, R(kInf), R(2), R(kInf)},
  });
  CheckErrors({
      {"surd(8, 2.5)", hfb_surd, R(8), R(2.5), "non-0 integer expected for second argument of surd"},
      {"surd(8, 0)", hfb_surd, R(8), R(0), "non-0 integer expected for second argument of surd"},
      {"surd(8, 2+1i)", hfb_surd, R(8), C(2, 1), "non-0 integer expected for second argument of surd"},
  });
}

TEST_F(BinaryFunctions, ArctanOfTwoArguments) {
  CheckCases({
      {"arctan(1, 1)", hfb_arctan, R(1), R(1), R(kPi / 4)},
      {"arctan(1, -1)", hfb_arctan, R(1), R(-1), R(3 * kPi / 4)},
      {"arctan(-1, -1)", hfb_arctan, R(-1), R(-1), R(-3 * kPi / 4)},
      {"arctan(1, 0)", hfb_arctan, R(1), R(0), R(kPi / 2)},
      {"arctan(0, -1)", hfb_arctan, R(0), R(-1), R(kPi)},
      {"arctan(-0., -1)", hfb_arctan, R(-0.0), R(-1), R(-kPi)},
      {"arctan(0, 0)", hfb_arctan, R(0), R(0), C(kNaN, 0)},
      {"arctan(0+0i, 0)", hfb_arctan, C(0, 0), R(0), C(kNaN, kNaN)},
      {"arctan(inf, inf)", hfb_arctan, R(kInf), R(kInf), R(kNaN)},
      {"arctan(inf, 1+0i)", hfb_arctan, R(kInf), C(1, 0), C(kPi / 2, -0.0)},
      {"arctan(-inf, 2)", hfb_arctan, R(-kInf), R(2), R(-kPi / 2)},
      {"arctan(1, -inf)", hfb_arctan, R(1), R(-kInf), R(kPi)},
      {"arctan(-1, inf)", hfb_arctan, R(-1), R(kInf), R(-0.0)},
      {"arctan(NaN, 1)", hfb_arctan, R(kNaN), R(1), R(kNaN)},
      {"arctan(NaN, 1+0i)", hfb_arctan, R(kNaN), C(1, 0), C(kNaN, 0)},
      {"arctan(1+0i, 1)", hfb_arctan, C(1, 0), R(1), C(kPi / 4, 0)},
      {"arctan(i, 1)", hfb_arctan, Im(1), R(1), C(kInf, kInf), kNumericDivisionByZero},
      {"arctan(2i, 3i)", hfb_arctan, Im(2), Im(3), C(std::atan2(2.0, 3.0), 0)},
      {"arctan(0, 1+1i)", hfb_arctan, R(0), C(1, 1), C(0, 0)},
      {"arctan(0, -1+1i)", hfb_arctan, R(0), C(-1, 1), C(kPi, 0)},
      {"arctan(1+inf i, 2+1i)", hfb_arctan, C(1, kInf), C(2, 1), C(kPi / 2, 0)},
      {"arctan(1, inf+inf i)", hfb_arctan, R(1), C(kInf, kInf), C(kNaN, 0)},
  });
}

TEST_F(BinaryFunctions, DagToDoubleAndTheResultRecord) {
  EXPECT_EQ(DagToDouble(new3(DagTypeBits(RATIONAL), ImmediateInt(3), ImmediateInt(4))), 0.75);
  EXPECT_EQ(DagToDouble(new3(DagTypeBits(COMPLEX), ImmediateInt(2), ImmediateInt(3))), 2.0);
  EvalhfResult r;
  r.flag = (Word)0x1234500;
  MakeRealHardwareResult(1.5, &r);
  EXPECT_EQ(HardwareResultRealPart(&r), 1.5);
  EXPECT_TRUE(IsAbsentPart(r.im));
  EXPECT_EQ(r.flag, (Word)0x1234500);
  // A procedure has no double.
  Eval("f := proc(x) x end proc:");
  int code = RunTrapped([&] { DagToDouble(N("f")); });
  EXPECT_NE(code, 0);
  EXPECT_EQ(std::string(LastErrorMessage(state)), "non-numeric expression in evalhf");
}

// An HFLOAT that holds the missing-part pattern is no hardware-float
// argument of the HFloat_ builtins: they decline.
TEST_F(BinaryFunctions, HFloatBuiltinsDeclineThePatternAlone) {
  const int kSin = 606, kSurd = 609;
  DAG pattern = NewHFloat(kIEEENilZero), half = NewHFloat(0.5);
  EXPECT_EQ(HFloatBuiltin(kSin, Seq(pattern), state), nullptr);
  EXPECT_EQ(HFloatBuiltin(kSurd, new3(DagTypeBits(EXPSEQ), half, pattern), state), nullptr);
  EXPECT_EQ(HFloatBuiltin(kSin, Seq(new2(DagTypeBits(COMPLEX), pattern)), state), nullptr);
  EXPECT_EQ(HFloatBuiltin(kSin, Seq(new3(DagTypeBits(COMPLEX), pattern, pattern)), state), nullptr);
  DAG value = HFloatBuiltin(kSin, Seq(half), state);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(HFloatValue(value), std::sin(0.5));
}

// ---------------------------------------------------------------------------
// Accuracy against MPFR
// ---------------------------------------------------------------------------

constexpr mpfr_prec_t kWorkBits = 256;

struct Big {
  mpfr_t v;
  Big() { mpfr_init2(v, kWorkBits); }
  explicit Big(double x) {
    mpfr_init2(v, kWorkBits);
    mpfr_set_d(v, x, MPFR_RNDN);
  }
  ~Big() { mpfr_clear(v); }
  Big(const Big &) = delete;
  Big &operator=(const Big &) = delete;
};

// The error of got against the reference in units of the last place of the
// reference rounded to 53 bits (for a complex value: of its larger part).
double UlpError(double got, const mpfr_t ref, const mpfr_t scale) {
  if (mpfr_zero_p(scale)) return got == 0.0 ? 0.0 : INFINITY;
  Big diff, ulp;
  mpfr_sub_d(diff.v, ref, got, MPFR_RNDN);
  mpfr_abs(diff.v, diff.v, MPFR_RNDN);
  long e = mpfr_get_exp(scale);  // scale = m * 2^e with 1/2 <= m < 1
  long ulpExponent = std::max(e - 53, -1074L);
  mpfr_set_ui_2exp(ulp.v, 1, ulpExponent, MPFR_RNDN);
  mpfr_div(diff.v, diff.v, ulp.v, MPFR_RNDN);
  return mpfr_get_d(diff.v, MPFR_RNDN);
}

double RealUlpError(ComplexFloat64 got, const mpfr_t ref) {
  if (!IsAbsentPart(got.im) && got.im != 0.0) return INFINITY;
  return UlpError(got.re, ref, ref);
}

double ComplexUlpError(ComplexFloat64 got, const mpfr_t re, const mpfr_t im) {
  Big scale;
  mpfr_cmpabs(re, im) >= 0 ? mpfr_abs(scale.v, re, MPFR_RNDN) : mpfr_abs(scale.v, im, MPFR_RNDN);
  double gr = IsAbsentPart(got.re) ? 0.0 : got.re, gi = IsAbsentPart(got.im) ? 0.0 : got.im;
  return std::max(UlpError(gr, re, scale.v), UlpError(gi, im, scale.v));
}

// The principal complex logarithm and square root in MPFR.
void BigLog(mpfr_t re, mpfr_t im, const mpfr_t x, const mpfr_t y) {
  Big r;
  mpfr_hypot(r.v, x, y, MPFR_RNDN);
  mpfr_atan2(im, y, x, MPFR_RNDN);
  mpfr_log(re, r.v, MPFR_RNDN);
}

struct AccuracyRow {
  const char *function;
  double worst;
  double bound;
};
std::vector<AccuracyRow> &AccuracyTable() {
  static std::vector<AccuracyRow> table;
  return table;
}

void Record(const char *function, double worst, double bound) {
  AccuracyTable().push_back({function, worst, bound});
  printf("accuracy %-12s max %.3g ulp (bound %g)\n", function, worst, bound);
  EXPECT_LE(worst, bound) << function;
}

std::vector<double> Grid(std::initializer_list<double> points) { return std::vector<double>(points); }

TEST_F(BinaryFunctions, AccuracyAgainstMpfr) {
  // sqrt: the negative axis, both sides of the cut, tiny and huge parts.
  {
    double worst = 0;
    const auto parts = Grid({-1e300, -7.5, -1, -1e-300, 0.0, 1e-300, 0.5, 2, 3, 1e300});
    for (double x : parts)
      for (double y : parts) {
        if (y == 0.0) continue;
        Big bx(x), by(y), m, re, im;
        mpfr_hypot(m.v, bx.v, by.v, MPFR_RNDN);
        // sqrt(z) = sqrt((|z| + x)/2) + i sign(y) sqrt((|z| - x)/2)
        mpfr_add(re.v, m.v, bx.v, MPFR_RNDN);
        mpfr_div_ui(re.v, re.v, 2, MPFR_RNDN);
        mpfr_sqrt(re.v, re.v, MPFR_RNDN);
        mpfr_sub(im.v, m.v, bx.v, MPFR_RNDN);
        mpfr_div_ui(im.v, im.v, 2, MPFR_RNDN);
        mpfr_sqrt(im.v, im.v, MPFR_RNDN);
        if (y < 0) mpfr_neg(im.v, im.v, MPFR_RNDN);
        worst = std::max(worst, ComplexUlpError(hfu_sqrt(C(x, y)), re.v, im.v));
      }
    for (double x : Grid({1e-310, 1e-300, 0.25, 2, 1e300, 1.7976931348623157e308})) {
      Big bx(x), r;
      mpfr_sqrt(r.v, bx.v, MPFR_RNDN);
      worst = std::max(worst, RealUlpError(hfu_sqrt(R(x)), r.v));
    }
    Record("sqrt", worst, 2);
  }
  // abs(0, z) and signum: exponents on both sides of the +-510 scaling
  // limits and of signum's gap of 5 between the parts' exponents.
  {
    double worstAbs = 0, worstSignum = 0;
    const auto parts = Grid({-3e200, -1e154, -40, -1.5, -1e-3, 1e-160, 0.7, 33, 65, 1e154, 3e200});
    for (double x : parts)
      for (double y : parts) {
        Big bx(x), by(y), m, re, im;
        mpfr_hypot(m.v, bx.v, by.v, MPFR_RNDN);
        worstAbs = std::max(worstAbs, RealUlpError(hfb_abs(k0, C(x, y)), m.v));
        mpfr_div(re.v, bx.v, m.v, MPFR_RNDN);
        mpfr_div(im.v, by.v, m.v, MPFR_RNDN);
        worstSignum = std::max(worstSignum, ComplexUlpError(hfu_signum(C(x, y)), re.v, im.v));
      }
    Record("abs(0,z)", worstAbs, 2);
    Record("signum", worstSignum, 4);
  }
  // Float(m, e): every row of the power pairs, integral and not.
  {
    double worst = 0;
    for (int e = -307; e <= 308; e++)
      for (double m : Grid({1, -3, 7.25, 123456789, 0.1})) {
        Big r, bm(m);
        mpfr_ui_pow_ui(r.v, 10, (unsigned long)std::abs(e), MPFR_RNDN);
        if (e < 0) mpfr_ui_div(r.v, 1, r.v, MPFR_RNDN);
        mpfr_mul(r.v, r.v, bm.v, MPFR_RNDN);
        if (mpfr_get_exp(r.v) < -1021) continue;  // subnormal results
        double got = hfb_Float(R(m), R(e)).re;
        if (std::isinf(got) && mpfr_get_exp(r.v) > 1024) continue;
        worst = std::max(worst, UlpError(got, r.v, r.v));
      }
    Record("Float", worst, 2);
  }
  // GAMMA: both sides of 0, the reciprocal limit 2^-55, the negative
  // non-integers up to the poles, and up to the overflow near 171.6.
  {
    double worst = 0;
    std::vector<double> xs = {1e-20, 3e-17, 2.8e-17, 1e-10, 0.001, 0.5, 1, 1.5, 2, 2.5, 3.75, 5, 10.1, 20, 33.3,
                              50.5, 100, 141.2, 170.5, 171.6, -1e-20, -0.001, -0.5, -1.5, -2.25, -3.999,
                              -10.5, -20.000001, -50.5, -100.5, -170.5};
    for (double x : xs) {
      Big bx(x), r;
      mpfr_gamma(r.v, bx.v, MPFR_RNDN);
      worst = std::max(worst, RealUlpError(hfu_GAMMA(R(x)), r.v));
    }
    Record("GAMMA", worst, 512);
  }
  // binomial: the Gamma product, the logarithmic path and the reflection of
  // negative integers.
  {
    double worst = 0;
    const struct {
      double n, k;
    } cases[] = {{5, 2},      {10, 3},    {30, 15},     {52, 5},     {100, 50},  {170, 85},  {1000, 500},
                 {2.5, 1.5},  {0.5, 0.25}, {7.5, 2},    {-2, 3},     {-5, -7},   {-4, 3},    {20.5, -0.5},
                 {3, 0.5},    {-3.5, 2},  {60.25, 30.5}, {500.5, 10}, {12, 11.5}, {0, 0.75}};
    for (const auto &c : cases) {
      // A negative integer n reflects onto positive arguments:
      // binomial(n, k) = (-1)^k binomial(k - n - 1, k) for k > 0 and
      // (-1)^(n - k) binomial(-k - 1, n - k) for k <= n.
      double n = c.n, k = c.k, sign = 1;
      if (n < 0 && n == std::rint(n)) {
        if (k > 0) {
          sign = std::fmod(k, 2.0) != 0 ? -1 : 1;
          n = k - c.n - 1;
        } else {
          sign = std::fmod(c.n - k, 2.0) != 0 ? -1 : 1;
          n = -k - 1;
          k = c.n - k;
        }
      }
      // Gamma(n + 1) / (Gamma(k + 1) Gamma(n - k + 1)).
      Big a(n), b(k), d, r;
      mpfr_sub(d.v, a.v, b.v, MPFR_RNDN);
      mpfr_add_ui(a.v, a.v, 1, MPFR_RNDN);
      mpfr_add_ui(b.v, b.v, 1, MPFR_RNDN);
      mpfr_add_ui(d.v, d.v, 1, MPFR_RNDN);
      mpfr_gamma(a.v, a.v, MPFR_RNDN);
      mpfr_gamma(b.v, b.v, MPFR_RNDN);
      mpfr_gamma(d.v, d.v, MPFR_RNDN);
      mpfr_div(r.v, a.v, b.v, MPFR_RNDN);
      mpfr_div(r.v, r.v, d.v, MPFR_RNDN);
      mpfr_mul_si(r.v, r.v, (long)sign, MPFR_RNDN);
      double e = RealUlpError(hfb_binomial(R(c.n), R(c.k)), r.v);
      EXPECT_LT(e, 1e6) << c.n << ", " << c.k;
      worst = std::max(worst, e);
    }
    Record("binomial", worst, 2048);
  }
  // surd: odd and even degrees of both signs, negative radicands.
  {
    double worst = 0;
    for (double x : Grid({-1e300, -27, -2, -1e-300, 1e-300, 0.3, 8, 1e300}))
      for (long n : {-7L, -3L, -2L, -1L, 1L, 2L, 3L, 4L, 5L, 10L, 1001L}) {
        bool even = n % 2 == 0;
        Big bx(std::fabs(x)), r;
        mpfr_rootn_ui(r.v, bx.v, (unsigned long)std::labs(n), MPFR_RNDN);
        if (n < 0) mpfr_ui_div(r.v, 1, r.v, MPFR_RNDN);
        ComplexFloat64 got = hfb_surd(R(x), R((double)n));
        if (x < 0 && even) {
          worst = std::max(worst, IsAbsentPart(got.re) ? UlpError(got.im, r.v, r.v) : INFINITY);
          continue;
        }
        if (x < 0) mpfr_neg(r.v, r.v, MPFR_RNDN);
        worst = std::max(worst, RealUlpError(got, r.v));
      }
    Record("surd", worst, 128);
  }
  // arctan(y, x): all four quadrants and the axes for real arguments; for
  // complex ones -i ln((x + i y) / sqrt(x^2 + y^2)) away from the cuts.
  {
    double worstReal = 0, worstComplex = 0;
    const auto parts = Grid({-1e300, -3, -1, -1e-5, -0.0, 0.0, 1e-300, 0.5, 1, 7, 1e300});
    for (double y : parts)
      for (double x : parts) {
        if (x == 0 && y == 0) continue;
        Big by(y), bx(x), r;
        mpfr_atan2(r.v, by.v, bx.v, MPFR_RNDN);
        worstReal = std::max(worstReal, RealUlpError(hfb_arctan(R(y), R(x)), r.v));
      }
    const struct {
      ComplexFloat64 y, x;
    } cases[] = {{C(1, 0.5), C(2, -1)}, {C(-3, 2), C(0.5, 0.25)}, {C(0.1, 0.2), C(0.3, 0.4)},
                 {C(2, 1), R(1)},       {R(1), C(2, 1)},          {C(-1, -1), C(-2, 3)}};
    for (const auto &c : cases) {
      // w = x + i y, s = sqrt(x^2 + y^2), result = -i log(w / s).
      Big yr(c.y.re), yi(IsAbsentPart(c.y.im) ? 0.0 : c.y.im), xr(c.x.re), xi(IsAbsentPart(c.x.im) ? 0.0 : c.x.im);
      Big wr, wi, sr, si, t, u, m, qr, qi, lr, li;
      mpfr_sub(wr.v, xr.v, yi.v, MPFR_RNDN);
      mpfr_add(wi.v, xi.v, yr.v, MPFR_RNDN);
      // x^2 + y^2
      mpfr_sqr(sr.v, xr.v, MPFR_RNDN);
      mpfr_sqr(t.v, xi.v, MPFR_RNDN);
      mpfr_sub(sr.v, sr.v, t.v, MPFR_RNDN);
      mpfr_sqr(t.v, yr.v, MPFR_RNDN);
      mpfr_add(sr.v, sr.v, t.v, MPFR_RNDN);
      mpfr_sqr(t.v, yi.v, MPFR_RNDN);
      mpfr_sub(sr.v, sr.v, t.v, MPFR_RNDN);
      mpfr_mul(si.v, xr.v, xi.v, MPFR_RNDN);
      mpfr_mul(t.v, yr.v, yi.v, MPFR_RNDN);
      mpfr_add(si.v, si.v, t.v, MPFR_RNDN);
      mpfr_mul_ui(si.v, si.v, 2, MPFR_RNDN);
      // its principal square root
      mpfr_hypot(m.v, sr.v, si.v, MPFR_RNDN);
      mpfr_add(t.v, m.v, sr.v, MPFR_RNDN);
      mpfr_div_ui(t.v, t.v, 2, MPFR_RNDN);
      mpfr_sqrt(t.v, t.v, MPFR_RNDN);
      mpfr_sub(u.v, m.v, sr.v, MPFR_RNDN);
      mpfr_div_ui(u.v, u.v, 2, MPFR_RNDN);
      mpfr_sqrt(u.v, u.v, MPFR_RNDN);
      if (mpfr_sgn(si.v) < 0) mpfr_neg(u.v, u.v, MPFR_RNDN);
      // q = w / s
      mpfr_hypot(m.v, t.v, u.v, MPFR_RNDN);
      mpfr_sqr(m.v, m.v, MPFR_RNDN);
      mpfr_mul(qr.v, wr.v, t.v, MPFR_RNDN);
      mpfr_fma(qr.v, wi.v, u.v, qr.v, MPFR_RNDN);
      mpfr_div(qr.v, qr.v, m.v, MPFR_RNDN);
      mpfr_mul(qi.v, wi.v, t.v, MPFR_RNDN);
      mpfr_mul(sr.v, wr.v, u.v, MPFR_RNDN);
      mpfr_sub(qi.v, qi.v, sr.v, MPFR_RNDN);
      mpfr_div(qi.v, qi.v, m.v, MPFR_RNDN);
      BigLog(lr.v, li.v, qr.v, qi.v);
      mpfr_neg(lr.v, lr.v, MPFR_RNDN);
      worstComplex = std::max(worstComplex, ComplexUlpError(hfb_arctan(c.y, c.x), li.v, lr.v));
    }
    Record("arctan(y,x)", worstReal, 2);
    Record("arctan(y,x) complex", worstComplex, 16);
  }
}

}  // namespace
