// Statement numbers and listings: the numbering against an independent
// walker on random bodies (breakpoints and profiling markers in place), the
// statement count, the marker string and the golden texts of each mode; and
// procedure tracing with its trace table.
#include <random>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "interface/hostapi.h"
#include "interface/print_settings.h"
#include "rtable/rtable.h"
#include "tools/debug.h"
#include "tools/profile.h"

using namespace builtin_test;

namespace {

class Listing : public BuiltinTest {
 protected:
  void SetUp() override {
    _ThreadLocalData *state = CurrentThreadState();
    state->stoppedStatement = nullptr;
    state->traceAllProcedures = 0;
  }
  static void Run(const std::string &text) {
    eval_test::Outcome o = eval_test::RunStatements(text);
    ASSERT_EQ(o.code, 0) << text << ": " << o.text;
  }
  static DAG Proc(const char *name) { return GetNameValue(naminstall(name)); }
  static std::string Show(const char *name, int64_t first, int64_t last, int32_t mode = kListingPlain) {
    ListingContext c;
    InitListingOptions(&c);
    c.mode = mode;
    std::string out;
    std::string error = Raised([&] { out = Text(ShowStatements(naminstall(name), first, last, &c)); });
    return error.empty() ? out : "error: " + error;
  }
  static int64_t Count(const char *name) {
    ListingContext c;
    InitListingOptions(&c);
    c.mode = kListingSilent;
    ShowStatements(naminstall(name), 0, 0, &c);
    return c.count;
  }
  static DAG *Locate(DAG procedure, int64_t n, int64_t *depth = nullptr) {
    ListingContext c;
    InitListingOptions(&c);
    ShowStatements(procedure, n, 0, &c);
    if (depth != nullptr) *depth = c.depth;
    return c.foundSlot;
  }
  static std::string Markers(DAG procedure) {
    ListingContext c;
    InitListingOptions(&c);
    c.mode = kListingMarkers;
    DAG s = ShowStatements(procedure, 0, 0, &c);
    return IsType(s, STRING) ? DagText(s) : "<none>";
  }
  // A listing's own text, not its printed form.
  static std::string Text(DAG x) { return IsType(x, NAME) || IsType(x, STRING) ? DagText(x) : Print(x); }
  static DAG Unwrapped(DAG s) {
    if (IsBreakpointMarker(s)) return DagOp(s, 2);
    if (IsProfileMarker(s)) return DagOp(DagOp(s, 2), 3);
    return s;
  }
};

// --- the reference model ----------------------------------------------------

// Random bodies written as text, with the labels of their statements in the
// order the numbering rule gives them (pre-order; then-bodies, elif and else
// bodies; loop bodies; try, catch and finally bodies).
struct BodyModel {
  std::mt19937 random;
  std::vector<std::string> labels;
  int next = 0;

  std::string Sequence(int depth) {
    int n = 1 + int(random() % 3);
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? "; " : "") + Statement(depth);
    return out;
  }
  std::string Statement(int depth) {
    int k = ++next;
    std::string id = std::to_string(k);
    int kind = depth >= 3 ? 0 : int(random() % 6);
    switch (kind) {
      case 1: {
        labels.push_back("if c" + id);
        std::string s = "if c" + id + " then " + Sequence(depth + 1);
        int elifs = int(random() % 2);
        for (int e = 0; e < elifs; e++) s += " elif d" + id + "_" + std::to_string(e) + " then " + Sequence(depth + 1);
        if (random() % 2) s += " else " + Sequence(depth + 1);
        return s + " end if";
      }
      case 2:
        labels.push_back("for i" + id);
        return "for i" + id + " to 2 do " + Sequence(depth + 1) + (random() % 2 ? " until u" + id : " end do");
      case 3:
        labels.push_back("for i" + id);
        return "for i" + id + " in [1] do " + Sequence(depth + 1) + " end do";
      case 4: {
        labels.push_back("try e" + id);
        // One body at a time: the numbering order is the text's order.
        std::string s = "try " + Sequence(depth + 1);
        s += " catch \"e" + id + "\": " + Sequence(depth + 1);
        if (random() % 2) s += " catch: " + Sequence(depth + 1);
        if (random() % 2) s += " finally " + Sequence(depth + 1);
        return s + " end try";
      }
      default:
        labels.push_back("v" + id);
        return "v" + id + " := " + id;
    }
  }
};

// Local references print by name inside their procedure.
std::string PrintIn(DAG procedure, DAG x) {
  std::string out;
  PrintKovra(x, PutChar, PrintError, 0, 0, procedure, &out);
  return out;
}

// The label of a located statement, read from its node.
std::string LabelOf(DAG p, DAG s) {
  if (IsType(s, ASSIGN)) return PrintIn(p, DagOp(s, 1));
  if (IsType(s, IF)) return "if " + PrintIn(p, DagOp(s, 1));
  if (IsType(s, FOR)) return "for " + PrintIn(p, DagOp(s, 1));
  if (IsType(s, TRY)) {
    std::string text = Print(DagOp(s, 2));
    return "try " + text.substr(1, text.size() - 2);
  }
  return "? " + Print(s);
}

