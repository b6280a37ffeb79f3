// The preprocessor, driven through the source reader's character source:
// every directive, macros with and without arguments, __FILE__ and __LINE__,
// $include through temporary files, the directive errors, and constructs left
// open at the end of a file reported once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "eval/errors.h"
#include "io/io.h"
#include "parse/parse.h"
#include "source_files.h"

namespace {

DAG DropStreamCall(DAG call) { return EmptyExpseq; }

struct Drained {
  std::string text;
  std::vector<std::string> errors;
};

// Everything the parser would be handed, up to the end of the file. After an
// error the rest of the current line is skipped, as the source reader's
// error report does; a source that raised for ever would stop at ten.
Drained DrainReader(SourceReader *reader) {
  Drained out;
  while (out.errors.size() < 10) {
    bool ended = false;
    int code = RunTrapped([&] {
      for (int c; (c = ReadTextFile(reader)) != -1;) out.text += char(c);
      ended = true;
    });
    if (ended) break;
    EXPECT_EQ(code, kJumpError);
    out.errors.push_back(LastErrorMessage(CurrentThreadState()));
    if (reader->currentLevel > 0) SkipLineBufferRest(&reader->levels[reader->currentLevel].line);
  }
  return out;
}

class Preprocessor : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetSourceReaderStream(DropStreamCall); }
  void TearDown() override {
    if (reader_ != nullptr) CloseSourceFile(reader_.get());
    SetSourceReaderStream(previous_);
    ResetSecuritySettings();
  }
  SourceReader *Open(const std::string &path) {
    if (reader_ != nullptr) CloseSourceFile(reader_.get());
    reader_ = std::make_unique<SourceReader>();
    ParseTerminalOptions(reader_.get(), 0, nullptr, 1);
    EXPECT_EQ(OpenFirstLevel(reader_.get(), path.c_str(), ""), kInputOk);
    return reader_.get();
  }
  Drained Run(const std::string &source) {
    files_.push_back(std::make_unique<TempFile>(source));
    return DrainReader(Open(files_.back()->path()));
  }
  std::unique_ptr<SourceReader> reader_;
  std::vector<std::unique_ptr<TempFile>> files_;
  StreamCallFunction previous_ = nullptr;
};

struct TextCase {
  const char *label;
  const char *source;
  const char *text;
};

TEST_F(Preprocessor, MacroExpansion) {
  const TextCase cases[] = {
      {"plain macro, not in comments", "$define x y\nx (* x *) x\n", "y (* x *) y\n"},
      {"not in strings, names or after #", "$define x y\n\"x\" `x` x # x\n", "\"x\" `x` y # x\n"},
      {"a doubled quote stays inside", "$define x y\n\"a\"\"x\" x\n", "\"a\"\"x\" y\n"},
      {"comments nest", "$define x y\n(* (* x *) x *) x\n", "(* (* x *) x *) y\n"},
      {"comment carried to the next line", "$define x y\n(* x\nx *) x\n", "(* x\nx *) y\n"},
      {"string carried to the next line", "$define x y\n\"x\nx\" x\n", "\"x\nx\" y\n"},
      {"longer names stay", "$define x y\nxx x1 _x x_ 2x\n", "xx x1 _x x_ 2y\n"},
      {"arguments", "$define f(a,b) a+b\nf(1,(2,3))\n", "1+(2,3)\n"},
      {"blanks around formals and actuals", "$define f( a , b ) b-a\nf ( 1 , 2 )\n", "2-1\n"},
      {"commas inside brackets and strings", "$define f(a,b) [b,a]\nf(\"x,y\", g(1,{2,3}))\n",
       "[g(1,{2,3}),\"x,y\"]\n"},
      {"variadic without extras", "$define g(a,...) h(a,...)\ng(1)\n", "h(1)\n"},
      {"variadic with extras", "$define g(a,...) h(a,...)\ng(1,2,3)\n", "h(1,2,3)\n"},
      {"variadic after a bracket", "$define v(...) [...]\nv()\nv(1, 2)\n", "[]\n[1,2]\n"},
      {"variadic after an operand", "$define k(...) f(0 ...)\nk(1,2)\n", "f(0 ,1,2)\n"},
      {"formals touched by letters stay", "$define s(a) abs(a)+a2+_a+ab\ns(q)\n", "abs(q)+q2+_q+ab\n"},
      {"empty parentheses mean no formals", "$define e() 7\ne+e()\n", "7+7()\n"},
      {"empty body", "$define e\n[e]\n", "[]\n"},
      {"comment ends the body", "$define c 1   # one\nc\n", "1\n"},
      {"# inside a string is body", "$define q \"#\" `#`\nq\n", "\"#\" `#`\n"},
      {"repeated passes", "$define a b\n$define b c\na\n", "c\n"},
      {"same definition twice", "$define m 1\n$define m 1\nm\n", "1\n"},
      {"continued directive", "$define a 1+\\\n2\na\n", "1+2\n"},
      {"undef", "$define a 1\n$undef a\na\n$undef a\n", "a\n"},
      {"keyword prefixes", "$definex 1\nx\n", "1\n"},
      {"other $ lines are text", "$x := 1\n", "$x := 1\n"},
      {"no directive inside a comment", "(*\n$define a 1\n*) a\n", "(*\n$define a 1\n*) a\n"},
      {"__LINE__", "x\n__LINE__\n", "x\n2\n"},
      {"$file", "$file \"my\\\\f.k\" 10\n__FILE__, __LINE__\n", "\"my/f.k\", 10\n"},
      {"$file line 0 counts as 1", "$file \"f.k\" 0 5\n__LINE__\n", "1\n"},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.label);
    Drained d = Run(c.source);
    EXPECT_EQ(d.text, c.text);
    EXPECT_TRUE(d.errors.empty()) << d.errors.front();
  }
}

