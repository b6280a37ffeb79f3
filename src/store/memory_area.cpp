// Memory areas: named arenas of raw words handed out by bumping through
// geometrically growing blocks and freed as a whole. Blocks are protected
// BINARY nodes, so the collector neither frees nor scans them.
#include <cstdlib>
#include <cstring>

#include "store/dag.h"

// A fresh area starts below the first real size so that its first request
// always takes a block; the doubling-plus-two sequence from 6 reaches 1,022.
constexpr int64_t kAreaInitialBlockSize = 6;
constexpr int64_t kAreaInitialUsed = 7;
// With the link word and the BINARY header a block of this size fills exactly
// one 1,024-word allocation.
constexpr int64_t kAreaMaxBlockSize = 1022;
// Requests this large get a block of their own instead of a bump slot.
constexpr int64_t kAreaLargeRequest = 512;
// Words of one MemoryArea record carved from the header pool.
constexpr int64_t kAreaHeaderWords = sizeof(MemoryArea) / sizeof(Word);
static_assert(kAreaHeaderWords == 9);

// The pseudo-area from which area_create carves its headers.
static MemoryArea AreaPool;
static KernelMutex AreaPoolMutex;

// n words in a protected BINARY node, answered from the node's word 1. The
// allocator hands out zeroed blocks, so new blocks need no clearing of their
// own, whatever the area's no-clear flag says.
static Word *AllocRawWords(int64_t n) {
  DAG node = newBinary(Word(n + 1), 1);
  return node + 1;
}

static void ResetArea(MemoryArea *area) {
  area->wordBlocks = nullptr;
  area->largeBlocks = nullptr;
  area->freeList = nullptr;
  area->blockSize = kAreaInitialBlockSize;
  area->used = kAreaInitialUsed;
  area->total = 0;
}

void initarea(MemoryArea *area, uint32_t flags, const char *name) {
  ResetArea(area);
  area->flags = flags;
  area->pad = 0;
  area->unused = 0;
  area->name = name;
}

Word *WordAlloc(MemoryArea *area, int64_t n) {
  if (area->freeList != nullptr) {
    // Records given back all have the size of this request: an area whose user
    // recycles records uses one record size.
    Word *record = area->freeList;
    area->freeList = reinterpret_cast<Word *>(record[0]);
    if ((area->flags & kAreaNoClear) == 0) memset(record, 0, size_t(n) * sizeof(Word));
    return record;
  }
  area->total += n;
  int64_t need = n + ((area->flags & kAreaExtraWord) ? 1 : 0);
  if (area->blockSize - area->used < need) {
    if (n >= kAreaLargeRequest) {
      // Link word, the n words and one spare; the current block stays current.
      Word *block = AllocRawWords(n + 2);
      block[0] = reinterpret_cast<Word>(area->largeBlocks);
      area->largeBlocks = block;
      return block + 1;
    }
    if (area->blockSize < kAreaMaxBlockSize) {
      area->blockSize = area->blockSize * 2 + 2;
      while (area->blockSize < need) area->blockSize = area->blockSize * 2 + 2;
    }
    Word *block = AllocRawWords(area->blockSize + 1);
    block[0] = reinterpret_cast<Word>(area->wordBlocks);
    area->wordBlocks = block;
    area->used = 0;
  }
  Word *answer = area->wordBlocks + area->used + 1;
  area->used += n;
  return answer;
}

void FreeAreaBlock(Word *block) {
  DAG node = block - 1;
  if (node[0] == 0) {
    free(node);
    return;
  }
  dispose(node, DagLength(node), CurrentThreadState());
}

static void FreeBlockChain(Word *block) {
  while (block != nullptr) {
    Word *next = reinterpret_cast<Word *>(block[0]);
    FreeAreaBlock(block);
    block = next;
  }
}

void *freearea(MemoryArea *area) {
  FreeBlockChain(area->wordBlocks);
  FreeBlockChain(area->largeBlocks);
  ResetArea(area);
  return nullptr;
}

MemoryArea *area_create(uint32_t flags, const char *name) {
  // The pool's flags are 0, so a recycled header comes back cleared; a new pool
  // block may raise out of memory, which leaves the region before it is raised.
  Word *words = RunLocked<MutexRegion>(AreaPoolMutex, [] { return WordAlloc(&AreaPool, kAreaHeaderWords); });
  if (words == nullptr) return nullptr;
  MemoryArea *area = reinterpret_cast<MemoryArea *>(words);
  initarea(area, flags, name);
  return area;
}

void area_dispose(MemoryArea *area) {
  freearea(area);
  RunLocked<MutexRegion>(AreaPoolMutex, [area] {
    Word *record = reinterpret_cast<Word *>(area);
    record[0] = reinterpret_cast<Word>(AreaPool.freeList);
    AreaPool.freeList = record;
  });
}

void InitMemoryAreaPool(int restart) {
  if (!restart) pthread_mutex_init(&AreaPoolMutex.m, nullptr);
  // The old pool blocks are not freed one by one: a restart resets the heap.
  AreaPool.wordBlocks = nullptr;
  AreaPool.largeBlocks = nullptr;
  AreaPool.freeList = nullptr;
  AreaPool.flags = 0;
  AreaPool.blockSize = kAreaMaxBlockSize;
  AreaPool.used = kAreaMaxBlockSize + 1;
  AreaPool.total = 0;
  AreaPool.name = "area pool";
}