TEST_F(Listing, NumberingMatchesAnIndependentWalkerOnRandomBodies) {
  _ThreadLocalData *state = CurrentThreadState();
  for (unsigned seed = 1; seed <= 60; seed++) {
    BodyModel model;
    model.random.seed(seed);
    std::string body = model.Sequence(1);
    std::string text = "lt_r := proc() " + body + " end proc:";
    Run(text);
    DAG p = Proc("lt_r");
    int64_t n = (int64_t)model.labels.size();
    // Wrap a third of the statements, alternately in breakpoints and profiling
    // markers: the numbers must not move.
    std::mt19937 pick(seed);
    std::string expectedMarkers;
    DAG stopped = nullptr;
    int64_t stopAt = 1 + int64_t(pick() % n);
    for (int64_t k = 1; k <= n; k++) {
      DAG *slot = Locate(p, k);
      ASSERT_NE(slot, nullptr) << body << " #" << k;
      char bp = ' ';
      if (pick() % 3 == 0) {
        if (k % 2) {
          DAG call = newFUNCTION(naminstall("DEBUG"), EmptyExpseq);
          *slot = new3(DagTypeBits(STATSEQ), call, *slot);
          bp = '*';
        } else {
          *slot = newFUNCTION(naminstall("TRACE"), new4(DagTypeBits(EXPSEQ), naminstall("lt_none"),
                                                         ImmediateInt(k), *slot));
        }
      }
      if (k == stopAt) stopped = Unwrapped(*slot);
      expectedMarkers += bp;
      expectedMarkers += k == stopAt ? '!' : ' ';
    }
    for (int64_t k = 1; k <= n; k++) {
      DAG *slot = Locate(p, k);
      ASSERT_NE(slot, nullptr) << body << " #" << k;
      EXPECT_EQ(LabelOf(p, Unwrapped(*slot)), model.labels[k - 1]) << body << " #" << k;
    }
    EXPECT_EQ(Locate(p, n + 1), nullptr) << body;
    EXPECT_EQ(Count("lt_r"), n) << body;
    state->stoppedStatement = stopped;
    EXPECT_EQ(Markers(p), expectedMarkers) << body;
    state->stoppedStatement = nullptr;
    EXPECT_EQ(StatementNumberOf(p, stopped), stopAt) << body;
  }
}

// The issue's example: the if is 2, its branches 3, 4 and 5, the last 6.
TEST_F(Listing, CountsAndLocatesTheExample) {
  Run("lt_f := proc() a; if c then b; d else e end if; g end proc:");
  EXPECT_EQ(Count("lt_f"), 6);
  DAG p = Proc("lt_f");
  struct Case {
    int64_t n, depth;
    const char *statement;
  } cases[] = {{1, 1, "a"}, {2, 1, "if c then b; d else e end if"}, {3, 2, "b"}, {4, 2, "d"}, {5, 2, "e"},
               {6, 1, "g"}};
  for (const Case &c : cases) {
    int64_t depth = 0;
    DAG *slot = Locate(p, c.n, &depth);
    ASSERT_NE(slot, nullptr) << c.n;
    EXPECT_EQ(Print(*slot), c.statement) << c.n;
    EXPECT_EQ(depth, c.depth) << c.n;
  }
  EXPECT_EQ(Locate(p, 7), nullptr);
  // A breakpoint on statement 4 moves nothing.
  DAG *four = Locate(p, 4);
  *four = new3(DagTypeBits(STATSEQ), newFUNCTION(naminstall("DEBUG"), EmptyExpseq), *four);
  EXPECT_EQ(Count("lt_f"), 6);
  EXPECT_EQ(Print(*Locate(p, 5)), "e");
  EXPECT_EQ(Markers(p), "      *     ");
}

// --- golden listings ---------------------------------------------------------

