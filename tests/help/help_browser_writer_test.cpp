// The browser and wizard writers and the attribute calls of a help database:
// the keys and records of filed entries and their folders, the folder counts,
// removals, refusals that leave the file as it was, wizard texts, attributes
// and the read-only bit, and the failure texts the callbacks receive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "help/help_db.h"
#include "help/kbtree.h"

namespace {

using Entry = std::pair<std::string, std::string>;

std::vector<std::string> Failures;
int WriterFailure(const char *text) {
  Failures.push_back(text);
  return 7;
}
void AttributeFailure(const char *text) { Failures.push_back(text); }

int Collect(void *user, int keyLength, const char *key, int dataLength, const char *data) {
  static_cast<std::vector<Entry> *>(user)->push_back(
      {std::string(key, size_t(keyLength)), std::string(data, size_t(dataLength))});
  return 1;
}

std::string U16(uint32_t value) {
  std::string bytes(2, '\0');
  HdbPutU16(bytes.data(), value);
  return bytes;
}
// [n]path
std::string Key(int depth, const std::string &path) { return std::string(1, char(depth)) + path; }
std::string Folder(uint32_t count, uint32_t sortorder) {
  return std::string(1, '\0') + U16(count) + std::string(1, '\0') + U16(sortorder);
}
std::string Topic(const std::string &name, const std::string &description, uint32_t sortorder) {
  return std::string(1, '\1') + name + std::string(1, '\0') + description + std::string(1, '\0') + U16(sortorder);
}

// A help database in a file of its own: 15 empty trees and version 2.
class BrowserWriterTest : public ::testing::Test {
 public:
  void SetUp() override {
    Failures.clear();
    const char *dir = getenv("TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/hbrowseXXXXXX";
    int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(kvrhelp_create(path(), 1, nullptr, WriterFailure), 0);
  }
  void TearDown() override { unlink(path_.c_str()); }
  // The file made again in pages of the given size.
  void MakeFile(int pageSize) {
    int fd = open(path(), O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    kbtree *tree = CreateKbtreeWithPageSize(fd, kHelpTreeCount, kHelpCompareTable, nullptr, pageSize);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(InsertKbtreeEntry(tree, AttributeTree, 7, "version", 2, "2\0"), 1);
    CloseKbtree(tree);
    close(fd);
  }

  // Runs fn on a handle of the file.
  template <class F>
  void WithTree(F &&fn) {
    int fd = open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    kbtree *tree = kbtree_open(fd, 0, kHelpCompareTable, nullptr);
    ASSERT_NE(tree, nullptr);
    fn(tree);
    CloseKbtree(tree);
    close(fd);
  }
  std::vector<Entry> All(int treeNumber) {
    std::vector<Entry> entries;
    WithTree([&](kbtree *tree) { EXPECT_EQ(ScanKbtree(tree, treeNumber, Collect, &entries), 1); });
    return entries;
  }
  std::string Bytes() {
    std::string bytes;
    int fd = open(path_.c_str(), O_RDONLY);
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, size_t(n));
    close(fd);
    return bytes;
  }
  void SetFlags(uint32_t flags) {
    WithTree([&](kbtree *tree) { EXPECT_EQ(SetKbtreeFlags(tree, flags), 1); });
  }
  void Put(int treeNumber, const std::string &key, const std::string &data) {
    WithTree([&](kbtree *tree) {
      EXPECT_EQ(InsertKbtreeEntry(tree, treeNumber, int(key.size()), key.data(), int(data.size()), data.data()), 1);
    });
  }
  void Drop(int treeNumber, const std::string &key) {
    WithTree([&](kbtree *tree) { EXPECT_EQ(DeleteKbtreeEntry(tree, treeNumber, int(key.size()), key.data()), 1); });
  }

  int Add(const char *entry, const char *topic, const char *description = nullptr, int sortorder = 0,
          int browserTree = BrowserTree) {
    return kvrhelp_addtobrowser(path(), browserTree, entry, topic, description, WriterFailure, sortorder);
  }
  int Remove(const char *entry, int browserTree = BrowserTree) {
    return kvrhelp_deletefrombrowser(path(), browserTree, entry, WriterFailure);
  }
  const char *path() const { return path_.c_str(); }

  std::string path_;
};

TEST_F(BrowserWriterTest, FilingMakesTheFoldersAboveTheEntryInBothBrowsers) {
  struct Case {
    int browser, location;
  } cases[] = {{BrowserTree, BrowserLocationTree}, {WizardBrowserTree, WizardBrowserLocationTree}};
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    EXPECT_EQ(Add("Algebra/Groups/Cyclic", "T", "cyclic groups", 5, c.browser), 0);
    EXPECT_EQ(All(c.browser), (std::vector<Entry>{{Key(1, "Algebra"), Folder(1, 5)},
                                                  {Key(2, "Algebra/Groups"), Folder(1, 5)},
                                                  {Key(3, "Algebra/Groups/Cyclic"), Topic("T", "cyclic groups", 5)}}));
    EXPECT_EQ(All(c.location), (std::vector<Entry>{{"T", "Algebra/Groups/Cyclic"}}));
    int other = c.browser == BrowserTree ? WizardBrowserTree : BrowserTree;
    int otherLocation = c.location == BrowserLocationTree ? WizardBrowserLocationTree : BrowserLocationTree;
    EXPECT_TRUE(All(other).empty());
    EXPECT_TRUE(All(otherLocation).empty());
    EXPECT_TRUE(Failures.empty());
  }
}

TEST_F(BrowserWriterTest, FoldersCountTheEntriesBelowThemAtAnyDepth) {
  ASSERT_EQ(Add("Algebra/Groups/Cyclic", "T", nullptr, 1), 0);
  ASSERT_EQ(Add("Algebra/Rings", "R", "rings", 2), 0);
  EXPECT_EQ(All(BrowserTree), (std::vector<Entry>{{Key(1, "Algebra"), Folder(2, 1)},
                                                  {Key(2, "Algebra/Groups"), Folder(1, 1)},
                                                  {Key(2, "Algebra/Rings"), Topic("R", "rings", 2)},
                                                  {Key(3, "Algebra/Groups/Cyclic"), Topic("T", "", 1)}}));
  ASSERT_EQ(Add("Algebra", nullptr, nullptr, 9), 0);  // stored again explicitly
  EXPECT_EQ(All(BrowserTree).at(0), Entry(Key(1, "Algebra"), Folder(2, 9)));
  ASSERT_EQ(Remove("Algebra/Rings"), 0);
  EXPECT_EQ(All(BrowserTree), (std::vector<Entry>{{Key(1, "Algebra"), Folder(1, 9)},
                                                  {Key(2, "Algebra/Groups"), Folder(1, 1)},
                                                  {Key(3, "Algebra/Groups/Cyclic"), Topic("T", "", 1)}}));
  EXPECT_EQ(All(BrowserLocationTree), (std::vector<Entry>{{"T", "Algebra/Groups/Cyclic"}}));
  ASSERT_EQ(Remove("Algebra/Groups/Cyclic"), 0);
  EXPECT_TRUE(All(BrowserTree).empty());
  EXPECT_TRUE(All(BrowserLocationTree).empty());
  EXPECT_TRUE(Failures.empty());
}

TEST_F(BrowserWriterTest, FilingAgainReplacesTheRecordAndLeavesTheCounts) {
  ASSERT_EQ(Add("Algebra/Rings", "R", "old", 1), 0);
  ASSERT_EQ(Add("Algebra/Rings", "R", "new", 2), 0);
  ASSERT_EQ(Add("Algebra/Rings", "S", "other", 3), 0);
  EXPECT_EQ(All(BrowserTree),
            (std::vector<Entry>{{Key(1, "Algebra"), Folder(1, 1)}, {Key(2, "Algebra/Rings"), Topic("S", "other", 3)}}));
  EXPECT_EQ(All(BrowserLocationTree), (std::vector<Entry>{{"S", "Algebra/Rings"}}));
  ASSERT_EQ(Remove("Algebra/Rings"), 0);
  EXPECT_TRUE(All(BrowserTree).empty());
}

TEST_F(BrowserWriterTest, ExplicitFoldersStartAtZeroAndKeepTheirSortOrder) {
  ASSERT_EQ(Add("Algebra", nullptr, "ignored", 4), 0);
  EXPECT_EQ(All(BrowserTree), (std::vector<Entry>{{Key(1, "Algebra"), Folder(0, 4)}}));
  EXPECT_TRUE(All(BrowserLocationTree).empty());
  ASSERT_EQ(Add("Algebra/Fields", "F", nullptr, 8), 0);
  EXPECT_EQ(All(BrowserTree).at(0), Entry(Key(1, "Algebra"), Folder(1, 4)));
  // The sort order keeps its low 16 bits.
  ASSERT_EQ(Add("Top", nullptr, nullptr, 0x12345), 0);
  EXPECT_EQ(All(BrowserTree).at(1), Entry(Key(1, "Top"), Folder(0, 0x2345)));
  // A topic filed over a folder that was stored in its place becomes a topic.
  ASSERT_EQ(Add("Top", "X", nullptr, 1), 0);
  EXPECT_EQ(All(BrowserTree).at(1), Entry(Key(1, "Top"), Topic("X", "", 1)));
  ASSERT_EQ(Add("Top", nullptr, nullptr, 2), 0);
  EXPECT_EQ(All(BrowserTree).at(1), Entry(Key(1, "Top"), Folder(0, 2)));
  EXPECT_TRUE(All(BrowserLocationTree) == (std::vector<Entry>{{"F", "Algebra/Fields"}}));
}

TEST_F(BrowserWriterTest, OneTopicUnderSeveralPathsHasALocationPerPath) {
  // A later name that also names a path of T, read past T's own records.
  ASSERT_EQ(Add("Z/Other", "V"), 0);
  Put(BrowserLocationTree, "V", "B/Two");
  Drop(BrowserLocationTree, "V");
  ASSERT_EQ(Add("A/One", "T"), 0);
  ASSERT_EQ(Add("B/Two", "T"), 0);
  ASSERT_EQ(Add("C/Three", "T"), 0);
  EXPECT_EQ(All(BrowserLocationTree),
            (std::vector<Entry>{{"T", "A/One"}, {"T", "B/Two"}, {"T", "C/Three"}, {"V", "B/Two"}}));
  struct Case {
    const char *removed;
    std::vector<Entry> left;
  } cases[] = {
      {"B/Two", {{"T", "A/One"}, {"T", "C/Three"}, {"V", "B/Two"}}},
      {"A/One", {{"T", "C/Three"}, {"V", "B/Two"}}},
      {"C/Three", {{"V", "B/Two"}}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Remove(c.removed), 0);
    EXPECT_EQ(All(BrowserLocationTree), c.left) << c.removed;
  }
  // A location record that names another path stays.
  ASSERT_EQ(Add("D/Four", "U"), 0);
  Drop(BrowserLocationTree, "U");
  Put(BrowserLocationTree, "U", "elsewhere");
  ASSERT_EQ(Remove("D/Four"), 0);
  EXPECT_EQ(All(BrowserLocationTree), (std::vector<Entry>{{"U", "elsewhere"}, {"V", "B/Two"}}));
}

// What a session reads back: the location stored first, and after its
// removal the next one, not a record of a path that is gone.
TEST_F(BrowserWriterTest, TheLocationLookUpFindsTheFirstPathStillFiled) {
  ASSERT_EQ(Add("A/One", "T"), 0);
  ASSERT_EQ(Add("B/Two", "T"), 0);
  ASSERT_EQ(Add("C/Three", "T"), 0);
  auto location = [&]() -> std::string {
    const char *paths[] = {path(), nullptr};
    HelpSession *session = kvrhelp_start(paths, AttributeFailure);
    EXPECT_NE(session, nullptr);
    char buffer[32];
    const char *found = kvrhelp_browserlocation(session, BrowserTree, "T", buffer, sizeof buffer);
    std::string text = found != nullptr ? found : "<null>";
    kvrhelp_end(session);
    return text;
  };
  EXPECT_EQ(location(), "A/One");
  ASSERT_EQ(Remove("A/One"), 0);
  EXPECT_EQ(location(), "B/Two");
  // Filed again where it stood: still one record for that path, in its place.
  ASSERT_EQ(Add("B/Two", "T", "again"), 0);
  EXPECT_EQ(All(BrowserLocationTree), (std::vector<Entry>{{"T", "B/Two"}, {"T", "C/Three"}}));
  EXPECT_EQ(location(), "B/Two");
  EXPECT_TRUE(Failures.empty());
}

TEST_F(BrowserWriterTest, PathsKeepEveryByte) {
  struct Case {
    const char *entry;
    std::vector<Entry> keys;
  } cases[] = {
      // A backslash escapes nothing.
      {"A\\/B", {{Key(1, "A\\"), Folder(1, 0)}, {Key(2, "A\\/B"), Topic("T", "", 0)}}},
      {"/Lead", {{Key(1, ""), Folder(1, 0)}, {Key(2, "/Lead"), Topic("T", "", 0)}}},
      {"Trail/", {{Key(1, "Trail"), Folder(1, 0)}, {Key(2, "Trail/"), Topic("T", "", 0)}}},
      {"A//B", {{Key(1, "A"), Folder(1, 0)}, {Key(2, "A/"), Folder(1, 0)}, {Key(3, "A//B"), Topic("T", "", 0)}}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Add(c.entry, "T"), 0);
    EXPECT_EQ(All(BrowserTree), c.keys) << c.entry;
    EXPECT_EQ(All(BrowserLocationTree), (std::vector<Entry>{{"T", c.entry}}));
    ASSERT_EQ(Remove(c.entry), 0);
    EXPECT_TRUE(All(BrowserTree).empty()) << c.entry;
    EXPECT_TRUE(All(BrowserLocationTree).empty()) << c.entry;
  }
  EXPECT_TRUE(Failures.empty());
}

TEST_F(BrowserWriterTest, LargerPagesTakeDeeperPathsAndLongerTopics) {
  MakeFile(4096);
  std::string path, tooDeep;
  for (int i = 0; i < 254; i++) path += "x/";
  tooDeep = path + "x/y";
  path += "y";
  std::string topic(1500, 't');
  ASSERT_EQ(Add(path.c_str(), topic.c_str(), "no room for this"), 0);
  std::vector<Entry> entries = All(BrowserTree);
  ASSERT_EQ(entries.size(), 255u);
  EXPECT_EQ(entries.back(), Entry(Key(255, path), Topic(topic, "", 0)));
  // Names that leave the description little room or none.
  struct Case {
    size_t topic;
    const char *stored;
  } cases[] = {{1018, "d"}, {1019, ""}, {1020, ""}, {1024, ""}};
  for (const Case &c : cases) {
    std::string name(c.topic, 'n');
    ASSERT_EQ(Add("Short", name.c_str(), "dd"), 0);
    EXPECT_EQ(All(BrowserTree).at(0), Entry(Key(1, "Short"), Topic(name, c.stored, 0))) << c.topic;
  }
  EXPECT_EQ(Add(tooDeep.c_str(), "U"), 7);
  EXPECT_EQ(Failures, std::vector<std::string>{"during addtobrowser of " + tooDeep +
                                               " - browser entry path has too many components"});
}

TEST_F(BrowserWriterTest, TheDescriptionIsCutSoThatTheRecordFitsItsBuffer) {
  std::string topic(100, 't');
  struct Case {
    size_t description;
    size_t stored;
  } cases[] = {{900, 900}, {919, 919}, {920, 919}, {5000, 919}};
  for (const Case &c : cases) {
    std::string description(c.description, 'd');
    ASSERT_EQ(Add("Long", topic.c_str(), description.c_str()), 0);
    EXPECT_EQ(All(BrowserTree).at(0).second, Topic(topic, std::string(c.stored, 'd'), 0)) << c.description;
  }
  EXPECT_TRUE(Failures.empty());
}

TEST_F(BrowserWriterTest, RefusalsLeaveTheFileAsItWas) {
  ASSERT_EQ(Add("Algebra/Groups/Cyclic", "T"), 0);
  ASSERT_EQ(Add("Algebra/Rings", nullptr), 0);
  ASSERT_EQ(Add("Algebra/Rings/Ideals", "I"), 0);
  std::string before = Bytes();
  std::string deep, deeper;
  for (int i = 0; i < 254; i++) deep += "x/";
  deeper = deep + "x/y";
  deep += "y";
  // The longest key of a file of 1,024-byte pages is 496 bytes.
  const std::string longPath = "Algebra/" + std::string(487, 'p'), longTopic(496, 't');
  const std::string tooLongPath = longPath + "p", tooLongTopic = longTopic + "t";
  struct Case {
    bool add;
    const char *entry;
    const char *topic;
    int browser;
    std::string text;
  } cases[] = {
      {true, "Algebra/Groups/Cyclic/More", "M", BrowserTree,
       "during addtobrowser of Algebra/Groups/Cyclic/More - browser entry prefix contains a help topic"},
      {true, "Algebra/Groups/Cyclic/More/Deeper", nullptr, BrowserTree,
       "during addtobrowser of Algebra/Groups/Cyclic/More/Deeper - browser entry prefix contains a help topic"},
      {true, "Algebra/Rings", "R", BrowserTree,
       "during addtobrowser of Algebra/Rings - browser entry is a folder that holds other entries"},
      {true, "Algebra", "A", BrowserTree,
       "during addtobrowser of Algebra - browser entry is a folder that holds other entries"},
      {true, "Algebra/Other", "O", TopicTree, "during addtobrowser of Algebra/Other - not a browser tree"},
      {true, "Algebra/Other", "O", BrowserLocationTree, "during addtobrowser of Algebra/Other - not a browser tree"},
      {true, deeper.c_str(), "O", BrowserTree,
       "during addtobrowser of " + deeper + " - browser entry path has too many components"},
      {true, deep.c_str(), "O", BrowserTree, "during addtobrowser of " + deep + " - key too long"},
      {true, tooLongPath.c_str(), "O", BrowserTree, "during addtobrowser of " + tooLongPath + " - key too long"},
      {true, "Algebra/Other", tooLongTopic.c_str(), BrowserTree, "during addtobrowser of Algebra/Other - key too long"},
      {true, "Algebra/Other", "", BrowserTree, "during addtobrowser of Algebra/Other - empty key"},
      {false, "Algebra/Groups/Cyclic", nullptr, WizardBrowserTree,
       "during deletefrombrowser of Algebra/Groups/Cyclic - not found"},
      {false, "Algebra/Fields", nullptr, BrowserTree, "during deletefrombrowser of Algebra/Fields - not found"},
      {false, "Algebra/Groups/Cyclic/More", nullptr, BrowserTree,
       "during deletefrombrowser of Algebra/Groups/Cyclic/More - not found"},
      {false, "Algebra/Rings", nullptr, TopicListTree,
       "during deletefrombrowser of Algebra/Rings - not a browser tree"},
      {false, "", nullptr, BrowserTree, "during deletefrombrowser of  - not found"},
  };
  for (const Case &c : cases) {
    Failures.clear();
    int result = c.add ? Add(c.entry, c.topic, nullptr, 0, c.browser) : Remove(c.entry, c.browser);
    EXPECT_EQ(result, 7) << c.entry;
    EXPECT_EQ(Failures, std::vector<std::string>{c.text});
    EXPECT_EQ(Bytes(), before) << c.entry;
  }
  ASSERT_EQ(Add(longPath.c_str(), longTopic.c_str()), 0);
  EXPECT_EQ(All(BrowserLocationTree).back(), Entry(longTopic, longPath));
  EXPECT_EQ(All(BrowserTree).at(0), Entry(Key(1, "Algebra"), Folder(4, 0)));
}

TEST_F(BrowserWriterTest, AFolderOnTheRemovedPathThatIsATopicRefusesTheRemoval) {
  ASSERT_EQ(Add("A/B", "T"), 0);
  // A file where a topic stands above an entry.
  Drop(BrowserTree, Key(1, "A"));
  Put(BrowserTree, Key(1, "A"), Topic("U", "", 0));
  std::string before = Bytes();
  EXPECT_EQ(Remove("A/B"), 7);
  EXPECT_EQ(Failures,
            std::vector<std::string>{"during deletefrombrowser of A/B - browser entry prefix contains a help topic"});
  EXPECT_EQ(Bytes(), before);
}

TEST_F(BrowserWriterTest, RemovalSkipsMissingFoldersAndDropsOnesCountedAtZero) {
  ASSERT_EQ(Add("A/B/C", "T"), 0);
  ASSERT_EQ(Add("A/D", "U"), 0);
  Drop(BrowserTree, Key(1, "A"));  // gone: nothing to lower
  Drop(BrowserTree, Key(2, "A/B"));
  Put(BrowserTree, Key(2, "A/B"), Folder(0, 3));  // damaged: already at 0
  ASSERT_EQ(Remove("A/B/C"), 0);
  EXPECT_EQ(All(BrowserTree), (std::vector<Entry>{{Key(2, "A/D"), Topic("U", "", 0)}}));
  // A folder record too short for its fields is written whole again.
  ASSERT_EQ(Add("Q/R", "R"), 0);
  ASSERT_EQ(Add("Q/S", "S"), 0);
  const std::string shortRecord = std::string(1, '\0') + U16(2);
  Drop(BrowserTree, Key(1, "Q"));
  Put(BrowserTree, Key(1, "Q"), shortRecord);
  ASSERT_EQ(Remove("Q/R"), 0);
  EXPECT_EQ(All(BrowserTree).at(0), Entry(Key(1, "Q"), Folder(1, 0)));
  Drop(BrowserTree, Key(1, "Q"));
  Put(BrowserTree, Key(1, "Q"), shortRecord);
  ASSERT_EQ(Add("Q/T", "T", nullptr, 5), 0);
  EXPECT_EQ(All(BrowserTree).at(0), Entry(Key(1, "Q"), Folder(3, 5)));
  Drop(BrowserTree, Key(1, "Q"));
  Put(BrowserTree, Key(1, "Q"), std::string(1, '\0'));  // no count at all
  ASSERT_EQ(Add("Q/U", "U", nullptr, 6), 0);
  EXPECT_EQ(All(BrowserTree).at(0), Entry(Key(1, "Q"), Folder(1, 6)));
  EXPECT_TRUE(Failures.empty());
}

TEST_F(BrowserWriterTest, WizardTextsAreStoredReplacedAndRemoved) {
  struct Step {
    const char *topic;
    const char *text;
    std::vector<Entry> after;
  } steps[] = {
      {"plot", "first", {{"plot", "first"}}},
      {"plot", "second", {{"plot", "second"}}},
      {"int", "", {{"int", ""}, {"plot", "second"}}},
      {"plot", nullptr, {{"int", ""}}},
      {"absent", nullptr, {{"int", ""}}},
      {"int", nullptr, {}},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(kvrhelp_addtowizard(path(), s.topic, s.text, WriterFailure), 0);
    EXPECT_EQ(All(WizardTree), s.after) << s.topic;
  }
  EXPECT_TRUE(Failures.empty());
}

TEST_F(BrowserWriterTest, ProductionFilesAcceptBrowserAndWizardChanges) {
  Put(AttributeTree, "noreplace", std::string(1, '\0'));
  EXPECT_EQ(Add("A/B", "T"), 0);
  EXPECT_EQ(kvrhelp_addtowizard(path(), "T", "w", WriterFailure), 0);
  EXPECT_EQ(Remove("A/B"), 0);
  EXPECT_TRUE(Failures.empty());
}

TEST_F(BrowserWriterTest, TheWritersRefuseOldAndReadOnlyFiles) {
  struct Setting {
    const char *name;
    std::function<void()> apply;
    const char *message;
  };
  std::vector<Setting> settings = {
      {"readonly", [&] { SetFlags(1); }, "attempt to insert into read only help file"},
      {"readonly with other bits", [&] { SetFlags(0xF1); }, "attempt to insert into read only help file"},
      {"version 1", [&] { Drop(AttributeTree, "version"); }, "incorrect .hdb file version"},
      {"version 3",
       [&] {
         Drop(AttributeTree, "version");
         Put(AttributeTree, "version", std::string("3\0", 2));
       },
       "incorrect .hdb file version"},
  };
  for (const Setting &s : settings) {
    TearDown();
    SetUp();
    ASSERT_EQ(Add("A/B", "T"), 0);
    ASSERT_EQ(kvrhelp_addtowizard(path(), "T", "w", WriterFailure), 0);
    s.apply();
    std::string before = Bytes();
    Failures.clear();
    EXPECT_EQ(Add("A/C", "U"), 7);
    EXPECT_EQ(Remove("A/B"), 7);
    EXPECT_EQ(kvrhelp_addtowizard(path(), "T", nullptr, WriterFailure), 7);
    std::string m = s.message;
    EXPECT_EQ(Failures,
              (std::vector<std::string>{"during addtobrowser of A/C - " + m, "during deletefrombrowser of A/B - " + m,
                                        "during addtowizard of T - " + m}))
        << s.name;
    EXPECT_EQ(Bytes(), before) << s.name;
  }
  TearDown();
  SetUp();
  // Other flag bits do not make a file read-only.
  SetFlags(0xFE);
  EXPECT_EQ(Add("A/B", "T"), 0);
}

TEST_F(BrowserWriterTest, FailuresWithoutACallbackGoToStandardError) {
  std::string missing = path_ + ".missing";
  Failures.clear();
  EXPECT_EQ(kvrhelp_addtobrowser(missing.c_str(), BrowserTree, "A", "T", nullptr, WriterFailure, 0), 7);
  EXPECT_EQ(kvrhelp_deletefrombrowser(missing.c_str(), BrowserTree, "A", WriterFailure), 7);
  EXPECT_EQ(kvrhelp_addtowizard(missing.c_str(), "T", "w", WriterFailure), 7);
  EXPECT_EQ(Failures, (std::vector<std::string>{"during addtobrowser of A - could not open help database",
                                                "during deletefrombrowser of A - could not open help database",
                                                "during addtowizard of T - could not open help database"}));
  testing::internal::CaptureStderr();
  int result = kvrhelp_deletefrombrowser(path(), BrowserTree, "Nowhere", nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "Fatal error: during deletefrombrowser of Nowhere - not found\n");
  // The file layer's own refusals reach the callback with the call's label.
  EXPECT_EQ(kvrhelp_addtowizard(path(), "", "w", WriterFailure), 7);
  EXPECT_EQ(Failures.back(), "during addtowizard of  - empty key");
}

// ---- Attributes ----

class AttributeTest : public BrowserWriterTest {
 public:
  // The value read back, or "<null>".
  std::string Get(const char *name, int length = 64) {
    std::vector<char> buffer(size_t(length) + 4, 'Z');
    char *result = kvrhelp_getattribute(path(), name, buffer.data(), length, AttributeFailure);
    if (result == nullptr) return "<null>";
    EXPECT_EQ(result, buffer.data());
    // The rest of the buffer is cleared, and nothing past it is written.
    for (int i = int(strlen(result)); i < length; i++) EXPECT_EQ(buffer[size_t(i)], '\0') << i;
    EXPECT_EQ(std::string(buffer.data() + length, 4), "ZZZZ");
    return result;
  }
};

TEST_F(AttributeTest, ValuesAreAddedReplacedAndDeleted) {
  struct Step {
    const char *name;
    const char *value;
    std::vector<Entry> after;
  } steps[] = {
      {"copyright", "(c) us", {{"copyright", std::string("(c) us\0", 7)}, {"version", std::string("2\0", 2)}}},
      {"copyright", "", {{"copyright", std::string(1, '\0')}, {"version", std::string("2\0", 2)}}},
      {"version", "1", {{"copyright", std::string(1, '\0')}, {"version", std::string("1\0", 2)}}},
      {"copyright", nullptr, {{"version", std::string("1\0", 2)}}},
  };
  for (const Step &s : steps) {
    kvrhelp_setattribute(path(), s.name, s.value, AttributeFailure);
    EXPECT_EQ(All(AttributeTree), s.after) << s.name;
  }
  EXPECT_TRUE(Failures.empty());
}

TEST_F(AttributeTest, DeletingAnAbsentAttributeChangesNothing) {
  std::string before = Bytes();
  kvrhelp_setattribute(path(), "noreplace", nullptr, AttributeFailure);
  EXPECT_EQ(Failures,
            std::vector<std::string>{"during setting attributes of " + path_ + " - deleting non-existant attribute"});
  EXPECT_EQ(Bytes(), before);
}

TEST_F(AttributeTest, ReadonlyIsTheHeaderBit) {
  EXPECT_EQ(Get("readonly"), "<null>");
  kvrhelp_setattribute(path(), "readonly", "anything", AttributeFailure);
  EXPECT_EQ(Get("readonly"), "");
  uint32_t flags = 0;
  WithTree([&](kbtree *tree) { flags = GetKbtreeFlags(tree); });
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(All(AttributeTree).size(), 1u);  // no record named readonly
  // The other bits are kept both ways.
  SetFlags(0x31);
  kvrhelp_setattribute(path(), "readonly", nullptr, AttributeFailure);
  WithTree([&](kbtree *tree) { flags = GetKbtreeFlags(tree); });
  EXPECT_EQ(flags, 0x30u);
  EXPECT_EQ(Get("readonly"), "<null>");
  kvrhelp_setattribute(path(), "readonly", "", AttributeFailure);
  WithTree([&](kbtree *tree) { flags = GetKbtreeFlags(tree); });
  EXPECT_EQ(flags, 0x31u);
  // A read-only file still takes attribute changes.
  kvrhelp_setattribute(path(), "copyright", "c", AttributeFailure);
  EXPECT_EQ(Get("copyright"), "c");
  EXPECT_TRUE(Failures.empty());
}

TEST_F(AttributeTest, ValuesAreCopiedIntoTheBuffer) {
  kvrhelp_setattribute(path(), "copyright", "abcdef", AttributeFailure);
  Put(AttributeTree, "odd", std::string("ab\0cd", 5));
  Put(AttributeTree, "bare", "xyz");  // a value without its zero byte
  struct Case {
    const char *name;
    int length;
    std::string value;
  } cases[] = {
      {"copyright", 64, "abcdef"}, {"copyright", 7, "abcdef"}, {"copyright", 6, "abcde"}, {"copyright", 1, ""},
      {"copyright", 0, "<null>"},  {"version", 2, "2"},        {"odd", 64, "ab"},         {"bare", 64, "xyz"},
      {"absent", 64, "<null>"},    {"", 64, "<null>"},
  };
  for (const Case &c : cases) EXPECT_EQ(Get(c.name, c.length), c.value) << c.name << " " << c.length;
  EXPECT_EQ(kvrhelp_getattribute(path(), "copyright", nullptr, 10, AttributeFailure), nullptr);
  EXPECT_TRUE(Failures.empty());
}

TEST_F(AttributeTest, ReadingNeedsNoWriteAccess) {
  kvrhelp_setattribute(path(), "copyright", "mine", AttributeFailure);
  ASSERT_EQ(chmod(path(), 0444), 0);
  EXPECT_EQ(Get("copyright"), "mine");
  if (geteuid() != 0) {
    kvrhelp_setattribute(path(), "copyright", "theirs", AttributeFailure);
    EXPECT_EQ(Failures,
              std::vector<std::string>{"during setting attributes of " + path_ + " - could not open help database"});
  }
}

TEST_F(AttributeTest, FailuresNameTheFile) {
  std::string missing = path_ + ".missing";
  char buffer[8];
  EXPECT_EQ(kvrhelp_getattribute(missing.c_str(), "version", buffer, 8, AttributeFailure), nullptr);
  kvrhelp_setattribute(missing.c_str(), "version", "2", AttributeFailure);
  EXPECT_EQ(Failures,
            (std::vector<std::string>{"during getting attributes of " + missing + " - could not open help database",
                                      "during setting attributes of " + missing + " - could not open help database"}));
  // A file too short for a header.
  int fd = open(missing.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_EQ(write(fd, "short", 5), 5);
  close(fd);
  Failures.clear();
  EXPECT_EQ(kvrhelp_getattribute(missing.c_str(), "version", buffer, 8, AttributeFailure), nullptr);
  kvrhelp_setattribute(missing.c_str(), "version", "2", AttributeFailure);
  EXPECT_EQ(Failures.size(), 2u);
  unlink(missing.c_str());
  // The file layer's refusal, and a missing callback.
  Failures.clear();
  kvrhelp_setattribute(path(), "", "x", AttributeFailure);
  EXPECT_EQ(Failures, std::vector<std::string>{"during setting attributes of " + path_ + " - empty key"});
  testing::internal::CaptureStderr();
  kvrhelp_setattribute(path(), "absent", nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Fatal error: during setting attributes of " + path_ + " - deleting non-existant attribute\n");
}

// Descriptor 0 is a descriptor like any other: with standard input closed
// the file opens as 0 and is closed again.
TEST_F(AttributeTest, AFileOpenedAsDescriptorZeroIsReadAndClosed) {
  kvrhelp_setattribute(path(), "copyright", "zero", AttributeFailure);
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  std::string value = Get("copyright");
  int stillOpen = fcntl(0, F_GETFD);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(value, "zero");
  EXPECT_EQ(stillOpen, -1);
  EXPECT_TRUE(Failures.empty());
}

TEST_F(AttributeTest, AttributesNeedNoVersion) {
  Drop(AttributeTree, "version");
  kvrhelp_setattribute(path(), "copyright", "c", AttributeFailure);
  EXPECT_EQ(Get("copyright"), "c");
  EXPECT_EQ(Get("version"), "<null>");
  EXPECT_TRUE(Failures.empty());
}

}  // namespace
