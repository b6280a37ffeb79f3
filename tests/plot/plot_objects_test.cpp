// The object parsers of plot conversion: vertices from lists and float[8]
// Arrays in either order with their missing-data rules, the payload of each
// object kind, TEXT, object and plot-level colours, ANIMATE frames, and the
// points reported to a visitor instead of building records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "parse/parse.h"
#include "plot/plot.h"
#include "print/print.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *State() { return CurrentThreadState(); }

void PutChar(void *data, int c) { static_cast<std::string *>(data)->push_back(char(c)); }
void PutError(void *data, const char *message) { *static_cast<std::string *>(data) += message; }

std::string Show(DAG x) {
  if (x == nullptr) return "<null>";
  std::string out;
  PrintKovra(x, PutChar, PutError, 0, 0, nullptr, &out);
  return out;
}

const double kInf = INFINITY;
// The quiet NaN that marks a missing Array element.
const double kMissing = std::nan("");

// A float[8] Array with bounds 1..e for each extent e, its elements given in
// row order (the last index fastest) and stored in the Array's own order.
DAG FloatArray(std::initializer_list<int64_t> extents, std::initializer_list<double> rowOrder, bool cOrder,
               int64_t lower = 1) {
  int d = int(extents.size());
  int64_t bounds[2 * kRtableMaxDims];
  std::vector<int64_t> e(extents);
  for (int k = 0; k < d; k++) bounds[2 * k] = lower, bounds[2 * k + 1] = lower + e[k] - 1;
  DAG r = NewRectangularRtable(RTABLE_FLOAT64, RTABLE_ARRAY, cOrder, d, bounds);
  double *data = RtableDoubles(r);
  int64_t n = 0;
  for (double v : rowOrder) {
    // The row-order index n in the storage of the order.
    int64_t rest = n, offset = 0, stride = 1;
    std::vector<int64_t> index(d);
    for (int k = d - 1; k >= 0; k--) index[k] = rest % e[k], rest /= e[k];
    if (cOrder)
      for (int k = d - 1; k >= 0; k--) offset += index[k] * stride, stride *= e[k];
    else
      for (int k = 0; k < d; k++) offset += index[k] * stride, stride *= e[k];
    data[offset] = v;
    n++;
  }
  return r;
}

// Both orders of the same Array, for tables run once per order.
const bool kOrders[] = {true, false};

class PlotObjects : public ::testing::Test {
 protected:
  void SetUp() override { area_ = area_create(0, "plot objects test"); }
  void TearDown() override { area_dispose(area_); }

  // The operands of PLOT(text) or PLOT3D(text): the text is evaluated with
  // the names A, B and C standing for the Arrays given.
  DAG Operands(const std::string &text, std::initializer_list<DAG> arrays = {}) {
    const char *names[] = {"A", "B", "C"};
    int i = 0;
    for (DAG a : arrays) DagOp(naminstall(names[i++]), 1) = a;
    DAG r = nullptr;
    int code = RunTrapped([&] {
      r = Simplify(eval(Simplify(ParseString(("F(" + text + ")").c_str(), 1, nullptr, 0), 1, State()), nullptr,
                        State()),
                   1, State());
    });
    EXPECT_EQ(code, 0) << text << ": " << LastErrorMessage(State());
    for (const char *name : names) DagOp(naminstall(name), 1) = nullptr;
    operands_ = code == 0 ? DagOp(r, 2) : EmptyExpseq;
    return operands_;
  }

  // The record after one parser alone has read the arguments, without the
  // plot's ranges (which refuse an infinite width).
  PlotRecord *Parse(PlotObjectParser parser, const std::string &arguments, int64_t dimension,
                    std::initializer_list<DAG> arrays) {
    DAG args = Operands(arguments, arrays);
    PlotRecord *plot = nullptr;
    int code = RunTrapped([&] {
      PlotLock lock;
      plot = NewPlotRecord(dimension, area_);
      gPlotConversion.animateSeen = false;
      gPlotConversion.lastObject = nullptr;
      parser(plot, args, nullptr);
    });
    EXPECT_EQ(code, 0) << arguments << ": " << LastErrorMessage(State());
    return code == 0 ? plot : nullptr;
  }

  // The plot converted, or null with the error message in error_.
  PlotRecord *Convert(const std::string &text, int64_t dimension = 2, std::initializer_list<DAG> arrays = {}) {
    DAG operands = Operands(text, arrays);
    PlotRecord *plot = nullptr;
    error_.clear();
    int code = RunTrapped([&] {
      PlotLock lock;
      plot = ConvertPlot(operands, dimension, area_);
    });
    if (code != 0) {
      error_ = LastErrorMessage(State());
      return nullptr;
    }
    return plot;
  }

  std::string ErrorOf(const std::string &text, int64_t dimension = 2, std::initializer_list<DAG> arrays = {}) {
    PlotRecord *plot = Convert(text, dimension, arrays);
    return plot == nullptr ? error_ : "<converted>";
  }

  // The k-th object (0-based) of the first frame.
  static PlotObject *ObjectAt(PlotRecord *plot, int k) {
    PlotObject *o = plot->firstFrame->firstObject;
    while (o != nullptr && k-- > 0) o = o->next;
    return o;
  }
  static int ObjectCount(PlotFrame *frame) {
    int n = 0;
    for (PlotObject *o = frame->firstObject; o != nullptr; o = o->next) n++;
    return n;
  }

  MemoryArea *area_ = nullptr;
  DAG operands_ = nullptr;  // keeps the last operands on the stack of the test
  std::string error_;
};

std::string Vertex(const PlotVertex *v) {
  if (v == nullptr) return "-";
  char text[100];
  snprintf(text, sizeof text, "(%g,%g,%g)", v->x, v->y, v->z);
  return text;
}

std::string Ranges(const PlotObject *o) {
  char text[200];
  snprintf(text, sizeof text, "x[%g,%g] y[%g,%g] z[%g,%g]", o->xMin, o->xMax, o->yMin, o->yMax, o->zMin, o->zMax);
  return text;
}

std::string PointSlots(const PlotObject *o) {
  const PointTable *t = static_cast<const PointTable *>(o->payload);
  std::string s;
  for (int64_t i = 0; i < t->count; i++) s += (i ? " " : "") + Vertex(t->slots[i]);
  return s;
}

