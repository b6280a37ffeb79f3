// The normal form of a plot structure: the structure is converted into a
// plot record in a temporary area and written back as plot elements in one
// fixed form: coordinates packed into float[8] Arrays in C order, every option
// under its canonical name, options that repeat the inherited value left out.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "plot/plot.h"
#include "plot/plot_normalize_internal.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

static const char kPlotAreaName[] = "plot";

namespace {

// Option words by their codes; a code outside a table writes its fallback.
const char *const kGridStyleWords[] = {"DEFAULT", "TRIANGULAR", "RECTANGULAR"};
const char *const kStyleWords[] = {"DEFAULT", "HIDDEN", "PATCH", "PATCHNOGRID", "PATCHCONTOUR", "POINT", "LINE", "CONTOUR"};
const char *const kSymbolWords[] = {"DEFAULT", "CROSS", "DIAMOND", "BOX", "CIRCLE", "POINT"};
const char *const kAxesStyleWords[] = {"DEFAULT", "NONE", "BOXED", "FRAME", "NORMAL"};
const char *const kLightModelWords[] = {"NONE", "NONE", "USER", "LIGHT_1", "LIGHT_2", "LIGHT_3", "LIGHT_4"};
const char *const kColourWords[] = {nullptr, "XYZSHADING", "XYSHADING", "ZSHADING", "ZHUE",
                                    "ZGREYSCALE", "RGB", "HUE", "HSV", "NONE"};
// The plot-level line style a conversion starts from.
constexpr int64_t kInitialLineStyle = 1;
// Colours with at most this many values are written inline, longer ones as one Array.
constexpr int64_t kInlineColourValues = 3;

template <size_t N>
const char *WordOf(const char *const (&words)[N], int64_t code, const char *otherwise) {
  return code >= 0 && uint64_t(code) < N && words[code] != nullptr ? words[code] : otherwise;
}

// A sequence being built. It lives on the stack, so the node it holds is a
// root for the collector while elements are added.
class Elements {
 public:
  Elements() : seq_(newl2(1, DagTypeBits(EXPSEQ))) {}
  Elements(const Elements &) = delete;
  Elements &operator=(const Elements &) = delete;
  void Add(DAG x) {
    if (x != nullptr) seq_ = Append2(seq_, x);
  }
  void AddAll(DAG sequence) {
    for (Word i = 1; i < DagLength(sequence); i++) Add(DagOp(sequence, i));
  }
  DAG seq() const { return seq_; }

 private:
  DAG seq_;
};

DAG Call(const char *name, DAG arguments) { return newFUNCTION(naminstall(name), arguments); }
DAG Call1(const char *name, DAG a) { return Call(name, new2(DagTypeBits(EXPSEQ), a)); }
DAG Word1(const char *name, const char *word) { return Call1(name, naminstall(word)); }
DAG ListOf(DAG sequence) { return new2(DagTypeBits(LIST), sequence); }

DAG SoftwareFloat(double d) { return Simplify(HardwareToSoftwareFloat(d), 1, CurrentThreadState()); }
DAG Integer(int64_t n) { return Newint(n); }

// A float[8] Array in C order with lower bounds 1 and the given upper bounds;
// *data receives its element storage, last index fastest.
DAG NewHfarray(int dims, const int64_t *upper, double **data) {
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatypeCode = RTABLE_FLOAT64;
  settings.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false);
  settings.order = RTABLE_C;
  settings.numDims = dims;
  int64_t bounds[8];
  for (int k = 0; k < dims; k++) {
    bounds[2 * k] = 1;
    bounds[2 * k + 1] = upper[k];
  }
  DAG array = CreateRtable(&settings, nullptr, bounds, 0);
  *data = static_cast<double *>(RtableData(array));
  return array;
}

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Writes the d coordinates of a vertex, NaN in each for a missing one.
double *PutVertex(double *at, const PlotVertex *v, int d) {
  const double c[3] = {v != nullptr ? v->x : kMissing, v != nullptr ? v->y : kMissing,
                       v != nullptr ? v->z : kMissing};
  for (int k = 0; k < d; k++) *at++ = c[k];
  return at;
}

int DimensionOf(PlotRecord *plot) { return plot->dimension == 3 ? 3 : 2; }

// A label that reads as a number (as "%lg" reads it, in the C locale whatever
// LC_NUMERIC says) is written as that number.
DAG LabelValue(const char *label) {
  static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  const char *text = label != nullptr ? label : "";
  char *end = nullptr;
  double d = cLocale != nullptr ? strtod_l(text, &end, cLocale) : strtod(text, &end);
  if (end != text) return SoftwareFloat(d);
  return strinstall(text);
}

