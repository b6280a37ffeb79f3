// The statement simplifiers on statement DAGs built with the constructors:
// sequences, if statements, loops, next and break, try; statement numbering
// and the blanking of line information inside a procedure scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

namespace {

DAG N(const char *text) { return naminstall(text); }
DAG S(const char *text) { return strinstall(text); }
DAG I(int64_t v) { return ImmediateInt(v); }
template <class... T>
DAG Seq(T... elements) {
  DAG s = new1(DagTypeBits(EXPSEQ));
  for (DAG x : std::initializer_list<DAG>{elements...}) s = Append2(s, x);
  return s;
}
DAG Assign(const char *name, int64_t v) { return new3(DagTypeBits(ASSIGN), N(name), I(v)); }
template <class... T>
DAG Statements(T... statements) {
  DAG s = new1(DagTypeBits(STATSEQ));
  for (DAG x : std::initializer_list<DAG>{statements...}) s = Append2(s, x);
  return s;
}
DAG If2(DAG c, DAG a) { return new3(DagTypeBits(IF), c, a); }
DAG If3(DAG c, DAG a, DAG b) { return new4(DagTypeBits(IF), c, a, b); }
DAG If4(DAG c, DAG a, DAG d, DAG b) { return new5(DagTypeBits(IF), c, a, d, b); }
DAG Break() { return new1(DagTypeBits(BREAK)); }
DAG Break(DAG q) { return new2(DagTypeBits(BREAK), q); }
DAG Next() { return new1(DagTypeBits(NEXT)); }
DAG Next(DAG q) { return new2(DagTypeBits(NEXT), q); }
// Counting loop: variable, from, by, to, while, body, until.
DAG Loop(DAG var, DAG from, DAG by, DAG to, DAG w, DAG body, DAG until) {
  return new8(DagTypeBits(FOR), var, from, by, to, w, body, until);
}
DAG LoopOver(DAG var, DAG body) { return Loop(var, I(1), I(1), I(10), N("true"), body, N("false")); }

// A PROC with line information of `lines` entries (entry k is the STRING "Lk").
DAG NewProcWithLines(int lines) {
  DAG info = new1(DagTypeBits(EXPSEQ));
  for (int k = 0; k < lines; k++) info = Append2(info, S(("L" + std::to_string(k + 1)).c_str()));
  DAG E = EmptyExpseq;
  DAG count = newBinary(2, 0);
  count[1] = 0;
  return new11(DagTypeBits(PROC), E, new2(DagTypeBits(LIST), new1(DagTypeBits(EXPSEQ))), E, E, E, E, E, E, count,
               info);
}

std::vector<std::string> LineEntries(DAG proc) {
  std::vector<std::string> out;
  DAG info = DagOp(proc, 10);
  for (Word i = 1; i < DagLength(info); i++)
    out.push_back(DagOp(info, i) == EmptyExpseq ? "-" : DagText(DagOp(info, i)));
  return out;
}

struct Outcome {
  int code;
  DAG result;
  std::string message;
};

// Simplifies a statement as in the body of proc (or at top level when proc
// is null), with statement position 0.
Outcome SimplifyStatement(DAG statement, DAG proc) {
  _ThreadLocalData *state = CurrentThreadState();
  Outcome out{0, nullptr, ""};
  ClearRecordedWarnings();
  out.code = RunTrapped([&] {
    state->StatementLevel = 0;
    if (proc == nullptr) {
      out.result = Simplify(statement, 1, state);
      return;
    }
    PushSimplifierMark(kProcedureBarrier, state);
    ProcedureScopeGuard scope(proc, 0, state);
    state->StatementLevel = 0;
    out.result = Simplify(statement, 1, state);
    PopSimplifierMark(kProcedureBarrier, state);
  });
  if (out.code != 0) {
    out.message = LastErrorMessage(state);
    ClearSimplifierMarkStack();
  }
  state->StatementLevel = 0;
  return out;
}

TEST(StatementSequences, EmptyAndSingleResults) {
  Outcome all = SimplifyStatement(Statements(Seq(), Seq()), nullptr);
  ASSERT_EQ(all.code, 0);
  EXPECT_EQ(all.result, EmptyExpseq);

  DAG kept = Assign("x", 1);
  Outcome one = SimplifyStatement(Statements(Seq(), kept), nullptr);
  ASSERT_EQ(one.code, 0);
  ASSERT_TRUE(IsType(one.result, ASSIGN));
  EXPECT_EQ(DagOp(one.result, 1), N("x"));

  Outcome two = SimplifyStatement(Statements(Assign("x", 1), Assign("y", 2)), nullptr);
  ASSERT_EQ(two.code, 0);
  ASSERT_TRUE(IsType(two.result, STATSEQ));
  EXPECT_EQ(DagLength(two.result), 3u);
  EXPECT_TRUE(IsSimplified(two.result));
}

TEST(StatementSequences, NestedSequencesAreSpliced) {
  Outcome out = SimplifyStatement(Statements(Assign("a", 1), Statements(Assign("b", 2), Assign("c", 3))), nullptr);
  ASSERT_EQ(out.code, 0);
  ASSERT_TRUE(IsType(out.result, STATSEQ));
  ASSERT_EQ(DagLength(out.result), 4u);
  EXPECT_EQ(DagOp(DagOp(out.result, 3), 1), N("c"));
}

TEST(StatementNumbering, TrueIfKeepsBranchAndBlanksIfAndElse) {
  // Numbers: x:=1 is 1, the IF 2, its branch 3, its else part 4, w:=4 is 5;
  // entry n sits at position n + 1.
  DAG proc = NewProcWithLines(6);
  DAG body = Statements(Assign("x", 1), If3(N("true"), Assign("y", 2), Assign("z", 3)), Assign("w", 4));
  Outcome out = SimplifyStatement(body, proc);
  ASSERT_EQ(out.code, 0) << out.message;
  ASSERT_TRUE(IsType(out.result, STATSEQ));
  ASSERT_EQ(DagLength(out.result), 4u);
  EXPECT_EQ(DagOp(DagOp(out.result, 2), 1), N("y"));
  EXPECT_EQ(LineEntries(proc), (std::vector<std::string>{"L1", "L2", "-", "L4", "-", "L6"}));
}

TEST(StatementNumbering, VanishedStatementIsBlanked) {
  // if false then A end is statement 2 (its branch 3): both entries go.
  DAG proc = NewProcWithLines(5);
  DAG body = Statements(Assign("x", 1), If2(N("false"), Assign("y", 2)), Assign("w", 4));
  Outcome out = SimplifyStatement(body, proc);
  ASSERT_EQ(out.code, 0) << out.message;
  ASSERT_EQ(DagLength(out.result), 3u);
  EXPECT_EQ(LineEntries(proc), (std::vector<std::string>{"L1", "L2", "-", "-", "L5"}));
}

TEST(StatementNumbering, DebuggerWrappedStatementsTakeNoNumber) {
  DAG proc = NewProcWithLines(5);
  DAG trace = newFUNCTION(N("TRACE"), Seq(I(1), I(2), Assign("t", 0)));
  DAG body = Statements(trace, If2(N("false"), Assign("y", 2)), Assign("w", 4));
  Outcome out = SimplifyStatement(body, proc);
  ASSERT_EQ(out.code, 0) << out.message;
  // The trace is the first statement but takes no number (1 stays unused):
  // the IF is 2, its branch 3, the assignment 4.
  EXPECT_EQ(DagOp(out.result, 1), trace);
  EXPECT_EQ(LineEntries(proc), (std::vector<std::string>{"L1", "L2", "-", "-", "L5"}));
}

TEST(StatementNumbering, OutsideProceduresNothingIsBlanked) {
  Outcome out = SimplifyStatement(Statements(If2(N("false"), Assign("y", 2)), Assign("w", 4)), nullptr);
  ASSERT_EQ(out.code, 0);
  EXPECT_TRUE(IsType(out.result, ASSIGN));
}

TEST(IfStatements, ConstantConditions) {
  DAG c = N("c"), d = N("d");
  // false first, then a condition that is not constant: both pairs stay.
  Outcome keep = SimplifyStatement(If4(N("false"), Assign("a", 1), c, Assign("b", 2)), nullptr);
  ASSERT_EQ(keep.code, 0);
  ASSERT_TRUE(IsType(keep.result, IF));
  EXPECT_EQ(DagLength(keep.result), 5u);
  // A later false condition loses its pair.
  DAG f = new6(DagTypeBits(IF), c, Assign("a", 1), N("false"), Assign("b", 2), Assign("e", 3));
  Outcome drop = SimplifyStatement(f, nullptr);
  ASSERT_EQ(drop.code, 0);
  ASSERT_TRUE(IsType(drop.result, IF));
  ASSERT_EQ(DagLength(drop.result), 4u);
  EXPECT_EQ(DagOp(DagOp(drop.result, 3), 1), N("e"));
  // A later true condition becomes the else part.
  DAG t = new6(DagTypeBits(IF), d, Assign("a", 1), N("true"), Assign("b", 2), Assign("e", 3));
  Outcome last = SimplifyStatement(t, nullptr);
  ASSERT_EQ(last.code, 0);
  ASSERT_EQ(DagLength(last.result), 4u);
  EXPECT_EQ(DagOp(DagOp(last.result, 3), 1), N("b"));
  // false with an else part gives the else part.
  Outcome otherwise = SimplifyStatement(If3(N("FAIL"), Assign("a", 1), Assign("b", 2)), nullptr);
  ASSERT_EQ(otherwise.code, 0);
  ASSERT_TRUE(IsType(otherwise.result, ASSIGN));
  EXPECT_EQ(DagOp(otherwise.result, 1), N("b"));
}

TEST(IfStatements, ValuePositionKeepsIfAroundStatements) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG value = nullptr, statement = nullptr;
  ASSERT_EQ(RunTrapped([&] {
              state->StatementLevel = 1;
              value = Simplify(If3(N("true"), Assign("a", 1), Assign("b", 2)), 1, state);
              state->StatementLevel = 1;
              statement = Simplify(If3(N("true"), new2(DagTypeBits(RETURN), Seq(I(1))), Assign("b", 2)), 1, state);
            }),
            0);
  state->StatementLevel = 0;
  EXPECT_TRUE(IsType(value, ASSIGN));
  ASSERT_TRUE(IsType(statement, IF));
  EXPECT_EQ(DagLength(statement), 3u);
  EXPECT_EQ(DagOp(statement, 1), N("true"));
}