std::string ColourText(const PlotColour *c) {
  if (c == nullptr) return "<none>";
  std::string s = std::to_string(c->kind) + ":";
  for (int64_t i = 0; i < c->count; i++) {
    char v[40];
    snprintf(v, sizeof v, "%s%g", i ? "," : "", c->values[i]);
    s += v;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Vertices
// ---------------------------------------------------------------------------

TEST_F(PlotObjects, VerticesFromListsKeepGapsAndRefuseOtherValues) {
  struct Row {
    const char *points;
    int64_t dimension;
    const char *expected;  // the slots, or the error message
  } rows[] = {
      {"FAIL, [1, 2]", 2, "- (1,2,0)"},
      {"[x, undefined], [1, 2]", 2, "- (1,2,0)"},
      {"[undefined, x], [1, 2]", 2, "- (1,2,0)"},
      {"[infinity, 1], [1/2, 2.5]", 2, "- (0.5,2.5,0)"},
      {"[Float(infinity), 1], [1, 2]", 2, "- (1,2,0)"},
      {"[Float(undefined), 1], [1, 2]", 2, "- (1,2,0)"},
      {"[HFloat(infinity), 1], [HFloat(undefined), 1], [1, 2]", 2, "- - (1,2,0)"},
      {"[1, 2, FAIL], [1, 2, 3]", 3, "- (1,2,3)"},
      {"[1, 2], 3", 2, "object options take the form CLASS(VALUE)"},
      {"[1, x]", 2, "non-numeric vertex definition"},
      {"[1, 2, x]", 3, "non-numeric vertex definition"},
      {"[1, -infinity]", 2, "non-numeric vertex definition"},
      {"[1, 2], [1, 2, 3]", 2, "vertex requires two components"},
      {"[1, 2]", 3, "vertex requires three components"},
      {"[1, 2+3*I]", 2, "non-numeric vertex definition"},
  };
  for (const Row &row : rows) {
    PlotRecord *plot = Convert("POINTS(" + std::string(row.points) + ")", row.dimension);
    std::string got = plot == nullptr ? error_ : PointSlots(ObjectAt(plot, 0));
    EXPECT_EQ(got, row.expected) << row.points;
  }
}

TEST_F(PlotObjects, ComplexCoordinateWithZeroImaginaryPartIsItsRealPart) {
  PlotRecord *plot = Convert("POINTS([1, Complex(2, 0.)], [Complex(3, HFloat(0.)), 4])");
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(PointSlots(ObjectAt(plot, 0)), "(1,2,0) (3,4,0)");
}

TEST_F(PlotObjects, PointsObjectRangesCoverOnlyPresentVertices) {
  PlotRecord *plot = Convert("POINTS(FAIL, [1, 2]), POINTS([-1, 5], [3, -2], FAIL)");
  ASSERT_NE(plot, nullptr) << error_;
  ASSERT_EQ(ObjectCount(plot->firstFrame), 2);
  EXPECT_EQ(ObjectAt(plot, 0)->kind, kObjectPoints);
  EXPECT_EQ(Ranges(ObjectAt(plot, 0)), "x[1,1] y[2,2] z[0,0]");
  EXPECT_EQ(Ranges(ObjectAt(plot, 1)), "x[-1,3] y[-2,5] z[0,0]");
}

TEST_F(PlotObjects, VertexArrays) {
  struct Row {
    DAG vertex;
    int64_t dimension;
    const char *expected;
  };
  const Row rows[] = {
      {FloatArray({2}, {1, 2}, false), 2, "(1,2,0)"},
      {FloatArray({3}, {1, 2, 3}, true), 3, "(1,2,3)"},
      {FloatArray({2}, {1, kInf}, false), 2, "-"},
      {FloatArray({2}, {kMissing, 1}, false), 2, "-"},
      {FloatArray({3}, {1, 2, -kInf}, false), 3, "-"},
      {FloatArray({3}, {1, 2, 3}, false), 2, "vertex Array indices must be 1..2"},
      {FloatArray({2}, {1, 2}, false), 3, "vertex Array indices must be 1..3"},
      {FloatArray({1, 2}, {1, 2}, false), 2, "vertex Array must be 1 dimensional"},
      {FloatArray({2}, {1, 2}, false, 0), 2, "Array indices must start at 1"},
  };
  for (const Row &row : rows) {
    // The vertex Array comes second: a two-dimensional first Array would be
    // read as the table of all points.
    PlotRecord *plot = Convert("POINTS([0, 0, 0][1.." + std::to_string(row.dimension) + "], A)", row.dimension,
                               {row.vertex});
    std::string got = plot == nullptr ? error_ : PointSlots(ObjectAt(plot, 0)).substr(row.dimension == 2 ? 8 : 8);
    EXPECT_EQ(got, row.expected) << Show(row.vertex);
  }
}

TEST_F(PlotObjects, ArraysOfOtherKindsAreRefused) {
  int64_t bounds[] = {1, 2};
  DAG anything = NewRectangularRtable(RTABLE_DAG, RTABLE_ARRAY, false, 1, bounds);
  EXPECT_EQ(ErrorOf("POINTS([0, 0], A)", 2, {anything}), "Array must have datatype = float[8]");
  EXPECT_EQ(ErrorOf("CURVES(A)", 2, {anything}), "Array must have datatype = float[8]");
}

// ---------------------------------------------------------------------------
// POINTS
// ---------------------------------------------------------------------------

TEST_F(PlotObjects, PointsArrayInEitherOrder) {
  for (bool c : kOrders) {
    PlotRecord *plot = Parse(ParsePointsObject, "A", 2, {FloatArray({3, 2}, {1, 2, kMissing, 4, 5, kInf}, c)});
    ASSERT_NE(plot, nullptr);
    // Only a NaN marker makes an Array row a gap: an infinite element is a value.
    EXPECT_EQ(PointSlots(ObjectAt(plot, 0)), "(1,2,0) - (5,inf,0)") << c;
    plot = Convert("POINTS(A)", 3, {FloatArray({2, 3}, {1, 2, 3, 4, 5, 6}, c)});
    ASSERT_NE(plot, nullptr) << error_;
    EXPECT_EQ(PointSlots(ObjectAt(plot, 0)), "(1,2,3) (4,5,6)") << c;
  }
}

TEST_F(PlotObjects, OneDimensionalFirstArrayIsOneVertex) {
  PlotRecord *plot = Convert("POINTS(A, [3, 4])", 2, {FloatArray({2}, {1, 2}, true)});
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(PointSlots(ObjectAt(plot, 0)), "(1,2,0) (3,4,0)");
}

TEST_F(PlotObjects, PointsArrayShapeAndCount) {
  EXPECT_EQ(ErrorOf("POINTS(A)", 2, {FloatArray({5, 3}, {}, true)}), "POINTS Array must be Nx2");
  EXPECT_EQ(ErrorOf("POINTS(A)", 3, {FloatArray({5, 2}, {}, true)}), "POINTS Array must be Nx3");
  EXPECT_EQ(ErrorOf("POINTS(A, [1, 2])", 2, {FloatArray({5, 2}, {}, true)}),
            "only one 2-D hfarray can appear in a point list");
  EXPECT_EQ(ErrorOf("POINTS(A)", 2, {FloatArray({2, 2}, {1, 2, 3, 4}, true, 0)}), "Array indices must start at 1");
}

TEST_F(PlotObjects, ObjectsWithoutPresentDataAddNothing) {
  struct Row {
    const char *objects;
    int64_t dimension;
    int count;  // objects of the first frame, the POINTS([0, 0]) beside them included
  } rows[] = {
      {"POINTS()", 2, 1},
      {"POINTS(FAIL, [x, undefined])", 2, 1},
      {"MESH()", 3, 1},
      {"GRID()", 3, 1},
      {"GRID(0..1, 0..1, [[undefined, FAIL]])", 3, 1},
      {"ISOSURFACE([[[[0, 0, 0, 1], [1, 1, 1, 2]]]])", 3, 1},
      {"ISOSURFACE([[[[0, 0, 0, -1], FAIL]]])", 3, 1},
      {"ISOSURFACE([[[[0, 0, 0, 0], FAIL]]])", 3, 2},
      {"ISOSURFACE([[[FAIL, [1, 1, 1, undefined]]]])", 3, 1},
      // CURVES and POLYGONS stay even without a vertex.
      {"CURVES()", 2, 2},
      {"POLYGONS([FAIL])", 2, 2},
  };
  for (const Row &row : rows) {
    std::string zero = row.dimension == 2 ? "[0, 0]" : "[0, 0, 0]";
    PlotRecord *plot = Convert(std::string(row.objects) + ", POINTS(" + zero + ")", row.dimension);
    ASSERT_NE(plot, nullptr) << row.objects << ": " << error_;
    EXPECT_EQ(ObjectCount(plot->firstFrame), row.count) << row.objects;
  }
}

TEST_F(PlotObjects, OptionsOfAnObjectAreItsOwn) {
  PlotRecord *plot = Convert("POINTS([1, 2], SYMBOL(BOX), COLOUR(RGB, 1, 0, 0)), STYLE(POINT)");
  ASSERT_NE(plot, nullptr) << error_;
  PlotObject *o = ObjectAt(plot, 0);
  EXPECT_EQ(o->options.symbol, kSymbolBox);
  EXPECT_EQ(o->options.style, kStyleDefault);
  EXPECT_EQ(ColourText(o->options.colour), "6:1,0,0");
  EXPECT_EQ(plot->options.defaults.symbol, kSymbolDefault);
  EXPECT_EQ(plot->options.defaults.style, kStylePoint);
  EXPECT_EQ(plot->options.defaults.colour->kind, kColourNone);

  EXPECT_EQ(ErrorOf("POINTS([1, 2], TITLE(a))"), "unknown object option TITLE");
  EXPECT_EQ(ErrorOf("POINTS([1, 2], COLOUR(RGB, 1, 0, 0), BOLD)"), "object options take the form CLASS(VALUE)");
  EXPECT_EQ(ErrorOf("POINTS([1, 2], f[1](2))"), "object options take the form CLASS(VALUE)");
  EXPECT_EQ(ErrorOf("POINTS([1, 2], STYLE(bad))"), "invalid STYLE argument bad");
}

// ---------------------------------------------------------------------------
// CURVES and POLYGONS
// ---------------------------------------------------------------------------

std::string Paths(const PlotObject *o) {
  const PathSet *s = static_cast<const PathSet *>(o->payload);
  std::string out = std::to_string(s->pathCount) + " paths, " + std::to_string(s->vertexCount) + " vertices:";
  for (const PlotPath *p = s->first; p != nullptr; p = p->next) {
    out += " {";
    for (int64_t i = 0; i < p->count; i++) out += (i ? " " : "") + Vertex(s->slots[p->index[i]]);
    out += "}";
  }
  return out;
}

TEST_F(PlotObjects, PathsFromListsAndArrays) {
  for (bool c : kOrders) {
    DAG a = FloatArray({3, 2}, {7, 8, kMissing, 9, -1, kInf}, c);
    PlotRecord *plot = Parse(ParseCurvesObject, "[[0, 0], [1, 1]], A, [[2, FAIL]]", 2, {a});
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(ObjectAt(plot, 0)->kind, kObjectCurves);
    EXPECT_EQ(Paths(ObjectAt(plot, 0)), "3 paths, 6 vertices: {(0,0,0) (1,1,0)} {(7,8,0) - (-1,inf,0)} {-}");
    EXPECT_EQ(Ranges(ObjectAt(plot, 0)), "x[-1,7] y[0,inf] z[0,0]");
    plot = Parse(ParsePolygonsObject, "A, [[5, 6]]", 2, {a});
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(ObjectAt(plot, 0)->kind, kObjectPolygons);
    EXPECT_EQ(Paths(ObjectAt(plot, 0)), "2 paths, 4 vertices: {(7,8,0) - (-1,inf,0)} {(5,6,0)}");
  }
  PlotRecord *plot = Convert("CURVES(), POINTS([0, 0])");
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(Paths(ObjectAt(plot, 0)), "0 paths, 0 vertices:");
  EXPECT_EQ(Ranges(ObjectAt(plot, 0)), "x[0,0] y[0,0] z[0,0]");
}

TEST_F(PlotObjects, PathIndicesRunOnAcrossPaths) {
  PlotRecord *plot = Convert("CURVES([[0, 0], [1, 1]], [[2, 2], [3, 3], [4, 4]])");
  ASSERT_NE(plot, nullptr) << error_;
  const PathSet *s = static_cast<const PathSet *>(ObjectAt(plot, 0)->payload);
  std::string indices;
  for (const PlotPath *p = s->first; p != nullptr; p = p->next)
    for (int64_t i = 0; i < p->count; i++) indices += std::to_string(p->index[i]);
  EXPECT_EQ(indices, "01234");
}

TEST_F(PlotObjects, PathArrayShapes) {
  EXPECT_EQ(ErrorOf("CURVES(A)", 2, {FloatArray({4, 3}, {}, true)}), "Array in curve must be Nx2");
  EXPECT_EQ(ErrorOf("CURVES(A)", 3, {FloatArray({4}, {}, true)}), "Array in curve must be Nx3");
  EXPECT_EQ(ErrorOf("POLYGONS(A)", 2, {FloatArray({4, 3}, {}, true)}), "POLYGON Array must be Nx2");
  // A POLYGONS Array that is not two-dimensional ends the paths: it is read as an option.
  EXPECT_EQ(ErrorOf("POLYGONS([[0, 0]], A)", 2, {FloatArray({4}, {}, true)}),
            "object options take the form CLASS(VALUE)");
  // A CURVES or POLYGONS object without a vertex does not read its options.
  EXPECT_EQ(ErrorOf("CURVES([FAIL], BOGUS(1)), POINTS([0, 0])"), "<converted>");
}

// ---------------------------------------------------------------------------
// MESH
// ---------------------------------------------------------------------------

std::string MeshSlots(const PlotObject *o) {
  const MeshGrid *g = static_cast<const MeshGrid *>(o->payload);
  std::string s = std::to_string(g->rows) + "x" + std::to_string(g->columns) + ":";
  for (int64_t i = 0; i < g->rows * g->columns; i++) s += " " + Vertex(g->slots[i]);
  return s;
}

TEST_F(PlotObjects, MeshFromListsAndArrays) {
  PlotRecord *plot = Convert("MESH([[[0, 0, 1], [1, 0, 2]], [[0, 1, FAIL], [1, 1, 3]]])", 3);
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(ObjectAt(plot, 0)->kind, kObjectMesh);
  EXPECT_EQ(MeshSlots(ObjectAt(plot, 0)), "2x2: (0,0,1) (1,0,2) - (1,1,3)");
  EXPECT_EQ(Ranges(ObjectAt(plot, 0)), "x[0,1] y[0,1] z[1,3]");
  for (bool c : kOrders) {
    // Array meshes have three coordinates in a 2-D plot too.
    for (int64_t dimension : {2, 3}) {
      plot = Convert("MESH(A)", dimension,
                     {FloatArray({2, 3, 3}, {0, 0, 1, 1, 0, 2, 2, 0, kMissing, 0, 1, 4, 1, 1, 5, 2, 1, 6}, c)});
      ASSERT_NE(plot, nullptr) << error_;
      EXPECT_EQ(MeshSlots(ObjectAt(plot, 0)), "2x3: (0,0,1) (1,0,2) - (0,1,4) (1,1,5) (2,1,6)") << c;
      EXPECT_EQ(Ranges(ObjectAt(plot, 0)), "x[0,2] y[0,1] z[1,6]");
    }
    plot = Convert("MESH(A)", 3, {FloatArray({1, 2, 3}, {kMissing, 0, 0, 1, 2, 3}, c)});
    ASSERT_NE(plot, nullptr) << error_;
    EXPECT_EQ(MeshSlots(ObjectAt(plot, 0)), "1x2: - (1,2,3)");
  }
}

TEST_F(PlotObjects, MeshFormsRefused) {
  const char *mesh = "MESH must be a list of lists of vertices, or an hfarray";
  for (const char *text : {"MESH(5)", "MESH([])", "MESH([[]])", "MESH([5])", "MESH([[[0, 0, 0]], 5])",
                           "MESH([[[0, 0, 0]], [[0, 0, 0], [1, 1, 1]]])"})
    EXPECT_EQ(ErrorOf(text, 3), mesh) << text;
  EXPECT_EQ(ErrorOf("MESH(A)", 3, {FloatArray({2, 2, 2}, {}, true)}), "MESH Arrays must be NxMx3");
  EXPECT_EQ(ErrorOf("MESH(A)", 3, {FloatArray({2, 3}, {}, true)}), "MESH Arrays must be NxMx3");
  EXPECT_EQ(ErrorOf("MESH(A)", 3, {FloatArray({2, 2, 3}, {}, true, 0)}), "Array indices must start at 1");
  EXPECT_EQ(ErrorOf("MESH([[[0, 0, 0]]], 5)", 3), "object options take the form CLASS(VALUE)");
}

// ---------------------------------------------------------------------------
// GRID
// ---------------------------------------------------------------------------

std::string GridText(const PlotObject *o) {
  const GridValues *g = static_cast<const GridValues *>(o->payload);
  std::string s = std::to_string(g->rows) + "x" + std::to_string(g->columns) + ":";
  for (int64_t i = 0; i < g->rows * g->columns; i++) {
    char v[40];
    snprintf(v, sizeof v, " %g", g->values[i]);
    s += g->present[i] ? v : " -";
  }
  return s;
}

TEST_F(PlotObjects, GridValuesAndRanges) {
  PlotRecord *plot = Convert("GRID(0..1, -1..2, [[1, infinity, 2], [1/2, 3, FAIL]])", 3);
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(ObjectAt(plot, 0)->kind, kObjectGrid);
  EXPECT_EQ(GridText(ObjectAt(plot, 0)), "2x3: 1 - 2 0.5 3 -");
  EXPECT_EQ(Ranges(ObjectAt(plot, 0)), "x[0,1] y[-1,2] z[0.5,3]");
  for (bool c : kOrders) {
    plot = Parse(ParseGridObject, "0..1, 0..1, A", 3, {FloatArray({2, 3}, {1, kInf, 2, kMissing, -3, 4}, c)});
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(GridText(ObjectAt(plot, 0)), "2x3: 1 inf 2 - -3 4") << c;
    EXPECT_EQ(Ranges(ObjectAt(plot, 0)), "x[0,1] y[0,1] z[-3,inf]");
  }
}

TEST_F(PlotObjects, GridFormsRefused) {
  const char *grid = "GRID must have two ranges, and a list of lists of values or an hfarray";
  for (const char *text : {"GRID(0..1, 0..1)", "GRID(0..1, 2, [[1]])", "GRID(0..x, 0..1, [[1]])",
                           "GRID(0..1, 0..1, 5)", "GRID(0..1, 0..1, [])", "GRID(0..1, 0..1, [5])", "GRID(0..1, 0..1, [[]])",
                           "GRID(0..1, 0..1, [[1], [1, 2]])", "GRID(0..1, 0..1, [[1, x]])"})
    EXPECT_EQ(ErrorOf(text, 3), grid) << text;
  EXPECT_EQ(ErrorOf("GRID(1..0, 0..1, [[1]])", 3), "invalid order on ranges in GRID");
  EXPECT_EQ(ErrorOf("GRID(0..1, 1.5..1, [[1]])", 3), "invalid order on ranges in GRID");
  // The order of the ranges is judged before the shape of the values.
  EXPECT_EQ(ErrorOf("GRID(1..0, 0..1, [[1], [1, 2]])", 3), "invalid order on ranges in GRID");
  EXPECT_EQ(ErrorOf("GRID(1..0, 0..1, [[x]])", 3), "invalid order on ranges in GRID");
  EXPECT_EQ(ErrorOf("GRID(0..1, 1..0, A)", 3, {FloatArray({4}, {}, true)}), "invalid order on ranges in GRID");
  EXPECT_EQ(ErrorOf("GRID(0..1, 0..1, A)", 3, {FloatArray({4}, {}, true)}), "GRID Arrays must be two-dimensional");
  EXPECT_EQ(ErrorOf("GRID(0..1, 0..1, [[1]], 5)", 3), "object options take the form CLASS(VALUE)");
}

// ---------------------------------------------------------------------------
// ISOSURFACE
// ---------------------------------------------------------------------------

std::string IsoText(const PlotObject *o) {
  const IsoGrid *g = static_cast<const IsoGrid *>(o->payload);
  std::string s = std::to_string(g->n) + "x" + std::to_string(g->m) + "x" + std::to_string(g->l) + ":";
  for (int64_t i = 0; i < g->n * g->m * g->l; i++) {
    char v[40];
    snprintf(v, sizeof v, "=%g", g->values[i]);
    s += " " + Vertex(g->slots[i]) + v;
  }
  return s;
}

TEST_F(PlotObjects, IsosurfaceFromListsAndArrays) {
  PlotRecord *plot = Convert(
      "ISOSURFACE([[[[0, 0, 0, -1], [0, 0, 1, 1]]], [[FAIL, [1, 0, 1, undefined]]]], STYLE(PATCH))", 3);
  ASSERT_NE(plot, nullptr) << error_;
  PlotObject *o = ObjectAt(plot, 0);
  EXPECT_EQ(o->kind, kObjectIsosurface);
  EXPECT_EQ(IsoText(o), "2x1x2: (0,0,0)=-1 (0,0,1)=1 -=0 -=0");
  EXPECT_EQ(Ranges(o), "x[0,0] y[0,0] z[0,1]");
  EXPECT_EQ(o->options.style, kStylePatch);
  // Entry (i, j, k) of the Array is at (i m + j) l + k.
  for (bool c : kOrders) {
    plot = Convert("ISOSURFACE(A)", 3,
                   {FloatArray({1, 2, 2, 4}, {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, kMissing, 1, 1, 1, -1}, c)});
    ASSERT_NE(plot, nullptr) << error_;
    EXPECT_EQ(IsoText(ObjectAt(plot, 0)), "1x2x2: (0,0,0)=0 (0,0,1)=1 -=0 (1,1,1)=-1") << c;
    // Each coordinate and the value come from their own place of the last index.
    plot = Convert("ISOSURFACE(A)", 3, {FloatArray({1, 1, 2, 4}, {1, 2, 3, -1, 4, 5, 6, 1}, c)});
    ASSERT_NE(plot, nullptr) << error_;
    EXPECT_EQ(IsoText(ObjectAt(plot, 0)), "1x1x2: (1,2,3)=-1 (4,5,6)=1") << c;
    EXPECT_EQ(Ranges(ObjectAt(plot, 0)), "x[1,4] y[2,5] z[3,6]") << c;
  }
}

TEST_F(PlotObjects, IsosurfaceFormsRefused) {
  const char *iso = "ISOSURFACE must be a list of lists of lists of vertices, or an hfarray";
  for (const char *text :
       {"ISOSURFACE()", "ISOSURFACE(5)", "ISOSURFACE([])", "ISOSURFACE([[]])", "ISOSURFACE([[[]]])",
        "ISOSURFACE([[[[0, 0, 0]]]])", "ISOSURFACE([[[[0, 0, x, 1]]]])",
        "ISOSURFACE([[[[x, 0, 0, 1]]]])", "ISOSURFACE([[[[0, y, 0, 1]]]])", "ISOSURFACE([[[[0, 0, 0, v]]]])", "ISOSURFACE([[[5]]])", "ISOSURFACE([5])", "ISOSURFACE([[5]])",
        "ISOSURFACE([[[[0, 0, 0, 1]]], [[[0, 0, 0, 1], [0, 0, 0, 1]]]])"})
    EXPECT_EQ(ErrorOf(text, 3), iso) << text;
  EXPECT_EQ(ErrorOf("ISOSURFACE(A)", 3, {FloatArray({1, 1, 1, 3}, {}, true)}), "ISOSURFACE Arrays must be NxMxLx4");
  EXPECT_EQ(ErrorOf("ISOSURFACE(A)", 3, {FloatArray({1, 4}, {}, true)}), "ISOSURFACE Arrays must be NxMxLx4");
}

// ---------------------------------------------------------------------------
// TEXT
// ---------------------------------------------------------------------------

TEST_F(PlotObjects, TextObjects) {
  PlotRecord *plot = Convert("TEXT([1, 2], \"a\", ALIGNBELOW, ALIGNRIGHT, ALIGNABOVE), TEXT([3, 4], g(x)), "
                             "INTERFACE_TEXT([0, 1], b, ALIGNLEFT, FONT(HELVETICA, 14))");
  ASSERT_NE(plot, nullptr) << error_;
  PlotObject *o = ObjectAt(plot, 0);
  EXPECT_EQ(o->kind, kObjectText);
  const PlotText *t = static_cast<const PlotText *>(o->payload);
  EXPECT_STREQ(t->text, "a");
  EXPECT_EQ(t->alignment, kAlignAbove | kAlignRight);
  EXPECT_EQ(t->expression, nullptr);
  EXPECT_EQ(Ranges(o), "x[1,1] y[2,2] z[0,0]");
  t = static_cast<const PlotText *>(ObjectAt(plot, 1)->payload);
  EXPECT_STREQ(t->text, "");
  EXPECT_EQ(Show(t->expression), "g(x)");
  EXPECT_EQ(t->alignment, 0);
  o = ObjectAt(plot, 2);
  t = static_cast<const PlotText *>(o->payload);
  EXPECT_STREQ(t->text, "b");
  EXPECT_EQ(t->alignment, kAlignLeft);
  EXPECT_EQ(o->options.font, 1);
  EXPECT_EQ(plot->options.defaults.font, 0);
}

TEST_F(PlotObjects, TextRefusals) {
  struct Row {
    const char *text;
    const char *error;
  } rows[] = {
      {"TEXT([1, 2])", "TEXT takes a location and a NAME"},
      {"TEXT(\"a\", [1, 2])", "TEXT takes a location and a NAME"},
      {"TEXT([1, 2], 3)", "TEXT takes a location and a NAME"},
      {"TEXT([1, undefined], \"a\")", "non-numeric location results in empty plot"},
      {"TEXT([1, x], \"a\")", "non-numeric vertex definition"},
      {"TEXT([1, 2], \"a\", BOLD)", "object options take the form CLASS(VALUE)"},
      {"TEXT([1, 2], \"a\", FONT(HELVETICA), ALIGNLEFT)", "object options take the form CLASS(VALUE)"},
      {"TEXT([1, 2], \"a\", VIEW(0..1, 0..1))", "unknown object option VIEW"},
  };
  for (const Row &row : rows) EXPECT_EQ(ErrorOf(row.text), row.error) << row.text;
}

// ---------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------

TEST_F(PlotObjects, ObjectColours) {
  struct Row {
    const char *colour;
    const char *expected;  // kind:values, or the error
  } rows[] = {
      {"RGB, 1, 0, 0", "6:1,0,0"},
      {"RGB, 2, -1, 0.5", "6:1,0,0.5"},
      {"HSV, 2, -1, 0.5", "8:2,-1,0.5"},
      {"RGB, 1, 0, 0, 0, 1, 0, 1/2, 1/2, 1/2, 0, 0, 2", "6:1,0,0,0,1,0,0.5,0.5,0.5,0,0,1"},
      {"HUE, 0.3, _ATTRIBUTE(x)", "7:0.3"},
      {"HUE, 2", "7:1"},
      {"HUE, 0.1, -2, 0.3, 0.4", "7:0.1,0,0.3,0.4"},
      {"HUE, a, b", "incorrect amount of HUE COLOUR data"},
      {"HUE", "incorrect amount of HUE COLOUR data"},
      {"HUE, a", "invalid HUE COLOUR data"},
      {"HUE, 1, 2, 3, x", "invalid HUE COLOUR data"},
      {"RGB, 1, 0", "incorrect amount of RGB/HSV COLOUR data"},
      {"RGB, 1", "incorrect amount of RGB/HSV COLOUR data"},
      {"RGB, 1, x, 0", "invalid RGB/HSV COLOUR data"},
      {"Z_HUE", "4:"},
      {"ZHUE, 7", "4:"},
      {"XYZ_SHADING", "1:"},
      {"XYSHADING", "2:"},
      {"Z_SHADING", "3:"},
      {"ZGREYSCALE", "5:"},
      {"NONE", "9:"},
      {"zhue", "invalid COLOUR argument zhue"},
      {"5", "COLOUR argument must be a NAME"},
      {"", "COLOUR argument must be a NAME"},
  };
  for (const Row &row : rows) {
    PlotRecord *plot =
        Convert("POINTS([0, 0], [1, 1], [2, 2], [3, 3], COLOUR(" + std::string(row.colour) + "))");
    std::string got = plot == nullptr ? error_ : ColourText(ObjectAt(plot, 0)->options.colour);
    EXPECT_EQ(got, row.expected) << row.colour;
  }
  // A CURVES object's colours go one to a curve.
  PlotRecord *plot = Convert("CURVES([[0, 0], [1, 1]], [[2, 2], [3, 3]], COLOUR(HUE, 0.25, 0.5))");
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(ColourText(ObjectAt(plot, 0)->options.colour), "7:0.25,0.5");
}

TEST_F(PlotObjects, PerVertexColoursKeepAllTheirValues) {
  // The records made after the colour must not overlap its values.
  PlotRecord *plot = Convert("POINTS([0, 0], [1, 1], [2, 2], [3, 3], COLOUR(RGB, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0)), "
                             "POINTS([4, 4], [5, 5], [6, 6], COLOUR(HUE, 0.25, 0.5, 0.75)), POINTS([7, 7], [8, 8])");
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(ColourText(ObjectAt(plot, 0)->options.colour), "6:1,0,0,0,1,0,0,0,1,1,1,0");
  EXPECT_EQ(ColourText(ObjectAt(plot, 1)->options.colour), "7:0.25,0.5,0.75");
  EXPECT_EQ(PointSlots(ObjectAt(plot, 2)), "(7,7,0) (8,8,0)");
}

TEST_F(PlotObjects, ObjectColourArrays) {
  for (bool c : kOrders) {
    struct Row {
      const char *colour;
      DAG array;
      const char *expected;
    };
    const Row rows[] = {
        {"HUE, A", FloatArray({2, 2}, {0.5, 2, -1, 0.25}, c), "7:0.5,1,0,0.25"},
        {"HUE, A", FloatArray({4}, {0.5, 2, -1, 0.25}, c), "7:0.5,1,0,0.25"},
        {"HUE, A", FloatArray({3}, {0.5, 2, -1}, c), "incorrect Array size for HUE COLOUR data"},
        {"HUE, A", FloatArray({2, 1, 2}, {0.5, 2, -1, 0.25}, c), "HUE COLOUR Array must be 1 dimensional"},
        {"RGB, A", FloatArray({4, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, -1, 0.5}, c), "6:1,0,0,0,1,0,0,0,1,1,0,0.5"},
        {"HSV, A", FloatArray({12}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, -1, 0.5}, c), "8:1,0,0,0,1,0,0,0,1,2,-1,0.5"},
        {"RGB, A", FloatArray({3}, {1, 0, 0}, c), "incorrect Array size for RGB/HSV COLOUR data"},
        {"RGB, A", FloatArray({1, 1, 1, 1, 12}, {}, c), "invalid RGB/HSV COLOUR data Array"},
        {"RGB, A", FloatArray({12}, {}, c, 0), "Array indices must start at 1"},
    };
    for (const Row &row : rows) {
      PlotRecord *plot =
          Convert("POINTS([0, 0], [1, 1], [2, 2], [3, 3], COLOUR(" + std::string(row.colour) + "))", 2, {row.array});
      std::string got = plot == nullptr ? error_ : ColourText(ObjectAt(plot, 0)->options.colour);
      EXPECT_EQ(got, row.expected) << row.colour << " " << Show(row.array);
    }
  }
}

TEST_F(PlotObjects, TextColourIsForOneVertex) {
  int64_t none[1];
  DAG scalar = NewRectangularRtable(RTABLE_FLOAT64, RTABLE_ARRAY, true, 0, none);
  struct Row {
    const char *colour;
    DAG array;
    const char *expected;
  };
  const Row rows[] = {
      {"RGB, A", FloatArray({1, 3}, {0.25, 2, 0.5}, false), "6:0.25,1,0.5"},
      {"HUE, A", FloatArray({1}, {0.75}, false), "7:0.75"},
      {"HUE, A", scalar, "HUE COLOUR Array must be 1 dimensional"},
      {"RGB, A", FloatArray({1, 1, 1, 1, 1, 3}, {}, true), "invalid RGB/HSV COLOUR data Array"},
  };
  for (const Row &row : rows) {
    PlotRecord *plot = Convert("TEXT([1, 2], \"a\", COLOUR(" + std::string(row.colour) + "))", 2, {row.array});
    std::string got = plot == nullptr ? error_ : ColourText(ObjectAt(plot, 0)->options.colour);
    EXPECT_EQ(got, row.expected) << row.colour << " " << Show(row.array);
  }
}

TEST_F(PlotObjects, PlotLevelColour) {
  struct Row {
    const char *colour;
    const char *expected;
  } rows[] = {
      {"RGB, 2, 0.5, -1", "6:1,0.5,0"},
      {"HSV, 2, 0.5, -1", "8:2,0.5,-1"},
      {"ZHUE, 7", "4:"},
      {"Z_GREYSCALE", "5:"},
      {"HUE, 1.5", "7:1"},
      {"HUE, 0.5, _ATTRIBUTE(x)", "7:0.5"},
      {"HUE", "incorrect amount of HUE COLOUR data"},
      {"HUE, 1, 2", "incorrect amount of HUE COLOUR data"},
      {"HUE, x", "invalid HUE COLOUR data"},
      {"RGB, 1, 2", "incorrect amount of RGB/HSV COLOUR data"},
      {"RGB, 1", "incorrect amount of RGB/HSV COLOUR data"},
      {"RGB, 1, 2, x", "invalid RGB/HSV COLOUR data"},
      {"_ATTRIBUTE(x)", "COLOUR argument must be a NAME"},
      {"\"RGB\", 1, 0, 0", "COLOUR argument must be a NAME"},
      {"Hue, 1", "invalid COLOUR argument Hue"},
  };
  for (const Row &row : rows) {
    for (const char *word : {"COLOUR", "COLOR"}) {
      PlotRecord *plot = Convert("POINTS([0, 0]), " + std::string(word) + "(" + row.colour + ")");
      std::string got = plot == nullptr ? error_ : ColourText(plot->options.defaults.colour);
      EXPECT_EQ(got, row.expected) << word << "(" << row.colour << ")";
      if (plot != nullptr) {
        EXPECT_EQ(ObjectAt(plot, 0)->options.colour, nullptr);
      }
    }
  }
}

TEST_F(PlotObjects, IndexedPlotLevelColourIsOneArgument) {
  EXPECT_EQ(ErrorOf("POINTS([0, 0]), COLOUR[1](RGB, 1, 0, 0)"), "COLOUR argument must be a NAME");
  EXPECT_EQ(ErrorOf("ANIMATE([POINTS([0, 0]), COLOR[1](NONE)])"), "COLOUR argument must be a NAME");
}

TEST_F(PlotObjects, PlotLevelColourArrays) {
  struct Row {
    DAG array;
    const char *colour;
    const char *expected;
  };
  const Row rows[] = {
      {FloatArray({3}, {2, 0.5, -1}, false), "RGB", "6:1,0.5,0"},
      {FloatArray({1, 3}, {0.1, 0.2, 0.3}, false), "HSV", "8:0.1,0.2,0.3"},
      {FloatArray({3, 1}, {0.1, 0.2, 0.3}, false), "HSV", "8:0.1,0.2,0.3"},
      // Only a Fortran-order Array is held to four dimensions.
      {FloatArray({1, 1, 1, 1, 3}, {0.1, 0.2, 0.3}, true), "HSV", "8:0.1,0.2,0.3"},
      {FloatArray({1, 1, 1, 1, 3}, {0.1, 0.2, 0.3}, false), "HSV", "invalid RGB/HSV COLOUR data Array"},
      {FloatArray({4}, {}, false), "RGB", "incorrect Array size for RGB/HSV COLOUR data"},
      {FloatArray({1}, {3}, false), "HUE", "7:1"},
      {FloatArray({1, 1}, {0.5}, true), "HUE", "7:0.5"},
      {FloatArray({2}, {}, false), "HUE", "incorrect Array size for HUE COLOUR data"},
      {FloatArray({1, 1, 1}, {}, false), "HUE", "HUE COLOUR Array must be 1 dimensional"},
      {FloatArray({1}, {3}, false, 0), "HUE", "Array indices must start at 1"},
  };
  for (const Row &row : rows) {
    PlotRecord *plot = Convert("POINTS([0, 0]), COLOUR(" + std::string(row.colour) + ", A)", 2, {row.array});
    std::string got = plot == nullptr ? error_ : ColourText(plot->options.defaults.colour);
    EXPECT_EQ(got, row.expected) << row.colour << " " << Show(row.array);
  }
}

// ---------------------------------------------------------------------------
// ANIMATE
// ---------------------------------------------------------------------------

TEST_F(PlotObjects, AnimationFrames) {
  PlotRecord *plot = Convert("ANIMATE([POINTS([0, 0]), STYLE(LINE), TITLE(t)], [CURVES([[0, 0], [1, 1]])])");
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(plot->frameCount, 2);
  PlotFrame *first = plot->firstFrame, *second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->previous, first);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(plot->currentFrame, second);
  EXPECT_EQ(first->firstObject->kind, kObjectPoints);
  EXPECT_EQ(first->firstObject->options.style, kStyleLine);
  EXPECT_EQ(first->options.defaults.style, kStyleLine);
  EXPECT_STREQ(first->options.title, "t");
  EXPECT_EQ(plot->options.title, nullptr);
  EXPECT_EQ(plot->options.defaults.style, kStylePatch);
  EXPECT_EQ(second->firstObject->kind, kObjectCurves);
  EXPECT_EQ(second->firstObject->options.style, kStyleDefault);
}

