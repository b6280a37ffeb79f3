// try, catch and finally through parsed statements, catch-string matching on
// its own, and the kernel traps CallTrappingErrors and EvalTrappingControlFlow.
#include <gtest/gtest.h>

#include "statement_test_support.h"

namespace {

using eval_test::Eval;

DAG S(const char *t) { return strinstall(t); }
DAG Seq(std::initializer_list<DAG> xs) {
  DAG s = newl2(xs.size() + 1, DagTypeBits(EXPSEQ));
  Word i = 1;
  for (DAG x : xs) DagOp(s, i++) = x;
  return s;
}

TEST(CatchStrings, PrefixOfTheTemplate) {
  struct Case {
    DAG strings, message;
    bool matches;
  } cases[] = {
      {S("ab"), S("abc"), true},
      {S("abd"), S("abc"), false},
      {S(""), S("abc"), true},
      {EmptyExpseq, S("anything"), true},
      {Seq({S("x"), S("ab")}), S("abc"), true},
      {Seq({S("x"), S("y")}), S("abc"), false},
      {naminstall("ab"), S("abc"), true},
      {S("a"), ImmediateInt(3), false},
      {S("a"), Seq({S("zz"), S("ab")}), true},
      {S("invalid input: %1"), S("invalid input: %1 expects"), true},
      {ImmediateInt(1), S("1"), false},
  };
  for (const Case &c : cases) EXPECT_EQ(MatchesCatchString(c.strings, c.message), c.matches);
}

TEST(Try, CatchClausesByString) {
  EXPECT_EQ(Eval("try error \"abc\" catch \"ab\": 1 catch: 2 end try;"), "1");
  EXPECT_EQ(Eval("try error \"abc\" catch \"abd\": 1 catch: 2 end try;"), "2");
  EXPECT_EQ(Eval("try error \"abc\" catch \"zz\": 1 end try;"), "error: abc");
  // The template is compared, not the formatted message.
  EXPECT_EQ(Eval("try error \"bad %1\", 5 catch \"bad %1\": 7 end try;"), "7");
  EXPECT_EQ(Eval("try 5 catch: 6 end try;"), "5");
}

TEST(Try, FinallyRunsOnEveryWayOut) {
  EXPECT_EQ(Eval("tf := 0; try 1 finally tf := tf + 1 end try; tf;"), "1");
  EXPECT_EQ(Eval("tf := 0; try error \"e\" catch: 2 finally tf := tf + 1 end try; tf;"), "1");
  EXPECT_EQ(Eval("tf := 0; try error \"e\" finally tf := tf + 1 end try;"), "error: e");
  EXPECT_EQ(Eval("tf;"), "1");
  // A return in the body returns the value computed before finally ran.
  EXPECT_EQ(Eval("tv := 1; tp := proc() global tv; try return tv finally tv := 2 end try end proc; tp();"), "1");
  EXPECT_EQ(Eval("tv;"), "2");
  // A return inside finally cancels the pending error.
  EXPECT_EQ(Eval("tq := proc() try error \"x\" finally return 9 end try end proc; tq();"), "9");
}

TEST(Try, ErrorInCatchReplacesTheCaughtOne) {
  EXPECT_EQ(Eval("tf := 0; try error \"one\" catch: error \"two\" finally tf := 1 end try;"), "error: two");
  EXPECT_EQ(Eval("tf;"), "1");
  // A bare error in the clause re-raises the caught exception.
  EXPECT_EQ(Eval("try error \"first %1\", 3 catch: error end try;"), "error: first 3");
}

TEST(Try, LastErrorAfterTry) {
  _ThreadLocalData *state = CurrentThreadState();
  WriteErrorName(state->lastexceptionName, nullptr);
  WriteErrorName(state->lasterrorName, nullptr);
  Eval("try 1 catch: 2 end try;");
  EXPECT_EQ(LastException(state), nullptr);
  Eval("try error \"kept\" catch: 2 end try;");
  ASSERT_NE(LastException(state), nullptr);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "kept");
  DAG before = LastException(state);
  Eval("try 1 catch: 2 end try;");
  EXPECT_EQ(LastException(state), before);
}