TEST(Loops, ExitFlag) {
  const Word kNoExit = HeaderBit(41);
  DAG proc = NewProcWithLines(10);
  Outcome plain = SimplifyStatement(LoopOver(N("i"), Assign("a", 1)), proc);
  ASSERT_EQ(plain.code, 0) << plain.message;
  EXPECT_TRUE(plain.result[0] & kNoExit);
  Outcome broken = SimplifyStatement(LoopOver(N("i"), Statements(Assign("a", 1), Break())), proc);
  ASSERT_EQ(broken.code, 0) << broken.message;
  EXPECT_FALSE(broken.result[0] & kNoExit);
  Outcome inner = SimplifyStatement(LoopOver(N("i"), LoopOver(N("j"), Break())), proc);
  ASSERT_EQ(inner.code, 0) << inner.message;
  EXPECT_TRUE(inner.result[0] & kNoExit);
  Outcome outer = SimplifyStatement(LoopOver(N("i"), LoopOver(N("j"), Break(I(2)))), proc);
  ASSERT_EQ(outer.code, 0) << outer.message;
  EXPECT_FALSE(outer.result[0] & kNoExit);
}

TEST(Loops, ZeroTripAndSingleTripLoopsWithoutVariable) {
  DAG E = EmptyExpseq;
  Outcome zero = SimplifyStatement(Loop(E, I(5), I(1), I(1), N("true"), Assign("a", 1), N("false")), nullptr);
  ASSERT_EQ(zero.code, 0);
  EXPECT_EQ(zero.result, EmptyExpseq);
  Outcome whileFalse = SimplifyStatement(Loop(E, I(1), I(1), I(9), N("false"), Assign("a", 1), N("false")), nullptr);
  EXPECT_EQ(whileFalse.result, EmptyExpseq);
  DAG same = I(3);
  Outcome once = SimplifyStatement(Loop(E, same, I(1), same, N("true"), Assign("a", 1), N("false")), nullptr);
  ASSERT_EQ(once.code, 0);
  ASSERT_TRUE(IsType(once.result, ASSIGN));
  // A loop with a control variable is never removed.
  Outcome withVariable = SimplifyStatement(Loop(N("i"), I(5), I(1), I(1), N("true"), Assign("a", 1), N("false")), nullptr);
  EXPECT_TRUE(IsType(withVariable.result, FOR));
}