// The argument of CONTOURS or of one axis of AXESTICKS; null for a kind that
// is not written.
DAG TickSpecValue(const TickSpec *spec) {
  if (spec == nullptr) return nullptr;
  switch (spec->kind) {
    case kTicksCount:
      return Integer(spec->count);
    case kTicksPositions:
    case kTicksLabelled: {
      Elements items;
      for (int64_t i = 0; i < spec->count; i++) {
        DAG value = SoftwareFloat(spec->values[i]);
        if (spec->kind == kTicksLabelled)
          value = new3(DagTypeBits(EQUATION), value, LabelValue(spec->labels != nullptr ? spec->labels[i] : ""));
        items.Add(value);
      }
      return ListOf(items.seq());
    }
    default:
      return nullptr;
  }
}

DAG UpperCaseName(const char *text) {
  size_t n = strlen(text);
  char *upper = static_cast<char *>(alloca(n + 1));
  for (size_t i = 0; i < n; i++) upper[i] = (text[i] >= 'a' && text[i] <= 'z') ? char(text[i] - 'a' + 'A') : text[i];
  upper[n] = '\0';
  return naminstall(upper);
}

// FONT(FAMILY, size) or FONT(FAMILY, STYLE, size); null for a number that
// names no font of the plot.
DAG FontCall(PlotRecord *plot, int64_t number) {
  if (number < 1 || number > plot->fontCount || plot->fonts == nullptr) return nullptr;
  const PlotFont *font = plot->fonts[number - 1];
  if (font == nullptr || font->family == nullptr) return nullptr;
  Elements arguments;
  arguments.Add(UpperCaseName(font->family));
  if (font->style != nullptr && font->style[0] != '\0') arguments.Add(UpperCaseName(font->style));
  arguments.Add(Integer(font->size));
  return Call("FONT", arguments.seq());
}

DAG ColourCall(const PlotColour *colour) {
  Elements arguments;
  switch (colour->kind) {
    case kColourXYZShading: case kColourXYShading: case kColourZShading: case kColourZHue:
    case kColourZGreyscale: case kColourNone:
      arguments.Add(naminstall(kColourWords[colour->kind]));
      break;
    case kColourRGB: case kColourHue: case kColourHSV:
      arguments.Add(naminstall(kColourWords[colour->kind]));
      if (colour->count <= kInlineColourValues) {
        for (int64_t i = 0; i < colour->count; i++) arguments.Add(SoftwareFloat(colour->values[i]));
      } else {
        double *data;
        DAG array = NewHfarray(1, &colour->count, &data);
        memcpy(data, colour->values, size_t(colour->count) * sizeof(double));
        arguments.Add(array);
      }
      break;
    default:
      break;
  }
  return Call("COLOUR", arguments.seq());
}

bool HasText(const char *text) { return text != nullptr && text[0] != '\0'; }

// An object element: its data arguments followed by its options.
DAG ObjectElement(const char *name, PlotRecord *plot, PlotObject *object, Elements &arguments) {
  arguments.AddAll(WriteObjectOptions(plot, &object->options));
  return Call(name, arguments.seq());
}

DAG PathsElement(const char *name, PlotRecord *plot, PlotObject *object) {
  auto *set = static_cast<PathSet *>(object->payload);
  if (set == nullptr) return nullptr;
  int d = DimensionOf(plot);
  Elements arguments;
  for (PlotPath *path = set->first; path != nullptr; path = path->next) {
    int64_t upper[2] = {path->count, d};
    double *at;
    DAG array = NewHfarray(2, upper, &at);
    for (int64_t i = 0; i < path->count; i++) {
      int64_t slot = path->index[i];
      at = PutVertex(at, slot >= 0 && slot < set->vertexCount ? set->slots[slot] : nullptr, d);
    }
    arguments.Add(array);
  }
  return ObjectElement(name, plot, object, arguments);
}

}  // namespace

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

// An option left zero inherits from the level above: against a reference
// that differs, writing its DEFAULT word would only repeat the inheritance,
// and a second normalisation would then write what the first left out.
template <class T>
static bool Differs(T option, T reference) {
  return option != reference && option != 0;
}

