// Axes: one axis with its ticks and labels placed clear of one another, the
// 2-D axis styles and the choice of box edges for 3-D axes, through a device
// that records its calls, with and without text measuring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "plot/plot.h"
#include "plot/render.h"
#include "plot/render_axes_internal.h"
#include "render_axes_text_device.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char *kAxisLine = " 22000000";
constexpr const char *kTickLine = " 12000000";

Strings Only(const Strings &calls, const std::string &part) {
  Strings out;
  for (const std::string &c : calls)
    if (c.find(part) != std::string::npos) out.push_back(c);
  return out;
}
int Count(const Strings &calls, const std::string &part) { return int(Only(calls, part).size()); }

struct AxesFixture : ::testing::Test {
  MemoryArea area;
  PlotRecord plot{};
  PlotFrame frame{};
  PlotOrientation orientation{45, 45, 1.0};
  PlotLock lock;

  void SetUp() override {
    initarea(&area, 0, "test-axes");
    plot.frameCount = 1;
    plot.firstFrame = &frame;
    plot.options.scaling = kScalingUnconstrained;
    plot.options.orientation = &orientation;
    plot.options.tickSubdivisions = 5;
    RAInitMemory(&area);
  }
  void TearDown() override {
    RAEnd();
    freearea(&area);
  }
  void Box2D(double xl, double xu, double yl, double yu) {
    plot.dimension = 2;
    plot.xMin = xl, plot.xMax = xu, plot.yMin = yl, plot.yMax = yu;
  }
  void Box3D(double xl, double xu, double yl, double yu, double zl, double zu) {
    plot.dimension = 3;
    plot.xMin = xl, plot.xMax = xu, plot.yMin = yl, plot.yMax = yu, plot.zMin = zl, plot.zMax = zu;
  }
  Strings Draw2D(PlainDevice &d) {
    Transform2D t;
    buildtrans2d(&plot, &frame, &t, nullptr);
    drawaxes2d(&area, &d.device, &plot, &frame, &t);
    return d.calls;
  }
  Strings Draw3D(PlainDevice &d, const Transform3D *given = nullptr) {
    Transform3D t;
    if (given != nullptr)
      t = *given;
    else
      buildtrans3d(&plot, &frame, &t, nullptr);
    drawaxes3d(&area, &d.device, &plot, &frame, &t);
    return d.calls;
  }
  // The state DrawAxis reads when it is called on its own.
  static void PlainState(RenderDevice *device, int64_t subdivisions = 0) {
    gAxes = AxesState{};
    gAxes.screenSpanX = gAxes.screenSpanY = 2;
    gAxes.tickSubdivisions = subdivisions;
    gAxes.colour = RenderTextColour(device);
    if (device->getTextExtents != nullptr) gAxes.labelGapX = 0.05 * kCharWidth;
    gOccupied.boxes = nullptr;
    gOccupied.segments = nullptr;
  }
};

char kX[] = "X", kY[] = "Y", kZ[] = "Z";

// Screen x and y are data x and y: a view straight down the z axis.
Transform3D StraightDown() {
  Transform3D t{};
  t.m[0] = 1, t.m[5] = 1, t.m[10] = -1, t.m[15] = 1;
  return t;
}

// ---------------------------------------------------------------------------
// One axis
// ---------------------------------------------------------------------------

TEST_F(AxesFixture, ReversedBoundsDrawTheSamePicture) {
  const double a[2] = {-1, -1}, b[2] = {1, -1}, ref[2] = {0, 0};
  Strings first, second;
  for (int pass = 0; pass < 2; pass++) {
    MeasuringDevice d;
    PlainState(&d.device, 5);
    if (pass == 0)
      DrawAxis(&area, &d.device, &plot, a, b, nullptr, 0, 10, kX, 0, nullptr, 0.5, 0, ref, 0, 0);
    else
      DrawAxis(&area, &d.device, &plot, b, a, nullptr, 10, 0, kX, 0, nullptr, 0.5, 0, ref, 0, 0);
    (pass == 0 ? first : second) = d.calls;
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.front(), "axisline -1 -1 1 -1 22000000");
  EXPECT_EQ(Count(first, "axistext"), 7) << "six tick labels 0, 2 ... 10 and the axis label";
}

TEST_F(AxesFixture, TicksAndLabelsWithoutMeasuring) {
  PlainDevice d;
  PlainState(&d.device);
  double values[] = {-0.5, 0.25, 0.5, 1.5};
  char lab[] = "q", empty[] = "";
  char *labels[] = {lab, lab, empty, lab};
  TickSpec spec{kTicksLabelled, 0, 4, values, labels};
  const double a[2] = {-1, -1}, b[2] = {1, -1}, ref[2] = {0, 0};
  DrawAxis(&area, &d.device, &plot, a, b, nullptr, 0, 1, kX, 0, &spec, 0.5, 0, ref, 0, 0);
  // Character size 0.04 without measuring: a quarter of it is the tick unit;
  // a labelled tick is 1.4 units long and its label 2 units out, an
  // unlabelled one 0.7 units; ticks outside [0, 1] are not drawn.
  EXPECT_EQ(d.calls, (Strings{
                         "axisline -1 -1 1 -1 22000000",
                         "axistext -0.5 -1.02 'q' 4 0 0 0",
                         "axisline -0.5 -1.014 -0.5 -1 12000000",
                         "axisline 0 -1.007 0 -1 12000000",
                         "axistext 0 -1.16 'X' 4 0 0 0",
                     }));
}

// A long tick list asks the device now and then whether to stop; when it
// answers yes the axis ends there, without its label.
TEST_F(AxesFixture, ALongTickListStopsWhenTheDeviceIsInterrupted) {
  static int queries;
  static int answerFrom;
  struct Case {
    int answerFrom;  // the query from which on the device answers yes
    bool drawnWhole;
  } cases[] = {{0, true}, {1, false}, {3, false}};
  std::vector<double> values(1000);
  for (size_t i = 0; i < values.size(); i++) values[i] = double(i) / double(values.size() - 1);
  for (const Case &c : cases) {
    PlainDevice d;
    PlainState(&d.device);
    queries = 0;
    answerFrom = c.answerFrom;
    if (c.answerFrom > 0)
      d.device.plotQueryInterrupt = [](RenderDevice *) -> int { return ++queries >= answerFrom ? 1 : 0; };
    TickSpec spec{kTicksPositions, 0, int64_t(values.size()), values.data(), nullptr};
    const double a[2] = {-1, -1}, b[2] = {1, -1}, ref[2] = {0, 0};
    DrawAxis(&area, &d.device, &plot, a, b, nullptr, 0, 1, kX, 0, &spec, 0.5, 0, ref, 0, 0);
    int ticks = Count(d.calls, kTickLine);
    if (c.drawnWhole) {
      EXPECT_EQ(ticks, 1000);
      EXPECT_EQ(Count(d.calls, "'X'"), 1);
    } else {
      EXPECT_EQ(queries, c.answerFrom);
      EXPECT_GT(ticks, 0) << c.answerFrom;
      EXPECT_LT(ticks, 1000) << c.answerFrom;
      EXPECT_EQ(Count(d.calls, "'X'"), 0) << c.answerFrom;
    }
  }
}

