// The hidden-surface sweep's own structures: its tolerances, the event queue
// ordered by y, the edges that cross the sweep line and the outlines of the
// visible regions it sends to the device.
#pragma once

#include <cstdint>
#include <vector>

#include "plot/render.h"

struct SweepTolerances {
  double x, y, z, area;
};
// From the scene's box after mapping: each extent times 2e-10, the area
// tolerance the product of the x and y extents times 2e-10.
void ComputeSweepTolerances(const Scene *scene, SweepTolerances *out);

enum SweepEventKind : int32_t {
  kSweepPolygonStart = 0,
  kSweepEdgeEnd = 1,
  kSweepLineStart = 2,
  kSweepLineEnd = 3,
  kSweepPoint = 4,
  kSweepCrossing = 5,
  kSweepText = 6,
  kSweepLineThroughPlane = 7,  // a line edge passes through the plane of the polygon nearest to it
};

struct SweepEvent {
  double x, y;
  void *subject;
  void *second;
  int32_t kind;
  int32_t pad;
};
static_assert(sizeof(SweepEvent) == 5 * 8);

constexpr int64_t kSweepQueueSlots = 2046;

// A binary min-heap on y in slots 1..count. Among equal y the later event
// comes out first. Events live in blocks owned by the queue.
class SweepEventQueue {
 public:
  SweepEventQueue();  // raises "Error in quorl-malloc - out of memory"
  ~SweepEventQueue();
  SweepEventQueue(const SweepEventQueue &) = delete;
  SweepEventQueue &operator=(const SweepEventQueue &) = delete;

  void Insert(double x, double y, SweepEventKind kind, void *subject, void *second);
  SweepEvent *Take();  // null when empty
  int64_t Count() const { return count_; }
  int64_t Slots() const { return slots_; }

 private:
  SweepEvent *NewEvent();
  void SiftUp(int64_t hole, SweepEvent *event);

  SweepEvent **heap_ = nullptr;
  int64_t slots_ = 0, count_ = 0;
  std::vector<SweepEvent *> blocks_;
  int64_t blockUsed_ = 0;
};

// An edge of the sweep: a polygon side or a line, x = slope*y + intercept.
struct ActiveEdge {
  double slope, intercept;
  double startX, startY;  // lines: where the visible piece began
  void *owner;            // a ScenePolygon or a SceneLine
  SceneVertex *from, *to; // the side it follows, lower end first
  uint32_t flags;
  int32_t toIndex;        // polygon edges: the to vertex's place in the vertex list
  // Place in the edge tree: the neighbours on the sweep line (the linked
  // leaves) and the interior node holding this leaf.
  ActiveEdge *leftNeighbour, *rightNeighbour;
  struct SweepTreeNode *parent;
  // Boundary edges only: the polygons covering the strip to the right, and
  // the two outline chains (newest point first).
  struct DepthNode *set;
  struct BoundaryPoint *leftChain, *rightChain;
};
constexpr uint32_t kEdgeBoundary = 1u << 0;  // polygon edges; on a line edge the same bit means visible
constexpr uint32_t kEdgeLeft = 1u << 1;
constexpr uint32_t kEdgeWaiting = 1u << 5;
constexpr uint32_t kEdgeIncreasing = 1u << 6;

struct BoundaryPoint {
  double x, y;
  BoundaryPoint *next;
};
static_assert(sizeof(BoundaryPoint) == 3 * 8);

