// Line information of definitions read from source: when it stays, what is
// recorded per source file, the pending breakpoints it places, the module
// slot, and the .k text that carries it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "../eval/statement_test_support.h"
#include "io/io.h"
#include "tools/debug.h"
#include "tools/lineinfo.h"

using namespace builtin_test;

namespace {

class LineInfo : public BuiltinTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kovra_lineinfo_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    KeepDebugInfo = 1;
    SetDebuggerName(DebuggerName("known_lineinfo"), nullptr);
    SetDebuggerName(DebuggerName("pending_breakpoints"), nullptr);
  }
  void TearDown() override {
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
    KeepDebugInfo = 1;
  }
  std::string File(const char *name, const char *text = "") {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    fputs(text, f);
    fclose(f);
    files_.push_back(path);
    return path;
  }
  static void Run(const std::string &text) {
    eval_test::Outcome o = eval_test::RunStatements(text);
    ASSERT_EQ(o.code, 0) << text << ": " << o.text;
  }
  // A LIST around the sequence of its fields, as the .k text carries them.
  static DAG Entry(const std::string &file, int64_t line) {
    DAG fields = new5(DagTypeBits(EXPSEQ), strinstall(file.c_str()), ImmediateInt(line), ImmediateInt(0),
                      ImmediateInt(0));
    return new2(DagTypeBits(LIST), fields);
  }
  // The parser's form: the fields are the LIST's own words.
  static DAG FlatEntry(const std::string &file, int64_t line) {
    return new6(DagTypeBits(LIST), strinstall(file.c_str()), ImmediateInt(line), ImmediateInt(0), ImmediateInt(0),
                ImmediateInt(0));
  }
  // A procedure of three statements whose entries name file at lines.
  static DAG Procedure(const std::vector<DAG> &entries) {
    DAG p = ShallowCopyDag(Parse("proc(x) a(x); b(x); c(x) end proc"));
    DAG info = newl2(Word(entries.size()) + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < entries.size(); i++) DagOp(info, Word(i) + 1) = entries[i];
    DagOp(p, 10) = info;
    return p;
  }
  static DAG Lines(const std::string &file, int64_t first) {
    return Procedure({Entry(file, first), Entry(file, first + 1), Entry(file, first + 2), Entry(file, first + 3)});
  }
  static std::string Known(const std::string &file) {
    DAG table = GetNameValue(DebuggerName("known_lineinfo"));
    if (!IsType(table, TABLE)) return "<no table>";
    DAG e = ApplyIndexingFunction(new2(DagTypeBits(EXPSEQ), strinstall(file.c_str())), ImmediateInt(0), table,
                                  nullptr);
    return e == (DAG)kTableNoEntry ? "<absent>" : Print(e);
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(LineInfo, KeptOnlyForARegularReadableFileWhileKeepdebuginfoIsOn) {
  std::string present = File("present.src");
  std::string fifo = dir_ + "/fifo.src";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  files_.push_back(fifo);
  struct Case {
    const char *what;
    std::string file;
    int keep;
    bool kept;
  } cases[] = {
      {"regular file", present, 1, true},
      {"keepdebuginfo off", present, 0, false},
      {"missing file", dir_ + "/missing.src", 1, false},
      {"a FIFO, never opened", fifo, 1, false},
      {"a directory", dir_, 1, false},
  };
  for (const Case &c : cases) {
    KeepDebugInfo = c.keep;
    DAG p = Lines(c.file, 10);
    // Entries of fewer than four fields are never counted.
    DAG shortEntries = Procedure({new2(DagTypeBits(LIST), new4(DagTypeBits(EXPSEQ), strinstall(c.file.c_str()),
                                                               ImmediateInt(1), ImmediateInt(0)))});
    EXPECT_FALSE(RegisterProcedureLineInfo(naminstall("li_short"), shortEntries, CurrentThreadState())) << c.what;
    DAG name = naminstall("li_kept");
    EXPECT_EQ(RegisterProcedureLineInfo(name, p, CurrentThreadState()), c.kept) << c.what;
    NoteDefinitionRead(name, p, CurrentThreadState());
    EXPECT_EQ(LineInfoOf(p) != nullptr, c.kept) << c.what;
  }
}

// In secure mode a file the session may not read counts as absent.
TEST_F(LineInfo, SecureModeCountsAnUnreadableFileAbsent) {
  std::string readable = File("readable.src"), hidden = File("hidden.src");
  AddSecureReadPath(readable.c_str(), 1);
  SetSecureMode(1);
  bool kept = RegisterProcedureLineInfo(ImmediateInt(0), Lines(readable, 1), CurrentThreadState());
  bool hiddenKept = RegisterProcedureLineInfo(ImmediateInt(0), Lines(hidden, 1), CurrentThreadState());
  std::string error = Raised([&] { DebugoptsBuiltin(Args("fileexists = \"" + hidden + "\"")); });
  DAG exists = DebugoptsBuiltin(Args("fileexists = \"" + readable + "\""));
  ResetSecuritySettings();
  EXPECT_TRUE(kept);
  EXPECT_FALSE(hiddenKept);
  EXPECT_EQ(error, "permission denied: no read access (" + hidden + ")");
  EXPECT_EQ(Print(exists), "true");
}

TEST_F(LineInfo, RecordsTheSpanOfEachNamedProcedurePerFile) {
  std::string file = File("spans.src");
  DAG f = naminstall("li_f"), g = naminstall("li_g");
  ASSERT_TRUE(RegisterProcedureLineInfo(f, Lines(file, 10), CurrentThreadState()));
  ASSERT_TRUE(RegisterProcedureLineInfo(g, Lines(file, 30), CurrentThreadState()));
  // A second reading of f, longer: its range widens, g's stays.
  ASSERT_TRUE(RegisterProcedureLineInfo(f, Lines(file, 8), CurrentThreadState()));
  // A reading that lies at the first line changes nothing.
  ASSERT_TRUE(RegisterProcedureLineInfo(f, Procedure({Entry(file, 8)}), CurrentThreadState()));
  std::string known = Known(file);
  EXPECT_NE(known.find("[li_f, 8 .. 13]"), std::string::npos) << known;
  EXPECT_NE(known.find("[li_g, 30 .. 33]"), std::string::npos) << known;
  // Whatever else was stored under the file is replaced by what is known.
  DAG table = GetNameValue(DebuggerName("known_lineinfo"));
  DAG key = new2(DagTypeBits(EXPSEQ), strinstall(file.c_str()));
  for (const char *stored : {"[[li_f, a .. 3]]", "[[li_f, 1 .. b]]", "[[3, 1 .. 2]]", "[li_f]", "[[li_f, 1]]"}) {
    ApplyIndexingFunction(key, ImmediateInt(0), table, Parse(stored));
    ASSERT_TRUE(RegisterProcedureLineInfo(f, Lines(file, 10), CurrentThreadState())) << stored;
    EXPECT_EQ(Known(file), "[[li_f, 10 .. 13]]") << stored;
  }
  // The immediate 0 asks only whether the information stays.
  std::string other = File("other.src");
  EXPECT_TRUE(RegisterProcedureLineInfo(ImmediateInt(0), Lines(other, 1), CurrentThreadState()));
  EXPECT_EQ(Known(other), "<absent>");
  // Entries in the parser's form count the same.
  DAG flat = Procedure({FlatEntry(other, 4), FlatEntry(other, 5)});
  EXPECT_TRUE(RegisterProcedureLineInfo(naminstall("li_flat"), flat, CurrentThreadState()));
  EXPECT_EQ(Known(other), "[[li_flat, 4 .. 5]]");
}

TEST_F(LineInfo, AnAnonymousDefinitionGetsAMadeUpName) {
  std::string file = File("anon.src");
  DAG p = Lines(file, 1);
  ASSERT_TRUE(RegisterProcedureLineInfo(nullptr, p, CurrentThreadState()));
  std::string known = Known(file);
  EXPECT_EQ(known.rfind("[[`unknown/", 0), 0u) << known;
}

TEST_F(LineInfo, ARootedFileNameHasTheInstallationRootInPlaceOfTheMark) {
  const std::string &root = LineInfoRoot();
  if (!root.empty()) EXPECT_EQ(root.back(), '/');
  EXPECT_EQ(LineInfoFileName(">lib/a.src"), root + "lib/a.src");
  // Only the mark is replaced: the key is the name a pending breakpoint gives.
  EXPECT_EQ(LineInfoFileName(">/lib/a.src"), root + "/lib/a.src");
  EXPECT_EQ(LineInfoFileName("lib/a.src"), "lib/a.src");
}

TEST_F(LineInfo, APendingBreakpointIsPlacedAtTheFirstStatementAtOrAfterItsLine) {
  std::string file = File("pending.src");
  Run("li_calls := NULL: stopat := proc() global li_calls; li_calls := li_calls, [args] end proc:");
  DAG fileName = strinstall(file.c_str());
  auto pending = [&](int64_t line) {
    return new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), fileName, ImmediateInt(line)));
  };
  // Line 22 lies between statement 1 (line 21) and statement 2 (23).
  DAG p = Procedure({Entry(file, 20), Entry(file, 21), Entry(file, 23), Entry(file, 25)});
  SetDebuggerName(DebuggerName("pending_breakpoints"),
                  new4(DagTypeBits(EXPSEQ), pending(22), pending(99), pending(26)));
  DAG name = naminstall("li_p");
  PublishNameValue(name, p);
  ASSERT_TRUE(RegisterProcedureLineInfo(name, p, CurrentThreadState()));
  EXPECT_EQ(Print(GetNameValue(naminstall("li_calls"))), "[li_p, 2]");
  // Two at once; entries of the wrong shape stay as they are.
  DAG shapes = Parse("[\"" + file + "\"], [3, 21], [\"" + file + "\", x]");
  SetDebuggerName(DebuggerName("pending_breakpoints"),
                  new6(DagTypeBits(EXPSEQ), pending(24), pending(21), DagOp(shapes, 1), DagOp(shapes, 2),
                       DagOp(shapes, 3)));
  Run("li_calls := NULL:");
  ASSERT_TRUE(RegisterProcedureLineInfo(name, p, CurrentThreadState()));
  EXPECT_EQ(Print(GetNameValue(naminstall("li_calls"))), "[li_p, 3], [li_p, 1]");
  EXPECT_EQ(Print(GetNameValue(DebuggerName("pending_breakpoints"))),
            "[\"" + file + "\"], [3, 21], [\"" + file + "\", x]");
  // A line in the span whose procedure now ends before it: dropped, nothing
  // placed.
  PublishNameValue(name, Procedure({Entry(file, 20), Entry(file, 21)}));
  SetDebuggerName(DebuggerName("pending_breakpoints"), new3(DagTypeBits(EXPSEQ), pending(25), pending(22)));
  Run("li_calls := NULL:");
  ASSERT_TRUE(RegisterProcedureLineInfo(naminstall("li_other"), Procedure({Entry(file, 90), Entry(file, 91)}),
                                        CurrentThreadState()));
  EXPECT_EQ(Print(GetNameValue(naminstall("li_calls"))), "NULL");
  EXPECT_EQ(Print(GetNameValue(DebuggerName("pending_breakpoints"))), "NULL");
  PublishNameValue(name, p);
  SetDebuggerName(DebuggerName("pending_breakpoints"),
                  new4(DagTypeBits(EXPSEQ), pending(22), pending(99), pending(26)));
  Run("li_calls := NULL:");
  ASSERT_TRUE(RegisterProcedureLineInfo(name, p, CurrentThreadState()));
  // Lines 99 and 26 lie in no procedure's span: they stay for a later read.
  EXPECT_EQ(Print(GetNameValue(DebuggerName("pending_breakpoints"))),
            "[\"" + file + "\", 99], [\"" + file + "\", 26]");
  // A second procedure reaching line 26 takes it.
  DAG q = Procedure({Entry(file, 26), Entry(file, 27)});
  PublishNameValue(naminstall("li_q"), q);
  ASSERT_TRUE(RegisterProcedureLineInfo(naminstall("li_q"), q, CurrentThreadState()));
  EXPECT_EQ(Print(GetNameValue(naminstall("li_calls"))), "[li_p, 2], [li_q, 1]");
  EXPECT_EQ(Print(GetNameValue(DebuggerName("pending_breakpoints"))), "[\"" + file + "\", 99]");
  // The .k reader only asks whether to keep: nothing is placed meanwhile.
  SetDebuggerName(DebuggerName("pending_breakpoints"), pending(26));
  Run("li_calls := NULL:");
  ASSERT_TRUE(RegisterProcedureLineInfo(ImmediateInt(0), q, CurrentThreadState()));
  EXPECT_EQ(Print(GetNameValue(naminstall("li_calls"))), "NULL");
  EXPECT_EQ(Print(GetNameValue(DebuggerName("pending_breakpoints"))), "[\"" + file + "\", 26]");
}

