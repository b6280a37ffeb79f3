// The simplification table: equal nodes built in different orders find one
// shared copy, from one thread and from several at once; growth from 32,768 to
// 65,536 slots keeps every entry; the weak prune drops dead entries from every
// block of a chain and keeps the live ones reachable from their home; distinct
// nodes of one hash never make it grow; a new HFLOAT finds its one copy by
// the occupancy map.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "platform/platform.h"
#include "simplify/simplify.h"
#include "store/heap.h"
#include "store/shared_copy.h"

namespace {

constexpr Word kSumBits = DagTypeBits(SUM);
constexpr Word kProdBits = DagTypeBits(PROD);
constexpr Word kSeqBits = DagTypeBits(EXPSEQ);

DAG Name(const char *text) { return naminstall(text); }

DAG Sum2(DAG a, DAG ca, DAG b, DAG cb) { return new5(kSumBits, a, ca, b, cb); }

// A distinct small node for every i.
DAG Numbered(int64_t i) { return new3(kSeqBits, ImmediateInt(i), ImmediateInt(7)); }

// The hash of a node whose word 1 holds an immediate h: h itself, so that a
// test can choose each entry's home slot.
uint64_t ChosenHash(DAG x) { return Word(ImmediateValue(DagOp(x, 1))); }
DAG WithHash(uint64_t h, int64_t id) { return new3(kSeqBits, ImmediateInt(int64_t(h)), ImmediateInt(id)); }

// A test's own table is no root of the collector: while the test runs, a
// mark hook keeps its blocks as the collector keeps those of the kernel's
// table, since a collection may come at any allocation (at every few under the
// collection-stress mode).
UniqueDagTable *HeldTable = nullptr;
void MarkHeldTableBlocks() {
  if (HeldTable == nullptr) return;
  for (Word *b = HeldTable->block.load(); b != nullptr; b = reinterpret_cast<Word *>(b[1]))
    MarkDag(b, CurrentMarkStack());
}

struct TableFixture : ::testing::Test {
  UniqueDagTable table;
  int64_t savedEnhanced = 0;
  void SetUp() override {
    static bool added = AddMarkHook(MarkHeldTableBlocks) == 1;
    ASSERT_TRUE(added);
    savedEnhanced = KernelOptions.enhancedExternals;
    KernelOptions.enhancedExternals = 1;
  }
  void TearDown() override {
    HeldTable = nullptr;
    KernelOptions.enhancedExternals = savedEnhanced;
  }
  void Make(int k, UniqueDagHashFunction hash = HashDag) {
    InitSimplificationTable(&table, k, hash, DagsEqualOnThisThread);
    HeldTable = &table;
    ASSERT_EQ(UniqueDagTableSlots(&table), int64_t(1) << k);
  }
};

TEST_F(TableFixture, EqualNodesBuiltInDifferentOrdersAreOneNode) {
  Make(10);
  DAG x = Name("x"), y = Name("y");
  struct Case {
    DAG first, second;
  } cases[] = {
      {Sum2(x, ImmediateInt(1), y, ImmediateInt(2)), Sum2(y, ImmediateInt(2), x, ImmediateInt(1))},
      {new5(kProdBits, x, ImmediateInt(3), y, ImmediateInt(1)), new5(kProdBits, y, ImmediateInt(1), x, ImmediateInt(3))},
      {new4(DagTypeBits(FUNCTION), Name("f"), x, nullptr), new4(DagTypeBits(FUNCTION), Name("f"), x, nullptr)},
  };
  for (const Case &c : cases) {
    ASSERT_NE(c.first, c.second);
    EXPECT_EQ(FindUniqueDag(&table, c.second, 0), nullptr);
    EXPECT_EQ(FindOrAddUniqueDag(&table, c.first, 0), c.first);
    EXPECT_EQ(FindOrAddUniqueDag(&table, c.second, 0), c.first);
    EXPECT_EQ(FindUniqueDag(&table, c.second, 0), c.first);
    EXPECT_EQ(FindUniqueDag(&table, c.second, HashDag(c.second)), c.first);
  }
  // Sums that differ in one coefficient stay apart.
  DAG other = Sum2(x, ImmediateInt(1), y, ImmediateInt(3));
  EXPECT_EQ(FindOrAddUniqueDag(&table, other, 0), other);
  EXPECT_EQ(CountUniqueDagEntries(&table), 4);
}

TEST_F(TableFixture, GrowsFrom32768To65536SlotsKeepingEveryEntry) {
  Make(15);
  constexpr int kNodes = 40000;
  DAG keep = newl2(kNodes + 1, kSeqBits);  // holds the nodes for the collector
  for (int i = 0; i < kNodes; i++) {
    DagOp(keep, i + 1) = Numbered(i);
    ASSERT_EQ(FindOrAddUniqueDag(&table, DagOp(keep, i + 1), 0), DagOp(keep, i + 1));
  }
  EXPECT_EQ(UniqueDagTableSlots(&table), 65536);
  EXPECT_EQ(CountUniqueDagEntries(&table), kNodes);
  for (int i = 0; i < kNodes; i++) {
    DAG again = Numbered(i);
    ASSERT_EQ(FindUniqueDag(&table, again, 0), DagOp(keep, i + 1)) << i;
    ASSERT_EQ(FindOrAddUniqueDag(&table, again, 0), DagOp(keep, i + 1)) << i;
  }
  EXPECT_EQ(CountUniqueDagEntries(&table), kNodes);
}

// Eight threads insert equal nodes, each building its own copies in its own
// order, into a table small enough to grow (and migrate) while they race.
TEST_F(TableFixture, ThreadsInsertingEqualNodesGetOneCopy) {
  Make(12);
  constexpr int kThreads = 8;
  constexpr int kNodes = 12000;
  // Per-thread answer sequences, held from this stack so the collector sees them.
  DAG answers[kThreads];
  for (DAG &a : answers) a = newl2(kNodes + 1, kSeqBits);
  SetMultithreadedMode(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      Word stackBase = 0;
      _ThreadLocalData *state = NewThreadLocalData();
      InitKernelThreadLocalData(state, &stackBase, 1, 0, 0);
      for (int k = 0; k < kNodes; k++) {
        int i = (t % 2 == 0) ? (k + t * 1500) % kNodes : kNodes - 1 - (k + t * 977) % kNodes;
        DagOp(answers[t], i + 1) = FindOrAddUniqueDag(&table, Numbered(i), 0);
      }
      ReleaseThreadLocalTables(state, 0);
      FreeThreadLocalData(state);
    });
  }
  for (std::thread &th : threads) th.join();
  SetMultithreadedMode(0);
  std::set<DAG> distinct;
  for (int i = 0; i < kNodes; i++) {
    for (int t = 1; t < kThreads; t++) ASSERT_EQ(DagOp(answers[t], i + 1), DagOp(answers[0], i + 1)) << i << " thread " << t;
    distinct.insert(DagOp(answers[0], i + 1));
    ASSERT_EQ(FindUniqueDag(&table, Numbered(i), 0), DagOp(answers[0], i + 1));
  }
  EXPECT_EQ(distinct.size(), size_t(kNodes));
  EXPECT_EQ(CountUniqueDagEntries(&table), kNodes);
  EXPECT_GE(UniqueDagTableSlots(&table), 16384);
}

