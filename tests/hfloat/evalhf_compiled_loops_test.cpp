// The compiled form of counted loops against the walk: every loop body of
// the table runs once walked and once compiled, and the two runs must agree
// bit for bit (the value's words), in their error, in the numeric events
// raised (the status words and a handler that counts its calls) and in the
// locals read after the loop; the cases meant for the compiled form must run
// statements compiled. Interrupts and time limits still stop a compiled loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../eval/statement_test_support.h"
#include "builtins/builtins.h"
#include "hfloat/evalhf_core.h"

namespace {

using eval_test::Eval;

struct Outcome {
  uint64_t re = 0, im = 0, flag = 0;
  std::string error;
  std::string events;  // NumericStatus() and the handler's count afterwards
  EvalhfCompiledCounts counts{};
};

// evalhf of the call with the given compilation mode.
Outcome RunWith(const std::string &call, int mode) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("NumericStatus(false): clcount := 0:");
  int previous = SetEvalhfLoopCompilation(mode);
  TakeEvalhfCompiledCounts();
  Outcome out;
  EvalhfResult r{};
  int code = RunTrapped([&] {
    DAG e = Simplify(ParseString(call.c_str(), 1, nullptr, 0), 1, state);
    EvaluateToHardwareRecord(e, &r);
  });
  out.counts = TakeEvalhfCompiledCounts();
  SetEvalhfLoopCompilation(previous);
  if (code != 0) {
    out.error = LastErrorMessage(state);
    state->ErrorKind = 0;
  } else {
    memcpy(&out.re, &r.re, 8);
    memcpy(&out.im, &r.im, 8);
    out.flag = r.flag;
  }
  out.events = Eval("NumericStatus(), clcount;");
  return out;
}

class EvalhfCompiledLoops : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallPredefinedNames(0);
    // Handlers with an effect: each call counts, and the value it returns is used.
    Eval("NumericEventHandler(division_by_zero = proc(o, a, d) global clcount; clcount := clcount + 1; 7.0 end proc):");
    Eval("NumericEventHandler(invalid_operation = proc(o, a, d) global clcount; clcount := clcount + 100; -3.0 end proc):");
    Eval("NumericEventHandler(real_to_complex = proc(o, a, d) global clcount; clcount := clcount + 10000; 2.0 end proc):");
    Eval("clg := 2.5:");
  }
  static void TearDownTestSuite() {
    Eval("NumericEventHandler(division_by_zero = default): NumericEventHandler(invalid_operation = default):");
    Eval("NumericEventHandler(real_to_complex = default):");
  }
};

struct Case {
  const char *definition;  // name := proc ... end proc
  const char *call;
  bool compiled;  // statements must run compiled
};

