// Help sessions and the reads over them: opening a help path (missing, empty,
// refused and read-only files, version 1 files, the limit of open files),
// the full and the exact look-up, pages, copyright, neighbours and parents,
// browser folders, locations and wizard texts, the topic lists, and the
// failure text of each read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "help/help.h"
#include "../support/file_test_support.h"

namespace {

std::vector<std::string> Reports;
void Record(const char *text) { Reports.push_back(text); }

std::string U16(uint32_t value) {
  char bytes[2];
  HdbPutU16(bytes, value);
  return std::string(bytes, 2);
}

std::string Reversed(const std::string &name) { return ReverseCommaList(name); }

int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 4096; fd++)
    if (fcntl(fd, F_GETFD) != -1) count++;
  return count;
}

// Standard input open, so that closing a descriptor never held shows.
void OpenStandardInput() {
  if (fcntl(0, F_GETFD) == -1) ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
}

// A help database written record by record through the file layer.
class TestDb {
 public:
  TestDb(const std::string &path, int version = 2) : path_(path) {
    descriptor_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    tree_ = CreateKbtree(descriptor_, kHelpTreeCount, kHelpCompareTable, Record);
    version_ = version;
    if (version >= 2) Put(AttributeTree, "version", std::string("2") + '\0');
  }
  ~TestDb() {
    CloseKbtree(tree_);
    close(descriptor_);
  }
  TestDb(const TestDb &) = delete;
  TestDb &operator=(const TestDb &) = delete;

  void Put(int tree, const std::string &key, const std::string &data) {
    ASSERT_EQ(InsertKbtreeEntry(tree_, tree, int(key.size()), key.data(), int(data.size()), data.data()), 1);
  }
  // A topic with its name records, list entry and reversed name.
  void Topic(const std::string &name, uint16_t id, const std::string &description = "", const char *page = nullptr,
             const char *parent = nullptr, uint16_t flags = 0) {
    if (version_ >= 2) {
      Put(TopicTree, name, U16(id) + U16(flags));
      Put(TopicNameTree, U16(id), name + '\0' + description + '\0');
    } else {
      Put(TopicTree, name, U16(id));
      Put(TopicNameTree, U16(id), name);
    }
    if (page != nullptr) Put(TopicTextTree, U16(id), page);
    if (parent != nullptr) Put(ParentTree, U16(id), std::string(parent) + '\0');
    Put(TopicListTree, name, U16(id) + description + '\0');
    if (name.find(',') != std::string::npos) Put(ReversedNameTree, Reversed(name), U16(id) + char(1));
  }
  // An alias for the topics of the ids, stored as the writer stores it.
  void Alias(const std::string &alias, const std::vector<uint16_t> &ids, int tag = 0) {
    std::string list, reversed;
    for (uint16_t id : ids) {
      list += U16(id) + "d" + '\0';
      reversed += U16(id) + char(tag);
    }
    Put(TopicListTree, alias, list);
    if (alias.find(',') != std::string::npos) Put(ReversedNameTree, Reversed(alias), reversed);
  }
  void Folder(int tree, const std::string &path, uint16_t sortorder) {
    Put(tree, Depth(path) + path, std::string(1, '\0') + U16(1) + '\0' + U16(sortorder));
  }
  void Filed(int tree, const std::string &path, const std::string &topic, const std::string &description,
             uint16_t sortorder) {
    Put(tree, Depth(path) + path, std::string(1, '\1') + topic + '\0' + description + '\0' + U16(sortorder));
    Put(tree == BrowserTree ? BrowserLocationTree : WizardBrowserLocationTree, topic, path);
  }
  void ReadOnly() { ASSERT_EQ(SetKbtreeFlags(tree_, GetKbtreeFlags(tree_) | 1), 1); }
  const std::string &path() const { return path_; }

 private:
  static std::string Depth(const std::string &path) {
    return std::string(1, char(1 + std::count(path.begin(), path.end(), '/')));
  }
  std::string path_;
  int descriptor_;
  int version_;
  kbtree *tree_;
};

// A session over databases of a temporary directory, and an area for the
// results.
class HelpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reports.clear();
    area_ = area_create(0, "help results");
  }
  void TearDown() override {
    kvrhelp_end(session_);
    area_dispose(area_);
  }
  TestDb &Db(int version = 2) {
    dbs_.push_back(std::make_unique<TestDb>(dir_.File(("f" + std::to_string(dbs_.size())).c_str()), version));
    return *dbs_.back();
  }
  // Closes the writers' handles and starts a session over their files.
  void Start() {
    std::vector<std::string> paths;
    for (auto &db : dbs_) paths.push_back(db->path());
    StartOn(paths);
    ASSERT_NE(session_, nullptr);
  }
  void StartOn(const std::vector<std::string> &paths) {
    std::vector<const char *> list;
    for (const std::string &path : paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    session_ = kvrhelp_start(list.data(), Record);
  }

  TempDir dir_;
  std::vector<std::unique_ptr<TestDb>> dbs_;
  HelpSession *session_ = nullptr;
  MemoryArea *area_ = nullptr;
};

