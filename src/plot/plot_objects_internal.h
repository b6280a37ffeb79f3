// What the object parsers (plot_objects.cpp) and the text object and object
// colour (plot_text.cpp) share: their messages, reading float[8] Array data
// by index, and the reading of an object's own options.
#pragma once

#include <cstdint>

#include "plot/plot.h"
#include "rtable/rtable_record.h"

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

inline constexpr const char *kMsgNonNumericVertex = "non-numeric vertex definition";
inline constexpr const char *kMsgVertexArrayDims = "vertex Array must be 1 dimensional";
inline constexpr const char *kMsgVertexArrayBounds = "vertex Array indices must be 1..%d";
inline constexpr const char *kMsgVertexTwoComponents = "vertex requires two components";
inline constexpr const char *kMsgVertexThreeComponents = "vertex requires three components";
inline constexpr const char *kMsgArrayStorage = "Array must have rectangular storage and no indexing function";
inline constexpr const char *kMsgArrayDatatype = "Array must have datatype = float[8]";
inline constexpr const char *kMsgArrayIndices = "Array indices must start at 1";
inline constexpr const char *kMsgOnePointArray = "only one 2-D hfarray can appear in a point list";
inline constexpr const char *kMsgPointsArrayShape = "POINTS Array must be Nx%ld";
inline constexpr const char *kMsgCurveArrayShape = "Array in curve must be Nx%ld";
inline constexpr const char *kMsgPolygonArrayShape = "POLYGON Array must be Nx%ld";
inline constexpr const char *kMsgMeshForm = "MESH must be a list of lists of vertices, or an hfarray";
inline constexpr const char *kMsgMeshArrayShape = "MESH Arrays must be NxMx3";
inline constexpr const char *kMsgGridForm = "GRID must have two ranges, and a list of lists of values or an hfarray";
inline constexpr const char *kMsgGridRangeOrder = "invalid order on ranges in GRID";
inline constexpr const char *kMsgGridArrayShape = "GRID Arrays must be two-dimensional";
inline constexpr const char *kMsgGridSweep = "general coordinate sweep not implemented on grid";
inline constexpr const char *kMsgIsosurfaceForm =
    "ISOSURFACE must be a list of lists of lists of vertices, or an hfarray";
inline constexpr const char *kMsgIsosurfaceArrayShape = "ISOSURFACE Arrays must be NxMxLx4";
inline constexpr const char *kMsgOptionForm = "object options take the form CLASS(VALUE)";
inline constexpr const char *kMsgUnknownObjectOption = "unknown object option %s";
inline constexpr const char *kMsgSecondAnimate = "at most one ANIMATE structure per plot";
inline constexpr const char *kMsgAnimateWithObjects = "plots containing ANIMATE cannot contain other objects";
inline constexpr const char *kMsgAnimateFrameForm = "ANIMATE must contain lists of objects";
inline constexpr const char *kMsgUnknownAnimateElement = "unknown element %s in ANIMATE";
inline constexpr const char *kMsgColourName = "COLOUR argument must be a NAME";
inline constexpr const char *kMsgHueAmount = "incorrect amount of HUE COLOUR data";
inline constexpr const char *kMsgHueData = "invalid HUE COLOUR data";
inline constexpr const char *kMsgHueArraySize = "incorrect Array size for HUE COLOUR data";
inline constexpr const char *kMsgHueArrayDims = "HUE COLOUR Array must be 1 dimensional";
inline constexpr const char *kMsgRgbAmount = "incorrect amount of RGB/HSV COLOUR data";
inline constexpr const char *kMsgRgbData = "invalid RGB/HSV COLOUR data";
inline constexpr const char *kMsgRgbArraySize = "incorrect Array size for RGB/HSV COLOUR data";
inline constexpr const char *kMsgRgbArrayDims = "invalid RGB/HSV COLOUR data Array";
inline constexpr const char *kMsgUnknownColour = "invalid COLOUR argument %s";
inline constexpr const char *kMsgTextForm = "TEXT takes a location and a NAME";
inline constexpr const char *kMsgTextLocation = "non-numeric location results in empty plot";

// The purpose of the one visitor a GRID serves.
inline constexpr const char *kExtentsPurpose = "extents";

// _userror2 of a message whose one conversion is a %d or %ld, filled with the
// number.
[[noreturn]] void RaisePlotErrorWithNumber(const char *format, int64_t value);

// ---------------------------------------------------------------------------
// float[8] Array data
// ---------------------------------------------------------------------------

// The element data of an Array that passed CheckPlotArray, addressed by
// 0-based indices whatever its order.
struct PlotArrayView {
  const double *data;
  int dims;
  int64_t extent[kRtableMaxDims];
  int64_t stride[kRtableMaxDims];
  int64_t count;  // number of elements, -1 when it overflows

  double At(int64_t i) const { return data[i * stride[0]]; }
  double At(int64_t i, int64_t j) const { return data[i * stride[0] + j * stride[1]]; }
  double At(int64_t i, int64_t j, int64_t k) const { return data[i * stride[0] + j * stride[1] + k * stride[2]]; }
  double At(int64_t i, int64_t j, int64_t k, int64_t q) const {
    return data[i * stride[0] + j * stride[1] + k * stride[2] + q * stride[3]];
  }
  // Element number n counted with the last index varying fastest.
  double RowMajor(int64_t n) const;
};
// The view of an Array that passed CheckPlotArray.
PlotArrayView ViewPlotArray(DAG rtable);
// CheckPlotArray, except that an Array of no dimensions raises
// zeroDimensionsMessage before the lower bounds are looked at.
void CheckPlotArrayOfShape(DAG rtable, const char *zeroDimensionsMessage);

// ---------------------------------------------------------------------------
// Object options and colour
// ---------------------------------------------------------------------------

// Reads the arguments of an object from index first on as its own options;
// colourCount is the vertex count handed to an object-level COLOUR.
void ReadPlotObjectOptions(PlotRecord *plot, PlotObject *object, DAG arguments, Word first, int64_t colourCount);
// A fresh PlotObject of the kind and payload, appended to the current frame.
PlotObject *NewPlotObject(PlotRecord *plot, int32_t kind, void *payload);
// A colour record of a scheme kind (no values).
PlotColour *NewSchemeColour(PlotRecord *plot, int32_t kind);
// The scheme kind named by a COLOUR word, or 0 when it names none.
int32_t PlotColourSchemeKind(const char *name);
// True when x is a call whose head is the name of the text.
bool IsCallNamed(DAG x, const char *name);
// A value clamped to [0, 1].
inline double ClampUnit(double v) { return v > 1 ? 1 : (v < 0 ? 0 : v); }