struct LoopControlCase {
  const char *label;
  DAG (*build)();
  const char *error;  // null: accepted
};

DAG BreakOutside() { return Break(); }
DAG NextOutside() { return Next(); }
DAG QualifierTwoOfTwo() { return LoopOver(N("i"), LoopOver(N("j"), Break(I(2)))); }
DAG QualifierThreeOfTwo() { return LoopOver(N("i"), LoopOver(N("j"), Break(I(3)))); }
DAG QualifierZero() { return LoopOver(N("i"), Break(I(0))); }
DAG QualifierNegative() { return LoopOver(N("i"), Next(I(-1))); }
DAG QualifierHuge() { return LoopOver(N("i"), Break(Newint(int64_t(1) << 62))); }
DAG QualifierUnknownName() { return LoopOver(N("i"), Break(N("k"))); }
DAG QualifierOuterName() { return LoopOver(N("i"), LoopOver(N("j"), Break(N("i")))); }
DAG QualifierAcrossBoundary() { return LoopOver(N("i"), Break(I(1))); }

const LoopControlCase kLoopControlCases[] = {
    {"break outside", BreakOutside, "break outside of loop"},
    {"next outside", NextOutside, "next outside of loop"},
    {"qualifier 2 of 2", QualifierTwoOfTwo, nullptr},
    {"qualifier 3 of 2", QualifierThreeOfTwo, "too few enclosing loops for break 3"},
    {"qualifier 0", QualifierZero, "break qualifier must be a positive word sized integer"},
    {"qualifier -1", QualifierNegative, "invalid qualifier in "},
    {"qualifier 2^62", QualifierHuge, "break qualifier must be a positive word sized integer"},
    {"unknown variable", QualifierUnknownName, "no enclosing loop matching break k"},
    {"outer variable", QualifierOuterName, nullptr},
    {"qualifier 1", QualifierAcrossBoundary, nullptr},
};

