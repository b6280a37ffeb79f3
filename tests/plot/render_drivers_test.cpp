// The render drivers as a host sees them through PlotRender: the order of the
// device calls in a frame, frames of an animation, legends, the room made
// for titles, where the scene lands on the device, and how drawing stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "interface/kovra_host.h"
#include "parse/parse.h"
#include "plot/plot.h"
#include "plot/render.h"
#include "simplify/simplify.h"

namespace {

// A host device that writes every call as a line; its size, colour count and
// its answer to endImage are the test's.
struct HostRecorder {
  PlotDeviceVector dev{};
  std::vector<std::string> calls;
  std::vector<std::pair<int64_t, int64_t>> textPlaces;  // where each drawText went
  int64_t width = 500, height = 400, colours = 0;
  int64_t endImageAnswer = 1;
  int64_t interruptAnswer = 0;
  int64_t interruptQueries = 0;
  bool raiseInterrupt = false;

  static HostRecorder *Of(void *data) { return static_cast<HostRecorder *>(data); }
  template <class... A>
  void Log(const char *format, A... args) {
    char buf[512];
    snprintf(buf, sizeof buf, format, args...);
    calls.push_back(buf);
  }

  HostRecorder() {
    dev.drawPoint = [](void *d, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, int64_t, int64_t) {
      Of(d)->Log("point %lld %lld", (long long)x, (long long)y);
    };
    dev.drawLine = [](void *d, PlotDeviceVector *, KovraPlot, int64_t, int64_t, int64_t, int64_t, int64_t) {
      Of(d)->Log("line");
    };
    dev.drawPolygon = [](void *d, PlotDeviceVector *, KovraPlot, int64_t n, int64_t *, int64_t *, int64_t) {
      Of(d)->Log("polygon %lld", (long long)n);
    };
    dev.drawText = [](void *d, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, const char *text, int64_t,
                      int64_t, int64_t, int64_t degrees) {
      Of(d)->Log("text %s", text);
      Of(d)->textPlaces.emplace_back(x, y);
      if (degrees != 0) Of(d)->Log("turned %s %lld", text, (long long)degrees);
    };
    dev.drawAxisLine = [](void *d, PlotDeviceVector *, KovraPlot, int64_t, int64_t, int64_t, int64_t, int64_t) {
      Of(d)->Log("axisline");
    };
    dev.drawAxisText = [](void *d, PlotDeviceVector *, KovraPlot, int64_t, int64_t, const char *text, int64_t,
                          int64_t, int64_t, int64_t) { Of(d)->Log("axistext %s", text); };
    // Every text is 40 by 12 device units around its position.
    dev.getTextExtents = [](void *, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, const char *, int64_t,
                            int64_t, int64_t, int64_t, int64_t *llx, int64_t *lly, int64_t *urx, int64_t *ury) {
      *llx = x - 20;
      *urx = x + 20;
      *lly = y - 6;
      *ury = y + 6;
    };
    dev.startImage = [](void *d, PlotDeviceVector *, KovraPlot) { Of(d)->Log("startImage"); };
    dev.setColorMap = [](void *d, PlotDeviceVector *, KovraPlot, int64_t n, const uint32_t *) {
      Of(d)->Log("setColorMap %lld", (long long)n);
    };
    dev.endImage = [](void *d, PlotDeviceVector *, KovraPlot) -> int64_t {
      Of(d)->Log("endImage");
      return Of(d)->endImageAnswer;
    };
    dev.plotQueryInterrupt = [](void *d, PlotDeviceVector *, KovraPlot) -> int64_t {
      Of(d)->interruptQueries++;
      return Of(d)->interruptAnswer;
    };
    dev.queryDevice = [](void *d, PlotDeviceVector *, KovraPlot, int64_t parameter) -> int64_t {
      HostRecorder *r = Of(d);
      if (r->raiseInterrupt && parameter == 5) {
        // What an interrupt raised under the host's slot looks like.
        CurrentThreadState()->ErrorKind = kErrorInterrupted;
        userror("interrupted");
      }
      if (parameter == 5 || parameter == 6) r->Log("queryDevice %lld", (long long)parameter);
      switch (parameter) {
        case 2: return r->colours;
        case 4: return 1;
        case 5: return r->width;
        case 6: return r->height;
        default: return 0;
      }
    };
  }

