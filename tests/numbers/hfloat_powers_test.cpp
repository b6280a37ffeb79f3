// Powers of hardware values outside evalhf: the real power's special operands
// with their events (real_to_complex for a negative base and a non-integer
// exponent, invalid_operation, division_by_zero, the processor's overflow and
// underflow), the complex power's exact real and imaginary cases, its special
// operands, and the complex presets of exp of a special product.
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numbers/numbers.h"

namespace {

constexpr double kInf = HUGE_VAL;
const double kNaN = kIEEEQuietNaN;

DAG H(double d) { return NewHFloat(d); }
DAG N(const char *text) { return naminstall(text); }
DAG C(double re, double im) { return new3(DagTypeBits(COMPLEX), H(re), H(im)); }
DAG Imaginary(double im) { return new2(DagTypeBits(COMPLEX), H(im)); }

// Expected shapes of a result.
enum Shape { kReal, kComplex, kImaginaryOnly };

// A result's parts as text: the bits tell signed zeros and NaNs apart.
std::string Describe(DAG r) {
  auto part = [](DAG p) -> std::string {
    if (!IsType(p, HFLOAT)) return "?";
    double d = HFloatValue(p);
    if (std::isnan(d)) return "nan";
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
  };
  if (IsType(r, HFLOAT)) return part(r);
  if (IsType(r, COMPLEX) && DagLength(r) == 2) return "I*" + part(DagOp(r, 1));
  if (IsType(r, COMPLEX)) return "(" + part(DagOp(r, 1)) + ", " + part(DagOp(r, 2)) + ")";
  return "not hardware";
}

std::string Expected(Shape shape, double re, double im) {
  auto part = [](double d) -> std::string {
    if (std::isnan(d)) return "nan";
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
  };
  if (shape == kReal) return part(re);
  if (shape == kImaginaryOnly) return "I*" + part(im);
  return "(" + part(re) + ", " + part(im) + ")";
}

class HFloatPowers : public ::testing::Test {
 public:
  void SetUp() override {
    state = CurrentThreadState();
    NumericEventHandler(new2(DagTypeBits(EXPSEQ), N("default")));
    InitNumericEventState(state);
  }
  void TearDown() override {
    NumericEventHandler(new2(DagTypeBits(EXPSEQ), N("default")));
    InitNumericEventState(state);
  }
  void ClearStatuses() {
    for (int kind = 1; kind <= kNumericEventCount; kind++) SetNumericEventStatus(kind, 0);
  }
  // The statuses of the events that are not the processor's inexact, as a
  // string of the event numbers raised.
  std::string Raised() {
    std::string s;
    for (int kind : {kNumericInvalidOperation, kNumericDivisionByZero, kNumericOverflow, kNumericUnderflow,
                     kNumericRealToComplex})
      if (GetNumericEventStatus(kind) != 0) s += std::to_string(kind);
    return s;
  }
  _ThreadLocalData *state = nullptr;
};

struct Case {
  const char *what;
  DAG x, y;
  Shape shape;
  double re, im;
  const char *events;  // numbers of the events raised: 1 invalid, 2 division, 3 overflow, 4 underflow, 6 complex
};

void RunCases(HFloatPowers &fixture, const Case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const Case &c = cases[i];
    fixture.ClearStatuses();
    DAG r = PowerHFloat(c.x, c.y);
    EXPECT_EQ(Describe(r), Expected(c.shape, c.re, c.im)) << c.what;
    EXPECT_EQ(fixture.Raised(), c.events) << c.what;
  }
}

