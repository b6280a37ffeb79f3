// Viewports, the 2-D and 3-D view transformations, scene mapping, the view-box
// outline and the shared plot controls, on plot records built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "plot/plot.h"
#include "plot/render.h"

namespace {

struct ViewFixture : ::testing::Test {
  PlotRecord plot{};
  PlotFrame frames[3]{};
  PlotOrientation orientation{45, 45, 1.0};

  void SetUp() override {
    plot.dimension = 3;
    plot.frameCount = 1;
    plot.firstFrame = &frames[0];
    plot.options.scaling = kScalingUnconstrained;
    plot.options.orientation = &orientation;
  }
  static void SetExtents(double *e, double xl, double xu, double yl, double yu, double zl, double zu) {
    e[0] = xl, e[1] = xu, e[2] = yl, e[3] = yu, e[4] = zl, e[5] = zu;
  }
  void UseFrames(int n) {
    plot.frameCount = n;
    for (int i = 0; i + 1 < n; i++) frames[i].next = &frames[i + 1];
  }
};

PlotView MakeView(double xl, double xu, double yl, double yu, double zl, double zu) {
  return PlotView{xl, yl, zl, xu, yu, zu, 1, 1, 1};
}

void ExpectBox(const ViewportBox &b, double xl, double xu, double yl, double yu, double zl, double zu) {
  EXPECT_EQ(b.xLower, xl);
  EXPECT_EQ(b.xUpper, xu);
  EXPECT_EQ(b.yLower, yl);
  EXPECT_EQ(b.yUpper, yu);
  EXPECT_EQ(b.zLower, zl);
  EXPECT_EQ(b.zUpper, zu);
}

// ---------------------------------------------------------------------------
// viewport
// ---------------------------------------------------------------------------

TEST_F(ViewFixture, ViewportFollowsFrameScalingViewsAndExtents) {
  SetExtents(&plot.xMin, -10, 10, -20, 20, -30, 30);
  SetExtents(&frames[0].xMin, 0, 1, 0, 2, 0, 3);
  SetExtents(&frames[1].xMin, -1, 0.5, 1, 5, -2, 1);
  PlotView plotView = MakeView(100, 101, 200, 202, 300, 303);
  PlotView frameView = MakeView(7, 8, 9, 10, 11, 12);
  ViewportBox b;
  b.xSet = 5, b.ySet = 6, b.zSet = 7;

  // One frame, no VIEW: the plot's extents, reordered; the flags untouched.
  viewport(&plot, &frames[0], &b);
  ExpectBox(b, -10, 10, -20, 20, -30, 30);
  EXPECT_EQ(b.xSet, 5);
  EXPECT_EQ(b.ySet, 6);
  EXPECT_EQ(b.zSet, 7);

  // NONUNIFORM with a frame: the frame's VIEW, else the plot's, else the frame's extents.
  plot.frameScaling = kFrameScalingNonuniform;
  viewport(&plot, &frames[0], &b);
  ExpectBox(b, 0, 1, 0, 2, 0, 3);
  plot.options.view = &plotView;
  viewport(&plot, &frames[0], &b);
  ExpectBox(b, 100, 101, 200, 202, 300, 303);
  frames[0].options.view = &frameView;
  viewport(&plot, &frames[0], &b);
  ExpectBox(b, 7, 8, 9, 10, 11, 12);
  // ... and without a frame the plot's VIEW.
  viewport(&plot, nullptr, &b);
  ExpectBox(b, 100, 101, 200, 202, 300, 303);

  // Other modes: the plot's VIEW wins over every frame's.
  plot.frameScaling = kFrameScalingUniform;
  viewport(&plot, &frames[0], &b);
  ExpectBox(b, 100, 101, 200, 202, 300, 303);
}

TEST_F(ViewFixture, AnimationsShareTheUnionOfTheirFrames) {
  SetExtents(&plot.xMin, -10, 10, -20, 20, -30, 30);
  SetExtents(&frames[0].xMin, 0, 1, 0, 2, 0, 3);
  SetExtents(&frames[1].xMin, -1, 0.5, 1, 5, -2, 1);
  SetExtents(&frames[2].xMin, 0.25, 4, -3, 0, 2, 9);
  UseFrames(3);
  ViewportBox b;
  for (int32_t mode : {kFrameScalingDefault, kFrameScalingUniform}) {
    plot.frameScaling = mode;
    viewport(&plot, &frames[1], &b);
    ExpectBox(b, -1, 4, -3, 5, -2, 9);
  }
  // A frame's VIEW stands for its extents in the union.
  PlotView frameView = MakeView(-50, 0, 0, 1, 0, 1);
  frames[2].options.view = &frameView;
  viewport(&plot, &frames[0], &b);
  ExpectBox(b, -50, 1, 0, 5, -2, 3);
  // In 2-D the z bounds stay the first frame's.
  plot.dimension = 2;
  frames[2].options.view = nullptr;
  viewport(&plot, &frames[0], &b);
  ExpectBox(b, -1, 4, -3, 5, 0, 3);
  // NONUNIFORM without VIEW: each frame its own extents.
  plot.frameScaling = kFrameScalingNonuniform;
  viewport(&plot, &frames[2], &b);
  ExpectBox(b, 0.25, 4, -3, 0, 2, 9);
}

TEST(ViewportBoxes, UnionClearAndInside) {
  ViewportBox a{0, 1, 2, 3, 4, 5, 1, 1, 1}, b{-1, 2, 3, 2, 5, 4, 0, 0, 0};
  ViewportBox out{9, 9, 9, 9, 9, 9, 7, 8, 9};
  EXPECT_EQ(viewport_union(nullptr, &a, &b, &out), &out);
  ExpectBox(out, -1, 3, 1, 5, 9, 9);  // z left alone without is3d
  EXPECT_EQ(out.xSet, 7);
  EXPECT_EQ(out.zSet, 9);
  int is3d = 1;
  viewport_union(&is3d, &a, &b, &a);  // the result may overwrite an operand
  ExpectBox(a, -1, 3, 1, 5, 2, 5);

  EXPECT_EQ(viewport_clear(&out), 0);
  ExpectBox(out, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(out.xSet | out.ySet | out.zSet, 0);

  ViewportBox box{-1, -2, 0, 1, 2, 0, 0, 0, 0};
  struct Case {
    double x, y;
    int inside;
  } cases[] = {
      {0, 0, 1},           {1 + 1e-10, 0, 1}, {1 + 1e-9, 0, 0}, {-1 - 1e-10, 0, 1}, {-1 - 1e-9, 0, 0},
      {0, 2 + 1e-10, 1},   {0, 2 + 1e-9, 0},  {0, -2 - 1e-9, 0}, {1, 2, 1},         {-1, -2, 1},
      {NAN, 0, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(PointInViewport(&box, c.x, c.y), c.inside) << c.x << " " << c.y;
  // Outside by exactly the slack is outside.
  ViewportBox point{0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case edges[] = {{1.9e-10, 0, 1}, {2e-10, 0, 0}, {-2e-10, 0, 0}, {0, 2e-10, 0}, {0, -2e-10, 0}, {0, -1.9e-10, 1}};
  for (const Case &c : edges) EXPECT_EQ(PointInViewport(&point, c.x, c.y), c.inside) << c.x << " " << c.y;
}

// ---------------------------------------------------------------------------
// 2-D
// ---------------------------------------------------------------------------

TEST_F(ViewFixture, TwoDimensionalTransformations) {
  plot.dimension = 2;
  struct Case {
    double xl, xu, yl, yu;
    int32_t plotScaling, frameScaling;
    double hx, hy;                  // the half-ranges made
    double bxl, bxu, byl, byu;      // the normalised box
  } cases[] = {
      {0, 10, 0, 2, kScalingUnconstrained, kScalingDefault, 5, 1, -1, 1, -1, 1},
      {0, 10, 0, 2, kScalingConstrained, kScalingDefault, 5, 5, -1, 1, -0.2, 0.2},
      {0, 10, 0, 2, kScalingUnconstrained, kScalingConstrained, 5, 5, -1, 1, -0.2, 0.2},
      {0, 10, 0, 2, kScalingConstrained, kScalingUnconstrained, 5, 1, -1, 1, -1, 1},
      {0, 2, 0, 10, kScalingConstrained, kScalingDefault, 5, 5, -0.2, 0.2, -1, 1},
      {3, 3, 4, 4, kScalingUnconstrained, kScalingDefault, 1, 1, 0, 0, 0, 0},    // a single point
      {3, 3, -2, 2, kScalingUnconstrained, kScalingDefault, 2, 2, 0, 0, -1, 1},  // zero width
      {-4, 4, 1, 1, kScalingUnconstrained, kScalingDefault, 4, 4, -1, 1, 0, 0},  // zero height
  };
  for (const Case &c : cases) {
    SetExtents(&plot.xMin, c.xl, c.xu, c.yl, c.yu, 0, 0);
    plot.options.scaling = c.plotScaling;
    frames[0].options.scaling = c.frameScaling;
    Transform2D t;
    ViewportBox box{9, 9, 9, 9, 9, 9, 1, 2, 3};
    buildtrans2d(&plot, &frames[0], &t, &box);
    SCOPED_TRACE(testing::Message() << c.xl << ".." << c.xu << " x " << c.yl << ".." << c.yu);
    EXPECT_EQ(t.xOffset, -(c.xl + c.xu) / 2);
    EXPECT_EQ(t.yOffset, -(c.yl + c.yu) / 2);
    EXPECT_EQ(t.xHalfRange, c.hx);
    EXPECT_EQ(t.yHalfRange, c.hy);
    EXPECT_DOUBLE_EQ(box.xLower, c.bxl);
    EXPECT_DOUBLE_EQ(box.xUpper, c.bxu);
    EXPECT_DOUBLE_EQ(box.yLower, c.byl);
    EXPECT_DOUBLE_EQ(box.yUpper, c.byu);
    EXPECT_EQ(box.zLower, 9);  // only the x and y words are written
    EXPECT_EQ(box.zSet, 3);
    // The box's corners map onto the normalised box.
    double p[2] = {c.xu, c.yl};
    TransformPoint2D(&t, p);
    EXPECT_DOUBLE_EQ(p[0], c.bxu);
    EXPECT_DOUBLE_EQ(p[1], c.byl);
  }
  Transform2D t;
  buildtrans2d(&plot, &frames[0], &t, nullptr);  // no box asked for
}

struct SceneArea {
  MemoryArea area;
  SceneArea() { initarea(&area, 0, "test-scene"); }
  ~SceneArea() { freearea(&area); }
  SceneVertex *Vertex(double x, double y, double z, RenderAttribute colour = 0) {
    auto *v = reinterpret_cast<SceneVertex *>(WordAlloc(&area, 4));
    v->x = x, v->y = y, v->z = z, v->colour = colour;
    return v;
  }
  VertexArray *Array(Scene *scene, std::vector<SceneVertex *> vertices) {
    auto *a = reinterpret_cast<VertexArray *>(WordAlloc(&area, 2 + int64_t(vertices.size())));
    a->count = int64_t(vertices.size());
    for (size_t i = 0; i < vertices.size(); i++) a->vertex[i] = vertices[i];
    if (scene->lastArray != nullptr)
      scene->lastArray->next = a;
    else
      scene->firstArray = a;
    scene->lastArray = a;
    return a;
  }
};

TEST(SceneMapping, TwoDimensionalScenesMapEveryPresentVertex) {
  SceneArea s;
  Scene scene{};
  SceneVertex *a = s.Vertex(2, 3, 7, 0x123456), *b = s.Vertex(-4, 5, 8), *c = s.Vertex(0, 0, 9);
  s.Array(&scene, {a, nullptr, b});
  s.Array(&scene, {});
  s.Array(&scene, {c});
  Transform2D t{-1, -1, 2, 4};
  mapscene2d(&scene, &t);
  EXPECT_EQ(a->x, 0.5);
  EXPECT_EQ(a->y, 0.5);
  EXPECT_EQ(a->z, 7);
  EXPECT_EQ(a->colour, 0x123456u);
  EXPECT_EQ(b->x, -2.5);
  EXPECT_EQ(b->y, 1);
  EXPECT_EQ(c->x, -0.5);
  EXPECT_EQ(c->y, -0.25);
}

// ---------------------------------------------------------------------------
// 3-D
// ---------------------------------------------------------------------------

// The transformation built step by step, the way the picture is described:
// scale to [-1, 1] per axis, turn, turn, the quarter turn, reflect depth.
struct ModelView {
  double sx, sy, sz, a1, a2, tx = 0, ty = 0, tz = 0;
  void Map(const double *in, double *out) const {
    double x = in[0] * sx, y = in[1] * sy, z = in[2] * sz;
    double x1 = x * std::cos(a1) - y * std::sin(a1), y1 = x * std::sin(a1) + y * std::cos(a1);
    double x2 = x1 * std::cos(a2) + z * std::sin(a2), z2 = -x1 * std::sin(a2) + z * std::cos(a2);
    double e = 4.669059937421394e-14;
    double x3 = x2 * e + y1, y3 = -x2 + y1 * e;
    out[0] = x3 + tx, out[1] = y3 + ty, out[2] = -z2 + tz;
  }
};

TEST_F(ViewFixture, ThreeDimensionalTransformationMatchesItsSteps) {
  const double pi = 3.1415926535897;
  struct Case {
    double xl, xu, yl, yu, zl, zu, theta, phi;
    bool constrained;
  } cases[] = {
      {0, 1, 0, 1, 0, 1, 45, 45, false},     {-2, 3, 0, 10, -1, 1, 45, 45, false},
      {-2, 3, 0, 10, -1, 1, 30, 70, true},   {0, 4, 0, 2, 1, 1, -60, 120, false},  // flat in z
      {5, 5, 5, 5, 5, 5, 45, 45, false},     // one point: every extent 1e-6
      {0, 4, 2, 2, 0, 1, 10, 170, true},     // flat in y
  };
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    SetExtents(&plot.xMin, c.xl, c.xu, c.yl, c.yu, c.zl, c.zu);
    orientation = PlotOrientation{c.theta, c.phi, 1.0};
    plot.options.scaling = c.constrained ? kScalingConstrained : kScalingUnconstrained;
    Transform3D t;
    ViewportBox box{};
    buildtrans3d(&plot, &frames[0], &t, &box);

    double dx = c.xu - c.xl, dy = c.yu - c.yl, dz = c.zu - c.zl;
    double big = std::fmax(dx, std::fmax(dy, dz));
    if (big == 0) big = 1;
    if (dx == 0) dx = 1e-6 * big;
    if (dy == 0) dy = 1e-6 * big;
    if (dz == 0) dz = 1e-6 * big;
    ModelView model{2 / dx, 2 / dy, 2 / dz, -c.phi / 180 * pi + 0.001, -c.theta / 180 * pi + 0.001};
    if (c.constrained) model.sx = model.sy = model.sz = std::fmin(model.sx, std::fmin(model.sy, model.sz));
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int k = 0; k < 8; k++) {
      double p[3] = {(k & 4) ? c.xu : c.xl, (k & 2) ? c.yu : c.yl, (k & 1) ? c.zu : c.zl}, q[3];
      model.Map(p, q);
      for (int i = 0; i < 3; i++) lo[i] = std::fmin(lo[i], q[i]), hi[i] = std::fmax(hi[i], q[i]);
    }
    model.tx = -(lo[0] + hi[0]) / 2, model.ty = -(lo[1] + hi[1]) / 2, model.tz = -lo[2];
    EXPECT_EQ(t.m[3], 0);  // parallel projection
    EXPECT_EQ(t.m[7], 0);
    EXPECT_EQ(t.m[11], 0);
    EXPECT_EQ(t.m[15], 1);
    // The translation cancels coordinates of this size (1e7 for the single
    // point): the rounding of the two ways of computing scales with it.
    double scale = 2 * std::fmax(std::fmax(model.sx * dx, model.sy * dy), model.sz * dz) + 1 +
                   std::fabs(model.tx) + std::fabs(model.ty) + std::fabs(model.tz);
    for (int n = 0; n < 20; n++) {
      double p[3] = {c.xl + unit(random) * (c.xu - c.xl), c.yl + unit(random) * (c.yu - c.yl),
                     c.zl + unit(random) * (c.zu - c.zl)};
      double want[3], got[3] = {p[0], p[1], p[2]};
      model.Map(p, want);
      TransformPoint3D(&t, got);
      for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], want[i], 1e-9 * scale) << "axis " << i;
      // Inside the box the depth is never negative.
      EXPECT_GE(got[2], -1e-9 * scale);
    }
    // The screen box of the corners is centred on the origin.
    EXPECT_NEAR(box.xLower, -box.xUpper, 1e-9 * scale);
    EXPECT_NEAR(box.yLower, -box.yUpper, 1e-9 * scale);
    EXPECT_NEAR(box.xUpper - box.xLower, hi[0] - lo[0], 1e-9 * scale);
    EXPECT_TRUE(std::isfinite(box.xUpper) && std::isfinite(box.yUpper));
  }
}

TEST_F(ViewFixture, OrientationAndProjectionComeFromTheFrameThenThePlot) {
  SetExtents(&plot.xMin, 0, 2, 0, 3, 0, 1);
  Transform3D plain, t;
  ViewportBox box{};
  buildtrans3d(&plot, &frames[0], &plain, &box);
  double sum = (box.xUpper - box.xLower) + (box.yUpper - box.yLower);

  struct Case {
    int32_t plotKind, frameKind;
    double projection;
    double factor;  // m[3] / (width + height), 0 for parallel
  } cases[] = {
      {kProjectionPerspective, kProjectionUnset, 1.0, 2.02},
      {kProjectionUnset, kProjectionPerspective, 1.0, 2.02},
      {kProjectionUnset, kProjectionPerspective, 0.0, 0.02},
      {kProjectionUnset, kProjectionPerspective, 3.0, 6.02},
      {kProjectionPerspective, kProjectionOrthogonal, 1.0, 0},
      {kProjectionOrthogonal, kProjectionUnset, 5.0, 0},
      {kProjectionUnset, kProjectionUnset, 5.0, 0},
  };
  for (const Case &c : cases) {
    plot.options.projectionKind = c.plotKind;
    frames[0].options.projectionKind = c.frameKind;
    orientation.projection = c.projection;
    buildtrans3d(&plot, &frames[0], &t, nullptr);
    EXPECT_NEAR(t.m[3], c.factor * sum, 1e-12 * sum) << c.plotKind << " " << c.frameKind << " " << c.projection;
    for (int i = 0; i < 16; i++) {
      if (i != 3) {
        EXPECT_EQ(t.m[i], plain.m[i]) << i;
      }
    }
  }
  // Under perspective the point is pulled toward the centre by d / (d + depth).
  plot.options.projectionKind = kProjectionPerspective;
  frames[0].options.projectionKind = kProjectionUnset;
  orientation.projection = 1.0;
  buildtrans3d(&plot, &frames[0], &t, &box);
  double p[3] = {2, 0, 1}, q[3] = {2, 0, 1};
  TransformPoint3D(&t, p);
  TransformPoint3D(&plain, q);
  double d = t.m[3];
  EXPECT_DOUBLE_EQ(p[0], q[0] * d / (d + q[2]));
  EXPECT_DOUBLE_EQ(p[1], q[1] * d / (d + q[2]));
  EXPECT_DOUBLE_EQ(p[2], d * q[2] / (d + q[2]));
  EXPECT_LE(box.xUpper - box.xLower, sum);  // the perspective box is the smaller one

  // A frame's orientation wins; without any the default {45, 45, 1}.
  frames[0].options.projectionKind = kProjectionOrthogonal;
  PlotOrientation own{10, 20, 1.0};
  frames[0].options.orientation = &own;
  buildtrans3d(&plot, &frames[0], &t, nullptr);
  orientation = own;
  frames[0].options.orientation = nullptr;
  Transform3D viaPlot;
  buildtrans3d(&plot, &frames[0], &viaPlot, nullptr);
  for (int i = 0; i < 16; i++) EXPECT_EQ(t.m[i], viaPlot.m[i]) << i;
  orientation = PlotOrientation{45, 45, 1.0};
  buildtrans3d(&plot, &frames[0], &viaPlot, nullptr);
  plot.options.orientation = nullptr;
  buildtrans3d(&plot, &frames[0], &t, nullptr);
  for (int i = 0; i < 16; i++) EXPECT_EQ(t.m[i], viaPlot.m[i]) << i;
}

TEST_F(ViewFixture, ThreeDimensionalScenesGetTheBoxOfTheirMappedCorners) {
  SetExtents(&plot.xMin, 0, 2, 0, 3, 0, 1);
  plot.options.projectionKind = kProjectionPerspective;
  Transform3D t;
  buildtrans3d(&plot, &frames[0], &t, nullptr);
  SceneArea s;
  Scene scene{};
  scene.xLower = 0, scene.xUpper = 2, scene.yLower = 0, scene.yUpper = 3, scene.zLower = 0, scene.zUpper = 1;
  SceneVertex *a = s.Vertex(1, 1, 0.5, 0xABCDEF), *b = s.Vertex(2, 3, 1);
  s.Array(&scene, {nullptr, a});
  s.Array(&scene, {b});
  mapscene3d(&scene, &t);
  double pa[3] = {1, 1, 0.5}, pb[3] = {2, 3, 1};
  TransformPoint3D(&t, pa);
  TransformPoint3D(&t, pb);
  EXPECT_EQ(a->x, pa[0]);
  EXPECT_EQ(a->y, pa[1]);
  EXPECT_EQ(a->z, pa[2]);
  EXPECT_EQ(a->colour, 0xABCDEFu);
  EXPECT_EQ(b->x, pb[0]);
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int k = 0; k < 8; k++) {
    double p[3] = {(k & 4) ? 2.0 : 0.0, (k & 2) ? 3.0 : 0.0, (k & 1) ? 1.0 : 0.0};
    TransformPoint3D(&t, p);
    for (int i = 0; i < 3; i++) lo[i] = std::fmin(lo[i], p[i]), hi[i] = std::fmax(hi[i], p[i]);
  }
  EXPECT_EQ(scene.xLower, lo[0]);
  EXPECT_EQ(scene.xUpper, hi[0]);
  EXPECT_EQ(scene.yLower, lo[1]);
  EXPECT_EQ(scene.yUpper, hi[1]);
  EXPECT_EQ(scene.zLower, lo[2]);
  EXPECT_EQ(scene.zUpper, hi[2]);
  EXPECT_EQ(scene.zLower, 0);  // the nearest corner has depth 0
}

