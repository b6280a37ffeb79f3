// Scene building from converted plots: what each style makes of each object
// kind, colours and attributes, legends, marks, the vertex arrays that hold
// every vertex once, option resolution and the isosurface colour fallback.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "parse/parse.h"
#include "plot/render.h"
#include "simplify/simplify.h"

namespace {

template <class T>
int64_t Length(const T *list) {
  int64_t n = 0;
  for (; list != nullptr; list = list->next) n++;
  return n;
}

class SceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool installed = false;
    if (!installed) InstallPredefinedNames(0);
    installed = true;
  }
  void SetUp() override { area = area_create(0, "scene-test"); }
  void TearDown() override { area_dispose(area); }

  // The scene of the first frame of "PLOT(operands)" or "PLOT3D(operands)".
  Scene *Build(int64_t dimension, const std::string &operands, Scene **legend = nullptr) {
    std::string text = (dimension == 3 ? "PLOT3D(" : "PLOT(") + operands + ")";
    DAG structure = Simplify(ParseString(text.c_str(), 1, nullptr, 0), 1, CurrentThreadState());
    plot = ConvertPlot(DagOp(structure, 2), dimension, area);
    return Rebuild(legend);
  }
  Scene *Rebuild(Scene **legend = nullptr) {
    Scene *scene = buildscene(plot, area, 0, legend);
    EXPECT_NE(scene, nullptr);
    EXPECT_EQ(scene->lineCount, Length(scene->lines));
    EXPECT_EQ(scene->polygonCount, Length(scene->polygons));
    EXPECT_EQ(scene->pointCount, Length(scene->points));
    EXPECT_EQ(scene->textCount, Length(scene->texts));
    return scene;
  }
  // The colour the object's colour function gives at a point (the last
  // selection of the build is the last object's own).
  RenderAttribute ColourAt(Scene *scene, PlotColour *spec, double x, double y, double z, int64_t index, int kind) {
    SelectColourFunction(plot, plot->firstFrame, spec, 0);
    return CurrentColour(plot, scene, spec, x, y, z, index, kind);
  }

  MemoryArea *area = nullptr;
  PlotRecord *plot = nullptr;
};

const char *kGrid3x3 = "GRID(0..2, 0..2, [[0, 1, 2], [1, 2, 3], [2, 3, 4]])";

TEST_F(SceneTest, GridByStyle) {
  struct Case {
    const char *options;
    int64_t lines, polygons, points;
    bool hiddenFill, blackLines;
  } cases[] = {
      {"STYLE(LINE)", 12, 0, 0, false, false},
      {"STYLE(LINE), GRIDSTYLE(TRIANGULAR)", 16, 0, 0, false, false},
      {"STYLE(PATCHNOGRID)", 0, 8, 0, false, false},
      {"STYLE(PATCH)", 12, 8, 0, false, true},
      {"STYLE(PATCH), GRIDSTYLE(TRIANGULAR)", 16, 8, 0, false, true},
      {"STYLE(HIDDEN)", 12, 8, 0, true, false},
      {"STYLE(POINT)", 0, 0, 9, false, false},
      {"STYLE(DEFAULT)", 12, 8, 0, false, true},
      {"AXESSTYLE(BOXED)", 12, 8, 0, false, true},  // no STYLE anywhere: the plot's PATCH
  };
  for (const Case &c : cases) {
    Scene *s = Build(3, std::string(kGrid3x3) + ", " + c.options);
    EXPECT_EQ(s->lineCount, c.lines) << c.options;
    EXPECT_EQ(s->polygonCount, c.polygons) << c.options;
    EXPECT_EQ(s->pointCount, c.points) << c.options;
    for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next)
      EXPECT_EQ(p->attribute == kAttrNoColour, c.hiddenFill) << c.options;
    for (SceneLine *l = s->lines; l != nullptr; l = l->next)
      EXPECT_EQ((l->attribute & kAttrColourMask) == 0, c.blackLines) << c.options;
  }
}

