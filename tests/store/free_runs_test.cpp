// Free page runs: best fit with split, chains of equal lengths, boundary-tag
// merging within a region's committed pages, gathering, run chains, and a
// random sequence checked against a multiset of lengths. The runs live in
// regions of a mapping of the test's own, entered in the block map; the real
// heap's runs are set aside meanwhile.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "store/heap.h"

namespace {

// Regions laid out back to back in one mapping: all descriptor arrays first,
// then all pages, so the descriptors of one region run straight on into the
// next region's (which only the region test can stop from merging).
class FakeRegions {
 public:
  FakeRegions(std::initializer_list<std::pair<int64_t, int64_t>> shapes, bool pagesWritable) {
    int64_t descriptors = 0, pages = 0;
    for (auto &s : shapes) descriptors += s.first;
    pages = descriptors;
    size_t arrayBytes = (size_t(descriptors) * sizeof(PageDescriptor) + kPageBytes - 1) / kPageBytes * kPageBytes;
    bytes_ = arrayBytes + size_t(pages) * kPageBytes;
    mapping_ = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    EXPECT_NE(mapping_, MAP_FAILED);
    mprotect(mapping_, pagesWritable ? bytes_ : arrayBytes, PROT_READ | PROT_WRITE);
    auto *d = static_cast<PageDescriptor *>(mapping_);
    Word page = (Word)mapping_ + arrayBytes;
    for (auto &s : shapes) {
      HeapRegion r{};
      r.descriptors = d;
      r.capacity = s.first;
      r.committed = s.second;
      r.firstPage = page;
      r.end = page + Word(s.second) * kPageBytes;
      r.kind = kGlobalRegion;
      regions_.push_back(r);
      d += s.first;
      page += Word(s.first) * kPageBytes;
    }
  }
  ~FakeRegions() { munmap(mapping_, bytes_); }
  HeapRegion &operator[](size_t i) { return regions_[i]; }
  size_t size() const { return regions_.size(); }

 private:
  void *mapping_;
  size_t bytes_;
  std::vector<HeapRegion> regions_;
};

class FreeRunsTest : public ::testing::Test {
 protected:
  explicit FreeRunsTest(FakeRegions *regions) : regions_(regions) {}
  FreeRunsTest() : FreeRunsTest(new FakeRegions({{16, 16}, {16, 12}}, true)) {}

  void SetUp() override {
    HeapLockRegion lock;
    savedTree_ = FreeRunTree;
    savedCount_ = FreePageCount.load();
    FreeRunTree = nullptr;
    for (size_t i = 0; i < regions_->size(); i++) BlockMapInsert(&(*regions_)[i]);
  }
  void TearDown() override {
    {
      HeapLockRegion lock;
      for (size_t i = 0; i < regions_->size(); i++) BlockMapRemove(&(*regions_)[i]);
      FreeRunTree = savedTree_;
      FreePageCount.store(savedCount_);
    }
    delete regions_;
  }

  PageDescriptor *D(size_t region, int64_t i) { return (*regions_)[region].descriptors + i; }
  PageDescriptor *Run(size_t region, int64_t i, int64_t n, int merge) {
    PageDescriptor *d = D(region, i);
    HeapLockRegion lock;
    SetRunLength(d, n);
    InsertFreeRun(d, merge);
    return d;
  }
  PageDescriptor *Take(int64_t n) {
    HeapLockRegion lock;
    return TakeFreeRun(n);
  }

  // Every run in the tree, by head, after checking the tree's order, the
  // chains' lengths and links, and both boundary tags of every run.
  std::map<PageDescriptor *, int64_t> TreeRuns() {
    std::map<PageDescriptor *, int64_t> runs;
    CheckSubtree(FreeRunTree, 0, INT64_MAX, runs);
    return runs;
  }
  std::multiset<int64_t> TreeLengths() {
    std::multiset<int64_t> lengths;
    for (auto &r : TreeRuns()) lengths.insert(r.second);
    return lengths;
  }

