// The size-class allocator: class boundaries, zeroed blocks after reuse, the
// pre-carved initial heap, refill transfers, the reclaim message, events and
// collections held back under a suspend depth, and the hand-over of an ended
// thread's pages. Extra thread heaps belong to records of the test's own,
// made current for a while (the kernel runs single-threaded here).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "store/heap.h"

namespace {

int64_t CountPages(PageDescriptor *d) {
  int64_t n = 0;
  for (; d; d = d->next) n++;
  return n;
}

bool AllZero(const Word *p, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

// Holds collections back while blocks are held only where the collector does
// not look (a std::vector), or while threads that are no registered kernel
// threads allocate.
struct NoCollections {
  NoCollections() : saved(CollectionDisableFlag.load()) { CollectionDisableFlag.store(1); }
  ~NoCollections() { CollectionDisableFlag.store(saved); }
  int saved;
};

// A kernel state of the test's own, current while an AsThread is alive.
struct FakeThread {
  _ThreadLocalData *state = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  ~FakeThread() { free(state); }
};
struct AsThread {
  explicit AsThread(_ThreadLocalData *s) : saved(GlobalKernelState) { SetGlobalKernelState(s); }
  ~AsThread() { SetGlobalKernelState(saved); }
  _ThreadLocalData *saved;
};

int CountOwnerlessThreadRegions() {
  int n = 0;
  WalkBlockMap(
      [](HeapRegion *r, void *data) {
        if (r->kind == kThreadLocalRegion && !r->owner) ++*static_cast<int *>(data);
        return 1;
      },
      &n);
  return n;
}

// Lets the calling thread take over every ownerless thread region, so that a
// test's own abandoned region is the next one claimed.
void AdoptAllOwnerless() {
  while (CountOwnerlessThreadRegions() > 0) AdoptAbandonedRegions(INT64_MAX);
}

TEST(SizeClasses, Boundaries) {
  struct Case {
    int64_t n;
    int c;
  } cases[] = {{1, 0}, {64, 63}, {65, 64}, {128, 64}, {129, 65}, {256, 65}, {257, 66}, {512, 66}};
  _ThreadLocalData *state = CurrentThreadState();
  for (auto &k : cases) {
    SCOPED_TRACE(k.n);
    EXPECT_EQ(SizeClassOf(k.n), k.c);
    Word *p = AllocWords(k.n);
    PageDescriptor *d = GetPageDescriptor(p, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size, SlotSizeOfClass(k.c));
    EXPECT_EQ(d->blockAddress, 0u);
    EXPECT_EQ(GetBlockCapacity((DAG)p), Word(SlotSizeOfClass(k.c)));
    FreeHeapBlock(p, d, state);
  }
  struct Large {
    int64_t n, pages;
    RegionKind kind;
  } large[] = {{513, 2, kGlobalRegion}, {130560, 255, kGlobalRegion}, {130561, 256, kLargeRegion}};
  for (auto &k : large) {
    SCOPED_TRACE(k.n);
    int64_t regions = CheckBlockMap();
    Word *p = AllocWords(k.n);
    PageDescriptor *d = GetPageDescriptor(p, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size, k.pages);
    EXPECT_EQ(d->blockAddress, (Word)p);
    EXPECT_EQ(GetBlockCapacity((DAG)p), Word(k.pages * kPageWords));
    EXPECT_EQ(FindRegionByAddress((Word)p)->kind, k.kind);
    FreeHeapBlock(p, d, state);
    if (k.kind == kLargeRegion) {
      EXPECT_EQ(CheckBlockMap(), regions);  // its mapping is gone
    }
  }
}

TEST(SizeClasses, PagesPerTransfer) {
  struct Case {
    int c;
    int64_t pages;
  } cases[] = {{0, 1},   {1, 2},   {2, 16},  {15, 16}, {16, 17}, {36, 37}, {37, 8192},
               {38, 39}, {63, 64}, {64, 65}, {65, 66}, {66, 0}};
  for (auto &k : cases) EXPECT_EQ(PagesPerTransfer(k.c), k.pages) << "class " << k.c;
}

TEST(AllocWords, BlocksAreZeroAlsoAfterReuse) {
  _ThreadLocalData *state = CurrentThreadState();
  // The blocks are no nodes and live in a vector: a collection would free them.
  state->suspendDepth++;
  for (int64_t n : {1, 2, 3, 7, 38, 64, 65, 200, 300, 512, 513, 5000}) {
    SCOPED_TRACE(n);
    std::vector<Word *> blocks;
    for (int i = 0; i < 20; i++) {
      Word *p = AllocWords(n);
      ASSERT_TRUE(AllZero(p, n));
      memset(p, 0xab, size_t(n) * 8);
      blocks.push_back(p);
    }
    for (Word *p : blocks) FreeHeapBlock(p, GetPageDescriptor(p, 1), state);
    for (int i = 0; i < 20; i++) ASSERT_TRUE(AllZero(AllocWords(n), n));
  }
  state->suspendDepth--;
}

TEST(AllocWords, FreedSlotIsReusedFirst) {
  _ThreadLocalData *state = CurrentThreadState();
  Word *p = AllocWords(9);
  p[3] = 42;
  FreeHeapBlock(p + 4, GetPageDescriptor(p, 1), state);  // any address inside the slot
  Word *q = AllocWords(9);
  EXPECT_EQ(q, p);
  EXPECT_TRUE(AllZero(q, 9));
}

TEST(ThreadHeap, ArraysComeFromTheProcessHeap) {
  _ThreadLocalData *state = CurrentThreadState();
  EXPECT_FALSE(IsHeapAddress(state->SizeClassFreeLists));
  EXPECT_FALSE(IsHeapAddress(state->pageLists));
  EXPECT_FALSE(IsHeapAddress(state->sweptFlags));
}

// Mode 1: every class pre-carved; nothing is refilled until a class runs dry.
TEST(ThreadHeap, InitialHeapServesEveryClassBeforeItsFirstRefill) {
  AdoptAllOwnerless();  // so that the heap is a fresh region
  FakeThread t;
  AsThread as(t.state);
  int64_t pages = CountHeapPages();
  InitThreadHeap(0, kInitialThreadHeapPages, 1);
  _ThreadLocalData *s = t.state;
  ASSERT_NE(s->SizeClassFreeLists, nullptr);
  HeapRegion *r = FindRegionByAddress((Word)s->SizeClassFreeLists[0]);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, kThreadLocalRegion);
  EXPECT_EQ(r->owner, s);
  EXPECT_EQ(r->committed, kInitialThreadHeapPages);
  EXPECT_GE(CountHeapPages(), pages + kInitialThreadHeapPages);
  for (int c = 0; c < kSizeClassCount; c++) {
    SCOPED_TRACE(c);
    int64_t expected = c < 64 ? 512 / (c + 1) : c == 64 ? 64 : c == 65 ? 32 : 1024;
    EXPECT_EQ(CountChain(s->SizeClassFreeLists[c]), expected);
    EXPECT_EQ(CountPages(s->pageLists[c]), c < 64 ? 1 : c < 66 ? 16 : 1024);
    Word *prev = nullptr;
    for (Word *p = s->SizeClassFreeLists[c]; p; p = reinterpret_cast<Word *>(p[0])) {
      ASSERT_LT(prev, p) << "free lists hold ascending addresses";
      prev = p;
    }
  }
  for (int64_t n = 1; n <= 64; n++)
    for (int64_t i = 0; i < 512 / n; i++) AllocWords(n);
  for (int i = 0; i < 64; i++) AllocWords(100);
  for (int i = 0; i < 32; i++) AllocWords(200);
  for (int i = 0; i < 1024; i++) AllocWords(400);
  for (int c = 0; c < kSizeClassCount; c++) {
    EXPECT_EQ(s->SizeClassFreeLists[c], nullptr) << c;
    EXPECT_EQ(s->sweptFlags[c], 0) << "class " << c << " was refilled";
  }
  ReleaseThreadHeap(0);
}

TEST(ThreadHeap, RefillTransfers) {
  AdoptAllOwnerless();  // so that the heap and its growth are fresh regions
  FakeThread t;
  AsThread as(t.state);
  // Suspended: the blocks taken are held nowhere a collection looks, and the
  // counts below are those of a heap that only grows.
  InitThreadHeap(1, kInitialThreadHeapPages, 1);
  _ThreadLocalData *s = t.state;
  Word **lists = s->SizeClassFreeLists;
  // 3 words: 16 pages of 170 slots.
  for (int i = 0; i < 170; i++) AllocWords(3);
  ASSERT_EQ(lists[2], nullptr);
  AllocWords(3);
  EXPECT_EQ(CountPages(s->pageLists[2]), 1 + 16);
  EXPECT_EQ(CountChain(lists[2]), 16 * 170 - 1);
  EXPECT_EQ(CountChain(lists[kWholePageClass]), 1024 - 16);
  EXPECT_EQ(CountPages(s->pageLists[kWholePageClass]), 1024 - 16);
  EXPECT_EQ(s->sweptFlags[2], 1);
  // 38 words: 8,192 pages, or all the thread has.
  for (int i = 0; i < 13; i++) AllocWords(38);
  AllocWords(38);
  EXPECT_EQ(CountChain(lists[37]), 1008 * 13 - 1);
  EXPECT_EQ(lists[kWholePageClass], nullptr);
  EXPECT_EQ(s->pageLists[kWholePageClass], nullptr);
  // 65 words with no whole page left: the heap grows by a chunk, then 65 pages move.
  for (int i = 0; i < 64; i++) AllocWords(65);
  int64_t pages = CountHeapPages();
  AllocWords(65);
  EXPECT_EQ(CountHeapPages(), pages + ThreadHeapChunkPages());
  EXPECT_EQ(CountChain(lists[64]), 65 * 4 - 1);
  EXPECT_EQ(CountChain(lists[kWholePageClass]), ThreadHeapChunkPages() - 65);
  ReleaseThreadHeap(0);
}

// One class of the main thread's heap and its whole pages set aside for a
// while. The classes used are ones the raise's own error object does not need.
struct EmptiedClass {
  EmptiedClass(_ThreadLocalData *s, int c) : state(s), c(c) {
    for (int k : {c, int(kWholePageClass)}) {
      lists[k == c ? 0 : 1] = s->SizeClassFreeLists[k];
      pages[k == c ? 0 : 1] = s->pageLists[k];
      flags[k == c ? 0 : 1] = s->sweptFlags[k];
      s->SizeClassFreeLists[k] = nullptr;
      s->pageLists[k] = nullptr;
      s->sweptFlags[k] = 0;
    }
  }
  ~EmptiedClass() {
    int k[2] = {c, int(kWholePageClass)};
    for (int i = 0; i < 2; i++) {
      state->SizeClassFreeLists[k[i]] = lists[i];
      state->pageLists[k[i]] = pages[i];
      state->sweptFlags[k[i]] = flags[i];
    }
  }
  _ThreadLocalData *state;
  int c;
  Word *lists[2];
  PageDescriptor *pages[2];
  uint8_t flags[2];
};

// With no page to be had (a chunk of 0 pages, no ownerless region) a class
// that stays empty raises the reclaim message with its slot size and index.
TEST(AllocWords, ReclaimMessage) {
  _ThreadLocalData *state = CurrentThreadState();
  AdoptAllOwnerless();
  struct Case {
    int64_t n;
    const char *message;
  } cases[] = {
      {47, "Kovra was unable to reclaim sufficient memory for size 47 blocks on index 46"},
      {100, "Kovra was unable to reclaim sufficient memory for size 128 blocks on index 64"},
      {300, "Kovra was unable to reclaim sufficient memory for size 512 blocks on index 66"},
  };
  int64_t multiplier = ThreadLocalHeapMultiplier;
  // A collection would turn garbage pages of other classes into whole pages.
  NoCollections held;
  for (auto &k : cases) {
    SCOPED_TRACE(k.n);
    int code;
    {
      EmptiedClass emptied(state, SizeClassOf(k.n));
      ThreadLocalHeapMultiplier = 0;
      code = RunTrapped([&] { AllocWords(k.n); });
      ThreadLocalHeapMultiplier = multiplier;
    }
    EXPECT_EQ(code, kJumpError);
    EXPECT_STREQ(LastErrorMessage(state), k.message);
  }
  EXPECT_EQ(state->suspendDepth, 0);
}

// Under a suspend depth an empty class sweeps, transfers and grows but never
// starts a collection, and pending events wait; at depth 0 they are served.
TEST(AllocWords, SuspendDepthHoldsCollectionsBack) {
  ASSERT_EQ(CollectionDisableFlag.load(), 0);
  FakeThread t;
  AsThread as(t.state);
  InitThreadHeap(1, 1, 0);
  ASSERT_EQ(t.state->suspendDepth, 1);
  SetEventBits(kEventCollect);
  for (int i = 0; i < 2000; i++) AllocWords(1);  // refills and a growth at least
  EXPECT_NE(KernelEventWord.load() & kEventCollect, 0u) << "a collection ran under the depth";
  t.state->suspendDepth = 0;
  AllocWords(1);
  EXPECT_EQ(KernelEventWord.load() & kEventCollect, 0u) << "the pending request was not served";
  ReleaseThreadHeap(0);
}

TEST(AllocWords, StopAndInterruptBitsAreNotServiced) {
  _ThreadLocalData *state = CurrentThreadState();
  for (Word bit : {kEventInterrupt, kEventStop}) {
    SetEventBits(bit | kEventCollect);
    int code = RunTrapped([] {
      for (int i = 0; i < 10; i++) AllocWords(2);
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(KernelEventWord.load() & kEventCollect, 0u);
    ClearEventBits(bit | kEventCollect);
  }
  EXPECT_EQ(state->suspendDepth, 0);
}

// An ended thread's region goes, with all its pages, to the next thread that
// needs pages; its large blocks wait for a thread that collects.
TEST(ThreadHeap, EndedThreadsPagesAreAdopted) {
  AdoptAllOwnerless();
  HeapRegion *region;
  Word *freePage;
  {
    FakeThread a;
    AsThread as(a.state);
    InitThreadHeap(0, kThreadHeapPages, 0);
    _ThreadLocalData *s = a.state;
    EXPECT_EQ(CountChain(s->SizeClassFreeLists[kWholePageClass]), kThreadHeapPages);
    for (int i = 0; i < 10; i++) AllocWords(1);  // one whole page becomes class 0
    AllocWords(3 * kPageWords);                  // a block in a Global region
    AllocWords(300 * kPageWords);                // a Large region of its own
    region = FindRegionByAddress((Word)s->SizeClassFreeLists[0]);
    freePage = s->SizeClassFreeLists[kWholePageClass];
    ASSERT_EQ(CountPages(s->pageLists[kLargeBlockList]), 2);
    ReleaseThreadHeap(0);
    EXPECT_EQ(s->SizeClassFreeLists, nullptr);
  }
  int64_t regions = CheckBlockMap();
  EXPECT_EQ(region->owner, nullptr);
  EXPECT_EQ(GetMarkByte((Word)freePage), kFreeEndedThread);
  EXPECT_EQ(GetPageDescriptor(freePage, 1)->sweepState, 1u);
  ASSERT_NE(OrphanPageLists[kLargeBlockList], nullptr);

  FakeThread b;
  AsThread as(b.state);
  InitThreadHeap(0, 100, 0);  // satisfied by the abandoned region
  _ThreadLocalData *s = b.state;
  EXPECT_EQ(region->owner, s);
  EXPECT_EQ(CheckBlockMap(), regions);  // nothing new was mapped
  EXPECT_EQ(CountChain(s->SizeClassFreeLists[kWholePageClass]), kThreadHeapPages - 1);
  EXPECT_EQ(CountPages(s->pageLists[kWholePageClass]), kThreadHeapPages - 1);
  EXPECT_EQ(CountPages(s->pageLists[0]), 1);
  EXPECT_EQ(GetMarkByte((Word)freePage), kUnmarked);
  EXPECT_EQ(GetPageDescriptor(freePage, 1)->sweepState, 0u);
  EXPECT_TRUE(AllZero(freePage + 2, kPageWords - 2));

  AdoptOrphanLargeBlocks(s);
  EXPECT_EQ(OrphanPageLists[kLargeBlockList], nullptr);
  AdoptOwnerlessLargeRegions(s);
  ASSERT_EQ(CountPages(s->pageLists[kLargeBlockList]), 2);
  for (PageDescriptor *d = s->pageLists[kLargeBlockList]; d; d = d->next) EXPECT_EQ(d->owner, s);
  int64_t freePages = FreePageCount.load();
  regions = CheckBlockMap();
  while (PageDescriptor *d = s->pageLists[kLargeBlockList]) FreeLargeBlock(s->pageLists, d);
  EXPECT_EQ(FreePageCount.load(), freePages + 3);
  EXPECT_EQ(CheckBlockMap(), regions - 1);  // the Large region is released
  ReleaseThreadHeap(0);
}

// A small-slot page that awaits its sweep is swept as its region is adopted.
TEST(ThreadHeap, AdoptionSweepsPagesThatAwaitTheirSweep) {
  AdoptAllOwnerless();
  Word *live, *dead;
  {
    FakeThread a;
    AsThread as(a.state);
    InitThreadHeap(0, kThreadHeapPages, 0);
    live = AllocWords(7);
    dead = AllocWords(7);
    dead[1] = 99;
    PageDescriptor *d = GetPageDescriptor(live, 1);
    // As a collection leaves it: marked, unmarked garbage, the rest free.
    memset(d->markBytes, kFreeOnList, size_t(SlotsPerPage(7)));
    d->markBytes[0] = kMarked;
    d->markBytes[1] = kUnmarked;
    d->sweepState = 1;
    ReleaseThreadHeap(0);
  }
  FakeThread b;
  AsThread as(b.state);
  InitThreadHeap(0, 1, 0);
  _ThreadLocalData *s = b.state;
  EXPECT_EQ(s->SizeClassFreeLists[6], dead);
  EXPECT_EQ(CountChain(s->SizeClassFreeLists[6]), 1);
  EXPECT_TRUE(AllZero(dead, 7));
  EXPECT_EQ(GetPageDescriptor(live, 1)->sweepState, 0u);
  EXPECT_EQ(SweepSizeClass(s, 6), 0);  // nothing awaits a sweep any more
  EXPECT_EQ(SweepSizeClass(s, 6), 0);  // and a swept class is not swept twice
  ReleaseThreadHeap(0);
}

// After a collection (as the collector leaves a heap: marks cleared, live
// blocks marked, free slots marked 2) a class is swept once, lazily.
TEST(ThreadHeap, LazySweepFreesEachGarbageSlotOnce) {
  AdoptAllOwnerless();
  FakeThread t;
  AsThread as(t.state);
  InitThreadHeap(0, 64, 0);
  _ThreadLocalData *s = t.state;
  std::vector<Word *> small, pages;
  for (int i = 0; i < 10; i++) small.push_back(AllocWords(7));
  for (int i = 0; i < 3; i++) pages.push_back(AllocWords(400));
  for (Word *p : small) p[2] = 5;
  int64_t freeSmall = CountChain(s->SizeClassFreeLists[6]);
  int64_t freeWhole = CountChain(s->SizeClassFreeLists[kWholePageClass]);
  memset(s->sweptFlags, 0, kPageListCount);
  MarkThreadHeapForSweep(s);
  MarkFreeSlots(s->SizeClassFreeLists[6]);
  for (int i = 0; i < 4; i++) *MarkByteAddress((Word)small[size_t(i)], GetPageDescriptor(small[size_t(i)], 1)) = kMarked;
  *MarkByteAddress((Word)pages[0], GetPageDescriptor(pages[0], 1)) = kMarked;
  EXPECT_EQ(SweepSizeClass(s, 6), 6);
  EXPECT_EQ(CountChain(s->SizeClassFreeLists[6]), freeSmall + 6);
  EXPECT_EQ(SweepSizeClass(s, 6), 0);
  for (int i = 4; i < 10; i++) EXPECT_TRUE(AllZero(small[size_t(i)] + 1, 6));
  EXPECT_EQ(small[0][2], 5u);
  // The whole-page list is doubly linked: its free pages must not come twice.
  EXPECT_EQ(SweepSizeClass(s, kWholePageClass), 2);
  EXPECT_EQ(CountChain(s->SizeClassFreeLists[kWholePageClass]), freeWhole + 2);
  for (Word *p = s->SizeClassFreeLists[kWholePageClass]; p; p = reinterpret_cast<Word *>(p[0]))
    if (p[0]) {
      ASSERT_EQ(reinterpret_cast<Word *>(p[0])[1], (Word)p);
    }
  ReleaseThreadHeap(0);
}

// A free list carved from several pages, for sizes that leave a tail at the
// end of each page (3 words) and sizes that fill it (4 words): marking the
// free slots gives exactly the slots on the list mark byte 2.
TEST(ThreadHeap, FreeSlotMarksFollowTheListAcrossPages) {
  AdoptAllOwnerless();
  FakeThread t;
  AsThread as(t.state);
  NoCollections held;
  InitThreadHeap(0, 64, 0);
  _ThreadLocalData *s = t.state;
  for (int64_t size : {3, 4}) {
    int c = SizeClassOf(size);
    std::vector<Word *> taken;
    for (int i = 0; i < 700; i++) taken.push_back(AllocWords(size));
    memset(s->sweptFlags, 0, kPageListCount);
    MarkThreadHeapForSweep(s);
    MarkFreeSlots(s->SizeClassFreeLists[c]);
    int64_t onList = 0;
    for (Word *p = s->SizeClassFreeLists[c]; p; p = reinterpret_cast<Word *>(p[0]), onList++)
      ASSERT_EQ(GetMarkByte((Word)p), kFreeOnList) << size << " " << onList;
    EXPECT_GT(onList, 0) << size;
    int64_t marked = 0;
    for (PageDescriptor *d = s->pageLists[c]; d; d = d->next)
      for (int64_t i = 0; i < SlotsPerPage(d->size); i++) marked += d->markBytes[i] == kFreeOnList;
    EXPECT_EQ(marked, onList) << size;
    for (Word *p : taken) EXPECT_EQ(GetMarkByte((Word)p), kUnmarked) << size;
    for (PageDescriptor *d = s->pageLists[c]; d; d = d->next) ResetPageMarks(d, 0);
  }
  ReleaseThreadHeap(0);
}

// Kernel threads allocate from heaps of their own side by side, take shared
// page runs and mappings under the heap lock, and leave their regions to the
// threads that come after them.
TEST(ThreadHeap, ThreadsAllocateSideBySide) {
  constexpr int kThreads = 4, kWaves = 2;
  std::atomic<int> failures{0};
  NoCollections held;
  SetMultithreadedMode(1);
  for (int wave = 0; wave < kWaves; wave++) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        Word stackBase = 0;
        _ThreadLocalData *state = NewThreadLocalData();
        if (!state || InitKernelThreadLocalData(state, &stackBase, 1, 0, 0) != 1) {
          failures++;
          return;
        }
        for (int i = 0; i < 20000; i++) {
          int64_t n = 1 + (i * 7 + t) % 300;
          Word *p = AllocWords(n);
          if (!AllZero(p, n) || GetPageDescriptor(p, 1)->owner != state) failures++;
          p[n - 1] = Word(i);
          if (i % 1000 == 0) {
            int64_t words = (i % 3000 == 0 ? 300 : 3) * kPageWords;
            Word *big = AllocWords(words);
            if (!AllZero(big, words)) failures++;
            big[words - 1] = 1;
            FreeHeapBlock(big, GetPageDescriptor(big, 1), state);
          }
        }
        ReleaseThreadLocalTables(state, 0);
        FreeThreadLocalData(state);
      });
    }
    for (std::thread &th : threads) th.join();
  }
  SetMultithreadedMode(0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(CheckBlockMap(), 0);
  EXPECT_EQ(CountHeapPages(), Memory.CommittedPageCount.load());
}

}  // namespace