TEST_F(Listing, ListsEachRangeAndMode) {
  Run("lt_g := proc(x, y) local s; global G; s := x; if x < y then s := y; G := s else G := 0 end if; "
      "for s to 3 do G := G + s end do; try G catch \"oops\": 1 finally 2 end try; s end proc:");
  struct Case {
    int64_t first, last;
    int32_t mode;
    const char *expected;
  } cases[] = {
      {1, 100, kListingPlain,
       "lt_g := proc(x, y)\nlocal s;\nglobal G;\n"
       "   1   s := x;\n"
       "   2   if x < y then\n"
       "   3       s := y;\n"
       "   4       G := s\n"
       "       else\n"
       "   5       G := 0\n"
       "       end if;\n"
       "   6   for s to 3 do\n"
       "   7       G := G+s\n"
       "       end do;\n"
       "   8   try\n"
       "   9       G\n"
       "       catch \"oops\":\n"
       "  10       1\n"
       "       finally\n"
       "  11       2\n"
       "       end try;\n"
       "  12   s\n"
       "end proc\n"},
      // One statement: no position marker; the walk still counts the rest.
      {0, 3, kListingPlain, "lt_g:\n   3       s := y;\n"},
      {3, 3, kListingPlain, "lt_g := proc(x, y)\nlocal s;\nglobal G;\n       ...\n   3       s := y;\n       ...\nend proc\n"},
      {3, 4, kListingPlain,
       "lt_g := proc(x, y)\nlocal s;\nglobal G;\n       ...\n"
       "   3       s := y;\n"
       "   4       G := s\n"
       "       ...\n"
       "end proc\n"},
      {6, 7, kListingPlain,
       "lt_g := proc(x, y)\nlocal s;\nglobal G;\n       ...\n   6   for s to 3 do\n   7       G := G+s\n"
       "       end do;\n       ...\nend proc\n"},
      {5, 9, kListingPlain,
       "lt_g := proc(x, y)\nlocal s;\nglobal G;\n       ...\n   5       G := 0\n       end if;\n   6   for s to 3 do\n"
       "   7       G := G+s\n       end do;\n   8   try\n   9       G\n       catch \"oops\":\n           ...\n"
       "       finally\n           ...\n       end try;\n       ...\nend proc\n"},
      {1, 2, kListingOneLine,
       "lt_g := proc(x, y)\nlocal s;\nglobal G;\n   1   s := x;\n   2   if x < y then\n           ...\n"
       "       else\n           ...\n       end if;\n       ...\nend proc\n"},
      {0, 0, kListingCompact, " #(lt_g):"},
      {0, 0, kListingSilent, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Show("lt_g", c.first, c.last, c.mode), c.expected) << c.first << ".." << c.last;
}

TEST_F(Listing, CompactLineAndStoppedMarks) {
  Run("lt_h := proc(x) local y; y := x; if y > 1 then y := y   -   1 end if; y end proc:");
  DAG p = Proc("lt_h");
  DAG three = *Locate(p, 3);
  EXPECT_EQ(Text(ShowCompactPosition(naminstall("lt_h"), three)), " #(lt_h,3): y := y-1");
  EXPECT_EQ(Text(ShowCompactPosition(naminstall("lt_h"), *Locate(p, 1))), " #(lt_h,1): y := x;");
  EXPECT_EQ(Text(ShowCompactPosition(naminstall("lt_nothing"), three)), " #unknown");
  EXPECT_EQ(StatementNumberOf(naminstall("lt_h"), three), 3);
  EXPECT_EQ(StatementNumberOf(naminstall("lt_nothing"), three), 0);
  // The last statement's bare local also stands inside every earlier one.
  DAG four = *Locate(p, 4);
  EXPECT_EQ(StatementNumberOf(naminstall("lt_h"), four), 4);
  EXPECT_EQ(Text(ShowCompactPosition(naminstall("lt_h"), four)), " #(lt_h,4): y");
  // And a later statement holding the stopped statement's node leaves the
  // stop where it is, and unmarked.
  Run("lt_s := proc(x) local y, g; global a; y; y + x; a := 1; g := proc() a := 1 end proc end proc:");
  DAG s = Proc("lt_s");
  CurrentThreadState()->stoppedStatement = *Locate(s, 1);
  ListingContext early;
  InitListingOptions(&early);
  ShowStatements(naminstall("lt_s"), 1, 2, &early);
  EXPECT_EQ(early.stopNumber, 1);
  EXPECT_EQ(early.positionCode, 1);
  CurrentThreadState()->stoppedStatement = *Locate(s, 3);
  ListingContext shared;
  InitListingOptions(&shared);
  EXPECT_EQ(Text(ShowStatements(naminstall("lt_s"), 3, 4, &shared)),
            "lt_s := proc(x)\nlocal y, g;\nglobal a;\n       ...\n   3 ! a := 1;\n   4   g := proc(  )\n           a := 1\n"
            "       end proc\nend proc\n");
  EXPECT_EQ(shared.stopNumber, 3);
  CurrentThreadState()->stoppedStatement = nullptr;
  EXPECT_EQ(Show("lt_h", 1, 1), "lt_h := proc(x)\nlocal y;\n   1   y := x;\n       ...\nend proc\n");
  _ThreadLocalData *state = CurrentThreadState();
  state->stoppedStatement = three;
  EXPECT_EQ(Show("lt_h", 1, 4),
            "lt_h := proc(x)\nlocal y;\n   1   y := x;\n   2   if 1 < y then\n   3 !     y := y-1\n"
            "       end if;\n   4   y\nend proc\n");
  EXPECT_EQ(Markers(p), "     !  ");
  state->stoppedStatement = nullptr;
}

// Stopped inside a procedure that a statement defines: that statement holds
// the stop, and the printer's mark becomes "(**) " inside its text.
TEST_F(Listing, AStopInsideAStatementShowsTheMarker) {
  Run("lt_n := proc() local g; g := proc() a; b end proc; 1 end proc:");
  DAG p = Proc("lt_n");
  DAG definition = DagOp(*Locate(p, 1), 2);
  ASSERT_TRUE(IsType(definition, PROC));
  DAG inner = DagOp(DagOp(definition, 5), 2);
  _ThreadLocalData *state = CurrentThreadState();
  state->stoppedStatement = inner;
  ListingContext c;
  InitListingOptions(&c);
  std::string listing = Text(ShowStatements(naminstall("lt_n"), 1, 2, &c));
  EXPECT_EQ(c.stopNumber, 1);
  EXPECT_EQ(c.positionCode, 1);
  EXPECT_EQ(Markers(p), "    ");
  state->stoppedStatement = nullptr;
  EXPECT_EQ(listing, "lt_n := proc()\nlocal g;\n   1   g := proc(  )\n           a;\n           (**) b\n       end proc;\n"
                     "   2   1\nend proc\n");
}

// A loop out of the range whose body holds the first listed statement
// closes its line before the next statement.
TEST_F(Listing, ClosingWordsOfAnUnlistedLoopEndTheirLine) {
  Run("lt_l := proc() local i; for i to 2 do a; b end do; c end proc:");
  EXPECT_EQ(Show("lt_l", 3, 4),
            "lt_l := proc()\nlocal i;\n       ...\n   3       b\n       end do;\n   4   c\nend proc\n");
  Run("lt_l2 := proc() try a catch: b end try; c end proc:");
  EXPECT_EQ(Show("lt_l2", 3, 4),
            "lt_l2 := proc()\n       ...\n   3       b\n       end try;\n   4   c\nend proc\n");
}

TEST_F(Listing, MemberPairsShowAsSelections) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG m = nullptr;
  std::string error = Raised([&] {
    m = eval(Parse("module lt_mod() export g; g := proc() 1 end proc; end module"), nullptr, state);
  });
  ASSERT_EQ(error, "");
  PublishNameValue(naminstall("lt_mod"), m);
  DAG anonymous = nullptr;
  error = Raised([&] { anonymous = eval(Parse("module() export g; g := proc() 2 end proc; end module"), nullptr, state); });
  ASSERT_EQ(error, "");
  PublishNameValue(naminstall("lt_anon"), anonymous);
  ListingContext c;
  InitListingOptions(&c);
  EXPECT_EQ(Text(ShowStatements(Parse("lt_mod::g"), 0, 1, &c)), "lt_mod:-g:\n   1   1\n");
  InitListingOptions(&c);
  EXPECT_EQ(Text(ShowStatements(Parse("lt_anon::g"), 0, 1, &c)), "g:\n   1   2\n");
}

