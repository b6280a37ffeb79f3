// HFLOAT sums, products and quotients: special operands settled first with
// their own events, IEEE exceptions of the processor turned into the
// underflow, overflow and inexact events (inexact only while its status is
// clear), signed zeros under each Rounding, and handlers replacing results.
#include "../eval/statement_test_support.h"
#include "store/heap.h"
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>

#include "numbers/hfloat_running.h"
#include "numbers/numbers.h"

namespace {

DAG H(double d) { return NewHFloat(d); }
DAG N(const char *text) { return naminstall(text); }
uint64_t Bits(DAG x) { return DoubleBits(HFloatValue(x)); }

class HFloatArithmetic : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    NumericEventHandler(new2(DagTypeBits(EXPSEQ), N("default")));
    InitNumericEventState(state);
  }
  void TearDown() override {
    NumericEventHandler(new2(DagTypeBits(EXPSEQ), N("default")));
    InitNumericEventState(state);
  }
  int64_t Status(int kind) { return GetNumericEventStatus(kind); }
  void ClearStatuses() {
    for (int kind = 1; kind <= kNumericEventCount; kind++) SetNumericEventStatus(kind, 0);
  }
  DAG &Rounding() { return DagOp(state->currentCatchFrame->activation->environment, 3); }
  _ThreadLocalData *state = nullptr;
};

TEST_F(HFloatArithmetic, EventsFromTheProcessorFlags) {
  struct Case {
    const char *what;
    DAG (*op)(DAG, DAG);
    double x, y;
    double expected;
    bool overflow, underflow, inexact;
  } cases[] = {
      {"1e308 + 1e308", AddHFloats, 1e308, 1e308, kIEEEPosInfinity, true, false, true},
      {"1e-200 * 1e-200", MultiplyHFloats, 1e-200, 1e-200, 0.0, false, true, true},
      {"-1e200 * 1e200", MultiplyHFloats, -1e200, 1e200, kIEEENegInfinity, true, false, true},
      {"0.1 + 0.2", AddHFloats, 0.1, 0.2, 0.30000000000000004, false, false, true},
      {"1.5 + 2.25", AddHFloats, 1.5, 2.25, 3.75, false, false, false},
      {"3.0 * 0.5", MultiplyHFloats, 3.0, 0.5, 1.5, false, false, false},
  };
  for (const Case &c : cases) {
    ClearStatuses();
    DAG r = c.op(H(c.x), H(c.y));
    ASSERT_TRUE(IsType(r, HFLOAT)) << c.what;
    EXPECT_EQ(Bits(r), DoubleBits(c.expected)) << c.what;
    EXPECT_TRUE(IsSimplified(r)) << c.what;
    EXPECT_EQ(Status(kNumericOverflow), c.overflow ? 1 : 0) << c.what;
    EXPECT_EQ(Status(kNumericUnderflow), c.underflow ? 1 : 0) << c.what;
    EXPECT_EQ(Status(kNumericInexact), c.inexact ? 1 : 0) << c.what;
    EXPECT_EQ(Status(kNumericInvalidOperation), 0) << c.what;
  }
}

// Every allocation collects here, the result's among them: the collector
// computes in doubles, yet only the operation's own flags become events.
TEST_F(HFloatArithmetic, EventsSurviveACollectionOfTheResult) {
  struct Case {
    const char *what;
    DAG (*op)(DAG, DAG);
    double x, y;
    bool underflow, inexact;
  } cases[] = {
      {"1.5 + 2.25", AddHFloats, 1.5, 2.25, false, false},
      {"3.0 * 0.5", MultiplyHFloats, 3.0, 0.5, false, false},
      {"0.1 + 0.2", AddHFloats, 0.1, 0.2, false, true},
      {"1e-200 * 1e-200", MultiplyHFloats, 1e-200, 1e-200, true, true},
  };
  int64_t saved = CollectionStressInterval;
  for (const Case &c : cases) {
    DAG x = H(c.x), y = H(c.y);
    ClearStatuses();
    CollectionStressInterval = 1;
    DAG r = c.op(x, y);
    CollectionStressInterval = saved;
    ASSERT_TRUE(IsType(r, HFLOAT)) << c.what;
    EXPECT_EQ(Status(kNumericUnderflow), c.underflow ? 1 : 0) << c.what;
    EXPECT_EQ(Status(kNumericInexact), c.inexact ? 1 : 0) << c.what;
    EXPECT_EQ(Status(kNumericOverflow), 0) << c.what;
  }
  CollectionStressInterval = saved;
}