TEST_F(Preprocessor, ConditionalRegions) {
  const TextCase cases[] = {
      {"ifdef taken", "$define A\n$ifdef A\nyes\n$else\nno\n$endif\n", "yes\n"},
      {"ifdef not taken", "$ifdef A\nyes\n$else\nno\n$endif\n", "no\n"},
      {"ifndef", "$ifndef A\nyes\n$endif\n", "yes\n"},
      {"elifdef", "$define B\n$ifdef A\n1\n$elifdef B\n2\n$elif B\n3\n$else\n4\n$endif\n", "2\n"},
      {"elif after a taken branch", "$define A\n$ifdef A\n1\n$elif A\n2\n$else\n3\n$endif\n", "1\n"},
      {"elifndef", "$ifdef A\n1\n$elifndef B\n2\n$endif\n", "2\n"},
      {"nested in an inactive region", "$ifdef A\n$ifdef B\n1\n$else\n2\n$endif\n$else\n3\n$endif\n", "3\n"},
      {"no definitions in inactive regions", "$ifdef A\n$define X 1\n$endif\nX\n", "X\n"},
      {"$elsewhere is $else", "$ifdef A\n1\n$elsewhere\n2\n$endif\n", "2\n"},
      {"$file acts in inactive regions", "$ifdef A\n$file \"z.k\" 7\n$endif\n__LINE__\n", "8\n"},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.label);
    Drained d = Run(c.source);
    EXPECT_EQ(d.text, c.text);
    EXPECT_TRUE(d.errors.empty()) << d.errors.front();
  }
}

TEST_F(Preprocessor, FileMacroNamesTheLevel) {
  TempFile file("__FILE__\n");
  Drained d = DrainReader(Open(file.path()));
  EXPECT_EQ(d.text, "\"" + std::string(AbbreviateInstallationRoot(NormalizePath(file.path().c_str()))) + "\"\n");
}

struct ErrorCase {
  const char *label;
  std::string source;
  const char *error;
};