// The sums themselves, built in both orders from several threads at once.
TEST_F(TableFixture, ThreadsInsertingEqualSumsInBothOrders) {
  Make(12);
  constexpr int kThreads = 8;
  constexpr int kSums = 3000;
  DAG names = newl2(kSums + 1, kSeqBits);
  for (int i = 0; i < kSums; i++) DagOp(names, i + 1) = Name(("s" + std::to_string(i)).c_str());
  // Per-thread answer sequences, held from this stack so the collector sees them.
  DAG answers[kThreads];
  for (DAG &a : answers) a = newl2(kSums + 1, kSeqBits);
  SetMultithreadedMode(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      Word stackBase = 0;
      _ThreadLocalData *state = NewThreadLocalData();
      InitKernelThreadLocalData(state, &stackBase, 1, 0, 0);
      for (int i = 0; i < kSums; i++) {
        DAG a = DagOp(names, i + 1), b = Name("w");
        DAG sum = (t % 2 == 0) ? Sum2(a, ImmediateInt(1), b, ImmediateInt(1)) : Sum2(b, ImmediateInt(1), a, ImmediateInt(1));
        DagOp(answers[t], i + 1) = FindOrAddUniqueDag(&table, sum, 0);
      }
      ReleaseThreadLocalTables(state, 0);
      FreeThreadLocalData(state);
    });
  }
  for (std::thread &th : threads) th.join();
  SetMultithreadedMode(0);
  for (int i = 0; i < kSums; i++)
    for (int t = 1; t < kThreads; t++) ASSERT_EQ(DagOp(answers[t], i + 1), DagOp(answers[0], i + 1)) << i << " thread " << t;
  EXPECT_EQ(CountUniqueDagEntries(&table), kSums);
}

// The prune's liveness in these tests: every node but the ones listed dead.
std::set<DAG> DeadNodes;
int IsLiveUnlessListed(DAG x) { return DeadNodes.count(x) == 0; }

TEST_F(TableFixture, PruneDropsDeadEntriesAndKeepsTheRestReachable) {
  Make(10);
  constexpr int kNodes = 600;
  DAG keep = newl2(kNodes + 1, kSeqBits);
  for (int i = 0; i < kNodes; i++) {
    DagOp(keep, i + 1) = Numbered(i);
    FindOrAddUniqueDag(&table, DagOp(keep, i + 1), 0);
  }
  DeadNodes.clear();
  for (int i = 0; i < kNodes; i += 3) DeadNodes.insert(DagOp(keep, i + 1));
  // A node waiting for its finaliser counts as dead too.
  DagOp(keep, 2)[0] |= HeaderBit(48);
  PruneUniqueDagTable(&table, IsLiveUnlessListed);
  for (int i = 0; i < kNodes; i++) {
    bool dead = i % 3 == 0 || i == 1;
    EXPECT_EQ(FindUniqueDag(&table, Numbered(i), 0), dead ? nullptr : DagOp(keep, i + 1)) << i;
  }
  // An equal node built after its shared copy died becomes the new copy.
  DAG fresh = Numbered(0);
  EXPECT_EQ(FindOrAddUniqueDag(&table, fresh, 0), fresh);
  DagOp(keep, 2)[0] &= ~HeaderBit(48);
  DeadNodes.clear();
}

TEST_F(TableFixture, EntriesThatWrappedRoundTheEndSurviveThePrune) {
  Make(10, ChosenHash);
  const uint64_t end = 1023;
  DAG a = WithHash(end, 1), b = WithHash(end, 2), c = WithHash(end, 3), d = WithHash(end - 1, 4);
  for (DAG x : {d, a, b, c}) ASSERT_EQ(FindOrAddUniqueDag(&table, x, 0), x);
  // d sits at 1022, a at 1023, b and c wrapped to slots 0 and 1.
  for (int killed = 0; killed < 2; killed++) {
    DeadNodes.clear();
    DeadNodes.insert(killed == 0 ? a : d);
    PruneUniqueDagTable(&table, IsLiveUnlessListed);
    for (DAG x : {a, b, c, d}) {
      bool dead = DeadNodes.count(x) != 0 || (killed == 1 && x == a);
      EXPECT_EQ(FindUniqueDag(&table, WithHash(ChosenHash(x), ImmediateValue(DagOp(x, 2))), 0), dead ? nullptr : x);
    }
  }
  EXPECT_EQ(CountUniqueDagEntries(&table), 2);
  DeadNodes.clear();
}