TEST_F(AxesFixture, NothingOrOnlyTheLineForDegenerateAxes) {
  const double a[2] = {0.5, 0.5}, b[2] = {0.5, 0.5}, c[2] = {0.6, 0.5}, d2[2] = {-1, -1}, e[2] = {1, -1};
  const double f[2] = {-0.1, 0.5}, g[2] = {0.1, 0.5};
  const double ref[2] = {0, 0};
  TickSpec none{kTicksCount, 0, 0, nullptr, nullptr};
  struct Case {
    const double *a, *b;
    double lo, hi;
    TickSpec *spec;
    int calls;
  } cases[] = {
      {a, b, 0, 1, nullptr, 0},   // no length: nothing
      {d2, e, 3, 3, nullptr, 1},  // lo = hi: the line only
      {a, c, 0, 1, nullptr, 1},   // normalised length 0.05: no ticks, no label
      {f, g, 0, 1, nullptr, 1},   // normalised length exactly 0.1: still none
      {d2, e, 0, 1, &none, 1},    // no ticks asked for: no ticks, no label
  };
  for (const Case &k : cases) {
    MeasuringDevice d;
    PlainState(&d.device);
    DrawAxis(&area, &d.device, &plot, k.a, k.b, nullptr, k.lo, k.hi, kX, 0, k.spec, 0.5, 0, ref, 0, 0);
    EXPECT_EQ(int(d.calls.size()), k.calls);
  }
}

TEST_F(AxesFixture, ACollidingTickLabelMovesOutwardOrIsDropped) {
  double values[] = {0.5};
  char lab[] = "L";
  char *labels[] = {lab};
  TickSpec spec{kTicksLabelled, 0, 1, values, labels};
  struct Case {
    double axisY;  // a horizontal axis from x -1 to 1, ticks pointing down
    double box[4];
    Strings calls;
  } cases[] = {
      {0, {-0.01, -0.034, 0.01, -0.026}, {"axistext 0 -0.035 'L' 4 0 0 0", "axisline 0 -0.0245 0 0 12000000"}},
      {0, {-0.01, -0.2, 0.01, -0.021}, {"axisline 0 -0.0175 0 0 12000000"}},
      {0, {0.5, 0.5, 0.6, 0.6}, {"axistext 0 -0.025 'L' 4 0 0 0", "axisline 0 -0.0175 0 0 12000000"}},
      {1, {-0.01, 0.966, 0.01, 0.974}, {"axistext 0 0.965 'L' 4 0 0 0", "axisline 0 0.9755 0 1 12000000"}},
  };
  for (const Case &c : cases) {
    MeasuringDevice d;
    PlainState(&d.device);
    AddOccupiedBox(c.box[0], c.box[1], c.box[2], c.box[3]);
    const double a[2] = {-1, c.axisY}, b[2] = {1, c.axisY}, ref[2] = {0, c.axisY + 1};
    DrawAxis(&area, &d.device, &plot, a, b, nullptr, 0, 1, nullptr, 0, &spec, 0.5, 0, ref, 0, 0);
    char line[64];
    snprintf(line, sizeof line, "axisline -1 %g 1 %g 22000000", c.axisY, c.axisY);
    Strings expected = {line};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(d.calls, expected);
  }
}

TEST_F(AxesFixture, ScreenSpansCoverEveryCorner) {
  struct Case {
    std::vector<RenderPoint> corners;
    double spanX, spanY, maxX;
  } cases[] = {
      {{{-3, -4, 0}, {1, 1, 0}, {0, 0, 0}}, 4, 5, 1},
      {{{5, 6, 0}, {1, 1, 0}, {0, 2, 0}}, 5, 5, 5},
      {{{2, 2, 0}, {2, 2, 0}}, 1, 1, 2},  // no extent: 1
  };
  for (const Case &c : cases) {
    SetScreenSpans(c.corners.data(), int(c.corners.size()));
    EXPECT_EQ(gAxes.screenSpanX, c.spanX);
    EXPECT_EQ(gAxes.screenSpanY, c.spanY);
    EXPECT_EQ(gAxes.screenMaxX, c.maxX);
  }
}

TEST_F(AxesFixture, TicksPointAwayFromTheReferencePoint) {
  double values[] = {0.5};
  TickSpec spec{kTicksPositions, 0, 1, values, nullptr};
  const double a[2] = {-1, 0}, b[2] = {1, 0};
  struct Case {
    double ref[2];
    double given[2];
    const char *tick;  // the tick mark at x = 0
  } cases[] = {
      {{0, 1}, {0, 0}, "axisline 0 -0.014 0 0 12000000"},    // below, away from a point above
      {{5, -3}, {0, 0}, "axisline 0 0.014 0 0 12000000"},    // above, away from a point below
      {{-5, 3}, {0, 0}, "axisline 0 -0.014 0 0 12000000"},
      {{0, 0.02}, {0, 0}, "axisline 0 -0.014 0 0 12000000"}, // both sides about as far: as computed
      {{0, -0.02}, {0, 0}, "axisline 0 -0.014 0 0 12000000"},
      {{0, 1}, {0, 1}, "axisline 0 -0.014 0 0 12000000"},    // a given direction is turned away too
      {{0, -1}, {0, 1}, "axisline 0 0.014 0 0 12000000"},
  };
  for (const Case &c : cases) {
    PlainDevice d;
    PlainState(&d.device);
    DrawAxis(&area, &d.device, &plot, a, b, nullptr, 0, 1, nullptr, 0, &spec, 0.5, 0, c.ref, c.given[0],
             c.given[1]);
    Strings ticks = Only(d.calls, kTickLine);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0], c.tick) << c.ref[0] << " " << c.ref[1];
  }
}