  // The calls of one kind, in order.
  std::vector<std::string> Only(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
  int64_t Count(const std::string &prefix) const { return int64_t(Only(prefix).size()); }
  // Index of the first call with the prefix, -1 when there is none.
  int64_t First(const std::string &prefix, size_t from = 0) const {
    for (size_t i = from; i < calls.size(); i++)
      if (calls[i].compare(0, prefix.size(), prefix) == 0) return int64_t(i);
    return -1;
  }
  int64_t Last(const std::string &prefix) const {
    for (size_t i = calls.size(); i-- > 0;)
      if (calls[i].compare(0, prefix.size(), prefix) == 0) return int64_t(i);
    return -1;
  }
};

class RenderDrivers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }
  void SetUp() override { area = area_create(0, "plot"); }
  void TearDown() override { area_dispose(area); }

  // Renders "PLOT(operands)" or "PLOT3D(operands)" on the recorder; answers
  // PlotRender's message ("" when it drew the plot).
  std::string Render(int64_t dimension, const std::string &operands, HostRecorder &recorder) {
    std::string text = (dimension == 3 ? "PLOT3D(" : "PLOT(") + operands + ")";
    DAG structure = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
    std::string message;
    int code = RunTrapped([&] { plot = ConvertPlot(DagOp(structure, 2), dimension, area); });
    if (code != 0) return LastErrorMessage(CurrentThreadState());
    PlotHandle handle{plot, nullptr};
    const char *result = PlotRender(&handle, &recorder.dev, &recorder);
    return result != nullptr ? result : "";
  }

  MemoryArea *area = nullptr;
  PlotRecord *plot = nullptr;
};

TEST_F(RenderDrivers, AFrameReachesTheHostInItsOrder) {
  HostRecorder r;
  r.colours = 16;
  ASSERT_EQ(Render(2,
                   "POLYGONS([[0, 0], [1, 0], [1, 1]]), CURVES([[0, 0], [1, 1]]), POINTS([0.5, 0.5]), "
                   "TEXT([0.2, 0.8], \"t\"), TITLE(\"head\"), AXESSTYLE(BOXED)",
                   r),
            "");
  ASSERT_EQ(r.Count("startImage"), 1);
  // The common box is set before the frame starts; the frame sets it again.
  int64_t start = r.First("startImage");
  EXPECT_EQ(r.First("setColorMap"), start + 1);
  int64_t viewport = r.First("queryDevice 5", size_t(start));
  ASSERT_GT(viewport, start + 1);
  int64_t title = r.First("text head"), polygon = r.First("polygon"), line = r.First("line");
  int64_t point = r.First("point"), text = r.First("text t"), axis = r.First("axisline");
  ASSERT_GE(title, 0);
  ASSERT_GE(polygon, 0);
  ASSERT_GE(axis, 0);
  // The title is drawn as the frame starts, the scene in its kinds' order
  // after it, the axes after the scene.
  EXPECT_LT(viewport, polygon);
  EXPECT_LT(polygon, line);
  EXPECT_LT(line, point);
  EXPECT_LT(point, text);
  EXPECT_LT(r.Last("text t"), axis);
  EXPECT_EQ(r.Count("turned t"), 0) << "scene texts are drawn level";
  EXPECT_LT(r.Last("polygon"), r.First("line"));
  EXPECT_EQ(r.Last("endImage"), int64_t(r.calls.size()) - 1);
  EXPECT_EQ(r.Count("endImage"), 1);
  EXPECT_GE(title, viewport);
}

TEST_F(RenderDrivers, AnAnimationStopsWhenTheHostEndsTheImage) {
  const char *animation =
      "ANIMATE([CURVES([[0, 0], [1, 1]])], [CURVES([[0, 1], [1, 0]])], [CURVES([[0, 0], [1, 0]])])";
  for (int64_t answer : {1, 0}) {
    HostRecorder r;
    r.endImageAnswer = answer;
    ASSERT_EQ(Render(2, animation, r), "");
    EXPECT_EQ(r.Count("startImage"), answer != 0 ? 3 : 1) << answer;
    EXPECT_EQ(r.Count("endImage"), answer != 0 ? 3 : 1) << answer;
  }
  for (int64_t answer : {1, 0}) {
    HostRecorder r;
    r.endImageAnswer = answer;
    ASSERT_EQ(Render(3,
                     "ANIMATE([POLYGONS([[0, 0, 0], [1, 0, 0], [1, 1, 1]])], "
                     "[POLYGONS([[0, 0, 1], [1, 0, 0], [1, 1, 0]])])",
                     r),
              "");
    EXPECT_EQ(r.Count("startImage"), answer != 0 ? 2 : 1) << answer;
  }
}