TEST_F(SceneTest, ContourStylesDrawLevelLines) {
  Scene *s = Build(3, std::string(kGrid3x3) + ", STYLE(CONTOUR)");
  EXPECT_GT(s->lineCount, 0);
  EXPECT_EQ(s->polygonCount, 0);
  s = Build(3, std::string(kGrid3x3) + ", STYLE(PATCHCONTOUR)");
  EXPECT_GT(s->lineCount, 0);
  EXPECT_EQ(s->polygonCount, 8);
  for (SceneLine *l = s->lines; l != nullptr; l = l->next) EXPECT_EQ(l->attribute & kAttrColourMask, 0u);
  s = Build(3, "POLYGONS([[0, 0, 0], [1, 0, 1], [0, 1, 2]]), STYLE(CONTOUR)");
  EXPECT_GT(s->lineCount, 0);
  EXPECT_EQ(s->polygonCount, 0);
}

// The level lines are cut from the very vertices the surface is drawn with:
// six rows over 0..1 put row 3 at 0.6, where 3 steps of 0.2 make
// 0.6000000000000001; a single row or column stands at its lower bound.
TEST_F(SceneTest, ContourVerticesAreTheSurfaceVertices) {
  const char *grids[] = {
      "GRID(0..1, 0..1, [[0, 1], [1, 2], [2, 3], [3, 4], [4, 5], [5, 6]])",
      "GRID(0..1, 2..3, [[0], [1], [2]])",
      "GRID(2..3, 0..1, [[0, 1, 2]])",
  };
  for (const char *grid : grids) {
    VertexArray *surface = Build(3, std::string(grid) + ", STYLE(PATCHNOGRID)")->firstArray;
    VertexArray *contour = Build(3, std::string(grid) + ", STYLE(CONTOUR)")->firstArray;
    ASSERT_EQ(contour->count, surface->count) << grid;
    for (int64_t k = 0; k < surface->count; k++) {
      EXPECT_EQ(contour->vertex[k]->x, surface->vertex[k]->x) << grid << " " << k;
      EXPECT_EQ(contour->vertex[k]->y, surface->vertex[k]->y) << grid << " " << k;
      EXPECT_EQ(contour->vertex[k]->z, surface->vertex[k]->z) << grid << " " << k;
    }
  }
  Scene *s = Build(3, std::string(grids[0]) + ", STYLE(CONTOUR)");
  EXPECT_EQ(s->firstArray->vertex[6]->x, 0.6);
  s = Build(3, std::string(grids[1]) + ", STYLE(CONTOUR)");
  EXPECT_EQ(s->firstArray->vertex[2]->y, 2.0);
}

TEST_F(SceneTest, GridLinesAndCellsInTheirOrder) {
  // A 2 x 2 grid: rows along x, columns along y.
  Scene *s = Build(3, "GRID(0..1, 0..10, [[1, 2], [3, 4]]), STYLE(LINE), GRIDSTYLE(TRIANGULAR)");
  std::vector<std::string> got;
  for (SceneLine *l = s->lines; l != nullptr; l = l->next)
    got.push_back(std::to_string(int(l->from->z)) + std::to_string(int(l->to->z)));
  // Made (c, c+1), (c+1, c+n+1), (c+n+1, c+n), (c+n, c), diagonal; listed newest first.
  EXPECT_EQ(got, (std::vector<std::string>{"23", "31", "43", "24", "12"}));
  SceneLine *last = s->lines->next->next->next->next;
  EXPECT_EQ(last->from->x, 0);
  EXPECT_EQ(last->from->y, 0);
  EXPECT_EQ(last->to->x, 0);
  EXPECT_EQ(last->to->y, 10);

  s = Build(3, "GRID(0..1, 0..10, [[1, 2], [3, 4]]), STYLE(PATCHNOGRID)");
  std::vector<std::string> cells;
  for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next) {
    std::string t;
    for (int64_t i = 0; i < p->count; i++) t += std::to_string(int(p->vertex[i]->z));
    cells.push_back(t);
  }
  EXPECT_EQ(cells, (std::vector<std::string>{"234", "132"}));
}

