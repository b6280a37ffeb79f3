// Sweeping: the list primitives the allocator and the sweep share, the
// post-mark sweep of a heap (garbage pages back to the whole pages, the middle
// classes swept at once, the small classes left for the lazy sweep), the
// sweep of a thread's large blocks, explicit collections and the stress mode.
// Heaps under test belong to kernel states of the test's own, made current
// for a while, so that clearing their marks frees nothing the kernel holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/heap.h"
#include "threads/threads.h"

namespace {

Word *Link(Word *p) { return reinterpret_cast<Word *>(p[0]); }
Word *BackLink(Word *p) { return reinterpret_cast<Word *>(p[1]); }

bool AllZero(const Word *p, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

int64_t CountPages(PageDescriptor *d) {
  int64_t n = 0;
  for (; d; d = d->next) n++;
  return n;
}

bool OnPageList(PageDescriptor *list, PageDescriptor *d) {
  for (; list; list = list->next)
    if (list == d) return true;
  return false;
}

bool OnChain(Word *chain, Word *p) {
  for (; chain; chain = Link(chain))
    if (chain == p) return true;
  return false;
}

// Every page of a doubly-linked whole-page list points back at its predecessor.
bool BackLinksHold(Word *head) {
  Word *previous = nullptr;
  for (Word *p = head; p; previous = p, p = Link(p))
    if (BackLink(p) != previous) return false;
  return true;
}

// ---- List primitives ----

// Pages of process memory, laid out like heap pages for the primitives.
struct ScratchPages {
  explicit ScratchPages(int n) : count(n) {
    base = static_cast<Word *>(aligned_alloc(kPageBytes, size_t(n) * kPageBytes));
    memset(base, 0, size_t(n) * kPageBytes);
  }
  ~ScratchPages() { free(base); }
  Word *page(int i) { return base + i * kPageWords; }
  Word *base;
  int count;
};

TEST(SweepListPrimitives, WholePagesStayDoublyLinked) {
  ScratchPages s(4);
  Word *head = nullptr;
  for (int i = 3; i >= 0; i--) PushWholePage(&head, s.page(i));
  EXPECT_EQ(head, s.page(0));
  EXPECT_EQ(CountChain(head), 4);
  EXPECT_TRUE(BackLinksHold(head));

  UnlinkWholePage(&head, s.page(2));  // from the middle
  EXPECT_EQ(CountChain(head), 3);
  EXPECT_TRUE(BackLinksHold(head));
  EXPECT_TRUE(AllZero(s.page(2), 2));
  UnlinkWholePage(&head, s.page(0));  // the head
  EXPECT_EQ(head, s.page(1));
  EXPECT_TRUE(BackLinksHold(head));

  EXPECT_EQ(PopWholePage(&head), s.page(1));
  EXPECT_TRUE(AllZero(s.page(1), 2));
  EXPECT_EQ(head, s.page(3));
  EXPECT_EQ(BackLink(head), nullptr);
  EXPECT_EQ(PopWholePage(&head), s.page(3));
  EXPECT_EQ(PopWholePage(&head), nullptr);
}

TEST(SweepListPrimitives, TakeWholePagesIsAllOrNothing) {
  ScratchPages s(5);
  Word *head = nullptr;
  for (int i = 4; i >= 0; i--) PushWholePage(&head, s.page(i));
  EXPECT_EQ(TakeWholePages(&head, 6), nullptr);
  EXPECT_EQ(CountChain(head), 5);
  EXPECT_EQ(TakeWholePages(&head, 0), nullptr);

  Word *taken = TakeWholePages(&head, 2);
  EXPECT_EQ(taken, s.page(0));
  EXPECT_EQ(CountChain(taken), 2);
  EXPECT_EQ(LastOfChain(taken), s.page(1));
  EXPECT_EQ(head, s.page(2));
  EXPECT_EQ(BackLink(head), nullptr);
  EXPECT_EQ(CountChain(head), 3);

  // Put back in front: the chain's last page links to the old first.
  PrependChain(&head, taken, LastOfChain(taken));
  EXPECT_EQ(head, s.page(0));
  EXPECT_EQ(CountChain(head), 5);
  EXPECT_TRUE(BackLinksHold(head));
  EXPECT_EQ(TakeWholePages(&head, 5), s.page(0));
  EXPECT_EQ(head, nullptr);

  Word *empty = nullptr;
  PrependChain(&empty, s.page(4), s.page(4));
  EXPECT_EQ(empty, s.page(4));
  EXPECT_EQ(Link(empty), nullptr);
  EXPECT_EQ(LastOfChain(nullptr), nullptr);
}

TEST(SweepListPrimitives, CarvingLinksEverySlotPageAfterPage) {
  ScratchPages s(2);
  s.page(0)[0] = (Word)s.page(1);  // a chain of two pages through word 0
  s.page(0)[1] = 77;               // a stale back link
  s.page(1)[1] = (Word)s.page(0);
  EXPECT_EQ(SlotsPerPage(3), 170);
  Word *last = CarvePagesIntoSlots(s.page(0), 2, 3);
  EXPECT_EQ(last, s.page(1) + 169 * 3);
  EXPECT_EQ(Link(last), nullptr);
  EXPECT_EQ(CountChain(s.page(0)), 340);
  EXPECT_EQ(s.page(0)[1], 0u);
  EXPECT_EQ(Link(s.page(0) + 169 * 3), s.page(1));  // the tail words stay out
  Word *p = s.page(0);
  for (int i = 0; i < 339; i++, p = Link(p)) ASSERT_LT(p, Link(p));

  Word *head = nullptr, *old = nullptr;
  EXPECT_EQ(PushFreeSlot(&head, s.page(0)), nullptr);
  EXPECT_EQ(ExchangeListHead(&head, s.page(1), &old), s.page(0));
  EXPECT_EQ(old, s.page(0));
  EXPECT_EQ(head, s.page(1));
}

// ---- Heaps of the test's own ----

struct FakeThread {
  _ThreadLocalData *state = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  ~FakeThread() { free(state); }
};
struct AsThread {
  explicit AsThread(_ThreadLocalData *s) : saved(GlobalKernelState) { SetGlobalKernelState(s); }
  ~AsThread() { SetGlobalKernelState(saved); }
  _ThreadLocalData *saved;
};

// The queue of heaps for the post-mark sweep, made here when no collector
// has made it.
struct SweepQueueInPlace {
  SweepQueueInPlace() {
    if (SweepQueue == nullptr) {
      SweepQueue = NewMutexQueue();
      owned = true;
    }
  }
  ~SweepQueueInPlace() {
    if (!owned) return;
    FreeMutexQueue(SweepQueue);
    SweepQueue = nullptr;
  }
  bool owned = false;
};

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    as_ = new AsThread(thread_.state);
    InitThreadHeap(0, 200, 0);
    s_ = thread_.state;
    // This state is no kernel thread: no collection may start from it.
    s_->suspendDepth = 1;
  }
  void TearDown() override {
    ReleaseThreadHeap(0);
    delete as_;
  }
  // As a collection leaves the heap before its sweep: every page and large
  // block awaits its sweep with cleared marks; then the given blocks are
  // marked as marking found them.
  void Collect(const std::vector<Word *> &live) {
    memset(s_->sweptFlags, 0, kPageListCount);
    MarkThreadHeapForSweep(s_);
    for (Word *p : live) SetMarkByte((Word)p, GetPageDescriptor(p, 1));
  }
  void SweepAfterMarking() {
    SweepQueueInPlace queue;
    ASSERT_TRUE(EnqueueOverflow(SweepQueue, s_));
    SweepAfterCollection();
    EXPECT_TRUE(IsMutexQueueEmpty(SweepQueue));
  }
  static std::vector<Word *> Allocate(int n, int64_t words) {
    std::vector<Word *> blocks;
    for (int i = 0; i < n; i++) {
      Word *p = AllocWords(words);
      p[0] = Word(words);  // a header-ish word that the sweep must clear
      p[words - 1] = 1;
      blocks.push_back(p);
    }
    return blocks;
  }

