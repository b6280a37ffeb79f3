// Words of help pages: the scanner's folding, cutting, stop words and
// suffixes; the words read from XML and classic worksheet pages; and the
// word search's scores over databases built by the writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "help/help.h"

namespace {

using WordCounts = std::vector<std::pair<std::string, int>>;

WordCounts ListOf(const ScannedWord *word) {
  WordCounts out;
  for (; word != nullptr; word = word->next) out.emplace_back(ScannedWordText(word), word->count);
  return out;
}

std::string Show(const WordCounts &words) {
  std::string out;
  for (const auto &[word, count] : words) out += "[" + word + " " + std::to_string(count) + "]";
  return out;
}

class WordsTest : public ::testing::Test {
 protected:
  void SetUp() override { area = area_create(0, "words test"); }
  void TearDown() override { area_dispose(area); }
  WordCounts Scan(int raw, const std::vector<std::string> &texts) {
    WordScanner *scanner = wordscanner_start(area, raw);
    for (const std::string &text : texts) wordscanner_string(scanner, text.c_str());
    return ListOf(wordscanner_end(scanner));
  }
  MemoryArea *area = nullptr;
};

std::string Letters(char c, int n) { return std::string(size_t(n), c); }

struct ScanCase {
  const char *name;
  int raw;
  std::vector<std::string> texts;
  WordCounts words;
};

const ScanCase kScanCases[] = {
    {"each form stemmed by its length", 0, {"Running runners RUN"}, {{"runn", 1}, {"runner", 1}, {"run", 1}}},
    {"sharp s folds to two letters before stemming", 0, {"Stra\xDF" "e"}, {{"strass", 1}}},
    {"ligature folds to two letters", 0, {"\xC6STHETIC"}, {{"aesthetic", 1}}},
    {"accented capital folds", 0, {"\xC9quations"}, {{"equation", 1}}},
    {"eth and thorn fold to their small forms", 0, {"\xD0x \xDEy"}, {{"\xF0x", 1}, {"\xFEy", 1}}},
    {"five-byte suffix of a long word", 0, {"Programming"}, {{"program", 1}}},
    {"digits, punctuation and multiplication sign separate", 0, {"x2y ab1cd,ef\xD7gh\xA0ij"},
     {{"ab", 1}, {"cd", 1}, {"ef", 1}, {"gh", 1}, {"ij", 1}}},
    {"stop words and single letters vanish", 0, {"The cat sat on the mat and a dog"},
     {{"cat", 1}, {"sat", 1}, {"mat", 1}, {"dog", 1}}},
    {"every stop word vanishes", 0,
     {"the then that there this than who what where when which should could would are been being has was "
      "and or not see call one two three for from is be as to if so of in an it its by on "
      "a b c d e f g h i j k l m n o p q r s t u v w x y z"},
     {}},
    {"repeats counted across texts in order of first sight", 0, {"pear apple", "apple, APPLE pear", "fig"},
     {{"pear", 2}, {"appl", 3}, {"fig", 1}}},
    {"raw keeps stop words and endings", 1, {"the a Running Programming"},
     {{"the", 1}, {"a", 1}, {"running", 1}, {"programming", 1}}},
    {"four bytes keep their ending", 0, {"runs"}, {{"runs", 1}}},
    {"five bytes try one byte only", 0, {"knoll tolls"}, {{"knoll", 1}, {"toll", 1}}},
    {"six bytes try two bytes at most", 0, {"nation cutter"}, {{"nation", 1}, {"cutt", 1}}},
    {"seven bytes try three", 0, {"station"}, {{"stat", 1}}},
    {"nine bytes try three at most", 0, {"happening organizer"}, {{"happen", 1}, {"organiz", 1}}},
    {"ten bytes try four at most", 0, {"beplanning happenings"}, {{"beplann", 1}, {"happen", 1}}},
    {"eleven bytes try five", 0, {"beeplanning"}, {{"beeplan", 1}}},
    {"the longest suffix that matches wins", 0, {"puppies"}, {{"pupp", 1}}},
    {"a run of 300 letters gives 126, 126 and 48 bytes", 0, {Letters('a', 300)},
     {{Letters('a', 126), 2}, {Letters('a', 48), 1}}},
    {"the letter after 126 bytes begins the next word", 0, {Letters('b', 126) + "cdef"},
     {{Letters('b', 126), 1}, {"cdef", 1}}},
    {"a two-byte letter reaching 126 ends the word there", 0, {Letters('a', 124) + "\xDF" "zzzz"},
     {{Letters('a', 124) + "s", 1}, {"zzzz", 1}}},
    {"a two-byte letter crossing 126 swallows the rest of the run", 0, {Letters('a', 125) + "\xDF" "bcdef xyz"},
     {{Letters('a', 125) + "s", 1}, {"xyz", 1}}},
    {"raw words are cut the same way", 1, {Letters('c', 130)}, {{Letters('c', 126), 1}, {"cccc", 1}}},
    {"no text gives no list", 0, {"", "  123 !"}, {}},
};

TEST_F(WordsTest, Tokenising) {
  for (const ScanCase &c : kScanCases) {
    WordCounts got = Scan(c.raw, c.texts);
    EXPECT_EQ(got, c.words) << c.name << ": " << Show(got);
  }
}

TEST_F(WordsTest, EndWithoutTextGivesNull) {
  WordScanner *scanner = wordscanner_start(area, 0);
  wordscanner_string(scanner, nullptr);
  EXPECT_EQ(wordscanner_end(scanner), nullptr);
}

// After the end the list stays; later text is not collected.
TEST_F(WordsTest, TextAfterTheEndIsIgnored) {
  WordScanner *scanner = wordscanner_start(area, 0);
  wordscanner_string(scanner, "kettle");
  ScannedWord *words = wordscanner_end(scanner);
  wordscanner_string(scanner, "kettle drum");
  EXPECT_EQ(ListOf(words), (WordCounts{{"kettl", 1}}));
}

// From inside a help callback the scanner calls are refused: no scanner,
// no words; a scanner started before still collects afterwards.
TEST_F(WordsTest, RefusedInsideHelpCallbacks) {
  WordScanner *outer = wordscanner_start(area, 0);
  wordscanner_string(outer, "kettle");
  {
    HelpCallbackScope inCallback;
    EXPECT_EQ(wordscanner_start(area, 0), nullptr);
    wordscanner_string(outer, "drum");
    EXPECT_EQ(wordscanner_end(outer), nullptr);
    EXPECT_EQ(worksheetToWordlist(area, "{TEXT 1 2 \"kettle\"}"), nullptr);
  }
  wordscanner_string(outer, "kettle drum");
  EXPECT_EQ(ListOf(wordscanner_end(outer)), (WordCounts{{"kettl", 2}, {"drum", 1}}));
}

struct PageCase {
  const char *name;
  std::string page;
  WordCounts words;
};

const PageCase kPageCases[] = {
    {"classic text and kovra text elements",
     "{VERSION 6 0 \"IBM INTEL\" \"6.0\" }\n{SECT 0 {PARA 0 \"heading\" 0 \"\" {TEXT -1 14 \"Hello\\nwor\\\"ld\"}"
     "{KVRTEXT 1 2 \"plotting\"}}}",
     {{"hello", 1}, {"wor", 1}, {"ld", 1}, {"plott", 1}}},
    {"a brace before the quote ends the element", "{TEXT 1 0 }{TEXT 2 3 \"zebra\"} \"stray\"",
     {{"zebra", 1}}},
    {"escapes and raw line breaks", "{TEXT 1 2 \"gir\r\naffe\\rcow\\\\dog\\qfox\"}",
     {{"giraff", 1}, {"cow", 1}, {"dogqfox", 1}}},
    {"an unterminated string ends with the page", "{TEXT 1 2 \"unfinished thought", {{"unfinish", 1}, {"thought", 1}}},
    {"a trailing backslash ends the string", "{TEXT 1 2 \"goat\\", {{"goat", 1}}},
    {"text outside elements is not read", "plain words here", {}},
    {"xml: text fields and their indexed children",
     "  \n<?xml version=\"1.0\"?><Worksheet><Text-field style=\"x\">alpha <Font bold=\"true\">bravo</Font> "
     "charlie<Equation>delta<mi>zulu</mi></Equation> echo &amp; &gt;foxtrot&lt;</Text-field>"
     "<Group>golf</Group><Input><Text-field>hotel<Hyperlink linktarget=\"q\">india</Hyperlink>"
     "<Taskdata-inline>juliet</Taskdata-inline><Metadata-tag>kilo</Metadata-tag>"
     "<Font/><Pencil/>lima<?pi mike?>nova</Text-field></Input></Worksheet>",
     {{"alpha", 1},
      {"bravo", 1},
      {"charli", 1},
      {"echo", 1},
      {"amp", 1},
      {"foxtrot", 1},
      {"hotel", 1},
      {"india", 1},
      {"juliet", 1},
      {"kilo", 1},
      {"lima", 1},
      {"nova", 1}}},
    {"xml: a quoted '>' stays inside the tag",
     "<?xml?><Text-field title=\"a>b\">quartz</Text-field><Text-field/>rogue", {{"quartz", 1}}},
    {"xml: nested skipped elements and comments",
     "<?xml?><Text-field>one<Group><Group/><Group>deep</Group>mid</Group><!-- <Font>oscar</Font> -->papa"
     "</Text-field>",
     {{"papa", 1}}},
    {"xml: a comment ends at the first '-->' after its opening", "<?xml?><Text-field>a1<!--> hidden -->visible"
     "</Text-field>",
     {{"visibl", 1}}},
    {"xml: a page ending at a '<'", "<?xml?><Text-field>word<", {{"word", 1}}},
    {"xml: a page ending at a '<' outside text fields", "<?xml?><Text-field>word</Text-field><", {{"word", 1}}},
    {"xml: text split by a child is split into words", "<?xml?><Text-field>sier<Font>ra</Font></Text-field>",
     {{"sier", 1}, {"ra", 1}}},
    {"xml: an element cut off by the end of the page", "<?xml?><Text-field>tango<Font>uniform",
     {{"tango", 1}, {"uniform", 1}}},
};

TEST_F(WordsTest, WorksheetPages) {
  for (const PageCase &c : kPageCases) {
    WordCounts got = ListOf(worksheetToWordlist(area, c.page.c_str()));
    EXPECT_EQ(got, c.words) << c.name << ": " << Show(got);
  }
}

// Long text reaches the scanner in pieces that never split a word; a run of
// letters longer than a piece is dropped whole.
TEST_F(WordsTest, WorksheetPieces) {
  std::string pairs;
  for (int i = 0; i < 340; i++) pairs += "ab ";
  struct Case {
    const char *name;
    std::string text;
    WordCounts words;
  } cases[] = {
      {"a word across a piece boundary", pairs + "hippopotamus", {{"ab", 340}, {"hippopotamu", 1}}},
      {"a run too long for a piece", "ab " + Letters('q', 1100) + " tail", {{"ab", 1}, {"tail", 1}}},
      {"a run one byte short of a piece is fed", Letters('q', 1022), {{Letters('q', 126), 8}, {Letters('q', 14), 1}}},
      {"a run that fills a piece is dropped", Letters('q', 1023), {}},
      {"a run that fills a piece is dropped before a separator", Letters('q', 1023) + ";" + Letters('w', 5),
       {{Letters('w', 5), 1}}},
      {"a full piece whose only separator is its first byte keeps its letters",
       ";" + Letters('q', 1022) + "; tail", {{Letters('q', 126), 8}, {Letters('q', 14), 1}, {"tail", 1}}},
      {"a piece filled up to a separator is fed whole", pairs.substr(0, 1020) + "ox;" + Letters('w', 5),
       {{"ab", 340}, {"ox", 1}, {Letters('w', 5), 1}}},
      {"after a dropped run the next run is read", Letters('q', 1024) + ";" + Letters('w', 5), {{Letters('w', 5), 1}}},
  };
  for (const Case &c : cases) {
    std::string page = "{TEXT 1 2 \"" + c.text + "\"}";
    WordCounts got = ListOf(worksheetToWordlist(area, page.c_str()));
    EXPECT_EQ(got, c.words) << c.name << ": " << Show(got).substr(0, 300);
    std::string xml = "<?xml?><Text-field>" + c.text + "</Text-field>";
    got = ListOf(worksheetToWordlist(area, xml.c_str()));
    EXPECT_EQ(got, c.words) << c.name << " (xml): " << Show(got).substr(0, 300);
  }
}

// Indexed children nested far deeper than any real page are read without
// using the stack for each level.
TEST_F(WordsTest, DeeplyNestedChildren) {
  std::string open, close;
  for (int i = 0; i < 400000; i++) {
    open += i % 2 == 0 ? "<Font>" : "<Hyperlink>";
    close += i % 2 == 0 ? "</Font>" : "</Hyperlink>";
  }
  std::string page = "<?xml?><Text-field>top" + open + "deep" + close + "after</Text-field><Text-field>next</Text-field>";
  EXPECT_EQ(ListOf(worksheetToWordlist(area, page.c_str())),
            (WordCounts{{"top", 1}, {"deep", 1}, {"after", 1}, {"next", 1}}));
}

// ---------------------------------------------------------------------------
// The word search
// ---------------------------------------------------------------------------

std::vector<std::string> Failures;
void NoteFailure(const char *text) { Failures.emplace_back(text); }

struct Topic {
  const char *name;
  const char *description;
  WordCounts words;
};

struct Match {
  std::string name;
  int score;
  std::string description;
  bool operator==(const Match &) const = default;
};

std::string Show(const std::vector<Match> &matches) {
  std::string out;
  for (const Match &m : matches) out += "[" + m.name + " " + std::to_string(m.score) + " " + m.description + "]";
  return out;
}

class WordSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area = area_create(0, "word search test");
    char pattern[] = "/tmp/help_words_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    Failures.clear();
  }
  void TearDown() override {
    EndSession();
    for (const std::string &path : paths) unlink(path.c_str());
    rmdir(directory.c_str());
    area_dispose(area);
  }
  ScannedWord *WordList(const WordCounts &words) {
    ScannedWord *head = nullptr, **tail = &head;
    for (const auto &[text, count] : words) {
      auto *node = static_cast<ScannedWord *>(HelpAreaBytes(area, int64_t(sizeof(ScannedWord) + text.size() + 1)));
      node->count = count;
      memcpy(ScannedWordText(node), text.c_str(), text.size() + 1);
      *tail = node;
      tail = &node->next;
    }
    return head;
  }
  std::string Database(const std::vector<Topic> &topics) {
    std::string path = directory + "/db" + std::to_string(paths.size()) + ".hdb";
    paths.push_back(path);
    EXPECT_EQ(kvrhelp_create(path.c_str(), 1, nullptr, nullptr), 0);
    for (const Topic &t : topics)
      EXPECT_EQ(kvrhelp_insert(path.c_str(), t.name, 4, "page", nullptr, nullptr, nullptr, WordList(t.words),
                               t.description, 1, nullptr),
                0)
          << t.name;
    return path;
  }
  // Replaces a word's index record: total, then {topic, count} per topic.
  void SetWordRecord(const std::string &path, const char *word, uint32_t total,
                     const std::vector<std::pair<const char *, uint32_t>> &postings) {
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    kbtree *tree = kbtree_open(fd, 0, kHelpCompareTable, nullptr);
    ASSERT_NE(tree, nullptr);
    std::string data(3, '\0');
    HdbPutU24(data.data(), total);
    for (const auto &[topic, count] : postings) {
      char record[4];
      int id = GetKbtreeEntry(tree, TopicTree, int(strlen(topic)), topic, GetHdbRecordId, nullptr);
      HdbPutU16(record, uint32_t(id));
      HdbPutU16(record + 2, count);
      data.append(record, 4);
    }
    EXPECT_EQ(ReplaceKbtreeEntry(tree, WordIndexTree, int(strlen(word)), word, int(data.size()), data.data()), 1);
    CloseKbtree(tree);
    close(fd);
  }
  void StartSession() {
    std::vector<const char *> list;
    for (const std::string &path : paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    session = kvrhelp_start(list.data(), NoteFailure);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->fileCount, int(paths.size()));
  }
  void EndSession() {
    kvrhelp_end(session);
    session = nullptr;
  }
  std::vector<Match> Search(ScannedWord *query) {
    std::vector<Match> out;
    for (TopicMatch *m = kvrhelp_words(session, area, query); m != nullptr; m = m->next)
      out.push_back({TopicMatchName(m), m->score, m->description == nullptr ? "<null>" : m->description});
    // Highest first; the order of equal scores is free, so ties are put in
    // name order here.
    for (size_t i = 1; i < out.size(); i++) EXPECT_GE(out[i - 1].score, out[i].score);
    std::stable_sort(out.begin(), out.end(), [](const Match &a, const Match &b) {
      return a.score != b.score ? a.score > b.score : a.name < b.name;
    });
    return out;
  }
  std::vector<Match> Search(const std::vector<std::string> &words) {
    WordCounts query;
    for (const std::string &w : words) query.emplace_back(w, 7);
    return Search(WordList(query));
  }

  MemoryArea *area = nullptr;
  std::string directory;
  std::vector<std::string> paths;
  HelpSession *session = nullptr;
};