TEST_F(SceneTest, TrianglesAreColouredAtTheirCentroids) {
  Scene *s = Build(3, std::string(kGrid3x3) + ", STYLE(PATCHNOGRID)");
  PlotColour *spec = plot->options.defaults.colour;
  std::set<RenderAttribute> colours;
  for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next) {
    ASSERT_EQ(p->count, 3);
    double x = 0, y = 0, z = 0;
    for (int i = 0; i < 3; i++) {
      x += p->vertex[i]->x;
      y += p->vertex[i]->y;
      z += p->vertex[i]->z;
    }
    EXPECT_EQ(p->attribute, ColourAt(s, spec, x / 3, y / 3, z / 3, 0, kColourForPolygon));
    colours.insert(p->attribute);
  }
  EXPECT_EQ(colours.size(), 8u);
  // The grid's vertices keep the colour they were made with.
  for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next)
    for (int i = 0; i < 3; i++) {
      SceneVertex *v = p->vertex[i];
      EXPECT_EQ(v->colour, ColourAt(s, spec, v->x, v->y, v->z, 0, kColourForPolygon));
    }
}

TEST_F(SceneTest, PolygonsFanFromTheirFirstVertexLastTriangleFirst) {
  Scene *s = Build(3, "POLYGONS([[0, 0, 0], [2, 0, 0], [3, 1, 1], [1, 3, 1], [-1, 1, 0]]), STYLE(PATCHNOGRID)");
  ASSERT_EQ(s->polygonCount, 3);
  const double xs[5] = {0, 2, 3, 1, -1};
  auto corner = [&](SceneVertex *v) {
    for (int k = 0; k < 5; k++)
      if (v->x == xs[k]) return k;
    return -1;
  };
  std::vector<std::string> got;
  for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next)
    got.push_back(std::to_string(corner(p->vertex[0])) + std::to_string(corner(p->vertex[1])) +
                  std::to_string(corner(p->vertex[2])));
  EXPECT_EQ(got, (std::vector<std::string>{"021", "032", "043"}));
  RenderAttribute centroid = ColourAt(s, plot->options.defaults.colour, 1, 1, 0.4, 0, kColourForPolygon);
  for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next) {
    EXPECT_EQ(p->attribute, centroid);
    for (int i = 0; i < 3; i++) EXPECT_EQ(p->vertex[i]->colour, centroid);
  }
}

TEST_F(SceneTest, APolygonWithAMissingVertexIsNeitherFilledNorOutlinedThere) {
  Build(3, "POLYGONS([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]), STYLE(PATCH)");
  auto *set = static_cast<PathSet *>(plot->firstFrame->firstObject->payload);
  set->slots[set->first->index[2]] = nullptr;
  Scene *s = Rebuild();
  EXPECT_EQ(s->polygonCount, 0);
  EXPECT_EQ(s->lineCount, 2);
}

TEST_F(SceneTest, EdgesAndCurvesCarryLineStyleAndThickness) {
  struct Case {
    const char *operands;
    int64_t lines;
  } cases[] = {
      {"CURVES([[0, 0], [1, 1], [2, 0]], LINESTYLE(3), THICKNESS(2))", 2},
      {"POLYGONS([[0, 0], [1, 0], [0, 1]], LINESTYLE(3), THICKNESS(2), STYLE(LINE))", 3},
  };
  for (const Case &c : cases) {
    Scene *s = Build(2, c.operands);
    ASSERT_EQ(s->lineCount, c.lines) << c.operands;
    for (SceneLine *l = s->lines; l != nullptr; l = l->next) {
      EXPECT_EQ((l->attribute >> kAttrLineStyleShift) & 7, 3u) << c.operands;
      EXPECT_EQ(l->attribute >> kAttrThicknessShift, 2u) << c.operands;
      EXPECT_EQ(l->to->colour, l->attribute) << c.operands;
    }
  }
}

TEST_F(SceneTest, CurvesJoinConsecutiveVerticesAndPolygonOutlinesClose) {
  struct Case {
    const char *operands;
    std::vector<std::string> lines;  // newest first
  } cases[] = {
      {"CURVES([[0, 0], [1, 1], [2, 0]])", {"1,1-2,0", "0,0-1,1"}},
      {"CURVES([[0, 0], [1, 1]], [[5, 5], [6, 6], [7, 5]])", {"6,6-7,5", "5,5-6,6", "0,0-1,1"}},
      {"POLYGONS([[0, 0], [1, 0], [0, 1]]), STYLE(LINE)", {"0,1-0,0", "1,0-0,1", "0,0-1,0"}},
  };
  for (const Case &c : cases) {
    Scene *s = Build(2, c.operands);
    std::vector<std::string> got;
    for (SceneLine *l = s->lines; l != nullptr; l = l->next)
      got.push_back(std::to_string(int(l->from->x)) + "," + std::to_string(int(l->from->y)) + "-" +
                    std::to_string(int(l->to->x)) + "," + std::to_string(int(l->to->y)));
    EXPECT_EQ(got, c.lines) << c.operands;
  }
}