// "name:score" for each node, "|" between them.
std::string Show(const TopicMatch *list) {
  std::string text;
  for (const TopicMatch *node = list; node != nullptr; node = node->next) {
    if (!text.empty()) text += "|";
    text += TopicMatchName(node);
    text += ":" + std::to_string(node->score);
  }
  return text;
}

std::string Descriptions(const TopicMatch *list) {
  std::string text;
  for (const TopicMatch *node = list; node != nullptr; node = node->next) {
    if (node != list) text += "|";
    text += node->description != nullptr ? node->description : "<null>";
  }
  return text;
}

void RecordPage(void *user, int nameLength, const char *name, int pageLength, const char *page, int flags);
int64_t RecordCharacter(void *user, int character);

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------

TEST_F(HelpSessionTest, PassesOverMissingAndEmptyFiles) {
  Db().Topic("abc", 1);
  std::string empty = dir_.Write("empty", "");
  StartOn({dir_.File("missing"), empty, dbs_[0]->path()});
  ASSERT_NE(session_, nullptr);
  EXPECT_EQ(session_->fileCount, 1);
  EXPECT_EQ(Show(kvrhelp_topic(session_, area_, "abc")), "abc:0");
  EXPECT_TRUE(Reports.empty());
}

// A directory and a FIFO on the path are no databases; the FIFO, which no
// process writes, must not hold the start up (the child gives up after a
// few seconds).
TEST_F(HelpSessionTest, PassesOverWhatIsNoRegularFile) {
  Db().Topic("abc", 1);
  std::string directory = dir_.File("directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string path = dbs_[0]->path();
  auto start = [&] {
    alarm(10);
    const char *paths[] = {directory.c_str(), fifo.c_str(), path.c_str(), nullptr};
    HelpSession *session = kvrhelp_start(paths, Record);
    _exit(session != nullptr && session->fileCount == 1 && Reports.empty() ? 0 : 1);
  };
  EXPECT_EXIT(start(), testing::ExitedWithCode(0), "");
}

TEST_F(HelpSessionTest, StartFailures) {
  EXPECT_EQ(kvrhelp_start(nullptr, Record), nullptr);
  StartOn({});
  EXPECT_EQ(session_, nullptr);
  StartOn({dir_.File("missing")});
  EXPECT_EQ(session_, nullptr);
  EXPECT_EQ(Reports, (std::vector<std::string>{"during help initialization - No help database found",
                                               "during help initialization - could not open any help files",
                                               "during help initialization - could not open any help files"}));
}

TEST_F(HelpSessionTest, StartWithoutCallbackWritesTheFailure) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(kvrhelp_start(nullptr, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Fatal error: during help initialization - No help database found\n");
}

TEST_F(HelpSessionTest, RefusedHeaderEndsTheStart) {
  Db().Topic("abc", 1);
  struct Case {
    uint32_t trees;
    size_t length;  // of the file
    const char *text;
  } cases[] = {
      // Page size 1,024 and a tree count that cannot fit in it.
      {2000, 1024, "during help initialization - invalid hdb; header data defines num_trees as greater than the "
                   "buffer size"},
      // A first page cut short.
      {15, 600, "during help initialization - read failed"},
  };
  for (const Case &c : cases) {
    std::string header = U16(1024) + std::string(2, '\0') + std::string(8, '\0') + U16(c.trees) + std::string(2, '\0');
    header.resize(c.length, '\0');
    std::string bad = dir_.Write("bad", header);
    OpenStandardInput();
    int before = OpenDescriptors();
    Reports.clear();
    StartOn({dbs_[0]->path(), bad});
    EXPECT_EQ(session_, nullptr);
    // The file opened before is closed again, and nothing else.
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(Reports, std::vector<std::string>{c.text});
  }
}

TEST_F(HelpSessionTest, OpensAtMostFiveHundredFiles) {
  Db().Topic("abc", 1);
  std::string header = U16(1024) + std::string(10, '\0') + U16(2000) + std::string(2, '\0');
  header.resize(1024, '\0');
  std::string bad = dir_.Write("bad", header);
  std::vector<std::string> paths(kHelpSessionMaxFiles, dbs_[0]->path());
  // Files past the limit are not even looked at.
  paths.insert(paths.end(), 100, bad);
  StartOn(paths);
  ASSERT_NE(session_, nullptr);
  EXPECT_EQ(session_->fileCount, kHelpSessionMaxFiles);
  EXPECT_TRUE(Reports.empty());
  // The exact match of the first file wins alone.
  EXPECT_EQ(Show(kvrhelp_topic(session_, area_, "abc")), "abc:0");
}

TEST_F(HelpSessionTest, VersionsAndReadOnlyBits) {
  Db(1).Topic("one", 1);
  Db(2).Topic("two", 2);
  Db(2).ReadOnly();
  Db(1).Put(AttributeTree, "version", "");
  Start();
  EXPECT_EQ(session_->files[0].version, 1);
  EXPECT_EQ(session_->files[1].version, 2);
  EXPECT_EQ(session_->files[3].version, 1) << "an empty version";
  EXPECT_EQ(session_->files[0].writable, 1);
  EXPECT_EQ(session_->files[2].writable, 0);
}

TEST_F(HelpSessionTest, OnlyReadOnlyFilesAreReadAgain) {
  // The files' topic trees are empty at the start: a header kept from then
  // knows no root.
  TestDb &readOnly = Db();
  readOnly.ReadOnly();
  TestDb &writable = Db();
  TestDb &readOnly2 = Db();
  readOnly2.ReadOnly();
  Start();
  readOnly.Topic("newest", 4);
  writable.Topic("newer", 3);
  readOnly2.Topic("latest", 5);
  EXPECT_EQ(kvrhelp_topiconly(session_, area_, "newer"), nullptr);
  EXPECT_EQ(Show(kvrhelp_topiconly(session_, area_, "newest")), "newest:0");
  EXPECT_EQ(Show(kvrhelp_topiconly(session_, area_, "latest")), "latest:0");
}

TEST_F(HelpSessionTest, EndClosesEveryFile) {
  Db().Topic("abc", 1);
  Db().Topic("abd", 2);
  int before = OpenDescriptors();
  Start();
  EXPECT_EQ(OpenDescriptors(), before + 2);
  kvrhelp_end(session_);
  session_ = nullptr;
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(HelpSessionTest, NullArguments) {
  Db().Topic("abc", 1);
  Db().Put(WizardTree, "abc", "text");
  Start();
  char buffer[8];
  EXPECT_EQ(kvrhelp_topic(nullptr, area_, "abc"), nullptr);
  EXPECT_EQ(kvrhelp_topic(session_, area_, nullptr), nullptr);
  EXPECT_EQ(kvrhelp_topiconly(session_, area_, nullptr), nullptr);
  EXPECT_EQ(kvrhelp_copyright(session_, nullptr, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(kvrhelp_copyright(session_, "abc", nullptr, sizeof buffer), nullptr);
  EXPECT_EQ(kvrhelp_next(session_, area_, nullptr), nullptr);
  EXPECT_EQ(kvrhelp_previous(session_, area_, nullptr), nullptr);
  EXPECT_EQ(kvrhelp_parent(session_, area_, nullptr), nullptr);
  EXPECT_EQ(kvrhelp_browserlocation(session_, BrowserTree, nullptr, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(kvrhelp_browserlocation(session_, BrowserTree, "abc", nullptr, sizeof buffer), nullptr);
  EXPECT_EQ(kvrhelp_wizard(session_, "abc", nullptr, nullptr), 0);
  EXPECT_EQ(kvrhelp_wizard(session_, nullptr, RecordCharacter, nullptr), 0);
  kvrhelp_content(session_, "abc", nullptr, nullptr);
  kvrhelp_content(session_, nullptr, RecordPage, nullptr);
  kvrhelp_end(nullptr);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(HelpSessionTest, FailedCloseIsReported) {
  Db().Topic("abc", 1);
  Start();
  close(session_->files[0].descriptor);
  kvrhelp_end(session_);
  // The session's area is kept after a failed close.
  session_ = nullptr;
  EXPECT_EQ(Reports, (std::vector<std::string>{"during help shutdown - close failed"}));
}

// ---------------------------------------------------------------------------
// The full look-up
// ---------------------------------------------------------------------------

class HelpTopicTest : public HelpSessionTest {
 protected:
  void SetUp() override {
    HelpSessionTest::SetUp();
    TestDb &first = Db();
    first.Topic("p,q", 10, "pq");
    first.Topic("r,s,q", 11, "rsq");
    first.Topic("abc", 12, "letters");
    first.Topic("ab", 13);
    first.Topic("xys", 14);
    first.Topic("three", 3);
    first.Topic("five", 5);
    first.Topic("nine", 9);
    // The id that the bytes 'd', 0 of an alias record would read as.
    first.Topic("dee", 100);
    first.Alias("numbers", {3, 5, 9});
    first.Alias("Algebra,Transpose", {12}, 4);
    first.Alias("shared", {3});
    first.Alias("both", {5});
    first.Alias("ghost", {99});
    first.Alias("u,q", {10}, 7);
    TestDb &second = Db();
    second.Topic("shared", 20, "second's");
    second.Topic("elsewhere", 21);
    second.Topic("p,q", 22, "again");
    second.Topic("z,q", 23);
    second.Alias("both", {21});
    Start();
  }
};

struct TopicCase {
  const char *name;
  const char *expected;
};

const TopicCase kTopicCases[] = {
    {"abc", "abc:0"},
    // Components at the end of a name, the later index entries first; an
    // alias entry gives its tag, and the first file gives its duplicates.
    {"q", "p,q:7|r,s,q:1|p,q:1|z,q:1"},
    {"s,q", "r,s,q:1"},
    {"Algebra,Transpose", "abc:0"},
    {"Transpose", "abc:4"},
    {"abcs", "abc:0"},
    {"abss", ""},
    {"abs", ""},
    {"xyss", ""},
    // An alias's ids come last first.
    {"numbers", "nine:0|five:0|three:0"},
    // The exact step runs over every file before the alias step.
    {"shared", "shared:0"},
    // Alias matches of several files follow each other.
    {"both", "five:0|elsewhere:0"},
    {"ghost", ""},
    {"nothing", ""},
    {"", ""},
};

TEST_F(HelpTopicTest, Lookups) {
  for (const TopicCase &c : kTopicCases) EXPECT_EQ(Show(kvrhelp_topic(session_, area_, c.name)), c.expected) << c.name;
  EXPECT_TRUE(Reports.empty());
}

TEST_F(HelpTopicTest, MatchesCarryTheirDescriptions) {
  EXPECT_EQ(Descriptions(kvrhelp_topic(session_, area_, "s,q")), "rsq");
  EXPECT_EQ(Descriptions(kvrhelp_topic(session_, area_, "shared")), "second's");
  EXPECT_EQ(Descriptions(kvrhelp_topic(session_, area_, "ab")), "");
}

TEST_F(HelpTopicTest, ExactOnly) {
  EXPECT_EQ(Show(kvrhelp_topiconly(session_, area_, "abc")), "abc:0");
  EXPECT_EQ(Show(kvrhelp_topiconly(session_, area_, "elsewhere")), "elsewhere:0");
  EXPECT_EQ(Show(kvrhelp_topiconly(session_, area_, "p,q")), "p,q:0");
  EXPECT_EQ(Descriptions(kvrhelp_topiconly(session_, area_, "p,q")), "pq");
  EXPECT_EQ(kvrhelp_topiconly(session_, area_, "q"), nullptr);
  EXPECT_EQ(kvrhelp_topiconly(session_, area_, "numbers"), nullptr);
  EXPECT_EQ(kvrhelp_topiconly(session_, area_, "abcs"), nullptr);
}

TEST_F(HelpSessionTest, VersionOneNamesHaveNoDescription) {
  Db(1).Topic("old", 1);
  Start();
  TopicMatch *match = kvrhelp_topic(session_, area_, "old");
  ASSERT_NE(match, nullptr);
  EXPECT_STREQ(TopicMatchName(match), "old");
  EXPECT_EQ(match->description, nullptr);
}

// ---------------------------------------------------------------------------
// Pages, copyright, neighbours and parents
// ---------------------------------------------------------------------------

struct PageCall {
  int nameLength;
  std::string name;
  std::string page;
  int flags;
};
void RecordPage(void *user, int nameLength, const char *name, int pageLength, const char *page, int flags) {
  static_cast<std::vector<PageCall> *>(user)->push_back({nameLength, name, std::string(page, size_t(pageLength)), flags});
}

TEST_F(HelpSessionTest, Pages) {
  // A version 1 record with flags all the same.
  TestDb &first = Db(1);
  first.Put(TopicTree, "old", U16(1) + U16(5));
  first.Put(TopicNameTree, U16(1), "old");
  first.Put(TopicTextTree, U16(1), "old page");
  TestDb &second = Db();
  second.Topic("paged", 2, "", nullptr, nullptr, 5);
  second.Put(TopicTextTree, U16(2), std::string("a\0b", 3));
  second.Topic("bare", 3);
  second.Topic("old", 4, "", "shadowed page");
  second.Put(TopicTree, "short", U16(6));
  second.Put(TopicTextTree, U16(6), "short record");
  TestDb &third = Db();
  third.Topic("bare", 5, "", "not consulted");
  Start();
  std::vector<PageCall> calls;
  for (const char *name : {"paged", "old", "bare", "missing", "short"})
    kvrhelp_content(session_, name, RecordPage, &calls);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].page, "short record");
  EXPECT_EQ(calls[2].flags, 0);
  EXPECT_EQ(calls[0].nameLength, 6);
  EXPECT_EQ(calls[0].name, "paged");
  EXPECT_EQ(calls[0].page, std::string("a\0b", 3));
  EXPECT_EQ(calls[0].flags, 5);
  // A version 1 record has no flags.
  EXPECT_EQ(calls[1].page, "old page");
  EXPECT_EQ(calls[1].flags, 0);
}

TEST_F(HelpSessionTest, Copyright) {
  TestDb &first = Db();
  first.Topic("plain", 1);
  TestDb &second = Db();
  second.Topic("owned", 2);
  second.Topic("plain", 3);
  second.Put(AttributeTree, "copyright", std::string("(c) Kovra") + '\0');
  Start();
  char buffer[16];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(kvrhelp_copyright(session_, "owned", buffer, sizeof buffer), buffer);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("(c) Kovra") + std::string(7, '\0'));
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(kvrhelp_copyright(session_, "owned", buffer, 5), buffer);
  EXPECT_EQ(std::string(buffer, 6), std::string("(c) ") + '\0' + 'x');
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(kvrhelp_copyright(session_, "owned", buffer, 1), buffer);
  EXPECT_EQ(buffer[0], '\0');
  // Only the first file holding the topic counts.
  EXPECT_EQ(kvrhelp_copyright(session_, "plain", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(kvrhelp_copyright(session_, "missing", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(kvrhelp_copyright(session_, "owned", buffer, 0), nullptr);
}

struct NeighbourCase {
  const char *name;
  const char *next;
  const char *previous;
};

TEST_F(HelpSessionTest, NextAndPrevious) {
  TestDb &first = Db();
  for (const char *name : {"b", "d", "f"}) first.Topic(name, uint16_t(name[0]));
  TestDb &second = Db();
  for (const char *name : {"c", "d", "g"}) second.Topic(name, uint16_t(name[0]));
  Start();
  const NeighbourCase cases[] = {
      {"a", "b", ""}, {"b", "c", ""}, {"c", "d", "b"}, {"cc", "d", "c"},
      {"d", "f", "c"}, {"f", "g", "d"}, {"g", "", "f"}, {"h", "", "g"},
  };
  for (const NeighbourCase &c : cases) {
    EXPECT_EQ(Show(kvrhelp_next(session_, area_, c.name)), c.next[0] ? std::string(c.next) + ":0" : "") << c.name;
    EXPECT_EQ(Show(kvrhelp_previous(session_, area_, c.name)),
              c.previous[0] ? std::string(c.previous) + ":0" : "")
        << c.name;
  }
  TopicMatch *next = kvrhelp_next(session_, area_, "a");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->description, nullptr);
}

TEST_F(HelpSessionTest, Parents) {
  TestDb &first = Db();
  first.Topic("a,b,c", 1);
  first.Topic("child", 2, "", nullptr, "mother");
  first.Topic("x,y", 3, "", nullptr, "stored");
  TestDb &second = Db();
  second.Topic("a,b,c", 4, "", nullptr, "not consulted");
  Start();
  const TopicCase cases[] = {
      {"a,b,c", "a,b:0"}, {"abc", "index:0"}, {"child", "mother:0"}, {"x,y", "stored:0"},
      {"p,q,", "p,q:0"},  {",a", ":0"},       {"", "index:0"},
  };
  for (const TopicCase &c : cases) EXPECT_EQ(Show(kvrhelp_parent(session_, area_, c.name)), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// Browsers and wizards
// ---------------------------------------------------------------------------

// "name/kind/topic/description/sortorder" per entry, "|" between them.
std::string Show(const BrowserEntry *list) {
  std::string text;
  for (const BrowserEntry *entry = list; entry != nullptr; entry = entry->next) {
    if (!text.empty()) text += "|";
    text += std::string(BrowserEntryName(entry)) + "/" + std::to_string(entry->kind) + "/" +
            (entry->topic != nullptr ? entry->topic : "<null>") + "/" + entry->description + "/" +
            std::to_string(entry->sortorder);
  }
  return text;
}

class HelpBrowserTest : public HelpSessionTest {
 protected:
  void SetUp() override {
    HelpSessionTest::SetUp();
    TestDb &old = Db(1);
    old.Folder(BrowserTree, "Old", 9);
    old.Put(WizardTree, "plot", "old wizard");
    TestDb &first = Db();
    first.Folder(BrowserTree, "Algebra", 0);
    first.Folder(BrowserTree, "Calculus", 3);
    first.Filed(BrowserTree, "Algebra/groups", "Groups", "about groups", 0);
    first.Filed(BrowserTree, "Algebra/Rings", "Rings", "", 0);
    first.Filed(BrowserTree, "Algebra/Fields", "Fields", "", 5);
    first.Filed(BrowserTree, "Algebra/Rings/Ideals", "Ideals", "", 0);
    first.Filed(WizardBrowserTree, "Algebra/Wizards", "Wizards", "", 0);
    first.Put(WizardTree, "plot", std::string("a\xff", 2));
    TestDb &second = Db();
    second.Folder(BrowserTree, "Algebra", 0);
    second.Filed(BrowserTree, "Algebra/Rings", "SecondRings", "", 7);
    second.Filed(BrowserTree, "Algebra/Modules", "Modules", "", 0);
    second.Filed(BrowserTree, "Algebra/Groups", "MoreGroups", "", 0);
    second.Filed(BrowserTree, "Geometry", "Geometry", "", 1);
    second.Put(WizardTree, "plot", "second wizard");
    // A topic record cut short of its zero byte, before another entry.
    second.Put(BrowserTree, std::string(1, '\2') + "Damaged/a", "\1Lone");
    second.Filed(BrowserTree, "Damaged/b", "B", "", 0);
    Start();
  }
};

TEST_F(HelpBrowserTest, Folders) {
  const std::string algebra =
      "Fields/2/Fields//5|Groups/2/MoreGroups//0|groups/2/Groups/about groups/0|Modules/2/Modules//0|"
      "Rings/2/Rings//0";
  EXPECT_EQ(Show(kvrhelp_browser(session_, BrowserTree, area_, "Algebra")), algebra);
  EXPECT_EQ(Show(kvrhelp_browser(session_, BrowserTree, area_, "Algebra/")), algebra);
  EXPECT_EQ(Show(kvrhelp_browser(session_, BrowserTree, area_, "")),
            "Calculus/1/<null>//3|Geometry/2/Geometry//1|Algebra/1/<null>//0");
  EXPECT_EQ(Show(kvrhelp_browser(session_, BrowserTree, area_, nullptr)),
            "Calculus/1/<null>//3|Geometry/2/Geometry//1|Algebra/1/<null>//0");
  EXPECT_EQ(Show(kvrhelp_browser(session_, BrowserTree, area_, "Algebra/Rings")), "Ideals/2/Ideals//0");
  EXPECT_EQ(Show(kvrhelp_browser(session_, WizardBrowserTree, area_, "Algebra")), "Wizards/2/Wizards//0");
  EXPECT_EQ(kvrhelp_browser(session_, BrowserTree, area_, "Old"), nullptr);
  EXPECT_EQ(kvrhelp_browser(session_, BrowserTree, area_, "Nothing"), nullptr);
  EXPECT_EQ(Show(kvrhelp_browser(session_, BrowserTree, area_, "Damaged")), "a/2/Lone//0|b/2/B//0");
  EXPECT_TRUE(Reports.empty());
}

// Equal sort orders list by name with A-Z read as a-z, both ends of the
// alphabet included.
TEST_F(HelpSessionTest, EqualSortOrdersListInFoldedNameOrder) {
  TestDb &db = Db();
  for (const char *name : {"Zeta", "yak", "Apple", "alpha", "Beta", "_under"})
    db.Filed(BrowserTree, std::string("F/") + name, name, "", 4);
  Start();
  std::string names;
  for (BrowserEntry *entry = kvrhelp_browser(session_, BrowserTree, area_, "F"); entry != nullptr;
       entry = entry->next)
    names += (names.empty() ? "" : "|") + std::string(BrowserEntryName(entry));
  EXPECT_EQ(names, "_under|alpha|Apple|Beta|yak|Zeta");
}

// A name of the first file that a later file holds too, behind a name only
// the later one has: the first file's entry is listed, once.
TEST_F(HelpSessionTest, LaterFilesAddOnlyNewNames) {
  Db().Filed(BrowserTree, "F/b", "first b", "", 0);
  TestDb &second = Db();
  second.Filed(BrowserTree, "F/a", "second a", "", 0);
  second.Filed(BrowserTree, "F/b", "second b", "", 0);
  second.Filed(BrowserTree, "F/c", "second c", "", 0);
  Start();
  EXPECT_EQ(Show(kvrhelp_browser(session_, BrowserTree, area_, "F")),
            "a/2/second a//0|b/2/first b//0|c/2/second c//0");
}

// The deepest folder whose entries a depth byte can name (empty components
// keep the keys short), and one level further, where the byte would wrap to
// 0 and name another depth.
TEST_F(HelpSessionTest, FolderDepthsUpToTheLimitOfTheirByte) {
  const std::string deepest = "c" + std::string(254, '/');
  const std::string beyond = deepest + "/";
  TestDb &db = Db();
  db.Filed(BrowserTree, deepest + "leaf", "leaf", "", 0);
  db.Put(BrowserTree, std::string(1, '\0') + beyond + "wrapped", std::string("\1wrapped\0\0\0\0", 12));
  Start();
  BrowserEntry *list = kvrhelp_browser(session_, BrowserTree, area_, deepest.c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(BrowserEntryName(list), "leaf");
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(kvrhelp_browser(session_, BrowserTree, area_, beyond.c_str()), nullptr);
  EXPECT_TRUE(Reports.empty());
}

// Front ends that call the look-ups directly read the nodes' fields in this
// order, the name text behind them.
TEST(HelpRecordLayout, FieldsInOrder) {
  EXPECT_LT(offsetof(TopicMatch, score), offsetof(TopicMatch, next));
  EXPECT_LT(offsetof(TopicMatch, next), offsetof(TopicMatch, description));
  EXPECT_LT(offsetof(BrowserEntry, kind), offsetof(BrowserEntry, next));
  EXPECT_LT(offsetof(BrowserEntry, next), offsetof(BrowserEntry, topic));
  EXPECT_LT(offsetof(BrowserEntry, topic), offsetof(BrowserEntry, description));
  EXPECT_LT(offsetof(BrowserEntry, description), offsetof(BrowserEntry, sortorder));
}

TEST_F(HelpBrowserTest, Locations) {
  char buffer[32];
  EXPECT_STREQ(kvrhelp_browserlocation(session_, BrowserTree, "Rings", buffer, sizeof buffer), "Algebra/Rings");
  EXPECT_STREQ(kvrhelp_browserlocation(session_, BrowserTree, "SecondRings", buffer, sizeof buffer),
               "Algebra/Rings");
  EXPECT_STREQ(kvrhelp_browserlocation(session_, WizardBrowserTree, "Wizards", buffer, sizeof buffer),
               "Algebra/Wizards");
  EXPECT_EQ(kvrhelp_browserlocation(session_, BrowserTree, "Wizards", buffer, sizeof buffer), nullptr);
  // A path just as long as the buffer loses its last byte to the zero byte.
  EXPECT_STREQ(kvrhelp_browserlocation(session_, BrowserTree, "Rings", buffer, 13), "Algebra/Ring");
  EXPECT_STREQ(kvrhelp_browserlocation(session_, BrowserTree, "Rings", buffer, 14), "Algebra/Rings");
  EXPECT_STREQ(kvrhelp_browserlocation(session_, BrowserTree, "Rings", buffer, 4), "Alg");
  EXPECT_STREQ(kvrhelp_browserlocation(session_, BrowserTree, "Rings", buffer, 2), "A");
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(kvrhelp_browserlocation(session_, BrowserTree, "Rings", buffer, 1), nullptr);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(kvrhelp_browserlocation(session_, BrowserTree, "Nothing", buffer, sizeof buffer), nullptr);
}

int64_t RecordCharacter(void *user, int character) {
  static_cast<std::vector<int> *>(user)->push_back(character);
  return 0;
}

TEST_F(HelpBrowserTest, WizardTextOfTheFirstNewFile) {
  std::vector<int> characters;
  EXPECT_EQ(kvrhelp_wizard(session_, "plot", RecordCharacter, &characters), 0);
  EXPECT_EQ(characters, (std::vector<int>{'a', -1}));
  characters.clear();
  EXPECT_EQ(kvrhelp_wizard(session_, "nothing", RecordCharacter, &characters), 0);
  EXPECT_TRUE(characters.empty());
}

// ---------------------------------------------------------------------------
// Topic lists
// ---------------------------------------------------------------------------

class HelpTopicListTest : public HelpSessionTest {
 protected:
  void SetUp() override {
    HelpSessionTest::SetUp();
    TestDb &first = Db();
    first.Topic("abc", 1, "first abc");
    first.Topic("definition,x", 2);
    first.Topic("aa", 3);
    first.Alias("alias", {1, 2});
    first.Topic("b", 4);
    TestDb &second = Db();
    second.Topic("abd", 5, "second abd");
    second.Topic("ab", 6);
    second.Topic("zz", 7);
    TestDb &third = Db();
    third.Topic("abc", 8, "third abc");
    third.Topic("a<b&>", 9);
    Start();
  }
};

struct ListCase {
  const char *prefix;
  int flags;
  int maximum;
  const char *expected;
};

const ListCase kListCases[] = {
    {"ab", 2, 100, "ab|abc|abd"},
    {"ab", 0, 100, "ab|abc|abd|alias|b|definition,x|zz"},
    {"ab", 0, 3, "ab|abc|abd"},
    {"abc", 2, 100, "abc"},
    {"ac", 2, 100, ""},
    {"", 0, 100, "a<b&>|aa|ab|abc|abd|alias|b|definition,x|zz"},
    {nullptr, 0, 2, "a<b&>|aa"},
    // The smaller of the files' first names.
    {"", 0, 1, "a<b&>"},
    {"abc", 3, 100, "abc"},
    {"abcc", 3, 100, ""},
    {"abcc", 1, 100, "abc|ab|aa|a<b&>"},
    {"zz", 1, 2, "zz|definition,x"},
    {"", 1, 100, ""},
    {"ab", 2, 0, "ab|abc|abd"},
};

TEST_F(HelpTopicListTest, Lists) {
  for (const ListCase &c : kListCases) {
    std::string names;
    for (TopicMatch *node = kvrhelp_topiclist(session_, area_, c.prefix, c.flags, c.maximum); node != nullptr;
         node = node->next)
      names += (names.empty() ? "" : "|") + std::string(TopicMatchName(node));
    EXPECT_EQ(names, c.expected) << (c.prefix ? c.prefix : "<null>") << " " << c.flags << " " << c.maximum;
  }
  EXPECT_TRUE(Reports.empty());
}

TEST_F(HelpTopicListTest, DescriptionsOfListEntries) {
  TopicMatch *list = kvrhelp_topiclist(session_, area_, "a", 0, 5);
  EXPECT_EQ(Descriptions(list), "|||first abc|second abd");
  EXPECT_EQ(Descriptions(kvrhelp_topiclist(session_, area_, "alias", 2, 100)), "Multiple matches");
  EXPECT_EQ(Show(kvrhelp_topiclist(session_, area_, "alias", 2, 100)), "alias:0");
}

TEST_F(HelpTopicListTest, TopicNamesOnly) {
  TopicMatch *list = kvrhelp_topiconlylist(session_, area_, "a", 2, 100);
  EXPECT_EQ(Show(list), "a<b&>:0|aa:0|ab:0|abc:0|abd:0");
  EXPECT_EQ(Descriptions(list), "<null>|<null>|<null>|<null>|<null>");
}

TEST_F(HelpTopicListTest, XmlOfTheWholeTree) {
  testing::internal::CaptureStdout();
  TopicMatch *list = kvrhelp_topiclistxml(session_, area_, "", 0, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "<topic id=\"3\">aa</topic>\n<topic id=\"1\">abc</topic>\n"
            "<topic id=\"6\">ab</topic>\n<topic id=\"5\">abd</topic>\n"
            "<topic id=\"9\">a&lt;b&amp;&gt;</topic>\n<topic id=\"8\">abc</topic>\n");
  EXPECT_EQ(Show(list), "a<b&>:0|aa:0");
  // With a prefix nothing is written.
  testing::internal::CaptureStdout();
  list = kvrhelp_topiclistxml(session_, area_, "ab", 2, 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Show(list), "ab:0|abc:0|abd:0");
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(HelpSessionTest, ReadFailuresNameTheirOperation) {
  TestDb &db = Db();
  db.Topic("abc", 1, "", "page");
  Start();
  // Every page past the header is gone: the trees' roots cannot be read.
  ASSERT_EQ(truncate(db.path().c_str(), 1024), 0);
  char buffer[8];
  std::vector<PageCall> calls;
  std::vector<int> characters;
  EXPECT_EQ(kvrhelp_topic(session_, area_, "abc"), nullptr);
  EXPECT_EQ(kvrhelp_topiconly(session_, area_, "abc"), nullptr);
  kvrhelp_content(session_, "abc", RecordPage, &calls);
  EXPECT_EQ(kvrhelp_copyright(session_, "abc", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(kvrhelp_next(session_, area_, "abc"), nullptr);
  EXPECT_EQ(kvrhelp_previous(session_, area_, "abc"), nullptr);
  EXPECT_EQ(kvrhelp_parent(session_, area_, "abc"), nullptr);
  EXPECT_EQ(kvrhelp_topiclist(session_, area_, "ab", 0, 10), nullptr);
  EXPECT_EQ(kvrhelp_topiconlylist(session_, area_, "ab", 0, 10), nullptr);
  EXPECT_EQ(kvrhelp_topiclistxml(session_, area_, "ab", 0, 10), nullptr);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Reports, (std::vector<std::string>{
                         "during search for help on abc - read failed",
                         "during search for help on abc - read failed",
                         "during load help on abc - read failed",
                         "during get copyright for abc - read failed",
                         "during locate next topic of abc - read failed",
                         "during locate previous topic of abc - read failed",
                         "during locate parent topic of abc - read failed",
                         "during browsing on ab - read failed",
                         "during browsing on ab - read failed",
                         "during browsing on ab - read failed",
                     }));
}

TEST_F(HelpSessionTest, BrowserReadFailuresNameTheirOperation) {
  TestDb &db = Db();
  db.Filed(BrowserTree, "A/entry1", "entry1", "", 0);
  db.Put(WizardTree, "entry1", "text");
  Start();
  ASSERT_EQ(truncate(db.path().c_str(), 1024), 0);
  char buffer[8];
  std::vector<int> characters;
  EXPECT_EQ(kvrhelp_browser(session_, BrowserTree, area_, "A"), nullptr);
  EXPECT_EQ(kvrhelp_browserlocation(session_, BrowserTree, "entry1", buffer, sizeof buffer), nullptr);
  EXPECT_EQ(kvrhelp_wizard(session_, "entry1", RecordCharacter, &characters), 0);
  EXPECT_EQ(Reports, (std::vector<std::string>{
                         "during browser - prefix = A - read failed",
                         "during browserlocation - topic = entry1 - read failed",
                         "during wizard - topic = entry1 - read failed",
                     }));
}

TEST_F(HelpSessionTest, ReadFailureWithoutCallbackIsWritten) {
  TestDb &db = Db();
  db.Topic("abc", 1);
  Start();
  session_->onError = nullptr;
  ASSERT_EQ(truncate(db.path().c_str(), 1024), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kvrhelp_topiconly(session_, area_, "abc"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error: during search for help on abc - read failed\n");
}

// ---------------------------------------------------------------------------
// Databases made by the writer
// ---------------------------------------------------------------------------

TEST_F(HelpSessionTest, WrittenDatabases) {
  std::string path = dir_.File("written.hdb");
  ASSERT_EQ(kvrhelp_create(path.c_str(), 1, "(c) us", nullptr), 0);
  char alias[] = "Algebra/Transpose";
  TopicMatch *aliases = NewTopicMatch(area_, alias, int64_t(strlen(alias)), nullptr, 3);
  const char page[] = "the page";
  ASSERT_EQ(kvrhelp_insert(path.c_str(), "LinearAlgebra,Transpose", int(strlen(page)), page, "LinearAlgebra",
                           aliases, nullptr, nullptr, "transposes", 1, nullptr),
            0);
  StartOn({path});
  ASSERT_NE(session_, nullptr);
  EXPECT_EQ(session_->files[0].version, 2);
  EXPECT_EQ(Show(kvrhelp_topic(session_, area_, "Algebra,Transpose")), "LinearAlgebra,Transpose:0");
  EXPECT_EQ(Show(kvrhelp_topic(session_, area_, "Transpose")), "LinearAlgebra,Transpose:1|LinearAlgebra,Transpose:3");
  EXPECT_EQ(Descriptions(kvrhelp_topic(session_, area_, "LinearAlgebra,Transpose")), "transposes");
  EXPECT_EQ(Show(kvrhelp_parent(session_, area_, "LinearAlgebra,Transpose")), "LinearAlgebra:0");
  std::vector<PageCall> calls;
  kvrhelp_content(session_, "LinearAlgebra,Transpose", RecordPage, &calls);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].page, page);
  EXPECT_EQ(calls[0].flags, 1);
  char buffer[16];
  EXPECT_STREQ(kvrhelp_copyright(session_, "LinearAlgebra,Transpose", buffer, sizeof buffer), "(c) us");
  EXPECT_TRUE(Reports.empty());
}

}  // namespace