TEST(LoopControl, ErrorsInsideProcedures) {
  for (const LoopControlCase &c : kLoopControlCases) {
    Outcome out = SimplifyStatement(c.build(), NewProcWithLines(8));
    if (c.error == nullptr) {
      EXPECT_EQ(out.code, 0) << c.label << ": " << out.message;
    } else {
      EXPECT_EQ(out.code, kJumpError) << c.label;
      EXPECT_EQ(out.message.rfind(c.error, 0), 0u) << c.label << ": " << out.message;
    }
  }
}

TEST(LoopControl, QualifiersOfTheInnermostLoopAreDropped) {
  DAG proc = NewProcWithLines(8);
  Outcome byName = SimplifyStatement(LoopOver(N("i"), LoopOver(N("j"), Break(N("j")))), proc);
  ASSERT_EQ(byName.code, 0) << byName.message;
  DAG inner = DagOp(byName.result, 6);
  DAG statement = DagOp(inner, 6);
  ASSERT_TRUE(IsType(statement, BREAK));
  EXPECT_EQ(DagLength(statement), 1u);
  Outcome outer = SimplifyStatement(LoopOver(N("i"), LoopOver(N("j"), Break(N("i")))), proc);
  ASSERT_EQ(outer.code, 0);
  statement = DagOp(DagOp(outer.result, 6), 6);
  ASSERT_EQ(DagLength(statement), 2u);
  EXPECT_EQ(DagOp(statement, 1), N("i"));
}

TEST(LoopControl, TopLevelOutsideLoopsIsLeftToRunTime) {
  Outcome out = SimplifyStatement(Break(), nullptr);
  ASSERT_EQ(out.code, 0);
  EXPECT_TRUE(IsType(out.result, BREAK));
  EXPECT_TRUE(IsSimplified(out.result));
  EXPECT_EQ(RunTrapped([&] { CheckLoopControl(out.result, 1); }), kJumpError);
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "break outside of loop");
}

