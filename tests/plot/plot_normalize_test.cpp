// The plot normal form written from hand-built plot records, the extents
// visitor and the plot error capture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
#include "numbers/numbers.h"
#include "plot/plot.h"
#include "plot/plot_normalize_internal.h"

namespace {

using builtin_test::Print;

// A plot record initialised as the conversion initialises one, with one
// frame, in an area of its own.
class PlotFixture {
 public:
  explicit PlotFixture(int dimension) : area_(area_create(kAreaExtraWord, "plot test")) {
    plot = New<PlotRecord>();
    plot->area = area_;
    plot->dimension = dimension;
    plot->frameCount = 1;
    plot->firstFrame = plot->currentFrame = New<PlotFrame>();
    frame = plot->firstFrame;
    PlotOptions &o = plot->options;
    o.orientation = New<PlotOrientation>();
    *o.orientation = {45.0, 45.0, 1.0};
    o.axesStyle = dimension == 3 ? kAxesNone : kAxesNormal;
    o.tickSubdivisions = 5;
    o.scaling = kScalingUnconstrained;
    o.defaults.colour = Colour(dimension == 3 ? kColourXYZShading : kColourNone, {});
    o.defaults.gridStyle = kGridStyleRectangular;
    o.defaults.style = kStylePatch;
    o.defaults.symbolSize = 10;
    o.defaults.lineStyle = 1;
    o.defaults.transparency = -1.0f;
    gPlotConversion.animateSeen = false;
  }
  ~PlotFixture() { area_dispose(area_); }
  PlotFixture(const PlotFixture &) = delete;
  PlotFixture &operator=(const PlotFixture &) = delete;

  template <class T>
  T *New(int64_t extraWords = 0) {
    return reinterpret_cast<T *>(WordAlloc(area_, int64_t(sizeof(T) / 8) + extraWords));
  }
  char *Text(const char *text) {
    char *copy = reinterpret_cast<char *>(WordAlloc(area_, int64_t(strlen(text) / 8 + 1)));
    memcpy(copy, text, strlen(text) + 1);
    return copy;
  }
  PlotColour *Colour(int kind, std::vector<double> values) {
    PlotColour *c = New<PlotColour>(int64_t(values.size()));
    c->kind = kind;
    c->count = int64_t(values.size());
    for (size_t i = 0; i < values.size(); i++) c->values[i] = values[i];
    return c;
  }
  PlotVertex *Vertex(double x, double y, double z = 0) {
    PlotVertex *v = New<PlotVertex>();
    *v = {x, y, z, 0};
    return v;
  }
  PlotObject *Add(int kind, void *payload, PlotFrame *in = nullptr) {
    PlotFrame *f = in != nullptr ? in : frame;
    PlotObject *object = New<PlotObject>();
    object->kind = kind;
    object->payload = payload;
    if (f->lastObject != nullptr) f->lastObject->next = object;
    else f->firstObject = object;
    f->lastObject = object;
    return object;
  }
  // One path of the given vertices (null: missing) as a CURVES or POLYGONS object.
  PlotObject *Paths(int kind, std::vector<std::vector<PlotVertex *>> paths, PlotFrame *in = nullptr) {
    int64_t total = 0;
    for (auto &p : paths) total += int64_t(p.size());
    PathSet *set = New<PathSet>(total);
    set->vertexCount = total;
    set->pathCount = int64_t(paths.size());
    PlotPath *previous = nullptr;
    int64_t slot = 0;
    for (auto &p : paths) {
      PlotPath *path = New<PlotPath>(int64_t(p.size()));
      path->count = int64_t(p.size());
      for (size_t i = 0; i < p.size(); i++) {
        set->slots[slot] = p[i];
        path->index[i] = slot++;
      }
      if (previous != nullptr) previous->next = path;
      else set->first = path;
      previous = path;
    }
    return Add(kind, set, in);
  }
  PlotObject *Points(std::vector<PlotVertex *> vertices) {
    PointTable *table = New<PointTable>(int64_t(vertices.size()));
    table->count = int64_t(vertices.size());
    for (size_t i = 0; i < vertices.size(); i++) table->slots[i] = vertices[i];
    return Add(kObjectPoints, table);
  }
  PlotFont *Font(const char *family, const char *style, int64_t size) {
    PlotFont *font = New<PlotFont>();
    *font = {Text(family), Text(style), size};
    PlotFont **table = reinterpret_cast<PlotFont **>(WordAlloc(area_, plot->fontCount + 1));
    for (int64_t i = 0; i < plot->fontCount; i++) table[i] = plot->fonts[i];
    table[plot->fontCount++] = font;
    plot->fonts = table;
    return font;
  }
  TickSpec *Ticks(int kind, std::vector<double> values, std::vector<const char *> labels = {}) {
    TickSpec *spec = New<TickSpec>();
    spec->kind = kind;
    spec->count = kind == kTicksCount ? int64_t(values.at(0)) : int64_t(values.size());
    if (kind != kTicksCount) {
      spec->values = reinterpret_cast<double *>(WordAlloc(area_, int64_t(values.size())));
      for (size_t i = 0; i < values.size(); i++) spec->values[i] = values[i];
    }
    if (kind == kTicksLabelled) {
      spec->labels = reinterpret_cast<char **>(WordAlloc(area_, int64_t(labels.size())));
      for (size_t i = 0; i < labels.size(); i++) spec->labels[i] = Text(labels[i]);
    }
    return spec;
  }
  // A second animation frame behind the last one.
  PlotFrame *AddFrame() {
    PlotFrame *last = plot->firstFrame;
    while (last->next != nullptr) last = last->next;
    PlotFrame *f = New<PlotFrame>();
    f->previous = last;
    last->next = f;
    plot->frameCount++;
    return f;
  }

