// The statement executor through parsed statements: values and history, if,
// statement sequences, multiple assignment, loops with break and next, and
// the messages of its statements.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "statement_test_support.h"

namespace {

using eval_test::Eval;
using eval_test::RunStatements;

TEST(Statements, IfChoosesTheFirstTrueBranch) {
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"if 1 < 2 then 10 else 20 end if;", "10"},
      {"if 2 < 1 then 10 else 20 end if;", "20"},
      {"if 2 < 1 then 10 elif 3 < 4 then 30 else 20 end if;", "30"},
      {"if FAIL then 10 else 20 end if;", "20"},
      {"if 2 < 1 then 10 end if;", "NULL"},
      {"if true and not false then 1 else 2 end if;", "1"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
}

TEST(Statements, UndecidedConditionRaises) {
  std::string error = Eval("if zz < 1 then 1 end if;");
  EXPECT_EQ(error.rfind("error: cannot determine if this expression is true or false: ", 0), 0u) << error;
}

TEST(Statements, SequenceStopsAtReturnAndGivesCode2) {
  eval_test::Outcome out = RunStatements("return 3, 4;");
  EXPECT_EQ(out.result.code, kResultReturn);
  EXPECT_EQ(eval_test::Text(CurrentThreadState()->PendingControl), "3, 4");
  out = RunStatements("return 5;");
  EXPECT_EQ(eval_test::Text(CurrentThreadState()->PendingControl), "5");
  out = RunStatements("break;");
  EXPECT_EQ(out.result.code, kResultLoopControl);
  EXPECT_TRUE(IsType(CurrentThreadState()->PendingControl, BREAK));
}

TEST(Statements, HistoryShiftsOnlyWithKeepHistory) {
  ActivationRecord *top = CurrentEvalActivation(CurrentThreadState());
  RunStatements("7;", KeepHistory | TopLevel);
  RunStatements("8;", KeepHistory | TopLevel);
  EXPECT_EQ(eval_test::Text(top->percent1), "8");
  EXPECT_EQ(eval_test::Text(top->percent2), "7");
  // A value without history: _NO%%%(v) at top level gives v and leaves % alone.
  EXPECT_EQ(Eval("`_NO%%%`(9);", KeepHistory | TopLevel), "9");
  EXPECT_EQ(eval_test::Text(top->percent1), "8");
  // NULL sets _ans but does not shift %.
  RunStatements("if false then 1 end if;", KeepHistory | TopLevel);
  EXPECT_EQ(eval_test::Text(top->percent1), "8");
  EXPECT_EQ(top->ans, EmptyExpseq);
}

TEST(Statements, MultipleAssignment) {
  EXPECT_EQ(Eval("ma, mb := 1, 2;"), "1, 2");
  EXPECT_EQ(Eval("ma + mb;"), "3");
  EXPECT_EQ(Eval("ma, mb := 1, 2, 3;"),
            "error: mismatched multiple assignment of 2 variables on the left side and 3 values on the right side");
  EXPECT_EQ(Eval("ma, mb := 5;"),
            "error: mismatched multiple assignment of 2 variables on the left side and 1 value on the right side");
  EXPECT_EQ(Eval("mq, mr := mq + 1, 2;", TopLevel), "error: recursive assignment");
}

TEST(Statements, StatementMessages) {
  EXPECT_EQ(Eval("save \"f.txt\";"), "error: must specify names to save");
  EXPECT_EQ(Eval("save sx, 3;"), "error: last argument to save must be a file or library name");
  EXPECT_EQ(Eval("error \"bad %1 thing\", 7;"), "error: bad 7 thing");
}

TEST(Loops, CountingLoops) {
  EXPECT_EQ(Eval("ls := 0; for li from 1 to 10 do ls := ls + li end do; ls;"), "55");
  EXPECT_EQ(Eval("li;"), "11");
  EXPECT_EQ(Eval("ls := 0; for li from 10 by -3 to 1 do ls := ls + li end do; ls;"), "22");
  EXPECT_EQ(Eval("ls := 0; for li to 100 while li < 5 do ls := ls + li end do; ls;"), "10");
  EXPECT_EQ(Eval("ls := 0; for li do ls := ls + li; if li = 4 then break end if end do; ls;"), "10");
  EXPECT_EQ(Eval("ls := 0; for li to 6 do if li = 2 or li = 4 or li = 6 then next end if; ls := ls + li end do; ls;"), "9");
  EXPECT_EQ(Eval("ls := 0; lk := 0; while lk < 3 do lk := lk + 1; ls := ls + lk end do; ls;"), "6");
  EXPECT_EQ(Eval("ls := 0; do ls := ls + 1 until ls >= 4; ls;"), "4");
}

TEST(Loops, ContainerLoops) {
  EXPECT_EQ(Eval("ls := 0; for lx in [1, 2, 3] do ls := ls + lx end do; ls;"), "6");
  EXPECT_EQ(Eval("ls := 0; for lx in {5, 7} do ls := ls + lx end do; ls;"), "12");
  EXPECT_EQ(Eval("ls := 0; for lj, lx in [4, 5] do ls := ls + lj * lx end do; ls;"), "14");
}

TEST(Loops, BreakInsideTryReachesTheLoop) {
  EXPECT_EQ(Eval("ls := 0; for li to 5 do try if li = 3 then break end if; ls := ls + li catch: end try end do; ls;"),
            "3");
}

TEST(Loops, BreakOutsideLoopInProcedure) {
  EXPECT_EQ(Eval("lp := proc() break end proc; lp();"), "error: break outside of loop");
}

}  // namespace

