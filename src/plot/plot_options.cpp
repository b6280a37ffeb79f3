// The handlers of plot options and object options: each checks its arguments
// and stores a canonical code or record into the current option block; also
// the FONT arguments (with the plot's font table) and the tick and contour
// arguments that several options share.
#include <cmath>
#include <strings.h>

#include "plot/plot.h"
#include "plot/plot_internal.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "platform/c_locale.h"

// Fonts get this size unless their FONT call names one.
constexpr int64_t kDefaultFontSize = 12;
// A symbol gets this size unless its option names one.
constexpr int64_t kDefaultSymbolSize = 10;
// Room for one "%5g" label of a single-precision value.
constexpr size_t kTickLabelBuffer = 32;
// A projection value this close to 1 is the orthogonal projection.
constexpr double kOrthogonalProjectionTolerance = 0.001;
// The font table grows to 2 x capacity + this many entries.
constexpr int64_t kFontTableGrowth = 6;
// A THICKNESS float must round to a value below this (2^63).
constexpr double kThicknessLimit = 9223372036854775808.0;

// The messages of the options.
constexpr const char *kMsgNameForm = "NAME must be a string";
constexpr const char *kMsgGridStyleForm = "GRIDSTYLE argument must be a NAME";
constexpr const char *kMsgGridStyleValue = "invalid GRIDSTYLE argument %s";
constexpr const char *kMsgStyleForm = "STYLE argument must be a NAME";
constexpr const char *kMsgStyleValue = "invalid STYLE argument %s";
constexpr const char *kMsgStyle2D = "invalid STYLE for 2D plotting ";
constexpr const char *kMsgLineStyleForm = "LINESTYLE argument must be an integer";
constexpr const char *kMsgSymbolName = "name expected for SYMBOL";
constexpr const char *kMsgSymbolValue = "invalid SYMBOL %s";
constexpr const char *kMsgSymbolForm = "name and size expected for SYMBOL";
constexpr const char *kMsgSymbolSize = "posint expected for SYMBOL size";
constexpr const char *kMsgThicknessForm = "THICKNESS argument must be non-negative numeric";
constexpr const char *kMsgFontSpec = "invalid FONT specification";
constexpr const char *kMsgContours2D = "CONTOURS invalid in 2D plotting";
constexpr const char *kMsgContoursForm = "CONTOURS take exactly one parameter";
constexpr const char *kMsgTickParameter = "invalid %s parameter";
constexpr const char *kMsgLegendForm = "symbol expected for LEGEND option";
constexpr const char *kMsgTransparencyForm = "TRANSPARENCY plot option takes exactly one parameter";
constexpr const char *kMsgTransparencyValue = "numeric value expected for TRANSPARENCY plot option";
constexpr const char *kMsgGlossinessForm = "_GLOSSINESS plot option takes exactly one parameter";
constexpr const char *kMsgGlossinessValue = "numeric value expected for _GLOSSINESS plot option";
constexpr const char *kMsgTitleForm = "TITLE must be a name or string";
constexpr const char *kMsgTitleOption = "invalid option on TITLE";
constexpr const char *kMsgCaptionForm = "CAPTION must be a name or string";
constexpr const char *kMsgCaptionOption = "invalid option on CAPTION";
constexpr const char *kMsgOrientationValue = "ORIENTATION values must be numeric";
constexpr const char *kMsgProjection2D = "PROJECTION invalid in 2D plotting";
constexpr const char *kMsgProjectionValue = "PROJECTION argument must be three numbers";
constexpr const char *kMsgScalingForm = "SCALING argument must be a NAME";
constexpr const char *kMsgScalingValue = "invalid SCALING argument %s";
constexpr const char *kMsgAxesStyleForm = "AXESSTYLE argument must be a NAME";
constexpr const char *kMsgAxesStyleValue = "invalid AXESSTYLE argument %s";
constexpr const char *kMsgViewForm = "VIEW must contain numeric ranges";
constexpr const char *kMsgView3D = "VIEW must be three numeric ranges";
constexpr const char *kMsgAxesLabels2D = "AXESLABELS must contain two NAMEs or STRINGs";
constexpr const char *kMsgAxesLabels3D = "AXESLABELS must contain three NAMEs or STRINGs";
constexpr const char *kMsgAxesLabelsOption = "invalid font or orientation option on AXESLABELS";
constexpr const char *kMsgAxesTicksForm = "invalid AXESTICKS parameter";
constexpr const char *kMsgAxesTicksCount = "AXESTICKS has wrong number of definitions";
constexpr const char *kMsgAxesTicksOption = "invalid option on AXESTICKS";
constexpr const char *kMsgAmbientLight2D = "AMBIENTLIGHT invalid in 2D plotting";
constexpr const char *kMsgAmbientLightValue = "AMBIENTLIGHT argument must be three numbers";
constexpr const char *kMsgLight2D = "LIGHT invalid in 2D plotting";
constexpr const char *kMsgLightValue = "LIGHT argument must be five numbers";
constexpr const char *kMsgLightModel2D = "LIGHTMODEL invalid in 2D plotting";
constexpr const char *kMsgLightModelForm = "LIGHTMODEL argument must a name";
constexpr const char *kMsgLightModelValue = "unknown LIGHTMODEL";
constexpr const char *kMsgFrameScalingForm = "FRAMESCALING takes a location and a NAME";
constexpr const char *kMsgFrameScalingValue = "invalid FRAMESCALING argument %s";

