// Trace and error reports: the pieces of each message kind, the cutting of
// long values, the thread id of multithreaded traces, the source-location
// search against the statement numbering, and the traceback store.
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "tools/debug.h"
#include "tools/trace_reports.h"

using namespace builtin_test;

namespace {

// The pieces of a message as the front end gets them: each printed, "|"
// between them; text pieces appear as their spelling.
std::string PiecesText(DAG message, int64_t *kind = nullptr) {
  int64_t k;
  DAG pieces = TraceMessagePieces(message, &k);
  if (kind != nullptr) *kind = k;
  std::string out;
  for (Word i = 1; i < DagLength(pieces); i++) {
    if (i > 1) out += "|";
    DAG p = DagOp(pieces, i);
    out += IsType(p, NAME) ? std::string(DagText(p)) : Print(p);
  }
  return out;
}

DAG Seq(const std::string &text) { return Args(text); }
DAG Name(const char *text) { return naminstall(text); }

class TraceReports : public BuiltinTest {
 protected:
  void TearDown() override { SetDebuggerName(DebuggerName("max_width"), nullptr); }
};

TEST_F(TraceReports, PiecesByKind) {
  struct Case {
    DAG message;
    const char *pieces;
  };
  DAG f = Name("f"), g = Name("g");
  const Case cases[] = {
      {NewTraceMessage(kTraceKindEnter, f, Seq("1, 2")), "{--> enter |f|, args = |1|, |2"},
      {NewTraceMessage(kTraceKindEnter, f, EmptyExpseq), "{--> enter |f|, args = "},
      {NewTraceMessage(kTraceKindExit, f, ImmediateInt(3), EmptyExpseq), "<-- exit |f| (now at top level|) = |3|}"},
      {NewTraceMessage(kTraceKindExit, f, Seq("1, x"), g), "<-- exit |f| (now in |g|) = |1|, |x|}"},
      {NewTraceMessage(kTraceKindErrorExit, f, Seq("\"bad %1\", 2"), EmptyExpseq),
       "<-- ERROR in |f| (now at top level|) = |\"bad %1\"|, |2|}"},
      {NewTraceMessage(kTraceKindRemembered, EmptyExpseq, f, Seq("2"), ImmediateInt(4)),
       "value remembered (at top level): |f|(|2|) -> |4"},
      {NewTraceMessage(kTraceKindRemembered, g, f, Seq("2, 3"), Seq("4, 5")),
       "value remembered (in |g|): |f|(|2|, |3|) -> |4|, |5"},
      {NewTraceMessage(kTraceKindLocals, Seq("u = 3, v = v")), " locals defined as: |u = 3|, |v = v"},
      {NewTraceMessage(kTraceKindCaught, EmptyExpseq, Seq("\"oops\""), Seq("g, \"oops\"")),
       "exception caught at top level| (thrown from |g|)|: |\"oops\""},
      {NewTraceMessage(kTraceKindCaught, f, Seq("\"oops\""), EmptyExpseq),
       "exception caught in |f| (thrown from top level)|: |\"oops\""},
      {NewTraceMessage(kTraceKindInternalError, Seq("\"out of memory\", `a b`")),
       "System error, |\"out of memory\"|, |a b"},
      {NewTraceMessage(kTraceKindBuiltin, Name("nops"), Seq("[a, b]")), "execute |nops|, args = |[a, b]"},
      {NewTraceMessage(kTraceKindBanner, strinstall("Kovra")), "\"Kovra\""},
      {NewTraceMessage(kTraceKindText, Name("|f.kv:3|")), "|f.kv:3|"},
      {NewTraceMessage(kTraceKindInterrupt), ""},
      {NewTraceMessage(kTraceKindException, Seq("f, \"bad %1\", 3")), "f|\"bad %1\"|3"},
      // A name that needs quotes is shown between backquotes.
      {NewTraceMessage(kTraceKindEnter, Name("a b"), Seq("`c d`")), "{--> enter |`a b`|, args = |`c d`"},
      {NewTraceMessage(kTraceKindExit, Name("f"), ImmediateInt(1), Name("a b")),
       "<-- exit |f| (now in |`a b`|) = |1|}"},
      // Hidden arguments: the compact display alone.
      {NewTraceMessage(kTraceKindFrame, Name("nosuch"), Name("..."), EmptyExpseq, EmptyExpseq), " #unknown"},
  };
  for (const Case &c : cases) EXPECT_EQ(PiecesText(c.message), c.pieces) << c.pieces;
}

TEST_F(TraceReports, FrameWithArgumentsShowsThemBeforeTheListing) {
  std::string text = PiecesText(NewTraceMessage(kTraceKindFrame, Name("f"), Seq("1, 2"), EmptyExpseq, EmptyExpseq));
  EXPECT_EQ(text.substr(0, text.rfind('|')), " |f| called with arguments: |1|, |2|\n");
}

TEST_F(TraceReports, StreamsByKind) {
  struct Case {
    TraceMessageKind kind;
    const char *stream;
  };
  const Case cases[] = {{kTraceKindEnter, "INTERFACE_DIAG"},         {kTraceKindLocals, "INTERFACE_DIAG"},
                        {kTraceKindInterrupt, "INTERFACE_INTR"},      {kTraceKindInternalError, "INTERFACE_ERROR"},
                        {kTraceKindBanner, "INTERFACE_LOGO"},         {kTraceKindException, "INTERFACE_EXCEPT"},
                        {kTraceKindBuiltin, "INTERFACE_DIAG"},        {kTraceKindCaught, "INTERFACE_DIAG"}};
  for (const Case &c : cases) {
    DAG call = EmitTraceMessage(NewTraceMessage(c.kind, Seq("1"), Seq("2"), Seq("3"), Seq("4")));
    ASSERT_TRUE(IsType(call, FUNCTION));
    EXPECT_STREQ(DagText(DagOp(call, 1)), c.stream) << c.kind;
  }
}

TEST_F(TraceReports, CutsLongValuesAtTheWidth) {
  struct Case {
    const char *value;
    int64_t width;
    const char *shown;
  };
  const Case cases[] = {
      {"[1, 2, 3, 4]", 5, "[1, 2...]"},
      {"f([1, 2, 3])", 8, "f([1, 2,...])"},
      {"{a, f(b, c)}", 7, "{a, f(b...)}"},
      {"[1, 2]", 6, "[1, 2]"},
      {"12345", 5, "12345"},
      {"123456", 5, "12345..."},
      {"[1, 2, 3, 4]", 0, "[1, 2, 3, 4]"},
      // %A shows a string without its quotes; its brackets count as any other.
      {"[\"(\", 2, 3]", 6, "[(, 2,...)]"},
  };
  for (const Case &c : cases) {
    DAG v = Parse(c.value);
    DAG shown = FormatTraceValue(v, true, c.width);
    EXPECT_EQ(IsType(shown, NAME) ? std::string(DagText(shown)) : Print(shown), c.shown) << c.value;
    if (c.width == 0) {
      EXPECT_EQ(shown, v);
    }
  }
  // A name is never cut; equal texts give the one installed name.
  EXPECT_EQ(FormatTraceValue(Name("abcdefgh"), true, 3), Name("abcdefgh"));
  EXPECT_EQ(FormatTraceValue(Parse("[1, 2, 3, 4]"), true, 5), Name("[1, 2...]"));
  EXPECT_EQ(FormatTraceValue(Parse("[1, 2]"), true, 6), Name("[1, 2]"));
}

TEST_F(TraceReports, WidthCountsOnlyAsANonNegativeImmediate) {
  struct Case {
    const char *value;
    int64_t width;
  };
  const Case cases[] = {{"5", 5}, {"0", 0}, {"-3", 0}, {"2.5", 0}, {"100000000000000000000", 0}, {"x", 0}};
  for (const Case &c : cases) {
    SetDebuggerName(DebuggerName("max_width"), Parse(c.value));
    EXPECT_EQ(TraceMaxWidth(), c.width) << c.value;
  }
  SetDebuggerName(DebuggerName("max_width"), nullptr);
  EXPECT_EQ(TraceMaxWidth(), 0);
  SetDebuggerName(DebuggerName("max_width"), ImmediateInt(5));
  EXPECT_EQ(PiecesText(NewTraceMessage(kTraceKindEnter, Name("f"), Seq("[1, 2, 3, 4], 7"))),
            "{--> enter |f|, args = |[1, 2...]|, |7");
}

TEST_F(TraceReports, AppendTraceValuesSeparatesElements) {
  DAG grown = AppendTraceValues(Seq("a"), Seq("1, 2, 3"), true, 0);
  EXPECT_EQ(Print(grown), "a, 1, `, `, 2, `, `, 3");
  EXPECT_EQ(Print(AppendTraceValues(Seq("a"), EmptyExpseq, true, 0)), "a");
  EXPECT_EQ(Print(AppendTraceValues(EmptyExpseq, ImmediateInt(7), true, 0)), "7");
}

// In multithreaded mode entry, exit and remembered-value lines begin with
// the sending thread's id and the text after it with a blank.
TEST_F(TraceReports, ThreadIdLeadsTracesOfAMultithreadedKernel) {
  _ThreadLocalData *state = CurrentThreadState();
  KernelThreadRecord record{};
  record.id = 3;
  KernelThreadRecord *saved = state->threadRecord;
  state->threadRecord = &record;
  int savedMode = MultithreadedMode;
  MultithreadedMode = 1;
  std::string enter = PiecesText(NewTraceMessage(kTraceKindEnter, Name("f"), Seq("1")));
  std::string exit = PiecesText(NewTraceMessage(kTraceKindExit, Name("f"), Seq("1"), EmptyExpseq));
  std::string remembered = PiecesText(NewTraceMessage(kTraceKindRemembered, EmptyExpseq, Name("f"), Seq("1"), Seq("2")));
  std::string locals = PiecesText(NewTraceMessage(kTraceKindLocals, Seq("u = 1")));
  state->threadRecord = nullptr;
  std::string noRecord = PiecesText(NewTraceMessage(kTraceKindEnter, Name("f"), Seq("1")));
  MultithreadedMode = savedMode;
  state->threadRecord = saved;
  EXPECT_EQ(enter, "3| {--> enter |f|, args = |1");
  EXPECT_EQ(exit, "3| <-- exit |f| (now at top level|) = |1|}");
  EXPECT_EQ(remembered, "3| value remembered (at top level): |f|(|1|) -> |2");
  EXPECT_EQ(locals, " locals defined as: |u = 1");
  EXPECT_EQ(noRecord, "0| {--> enter |f|, args = |1");
}

// ---------------------------------------------------------------------------
// Source locations
// ---------------------------------------------------------------------------

// A line list [file, 10 k] for entries 1 .. n.
DAG LineList(int n, const char *file = "util.kv") {
  DAG info = NewExpseqOf(n);
  for (int k = 1; k <= n; k++)
    DagOp(info, k) = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), strinstall(file), ImmediateInt(10 * k)));
  return info;
}