TEST_F(PlotObjects, FrameOptionsReachTheLastObjectOfTheirOwnFrameOnly) {
  PlotRecord *plot = Convert(
      "ANIMATE([POINTS([0, 0]), POINTS([1, 1], SYMBOL(BOX), COLOUR(RED)), SYMBOL(CROSS), THICKNESS(3)], "
      "[STYLE(LINE), POINTS([2, 2])])");
  EXPECT_EQ(plot, nullptr);
  EXPECT_EQ(error_, "invalid COLOUR argument RED");
  plot = Convert(
      "ANIMATE([POINTS([0, 0]), POINTS([1, 1], SYMBOL(BOX, 5), NAME(n)), SYMBOL(CROSS), LEGEND(l)], "
      "[STYLE(LINE), POINTS([2, 2])])");
  ASSERT_NE(plot, nullptr) << error_;
  PlotFrame *first = plot->firstFrame, *second = first->next;
  PlotObject *a = first->firstObject, *b = a->next;
  EXPECT_EQ(a->options.symbol, kSymbolDefault);
  EXPECT_EQ(b->options.symbol, kSymbolCross);
  EXPECT_STREQ(b->options.legend, "l");
  // Name and symbol size are the object's own.
  EXPECT_STREQ(b->options.name, "n");
  EXPECT_EQ(b->options.symbolSize, 5);
  // STYLE came before the second frame's object: it stays with the frame,
  // and the first frame's objects keep their own style.
  EXPECT_EQ(second->options.defaults.style, kStyleLine);
  EXPECT_EQ(second->firstObject->options.style, kStyleDefault);
  EXPECT_EQ(b->options.style, kStyleDefault);
}

