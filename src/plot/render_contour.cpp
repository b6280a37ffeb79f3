// Contour lines of 3-D surfaces: the surface is cut into triangles, every
// triangle is intersected with every contour level, and the segments enter
// the scene as lines cut to the view box.
#include <cstdlib>

#include "eval/errors.h"
#include "plot/shading_internal.h"

MemoryArea *gSceneArea;

namespace {

constexpr const char *kMsgContourOutOfMemory = "Out of memory";

// Segment ends are gathered into vertex arrays of this many slots; a segment
// adds two, so a buffer holding this many less two is flushed first.
constexpr int64_t kContourBufferSlots = 1000;
constexpr int64_t kContourFlushAt = kContourBufferSlots - 2;
// A height this close to a level counts as on it.
constexpr double kOnLevelTolerance = 2e-10;
constexpr int64_t kDefaultContourCount = 10;

enum LevelSide { kBelow = -1, kOnLevel = 0, kAbove = 1 };

// The ends of the segments made by one builder call, not yet in a vertex
// array of the scene.
struct ContourEnds {
  SceneVertex **slots;
  int64_t count;
};
ContourEnds gEnds;

void AppendVertexArray(Scene *scene, VertexArray *array) {
  if (scene->lastArray != nullptr)
    scene->lastArray->next = array;
  else
    scene->firstArray = array;
  scene->lastArray = array;
}

void FlushEnds(Scene *scene) {
  if (gEnds.count == 0) return;
  auto *array = ShadingNew<VertexArray>(gSceneArea, gEnds.count);
  array->count = gEnds.count;
  for (int64_t i = 0; i < gEnds.count; i++) array->vertex[i] = gEnds.slots[i];
  AppendVertexArray(scene, array);
  gEnds.count = 0;
}

// The segment-end buffer of one builder call. ContourTriangle called on its
// own opens one for itself.
class EndBufferScope {
 public:
  EndBufferScope() : owner_(gEnds.slots == nullptr) {
    if (!owner_) return;
    gEnds.slots = static_cast<SceneVertex **>(std::malloc(kContourBufferSlots * sizeof(SceneVertex *)));
    if (gEnds.slots == nullptr) userror(kMsgContourOutOfMemory);
    gEnds.count = 0;
  }
  ~EndBufferScope() {
    if (!owner_) return;
    std::free(gEnds.slots);
    gEnds = ContourEnds{};
  }
  void Finish(Scene *scene) {
    if (owner_) FlushEnds(scene);
  }
  EndBufferScope(const EndBufferScope &) = delete;
  EndBufferScope &operator=(const EndBufferScope &) = delete;

