// The object parsers of plot conversion (POINTS, CURVES, POLYGONS, MESH, GRID,
// ISOSURFACE), the vertex reader and the missing-data rules they share, the
// ANIMATE element and the plot-level COLOUR option. Given a point visitor
// instead of building records, the parsers report the points they read.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "plot/plot.h"
#include "plot/plot_internal.h"
#include "plot/plot_objects_internal.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

// The sentinels of the least and greatest GRID Array value in visitor mode.
static constexpr double kGridLeastStart = 9.9999999e307;
static constexpr double kGridGreatestStart = -9.9999999e307;

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

void RaisePlotErrorWithNumber(const char *format, int64_t value) {
  // The error formatter takes every value as a text, whatever its conversion.
  char digits[24];
  snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  _userror2(format, digits);
}

bool IsPlotNaNMarker(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits &= ~(uint64_t(1) << 63);
  // The exponent and the quiet bit all set; the pattern of every bit set is
  // an ordinary NaN, not a marker.
  constexpr uint64_t kMarkerBits = 0x7ff8000000000000ull;
  return (bits & kMarkerBits) == kMarkerBits && bits != 0x7fffffffffffffffull;
}

static bool IsMissingDouble(double d) { return std::isinf(d) || IsPlotNaNMarker(d); }

bool IsNumericPlotValue(DAG value) {
  if (IsImmediate(value)) return true;
  switch (DagType(value)) {
    case INTPOS: case INTNEG: case RATIONAL: case FLOAT: case HFLOAT: return true;
    default: return false;
  }
}

bool IsMissingPlotValue(DAG value) {
  if (IsImmediate(value) || value == nullptr) return false;
  switch (DagType(value)) {
    case NAME:
      return value == NumericNames[kNameFAIL] || value == InfinityName() || value == UndefinedName();
    case FLOAT: {
      DAG exponent = DagOp(value, 2);
      return exponent == InfinityName() || exponent == UndefinedName();
    }
    case HFLOAT: return IsMissingDouble(HFloatValue(value));
    default: return false;
  }
}

// Integer 0, a float of mantissa 0, a hardware zero of either sign, or a
// complex number of such parts.
static bool IsPlotZero(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) == 0;
  switch (DagType(x)) {
    case FLOAT: return IsImmediate(DagOp(x, 1)) && ImmediateValue(DagOp(x, 1)) == 0;
    case HFLOAT: return HFloatValue(x) == 0.0;
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsPlotZero(DagOp(x, i))) return false;
      return true;
    default: return false;
  }
}

// A complex coordinate with a zero imaginary part counts as its real part.
static DAG RealCoordinate(DAG x) {
  if (IsType(x, COMPLEX) && DagLength(x) == 3 && IsPlotZero(DagOp(x, 2))) return DagOp(x, 1);
  return x;
}

bool IsCallNamed(DAG x, const char *name) {
  return IsType(x, FUNCTION) && IsType(DagOp(x, 1), NAME) && std::strcmp(DagText(DagOp(x, 1)), name) == 0;
}

static Word ArgumentCount(DAG arguments) { return DagLength(arguments) - 1; }
static Word ElementCount(DAG list) { return DagLength(DagOp(list, 1)) - 1; }
static DAG Element(DAG list, Word i) { return DagOp(DagOp(list, 1), i); }

// ---------------------------------------------------------------------------
// float[8] Arrays
// ---------------------------------------------------------------------------

static void CheckArrayStorageAndDatatype(DAG rtable) {
  if (!RtableIsPlainRect(rtable)) userror(kMsgArrayStorage);
  if (RtableDatatypeCodeOf(rtable) != RTABLE_FLOAT64) userror(kMsgArrayDatatype);
}

static void CheckArrayLowerBounds(DAG rtable) {
  for (int k = 1; k <= RtableNumDims(rtable); k++)
    if (RtableLowerBound(rtable, k) != 1) userror(kMsgArrayIndices);
}

void CheckPlotArray(DAG rtable) {
  CheckArrayStorageAndDatatype(rtable);
  CheckArrayLowerBounds(rtable);
}

void CheckPlotArrayOfShape(DAG rtable, const char *zeroDimensionsMessage) {
  CheckArrayStorageAndDatatype(rtable);
  if (RtableNumDims(rtable) == 0) userror(zeroDimensionsMessage);
  CheckArrayLowerBounds(rtable);
}

PlotArrayView ViewPlotArray(DAG rtable) {
  PlotArrayView view;
  view.data = static_cast<const double *>(RtableData(rtable));
  view.dims = RtableNumDims(rtable);
  view.count = ComputeRtableExtent(rtable);
  for (int k = 0; k < view.dims; k++) view.extent[k] = RtableUpperBound(rtable, k + 1);
  // The strides are only used while every index is inside its extent, so
  // their products stay below the element count.
  int64_t stride = 1;
  if (RtableIsCOrder(rtable)) {
    for (int k = view.dims - 1; k >= 0; k--) {
      view.stride[k] = stride;
      stride *= view.extent[k] > 0 ? view.extent[k] : 1;
    }
  } else {
    for (int k = 0; k < view.dims; k++) {
      view.stride[k] = stride;
      stride *= view.extent[k] > 0 ? view.extent[k] : 1;
    }
  }
  return view;
}

