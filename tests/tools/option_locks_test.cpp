// The adding run of the option-lock analysis (what _savelib runs on each name
// it saves) and the debugger form of text preparation, which the language
// reaches only through the library.
#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "eval/eval.h"
#include "tools/tools.h"

using namespace builtin_test;

namespace {

class OptionLocks : public BuiltinTest {
 protected:
  static void Run(const std::string &text) {
    eval_test::Outcome o = eval_test::RunStatements(text);
    ASSERT_EQ(o.code, 0) << text << ": " << o.text;
  }
  static DAG Options(const char *name) {
    DAG p = GetNameValue(naminstall(name));
    EXPECT_TRUE(IsType(p, PROC)) << name;
    return IsType(p, PROC) ? DagOp(p, 3) : EmptyExpseq;
  }
  // The option sequence's elements after the flag word, printed.
  static std::string Added(const char *name) {
    DAG options = Options(name);
    std::string out;
    for (Word i = 2; IsType(options, EXPSEQ) && i < DagLength(options); i++) out += " " + Print(DagOp(options, i));
    return out;
  }
};

TEST_F(OptionLocks, AppendsLockToSharingProceduresOnly) {
  for (const char *statement : {"al_inc := proc() global al_c; al_c := 1 end proc:", "al_pure := proc(x) x^2 end proc:",
                                "al_ts := proc() option threadsafe; global al_c; al_c := 2 end proc:",
                                "al_env := proc() Digits := 5; _EnvAl := 1 end proc:",
                                "al_mk := proc() local c; c := 0; proc() c := c + 1 end proc end proc:"})
    Run(statement);
  // A call's value assigned through the executor here is not stored: the
  // closure is made and stored directly.
  DAG bump = nullptr;
  ASSERT_EQ(Raised([&] { bump = eval(Parse("al_mk()"), nullptr, CurrentThreadState()); }), "");
  ASSERT_TRUE(IsType(bump, PROC)) << Print(bump);
  PublishNameValue(naminstall("al_bump"), bump);
  struct Case {
    const char *name, *added;
  } cases[] = {
      {"al_inc", " lock"}, {"al_pure", ""}, {"al_ts", ""}, {"al_env", ""}, {"al_bump", " lock"},
  };
  for (const Case &c : cases) {
    Word before = ProcedureOptionWord(Options(c.name));
    AddOptionLocks(naminstall(c.name), false);
    EXPECT_EQ(Added(c.name), c.added) << c.name;
    // The option bits are left as they were.
    EXPECT_EQ(ProcedureOptionWord(Options(c.name)), before) << c.name;
  }
  // Without warnings a procedure already locked is analysed again.
  AddOptionLocks(naminstall("al_inc"), false);
  EXPECT_EQ(Added("al_inc"), " lock lock");
}

TEST_F(OptionLocks, WithWarningsSkipsProceduresDeclaredLocked) {
  Run("wl_p := proc() option lock; global wl_c; wl_c := 1 end proc:");
  std::string before = Print(Options("wl_p"));
  AddOptionLocks(naminstall("wl_p"), true);
  EXPECT_EQ(Print(Options("wl_p")), before);
  AddOptionLocks(naminstall("wl_p"), false);
  EXPECT_NE(Print(Options("wl_p")), before);
}

TEST_F(OptionLocks, ReportingCountsAndLeavesProceduresAlone) {
  Run("rc_a := proc() global rc_c; rc_c := 1 end proc: rc_b := proc(x) x end proc: rc_l := [rc_a, rc_b, rc_a]:");
  OptionLockAnalysis analysis;
  analysis.visited = newhashtab(128);
  analysis.report = false;
  DAG table = nullptr;
  std::string before = Print(Options("rc_a"));
  AnalyseOptionLock(naminstall("rc_l"), naminstall("unknown"), &analysis, &table);
  EXPECT_EQ(analysis.lockedCount, 1);
  EXPECT_EQ(analysis.procedureCount, 2);
  EXPECT_EQ(Print(Options("rc_a")), before);
  EXPECT_EQ(table, nullptr);
}

TEST_F(OptionLocks, DebuggerPreparationRewritesSelections) {
  DAG plain = ParseAndPrepareText("m:-x;", 1, 0, nullptr, 0, 0, 1);
  EXPECT_TRUE(IsType(plain, MEMBER)) << Print(plain);
  DAG call = ParseAndPrepareText("m:-x;", 1, 0, nullptr, 1, 0, 1);
  ASSERT_TRUE(IsType(call, FUNCTION)) << Print(call);
  DAG head = DagOp(call, 1);
  ASSERT_TRUE(IsType(head, PROC));
  EXPECT_EQ(ProcedureBuiltinNumber(ProcedureOptionWord(DagOp(head, 3))), 626);
  EXPECT_EQ(Print(DagOp(call, 2)), "m, \"x\"");
}

}  // namespace
