// Titles and legends: line splitting, title measuring and drawing, and the
// legend layout, on records built by hand and a device that records its
// calls, with and without text measuring.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plot/plot.h"
#include "plot/render.h"
#include "plot_records_support.h"
#include "render_axes_text_device.h"

namespace {

using Strings = std::vector<std::string>;

struct TitleFixture : ::testing::Test {
  MemoryArea area;
  PlotRecord plot{};
  PlotFrame frame{};
  PlotLock lock;

  void SetUp() override {
    initarea(&area, 0, "test-titles");
    plot.dimension = 2;
    plot.frameCount = 1;
    plot.firstFrame = &frame;
    plot.options.scaling = kScalingUnconstrained;
    plot.xMin = -1, plot.xMax = 1, plot.yMin = -1, plot.yMax = 1;
    RAInitMemory(&area);
  }
  void TearDown() override {
    RAEnd();
    freearea(&area);
  }
  static int Boxes() {
    int n = 0;
    for (OccupiedBox *b = gOccupied.boxes; b != nullptr; b = b->next) n++;
    return n;
  }
};

// ---------------------------------------------------------------------------
// enumerateStringByLine
// ---------------------------------------------------------------------------

struct LineLog {
  Strings lines;
  int stopAt;
};
int LogLine(const char *line, int64_t number, void *data) {
  LineLog *log = static_cast<LineLog *>(data);
  log->lines.push_back(std::to_string(number) + ":" + line);
  return number == log->stopAt ? 0 : 1;
}

TEST_F(TitleFixture, LinesAreHandedOverInOrderUntilTheCallbackStops) {
  struct Case {
    const char *text;
    int stopAt;
    Strings lines;
  } cases[] = {
      {"one", -1, {"0:one"}},
      {"a\nb", -1, {"0:a", "1:b"}},
      {"a\n", -1, {"0:a", "1:"}},
      {"", -1, {"0:"}},
      {"\n\nc", -1, {"0:", "1:", "2:c"}},
      {"a\nb\nc", 0, {"0:a"}},
      {"a\nb\nc", 1, {"0:a", "1:b"}},
  };
  for (const Case &c : cases) {
    LineLog log{{}, c.stopAt};
    std::string text = c.text;
    enumerateStringByLine(text.c_str(), LogLine, &log);
    EXPECT_EQ(log.lines, c.lines) << c.text;
    EXPECT_EQ(text, c.text) << "the caller's text is left alone";
  }
}

// ---------------------------------------------------------------------------
// Titles
// ---------------------------------------------------------------------------

TEST_F(TitleFixture, TitleHeightIsTheSumOfItsLines) {
  MeasuringDevice measuring;
  PlainDevice plain;
  char twoLines[] = "Title\nsecond", trailing[] = "x\n", one[] = "x", frameTitle[] = "a\nb\nc";
  struct Case {
    RenderDevice *device;
    char *plotTitle;
    char *frameTitle;
    double height;
  } cases[] = {
      {&measuring.device, twoLines, nullptr, 2 * kLineHeight},
      {&measuring.device, trailing, nullptr, 2 * kLineHeight},  // the empty last line counts
      {&measuring.device, one, frameTitle, kLineHeight},         // the plot's title wins
      {&measuring.device, nullptr, frameTitle, 3 * kLineHeight},
      {&measuring.device, nullptr, nullptr, 0},
      {&plain.device, twoLines, nullptr, 0},  // nothing to measure with
  };
  for (const Case &c : cases) {
    plot.options.title = c.plotTitle;
    frame.options.title = c.frameTitle;
    ViewportBox box{5, 5, 5, 5, 5, 5, 7, 7, 7};
    MeasureTitle(c.device, &plot, &frame, &box);
    EXPECT_EQ(box.xLower, -1);
    EXPECT_EQ(box.xUpper, 1);
    EXPECT_EQ(box.yLower, 1);
    EXPECT_DOUBLE_EQ(box.yUpper, 1 + c.height);
    EXPECT_EQ(box.zLower, 5);
    EXPECT_EQ(box.xSet, 7);
  }
}

TEST_F(TitleFixture, TitleLinesHangFromTheTopOfTheirBox) {
  MeasuringDevice d;
  char title[] = "Title\nsub";
  plot.options.title = title;
  plot.options.titleFont = 3;
  ViewportBox box{-1, 1, 0, 1, 1.1, 0, 0, 0, 0};
  drawTitle(&d.device, &plot, &frame, &box);
  EXPECT_EQ(d.calls, (Strings{"text 0 1.1 'Title' 4 0 3 0", "text 0 1.05 'sub' 4 0 3 0"}));
  ASSERT_EQ(Boxes(), 2);
  OccupiedBox *last = gOccupied.boxes;  // newest first: "sub"
  EXPECT_DOUBLE_EQ(last->xLower, -0.03);
  EXPECT_DOUBLE_EQ(last->xUpper, 0.03);
  EXPECT_DOUBLE_EQ(last->yLower, 1.0);
  EXPECT_DOUBLE_EQ(last->yUpper, 1.05);
}

TEST_F(TitleFixture, TitleWithoutRoomHangsFromBelowTheTop) {
  MeasuringDevice d;
  d.device.lightBackground = 0;  // white text on a dark background
  char title[] = "T";
  frame.options.title = title;
  frame.options.titleFont = 2;
  ViewportBox box{-1, 1, 0, 1, 1, 0, 0, 0, 0};
  drawTitle(&d.device, &plot, &frame, &box);
  EXPECT_EQ(d.calls, (Strings{"text 0 0.8 'T' 4 ffffff 2 0"}));
  EXPECT_EQ(Boxes(), 1);
}

// Lines that find no room each go below the one before, none on top of another.
TEST_F(TitleFixture, TitleLinesWithoutRoomStackBelowTheFallbackTop) {
  MeasuringDevice d;
  char title[] = "Title\nsub";
  plot.options.title = title;
  plot.options.titleFont = 3;
  ViewportBox box{-1, 1, 0, 1, 1, 0, 0, 0, 0};
  drawTitle(&d.device, &plot, &frame, &box);
  EXPECT_EQ(d.calls, (Strings{"text 0 0.8 'Title' 4 0 3 0", "text 0 0.75 'sub' 4 0 3 0"}));
}

// A box lower than the fallback top, as a constrained plot far wider than
// high has, keeps its title inside: the lines hang from the box's own top.
TEST_F(TitleFixture, TitleLinesInALowBoxHangFromItsTop) {
  struct Case {
    double top;
    Strings calls;
  } cases[] = {
      {0.9, {"text 0 0.8 'Title' 4 0 3 0", "text 0 0.75 'sub' 4 0 3 0"}},
      {0.8, {"text 0 0.8 'Title' 4 0 3 0", "text 0 0.75 'sub' 4 0 3 0"}},
      {0.3, {"text 0 0.3 'Title' 4 0 3 0", "text 0 0.25 'sub' 4 0 3 0"}},
      {0.05, {"text 0 0.05 'Title' 4 0 3 0", "text 0 0 'sub' 4 0 3 0"}},
  };
  char title[] = "Title\nsub";
  plot.options.title = title;
  plot.options.titleFont = 3;
  for (const Case &c : cases) {
    MeasuringDevice d;
    ViewportBox box{-1, -0.1, 0, 1, c.top, 0, 0, 0, 0};
    drawTitle(&d.device, &plot, &frame, &box);
    EXPECT_EQ(d.calls, c.calls) << c.top;
  }
}

// A device that also writes down every measuring call.
struct ProbingDevice : MeasuringDevice {
  Strings probes;
  static decltype(RenderDevice::getTextExtents) measure;
  ProbingDevice() {
    measure = device.getTextExtents;
    device.getTextExtents = [](RenderDevice *d, double x, double y, const char *text, int64_t alignment,
                               RenderAttribute a, int64_t font, double degrees, double *llx, double *lly,
                               double *urx, double *ury) {
      char buf[160];
      snprintf(buf, sizeof buf, "measure %g %g '%s' %lld %llx %lld %g", x, y, text, (long long)alignment,
               (unsigned long long)a, (long long)font, degrees);
      static_cast<ProbingDevice *>(Self(d))->probes.push_back(buf);
      measure(d, x, y, text, alignment, a, font, degrees, llx, lly, urx, ury);
    };
  }
};
decltype(RenderDevice::getTextExtents) ProbingDevice::measure = nullptr;

// A line's height is measured plainly (at the origin, no alignment, colour
// 0); where it hangs it is measured as it is drawn.
TEST_F(TitleFixture, TitleLinesAreMeasuredPlainlyThenWhereTheyHang) {
  ProbingDevice d;
  d.device.lightBackground = 0;
  char title[] = "Title\nsub";
  plot.options.title = title;
  plot.options.titleFont = 3;
  ViewportBox box{-1, 1, 0, 1, 1.1, 0, 0, 0, 0};
  drawTitle(&d.device, &plot, &frame, &box);
  EXPECT_EQ(d.probes, (Strings{"measure 0 0 'Title' 0 0 3 0", "measure 0 1.1 'Title' 4 ffffff 3 0",
                               "measure 0 0 'sub' 0 0 3 0", "measure 0 1.05 'sub' 4 ffffff 3 0"}));
  d.probes.clear();
  MeasureTitle(&d.device, &plot, &frame, &box);
  EXPECT_EQ(d.probes, (Strings{"measure 0 0 'Title' 0 0 3 0", "measure 0 0 'sub' 0 0 3 0"}));
}

TEST_F(TitleFixture, NoTitleDrawingWithoutTitleOrMeasuringOrText) {
  char title[] = "T";
  ViewportBox box{-1, 1, 0, 1, 2, 0, 0, 0, 0};
  {
    MeasuringDevice d;
    drawTitle(&d.device, &plot, &frame, &box);
    EXPECT_TRUE(d.calls.empty());
  }
  plot.options.title = title;
  {
    PlainDevice d;
    drawTitle(&d.device, &plot, &frame, &box);
    EXPECT_TRUE(d.calls.empty());
  }
  {
    MeasuringDevice d;
    d.device.drawText = nullptr;
    drawTitle(&d.device, &plot, &frame, &box);
    EXPECT_TRUE(d.calls.empty());
    EXPECT_EQ(Boxes(), 0);
  }
}

// ---------------------------------------------------------------------------
// Legends
// ---------------------------------------------------------------------------

struct LegendFixture : TitleFixture {
  Scene *legend = nullptr;
  LegendEntry *tail = nullptr;

