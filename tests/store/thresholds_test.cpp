// Heap growth and collection thresholds: the table's shape for given budgets,
// the index's moves after growth and after collections, the suspend-depth
// rule, the page-run allocator's paths, and the growth of thread heaps.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <vector>

#include "eval/errors.h"
#include "platform/platform.h"
#include "store/heap.h"

namespace {

// Puts back every global a test of the policy changes.
class ThresholdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = CurrentThreadState();
    budget_ = Memory.MemoryBudget;
    committed_ = Memory.CommittedPageCount.load();
    index_ = CollectionThresholdTable.index;
    patience_ = ThresholdPatienceCount;
    disable_ = CollectionDisableFlag.load();
    depth_ = state_->suspendDepth;
    for (int i = 0; i < 63; i++) live_[i] = LiveTypeStatistics[i].words.load();
  }
  void TearDown() override {
    for (int i = 0; i < 63; i++) LiveTypeStatistics[i].words.store(live_[i]);
    state_->suspendDepth = depth_;
    CollectionDisableFlag.store(disable_);
    ThresholdPatienceCount = patience_;
    if (fakedCommitted_) Memory.CommittedPageCount.store(committed_);
    Memory.MemoryBudget = budget_;
    BuildThresholdTable(1);
    CollectionThresholdTable.index = index_;
  }
  void UseBudget(int64_t pages) {
    Memory.MemoryBudget = pages;
    BuildThresholdTable(1);
  }
  // Only for tests that never grow the heap: the real count comes back after.
  void FakeCommitted(int64_t pages) {
    fakedCommitted_ = true;
    Memory.CommittedPageCount.store(pages);
  }
  static void ClearLiveWords() {
    for (auto &r : LiveTypeStatistics) r.words.store(0);
  }

  _ThreadLocalData *state_ = nullptr;
  int64_t budget_ = 0, committed_ = 0, index_ = 0, patience_ = 0, depth_ = 0, live_[63] = {};
  int disable_ = 0;
  bool fakedCommitted_ = false;
};

struct TableCase {
  int64_t budget;
  int64_t length;
  std::vector<float> first;
  int64_t firstThresholdPages;
  int64_t firstThresholdBytes;
};

TEST_F(ThresholdsTest, TableShapeFollowsTheBudget) {
  const float p2 = 2.0f / 100.0f, p5 = 5.0f / 100.0f;
  const TableCase cases[] = {
      {1048576, 20, {p2, p5, 12.0f / 100.0f}, 20971, 85899344},
      {4194304, 22, {p2 * 0.5f * 0.5f, p2 * 0.5f, p2, p5}, 20971, 85899344},
      {8192, 20, {p2}, 163, int64_t(8192.0f * p2 * 4096.0f)},
  };
  for (const TableCase &c : cases) {
    SCOPED_TRACE(c.budget);
    UseBudget(c.budget);
    const ThresholdTable &t = CollectionThresholdTable;
    ASSERT_EQ(t.length, c.length);
    EXPECT_EQ(t.index, 0);
    for (size_t i = 0; i < c.first.size(); i++) EXPECT_EQ(t.fractions[i], c.first[i]) << i;
    EXPECT_EQ(t.fractions[t.length - 1], 1.0f);
    EXPECT_EQ(GetCollectionThresholdPages(), c.firstThresholdPages);
    EXPECT_EQ(ImmediateValue(GetThresholdNumber()), 1);

    DAG bytes = ListThresholdBytes();
    ASSERT_TRUE(IsType(bytes, LIST));
    DAG elements = DagOp(bytes, 1);
    ASSERT_EQ(int64_t(DagLength(elements)), c.length + 1);
    EXPECT_EQ(ImmediateValue(DagOp(elements, 1)), c.firstThresholdBytes);
    EXPECT_EQ(ImmediateValue(DagOp(elements, Word(c.length))), c.budget * kPageBytes);
  }
}

TEST_F(ThresholdsTest, TheIndexNeverPassesTheLastEntry) {
  UseBudget(1048576);
  FakeCommitted(int64_t(1) << 40);
  AdvanceThresholdIndex();
  EXPECT_EQ(CollectionThresholdTable.index, CollectionThresholdTable.length - 1);
  ClearLiveWords();
  LiveTypeStatistics[8].words.store(int64_t(1) << 50);  // the heap full of live data
  for (int i = 0; i < 3; i++) AdjustThresholdIndex();
  EXPECT_EQ(CollectionThresholdTable.index, CollectionThresholdTable.length - 1);
  EXPECT_EQ(ImmediateValue(GetThresholdNumber()), 20);
}

