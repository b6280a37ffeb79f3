// The linked-in plot devices through their device vectors: the RGB canvas
// (lines, dashes, polygons, points, texts, clipping at the edge and far
// beyond it, rows flipped), the character grid with and without colour, the
// png device's size options, the PNG encoding read back by libpng, and the
// driver entries' refusals.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "interface/kovra_host.h"
#include "plot/plot.h"
#include "plot/plot_devices_internal.h"
#include "plot/render.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;
constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;

int64_t CountColour(const RgbCanvas &canvas, uint32_t colour) {
  int64_t n = 0;
  for (int64_t y = 0; y < canvas.height; y++)
    for (int64_t x = 0; x < canvas.width; x++) n += CanvasPixel(&canvas, x, y) == colour;
  return n;
}

int64_t CountNotWhite(const RgbCanvas &canvas) {
  return canvas.width * canvas.height - CountColour(canvas, kCanvasWhite);
}

class PngDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.kind = kDevicePng;
    ASSERT_TRUE(CanvasInit(&state.canvas, 40, 30));
    ResetLinePen(&state.pen);
    dev = DeviceVectorOf(kDevicePng);
  }
  void TearDown() override { CanvasFree(&state.canvas); }
  void Line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t attrib) {
    dev->drawLine(&state, dev, nullptr, x1, y1, x2, y2, attrib);
  }
  DeviceState state{};
  PlotDeviceVector *dev = nullptr;
};

TEST_F(PngDeviceTest, AnswersItsQueriesAndStartsWhite) {
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 2), 0);
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 4), 1);
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 5), 40);
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 6), 30);
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 7), 0);
  EXPECT_EQ(CountNotWhite(state.canvas), 0);
  EXPECT_EQ(dev->endImage(&state, dev, nullptr), 0) << "only the first frame is drawn";
}

TEST_F(PngDeviceTest, DeviceYGrowsUpwardsAndRowsAreFlipped) {
  Line(0, 0, 0, 0, kRed);
  EXPECT_EQ(CanvasPixel(&state.canvas, 0, 0), kRed);
  // Device (0, 0) is the bottom-left pixel: the last row of the image.
  const uint8_t *last = state.canvas.pixels + (29 * 40) * 3;
  EXPECT_EQ(last[0], 0xFF);
  EXPECT_EQ(last[1], 0);
  EXPECT_EQ(state.canvas.pixels[0], 0xFF) << "the top-left pixel stays white";
}

TEST_F(PngDeviceTest, LinesAreDrawnEndToEndWithTheirWidth) {
  Line(2, 5, 12, 5, kRed);
  EXPECT_EQ(CountColour(state.canvas, kRed), 11);
  for (int64_t x = 2; x <= 12; x++) EXPECT_EQ(CanvasPixel(&state.canvas, x, 5), kRed) << x;
  CanvasClear(&state.canvas, kCanvasWhite);
  // Thickness 2: three pixels wide, with square ends.
  Line(20, 3, 20, 13, kBlue | (int64_t(2) << kAttrThicknessShift));
  EXPECT_EQ(CountColour(state.canvas, kBlue), 13 * 3);
}

TEST_F(PngDeviceTest, DashedStylesLeaveGapsThatRunOnAcrossJoinedSegments) {
  int64_t dotted = kRed | (int64_t(2) << kAttrLineStyleShift);
  Line(0, 10, 39, 10, dotted);
  int64_t drawn = CountColour(state.canvas, kRed);
  EXPECT_GT(drawn, 10);
  EXPECT_LT(drawn, 30);
  // Forty one-pixel segments joined end to end draw the same pattern as one line.
  CanvasClear(&state.canvas, kCanvasWhite);
  ResetLinePen(&state.pen);
  for (int64_t x = 0; x < 39; x++) Line(x, 10, x + 1, 10, dotted);
  EXPECT_LT(CountColour(state.canvas, kRed), 30);
}