TEST_F(SceneTest, PointsCarrySymbolAndSize) {
  Scene *s = Build(2, "POINTS([0, 0], [1, 1], [2, 3]), SYMBOL(CIRCLE, 15), COLOUR(RGB, 1, 0, 0)");
  ASSERT_EQ(s->pointCount, 3);
  for (ScenePoint *p = s->points; p != nullptr; p = p->next) {
    EXPECT_EQ(p->attribute, 0xFF0000u | (RenderAttribute(kSymbolCircle) << kAttrSymbolShift));
    EXPECT_EQ(p->size, 15);
    EXPECT_EQ(p->vertex->colour, 0xFF0000u);
  }
  EXPECT_EQ(s->points->vertex->x, 2);  // newest first
}

TEST_F(SceneTest, PointStyleOfPathsTakesTheFirstPathsColour) {
  Build(3, "POLYGONS([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[1, 0, 0], [0, 1, 0], [1, 1, 1]]), STYLE(POINT)");
  alignas(8) Word buffer[4];
  auto *spec = reinterpret_cast<PlotColour *>(buffer);
  spec->kind = kColourHue;
  spec->count = 2;
  spec->values[0] = 0.25;
  spec->values[1] = 0.5;
  plot->firstFrame->firstObject->options.colour = spec;
  Scene *s = Rebuild();
  EXPECT_EQ(s->pointCount, 6);
  RenderAttribute first = ColourAt(s, spec, 0, 0, 0, 0, kColourForPoint);
  RenderAttribute second = ColourAt(s, spec, 0, 0, 0, 1, kColourForPoint);
  EXPECT_NE(first, second);
  std::multiset<RenderAttribute> got;
  for (ScenePoint *p = s->points; p != nullptr; p = p->next) got.insert(p->attribute & kAttrColourMask);
  EXPECT_EQ(got.count(first), 3u);
  EXPECT_EQ(got.count(second), 3u);
}

TEST_F(SceneTest, TextObjects) {
  Scene *s = Build(2, "TEXT([1, 2], \"hello\", ALIGNLEFT), TEXT([3, 4], \"\")");
  ASSERT_EQ(s->textCount, 1);
  EXPECT_STREQ(s->texts->text, "hello");
  EXPECT_EQ(s->texts->alignment, kAlignLeft);
  EXPECT_EQ(s->texts->vertex->x, 1);
  EXPECT_EQ(Length(s->firstArray), 2);  // the empty text still has its vertex
  int64_t vertices = 0;
  for (VertexArray *a = s->firstArray; a != nullptr; a = a->next) vertices += a->count;
  EXPECT_EQ(vertices, 2);
}

