// Heap statistics and reports: the region table right after start-up and for
// owned, ended and recorded threads, the allocation counters' normalisation,
// external charges, free-slot counts and freememlayout of a fresh heap.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "numbers/numbers.h"
#include "interface/hostapi.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable_record.h"
#include "store/heap.h"
#include "threads/threads.h"

namespace {

std::string Hex(Word address) {
  char text[32];
  snprintf(text, sizeof text, "0x%llX", (unsigned long long)address);
  return text;
}

// The region table as texts, one vector of five per row: an n x 5 Array in
// C_order whose cells are installed names.
// No collection meanwhile: the fake regions of some tests are no heaps the
// collector could walk.
std::vector<std::vector<std::string>> RegionTable() {
  SuspendCollections suspend(CurrentThreadState());
  DAG table = ListHeapRegions();
  std::vector<std::vector<std::string>> rows;
  EXPECT_TRUE(IsType(table, RTABLE));
  EXPECT_EQ(RtableSubtypeCodeOf(table), RTABLE_ARRAY);
  EXPECT_EQ(RtableNumDims(table), 2);
  EXPECT_TRUE(RtableIsCOrder(table));
  EXPECT_EQ(RtableLowerBound(table, 1), 1);
  EXPECT_EQ(RtableLowerBound(table, 2), 1);
  EXPECT_EQ(RtableUpperBound(table, 2), 5);
  for (int64_t i = 1; i <= RtableUpperBound(table, 1); i++) {
    std::vector<std::string> texts;
    for (int64_t j = 1; j <= 5; j++) {
      DAG cell = FetchRtableIJ(table, i, j);
      EXPECT_TRUE(IsType(cell, NAME));
      if (!IsType(cell, NAME)) return rows;
      EXPECT_EQ(cell, naminstall(DagText(cell))) << "installed names";
      texts.push_back(DagText(cell));
    }
    rows.push_back(texts);
  }
  return rows;
}

std::vector<std::string> RowOf(const std::vector<std::vector<std::string>> &rows, Word firstPage) {
  for (auto &r : rows)
    if (r[1] == Hex(firstPage)) return r;
  return {};
}

// First in the program, so that it sees the heap as start-up left it.
TEST(HeapStats, HeapsRightAfterStartUp) {
  auto rows = RegionTable();
  ASSERT_EQ(rows.size(), 2u);
  HeapRegion *main = Memory.MainRegion;
  std::vector<std::string> global = RowOf(rows, main->firstPage);
  ASSERT_FALSE(global.empty());
  EXPECT_EQ(global, (std::vector<std::string>{"Global", Hex(main->firstPage), Hex(main->end),
                                              std::to_string((main->end - main->firstPage) / 1024),
                                              "0"}));
  const auto &other = rows[0] == global ? rows[1] : rows[0];
  EXPECT_EQ(other[0], "Thread-Local");
  EXPECT_EQ(other[3], std::to_string(kInitialThreadHeapPages * 4));
  EXPECT_EQ(other[4], "0");
  // Rows come in address order.
  EXPECT_LT(strtoull(rows[0][1].c_str(), nullptr, 16), strtoull(rows[1][1].c_str(), nullptr, 16));
}

// A Thread-Local region of the test's own, entered in the block map.
class FakeRegion {
 public:
  FakeRegion(int64_t pages, _ThreadLocalData *owner) {
    size_t arrayBytes = (size_t(pages) * sizeof(PageDescriptor) + kPageBytes - 1) / kPageBytes * kPageBytes;
    bytes_ = arrayBytes + size_t(pages) * kPageBytes;
    mapping_ = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    region_.descriptors = static_cast<PageDescriptor *>(mapping_);
    region_.capacity = region_.committed = pages;
    region_.firstPage = (Word)mapping_ + arrayBytes;
    region_.end = region_.firstPage + Word(pages) * kPageBytes;
    region_.kind = kThreadLocalRegion;
    region_.owner = owner;
    HeapLockRegion lock;
    BlockMapInsert(&region_);
  }
  ~FakeRegion() {
    {
      HeapLockRegion lock;
      BlockMapRemove(&region_);
    }
    munmap(mapping_, bytes_);
  }
  const HeapRegion &region() const { return region_; }

