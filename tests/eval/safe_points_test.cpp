// Loops inside the kernel that run no statement of their own (the
// evaluator's and evalf's walks, the exact division, the printer) answer a pending interrupt at their own
// safe points, as a statement boundary would.
#include <gtest/gtest.h>

#include "expression_eval_support.h"
#include "numbers/numbers.h"
#include "poly/poly.h"

namespace {

using namespace evaltest;

TEST(SafePoints, LoopsWithoutStatementsAnswerAPendingInterrupt) {
  struct Case {
    const char *name;
    DAG (*run)(DAG);
    const char *operand;
  };
  const Case cases[] = {
      {"eval", [](DAG x) { return eval(x, nullptr, State()); }, "[[a, f(b)], [a + b, 1]]"},
      {"evalf", [](DAG x) { return EvalFloat(x); }, "[[1, 1], [1, 1]]"},
      {"exact division", [](DAG x) { return ExactQuotient(x, P("x - 1")); }, "x^40 - 1"},
      {"printer", [](DAG x) { return strinstall(Show(x).c_str()); }, "[[1, 1], [1, 1]]"},
  };
  for (const Case &c : cases) {
    DAG x = P(c.operand);
    DAG value = nullptr;
    EXPECT_EQ(RunTrapped([&] { value = c.run(x); }), 0) << c.name;
    EXPECT_NE(value, nullptr) << c.name;
    // Asked for by the event word (a signal), or by the front end's answer,
    // which the safe point takes as a statement boundary does.
    for (bool frontEnd : {false, true}) {
      if (frontEnd)
        InterruptAnswer.store(0);
      else
        SetEventBits(kEventInterrupt);
      int code = RunTrapped([&] { c.run(x); });
      ClearEventBits(kEventInterrupt);
      EXPECT_EQ(code, kJumpError) << c.name << frontEnd;
      EXPECT_STREQ(LastErrorMessage(State()), "interrupted") << c.name << frontEnd;
      EXPECT_EQ(InterruptAnswer.load(), -1) << c.name;
      InterruptAnswer.store(-1);
      State()->ErrorKind = kErrorOrdinary;
    }
  }
}

// The printer keeps an ordinary error of its own (it reports it and ends the
// print), but passes an interrupt on: the computation that prints ends too.
TEST(SafePoints, PrintingPassesAnInterruptOnAndKeepsNoText) {
  Sink sink;
  SetEventBits(kEventInterrupt);
  int code = RunTrapped([&] { PrintKovra(P("[1, 2]"), PutChar, PutError, 0, 0, nullptr, &sink); });
  ClearEventBits(kEventInterrupt);
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(State()->ErrorKind, kErrorInterrupted);
  EXPECT_EQ(sink.text, "");
  State()->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(Show(P("[1, 2]")), "[1, 2]");
}

}  // namespace
