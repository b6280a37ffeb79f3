// When the heap collects and when it grows instead: the table of collection
// thresholds over the memory budget, the page-run allocator that applies the
// policy, the growth of thread heaps after a collection and the reports.
#include <cmath>
#include <cstdlib>

#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "store/heap.h"

// The first threshold is held at or below this many pages (128 MiB), however
// large the budget: halving the first fraction until it fits adds rungs below
// the fixed percentages instead of starting a large machine with a huge heap.
constexpr float kFirstThresholdMaxPages = 32768.0f;
constexpr float kFirstFraction = 2.0f / 100.0f;
constexpr int kPercentCount = 20;
constexpr int kThresholdPercents[kPercentCount] = {2,  5,  12, 25, 40, 55, 65, 75, 80, 83,
                                                   86, 89, 92, 94, 95, 96, 97, 98, 99, 100};
// Occupancy after a collection above which the index climbs: looser at the
// low rungs, where growing is cheap, stricter near the budget.
constexpr float kOccupancyLimit = 0.5f, kOccupancyStep = 0.2f;
constexpr int64_t kLowIndexEnd = 6, kHighIndexStart = 14;
// Below this share of free pages in the free runs the heap is short of runs.
constexpr float kFreeRunShortage = 0.25f;
// Thread-heap growth: the share of whole pages to have free after a
// collection, more generous while the heap is below 1 / 0.2 = five chunks.
constexpr double kSmallHeapChunkShare = 0.2;
constexpr double kSmallHeapFreeShare = 0.5, kLargeHeapFreeShare = 0.2;

ThresholdTable CollectionThresholdTable = {nullptr, 0, 0};
int64_t ThresholdPatienceCount = 0;

static inline int64_t LastThresholdIndex() { return CollectionThresholdTable.length - 1; }
static inline float CurrentFraction() {
  return CollectionThresholdTable.fractions[CollectionThresholdTable.index];
}
// The single-precision product is the one the policy is defined by.
static inline int64_t ThresholdPages(int64_t i) {
  return (int64_t)((float)Memory.MemoryBudget * CollectionThresholdTable.fractions[i]);
}
static inline bool MayCollect(_ThreadLocalData *state) {
  return state != nullptr && CollectionMayStart(state);
}

void BuildThresholdTable(int restart) {
  (void)restart;  // a table left from an earlier start is dropped either way
  free(CollectionThresholdTable.fractions);
  CollectionThresholdTable.fractions = nullptr;
  CollectionThresholdTable.index = 0;
  float c = kFirstFraction;
  int64_t h = 0;
  while ((float)Memory.MemoryBudget * c > kFirstThresholdMaxPages) {
    c *= 0.5f;
    h++;
  }
  int64_t length = h + kPercentCount;
  float *table = static_cast<float *>(malloc(size_t(length) * sizeof(float)));
  if (table == nullptr) RaiseStoreError(kMsgInternalMemory);
  table[0] = c;
  for (int64_t k = 1; k < h; k++) table[k] = 2.0f * table[k - 1];
  for (int j = 0; j < kPercentCount; j++) table[h + j] = (float)kThresholdPercents[j] / 100.0f;
  CollectionThresholdTable.fractions = table;
  CollectionThresholdTable.length = length;
}

int64_t GetCollectionThresholdPages() { return ThresholdPages(CollectionThresholdTable.index); }

int HeapNeedsCollection(int64_t extra, int lockHeld) {
  // Read while the caller's lock still holds the page counts steady; the lock
  // then goes for the decision, because holding it raises the suspend depth
  // that the decision has to see as the caller's own.
  // Counting walks the block map, which another thread may be changing:
  // a caller without the lock counts under it.
  int64_t pages;
  if (lockHeld) {
    pages = CountHeapPages();
  } else {
    HeapLockRegion held;
    pages = CountHeapPages();
  }
  float ratio = Memory.MemoryBudget > 0 ? (float)(pages + extra) / (float)Memory.MemoryBudget
                                        : INFINITY;  // no budget known: every test finds the heap full
  if (lockHeld) UnlockHeap();
  int answer = MayCollect(CurrentThreadState()) && CurrentFraction() <= ratio;
  if (lockHeld) LockHeap();
  return answer;
}

static int64_t GrowthPages(int64_t n, bool mayCollect) {
  int64_t g = (int64_t)((1.0f - CurrentFraction()) * (float)Memory.CommittedPageCount.load());
  if (n > g || !mayCollect) return n;
  return g;
}

