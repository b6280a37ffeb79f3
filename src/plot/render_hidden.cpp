// Hidden-surface removal for one frame of a 3-D plot: a sweep line moves up
// over the mapped scene, keeping the polygon and line edges it crosses in an
// edge tree ordered by x. Events (polygon starts, edge ends, crossings, line
// ends, points, texts) change the tree only where they happen; the visible
// regions (render_regions.cpp) follow those local changes, and lines, points
// and texts are drawn where no nearer polygon covers them.
#include <cmath>
#include <cstdlib>
#include <utility>

#include "eval/errors.h"
#include "plot/render.h"
#include "plot/render_hidden_internal.h"

namespace {

constexpr int64_t kInterruptEvents = 4096;
constexpr double kEdgeOnRatio = 1e-5;  // |nz| at most this share of the normal: seen edge-on
constexpr double kLevelLineRatio = 2.0000000000000002e-7;
constexpr double kPieceTolerances = 10.0;      // shorter line pieces are not drawn
constexpr double kParallelSlopes = 2e-9;       // neighbours this close in slope never cross
constexpr double kLineParallelSlopes = 2e-10;  // a polygon side this close in slope to a line does not cut it
constexpr double kCrossingTolerances = 10.0;   // crossings this little above the sweep are at it
constexpr double kLeftLevelRatio = 2e-9;       // a left edge's first side is level
constexpr double kRightLevelRatio = 2e-8;      // a right edge's first side is level
constexpr double kLeftLookRatio = 2e-8;        // further sides of a left edge looked past as level
constexpr double kRightLookTolerances = 10.0;  // further sides of a right edge looked past as level
constexpr double kLevelSideTolerances = 100.0; // a side met at an edge end is level
constexpr int kSortSelection = 9;              // ranges this short are sorted by selection

// Sorts items by ascending keys: quicksort on the median of the first,
// middle and last keys, short ranges by selection.
template <class T>
void SortByKey(T **items, double *keys, int64_t count) {
  auto swap = [&](int64_t a, int64_t b) {
    std::swap(items[a], items[b]);
    std::swap(keys[a], keys[b]);
  };
  int64_t lo = 0, hi = count - 1;
  while (hi - lo + 1 > kSortSelection) {
    int64_t mid = lo + (hi - lo) / 2;
    if (keys[mid] < keys[lo]) swap(mid, lo);
    if (keys[hi] < keys[lo]) swap(hi, lo);
    if (keys[hi] < keys[mid]) swap(hi, mid);
    double pivot = keys[mid];
    int64_t i = lo, j = hi;
    while (i <= j) {
      while (keys[i] < pivot) i++;
      while (keys[j] > pivot) j--;
      if (i <= j) swap(i++, j--);
    }
    // The smaller side first, by recursion; the larger one by the loop.
    if (j - lo < hi - i) {
      SortByKey(items + lo, keys + lo, j - lo + 1);
      lo = i;
    } else {
      SortByKey(items + i, keys + i, hi - i + 1);
      hi = j;
    }
  }
  for (int64_t a = lo; a < hi; a++) {
    int64_t least = a;
    for (int64_t b = a + 1; b <= hi; b++) {
      if (keys[b] < keys[least]) least = b;
    }
    if (least != a) swap(a, least);
  }
}

struct AreaHolder {
  MemoryArea *area;
  explicit AreaHolder(const char *name) : area(area_create(0, name)) {}
  ~AreaHolder() { area_dispose(area); }
  AreaHolder(const AreaHolder &) = delete;
  AreaHolder &operator=(const AreaHolder &) = delete;
};

bool Finite(const SceneVertex *v) {
  return v != nullptr && std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z);
}

bool SamePoint(const SceneVertex *a, const SceneVertex *b) { return a == b || (a->x == b->x && a->y == b->y); }

class Sweep {
 public:
  Sweep(Scene *scene, RenderDevice *device);
  void Run(Scene *scene);

 private:
  template <class T>
  T *Alloc(MemoryArea *area, int64_t count) {
    return reinterpret_cast<T *>(WordAlloc(area, (int64_t(sizeof(T)) * count + 7) / 8));
  }
  void Prepare(Scene *scene);
  ScenePolygon **SplitNonMonotone(ScenePolygon *polygon, int64_t *count);
  void Feed(int32_t kind);
  ActiveEdge *NewEdge(void *owner, uint32_t flags);

  void StartPolygon(ScenePolygon *polygon, double y);
  void EdgeEnd(ActiveEdge *edge, double y);
  void MoveAlongLevelSide(ActiveEdge *edge, double xEnd, double y);
  void CloseAtTop(ScenePolygon *polygon, const SceneVertex *top, double y);
  void TestPair(ActiveEdge *left, ActiveEdge *right, double y);
  void TestAround(ActiveEdge *edge, double y);
  void Crossing(ActiveEdge *left, ActiveEdge *right, double x, double y);
  void Exchange(ActiveEdge *left, ActiveEdge *right, double x, double y);
  void LineMeetsBoundary(ActiveEdge *line, ActiveEdge *edge, bool rightwards, double x, double y);
  bool LineInFront(const ActiveEdge *line, const ScenePolygon *polygon, double y) const;
  double ThroughPlane(const ActiveEdge *line, const ScenePolygon *polygon, double y) const;
  void WatchPlane(ActiveEdge *line, ScenePolygon *polygon, double y);
  void LineThroughPlane(ActiveEdge *line, ScenePolygon *polygon, double y);
  void SetLineVisible(ActiveEdge *line, bool visible, double x, double y);

