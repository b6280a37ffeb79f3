// The depth sets of the sweep: persistent binary search trees of polygons
// from far to near, shared between boundary edges by reference counts, and
// the depth order of two polygons that they are sorted by.
#include <algorithm>
#include <vector>

#include "plot/render_sweep_internal.h"

namespace {

constexpr int64_t kDepthNodeWords = sizeof(DepthNode) / sizeof(Word);
// Removal looks a little below the sweep line, where the order of the set was
// decided when the polygon went in.
constexpr double kRemoveLowering = 100.0;
constexpr uint64_t kRandomStart = 4294967295u;
constexpr uint64_t kRandomFactor = 503;

uint64_t RandomState = kRandomStart;

DepthNode *NewDepthNode(DepthSets *sets, ScenePolygon *polygon, DepthNode *nearer, DepthNode *farther) {
  DepthNode *node = sets->freeNodes;
  if (node != nullptr) {
    sets->freeNodes = node->nearer;
  } else {
    node = reinterpret_cast<DepthNode *>(WordAlloc(sets->area, kDepthNodeWords));
  }
  node->nearer = nearer;
  node->farther = farther;
  node->refs = 1;
  node->polygon = polygon;
  return node;
}

// The caller holds one reference to `node` and means to change it: answers a
// node only the caller holds, a copy when others share it (the copy's
// children gain a reference, the caller's reference moves to the copy).
DepthNode *OwnDepthNode(DepthSets *sets, DepthNode *node) {
  if (node->refs == 1) return node;
  node->refs--;
  if (node->nearer != nullptr) node->nearer->refs++;
  if (node->farther != nullptr) node->farther->refs++;
  return NewDepthNode(sets, node->polygon, node->nearer, node->farther);
}

// The way from `node` down to the polygon's node, root last: the side the
// order chooses first, the other side when that one does not hold it.
bool FindDepthPath(const DepthNode *node, const ScenePolygon *polygon, double y, std::vector<const DepthNode *> *path) {
  if (node == nullptr) return false;
  if (node->polygon != polygon) {
    bool nearer = PolygonBehind(node->polygon, polygon, y);
    const DepthNode *first = nearer ? node->nearer : node->farther;
    const DepthNode *second = nearer ? node->farther : node->nearer;
    if (!FindDepthPath(first, polygon, y, path) && !FindDepthPath(second, polygon, y, path)) return false;
  }
  path->push_back(node);
  return true;
}

// Takes over the caller's reference to `node` and answers what replaces it
// with the node's polygon gone.
DepthNode *UnlinkDepthNode(DepthSets *sets, DepthNode *node) {
  if (node->nearer == nullptr || node->farther == nullptr) {
    DepthNode *only = node->nearer != nullptr ? node->nearer : node->farther;
    if (only != nullptr) only->refs++;
    DepthSetRelease(sets, node);
    return only;
  }
  node = OwnDepthNode(sets, node);
  RandomState *= kRandomFactor;
  // Top bit set: the nearest of the farther side takes the place, else the
  // farthest of the nearer side.
  bool fromFarther = (RandomState >> 63) != 0;
  DepthNode **slot = fromFarther ? &node->farther : &node->nearer;
  auto inward = [fromFarther](DepthNode *n) -> DepthNode ** { return fromFarther ? &n->nearer : &n->farther; };
  while (*inward(*slot) != nullptr) {
    DepthNode *step = OwnDepthNode(sets, *slot);
    *slot = step;
    slot = inward(step);
  }
  DepthNode *taken = *slot;
  node->polygon = taken->polygon;
  DepthNode *rest = fromFarther ? taken->farther : taken->nearer;
  if (rest != nullptr) rest->refs++;
  DepthSetRelease(sets, taken);
  *slot = rest;
  return node;
}

}  // namespace

void DepthSetsInit(DepthSets *sets, MemoryArea *area, const SweepTolerances &tol) {
  sets->area = area;
  sets->tol = tol;
  sets->freeNodes = nullptr;
}