TEST_F(PngDeviceTest, LinesFarOffTheCanvasAreClippedNotWalked) {
  struct Case {
    int64_t x1, y1, x2, y2;
    int64_t expected;
  } cases[] = {
      {kMin, 5, kMax, 5, 40},             // across the whole width
      {-1000000000000, 7, 1000000000000, 7, 40},
      {5, kMin, 5, kMax, 30},             // the whole height
      {-50, -50, -10, -10, 0},            // wholly outside
      {100, 100, 200, 100, 0},
      {kMax, kMax, kMax, kMax, 0},
  };
  for (const Case &c : cases) {
    CanvasClear(&state.canvas, kCanvasWhite);
    ResetLinePen(&state.pen);
    Line(c.x1, c.y1, c.x2, c.y2, kRed);
    EXPECT_EQ(CountColour(state.canvas, kRed), c.expected) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
  // A wide line keeps its rows up to the top edge.
  CanvasClear(&state.canvas, kCanvasWhite);
  Line(5, -100, 5, 100, kRed | (int64_t(2) << kAttrThicknessShift));
  EXPECT_EQ(CountColour(state.canvas, kRed), 30 * 3);
  // Cut at the left edge, a slanting line keeps its course: y = (x + 20) / 2.
  for (auto [from, to] : std::vector<std::pair<int64_t, int64_t>>{{-20, 20}, {20, -20}}) {
    CanvasClear(&state.canvas, kCanvasWhite);
    ResetLinePen(&state.pen);
    Line(from, (from + 20) / 2, to, (to + 20) / 2, kRed);
    for (int64_t x : {0, 6, 10, 20}) EXPECT_EQ(CanvasPixel(&state.canvas, x, (x + 20) / 2), kRed) << x;
    EXPECT_EQ(CountColour(state.canvas, kRed), 21);
  }
}

TEST_F(PngDeviceTest, PolygonsFillHalfOpenAndClipAtTheEdge) {
  struct Case {
    std::vector<int64_t> x, y;
    int64_t expected;
  } cases[] = {
      {{0, 10, 10, 0}, {0, 0, 10, 10}, 100},            // a square of 10 x 10 pixels
      {{10, 20, 20, 10}, {0, 0, 10, 10}, 100},          // its neighbour: no pixel twice
      {{-100, 100, 100, -100}, {-100, -100, 100, 100}, 1200},  // covers the canvas
      {{kMin / 2, kMax / 2, 0}, {-5, -5, kMax / 2}, -1},  // huge: must end, fills something
      {{0, 10, 0}, {0, 0, 0}, 0},                        // degenerate
      {{50, 60, 60}, {50, 50, 60}, 0},                   // off the canvas
      {{5, 10, 5, 0}, {0, 5, 10, 5}, 50},                // a diamond: its side vertices count once
  };
  for (const Case &c : cases) {
    CanvasClear(&state.canvas, kCanvasWhite);
    std::vector<int64_t> x = c.x, y = c.y;
    dev->drawPolygon(&state, dev, nullptr, int64_t(x.size()), x.data(), y.data(), kBlue);
    if (c.expected >= 0)
      EXPECT_EQ(CountColour(state.canvas, kBlue), c.expected) << x[0] << "," << y[0];
    else
      EXPECT_GT(CountColour(state.canvas, kBlue), 0);
  }
  CanvasClear(&state.canvas, kCanvasWhite);
  std::vector<int64_t> x{0, 10, 10, 0}, y{0, 0, 10, 10};
  dev->drawPolygon(&state, dev, nullptr, 4, x.data(), y.data(), kBlue);
  x = {10, 20, 20, 10};
  dev->drawPolygon(&state, dev, nullptr, 4, x.data(), y.data(), kRed);
  EXPECT_EQ(CountColour(state.canvas, kBlue), 100);
  EXPECT_EQ(CountColour(state.canvas, kRed), 100);
}

TEST_F(PngDeviceTest, WithoutColourNothingIsDrawn) {
  int64_t hiding = kRed | int64_t(kAttrNoColour);
  std::vector<int64_t> x{0, 10, 10, 0}, y{0, 0, 10, 10};
  dev->drawPolygon(&state, dev, nullptr, 4, x.data(), y.data(), hiding);
  Line(0, 0, 30, 20, hiding);
  dev->drawPoint(&state, dev, nullptr, 20, 15, hiding, 10);
  EXPECT_EQ(CountNotWhite(state.canvas), 0);
}

TEST_F(PngDeviceTest, PointsAreDrawnAsTheirSymbols) {
  // 0.4 x 30 = 12 pixels to a scene unit: size 500 gives a half size of 0.4 x 12.
  std::vector<std::string> shapes;
  for (int symbol = kSymbolDefault; symbol <= kSymbolPoint; symbol++) {
    CanvasClear(&state.canvas, kCanvasWhite);
    dev->drawPoint(&state, dev, nullptr, 20, 15, kRed | (int64_t(symbol) << kAttrSymbolShift), 500);
    std::string shape;
    for (int64_t y = 10; y <= 20; y++)
      for (int64_t x = 15; x <= 25; x++) shape += CanvasPixel(&state.canvas, x, y) == kRed ? '#' : '.';
    EXPECT_GT(CountColour(state.canvas, kRed), 4) << symbol;
    shapes.push_back(shape);
  }
  EXPECT_NE(shapes[kSymbolCross], shapes[kSymbolBox]);
  EXPECT_NE(shapes[kSymbolBox], shapes[kSymbolCircle]);
  EXPECT_NE(shapes[kSymbolCross], shapes[kSymbolDiamond]);
  EXPECT_EQ(shapes[kSymbolDefault], shapes[kSymbolDiamond]);
  // The box's corners are on, its centre is off.
  CanvasClear(&state.canvas, kCanvasWhite);
  dev->drawPoint(&state, dev, nullptr, 20, 15, kRed | (int64_t(kSymbolBox) << kAttrSymbolShift), 500);
  EXPECT_EQ(CanvasPixel(&state.canvas, 20, 15), kCanvasWhite);
  EXPECT_EQ(CanvasPixel(&state.canvas, 25, 20), kRed);
  EXPECT_EQ(CanvasPixel(&state.canvas, 15, 10), kRed);
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

class PngTextTest : public PngDeviceTest {
 protected:
  void SetUp() override {
    state.kind = kDevicePng;
    ASSERT_TRUE(CanvasInit(&state.canvas, 200, 100));
    dev = DeviceVectorOf(kDevicePng);
  }
  void Extents(const char *text, int64_t alignment, int64_t degrees, int64_t box[4]) {
    dev->getTextExtents(&state, dev, nullptr, 100, 50, text, alignment, 0, 0, degrees, &box[0], &box[1], &box[2],
                        &box[3]);
  }
};

TEST_F(PngTextTest, AlignmentPlacesTheBoxAgainstThePoint) {
  int64_t box[4];
  Extents("Kovra", kAlignRight, 0, box);
  EXPECT_LE(box[0], 100);
  EXPECT_GE(box[0], 99);
  EXPECT_GT(box[2], 120);
  Extents("Kovra", kAlignLeft, 0, box);
  EXPECT_GE(box[2], 100);
  EXPECT_LE(box[2], 101);
  EXPECT_LT(box[0], 80);
  Extents("Kovra", kAlignAbove, 0, box);
  EXPECT_GE(box[1], 49);
  EXPECT_LE(box[1], 50);
  Extents("Kovra", kAlignBelow, 0, box);
  EXPECT_GE(box[3], 50);
  EXPECT_LE(box[3], 51);
  Extents("Kovra", 0, 0, box);
  EXPECT_NEAR((box[0] + box[2]) / 2.0, 100, 1);
  EXPECT_NEAR((box[1] + box[3]) / 2.0, 50, 1);
  int64_t wide = box[2] - box[0], high = box[3] - box[1];
  EXPECT_GT(wide, high);
  Extents("Kovra", 0, 90, box);
  EXPECT_NEAR(box[3] - box[1], wide, 2) << "turned a quarter, the box stands up";
  EXPECT_NEAR(box[2] - box[0], high, 2);
  Extents("", 0, 0, box);
  EXPECT_LE(box[2] - box[0], 1);
}

TEST_F(PngTextTest, TextIsDrawnInsideItsMeasuredBox) {
  for (int64_t degrees : {0, 90}) {
    CanvasClear(&state.canvas, kCanvasWhite);
    int64_t box[4];
    Extents("Wave", kAlignRight | kAlignAbove, degrees, box);
    dev->drawText(&state, dev, nullptr, 100, 50, "Wave", kAlignRight | kAlignAbove, 0, 0, degrees);
    int64_t inside = 0, outside = 0;
    for (int64_t y = 0; y < 100; y++)
      for (int64_t x = 0; x < 200; x++) {
        if (CanvasPixel(&state.canvas, x, y) == kCanvasWhite) continue;
        (x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3] ? inside : outside)++;
      }
    EXPECT_GT(inside, 20) << degrees;
    EXPECT_EQ(outside, 0) << degrees;
  }
}

// Texts are UTF-8; a byte that starts no complete sequence stands for itself
// (Latin-1), and a sequence cut short by the text's end reads no further.
TEST_F(PngTextTest, TextsAreReadAsUtf8WithStrayBytesAsLatin1) {
  struct Case {
    const char *text, *same;
  } cases[] = {
      {"caf\xc3\xa9", "caf\xe9"},
      {"x\xe2\x82", "x\xc3\xa2\xc2\x82"},
      {"\xf0\x9f\x98", "\xc3\xb0\xc2\x9f\xc2\x98"},
  };
  for (const Case &c : cases) {
    char text[16] = {0}, same[16] = {0};
    snprintf(text, sizeof text, "%s", c.text);
    snprintf(same, sizeof same, "%s", c.same);
    int64_t a[4], b[4];
    Extents(text, kAlignRight, 0, a);
    Extents(same, kAlignRight, 0, b);
    EXPECT_EQ(a[2] - a[0], b[2] - b[0]) << c.same;
  }
  int64_t accented[4], plain[4];
  Extents("caf\xc3\xa9", kAlignRight, 0, accented);
  Extents("cafe\xcc", kAlignRight, 0, plain);
  EXPECT_NE(accented[2] - accented[0], plain[2] - plain[0]) << "two bytes of one letter are not two letters";
}

TEST_F(PngTextTest, TextOffTheCanvasAndEmptyTextsDrawNothing) {
  dev->drawText(&state, dev, nullptr, kMax, kMin, "far away", 0, 0, 0, 0);
  dev->drawText(&state, dev, nullptr, 100, 50, "", 0, 0, 0, 0);
  dev->drawText(&state, dev, nullptr, -1000, 50, "left of it", kAlignLeft, 0, 0, 0);
  EXPECT_EQ(CountNotWhite(state.canvas), 0);
}

TEST(PngFonts, PlotFontsChooseTheirFaceAndSize) {
  PlotFont times{const_cast<char *>("TIMES"), const_cast<char *>("bold"), 12};
  PlotFont courier{const_cast<char *>("courier"), const_cast<char *>("oblique"), 0};
  PlotFont symbol{const_cast<char *>("symbol"), const_cast<char *>(""), 20};
  PlotFont sans{const_cast<char *>("helvetica"), const_cast<char *>("boldoblique"), 10};
  PlotFont italic{const_cast<char *>("times"), const_cast<char *>("Italic"), 10};
  PlotFont *fonts[] = {&times, &courier, &symbol, &sans, &italic};
  PlotRecord plot{};
  plot.fontCount = 5;
  plot.fonts = fonts;
  struct Case {
    int64_t font;
    const char *file;
    double pixels;
    bool symbol;
  } cases[] = {
      {0, "NimbusSans-Regular.otf", 10 * 4.0 / 3, false},
      {1, "NimbusRoman-Bold.otf", 16, false},
      {2, "NimbusMonoPS-Italic.otf", 10 * 4.0 / 3, false},
      {3, "StandardSymbolsPS.otf", 20 * 4.0 / 3, true},
      {4, "NimbusSans-BoldItalic.otf", 10 * 4.0 / 3, false},
      {5, "NimbusRoman-Italic.otf", 10 * 4.0 / 3, false},
      {6, "NimbusSans-Regular.otf", 10 * 4.0 / 3, false},
      {-1, "NimbusSans-Regular.otf", 10 * 4.0 / 3, false},
  };
  for (const Case &c : cases) {
    DeviceFont f = ResolveDeviceFont(&plot, c.font);
    EXPECT_STREQ(f.file, c.file) << c.font;
    EXPECT_DOUBLE_EQ(f.pixels, c.pixels) << c.font;
    EXPECT_EQ(f.symbol, c.symbol) << c.font;
  }
  // Every face the fonts name is there to draw with.
  for (const Case &c : cases) {
    DeviceFont f = ResolveDeviceFont(&plot, c.font);
    TextBox box;
    EXPECT_EQ(MeasureCanvasText(f, "abc", 0, 0, 0, 0, &box), nullptr) << f.file;
    EXPECT_GT(box.urx - box.llx, 3) << f.file;
  }
}

TEST(PngFonts, AMissingFaceIsReportedWithItsName) {
  SetCanvasFontDirectoryForTesting("/nonexistent-font-directory");
  DeviceFont f{"NimbusSans-Regular.otf", 13, false};
  TextBox box;
  const char *failure = MeasureCanvasText(f, "abc", 0, 0, 0, 0, &box);
  SetCanvasFontDirectoryForTesting(nullptr);
  ASSERT_NE(failure, nullptr);
  EXPECT_STREQ(failure, "could not load the plot font NimbusSans-Regular.otf");
  EXPECT_EQ(MeasureCanvasText(f, "abc", 0, 0, 0, 0, &box), nullptr);
}

// ---------------------------------------------------------------------------
// PNG encoding
// ---------------------------------------------------------------------------

TEST(PngEncoding, TheImageReadsBackPixelForPixel) {
  RgbCanvas canvas;
  ASSERT_TRUE(CanvasInit(&canvas, 7, 5));
  CanvasSetPixel(&canvas, 0, 0, kRed);
  CanvasSetPixel(&canvas, 6, 4, kBlue);
  CanvasSetPixel(&canvas, 3, 2, 0x123456);
  size_t size = 0;
  uint8_t *bytes = EncodeCanvasPng(&canvas, &size);
  ASSERT_NE(bytes, nullptr);
  ASSERT_GT(size, 8u);
  EXPECT_EQ(memcmp(bytes, "\x89PNG\r\n\x1a\n", 8), 0);
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes, size));
  image.format = PNG_FORMAT_RGB;
  EXPECT_EQ(image.width, 7u);
  EXPECT_EQ(image.height, 5u);
  std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(memcmp(decoded.data(), canvas.pixels, decoded.size()), 0);
  free(bytes);
  CanvasFree(&canvas);
}

