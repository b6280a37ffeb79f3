// Plot records: their allocation and default values, the element table that
// routes every operand of a PLOT or PLOT3D structure to its handler, the
// conversion itself and the axis ranges of the plot and of its frames.
#include <cmath>
#include <cstring>

#include "plot/plot.h"
#include "plot/plot_internal.h"
#include "eval/errors.h"
#include "store/heap.h"

// A range narrower than this is widened (it would give no usable scale).
constexpr double kDegenerateWidth = 1e-14;
// The plot's ranges get this fraction of their width as margins on each side.
constexpr double kRangeMargin = 0.02;
// Wider ranges than this cannot be scaled without overflowing.
constexpr double kLargestRangeWidth = 9.9999999e307;
// Plot-level defaults.
constexpr double kDefaultTheta = 45.0, kDefaultPhi = 45.0, kDefaultProjection = 1.0;
constexpr int64_t kDefaultTickSubdivisions = 5;
constexpr int64_t kDefaultSymbolSize = 10;
constexpr int64_t kDefaultLineStyle = 1;
constexpr float kTransparencyNotSet = -1.0f;
// The default colour record's size: room for one RGB colour, so that it can
// be read like any single-colour record.
constexpr int64_t kDefaultColourWords = 5;

const char kMsgInvalidStructure[] = "invalid structure";
constexpr const char *kMsgUnknownElement = "unknown element %s";
const char kMsgEmptyPlot[] = "empty plot";
constexpr const char *kMsgRangeTooLarge[3] = {"plot X-range is too large", "plot Y-range is too large",
                                              "plot Z-range is too large"};

PlotConversionState gPlotConversion;

// The record that NewPlotRecord initialises when it is given no area.
static PlotRecord StaticPlotRecord;

// ---------------------------------------------------------------------------
// The element table
// ---------------------------------------------------------------------------

template <class F>
static void *Handler(F *f) {
  return reinterpret_cast<void *>(f);
}

static const PlotElementRow TopLevelRows[] = {
    {"ANIMATE", Handler(ParseAnimateElement)},
    {"FUNCTION", Handler(PlotIgnoredElement)},
    {"FRAMESCALING", Handler(PlotFrameScalingOption)},
    {nullptr, nullptr},
};
static const PlotElementRow ObjectRows[] = {
    {"CURVES", Handler(ParseCurvesObject)},   {"GRID", Handler(ParseGridObject)},
    {"ISOSURFACE", Handler(ParseIsosurfaceObject)}, {"MESH", Handler(ParseMeshObject)},
    {"POINTS", Handler(ParsePointsObject)},   {"POLYGONS", Handler(ParsePolygonsObject)},
    {"TEXT", Handler(ParseTextObject)},       {"INTERFACE_TEXT", Handler(ParseTextObject)},
    {nullptr, nullptr},
};
static const PlotElementRow PlotOptionRows[] = {
    {"AMBIENTLIGHT", Handler(PlotAmbientLightOption)},
    {"AXESLABELS", Handler(PlotAxesLabelsOption)},
    {"AXESSTYLE", Handler(PlotAxesStyleOption)},
    {"AXESTICKS", Handler(PlotAxesTicksOption)},
    {"COLOR", Handler(ParsePlotColourOption)},
    {"COLOUR", Handler(ParsePlotColourOption)},
    {"FUNCTION", Handler(PlotIgnoredElement)},
    {"LIGHT", Handler(PlotLightOption)},
    {"LIGHTMODEL", Handler(PlotLightModelOption)},
    {"PROJECTION", Handler(PlotProjectionOption)},
    {"SCALING", Handler(PlotScalingOption)},
    {"TITLE", Handler(PlotTitleOption)},
    {"VIEW", Handler(PlotViewOption)},
    {"_AXIS", Handler(PlotIgnoredElement)},
    {"_AXISCOORDINATES", Handler(PlotIgnoredElement)},
    {"_LEGENDSTYLE", Handler(PlotIgnoredElement)},
    {"_ATTRIBUTE", Handler(PlotIgnoredElement)},
    {"_CAPTION", Handler(PlotCaptionOption)},
    {"ORIENTATION", Handler(PlotOrientationOption)},
    {nullptr, nullptr},
};
static const PlotElementRow ObjectOptionRows[] = {
    {"NAME", Handler(PlotNameOption)},
    {"GRIDSTYLE", Handler(PlotGridStyleOption)},
    {"STYLE", Handler(PlotStyleOption)},
    {"LINESTYLE", Handler(PlotLineStyleOption)},
    {"SYMBOL", Handler(PlotSymbolOption)},
    {"THICKNESS", Handler(PlotThicknessOption)},
    {"FONT", Handler(PlotFontOption)},
    {"CONTOURS", Handler(PlotContoursOption)},
    {"LEGEND", Handler(PlotLegendOption)},
    {"TRANSPARENCY", Handler(PlotTransparencyOption)},
    {"_GLOSSINESS", Handler(PlotGlossinessOption)},
    {"_VIEWPOINT", Handler(PlotIgnoredElement)},
    {"ROOT", Handler(PlotIgnoredElement)},
    {"_HOVERCONTENT", Handler(PlotIgnoredElement)},
    {"_ATTRIBUTE", Handler(PlotIgnoredElement)},
    {nullptr, nullptr},
};
static const PlotElementRow *const SectionRows[] = {TopLevelRows, ObjectRows, PlotOptionRows, ObjectOptionRows};