// ---------------------------------------------------------------------------
// The edge tree: a 2-3 tree whose leaves are the edges, linked left to right
// through leftNeighbour/rightNeighbour, ordered by their x at the sweep line.
// Interior nodes come from the tree's area and are never freed one by one.
// ---------------------------------------------------------------------------
struct SweepTreeNode;
struct SweepTree {
  MemoryArea *area;
  SweepTreeNode *root;
  SweepTreeNode *freeNodes;  // interior nodes given up by merges, for reuse
  ActiveEdge *first;         // the leftmost edge, null when empty
  int64_t count;
  int64_t height;            // levels of interior nodes; 0 when empty
};
// An empty tree whose interior nodes come from `area` (the caller's, freed by
// the caller as a whole).
void SweepTreeInit(SweepTree *tree, MemoryArea *area);
// After every edge whose x at y is at most x; then moved past neighbours
// while their order at y requires it.
void SweepTreeInsertAt(SweepTree *tree, ActiveEdge *edge, double x, double y);
// Directly right of `at` (at the far left when `at` is null).
void SweepTreeInsertAfter(SweepTree *tree, ActiveEdge *at, ActiveEdge *edge);
// Takes the edge out; its links and parent are cleared.
void SweepTreeDelete(SweepTree *tree, ActiveEdge *edge);
// The last edge whose x at y is at most x, or null.
ActiveEdge *SweepTreeLocate(const SweepTree *tree, double x, double y);
// Two neighbours, `left` directly left of `right`, change places.
void SweepTreeSwap(SweepTree *tree, ActiveEdge *left, ActiveEdge *right);
// Null when the tree is consistent (balanced, separators, parents, links,
// `first`, count), else what is wrong.
const char *SweepTreeVerify(const SweepTree *tree);

// ---------------------------------------------------------------------------
// Depth sets: persistent binary search trees of polygons, far to near,
// shared between boundary edges by reference counts. Every operation takes
// over the caller's reference to `set` and answers the new set with one
// reference for the caller; a null set is empty.
// ---------------------------------------------------------------------------
struct DepthNode {
  DepthNode *nearer, *farther;
  int64_t refs;
  ScenePolygon *polygon;
};
static_assert(sizeof(DepthNode) == 4 * 8);

struct DepthSets {
  MemoryArea *area;  // "mv"
  SweepTolerances tol;
  DepthNode *freeNodes;  // released nodes, linked through `nearer`, for reuse
};
// Sets whose nodes come from `area` (the caller's, freed by the caller as a
// whole), comparing with the sweep's tolerances.
void DepthSetsInit(DepthSets *sets, MemoryArea *area, const SweepTolerances &tol);
ScenePolygon *DepthSetNearest(const DepthNode *set);
DepthNode *DepthSetInsert(DepthSets *sets, DepthNode *set, ScenePolygon *polygon, double y);
DepthNode *DepthSetPutNear(DepthSets *sets, DepthNode *set, ScenePolygon *polygon);
DepthNode *DepthSetRemove(DepthSets *sets, DepthNode *set, ScenePolygon *polygon, double y);
DepthNode *DepthSetMakeNearest(DepthSets *sets, DepthNode *set, ScenePolygon *polygon);
DepthNode *DepthSetShare(DepthNode *set);
void DepthSetRelease(DepthSets *sets, DepthNode *set);
// The process-wide state of the random choice in removals.
uint64_t *DepthSetRandomState();
// True when p lies behind q at sweep position y (uses both polygons' planes,
// depth ranges and current left and right edges).
bool PolygonBehind(const ScenePolygon *p, const ScenePolygon *q, double y);
constexpr uint32_t kEdgeVisible = 1u << 0;
constexpr uint32_t kEdgeLine = 1u << 2;

inline double EdgeX(const ActiveEdge *edge, double y) { return edge->slope * y + edge->intercept; }

// Outline arrays from the process heap, 100 entries at first, doubled when
// full; "graphics out of memory" when they cannot be had.
class OutlineArrays {
 public:
  OutlineArrays();
  ~OutlineArrays();
  OutlineArrays(const OutlineArrays &) = delete;
  OutlineArrays &operator=(const OutlineArrays &) = delete;
  void Clear() { count_ = 0; }
  void Add(double x, double y);
  int64_t Count() const { return count_; }
  double *Xs() { return xs_; }
  double *Ys() { return ys_; }
  void Truncate(int64_t count) { count_ = count; }

 private:
  double *xs_ = nullptr, *ys_ = nullptr;
  int64_t count_ = 0, slots_ = 0;
};

// Cleans the outline held in the arrays (points within 100 tolerances of
// their neighbours, points without a turn) and draws it with the attribute
// unless the attribute only hides or too little area is left.
void EmitOutline(RenderDevice *device, const SweepTolerances &tol, OutlineArrays *outline,
                 RenderAttribute attribute);
