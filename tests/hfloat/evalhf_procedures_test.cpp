// Procedures run by evalhf, called directly: the admission checks of a call
// and of the entries for outside code with their exact messages, bodies that
// need no expression evaluation (empty bodies, break and next reaching the
// body), the name tables of the hardware functions, and the substitution
// walk's refusals and sharing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../eval/statement_test_support.h"
#include "builtins/builtins.h"
#include "hfloat/evalhf.h"

namespace {

using eval_test::Eval;
using eval_test::Text;

DAG ValueOf(const char *name) {
  DAG n = naminstall(name);
  return (n[0] & kNameThreadLocalBit) ? GetNameValue(n) : DagOp(n, 1);
}

// The message raised by body, "" when none was raised.
template <class F>
std::string Raised(F &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  int code = RunTrapped(body);
  state->ErrorKind = 0;
  return code == 0 ? "" : LastErrorMessage(state);
}

// A procedure text with n locals.
std::string ProcedureWithLocals(int n) {
  std::string text = "proc() local ";
  for (int i = 1; i <= n; i++) text += "v" + std::to_string(i) + (i < n ? ", " : "; ");
  return text + "end proc";
}

// A call f(1, 2, ..., n).
DAG CallWithArguments(DAG head, int n) {
  DAG arguments = newl2(Word(n) + 1, DagTypeBits(EXPSEQ));
  for (int i = 1; i <= n; i++) DagOp(arguments, Word(i)) = ImmediateInt(i);
  return newFUNCTION(head, arguments);
}

double OnDoubles(DAG procedure, int count) {
  double values[64] = {};
  return EvalhfProcedureOnDoubles(procedure, count, values);
}

TEST(EvalhfProcedures, AdmissionMessages) {
  ASSERT_EQ(Eval(("hp500 := " + ProcedureWithLocals(500) + ";").c_str()).substr(0, 4), "proc");
  ASSERT_EQ(Eval(("hp501 := " + ProcedureWithLocals(501) + ";").c_str()).substr(0, 4), "proc");
  Eval("hpmk := proc(k) proc(y) y + k end proc end proc; hpclosure := hpmk(1);");
  Eval("hpempty := proc() end proc;");
  DAG p500 = ValueOf("hp500"), p501 = ValueOf("hp501"), closure = ValueOf("hpclosure"), empty = ValueOf("hpempty");
  _ThreadLocalData *state = CurrentThreadState();
  struct Case {
    const char *what;
    std::string raised;
    const char *expected;
  } cases[] = {
      {"500 locals", Raised([&] { CheckEvalhfProcedure(p500, true); }), ""},
      {"501 locals", Raised([&] { CheckEvalhfProcedure(p501, true); }), "evalhf: more than 500 locals"},
      {"closure", Raised([&] { CheckEvalhfProcedure(closure, true); }), "lexical scoping is not supported in evalhf"},
      {"call with 501 locals", Raised([&] {
         EvalhfResult r;
         CallEvalhfProcedure(CallWithArguments(naminstall("hp501"), 0), &r, state);
       }),
       "evalhf: more than 500 locals"},
      {"call with 51 arguments", Raised([&] {
         EvalhfResult r;
         CallEvalhfProcedure(CallWithArguments(naminstall("hpempty"), 51), &r, state);
       }),
       "evalhf: more than 50 arguments"},
      {"closure called", Raised([&] {
         EvalhfResult r;
         CallEvalhfProcedure(CallWithArguments(naminstall("hpclosure"), 0), &r, state);
       }),
       "lexical scoping is not supported in evalhf"},
      {"unassigned head", Raised([&] {
         EvalhfResult r;
         CallEvalhfProcedure(CallWithArguments(naminstall("hpnowhere"), 0), &r, state);
       }),
       "unable to evaluate function `hpnowhere` in evalhf"},
      {"doubles, 51 arguments", Raised([&] { OnDoubles(empty, 51); }), "evalhf: more than 50 arguments"},
      {"doubles, 501 locals", Raised([&] { OnDoubles(p501, 0); }), "evalhf: more than 500 locals"},
      {"map's arguments", Raised([&] {
         EvalhfResult parameters[kEvalhfMaxArguments + 1];
         DAG sequence = DagOp(CallWithArguments(naminstall("hpempty"), 53), 2);
         BindEvalhfArguments(sequence, parameters, 2, state);
       }),
       "evalhf: more than 50 arguments"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.raised, c.expected) << c.what;
  EXPECT_EQ(EvalhfCurrentFrame(state), nullptr);
}

TEST(EvalhfProcedures, BuiltinProcedures) {
  InstallPredefinedNames(0);
  DAG builtin = ValueOf("op");
  ASSERT_TRUE(IsType(builtin, PROC));
  // The outside checks name the procedure itself, a call names its head.
  EXPECT_EQ(Raised([&] { CheckEvalhfProcedure(builtin, true); }),
            "unable to evaluate built-in function `" + Text(builtin) + "` in evalhf");
  EXPECT_EQ(Raised([&] { CheckEvalhfProcedure(builtin, false); }), "");
  EXPECT_EQ(Raised([&] {
              EvalhfResult r;
              CallEvalhfProcedure(CallWithArguments(naminstall("op"), 1), &r, CurrentThreadState());
            }),
            "unable to evaluate built-in function `op` in evalhf");
}

// A copy of a procedure with another body (break and next at the top of a
// body are refused by the definition checks, so such bodies are made here).
DAG WithBody(DAG procedure, DAG body) {
  DAG copy = ShallowCopyDag(procedure);
  DagOp(copy, 5) = body;
  return copy;
}

TEST(EvalhfProcedures, BodiesWithoutExpressions) {
  ASSERT_EQ(Eval("hpnone := proc() end proc; hpnone2 := proc(a, b) end proc;"), "proc (a, b) end proc");
  DAG none = ValueOf("hpnone");
  DAG breakBody = WithBody(none, new2(DagTypeBits(STATSEQ), new1(DagTypeBits(BREAK))));
  DAG nextBody = WithBody(ValueOf("hpnone2"), new2(DagTypeBits(STATSEQ), new1(DagTypeBits(NEXT))));
  DAG nested = WithBody(none, new3(DagTypeBits(STATSEQ), new2(DagTypeBits(STATSEQ), new1(DagTypeBits(NEXT))),
                                   new1(DagTypeBits(BREAK))));
  double value = -1.0;
  EXPECT_EQ(Raised([&] { value = OnDoubles(none, 0); }), "");
  EXPECT_EQ(value, 0.0);
  EXPECT_FALSE(std::signbit(value));
  EXPECT_EQ(Raised([&] { OnDoubles(breakBody, 0); }), "break outside for loop in evalhf");
  EXPECT_EQ(Raised([&] { OnDoubles(nextBody, 2); }), "next outside for loop in evalhf");
  // The first control code ends the body: a next in a nested sequence.
  EXPECT_EQ(Raised([&] { OnDoubles(nested, 0); }), "next outside for loop in evalhf");
  EXPECT_EQ(EvalhfCurrentFrame(CurrentThreadState()), nullptr);
  // The result record of the value entry: the real zero, im the pattern.
  EvalhfResult out;
  out.flag = 7;
  EXPECT_EQ(Raised([&] { EvalhfProcedureOnResults(&out, none, 0, nullptr); }), "");
  EXPECT_EQ(out.flag, kEvalhfNumber);
  EXPECT_EQ(out.re, 0.0);
  EXPECT_TRUE(IsNilZeroPattern(out.im));
}

TEST(EvalhfProcedures, StatementWrappersAndRing) {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_EQ(Eval("hpwrap := proc() end proc;"), "proc () end proc");
  DAG ditto = nullptr;
  ASSERT_EQ(Raised([&] { ditto = Simplify(ParseString("10*%% + %:", 1, nullptr, 0), 1, state); }), "");
  // A statement with a breakpoint (the DEBUG call, then the statement) and a
  // traced statement (TRACE with the statement third) run as the plain
  // statement, and each fills one place of the ring.
  DAG breakpoint = new3(DagTypeBits(STATSEQ), newFUNCTION(naminstall("DEBUG"), EmptyExpseq), ImmediateInt(2));
  DAG traceArguments = newl2(4, DagTypeBits(EXPSEQ));
  DagOp(traceArguments, 1) = ImmediateInt(0);
  DagOp(traceArguments, 2) = ImmediateInt(0);
  DagOp(traceArguments, 3) = ImmediateInt(3);
  DAG traced = newFUNCTION(naminstall("TRACE"), traceArguments);
  DAG body = newl2(4, DagTypeBits(STATSEQ));
  DagOp(body, 1) = breakpoint;
  DagOp(body, 2) = traced;
  DagOp(body, 3) = ditto;
  double value = 0.0;
  EXPECT_EQ(Raised([&] { value = OnDoubles(WithBody(ValueOf("hpwrap"), body), 0); }), "");
  EXPECT_EQ(value, 23.0);
}

TEST(EvalhfProcedures, RealResultOfTheDoubleEntry) {
  Eval("hpcx := proc() Complex(3, 2) end proc; hpre := proc() Complex(3.0, 0.) end proc; hpdiff := proc(a, b) a - b "
       "end proc;");
  EXPECT_EQ(Raised([&] { OnDoubles(ValueOf("hpcx"), 0); }), "unable to obtain a real result");
  double value = 0.0;
  EXPECT_EQ(Raised([&] { value = OnDoubles(ValueOf("hpre"), 0); }), "");
  EXPECT_EQ(value, 3.0);
  // Values are read from position 1 on.
  double values[3] = {99.0, 5.0, 2.0};
  EXPECT_EQ(Raised([&] { value = EvalhfProcedureOnDoubles(ValueOf("hpdiff"), 2, values); }), "");
  EXPECT_EQ(value, 3.0);
  EXPECT_EQ(EvalhfCurrentFrame(CurrentThreadState()), nullptr);
}

TEST(EvalhfCalls, NameTables) {
  EXPECT_EQ(LookupUnaryHardwareFunction(naminstall("abs")), &hfu_abs);
  EXPECT_EQ(LookupBinaryHardwareFunction(naminstall("*")), &hfb_MUL);
  EXPECT_EQ(LookupBinaryHardwareFunction(naminstall("&*")), &hfb_MUL);
  EXPECT_EQ(LookupBinaryHardwareFunction(naminstall("/")), &hfb_DIV);
  EXPECT_EQ(LookupBinaryHardwareFunction(naminstall("^")), &hfb_POW);
  EXPECT_EQ(LookupBinaryHardwareFunction(naminstall("&^")), &hfb_POW);
  // A local name spelled abs is not the global abs; operators match by text.
  EXPECT_EQ(LookupUnaryHardwareFunction(newLocalName("abs", nullptr, EmptyExpseq)), nullptr);
  EXPECT_EQ(LookupBinaryHardwareFunction(newLocalName("*", nullptr, EmptyExpseq)), &hfb_MUL);
  for (const char *other : {"**", "&", "hpnowhere", "^^", "//"})
    EXPECT_EQ(LookupBinaryHardwareFunction(naminstall(other)), nullptr) << other;
  EXPECT_EQ(LookupUnaryHardwareFunction(ImmediateInt(3)), nullptr);
}

TEST(EvalhfHandover, WalkRefusalsAndSharing) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("hpm := module() export e; e := 1; end module;");
  DAG plain = nullptr;
  ASSERT_EQ(Raised([&] {
              plain = Simplify(ParseString("[x + y*sin(z), {a = b}, f(g(h))]:", 1, nullptr, 0), 1, state);
            }),
            "");
  // Nothing to put in place: the expression itself comes back, twice in a row.
  EXPECT_EQ(SubstituteHardwareValues(plain, nullptr, state), plain);
  EXPECT_EQ(SubstituteHardwareValues(plain, nullptr, state), plain);
  DAG member = nullptr;
  ASSERT_EQ(Raised([&] { member = ParseString("[1, x + hpm:-e]:", 1, nullptr, 0); }), "");
  EXPECT_EQ(Raised([&] { SubstituteHardwareValues(member, nullptr, state); }),
            "module member referencing is not supported in evalhf");
  Eval("hpmk2 := proc(k) proc(y) y + k end proc end proc; hpclosure2 := hpmk2(1);");
  DAG closure = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), ValueOf("hpclosure2")));
  EXPECT_EQ(Raised([&] { SubstituteHardwareValues(closure, nullptr, state); }),
            "lexical scoping is not supported in evalhf");
}