 private:
  bool owner_;
};

LevelSide Side(double z, double level) {
  double d = z - level;
  if (d < -kOnLevelTolerance) return kBelow;
  if (d > kOnLevelTolerance) return kAbove;
  return kOnLevel;
}

RenderAttribute LineBase(const ResolvedOptions *options) {
  return (RenderAttribute(options->lineStyle) << kAttrLineStyleShift) |
         (RenderAttribute(options->thickness) << kAttrThicknessShift);
}

// A one-colour record on the stack (three values at most).
struct OneColour {
  alignas(8) Word words[2 + 3];
  PlotColour *spec() { return reinterpret_cast<PlotColour *>(words); }
};

// Value v of the colour at index i of per-point data; an index beyond the
// data takes the first colour.
double PerPointValue(const PlotColour *spec, int64_t width, int64_t i, int v) {
  if (i < 0 || width * i + width - 1 >= spec->count) i = 0;
  return width * i + v < spec->count ? spec->values[width * i + v] : 0.0;
}

// The record of a cell or polygon: per-point data are averaged over
// the given samples into one colour; anything else is used as it is.
PlotColour *PieceColour(PlotColour *spec, const int64_t *samples, int count, OneColour *room) {
  if (spec == nullptr || spec == kNoColourMarker) return spec;
  int64_t width;
  if (spec->kind == kColourHue && spec->count > 1)
    width = 1;
  else if ((spec->kind == kColourRGB || spec->kind == kColourHSV) && spec->count != 3)
    width = 3;
  else
    return spec;
  PlotColour *one = room->spec();
  one->kind = spec->kind;
  one->pad = 0;
  one->count = width;
  for (int v = 0; v < width; v++) {
    double sum = 0;
    for (int s = 0; s < count; s++) sum += PerPointValue(spec, width, samples[s], v);
    one->values[v] = sum / count;
  }
  return one;
}

uint64_t ColourAt(PlotRecord *plot, Scene *scene, PlotColour *spec, double x, double y, double z, int64_t index,
                  int kind) {
  if (spec == kNoColourMarker) return kAttrNoColour;
  return CurrentColour(plot, scene, spec, x, y, z, index, kind);
}

SceneVertex *NewSceneVertex(double x, double y, double z) {
  auto *v = ShadingNew<SceneVertex>(gSceneArea);
  v->x = x;
  v->y = y;
  v->z = z;
  return v;
}

void AddSegment(PlotRecord *plot, Scene *scene, PlotColour *spec, RenderAttribute base, const ContourSegment &s,
                double level) {
  if (gEnds.count >= kContourFlushAt) FlushEnds(scene);
  SceneVertex *from = NewSceneVertex(s.x1, s.y1, level), *to = NewSceneVertex(s.x2, s.y2, level);
  auto *line = ShadingNew<SceneLine>(gSceneArea);
  line->from = from;
  line->to = to;
  line = ClipSceneLine(line, gSceneArea);
  if (line == nullptr) return;
  gEnds.slots[gEnds.count++] = from;
  gEnds.slots[gEnds.count++] = to;
  double mx = (line->from->x + line->to->x) / 2, my = (line->from->y + line->to->y) / 2;
  line->attribute = base | ColourAt(plot, scene, spec, mx, my, level, 0, kColourForLine);
  line->from->colour = base | ColourAt(plot, scene, spec, line->from->x, line->from->y, level, 0, kColourForLine);
  line->to->colour = base | ColourAt(plot, scene, spec, line->to->x, line->to->y, level, 0, kColourForLine);
  line->next = scene->lines;
  scene->lines = line;
  scene->lineCount++;
}

// The scene copy of a plot vertex, with the colour of a surface vertex.
SceneVertex *CopyVertex(PlotRecord *plot, Scene *scene, PlotColour *spec, const PlotVertex *p, int64_t index,
                        bool coloured) {
  SceneVertex *v = NewSceneVertex(p->x, p->y, p->z);
  v->value = p->value;
  if (coloured) v->colour = ColourAt(plot, scene, spec, p->x, p->y, p->z, index, kColourForPolygon);
  return v;
}

// The vertex array of a GRID or MESH, as the surface builders make it.
VertexArray *GridVertexArray(PlotRecord *plot, Scene *scene, PlotObject *object, PlotColour *spec,
                             int64_t *rows, int64_t *columns) {
  VertexArray *array;
  if (object->kind == kObjectGrid) {
    auto *grid = static_cast<GridValues *>(object->payload);
    int64_t m = grid->rows, n = grid->columns;
    // Placed as the surface builders place them, to the last bit: a single
    // row or column has no step.
    double xSpan = m > 1 ? object->xMax - object->xMin : 0, xDiv = m > 1 ? double(m - 1) : 1;
    double ySpan = n > 1 ? object->yMax - object->yMin : 0, yDiv = n > 1 ? double(n - 1) : 1;
    array = ShadingNew<VertexArray>(gSceneArea, m * n);
    array->count = m * n;
    for (int64_t i = 0; i < m; i++) {
      for (int64_t j = 0; j < n; j++) {
        int64_t k = i * n + j;
        if (grid->present[k] == 0) continue;
        PlotVertex p{object->xMin + double(i) * xSpan / xDiv, object->yMin + double(j) * ySpan / yDiv,
                     grid->values[k], 0.0};
        array->vertex[k] = CopyVertex(plot, scene, spec, &p, k, true);
      }
    }
    *rows = m;
    *columns = n;
  } else {
    auto *mesh = static_cast<MeshGrid *>(object->payload);
    int64_t count = mesh->rows * mesh->columns;
    array = ShadingNew<VertexArray>(gSceneArea, count);
    array->count = count;
    for (int64_t k = 0; k < count; k++)
      if (mesh->slots[k] != nullptr) array->vertex[k] = CopyVertex(plot, scene, spec, mesh->slots[k], k, true);
    *rows = mesh->rows;
    *columns = mesh->columns;
  }
  AppendVertexArray(scene, array);
  return array;
}

void TriangleOf(PlotRecord *plot, Scene *scene, PlotColour *spec, RenderAttribute base, const TickSpec *levels,
                const SceneVertex *a, const SceneVertex *b, const SceneVertex *c) {
  double x[3] = {a->x, b->x, c->x}, y[3] = {a->y, b->y, c->y}, z[3] = {a->z, b->z, c->z};
  ContourTriangle(plot, x, y, z, levels->values, levels->count, scene, spec, base);
}

}  // namespace