int64_t GetHeapGrowthPages(int64_t n) { return GrowthPages(n, MayCollect(CurrentThreadState())); }

// Whether the caller could collect once it lets go of the HeapSpinLock: the
// lock raises the suspend depth by one, and that rise alone must not make the
// page-run allocator grow the heap by each request instead of ahead of it.
static bool MayCollectHoldingHeapLock(_ThreadLocalData *state) {
  return state != nullptr && CollectionDisableFlag.load(std::memory_order_relaxed) == 0 &&
         state->suspendDepth == 1;
}

void AdvanceThresholdIndex() {
  ThresholdTable &t = CollectionThresholdTable;
  while (t.index < LastThresholdIndex() && Memory.CommittedPageCount.load() > ThresholdPages(t.index + 1))
    t.index++;
}

void AdjustThresholdIndex() {
  ThresholdTable &t = CollectionThresholdTable;
  int64_t liveWords = 0;
  for (const LiveTypeRecord &r : LiveTypeStatistics) liveWords += r.words.load(std::memory_order_relaxed);
  float live = (float)(liveWords * 8);
  int64_t committedPages = Memory.CommittedPageCount.load();
  float committed = (float)(committedPages * kPageBytes);

  if (t.index > 0 && committedPages < ThresholdPages(t.index - 1)) {
    while (t.index > 0 && committedPages < ThresholdPages(t.index - 1)) t.index--;
    return;
  }
  float current = (float)(ThresholdPages(t.index) * kPageBytes);
  if (t.index < LastThresholdIndex() && committedPages > ThresholdPages(t.index + 1)) t.index++;
  float occupancy = committed > current ? live / committed : live / current;
  float limit = t.index < kLowIndexEnd       ? kOccupancyLimit - kOccupancyStep
                : t.index < kHighIndexStart ? kOccupancyLimit
                                             : kOccupancyLimit + kOccupancyStep;
  if (occupancy > limit) {
    if (t.index < LastThresholdIndex()) t.index++;
    return;
  }
  if ((float)FreePageCount.load() / (float)committedPages < kFreeRunShortage) {
    if (ThresholdPatienceCount < 2 * t.index) {
      ThresholdPatienceCount++;
    } else {
      ThresholdPatienceCount = 0;
      if (t.index < LastThresholdIndex()) t.index++;
    }
  }
}

// ---- AllocPageRun ----

// The HeapSpinLock as AllocPageRun holds it: released on every way out, also
// when a commit raises under it. MapGlobalRegion lets go of the caller's lock
// itself when it fails, so the holder forgets the lock across that call.
struct PageRunLock {
  bool held = false;
  void Take() {
    LockHeap();
    held = true;
  }
  void Release() {
    held = false;
    UnlockHeap();
  }
  ~PageRunLock() {
    if (held) UnlockHeap();
  }
};

static PageDescriptor *TakePages(int64_t n, int mode) {
  PageDescriptor *run = nullptr;
  if (mode == 1)
    run = TakeFreeRun(n);
  else if (n <= FreePageCount.load())
    run = GatherFreePages(n);
  if (run != nullptr) FreePageCount.fetch_sub(n);
  return run;
}

static void AddFreeRun(PageDescriptor *head, int64_t n) {
  SetRunLength(head, n);
  InsertFreeRun(head, 1);
  FreePageCount.fetch_add(n);
}

// Under the lock: the MainRegion commits n more pages, which become a free run.
static void CommitMainRegionPages(int64_t n) {
  HeapRegion *main = Memory.MainRegion;
  if (main == nullptr || n <= 0) return;
  int64_t oldCommitted = main->committed;
  if (CommitMorePages(main, n)) AddFreeRun(main->descriptors + oldCommitted, n);
}

