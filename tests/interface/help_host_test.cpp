// The help host entries: each answers null or the message of the error that
// stopped it, never unwinding into the host; the message lives until the
// next entry; the path text is split at every comma; the trace shows each
// call and its answer; an entry called from inside a help callback is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "help/help.h"
#include "interface/hostapi.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "../support/file_test_support.h"

namespace {

std::vector<std::string> Traced;
void Hook(const char *name, const char *text) { Traced.push_back(std::string(name) + "|" + text); }

std::vector<std::string> PathList() {
  std::vector<std::string> paths;
  for (const char *const *p = HelpPathListEntries(); *p != nullptr; p++) paths.push_back(*p);
  return paths;
}

int64_t Put(void *data, int c) {
  static_cast<std::string *>(data)->push_back(char(c));
  return 0;
}

std::string Answer(const char *text) { return text == nullptr ? "<null>" : text; }

// A database of a few topics, filled through the help stream.
void Fill(const std::string &file) {
  for (const char *topic : {"alpha", "alpine", "Algebra,Transpose"}) {
    std::string call = "insert, helpfile = \"" + file + "\", topic = \"" + topic +
                       "\", text = TEXT(\"page of " + topic + " in the mountains\")";
    DAG arguments = nullptr;
    ASSERT_EQ(RunTrapped([&] { arguments = Simplify(ParseString(call.c_str(), 1, nullptr, 0), 1, CurrentThreadState()); }), 0);
    std::string error;
    ProcessTTYHelp(arguments, nullptr, nullptr, [](void *d, const char *m) { *static_cast<std::string *>(d) = m; }, 80,
                   &error);
    ASSERT_EQ(error, "") << topic;
  }
  std::string browser = "insert, helpfile = \"" + file + "\", topic = alpha, browser = \"Peaks/alpha\"";
  DAG arguments = nullptr;
  ASSERT_EQ(RunTrapped([&] { arguments = Simplify(ParseString(browser.c_str(), 1, nullptr, 0), 1, CurrentThreadState()); }), 0);
  ProcessTTYHelp(arguments, nullptr, nullptr, nullptr, 80, nullptr);
  ASSERT_EQ(kvrhelp_addtowizard(file.c_str(), "alpha", "choose a peak\nclimb it", nullptr), 0);
}

class HelpHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    KovraAPIHook(nullptr);
    EndHelpSystem();
  }
  TempDir dir;
};

TEST_F(HelpHostTest, SetPathSplitsAtEveryComma) {
  const std::pair<const char *, std::vector<std::string>> cases[] = {
      {"a.help,b.help", {"a.help", "b.help"}},
      {"a.help", {"a.help"}},
      {"a.help,", {"a.help", ""}},
      {",,x", {"", "", "x"}},
      {"", {""}},
      // No exclusion and no expansion here.
      {"/d/standard.hdb,/d/x_ja.hdb", {"/d/standard.hdb", "/d/x_ja.hdb"}},
  };
  for (const auto &[path, list] : cases) {
    EXPECT_EQ(Answer(HelpSetPath(path)), "<null>") << path;
    EXPECT_EQ(PathList(), list) << path;
  }
}

// Each entry that fails answers its message and returns normally; the next
// entry that succeeds answers null.
TEST_F(HelpHostTest, EveryEntryAnswersItsError) {
  HelpSetPath(dir.File("missing.help").c_str());
  const char *noFiles = "during help initialization - could not open any help files";
  std::string out;
  auto outLine = [](void *, const char *, const char *, const char *) -> int64_t { return 0; };
  auto outTopic = [](void *, const char *, const char *) -> int64_t { return 0; };
  EXPECT_EQ(Answer(HelpLookUpText("alpha", nullptr, Put, nullptr, 80, &out)), noFiles);
  EXPECT_EQ(Answer(HelpLookUpHTML("alpha", "usage", Put, "#", "", 80, &out)), noFiles);
  EXPECT_EQ(Answer(HelpBrowser("", outLine, nullptr)), noFiles);
  EXPECT_EQ(Answer(WizardBrowser("", outLine, nullptr)), noFiles);
  EXPECT_EQ(Answer(HelpWizard("alpha", outLine, nullptr)), noFiles);
  EXPECT_EQ(Answer(HelpSearch("alpha", outTopic, nullptr, nullptr)), noFiles);
  EXPECT_EQ(Answer(HelpSearch("alpha", outTopic, &out, nullptr)), noFiles);
  EXPECT_EQ(out, "");
  std::string file = dir.File("h.help");
  Fill(file);
  EXPECT_EQ(Answer(HelpSetPath(file.c_str())), "<null>");
  EXPECT_EQ(Answer(HelpLookUpText("nosuchtopic", nullptr, Put, nullptr, 80, &out)),
            "help for `nosuchtopic` not found");
  EXPECT_EQ(Answer(HelpLookUpText("alpha", nullptr, Put, nullptr, 80, &out)), "<null>");
  EXPECT_NE(out.find("page of alpha"), std::string::npos) << out;
  // The session's error names are the host's, not the help system's.
  EXPECT_EQ(LastError(CurrentThreadState()), nullptr);
}