  void StartLine(SceneLine *line, double y);
  void DrawLevelLine(SceneLine *line, double y);
  void EndLine(ActiveEdge *edge, double y);
  bool Hidden(double x, double y, double depth);
  void DrawPiece(double x1, double y1, double x2, double y2, RenderAttribute attribute);

  HiddenSweep sweep_{};
  AreaHolder sortArea_{"plot-sort"}, treeArea_{"spantab-ST"}, edgeArea_{"spantab-Span"}, setArea_{"mv"},
      boundaryArea_{"boundary"};
  SweepEventQueue queue_;
  OutlineArrays outline_;
  // The four lists in ascending y, each fed to the queue one at a time.
  ScenePolygon **polygons_ = nullptr;
  SceneLine **lines_ = nullptr;
  ScenePoint **points_ = nullptr;
  SceneText **texts_ = nullptr;
  int64_t counts_[7] = {}, next_[7] = {};
};

Sweep::Sweep(Scene *scene, RenderDevice *device) {
  sweep_.device = device;
  ComputeSweepTolerances(scene, &sweep_.tol);
  SweepTreeInit(&sweep_.tree, treeArea_.area);
  DepthSetsInit(&sweep_.sets, setArea_.area, sweep_.tol);
  sweep_.boundaryArea = boundaryArea_.area;
  sweep_.outline = &outline_;
}

ActiveEdge *Sweep::NewEdge(void *owner, uint32_t flags) {
  auto *edge = Alloc<ActiveEdge>(edgeArea_.area, 1);
  *edge = ActiveEdge{};
  edge->owner = owner;
  edge->flags = flags;
  return edge;
}

// A polygon whose two chains from its lowest vertex do not both rise to its
// highest is cut into triangles by ear clipping (a fan when that fails), each
// a polygon of its own with the same attribute.
ScenePolygon **Sweep::SplitNonMonotone(ScenePolygon *polygon, int64_t *count) {
  int64_t n = polygon->count;
  double level = kLevelSideTolerances * sweep_.tol.y;
  int changes = 0, last = 0;
  for (int64_t i = 0; i < n; i++) {
    const SceneVertex *a = polygon->vertex[i], *b = polygon->vertex[(i + 1) % n];
    double dy = b->y - a->y;
    int sign = dy > level ? 1 : dy < -level ? -1 : 0;
    if (sign != 0 && sign != last) {
      if (last != 0) changes++;
      last = sign;
    }
  }
  // From the lowest vertex the walk rises, then falls: one change.
  if (changes <= 1) {
    auto **one = Alloc<ScenePolygon *>(sortArea_.area, 1);
    one[0] = polygon;
    *count = 1;
    return one;
  }
  auto **pieces = Alloc<ScenePolygon *>(sortArea_.area, n - 2);
  auto *ring = Alloc<int64_t>(sortArea_.area, n);
  for (int64_t i = 0; i < n; i++) ring[i] = i;
  double area2 = 0;
  for (int64_t i = 0; i < n; i++) {
    const SceneVertex *a = polygon->vertex[i], *b = polygon->vertex[(i + 1) % n];
    area2 += a->x * b->y - b->x * a->y;
  }
  double orientation = area2 < 0 ? -1 : 1;
  auto cross = [&](const SceneVertex *a, const SceneVertex *b, const SceneVertex *c) {
    return ((b->x - a->x) * (c->y - a->y) - (c->x - a->x) * (b->y - a->y)) * orientation;
  };
  int64_t made = 0, left = n;
  auto emit = [&](int64_t a, int64_t b, int64_t c) {
    auto *t = reinterpret_cast<ScenePolygon *>(WordAlloc(sortArea_.area, (sizeof(ScenePolygon) + 3 * 8 + 7) / 8));
    *t = *polygon;
    t->count = 3;
    SceneVertex *v[3] = {polygon->vertex[a], polygon->vertex[b], polygon->vertex[c]};
    // The lowest vertex first, as for every polygon of the sweep.
    int low = 0;
    for (int k = 1; k < 3; k++) {
      if (v[k]->y < v[low]->y) low = k;
    }
    for (int k = 0; k < 3; k++) t->vertex[k] = v[(low + k) % 3];
    pieces[made++] = t;
  };
  int64_t guard = 0;
  int64_t at = 0;
  while (left > 3 && guard < left) {
    int64_t ia = ring[(at + left - 1) % left], ib = ring[at % left], ic = ring[(at + 1) % left];
    const SceneVertex *a = polygon->vertex[ia], *b = polygon->vertex[ib], *c = polygon->vertex[ic];
    bool ear = cross(a, b, c) > 0;
    for (int64_t k = 0; ear && k < left; k++) {
      int64_t iv = ring[k];
      if (iv == ia || iv == ib || iv == ic) continue;
      const SceneVertex *p = polygon->vertex[iv];
      ear = !(cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0);
    }
    if (ear) {
      emit(ia, ib, ic);
      for (int64_t k = at % left; k + 1 < left; k++) ring[k] = ring[k + 1];
      left--;
      guard = 0;
    } else {
      at++;
      guard++;
    }
  }
  for (int64_t k = 1; k + 1 < left; k++) emit(ring[0], ring[k], ring[k + 1]);
  *count = made;
  return pieces;
}