// A collection during a migration sees a chain of two blocks: entries of
// both die with their nodes, and lookups through the chain still find the
// live ones.
TEST_F(TableFixture, PruneReachesEveryBlockOfAMigrationChain) {
  Make(6, ChosenHash);
  UniqueDagTable larger;
  InitSimplificationTable(&larger, 7, ChosenHash, DagsEqualOnThisThread);
  DAG inOld[4], inNew[4];
  for (int i = 0; i < 4; i++) {
    inOld[i] = WithHash(10 + i, i);
    inNew[i] = WithHash(40 + i, 100 + i);
    FindOrAddUniqueDag(&table, inOld[i], 0);
    FindOrAddUniqueDag(&larger, inNew[i], 0);
  }
  // Link the larger block behind the current one, as a migration does.
  Word *oldBlock = table.block.load();
  oldBlock[1] = (Word)larger.block.load();
  DeadNodes.clear();
  DeadNodes.insert(inOld[1]);
  DeadNodes.insert(inNew[2]);
  PruneUniqueDagTable(&table, IsLiveUnlessListed);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(FindUniqueDag(&table, WithHash(10 + i, i), 0), i == 1 ? nullptr : inOld[i]) << i;
    EXPECT_EQ(FindUniqueDag(&table, WithHash(40 + i, 100 + i), 0), i == 2 ? nullptr : inNew[i]) << i;
  }
  oldBlock[1] = 0;
  DeadNodes.clear();
}

// A table of 1,024 slots is pruned in four partitions of 256: a probe run
// that crosses from one partition into the next loses entries on both sides,
// and the entries past the boundary are set aside and placed again from their
// home, which lies in the partition before.
TEST_F(TableFixture, RunsCrossingAPartitionBoundaryStayReachable) {
  Make(10, ChosenHash);
  DAG run[10];
  for (int i = 0; i < 10; i++) {
    run[i] = WithHash(250, i);  // slots 250 to 259
    ASSERT_EQ(FindOrAddUniqueDag(&table, run[i], 0), run[i]);
  }
  DeadNodes.clear();
  for (int i : {0, 3, 7}) DeadNodes.insert(run[i]);
  PruneUniqueDagTable(&table, IsLiveUnlessListed);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(FindUniqueDag(&table, WithHash(250, i), 0), DeadNodes.count(run[i]) ? nullptr : run[i]) << i;
  EXPECT_EQ(CountUniqueDagEntries(&table), 7);
  // Insertion's probe run finds every survivor too: none is added twice.
  for (int i = 0; i < 10; i++)
    if (!DeadNodes.count(run[i])) {
      EXPECT_EQ(FindOrAddUniqueDag(&table, WithHash(250, i), 0), run[i]) << i;
    }
  EXPECT_EQ(CountUniqueDagEntries(&table), 7);
  DeadNodes.clear();
}

// The collector's own prune, shared out over its pool and judging by the
// mark bytes, on a table of the test's own.
// Every 37th node is a block of a mapping of its own, so that the prune meets
// nodes outside the region the heap's last lookup found, and back again.
TEST_F(TableFixture, TheCollectorsPruneDropsUnmarkedNodesOnly) {
  Make(10, ChosenHash);
  _ThreadLocalData *state = CurrentThreadState();
  state->suspendDepth++;  // the mark bytes set below must stay as they are
  constexpr int kNodes = 300;
  constexpr Word kLargeWords = Word(kLargeMappingPages) * kPageWords;
  auto withHash = [](uint64_t h, int i) {
    if (i % 37 != 0) return WithHash(h, i);
    DAG x = newl2(kLargeWords, kSeqBits);
    DagOp(x, 1) = ImmediateInt(int64_t(h));
    DagOp(x, 2) = ImmediateInt(i);
    for (Word j = 3; j < kLargeWords; j++) DagOp(x, j) = ImmediateInt(0);
    return x;
  };
  DAG keep = newl2(kNodes + 1, kSeqBits);
  // The mark bytes are given back afterwards: the sweep reads them.
  std::vector<uint8_t> saved(kNodes);
  auto markByte = [](DAG x) { return MarkByteAddress((Word)x, FindPageDescriptor(x)); };
  for (int i = 0; i < kNodes; i++) {
    DAG x = withHash(uint64_t(i * 7) % 1024, i);
    DagOp(keep, i + 1) = x;
    ASSERT_EQ(FindOrAddUniqueDag(&table, x, 0), x);
    saved[i] = *markByte(x);
    *markByte(x) = i % 4 == 0 ? kUnmarked : kMarked;
  }
  PruneSimplificationTable(&table, nullptr);
  for (int i = 0; i < kNodes; i++) *markByte(DagOp(keep, i + 1)) = saved[i];
  for (int i = 0; i < kNodes; i++) {
    DAG x = DagOp(keep, i + 1);
    EXPECT_EQ(FindUniqueDag(&table, withHash(ChosenHash(x), i), 0), i % 4 == 0 ? nullptr : x) << i;
  }
  EXPECT_EQ(CountUniqueDagEntries(&table), kNodes - kNodes / 4);
  EXPECT_NE(GetMarkByte((Word)table.block.load()), kUnmarked);  // the block itself survives
  state->suspendDepth--;
}