double PlotArrayView::RowMajor(int64_t n) const {
  int64_t offset = 0;
  for (int k = dims - 1; k >= 0; k--) {
    offset += (n % extent[k]) * stride[k];
    n /= extent[k];
  }
  return data[offset];
}

// ---------------------------------------------------------------------------
// Vertices and ranges
// ---------------------------------------------------------------------------

static PlotVertex *NewVertex(PlotRecord *plot, double x, double y, double z) {
  PlotVertex *v = reinterpret_cast<PlotVertex *>(PlotAlloc(plot, sizeof(PlotVertex) / sizeof(Word)));
  v->x = x;
  v->y = y;
  v->z = z;
  return v;
}

// Room for count vertices in one block: the Array forms fill thousands of
// slots, and one allocation keeps them to the vertices' own words.
static PlotVertex *NewVertexBlock(PlotRecord *plot, int64_t count) {
  if (count == 0) return nullptr;
  return reinterpret_cast<PlotVertex *>(PlotAlloc(plot, count * int64_t(sizeof(PlotVertex) / sizeof(Word))));
}

PlotVertex *ReadVertex(PlotRecord *plot, DAG vertex, PlotPointVisitor *visitor) {
  const int64_t dimension = plot->dimension;
  if (IsImmediate(vertex)) userror(kMsgNonNumericVertex);
  if (!IsType(vertex, LIST) && !IsType(vertex, RTABLE)) {
    if (IsMissingPlotValue(vertex)) return nullptr;
    userror(kMsgNonNumericVertex);
  }
  if (IsType(vertex, RTABLE)) {
    CheckPlotArray(vertex);
    if (RtableNumDims(vertex) != 1) userror(kMsgVertexArrayDims);
    if (RtableUpperBound(vertex, 1) != dimension) RaisePlotErrorWithNumber(kMsgVertexArrayBounds, dimension);
    const double *c = static_cast<const double *>(RtableData(vertex));
    double z = dimension == 3 ? c[2] : 0.0;
    if (visitor != nullptr) {
      visitor->onPoint(plot, c[0], c[1], z, visitor);
      return nullptr;
    }
    if (IsMissingDouble(c[0]) || IsMissingDouble(c[1]) || IsMissingDouble(z)) return nullptr;
    return NewVertex(plot, c[0], c[1], z);
  }
  if (ElementCount(vertex) != Word(dimension))
    userror(dimension == 2 ? kMsgVertexTwoComponents : kMsgVertexThreeComponents);
  DAG x = RealCoordinate(Element(vertex, 1));
  DAG y = RealCoordinate(Element(vertex, 2));
  DAG z = dimension == 3 ? RealCoordinate(Element(vertex, 3)) : nullptr;
  // Both plane coordinates are looked at for missing data before either is
  // required to be numeric: [x, undefined] is a gap, not an error.
  bool missing = IsMissingPlotValue(x) || IsMissingPlotValue(y);
  if (!missing) {
    if (!IsNumericPlotValue(x) || !IsNumericPlotValue(y)) userror(kMsgNonNumericVertex);
    if (z != nullptr) {
      missing = IsMissingPlotValue(z);
      if (!missing && !IsNumericPlotValue(z)) userror(kMsgNonNumericVertex);
    }
  }
  if (visitor != nullptr) {
    visitor->onSymbolicPoint(plot, x, y, z, visitor);
    return nullptr;
  }
  if (missing) return nullptr;
  return NewVertex(plot, FloatValue(x), FloatValue(y), z != nullptr ? FloatValue(z) : 0.0);
}

// The ranges of an object over its present vertices; false when none is.
struct ObjectRanges {
  bool any = false;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};

  void Add(double x, double y, double z) {
    const double c[3] = {x, y, z};
    for (int k = 0; k < 3; k++) {
      if (!any || c[k] < lo[k]) lo[k] = c[k];
      if (!any || c[k] > hi[k]) hi[k] = c[k];
    }
    any = true;
  }
  void Add(const PlotVertex *v) {
    if (v != nullptr) Add(v->x, v->y, v->z);
  }
  void StoreInto(PlotObject *object) const {
    object->xMin = lo[0];
    object->xMax = hi[0];
    object->yMin = lo[1];
    object->yMax = hi[1];
    object->zMin = lo[2];
    object->zMax = hi[2];
  }
};

// ---------------------------------------------------------------------------
// Objects and their options
// ---------------------------------------------------------------------------

PlotObject *NewPlotObject(PlotRecord *plot, int32_t kind, void *payload) {
  PlotObject *object = reinterpret_cast<PlotObject *>(PlotAlloc(plot, sizeof(PlotObject) / sizeof(Word)));
  object->kind = kind;
  object->payload = payload;
  AppendPlotObject(plot, object);
  return object;
}

