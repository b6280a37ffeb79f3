// The sweep's tolerances, its event queue and the tree of the edges that
// cross the sweep line.
#include <cstdlib>

#include "eval/errors.h"
#include "plot/render_sweep_internal.h"

namespace {
constexpr const char *kMsgQueueCreate = "Error in quorl-malloc - out of memory";
constexpr const char *kMsgQueueGrow = "Error in quorl-eventq_insert:realloc - out of memory";
constexpr double kToleranceFactor = 2e-10;
constexpr int64_t kEventsPerBlock = 1024;
}  // namespace

void ComputeSweepTolerances(const Scene *scene, SweepTolerances *out) {
  double dx = scene->xUpper - scene->xLower;
  double dy = scene->yUpper - scene->yLower;
  double dz = scene->zUpper - scene->zLower;
  out->x = dx * kToleranceFactor;
  out->y = dy * kToleranceFactor;
  out->z = dz * kToleranceFactor;
  out->area = dx * dy * kToleranceFactor;
}

SweepEventQueue::SweepEventQueue() {
  heap_ = static_cast<SweepEvent **>(malloc(sizeof(SweepEvent *) * kSweepQueueSlots));
  if (heap_ == nullptr) userror(kMsgQueueCreate);
  slots_ = kSweepQueueSlots;
}

SweepEventQueue::~SweepEventQueue() {
  free(heap_);
  for (SweepEvent *block : blocks_) free(block);
}

SweepEvent *SweepEventQueue::NewEvent() {
  if (blocks_.empty() || blockUsed_ == kEventsPerBlock) {
    auto *block = static_cast<SweepEvent *>(malloc(sizeof(SweepEvent) * kEventsPerBlock));
    if (block == nullptr) userror(kMsgQueueGrow);
    blocks_.push_back(block);
    blockUsed_ = 0;
  }
  return &blocks_.back()[blockUsed_++];
}

// Moves the event up from the hole while its y is not greater than its
// parent's, so that among equal keys the newer one rises.
void SweepEventQueue::SiftUp(int64_t hole, SweepEvent *event) {
  while (hole > 1 && event->y <= heap_[hole / 2]->y) {
    heap_[hole] = heap_[hole / 2];
    hole /= 2;
  }
  heap_[hole] = event;
}

void SweepEventQueue::Insert(double x, double y, SweepEventKind kind, void *subject, void *second) {
  if (count_ + 1 >= slots_) {
    auto *grown = static_cast<SweepEvent **>(realloc(heap_, sizeof(SweepEvent *) * slots_ * 2));
    if (grown == nullptr) userror(kMsgQueueGrow);
    heap_ = grown;
    slots_ *= 2;
  }
  SweepEvent *event = NewEvent();
  event->x = x;
  event->y = y;
  event->subject = subject;
  event->second = second;
  event->kind = kind;
  event->pad = 0;
  SiftUp(++count_, event);
}

SweepEvent *SweepEventQueue::Take() {
  if (count_ == 0) return nullptr;
  SweepEvent *top = heap_[1];
  // The hole runs down to the bottom along the smaller children (the left
  // one on a tie); the last event then fills it and rises as on insertion.
  int64_t hole = 1;
  while (2 * hole <= count_) {
    int64_t child = 2 * hole;
    if (child + 1 <= count_ && heap_[child + 1]->y < heap_[child]->y) child++;
    heap_[hole] = heap_[child];
    hole = child;
  }
  SweepEvent *last = heap_[count_];
  count_--;
  if (hole <= count_) SiftUp(hole, last);
  return top;
}

// ---------------------------------------------------------------------------
// The edge tree. Every leaf (edge) lies at the same depth below the root;
// interior nodes hold two or three children (the root of a tree of one edge
// holds one). A separator is the first leaf of the second or third subtree,
// so on the lowest level the separators are the second and third children.
// ---------------------------------------------------------------------------