TEST(PngEncoding, CanvasSizesOutsideTheLimitsAreRefused) {
  RgbCanvas canvas;
  for (auto [w, h] : std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {10, 0}, {-1, 5}, {8193, 10}, {10, 8193}}) {
    EXPECT_FALSE(CanvasInit(&canvas, w, h)) << w << "x" << h;
    EXPECT_EQ(canvas.pixels, nullptr);
    size_t size = 1;
    EXPECT_EQ(EncodeCanvasPng(&canvas, &size), nullptr);
    EXPECT_EQ(size, 0u);
  }
  ASSERT_TRUE(CanvasInit(&canvas, 1, 1));
  CanvasFree(&canvas);
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

TEST(PngOptions, WidthAndHeightFromThePlotOptions) {
  struct Case {
    const char *options;
    int64_t width, height;
    const char *bad;  // null when accepted
  } cases[] = {
      {nullptr, 640, 480, nullptr},
      {"", 640, 480, nullptr},
      {"width=800,height=600", 800, 600, nullptr},
      {" WIDTH = 100 , Height=7", 100, 7, nullptr},
      {"portrait,noborder,width=300", 300, 480, nullptr},
      {"height=1,width=8192", 8192, 1, nullptr},
      {"widths=5", 640, 480, nullptr},
      {"width=0", 0, 0, "width=0"},
      {"width=abc", 0, 0, "width=abc"},
      {"height=8193", 0, 0, "height=8193"},
      {"width=", 0, 0, "width="},
      {"width=-5", 0, 0, "width=-5"},
      {"width=10,height=99999999999999999999", 0, 0, "height=99999999999999999999"},
      {"width=1e3", 0, 0, "width=1e3"},
      {"width=+5", 0, 0, "width=+5"},
      {"height=5 px", 0, 0, "height=5 px"},
      {"width=5=6", 0, 0, "width=5=6"},
      {",,,width=30,,height=20,", 30, 20, nullptr},
      {"height = 007", 640, 7, nullptr},
  };
  for (const Case &c : cases) {
    int64_t w = -1, h = -1;
    char bad[64];
    const char *refusal = ParsePngPlotOptions(c.options, &w, &h, bad, sizeof bad);
    if (c.bad == nullptr) {
      EXPECT_EQ(refusal, nullptr) << c.options;
      EXPECT_EQ(w, c.width) << c.options;
      EXPECT_EQ(h, c.height) << c.options;
    } else {
      ASSERT_NE(refusal, nullptr) << c.options;
      EXPECT_STREQ(bad, c.bad);
      EXPECT_STREQ(refusal, "invalid png plot size %s (width and height are whole numbers from 1 to 8192)");
    }
  }
}