TEST_F(SceneTest, DefaultLegendsAndLegendSamples) {
  Scene *legend = nullptr;
  Build(2, "CURVES([[0, 0], [1, 1]]), POINTS([0, 1]), CURVES([[1, 0], [0, 1]])", &legend);
  ASSERT_NE(legend, nullptr);
  std::vector<std::string> legends;
  for (PlotObject *o = plot->firstFrame->firstObject; o != nullptr; o = o->next) legends.push_back(o->options.legend);
  EXPECT_EQ(legends, (std::vector<std::string>{"Curve 1", "Curve 2", "Curve 3"}));
  auto *entry = reinterpret_cast<LegendEntry *>(legend->marks);
  std::vector<std::string> texts;
  std::vector<int> objects;
  for (; entry != nullptr; entry = entry->next) {
    objects.push_back(entry->object);
    ASSERT_NE(entry->text, nullptr);
    texts.push_back(entry->text->text);
    EXPECT_EQ(entry->line != nullptr, entry->object != 2);
    EXPECT_EQ(entry->point != nullptr, entry->object == 2);
  }
  EXPECT_EQ(objects, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(texts, legends);
  EXPECT_EQ(legend->lineCount, 2);
  EXPECT_EQ(legend->pointCount, 1);
  EXPECT_EQ(legend->textCount, 3);
  EXPECT_EQ(Length(legend->firstArray), 3);
  // Samples in object order; arrays newest first.
  EXPECT_EQ(legend->lines->from->x, 0);
  EXPECT_EQ(legend->lines->next->from->x, 1);
  EXPECT_EQ(legend->firstArray->count, 3);
  EXPECT_EQ(legend->firstArray->next->count, 2);
}

TEST_F(SceneTest, LegendsThatAreHiddenOrHaveNoSample) {
  Scene *legend = nullptr;
  Build(2,
        "CURVES([[0, 0], [1, 1]], LEGEND(\"__never_display_this_legend_entry\")), "
        "CURVES([[5, 5], [6, 6]], LEGEND(\"far\")), CURVES([[0, 1], [1, 0]], LEGEND(\"near\")), "
        "VIEW(0..1, 0..1)",
        &legend);
  std::vector<std::string> texts;
  std::vector<bool> sampled;
  for (auto *e = reinterpret_cast<LegendEntry *>(legend->marks); e != nullptr; e = e->next) {
    texts.push_back(e->text != nullptr ? e->text->text : "-");
    sampled.push_back(e->line != nullptr);
    EXPECT_NE(e->object, 1);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"-", "near"}));
  EXPECT_EQ(sampled, (std::vector<bool>{false, true}));
  EXPECT_EQ(legend->lineCount, 1);
  EXPECT_STREQ(plot->firstFrame->firstObject->options.legend, kHiddenLegendText);
}

TEST_F(SceneTest, MarksRecordEachObjectsLists) {
  Scene *s = Build(3, "POINTS([0, 0, 0]), CURVES([[0, 0, 0], [1, 1, 1]]), STYLE(LINE)");
  ASSERT_EQ(Length(s->marks), 2);
  SceneObjectMark *second = s->marks, *first = s->marks->next;
  EXPECT_EQ(second->object, 2);
  EXPECT_EQ(first->object, 1);
  EXPECT_EQ(second->style, kStyleLine);
  EXPECT_EQ(second->lines, s->lines);
  EXPECT_EQ(second->points, s->points);
  EXPECT_EQ(first->lines, nullptr);
  EXPECT_EQ(first->points, s->points);
}

TEST_F(SceneTest, EveryVertexBelongsToExactlyOneArray) {
  const char *cases[] = {
      "GRID(0..2, 0..2, [[0, 1, 2], [1, 2, 3], [2, 3, 4]]), STYLE(HIDDEN), VIEW(0.5..1.5, 0..2, 0..4)",
      "GRID(0..2, 0..2, [[0, 1, 2], [1, 2, 3], [2, 3, 4]]), STYLE(PATCHCONTOUR), VIEW(0..2, 0.3..2, 0.5..3)",
      "POLYGONS([[0, 0, 0], [2, 0, 0], [3, 1, 1], [1, 3, 1]]), POINTS([0, 0, 0], [9, 9, 9]), "
      "VIEW(0..2, 0..2, 0..1)",
  };
  for (const char *c : cases) {
    Scene *s = Build(3, c);
    std::set<SceneVertex *> owned;
    int64_t total = 0;
    for (VertexArray *a = s->firstArray; a != nullptr; a = a->next)
      for (int64_t i = 0; i < a->count; i++)
        if (a->vertex[i] != nullptr) {
          owned.insert(a->vertex[i]);
          total++;
        }
    EXPECT_EQ(int64_t(owned.size()), total) << c;
    for (SceneLine *l = s->lines; l != nullptr; l = l->next) {
      EXPECT_TRUE(owned.count(l->from) && owned.count(l->to)) << c;
    }
    for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next)
      for (int64_t i = 0; i < p->count; i++) EXPECT_TRUE(owned.count(p->vertex[i])) << c;
    for (ScenePoint *p = s->points; p != nullptr; p = p->next) EXPECT_TRUE(owned.count(p->vertex)) << c;
  }
}

