// Output sent outside a statement's ordinary path: raw characters and the
// help databases of the library path reach the stream function of the
// innermost top-level entry, or the base function with no data at depth 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "library/library.h"
#include "library/repository.h"
#include "../support/file_test_support.h"

namespace {

struct Seen {
  void *data = reinterpret_cast<void *>(1);
  std::string head;
  std::vector<std::string> texts;
};
Seen seen;

DAG Capture(void *data, DAG request) {
  seen.data = data;
  seen.head = DagText(DagOp(request, 1));
  seen.texts.clear();
  DAG arguments = DagOp(request, 2);
  for (Word i = 1; i < DagLength(arguments); i++) seen.texts.push_back(DagText(DagOp(arguments, i)));
  return EmptyExpseq;
}

void SetLibname(DAG value) {
  DAG name = naminstall("libname");
  if (name[0] & kNameThreadLocalBit)
    SetThreadLocalValue(name, value);
  else
    DagOp(name, 1) = value;
}

// At depth 0 a push only makes the function the base one.
void UseCapture() {
  _ThreadLocalData *state = CurrentThreadState();
  ASSERT_EQ(state->interfaceStackDepth, 0);
  int marker = 0;
  PushInterfaceCallback(Capture, &marker, state);
  seen = Seen();
}

TEST(FrontendOutput, CharactersOutsideAStatementGoToTheBaseFunction) {
  UseCapture();
  EXPECT_EQ(SendInterfaceChars("ab", 1), 1);
  EXPECT_EQ(seen.data, nullptr);
  EXPECT_EQ(seen.head, "INTERFACE_CHAR");
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"ab", "flush"}));
  SendInterfaceChars("cd", 0);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"cd"}));
}

TEST(FrontendOutput, HelpPathNamesEachDatabaseOnce) {
  UseCapture();
  DAG path = new4(DagTypeBits(EXPSEQ), strinstall("/lib/a"), strinstall("/lib/b"), strinstall("/lib/a"));
  SetLibname(path);
  SetUpHelpPath();
  EXPECT_EQ(seen.head, "INTERFACE_HELP");
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"setpath", "/lib/a/kovra.help", "/lib/b/kovra.help"}));
  // A single directory counts as a sequence of one.
  SetLibname(strinstall("/lib/c"));
  SetUpHelpPath();
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"setpath", "/lib/c/kovra.help"}));
}

// Every change of libname tells the front end the help path again.
TEST(FrontendOutput, ChangingLibnameSetsUpTheHelpPath) {
  UseCapture();
  TempDir empty;
  refresh_libname(strinstall(empty.path.c_str()), 0);
  EXPECT_EQ(seen.head, "INTERFACE_HELP");
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"setpath", empty.path + "/kovra.help"}));
}

// The registered repositories name their help databases: an archive the one
// of its base name (there or not), a help database itself, a directory those
// of its children in their order, each once.
TEST(FrontendOutput, HelpPathFollowsTheRepositories) {
  TempDir dir;
  std::string lib = dir.File("lib"), plain = dir.File("plain");
  ASSERT_EQ(mkdir(lib.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(plain.c_str(), 0777), 0);
  for (const std::string &archive : {dir.File("a.kla"), lib + "/b.kla", lib + "/c.kla", dir.File("h.kla")})
    ASSERT_EQ(RunTrapped([&] { CreateArchive(archive.c_str(), kArchiveUnchanged, kArchiveUnchanged, kArchiveUnchanged,
                                             kArchiveUnchanged, nullptr); }),
              0)
        << archive;
  dir.Write("a.help", "");
  dir.Write("lib/c.help", "");
  dir.Write("only.help", "");
  struct Case {
    std::vector<std::string> libname;
    std::vector<std::string> setpath;
  } cases[] = {
      {{dir.File("a.kla")}, {dir.File("a.help")}},
      {{dir.File("h.kla")}, {dir.File("h.help")}},
      {{dir.File("only.help")}, {dir.File("only.help")}},
      {{lib}, {lib + "/b.help", lib + "/c.help"}},
      {{plain}, {plain + "/kovra.help"}},
      {{dir.File("a.kla"), lib, plain, dir.File("a.help")},
       {dir.File("a.help"), lib + "/b.help", lib + "/c.help", plain + "/kovra.help"}},
  };
  for (const Case &c : cases) {
    UseCapture();
    DAG value = NewExpseqOf(0);
    for (const std::string &entry : c.libname) value = Append2(value, strinstall(entry.c_str()));
    ASSERT_EQ(RunTrapped([&] { refresh_libname(value, 0); }), 0) << LastErrorMessage(CurrentThreadState());
    std::vector<std::string> expected = {"setpath"};
    expected.insert(expected.end(), c.setpath.begin(), c.setpath.end());
    EXPECT_EQ(seen.texts, expected) << c.libname[0];
  }
}

}  // namespace