// Points the conversion's object options at one object while one of its
// options is read, and back again afterwards.
class CurrentObjectOptionsScope {
 public:
  explicit CurrentObjectOptionsScope(ObjectOptions *options) : saved_(gPlotConversion.objectOptions) {
    gPlotConversion.objectOptions = options;
  }
  ~CurrentObjectOptionsScope() { gPlotConversion.objectOptions = saved_; }
  CurrentObjectOptionsScope(const CurrentObjectOptionsScope &) = delete;
  CurrentObjectOptionsScope &operator=(const CurrentObjectOptionsScope &) = delete;

 private:
  ObjectOptions *saved_;
};

static bool IsColourWord(const char *name) { return std::strcmp(name, "COLOUR") == 0 || std::strcmp(name, "COLOR") == 0; }

void ReadPlotObjectOptions(PlotRecord *plot, PlotObject *object, DAG arguments, Word first, int64_t colourCount) {
  for (Word i = first; i <= ArgumentCount(arguments); i++) {
    DAG option = DagOp(arguments, i);
    if (!IsType(option, FUNCTION) || !IsType(DagOp(option, 1), NAME)) userror(kMsgOptionForm);
    DAG head = DagOp(option, 1);
    const char *name = DagText(head);
    CurrentObjectOptionsScope scope(&object->options);
    if (const PlotElementRow *row = FindPlotElement(kSectionObjectOption, name))
      reinterpret_cast<PlotOptionHandler>(row->handler)(plot, DagOp(option, 2), head, name);
    else if (IsColourWord(name))
      ParseObjectColour(plot, DagOp(option, 2), colourCount);
    else
      _userror2(kMsgUnknownObjectOption, name);
  }
}

// The end of every parser that made an object with vertices: its ranges, the
// conversion's record of it, then its options.
static void CompleteObject(PlotRecord *plot, PlotObject *object, const ObjectRanges &ranges, DAG arguments,
                           Word firstOption, int64_t colourCount) {
  ranges.StoreInto(object);
  gPlotConversion.lastObject = object;
  ReadPlotObjectOptions(plot, object, arguments, firstOption, colourCount);
}

// ---------------------------------------------------------------------------
// POINTS
// ---------------------------------------------------------------------------

void ParsePointsObject(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor) {
  const Word n = ArgumentCount(arguments);
  if (n == 0) return;
  const int64_t dimension = plot->dimension;
  Word k = 0;
  while (k < n) {
    DAG a = DagOp(arguments, k + 1);
    if (!IsType(a, LIST) && !IsType(a, RTABLE) && !IsMissingPlotValue(a)) break;
    k++;
  }
  DAG first = DagOp(arguments, 1);
  PointTable *table = nullptr;
  ObjectRanges ranges;
  if (IsType(first, RTABLE) && RtableNumDims(first) == 2) {
    if (k > 1) userror(kMsgOnePointArray);
    CheckPlotArray(first);
    if (RtableUpperBound(first, 2) != dimension) RaisePlotErrorWithNumber(kMsgPointsArrayShape, dimension);
    const PlotArrayView a = ViewPlotArray(first);
    const int64_t rows = a.extent[0];
    auto z = [&](int64_t i) { return dimension == 3 ? a.At(i, 2) : 0.0; };
    if (visitor != nullptr) {
      for (int64_t i = 0; i < rows; i++) visitor->onPoint(plot, a.At(i, 0), a.At(i, 1), z(i), visitor);
      return;
    }
    auto present = [&](int64_t i) {
      return !IsPlotNaNMarker(a.At(i, 0)) && !IsPlotNaNMarker(a.At(i, 1)) && !IsPlotNaNMarker(z(i));
    };
    int64_t count = 0;
    for (int64_t i = 0; i < rows; i++) count += present(i);
    if (count == 0) return;
    table = reinterpret_cast<PointTable *>(PlotAlloc(plot, 1 + rows));
    table->count = rows;
    PlotVertex *block = NewVertexBlock(plot, count);
    for (int64_t i = 0; i < rows; i++) {
      if (!present(i)) continue;
      PlotVertex *v = block++;
      v->x = a.At(i, 0);
      v->y = a.At(i, 1);
      v->z = z(i);
      table->slots[i] = v;
      ranges.Add(v);
    }
  } else {
    if (visitor != nullptr) {
      for (Word i = 1; i <= k; i++) ReadVertex(plot, DagOp(arguments, i), visitor);
      return;
    }
    table = reinterpret_cast<PointTable *>(PlotAlloc(plot, 1 + int64_t(k)));
    table->count = int64_t(k);
    for (Word i = 0; i < k; i++) {
      table->slots[i] = ReadVertex(plot, DagOp(arguments, i + 1), nullptr);
      ranges.Add(table->slots[i]);
    }
    if (!ranges.any) return;
  }
  PlotObject *object = NewPlotObject(plot, kObjectPoints, table);
  CompleteObject(plot, object, ranges, arguments, k + 1, table->count);
}

// ---------------------------------------------------------------------------
// CURVES and POLYGONS
// ---------------------------------------------------------------------------

