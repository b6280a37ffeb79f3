// Tick lists: automatic steps and their subdivision, listed values with made
// or given labels, and the label format.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "plot/render.h"

namespace {

struct TickFixture : ::testing::Test {
  MemoryArea area;
  void SetUp() override { initarea(&area, 0, "test-ticks"); }
  void TearDown() override { freearea(&area); }

  // "value:label" per tick, "value" for a tick without label.
  static std::string Describe(const TickSpec *list) {
    std::string out;
    for (int64_t i = 0; i < list->count; i++) {
      char value[64];
      snprintf(value, sizeof value, "%.10g", list->values[i]);
      if (!out.empty()) out += ' ';
      out += value;
      if (list->labels != nullptr && list->labels[i] != nullptr) out += std::string(":") + list->labels[i];
    }
    return out;
  }
  static std::vector<std::string> Labels(const TickSpec *list) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < list->count; i++)
      if (list->labels[i] != nullptr) out.push_back(list->labels[i]);
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(TickFixture, AutomaticTicks) {
  struct Case {
    double lo, hi;
    int64_t n;
    double u;
    int64_t subdivisions;
    int64_t count;
    double first, last;
    Strings labels;
  } cases[] = {
      // step 2 divided by 5: labels on the undivided step, four ticks between
      {0, 10, 5, 0.1, 5, 26, 0, 10, {"0", "2", "4", "6", "8", "10"}},
      // d0 exactly 5: the step is 2, not 5
      {0, 10, 3, 0.1, 5, 26, 0, 10, {"0", "2", "4", "6", "8", "10"}},
      // d0 exactly 2: the step is 1
      {0, 4, 3, 0.1, 5, 21, 0, 4, {"0", "1", "2", "3", "4"}},
      // the tick near 0 is a tiny number, still labelled "0"
      {-3, 7, 5, 0.1, 5, 25, -2.8, 6.8, {"-2", "0", "2", "4", "6"}},
      // a narrow range far from zero: precision 6
      {100, 100.01, 5, 0, 5, 26, 100, 100.01, {"100", "100.002", "100.004", "100.006", "100.008", "100.01"}},
      // the least step grows the step from 2 to 4
      {0, 10, 5, 3, 5, 13, 0, 9.6, {"0", "4", "8"}},
      // without subdivision every tick is labelled
      {0, 10, 5, 0.1, 0, 6, 0, 10, {"0", "2", "4", "6", "8", "10"}},
      // d0 exactly 0.2 = 2p: the step is p
      {0, 1, 6, 0, 0, 11, 0, 1, {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
      // one tick: in the middle
      {2, 4, 1, 0, 0, 1, 3, 3, {"3"}},
      {2, 4, 1, 0, 5, 3, 2.4, 3.6, {"3"}},  // the step of 3 divided
      // large values: two-digit exponents
      {0, 4e5, 3, 0, 0, 5, 0, 4e5, {"0", "100000", "200000", "300000", "400000"}},
      {0, 4e6, 3, 0, 0, 5, 0, 4e6, {"0", "1e+06", "2e+06", "3e+06", "4e+06"}},
      {-5e-7, 5e-7, 3, 0, 0, 5, -4e-7, 4e-7, {"-4e-07", "-2e-07", "0", "2e-07", "4e-07"}},
      // a least step equal to the step keeps it; equal to twice it doubles it
      {0, 10, 5, 2, 0, 6, 0, 10, {"0", "2", "4", "6", "8", "10"}},
      {0, 10, 5, 4, 0, 3, 0, 8, {"0", "4", "8"}},
      // u larger than every candidate: 10 times the step
      {0, 100, 11, 40, 0, 3, 0, 100, {"0", "50", "100"}},
      {0, 100, 11, 60, 0, 2, 0, 100, {"0", "100"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " N " << c.n << " u " << c.u << " sub "
                                    << c.subdivisions);
    TickSpec *list = MakeTickList(&area, c.lo, c.hi, nullptr, c.n, c.u, c.subdivisions);
    EXPECT_EQ(list->kind, kTicksCount);
    ASSERT_EQ(list->count, c.count) << Describe(list);
    EXPECT_NEAR(list->values[0], c.first, 1e-12 * (std::fabs(c.first) + 1));
    EXPECT_NEAR(list->values[c.count - 1], c.last, 1e-12 * (std::fabs(c.last) + 1));
    EXPECT_EQ(Labels(list), c.labels) << Describe(list);
  }
}

TEST_F(TickFixture, AutomaticTicksStandOnTheStepAndLabelEveryFifth) {
  TickSpec *list = MakeTickList(&area, -3, 7, nullptr, 5, 0.1, 5);
  ASSERT_EQ(list->count, 25);
  for (int64_t i = 0; i < list->count; i++) {
    EXPECT_DOUBLE_EQ(list->values[i], -2.8 + 0.4 * double(i)) << i;
    // index 2 is the first undivided tick (-2); every fifth from there is labelled
    EXPECT_EQ(list->labels[i] != nullptr, (i - 2) % 5 == 0) << i;
  }
}

TEST_F(TickFixture, ListedTicks) {
  double values[] = {-1, 0.5, 100000, 1e-12};
  char a[] = "low", b[] = "mid", c[] = "", d[] = "x";
  char *labels[] = {a, b, c, d};
  TickSpec positions{kTicksPositions, 0, 4, values, nullptr};
  TickSpec *list = MakeTickList(&area, -1, 2, &positions, 5, 0.1, 5);
  EXPECT_EQ(list->kind, kTicksPositions);
  EXPECT_EQ(list->values, values);  // shared
  EXPECT_EQ(Labels(list), (Strings{"-1", "0.5", "100000", "0"}));
  // On an axis whose range is a small share of its bounds the labels get the
  // digits that tell them apart: here five, and 100000 is written 1e+05.
  double near[] = {99950, 100000, 100050};
  TickSpec nearPositions{kTicksPositions, 0, 3, near, nullptr};
  list = MakeTickList(&area, 99950, 100050, &nearPositions, 5, 0.1, 5);
  EXPECT_EQ(Labels(list), (Strings{"99950", "1e+05", "1.0005e+05"}));

  TickSpec given{kTicksLabelled, 0, 4, values, labels};
  list = MakeTickList(&area, -1, 2, &given, 5, 0.1, 5);
  EXPECT_EQ(list->kind, kTicksLabelled);
  EXPECT_EQ(list->count, 4);
  EXPECT_EQ(list->values, values);
  EXPECT_EQ(list->labels, labels);

  // Nothing asked for: nothing made.
  TickSpec none{kTicksPositions, 0, 0, nullptr, nullptr};
  EXPECT_EQ(MakeTickList(&area, 0, 1, &none, 5, 0.1, 5)->count, 0);
  TickSpec zero{kTicksCount, 0, 0, nullptr, nullptr};
  EXPECT_EQ(MakeTickList(&area, 0, 1, &zero, 5, 0.1, 5)->count, 0);
  EXPECT_EQ(MakeTickList(&area, 0, 1, nullptr, 0, 0.1, 5)->count, 0);
  // A kind-1 specification gives its own count.
  TickSpec three{kTicksCount, 0, 3, nullptr, nullptr};
  list = MakeTickList(&area, 0, 4, &three, 5, 0.1, 0);
  EXPECT_EQ(Labels(list), (Strings{"0", "1", "2", "3", "4"}));
}

TEST_F(TickFixture, LostStepsStillEnd) {
  // The step is lost against the bounds: the range itself, then |lo| + 1.
  struct Case {
    double lo, hi;
  } cases[] = {{1e20, 1e20 + 1e5}, {1, 1 + 1e-15}, {1, 1 + 1e-12}, {-1e300, 1e300}, {0, 1e-300}};
  for (const Case &c : cases) {
    TickSpec *list = MakeTickList(&area, c.lo, c.hi, nullptr, 5, 0, 5);
    EXPECT_GE(list->count, 1) << c.lo << " " << c.hi;
    EXPECT_LE(list->count, 60) << c.lo << " " << c.hi;
  }
}

// An axis end that is no finite number (a VIEW end given as Float(undefined))
// makes no ticks, and the search ends.
TEST_F(TickFixture, NonFiniteEndsMakeNoTicks) {
  for (double end : {NAN, INFINITY, -INFINITY}) {
    EXPECT_EQ(MakeTickList(&area, 0, end, nullptr, 5, 0, 5)->count, 0) << end;
    EXPECT_EQ(MakeTickList(&area, end, 1, nullptr, 5, 0, 5)->count, 0) << end;
  }
  // The same with a count of their own, and for finite ends too far apart
  // for their distance to be a number.
  TickSpec count{kTicksCount, 0, 5, nullptr, nullptr};
  for (double end : {NAN, INFINITY, -INFINITY}) {
    EXPECT_EQ(MakeTickList(&area, 0, end, &count, 5, 0, 5)->count, 0) << end;
    EXPECT_EQ(MakeTickList(&area, end, 1, &count, 5, 0, 5)->count, 0) << end;
  }
  EXPECT_EQ(MakeTickList(&area, -1e308, 1e308, &count, 5, 0, 5)->count, 0);
  EXPECT_EQ(MakeTickList(&area, -1e308, 1e308, nullptr, 5, 0, 5)->count, 0);
}

TEST_F(TickFixture, AStepLostAgainstEitherBoundIsReplaced) {
  // Just below 2^60 a double moves in steps of 128, just above in steps of
  // 256: a fifth of the step of 500 still moves lo but no longer hi.
  double lo = 0x1p60 - 1024, hi = 0x1p60 + 1024;
  TickSpec *list = MakeTickList(&area, lo, hi, nullptr, 5, 0, 5);
  ASSERT_EQ(list->count, 6) << Describe(list);
  EXPECT_EQ(Labels(list), (Strings{"1.152921504606847e+18"}));
  EXPECT_NE(list->labels[3], nullptr) << "the middle of the range is the first tick";
}

TEST(TickLabels, FormatAndExponent) {
  struct Case {
    double value;
    const char *format;
    double sum;
    const char *label;
  } cases[] = {
      {100000, "%g", 0, "100000"}, {1.5e-7, "%g", 0, "1.5e-07"}, {1e100, "%g", 0, "1e+100"},
      {2.5, "%g", 10, "2.5"},       {1e-8, "%g", 1, "0"},         {100000, "%.5g", 0, "1e+05"},         {-1e-8, "%g", 1, "0"},
      {2e-8, "%g", 1, "2e-08"},     {0, "%g", 0, "0"},            {100.002, "%.6g", 200, "100.002"},
      {123456789, "%.3g", 0, "1.23e+08"},
      // a three-digit exponent below 100 loses its leading 0
      {1, "e+005", 0, "e+05"},      {1, "1e-012", 0, "1e-12"},    {1, "e+0051", 0, "e+0051"},
  };
  for (const Case &c : cases) EXPECT_STREQ(FormatTickLabel(c.value, c.format, c.sum), c.label) << c.value;
}

}  // namespace
