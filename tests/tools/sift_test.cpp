// The program checker's pieces the language does not reach directly: the
// order of the name table and its lookup, the report writer's wrapping
// (against a simple model of whole-text wrapping), and the state the thread
// is left with when a check ends in an error.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "tools/sift.h"

namespace {

std::string Written;
void Capture(const char *text) { Written += text; }

class SiftWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    Written.clear();
    SetReportSink(Capture);
  }
  void TearDown() override { SetReportSink(nullptr); }
  CheckerState state_;
};

// Whole-text wrapping: the entry's text cut, line by line, after the last
// blank that fits, or hard at the width when none does.
std::string WrapModel(const std::string &text, int width, int indent, int continuation) {
  std::string out(indent, ' '), rest = text;
  int room = width - indent;
  while (int(rest.size()) > room) {
    size_t blank = rest.find_last_of(' ', size_t(room - 1));
    size_t cut = blank == std::string::npos ? size_t(room) : blank + 1;
    std::string line = rest.substr(0, cut);
    line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
    out += line + "\n" + std::string(indent + continuation, ' ');
    rest.erase(0, cut);
    room = width - indent - continuation;
  }
  if (!rest.empty()) out += rest + "\n";
  return out;
}

TEST(SiftNames, TableIsInStrcmpOrderWithTheListedRows) {
  EXPECT_EQ(kKnownNameCount, 1333);
  for (int i = 1; i < kKnownNameCount; i++)
    EXPECT_LT(strcmp(kKnownNameTable[i - 1].name, kKnownNameTable[i].name), 0) << kKnownNameTable[i].name;
  int described = 0;
  for (int i = 0; i < kKnownNameCount; i++) described += kKnownNameTable[i].description[0] != 0;
  EXPECT_EQ(described, 15);
}

TEST(SiftNames, LookupFindsEveryRowAndNothingElse) {
  for (int i = 0; i < kKnownNameCount; i++) EXPECT_EQ(FindKnownName(kKnownNameTable[i].name), i);
  struct Case {
    const char *text;
    bool found;
  } cases[] = {{"!", true}, {"~", true}, {"", false}, {nullptr, false}, {"SIN", false}, {"Sin", false},
               {"sin", true}, {"sinx", false}, {"Digits", true}, {"ModuleApply", true}, {"zzzz", false}};
  for (const Case &c : cases) EXPECT_EQ(FindKnownName(c.text) >= 0, c.found) << (c.text ? c.text : "null");
  EXPECT_STREQ(kKnownNameTable[FindKnownName("savelib")].description, "save a file to a Kovra repository");
  EXPECT_STREQ(kKnownNameTable[FindKnownName("xor")].description, "");
}

TEST_F(SiftWriter, TableOfEntries) {
  struct Case {
    int width, indent;
    std::string text, expected;
  } cases[] = {
      {20, 2, "short", "  short\n"},
      {20, 0, "aaaa bbbb cccc dddd eeee", "aaaa bbbb cccc dddd \n    eeee\n"},
      // A word longer than the line is cut at the width, without a hyphen.
      {10, 0, "abcdefghijklmnop", "abcdefghij\n    klmnop\n"},
      // Escape sequences take no columns.
      {10, 0, "\x1b[1mabcdefghij\x1b[0m", "\x1b[1mabcdefghij\x1b[0m\n"},
      // ... nor when the break is chosen: the blank after the eighth letter fits.
      {10, 0, "\x1b[1mabcdefgh ij", "\x1b[1mabcdefgh \n    ij\n"},
      // Nothing visible: no newline.
      {10, 3, "\x1b[1m\x1b[0m", "   \x1b[1m\x1b[0m"},
      {10, 0, "", ""},
  };
  for (const Case &c : cases) {
    Written.clear();
    state_.width = c.width;
    PrepareReportBuffers(&state_);
    StartReportLine(c.indent, &state_);
    WriteReportText(c.text.c_str(), &state_);
    EndReportLine(&state_);
    EXPECT_EQ(Written, c.expected) << c.text;
  }
}

