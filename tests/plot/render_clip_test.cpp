// View clipping of scene points, lines and polygons to a VIEW box, and the
// vertices the cutting adds to the scene.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plot/plot.h"
#include "plot/render.h"

namespace {

struct ClipFixture : ::testing::Test {
  PlotRecord plot{};
  PlotFrame frame{};
  PlotView view{0, 0, 0, 1, 1, 1, 1, 1, 1};
  MemoryArea area;
  Scene scene{};

  void SetUp() override {
    initarea(&area, 0, "test-clip");
    plot.dimension = 2;
    plot.frameCount = 1;
    plot.firstFrame = &frame;
  }
  void TearDown() override {
    // Every frame set up here ends with its flush, as a render's frames do.
    FlushClipVertices(&plot, &frame, &scene, &area);
    freearea(&area);
  }
  void Clip2D() {
    plot.options.view = &view;
    SetUpFrameClip(&plot, &frame);
  }
  void Clip3D() {
    plot.dimension = 3;
    Clip2D();
  }
  SceneVertex *Vertex(double x, double y, double z = 0, RenderAttribute colour = 0) {
    auto *v = reinterpret_cast<SceneVertex *>(WordAlloc(&area, 4));
    v->x = x, v->y = y, v->z = z, v->colour = colour;
    return v;
  }
  SceneLine *Line(SceneVertex *a, SceneVertex *b) {
    auto *l = reinterpret_cast<SceneLine *>(WordAlloc(&area, sizeof(SceneLine) / sizeof(Word)));
    l->from = a, l->to = b, l->attribute = 0x2345;
    return l;
  }
  ScenePolygon *Polygon(std::vector<SceneVertex *> vertices) {
    auto *p = reinterpret_cast<ScenePolygon *>(
        WordAlloc(&area, int64_t(sizeof(ScenePolygon) / sizeof(Word) + vertices.size())));
    p->count = int64_t(vertices.size());
    p->attribute = 0xABCDEF;
    for (size_t i = 0; i < vertices.size(); i++) p->vertex[i] = vertices[i];
    return p;
  }
  // The vertices the frame's cutting made, as the flush hands them over.
  std::vector<SceneVertex *> Flushed() {
    FlushClipVertices(&plot, &frame, &scene, &area);
    std::vector<SceneVertex *> out;
    if (scene.lastArray != nullptr)
      for (int64_t i = 0; i < scene.lastArray->count; i++) out.push_back(scene.lastArray->vertex[i]);
    return out;
  }
};

void ExpectAt(const SceneVertex *v, double x, double y, double z) {
  EXPECT_DOUBLE_EQ(v->x, x);
  EXPECT_DOUBLE_EQ(v->y, y);
  EXPECT_DOUBLE_EQ(v->z, z);
}

TEST_F(ClipFixture, WithoutViewNothingIsCut) {
  SetUpFrameClip(&plot, &frame);
  SceneVertex *far = Vertex(5, 5);
  EXPECT_EQ(PointInClipBox(far), far);
  SceneLine *line = Line(Vertex(-5, 0), far);
  SceneVertex *from = line->from;
  EXPECT_EQ(ClipSceneLine(line, &area), line);
  EXPECT_EQ(line->from, from);
  ScenePolygon *polygon = Polygon({Vertex(-1, -1), far, Vertex(3, -2)});
  EXPECT_EQ(ClipScenePolygon(polygon, &area), polygon);
  FlushClipVertices(&plot, &frame, &scene, &area);
  EXPECT_EQ(scene.firstArray, nullptr) << "no clipping, no flushed array";
}

TEST_F(ClipFixture, PointsOnTheBoundaryStay) {
  Clip2D();
  struct Case {
    double x, y, z;
    bool kept;
  } cases[] = {
      {0.5, 0.5, 0, true}, {0, 0, 0, true},  {1, 1, 0, true},       {1, 0.5, 7, true},  // z untested in 2-D
      {1.0000001, 0.5, 0, false}, {0.5, -1e-12, 0, false}, {-1, -1, 0, false}, {0.5, 2, 0, false},
  };
  for (const Case &c : cases) {
    SceneVertex *v = Vertex(c.x, c.y, c.z);
    EXPECT_EQ(PointInClipBox(v), c.kept ? v : nullptr) << c.x << " " << c.y;
  }
  // In 3-D the z faces count.
  FlushClipVertices(&plot, &frame, &scene, &area);
  Clip3D();
  EXPECT_EQ(PointInClipBox(Vertex(0.5, 0.5, 7)), nullptr);
  SceneVertex *v = Vertex(0.5, 0.5, 1);
  EXPECT_EQ(PointInClipBox(v), v);
}

TEST_F(ClipFixture, LinesAreShortenedToTheBox) {
  Clip2D();
  // Inside: unchanged.
  SceneVertex *a = Vertex(0.2, 0.2, 0, 1), *b = Vertex(0.8, 0.6, 0, 2);
  SceneLine *inside = Line(a, b);
  EXPECT_EQ(ClipSceneLine(inside, &area), inside);
  EXPECT_EQ(inside->from, a);
  EXPECT_EQ(inside->to, b);
  // Leaving through the right side: ends on x upper exactly, z interpolated.
  SceneLine *out = Line(Vertex(0.1, 0.1, 0, 0x11), Vertex(1.3, 0.7, 6, 0x22));
  SceneVertex *start = out->from;
  EXPECT_EQ(ClipSceneLine(out, &area), out);
  EXPECT_EQ(out->from, start);
  EXPECT_EQ(out->to->x, 1.0);
  EXPECT_DOUBLE_EQ(out->to->y, 0.55);
  EXPECT_DOUBLE_EQ(out->to->z, 4.5);
  EXPECT_EQ(out->to->colour, 0x22u);
  // Both ends beyond the same side: dropped.
  EXPECT_EQ(ClipSceneLine(Line(Vertex(1.5, 0), Vertex(2, 1)), &area), nullptr);
  // Ends outside different sides, missing the box: dropped.
  EXPECT_EQ(ClipSceneLine(Line(Vertex(-1, 0.5), Vertex(0.5, 2.5)), &area), nullptr);
  // Through the box: both ends cut, colours kept per end.
  SceneLine *through = Line(Vertex(-1, 0.25, 0, 0x33), Vertex(3, 0.75, 0, 0x44));
  EXPECT_EQ(ClipSceneLine(through, &area), through);
  EXPECT_EQ(through->from->x, 0.0);
  EXPECT_DOUBLE_EQ(through->from->y, 0.375);
  EXPECT_EQ(through->from->colour, 0x33u);
  EXPECT_EQ(through->to->x, 1.0);
  EXPECT_DOUBLE_EQ(through->to->y, 0.5);
  EXPECT_EQ(through->to->colour, 0x44u);
  // Corner to corner across two sides each.
  SceneLine *diagonal = Line(Vertex(-1, -0.5), Vertex(2, 2.5));
  EXPECT_EQ(ClipSceneLine(diagonal, &area), diagonal);
  ExpectAt(diagonal->from, 0, 0.5, 0);
  ExpectAt(diagonal->to, 0.5, 1, 0);
  // The new ends are the frame's new vertices, most recent first.
  std::vector<SceneVertex *> made = Flushed();
  ASSERT_EQ(made.size(), 5u);
  EXPECT_EQ(made[0], diagonal->to);
  EXPECT_EQ(made[1], diagonal->from);
  EXPECT_EQ(made[2], through->to);
  EXPECT_EQ(made[3], through->from);
  EXPECT_EQ(made[4], out->to);
}

TEST_F(ClipFixture, ThreeDimensionalLinesAreCutAtTheZFaces) {
  Clip3D();
  SceneLine *line = Line(Vertex(0.5, 0.5, -1), Vertex(0.5, 0.5, 3));
  EXPECT_EQ(ClipSceneLine(line, &area), line);
  ExpectAt(line->from, 0.5, 0.5, 0);
  ExpectAt(line->to, 0.5, 0.5, 1);
  EXPECT_EQ(ClipSceneLine(Line(Vertex(0.5, 0.5, 1.5), Vertex(0.2, 0.2, 2)), &area), nullptr);

  // A box whose z faces are not at 0: the lower face is measured from its own height.
  FlushClipVertices(&plot, &frame, &scene, &area);
  view.zMin = -2;
  view.zMax = -1;
  SetUpFrameClip(&plot, &frame);
  SceneVertex *low = Vertex(0.5, 0.5, -1.5);
  EXPECT_EQ(PointInClipBox(low), low);
  EXPECT_EQ(PointInClipBox(Vertex(0.5, 0.5, -2.5)), nullptr);
  SceneLine *down = Line(Vertex(0.5, 0.5, -1.5), Vertex(0.5, 0.5, -4));
  EXPECT_EQ(ClipSceneLine(down, &area), down);
  ExpectAt(down->to, 0.5, 0.5, -2);
}

TEST_F(ClipFixture, PolygonsAreCutAlongTheFaces) {
  Clip2D();
  // Inside: unchanged, nothing made.
  ScenePolygon *inside = Polygon({Vertex(0.1, 0.1), Vertex(0.9, 0.1), Vertex(0.5, 0.9)});
  EXPECT_EQ(ClipScenePolygon(inside, &area), inside);
  EXPECT_EQ(inside->count, 3);
  // Touching a side with one vertex: not cut there.
  SceneVertex *t0 = Vertex(0.1, 0.1), *t1 = Vertex(1, 0.5), *t2 = Vertex(0.1, 0.9);
  ScenePolygon *touching = Polygon({t0, t1, t2});
  EXPECT_EQ(ClipScenePolygon(touching, &area), touching);
  EXPECT_EQ(touching->count, 3);
  EXPECT_EQ(touching->vertex[1], t1);
  EXPECT_TRUE(Flushed().empty());
  EXPECT_EQ(scene.firstArray->count, 0);

  // One corner beyond one side: a quadrilateral with two new vertices.
  Clip2D();
  SceneVertex *q0 = Vertex(0.2, 0.2, 0, 0x10), *q1 = Vertex(1.4, 0.4, 0, 0x20), *q2 = Vertex(0.2, 0.8, 0, 0x30);
  ScenePolygon *triangle = Polygon({q0, q1, q2});
  ScenePolygon *cut = ClipScenePolygon(triangle, &area);
  ASSERT_NE(cut, nullptr);
  EXPECT_NE(cut, triangle) << "four vertices need a larger record";
  EXPECT_EQ(cut->attribute, 0xABCDEFu);
  ASSERT_EQ(cut->count, 4);
  EXPECT_EQ(cut->vertex[0], q0);
  ExpectAt(cut->vertex[1], 1, 0.2 + 0.2 * (0.8 / 1.2), 0);
  ExpectAt(cut->vertex[2], 1, 0.4 + 0.4 * (0.4 / 1.2), 0);
  EXPECT_EQ(cut->vertex[3], q2);
  EXPECT_EQ(cut->vertex[1]->colour, 0x20u);  // the crossing takes the colour of the vertex that led to it
  EXPECT_EQ(cut->vertex[2]->colour, 0x30u);
  std::vector<SceneVertex *> made = Flushed();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], cut->vertex[2]);
  EXPECT_EQ(made[1], cut->vertex[1]);

  // Cut by two sides whose corner lies on the third edge: a square; the
  // corner is made once, by the first cut.
  Clip2D();
  ScenePolygon *two = Polygon({Vertex(0.5, 0.5), Vertex(1.5, 0.5), Vertex(0.5, 1.5)});
  ScenePolygon *square = ClipScenePolygon(two, &area);
  ASSERT_NE(square, nullptr);
  ASSERT_EQ(square->count, 4);
  ExpectAt(square->vertex[0], 0.5, 0.5, 0);
  ExpectAt(square->vertex[1], 1, 0.5, 0);
  ExpectAt(square->vertex[2], 1, 1, 0);
  ExpectAt(square->vertex[3], 0.5, 1, 0);
  EXPECT_EQ(Flushed().size(), 3u);

  // Cut to as many vertices as it had: the old record is reused.
  Clip2D();
  ScenePolygon *quad = Polygon({Vertex(0.2, 0.2), Vertex(0.8, 0.2), Vertex(0.8, 2), Vertex(0.2, 2.2)});
  EXPECT_EQ(ClipScenePolygon(quad, &area), quad);
  EXPECT_EQ(quad->count, 4);
  ExpectAt(quad->vertex[2], 0.8, 1, 0);
  ExpectAt(quad->vertex[3], 0.2, 1, 0);

  // Entirely outside: nothing.
  Clip2D();
  EXPECT_EQ(ClipScenePolygon(Polygon({Vertex(2, 2), Vertex(3, 2), Vertex(2, 3)}), &area), nullptr);
  // The box inside a large triangle: its four corners.
  ScenePolygon *around = Polygon({Vertex(-5, -1), Vertex(5, -1), Vertex(0.5, 9)});
  ScenePolygon *box = ClipScenePolygon(around, &area);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count, 4);
  double xs = 0, ys = 0;
  for (int i = 0; i < 4; i++) {
    xs += box->vertex[i]->x, ys += box->vertex[i]->y;
    EXPECT_TRUE(std::fabs(box->vertex[i]->x) < 1e-15 || std::fabs(box->vertex[i]->x - 1) < 1e-15);
    EXPECT_TRUE(std::fabs(box->vertex[i]->y) < 1e-15 || std::fabs(box->vertex[i]->y - 1) < 1e-15);
  }
  EXPECT_NEAR(xs, 2, 1e-14);
  EXPECT_NEAR(ys, 2, 1e-14);
}