static PageDescriptor *AllocPageRunLocked(PageRunLock &lock, int64_t n, int mode, int noCollect) {
  lock.Take();
  if (n == 0) {
    n = FreePageCount.load();
    if (n <= 0) return nullptr;
  }
  PageDescriptor *run = TakePages(n, mode);
  if (run != nullptr) return run;

  _ThreadLocalData *state = CurrentThreadState();
  if (HeapNeedsCollection(n, 1)) {
    lock.Release();
    if (noCollect) return nullptr;
    CollectionRequest(state);
    lock.Take();
    run = TakePages(n, mode);
    if (run == nullptr) {
      CommitMainRegionPages(n);
      AdvanceThresholdIndex();
    }
  } else {
    int64_t grow = GrowthPages(n, MayCollectHoldingHeapLock(state));
    // A growth beyond the reservation takes what is left of it, as long as
    // the run fits, rather than nothing (which would map a Global region).
    if (HeapRegion *main = Memory.MainRegion) {
      int64_t left = main->capacity - main->committed;
      if (grow > left && left >= n) grow = left;
    }
    // Likewise under the data limit: the room left, when the run fits in it.
    int64_t room = DataLimitRoomPages();
    if (grow > room && room >= n) grow = room;
    CommitMainRegionPages(grow);
    AdvanceThresholdIndex();
    run = TakePages(n, mode);
    if (run == nullptr) {
      lock.Release();
      if (MayCollect(state)) {
        if (noCollect) return nullptr;
        CollectionRequest(state);
      }
      lock.Take();
    }
  }

  if (run == nullptr) run = TakePages(n, mode);
  if (run == nullptr) {
    int64_t pages = n > kGlobalRegionMinPages ? n : kGlobalRegionMinPages;
    lock.held = false;
    PageDescriptor *first = MapGlobalRegion(pages);
    if (first == nullptr) return nullptr;  // it released the lock and reported
    lock.held = true;
    AddFreeRun(first, pages);
    run = TakePages(n, mode);
  }
  if (run == nullptr) {
    lock.Release();
    ReportOutOfMemory(n);
  }
  return run;
}

PageDescriptor *AllocPageRun(int64_t n, int mode, int noCollect) {
  try {
    PageRunLock lock;
    return AllocPageRunLocked(lock, n, mode, noCollect);
  } catch (const DeferredRaise &d) {
    RaiseDeferred(d);
  }
}

// ---- Thread heaps after a collection ----

struct OwnedPagesCount {
  _ThreadLocalData *state;
  int64_t pages;
};
static int CountOwnedThreadLocalPages(HeapRegion *region, void *data) {
  OwnedPagesCount *c = static_cast<OwnedPagesCount *>(data);
  if (region->kind == kThreadLocalRegion && region->owner == c->state) c->pages += region->committed;
  return 1;
}

int64_t GetThreadHeapGrowthChunks(_ThreadLocalData *state) {
  OwnedPagesCount owned = {state, 0};
  {
    HeapLockRegion heapLock;
    WalkBlockMap(CountOwnedThreadLocalPages, &owned);
  }
  int64_t a = owned.pages;
  int64_t b = state->SizeClassFreeLists != nullptr
                  ? CountChain(state->SizeClassFreeLists[kWholePageClass])
                  : 0;
  int64_t c = ThreadHeapChunkPages();
  if (c <= 0) return 0;  // chunks of no pages: there is nothing to add
  double x = (double)c / kSmallHeapChunkShare > (double)a ? kSmallHeapFreeShare : kLargeHeapFreeShare;
  int64_t d = (int64_t)((double)a * x) - b;
  if (d <= 0) return 0;
  return (int64_t)std::ceil((double)d / (1.0 - x)) / c + 1;
}

void AddThreadHeapChunk(int64_t n) {
  if (AdoptAbandonedRegions(n)) return;
  PageDescriptor *first = MapThreadLocalRegion(n);
  if (first == nullptr) return;
  _ThreadLocalData *state = CurrentThreadState();
  // Other threads run again and may be changing the block map: it is read
  // under the heap lock.
  Word *pages = reinterpret_cast<Word *>(GetPageAddress(first, 1));
  // Pushed from the last page down, so that the new pages stand in front of
  // the whole-page free list in ascending address order.
  HeapRegion *region = RegionOfDescriptorLocked(first);
  for (int64_t i = n - 1; i >= 0; i--) {
    InitPageDescriptorOfRegion(region, first + i, kPageWords, state);
    PushPageDescriptor(&state->pageLists[kWholePageClass], first + i);
    PushWholePage(&state->SizeClassFreeLists[kWholePageClass], pages + i * kPageWords);
  }
}

// ---- kernelopts reports ----

DAG ListThresholdBytes() {
  const ThresholdTable &t = CollectionThresholdTable;
  DAG elements = newl2(Word(t.length) + 1, DagTypeBits(EXPSEQ));
  for (int64_t i = 0; i < t.length; i++) {
    float bytes = (float)Memory.MemoryBudget * t.fractions[i] * (float)kPageBytes;
    DagOp(elements, Word(i) + 1) = NewInteger((int64_t)bytes);
  }
  return Simplify(new2(DagTypeBits(LIST), elements), 1, CurrentThreadState());
}

DAG GetThresholdNumber() { return NewInteger(CollectionThresholdTable.index + 1); }
