// The octree colour quantiser: palette order and averages, shared leaves,
// reduction to the device's colour count, lookups and null tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "plot/render.h"

namespace {

struct Table {
  RenderColourTable *table;
  explicit Table(int64_t n) : table(rc_init(n)) {}
  ~Table() { rc_done(table); }
  std::vector<uint32_t> Build() {
    int64_t n = -1;
    uint32_t *p = rc_build(table, &n);
    return p == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>(p, p + n);
  }
};

TEST(RenderColourTable, PalettesOfSmallFrames) {
  struct Case {
    int64_t device;
    std::vector<uint32_t> added, palette;
  } cases[] = {
      // Child 0 before child 7.
      {256, {0xFFFFFF, 0x000000}, {0x000000, 0xFFFFFF}},
      // One leaf whose sums double.
      {256, {0x123456, 0x123456}, {0x123456}},
      // The lowest bits share a leaf: rounded averages.
      {256, {0x102030, 0x112131}, {0x112131}},
      // Three first-level children on a 2-colour device merge into the root.
      {2, {0x000000, 0xFFFFFF, 0xFF0000}, {0xAA5555}},
      // The lightest node is merged first, though it was on top of the heap
      // before the other took its place there: U and V (0x000000, 0x000002)
      // merge, the much-added X and Y (0x000010, 0x000012) stay.
      {3, {0x000000, 0x000002, 0x000010, 0x000010, 0x000010, 0x000010, 0x000010, 0x000010, 0x000010,
           0x000010, 0x000010, 0x000010, 0x000012},
       {0x000001, 0x000010, 0x000012}},
      // Equal counts leave the choice to the heaps' order. Nodes two levels
      // above the leaves enter their heap as they are made, the newest rising
      // over equals: the nodes of 0x000000 and 0x000008 merge first.
      {3, {0x000028, 0x000000, 0x000008, 0x000020}, {0x000004, 0x000020, 0x000028}},
      // A node entering a heap as its third entry is compared with the top
      // and rises over an equal one.
      {4, {0x000002, 0x000000, 0x000020, 0x000010, 0x000022}, {0x000001, 0x000010, 0x000020, 0x000022}},
      // A device of no colours still gets one.
      {0, {0x000000, 0xFFFFFF}, {0x808080}},
  };
  for (const Case &c : cases) {
    Table t(c.device);
    ASSERT_NE(t.table, nullptr);
    for (uint32_t colour : c.added) rc_addcolour(t.table, colour);
    EXPECT_EQ(t.Build(), c.palette) << c.device << " " << c.added.size();
  }
}

TEST(RenderColourTable, LookupFollowsTheColourPath) {
  Table t(256);
  rc_addcolour(t.table, 0x000000);
  rc_addcolour(t.table, 0xFFFFFF);
  rc_addcolour(t.table, 0x0000FF);
  std::vector<uint32_t> palette = t.Build();
  ASSERT_EQ(palette.size(), 3u);
  EXPECT_EQ(palette[rc_lookup(t.table, 0x0000FF)], 0x0000FFu);
  EXPECT_EQ(palette[rc_lookup(t.table, 0xFFFFFF)], 0xFFFFFFu);
  EXPECT_EQ(rc_lookup(t.table, 0x000000), 0);
  // Never added: the leaf on its path, or 0 once the path leaves the tree.
  EXPECT_EQ(rc_lookup(t.table, 0xFEFEFE), rc_lookup(t.table, 0xFFFFFF));
  EXPECT_EQ(rc_lookup(t.table, 0x00FF00), 0);
}

TEST(RenderColourTable, NullTableDoesNothing) {
  int64_t n = 7;
  rc_addcolour(nullptr, 0x123456);
  EXPECT_EQ(rc_build(nullptr, &n), nullptr);
  EXPECT_EQ(rc_lookup(nullptr, 0x123456), 0);
  rc_done(nullptr);
}

// Random frames on devices of several sizes (the largest beyond the heaps'
// room): never more entries than colours, every lookup inside the palette,
// each palette colour the average of the colours that map to it.
TEST(RenderColourTable, RandomFramesStayWithinTheDevice) {
  std::srand(7);
  for (int64_t device : {1, 2, 8, 16, 255, 300}) {
    Table t(device);
    std::vector<uint32_t> colours;
    for (int i = 0; i < 4000; i++) {
      uint32_t c = (uint32_t(std::rand()) ^ (uint32_t(std::rand()) << 12)) & 0xFFFFFF;
      colours.push_back(c);
      rc_addcolour(t.table, c);
    }
    std::vector<uint32_t> palette = t.Build();
    ASSERT_GE(palette.size(), 1u);
    EXPECT_LE(int64_t(palette.size()), device < 255 ? device : 255);
    std::vector<int64_t> sum(palette.size() * 3), count(palette.size());
    for (uint32_t c : colours) {
      int64_t i = rc_lookup(t.table, c);
      ASSERT_GE(i, 0);
      ASSERT_LT(i, int64_t(palette.size()));
      sum[3 * i] += c >> 16;
      sum[3 * i + 1] += (c >> 8) & 0xFF;
      sum[3 * i + 2] += c & 0xFF;
      count[i]++;
    }
    for (size_t i = 0; i < palette.size(); i++) {
      ASSERT_GT(count[i], 0);
      int64_t r = (count[i] / 2 + sum[3 * i]) / count[i], g = (count[i] / 2 + sum[3 * i + 1]) / count[i],
              b = (count[i] / 2 + sum[3 * i + 2]) / count[i];
      EXPECT_EQ(palette[i], uint32_t((r << 16) | (g << 8) | b)) << device << " entry " << i;
    }
  }
}

}  // namespace