 private:
  HeapRegion region_{};
  void *mapping_;
  size_t bytes_;
};

TEST(HeapStats, HeapsShowTheOwnersThreadId) {
  _ThreadLocalData *recorded = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  KernelThreadRecord record{};
  record.id = 7;
  recorded->threadRecord = &record;
  _ThreadLocalData *unrecorded = static_cast<_ThreadLocalData *>(calloc(1, sizeof(_ThreadLocalData)));
  {
    FakeRegion ended(16, nullptr), withRecord(32, recorded), withoutRecord(8, unrecorded);
    auto rows = RegionTable();
    const struct {
      const FakeRegion *region;
      const char *id;
      const char *kilobytes;
    } cases[] = {{&ended, "-1", "64"}, {&withRecord, "7", "128"}, {&withoutRecord, "0", "32"}};
    for (auto &c : cases) {
      auto row = RowOf(rows, c.region->region().firstPage);
      ASSERT_FALSE(row.empty()) << c.id;
      EXPECT_EQ(row, (std::vector<std::string>{"Thread-Local", Hex(c.region->region().firstPage),
                                               Hex(c.region->region().end), c.kilobytes, c.id}));
    }
  }
  free(recorded);
  free(unrecorded);
}

// Saves and restores the four counters around a test.
class CountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_[0] = NormalWordCount.load();
    saved_[1] = TemporaryWordCount.load();
    saved_[2] = WordCountOverflows.load();
    saved_[3] = ExternalWordCount.load();
  }
  void TearDown() override {
    NormalWordCount.store(saved_[0]);
    TemporaryWordCount.store(saved_[1]);
    WordCountOverflows.store(saved_[2]);
    ExternalWordCount.store(saved_[3]);
  }
  int64_t saved_[4] = {};
};

constexpr int64_t kE18 = 1000000000000000000;

int64_t WordsAllocated() {
  int fits = 0;
  int64_t v = IntegerWordValue(GetWordsAllocated(), &fits);
  EXPECT_TRUE(fits);
  return v;
}

TEST_F(CountersTest, NormalisationMovesOneUnitPerCounterAndKeepsTheTotal) {
  const struct {
    int64_t normal, temporary, overflows;
    int64_t wantNormal, wantTemporary, wantOverflows;
  } cases[] = {
      {kE18 + 1, 0, 0, 1, 0, 1},
      {kE18 + 1, 5, 0, 1, 5, 1},
      {kE18, 7, 0, kE18, 7, 0},  // exactly one unit is not yet over
      {2 * kE18 + 3, kE18 + 4, 0, kE18 + 3, 4, 2},
      {12, kE18 + 9, 3, 12, 9, 4},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.normal);
    NormalWordCount.store(c.normal);
    TemporaryWordCount.store(c.temporary);
    WordCountOverflows.store(c.overflows);
    int64_t total = WordsAllocated();
    EXPECT_EQ(total, c.normal + c.temporary + c.overflows * kE18);
    NormalizeAllocationCounters();
    EXPECT_EQ(NormalWordCount.load(), c.wantNormal);
    EXPECT_EQ(TemporaryWordCount.load(), c.wantTemporary);
    EXPECT_EQ(WordCountOverflows.load(), c.wantOverflows);
    EXPECT_EQ(WordsAllocated(), total);
  }
}

TEST_F(CountersTest, WordsAllocatedBeyondAMachineWord) {
  NormalWordCount.store(5);
  TemporaryWordCount.store(0);
  WordCountOverflows.store(10);
  DAG total = GetWordsAllocated();
  int fits = 1;
  IntegerWordValue(total, &fits);
  EXPECT_FALSE(fits);
  ASSERT_EQ(DagType(total), INTPOS);
  EXPECT_EQ(int32_t(total[1] >> 32), 1) << "one limb";
  EXPECT_EQ(total[3], 10000000000000000005ull);
}

