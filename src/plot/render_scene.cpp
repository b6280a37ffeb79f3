// Scene building: every frame of a converted plot becomes a flat scene of
// points, lines, polygons and texts with resolved colours and attributes, cut
// to the VIEW box, with the vertex arrays that the view transformation maps
// once each; a 2-D plot also gets a legend scene with one sample per object.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plot/render.h"
#include "eval/errors.h"
#include "store/heap.h"

namespace {

constexpr const char *kDrawTempName = "draw-temp";
constexpr const char *kDefaultLegendFormat = "Curve %d";
// Room for "Curve " and any 32-bit object number.
constexpr size_t kDefaultLegendRoom = 32;
// A one-colour record built on the stack: two header words and at
// most one RGB or HSV triple.
constexpr int kOneColourWords = 5;

// The default scheme, for a plot made without any colour record.
PlotColour gDefaultScheme = {kColourDefault, 0, 0};

// Process-wide while buildscene runs (one render at a time).
struct SceneBuild {
  PlotRecord *plot;
  PlotFrame *frame;
  MemoryArea *area;  // the caller's: every scene record lives here
  MemoryArea *temp;  // "draw-temp"
  Scene *scene;
  ViewportBox box;   // the frame box
  bool is3d;
  int64_t dark;
  Scene *legend;
  ScenePoint *legendPointTail;
  SceneLine *legendLineTail;
  SceneText *legendTextTail;
  LegendEntry *entryTail;
  LegendEntry *entry;       // the object being built
  const char *legendText;   // its resolved LEGEND
};
SceneBuild gBuild;

// Opens "draw-temp" and leaves the build state clear on every way out.
class DrawTemp {
 public:
  DrawTemp() {
    gBuild.temp = area_create(0, kDrawTempName);
    if (gBuild.temp == nullptr) userror(kMsgOutOfMemory);
  }
  ~DrawTemp() {
    area_dispose(gBuild.temp);
    gBuild = SceneBuild{};
    gSceneArea = nullptr;
  }
  DrawTemp(const DrawTemp &) = delete;
  DrawTemp &operator=(const DrawTemp &) = delete;
};

Word *AllocWords(MemoryArea *area, int64_t words) {
  Word *w = WordAlloc(area, words);
  if (w == nullptr) userror(kMsgOutOfMemory);
  return w;
}

template <class T>
T *NewRecord() {
  return reinterpret_cast<T *>(AllocWords(gBuild.area, int64_t(sizeof(T) / sizeof(Word))));
}

VertexArray *NewVertexArray(int64_t n) {
  auto *a = reinterpret_cast<VertexArray *>(AllocWords(gBuild.area, 2 + n));
  a->count = n;
  return a;
}

SceneVertex *NewVertex(double x, double y, double z) {
  SceneVertex *v = NewRecord<SceneVertex>();
  v->x = x;
  v->y = y;
  v->z = z;
  return v;
}

SceneVertex *CopyVertex(const PlotVertex *p) {
  if (p == nullptr) return nullptr;
  SceneVertex *v = NewVertex(p->x, p->y, p->z);
  v->value = p->value;
  return v;
}

ScenePolygon *NewPolygon(int64_t count) {
  auto *p = reinterpret_cast<ScenePolygon *>(
      AllocWords(gBuild.area, int64_t(sizeof(ScenePolygon) / sizeof(Word)) + count));
  p->count = count;
  return p;
}

void AppendArray(Scene *scene, VertexArray *a) {
  if (scene->lastArray == nullptr)
    scene->firstArray = a;
  else
    scene->lastArray->next = a;
  scene->lastArray = a;
}

SceneVertex *VertexAt(const VertexArray *a, int64_t k) {
  return k >= 0 && k < a->count ? a->vertex[k] : nullptr;
}

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

RenderAttribute ColourAt(PlotColour *spec, double x, double y, double z, int64_t index, int kind) {
  if (spec == kNoColourMarker) return kAttrNoColour;
  return RenderAttribute(CurrentColour(gBuild.plot, gBuild.scene, spec, x, y, z, index, kind));
}
RenderAttribute ColourAt(PlotColour *spec, const SceneVertex *v, int64_t index, int kind) {
  return ColourAt(spec, v->x, v->y, v->z, index, kind);
}

bool HoldsColourPerPoint(const PlotColour *spec) {
  if (spec == kNoColourMarker) return false;
  switch (spec->kind) {
    case kColourHue: return spec->count > 1;
    case kColourRGB:
    case kColourHSV: return spec->count != 3;
    default: return false;
  }
}

// Values a per-point record gives sample k; an index beyond the data
// falls back to the first colour, as the colour functions do.
const double *SampleValues(const PlotColour *spec, int64_t k) {
  int64_t width = spec->kind == kColourHue ? 1 : 3;
  if (k < 0 || width * k + width - 1 >= spec->count) k = 0;
  return spec->values + width * k;
}

// The one-colour record averaged over the given samples of a
// per-point record (written into buffer), or spec itself.
PlotColour *AveragedSpec(PlotColour *spec, const int64_t *samples, int n, Word *buffer) {
  if (!HoldsColourPerPoint(spec)) return spec;
  int64_t width = spec->kind == kColourHue ? 1 : 3;
  if (spec->count < width) return spec;
  auto *one = reinterpret_cast<PlotColour *>(buffer);
  one->kind = spec->kind;
  one->pad = 0;
  one->count = width;
  for (int64_t c = 0; c < width; c++) {
    double sum = 0;
    for (int i = 0; i < n; i++) sum += SampleValues(spec, samples[i])[c];
    one->values[c] = sum / n;
  }
  return one;
}

RenderAttribute LineBits(const ResolvedOptions *o) {
  return (RenderAttribute(o->lineStyle) << kAttrLineStyleShift) | (RenderAttribute(o->thickness) << kAttrThicknessShift);
}
RenderAttribute SymbolBits(const ResolvedOptions *o) { return RenderAttribute(uint32_t(o->symbol)) << kAttrSymbolShift; }

// ---------------------------------------------------------------------------
// Primitives
// ---------------------------------------------------------------------------

// A clipped line coloured at the midpoint of what is left; null when nothing
// is left. With writeEnds the line's attribute also becomes its ends' colour.
SceneLine *EmitLine(Scene *scene, SceneVertex *from, SceneVertex *to, PlotColour *spec, int64_t index,
                    const ResolvedOptions *o, bool writeEnds) {
  SceneLine *line = NewRecord<SceneLine>();
  line->from = from;
  line->to = to;
  line = ClipSceneLine(line, gBuild.area);
  if (line == nullptr) return nullptr;
  double mx = (line->from->x + line->to->x) / 2;
  double my = (line->from->y + line->to->y) / 2;
  double mz = (line->from->z + line->to->z) / 2;
  line->attribute = ColourAt(spec, mx, my, mz, index, kColourForLine) | LineBits(o);
  if (writeEnds) line->from->colour = line->to->colour = line->attribute;
  line->next = scene->lines;
  scene->lines = line;
  scene->lineCount++;
  return line;
}

// A clipped triangle coloured at the average of what is left (or hidden).
void EmitCellTriangle(Scene *scene, SceneVertex *a, SceneVertex *b, SceneVertex *c, PlotColour *spec) {
  ScenePolygon *p = NewPolygon(3);
  p->vertex[0] = a;
  p->vertex[1] = b;
  p->vertex[2] = c;
  p = ClipScenePolygon(p, gBuild.area);
  if (p == nullptr) return;
  if (spec == kNoColourMarker) {
    p->attribute = kAttrNoColour;
  } else {
    double x = 0, y = 0, z = 0;
    for (int64_t i = 0; i < p->count; i++) {
      x += p->vertex[i]->x;
      y += p->vertex[i]->y;
      z += p->vertex[i]->z;
    }
    double n = double(p->count);
    p->attribute = ColourAt(spec, x / n, y / n, z / n, 0, kColourForPolygon);
  }
  p->next = scene->polygons;
  scene->polygons = p;
  scene->polygonCount++;
}

ScenePoint *EmitPoint(Scene *scene, SceneVertex *v, RenderAttribute colour, const ResolvedOptions *o) {
  ScenePoint *p = NewRecord<ScenePoint>();
  p->vertex = v;
  p->attribute = colour | SymbolBits(o);
  p->size = o->symbolSize;
  p->next = scene->points;
  scene->points = p;
  scene->pointCount++;
  return p;
}

// ---------------------------------------------------------------------------
// Legend samples
// ---------------------------------------------------------------------------

bool LegendShown() { return gBuild.legendText == nullptr || strcmp(gBuild.legendText, kHiddenLegendText) != 0; }

template <class T>
void AppendAtEnd(T *&head, T *&tail, T *item) {
  if (tail == nullptr)
    head = item;
  else
    tail->next = item;
  tail = item;
}

void PushLegendArray(VertexArray *a) {
  Scene *legend = gBuild.legend;
  a->next = legend->firstArray;
  legend->firstArray = a;
  if (legend->lastArray == nullptr) legend->lastArray = a;
}

SceneText *LegendText(RenderAttribute attribute) {
  SceneText *t = NewRecord<SceneText>();
  t->vertex = NewVertex(0, 0, 0);
  t->attribute = attribute;
  AppendAtEnd(gBuild.legend->texts, gBuild.legendTextTail, t);
  gBuild.legend->textCount++;
  return t;
}

void LegendLineSample(const SceneLine *line) {
  SceneLine *l = NewRecord<SceneLine>();
  l->from = NewVertex(line->from->x, line->from->y, 0);
  l->to = NewVertex(line->to->x, line->to->y, 0);
  l->attribute = line->attribute;
  AppendAtEnd(gBuild.legend->lines, gBuild.legendLineTail, l);
  gBuild.legend->lineCount++;
  SceneText *t = LegendText(line->attribute);
  VertexArray *a = NewVertexArray(3);
  a->vertex[0] = l->from;
  a->vertex[1] = l->to;
  a->vertex[2] = t->vertex;
  PushLegendArray(a);
  gBuild.entry->line = l;
  gBuild.entry->text = t;
}

void LegendPointSample(const ScenePoint *point) {
  ScenePoint *p = NewRecord<ScenePoint>();
  p->vertex = NewVertex(0, 0, 0);
  p->attribute = point->attribute;
  p->size = point->size;
  AppendAtEnd(gBuild.legend->points, gBuild.legendPointTail, p);
  gBuild.legend->pointCount++;
  SceneText *t = LegendText(point->attribute);
  VertexArray *a = NewVertexArray(2);
  a->vertex[0] = p->vertex;
  a->vertex[1] = t->vertex;
  PushLegendArray(a);
  gBuild.entry->point = p;
  gBuild.entry->text = t;
}

// ---------------------------------------------------------------------------
// GRID and MESH
// ---------------------------------------------------------------------------

void GridShape(const PlotObject *object, int64_t *m, int64_t *n) {
  if (object->kind == kObjectGrid) {
    auto *g = static_cast<const GridValues *>(object->payload);
    *m = g->rows;
    *n = g->columns;
  } else {
    auto *g = static_cast<const MeshGrid *>(object->payload);
    *m = g->rows;
    *n = g->columns;
  }
}

// The object's vertices, each coloured for a surface (or hidden).
VertexArray *GridVertices(PlotObject *object, PlotColour *spec) {
  int64_t m, n;
  GridShape(object, &m, &n);
  VertexArray *a = NewVertexArray(m * n);
  if (object->kind == kObjectGrid) {
    auto *g = static_cast<const GridValues *>(object->payload);
    // A single row or column has no step: its samples share the lower bound.
    double xSpan = m > 1 ? object->xMax - object->xMin : 0, xDiv = m > 1 ? double(m - 1) : 1;
    double ySpan = n > 1 ? object->yMax - object->yMin : 0, yDiv = n > 1 ? double(n - 1) : 1;
    for (int64_t i = 0; i < m; i++)
      for (int64_t j = 0; j < n; j++) {
        int64_t k = i * n + j;
        if (g->present[k] == 0) continue;
        a->vertex[k] = NewVertex(object->xMin + double(i) * xSpan / xDiv, object->yMin + double(j) * ySpan / yDiv,
                                 g->values[k]);
      }
  } else {
    auto *g = static_cast<const MeshGrid *>(object->payload);
    for (int64_t k = 0; k < m * n; k++) a->vertex[k] = CopyVertex(g->slots[k]);
  }
  for (int64_t k = 0; k < m * n; k++)
    if (a->vertex[k] != nullptr) a->vertex[k]->colour = ColourAt(spec, a->vertex[k], k, kColourForPolygon);
  return a;
}

void BuildGridLines(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  int64_t m, n;
  GridShape(object, &m, &n);
  VertexArray *a = GridVertices(object, spec);
  bool triangular = o->gridStyle == kGridStyleTriangular;
  for (int64_t i = 0; m >= 2 && n >= 2 && i <= m - 2; i++)
    for (int64_t j = 0; j <= n - 2; j++) {
      int64_t c = i * n + j;
      int64_t edges[5][2];
      int count = 0;
      auto add = [&](int64_t p, int64_t q) {
        edges[count][0] = p;
        edges[count][1] = q;
        count++;
      };
      add(c, c + 1);
      if (j == n - 2) add(c + 1, c + n + 1);
      if (i == m - 2) add(c + n + 1, c + n);
      add(c + n, c);
      if (triangular) add(c + 1, c + n);
      for (int e = 0; e < count; e++) {
        SceneVertex *p = a->vertex[edges[e][0]], *q = a->vertex[edges[e][1]];
        if (p == nullptr || q == nullptr) continue;
        alignas(8) Word buffer[kOneColourWords];
        EmitLine(scene, p, q, AveragedSpec(spec, edges[e], 2, buffer), 0, o, false);
      }
    }
  AppendArray(scene, a);
}

void BuildGridFill(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *, PlotColour *spec) {
  int64_t m, n;
  GridShape(object, &m, &n);
  VertexArray *a = GridVertices(object, spec);
  for (int64_t i = 0; m >= 2 && n >= 2 && i <= m - 2; i++)
    for (int64_t j = 0; j <= n - 2; j++) {
      int64_t c = i * n + j;
      const int64_t triangles[2][3] = {{c, c + n, c + 1}, {c + 1, c + n, c + n + 1}};
      for (const auto &t : triangles) {
        SceneVertex *p = a->vertex[t[0]], *q = a->vertex[t[1]], *r = a->vertex[t[2]];
        if (p == nullptr || q == nullptr || r == nullptr) continue;
        alignas(8) Word buffer[kOneColourWords];
        EmitCellTriangle(scene, p, q, r, AveragedSpec(spec, t, 3, buffer));
      }
    }
  AppendArray(scene, a);
}

// The POINT style of a GRID or MESH (for a GRID, the vertices are the ones
// BuildGridVertices makes).
void BuildGridPoints(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  VertexArray *a = GridVertices(object, spec);
  for (int64_t k = 0; k < a->count; k++) {
    SceneVertex *v = a->vertex[k];
    if (v == nullptr || PointInClipBox(v) == nullptr) continue;
    EmitPoint(scene, v, ColourAt(spec, v, k, kColourForPoint), o);
  }
  AppendArray(scene, a);
}

// ---------------------------------------------------------------------------
// POLYGONS, ISOSURFACE and CURVES (path sets)
// ---------------------------------------------------------------------------

PathSet *ObjectPaths(const PlotObject *object) {
  if (object->kind == kObjectIsosurface) {
    auto *iso = static_cast<const IsoGrid *>(object->payload);
    return iso != nullptr ? iso->polygons : nullptr;
  }
  return static_cast<PathSet *>(object->payload);
}

VertexArray *PathVertices(const PathSet *set) {
  int64_t n = set != nullptr ? set->vertexCount : 0;
  VertexArray *a = NewVertexArray(n);
  for (int64_t k = 0; k < n; k++) a->vertex[k] = CopyVertex(set->slots[k]);
  return a;
}

bool PathComplete(const PlotPath *path, const VertexArray *a) {
  for (int64_t j = 0; j < path->count; j++)
    if (VertexAt(a, path->index[j]) == nullptr) return false;
  return true;
}

void BuildPolygonEdges(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  PathSet *set = ObjectPaths(object);
  VertexArray *a = PathVertices(set);
  int64_t number = 0;
  for (PlotPath *path = set != nullptr ? set->first : nullptr; path != nullptr; path = path->next) {
    if (path->count < 1) continue;
    for (int64_t j = 0; j < path->count; j++) {
      SceneVertex *p = VertexAt(a, path->index[j]), *q = VertexAt(a, path->index[(j + 1) % path->count]);
      if (p != nullptr && q != nullptr) EmitLine(scene, p, q, spec, number, o, true);
    }
    number++;
  }
  AppendArray(scene, a);
}

void BuildPolygonFill(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *, PlotColour *spec) {
  PathSet *set = ObjectPaths(object);
  VertexArray *a = PathVertices(set);
  const ViewportBox &box = gBuild.box;
  int64_t number = -1;
  for (PlotPath *path = set != nullptr ? set->first : nullptr; path != nullptr; path = path->next) {
    number++;
    if (path->count < 3 || !PathComplete(path, a)) continue;
    double x = 0, y = 0, z = 0;
    for (int64_t j = 0; j < path->count; j++) {
      SceneVertex *v = a->vertex[path->index[j]];
      x += v->x;
      y += v->y;
      z += v->z;
    }
    double n = double(path->count);
    x = std::min(std::max(x / n, box.xLower), box.xUpper);
    y = std::min(std::max(y / n, box.yLower), box.yUpper);
    z /= n;
    if (gBuild.is3d) z = std::min(std::max(z, box.zLower), box.zUpper);
    RenderAttribute colour = ColourAt(spec, x, y, z, number, kColourForPolygon);
    SceneVertex *first = a->vertex[path->index[0]];
    for (int64_t k = path->count - 1; k >= 2; k--) {
      SceneVertex *b = a->vertex[path->index[k]], *c = a->vertex[path->index[k - 1]];
      first->colour = b->colour = c->colour = colour;
      ScenePolygon *p = NewPolygon(3);
      p->vertex[0] = first;
      p->vertex[1] = b;
      p->vertex[2] = c;
      p->attribute = colour;
      p = ClipScenePolygon(p, gBuild.area);
      if (p == nullptr) continue;
      p->next = scene->polygons;
      scene->polygons = p;
      scene->polygonCount++;
    }
  }
  AppendArray(scene, a);
}

// Each vertex takes the colour of the first path in list order that uses it
// (the path's number as index); a vertex no path uses takes its object's.
void ColourByFirstPath(const PathSet *set, VertexArray *a, PlotColour *spec) {
  if (a->count == 0) return;
  auto *done = reinterpret_cast<uint8_t *>(AllocWords(gBuild.temp, a->count / int64_t(sizeof(Word)) + 1));
  int64_t number = 0;
  for (const PlotPath *path = set->first; path != nullptr; path = path->next, number++)
    for (int64_t j = 0; j < path->count; j++) {
      int64_t k = path->index[j];
      SceneVertex *v = VertexAt(a, k);
      if (v == nullptr || done[k]) continue;
      v->colour = ColourAt(spec, v, number, kColourForPoint);
      done[k] = 1;
    }
  for (int64_t k = 0; k < a->count; k++)
    if (a->vertex[k] != nullptr && !done[k]) a->vertex[k]->colour = ColourAt(spec, a->vertex[k], 0, kColourForPoint);
}

// The POINT style of POLYGONS and ISOSURFACE (and of CURVES, which also
// gives the legend sample).
void BuildPathPoints(Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec, bool legend) {
  PathSet *set = ObjectPaths(object);
  VertexArray *a = PathVertices(set);
  if (set != nullptr) ColourByFirstPath(set, a, spec);
  bool sampled = !legend;
  for (int64_t k = 0; k < a->count; k++) {
    SceneVertex *v = a->vertex[k];
    if (v == nullptr || PointInClipBox(v) == nullptr) continue;
    ScenePoint *p = EmitPoint(scene, v, v->colour, o);
    if (!sampled && LegendShown()) LegendPointSample(p);
    sampled = true;
  }
  AppendArray(scene, a);
}

void BuildPolygonPoints(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  BuildPathPoints(scene, object, o, spec, false);
}

void BuildCurvePoints(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  BuildPathPoints(scene, object, o, spec, true);
}

void BuildCurveLines(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  PathSet *set = ObjectPaths(object);
  VertexArray *a = PathVertices(set);
  bool sampled = false;
  int64_t number = 0;
  for (PlotPath *path = set != nullptr ? set->first : nullptr; path != nullptr; path = path->next, number++)
    for (int64_t j = 0; j + 1 < path->count; j++) {
      SceneVertex *p = VertexAt(a, path->index[j]), *q = VertexAt(a, path->index[j + 1]);
      if (p == nullptr || q == nullptr) continue;
      SceneLine *line = EmitLine(scene, p, q, spec, number, o, true);
      if (line == nullptr || sampled) continue;
      sampled = true;
      if (LegendShown()) LegendLineSample(line);
    }
  AppendArray(scene, a);
}

// ---------------------------------------------------------------------------
// POINTS and TEXT
// ---------------------------------------------------------------------------

void BuildPoints(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  auto *table = static_cast<const PointTable *>(object->payload);
  int64_t n = table != nullptr ? table->count : 0;
  VertexArray *a = NewVertexArray(n);
  for (int64_t k = 0; k < n; k++) {
    a->vertex[k] = CopyVertex(table->slots[k]);
    if (a->vertex[k] != nullptr) a->vertex[k]->colour = ColourAt(spec, a->vertex[k], k, kColourForPoint);
  }
  bool sampled = false;
  for (int64_t k = 0; k < n; k++) {
    SceneVertex *v = a->vertex[k];
    if (v == nullptr || PointInClipBox(v) == nullptr) continue;
    ScenePoint *p = EmitPoint(scene, v, ColourAt(spec, v, k, kColourForPoint), o);
    if (!sampled && LegendShown()) LegendPointSample(p);
    sampled = true;
  }
  AppendArray(scene, a);
}

void BuildTextObject(PlotRecord *, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  auto *text = static_cast<const PlotText *>(object->payload);
  VertexArray *a = NewVertexArray(1);
  SceneVertex *v = text != nullptr ? CopyVertex(text->location) : nullptr;
  a->vertex[0] = v;
  if (v != nullptr) {
    v->colour = ColourAt(spec, v, 0, kColourForText);
    if (PointInClipBox(v) != nullptr && text->text != nullptr && text->text[0] != '\0') {
      SceneText *t = NewRecord<SceneText>();
      t->vertex = v;
      t->text = text->text;
      t->alignment = int16_t(text->alignment);
      t->font = int16_t(o->font);
      t->attribute = ColourAt(spec, v, 0, kColourForText);
      t->next = scene->texts;
      scene->texts = t;
      scene->textCount++;
    }
  }
  AppendArray(scene, a);
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------

typedef void (*SceneBuilder)(PlotRecord *, Scene *, PlotObject *, ResolvedOptions *, PlotColour *);

// Switches the colour function to black for the grid lines, edges and
// contours drawn over patches.
PlotColour *Black() {
  SelectColourFunction(gBuild.plot, gBuild.frame, kBlackColourSpec, gBuild.dark);
  return kBlackColourSpec;
}

void ContourGridBuilder(PlotRecord *plot, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  ContourGrid(plot, scene, object, o, spec);
}
void ContourPolygonsBuilder(PlotRecord *plot, Scene *scene, PlotObject *object, ResolvedOptions *o,
                            PlotColour *spec) {
  ContourPolygons(plot, scene, ObjectPaths(object), o, spec);
}

void BuildSurface(PlotRecord *plot, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec,
                  bool grid) {
  SceneBuilder lines = grid ? BuildGridLines : BuildPolygonEdges;
  SceneBuilder fill = grid ? BuildGridFill : BuildPolygonFill;
  SceneBuilder points = grid ? BuildGridPoints : BuildPolygonPoints;
  SceneBuilder contours = grid ? ContourGridBuilder : ContourPolygonsBuilder;
  switch (o->style) {
    case kStyleHidden:
      lines(plot, scene, object, o, spec);
      fill(plot, scene, object, o, kNoColourMarker);
      break;
    case kStylePatch:
      fill(plot, scene, object, o, spec);
      lines(plot, scene, object, o, Black());
      break;
    case kStylePatchNoGrid: fill(plot, scene, object, o, spec); break;
    case kStylePatchContour:
      fill(plot, scene, object, o, spec);
      contours(plot, scene, object, o, Black());
      break;
    case kStylePoint: points(plot, scene, object, o, spec); break;
    case kStyleLine: lines(plot, scene, object, o, spec); break;
    case kStyleContour: contours(plot, scene, object, o, spec); break;
    default: break;
  }
}

void BuildObject(PlotRecord *plot, Scene *scene, PlotObject *object, ResolvedOptions *o, PlotColour *spec) {
  switch (object->kind) {
    case kObjectGrid:
    case kObjectMesh: BuildSurface(plot, scene, object, o, spec, true); break;
    case kObjectPolygons:
    case kObjectIsosurface: BuildSurface(plot, scene, object, o, spec, false); break;
    case kObjectPoints: BuildPoints(plot, scene, object, o, spec); break;
    case kObjectCurves:
      if (o->style == kStylePoint)
        BuildCurvePoints(plot, scene, object, o, spec);
      else
        BuildCurveLines(plot, scene, object, o, spec);
      break;
    case kObjectText: BuildTextObject(plot, scene, object, o, spec); break;
    default: break;
  }
}

// An isosurface coloured per point cannot use those colours on the polygons
// of its triangulation: it falls back to the default scheme. The object gets
// a copy of its record first, so that other objects sharing the
// record keep theirs.
void DropUnusableIsosurfaceColour(PlotRecord *plot, PlotObject *object, ResolvedOptions *o) {
  PlotColour *spec = o->colour;
  if (spec == nullptr) return;
  bool unusable = ((spec->kind == kColourRGB || spec->kind == kColourHSV) && spec->count != 3) ||
                  (spec->kind == kColourHue && spec->count != 1);
  if (!unusable) return;
  MemoryArea *area = plot->area != nullptr ? plot->area : gBuild.area;
  auto *copy = reinterpret_cast<PlotColour *>(AllocWords(area, 2 + spec->count));
  memcpy(copy, spec, sizeof(PlotColour) + size_t(spec->count) * sizeof(double));
  copy->kind = kColourDefault;
  object->options.colour = copy;
  o->colour = copy;
}

char *CopyText(MemoryArea *area, const char *text) {
  size_t n = strlen(text);
  char *copy = reinterpret_cast<char *>(AllocWords(area, int64_t(n / sizeof(Word) + 1)));
  memcpy(copy, text, n + 1);
  return copy;
}

void FinishLegend(PlotRecord *plot, PlotObject *object, int64_t number, int32_t style) {
  LegendEntry *entry = gBuild.entry;
  if (object->options.legend == nullptr || object->options.legend[0] == '\0') {
    char text[kDefaultLegendRoom];
    snprintf(text, sizeof text, kDefaultLegendFormat, int(number + 1));
    object->options.legend = CopyText(plot->area != nullptr ? plot->area : gBuild.area, text);
  }
  if (strcmp(object->options.legend, kHiddenLegendText) == 0) return;
  if (entry->text != nullptr) entry->text->text = CopyText(gBuild.area, object->options.legend);
  entry->object = uint16_t(number + 1);
  entry->style = style;
  // A legend scene's mark list holds its entries.
  if (gBuild.entryTail == nullptr)
    gBuild.legend->marks = reinterpret_cast<SceneObjectMark *>(entry);
  else
    gBuild.entryTail->next = entry;
  gBuild.entryTail = entry;
}

void BuildFrame(PlotRecord *plot, PlotFrame *frame, Scene *scene) {
  gBuild.frame = frame;
  gBuild.scene = scene;
  ViewportBox &box = gBuild.box;
  viewport(plot, frame, &box);
  scene->xLower = box.xLower;
  scene->xUpper = box.xUpper;
  scene->yLower = box.yLower;
  scene->yUpper = box.yUpper;
  if (gBuild.is3d) {
    scene->zLower = box.zLower;
    scene->zUpper = box.zUpper;
  }
  SetUpFrameClip(plot, frame);
  int64_t number = 0;
  for (PlotObject *object = frame->firstObject; object != nullptr; object = object->next, number++) {
    ResolvedOptions o;
    ResolveObjectOptions(plot, frame, object, &o);
    // The triangulation lives in the scene's area, which goes with the
    // render: once the object is built (its scene holds copies of every
    // vertex) the plot must not keep pointing into it.
    auto *iso = object->kind == kObjectIsosurface ? static_cast<IsoGrid *>(object->payload) : nullptr;
    PathSet *parsed = iso != nullptr ? iso->polygons : nullptr;
    if (iso != nullptr) {
      BuildIsosurface(plot, object, gBuild.area);
      DropUnusableIsosurfaceColour(plot, object, &o);
    }
    PlotColour *spec = o.colour != nullptr ? o.colour : &gDefaultScheme;
    SelectColourFunction(plot, frame, spec, gBuild.dark);
    gBuild.entry = NewRecord<LegendEntry>();
    gBuild.legendText = o.legend;
    BuildObject(plot, scene, object, &o, spec);
    if (iso != nullptr) iso->polygons = parsed;
    SceneObjectMark *mark = NewRecord<SceneObjectMark>();
    mark->object = uint16_t(number + 1);
    mark->style = o.style;
    mark->lines = scene->lines;
    mark->polygons = scene->polygons;
    mark->points = scene->points;
    mark->next = scene->marks;
    scene->marks = mark;
    FinishLegend(plot, object, number, o.style);
  }
  FlushClipVertices(plot, frame, scene, gBuild.area);
}

// A non-null pointer or nonzero value at this level wins over the next.
template <class T>
T Inherit(T own, T frame, T plot) {
  if (own) return own;
  if (frame) return frame;
  return plot;
}

}  // namespace

void ResolveObjectOptions(PlotRecord *plot, PlotFrame *frame, PlotObject *object, ResolvedOptions *out) {
  static const ObjectOptions kNone{};
  const ObjectOptions &own = object != nullptr ? object->options : kNone;
  const ObjectOptions &mid = frame != nullptr ? frame->options.defaults : kNone;
  const ObjectOptions &top = plot->options.defaults;
  *out = ObjectOptions{};
  out->name = Inherit(own.name, mid.name, top.name);
  out->colour = Inherit(own.colour, mid.colour, top.colour);
  out->gridStyle = Inherit(own.gridStyle, mid.gridStyle, top.gridStyle);
  out->style = Inherit(own.style, mid.style, top.style);
  out->contours = Inherit(own.contours, mid.contours, top.contours);
  out->symbol = Inherit(own.symbol, mid.symbol, top.symbol);
  out->symbolSize = Inherit(own.symbolSize, mid.symbolSize, top.symbolSize);
  out->lineStyle = Inherit(own.lineStyle, mid.lineStyle, top.lineStyle);
  out->font = Inherit(own.font, mid.font, top.font);
  out->thickness = Inherit(own.thickness, mid.thickness, top.thickness);
  out->legend = Inherit(own.legend, mid.legend, top.legend);
  out->transparency = Inherit(own.transparency, mid.transparency, top.transparency);
  if (out->style == kStyleDefault) out->style = plot->dimension == 3 ? kStylePatch : kStyleLine;
  if (out->gridStyle == kGridStyleDefault) out->gridStyle = kGridStyleRectangular;
}

Scene *buildscene(PlotRecord *plot, MemoryArea *area, int64_t dark, Scene **legend) {
  // The build state is process-wide: held for the whole build, not only
  // inside each step, so that no other build interleaves with this one.
  PlotLock lock;
  lock.RequireHeld();
  if (plot == nullptr) return nullptr;
  DrawTemp temp;
  gBuild.plot = plot;
  gBuild.area = area;
  gSceneArea = area;
  gBuild.dark = dark;
  gBuild.is3d = plot->dimension == 3;
  gBuild.legend = NewRecord<Scene>();
  Scene *first = nullptr, *last = nullptr;
  for (PlotFrame *frame = plot->firstFrame; frame != nullptr; frame = frame->next) {
    Scene *scene = NewRecord<Scene>();
    AppendAtEnd(first, last, scene);
    BuildFrame(plot, frame, scene);
  }
  if (legend != nullptr) *legend = gBuild.legend;
  return first;
}