TEST_F(SceneTest, SceneBoundsAreTheFrameBox) {
  Scene *s = Build(3, std::string(kGrid3x3) + ", VIEW(0..1, 0..2, -1..5)");
  ViewportBox box;
  viewport(plot, plot->firstFrame, &box);
  EXPECT_EQ(s->xLower, box.xLower);
  EXPECT_EQ(s->xUpper, box.xUpper);
  EXPECT_EQ(s->yLower, box.yLower);
  EXPECT_EQ(s->yUpper, box.yUpper);
  EXPECT_EQ(s->zLower, box.zLower);
  EXPECT_EQ(s->zUpper, box.zUpper);
  EXPECT_EQ(s->zLower, -1);
}

TEST_F(SceneTest, AnimationFramesGiveChainedScenes) {
  Scene *s = Build(2, "ANIMATE([POINTS([0, 0])], [POINTS([1, 1]), POINTS([2, 2])])");
  ASSERT_NE(s->next, nullptr);
  EXPECT_EQ(s->pointCount, 1);
  EXPECT_EQ(s->next->pointCount, 2);
  EXPECT_EQ(s->next->next, nullptr);
}

TEST_F(SceneTest, IsosurfaceColours) {
  const char *iso =
      "ISOSURFACE([[[[0, 0, 0, -1], [0, 0, 1, 1]], [[0, 1, 0, -1], [0, 1, 1, 1]]], "
      "[[[1, 0, 0, -1], [1, 0, 1, 1]], [[1, 1, 0, -1], [1, 1, 1, 1]]]]), STYLE(PATCHNOGRID)";
  // One colour for the whole surface: kept.
  Scene *s = Build(3, std::string(iso) + ", COLOUR(RGB, 0, 1, 0)");
  ASSERT_GT(s->polygonCount, 0);
  for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next) EXPECT_EQ(p->attribute, 0x00FF00u);
  // The triangulation went with the scene's area: the plot keeps none of it.
  EXPECT_EQ(static_cast<IsoGrid *>(plot->firstFrame->firstObject->payload)->polygons, nullptr);

  // Per-point colours given beside the object: the surface falls back to the
  // default scheme on a copy, and the shared specification stays as it was.
  Build(3, std::string(iso) + ", COLOUR(RGB, 0, 1, 0)");
  const double values[6] = {1, 0, 0, 0, 0, 1};
  auto *shared = reinterpret_cast<PlotColour *>(WordAlloc(area, 2 + 6));
  shared->kind = kColourRGB;
  shared->count = 6;
  memcpy(shared->values, values, sizeof values);
  plot->options.defaults.colour = shared;
  plot->firstFrame->firstObject->options.colour = nullptr;
  s = Rebuild();
  PlotColour *own = plot->firstFrame->firstObject->options.colour;
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, shared);
  EXPECT_EQ(own->kind, kColourDefault);
  EXPECT_EQ(shared->kind, kColourRGB);
  ASSERT_GT(s->polygonCount, 0);
  std::set<RenderAttribute> colours;
  for (ScenePolygon *p = s->polygons; p != nullptr; p = p->next) colours.insert(p->attribute);
  EXPECT_GT(colours.size(), 1u);
}

TEST_F(SceneTest, PerPointGridColoursAreAveragedOverEachPrimitive) {
  // HUE per sample: 0, 0.1, 0.2, 0.3 on a 2 x 2 grid.
  Build(3, "GRID(0..1, 0..1, [[0, 1], [2, 3]]), STYLE(PATCHNOGRID)");
  alignas(8) Word data[6];
  auto *spec = reinterpret_cast<PlotColour *>(data);
  spec->kind = kColourHue;
  spec->count = 4;
  for (int k = 0; k < 4; k++) spec->values[k] = 0.1 * k;
  plot->firstFrame->firstObject->options.colour = spec;
  Scene *s = Rebuild();
  ASSERT_EQ(s->polygonCount, 2);
  alignas(8) Word buffer[3];
  auto *one = reinterpret_cast<PlotColour *>(buffer);
  one->kind = kColourHue;
  one->count = 1;
  std::vector<RenderAttribute> expected;
  for (double h : {(0.1 + 0.2 + 0.1 * 3) / 3, (0.0 + 0.2 + 0.1) / 3}) {
    one->values[0] = h;
    expected.push_back(ColourAt(s, one, 0, 0, 0, 0, kColourForPolygon));
  }
  EXPECT_EQ(s->polygons->attribute, expected[0]);
  EXPECT_EQ(s->polygons->next->attribute, expected[1]);
}