static void ParsePathObject(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor, int32_t kind,
                            const char *arrayShapeMessage) {
  const Word n = ArgumentCount(arguments);
  const int64_t dimension = plot->dimension;
  Word k = 0;
  int64_t total = 0;
  while (k < n) {
    DAG a = DagOp(arguments, k + 1);
    if (IsType(a, LIST)) {
      total += int64_t(ElementCount(a));
    } else if (IsType(a, RTABLE)) {
      if (kind == kObjectPolygons && RtableNumDims(a) != 2) break;
      CheckPlotArray(a);
      if (RtableNumDims(a) != 2 || RtableUpperBound(a, 2) != dimension)
        RaisePlotErrorWithNumber(arrayShapeMessage, dimension);
      total += RtableUpperBound(a, 1);
    } else {
      break;
    }
    k++;
  }
  if (visitor != nullptr) {
    for (Word p = 1; p <= k; p++) {
      DAG a = DagOp(arguments, p);
      if (IsType(a, LIST)) {
        for (Word i = 1; i <= ElementCount(a); i++) ReadVertex(plot, Element(a, i), visitor);
      } else {
        const PlotArrayView v = ViewPlotArray(a);
        for (int64_t i = 0; i < v.extent[0]; i++)
          visitor->onPoint(plot, v.At(i, 0), v.At(i, 1), dimension == 3 ? v.At(i, 2) : 0.0, visitor);
      }
    }
    return;
  }
  PathSet *set = reinterpret_cast<PathSet *>(PlotAlloc(plot, 3 + total));
  set->vertexCount = total;
  set->pathCount = int64_t(k);
  ObjectRanges ranges;
  PlotPath *previous = nullptr;
  int64_t slot = 0;
  for (Word p = 1; p <= k; p++) {
    DAG a = DagOp(arguments, p);
    const int64_t m = IsType(a, LIST) ? int64_t(ElementCount(a)) : RtableUpperBound(a, 1);
    PlotPath *path = reinterpret_cast<PlotPath *>(PlotAlloc(plot, 2 + m));
    path->count = m;
    if (previous == nullptr) set->first = path;
    else previous->next = path;
    previous = path;
    if (IsType(a, LIST)) {
      for (int64_t i = 0; i < m; i++) set->slots[slot + i] = ReadVertex(plot, Element(a, Word(i + 1)), nullptr);
    } else {
      const PlotArrayView v = ViewPlotArray(a);
      auto z = [&](int64_t i) { return dimension == 3 ? v.At(i, 2) : 0.0; };
      for (int64_t i = 0; i < m; i++) {
        if (IsPlotNaNMarker(v.At(i, 0)) || IsPlotNaNMarker(v.At(i, 1)) || IsPlotNaNMarker(z(i))) continue;
        set->slots[slot + i] = NewVertex(plot, v.At(i, 0), v.At(i, 1), z(i));
      }
    }
    for (int64_t i = 0; i < m; i++) {
      path->index[i] = slot + i;
      ranges.Add(set->slots[slot + i]);
    }
    slot += m;
  }
  // A CURVES or POLYGONS object stays in its frame even without vertices;
  // it then has no ranges, options or place as the last object made.
  PlotObject *object = NewPlotObject(plot, kind, set);
  if (!ranges.any) return;
  CompleteObject(plot, object, ranges, arguments, k + 1, int64_t(k));
}

void ParseCurvesObject(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor) {
  ParsePathObject(plot, arguments, visitor, kObjectCurves, kMsgCurveArrayShape);
}

void ParsePolygonsObject(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor) {
  ParsePathObject(plot, arguments, visitor, kObjectPolygons, kMsgPolygonArrayShape);
}

// ---------------------------------------------------------------------------
// MESH
// ---------------------------------------------------------------------------