// The collector's prune tells every entry of a page none of whose slots is
// marked dead at once, from a summary of the pages; on a page with one mark
// only the marked node survives, and its neighbours go by their own bytes.
TEST_F(TableFixture, TheCollectorsPruneDropsTheNodesOfPagesWithoutMarks) {
  Make(10, ChosenHash);
  _ThreadLocalData *state = CurrentThreadState();
  state->suspendDepth++;  // the mark bytes set below must stay as they are
  constexpr int kNodes = 700;  // 3-word slots: more than four pages
  DAG keep = newl2(kNodes + 1, kSeqBits);
  for (int i = 0; i < kNodes; i++) {
    DAG x = WithHash(uint64_t(i * 3) % 1024, i);
    DagOp(keep, i + 1) = x;
    ASSERT_EQ(FindOrAddUniqueDag(&table, x, 0), x);
  }
  // Every mark byte of the nodes' pages is cleared (and given back
  // afterwards: the sweep reads them); then node 350 alone is marked.
  std::vector<std::pair<PageDescriptor *, std::vector<uint8_t>>> saved;
  for (int i = 0; i < kNodes; i++) {
    PageDescriptor *d = FindPageDescriptor(DagOp(keep, i + 1));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->blockAddress, Word(0));
    bool seen = false;
    for (auto &p : saved) seen = seen || p.first == d;
    if (seen) continue;
    int64_t n = SlotsPerPage(d->size);
    saved.push_back({d, std::vector<uint8_t>(d->markBytes, d->markBytes + n)});
    memset(d->markBytes, kUnmarked, size_t(n));
  }
  ASSERT_GE(saved.size(), size_t(4));
  constexpr int kLive = 350;
  DAG live = DagOp(keep, kLive + 1);
  *MarkByteAddress((Word)live, FindPageDescriptor(live)) = kMarked;
  PruneSimplificationTable(&table, nullptr);
  for (auto &p : saved) memcpy(p.first->markBytes, p.second.data(), p.second.size());
  for (int i = 0; i < kNodes; i++) {
    DAG x = DagOp(keep, i + 1);
    EXPECT_EQ(FindUniqueDag(&table, WithHash(ChosenHash(x), i), 0), i == kLive ? x : nullptr) << i;
  }
  EXPECT_EQ(CountUniqueDagEntries(&table), 1);
  state->suspendDepth--;
}

// The collector's prune over nodes of more regions than its page summary
// holds: each region of the test's own (entered in the block map) has a page
// of 4-word slots, with one marked and one unmarked node, and a large block
// of two pages, marked in every other region. Whatever the region, the
// marked nodes stay and the others go.
TEST_F(TableFixture, TheCollectorsPruneTellsTheNodesOfEveryRegion) {
  Make(10, ChosenHash);
  _ThreadLocalData *state = CurrentThreadState();
  state->suspendDepth++;  // the fake regions must not meet a collection
  constexpr int kRegions = 40;
  constexpr size_t kRegionBytes = 4 * kPageBytes;  // descriptors, then 3 pages
  Word base = (Word)OsReserve(kRegions * kRegionBytes);
  ASSERT_NE(base, Word(0));
  ASSERT_EQ(OsCommit(reinterpret_cast<void *>(base), kRegions * kRegionBytes), 1);
  std::vector<HeapRegion> regions(kRegions);
  std::vector<uint8_t> marks(kRegions * 256);
  struct Entry {
    DAG node;
    bool live;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < kRegions; i++) {
    Word at = base + Word(i) * kRegionBytes;
    HeapRegion &r = regions[size_t(i)];
    memset(&r, 0, sizeof r);
    r.descriptors = reinterpret_cast<PageDescriptor *>(at);
    r.capacity = 3;
    r.committed = 3;
    r.firstPage = at + kPageBytes;
    r.end = r.firstPage + 3 * kPageBytes;
    r.kind = kGlobalRegion;
    uint8_t *slotMarks = &marks[size_t(i) * 256], *blockMark = slotMarks + 128;
    PageDescriptor *d = r.descriptors;
    d[0].size = 4;
    d[0].markBytes = slotMarks;
    for (int k = 1; k <= 2; k++) {
      d[k].size = 2;
      d[k].blockAddress = r.firstPage + kPageBytes;
      d[k].markBytes = blockMark;
    }
    // Slot 1 marked, slot 5 not, the large block marked in even regions.
    Word *page = reinterpret_cast<Word *>(r.firstPage);
    Word *at3[] = {page + 4, page + 20, page + kPageWords};
    bool live[] = {true, false, i % 2 == 0};
    slotMarks[1] = kMarked;
    *blockMark = live[2] ? kMarked : kUnmarked;
    for (int k = 0; k < 3; k++) {
      memcpy(at3[k], WithHash(uint64_t(i * 3 + k), i * 3 + k), 3 * sizeof(Word));
      entries.push_back({reinterpret_cast<DAG>(at3[k]), live[k]});
    }
  }
  {
    HeapLockRegion held;
    for (HeapRegion &r : regions) BlockMapInsert(&r);
  }
  for (const Entry &e : entries) ASSERT_EQ(FindOrAddUniqueDag(&table, e.node, 0), e.node);
  PruneSimplificationTable(&table, nullptr);
  {
    HeapLockRegion held;
    for (HeapRegion &r : regions) EXPECT_EQ(BlockMapRemove(&r), 1);
  }
  int64_t kept = 0;
  for (size_t k = 0; k < entries.size(); k++) {
    EXPECT_EQ(FindUniqueDag(&table, entries[k].node, 0), entries[k].live ? entries[k].node : nullptr) << k;
    kept += entries[k].live;
  }
  EXPECT_EQ(CountUniqueDagEntries(&table), kept);
  // The table's block still names the fake nodes: emptied before they go.
  Word *block = table.block.load();
  for (Word j = 0; j < Word(1) << 10; j++) block[3 + 2 * j] = block[4 + 2 * j] = 0;
  OsRelease(reinterpret_cast<void *>(base), kRegions * kRegionBytes);
  state->suspendDepth--;
}

