// The TEXT object (a text or a typeset expression at a point of a plot) and
// the colour option of objects: a shading scheme, one colour, or one colour
// per vertex, given as values or as a float[8] Array.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "plot/plot.h"
#include "plot/plot_objects_internal.h"
#include "rtable/rtable_record.h"

// ---------------------------------------------------------------------------
// TEXT
// ---------------------------------------------------------------------------

struct AlignmentWord {
  const char *name;
  int64_t bits;
  int64_t pair;  // the bits the word replaces
};
static constexpr AlignmentWord kAlignmentWords[] = {
    {"ALIGNABOVE", kAlignAbove, kAlignAbove | kAlignBelow},
    {"ALIGNBELOW", kAlignBelow, kAlignAbove | kAlignBelow},
    {"ALIGNLEFT", kAlignLeft, kAlignLeft | kAlignRight},
    {"ALIGNRIGHT", kAlignRight, kAlignLeft | kAlignRight},
};

static const AlignmentWord *FindAlignmentWord(DAG x) {
  if (!IsType(x, NAME)) return nullptr;
  for (const AlignmentWord &w : kAlignmentWords)
    if (std::strcmp(DagText(x), w.name) == 0) return &w;
  return nullptr;
}

void ParseTextObject(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor) {
  const Word n = DagLength(arguments) - 1;
  if (n < 2) userror(kMsgTextForm);
  DAG location = DagOp(arguments, 1), text = DagOp(arguments, 2);
  if (!IsType(location, LIST) || !(IsType(text, NAME) || IsType(text, STRING) || IsType(text, FUNCTION)))
    userror(kMsgTextForm);
  if (visitor != nullptr) {
    ReadVertex(plot, location, visitor);
    return;
  }
  PlotVertex *at = ReadVertex(plot, location, nullptr);
  if (at == nullptr) userror(kMsgTextLocation);

  PlotText *payload = reinterpret_cast<PlotText *>(PlotAlloc(plot, sizeof(PlotText) / sizeof(Word)));
  payload->location = at;
  if (IsType(text, FUNCTION)) {
    payload->text = CopyPlotText(plot, "", 0);
    payload->expression = text;
  } else {
    payload->text = CopyPlotText(plot, DagText(text), std::strlen(DagText(text)));
  }
  PlotObject *object = NewPlotObject(plot, kObjectText, payload);
  object->xMin = object->xMax = at->x;
  object->yMin = object->yMax = at->y;
  object->zMin = object->zMax = at->z;

  Word i = 3;
  for (; i <= n; i++) {
    const AlignmentWord *w = FindAlignmentWord(DagOp(arguments, i));
    if (w == nullptr) break;
    payload->alignment = (payload->alignment & ~w->pair) | w->bits;
  }
  // A bare TEXT(location, text) is not the object that a frame's options
  // that follow it reach.
  if (n > 2) gPlotConversion.lastObject = object;
  ReadPlotObjectOptions(plot, object, arguments, i, 1);
}

// ---------------------------------------------------------------------------
// Object colour
// ---------------------------------------------------------------------------

struct ColourScheme {
  const char *name;
  int32_t kind;
};
static constexpr ColourScheme kColourSchemes[] = {
    {"XYZSHADING", kColourXYZShading}, {"XYZ_SHADING", kColourXYZShading}, {"XYSHADING", kColourXYShading},
    {"XY_SHADING", kColourXYShading},   {"ZSHADING", kColourZShading},     {"Z_SHADING", kColourZShading},
    {"ZHUE", kColourZHue},              {"Z_HUE", kColourZHue},            {"ZGREYSCALE", kColourZGreyscale},
    {"Z_GREYSCALE", kColourZGreyscale}, {"NONE", kColourNone},
};

int32_t PlotColourSchemeKind(const char *name) {
  for (const ColourScheme &s : kColourSchemes)
    if (std::strcmp(name, s.name) == 0) return s.kind;
  return 0;
}