  FakeThread thread_;
  AsThread *as_ = nullptr;
  _ThreadLocalData *s_ = nullptr;
};

// Classes 63 (64 words, 8 a page) and 64 (128 words, 4 a page), and whole pages.
TEST_F(SweepTest, PostMarkSweepGivesGarbagePagesBackAndLeavesSmallClassesLazy) {
  std::vector<Word *> big = Allocate(16, 64);       // two full pages of class 63
  std::vector<Word *> middle = Allocate(8, 128);    // two full pages of class 64
  std::vector<Word *> whole = Allocate(3, 400);     // three whole pages
  PageDescriptor *garbagePage = GetPageDescriptor(big[0], 1);
  PageDescriptor *keptPage = GetPageDescriptor(big[8], 1);
  PageDescriptor *garbageMiddle = GetPageDescriptor(middle[4], 1);
  ASSERT_NE(garbagePage, keptPage);
  int64_t freeBig = CountChain(s_->SizeClassFreeLists[63]);
  int64_t freeMiddle = CountChain(s_->SizeClassFreeLists[64]);
  int64_t freeWhole = CountChain(s_->SizeClassFreeLists[kWholePageClass]);
  int64_t wholePages = CountPages(s_->pageLists[kWholePageClass]);

  Collect({big[8], middle[0], whole[0]});
  SweepAfterMarking();

  // The 64-word page with no live slot is a whole free page of the same heap.
  EXPECT_EQ(garbagePage->size, kPageWords);
  EXPECT_EQ(garbagePage->owner, s_);
  EXPECT_EQ(garbagePage->sweepState, 0u);
  EXPECT_TRUE(OnPageList(s_->pageLists[kWholePageClass], garbagePage));
  EXPECT_FALSE(OnPageList(s_->pageLists[63], garbagePage));
  EXPECT_TRUE(OnChain(s_->SizeClassFreeLists[kWholePageClass], big[0]));
  EXPECT_TRUE(AllZero(big[0] + 2, kPageWords - 2));  // words 0 and 1 link the list
  // One live slot keeps its page in the class until the lazy sweep.
  EXPECT_TRUE(OnPageList(s_->pageLists[63], keptPage));
  EXPECT_EQ(keptPage->sweepState, 1u);
  EXPECT_EQ(s_->sweptFlags[63], 0);
  EXPECT_EQ(CountChain(s_->SizeClassFreeLists[63]), freeBig);

  // The middle class is swept at once: three garbage slots freed, the
  // wholly garbage page turned into a whole page.
  EXPECT_EQ(s_->sweptFlags[64], 1);
  EXPECT_EQ(CountChain(s_->SizeClassFreeLists[64]), freeMiddle + 3);
  for (int i = 1; i < 4; i++) EXPECT_TRUE(AllZero(middle[size_t(i)] + 1, 127));  // word 0 links the free list
  EXPECT_EQ(middle[0][127], 1u);
  EXPECT_EQ(garbageMiddle->size, kPageWords);
  EXPECT_TRUE(OnPageList(s_->pageLists[kWholePageClass], garbageMiddle));

  // Whole pages: the two unmarked ones are free again, each once.
  EXPECT_EQ(s_->sweptFlags[kWholePageClass], 1);
  EXPECT_EQ(whole[0][399], 1u);
  EXPECT_EQ(CountChain(s_->SizeClassFreeLists[kWholePageClass]), freeWhole + 2 + 2);
  EXPECT_EQ(CountPages(s_->pageLists[kWholePageClass]), wholePages + 2);
  EXPECT_TRUE(BackLinksHold(s_->SizeClassFreeLists[kWholePageClass]));
  EXPECT_EQ(CollectionWordsReturned.load(), 2 * 512 + 512 + 3 * 128 + 512);

  // The lazy sweep frees the seven garbage slots of the kept page, once.
  EXPECT_EQ(SweepSizeClass(s_, 63), 7);
  EXPECT_EQ(SweepSizeClass(s_, 63), 0);
  EXPECT_EQ(CountChain(s_->SizeClassFreeLists[63]), freeBig + 7);
  EXPECT_EQ(big[8][63], 1u);
  EXPECT_EQ(keptPage->sweepState, 0u);
  EXPECT_EQ(CollectionWordsReturned.load(), 2 * 512 + 512 + 3 * 128 + 512 + 7 * 64);
}