// A polygon beyond a side that meets it only where its vertices lie on the
// side needs no crossing vertex, yet its outside vertices must still go.
TEST_F(ClipFixture, APolygonOutsideThatOnlyTouchesASideLosesItsOutsideVertices) {
  Clip2D();
  SceneVertex *a = Vertex(1, 0.2), *d = Vertex(1, 0.8);
  ScenePolygon *beyond = Polygon({a, Vertex(2, 0.2), Vertex(2, 0.8), d});
  ScenePolygon *cut = ClipScenePolygon(beyond, &area);
  if (cut != nullptr) {
    for (int64_t i = 0; i < cut->count; i++) EXPECT_LE(cut->vertex[i]->x, 1.0) << "vertex " << i;
    EXPECT_EQ(cut->count, 2);
  }
  // The same with one vertex beyond, between two on the side.
  ScenePolygon *wedge = Polygon({a, Vertex(1.5, 0.5), d});
  cut = ClipScenePolygon(wedge, &area);
  if (cut != nullptr) {
    for (int64_t i = 0; i < cut->count; i++) EXPECT_LE(cut->vertex[i]->x, 1.0) << "vertex " << i;
  }
}

TEST_F(ClipFixture, ThreeDimensionalPolygonsAreCutAtTheZFaces) {
  Clip3D();
  ScenePolygon *slanted = Polygon({Vertex(0.2, 0.2, 0.5), Vertex(0.8, 0.2, 0.5), Vertex(0.5, 0.8, 2.5)});
  ScenePolygon *cut = ClipScenePolygon(slanted, &area);
  ASSERT_NE(cut, nullptr);
  ASSERT_EQ(cut->count, 4);
  for (int i = 0; i < 4; i++) EXPECT_LE(cut->vertex[i]->z, 1 + 1e-15);
  // The same polygon in 2-D is left alone: z is not a face there.
  FlushClipVertices(&plot, &frame, &scene, &area);
  plot.dimension = 2;
  SetUpFrameClip(&plot, &frame);
  ScenePolygon *flat = Polygon({Vertex(0.2, 0.2, 0.5), Vertex(0.8, 0.2, 0.5), Vertex(0.5, 0.8, 2.5)});
  EXPECT_EQ(ClipScenePolygon(flat, &area), flat);
}