// Each topic scores 1000 per query word it holds plus its share of that
// word's occurrences; the best of several words is the whole query's worth.
TEST_F(WordSearchTest, ScoresOfOneFile) {
  Database({{"A", "first", {{"alpha", 2}, {"beta", 1}}},
            {"B", nullptr, {{"alpha", 2}}},
            {"C", "third", {{"beta", 3}}},
            {"D", "fourth", {{"gamma", 5}}}});
  StartSession();
  struct Case {
    const char *name;
    std::vector<std::string> query;
    std::vector<Match> matches;
  } cases[] = {
      {"two words", {"alpha", "beta"}, {{"A", 100, "first"}, {"C", 63, "third"}, {"B", 54, ""}}},
      {"one word by each topic's share", {"alpha"}, {{"A", 50, "first"}, {"B", 50, ""}}},
      {"one word in one topic", {"gamma"}, {{"D", 100, "fourth"}}},
      {"an absent word adds nothing but its weight", {"alpha", "nothing"}, {{"A", 75, "first"}, {"B", 75, ""}}},
      {"the whole worth of two words", {"gamma", "nothing"}, {{"D", 100, "fourth"}}},
      {"three words, one absent", {"beta", "delta", "alpha"}, {{"A", 91, "first"}, {"C", 58, "third"}, {"B", 50, ""}}},
      {"no word matches", {"nothing"}, {}},
      {"an empty word matches nothing", {""}, {}},
  };
  for (const Case &c : cases) {
    std::vector<Match> got = Search(c.query);
    EXPECT_EQ(got, c.matches) << c.name << ": " << Show(got);
  }
  EXPECT_TRUE(Search(nullptr).empty());
  EXPECT_TRUE(Failures.empty());
}