// Garbage slots beside free-list slots: the page is no whole garbage page, and
// after its lazy sweep every formerly free slot is on the free list once.
TEST_F(SweepTest, FreeSlotsAreNeitherGarbageNorFreedTwice) {
  std::vector<Word *> blocks = Allocate(5, 10);  // one page of 51 slots of class 9
  PageDescriptor *d = GetPageDescriptor(blocks[0], 1);
  for (Word *p : blocks) ASSERT_EQ(GetPageDescriptor(p, 1), d);
  int64_t freeBefore = CountChain(s_->SizeClassFreeLists[9]);
  // Three of them are disposed of: they join the free list.
  for (int i = 2; i < 5; i++) FreeHeapBlock(blocks[size_t(i)], d, s_);
  Collect({});  // no slot of the page survives
  SweepAfterMarking();
  EXPECT_EQ(d->size, 10);
  EXPECT_TRUE(OnPageList(s_->pageLists[9], d));
  EXPECT_EQ(SweepSizeClass(s_, 9), 2);
  Word *list = s_->SizeClassFreeLists[9];
  EXPECT_EQ(CountChain(list), freeBefore + 3 + 2);
  for (Word *p : blocks) {
    int seen = 0;
    for (Word *q = list; q; q = Link(q)) seen += q == p;
    EXPECT_EQ(seen, 1);
  }
}

