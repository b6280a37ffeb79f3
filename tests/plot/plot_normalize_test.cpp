// The plot normal form written from hand-built plot records, the extents
// visitor and the plot error capture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../builtins/builtin_test_support.h"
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