DAG BodyOf(const std::string &procedureText) { return DagOp(Parse(procedureText), 5); }

// The statements of a body in the pre-order of the statement numbering,
// written independently of the search: the n-th is statement n.
void Number(DAG s, std::vector<DAG> *out) {
  if (IsType(s, STATSEQ)) {
    for (Word i = 1; i < DagLength(s); i++) Number(DagOp(s, i), out);
    return;
  }
  out->push_back(s);
  Word n = DagLength(s);
  if (IsType(s, IF)) {
    for (Word i = 2; i < n; i += 2) Number(DagOp(s, i), out);
    if ((n - 1) % 2 == 1) Number(DagOp(s, n - 1), out);
  } else if (IsType(s, FOR)) {
    Number(DagOp(s, n - 2), out);
  } else if (IsType(s, TRY)) {
    for (Word i = 1; i < n; i += 2) Number(DagOp(s, i), out);
    if ((n - 1) % 2 == 0) Number(DagOp(s, n - 1), out);
  }
}

int64_t EntryOf(DAG info, DAG body, DAG statement) {
  int64_t entry;
  bool interpolated;
  ChooseLineEntry(info, body, statement, false, &entry, &interpolated);
  return interpolated ? -entry : entry;
}

TEST_F(TraceReports, EveryStatementUsesEntryOfItsNumberPlusOne) {
  const char *bodies[] = {
      "proc() a; if c then b; d else e end if; g end proc",
      "proc() if p then a elif q then b; c elif r then d else e; f end if end proc",
      "proc() for i to 3 do a; for j in L do b end do end do; c end proc",
      "proc() try a; b catch \"x\": c catch: d finally e end try; f end proc",
      "proc() while p do if q then a end if; b end do end proc",
      "proc() a; try if p then b else c end if catch: d end try; e end proc",
  };
  for (const char *text : bodies) {
    DAG body = BodyOf(text);
    std::vector<DAG> statements;
    Number(body, &statements);
    DAG info = LineList(int(statements.size()) + 1);
    for (size_t n = 1; n <= statements.size(); n++)
      EXPECT_EQ(EntryOf(info, body, statements[n - 1]), int64_t(n) + 1) << text << " statement " << n;
  }
}