  std::string NormalForm() { return Print(WriteNormalForm(plot)); }

  PlotRecord *plot;
  PlotFrame *frame;

 private:
  MemoryArea *area_;
};

constexpr const char *kCurve2 =
    "CURVES(Array(1..2, 1..2, [[0.,0.],[1.,1.]], datatype = float[8], order = C_order))";

TEST(PlotNormalForm, PlotLevelDefaultsAreAlwaysWritten) {
  PlotFixture f(2);
  f.Paths(kObjectCurves, {{f.Vertex(0, 0), f.Vertex(1, 1)}});
  EXPECT_EQ(f.NormalForm(), std::string(kCurve2) +
                                ", GRIDSTYLE(RECTANGULAR), COLOUR(NONE), STYLE(PATCH), LINESTYLE(1), "
                                "AXESSTYLE(NORMAL), SCALING(UNCONSTRAINED)");
}

TEST(PlotNormalForm, ThreeDimensionalDefaults) {
  PlotFixture f(3);
  f.Points({f.Vertex(1, 2, 3)});
  EXPECT_EQ(f.NormalForm(),
            "POINTS(Array(1..1, 1..3, [[1.,2.,3.]], datatype = float[8], order = C_order)), GRIDSTYLE(RECTANGULAR), "
            "COLOUR(XYZSHADING), STYLE(PATCH), LINESTYLE(1), AXESSTYLE(NONE), SCALING(UNCONSTRAINED), "
            "PROJECTION(45.,45.,1.)");
}
}  // namespace
namespace {

// Each case changes the object's options from the zero (inherited) ones and
// names the elements it must then carry after its data.
TEST(PlotNormalForm, ObjectOptionsThatDifferFromTheFrame) {
  struct Case {
    const char *name;
    void (*change)(PlotFixture &, ObjectOptions &);
    const char *written;
  };
  const std::vector<Case> cases = {
      {"none", [](PlotFixture &, ObjectOptions &) {}, ""},
      {"name", [](PlotFixture &f, ObjectOptions &o) { o.name = f.Text("c1"); }, ",NAME(\"c1\")"},
      {"empty name", [](PlotFixture &f, ObjectOptions &o) { o.name = f.Text(""); }, ""},
      {"grid style", [](PlotFixture &, ObjectOptions &o) { o.gridStyle = kGridStyleTriangular; },
       ",GRIDSTYLE(TRIANGULAR)"},
      {"odd grid style", [](PlotFixture &, ObjectOptions &o) { o.gridStyle = 7; }, ",GRIDSTYLE(DEFAULT)"},
      {"scheme", [](PlotFixture &f, ObjectOptions &o) { o.colour = f.Colour(kColourZHue, {}); }, ",COLOUR(ZHUE)"},
      {"one rgb", [](PlotFixture &f, ObjectOptions &o) { o.colour = f.Colour(kColourRGB, {1, 0, 0.5}); },
       ",COLOUR(RGB,1.,0.,.500000000000000000)"},
      {"one hue", [](PlotFixture &f, ObjectOptions &o) { o.colour = f.Colour(kColourHue, {0.25}); },
       ",COLOUR(HUE,.250000000000000000)"},
      {"per-vertex rgb",
       [](PlotFixture &f, ObjectOptions &o) { o.colour = f.Colour(kColourRGB, {1, 0, 0, 0, 1, 0}); },
       ",COLOUR(RGB,Array(1..6, [1.,0.,0.,0.,1.,0.], datatype = float[8], order = C_order))"},
      {"unknown colour kind", [](PlotFixture &f, ObjectOptions &o) { o.colour = f.Colour(0, {}); }, ",COLOUR()"},
      {"style", [](PlotFixture &, ObjectOptions &o) { o.style = kStyleContour; }, ",STYLE(CONTOUR)"},
      {"contour count", [](PlotFixture &f, ObjectOptions &o) { o.contours = f.Ticks(kTicksCount, {8}); },
       ",CONTOURS(8)"},
      {"contour values", [](PlotFixture &f, ObjectOptions &o) { o.contours = f.Ticks(kTicksPositions, {1, 2.5}); },
       ",CONTOURS([1., 2.50000000000000000])"},
      {"contour labels",
       [](PlotFixture &f, ObjectOptions &o) { o.contours = f.Ticks(kTicksLabelled, {1, 2}, {"1.5", "low"}); },
       ",CONTOURS([1. = 1.50000000000000000, 2. = \"low\"])"},
      {"symbol", [](PlotFixture &, ObjectOptions &o) { o.symbol = kSymbolCircle; o.symbolSize = 7; },
       ",SYMBOL(CIRCLE,7)"},
      {"symbol size alone", [](PlotFixture &, ObjectOptions &o) { o.symbolSize = 7; }, ""},
      {"line style", [](PlotFixture &, ObjectOptions &o) { o.lineStyle = 3; }, ",LINESTYLE(3)"},
      {"thickness", [](PlotFixture &, ObjectOptions &o) { o.thickness = 2; }, ",THICKNESS(2)"},
      {"font",
       [](PlotFixture &f, ObjectOptions &o) { f.Font("times", "bold", 12); o.font = 1; }, ",FONT(TIMES,BOLD,12)"},
      {"font without style",
       [](PlotFixture &f, ObjectOptions &o) { f.Font("helvetica", "", 9); o.font = 1; }, ",FONT(HELVETICA,9)"},
      {"font out of the table", [](PlotFixture &, ObjectOptions &o) { o.font = 3; }, ""},
      {"legend", [](PlotFixture &f, ObjectOptions &o) { f.plot->options.legendFlag = 1; o.legend = f.Text("sin"); },
       ",LEGEND(\"sin\")"},
      {"legend without the flag", [](PlotFixture &f, ObjectOptions &o) { o.legend = f.Text("sin"); }, ""},
      {"hidden legend",
       [](PlotFixture &f, ObjectOptions &o) { f.plot->options.legendFlag = 1; o.legend = f.Text(kHiddenLegendText); },
       ""},
      {"transparency", [](PlotFixture &, ObjectOptions &o) { o.transparency = 0.5f; }, ",TRANSPARENCY(.500000000000000000)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlotFixture f(2);
    PlotObject *object = f.Points({f.Vertex(1, 2)});
    c.change(f, object->options);
    std::string form = f.NormalForm();
    std::string expected = std::string("POINTS(Array(1..1, 1..2, [[1.,2.]], datatype = float[8], order = C_order)") +
                           c.written + "), GRIDSTYLE";
    EXPECT_EQ(form.substr(0, expected.size()), expected) << form;
  }
}

}  // namespace
namespace {

// The plot-level elements after the object, each case in 2-D or 3-D.
TEST(PlotNormalForm, PlotOptions) {
  struct Case {
    const char *name;
    int dimension;
    void (*change)(PlotFixture &, PlotOptions &);
    const char *tail;  // everything after the plot-level LINESTYLE
  };
  const std::vector<Case> cases = {
      {"defaults 2-D", 2, [](PlotFixture &, PlotOptions &) {}, ", AXESSTYLE(NORMAL), SCALING(UNCONSTRAINED)"},
      {"axes style default, scaling default", 2,
       [](PlotFixture &, PlotOptions &p) { }, ""},
      {"boxed, constrained", 2,
       [](PlotFixture &, PlotOptions &p) { p.axesStyle = kAxesBoxed; p.scaling = kScalingConstrained; },
       ", AXESSTYLE(BOXED), SCALING(CONSTRAINED)"},
      {"title", 2, [](PlotFixture &f, PlotOptions &p) { p.title = f.Text("t"); },
       "TITLE(\"t\")"},
      {"title font", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.title = f.Text("t");
         f.Font("courier", "oblique", 8);
         p.titleFont = 1;
       },
       "TITLE(\"t\",FONT(COURIER,OBLIQUE,8))"},
      {"title expression", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.title = f.Text("");
         p.titleExpression = newFUNCTION(naminstall("foo"), new2(DagTypeBits(EXPSEQ), naminstall("x")));
       },
       ""},
      {"view", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.view = f.New<PlotView>();
         *p.view = {0, -1, 0, 2, 1, 0, 1, 0, 0};
       },
       "VIEW(0. .. 2.,DEFAULT)"},
      {"axes labels", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.axesLabels = f.New<AxesLabelSpec>();
         p.axesLabels->text[0] = f.Text("x");
         p.axesLabels->text[1] = f.Text("y");
       },
       ", AXESSTYLE(NORMAL), AXESLABELS(\"x\",\"y\"), SCALING(UNCONSTRAINED)"},
      {"axes labels vertical with font", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.axesLabels = f.New<AxesLabelSpec>();
         p.axesLabels->text[0] = f.Text("x");
         p.axesLabels->text[1] = f.Text("y");
         p.axesLabels->direction[1] = 1;
         f.Font("symbol", "", 10);
         p.axesLabelsFont = 1;
       },
       ", AXESSTYLE(NORMAL), AXESLABELS(\"x\",\"y\",FONT(SYMBOL,10),HORIZONTAL,VERTICAL), SCALING(UNCONSTRAINED)"},
      {"ticks", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.ticks = f.New<AxesTicks>();
         p.ticks->axis[0] = f.Ticks(kTicksCount, {3});
         p.ticks->axis[1] = f.Ticks(kTicksLabelled, {0}, {"zero"});
       },
       ", AXESSTYLE(NORMAL), AXESTICKS(3,[0. = \"zero\"]), SCALING(UNCONSTRAINED)"},
      {"ticks with a font", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.ticks = f.New<AxesTicks>();
         p.ticks->axis[0] = f.Ticks(kTicksPositions, {1});
         p.ticks->axis[1] = f.Ticks(kTicksCount, {2});
         f.Font("times", "", 12);
         f.Font("helvetica", "italic", 7);
         p.ticksFont = 2;
       },
       ", AXESSTYLE(NORMAL), AXESTICKS([1.],2,FONT(HELVETICA,ITALIC,7)), SCALING(UNCONSTRAINED)"},
      {"ticks with a default axis", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.ticks = f.New<AxesTicks>();
         p.ticks->axis[0] = f.Ticks(kTicksCount, {3});
       },
       ""},
      {"lights in 2-D are not written", 2,
       [](PlotFixture &f, PlotOptions &p) {
         p.lights = f.New<PlotLight>();
         p.lightModel = kLightModelUser;
       },
       ""},
      {"defaults 3-D", 3, [](PlotFixture &, PlotOptions &) {},
       ", AXESSTYLE(NONE), SCALING(UNCONSTRAINED), PROJECTION(45.,45.,1.)"},
      {"newest lights", 3,
       [](PlotFixture &f, PlotOptions &p) {
         PlotLight *older = f.New<PlotLight>();
         *older = {nullptr, 9, 9, 0, 0, 0};
         p.lights = f.New<PlotLight>();
         *p.lights = {older, 10, 20, 1, 0, 0};
         p.ambientLights = f.New<PlotLight>();
         *p.ambientLights = {nullptr, 0, 0, 0, 1, 0};
         p.lightModel = kLightModel2;
       },
       ", AXESSTYLE(NONE), AMBIENTLIGHT(0.,1.,0.), LIGHT(10.,20.,1.,0.,0.), LIGHTMODEL(LIGHT_2), "
       "SCALING(UNCONSTRAINED), PROJECTION(45.,45.,1.)"},
      {"odd light model", 3,
       [](PlotFixture &, PlotOptions &p) {
         p.lightModel = 11;
       },
       ", AXESSTYLE(NONE), LIGHTMODEL(NONE), SCALING(UNCONSTRAINED), PROJECTION(45.,45.,1.)"},
      {"projection", 3,
       [](PlotFixture &, PlotOptions &p) {
         *p.orientation = {20, 10, 0.5};
       },
       ", AXESSTYLE(NONE), SCALING(UNCONSTRAINED), PROJECTION(10.,20.,.500000000000000000)"},
      {"3-D axes labels", 3,
       [](PlotFixture &f, PlotOptions &p) {
         p.axesLabels = f.New<AxesLabelSpec>();
         p.axesLabels->text[0] = f.Text("x");
         p.axesLabels->text[1] = f.Text("y");
         p.axesLabels->text[2] = f.Text("z");
         p.axesLabels->direction[2] = 1;
         p.orientation = nullptr;
       },
       ", AXESSTYLE(NONE), AXESLABELS(\"x\",\"y\",\"z\",HORIZONTAL,HORIZONTAL,VERTICAL), SCALING(UNCONSTRAINED)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlotFixture f(c.dimension);
    f.Points({f.Vertex(1, 2, 3)});
    c.change(f, f.plot->options);
    std::string form = f.NormalForm();
    // The title and the view come before the default object options.
    const char *marker = "LINESTYLE(1)";
    size_t at = form.find(marker);
    ASSERT_NE(at, std::string::npos) << form;
    std::string head = form.substr(0, form.find("GRIDSTYLE(RECTANGULAR)"));
    std::string tail = form.substr(at + strlen(marker));
    std::string expected = c.tail;
    std::string defaults = c.dimension == 3 ? ", AXESSTYLE(NONE), SCALING(UNCONSTRAINED), PROJECTION(45.,45.,1.)"
                                            : ", AXESSTYLE(NORMAL), SCALING(UNCONSTRAINED)";
    if (expected.empty()) expected = defaults;
    if (expected.rfind("TITLE", 0) == 0 || expected.rfind("VIEW", 0) == 0) {
      EXPECT_NE(head.find(", " + expected + ", "), std::string::npos) << form;
      EXPECT_EQ(tail, defaults) << form;
    } else {
      EXPECT_EQ(tail, expected) << form;
      EXPECT_EQ(head.find("TITLE"), std::string::npos) << form;
    }
  }
}

}  // namespace
namespace {

TEST(PlotNormalForm, AnimationWritesOnlyItsFrames) {
  PlotFixture f(2);
  f.plot->options.title = f.Text("dropped");
  gPlotConversion.animateSeen = true;
  f.Points({f.Vertex(0, 0)});
  PlotFrame *second = f.AddFrame();
  PlotObject *object = f.Paths(kObjectCurves, {{f.Vertex(1, 1), f.Vertex(2, 2)}}, second);
  object->options.lineStyle = 2;
  second->options.axesStyle = kAxesFrame;
  second->options.defaults.style = kStyleLine;
  // Each frame's options first; the zero ones (the first frame's axes style,
  // the object's style) inherit and are not written.
  EXPECT_EQ(f.NormalForm(),
            "ANIMATE([POINTS(Array(1..1, 1..2, [[0.,0.]], "
            "datatype = float[8], order = C_order))],[STYLE(LINE), AXESSTYLE(FRAME), "
            "CURVES(Array(1..2, 1..2, [[1.,1.],[2.,2.]], datatype = float[8], order = C_order),LINESTYLE(2))])");
}

TEST(PlotNormalForm, FrameScalingAndAxesStyleBackToInherited) {
  PlotFixture f(2);
  gPlotConversion.animateSeen = true;
  PlotFrame *second = f.AddFrame();
  f.frame->options.scaling = kScalingConstrained;
  f.frame->options.axesStyle = kAxesBoxed;
  f.Points({f.Vertex(0, 0)});
  f.Add(kObjectPoints, nullptr, second);  // no payload: nothing is written for it
  f.Points({});
  std::string form = f.NormalForm();
  EXPECT_NE(form.find("[AXESSTYLE(BOXED), SCALING(CONSTRAINED), POINTS("), std::string::npos) << form;
  // The second frame's zero options inherit and are not written.
  EXPECT_NE(form.find("],[])"),
            std::string::npos)
      << form;
}

TEST(PlotNormalForm, MissingVerticesAreNaN) {
  PlotFixture f(2);
  f.Points({f.Vertex(1, 2), nullptr});
  f.Paths(kObjectPolygons, {{f.Vertex(0, 0), nullptr, f.Vertex(1, 0)}, {f.Vertex(5, 5)}});
  std::string form = f.NormalForm();
  EXPECT_NE(form.find("POINTS(Array(1..2, 1..2, [[1.,2.],[HFloat(undefined),HFloat(undefined)]]"), std::string::npos)
      << form;
  EXPECT_NE(form.find("POLYGONS(Array(1..3, 1..2, [[0.,0.],[HFloat(undefined),HFloat(undefined)],[1.,0.]], "
                      "datatype = float[8], order = C_order),Array(1..1, 1..2, [[5.,5.]]"),
            std::string::npos)
      << form;
}

TEST(PlotNormalForm, GridMeshAndIsosurfacePayloads) {
  PlotFixture f(3);
  GridValues *grid = f.New<GridValues>(2);
  grid->rows = 1;
  grid->columns = 2;
  grid->present = reinterpret_cast<uint8_t *>(f.New<Word>());
  grid->present[0] = 1;
  grid->values[0] = 4;
  grid->values[1] = 99;  // not present
  PlotObject *g = f.Add(kObjectGrid, grid);
  g->xMin = 0, g->xMax = 1, g->yMin = -1, g->yMax = 2;
  MeshGrid *mesh = f.New<MeshGrid>(2);
  mesh->rows = 2;
  mesh->columns = 1;
  mesh->slots[0] = f.Vertex(1, 2, 3);
  f.Add(kObjectMesh, mesh);
  IsoGrid *iso = f.New<IsoGrid>(2);
  iso->n = 1, iso->m = 1, iso->l = 2;
  iso->values = reinterpret_cast<double *>(f.New<Word>(1));
  iso->values[0] = 7;
  iso->slots[1] = f.Vertex(1, 1, 1);
  iso->values[1] = 8;
  f.Add(kObjectIsosurface, iso);
  f.Add(5, nullptr);  // a kind that writes nothing
  std::string form = f.NormalForm();
  const char *nan = "HFloat(undefined)";
  std::string u(nan);
  for (const std::string &part :
       {"GRID(0. .. 1.,-1. .. 2.,Array(1..1, 1..2, [[4.," + u + "]], datatype = float[8], order = C_order))",
        "MESH(Array(1..2, 1..1, 1..3, [[[1.,2.,3.]],[[" + u + "," + u + "," + u +
            "]]], datatype = float[8], order = C_order))",
        "ISOSURFACE(Array(1..1, 1..1, 1..2, 1..4, [[[[" + u + "," + u + "," + u + "," + u +
            "],[1.,1.,1.,8.]]]], datatype = float[8], order = C_order))"})
    EXPECT_NE(form.find(part), std::string::npos) << part << "\n" << form;
}

TEST(PlotNormalForm, TextKeepsItsAlignment) {
  struct Case {
    int64_t alignment;
    const char *words;
  };
  const std::vector<Case> cases = {{0, ""},
                                   {kAlignAbove | kAlignRight, ",ALIGNABOVE,ALIGNRIGHT"},
                                   {kAlignBelow, ",ALIGNBELOW"},
                                   {kAlignLeft, ",ALIGNLEFT"}};
  for (const Case &c : cases) {
    PlotFixture f(2);
    PlotText *text = f.New<PlotText>();
    text->text = f.Text("hi");
    text->alignment = c.alignment;
    text->location = f.Vertex(1, 2);
    f.Add(kObjectText, text);
    std::string form = f.NormalForm();
    EXPECT_EQ(form.substr(0, form.find("), ") + 1), std::string("TEXT([1., 2.],\"hi\"") + c.words + ")") << form;
  }
  PlotFixture f(3);
  PlotText *text = f.New<PlotText>();
  text->text = f.Text("");
  text->expression = newFUNCTION(naminstall("typeset"), new2(DagTypeBits(EXPSEQ), naminstall("x")));
  text->location = f.Vertex(1, 2, 3);
  f.Add(kObjectText, text);
  std::string form = f.NormalForm();
  EXPECT_EQ(form.substr(0, form.find("), ") + 1), "TEXT([1., 2., 3.],typeset(x))") << form;
}

}  // namespace
namespace {

// The extents data as the visitor's owner lays it out.
struct Extents {
  double numericMax[3], numericMin[3];
  DAG exactMax[3], exactMin[3];
};

struct ExtentsFixture {
  explicit ExtentsFixture(int dimension) {
    record.dimension = dimension;
    for (int k = 0; k < 3; k++) {
      data.numericMax[k] = -9.9999999e307;
      data.numericMin[k] = 9.9999999e307;
      data.exactMax[k] = data.exactMin[k] = nullptr;
    }
  }
  void Exact(DAG x, DAG y, DAG z = nullptr) { AddExactVertexExtent(&record, x, y, z, &visitor); }
  std::string Range(int k) { return Print(data.exactMin[k]) + ".." + Print(data.exactMax[k]); }
  PlotRecord record{};
  Extents data;
  PlotPointVisitor visitor{AddNumericVertexExtent, AddExactVertexExtent, &data, "extents"};
};

TEST(PlotExtentsVisitor, NumericPointsSkipNonFiniteCoordinates) {
  ExtentsFixture f(3);
  const double nan = std::nan(""), inf = HUGE_VAL;
  AddNumericVertexExtent(&f.record, -5, nan, 2, &f.visitor);
  AddNumericVertexExtent(&f.record, -1, 3, -inf, &f.visitor);
  AddNumericVertexExtent(&f.record, inf, 4, 1, &f.visitor);
  EXPECT_EQ(f.data.numericMin[0], -5);
  EXPECT_EQ(f.data.numericMax[0], -1);
  EXPECT_EQ(f.data.numericMin[1], 3);
  EXPECT_EQ(f.data.numericMax[1], 4);
  EXPECT_EQ(f.data.numericMin[2], 1);
  EXPECT_EQ(f.data.numericMax[2], 2);
}

TEST(PlotExtentsVisitor, TwoDimensionsLeaveZAlone) {
  ExtentsFixture f(2);
  AddNumericVertexExtent(&f.record, 1, 2, 7, &f.visitor);
  EXPECT_EQ(f.data.numericMin[2], 9.9999999e307);
  f.Exact(ImmediateInt(1), ImmediateInt(2), ImmediateInt(9));
  EXPECT_EQ(f.data.exactMin[2], nullptr);
}

TEST(PlotExtentsVisitor, ExactVertices) {
  DAG undefined = UndefinedName();
  ExtentsFixture f(2);
  // A first vertex with an unusable coordinate is ignored whole.
  f.Exact(ImmediateInt(1), undefined);
  EXPECT_EQ(f.data.exactMin[0], nullptr);
  f.Exact(ImmediateInt(3), ImmediateInt(-4));
  // Later, the usable coordinates count one by one.
  f.Exact(ImmediateInt(1), undefined);
  f.Exact(naminstall("infinity"), ImmediateInt(2));
  f.Exact(builtin_test::Parse("1/2"), HardwareToSoftwareFloat(-4.5));
  EXPECT_EQ(f.Range(0), "1/2..3");
  EXPECT_EQ(f.Range(1), "-4.50000000000000000..2");
  // What is no number is never compared: the coordinates of a missing vertex
  // and symbolic bounds pass by.
  f.Exact(naminstall("x"), undefined);
  f.Exact(naminstall("FAIL"), builtin_test::Parse("y + 1"));
  f.Exact(ImmediateInt(7), naminstall("b"));
  EXPECT_EQ(f.Range(0), "1/2..7");
  EXPECT_EQ(f.Range(1), "-4.50000000000000000..2");
}

// An error raised inside the capture becomes its message; the caller's
// error names stay as they were.
TEST(PlotErrorCapture, KeepsTheMessage) {
  struct Case {
    const char *name;
    void (*raise)();
    std::string message;
  };
  const std::vector<Case> cases = {
      {"userror", [] { userror("invalid structure"); }, "invalid structure"},
      {"formatted", [] { _userror2("unknown element %s", "FOO"); }, "unknown element FOO"},
      {"capture call", [] { CapturePlotError("driver failed"); }, "driver failed"},
      {"long", [] { _userror2("%s", std::string(300, 'a').c_str()); }, std::string(kPlotMessageLimit, 'a')},
      {"none", [] {}, ""},
  };
  // The session's latest error stays what it was, whichever way the body ends.
  int failed = 0;
  CallTrappingErrors([](DAG) -> DAG { userror("earlier"); }, nullptr, &failed);
  ASSERT_EQ(failed, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    _ThreadLocalData *state = CurrentThreadState();
    DAG before = ReadErrorName(state->lasterrorName);
    ASSERT_NE(before, nullptr);
    bool finished = RunPlotCaptured(c.raise);
    EXPECT_EQ(finished, c.message.empty());
    if (!finished) {
      EXPECT_EQ(CapturedPlotMessage(), c.message);
    }
    EXPECT_EQ(ReadErrorName(state->lasterrorName), before);
  }
}

TEST(PlotErrorCapture, AnInterruptGoesOnOutwards) {
  _ThreadLocalData *state = CurrentThreadState();
  bool captured = false;
  int code = RunTrapped([&] {
    captured = !RunPlotCaptured([&] {
      state->ErrorKind = kErrorInterrupted;
      userror("interrupted");
    });
  });
  EXPECT_EQ(code, kJumpError);
  EXPECT_FALSE(captured);
  EXPECT_EQ(state->ErrorKind, kErrorInterrupted);
  state->ErrorKind = kErrorOrdinary;
}

TEST(PlotErrorCapture, CaptureCallOutsideACaptureRaises) {
  EXPECT_EQ(builtin_test::Raised([] { CapturePlotError("driver failed"); }), "driver failed");
}

TEST(PlotErrorCapture, ErrorNodeAndStoredMessage) {
  DAG node = PlotErrorNode(std::string(400, 'b').c_str());
  ASSERT_TRUE(IsType(node, ERROR));
  DAG sequence = DagOp(node, 1);
  ASSERT_TRUE(IsType(sequence, EXPSEQ));
  ASSERT_EQ(DagLength(sequence), 2u);
  ASSERT_TRUE(IsType(DagOp(sequence, 1), STRING));
  EXPECT_EQ(std::string(DagText(DagOp(sequence, 1))), std::string(kPlotMessageLimit, 'b'));
  StorePlotError(nullptr, "no plot device specified");
  EXPECT_STREQ(StoredPlotMessage(), "no plot device specified");
}

TEST(PlotErrorCapture, EntriesRefuseCallsFromInsideACallback) {
  PlotCallbackScope inside;
  for (DAG result : {NormalizePlot(EmptyExpseq, 2), PlotExtents(EmptyExpseq, 2)}) {
    ASSERT_TRUE(IsType(result, ERROR));
    EXPECT_STREQ(DagText(DagOp(DagOp(result, 1), 1)), kMsgPlotReentered);
  }
}

TEST(PlotExtentsEntry, RefusesOperandsThatAreNoCalls) {
  for (const char *operands : {"x", "5", "f[1]", "(a+b)(1)"}) {
    SCOPED_TRACE(operands);
    DAG result = PlotExtents(new2(DagTypeBits(EXPSEQ), builtin_test::Parse(operands)), 2);
    ASSERT_TRUE(IsType(result, ERROR));
    EXPECT_STREQ(DagText(DagOp(DagOp(result, 1), 1)), kMsgInvalidStructure);
  }
}

TEST(PlotExtentsEntry, NothingMeasuredIsAnEmptyPlot) {
  // The operands after ANIMATE are not measured; the raise comes after the capture.
  DAG operands = builtin_test::Args("ANIMATE([CURVES([[0, 0], [1, 1]])]), 5");
  EXPECT_EQ(builtin_test::Raised([&] { PlotExtents(operands, 2); }), kMsgEmptyPlot);
  EXPECT_EQ(builtin_test::Raised([&] { PlotExtents(EmptyExpseq, 3); }), kMsgEmptyPlot);
}

}  // namespace
namespace {

// Random plot structures as text: objects of every kind with list data
// (missing values among them) and options of every kind, at plot level, in
// objects and in animation frames.
class RandomPlot {
 public:
  explicit RandomPlot(uint32_t seed) : random_(seed) {}