const Case kCases[] = {
    // Sums, products, quotients, squares, coefficients, parameters.
    {"cl1 := proc(n) local s, i; s := 0.0; for i to n do s := s + i/1000.0 end do; s end proc", "cl1(1000)", true},
    {"cl2 := proc(n) local p, i; p := 1.0; for i to n do p := p*(1 + 1/(i + 1)) end do; p end proc", "cl2(300)", true},
    {"cl3 := proc(n, h) local s, i; s := 0; for i to n do s := s + h*i^2 - 3*i/7 - n end do; s end proc", "cl3(200, 0.25)",
     true},
    {"cl4 := proc(n) local s, i; s := -0.0; for i to n do s := s*1.0 end do; s end proc", "cl4(20)", true},
    // Powers: positive bases, a base that reaches zero and negative values, an exponent that
    // needs squaring (x^600 for x > 2), a variable exponent.
    {"cl25 := proc(n) local s, t, i; s := 0; for i to n do s := s + i^2 + (i - 10)^2 + 1.01^(i*40); t := (i/3)^(1/2) "
     "end do; s + t end proc",
     "cl25(40)", true},
    {"cl26 := proc(n) local s, i, x; s := 0; for i to n do x := i/4; s := s + x^i end do; s end proc", "cl26(30)", true},
    // Division by zero mid-loop (the handler's value is added), 0/0, overflow to infinity and inf - inf.
    {"cl5 := proc(n) local s, i; s := 0.0; for i to n do s := s + 1/(i - 5) end do; s end proc", "cl5(40)", true},
    {"cl6 := proc(n) local s, i, a, b; s := 0.0; for i to n do a := i - 7; b := a; s := s + a/b end do; s end proc",
     "cl6(30)", true},
    {"cl7 := proc(n) local s, t, i; s := 1.0; for i to n do s := s*1e300; t := s - s end do; s + t end proc", "cl7(20)",
     true},
    // A body that turns complex mid-loop, a NaN mid-loop.
    {"cl8 := proc(n) local s, i, z; s := 0; z := 1; for i to n do if i = 10 then z := 2*I end if; s := s + z*i end do; s "
     "end proc",
     "cl8(30)", true},
    {"cl9 := proc(n) local s, i; s := 0; for i to n do s := s + i; if i = 12 then s := undefined end if end do; s end proc",
     "cl9(30)", true},
    // break and next in inner loops, nested loops with steps, a downward inner loop, while, until.
    {"cl10 := proc(n) local s, i, j; s := 0; for i to n do for j to n do if j > i then break end if; if j = 3 then next "
     "end if; s := s + j end do end do; s end proc",
     "cl10(25)", true},
    {"cl11 := proc(n) local s, i, j; s := 0; for i to n do for j from i by 2 to n do s := s + i*j end do; for j from i by "
     "-1 to 1 do s := s - j end do end do; s end proc",
     "cl11(20)", true},
    {"cl12 := proc(n) local s, i, j; s := 0; for i to n do for j while j*j < i do s := s + j end do end do; s end proc",
     "cl12(40)", true},
    {"cl13 := proc(n) local s, i; s := 0; for i to n do s := s + i until s > 50; s + i/1000 end proc", "cl13(100)", true},
    {"cl14 := proc(n) local s, i, j; s := 0; for i to n do for j from 1 by 0 to 1 do s := s + 1; if s > 3*i then break "
     "end if end do end do; s end proc",
     "cl14(20)", true},
    // Assignments to the loop variable; locals and the ditto values read after the loop; return.
    {"cl15 := proc(n) local s, i; s := 0; for i to n do i := i + 2; s := s + i end do; s + 1000*i end proc", "cl15(50)",
     true},
    {"cl16 := proc(n) local s, i, t; s := 0; for i to n do t := i*2; s := s + t end do; s + 1000*t + 10^6*i end proc",
     "cl16(30)", true},
    {"cl17 := proc(n) local s, i; s := 0; for i to n do s := s + i; s*3 end do; % + 10*%% + 100*%%% end proc", "cl17(20)",
     true},
    {"cl18 := proc(n) local s, i; s := 0; for i to n do s := s + i; if s > 100 then return s*2 end if end do; -1 end proc",
     "cl18(50)", true},
    // Conditions: or, and, not, elif chains, a missing else.
    {"cl19 := proc(n) local s, i, v; s := 0; for i to n do if i < 5 or i >= n - 2 then s := s + 1 elif not (i <> 7) then "
     "s := s + 100 elif i > 10 and i <= 12 then s := s - 0.5 else s := s + i/3 end if; v := if i > 100 then 1 end if end "
     "do; s end proc",
     "cl19(30)", true},
    {"cl20 := proc(n) local s, i, v; s := 0; for i to n do if i > 3 then v := 1 end if end do; v + s end proc", "cl20(30)",
     true},
    // What the compiled form hands to the walk: powers, calls, globals, arrays, an inner loop over a global.
    {"cl21 := proc(n) local s, i; s := 0; for i to n do s := s + i^3 + abs(i - 10) + clg*i end do; s end proc", "cl21(30)",
     false},
    {"cl22 := proc(n) local s, i, A; s := 0; A := hfarray(1..n); for i to n do A[i] := i/2; s := s + A[i] end do; s end "
     "proc",
     "cl22(30)", false},
    {"cl23 := proc(n) local s, i; global clgv; s := 0; for i to n do s := s + i; if i = 20 then for clgv to 2 do end do "
     "end if end do; s end proc",
     "cl23(30)", true},
    {"cl24 := proc(n) local s, i; s := 0; for i to n do s := s + i; if i = 20 then i := hfarray(1..2) end if end do; s end "
     "proc",
     "cl24(30)", true},
    // Hardware functions called directly: nested calls, calls in conditions; results that
    // overflow (exp), arguments outside the domain (ln and sqrt of negatives, real_to_complex,
    // whose handler is called; ln(0) and its division_by_zero; sqrt(-0.0)), non-finite
    // arguments, a value that turns complex.
    {"cl27 := proc(n) local s, i; s := 0.0; for i to n do s := s + sin(i/1000.0) + cos(i)*tan(i/7) - sin(exp(-i)); if "
     "sin(i) > 0.5 then s := s + 1 end if end do; s end proc",
     "cl27(2000)", true},
    {"cl28 := proc(n) local s, t, i; s := 0.0; for i to n do t := exp(i*30.0); s := s + sinh(i/3) - cosh(i/5)*tanh(i) + "
     "arctan(i) + abs(10 - i) + exp(-t) end do; s + t end proc",
     "cl28(30)", true},
    {"cl29 := proc(n) local s, i; s := 0.0; for i to n do s := s + ln(i - 10.5) + log10(i) + log2(i/3) + log(i - 5) end "
     "do; s end proc",
     "cl29(30)", true},
    {"cl30 := proc(n) local s, t, i; s := 0.0; for i to n do s := s + sqrt(i - 3.0) + sqrt(i*1.5); t := sqrt(-0.0*i) end "
     "do; s + t end proc",
     "cl30(30)", true},
    {"cl31 := proc(n) local s, i; s := 0.0; for i to n do s := s + sqrt(sin(i)) + ln(1e300*10^i) end do; s end proc",
     "cl31(30)", true},
    {"cl32 := proc(n) local s, i, z; s := 0.0; z := 1.0; for i to n do if i = 9 then z := Complex(0, 2) end if; s := s + exp(z*i) "
     "end do; s end proc",
     "cl32(20)", true},
};