TEST_F(CountersTest, ExternalChargesRoundUpToWords) {
  const struct {
    int64_t bytes, external, temporary;
  } cases[] = {{9, 2, 2}, {-9, -2, 0}, {0, 0, 0}, {8, 1, 1}, {1, 1, 1}, {-1, -1, 0}, {-16, -2, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    int64_t external = ExternalWordCount.load(), temporary = TemporaryWordCount.load();
    int64_t heap = GetHeapSizeWords();
    ChargeExternalMemory(c.bytes);
    EXPECT_EQ(ExternalWordCount.load() - external, c.external);
    EXPECT_EQ(TemporaryWordCount.load() - temporary, c.temporary);
    EXPECT_EQ(GetHeapSizeWords() - heap, c.external);
  }
  ExternalWordCount.store(0);
  EXPECT_EQ(GetHeapSizeWords(), Memory.CommittedPageCount.load() * kPageWords);
}

TEST(HeapStats, CountFreeSlotsFollowsTheSizeClass) {
  Word slots[3][2] = {};
  slots[0][0] = (Word)slots[1];
  slots[1][0] = (Word)slots[2];
  Word *lists[kSizeClassCount] = {};
  lists[64] = slots[0];  // the 128-word class
  const struct {
    int64_t size, count;
  } cases[] = {{65, 3}, {100, 3}, {128, 3}, {64, 0}, {129, 0}, {513, 0}, {0, 0}, {-4, 0}};
  for (auto &c : cases) EXPECT_EQ(CountFreeSlots(lists, c.size), c.count) << c.size;
}

TEST(HeapStats, FreeMemLayoutListsTheNonEmptySizesInOrder) {
  DAG layout = ListFreeSlotCounts();
  ASSERT_TRUE(IsType(layout, LIST));
  DAG rows = DagOp(layout, 1);
  int64_t last = 0;
  for (Word i = 1; i < DagLength(rows); i++) {
    DAG pair = DagOp(DagOp(rows, i), 1);
    ASSERT_EQ(DagLength(pair), 3u);
    int64_t size = ImmediateValue(DagOp(pair, 1)), count = ImmediateValue(DagOp(pair, 2));
    EXPECT_GT(size, last);
    EXPECT_LE(size, 63);
    EXPECT_GT(count, 0);
    last = size;
  }
}

// In a child process, so that the heap of the thread that started the kernel
// can be replaced by a fresh mode-1 heap before anything allocates from it.
TEST(HeapStats, FreeMemLayoutOfAFreshModeOneHeap) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _ThreadLocalData *state = CurrentThreadState();
    state->SizeClassFreeLists = nullptr;
    state->pageLists = nullptr;
    state->sweptFlags = nullptr;
    InitThreadHeap(0, kInitialThreadHeapPages, 1);
    DAG layout = ListFreeSlotCounts();
    DAG rows = DagOp(layout, 1);
    if (DagLength(rows) != 64) _exit(10);
    for (int64_t size = 1; size <= 63; size++) {
      DAG pair = DagOp(DagOp(rows, Word(size)), 1);
      if (ImmediateValue(DagOp(pair, 1)) != size) _exit(11);
      if (ImmediateValue(DagOp(pair, 2)) != 512 / size) _exit(12);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not 63 rows, 11: a size out of order, 12: a wrong count";
}


// ---- The collector's statistics through kernelopts ----

DAG QueryOption(const char *name, const char *index = nullptr) {
  DAG option = naminstall(name);
  if (index != nullptr)
    option = new3(DagTypeBits(TABLEREF), option, new2(DagTypeBits(EXPSEQ), naminstall(index)));
  return kernelopts(new2(DagTypeBits(EXPSEQ), option), 0);
}

void SetCollectionTimes(double cpu, double real) {
  MutexRegion held(KernelOptionsMutex);
  TotalCollectionCpuTime = cpu;
  TotalCollectionRealTime = real;
}

// The totals come back as they stand, however short: no unit to which they
// are rounded, and the shared zero only for a kernel that never collected.
TEST(HeapStats, GcTotalTimeReadsTheTotalsExactly) {
  double cpu = TotalCollectionCpuTime, real = TotalCollectionRealTime;
  // No collection may add to the totals set here while they are read.
  _ThreadLocalData *state = CurrentThreadState();
  state->suspendDepth++;
  const struct {
    double cpu, real;
  } cases[] = {{2.5e-7, 0.1234567890123}, {1.0 / 3.0, 7.000000000001e-9}, {86400.5, 3.0e-4}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.cpu);
    SetCollectionTimes(c.cpu, c.real);
    DAG total = QueryOption("gctotaltime"), wall = QueryOption("gctotaltime", "real");
    ASSERT_TRUE(IsType(total, FLOAT));
    ASSERT_TRUE(IsType(wall, FLOAT));
    EXPECT_EQ(FloatValue(total), c.cpu);
    EXPECT_EQ(FloatValue(wall), c.real);
  }
  SetCollectionTimes(0.0, 0.0);
  EXPECT_EQ(QueryOption("gctotaltime"), SoftFloatZero);
  EXPECT_EQ(QueryOption("gctotaltime", "real"), SoftFloatZero);
  SetCollectionTimes(cpu, real);
  state->suspendDepth--;

  // A collection's wall-clock time is what the totals gain, to the last bit.
  CollectAndSweep(state);
  state->suspendDepth++;
  EXPECT_GT(TotalCollectionRealTime, real);
  EXPECT_EQ(FloatValue(QueryOption("gctotaltime", "real")), TotalCollectionRealTime);
  EXPECT_EQ(FloatValue(QueryOption("gctotaltime")), TotalCollectionCpuTime);
  state->suspendDepth--;
}