TEST_F(SweepTest, LargeBlocksSurviveWhenReferencedAndAreFreedOtherwise) {
  Word *kept = AllocWords(600);            // 2 pages from the shared runs
  Word *dead = AllocWords(3 * kPageWords); // 3 pages from the shared runs
  Word *deadMapped = AllocWords(300 * kPageWords);  // a Large region of its own
  Collect({kept});
  Word *fresh = AllocWords(700);  // joined the list since the marking
  int64_t freePages = FreePageCount.load();
  int64_t regions = CheckBlockMap();
  CollectionWordsReturned.store(0);

  SweepLargeBlocks(s_);

  PageDescriptor *list = s_->pageLists[kLargeBlockList];
  EXPECT_EQ(CountPages(list), 2);
  PageDescriptor *k = GetPageDescriptor(kept, 1), *f = GetPageDescriptor(fresh, 1);
  EXPECT_TRUE(OnPageList(list, k));
  EXPECT_TRUE(OnPageList(list, f));
  EXPECT_EQ(k->sweepState, 0u);
  EXPECT_EQ(FreePageCount.load(), freePages + 3);
  EXPECT_EQ(CheckBlockMap(), regions - 1);
  EXPECT_FALSE(IsHeapAddress(deadMapped));
  EXPECT_EQ(s_->sweptFlags[kLargeBlockList], 1);
  EXPECT_EQ(CollectionWordsReturned.load(), (3 + 300) * kPageWords);
  while (PageDescriptor *d = s_->pageLists[kLargeBlockList]) FreeLargeBlock(s_->pageLists, d);
}

// Which block starts count as allocated after a collection, before and after
// the lazy sweep of their pages. Slots on the free list at the collection
// carry its "free" mark byte until their page is swept, also once taken again.
TEST_F(SweepTest, AllocatedBlockStartsAcrossACollectionAndTheLazySweep) {
  auto node = [](int64_t words) {
    Word *p = AllocWords(words);
    p[0] = DagTypeBits(LIST) | Word(words);
    return p;
  };
  struct Case {
    const char *what;
    Word *block;
    bool allocated;
  };
  auto check = [](const char *phase, std::initializer_list<Case> cases) {
    for (const Case &c : cases) EXPECT_EQ(IsAllocatedBlockStart(c.block), c.allocated) << phase << ": " << c.what;
  };
  Word *survivor = node(5), *garbage = node(5), *disposedBefore = node(5), *disposedAfter = node(5);
  Word *middleSurvivor = node(100), *middleGarbage = node(100);
  Word *wholeSurvivor = node(400), *wholeGarbage = node(400);
  Word *largeSurvivor = node(600), *largeGarbage = node(3 * kPageWords);
  PageDescriptor *small = GetPageDescriptor(survivor, 1);
  FreeHeapBlock(disposedBefore, small, s_);
  check("before", {{"a small node", survivor, true},
                   {"one disposed of", disposedBefore, false},
                   {"inside a node", survivor + 1, false},
                   {"a middle node", middleSurvivor, true},
                   {"a whole page", wholeSurvivor, true},
                   {"a large block", largeSurvivor, true}});

  Collect({survivor, disposedAfter, middleSurvivor, wholeSurvivor, largeSurvivor});
  SweepAfterMarking();
  SweepLargeBlocks(s_);
  ASSERT_EQ(small->sweepState, 1u) << "the small class waits for its lazy sweep";
  FreeHeapBlock(disposedAfter, small, s_);
  check("after the collection", {{"a survivor", survivor, true},
                                 {"garbage awaiting the lazy sweep", garbage, false},
                                 {"free at the collection", disposedBefore, false},
                                 {"a survivor disposed of since", disposedAfter, false},
                                 {"a middle survivor", middleSurvivor, true},
                                 {"middle garbage, swept", middleGarbage, false},
                                 {"a whole-page survivor", wholeSurvivor, true},
                                 {"a whole page freed", wholeGarbage, false},
                                 {"a large survivor", largeSurvivor, true},
                                 {"a large block freed", largeGarbage, false}});

  Word *retaken = node(5), *taken = node(5);  // off the list the collection marked
  ASSERT_EQ(retaken, disposedAfter);
  ASSERT_EQ(*MarkByteAddress((Word)taken, GetPageDescriptor(taken, 1)), kFreeOnList);
  Word *stillFree = s_->SizeClassFreeLists[4];
  ASSERT_EQ(*MarkByteAddress((Word)stillFree, GetPageDescriptor(stillFree, 1)), kFreeOnList);
  Word *middleSince = node(100), *wholeSince = node(400), *largeSince = node(700);
  check("taken since", {{"a slot free at the collection", taken, true},
                        {"a survivor's slot disposed of and taken again", retaken, true},
                        {"a slot still free", stillFree, false},
                        {"garbage awaiting the lazy sweep", garbage, false},
                        {"a middle node", middleSince, true},
                        {"a whole page", wholeSince, true},
                        {"a large block", largeSince, true}});

  EXPECT_EQ(SweepSizeClass(s_, 4), 1);
  check("after the lazy sweep", {{"a survivor", survivor, true},
                                 {"taken before the sweep", taken, true},
                                 {"garbage, swept", garbage, false},
                                 {"a slot still free", stillFree, false}});
  Word *afterSweep = node(5);
  EXPECT_EQ(afterSweep, garbage);
  EXPECT_TRUE(IsAllocatedBlockStart(afterSweep)) << "the swept slot taken again";
  while (PageDescriptor *d = s_->pageLists[kLargeBlockList]) FreeLargeBlock(s_->pageLists, d);
}