// The refusal reaches the driver's error function before anything is written.
std::string gDriverMessage;
std::string gWritten;
void RecordDriverError(const char *text) {
  gDriverMessage = text;
  userror(text);
}
int RecordByte(void *, int byte) {
  gWritten += char(byte);
  return 1;
}

TEST(PngDriver, BadSizesAreRefusedThroughTheDriverError) {
  gDriverMessage.clear();
  gWritten.clear();
  PlotRecord plot{};
  plot.dimension = 2;
  int code = RunTrapped([&] {
    PngPlotDriverEntry("png", nullptr, nullptr, "width=0", RecordByte, 2, &plot, "terminal", 25, 80, nullptr,
                       RecordDriverError);
  });
  EXPECT_NE(code, 0);
  EXPECT_EQ(gDriverMessage, "invalid png plot size width=0 (width and height are whole numbers from 1 to 8192)");
  EXPECT_EQ(gWritten, "");
}

// ---------------------------------------------------------------------------
// Character grids
// ---------------------------------------------------------------------------

class CharDeviceTest : public ::testing::Test {
 protected:
  void Make(DeviceKind kind, int64_t w, int64_t h) {
    state.kind = kind;
    state.grid.width = w;
    state.grid.height = h;
    cells.assign(size_t(w * h), ' ');
    colours.assign(size_t(w * h), 0);
    state.grid.cells = cells.data();
    state.grid.colours = kind == kDeviceColourChar ? colours.data() : nullptr;
    dev = DeviceVectorOf(kind);
  }
  void SetUp() override { Make(kDeviceChar, 12, 5); }
  void ClearGridCells() { std::fill(cells.begin(), cells.end(), ' '); }
  std::string Rows() {
    gWritten.clear();
    WriteCharGrid(&state.grid, RecordByte);
    return gWritten;
  }
  DeviceState state{};
  std::vector<char> cells;
  std::vector<uint32_t> colours;
  PlotDeviceVector *dev = nullptr;
};

TEST_F(CharDeviceTest, LinesAreDrawnWithCharactersOfTheirSlope) {
  // Cells are twice as tall as wide: two columns to a row looks diagonal.
  dev->drawLine(&state, dev, nullptr, 0, 0, 5, 0, 0);
  dev->drawLine(&state, dev, nullptr, 6, 0, 6, 4, 0);
  dev->drawLine(&state, dev, nullptr, 7, 0, 11, 2, 0);
  dev->drawLine(&state, dev, nullptr, 0, 4, 4, 2, 0);
  dev->drawLine(&state, dev, nullptr, 7, 4, 8, 3, 0);
  EXPECT_EQ(Rows(), "\\\\    ||\n"
                    "  \\\\  | |\n"
                    "    \\ |   //\n"
                    "      | //\n"
                    "------|/\n");
}

TEST_F(CharDeviceTest, FarLinesAreClippedAndPolygonsOutlined) {
  dev->drawLine(&state, dev, nullptr, kMin, 2, kMax, 2, 0);
  EXPECT_EQ(Rows(), "\n\n------------\n\n\n");
  Make(kDeviceChar, 12, 5);
  std::vector<int64_t> x{1, 6, 6, 1}, y{0, 0, 3, 3};
  dev->drawPolygon(&state, dev, nullptr, 4, x.data(), y.data(), 0);
  EXPECT_EQ(Rows(), "\n"
                    " |-----\n"
                    " |    |\n"
                    " |    |\n"
                    " |----|\n");
}

TEST_F(CharDeviceTest, PointsShowTheirSymbolAndTextsTheirAlignment) {
  for (int symbol = kSymbolDefault; symbol <= kSymbolPoint; symbol++)
    dev->drawPoint(&state, dev, nullptr, symbol, 4, int64_t(symbol) << kAttrSymbolShift, 10);
  dev->drawText(&state, dev, nullptr, 6, 3, "abc", kAlignRight, 0, 0, 0);
  dev->drawText(&state, dev, nullptr, 6, 2, "abc", kAlignLeft, 0, 0, 0);
  dev->drawText(&state, dev, nullptr, 6, 1, "abcd", 0, 0, 0, 0);
  dev->drawText(&state, dev, nullptr, 11, 3, "xyz", 0, 0, 0, 90);
  dev->drawText(&state, dev, nullptr, 0, 0, "caf\xc3\xa9", kAlignRight, 0, 0, 0);
  EXPECT_EQ(Rows(), "*+*#o.     x\n"
                    "      abc  y\n"
                    "   abc     z\n"
                    "    abcd\n"
                    "caf?\n");
  int64_t box[4];
  dev->getTextExtents(&state, dev, nullptr, 6, 3, "abc", kAlignLeft | kAlignBelow, 0, 0, 0, &box[0], &box[1], &box[2],
                      &box[3]);
  EXPECT_EQ(std::vector<int64_t>(box, box + 4), (std::vector<int64_t>{3, 2, 6, 3}));
  dev->getTextExtents(&state, dev, nullptr, 6, 3, "abc", kAlignAbove, 0, 0, 90, &box[0], &box[1], &box[2], &box[3]);
  EXPECT_EQ(std::vector<int64_t>(box, box + 4), (std::vector<int64_t>{6, 3, 7, 6}));
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 5), 12);
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 6), 5);
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 2), 0);
}

TEST_F(CharDeviceTest, ColourCellsCarryAnsiColoursAndBlackKeepsTheDefault) {
  Make(kDeviceColourChar, 6, 2);
  dev->drawLine(&state, dev, nullptr, 0, 1, 1, 1, 0xFF0000);
  dev->drawLine(&state, dev, nullptr, 2, 1, 2, 1, 0x0000CC);
  dev->drawLine(&state, dev, nullptr, 3, 1, 3, 1, 0x000000);
  dev->drawText(&state, dev, nullptr, 0, 0, "ok", kAlignRight, 0x00FF00, 0, 0);
  EXPECT_EQ(Rows(), "\x1b[91m--\x1b[34m-\x1b[39m-\n"
                    "\x1b[92mok\x1b[0m\n");
  EXPECT_EQ(dev->endImage(&state, dev, nullptr), 1) << "every frame of an animation is written";
}

TEST_F(CharDeviceTest, LettersStayAboveTheLinesAndPointsDrawnAcrossThem) {
  Make(kDeviceColourChar, 8, 3);
  dev->drawText(&state, dev, nullptr, 2, 1, "a b", kAlignRight, 0x00FF00, 0, 0);
  dev->drawText(&state, dev, nullptr, 7, 1, "xy", 0, 0x00FF00, 0, 90);  // turned: x above y
  dev->drawLine(&state, dev, nullptr, 0, 1, 7, 1, 0xFF0000);
  dev->drawPoint(&state, dev, nullptr, 2, 1, int64_t(kSymbolBox) << kAttrSymbolShift, 10);
  dev->drawLine(&state, dev, nullptr, 3, 0, 3, 2, 0xFF0000);
  // A later text still replaces an earlier one.
  dev->drawText(&state, dev, nullptr, 6, 0, "Z", kAlignRight, 0x00FF00, 0, 0);
  EXPECT_EQ(Rows(), "   \x1b[91m|\x1b[0m\n"
                    "\x1b[91m--\x1b[92ma b\x1b[91m--\x1b[92mx\x1b[0m\n"
                    "   \x1b[91m|  \x1b[92mZy\x1b[0m\n");
}

