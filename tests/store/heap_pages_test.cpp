// Heap pages: the block map against a simple model over many regions, address
// and descriptor lookups at the edges of committed memory, page lists, mark
// bytes and the descriptors of large blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "store/heap.h"

namespace {

// Regions of 4 pages of address space each, inside one PROT_NONE reservation
// of the test's own: descriptors at page 0 (capacity 2), pages from page 1,
// one page committed, so [end, end + 4096) is reserved but not committed.
struct FakeRegionSet {
  explicit FakeRegionSet(int n) : count(n), records(size_t(n)) {
    bytes = size_t(n) * 4 * kPageBytes;
    base = (Word)OsReserve(bytes);
    for (int i = 0; i < n; i++) {
      HeapRegion &r = records[size_t(i)];
      Word at = base + Word(i) * 4 * kPageBytes;
      r.descriptors = reinterpret_cast<PageDescriptor *>(at);
      r.capacity = 2;
      r.committed = 1;
      r.firstPage = at + kPageBytes;
      r.end = r.firstPage + kPageBytes;
      r.kind = kGlobalRegion;
    }
  }
  ~FakeRegionSet() { OsRelease(reinterpret_cast<void *>(base), bytes); }
  int count;
  std::vector<HeapRegion> records;
  Word base;
  size_t bytes;
};

TEST(BlockMap, RandomInsertRemoveAgreesWithModel) {
  int64_t realRegions = CheckBlockMap();
  ASSERT_GT(realRegions, 0);
  FakeRegionSet fake(600);
  std::mt19937_64 rng(12345);
  std::vector<int> order(size_t(fake.count));
  for (int i = 0; i < fake.count; i++) order[size_t(i)] = i;
  std::map<Word, HeapRegion *> model;  // firstPage -> region

  auto expectAgreement = [&](int probes) {
    ASSERT_EQ(CheckBlockMap(), realRegions + int64_t(model.size()));
    for (int k = 0; k < probes; k++) {
      int i = int(rng() % size_t(fake.count));
      HeapRegion *r = &fake.records[size_t(i)];
      bool present = model.count(r->firstPage) != 0;
      EXPECT_EQ(FindRegionByAddress(r->firstPage + 8 * (rng() % 512)), present ? r : nullptr);
      EXPECT_EQ(FindRegionByAddress(r->end), nullptr);                    // reserved, not committed
      EXPECT_EQ(FindRegionByAddress(r->firstPage - 1), nullptr);          // the descriptor page
      EXPECT_EQ(FindRegionByDescriptor(r->descriptors + 1), present ? r : nullptr);
      EXPECT_EQ(FindRegionByDescriptor(r->descriptors + 2), nullptr);
    }
  };

  for (int round = 0; round < 3; round++) {
    std::shuffle(order.begin(), order.end(), rng);
    {
      HeapLockRegion held;
      for (int i : order) {
        HeapRegion *r = &fake.records[size_t(i)];
        if (model.count(r->firstPage)) continue;
        BlockMapInsert(r);
        model[r->firstPage] = r;
        if (model.size() % 37 == 0) expectAgreement(20);
      }
    }
    expectAgreement(400);
    std::shuffle(order.begin(), order.end(), rng);
    {
      HeapLockRegion held;
      // Remove all but a random tenth, so the next round inserts into a
      // tree that already holds fake regions.
      for (int i : order) {
        HeapRegion *r = &fake.records[size_t(i)];
        if (rng() % 10 == 0) continue;
        EXPECT_EQ(BlockMapRemove(r), model.erase(r->firstPage) ? 1 : 0);
        if (model.size() % 41 == 0) expectAgreement(20);
      }
    }
    expectAgreement(400);
  }
  HeapLockRegion held;
  for (auto &entry : model) EXPECT_EQ(BlockMapRemove(entry.second), 1);
  EXPECT_EQ(BlockMapRemove(&fake.records[0]), 0);
  EXPECT_EQ(CheckBlockMap(), realRegions);
}

TEST(BlockMap, WalkIsAscendingAndStopsEarly) {
  std::vector<Word> seen;
  EXPECT_EQ(WalkBlockMap(
                [](HeapRegion *r, void *data) {
                  static_cast<std::vector<Word> *>(data)->push_back((Word)r->descriptors);
                  return 1;
                },
                &seen),
            1);
  ASSERT_EQ(int64_t(seen.size()), CheckBlockMap());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ((Word)FirstRegion()->descriptors, seen.front());
  EXPECT_EQ((Word)LastRegion()->descriptors, seen.back());
  int calls = 0;
  EXPECT_EQ(WalkBlockMap([](HeapRegion *, void *data) { return ++*static_cast<int *>(data) < 1 ? 1 : 0; },
                         &calls),
            0);
  EXPECT_EQ(calls, 1);
}

// Emptying the real tree is done in a child process.
TEST(BlockMap, EmptyTreeAndDrain) {
  EXPECT_EXIT(
      {
        int64_t n = CheckBlockMap();
        std::vector<HeapRegion *> drained;
        DrainBlockMap([](HeapRegion *r, void *data) { static_cast<std::vector<HeapRegion *> *>(data)->push_back(r); },
                      &drained);
        bool ascending = std::is_sorted(drained.begin(), drained.end(), [](HeapRegion *a, HeapRegion *b) {
          return a->descriptors < b->descriptors;
        });
        int calls = 0;
        int walked = WalkBlockMap([](HeapRegion *, void *data) { return ++*static_cast<int *>(data), 1; }, &calls);
        bool ok = int64_t(drained.size()) == n && ascending && walked == 1 && calls == 0 &&
                  FirstRegion() == nullptr && LastRegion() == nullptr && CheckBlockMap() == 0;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HeapLookups, CommittedPagesOnly) {
  HeapRegion *m = Memory.MainRegion;
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(IsHeapAddress(reinterpret_cast<void *>(m->firstPage)));
  EXPECT_TRUE(IsHeapAddress(reinterpret_cast<void *>(m->end - 8)));
  EXPECT_FALSE(IsHeapAddress(reinterpret_cast<void *>(m->end)));
  EXPECT_FALSE(IsHeapAddress(reinterpret_cast<void *>(m->end + 5 * kPageBytes)));
  EXPECT_FALSE(IsHeapAddress(m->descriptors));  // the array is not node memory
  EXPECT_EQ(FindPageDescriptor(reinterpret_cast<void *>(m->end)), nullptr);
  // A descriptor in the uncommitted part of the array still belongs to the region.
  ASSERT_LT(m->committed, m->capacity);
  PageDescriptor *beyond = m->descriptors + m->committed + 1;
  EXPECT_EQ(RegionOfDescriptor(beyond), m);
  EXPECT_TRUE(IsPageDescriptorAddress((Word)beyond));
  EXPECT_FALSE(IsPageDescriptorAddress((Word)(m->descriptors + m->capacity)));
  EXPECT_EQ(PageAddressOfDescriptor(m->descriptors + 3), m->firstPage + 3 * kPageBytes);
  EXPECT_EQ(GetPageAddress(m->descriptors + 3, 1), m->firstPage + 3 * kPageBytes);
  EXPECT_EQ(FindPageDescriptor(reinterpret_cast<void *>(m->firstPage + 3 * kPageBytes + 100)), m->descriptors + 3);
  int local = 0;
  EXPECT_FALSE(IsHeapAddress(&local));
  EXPECT_EQ(GetPageDescriptor(&local, 1), nullptr);
  EXPECT_EQ(PageAddressOfDescriptor(reinterpret_cast<PageDescriptor *>(&local)), 0u);
}

TEST(HeapLookups, CountHeapPagesMatchesCommittedCount) {
  EXPECT_EQ(CountHeapPages(), Memory.CommittedPageCount.load());
}

TEST(HeapLock, RaisesSuspendDepthWhileHeld) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t depth = state->suspendDepth;
  {
    HeapLockRegion held;
    EXPECT_EQ(state->suspendDepth, depth + 1);
    EXPECT_FALSE(CollectionMayStart(state));
  }
  EXPECT_EQ(state->suspendDepth, depth);
  state->suspendDepth++;
  LowerSuspendDepthOnError("any", state);
  EXPECT_EQ(state->suspendDepth, depth);
}

TEST(PageLists, PushUnlinkAppend) {
  PageDescriptor d[5] = {};
  PageDescriptor *list = nullptr;
  for (int i = 0; i < 3; i++) PushPageDescriptor(&list, &d[i]);
  EXPECT_EQ(list, &d[2]);
  EXPECT_EQ(d[2].previous, nullptr);
  EXPECT_EQ(d[1].previous, &d[2]);
  UnlinkPageDescriptor(&list, &d[1]);  // middle
  EXPECT_EQ(d[2].next, &d[0]);
  EXPECT_EQ(d[0].previous, &d[2]);
  UnlinkPageDescriptor(&list, &d[2]);  // head
  EXPECT_EQ(list, &d[0]);
  EXPECT_EQ(d[0].previous, nullptr);
  PageDescriptor *other = nullptr;
  PushPageDescriptor(&other, &d[4]);
  PushPageDescriptor(&other, &d[3]);
  AppendPageList(&list, &d[0], other);
  EXPECT_EQ(d[0].next, &d[3]);
  EXPECT_EQ(d[3].previous, &d[0]);
  PageDescriptor *empty = nullptr;
  AppendPageList(&empty, nullptr, list);
  EXPECT_EQ(empty, &d[0]);
  AppendPageList(&empty, &d[4], nullptr);
  EXPECT_EQ(d[4].next, nullptr);
}

// A 3-word slot at byte offset 24 of its page is slot 1.
TEST(MarkBytes, SlotIndexAndStatistics) {
  Word *block = nullptr;
  for (int i = 0; i < 400 && !block; i++) {
    Word *p = AllocWords(3);
    if ((Word)p % kPageBytes == 24) block = p;
  }
  ASSERT_NE(block, nullptr);
  PageDescriptor *d = GetPageDescriptor(block, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size, 3);
  EXPECT_EQ(SlotsPerPage(3), 170);
  EXPECT_EQ(MarkByteAddress((Word)block, d), d->markBytes + 1);
  block[0] = DagTypeBits(LIST) | 3;
  LiveTypeRecord &rec = LiveTypeStatistics[LIST];
  int64_t count = rec.count, words = rec.words;
  EXPECT_EQ(SetMarkByte((Word)block, d), kUnmarked);
  EXPECT_EQ(GetMarkByte((Word)block), kMarked);
  EXPECT_EQ(rec.count - count, 1);
  EXPECT_EQ(rec.words - words, 3);
  EXPECT_EQ(SetMarkByte((Word)block, d), kMarked);  // already marked: nothing added
  EXPECT_EQ(rec.count - count, 1);
  // Type id 63 has no record of its own.
  int64_t zero = LiveTypeStatistics[0].count;
  d->markBytes[1] = kUnmarked;
  block[0] = DagTypeBits(CHECKER_PRIVATE) | 3;
  SetMarkByte((Word)block, d);
  EXPECT_EQ(LiveTypeStatistics[0].count - zero, 1);
  ResetPageMarks(d, 0);
  EXPECT_EQ(GetMarkByte((Word)block), kUnmarked);
  rec.count = count;
  rec.words = words;
  LiveTypeStatistics[0].count = zero;
  LiveTypeStatistics[0].words -= 3;
}

TEST(MarkBytes, FreeSlotsAndSweepMarking) {
  Word *list = nullptr;
  Word *a = AllocWords(5), *b = AllocWords(5);
  PushFreeSlot(&list, a);
  PushFreeSlot(&list, b);
  MarkFreeSlots(list);
  EXPECT_EQ(GetMarkByte((Word)a), kFreeOnList);
  EXPECT_EQ(GetMarkByte((Word)b), kFreeOnList);
  a[0] = b[0] = 0;
  // A list of two descriptors of our own: the heap's pages stay as they are.
  uint8_t marks[2][102];
  memset(marks, kMarked, sizeof marks);
  PageDescriptor d[2] = {};
  PageDescriptor *pages = nullptr;
  for (int i = 0; i < 2; i++) {
    d[i].size = 5;
    d[i].markBytes = marks[i];
    PushPageDescriptor(&pages, &d[i]);
  }
  MarkPageListForSweep(pages, 40);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(d[i].sweepState, 1u);
    EXPECT_EQ(marks[i][39], kUnmarked);
    EXPECT_EQ(marks[i][40], kMarked);
  }
  ResetPageMarks(&d[0], 0);
  EXPECT_EQ(d[0].sweepState, 0u);
  EXPECT_EQ(marks[0][101], kUnmarked);
}

TEST(LargeBlocks, EveryDescriptorAgrees) {
  const int64_t words = 3 * kPageWords - 10;  // 3 pages from the shared heap
  Word *block = AllocWords(words);
  PageDescriptor *first = GetPageDescriptor(block, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((Word)block % kPageBytes, 0u);
  for (int i = 0; i < 3; i++) {
    PageDescriptor *d = first + i;
    EXPECT_EQ(GetPageDescriptor(block + i * kPageWords + 7, 1), d);
    EXPECT_EQ(d->size, 3);
    EXPECT_EQ(d->blockAddress, (Word)block);
    EXPECT_EQ(d->markBytes, first->markBytes);
    EXPECT_EQ(d->owner, CurrentThreadState());
    EXPECT_EQ(GetMarkByte((Word)block + i * kPageBytes), kUnmarked);
  }
  EXPECT_EQ(CurrentThreadState()->pageLists[kLargeBlockList], first);
  EXPECT_EQ(GetBlockCapacity((DAG)block), Word(3 * kPageWords));
  EXPECT_EQ(RegionOfDescriptorLocked(first)->kind, kGlobalRegion);
  EXPECT_TRUE(IsOwnPage(first));
  FreeHeapBlock(block, first, CurrentThreadState());
  EXPECT_FALSE(IsOwnPage(first));  // back in the free runs, no owner
}

}  // namespace

// A mapped region's pages take mark arrays of up to 64 bytes from its mark
// block and larger ones from the process heap, across changes of slot size;
// bytes left behind in the block never show in the next array.
TEST(MarkBytes, ArraysFollowTheSlotSizeBetweenBlockAndProcessHeap) {
  _ThreadLocalData *state = CurrentThreadState();
  PageDescriptor *first = MapThreadLocalRegion(4);
  ASSERT_NE(first, nullptr);
  HeapRegion *r = RegionOfDescriptorLocked(first);
  ASSERT_NE(r, nullptr);
  PageDescriptor *d = first + 2;
  InitPageDescriptor(d, kPageWords, state);
  EXPECT_TRUE(MarksInBlock(r, d->markBytes));
  ResetPageDescriptor(d, 8, state);
  ASSERT_TRUE(MarksInBlock(r, d->markBytes));
  uint8_t *block = d->markBytes;
  memset(block, kMarked, size_t(SlotsPerPage(8)));
  ResetPageDescriptor(d, 16, state);
  EXPECT_EQ(d->markBytes, block);
  for (int i = 0; i < kMarkBytesPerPage; i++) ASSERT_EQ(block[i], kUnmarked) << i;
  block[5] = kMarked;
  ResetPageDescriptor(d, 1, state);  // 512 slots
  EXPECT_FALSE(MarksInBlock(r, d->markBytes));
  EXPECT_EQ(block[5], kUnmarked);
  d->markBytes[511] = kMarked;
  ResetPageDescriptor(d, kPageWords, state);
  EXPECT_FALSE(MarksInBlock(r, d->markBytes));  // the larger array is kept
  EXPECT_EQ(d->markBytes[0], kUnmarked);
  ClearPageDescriptor(d);
  EXPECT_EQ(d->markBytes, nullptr);
  InitPageDescriptor(d, 10, state);
  EXPECT_EQ(d->markBytes, block);
  for (int i = 0; i < kMarkBytesPerPage; i++) ASSERT_EQ(block[i], kUnmarked) << i;
  ClearPageDescriptor(d);
  ReleaseRegion(r, 1);
}

namespace {

// The all-garbage test of a page of slots, for every slot size: any one mark
// byte set (marked, free on a list, free page of an ended thread), wherever it
// lies among the page's bytes, is seen; bytes past the page's slots are not
// its marks.
TEST(MarkBytes, AnyMarkOfAPageIsSeenForEverySlotSize) {
  std::vector<uint8_t> bytes(kPageWords + 64);
  PageDescriptor d;
  memset(&d, 0, sizeof d);
  d.markBytes = bytes.data();
  for (int64_t size = 1; size <= kPageWords; size++) {
    d.size = size;
    int64_t n = SlotsPerPage(size);
    std::fill(bytes.begin(), bytes.end(), kUnmarked);
    for (int64_t i = n; i < int64_t(bytes.size()); i++) bytes[size_t(i)] = kMarked;
    EXPECT_FALSE(PageHasMark(&d)) << size;
    std::fill(bytes.begin() + n, bytes.end(), kUnmarked);
    for (int64_t i = 0; i < n; i++)
      for (uint8_t value : {kMarked, kFreeOnList, kFreeEndedThread}) {
        bytes[size_t(i)] = value;
        EXPECT_TRUE(PageHasMark(&d)) << size << " " << i;
        bytes[size_t(i)] = kUnmarked;
      }
  }
}

}  // namespace
