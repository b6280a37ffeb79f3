// The plot host entries that read and write a converted plot's settings: the
// attribute numbers with their 3-D restriction and masking, fonts, frame
// counts, dimensions, axis ranges and the polygon query outside a drawing.
#include <gtest/gtest.h>

#include <cstring>

#include "interface/kovra_host.h"
#include "eval/errors.h"
#include "plot/plot.h"

namespace {

// A plot record made by hand the way the converter initialises one.
struct HandPlot {
  MemoryArea *area;
  PlotRecord *plot;
  PlotHandle handle;

  explicit HandPlot(int64_t dimension) {
    area = area_create(0, "plot");
    plot = reinterpret_cast<PlotRecord *>(WordAlloc(area, sizeof(PlotRecord) / 8));
    plot->area = area;
    plot->dimension = dimension;
    plot->frameCount = 1;
    plot->options.orientation = reinterpret_cast<PlotOrientation *>(WordAlloc(area, 3));
    *plot->options.orientation = {45.0, 45.0, 1.0};
    plot->options.defaults.colour = reinterpret_cast<PlotColour *>(WordAlloc(area, 5));
    plot->options.defaults.colour->kind = dimension == 3 ? kColourXYZShading : kColourNone;
    plot->options.axesStyle = dimension == 3 ? kAxesNone : kAxesNormal;
    plot->options.scaling = kScalingUnconstrained;
    plot->options.tickSubdivisions = 5;
    plot->options.defaults.style = kStylePatch;
    plot->options.defaults.gridStyle = kGridStyleRectangular;
    handle = {plot, area};
  }
  ~HandPlot() { area_dispose(area); }
  KovraPlot h() { return &handle; }
};

TEST(PlotHostAttributes, EachNumberReadsAndWritesItsSetting) {
  struct Case {
    int attr, value, expected3d, expected2d;
  } cases[] = {
      {0, 3, 3, 3},      // AXESSTYLE
      {1, 4, 4, -1},     // default colour kind, 3-D only
      {2, 5, 5, -1},     // LIGHTMODEL, 3-D only
      {3, 1, 1, -1},     // GRIDSTYLE, 3-D only
      {4, 13, 5, 5},     // STYLE keeps three bits
      {5, 30, 30, -1},   // theta
      {6, 60, 60, -1},   // phi
      {8, 1, 1, 1},      // SCALING
      {9, 2, 2, 2},      // frame scaling
      {10, 1, 1, 1},     // legend flag
      {11, -3, -3, -3},  // tick subdivisions, low 32 bits of the sign-extended value
  };
  for (const Case &c : cases) {
    HandPlot p3(3), p2(2);
    PlotSetAttribute(p3.h(), c.attr, c.value);
    PlotSetAttribute(p2.h(), c.attr, c.value);
    EXPECT_EQ(PlotGetAttribute(p3.h(), c.attr), c.expected3d) << "attr " << c.attr;
    EXPECT_EQ(PlotGetAttribute(p2.h(), c.attr), c.expected2d) << "attr " << c.attr;
  }
}

TEST(PlotHostAttributes, ThreeDSettingsOfATwoDPlotStayUntouched) {
  HandPlot p2(2);
  PlotSetAttribute(p2.h(), 5, 10);
  PlotSetAttribute(p2.h(), 7, 5);
  EXPECT_EQ(p2.plot->options.orientation->theta, 45.0);
  EXPECT_EQ(p2.plot->options.projectionKind, kProjectionUnset);
  EXPECT_EQ(PlotGetAttribute(p2.h(), 7), -1);
}

TEST(PlotHostAttributes, ProjectionCodes) {
  struct Case {
    int set, get;
    int32_t kind;
    double projection;
  } cases[] = {{2, 3, kProjectionOrthogonal, 1.0}, {3, 3, kProjectionOrthogonal, 1.0},
               {4, 4, kProjectionPerspective, 1.0}, {5, 5, kProjectionPerspective, 0.5},
               {6, 6, kProjectionPerspective, 0.1}};
  for (const Case &c : cases) {
    HandPlot p(3);
    PlotSetAttribute(p.h(), 7, c.set);
    EXPECT_EQ(PlotGetAttribute(p.h(), 7), c.get) << c.set;
    EXPECT_EQ(p.plot->options.projectionKind, c.kind);
    EXPECT_EQ(p.plot->options.orientation->projection, c.projection);
  }
  HandPlot p(3);
  PlotSetAttribute(p.h(), 7, 5);
  PlotSetAttribute(p.h(), 7, 9);  // no such code: no change
  EXPECT_EQ(PlotGetAttribute(p.h(), 7), 5);
}

TEST(PlotHostAttributes, NumbersOutsideTheTableAreIgnored) {
  HandPlot p(3);
  for (int attr : {-1, 12, 1000}) {
    PlotSetAttribute(p.h(), attr, 7);
    EXPECT_EQ(PlotGetAttribute(p.h(), attr), -1);
  }
  EXPECT_EQ(PlotGetAttribute(nullptr, 0), -1);
}

TEST(PlotHostFonts, EntriesDefaultsAndRefusals) {
  HandPlot p(2);
  PlotFont font = {const_cast<char *>("courier"), const_cast<char *>("bold"), 14};
  PlotFont *table[] = {&font};
  p.plot->fonts = table;
  p.plot->fontCount = 1;
  char name[32] = "unchanged", style[32] = "unchanged";
  long size = -5;
  EXPECT_EQ(PlotGetFont(p.h(), -2, name, 32, style, 32, &size), 0);
  EXPECT_EQ(PlotGetFont(p.h(), 2, name, 32, style, 32, &size), 0);
  EXPECT_STREQ(name, "unchanged");
  EXPECT_EQ(size, -5);

  EXPECT_EQ(PlotGetFont(p.h(), 1, name, 32, style, 32, &size), 1);
  EXPECT_STREQ(name, "courier");
  EXPECT_STREQ(style, "bold");
  EXPECT_EQ(size, 14);

  // The default font names no entry: the standing default.
  EXPECT_EQ(PlotGetFont(p.h(), -1, name, 32, style, 32, &size), 1);
  EXPECT_STREQ(name, "helvetica");
  EXPECT_STREQ(style, "");
  EXPECT_EQ(size, 10);

  p.plot->options.defaults.font = 1;
  EXPECT_EQ(PlotGetFont(p.h(), -1, name, 4, style, 3, &size), 1);
  EXPECT_STREQ(name, "cou");
  EXPECT_STREQ(style, "bo");
}

TEST(PlotHostQueries, FramesDimensionsRangesAndPolygonPoints) {
  HandPlot p(3);
  EXPECT_EQ(PlotGetFrameCount(p.h()), 0);
  p.plot->frameCount = 3;
  EXPECT_EQ(PlotGetFrameCount(p.h()), 3);
  EXPECT_EQ(PlotGetDimensions(p.h()), 3);
  p.plot->xMin = -1;
  p.plot->zMax = 7.5;
  double ar[6] = {};
  PlotGetAxisRanges(p.h(), ar);
  EXPECT_EQ(ar[0], -1);
  EXPECT_EQ(ar[5], 7.5);
  long x = 11, y = 12;
  PlotGetPolygonPoint(0, &x, &y);  // no polygon being drawn
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 12);
}

TEST(PlotHostRender, AMissingPlotOrDeviceIsRefused) {
  PlotDeviceVector dev{};
  EXPECT_STREQ(PlotRender(nullptr, &dev, nullptr), "no plot to render");
  HandPlot p(2);
  EXPECT_STREQ(PlotRender(p.h(), nullptr, nullptr), "no plot to render");
}

}  // namespace

namespace {

// A device whose size query fails with a message that carries a value, the
// way a kernel routine called from a host's slot reports one.
int64_t FailingQuery(void *, PlotDeviceVector *, KovraPlot, int64_t) {
  _userror2("device %s went away", "pen-7");
}

TEST(PlotHostRender, AnErrorWithAValueReachesTheHostExpanded) {
  HandPlot p(2);
  PlotDeviceVector dev{};
  dev.queryDevice = FailingQuery;
  const char *message = PlotRender(p.h(), &dev, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "device pen-7 went away");
}

}  // namespace