TEST_F(HelpHostTest, LookUpsBrowsersAndSearches) {
  std::string file = dir.File("h.help");
  Fill(file);
  HelpSetPath(file.c_str());
  std::string html;
  EXPECT_EQ(Answer(HelpLookUpHTML("alpine", nullptr, Put, "#", "", 80, &html)), "<null>");
  EXPECT_EQ(html.rfind("<HTML>", 0), 0u) << html;
  EXPECT_NE(html.find("page of alpine"), std::string::npos) << html;
  std::vector<std::string> lines;
  auto outLine = [](void *data, const char *name, const char *, const char *topic) -> int64_t {
    static_cast<std::vector<std::string> *>(data)->push_back(std::string(name) + "=" + (topic ? topic : "<folder>"));
    return 0;
  };
  EXPECT_EQ(Answer(HelpBrowser("", outLine, &lines)), "<null>");
  EXPECT_EQ(Answer(HelpBrowser("Peaks", outLine, &lines)), "<null>");
  EXPECT_EQ(lines, (std::vector<std::string>{"Peaks=<folder>", "alpha=alpha"}));
  lines.clear();
  EXPECT_EQ(Answer(WizardBrowser("", outLine, &lines)), "<null>");
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(Answer(HelpWizard("alpha", outLine, &lines)), "<null>");
  EXPECT_EQ(lines, (std::vector<std::string>{"choose a peak=alpha", "climb it=alpha"}));
  std::vector<std::string> found;
  auto outTopic = [](void *data, const char *, const char *name) -> int64_t {
    static_cast<std::vector<std::string> *>(data)->push_back(name);
    return 0;
  };
  EXPECT_EQ(Answer(HelpSearch("alp", outTopic, nullptr, &found)), "<null>");
  EXPECT_EQ(found, (std::vector<std::string>{"alpha", "alpine"}));
  found.clear();
  int fullText = 1;
  EXPECT_EQ(Answer(HelpSearch("mountains", outTopic, &fullText, &found)), "<null>");
  EXPECT_EQ(found.size(), 3u);
}

TEST_F(HelpHostTest, TraceLines) {
  Traced.clear();
  KovraAPIHook(Hook);
  std::string out;
  void *data = &out;
  HelpSetPath("x.help,y.help");
  HelpLookUpText("t", nullptr, Put, nullptr, 72, data);
  HelpLookUpHTML("t", "usage", Put, "#", "", 60, data);
  HelpLookUpHTML("t", nullptr, Put, nullptr, "", 60, data);
  KovraAPIHook(nullptr);
  char html[2][256];
  snprintf(html[0], sizeof html[0],
           "HelpLookUpHTML|topic=\"t\",section=\"usage\",writeChar=%p,tagPrefix=\"#\",width=60,data=%p", (void *)Put,
           data);
  snprintf(html[1], sizeof html[1], "HelpLookUpHTML|topic=\"t\",section=NULL,writeChar=%p,tagPrefix=\"\",width=60,data=%p",
           (void *)Put, data);
  ASSERT_EQ(Traced.size(), 8u);
  EXPECT_EQ(Traced[4], html[0]);
  EXPECT_EQ(Traced[6], html[1]);
  Traced.resize(4);
  char expected[256];
  snprintf(expected, sizeof expected, "HelpLookUpText|topic=\"t\",section=NULL,writeChar=%p,writeAttrib=%p,width=72,data=%p",
           (void *)Put, (void *)nullptr, data);
  ASSERT_EQ(Traced.size(), 4u);
  EXPECT_EQ(Traced[0], "HelpSetPath|path=\"x.help,y.help\"");
  EXPECT_EQ(Traced[1], "HelpSetPath|return(NULL)");
  EXPECT_EQ(Traced[2], expected);
  EXPECT_EQ(Traced[3], "HelpLookUpText|return(\"during help initialization - could not open any help files\")");
}

