// Output sent outside a statement's ordinary path: raw characters and the
// help databases of the library path reach the stream function of the
// innermost top-level entry, or the base function with no data at depth 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "interface/hostapi.h"
#include "library/library.h"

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
  refresh_libname(strinstall("/tmp"), 0);
  EXPECT_EQ(seen.head, "INTERFACE_HELP");
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"setpath", "/tmp/kovra.help"}));
}

}  // namespace