void ExpectCompiledAgrees(const char *definition, const char *call, bool mustCompile) {
  std::string defined = Eval(std::string(definition) + ":");
  ASSERT_EQ(defined.find("error"), std::string::npos) << definition << ": " << defined;
  Outcome walked = RunWith(call, 0);
  Outcome compiled = RunWith(call, 2);
  SCOPED_TRACE(definition);
  if (getenv("EVALHF_COMPILED_SHOW"))
    printf("%s: %s %016llx %016llx | %s | walked %lld compiled %lld\n", call, walked.error.c_str(),
           (unsigned long long)walked.re, (unsigned long long)walked.im, walked.events.c_str(),
           (long long)compiled.counts.walked, (long long)compiled.counts.compiled);
  EXPECT_EQ(walked.counts.loops, 0);
  EXPECT_EQ(compiled.error, walked.error);
  EXPECT_EQ(compiled.re, walked.re);
  EXPECT_EQ(compiled.im, walked.im);
  EXPECT_EQ(compiled.flag, walked.flag);
  EXPECT_EQ(compiled.events, walked.events);
  EXPECT_GE(compiled.counts.loops, 1);
  if (mustCompile) {
    EXPECT_GT(compiled.counts.compiled, 0);
  }
}

TEST_F(EvalhfCompiledLoops, CompiledAgreesWithTheWalk) {
  for (const Case &c : kCases) ExpectCompiledAgrees(c.definition, c.call, c.compiled);
}

