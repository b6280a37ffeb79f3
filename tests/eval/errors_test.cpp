// Raising errors: the error object and the error names, the prefixes, argument
// collection, KovraException and re-raises, the error-procedure stack, traps,
// the stop of an error without trap, and _userror2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/dag.h"

namespace {

DAG I(int64_t v) { return ImmediateInt(v); }

class Errors : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    ASSERT_FALSE(HasPendingErrorProcs());
    state->ErrorKind = 0;
  }
  void TearDown() override {
    state->ErrorKind = 0;
    EXPECT_FALSE(HasPendingErrorProcs()) << "a test left an error procedure behind";
  }
  DAG Exception() { return LastException(state); }
  // Stores an error object as lastexception without raising it.
  void SetException(DAG object) { DagOp(state->lastexceptionName, 1) = object; }
  _ThreadLocalData *state = nullptr;
};

// Records each call of the callback in a log, with its message.
struct Log {
  std::vector<std::string> entries;
};
struct Tagged {
  Log *log;
  const char *tag;
};
void Record(const char *message, void *data) {
  Tagged *t = static_cast<Tagged *>(data);
  t->log->entries.push_back(std::string(t->tag) + ":" + message);
}
void Nothing(const char *, void *) {}

TEST_F(Errors, ObjectLayoutAndErrorNames) {
  const char *tmpl = "invalid input: %1 expects %2 arguments, but received %3";
  DAG f = naminstall("f");
  DagOp(state->lasterrorlocusName, 1) = I(1);
  EXPECT_EQ(RunTrapped([&] { KernelException(tmpl, f, I(2), I(3)); }), kJumpError);
  DAG e = Exception();
  ASSERT_TRUE(IsType(e, EXPSEQ));
  ASSERT_EQ(DagLength(e), 6u);
  EXPECT_EQ(DagOp(e, 1), I(0)) << "top level";
  EXPECT_EQ(DagOp(e, 2), strinstall(tmpl)) << "the template is the installed STRING";
  EXPECT_EQ(DagOp(e, 3), f);
  EXPECT_EQ(DagOp(e, 4), I(2));
  EXPECT_EQ(DagOp(e, 5), I(3));
  DAG le = LastError(state);
  ASSERT_TRUE(IsType(le, EXPSEQ));
  ASSERT_EQ(DagLength(le), 5u);
  for (Word i = 1; i < 5; i++) EXPECT_EQ(le[i], e[i + 1]);
  EXPECT_EQ(DagOp(state->lasterrorlocusName, 1), nullptr) << "a raise clears lasterrorlocus";
  EXPECT_STREQ(ErrorTemplate(e), tmpl);
  EXPECT_STREQ(LastErrorMessage(state), "invalid input: f expects 2 arguments, but received 3");

  EXPECT_EQ(RunTrapped([] { KernelException("division by zero"); }), kJumpError);
  EXPECT_EQ(DagLength(Exception()), 3u);
  EXPECT_EQ(LastError(state), strinstall("division by zero")) << "the message itself, not a sequence";
}

TEST_F(Errors, Prefixes) {
  struct Case {
    const char *raised;
    const char *kept;
    int kind;
  };
  const Case cases[] = {
      {"%^abc", "abc", 0}, {"%!abc", "abc", kErrorUncatchable}, {"%^%!abc", "abc", kErrorUncatchable},
      {"%!%^abc", "%^abc", kErrorUncatchable},  // only "%^" then "%!" is recognised
      {"a%!bc", "a%!bc", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.raised);
    state->ErrorKind = 0;
    EXPECT_EQ(RunTrapped([&] { KernelException(c.raised); }), kJumpError);
    EXPECT_STREQ(ErrorTemplate(Exception()), c.kept);
    EXPECT_EQ(state->ErrorKind, c.kind);
    EXPECT_EQ(DagOp(Exception(), 1), I(0)) << "no parent activation: the location stays";
  }
  state->ErrorKind = kErrorRecursion;
  RunTrapped([] { KernelException("deep"); });
  EXPECT_EQ(state->ErrorKind, kErrorRecursion) << "a raise leaves the kind as it finds it";
}