int ContourTriangleSegments(const double *x, const double *y, const double *z, double level,
                            ContourSegment out[3]) {
  LevelSide c0 = Side(z[0], level), c1 = Side(z[1], level), c2 = Side(z[2], level);
  // Crossing points, computed only for the edges a segment uses.
  auto cross = [&](int i, int j, double *px, double *py) {
    double t = (level - z[i]) / (z[j] - z[i]);
    *px = x[i] + t * (x[j] - x[i]);
    *py = y[i] + t * (y[j] - y[i]);
  };
  struct End {
    int i, j;  // a vertex when j < 0, else the crossing on edge i-j
  };
  End ends[6];
  int n = 0;
  auto segment = [&](End a, End b) {
    ends[2 * n] = a;
    ends[2 * n + 1] = b;
    n++;
  };
  const End V0{0, -1}, V1{1, -1}, V2{2, -1}, P01{0, 1}, P02{0, 2}, P12{1, 2};
  if (c0 != kOnLevel) {
    LevelSide opposite = LevelSide(-c0);
    if (c1 == c0) {
      if (c2 == opposite) segment(P02, P12);
    } else if (c1 == opposite) {
      if (c2 == c0)
        segment(P01, P12);
      else if (c2 == kOnLevel)
        segment(P01, V2);
      else
        segment(P01, P02);
    } else {
      if (c2 == opposite)
        segment(V1, P02);
      else if (c2 == kOnLevel)
        segment(V1, V2);
    }
  } else if (c1 == kOnLevel) {
    segment(V0, V1);
    if (c2 == kOnLevel) {
      segment(V0, V2);
      segment(V2, V1);
    }
  } else {
    if (c2 == kOnLevel)
      segment(V0, V2);
    else if (c2 != c1)
      segment(V0, P12);
  }
  for (int s = 0; s < n; s++) {
    double *px[2] = {&out[s].x1, &out[s].x2}, *py[2] = {&out[s].y1, &out[s].y2};
    for (int e = 0; e < 2; e++) {
      const End &end = ends[2 * s + e];
      if (end.j < 0) {
        *px[e] = x[end.i];
        *py[e] = y[end.i];
      } else {
        cross(end.i, end.j, px[e], py[e]);
      }
    }
  }
  return n;
}

TickSpec *ContourLevels(MemoryArea *area, double lower, double upper, int64_t defaultCount, double leastStep,
                        TickSpec *contours, int64_t subdivisions) {
  return MakeTickList(area, lower, upper, contours, defaultCount, leastStep, subdivisions);
}

