// The help display and the help stream: the path list and its exclusions and
// "classic" expansion, help databases filled and emptied through the stream,
// topics shown as text and HTML, plain pages, the worksheet-only notice,
// lists of matches and of suggestions, and errors reaching the error callback
// once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "help/help.h"
#include "io/io.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "../support/file_test_support.h"

namespace {

// What a display wrote: characters, attributes as "<n>", and each error.
struct Output {
  std::string text;
  std::vector<std::string> errors;
};

int64_t Put(void *data, int c) {
  static_cast<Output *>(data)->text.push_back(char(c));
  return 0;
}

int64_t Mark(void *data, int code) {
  static_cast<Output *>(data)->text += "<" + std::to_string(code) + ">";
  return 0;
}

void Fail(void *data, const char *message) { static_cast<Output *>(data)->errors.push_back(message); }

DAG Arguments(const std::string &text) {
  DAG arguments = nullptr;
  int code = RunTrapped([&] { arguments = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState()); });
  EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(CurrentThreadState());
  return arguments;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

Output Stream(const std::string &arguments, bool attributes = false) {
  Output out;
  ProcessTTYHelp(Arguments(arguments), Put, attributes ? Mark : nullptr, Fail, 80, &out);
  return out;
}

Output Ask(const char *request) {
  Output out;
  ProcessQMarkHelp(request, Put, nullptr, Fail, 80, &out);
  return out;
}

std::vector<std::string> PathList() {
  std::vector<std::string> paths;
  for (const char *const *p = HelpPathListEntries(); *p != nullptr; p++) paths.push_back(*p);
  return paths;
}

bool Exists(const std::string &path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

class HelpDisplayTest : public ::testing::Test {
 protected:
  void TearDown() override { EndHelpSystem(); }
  // Stores a one-paragraph page of the text under the topic.
  void Insert(const std::string &file, const std::string &topic, const std::string &text,
              const std::string &more = "") {
    Output out = Stream("insert, helpfile = " + Quoted(file) + ", topic = " + Quoted(topic) + ", text = TEXT(" +
                        Quoted(text) + ")" + more);
    EXPECT_EQ(out.errors, std::vector<std::string>{}) << topic;
  }
  void UsePath(const std::vector<std::string> &files) {
    std::string arguments = "setpath";
    for (const std::string &f : files) arguments += ", " + Quoted(f);
    EXPECT_EQ(Stream(arguments).errors, std::vector<std::string>{});
  }
  TempDir dir;
};

// ---------------------------------------------------------------------------
// The path list
// ---------------------------------------------------------------------------

TEST(HelpPathList, ExcludedFiles) {
  const std::pair<const char *, bool> cases[] = {
      {"SDictionary.hdb", true},         {"/a/b/SDictionary.hdb", true}, {"/a/SDictionary.hdb/x.hdb", false},
      {"xSDictionary.hdb", false},       {"/a/help_ja.hdb", true},       {"x_ja.hdb", true},
      {"_ja.hdb", false},                {"/a/help_ja.hdbx", false},     {"/a/help.hdb", false},
      {"/a/b_ja.hdb/c.hdb", false},
  };
  for (const auto &[path, excluded] : cases) EXPECT_EQ(IsExcludedHelpFile(path), excluded) << path;
}

TEST_F(HelpDisplayTest, SetpathExpandsStandardIntoClassicInByteOrder) {
  std::string classic = dir.File("classic");
  ASSERT_EQ(mkdir(classic.c_str(), 0777), 0);
  for (const char *name : {"b.hdb", "a.hdb", "B.hdb", "notes.txt", ".hdb", "SDictionary.hdb"})
    dir.Write(("classic/" + std::string(name)).c_str(), "");
  UsePath({dir.File("standard.hdb"), "/x/help_ja.hdb", "/x/SDictionary.hdb", "/x/one.hdb"});
  EXPECT_EQ(PathList(), (std::vector<std::string>{classic + "/B.hdb", classic + "/SDictionary.hdb",
                                                  classic + "/a.hdb", classic + "/b.hdb", "/x/one.hdb"}));
  // A "standard.hdb" with no directory "classic" beside it adds nothing.
  UsePath({"/nonexistent/standard.hdb", "/x/two.hdb"});
  EXPECT_EQ(PathList(), (std::vector<std::string>{"/x/two.hdb"}));
  UsePath({});
  EXPECT_EQ(PathList(), (std::vector<std::string>{}));
}

TEST_F(HelpDisplayTest, HostPathListTakesTheNamesAsTheyAre) {
  SetHelpPathList(Arguments("a, `b_ja.hdb`, `/c/standard.hdb`"));
  EXPECT_EQ(PathList(), (std::vector<std::string>{"a", "b_ja.hdb", "/c/standard.hdb"}));
  SetHelpPathList(Arguments("d"));
  EXPECT_EQ(PathList(), (std::vector<std::string>{"d"}));
  // No names: an empty list.
  SetHelpPathList(EmptyExpseq);
  EXPECT_EQ(PathList(), (std::vector<std::string>{}));
}

// ---------------------------------------------------------------------------
// Pages given with the request
// ---------------------------------------------------------------------------

TEST_F(HelpDisplayTest, PlainPagesKeepPrintableTextAndTheFirstOfEachFieldPair) {
  const std::pair<std::string, std::string> cases[] = {
      {"ab\x1b" "cd\x1b" "ef\x1b" "gh", "abcdgh"},
      {"a\tb\rc\nd\x7f\x01", "abc\nd"},
      // Inside a written field every byte goes out; the text may end in a field.
      {"x\x1b\t\x01\x1by", "x\t\x01"},
      {"\xC3\xA9t\xC3\xA9", "t"},
  };
  for (const auto &[page, shown] : cases) {
    Output out;
    DisplayHelpTopic("t", nullptr, page.c_str(), Put, nullptr, nullptr, nullptr, 80, 0, 0, &out);
    EXPECT_EQ(out.text, shown);
    EXPECT_STREQ(ttyCurrentHelpTopic, "t");
  }
}

TEST_F(HelpDisplayTest, WorksheetOnlyPagesShowANoticeInTextAndThePageInHtml) {
  struct Case {
    const char *topic;
    int a;
    int flags;
    bool notice;
  } cases[] = {{"t", 1, 0, true}, {"worksheet", 0, 0, true}, {"t", 1, 2, false}, {"t", 0, 0, false},
               {nullptr, 1, 0, true}};
  for (const Case &c : cases) {
    Output out;
    DisplayHelpTopic(c.topic, nullptr, "page", Put, nullptr, nullptr, nullptr, 80, c.a, c.flags, &out);
    EXPECT_EQ(out.text, c.notice ? "This topic can only be viewed under the worksheet interface.\n" : "page");
  }
  EXPECT_STREQ(ttyCurrentHelpTopic, "help");
}

TEST_F(HelpDisplayTest, DisplayOfATextRendersItsPage) {
  Output out = Stream("display, text = TEXT(\"hello help\")");
  EXPECT_EQ(out.errors, std::vector<std::string>{});
  EXPECT_NE(out.text.find("hello help"), std::string::npos) << out.text;
}

// ---------------------------------------------------------------------------
// Databases through the stream
// ---------------------------------------------------------------------------

TEST_F(HelpDisplayTest, InsertNamesTheDatabaseByItsExtension) {
  std::string dotted = dir.File("a.b");
  ASSERT_EQ(mkdir(dotted.c_str(), 0777), 0);
  Insert(dir.path, "one", "first");
  EXPECT_TRUE(Exists(dir.File("kovra.help")));
  Insert(dir.File("own.help"), "two", "second");
  EXPECT_TRUE(Exists(dir.File("own.help")));
  // A dot in a directory's name makes no file name of it.
  Insert(dotted, "three", "third");
  EXPECT_TRUE(Exists(dotted + "/kovra.help"));
  // Another extension names a directory, here one that is not there.
  Output out = Stream("insert, helpfile = " + Quoted(dir.File("x.helpful")) + ", topic = four, text = TEXT(\"4\")");
  EXPECT_EQ(out.errors,
            std::vector<std::string>{"during create " + dir.File("x.helpful") + "/kovra.help - could not open file"});
  UsePath({dir.File("kovra.help"), dir.File("own.help"), dotted + "/kovra.help"});
  for (const auto &[topic, text] : {std::pair{"one", "first"}, {"two", "second"}, {"three", "third"}}) {
    Output out = Ask((std::string("?") + topic).c_str());
    EXPECT_EQ(out.errors, std::vector<std::string>{});
    EXPECT_NE(out.text.find(text), std::string::npos) << topic << ": " << out.text;
  }
}

TEST_F(HelpDisplayTest, DeleteAndRefresh) {
  std::string file = dir.File("d.help");
  Insert(file, "gone", "soon gone");
  UsePath({file});
  EXPECT_NE(Ask("?gone").text.find("soon gone"), std::string::npos);
  EXPECT_EQ(Stream("delete, helpfile = " + Quoted(file) + ", topic = gone").errors, std::vector<std::string>{});
  Output out = Ask("?gone");
  EXPECT_EQ(out.errors, std::vector<std::string>{"help for `gone` not found"});
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(Stream("refresh").errors, std::vector<std::string>{});
}

TEST_F(HelpDisplayTest, ErrorsReachTheCallbackOnce) {
  EXPECT_EQ(Ask("?anything").errors,
            std::vector<std::string>{"during help initialization - could not open any help files"});
  Insert(dir.path, "present", "here");
  UsePath({dir.File("kovra.help")});
  const std::pair<const char *, const char *> cases[] = {
      {"insert", "helpfile must be specified"},
      {"delete, helpfile = h, topic = t, browser = b", "specify either browser entry or topic"},
      {"display, sortorder = x", "posint expected for sortorder"},
      {"display, colour = red", "invalid named parameter"},
      {"frob", "unknown help operation"},
      {"display, topic = nosuchtopic", "help for `nosuchtopic` not found"},
  };
  for (const auto &[arguments, message] : cases) {
    Output out = Stream(arguments);
    EXPECT_EQ(out.errors, std::vector<std::string>{message}) << arguments;
    EXPECT_EQ(out.text, "");
  }
  Output out = Ask("?nosuchtopic");
  EXPECT_EQ(out.errors, std::vector<std::string>{"help for `nosuchtopic` not found"});
  // The session's error names stay as the call found them.
  EXPECT_EQ(LastError(CurrentThreadState()), nullptr);
}

TEST_F(HelpDisplayTest, SuggestionsWhenNothingMatches) {
  std::string file = dir.File("s.help");
  for (const char *topic : {"plotting", "plotter", "plot,options"}) Insert(file, topic, topic);
  UsePath({file});
  Output out;
  ProcessQMarkHelp("?plotz", Put, Mark, Fail, 80, &out);
  EXPECT_EQ(out.errors, std::vector<std::string>{});
  EXPECT_EQ(out.text,
            "No exact matches found, please try one of the following:\n   <4>plotter<0>\n   <4>plotting<0>\n");
  // Nothing begins with the whole topic: its first three characters are tried.
  out = Ask("?plozzz");
  EXPECT_EQ(out.text,
            "No exact matches found, please try one of the following:\n   plotter\n   plotting\n");
  // In HTML the same list is a heading and a list.
  out = Output();
  DisplayHelpTopic("plotz", nullptr, nullptr, Put, nullptr, nullptr, nullptr, 80, 0, 2, &out);
  EXPECT_EQ(out.text,
            "<H2>No exact matches found, please try one of the following:\n</H2><UL><LI>plotter\n<LI>plotting\n</UL>");
  EXPECT_EQ(Ask("?qqqq").errors, std::vector<std::string>{"help for `qqqq` not found"});
}

TEST_F(HelpDisplayTest, SameNameInTwoDatabasesShowsTheFirstPage) {
  std::string first = dir.File("first.help"), second = dir.File("second.help");
  Insert(first, "twin", "from the first");
  Insert(second, "twin", "from the second");
  UsePath({first, second});
  Output out = Ask("?twin");
  EXPECT_NE(out.text.find("from the first"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("from the second"), std::string::npos) << out.text;
}

TEST_F(HelpDisplayTest, MatchesWithDifferentNamesAreListed) {
  std::string file = dir.File("m.help");
  Insert(file, "Algebra,Transpose", "the algebra one");
  Insert(file, "Tables,Transpose", "the tables one");
  UsePath({file});
  Output out;
  ProcessQMarkHelp("?Transpose", Put, Mark, Fail, 80, &out);
  EXPECT_EQ(out.errors, std::vector<std::string>{});
  // In the order the look-up found them.
  EXPECT_EQ(out.text, "Multiple matches found:\n   <4>Tables,Transpose<0>\n   <4>Algebra,Transpose<0>\n");
  // In HTML a heading and a list.
  out = Output();
  DisplayHelpTopic("Transpose", nullptr, nullptr, Put, Mark, nullptr, nullptr, 80, 0, 2, &out);
  EXPECT_EQ(out.text, "<H2>Multiple matches found:\n</H2><UL><LI><4>Tables,Transpose<0>\n<LI><4>Algebra,Transpose<0>\n</UL>");
}

// A name that two databases hold is listed once; in HTML a listed name is
// text, not markup.
TEST_F(HelpDisplayTest, ListedNamesAreDistinctAndEscapedInHtml) {
  std::string first = dir.File("l1.help"), second = dir.File("l2.help");
  // The alias finds the first topic a second time.
  Insert(first, "Algebra,Transpose", "one", ", aliases = [\"Other,Transpose\"]");
  Insert(first, "Tables,Transpose", "two");
  Insert(second, "Algebra,Transpose", "three");
  Insert(first, "x<b>&y", "four");
  Insert(first, "x<b>&z", "five");
  UsePath({first, second});
  Output out = Ask("?Transpose");
  EXPECT_EQ(out.text, "Multiple matches found:\n   Tables,Transpose\n   Algebra,Transpose\n");
  out = Ask("?x<b>&");
  EXPECT_EQ(out.text, "No exact matches found, please try one of the following:\n   x<b>&y\n   x<b>&z\n");
  out = Output();
  DisplayHelpTopic("x<b>&", nullptr, nullptr, Put, nullptr, nullptr, nullptr, 80, 0, 2, &out);
  EXPECT_EQ(out.text, "<H2>No exact matches found, please try one of the following:\n</H2><UL>"
                      "<LI>x&lt;b&gt;&amp;y\n<LI>x&lt;b&gt;&amp;z\n</UL>");
}

TEST_F(HelpDisplayTest, WorksheetOnlyTopicsFromADatabase) {
  std::string file = dir.File("w.help");
  Insert(file, "active", "active page", ", active = true");
  UsePath({file});
  EXPECT_EQ(Ask("?active").text, "This topic can only be viewed under the worksheet interface.\n");
  Output out;
  DisplayHelpTopic("active", nullptr, nullptr, Put, nullptr, nullptr, nullptr, 80, 0, 2, &out);
  EXPECT_NE(out.text.find("active page"), std::string::npos) << out.text;
}

TEST_F(HelpDisplayTest, SectionsOfAPage) {
  std::string file = dir.File("p.help");
  Insert(file, "paged", "the introduction");
  UsePath({file});
  // "description" is the introduction; "usage" of a page without one shows nothing of it.
  Output info;
  DisplayHelpTopic("paged", "description", nullptr, Put, nullptr, nullptr, nullptr, 80, 0, 0, &info);
  EXPECT_NE(info.text.find("the introduction"), std::string::npos) << info.text;
  Output whole = Ask("?paged");
  EXPECT_NE(whole.text.find("the introduction"), std::string::npos);
  EXPECT_EQ(Ask("??paged").errors, std::vector<std::string>{});
}

TEST_F(HelpDisplayTest, AliasesAndBrowserEntries) {
  std::string file = dir.File("b.help");
  Insert(file, "Algebra,Transpose", "transposed", ", aliases = [\"Flip\"], parent = Algebra");
  EXPECT_EQ(Stream("insert, helpfile = " + Quoted(file) + ", topic = \"Algebra,Transpose\", browser = \"Algebra/Flip\"")
                .errors,
            std::vector<std::string>{});
  UsePath({file});
  EXPECT_NE(Ask("?Flip").text.find("transposed"), std::string::npos);
  struct Lines {
    std::vector<std::string> seen;
  } lines;
  auto outLine = [](void *data, const char *name, const char *, const char *topic) -> int64_t {
    static_cast<Lines *>(data)->seen.push_back(std::string(name) + "=" + (topic != nullptr ? topic : "<folder>"));
    return 0;
  };
  int64_t passed = -1;
  std::string message = ErrorOf([&] { passed = EnumerateHelpBrowser("", BrowserTree, outLine, &lines); });
  EXPECT_EQ(message, "<no error>");
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(lines.seen, (std::vector<std::string>{"Algebra=<folder>"}));
  // A stop at the first entry passes none.
  auto stop = [](void *, const char *, const char *, const char *) -> int64_t { return 1; };
  ErrorOf([&] { passed = EnumerateHelpBrowser("", BrowserTree, stop, nullptr); });
  EXPECT_EQ(passed, 0);
  lines.seen.clear();
  ErrorOf([&] { EnumerateHelpBrowser("Algebra", BrowserTree, outLine, &lines); });
  EXPECT_EQ(lines.seen, (std::vector<std::string>{"Flip=Algebra,Transpose"}));
  EXPECT_EQ(Stream("delete, helpfile = " + Quoted(file) + ", browser = \"Algebra/Flip\"").errors,
            std::vector<std::string>{});
  lines.seen.clear();
  ErrorOf([&] { EnumerateHelpBrowser("Algebra", BrowserTree, outLine, &lines); });
  EXPECT_EQ(lines.seen, (std::vector<std::string>{}));
}

TEST_F(HelpDisplayTest, AStopFromTheCallbackEndsTheWalks) {
  std::string file = dir.File("c.help");
  for (const char *t : {"alpha", "alphabet", "alpine"}) Insert(file, t, "words about mountains");
  UsePath({file});
  int calls = 0;
  auto stopSecond = [](void *data, const char *, const char *) -> int64_t { return ++*static_cast<int *>(data) == 2; };
  int64_t delivered = -1;
  EXPECT_EQ(ErrorOf([&] { delivered = SearchHelpTopics("al", stopSecond, nullptr, &calls); }), "<no error>");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(delivered, 1);
  calls = 0;
  EXPECT_EQ(ErrorOf([&] { delivered = SearchHelpTopics("mountains", stopSecond, "", &calls); }), "<no error>");
  EXPECT_EQ(delivered, 1);
}

TEST_F(HelpDisplayTest, AHelpEntryFromInsideACallbackIsRefused) {
  std::string file = dir.File("r.help");
  Insert(file, "inner", "inner page");
  UsePath({file});
  struct Nested {
    Output inner;
    bool asked = false;
  } nested;
  auto write = [](void *data, int) -> int64_t {
    auto *n = static_cast<Nested *>(data);
    if (!n->asked) {
      n->asked = true;
      ProcessQMarkHelp("?inner", Put, nullptr, Fail, 80, &n->inner);
    }
    return 0;
  };
  Output outer;
  ProcessQMarkHelp("?inner", write, nullptr, Fail, 80, &nested);
  EXPECT_TRUE(nested.asked);
  EXPECT_EQ(nested.inner.errors, std::vector<std::string>{kMsgHelpReentered});
  EXPECT_EQ(nested.inner.text, "");
}

TEST_F(HelpDisplayTest, SecureModeRefusesChangesAndCreatesNothing) {
  SetSecureMode(1);
  Output out = Stream("insert, helpfile = " + Quoted(dir.path) + ", topic = t, text = TEXT(\"x\")");
  ResetSecuritySettings();
  EXPECT_EQ(out.errors, std::vector<std::string>{"permission denied: cannot modify help database"});
  EXPECT_FALSE(Exists(dir.File("kovra.help")));
}

TEST_F(HelpDisplayTest, CloseHelpSessionLeavesThePathList) {
  std::string file = dir.File("k.help");
  Insert(file, "kept", "kept page");
  UsePath({file});
  EXPECT_NE(Ask("?kept").text.find("kept page"), std::string::npos);
  CloseHelpSession();
  EXPECT_EQ(PathList(), std::vector<std::string>{file});
  EXPECT_NE(Ask("?kept").text.find("kept page"), std::string::npos);
}

TEST_F(HelpDisplayTest, ManyLookUpsRenewTheHelpArea) {
  std::string file = dir.File("many.help");
  for (int i = 0; i < 40; i++) Insert(file, "topic" + std::to_string(i), "page");
  UsePath({file});
  // Each look-up of a missing topic builds its suggestions in the help area;
  // the area is made afresh long before this many have been built.
  for (int i = 0; i < 400; i++) {
    Output out = Ask("?topicz");
    ASSERT_EQ(out.errors, std::vector<std::string>{}) << i;
    ASSERT_EQ(out.text.substr(0, 10), "No exact m") << i;
  }
}

// The wizard record of a topic reaches the host a line at a time, each with
// the topic asked for; a stop ends the lines. The wizard browser is tree 13.
TEST_F(HelpDisplayTest, WizardLinesAndTheWizardBrowser) {
  std::string file = dir.File("z.help");
  Insert(file, "alpha", "a page");
  auto refuse = [](const char *text) -> int {
    ADD_FAILURE() << text;
    return 0;
  };
  ASSERT_EQ(kvrhelp_addtowizard(file.c_str(), "alpha", "first line\nsecond line\nlast", refuse), 0);
  ASSERT_EQ(kvrhelp_addtobrowser(file.c_str(), WizardBrowserTree, "Wizards/alpha", "alpha", "the alpha wizard", refuse, 0),
            0);
  UsePath({file});
  struct Lines {
    std::vector<std::string> seen;
    size_t stopAt = 0;
  } lines;
  auto outLine = [](void *data, const char *name, const char *description, const char *topic) -> int64_t {
    auto *l = static_cast<Lines *>(data);
    l->seen.push_back(std::string(name) + "|" + (description != nullptr ? description : "<none>") + "|" +
                      (topic != nullptr ? topic : "<folder>"));
    return l->seen.size() == l->stopAt;
  };
  EXPECT_EQ(ErrorOf([&] { HelpWizardLines("alpha", outLine, &lines); }), "<no error>");
  EXPECT_EQ(lines.seen, (std::vector<std::string>{"first line|<none>|alpha", "second line|<none>|alpha",
                                                  "last|<none>|alpha"}));
  lines = Lines{{}, 2};
  EXPECT_EQ(ErrorOf([&] { HelpWizardLines("alpha", outLine, &lines); }), "<no error>");
  EXPECT_EQ(lines.seen, (std::vector<std::string>{"first line|<none>|alpha", "second line|<none>|alpha"}));
  // A topic without a wizard record has no lines.
  lines = Lines{};
  EXPECT_EQ(ErrorOf([&] { HelpWizardLines("beta", outLine, &lines); }), "<no error>");
  EXPECT_EQ(lines.seen, std::vector<std::string>{});
  // The ordinary browser does not hold the wizard entries.
  int64_t passed = -1;
  EXPECT_EQ(ErrorOf([&] { passed = EnumerateHelpBrowser("", BrowserTree, outLine, &lines); }), "<no error>");
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(ErrorOf([&] { EnumerateHelpBrowser("", WizardBrowserTree, outLine, &lines); }), "<no error>");
  EXPECT_EQ(ErrorOf([&] { EnumerateHelpBrowser("Wizards", WizardBrowserTree, outLine, &lines); }), "<no error>");
  ASSERT_EQ(lines.seen.size(), 2u);
  EXPECT_EQ(lines.seen[0].substr(0, 8), "Wizards|");
  EXPECT_EQ(lines.seen[0].substr(lines.seen[0].size() - 9), "|<folder>");
  EXPECT_EQ(lines.seen[1], "alpha|the alpha wizard|alpha");
}

// An interrupt that comes while a page is written ends the display there: a
// question mark reports it, the help stream of a statement passes it on to
// the statement. One already pending when the request came belongs to what
// it interrupted: the page is shown whole and the interrupt stays.
TEST_F(HelpDisplayTest, AnInterruptDuringADisplayEndsIt) {
  std::string file = dir.File("i.help");
  std::string text;
  for (int i = 0; i < 1000; i++) text += "word ";
  Insert(file, "long", text);
  UsePath({file});
  struct Interrupting {
    Output out;
    size_t at;
  };
  auto write = [](void *data, int c) -> int64_t {
    auto *i = static_cast<Interrupting *>(data);
    i->out.text.push_back(char(c));
    if (i->out.text.size() == i->at) SetEventBits(kEventInterrupt);
    return 0;
  };
  auto fail = [](void *data, const char *message) { static_cast<Interrupting *>(data)->out.errors.push_back(message); };
  Interrupting asked{{}, 100};
  ProcessQMarkHelp("?long", write, nullptr, fail, 80, &asked);
  EXPECT_EQ(asked.out.errors, std::vector<std::string>{"interrupted"});
  EXPECT_EQ(asked.out.text.size(), 100u);
  EXPECT_EQ(KernelEventWord.load() & kEventInterrupt, 0u);
  Interrupting streamed{{}, 50};
  int jump = RunTrapped(
      [&] { RunHelpStream(Arguments("display, topic = long"), write, nullptr, fail, 80, &streamed, true); });
  EXPECT_EQ(jump, kJumpError);
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "interrupted");
  EXPECT_TRUE(IsStoppingError(CurrentThreadState()));
  EXPECT_EQ(streamed.out.errors, std::vector<std::string>{});
  EXPECT_EQ(streamed.out.text.size(), 50u);
  SetEventBits(kEventInterrupt);
  Output whole = Ask("?long");
  EXPECT_NE(KernelEventWord.load() & kEventInterrupt, 0u);
  ClearEventBits(kEventInterrupt);
  EXPECT_EQ(whole.errors, std::vector<std::string>{});
  EXPECT_EQ(std::count(whole.text.begin(), whole.text.end(), 'w'), 1000);
}

}  // namespace
