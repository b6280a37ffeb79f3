// The help database writer: the bytes of a new file, its attributes, every
// record a topic brings, replacing and deleting topics, the refusals (and
// that they change nothing), id allocation, and a random run of inserts and
// deletes checked against a model of the index trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "help/help.h"
#include "help/help_db.h"
#include "help/kbtree.h"

namespace {

std::vector<std::string> Failures;
int Collect(const char *text) {
  Failures.push_back(text);
  return 7;
}
std::vector<std::string> LayerMessages;
void RecordLayer(const char *message) { LayerMessages.push_back(message); }

using Entry = std::pair<std::string, std::string>;
using Tree = std::vector<Entry>;

int AppendEntry(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  static_cast<Tree *>(user)->push_back({std::string(key, size_t(keyLength)), std::string(data, size_t(dataLength))});
  return 1;
}

std::string Id(uint16_t id) { return std::string{char(id & 0xFF), char(id >> 8)}; }
std::string Z(const std::string &text) { return text + std::string(1, '\0'); }
std::string U24(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char(v >> 16)}; }
std::string Posting(uint16_t id, uint16_t count) { return Id(id) + Id(count); }

// Alias and word lists laid out as the writer expects them: the record, then
// its text.
class NodeLists {
 public:
  TopicMatch *Aliases(const std::vector<std::pair<std::string, int>> &aliases) {
    TopicMatch *head = nullptr, **tail = &head;
    for (const auto &[text, tag] : aliases) {
      auto *node = static_cast<TopicMatch *>(Bytes(sizeof(TopicMatch) + text.size() + 1));
      node->score = tag;
      memcpy(TopicMatchName(node), text.c_str(), text.size() + 1);
      *tail = node;
      tail = &node->next;
    }
    return head;
  }
  ScannedWord *Words(const std::vector<std::pair<std::string, int>> &words) {
    ScannedWord *head = nullptr, **tail = &head;
    for (const auto &[text, count] : words) {
      auto *node = static_cast<ScannedWord *>(Bytes(sizeof(ScannedWord) + text.size() + 1));
      node->count = count;
      memcpy(ScannedWordText(node), text.c_str(), text.size() + 1);
      *tail = node;
      tail = &node->next;
    }
    return head;
  }

 private:
  void *Bytes(size_t size) {
    blocks_.emplace_back(new uint64_t[(size + 7) / 8]());
    return blocks_.back().get();
  }
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
};

class HelpWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Failures.clear();
    LayerMessages.clear();
    TopicIdSeedOverride = -1;
    char pattern[] = "/tmp/hwriteXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/test.hdb";
  }
  void TearDown() override {
    TopicIdSeedOverride = -1;
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }

  const char *Path() const { return path_.c_str(); }
  void Create(int replaceable = 1, const char *notice = nullptr) {
    ASSERT_EQ(kvrhelp_create(Path(), replaceable, notice, Collect), 0);
    ASSERT_TRUE(Failures.empty()) << Failures[0];
  }
  struct Topic {
    std::string name;
    std::string page = "page";
    const char *parent = nullptr;
    std::vector<std::pair<std::string, int>> aliases = {};
    std::vector<std::pair<std::string, int>> words = {};
    const char *description = nullptr;
    int active = 1;
    bool withAliases = false;
    bool withWords = false;
  };
  int Insert(const Topic &topic) {
    TopicMatch *aliases = topic.withAliases || !topic.aliases.empty() ? lists_.Aliases(topic.aliases) : nullptr;
    ScannedWord *words = topic.withWords || !topic.words.empty() ? lists_.Words(topic.words) : nullptr;
    return kvrhelp_insert(Path(), topic.name.c_str(), int(topic.page.size()), topic.page.data(), topic.parent,
                          aliases, nullptr, words, topic.description, topic.active, Collect);
  }
  void InsertOk(const Topic &topic) {
    ASSERT_EQ(Insert(topic), 0);
    ASSERT_TRUE(Failures.empty()) << Failures[0];
  }
  int Delete(const char *topic) { return kvrhelp_delete(Path(), topic, Collect); }

  // Every entry of every tree, in key order.
  std::vector<Tree> Dump() {
    std::vector<Tree> trees(kHelpTreeCount);
    int fd = open(Path(), O_RDONLY);
    EXPECT_GE(fd, 0);
    kbtree *tree = kbtree_open(fd, kHelpTreeCount, kHelpCompareTable, RecordLayer);
    EXPECT_NE(tree, nullptr);
    for (int i = 0; tree != nullptr && i < kHelpTreeCount; i++)
      EXPECT_EQ(ScanKbtree(tree, i, AppendEntry, &trees[size_t(i)]), 1);
    CloseKbtree(tree);
    close(fd);
    EXPECT_TRUE(LayerMessages.empty());
    return trees;
  }
  std::string Bytes() {
    std::string bytes;
    int fd = open(Path(), O_RDONLY);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
    close(fd);
    return bytes;
  }
  // Runs f on a handle of the file opened for writing.
  template <class F>
  void WithHandle(F &&f) {
    int fd = open(Path(), O_RDWR);
    ASSERT_GE(fd, 0);
    kbtree *tree = kbtree_open(fd, 0, kHelpCompareTable, RecordLayer);
    ASSERT_NE(tree, nullptr);
    f(tree);
    CloseKbtree(tree);
    close(fd);
    ASSERT_TRUE(LayerMessages.empty()) << LayerMessages[0];
  }
  uint16_t TopicId(const std::string &name) {
    std::vector<Tree> trees = Dump();
    for (const Entry &e : trees[TopicTree])
      if (e.first == name) return uint16_t(HdbGetU16(e.second.data()));
    return 0;
  }

  std::string dir_, path_;
  NodeLists lists_;
};

