// Numeric events: signals with events off, every handler kind (default by
// event, exception, a numeric value, a procedure, a name stored directly),
// the handler checks, handler changes inside a procedure, the evalf remember
// table, NumericEventLocation, and the builtins NumericEventHandler,
// NumericStatus and NumericEvent with their messages.
#include "../eval/statement_test_support.h"
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "numbers/numbers.h"

namespace {

DAG N(const char *text) { return naminstall(text); }
DAG Seq() { return new1(DagTypeBits(EXPSEQ)); }
DAG Seq(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG Seq(DAG a, DAG b) { return new3(DagTypeBits(EXPSEQ), a, b); }
DAG Seq(DAG a, DAG b, DAG c) { return new4(DagTypeBits(EXPSEQ), a, b, c); }
DAG Seq(DAG a, DAG b, DAG c, DAG d) { return new5(DagTypeBits(EXPSEQ), a, b, c, d); }
DAG Eq(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }
DAG List(DAG elements) { return new2(DagTypeBits(LIST), elements); }
DAG I(int64_t v) { return Newint(v); }

const char *kEventNames[7] = {"", "invalid_operation", "division_by_zero", "overflow",
                              "underflow", "inexact", "real_to_complex"};

// Every test starts with all handlers default, all statuses clear and events on.
class NumericEvents : public ::testing::Test {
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
  // Runs body in a trap; answers the error message, or "" when nothing was raised.
  template <class F>
  std::string Raised(F &&body) {
    int code = RunTrapped(body);
    if (code == 0) return "";
    EXPECT_EQ(code, kJumpError);
    return LastErrorMessage(state);
  }
  std::string RaisedTemplate() {
    const char *t = ErrorTemplate(LastException(state));
    return t != nullptr ? t : "";
  }
  DAG Handler(int kind) { return DagOp(DagOp(CurrentActivationRecord()->environment, 9), kind); }
  ActivationRecord *CurrentActivationRecord() { return state->currentCatchFrame->activation; }
  int64_t Status(int kind) { return GetNumericEventStatus(kind); }
  _ThreadLocalData *state = nullptr;
};

// A procedure activation of the test's own, current while it lives; it
// shares its caller's environment vector as a fresh activation does.
struct ProcedureScope {
  explicit ProcedureScope(DAG procname, DAG passed = nullptr) {
    state = CurrentThreadState();
    saved = state->currentCatchFrame->activation;
    record.parent = saved;
    record.environment = saved->environment;
    record.procname = procname;
    record.passedArguments = passed != nullptr ? passed : EmptyExpseq;
    record.markEpoch = 255;
    state->currentCatchFrame->activation = &record;
  }
  ~ProcedureScope() { state->currentCatchFrame->activation = saved; }
  _ThreadLocalData *state;
  ActivationRecord *saved;
  ActivationRecord record{};
};

// A PROC node standing for a procedure; its word 4 is the remember holder.
DAG NewProcedure(DAG rememberHolder = nullptr) {
  DAG p = newl2(9, DagTypeBits(PROC));
  for (Word i = 1; i < 9; i++) DagOp(p, i) = EmptyExpseq;
  if (rememberHolder != nullptr) DagOp(p, 4) = rememberHolder;
  return p;
}

TEST_F(NumericEvents, DisabledSignalReturnsDefaultAndRecordsNothing) {
  state->numericEventsOn = 0;
  DAG location = N("NumericEventLocation");
  DagOp(location, 1) = I(77);
  for (int kind = 1; kind <= kNumericEventCount; kind++) {
    DAG fallback = I(kind);
    EXPECT_EQ(SignalNumericEvent(kind, N("/"), I(1), I(0), fallback, 0), fallback);
  }
  state->numericEventsOn = 1;
  for (int kind = 1; kind <= kNumericEventCount; kind++) EXPECT_EQ(Status(kind), 0) << kind;
  EXPECT_EQ(DagOp(location, 1), I(77));
  DagOp(location, 1) = nullptr;
}

TEST_F(NumericEvents, DefaultHandlersByEvent) {
  DAG complexFloat = new3(DagTypeBits(COMPLEX), SoftFloatOne, SoftFloatZero);
  struct Case {
    int kind;
    DAG fallback;
    const char *raised;  // null: the default is returned
    bool inexactToo;
  } cases[] = {
      {kNumericOverflow, UndefinedName(), "numeric exception: overflow", true},
      {kNumericOverflow, SoftFloatInfinity, nullptr, true},
      {kNumericOverflow, HardFloatInfinity, nullptr, true},
      {kNumericOverflow, complexFloat, nullptr, true},
      {kNumericUnderflow, I(0), "numeric exception: underflow", true},
      {kNumericUnderflow, SoftFloatZero, nullptr, true},
      {kNumericDivisionByZero, InfinityName(), "numeric exception: division by zero", false},
      {kNumericDivisionByZero, HardFloatInfinity, nullptr, false},
      {kNumericDivisionByZero, complexFloat, nullptr, false},
      {kNumericInvalidOperation, UndefinedName(), nullptr, false},
      {kNumericInexact, I(3), nullptr, false},
      {kNumericRealToComplex, I(4), nullptr, false},
  };
  for (const Case &c : cases) {
    InitNumericEventState(state);
    DAG result = nullptr;
    std::string message = Raised([&] { result = SignalNumericEvent(c.kind, N("f"), I(1), nullptr, c.fallback, 0); });
    if (c.raised != nullptr) {
      EXPECT_EQ(message, c.raised) << c.kind;
      EXPECT_EQ(RaisedTemplate(), c.raised);
    } else {
      EXPECT_EQ(message, "") << c.kind;
      EXPECT_EQ(result, c.fallback) << c.kind;
    }
    EXPECT_EQ(Status(c.kind), 1) << c.kind;
    EXPECT_EQ(Status(kNumericInexact), c.inexactToo || c.kind == kNumericInexact ? 1 : 0) << c.kind;
  }
}

TEST_F(NumericEvents, ExceptionHandlerRaisesForEveryEvent) {
  NumericEventHandler(Seq(N("exception")));
  const char *texts[7] = {"", "invalid operation", "division by zero", "overflow",
                          "underflow", "inexact", "real to complex"};
  for (int kind = 1; kind <= kNumericEventCount; kind++) {
    std::string message = Raised([&] { SignalNumericEvent(kind, N("f"), I(1), I(2), SoftFloatZero, 0); });
    EXPECT_EQ(message, std::string("numeric exception: ") + texts[kind]);
    EXPECT_EQ(Status(kind), 1);
  }
}

TEST_F(NumericEvents, NumericValueHandler) {
  NumericEventHandler(Seq(Eq(N("overflow"), I(0))));
  EXPECT_EQ(Handler(kNumericOverflow), I(0));
  // Exact default, either check: 0 is accepted.
  EXPECT_EQ(SignalNumericEvent(kNumericOverflow, N("power"), I(2), nullptr, UndefinedName(), 0), I(0));
  EXPECT_EQ(SignalNumericEvent(kNumericOverflow, N("power"), I(2), nullptr, UndefinedName(), 1), I(0));
  // A float default under requireSameKind refuses an integer.
  EXPECT_EQ(Raised([&] { SignalNumericEvent(kNumericOverflow, N("Float"), I(1), I(2), SoftFloatInfinity, 1); }),
            "type of value returned by handler is wrong");
  // Without the check, any number replaces a float default.
  EXPECT_EQ(SignalNumericEvent(kNumericOverflow, N("Float"), I(1), I(2), SoftFloatInfinity, 0), I(0));
  // Hardware and software floats mix freely.
  NumericEventHandler(Seq(Eq(N("underflow"), HardFloatZero)));
  EXPECT_EQ(SignalNumericEvent(kNumericUnderflow, N("Float"), I(1), I(2), SoftFloatZero, 1), HardFloatZero);
}

TEST_F(NumericEvents, HandlerValueChecks) {
  // A name stored as handler (past NumericEventHandler's test) is the value
  // itself: it exercises the checks a procedure's result meets.
  DAG handlers = DagOp(CurrentActivationRecord()->environment, 9);
  DagOp(handlers, kNumericInvalidOperation) = N("oops");
  EXPECT_EQ(Raised([&] { SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr, I(0), 0); }),
            "handler returned oops; should return numeric value");
  EXPECT_EQ(RaisedTemplate(), "handler returned %1; should return numeric value");
  EXPECT_EQ(Raised([&] { SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr, I(0), 1); }),
            "type of value returned by handler is wrong");
  // A non-numeric default accepts anything; two names are of the same kind.
  EXPECT_EQ(SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr, N("FAIL"), 0), N("oops"));
  EXPECT_EQ(SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr, N("FAIL"), 1), N("oops"));
  // Complex values: the float-ness of the real parts must agree.
  DAG exactComplex = new3(DagTypeBits(COMPLEX), I(1), I(2));
  DAG floatComplex = new3(DagTypeBits(COMPLEX), SoftFloatOne, SoftFloatOne);
  DagOp(handlers, kNumericInvalidOperation) = exactComplex;
  EXPECT_EQ(SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr,
                               new3(DagTypeBits(COMPLEX), I(3), I(4)), 1),
            exactComplex);
  EXPECT_EQ(Raised([&] { SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr, floatComplex, 1); }),
            "type of value returned by handler is wrong");
}

