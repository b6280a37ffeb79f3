// The expression walk for drivers: visiting order, the visitor's answers
// (go on, stop, skip), replacement in place, series exponents and rtables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../eval/expression_eval_support.h"
#include "plot/render.h"
#include "../support/rtable_test_node.h"

namespace {

using namespace evaltest;

struct Visit {
  std::vector<std::string> seen;
  std::string answerOn;  // the text of the expression that gets the answer
  int32_t answer = 0;
};

int32_t Record(DAG *where, void *data1, void *) {
  auto *v = static_cast<Visit *>(data1);
  std::string text = Show(*where);
  v->seen.push_back(text);
  return text == v->answerOn ? v->answer : 0;
}

std::string Joined(const std::vector<std::string> &seen) {
  std::string all;
  for (const std::string &s : seen) all += (all.empty() ? "" : " | ") + s;
  return all;
}

TEST(DagWalker, AnswersSteerTheWalk) {
  struct Case {
    const char *text, *answerOn;
    int32_t answer;
    const char *seen;
    int32_t result;
  } cases[] = {
      {"x", "", 0, "x", 1},
      {"f(x, y)", "", 0, "f(x,y) | f | x, y | x | y", 1},
      {"f(x, y)", "f(x,y)", 2, "f(x,y)", 0},
      {"f(x, y)", "x", 1, "f(x,y) | f | x, y | x", 0},
      // The last answer to come back up is a skip.
      {"f(x, y)", "y", 2, "f(x,y) | f | x, y | x | y", 0},
      // Answers other than 1 and 2 go on.
      {"f(x, y)", "x", 7, "f(x,y) | f | x, y | x | y", 1},
      {"[a, g(b)]", "g(b)", 2, "[a, g(b)] | a, g(b) | a | g(b)", 0},
  };
  for (const Case &c : cases) {
    DAG root = P(c.text);
    Visit v;
    v.answerOn = c.answerOn;
    v.answer = c.answer;
    EXPECT_EQ(WalkDAG(&root, Record, &v, nullptr), c.result) << c.text;
    EXPECT_EQ(Joined(v.seen), c.seen) << c.text;
  }
}

TEST(DagWalker, NothingToWalk) {
  Visit v;
  DAG empty = nullptr;
  EXPECT_EQ(WalkDAG(nullptr, Record, &v, nullptr), 1);
  EXPECT_EQ(WalkDAG(&empty, Record, &v, nullptr), 1);
  DAG x = N("x");
  EXPECT_EQ(WalkDAG(&x, nullptr, &v, nullptr), 1);
  EXPECT_TRUE(v.seen.empty());
  EXPECT_EQ(WalkOperand(nullptr, Record, &v, nullptr), 0);
}

TEST(DagWalker, VisitorReplacesInPlace) {
  DAG root = P("f(x, h(x))");
  auto replace = [](DAG *where, void *, void *) -> int32_t {
    if (*where == naminstall("x")) *where = naminstall("z");
    return 0;
  };
  EXPECT_EQ(WalkDAG(&root, replace, nullptr, nullptr), 1);
  EXPECT_EQ(Show(root), "f(z,h(z))");
}

TEST(DagWalker, SeriesExponentsAreNeverVisited) {
  // Raw exponent words that would not survive being read as nodes.
  DAG s = newl2(6, DagTypeBits(SERIES));
  DagOp(s, 1) = N("x");
  DagOp(s, 2) = N("c0");
  s[3] = 2;
  DagOp(s, 4) = N("c1");
  s[5] = 4;
  std::vector<std::string> seen;
  auto record = [](DAG *where, void *data, void *) -> int32_t {
    if (*where != nullptr && IsType(*where, NAME)) static_cast<std::vector<std::string> *>(data)->push_back(Show(*where));
    return 0;
  };
  EXPECT_EQ(WalkDAG(&s, record, &seen, nullptr), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "c0", "c1"}));
}

TEST(DagWalker, RtableElementsAreVisited) {
  DAG r = NewTestArray(3);
  StoreRtablePos(r, 0, N("wa"));
  StoreRtablePos(r, 1, N("wb"));
  StoreRtablePos(r, 2, P("g(wc)"));
  ASSERT_TRUE(IsType(r, RTABLE));
  Visit v;
  EXPECT_EQ(WalkDAG(&r, Record, &v, nullptr), 1);
  for (const char *name : {"wa", "wb", "g(wc)", "wc"})
    EXPECT_NE(std::find(v.seen.begin(), v.seen.end(), name), v.seen.end()) << name << ": " << Joined(v.seen);
  // A stop inside the rtable ends the walk.
  Visit stop;
  stop.answerOn = "wb";
  stop.answer = 1;
  EXPECT_EQ(WalkDAG(&r, Record, &stop, nullptr), 0);
  EXPECT_EQ(stop.seen.back(), "wb");
}

TEST(DagWalker, NumbersWithDigitWordsAreLeaves) {
  for (const char *text : {"123456789012345678901234567890", "1/3", "1.5", "-98765432109876543210"}) {
    DAG x = P(text);
    Visit v;
    EXPECT_EQ(WalkDAG(&x, Record, &v, nullptr), 1) << text;
    EXPECT_FALSE(v.seen.empty());
  }
}

}  // namespace
