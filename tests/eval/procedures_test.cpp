// Procedure invocation and argument binding through parsed statements:
// parameters of every kind and their argument errors with the exact texts,
// keyword parameters, defaults, remember tables, locals and closures, goto,
// the recursion limit and the procedure lock's release.
#include <gtest/gtest.h>

#include "interface/hostapi.h"
#include "statement_test_support.h"

namespace {

using eval_test::Eval;

TEST(Procedures, CallsAndRecursion) {
  EXPECT_EQ(Eval("pfib := proc(n) if n < 2 then n else pfib(n - 1) + pfib(n - 2) end if end proc; pfib(15);"),
            "610");
  EXPECT_EQ(Eval("padd := proc(a, b) a + b end proc; padd(2, 3);"), "5");
  // A missing argument is the empty sequence; an extra one stays unchecked.
  EXPECT_EQ(Eval("pm := proc(a, b) [a, nargs] end proc; pm(1);"), "[1, 1]");
  EXPECT_EQ(Eval("pmb := proc(a, b) [a, b] end proc; pmb(1);"),
            "error: invalid input: pmb uses a 2nd argument, b, which is missing");
  EXPECT_EQ(Eval("pn := proc(a) nargs end proc; pn(1, 2, 3);"), "3");
  EXPECT_EQ(Eval("pr := proc(a) return a * 2; 99 end proc; pr(4);"), "8");
}

TEST(Procedures, LocalsAndClosures) {
  EXPECT_EQ(Eval("pl := proc(x) local t; t := x + 1; t * 2 end proc; pl(3);"), "8");
  EXPECT_EQ(Eval("pmk := proc(k) proc(y) y + k end proc end proc; pinc := pmk(10); pinc(5);"), "15");
  // Each call has its own local.
  EXPECT_EQ(Eval("pc := proc(n) local v; v := n; if n > 0 then pc(n - 1) end if; v end proc; pc(3);"), "3");
}

TEST(Procedures, TypedParameterErrors) {
  EXPECT_EQ(Eval("pt := proc(a::integer) a end proc; pt(1/2);"),
            "error: invalid input: pt expects its 1st argument, a, to be of type integer, but received 1/2");
  EXPECT_EQ(Eval("pt2 := proc(a, b::string) b end proc; pt2(1, 2);"),
            "error: invalid input: pt2 expects its 2nd argument, b, to be of type string, but received 2");
  EXPECT_EQ(Eval("pt3 := proc(a::{integer, string}) a end proc; pt3(\"s\");"), "\"s\"");
  // A set type of one element is shown as that element.
  EXPECT_EQ(Eval("pt4 := proc(a::{integer}) a end proc; pt4(x);"),
            "error: invalid input: pt4 expects its 1st argument, a, to be of type integer, but received x");
}

TEST(Procedures, DefaultsAndOptionalParameters) {
  EXPECT_EQ(Eval("pd := proc(a, b := 5) a + b end proc; pd(1);"), "6");
  EXPECT_EQ(Eval("pd(1, 2);"), "3");
  EXPECT_EQ(Eval("po := proc(b::integer := 0, c::string := \"n\") [b, c] end proc; po(\"s\");"), "[0, \"s\"]");
  EXPECT_EQ(Eval("pe := proc(a, $) a end proc; pe(1, 2);"),
            "error: invalid input: too many and/or wrong type of arguments passed to pe; first unused argument is 2");
  // A default that is its own value is not checked; one that evaluates is.
  EXPECT_EQ(Eval("pdc := proc(a::integer := 1/2) a end proc; pdc();"), "1/2");
  EXPECT_EQ(Eval("pddv := 1/2; pdd := proc(a::integer := pddv) a end proc; pdd();"),
            "error: invalid input: pdd expects default value for its 1st parameter, a, to be of type integer, but "
            "received 1/2");
}

TEST(Procedures, KeywordParameters) {
  EXPECT_EQ(Eval("pk := proc(a, {c := 3}) a + c end proc; pk(1);"), "4");
  EXPECT_EQ(Eval("pk(1, c = 5);"), "6");
  EXPECT_EQ(Eval("pkb := proc({flag::truefalse := false}) flag end proc; pkb(flag);"), "true");
  EXPECT_EQ(Eval("pki := proc({c::integer := 3}) c end proc; pki(c);"),
            "error: invalid input: pki expects an equation for keyword parameter c");
  EXPECT_EQ(Eval("pki(c = x);"),
            "error: invalid input: pki expects value for keyword parameter c to be of type integer, but received x");
}

TEST(Procedures, SeqParameters) {
  EXPECT_EQ(Eval("ps := proc(s::seq(integer), r) [[s], r] end proc; ps(1, 2, 3, x);"), "[[1, 2, 3], x]");
}

TEST(Procedures, RememberTable) {
  EXPECT_EQ(Eval("rcount := 0; prem := proc(n) global rcount; option remember; rcount := rcount + 1; n^2 end proc; "
                 "prem(4);"),
            "16");
  EXPECT_EQ(Eval("prem(4); rcount;"), "1");
}

TEST(Procedures, RecursionLimit) {
  EXPECT_EQ(Eval("pdeep := proc(n) pdeep(n + 1) end proc; pdeep(1);"), "error: too many levels of recursion");
  // Every frame is restored: the next statement runs at top level.
  EXPECT_EQ(CurrentThreadState()->currentCatchFrame, &CurrentThreadState()->baseCatchFrame);
  EXPECT_EQ(Eval("1 + 1;"), "2");
}

TEST(Procedures, ErrorRestoresTheCallersFrame) {
  _ThreadLocalData *state = CurrentThreadState();
  CatchFrame *before = state->currentCatchFrame;
  int32_t depth = before->depth;
  EXPECT_EQ(Eval("perr := proc() error \"inside\" end proc; perr();"), "error: inside");
  EXPECT_EQ(state->currentCatchFrame, before);
  EXPECT_EQ(before->depth, depth);
}

}  // namespace