// ---------------------------------------------------------------------------
// Shared readers
// ---------------------------------------------------------------------------

static bool IsNonNegativeInteger(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) >= 0;
  return IsType(x, INTPOS);
}

static bool IsPositiveInteger(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) > 0;
  return IsType(x, INTPOS);
}

static DAG SoleArgument(DAG arguments, const char *formMessage) {
  if (PlotArgCount(arguments) != 1) userror(formMessage);
  return PlotArg(arguments, 1);
}

static char *CopyText(PlotRecord *plot, DAG text) {
  const char *s = DagText(text);
  return CopyPlotText(plot, s, strlen(s));
}

static char *CopyText(PlotRecord *plot, const char *text) { return CopyPlotText(plot, text, strlen(text)); }

template <class T>
static T *AllocRecord(PlotRecord *plot) {
  return reinterpret_cast<T *>(PlotAlloc(plot, int64_t(sizeof(T) / sizeof(Word))));
}

// The names an option accepts and the codes it stores for them.
struct OptionWord {
  const char *name;
  int32_t code;
};

// The code of the option's sole NAME argument: formMessage when there is not
// exactly one NAME, valueMessage (filled with the name) for a name not in the
// table.
template <size_t N>
static int32_t ReadOptionWord(DAG arguments, const OptionWord (&words)[N], const char *formMessage,
                              const char *valueMessage) {
  DAG name = SoleArgument(arguments, formMessage);
  if (!IsType(name, NAME)) userror(formMessage);
  for (const OptionWord &w : words)
    if (strcmp(w.name, DagText(name)) == 0) return w.code;
  _userror2(valueMessage, DagText(name));
}

static void RequireThreeDimensions(PlotRecord *plot, const char *message) {
  if (plot->dimension == 2) userror(message);
}

static ObjectOptions *CurrentObjectOptions() { return gPlotConversion.objectOptions; }
static PlotOptions *CurrentPlotOptions() { return gPlotConversion.plotOptions; }

static double Clamp01(double v) { return v > 1 ? 1 : (v < 0 ? 0 : v); }

// ---------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------

struct FontFamilyName {
  const char *text;
  const char *family;
};
static const FontFamilyName FontFamilies[] = {
    {"Times", "times"},         {"Times New Roman", "times"}, {"Serif", "times"},
    {"Helvetica", "helvetica"}, {"SansSerif", "helvetica"},   {"Symbol", "symbol"},
};
constexpr const char *kFallbackFontFamily = "courier";
constexpr const char *kRomanFontFamilyText = "Times New Roman";
static const char *const FontStyles[] = {"roman", "bold", "italic", "oblique", "bolditalic", "boldoblique"};
constexpr const char *kFontStyleDefault = "default";