TEST_F(ThresholdsTest, AdvanceClimbsPastEveryThresholdTheCommittedPagesExceed) {
  UseBudget(1000000);  // thresholds 20,000, 50,000, 120,000, 250,000 ... pages
  const struct {
    int64_t committed;
    int64_t index;
  } cases[] = {{20000, 0}, {50000, 0}, {50001, 1}, {120001, 2}, {999999, 18}, {1000001, 19}};
  for (auto &c : cases) {
    CollectionThresholdTable.index = 0;
    FakeCommitted(c.committed);
    AdvanceThresholdIndex();
    EXPECT_EQ(CollectionThresholdTable.index, c.index) << c.committed;
  }
}

// With a budget of 1,000,000 pages, thresholds 0-4 are 20,000, 50,000,
// 120,000, 250,000 and 400,000 pages.
TEST_F(ThresholdsTest, AdjustAfterACollection) {
  UseBudget(1000000);
  ClearLiveWords();
  const int64_t liveOverLimit = 10000000;  // words: above 0.3 of the committed bytes

  struct {
    const char *name;
    int64_t committed, index, patience, liveWords, freePages;
    int64_t wantIndex, wantPatience;
  } cases[] = {
      {"falls to the threshold below", 60000, 5, 0, 0, 60000, 2, 0},
      {"climbs past the next threshold", 60000, 0, 0, 0, 60000, 1, 0},
      {"climbs when full of live data", 60000, 1, 0, liveOverLimit, 60000, 2, 0},
      {"short of free runs: waits", 60000, 1, 0, 0, 0, 1, 1},
      {"short of free runs: waits again", 60000, 1, 1, 0, 0, 1, 2},
      {"short of free runs: climbs", 60000, 1, 2, 0, 0, 2, 0},
      {"past the next threshold, then waits", 60000, 0, 0, 0, 0, 1, 1},
      {"short of free runs at the bottom climbs at once", 30000, 0, 0, 0, 0, 1, 0},
      {"neither full nor short: stays", 30000, 0, 1, 0, 30000, 0, 1},
  };
  int64_t savedFree = FreePageCount.load();
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeCommitted(c.committed);
    CollectionThresholdTable.index = c.index;
    ThresholdPatienceCount = c.patience;
    LiveTypeStatistics[8].words.store(c.liveWords);
    FreePageCount.store(c.freePages);
    AdjustThresholdIndex();
    EXPECT_EQ(CollectionThresholdTable.index, c.wantIndex);
    EXPECT_EQ(ThresholdPatienceCount, c.wantPatience);
  }
  FreePageCount.store(savedFree);
}

TEST_F(ThresholdsTest, ARaisedSuspendDepthNeverCollectsAndGrowsByTheRequest) {
  CollectionDisableFlag.store(0);
  const int64_t huge = int64_t(1) << 40;
  state_->suspendDepth = 0;
  EXPECT_EQ(HeapNeedsCollection(huge, 0), 1);
  float t = CollectionThresholdTable.fractions[CollectionThresholdTable.index];
  int64_t g = int64_t((1.0f - t) * (float)Memory.CommittedPageCount.load());
  ASSERT_GT(g, 7);
  EXPECT_EQ(GetHeapGrowthPages(7), g);
  EXPECT_EQ(GetHeapGrowthPages(g + 1), g + 1);

  state_->suspendDepth = 1;
  EXPECT_EQ(HeapNeedsCollection(huge, 0), 0);
  EXPECT_EQ(GetHeapGrowthPages(1), 1);
  EXPECT_EQ(GetHeapGrowthPages(7), 7);
  state_->suspendDepth = 0;

  // With the heap lock held the decision sees the caller's own depth, and the
  // lock is held again afterwards.
  LockHeap();
  EXPECT_EQ(HeapNeedsCollection(huge, 1), 1);
  EXPECT_EQ(state_->suspendDepth, 1);
  UnlockHeap();
  EXPECT_EQ(state_->suspendDepth, 0);
  EXPECT_EQ(HeapNeedsCollection(0, 0), 0) << "the heap is below its first threshold";
}

// ---- AllocPageRun ----

// Takes every free run out of the tree for the test and puts them back after.
class SetAsideFreeRuns {
 public:
  SetAsideFreeRuns() {
    HeapLockRegion lock;
    while (FreeRunTree != nullptr) {
      PageDescriptor *run = TakeFreeRun(FreeRunTree->size);
      pages_ += run->size;
      run->next = chain_;
      chain_ = run;
    }
    FreePageCount.fetch_sub(pages_);
  }
  ~SetAsideFreeRuns() {
    HeapLockRegion lock;
    while (chain_ != nullptr) {
      PageDescriptor *run = chain_;
      chain_ = run->next;
      InsertFreeRun(run, 1);
    }
    FreePageCount.fetch_add(pages_);
  }

 private:
  PageDescriptor *chain_ = nullptr;
  int64_t pages_ = 0;
};