// ---- Explicit collections and stress ----

TEST(ExplicitCollection, NothingHappensWhileCollectionsMayNotStart) {
  _ThreadLocalData *state = CurrentThreadState();
  uint64_t before = CollectionCount.load();
  state->suspendDepth++;
  CollectAndSweep(state);
  state->suspendDepth--;
  CollectionDisableFlag.store(1);
  CollectAndSweep(state);
  CollectionDisableFlag.store(0);
  EXPECT_EQ(CollectionCount.load(), before);
}

TEST(ExplicitCollection, OneCollectionThenTheSmallClassesSwept) {
  _ThreadLocalData *state = CurrentThreadState();
  uint64_t before = CollectionCount.load();
  CollectAndSweep(state);
  EXPECT_EQ(CollectionCount.load(), before + 1);
  EXPECT_EQ(state->sweptFlags[0], 0);  // sizes 2 to 64 only
  for (int c = 1; c <= 63; c++) EXPECT_EQ(state->sweptFlags[c], 1) << c;
}

TEST(ExplicitCollection, MemoryUsageListsLiveNodesByType) {
  DAG usage = MemoryUsage();
  ASSERT_TRUE(IsType(usage, LIST));
  ASSERT_EQ(DagLength(usage), 3u);
  EXPECT_EQ(DagOp(usage, 2), naminstall("matrix"));
  DAG rows = DagOp(usage, 1);
  ASSERT_EQ(DagLength(rows), 64u);
  for (Word i = 1; i <= 63; i++) {
    DAG row = DagOp(rows, i);
    ASSERT_TRUE(IsType(row, LIST));
    DAG entry = DagOp(row, 1);
    ASSERT_EQ(DagLength(entry), 4u);
    EXPECT_EQ(DagOp(entry, 1), naminstall(i == 63 ? "temporary" : DagTypeNameTable[i])) << i;
    ASSERT_TRUE(IsImmediate(DagOp(entry, 2)));
    ASSERT_TRUE(IsImmediate(DagOp(entry, 3)));
    EXPECT_EQ(ImmediateValue(DagOp(entry, 3)) % 8, 0);
  }
  // Names are live in every kernel.
  EXPECT_GT(ImmediateValue(DagOp(DagOp(DagOp(rows, NAME), 1), 2)), 0);
}

TEST(CollectionStress, EveryNthAllocationCollects) {
  int64_t saved = CollectionStressInterval;
  CollectionStressInterval = 5;
  AllocWords(2);  // the countdown starts afresh
  uint64_t before = CollectionCount.load();
  for (int i = 0; i < 20; i++) AllocWords(2);
  uint64_t after = CollectionCount.load();
  CurrentThreadState()->suspendDepth++;
  for (int i = 0; i < 20; i++) AllocWords(2);
  CurrentThreadState()->suspendDepth--;
  uint64_t held = CollectionCount.load();
  CollectionStressInterval = saved;
  EXPECT_EQ(after - before, 4u);
  EXPECT_EQ(held, after);
}

}  // namespace