TEST(ResolveObjectOptions, ObjectThenFrameThenPlot) {
  PlotRecord plot{};
  PlotFrame frame{};
  PlotObject object{};
  PlotColour a{}, b{};
  plot.dimension = 2;
  plot.options.defaults.colour = &a;
  plot.options.defaults.symbolSize = 10;
  plot.options.defaults.lineStyle = 1;
  plot.options.defaults.style = kStylePatch;
  frame.options.defaults.colour = &b;
  frame.options.defaults.lineStyle = 4;
  object.options.lineStyle = 2;
  object.options.thickness = 3;
  ResolvedOptions o;
  ResolveObjectOptions(&plot, &frame, &object, &o);
  EXPECT_EQ(o.colour, &b);
  EXPECT_EQ(o.lineStyle, 2);
  EXPECT_EQ(o.thickness, 3);
  EXPECT_EQ(o.symbolSize, 10);
  EXPECT_EQ(o.style, kStylePatch);
  EXPECT_EQ(o.gridStyle, kGridStyleRectangular);

  // A grid style of its own does not hide the style inherited from above.
  object.options.gridStyle = kGridStyleTriangular;
  frame.options.defaults.style = kStylePoint;
  ResolveObjectOptions(&plot, &frame, &object, &o);
  EXPECT_EQ(o.gridStyle, kGridStyleTriangular);
  EXPECT_EQ(o.style, kStylePoint);

  // No STYLE at any level: lines in 2-D, patches in 3-D.
  frame.options.defaults.style = kStyleDefault;
  plot.options.defaults.style = kStyleDefault;
  ResolveObjectOptions(&plot, &frame, &object, &o);
  EXPECT_EQ(o.style, kStyleLine);
  plot.dimension = 3;
  ResolveObjectOptions(&plot, nullptr, &object, &o);
  EXPECT_EQ(o.style, kStylePatch);
  EXPECT_EQ(o.colour, &a);
}

TEST_F(SceneTest, DefaultStyleDrawsLinesIn2DAndPatchesIn3D) {
  Build(2, "POLYGONS([[0, 0], [1, 0], [0, 1]])");
  plot->options.defaults.style = kStyleDefault;
  Scene *s = Rebuild();
  EXPECT_EQ(s->polygonCount, 0);
  EXPECT_EQ(s->lineCount, 3);
  Build(3, "POLYGONS([[0, 0, 0], [1, 0, 0], [0, 1, 0]])");
  plot->options.defaults.style = kStyleDefault;
  s = Rebuild();
  EXPECT_EQ(s->polygonCount, 1);
  EXPECT_EQ(s->lineCount, 3);
}

TEST_F(SceneTest, AGridOfOneRowHasNoCellsAndNoDivision) {
  Scene *s = Build(3, "GRID(0..1, 0..2, [[1, 2, 3]]), STYLE(POINT)");
  ASSERT_EQ(s->pointCount, 3);
  for (ScenePoint *p = s->points; p != nullptr; p = p->next) {
    EXPECT_EQ(p->vertex->x, 0);
    EXPECT_EQ(p->vertex->y, p->vertex->z - 1);
  }
  s = Build(3, "GRID(0..1, 0..2, [[1, 2, 3]]), STYLE(PATCH)");
  EXPECT_EQ(s->polygonCount, 0);
  EXPECT_EQ(s->lineCount, 0);
}

// The entry holds the plot lock for the whole build: from inside a device
// callback it refuses even a plot that would need no further plot call.
TEST_F(SceneTest, BuildingFromInsideACallbackIsRefused) {
  PlotRecord empty{};
  PlotCallbackScope inside;
  int code = RunTrapped([&] { buildscene(&empty, area, 0, nullptr); });
  ASSERT_EQ(code, kJumpError) << "no refusal";
  EXPECT_STREQ(LastErrorMessage(CurrentThreadState()), kMsgPlotReentered);
}

}  // namespace