TEST_F(ThresholdsTest, NoCollectAnswersNullInsteadOfCollecting) {
  SetAsideFreeRuns aside;
  CollectionDisableFlag.store(0);
  UseBudget(1);  // every heap is over its threshold
  int64_t committed = Memory.CommittedPageCount.load();
  EXPECT_EQ(AllocPageRun(5, 1, 1), nullptr);
  EXPECT_EQ(Memory.CommittedPageCount.load(), committed);
  EXPECT_EQ(state_->suspendDepth, depth_) << "the heap lock is released";
}

TEST_F(ThresholdsTest, AllFreePagesOfAnEmptyTreeIsNull) {
  SetAsideFreeRuns aside;
  EXPECT_EQ(FreePageCount.load(), 0);
  EXPECT_EQ(AllocPageRun(0, 2, 1), nullptr);
}

TEST_F(ThresholdsTest, CollectingOrNotTheMainRegionGrowsForTheRun) {
  const struct {
    const char *name;
    int64_t budget;
    int64_t depth;
  } cases[] = {{"after a collection", 1, 0}, {"without one", 0, 1}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideFreeRuns aside;
    CollectionDisableFlag.store(0);
    UseBudget(c.budget ? c.budget : budget_);
    state_->suspendDepth = c.depth;
    HeapRegion *main = Memory.MainRegion;
    int64_t oldCommitted = main->committed;
    if (oldCommitted + 5 > main->capacity) GTEST_SKIP() << "the reservation is used up";
    PageDescriptor *run = AllocPageRun(5, 1, 0);
    ASSERT_EQ(run, main->descriptors + oldCommitted);
    EXPECT_EQ(run->size, 5);
    EXPECT_EQ(main->committed, oldCommitted + 5) << "a raised depth grows by the request exactly";
    EXPECT_EQ(state_->suspendDepth, c.depth);
    ReturnRunsToHeap(run);
  }
}

// Below its threshold, with nothing that forbids a collection, the heap grows
// ahead of the request by the growth policy's pages (or by what is left of
// the reservation), though the allocator decides it holding the heap lock.
TEST_F(ThresholdsTest, BelowTheThresholdTheMainRegionGrowsAheadOfTheRequest) {
  SetAsideFreeRuns aside;
  CollectionDisableFlag.store(0);
  state_->suspendDepth = 0;
  ASSERT_EQ(HeapNeedsCollection(5, 0), 0) << "the test heap is below its first threshold";
  HeapRegion *main = Memory.MainRegion;
  int64_t oldCommitted = main->committed, left = main->capacity - main->committed;
  if (left <= 5) GTEST_SKIP() << "the reservation is used up";
  int64_t g = GetHeapGrowthPages(5);
  ASSERT_GT(g, 5);
  int64_t want = g < left ? g : left;

  PageDescriptor *run = AllocPageRun(5, 1, 0);
  ASSERT_EQ(run, main->descriptors + oldCommitted);
  EXPECT_EQ(main->committed, oldCommitted + want);
  EXPECT_EQ(FreePageCount.load(), want - 5) << "the rest of the growth is one free run";
  EXPECT_EQ(state_->suspendDepth, 0);
  ReturnRunsToHeap(run);
}

TEST_F(ThresholdsTest, BeyondTheReservationAGlobalRegionIsMapped) {
  SetAsideFreeRuns aside;
  HeapRegion *main = Memory.MainRegion;
  int64_t capacity = main->capacity;
  main->capacity = main->committed;  // the reservation is used up
  state_->suspendDepth = 1;          // and no collection may start
  int64_t freeBefore = FreePageCount.load();
  PageDescriptor *run = AllocPageRun(5, 1, 0);
  main->capacity = capacity;
  state_->suspendDepth = 0;
  ASSERT_NE(run, nullptr);
  HeapRegion *region = RegionOfDescriptor(run);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->kind, kGlobalRegion);
  EXPECT_EQ(region->capacity, kGlobalRegionMinPages);
  EXPECT_EQ(run, region->descriptors);
  EXPECT_EQ(FreePageCount.load(), freeBefore + kGlobalRegionMinPages - 5);
  ReturnRunsToHeap(run);
}