TEST_F(Listing, ShortDelimitersAndOneLineMode) {
  Run("lt_d := proc() local i; if a then for i to 2 do b end do end if end proc:");
  int64_t saved = CurrentPrintSettings()->longdelim;
  CurrentPrintSettings()->longdelim = 0;
  std::string shortForm = Show("lt_d", 1, 9);
  CurrentPrintSettings()->longdelim = saved;
  EXPECT_EQ(shortForm,
            "lt_d := proc()\nlocal i;\n   1   if a then\n   2       for i to 2 do\n   3           b\n"
            "           od\n       fi\nend\n");
}

// Colour only in mode 2 and only with ansi set: keywords in role 13, the
// breakpoint marker in 11, plain text in 12 between them.
TEST_F(Listing, ColourModeWrapsKeywordsAndMarkers) {
  Run("lt_c := proc() if a then b end if end proc:");
  DAG *inner = Locate(Proc("lt_c"), 2);
  *inner = new3(DagTypeBits(STATSEQ), newFUNCTION(naminstall("DEBUG"), EmptyExpseq), *inner);
  auto escape = [](int role) {
    char buffer[64] = {0};
    ColourToANSI(buffer, role);
    return std::string(buffer);
  };
  IFVars *vars = CurrentIFVars();
  ASSERT_NE(vars, nullptr);
  int64_t saved = vars->ansi;
  vars->ansi = 1;
  std::string coloured = Show("lt_c", 1, 2, kListingColour);
  std::string plain = Show("lt_c", 1, 2, kListingPlain);
  vars->ansi = 0;
  std::string off = Show("lt_c", 1, 2, kListingColour);
  vars->ansi = saved;
  ASSERT_FALSE(escape(13).empty());
  EXPECT_NE(coloured.find(escape(13) + "if" + escape(12) + " "), std::string::npos) << coloured;
  EXPECT_NE(coloured.find(escape(12) + "   2" + escape(11) + "*" + escape(10) + " " + escape(12) + " "),
            std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find(escape(13) + "end proc" + escape(12) + "\n"), std::string::npos) << coloured;
  EXPECT_EQ(plain, "lt_c := proc()\n   1   if a then\n   2*      b\n       end if\nend proc\n");
  EXPECT_EQ(off, plain);
}