void ParseMeshObject(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor) {
  if (ArgumentCount(arguments) == 0) return;
  DAG m = DagOp(arguments, 1);
  int64_t rows, columns;
  MeshGrid *grid = nullptr;
  ObjectRanges ranges;
  if (IsType(m, LIST)) {
    rows = int64_t(ElementCount(m));
    if (rows == 0 || !IsType(Element(m, 1), LIST)) userror(kMsgMeshForm);
    columns = int64_t(ElementCount(Element(m, 1)));
    if (columns == 0) userror(kMsgMeshForm);
    for (int64_t r = 1; r <= rows; r++) {
      DAG row = Element(m, Word(r));
      if (!IsType(row, LIST) || int64_t(ElementCount(row)) != columns) userror(kMsgMeshForm);
    }
    if (visitor != nullptr) {
      for (int64_t r = 1; r <= rows; r++)
        for (int64_t c = 1; c <= columns; c++) ReadVertex(plot, Element(Element(m, Word(r)), Word(c)), visitor);
      return;
    }
    grid = reinterpret_cast<MeshGrid *>(PlotAlloc(plot, 2 + rows * columns));
    for (int64_t r = 0; r < rows; r++) {
      DAG row = Element(m, Word(r + 1));
      for (int64_t c = 0; c < columns; c++) {
        PlotVertex *v = ReadVertex(plot, Element(row, Word(c + 1)), nullptr);
        grid->slots[r * columns + c] = v;
        ranges.Add(v);
      }
    }
  } else if (IsType(m, RTABLE)) {
    CheckPlotArrayOfShape(m, kMsgMeshArrayShape);
    if (RtableNumDims(m) != 3 || RtableUpperBound(m, 3) != 3) userror(kMsgMeshArrayShape);
    const PlotArrayView a = ViewPlotArray(m);
    rows = a.extent[0];
    columns = a.extent[1];
    if (visitor != nullptr) {
      for (int64_t r = 0; r < rows; r++)
        for (int64_t c = 0; c < columns; c++)
          visitor->onPoint(plot, a.At(r, c, 0), a.At(r, c, 1), a.At(r, c, 2), visitor);
      return;
    }
    auto present = [&](int64_t r, int64_t c) {
      return !IsPlotNaNMarker(a.At(r, c, 0)) && !IsPlotNaNMarker(a.At(r, c, 1)) && !IsPlotNaNMarker(a.At(r, c, 2));
    };
    int64_t count = 0;
    for (int64_t r = 0; r < rows; r++)
      for (int64_t c = 0; c < columns; c++) count += present(r, c);
    if (count == 0) return;
    grid = reinterpret_cast<MeshGrid *>(PlotAlloc(plot, 2 + rows * columns));
    PlotVertex *block = NewVertexBlock(plot, count);
    for (int64_t r = 0; r < rows; r++)
      for (int64_t c = 0; c < columns; c++) {
        if (!present(r, c)) continue;
        PlotVertex *v = block++;
        v->x = a.At(r, c, 0);
        v->y = a.At(r, c, 1);
        v->z = a.At(r, c, 2);
        grid->slots[r * columns + c] = v;
        ranges.Add(v);
      }
  } else {
    userror(kMsgMeshForm);
  }
  if (!ranges.any) return;
  grid->rows = rows;
  grid->columns = columns;
  PlotObject *object = NewPlotObject(plot, kObjectMesh, grid);
  CompleteObject(plot, object, ranges, arguments, 2, rows * columns);
}

// ---------------------------------------------------------------------------
// GRID
// ---------------------------------------------------------------------------

// The least and greatest numeric entries of a GRID's list of values, by the
// kernel's comparison of numbers; both stay null when there is none.
static void ExactGridExtremes(DAG values, DAG *least, DAG *greatest) {
  for (Word r = 1; r <= ElementCount(values); r++) {
    DAG row = Element(values, r);
    for (Word c = 1; c <= ElementCount(row); c++) {
      DAG e = Element(row, c);
      if (IsMissingPlotValue(e) || !IsNumericPlotValue(e)) continue;
      if (*least == nullptr || CompareNumbers(e, *least, 0) < 0) *least = e;
      if (*greatest == nullptr || CompareNumbers(e, *greatest, 0) > 0) *greatest = e;
    }
  }
}