  std::string Make(int dimension) {
    d_ = dimension;
    std::string out = d_ == 3 ? "PLOT3D(" : "PLOT(";
    bool animate = Pick(5) == 0;
    if (animate) {
      out += "ANIMATE(";
      int frames = 1 + Pick(3);
      for (int i = 0; i < frames; i++) {
        out += i > 0 ? ", [" : "[";
        out += Objects(1 + Pick(2));
        if (Pick(2) == 0) out += ", " + ObjectOption();
        if (Pick(3) == 0) out += ", " + PlotOption();
        out += "]";
      }
      out += ")";
    } else {
      out += Objects(1 + Pick(3));
    }
    for (int i = Pick(4); i > 0; i--) out += ", " + (Pick(2) == 0 ? ObjectOption() : PlotOption());
    return out + ")";
  }

 private:
  int Pick(int n) { return int(random_() % uint32_t(n)); }

  std::string Number() {
    switch (Pick(6)) {
      case 0: return std::to_string(Pick(21) - 10);
      case 1: return std::to_string(Pick(9) + 1) + "/" + std::to_string(Pick(7) + 2);
      case 2: return std::to_string(Pick(2001) - 1000) + ".25";
      case 3: return "HFloat(" + std::to_string(Pick(100)) + ".5)";
      default: return std::to_string(Pick(5));
    }
  }
  std::string Value() { return Pick(12) == 0 ? (Pick(2) ? "undefined" : "FAIL") : Number(); }
  std::string Vertex() {
    std::string v = "[" + Value() + ", " + Number();
    if (d_ == 3) v += ", " + Number();
    return v + "]";
  }
  std::string Vertices(int n) {
    std::string out = "[";
    for (int i = 0; i < n; i++) out += (i > 0 ? ", " : "") + Vertex();
    return out + "]";
  }