TEST_F(CharDeviceTest, PositionsInSubcellsRoundToTheirCells) {
  Make(kDeviceChar, 12, 5);
  state.grid.unit = kCharSubcells;
  const int64_t u = kCharSubcells, half = kCharSubcells / 2;
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 5), 12 * u);
  EXPECT_EQ(dev->queryDevice(&state, dev, nullptr, 6), 5 * u);
  struct Case {
    int64_t x, y;
    const char *rows;
  } cases[] = {
      {0, 0, "\n\n\n\n*\n"},
      {half - 1, half - 1, "\n\n\n\n*\n"},
      {half, half, "\n\n\n *\n\n"},  // a half cell rounds up, as trunc(p + 0.5) does
      {3 * u + half, 4 * u - half + 1, "    *\n\n\n\n\n"},
      {-half - 1, 0, "\n\n\n\n*\n"},  // trunc goes towards 0
      {-u - half - 1, 0, "\n\n\n\n\n"},
      {kMax, kMin, "\n\n\n\n\n"},
  };
  for (const Case &c : cases) {
    ClearGridCells();
    dev->drawPoint(&state, dev, nullptr, c.x, c.y, 0, 10);
    EXPECT_EQ(Rows(), c.rows) << c.x << "," << c.y;
  }
  ClearGridCells();
  dev->drawLine(&state, dev, nullptr, half - 1, 2 * u - half + 1, 5 * u + half - 1, 2 * u + half - 1, 0);
  EXPECT_EQ(Rows(), "\n\n------\n\n\n");
  int64_t box[4];
  dev->getTextExtents(&state, dev, nullptr, 6 * u + 7, 3 * u - 7, "abc", kAlignLeft | kAlignBelow, 0, 0, 0, &box[0],
                      &box[1], &box[2], &box[3]);
  EXPECT_EQ(std::vector<int64_t>(box, box + 4), (std::vector<int64_t>{3 * u, 2 * u, 6 * u, 3 * u}));
  ClearGridCells();
  dev->drawText(&state, dev, nullptr, 6 * u + 7, 3 * u - 7, "abc", kAlignLeft | kAlignBelow, 0, 0, 0);
  EXPECT_EQ(Rows(), "\n\n   abc\n\n\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Printing through PrintPlot, and the reference images
// ---------------------------------------------------------------------------

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "interface/hostapi.h"
#include "plot_records_support.h"

namespace {

std::string gPrinted;
std::string gPrintError;
int CollectByte(void *, int byte) {
  gPrinted += char(byte);
  return 1;
}
void CollectError(void *, const char *message) { gPrintError = message != nullptr ? message : ""; }

void InstallNamesOnce() {
  static bool installed = false;
  if (!installed) InstallPredefinedNames(0);
  installed = true;
}

struct IFVarsDeleter {
  void operator()(IFVars *v) const { deleteIFVars(v); }
};

// Prints the plot structure's text (a PLOT or PLOT3D call) on a device;
// answers PrintPlot's result, the bytes in gPrinted and any message in
// gPrintError.
int Print(const char *device, int dimension, const std::string &plot, const char *options = nullptr,
          int64_t width = 80, int64_t height = 25) {
  std::unique_ptr<IFVars, IFVarsDeleter> vars(newIFVars());
  snprintf(vars->plotdevice, sizeof vars->plotdevice, "%s", device);
  vars->plotoutput[0] = '\0';
  free(vars->plotoptions);
  vars->plotoptions = options != nullptr ? strdup(options) : nullptr;
  vars->screenwidth = width;
  vars->screenheight = height;
  vars->ansi = 1;
  gPrinted.clear();
  gPrintError.clear();
  DAG structure = plot_test::Parse(plot);
  return PrintPlot(DagOp(structure, 2), CollectByte, CollectError, nullptr, vars.get(), dimension, nullptr);
}

// The build tree (the test program lives in its tests/ folder) and the
// source tree it was configured from.
std::string BuildDirectory() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, size_t(n));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/'));
}

std::string SourceDirectory() {
  std::ifstream cache(BuildDirectory() + "/CMakeCache.txt");
  std::string line;
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  while (std::getline(cache, line))
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  return "";
}

struct Image {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool DecodePng(const std::string &bytes, Image *image, std::string *why) {
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    *why = png.message;
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  image->width = png.width;
  image->height = png.height;
  image->rgb.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
    *why = png.message;
    return false;
  }
  return true;
}

// The tolerance of the reference images: a per-channel mean difference of
// at most 1, and at most 0.5 % of the pixels off by more than 48 in some
// channel. Answers "" when the images agree, else why they do not.
std::string CompareImages(const Image &got, const Image &want) {
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " instead of " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  double sum[3] = {0, 0, 0};
  int64_t off = 0, pixels = got.width * got.height;
  for (int64_t i = 0; i < pixels; i++) {
    int worst = 0;
    for (int c = 0; c < 3; c++) {
      int d = std::abs(int(got.rgb[size_t(3 * i + c)]) - int(want.rgb[size_t(3 * i + c)]));
      sum[c] += d;
      worst = std::max(worst, d);
    }
    off += worst > 48;
  }
  for (int c = 0; c < 3; c++) {
    double mean = pixels == 0 ? 0 : sum[c] / double(pixels);
    if (mean > 1) return "mean difference " + std::to_string(mean) + " in channel " + std::to_string(c);
  }
  if (double(off) > 0.005 * double(pixels)) return std::to_string(off) + " pixels off by more than 48";
  return "";
}

// pngcheck's verdict on a file: "" when it passes.
std::string PngCheck(const std::string &path) {
  std::string command = "pngcheck -q '" + path + "' 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "pngcheck could not be started";
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "pngcheck is not installed (scripts/setup.sh installs it)";
  if (status != 0) return "pngcheck: " + output;
  return "";
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

Image Flat(int64_t w, int64_t h, uint8_t value) {
  Image image;
  image.width = w;
  image.height = h;
  image.rgb.assign(size_t(w * h * 3), value);
  return image;
}

}  // namespace

TEST(PlotReferenceChecker, ToleratesSmallDifferencesOnly) {
  Image base = Flat(100, 100, 128);
  struct Case {
    const char *what;
    int64_t offPixels;
    int delta;
    bool agrees;
  } cases[] = {
      {"identical", 0, 0, true},
      {"every pixel off by 1", 10000, 1, true},
      {"every pixel off by 2", 10000, 2, false},
      {"50 pixels off by 100", 50, 100, true},
      {"51 pixels off by 100", 51, 100, false},
      {"60 pixels off by 48", 60, 48, true},
      {"200 pixels off by 20", 200, 20, true},
  };
  for (const Case &c : cases) {
    Image other = base;
    for (int64_t i = 0; i < c.offPixels; i++) other.rgb[size_t(3 * i + 1)] = uint8_t(128 + c.delta);
    EXPECT_EQ(CompareImages(other, base).empty(), c.agrees) << c.what << ": " << CompareImages(other, base);
  }
  EXPECT_FALSE(CompareImages(Flat(100, 99, 128), base).empty());
}