 private:
  void CheckTagged(PageDescriptor *head, std::map<PageDescriptor *, int64_t> &runs) {
    EXPECT_EQ(head->blockAddress, (Word)head);
    EXPECT_EQ(head[head->size - 1].blockAddress, (Word)head);
    EXPECT_TRUE(runs.emplace(head, head->size).second) << "a run is in the tree twice";
  }
  void CheckSubtree(PageDescriptor *t, int64_t above, int64_t below,
                    std::map<PageDescriptor *, int64_t> &runs) {
    if (t == nullptr) return;
    ASSERT_GT(t->size, above);
    ASSERT_LT(t->size, below);
    CheckTagged(t, runs);
    PageDescriptor *previous = nullptr;
    for (auto *c = reinterpret_cast<PageDescriptor *>(t->owner); c != nullptr; c = c->next) {
      EXPECT_EQ(c->size, t->size);
      EXPECT_EQ(c->previous, previous);
      EXPECT_EQ(c->owner, nullptr);
      CheckTagged(c, runs);
      previous = c;
    }
    CheckSubtree(t->next, above, t->size, runs);
    CheckSubtree(t->previous, t->size, below, runs);
  }

  FakeRegions *regions_;
  PageDescriptor *savedTree_ = nullptr;
  int64_t savedCount_ = 0;
};

void ExpectTaken(PageDescriptor *run, int64_t n) {
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->size, n);
  EXPECT_EQ(run->next, nullptr);
  EXPECT_EQ(run->blockAddress, 0u);
  EXPECT_EQ(run[n - 1].blockAddress, 0u);
}

TEST_F(FreeRunsTest, BestFitSplitsTheShortestLongerRun) {
  Run(1, 0, 3, 0);
  PageDescriptor *fiveA = Run(0, 0, 5, 0);
  PageDescriptor *eight = Run(0, 6, 8, 0);
  PageDescriptor *fiveB = Run(1, 4, 5, 0);
  EXPECT_EQ(TreeLengths(), (std::multiset<int64_t>{3, 5, 5, 8}));

  PageDescriptor *four = Take(4);
  ExpectTaken(four, 4);
  EXPECT_EQ(four, fiveB) << "the run entered last into the chain of 5s";
  auto runs = TreeRuns();
  EXPECT_EQ(TreeLengths(), (std::multiset<int64_t>{1, 3, 5, 8}));
  EXPECT_EQ(runs.at(fiveB + 4), 1);

  PageDescriptor *five = Take(5);
  ExpectTaken(five, 5);
  EXPECT_EQ(five, fiveA);
  EXPECT_EQ(TreeLengths(), (std::multiset<int64_t>{1, 3, 8}));
  EXPECT_EQ(Take(9), nullptr);
  EXPECT_EQ(TreeLengths(), (std::multiset<int64_t>{1, 3, 8}));
  EXPECT_EQ(TreeRuns().count(eight), 1u);
}

TEST_F(FreeRunsTest, LastEnteredOfAChainIsTakenFirstAndTheNodeLast) {
  PageDescriptor *first = Run(0, 0, 3, 0);
  PageDescriptor *second = Run(0, 4, 3, 0);
  PageDescriptor *third = Run(0, 8, 3, 0);
  Run(1, 0, 2, 0);
  Run(1, 3, 6, 0);
  EXPECT_EQ(Take(3), third);
  EXPECT_EQ(FreeRunTree, first) << "the node stays while its chain has runs";
  EXPECT_EQ(Take(3), second);
  EXPECT_EQ(FreeRunTree, first);
  EXPECT_EQ(Take(3), first);
  EXPECT_EQ(TreeLengths(), (std::multiset<int64_t>{2, 6}));
}

TEST_F(FreeRunsTest, RemovingAnyRunOfAChainKeepsTheOthers) {
  PageDescriptor *a = Run(0, 0, 2, 0);
  PageDescriptor *b = Run(0, 3, 2, 0);
  PageDescriptor *c = Run(0, 6, 2, 0);
  PageDescriptor *d = Run(0, 9, 2, 0);
  Run(1, 0, 1, 0);
  Run(1, 2, 4, 0);
  for (PageDescriptor *p : {c, a, d}) {
    HeapLockRegion lock;
    RemoveFreeRun(p);
  }
  auto runs = TreeRuns();
  EXPECT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs.count(b), 1u);
  EXPECT_EQ(Take(2), b);
}