TEST_F(Errors, BlameNamesTheCaller) {
  DAG g = naminstall("g");
  ActivationRecord caller{}, callee{};
  caller.procname = g;
  callee.parent = &caller;
  callee.procname = naminstall("h");
  for (const char *t : {"%^oops", "oops"}) {
    RunTrapped([&] {
      state->currentCatchFrame->activation = &callee;
      KernelException(t);
    });
    EXPECT_EQ(DagOp(Exception(), 1), t[0] == '%' ? g : callee.procname) << t;
  }
  caller.procname = EmptyExpseq;
  RunTrapped([&] {
    state->currentCatchFrame->activation = &callee;
    KernelException("%^oops");
  });
  EXPECT_EQ(DagOp(Exception(), 1), I(0)) << "the empty sequence resolves to 0";
}

TEST_F(Errors, ArgumentCounting) {
  DAG a = naminstall("a"), b = naminstall("b"), x = naminstall("x"), y = naminstall("y");
  DAG empty = naminstall("");
  DAG pair = new3(DagTypeBits(EXPSEQ), x, y);
  struct Case {
    const char *name;
    std::function<void()> raise;
    std::vector<DAG> arguments;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"all before the null", [&] { KernelException("args: %0", a, b, nullptr); }, {a, b}, "args: a, b"},
      {"%0 with none", [&] { KernelException("args: %0", nullptr); }, {}, "args: ()"},
      {"%0 stops the scan", [&] { KernelException("%2 %0", a, nullptr); }, {a}, "%2 a"},
      {"largest number", [&] { KernelException("%2 then %1", a, b); }, {a, b}, "b then a"},
      {"null ends the arguments", [&] { KernelException("%1 %2 %3", a, nullptr); }, {a, empty, empty}, "a  "},
      {"%% is skipped", [&] { KernelException("100%% of %%1"); }, {}, "100% of %1"},
      {"choice counts nothing", [&] { KernelException("%{1|z|o|m}"); }, {}, "%{1|z|o|m}"},
      {"signed numbers count", [&] { KernelException("%-2 try of %+1", a, I(2)); }, {a, I(2)}, "2nd try of a"},
      {"sequences", [&] { KernelException("%1/%2/%3", EmptyExpseq, new2(DagTypeBits(EXPSEQ), x), pair); },
       {naminstall("NULL"), x, nullptr}, "NULL/x/(x,y)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunTrapped(c.raise), kJumpError);
    DAG e = Exception();
    ASSERT_EQ(DagLength(e), c.arguments.size() + 3);
    for (size_t i = 0; i < c.arguments.size(); i++) {
      if (c.arguments[i] == nullptr) continue;  // checked below
      EXPECT_EQ(DagOp(e, i + 3), c.arguments[i]) << i;
    }
    EXPECT_STREQ(LastErrorMessage(state), c.message);
  }
  DAG call = DagOp(Exception(), 5);
  ASSERT_TRUE(IsType(call, FUNCTION)) << "several elements become a call of the empty name";
  EXPECT_EQ(DagOp(call, 1), empty);
  EXPECT_EQ(DagOp(call, 2), pair);
}

TEST_F(Errors, MessageExpansion) {
  DAG x = naminstall("x");
  struct Case {
    const char *tmpl;
    std::vector<DAG> arguments;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"%-1", {I(1)}, "1st"},       {"%-1", {I(2)}, "2nd"},       {"%-1", {I(3)}, "3rd"},
      {"%-1", {I(4)}, "4th"},       {"%-1", {I(11)}, "11th"},     {"%-1", {I(12)}, "12th"},
      {"%-1", {I(13)}, "13th"},     {"%-1", {I(21)}, "21st"},     {"%-1", {I(22)}, "22nd"},
      {"%-1", {I(23)}, "23rd"},     {"%-1", {I(101)}, "101st"},   {"%-1", {I(111)}, "111th"},
      {"%-1", {I(0)}, "0th"},       {"%-1", {x}, "x-th"},         {"%-1", {I(-2)}, "-2-th"},
      {"%{1|none|one|many}", {I(0)}, "none"},  {"%{1|none|one|many}", {I(1)}, "one"},
      {"%{1|none|one|many}", {I(7)}, "many"},  {"%{1|a|b}", {I(0)}, "%{1|a|b}"},
      {"%3 with two", {x, x}, "%3 with two"},  {"%1 and %", {x}, "x and %"},
      {"%x%", {}, "%x%"},           {"no placeholder", {x, I(2)}, "no placeholder, x, 2"},
      {"%0", {strinstall("s"), new2(DagTypeBits(LIST), x)}, "s, [(x)]"},
      {"%1", {NewInteger(INT64_MIN)}, "-9223372036854775808"},
      {"%1", {NewInteger(INT64_MAX)}, "9223372036854775807"},
      {"%1", {MultiplyIntegers(NewInteger(INT64_MAX), NewInteger(INT64_MAX))},
       "85070591730234615847396907784232501249"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tmpl);
    DAG object = newl2(Word(c.arguments.size()) + 3, DagTypeBits(EXPSEQ));
    DagOp(object, 1) = I(0);
    DagOp(object, 2) = strinstall(c.tmpl);
    for (size_t i = 0; i < c.arguments.size(); i++) DagOp(object, i + 3) = c.arguments[i];
    SetException(object);
    EXPECT_STREQ(LastErrorMessage(state), c.message);
  }
  SetException(nullptr);
  EXPECT_STREQ(LastErrorMessage(state), "");
}