TEST(PlotReferenceChecker, PngcheckPassesOurImagesAndRefusesDamagedOnes) {
  RgbCanvas canvas;
  ASSERT_TRUE(CanvasInit(&canvas, 16, 8));
  CanvasSetPixel(&canvas, 3, 3, kRed);
  size_t size = 0;
  uint8_t *bytes = EncodeCanvasPng(&canvas, &size);
  ASSERT_NE(bytes, nullptr);
  std::string image(reinterpret_cast<char *>(bytes), size);
  free(bytes);
  CanvasFree(&canvas);
  std::string dir = BuildDirectory() + "/plot_reference";
  mkdir(dir.c_str(), 0777);
  WriteFile(dir + "/checker_good.png", image);
  EXPECT_EQ(PngCheck(dir + "/checker_good.png"), "");
  std::string damaged = image;
  damaged[damaged.size() / 2] ^= 0x5A;  // a CRC no longer matches
  WriteFile(dir + "/checker_damaged.png", damaged);
  EXPECT_NE(PngCheck(dir + "/checker_damaged.png"), "");
  Image decoded;
  std::string why;
  EXPECT_FALSE(DecodePng(damaged.substr(0, 40), &decoded, &why));
}

TEST(PlotDevicesPrinting, RenderErrorsReachThePrinterFormatted) {
  // A device raising through _userror2 while the renderer runs: the printer's
  // caller sees the formatted message, not its template.
  struct Failing {
    static int64_t Query(void *, PlotDeviceVector *, KovraPlot, int64_t) { _userror2("device %s failed", "query"); }
  };
  InstallNamesOnce();
  PlotDeviceVector dev{};
  dev.queryDevice = Failing::Query;
  MemoryArea *area = area_create(0, "plot");
  DAG operands = plot_test::Operands("CURVES([[0, 0], [1, 1]])");
  PlotRecord *plot = nullptr;
  {
    PlotLock lock;
    plot = ConvertPlot(operands, 2, area);
  }
  PlotHandle *handle = NewPlotHandle(plot, area);
  const char *result = PlotRender(handle, &dev, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "device query failed");
  PlotDispose(handle);
}

TEST(PlotDevicesPrinting, PrintPlotRefusesBadPngSizesAndWritesNothing) {
  InstallNamesOnce();
  EXPECT_EQ(Print("png", 2, "PLOT(CURVES([[0, 0], [1, 1]]))", "width=5,height=0"), 0);
  EXPECT_EQ(gPrintError, "invalid png plot size height=0 (width and height are whole numbers from 1 to 8192)");
  EXPECT_EQ(gPrinted, "");
}

