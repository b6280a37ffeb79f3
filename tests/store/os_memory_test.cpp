// Operating-system memory: the reservation and its back-off, init-reserve-mem
// and the data limits, commit failures, the out-of-memory decision, restart
// and shutdown of the heap. Whatever would replace the running heap runs in a
// child process; refusals that leave the heap unchanged run here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "eval/errors.h"
#include "platform/platform.h"
#include "store/heap.h"

namespace {

const char *LastStartupMessage() { return StartupMessage(StartupMessageCount() - 1); }

// Saves and restores the memory manager's settings around a test.
struct SavedSettings {
  SavedSettings() : budget(Memory.MemoryBudget), reserve(Memory.initReservePages), commit(Memory.initCommitPages),
                    dataLimit(Memory.dataLimitPages), datalimitBytes(Memory.datalimitBytes) {}
  ~SavedSettings() {
    Memory.MemoryBudget = budget;
    Memory.initReservePages = reserve;
    Memory.initCommitPages = commit;
    Memory.dataLimitPages = dataLimit;
    Memory.datalimitBytes = datalimitBytes;
    SetPhysicalMemoryOverride(0);
    ClearOsMemoryFaults();
  }
  int64_t budget, reserve, commit, dataLimit, datalimitBytes;
};

void InjectFaults(OsMemoryOp op, int count) {
  for (int i = 1; i <= count; i++) InjectOsMemoryFault(op, i);
}

TEST(Platform, FaultInjectionFailsTheNthCall) {
  InjectOsMemoryFault(kOsMap, 2);
  void *a = OsMapReadWrite(kPageBytes);
  void *b = OsMapReadWrite(kPageBytes);
  void *c = OsMapReadWrite(kPageBytes);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  OsRelease(a, kPageBytes);
  OsRelease(c, kPageBytes);
}

TEST(Platform, DecommittedMemoryReadsZeroWhenCommittedAgain) {
  const size_t bytes = 4 * kPageBytes;
  auto *p = static_cast<unsigned char *>(OsReserve(bytes));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(OsCommit(p, bytes), 1);
  memset(p, 0x5a, bytes);
  ASSERT_EQ(OsDecommit(p, bytes), 1);
  ASSERT_EQ(OsCommit(p, bytes), 1);
  for (size_t i = 0; i < bytes; i++) ASSERT_EQ(p[i], 0) << i;
  InjectOsMemoryFault(kOsDecommit, 1);
  EXPECT_EQ(OsDecommit(p, bytes), 0);
  OsRelease(p, bytes);
}

TEST(Platform, PhysicalMemoryAndOverride) {
  EXPECT_GT(OsPhysicalMemoryBytes(), 0u);
  EXPECT_EQ(OsPageSize(), size_t(kPageBytes));
  SetPhysicalMemoryOverride(12345 * kPageBytes);
  EXPECT_EQ(OsPhysicalMemoryBytes(), uint64_t(12345 * kPageBytes));
  SetPhysicalMemoryOverride(0);
  EXPECT_NE(OsPhysicalMemoryBytes(), uint64_t(12345 * kPageBytes));
}

// Each refused reservation is retried at 98 % (truncated): 8,192, 8,028, 7,867.
TEST(ReserveHeap, BacksOffByTwoPercent) {
  struct Case {
    int faults;
    int64_t pages;
  } cases[] = {{0, 8192}, {1, 8028}, {2, 7867}};
  for (auto &k : cases) {
    EXPECT_EXIT(
        {
          ClearOsMemoryFaults();
          InjectFaults(kOsReserve, k.faults);
          int ok = ReserveHeap(0, kInitialCommitPages);
          HeapRegion *m = Memory.MainRegion;
          int64_t before = k.pages * 64 / kPageBytes + 1;
          bool good = ok == 1 && m->mappingBytes == size_t(k.pages) * kPageBytes &&
                      m->capacity == k.pages - before && m->committed == kInitialCommitPages &&
                      m->firstPage == (Word)m->descriptors + Word(before) * kPageBytes &&
                      FindRegionByAddress(m->firstPage) == m;
          _exit(good ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << k.faults << " refusals";
  }
}

TEST(ReserveHeap, FailsWhenNothingAboveTheInitialPagesIsGranted) {
  SavedSettings saved;
  int64_t regions = CheckBlockMap();
  InjectFaults(kOsReserve, 64);  // 2,000 pages reach 1,024 in 34 steps
  EXPECT_EQ(ReserveHeap(2000, kInitialCommitPages), 0);
  EXPECT_STREQ(LastStartupMessage(), "Kovra was unable to reserve sufficient memory to start");
  ClearOsMemoryFaults();
  // A reservation too small to hold its own initial commit beside its
  // descriptors is refused as well: 1,030 pages leave 1,013.
  int count = StartupMessageCount();
  EXPECT_EQ(ReserveHeap(1030, kInitialCommitPages), 0);
  EXPECT_EQ(StartupMessageCount(), count + 1);
  EXPECT_EQ(CheckBlockMap(), regions);
}

TEST(ReserveHeap, InitReserveMemIsExactAndMeasuresTheBudget) {
  EXPECT_EXIT(
      {
        Memory.initReservePages = 10000;  // 40,000 KB
        SetPhysicalMemoryOverride(uint64_t(1) << 30);
        int ok = ReserveHeap(0, kInitialCommitPages);
        bool good = ok == 1 && Memory.MainRegion->mappingBytes == size_t(10000) * kPageBytes &&
                    Memory.MemoryBudget == 262144;
        _exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  SavedSettings saved;
  Memory.initReservePages = 10000;
  InjectOsMemoryFault(kOsReserve, 1);
  SetPhysicalMemoryOverride(uint64_t(1) << 31);
  EXPECT_EQ(ReserveHeap(0, kInitialCommitPages), 0);  // no back-off for a given size
  EXPECT_STREQ(LastStartupMessage(), "Kovra was unable to reserve sufficient memory to start");
  EXPECT_EQ(Memory.MemoryBudget, 524288);
  Memory.initReservePages = int64_t(1) << 52;
  EXPECT_EQ(ReserveHeap(0, kInitialCommitPages), 0);
  EXPECT_STREQ(LastStartupMessage(), "cannot reserve more memory than the shell data limit");
}

TEST(ReserveHeap, OptionTTakesPrecedence) {
  SavedSettings saved;
  Memory.initReservePages = 10000;
  Memory.dataLimitPages = 50000;
  SetPhysicalMemoryOverride(uint64_t(1) << 32);
  InjectFaults(kOsReserve, 64);
  EXPECT_EQ(ReserveHeap(2000, kInitialCommitPages), 0);
  EXPECT_EQ(Memory.initReservePages, 0);
  EXPECT_EQ(Memory.MemoryBudget, 50000);  // smaller than the 1,048,576 pages of memory
  ASSERT_GE(StartupMessageCount(), 2);
  EXPECT_STREQ(StartupMessage(StartupMessageCount() - 2),
               "-T with a datalimit and --init-reserve-mem specified.  -T takes precedence.");
}

TEST(ReserveHeap, CommitFailuresRaise) {
  SavedSettings saved;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t regions = CheckBlockMap();
  HeapRegion *main = Memory.MainRegion;
  struct Case {
    int call;
    const char *message;
  } cases[] = {{1, "Committing the block descriptor failed\n"}, {2, "Committing the heap failed"}};
  for (auto &k : cases) {
    InjectOsMemoryFault(kOsCommit, k.call);
    EXPECT_EQ(RunTrapped([] { ReserveHeap(0, kInitialCommitPages); }), kJumpError);
    EXPECT_STREQ(LastErrorMessage(state), k.message);
    EXPECT_EQ(Memory.MainRegion, main);
    EXPECT_EQ(CheckBlockMap(), regions);
    ASSERT_LT(main->committed + 1, main->capacity);
    int64_t committed = main->committed;
    InjectOsMemoryFault(kOsCommit, k.call);
    EXPECT_EQ(RunTrapped([main] { CommitMorePages(main, 1); }), kJumpError);
    EXPECT_STREQ(LastErrorMessage(state), k.message);
    EXPECT_EQ(main->committed, committed);
  }
  EXPECT_EQ(CommitMorePages(main, main->capacity), 0);  // beyond the reservation
}

// With datalimit at (committed + 812) pages, a mapping of n pages is refused
// once n + committed exceeds the limit less 512 pages. The main region's
// reservation beyond its committed pages does not count: such a limit lies
// well below the reservation, and a block that fits is still mapped.
TEST(Mappings, DataLimit) {
  SavedSettings saved;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t committed = Memory.CommittedPageCount.load(), reserved = Memory.ReservedPageCount.load();
  ASSERT_GT(reserved, committed + 300) << "the main region keeps uncommitted pages in reserve";
  Memory.datalimitBytes = (committed + 512 + 300) * kPageBytes;
  EXPECT_EQ(RunTrapped([] { AllocWords(301 * kPageWords); }), kJumpError);
  EXPECT_STREQ(LastErrorMessage(state),
               "Kovra was unable to allocate enough memory to complete this computation.  Please see ?alloc");
  Word *block = AllocWords(300 * kPageWords);
  EXPECT_EQ(FindRegionByAddress((Word)block)->kind, kLargeRegion);
  FreeHeapBlock(block, GetPageDescriptor(block, 1), state);
  EXPECT_EQ(Memory.ReservedPageCount.load(), reserved);
  EXPECT_EQ(Memory.CommittedPageCount.load(), committed);
  // A Global mapping is made under the caller's heap lock, which it lets go
  // of before it raises.
  EXPECT_EQ(RunTrapped([] {
              LockHeap();
              MapGlobalRegion(65536);
            }),
            kJumpError);
  EXPECT_EQ(state->heldKernelLocks, 0);
  EXPECT_EQ(state->suspendDepth, 0);
  EXPECT_TRUE(IsHeapAddressLocked(reinterpret_cast<void *>(Memory.MainRegion->firstPage)));
}

// The main region's growth stays within the data limit too: a commit that
// would pass it is refused (the caller then maps, and the mapping raises),
// one that fits is made.
TEST(Mappings, DataLimitBoundsTheMainRegionsCommits) {
  SavedSettings saved;
  HeapRegion *main = Memory.MainRegion;
  const int64_t committed = main->committed, total = Memory.CommittedPageCount.load();
  ASSERT_LE(committed + 20, main->capacity);
  Memory.datalimitBytes = (total + 512 + 10) * kPageBytes;
  struct Case {
    int64_t pages;
    int answer;
  } cases[] = {{11, 0}, {20, 0}, {10, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pages);
    EXPECT_EQ(CommitMorePages(main, c.pages), c.answer);
    EXPECT_EQ(main->committed, committed + (c.answer ? c.pages : 0));
    EXPECT_EQ(Memory.CommittedPageCount.load(), total + (c.answer ? c.pages : 0));
    ASSERT_EQ(ShrinkCommittedPages(main, committed), 1);
  }
  Memory.datalimitBytes = -1;
  EXPECT_EQ(CommitMorePages(main, 20), 1);  // no limit: up to the reservation
  ASSERT_EQ(ShrinkCommittedPages(main, committed), 1);
}

// Before work that cannot stop halfway: a block that the free runs hold needs
// no room, one they cannot hold needs room for the heap to grow by it,
// whatever its size.
TEST(Mappings, RefusalBeforeWorkThatCannotStop) {
  SavedSettings saved;
  _ThreadLocalData *state = CurrentThreadState();
  const int64_t committed = Memory.CommittedPageCount.load();
  Memory.datalimitBytes = (committed + 512 + 5) * kPageBytes;
  // Pretend the free runs hold 3 pages; whatever the raises allocate
  // meanwhile is kept in the count.
  const int64_t free = FreePageCount.exchange(3);
  struct Case {
    int64_t words;  // asked for: words / 512 + 1 pages
    bool raises;
  } cases[] = {{2 * kPageWords, false},     // 3 pages: in the free runs
               {4 * kPageWords, false},     // 5 pages: the heap can grow by them
               {9 * kPageWords, true},      // 10 pages: it cannot
               {299 * kPageWords, true}};  // 300 pages: a mapping of its own
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    int code = RunTrapped([&c] { RefuseBeyondDataLimit(c.words); });
    EXPECT_EQ(code, c.raises ? kJumpError : 0);
    if (c.raises) {
      EXPECT_STREQ(LastErrorMessage(state),
                   "Kovra was unable to allocate enough memory to complete this computation.  Please see ?alloc");
    }
  }
  FreePageCount.fetch_add(free - 3);
  Memory.datalimitBytes = -1;
  EXPECT_EQ(RunTrapped([] { RefuseBeyondDataLimit(299 * kPageWords); }), 0);  // no limit
}

// Below one thread-heap chunk a refused mapping stops the process; from one
// chunk on it raises.
TEST(Mappings, RefusedMappingRaisesOrStops) {
  SavedSettings saved;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t regions = CheckBlockMap();
  InjectOsMemoryFault(kOsMap, 1);
  EXPECT_EQ(RunTrapped([] { MapLargeBlock(ThreadHeapChunkPages()); }), kJumpError);
  EXPECT_STREQ(LastErrorMessage(state),
               "Kovra was unable to allocate enough memory to complete this computation.  Please see ?alloc");
  EXPECT_EQ(CheckBlockMap(), regions);
  EXPECT_EXIT(
      {
        InjectOsMemoryFault(kOsMap, 1);
        MapLargeBlock(ThreadHeapChunkPages() - 1);
      },
      ::testing::ExitedWithCode(152), "Execution stopped: Memory allocation failed.\nPlease see .alloc for more detail.");
}

TEST(Mappings, RegionsKeepTheBoundsAndCounts) {
  int64_t committed = Memory.CommittedPageCount.load(), reserved = Memory.ReservedPageCount.load();
  PageDescriptor *d = MapLargeBlock(300);
  HeapRegion *r = RegionOfDescriptorLocked(d);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, kLargeRegion);
  EXPECT_EQ(r->owner, CurrentThreadState());
  EXPECT_EQ(r->capacity, 300);
  EXPECT_EQ(r->firstPage % kPageBytes, 0u);
  EXPECT_GE(r->firstPage, (Word)(r->descriptors + 300));
  EXPECT_EQ(Memory.CommittedPageCount.load(), committed + 300);
  EXPECT_EQ(Memory.ReservedPageCount.load(), reserved + 300);
  EXPECT_EQ(Memory.LowestHeapAddress, FirstRegion()->firstPage);
  EXPECT_EQ(Memory.HighestHeapAddress, LastRegion()->end);
  EXPECT_GE(PeakAllocationPages.load(), CountHeapPages());
  ReleaseRegion(r, 1);
  EXPECT_EQ(Memory.CommittedPageCount.load(), committed);
  EXPECT_EQ(Memory.ReservedPageCount.load(), reserved);
  EXPECT_EQ(Memory.LowestHeapAddress, FirstRegion()->firstPage);
  EXPECT_EQ(Memory.HighestHeapAddress, LastRegion()->end);
}

TEST(Mappings, PeakOnlyRises) {
  int64_t peak = PeakAllocationPages.load();
  UpdatePeakAllocation(peak - 1);
  EXPECT_EQ(PeakAllocationPages.load(), peak);
  UpdatePeakAllocation(peak + 7);
  EXPECT_EQ(PeakAllocationPages.load(), peak + 7);
  PeakAllocationPages = peak;
}

// A restart leaves the main region alone, cleared, with 1,024 committed pages
// in one free run; growing it adds a run that merges with that one.
TEST(Lifecycle, RestartAndGrowth) {
  EXPECT_EXIT(
      {
        HeapRegion *m = Memory.MainRegion;
        GrowMainRegion(200);
        Word *low = reinterpret_cast<Word *>(m->firstPage + 5 * kPageBytes);
        Word *high = reinterpret_cast<Word *>(m->firstPage + 1100 * kPageBytes);
        low[3] = high[3] = 77;
        m->descriptors[5].reserved = 9;
        ReleaseThreadHeap(1);
        InitMemoryManager(1);
        bool good = CheckBlockMap() == 1 && FirstRegion() == m && m->committed == 1024 &&
                    Memory.CommittedPageCount == 1024 && Memory.ReservedPageCount == m->capacity &&
                    FreePageCount == 1024 && low[3] == 0 && m->descriptors[5].reserved == 0 &&
                    Memory.LowestHeapAddress == m->firstPage && Memory.HighestHeapAddress == m->end &&
                    !IsHeapAddress(high);
        // init-commit-mem of 8,192 KB: 1,024 pages more, merged into one run.
        Memory.initCommitPages = 2048;
        CommitInitialHeapPages();
        good = good && m->committed == 2048 && FreePageCount == 2048 && high[3] == 0;
        PageDescriptor *run = TakeFreeRun(2048);
        good = good && run == m->descriptors;
        _exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Lifecycle, Shutdown) {
  EXPECT_EXIT(
      {
        ReleaseThreadHeap(1);
        ShutdownHeap();
        bool good = CheckBlockMap() == 0 && Memory.MainRegion == nullptr &&
                    Memory.CommittedPageCount == 0 && Memory.ReservedPageCount == 0 &&
                    Memory.LowestHeapAddress == 0 && Memory.HighestHeapAddress == 0;
        _exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Lifecycle, ShrinkReportsARefusedDecommit) {
  EXPECT_EXIT(
      {
        HeapRegion *m = Memory.MainRegion;
        int64_t committed = m->committed;
        bool good = ShrinkCommittedPages(m, committed) == 1;
        InjectOsMemoryFault(kOsDecommit, 1);
        good = good && ShrinkCommittedPages(m, committed - 8) == 0 && m->committed == committed - 8;
        good = good && ShrinkCommittedPages(m, committed - 16) == 1 && !IsHeapAddress(reinterpret_cast<void *>(m->end));
        _exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Lifecycle, InitCommitMem) {
  SavedSettings saved;
  int64_t committed = Memory.MainRegion->committed;
  int count = StartupMessageCount();
  Memory.initCommitPages = 1024;  // 4,096 KB: nothing more
  CommitInitialHeapPages();
  EXPECT_EQ(Memory.MainRegion->committed, committed);
  EXPECT_EQ(StartupMessageCount(), count);
  Memory.initCommitPages = 1000;
  CommitInitialHeapPages();
  EXPECT_STREQ(LastStartupMessage(), "cannot set init-commit-mem below current memory usage");
  Memory.initCommitPages = 1024 + Memory.MainRegion->capacity;
  CommitInitialHeapPages();
  EXPECT_STREQ(LastStartupMessage(), "init-commit-mem exceeds maximum heap size");
  EXPECT_EQ(Memory.MainRegion->committed, committed);
  Memory.initCommitPages = kInitialCommitPages;
}

}  // namespace
