// Frame values: parameters with their missing-argument messages, the special
// parameters (nargs, _nparams, _rest, _options, _nresults ...), lexically
// captured locals and parameters of enclosing procedures, and the memo of
// one resolution.
#include <gtest/gtest.h>

#include "expression_eval_support.h"

namespace {

using namespace evaltest;

// The body of proc(params) body end proc evaluated in an activation with the arguments.
std::string BodyValue(const char *procText, const std::vector<DAG> &arguments) {
  DAG proc = P(procText);
  Activation frame(proc, arguments, N("fv"));
  return EvalShow(Body(proc));
}

TEST(FrameValues, ParametersAndTheirMissingArguments) {
  EXPECT_EQ(BodyValue("proc(a, b) b end proc", {I(1), I(2)}), "2");
  EXPECT_EQ(BodyValue("proc(a, b) b end proc", {I(1)}),
            "error: invalid input: fv uses a 2nd argument, b, which is missing");
  EXPECT_EQ(BodyValue("proc(a, b::integer) b end proc", {I(1)}),
            "error: invalid input: fv uses a 2nd argument, b (of type integer), which is missing");
  EXPECT_EQ(BodyValue("proc(a, b::seq(integer)) [b] end proc", {I(1)}), "[]");
}

TEST(FrameValues, SpecialParameters) {
  struct Case {
    const char *proc;
    std::vector<DAG> arguments;
    const char *expected;
  } cases[] = {
      {"proc(a) nargs end proc", {I(1), I(2), I(3)}, "3"},
      {"proc(a) _npassed end proc", {I(1), I(2)}, "2"},
      {"proc(a) [args] end proc", {I(1), I(2)}, "[1, 2]"},
      {"proc(a, b) _nparams end proc", {}, "2"},
      {"proc(a, $) _nparams end proc", {I(1)}, "1"},
      {"proc(a) [_rest] end proc", {I(1)}, "[]"},
      {"proc(a) [_rest] end proc", {I(1), I(2), I(3)}, "[2, 3]"},
      {"proc(a) _nrest end proc", {I(1), I(2), I(3)}, "2"},
      {"proc() [_rest] end proc", {I(4), I(5)}, "[4, 5]"},
      {"proc(a) [_options] end proc", {I(1)}, "[]"},
      {"proc(a) _noptions end proc", {I(1)}, "0"},
      {"proc(a) _nresults end proc", {I(1)}, "undefined"},
      {"proc(a) procname end proc", {I(1)}, "fv"},
      {"proc(a) _params end proc", {I(1)}, "error: _params may only be used with an index"},
  };
  for (const Case &c : cases) EXPECT_EQ(BodyValue(c.proc, c.arguments), c.expected) << c.proc;
}

TEST(FrameValues, ResultsExpectedAreSeenAsNresults) {
  DAG proc = P("proc() _nresults end proc");
  Activation frame(proc, {});
  frame.Record().expectedResults = 2;
  EXPECT_EQ(EvalShow(Body(proc)), "2");
}

TEST(FrameValues, InnerProceduresCaptureTheEnclosingLocalsNames) {
  DAG outer = P("proc(p) local q; proc() q + p end proc end proc");
  Activation frame(outer, {I(10)});
  DAG q = frame.Local(1);
  DAG closure = eval(Body(outer), nullptr, State());
  ASSERT_TRUE(IsType(closure, PROC));
  EXPECT_NE(closure, Body(outer)) << "the closure is a copy";
  DAG table = DagOp(closure, 8);
  EXPECT_EQ(DagOp(table, 2), q) << "a captured local is its NAME";
  EXPECT_EQ(DagOp(table, 4), I(10)) << "a captured parameter is its value";
  // Later assignments of the enclosing procedure are seen through the NAME.
  DagOp(q, 1) = I(5);
  Activation inner(closure, {});
  EXPECT_EQ(EvalShow(Body(closure)), "15");
}

TEST(FrameValues, ClosureKeepsTheProcedureFlagsAndIsSimplifiedAnew) {
  DAG outer = P("proc(p) local q; proc() q + p end proc end proc");
  Activation frame(outer, {I(10)});
  DAG inner = Body(outer);
  ASSERT_TRUE(IsType(inner, PROC));
  constexpr Word kSomeProcedureFlags = HeaderBit(50) | HeaderBit(58);
  inner[0] |= kSomeProcedureFlags;
  DAG closure = LookupFrameValue(inner, State());
  inner[0] &= ~kSomeProcedureFlags;
  ASSERT_NE(closure, inner);
  EXPECT_EQ(closure[0] & kSomeProcedureFlags, kSomeProcedureFlags);
  EXPECT_FALSE(IsSimplified(closure));
}

TEST(FrameValues, CapturedParametersAreTheirValuesUnopened) {
  // A captured parameter whose argument was x::integer is that DCOLON; a
  // captured local declared with a type is its NAME.
  struct Case {
    const char *outer;
    const char *expected;
  } cases[] = {
      {"proc(a) proc() a end proc end proc", "x::integer"},
      {"proc(a) proc() [a] end proc end proc", "[x::integer]"},
      {"proc(a) local b; proc() b end proc end proc", "b"},
  };
  for (const Case &c : cases) {
    DAG outer = P(c.outer);
    Activation frame(outer, {P("x::integer")});
    DAG closure = Simplify(eval(Body(outer), nullptr, State()), 1, State());
    ASSERT_TRUE(IsType(closure, PROC)) << c.outer;
    Activation inner(closure, {});
    EXPECT_EQ(EvalShow(Body(closure)), c.expected) << c.outer;
  }
}

TEST(FrameValues, QuotedSumOfLocalsGivesTheirNames) {
  DAG proc = P("proc() local x, y; x := 1; y := 2; 'x + y' end proc");
  Activation frame(proc, {});
  DagOp(frame.Local(1), 1) = I(1);
  DagOp(frame.Local(2), 1) = I(2);
  DAG quoted = DagOp(Body(proc), DagLength(Body(proc)) - 1);
  ASSERT_TRUE(IsType(quoted, UNEVAL));
  DAG r = eval(quoted, nullptr, State());
  ASSERT_TRUE(IsType(r, SUM));
  EXPECT_EQ(Show(r), "x+y");
  EXPECT_TRUE(DagOp(r, 1) == frame.Local(1) || DagOp(r, 3) == frame.Local(1));
}

TEST(FrameValues, ReferenceFreeSubexpressionsAreReusedFromTheMemo) {
  DAG shared = P("[u, v, w]");
  DAG proc = P("proc(a) 1 end proc");
  Activation frame(proc, {I(3)});
  DAG param = new2(DagTypeBits(PARAM), nullptr);
  param[1] = 1;
  DAG node = Seq({shared, param, shared});
  DAG r = LookupFrameValue(node, State());
  EXPECT_EQ(DagOp(r, 1), shared);
  EXPECT_EQ(DagOp(r, 2), I(3));
  EXPECT_EQ(DagOp(r, 3), shared);
  Word *hit = LookupMemo(&State()->memo[kMemoFrames], (Word)shared);
  ASSERT_NE(hit, nullptr) << "the shared list is remembered for this resolution";
  EXPECT_EQ((DAG)*hit, shared);
  EXPECT_EQ(LookupFrameValue(shared, State()), shared);
}

TEST(FrameValues, LookupLocalOrLexicalGivesTheRawEntry) {
  DAG proc = P("proc() local x::integer; x end proc");
  Activation frame(proc, {});
  DAG typed = new3(DagTypeBits(DCOLON), frame.Local(1), N("integer"));
  DagOp(frame.Record().locals, 1) = typed;
  EXPECT_EQ(LookupLocalOrLexical(Body(proc), State()), typed);
  EXPECT_EQ(LookupFrameValue(Body(proc), State()), DagOp(typed, 1));
}

TEST(FrameValues, ParametersOutsideAProcedure) {
  DAG moddefLike = P("proc(a) a end proc");
  Activation frame(EmptyExpseq, {I(9)});
  DAG param = DagOp(moddefLike, 5);
  EXPECT_EQ(EvalShow(param), "9");
  DAG second = new2(DagTypeBits(PARAM), nullptr);
  second[1] = 2;
  EXPECT_EQ(EvalShow(second), "error: parameter outside of procedure");
  DAG lexical = new2(DagTypeBits(LEXICAL), nullptr);
  lexical[1] = 1;
  EXPECT_EQ(EvalShow(lexical), "error: LEXICAL out of context");
}

}  // namespace