// The reference set: 2-D and 3-D plots printed on the png device, each
// checked by pngcheck, decoded and compared with its committed image within
// the tolerance; character plots compared byte for byte. The rendered set
// stays in the build tree (plot_reference/) for a person to look at; with
// KOVRA_PLOT_REFERENCE_UPDATE=1 it is also written over the committed set,
// which is then to be looked at, image by image, before it is committed.
namespace {

std::string Number(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// [[z, ...], ...] of f on an n x n grid over [-3, 3]^2.
std::string GridValues(int n, double (*f)(double, double)) {
  std::string text = "[";
  for (int i = 0; i < n; i++) {
    text += i ? ",[" : "[";
    for (int j = 0; j < n; j++) {
      double x = -3 + 6.0 * i / (n - 1), y = -3 + 6.0 * j / (n - 1);
      text += (j ? "," : "") + Number(f(x, y));
    }
    text += "]";
  }
  return text + "]";
}

// [[[x, y, z], ...], ...] of a twisted band.
std::string MeshValues(int n) {
  std::string text = "[";
  for (int i = 0; i < n; i++) {
    text += i ? ",[" : "[";
    for (int j = 0; j < n; j++) {
      double u = 6.283185307 * i / (n - 1), v = -1 + 2.0 * j / (n - 1);
      double x = (2 + v / 2 * std::cos(u / 2)) * std::cos(u), y = (2 + v / 2 * std::cos(u / 2)) * std::sin(u);
      double z = v / 2 * std::sin(u / 2);
      text += std::string(j ? "," : "") + "[" + Number(x) + "," + Number(y) + "," + Number(z) + "]";
    }
    text += "]";
  }
  return text + "]";
}

std::string IsoValues(int n) {
  std::string text = "[";
  for (int i = 0; i < n; i++) {
    text += i ? ",[" : "[";
    for (int j = 0; j < n; j++) {
      text += j ? ",[" : "[";
      for (int k = 0; k < n; k++) {
        double x = -1 + 2.0 * i / (n - 1), y = -1 + 2.0 * j / (n - 1), z = -1 + 2.0 * k / (n - 1);
        text += std::string(k ? "," : "") + "[" + Number(x) + "," + Number(y) + "," + Number(z) + "," +
                Number(x * x + 2 * y * y + z * z - 0.8) + "]";
      }
      text += "]";
    }
    text += "]";
  }
  return text + "]";
}

double Wave(double x, double y) { return std::sin(x) * std::cos(y); }

std::string Curve(double (*f)(double), const char *options) {
  std::string text = "CURVES([";
  for (int i = 0; i <= 40; i++) {
    double x = -3 + 6.0 * i / 40;
    text += std::string(i ? "," : "") + "[" + Number(x) + "," + Number(f(x)) + "]";
  }
  return text + "]" + options + ")";
}
double Sine(double x) { return std::sin(x); }
double Cosine(double x) { return std::cos(x); }

struct ReferenceCase {
  std::string name;
  const char *device;  // "png", or "char" / "colorchar" (compared byte for byte)
  int dimension;
  std::string operands;
};

std::vector<ReferenceCase> ReferenceCases() {
  std::string grid = "GRID(-3..3, -3..3, " + GridValues(25, Wave) + ")";
  std::string mesh = "MESH(" + MeshValues(24) + ")";
  std::vector<ReferenceCase> cases = {
      {"curves_legend", "png", 2,
       Curve(Sine, ", LEGEND(\"sin\"), COLOUR(RGB, 1, 0, 0)") + ", " +
           Curve(Cosine, ", LEGEND(\"cos\"), COLOUR(RGB, 0, 0, 1), LINESTYLE(3)")},
      {"points_symbols", "png", 2,
       "POINTS([0.5, 0.5], SYMBOL(DEFAULT, 60)), POINTS([1, 0.5], SYMBOL(CROSS, 60)), "
       "POINTS([1.5, 0.5], SYMBOL(DIAMOND, 60)), POINTS([0.5, 1], SYMBOL(BOX, 60)), "
       "POINTS([1, 1], SYMBOL(CIRCLE, 60)), POINTS([1.5, 1], SYMBOL(POINT, 60)), VIEW(0..2, 0..1.5)"},
      {"polygons_filled", "png", 2,
       "POLYGONS([[0, 0], [2, 0], [1, 2]], COLOUR(RGB, 1, 0.5, 0)), "
       "POLYGONS([[1, 1], [3, 1], [3, 3], [1, 3]], COLOUR(RGB, 0.2, 0.4, 1))"},
      {"contour", "png", 3, grid + ", STYLE(CONTOUR)"},
      {"grid_patch", "png", 3, grid + ", STYLE(PATCH)"},
      {"grid_hidden", "png", 3, grid + ", STYLE(HIDDEN)"},
      {"mesh_patch", "png", 3, mesh + ", STYLE(PATCH)"},
      {"mesh_hidden", "png", 3, mesh + ", STYLE(HIDDEN)"},
      {"axes_boxed", "png", 3, grid + ", AXESSTYLE(BOXED)"},
      {"axes_frame", "png", 3, grid + ", AXESSTYLE(FRAME)"},
      {"axes_normal", "png", 3, grid + ", AXESSTYLE(NORMAL)"},
      {"title_two_lines", "png", 2, Curve(Sine, "") + ", TITLE(\"A first line\\nand a second\")"},
      {"isosurface", "png", 3, "ISOSURFACE(" + IsoValues(9) + ")"},
      {"curves_char", "char", 2, Curve(Sine, "") + ", " + Curve(Cosine, "")},
      {"curves_colorchar", "colorchar", 2,
       Curve(Sine, ", COLOUR(RGB, 1, 0, 0)") + ", " + Curve(Cosine, ", COLOUR(RGB, 0, 0, 1)")},
  };
  for (const char *model : {"LIGHT_1", "LIGHT_2", "LIGHT_3", "LIGHT_4"})
    cases.push_back({std::string("lightmodel_") + char(tolower(model[6])), "png", 3,
                     grid + ", STYLE(PATCHNOGRID), LIGHTMODEL(" + model + ")"});
  return cases;
}

bool HasReferenceImages(const std::string &directory) {
  for (const ReferenceCase &c : ReferenceCases()) {
    std::string path = directory + "/" + c.name + (strcmp(c.device, "png") == 0 ? ".png" : ".txt");
    if (access(path.c_str(), R_OK) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(PlotReference, RenderedPlotsMatchTheCommittedSet) {
  InstallNamesOnce();
  std::string source = SourceDirectory();
  ASSERT_FALSE(source.empty()) << "no CMakeCache.txt above the test program";
  std::string reference = source + "/tests/plot/reference";
  std::string rendered = BuildDirectory() + "/plot_reference";
  mkdir(rendered.c_str(), 0777);
  const char *update = getenv("KOVRA_PLOT_REFERENCE_UPDATE");
  bool updating = update != nullptr && strcmp(update, "1") == 0;
  if (!updating && !HasReferenceImages(reference)) GTEST_SKIP() << "the reference set is not committed";
  for (const ReferenceCase &c : ReferenceCases()) {
    SCOPED_TRACE(c.name);
    bool png = strcmp(c.device, "png") == 0;
    int printed = Print(c.device, c.dimension, std::string(c.dimension == 3 ? "PLOT3D(" : "PLOT(") + c.operands + ")",
                        png ? "width=480,height=360" : nullptr, 72, 24);
    ASSERT_EQ(printed, 1) << gPrintError;
    std::string file = c.name + (png ? ".png" : ".txt");
    WriteFile(rendered + "/" + file, gPrinted);
    if (updating) WriteFile(reference + "/" + file, gPrinted);
    std::string want = ReadFile(reference + "/" + file);
    ASSERT_FALSE(want.empty()) << "no reference " << file;
    if (!png) {
      EXPECT_EQ(gPrinted, want) << "character plot differs: see " << rendered << "/" << file;
      continue;
    }
    EXPECT_EQ(PngCheck(rendered + "/" + file), "");
    Image got, expected;
    std::string why;
    ASSERT_TRUE(DecodePng(gPrinted, &got, &why)) << why;
    ASSERT_TRUE(DecodePng(want, &expected, &why)) << why;
    EXPECT_EQ(CompareImages(got, expected), "") << "see " << rendered << "/" << file;
  }
}

TEST(CharDriver, PreplotBytesGoFirstAndAllOfThem) {
  InstallNamesOnce();
  gWritten.clear();
  const unsigned char preplot[] = {3, '<', '<', '<'}, postplot[] = {2, '>', '>'};
  MemoryArea *area = area_create(0, "plot");
  DAG operands = plot_test::Operands("CURVES([[0, 0], [1, 1]])");
  int code = RunTrapped([&] {
    PlotLock lock;
    PlotRecord *plot = ConvertPlot(operands, 2, area);
    CharPlotDriverEntry("char", preplot, postplot, "", RecordByte, 2, plot, "terminal", 6, 20);
  });
  area_dispose(area);
  ASSERT_GE(gWritten.size(), 3u);
  EXPECT_EQ(gWritten.substr(0, 3), "<<<");
  if (code == 0) {
    EXPECT_EQ(gWritten.substr(gWritten.size() - 2), ">>") << "the postplot bytes end the output";
    EXPECT_EQ(std::count(gWritten.begin(), gWritten.end(), '\n'), 6) << "one frame of six rows";
  }
}

// The grid is the screen's size: an infinite height (9999) or none gives 25
// rows, no width 80 columns.
TEST(CharDriver, TheGridTakesTheScreenSize) {
  InstallNamesOnce();
  struct Case {
    int64_t height, width, rows, columns;
  } cases[] = {
      {1, 30, 1, 30}, {6, 30, 6, 30}, {9999, 30, 25, 30}, {0, 30, 25, 30}, {-4, 30, 25, 30}, {8, 0, 8, 80},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " x " + std::to_string(c.width));
    gWritten.clear();
    MemoryArea *area = area_create(0, "plot");
    DAG operands = plot_test::Operands("CURVES([[0, 0], [1, 1]]), AXESSTYLE(NONE)");
    int code = RunTrapped([&] {
      PlotLock lock;
      PlotRecord *plot = ConvertPlot(operands, 2, area);
      CharPlotDriverEntry("char", nullptr, nullptr, "", RecordByte, 2, plot, "terminal", c.height, c.width);
    });
    area_dispose(area);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(std::count(gWritten.begin(), gWritten.end(), '\n'), c.rows);
    size_t longest = 0;
    std::stringstream rows(gWritten);
    for (std::string row; std::getline(rows, row);) longest = std::max(longest, row.size());
    EXPECT_LE(longest, size_t(c.columns));
    // The diagonal spans eight tenths of the width (a single row shows a piece).
    if (c.rows > 1) EXPECT_GE(longest, size_t(c.columns * 8 / 10)) << gWritten;
  }
}

// A taken interrupt leaves its kind on the thread until the host's next
// evaluation clears it; the tests that take one clear it as the host would,
// so that a later test in the same program starts clean.
void ForgetTakenInterrupt() { CurrentThreadState()->ErrorKind = kErrorOrdinary; }

TEST(PlotDeviceInterrupt, APendingInterruptEndsTheRenderAtThePoll) {
  for (DeviceKind kind : {kDevicePng, kDeviceChar, kDeviceColourChar}) {
    PlotDeviceVector *dev = DeviceVectorOf(kind);
    ASSERT_NE(dev->plotQueryInterrupt, nullptr);
    int64_t answer = -1;
    EXPECT_EQ(RunTrapped([&] { answer = dev->plotQueryInterrupt(nullptr, dev, nullptr); }), 0);
    EXPECT_EQ(answer, 0) << "nothing pending: drawing goes on";
    PostInterruptEvent();
    int code = RunTrapped([&] { dev->plotQueryInterrupt(nullptr, dev, nullptr); });
    EXPECT_NE(code, 0);
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "interrupted");
    EXPECT_EQ(KernelEventWord.load() & kEventInterrupt, 0u) << "taken, not left pending";
    ForgetTakenInterrupt();
  }
}

// Ctrl-C while a device draws: the next drawing step takes the interrupt, and
// nothing more is drawn or written.
TEST(PlotDeviceInterrupt, APendingInterruptIsTakenAtTheNextDrawingStep) {
  struct Step {
    const char *what;
    void (*call)(PlotDeviceVector *, DeviceState *);
  } steps[] = {
      {"drawPoint", [](PlotDeviceVector *d, DeviceState *s) { d->drawPoint(s, d, nullptr, 1, 1, 0, 10); }},
      {"drawLine", [](PlotDeviceVector *d, DeviceState *s) { d->drawLine(s, d, nullptr, 0, 1, 3, 1, 0); }},
      {"drawPolygon",
       [](PlotDeviceVector *d, DeviceState *s) {
         int64_t x[] = {0, 3, 3}, y[] = {0, 0, 2};
         d->drawPolygon(s, d, nullptr, 3, x, y, 0);
       }},
      {"drawText", [](PlotDeviceVector *d, DeviceState *s) { d->drawText(s, d, nullptr, 1, 1, "ab", 0, 0, 0, 0); }},
      {"drawAxisLine", [](PlotDeviceVector *d, DeviceState *s) { d->drawAxisLine(s, d, nullptr, 1, 0, 1, 3, 0); }},
      {"drawAxisText",
       [](PlotDeviceVector *d, DeviceState *s) { d->drawAxisText(s, d, nullptr, 1, 1, "ab", 0, 0, 0, 0); }},
      {"endImage", [](PlotDeviceVector *d, DeviceState *s) { d->endImage(s, d, nullptr); }},
  };
  for (DeviceKind kind : {kDevicePng, kDeviceChar, kDeviceColourChar}) {
    for (const Step &step : steps) {
      SCOPED_TRACE(std::string(step.what) + " on device kind " + std::to_string(int(kind)));
      DeviceState state{};
      state.kind = kind;
      std::vector<char> cells(4 * 4, ' ');
      std::vector<uint32_t> colours(4 * 4, 0);
      state.grid = CharGrid{4, 4, cells.data(), kind == kDeviceColourChar ? colours.data() : nullptr, 1};
      ASSERT_TRUE(CanvasInit(&state.canvas, 4, 4));
      state.writeChar = RecordByte;
      gWritten.clear();
      PlotDeviceVector *dev = DeviceVectorOf(kind);
      PostInterruptEvent();
      int code = RunTrapped([&] { step.call(dev, &state); });
      EXPECT_NE(code, 0);
      EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "interrupted");
      EXPECT_EQ(KernelEventWord.load() & kEventInterrupt, 0u);
      EXPECT_EQ(CountNotWhite(state.canvas), 0);
      EXPECT_EQ(std::count(cells.begin(), cells.end(), ' '), 16) << "nothing drawn";
      EXPECT_EQ(gWritten, "") << "no rows written";
      CanvasFree(&state.canvas);
      ForgetTakenInterrupt();
    }
  }
}

bool AlwaysStop() { return true; }

TEST(PngEncoding, AStopAskedForBetweenRowsEndsTheEncoding) {
  RgbCanvas canvas;
  ASSERT_TRUE(CanvasInit(&canvas, 8, 200));
  size_t size = 1;
  EXPECT_EQ(EncodeCanvasPng(&canvas, &size, AlwaysStop), nullptr);
  EXPECT_EQ(size, 0u);
  uint8_t *bytes = EncodeCanvasPng(&canvas, &size, nullptr);
  EXPECT_NE(bytes, nullptr);
  free(bytes);
  CanvasFree(&canvas);
}

// An interrupt that arrives while the plot is drawn: the driver writes what
// went before the picture (the character devices' preplot bytes) and nothing
// after, neither the picture nor the postplot bytes.
TEST(PlotDeviceInterrupt, AnInterruptedPlotWritesNoPicture) {
  InstallNamesOnce();
  const unsigned char preplot[] = {1, '<'}, postplot[] = {1, '>'};
  for (const char *device : {"char", "colorchar", "png"}) {
    SCOPED_TRACE(device);
    gWritten.clear();
    MemoryArea *area = area_create(0, "plot");
    DAG operands = plot_test::Operands("CURVES([[0, 0], [1, 1]]), TITLE(\"t\")");
    int code = RunTrapped([&] {
      PlotLock lock;
      PlotRecord *plot = ConvertPlot(operands, 2, area);
      PostInterruptEvent();
      if (strcmp(device, "png") == 0)
        PngPlotDriverEntry(device, preplot, postplot, "width=40,height=30", RecordByte, 2, plot, "terminal", 25, 80,
                           nullptr, RecordDriverError);
      else if (strcmp(device, "char") == 0)
        CharPlotDriverEntry(device, preplot, postplot, "", RecordByte, 2, plot, "terminal", 10, 20);
      else
        ColorCharPlotDriverEntry(device, preplot, postplot, "", RecordByte, 2, plot, "terminal", 10, 20);
    });
    area_dispose(area);
    EXPECT_NE(code, 0);
    EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), "interrupted");
    EXPECT_EQ(gWritten, strcmp(device, "png") == 0 ? "" : "<");
    ForgetTakenInterrupt();
  }
}