TEST_F(LineInfo, StrippingEmptiesTheSlotOfLineInformationOnly) {
  std::string file = File("strip.src");
  DAG p = Lines(file, 1);
  StripProcedureLineInfo(p);
  EXPECT_EQ(DagOp(p, 10), EmptyExpseq);
  EXPECT_EQ(LineInfoOf(p), nullptr);
  Run("li_m := module() description \"kept\"; export e; e := 1 end module:");
  DAG moddef = DagOp(GetNameValue(naminstall("li_m")), 2);
  ASSERT_TRUE(IsType(moddef, MODDEF));
  DAG description = DagOp(moddef, 6);
  StripProcedureLineInfo(moddef);
  EXPECT_EQ(DagOp(moddef, 6), description);
  EXPECT_EQ(LineInfoOf(moddef), nullptr);
  EXPECT_EQ(LineInfoOf(ImmediateInt(3)), nullptr);
  EXPECT_EQ(LineInfoOf(naminstall("li_m")), nullptr);
}

// A module read from a file keeps its line information in word 6, unless it
// has a description; the .k text leaves that slot empty.
TEST_F(LineInfo, AModuleReadFromAFileHoldsItsLineInformationInTheDescriptionSlot) {
  std::string file = File("module.src",
                          "li_mod := module()\n  export e;\n  e := 1;\n  e := 2\nend module:\n"
                          "li_desc := module()\n  description \"d\";\n  export e;\n  e := 1\nend module:\n");
  Run("read \"" + file + "\":");
  DAG moddef = DagOp(GetNameValue(naminstall("li_mod")), 2);
  DAG info = LineInfoOf(moddef);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(DagOp(moddef, 6), info);
  EXPECT_NE(Known(file).find("li_mod"), std::string::npos) << Known(file);
  // Neither the printer nor the inert form takes it for a description.
  std::string shown = eval_test::Eval("eval(li_mod);");
  EXPECT_EQ(shown.find("description"), std::string::npos) << shown;
  EXPECT_NE(shown.find("module"), std::string::npos) << shown;
  std::string inert = eval_test::Eval("ToInert(eval(li_mod));");
  EXPECT_NE(inert.find("_Inert_DESCRIPTIONSEQ()"), std::string::npos) << inert;
  DAG described = DagOp(GetNameValue(naminstall("li_desc")), 2);
  EXPECT_EQ(LineInfoOf(described), nullptr);
  EXPECT_EQ(Print(DagOp(described, 6)), "\"d\"");
  std::string text;
  PrintDotK(moddef, PutChar, nullptr, 0, 0, nullptr, nullptr, 0, &text);
  EXPECT_EQ(text.find(file), std::string::npos) << text;
}