TEST_F(Listing, HeadersShowKeywordParametersAndTheEndMarker) {
  struct Case {
    const char *definition, *header;
  } cases[] = {
      {"lt_hd := proc() 1 end proc:", "proc()\n"},
      {"lt_hd := proc(x::integer, y) local a, b; global G; 1 end proc:", "proc(x::integer, y)\nlocal a, b;\nglobal G;\n"},
      {"lt_hd := proc(x, {y := 1, z := 2}) 1 end proc:", "proc(x, {y := 1, z := 2})\n"},
      {"lt_hd := proc(x, $) 1 end proc:", "proc(x, $)\n"},
      {"lt_hd := proc(x, {y := 1}, $) 1 end proc:", "proc(x, {y := 1}, $)\n"},
  };
  for (const Case &c : cases) {
    Run(c.definition);
    ListingContext context;
    InitListingOptions(&context);
    context.text = NewLongString();
    PrintProcedureHeader(Proc("lt_hd"), &context);
    EXPECT_EQ(std::string(context.text), c.header) << c.definition;
    DisposeString(context.text);
  }
}

TEST_F(Listing, RefusesWhatCannotBeListed) {
  Run("debugger := proc() 1 end proc:");
  EXPECT_EQ(Show("debugger", 1, 2), "error: cannot debug the debugger");
  EXPECT_EQ(Show("lt_unassigned", 1, 2), "error: procedure name expected");
  DAG builtin = NewBuiltinProcedure(326);
  PublishNameValue(naminstall("lt_builtin"), builtin);
  EXPECT_EQ(Show("lt_builtin", 1, 2), "error: cannot debug built-in functions");
  Run("lt_enc := proc() 1 end proc:");
  DAG p = ShallowCopyDag(Proc("lt_enc"));
  DagOp(p, 3) = new2(DagTypeBits(EXPSEQ), (DAG)(ProcedureOptionWord(DagOp(p, 3)) | kOptionEncrypted));
  PublishNameValue(naminstall("lt_enc"), p);
  EXPECT_EQ(Show("lt_enc", 1, 2), "error: cannot debug encrypted procedures");
}

TEST_F(Listing, OverloadIndexIsChecked) {
  Run("lt_o3 := overload([proc(x::integer) option overload; 1 end proc, proc(x::string) option overload; 2 end proc, "
      "proc(x) 3 end proc]):");
  Run("lt_o1 := overload([proc(x) 1; 2 end proc]):");
  ListingContext c;
  InitListingOptions(&c);
  EXPECT_EQ(Raised([&] { ShowOverloadedProcedure(naminstall("lt_o3"), Proc("lt_o3"), 1, 9, 4, &c); }),
            "invalid overload index, value in the range 1..3, 4 received");
  EXPECT_EQ(Raised([&] { ShowOverloadedProcedure(naminstall("lt_o1"), Proc("lt_o1"), 1, 9, 2, &c); }),
            "invalid overload index, only 1 overload but 2 received");
  EXPECT_EQ(Count("lt_o1"), 2);
  EXPECT_EQ(Count("lt_o3"), 1);
  auto listed = [&](const char *name, int64_t first, int64_t last, int64_t index) {
    ListingContext context;
    InitListingOptions(&context);
    std::string out;
    std::string error =
        Raised([&] { out = Text(ShowOverloadedProcedure(naminstall(name), Proc(name), first, last, index, &context)); });
    return error.empty() ? out : "error: " + error;
  };
  EXPECT_EQ(listed("lt_o1", 1, 9, 1), "lt_o1 := overload( [\nproc(x)\n   1   1;\n   2   2\nend proc\n] )\n");
  EXPECT_EQ(listed("lt_o1", 2, 9, 0), "lt_o1 := overload( [\nproc(x)\n       ...\n   2   2\nend proc\n] )\n");
  EXPECT_EQ(listed("lt_o3", 1, 9, 0),
            "lt_o3 := overload( [\nproc(x::integer)\n   1   1\nend proc,\nproc(x::string)\n   1   2\nend proc,\n"
            "proc(x)\n   1   3\nend proc\n] )\n");
  EXPECT_EQ(listed("lt_o3", 0, 0, 2), "lt_o3:\n\n] )\n");
  EXPECT_EQ(listed("lt_o3", 0, 0, 0), "lt_o3 := overload( [\n:\n,\n:\n,\n:\n\n] )\n");
  PublishNameValue(naminstall("debugger"), Proc("lt_o1"));
  EXPECT_EQ(listed("debugger", 1, 9, 0), "error: cannot debug the debugger");
}