void Sweep::Prepare(Scene *scene) {
  // A vertex that failed to map (not finite) would break the order of the
  // sweep: what it belongs to is left out.
  MemoryArea *area = sortArea_.area;
  int64_t polygons = 0;
  for (ScenePolygon *p = scene->polygons; p != nullptr; p = p->next) polygons++;
  int64_t lines = 0, points = 0, texts = 0;
  for (SceneLine *l = scene->lines; l != nullptr; l = l->next) lines++;
  for (ScenePoint *p = scene->points; p != nullptr; p = p->next) points++;
  for (SceneText *t = scene->texts; t != nullptr; t = t->next) texts++;

  int64_t slots = polygons;
  polygons_ = Alloc<ScenePolygon *>(area, slots + 1);
  int64_t kept = 0;
  for (ScenePolygon *p = scene->polygons; p != nullptr; p = p->next) {
    bool whole = p->count >= 3;
    for (int64_t i = 0; whole && i < p->count; i++) whole = Finite(p->vertex[i]);
    if (!whole) continue;
    int64_t low = 0;
    for (int64_t i = 1; i < p->count; i++) {
      if (p->vertex[i]->y < p->vertex[low]->y) low = i;
    }
    if (low != 0) {
      SceneVertex **rotated = Alloc<SceneVertex *>(area, p->count);
      for (int64_t i = 0; i < p->count; i++) rotated[i] = p->vertex[(low + i) % p->count];
      for (int64_t i = 0; i < p->count; i++) p->vertex[i] = rotated[i];
    }
    p->leftEdge = p->rightEdge = nullptr;
    int64_t pieces = 1;
    ScenePolygon **split = p->count > 3 ? SplitNonMonotone(p, &pieces) : &p;
    if (kept + pieces > slots) {
      slots = (kept + pieces) * 2;
      ScenePolygon **grown = Alloc<ScenePolygon *>(area, slots + 1);
      for (int64_t i = 0; i < kept; i++) grown[i] = polygons_[i];
      polygons_ = grown;
    }
    for (int64_t i = 0; i < pieces; i++) polygons_[kept++] = split[i];
  }
  counts_[kSweepPolygonStart] = kept;
  double *keys = Alloc<double>(area, kept + 1);
  for (int64_t i = 0; i < kept; i++) keys[i] = polygons_[i]->vertex[0]->y;
  SortByKey(polygons_, keys, kept);

  lines_ = Alloc<SceneLine *>(area, lines + 1);
  kept = 0;
  for (SceneLine *l = scene->lines; l != nullptr; l = l->next) {
    if (!Finite(l->from) || !Finite(l->to)) continue;
    if (l->to->y < l->from->y) std::swap(l->from, l->to);
    l->edge = nullptr;
    lines_[kept++] = l;
  }
  counts_[kSweepLineStart] = kept;
  keys = Alloc<double>(area, kept + 1);
  for (int64_t i = 0; i < kept; i++) keys[i] = lines_[i]->from->y;
  SortByKey(lines_, keys, kept);

  points_ = Alloc<ScenePoint *>(area, points + 1);
  kept = 0;
  for (ScenePoint *p = scene->points; p != nullptr; p = p->next) {
    if (Finite(p->vertex)) points_[kept++] = p;
  }
  counts_[kSweepPoint] = kept;
  keys = Alloc<double>(area, kept + 1);
  for (int64_t i = 0; i < kept; i++) keys[i] = points_[i]->vertex->y;
  SortByKey(points_, keys, kept);

  texts_ = Alloc<SceneText *>(area, texts + 1);
  kept = 0;
  for (SceneText *t = scene->texts; t != nullptr; t = t->next) {
    if (Finite(t->vertex) && t->text != nullptr) texts_[kept++] = t;
  }
  counts_[kSweepText] = kept;
  keys = Alloc<double>(area, kept + 1);
  for (int64_t i = 0; i < kept; i++) keys[i] = texts_[i]->vertex->y;
  SortByKey(texts_, keys, kept);
}