DAG WriteObjectOptions(PlotRecord *plot, ObjectOptions *o) {
  static const ObjectOptions kNothingGiven{};
  const ObjectOptions *r = gPlotConversion.objectOptions;
  if (r == nullptr) r = &kNothingGiven;
  // At plot level a value is also written where it is not the one the
  // conversion starts from (a DEFAULT given there), or it would come back as that.
  bool plotLevel = o == &plot->options.defaults;
  auto written = [plotLevel](int64_t option, int64_t reference, int64_t initial) {
    return Differs(option, reference) || (plotLevel && option != initial);
  };
  Elements out;
  if (HasText(o->name)) out.Add(Call1("NAME", strinstall(o->name)));
  if (written(o->gridStyle, r->gridStyle, kGridStyleRectangular))
    out.Add(Word1("GRIDSTYLE", WordOf(kGridStyleWords, o->gridStyle, "DEFAULT")));
  if (o->colour != nullptr) out.Add(ColourCall(o->colour));
  if (written(o->style, r->style, kStylePatch)) out.Add(Word1("STYLE", WordOf(kStyleWords, o->style, "DEFAULT")));
  if (o->contours != nullptr) {
    DAG value = TickSpecValue(o->contours);
    if (value != nullptr) out.Add(Call1("CONTOURS", value));
  }
  if (Differs(o->symbol, r->symbol))
    out.Add(Call("SYMBOL", new3(DagTypeBits(EXPSEQ), naminstall(WordOf(kSymbolWords, o->symbol, "DEFAULT")),
                                Integer(o->symbolSize))));
  if (written(o->lineStyle, r->lineStyle, kInitialLineStyle)) out.Add(Call1("LINESTYLE", Integer(o->lineStyle)));
  if (Differs(o->thickness, r->thickness)) out.Add(Call1("THICKNESS", Integer(o->thickness)));
  if (Differs(o->font, r->font)) out.Add(FontCall(plot, o->font));
  if (plot->options.legendFlag != 0 && HasText(o->legend) && strcmp(o->legend, kHiddenLegendText) != 0)
    out.Add(Call1("LEGEND", strinstall(o->legend)));
  // Below the plot level a zero transparency is the inherited one, not a value.
  if (o->transparency > 0 || (plotLevel && o->transparency == 0))
    out.Add(Call1("TRANSPARENCY", SoftwareFloat(double(o->transparency))));
  return out.seq();
}

DAG WritePlotOptions(PlotRecord *plot, PlotOptions *p) {
  bool frame = p != &plot->options;
  bool threeD = DimensionOf(plot) == 3;
  Elements out;
  if (HasText(p->title)) {
    DAG font = p->titleFont != 0 ? FontCall(plot, p->titleFont) : nullptr;
    DAG text = strinstall(p->title);
    out.Add(font != nullptr ? Call("TITLE", new3(DagTypeBits(EXPSEQ), text, font)) : Call1("TITLE", text));
  }
  if (p->view != nullptr) {
    const PlotView *v = p->view;
    const double lo[3] = {v->xMin, v->yMin, v->zMin}, hi[3] = {v->xMax, v->yMax, v->zMax};
    const int64_t given[3] = {v->xGiven, v->yGiven, v->zGiven};
    Elements axes;
    for (int k = 0; k < DimensionOf(plot); k++)
      axes.Add(given[k] ? new3(DagTypeBits(RANGE), SoftwareFloat(lo[k]), SoftwareFloat(hi[k])) : naminstall("DEFAULT"));
    out.Add(Call("VIEW", axes.seq()));
  }
  out.AddAll(WriteObjectOptions(plot, &p->defaults));
  // A frame's zero axes style and scaling inherit, and are left out: written
  // as DEFAULT they would depend on the options beside an ANIMATE, which are
  // not written. The plot level never starts at 0: a DEFAULT given there is
  // written as such (for the scaling, UNCONSTRAINED would change it).
  if (p->axesStyle != 0 || !frame)
    out.Add(Word1("AXESSTYLE", WordOf(kAxesStyleWords, p->axesStyle, "DEFAULT")));
  if (threeD) {
    if (const PlotLight *a = p->ambientLights)
      out.Add(Call("AMBIENTLIGHT", new4(DagTypeBits(EXPSEQ), SoftwareFloat(a->red), SoftwareFloat(a->green),
                                        SoftwareFloat(a->blue))));
    if (const PlotLight *l = p->lights) {
      Elements arguments;
      for (double d : {l->phi, l->theta, l->red, l->green, l->blue}) arguments.Add(SoftwareFloat(d));
      out.Add(Call("LIGHT", arguments.seq()));
    }
    if (p->lightModel != 0) out.Add(Word1("LIGHTMODEL", WordOf(kLightModelWords, p->lightModel, "NONE")));
  }
  if (const AxesLabelSpec *labels = p->axesLabels) {
    Elements arguments;
    bool vertical = false;
    for (int k = 0; k < DimensionOf(plot); k++) {
      arguments.Add(strinstall(labels->text[k] != nullptr ? labels->text[k] : ""));
      vertical = vertical || labels->direction[k] == 1;
    }
    if (p->axesLabelsFont != 0) arguments.Add(FontCall(plot, p->axesLabelsFont));
    if (vertical)
      for (int k = 0; k < DimensionOf(plot); k++)
        arguments.Add(naminstall(labels->direction[k] == 1 ? "VERTICAL" : "HORIZONTAL"));
    out.Add(Call("AXESLABELS", arguments.seq()));
  }
  if (const AxesTicks *ticks = p->ticks) {
    Elements arguments;
    bool complete = true;
    for (int k = 0; k < DimensionOf(plot) && complete; k++) {
      DAG value = TickSpecValue(ticks->axis[k]);
      if (value == nullptr) complete = false;
      arguments.Add(value);
    }
    if (complete) {
      if (p->ticksFont != 0) arguments.Add(FontCall(plot, p->ticksFont));
      out.Add(Call("AXESTICKS", arguments.seq()));
    }
  }
  if (p->scaling != 0 || !frame)
    out.Add(Word1("SCALING", p->scaling == kScalingDefault       ? "DEFAULT"
                             : p->scaling == kScalingConstrained ? "CONSTRAINED"
                                                                 : "UNCONSTRAINED"));
  if (threeD && p->orientation != nullptr) {
    const PlotOrientation *o = p->orientation;
    out.Add(Call("PROJECTION", new4(DagTypeBits(EXPSEQ), SoftwareFloat(o->phi), SoftwareFloat(o->theta),
                                    SoftwareFloat(o->projection))));
  }
  return out.seq();
}

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------