TEST_F(SiftWriter, HundredCharacterMessageAtWidth79) {
  std::string text;
  while (text.size() < 100) text += "word ";
  text.resize(100);
  state_.width = 79;
  PrepareReportBuffers(&state_);
  StartReportLine(2, &state_);
  WriteReportText(text.c_str(), &state_);
  EndReportLine(&state_);
  size_t firstEnd = Written.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_LE(firstEnd, 79u);
  EXPECT_EQ(Written[firstEnd - 1], ' ');
  EXPECT_EQ(Written.substr(firstEnd + 1, 6), "      ");
  EXPECT_EQ(Written, WrapModel(text, 79, 2, 4));
}

// Characters written one at a time wrap as the whole text would.
TEST_F(SiftWriter, CharacterAtATimeAgreesWithTheModel) {
  std::mt19937 random(56);
  for (int round = 0; round < 300; round++) {
    std::string text;
    int words = int(random() % 30);
    for (int w = 0; w < words; w++) {
      text += std::string(1 + random() % 14, char('a' + random() % 26));
      text += std::string(1 + random() % 2, ' ');
    }
    int width = 12 + int(random() % 70), indent = int(random() % 6);
    Written.clear();
    state_.width = width;
    PrepareReportBuffers(&state_);
    StartReportLine(indent, &state_);
    for (char c : text) WriteReportChar(c, &state_);
    EndReportLine(&state_);
    ASSERT_EQ(Written, WrapModel(text, width, indent, 4)) << text << " width " << width;
  }
}

TEST(SiftWriterHelpers, DropLeadingChars) {
  struct Case {
    const char *text;
    int n;
    const char *expected;
  } cases[] = {{"abcdef", 2, "cdef"}, {"abc", 3, ""}, {"abc", 9, ""}, {"abc", 0, "abc"}, {"", 1, ""}};
  for (const Case &c : cases) {
    char buffer[16];
    strcpy(buffer, c.text);
    DropLeadingChars(buffer, c.n);
    EXPECT_STREQ(buffer, c.expected);
  }
}

// An option error leaves the thread with no checker state; the next check runs.
TEST(SiftEntry, ErrorsClearTheThreadsSlots) {
  InstallPredefinedNames(0);
  Written.clear();
  SetReportSink(Capture);
  _ThreadLocalData *thread = CurrentThreadState();
  DAG bad = newl2(3, DagTypeBits(EXPSEQ));
  DagOp(bad, 1) = naminstall("x");
  DagOp(bad, 2) = ImmediateInt(3);
  EXPECT_EQ(RunTrapped([&] { RunProgramChecker(bad); }), kJumpError);
  EXPECT_EQ(thread->checkerWords[0], 0u);
  EXPECT_EQ(thread->checkerWords[1], 0u);
  EXPECT_EQ(RunProgramChecker(EmptyExpseq), EmptyExpseq);
  EXPECT_EQ(RunProgramChecker(ImmediateInt(1)), EmptyExpseq);
  EXPECT_EQ(Written, "");
  SetReportSink(nullptr);
}

// Loop control outside a loop: the parser refuses it in source, so the
// statements are built here and checked at file level.
TEST(SiftEntry, LoopControlOutsideALoop) {
  InstallPredefinedNames(0);
  SetReportSink(Capture);
  struct Case {
    DagTypeId type;
    const char *expected;
  } cases[] = {{BREAK, "A break statement is found outside of any loop\n"},
               {NEXT, "A next statement is found outside of any loop\n"}};
  for (const Case &c : cases) {
    Written.clear();
    DAG args = newl2(2, DagTypeBits(EXPSEQ));
    DagOp(args, 1) = newl2(1, DagTypeBits(c.type));
    EXPECT_EQ(RunProgramChecker(args), EmptyExpseq);
    EXPECT_EQ(Written, c.expected);
  }
  SetReportSink(nullptr);
}

}  // namespace