static PlotColour *NewValueColour(PlotRecord *plot, int32_t kind, int64_t count) {
  // Four words beside the values, as every colour record with values has.
  PlotColour *colour = reinterpret_cast<PlotColour *>(PlotAlloc(plot, count + 4));
  colour->kind = kind;
  colour->count = count;
  return colour;
}

// The values of a colour Array, in row order, as one colour or one per vertex.
static PlotColour *ColourFromArray(PlotRecord *plot, int32_t kind, DAG rtable, int64_t count,
                                   const char *sizeMessage, int maxDims, const char *dimsMessage) {
  CheckPlotArray(rtable);
  if (ComputeRtableExtent(rtable) != count) userror(sizeMessage);
  if (RtableNumDims(rtable) < 1 || RtableNumDims(rtable) > maxDims) userror(dimsMessage);
  PlotColour *colour = NewValueColour(plot, kind, count);
  const PlotArrayView a = ViewPlotArray(rtable);
  for (int64_t i = 0; i < count; i++) colour->values[i] = a.RowMajor(i);
  return colour;
}

// The values given one by one, from argument first on.
static PlotColour *ColourFromValues(PlotRecord *plot, int32_t kind, DAG arguments, Word first, int64_t count,
                                    const char *dataMessage) {
  PlotColour *colour = NewValueColour(plot, kind, count);
  for (int64_t i = 0; i < count; i++) {
    DAG v = DagOp(arguments, first + Word(i));
    if (!IsNumericPlotValue(v)) userror(dataMessage);
    colour->values[i] = FloatValue(v);
  }
  return colour;
}

void ParseObjectColour(PlotRecord *plot, DAG arguments, int64_t vertexCount) {
  Word count = DagLength(arguments) - 1;
  if (count == 0 || !IsType(DagOp(arguments, 1), NAME)) userror(kMsgColourName);
  if (count >= 2 && IsCallNamed(DagOp(arguments, count), "_ATTRIBUTE")) count--;
  const char *name = DagText(DagOp(arguments, 1));
  if (int32_t kind = PlotColourSchemeKind(name)) {
    gPlotConversion.objectOptions->colour = NewSchemeColour(plot, kind);
    return;
  }
  const int64_t given = int64_t(count) - 1;
  DAG single = given == 1 ? DagOp(arguments, 2) : nullptr;
  PlotColour *colour;
  if (std::strcmp(name, "HUE") == 0) {
    if (single != nullptr && !IsType(single, RTABLE)) {
      colour = ColourFromValues(plot, kColourHue, arguments, 2, 1, kMsgHueData);
    } else if (single != nullptr) {
      colour = ColourFromArray(plot, kColourHue, single, vertexCount, kMsgHueArraySize, 2, kMsgHueArrayDims);
    } else {
      if (given != vertexCount || vertexCount == 0) userror(kMsgHueAmount);
      colour = ColourFromValues(plot, kColourHue, arguments, 2, vertexCount, kMsgHueData);
    }
    for (int64_t i = 0; i < colour->count; i++) colour->values[i] = ClampUnit(colour->values[i]);
  } else if (std::strcmp(name, "RGB") == 0 || std::strcmp(name, "HSV") == 0) {
    const int32_t kind = name[0] == 'R' ? kColourRGB : kColourHSV;
    if (given == 3) {
      colour = ColourFromValues(plot, kind, arguments, 2, 3, kMsgRgbData);
    } else if (single != nullptr && IsType(single, RTABLE)) {
      colour = ColourFromArray(plot, kind, single, 3 * vertexCount, kMsgRgbArraySize, 4, kMsgRgbArrayDims);
    } else {
      if (given != 3 * vertexCount || vertexCount == 0) userror(kMsgRgbAmount);
      colour = ColourFromValues(plot, kind, arguments, 2, given, kMsgRgbData);
    }
    // Hue, saturation and value keep what was given; red, green and blue
    // are fractions of full intensity.
    if (kind == kColourRGB)
      for (int64_t i = 0; i < colour->count; i++) colour->values[i] = ClampUnit(colour->values[i]);
  } else {
    _userror2(kMsgUnknownColour, name);
  }
  gPlotConversion.objectOptions->colour = colour;
}