TEST_F(PlotObjects, FrameOptionsCopiedIntoTheLastObject) {
  PlotRecord *plot = Convert(
      "ANIMATE([POINTS([0, 0, 0], COLOUR(RGB, 1, 0, 0), TRANSPARENCY(0.5)), GRIDSTYLE(TRIANGULAR), CONTOURS(5), "
      "LINESTYLE(3), FONT(HELVETICA, 14), THICKNESS(4), TRANSPARENCY(0.25), COLOUR(ZHUE)])",
      3);
  ASSERT_NE(plot, nullptr) << error_;
  const ObjectOptions &frame = plot->firstFrame->options.defaults, &own = plot->firstFrame->firstObject->options;
  EXPECT_EQ(own.gridStyle, kGridStyleTriangular);
  EXPECT_NE(frame.contours, nullptr);
  EXPECT_EQ(own.contours, frame.contours);
  EXPECT_EQ(own.lineStyle, 3);
  EXPECT_NE(frame.font, 0);
  EXPECT_EQ(own.font, frame.font);
  EXPECT_EQ(own.thickness, 4);
  // Colour and transparency stay the object's own.
  EXPECT_EQ(ColourText(own.colour), "6:1,0,0");
  EXPECT_EQ(ColourText(frame.colour), "4:");
  EXPECT_EQ(own.transparency, 0.5f);
}