namespace {

// An interrupt requested by the front end takes effect at the next statement
// boundary as the uncatchable "interrupted" (error kind 2): a try does not
// catch it, but its finally clause runs.
// The front-end link's poll caches its answer where the executor looks.
TEST(Statements, TheFrontEndsCachedInterruptEndsTheNextStatement) {
  _ThreadLocalData *state = CurrentThreadState();
  FrontEndInterruptAnswer.store(0);
  EXPECT_EQ(eval_test::Eval("1;"), "error: interrupted");
  EXPECT_EQ(FrontEndInterruptAnswer.load(), -1);
  state->ErrorKind = 0;
  EXPECT_EQ(eval_test::Eval("2;"), "2");
}

TEST(Statements, InterruptAtStatementBoundary) {
  _ThreadLocalData *state = CurrentThreadState();
  eval_test::Eval("sif := 0;");
  InterruptAnswer.store(0);
  std::string text = eval_test::Eval("try 1 catch: 2 finally sif := 1 end try;");
  EXPECT_EQ(text, "error: interrupted");
  EXPECT_EQ(InterruptAnswer.load(), -1);
  EXPECT_EQ(eval_test::Eval("sif;"), "0");  // the interrupt came before the try began
  state->ErrorKind = 0;
}

// An interrupt requested while a recursion whose body is an if with
// expression branches runs, or a loop whose body assigns a sum (statements
// whose nested levels run in place), is acted on at the next statement.
TEST(Statements, InterruptReachesNestedStatementsInPlace) {
  _ThreadLocalData *state = CurrentThreadState();
  eval_test::Eval("irf := proc(n) if n < 2 then n else irf(n-1) + irf(n-2) end if end proc:");
  eval_test::Eval("irl := proc() local s, i; s := 0; for i to 10^8 do s := s + i end do; s end proc:");
  for (const char *call : {"irf(32);", "irl();"}) {
    std::thread request([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      InterruptAnswer.store(0);
    });
    std::string text = eval_test::Eval(call);
    request.join();
    EXPECT_EQ(text, "error: interrupted") << call;
    EXPECT_EQ(InterruptAnswer.load(), -1);
    state->ErrorKind = 0;
  }
}

// An interrupt requested while a top-level loop stores rows of words in a
// global (passes that keep their tests from one pass to the next) is acted
// on at the next pass's statement: the counter is stored, the global holds
// the row of the pass before.
TEST(Statements, InterruptReachesATopLevelListLoop) {
  _ThreadLocalData *state = CurrentThreadState();
  const int flags = TopLevel | KeepHistory;
  // As the loop would leave them, should the interrupt come before its first pass.
  eval_test::Eval("iqk := 1: iqx := [0, 1, 0]:", flags);
  std::thread request([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    InterruptAnswer.store(0);
  });
  std::string text = eval_test::Eval("for iqk to 10^8 do iqx := [iqk, iqk + 1, iqk^2] end do:", flags);
  request.join();
  EXPECT_EQ(text, "error: interrupted");
  EXPECT_EQ(InterruptAnswer.load(), -1);
  state->ErrorKind = 0;
  EXPECT_EQ(eval_test::Eval("iqk - iqx[1], iqx[2] - iqk, iqx[3] - iqx[1]^2, %[1] - iqx[1];", flags), "1, 0, 0, 0");
}

// The CPU time limit ends a loop with "time expired" and disarms itself.
TEST(Statements, TimeLimitEndsALoop) {
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(5, state);
  std::string text = eval_test::Eval("stl := 0; do stl := stl + 1 end do;");
  EXPECT_EQ(text, "error: time expired");
  EXPECT_EQ(state->timeLimitDeadline, 0u);
}

// It ends a top-level loop storing rows of words in a global as well.
TEST(Statements, TimeLimitEndsATopLevelListLoop) {
  _ThreadLocalData *state = CurrentThreadState();
  SetTimeLimit(5, state);
  std::string text = eval_test::Eval("for stk to 10^9 do stx := [stk, stk + 1] end do:", TopLevel | KeepHistory);
  EXPECT_EQ(text, "error: time expired");
  EXPECT_EQ(state->timeLimitDeadline, 0u);
}

}  // namespace