std::vector<std::string> PrintedRows() {
  std::vector<std::string> rows;
  std::stringstream in(gPrinted);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

// Title lines on the character devices, at screen heights where the lines'
// positions fall on half cells (25, 35: the rounding's noise once put two
// lines in one row) and where a one-line title touches the top edge of a
// boxed plot (it once vanished under the edge).
TEST(CharDriver, TitleLinesShowAtEveryScreenHeight) {
  InstallNamesOnce();
  for (int64_t width : {40, 80}) {
    for (int64_t height : {12, 15, 20, 24, 25, 26, 30, 35, 45}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
      ASSERT_EQ(Print("char", 2, "PLOT(CURVES([[-1, -1], [1, 1]]), TITLE(\"Two\\nlines\"))", nullptr, width, height), 1)
          << gPrintError;
      std::vector<std::string> rows = PrintedRows();
      auto first = std::find_if(rows.begin(), rows.end(), [](const std::string &r) { return r.find("Two") != r.npos; });
      bool shown = first != rows.end() && first + 1 != rows.end() && first[1].find("lines") != std::string::npos;
      EXPECT_TRUE(shown) << "the second line goes on the row below the first:\n" << gPrinted;
      ASSERT_EQ(Print("colorchar", 2, "PLOT(CURVES([[-1, -1], [1, 1]]), TITLE(\"Hello\"), AXESSTYLE(BOXED))", nullptr,
                      width, height),
                1)
          << gPrintError;
      EXPECT_NE(gPrinted.find("Hello"), std::string::npos) << gPrinted;
    }
  }
}
