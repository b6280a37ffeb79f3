// The block map: a 2-3 search tree of every heap region, ordered by the
// address of the region's descriptor array, answering which region holds an
// address or a descriptor. It takes no lock; its callers hold the heap lock.
#include <cstdlib>
#include <cstring>

#include "store/heap.h"

std::atomic<HeapRegion *> LastFoundRegion;

namespace {

// A node holds one or two regions; an inner node has one child more than it
// has regions, a leaf none. All leaves lie at the same depth.
struct BlockMapNode {
  int count;
  HeapRegion *region[2];
  BlockMapNode *child[3];
};

BlockMapNode *BlockMapRoot;

void ForgetFoundRegion(const HeapRegion *r) {
  HeapRegion *expected = const_cast<HeapRegion *>(r);
  LastFoundRegion.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
}

inline Word KeyOf(const HeapRegion *r) { return (Word)r->descriptors; }
inline bool IsLeaf(const BlockMapNode *n) { return n->child[0] == nullptr; }

BlockMapNode *NewNode() {
  auto *n = static_cast<BlockMapNode *>(calloc(1, sizeof(BlockMapNode)));
  // The callers hold the heap lock, under which nothing may raise; a process
  // heap too exhausted for 48 bytes leaves nothing to recover with.
  if (!n) StopOutOfMemory();
  return n;
}

// Inserts r below node. When the node overflows it splits: the answer is true,
// *up is the middle region moving to the parent and *right the new right half.
bool InsertBelow(BlockMapNode *node, HeapRegion *r, HeapRegion **up, BlockMapNode **right) {
  int i = 0;
  while (i < node->count && KeyOf(node->region[i]) < KeyOf(r)) i++;
  HeapRegion *carried = r;
  BlockMapNode *carriedRight = nullptr;
  if (!IsLeaf(node) && !InsertBelow(node->child[i], r, &carried, &carriedRight)) return false;

  HeapRegion *regions[3];
  BlockMapNode *children[4];
  int k = 0;
  for (int j = 0; j < i; j++) regions[k++] = node->region[j];
  regions[k++] = carried;
  for (int j = i; j < node->count; j++) regions[k++] = node->region[j];
  children[0] = node->child[0];
  for (int j = 0, c = 1; j <= node->count; j++) {
    if (j == i) children[c++] = carriedRight;
    if (j < node->count) children[c++] = node->child[j + 1];
  }
  if (k <= 2) {
    node->count = k;
    for (int j = 0; j < k; j++) node->region[j] = regions[j];
    for (int j = 0; j <= k; j++) node->child[j] = children[j];
    return false;
  }
  BlockMapNode *sibling = NewNode();
  node->count = 1;
  node->region[0] = regions[0];
  node->region[1] = nullptr;
  node->child[0] = children[0];
  node->child[1] = children[1];
  node->child[2] = nullptr;
  sibling->count = 1;
  sibling->region[0] = regions[2];
  sibling->child[0] = children[2];
  sibling->child[1] = children[3];
  *up = regions[1];
  *right = sibling;
  return true;
}

void DeleteFromNode(BlockMapNode *node, int regionIndex, int childIndex) {
  for (int j = regionIndex; j + 1 < node->count; j++) node->region[j] = node->region[j + 1];
  for (int j = childIndex; j < node->count; j++) node->child[j] = node->child[j + 1];
  node->count--;
  node->region[node->count] = nullptr;
  node->child[node->count + 1] = nullptr;
}

// Child i of node has just lost its last region (and so has at most one
// child). Borrow from a sibling with two regions, else merge with one and pull
// the separating region down.
void RepairChild(BlockMapNode *node, int i) {
  BlockMapNode *empty = node->child[i];
  BlockMapNode *left = i > 0 ? node->child[i - 1] : nullptr;
  BlockMapNode *right = i < node->count ? node->child[i + 1] : nullptr;
  if (left && left->count == 2) {
    empty->region[0] = node->region[i - 1];
    empty->child[1] = empty->child[0];
    empty->child[0] = left->child[2];
    empty->count = 1;
    node->region[i - 1] = left->region[1];
    left->region[1] = nullptr;
    left->child[2] = nullptr;
    left->count = 1;
  } else if (right && right->count == 2) {
    empty->region[0] = node->region[i];
    empty->child[1] = right->child[0];
    empty->count = 1;
    node->region[i] = right->region[0];
    right->region[0] = right->region[1];
    right->region[1] = nullptr;
    right->child[0] = right->child[1];
    right->child[1] = right->child[2];
    right->child[2] = nullptr;
    right->count = 1;
  } else if (left) {
    left->region[1] = node->region[i - 1];
    left->child[2] = empty->child[0];
    left->count = 2;
    free(empty);
    DeleteFromNode(node, i - 1, i);
  } else {
    right->region[1] = right->region[0];
    right->region[0] = node->region[i];
    right->child[2] = right->child[1];
    right->child[1] = right->child[0];
    right->child[0] = empty->child[0];
    right->count = 2;
    free(empty);
    DeleteFromNode(node, i, i);
  }
}

// Removes and answers the lowest region below node.
HeapRegion *RemoveLowest(BlockMapNode *node) {
  if (IsLeaf(node)) {
    HeapRegion *r = node->region[0];
    DeleteFromNode(node, 0, 0);
    return r;
  }
  HeapRegion *r = RemoveLowest(node->child[0]);
  if (node->child[0]->count == 0) RepairChild(node, 0);
  return r;
}

bool RemoveBelow(BlockMapNode *node, HeapRegion *r) {
  int i = 0;
  while (i < node->count && KeyOf(node->region[i]) < KeyOf(r)) i++;
  if (i < node->count && node->region[i] == r) {
    if (IsLeaf(node)) {
      DeleteFromNode(node, i, i);
    } else {
      // An inner region is replaced by its in-order successor from a leaf.
      node->region[i] = RemoveLowest(node->child[i + 1]);
      if (node->child[i + 1]->count == 0) RepairChild(node, i + 1);
    }
    return true;
  }
  if (IsLeaf(node)) return false;
  if (!RemoveBelow(node->child[i], r)) return false;
  if (node->child[i]->count == 0) RepairChild(node, i);
  return true;
}

void ShrinkRootIfEmpty() {
  if (BlockMapRoot && BlockMapRoot->count == 0) {
    BlockMapNode *old = BlockMapRoot;
    BlockMapRoot = old->child[0];
    free(old);
  }
}

int WalkBelow(BlockMapNode *node, RegionVisitor f, void *data) {
  if (!node) return 1;
  for (int j = 0; j < node->count; j++) {
    if (!WalkBelow(node->child[j], f, data)) return 0;
    if (!f(node->region[j], data)) return 0;
  }
  return WalkBelow(node->child[node->count], f, data);
}

void FreeBelow(BlockMapNode *node) {
  if (!node) return;
  for (int j = 0; j <= node->count; j++) FreeBelow(node->child[j]);
  free(node);
}

// Depth of the leaves, or -1 when the subtree breaks an invariant.
int CheckBelow(const BlockMapNode *node, Word low, Word high, int64_t *count) {
  if (node->count < 1 || node->count > 2) return -1;
  for (int j = 0; j < node->count; j++) {
    Word k = KeyOf(node->region[j]);
    if (k <= low || k >= high) return -1;
    if (j > 0 && k <= KeyOf(node->region[j - 1])) return -1;
  }
  *count += node->count;
  if (IsLeaf(node)) {
    for (int j = 1; j < 3; j++)
      if (node->child[j]) return -1;
    return 0;
  }
  int depth = -2;
  for (int j = 0; j <= node->count; j++) {
    if (!node->child[j]) return -1;
    Word lo = j == 0 ? low : KeyOf(node->region[j - 1]);
    Word hi = j == node->count ? high : KeyOf(node->region[j]);
    int d = CheckBelow(node->child[j], lo, hi, count);
    if (d < 0 || (depth != -2 && d != depth)) return -1;
    depth = d;
  }
  return depth + 1;
}

}  // namespace