namespace {

// Under a graphical front end stop only warns and the statement's value is NULL.
TEST(Statements, StopUnderGraphicalInterfaceWarns) {
  _ThreadLocalData *state = CurrentThreadState();
  int saved = CharacterInterface;
  CharacterInterface = 0;
  ClearRecordedWarnings();
  DAG stop = new1(DagTypeBits(STOP));
  StatementResult r;
  int code = RunTrapped([&] { ExecuteStatement(&r, stop, 0, state); });
  CharacterInterface = saved;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(r.code, kResultValue);
  EXPECT_EQ(r.value, EmptyExpseq);
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "done/quit/stop disabled.  Please use File->Close");
  EXPECT_EQ(RecordedWarningAt(0).level, 1);
}

// A time limit that expires inside a try body is not caught, but the finally
// clause still runs (a finally runs on every way out).
TEST(Statements, TimeLimitInsideTryRunsFinally) {
  _ThreadLocalData *state = CurrentThreadState();
  eval_test::Eval("stt := 0;");
  SetTimeLimit(5, state);
  EXPECT_EQ(eval_test::Eval("try do 1 end do catch: stt := 2 finally stt := 1 end try;"), "error: time expired");
  EXPECT_EQ(eval_test::Eval("stt;"), "1");
}

// A procedure with option procname reports its caller's procname.
TEST(Statements, ProcnameOptionBlamesTheCaller) {
  _ThreadLocalData *state = CurrentThreadState();
  eval_test::Eval("sppn := proc() option procname; error \"raised\" end proc; spcall := proc() sppn() end proc;");
  EXPECT_EQ(eval_test::Eval("spcall();"), "error: raised");
  DAG exception = LastException(state);
  ASSERT_TRUE(IsType(exception, EXPSEQ));
  EXPECT_EQ(DagOp(exception, 1), naminstall("spcall"));
}

}  // namespace

namespace {

// With the Evaluator hook set, top-level expressions go through it.
TEST(Statements, EvaluatorHookAppliesToExpressions) {
  _ThreadLocalData *state = CurrentThreadState();
  eval_test::Eval("sehook := proc(e) [e] end proc;");
  state->EvaluatorHook = DagOp(naminstall("sehook"), 1);
  state->EvaluatorHookActive = 1;
  std::string hooked = eval_test::Eval("2 + 3;", UseEvaluatorHook);
  std::string plain = eval_test::Eval("2 + 3;");
  state->EvaluatorHook = nullptr;
  state->EvaluatorHookActive = 0;
  EXPECT_EQ(hooked, "[5]");
  EXPECT_EQ(plain, "5");
}

}  // namespace