TEST_F(TraceReports, ExampleBodyGivesThePartsEntries) {
  DAG body = BodyOf("proc() a; if c then b; d else e end if; g end proc");
  DAG info = LineList(7);
  DAG ifStatement = DagOp(body, 2);
  DAG thenPart = DagOp(ifStatement, 2);
  EXPECT_EQ(EntryOf(info, body, nullptr), 1);
  EXPECT_EQ(EntryOf(info, body, DagOp(body, 1)), 2);
  EXPECT_EQ(EntryOf(info, body, ifStatement), 3);
  EXPECT_EQ(EntryOf(info, body, DagOp(thenPart, 1)), 4);
  EXPECT_EQ(EntryOf(info, body, DagOp(thenPart, 2)), 5);
  EXPECT_EQ(EntryOf(info, body, DagOp(ifStatement, 3)), 6);
  EXPECT_EQ(EntryOf(info, body, DagOp(body, 3)), 7);
  // The first condition is the if statement itself.
  EXPECT_EQ(EntryOf(info, body, DagOp(ifStatement, 1)), 3);
  // Beyond the list: the header's entry.
  EXPECT_EQ(EntryOf(LineList(3), body, DagOp(body, 3)), 1);
  EXPECT_EQ(EntryOf(info, body, Parse("nowhere")), 1);
}