TEST_F(PlotObjects, AnimateRefusals) {
  struct Row {
    const char *text;
    const char *error;
  } rows[] = {
      {"ANIMATE([POINTS([0, 0])]), ANIMATE([POINTS([1, 1])])", "at most one ANIMATE structure per plot"},
      {"POINTS([0, 0]), ANIMATE([POINTS([1, 1])])", "plots containing ANIMATE cannot contain other objects"},
      {"ANIMATE(POINTS([1, 1]))", "ANIMATE must contain lists of objects"},
      {"ANIMATE([POINTS([1, 1])], 5)", "ANIMATE must contain lists of objects"},
      {"ANIMATE([5])", "invalid structure"},
      {"ANIMATE([A[1]])", "invalid structure"},
      {"ANIMATE([BOGUS(1)])", "unknown element BOGUS in ANIMATE"},
      {"ANIMATE([POINTS([1, 1]), ANIMATE([])])", "unknown element ANIMATE in ANIMATE"},
      {"ANIMATE([POINTS([1, 1]), STYLE[1](LINE)])", "unknown element STYLE in ANIMATE"},
      {"ANIMATE([POINTS([1, 1])]), POINTS([0, 0])", "unknown element POINTS"},
  };
  for (const Row &row : rows) EXPECT_EQ(ErrorOf(row.text), row.error) << row.text;
  // An indexed plot option in a frame passes.
  PlotRecord *plot = Convert("ANIMATE([POINTS([1, 1]), TITLE[1](a)])");
  ASSERT_NE(plot, nullptr) << error_;
}