TEST_F(RenderDrivers, ALegendIsDrawnOnlyForOneFrame) {
  HostRecorder one, two;
  ASSERT_EQ(Render(2, "CURVES([[0, 0], [1, 1]], LEGEND(\"only\"))", one), "");
  EXPECT_EQ(one.Count("text only"), 1);
  ASSERT_EQ(Render(2,
                   "ANIMATE([CURVES([[0, 0], [1, 1]], LEGEND(\"only\"))], "
                   "[CURVES([[0, 1], [1, 0]], LEGEND(\"only\"))])",
                   two),
            "");
  EXPECT_EQ(two.Count("text only"), 0);
}

// The plot's corner (0, 0) on a device of 500 by 400: eight tenths of the
// device hold the plot, the rest is margin; constrained scaling keeps the
// smaller scale for both directions.
TEST_F(RenderDrivers, TheViewportCentresThePlotWithATenthOfMargin) {
  struct Case {
    const char *scaling;
    const char *corner;
  } cases[] = {{"SCALING(UNCONSTRAINED)", "point 50 40"}, {"SCALING(CONSTRAINED)", "point 50 100"}};
  for (const Case &c : cases) {
    HostRecorder r;
    ASSERT_EQ(Render(2, std::string("POINTS([0, 0], [10, 5]), VIEW(0 .. 10, 0 .. 5), AXESSTYLE(NONE), ") + c.scaling,
                     r),
              "");
    std::vector<std::string> points = r.Only("point");
    ASSERT_EQ(points.size(), 2u) << c.scaling;
    EXPECT_NE(std::find(points.begin(), points.end(), c.corner), points.end()) << c.scaling << ": " << points[0];
  }
}

// A RenderDevice of the test's own whose text boxes are h high: the title
// of one line measures h.
struct MeasuringDevice {
  RenderDevice device{};
  static double height;
  MeasuringDevice() {
    device.getTextExtents = [](RenderDevice *, double x, double y, const char *, int64_t, RenderAttribute, int64_t,
                               double, double *llx, double *lly, double *urx, double *ury) {
      *llx = x - 0.1;
      *urx = x + 0.1;
      *lly = y - height / 2;
      *ury = y + height / 2;
    };
    device.titleGap = 0;
  }
};
double MeasuringDevice::height = 0;

TEST_F(RenderDrivers, TheTitleTakesItsShareOfTheBoxAtMostAHalf) {
  plot = nullptr;
  std::string text = "PLOT3D(POLYGONS([[0, 0, 0], [1, 0, 0], [1, 1, 1]]), TITLE(\"t\"))";
  DAG structure = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
  ASSERT_EQ(RunTrapped([&] { plot = ConvertPlot(DagOp(structure, 2), 3, area); }), 0);
  for (double h : {0.3, 0.6}) {
    MeasuringDevice m;
    MeasuringDevice::height = h;
    ViewportBox title{};
    PlotLock lock;
    MeasureTitle(&m.device, plot, plot->firstFrame, &title);
    double measured = title.yUpper - title.yLower;
    ASSERT_GT(measured, 0) << h;
    double share = std::min(measured, 0.5);
    ViewportBox box{-1, -1, -1, 1, 1, 1, 0, 0, 0};
    add3DTitleSpace(area, &m.device, plot, plot->firstFrame, &box);
    EXPECT_DOUBLE_EQ(box.yUpper, 1 + share * 2 / (2 - share)) << h;
    EXPECT_EQ(box.yLower, -1);
    EXPECT_EQ(box.xLower, -1);
    EXPECT_EQ(box.xUpper, 1);
  }
}