// ---------------------------------------------------------------------------
// boundingbox
// ---------------------------------------------------------------------------

struct LineRecorder {
  RenderDevice device{};
  struct Line {
    double x1, y1, x2, y2;
    RenderAttribute attribute;
  };
  std::vector<Line> lines;
  static LineRecorder *Of(RenderDevice *d) { return reinterpret_cast<LineRecorder *>(d->hostLink); }
  LineRecorder() {
    device.hostLink = this;
    device.drawAxisLine = [](RenderDevice *d, double x1, double y1, double x2, double y2, RenderAttribute a) {
      Of(d)->lines.push_back({x1, y1, x2, y2, a});
    };
  }
};

TEST_F(ViewFixture, TheOutlineDrawsTheFacesThatWindForward) {
  SetExtents(&plot.xMin, 0, 2, 0, 3, 0, 1);
  struct Case {
    double theta, phi;
  } cases[] = {{45, 45}, {-30, 60}, {120, 100}, {200, 20}};
  for (const Case &c : cases) {
    orientation = PlotOrientation{c.theta, c.phi, 1.0};
    Transform3D t;
    buildtrans3d(&plot, &frames[0], &t, nullptr);
    double corner[8][3];
    for (int k = 0; k < 8; k++) {
      corner[k][0] = (k & 4) ? 2 : 0, corner[k][1] = (k & 2) ? 3 : 0, corner[k][2] = (k & 1) ? 1 : 0;
      TransformPoint3D(&t, corner[k]);
    }
    // Faces and their corners, each face's first three corners give its winding.
    const int faces[6][4] = {{1, 5, 7, 3}, {2, 6, 4, 0}, {5, 4, 6, 7}, {1, 3, 2, 0}, {3, 7, 6, 2}, {1, 0, 4, 5}};
    std::vector<LineRecorder::Line> want;
    for (const auto &f : faces) {
      const double *a = corner[f[0]], *b = corner[f[1]], *cc = corner[f[2]];
      if ((b[0] - a[0]) * (cc[1] - a[1]) - (cc[0] - a[0]) * (b[1] - a[1]) <= 0) continue;
      for (int e = 0; e < 4; e++)
        want.push_back({corner[f[e]][0], corner[f[e]][1], corner[f[(e + 1) % 4]][0], corner[f[(e + 1) % 4]][1], 0});
    }
    LineRecorder r;
    boundingbox(&plot, &frames[0], &t, &r.device);
    // A convex box in parallel projection turns three faces to each side.
    ASSERT_EQ(r.lines.size(), 12u) << c.theta << " " << c.phi;
    ASSERT_EQ(want.size(), 12u);
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(r.lines[i].x1, want[i].x1);
      EXPECT_EQ(r.lines[i].y1, want[i].y1);
      EXPECT_EQ(r.lines[i].x2, want[i].x2);
      EXPECT_EQ(r.lines[i].y2, want[i].y2);
      EXPECT_EQ(r.lines[i].attribute, 0u);
    }
  }
}