DAG NormalizeGrid(PlotRecord *plot, PlotObject *object) {
  auto *grid = static_cast<GridValues *>(object->payload);
  if (grid == nullptr) return nullptr;
  Elements arguments;
  arguments.Add(new3(DagTypeBits(RANGE), SoftwareFloat(object->xMin), SoftwareFloat(object->xMax)));
  arguments.Add(new3(DagTypeBits(RANGE), SoftwareFloat(object->yMin), SoftwareFloat(object->yMax)));
  int64_t upper[2] = {grid->rows, grid->columns};
  double *at;
  DAG array = NewHfarray(2, upper, &at);
  for (int64_t i = 0; i < grid->rows * grid->columns; i++)
    at[i] = grid->present != nullptr && grid->present[i] ? grid->values[i] : kMissing;
  arguments.Add(array);
  return ObjectElement("GRID", plot, object, arguments);
}

DAG NormalizeMesh(PlotRecord *plot, PlotObject *object) {
  auto *mesh = static_cast<MeshGrid *>(object->payload);
  if (mesh == nullptr) return nullptr;
  int64_t upper[3] = {mesh->rows, mesh->columns, 3};
  double *at;
  DAG array = NewHfarray(3, upper, &at);
  for (int64_t i = 0; i < mesh->rows * mesh->columns; i++) at = PutVertex(at, mesh->slots[i], 3);
  Elements arguments;
  arguments.Add(array);
  return ObjectElement("MESH", plot, object, arguments);
}

DAG NormalizePoints(PlotRecord *plot, PlotObject *object) {
  auto *points = static_cast<PointTable *>(object->payload);
  if (points == nullptr) return nullptr;
  int d = DimensionOf(plot);
  int64_t upper[2] = {points->count, d};
  double *at;
  DAG array = NewHfarray(2, upper, &at);
  for (int64_t i = 0; i < points->count; i++) at = PutVertex(at, points->slots[i], d);
  Elements arguments;
  arguments.Add(array);
  return ObjectElement("POINTS", plot, object, arguments);
}

DAG NormalizeCurves(PlotRecord *plot, PlotObject *object) { return PathsElement("CURVES", plot, object); }

DAG NormalizePolygons(PlotRecord *plot, PlotObject *object) { return PathsElement("POLYGONS", plot, object); }

DAG NormalizeIsosurface(PlotRecord *plot, PlotObject *object) {
  auto *iso = static_cast<IsoGrid *>(object->payload);
  if (iso == nullptr) return nullptr;
  int64_t upper[4] = {iso->n, iso->m, iso->l, 4};
  double *at;
  DAG array = NewHfarray(4, upper, &at);
  for (int64_t i = 0; i < iso->n * iso->m * iso->l; i++) {
    const PlotVertex *v = iso->slots[i];
    at = PutVertex(at, v, 3);
    *at++ = v != nullptr && iso->values != nullptr ? iso->values[i] : kMissing;
  }
  Elements arguments;
  arguments.Add(array);
  return ObjectElement("ISOSURFACE", plot, object, arguments);
}