TEST_F(ClipFixture, TheFramesViewWinsOverThePlots) {
  PlotView own{10, 10, 0, 11, 11, 0, 1, 1, 0};
  plot.options.view = &view;
  frame.options.view = &own;
  SetUpFrameClip(&plot, &frame);
  EXPECT_EQ(PointInClipBox(Vertex(0.5, 0.5)), nullptr);
  SceneVertex *v = Vertex(10.5, 10.5);
  EXPECT_EQ(PointInClipBox(v), v);
  FlushClipVertices(&plot, &frame, &scene, &area);
  // A frame without VIEW in a plot with VIEW: the plot's box.
  frame.options.view = nullptr;
  SetUpFrameClip(&plot, &frame);
  v = Vertex(0.5, 0.5);
  EXPECT_EQ(PointInClipBox(v), v);
  EXPECT_EQ(PointInClipBox(Vertex(10.5, 10.5)), nullptr);
}

TEST_F(ClipFixture, TheFlushAppendsOneArrayAndEndsTheFrame) {
  SceneVertex *old = Vertex(0, 0);
  VertexArray *first = reinterpret_cast<VertexArray *>(WordAlloc(&area, 3));
  first->count = 1;
  first->vertex[0] = old;
  scene.firstArray = scene.lastArray = first;
  Clip2D();
  ClipSceneLine(Line(Vertex(0.5, 0.5), Vertex(2, 0.5)), &area);
  FlushClipVertices(&plot, &frame, &scene, &area);
  ASSERT_EQ(scene.firstArray, first);
  ASSERT_NE(scene.lastArray, first);
  EXPECT_EQ(first->next, scene.lastArray);
  EXPECT_EQ(scene.lastArray->count, 1);
  EXPECT_EQ(scene.lastArray->vertex[0]->x, 1.0);
  // After the flush nothing more is cut, and a second flush adds nothing.
  SceneVertex *far = Vertex(5, 5);
  EXPECT_EQ(PointInClipBox(far), far);
  VertexArray *last = scene.lastArray;
  FlushClipVertices(&plot, &frame, &scene, &area);
  EXPECT_EQ(scene.lastArray, last);
}

TEST_F(ClipFixture, AFrameAbandonedBeforeItsFlushDoesNotLeakIntoTheNext) {
  Clip2D();
  ClipSceneLine(Line(Vertex(0.5, 0.5), Vertex(2, 0.5)), &area);
  // No flush: the next frame starts afresh.
  Clip2D();
  ClipSceneLine(Line(Vertex(0.5, 0.5), Vertex(0.5, -3)), &area);
  std::vector<SceneVertex *> made = Flushed();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->y, 0.0);
}

}  // namespace