TEST_F(HFloatPowers, RealBaseAndExponent) {
  const Case cases[] = {
      {"(-4.0)^0.5", H(-4), H(0.5), kImaginaryOnly, 0, 2, "6"},
      {"(-4.0)^1.5", H(-4), H(1.5), kImaginaryOnly, 0, -8, "6"},
      {"(-4.0)^(-0.5)", H(-4), H(-0.5), kImaginaryOnly, 0, -0.5, "6"},
      {"(-2.0)^3.0", H(-2), H(3), kReal, -8, 0, ""},
      {"(-2.0)^(-2)", H(-2), H(-2), kReal, 0.25, 0, ""},
      {"0.0^(-1.0)", H(0), H(-1), kReal, kInf, 0, "2"},
      {"0.0^(-infinity)", H(0), H(-kInf), kReal, kInf, 0, "2"},
      {"0.0^2.5", H(0), H(2.5), kReal, 0, 0, ""},
      {"0.0^0.0", H(0), H(0), kReal, kNaN, 0, "1"},
      {"2.0^1024.0", H(2), H(1024), kReal, kInf, 0, "3"},
      {"2.0^(-1080.0)", H(2), H(-1080), kReal, 0, 0, "4"},
      {"2.0^10.0", H(2), H(10), kReal, 1024, 0, ""},
      {"1.0^NaN", H(1), H(kNaN), kReal, 1, 0, ""},
      {"2.0^NaN", H(2), H(kNaN), kReal, kNaN, 0, ""},
      {"2.0^infinity", H(2), H(kInf), kReal, kInf, 0, ""},
      {"0.5^infinity", H(0.5), H(kInf), kReal, 0, 0, ""},
      {"2.0^(-infinity)", H(2), H(-kInf), kReal, 0, 0, ""},
      {"0.5^(-infinity)", H(0.5), H(-kInf), kReal, kInf, 0, ""},
      {"(-3.0)^0.0", H(-3), H(-0.0), kReal, 1, 0, ""},
      {"NaN^2.0", H(kNaN), H(2), kReal, kNaN, 0, ""},
      {"NaN^0.5", H(kNaN), H(0.5), kComplex, kNaN, kNaN, "6"},
      {"infinity^0.0", H(kInf), H(0), kReal, kNaN, 0, "1"},
      {"infinity^(-2.0)", H(kInf), H(-2), kReal, 0, 0, ""},
      {"infinity^0.5", H(kInf), H(0.5), kReal, kInf, 0, ""},
      {"(-infinity)^3.0", H(-kInf), H(3), kReal, -kInf, 0, ""},
      {"(-infinity)^2.0", H(-kInf), H(2), kReal, kInf, 0, ""},
      {"(-infinity)^(-3.0)", H(-kInf), H(-3), kReal, -0.0, 0, ""},
      {"(-infinity)^(-2.0)", H(-kInf), H(-2), kReal, 0, 0, ""},
      {"(-infinity)^0.5", H(-kInf), H(0.5), kImaginaryOnly, 0, kInf, "6"},
      {"(-infinity)^1.5", H(-kInf), H(1.5), kImaginaryOnly, 0, -kInf, "6"},
      {"(-infinity)^(-0.5)", H(-kInf), H(-0.5), kImaginaryOnly, 0, -0.0, "6"},
      {"(-infinity)^(1/3)", H(-kInf), H(1.0 / 3), kComplex, kInf, kInf, "6"},
      {"(-infinity)^(-1/3)", H(-kInf), H(-1.0 / 3), kComplex, 0, 0, "6"},
      {"(-infinity)^infinity", H(-kInf), H(kInf), kComplex, kInf, kInf, "6"},
      {"(-infinity)^(-infinity)", H(-kInf), H(-kInf), kComplex, 0, 0, "6"},
      {"(-infinity)^0.0", H(-kInf), H(0), kReal, kNaN, 0, "1"},
      {"(-0.0)^3.0", H(-0.0), H(3), kReal, -0.0, 0, ""},
      {"(-0.0)^2.0", H(-0.0), H(2), kReal, 0, 0, ""},
      {"(-0.0)^0.5", H(-0.0), H(0.5), kImaginaryOnly, 0, 0, "6"},
      {"(-0.0)^1.5", H(-0.0), H(1.5), kImaginaryOnly, 0, -0.0, "6"},
      {"(-0.0)^0.25", H(-0.0), H(0.25), kComplex, 0, 0, "6"},
      {"(-0.0)^infinity", H(-0.0), H(kInf), kComplex, 0, 0, "6"},
      {"(-0.0)^(-3.0)", H(-0.0), H(-3), kReal, -kInf, 0, "2"},
      {"(-0.0)^(-2.0)", H(-0.0), H(-2), kReal, kInf, 0, "2"},
      {"(-0.0)^(-0.5)", H(-0.0), H(-0.5), kImaginaryOnly, 0, -kInf, "26"},
      {"(-0.0)^(-0.25)", H(-0.0), H(-0.25), kComplex, kInf, kInf, "26"},
      {"(-1.0)^infinity", H(-1), H(kInf), kComplex, kNaN, kNaN, "16"},
      {"(-2.0)^infinity", H(-2), H(kInf), kComplex, kInf, kInf, "6"},
      {"(-0.5)^infinity", H(-0.5), H(kInf), kComplex, 0, 0, "6"},
      {"(-2.0)^(-infinity)", H(-2), H(-kInf), kComplex, 0, 0, "6"},
      {"(-0.5)^(-infinity)", H(-0.5), H(-kInf), kComplex, kInf, kInf, "6"},
      {"(-2.0)^NaN", H(-2), H(kNaN), kComplex, kNaN, kNaN, "6"},
  };
  RunCases(*this, cases, std::size(cases));
}