uint64_t *DepthSetRandomState() { return &RandomState; }

bool PolygonBehind(const ScenePolygon *p, const ScenePolygon *q, double y) {
  if (p->minDepth >= q->maxDepth) return true;
  if (q->minDepth >= p->maxDepth) return false;
  // Compare the planes in the middle of the stretch both polygons cover.
  double left = std::max(EdgeX(p->leftEdge, y), EdgeX(q->leftEdge, y));
  double right = std::min(EdgeX(p->rightEdge, y), EdgeX(q->rightEdge, y));
  double xm = (left + right) / 2;
  return (p->zx - q->zx) * xm + (p->zy - q->zy) * y + p->z0 - q->z0 > 0;
}

ScenePolygon *DepthSetNearest(const DepthNode *set) {
  if (set == nullptr) return nullptr;
  while (set->nearer != nullptr) set = set->nearer;
  return set->polygon;
}

DepthNode *DepthSetShare(DepthNode *set) {
  if (set != nullptr) set->refs++;
  return set;
}

void DepthSetRelease(DepthSets *sets, DepthNode *set) {
  // Along the nearer links by iteration, into the farther ones by recursion.
  while (set != nullptr && --set->refs == 0) {
    DepthNode *nearer = set->nearer, *farther = set->farther;
    set->nearer = sets->freeNodes;
    set->farther = nullptr;
    set->polygon = nullptr;
    sets->freeNodes = set;
    DepthSetRelease(sets, farther);
    set = nearer;
  }
}

DepthNode *DepthSetInsert(DepthSets *sets, DepthNode *set, ScenePolygon *polygon, double y) {
  double above = y + sets->tol.y;
  DepthNode **slot = &set;
  while (*slot != nullptr) {
    DepthNode *node = OwnDepthNode(sets, *slot);
    *slot = node;
    slot = PolygonBehind(node->polygon, polygon, above) ? &node->nearer : &node->farther;
  }
  *slot = NewDepthNode(sets, polygon, nullptr, nullptr);
  return set;
}

DepthNode *DepthSetPutNear(DepthSets *sets, DepthNode *set, ScenePolygon *polygon) {
  DepthNode **slot = &set;
  while (*slot != nullptr) {
    DepthNode *node = OwnDepthNode(sets, *slot);
    *slot = node;
    slot = &node->nearer;
  }
  *slot = NewDepthNode(sets, polygon, nullptr, nullptr);
  return set;
}

DepthNode *DepthSetRemove(DepthSets *sets, DepthNode *set, ScenePolygon *polygon, double y) {
  static std::vector<const DepthNode *> path;  // scratch; one sweep at a time
  path.clear();
  if (!FindDepthPath(set, polygon, y - kRemoveLowering * sets->tol.y, &path)) return set;
  DepthNode **slot = &set;
  for (size_t i = path.size() - 1; i > 0; i--) {
    DepthNode *node = OwnDepthNode(sets, *slot);
    *slot = node;
    slot = node->nearer == path[i - 1] ? &node->nearer : &node->farther;
  }
  *slot = UnlinkDepthNode(sets, *slot);
  return set;
}

DepthNode *DepthSetMakeNearest(DepthSets *sets, DepthNode *set, ScenePolygon *polygon) {
  // Only the exchange of the nearest polygon with the one just farther, held
  // by the near end's parent; a set in any other shape is left as it is.
  const DepthNode *end = set, *parent = nullptr;
  if (end == nullptr) return set;
  while (end->nearer != nullptr) {
    parent = end;
    end = end->nearer;
  }
  if (parent == nullptr || parent->polygon != polygon) return set;
  DepthNode **slot = &set;
  DepthNode *above = nullptr;
  for (;;) {
    DepthNode *node = OwnDepthNode(sets, *slot);
    *slot = node;
    if (node->nearer == nullptr) {
      above->polygon = node->polygon;
      node->polygon = polygon;
      return set;
    }
    above = node;
    slot = &node->nearer;
  }
}
