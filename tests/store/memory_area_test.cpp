// Memory areas: block growth, large blocks, the two flags, freeing and the
// header pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "store/dag.h"

namespace {

DAG BlockNode(Word *block) { return block - 1; }

int ProtectedSetCount(DAG x) {
  int n = 0;
  for (int64_t i = 0; i < ProtectedSet.count; i++) n += ProtectedSet.entries[i] == x;
  return n;
}

TEST(MemoryArea, InitareaState) {
  MemoryArea area;
  initarea(&area, kAreaExtraWord, "fmt");
  EXPECT_EQ(area.wordBlocks, nullptr);
  EXPECT_EQ(area.largeBlocks, nullptr);
  EXPECT_EQ(area.freeList, nullptr);
  EXPECT_EQ(area.flags, kAreaExtraWord);
  EXPECT_EQ(area.blockSize, 6);
  EXPECT_EQ(area.used, 7);
  EXPECT_EQ(area.total, 0);
  EXPECT_STREQ(area.name, "fmt");
  static_assert(sizeof(MemoryArea) == 9 * sizeof(Word));
}

TEST(MemoryArea, BlockSizesDoubleAndAddTwoUpTo1022) {
  MemoryArea area;
  initarea(&area, 0, "lb");
  Word *first = WordAlloc(&area, 1);
  ASSERT_NE(area.wordBlocks, nullptr);
  EXPECT_EQ(area.blockSize, 14);
  EXPECT_EQ(first, area.wordBlocks + 1);
  Word *block = area.wordBlocks;
  for (int i = 1; i < 14; i++) {
    EXPECT_EQ(WordAlloc(&area, 1), first + i);
    EXPECT_EQ(area.wordBlocks, block) << "request " << i + 1 << " comes from the first block";
  }
  const std::vector<int64_t> expected = {30, 62, 126, 254, 510, 1022, 1022};
  for (int64_t size : expected) {
    Word *previous = area.wordBlocks;
    Word *w = WordAlloc(&area, 1);
    ASSERT_NE(area.wordBlocks, previous);
    EXPECT_EQ(area.blockSize, size);
    EXPECT_EQ(w, area.wordBlocks + 1);
    EXPECT_EQ(area.wordBlocks[0], (Word)previous) << "the new block links to the older one";
    DAG node = BlockNode(area.wordBlocks);
    EXPECT_EQ(HeaderType(node[0]), BINARY);
    EXPECT_EQ(DagLength(node), Word(size + 2));
    EXPECT_TRUE(node[0] & kProtectedBit);
    EXPECT_EQ(ProtectedSetCount(node), 1);
    for (int64_t i = 1; i < size; i++) WordAlloc(&area, 1);
    EXPECT_EQ(area.used, size);
  }
  EXPECT_EQ(area.total, 14 + 30 + 62 + 126 + 254 + 510 + 1022 + 1022);
  freearea(&area);
}

TEST(MemoryArea, LargeRequestsAndFirstRequestSizes) {
  MemoryArea area;
  initarea(&area, 0, "plot");
  Word *big = WordAlloc(&area, 600);
  EXPECT_EQ(area.wordBlocks, nullptr) << "the current block is unchanged";
  EXPECT_EQ(area.blockSize, 6);
  EXPECT_EQ(area.used, 7);
  ASSERT_NE(area.largeBlocks, nullptr);
  EXPECT_EQ(big, area.largeBlocks + 1);
  EXPECT_EQ(DagLength(BlockNode(area.largeBlocks)), 603u) << "link, 600 words, spare, header";
  for (int i = 0; i < 600; i++) ASSERT_EQ(big[i], 0u);
  freearea(&area);

  initarea(&area, 0, "plot");
  WordAlloc(&area, 100);
  EXPECT_EQ(area.blockSize, 126);
  EXPECT_EQ(area.used, 100);
  freearea(&area);

  // A 1,022-word block with 600 free words serves a 600-word request itself.
  initarea(&area, 0, "plot");
  WordAlloc(&area, 511);
  EXPECT_EQ(area.blockSize, 1022);
  WordAlloc(&area, 511);
  EXPECT_EQ(area.used, 1022);
  Word *fresh = WordAlloc(&area, 1);
  EXPECT_EQ(fresh, area.wordBlocks + 1);
  Word *served = WordAlloc(&area, 600);
  EXPECT_EQ(area.largeBlocks, nullptr);
  EXPECT_EQ(served, fresh + 1);
  EXPECT_EQ(area.used, 601);
  freearea(&area);
}

TEST(MemoryArea, FlagBits) {
  struct Case {
    uint32_t flags;
    bool sameBlock;  // does a 1-word request after 13 words fit the 14-word block?
    bool recycledCleared;
  };
  const Case cases[] = {{0, true, true}, {kAreaExtraWord, false, true}, {kAreaNoClear, true, false},
                        {kAreaExtraWord | kAreaNoClear, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    MemoryArea area;
    initarea(&area, c.flags, "mv");
    WordAlloc(&area, 13);
    Word *block = area.wordBlocks;
    EXPECT_EQ(area.blockSize, 14);
    Word *w = WordAlloc(&area, 1);
    EXPECT_EQ(area.wordBlocks == block, c.sameBlock);
    EXPECT_EQ(w[0], 0u) << "words of a block are zero in any mode";

    Word *record = WordAlloc(&area, 4);
    for (int i = 0; i < 4; i++) record[i] = Word(100 + i);
    record[0] = (Word)area.freeList;  // the user gives the record back
    area.freeList = record;
    int64_t total = area.total;
    Word *again = WordAlloc(&area, 4);
    EXPECT_EQ(again, record);
    EXPECT_EQ(area.freeList, nullptr);
    EXPECT_EQ(area.total, total) << "recycled records are not counted again";
    for (int i = 1; i < 4; i++) EXPECT_EQ(again[i], c.recycledCleared ? 0u : Word(100 + i));
    freearea(&area);
  }
}

TEST(MemoryArea, FreeareaResetsAndDisposesBlocks) {
  MemoryArea area;
  initarea(&area, kAreaNoClear, "boundary");
  for (int i = 0; i < 40; i++) WordAlloc(&area, 1);
  WordAlloc(&area, 700);
  DAG wordNode = BlockNode(area.wordBlocks);
  DAG largeNode = BlockNode(area.largeBlocks);
  ASSERT_EQ(ProtectedSetCount(wordNode), 1);
  EXPECT_EQ(freearea(&area), nullptr);
  EXPECT_EQ(ProtectedSetCount(wordNode), 0);
  EXPECT_EQ(ProtectedSetCount(largeNode), 0);
  EXPECT_EQ(area.wordBlocks, nullptr);
  EXPECT_EQ(area.largeBlocks, nullptr);
  EXPECT_EQ(area.blockSize, 6);
  EXPECT_EQ(area.used, 7);
  EXPECT_EQ(area.total, 0);
  EXPECT_EQ(area.flags, kAreaNoClear);
  EXPECT_STREQ(area.name, "boundary");
  WordAlloc(&area, 1);
  EXPECT_EQ(area.blockSize, 14);
  freearea(&area);
}

TEST(MemoryArea, BlockWithZeroHeaderGoesToTheProcessHeap) {
  Word *raw = static_cast<Word *>(calloc(4, sizeof(Word)));
  FreeAreaBlock(raw + 1);  // must free, not dispose: nothing to observe but no fault
}

TEST(MemoryArea, PoolHeadersAreReused) {
  MemoryArea *a = area_create(0, "help stream");
  MemoryArea *b = area_create(0, "history");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<Word *>(b) - reinterpret_cast<Word *>(a), 9) << "carved from one pool block";
  WordAlloc(a, 20);
  a->freeList = reinterpret_cast<Word *>(WordAlloc(a, 2));
  area_dispose(a);
  MemoryArea *c = area_create(kAreaNoClear, "wparse");
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->wordBlocks, nullptr);
  EXPECT_EQ(c->largeBlocks, nullptr);
  EXPECT_EQ(c->freeList, nullptr);
  EXPECT_EQ(c->blockSize, 6);
  EXPECT_EQ(c->used, 7);
  EXPECT_EQ(c->total, 0);
  EXPECT_EQ(c->flags, kAreaNoClear);
  EXPECT_STREQ(c->name, "wparse");
  area_dispose(c);
  area_dispose(b);
}

}  // namespace