void ParseGridObject(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor) {
  const Word n = ArgumentCount(arguments);
  if (n == 0) return;
  if (n < 3) userror(kMsgGridForm);
  DAG xRange = DagOp(arguments, 1), yRange = DagOp(arguments, 2), values = DagOp(arguments, 3);
  if (!IsType(xRange, RANGE) || !IsType(yRange, RANGE)) userror(kMsgGridForm);
  DAG a = DagOp(xRange, 1), b = DagOp(xRange, 2), c = DagOp(yRange, 1), d = DagOp(yRange, 2);
  if (!IsNumericPlotValue(a) || !IsNumericPlotValue(b) || !IsNumericPlotValue(c) || !IsNumericPlotValue(d))
    userror(kMsgGridForm);
  if (!IsType(values, LIST) && !IsType(values, RTABLE)) userror(kMsgGridForm);
  // The ranges are judged before the values: a measuring visitor takes the
  // bounds as they are written and never asks for their order.
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (visitor == nullptr) {
    x0 = FloatValue(a), x1 = FloatValue(b), y0 = FloatValue(c), y1 = FloatValue(d);
    if (x0 > x1 || y0 > y1) userror(kMsgGridRangeOrder);
  }

  int64_t rows, columns;
  if (IsType(values, LIST)) {
    rows = int64_t(ElementCount(values));
    if (rows == 0 || !IsType(Element(values, 1), LIST)) userror(kMsgGridForm);
    columns = int64_t(ElementCount(Element(values, 1)));
    if (columns == 0) userror(kMsgGridForm);
    for (int64_t r = 1; r <= rows; r++) {
      DAG row = Element(values, Word(r));
      if (!IsType(row, LIST) || int64_t(ElementCount(row)) != columns) userror(kMsgGridForm);
    }
  } else {
    CheckPlotArrayOfShape(values, kMsgGridArrayShape);
    if (RtableNumDims(values) != 2) userror(kMsgGridArrayShape);
    rows = RtableUpperBound(values, 1);
    columns = RtableUpperBound(values, 2);
  }

  if (visitor != nullptr) {
    if (visitor->purpose == nullptr || std::strcmp(visitor->purpose, kExtentsPurpose) != 0) userror(kMsgGridSweep);
    DAG least = nullptr, greatest = nullptr;
    if (IsType(values, LIST)) {
      ExactGridExtremes(values, &least, &greatest);
    } else {
      const PlotArrayView v = ViewPlotArray(values);
      double lo = kGridLeastStart, hi = kGridGreatestStart;
      bool any = false;
      for (int64_t r = 0; r < rows; r++)
        for (int64_t col = 0; col < columns; col++) {
          double e = v.At(r, col);
          if (IsMissingDouble(e)) continue;
          any = true;
          if (e < lo) lo = e;
          if (e > hi) hi = e;
        }
      if (any) {
        _ThreadLocalData *state = CurrentThreadState();
        least = Simplify(HardwareToSoftwareFloat(lo), 1, state);
        greatest = Simplify(HardwareToSoftwareFloat(hi), 1, state);
      }
    }
    // A GRID without a value to measure has no corners to report either: it
    // would make no object when converted.
    if (least == nullptr) return;
    visitor->onSymbolicPoint(plot, a, c, least, visitor);
    visitor->onSymbolicPoint(plot, b, d, greatest, visitor);
    return;
  }

  const int64_t cells = rows * columns;
  if (cells == 0) return;
  GridValues *grid = reinterpret_cast<GridValues *>(PlotAlloc(plot, 4 + cells));
  grid->present = reinterpret_cast<uint8_t *>(PlotAlloc(plot, (cells + 7) / 8));
  grid->rows = rows;
  grid->columns = columns;
  bool any = false;
  double zLo = 0, zHi = 0;
  auto store = [&](int64_t i, double value) {
    grid->values[i] = value;
    grid->present[i] = 1;
    if (!any || value < zLo) zLo = value;
    if (!any || value > zHi) zHi = value;
    any = true;
  };
  if (IsType(values, LIST)) {
    for (int64_t r = 0; r < rows; r++) {
      DAG row = Element(values, Word(r + 1));
      for (int64_t col = 0; col < columns; col++) {
        DAG e = Element(row, Word(col + 1));
        if (IsMissingPlotValue(e)) continue;
        if (!IsNumericPlotValue(e)) userror(kMsgGridForm);
        store(r * columns + col, FloatValue(e));
      }
    }
  } else {
    const PlotArrayView v = ViewPlotArray(values);
    for (int64_t r = 0; r < rows; r++)
      for (int64_t col = 0; col < columns; col++) {
        double e = v.At(r, col);
        if (!IsPlotNaNMarker(e)) store(r * columns + col, e);
      }
  }
  if (!any) return;
  PlotObject *object = NewPlotObject(plot, kObjectGrid, grid);
  ObjectRanges ranges;
  ranges.Add(x0, y0, zLo);
  ranges.Add(x1, y1, zHi);
  CompleteObject(plot, object, ranges, arguments, 4, cells);
}

// ---------------------------------------------------------------------------
// ISOSURFACE
// ---------------------------------------------------------------------------