TEST_F(Errors, ErrorProceduresRunFromTheTopAtOrAboveTheCatchLevel) {
  Log log;
  Tagged outer{&log, "outer"}, b{&log, "b"}, c{&log, "c"};
  PushErrorProc(Record, &outer, state);
  EXPECT_EQ(RunTrapped([&] {
              PushErrorProc(Record, &b, state);
              PushErrorProc(Record, &c, state);
              KernelException("boom %1", I(1));
            }),
            kJumpError);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"c:boom %1", "b:boom %1"}));
  ASSERT_TRUE(HasPendingErrorProcs()) << "the outer trap's entry stays";
  EXPECT_EQ(state->errorProcTop[-1].data, &outer);

  // At the outer level the same entry is run and popped.
  RunErrorProcs("later");
  EXPECT_EQ(log.entries.back(), "outer:later");
  EXPECT_FALSE(HasPendingErrorProcs());

  PushErrorProc(Record, &b, state);
  PopAndRunErrorProc("now");
  EXPECT_EQ(log.entries.back(), "b:now");
  PushErrorProc(Record, &c, state);
  PopErrorProc(state);
  EXPECT_EQ(log.entries.back(), "b:now") << "PopErrorProc does not run the entry";
}

TEST_F(Errors, StackGrowsAndShrinks) {
  EXPECT_EQ(state->errorProcCapacity, 32);
  std::vector<std::pair<int, int64_t>> pushes = {{32, 32}, {33, 64}, {64, 64}, {65, 128}};
  int count = 0;
  for (auto [target, capacity] : pushes) {
    while (count < target) PushErrorProc(Nothing, nullptr, state), count++;
    EXPECT_EQ(state->errorProcCapacity, capacity) << target << " entries";
  }
  std::vector<std::pair<int, int64_t>> pops = {{32, 128}, {31, 64}, {16, 64}, {15, 32}, {0, 32}};
  for (auto [target, capacity] : pops) {
    while (count > target) PopErrorProc(state), count--;
    EXPECT_EQ(state->errorProcCapacity, capacity) << target << " entries";
  }
  EXPECT_EQ(state->errorProcTop, state->errorProcBase);
}