const PlotElementRow *FindPlotElement(PlotElementSection section, const char *name) {
  if (unsigned(section) > unsigned(kSectionObjectOption) || name == nullptr) return nullptr;
  for (const PlotElementRow *row = SectionRows[section]; row->name != nullptr; row++)
    if (strcmp(row->name, name) == 0) return row;
  return nullptr;
}

static PlotOptionHandler OptionHandler(const PlotElementRow *row) {
  return reinterpret_cast<PlotOptionHandler>(row->handler);
}
static PlotObjectParser ObjectParser(const PlotElementRow *row) {
  return reinterpret_cast<PlotObjectParser>(row->handler);
}

bool ApplyObjectOptionCall(PlotRecord *plot, DAG call) {
  if (!IsType(call, FUNCTION) || !IsType(DagOp(call, 1), NAME)) return false;
  DAG head = DagOp(call, 1);
  const PlotElementRow *row = FindPlotElement(kSectionObjectOption, DagText(head));
  if (row == nullptr) return false;
  OptionHandler(row)(plot, PlotCallArguments(call), head, DagText(head));
  return true;
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

Word *PlotAlloc(PlotRecord *plot, int64_t words) {
  Word *block = plot->area == nullptr ? nullptr : WordAlloc(plot->area, words);
  if (block == nullptr) RaiseStoreError(kMsgOutOfMemory);
  return block;
}

char *CopyPlotText(PlotRecord *plot, const char *text, size_t n) {
  char *copy = reinterpret_cast<char *>(PlotAlloc(plot, int64_t(n / sizeof(Word) + 1)));
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

void AppendPlotObject(PlotRecord *plot, PlotObject *object) {
  PlotFrame *frame = plot->currentFrame;
  if (frame->lastObject != nullptr)
    frame->lastObject->next = object;
  else
    frame->firstObject = object;
  frame->lastObject = object;
}

static void InitPlotDefaults(PlotRecord *plot, int64_t dimension) {
  plot->dimension = dimension;
  plot->frameCount = 1;
  PlotOptions *options = &plot->options;
  options->tickSubdivisions = kDefaultTickSubdivisions;
  options->scaling = kScalingUnconstrained;
  options->projectionKind = kProjectionUnset;
  options->axesStyle = dimension == 3 ? kAxesNone : kAxesNormal;
  options->defaults.symbolSize = kDefaultSymbolSize;
  options->defaults.lineStyle = kDefaultLineStyle;
  options->defaults.transparency = kTransparencyNotSet;
  options->defaults.gridStyle = kGridStyleRectangular;
  options->defaults.style = kStylePatch;
  gPlotConversion.fontCapacity = 0;
  gPlotConversion.fontSources = nullptr;
  gPlotConversion.plotOptions = options;
  gPlotConversion.objectOptions = &options->defaults;
}

PlotRecord *NewPlotRecord(int64_t dimension, MemoryArea *area) {
  if (area == nullptr) {
    StaticPlotRecord = PlotRecord{};
    InitPlotDefaults(&StaticPlotRecord, dimension);
    return &StaticPlotRecord;
  }
  Word *words = WordAlloc(area, sizeof(PlotRecord) / sizeof(Word));
  if (words == nullptr) RaiseStoreError(kMsgOutOfMemory);
  PlotRecord *plot = reinterpret_cast<PlotRecord *>(words);
  plot->area = area;
  plot->dimension = dimension;
  PlotOrientation *orientation =
      reinterpret_cast<PlotOrientation *>(PlotAlloc(plot, sizeof(PlotOrientation) / sizeof(Word)));
  *orientation = {kDefaultTheta, kDefaultPhi, kDefaultProjection};
  plot->options.orientation = orientation;
  PlotFrame *frame = reinterpret_cast<PlotFrame *>(PlotAlloc(plot, sizeof(PlotFrame) / sizeof(Word)));
  plot->firstFrame = frame;
  plot->currentFrame = frame;
  PlotColour *colour = reinterpret_cast<PlotColour *>(PlotAlloc(plot, kDefaultColourWords));
  colour->kind = dimension == 3 ? kColourXYZShading : kColourNone;
  plot->options.defaults.colour = colour;
  InitPlotDefaults(plot, dimension);
  return plot;
}

// ---------------------------------------------------------------------------
// Ranges
// ---------------------------------------------------------------------------

void WidenPlotRange(double *lo, double *hi) {
  if (!(fabs(*hi - *lo) < kDegenerateWidth)) return;
  if (kDegenerateWidth + fabs(*lo) > 1) {
    *lo -= 1;
    *hi += 1;
  } else if (*hi == *lo && *hi == 0) {
    *lo = -1;
    *hi = 1;
  } else {
    *lo -= fabs(*lo) * 0.5;
    *hi += fabs(*hi) * 0.5;
  }
}

// Ranges are six doubles in the order x-min, x-max, y-min, y-max, z-min,
// z-max, as they open the plot, frame and object records.
static void CopyRanges(double *to, const double *from) { memcpy(to, from, 6 * sizeof(double)); }

static void UniteRanges(double *into, const double *with) {
  for (int axis = 0; axis < 3; axis++) {
    into[2 * axis] = fmin(into[2 * axis], with[2 * axis]);
    into[2 * axis + 1] = fmax(into[2 * axis + 1], with[2 * axis + 1]);
  }
}

static void WidenRanges(double *ranges) {
  for (int axis = 0; axis < 3; axis++) WidenPlotRange(&ranges[2 * axis], &ranges[2 * axis + 1]);
}

// The axes of a view that were not given take these ranges.
static void FillView(PlotView *view, const double *ranges) {
  double *lower = &view->xMin, *upper = &view->xMax;
  const int64_t *given = &view->xGiven;
  for (int axis = 0; axis < 3; axis++) {
    if (given[axis] != 0) continue;
    lower[axis] = ranges[2 * axis];
    upper[axis] = ranges[2 * axis + 1];
  }
}

void SetPlotRanges(PlotRecord *plot) {
  PlotFrame *first = plot->firstFrame;
  while (first != nullptr && first->firstObject == nullptr) first = first->next;
  if (first == nullptr) userror(kMsgEmptyPlot);
  double *ranges = &plot->xMin;
  CopyRanges(ranges, &first->firstObject->xMin);
  for (PlotFrame *frame = first; frame != nullptr; frame = frame->next)
    for (PlotObject *object = frame->firstObject; object != nullptr; object = object->next)
      UniteRanges(ranges, &object->xMin);
  WidenRanges(ranges);
  for (int axis = 0; axis < 3; axis++) {
    double &lo = ranges[2 * axis], &hi = ranges[2 * axis + 1];
    lo -= kRangeMargin * (hi - lo);
    hi += kRangeMargin * (hi - lo);
  }
  // A width that is not finite (an overflowed margin, an infinite or NaN end)
  // cannot be scaled either.
  for (int axis = 0; axis < 3; axis++)
    if (!(ranges[2 * axis + 1] - ranges[2 * axis] <= kLargestRangeWidth)) userror(kMsgRangeTooLarge[axis]);
  for (PlotFrame *frame = plot->firstFrame; frame != nullptr; frame = frame->next) {
    if (frame->firstObject == nullptr) {
      CopyRanges(&frame->xMin, ranges);
      continue;
    }
    CopyRanges(&frame->xMin, &frame->firstObject->xMin);
    for (PlotObject *object = frame->firstObject->next; object != nullptr; object = object->next)
      UniteRanges(&frame->xMin, &object->xMin);
    WidenRanges(&frame->xMin);
    if (frame->options.view != nullptr) FillView(frame->options.view, &frame->xMin);
  }
  if (plot->options.view != nullptr) FillView(plot->options.view, ranges);
}

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------

void ConvertPlotOperand(PlotRecord *plot, DAG operand) {
  DAG head = IsType(operand, FUNCTION) ? DagOp(operand, 1) : nullptr;
  bool indexed = IsType(head, TABLEREF) && IsType(DagOp(head, 1), NAME);
  if (!indexed && !IsType(head, NAME)) userror(kMsgInvalidStructure);
  DAG name = indexed ? DagOp(head, 1) : head;
  const char *text = DagText(name);
  DAG arguments = PlotCallArguments(operand);
  const PlotElementRow *row;
  if (!indexed) {
    if ((row = FindPlotElement(kSectionTopLevel, text)) != nullptr) {
      OptionHandler(row)(plot, arguments, head, text);
      return;
    }
    if (!gPlotConversion.animateSeen && (row = FindPlotElement(kSectionObject, text)) != nullptr) {
      ObjectParser(row)(plot, arguments, nullptr);
      return;
    }
  }
  if ((row = FindPlotElement(kSectionPlotOption, text)) != nullptr) {
    OptionHandler(row)(plot, indexed ? operand : arguments, head, text);
    return;
  }
  if (!indexed && (row = FindPlotElement(kSectionObjectOption, text)) != nullptr) {
    OptionHandler(row)(plot, arguments, head, text);
    return;
  }
  _userror2(kMsgUnknownElement, text);
}

PlotRecord *ConvertPlot(DAG operands, int64_t dimension, MemoryArea *area) {
  PlotLock lock;
  lock.RequireHeld();
  gPlotConversion.animateSeen = false;
  gPlotConversion.lastObject = nullptr;
  if (area == nullptr) RaiseStoreError(kMsgOutOfMemory);
  PlotRecord *plot = NewPlotRecord(dimension, area);
  for (int64_t i = 1, n = PlotArgCount(operands); i <= n; i++) ConvertPlotOperand(plot, PlotArg(operands, i));
  SetPlotRanges(plot);
  return plot;
}
