// The source-file reader: statements fed one at a time from a temporary
// file, the echo rules, syntax errors and unexpected ends with their reports
// and caret lines, included files, "!" lines and the secure mode, and the
// preprocessor options of the kernel's command line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "io/io.h"
#include "parse/parse.h"
#include "raw_dag_dump.h"
#include "source_files.h"

namespace {

using raw_dag_dump::Dump;

// The stream calls the reader sent, as NAME(argument|argument...), with
// STRINGs in double quotes, NAMEs bare and integers in decimal.
std::vector<std::string> SentCalls;

std::string RenderArgument(DAG x) {
  if (IsImmediate(x)) return std::to_string(ImmediateValue(x));
  if (IsType(x, STRING)) return "\"" + std::string(DagText(x)) + "\"";
  if (IsType(x, NAME)) return DagText(x);
  return "?";
}

DAG RecordStreamCall(DAG call) {
  std::string text = DagText(DagOp(call, 1));
  DAG arguments = DagOp(call, 2);
  text += "(";
  for (Word i = 1; i < DagLength(arguments); i++) text += (i > 1 ? "|" : "") + RenderArgument(DagOp(arguments, i));
  SentCalls.push_back(text + ")");
  return EmptyExpseq;
}

class SourceReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SentCalls.clear();
    ClearRecordedWarnings();
    ClearStopReadingFlag();
    previous_ = SetSourceReaderStream(RecordStreamCall);
    saved_ = *CurrentIFVars();
    IFVars *vars = CurrentIFVars();
    vars->quiet = 1;
    vars->errorbreak = 1;
    vars->screenwidth = 79;
    SetKernelArguments(0, nullptr);
  }
  void TearDown() override {
    if (open_) CloseSourceFile(reader_.get());
    SetSourceReaderStream(previous_);
    *CurrentIFVars() = saved_;
    ResetSecuritySettings();
    SetKernelArguments(0, nullptr);
    ReadNestingCount = 0;
  }
  SourceReader *Open(const std::string &bytes) {
    files_.push_back(std::make_unique<TempFile>(bytes));
    return OpenPath(files_.back()->path());
  }
  SourceReader *OpenPath(const std::string &path) {
    if (open_) CloseSourceFile(reader_.get());
    reader_ = std::make_unique<SourceReader>();
    int answer = 0;
    EXPECT_EQ(RunTrapped([&] { answer = OpenSourceFile(path.c_str(), reader_.get()); }), 0);
    EXPECT_EQ(answer, 1);
    open_ = answer == 1;
    return reader_.get();
  }
  // Statements until the end marker (CONTROL(1)), at most twenty.
  std::vector<std::string> ReadAll(std::vector<int64_t> *terminators = nullptr) {
    std::vector<std::string> out;
    for (int i = 0; i < 20; i++) {
      int64_t terminator = -1;
      DAG statement = ReadFileStatement(reader_.get(), &terminator);
      if (IsType(statement, CONTROL)) break;
      out.push_back(Dump(statement));
      if (terminators != nullptr) terminators->push_back(terminator);
    }
    return out;
  }
  std::unique_ptr<SourceReader> reader_;
  std::vector<std::unique_ptr<TempFile>> files_;
  bool open_ = false;
  StreamCallFunction previous_ = nullptr;
  IFVars saved_;
};

std::string DumpOf(const char *text) { return Dump(ParseString(text, 1, nullptr, 0)); }

TEST_F(SourceReaderTest, StatementsOneAtATime) {
  Open("x := 1;\ny := 2: z;\n\n(* a\ncomment *) w\n;");
  std::vector<int64_t> terminators;
  EXPECT_EQ(ReadAll(&terminators),
            (std::vector<std::string>{DumpOf("x := 1"), DumpOf("y := 2"), "z", "w"}));
  EXPECT_EQ(terminators, (std::vector<int64_t>{1, 0, 1, 1}));
  EXPECT_TRUE(SentCalls.empty());
  // After the end every further read ends again.
  EXPECT_TRUE(IsType(ReadFileStatement(reader_.get()), CONTROL));
}