// --- tracing and profiling ------------------------------------------------------

int64_t Entry(DAG table, int64_t n, int column) {
  return reinterpret_cast<int64_t *>(TraceVectorRow(table, n))[column - 1];
}

TEST_F(Listing, TracingCountsCallsPerStatement) {
  Run("lt_p := proc(n) local s, i; s := 0; for i to n do s := s + i end do; if s > 100 then s := 100 end if; s "
      "end proc:");
  DAG p = Proc("lt_p");
  EXPECT_EQ(Count("lt_p"), 6);
  SetProcedureTracing(naminstall("lt_p"), nullptr, nullptr);
  DAG name = FindTraceTableName(p);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(DagText(name)), "TRACE/lt_p");
  DAG table = TraceTableOf(name);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(RtableUpperBound(table, 1), 7);
  EXPECT_EQ(RtableUpperBound(table, 2), 3);
  // Statements at depth 1 carry -n, nested ones +n.
  EXPECT_EQ(Print(DagOp(DagOp(*Locate(p, 1), 2), 2)), "-1");
  EXPECT_EQ(Print(DagOp(DagOp(*Locate(p, 3), 2), 2)), "3");
  EXPECT_EQ(eval_test::Eval("lt_p(3)"), "6");
  EXPECT_EQ(eval_test::Eval("lt_p(20)"), "100");
  struct Row {
    int64_t n, calls;
  } rows[] = {{0, 2}, {1, 2}, {2, 2}, {3, 23}, {4, 2}, {5, 1}, {6, 2}};
  for (const Row &r : rows) EXPECT_EQ(Entry(table, r.n, 1), r.calls) << r.n;
  EXPECT_GE(Entry(table, 0, 3), Entry(table, 3, 3));
  // The listing shows the counts beside the statements.
  std::string listing = Show("lt_p", 1, 2);
  EXPECT_EQ(listing.substr(0, 68), "lt_p := proc(n)\nlocal s, i;\n     |Calls Seconds  Words|\nPROC |    2 ") << listing;
  EXPECT_NE(listing.find("\n   1 |    2 "), std::string::npos) << listing;
  // Continuation lines of a profiled statement stand 21 columns further in.
  EXPECT_NE(listing.find("do\n                                ...\n                            end do;\n       ...\nend proc\n"),
            std::string::npos)
      << listing;
  // A statement too long for the line continues 21 columns further in.
  Run("lt_w := proc(x) x + aaaaaaaaaa*bbbbbbbbbb + cccccccccc*dddddddddd + eeeeeeeeee*ffffffffff + gggggggggg*hhhhhhhhhh "
      "+ iiiiiiiiii*jjjjjjjjjj end proc:");
  SetProcedureTracing(naminstall("lt_w"), nullptr, nullptr);
  std::string wrapped = Show("lt_w", 1, 1);
  size_t second = wrapped.find("\n", wrapped.find("   1 |"));
  ASSERT_NE(second, std::string::npos) << wrapped;
  EXPECT_EQ(wrapped.substr(second + 1, 30), std::string(30, ' ')) << wrapped;
  EXPECT_NE(wrapped[second + 31], ' ') << wrapped;
  // Tracing again removes every marker and leaves the table.
  SetProcedureTracing(naminstall("lt_p"), nullptr, nullptr);
  EXPECT_EQ(FindTraceTableName(p), nullptr);
  for (int64_t k = 1; k <= 6; k++) EXPECT_FALSE(IsProfileMarker(*Locate(p, k))) << k;
  EXPECT_EQ(Entry(table, 0, 1), 2);
  EXPECT_EQ(eval_test::Eval("lt_p(3)"), "6");
  EXPECT_EQ(Entry(table, 0, 1), 2);
}

TEST_F(Listing, TracingRemovesBreakpointsAndKeepsDitto) {
  Run("lt_b := proc() 5; 6; %%, % end proc:");
  DAG p = Proc("lt_b");
  DAG *two = Locate(p, 2);
  *two = new3(DagTypeBits(STATSEQ), newFUNCTION(naminstall("DEBUG"), EmptyExpseq), *two);
  SetProcedureTracing(p, nullptr, nullptr);
  EXPECT_FALSE(IsBreakpointMarker(DagOp(DagOp(*Locate(p, 2), 2), 3)));
  EXPECT_EQ(eval_test::Eval("lt_b()"), "5, 6");
  SetProcedureTracing(p, nullptr, nullptr);
  EXPECT_EQ(Print(*Locate(p, 2)), "6");
}