void Sweep::Feed(int32_t kind) {
  int64_t &i = next_[kind];
  if (i >= counts_[kind]) return;
  switch (kind) {
    case kSweepPolygonStart: {
      ScenePolygon *p = polygons_[i++];
      queue_.Insert(p->vertex[0]->x, p->vertex[0]->y + sweep_.tol.y, kSweepPolygonStart, p, nullptr);
      break;
    }
    case kSweepLineStart: {
      SceneLine *l = lines_[i++];
      queue_.Insert(l->from->x, l->from->y, kSweepLineStart, l, nullptr);
      break;
    }
    case kSweepPoint: {
      ScenePoint *p = points_[i++];
      queue_.Insert(p->vertex->x, p->vertex->y, kSweepPoint, p, nullptr);
      break;
    }
    case kSweepText: {
      SceneText *t = texts_[i++];
      queue_.Insert(t->vertex->x, t->vertex->y, kSweepText, t, nullptr);
      break;
    }
  }
}

bool Near3(const SceneVertex *a, const SceneVertex *b, const SweepTolerances &tol) {
  return std::fabs(a->x - b->x) <= tol.x && std::fabs(a->y - b->y) <= tol.y && std::fabs(a->z - b->z) <= tol.z;
}

void Sweep::TestPair(ActiveEdge *l, ActiveEdge *r, double y) {
  if (l == nullptr || r == nullptr || l->owner == r->owner || SamePoint(l->to, r->to)) return;
  double ds = l->slope - r->slope;
  if (std::fabs(ds) <= kParallelSlopes) return;
  double yc = (r->intercept - l->intercept) / ds;
  double xc = l->slope * yc + l->intercept;
  const SweepTolerances &tol = sweep_.tol;
  if (yc <= y + kCrossingTolerances * tol.y) {
    if (l->slope <= r->slope) return;  // they part
    if (y > yc) {
      yc = y;
      xc = l->intercept + l->slope * y;
    }
  }
  if (l->to->y <= yc + tol.y || r->to->y <= yc + tol.y) return;
  queue_.Insert(xc, yc, kSweepCrossing, l, r);
}

void Sweep::TestAround(ActiveEdge *edge, double y) {
  TestPair(edge->leftNeighbour, edge, y);
  TestPair(edge, edge->rightNeighbour, y);
}

void Sweep::StartPolygon(ScenePolygon *p, double y) {
  const SweepTolerances &tol = sweep_.tol;
  int64_t n = p->count;
  int64_t kept = 0;
  SceneVertex *first = p->vertex[0];
  for (int64_t i = 0; i < n; i++) {
    SceneVertex *next = i + 1 < n ? p->vertex[i + 1] : first;
    if (!Near3(p->vertex[i], next, tol)) p->vertex[kept++] = p->vertex[i];
  }
  if ((n == 3 && kept < 3) || kept < 3) return;
  n = p->count = kept;
  double nx = 0, ny = 0, nz = 0, area2 = 0;
  double zmin = p->vertex[0]->z, zmax = zmin;
  for (int64_t i = 0; i < n; i++) {
    const SceneVertex *a = p->vertex[i], *b = p->vertex[(i + 1) % n];
    nx += (a->y - b->y) * (a->z + b->z);
    ny += (a->z - b->z) * (a->x + b->x);
    nz += (a->x - b->x) * (a->y + b->y);
    area2 += a->x * b->y - b->x * a->y;
    zmin = std::fmin(zmin, a->z);
    zmax = std::fmax(zmax, a->z);
  }
  if (std::fabs(area2) < tol.area) return;
  if (std::fabs(nz) <= (std::fabs(nx) + std::fabs(ny) + std::fabs(nz)) * kEdgeOnRatio) return;
  double sum = 0;
  for (int64_t i = 0; i < n; i++) sum += nx * p->vertex[i]->x + ny * p->vertex[i]->y + nz * p->vertex[i]->z;
  p->zx = -nx / nz;
  p->zy = -ny / nz;
  p->z0 = sum / double(n) / nz;
  p->minDepth = zmin;
  p->maxDepth = zmax;

  const SceneVertex *b = p->vertex[0], *vn = p->vertex[1], *vq = p->vertex[n - 1];
  bool leftIncreasing = (vn->x - b->x) * (vq->y - b->y) - (vq->x - b->x) * (vn->y - b->y) < 0;
  ActiveEdge *edges[2] = {NewEdge(p, kEdgeLeft | (leftIncreasing ? kEdgeIncreasing : 0)),
                          NewEdge(p, leftIncreasing ? 0 : kEdgeIncreasing)};
  bool level[2] = {false, false};
  for (int k = 0; k < 2; k++) {
    ActiveEdge *e = edges[k];
    bool increasing = (e->flags & kEdgeIncreasing) != 0;
    int64_t step = increasing ? 1 : n - 1;
    e->from = p->vertex[0];
    e->toIndex = int32_t(step % n);
    e->to = p->vertex[e->toIndex];
    double dx = e->to->x - e->from->x, dy = e->to->y - e->from->y;
    double ratio = k == 0 ? kLeftLevelRatio : kRightLevelRatio;
    const SceneVertex *from = e->from, *to = e->to;
    if (std::fabs(dy) <= ratio * std::fabs(dx)) {
      // Look along the chain for the first side that is not level.
      level[k] = true;
      int64_t at = e->toIndex;
      for (;;) {
        from = p->vertex[at];
        at = (at + step) % n;
        to = p->vertex[at];
        if (at == 0) return;  // flat at the bottom
        dx = to->x - from->x;
        dy = to->y - from->y;
        bool flat = k == 0 ? std::fabs(dy) < kLeftLookRatio * std::fabs(dx)
                           : std::fabs(dy) < kRightLookTolerances * tol.y * (std::fabs(dx) + 1);
        // A level side that goes a little downwards is passed like the
        // others: dropping the polygon for it would lose a whole surface
        // piece whose clipped bottom is level within rounding.
        if (!flat) break;
      }
    }
    e->slope = dx / dy;
    e->intercept = from->x - e->slope * from->y;
  }
  ActiveEdge *left = edges[0], *right = edges[1];
  p->leftEdge = left;
  p->rightEdge = right;
  SweepTreeInsertAt(&sweep_.tree, left, b->x, y);
  SweepTreeInsertAfter(&sweep_.tree, left, right);
  PolygonEnters(&sweep_, p, y);
  for (int k = 0; k < 2; k++) {
    ActiveEdge *e = edges[k];
    if (level[k]) {
      MoveAlongLevelSide(e, e->to->x, y);
      EdgeEnd(e, y);
    } else {
      queue_.Insert(e->to->x, e->to->y, kSweepEdgeEnd, e, nullptr);
    }
  }
  if (p->leftEdge != nullptr) {
    TestAround(left, y);
    TestAround(right, y);
  }
}