DAG NormalizeText(PlotRecord *plot, PlotObject *object) {
  auto *text = static_cast<PlotText *>(object->payload);
  if (text == nullptr) return nullptr;
  const PlotVertex *v = text->location;
  const double c[3] = {v != nullptr ? v->x : kMissing, v != nullptr ? v->y : kMissing, v != nullptr ? v->z : kMissing};
  Elements location;
  for (int k = 0; k < DimensionOf(plot); k++) location.Add(SoftwareFloat(c[k]));
  Elements arguments;
  arguments.Add(ListOf(location.seq()));
  // A text given as an expression keeps it: its text word is empty.
  arguments.Add(text->expression != nullptr ? text->expression : strinstall(text->text != nullptr ? text->text : ""));
  if (text->alignment & kAlignAbove) arguments.Add(naminstall("ALIGNABOVE"));
  else if (text->alignment & kAlignBelow) arguments.Add(naminstall("ALIGNBELOW"));
  if (text->alignment & kAlignLeft) arguments.Add(naminstall("ALIGNLEFT"));
  else if (text->alignment & kAlignRight) arguments.Add(naminstall("ALIGNRIGHT"));
  return ObjectElement("TEXT", plot, object, arguments);
}

// ---------------------------------------------------------------------------
// The whole plot
// ---------------------------------------------------------------------------

static DAG NormalizeObject(PlotRecord *plot, PlotObject *object) {
  switch (object->kind) {
    case kObjectGrid: return NormalizeGrid(plot, object);
    case kObjectMesh: return NormalizeMesh(plot, object);
    case kObjectPoints: return NormalizePoints(plot, object);
    case kObjectCurves: return NormalizeCurves(plot, object);
    case kObjectText: return NormalizeText(plot, object);
    case kObjectPolygons: return NormalizePolygons(plot, object);
    case kObjectIsosurface: return NormalizeIsosurface(plot, object);
    default: return nullptr;
  }
}

DAG WriteNormalForm(PlotRecord *plot) {
  bool animated = gPlotConversion.animateSeen;
  gPlotConversion.objectOptions = &plot->options.defaults;
  gPlotConversion.plotOptions = &plot->options;
  Elements frames;
  DAG last = EmptyExpseq;
  // A frame's options go in front of its objects: an object option after an
  // object of an ANIMATE list is also copied into that object, which would
  // overwrite the object's own options. They are compared with nothing
  // given, so the frame's default object options are written at all.
  ObjectOptions nothingGiven{};
  for (PlotFrame *frame = plot->firstFrame; frame != nullptr; frame = frame->next) {
    Elements elements;
    if (animated) {
      gPlotConversion.objectOptions = &nothingGiven;
      elements.AddAll(WritePlotOptions(plot, &frame->options));
    }
    gPlotConversion.objectOptions = &frame->options.defaults;
    for (PlotObject *object = frame->firstObject; object != nullptr; object = object->next)
      elements.Add(NormalizeObject(plot, object));
    if (animated) frames.Add(ListOf(elements.seq()));
    last = elements.seq();
    gPlotConversion.plotOptions = &frame->options;
  }
  if (animated) return new2(DagTypeBits(EXPSEQ), Call("ANIMATE", frames.seq()));
  Elements result;
  result.AddAll(last);
  result.AddAll(WritePlotOptions(plot, &plot->options));
  return result.seq();
}

namespace {

struct NormalizeCall {
  DAG operands;
  int64_t dimension;
  MemoryArea *area;
  DAG result;
};

void ConvertAndWrite(void *p) {
  auto *call = static_cast<NormalizeCall *>(p);
  call->result = WriteNormalForm(ConvertPlot(call->operands, call->dimension, call->area));
}

// The temporary area goes back to the pool on every way out.
struct AreaHolder {
  MemoryArea *area;
  ~AreaHolder() {
    if (area != nullptr) area_dispose(area);
  }
};

}  // namespace

DAG NormalizePlot(DAG operands, int64_t dimension) {
  PlotLock lock;
  if (!lock.held()) return PlotErrorNode(kMsgPlotReentered);
  AreaHolder holder{area_create(kAreaExtraWord, kPlotAreaName)};
  if (holder.area == nullptr) return PlotErrorNode(kMsgPlotNoArea);
  NormalizeCall call{operands, dimension, holder.area, nullptr};
  if (!RunPlotCaptured(ConvertAndWrite, &call)) {
    if (strcmp(CapturedPlotMessage(), kMsgEmptyPlot) == 0) return operands;
    return PlotErrorNode(CapturedPlotMessage());
  }
  return call.result;
}