  std::string Objects(int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += (i > 0 ? ", " : "") + Object();
    return out;
  }

  std::string Object() {
    std::string out, options;
    for (int i = Pick(3); i > 0; i--) options += ", " + ObjectOption();
    switch (Pick(d_ == 3 ? 7 : 5)) {
      case 0: {
        out = "POINTS(";
        int n = 1 + Pick(4);
        for (int i = 0; i < n; i++) out += (i > 0 ? ", " : "") + Vertex();
        return out + options + ")";
      }
      case 1: case 2: {
        out = Pick(2) ? "CURVES(" : "POLYGONS(";
        int n = 1 + Pick(2);
        for (int i = 0; i < n; i++) out += (i > 0 ? ", " : "") + Vertices(2 + Pick(3));
        return out + options + ")";
      }
      case 3: {
        std::string where = "[" + Number() + ", " + Number() + (d_ == 3 ? ", " + Number() : "") + "]";
        const char *words[] = {"", ", ALIGNABOVE", ", ALIGNBELOW, ALIGNLEFT", ", ALIGNRIGHT"};
        return "TEXT(" + where + ", \"t" + std::to_string(Pick(9)) + "\"" + words[Pick(4)] + options + ")";
      }
      case 4: {
        int rows = 1 + Pick(3), columns = 1 + Pick(3);
        out = "GRID(0 .. " + std::to_string(1 + Pick(4)) + ", -1 .. " + std::to_string(Pick(3)) + ", [";
        for (int r = 0; r < rows; r++) {
          out += r > 0 ? ", [" : "[";
          for (int c = 0; c < columns; c++) out += (c > 0 ? ", " : "") + Value();
          out += "]";
        }
        return out + "]" + options + ")";
      }
      case 5: {
        int rows = 1 + Pick(3), columns = 1 + Pick(3);
        out = "MESH([";
        for (int r = 0; r < rows; r++) out += (r > 0 ? ", " : "") + Vertices(columns);
        return out + "]" + options + ")";
      }
      default: {
        out = "ISOSURFACE([[[";
        int l = 1 + Pick(2);
        for (int k = 0; k < l; k++)
          out += (k > 0 ? ", [" : "[") + Number() + ", " + Number() + ", " + Number() + ", " + Value() + "]";
        return out + "]]]" + options + ")";
      }
    }
  }