// The gap adds to the title's height, but never more than that height, and
// the share stays at most a half.
TEST_F(RenderDrivers, TheTitleGapAddsAtMostTheTitlesHeight) {
  std::string text = "PLOT3D(POLYGONS([[0, 0, 0], [1, 0, 0], [1, 1, 1]]), TITLE(\"t\"))";
  DAG structure = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
  ASSERT_EQ(RunTrapped([&] { plot = ConvertPlot(DagOp(structure, 2), 3, area); }), 0);
  struct Case {
    double height, gap, share;
  } cases[] = {{0.2, 0, 0.2}, {0.3, 0.1, 0.4}, {0.1, 0.5, 0.2}, {0.3, 0.3, 0.5}};
  PlotLock lock;
  for (const Case &c : cases) {
    MeasuringDevice m;
    MeasuringDevice::height = c.height;
    m.device.titleGap = c.gap;
    ViewportBox box{-1, -1, -1, 1, 1, 1, 0, 0, 0};
    add3DTitleSpace(area, &m.device, plot, plot->firstFrame, &box);
    EXPECT_NEAR(box.yUpper, 1 + c.share * 2 / (2 - c.share), 1e-12) << c.height << " " << c.gap;
  }
}

TEST_F(RenderDrivers, ADeviceThatCannotMeasureTextGetsNoTitle) {
  HostRecorder measuring, plain;
  plain.dev.getTextExtents = nullptr;
  const char *plot = "POINTS([0, 0], [10, 5]), VIEW(0 .. 10, 0 .. 5), AXESSTYLE(NONE), TITLE(\"head\")";
  ASSERT_EQ(Render(2, plot, measuring), "");
  ASSERT_EQ(Render(2, plot, plain), "");
  EXPECT_EQ(measuring.Count("text head"), 1);
  EXPECT_EQ(plain.Count("text head"), 0);
  // Without a measured title no room is made for it: the top corner stays
  // at a tenth of the height from the top.
  std::vector<std::string> points = plain.Only("point");
  EXPECT_NE(std::find(points.begin(), points.end(), "point 450 360"), points.end());
  points = measuring.Only("point");
  EXPECT_EQ(std::find(points.begin(), points.end(), "point 450 360"), points.end());
}

TEST_F(RenderDrivers, ThreeDScenesDrawTheirKindsInOrder) {
  HostRecorder flat;
  ASSERT_EQ(Render(3,
                   "CURVES([[0, 0, 0], [1, 1, 1]]), POINTS([0.5, 0.5, 0.5]), TEXT([0.2, 0.2, 0.2], \"t\"), "
                   "AXESSTYLE(NONE)",
                   flat),
            "");
  int64_t line = flat.First("line"), point = flat.First("point"), text = flat.First("text t");
  ASSERT_GE(line, 0);
  ASSERT_GE(point, 0);
  ASSERT_GE(text, 0);
  EXPECT_LT(flat.Last("line"), point);
  EXPECT_LT(flat.Last("point"), text);
  EXPECT_EQ(flat.Count("polygon"), 0);
  EXPECT_EQ(flat.Count("turned"), 0) << "scene texts are drawn level";

  HostRecorder solid;
  ASSERT_EQ(Render(3,
                   "POLYGONS([[0, 0, 0], [1, 0, 0], [1, 1, 1]]), CURVES([[0, 0, 0], [1, 1, 1]]), "
                   "TEXT([0.2, 0.2, 0.2], \"t\"), AXESSTYLE(NONE)",
                   solid),
            "");
  EXPECT_GE(solid.Count("polygon"), 1);
  EXPECT_EQ(solid.Count("text t"), 1);
  EXPECT_EQ(solid.Last("endImage"), int64_t(solid.calls.size()) - 1);
}