int64_t QueryBytes(const char *name, const char *index = nullptr) {
  int fits = 0;
  int64_t v = IntegerWordValue(QueryOption(name, index), &fits);
  EXPECT_TRUE(fits);
  return v;
}

// bytesalloc is the heap size the status report and the data limit use: the
// committed pages, the free runs among them, and the outside memory charged.
TEST(HeapStats, BytesAllocIsTheHeapSize) {
  ASSERT_GT(FreePageCount.load(), 0) << "free pages are held too";
  for (int64_t charge : {int64_t(0), int64_t(40000), int64_t(-40000)}) {
    SCOPED_TRACE(charge);
    ChargeExternalMemory(charge);
    int64_t words = GetHeapSizeWords();
    int64_t total = QueryBytes("bytesalloc");
    int64_t internal = QueryBytes("bytesalloc", "internal");
    int64_t external = QueryBytes("bytesalloc", "external");
    ASSERT_EQ(GetHeapSizeWords(), words) << "the heap did not change meanwhile";
    EXPECT_EQ(total, 8 * words);
    EXPECT_EQ(internal, Memory.CommittedPageCount.load() * kPageBytes);
    EXPECT_EQ(external, 8 * ExternalWordCount.load());
    EXPECT_EQ(internal + external, total);
  }
}

TEST(HeapStats, ThreadCountsFollowTheThreadTable) {
  int64_t registered = KernelThreadCount.load();
  pthread_mutex_lock(&CollectorMutex);
  int64_t participants = ParticipantCount;
  ParticipantCount += 2;
  pthread_mutex_unlock(&CollectorMutex);
  KernelThreadCount.fetch_add(3);
  DAG threads = QueryOption("numthreads"), active = QueryOption("numactivethreads");
  KernelThreadCount.fetch_sub(3);
  pthread_mutex_lock(&CollectorMutex);
  ParticipantCount = participants;
  pthread_mutex_unlock(&CollectorMutex);
  EXPECT_EQ(ImmediateValue(threads), registered + 3);
  EXPECT_EQ(ImmediateValue(active), participants + 2);
}

}  // namespace