namespace {

using eval_test::Eval;
using eval_test::Text;

// A procedure with option lock releases the kernel-wide lock on every way
// out: after an error in its body another call (on the same or any thread)
// takes it again.
TEST(Procedures, LockReleasedOnError) {
  _ThreadLocalData *state = CurrentThreadState();
  int saved = MultithreadedMode;
  MultithreadedMode = 1;
  if (CurrentThreadState() != state) {
    MultithreadedMode = saved;
    GTEST_SKIP() << "the test thread has no thread-mode state";
  }
  EXPECT_EQ(Eval("plk := proc(n) option lock; if n = 0 then error \"in lock\" end if; n end proc; plk(0);"),
            "error: in lock");
  EXPECT_EQ(state->LockHeld, 0);
  EXPECT_EQ(Eval("plk(5);"), "5");
  EXPECT_EQ(state->LockHeld, 0);
  MultithreadedMode = saved;
}

// Deferred binding (the kernel's direct calls): a failing check raises in the
// caller's context, with the callee's frame gone.
TEST(Procedures, DeferredBindingRaisesInTheCallersFrame) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("pdef := proc(a::integer) a end proc;");
  DAG proc = DagOp(naminstall("pdef"), 1);
  ASSERT_TRUE(IsType(proc, PROC));
  DAG args = new2(DagTypeBits(EXPSEQ), naminstall("x"));
  CatchFrame *before = nullptr;
  int code = RunTrapped([&] {
    before = state->currentCatchFrame;
    InvokeProcedure(proc, args, naminstall("pdef"), 0, state);
  });
  EXPECT_EQ(code, kJumpError);
  EXPECT_STREQ(LastErrorMessage(state),
               "invalid input: pdef expects its 1st argument, a, to be of type integer, but received x");
  EXPECT_EQ(state->currentCatchFrame, &state->baseCatchFrame);
  DAG ok = new2(DagTypeBits(EXPSEQ), ImmediateInt(4));
  EXPECT_EQ(InvokeProcedure(proc, ok, naminstall("pdef"), 0, state), ImmediateInt(4));
}

// _stat[n] resumes a body at its n-th statement; a label that is no
// statement of the body is not found.
TEST(Procedures, LocateStatementTarget) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("lst := 0;");
  DAG body = Simplify(ParseString("lst := lst + 1; lst := lst + 10; lst := lst + 100;", 1, nullptr, 0), 1, state);
  DAG statements = newl2(4, DagTypeBits(STATSEQ));
  DAG one = Simplify(ParseString("lst := lst + 1;", 1, nullptr, 0), 1, state);
  DAG ten = Simplify(ParseString("lst := lst + 10;", 1, nullptr, 0), 1, state);
  DAG hundred = Simplify(ParseString("lst := lst + 100;", 1, nullptr, 0), 1, state);
  (void)body;
  DagOp(statements, 1) = one;
  DagOp(statements, 2) = ten;
  DagOp(statements, 3) = hundred;
  DAG target = new3(DagTypeBits(TABLEREF), naminstall("_stat"), new2(DagTypeBits(EXPSEQ), ImmediateInt(2)));
  StatementResult r;
  int code = RunTrapped([&] { LocateStatementTarget(&r, statements, target, state); });
  ASSERT_EQ(code, 0) << LastErrorMessage(state);
  EXPECT_EQ(Eval("lst;"), "110");
  // A label: resumes after the statement identical to it.
  code = RunTrapped([&] { LocateStatementTarget(&r, statements, one, state); });
  EXPECT_EQ(Eval("lst;"), "220");
  code = RunTrapped([&] { LocateStatementTarget(&r, statements, naminstall("nolabel"), state); });
  EXPECT_EQ(r.code, kResultNothing);
}