// Distinct nodes of one hash fill one probe run in a block of any size, so
// growing can never place one more of them: the insertion that finds its run
// full of its own hash raises an error, and the table stays as large as it was.
TEST_F(TableFixture, DistinctNodesOfOneHashDoNotGrowTheTable) {
  Make(10, ChosenHash);
  constexpr int kRun = 128;  // the probe limit
  constexpr uint64_t kHome = 1000;  // the run wraps round the end of the table
  DAG keep = newl2(kRun + 2, kSeqBits);
  for (int i = 0; i < kRun; i++) {
    DagOp(keep, i + 1) = WithHash(kHome, i);
    ASSERT_EQ(FindOrAddUniqueDag(&table, DagOp(keep, i + 1), 0), DagOp(keep, i + 1)) << i;
  }
  EXPECT_EQ(UniqueDagTableSlots(&table), 1024);
  for (int attempt = 0; attempt < 3; attempt++) {
    DagOp(keep, kRun + 1) = WithHash(kHome, kRun + attempt);
    EXPECT_EQ(RunTrapped([&] { FindOrAddUniqueDag(&table, DagOp(keep, kRun + 1), 0); }), kJumpError) << attempt;
    EXPECT_EQ(UniqueDagTableSlots(&table), 1024) << attempt;
  }
  // The stored nodes are all still answered, and other hashes still go in.
  for (int i = 0; i < kRun; i++) ASSERT_EQ(FindOrAddUniqueDag(&table, WithHash(kHome, i), 0), DagOp(keep, i + 1)) << i;
  DAG elsewhere = WithHash(10, 1);
  EXPECT_EQ(FindOrAddUniqueDag(&table, elsewhere, 0), elsewhere);
  EXPECT_EQ(CountUniqueDagEntries(&table), kRun + 1);
}

// For a test that sets slot words by hand: one kernel thread (the table's
// slots are claimed by plain stores) and no collection (a growth is then no
// collection's choice) for the scope.
struct OneThreadNoCollection {
  int savedMode = MultithreadedMode;
  _ThreadLocalData *state = CurrentThreadState();
  OneThreadNoCollection() {
    SetMultithreadedMode(0);
    state->suspendDepth++;
  }
  ~OneThreadNoCollection() {
    state->suspendDepth--;
    SetMultithreadedMode(savedMode);
  }
};

// A migration that could not finish leaves the current block with retired
// slots (hash word 0, node word 1). While one kernel thread runs, slots are
// claimed by plain stores; a retired slot is not free for them: the insertion
// goes on as the probe would, growing the table, and the retired slot stays.
TEST_F(TableFixture, ARetiredSlotIsNotClaimedWhileOneThreadRuns) {
  using namespace table_layout;
  constexpr Word kRetired = 1;
  OneThreadNoCollection scope;
  // The test table's insertion, from its home slot.
  Make(10, ChosenHash);
  Word *first = table.block.load();
  constexpr uint64_t h = 77;
  *SlotNode(first, h) = kRetired;
  DAG x = WithHash(h, 1);
  EXPECT_EQ(FindOrAddUniqueDag(&table, x, 0), x);
  EXPECT_EQ(*SlotNode(first, h), kRetired);
  EXPECT_EQ(UniqueDagTableSlots(&table), 2048);
  EXPECT_EQ(FindUniqueDag(&table, WithHash(h, 1), 0), x);
  // The kernel's table, through the simplifier's entry of a new node.
  Word *kernelBlock = SimplificationTable.block.load();
  Word slots = BlockSlots(kernelBlock), home = 0;
  while (*SlotHash(kernelBlock, home) != 0 || *SlotNode(kernelBlock, home) != 0) home++;
  ASSERT_LT(home, slots);
  uint64_t kernelHash = home + slots * 0x5bd1e995;
  *SlotNode(kernelBlock, home) = kRetired;
  DAG y = WithHash(kernelHash, 2);
  EXPECT_EQ(EnterSharedCopyNew(y, kSimplifiedBit, kernelHash), y);
  EXPECT_EQ(*SlotNode(kernelBlock, home), kRetired);
  EXPECT_EQ(UniqueDagTableSlots(&SimplificationTable), int64_t(2 * slots));
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, y, kernelHash), y);
  // A home of another hash, then a retired slot: the probe ends there too.
  kernelBlock = SimplificationTable.block.load();
  slots = BlockSlots(kernelBlock);
  home = 0;
  while (*SlotHash(kernelBlock, home) != 0 || *SlotNode(kernelBlock, home) != 0 ||
         *SlotHash(kernelBlock, home + 1) != 0 || *SlotNode(kernelBlock, home + 1) != 0)
    home++;
  ASSERT_LT(home + 1, slots);
  uint64_t otherHash = home + slots * 0x1b873593, nextHash = home + slots * 0x5bd1e995;
  DAG other = WithHash(otherHash, 3), z = WithHash(nextHash, 4);
  *SlotHash(kernelBlock, home) = otherHash;
  *SlotNode(kernelBlock, home) = (Word)other;
  *SlotNode(kernelBlock, home + 1) = kRetired;
  EXPECT_EQ(EnterSharedCopyNew(z, kSimplifiedBit, nextHash), z);
  EXPECT_EQ(*SlotNode(kernelBlock, home + 1), kRetired);
  EXPECT_EQ(UniqueDagTableSlots(&SimplificationTable), int64_t(2 * slots));
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, z, nextHash), z);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, other, otherHash), other);
}