// Sets the handler of one event to a procedure given as text.
void SetHandler(const char *event, const char *procedure) {
  eval_test::Outcome made = eval_test::RunStatements(procedure);
  ASSERT_EQ(made.code, 0) << made.text;
  NumericEventHandler(new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), N(event), made.result.value)));
}

TEST_F(HFloatArithmetic, InexactOnlyWhileItsStatusIsClear) {
  // A handler that counts its calls shows whether the event was raised.
  ASSERT_EQ(eval_test::RunStatements("inexactCalls := 0:").code, 0);
  SetHandler("inexact", "proc(op, operands, d) global inexactCalls; inexactCalls := inexactCalls + 1; d end proc;");
  AddHFloats(H(0.1), H(0.2));
  EXPECT_EQ(eval_test::RunStatements("inexactCalls;").text, "1");
  AddHFloats(H(0.1), H(0.2));
  EXPECT_EQ(eval_test::RunStatements("inexactCalls;").text, "1");
  SetNumericEventStatus(kNumericInexact, 0);
  MultiplyHFloats(H(0.1), H(0.3));
  EXPECT_EQ(eval_test::RunStatements("inexactCalls;").text, "2");
}

TEST_F(HFloatArithmetic, HandlerReplacesAnOverflow) {
  SetHandler("overflow", "proc() HFloat(7) end proc;");
  DAG r = AddHFloats(H(1e308), H(1e308));
  ASSERT_TRUE(IsType(r, HFLOAT));
  EXPECT_EQ(HFloatValue(r), 7.0);
  EXPECT_EQ(Status(kNumericOverflow), 1);
}

TEST_F(HFloatArithmetic, SignedZerosOfSums) {
  DAG minus = HardFloatNegZero, plus = HardFloatZero;
  EXPECT_EQ(AddHFloats(minus, plus), plus);
  EXPECT_EQ(AddHFloats(plus, minus), plus);
  EXPECT_EQ(AddHFloats(minus, minus), HardFloatNegZero);
  EXPECT_EQ(Bits(AddHFloats(minus, H(2.5))), DoubleBits(2.5));
  EXPECT_EQ(Bits(AddHFloats(H(-2.5), minus)), DoubleBits(-2.5));
  DAG saved = Rounding();
  Rounding() = NegativeInfinity;
  EXPECT_EQ(AddHFloats(minus, plus), HardFloatNegZero);
  EXPECT_EQ(AddHFloats(plus, minus), HardFloatNegZero);
  Rounding() = saved;
  // +0 + +0 goes to the processor: +0, no event.
  ClearStatuses();
  EXPECT_EQ(Bits(AddHFloats(plus, plus)), 0u);
  EXPECT_EQ(Status(kNumericInexact), 0);
}