// The host reads a kernel's line width; an unknown kernel has none.
TEST_F(HelpHostTest, ScreenWidthOfAKernel) {
  EXPECT_EQ(KovraScreenWidth(0), 0);
  EXPECT_EQ(KovraScreenWidth(100000), 0);
  InstallHostStreamHandlers(1);
  IFVars *vars = IFVarsOfKernel(1);
  ASSERT_NE(vars, nullptr);
  int64_t saved = vars->screenwidth;
  vars->screenwidth = 57;
  EXPECT_EQ(KovraScreenWidth(1), 57);
  vars->screenwidth = saved;
}

// A host's callback that calls a help entry gets a refusal at once.
TEST_F(HelpHostTest, AnEntryFromInsideACallbackIsRefused) {
  std::string file = dir.File("h.help");
  Fill(file);
  HelpSetPath(file.c_str());
  struct Inner {
    std::string answer = "<not called>";
  } inner;
  auto write = [](void *data, int) -> int64_t {
    auto *i = static_cast<Inner *>(data);
    if (i->answer == "<not called>") i->answer = Answer(HelpSetPath("other.help"));
    return 0;
  };
  EXPECT_EQ(Answer(HelpLookUpText("alpha", nullptr, write, nullptr, 80, &inner)), "<null>");
  EXPECT_EQ(inner.answer, kMsgHelpReentered);
  EXPECT_EQ(PathList(), std::vector<std::string>{file});
}

// A host's interrupt while a page is written ends the look-up with the
// interrupt's message; the next look-up shows the page whole.
TEST_F(HelpHostTest, AnInterruptEndsALookUp) {
  std::string file = dir.File("h.help");
  Fill(file);
  HelpSetPath(file.c_str());
  auto write = [](void *data, int c) -> int64_t {
    auto *text = static_cast<std::string *>(data);
    text->push_back(char(c));
    if (text->size() == 5) SetEventBits(kEventInterrupt);
    return 0;
  };
  std::string out;
  EXPECT_EQ(Answer(HelpLookUpText("alpha", nullptr, write, nullptr, 80, &out)), "interrupted");
  EXPECT_EQ(out, "page ");
  EXPECT_EQ(LastError(CurrentThreadState()), nullptr);
  out.clear();
  EXPECT_EQ(Answer(HelpLookUpText("alpha", nullptr, Put, nullptr, 80, &out)), "<null>");
  EXPECT_NE(out.find("page of alpha in the mountains"), std::string::npos) << out;
}

// Null texts and callbacks are answered, never followed: a null text is
// empty (a path of one empty name, a look-up of every topic), a walk
// without a callback delivers nothing.
TEST_F(HelpHostTest, NullArgumentsAreAnswered) {
  std::string file = dir.File("h.help");
  Fill(file);
  EXPECT_EQ(Answer(HelpSetPath(nullptr)), "<null>");
  EXPECT_EQ(PathList(), std::vector<std::string>{""});
  HelpSetPath(file.c_str());
  std::string out;
  EXPECT_EQ(Answer(HelpLookUpText(nullptr, nullptr, Put, nullptr, 80, &out)), "<null>");
  // No topic: every topic name without a comma is a suggestion.
  EXPECT_EQ(out, "No exact matches found, please try one of the following:\n   alpha\n   alpine\n");
  out.clear();
  EXPECT_EQ(Answer(HelpLookUpHTML("alpha", nullptr, Put, nullptr, nullptr, 80, &out)), "<null>");
  EXPECT_NE(out.find("page of alpha"), std::string::npos) << out;
  EXPECT_EQ(Answer(HelpBrowser(nullptr, nullptr, nullptr)), "<null>");
  EXPECT_EQ(Answer(WizardBrowser(nullptr, nullptr, nullptr)), "<null>");
  EXPECT_EQ(Answer(HelpWizard(nullptr, nullptr, nullptr)), "<null>");
  EXPECT_EQ(Answer(HelpWizard("alpha", nullptr, nullptr)), "<null>");
  EXPECT_EQ(Answer(HelpSearch(nullptr, nullptr, nullptr, nullptr)), "<null>");
  int fullText = 1;
  EXPECT_EQ(Answer(HelpSearch(nullptr, nullptr, &fullText, nullptr)), "<null>");
}

}  // namespace
