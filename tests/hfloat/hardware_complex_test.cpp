// The hardware complex arithmetic: product, quotient, modulus and powers over
// tables of special parts (zeros of each sign, infinities, NaN, the
// no-imaginary-part pattern in each position), the numeric events they raise
// with their defaults, the event switch, and the handlers `exception` and a
// procedure.
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "eval/errors.h"
#include "hfloat/evalhf.h"
#include "hfloat_test_support.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

namespace {

using namespace hfloat_test;

const double kNegNil = std::bit_cast<double>(kIEEENilZeroBits | kIEEENegZeroBits);

DAG Eq(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }


// Events: none, one of them, or two in the order raised (the statuses and
// the location of the last).
struct Expected {
  ComplexFloat64 value;
  int event = 0;        // the event whose status must be set (0: none at all)
  int secondEvent = 0;  // a further event raised
  DAG location = nullptr;
};

class HardwareComplex : public ::testing::Test {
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
  DAG Location() { return DagOp(N("NumericEventLocation"), 1); }
  void ClearEvents() {
    InitNumericEventState(state);
    DagOp(N("NumericEventLocation"), 1) = EmptyExpseq;
  }
  // Runs body in a trap; the error message, or "" when nothing was raised.
  template <class F>
  std::string Raised(F &&body) {
    int code = RunTrapped(body);
    if (code == 0) return "";
    return LastErrorMessage(state);
  }
  // Checks the value and the statuses of an operation run with events cleared.
  template <class F>
  void Check(const char *what, F &&operation, const Expected &e, double tolerance = 0.0) {
    ClearEvents();
    ComplexFloat64 got = operation();
    EXPECT_TRUE(SamePart(got.re, e.value.re, tolerance) && SamePart(got.im, e.value.im, tolerance))
        << what << ": got " << Show(got) << ", want " << Show(e.value);
    for (int kind = 1; kind <= kNumericEventCount; kind++) {
      bool raised = kind == e.event || kind == e.secondEvent;
      EXPECT_EQ(GetNumericEventStatus(kind), raised ? 1 : 0) << what << ": event " << kind;
    }
    if (e.location != nullptr) {
      EXPECT_EQ(Location(), e.location) << what;
    }
  }
  _ThreadLocalData *state = nullptr;
};

DAG Times() { return NumericNames[kNameTimes]; }
DAG Divide() { return NumericNames[kNameDivide]; }
DAG Caret() { return NumericNames[kNameCaret]; }

struct BinaryCase {
  const char *what;
  ComplexFloat64 a, b;
  Expected e;
  double tolerance = 0.0;
};

TEST_F(HardwareComplex, ProductBySpecialParts) {
  const BinaryCase cases[] = {
      {"1.0 * (NaN+2i)", R(1), C(kNaN, 2), {C(kNaN, 2)}},
      {"0.0 * inf", R(0), R(kInf), {R(kNaN), kNumericInvalidOperation, 0, Times()}},
      {"(0+0i) * (inf+1i)", C(0, 0), C(kInf, 1), {C(kNaN, kNaN), kNumericInvalidOperation}},
      {"(1+0i) * inf", C(1, 0), R(kInf), {C(kInf, 0)}},
      {"i * i", Im(1), Im(1), {R(-1)}},
      {"(NaN+1i) * (inf+2i)", C(kNaN, 1), C(kInf, 2), {C(kInf, kInf)}},
      {"(NaN+NaN i) * (inf+2i)", C(kNaN, kNaN), C(kInf, 2), {C(kNaN, kNaN)}},
      {"(1e300+1e300i) * (1e10+1e10i)", C(1e300, 1e300), C(1e10, 1e10), {C(kNaN, kInf), kNumericInvalidOperation}},
      {"2 * 3", R(2), R(3), {R(6)}},
      {"2 * 3i", R(2), Im(3), {Im(6)}},
      {"3i * 2", Im(3), R(2), {Im(6)}},
      {"-0.0 * (3+4i)", R(-0.0), C(3, 4), {C(-0.0, -0.0)}},
      {"0.0 * (inf+1i)", R(0), C(kInf, 1), {C(kNaN, 0), kNumericInvalidOperation}},
      {"2 * (inf+NaN i)", R(2), C(kInf, kNaN), {C(kInf, kNaN)}},
      {"(2+3i) * 0.0", C(2, 3), R(0), {C(0, 0)}},
      {"(2+3i) * 0i", C(2, 3), Im(0), {C(-0.0, 0)}},
      {"2i * (3+4i)", Im(2), C(3, 4), {C(-8, 6)}},
      {"(1+2i) * (3+4i)", C(1, 2), C(3, 4), {C(-5, 10)}},
      {"(0+2i) * (inf+1i)", C(0, 2), C(kInf, 1), {C(-2, kInf)}},
      {"(1+inf i) * (1+1i)", C(1, kInf), C(1, 1), {C(kInf, kInf)}},
      // A zero part that is not a complex zero: strong zeros, no NaN.
      {"(inf+1i) * (2+0i)", C(kInf, 1), C(2, 0), {C(kInf, 2)}},
      // A pure imaginary zero times a full value: IEEE products, 0 * inf is NaN.
      {"(1+inf i) * 0i", C(1, kInf), Im(0), {C(kNaN, 0), kNumericInvalidOperation}},
      {"2 * no value", R(2), C(kNil, kNil), {R(0)}},
      {"(2, -pattern) * 3", C(2, kNegNil), R(3), {R(6)}},
      {"absent real * 5", C(kNil, kNil), R(5), {R(0)}},
      // Real operands: the plain product unless it is NaN.
      {"-0.0 * 5", R(-0.0), R(5), {R(-0.0)}},
      {"1.0 * -0.0", R(1), R(-0.0), {R(-0.0)}},
      {"inf * -2", R(kInf), R(-2), {R(-kInf)}},
      {"1e308 * 10", R(1e308), R(10), {R(kInf)}},
      {"inf * 0.0", R(kInf), R(0), {R(kNaN), kNumericInvalidOperation}},
      {"NaN * 2", R(kNaN), R(2), {R(kNaN)}},
      {"3 * absent", R(3), C(kNil, kNil), {R(0)}},
  };
  for (const BinaryCase &c : cases) Check(c.what, [&] { return hfb_MUL(c.a, c.b); }, c.e, c.tolerance);
}

TEST_F(HardwareComplex, QuotientBySpecialParts) {
  const double tiny = 1e-200, huge = 1e300;
  const BinaryCase cases[] = {
      {"1.0/0.0", R(1), R(0), {R(kInf), kNumericDivisionByZero, 0, Divide()}},
      {"-1.0/0.0", R(-1), R(0), {R(-kInf), kNumericDivisionByZero}},
      {"1.0/-0.0", R(1), R(-0.0), {R(-kInf), kNumericDivisionByZero}},
      {"0.0/0.0", R(0), R(0), {R(kNaN), kNumericInvalidOperation, kNumericDivisionByZero, Divide()}},
      {"(1+2i)/(0+0i)", C(1, 2), C(0, 0), {C(kInf, kInf), kNumericDivisionByZero}},
      {"inf/inf", R(kInf), R(kInf), {R(kNaN), kNumericInvalidOperation, 0, Divide()}},
      {"NaN/2.0", R(kNaN), R(2), {R(kNaN)}},
      {"6.0/3i", R(6), Im(3), {Im(-2)}},
      {"(2+4i)/2.0", C(2, 4), R(2), {C(1, 2)}},
      {"1.0/(2+0i)", R(1), C(2, 0), {C(0.5, -0.0)}},
      {"(1+0i)/NaN", C(1, 0), R(kNaN), {C(kNaN, 0)}},
      {"(0+0i)/NaN", C(0, 0), R(kNaN), {C(kNaN, kNaN)}},
      {"0.0/NaN", R(0), R(kNaN), {R(kNaN)}},
      {"(1+0i)/(NaN i)", C(1, 0), Im(kNaN), {C(0, kNaN)}},
      {"2i/0i", Im(2), Im(0), {R(kInf), kNumericDivisionByZero}},
      {"(3+4i)/(0+2i)", C(3, 4), C(0, 2), {C(2, -1.5)}},
      {"(3+4i)/(inf+1i)", C(3, 4), C(kInf, 1), {C(0, 0)}},
      {"1/(tiny+tiny i)", R(1), C(tiny, tiny), {C(1.0 / (2 * tiny), -1.0 / (2 * tiny))}, 1e-15},
      {"(1+1i)/(huge+huge i)", C(1, 1), C(huge, huge), {C(1.0 / huge, 0)}, 1e-15},
      // One huge part alone still takes the scaled form: its square would overflow.
      {"1/(huge+1i)", R(1), C(huge, 1), {C(1.0 / huge, -0.0)}, 1e-15},
      {"(1+2i)/(3+4i)", C(1, 2), C(3, 4), {C(0.44, 0.08)}, 1e-15},
      // Real operands: the plain quotient unless the divisor is zero or the quotient NaN.
      {"-0.0/5", R(-0.0), R(5), {R(-0.0)}},
      {"6.0/-3.0", R(6), R(-3), {R(-2)}},
      {"1e-308/1e10", R(1e-308), R(1e10), {R(1e-308 / 1e10)}},
      {"1e308/1e-10", R(1e308), R(1e-10), {R(kInf)}},
      {"2/inf", R(2), R(-kInf), {R(-0.0)}},
      {"2/NaN", R(2), R(kNaN), {R(kNaN)}},
      {"absent/2", C(kNil, kNil), R(2), {C(kNil, kNil)}},
      {"2/absent", R(2), C(kNil, kNil), {R(kInf), kNumericDivisionByZero}},
  };
  for (const BinaryCase &c : cases) Check(c.what, [&] { return hfb_DIV(c.a, c.b); }, c.e, c.tolerance);
}

TEST_F(HardwareComplex, ModulusIsRealWithoutOverflow) {
  const struct {
    ComplexFloat64 z;
    double want;
  } cases[] = {
      {C(3, 4), 5},       {C(1e300, 1e300), 1.4142135623730952e300}, {C(1e-300, 1e-300), 1.4142135623730951e-300},
      {C(kInf, kNaN), kInf}, {C(kNaN, 1), kNaN}, {R(-0.0), 0.0}, {Im(-2), 2}, {C(kNil, kNil), 0.0},
      {C(-3, 0), 3}, {C(-0.0, -7), 7},
  };
  for (const auto &c : cases)
    Check(Show(c.z).c_str(), [&] { return hfu_abs(c.z); }, {R(c.want)}, c.want == 0.0 ? 0.0 : 1e-16);
}

TEST_F(HardwareComplex, RealPowerRules) {
  const struct {
    double x, y, want;
  } cases[] = {
      {1, kNaN, 1},        {kNaN, 0, kNaN},        {kInf, 0, kNaN},     {0, 0, kNaN},
      {-kInf, 3, -kInf},   {-kInf, -2, 0.0},       {-kInf, 2.5, kNaN},  {-kInf, -3, -0.0},
      {-2, 3, -8},         {-1, kInf, kNaN},       {0.5, kInf, 0.0},    {2, -kInf, 0.0},
      {0, -kInf, kInf},    {-0.5, kInf, 0.0},      {kInf, -1, 0.0},     {2, 10, 1024},
      {4, -0.5, 0.5},      {-2, -3, -0.125},       {1, kInf, 1},
  };
  for (const auto &c : cases) {
    double got = hfpow(c.x, c.y);
    EXPECT_TRUE(SamePart(got, c.want, 0.0)) << c.x << "^" << c.y << " = " << Show(got);
  }
}

TEST_F(HardwareComplex, RealPowerOverflowGuard) {
  // Squarings keep the decision exact; a negative base is guarded by its
  // magnitude and keeps its sign for odd exponents.
  EXPECT_NEAR(hfpow(1.5, 1500) / std::pow(1.5, 1500), 1.0, 1e-13);
  EXPECT_NEAR(hfpow(-1.5, 1100) / std::pow(1.5, 1100), 1.0, 1e-13);
  EXPECT_NEAR(hfpow(-1.5, 1101) / -std::pow(1.5, 1101), 1.0, 1e-13);
  EXPECT_NEAR(hfpow(-1.5, -1101) / -std::pow(1.5, -1101), 1.0, 1e-13);
  // Powers whose exponent bound reaches 2^1024 exactly stay below it: x^1 is x
  // for the largest doubles, x^2 just below 2^512 squares without an event.
  const double big = 1.7976931348623157e308, nearRoot = std::ldexp(1.0, 512) * (1.0 - 0x1p-53);
  EXPECT_EQ(hfpow(big, 1.0), big);
  EXPECT_EQ(hfpow(-big, 1.0), -big);
  EXPECT_EQ(hfpow(nearRoot, 2.0), nearRoot * nearRoot);
  EXPECT_EQ(GetNumericEventStatus(kNumericOverflow), 0);
  const struct {
    double x, y;
    const char *message;
  } errors[] = {
      {0, -1, "division by zero"},
      {-8, 1.0 / 3.0, "fractional power of a negative"},
      {-3, 1000, "powering may produce overflow"},
      {-1e300, 4, "powering may produce overflow"},
  };
  for (const auto &c : errors) {
    EXPECT_EQ(Raised([&] { hfpow(c.x, c.y); }), c.message) << c.x << "^" << c.y;
  }
  // 2^2000 raises overflow for `^`; the handler `exception` makes it an error.
  NumericEventHandler(Seq(Eq(N("overflow"), N("exception"))));
  EXPECT_EQ(Raised([&] { hfpow(2, 2000); }), "numeric exception: overflow");
  EXPECT_EQ(GetNumericEventStatus(kNumericOverflow), 1);
}

TEST_F(HardwareComplex, ComplexPowerRealOperands) {
  const double e2pi = 0.0018674427317079893;
  const BinaryCase cases[] = {
      {"2^0.5", R(2), R(0.5), {R(std::sqrt(2.0))}},
      {"(-4)^0.5", R(-4), R(0.5), {Im(2), kNumericRealToComplex, 0, Caret()}},
      {"(-4+0i)^0.5", C(-4, 0), R(0.5), {C(0, 2)}},
      {"(-4-0i)^0.5", C(-4, -0.0), R(0.5), {C(0, -2)}},
      {"(-4)^1.5", R(-4), R(1.5), {Im(-8), kNumericRealToComplex}},
      {"(-2)^3", R(-2), R(3), {R(-8)}},
      {"(-2+0i)^2", C(-2, 0), R(2), {C(4, -0.0)}},
      {"5^0", R(5), R(0), {R(1)}},
      {"(1+2i)^0", C(1, 2), R(0), {C(1, 0)}},
      {"0^0", R(0), R(0), {R(kNaN), kNumericInvalidOperation, 0, Caret()}},
      {"inf^0", R(kInf), R(0), {R(kNaN), kNumericInvalidOperation}},
      {"NaN^0", R(kNaN), R(0), {R(kNaN)}},
      {"z^(absent exponent)", R(3), C(kNil, kNil), {R(1)}},
      {"0^(-2)", R(0), R(-2), {R(kInf), kNumericDivisionByZero, 0, Caret()}},
      {"(0+0i)^(-2)", C(0, 0), R(-2), {C(kInf, kInf), kNumericDivisionByZero}},
      {"0^(-1)", R(0), R(-1), {R(kInf), kNumericDivisionByZero, 0, Divide()}},
      {"(2i)^2", Im(2), R(2), {R(-4)}},
      {"(2i)^3", Im(2), R(3), {Im(-8)}},
      {"(2i)^(-1)", Im(2), R(-1), {Im(-0.5)}},
      {"(-2i)^(-3)", Im(-2), R(-3), {Im(-0.125)}},
      {"(0+2i)^2", C(0, 2), R(2), {C(-4, 0)}},
      {"(-1)^(2i)", R(-1), Im(2), {C(e2pi, 0)}, 1e-15},
      {"1^(3+4i)", R(1), C(3, 4), {C(1, 0)}},
      {"(-1)^inf", R(-1), R(kInf), {C(kNaN, kNaN), kNumericRealToComplex, kNumericInvalidOperation}},
      {"(-0.0)^2", R(-0.0), R(2), {R(0.0)}},
      {"(-0.0)^3", R(-0.0), R(3), {R(-0.0)}},
      {"(-0.0)^(-3)", R(-0.0), R(-3), {R(-kInf), kNumericDivisionByZero}},
      {"(-0.0)^(-2)", R(-0.0), R(-2), {R(kInf), kNumericDivisionByZero}},
      {"z^1 keeps z", C(kNil, 3), R(1), {C(kNil, 3)}},
      {"NaN^2", R(kNaN), R(2), {R(kNaN)}},
      {"NaN^0.5", R(kNaN), R(0.5), {C(kNaN, kNaN), kNumericRealToComplex}},
      {"(1+1i)^2", C(1, 1), R(2), {C(1.2246467991473535e-16, 2.0000000000000004)}, 1e-15},
      {"(1+inf i)^2", C(1, kInf), R(2), {C(kInf, kInf)}},
      {"(1+inf i)^(-2)", C(1, kInf), R(-2), {C(0, 0)}},
      {"(-8)^(1/3)", R(-8), R(1.0 / 3.0), {C(1, std::sqrt(3.0)), kNumericRealToComplex}, 1e-15},
  };
  for (const BinaryCase &c : cases) Check(c.what, [&] { return hfb_POW(c.a, c.b); }, c.e, c.tolerance);
}

TEST_F(HardwareComplex, ComplexPowerGeneralCases) {
  const BinaryCase cases[] = {
      {"i^i", Im(1), Im(1), {C(std::exp(-kIEEEPi / 2), 0)}, 1e-15},
      {"(1+1i)^(1+1i)", C(1, 1), C(1, 1), {C(0.2739572538301211, 0.5837007587586147)}, 1e-14},
      {"(inf+1i)^(2+1i)", C(kInf, 1), C(2, 1), {C(kInf, kInf)}},
      {"(inf+1i)^(-2+1i)", C(kInf, 1), C(-2, 1), {C(0, 0)}},
      {"(inf+1i)^(0+1i)", C(kInf, 1), C(0, 1), {C(kNaN, kNaN), kNumericInvalidOperation}},
      {"(2+1i)^(-inf+1i)", C(2, 1), C(-kInf, 1), {C(0, 0)}},
      {"(0.5+0.1i)^(-inf+1i)", C(0.5, 0.1), C(-kInf, 1), {C(kInf, kInf)}},
      {"(0+0i)^(2+1i)", C(0, 0), C(2, 1), {C(0, 0)}},
      {"(0+0i)^(-2+1i)", C(0, 0), C(-2, 1), {C(kInf, kInf), kNumericDivisionByZero}},
      {"(0+0i)^(0+1i)", C(0, 0), C(0, 1), {C(kNaN, kNaN), kNumericInvalidOperation}},
      {"(2+1i)^(inf+inf i)", C(2, 1), C(kInf, kInf), {C(kNaN, kNaN), kNumericInvalidOperation}},
      {"(1+0i)^(inf+NaN i)", C(1, 0), C(kInf, kNaN), {C(1, 0)}},
      // A NaN modulus decides nothing: NaN, as for |z| == 1.
      {"(NaN+2i)^(-inf+1i)", C(kNaN, 2), C(-kInf, 1), {C(kNaN, kNaN)}},
      {"(-1+0i)^(-inf+1i)", C(-1, 0), C(-kInf, 1), {C(kNaN, kNaN), kNumericInvalidOperation}},
      {"(3+4i)^(-inf+1i)", C(3, 4), C(-kInf, 1), {C(0, 0)}},
  };
  for (const BinaryCase &c : cases) Check(c.what, [&] { return hfb_POW(c.a, c.b); }, c.e, c.tolerance);
}

TEST_F(HardwareComplex, EventsOffGiveTheDefaultAndRecordNothing) {
  DAG location = N("NumericEventLocation");
  DagOp(location, 1) = EmptyExpseq;
  state->numericEventsOn = 0;
  ComplexFloat64 q = hfb_DIV(R(1), R(0));
  ComplexFloat64 p = hfb_POW(R(-4), R(0.5));
  state->numericEventsOn = 1;
  EXPECT_TRUE(SamePart(q.re, kInf, 0) && IsAbsentPart(q.im));
  EXPECT_TRUE(IsAbsentPart(p.re) && p.im == 2.0);
  for (int kind = 1; kind <= kNumericEventCount; kind++) EXPECT_EQ(GetNumericEventStatus(kind), 0) << kind;
  EXPECT_EQ(DagOp(location, 1), EmptyExpseq);
}

TEST_F(HardwareComplex, ExceptionHandlerRaisesTheEventText) {
  const struct {
    const char *event;
    ComplexFloat64 (*operation)();
    const char *message;
  } cases[] = {
      {"division_by_zero", [] { return hfb_DIV(R(1), R(0)); }, "numeric exception: division by zero"},
      {"invalid_operation", [] { return hfb_MUL(R(0), R(kInf)); }, "numeric exception: invalid operation"},
      {"real_to_complex", [] { return hfb_POW(R(-4), R(0.5)); }, "numeric exception: real to complex"},
  };
  for (const auto &c : cases) {
    NumericEventHandler(Seq(Eq(N(c.event), N("exception"))));
    EXPECT_EQ(Raised([&] { c.operation(); }), c.message);
    NumericEventHandler(Seq(N("default")));
  }
}

// A handler procedure receives the operator, the operands as a list (one for a
// one-argument operation) and the default; a value that is not a number is refused.
TEST_F(HardwareComplex, HandlerProcedureArgumentsAndRefusedValue) {
  eval_test::Eval("h := proc(op, operands, d) global got; got := [op, operands, d]; x end proc:");
  NumericEventHandler(Seq(Eq(N("invalid_operation"), N("h"))));
  NumericEventHandler(Seq(Eq(N("real_to_complex"), N("h"))));
  EXPECT_EQ(Raised([] { hfb_MUL(R(0), R(kInf)); }), "handler returned x; should return numeric value");
  EXPECT_EQ(eval_test::Eval("got"), "[`*`, [0., Float(infinity)], Float(undefined)]");
  EXPECT_EQ(Raised([] { RaiseUnaryHardwareFloatEvent(kNumericRealToComplex, naminstall("sqrt"), R(-4), Im(2)); }),
            "handler returned x; should return numeric value");
  EXPECT_EQ(eval_test::Eval("got"), "[sqrt, [-4.], 2.*I]");
  EXPECT_EQ(Raised([] { hfb_MUL(C(kNil, 1e300), C(1, 1e10)); }), "");
  EXPECT_EQ(Raised([] { hfb_MUL(C(1e300, 1e300), C(1e10, 1e10)); }),
            "handler returned x; should return numeric value");
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
  EXPECT_EQ(Location(), Times());
  eval_test::Eval("unassign('h', 'got'):");
}

// The forms that write into a result serve the same events.
TEST_F(HardwareComplex, EventFormsWritingIntoAResult) {
  eval_test::Eval("h2 := proc(o, operands, d) operands[1] + 0.5 end proc:");
  NumericEventHandler(Seq(Eq(N("division_by_zero"), N("h2"))));
  ComplexFloat64 result{};
  EXPECT_EQ(Raised([&] { RaiseBinaryHardwareFloatEvent(&result, kNumericDivisionByZero, Divide(), R(1), R(0), R(kInf)); }), "");
  EXPECT_TRUE(SamePart(result.re, 1.5, 0) && IsAbsentPart(result.im)) << Show(result);
  EXPECT_EQ(Raised([&] { RaiseUnaryHardwareFloatEvent(&result, kNumericDivisionByZero, N("ln"), R(0), R(-kInf)); }), "");
  EXPECT_TRUE(SamePart(result.re, 0.5, 0) && IsAbsentPart(result.im)) << Show(result);
  EXPECT_EQ(Location(), N("ln"));
  eval_test::Eval("unassign('h2'):");
}

// An array term of a sum kept as its source rtable (datatype anything) holds
// no doubles and is refused, as a scaled or a later term.
TEST_F(HardwareComplex, ArraySumsRefuseArraysOfExpressions) {
  EvalhfResult a;
  DAG one = ImmediateInt(1);
  CreateEvalhfArray(new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(RANGE), one, ImmediateInt(2))), &a, 1.0, state);
  DAG kept = CopyRtableRecord(GetEvalhfResultArray(&a), 0);
  SetRtableRingDatatype(kept, RTABLE_DAG);
  EvalhfResult term = a;
  term.word = (Word)kept;
  const struct {
    Word position;
    DAG coefficient;
  } cases[] = {{1, one}, {1, ImmediateInt(2)}, {3, one}};
  for (const auto &c : cases) {
    DAG sum = new5(DagTypeBits(SUM), one, one, one, c.coefficient);
    if (c.position == 1) DagOp(sum, 2) = c.coefficient;
    EvalhfResult result = EvalhfReal(1.0), t = term;
    EXPECT_EQ(Raised([&] { EvaluateHardwareArraySum(sum, &result, c.position, &t, state); }),
              "cannot evaluate Array in evalhf")
        << c.position;
  }
  // The same sum over the array of doubles adds.
  DAG sum = new3(DagTypeBits(SUM), one, one);
  EvalhfResult result, t = a;
  EvaluateHardwareArraySum(sum, &result, 1, &t, state);
  ASSERT_EQ(result.flag, kEvalhfArray);
  EXPECT_EQ(RtableDoubles(GetEvalhfResultArray(&result))[1], 1.0);
}

TEST(HardwareComplexValues, ValueAsExpression) {
  EXPECT_EQ(eval_test::Text(ComplexFloat64ToDag(R(2.5))), "2.50000000000000000");
  EXPECT_EQ(eval_test::Text(ComplexFloat64ToDag(Im(-2))), "-2.*I");
  EXPECT_EQ(eval_test::Text(ComplexFloat64ToDag(C(1, -0.0))), "1.-0.*I");
}

}  // namespace