TEST_F(HFloatArithmetic, SpecialOperands) {
  DAG inf = HardFloatInfinity, ninf = HardFloatNegInfinity, nan = HardFloatNaN;
  DAG two = H(2.0), mtwo = H(-2.0);
  struct Case {
    const char *what;
    DAG result;
    uint64_t expected;
    int event;  // 0: none
  };
  ClearStatuses();
  Case cases[] = {
      {"inf + 2", AddHFloats(inf, two), kIEEEPosInfinityBits, 0},
      {"2 + -inf", AddHFloats(two, ninf), kIEEENegInfinityBits, 0},
      {"inf + inf", AddHFloats(inf, H(kIEEEPosInfinity)), kIEEEPosInfinityBits, 0},
      {"nan + 2", AddHFloats(nan, two), kIEEEQuietNaNBits, 0},
      {"2 + nan", AddHFloats(two, nan), kIEEEQuietNaNBits, 0},
      {"inf * -2", MultiplyHFloats(inf, mtwo), kIEEENegInfinityBits, 0},
      {"-inf * -2", MultiplyHFloats(ninf, mtwo), kIEEEPosInfinityBits, 0},
      {"-inf * -inf", MultiplyHFloats(ninf, ninf), kIEEEPosInfinityBits, 0},
      {"2 * -inf", MultiplyHFloats(two, ninf), kIEEENegInfinityBits, 0},
      {"nan * inf", MultiplyHFloats(nan, inf), kIEEEQuietNaNBits, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Bits(c.result), c.expected) << c.what;
  EXPECT_EQ(Status(kNumericInvalidOperation), 0);
  struct Invalid {
    const char *what;
    DAG (*op)(DAG, DAG);
    DAG x, y;
  } invalid[] = {
      {"inf - inf", AddHFloats, inf, ninf},
      {"-inf * 0", MultiplyHFloats, ninf, HardFloatZero},
      {"-0 * inf", MultiplyHFloats, HardFloatNegZero, inf},
      {"inf / -inf", DivideHFloats, inf, ninf},
  };
  for (const Invalid &c : invalid) {
    ClearStatuses();
    EXPECT_EQ(c.op(c.x, c.y), HardFloatNaN) << c.what;
    EXPECT_EQ(Status(kNumericInvalidOperation), 1) << c.what;
  }
}

TEST_F(HFloatArithmetic, QuotientsReadNoFlags) {
  struct Case {
    const char *what;
    double x, y;
    uint64_t expected;
    int event;
  } cases[] = {
      {"1 / 0", 1.0, 0.0, kIEEEPosInfinityBits, 0},
      {"1 / -0", 1.0, kIEEENegZero, kIEEENegInfinityBits, 0},
      {"0 / 0", 0.0, 0.0, 0, 0},
      {"0 / -3", 0.0, -3.0, kIEEENegZeroBits, 0},
      {"-0 / -3", kIEEENegZero, -3.0, 0, 0},
      {"1 / 3", 1.0, 3.0, DoubleBits(1.0 / 3.0), 0},
      {"1e-300 / 1e300", 1e-300, 1e300, 0, 0},
      {"2 / inf", 2.0, kIEEEPosInfinity, 0, 0},
      {"-2 / inf", -2.0, kIEEEPosInfinity, kIEEENegZeroBits, 0},
      {"2 / -inf", 2.0, kIEEENegInfinity, kIEEENegZeroBits, 0},
      {"-0 / -inf", kIEEENegZero, kIEEENegInfinity, 0, 0},
      {"inf / -2", kIEEEPosInfinity, -2.0, kIEEENegInfinityBits, 0},
      {"-inf / 0", kIEEENegInfinity, 0.0, kIEEENegInfinityBits, kNumericDivisionByZero},
      {"-inf / -0", kIEEENegInfinity, kIEEENegZero, kIEEEPosInfinityBits, kNumericDivisionByZero},
      {"inf / 0", kIEEEPosInfinity, 0.0, kIEEEPosInfinityBits, kNumericDivisionByZero},
  };
  for (const Case &c : cases) {
    ClearStatuses();
    DAG r = DivideHFloats(H(c.x), H(c.y));
    EXPECT_EQ(Bits(r), c.expected) << c.what;
    for (int kind = 1; kind <= kNumericEventCount; kind++)
      EXPECT_EQ(Status(kind), kind == c.event ? 1 : 0) << c.what << " event " << kind;
  }
}

TEST_F(HFloatArithmetic, ExceptionHandlerNamesTheOperation) {
  NumericEventHandler(new2(DagTypeBits(EXPSEQ), N("exception")));
  int code = RunTrapped([&] { AddHFloats(H(1e308), H(1e308)); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(LastErrorMessage(state), std::string("numeric exception: overflow"));
  code = RunTrapped([&] { DivideHFloats(H(kIEEENegInfinity), H(0.0)); });
  EXPECT_EQ(LastErrorMessage(state), std::string("numeric exception: division by zero"));
  // No event in 1 / 0: the processor's infinity, even under the exception handler.
  EXPECT_EQ(Bits(DivideHFloats(H(1.0), H(0.0))), kIEEEPosInfinityBits);
}

TEST(HardwareSupport, ExceptionFlagsByEventNumber) {
  volatile double a = 1.0, b = 0.0;
  ClearFPUExceptions();
  for (int n = 0; n <= 6; n++) EXPECT_EQ(ExceptionByEventNumber(n), 0) << n;
  volatile double r = a / b;
  (void)r;
  EXPECT_NE(ExceptionByEventNumber(2), 0);
  EXPECT_EQ(ExceptionByEventNumber(1), 0);
  r = b / b;
  EXPECT_NE(ExceptionByEventNumber(1), 0);
  EXPECT_EQ(ExceptionByEventNumber(6), 0);
  ClearFPUExceptions();
  EXPECT_EQ(ExceptionByEventNumber(1), 0);
}

TEST(HardwareSupport, FlagsTakenAndPutBack) {
  volatile double big = 1e308, three = 3.0, zero = 0.0, r;
  ClearFPUExceptions();
  r = big * big;  // overflow and inexact
  FPUExceptionFlags taken = TakeFPUExceptions();
  struct Case {
    const char *what;
    void (*disturb)();
  } cases[] = {
      {"nothing between", [] {}},
      {"cleared between", [] { ClearFPUExceptions(); }},
      {"others raised between", [] {
         volatile double one = 1.0, none = 0.0, q;
         q = one / none;
         q = none / none;
         (void)q;
       }},
  };
  for (const Case &c : cases) {
    c.disturb();
    PutBackFPUExceptions(taken);
    EXPECT_EQ(ExceptionByEventNumber(1), 0) << c.what;
    EXPECT_EQ(ExceptionByEventNumber(2), 0) << c.what;
    EXPECT_NE(ExceptionByEventNumber(3), 0) << c.what;
    EXPECT_EQ(ExceptionByEventNumber(4), 0) << c.what;
    EXPECT_NE(ExceptionByEventNumber(5), 0) << c.what;
  }
  ClearFPUExceptions();
  r = three / zero;
  (void)r;
  ClearFPUExceptions();
  PutBackFPUExceptions(TakeFPUExceptions());
  for (int n = 1; n <= 5; n++) EXPECT_EQ(ExceptionByEventNumber(n), 0) << n;
}

TEST(HardwareSupport, ConstantsByBits) {
  EXPECT_EQ(DoubleBits(kIEEEPosInfinity), 0x7FF0000000000000ull);
  EXPECT_EQ(DoubleBits(kIEEENegInfinity), 0xFFF0000000000000ull);
  EXPECT_EQ(DoubleBits(kIEEEQuietNaN), 0x7FF8000000000000ull);
  EXPECT_EQ(DoubleBits(kIEEESignalNaN), 0x7FF4000000000000ull);
  EXPECT_EQ(DoubleBits(kIEEENegZero), 0x8000000000000000ull);
  EXPECT_EQ(DoubleBits(kIEEENilZero), 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(kIEEEPi, 3.141592653589793);
  EXPECT_TRUE(IsNilZeroPattern(-kIEEENilZero));
  EXPECT_FALSE(IsNilZeroPattern(kIEEEQuietNaN));
}

TEST(HardwareSupport, ComplexHelpersAndLogGamma) {
  ComplexFloat64 z = hf_clog(ComplexFloat64{-1.0, 1e-300});
  EXPECT_DOUBLE_EQ(z.re, 0.0);
  EXPECT_DOUBLE_EQ(z.im, 3.141592653589793);
  z = hf_csqrt(ComplexFloat64{-4.0, 0.0});
  EXPECT_DOUBLE_EQ(z.re, 0.0);
  EXPECT_DOUBLE_EQ(z.im, 2.0);
  z = hf_catanh(ComplexFloat64{0.5, 1e-20});
  EXPECT_DOUBLE_EQ(z.re, std::atanh(0.5));
  z = hf_casin(ComplexFloat64{2.0, 1e-300});
  EXPECT_DOUBLE_EQ(z.re, 3.141592653589793 / 2);
  z = hf_cacos(ComplexFloat64{1.0, 1e-300});
  EXPECT_NEAR(z.re, 0.0, 1e-150);
  z = hf_catan(ComplexFloat64{1.0, 1e-300});
  EXPECT_DOUBLE_EQ(z.re, 3.141592653589793 / 4);
  z = hf_casinh(ComplexFloat64{1.0, 1e-300});
  EXPECT_DOUBLE_EQ(z.re, std::asinh(1.0));
  z = hf_cacosh(ComplexFloat64{2.0, 1e-300});
  EXPECT_DOUBLE_EQ(z.re, std::acosh(2.0));
  // ln|Gamma| without the process-wide sign: ln(4!) and ln|Gamma(-0.5)|.
  EXPECT_DOUBLE_EQ(hflgamma(5.0), std::log(24.0));
  EXPECT_DOUBLE_EQ(hflgamma(-0.5), std::log(2 * std::sqrt(3.141592653589793)));
}


// A running hardware sum, product or quotient agrees with the HFLOAT
// operations in value and events for every pair of operand classes, under
// nearest and under rounding toward -infinity (the signed zero of -0 + 0).
TEST_F(HFloatArithmetic, RunningStepsAgreeWithTheOperations) {
  const double values[] = {0.0,  -0.0, 1.0,   -2.5,     0.1,    1e308, -1e308, 1e-200,
                           5e-324, kIEEEPosInfinity, kIEEENegInfinity, kIEEEQuietNaN};
  struct Op {
    HardwareStep step;
    DAG (*full)(DAG, DAG);
  } ops[] = {{HardwareStep::kAdd, AddHFloats}, {HardwareStep::kMultiply, MultiplyHFloats},
             {HardwareStep::kDivide, DivideHFloats}};
  DAG saved = Rounding();
  for (DAG rounding : {N("nearest"), NegateNumber(N("infinity"))}) {
    Rounding() = rounding;
    for (const Op &op : ops)
      for (double a : values)
        for (double b : values) {
          std::string what = std::to_string((int)op.step) + ": " + std::to_string(a) + ", " + std::to_string(b);
          for (int inexactSet = 0; inexactSet < 2; inexactSet++) {
            ClearStatuses();
            SetNumericEventStatus(kNumericInexact, inexactSet);
            DAG expected = op.full(H(a), H(b));
            int64_t statuses[kNumericEventCount + 1];
            for (int kind = 1; kind <= kNumericEventCount; kind++) statuses[kind] = Status(kind);
            ClearStatuses();
            SetNumericEventStatus(kNumericInexact, inexactSet);
            double value = a;
            DAG other = nullptr;
            ASSERT_TRUE(HardwareRunningStep(op.step, &value, b, &other)) << what;
            ASSERT_TRUE(IsType(expected, HFLOAT)) << what;
            EXPECT_EQ(DoubleBits(value), Bits(expected)) << what;
            for (int kind = 1; kind <= kNumericEventCount; kind++) EXPECT_EQ(Status(kind), statuses[kind]) << what;
          }
        }
  }
  Rounding() = saved;
}

// The processor's own rounding (which foreign code may change) decides too:
// toward zero an overflowing sum rounds to the largest double, still an
// overflow. The kernel computes rounding to nearest (DisableFPUExceptions),
// and the exactness test of a running sum relies on it; under another
// rounding the running sum is compared once inexactness was signalled.
TEST_F(HFloatArithmetic, RunningSumsAgreeUnderTheProcessorsRounding) {
  const double largest = std::numeric_limits<double>::max();
  const double values[] = {largest, -largest, 1e308, 1.0, 0.1, 1e-200, 5e-324};
  for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD})
    for (double a : values)
      for (double b : values)
        for (int inexactSet = 1; inexactSet < 2; inexactSet++) {
          char what[96];
          snprintf(what, sizeof what, "rounding %d: %g + %g, inexact status %d", mode, a, b, inexactSet);
          ClearStatuses();
          SetNumericEventStatus(kNumericInexact, inexactSet);
          ASSERT_EQ(fesetround(mode), 0);
          DAG expected = AddHFloats(H(a), H(b));
          fesetround(FE_TONEAREST);
          int64_t statuses[kNumericEventCount + 1];
          for (int kind = 1; kind <= kNumericEventCount; kind++) statuses[kind] = Status(kind);
          ClearStatuses();
          SetNumericEventStatus(kNumericInexact, inexactSet);
          double value = a;
          DAG other = nullptr;
          fesetround(mode);
          bool stepped = HardwareRunningStep(HardwareStep::kAdd, &value, b, &other);
          fesetround(FE_TONEAREST);
          ASSERT_TRUE(stepped) << what;
          ASSERT_TRUE(IsType(expected, HFLOAT)) << what;
          EXPECT_EQ(DoubleBits(value), Bits(expected)) << what;
          for (int kind = 1; kind <= kNumericEventCount; kind++) EXPECT_EQ(Status(kind), statuses[kind]) << what;
        }
}

// A quiet sum answers only where the HFLOAT sum needs no special rule and
// raises no event, and then with its value; it leaves everything else to the
// running step: infinities, NaNs, -0.0, overflow, and an inexact sum while
// that event's status is clear.
TEST_F(HFloatArithmetic, AQuietSumIsTheSumWithoutAnEvent) {
  const double largest = std::numeric_limits<double>::max();
  const double values[] = {0.0,  -0.0,   1.0,    -2.5,   0.1,    1e308, -1e308, largest,
                           1e-200, 5e-324, kIEEEPosInfinity, kIEEENegInfinity, kIEEEQuietNaN};
  for (double a : values)
    for (double b : values)
      for (int inexactSet = 0; inexactSet < 2; inexactSet++) {
        char what[96];
        snprintf(what, sizeof what, "%g + %g, inexact status %d", a, b, inexactSet);
        ClearStatuses();
        SetNumericEventStatus(kNumericInexact, inexactSet);
        double sum = 42.0;
        if (!QuietHardwareSum(a, b, &sum)) {
          EXPECT_EQ(sum, 42.0) << what;
          continue;
        }
        DAG expected = AddHFloats(H(a), H(b));
        ASSERT_TRUE(IsType(expected, HFLOAT)) << what;
        EXPECT_EQ(DoubleBits(sum), Bits(expected)) << what;
        for (int kind = 1; kind <= kNumericEventCount; kind++)
          EXPECT_EQ(Status(kind), kind == kNumericInexact ? inexactSet : 0) << what;
      }
  struct Case {
    double a, b;
    int inexactSet;
    bool quiet;
  } cases[] = {{1.0, -2.5, 0, true},       {0.0, 0.1, 0, true},          {0.1, 1.0, 0, false},
               {0.1, 1.0, 1, true},        {0.0, -0.0, 1, false},        {-0.0, 1.0, 1, false},
               {1e308, 1e308, 1, false},   {largest, -1.0, 1, false},    {1.0, kIEEEPosInfinity, 1, false},
               {kIEEEQuietNaN, 1.0, 1, false}, {5e-324, 5e-324, 0, true}, {1e308, -1e308, 0, true}};
  for (const Case &c : cases) {
    ClearStatuses();
    SetNumericEventStatus(kNumericInexact, c.inexactSet);
    double sum;
    EXPECT_EQ(QuietHardwareSum(c.a, c.b, &sum), c.quiet) << c.a << " + " << c.b << ", inexact status " << c.inexactSet;
  }
}

TEST_F(HFloatArithmetic, RunningStepsHandOnAHandlersOtherAnswer) {
  SetHandler("overflow", "proc(op, operands, d) 7 end proc;");
  double value = 1e308;
  DAG other = nullptr;
  EXPECT_FALSE(HardwareRunningStep(HardwareStep::kAdd, &value, 1e308, &other));
  EXPECT_EQ(other, ImmediateInt(7));
  EXPECT_EQ(value, 1e308);
}

}  // namespace