TEST_F(HFloatPowers, NegativeBaseWithAFractionGivesThePolarValue) {
  ClearStatuses();
  DAG r = PowerHFloat(H(-8), new3(DagTypeBits(RATIONAL), ImmediateInt(1), ImmediateInt(3)));
  ASSERT_TRUE(IsType(r, COMPLEX) && DagLength(r) == 3) << Describe(r);
  EXPECT_NEAR(HFloatValue(DagOp(r, 1)), 1.0, 1e-15);
  EXPECT_NEAR(HFloatValue(DagOp(r, 2)), std::sqrt(3.0), 1e-15);
  EXPECT_EQ(Raised(), "6");
}

TEST_F(HFloatPowers, ExactZeroExponentRaisesInvalidOperation) {
  struct {
    const char *what;
    DAG x;
    Shape shape;
  } cases[] = {
      {"2.0^0", H(2), kReal},
      {"(2.0*I)^0", Imaginary(2), kReal},
      {"(1.0 + 2.0*I)^0", C(1, 2), kComplex},
  };
  for (auto &c : cases) {
    ClearStatuses();
    DAG r = PowerHFloat(c.x, ImmediateInt(0));
    EXPECT_EQ(Describe(r), Expected(c.shape, 1, 0)) << c.what;
    EXPECT_EQ(Raised(), "1") << c.what;
  }
}

TEST_F(HFloatPowers, ExponentsMadeHardware) {
  // Integers, rationals, software floats and the infinities convert; a
  // symbolic exponent is the library's.
  ClearStatuses();
  EXPECT_EQ(Describe(PowerHFloat(H(2), ImmediateInt(3))), "8");
  EXPECT_EQ(Describe(PowerHFloat(H(4), new3(DagTypeBits(RATIONAL), ImmediateInt(1), ImmediateInt(2)))), "2");
  EXPECT_EQ(Describe(PowerHFloat(H(2), N("infinity"))), Expected(kReal, kInf, 0));
  EXPECT_EQ(Raised(), "");
}