// ---- Creating ----

TEST_F(HelpWriterTest, NewFileBytes) {
  Create();
  std::string bytes = Bytes();
  ASSERT_EQ(bytes.size(), 2048u);
  const uint8_t head[20] = {0x00, 0x04, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(bytes.substr(0, 20), std::string(reinterpret_cast<const char *>(head), 20));
  // Every other tree is empty.
  EXPECT_EQ(bytes.substr(20, 16 + 8 * 15 - 20), std::string(16 + 8 * 15 - 20, '\0'));
  std::string leaf = std::string{7, 0, 0, 0} + "version" + std::string{2, 0, 0, 0} + Z("2");
  EXPECT_EQ(bytes.substr(1024, leaf.size()), leaf);
  EXPECT_EQ(bytes.substr(1024 + leaf.size()), std::string(1024 - leaf.size(), '\0'));
}

TEST_F(HelpWriterTest, AttributesOfANewFile) {
  struct Case {
    int replaceable;
    const char *notice;
    Tree attributes;
  } cases[] = {
      {1, nullptr, {{"version", Z("2")}}},
      {0, "(c) us", {{"copyright", Z("(c) us")}, {"noreplace", std::string(1, '\0')}, {"version", Z("2")}}},
      {0, nullptr, {{"noreplace", std::string(1, '\0')}, {"version", Z("2")}}},
      {5, "", {{"copyright", Z("")}, {"version", Z("2")}}},
  };
  for (const Case &c : cases) {
    Create(c.replaceable, c.notice);
    std::vector<Tree> trees = Dump();
    EXPECT_EQ(trees[AttributeTree], c.attributes) << c.replaceable;
    for (int i = 1; i < kHelpTreeCount; i++) EXPECT_TRUE(trees[size_t(i)].empty());
  }
}

TEST_F(HelpWriterTest, CreateOverAnOldFileKeepsItsLengthAndEmptiesIt) {
  Create();
  InsertOk({.name = "plot", .page = std::string(3000, 'p')});
  size_t before = Bytes().size();
  ASSERT_GT(before, 4096u);
  Create();
  EXPECT_EQ(Bytes().size(), before);
  std::vector<Tree> trees = Dump();
  EXPECT_EQ(trees[AttributeTree].size(), 1u);
  EXPECT_TRUE(trees[TopicTree].empty());
  InsertOk({.name = "plot"});
  EXPECT_EQ(Dump()[TopicTree].size(), 1u);
}

TEST_F(HelpWriterTest, CreateMakesTheFileReadableAndWritable) {
  mode_t old = umask(022);
  Create();
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(Path(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(HelpWriterTest, CreateInAMissingFolderFails) {
  std::string path = dir_ + "/missing/x.hdb";
  EXPECT_EQ(kvrhelp_create(path.c_str(), 1, nullptr, Collect), 7);
  ASSERT_EQ(Failures.size(), 1u);
  EXPECT_EQ(Failures[0], "during create " + path + " - could not open file");
}

TEST_F(HelpWriterTest, WithoutACallbackTheTextGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  int result = kvrhelp_delete(Path(), "plot", nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "Fatal error: during delete of plot - could not open help database\n");
}

// ---- Inserting ----

TEST_F(HelpWriterTest, ATopicsRecords) {
  Create();
  TopicIdSeedOverride = 40;
  InsertOk({.name = "plot",
            .page = std::string("a\0b", 3),
            .parent = "graphics",
            .aliases = {{"draw", 3}, {"", 9}},
            .words = {{"curve", 3}, {"", 4}, {"axis", 1}},
            .description = "draw a curve",
            .active = 0x10001});
  std::vector<Tree> trees = Dump();
  EXPECT_EQ(trees[TopicTree], (Tree{{"plot", Id(41) + Id(1)}}));
  EXPECT_EQ(trees[TopicNameTree], (Tree{{Id(41), Z("plot") + Z("draw a curve")}}));
  EXPECT_EQ(trees[TopicTextTree], (Tree{{Id(41), std::string("a\0b", 3)}}));
  EXPECT_EQ(trees[ParentTree], (Tree{{Id(41), Z("graphics")}}));
  EXPECT_EQ(trees[WordIndexTree], (Tree{{"axis", U24(1) + Posting(41, 1)}, {"curve", U24(3) + Posting(41, 3)}}));
  EXPECT_EQ(trees[TopicListTree], (Tree{{"draw", Id(41) + Z("draw a curve")}, {"plot", Id(41) + Z("draw a curve")}}));
  EXPECT_TRUE(trees[ReversedNameTree].empty());
  EXPECT_EQ(trees[TopicWordsTree], (Tree{{Id(41), Z("curve") + Z("") + Z("axis")}}));
  EXPECT_EQ(trees[TopicAliasesTree], (Tree{{Id(41), Z("draw") + Z("")}}));
  for (int i : {9, 11, 12, 13, 14}) EXPECT_TRUE(trees[size_t(i)].empty());
}

TEST_F(HelpWriterTest, ATopicWithNothingButItsPage) {
  Create();
  TopicIdSeedOverride = 0;
  InsertOk({.name = "x", .page = "", .active = 0});
  std::vector<Tree> trees = Dump();
  EXPECT_EQ(trees[TopicTree], (Tree{{"x", Id(1) + Id(0)}}));
  EXPECT_EQ(trees[TopicNameTree], (Tree{{Id(1), Z("x") + Z("")}}));
  EXPECT_EQ(trees[TopicTextTree], (Tree{{Id(1), ""}}));
  EXPECT_EQ(trees[TopicListTree], (Tree{{"x", Id(1) + Z("")}}));
  for (int i : {4, 5, 7, 8, 10}) EXPECT_TRUE(trees[size_t(i)].empty()) << i;
}

TEST_F(HelpWriterTest, GivenButEmptyListsAreStillRecorded) {
  Create();
  TopicIdSeedOverride = 0;
  InsertOk({.name = "x", .aliases = {{"", 0}}, .words = {{"", 2}}});
  std::vector<Tree> trees = Dump();
  EXPECT_EQ(trees[TopicWordsTree], (Tree{{Id(1), Z("")}}));
  EXPECT_EQ(trees[TopicAliasesTree], (Tree{{Id(1), Z("")}}));
  EXPECT_TRUE(trees[WordIndexTree].empty());
  EXPECT_EQ(trees[TopicListTree].size(), 1u);
  ASSERT_EQ(Delete("x"), 0);
  trees = Dump();
  for (int i = 1; i < kHelpTreeCount; i++) EXPECT_TRUE(trees[size_t(i)].empty()) << i;
}

TEST_F(HelpWriterTest, DescriptionsInTheNameRecordAndTheTopicList) {
  Create();
  std::string longText(100, 'd');
  for (int i = 0; i < 100; i++) longText[size_t(i)] = char('a' + i % 26);
  struct Case {
    std::string name;
    std::string description;
    std::string nameRecord;
    std::string listText;
  } cases[] = {
      {"long", longText, Z("long") + Z(longText), longText.substr(0, 80)},
      {"eighty", longText.substr(0, 80), Z("eighty") + Z(longText.substr(0, 80)), longText.substr(0, 80)},
      {"eightyone", longText.substr(0, 81), Z("eightyone") + Z(longText.substr(0, 81)), longText.substr(0, 80)},
      // The name, its zero byte and the description must stay under 1,023
      // bytes, else the description is left out of the name record.
      {std::string(400, 'n'), std::string(621, 'e'), Z(std::string(400, 'n')) + Z(std::string(621, 'e')),
       std::string(80, 'e')},
      {std::string(400, 'm'), std::string(622, 'e'), Z(std::string(400, 'm')) + Z(""), std::string(80, 'e')},
  };
  uint16_t seed = 10;
  for (const Case &c : cases) {
    TopicIdSeedOverride = seed;
    InsertOk({.name = c.name, .description = c.description.c_str()});
    uint16_t id = uint16_t(seed + 1);
    std::vector<Tree> trees = Dump();
    std::string record = "absent";
    for (const Entry &e : trees[TopicNameTree])
      if (e.first == Id(id)) record = e.second;
    EXPECT_EQ(record, c.nameRecord) << c.name;
    std::string listed = "absent";
    for (const Entry &e : trees[TopicListTree])
      if (e.first == c.name) listed = e.second;
    EXPECT_EQ(listed, Id(id) + Z(c.listText)) << c.name;
    seed = uint16_t(seed + 10);
  }
}

TEST_F(HelpWriterTest, ReversedNames) {
  Create();
  TopicIdSeedOverride = 6;
  NodeLists lists;
  TopicMatch *aliases = lists.Aliases({{"Algebra/Transpose", 0x105}, {"a,b,c", 2}, {"plain", 3}});
  ASSERT_EQ(kvrhelp_insert(Path(), "plot,options", 1, "p", nullptr, aliases, nullptr, nullptr, nullptr, 1, Collect),
            0);
  // The alias node's own text is changed.
  EXPECT_STREQ(TopicMatchName(aliases), "Algebra,Transpose");
  TopicIdSeedOverride = 20;
  InsertOk({.name = "plot"});
  std::vector<Tree> trees = Dump();
  EXPECT_EQ(trees[ReversedNameTree], (Tree{{"Transpose,Algebra", Id(7) + std::string(1, '\x05')},
                                           {"c,b,a", Id(7) + std::string(1, '\x02')},
                                           {"options,plot", Id(7) + std::string(1, '\x01')}}));
  EXPECT_EQ(trees[TopicAliasesTree], (Tree{{Id(7), Z("Algebra,Transpose") + Z("a,b,c") + Z("plain")}}));
  std::set<std::string> listed;
  for (const Entry &e : trees[TopicListTree]) listed.insert(e.first);
  EXPECT_EQ(listed, (std::set<std::string>{"Algebra,Transpose", "a,b,c", "plain", "plot", "plot,options"}));
}

TEST_F(HelpWriterTest, TopicsSharingANameKeepTheirRecordsInIdOrder) {
  Create();
  TopicIdSeedOverride = 200;
  InsertOk({.name = "first,a", .aliases = {{"shared,x", 4}}, .words = {{"w", 2}}, .description = "one"});
  TopicIdSeedOverride = 50;
  InsertOk({.name = "second", .aliases = {{"shared,x", 5}}, .words = {{"w", 3}}, .description = "two"});
  TopicIdSeedOverride = 0x9000;
  InsertOk({.name = "third", .aliases = {{"shared,x", 6}}, .words = {{"w", 1}}, .description = "three"});
  auto find = [&](int tree, const std::string &key) {
    std::vector<Tree> trees = Dump();
    for (const Entry &e : trees[size_t(tree)])
      if (e.first == key) return e.second;
    return std::string("absent");
  };
  // Ascending as unsigned numbers, although id keys sort as signed ones.
  EXPECT_EQ(find(TopicListTree, "shared,x"), Id(51) + Z("two") + Id(201) + Z("one") + Id(0x9001) + Z("three"));
  EXPECT_EQ(find(ReversedNameTree, "x,shared"), Id(51) + "\x05" + Id(201) + "\x04" + Id(0x9001) + "\x06");
  EXPECT_EQ(find(WordIndexTree, "w"), U24(6) + Posting(51, 3) + Posting(201, 2) + Posting(0x9001, 1));
  ASSERT_EQ(Delete("first,a"), 0);
  EXPECT_EQ(find(TopicListTree, "shared,x"), Id(51) + Z("two") + Id(0x9001) + Z("three"));
  EXPECT_EQ(find(ReversedNameTree, "x,shared"), Id(51) + "\x05" + Id(0x9001) + "\x06");
  EXPECT_EQ(find(ReversedNameTree, "a,first"), "absent");
  EXPECT_EQ(find(WordIndexTree, "w"), U24(4) + Posting(51, 3) + Posting(0x9001, 1));
  ASSERT_EQ(Delete("third"), 0);
  EXPECT_EQ(find(TopicListTree, "shared,x"), Id(51) + Z("two"));
  EXPECT_EQ(find(WordIndexTree, "w"), U24(3) + Posting(51, 3));
  ASSERT_EQ(Delete("second"), 0);
  std::vector<Tree> trees = Dump();
  for (int i = 1; i < kHelpTreeCount; i++) EXPECT_TRUE(trees[size_t(i)].empty()) << i;
}

TEST_F(HelpWriterTest, WordCounts) {
  Create();
  struct Case {
    std::vector<std::pair<std::string, int>> words;
    std::string expected;  // the data of "w"
  } cases[] = {
      // A word twice in one list keeps the count of its first appearance.
      {{{"w", 4}, {"w", 9}}, U24(4) + Posting(1, 4)},
      // Counts stop at 16 bits, totals at 24.
      {{{"w", 70000}}, U24(70000) + Posting(1, 0xFFFF)},
      {{{"w", 0x1000000}}, U24(0xFFFFFF) + Posting(1, 0xFFFF)},
      {{{"w", -3}}, U24(0) + Posting(1, 0)},
  };
  for (const Case &c : cases) {
    Create();
    TopicIdSeedOverride = 0;
    InsertOk({.name = "t", .words = c.words});
    Tree words = Dump()[WordIndexTree];
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].second, c.expected);
  }
  Create();
  TopicIdSeedOverride = 0;
  InsertOk({.name = "a", .words = {{"w", 0xFFFFF0}}});
  InsertOk({.name = "b", .words = {{"w", 0x20}}});
  EXPECT_EQ(Dump()[WordIndexTree][0].second, U24(0xFFFFFF) + Posting(1, 0xFFFF) + Posting(2, 0x20));
  // The total is summed again from the postings when one goes.
  InsertOk({.name = "c", .words = {{"w", 5}}});
  ASSERT_EQ(Delete("b"), 0);
  EXPECT_EQ(Dump()[WordIndexTree][0].second, U24(0xFFFF + 5) + Posting(1, 0xFFFF) + Posting(3, 5));
}

TEST_F(HelpWriterTest, ReinsertingReplacesEveryRecord) {
  Create();
  TopicIdSeedOverride = 100;
  InsertOk({.name = "plot,x",
            .page = "old",
            .parent = "graphics",
            .aliases = {{"Draw/Curve", 2}, {"sketch", 0}},
            .words = {{"old", 2}, {"both", 3}},
            .description = "old text"});
  InsertOk({.name = "other", .aliases = {{"sketch", 0}}, .words = {{"both", 1}}});
  ASSERT_EQ(TopicId("plot,x"), 101);
  ASSERT_EQ(TopicId("other"), 102);
  InsertOk({.name = "plot,x", .page = "new", .words = {{"both", 5}, {"new", 1}}, .description = "new text",
            .active = 0});
  std::vector<Tree> trees = Dump();
  EXPECT_EQ(trees[TopicTree], (Tree{{"other", Id(102) + Id(1)}, {"plot,x", Id(103) + Id(0)}}));
  EXPECT_EQ(trees[TopicNameTree], (Tree{{Id(102), Z("other") + Z("")}, {Id(103), Z("plot,x") + Z("new text")}}));
  EXPECT_EQ(trees[TopicTextTree], (Tree{{Id(102), "page"}, {Id(103), "new"}}));
  EXPECT_TRUE(trees[ParentTree].empty());
  EXPECT_EQ(trees[WordIndexTree], (Tree{{"both", U24(6) + Posting(102, 1) + Posting(103, 5)},
                                        {"new", U24(1) + Posting(103, 1)}}));
  EXPECT_EQ(trees[TopicListTree], (Tree{{"other", Id(102) + Z("")},
                                        {"plot,x", Id(103) + Z("new text")},
                                        {"sketch", Id(102) + Z("")}}));
  EXPECT_EQ(trees[ReversedNameTree], (Tree{{"x,plot", Id(103) + "\x01"}}));
  EXPECT_EQ(trees[TopicWordsTree], (Tree{{Id(102), Z("both")}, {Id(103), Z("both") + Z("new")}}));
  EXPECT_EQ(trees[TopicAliasesTree], (Tree{{Id(102), Z("sketch")}}));
}

TEST_F(HelpWriterTest, ProductionFiles) {
  Create(0);
  TopicIdSeedOverride = 0;
  InsertOk({.name = "plot", .aliases = {{"a,b", 1}}, .words = {{"w", 1}}});
  std::vector<Tree> trees = Dump();
  // No word or alias lists: their topics are never replaced.
  EXPECT_TRUE(trees[TopicWordsTree].empty());
  EXPECT_TRUE(trees[TopicAliasesTree].empty());
  EXPECT_EQ(trees[WordIndexTree].size(), 1u);
  EXPECT_EQ(trees[ReversedNameTree].size(), 1u);
  std::string before = Bytes();
  EXPECT_EQ(Insert({.name = "plot"}), 7);
  EXPECT_EQ(Delete("plot"), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during insert of plot - cannot update topic in production help file",
                                                "during delete of plot - cannot delete from production help file"}));
  EXPECT_EQ(Bytes(), before);
}

