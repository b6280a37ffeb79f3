// The help viewer's history: recording topics, moving back and forward, and
// the list of entries, each case a script of steps and the list it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "help/help.h"

namespace {

constexpr const char *kNone = nullptr;
constexpr char kLibraryIndex[] = "Kovra Library Help";

// 'r' records topic (with location); the moves answer a topic or null:
// 'b' backward, 'f' forward, '<' first, '>' last, 'c' current.
struct Step {
  char op;
  const char *topic;
  const char *location;
};

struct Listed {
  std::string topic;
  const char *location;
  int isCurrent;
};

struct HistoryCase {
  const char *name;
  std::vector<Step> steps;
  std::vector<Listed> listed;
};

std::string Show(const char *text) { return text == nullptr ? "<null>" : "\"" + std::string(text) + "\""; }

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    history = history_start();
    listArea = area_create(0, "history list test");
  }
  void TearDown() override {
    history_end(history);
    area_dispose(listArea);
  }
  std::vector<Listed> List() {
    std::vector<Listed> out;
    for (HelpHistoryNode *node = history_list(history, listArea); node != nullptr; node = node->next)
      out.push_back({HelpHistoryNodeTopic(node), node->location, node->isCurrent});
    return out;
  }
  HelpHistory *history = nullptr;
  MemoryArea *listArea = nullptr;
};

const HistoryCase kHistoryCases[] = {
    {"a repeat of the newest is not recorded",
     {{'r', "t1", kNone}, {'r', "t2", kNone}, {'r', "t2", kNone}, {'c', "t2", kNone}},
     {{"t1", kNone, 0}, {"t2", kNone, 1}}},
    {"recording after a move back adds after the newest",
     {{'r', "t1", kNone}, {'r', "t2", kNone}, {'b', "t1", kNone}, {'r', "t3", kNone}, {'c', "t3", kNone},
      {'b', "t2", kNone}},
     {{"t1", kNone, 0}, {"t2", kNone, 1}, {"t3", kNone, 0}}},
    {"forward at the newest moves nothing",
     {{'r', "t1", kNone}, {'r', "t2", kNone}, {'f', kNone, kNone}, {'c', "t2", kNone}},
     {{"t1", kNone, 0}, {"t2", kNone, 1}}},
    {"backward at the oldest moves nothing",
     {{'r', "t1", kNone}, {'r', "t2", kNone}, {'b', "t1", kNone}, {'b', kNone, kNone}, {'c', "t1", kNone}},
     {{"t1", kNone, 1}, {"t2", kNone, 0}}},
    {"the library index on an empty history leaves it empty",
     {{'r', kLibraryIndex, kNone}, {'c', kNone, kNone}, {'b', kNone, kNone}, {'f', kNone, kNone},
      {'<', kNone, kNone}, {'>', kNone, kNone}, {'c', kNone, kNone}},
     {}},
    {"the library index between two topics is passed over",
     {{'r', "t1", kNone}, {'r', kLibraryIndex, "x"}, {'c', "t1", kNone}, {'r', "t2", kNone}, {'b', "t1", kNone}},
     {{"t1", kNone, 1}, {"t2", kNone, 0}}},
    {"the list carries the locations and marks the current entry",
     {{'r', "t1", "sec1"}, {'r', "t2", kNone}, {'<', "t1", kNone}},
     {{"t1", "sec1", 1}, {"t2", kNone, 0}}},
    {"the newest keeps its location when its topic comes again",
     {{'r', "t1", "first"}, {'r', "t1", "second"}, {'r', "t1", kNone}},
     {{"t1", "first", 1}}},
    {"a repeat of the newest while elsewhere moves nothing",
     {{'r', "t1", kNone}, {'r', "t2", kNone}, {'b', "t1", kNone}, {'r', "t2", "y"}, {'c', "t1", kNone}},
     {{"t1", kNone, 1}, {"t2", kNone, 0}}},
    {"an older topic is recorded again",
     {{'r', "t1", kNone}, {'r', "t2", kNone}, {'r', "t1", kNone}, {'b', "t2", kNone}, {'b', "t1", kNone}},
     {{"t1", kNone, 1}, {"t2", kNone, 0}, {"t1", kNone, 0}}},
    {"first and last move to the ends",
     {{'r', "t1", kNone}, {'r', "t2", kNone}, {'r', "t3", kNone}, {'<', "t1", kNone}, {'f', "t2", kNone},
      {'>', "t3", kNone}, {'b', "t2", kNone}},
     {{"t1", kNone, 0}, {"t2", kNone, 1}, {"t3", kNone, 0}}},
    {"an empty topic is a topic",
     {{'r', "", kNone}, {'r', "", "l"}, {'c', "", kNone}, {'r', "t", ""}},
     {{"", kNone, 0}, {"t", "", 1}}},
    {"a topic that only begins like the library index is recorded",
     {{'r', "Kovra Library Help page", kNone}, {'r', "Kovra Library", kNone}},
     {{"Kovra Library Help page", kNone, 0}, {"Kovra Library", kNone, 1}}},
};