TEST_F(Preprocessor, DirectiveAndMacroErrors) {
  std::string longName(261, 'n');
  std::string manyActuals = "$define f(...) 1\nf(";
  for (int i = 0; i < 257; i++) manyActuals += i == 0 ? "0" : ",0";
  manyActuals += ")\n";
  const ErrorCase cases[] = {
      {"duplicate formal", "$define f(a,a) a\n", "duplicate formal parameter in macro"},
      {"two-letter formal", "$define f(ab) a\n", "macro formal parameters must be single letters"},
      {"digit formal", "$define f(1) a\n", "macro formal parameters must be single letters"},
      {"unclosed formals", "$define f(a\n", "macro formal parameters must be single letters"},
      {"... not last", "$define f(...,a) a\n", "\"...\" must be at end of macro formal parameters"},
      {"redefinition", "$define m 1\n$define m 2\n", "macro already defined: m"},
      {"formals differ", "$define m 1\n$define m(a) 1\n", "macro already defined: m"},
      {"too few", "$define f(a,b) a+b\nf(1)\n", "too few actual parameters to macro"},
      {"too few for a variadic", "$define g(a,...) a\ng()\n", "too few actual parameters to macro"},
      {"too many", "$define f(a) a\nf(1,2)\n", "too many actual parameters to macro"},
      {"more than 256", manyActuals, "too many actual parameters to macro"},
      {"no (", "$define f(a) a\nf\n", "missing '(' in macro invocation"},
      {"no )", "$define f(a) a\nf(1\n", "missing ')' in macro invocation"},
      {"endless expansion", "$define x x\nx\n", "too many levels of macro expansion"},
      {"$else alone", "$else\n", "$else with no active $ifdef or $ifndef"},
      {"$elif alone", "$elif A\n", "$elifdef with no active $ifdef or $ifndef"},
      {"$elifndef alone", "$elifndef A\n", "$elifndef with no active $ifdef or $ifndef"},
      {"$endif alone", "$endif\n", "$endif with no active $ifdef or $ifndef"},
      {"include without delimiter", "$include x\n", "`\"` or `<` expected after $include"},
      {"include unclosed", "$include \"x\n", "closing delimiter missing in $include directive"},
      {"include unclosed <", "$include <x\"\n", "closing delimiter missing in $include directive"},
      {"include name too long", "$include \"" + longName + "\"\n", "$include file name too long"},
      {"include missing", "$include \"/nonexistent/q.k\"\n", "cannot open $include file: /nonexistent/q.k"},
      {"file without quote", "$file x\n", "`\"` expected after $file"},
      {"file unclosed", "$file \"x\n", "closing `\"` missing in $file directive"},
      {"file name too long", "$file \"" + longName + "\"\n", "$file file name too long"},
      {"file extra", "$file \"x\" 1 2 3\n", "unexpected characters at end of $file directive"},
      {"file junk", "$file \"x\" 1x\n", "unexpected characters at end of $file directive"},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.label);
    Drained d = Run(c.source);
    ASSERT_FALSE(d.errors.empty());
    EXPECT_EQ(d.errors.front(), c.error);
  }
}

TEST_F(Preprocessor, RefusedDirectivesChangeNothing) {
  Drained d = Run("$define m 1\n$define m 2\n$file \"a.k\" 5 x\nm __LINE__\n");
  ASSERT_EQ(d.errors.size(), 2u);
  EXPECT_EQ(d.text, "1 4\n");
}

TEST_F(Preprocessor, LimitsOfTheTables) {
  std::string macros;
  for (int i = 0; i < kMacroSlots; i++) macros += "$define m" + std::to_string(i) + " " + std::to_string(i) + "\n";
  Drained full = Run(macros + "m0+m510\n$define one_more 1\n");
  EXPECT_EQ(full.text, "0+510\n");
  ASSERT_EQ(full.errors.size(), 1u);
  EXPECT_EQ(full.errors[0], "too many macros");

  std::string nested;
  for (int i = 0; i < kMaxConditionalDepth + 1; i++) nested += "$ifndef A\n";
  Drained deep = Run(nested);
  ASSERT_FALSE(deep.errors.empty());
  EXPECT_EQ(deep.errors[0], "too many nested $ifdef or $ifndef directives");
}

TEST_F(Preprocessor, IncludeBringsInAnotherFile) {
  TempDir dir;
  std::string inc = dir.Write("inc.k", "i1\n$define M 9\ni2\n");
  std::string main = dir.Write("main.k", "a\n$include \"" + inc + "\"\nM\n");
  Drained d = DrainReader(Open(main));
  EXPECT_EQ(d.text, "a\ni1\ni2\n9\n");
  EXPECT_TRUE(d.errors.empty());
  EXPECT_EQ(reader_->currentLevel, 1);
}