// A new list of words whose item sequence finds its home slot taken by
// another hash (the sequence takes the slot after it) or retired (the whole
// probe decides, past it): both nodes are found afterwards, and an equal list
// built afresh is answered the stored one, holding the stored sequence.
TEST_F(TableFixture, ANewListOfWordsPastATakenOrRetiredHome) {
  using namespace table_layout;
  constexpr Word kRetired = 1;
  OneThreadNoCollection scope;
  _ThreadLocalData *state = scope.state;
  auto items = [](int64_t seed) { return new4(kSeqBits, ImmediateInt(seed), ImmediateInt(5), ImmediateInt(-7)); };
  int64_t seed = 1000003;
  for (bool retired : {false, true}) {
    SCOPED_TRACE(retired ? "retired home" : "home of another hash");
    Word *block = SimplificationTable.block.load();
    Word mask = BlockSlots(block) - 1, home = 0;
    uint64_t h = 0;
    for (;; seed++) {
      h = HashDag(items(seed));
      home = h & mask;
      if (home != mask && *SlotHash(block, home) == 0 && *SlotNode(block, home) == 0 &&
          *SlotHash(block, home + 1) == 0 && *SlotNode(block, home + 1) == 0)
        break;
    }
    DAG other = WithHash(h + mask + 1, 9);
    if (retired) {
      *SlotNode(block, home) = kRetired;
    } else {
      *SlotHash(block, home) = h + mask + 1;
      *SlotNode(block, home) = (Word)other;
    }
    DAG sequence = items(seed);
    DAG list = new2(DagTypeBits(LIST), sequence);
    EXPECT_EQ(SimplifyNewListOfWords(list, state), list);
    EXPECT_EQ(DagOp(list, 1), sequence);
    EXPECT_TRUE(IsSimplified(list) && IsSimplified(sequence));
    if (retired) {
      EXPECT_EQ(*SlotNode(block, home), kRetired);
    } else {
      EXPECT_EQ(*SlotHash(block, home + 1), h);
      EXPECT_EQ(*SlotNode(block, home + 1), (Word)sequence);
    }
    EXPECT_EQ(FindUniqueDag(&SimplificationTable, items(seed), 0), sequence);
    EXPECT_EQ(FindUniqueDag(&SimplificationTable, new2(DagTypeBits(LIST), sequence), 0), list);
    DAG again = new2(DagTypeBits(LIST), items(seed));
    EXPECT_EQ(SimplifyNewListOfWords(again, state), list);
    EXPECT_EQ(DagOp(list, 1), sequence);
    seed++;
  }
}

// A new list of words whose item sequence's home is the block's last slot,
// taken by another hash, wraps round to slot 0; one whose home holds a node
// of the same hash that is not equal goes past it. The hash words stored are
// XXH64 of the nodes' operand words seeded with their types.
TEST_F(TableFixture, ANewListOfWordsWrapsRoundAndPassesACollision) {
  using namespace table_layout;
  OneThreadNoCollection scope;
  _ThreadLocalData *state = scope.state;
  auto items = [](int64_t seed) { return new4(kSeqBits, ImmediateInt(seed), ImmediateInt(-3), ImmediateInt(8)); };
  auto itemsHash = [](int64_t seed) {
    Word words[3] = {(Word)ImmediateInt(seed), (Word)ImmediateInt(-3), (Word)ImmediateInt(8)};
    uint64_t h = XXH64(words, sizeof words, EXPSEQ);
    return h == 0 ? uint64_t(1) : h;
  };
  Word *block = SimplificationTable.block.load();
  Word mask = BlockSlots(block) - 1;
  for (bool wrap : {false, true}) {
    SCOPED_TRACE(wrap ? "home at the last slot" : "home holding an unequal node of the same hash");
    // The wrap needs the last slot and slot 0 free; whether they are depends
    // on where the nodes made so far happened to land (some hashes follow
    // addresses), and no seed can change that.
    if (wrap && (*SlotHash(block, mask) != 0 || *SlotNode(block, mask) != 0 || *SlotHash(block, 0) != 0 ||
                 *SlotNode(block, 0) != 0))
      GTEST_SKIP() << "the block's last slot or its first is taken in this process";
    int64_t seed = 5000011;
    for (;; seed++) {
      Word home = itemsHash(seed) & mask;
      Word next = (home + 1) & mask;
      if ((!wrap || home == mask) && (wrap || home != mask) && *SlotHash(block, home) == 0 &&
          *SlotNode(block, home) == 0 && *SlotHash(block, next) == 0 && *SlotNode(block, next) == 0)
        break;
    }
    uint64_t h = itemsHash(seed);
    Word home = h & mask, next = (home + 1) & mask;
    DAG other = WithHash(wrap ? h + mask + 1 : h, 11);
    *SlotHash(block, home) = wrap ? h + mask + 1 : h;
    *SlotNode(block, home) = (Word)other;
    DAG sequence = items(seed);
    DAG list = new2(DagTypeBits(LIST), sequence);
    EXPECT_EQ(SimplifyNewListOfWords(list, state), list);
    ASSERT_EQ(SimplificationTable.block.load(), block);
    EXPECT_EQ(*SlotNode(block, home), (Word)other);
    EXPECT_EQ(*SlotHash(block, next), h);
    EXPECT_EQ(*SlotNode(block, next), (Word)sequence);
    Word listWord = (Word)sequence;
    uint64_t listHash = XXH64(&listWord, sizeof listWord, LIST);
    EXPECT_EQ(FindUniqueDag(&SimplificationTable, new2(DagTypeBits(LIST), sequence), listHash), list);
    Word at = listHash & mask;
    while (*SlotNode(block, at) != (Word)list && *SlotHash(block, at) != 0) at = (at + 1) & mask;
    EXPECT_EQ(*SlotHash(block, at), listHash == 0 ? 1 : listHash);
    EXPECT_EQ(FindUniqueDag(&SimplificationTable, items(seed), 0), sequence);
    EXPECT_EQ(SimplifyNewListOfWords(new2(DagTypeBits(LIST), items(seed)), state), list);
  }
}