TEST_F(AxesFixture, ThreeDNormalTicksStandPerpendicularAndSegmentsAreRecorded) {
  Box3D(-1, 1, -2, 2, -1, 3);
  plot.options.axesStyle = kAxesNormal;
  Transform3D t;
  buildtrans3d(&plot, &frame, &t, nullptr);
  PlainDevice d;
  Strings calls = Draw3D(d, &t);
  // The axis segments, newest first: x, y, z, as the axis lines were drawn.
  Strings lines = Only(calls, kAxisLine);
  ASSERT_EQ(lines.size(), 3u);
  OccupiedSegment *s = gOccupied.segments;
  for (int k = 2; k >= 0; k--, s = s->next) {
    ASSERT_NE(s, nullptr);
    double e[4];
    ASSERT_EQ(sscanf(lines[k].c_str(), "axisline %lf %lf %lf %lf", &e[0], &e[1], &e[2], &e[3]), 4);
    EXPECT_NEAR(s->x1, e[0], 1e-5);
    EXPECT_NEAR(s->y1, e[1], 1e-5);
    EXPECT_NEAR(s->x2, e[2], 1e-5);
    EXPECT_NEAR(s->y2, e[3], 1e-5);
  }
  EXPECT_EQ(s, nullptr);
  // Every tick mark is perpendicular to its axis taken in span-normalised units.
  double axis[2] = {0, 0};
  int ticks = 0;
  for (const std::string &c : calls) {
    double e[4];
    if (sscanf(c.c_str(), "axisline %lf %lf %lf %lf", &e[0], &e[1], &e[2], &e[3]) != 4) continue;
    double dx = (e[2] - e[0]) / gAxes.screenSpanX, dy = (e[3] - e[1]) / gAxes.screenSpanY;
    if (c.find(kAxisLine) != std::string::npos) {
      axis[0] = dx / std::hypot(dx, dy), axis[1] = dy / std::hypot(dx, dy);
    } else if (c.find(kTickLine) != std::string::npos) {
      ticks++;
      // The tick direction itself is taken in screen units.
      double tx = e[2] - e[0], ty = e[3] - e[1];
      EXPECT_NEAR((axis[0] * tx + axis[1] * ty) / std::hypot(tx, ty), 0, 1e-3) << c;
    }
  }
  EXPECT_GT(ticks, 10);
}

TEST_F(AxesFixture, BoxAxisTicksFollowTheOtherAxesEdges) {
  Box3D(-1, 1, -1, 1, -1, 1);
  plot.options.axesStyle = kAxesFrame;
  Transform3D t = StraightDown();
  PlainDevice d;
  Strings calls = Draw3D(d, &t);
  // The x axis along the top edge ticks upward, the y axis on the left edge
  // leftward: away from the centre, along the other axis' edge.
  int seen = 0;
  bool onY = false;
  for (const std::string &c : calls) {
    double e[4];
    if (sscanf(c.c_str(), "axisline %lf %lf %lf %lf", &e[0], &e[1], &e[2], &e[3]) != 4) continue;
    if (c.find(kAxisLine) != std::string::npos) {
      onY = e[0] == e[2];
      continue;
    }
    seen++;
    if (onY) {
      EXPECT_EQ(e[1], e[3]) << c;
      EXPECT_LT(e[0], e[2]) << c;  // drawn from the end to the axis
    } else {
      EXPECT_EQ(e[0], e[2]) << c;
      EXPECT_GT(e[1], e[3]) << c;
    }
  }
  EXPECT_GT(seen, 10);
}

TEST_F(AxesFixture, DownwardLabelSearchClearsDeepTickLabels) {
  MeasuringDevice d;
  PlainState(&d.device);
  double values[] = {0.5};
  char deep[] = "a\nb\nc\nd";  // 0.2 high, from -1.025 down to -1.225
  char *labels[] = {deep};
  TickSpec spec{kTicksLabelled, 0, 1, values, labels};
  const double a[2] = {-1, -1}, b[2] = {1, -1}, ref[2] = {0, 0};
  DrawAxis(&area, &d.device, &plot, a, b, nullptr, 0, 1, kX, 0, &spec, 0.5, 0, ref, 0, 0);
  // The search starts 0.08 + 0.08 below the axis and goes down by 0.02.
  EXPECT_EQ(d.calls.back(), "axistext 0 -1.24 'X' 4 0 0 0");
}

TEST_F(AxesFixture, LabelsStandBeyondTheTickLabelsAndTurnWhenVertical) {
  MeasuringDevice d;
  PlainState(&d.device);
  double values[] = {0.5};
  char wide[] = "wide";  // 0.08 wide, right of its anchor
  char *labels[] = {wide};
  TickSpec spec{kTicksLabelled, 0, 1, values, labels};
  const double a[2] = {1, -1}, b[2] = {1, 1}, ref[2] = {0, 0};
  // A vertical axis on the right: ticks point right, labels align right.
  DrawAxis(&area, &d.device, &plot, a, b, nullptr, 0, 1, kY, 1, &spec, 0.5, 0, ref, 0, 0);
  Strings texts = Only(d.calls, "axistext");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "axistext 1.01 0 'wide' 2 0 0 0");
  // Tick end 1.007; the tick label reaches 1.09, so the axis label's base
  // is at 1.083, first tried 0.08 further right, turned by 90 degrees.
  EXPECT_EQ(texts[1], "axistext 1.163 0 'Y' 2 0 0 90");
}

TEST_F(AxesFixture, PlaceAxisTextAvoidsBoxesAndCrossedLines) {
  struct Case {
    double box[4];      // an occupied box, unless box[0] > box[2]
    double segment[4];  // an axis segment, unless segment[0] > segment[2]
    int result;
  } cases[] = {
      {{1, 0, 0, 0}, {1, 0, 0, 0}, 0},
      {{-0.005, -0.005, 0.005, 0.005}, {1, 0, 0, 0}, 1},  // overlapping box
      {{0.2, 0.2, 0.3, 0.3}, {1, 0, 0, 0}, 0},            // a box beside it
      {{1, 0, 0, 0}, {-1, 0, 1, 0}, 1},                   // a line through the text
      {{1, 0, 0, 0}, {-1, 0.04, 1, 0.04}, 0},             // a line above the text
      {{1, 0, 0, 0}, {0.01, 0.04, 0.04, 0.01}, 0},        // bounding boxes meet, the line misses
      {{1, 0, 0, 0}, {-0.03, 0.0, 0.0, -0.03}, 1},        // the line cuts a corner
  };
  for (const Case &c : cases) {
    MeasuringDevice d;
    PlainState(&d.device);
    if (c.box[0] <= c.box[2]) AddOccupiedBox(c.box[0], c.box[1], c.box[2], c.box[3]);
    if (c.segment[0] <= c.segment[2]) AddOccupiedSegment(c.segment[0], c.segment[1], c.segment[2], c.segment[3]);
    double llx, lly, urx, ury;
    // "ab" centred at the origin: [-0.02, 0.02] x [-0.025, 0.025].
    int r = PlaceAxisText(&d.device, 0, 0, "ab", 0, 0, 1, 0, &llx, &lly, &urx, &ury);
    EXPECT_EQ(r, c.result) << c.box[0] << " " << c.segment[0];
    EXPECT_DOUBLE_EQ(llx, -0.02);
    EXPECT_DOUBLE_EQ(ury, 0.025);
    EXPECT_EQ(int(d.calls.size()), 1 - c.result);
    if (r == 0) {
      EXPECT_EQ(gOccupied.boxes->xLower, -0.02) << "the drawn text is recorded without the gaps";
      EXPECT_EQ(gOccupied.boxes->yUpper, 0.025);
    }
  }
}