// Both font arrays grow together; their common capacity is the conversion's.
static void GrowFontTable(PlotRecord *plot) {
  int64_t capacity = 2 * gPlotConversion.fontCapacity + kFontTableGrowth;
  PlotFont **fonts = reinterpret_cast<PlotFont **>(PlotAlloc(plot, capacity));
  DAG *sources = reinterpret_cast<DAG *>(PlotAlloc(plot, capacity));
  for (int64_t k = 0; k < plot->fontCount; k++) {
    fonts[k] = plot->fonts[k];
    sources[k] = gPlotConversion.fontSources[k];
  }
  plot->fonts = fonts;
  gPlotConversion.fontSources = sources;
  gPlotConversion.fontCapacity = capacity;
}

int64_t ParseFontSpec(PlotRecord *plot, DAG spec) {
  int64_t n = PlotArgCount(spec);
  if (n < 1 || n > 3 || !IsPlotText(PlotArg(spec, 1))) userror(kMsgFontSpec);
  // Identical FONT arguments are one shared sequence: it names its font.
  for (int64_t k = 0; k < plot->fontCount && gPlotConversion.fontSources != nullptr; k++)
    if (gPlotConversion.fontSources[k] == spec) return k + 1;
  const char *familyText = DagText(PlotArg(spec, 1));
  const char *family = kFallbackFontFamily;
  for (const FontFamilyName &f : FontFamilies)
    if (strcasecmp(f.text, familyText) == 0) family = f.family;
  const char *style = "";
  int64_t size = kDefaultFontSize;
  for (int64_t i = 2; i <= n; i++) {
    DAG element = PlotArg(spec, i);
    if (IsNonNegativeInteger(element)) {
      size = IntegerValue(element);
      continue;
    }
    if (!IsPlotText(element)) userror(kMsgFontSpec);
    const char *word = DagText(element);
    if (strcasecmp(word, kFontStyleDefault) == 0) continue;
    const char *found = nullptr;
    for (const char *s : FontStyles)
      if (strcasecmp(s, word) == 0) found = s;
    if (found == nullptr) userror(kMsgFontSpec);
    style = found;
  }
  if (*style == '\0' && strcasecmp(familyText, kRomanFontFamilyText) == 0) style = FontStyles[0];
  PlotFont *font = AllocRecord<PlotFont>(plot);
  font->family = CopyText(plot, family);
  font->style = CopyText(plot, style);
  font->size = size;
  if (plot->fontCount >= gPlotConversion.fontCapacity) GrowFontTable(plot);
  plot->fonts[plot->fontCount] = font;
  gPlotConversion.fontSources[plot->fontCount] = spec;
  return ++plot->fontCount;
}

// ---------------------------------------------------------------------------
// Tick and contour arguments
// ---------------------------------------------------------------------------

static bool IsDefaultTicksWord(DAG x) {
  static const char *const names[] = {"DEFAULT", "_PIDEFAULT", "_PITICKS", "_DECIMALTICKS"};
  static const char *const calls[] = {"_SPACING", "_PISPACING", "_SYMBOLSPACING", "_ATTRIBUTE"};
  for (const char *n : names)
    if (IsPlotName(x, n)) return true;
  for (const char *c : calls)
    if (IsPlotCallOf(x, c)) return true;
  return false;
}

static bool IsInfinityWord(DAG x) { return x == InfinityName(); }

static TickSpec *NewTickSpec(PlotRecord *plot, int32_t kind, int64_t count) {
  TickSpec *spec = AllocRecord<TickSpec>(plot);
  spec->kind = kind;
  spec->count = count;
  return spec;
}