TEST_F(NumericEvents, ProcedureHandlerGoesThroughTheEvaluator) {
  DAG p = NewProcedure();
  DAG answer = NumericEventHandler(Seq(Eq(N("division_by_zero"), p)));
  EXPECT_EQ(Handler(kNumericDivisionByZero), p);
  ASSERT_TRUE(IsType(answer, EQUATION));
  EXPECT_EQ(DagOp(answer, 1), N("division_by_zero"));
  EXPECT_EQ(DagOp(answer, 2), N("default"));
  // An empty body answers NULL, which is no numeric value.
  EXPECT_EQ(Raised([&] { SignalNumericEvent(kNumericDivisionByZero, N("/"), I(1), I(0), InfinityName(), 0); }),
            "handler returned NULL; should return numeric value");
  EXPECT_EQ(Status(kNumericDivisionByZero), 1);

  eval_test::Outcome made = eval_test::RunStatements("proc(operator, operands, default) 7 end proc;");
  ASSERT_EQ(made.code, 0) << made.text;
  NumericEventHandler(Seq(Eq(N("division_by_zero"), made.result.value)));
  EXPECT_EQ(SignalNumericEvent(kNumericDivisionByZero, N("/"), I(1), I(0), InfinityName(), 0), I(7));
}

TEST_F(NumericEvents, NameOfAProcedureBecomesTheProcedure) {
  DAG p = NewProcedure();
  DAG name = N("myEventHandlerProc");
  DagOp(name, 1) = p;
  NumericEventHandler(Seq(Eq(N("overflow"), name)));
  EXPECT_EQ(Handler(kNumericOverflow), p);
  DagOp(name, 1) = nullptr;
}