// A given tick direction stands even when one of its components is 0: on a
// slanted axis the ticks given as straight down stay vertical.
TEST_F(AxesFixture, AGivenTickDirectionWithAZeroComponentIsKept) {
  PlainDevice d;
  PlainState(&d.device);
  double values[] = {0.5};
  char lab[] = "q";
  char *labels[] = {lab};
  TickSpec spec{kTicksLabelled, 0, 1, values, labels};
  const double a[2] = {-1, -1}, b[2] = {1, 0}, ref[2] = {-1, 1};
  DrawAxis(&area, &d.device, &plot, a, b, nullptr, 0, 1, nullptr, 0, &spec, 0.5, 0, ref, 0, -1);
  EXPECT_EQ(d.calls, (Strings{
                         "axisline -1 -1 1 0 22000000",
                         "axistext 0 -0.52 'q' 4 0 0 0",
                         "axisline 0 -0.514 0 -0.5 12000000",
                     }));
}

// A line that only touches a corner of the text's box, the box wholly on
// one side of it, does not cross the text.
TEST_F(AxesFixture, ALineTouchingOnlyACornerOfTheTextLeavesItFree) {
  MeasuringDevice probe;
  double llx, lly, urx, ury;
  probe.device.getTextExtents(&probe.device, 0, 0, "ab", 0, 0, 1, 0, &llx, &lly, &urx, &ury);
  for (int corner = 0; corner < 4; corner++) {
    MeasuringDevice d;
    PlainState(&d.device);
    const double xl = llx - gAxes.labelGapX, xu = urx + gAxes.labelGapX;
    const double yl = lly - gAxes.labelGapY, yu = ury + gAxes.labelGapY;
    // From the corner, outward along the line that keeps the box on one side.
    const double cx = corner % 2 == 0 ? xl : xu, cy = corner < 2 ? yl : yu;
    const double dx = (corner == 0 || corner == 3) ? -1 : 1;
    AddOccupiedSegment(cx, cy, cx + dx, cy + 1);
    double l, b, r, t;
    EXPECT_EQ(PlaceAxisText(&d.device, 0, 0, "ab", 0, 0, 1, 0, &l, &b, &r, &t), 0) << corner;
    EXPECT_EQ(Count(d.calls, "'ab'"), 1) << corner;
  }
}

TEST_F(AxesFixture, TheLabelGapKeepsNeighboursApart) {
  MeasuringDevice d;
  PlainState(&d.device);
  double llx, lly, urx, ury;
  // A box 0.0005 to the right of "ab" is within the gap (0.001).
  AddOccupiedBox(0.0205, -0.01, 0.03, 0.01);
  EXPECT_EQ(PlaceAxisText(&d.device, 0, 0, "ab", 0, 0, 1, 0, &llx, &lly, &urx, &ury), 1);
  PlainState(&d.device);
  AddOccupiedBox(0.0215, -0.01, 0.03, 0.01);
  EXPECT_EQ(PlaceAxisText(&d.device, 0, 0, "ab", 0, 0, 1, 0, &llx, &lly, &urx, &ury), 0);
}

// ---------------------------------------------------------------------------
// 2-D axes
// ---------------------------------------------------------------------------

TEST_F(AxesFixture, NormalAxesCrossAtZeroOrTheLowerBound) {
  Box2D(-1, 3, 2, 5);
  AxesLabelSpec labels{{kX, kY, kZ}, {0, 0, 0}, 0};
  plot.options.axesLabels = &labels;
  plot.options.axesStyle = kAxesNormal;
  PlainDevice d;
  Strings calls = Draw2D(d);
  Strings lines = Only(calls, kAxisLine);
  // The y axis (first) at x = 0, the x axis at y = 2.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "axisline -0.5 -1 -0.5 1 22000000");
  EXPECT_EQ(lines[1], "axisline -1 -1 1 -1 22000000");
  // Labels: x over [0, 3] (fraction 0.625), y in the middle; ticks point
  // down and left, away from the centre.
  EXPECT_EQ(Count(calls, "axistext -0.58 0 'Y' 1 0 0 0"), 1);
  EXPECT_EQ(Count(calls, "axistext 0.25 -1.16 'X' 4 0 0 0"), 1);
  ASSERT_EQ(gOccupied.segments != nullptr, true);
  EXPECT_EQ(gOccupied.segments->y1, -1) << "the x axis segment is recorded last";
}

TEST_F(AxesFixture, NormalLabelFractions) {
  struct Case {
    double xl, xu;
    double labelX;  // mapped: the box maps onto [-1, 1]
  } cases[] = {
      {-1, 3, -1 + 2 * 0.625},
      {-3, 1, -1 + 2 * 0.375},
      {-1.5, 1, -1 + 2 * 0.3},
      {-2, 0, 0},    // x upper 0 contains zero: centred over the negative part, the whole axis
      {1, 2, 0},     // no zero: the middle
  };
  for (const Case &c : cases) {
    Box2D(c.xl, c.xu, 2, 5);
    AxesLabelSpec labels{{kX, kY, kZ}, {0, 0, 0}, 0};
    plot.options.axesLabels = &labels;
    PlainDevice d;
    Strings x = Only(Draw2D(d), "'X'");
    ASSERT_EQ(x.size(), 1u);
    char expected[64];
    snprintf(expected, sizeof expected, "axistext %g -1.16 'X'", c.labelX);
    EXPECT_EQ(x[0].substr(0, strlen(expected)), expected) << c.xl << " " << c.xu;
  }
}