static const char *TickLabel(PlotRecord *plot, DAG label, const char *elementName) {
  if (IsPlotText(label)) return CopyText(plot, label);
  if (IsInfinityWord(label)) return CopyText(plot, "infinity");
  if (IsNegativeInfinitySum(label)) return CopyText(plot, "-infinity");
  if (!IsPlotNumber(label)) _userror2(kMsgTickParameter, elementName);
  char buffer[kTickLabelBuffer];
  float narrowed = float(FloatValue(label));
  FormatInCLocale(buffer, sizeof buffer, "%5g", double(narrowed));
  return CopyText(plot, buffer);
}

static double TickPosition(DAG position, const char *elementName) {
  if (IsInfinityWord(position)) return INFINITY;
  if (IsNegativeInfinitySum(position)) return -INFINITY;
  if (!IsPlotNumber(position)) _userror2(kMsgTickParameter, elementName);
  return FloatValue(position);
}

TickSpec *ParseTickSpec(PlotRecord *plot, DAG spec, const char *elementName) {
  if (IsNonNegativeInteger(spec)) return NewTickSpec(plot, kTicksCount, IntegerValue(spec));
  if (IsDefaultTicksWord(spec)) return nullptr;
  if (!IsType(spec, LIST)) _userror2(kMsgTickParameter, elementName);
  DAG elements = DagOp(spec, 1);
  int64_t n = PlotArgCount(elements);
  if (n == 0) return NewTickSpec(plot, kTicksCount, 0);
  DAG first = PlotArg(elements, 1);
  if (IsPlotNumber(first)) {
    TickSpec *ticks = NewTickSpec(plot, kTicksPositions, n);
    ticks->values = reinterpret_cast<double *>(PlotAlloc(plot, n));
    for (int64_t i = 1; i <= n; i++) {
      DAG x = PlotArg(elements, i);
      if (!IsPlotNumber(x)) _userror2(kMsgTickParameter, elementName);
      ticks->values[i - 1] = FloatValue(x);
    }
    return ticks;
  }
  if (!IsType(first, EQUATION)) _userror2(kMsgTickParameter, elementName);
  TickSpec *ticks = NewTickSpec(plot, kTicksLabelled, n);
  ticks->values = reinterpret_cast<double *>(PlotAlloc(plot, n));
  ticks->labels = reinterpret_cast<char **>(PlotAlloc(plot, n));
  for (int64_t i = 1; i <= n; i++) {
    DAG x = PlotArg(elements, i);
    if (!IsType(x, EQUATION)) _userror2(kMsgTickParameter, elementName);
    ticks->values[i - 1] = TickPosition(DagOp(x, 1), elementName);
    ticks->labels[i - 1] = const_cast<char *>(TickLabel(plot, DagOp(x, 2), elementName));
  }
  return ticks;
}

// ---------------------------------------------------------------------------
// Object options
// ---------------------------------------------------------------------------

void PlotIgnoredElement(PlotRecord *, DAG, DAG, const char *) {}

void PlotNameOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  DAG name = SoleArgument(arguments, kMsgNameForm);
  if (!IsPlotText(name)) userror(kMsgNameForm);
  CurrentObjectOptions()->name = CopyText(plot, name);
}

void PlotGridStyleOption(PlotRecord *, DAG arguments, DAG, const char *) {
  static const OptionWord words[] = {
      {"TRIANGULAR", kGridStyleTriangular}, {"RECTANGULAR", kGridStyleRectangular}, {"DEFAULT", kGridStyleDefault}};
  CurrentObjectOptions()->gridStyle = ReadOptionWord(arguments, words, kMsgGridStyleForm, kMsgGridStyleValue);
}

void PlotStyleOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  static const OptionWord words[] = {
      {"HIDDEN", kStyleHidden},          {"PATCH", kStylePatch},     {"PATCHNOGRID", kStylePatchNoGrid},
      {"PATCHCONTOUR", kStylePatchContour}, {"POINT", kStylePoint},  {"LINE", kStyleLine},
      {"WIREFRAME", kStyleLine},         {"_POINTLINE", kStyleLine}, {"CONTOUR", kStyleContour},
      {"DEFAULT", kStyleDefault}};
  int32_t style = ReadOptionWord(arguments, words, kMsgStyleForm, kMsgStyleValue);
  if (plot->dimension == 2 && style != kStylePatch && style != kStylePatchNoGrid && style != kStylePoint &&
      style != kStyleLine)
    userror(kMsgStyle2D);
  CurrentObjectOptions()->style = style;
}

