// Marking in real collections: which words of each node type keep their
// targets alive, the conservative block rules (interior pointers, a page's
// leftover tail, GARBAGE headers), tagged BINARY callbacks, split long nodes
// on a pool of several workers, and the per-type live statistics.
#include <gtest/gtest.h>

#include <vector>

#include "collection_fixture.h"
#include "interface/hostapi.h"
#include "store/foreign.h"
#include "threads/threads.h"

using namespace collection_fixture;

namespace {

// A node of the given type and header flags whose words 1..n are leaves
// (hidden in `leaves`) or the given fixed words where `fixed` says so.
struct Shape {
  const char *name;
  DagTypeId type;
  Word flags;
  int words;                       // words after the header
  std::vector<int> fixedIndex;     // indexes that hold `fixedWord` instead of a leaf
  std::vector<Word> fixedWord;
  std::vector<int> kept;           // indexes whose leaves must survive
};

__attribute__((noinline)) DAG BuildShape(const Shape &s, std::vector<Word> *leaves) {
  DAG node = newl2(Word(s.words) + 1, DagTypeBits(s.type));
  node[0] |= s.flags;
  leaves->assign(size_t(s.words) + 1, 0);
  for (int i = 1; i <= s.words; i++) {
    bool fixed = false;
    for (size_t j = 0; j < s.fixedIndex.size(); j++)
      if (s.fixedIndex[j] == i) {
        node[i] = s.fixedWord[j];
        fixed = true;
      }
    if (fixed) continue;
    Word leaf = NewTaggedLeaf(1000 + i);
    (*leaves)[size_t(i)] = leaf;
    node[i] = (Word)Reveal(leaf);
  }
  return node;
}

bool Contains(const std::vector<int> &v, int x) {
  for (int y : v)
    if (y == x) return true;
  return false;
}

TEST(OperandRules, WordsThatKeepTheirTargets) {
  // The variables of a one-variable ZPPOLY and of a two-variable SDPOLY.
  DAG oneVariable = new2(DagTypeBits(LIST), ImmediateInt(7));
  DAG twoVariables = new3(DagTypeBits(EXPSEQ), ImmediateInt(1), ImmediateInt(2));
  Root holdVariables;
  holdVariables.value = new3(DagTypeBits(EXPSEQ), oneVariable, twoVariables);
  const Word smallModulus = (Word)ImmediateInt(3037000453);
  const Word largeModulus = (Word)ImmediateInt(3037000454);
  // A kernel record's descriptor: no callbacks.
  const Word recordDescriptor = NewForeignObject(0, nullptr)[1];
  Shape shapes[] = {
      {"LIST: every word", LIST, 0, 4, {}, {}, {1, 2, 3, 4}},
      {"POLY: word 1 and the odd coefficients", POLY, 0, 6, {}, {}, {1, 3, 5}},
      {"POLY with bit 41: word 1 only", POLY, HeaderBit(41), 6, {}, {}, {1}},
      {"ZPPOLY, small modulus: words 1 and 2", ZPPOLY, 0, 5, {1, 2}, {(Word)oneVariable, smallModulus}, {}},
      {"ZPPOLY, modulus -0: words 1 and 2", ZPPOLY, 0, 5, {2}, {kNegativeZeroWord}, {1}},
      {"ZPPOLY, large modulus: every word", ZPPOLY, 0, 5, {1, 2}, {(Word)oneVariable, largeModulus}, {3, 4, 5}},
      {"ZPPOLY, several variables: every word", ZPPOLY, 0, 5, {1, 2}, {(Word)twoVariables, smallModulus},
       {3, 4, 5}},
      {"HASH: keys and values", HASH, 0, 6, {}, {}, {1, 2, 3, 4, 5, 6}},
      {"HASH with bit 41: values only", HASH, kRawKeysBit, 6, {}, {}, {2, 4, 6}},
      {"HASH: the scan stops at a zero key", HASH, 0, 6, {3}, {0}, {1, 2}},
      {"SERIES: word 1 and the even coefficients", SERIES, 0, 6, {}, {}, {1, 2, 4, 6}},
      // v = 2: terms of three words from word 4; word 10 starts no whole term.
      {"SDPOLY: words 1-3 and each whole term's coefficient", SDPOLY, 0, 10, {1}, {(Word)twoVariables},
       {2, 3, 4, 7}},
      {"NAME: value and attributes", NAME, 0, 4, {}, {}, {1, 2}},
      {"STRING: attributes only", STRING, 0, 4, {}, {}, {2}},
      {"HFLOAT: a leaf", HFLOAT, 0, 3, {}, {}, {}},
      {"BINARY: raw data", BINARY, 0, 3, {}, {}, {}},
      {"GARBAGE: never marked", GARBAGE, 0, 2, {}, {}, {}},
      {"FOREIGN, magic form without callbacks: no word", FOREIGN, 0, 6, {1, 4, 5, 6},
       {kNoForeignDescriptor, 0, 0, 0}, {}},
      {"FOREIGN, descriptor without callbacks: no word", FOREIGN, 0, 4, {1}, {recordDescriptor}, {}},
  };
  for (const Shape &s : shapes) {
    SCOPED_TRACE(s.name);
    std::vector<Word> leaves;
    Root root;
    root.value = BuildShape(s, &leaves);
    CollectAndSweep();
    for (int i = 1; i <= s.words; i++) {
      if (leaves[size_t(i)] == 0) continue;
      EXPECT_EQ(LeafAlive(leaves[size_t(i)], 1000 + i), Contains(s.kept, i)) << "word " << i;
    }
    root.value = nullptr;
  }
}

// A mark hook lets a test put words on the collector's mark stack as an
// outside library would.
Word HookWord;
bool HookMarked;
void MarkHookWord() { HookMarked = MarkExternalWord(HookWord) == 1; }

struct EnhancedExternals {
  EnhancedExternals() {
    saved = KernelOptions.enhancedExternals;
    KernelOptions.enhancedExternals = 1;
    static bool added = false;
    if (!added) added = AddMarkHook(MarkHookWord) == 1;
  }
  ~EnhancedExternals() {
    KernelOptions.enhancedExternals = saved;
    HookWord = 0;
  }
  int64_t saved;
};

__attribute__((noinline)) Word NewListOf(Word leaf) { return Hide(new3(DagTypeBits(LIST), Reveal(leaf), ImmediateInt(5))); }

__attribute__((noinline)) void SetHookToWord(Word hidden, int i) { HookWord = (Word)(Reveal(hidden) + i); }

TEST(BlockRules, InteriorPointerKeepsTheNodeAndWhatItReaches) {
  EnhancedExternals on;
  Word leaf = NewTaggedLeaf(1);
  Word list = NewListOf(leaf);
  SetHookToWord(list, 2);
  HookMarked = false;
  CollectAndSweep();
  EXPECT_TRUE(HookMarked);
  EXPECT_NE(HeaderOf(list), 0u);
  EXPECT_TRUE(LeafAlive(leaf, 1));
  HookWord = 0;
  CollectAndSweep();
  EXPECT_FALSE(LeafAlive(leaf, 1)) << "nothing holds them any more";
}

TEST(BlockRules, OutsideMarkingIsRefusedOffTheCollectorThreads) {
  // The test thread has no mark stack: the entry answers 0 and marks nothing.
  EXPECT_EQ(MarkExternalWord(Word(EmptyExpseq)), 0);
}

// Fills 3-word slots until one sits last on its page; the page's 16-byte tail
// after it belongs to no slot.
__attribute__((noinline)) Word *LastThreeWordSlot() {
  for (int i = 0; i < 4096; i++) {
    Word *p = AllocWords(3);
    if ((Word)p % kPageBytes == 169 * 24) return p;
  }
  return nullptr;
}

__attribute__((noinline)) void WriteFakeNode(Word *at, Word hiddenLeaf) {
  at[0] = DagTypeBits(LIST) | 2;
  at[1] = (Word)Reveal(hiddenLeaf);
}

TEST(BlockRules, PointerIntoLeftoverTailMarksNothing) {
  EnhancedExternals on;
  Word *slot = LastThreeWordSlot();
  ASSERT_NE(slot, nullptr);
  Word *tail = slot + 3;
  ASSERT_EQ((Word)tail % kPageBytes, 4080u);
  // A header in the tail that would reach the leaf if the tail were a block.
  Word leaf = NewTaggedLeaf(2);
  WriteFakeNode(tail, leaf);
  HookWord = (Word)(tail + 1);
  CollectAndSweep();
  EXPECT_TRUE(HookMarked);
  EXPECT_FALSE(LeafAlive(leaf, 2));
  tail[0] = tail[1] = 0;
}

TEST(BlockRules, ExactWordIntoANodesMiddleIsTakenConservatively) {
  Word leaf = NewTaggedLeaf(3);
  Word list = NewListOf(leaf);
  Root root;
  root.value = new2(DagTypeBits(LIST), Reveal(list) + 1);
  CollectAndSweep();
  EXPECT_TRUE(LeafAlive(leaf, 3));
}

TEST(BlockRules, FindBlockStartAndCapacity) {
  DAG x = new4(DagTypeBits(LIST), ImmediateInt(1), ImmediateInt(2), ImmediateInt(3));
  PageDescriptor *d = nullptr;
  EXPECT_EQ(FindBlockStart(x + 3, &d), x);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(BlockStartOf(x + 2, d), x);
  EXPECT_EQ(BlockFitsCapacity(x, d), 1);
  Word saved = x[0];
  x[0] = DagTypeBits(LIST) | Word(d->size + 1);
  EXPECT_EQ(FindBlockStart(x + 1, nullptr), nullptr) << "length beyond the slot";
  EXPECT_EQ(BlockFitsCapacity(x, d), 0);
  x[0] = DagTypeBits(GARBAGE) | 2;
  EXPECT_EQ(FindBlockStart(x, nullptr), nullptr);
  x[0] = saved;
  Word local = 0;
  EXPECT_EQ(FindBlockStart(&local, nullptr), nullptr) << "not a heap address";
}

TEST(BlockRules, MarkTestOfTheWeakPhases) {
  EXPECT_EQ(IsBlockMarked(Word(ImmediateInt(4))), 1);
  EXPECT_EQ(IsBlockMarked(0), 1);
  Word local = 0;
  EXPECT_EQ(IsBlockMarked((Word)&local), 1) << "no heap block";
  DAG x = new2(DagTypeBits(LIST), ImmediateInt(1));
  EXPECT_EQ(IsBlockMarked((Word)x), 0) << "a fresh block carries no mark";
  ProtectFromGC(x);
  EXPECT_EQ(IsBlockMarked((Word)x), 1);
  AllowGC(x);
}

// ---- Tagged BINARY callbacks ----

constexpr Word kTag = 0x7e4ec019;
int CallbackCalls;
Word CallbackObject, CallbackDatum;
void CountingCallback(Word object, Word datum) {
  CallbackCalls++;
  CallbackObject = object;
  CallbackDatum = datum;
}

TEST(TaggedBinary, CallbackOnlyWithEnhancedExternals) {
  Root root;
  DAG b = newl2(6, DagTypeBits(BINARY));
  b[1] = kTag;
  b[2] = 0x1234;
  b[3] = 0x5678;
  b[4] = (Word)&CountingCallback;
  b[5] = kTag;
  root.value = b;
  CallbackCalls = 0;
  int64_t saved = KernelOptions.enhancedExternals;
  KernelOptions.enhancedExternals = 0;
  CollectAndSweep();
  EXPECT_EQ(CallbackCalls, 0);
  KernelOptions.enhancedExternals = 1;
  CollectAndSweep();
  EXPECT_EQ(CallbackCalls, 1);
  EXPECT_EQ(CallbackObject, 0x1234u);
  EXPECT_EQ(CallbackDatum, 0x5678u);
  CollectAndSweep();
  EXPECT_EQ(CallbackCalls, 2) << "once per collection that reaches it";
  root.value = nullptr;
  CollectAndSweep();
  EXPECT_EQ(CallbackCalls, 2);
  KernelOptions.enhancedExternals = saved;
}

// ---- Long nodes on several workers ----

__attribute__((noinline)) void BuildWideList(int64_t n, DAG *into, std::vector<Word> *leaves) {
  DAG list = newl2(Word(n) + 1, DagTypeBits(LIST));
  for (int64_t i = 1; i <= n; i++) {
    Word leaf = NewTaggedLeaf(i);
    leaves->push_back(leaf);
    list[i] = (Word)Reveal(leaf);
  }
  *into = list;
}

// Block capacities read out of line, so that no address stays in the test's frame.
__attribute__((noinline)) int64_t HiddenCapacity(Word hidden) { return int64_t(GetBlockCapacity(Reveal(hidden))); }
__attribute__((noinline)) int64_t CapacityAt(const DAG *variable) { return int64_t(GetBlockCapacity(*variable)); }

TEST(ParallelMarking, SplitNodesAndStealingKeepEverything) {
  int64_t savedMax = KernelOptions.gcmaxthreads, savedSize = KernelOptions.gcthreadmemorysize;
  KernelOptions.gcmaxthreads = 4;
  KernelOptions.gcthreadmemorysize = 1;  // one worker per word: the cap decides
  Root root;
  std::vector<Word> leaves;
  BuildWideList(60000, &root.value, &leaves);
  CollectAndSweep();
  EXPECT_EQ(CollectorPool.size, 4);
  int64_t dead = 0;
  for (size_t i = 0; i < leaves.size(); i++) dead += !LeafAlive(leaves[i], int64_t(i) + 1);
  EXPECT_EQ(dead, 0);
  // Every worker's marks reach the statistics of the cycle, whichever
  // worker made them.
  int64_t liveLists = LiveTypeStatistics[LIST].count.load();
  int64_t liveListWords = LiveTypeStatistics[LIST].words.load();
  int64_t leafWords = HiddenCapacity(leaves[0]);
  int64_t listWords = CapacityAt(&root.value);
  root.value = nullptr;
  CollectAndSweep();
  dead = 0;
  for (size_t i = 0; i < leaves.size(); i++) dead += !LeafAlive(leaves[i], int64_t(i) + 1);
  EXPECT_EQ(dead, int64_t(leaves.size()));
  EXPECT_EQ(liveLists - LiveTypeStatistics[LIST].count.load(), int64_t(leaves.size()) + 1);
  EXPECT_EQ(liveListWords - LiveTypeStatistics[LIST].words.load(),
            int64_t(leaves.size()) * leafWords + listWords);
  KernelOptions.gcmaxthreads = 1;
  CollectAndSweep();
  EXPECT_EQ(CollectorPool.size, 1) << "a cap of 1 leaves the collector thread alone";
  KernelOptions.gcmaxthreads = savedMax;
  KernelOptions.gcthreadmemorysize = savedSize;
}

// ---- Statistics ----

TEST(LiveStatistics, TypeSixtyThreeCountsInRecordZero) {
  Root root;
  CollectAndSweep();
  int64_t count = LiveTypeStatistics[0].count.load(), words = LiveTypeStatistics[0].words.load();
  DAG x = newl2(5, DagTypeBits(CHECKER_PRIVATE));
  root.value = x;
  CollectAndSweep();
  EXPECT_EQ(LiveTypeStatistics[0].count.load(), count + 1);
  EXPECT_EQ(LiveTypeStatistics[0].words.load(), words + int64_t(GetBlockCapacity(x)));
  EXPECT_GE(LiveTypeStatistics[EXPSEQ].count.load(), 1) << "EmptyExpseq at least";
}

}  // namespace