TEST_F(AxesFixture, TheSharedOriginTickIsDrawnOnceByTheYAxis) {
  struct Case {
    double lower;
    const char *label;  // the tick label at the crossing point
  } cases[] = {{-1, "'0'"}, {2, "'2'"}};
  for (const Case &c : cases) {
    Box2D(c.lower, c.lower + 2, c.lower, c.lower + 2);
    PlainDevice d;
    Strings at = Only(Draw2D(d), c.label);
    ASSERT_EQ(at.size(), 1u) << c.lower;
    // On the y axis, whose ticks point left: aligned left and below.
    EXPECT_NE(at[0].find(std::string(c.label) + " 5 "), std::string::npos) << at[0];
  }
  // Crossing at (0, 2): each axis draws its own tick there, both aligned
  // as at an origin.
  Box2D(-1, 1, 2, 4);
  PlainDevice d;
  Strings calls = Draw2D(d);
  EXPECT_EQ(Count(calls, "'2' 5 "), 1) << "the y axis' lowest tick";
  EXPECT_EQ(Count(calls, "'0' 6 "), 1) << "the x axis' tick at the crossing";
}

TEST_F(AxesFixture, TwoDStyles) {
  Box2D(0, 10, 0, 5);
  Strings byStyle[5];
  for (int style : {kAxesDefault, kAxesNone, kAxesBoxed, kAxesFrame, kAxesNormal}) {
    plot.options.axesStyle = style;
    PlainDevice d;
    byStyle[style] = Draw2D(d);
  }
  EXPECT_EQ(byStyle[kAxesDefault], byStyle[kAxesNormal]);
  EXPECT_TRUE(byStyle[kAxesNone].empty());
  const Strings &boxed = byStyle[kAxesBoxed], &framed = byStyle[kAxesFrame];
  ASSERT_EQ(boxed.size(), framed.size() + 2);
  EXPECT_TRUE(std::equal(framed.begin(), framed.end(), boxed.begin()));
  EXPECT_EQ(boxed[boxed.size() - 2], "axisline -1 1 1 1 22000000");
  EXPECT_EQ(boxed[boxed.size() - 1], "axisline 1 -1 1 1 22000000");
  // The frame's axes lie on the left and bottom edges; the corner tick is the y axis'.
  Strings lines = Only(framed, kAxisLine);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "axisline -1 -1 -1 1 22000000");
  EXPECT_EQ(lines[1], "axisline -1 -1 1 -1 22000000");
  EXPECT_EQ(Count(framed, "'0'"), 1);
}

TEST_F(AxesFixture, FramedTicksPointLeftAndDownAndTheCornerTickIsTheYAxis) {
  plot.options.axesStyle = kAxesFrame;
  struct Case {
    double xl, xu, yl, yu;
    int axes;  // axis lines drawn: the y axis, then the x axis
  } cases[] = {
      {0, 10, 0, 5, 2},
      {0, 10, 0, 0, 1},  // flat: no y axis, the centre on the x axis
      {0, 0, 0, 5, 1},   // flat: no x axis, the centre on the y axis
  };
  for (const Case &c : cases) {
    Box2D(c.xl, c.xu, c.yl, c.yu);
    PlainDevice d;
    Strings calls = Draw2D(d);
    EXPECT_EQ(Count(calls, kAxisLine), c.axes);
    bool upright = false;
    int ticks = 0;
    for (const std::string &line : calls) {
      double e[4];
      if (sscanf(line.c_str(), "axisline %lf %lf %lf %lf", &e[0], &e[1], &e[2], &e[3]) != 4) continue;
      if (line.find(kAxisLine) != std::string::npos) {
        upright = e[0] == e[2];
        continue;
      }
      ticks++;
      if (upright) {
        EXPECT_LT(e[0], e[2]) << "y axis ticks point left: " << line;
        EXPECT_EQ(e[1], e[3]) << line;
      } else {
        EXPECT_LT(e[1], e[3]) << "x axis ticks point down: " << line;
        EXPECT_EQ(e[0], e[2]) << line;
      }
    }
    EXPECT_GT(ticks, 10) << c.xu << " " << c.yu;
  }
  // The corner tick is the y axis', aligned as at an origin (left and
  // below); its other ticks align left only.
  Box2D(0, 10, 0, 5);
  PlainDevice d;
  Strings calls = Draw2D(d);
  EXPECT_EQ(Count(calls, "'0' 5 "), 1);
  EXPECT_EQ(Count(calls, "'5' 1 "), 1);
  EXPECT_EQ(Count(calls, "'0'"), 1);
}

TEST_F(AxesFixture, TwoDAxisSegmentsAreRecorded) {
  Box2D(1, 3, 1, 5);
  struct Case {
    int style;
    Strings segments;  // newest first
  } cases[] = {
      {kAxesNormal, {"-1 -1 1 -1", "-1 -1 -1 1"}},
      {kAxesFrame, {"-1 -1 1 -1", "-1 -1 -1 1"}},
      {kAxesBoxed, {"1 1 1 -1", "1 1 -1 1", "-1 -1 1 -1", "-1 -1 -1 1"}},
      {kAxesNone, {}},
  };
  for (const Case &c : cases) {
    plot.options.axesStyle = c.style;
    PlainDevice d;
    Draw2D(d);
    Strings got;
    for (OccupiedSegment *s = gOccupied.segments; s != nullptr; s = s->next) {
      char text[96];
      snprintf(text, sizeof text, "%g %g %g %g", s->x1, s->y1, s->x2, s->y2);
      got.push_back(text);
    }
    EXPECT_EQ(got, c.segments) << c.style;
  }
}

TEST_F(AxesFixture, TickLabelsAvoidTheBoxedEdges) {
  // Labels of the top edge's neighbourhood: a y axis label near the top
  // edge collides with it in BOXED style only when it crosses it.
  Box2D(0, 10, 0, 5);
  int placed[2];
  for (int i = 0; i < 2; i++) {
    plot.options.axesStyle = i == 0 ? kAxesFrame : kAxesBoxed;
    MeasuringDevice d;
    placed[i] = Count(Draw2D(d), "axistext");
  }
  EXPECT_GE(placed[0], placed[1]);
}