struct SweepTreeNode {
  SweepTreeNode *parent;
  void *child[3];              // interior nodes, or edges on the lowest level
  ActiveEdge *separator[2];
};
static_assert(sizeof(SweepTreeNode) == 6 * sizeof(Word));

namespace {

constexpr int64_t kTreeNodeWords = sizeof(SweepTreeNode) / sizeof(Word);

SweepTreeNode *NewTreeNode(SweepTree *tree) {
  SweepTreeNode *node = tree->freeNodes;
  if (node != nullptr) {
    tree->freeNodes = node->parent;
  } else {
    node = reinterpret_cast<SweepTreeNode *>(WordAlloc(tree->area, kTreeNodeWords));
  }
  *node = SweepTreeNode{};
  return node;
}

void FreeTreeNode(SweepTree *tree, SweepTreeNode *node) {
  node->parent = tree->freeNodes;
  tree->freeNodes = node;
}

int ChildCount(const SweepTreeNode *node) { return node->child[2] ? 3 : node->child[1] ? 2 : node->child[0] ? 1 : 0; }

int ChildIndex(const SweepTreeNode *node, const void *child) {
  return node->child[0] == child ? 0 : node->child[1] == child ? 1 : 2;
}

// Gives the node `count` children; firsts[i] is the first leaf under
// children[i] (firsts[0] is not needed). Level 1 is the lowest.
void FillNode(SweepTreeNode *node, int64_t level, int count, void *const *children, ActiveEdge *const *firsts) {
  for (int i = 0; i < 3; i++) {
    void *c = i < count ? children[i] : nullptr;
    node->child[i] = c;
    if (c == nullptr) continue;
    if (level == 1) {
      static_cast<ActiveEdge *>(c)->parent = node;
    } else {
      static_cast<SweepTreeNode *>(c)->parent = node;
    }
  }
  node->separator[0] = count > 1 ? firsts[1] : nullptr;
  node->separator[1] = count > 2 ? firsts[2] : nullptr;
}

// The node's children and their first leaves, firsts[0] left unknown.
int ReadNode(const SweepTreeNode *node, void **children, ActiveEdge **firsts) {
  int count = ChildCount(node);
  for (int i = 0; i < count; i++) {
    children[i] = node->child[i];
    firsts[i] = i == 0 ? nullptr : node->separator[i - 1];
  }
  return count;
}

// The separator that names the edge: on the way up, the first node in which
// the edge's subtree is not the first child. Null for the leftmost edge.
ActiveEdge **SeparatorSlot(ActiveEdge *edge) {
  const void *child = edge;
  for (SweepTreeNode *node = edge->parent; node != nullptr; child = node, node = node->parent) {
    int i = ChildIndex(node, child);
    if (i > 0) return &node->separator[i - 1];
  }
  return nullptr;
}

// Puts `child`, whose first leaf is `first`, at `index` (never 0, so the
// first leaf of the node and of its ancestors stays) and splits upwards.
void InsertChild(SweepTree *tree, SweepTreeNode *node, int64_t level, int index, void *child, ActiveEdge *first) {
  void *children[4];
  ActiveEdge *firsts[4];
  int count = ReadNode(node, children, firsts);
  for (int i = count; i > index; i--) {
    children[i] = children[i - 1];
    firsts[i] = firsts[i - 1];
  }
  children[index] = child;
  firsts[index] = first;
  if (count < 3) {
    FillNode(node, level, count + 1, children, firsts);
    return;
  }
  SweepTreeNode *split = NewTreeNode(tree);
  FillNode(node, level, 2, children, firsts);
  FillNode(split, level, 2, children + 2, firsts + 2);
  if (node == tree->root) {
    SweepTreeNode *root = NewTreeNode(tree);
    void *pair[2] = {node, split};
    ActiveEdge *pairFirsts[2] = {nullptr, firsts[2]};
    FillNode(root, level + 1, 2, pair, pairFirsts);
    tree->root = root;
    tree->height++;
    return;
  }
  SweepTreeNode *parent = node->parent;
  InsertChild(tree, parent, level + 1, ChildIndex(parent, node) + 1, split, firsts[2]);
}

// Takes the child at `index` out of the node; a node left with one child
// borrows one from a sibling or merges into it. The separators above name
// the right first leaves already (see SweepTreeDelete).
void RemoveChild(SweepTree *tree, SweepTreeNode *node, int64_t level, int index) {
  void *children[3];
  ActiveEdge *firsts[3];
  int count = ReadNode(node, children, firsts);
  for (int i = index; i + 1 < count; i++) {
    children[i] = children[i + 1];
    firsts[i] = firsts[i + 1];
  }
  count--;
  FillNode(node, level, count, children, firsts);
  if (node == tree->root) {
    if (count == 0) {
      FreeTreeNode(tree, node);
      tree->root = nullptr;
      tree->height = 0;
    } else if (count == 1 && level > 1) {
      tree->root = static_cast<SweepTreeNode *>(node->child[0]);
      tree->root->parent = nullptr;
      tree->height--;
      FreeTreeNode(tree, node);
    }
    return;
  }
  if (count >= 2) return;
  SweepTreeNode *parent = node->parent;
  int at = ChildIndex(parent, node);
  if (at > 0) {
    auto *sibling = static_cast<SweepTreeNode *>(parent->child[at - 1]);
    ActiveEdge *nodeFirst = parent->separator[at - 1];
    if (ChildCount(sibling) == 3) {
      void *pair[2] = {sibling->child[2], node->child[0]};
      ActiveEdge *pairFirsts[2] = {nullptr, nodeFirst};
      parent->separator[at - 1] = sibling->separator[1];
      sibling->child[2] = nullptr;
      sibling->separator[1] = nullptr;
      FillNode(node, level, 2, pair, pairFirsts);
      return;
    }
    void *merged[3] = {sibling->child[0], sibling->child[1], node->child[0]};
    ActiveEdge *mergedFirsts[3] = {nullptr, sibling->separator[0], nodeFirst};
    FillNode(sibling, level, 3, merged, mergedFirsts);
    RemoveChild(tree, parent, level + 1, at);
    FreeTreeNode(tree, node);
    return;
  }
  auto *sibling = static_cast<SweepTreeNode *>(parent->child[1]);
  ActiveEdge *siblingFirst = parent->separator[0];
  if (ChildCount(sibling) == 3) {
    void *pair[2] = {node->child[0], sibling->child[0]};
    ActiveEdge *pairFirsts[2] = {nullptr, siblingFirst};
    void *rest[2] = {sibling->child[1], sibling->child[2]};
    ActiveEdge *restFirsts[2] = {nullptr, sibling->separator[1]};
    parent->separator[0] = sibling->separator[0];
    FillNode(node, level, 2, pair, pairFirsts);
    FillNode(sibling, level, 2, rest, restFirsts);
    return;
  }
  void *merged[3] = {node->child[0], sibling->child[0], sibling->child[1]};
  ActiveEdge *mergedFirsts[3] = {nullptr, siblingFirst, sibling->separator[0]};
  FillNode(sibling, level, 3, merged, mergedFirsts);
  RemoveChild(tree, parent, level + 1, 0);
  FreeTreeNode(tree, node);
}

// Down from the root to an edge: the first child when the first separator
// lies right of x, else the third when there is one whose separator does not,
// else the second. `strict`: lying right means x at y above x, else at least x.
ActiveEdge *Descend(const SweepTree *tree, double x, double y, bool strict) {
  auto rightOf = [&](const ActiveEdge *e) { return strict ? EdgeX(e, y) > x : EdgeX(e, y) >= x; };
  const SweepTreeNode *node = tree->root;
  for (int64_t level = tree->height;; level--) {
    int count = ChildCount(node);
    int i = 1;
    if (count < 2 || rightOf(node->separator[0])) {
      i = 0;
    } else if (count == 3 && !rightOf(node->separator[1])) {
      i = 2;
    }
    if (level == 1) return static_cast<ActiveEdge *>(node->child[i]);
    node = static_cast<const SweepTreeNode *>(node->child[i]);
  }
}

}  // namespace