void ParseIsosurfaceObject(PlotRecord *plot, DAG arguments, PlotPointVisitor *visitor) {
  if (ArgumentCount(arguments) == 0) userror(kMsgIsosurfaceForm);
  DAG data = DagOp(arguments, 1);
  int64_t n, m, l;
  if (IsType(data, RTABLE)) {
    CheckPlotArrayOfShape(data, kMsgIsosurfaceArrayShape);
    if (RtableNumDims(data) != 4 || RtableUpperBound(data, 4) != 4) userror(kMsgIsosurfaceArrayShape);
    n = RtableUpperBound(data, 1);
    m = RtableUpperBound(data, 2);
    l = RtableUpperBound(data, 3);
  } else if (IsType(data, LIST)) {
    n = int64_t(ElementCount(data));
    if (n == 0 || !IsType(Element(data, 1), LIST)) userror(kMsgIsosurfaceForm);
    DAG plane = Element(data, 1);
    m = int64_t(ElementCount(plane));
    if (m == 0 || !IsType(Element(plane, 1), LIST)) userror(kMsgIsosurfaceForm);
    l = int64_t(ElementCount(Element(plane, 1)));
    if (l == 0) userror(kMsgIsosurfaceForm);
    for (int64_t i = 1; i <= n; i++) {
      DAG p = Element(data, Word(i));
      if (!IsType(p, LIST) || int64_t(ElementCount(p)) != m) userror(kMsgIsosurfaceForm);
      for (int64_t j = 1; j <= m; j++) {
        DAG line = Element(p, Word(j));
        if (!IsType(line, LIST) || int64_t(ElementCount(line)) != l) userror(kMsgIsosurfaceForm);
      }
    }
  } else {
    userror(kMsgIsosurfaceForm);
  }

  const int64_t cells = n * m * l;
  IsoGrid *grid = nullptr;
  if (cells == 0) return;
  if (visitor == nullptr) {
    grid = reinterpret_cast<IsoGrid *>(PlotAlloc(plot, 5 + cells));
    grid->n = n;
    grid->m = m;
    grid->l = l;
    grid->values = reinterpret_cast<double *>(PlotAlloc(plot, cells));
  }
  ObjectRanges ranges;
  bool nonNegative = false, nonPositive = false;
  auto store = [&](int64_t at, double x, double y, double z, double value) {
    grid->slots[at] = NewVertex(plot, x, y, z);
    grid->values[at] = value;
    ranges.Add(x, y, z);
    nonNegative |= value >= 0;
    nonPositive |= value <= 0;
  };
  if (IsType(data, RTABLE)) {
    const PlotArrayView a = ViewPlotArray(data);
    for (int64_t i = 0; i < n; i++)
      for (int64_t j = 0; j < m; j++)
        for (int64_t k = 0; k < l; k++) {
          const double x = a.At(i, j, k, 0), y = a.At(i, j, k, 1), z = a.At(i, j, k, 2), v = a.At(i, j, k, 3);
          if (visitor != nullptr) {
            visitor->onPoint(plot, x, y, z, visitor);
            continue;
          }
          if (IsPlotNaNMarker(x) || IsPlotNaNMarker(y) || IsPlotNaNMarker(z) || IsPlotNaNMarker(v)) continue;
          store((i * m + j) * l + k, x, y, z, v);
        }
  } else {
    for (int64_t i = 0; i < n; i++) {
      DAG p = Element(data, Word(i + 1));
      for (int64_t j = 0; j < m; j++) {
        DAG line = Element(p, Word(j + 1));
        for (int64_t k = 0; k < l; k++) {
          DAG e = Element(line, Word(k + 1));
          if (e == NumericNames[kNameFAIL]) continue;
          if (!IsType(e, LIST) || ElementCount(e) != 4) userror(kMsgIsosurfaceForm);
          DAG x = Element(e, 1), y = Element(e, 2), z = Element(e, 3), v = Element(e, 4);
          if (visitor != nullptr) visitor->onSymbolicPoint(plot, x, y, z, visitor);
          if (IsMissingPlotValue(v)) continue;
          if (!IsNumericPlotValue(x) || !IsNumericPlotValue(y) || !IsNumericPlotValue(z) || !IsNumericPlotValue(v))
            userror(kMsgIsosurfaceForm);
          if (visitor == nullptr) store((i * m + j) * l + k, FloatValue(x), FloatValue(y), FloatValue(z), FloatValue(v));
        }
      }
    }
  }
  // Without values on both sides of 0 there is no surface to draw.
  if (visitor != nullptr || !ranges.any || !nonNegative || !nonPositive) return;
  PlotObject *object = NewPlotObject(plot, kObjectIsosurface, grid);
  CompleteObject(plot, object, ranges, arguments, 2, cells);
}

// ---------------------------------------------------------------------------
// ANIMATE
// ---------------------------------------------------------------------------

// The conversion's current option blocks, put back however the frames end.
class SavedConversionOptions {
 public:
  SavedConversionOptions()
      : plotOptions_(gPlotConversion.plotOptions), objectOptions_(gPlotConversion.objectOptions) {}
  ~SavedConversionOptions() {
    gPlotConversion.plotOptions = plotOptions_;
    gPlotConversion.objectOptions = objectOptions_;
  }
  SavedConversionOptions(const SavedConversionOptions &) = delete;
  SavedConversionOptions &operator=(const SavedConversionOptions &) = delete;

 private:
  PlotOptions *plotOptions_;
  ObjectOptions *objectOptions_;
};

// A frame's object options reach the object made last in its frame list;
// name, colour, symbol size and transparency stay the object's own.
static void CopyFrameDefaultsToObject(const ObjectOptions &defaults, ObjectOptions *object) {
  object->gridStyle = defaults.gridStyle;
  object->style = defaults.style;
  object->contours = defaults.contours;
  object->symbol = defaults.symbol;
  object->lineStyle = defaults.lineStyle;
  object->font = defaults.font;
  object->thickness = defaults.thickness;
  object->legend = defaults.legend;
}

static void ReadAnimationFrameElement(PlotRecord *plot, PlotFrame *frame, DAG element) {
  // A call of a name, or of an indexed name such as TITLE[1](...), which only
  // the plot options take, as the whole element.
  DAG head = IsType(element, FUNCTION) ? DagOp(element, 1) : nullptr;
  const bool indexed = IsType(head, TABLEREF) && IsType(DagOp(head, 1), NAME);
  if (!indexed && !IsType(head, NAME)) userror(kMsgInvalidStructure);
  const char *text = DagText(indexed ? DagOp(head, 1) : head);
  DAG arguments = DagOp(element, 2);
  if (!indexed) {
    if (const PlotElementRow *row = FindPlotElement(kSectionObject, text)) {
      reinterpret_cast<PlotObjectParser>(row->handler)(plot, arguments, nullptr);
      return;
    }
  }
  if (const PlotElementRow *row = FindPlotElement(kSectionPlotOption, text)) {
    reinterpret_cast<PlotOptionHandler>(row->handler)(plot, indexed ? element : arguments, head, text);
    return;
  }
  if (!indexed) {
    if (const PlotElementRow *row = FindPlotElement(kSectionObjectOption, text)) {
      reinterpret_cast<PlotOptionHandler>(row->handler)(plot, arguments, head, text);
      if (gPlotConversion.lastObject != nullptr)
        CopyFrameDefaultsToObject(frame->options.defaults, &gPlotConversion.lastObject->options);
      return;
    }
  }
  _userror2(kMsgUnknownAnimateElement, text);
}