TEST_F(NumericEvents, HandlerChangeInsideAProcedureEndsWithIt) {
  DAG outerEnvironment = CurrentActivationRecord()->environment;
  DAG outerHandlers = DagOp(outerEnvironment, 9);
  {
    ProcedureScope scope(N("p"));
    NumericEventHandler(Seq(Eq(N("division_by_zero"), I(5))));
    EXPECT_NE(scope.record.environment, outerEnvironment);
    EXPECT_NE(DagOp(scope.record.environment, 9), outerHandlers);
    EXPECT_EQ(SignalNumericEvent(kNumericDivisionByZero, N("/"), I(1), I(0), InfinityName(), 0), I(5));
    // A called procedure sees the change.
    ProcedureScope inner(N("q"));
    EXPECT_EQ(SignalNumericEvent(kNumericDivisionByZero, N("/"), I(1), I(0), InfinityName(), 0), I(5));
  }
  EXPECT_EQ(CurrentActivationRecord()->environment, outerEnvironment);
  EXPECT_EQ(Handler(kNumericDivisionByZero), N("default"));
  EXPECT_EQ(Raised([&] { SignalNumericEvent(kNumericDivisionByZero, N("/"), I(1), I(0), InfinityName(), 0); }),
            "numeric exception: division by zero");
}

TEST_F(NumericEvents, SharedHandlerSequenceIsCopiedInAPrivateVector) {
  DAG outerHandlers = DagOp(CurrentActivationRecord()->environment, 9);
  ProcedureScope scope(N("p"));
  // The vector was made private earlier (another environment word), the handlers not.
  scope.record.environment = ShallowCopyDag(scope.record.environment);
  DAG privateVector = scope.record.environment;
  NumericEventHandler(Seq(Eq(N("overflow"), I(1))));
  EXPECT_EQ(scope.record.environment, privateVector);
  EXPECT_NE(DagOp(privateVector, 9), outerHandlers);
  EXPECT_EQ(DagOp(outerHandlers, kNumericOverflow), N("default"));
}