TEST_F(TraceReports, LaterConditionsAndUntilInterpolate) {
  DAG body = BodyOf("proc() a; if p then b elif q then c end if; d end proc");
  DAG ifStatement = DagOp(body, 2);
  DAG q = DagOp(ifStatement, 3);
  DAG info = LineList(6);
  EXPECT_EQ(EntryOf(info, body, q), -4);  // after the then-part: entry 4, between lines
  DAG file, line;
  ASSERT_TRUE(SourceLocationIn(info, body, q, false, &file, &line));
  EXPECT_EQ(ImmediateValue(line), (40 + 3 * 50) / 4);
  // The last entry has no next line: two further on.
  DAG shortInfo = LineList(4);
  ASSERT_TRUE(SourceLocationIn(shortInfo, body, q, false, &file, &line));
  EXPECT_EQ(ImmediateValue(line), (40 + 3 * 42) / 4);
}

TEST_F(TraceReports, UntilConditionInterpolates) {
  DAG body = BodyOf("proc() local i, v; for i to 10 do v := i until v = 3; v + 1 end proc");
  DAG loop = DagOp(body, 1);
  ASSERT_TRUE(IsType(loop, FOR));
  DAG until = DagOp(loop, DagLength(loop) - 1);
  ASSERT_TRUE(IsType(until, EQUATION));
  // The loop is entry 2, its body entry 3; the condition lies between 3 and 4.
  DAG info = LineList(4);
  EXPECT_EQ(EntryOf(info, body, until), -3);
  EXPECT_EQ(EntryOf(info, body, DagOp(loop, DagLength(loop) - 2)), 3);
  EXPECT_EQ(EntryOf(info, body, DagOp(body, 2)), 4);
}

// Two references to the same local are the same place, whatever node holds
// them; a reference to another local is not.
TEST_F(TraceReports, ReferencesMatchByKindAndIndex) {
  DAG body = BodyOf("proc() local a, b; a; b end proc");
  DAG a = DagOp(body, 1), b = DagOp(body, 2);
  ASSERT_TRUE(IsType(a, LOCAL));
  DAG info = LineList(3);
  EXPECT_EQ(EntryOf(info, body, ShallowCopyDag(a)), 2);
  EXPECT_EQ(EntryOf(info, body, ShallowCopyDag(b)), 3);
}

TEST_F(TraceReports, WrappedStatementsKeepTheirEntries) {
  DAG body = BodyOf("proc() a; b; c end proc");
  DAG info = LineList(4);
  DAG b = DagOp(body, 2), c = DagOp(body, 3);
  DAG wrapped = ShallowCopyDag(body);
  DagOp(wrapped, 2) = new3(DagTypeBits(STATSEQ), newFUNCTION(Name("DEBUG"), EmptyExpseq), b);
  DagOp(wrapped, 3) = newFUNCTION(Name("TRACE"), new4(DagTypeBits(EXPSEQ), Name("f"), ImmediateInt(3), c));
  EXPECT_EQ(EntryOf(info, wrapped, b), 3);
  EXPECT_EQ(EntryOf(info, wrapped, c), 4);
}

