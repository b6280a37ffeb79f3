// Point symbols: bitmap sizes, the drawn pixels of every kind, the cache's
// numbering and clearing, and the line segments of drawshape.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "plot/render.h"

namespace {

typedef std::set<std::pair<int, int>> Pixels;

class SymbolCache : public ::testing::Test {
 protected:
  void SetUp() override { SymPack_ClearSymbols(); }
  void TearDown() override { SymPack_ClearSymbols(); }
  static Pixels Drawn(int64_t number) {
    Pixels set;
    int n = int(SymPack_GetSymbolBitmapSizeByNumber(number));
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++)
        if (SymPack_IsSymbolBitmapBitSet(number, x, y)) set.insert({x, y});
    return set;
  }
};

TEST_F(SymbolCache, SizeWordsGiveOddSides) {
  struct Case {
    uint32_t word, side;
  } cases[] = {{0, 1}, {2, 1}, {3, 1}, {4, 3}, {6, 3}, {8, 5}, {9, 5}, {10, 5}, {11, 5}, {12, 7},
               {1000, 501}, {1001, 501}, {1004, 501}, {0xFFFFFFFF, 501}};
  for (const Case &c : cases) {
    SymPack_ClearSymbols();
    SymPack_AddSymbol(c.word, kSymbolBox);
    int64_t number = SymPack_GetSymbolNumberByType(c.word, kSymbolBox);
    EXPECT_EQ(number, 0) << c.word;
    EXPECT_EQ(SymPack_GetSymbolBitmapSizeByNumber(number), c.side) << c.word;
  }
}

TEST_F(SymbolCache, EveryKindOfFiveByFive) {
  Pixels circle = {{2, 0}, {2, 4}, {0, 2}, {4, 2}, {1, 0}, {3, 0}, {1, 4}, {3, 4}, {0, 1}, {0, 3}, {4, 1}, {4, 3}};
  Pixels diamond = {{0, 2}, {2, 0}, {4, 2}, {2, 4}, {1, 1}, {3, 1}, {3, 3}, {1, 3}};
  Pixels cross, box;
  for (int i = 0; i < 5; i++) {
    cross.insert({i, 2});
    cross.insert({2, i});
    box.insert({i, 0});
    box.insert({i, 4});
    box.insert({0, i});
    box.insert({4, i});
  }
  struct Case {
    uint32_t kind;
    Pixels pixels;
  } cases[] = {{kSymbolDefault, diamond}, {kSymbolCross, cross},     {kSymbolDiamond, diamond},
               {kSymbolBox, box},         {kSymbolCircle, circle},   {kSymbolPoint, {{2, 2}}},
               {7, diamond}};
  for (const Case &c : cases) {
    SymPack_ClearSymbols();
    SymPack_AddSymbol(10, c.kind);
    EXPECT_EQ(Drawn(0), c.pixels) << "kind " << c.kind;
  }
}

TEST_F(SymbolCache, OnePixelWhateverTheKind) {
  for (uint32_t kind = 0; kind <= 5; kind++) {
    SymPack_ClearSymbols();
    SymPack_AddSymbol(1, kind);
    EXPECT_EQ(Drawn(0), (Pixels{{0, 0}})) << kind;
  }
}

TEST_F(SymbolCache, RowsArePackedLeftmostBitFirst) {
  SymPack_AddSymbol(18, kSymbolCross);  // 9 x 9: two bytes a row
  ASSERT_EQ(SymPack_GetSymbolBitmapSizeByNumber(0), 9u);
  const uint8_t *bits = SymPack_GetSymbolBitmapBitsByNumber(0);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits[0], 0x10);                  // row 0: pixel (4, 0)
  EXPECT_EQ(bits[8], 0xFF);                  // row 4, pixels 0-7
  EXPECT_EQ(bits[9], 0x01);                  // row 4, pixel 8
  EXPECT_EQ(SymPack_IsSymbolBitmapBitSet(0, 8, 4), 1);
}