// The query words' counts become the word's total in the last file that has
// it; words no file has count 0.
TEST_F(WordSearchTest, QueryCountsBecomeTotals) {
  Database({{"A", nullptr, {{"alpha", 2}, {"beta", 1}}}});
  Database({{"B", nullptr, {{"alpha", 5}}}});
  StartSession();
  ScannedWord *query = WordList({{"alpha", 9}, {"beta", 9}, {"gamma", 9}});
  Search(query);
  EXPECT_EQ(ListOf(query), (WordCounts{{"alpha", 5}, {"beta", 1}, {"gamma", 0}}));
}

// A topic found in several files appears once, with its best score; topics
// of later files are ranked with the rest.
TEST_F(WordSearchTest, SeveralFiles) {
  Database({{"shared", "from one", {{"alpha", 1}, {"beta", 1}}}, {"other", nullptr, {{"beta", 3}}}});
  Database({{"shared", "from two", {{"alpha", 1}}}, {"late", "two", {{"alpha", 1}, {"beta", 1}}}});
  StartSession();
  // File one: shared 1000+1000 + 1000+250 = 3250, other 1750. File two:
  // shared 1500, late 1500 + 2000 = 3500. D = 3500.
  std::vector<Match> got = Search({"alpha", "beta"});
  EXPECT_EQ(got, (std::vector<Match>{{"late", 100, "two"}, {"shared", 92, "from one"}, {"other", 50, ""}}))
      << Show(got);
}