TEST_F(HFloatPowers, ComplexOrdinaryOperands) {
  const Case cases[] = {
      // An imaginary base to an integer: exact, the vanishing part d's zero.
      {"(0+2i)^2", C(0, 2), H(2), kComplex, -4, 0, ""},
      {"(0+2i)^3", C(0, 2), H(3), kComplex, 0, -8, ""},
      {"(0+2i)^(-1)", C(0, 2), H(-1), kComplex, 0, -0.5, ""},
      {"(-0+2i)^2", C(-0.0, 2), H(2), kComplex, -4, -0.0, ""},
      {"(2i)^2 (imaginary only)", Imaginary(2), H(2), kComplex, -4, 0, ""},
      // A positive real base: the imaginary zero signed by the exponent.
      {"(4+0i)^0.5", C(4, 0), H(0.5), kComplex, 2, 0, ""},
      {"(4+0i)^(-0.5)", C(4, 0), H(-0.5), kComplex, 0.5, -0.0, ""},
      // A negative real base to an integer keeps the product's signed zero.
      {"(-2+0i)^3", C(-2, 0), H(3), kComplex, -8, 0, ""},
      {"(-2+0i)^2", C(-2, 0), H(2), kComplex, 4, -0.0, ""},
      {"(-2+0i)^(-1)", C(-2, 0), H(-1), kComplex, -0.5, -0.0, ""},
      // A negative real base to a half-integer is imaginary, signed by the zero.
      {"(-4+0i)^0.5", C(-4, 0), H(0.5), kComplex, 0, 2, ""},
      {"(-4-0i)^0.5", C(-4, -0.0), H(0.5), kComplex, 0, -2, ""},
      {"(-4+0i)^1.5", C(-4, 0), H(1.5), kComplex, 0, -8, ""},
      // A real base and a complex exponent: the exponential rule.
      {"(-1.0)^(2i)", H(-1), Imaginary(2), kComplex, std::exp(-2 * kIEEEPi), 0, ""},
      {"1.0^(3+4i)", H(1), C(3, 4), kComplex, 1, 0, ""},
  };
  RunCases(*this, cases, std::size(cases));
}

TEST_F(HFloatPowers, ThePolarFormulaWithoutOverflowInTheSquares) {
  ClearStatuses();
  DAG r = PowerHFloat(C(1, 1), C(1, 1));
  ASSERT_TRUE(IsType(r, COMPLEX) && DagLength(r) == 3) << Describe(r);
  // (1+i)^(1+i) = e^(ln(2)/2 - pi/4) (cos phi + i sin phi), phi = ln(2)/2 + pi/4.
  double g = std::exp(std::log(2.0) / 2 - kIEEEPi / 4), phi = std::log(2.0) / 2 + kIEEEPi / 4;
  EXPECT_NEAR(HFloatValue(DagOp(r, 1)), g * std::cos(phi), 1e-15);
  EXPECT_NEAR(HFloatValue(DagOp(r, 2)), g * std::sin(phi), 1e-15);
  // A modulus near the top of the range: its square would overflow.
  r = PowerHFloat(C(1e300, 1e300), H(0.5));
  ASSERT_TRUE(IsType(r, COMPLEX) && DagLength(r) == 3) << Describe(r);
  EXPECT_TRUE(std::isfinite(HFloatValue(DagOp(r, 1))) && HFloatValue(DagOp(r, 1)) > 1e150);
  EXPECT_EQ(Raised(), "");
}

