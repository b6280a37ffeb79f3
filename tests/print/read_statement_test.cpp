// The read statement: statements of a file run one by one, the quiet modes
// of an unreadable file, the errorbreak rule (a syntax error ends the read
// only from errorbreak 1 on, and "while reading" follows), the nesting count,
// .k files through read, and the libname split of .k paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "interface/hostapi.h"
#include "parse/parse.h"
#include "print/print.h"
#include "../support/file_test_support.h"

namespace {

// The exception reports the source reader sends, as text.
std::vector<std::string> Reports;
DAG Capture(DAG call) {
  if (IsType(call, FUNCTION) && strcmp(DagText(DagOp(call, 1)), "INTERFACE_EXCEPT") == 0) {
    DAG args = DagOp(call, 2);
    std::string text;
    for (Word i = 1; i < DagLength(args); i++) {
      DAG a = DagOp(args, i);
      if (IsType(a, STRING) || IsType(a, NAME)) text += std::string(DagText(a)) + "|";
    }
    Reports.push_back(text);
  }
  return EmptyExpseq;
}

struct Capturing {
  StreamCallFunction previous;
  Capturing() : previous(SetSourceReaderStream(Capture)) { Reports.clear(); }
  ~Capturing() { SetSourceReaderStream(previous); }
};

struct ErrorBreak {
  int64_t saved;
  explicit ErrorBreak(int64_t value) : saved(CurrentIFVars()->errorbreak) { CurrentIFVars()->errorbreak = value; }
  ~ErrorBreak() { CurrentIFVars()->errorbreak = saved; }
};

DAG Value(const char *name) { return (DAG)naminstall(name)[1]; }

TEST(ReadStatement, UnreadableFilesByQuietMode) {
  const char *missing = "/nonexistent_kovra/f.mpl";
  EXPECT_EQ(ErrorOf([&] { ReadSourceFile(missing, 0, 0); }), "unable to read `/nonexistent_kovra/f.mpl`");
  EXPECT_EQ(ReadSourceFile(missing, 1, 0), naminstall("FAIL"));
  ClearRecordedWarnings();
  EXPECT_EQ(ReadSourceFile(missing, 2, 0), naminstall("FAIL"));
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "unable to read `/nonexistent_kovra/f.mpl`");
  EXPECT_EQ(ReadNestingCount.load(), 0);
}

// A path with "%" in it reaches the message as an argument, not as its template.
TEST(ReadStatement, PathIsNoMessageTemplate) {
  ClearRecordedWarnings();
  EXPECT_EQ(ReadSourceFile("/nonexistent_kovra/%1%0%%.mpl", 2, 0), naminstall("FAIL"));
  ASSERT_EQ(RecordedWarningCount(), 1);
  EXPECT_STREQ(RecordedWarningAt(0).text, "unable to read `/nonexistent_kovra/%1%0%%.mpl`");
}

TEST(ReadStatement, SyntaxErrorStopsOnlyFromErrorbreakOne) {
  TempDir dir;
  std::string file = dir.Write("s.mpl", "1 +* 2;\nquit_marker_never;\n");
  {
    Capturing capture;
    ErrorBreak eb(1);
    EXPECT_EQ(ReadSourceFile(file.c_str(), 0, 0), EmptyExpseq);
    ASSERT_EQ(Reports.size(), 2u);
    EXPECT_EQ(Reports[1], "while reading `%1`|" + file + "|");
    EXPECT_EQ(StopReadingFlag(), 1);
  }
  {
    Capturing capture;
    ErrorBreak eb(0);
    EXPECT_EQ(ReadSourceFile(file.c_str(), 0, 0), EmptyExpseq);
    EXPECT_EQ(Reports.size(), 1u);
    EXPECT_EQ(StopReadingFlag(), 0);
  }
  EXPECT_EQ(ReadNestingCount.load(), 0);
}