TEST_F(Listing, NestedProfiledCallsAreChargedOnce) {
  Run("lt_in := proc() local L, M; L := [seq(i, i = 1 .. 2000)]; M := [seq(i, i = 1 .. 2000)]; nops(L) end proc:");
  Run("lt_out := proc() lt_in() end proc:");
  SetProcedureTracing(naminstall("lt_in"), nullptr, nullptr);
  SetProcedureTracing(naminstall("lt_out"), nullptr, nullptr);
  EXPECT_EQ(eval_test::Eval("lt_out()"), "2000");
  DAG inner = TraceTableOf(FindTraceTableName(Proc("lt_in")));
  DAG outer = TraceTableOf(FindTraceTableName(Proc("lt_out")));
  int64_t innerWords = Entry(inner, 0, 3);
  EXPECT_GT(innerWords, 2000);
  // The outer statement keeps only what ran outside lt_in's statements.
  EXPECT_LT(Entry(outer, 1, 3), innerWords / 4);
  EXPECT_EQ(Entry(outer, 1, 1), 1);
}

// Each member of an overloaded procedure is traced on its own.
TEST_F(Listing, OverloadMembersAreTracedApart) {
  Run("lt_ov := overload([proc(x::integer) option overload; x + 1 end proc, proc(x) x; 2 end proc]):");
  SetProcedureTracing(naminstall("lt_ov"), nullptr, nullptr);
  DAG members = DagOp(DagOp(Proc("lt_ov"), 5), 1);
  ASSERT_EQ(DagLength(members), 3u);
  const char *expected[] = {"TRACE/overload_1", "TRACE/overload_2"};
  for (Word i = 1; i <= 2; i++) {
    DAG name = FindTraceTableName(DagOp(members, i));
    ASSERT_NE(name, nullptr) << i;
    EXPECT_EQ(std::string(DagText(name)), expected[i - 1]);
  }
  EXPECT_EQ(eval_test::Eval("lt_ov(3), lt_ov(x)"), "4, 2");
  EXPECT_EQ(Entry(TraceTableOf(FindTraceTableName(DagOp(members, 2))), 2, 1), 1);
}

