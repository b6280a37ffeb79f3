// Stops into the debugger with a native stand-in for the library `debugger`:
// what each stop hands over, the error-stop table in and out of traps, the
// step requests left for the end of a stop, the stopped scope, the deferred
// stop of a file read, the breakpoint marker's rewrites, and the search for
// references to locals.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "builtins/builtins.h"
#include "eval/execution.h"
#include "library/library.h"
#include "tools/debug.h"
#include "tools/lookup.h"
#include "tools/stops.h"

using namespace builtin_test;

namespace {

// What the stand-in saw at one stop.
struct SeenStop {
  std::vector<std::string> arguments;  // each printed; DEBUGINFO reduced to its name
  int64_t inDebugger, timeLimitDeadline, fileReadDepth;
  int32_t printlevel;
  std::string note;  // what the stop's own check wrote
};

struct StandIn {
  std::vector<SeenStop> stops;
  // Answer for exchange k of the current stop (null: resume).
  std::function<DAG(int64_t exchange, SeenStop &seen)> answer;
  int64_t exchange = 0;
};
StandIn *Current = nullptr;

std::string Shown(DAG x) {
  if (IsType(x, LIST) && IsType(DagOp(x, 1), EXPSEQ) && DagLength(DagOp(x, 1)) == 6) {
    DAG s = DagOp(x, 1);
    // The position shows only while the show flag is set.
    if (IsType(DagOp(s, 1), NAME) && strcmp(DagText(DagOp(s, 1)), "DEBUGINFO") == 0)
      return (eval_test::Text(DagOp(s, 5)) == "true" ? "@" : "(@)") + eval_test::Text(DagOp(s, 2));
  }
  return eval_test::Text(x);
}

DAG StandInDebugger(DAG args, void *) {
  _ThreadLocalData *state = CurrentThreadState();
  StandIn *s = Current;
  bool first = s->stops.empty() || s->exchange == 0;
  if (first) s->stops.push_back({});
  SeenStop &seen = s->stops.back();
  if (first) {
    for (Word i = 1; i < DagLength(args); i++) seen.arguments.push_back(Shown(DagOp(args, i)));
    seen.inDebugger = state->inDebugger;
    seen.timeLimitDeadline = int64_t(state->timeLimitDeadline);
    seen.fileReadDepth = state->fileReadDepth;
    seen.printlevel = ExecutingActivation(state)->printlevel;
  } else {
    std::string line;
    for (Word i = 1; i < DagLength(args); i++) line += (i > 1 ? " " : "") + Shown(DagOp(args, i));
    seen.arguments.push_back("| " + line);
  }
  DAG answer = s->answer ? s->answer(s->exchange, seen) : nullptr;
  s->exchange = answer == nullptr ? 0 : s->exchange + 1;
  return answer == nullptr ? EmptyExpseq : answer;
}

DAG IgnoreRequest(void *, DAG) { return EmptyExpseq; }

class Stops : public BuiltinTest {
 protected:
  void SetUp() override {
    Current = &standIn;
    ASSERT_TRUE(RegisterLibraryRoutine("", "debugger", StandInDebugger, nullptr));
  }
  void TearDown() override {
    UnregisterLibraryRoutine("", "debugger");
    _ThreadLocalData *state = CurrentThreadState();
    state->errorTable = nullptr;
    state->watchTable = nullptr;
    Current = nullptr;
  }
  // Each statement as the top level runs it: no trap counted, the stepping
  // state cleared before it.
  static void TopLevel(const std::string &text) {
    size_t offset = 0;
    while (offset < text.size()) {
      int64_t consumed = 0;
      std::string rest = text.substr(offset);
      DAG statement = nullptr;
      ASSERT_EQ(RunTrapped([&] { statement = ParseString(rest.c_str(), 1, &consumed, 0); }), 0) << rest;
      if (statement == EmptyExpseq && consumed <= 0) break;
      offset += consumed > 0 ? size_t(consumed) : rest.size();
      if (statement == EmptyExpseq) continue;
      EvaluateDAG(statement, IgnoreRequest, nullptr, 0, 1, nullptr, 0);
    }
  }
  static DAG Value(const std::string &text) {
    DAG v = nullptr;
    EXPECT_EQ(RunTrapped([&] { v = eval(Parse(text), nullptr, CurrentThreadState()); }), 0) << text;
    return v;
  }
  static DAG Sequence(const std::string &items) { return DagOp(Value("[" + items + "]"), 1); }
  std::vector<std::string> Arguments(size_t k) {
    return k < standIn.stops.size() ? standIn.stops[k].arguments : std::vector<std::string>{"<no stop>"};
  }
  StandIn standIn;
};

using Strings = std::vector<std::string>;

TEST_F(Stops, ErrorTableInAndOutOfTraps) {
  TopLevel("st_ef := proc() error \"boom %1\", 3 end proc:");
  struct Case {
    const char *table;
    size_t untrapped, trapped;
  } cases[] = {
      {"all", 1, 0},
      {"traperror", 0, 1},
      {"\"boom\"", 1, 0},
      {"\"other\"", 0, 0},
      {"traperror[\"boom\"]", 0, 1},
      {"traperror[\"other\"]", 0, 0},
      {"\"other\", traperror", 0, 1},
  };
  for (const Case &c : cases) {
    for (int trapped = 0; trapped < 2; trapped++) {
      standIn.stops.clear();
      CurrentThreadState()->errorTable = Sequence(c.table);
      TopLevel(trapped ? "try st_ef() catch: end try:" : "st_ef():");
      EXPECT_EQ(standIn.stops.size(), trapped ? c.trapped : c.untrapped) << c.table << (trapped ? " in try" : "");
    }
  }
  // The stop hands over the whole error value and knows where it stands.
  standIn.stops.clear();
  CurrentThreadState()->errorTable = Sequence("all");
  TopLevel("st_ef():");
  EXPECT_EQ(Arguments(0), (Strings{"[DEBUGERROR, \"boom %1\", 3]", "@st_ef"}));
}

TEST_F(Stops, NoSecondStopWhileStopped) {
  TopLevel("st_ef2 := proc() error \"again\" end proc:");
  CurrentThreadState()->errorTable = Sequence("all, traperror");
  standIn.answer = [](int64_t exchange, SeenStop &seen) -> DAG {
    // An error inside the dialogue is the dialogue's own.
    if (exchange == 0) {
      int code = RunTrapped([] { eval(Parse("st_ef2()"), nullptr, CurrentThreadState()); });
      seen.note = code != 0 ? "raised" : "";
    }
    return nullptr;
  };
  TopLevel("st_ef2():");
  ASSERT_EQ(standIn.stops.size(), 1u);
  EXPECT_EQ(standIn.stops[0].note, "raised");
  EXPECT_EQ(standIn.stops[0].inDebugger, 1);
}

TEST_F(Stops, ErrorKindsAndSuppression) {
  _ThreadLocalData *state = CurrentThreadState();
  state->errorTable = Sequence("all");
  struct Case {
    int kind;
    int64_t suppressed;
    size_t stops;
  } cases[] = {
      {kErrorOrdinary, 0, 1}, {kErrorTimeExpired, 0, 1}, {kErrorInterrupted, 0, 1}, {kErrorAssertion, 0, 1},
      {kErrorInternal, 0, 0}, {kErrorRecursion, 0, 0},   {kErrorUncatchable, 0, 0}, {kErrorOrdinary, 1, 0},
  };
  for (const Case &c : cases) {
    standIn.stops.clear();
    state->ErrorKind = c.kind;
    state->suppressErrorStop = c.suppressed;
    state->catchLevel = 0;
    WriteErrorName(state->lasterrorName, EmptyExpseq);
    CheckStopOnError();
    EXPECT_EQ(standIn.stops.size(), c.stops) << "kind " << c.kind << " suppressed " << c.suppressed;
    if (c.stops == 1) {
      // No message: the stop says so; the stop itself clears the kind.
      EXPECT_EQ(Arguments(0), (Strings{"[DEBUGERROR, \"unknown error\"]", "@`unknown/toplevel`"}));
      EXPECT_EQ(state->ErrorKind, kErrorOrdinary);
    }
  }
  state->ErrorKind = kErrorOrdinary;
  state->suppressErrorStop = 0;
}

TEST_F(Stops, TopLevelStopIsTemporaryProcedure) {
  CurrentThreadState()->errorTable = Sequence("all");
  standIn.answer = [](int64_t, SeenStop &seen) -> DAG {
    DAG p = GetNameValue(naminstall("unknown/toplevel"));
    seen.note = IsType(p, PROC) ? eval_test::Text(p) : "no procedure";
    return nullptr;
  };
  TopLevel("error \"at top\";");
  ASSERT_EQ(standIn.stops.size(), 1u);
  EXPECT_EQ(Arguments(0), (Strings{"[DEBUGERROR, \"at top\"]", "@`unknown/toplevel`"}));
  EXPECT_EQ(standIn.stops[0].note, "proc () error \"at top\" end proc");
  EXPECT_EQ(GetNameValue(naminstall("unknown/toplevel")), nullptr);
}

TEST_F(Stops, StoppedScopeEvaluation) {
  TopLevel("st_f := proc(x) local y; y := x * 2; DEBUG(); y + 1 end proc:");
  standIn.answer = [](int64_t exchange, SeenStop &seen) -> DAG {
    if (exchange == 0) {
      // A name the dialogue evaluates reaches the stopped local.
      seen.note = eval_test::Text(eval(naminstall("y"), nullptr, CurrentThreadState()));
      return Parse("y + x");
    }
    if (exchange == 1) return Parse("undefined_st_g(y)");
    return nullptr;
  };
  TopLevel("st_r := st_f(3):");
  ASSERT_EQ(standIn.stops.size(), 1u);
  EXPECT_EQ(Arguments(0), (Strings{"6", "@st_f", "| 9 (@)st_f", "| undefined_st_g(6) (@)st_f"}));
  EXPECT_EQ(standIn.stops[0].note, "6");
  EXPECT_EQ(eval_test::Text(Value("st_r")), "7");
  // Outside a stop the name is the global's again.
  EXPECT_EQ(eval_test::Text(Value("y")), "y");
}

TEST_F(Stops, StepRequests) {
  TopLevel("st_in := proc() DEBUG(); 1; 2; 3 end proc: st_out := proc() st_in(); 5; 6 end proc:");
  // A step to any depth stops at the very next statement; a step out at the
  // first statement after the procedure returns.
  struct Case {
    const char *name;
    std::function<int64_t(int64_t depth)> step;
    Strings second;
  } cases[] = {
      {"step", [](int64_t) { return kStopAnyDepth; }, {"1", "@st_in"}},
      {"out", [](int64_t depth) { return -(depth - 1); }, {"3", "@st_out"}},
      {"none", [](int64_t) { return int64_t(0); }, {"<no stop>"}},
  };
  for (const Case &c : cases) {
    standIn.stops.clear();
    standIn.answer = [&](int64_t, SeenStop &) -> DAG {
      _ThreadLocalData *state = CurrentThreadState();
      if (standIn.stops.size() == 1) state->stepLevel = c.step(CurrentDepth(state));
      return nullptr;
    };
    TopLevel("st_out():");
    EXPECT_EQ(Arguments(0), (Strings{"NULL", "@st_in"})) << c.name;
    EXPECT_EQ(Arguments(1), c.second) << c.name;
    EXPECT_EQ(CurrentThreadState()->stepLevel, 0) << c.name;
  }
}

TEST_F(Stops, OneArgumentDebugStatementHandsOver) {
  TopLevel("st_h := proc() DEBUG(); 10; DEBUG(7); 20; 30 end proc:");
  standIn.answer = [](int64_t, SeenStop &) -> DAG {
    CurrentThreadState()->stepLevel = kStopAnyDepth;
    return nullptr;
  };
  TopLevel("printlevel := 1: st_h():");
  // The step lands on DEBUG(7), which is not shown; its stop then skips the
  // argument and shows the last result.
  ASSERT_EQ(standIn.stops.size(), 3u);
  EXPECT_EQ(Arguments(0), (Strings{"NULL", "@st_h"}));
  EXPECT_EQ(Arguments(1), (Strings{"10", "@st_h"}));
  EXPECT_EQ(Arguments(2), (Strings{"20", "@st_h"}));
  for (const SeenStop &s : standIn.stops) EXPECT_EQ(s.printlevel, 0);
  EXPECT_EQ(eval_test::Text(Value("printlevel")), "1");
}

TEST_F(Stops, WatchedAssignment) {
  CurrentThreadState()->watchTable = Sequence("st_w");
  TopLevel("st_wp := proc() global st_w, st_v; st_v := 1; st_w := 3; 4 end proc: st_wp():");
  ASSERT_EQ(standIn.stops.size(), 1u);
  EXPECT_EQ(Arguments(0), (Strings{"[DEBUGWATCH, 'st_w', 3]", "@st_wp"}));
}

TEST_F(Stops, TimeLimitDoesNotRunWhileStopped) {
  TopLevel("st_t := proc() DEBUG(); 1; 2 end proc:");
  TopLevel("st_tr := timelimit(100, st_t()):");
  ASSERT_EQ(standIn.stops.size(), 1u);
  EXPECT_EQ(standIn.stops[0].timeLimitDeadline, 0);
  EXPECT_EQ(eval_test::Text(Value("st_tr")), "2");
}

TEST_F(Stops, ErrorStopWaitsForTheFileRead) {
  char path[] = "/tmp/stops_read_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "st_rf := proc() error \"in file\" end proc:\nst_rf();\nst_after := 1;\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  CurrentThreadState()->errorTable = Sequence("all");
  TopLevel(std::string("read \"") + path + "\":");
  unlink(path);
  ASSERT_EQ(standIn.stops.size(), 1u);
  EXPECT_EQ(standIn.stops[0].fileReadDepth, 0);
  EXPECT_EQ(Arguments(0)[0], "[DEBUGERROR, \"in file\"]");
  // The read ended at the error.
  EXPECT_EQ(eval_test::Text(Value("st_after")), "st_after");
}

// As at the top level, a step asked for in a file's statement ends with it.
TEST_F(Stops, FileStatementsEndTheirSteps) {
  char path[] = "/tmp/stops_step_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "st_fq := proc() DEBUG(); 1 end proc:\nst_fq();\n5;\n6;\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  standIn.answer = [](int64_t, SeenStop &) -> DAG {
    CurrentThreadState()->stepLevel = kStopAnyDepth;
    return nullptr;
  };
  TopLevel(std::string("read \"") + path + "\":");
  unlink(path);
  EXPECT_EQ(standIn.stops.size(), 1u);
  EXPECT_EQ(Arguments(0), (Strings{"NULL", "@st_fq"}));
}

TEST_F(Stops, AppletCallbackStop) {
  // A module statement run here shows its value without assigning it.
  DAG applet = Value("module() export Tools; Tools := module() export Dispatch, Other; "
                     "Dispatch := proc() 1 end proc; Other := proc() 2 end proc; end module; end module");
  ASSERT_TRUE(IsType(applet, MODULE));
  PublishNameValue(naminstall("Kovralets"), applet);
  TopLevel("Display := proc() DEBUG(); Kovralets:-Tools:-Dispatch() end proc: Display():");
  ASSERT_EQ(standIn.stops.size(), 1u);
  EXPECT_EQ(Arguments(0), (Strings{"@`unknown/KovraletCallback`"}));
  EXPECT_EQ(GetNameValue(naminstall("unknown/KovraletCallback")), nullptr);
  // Another procedure making the call, Display making another one, or the
  // call through another module: the procedure is shown as itself.
  PublishNameValue(naminstall("st_Kovralets2"), applet);
  TopLevel("st_disp := proc() DEBUG(); Kovralets:-Tools:-Dispatch() end proc: st_disp():");
  TopLevel("Display := proc() DEBUG(); Kovralets:-Tools:-Other() end proc: Display():");
  TopLevel("Display := proc() DEBUG(); st_Kovralets2:-Tools:-Dispatch() end proc: Display():");
  ASSERT_EQ(standIn.stops.size(), 4u);
  EXPECT_EQ(Arguments(1), (Strings{"NULL", "@st_disp"}));
  EXPECT_EQ(Arguments(2), (Strings{"NULL", "@Display"}));
  EXPECT_EQ(Arguments(3), (Strings{"NULL", "@Display"}));
  TopLevel("Kovralets := 'Kovralets': Display := 'Display':");
}

// The marker's rewrites of one body slot, in order (the local prints as
// _loc[1] outside its procedure).
TEST_F(Stops, BreakpointSlotRewrites) {
  DAG p = Value("proc() local x; x := 1; x := 2; x end proc");
  ASSERT_TRUE(IsType(p, PROC));
  DAG body = DagOp(p, 5);
  ASSERT_TRUE(IsType(body, STATSEQ));
  DAG *slot = &DagOp(body, 2);
  struct Step {
    int64_t n;
    const char *condition;  // null: none
    const char *error;      // expected refusal, "" none
    const char *slot;       // the slot afterwards
  } steps[] = {
      {-2, nullptr, "no break point set at specified location", "_loc[1] := 2"},
      {2, nullptr, "", "DEBUG(); _loc[1] := 2"},
      {2, "x > 1", "", "DEBUG('1 < _loc[1]'); _loc[1] := 2"},
      {2, "2", "", "DEBUG('2 .. 2'); _loc[1] := 2"},
      {-2, nullptr, "", "_loc[1] := 2"},
      {-2, nullptr, "no break point set at specified location", "_loc[1] := 2"},
  };
  for (const Step &s : steps) {
    DAG condition = s.condition == nullptr ? EmptyExpseq : Parse(s.condition);
    std::string error = Raised([&] { RewriteBreakpointSlot(slot, p, s.n, condition); });
    EXPECT_EQ(error, s.error) << s.n;
    DAG shown = *slot;
    std::string text = IsBreakpointMarker(shown)
                           ? eval_test::Text(DagOp(shown, 1)) + "; " + eval_test::Text(DagOp(shown, 2))
                           : eval_test::Text(shown);
    EXPECT_EQ(text, s.slot) << s.n;
  }
  // A placed marker is one simplified two-statement sequence.
  RewriteBreakpointSlot(slot, p, 2, EmptyExpseq);
  EXPECT_TRUE(IsSimplified(*slot));
  EXPECT_EQ(DagLength(*slot), 3u);
  RewriteBreakpointSlot(slot, p, -2, EmptyExpseq);
  // A statement-profile marker takes no breakpoint.
  DAG traced = newFUNCTION(naminstall("TRACE"), Sequence("st_name, 2, x"));
  *slot = traced;
  EXPECT_EQ(Raised([&] { RewriteBreakpointSlot(slot, p, 2, EmptyExpseq); }),
            "cannot set break point on a traced statement");
  EXPECT_EQ(*slot, traced);
}

TEST_F(Stops, BreakpointRefusalsBeforeTheWalk) {
  DAG p = Value("proc() 1 end proc");
  EXPECT_EQ(Raised([&] { SetBreakpoint(naminstall("debugger"), p, 1, EmptyExpseq); }), "cannot debug the debugger");
  EXPECT_EQ(Raised([&] { SetBreakpoint(naminstall("st_p"), p, 0, EmptyExpseq); }), "statement number out of range");
}

std::vector<std::string> Requests;
bool RecordRequest(BreakpointRequest *r) {
  Requests.push_back(eval_test::Text(r->name) + " " + std::to_string(r->n) + " " + eval_test::Text(r->condition) +
                     (IsType(r->procedure, PROC) ? "" : " <no procedure>"));
  // A member that refuses does not end the walk.
  if (r->n == 3) KernelException("refused");
  return true;
}

TEST_F(Stops, OverloadMembersGetOneRequestEach) {
  TopLevel("st_oa := proc(x::integer) 1 end proc: st_ob := proc(x::string) 2 end proc:");
  DAG ov = Value("overload([st_oa, st_ob])");
  ASSERT_TRUE(IsType(ov, PROC));
  for (int64_t n : {2, 3}) {
    Requests.clear();
    int done = ForEachOverloadMember(naminstall("st_ov"), ov, ImmediateInt(n), Parse("x > 1"), RecordRequest);
    EXPECT_EQ(done, n == 2) << n;
    std::string c = n == 2 ? " 2 1 < x" : " 3 1 < x";
    EXPECT_EQ(Requests, (Strings{"st_oa" + c, "st_ob" + c})) << n;
  }
}

// A TABLE whose hash table holds value under key (a one-element index).
DAG TableHolding(DAG key, DAG value) {
  DAG t = NewTableOrArray(0, EmptyExpseq);
  DAG name = naminstall("st_table_holder");
  PublishNameValue(name, t);
  assign(new3(DagTypeBits(TABLEREF), name, new2(DagTypeBits(EXPSEQ), key)), value, CurrentThreadState());
  PublishNameValue(name, nullptr);
  return t;
}

TEST_F(Stops, ReferencesLocalsSearch) {
  auto local = [] { return new2(DagTypeBits(LOCAL), ImmediateInt(1)); };
  auto nest = [](DAG x, int levels) {
    for (int i = 0; i < levels; i++) x = newFUNCTION(naminstall("st_f"), new2(DagTypeBits(EXPSEQ), x));
    return x;
  };
  struct Case {
    const char *what;
    DAG x;
    int depth;
    bool expected;
  } cases[] = {
      {"local", local(), 1, true},
      {"lexical", new2(DagTypeBits(LEXICAL), ImmediateInt(1)), 1, true},
      {"procname", new2(DagTypeBits(PARAM), ImmediateInt(-2)), 1, true},
      {"parameter", new2(DagTypeBits(PARAM), ImmediateInt(1)), 5, false},
      {"integer", ImmediateInt(4), 5, false},
      {"global", naminstall("st_global"), 5, false},
      // FUNCTION, its arguments, the local: three levels a call.
      {"one call", nest(local(), 1), 3, true},
      {"one call, too shallow", nest(local(), 1), 2, false},
      {"indexed", new3(DagTypeBits(TABLEREF), naminstall("st_t"), new2(DagTypeBits(EXPSEQ), local())), 3, true},
      {"two calls at 5", nest(local(), 2), 5, true},
      {"three calls at 5", nest(local(), 3), 5, false},
      {"debug node", new2(DagTypeBits(DEBUG), local()), 5, false},
      {"complex number", new3(DagTypeBits(COMPLEX), local(), local()), 5, false},
      // The modular polynomial's first two operands only, each a level down.
      {"zppoly", new3(DagTypeBits(ZPPOLY), ImmediateInt(7), nest(local(), 1)), 4, true},
      {"zppoly, too shallow", new3(DagTypeBits(ZPPOLY), ImmediateInt(7), nest(local(), 1)), 3, false},
      {"table value", TableHolding(ImmediateInt(1), local()), 3, true},
      {"table value, too shallow", TableHolding(ImmediateInt(1), local()), 2, false},
      {"table key", TableHolding(local(), ImmediateInt(1)), 4, true},
      {"table of globals", TableHolding(ImmediateInt(1), naminstall("st_g")), 5, false},
      {"zero depth", local(), 0, false},
  };
  for (const Case &c : cases) EXPECT_EQ(ReferencesLocals(c.x, c.depth), c.expected) << c.what;
}

}  // namespace
