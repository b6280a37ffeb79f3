// The position maps of the dense storages: fixed cases of each layout, every
// layout and order on every shape up to 8 x 8 against a plain enumeration of
// the kept places, rectangular storage of random rank and bounds, and the
// choice of a map by storage, order, rank and indexing functions.
#include "rtable/position_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "numbers/numbers.h"
#include "rtable/index_checks.h"
#include "stack_rtable.h"

namespace {

using namespace rtable_test;

struct IJCase {
  const char *what;
  Layout layout;
  int64_t i, j, position;
};

const IJCase kIJCases[] = {
    {"upper 4x4 (1,1)", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 1, 1, 0},
    {"upper 4x4 (1,2)", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 1, 2, 1},
    {"upper 4x4 (2,2)", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 2, 2, 2},
    {"upper 4x4 (1,3)", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 1, 3, 3},
    {"upper 4x4 (3,4)", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 3, 4, 8},
    {"upper 4x4 (4,4)", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 4, 4, 9},
    {"upper 4x4 (2,1)", {{{1, 4}, {1, 4}}, RTABLE_UPPTRI}, 2, 1, -1},
    {"upper 2x4 (1,3)", {{{1, 2}, {1, 4}}, RTABLE_UPPTRI}, 1, 3, 3},
    {"upper 2x4 (2,3)", {{{1, 2}, {1, 4}}, RTABLE_UPPTRI}, 2, 3, 4},
    {"upper 2x4 (1,4)", {{{1, 2}, {1, 4}}, RTABLE_UPPTRI}, 1, 4, 5},
    {"upper 2x4 (2,4)", {{{1, 2}, {1, 4}}, RTABLE_UPPTRI}, 2, 4, 6},
    {"Hessenberg 3x3 (2,1)", {{{1, 3}, {1, 3}}, RTABLE_UPPTRIPLUS}, 2, 1, 1},
    {"Hessenberg 3x3 (1,2)", {{{1, 3}, {1, 3}}, RTABLE_UPPTRIPLUS}, 1, 2, 2},
    {"Hessenberg 3x3 (3,2)", {{{1, 3}, {1, 3}}, RTABLE_UPPTRIPLUS}, 3, 2, 4},
    {"Hessenberg 3x3 (1,3)", {{{1, 3}, {1, 3}}, RTABLE_UPPTRIPLUS}, 1, 3, 5},
    {"Hessenberg 3x3 (3,3)", {{{1, 3}, {1, 3}}, RTABLE_UPPTRIPLUS}, 3, 3, 7},
    {"Hessenberg 3x3 (3,1)", {{{1, 3}, {1, 3}}, RTABLE_UPPTRIPLUS}, 3, 1, -1},
    {"band F (1,1)", {{{1, 3}, {1, 3}}, RTABLE_BAND, false, 1, 1}, 1, 1, 1},
    {"band F (2,1)", {{{1, 3}, {1, 3}}, RTABLE_BAND, false, 1, 1}, 2, 1, 2},
    {"band F (1,2)", {{{1, 3}, {1, 3}}, RTABLE_BAND, false, 1, 1}, 1, 2, 3},
    {"band F (3,3)", {{{1, 3}, {1, 3}}, RTABLE_BAND, false, 1, 1}, 3, 3, 7},
    {"band F (3,1)", {{{1, 3}, {1, 3}}, RTABLE_BAND, false, 1, 1}, 3, 1, -1},
    {"band F (1,3)", {{{1, 3}, {1, 3}}, RTABLE_BAND, false, 1, 1}, 1, 3, -1},
    {"band C (1,2)", {{{1, 3}, {1, 3}}, RTABLE_BAND, true, 1, 1}, 1, 2, 1},
    {"band C (2,3)", {{{1, 3}, {1, 3}}, RTABLE_BAND, true, 1, 1}, 2, 3, 2},
    {"band C (1,1)", {{{1, 3}, {1, 3}}, RTABLE_BAND, true, 1, 1}, 1, 1, 3},
    {"band C (3,3)", {{{1, 3}, {1, 3}}, RTABLE_BAND, true, 1, 1}, 3, 3, 5},
    {"band C (2,1)", {{{1, 3}, {1, 3}}, RTABLE_BAND, true, 1, 1}, 2, 1, 6},
    {"band C (3,2)", {{{1, 3}, {1, 3}}, RTABLE_BAND, true, 1, 1}, 3, 2, 7},
    {"band C (3,1)", {{{1, 3}, {1, 3}}, RTABLE_BAND, true, 1, 1}, 3, 1, -1},
    {"band C wide rows (2,4)", {{{1, 2}, {1, 5}}, RTABLE_BAND, true, 1, 2}, 2, 4, 3 + 5 * 0},
    {"band F unequal widths (4,2)", {{{1, 5}, {1, 5}}, RTABLE_BAND, false, 2, 1}, 4, 2, 3 + 1 * 4},
    {"rect F bounds 0..1 x 5..7", {{{0, 1}, {5, 7}}, RTABLE_RECT, false}, 1, 6, 3},
    {"rect C bounds 0..1 x 5..7", {{{0, 1}, {5, 7}}, RTABLE_RECT, true}, 1, 6, 4},
    {"diagonal (3,3)", {{{1, 4}, {1, 4}}, RTABLE_DIAG}, 3, 3, 2},
    {"diagonal (3,2)", {{{1, 4}, {1, 4}}, RTABLE_DIAG}, 3, 2, -1},
};

TEST(PositionMaps, FixedCasesOfEachLayoutByBothForms) {
  for (const IJCase &c : kIJCases) {
    SCOPED_TRACE(c.what);
    StackRtable t;
    Build(t, c.layout);
    RtableLocateIJ ij = nullptr;
    ASSERT_TRUE(GetRtableLocateIJ(t.get(), &ij));
    EXPECT_EQ(ij(t.get(), c.i, c.j), c.position);
    RtableLocateSeq seq = nullptr;
    ASSERT_EQ(SelectRtablePositionMap(t.get(), &seq), 1);
    EXPECT_EQ(seq(t.get(), IntSeq({c.i, c.j})), c.position);
  }
}

struct NDCase {
  const char *what;
  Layout layout;
  std::vector<int64_t> index;
  int64_t position;
};

const NDCase kNDCases[] = {
    {"3-D F (2,3,4)", {{{1, 2}, {1, 3}, {1, 4}}, RTABLE_RECT, false}, {2, 3, 4}, 23},
    {"3-D C (2,3,4)", {{{1, 2}, {1, 3}, {1, 4}}, RTABLE_RECT, true}, {2, 3, 4}, 23},
    {"3-D F (2,1,1)", {{{1, 2}, {1, 3}, {1, 4}}, RTABLE_RECT, false}, {2, 1, 1}, 1},
    {"3-D C (2,1,1)", {{{1, 2}, {1, 3}, {1, 4}}, RTABLE_RECT, true}, {2, 1, 1}, 12},
    {"3-D F (1,2,1)", {{{1, 2}, {1, 3}, {1, 4}}, RTABLE_RECT, false}, {1, 2, 1}, 2},
    {"3-D C (1,1,2)", {{{1, 2}, {1, 3}, {1, 4}}, RTABLE_RECT, true}, {1, 1, 2}, 1},
    {"3-D C bounds from -1", {{{-1, 0}, {2, 4}, {0, 3}}, RTABLE_RECT, true}, {0, 3, 1}, 12 + 4 + 1},
    {"1-D from 5", {{{5, 9}}, RTABLE_RECT, false}, {7}, 2},
    {"1-D C from -2", {{{-2, 2}}, RTABLE_RECT, true}, {-2}, 0},
    {"0-D", {{}, RTABLE_RECT, false}, {}, 0},
    {"0-D C", {{}, RTABLE_RECT, true}, {}, 0},
};

TEST(PositionMaps, RectangularStorageOfEachRank) {
  for (const NDCase &c : kNDCases) {
    SCOPED_TRACE(c.what);
    StackRtable t;
    Build(t, c.layout);
    DAG s = IntSeq(c.index);
    RtableLocateSeq seq = nullptr;
    ASSERT_EQ(SelectRtablePositionMap(t.get(), &seq), 1);
    EXPECT_EQ(seq(t.get(), s), c.position);
    EXPECT_EQ((c.layout.cOrder ? LocateSeqRectCND : LocateSeqRectFND)(t.get(), s), c.position);
    if (!c.layout.cOrder) {
      EXPECT_EQ(LocateIndexArrayRectF(t.get(), c.index.data()), c.position);
    }
  }
}

TEST(PositionMaps, IndicesBeyondImmediatesGoThroughTheIntegerLayer) {
  StackRtable t;
  int64_t big = kMaxImmediate + 10;
  Build(t, {{{big - 4, big + 4}}, RTABLE_RECT});
  DAG s = Seq({NewInteger(big + 1)});
  ASSERT_FALSE(IsImmediate(DagOp(s, 1)));
  EXPECT_EQ(LocateSeqRect1D(t.get(), s), 5);
  EXPECT_EQ(RtableIndexValue(DagOp(s, 1)), big + 1);
  EXPECT_EQ(RtableIndexValue(ImmediateInt(-7)), -7);
  StackRtable u;
  Build(u, {{{1, 4}, {1, 4}}, RTABLE_LOWTRI});
  EXPECT_EQ(LocateSeqLowTriF(u.get(), Seq({NewInteger(3), NewInteger(2)})), LocateLowTriF(u.get(), 3, 2));
}

// ---- Every layout on every shape up to 8 x 8 ----

bool Kept(int storage, int64_t i, int64_t j, int64_t b1, int64_t b2) {
  switch (storage) {
    case RTABLE_DIAG: return i == j;
    case RTABLE_BAND: return i - j <= b1 && j - i <= b2;
    case RTABLE_UPPTRI: return i <= j;
    case RTABLE_UPPTRIMINUS: return i < j;
    case RTABLE_UPPTRIPLUS: return i <= j + 1;
    case RTABLE_LOWTRI: return i >= j;
    case RTABLE_LOWTRIMINUS: return i > j;
    case RTABLE_LOWTRIPLUS: return i >= j - 1;
    default: return true;
  }
}

// The named map of each storage and order, as the choosers must hand it out.
RtableLocateIJ NamedIJ(int storage, bool c) {
  switch (storage) {
    case RTABLE_DIAG: return LocateDiag;
    case RTABLE_BAND: return c ? LocateBandC : LocateBandF;
    case RTABLE_RECT: return c ? LocateRectC : LocateRectF;
    case RTABLE_UPPTRI: return c ? LocateUppTriC : LocateUppTriF;
    case RTABLE_UPPTRIMINUS: return c ? LocateUppTriMinusC : LocateUppTriMinusF;
    case RTABLE_UPPTRIPLUS: return c ? LocateUppTriPlusC : LocateUppTriPlusF;
    case RTABLE_LOWTRI: return c ? LocateLowTriC : LocateLowTriF;
    case RTABLE_LOWTRIMINUS: return c ? LocateLowTriMinusC : LocateLowTriMinusF;
    case RTABLE_LOWTRIPLUS: return c ? LocateLowTriPlusC : LocateLowTriPlusF;
    default: return nullptr;
  }
}
RtableLocateSeq NamedSeq(int storage, bool c) {
  switch (storage) {
    case RTABLE_DIAG: return LocateSeqDiag;
    case RTABLE_BAND: return c ? LocateSeqBandC : LocateSeqBandF;
    case RTABLE_RECT: return c ? LocateSeqRectC2D : LocateSeqRectF2D;
    case RTABLE_UPPTRI: return c ? LocateSeqUppTriC : LocateSeqUppTriF;
    case RTABLE_UPPTRIMINUS: return c ? LocateSeqUppTriMinusC : LocateSeqUppTriMinusF;
    case RTABLE_UPPTRIPLUS: return c ? LocateSeqUppTriPlusC : LocateSeqUppTriPlusF;
    case RTABLE_LOWTRI: return c ? LocateSeqLowTriC : LocateSeqLowTriF;
    case RTABLE_LOWTRIMINUS: return c ? LocateSeqLowTriMinusC : LocateSeqLowTriMinusF;
    case RTABLE_LOWTRIPLUS: return c ? LocateSeqLowTriPlusC : LocateSeqLowTriPlusF;
    default: return nullptr;
  }
}

// Checks one two-dimensional layout against the enumeration of its kept
// places: packed layouts number them 0 .. size - 1 column by column
// (Fortran_order) or row by row (C_order); band storage gives each a slot of
// its own inside the block; every other place is -1. The translation of each
// slot of a packed or rectangular layout gives its place back.
void CheckLayout(const Layout &l) {
  int64_t m = l.bounds[0].second - l.bounds[0].first + 1, n = l.bounds[1].second - l.bounds[1].first + 1;
  SCOPED_TRACE(testing::Message() << "storage " << l.storage << (l.cOrder ? " C" : " F") << " " << m << "x" << n
                                  << " band " << l.b1 << "," << l.b2 << " from " << l.bounds[0].first << ","
                                  << l.bounds[1].first);
  StackRtable t;
  Build(t, l);
  DAG r = t.get();
  RtableLocateIJ ij = nullptr;
  RtableLocateSeq seq = nullptr;
  ASSERT_TRUE(GetRtableLocateIJ(r, &ij));
  EXPECT_EQ(ij, NamedIJ(l.storage, l.cOrder));
  ASSERT_EQ(SelectRtablePositionMap(r, &seq), 1);
  EXPECT_EQ(seq, NamedSeq(l.storage, l.cOrder));

  std::map<std::pair<int64_t, int64_t>, int64_t> expected;
  int64_t next = 0;
  auto visit = [&](int64_t i, int64_t j) {
    bool kept = Kept(l.storage, i - l.bounds[0].first + 1, j - l.bounds[1].first + 1, l.b1, l.b2);
    expected[{i, j}] = kept ? next++ : -1;
  };
  if (l.cOrder && l.storage != RTABLE_DIAG) {
    for (int64_t i = l.bounds[0].first; i <= l.bounds[0].second; i++)
      for (int64_t j = l.bounds[1].first; j <= l.bounds[1].second; j++) visit(i, j);
  } else {
    for (int64_t j = l.bounds[1].first; j <= l.bounds[1].second; j++)
      for (int64_t i = l.bounds[0].first; i <= l.bounds[0].second; i++) visit(i, j);
  }
  int64_t size = StorageSizeFormula(l);
  if (l.storage != RTABLE_BAND) {
    EXPECT_EQ(next, size) << "kept places against the storage size";
  }

  std::set<int64_t> bandSlots;
  for (auto [place, want] : expected) {
    auto [i, j] = place;
    int64_t got = ij(r, i, j);
    EXPECT_EQ(seq(r, IntSeq({i, j})), got) << "(" << i << "," << j << ")";
    if (l.storage == RTABLE_BAND) {
      if (want < 0) {
        EXPECT_EQ(got, -1) << "(" << i << "," << j << ")";
      } else {
        EXPECT_TRUE(got >= 0 && got < size) << "(" << i << "," << j << ") at " << got;
        EXPECT_TRUE(bandSlots.insert(got).second) << "(" << i << "," << j << ") shares slot " << got;
      }
      continue;
    }
    if (l.storage == RTABLE_DIAG && want >= 0) want = i - 1;
    EXPECT_EQ(got, want) << "(" << i << "," << j << ")";
    if (want < 0) continue;
    std::vector<int64_t> back = Values(TranslateVirtualIndex(r, got, l.cOrder, l.storage));
    std::vector<int64_t> place1 = {i - l.bounds[0].first + 1, j - l.bounds[1].first + 1};
    EXPECT_EQ(back, place1) << "translation of slot " << got;
  }
}

TEST(PositionMaps, EveryLayoutAndOrderOnEveryShapeUpTo8x8) {
  const int storages[] = {RTABLE_DIAG, RTABLE_RECT, RTABLE_UPPTRI, RTABLE_UPPTRIMINUS, RTABLE_UPPTRIPLUS,
                          RTABLE_LOWTRI, RTABLE_LOWTRIMINUS, RTABLE_LOWTRIPLUS};
  for (int storage : storages)
    for (bool c : {false, true})
      for (int64_t m = 0; m <= 8; m++)
        for (int64_t n = 0; n <= 8; n++) CheckLayout({{{1, m}, {1, n}}, storage, c});
}

TEST(PositionMaps, RandomBandWidthsAndRectangularBounds) {
  std::mt19937 random(20261228);
  auto draw = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
  for (int round = 0; round < 300; round++) {
    int64_t m = draw(1, 8), n = draw(1, 8);
    bool c = draw(0, 1);
    CheckLayout({{{1, m}, {1, n}}, RTABLE_BAND, c, draw(0, m - 1), draw(0, n - 1)});
    int64_t l1 = draw(-3, 3), l2 = draw(-3, 3);
    CheckLayout({{{l1, l1 + m - 1}, {l2, l2 + n - 1}}, RTABLE_RECT, c});
  }
}

TEST(PositionMaps, RectangularStorageOfRandomRankAgainstAnEnumeration) {
  std::mt19937 random(45);
  auto draw = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
  for (int round = 0; round < 200; round++) {
    Layout l;
    int d = (int)draw(0, 5);
    for (int k = 0; k < d; k++) {
      int64_t lo = draw(-2, 2);
      l.bounds.push_back({lo, lo + draw(0, 3)});
    }
    l.cOrder = draw(0, 1);
    SCOPED_TRACE(testing::Message() << "rank " << d << (l.cOrder ? " C" : " F") << " round " << round);
    StackRtable t;
    Build(t, l);
    DAG r = t.get();
    RtableLocateSeq seq = nullptr;
    ASSERT_EQ(SelectRtablePositionMap(r, &seq), 1);
    int64_t size = StorageSizeFormula(l);
    if (size == 0) continue;
    // Walk every index in storage order: the fastest index first steps
    // through its range, as an odometer.
    std::vector<int64_t> index(d);
    for (int k = 0; k < d; k++) index[k] = l.bounds[k].first;
    for (int64_t expected = 0; expected < size; expected++) {
      DAG s = IntSeq(index);
      ASSERT_EQ(seq(r, s), expected);
      ASSERT_EQ((l.cOrder ? LocateSeqRectCND : LocateSeqRectFND)(r, s), expected);
      if (!l.cOrder) {
        ASSERT_EQ(LocateIndexArrayRectF(r, index.data()), expected);
      }
      std::vector<int64_t> back = Values(TranslateVirtualIndex(r, expected, l.cOrder, RTABLE_RECT));
      for (int k = 0; k < d; k++) ASSERT_EQ(back[k], index[k] - l.bounds[k].first + 1) << "dimension " << k + 1;
      for (int step = 0; step < d; step++) {
        int k = l.cOrder ? d - 1 - step : step;
        if (++index[k] <= l.bounds[k].second) break;
        index[k] = l.bounds[k].first;
      }
    }
  }
}

// ---- The choosers ----

struct ChoiceCase {
  const char *what;
  Layout layout;
  RtableLocateSeq seq;  // null: no sequence map
  RtableLocateIJ ij;    // null: no (i, j) map
};

const ChoiceCase kChoices[] = {
    {"1-D rect", {{{1, 3}}, RTABLE_RECT}, LocateSeqRect1D, LocateRectF},
    {"1-D rect C", {{{1, 3}}, RTABLE_RECT, true}, LocateSeqRect1D, LocateRectC},
    {"1-D diagonal", {{{1, 3}}, RTABLE_DIAG}, nullptr, LocateDiag},
    {"0-D rect", {{}, RTABLE_RECT}, LocateSeqRectFND, LocateRectF},
    {"0-D rect C", {{}, RTABLE_RECT, true}, LocateSeqRectCND, LocateRectC},
    {"3-D rect", {{{1, 2}, {1, 2}, {1, 2}}, RTABLE_RECT}, LocateSeqRectFND, LocateRectF},
    {"3-D rect C", {{{1, 2}, {1, 2}, {1, 2}}, RTABLE_RECT, true}, LocateSeqRectCND, LocateRectC},
    {"5-D rect", {{{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 2}}, RTABLE_RECT}, LocateSeqRectFND, LocateRectF},
    {"3-D diagonal", {{{1, 2}, {1, 2}, {1, 2}}, RTABLE_DIAG}, nullptr, LocateDiag},
    {"2-D diagonal C", {{{1, 2}, {1, 2}}, RTABLE_DIAG, true}, LocateSeqDiag, LocateDiag},
    {"2-D sparse", {{{1, 2}, {1, 2}}, RTABLE_SPARSE}, nullptr, nullptr},
    {"2-D second sparse", {{{1, 2}, {1, 2}}, RTABLE_SPARSE_SECOND}, nullptr, nullptr},
    {"2-D empty", {{{1, 2}, {1, 2}}, RTABLE_EMPTY}, nullptr, nullptr},
    {"2-D scalar", {{{1, 2}, {1, 2}}, RTABLE_SCALAR}, nullptr, nullptr},
    {"1-D sparse", {{{1, 2}}, RTABLE_SPARSE}, nullptr, nullptr},
    {"3-D sparse", {{{1, 2}, {1, 2}, {1, 2}}, RTABLE_SPARSE}, nullptr, nullptr},
    {"2-D rect with an indexing function", {{{1, 2}, {1, 2}}, RTABLE_RECT, false, 0, 0, 0, 1}, nullptr, LocateRectF},
    {"1-D rect with an indexing function", {{{1, 2}}, RTABLE_RECT, false, 0, 0, 0, 1}, nullptr, LocateRectF},
    {"2-D upper with two functions", {{{1, 2}, {1, 2}}, RTABLE_UPPTRI, true, 0, 0, 0, 2}, nullptr, LocateUppTriC},
};

TEST(PositionMaps, ChoosersByStorageOrderRankAndIndexingFunctions) {
  for (const ChoiceCase &c : kChoices) {
    SCOPED_TRACE(c.what);
    StackRtable t;
    Build(t, c.layout);
    RtableLocateSeq seq = LocateSeqDiag;
    EXPECT_EQ(SelectRtablePositionMap(t.get(), &seq), c.seq != nullptr);
    EXPECT_EQ(seq, c.seq);
    RtableLocateIJ ij = LocateDiag;
    EXPECT_EQ(GetRtableLocateIJ(t.get(), &ij), c.ij != nullptr);
    EXPECT_EQ(ij, c.ij);
  }
}

TEST(PositionMaps, DiagonalSequenceOfAnyRank) {
  StackRtable t;
  Build(t, {{{1, 4}, {1, 4}, {1, 4}}, RTABLE_DIAG});
  EXPECT_EQ(LocateSeqDiag(t.get(), IntSeq({3, 3, 3})), 2);
  EXPECT_EQ(LocateSeqDiag(t.get(), IntSeq({3, 3, 2})), -1);
  EXPECT_EQ(LocateSeqDiag(t.get(), IntSeq({2, 3, 3})), -1);
  EXPECT_EQ(LocateSeqDiag(t.get(), IntSeq({4})), 3);
}

}  // namespace