TEST_F(SourceReaderTest, ContinuationLinesAndUtf16) {
  Open("x := 1 +\\\n2;\n");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{DumpOf("x := 1 + 2")}));
  Open(std::string("\xff\xfe" "a\0;\0\n\0b\0;\0", 12));
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SourceReaderTest, PositionsComeFromTheCurrentLevel) {
  SourceReader *reader = Open("abc;\nde;\n");
  ReadFileStatement(reader);
  int64_t lineStart = -5;
  const char *name = nullptr;
  int64_t line = ReportFilePosition(reader, &lineStart, &name);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(lineStart, 0);
  EXPECT_STREQ(name, AbbreviateInstallationRoot(NormalizePath(files_.back()->path().c_str())));
  EXPECT_EQ(ReportFilePosition(reader, nullptr, nullptr), 1);
  EXPECT_EQ(ParseValueNone(reader, 3), nullptr);
}

TEST_F(SourceReaderTest, MissingTerminatorIsReportedOnceWithoutCaret) {
  Open("x := 1;\ny + 2\n");
  EXPECT_EQ(Dump(ReadFileStatement(reader_.get())), DumpOf("x := 1"));
  EXPECT_EQ(ReadFileStatement(reader_.get()), EmptyExpseq);
  EXPECT_EQ(reader_->errorMessage, "unexpected end of input");
  EXPECT_EQ(reader_->endOfInputFlag, 1);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"E"}));
  EXPECT_EQ(SentCalls, (std::vector<std::string>{"INTERFACE_EXCEPT(2|\"on line %1, unexpected end of input\"|3)"}));
  EXPECT_EQ(StopReadingFlag(), 1);
  EXPECT_EQ(ErrorTemplate(LastException(CurrentThreadState())), std::string("syntax error while reading file"));
  // lasterror holds the message as a NAME (whattype(lasterror) is symbol),
  // lastexception as the STRING of an error object.
  DAG lasterror = LastError(CurrentThreadState());
  ASSERT_TRUE(IsType(lasterror, NAME)) << (lasterror == nullptr ? -1 : int(DagType(lasterror)));
  EXPECT_STREQ(DagText(lasterror), "syntax error while reading file");
  EXPECT_TRUE(IsType(DagOp(LastException(CurrentThreadState()), 2), STRING));
}

TEST_F(SourceReaderTest, SyntaxErrorShowsTheLineAndACaret) {
  CurrentIFVars()->errorbreak = 0;
  Open("a;\nb;\nx := 1 +;\nc;\n");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"a", "b", "E", "E", "c"}));
  ASSERT_EQ(SentCalls.size(), 3u);
  EXPECT_EQ(SentCalls[0], "INTERFACE_EXCEPT(2|on line %1, syntax error, `;` unexpected:|3)");
  EXPECT_EQ(SentCalls[1], "INTERFACE_CHAR(\"x := 1 +;\n\")");
  EXPECT_EQ(SentCalls[2], "INTERFACE_CHAR(\"        ^\n\")");
  // errorbreak 0 lets the read go on.
  EXPECT_EQ(StopReadingFlag(), 0);
  EXPECT_EQ(RecordedWarningCount(), 0);
}

// A NUL byte in a line of a file is a control character like any other: a
// syntax error at its place, not the end of the text.
TEST_F(SourceReaderTest, NulByteIsAControlCharacterNotTheEnd) {
  CurrentIFVars()->errorbreak = 0;
  for (char control : {'\x01', '\0'}) {
    SentCalls.clear();
    ClearRecordedWarnings();
    std::string text = "x:=5;";
    text += control;
    text += "x:=6;\ny;\n";
    Open(text);
    EXPECT_EQ(ReadAll(), (std::vector<std::string>{DumpOf("x:=5"), "E", "E", "y"})) << int(control);
    ASSERT_GE(SentCalls.size(), 1u) << int(control);
    EXPECT_EQ(SentCalls[0], "INTERFACE_EXCEPT(2|on line %1, syntax error, control character unexpected:|1)")
        << int(control);
  }
}