// ---- Refusals ----

TEST_F(HelpWriterTest, RefusalsChangeNothing) {
  enum Setup { kNone, kVersion1, kVersion3, kVersionEmpty, kReadOnly };
  struct Case {
    Setup setup;
    bool insert;
    std::string topic;
    std::string message;
  } cases[] = {
      {kVersion1, true, "t", "incorrect .hdb file version - cannot update old versions"},
      {kVersion3, true, "t", "incorrect .hdb file version - cannot update old versions"},
      // A version record without even its zero byte names no version.
      {kVersionEmpty, true, "t", "incorrect .hdb file version - cannot update old versions"},
      {kVersionEmpty, false, "kept", "incorrect .hdb file version"},
      {kVersion1, false, "kept", "incorrect .hdb file version"},
      {kReadOnly, true, "t", "attempt to insert into read only help file"},
      {kReadOnly, false, "kept", "cannot delete from read only help file"},
      {kNone, false, "absent", "topic not found"},
      {kNone, false, "", "topic not found"},
      {kNone, false, "kep", "topic not found"},
      {kNone, true, "", "empty topic name"},
      {kNone, true, std::string(1022, 'n'), "topic name too long"},
      // Within the name record, but more than a key of these pages holds.
      {kNone, true, std::string(600, 'n'), "key too long"},
  };
  for (const Case &c : cases) {
    Failures.clear();
    Create();
    InsertOk({.name = "kept", .words = {{"w", 1}}});
    if (c.setup == kVersion1 || c.setup == kVersion3 || c.setup == kVersionEmpty)
      WithHandle([&](kbtree *tree) {
        if (c.setup == kVersion1)
          DeleteKbtreeEntry(tree, AttributeTree, 7, "version");
        else if (c.setup == kVersion3)
          ReplaceKbtreeEntry(tree, AttributeTree, 7, "version", 2, "3");
        else
          ReplaceKbtreeEntry(tree, AttributeTree, 7, "version", 0, "");
      });
    if (c.setup == kReadOnly) WithHandle([](kbtree *tree) { SetKbtreeFlags(tree, 1); });
    std::string before = Bytes();
    int result = c.insert ? Insert({.name = c.topic}) : Delete(c.topic.c_str());
    EXPECT_EQ(result, 7);
    ASSERT_EQ(Failures.size(), 1u);
    EXPECT_EQ(Failures[0], std::string(c.insert ? "during insert of " : "during delete of ") + c.topic + " - " +
                               c.message);
    EXPECT_EQ(Bytes(), before) << c.message;
  }
}