TEST_F(AxesFixture, FrameOptionsAndFontsTakePrecedence) {
  Box2D(0, 10, 0, 5);
  plot.options.axesStyle = kAxesNormal;
  frame.options.axesStyle = kAxesNone;
  {
    PlainDevice d;
    EXPECT_TRUE(Draw2D(d).empty());
  }
  frame.options.axesStyle = 0;
  AxesLabelSpec plotLabels{{kX, kY, kZ}, {0, 0, 0}, 0};
  char fx[] = "FX", fy[] = "FY";
  AxesLabelSpec frameLabels{{fx, fy, kZ}, {0, 0, 0}, 0};
  plot.options.axesLabels = &plotLabels;
  frame.options.axesLabels = &frameLabels;
  struct Case {
    int64_t frameAxes, plotAxes, frameTicks, plotTicks, frameFallback, plotFallback;
    int64_t labelFont, tickFont;
  } cases[] = {
      {3, 4, 5, 6, 7, 8, 3, 5}, {0, 4, 0, 6, 7, 8, 4, 6}, {0, 0, 0, 0, 7, 8, 7, 7}, {0, 0, 0, 0, 0, 8, 8, 8},
  };
  for (const Case &c : cases) {
    frame.options.axesLabelsFont = c.frameAxes;
    plot.options.axesLabelsFont = c.plotAxes;
    frame.options.ticksFont = c.frameTicks;
    plot.options.ticksFont = c.plotTicks;
    frame.options.defaults.font = c.frameFallback;
    plot.options.defaults.font = c.plotFallback;
    PlainDevice d;
    Strings calls = Draw2D(d);
    Strings label = Only(calls, "'FX'");
    ASSERT_EQ(label.size(), 1u);
    EXPECT_NE(label[0].find(" 0 " + std::to_string(c.labelFont) + " 0"), std::string::npos) << label[0];
    Strings tick = Only(calls, "'10'");
    ASSERT_EQ(tick.size(), 1u);
    EXPECT_NE(tick[0].find(" 0 " + std::to_string(c.tickFont) + " 0"), std::string::npos) << tick[0];
    EXPECT_EQ(gAxes.axisLabelFont, c.labelFont);
    EXPECT_EQ(gAxes.tickLabelFont, c.tickFont);
  }
  // The frame's subdivisions replace the plot's: one step per labelled step.
  int ticks[2];
  for (int i = 0; i < 2; i++) {
    frame.options.tickSubdivisions = i;
    PlainDevice d;
    ticks[i] = Count(Draw2D(d), kTickLine);
  }
  EXPECT_LT(2 * ticks[1], ticks[0]);
}

// ---------------------------------------------------------------------------
// 3-D axes
// ---------------------------------------------------------------------------

TEST_F(AxesFixture, ThreeDNormalAxesCrossAtTheOrigin) {
  Box3D(-1, 1, -1, 1, -1, 1);
  plot.options.axesStyle = kAxesNormal;
  Transform3D t;
  buildtrans3d(&plot, &frame, &t, nullptr);
  PlainDevice d;
  Strings calls = Draw3D(d, &t);
  Strings lines = Only(calls, kAxisLine);
  ASSERT_EQ(lines.size(), 3u);
  // z, then y, then x.
  double ends[3][2][3] = {{{0, 0, -1}, {0, 0, 1}}, {{0, -1, 0}, {0, 1, 0}}, {{-1, 0, 0}, {1, 0, 0}}};
  for (int k = 0; k < 3; k++) {
    TransformPoint3D(&t, ends[k][0]);
    TransformPoint3D(&t, ends[k][1]);
    char expected[160];
    snprintf(expected, sizeof expected, "axisline %g %g %g %g 22000000", ends[k][0][0], ends[k][0][1], ends[k][1][0],
             ends[k][1][1]);
    EXPECT_EQ(lines[k], expected) << k;
  }
  EXPECT_EQ(Count(calls, "'0'"), 1) << "the shared tick belongs to the z axis";
}

TEST_F(AxesFixture, ThreeDNormalAxesWithoutASharedOrigin) {
  // x in [1, 2]: the y and z axes stand at x = 1 and each draws its own 0.
  Box3D(1, 2, -1, 1, -1, 1);
  plot.options.axesStyle = kAxesNormal;
  PlainDevice d;
  EXPECT_EQ(Count(Draw3D(d), "'0'"), 2);
  // x upper 0: zero does not count, the axes stand at x lower.
  Box3D(-1, 0, -1, 1, -1, 1);
  Transform3D t;
  buildtrans3d(&plot, &frame, &t, nullptr);
  PlainDevice e;
  Strings lines = Only(Draw3D(e, &t), kAxisLine);
  double z0[3] = {-1, 0, -1};
  TransformPoint3D(&t, z0);
  char expected[96];
  snprintf(expected, sizeof expected, "axisline %g %g ", z0[0], z0[1]);
  EXPECT_EQ(lines[0].substr(0, strlen(expected)), expected);
}

TEST_F(AxesFixture, ThreeDNormalSharedTickOnlyWhenAllThreeCrossingsAgree) {
  plot.options.axesStyle = kAxesNormal;
  struct Case {
    double lower[3], upper[3];
    const char *label;  // the tick label at the crossing point
    int count;
  } cases[] = {
      {{2, 2, 2}, {4, 4, 4}, "'2'", 1},     // crossing at (2, 2, 2): the z axis' tick only
      {{1, 1, -1}, {2, 2, 1}, "'1'", 3},    // (1, 1, 0): x and y at their lower ends, z at its top
      {{-1, 1, 1}, {1, 2, 2}, "'1'", 3},    // (0, 1, 1): y and z at their lower ends, x at its top
  };
  for (const Case &c : cases) {
    Box3D(c.lower[0], c.upper[0], c.lower[1], c.upper[1], c.lower[2], c.upper[2]);
    PlainDevice d;
    EXPECT_EQ(Count(Draw3D(d), c.label), c.count) << c.lower[0] << " " << c.lower[1] << " " << c.lower[2];
  }
}

TEST_F(AxesFixture, ThreeDDefaultAndNoneDrawNothing) {
  Box3D(-1, 1, -1, 1, -1, 1);
  for (int style : {kAxesDefault, kAxesNone}) {
    plot.options.axesStyle = style;
    PlainDevice d;
    EXPECT_TRUE(Draw3D(d).empty());
  }
}

TEST_F(AxesFixture, LookingStraightDownThereIsNoZAxis) {
  Box3D(-1, 1, -1, 1, -1, 1);
  plot.options.axesStyle = kAxesFrame;
  Transform3D t = StraightDown();
  PlainDevice d;
  Strings lines = Only(Draw3D(d, &t), kAxisLine);
  // The x axis on edge 1 (y upper) and the y axis on edge 0 (x lower): the
  // first of the leftmost edges in table order.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "axisline -1 1 1 1 22000000");
  EXPECT_EQ(lines[1], "axisline -1 -1 -1 1 22000000");
  plot.options.axesStyle = kAxesBoxed;
  PlainDevice e;
  Strings boxed = Only(Draw3D(e, &t), kAxisLine);
  ASSERT_EQ(boxed.size(), 4u) << "the top face's other two edges close the box";
  EXPECT_EQ(boxed[2], "axisline 1 -1 1 1 22000000");
  EXPECT_EQ(boxed[3], "axisline -1 -1 1 -1 22000000");
}