TEST_F(TraceReports, FileNamesAsReported) {
  struct Case {
    const char *stored;
    bool shortNames;
    const char *reported;
  };
  const Case cases[] = {{">/lib/util.txt", false, "lib/util.txt"}, {">/lib/util.txt", true, "util.txt"},
                        {">lib/x.kv", false, "lib/x.kv"},         {"a/b/", true, "a/b/"},
                        {"plain.kv", true, "plain.kv"}};
  uint8_t saved = KernelOptions.shortlineinfo;
  DAG body = BodyOf("proc() a end proc");
  for (const Case &c : cases) {
    KernelOptions.shortlineinfo = c.shortNames;
    DAG file, line;
    ASSERT_TRUE(SourceLocationIn(LineList(2, c.stored), body, nullptr, false, &file, &line));
    EXPECT_STREQ(DagText(file), c.reported) << c.stored;
  }
  KernelOptions.shortlineinfo = saved;
  DAG file, line;
  EXPECT_FALSE(SourceLocationIn(EmptyExpseq, body, nullptr, false, &file, &line));
  // A usable entry needs a STRING file and a non-negative integer line.
  DAG nameFile = Parse("[[f, 3]]"), negative = Parse("[[\"f.kv\", -3]]"), good = Parse("[[\"f.kv\", 0]]");
  EXPECT_FALSE(SourceLocationIn(DagOp(nameFile, 1), body, nullptr, false, &file, &line));
  EXPECT_FALSE(SourceLocationIn(DagOp(negative, 1), body, nullptr, false, &file, &line));
  EXPECT_TRUE(SourceLocationIn(DagOp(good, 1), body, nullptr, false, &file, &line));
  EXPECT_FALSE(SourceLocationIn(Seq("1, 2"), body, nullptr, false, &file, &line));
  // By number, as in the post-parse check: entry n + 1.
  ASSERT_TRUE(SourceLocationIn(LineList(4), body, ImmediateInt(2), true, &file, &line));
  EXPECT_EQ(ImmediateValue(line), 30);
  EXPECT_EQ(Print(FormatSourceLocation(strinstall("util.txt"), ImmediateInt(12))), "`|util.txt:12|`");
}

// ---------------------------------------------------------------------------
// The traceback store
// ---------------------------------------------------------------------------

struct Captured {
  std::vector<std::string> lines;
};

DAG Capture(void *data, DAG request) {
  auto *c = static_cast<Captured *>(data);
  std::string line = DagText(DagOp(request, 1));
  DAG args = DagOp(request, 2);
  for (Word i = 1; i < DagLength(args); i++) {
    DAG p = DagOp(args, i);
    line += "|";
    line += IsType(p, NAME) ? std::string(DagText(p)) : Print(p);
  }
  c->lines.push_back(line);
  return EmptyExpseq;
}

class Traceback : public BuiltinTest {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    ResetDebuggerState(state);
  }
  void TearDown() override { ResetDebuggerState(state); }
  ActivationRecord Activation(const char *name, const std::string &arguments) {
    ActivationRecord a{};
    a.procname = naminstall(name);
    a.boundParameters = Seq(arguments);
    a.locals = EmptyExpseq;
    a.thisproc = EmptyExpseq;
    a.statement = EmptyExpseq;
    return a;
  }
  // The messages ReportLastError sends, through a front end of the test's.
  std::vector<std::string> Report(int64_t level) {
    Captured c;
    int64_t savedDepth = state->interfaceStackDepth;
    TopLevelStreamFunction savedFunction = BaseStreamFunction();
    PushInterfaceCallback(Capture, &c, state);
    state->interfaceStackDepth = savedDepth + 1;
    int code = RunTrapped([&] { ReportLastError(level, state); });
    state->interfaceStackDepth = savedDepth;
    PushInterfaceCallback(savedFunction, nullptr, state);
    if (code != 0) KernelException(nullptr);
    return c.lines;
  }
  _ThreadLocalData *state;
};

TEST_F(Traceback, KeepsTheHundredInnermostFrames) {
  for (int i = 0; i < 150; i++) {
    ActivationRecord a = Activation(("p" + std::to_string(i)).c_str(), std::to_string(i));
    RecordTracebackFrame(&a);
  }
  EXPECT_EQ(TracebackFrameCount(state), 100);
  EXPECT_STREQ(DagText(state->traceback.procNames[0]), "p0");
  EXPECT_STREQ(DagText(state->traceback.procNames[99]), "p99");
}

