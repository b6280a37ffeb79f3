// View clipping: with a VIEW option, the points, texts, lines and polygons a
// frame's scene is built from are cut to the VIEW box before they enter the
// scene (four sides in 2-D, six faces in 3-D). The vertices made by cutting
// are gathered and handed to the scene at the end of the frame, so that the
// view transformation maps them with the rest.
#include <cstring>
#include <vector>

#include "plot/plot.h"
#include "plot/render.h"
#include "interface/hostapi.h"

constexpr int kPlaneCount = 6;
constexpr int kFirstPlane3D = 0;  // the z faces are planes 0 and 1
constexpr int kFirstPlane2D = 2;

struct ClipVertexNode {
  ClipVertexNode *next;
  SceneVertex *vertex;
};

// One pipeline stage of the polygon cutter.
struct ClipStage {
  SceneVertex *first, *previous;
  double firstDistance, previousDistance;
};

// Process-wide for the frame being built (under the plot lock).
static struct {
  int64_t enabled;
  double xLower, xUpper, yLower, yUpper, zLower, zUpper;
  int firstPlane;
  ClipVertexNode *vertices;  // most recent first
  int64_t vertexCount;
  bool changed;
  ClipStage stages[kPlaneCount];
  MemoryArea *sceneArea;  // where the cutter of the moment makes its vertices
} Clip;

// The list nodes die with the frame; the vertices live in the scene's area.
static MemoryArea ClipListArea;
static bool ClipListOpen = false;
static int ClipListRestart = 0;  // the restart count when the list was opened
// The polygon cutter's output, reused from polygon to polygon.
static std::vector<SceneVertex *> ClipOutput;

static void CloseClipList() {
  // A restart since the list was opened made a fresh heap: the old blocks are
  // gone with the old one and must not be given back.
  if (ClipListOpen && ClipListRestart == RestartCount) freearea(&ClipListArea);
  ClipListOpen = false;
  Clip.vertices = nullptr;
  Clip.vertexCount = 0;
}

void SetUpFrameClip(PlotRecord *plot, PlotFrame *frame) {
  PlotLock lock;
  lock.RequireHeld();
  // A frame abandoned by an error never reached its flush: its list goes now.
  CloseClipList();
  Clip.firstPlane = plot->dimension == 3 ? kFirstPlane3D : kFirstPlane2D;
  const PlotView *view = frame != nullptr ? frame->options.view : nullptr;
  if (view == nullptr) view = plot->options.view;
  Clip.enabled = view != nullptr;
  if (view == nullptr) return;
  Clip.xLower = view->xMin;
  Clip.xUpper = view->xMax;
  Clip.yLower = view->yMin;
  Clip.yUpper = view->yMax;
  Clip.zLower = view->zMin;
  Clip.zUpper = view->zMax;
  initarea(&ClipListArea, 0, "clip-list");
  ClipListOpen = true;
  ClipListRestart = RestartCount;
}

// Signed distance to a plane, positive or zero inside.
static double PlaneDistance(int plane, const SceneVertex *v) {
  switch (plane) {
    case 0: return v->z - Clip.zLower;
    case 1: return Clip.zUpper - v->z;
    case 2: return v->x - Clip.xLower;
    case 3: return Clip.xUpper - v->x;
    case 4: return v->y - Clip.yLower;
    default: return Clip.yUpper - v->y;
  }
}

static unsigned Outcode(const SceneVertex *v) {
  unsigned code = 0;
  for (int plane = Clip.firstPlane; plane < kPlaneCount; plane++)
    if (PlaneDistance(plane, v) < 0) code |= 1u << plane;
  return code;
}

// A vertex on the segment from p towards q at parameter t, with the given
// colour word, entered in the frame's list of cut vertices.
static SceneVertex *NewClipVertex(const SceneVertex *p, const SceneVertex *q, double t, RenderAttribute colour) {
  SceneVertex *v = reinterpret_cast<SceneVertex *>(WordAlloc(Clip.sceneArea, sizeof(SceneVertex) / sizeof(Word)));
  v->x = p->x + t * (q->x - p->x);
  v->y = p->y + t * (q->y - p->y);
  v->z = p->z + t * (q->z - p->z);
  v->colour = colour;
  ClipVertexNode *node = reinterpret_cast<ClipVertexNode *>(WordAlloc(&ClipListArea, 2));
  node->vertex = v;
  node->next = Clip.vertices;
  Clip.vertices = node;
  Clip.vertexCount++;
  return v;
}

// A cut vertex lies on its plane exactly, whatever the rounding of the
// interpolation: a line leaving through a side ends on that side.
static void SnapToPlane(SceneVertex *v, int plane) {
  switch (plane) {
    case 0: v->z = Clip.zLower; break;
    case 1: v->z = Clip.zUpper; break;
    case 2: v->x = Clip.xLower; break;
    case 3: v->x = Clip.xUpper; break;
    case 4: v->y = Clip.yLower; break;
    default: v->y = Clip.yUpper; break;
  }
}

SceneVertex *PointInClipBox(SceneVertex *vertex) {
  PlotLock lock;
  lock.RequireHeld();
  if (!Clip.enabled) return vertex;
  return Outcode(vertex) == 0 ? vertex : nullptr;
}