void BlockMapInsert(HeapRegion *region) {
  if (!BlockMapRoot) {
    BlockMapRoot = NewNode();
    BlockMapRoot->count = 1;
    BlockMapRoot->region[0] = region;
    return;
  }
  HeapRegion *up;
  BlockMapNode *right;
  if (InsertBelow(BlockMapRoot, region, &up, &right)) {
    BlockMapNode *root = NewNode();
    root->count = 1;
    root->region[0] = up;
    root->child[0] = BlockMapRoot;
    root->child[1] = right;
    BlockMapRoot = root;
  }
}

int BlockMapRemove(HeapRegion *region) {
  if (!BlockMapRoot || !region) return 0;
  ForgetFoundRegion(region);
  bool found = RemoveBelow(BlockMapRoot, region);
  ShrinkRootIfEmpty();
  return found;
}

void ClearBlockMap() {
  // The tree's nodes are not referenced from anywhere else: dropping them
  // does not touch the regions.
  LastFoundRegion.store(nullptr, std::memory_order_relaxed);
  FreeBelow(BlockMapRoot);
  BlockMapRoot = nullptr;
}

HeapRegion *FindRegionByAddress(Word address) {
  HeapRegion *hint = LastFoundRegion.load(std::memory_order_relaxed);
  if (hint && address - hint->firstPage < hint->end - hint->firstPage) return hint;
  // Missed the hint: descend, and remember what answered.
  const BlockMapNode *node = BlockMapRoot;
  while (node) {
    int j = 0;
    for (; j < node->count; j++) {
      HeapRegion *r = node->region[j];
      if (address < r->firstPage) break;
      if (address < r->end) {
        LastFoundRegion.store(r, std::memory_order_relaxed);
        return r;
      }
    }
    node = node->child[j];
  }
  return nullptr;
}

HeapRegion *FindRegionByDescriptor(const PageDescriptor *descriptor) {
  Word a = (Word)descriptor;
  const BlockMapNode *node = BlockMapRoot;
  while (node) {
    int j = 0;
    for (; j < node->count; j++) {
      HeapRegion *r = node->region[j];
      if (a < (Word)r->descriptors) break;
      if (a < (Word)(r->descriptors + r->capacity)) return r;
    }
    node = node->child[j];
  }
  return nullptr;
}

HeapRegion *FirstRegion() {
  const BlockMapNode *node = BlockMapRoot;
  if (!node) return nullptr;
  while (!IsLeaf(node)) node = node->child[0];
  return node->region[0];
}

HeapRegion *LastRegion() {
  const BlockMapNode *node = BlockMapRoot;
  if (!node) return nullptr;
  while (!IsLeaf(node)) node = node->child[node->count];
  return node->region[node->count - 1];
}

int WalkBlockMap(RegionVisitor f, void *data) { return WalkBelow(BlockMapRoot, f, data); }

void DrainBlockMap(void (*f)(HeapRegion *region, void *data), void *data) {
  while (BlockMapRoot) {
    HeapRegion *r = RemoveLowest(BlockMapRoot);
    ForgetFoundRegion(r);
    ShrinkRootIfEmpty();
    f(r, data);
  }
}

int64_t CheckBlockMap() {
  if (!BlockMapRoot) return 0;
  int64_t count = 0;
  if (CheckBelow(BlockMapRoot, 0, ~Word(0), &count) < 0) return -1;
  return count;
}