DAG Try(std::initializer_list<DAG> parts) {
  DAG t = new1(DagTypeBits(TRY));
  for (DAG x : parts) t = Append2(t, x);
  return t;
}

TEST(TryStatements, CatchClauses) {
  struct Case {
    const char *label;
    DAG first, second;
    const char *error;
  } cases[] = {
      {"prefix masks", S("abc"), S("abcdef"), "catch \"abc\" masks later catch \"abcdef\" in try statement"},
      {"longer first", S("abcdef"), S("abc"), nullptr},
      {"duplicate", S("abc"), S("abc"), "duplicate catch \"abc\" in try statement"},
      {"catch-all first", EmptyExpseq, S("abc"), "catch-all masks later catch clauses"},
  };
  for (const Case &c : cases) {
    DAG t = Try({Assign("a", 1), c.first, Assign("b", 2), c.second, Assign("c", 3)});
    Outcome out = SimplifyStatement(t, nullptr);
    if (c.error == nullptr) {
      EXPECT_EQ(out.code, 0) << c.label << ": " << out.message;
      EXPECT_TRUE(IsType(out.result, TRY)) << c.label;
    } else {
      EXPECT_EQ(out.code, kJumpError) << c.label;
      EXPECT_EQ(out.message, c.error) << c.label;
    }
  }
}

TEST(TryStatements, FinallyAndBareTry) {
  Outcome finallyOnly = SimplifyStatement(Try({Assign("a", 1), Assign("f", 2)}), nullptr);
  ASSERT_EQ(finallyOnly.code, 0);
  EXPECT_TRUE(IsType(finallyOnly.result, TRY));
  Outcome catchAllThenFinally = SimplifyStatement(Try({Assign("a", 1), EmptyExpseq, Assign("b", 2), Assign("f", 3)}), nullptr);
  EXPECT_EQ(catchAllThenFinally.code, 0) << catchAllThenFinally.message;

  DAG proc = NewProcWithLines(4);
  Outcome bare = SimplifyStatement(Statements(Assign("x", 1), Try({Assign("a", 1)})), proc);
  ASSERT_EQ(bare.code, 0) << bare.message;
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "try statement has no catch or finally clause");
  EXPECT_EQ(RecordedWarningAt(0).level, 2);
  ASSERT_TRUE(IsType(bare.result, STATSEQ));
  EXPECT_EQ(DagOp(DagOp(bare.result, 2), 1), N("a"));
  // The try statement (2) is blanked, its body takes number 3.
  EXPECT_EQ(LineEntries(proc), (std::vector<std::string>{"L1", "L2", "-", "L4"}));
}

TEST(Loops, UntilTrueRunsAtMostOnce) {
  DAG E = EmptyExpseq;
  Outcome out = SimplifyStatement(Loop(E, I(1), I(1), I(5), N("c"), Assign("a", 1), N("true")), nullptr);
  ASSERT_EQ(out.code, 0) << out.message;
  ASSERT_TRUE(IsType(out.result, IF));
  EXPECT_EQ(DagLength(out.result), 3u);
  EXPECT_EQ(DagOp(out.result, 1), N("c"));
  // A body that can leave the loop keeps the loop.
  Outcome exits = SimplifyStatement(Loop(E, I(1), I(1), I(5), N("c"), Break(), N("true")), nullptr);
  EXPECT_TRUE(IsType(exits.result, FOR));
}

TEST(StatementSequences, FinishedDeclarationsVanish) {
  DAG done = newFUNCTION(N("_local"), Seq());
  Outcome out = SimplifyStatement(Statements(done, Assign("a", 1)), nullptr);
  ASSERT_EQ(out.code, 0) << out.message;
  EXPECT_TRUE(IsType(out.result, ASSIGN));
}

TEST(LoopControl, RecordingWithoutRaising) {
  DAG statement = Break(I(3));
  DAG recorded = nullptr;
  ASSERT_EQ(RunTrapped([&] { recorded = CheckLoopControl(statement, 0); }), 0);
  ASSERT_NE(recorded, nullptr);
  EXPECT_STREQ(ErrorTemplate(recorded), "too few enclosing loops for %1 %2");
}