// ---------------------------------------------------------------------------
// pcontrols
// ---------------------------------------------------------------------------

TEST_F(ViewFixture, SharedControlsAreThoseEveryFrameHas) {
  EXPECT_EQ(pcontrols(&plot), -1) << "one empty frame: every bit";
  plot.firstFrame = nullptr;
  EXPECT_EQ(pcontrols(&plot), -1) << "no frames";
  plot.firstFrame = &frames[0];

  PlotOrientation own{1, 2, 3};
  UseFrames(3);
  PlotObject bare[3]{};  // an object without options in each frame
  for (int i = 0; i < 3; i++) {
    frames[i].options.scaling = kScalingConstrained;
    frames[i].firstObject = &bare[i];
  }
  frames[1].options.orientation = &own;
  int64_t bits = pcontrols(&plot);
  EXPECT_EQ(bits & 512, 512);
  EXPECT_EQ(bits & (8 | 32), 0);

  // Objects: each bit must be on every object of a frame, or on the frame's defaults.
  PlotObject objects[2]{};
  PlotColour scheme{kColourZHue, 0, 0}, unset{kColourDefault, 0, 0};
  frames[0].next = nullptr;
  plot.frameCount = 1;
  frames[0].options = PlotOptions{};
  frames[0].firstObject = &objects[0];
  objects[0].next = &objects[1];
  objects[0].options.style = kStylePoint;
  objects[0].options.thickness = 2;
  objects[0].options.symbol = kSymbolBox;
  objects[0].options.colour = &scheme;
  objects[0].options.lineStyle = 3;
  objects[0].options.gridStyle = kGridStyleTriangular;
  EXPECT_EQ(pcontrols(&plot), 0) << "the second object has nothing";
  objects[1].options = objects[0].options;
  EXPECT_EQ(pcontrols(&plot), 1 | 2 | 4 | 16 | 128 | 256);
  objects[1].options.colour = &unset;
  objects[1].options.thickness = 0;
  EXPECT_EQ(pcontrols(&plot), 1 | 4 | 128 | 256);
  frames[0].options.defaults.thickness = 1;
  frames[0].options.defaults.colour = &scheme;
  EXPECT_EQ(pcontrols(&plot), 1 | 2 | 4 | 16 | 128 | 256);

  struct Case {
    void (*set)(PlotOptions *, PlotOrientation *);
    int64_t bit;
  } options[] = {
      {[](PlotOptions *o, PlotOrientation *p) { o->orientation = p; }, 8 | 32},
      {[](PlotOptions *o, PlotOrientation *) { o->lightModel = kLightModel2; }, 64},
      {[](PlotOptions *o, PlotOrientation *) { o->scaling = kScalingUnconstrained; }, 512},
      {[](PlotOptions *o, PlotOrientation *) { o->axesStyle = kAxesFrame; }, 1024},
  };
  frames[0].firstObject = nullptr;
  frames[0].options = PlotOptions{};
  frames[1].options = PlotOptions{};
  frames[0].next = &frames[1];
  frames[1].next = nullptr;
  frames[1].firstObject = &objects[1];
  objects[1].next = nullptr;
  objects[1].options = ObjectOptions{};
  for (const Case &c : options) {
    frames[1].options = PlotOptions{};
    c.set(&frames[1].options, &own);
    EXPECT_EQ(pcontrols(&plot), c.bit);
  }
}

}  // namespace