TEST_F(AxesFixture, ObliqueBoxAxesLieOnVisibleEdges) {
  Box3D(0, 1, 0, 1, 0, 1);
  Transform3D t;
  buildtrans3d(&plot, &frame, &t, nullptr);
  double c[8][3];
  for (int k = 0; k < 8; k++) {
    c[k][0] = (k & 4) ? 1 : 0, c[k][1] = (k & 2) ? 1 : 0, c[k][2] = (k & 1) ? 1 : 0;
    TransformPoint3D(&t, c[k]);
  }
  plot.options.axesStyle = kAxesFrame;
  PlainDevice f;
  Strings framed = Only(Draw3D(f, &t), kAxisLine);
  plot.options.axesStyle = kAxesBoxed;
  PlainDevice b;
  Strings boxed = Only(Draw3D(b, &t), kAxisLine);
  ASSERT_EQ(framed.size(), 3u);
  // Three faces are seen: nine visible edges, three of them axes.
  ASSERT_EQ(boxed.size(), 9u);
  EXPECT_TRUE(std::equal(framed.begin(), framed.end(), boxed.begin()));
  // The z axis (last) is the leftmost upright edge; the other two meet at its foot.
  double zx[2], zy[2];
  ASSERT_EQ(sscanf(framed[2].c_str(), "axisline %lf %lf %lf %lf", &zx[0], &zy[0], &zx[1], &zy[1]), 4);
  double least = 1e9;
  for (auto &k : c) least = std::min(least, k[0]);
  EXPECT_NEAR(std::min(zx[0], zx[1]), least, 1e-5);
  double foot[2] = {zy[0] < zy[1] ? zx[0] : zx[1], std::min(zy[0], zy[1])};
  double x1[4];
  ASSERT_EQ(sscanf(framed[0].c_str(), "axisline %lf %lf %lf %lf", &x1[0], &x1[1], &x1[2], &x1[3]), 4);
  double y1[4];
  ASSERT_EQ(sscanf(framed[1].c_str(), "axisline %lf %lf %lf %lf", &y1[0], &y1[1], &y1[2], &y1[3]), 4);
  auto at = [&](const double *s, const double *p) {
    return (std::fabs(s[0] - p[0]) < 1e-5 && std::fabs(s[1] - p[1]) < 1e-5) ||
           (std::fabs(s[2] - p[0]) < 1e-5 && std::fabs(s[3] - p[1]) < 1e-5);
  };
  EXPECT_TRUE(at(x1, foot) || at(y1, foot)) << "one horizontal axis starts at the foot";
  // The two horizontal axes share a corner.
  const double x1a[2] = {x1[0], x1[1]}, x1b[2] = {x1[2], x1[3]};
  EXPECT_TRUE(at(y1, x1a) || at(y1, x1b));
}