// A host that asks to stop gets fewer polygons of a large surface; the
// rendering still counts as done.
TEST_F(RenderDrivers, TheHostsInterruptQueryStopsTheSurface) {
  std::string grid = "GRID(0 .. 1, 0 .. 1, [";
  for (int i = 0; i < 30; i++) {
    grid += i == 0 ? "[" : ", [";
    for (int j = 0; j < 30; j++) grid += (j == 0 ? "" : ", ") + std::to_string(i + j);
    grid += "]";
  }
  grid += "]), STYLE(PATCHNOGRID), AXESSTYLE(NONE)";
  HostRecorder whole, stopped, pending;
  stopped.interruptAnswer = 1;
  ASSERT_EQ(Render(3, grid, whole), "");
  ASSERT_EQ(Render(3, grid, stopped), "");
  ASSERT_GT(whole.interruptQueries, 0);
  EXPECT_GT(whole.Count("polygon"), stopped.Count("polygon"));
  EXPECT_EQ(stopped.Count("endImage"), 1);
  // An interrupt already pending in the kernel (Ctrl-C at the terminal)
  // stops the drawing as well, whatever the host answers.
  SetEventBits(kEventInterrupt);
  std::string message = Render(3, grid, pending);
  ClearEventBits(kEventInterrupt);
  ASSERT_EQ(message, "");
  EXPECT_EQ(pending.Count("polygon"), stopped.Count("polygon"));
  EXPECT_EQ(pending.Count("endImage"), 1);
}

// PlotRender answers every error, an interrupt included: it never leaves
// through the host's frames.
TEST_F(RenderDrivers, AnInterruptWhileDrawingIsAnswered) {
  HostRecorder r;
  r.raiseInterrupt = true;
  std::string answer = "no answer";
  int code = RunTrapped([&] { answer = Render(2, "POINTS([0, 0], [1, 1])", r); });
  CurrentThreadState()->ErrorKind = kErrorOrdinary;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(answer, "interrupted");
}

// The occupied regions are recorded during a render only: open while its
// frame ends, empty and closed after it, also after an interrupted one.
TEST_F(RenderDrivers, OccupiedRegionsLiveForOneRender) {
  auto closed = [] {
    return !gOccupied.recording && gOccupied.boxes == nullptr && gOccupied.segments == nullptr &&
           gOccupied.area == nullptr;
  };
  HostRecorder r;
  r.dev.endImage = [](void *d, PlotDeviceVector *, KovraPlot) -> int64_t {
    int entries = 0;
    for (OccupiedBox *b = gOccupied.boxes; b != nullptr; b = b->next) entries++;
    for (OccupiedSegment *s = gOccupied.segments; s != nullptr; s = s->next) entries++;
    HostRecorder::Of(d)->Log("endImage %d %d", int(gOccupied.recording), entries > 0 ? 1 : 0);
    return 1;
  };
  ASSERT_EQ(Render(2, "CURVES([[0, 0], [1, 1]]), TITLE(\"head\"), AXESSTYLE(BOXED)", r), "");
  EXPECT_EQ(r.Only("endImage"), (std::vector<std::string>{"endImage 1 1"}));
  EXPECT_TRUE(closed());
  HostRecorder interrupted;
  interrupted.raiseInterrupt = true;
  RunTrapped([&] { Render(2, "CURVES([[0, 0], [1, 1]]), AXESSTYLE(BOXED)", interrupted); });
  CurrentThreadState()->ErrorKind = kErrorOrdinary;
  EXPECT_TRUE(closed());
}

// Every point of a 3-D plot far from the origin lands inside the device's
// margins: the scene is mapped onto the common box, and the device is set to
// that box, before anything is drawn.
TEST_F(RenderDrivers, ThreeDPointsAreMappedOntoTheDevice) {
  HostRecorder r;
  ASSERT_EQ(Render(3, "POINTS([1000, 1000, 1000], [2000, 3000, 1500], [1500, 2000, 1200]), AXESSTYLE(NONE)", r), "");
  std::vector<std::string> points = r.Only("point");
  ASSERT_EQ(points.size(), 3u);
  long long lowest = r.height, highest = 0;
  for (const std::string &p : points) {
    long long x = -1, y = -1;
    ASSERT_EQ(sscanf(p.c_str(), "point %lld %lld", &x, &y), 2) << p;
    lowest = std::min(lowest, y);
    highest = std::max(highest, y);
    // Inside the eight tenths of the device that hold the plot.
    EXPECT_GE(x, r.width / 10) << p;
    EXPECT_LE(x, r.width - r.width / 10) << p;
    EXPECT_GE(y, r.height / 10) << p;
    EXPECT_LE(y, r.height - r.height / 10) << p;
  }
  // Mapped and scaled to the device: the points lie far apart.
  EXPECT_GT(highest - lowest, 20);
}