TEST_F(PlotObjects, ConversionOptionsAreRestoredAfterAnimate) {
  PlotRecord *plot = Convert("ANIMATE([POINTS([1, 1])]), STYLE(LINE), TITLE(t)");
  ASSERT_NE(plot, nullptr) << error_;
  EXPECT_EQ(plot->options.defaults.style, kStyleLine);
  EXPECT_STREQ(plot->options.title, "t");
  EXPECT_EQ(plot->firstFrame->options.defaults.style, kStyleDefault);
}

// ---------------------------------------------------------------------------
// Visitors
// ---------------------------------------------------------------------------

struct Recorder {
  std::vector<std::string> points;
};

void RecordPoint(PlotRecord *, double x, double y, double z, PlotPointVisitor *visitor) {
  char text[100];
  snprintf(text, sizeof text, "n(%g,%g,%g)", x, y, z);
  static_cast<Recorder *>(visitor->data)->points.push_back(text);
}

void RecordSymbolicPoint(PlotRecord *, DAG x, DAG y, DAG z, PlotPointVisitor *visitor) {
  static_cast<Recorder *>(visitor->data)->points.push_back("s(" + Show(x) + "," + Show(y) + "," + Show(z) + ")");
}

class PlotObjectVisitors : public PlotObjects {
 protected:
  // The points the parser of the element reports, or the error.
  std::string Visit(PlotObjectParser parser, const std::string &arguments, int64_t dimension,
                    std::initializer_list<DAG> arrays = {}, const char *purpose = "extents") {
    DAG args = Operands(arguments, arrays);
    Recorder recorder;
    PlotPointVisitor visitor = {RecordPoint, RecordSymbolicPoint, &recorder, purpose};
    int code = RunTrapped([&] {
      PlotLock lock;
      parser(NewPlotRecord(dimension, nullptr), args, &visitor);
    });
    if (code != 0) return LastErrorMessage(State());
    std::string out;
    for (const std::string &p : recorder.points) out += (out.empty() ? "" : " ") + p;
    return out;
  }
};