TEST_F(HelpWriterTest, OverlongAliasesAndWordsAreRefusedBeforeAnyChange) {
  Create();
  std::string before = Bytes();
  EXPECT_EQ(Insert({.name = "t", .aliases = {{std::string(500, 'a'), 0}}}), 7);
  EXPECT_EQ(Insert({.name = "t", .words = {{std::string(500, 'w'), 1}}}), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during insert of t - key too long", "during insert of t - key too long"}));
  EXPECT_EQ(Bytes(), before);
}

TEST_F(HelpWriterTest, ANegativePageLengthIsRefused) {
  Create();
  EXPECT_EQ(kvrhelp_insert(Path(), "t", -1, "x", nullptr, nullptr, nullptr, nullptr, nullptr, 1, Collect), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during insert of t - invalid page length"}));
}

TEST_F(HelpWriterTest, MissingAndDamagedFiles) {
  EXPECT_EQ(Insert({.name = "plot"}), 7);
  int fd = open(Path(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(write(fd, "ab", 2), 2);
  close(fd);
  EXPECT_EQ(Delete("plot"), 7);
  ASSERT_EQ(Failures.size(), 2u);
  EXPECT_EQ(Failures[0], "during insert of plot - could not open help database");
  EXPECT_EQ(Failures[1].rfind("during delete of plot - ", 0), 0u);
}

TEST_F(HelpWriterTest, ANullPageOfLengthZeroIsAnEmptyPage) {
  Create();
  TopicIdSeedOverride = 0;
  EXPECT_EQ(kvrhelp_insert(Path(), "t", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, Collect), 0);
  EXPECT_EQ(kvrhelp_insert(Path(), "u", 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, Collect), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during insert of u - invalid page length"}));
  EXPECT_EQ(Dump()[TopicTextTree], (Tree{{Id(1), ""}}));
}

// Files with larger pages hold longer keys: there the name record's own
// bound is what refuses a name.
TEST_F(HelpWriterTest, TheLongestTopicNameInLargePages) {
  int fd = open(Path(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  kbtree *tree = CreateKbtreeWithPageSize(fd, kHelpTreeCount, kHelpCompareTable, RecordLayer, 4096);
  ASSERT_NE(tree, nullptr);
  InsertKbtreeEntry(tree, AttributeTree, 7, "version", 2, "2");
  CloseKbtree(tree);
  close(fd);
  TopicIdSeedOverride = 0;
  std::string longest(1021, 'n');
  InsertOk({.name = longest, .description = "d"});
  std::vector<Tree> trees = Dump();
  EXPECT_EQ(trees[TopicNameTree], (Tree{{Id(1), Z(longest) + Z("")}}));
  EXPECT_EQ(trees[TopicListTree], (Tree{{longest, Id(1) + Z("d")}}));
  std::string before = Bytes();
  EXPECT_EQ(Insert({.name = longest + "n"}), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during insert of " + longest + "n - topic name too long"}));
  EXPECT_EQ(Bytes(), before);
}

TEST_F(HelpWriterTest, ADamagedTopicRecordIsRefusedBeforeAnyChange) {
  Create();
  WithHandle([](kbtree *tree) { InsertKbtreeEntry(tree, TopicTree, 1, "x", 1, "?"); });
  std::string before = Bytes();
  EXPECT_EQ(Insert({.name = "x"}), 7);
  EXPECT_EQ(Delete("x"), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during insert of x - corrupt help database",
                                                "during delete of x - corrupt help database"}));
  EXPECT_EQ(Bytes(), before);
}

TEST_F(HelpWriterTest, TheLongestKeyOfThePages) {
  Create();
  TopicIdSeedOverride = 0;
  InsertOk({.name = std::string(496, 'k'), .aliases = {{std::string(496, 'a'), 0}}, .words = {{std::string(496, 'w'), 1}}});
  std::string before = Bytes();
  EXPECT_EQ(Insert({.name = std::string(497, 'k')}), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during insert of " + std::string(497, 'k') + " - key too long"}));
  EXPECT_EQ(Bytes(), before);
}

TEST_F(HelpWriterTest, NoPathAndNoLockLeftBehind) {
  EXPECT_EQ(kvrhelp_create(nullptr, 1, nullptr, Collect), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during create  - could not open file"}));
  Failures.clear();
  Create();
  for (int fd = 0; fd < 1024; fd++) EXPECT_FALSE(HelpFileLockedByCaller(fd)) << fd;
  InsertOk({.name = "a"});
  EXPECT_EQ(Insert({.name = "a", .page = "again"}), 0);
  EXPECT_EQ(Delete("a"), 0);
  EXPECT_EQ(Delete("a"), 7);
  for (int fd = 0; fd < 1024; fd++) EXPECT_FALSE(HelpFileLockedByCaller(fd)) << fd;
}

// ---- Deleting ----

TEST_F(HelpWriterTest, DeleteLeavesOtherTopicsWhole) {
  Create();
  TopicIdSeedOverride = 0;
  InsertOk({.name = "a", .parent = "p", .aliases = {{"x/y", 1}}, .words = {{"one", 1}, {"two", 2}}});
  std::vector<Tree> alone = Dump();
  InsertOk({.name = "b,c", .parent = "p", .aliases = {{"x/y", 2}, {"z", 0}}, .words = {{"two", 1}, {"three", 3}},
            .description = "bee"});
  ASSERT_EQ(Delete("b,c"), 0);
  EXPECT_EQ(Dump(), alone);
  ASSERT_EQ(Delete("a"), 0);
  std::vector<Tree> trees = Dump();
  for (int i = 1; i < kHelpTreeCount; i++) EXPECT_TRUE(trees[size_t(i)].empty()) << i;
  EXPECT_EQ(Delete("a"), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during delete of a - topic not found"}));
}

TEST_F(HelpWriterTest, DeleteKeepsBrowserAndWizardEntries) {
  Create();
  InsertOk({.name = "plot"});
  WithHandle([](kbtree *tree) {
    InsertKbtreeEntry(tree, BrowserLocationTree, 4, "plot", 2, "g\0");
    InsertKbtreeEntry(tree, WizardTree, 4, "plot", 3, "wiz");
  });
  ASSERT_EQ(Delete("plot"), 0);
  std::vector<Tree> trees = Dump();
  EXPECT_EQ(trees[BrowserLocationTree].size(), 1u);
  EXPECT_EQ(trees[WizardTree].size(), 1u);
  EXPECT_TRUE(trees[TopicTree].empty());
}

// ---- Topic ids ----

TEST_F(HelpWriterTest, TheSeedComesFromTheProcessId) {
  uint32_t x = uint32_t(getpid()) * 214013u + 2531011u;
  EXPECT_EQ(TopicIdSeed(), (x >> 16) & 0x7FFF);
  EXPECT_EQ(TopicIdSeed(), TopicIdSeed());
  TopicIdSeedOverride = 0x12345;
  EXPECT_EQ(TopicIdSeed(), 0x2345u);
}

TEST_F(HelpWriterTest, IdProbing) {
  struct Case {
    uint16_t seed;
    std::vector<uint16_t> taken;
    uint16_t expected;
  } cases[] = {
      {5, {}, 6},
      {5, {6, 7}, 8},
      {5, {7}, 6},
      {0, {}, 1},
      {65534, {}, 65535},
      {65534, {65535}, 1},
      {65535, {}, 1},
      {65535, {1, 2}, 3},
      {0x7FFF, {0x8000}, 0x8001},
  };
  for (const Case &c : cases) {
    Create();
    WithHandle([&](kbtree *tree) {
      for (uint16_t id : c.taken) InsertKbtreeEntry(tree, TopicTextTree, 2, Id(id).data(), 1, "x");
      TopicIdSeedOverride = c.seed;
      EXPECT_EQ(AllocateTopicId(tree), c.expected) << c.seed;
    });
  }
}

TEST_F(HelpWriterTest, AFullDatabase) {
  for (uint16_t seed : {uint16_t(300), uint16_t(0)}) {
    Failures.clear();
    Create();
    // Every id but 0 and the seed; the seed itself is free but never given.
    WithHandle([&](kbtree *tree) {
      for (uint32_t id = 1; id <= 0xFFFF; id++)
        if (id != seed) InsertKbtreeEntry(tree, TopicTextTree, 2, Id(uint16_t(id)).data(), 0, "");
    });
    TopicIdSeedOverride = seed;
    std::string before = Bytes();
    EXPECT_EQ(Insert({.name = "plot"}), 7);
    EXPECT_EQ(Failures, (std::vector<std::string>{"during insert of plot - help database full"}));
    EXPECT_EQ(Bytes(), before);
    if (seed != 0) {
      WithHandle([&](kbtree *tree) { DeleteKbtreeEntry(tree, TopicTextTree, 2, Id(uint16_t(seed - 1)).data()); });
      Failures.clear();
      InsertOk({.name = "plot"});
      EXPECT_EQ(TopicId("plot"), seed - 1);
    }
  }
}

// ---- Names ----

TEST(ReverseCommaListTest, Table) {
  struct Case {
    const char *text;
    const char *reversed;
  } cases[] = {
      {"", ""},         {"a", "a"},         {"a,b", "b,a"},     {"a,b,c", "c,b,a"}, {",a", "a,"},
      {"a,", ",a"},     {",", ","},         {"a,,b", "b,,a"},   {",,", ",,"},       {"plot,options", "options,plot"},
      {"ab,cd,e", "e,cd,ab"},
  };
  for (const Case &c : cases) {
    char output[32];
    memset(output, 'X', sizeof output);
    char *end = ReverseCommaList(c.text, output);
    EXPECT_STREQ(output, c.reversed) << c.text;
    EXPECT_EQ(end, output + strlen(c.reversed)) << c.text;
    EXPECT_EQ(ReverseCommaList(std::string(c.text)), c.reversed);
  }
}

TEST(ReverseCommaListTest, ManyParts) {
  std::string text, reversed;
  for (int i = 0; i < 20000; i++) text += (i ? "," : "") + std::to_string(i);
  for (int i = 19999; i >= 0; i--) reversed += std::to_string(i) + (i ? "," : "");
  EXPECT_EQ(ReverseCommaList(text), reversed);
  EXPECT_EQ(ReverseCommaList(std::string(5000, ',')), std::string(5000, ','));
}

TEST(SlashesToCommasTest, Table) {
  struct Case {
    const char *text;
    const char *changed;
  } cases[] = {{"", ""}, {"a", "a"}, {"/", ","}, {"Algebra/Transpose", "Algebra,Transpose"}, {"a//b/", "a,,b,"}};
  for (const Case &c : cases) {
    std::string text = c.text;
    SlashesToCommas(&text[0]);
    EXPECT_EQ(text, c.changed);
  }
}

// ---- A random run against a model ----

// What the index trees must hold for a set of topics, built from the topics
// alone.
struct ModelTopic {
  uint16_t id;
  std::vector<std::string> aliases;
  std::vector<std::pair<std::string, int>> words;
  std::string description;
};

std::vector<Tree> ModelTrees(const std::map<std::string, ModelTopic> &topics) {
  std::map<std::string, std::map<uint16_t, std::string>> lists, reversed;
  std::map<std::string, std::map<uint16_t, int>> postings;
  for (const auto &[name, topic] : topics) {
    std::string listRecord = Z(topic.description.substr(0, 80));
    lists[name][topic.id] = listRecord;
    if (name.find(',') != std::string::npos) reversed[ReverseCommaList(name)][topic.id] = "\x01";
    for (const std::string &alias : topic.aliases) {
      lists[alias].emplace(topic.id, listRecord);
      if (alias.find(',') != std::string::npos)
        reversed[ReverseCommaList(alias)].emplace(topic.id, std::string(1, char(alias.size())));
    }
    for (const auto &[word, count] : topic.words) postings[word].emplace(topic.id, count);
  }
  std::vector<Tree> trees(kHelpTreeCount);
  for (const auto &[key, records] : lists) {
    std::string data;
    for (const auto &[id, text] : records) data += Id(id) + text;
    trees[TopicListTree].push_back({key, data});
  }
  for (const auto &[key, records] : reversed) {
    std::string data;
    for (const auto &[id, text] : records) data += Id(id) + text;
    trees[ReversedNameTree].push_back({key, data});
  }
  for (const auto &[word, records] : postings) {
    std::string data;
    uint32_t total = 0;
    for (const auto &[id, count] : records) {
      data += Posting(id, uint16_t(count));
      total += uint32_t(count);
    }
    trees[WordIndexTree].push_back({word, U24(total) + data});
  }
  return trees;
}

TEST_F(HelpWriterTest, RandomInsertsAndDeletesMatchTheModel) {
  Create();
  std::mt19937 random(12345);
  const char *names[] = {"a", "b", "a,b", "c,d,e", "f", "g,h"};
  const char *pieces[] = {"x", "y", "z", "x,y", "q/r", "s"};
  std::map<std::string, ModelTopic> model;
  for (int step = 0; step < 300; step++) {
    std::string name = names[random() % 6];
    if (random() % 4 == 0) {
      int result = Delete(name.c_str());
      if (model.erase(name) == 0) {
        EXPECT_EQ(result, 7);
        Failures.clear();
      } else {
        EXPECT_EQ(result, 0);
      }
    } else {
      Topic topic{.name = name};
      ModelTopic entry;
      std::set<std::string> seenAliases, seenWords;
      for (int n = int(random() % 4); n > 0; n--) {
        std::string alias = pieces[random() % 6];
        // The tag is the alias's length, so that the model knows it.
        topic.aliases.push_back({alias, int(alias.size())});
        for (char &ch : alias)
          if (ch == '/') ch = ',';
        if (seenAliases.insert(alias).second) entry.aliases.push_back(alias);
      }
      for (int n = int(random() % 4); n > 0; n--) {
        std::string word = pieces[random() % 6];
        int count = int(random() % 5) + 1;
        topic.words.push_back({word, count});
        if (seenWords.insert(word).second) entry.words.push_back({word, count});
      }
      entry.description = std::string(random() % 90, char('a' + step % 26));
      topic.description = entry.description.c_str();
      InsertOk(topic);
      entry.id = TopicId(name);
      model[name] = entry;
    }
    std::vector<Tree> trees = Dump();
    std::vector<Tree> expected = ModelTrees(model);
    ASSERT_EQ(trees[TopicTree].size(), model.size()) << step;
    for (int i : {TopicNameTree, TopicTextTree}) ASSERT_EQ(trees[size_t(i)].size(), model.size());
    for (int i : {WordIndexTree, TopicListTree, ReversedNameTree}) ASSERT_EQ(trees[size_t(i)], expected[size_t(i)]) << step << " tree " << i;
  }
}

}  // namespace
