// Sweeping: the post-mark sweep of every thread heap on the collector's pool,
// each thread's sweep of its own large blocks after the rendezvous, and the
// lazy sweep of one size class the first time its thread needs it again.
#include <cstring>

#include "store/heap.h"
#include "threads/threads.h"

std::atomic<int64_t> SweepClassCounter{0};
std::atomic<int64_t> CollectionWordsReturned{0};

// Guards the hand-back of freed pages to a heap's whole-page class: the pool's
// workers sweep different classes of one heap at once. A plain mutex, since
// the collector's threads have no kernel state to raise a suspend depth on.
static pthread_mutex_t SweepMergeMutex = PTHREAD_MUTEX_INITIALIZER;

// Classes handed out by SweepClassCounter: the small classes and the two
// middle ones; the whole pages are swept before the workers start.
constexpr int64_t kPoolSweptClasses = 66;

static inline Word *NextInChain(Word *p) { return reinterpret_cast<Word *>(p[0]); }

// ---- The per-page sweep ----

// Frees the unmarked slots of one page into the list, in ascending address
// order at its front. lock: whether the page's address is looked up under the
// heap lock (not while the world is stopped: a stopped thread may hold it).
static int64_t SweepPageInto(PageDescriptor *d, Word **list, bool wholePages, int lock) {
  if (d->sweepState == 0) return 0;
  Word base = GetPageAddress(d, lock);
  int64_t s = d->size, freed = 0;
  for (int64_t i = SlotsPerPage(s) - 1; i >= 0; i--) {
    if (d->markBytes[i] != kUnmarked) continue;
    Word *slot = reinterpret_cast<Word *>(base) + i * s;
    memset(slot, 0, size_t(s) * 8);
    if (wholePages)
      PushWholePage(list, slot);
    else
      PushFreeSlot(list, slot);
    freed++;
  }
  ResetPageMarks(d, 0);
  return freed;
}

static inline int LockForPageAddress() {
  return CollectionRunningFlag.load(std::memory_order_acquire) == 0;
}

int64_t SweepPage(PageDescriptor *d, Word **freeList) {
  int64_t freed = SweepPageInto(d, freeList, false, LockForPageAddress());
  CollectionWordsReturned.fetch_add(freed * d->size, std::memory_order_relaxed);
  return freed;
}

int64_t SweepSizeClass(_ThreadLocalData *state, int c) {
  if (state->sweptFlags[c]) return 0;
  Word **list = &state->SizeClassFreeLists[c];
  bool whole = c == kWholePageClass;
  if (whole) {
    // The whole-page list is doubly linked: a page already on it must not be
    // pushed a second time.
    for (Word *p = *list; p; p = NextInChain(p))
      if (PageDescriptor *d = GetPageDescriptor(p, 1)) d->markBytes[0] = kFreeOnList;
  }
  int lock = LockForPageAddress();
  int64_t freed = 0;
  for (PageDescriptor *d = state->pageLists[c]; d; d = d->next)
    if (d->sweepState == 1) freed += SweepPageInto(d, list, whole, lock);
  state->sweptFlags[c] = 1;
  CollectionWordsReturned.fetch_add(freed * SlotSizeOfClass(c), std::memory_order_relaxed);
  return freed;
}

// ---- The post-mark sweep ----

// Pages a worker freed from one heap's classes: their descriptors (set up as
// whole pages) and the zeroed pages, both kept with their last element so
// that the hand-back is one splice each.
struct FreedPages {
  PageDescriptor *descriptors = nullptr, *lastDescriptor = nullptr;
  Word *pages = nullptr, *lastPage = nullptr;
  int64_t count = 0;
  const HeapRegion *region = nullptr;  // of the last page freed: the next is most likely in it too
};

// A page of class c none of whose slots is marked becomes a whole page of the
// same heap. Its mark array is kept (every byte is 0, and a whole page reads
// only the first): nothing may be allocated on the collector's threads.
static void FreeGarbagePage(_ThreadLocalData *s, int c, PageDescriptor *d, FreedPages &f) {
  UnlinkPageDescriptor(&s->pageLists[c], d);
  const HeapRegion *r = f.region;
  if (r == nullptr || d < r->descriptors || d >= r->descriptors + r->committed) r = f.region = FindRegionByDescriptor(d);
  Word *page = reinterpret_cast<Word *>(r->firstPage + Word(d - r->descriptors) * kPageBytes);
  uint8_t *marks = d->markBytes;
  memset(d, 0, sizeof *d);
  d->size = kPageWords;
  d->markBytes = marks;
  d->owner = s;
  if (f.lastDescriptor == nullptr) f.lastDescriptor = d;
  PushPageDescriptor(&f.descriptors, d);
  memset(page, 0, kPageBytes);
  if (f.lastPage == nullptr) f.lastPage = page;
  PushWholePage(&f.pages, page);
  f.count++;
}