TEST_F(PlotObjectVisitors, ReportedPoints) {
  struct Row {
    PlotObjectParser parser;
    const char *arguments;
    int64_t dimension;
    const char *expected;
  } rows[] = {
      {ParsePointsObject, "[1, undefined], FAIL, [1/2, 3]", 2, "s(1,undefined,<null>) s(1/2,3,<null>)"},
      {ParsePointsObject, "[1, 2, 3]", 3, "s(1,2,3)"},
      {ParsePointsObject, "[1, x]", 2, "non-numeric vertex definition"},
      {ParseCurvesObject, "[[1, 2], [3, 4]], [[5, 6]]", 2, "s(1,2,<null>) s(3,4,<null>) s(5,6,<null>)"},
      {ParseMeshObject, "[[[0, 0, 1], [1, 0, 2]]]", 3, "s(0,0,1) s(1,0,2)"},
      {ParseTextObject, "[1, 2], \"a\", BOLD", 2, "s(1,2,<null>)"},
      {ParseTextObject, "[1, x], \"a\"", 2, "non-numeric vertex definition"},
      {ParseGridObject, "0..1, -1..2, [[3, x, 1/2], [undefined, 7, 2]]", 3, "s(0,-1,1/2) s(1,2,7)"},
      {ParseGridObject, "0..1, 0..1, [[x, undefined]]", 3, ""},
      // The range order is not checked: only the extents are wanted.
      {ParseGridObject, "1..0, 0..1, [[1]]", 3, "s(1,0,1) s(0,1,1)"},
      {ParseGridObject, "0..1, 0..1", 3, "GRID must have two ranges, and a list of lists of values or an hfarray"},
      {ParseIsosurfaceObject, "[[[[0, 0, 1, 5], FAIL, [x, 1, 2, undefined]]]]", 3, "s(0,0,1) s(x,1,2)"},
      {ParseIsosurfaceObject, "[[[[0, 0, x, 5]]]]", 3,
       "ISOSURFACE must be a list of lists of lists of vertices, or an hfarray"},
  };
  for (const Row &row : rows) EXPECT_EQ(Visit(row.parser, row.arguments, row.dimension), row.expected) << row.arguments;
}