  std::string ObjectOption() {
    const char *styles[] = {"POINT", "LINE", "PATCH", "PATCHNOGRID", "HIDDEN", "CONTOUR", "PATCHCONTOUR"};
    const char *symbols[] = {"CROSS", "DIAMOND", "BOX", "CIRCLE", "POINT"};
    switch (Pick(12)) {
      case 0: return std::string("STYLE(") + styles[Pick(7)] + ")";
      case 1: return std::string("SYMBOL(") + symbols[Pick(5)] + ", " + std::to_string(1 + Pick(20)) + ")";
      case 2: return "LINESTYLE(" + std::to_string(1 + Pick(4)) + ")";
      case 3: return "THICKNESS(" + std::to_string(Pick(4)) + ")";
      case 4: return Pick(2) ? "GRIDSTYLE(TRIANGULAR)" : "GRIDSTYLE(RECTANGULAR)";
      case 5: return "COLOUR(RGB, " + Number() + ", 0, 1)";
      case 6: return "COLOUR(HUE, 0.5)";
      case 7: return Pick(2) ? "COLOUR(ZHUE)" : "COLOUR(ZGREYSCALE)";
      case 8: return "FONT(" + std::string(Pick(2) ? "HELVETICA" : "TIMES, BOLD") + ", " + std::to_string(8 + Pick(6)) + ")";
      case 9: return "LEGEND(\"l" + std::to_string(Pick(5)) + "\")";
      case 10: return Pick(2) ? "CONTOURS(" + std::to_string(1 + Pick(9)) + ")" : "CONTOURS([1, 2.5])";
      default: return "TRANSPARENCY(" + std::to_string(Pick(5)) + "/4)";
    }
  }