TEST_F(FreeRunsTest, ARunMergesWithBothNeighbours) {
  Run(1, 6, 2, 1);  // a run elsewhere, so that the tree is not empty
  PageDescriptor *low = Run(0, 0, 4, 1);
  Run(0, 8, 4, 1);
  Run(0, 4, 4, 1);
  auto runs = TreeRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.at(low), 12);
  for (int64_t i : {3, 4, 7, 8}) EXPECT_EQ(D(0, i)->blockAddress, 0u) << i;
  for (int64_t i : {4, 8}) EXPECT_EQ(D(0, i)->size, 0) << i;
}

TEST_F(FreeRunsTest, AdjacentReturnsBecomeOneRun) {
  Run(1, 0, 1, 1);
  PageDescriptor *a = Run(0, 2, 3, 1);
  Run(0, 5, 3, 1);
  EXPECT_EQ(TreeRuns().at(a), 6);
  Run(0, 0, 2, 1);
  EXPECT_EQ(TreeRuns().at(D(0, 0)), 8);
}

TEST_F(FreeRunsTest, NoMergeAcrossTheRegionStart) {
  // Region 0's last run ends exactly where region 1's descriptors begin.
  PageDescriptor *tail = Run(0, 12, 4, 1);
  ASSERT_EQ(tail + 4, D(1, 0));
  PageDescriptor *head = Run(1, 0, 3, 1);
  auto runs = TreeRuns();
  EXPECT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.at(tail), 4);
  EXPECT_EQ(runs.at(head), 3);
}

TEST_F(FreeRunsTest, NoMergePastTheCommittedPages) {
  Run(0, 0, 2, 1);
  // Region 1 commits 12 of its 16 pages; a descriptor beyond them that looks
  // like a free run's head must not be read as one.
  PageDescriptor *beyond = D(1, 12);
  beyond->size = 2;
  beyond->blockAddress = (Word)beyond;
  PageDescriptor *last = Run(1, 8, 4, 1);
  auto runs = TreeRuns();
  EXPECT_EQ(runs.at(last), 4);
  EXPECT_EQ(runs.count(beyond), 0u);
  beyond->size = 0;
  beyond->blockAddress = 0;
}

struct GatherCase {
  const char *name;
  int64_t starts[3];  // runs of 2, 3 and 7 pages in region 0
  int merge;
  std::vector<std::pair<int64_t, int64_t>> chain;  // (start, length) of the answer
  int64_t leftStart;                               // the 6-page run left in the tree
};

TEST_F(FreeRunsTest, GatherTakesTheShortestRunsFirst) {
  const GatherCase cases[] = {
      {"apart", {8, 11, 0}, 1, {{0, 1}, {8, 2}, {11, 3}}, 1},
      {"touching", {0, 2, 5}, 0, {{0, 6}}, 6},
  };
  for (const GatherCase &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t lengths[3] = {2, 3, 7};
    for (int i = 0; i < 3; i++) Run(0, c.starts[i], lengths[i], c.merge);
    PageDescriptor *chain;
    {
      HeapLockRegion lock;
      chain = GatherFreePages(6);
    }
    std::vector<std::pair<int64_t, int64_t>> got;
    for (PageDescriptor *r = chain; r != nullptr; r = r->next) {
      got.push_back({r - D(0, 0), r->size});
      EXPECT_EQ(r->blockAddress, 0u);
      EXPECT_EQ(r[r->size - 1].blockAddress, 0u);
    }
    EXPECT_EQ(got, c.chain);
    auto runs = TreeRuns();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs.at(D(0, c.leftStart)), 6);
    // Empty the tree for the next case.
    HeapLockRegion lock;
    FreeRunTree = nullptr;
    for (int64_t i = 0; i < 16; i++) *D(0, i) = PageDescriptor{};
  }
}

TEST_F(FreeRunsTest, GatherOfNothingAnswersNull) {
  Run(0, 0, 4, 0);
  HeapLockRegion lock;
  EXPECT_EQ(GatherFreePages(0), nullptr);
  EXPECT_EQ(GatherFreePages(-3), nullptr);
}