TEST_F(NumericEvents, HandlerChangeClearsTheEvalfRememberTable) {
  DAG evalf = N("evalf");
  DAG saved = DagOp(evalf, 1);
  // Word 4 of the procedure: the table itself (as the evaluator stores it),
  // or a holder {stamp, table}.
  for (bool behindHolder : {false, true}) {
    SCOPED_TRACE(behindHolder ? "holder {stamp, table}" : "table in word 4");
    DAG table = newhashtab(8);
    hashinsert((Word)I(1), (Word)I(2), table);
    DagOp(evalf, 1) = NewProcedure(behindHolder ? Seq(I(0), table) : table);
    NumericEventHandler(Seq(Eq(N("overflow"), N("default"))));  // no change: the table stays
    EXPECT_EQ(TableCount(table), 1);
    NumericEventHandler(Seq(Eq(N("overflow"), N("exception"))));
    EXPECT_EQ(TableCount(table), 0);
    NumericEventHandler(Seq(N("default")));
  }
  DagOp(evalf, 1) = saved;
}

TEST_F(NumericEvents, LocationIsTheProcedureName) {
  DAG location = N("NumericEventLocation");
  SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr, UndefinedName(), 0);
  EXPECT_EQ(DagOp(location, 1), EmptyExpseq);
  {
    ProcedureScope scope(N("myproc"));
    SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr, UndefinedName(), 0);
    EXPECT_EQ(DagOp(location, 1), N("myproc"));
  }
  DagOp(location, 1) = nullptr;
}

TEST_F(NumericEvents, HandlerListingAndSettingAll) {
  DAG all = NumericEventHandler(Seq());
  ASSERT_TRUE(IsType(all, EXPSEQ));
  ASSERT_EQ(DagLength(all), 7u);
  for (int kind = 1; kind <= kNumericEventCount; kind++) {
    DAG e = DagOp(all, kind);
    ASSERT_TRUE(IsType(e, EQUATION));
    EXPECT_EQ(DagOp(e, 1), N(kEventNames[kind]));
    EXPECT_EQ(DagOp(e, 2), N("default"));
  }
  DAG before = NumericEventHandler(Seq(N("exception")));
  EXPECT_EQ(DagOp(DagOp(before, 3), 2), N("default"));  // the handlers before the change
  for (int kind = 1; kind <= kNumericEventCount; kind++) EXPECT_EQ(Handler(kind), N("exception"));
  // A name asks, several arguments answer in order.
  DAG answers = NumericEventHandler(Seq(N("overflow"), Eq(N("inexact"), I(3)), N("inexact")));
  ASSERT_TRUE(IsType(answers, EXPSEQ));
  EXPECT_EQ(DagOp(answers, 1), N("exception"));
  EXPECT_EQ(DagOp(DagOp(answers, 2), 2), N("exception"));
  EXPECT_EQ(DagOp(answers, 3), I(3));
  EXPECT_EQ(NumericEventHandler(Seq(N("overflow"))), N("exception"));
}

TEST_F(NumericEvents, HandlerMessages) {
  struct Case {
    DAG args;
    const char *message;
  } cases[] = {
      {Seq(N("foo")), "invalid event name: `foo`"},
      {Seq(Eq(N("bar"), N("default"))), "invalid event name: `bar`"},
      {Seq(Eq(I(1), N("default"))), "event name=action expected"},
      {Seq(I(7)), "event name or name=action expected"},
      {Seq(strinstall("overflow")), "event name or name=action expected"},
      {Seq(Eq(N("overflow"), strinstall("x"))), "procedure, `default`, or `exception` expected for event handler"},
      {Seq(Eq(N("overflow"), N("someName"))), "procedure, `default`, or `exception` expected for event handler"},
  };
  for (const Case &c : cases) EXPECT_EQ(Raised([&] { NumericEventHandler(c.args); }), c.message);
  Raised([&] { NumericEventHandler(Seq(N("foo"))); });
  EXPECT_EQ(RaisedTemplate(), "invalid event name: `%1`");
  for (int kind = 1; kind <= kNumericEventCount; kind++) EXPECT_EQ(Handler(kind), N("default"));
}