TEST_F(ThresholdsTest, ARefusedGlobalRegionRaisesWithTheLockReleased) {
  const struct {
    const char *name;
    int64_t datalimitBytes;
    bool failMap;
  } cases[] = {{"data limit", 64 << 20, false}, {"mapping refused", -1, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideFreeRuns aside;
    HeapRegion *main = Memory.MainRegion;
    int64_t capacity = main->capacity, datalimit = Memory.datalimitBytes;
    main->capacity = main->committed;
    state_->suspendDepth = 1;
    Memory.datalimitBytes = c.datalimitBytes;
    if (c.failMap) InjectOsMemoryFault(kOsMap, 1);
    int code = RunTrapped([] { AllocPageRun(5, 1, 0); });
    ClearOsMemoryFaults();
    Memory.datalimitBytes = datalimit;
    main->capacity = capacity;
    EXPECT_EQ(code, kJumpError);
    EXPECT_STREQ(LastErrorMessage(state_), kMsgOutOfMemory);
    EXPECT_EQ(state_->suspendDepth, 1) << "the heap lock's depth step is undone";
    EXPECT_EQ(state_->heldKernelLocks, 0);
    state_->suspendDepth = 0;
    LockHeap();  // would spin for ever if the lock were still held
    UnlockHeap();
  }
}

// ---- Thread heaps after a collection ----

TEST_F(ThresholdsTest, ANewChunkGoesInFrontOfTheWholePagesInAddressOrder) {
  const int64_t n = 16;
  Word **lists = state_->SizeClassFreeLists;
  Word *oldHead = lists[kWholePageClass];
  int64_t oldCount = CountChain(oldHead);
  AddThreadHeapChunk(n);
  EXPECT_EQ(CountChain(lists[kWholePageClass]), oldCount + n);

  Word *page = lists[kWholePageClass];
  PageDescriptor *first = FindPageDescriptor(page);
  ASSERT_NE(first, nullptr);
  HeapRegion *region = RegionOfDescriptor(first);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->kind, kThreadLocalRegion);
  EXPECT_EQ(region->owner, state_);
  EXPECT_EQ((Word)page, region->firstPage);
  EXPECT_EQ(page[1], 0u) << "the head has no previous page";
  for (int64_t i = 0; i < n; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ((Word)page, region->firstPage + Word(i) * kPageBytes);
    PageDescriptor *d = first + i;
    EXPECT_EQ(d->size, kPageWords);
    EXPECT_EQ(d->owner, state_);
    Word *next = reinterpret_cast<Word *>(page[0]);
    if (next != nullptr) {
      EXPECT_EQ(next[1], (Word)page);
    }
    page = next;
  }
  EXPECT_EQ(page, oldHead);
  // Every new descriptor is on the whole-page list of the thread's page lists.
  int64_t listed = 0;
  for (PageDescriptor *d = state_->pageLists[kWholePageClass]; d != nullptr; d = d->next)
    if (d >= first && d < first + n) listed++;
  EXPECT_EQ(listed, n);
}

// A kernel state of the test's own that owns one Thread-Local region of the
// given size, entered in the block map, and has `freePages` whole pages on
// its whole-page free list.
class FakeThreadHeap {
 public:
  FakeThreadHeap(int64_t pages, int64_t freePages) : pages_(freePages * 2) {
    state_ = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
    state_->SizeClassFreeLists = static_cast<Word **>(calloc(kSizeClassCount, sizeof(Word *)));
    for (int64_t i = freePages - 1; i >= 0; i--) {
      pages_[size_t(2 * i)] = (Word)state_->SizeClassFreeLists[kWholePageClass];
      state_->SizeClassFreeLists[kWholePageClass] = &pages_[size_t(2 * i)];
    }
    size_t arrayBytes = size_t(pages) * sizeof(PageDescriptor);
    bytes_ = arrayBytes + size_t(pages) * kPageBytes;
    mapping_ = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    region_.descriptors = static_cast<PageDescriptor *>(mapping_);
    region_.capacity = region_.committed = pages;
    region_.firstPage = (Word)mapping_ + arrayBytes;
    region_.end = region_.firstPage + Word(pages) * kPageBytes;
    region_.kind = kThreadLocalRegion;
    region_.owner = state_;
    HeapLockRegion lock;
    BlockMapInsert(&region_);
  }
  ~FakeThreadHeap() {
    {
      HeapLockRegion lock;
      BlockMapRemove(&region_);
    }
    munmap(mapping_, bytes_);
    free(state_->SizeClassFreeLists);
    free(state_);
  }
  _ThreadLocalData *state() { return state_; }

 private:
  _ThreadLocalData *state_;
  std::vector<Word> pages_;
  HeapRegion region_{};
  void *mapping_;
  size_t bytes_;
};

TEST_F(ThresholdsTest, ThreadHeapGrowthAfterACollection) {
  ASSERT_EQ(ThreadHeapChunkPages(), 8192);
  const struct {
    int64_t pages, freePages, chunks;
  } cases[] = {
      {8192, 0, 2}, {8192, 1000, 1}, {8192, 4095, 1}, {8192, 4096, 0}, {8192, 6000, 0},
      // From five chunks on, 20 % free is the aim: 0.2 x 40,960 - 0 = 8,192 pages, over 0.8.
      {40960, 0, 2}, {40960, 8192, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, " << c.freePages << " free");
    FakeThreadHeap heap(c.pages, c.freePages);
    EXPECT_EQ(GetThreadHeapGrowthChunks(heap.state()), c.chunks);
  }
}

}  // namespace