TEST_F(Errors, PopOnEmptyStackIsAnInternalError) {
  EXPECT_EQ(RunTrapped([&] { PopErrorProc(state); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "PopErrorProc");
  EXPECT_EQ(state->ErrorKind, kErrorInternal);
  state->ErrorKind = 0;
  EXPECT_EQ(RunTrapped([] { PopAndRunErrorProc("x"); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "PopErrorProc");
  EXPECT_EQ(state->ErrorKind, kErrorInternal);
}

TEST_F(Errors, NestedTrapsRestoreFramesAndLevels) {
  CatchFrame *base = state->currentCatchFrame;
  int64_t level = state->catchLevel;
  base->mode = 7;
  int depth = base->depth;
  EXPECT_EQ(RunTrapped([&] {
              CatchFrame *outer = state->currentCatchFrame;
              EXPECT_NE(outer, base);
              EXPECT_NE(outer->jumpBuffer, nullptr);
              EXPECT_EQ(outer->activation, base->activation);
              EXPECT_EQ(outer->depth, depth);
              EXPECT_EQ(outer->mode, 7);
              EXPECT_EQ(state->catchLevel, level + 1);
              outer->mode = 9;
              EXPECT_EQ(RunTrapped([&] {
                          EXPECT_EQ(state->currentCatchFrame->mode, 9) << "copied from the enclosing frame";
                          EXPECT_EQ(state->catchLevel, level + 2);
                          KernelException("inner");
                        }),
                        kJumpError);
              EXPECT_EQ(state->currentCatchFrame, outer);
              EXPECT_EQ(state->catchLevel, level + 1);
              KernelLongJump(kJumpBreak);
            }),
            kJumpBreak);
  EXPECT_EQ(state->currentCatchFrame, base);
  EXPECT_EQ(state->catchLevel, level);
  EXPECT_EQ(RunTrapped([] {}), 0);
  base->mode = 255;
}

TEST_F(Errors, DestructorsRunOnUnwind) {
  int destroyed = 0;
  struct Guard {
    int *n;
    ~Guard() { ++*n; }
  };
  EXPECT_EQ(RunTrapped([&] {
              Guard g{&destroyed};
              RunTrapped([&] {
                Guard inner{&destroyed};
                KernelLongJump(kJumpReturn);
              });
              EXPECT_EQ(destroyed, 1);
              KernelException("unwind");
            }),
            kJumpError);
  EXPECT_EQ(destroyed, 2);
}

// Counts its runs and raises while it runs.
struct Raising {
  int runs = 0;
};
void RaiseWhileRunning(const char *, void *data) {
  Raising *r = static_cast<Raising *>(data);
  if (++r->runs > 3) return;  // would recurse without bound otherwise
  KernelException("from the error procedure");
}

TEST_F(Errors, ErrorProcedureThatRaisesRunsOnce) {
  Raising r;
  Log log;
  Tagged below{&log, "below"};
  EXPECT_EQ(RunTrapped([&] {
              PushErrorProc(Record, &below, state);
              PushErrorProc(RaiseWhileRunning, &r, state);
              KernelException("first");
            }),
            kJumpError);
  EXPECT_EQ(r.runs, 1);
  EXPECT_EQ(log.entries, std::vector<std::string>{"below:from the error procedure"})
      << "the entries below still run, once";
  EXPECT_STREQ(ErrorTemplate(Exception()), "from the error procedure");
}

void PopItself(const char *, void *data) { PopErrorProc(static_cast<_ThreadLocalData *>(data)); }

TEST_F(Errors, ErrorProcedureThatPopsItselfIsNotPoppedTwice) {
  Log log;
  Tagged below{&log, "below"};
  EXPECT_EQ(RunTrapped([&] {
              PushErrorProc(Record, &below, state);
              PushErrorProc(PopItself, state, state);
              KernelException("x");
            }),
            kJumpError);
  EXPECT_EQ(log.entries, std::vector<std::string>{"below:x"});
  EXPECT_STREQ(ErrorTemplate(Exception()), "x") << "no PopErrorProc error";

  PushErrorProc(Record, &below, state);
  PushErrorProc(PopItself, state, state);
  PopAndRunErrorProc("y");
  ASSERT_TRUE(HasPendingErrorProcs()) << "the entry below survives";
  PopErrorProc(state);
}

TEST_F(Errors, UserError2) {
  EXPECT_EQ(RunTrapped([] { _userror2("unknown data structure label %s", "a%1b"); }), kJumpError);
  DAG e = Exception();
  EXPECT_STREQ(ErrorTemplate(e), "unknown data structure label %1");
  ASSERT_EQ(DagLength(e), 4u);
  EXPECT_EQ(DagOp(e, 3), strinstall("a%1b"));
  EXPECT_STREQ(LastErrorMessage(state), "unknown data structure label a%1b");

  EXPECT_EQ(RunTrapped([] { _userror2("100%% [%-6s] done", "ab"); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "100%% [%1] done");
  EXPECT_EQ(DagOp(Exception(), 3), strinstall("ab    "));
  EXPECT_EQ(RunTrapped([] { _userror2("no conversion %%", "ignored"); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "no conversion %%");
  // The value is text whatever the conversion: %d and %ld take it as %s does.
  for (const char *format : {"POINTS Array must be Nx%ld", "POINTS Array must be Nx%d", "POINTS Array must be Nx%3ld"}) {
    EXPECT_EQ(RunTrapped([&] { _userror2(format, "2"); }), kJumpError) << format;
    EXPECT_STREQ(ErrorTemplate(Exception()), "POINTS Array must be Nx%1") << format;
    EXPECT_STREQ(LastErrorMessage(state), strchr(format, '3') ? "POINTS Array must be Nx  2" : "POINTS Array must be Nx2")
        << format;
  }

  // With an error procedure pending the whole text is formatted; it is raised
  // as the one argument of "%1", so the outside text's per-cent signs stay text.
  PushErrorProc(Nothing, nullptr, state);
  EXPECT_EQ(RunTrapped([] { _userror2("unknown data structure label %s", "a%1b%-2"); }), kJumpError);
  e = Exception();
  ASSERT_EQ(DagLength(e), 4u) << "the text is the one argument";
  EXPECT_STREQ(ErrorTemplate(e), "%1");
  EXPECT_EQ(DagOp(e, 3), strinstall("unknown data structure label a%1b%-2"));
  EXPECT_STREQ(LastErrorMessage(state), "unknown data structure label a%1b%-2");
  EXPECT_EQ(RunTrapped([] { _userror2("%ld%% done", "7"); }), kJumpError);
  EXPECT_STREQ(LastErrorMessage(state), "7% done");
  // "%^" and "%!" in the value neither shift the blame nor change the kind.
  EXPECT_EQ(RunTrapped([] { _userror2("%s", "%!%^x"); }), kJumpError);
  EXPECT_EQ(state->ErrorKind, 0);
  EXPECT_STREQ(LastErrorMessage(state), "%!%^x");
  PopErrorProc(state);
}

TEST_F(Errors, OtherRaisers) {
  EXPECT_EQ(RunTrapped([] { notimpl("not yet"); }), kJumpError);
  EXPECT_EQ(state->ErrorKind, kErrorInternal);
  state->ErrorKind = 0;
  EXPECT_EQ(RunTrapped([] { userror("plain"); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "plain");
  EXPECT_EQ(state->ErrorKind, 0);
  EXPECT_EQ(RunTrapped([] { KernelLongJump(kJumpReturn); }), kJumpReturn);
}

TEST_F(Errors, RaisingAgain) {
  DAG f = naminstall("f");
  RunTrapped([&] { KernelException("in %1", f); });
  DAG first = Exception();
  DagOp(state->lasterrorlocusName, 1) = I(5);
  EXPECT_EQ(RunTrapped([] { RethrowLastError(); }), kJumpError);
  EXPECT_EQ(Exception(), first) << "the object itself, unchanged";
  EXPECT_EQ(DagOp(state->lasterrorlocusName, 1), I(5)) << "a re-raise keeps the locus";

  EXPECT_EQ(RunTrapped([] { KernelException(nullptr); }), kJumpError);
  DAG again = Exception();
  ASSERT_EQ(DagLength(again), 4u);
  EXPECT_EQ(DagOp(again, 2), strinstall("in %1"));
  EXPECT_EQ(DagOp(again, 3), f);
  EXPECT_EQ(DagOp(state->lasterrorlocusName, 1), I(5));

  SetException(nullptr);
  EXPECT_EQ(RunTrapped([] { RethrowLastError(); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "unspecified error");
  SetException(nullptr);
  EXPECT_EQ(RunTrapped([] { KernelException(nullptr); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "unspecified error");

  // A stored sequence is completed: a message without placeholder shows its
  // arguments; lasterror keeps it as stored.
  SetException(new4(DagTypeBits(EXPSEQ), I(0), strinstall("%!stored"), f));
  EXPECT_EQ(RunTrapped([] { KernelException(nullptr); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "stored, %0");
  EXPECT_EQ(state->ErrorKind, kErrorUncatchable);
  EXPECT_EQ(DagOp(LastError(state), 1), strinstall("%!stored"));
}

TEST_F(Errors, NoTrapStops) {
  // A top-level evaluation is active: the stop goes to it, with a failing
  // exit code for INTERFACE_STOP.
  state->interfaceStackDepth = 1;
  state->pendingExitCode = 0;
  Log log;
  Tagged cleanup{&log, "cleanup"};
  testing::internal::CaptureStderr();
  int code = RunTrapped([&] {
    CatchFrame bare = *state->currentCatchFrame;
    bare.jumpBuffer = nullptr;  // as if no trap existed
    state->currentCatchFrame = &bare;
    PushErrorProc(Record, &cleanup, state);
    KernelException("boom %1", I(3));
  });
  std::string err = testing::internal::GetCapturedStderr();
  state->interfaceStackDepth = 0;
  EXPECT_EQ(code, kJumpStop);
  EXPECT_EQ(err, "Serious error, probable cause: boom %1\n");
  EXPECT_STREQ(LastErrorMessage(state), "boom 3") << "the error is recorded first";
  EXPECT_EQ(state->pendingExitCode, kNoTrapExitCode);
  EXPECT_NE(state->pendingExitCode, 0) << "a failed evaluation does not stop with success";
  EXPECT_EQ(log.entries, std::vector<std::string>{"cleanup:boom %1"}) << "error procedures run before the stop";
}

TEST_F(Errors, NoTrapWithoutTopLevelExitsWithFailure) {
  EXPECT_EXIT(
      {
        _ThreadLocalData *s = CurrentThreadState();
        s->interfaceStackDepth = 0;
        CatchFrame bare = *s->currentCatchFrame;
        bare.jumpBuffer = nullptr;
        s->currentCatchFrame = &bare;
        KernelException("lost %1", I(1));
      },
      testing::ExitedWithCode(kNoTrapExitCode), "Serious error, probable cause: lost %1");
}

void Announce(const char *message, void *) { fprintf(stderr, "cleanup:%s;", message); }

TEST_F(Errors, RaiseDuringStartUpEndsTheProcess) {
  EXPECT_EXIT(
      {
        StartupInProgress = 1;
        PushErrorProc(Announce, nullptr, CurrentThreadState());
        KernelException("%!early");
      },
      testing::ExitedWithCode(1), "cleanup:%!early;kovra: uncaught exception during start-up");
}

TEST_F(Errors, BaseContext) {
  _ThreadLocalData *scratch = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  scratch->baseCatchFrame.activation = &scratch->baseActivation;
  InitBaseContext(scratch);
  EXPECT_EQ(scratch->currentCatchFrame, &scratch->baseCatchFrame);
  EXPECT_EQ(scratch->baseCatchFrame.jumpBuffer, nullptr);
  EXPECT_EQ(scratch->baseCatchFrame.activation, nullptr);
  EXPECT_EQ(scratch->baseCatchFrame.depth, 1);
  EXPECT_EQ(scratch->baseCatchFrame.mode, 255);
  InitErrorProcStack(scratch);
  EXPECT_EQ(scratch->errorProcCapacity, 32);
  EXPECT_EQ(scratch->errorProcTop, scratch->errorProcBase);
  FreeErrorProcStack(scratch);
  EXPECT_EQ(scratch->errorProcBase, nullptr);
  free(scratch);
}

DAG Seq(std::vector<DAG> elements) {
  DAG s = newl2(Word(elements.size()) + 1, DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < elements.size(); i++) DagOp(s, i + 1) = elements[i];
  return s;
}

TEST_F(Errors, KovraExceptionShapes) {
  DAG x = naminstall("x");
  struct Case {
    const char *name;
    DAG raised;
    std::vector<DAG> delivered;  // lastexception after the location
    DAG lasterror;               // null: the sequence checked below
    std::vector<DAG> lasterrorSequence;
    const char *message;
  };
  DAG withPlaceholder = strinstall("bad %1");
  DAG withoutPlaceholder = strinstall("bad");
  const std::vector<Case> cases = {
      {"placeholder kept", Seq({withPlaceholder, x}), {withPlaceholder, x}, nullptr, {withPlaceholder, x},
       "bad x"},
      {"', %0' appended, lasterror without it", Seq({withoutPlaceholder, x, I(2)}),
       {strinstall("bad, %0"), x, I(2)}, nullptr, {withoutPlaceholder, x, I(2)}, "bad, x, 2"},
      {"message alone", Seq({withoutPlaceholder}), {withoutPlaceholder}, withoutPlaceholder, {}, "bad"},
      {"a NAME message becomes a STRING", naminstall("oops"), {strinstall("oops")}, naminstall("oops"), {},
       "oops"},
      {"an expression becomes the argument of %0", I(42), {strinstall("%0"), I(42)}, I(42), {}, "42"},
      {"an expression message is pushed back", Seq({I(7), x}), {strinstall("%0"), I(7), x}, nullptr, {I(7), x},
       "7, x"},
      {"%= needs a procedure as second element", Seq({strinstall("%=no"), I(5)}),
       {strinstall("%=no, %0"), I(5)}, nullptr, {strinstall("%=no"), I(5)}, "%=no, 5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunTrapped([&] { KovraException(c.raised, 1); }), kJumpError);
    DAG e = Exception();
    ASSERT_EQ(DagLength(e), c.delivered.size() + 2);
    EXPECT_EQ(DagOp(e, 1), I(0)) << "top level";
    for (size_t i = 0; i < c.delivered.size(); i++) EXPECT_EQ(DagOp(e, i + 2), c.delivered[i]) << i;
    DAG le = LastError(state);
    if (c.lasterror != nullptr) {
      EXPECT_EQ(le, c.lasterror);
    } else {
      ASSERT_TRUE(IsType(le, EXPSEQ));
      ASSERT_EQ(DagLength(le), c.lasterrorSequence.size() + 1);
      for (size_t i = 0; i < c.lasterrorSequence.size(); i++) EXPECT_EQ(DagOp(le, i + 1), c.lasterrorSequence[i]);
    }
    EXPECT_STREQ(LastErrorMessage(state), c.message);
  }
}

TEST_F(Errors, KovraExceptionPrefixesStayInLasterror) {
  DAG raised = strinstall("%^%!stop %1");
  EXPECT_EQ(RunTrapped([&] { KovraException(Seq({raised, I(1)}), 1); }), kJumpError);
  EXPECT_EQ(state->ErrorKind, kErrorUncatchable);
  EXPECT_STREQ(ErrorTemplate(Exception()), "stop %1");
  EXPECT_EQ(DagOp(LastError(state), 1), raised) << "the initial object keeps both prefixes";
}

TEST_F(Errors, BlameByName) {
  DAG h = naminstall("h"), y = naminstall("y"), f = naminstall("f");
  ActivationRecord base{}, current{};
  current.parent = &base;
  current.procname = f;
  DagOp(state->lasterrorlocusName, 1) = I(9);
  EXPECT_EQ(RunTrapped([&] {
              state->currentCatchFrame->activation = &current;
              KovraException(Seq({strinstall("%=oops %1"), h, y}), 1);
            }),
            kJumpError);
  DAG e = Exception();
  ASSERT_EQ(DagLength(e), 4u);
  EXPECT_EQ(DagOp(e, 1), h) << "the named procedure, not the current one";
  EXPECT_EQ(DagOp(e, 2), strinstall("oops %1"));
  EXPECT_EQ(DagOp(e, 3), y);
  EXPECT_EQ(LastErrorLocus(state), nullptr) << "a new error clears the locus";

  // A NAME message works alike, and 0 names top level.
  EXPECT_EQ(RunTrapped([&] {
              state->currentCatchFrame->activation = &current;
              KovraException(Seq({naminstall("%=from top"), I(0)}), 1);
            }),
            kJumpError);
  EXPECT_EQ(DagOp(Exception(), 1), I(0));
  EXPECT_STREQ(ErrorTemplate(Exception()), "from top");
}

TEST_F(Errors, ReraiseInAnotherProcedure) {
  DAG f = naminstall("f"), g = naminstall("g"), x = naminstall("x");
  ActivationRecord base{}, inF{}, inG{};
  inF.parent = inG.parent = &base;
  inF.procname = f;
  inG.procname = g;
  EXPECT_EQ(RunTrapped([&] {
              state->currentCatchFrame->activation = &inF;
              KernelException("in f: %1", x);
            }),
            kJumpError);
  EXPECT_EQ(DagOp(Exception(), 1), f);
  DagOp(state->lasterrorlocusName, 1) = I(5);
  EXPECT_EQ(RunTrapped([&] {
              state->currentCatchFrame->activation = &inG;
              KovraException(EmptyExpseq, 1);
            }),
            kJumpError);
  DAG e = Exception();
  ASSERT_EQ(DagLength(e), 4u);
  EXPECT_EQ(DagOp(e, 1), g) << "raised again where the re-raise happens";
  EXPECT_EQ(DagOp(e, 2), strinstall("in f: %1"));
  EXPECT_EQ(DagOp(e, 3), x);
  EXPECT_EQ(DagOp(state->lasterrorlocusName, 1), I(5)) << "a re-raise keeps the locus";

  SetException(nullptr);
  EXPECT_EQ(RunTrapped([] { KovraException(EmptyExpseq, 1); }), kJumpError);
  EXPECT_STREQ(ErrorTemplate(Exception()), "unspecified error");
}

TEST_F(Errors, RaiseResetsTheSimplifierState) {
  DefinitionRecord record{};
  record.definition = newl2(11, DagTypeBits(PROC));
  record.name = naminstall("p");
  EXPECT_EQ(RunTrapped([&] {
              state->ProcedureContext = &record;
              state->InsideSet = 1;
              state->SimplifierScope = 1;
              PushSimplifierMark(kExpressionBarrier, state);
              KernelException("while simplifying");
            }),
            kJumpError);
  EXPECT_EQ(DagOp(Exception(), 1), record.name) << "the location was taken before the reset";
  EXPECT_EQ(state->ProcedureContext, nullptr);
  EXPECT_EQ(state->InsideSet, 0u);
  EXPECT_EQ(state->SimplifierScope, 0u);
  EXPECT_EQ(SimplifierMarkCount(state), 0);
  EXPECT_EQ(state->BindingList, &state->TopLevelBindings);
  // The record lives in this frame: never leave it reachable from the state.
  state->ProcedureContext = nullptr;
  state->InsideSet = state->SimplifierScope = 0;
}

TEST_F(Errors, RunErrorProcsMarksTheRunningEntry) {
  Raising r;
  Log log;
  Tagged below{&log, "below"};
  EXPECT_EQ(RunTrapped([&] {
              PushErrorProc(Record, &below, state);
              PushErrorProc(RaiseWhileRunning, &r, state);
              RunErrorProcs("unwinding");
            }),
            kJumpError);
  EXPECT_EQ(r.runs, 1) << "its own raise does not run it again";
  EXPECT_EQ(log.entries, std::vector<std::string>{"below:from the error procedure"});

  // The same through PopAndRunErrorProc.
  r.runs = 0;
  EXPECT_EQ(RunTrapped([&] {
              PushErrorProc(RaiseWhileRunning, &r, state);
              PopAndRunErrorProc("now");
            }),
            kJumpError);
  EXPECT_EQ(r.runs, 1);
}

TEST_F(Errors, LineInfoRaise) {
  DAG proc = newl2(11, DagTypeBits(PROC));
  DagOp(state->lasterrorlocusName, 1) = I(3);
  EXPECT_EQ(RunTrapped([&] { KernelExceptionWithLineInfo(proc, I(2), "%^bad option %1", naminstall("q")); }),
            kJumpError);
  DAG e = Exception();
  ASSERT_EQ(DagLength(e), 4u);
  EXPECT_STREQ(ErrorTemplate(e), "%^bad option %1") << "no prefix handling";
  EXPECT_EQ(state->ErrorKind, 0);
  EXPECT_EQ(LastErrorLocus(state), nullptr) << "cleared; the position is not known";
}

TEST_F(Errors, UserError2CutsLongText) {
  std::string value(3 * kUserErrorTextLimit, 'v');
  EXPECT_EQ(RunTrapped([&] { _userror2("value [%s]", value.c_str()); }), kJumpError);
  DAG e = Exception();
  ASSERT_EQ(DagLength(e), 4u);
  EXPECT_STREQ(ErrorTemplate(e), "value [%1]");
  EXPECT_EQ(strlen(DagText(DagOp(e, 3))), kUserErrorTextLimit);

  PushErrorProc(Nothing, nullptr, state);
  EXPECT_EQ(RunTrapped([&] { _userror2("value [%s]", value.c_str()); }), kJumpError);
  std::string text = DagText(DagOp(Exception(), 3));
  EXPECT_EQ(text.size(), kUserErrorTextLimit);
  EXPECT_EQ(text.substr(0, 7), "value [");
  PopErrorProc(state);

  // Short texts are whole, also past the first buffer.
  std::string medium(300, 'm');
  EXPECT_EQ(RunTrapped([&] { _userror2("%s!", medium.c_str()); }), kJumpError);
  EXPECT_EQ(DagOp(Exception(), 3), strinstall(medium.c_str()));
}

TEST(EvaluatorStubs, LeastBodies) {
  _ThreadLocalData *state = CurrentThreadState();
  CheckTimeLimit(state);
  EXPECT_TRUE(CompareValuesForEquality(I(4), I(4), state));
  EXPECT_FALSE(CompareValuesForEquality(I(4), I(5), state));
  DAG a = new2(DagTypeBits(LIST), I(1)), b = new2(DagTypeBits(LIST), I(1));
  EXPECT_TRUE(CompareValuesForEquality(a, b, state));
  EXPECT_EQ(InterfaceCallback(a), EmptyExpseq);
}

}  // namespace