TEST_F(NumericEvents, StatusQueryAndClear) {
  SetNumericEventStatus(kNumericOverflow, 1);
  SignalNumericEvent(kNumericInvalidOperation, N("f"), I(1), nullptr, UndefinedName(), 0);
  DAG before = NumericStatus(Seq(N("false")));
  ASSERT_EQ(DagLength(before), 7u);
  for (int kind = 1; kind <= kNumericEventCount; kind++) {
    bool set = kind == kNumericOverflow || kind == kNumericInvalidOperation;
    EXPECT_EQ(DagOp(DagOp(before, kind), 1), N(kEventNames[kind]));
    EXPECT_EQ(DagOp(DagOp(before, kind), 2), N(set ? "true" : "false")) << kind;
  }
  DAG after = NumericStatus(Seq());
  for (int kind = 1; kind <= kNumericEventCount; kind++) EXPECT_EQ(DagOp(DagOp(after, kind), 2), N("false"));
  DAG answer = NumericStatus(Seq(Eq(N("underflow"), N("true"))));
  EXPECT_EQ(DagOp(answer, 1), N("underflow"));
  EXPECT_EQ(DagOp(answer, 2), N("false"));
  EXPECT_EQ(Status(kNumericUnderflow), 1);
  EXPECT_EQ(NumericStatus(Seq(N("underflow"))), N("true"));
  NumericStatus(Seq(Eq(N("underflow"), N("false"))));
  EXPECT_EQ(Status(kNumericUnderflow), 0);
}

TEST_F(NumericEvents, StatusMessages) {
  struct Case {
    DAG args;
    const char *message;
  } cases[] = {
      {Seq(Eq(I(3), N("true"))), "event name=value expected"},
      {Seq(Eq(N("overflow"), I(3))), "true or false expected for event value"},
      {Seq(Eq(N("nosuch"), N("true"))), "invalid event name: `nosuch`"},
      {Seq(N("nosuch")), "invalid event name: `nosuch`"},
      {Seq(I(3)), "event name or name=value expected"},
  };
  for (const Case &c : cases) EXPECT_EQ(Raised([&] { NumericStatus(c.args); }), c.message);
}

TEST_F(NumericEvents, NumericEventBuiltin) {
  DAG operands = List(Seq(I(1), I(2)));
  EXPECT_EQ(NumericEvent(Seq(N("invalid_operation"), N("f"), operands, I(7))), I(7));
  EXPECT_EQ(Status(kNumericInvalidOperation), 1);
  EXPECT_EQ(Raised([&] { NumericEvent(Seq(N("overflow"), N("f"), operands, I(7))); }),
            "numeric exception: overflow");
  // Inside a procedure, two arguments name the procedure and its arguments.
  ProcedureScope scope(N("myproc"), Seq(I(4), I(5)));
  EXPECT_EQ(NumericEvent(Seq(N("inexact"), I(9))), I(9));
  EXPECT_EQ(Status(kNumericInexact), 1);
}

TEST_F(NumericEvents, NumericEventMessages) {
  DAG operands = List(Seq(I(1)));
  struct Case {
    DAG args;
    const char *message;
  } cases[] = {
      {Seq(N("overflow"), N("x")), "event name, operation, operands, and default expected"},
      {Seq(), "event name, operation, operands, and default expected"},
      {Seq(N("overflow"), N("f"), operands), "event name, operation, operands, and default expected"},
      {Seq(I(1), N("x")), "symbol expected for event name"},
      {Seq(N("oops"), N("x")), "invalid event name: `oops`"},
      {Seq(N("overflow"), I(2), operands, I(0)), "symbol expected for operation"},
      {Seq(N("overflow"), N("f"), I(1), I(0)), "list expected for operands"},
  };
  for (const Case &c : cases) EXPECT_EQ(Raised([&] { NumericEvent(c.args); }), c.message);
}

TEST_F(NumericEvents, SequenceFormTakesItsDefault) {
  DAG sequence = Seq(N("f"), List(Seq(I(1))), I(42));
  EXPECT_EQ(SignalNumericEvent(kNumericInvalidOperation, sequence, nullptr, nullptr, nullptr, 0), I(42));
  // Under default handling the sequence's default is taken again, over an explicit one.
  EXPECT_EQ(SignalNumericEvent(kNumericInvalidOperation, sequence, nullptr, nullptr, I(1), 0), I(42));
}