void SweepTreeInit(SweepTree *tree, MemoryArea *area) { *tree = SweepTree{area, nullptr, nullptr, nullptr, 0, 0}; }

void SweepTreeInsertAfter(SweepTree *tree, ActiveEdge *at, ActiveEdge *edge) {
  edge->leftNeighbour = edge->rightNeighbour = nullptr;
  edge->parent = nullptr;
  if (tree->root == nullptr) {
    SweepTreeNode *root = NewTreeNode(tree);
    root->child[0] = edge;
    edge->parent = root;
    tree->root = root;
    tree->height = 1;
    tree->first = edge;
    tree->count = 1;
    return;
  }
  if (at == nullptr) {
    // A new leftmost edge would change the first leaf of every subtree on the
    // left spine; entering second and exchanging keeps insertion simple.
    ActiveEdge *first = tree->first;
    SweepTreeInsertAfter(tree, first, edge);
    SweepTreeSwap(tree, first, edge);
    return;
  }
  edge->leftNeighbour = at;
  edge->rightNeighbour = at->rightNeighbour;
  if (at->rightNeighbour != nullptr) at->rightNeighbour->leftNeighbour = edge;
  at->rightNeighbour = edge;
  tree->count++;
  SweepTreeNode *parent = at->parent;
  InsertChild(tree, parent, 1, ChildIndex(parent, at) + 1, edge, edge);
}