TEST(Procedures, TildeAndCoerceTypes) {
  DAG tilde = naminstall("~integer");
  EXPECT_TRUE(IsTildeType(tilde));
  EXPECT_EQ(StripTilde(tilde), naminstall("integer"));
  EXPECT_FALSE(IsTildeType(naminstall("integer")));
  EXPECT_EQ(Eval("ptos := proc(n::integer) n + 100 end proc; pco := proc(a::coerce(string, ptos)) a end proc; "
                 "pco(5);"),
            "105");
  EXPECT_EQ(Eval("pco(x);"),
            "error: invalid input: pco expects its 1st argument, a, to be of type string or coercible via ptos, but "
            "received x");
}

TEST(Procedures, TracedProcedures) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("ptr := proc(n) option trace; n end proc; pnt := proc(n) n end proc;");
  uint8_t entryOnly = 0;
  EXPECT_TRUE(IsProcedureTraced(DagOp(naminstall("ptr"), 1), &entryOnly, state));
  EXPECT_FALSE(IsProcedureTraced(DagOp(naminstall("pnt"), 1), &entryOnly, state));
  EXPECT_EQ(Eval("ptr(3);"), "3");
}

}  // namespace

namespace {

// With kernelopts(profile) on, every procedure call writes an entry and an
// exit line to the front end: "->name depth,words,cpu" and "<-name ...".
std::string *ProfileText = nullptr;
DAG CaptureText(void *, DAG request) {
  if (ProfileText != nullptr) *ProfileText += Text(request) + "\n";
  return EmptyExpseq;
}

TEST(Procedures, ProfileLinesOfCalls) {
  eval_test::Eval("pprof := proc(n) n end proc;");
  std::string out;
  ProfileText = &out;
  PushInterfaceCallback(CaptureText, nullptr, CurrentThreadState());
  KernelOptions.profile = 1;
  std::string value = eval_test::Eval("pprof(2);");
  KernelOptions.profile = 0;
  ProfileText = nullptr;
  EXPECT_EQ(value, "2");
  EXPECT_NE(out.find("->pprof "), std::string::npos) << out;
  EXPECT_NE(out.find("<-pprof "), std::string::npos) << out;
}

// A counting loop into a watched local reports the local's first value to
// the debugger, as any assignment of a watched name does: the loop's direct
// store of word-sized counters gives way to the watch.
TEST(Procedures, WatchedLoopLocalIsReported) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("pwatchloop := proc(n) local i; for i to n do end do end proc;");
  DAG proc = DagOp(naminstall("pwatchloop"), 1);
  ASSERT_TRUE(IsType(proc, PROC));
  DAG entry = Simplify(new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), naminstall("pwatchloop"), naminstall("i"))),
                       1, state);
  *WatchedVariablesSlot(state) = new2(DagTypeBits(EXPSEQ), entry);
  state->stopDepth = 0;
  state->pendingStop = nullptr;
  int code = RunTrapped([&] {
    InvokeProcedure(proc, new2(DagTypeBits(EXPSEQ), ImmediateInt(3)), naminstall("pwatchloop"), 0, state);
  });
  DAG report = state->pendingStop;
  *WatchedVariablesSlot(state) = nullptr;
  state->stopDepth = 0;
  state->pendingStop = nullptr;
  ASSERT_EQ(code, 0) << LastErrorMessage(state);
  ASSERT_TRUE(IsType(report, EXPSEQ));
  DAG list = DagOp(report, 1);
  ASSERT_TRUE(IsType(list, LIST));
  DAG items = DagOp(list, 1);
  EXPECT_EQ(DagOp(items, 1), naminstall("DEBUGWATCH"));
  // The name quoted: the debugger's call evaluates it back to the name.
  ASSERT_TRUE(IsType(DagOp(items, 2), UNEVAL));
  ASSERT_TRUE(IsType(DagOp(DagOp(items, 2), 1), NAME));
  EXPECT_STREQ(DagText(DagOp(DagOp(items, 2), 1)), "i");
  EXPECT_EQ(DagOp(items, 3), ImmediateInt(1)) << "the first pass's store is the one reported";
}

}  // namespace