TEST_F(Preprocessor, IncludeSearchesTheIncludeDirectories) {
  TempDir dir, other;
  dir.Write("sub/");
  dir.Write("sub/inc.k", "from sub\n");
  other.Write("inc.k", "from cwd\n");
  std::string main = dir.Write("main.k", "$include <inc.k>\n$include \"inc.k\"\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // "..." names are relative to the current directory, not to the file
  // that includes them; <...> names try the directories first.
  ASSERT_EQ(chdir(other.path().c_str()), 0);
  SourceReader *reader = Open(main);
  reader->includeDirectories.push_back(dir.path() + "/sub");
  Drained d = DrainReader(reader);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(d.text, "from sub\nfrom cwd\n");
  EXPECT_TRUE(d.errors.empty());
}

TEST_F(Preprocessor, IncludedFilesCannotCloseTheIncludersRegions) {
  TempDir dir;
  std::string inc = dir.Write("inc.k", "$endif\nin\n");
  std::string main = dir.Write("main.k", "$define A\n$ifdef A\n$include \"" + inc + "\"\n$endif\nout\n");
  Drained d = DrainReader(Open(main));
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_EQ(d.errors[0], "$endif with no active $ifdef or $ifndef");
  EXPECT_EQ(d.text, "in\nout\n");
}

TEST_F(Preprocessor, IncludeLevelsAreLimited) {
  TempDir dir;
  std::string self = dir.path() + "/self.k";
  dir.Write("self.k", "x\n$include \"" + self + "\"\n");
  Drained d = DrainReader(Open(self));
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_EQ(d.errors[0], "too many nested $include levels");
  std::string expected;
  for (int i = 0; i < kMaxIncludeLevels; i++) expected += "x\n";
  EXPECT_EQ(d.text, expected);
}

TEST_F(Preprocessor, IncludeCandidatesPassTheReadCheck) {
  TempDir dir;
  dir.Write("closed/");
  std::string secret = dir.Write("closed/secret.k", "secret\n");
  std::string main = dir.Write("main.k", "$include \"" + secret + "\"\nafter\n");
  AddSecureReadPath(dir.path().c_str(), 1);
  AddSecureReadPath((dir.path() + "/closed").c_str(), 0);
  SetSecureMode(1);
  Drained d = DrainReader(Open(main));
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_EQ(d.errors[0], "permission denied: no read access (" + secret + ")");
  EXPECT_EQ(d.text, "after\n");
}

TEST_F(Preprocessor, UnterminatedConstructsAreReportedOnce) {
  const ErrorCase cases[] = {
      {"$ifdef", "x\n$ifdef A\n$else\ny\n", "unexpected end of input in $ifdef or $ifndef beginning on line 2"},
      {"innermost $ifdef", "$ifdef A\n$ifdef B\n", "unexpected end of input in $ifdef or $ifndef beginning on line 2"},
      {"comment", "x\ny (* open (* *)\nz\n", "unexpected end of input in multi-line comment beginning on line 2"},
      {"string", "x := \"abc\n", "unexpected end of input in string"},
      {"quoted name", "x := `abc\n", "unexpected end of input in quoted name"},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.label);
    Drained d = Run(c.source);
    ASSERT_EQ(d.errors.size(), 1u);
    EXPECT_EQ(d.errors[0], c.error);
    // The next read finds the end of the input.
    EXPECT_EQ(ReadTextFile(reader_.get()), -1);
  }
}

TEST_F(Preprocessor, UnterminatedIncludedFileIsReportedOnceAndLeft) {
  TempDir dir;
  std::string inc = dir.Write("inc.k", "i\n(* never closed\n");
  std::string main = dir.Write("main.k", "a\n$include \"" + inc + "\"\nb\n");
  Drained d = DrainReader(Open(main));
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_EQ(d.errors[0], "unexpected end of input in multi-line comment beginning on line 2");
  EXPECT_EQ(d.text, "a\ni\n(* never closed\nb\n");
  EXPECT_EQ(reader_->currentLevel, 1);
}

TEST_F(Preprocessor, EndIncludeLevelWithoutCheckJustCloses) {
  TempFile file("$ifdef A\n");
  SourceReader *reader = Open(file.path());
  EXPECT_EQ(DrainReader(reader).errors.size(), 1u);
  EndIncludeLevel(reader, 1, 0);
  EXPECT_EQ(reader->currentLevel, 0);
  EXPECT_EQ(reader->conditionalDepth, 0);
}

}  // namespace