TEST_F(SymbolCache, CacheNumbersAndReuse) {
  SymPack_AddSymbol(10, kSymbolBox);
  SymPack_AddSymbol(10, kSymbolBox);
  EXPECT_EQ(SymPack_GetNumberOfSymbolBitmaps(), 1);
  SymPack_AddSymbol(7, 9);
  SymPack_AddSymbol(7, 9);
  SymPack_AddSymbol(20, kSymbolCircle);
  EXPECT_EQ(SymPack_GetNumberOfSymbolBitmaps(), 3);
  EXPECT_EQ(SymPack_GetSymbolNumberByType(10, kSymbolBox), 0);
  EXPECT_EQ(SymPack_GetSymbolNumberByType(7, 0), 1);
  EXPECT_EQ(SymPack_GetSymbolNumberByType(20, kSymbolCircle), 2);
  EXPECT_EQ(SymPack_GetSymbolBitmapSizeByNumber(2), 11u);
  // A type never drawn gets the number after the drawn ones, and no bitmap.
  EXPECT_EQ(SymPack_GetSymbolNumberByType(30, kSymbolCross), 3);
  EXPECT_EQ(SymPack_GetNumberOfSymbolBitmaps(), 3);
  EXPECT_EQ(SymPack_GetSymbolBitmapSizeByNumber(3), 0u);
  // Drawing it fills the reserved record in place.
  SymPack_AddSymbol(30, kSymbolCross);
  EXPECT_EQ(SymPack_GetSymbolNumberByType(30, kSymbolCross), 3);
  EXPECT_EQ(SymPack_GetNumberOfSymbolBitmaps(), 4);
  EXPECT_EQ(SymPack_GetSymbolBitmapSizeByNumber(3), 15u);
  EXPECT_EQ(SymPack_GetSymbolBitmapBitsByNumber(4), nullptr);
  // No such record, and pixels outside the bitmap.
  EXPECT_EQ(SymPack_GetSymbolBitmapBitsByNumber(9), nullptr);
  EXPECT_EQ(SymPack_GetSymbolBitmapSizeByNumber(-1), 0u);
  EXPECT_EQ(SymPack_IsSymbolBitmapBitSet(9, 0, 0), 0);
  EXPECT_EQ(SymPack_IsSymbolBitmapBitSet(0, 5, 0), 0);
  EXPECT_EQ(SymPack_IsSymbolBitmapBitSet(0, 0, -1), 0);
  SymPack_ClearSymbols();
  EXPECT_EQ(SymPack_GetNumberOfSymbolBitmaps(), 0);
  EXPECT_EQ(SymPack_GetSymbolBitmapSizeByNumber(0), 0u);
  EXPECT_EQ(SymPack_GetSymbolBitmapBitsByNumber(0), nullptr);
  EXPECT_EQ(SymPack_GetSymbolBitmapBitsByNumber(1), nullptr);
}

struct Segment {
  double x1, y1, x2, y2;
  RenderAttribute attribute;
};
std::vector<Segment> gSegments;
void RecordLine(RenderDevice *, double x1, double y1, double x2, double y2, RenderAttribute a) {
  gSegments.push_back({x1, y1, x2, y2, a});
}

TEST(DrawShape, SegmentsOfEveryCode) {
  RenderDevice device{};
  device.drawLine = RecordLine;
  const double h = 0.008 * double(float(15) / 10.0f), d = 0.005656 * double(float(15) / 10.0f);
  struct Case {
    uint64_t code;
    std::vector<std::pair<double, double>> path;  // consecutive points, relative to the centre
  } cases[] = {
      {kSymbolBox, {{h, h}, {h, -h}, {-h, -h}, {-h, h}, {h, h}}},
      {kSymbolCircle, {{0, h}, {d, d}, {h, 0}, {d, -d}, {0, -h}, {-d, -d}, {-h, 0}, {-d, d}, {0, h}}},
      {kSymbolDiamond, {{0, h}, {h, 0}, {0, -h}, {-h, 0}, {0, h}}},
      {kSymbolPoint, {{0, h}, {h, 0}, {0, -h}, {-h, 0}, {0, h}}},
  };
  for (const Case &c : cases) {
    gSegments.clear();
    drawshape(&device, 0.25, -0.5, (c.code << kAttrSymbolShift) | 0xABCDEF | kAttrNoColour, 15);
    ASSERT_EQ(gSegments.size(), c.path.size() - 1) << c.code;
    for (size_t i = 0; i + 1 < c.path.size(); i++) {
      EXPECT_EQ(gSegments[i].x1, 0.25 + c.path[i].first) << c.code << " " << i;
      EXPECT_EQ(gSegments[i].y1, -0.5 + c.path[i].second) << c.code << " " << i;
      EXPECT_EQ(gSegments[i].x2, 0.25 + c.path[i + 1].first) << c.code << " " << i;
      EXPECT_EQ(gSegments[i].y2, -0.5 + c.path[i + 1].second) << c.code << " " << i;
      EXPECT_EQ(gSegments[i].attribute, 0xABCDEFu | (RenderAttribute(1) << kAttrLineStyleShift));
    }
  }
  gSegments.clear();
  drawshape(&device, 0, 0, RenderAttribute(kSymbolCross) << kAttrSymbolShift, 15);
  ASSERT_EQ(gSegments.size(), 2u);
  EXPECT_EQ(gSegments[0].x1, h);
  EXPECT_EQ(gSegments[0].x2, -h);
  EXPECT_EQ(gSegments[1].y1, h);
  EXPECT_EQ(gSegments[1].y2, -h);
}

TEST(DrawShape, SizeTenBoxHasSideSixteenThousandths) {
  RenderDevice device{};
  device.drawLine = RecordLine;
  gSegments.clear();
  drawshape(&device, 0, 0, RenderAttribute(kSymbolBox) << kAttrSymbolShift, 10);
  ASSERT_EQ(gSegments.size(), 4u);
  EXPECT_NEAR(gSegments[1].x1 - gSegments[1].x2, 0.016, 1e-12);
  EXPECT_NEAR(gSegments[0].y1 - gSegments[0].y2, 0.016, 1e-12);
}

}  // namespace