// While one kernel thread runs, the slots a collection's prune keeps are
// known taken afterwards without being read: new nodes whose homes are those
// slots go past them, as the probe does, and the kept entries stay found. A
// new list of words takes the first free slot from its home, past a node of
// its own hash that is not equal and a node of another hash.
TEST_F(TableFixture, NodesEnteredAfterACollectionPassTheEntriesItKept) {
  using namespace table_layout;
  int savedMode = MultithreadedMode;
  SetMultithreadedMode(0);
  _ThreadLocalData *state = CurrentThreadState();
  CollectionRequest(state);
  Word *block = SimplificationTable.block.load();
  ASSERT_TRUE(IsMapped(block));
  Word slots = BlockSlots(block), mask = slots - 1;
  // Three free slots from a home, within one word of the map.
  auto freeRun = [&](Word home) {
    return home + 3 < slots && (home & 63) < 61 && !IsSlotTaken(home) && !IsSlotTaken(home + 1) &&
           !IsSlotTaken(home + 2);
  };
  Word home = 64;
  while (!freeRun(home)) home++;
  uint64_t hashA = home + slots * 0x5bd1e995, hashB = home + slots * 0x1b873593, hashC = home + slots * 0x2545f491;
  DAG a = WithHash(hashA, 1), b = WithHash(hashB, 2);
  ASSERT_EQ(EnterSharedCopyNew(a, kSimplifiedBit, hashA), a);
  ASSERT_EQ(EnterSharedCopyNew(b, kSimplifiedBit, hashB), b);
  CollectionRequest(state);  // a and b are kept: this frame holds them
  ASSERT_EQ(SimplificationTable.block.load(), block);
  ASSERT_TRUE(IsMapped(block));
  DAG c = WithHash(hashC, 3);
  EXPECT_EQ(EnterSharedCopyNew(c, kSimplifiedBit, hashC), c);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, a, hashA), a);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, b, hashB), b);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, c, hashC), c);

  // A list whose home starts such a run, taken by a node of its hash and one
  // of another hash that the next collection keeps.
  auto items = [](int64_t seed) { return new4(kSeqBits, ImmediateInt(seed), ImmediateInt(12), ImmediateInt(-1)); };
  int64_t seed = 7000001;
  DAG sequence = nullptr;
  uint64_t listHash = 0;
  Word listHome = 0;
  for (;; seed++) {
    sequence = items(seed);
    Word word = (Word)sequence;
    listHash = XXH64(&word, sizeof word, LIST);
    if (listHash == 0) listHash = 1;
    listHome = listHash & mask;
    if (freeRun(listHome) && !IsSlotTaken(HashDag(sequence) & mask)) break;
  }
  DAG same = WithHash(listHash, 4), other = WithHash(listHome + slots * 0x2545f491, 5);
  ASSERT_EQ(EnterSharedCopyNew(same, kSimplifiedBit, listHash), same);
  ASSERT_EQ(EnterSharedCopyNew(other, kSimplifiedBit, listHome + slots * 0x2545f491), other);
  CollectionRequest(state);
  ASSERT_TRUE(IsMapped(SimplificationTable.block.load()));
  DAG list = new2(DagTypeBits(LIST), sequence);
  EXPECT_EQ(SimplifyNewListOfWords(list, state), list);
  EXPECT_EQ(DagOp(list, 1), sequence);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, same, listHash), same);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, new2(DagTypeBits(LIST), sequence), listHash), list);
  EXPECT_EQ(SimplifyNewListOfWords(new2(DagTypeBits(LIST), items(seed)), state), list);
  // Read last: reading slots by hand drops the map.
  EXPECT_EQ(*SlotNode(block, listHome), (Word)same);
  EXPECT_EQ(*SlotNode(block, listHome + 1), (Word)other);
  EXPECT_EQ(*SlotHash(block, listHome + 2), listHash);
  EXPECT_EQ(*SlotNode(block, listHome + 2), (Word)list);
  EXPECT_EQ(*SlotNode(block, home + 2), (Word)c);
  EXPECT_FALSE(IsMapped(block));
  SetMultithreadedMode(savedMode);
}

// A new HFLOAT (a sum's value) simplifies to the one stored node of its
// value. While one kernel thread runs it goes by the map past a home of
// another tag to the next free slot; past a home of its own tag but another
// hash by the general probe; while several run by the shared claim. An equal
// HFLOAT built afresh, and one looked up under HashDag, find the stored node;
// -0.0 and 0.0 are two.
TEST_F(TableFixture, ANewHFloatPassesTakenHomesAndIsFoundAgain) {
  using namespace table_layout;
  CollectionRequest(CurrentThreadState());
  // The nodes kept below are held by a vector, which is no root.
  OneThreadNoCollection scope;
  _ThreadLocalData *state = scope.state;
  Word *block = SimplificationTable.block.load();
  ASSERT_TRUE(IsMapped(block));
  Word slots = BlockSlots(block), mask = slots - 1;
  auto freeRun = [&](Word home) { return home + 2 < slots && !IsSlotTaken(home) && !IsSlotTaken(home + 1); };
  double d = 0.125;
  struct Case {
    const char *what;
    uint64_t homeHash;  // the hash of the node put at the HFLOAT's home, from the HFLOAT's own
    bool shared;
  };
  const Case cases[] = {{"home of another tag", uint64_t(1) << 60, false},
                        {"home of its own tag and another hash", uint64_t(1) << 40, false},
                        {"several kernel threads", uint64_t(1) << 60, true}};
  std::vector<DAG> kept;
  std::vector<Word> homes;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t h;
    for (;; d += 1.0) {
      h = HashDag(NewHFloat(d));
      if (freeRun(h & mask)) break;
    }
    Word home = h & mask;
    DAG occupant = WithHash(h ^ c.homeHash, int64_t(kept.size()) + 100);
    ASSERT_EQ(EnterSharedCopyNew(occupant, kSimplifiedBit, h ^ c.homeHash), occupant);
    if (c.shared) SetMultithreadedMode(1);
    DAG x = NewHFloat(d);
    EXPECT_EQ(Simplify(x, 1, state), x);
    SetMultithreadedMode(0);
    EXPECT_TRUE(IsSimplified(x));
    EXPECT_EQ(FindUniqueDag(&SimplificationTable, NewHFloat(d), 0), x);
    EXPECT_EQ(Simplify(NewHFloat(d), 1, state), x);
    kept.push_back(occupant);
    kept.push_back(x);
    homes.push_back(home);
    d += 1.0;
  }
  DAG zero = Simplify(NewHFloat(0.0), 1, state), minusZero = Simplify(NewHFloat(-0.0), 1, state);
  EXPECT_NE(zero, minusZero);
  EXPECT_EQ(Simplify(NewHFloat(-0.0), 1, state), minusZero);
  // Read last: reading slots by hand drops the map.
  for (size_t k = 0; k < homes.size(); k++) {
    EXPECT_EQ(*SlotNode(block, homes[k]), (Word)kept[2 * k]);
    EXPECT_EQ(*SlotNode(block, homes[k] + 1), (Word)kept[2 * k + 1]);
  }
}