// A call is compiled only where the walk's table answers the name on every
// pass: the global name of a function, even when a user procedure is assigned
// to it (the table comes first). A local or a parameter of that name, a
// module's member, a procedure of another name and an indexed name are the
// walk's calls.
TEST_F(EvalhfCompiledLoops, CallsResolvedAsTheWalkResolvesThem) {
  Eval("unprotect(tanh): tanh := proc(x) 100*x end proc:");
  ExpectCompiledAgrees("clr1 := proc(n) local s, i; s := 0.0; for i to n do s := s + tanh(i/100.0) end do; s end proc",
                       "clr1(40)", true);
  Eval("tanh := 'tanh': protect(tanh):");
  const char *const kWalked[][2] = {
      {"clr2 := proc(n) local s, i, sin; s := 0; sin := proc(x) 3*x end proc; for i to n do s := s + sin(i) end do; s end "
       "proc",
       "clr2(40)"},
      {"clr3 := proc(n) local s, i, sin; s := 0; sin := 2.0; for i to n do s := s + sin(i) end do; s end proc", "clr3(40)"},
      {"clrm := module() export sin; sin := proc(x) 2*x end proc end module: clr4 := proc(n) local s, i; s := 0; for i to "
       "n do s := s + clrm:-sin(i) end do; s end proc",
       "clr4(40)"},
      {"clsin := proc(x) 5*x end proc: clr5 := proc(n) local s, i; s := 0; for i to n do s := s + clsin(i) end do; s end "
       "proc",
       "clr5(40)"},
      {"clr6 := proc(n) local s, i; s := 0; for i to n do s := s + log[3](i) + GAMMA(i/2) end do; s end proc", "clr6(40)"},
  };
  for (const auto &w : kWalked) {
    ExpectCompiledAgrees(w[0], w[1], false);
    Outcome o = RunWith(w[1], 2);
    EXPECT_EQ(o.counts.compiled, 0) << w[0];
  }
  // The benchmark's loop: every statement of every pass compiled.
  Eval("clr7 := proc(n) local s, i; s := 0.0; for i to n do s := s + sin(i/1000.0) end do; s end proc:");
  Outcome o = RunWith("clr7(1000)", 2);
  EXPECT_EQ(o.counts.walked, 0);
  EXPECT_EQ(o.counts.compiled, 1000);
}

// Events raised mid-loop are the walk's: count and status.
TEST_F(EvalhfCompiledLoops, EventsMidLoop) {
  Eval("cl5 := proc(n) local s, i; s := 0.0; for i to n do s := s + 1/(i - 5) end do; s end proc:");
  Outcome o = RunWith("cl5(40)", 2);
  EXPECT_NE(o.events.find("division_by_zero = true"), std::string::npos) << o.events;
  EXPECT_EQ(o.events.substr(o.events.rfind(", ") + 2), "1");
  EXPECT_GT(o.counts.walked, 0);
}

// Short loops are left to the walk unless asked; long ones are compiled.
TEST_F(EvalhfCompiledLoops, OnlyLoopsThatRepayIt) {
  Eval("clshort := proc(n) local s, i; s := 0; for i to n do s := s + i end do; s end proc:");
  EXPECT_EQ(RunWith("clshort(5)", 1).counts.loops, 0);
  EXPECT_EQ(RunWith("clshort(100)", 1).counts.loops, 1);
  EXPECT_EQ(RunWith("clshort(5)", 2).counts.loops, 1);
}

// A compiled loop serves interrupts and the time limit at its safe points.
TEST_F(EvalhfCompiledLoops, InterruptStopsACompiledLoop) {
  // The second loop is mostly calls: the safe point of the call is served by the walk.
  for (const char *body : {"s + i/1000.0", "sin(sin(s + i/1000.0))"}) {
    Eval(std::string("cllong := proc(n) local s, i; s := 0.0; for i to n do s := ") + body +
         " end do; s end proc:");
    std::thread interrupter([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      InterruptAnswer.store(0);
    });
    Outcome o = RunWith("cllong(10^12)", 1);
    interrupter.join();
    EXPECT_EQ(o.error, "interrupted") << body;
    EXPECT_EQ(o.counts.loops, 1);
    EXPECT_EQ(InterruptAnswer.load(), -1);
  }
}

TEST_F(EvalhfCompiledLoops, TimeLimitStopsACompiledLoop) {
  _ThreadLocalData *state = CurrentThreadState();
  Eval("cllong := proc(n) local s, i; s := 0.0; for i to n do s := s + i/1000.0 end do; s end proc:");
  SetTimeLimit(5, state);
  Outcome o = RunWith("cllong(10^12)", 1);
  EXPECT_EQ(o.error, "time expired");
  EXPECT_EQ(o.counts.loops, 1);
  EXPECT_EQ(state->timeLimitDeadline, 0u);
}

}  // namespace