  template <class T>
  T *New(int64_t extra = 0) {
    return reinterpret_cast<T *>(WordAlloc(&area, int64_t(sizeof(T) / sizeof(Word)) + extra));
  }
  SceneVertex *Vertex() { return New<SceneVertex>(); }
  void SetUp() override {
    TitleFixture::SetUp();
    plot.options.legendFlag = 1;
    legend = New<Scene>();
  }
  SceneText *Text(const char *s) {
    SceneText *t = New<SceneText>();
    t->vertex = Vertex();
    t->text = const_cast<char *>(s);
    t->attribute = 0x123456;  // the sample's colour; the layout gives texts the text colour
    t->next = legend->texts;
    legend->texts = t;
    legend->textCount++;
    return t;
  }
  LegendEntry *Entry(int object) {
    LegendEntry *e = New<LegendEntry>();
    e->object = uint16_t(object);
    if (tail == nullptr)
      legend->marks = reinterpret_cast<SceneObjectMark *>(e);
    else
      tail->next = e;
    tail = e;
    return e;
  }
  void LineEntry(int object, const char *text) {
    LegendEntry *e = Entry(object);
    SceneLine *l = New<SceneLine>();
    l->from = Vertex();
    l->to = Vertex();
    l->attribute = 0xff0000;
    l->next = legend->lines;
    legend->lines = l;
    legend->lineCount++;
    e->line = l;
    e->text = Text(text);
  }
  void PointEntry(int object, const char *text) {
    LegendEntry *e = Entry(object);
    ScenePoint *p = New<ScenePoint>();
    p->vertex = Vertex();
    p->attribute = 0x00ff00;
    p->size = 7;
    p->next = legend->points;
    legend->points = p;
    legend->pointCount++;
    e->point = p;
    e->text = Text(text);
  }
  static Strings Only(const Strings &calls, const std::string &prefix) {
    Strings out;
    for (const std::string &c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
  int Entries() const {
    int n = 0;
    for (LegendEntry *e = reinterpret_cast<LegendEntry *>(legend->marks); e != nullptr; e = e->next) n++;
    return n;
  }
};

TEST_F(LegendFixture, PointSampleBecomesARowOfSixPoints) {
  MeasuringDevice d;
  PointEntry(1, "dots");
  ViewportBox box{-1, -2, 0, 1, 1, 0, 0, 0, 0};
  drawlegend2d(&area, &d.device, &plot, &frame, &box, legend);
  EXPECT_EQ(box.yUpper, 1) << "the box's top is restored";
  Strings points = Only(d.calls, "point");
  ASSERT_EQ(points.size(), 6u);
  std::vector<double> xs;
  for (const std::string &p : points) xs.push_back(std::stod(p.substr(6)));
  std::sort(xs.begin(), xs.end());
  const double expected[] = {-0.4625, -0.3825, -0.3025, -0.2225, -0.1425, -0.0625};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(xs[i], expected[i], 1e-12);
  for (const std::string &p : points) EXPECT_NE(p.find(" ff00 7"), std::string::npos) << p;
  // The heading shows a blank in the room of the word "Legend"; the entry's
  // text stands right of the samples in the text colour.
  Strings texts = Only(d.calls, "text");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("'dots' 10 0 0"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("' ' 10 0 0"), std::string::npos) << texts[1];
}

TEST_F(LegendFixture, LineSampleAndTextPositions) {
  MeasuringDevice d;
  LineEntry(1, "sin");
  ViewportBox box{-1, -2, 0, 1, 1, 0, 0, 0, 0};
  drawlegend2d(&area, &d.device, &plot, &frame, &box, legend);
  // Heading "Legend" at the top -1.2 is 0.05 high: the blank's lower edge at
  // -1.27, the first entry at -1.27 - 0.05 - 0.01 = -1.33.
  EXPECT_EQ(Only(d.calls, "line"), (Strings{"line -0.4625 -1.33 -0.0625 -1.33 ff0000"}));
  EXPECT_EQ(Only(d.calls, "text")[0], "text 0.0625 -1.355 'sin' 10 0 0 0");
}

TEST_F(LegendFixture, EntriesThatDoNotFitAreLeftOut) {
  MeasuringDevice d;
  LineEntry(1, "Curve 1");
  LineEntry(2, "Curve 2");
  PointEntry(3, "Curve 3");
  // Below -1.2 there is room for two entries (the second reaches -1.4125).
  ViewportBox box{-1, -1.45, 0, 1, 1, 0, 0, 0, 0};
  drawlegend2d(&area, &d.device, &plot, &frame, &box, legend);
  Strings texts = Only(d.calls, "text");
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("'Curve 2'"), std::string::npos);
  EXPECT_NE(texts[1].find("'Curve 1'"), std::string::npos);
  EXPECT_NE(texts[2].find("' '"), std::string::npos);
  EXPECT_TRUE(Only(d.calls, "point").empty());
  EXPECT_EQ(Only(d.calls, "line").size(), 2u);
  EXPECT_EQ(legend->pointCount, 0);
  EXPECT_EQ(legend->textCount, 2);
  EXPECT_EQ(Entries(), 3) << "two laid out, then the closing empty entry";
}

// The heading reaches from -1.22 to -1.27, below a box ending at -1.25:
// neither the heading nor an entry finds room.
TEST_F(LegendFixture, ABoxLowerThanItsHeadingShowsNoLegend) {
  MeasuringDevice d;
  LineEntry(1, "sin");
  ViewportBox box{-1, -1.25, 0, 1, 1, 0, 0, 0, 0};
  drawlegend2d(&area, &d.device, &plot, &frame, &box, legend);
  EXPECT_TRUE(Only(d.calls, "text").empty());
  EXPECT_TRUE(Only(d.calls, "line").empty());
}

TEST_F(LegendFixture, MeasuredLegendStandsBelowTheUnconstrainedPicture) {
  MeasuringDevice d;
  LineEntry(1, "a");
  LineEntry(2, "b");
  PointEntry(3, "c");
  // A flat plot constrained would have a flat picture; the legend is
  // measured against the unconstrained one.
  plot.xMin = 0, plot.xMax = 10, plot.yMin = 0, plot.yMax = 1;
  frame.options.scaling = kScalingConstrained;
  ViewportBox box{9, 9, 9, 9, 9, 9, 9, 9, 9};
  MeasureLegend(&area, &d.device, &plot, &frame, legend, &box);
  EXPECT_EQ(frame.options.scaling, kScalingConstrained);
  EXPECT_EQ(box.xLower, -1);
  EXPECT_EQ(box.xUpper, 1);
  EXPECT_EQ(box.yUpper, -1);
  // Heading 0.12 and three entries of 0.0675 each, plus a tenth of the 2-high picture.
  EXPECT_NEAR(box.yLower, -1 - (0.12 + 3 * 0.0675 + 0.2), 1e-12);
  EXPECT_EQ(box.zLower, 9);
  EXPECT_TRUE(d.calls.empty()) << "measuring draws nothing";
}

TEST_F(LegendFixture, NoLegendSpaceOrDrawingWithoutSamplesOrLegend) {
  MeasuringDevice d;
  ViewportBox box{9, 9, 9, 9, 9, 9, 9, 9, 9};
  Text("orphan");  // a text alone is no sample
  MeasureLegend(&area, &d.device, &plot, &frame, legend, &box);
  drawlegend2d(&area, &d.device, &plot, &frame, &box, legend);
  EXPECT_EQ(box.yLower, 9);
  LineEntry(1, "a");
  plot.options.legendFlag = 0;
  MeasureLegend(&area, &d.device, &plot, &frame, legend, &box);
  drawlegend2d(&area, &d.device, &plot, &frame, &box, legend);
  EXPECT_EQ(box.yLower, 9);
  MeasureLegend(&area, &d.device, &plot, &frame, nullptr, &box);
  EXPECT_EQ(box.yLower, 9);
  EXPECT_TRUE(d.calls.empty());
  EXPECT_EQ(d.measures, 0);
}

TEST_F(LegendFixture, WithoutMeasuringTheLegendIsNotLaidOut) {
  PlainDevice d;
  LineEntry(1, "a");
  ViewportBox box{-1, -2, 0, 1, 1, 0, 0, 0, 0};
  MeasureLegend(&area, &d.device, &plot, &frame, legend, &box);
  EXPECT_EQ(box.yUpper, -1);
  EXPECT_NEAR(box.yLower, -1.2, 1e-12) << "only the margin below the picture";
  drawlegend2d(&area, &d.device, &plot, &frame, &box, legend);
  EXPECT_EQ(d.calls, (Strings{"line 0 0 0 0 ff0000", "text 0 0 'a' 0 123456 0 0"}));
}

// ---------------------------------------------------------------------------
// Through the 2-D render driver
// ---------------------------------------------------------------------------

struct FramedDevice : MeasuringDevice {
  FramedDevice() {
    device.setViewport = [](RenderDevice *d, double xl, double xu, double yl, double yu) {
      Log(d, "viewport %g %g %g %g", xl, xu, yl, yu);
    };
    device.startImage = [](RenderDevice *d, Scene *) { Log(d, "start"); };
    device.endImage = [](RenderDevice *d, int32_t more) -> int32_t {
      Log(d, "end %d", int(more));
      return 1;
    };
  }
};

class RenderedPlotTest : public plot_test::PlotRecordTest {};

TEST_F(RenderedPlotTest, TitleLegendAndAxesComeInTheirOrder) {
  PlotLock lock;
  DAG operands = plot_test::Operands("CURVES([[0, 0], [1, 2]], LEGEND(\"up\")), TITLE(\"Top\\nline\")");
  PlotRecord *converted = ConvertPlot(operands, 2, area);
  ASSERT_NE(converted, nullptr);
  FramedDevice d;
  RenderPlot2D(area, &d.device, converted);
  const Strings &calls = d.calls;
  auto first = [&](const std::string &part) {
    for (size_t i = 0; i < calls.size(); i++)
      if (calls[i].find(part) != std::string::npos) return int(i);
    return -1;
  };
  int legend = first("'up'"), title = first("'Top'"), second = first("'line'"), axis = first("axisline");
  ASSERT_GE(legend, 0);
  ASSERT_GE(title, 0);
  ASSERT_GE(axis, 0);
  EXPECT_LT(legend, title);
  EXPECT_EQ(second, title + 1) << "the second title line follows the first";
  EXPECT_LT(title, axis);
  EXPECT_EQ(calls.back(), "end 0");
  EXPECT_EQ(calls[title].substr(0, 7), "text 0 ");
  // Both title lines stand above the picture.
  double y1 = 0, y2 = 0;
  ASSERT_EQ(sscanf(calls[title].c_str(), "text 0 %lf", &y1), 1);
  ASSERT_EQ(sscanf(calls[second].c_str(), "text 0 %lf", &y2), 1);
  EXPECT_GT(y2, 1);
  EXPECT_NEAR(y1 - y2, kLineHeight, 1e-12);
}

}  // namespace