// A level side is passed at once: the edge moves past the neighbours it
// crosses on the way to the side's end, each move an exchange at the
// neighbour's place.
void Sweep::MoveAlongLevelSide(ActiveEdge *edge, double xEnd, double y) {
  ActiveEdge *other = nullptr;
  if (!IsLineEdge(edge)) {
    ScenePolygon *p = EdgePolygon(edge);
    other = p->leftEdge == edge ? p->rightEdge : p->leftEdge;
  }
  for (;;) {
    ActiveEdge *g = edge->rightNeighbour;
    if (g == nullptr || g == other) break;
    double xg = EdgeX(g, y);
    if (xg >= xEnd) break;
    ActiveEdge *before = edge->leftNeighbour;
    SweepTreeSwap(&sweep_.tree, edge, g);
    Exchange(edge, g, xg, y);
    TestPair(before, g, y);
  }
  for (;;) {
    ActiveEdge *g = edge->leftNeighbour;
    if (g == nullptr || g == other) break;
    double xg = EdgeX(g, y);
    if (xg <= xEnd) break;
    ActiveEdge *after = edge->rightNeighbour;
    SweepTreeSwap(&sweep_.tree, g, edge);
    Exchange(g, edge, xg, y);
    TestPair(g, after, y);
  }
}

void Sweep::EdgeEnd(ActiveEdge *e, double y) {
  const SweepTolerances &tol = sweep_.tol;
  if ((e->flags & kEdgeGone) != 0) return;
  for (;;) {
    ScenePolygon *p = EdgePolygon(e);
    ActiveEdge *f = p->leftEdge == e ? p->rightEdge : p->leftEdge;
    SceneVertex *t = e->to;
    if (SamePoint(t, f->to)) {
      if ((f->flags & kEdgeWaiting) != 0) {
        CloseAtTop(p, t, y);
      } else {
        e->flags |= kEdgeWaiting;
        e->slope = 0;
        e->intercept = t->x;
      }
      return;
    }
    if (IsBoundaryEdge(e)) VertexPassed(&sweep_, e, t);
    int64_t n = p->count;
    int64_t next = (e->flags & kEdgeIncreasing) != 0 ? (e->toIndex + 1) % n : (e->toIndex + n - 1) % n;
    e->from = t;
    e->toIndex = int32_t(next);
    e->to = p->vertex[next];
    double dx = e->to->x - t->x, dy = e->to->y - t->y;
    if (std::fabs(dy) <= kLevelSideTolerances * tol.y * (std::fabs(dx) + 1)) {
      MoveAlongLevelSide(e, e->to->x, y);
      continue;
    }
    e->slope = dx / dy;
    e->intercept = t->x - e->slope * t->y;
    queue_.Insert(e->to->x, e->to->y, kSweepEdgeEnd, e, nullptr);
    TestAround(e, y);
    return;
  }
}