TEST(Loops, PedanticControlVariableWarnings) {
  PedanticOption = 1;
  Outcome nested = SimplifyStatement(LoopOver(N("i"), LoopOver(N("i"), Assign("a", 1))), NewProcWithLines(4));
  PedanticOption = 0;
  ASSERT_EQ(nested.code, 0) << nested.message;
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "nested loops both use control variable `i`");
  Outcome quiet = SimplifyStatement(LoopOver(N("i"), LoopOver(N("i"), Assign("a", 1))), NewProcWithLines(4));
  ASSERT_EQ(quiet.code, 0);
  EXPECT_EQ(RecordedWarningCount(), 0);
}

TEST(UseStatements, BodyIsBoundAndTheUseVanishes) {
  DAG use = new3(DagTypeBits(USE), Seq(new3(DagTypeBits(EQUATION), N("u"), I(5))),
                 new3(DagTypeBits(ASSIGN), N("y"), N("u")));
  BindingFrame *before = CurrentThreadState()->BindingList;
  Outcome out = SimplifyStatement(use, nullptr);
  ASSERT_EQ(out.code, 0) << out.message;
  ASSERT_TRUE(IsType(out.result, ASSIGN));
  EXPECT_EQ(DagOp(out.result, 2), I(5));
  EXPECT_EQ(CurrentThreadState()->BindingList, before);
  // An error in the body leaves the bindings in force as they were.
  DAG failing = new3(DagTypeBits(USE), Seq(new3(DagTypeBits(EQUATION), N("u"), I(5))),
                     LoopOver(N("i"), new2(DagTypeBits(BREAK), I(0))));
  Outcome error = SimplifyStatement(failing, nullptr);
  EXPECT_EQ(error.code, kJumpError);
  EXPECT_EQ(CurrentThreadState()->BindingList, before);
}

TEST(UseStatements, NumberedOncePerUse) {
  // x:=1 is 1; the use statement 2 (blanked), advanced to 3 for its body.
  DAG proc = NewProcWithLines(4);
  DAG use = new3(DagTypeBits(USE), Seq(new3(DagTypeBits(EQUATION), N("u"), I(5))),
                 new3(DagTypeBits(ASSIGN), N("y"), N("u")));
  Outcome out = SimplifyStatement(Statements(Assign("x", 1), use, Assign("w", 2)), proc);
  ASSERT_EQ(out.code, 0) << out.message;
  EXPECT_EQ(LineEntries(proc), (std::vector<std::string>{"L1", "L2", "-", "L4"}));
}

// The same checks on procedures written as source text.
TEST(ParsedProcedures, LoopControlAndCatchErrors) {
  struct Case {
    const char *source;
    const char *error;  // "" when accepted
  } cases[] = {
      {"proc() next end proc;", "next outside of loop"},
      {"proc() local i; for i to 3 do break 2 end do end proc;", "too few enclosing loops for break 2"},
      {"proc() local i, j; for i to 3 do for j to 3 do break 2 end do end do end proc;", ""},
      {"proc() local i; for i to 3 do next k end do end proc;", "no enclosing loop matching next k"},
      {"proc() try 1 catch \"abc\": 2 catch \"abcdef\": 3 end try end proc;",
       "catch \"abc\" masks later catch \"abcdef\" in try statement"},
      {"proc() try 1 catch: 2 catch \"x\": 3 end try end proc;", "catch-all masks later catch clauses"},
  };
  for (const Case &c : cases) {
    DAG parsed = nullptr;
    std::string message;
    int code = RunTrapped([&] {
      parsed = ParseString(c.source, 0, nullptr, 0);
      Simplify(parsed, 1, CurrentThreadState());
    });
    if (code != 0) {
      message = LastErrorMessage(CurrentThreadState());
      ClearSimplifierMarkStack();
      CurrentThreadState()->ProcedureContext = nullptr;
      CurrentThreadState()->OuterProcedureContext = nullptr;
    }
    CurrentThreadState()->StatementLevel = 0;
    ASSERT_NE(parsed, nullptr) << c.source << ": " << message;
    EXPECT_EQ(message, c.error) << c.source;
  }
}

}  // namespace