TEST_F(Traceback, FramesByLevel) {
  DAG u = naminstall("tb_u"), v = naminstall("tb_v");
  ActivationRecord h = Activation("h", "3"), g = Activation("g", "2"), f = Activation("f", "1");
  h.locals = new3(DagTypeBits(EXPSEQ), u, v);
  RecordTracebackFrame(&h);
  RecordTracebackFrame(&g);
  RecordTracebackFrame(&f);
  Raised([] { KernelException("bad %1", ImmediateInt(3)); });
  // ThrowError empties the store for a new error; the frames are put back.
  EXPECT_EQ(TracebackFrameCount(state), 0);
  RecordTracebackFrame(&h);
  RecordTracebackFrame(&g);
  RecordTracebackFrame(&f);
  SnapshotLastError(state);
  // Outside a top-level statement that shows its results the arguments are
  // hidden: a frame is its compact display alone (the arguments are shown
  // in the language cases).
  auto frames = [](const std::vector<std::string> &lines) {
    int n = 0;
    for (const std::string &l : lines) n += l == "INTERFACE_DIAG| #unknown";
    return n;
  };
  std::vector<std::string> one = Report(1), two = Report(2), three = Report(3);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], "INTERFACE_EXCEPT|0|\"bad %1\"|3");
  EXPECT_EQ(frames(two), 1);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[1], one[0]);
  EXPECT_EQ(two[2], "INTERFACE_DIAG| locals defined as: |tb_u = tb_u|, |tb_v = tb_v");
  EXPECT_EQ(frames(three), 3);
  EXPECT_EQ(three.size(), 5u);
  EXPECT_EQ(three[3], one[0]);
}

TEST_F(Traceback, ErrorLineCarriesTheLocus) {
  Raised([] { KernelException("bad %1", ImmediateInt(3)); });
  SnapshotLastError(state);
  state->traceback.lastErrorLocus = Parse("[\"file.kv\", 12, false]");
  EXPECT_EQ(Report(1), std::vector<std::string>{"INTERFACE_EXCEPT|0|\"bad %1 |file.kv:12|\"|3"});
  // The stored error itself is unchanged.
  EXPECT_EQ(Print(state->traceback.lastException), "0, \"bad %1\", 3");
  // Fewer than three elements, or no file and line: no location.
  for (const char *locus : {"[\"file.kv\"]", "[\"file.kv\", 12]", "[\"file.kv\", x, false]", "[7, 12, false]"}) {
    state->traceback.lastErrorLocus = Parse(locus);
    EXPECT_EQ(Report(1), std::vector<std::string>{"INTERFACE_EXCEPT|0|\"bad %1\"|3"}) << locus;
  }
}

TEST_F(Traceback, StaleOrMissingErrorIsRefused) {
  Raised([] { KernelException("bad"); });
  SnapshotLastError(state);
  state->traceback.collectionStamp -= 1;
  EXPECT_EQ(Raised([&] { Report(3); }), "traceback information for last error is no longer available");
  ResetDebuggerState(state);
  state->traceback.collectionStamp = int64_t(CollectionCount.load());
  EXPECT_EQ(Raised([&] { Report(1); }), "traceback information for last error is no longer available");
}

TEST_F(Traceback, FramesRecordedBeforeACollectionAreDropped) {
  ActivationRecord f = Activation("f", "1");
  RecordTracebackFrame(&f);
  state->traceback.collectionStamp -= 1;  // as if a collection ran while unwinding
  SnapshotLastError(state);
  EXPECT_EQ(TracebackFrameCount(state), 0);
}

}  // namespace

namespace {

// An error argument that is a module with ModuleDeconstruct travels as that
// member's answer; the error object itself is not changed.
TEST_F(TraceReports, ModuleArgumentsAreDeconstructed) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG module = eval(Parse("module() export ModuleDeconstruct; ModuleDeconstruct := proc(x) 'shownAs'(1) end proc; "
                          "end module"),
                    nullptr, state);
  ASSERT_TRUE(IsType(module, MODULE));
  DAG object = new4(DagTypeBits(EXPSEQ), ImmediateInt(0), strinstall("got %1"), module);
  int64_t kind;
  DAG pieces = TraceMessagePieces(NewTraceMessage(kTraceKindException, object), &kind);
  ASSERT_EQ(DagLength(pieces), 4u);
  EXPECT_TRUE(IsType(DagOp(pieces, 3), FUNCTION));
  EXPECT_EQ(DagOp(object, 3), module);
}

}  // namespace