// An orthographic view of the box from the direction (azimuth, elevation) in
// degrees, the picture turned by roll degrees and scaled: screen x and y span
// the plane across that direction, the depth grows away from the viewer.
Transform3D ViewFrom(double azimuth, double elevation, double roll = 0, double scale = 1) {
  const double a = azimuth * M_PI / 180, e = elevation * M_PI / 180, q = roll * M_PI / 180;
  const double w[3] = {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
  const double r[3] = {-std::sin(a), std::cos(a), 0};
  const double u[3] = {w[1] * r[2] - w[2] * r[1], w[2] * r[0] - w[0] * r[2], w[0] * r[1] - w[1] * r[0]};
  Transform3D t{};
  for (int i = 0; i < 3; i++) {
    t.m[4 * i] = scale * (std::cos(q) * r[i] + std::sin(q) * u[i]);
    t.m[4 * i + 1] = scale * (std::cos(q) * u[i] - std::sin(q) * r[i]);
    t.m[4 * i + 2] = -w[i];
  }
  t.m[15] = 1;
  return t;
}

// Straight down the z axis, the box's x and y sheared on the screen so that
// no two of its edges are perpendicular.
Transform3D ShearedDown() {
  Transform3D t{};
  t.m[0] = 1, t.m[4] = 0.5, t.m[1] = 0.5, t.m[5] = 1;
  t.m[10] = -1, t.m[14] = 1, t.m[15] = 1;
  return t;
}

// A parallel projection onto the screen rows sx and sy (screen x = sx . p,
// screen y = sy . p), seen along sx x sy.
Transform3D Oblique(const double (&sx)[3], const double (&sy)[3]) {
  Transform3D t{};
  const double w[3] = {sx[1] * sy[2] - sx[2] * sy[1], sx[2] * sy[0] - sx[0] * sy[2], sx[0] * sy[1] - sx[1] * sy[0]};
  for (int i = 0; i < 3; i++) t.m[4 * i] = sx[i], t.m[4 * i + 1] = sy[i], t.m[4 * i + 2] = -w[i];
  t.m[15] = 1;
  return t;
}

// The box edges as lower corner -> upper corner, in table order.
constexpr int kEdgeEnds[12][2] = {{1, 3}, {3, 7}, {5, 7}, {1, 5}, {0, 1}, {2, 3},
                                  {6, 7}, {4, 5}, {0, 2}, {2, 6}, {4, 6}, {0, 4}};

TEST_F(AxesFixture, BoxAxesLieOnTheEdgesTheRulesChoose) {
  // Tick directions: (1, 0), (0, 1), across the axis' own edge, or along
  // the edge of the x or y axis.
  constexpr int kSideways = 1, kUpright = 2, kAcross = 3, kAlongX = -1, kAlongY = -2;
  struct Case {
    const char *view;
    Transform3D t;
    std::vector<int> axes;  // edges of the axes as drawn: x, y, then z
    std::vector<int> ticks; // the tick direction of each
    std::vector<int> rest;  // the other visible edges, which BOXED adds
  } cases[] = {
      // The z axis on the leftmost upright edge; from its foot only the y
      // edge is seen, and the x axis meets it at its far end.
      {"from above", ViewFrom(45, 35.26), {9, 10, 7}, {kUpright, kUpright, kSideways}, {0, 1, 2, 3, 5, 6}},
      // From below both bottom edges at the foot are seen: the one going
      // towards the viewer (the y edge) has the least depth slope.
      {"from below", ViewFrom(45, -35.26), {9, 10, 7}, {kUpright, kUpright, kSideways}, {1, 2, 5, 6, 8, 11}},
      // Here that edge is the x edge, and the y axis meets it.
      {"from below, turned", ViewFrom(135, -35.26), {9, 8, 6}, {kUpright, kUpright, kSideways}, {0, 1, 4, 5, 10, 11}},
      // Side faces seen edge-on: no y edge at the x axis' far end, so the y
      // axis is the last y edge touching the z axis.
      {"edge-on", ViewFrom(-90, 45), {11, 0, 4}, {kUpright, kAlongX, kSideways}, {1, 2, 3, 7}},
      // Ticks along the other horizontal axis where that is the most
      // nearly perpendicular direction.
      {"low at 30", ViewFrom(30, 30), {9, 10, 7}, {kAlongY, kUpright, kSideways}, {0, 1, 2, 3, 5, 6}},
      {"low at 120", ViewFrom(120, 30), {9, 8, 6}, {kUpright, kAlongX, kSideways}, {0, 1, 2, 3, 4, 5}},
      {"at 200", ViewFrom(200, 40), {11, 8, 5}, {kAlongY, kUpright, kSideways}, {0, 1, 2, 3, 4, 7}},
      // Upside down the foot is the top of the upright edge, and the first
      // edge there in table order (edge 0) has the lesser slope.
      {"upside down", ViewFrom(95, 20, 180), {1, 0, 4}, {kUpright, kAlongX, kSideways}, {2, 3, 5, 6, 8, 9}},
      // Turned on its side: both edges at the foot are seen, and their
      // slopes are taken over runs of different lengths.
      {"on its side", ViewFrom(5, 40, 90), {1, 0, 6}, {kAlongY, kSideways, kUpright}, {2, 3, 5, 7, 9, 10}},
      // Far larger than the screen: the sideways direction scores at most
      // 2, so the x axis ticks sideways.
      {"eight times the screen", ViewFrom(25, 20, 0, 8), {9, 10, 7}, {kSideways, kUpright, kSideways},
       {0, 1, 2, 3, 5, 6}},
      // The z edges lie flat on the screen: the foot is the upper corner.
      // There the y edge is upright on the screen, its slope taken over a
      // run of +2e-10, so the x edge's is the lesser.
      {"z lying flat", Oblique({-1, 0, -1}, {-1, -1, 0}), {1, 0, 6}, {kSideways, kSideways, kUpright},
       {2, 3, 4, 5, 8, 9}},
      // As above, but no y edge is seen at the x axis' far end: of the two
      // y edges touching the z axis, the last in table order.
      {"z lying flat, from below", Oblique({-1, 0, -1}, {-1, 0.5, 0}), {1, 10, 6}, {kSideways, kSideways, kUpright},
       {2, 5, 7, 8, 9, 11}},
      // No z axis: the leftmost x and y edges. No direction offered is
      // perpendicular to either, so each ticks across itself.
      {"sheared, straight down", ShearedDown(), {3, 0}, {kAcross, kAcross}, {1, 2}},
  };
  Box3D(0, 1, 0, 1, 0, 1);
  AxesLabelSpec labels{{kX, kY, kZ}, {0, 0, 0}, 0};
  plot.options.axesLabels = &labels;
  const char *names[] = {"'X'", "'Y'", "'Z'"};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.view);
    Transform3D t = k.t;
    double c[8][3];
    for (int i = 0; i < 8; i++) {
      c[i][0] = (i & 4) ? 1 : 0, c[i][1] = (i & 2) ? 1 : 0, c[i][2] = (i & 1) ? 1 : 0;
      TransformPoint3D(&t, c[i]);
    }
    auto edgeOf = [&](const double *e) {
      for (int i = 0; i < 12; i++) {
        const double *p = c[kEdgeEnds[i][0]], *q = c[kEdgeEnds[i][1]];
        if (std::fabs(e[0] - p[0]) + std::fabs(e[1] - p[1]) + std::fabs(e[2] - q[0]) + std::fabs(e[3] - q[1]) < 1e-4)
          return i;
      }
      return -1;
    };
    for (int style : {kAxesFrame, kAxesBoxed}) {
      plot.options.axesStyle = style;
      PlainDevice d;
      Strings calls = Draw3D(d, &t);
      std::vector<int> axes, rest;
      Strings named;
      std::vector<std::vector<double>> tickDirections;
      for (const std::string &line : calls) {
        double e[4];
        if (line.rfind("axistext", 0) == 0) {
          for (const char *n : names)
            if (line.find(n) != std::string::npos) named.push_back(n);
          continue;
        }
        ASSERT_EQ(sscanf(line.c_str(), "axisline %lf %lf %lf %lf", &e[0], &e[1], &e[2], &e[3]), 4) << line;
        if (line.find(kTickLine) != std::string::npos) {
          ASSERT_FALSE(tickDirections.empty()) << "a tick before any axis";
          if (tickDirections.back().empty()) tickDirections.back() = {e[2] - e[0], e[3] - e[1]};
        } else if (named.size() < k.axes.size()) {
          axes.push_back(edgeOf(e));
          tickDirections.emplace_back();
        } else {
          rest.push_back(edgeOf(e));
        }
      }
      EXPECT_EQ(axes, k.axes);
      EXPECT_EQ(rest, style == kAxesBoxed ? k.rest : std::vector<int>{});
      // Every visible edge, and no other, is recorded, in table order.
      std::vector<int> visible = k.axes, recorded;
      visible.insert(visible.end(), k.rest.begin(), k.rest.end());
      std::sort(visible.begin(), visible.end());
      for (OccupiedSegment *g = gOccupied.segments; g != nullptr; g = g->next) {
        const double e[4] = {g->x1, g->y1, g->x2, g->y2};
        recorded.insert(recorded.begin(), edgeOf(e));
      }
      EXPECT_EQ(recorded, visible);
      ASSERT_EQ(named.size(), k.axes.size());
      for (size_t i = 0; i < named.size(); i++) EXPECT_EQ(named[i], names[i]) << "the axes go x, y, z";
      ASSERT_EQ(tickDirections.size(), k.ticks.size());
      for (size_t i = 0; i < k.ticks.size(); i++) {
        double want[2] = {k.ticks[i] == kSideways ? 1.0 : 0.0, k.ticks[i] == kUpright ? 1.0 : 0.0};
        if (k.ticks[i] < 0 || k.ticks[i] == kAcross) {
          const int *ends = kEdgeEnds[k.axes[k.ticks[i] < 0 ? -k.ticks[i] - 1 : i]];
          want[0] = c[ends[1]][0] - c[ends[0]][0], want[1] = c[ends[1]][1] - c[ends[0]][1];
          if (k.ticks[i] == kAcross) want[0] = -std::exchange(want[1], want[0]);
        }
        const std::vector<double> &got = tickDirections[i];
        ASSERT_EQ(got.size(), 2u) << "axis " << i << " has ticks";
        EXPECT_NEAR((got[0] * want[1] - got[1] * want[0]) / std::hypot(got[0], got[1]) / std::hypot(want[0], want[1]),
                    0, 1e-3)
            << "axis " << i;
      }
    }
  }
}

}  // namespace