void Sweep::CloseAtTop(ScenePolygon *p, const SceneVertex *top, double y) {
  ActiveEdge *left = p->leftEdge, *right = p->rightEdge;
  ActiveEdge *g = left->rightNeighbour;
  while (g != nullptr && g != right) g = g->rightNeighbour;
  if (g == right) {
    while (left->rightNeighbour != right) {
      ActiveEdge *next = left->rightNeighbour;
      ActiveEdge *before = left->leftNeighbour;
      SweepTreeSwap(&sweep_.tree, left, next);
      Exchange(left, next, top->x, top->y);
      TestPair(before, next, y);
    }
    PolygonCloses(&sweep_, p, top->x, top->y);
  } else {
    // The two edges ended in the wrong order: nothing of the polygon's own
    // region can be closed, but its edges go.
    DepthSetRelease(&sweep_.sets, left->set);
    DepthSetRelease(&sweep_.sets, right->set);
    left->set = right->set = nullptr;
  }
  left->flags |= kEdgeGone;
  right->flags |= kEdgeGone;
  SweepTreeDelete(&sweep_.tree, left);
  ActiveEdge *before = right->leftNeighbour, *after = right->rightNeighbour;
  SweepTreeDelete(&sweep_.tree, right);
  p->leftEdge = p->rightEdge = nullptr;
  TestPair(before, after, y);
}

void Sweep::Crossing(ActiveEdge *l, ActiveEdge *r, double x, double y) {
  if (((l->flags | r->flags) & kEdgeGone) != 0 || l->rightNeighbour != r) return;
  if (SamePoint(l->from, r->from) && SamePoint(l->to, r->to)) return;
  auto sameSide = [](const ActiveEdge *a, const ActiveEdge *b) {
    return b != nullptr && SamePoint(a->from, b->from) && SamePoint(a->to, b->to);
  };
  // Edges on one segment with l or r cross the other group as one.
  ActiveEdge *leftEnd = l, *rightEnd = r;
  while (sameSide(l, leftEnd->leftNeighbour)) leftEnd = leftEnd->leftNeighbour;
  while (sameSide(r, rightEnd->rightNeighbour)) rightEnd = rightEnd->rightNeighbour;
  ActiveEdge *outerLeft = leftEnd->leftNeighbour, *outerRight = rightEnd->rightNeighbour;
  bool stop = false;
  for (ActiveEdge *a = l;;) {
    ActiveEdge *nextA = a == leftEnd ? nullptr : a->leftNeighbour;
    for (;;) {
      ActiveEdge *b = a->rightNeighbour;
      if (a->owner == b->owner) {
        stop = true;
        break;
      }
      SweepTreeSwap(&sweep_.tree, a, b);
      Exchange(a, b, x, y);
      if (b == rightEnd) break;
    }
    if (stop || nextA == nullptr) break;
    a = nextA;
  }
  // Every pair from the outer left neighbour to the outer right one.
  ActiveEdge *from = outerLeft != nullptr ? outerLeft : sweep_.tree.first;
  for (ActiveEdge *e = from; e != nullptr && e != outerRight; e = e->rightNeighbour) {
    TestPair(e, e->rightNeighbour, y);
  }
}

void Sweep::Exchange(ActiveEdge *left, ActiveEdge *right, double x, double y) {
  bool leftLine = IsLineEdge(left), rightLine = IsLineEdge(right);
  if (leftLine && rightLine) return;
  if (!leftLine && !rightLine) {
    ExchangeEdges(&sweep_, left, right, x, y);
  } else if (leftLine) {
    LineMeetsBoundary(left, right, true, x, y);
  } else {
    LineMeetsBoundary(right, left, false, x, y);
  }
}

// Where, above y + the y tolerance and below its upper end, the line comes
// to lie the depth tolerance behind the polygon's plane (NaN: nowhere).
double Sweep::ThroughPlane(const ActiveEdge *edge, const ScenePolygon *p, double y) const {
  const SweepTolerances &tol = sweep_.tol;
  const auto *line = static_cast<const SceneLine *>(edge->owner);
  // Line depth minus plane depth along the line: a*y + b.
  double a = line->depthSlope - (p->zx * edge->slope + p->zy);
  double b = line->depthIntercept - (p->zx * edge->intercept + p->z0);
  if (std::fabs(a) * (line->to->y - line->from->y) <= tol.z) return NAN;
  double yp = (tol.z - b) / a;
  return yp > y + tol.y && yp < line->to->y - tol.y ? yp : NAN;
}

bool Sweep::LineInFront(const ActiveEdge *edge, const ScenePolygon *p, double y) const {
  const SweepTolerances &tol = sweep_.tol;
  const auto *line = static_cast<const SceneLine *>(edge->owner);
  if (p->minDepth >= line->maxDepth) return true;
  if (p->maxDepth <= line->minDepth - tol.z) return false;
  double y1 = std::fmin(std::fmin(p->leftEdge->to->y, p->rightEdge->to->y), line->to->y);
  for (const ActiveEdge *side : {p->leftEdge, p->rightEdge}) {
    double ds = edge->slope - side->slope;
    if (std::fabs(ds) <= kLineParallelSlopes) continue;
    double yc = (side->intercept - edge->intercept) / ds;
    if (yc > y + tol.y && yc < y1) y1 = yc;
  }
  // Nor past the place where the line goes through the plane.
  double yp = ThroughPlane(edge, p, y);
  if (yp < y1) y1 = yp;
  double ym = (y + y1) / 2 + tol.y;
  double xm = EdgeX(edge, ym);
  return line->depthSlope * ym + line->depthIntercept <= p->zx * xm + p->zy * ym + p->z0 + tol.z;
}