// Damaged or saturated records: a word without occurrences is passed over;
// shares that round to nothing give 0; records with ids no name has are
// passed over.
TEST_F(WordSearchTest, OddRecords) {
  std::string path = Database({{"P", nullptr, {{"alpha", 1}, {"beta", 1}}}, {"Q", nullptr, {{"alpha", 1}}}});
  SetWordRecord(path, "alpha", 0, {{"P", 1}, {"Q", 1}});
  SetWordRecord(path, "beta", 5000, {{"P", 1}, {"Q", 1}});
  StartSession();
  std::vector<Match> got = Search({"alpha"});
  EXPECT_TRUE(got.empty()) << Show(got);
  got = Search({"beta"});
  EXPECT_EQ(got, (std::vector<Match>{{"P", 0, ""}, {"Q", 0, ""}})) << Show(got);
  EndSession();
  SetWordRecord(path, "beta", 4, {{"P", 3}, {"nobody", 1}, {"Q", 1}});
  StartSession();
  got = Search({"beta"});
  EXPECT_EQ(got, (std::vector<Match>{{"P", 75, ""}, {"Q", 25, ""}})) << Show(got);
  EXPECT_TRUE(Failures.empty());
}

// A failure of the file layer ends the search with the session's error
// function and no result, the locks released.
TEST_F(WordSearchTest, FileFailureReported) {
  Database({{"A", nullptr, {{"alpha", 1}}}});
  StartSession();
  close(session->files[0].descriptor);
  session->files[0].descriptor = -1;
  EXPECT_TRUE(Search({"alpha"}).empty());
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0], "during word search - read failed");
}

}  // namespace
