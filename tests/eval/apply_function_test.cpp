// Function application: quoted heads, calls of unassigned names, non-procedure
// heads ((f + g)(x), numbers, strings, lists), inert calls, procedures reached
// through tables, overloads, evalapply, and the relation arithmetic hand-over.
#include <gtest/gtest.h>

#include "expression_eval_support.h"
#include "library/library.h"

namespace {

using namespace evaltest;

class ApplyFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetGlobal("afx", I(2)); }
  void TearDown() override {
    for (const char *n : {"afx", "aff", "afg", "aft", "afo", "afself"}) SetGlobal(n, nullptr);
  }
};

TEST_F(ApplyFunctionTest, NonProcedureHeads) {
  struct Case {
    const char *text, *expected;
  } cases[] = {
      {"'aff'(afx)", "aff(2)"},
      {"aff(afx)", "aff(2)"},
      {"3(afx)", "3"},
      {"(aff + afg)(afx)", "aff(2)+afg(2)"},
      {"[aff, afg](afx)", "[aff(2), afg(2)]"},
      {"\"s\"(afx)", "\"s\"(2)"},
      {"(aff = afg)(afx)", "aff(2) = afg(2)"},
      {"(2*aff)(afx)", "2*aff(2)"},
  };
  for (const Case &c : cases) EXPECT_EQ(EvalText(c.text), c.expected) << c.text;
}

TEST_F(ApplyFunctionTest, ArgumentsEvaluatedAndSimplifiedOnce) {
  DAG call = P("aff(1, afg)");
  EXPECT_EQ(eval(call, nullptr, State()), call) << "no allocation when nothing changes";
}

TEST_F(ApplyFunctionTest, InertCallsKeepTheirArgumentsEvaluated) {
  DAG call = newFUNCTION(N("aff"), Seq({N("afx")}));
  DAG inert = new4(DagTypeBits(FUNCTION), N("aff"), Seq({N("afx")}), Seq({N("inert")}));
  (void)call;
  EXPECT_EQ(EvalShow(inert), "aff(2)");
}

TEST_F(ApplyFunctionTest, ProceduresAreInvokedByName) {
  SetGlobalText("aff", "proc(y) y + 1 end proc");
  EXPECT_EQ(EvalText("aff(afx)"), "3");
}

TEST_F(ApplyFunctionTest, ProcedureReachedThroughATableRunsWithThatProcname) {
  DAG t = new4(DagTypeBits(TABLE), nullptr, N("false"), newhashtab(8));
  hashinsert((Word)I(1), (Word)P("proc() procname end proc"), DagOp(t, 3));
  SetGlobal("aft", t);
  EXPECT_EQ(EvalText("aft[1]()"), "aft[1]");
}

TEST_F(ApplyFunctionTest, CallsOfFunctionCallsGoToEvalapply) {
  static int calls = 0;
  calls = 0;
  auto routine = [](DAG args, void *) -> DAG {
    calls++;
    return new3(DagTypeBits(EXPSEQ), DagOp(args, 1), DagOp(args, 2));
  };
  ASSERT_TRUE(RegisterLibraryRoutine("", "evalapply", routine, nullptr));
  EXPECT_EQ(EvalText("(aff(1))(afx)"), "aff(1), [2]");
  EXPECT_EQ(calls, 1);
  UnregisterLibraryRoutine("", "evalapply");
}

TEST_F(ApplyFunctionTest, LibraryRoutinesAreNamesWithProcedureValues) {
  SetGlobalText("evalapply", "proc(h, L) [h, L] end proc");
  EXPECT_EQ(EvalText("(aff(1))(afx)"), "[aff(1), [2]]");
  SetGlobal("evalapply", nullptr);
  EXPECT_EQ(EvalText("(aff(1))(afx)"), "error: evalapply: attempt to call evalapply failed; function does not exist");
}

TEST_F(ApplyFunctionTest, RelationsInSumsGoToTheLibrary) {
  static int calls = 0;
  calls = 0;
  auto routine = [](DAG args, void *) -> DAG {
    calls++;
    return I(42);
  };
  ASSERT_TRUE(RegisterLibraryRoutine("simpl/", "relopsum", routine, nullptr));
  SetGlobalText("aff", "a = b");
  EXPECT_EQ(EvalText("aff + 1"), "42");
  EXPECT_EQ(calls, 1);
  UnregisterLibraryRoutine("simpl/", "relopsum");
}

TEST_F(ApplyFunctionTest, OverloadedProcedureChoosesByParameterTypes) {
  // An overloaded procedure: a PROC whose body is the flagged candidate list.
  DAG shell = ShallowCopyDag(P("proc() 0 end proc"));
  DAG candidates = Seq({P("proc(a::integer) option overload; `int` end proc"),
                        P("proc(a::name) option overload; `nam` end proc")});
  DAG list = new2(DagTypeBits(LIST), candidates);
  list[0] |= HeaderBit(41);
  DagOp(shell, 5) = list;
  SetGlobal("aff", shell);
  EXPECT_EQ(EvalText("aff(3)"), "int");
  EXPECT_EQ(EvalText("aff(y)"), "nam");
  std::string none = EvalText("aff(1.5)");
  EXPECT_EQ(none.rfind("error: invalid input: no implementation of aff matches the arguments in call, ", 0), 0u)
      << none;
}

TEST_F(ApplyFunctionTest, OverloadTakesAPlainCandidateAtOnce) {
  DAG shell = ShallowCopyDag(P("proc() 0 end proc"));
  DAG candidates = Seq({P("proc(a::string) option overload; `str` end proc"), P("proc(a) [`plain`, procname] end proc")});
  DAG list = new2(DagTypeBits(LIST), candidates);
  list[0] |= HeaderBit(41);
  DagOp(shell, 5) = list;
  SetGlobal("afo", shell);
  EXPECT_EQ(EvalText("afo(\"s\")"), "str");
  EXPECT_EQ(EvalText("afo(3)"), "[plain, afo]") << "the plain candidate runs under the name called";
  DAG empty = ShallowCopyDag(shell);
  DAG none = new2(DagTypeBits(LIST), EmptyExpseq);
  none[0] |= HeaderBit(41);
  DagOp(empty, 5) = none;
  SetGlobal("afo", empty);
  EXPECT_EQ(EvalText("afo(3)"), "error: empty binding list");
}

TEST_F(ApplyFunctionTest, CallseqOnlyCandidatesGiveWayOnlyToTheirOwnErrors) {
  SetGlobalText("afg", "proc() error \"invalid input: deep\" end proc");
  auto overloaded = [](const char *first) {
    DAG shell = ShallowCopyDag(P("proc() 0 end proc"));
    DAG list = new2(DagTypeBits(LIST), Seq({P(first), P("proc(a) `second` end proc")}));
    list[0] |= HeaderBit(41);
    DagOp(shell, 5) = list;
    return shell;
  };
  SetGlobal("afo", overloaded("proc(a::integer, b::{name, list}) option overload(callseq_only); error \"invalid input: own\" end proc"));
  EXPECT_EQ(EvalText("afo(1)"), "second") << "its own error: the next candidate";
  SetGlobal("afo", overloaded("proc(a::integer, b::{name, list}) option overload(callseq_only); afg() end proc"));
  EXPECT_EQ(EvalText("afo(1)"), "error: invalid input: deep") << "an error of another procedure is raised";
}

}  // namespace