TEST_F(PlotObjectVisitors, ArrayRowsAreReportedWithTheirGaps) {
  for (bool c : kOrders) {
    DAG points = FloatArray({2, 2}, {1, kMissing, kInf, 4}, c);
    EXPECT_EQ(Visit(ParsePointsObject, "A", 2, {points}), "n(1,nan,0) n(inf,4,0)") << c;
    EXPECT_EQ(Visit(ParseCurvesObject, "A, [[5, 6]]", 2, {points}), "n(1,nan,0) n(inf,4,0) s(5,6,<null>)") << c;
    EXPECT_EQ(Visit(ParsePointsObject, "[1, 2], A", 2, {FloatArray({2}, {kMissing, 3}, c)}),
              "s(1,2,<null>) n(nan,3,0)");
    EXPECT_EQ(Visit(ParseMeshObject, "A", 3, {FloatArray({1, 2, 3}, {0, 0, 1, 1, kMissing, 2}, c)}),
              "n(0,0,1) n(1,nan,2)");
    EXPECT_EQ(Visit(ParseIsosurfaceObject, "A", 3, {FloatArray({1, 1, 2, 4}, {0, 0, 1, 5, 1, 1, 1, kMissing}, c)}),
              "n(0,0,1) n(1,1,1)");
  }
}

TEST_F(PlotObjectVisitors, GridArrayExtremesAreSoftwareFloats) {
  for (bool c : kOrders) {
    EXPECT_EQ(Visit(ParseGridObject, "0..1, -1..1/2, A", 3, {FloatArray({2, 2}, {2.5, kInf, kMissing, -4}, c)}),
              "s(0,-1,-4.) s(1,1/2,2.50000000000000000)")
        << c;
  }
  EXPECT_EQ(Visit(ParseGridObject, "0..1, 0..1, A", 3, {FloatArray({1, 2}, {kMissing, -kInf}, true)}), "");
}

TEST_F(PlotObjectVisitors, GridServesOnlyExtents) {
  EXPECT_EQ(Visit(ParseGridObject, "0..1, 0..1, [[1]]", 3, {}, "sweep"),
            "general coordinate sweep not implemented on grid");
  EXPECT_EQ(Visit(ParseGridObject, "0..1, 0..1, [[1]]", 3, {}, nullptr),
            "general coordinate sweep not implemented on grid");
}

}  // namespace