void PlotLineStyleOption(PlotRecord *, DAG arguments, DAG, const char *) {
  DAG value = SoleArgument(arguments, kMsgLineStyleForm);
  if (!IsNonNegativeInteger(value)) userror(kMsgLineStyleForm);
  CurrentObjectOptions()->lineStyle = IntegerValue(value);
}

void PlotSymbolOption(PlotRecord *, DAG arguments, DAG, const char *) {
  static const OptionWord words[] = {
      {"BOX", kSymbolBox},         {"_SOLIDBOX", kSymbolBox},        {"DIAMOND", kSymbolDiamond},
      {"_SOLIDDIAMOND", kSymbolDiamond}, {"CROSS", kSymbolCross},    {"CIRCLE", kSymbolCircle},
      {"_SPHERE", kSymbolCircle},  {"_SOLIDCIRCLE", kSymbolCircle},  {"_SOLIDSPHERE", kSymbolCircle},
      {"POINT", kSymbolPoint},     {"DEFAULT", kSymbolDefault},      {"_DIAGONALCROSS", kSymbolDefault},
      {"_ASTERISK", kSymbolDefault}};
  int64_t n = PlotArgCount(arguments);
  DAG name = n >= 1 ? PlotArg(arguments, 1) : nullptr;
  if (!IsType(name, NAME)) userror(kMsgSymbolName);
  ObjectOptions *options = CurrentObjectOptions();
  const OptionWord *found = nullptr;
  for (const OptionWord &w : words)
    if (strcmp(w.name, DagText(name)) == 0) found = &w;
  if (found == nullptr) _userror2(kMsgSymbolValue, DagText(name));
  options->symbol = found->code;
  if (n > 2) userror(kMsgSymbolForm);
  if (n == 1) {
    options->symbolSize = kDefaultSymbolSize;
    return;
  }
  DAG size = PlotArg(arguments, 2);
  if (IsPlotName(size, "DEFAULT")) {
    options->symbolSize = kDefaultSymbolSize;
    return;
  }
  if (!IsPositiveInteger(size)) userror(kMsgSymbolSize);
  options->symbolSize = IntegerValue(size);
}

void PlotThicknessOption(PlotRecord *, DAG arguments, DAG, const char *) {
  DAG value = SoleArgument(arguments, kMsgThicknessForm);
  if (IsNonNegativeInteger(value)) {
    CurrentObjectOptions()->thickness = IntegerValue(value);
    return;
  }
  if (!IsType(value, FLOAT) && !IsType(value, HFLOAT)) userror(kMsgThicknessForm);
  // The rounded value must fit the word (an infinite or NaN float does not).
  double rounded = FloatValue(value) + 0.5;
  if (!(FloatValue(value) >= 0) || !(rounded < kThicknessLimit)) userror(kMsgThicknessForm);
  CurrentObjectOptions()->thickness = int64_t(rounded);
}

void PlotFontOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  CurrentObjectOptions()->font = ParseFontSpec(plot, arguments);
}

void PlotContoursOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  RequireThreeDimensions(plot, kMsgContours2D);
  DAG spec = SoleArgument(arguments, kMsgContoursForm);
  CurrentObjectOptions()->contours = ParseTickSpec(plot, spec, "CONTOURS");
}

void PlotLegendOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  DAG text = SoleArgument(arguments, kMsgLegendForm);
  if (!IsPlotText(text)) userror(kMsgLegendForm);
  CurrentObjectOptions()->legend = CopyText(plot, text);
  if (strcmp(DagText(text), kHiddenLegendText) != 0) plot->options.legendFlag = 1;
}

static double ReadSoleNumber(DAG arguments, const char *formMessage, const char *valueMessage) {
  DAG value = SoleArgument(arguments, formMessage);
  if (!IsPlotNumber(value)) userror(valueMessage);
  return FloatValue(value);
}