// A file that ends inside an open construct gives one report and the read ends.
TEST(ReadStatement, UnterminatedConstructsEndAfterOneMessage) {
  TempDir dir;
  const char *texts[] = {"$ifdef X\n1;\n", "1 + (* open comment\n", "\"open string\n", "`open name\n"};
  ErrorBreak eb(0);
  for (const char *text : texts) {
    std::string file = dir.Write("u.mpl", text);
    Capturing capture;
    EXPECT_EQ(ReadSourceFile(file.c_str(), 0, 0), EmptyExpseq) << text;
    EXPECT_EQ(Reports.size(), 1u) << text;
  }
}

TEST(ReadStatement, StatementsRunInOrder) {
  TempDir dir;
  std::string file = dir.Write("run.mpl", "rs_v := 5:\nrs_w := rs_v + 1;\n");
  EXPECT_EQ(ReadSourceFile(file.c_str(), 0, 0), EmptyExpseq);
  EXPECT_EQ(Value("rs_v"), ImmediateInt(5));
  EXPECT_EQ(Value("rs_w"), ImmediateInt(6));
}

// An inner read that stops leaves the flag set: the outer read stops after
// the statement that ran it, and each reports its own path.
TEST(ReadStatement, NestedReadsStopTogether) {
  TempDir dir;
  std::string inner = dir.Write("inner.mpl", "1 +* 2;\nrs_inner := 1;\n");
  std::string outer = dir.Write("outer.mpl", "read \"" + inner + "\";\nrs_outer := 1;\n");
  naminstall("rs_inner")[1] = 0;
  naminstall("rs_outer")[1] = 0;
  Capturing capture;
  ErrorBreak eb(1);
  EXPECT_EQ(ReadSourceFile(outer.c_str(), 0, 0), EmptyExpseq);
  ASSERT_EQ(Reports.size(), 3u);
  EXPECT_EQ(Reports[1], "while reading `%1`|" + inner + "|");
  EXPECT_EQ(Reports[2], "while reading `%1`|" + outer + "|");
  EXPECT_EQ(Value("rs_inner"), nullptr);
  EXPECT_EQ(Value("rs_outer"), nullptr);
  EXPECT_EQ(ReadNestingCount.load(), 0);
}

TEST(ReadStatement, DotKFilesLoad) {
  TempDir dir;
  DAG n = naminstall("rs_loaded");
  n[1] = (Word)ImmediateInt(11);
  std::string file = dir.path + "/v.k";
  OpenSaveRepository(file.c_str(), n, nullptr);
  n[1] = 0;
  EXPECT_EQ(ReadSourceFile(file.c_str(), 0, 0), EmptyExpseq);
  EXPECT_EQ(Value("rs_loaded"), ImmediateInt(11));
  EXPECT_EQ(ReadSourceFile((dir.path + "/none.k").c_str(), 1, 0), naminstall("FAIL"));
}

TEST(ReadStatement, DotKPathsSplitAtALibnameEntry) {
  DAG libname = naminstall("libname");
  DAG saved = (DAG)libname[1];
  libname[1] = (Word)new3(DagTypeBits(EXPSEQ), strinstall("/opt/lib"), strinstall("/opt/lib2"));
  struct Case {
    const char *path, *directory, *member;
  } cases[] = {
      {"/opt/lib/f.k", "/opt/lib", "f.k"},
      {"/opt/lib2/f.k", "/opt/lib2", "f.k"},  // not a member "2/f.k" of /opt/lib
      {"/opt/lib/sub/g.k", "/opt/lib", "sub/g.k"},
      {"/srv/x/h.k", "/srv/x", "h.k"},
  };
  for (const Case &c : cases) {
    std::string directory, member;
    SplitDotKPath(c.path, &directory, &member);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(member, c.member) << c.path;
  }
  std::string directory, member;
  SplitDotKPath("m.k", &directory, &member);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(directory, cwd);
  EXPECT_EQ(member, "m.k");
  libname[1] = (Word)saved;
}

}  // namespace