  std::string PlotOption() {
    const char *axes[] = {"BOXED", "FRAME", "NORMAL", "NONE", "DEFAULT"};
    switch (Pick(d_ == 3 ? 9 : 6)) {
      case 0: return "TITLE(\"T" + std::to_string(Pick(5)) + "\")";
      case 1: return std::string("AXESSTYLE(") + axes[Pick(5)] + ")";
      case 2: return Pick(2) ? "SCALING(CONSTRAINED)" : "SCALING(UNCONSTRAINED)";
      case 3: return d_ == 3 ? "AXESLABELS(\"x\", \"y\", \"z\", VERTICAL)" : "AXESLABELS(\"x\", \"y\", VERTICAL)";
      case 4: return d_ == 3 ? "VIEW(0 .. 1, DEFAULT, -1 .. 1)" : "VIEW(DEFAULT, -2 .. 2)";
      case 5: return d_ == 3 ? "AXESTICKS(3, [1, 2], [0 = \"a\"])" : "AXESTICKS([1, 2], [0 = \"a\", 1 = 1.5])";
      case 6: return "PROJECTION(" + std::to_string(Pick(90)) + ", " + std::to_string(Pick(90)) + ", 1)";
      case 7: return "LIGHT(" + std::to_string(Pick(90)) + ", 20, 1, 0.5, 0)";
      default: return "LIGHTMODEL(LIGHT_" + std::to_string(1 + Pick(4)) + ")";
    }
  }