TEST_F(HistoryTest, Scripts) {
  for (const HistoryCase &c : kHistoryCases) {
    SCOPED_TRACE(c.name);
    history_end(history);
    history = history_start();
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step &step = c.steps[i];
      if (step.op == 'r') {
        history_topic(history, step.topic, step.location);
        continue;
      }
      const char *answer = step.op == 'b'   ? history_backward(history)
                           : step.op == 'f' ? history_forward(history)
                           : step.op == '<' ? history_first(history)
                           : step.op == '>' ? history_last(history)
                                            : history_current(history);
      EXPECT_EQ(Show(answer), Show(step.topic)) << "step " << i << " '" << step.op << "'";
    }
    std::vector<Listed> listed = List();
    ASSERT_EQ(listed.size(), c.listed.size());
    for (size_t i = 0; i < listed.size(); i++) {
      EXPECT_EQ(listed[i].topic, c.listed[i].topic) << "entry " << i;
      EXPECT_EQ(Show(listed[i].location), Show(c.listed[i].location)) << "entry " << i;
      EXPECT_EQ(listed[i].isCurrent, c.listed[i].isCurrent) << "entry " << i;
    }
  }
}

TEST_F(HistoryTest, StartsEmptyInAnAreaOfItsOwn) {
  ASSERT_NE(history, nullptr);
  EXPECT_STREQ(history->area->name, "history");
  EXPECT_EQ(history->oldest, nullptr);
  EXPECT_EQ(history->current, nullptr);
  EXPECT_EQ(history->newest, nullptr);
  EXPECT_EQ(history_list(history, listArea), nullptr);
  history_end(nullptr);
}

TEST_F(HistoryTest, KeepsCopiesOfTheTexts) {
  char topic[] = "topic";
  char location[] = "place";
  history_topic(history, topic, location);
  topic[0] = 'X';
  location[0] = 'X';
  EXPECT_STREQ(history_current(history), "topic");
  EXPECT_STREQ(history->current->location, "place");
  HelpHistoryNode *node = history_list(history, listArea);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->location, "place");
  // The list is a copy too: the history's own texts stay as they are.
  EXPECT_NE(HelpHistoryNodeTopic(node), history_current(history));
}

// The list ends, and marks its nodes, whatever the caller's area held.
TEST_F(HistoryTest, ListsIntoAreasThatDoNotClear) {
  MemoryArea *stale = area_create(kAreaNoClear, "stale history list test");
  constexpr int64_t kRecordWords = 16;
  // All records are made before any is given back: a record given back
  // would be the next one handed out.
  Word *records[4];
  for (Word *&record : records) record = WordAlloc(stale, kRecordWords);
  for (Word *record : records) {
    memset(record, 0xA5, kRecordWords * sizeof(Word));
    record[0] = reinterpret_cast<Word>(stale->freeList);
    stale->freeList = record;
  }
  history_topic(history, "t1", nullptr);
  history_topic(history, "t2", "l2");
  history_first(history);
  HelpHistoryNode *first = history_list(history, stale);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(HelpHistoryNodeTopic(first), "t1");
  EXPECT_EQ(first->location, nullptr);
  EXPECT_EQ(first->isCurrent, 1);
  HelpHistoryNode *second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->location, "l2");
  EXPECT_EQ(second->isCurrent, 0);
  EXPECT_EQ(second->next, nullptr);
  area_dispose(stale);
}

// No limit on the entries; texts answered early stay valid as the area grows,
// and one topic larger than an area block is kept whole.
TEST_F(HistoryTest, GrowsWithoutLimit) {
  constexpr int kTopics = 3000;
  std::string big(6000, 'q');
  history_topic(history, "t0", "l0");
  const char *oldest = history_current(history);
  for (int i = 1; i < kTopics; i++)
    history_topic(history, i == kTopics / 2 ? big.c_str() : ("t" + std::to_string(i)).c_str(), nullptr);
  EXPECT_STREQ(oldest, "t0");
  EXPECT_EQ(history_first(history), oldest);
  std::vector<Listed> listed = List();
  ASSERT_EQ(listed.size(), size_t(kTopics));
  EXPECT_EQ(listed[kTopics / 2].topic, big);
  EXPECT_EQ(listed.back().topic, "t" + std::to_string(kTopics - 1));
  EXPECT_EQ(Show(listed[0].location), Show("l0"));
  EXPECT_EQ(listed[0].isCurrent, 1);
}

// From inside a help callback every operation is refused and changes
// nothing; afterwards the history is as it was.
TEST_F(HistoryTest, RefusedInsideHelpCallbacks) {
  history_topic(history, "t1", nullptr);
  history_topic(history, "t2", nullptr);
  {
    HelpCallbackScope inCallback;
    EXPECT_EQ(history_start(), nullptr);
    history_topic(history, "t3", nullptr);
    EXPECT_EQ(history_backward(history), nullptr);
    EXPECT_EQ(history_forward(history), nullptr);
    EXPECT_EQ(history_first(history), nullptr);
    EXPECT_EQ(history_last(history), nullptr);
    EXPECT_EQ(history_current(history), nullptr);
    EXPECT_EQ(history_list(history, listArea), nullptr);
    history_end(history);
  }
  EXPECT_EQ(Show(history_current(history)), Show("t2"));
  EXPECT_EQ(Show(history_backward(history)), Show("t1"));
  std::vector<Listed> listed = List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].topic, "t2");
}

// A history that could not be started (null) is no history.
TEST_F(HistoryTest, NullHistory) {
  history_topic(nullptr, "t1", nullptr);
  EXPECT_EQ(history_backward(nullptr), nullptr);
  EXPECT_EQ(history_forward(nullptr), nullptr);
  EXPECT_EQ(history_first(nullptr), nullptr);
  EXPECT_EQ(history_last(nullptr), nullptr);
  EXPECT_EQ(history_current(nullptr), nullptr);
  EXPECT_EQ(history_list(nullptr, listArea), nullptr);
}

}  // namespace