TEST_F(HFloatPowers, ComplexSpecialOperands) {
  const Case cases[] = {
      {"(1+2i)^(0+0i)", C(1, 2), C(0, 0), kComplex, 1, 0, ""},
      {"(0+0i)^(0+0i)", C(0, 0), C(0, 0), kComplex, kNaN, 0, "1"},
      {"(inf+1i)^(0+0i)", C(kInf, 1), C(0, 0), kComplex, kNaN, 0, "1"},
      {"(NaN+1i)^(0+0i)", C(kNaN, 1), C(0, 0), kComplex, kNaN, 0, ""},
      {"(1+0i)^(inf+1i)", C(1, 0), C(kInf, 1), kComplex, 1, 0, ""},
      {"(-1.0)^(NaN i)", H(-1), Imaginary(kNaN), kComplex, kNaN, 0, ""},
      {"0.0^(3+0i)", H(0), C(3, 0), kComplex, 0, 0, ""},
      {"(-0.0)^(3+0i)", H(-0.0), C(3, 0), kComplex, -0.0, 0, ""},
      {"(-0.0)^(-3+0i)", H(-0.0), C(-3, 0), kComplex, -kInf, 0, "2"},
      {"0.0^(-2+0i)", H(0), C(-2, 0), kComplex, kInf, 0, "2"},
      {"(inf+1i)^3", C(kInf, 1), H(3), kComplex, kInf, kInf, ""},
      {"(inf+1i)^(-2)", C(kInf, 1), H(-2), kComplex, 0, 0, ""},
      {"(-inf+0i)^(0.5+0i)", C(-kInf, 0), C(0.5, 0), kComplex, 0, kInf, ""},
      {"(-inf-0i)^(0.5+0i)", C(-kInf, -0.0), C(0.5, 0), kComplex, 0, -kInf, ""},
      {"(inf+0i)^(0.5+0i)", C(kInf, 0), C(0.5, 0), kComplex, kInf, 0, ""},
      {"(inf+1i)^0.5", C(kInf, 1), H(0.5), kComplex, kInf, kInf, ""},
      {"(inf+1i)^(-0.5)", C(kInf, 1), H(-0.5), kComplex, 0, 0, ""},
      // A real base and an infinite exponent: by the magnitude against 1.
      {"2.0^(inf+0i)", H(2), C(kInf, 0), kComplex, kInf, 0, ""},
      {"(2+0i)^(-inf+0i)", C(2, 0), C(-kInf, 0), kComplex, 0, 0, ""},
      {"2.0^(inf+1i)", H(2), C(kInf, 1), kComplex, kInf, kInf, ""},
      {"0.5^(-inf+1i)", H(0.5), C(-kInf, 1), kComplex, kInf, kInf, ""},
      {"2.0^(-inf+1i)", H(2), C(-kInf, 1), kComplex, 0, 0, ""},
      {"(0.5+0.5i)^(inf+0i)", C(0.5, 0.5), C(kInf, 0), kComplex, 0, 0, ""},
      {"(2+1i)^(inf+0i)", C(2, 1), C(kInf, 0), kComplex, kInf, kInf, ""},
      {"(0+1i)^(inf+0i)", C(0, 1), C(kInf, 0), kComplex, kNaN, kNaN, "1"},
      {"(2+1i)^(1+inf i)", C(2, 1), C(1, kInf), kComplex, kNaN, kNaN, "1"},
      {"(2+1i)^(NaN+1i)", C(2, 1), C(kNaN, 1), kComplex, kNaN, kNaN, ""},
      {"(inf+1i)^(1i)", C(kInf, 1), Imaginary(1), kComplex, kNaN, kNaN, "1"},
  };
  RunCases(*this, cases, std::size(cases));
}

TEST_F(HFloatPowers, SpecialValuesOfTheExponential) {
  struct {
    double a, b;
    Shape shape;
    double re, im;
  } cases[] = {
      {kInf, 0.0, kComplex, kInf, 0},      {kInf, -0.0, kComplex, kInf, 0}, {kInf, 2.0, kComplex, kInf, kInf},
      {3.0, 0.0, kComplex, 1, 0},          {3.0, 2.0, kComplex, kNaN, kNaN}, {-kInf, 2.0, kComplex, 0, 0},
      {kNaN, -0.0, kComplex, kNaN, -0.0},  {kInf, kInf, kComplex, kNaN, kNaN}, {-kInf, kNaN, kComplex, kNaN, kNaN},
  };
  for (auto &c : cases)
    EXPECT_EQ(Describe(ComplexPowerSpecialValue(c.a, c.b)), Expected(c.shape, c.re, c.im)) << c.a << ", " << c.b;
}

TEST_F(HFloatPowers, HandlersReplaceTheDefaults) {
  eval_test::Outcome made = eval_test::RunStatements("proc(op, operands, d) HFloat(7) end proc;");
  ASSERT_EQ(made.code, 0) << made.text;
  NumericEventHandler(new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), N("real_to_complex"), made.result.value)));
  EXPECT_EQ(Describe(PowerHFloat(H(-4), H(0.5))), "7");
  NumericEventHandler(new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), N("overflow"), made.result.value)));
  EXPECT_EQ(Describe(PowerHFloat(H(2), H(2000))), "7");
}

}  // namespace