TEST_F(SourceReaderTest, CaretLineWindowAndUnprintableCharacters) {
  SourceReader *reader = Open("x;\n");
  LineBuffer *line = &reader->levels[1].line;
  std::string text;
  for (int i = 0; i < 300; i++) text += char('a' + i % 26);
  text += '\n';
  const struct {
    int64_t position, start, end;
  } cases[] = {{250, 219, 281}, {20, 0, 300}};
  for (const auto &c : cases) {
    SentCalls.clear();
    AppendToLineBuffer(line, text.c_str());
    line->position = c.position;
    ReportFileSyntaxError(reader, 0, "syntax error");
    ASSERT_EQ(SentCalls.size(), 3u);
    EXPECT_EQ(SentCalls[1], "INTERFACE_CHAR(\"" + text.substr(size_t(c.start), size_t(c.end - c.start)) + "\n\")");
    EXPECT_EQ(SentCalls[2], "INTERFACE_CHAR(\"" + std::string(size_t(c.position - 2 - c.start), ' ') + "^\n\")");
    EXPECT_STREQ(line->area, ";\n");
  }
  EXPECT_EQ(RecordedWarningCount(), 0);

  SentCalls.clear();
  AppendToLineBuffer(line, "\tab\x01 \xc3\xa9;\n");
  line->position = 4;
  line->lineNumber = 1;
  ReportFileSyntaxError(reader, 0, "100% wrong");
  ASSERT_EQ(SentCalls.size(), 3u);
  EXPECT_EQ(SentCalls[0], "INTERFACE_EXCEPT(2|on line %1, syntax error, 100%% wrong:|1)");
  EXPECT_EQ(SentCalls[1], "INTERFACE_CHAR(\"\tab  \xc3\xa9;\n\")");
  EXPECT_EQ(SentCalls[2], "INTERFACE_CHAR(\"\t ^\n\")");
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "unprintable characters in input");
}

TEST_F(SourceReaderTest, EchoRules) {
  IFVars *vars = CurrentIFVars();
  vars->quiet = 0;
  const struct {
    int64_t echo, nesting, numberlines;
    std::vector<std::string> sent;
  } cases[] = {
      {0, 0, 0, {}},
      {1, 1, 0, {}},
      {1, 0, 0, {"INTERFACE_CHAR(\"> x;\n\"|\"syntax\")", "INTERFACE_CHAR(\"# c\n\"|\"syntax\")"}},
      {2, 1, 1, {"INTERFACE_CHAR(\"(*1*) x;\n\"|\"syntax\")", "INTERFACE_CHAR(\"(*2*) # c\n\"|\"syntax\")"}},
      {3, 0, 0, {}},
      {4, 1, 0, {"INTERFACE_CHAR(\"> x;\n\"|\"syntax\")", "INTERFACE_CHAR(\"# c\n\"|\"syntax\")"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.echo);
    vars->echo = c.echo;
    vars->numberlines = c.numberlines;
    ReadNestingCount = c.nesting;
    SentCalls.clear();
    Open("x;\n# c\n");
    ReadAll();
    EXPECT_EQ(SentCalls, c.sent);
  }
  vars->echo = 2;
  vars->quiet = 1;
  SentCalls.clear();
  Open("x;\n");
  ReadAll();
  EXPECT_TRUE(SentCalls.empty());
}

TEST_F(SourceReaderTest, ErrorsInIncludedFilesNameTheFile) {
  CurrentIFVars()->errorbreak = 0;
  TempDir dir;
  std::string inc = dir.Write("inc.k", "1 +;\n");
  SourceReader *reader = Open("a;\n$include \"" + inc + "\"\nb;\n");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"a", "E", "E", "b"}));
  ASSERT_EQ(SentCalls.size(), 4u);
  EXPECT_EQ(SentCalls[0], "INTERFACE_EXCEPT(2|on line %1, syntax error, `;` unexpected:|1)");
  std::string shown = AbbreviateInstallationRoot(NormalizePath(inc.c_str()));
  EXPECT_EQ(SentCalls[3], "INTERFACE_CHAR(\"\nError in included file: " + shown + "\n\")");
  EXPECT_EQ(reader->currentLevel, 1);
}