SceneLine *ClipSceneLine(SceneLine *line, MemoryArea *area) {
  PlotLock lock;
  lock.RequireHeld();
  if (!Clip.enabled) return line;
  SceneVertex *p1 = line->from, *p2 = line->to;
  unsigned o1 = Outcode(p1), o2 = Outcode(p2);
  if ((o1 & o2) != 0) return nullptr;
  if ((o1 | o2) == 0) return line;
  double enter = 0, exit = 1;
  int enterPlane = -1, exitPlane = -1;
  for (int plane = Clip.firstPlane; plane < kPlaneCount; plane++) {
    if (((o1 | o2) & (1u << plane)) == 0) continue;
    double d1 = PlaneDistance(plane, p1), d2 = PlaneDistance(plane, p2);
    double t = d1 / (d1 - d2);
    if (d1 < 0) {
      if (t > enter) enter = t, enterPlane = plane;
    } else if (t < exit) {
      exit = t, exitPlane = plane;
    }
  }
  if (exit <= enter) return nullptr;
  Clip.sceneArea = area;
  if (o1 != 0) {
    line->from = NewClipVertex(p1, p2, enter, p1->colour);
    if (enterPlane >= 0) SnapToPlane(line->from, enterPlane);
  }
  if (o2 != 0) {
    line->to = NewClipVertex(p1, p2, exit, p2->colour);
    if (exitPlane >= 0) SnapToPlane(line->to, exitPlane);
  }
  return line;
}

// Sutherland-Hodgman with one stage per plane, each stage handing what it
// keeps straight to the next. A vertex lying on a plane is kept as itself: no
// crossing is made next to it, so a polygon that only touches a face is not
// cut there.
static bool OnOppositeSides(double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

static void StageVertex(int plane, SceneVertex *v);

static void PassOn(int plane, SceneVertex *v) {
  if (plane + 1 < kPlaneCount)
    StageVertex(plane + 1, v);
  else
    ClipOutput.push_back(v);
}

static void StageVertex(int plane, SceneVertex *v) {
  ClipStage &stage = Clip.stages[plane];
  double a = PlaneDistance(plane, v);
  if (stage.first == nullptr) {
    stage.first = v;
    stage.firstDistance = a;
  } else {
    double b = stage.previousDistance;
    if (OnOppositeSides(a, b)) {
      Clip.changed = true;
      PassOn(plane, NewClipVertex(v, stage.previous, a / (a - b), v->colour));
    }
  }
  stage.previous = v;
  stage.previousDistance = a;
  // A vertex dropped changes the outline even where no crossing is made:
  // between two vertices lying on the plane it leaves no trace otherwise.
  if (a >= 0)
    PassOn(plane, v);
  else
    Clip.changed = true;
}

static void CloseStages(int plane) {
  for (; plane < kPlaneCount; plane++) {
    ClipStage &stage = Clip.stages[plane];
    if (stage.first == nullptr) continue;
    double b = stage.previousDistance, c = stage.firstDistance;
    if (OnOppositeSides(c, b)) {
      Clip.changed = true;
      PassOn(plane, NewClipVertex(stage.first, stage.previous, c / (c - b), stage.first->colour));
    }
  }
}

static bool SamePosition(const SceneVertex *a, const SceneVertex *b) {
  return a->x == b->x && a->y == b->y && a->z == b->z;
}

ScenePolygon *ClipScenePolygon(ScenePolygon *polygon, MemoryArea *area) {
  PlotLock lock;
  lock.RequireHeld();
  if (!Clip.enabled) return polygon;
  for (ClipStage &stage : Clip.stages) stage = ClipStage{};
  ClipOutput.clear();
  Clip.changed = false;
  Clip.sceneArea = area;
  for (int64_t i = 0; i < polygon->count; i++) StageVertex(Clip.firstPlane, polygon->vertex[i]);
  CloseStages(Clip.firstPlane);
  if (ClipOutput.empty()) return nullptr;
  if (!Clip.changed) return polygon;

  int64_t count = 0;
  for (size_t i = 0; i < ClipOutput.size(); i++)
    if (i == 0 || !SamePosition(ClipOutput[i], ClipOutput[count - 1])) ClipOutput[count++] = ClipOutput[i];
  ScenePolygon *out = polygon;
  if (polygon->count < count) {
    int64_t words = int64_t(sizeof(ScenePolygon) / sizeof(Word)) + count;
    out = reinterpret_cast<ScenePolygon *>(WordAlloc(area, words));
    memcpy(out, polygon, sizeof(ScenePolygon));
  }
  for (int64_t i = 0; i < count; i++) out->vertex[i] = ClipOutput[i];
  out->count = count;
  return out;
}

void FlushClipVertices(PlotRecord *, PlotFrame *, Scene *scene, MemoryArea *area) {
  PlotLock lock;
  lock.RequireHeld();
  if (!Clip.enabled) return;
  int64_t words = int64_t(sizeof(VertexArray) / sizeof(Word)) + Clip.vertexCount;
  VertexArray *array = reinterpret_cast<VertexArray *>(WordAlloc(area, words));
  array->count = Clip.vertexCount;
  array->next = nullptr;
  int64_t i = 0;
  for (ClipVertexNode *node = Clip.vertices; node != nullptr; node = node->next) array->vertex[i++] = node->vertex;
  if (scene->lastArray != nullptr)
    scene->lastArray->next = array;
  else
    scene->firstArray = array;
  scene->lastArray = array;
  CloseClipList();
  // The list is gone: nothing more is cut until the next frame is set up.
  Clip.enabled = 0;
}