void ParseAnimateElement(PlotRecord *plot, DAG arguments, DAG, const char *) {
  if (gPlotConversion.animateSeen) userror(kMsgSecondAnimate);
  plot->frameCount = int64_t(ArgumentCount(arguments));
  SavedConversionOptions saved;
  gPlotConversion.animateSeen = true;
  if (plot->currentFrame->firstObject != nullptr) userror(kMsgAnimateWithObjects);
  for (Word f = 1; f <= ArgumentCount(arguments); f++) {
    if (f > 1) {
      PlotFrame *frame = reinterpret_cast<PlotFrame *>(PlotAlloc(plot, sizeof(PlotFrame) / sizeof(Word)));
      frame->previous = plot->currentFrame;
      plot->currentFrame->next = frame;
      plot->currentFrame = frame;
    }
    PlotFrame *frame = plot->currentFrame;
    DAG list = DagOp(arguments, f);
    if (!IsType(list, LIST)) userror(kMsgAnimateFrameForm);
    gPlotConversion.plotOptions = &frame->options;
    gPlotConversion.objectOptions = &frame->options.defaults;
    // An object option before the frame list's first object belongs to the
    // frame alone: it never reaches the previous frame's last object.
    gPlotConversion.lastObject = nullptr;
    for (Word i = 1; i <= ElementCount(list); i++) ReadAnimationFrameElement(plot, frame, Element(list, i));
  }
}

// ---------------------------------------------------------------------------
// The plot-level COLOUR
// ---------------------------------------------------------------------------

PlotColour *NewSchemeColour(PlotRecord *plot, int32_t kind) {
  // A scheme keeps the five words of a colour record with no values.
  PlotColour *colour = reinterpret_cast<PlotColour *>(PlotAlloc(plot, 5));
  colour->kind = kind;
  return colour;
}

void ParsePlotColourOption(PlotRecord *plot, DAG arguments, DAG, const char *) {
  // An indexed COLOUR[...](...) arrives whole, as one argument.
  int64_t count = PlotArgCount(arguments);
  if (count > 0 && IsCallNamed(PlotArg(arguments, count), "_ATTRIBUTE")) count--;
  if (count == 0 || !IsType(PlotArg(arguments, 1), NAME)) userror(kMsgColourName);
  const char *name = DagText(PlotArg(arguments, 1));
  if (int32_t kind = PlotColourSchemeKind(name)) {
    gPlotConversion.objectOptions->colour = NewSchemeColour(plot, kind);
    return;
  }
  const bool hue = std::strcmp(name, "HUE") == 0, rgb = std::strcmp(name, "RGB") == 0,
             hsv = std::strcmp(name, "HSV") == 0;
  if (!hue && !rgb && !hsv) _userror2(kMsgUnknownColour, name);
  const int64_t values = hue ? 1 : 3;
  PlotColour *colour = reinterpret_cast<PlotColour *>(PlotAlloc(plot, 4 + values));
  colour->kind = hue ? kColourHue : (rgb ? kColourRGB : kColourHSV);
  colour->count = values;
  if (hue) {
    if (count != 2) userror(kMsgHueAmount);
    DAG v = PlotArg(arguments, 2);
    if (IsType(v, RTABLE)) {
      CheckPlotArray(v);
      if (ComputeRtableExtent(v) != 1) userror(kMsgHueArraySize);
      if (RtableNumDims(v) < 1 || RtableNumDims(v) > 2) userror(kMsgHueArrayDims);
      colour->values[0] = ClampUnit(ViewPlotArray(v).RowMajor(0));
    } else {
      if (!IsNumericPlotValue(v)) userror(kMsgHueData);
      colour->values[0] = ClampUnit(FloatValue(v));
    }
  } else if (count == 4) {
    for (int i = 0; i < 3; i++) {
      DAG v = PlotArg(arguments, 2 + i);
      if (!IsNumericPlotValue(v)) userror(kMsgRgbData);
      colour->values[i] = FloatValue(v);
    }
  } else if (count == 2 && IsType(PlotArg(arguments, 2), RTABLE)) {
    DAG v = PlotArg(arguments, 2);
    CheckPlotArray(v);
    if (ComputeRtableExtent(v) != 3) userror(kMsgRgbArraySize);
    if (!RtableIsCOrder(v) && (RtableNumDims(v) < 1 || RtableNumDims(v) > 4)) userror(kMsgRgbArrayDims);
    const PlotArrayView a = ViewPlotArray(v);
    for (int i = 0; i < 3; i++) colour->values[i] = a.RowMajor(i);
  } else {
    userror(kMsgRgbAmount);
  }
  if (rgb)
    for (int i = 0; i < 3; i++) colour->values[i] = ClampUnit(colour->values[i]);
  gPlotConversion.objectOptions->colour = colour;
}