// Without a map (dropped by a claim while several kernel threads ran) a new
// HFLOAT is entered by reading its slots: the bytes the map left behind are
// stale, and the one copy entered meanwhile at a home they show free is
// found, not overwritten.
TEST_F(TableFixture, ANewHFloatWithoutAMapFindsTheCopyEnteredSinceTheMapWasDropped) {
  using namespace table_layout;
  int savedMode = MultithreadedMode;
  SetMultithreadedMode(0);
  CollectionRequest(CurrentThreadState());
  OneThreadNoCollection scope;
  _ThreadLocalData *state = scope.state;
  Word *block = SimplificationTable.block.load();
  ASSERT_TRUE(IsMapped(block));
  Word mask = BlockSlots(block) - 1;
  double d = 0.375;
  while (IsSlotTaken(HashDag(NewHFloat(d)) & mask)) d += 1.0;
  DropOccupancyMap();
  ASSERT_FALSE(IsMapped(block));
  DAG first = NewHFloat(d);
  ASSERT_EQ(EnterSharedCopyNew(first, kSimplifiedBit, HashDag(first)), first);
  EXPECT_EQ(SimplifyNewHFloat(NewHFloat(d), state), first);
  EXPECT_EQ(Simplify(NewHFloat(d), 1, state), first);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, NewHFloat(d), 0), first);
  SetMultithreadedMode(savedMode);
}

// A new HFLOAT whose probe by the map meets the block's last slot taken goes
// the general way, which wraps round to the block's start: the copy is found
// again by the lookup, not left past the block's end.
TEST_F(TableFixture, ANewHFloatMeetingTheBlocksEndWrapsRound) {
  using namespace table_layout;
  int savedMode = MultithreadedMode;
  SetMultithreadedMode(0);
  CollectionRequest(CurrentThreadState());
  OneThreadNoCollection scope;
  _ThreadLocalData *state = scope.state;
  Word *block = SimplificationTable.block.load();
  ASSERT_TRUE(IsMapped(block));
  Word mask = BlockSlots(block) - 1;
  auto hashOf = [](double v) {
    Word words[2] = {DagTypeBits(HFLOAT) | 2, DoubleBits(v)};
    return HashDag(words);
  };
  double d = 0.625;
  while ((hashOf(d) & mask) < mask - 2) d += 1.0;
  uint64_t h = hashOf(d);
  // Every slot from the home to the block's end taken, by nodes of another tag.
  std::vector<std::pair<DAG, uint64_t>> kept;
  for (Word slot = h & mask; slot <= mask; slot++) {
    if (IsSlotTaken(slot)) continue;
    uint64_t other = ((h ^ (uint64_t(1) << 63)) & ~uint64_t(mask)) | slot;
    DAG occupant = WithHash(other, int64_t(slot));
    ASSERT_EQ(EnterSharedCopyNew(occupant, kSimplifiedBit, other), occupant);
    kept.push_back({occupant, other});
  }
  DAG x = NewHFloat(d);
  EXPECT_EQ(Simplify(x, 1, state), x);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, NewHFloat(d), 0), x);
  EXPECT_EQ(Simplify(NewHFloat(d), 1, state), x);
  for (auto [occupant, other] : kept) EXPECT_EQ(FindUniqueDag(&SimplificationTable, occupant, other), occupant);
  SetMultithreadedMode(savedMode);
}

// A slot written by hand while the kernel's table has no map (a claim while
// several kernel threads ran dropped it) is read off the block by the next
// collection: a retired slot left there is not shown free.
TEST_F(TableFixture, ASlotWrittenByHandWithoutAMapIsReadByTheNextCollection) {
  using namespace table_layout;
  constexpr Word kRetired = 1;
  int savedMode = MultithreadedMode;
  SetMultithreadedMode(0);
  _ThreadLocalData *state = CurrentThreadState();
  CollectionRequest(state);
  Word *block = SimplificationTable.block.load();
  ASSERT_TRUE(IsMapped(block));
  SetMultithreadedMode(1);
  DAG shared = WithHash(12345, 80001);
  ASSERT_EQ(EnterSharedCopyNew(shared, kSimplifiedBit, 12345), shared);
  SetMultithreadedMode(0);
  ASSERT_FALSE(IsMapped(block));
  Word slots = BlockSlots(block), home = 64;
  while (*SlotHash(block, home) != 0 || *SlotNode(block, home) != 0) home++;
  ASSERT_LT(home, slots);
  *SlotNode(block, home) = kRetired;
  CollectionRequest(state);
  // A map made now must show the retired slot taken (the probe does not
  // pass it by as a free one).
  EXPECT_TRUE(!IsMapped(block) || IsSlotTaken(home));
  uint64_t h = home + slots * 0x5bd1e995;
  DAG y = WithHash(h, 9);
  EXPECT_EQ(EnterSharedCopyNew(y, kSimplifiedBit, h), y);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, y, h), y);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, shared, 12345), shared);
  SetMultithreadedMode(savedMode);
}

TEST(SimplificationTable, StartsWith32768SlotsHoldingTheEmptySequence) {
  EXPECT_GE(UniqueDagTableSlots(&SimplificationTable), 32768);
  EXPECT_EQ(FindUniqueDag(&SimplificationTable, new1(kSeqBits), 0), EmptyExpseq);
}

}  // namespace