TEST_F(FreeRunsTest, TakePagesFromRunChainSplitsInPlace) {
  PageDescriptor *a = D(0, 0), *b = D(0, 4), *c = D(0, 12);
  SetRunLength(a, 2);
  SetRunLength(b, 5);
  SetRunLength(c, 3);
  a->next = b;
  b->next = c;
  PageDescriptor *chain = a;

  PageDescriptor *got = TakePagesFromRunChain(&chain, 3);
  EXPECT_EQ(got, b);
  EXPECT_EQ(got->size, 3);
  EXPECT_EQ(got->next, nullptr);
  ASSERT_EQ(a->next, b + 3) << "the rest stays in the taken run's place";
  EXPECT_EQ((b + 3)->size, 2);
  EXPECT_EQ((b + 3)->next, c);

  EXPECT_EQ(TakePagesFromRunChain(&chain, 3), c);
  EXPECT_EQ((b + 3)->next, nullptr);
  EXPECT_EQ(TakePagesFromRunChain(&chain, 2), a);
  EXPECT_EQ(chain, b + 3);
  EXPECT_EQ(TakePagesFromRunChain(&chain, 4), nullptr);
  EXPECT_EQ(TakePagesFromRunChain(&chain, 2), b + 3);
  EXPECT_EQ(chain, nullptr);
}

TEST_F(FreeRunsTest, ReturnedRunsAreZeroedMergedAndCounted) {
  Run(1, 0, 1, 1);
  for (int64_t i = 4; i < 8; i++) memset((void *)PageAddressOfDescriptor(D(0, i)), 0xA5, kPageBytes);
  PageDescriptor *a = D(0, 4), *b = D(0, 6);
  SetRunLength(a, 2);
  SetRunLength(b, 2);
  a->next = b;
  int64_t before = FreePageCount.load();
  ReturnRunsToHeap(a);
  EXPECT_EQ(FreePageCount.load(), before + 4);
  EXPECT_EQ(TreeRuns().at(a), 4);
  const unsigned char *pages = (const unsigned char *)PageAddressOfDescriptor(a);
  for (int64_t k = 0; k < 4 * kPageBytes; k++) ASSERT_EQ(pages[k], 0) << k;
}

class FreeRunsRandomTest : public FreeRunsTest {
 protected:
  FreeRunsRandomTest() : FreeRunsTest(new FakeRegions({{8192, 8192}}, false)) {}
};

TEST_F(FreeRunsRandomTest, InsertTakeAndGatherFollowAMultisetModel) {
  std::mt19937 random(20240611);
  std::multiset<int64_t> model;
  int64_t next = 0;
  for (int step = 0; step < 1500; step++) {
    SCOPED_TRACE(step);
    int action = int(random() % 10);
    if (action < 6 && next + 13 < 8192) {
      // Runs are never adjacent (one page apart), so merging finds nothing.
      int64_t n = 1 + int64_t(random() % 12);
      Run(0, next, n, int(random() % 2));
      next += n + 1;
      model.insert(n);
    } else if (action < 9) {
      int64_t n = 1 + int64_t(random() % 14);
      auto fit = model.lower_bound(n);
      PageDescriptor *got = Take(n);
      if (fit == model.end()) {
        EXPECT_EQ(got, nullptr);
      } else {
        ExpectTaken(got, n);
        int64_t l = *fit;
        model.erase(fit);
        if (l > n) model.insert(l - n);
      }
    } else {
      int64_t total = 0;
      for (int64_t l : model) total += l;
      int64_t n = 1 + int64_t(random() % 20);
      if (n > total) continue;
      PageDescriptor *chain;
      {
        HeapLockRegion lock;
        chain = GatherFreePages(n);
      }
      int64_t got = 0;
      for (PageDescriptor *r = chain; r != nullptr; r = r->next) {
        if (r->next != nullptr) {
          EXPECT_LT(r + r->size, r->next) << "ascending, touching parts merged";
        }
        got += r->size;
      }
      EXPECT_EQ(got, n);
      for (int64_t need = n; need > 0;) {
        int64_t l = *model.begin();
        model.erase(model.begin());
        if (l > need) model.insert(l - need);
        need -= l < need ? l : need;
      }
    }
    ASSERT_EQ(TreeLengths(), model);
  }
}

}  // namespace
