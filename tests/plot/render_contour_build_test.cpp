// The contour builders: levels from CONTOURS, the lines of a triangle at its
// levels, GRID and MESH cells, fanned polygons, per-point colour averaged per
// piece, the flush of segment ends into vertex arrays, and the VIEW box.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plot/shading_internal.h"
#include "render_shading_fixture.h"

namespace {

// One colour for everything: RGB (0.2, 0.4, 0.6).
constexpr RenderAttribute kFlat = 0x336699;

struct ContourFixture : ShadingPlot {
  PlotLock lock;
  ShadingArea a;
  ResolvedOptions options{};
  alignas(8) Word flatWords[5] = {Word(kColourRGB), 3, 0, 0, 0};
  ContourFixture() {
    double *v = reinterpret_cast<double *>(&flatWords[2]);
    v[0] = 0.2;
    v[1] = 0.4;
    v[2] = 0.6;
    for (auto *r : {&plot.xMin, &frame.xMin}) {
      r[0] = 0, r[1] = 1, r[2] = 0, r[3] = 1, r[4] = 0, r[5] = 1;
    }
    scene.zLower = 0;
    scene.zUpper = 1;
    options.lineStyle = 2;
    options.thickness = 3;
    gSceneArea = &a.area;
  }
  ~ContourFixture() { gSceneArea = nullptr; }
  PlotColour *Flat() { return reinterpret_cast<PlotColour *>(flatWords); }
  void Select(PlotColour *spec) {
    SelectColourFunction(&plot, &frame, spec, 0);
    SetUpFrameClip(&plot, &frame);
  }
  RenderAttribute Base() const { return (RenderAttribute(2) << kAttrLineStyleShift) | (RenderAttribute(3) << kAttrThicknessShift); }
  std::vector<int64_t> ArrayCounts() const {
    std::vector<int64_t> counts;
    for (VertexArray *v = scene.firstArray; v != nullptr; v = v->next) counts.push_back(v->count);
    return counts;
  }
  TickSpec *Levels(const std::vector<double> &values) {
    auto *t = a.New<TickSpec>();
    t->kind = kTicksPositions;
    t->count = int64_t(values.size());
    t->values = reinterpret_cast<double *>(WordAlloc(&a.area, t->count + 1));
    for (size_t i = 0; i < values.size(); i++) t->values[i] = values[i];
    return t;
  }
  // A GRID over [0, 1]^2 of m rows and n columns.
  PlotObject *Grid(int64_t m, int64_t n, const std::vector<double> &z) {
    auto *object = a.New<PlotObject>();
    object->kind = kObjectGrid;
    object->xMin = 0, object->xMax = 1, object->yMin = 0, object->yMax = 1;
    auto *grid = a.New<GridValues>(m * n);
    grid->rows = m;
    grid->columns = n;
    grid->present = reinterpret_cast<uint8_t *>(WordAlloc(&a.area, m * n));
    for (int64_t k = 0; k < m * n; k++) {
      grid->present[k] = 1;
      grid->values[k] = z[k];
    }
    object->payload = grid;
    return object;
  }
};

TEST(ContourLevels, FromTheContoursRecord) {
  ContourFixture f;
  TickSpec *automatic = ContourLevels(&f.a.area, 0, 1, 10, 0, nullptr, 0);
  ASSERT_EQ(automatic->count, 11);
  for (int i = 0; i <= 10; i++) EXPECT_NEAR(automatic->values[i], 0.1 * i, 1e-12) << i;
  TickSpec none{kTicksCount, 0, 0, nullptr, nullptr};
  EXPECT_EQ(ContourLevels(&f.a.area, 0, 1, 10, 0, &none, 0)->count, 0);
  TickSpec *half = f.Levels({0.5});
  TickSpec *listed = ContourLevels(&f.a.area, 3, 7, 10, 0, half, 0);
  ASSERT_EQ(listed->count, 1);
  EXPECT_EQ(listed->values[0], 0.5);
}

TEST(ContourTriangle, LinesAtEachLevelWithTheirEnds) {
  ContourFixture f;
  f.Select(f.Flat());
  const double x[3] = {0, 1, 0}, y[3] = {0, 0, 1};
  struct Case {
    double z[3];
    std::vector<double> levels;
    int64_t lines;
  } cases[] = {
      {{0.5, 0.5, 0.5}, {0.5}, 3},        // flat on the level: its three edges
      {{0.5, 0.2, 0.3}, {0.5}, 0},        // one corner on it, the others below
      {{0, 0.5, 1}, {2, -1, 0.25, 0.75}, 2},  // levels outside the heights are skipped
      {{0, 0, 0}, {0, 1}, 3},
      {{1, 0, 0}, {0.5}, 1},  // the first corner alone above the level
      {{0, 1, 1}, {0.5}, 1},  // the first corner alone below it
      {{0, 0.5, 1}, {std::nan("")}, 0},  // an undefined level lies within no heights
  };
  for (const Case &c : cases) {
    f.scene = Scene{};
    ContourTriangle(&f.plot, x, y, c.z, c.levels.data(), int64_t(c.levels.size()), &f.scene, f.Flat(), f.Base());
    EXPECT_EQ(f.scene.lineCount, c.lines);
    int64_t n = 0;
    for (SceneLine *l = f.scene.lines; l != nullptr; l = l->next, n++) {
      EXPECT_EQ(l->attribute, f.Base() | kFlat);
      EXPECT_EQ(l->from->colour, f.Base() | kFlat);
      EXPECT_EQ(l->to->colour, f.Base() | kFlat);
      EXPECT_EQ(l->from->z, l->to->z);
    }
    EXPECT_EQ(n, c.lines);
    // The ends land in one vertex array of the scene.
    EXPECT_EQ(f.ArrayCounts(), c.lines == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{2 * c.lines});
  }
}

TEST(ContourGrid, TwoTrianglesACell) {
  ContourFixture f;
  f.Select(f.Flat());
  PlotObject *grid = f.Grid(2, 2, {0, 1, 1, 2});
  f.options.contours = f.Levels({0.5, 1.5});
  f.scene.zUpper = 2;
  ContourGrid(&f.plot, &f.scene, grid, &f.options, f.Flat());
  // (0, 1, 2) gives the 0.5 line, (2, 3, 1) the 1.5 line; the newest first.
  ASSERT_EQ(f.scene.lineCount, 2);
  EXPECT_EQ(f.scene.lines->from->z, 1.5);
  EXPECT_EQ(f.scene.lines->next->from->z, 0.5);
  EXPECT_EQ(f.ArrayCounts(), (std::vector<int64_t>{4, 4}));
  // The grid's own vertices: rows along x, columns along y, coloured as surface.
  VertexArray *vertices = f.scene.firstArray;
  EXPECT_EQ(vertices->vertex[1]->y, 1.0);
  EXPECT_EQ(vertices->vertex[2]->x, 1.0);
  EXPECT_EQ(vertices->vertex[3]->z, 2.0);
  EXPECT_EQ(vertices->vertex[3]->colour, kFlat);
  // A missing sample takes the triangles that use it: 0 the first, 3 the
  // second, 1 and 2 both.
  struct Missing {
    int sample;
    std::vector<double> levels;
  } missing[] = {{0, {1.5}}, {3, {0.5}}, {1, {}}, {2, {}}};
  for (const Missing &m : missing) {
    f.scene = Scene{};
    auto *values = static_cast<GridValues *>(grid->payload);
    for (int k = 0; k < 4; k++) values->present[k] = k != m.sample;
    ContourGrid(&f.plot, &f.scene, grid, &f.options, f.Flat());
    std::vector<double> levels;
    for (SceneLine *l = f.scene.lines; l != nullptr; l = l->next) levels.push_back(l->from->z);
    EXPECT_EQ(levels, m.levels) << m.sample;
    EXPECT_EQ(f.scene.firstArray->vertex[m.sample], nullptr);
  }
}

TEST(ContourGrid, SegmentEndsFlushEvery998) {
  ContourFixture f;
  f.Select(f.Flat());
  PlotObject *grid = f.Grid(2, 2, {0, 1, 1, 1});
  std::vector<double> levels;
  for (int i = 1; i <= 999; i++) levels.push_back(i / 1000.0);
  f.options.contours = f.Levels(levels);
  ContourGrid(&f.plot, &f.scene, grid, &f.options, f.Flat());
  EXPECT_EQ(f.scene.lineCount, 999);
  EXPECT_EQ(f.ArrayCounts(), (std::vector<int64_t>{4, 998, 998, 2}));
}

TEST(ContourGrid, PerPointColoursAveragePerCell) {
  struct Case {
    std::vector<double> hues;
    double average;  // over samples 0, 1 and 2
  } cases[] = {
      {{0.1, 0.2, 0.6, 0.9}, (0.1 + 0.2 + 0.6) / 3},
      {{0.3, 0.7}, (0.3 + 0.7 + 0.3) / 3},  // a sample beyond the data takes the first colour
  };
  for (const Case &c : cases) {
    ContourFixture f;
    alignas(8) Word hues[2 + 4] = {Word(kColourHue), Word(c.hues.size())};
    for (size_t i = 0; i < c.hues.size(); i++) reinterpret_cast<double *>(&hues[2])[i] = c.hues[i];
    auto *spec = reinterpret_cast<PlotColour *>(hues);
    f.Select(spec);
    PlotObject *grid = f.Grid(2, 2, {0, 1, 1, 1});
    f.options.contours = f.Levels({0.5});
    ContourGrid(&f.plot, &f.scene, grid, &f.options, spec);
    ASSERT_EQ(f.scene.lineCount, 1);
    alignas(8) Word one[3] = {Word(kColourHue), 1};
    reinterpret_cast<double *>(&one[2])[0] = c.average;
    uint64_t expected = CurrentColour(&f.plot, &f.scene, reinterpret_cast<PlotColour *>(one), 0, 0, 0.5, 0, 1);
    EXPECT_EQ(f.scene.lines->attribute, f.Base() | expected) << c.hues.size();
  }
}

TEST(ContourGrid, LinesAreCutToTheViewBox) {
  ContourFixture f;
  PlotView view{0, 0, 0, 0.25, 1, 1, 1, 1, 1};
  f.plot.options.view = &view;
  PlotColour shading{kColourXYZShading, 0, 0};
  f.Select(&shading);
  // z grows with x: the 0.5 line runs along y at x 0.5, beyond the box.
  PlotObject *grid = f.Grid(2, 2, {0, 0, 1, 1});
  f.options.contours = f.Levels({0.5});
  ContourGrid(&f.plot, &f.scene, grid, &f.options, &shading);
  EXPECT_EQ(f.scene.lineCount, 0);
  EXPECT_EQ(f.ArrayCounts(), (std::vector<int64_t>{4}));
  // A box that takes the lower quarter of y: the line is cut there.
  f.scene = Scene{};
  PlotView low{0, 0, 0, 1, 0.25, 1, 1, 1, 1};
  f.plot.options.view = &low;
  f.Select(&shading);
  ContourGrid(&f.plot, &f.scene, grid, &f.options, &shading);
  ASSERT_GE(f.scene.lineCount, 1);
  for (SceneLine *l = f.scene.lines; l != nullptr; l = l->next) {
    EXPECT_LE(l->from->y, 0.25);
    EXPECT_LE(l->to->y, 0.25);
    double mx = (l->from->x + l->to->x) / 2, my = (l->from->y + l->to->y) / 2;
    EXPECT_EQ(l->attribute, f.Base() | CurrentColour(&f.plot, &f.scene, &shading, mx, my, 0.5, 0, 1));
  }
  FlushClipVertices(&f.plot, &f.frame, &f.scene, &f.a.area);
}

TEST(ContourPolygons, FansFromTheFirstVertex) {
  ContourFixture f;
  alignas(8) Word rgbWords[2 + 6] = {Word(kColourRGB), 6};
  double *rgb = reinterpret_cast<double *>(&rgbWords[2]);
  rgb[0] = 1, rgb[1] = 0, rgb[2] = 0, rgb[3] = 0, rgb[4] = 0, rgb[5] = 1;
  auto *spec = reinterpret_cast<PlotColour *>(rgbWords);
  f.Select(spec);
  // A pentagon whose fourth corner alone is high: the fans (0, 4, 3), (0, 3, 2)
  // each cross the level once.
  auto *set = f.a.New<PathSet>(7);
  set->vertexCount = 7;
  double corners[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 1.5, 1}, {0, 1, 0}};
  for (int k = 0; k < 5; k++) {
    auto *v = f.a.New<PlotVertex>();
    *v = PlotVertex{corners[k][0], corners[k][1], corners[k][2], 0};
    set->slots[k] = v;
  }
  set->slots[5] = set->slots[3];
  set->slots[6] = nullptr;
  auto *pentagon = f.a.New<PlotPath>(5);
  pentagon->count = 5;
  for (int k = 0; k < 5; k++) pentagon->index[k] = k;
  auto *withHole = f.a.New<PlotPath>(3);
  withHole->count = 3;
  withHole->index[0] = 0, withHole->index[1] = 6, withHole->index[2] = 5;
  auto *second = f.a.New<PlotPath>(3);
  second->count = 3;
  second->index[0] = 0, second->index[1] = 1, second->index[2] = 5;
  pentagon->next = second;
  second->next = withHole;
  set->first = pentagon;
  set->pathCount = 3;
  f.options.contours = f.Levels({0.5});
  ContourPolygons(&f.plot, &f.scene, set, &f.options, spec);
  // Pentagon (red, polygon 0): two lines; the triangle (0, 1, 5) (blue,
  // polygon 1): one line; the one with a missing corner: none.
  ASSERT_EQ(f.scene.lineCount, 3);
  EXPECT_EQ(f.scene.lines->attribute, f.Base() | 0x0000FF);
  EXPECT_EQ(f.scene.lines->next->attribute, f.Base() | 0xFF0000);
  EXPECT_EQ(f.scene.lines->next->next->attribute, f.Base() | 0xFF0000);
  // Made last, (0, 3, 2) crosses on the edges 0-3 and 3-2: y from 0.75 up.
  EXPECT_EQ(f.scene.lines->next->from->y, 0.75);
  EXPECT_EQ(f.ArrayCounts(), (std::vector<int64_t>{7, 6}));
  EXPECT_EQ(f.scene.firstArray->vertex[6], nullptr);
  EXPECT_EQ(f.scene.firstArray->vertex[3]->z, 1.0);
}

}  // namespace