// Each statement of a file starts with the stepping state cleared; a step
// asked for before the read is there again after it.
TEST_F(LineInfo, FileReadingClearsTheStepStateAroundEachStatement) {
  _ThreadLocalData *state = CurrentThreadState();
  std::string file = File("steps.src", "li_seen := [`debugger/next_time`, `debugger/no_output`]:\n");
  SetDebuggerName(DebuggerName("next_time"), ImmediateInt(5));
  state->stopDepth = 0;
  state->skipStopCondition = 0;
  // (A pending step would stop the read statement itself: only the flag is
  // looked at.)
  state->skipStopCondition = 1;
  eval_test::Outcome o = eval_test::RunStatements("read \"" + file + "\":");
  int64_t skip = state->skipStopCondition;
  state->skipStopCondition = 0;
  ASSERT_EQ(o.code, 0) << o.text;
  EXPECT_EQ(skip, 1);
  EXPECT_EQ(Print(GetNameValue(naminstall("li_seen"))), "[`debugger/next_time`, false]");
}

struct TextSource {
  const std::string *text;
  size_t at;
};
int NextChar(void *p) {
  TextSource *s = static_cast<TextSource *>(p);
  return s->at < s->text->size() ? (unsigned char)(*s->text)[s->at++] : -1;
}

// The .k reader keeps what it reads only while the source file is there.
TEST_F(LineInfo, TheDotKReaderKeepsLineInformationWhileItsFileExists) {
  std::string file = File("dotk.src");
  DAG p = Simplify(Lines(file, 1), 1, CurrentThreadState());
  std::string text;
  PrintDotK(p, PutChar, nullptr, 0, 0, nullptr, nullptr, 0, &text);
  ASSERT_NE(text.find(file), std::string::npos) << text;
  TextSource source{&text, 0};
  DAG read = ParseDotK(NextChar, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &source, &source);
  ASSERT_TRUE(IsType(read, PROC)) << Print(read);
  EXPECT_NE(LineInfoOf(read), nullptr);
  unlink(file.c_str());
  source.at = 0;
  read = ParseDotK(NextChar, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &source, &source);
  ASSERT_TRUE(IsType(read, PROC)) << Print(read);
  EXPECT_EQ(LineInfoOf(read), nullptr);
}

}  // namespace
