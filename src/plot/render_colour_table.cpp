// The octree colour quantiser for devices with a limited palette: a frame's
// colours are added one by one, the tree is reduced to the device's number of
// colours as it grows, and the leaves become the palette.
#include <cstdlib>

#include "plot/render.h"

namespace {

// New leaves start at the deepest level: colours that differ only in the
// lowest bit of each component share one.
constexpr int64_t kInitialLeafLevel = 7;
// Room of each reduction heap. The nodes a heap holds are bounded by the
// number of leaves, which reduction keeps at most one above the table's
// colour count, so the count is capped one below this.
constexpr int64_t kHeapRoom = 256;
constexpr int64_t kMaxTableColours = kHeapRoom - 1;

struct OctreeNode {
  int64_t leaf;
  int64_t heapIndex;  // -1 when in neither heap
  int64_t pixelCount;
  OctreeNode *parent;
  OctreeNode *children[8];  // children[0] also links the free list
  int64_t redSum, greenSum, blueSum;
  int64_t paletteIndex;
};

struct NodeHeap {
  int64_t size;
  OctreeNode **nodes;
};

}  // namespace

struct RenderColourTable {
  int64_t maxColours;
  int64_t leafCount;
  int64_t leafLevel;
  uint32_t *palette;
  OctreeNode *root;
  OctreeNode *freeNodes;
  NodeHeap heapA;  // one level above the leaf level: the candidates for reduction
  NodeHeap heapB;  // two levels above
};

namespace {

void HeapSwap(NodeHeap *heap, int64_t i, int64_t j) {
  OctreeNode *t = heap->nodes[i];
  heap->nodes[i] = heap->nodes[j];
  heap->nodes[j] = t;
  heap->nodes[i]->heapIndex = i;
  heap->nodes[j]->heapIndex = j;
}

void HeapMoveDown(NodeHeap *heap, int64_t i) {
  for (;;) {
    int64_t left = 2 * i + 1, right = left + 1, smaller = left;
    if (left >= heap->size) return;
    if (right < heap->size && heap->nodes[right]->pixelCount < heap->nodes[left]->pixelCount) smaller = right;
    if (heap->nodes[smaller]->pixelCount > heap->nodes[i]->pixelCount) return;
    HeapSwap(heap, i, smaller);
    i = smaller;
  }
}

void HeapMoveUp(NodeHeap *heap, int64_t i) {
  while (i > 0) {
    int64_t parent = (i - 1) / 2;
    if (heap->nodes[parent]->pixelCount < heap->nodes[i]->pixelCount) return;
    HeapSwap(heap, i, parent);
    i = parent;
  }
}

bool InHeap(const NodeHeap *heap, const OctreeNode *node) {
  return node->heapIndex >= 0 && node->heapIndex < heap->size && heap->nodes[node->heapIndex] == node;
}

void HeapInsert(NodeHeap *heap, OctreeNode *node) {
  if (heap->size >= kHeapRoom) return;  // cannot happen within the colour cap
  node->heapIndex = heap->size;
  heap->nodes[heap->size++] = node;
  HeapMoveUp(heap, node->heapIndex);
}

void HeapRemove(NodeHeap *heap, OctreeNode *node) {
  int64_t i = node->heapIndex;
  node->heapIndex = -1;
  heap->size--;
  if (i == heap->size) return;
  heap->nodes[i] = heap->nodes[heap->size];
  heap->nodes[i]->heapIndex = i;
  HeapMoveDown(heap, i);
}

OctreeNode *NewNode(RenderColourTable *table) {
  OctreeNode *node = table->freeNodes;
  if (node != nullptr) {
    table->freeNodes = node->children[0];
  } else {
    node = static_cast<OctreeNode *>(std::malloc(sizeof(OctreeNode)));
    if (node == nullptr) return nullptr;
  }
  *node = OctreeNode{};
  node->heapIndex = -1;
  return node;
}

void FreeNodeList(OctreeNode *node) {
  while (node != nullptr) {
    OctreeNode *next = node->children[0];
    std::free(node);
    node = next;
  }
}

void FreeTree(OctreeNode *node) {
  if (node == nullptr) return;
  for (OctreeNode *child : node->children) FreeTree(child);
  std::free(node);
}

int ChildIndex(uint32_t colour, int64_t depth) {
  int bit = int(7 - depth);
  int r = (colour >> (16 + bit)) & 1, g = (colour >> (8 + bit)) & 1, b = (colour >> bit) & 1;
  return (r << 2) | (g << 1) | b;
}

void ReduceOnce(RenderColourTable *table) {
  OctreeNode *s = table->heapA.nodes[0];
  int64_t merged = 0;
  for (OctreeNode *&child : s->children) {
    if (child == nullptr) continue;
    s->redSum += child->redSum;
    s->greenSum += child->greenSum;
    s->blueSum += child->blueSum;
    child->children[0] = table->freeNodes;
    table->freeNodes = child;
    child = nullptr;
    merged++;
  }
  s->leaf = 1;
  HeapRemove(&table->heapA, s);
  if (s->parent != nullptr && !InHeap(&table->heapA, s->parent) && !InHeap(&table->heapB, s->parent))
    HeapInsert(&table->heapB, s->parent);
  if (table->heapA.size == 0) {
    table->leafLevel--;
    NodeHeap t = table->heapA;
    table->heapA = table->heapB;
    table->heapB = t;
  }
  table->leafCount = table->leafCount - merged + 1;
}

void AssignPalette(OctreeNode *node, uint32_t *palette, int64_t room, int64_t *count) {
  if (node->leaf) {
    int64_t c = node->pixelCount > 0 ? node->pixelCount : 1;
    int64_t r = (c / 2 + node->redSum) / c, g = (c / 2 + node->greenSum) / c, b = (c / 2 + node->blueSum) / c;
    node->paletteIndex = *count;
    if (*count < room) palette[*count] = uint32_t(((r << 16) & 0xFFFFFF) | (((g << 8) | (b & 0xFF)) & 0xFFFF));
    (*count)++;
    return;
  }
  for (OctreeNode *child : node->children)
    if (child != nullptr) AssignPalette(child, palette, room, count);
}

}  // namespace