TEST_F(NumericEvents, TextOperationEntry) {
  EXPECT_EQ(SignalNumericEvent(kNumericInvalidOperation, "+", Seq(InfinityName(), I(-1)), UndefinedName(), state),
            UndefinedName());
  EXPECT_EQ(SignalNumericEvent(kNumericInvalidOperation, "f", List(Seq(I(1), I(2), I(3))), I(6), state), I(6));
  EXPECT_EQ(SignalNumericEvent(kNumericInvalidOperation, "g", I(1), I(5), state), I(5));
  EXPECT_EQ(Raised([&] { SignalNumericEvent(kNumericDivisionByZero, "/", Seq(I(1), I(0)), InfinityName(), state); }),
            "numeric exception: division by zero");
}

DAG SignalOverflowOf(DAG x) {
  return SignalNumericEvent(kNumericOverflow, naminstall("f"), x, nullptr, UndefinedName(), 0);
}
DAG RaiseAlways(DAG x) { KernelException("stop here %1", x); }
DAG SignalTwo(DAG x, DAG y) {
  return SignalNumericEvent(kNumericDivisionByZero, naminstall("f"), x, y, InfinityName(), 0);
}

// An events-off call made while events are already off: the rest of the
// outer computation must stay silent.
DAG NestedEventsOff(DAG x) {
  CallWithNumericEventsOff(SignalOverflowOf, x);
  return SignalOverflowOf(x);
}
DAG NestedRaise(DAG x) {
  RunTrapped([&] { CallWithNumericEventsOff(RaiseAlways, x); });
  return SignalOverflowOf(x);
}

TEST_F(NumericEvents, CallsWithEventsOffNest) {
  EXPECT_EQ(Raised([&] { EXPECT_EQ(CallWithNumericEventsOff(NestedEventsOff, I(1)), UndefinedName()); }), "");
  EXPECT_EQ(Raised([&] { EXPECT_EQ(CallWithNumericEventsOff(NestedRaise, I(1)), UndefinedName()); }), "");
  EXPECT_EQ(state->numericEventsOn, 1u);
  EXPECT_EQ(Status(kNumericOverflow), 0);
}

TEST_F(NumericEvents, CallsWithEventsOff) {
  EXPECT_EQ(CallWithNumericEventsOff(SignalOverflowOf, I(1)), UndefinedName());
  EXPECT_EQ(state->numericEventsOn, 1u);
  EXPECT_EQ(Status(kNumericOverflow), 0);
  EXPECT_EQ(CallWithNumericEventsOff2(SignalTwo, I(1), I(0)), InfinityName());
  EXPECT_EQ(Status(kNumericDivisionByZero), 0);
  // An error leaving the function turns the events back on.
  EXPECT_EQ(Raised([&] { CallWithNumericEventsOff(RaiseAlways, I(3)); }), "stop here 3");
  EXPECT_EQ(state->numericEventsOn, 1u);
  // And signals are handled again.
  EXPECT_EQ(Raised([&] { SignalOverflowOf(I(1)); }), "numeric exception: overflow");
}

TEST_F(NumericEvents, InexactEventHasNoSpecialCases) {
  EXPECT_EQ(SignalInexactEvent(N("f"), I(1), nullptr, I(0), 0), I(0));
  EXPECT_EQ(Status(kNumericInexact), 1);
  NumericEventHandler(Seq(Eq(N("inexact"), SoftFloatOne)));
  // An overflow with a float default is handed to the inexact handler.
  EXPECT_EQ(SignalNumericEvent(kNumericOverflow, N("f"), I(1), nullptr, SoftFloatInfinity, 1), SoftFloatOne);
}

TEST_F(NumericEvents, DefaultEnvironmentVector) {
  DAG environment = state->baseActivation.environment;
  ASSERT_TRUE(IsType(environment, EXPSEQ));
  ASSERT_EQ(DagLength(environment), 11u);
  EXPECT_EQ(DagOp(environment, 1), I(10));
  EXPECT_EQ(DagOp(environment, 2), N("deduced"));
  EXPECT_EQ(DagOp(environment, 3), N("nearest"));
  EXPECT_EQ(DagOp(environment, 4), I(6));
  EXPECT_EQ(DagOp(environment, 5), N("modp"));
  EXPECT_EQ(DagOp(environment, 8), nullptr);
  DAG handlers = DagOp(environment, 9);
  ASSERT_TRUE(IsType(handlers, EXPSEQ));
  ASSERT_EQ(DagLength(handlers), 7u);
  for (int kind = 1; kind <= kNumericEventCount; kind++) EXPECT_EQ(DagOp(handlers, kind), N("default"));
  EXPECT_EQ(DagOp(environment, 10), N("false"));
}

}  // namespace