void ContourTriangle(PlotRecord *plot, const double *x, const double *y, const double *z, const double *levels,
                     int64_t levelCount, Scene *scene, PlotColour *spec, RenderAttribute base) {
  EndBufferScope buffer;
  double lo = z[0], hi = z[0];
  for (int i = 1; i < 3; i++) {
    if (z[i] < lo) lo = z[i];
    if (z[i] > hi) hi = z[i];
  }
  for (int64_t l = 0; l < levelCount; l++) {
    double level = levels[l];
    // Only a level within the heights; an undefined level is within none.
    if (!(level >= lo && level <= hi)) continue;
    ContourSegment segments[3];
    int n = ContourTriangleSegments(x, y, z, level, segments);
    for (int s = 0; s < n; s++) AddSegment(plot, scene, spec, base, segments[s], level);
  }
  buffer.Finish(scene);
}

void ContourGrid(PlotRecord *plot, Scene *scene, PlotObject *object, ResolvedOptions *options, PlotColour *spec) {
  int64_t m, n;
  VertexArray *vertices = GridVertexArray(plot, scene, object, spec, &m, &n);
  EndBufferScope buffer;
  TickSpec *levels = ContourLevels(gSceneArea, scene->zLower, scene->zUpper, kDefaultContourCount, 0.0,
                                   options->contours, 0);
  RenderAttribute base = LineBase(options);
  for (int64_t i = 0; i + 1 < m; i++) {
    for (int64_t j = 0; j + 1 < n; j++) {
      int64_t c = i * n + j;
      int64_t samples[3] = {c, c + 1, c + n};
      OneColour room;
      PlotColour *cell = PieceColour(spec, samples, 3, &room);
      SceneVertex **v = vertices->vertex;
      if (v[c] != nullptr && v[c + 1] != nullptr && v[c + n] != nullptr)
        TriangleOf(plot, scene, cell, base, levels, v[c], v[c + 1], v[c + n]);
      if (v[c + 1] != nullptr && v[c + n + 1] != nullptr && v[c + n] != nullptr)
        TriangleOf(plot, scene, cell, base, levels, v[c + n], v[c + n + 1], v[c + 1]);
    }
  }
  buffer.Finish(scene);
}

void ContourPolygons(PlotRecord *plot, Scene *scene, PathSet *polygons, ResolvedOptions *options,
                     PlotColour *spec) {
  EndBufferScope buffer;
  TickSpec *levels = ContourLevels(gSceneArea, scene->zLower, scene->zUpper, kDefaultContourCount, 0.0,
                                   options->contours, 0);
  RenderAttribute base = LineBase(options);
  auto *array = ShadingNew<VertexArray>(gSceneArea, polygons->vertexCount);
  array->count = polygons->vertexCount;
  for (int64_t k = 0; k < polygons->vertexCount; k++) {
    const PlotVertex *p = polygons->slots[k];
    if (p != nullptr) array->vertex[k] = CopyVertex(plot, scene, spec, p, k, false);
  }
  AppendVertexArray(scene, array);
  int64_t number = 0;
  for (PlotPath *polygon = polygons->first; polygon != nullptr; polygon = polygon->next, number++) {
    if (polygon->count < 3) continue;
    bool present = true;
    for (int64_t k = 0; k < polygon->count && present; k++) {
      int64_t index = polygon->index[k];
      present = index >= 0 && index < polygons->vertexCount && array->vertex[index] != nullptr;
    }
    if (!present) continue;
    OneColour room;
    PlotColour *own = PieceColour(spec, &number, 1, &room);
    SceneVertex *first = array->vertex[polygon->index[0]];
    for (int64_t k = polygon->count - 1; k >= 2; k--)
      TriangleOf(plot, scene, own, base, levels, first, array->vertex[polygon->index[k]],
                 array->vertex[polygon->index[k - 1]]);
  }
  buffer.Finish(scene);
}