void PlotTransparencyOption(PlotRecord *, DAG arguments, DAG, const char *) {
  float value = float(ReadSoleNumber(arguments, kMsgTransparencyForm, kMsgTransparencyValue));
  CurrentObjectOptions()->transparency = float(Clamp01(value));
}

void PlotGlossinessOption(PlotRecord *, DAG arguments, DAG, const char *) {
  ReadSoleNumber(arguments, kMsgGlossinessForm, kMsgGlossinessValue);
}

// ---------------------------------------------------------------------------
// Plot options
// ---------------------------------------------------------------------------

// TITLE and _CAPTION: a text or an expression, then optionally its font.
// Answers the font number, 0 when none is given.
struct LabelOption {
  const char *formMessage;
  const char *optionMessage;
};

static int64_t ReadLabelFont(PlotRecord *plot, DAG arguments, const LabelOption &label) {
  if (PlotArgCount(arguments) < 2) return 0;
  DAG font = PlotArg(arguments, 2);
  if (!IsPlotCallOf(font, "FONT")) userror(label.optionMessage);
  return ParseFontSpec(plot, PlotCallArguments(font));
}

static DAG ReadLabelValue(DAG arguments, const LabelOption &label) {
  if (PlotArgCount(arguments) < 1) userror(label.formMessage);
  DAG value = PlotArg(arguments, 1);
  if (!IsPlotText(value) && !IsType(value, FUNCTION)) userror(label.formMessage);
  return value;
}

void PlotTitleOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  static const LabelOption label = {kMsgTitleForm, kMsgTitleOption};
  DAG value = ReadLabelValue(arguments, label);
  PlotOptions *options = CurrentPlotOptions();
  if (IsPlotText(value)) {
    options->title = CopyText(plot, value);
    options->titleExpression = nullptr;
  } else {
    options->titleExpression = value;
    options->title = CopyText(plot, "");
  }
  int64_t font = ReadLabelFont(plot, arguments, label);
  if (font != 0) options->titleFont = font;
}

void PlotCaptionOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  static const LabelOption label = {kMsgCaptionForm, kMsgCaptionOption};
  DAG value = ReadLabelValue(arguments, label);
  PlotOptions *options = CurrentPlotOptions();
  if (IsPlotText(value)) {
    options->captionText = CopyText(plot, value);
    options->captionExpression = nullptr;
  } else {
    options->captionExpression = value;
    options->captionText = nullptr;
  }
  int64_t font = ReadLabelFont(plot, arguments, label);
  if (font != 0) options->captionFont = font;
}

static PlotOrientation *CurrentOrientation(PlotRecord *plot) {
  PlotOptions *options = CurrentPlotOptions();
  if (options->orientation == nullptr) options->orientation = AllocRecord<PlotOrientation>(plot);
  return options->orientation;
}

void PlotOrientationOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  PlotOrientation *orientation = CurrentOrientation(plot);
  *orientation = {0, 0, 0};
  for (int64_t i = 1, n = PlotArgCount(arguments); i <= n; i++) {
    DAG value = PlotArg(arguments, i);
    if (!IsPlotNumber(value)) userror(kMsgOrientationValue);
    double v = FloatValue(value);
    if (i == 1)
      orientation->theta = v;
    else if (i == 2)
      orientation->phi = v;
    else
      orientation->projection = v;
  }
}

void PlotProjectionOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  RequireThreeDimensions(plot, kMsgProjection2D);
  if (PlotArgCount(arguments) != 3) return;
  double v[3];
  for (int i = 0; i < 3; i++) {
    DAG value = PlotArg(arguments, i + 1);
    if (!IsPlotNumber(value)) userror(kMsgProjectionValue);
    v[i] = FloatValue(value);
  }
  *CurrentOrientation(plot) = {v[1], v[0], v[2]};
  PlotOptions *options = CurrentPlotOptions();
  if (options->projectionKind == kProjectionUnset)
    options->projectionKind =
        fabs(v[2] - 1) <= kOrthogonalProjectionTolerance ? kProjectionOrthogonal : kProjectionPerspective;
}