  std::mt19937 random_;
  int d_ = 2;
};

// The ranges of a plot's record and of each of its frames.
std::string ConvertedRanges(DAG operands, int64_t dimension) {
  std::string out;
  MemoryArea *area = area_create(kAreaExtraWord, "plot test");
  std::string raised = builtin_test::Raised([&] {
    PlotLock lock;
    PlotRecord *plot = ConvertPlot(operands, dimension, area);
    char text[200];
    snprintf(text, sizeof text, "%.17g %.17g %.17g %.17g %.17g %.17g;", plot->xMin, plot->xMax, plot->yMin,
             plot->yMax, plot->zMin, plot->zMax);
    out += text;
    for (PlotFrame *f = plot->firstFrame; f != nullptr; f = f->next) {
      snprintf(text, sizeof text, " %.17g %.17g %.17g %.17g %.17g %.17g", f->xMin, f->xMax, f->yMin, f->yMax,
               f->zMin, f->zMax);
      out += text;
    }
  });
  area_dispose(area);
  return raised.empty() ? out : "error: " + raised;
}

TEST(PlotNormalFormRandom, IsIdempotentAndKeepsTheRanges) {
  RandomPlot generator(20261229);
  int normalised = 0;
  for (int i = 0; i < 300; i++) {
    int dimension = 2 + i % 2;
    std::string text = generator.Make(dimension);
    SCOPED_TRACE(text);
    DAG plot = builtin_test::Parse(text);
    ASSERT_TRUE(IsType(plot, FUNCTION));
    DAG operands = DagOp(plot, 2);
    DAG once = NormalizePlot(operands, dimension);
    if (IsType(once, ERROR)) continue;  // a refused combination (a 2-D style in 2-D ...)
    normalised++;
    DAG twice = NormalizePlot(once, dimension);
    ASSERT_FALSE(IsType(twice, ERROR)) << Print(twice) << "\n" << Print(once);
    EXPECT_EQ(Print(twice), Print(once));
    EXPECT_EQ(ConvertedRanges(once, dimension), ConvertedRanges(operands, dimension)) << Print(once);
  }
  // Most structures are valid: the property is tested on them, not skipped.
  EXPECT_GT(normalised, 200);
}

}  // namespace
