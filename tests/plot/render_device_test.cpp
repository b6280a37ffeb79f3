// The device record seen from the renderer: a scene drawn straight through
// it, and the occupied-region lists that titles, legends and axes fill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/render.h"
#include "render_axes_text_device.h"

namespace {

struct TestArea {
  MemoryArea *area = area_create(0, "device-test");
  ~TestArea() { area_dispose(area); }
  template <class T>
  T *New(int64_t extra = 0) {
    return reinterpret_cast<T *>(WordAlloc(area, int64_t(sizeof(T) / 8) + extra));
  }
  SceneVertex *Vertex(double x, double y) {
    SceneVertex *v = New<SceneVertex>();
    v->x = x;
    v->y = y;
    return v;
  }
};

TEST(DumpScene, DrawsPolygonsLinesPointsTextsInListOrder) {
  TestArea a;
  Scene *s = a.New<Scene>();
  for (int i = 2; i >= 1; i--) {
    SceneText *t = a.New<SceneText>();
    t->vertex = a.Vertex(i, 0);
    t->text = const_cast<char *>(i == 1 ? "one" : "two");
    t->alignment = 4;
    t->font = 3;
    t->attribute = 0x40 + i;
    t->next = s->texts;
    s->texts = t;
    ScenePoint *p = a.New<ScenePoint>();
    p->vertex = a.Vertex(i, 1);
    p->attribute = 0x30 + i;
    p->size = 12;
    p->next = s->points;
    s->points = p;
    SceneLine *l = a.New<SceneLine>();
    l->from = a.Vertex(i, 2);
    l->to = a.Vertex(i, 3);
    l->attribute = 0x20 + i;
    l->next = s->lines;
    s->lines = l;
    ScenePolygon *q = a.New<ScenePolygon>(3);
    q->count = 3;
    for (int k = 0; k < 3; k++) q->vertex[k] = a.Vertex(i, k);
    q->attribute = 0x10 + i;
    q->next = s->polygons;
    s->polygons = q;
  }
  RecordingDevice rec;
  dumpscene(&rec.device, s);
  std::vector<std::string> expected = {
      "polygon 3 1,0 1,1 1,2 11", "polygon 3 2,0 2,1 2,2 12", "line 1 2 1 3 21",
      "line 2 2 2 3 22",          "point 1 1 31 12",          "point 2 1 32 12",
      "text 1 0 'one' 4 41 3 0",  "text 2 0 'two' 4 42 3 0"};
  EXPECT_EQ(rec.calls, expected);
}

TEST(DumpScene, PolygonsReachTheDeviceWithAtMost128Vertices) {
  for (int64_t n : {3, 127, 128, 129, 300}) {
    TestArea a;
    Scene *s = a.New<Scene>();
    ScenePolygon *q = a.New<ScenePolygon>(n);
    q->count = n;
    for (int64_t k = 0; k < n; k++) q->vertex[k] = a.Vertex(double(k), 0);
    s->polygons = q;
    RecordingDevice rec;
    dumpscene(&rec.device, s);
    ASSERT_EQ(rec.calls.size(), 1u);
    int64_t drawn = std::stoll(rec.calls[0].substr(8));
    EXPECT_EQ(drawn, std::min<int64_t>(n, 128)) << n;
    EXPECT_NE(rec.calls[0].find(" " + std::to_string(drawn - 1) + ",0 "), std::string::npos);
  }
}

TEST(DumpScene, EmptyAndNullScenesDrawNothing) {
  TestArea a;
  RecordingDevice rec;
  dumpscene(&rec.device, a.New<Scene>());
  dumpscene(&rec.device, nullptr);
  EXPECT_TRUE(rec.calls.empty());
}

int Boxes() {
  int n = 0;
  for (OccupiedBox *b = gOccupied.boxes; b != nullptr; b = b->next) n++;
  return n;
}
int Segments() {
  int n = 0;
  for (OccupiedSegment *s = gOccupied.segments; s != nullptr; s = s->next) n++;
  return n;
}

// Every render ends with RAEnd, so recording is off between renders as it is
// when the kernel starts.
TEST(OccupiedRegions, NothingIsRecordedBeforeTheFirstRender) {
  EXPECT_FALSE(gOccupied.recording);
  AddOccupiedBox(0, 0, 1, 1);
  AddOccupiedSegment(0, 0, 1, 1);
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(Segments(), 0);
}

TEST(OccupiedRegions, RecordedOnlyBetweenInitAndEnd) {
  TestArea a, b;
  RAEnd();
  AddOccupiedBox(0, 0, 1, 1);
  AddOccupiedSegment(0, 0, 1, 1);
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(Segments(), 0);

  RAInitMemory(a.area);
  EXPECT_TRUE(gOccupied.recording);
  AddOccupiedBox(0.5, 0.25, -1, 2);
  AddOccupiedBox(3, 3, 4, 4);
  AddOccupiedSegment(2, -1, 1, 5);
  EXPECT_EQ(Boxes(), 2);
  EXPECT_EQ(Segments(), 1);
  // Newest first; boxes by their corners, segments as drawn with their box.
  OccupiedBox *box = gOccupied.boxes->next;
  EXPECT_EQ(gOccupied.boxes->xLower, 3);
  EXPECT_EQ(box->xLower, -1);
  EXPECT_EQ(box->yLower, 0.25);
  EXPECT_EQ(box->xUpper, 0.5);
  EXPECT_EQ(box->yUpper, 2);
  OccupiedSegment *seg = gOccupied.segments;
  EXPECT_EQ(seg->x1, 2);
  EXPECT_EQ(seg->y1, -1);
  EXPECT_EQ(seg->x2, 1);
  EXPECT_EQ(seg->y2, 5);
  EXPECT_EQ(seg->xLower, 1);
  EXPECT_EQ(seg->yLower, -1);
  EXPECT_EQ(seg->xUpper, 2);
  EXPECT_EQ(seg->yUpper, 5);

  // A second start empties the lists and moves their home.
  RAInitMemory(b.area);
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(Segments(), 0);
  EXPECT_TRUE(gOccupied.recording);
  EXPECT_EQ(gOccupied.area, b.area);
  AddOccupiedBox(0, 0, 1, 1);
  EXPECT_EQ(Boxes(), 1);

  EXPECT_EQ(RAEnd(), 0);
  EXPECT_FALSE(gOccupied.recording);
  EXPECT_EQ(Boxes(), 0);
  AddOccupiedBox(0, 0, 1, 1);
  AddOccupiedSegment(0, 0, 1, 1);
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(Segments(), 0);
}

// A title and BOXED axes drawn during a render fill the lists; drawn again
// once the render has ended they leave them empty.
TEST(OccupiedRegions, TitlesAndAxesDrawnAfterTheEndRecordNothing) {
  TestArea a;
  PlotLock lock;
  PlotRecord plot{};
  PlotFrame frame{};
  char title[] = "head";
  plot.dimension = 2;
  plot.frameCount = 1;
  plot.firstFrame = &frame;
  plot.options.scaling = kScalingUnconstrained;
  plot.options.axesStyle = kAxesBoxed;
  plot.options.tickSubdivisions = 5;
  plot.options.title = title;
  plot.xMin = 0, plot.xMax = 10, plot.yMin = 0, plot.yMax = 5;
  auto draw = [&] {
    MeasuringDevice d;
    ViewportBox box{-1, 1, 0, 1, 1.2, 0, 0, 0, 0};
    drawTitle(&d.device, &plot, &frame, &box);
    Transform2D t;
    buildtrans2d(&plot, &frame, &t, nullptr);
    drawaxes2d(a.area, &d.device, &plot, &frame, &t);
    return d.calls.size();
  };
  RAInitMemory(a.area);
  size_t drawn = draw();
  EXPECT_GT(Boxes(), 1);
  EXPECT_EQ(Segments(), 4);
  RAEnd();
  EXPECT_EQ(draw(), drawn);
  EXPECT_FALSE(gOccupied.recording);
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(Segments(), 0);
}

}  // namespace