// The operands the substitution visits in a series and a distributed
// polynomial: a parameter held by a skipped operand stays a reference.
TEST(EvalhfHandover, SeriesAndDistributedOperands) {
  _ThreadLocalData *state = CurrentThreadState();
  EvalhfResult ring[3] = {EvalhfZero(), EvalhfZero(), EvalhfZero()};
  EvalhfResult parameters[2] = {EvalhfZero(), EvalhfReal(2.5)};
  EvalhfFrame frame{};
  frame.ring = ring;
  frame.parameters = parameters;
  frame.argumentCount = 1;
  DAG parameter = new2(DagTypeBits(PARAM), nullptr);
  parameter[1] = 1;
  // SERIES: operand 1, then the coefficients 2, 4; the exponents 3, 5 stay.
  DAG series = newl2(6, DagTypeBits(SERIES));
  for (Word i = 1; i <= 5; i++) DagOp(series, i) = parameter;
  // SDPOLY over two variables: operands 1, 2, 3, then every third from 4.
  DAG sdpoly = newl2(11, DagTypeBits(SDPOLY));
  DagOp(sdpoly, 1) = new3(DagTypeBits(EXPSEQ), naminstall("x"), naminstall("y"));
  for (Word i = 2; i <= 10; i++) DagOp(sdpoly, i) = parameter;
  EvalhfCurrentFrame(state) = &frame;
  DAG seriesOut = nullptr, sdpolyOut = nullptr;
  std::string raised = Raised([&] {
    seriesOut = SubstituteHardwareValues(series, nullptr, state);
    sdpolyOut = SubstituteHardwareValues(sdpoly, nullptr, state);
  });
  EvalhfCurrentFrame(state) = nullptr;
  ASSERT_EQ(raised, "");
  ASSERT_NE(seriesOut, series);
  ASSERT_NE(sdpolyOut, sdpoly);
  EXPECT_EQ(Text(DagOp(seriesOut, 2)), "2.50000000000000000");
  for (Word i = 1; i <= 5; i++) EXPECT_EQ(DagOp(seriesOut, i) == parameter, i == 3 || i == 5) << "series " << i;
  for (Word i = 2; i <= 10; i++)
    EXPECT_EQ(DagOp(sdpolyOut, i) == parameter, i == 5 || i == 6 || i == 8 || i == 9) << "sdpoly " << i;
  // The originals are not changed.
  for (Word i = 1; i <= 5; i++) EXPECT_EQ(DagOp(series, i), parameter);
}

}  // namespace