// A RenderDevice of the test's own: what endImage is told about the frames
// still to come, and nothing drawn.
struct FrameCountingDevice {
  RenderDevice device{};
  std::vector<int32_t> moreFrames;
  FrameCountingDevice() {
    device.drawPoint = [](RenderDevice *, double, double, RenderAttribute, int64_t) {};
    device.drawLine = [](RenderDevice *, double, double, double, double, RenderAttribute) {};
    device.drawAxisLine = [](RenderDevice *, double, double, double, double, RenderAttribute) {};
    device.drawPolygon = [](RenderDevice *, int64_t, double *, double *, RenderAttribute) {};
    device.drawText = [](RenderDevice *, double, double, const char *, int64_t, RenderAttribute, int64_t, double) {};
    device.drawAxisText = device.drawText;
    device.setViewport = [](RenderDevice *, double, double, double, double) {};
    device.startImage = [](RenderDevice *, Scene *) {};
    device.endImage = [](RenderDevice *d, int32_t more) -> int32_t {
      static_cast<FrameCountingDevice *>(d->hostLink)->moreFrames.push_back(more);
      return 1;
    };
    device.lightBackground = 1;
    device.hostLink = this;
  }
};

TEST_F(RenderDrivers, EndImageIsToldWhetherAnotherFrameFollows) {
  struct Case {
    int64_t dimension;
    const char *operands;
  } cases[] = {
      {2, "ANIMATE([CURVES([[0, 0], [1, 1]])], [CURVES([[0, 1], [1, 0]])], [CURVES([[0, 0], [1, 0]])])"},
      {3, "ANIMATE([CURVES([[0, 0, 0], [1, 1, 1]])], [CURVES([[0, 1, 0], [1, 0, 1]])], "
          "[CURVES([[0, 0, 1], [1, 0, 0]])])"},
  };
  for (const Case &c : cases) {
    std::string text = (c.dimension == 3 ? "PLOT3D(" : "PLOT(") + std::string(c.operands) + ")";
    DAG structure = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
    ASSERT_EQ(RunTrapped([&] { plot = ConvertPlot(DagOp(structure, 2), c.dimension, area); }), 0);
    FrameCountingDevice d;
    MemoryArea *scenes = area_create(0, "ruvuruv");
    int code = RunTrapped([&] {
      PlotLock lock;
      if (c.dimension == 3)
        RenderPlot3D(scenes, &d.device, plot);
      else
        RenderPlot2D(scenes, &d.device, plot);
    });
    area_dispose(scenes);
    ASSERT_EQ(code, 0) << LastErrorMessage(CurrentThreadState());
    EXPECT_EQ(d.moreFrames, (std::vector<int32_t>{1, 1, 0})) << c.dimension;
  }
}

// In 2-D the title widens the box upwards and the legend downwards, each by
// its share times half as much again as the box needs.
TEST_F(RenderDrivers, TheTitleAndLegendWidenATwoDBox) {
  std::string text = "PLOT(CURVES([[0, 0], [1, 1]], LEGEND(\"curve\")), TITLE(\"t\"))";
  DAG structure = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
  ASSERT_EQ(RunTrapped([&] { plot = ConvertPlot(DagOp(structure, 2), 2, area); }), 0);
  ASSERT_NE(PlotHasLegend(plot), 0);
  MeasuringDevice m;
  MeasuringDevice::height = 0.2;
  PlotLock lock;
  Scene *legend = nullptr;
  buildscene(plot, area, 0, &legend);
  ViewportBox title{}, legendBox{};
  MeasureTitle(&m.device, plot, plot->firstFrame, &title);
  MeasureLegend(area, &m.device, plot, plot->firstFrame, legend, &legendBox);
  double t = std::min(title.yUpper - title.yLower, 0.5);
  double l = std::min(legendBox.yUpper - legendBox.yLower, 0.5);
  ASSERT_GT(t, 0);
  ASSERT_GT(l, 0);
  double f = 2 / (2 - (l + t)) * 1.5;
  ViewportBox box{-1, -1, 0, 1, 1, 0, 0, 0, 0};
  add2DTitleAndLegendSpaces(area, &m.device, plot, plot->firstFrame, legend, &box);
  EXPECT_DOUBLE_EQ(box.yUpper, 1 + t * f);
  EXPECT_DOUBLE_EQ(box.yLower, -1 - l * f);
  EXPECT_EQ(box.xLower, -1);
  EXPECT_EQ(box.xUpper, 1);
}