// The line has just been judged against the polygon nearest to it: when it
// goes through that polygon's plane further up, it is judged there again.
void Sweep::WatchPlane(ActiveEdge *edge, ScenePolygon *p, double y) {
  if (p == nullptr) return;
  auto *line = static_cast<const SceneLine *>(edge->owner);
  if (p->minDepth >= line->maxDepth || p->maxDepth <= line->minDepth - sweep_.tol.z) return;
  double yp = ThroughPlane(edge, p, y);
  if (!std::isnan(yp)) queue_.Insert(EdgeX(edge, yp), yp, kSweepLineThroughPlane, edge, p);
}

void Sweep::LineThroughPlane(ActiveEdge *edge, ScenePolygon *p, double y) {
  if ((edge->flags & kEdgeGone) != 0 || p->leftEdge == nullptr) return;
  if (StripNearest(&sweep_, edge->leftNeighbour, y) != p) return;
  SetLineVisible(edge, LineInFront(edge, p, y), EdgeX(edge, y), y);
}

void Sweep::SetLineVisible(ActiveEdge *le, bool visible, double x, double y) {
  bool wasVisible = (le->flags & kEdgeVisible) != 0;
  if (wasVisible && !visible) {
    DrawPiece(le->startX, le->startY, x, y, static_cast<SceneLine *>(le->owner)->attribute);
    le->flags &= ~kEdgeVisible;
  } else if (!wasVisible && visible) {
    le->startX = x;
    le->startY = y;
    le->flags |= kEdgeVisible;
  }
}

void Sweep::LineMeetsBoundary(ActiveEdge *le, ActiveEdge *g, bool rightwards, double x, double y) {
  if (!IsBoundaryEdge(g)) return;
  bool wasVisible = (le->flags & kEdgeVisible) != 0;
  bool into = rightwards == IsLeftEdge(g);
  ScenePolygon *n = into ? EdgePolygon(g)
                         : rightwards ? DepthSetNearest(g->set) : StripNearest(&sweep_, g->leftNeighbour, y);
  bool visible;
  if (into) {
    visible = LineInFront(le, n, y);
  } else if (wasVisible) {
    visible = true;
  } else {
    visible = n == nullptr || LineInFront(le, n, y);
  }
  SetLineVisible(le, visible, x, y);
  WatchPlane(le, n, y);
}

void Sweep::DrawPiece(double x1, double y1, double x2, double y2, RenderAttribute attribute) {
  const SweepTolerances &tol = sweep_.tol;
  if (std::fabs(x1 - x2) > kPieceTolerances * tol.x || std::fabs(y1 - y2) > kPieceTolerances * tol.y) {
    sweep_.device->drawLine(sweep_.device, x1, y1, x2, y2, attribute);
  }
}

void Sweep::StartLine(SceneLine *l, double y) {
  const SweepTolerances &tol = sweep_.tol;
  double dx = l->to->x - l->from->x, dy = l->to->y - l->from->y;
  if (std::fabs(dy) <= tol.y && std::fabs(dx) <= tol.x) return;
  l->minDepth = std::fmin(l->from->z, l->to->z);
  l->maxDepth = std::fmax(l->from->z, l->to->z);
  if (std::fabs(dy) < kLevelLineRatio * std::fabs(dx)) {
    DrawLevelLine(l, y);
    return;
  }
  l->depthSlope = (l->from->z - l->to->z) / (l->from->y - l->to->y);
  l->depthIntercept = l->from->z - l->from->y * l->depthSlope;
  ActiveEdge *e = NewEdge(l, kEdgeLine);
  e->slope = (l->from->x - l->to->x) / (l->from->y - l->to->y);
  e->intercept = l->from->x - e->slope * l->from->y;
  e->from = l->from;
  e->to = l->to;
  l->edge = e;
  SweepTreeInsertAt(&sweep_.tree, e, l->from->x, y);
  ActiveEdge *boundary = BoundaryAtOrLeft(e->leftNeighbour);
  ScenePolygon *n = boundary != nullptr ? DepthSetNearest(boundary->set) : nullptr;
  if (n == nullptr || LineInFront(e, n, y)) {
    e->flags |= kEdgeVisible;
    e->startX = l->from->x;
    e->startY = l->from->y;
  }
  WatchPlane(e, n, y);
  queue_.Insert(l->to->x, l->to->y, kSweepLineEnd, e, nullptr);
  TestAround(e, y);
}

