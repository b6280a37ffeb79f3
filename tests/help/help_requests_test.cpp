// Help requests: question-mark requests, the topic normaliser, the checks of
// INTERFACE_HELP calls with every message they give, and pages made from
// plain text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "help/help_requests.h"
#include "io/io.h"
#include "parse/parse.h"
#include "simplify/simplify.h"
#include "../support/file_test_support.h"

namespace {

std::string Show(const char *text) { return text == nullptr ? "<null>" : "\"" + std::string(text) + "\""; }

// ---------------------------------------------------------------------------
// Question-mark requests
// ---------------------------------------------------------------------------

struct QMarkCase {
  const char *request;
  const char *topic;
  const char *section;
};

const QMarkCase kQMarkCases[] = {
    {"?sin", "sin", nullptr},
    {"??abc", "abc", "usage"},
    {"???abc", "abc", "examples"},
    {"?? abc", "abc", "usage"},
    {"??? abc", "abc", "examples"},
    // "??" alone is no usage request; "???" alone is one.
    {"??", "?", nullptr},
    {"???", "?", "usage"},
    {"????", "?", "examples"},
    // A control byte after "??" is below the space, as the end of the text is.
    {"??\tabc", "?abc", nullptr},
    // A UTF-8 topic after the question marks keeps its section.
    {"??\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "usage"},
    {"???\xC3\xA9", "\xC3\xA9", "examples"},
    {"?\xC3\xA9", "\xC3\xA9", nullptr},
    {"?pkg[cmd]", "pkg,cmd", nullptr},
    {"??pkg[cmd]", "pkg,cmd", "usage"},
    {"?pkg/cmd", "pkg,cmd", nullptr},
    {"?pkg,cmd", "pkg,cmd", nullptr},
    {"?a:-b", "a,b", nullptr},
    {"?a::b", "a::b", nullptr},
    {"?a:b", "a:b", nullptr},
    {"?a.b'c", "abc", nullptr},
    {"?-b", "-b", nullptr},
    {"?a-b", "a-b", nullptr},
    {"? :=", "assignment", nullptr},
    {"?:=", "assignment", nullptr},
    {"?;", ";", nullptr},
    {"?:", ";", nullptr},
    {"? ;", ";", nullptr},
    {"?::", "procedure,paramtype", nullptr},
    {"?abc;", "abc", nullptr},
    {"?abc:", "abc", nullptr},
    {"?abc;;", "abc;", nullptr},
    // The second byte is the question mark: a usage request, by the bytes.
    {"`?abc`", "abc", "usage"},
    {"?`sin`", "sin", nullptr},
    {"?`", "symbol", nullptr},
    {"?`;", "symbol", nullptr},
    {"?`+`", "arithop", nullptr},
    {"?", "help", nullptr},
    {"? ", "help", nullptr},
    {"?;;", ";", nullptr},
    {"?'", "uneval", nullptr},
    {"?.", "dot", nullptr},
    {"?\"", "string", nullptr},
    {"?\"abc\"", "\"abc\"", nullptr},
    {"?,", "comma", nullptr},
    {"?%", "ditto", nullptr},
    {"?$", "dollar", nullptr},
    {"?-", "arithop", nullptr},
    {"?+", "arithop", nullptr},
    {"?*", "arithop", nullptr},
    {"?/", "arithop", nullptr},
    {"?**", "arithop", nullptr},
    {"?^", "arithop", nullptr},
    {"?\t s i\nn\r\v\f", "sin", nullptr},
    {"", "", nullptr},
};

TEST(QMarkHelpTest, TranslatesRequests) {
  for (const QMarkCase &c : kQMarkCases) {
    const char *topic = "unset";
    const char *section = "unset";
    TranslateQMarkHelp(c.request, &topic, &section);
    EXPECT_EQ(Show(topic), Show(c.topic)) << "request " << Show(c.request);
    EXPECT_EQ(Show(section), Show(c.section)) << "request " << Show(c.request);
  }
}

// The topic is no longer than the request, however long: nothing is cut.
TEST(QMarkHelpTest, KeepsLongTopicsWhole) {
  std::string name(400, 'n');
  std::string request = "??" + name + "[" + name + "]";
  const char *topic = nullptr;
  const char *section = nullptr;
  TranslateQMarkHelp(request.c_str(), &topic, &section);
  EXPECT_EQ(std::string(topic), name + "," + name);
  EXPECT_STREQ(section, "usage");
}

// ---------------------------------------------------------------------------
// The topic normaliser
// ---------------------------------------------------------------------------

TEST(TopicNormalTest, Normalises) {
  const std::pair<const char *, const char *> cases[] = {
      {" pkg [ cmd ] ", "pkg,cmd"},
      {"a//b", "a,b"},
      {"[x", ",x"},
      {"a b", "ab"},
      {"", ""},
      {"a,", "a"},
      {"a , / [ ] b", "a,b"},
      {" , a", ",a"},
      {"[ ]", ""},
      {"a]b", "a,b"},
      {"\ta\nb\r\v\f", "ab"},
      {"a:-b.c", "a:-b.c"},
      {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
      {"A [b [c]]", "A,b,c"},
  };
  for (const auto &[text, normal] : cases) {
    std::string buffer = text;
    EXPECT_EQ(topic_normal(buffer.data()), buffer.data());
    EXPECT_STREQ(buffer.c_str(), normal) << "text " << Show(text);
  }
  EXPECT_EQ(topic_normal(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// INTERFACE_HELP calls
// ---------------------------------------------------------------------------

// The arguments of a call, written as they would be in the language.
DAG Arguments(const char *text) {
  DAG arguments = nullptr;
  int code = RunTrapped([&] { arguments = Simplify(ParseString(text, 1, nullptr, 0), 1, CurrentThreadState()); });
  EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(CurrentThreadState());
  return arguments;
}

DAG Sequence(const std::vector<DAG> &elements) {
  DAG sequence = newl2(Word(elements.size() + 1), DagTypeBits(EXPSEQ));
  for (size_t i = 0; i < elements.size(); i++) DagOp(sequence, Word(i + 1)) = elements[i];
  return sequence;
}

std::vector<std::string> AliasTexts(const HelpAliasNode *node) {
  std::vector<std::string> out;
  for (; node != nullptr; node = node->next) {
    EXPECT_EQ(node->tag, 0);
    out.push_back(HelpAliasText(node));
  }
  return out;
}

class HelpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { area = area_create(0, "help request test"); }
  void TearDown() override {
    free(request.page_text);
    area_dispose(area);
    ResetSecuritySettings();
  }
  // The parse of the call's arguments: its message, or "" when sound.
  std::string Parse(const char *text) { return ParseDag(Arguments(text)); }
  std::string ParseDag(DAG arguments) {
    free(request.page_text);
    const char *error = parseHelpStream(arguments, area, &request);
    return error == nullptr ? "" : error;
  }
  // The message the parse raises, or "<no error>".
  std::string Raised(const std::string &text) {
    DAG arguments = Arguments(text.c_str());
    return ErrorOf([&] { ParseDag(arguments); });
  }
  MemoryArea *area = nullptr;
  HelpRequest request{};
};

// Each call stops at its first problem with that problem's message.
TEST_F(HelpStreamTest, Messages) {
  const std::pair<const char *, const char *> cases[] = {
      {"3", "wrong number or type of arguments to help stream"},
      {"[display]", "wrong number or type of arguments to help stream"},
      {"setpath, a, 3", "names expected for setpath"},
      {"setpath, a = b", "names expected for setpath"},
      {"display, 3", "parameter of form <lhs> = <rhs> expected"},
      {"display, topic", "parameter of form <lhs> = <rhs> expected"},
      {"display, 3 = t", "parameter of form <lhs> = <rhs> expected"},
      {"display, \"topic\" = t", "parameter of form <lhs> = <rhs> expected"},
      {"display, topic < t", "parameter of form <lhs> = <rhs> expected"},
      {"display, Topic = t", "invalid named parameter"},
      {"display, colour = red", "invalid named parameter"},
      {"frobnicate, colour = red", "invalid named parameter"},
      {"display, topic = 3", "name expected for topic"},
      {"display, topic = [t]", "name expected for topic"},
      {"display, browser = 3", "name expected for browser"},
      {"display, section = 3", "name expected for section"},
      {"display, helpfile = 3", "name expected for helpfile"},
      {"display, library = 3", "name expected for helpfile"},
      {"display, `description` = 3", "name expected for description"},
      {"display, parent = 3", "parent expected for description"},
      {"display, active = 1", "true or false expected for active"},
      {"display, active = yes", "true or false expected for active"},
      {"display, active = \"true\"", "true or false expected for active"},
      {"display, html = 0", "true or false expected for html"},
      {"display, html = FAIL", "true or false expected for html"},
      {"display, text = \"x\"", "TEXT function expected for text"},
      {"display, text = f(\"x\")", "TEXT function expected for text"},
      {"display, text = TEXT", "TEXT function expected for text"},
      {"display, text = TEXT()", "TEXT function expects at least one argument"},
      {"display, worksheet = f", "string expected for worksheet argument"},
      {"display, worksheet = TEXT(\"f\")", "string expected for worksheet argument"},
      {"display, aliases = a", "list of strings expected for aliases"},
      {"display, aliases = [a, 3]", "list of strings expected for aliases"},
      {"display, aliases = {a}", "list of strings expected for aliases"},
      {"display, link_prefix = 3", "name or string expected for link_prefix"},
      {"display, sortorder = -1", "posint expected for sortorder"},
      {"display, sortorder = 3/2", "posint expected for sortorder"},
      {"display, sortorder = 1.0", "posint expected for sortorder"},
      {"display, sortorder = x", "posint expected for sortorder"},
      {"display, sortorder = 2147483648", "posint expected for sortorder"},
      {"display, sortorder = 100000000000000000000000000000", "posint expected for sortorder"},
      {"display, sortorder = -100000000000000000000000000000", "posint expected for sortorder"},
      {"display, topic = 3, colour = red", "name expected for topic"},
      {"display", "topic or text required for display"},
      {"display, helpfile = h, browser = b", "topic or text required for display"},
      {"display, text = TEXT(3)", "could not convert text to worksheet"},
      {"display, text = TEXT(\"a\", [b])", "could not convert text to worksheet"},
      {"display, worksheet = \"/nonexistent/kovra/help/page\"", "unable to open worksheet file"},
      {"insert, topic = t, text = TEXT(\"x\")", "helpfile must be specified"},
      {"insert, helpfile = h, text = TEXT(\"x\")", "topic must be specified"},
      {"insert", "helpfile must be specified"},
      {"insert, helpfile = h, topic = t, text = TEXT(\"x\"), browser = b",
       "both the browser entry and text cannot be specified together"},
      {"insert, helpfile = h, topic = t, text = TEXT(\"x\"), worksheet = \"f\"",
       "both worksheet and text cannot be specified together"},
      {"insert, helpfile = h, topic = t", "specify either the browser entry, text, or worksheet"},
      {"insert, helpfile = h, topic = t, worksheet = \"f\", browser = b",
       "both the browser entry and worksheet cannot be specified together"},
      {"insert, helpfile = h, topic = t, text = TEXT(3)", "could not convert text to worksheet"},
      {"insert, helpfile = h, topic = t, worksheet = \"/nonexistent/kovra/help/page\"",
       "unable to open worksheet file"},
      {"delete, topic = t", "specify helpfile and topic or browser entry"},
      {"delete", "specify helpfile and topic or browser entry"},
      {"delete, helpfile = h", "specify either browser entry or topic"},
      {"delete, helpfile = h, topic = t, browser = b", "specify either browser entry or topic"},
      {"frobnicate", "unknown help operation"},
      {"Display, topic = t", "unknown help operation"},
      {"\"print\", topic = t", "unknown help operation"},
  };
  for (const auto &[text, message] : cases) EXPECT_EQ(Parse(text), message) << text;
  EXPECT_EQ(ParseDag(EmptyExpseq), "wrong number or type of arguments to help stream");
  EXPECT_EQ(ParseDag(nullptr), "wrong number or type of arguments to help stream");
}

TEST_F(HelpStreamTest, Setpath) {
  ASSERT_EQ(Parse("setpath, a, \"b c\", \"\""), "");
  EXPECT_STREQ(request.operation, "setpath");
  ASSERT_NE(request.paths, nullptr);
  EXPECT_STREQ(request.paths[0], "a");
  EXPECT_STREQ(request.paths[1], "b c");
  EXPECT_STREQ(request.paths[2], "");
  EXPECT_EQ(request.paths[3], nullptr);
  ASSERT_EQ(Parse("\"setpath\""), "");
  ASSERT_NE(request.paths, nullptr);
  EXPECT_EQ(request.paths[0], nullptr);
  // The operation alone comes as a bare name, not in a sequence.
  ASSERT_EQ(ParseDag(naminstall("refresh")), "");
  EXPECT_STREQ(request.operation, "refresh");
}

TEST_F(HelpStreamTest, InsertFillsTheRequest) {
  ASSERT_EQ(Parse("insert, library = lib, topic = \" A [ b ] \", text = TEXT(\"x\"), aliases = [\"a\", b, \"c\"], "
                  "parent = \"p [q]\", `description` = d, section = s, link_prefix = \"l/\", active = true, "
                  "active = false, html = true, sortorder = 0"),
            "");
  EXPECT_STREQ(request.operation, "insert");
  EXPECT_STREQ(request.helpfile, "lib");
  EXPECT_STREQ(request.topic, "A,b");
  EXPECT_EQ(AliasTexts(request.aliases), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_STREQ(request.parent, "p,q");
  EXPECT_STREQ(request.description, "d");
  EXPECT_STREQ(request.section, "s");
  EXPECT_STREQ(request.link_prefix, "l/");
  EXPECT_EQ(request.browser, nullptr);
  EXPECT_EQ(request.paths, nullptr);
  EXPECT_EQ(request.active, 1);
  EXPECT_EQ(request.html, 2);
  EXPECT_EQ(request.sortorder, 0);
  ASSERT_NE(request.page_text, nullptr);
  EXPECT_EQ(request.page_length, int64_t(strlen(request.page_text)));
  EXPECT_NE(strstr(request.page_text, "{TEXT -1 1\n\"x\"}}}"), nullptr);
}

// The normalised topic and parent are copies: the call's own texts stay.
TEST_F(HelpStreamTest, NormalisesCopies) {
  DAG arguments = Arguments("display, topic = \" pkg [ cmd ] \", parent = \"a / b\"");
  DAG topic = DagOp(DagOp(arguments, 2), 2);
  ASSERT_EQ(ParseDag(arguments), "");
  EXPECT_STREQ(request.topic, "pkg,cmd");
  EXPECT_STREQ(request.parent, "a,b");
  EXPECT_STREQ(DagText(topic), " pkg [ cmd ] ");
  EXPECT_STREQ(DagText(DagOp(DagOp(arguments, 3), 2)), "a / b");
  EXPECT_EQ(request.page_text, nullptr);
  EXPECT_EQ(request.page_length, 0);
}

TEST_F(HelpStreamTest, OptionsAndOperations) {
  // A later option replaces an earlier one; active and html only add.
  ASSERT_EQ(Parse("display, topic = a, topic = b, aliases = [x, y], aliases = [z], sortorder = 5, "
                  "sortorder = 2147483647, html = true, html = false, browser = u, browser = v"),
            "");
  EXPECT_STREQ(request.topic, "b");
  EXPECT_EQ(AliasTexts(request.aliases), (std::vector<std::string>{"z"}));
  EXPECT_EQ(request.sortorder, 2147483647);
  EXPECT_EQ(request.html, 2);
  EXPECT_EQ(request.active, 0);
  EXPECT_STREQ(request.browser, "v");
  ASSERT_EQ(Parse("display, topic = t, aliases = [], active = false, html = false"), "");
  EXPECT_EQ(request.aliases, nullptr);
  EXPECT_EQ(request.active, 0);
  EXPECT_EQ(request.html, 0);
  ASSERT_EQ(Parse("insert, helpfile = h, topic = \"t/\", browser = \"Folder/t\""), "");
  EXPECT_STREQ(request.topic, "t");
  EXPECT_STREQ(request.browser, "Folder/t");
  EXPECT_EQ(request.page_text, nullptr);
  ASSERT_EQ(Parse("delete, helpfile = h, browser = b"), "");
  EXPECT_STREQ(request.operation, "delete");
  EXPECT_EQ(request.topic, nullptr);
  ASSERT_EQ(Parse("delete, library = h, topic = \"x [y]\""), "");
  EXPECT_STREQ(request.helpfile, "h");
  EXPECT_STREQ(request.topic, "x,y");
  ASSERT_EQ(Parse("refresh, colour = red"), "invalid named parameter");
  ASSERT_EQ(Parse("\"refresh\", helpfile = h"), "");
  EXPECT_STREQ(request.operation, "refresh");
  EXPECT_STREQ(request.helpfile, "h");
  ASSERT_EQ(Parse("display, text = TEXT(\"only\")"), "");
  EXPECT_EQ(request.topic, nullptr);
  EXPECT_NE(request.page_text, nullptr);
}

// Records of an area that leaves the words it hands out as they were: each
// given back full of stale bytes, as an area that recycles records has them.
void GiveBackStaleRecords(MemoryArea *area, int count) {
  constexpr int64_t kRecordWords = 64;
  for (int i = 0; i < count; i++) {
    Word *record = WordAlloc(area, kRecordWords);
    memset(record, 0xA5, kRecordWords * sizeof(Word));
    record[0] = reinterpret_cast<Word>(area->freeList);
    area->freeList = record;
  }
}

// The copies in the caller's area end their lists whatever its words held.
TEST_F(HelpStreamTest, CopiesIntoAreasThatDoNotClear) {
  MemoryArea *stale = area_create(kAreaNoClear, "stale help request test");
  GiveBackStaleRecords(stale, 8);
  HelpRequest filled{};
  ASSERT_EQ(parseHelpStream(Arguments("setpath, a, b"), stale, &filled), nullptr);
  EXPECT_STREQ(filled.paths[0], "a");
  EXPECT_STREQ(filled.paths[1], "b");
  EXPECT_EQ(filled.paths[2], nullptr);
  ASSERT_EQ(parseHelpStream(Arguments("display, topic = t, aliases = [x, y]"), stale, &filled), nullptr);
  EXPECT_EQ(AliasTexts(filled.aliases), (std::vector<std::string>{"y", "x"}));
  area_dispose(stale);
}

// Whatever the record held before, the parse starts from a clear one.
TEST_F(HelpStreamTest, ClearsTheRequest) {
  memset(&request, 0x5A, sizeof request);
  request.page_text = nullptr;
  ASSERT_EQ(Parse("display, topic = t"), "");
  EXPECT_EQ(request.paths, nullptr);
  EXPECT_EQ(request.helpfile, nullptr);
  EXPECT_EQ(request.browser, nullptr);
  EXPECT_EQ(request.description, nullptr);
  EXPECT_EQ(request.section, nullptr);
  EXPECT_EQ(request.parent, nullptr);
  EXPECT_EQ(request.link_prefix, nullptr);
  EXPECT_EQ(request.aliases, nullptr);
  EXPECT_EQ(request.active, 0);
  EXPECT_EQ(request.html, 0);
  EXPECT_EQ(request.page_length, 0);
  EXPECT_EQ(request.sortorder, 0);
  memset(&request, 0x5A, sizeof request);
  request.page_text = nullptr;
  ASSERT_EQ(Parse("setpath"), "");
  EXPECT_EQ(request.topic, nullptr);
}

TEST_F(HelpStreamTest, ReadsWorksheetFiles) {
  TempDir dir;
  std::string content("{VERSION 6 0}\n\0tail", 19);
  std::string page = dir.Write("page.mws", content);
  std::string empty = dir.Write("empty.mws", "");
  ASSERT_EQ(Parse(("display, worksheet = \"" + page + "\"").c_str()), "");
  ASSERT_NE(request.page_text, nullptr);
  EXPECT_EQ(request.page_length, int64_t(content.size()));
  EXPECT_EQ(std::string(request.page_text, size_t(request.page_length) + 1), content + '\0');
  ASSERT_EQ(Parse(("insert, helpfile = h, topic = t, worksheet = \"" + page + "\"").c_str()), "");
  EXPECT_EQ(request.page_length, int64_t(content.size()));
  EXPECT_EQ(Parse(("display, worksheet = \"" + empty + "\"").c_str()), "empty worksheet file");
  EXPECT_EQ(request.page_text, nullptr);
  // Only a regular file is read: a directory, a pipe with no writer and a
  // device are refused at once rather than read without end or waited on.
  std::string fifo = dir.File("pipe.mws");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &odd : {dir.path, fifo, std::string("/dev/zero")}) {
    EXPECT_EQ(Parse(("display, worksheet = \"" + odd + "\"").c_str()), "unable to open worksheet file") << odd;
    EXPECT_EQ(request.page_text, nullptr);
  }
  // A text wins, and the file is not even opened.
  std::string absent = dir.File("absent.mws");
  ASSERT_EQ(Parse(("display, worksheet = \"" + absent + "\", text = TEXT(\"y\")").c_str()), "");
  EXPECT_NE(strstr(request.page_text, "{TEXT -1 1\n\"y\"}}}"), nullptr);
}

TEST_F(HelpStreamTest, SecureModeRefusals) {
  TempDir dir;
  std::string page = dir.Write("page.mws", "{VERSION 6 0}\n");
  std::string display = "display, worksheet = \"" + page + "\"";
  SetSecureMode(1);
  const char *updates[] = {"insert, helpfile = h, topic = t, text = TEXT(\"x\")", "insert", "delete, helpfile = h",
                           "delete"};
  for (const char *update : updates)
    EXPECT_EQ(Raised(update), "permission denied: cannot modify help database") << update;
  // An option's own problem is found first.
  EXPECT_EQ(Raised("insert, colour = red"), "<no error>");
  EXPECT_EQ(Raised(display), "permission denied: no read access (" + page + ")");
  EXPECT_EQ(request.page_text, nullptr);
  EXPECT_EQ(Raised(display + ", text = TEXT(\"y\")"), "<no error>");
  EXPECT_EQ(Raised("display, topic = t"), "<no error>");
  EXPECT_EQ(Raised("refresh"), "<no error>");
  EXPECT_EQ(Raised("setpath, \"/x\""), "<no error>");
  AddSecureReadPath(dir.path.c_str(), 1);
  EXPECT_EQ(Raised(display), "<no error>");
  EXPECT_STREQ(request.page_text, "{VERSION 6 0}\n");
}

// ---------------------------------------------------------------------------
// Pages from plain text
// ---------------------------------------------------------------------------

std::string Paragraph(size_t length, const std::string &body) {
  return "{VERSION 2 2 \"User Help Text\" \"2.2\"}\n{USTYLETAB }\n{SECT 0 {PARA 0 \"> \" 0 \"\" {TEXT -1 " +
         std::to_string(length) + "\n\"" + body + "\"}}}";
}

TEST(HelpPageTextTest, BuildsPages) {
  struct PageCase {
    std::vector<const char *> texts;
    std::string page;
  };
  const PageCase cases[] = {
      {{"a\"b", "c"}, Paragraph(4, "a\\\"b\\n\nc")},
      {{"x"}, Paragraph(1, "x")},
      {{""}, Paragraph(0, "")},
      {{"l1\nl2{}", "", "z"}, Paragraph(8, "l1\\\nl2\\{\\}\\n\n\\n\nz")},
      // A backslash is escaped as well: the reader would take it and the
      // byte after it as one escape.
      {{"back\\slash"}, Paragraph(10, "back\\\\slash")},
      {{"C:\\123\\n", "end\\"}, Paragraph(12, "C:\\\\123\\\\n\\n\nend\\\\")},
      {{"{VERSIO"}, Paragraph(7, "\\{VERSIO")},
      {{"a", "{VERSION 2 2}"}, Paragraph(14, "a\\n\n\\{VERSION 2 2\\}")},
      {{"{VERSION 3 0 \"x\"}", "{PARA}"}, "{VERSION 3 0 \"x\"}\n{PARA}\n"},
      {{"<?xml version=\"1.0\"?>", "<Worksheet/>"}, "<?xml version=\"1.0\"?>\n<Worksheet/>\n"},
      {{"<?xml"}, "<?xml\n"},
  };
  for (const PageCase &c : cases) {
    std::vector<DAG> texts;
    for (const char *text : c.texts) texts.push_back(strinstall(text));
    char *page = BuildHelpPageText(nullptr, Sequence(texts));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(std::string(page), c.page);
    free(page);
  }
  char *named = BuildHelpPageText(nullptr, Sequence({naminstall("abc"), strinstall("d")}));
  EXPECT_EQ(std::string(named), Paragraph(4, "abc\\n\nd"));
  free(named);
  EXPECT_EQ(BuildHelpPageText(nullptr, Sequence({strinstall("a"), ImmediateInt(3)})), nullptr);
  EXPECT_EQ(BuildHelpPageText(nullptr, Sequence({ImmediateInt(3), strinstall("a")})), nullptr);
}

// A text of many escapes and parts fills its page exactly.
TEST(HelpPageTextTest, SizesLargePages) {
  std::string text(5000, '{');
  std::vector<DAG> texts(50, strinstall(text.c_str()));
  char *page = BuildHelpPageText(nullptr, Sequence(texts));
  ASSERT_NE(page, nullptr);
  std::string body;
  for (size_t i = 0; i < texts.size(); i++) {
    if (i > 0) body += "\\n\n";
    for (char c : text) body += std::string("\\") + c;
  }
  EXPECT_EQ(std::string(page), Paragraph(250000, body));
  free(page);
}

}  // namespace