// An error of a kind no try catches goes through, and its finally clause
// still runs (the finally never swallows it).
TEST(Try, UncatchableKindsRunFinallyAndPass) {
  EXPECT_EQ(Eval("tf := 0; tdeep := proc(n) tdeep(n + 1) end proc; "
                 "try tdeep(1) catch: 5 finally tf := 1 end try;"),
            "error: too many levels of recursion");
  EXPECT_EQ(Eval("tf;"), "1");
}

DAG Raise(DAG) { KernelException("trapped %1", ImmediateInt(4)); }
DAG Pass(DAG x) { return x; }
DAG RaiseInternal(DAG) { notimpl("internal"); }

TEST(KernelTraps, CallTrappingErrors) {
  _ThreadLocalData *state = CurrentThreadState();
  int failed = -1;
  EXPECT_EQ(CallTrappingErrors(Pass, ImmediateInt(3), &failed), ImmediateInt(3));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(LastError(state), nullptr);
  CatchFrame *frame = state->currentCatchFrame;
  EXPECT_EQ(CallTrappingErrors(Raise, nullptr, &failed), nullptr);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(state->currentCatchFrame, frame);
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "trapped %1");
  // Other kinds are not swallowed.
  int code = RunTrapped([&] { CallTrappingErrors(RaiseInternal, nullptr, &failed); });
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(state->ErrorKind, kErrorInternal);
  state->ErrorKind = 0;
}

DAG JumpReturn(DAG) { KernelLongJump(kJumpReturn); }

// A return jumping through the trap leaves no dead frame current: the frame
// at entry is restored, the failure is reported and the jump goes on.
TEST(KernelTraps, ControlFlowThroughCallTrappingErrors) {
  _ThreadLocalData *state = CurrentThreadState();
  int failed = 0;
  CatchFrame *inside = nullptr;
  int32_t count = -7;
  int code = RunTrapped([&] {
    inside = state->currentCatchFrame;
    state->ExpectedResultCount = 3;
    try {
      CallTrappingErrors(JumpReturn, nullptr, &failed);
    } catch (const KernelJump &) {
      count = state->ExpectedResultCount;
      EXPECT_EQ(state->currentCatchFrame, inside);
      throw;
    }
  });
  EXPECT_EQ(code, kJumpReturn);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(count, 3);
  state->ExpectedResultCount = 0;
}

TEST(KernelTraps, EvalTrappingControlFlow) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("tboom := proc() error \"boom %1\", 2 end proc;");
  DAG erring = Simplify(ParseString("tboom();", 1, nullptr, 0), 1, state);
  EXPECT_EQ(eval_test::Text(EvalTrappingControlFlow(erring)), "\"boom %1\", 2");
  EXPECT_STREQ(ErrorTemplate(LastException(state)), "boom %1");
  EXPECT_EQ(state->currentCatchFrame, &state->baseCatchFrame);
  DAG fine = Simplify(ParseString("1 + 2;", 1, nullptr, 0), 1, state);
  EXPECT_EQ(EvalTrappingControlFlow(fine), ImmediateInt(3));
  EXPECT_EQ(LastException(state), nullptr);
}

}  // namespace

namespace {

// The error procedure of temporary Digits changes puts the saved value back
// when an error unwinds, and takes its own entry off the stack.
TEST(KernelTraps, RestoreDigitsOnError) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG environment = PrivateEnvironment(state);
  DAG saved = DagOp(environment, 1);
  int code = RunTrapped([&] {
    PushErrorProc(RestoreDigitsOnError, saved, state);
    DagOp(PrivateEnvironment(state), 1) = ImmediateInt(40);
    KernelException("unwinding");
  });
  EXPECT_EQ(code, kJumpError);
  EXPECT_EQ(DagOp(PrivateEnvironment(state), 1), saved);
  EXPECT_FALSE(HasPendingErrorProcs());
}

}  // namespace