void SweepTreeInsertAt(SweepTree *tree, ActiveEdge *edge, double x, double y) {
  if (tree->root == nullptr) {
    SweepTreeInsertAfter(tree, nullptr, edge);
    return;
  }
  // Only the leftmost edge can lie right of x at the end of the descent.
  ActiveEdge *at = Descend(tree, x, y, true);
  SweepTreeInsertAfter(tree, EdgeX(at, y) > x ? at->leftNeighbour : at, edge);
  // The descent has already compared both new neighbours (the left one is at
  // or left of x, the right one right of it), so these moves find nothing to
  // do while the separators are the first leaves of their subtrees.
  while (edge->rightNeighbour != nullptr && EdgeX(edge->rightNeighbour, y) < x) {
    SweepTreeSwap(tree, edge, edge->rightNeighbour);
  }
  while (edge->leftNeighbour != nullptr && EdgeX(edge->leftNeighbour, y) > x) {
    SweepTreeSwap(tree, edge->leftNeighbour, edge);
  }
}

void SweepTreeDelete(SweepTree *tree, ActiveEdge *edge) {
  SweepTreeNode *parent = edge->parent;
  // A separator higher up that names the edge names its right neighbour
  // instead: that subtree holds at least two edges, so the neighbour is its
  // new first leaf. A separator in the parent itself is rebuilt below.
  ActiveEdge **slot = SeparatorSlot(edge);
  if (slot != nullptr && ChildIndex(parent, edge) == 0) *slot = edge->rightNeighbour;
  if (edge->leftNeighbour != nullptr) {
    edge->leftNeighbour->rightNeighbour = edge->rightNeighbour;
  } else {
    tree->first = edge->rightNeighbour;
  }
  if (edge->rightNeighbour != nullptr) edge->rightNeighbour->leftNeighbour = edge->leftNeighbour;
  tree->count--;
  RemoveChild(tree, parent, 1, ChildIndex(parent, edge));
  edge->leftNeighbour = edge->rightNeighbour = nullptr;
  edge->parent = nullptr;
}

ActiveEdge *SweepTreeLocate(const SweepTree *tree, double x, double y) {
  if (tree->root == nullptr) return nullptr;
  ActiveEdge *at = Descend(tree, x, y, false);
  if (EdgeX(at, y) > x) return nullptr;
  // The descent stops before edges lying exactly at x.
  while (at->rightNeighbour != nullptr && EdgeX(at->rightNeighbour, y) <= x) at = at->rightNeighbour;
  return at;
}