void PlotScalingOption(PlotRecord *, DAG arguments, DAG, const char *) {
  static const OptionWord words[] = {
      {"CONSTRAINED", kScalingConstrained}, {"UNCONSTRAINED", kScalingUnconstrained}, {"DEFAULT", kScalingDefault}};
  CurrentPlotOptions()->scaling = ReadOptionWord(arguments, words, kMsgScalingForm, kMsgScalingValue);
}

void PlotAxesStyleOption(PlotRecord *, DAG arguments, DAG, const char *) {
  static const OptionWord words[] = {{"BOX", kAxesBoxed},     {"BOXED", kAxesBoxed}, {"FRAME", kAxesFrame},
                                     {"NORMAL", kAxesNormal}, {"NONE", kAxesNone},   {"DEFAULT", kAxesDefault}};
  CurrentPlotOptions()->axesStyle = ReadOptionWord(arguments, words, kMsgAxesStyleForm, kMsgAxesStyleValue);
}

void PlotViewOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  int64_t n = PlotArgCount(arguments);
  if (n < 2) userror(kMsgViewForm);
  PlotView *view = AllocRecord<PlotView>(plot);
  CurrentPlotOptions()->view = view;
  if (plot->dimension == 3 && n < 3) userror(kMsgView3D);
  double *lower = &view->xMin, *upper = &view->xMax;
  int64_t *given = &view->xGiven;
  for (int axis = 0; axis < plot->dimension; axis++) {
    DAG range = PlotArg(arguments, axis + 1);
    if (IsPlotName(range, "DEFAULT")) continue;
    if (!IsType(range, RANGE) || !IsPlotNumber(DagOp(range, 1)) || !IsPlotNumber(DagOp(range, 2)))
      userror(kMsgViewForm);
    lower[axis] = FloatValue(DagOp(range, 1));
    upper[axis] = FloatValue(DagOp(range, 2));
    given[axis] = 1;
  }
}

void PlotAxesLabelsOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  int64_t dimension = plot->dimension == 3 ? 3 : 2;
  const char *formMessage = dimension == 3 ? kMsgAxesLabels3D : kMsgAxesLabels2D;
  int64_t n = PlotArgCount(arguments);
  if (n < dimension) userror(formMessage);
  for (int64_t i = 1; i <= dimension; i++)
    if (!IsPlotText(PlotArg(arguments, i))) userror(formMessage);
  AxesLabelSpec *labels = AllocRecord<AxesLabelSpec>(plot);
  for (int64_t i = 0; i < 3; i++) labels->text[i] = i < dimension ? CopyText(plot, PlotArg(arguments, i + 1)) : CopyText(plot, "");
  PlotOptions *options = CurrentPlotOptions();
  options->axesLabels = labels;
  int directions = 0;
  for (int64_t i = dimension + 1; i <= n && directions < 3; i++) {
    DAG x = PlotArg(arguments, i);
    if (IsPlotName(x, "HORIZONTAL") || IsPlotName(x, "DEFAULT"))
      labels->direction[directions++] = 0;
    else if (IsPlotName(x, "VERTICAL"))
      labels->direction[directions++] = 1;
    else if (IsPlotCallOf(x, "FONT"))
      options->axesLabelsFont = ParseFontSpec(plot, PlotCallArguments(x));
    else if (IsPlotCallOf(x, "_ATTRIBUTE"))
      continue;
    else if (IsType(x, NAME))
      options->axesLabelsFont = ParseFontSpec(plot, x);
    else
      userror(kMsgAxesLabelsOption);
  }
}

void PlotAxesTicksOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  AxesTicks *ticks = AllocRecord<AxesTicks>(plot);
  PlotOptions *options = CurrentPlotOptions();
  options->ticks = ticks;
  int64_t n = PlotArgCount(arguments);
  int64_t dimension = plot->dimension == 3 ? 3 : 2;
  if (n == 1) {
    DAG x = PlotArg(arguments, 1);
    if (IsNonNegativeInteger(x)) {
      TickSpec *shared = NewTickSpec(plot, kTicksCount, IntegerValue(x));
      for (TickSpec *&axis : ticks->axis) axis = shared;
      return;
    }
    if (IsPlotName(x, "DEFAULT") || IsPlotName(x, "_PIDEFAULT") || IsPlotCallOf(x, "_SPACING") ||
        IsPlotCallOf(x, "_PISPACING") || IsPlotCallOf(x, "_SYMBOLSPACING"))
      return;
    userror(kMsgAxesTicksForm);
  }
  if (n != dimension && n != dimension + 1) userror(kMsgAxesTicksCount);
  for (int64_t i = 0; i < dimension; i++) ticks->axis[i] = ParseTickSpec(plot, PlotArg(arguments, i + 1), "AXESTICKS");
  if (n == dimension) return;
  DAG extra = PlotArg(arguments, n);
  if (IsPlotCallOf(extra, "FONT"))
    options->ticksFont = ParseFontSpec(plot, PlotCallArguments(extra));
  else if (!IsPlotCallOf(extra, "_ATTRIBUTE"))
    userror(kMsgAxesTicksOption);
}

static void SetUserLightModel() {
  PlotOptions *options = CurrentPlotOptions();
  if (options->lightModel == kLightModelUnset) options->lightModel = kLightModelUser;
}

// Reads count numbers into values, or raises message.
static void ReadNumbers(DAG arguments, int64_t count, double *values, const char *message) {
  if (PlotArgCount(arguments) != count) userror(message);
  for (int64_t i = 0; i < count; i++) {
    DAG value = PlotArg(arguments, i + 1);
    if (!IsPlotNumber(value)) userror(message);
    values[i] = FloatValue(value);
  }
}

void PlotAmbientLightOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  RequireThreeDimensions(plot, kMsgAmbientLight2D);
  double rgb[3];
  ReadNumbers(arguments, 3, rgb, kMsgAmbientLightValue);
  PlotLight *light = AllocRecord<PlotLight>(plot);
  *light = {CurrentPlotOptions()->ambientLights, 0, 0, Clamp01(rgb[0]), Clamp01(rgb[1]), Clamp01(rgb[2])};
  CurrentPlotOptions()->ambientLights = light;
  SetUserLightModel();
}

void PlotLightOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  RequireThreeDimensions(plot, kMsgLight2D);
  SetUserLightModel();
  double v[5];
  ReadNumbers(arguments, 5, v, kMsgLightValue);
  PlotLight *light = AllocRecord<PlotLight>(plot);
  *light = {CurrentPlotOptions()->lights, v[0], v[1], Clamp01(v[2]), Clamp01(v[3]), Clamp01(v[4])};
  CurrentPlotOptions()->lights = light;
}

void PlotLightModelOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  RequireThreeDimensions(plot, kMsgLightModel2D);
  static const OptionWord words[] = {{"NONE", kLightModelNone},  {"USER", kLightModelUser},
                                     {"LIGHT_1", kLightModel1},  {"LIGHT_2", kLightModel2},
                                     {"LIGHT_3", kLightModel3},  {"LIGHT_4", kLightModel4}};
  DAG name = SoleArgument(arguments, kMsgLightModelForm);
  if (!IsType(name, NAME)) userror(kMsgLightModelForm);
  for (const OptionWord &w : words)
    if (strcmp(w.name, DagText(name)) == 0) {
      CurrentPlotOptions()->lightModel = w.code;
      return;
    }
  userror(kMsgLightModelValue);
}

void PlotFrameScalingOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  static const OptionWord words[] = {
      {"DEFAULT", kFrameScalingDefault}, {"UNIFORM", kFrameScalingUniform}, {"NONUNIFORM", kFrameScalingNonuniform}};
  plot->frameScaling = ReadOptionWord(arguments, words, kMsgFrameScalingForm, kMsgFrameScalingValue);
}