// One class of a heap in the post-mark sweep; answers the words it freed into
// the class's own free list.
static int64_t SweepClassAfterMarking(_ThreadLocalData *s, int c, FreedPages &f) {
  Word **list = &s->SizeClassFreeLists[c];
  // Slots already free get mark byte 2: neither garbage nor freed twice.
  MarkFreeSlots(*list);
  bool middle = c >= 64;
  int64_t slotsFreed = 0;
  for (PageDescriptor *d = s->pageLists[c], *next; d; d = next) {
    next = d->next;
    if (!middle && d->sweepState != 1) continue;
    if (!PageHasMark(d)) {
      FreeGarbagePage(s, c, d, f);
    } else if (middle && d->sweepState != 0) {
      slotsFreed += SweepPageInto(d, list, false, 0);
    }
  }
  // A small class keeps its pages with live slots for the lazy sweep.
  if (middle) s->sweptFlags[c] = 1;
  return slotsFreed * SlotSizeOfClass(c);
}

// The whole pages of a heap: unmarked ones go to the whole-page free list.
static int64_t SweepWholePagesAfterMarking(_ThreadLocalData *s) {
  Word **list = &s->SizeClassFreeLists[kWholePageClass];
  MarkFreeSlots(*list);
  int64_t freed = 0;
  for (PageDescriptor *d = s->pageLists[kWholePageClass]; d; d = d->next) {
    if (d->markBytes[0] == kUnmarked) {
      Word *page = reinterpret_cast<Word *>(PageAddressOfDescriptor(d));
      memset(page, 0, kPageBytes);
      PushWholePage(list, page);
      freed++;
    }
    ResetPageMarks(d, 0);
  }
  s->sweptFlags[kWholePageClass] = 1;
  return freed * kPageWords;
}

// The work of one member of the pool on heap s: classes claimed one at a time
// until none is left, then one splice of the freed pages into the heap.
static void SweepHeapShare(_ThreadLocalData *s) {
  FreedPages f;
  int64_t words = 0;
  for (;;) {
    int64_t a = SweepClassCounter.fetch_add(1, std::memory_order_relaxed);
    if (a >= kPoolSweptClasses) break;
    words += SweepClassAfterMarking(s, int(a), f);
  }
  if (f.descriptors != nullptr) {
    pthread_mutex_lock(&SweepMergeMutex);
    PageDescriptor **wholeList = &s->pageLists[kWholePageClass];
    AppendPageList(&f.descriptors, f.lastDescriptor, *wholeList);
    *wholeList = f.descriptors;
    PrependChain(&s->SizeClassFreeLists[kWholePageClass], f.pages, f.lastPage);
    pthread_mutex_unlock(&SweepMergeMutex);
    words += f.count * kPageWords;
  }
  CollectionWordsReturned.fetch_add(words, std::memory_order_relaxed);
}

void SweepWorker(int64_t index, void *state) {
  (void)index;
  SweepHeapShare(static_cast<_ThreadLocalData *>(state));
  DecrementPoolBusy(&CollectorPool);
}

void SweepAfterCollection() {
  CollectionWordsReturned.store(0);
  if (SweepQueue == nullptr) return;
  while (auto *s = static_cast<_ThreadLocalData *>(DequeueOverflow(SweepQueue))) {
    WaitWorkersParked(&CollectorPool);
    // A heap released since it was queued has nothing left to sweep.
    if (s->pageLists == nullptr) continue;
    CollectionWordsReturned.fetch_add(SweepWholePagesAfterMarking(s), std::memory_order_relaxed);
    SweepClassCounter.store(0);
    ResetWorkerPoolRound(&CollectorPool);
    RunOnAllWorkers(&CollectorPool, SweepWorker, s);
    SweepWorker(0, s);
  }
  WaitWorkersParked(&CollectorPool);
}

// ---- Large blocks ----

void SweepLargeBlocks(_ThreadLocalData *state) {
  PageDescriptor **list = &state->pageLists[kLargeBlockList];
  int64_t words = 0;
  for (PageDescriptor *d = *list, *next; d; d = next) {
    next = d->next;
    // Only a block that took part in the last marking can be garbage: one
    // that joined the list since has mark byte 0 without being dead.
    if (d->markBytes[0] == kUnmarked && d->sweepState == 1) {
      words += d->size * kPageWords;
      FreeLargeBlock(state->pageLists, d);
    } else {
      d->sweepState = 0;
    }
  }
  state->sweptFlags[kLargeBlockList] = 1;
  CollectionWordsReturned.fetch_add(words, std::memory_order_relaxed);
}

// ---- Explicit collections ----

// Classes that an explicit collection sweeps at once (sizes 2 to 64 words).
constexpr int kFirstEagerClass = 1, kLastEagerClass = 63;

void CollectAndSweep(_ThreadLocalData *state) {
  if (!CollectionMayStart(state)) return;
  CollectionRequest(state);
  if (state->sweptFlags == nullptr) return;
  for (int c = kFirstEagerClass; c <= kLastEagerClass; c++) SweepSizeClass(state, c);
}