// A 2-D box lower than twice the title and legend shares (a constrained plot
// far wider than high) is given the room of a box exactly that high: three
// times the title's share. Higher boxes get the room in proportion.
TEST_F(RenderDrivers, ALowTwoDBoxStillGivesTheTitleItsRoom) {
  std::string text = "PLOT(CURVES([[0, 0], [1, 1]]), TITLE(\"t\"))";
  DAG structure = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
  ASSERT_EQ(RunTrapped([&] { plot = ConvertPlot(DagOp(structure, 2), 2, area); }), 0);
  MeasuringDevice m;
  MeasuringDevice::height = 0.2;
  PlotLock lock;
  const double t = 0.2;
  struct Case {
    double height, room;
  } cases[] = {
      {2, t * 2 / (2 - t) * 1.5}, {0.5, t * 0.5 / (0.5 - t) * 1.5}, {2 * t, 3 * t},
      {1.5 * t, 3 * t},           {t, 3 * t},                       {2e-5, 3 * t},
      {0, 3 * t},
  };
  for (const Case &c : cases) {
    ViewportBox box{-1, -c.height / 2, 0, 1, c.height / 2, 0, 0, 0, 0};
    add2DTitleAndLegendSpaces(area, &m.device, plot, plot->firstFrame, nullptr, &box);
    EXPECT_DOUBLE_EQ(box.yUpper, c.height / 2 + c.room) << c.height;
    EXPECT_EQ(box.yLower, -c.height / 2) << c.height;
  }
}

// In 3-D likewise: a box lower than twice the title's share (a flat object
// seen edge on) is given the room of a box exactly that high.
TEST_F(RenderDrivers, ALowThreeDBoxStillGivesTheTitleItsRoom) {
  std::string text = "PLOT3D(POLYGONS([[0, 0, 0], [1, 0, 0], [1, 1, 1]]), TITLE(\"t\"))";
  DAG structure = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
  ASSERT_EQ(RunTrapped([&] { plot = ConvertPlot(DagOp(structure, 2), 3, area); }), 0);
  MeasuringDevice m;
  MeasuringDevice::height = 0.2;
  PlotLock lock;
  const double t = 0.2;
  struct Case {
    double height, room;
  } cases[] = {
      {2, t * 2 / (2 - t)}, {0.5, t * 0.5 / (0.5 - t)}, {2 * t, 2 * t}, {1.5 * t, 2 * t},
      {t, 2 * t},           {2e-5, 2 * t},              {0, 2 * t},
  };
  for (const Case &c : cases) {
    ViewportBox box{-1, -c.height / 2, -1, 1, c.height / 2, 1, 0, 0, 0};
    add3DTitleSpace(area, &m.device, plot, plot->firstFrame, &box);
    EXPECT_DOUBLE_EQ(box.yUpper, c.height / 2 + c.room) << c.height;
    EXPECT_EQ(box.yLower, -c.height / 2) << c.height;
  }
}

// On a wide device a flat constrained plot shows its title on the device,
// above the picture.
TEST_F(RenderDrivers, AFlatConstrainedPlotShowsItsTitle) {
  HostRecorder r;
  r.width = 1000;
  r.height = 200;
  ASSERT_EQ(Render(2, "POINTS([0, 0], [100, 0.001]), SCALING(CONSTRAINED), AXESSTYLE(NONE), TITLE(\"flat\")", r),
            "");
  ASSERT_EQ(r.Count("text flat"), 1);
  ASSERT_EQ(r.textPlaces.size(), 1u);
  auto [x, y] = r.textPlaces[0];
  EXPECT_EQ(x, 500);
  EXPECT_GE(y, 0);
  EXPECT_LE(y, r.height);
  for (const std::string &point : r.Only("point")) {
    long long px = 0, py = 0;
    ASSERT_EQ(sscanf(point.c_str(), "point %lld %lld", &px, &py), 2) << point;
    EXPECT_LT(py + 6, y) << point;  // below the title's 12 units
  }
}

}  // namespace