RenderColourTable *rc_init(int64_t n) {
  // A device of no colours still needs one leaf to stop reduction at the root.
  if (n < 1) n = 1;
  if (n > kMaxTableColours) n = kMaxTableColours;
  auto *table = static_cast<RenderColourTable *>(std::calloc(1, sizeof(RenderColourTable)));
  if (table == nullptr) return nullptr;
  table->maxColours = n;
  table->leafLevel = kInitialLeafLevel;
  table->heapA.nodes = static_cast<OctreeNode **>(std::calloc(kHeapRoom, sizeof(OctreeNode *)));
  table->heapB.nodes = static_cast<OctreeNode **>(std::calloc(kHeapRoom, sizeof(OctreeNode *)));
  table->root = NewNode(table);
  if (table->heapA.nodes == nullptr || table->heapB.nodes == nullptr || table->root == nullptr) {
    std::free(table->heapA.nodes);
    std::free(table->heapB.nodes);
    std::free(table->root);
    std::free(table);
    return nullptr;
  }
  return table;
}

void rc_addcolour(RenderColourTable *table, uint32_t colour) {
  if (table == nullptr) return;
  OctreeNode *node = table->root;
  bool fresh = false;  // a node made on this walk already counts this colour
  for (int64_t d = 0;; d++) {
    if (!fresh) {
      node->pixelCount++;
      if (d == table->leafLevel - 1 && InHeap(&table->heapA, node)) HeapMoveDown(&table->heapA, node->heapIndex);
      if (d == table->leafLevel - 2 && InHeap(&table->heapB, node)) HeapMoveDown(&table->heapB, node->heapIndex);
    }
    if (node->leaf) {
      node->redSum += (colour >> 16) & 0xFF;
      node->greenSum += (colour >> 8) & 0xFF;
      node->blueSum += colour & 0xFF;
      break;
    }
    int c = ChildIndex(colour, d);
    OctreeNode *child = node->children[c];
    fresh = false;
    if (child == nullptr) {
      child = NewNode(table);
      if (child == nullptr) return;
      child->pixelCount = 1;
      child->parent = node;
      node->children[c] = child;
      if (d + 1 == table->leafLevel) {
        child->leaf = 1;
        table->leafCount++;
      }
      if (d + 1 == table->leafLevel - 1) HeapInsert(&table->heapA, child);
      if (d + 1 == table->leafLevel - 2) HeapInsert(&table->heapB, child);
      fresh = true;
    }
    node = child;
  }
  while (table->leafCount > table->maxColours && table->heapA.size > 0) ReduceOnce(table);
}

uint32_t *rc_build(RenderColourTable *table, int64_t *count) {
  if (table == nullptr) return nullptr;
  auto *palette = static_cast<uint32_t *>(std::calloc(table->maxColours, sizeof(uint32_t)));
  if (palette == nullptr) {
    if (count != nullptr) *count = 0;
    return nullptr;
  }
  std::free(table->palette);
  table->palette = palette;
  int64_t n = 0;
  AssignPalette(table->root, palette, table->maxColours, &n);
  if (n > table->maxColours) n = table->maxColours;
  if (count != nullptr) *count = n;
  return palette;
}

int64_t rc_lookup(RenderColourTable *table, uint32_t colour) {
  if (table == nullptr) return 0;
  OctreeNode *node = table->root;
  for (int64_t d = 0; !node->leaf; d++) {
    if (d > 7) return 0;
    node = node->children[ChildIndex(colour, d)];
    if (node == nullptr) return 0;
  }
  return node->paletteIndex;
}

void rc_done(RenderColourTable *table) {
  if (table == nullptr) return;
  FreeNodeList(table->freeNodes);
  std::free(table->palette);
  FreeTree(table->root);
  std::free(table->heapA.nodes);
  std::free(table->heapB.nodes);
  std::free(table);
}