void SweepTreeSwap(SweepTree *tree, ActiveEdge *left, ActiveEdge *right) {
  // Separators name places: whichever named the left edge's place now names
  // the right edge, and the other way round.
  ActiveEdge **leftSlot = SeparatorSlot(left);
  ActiveEdge **rightSlot = SeparatorSlot(right);
  SweepTreeNode *leftParent = left->parent, *rightParent = right->parent;
  int leftAt = ChildIndex(leftParent, left), rightAt = ChildIndex(rightParent, right);
  leftParent->child[leftAt] = right;
  rightParent->child[rightAt] = left;
  left->parent = rightParent;
  right->parent = leftParent;
  if (leftSlot != nullptr) *leftSlot = right;
  if (rightSlot != nullptr) *rightSlot = left;
  ActiveEdge *outerLeft = left->leftNeighbour, *outerRight = right->rightNeighbour;
  right->leftNeighbour = outerLeft;
  right->rightNeighbour = left;
  left->leftNeighbour = right;
  left->rightNeighbour = outerRight;
  if (outerLeft != nullptr) {
    outerLeft->rightNeighbour = right;
  } else {
    tree->first = right;
  }
  if (outerRight != nullptr) outerRight->leftNeighbour = left;
}

namespace {

struct TreeWalk {
  const ActiveEdge *previous = nullptr;  // the last leaf met in order
  int64_t leaves = 0;
};

// Checks the subtree and answers its first leaf through `first`.
const char *VerifyNode(const SweepTree *tree, const SweepTreeNode *node, int64_t level, TreeWalk *walk,
                       const ActiveEdge **first) {
  int count = ChildCount(node);
  if (count == 0) return "an interior node without children";
  if (count == 1 && !(node == tree->root && level == 1)) return "an interior node with one child";
  for (int i = count; i < 3; i++) {
    if (node->child[i] != nullptr) return "a gap among a node's children";
  }
  if ((count < 2 && node->separator[0] != nullptr) || (count < 3 && node->separator[1] != nullptr)) {
    return "a separator without its subtree";
  }
  for (int i = 0; i < count; i++) {
    const ActiveEdge *childFirst;
    if (level == 1) {
      const auto *edge = static_cast<const ActiveEdge *>(node->child[i]);
      if (edge->parent != node) return "an edge whose parent is not its node";
      if (edge->leftNeighbour != walk->previous) return "a left link out of order";
      if (walk->previous == nullptr ? tree->first != edge : walk->previous->rightNeighbour != edge) {
        return "a right link out of order";
      }
      walk->previous = edge;
      walk->leaves++;
      childFirst = edge;
    } else {
      const auto *child = static_cast<const SweepTreeNode *>(node->child[i]);
      if (child->parent != node) return "a node whose parent is not its node";
      if (const char *fault = VerifyNode(tree, child, level - 1, walk, &childFirst)) return fault;
    }
    if (i == 0) {
      *first = childFirst;
    } else if (node->separator[i - 1] != childFirst) {
      return "a separator that is not the first leaf of its subtree";
    }
  }
  return nullptr;
}

}  // namespace

const char *SweepTreeVerify(const SweepTree *tree) {
  if (tree->root == nullptr) {
    if (tree->first != nullptr || tree->count != 0 || tree->height != 0) return "an empty tree with edges";
    return nullptr;
  }
  if (tree->root->parent != nullptr) return "a root with a parent";
  TreeWalk walk;
  const ActiveEdge *first = nullptr;
  if (const char *fault = VerifyNode(tree, tree->root, tree->height, &walk, &first)) return fault;
  if (first != tree->first) return "a first edge that is not the leftmost";
  if (walk.previous->rightNeighbour != nullptr) return "a right link after the last edge";
  if (walk.leaves != tree->count) return "a count that is not the number of edges";
  return nullptr;
}
