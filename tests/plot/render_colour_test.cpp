// The colour functions: shading schemes by position in the frame box, colour
// data by index, and no colour, selected from a COLOUR specification.
#include <gtest/gtest.h>

#include <vector>

#include "plot/plot.h"
#include "plot/render.h"

namespace {

uint64_t Rgb(uint64_t r, uint64_t g, uint64_t b) { return (r << 16) | (g << 8) | b; }

// A colour specification with values, in storage of the test's own.
struct Spec {
  std::vector<Word> words;
  Spec(int32_t kind, std::vector<double> values) : words(2 + values.size()) {
    PlotColour *c = get();
    c->kind = kind;
    c->count = int64_t(values.size());
    for (size_t i = 0; i < values.size(); i++) c->values[i] = values[i];
  }
  PlotColour *get() { return reinterpret_cast<PlotColour *>(words.data()); }
};

struct ColourFixture : ::testing::Test {
  PlotRecord plot{};
  PlotFrame frame{};
  void SetUp() override {
    plot.dimension = 3;
    plot.frameCount = 1;
    plot.firstFrame = &frame;
    Box(0, 10, -2, 2, 100, 200);
  }
  void Box(double xl, double xu, double yl, double yu, double zl, double zu) {
    plot.xMin = xl, plot.xMax = xu, plot.yMin = yl, plot.yMax = yu, plot.zMin = zl, plot.zMax = zu;
  }
  uint64_t At(PlotColour *spec, double x, double y, double z, int64_t index = 0, int kind = kColourForPoint,
              int64_t dark = 0) {
    SelectColourFunction(&plot, &frame, spec, dark);
    return CurrentColour(&plot, nullptr, spec, x, y, z, index, kind);
  }
};

TEST_F(ColourFixture, ShadingSchemesColourByPosition) {
  Spec xyz(kColourXYZShading, {}), unset(kColourDefault, {}), stray(42, {}), xy(kColourXYShading, {}),
      zs(kColourZShading, {}), grey(kColourZGreyscale, {}), hue(kColourZHue, {});
  struct Case {
    PlotColour *spec;
    double x, y, z;
    uint64_t colour;
  } cases[] = {
      {xyz.get(), 0, -2, 100, Rgb(75, 75, 75)},
      {xyz.get(), 10, 2, 200, Rgb(255, 255, 255)},
      {xyz.get(), 5, 0, 125, Rgb(165, 165, 120)},
      {xyz.get(), 20, 0, 150, Rgb(179, 165, 165)},  // beyond the box: the low 8 bits of 435
      {xyz.get(), -5, 0, 150, Rgb(241, 165, 165)},  // below it: of -15
      {unset.get(), 5, 0, 125, Rgb(165, 165, 120)},  // kind 0 is XYZSHADING
      {stray.get(), 5, 0, 125, Rgb(165, 165, 120)},
      {nullptr, 5, 0, 125, Rgb(165, 165, 120)},
      {xy.get(), 0, -2, 150, Rgb(220, 75, 25)},
      {xy.get(), 10, 2, 150, Rgb(220, 255, 235)},
      {xy.get(), 2.5, 1, 150, Rgb(220, 120, 182)},
      {zs.get(), 0, 0, 100, Rgb(95, 0, 255)},
      {zs.get(), 0, 0, 200, Rgb(255, 0, 35)},
      {zs.get(), 0, 0, 175, Rgb(215, 0, 90)},
      {grey.get(), 0, 0, 100, Rgb(75, 75, 75)},
      {grey.get(), 0, 0, 200, Rgb(75, 75, 75)},  // the top is the bottom's grey again
      {grey.get(), 0, 0, 150, Rgb(165, 165, 165)},
      {grey.get(), 0, 0, 199.99, Rgb(254, 254, 254)},
      {grey.get(), 0, 0, 50, Rgb(0, 0, 0)},  // a negative fraction stays a grey
      {hue.get(), 0, 0, 100, Rgb(255, 25, 216)},  // 310 degrees
      {hue.get(), 0, 0, 200, Rgb(255, 25, 216)},
      {hue.get(), 0, 0, 150, Rgb(25, 255, 159)},  // 155 degrees: sector 2
  };
  for (const Case &c : cases)
    EXPECT_EQ(At(c.spec, c.x, c.y, c.z), c.colour) << "kind " << (c.spec ? c.spec->kind : -1) << " at " << c.x
                                                   << ", " << c.y << ", " << c.z;
}

TEST_F(ColourFixture, HueRuleSectors) {
  struct Case {
    double value;
    uint64_t colour;
  } cases[] = {
      {0.0, Rgb(255, 25, 25)},     {0.25, Rgb(140, 255, 25)},  {0.125, Rgb(255, 197, 25)},
      {0.5, Rgb(25, 255, 255)},    {0.625, Rgb(25, 82, 255)}, {0.75, Rgb(140, 25, 255)},
      {0.875, Rgb(255, 25, 197)}, {1.25, Rgb(140, 255, 25)}, {-0.75, Rgb(140, 255, 25)},
  };
  for (const Case &c : cases) {
    Spec hue(kColourHue, {c.value});
    EXPECT_EQ(At(hue.get(), 0, 0, 0, 7), c.colour) << c.value;
  }
  // One value per index; an index without its own value takes the first.
  Spec perPoint(kColourHue, {0.0, 0.25, 0.5});
  EXPECT_EQ(At(perPoint.get(), 0, 0, 0, 1), Rgb(140, 255, 25));
  EXPECT_EQ(At(perPoint.get(), 0, 0, 0, 2), Rgb(25, 255, 255));
  EXPECT_EQ(At(perPoint.get(), 0, 0, 0, 3), Rgb(255, 25, 25));
  EXPECT_EQ(At(perPoint.get(), 0, 0, 0, -1), Rgb(255, 25, 25));
}

TEST_F(ColourFixture, RgbAndHsvData) {
  Spec one(kColourRGB, {1, 0.5, 0.25});
  for (int64_t index : {0, 1, 5, 1000})
    EXPECT_EQ(At(one.get(), 0, 0, 0, index), Rgb(255, 127, 63)) << "one colour for every index " << index;
  Spec perPoint(kColourRGB, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  struct Case {
    int64_t index;
    uint64_t colour;
  } cases[] = {{0, 0xFF0000}, {1, 0x00FF00}, {2, 0x0000FF}, {3, 0xFF0000}, {-1, 0xFF0000}};
  for (const Case &c : cases) EXPECT_EQ(At(perPoint.get(), 0, 0, 0, c.index), c.colour) << c.index;
  // Values outside [0, 1] stay inside their own channel.
  Spec wild(kColourRGB, {2, -1, 0.5});
  EXPECT_EQ(At(wild.get(), 0, 0, 0), Rgb(255, 0, 127));
  EXPECT_EQ(At(kBlackColourSpec, 3, 4, 5, 9), 0u);
  // A specification without a whole colour reads nothing beyond its values.
  Spec empty(kColourRGB, {}), partial(kColourHSV, {0.5, 1}), noHue(kColourHue, {});
  EXPECT_EQ(At(empty.get(), 0, 0, 0), 0u);
  EXPECT_EQ(At(partial.get(), 0, 0, 0, 1), 0u);
  EXPECT_EQ(At(noHue.get(), 0, 0, 0, 1), Rgb(255, 25, 25));

  struct HsvCase {
    double h, s, v;
    uint64_t colour;
  } hsv[] = {
      {0, 1, 1, Rgb(255, 0, 0)},        {0.375, 1, 1, Rgb(0, 255, 63)}, {0.5, 1, 1, Rgb(0, 255, 255)},
      {0.625, 1, 1, Rgb(0, 63, 255)},  {0.75, 1, 1, Rgb(127, 0, 255)},   {0.875, 0.5, 1, Rgb(255, 127, 223)},
      {0.125, 0.5, 0.5, Rgb(127, 111, 63)}, {0, 0, 0.5, Rgb(127, 127, 127)}, {1.5, 1, 1, Rgb(0, 255, 255)},
      {0, 1, 3, Rgb(255, 0, 0)},  // a value beyond 1 stays red
  };
  for (const HsvCase &c : hsv) {
    Spec spec(kColourHSV, {c.h, c.s, c.v});
    EXPECT_EQ(At(spec.get(), 0, 0, 0), c.colour) << c.h << " " << c.s << " " << c.v;
  }
  Spec hsvPerPoint(kColourHSV, {0, 1, 1, 0.5, 1, 1});
  EXPECT_EQ(At(hsvPerPoint.get(), 0, 0, 0, 1), Rgb(0, 255, 255));
  EXPECT_EQ(At(hsvPerPoint.get(), 0, 0, 0, 2), Rgb(255, 0, 0));
}

TEST_F(ColourFixture, NoColourIsWhitePolygonsOnLightAndEverythingWhiteOnDark) {
  Spec none(kColourNone, {});
  for (int kind : {kColourForPoint, kColourForLine, kColourForText})
    EXPECT_EQ(At(none.get(), 1, 1, 150, 0, kind), 0u) << kind;
  EXPECT_EQ(At(none.get(), 1, 1, 150, 0, kColourForPolygon), 0xFFFFFFu);
  for (int kind : {kColourForPoint, kColourForLine, kColourForPolygon, kColourForText})
    EXPECT_EQ(At(none.get(), 1, 1, 150, 0, kind, 1), 0xFFFFFFu) << kind;
  EXPECT_EQ(At(kNoColourMarker, 1, 1, 150, 0, kColourForLine), 0u);
}

TEST_F(ColourFixture, FlatBoxesGetATinyRangeAndTheFrameBoxIsTheViewport) {
  Spec xyz(kColourXYZShading, {});
  Box(1, 1, 2, 2, 3, 3);  // all extents 0: every range 1e-7
  EXPECT_EQ(At(xyz.get(), 1 + 0.51e-7, 2 + 0.26e-7, 3), Rgb(166, 121, 75));
  Box(0, 3e7, 5, 5, 0, 0);  // mean extent 1e7: the flat ranges become 1
  EXPECT_EQ(At(xyz.get(), 1.5e7, 5.5, 0.25), Rgb(165, 165, 120));
  // With a VIEW the box is the VIEW's.
  Box(0, 10, -2, 2, 100, 200);
  PlotView view{0, 0, 0, 1, 1, 1, 1, 1, 1};
  plot.options.view = &view;
  EXPECT_EQ(At(xyz.get(), 0.5, 1, 0), Rgb(165, 255, 75));
}

}  // namespace