// A nearly level line is judged stretch by stretch between the boundaries it
// crosses at the sweep position and drawn at once.
void Sweep::DrawLevelLine(SceneLine *l, double y) {
  const SceneVertex *a = l->from, *b = l->to;
  if (b->x < a->x) std::swap(a, b);
  double slack = sweep_.tol.z / 100;
  auto along = [&](double x, double va, double vb) { return va + (x - a->x) / (b->x - a->x) * (vb - va); };
  ActiveEdge *at = SweepTreeLocate(&sweep_.tree, a->x, y);
  ActiveEdge *boundary = BoundaryAtOrLeft(at);
  ScenePolygon *nearest = boundary != nullptr ? DepthSetNearest(boundary->set) : nullptr;
  double from = a->x, visibleFrom = NAN;
  ActiveEdge *g = at != nullptr ? at->rightNeighbour : sweep_.tree.first;
  for (;;) {
    while (g != nullptr && !IsBoundaryEdge(g)) g = g->rightNeighbour;
    double to = b->x;
    if (g != nullptr) to = std::fmin(EdgeX(g, y), b->x);
    double xm = (from + to) / 2;
    bool visible = nearest == nullptr ||
                   nearest->zx * xm + nearest->zy * y + nearest->z0 + slack >= along(xm, a->z, b->z);
    if (visible && std::isnan(visibleFrom)) visibleFrom = from;
    if (!visible && !std::isnan(visibleFrom)) {
      DrawPiece(visibleFrom, along(visibleFrom, a->y, b->y), from, along(from, a->y, b->y), l->attribute);
      visibleFrom = NAN;
    }
    if (g == nullptr || to >= b->x) break;
    nearest = DepthSetNearest(g->set);
    from = to;
    g = g->rightNeighbour;
  }
  if (!std::isnan(visibleFrom)) DrawPiece(visibleFrom, along(visibleFrom, a->y, b->y), b->x, b->y, l->attribute);
}

void Sweep::EndLine(ActiveEdge *e, double y) {
  auto *l = static_cast<SceneLine *>(e->owner);
  if ((e->flags & kEdgeVisible) != 0) DrawPiece(e->startX, e->startY, l->to->x, l->to->y, l->attribute);
  ActiveEdge *before = e->leftNeighbour, *after = e->rightNeighbour;
  e->flags |= kEdgeGone;
  SweepTreeDelete(&sweep_.tree, e);
  l->edge = nullptr;
  TestPair(before, after, y);
}

// Whether the nearest polygon at (x, y) lies in front of the depth.
bool Sweep::Hidden(double x, double y, double depth) {
  ActiveEdge *boundary = BoundaryAtOrLeft(SweepTreeLocate(&sweep_.tree, x, y));
  ScenePolygon *p = boundary != nullptr ? DepthSetNearest(boundary->set) : nullptr;
  return p != nullptr && p->zx * x + p->zy * y + p->z0 + sweep_.tol.z / 100 <= depth;
}

void Sweep::Run(Scene *scene) {
  Prepare(scene);
  Feed(kSweepPolygonStart);
  Feed(kSweepLineStart);
  Feed(kSweepPoint);
  Feed(kSweepText);
  RenderDevice *device = sweep_.device;
  int64_t handled = 0;
  while (SweepEvent *event = queue_.Take()) {
    double y = event->y;
    switch (event->kind) {
      case kSweepPolygonStart:
        StartPolygon(static_cast<ScenePolygon *>(event->subject), y);
        Feed(kSweepPolygonStart);
        break;
      case kSweepEdgeEnd: EdgeEnd(static_cast<ActiveEdge *>(event->subject), y); break;
      case kSweepCrossing:
        Crossing(static_cast<ActiveEdge *>(event->subject), static_cast<ActiveEdge *>(event->second), event->x, y);
        break;
      case kSweepLineStart:
        StartLine(static_cast<SceneLine *>(event->subject), y);
        Feed(kSweepLineStart);
        break;
      case kSweepLineEnd: EndLine(static_cast<ActiveEdge *>(event->subject), y); break;
      case kSweepLineThroughPlane:
        LineThroughPlane(static_cast<ActiveEdge *>(event->subject), static_cast<ScenePolygon *>(event->second), y);
        break;
      case kSweepPoint: {
        auto *p = static_cast<ScenePoint *>(event->subject);
        if (!Hidden(p->vertex->x, p->vertex->y, p->vertex->z)) {
          device->drawPoint(device, p->vertex->x, p->vertex->y, p->attribute, p->size);
        }
        Feed(kSweepPoint);
        break;
      }
      case kSweepText: {
        auto *t = static_cast<SceneText *>(event->subject);
        if (!Hidden(t->vertex->x, t->vertex->y, t->vertex->z)) {
          device->drawText(device, t->vertex->x, t->vertex->y, t->text, t->alignment, t->attribute, t->font, 0);
        }
        Feed(kSweepText);
        break;
      }
    }
    if (++handled % kInterruptEvents == 0 && device->plotQueryInterrupt != nullptr &&
        device->plotQueryInterrupt(device) != 0) {
      return;  // what was drawn stays drawn
    }
  }
}

}  // namespace

void hidden(Scene *scene, PlotRecord *plot, RenderDevice *device) {
  (void)plot;
  PlotLock lock;
  lock.RequireHeld();
  Sweep sweep(scene, device);
  sweep.Run(scene);
}