TEST_F(SourceReaderTest, UnterminatedRegionEndsTheReadOnce) {
  CurrentIFVars()->errorbreak = 0;
  Open("a;\n$ifdef X\nb;\n");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"a", "E", "E"}));
  ASSERT_GE(SentCalls.size(), 1u);
  EXPECT_EQ(SentCalls[0],
            "INTERFACE_EXCEPT(2|on line %1, syntax error, unexpected end of input in $ifdef or $ifndef beginning on "
            "line 2:|4)");
  EXPECT_EQ(SentCalls.size(), 1u);
}

TEST_F(SourceReaderTest, ShellEscapeLines) {
  TempDir dir;
  std::string marker = dir.path() + "/ran";
  CurrentIFVars()->quiet = 0;
  CurrentIFVars()->echo = 2;
  Open("!touch '" + marker + "'\nx;\n(*\n!touch '" + marker + "2'\n*) y;\n");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"x", "y"}));
  struct stat info;
  EXPECT_EQ(stat(marker.c_str(), &info), 0);
  // Inside an open comment a "!" line is text.
  EXPECT_NE(stat((marker + "2").c_str(), &info), 0);
  ASSERT_FALSE(SentCalls.empty());
  EXPECT_EQ(SentCalls[0].substr(0, 25), "INTERFACE_CHAR(\"> !touch ");
  EXPECT_NE(SentCalls[0].find("!\n"), std::string::npos);
  unlink(marker.c_str());
}

TEST_F(SourceReaderTest, SecureModeRunsNoShellEscape) {
  TempDir dir;
  std::string marker = dir.path() + "/ran";
  std::string path = dir.Write("f.k", "!touch '" + marker + "'\nx;\n");
  AddSecureReadPath(dir.path().c_str(), 1);
  SetSecureMode(1);
  CurrentIFVars()->errorbreak = 0;
  OpenPath(path);
  ReadAll();
  struct stat info;
  EXPECT_NE(stat(marker.c_str(), &info), 0);
  ASSERT_FALSE(SentCalls.empty());
  EXPECT_EQ(SentCalls[0], "INTERFACE_EXCEPT(2|on line %1, syntax error, permission denied: calls to system are "
                          "disabled:|1)");
}

TEST_F(SourceReaderTest, OpeningRefusals) {
  TempDir dir;
  std::string empty = dir.Write("empty.k", "");
  std::string binary = dir.Write("binary.k", "\x01\x02");
  std::string text = dir.Write("text.k", "x;\n");
  SourceReader reader;
  const struct {
    std::string path;
    const char *error;
  } cases[] = {
      {empty, "\"%s\" is an empty file"},
      {binary, "\"%s\" is not a text file"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RunTrapped([&] { OpenSourceFile(c.path.c_str(), &reader); }), kJumpError);
    char expected[1024];
    snprintf(expected, sizeof expected, c.error, c.path.c_str());
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), expected);
  }
  EXPECT_EQ(OpenSourceFile((dir.path() + "/absent.k").c_str(), &reader), 0);
  AddSecureReadPath(empty.c_str(), 1);
  SetSecureMode(1);
  EXPECT_EQ(RunTrapped([&] { OpenSourceFile(text.c_str(), &reader); }), kJumpError);
  EXPECT_EQ(LastErrorMessage(CurrentThreadState()), "permission denied: no read access (" + text + ")");
}

TEST_F(SourceReaderTest, KernelCommandLineDefinesMacros) {
  TempDir dir;
  dir.Write("inc/");
  dir.Write("inc/defs.k", "$define M 7\n");
  std::string includeOption = "-I" + dir.path() + "/inc";
  const char *arguments[] = {"-q", "-D", "N=5", includeOption.c_str(), "-DU", "-UU", "file.k", "-DLATE"};
  SetKernelArguments(8, arguments);
  Open("$include <defs.k>\nN + M;\nU;\nLATE;\n");
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{DumpOf("5 + 7"), "U", "LATE"}));
}

}  // namespace