// Loading traces a procedure only while every procedure is traced, and
// never a builtin or an encrypted one.
TEST_F(Listing, LoadersTraceOnlyWhatCanBeTraced) {
  _ThreadLocalData *state = CurrentThreadState();
  Run("lt_ld := proc() 1 end proc:");
  TraceLoadedProcedure(naminstall("lt_ld"), "lt_source");
  EXPECT_EQ(FindTraceTableName(Proc("lt_ld")), nullptr);
  state->traceAllProcedures = 1;
  TraceLoadedProcedure(naminstall("lt_ld"), "lt_source");
  PublishNameValue(naminstall("lt_ldb"), NewBuiltinProcedure(326));
  TraceLoadedProcedure(naminstall("lt_ldb"), "lt_source");
  Run("lt_lde := proc() 1 end proc:");
  DAG p = ShallowCopyDag(Proc("lt_lde"));
  DagOp(p, 3) = new2(DagTypeBits(EXPSEQ), (DAG)(ProcedureOptionWord(DagOp(p, 3)) | kOptionEncrypted));
  PublishNameValue(naminstall("lt_lde"), p);
  std::string error = Raised([] { TraceLoadedProcedure(naminstall("lt_lde"), "lt_source"); });
  state->traceAllProcedures = 0;
  EXPECT_EQ(error, "");
  DAG name = FindTraceTableName(Proc("lt_ld"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Print(DagOp(name, 2)), "\"lt_source\"");
  EXPECT_FALSE(IsProfileMarker(DagOp(Proc("lt_ldb"), 5)));
  EXPECT_FALSE(IsProfileMarker(DagOp(p, 5)));
}

TEST_F(Listing, ErrorsInsideProfiledStatementsAreCountedAndPassedOn) {
  Run("lt_e := proc(x) local L; L := [seq(i, i = 1 .. 500)]; error \"lt bad %1\", x end proc:");
  SetProcedureTracing(naminstall("lt_e"), nullptr, nullptr);
  EXPECT_EQ(eval_test::Eval("lt_e(3)"), "error: lt bad 3");
  DAG table = TraceTableOf(FindTraceTableName(Proc("lt_e")));
  EXPECT_EQ(Entry(table, 2, 1), 1);
  EXPECT_EQ(Entry(table, 0, 1), 1);
  EXPECT_GT(Entry(table, 1, 3), 500);
  EXPECT_EQ(CurrentThreadState()->profileAccumulator, nullptr);
}

TEST_F(Listing, TablesAndMarkersAreChecked) {
  Run("lt_t := proc() 1; 2 end proc:");
  _ThreadLocalData *state = CurrentThreadState();
  const int64_t shortBounds[4] = {1, 2, 1, 3};
  DAG shortTable = NewRectangularRtable(RTABLE_INTEGER64, RTABLE_ARRAY, true, 2, shortBounds);
  EXPECT_EQ(Raised([&] { SetProcedureTracing(naminstall("lt_t"), nullptr, shortTable); }), "invalid trace table");
  const int64_t bounds[4] = {1, 3, 1, 3};
  DAG floats = NewRectangularRtable(RTABLE_FLOAT64, RTABLE_ARRAY, true, 2, bounds);
  EXPECT_EQ(Raised([&] { SetProcedureTracing(naminstall("lt_t"), nullptr, floats); }), "invalid trace table");
  DAG good = NewTraceTable(2);
  EXPECT_EQ(Raised([&] { SetProcedureTracing(naminstall("lt_t"), nullptr, good); }), "");
  EXPECT_EQ(TraceTableOf(FindTraceTableName(Proc("lt_t"))), good);
  EXPECT_EQ(Raised([&] { SetProcedureTracing(ImmediateInt(3), nullptr, nullptr); }), "procedure name expected");
  // TRACE itself: the arguments and a table that no longer fits.
  PublishNameValue(naminstall("lt_tab"), good);
  PublishNameValue(naminstall("lt_float"), floats);
  struct Case {
    const char *arguments, *error;
  } cases[] = {
      {"lt_tab, 1", "Nx3 trace vector and +/-statement number expected"},
      {"lt_tab, x, 1", "Nx3 trace vector and +/-statement number expected"},
      {"lt_float, 1, 1", "Nx3 trace vector and +/-statement number expected"},
      {"lt_nothing, 1, 1", "Nx3 trace vector and +/-statement number expected"},
      {"lt_tab, 3, 1", "statement number out of range"},
      {"lt_tab, -2, 1", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Raised([&] { TraceBuiltin(DagOp(Parse("[" + std::string(c.arguments) + "]"), 1)); }), c.error)
        << c.arguments;
  EXPECT_EQ(Entry(good, 2, 1), 1);
  EXPECT_EQ(Entry(good, 0, 1), 0);
  EXPECT_EQ(state->profileAccumulator, nullptr);
}

TEST_F(Listing, UntracingARunningProcedureIsRefused) {
  Run("lt_self := proc() 1 end proc:");
  DAG p = Proc("lt_self");
  SetProcedureTracing(p, nullptr, nullptr);
  // The activation chain as a call of lt_self leaves it for the statements it runs.
  _ThreadLocalData *state = CurrentThreadState();
  ActivationRecord record{};
  record.thisproc = p;
  record.parent = state->currentCatchFrame->activation;
  ActivationRecord *saved = state->currentCatchFrame->activation;
  state->currentCatchFrame->activation = &record;
  std::string error = Raised([&] { SetProcedureTracing(p, nullptr, nullptr); });
  // Tracing it (not untracing) while it runs is allowed.
  state->currentCatchFrame->activation = saved;
  EXPECT_EQ(error.substr(0, 66), "cannot remove tracing from a procedure that is currently executing");
  EXPECT_TRUE(IsProfileMarker(*Locate(p, 1)));
  SetProcedureTracing(p, nullptr, nullptr);
  EXPECT_EQ(FindTraceTableName(p), nullptr);
  state->currentCatchFrame->activation = &record;
  error = Raised([&] { SetProcedureTracing(p, nullptr, nullptr); });
  state->currentCatchFrame->activation = saved;
  EXPECT_EQ(error, "");
  SetProcedureTracing(p, nullptr, nullptr);
}

TEST_F(Listing, LoadedProceduresCarryTheirSourceTag) {
  _ThreadLocalData *state = CurrentThreadState();
  Run("lt_s := proc() 1 end proc:");
  DAG tag = strinstall("/nonexistent/lt_repository");
  state->traceAllProcedures = 1;
  SetProcedureTracing(naminstall("lt_s"), tag, nullptr);
  state->traceAllProcedures = 0;
  DAG name = FindTraceTableName(Proc("lt_s"));
  EXPECT_EQ(DagOp(name, 2), tag);
  SetProcedureTracing(naminstall("lt_s"), nullptr, nullptr);
  Run("lt_s2 := proc() 1 end proc:");
  SetProcedureTracing(naminstall("lt_s2"), tag, nullptr);
  EXPECT_NE(DagOp(FindTraceTableName(Proc("lt_s2")), 2), tag);
}

// A table whose place the user may not write into is never written, only warned about.
TEST_F(Listing, TraceInformationGoesOnlyIntoAWritableRepository) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG repository = strinstall("/proc/lt_not_a_repository");
  Run("libname := \"/proc/lt_not_a_repository\":");
  DAG name = naminstall("TRACE/lt_saved");
  PublishNameValue(name, NewTraceTable(1));
  DagOp(name, 2) = repository;
  ClearRecordedWarnings();
  SaveProcedureTraceInfo();
  EXPECT_EQ(RecordedWarningCount(), 0);  // only while every loaded procedure is traced
  state->traceAllProcedures = 1;
  SaveProcedureTraceInfo();
  state->traceAllProcedures = 0;
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_EQ(std::string(RecordedWarningAt(0).text), "trace information could not be saved");
  PublishNameValue(name, nullptr);
}

}  // namespace
