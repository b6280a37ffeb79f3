// The size-class allocator: AllocWords and its refill order, the thread heaps
// (creation, release, hand-over of an ended thread's pages), immediate frees,
// the free-list primitives that the sweep shares, and the collection-stress mode.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "eval/eval.h"
#include "store/heap.h"

int64_t ThreadLocalHeapMultiplier = 1;
PageDescriptor *OrphanPageLists[kPageListCount];
KernelMutex OrphanListMutex;

// Slot sizes of the two middle classes (65-128 and 129-256 words).
constexpr int64_t kClass64Slot = 128, kClass65Slot = 256;
// Pages of the pre-carved initial heap (mode 1): one per small class, then
// 16 each for the two middle classes, then whole pages.
constexpr int64_t kInitialMiddleClassPages = 16;
constexpr int64_t kInitialWholePages = 1024;
// Regions claimed by one AdoptAbandonedRegions before it asks for a collection.
constexpr int kClaimsBeforeCollection = 3;

int64_t ThreadHeapChunkPages() { return ThreadLocalHeapMultiplier * kThreadHeapChunkBase; }

int64_t PagesPerTransfer(int c) {
  if (c < 64) {
    int64_t n = c + 1;
    if (n >= 3 && n <= 16) return 16;
    if (n == 38) return 8192;
    return n;
  }
  if (c == 64) return 65;
  if (c == 65) return 66;
  return 0;  // the whole pages are the class
}

// ---- Free-list primitives ----

static inline Word *Next(Word *p) { return reinterpret_cast<Word *>(p[0]); }

Word *PushFreeSlot(Word **head, Word *slot) {
  Word *old = *head;
  slot[0] = (Word)old;
  *head = slot;
  return old;
}

Word *PopFreeSlot(Word **head) {
  Word *slot = *head;
  if (slot) {
    *head = Next(slot);
    slot[0] = 0;
  }
  return slot;
}

// Links each slot of a page but the last to the one after it, four at a time
// while four more follow; answers the last slot.
template <typename Size>
static inline Word *LinkPageSlots(Word *page, int64_t perPage, Size slotSize) {
  Word *lastSlot = page + (perPage - 1) * int64_t(slotSize);
  Word *slot = page;
  for (; slot + 4 * int64_t(slotSize) <= lastSlot; slot += 4 * int64_t(slotSize)) {
    Word *a = slot + int64_t(slotSize), *b = a + int64_t(slotSize), *c = b + int64_t(slotSize);
    slot[0] = (Word)a;
    a[0] = (Word)b;
    b[0] = (Word)c;
    c[0] = (Word)(c + int64_t(slotSize));
  }
  for (; slot < lastSlot; slot += int64_t(slotSize)) slot[0] = (Word)(slot + int64_t(slotSize));
  return lastSlot;
}

// The small sizes, which most nodes have, are linked with the size known to
// the compiler (no multiplications, addresses as constant offsets).
template <int64_t S>
using SlotSizeOf = std::integral_constant<int64_t, S>;

static Word *LinkSlotsOfPage(Word *page, int64_t perPage, int64_t slotSize) {
  switch (slotSize) {
    case 2: return LinkPageSlots(page, perPage, SlotSizeOf<2>());
    case 3: return LinkPageSlots(page, perPage, SlotSizeOf<3>());
    case 4: return LinkPageSlots(page, perPage, SlotSizeOf<4>());
    case 5: return LinkPageSlots(page, perPage, SlotSizeOf<5>());
    case 6: return LinkPageSlots(page, perPage, SlotSizeOf<6>());
    default: return LinkPageSlots(page, perPage, slotSize);
  }
}

Word *CarvePagesIntoSlots(Word *firstPage, int64_t pageCount, int64_t slotSize) {
  int64_t perPage = SlotsPerPage(slotSize);
  Word *last = nullptr;
  Word *page = firstPage;
  for (int64_t p = 0; p < pageCount && page; p++) {
    Word *nextPage = Next(page);  // read before slot 0's link overwrites it
    page[1] = 0;
    if (perPage > 0) {
      if (last) last[0] = (Word)page;
      last = LinkSlotsOfPage(page, perPage, slotSize);
    }
    page = nextPage;
  }
  if (last) last[0] = 0;
  return last;
}

Word *ExchangeListHead(Word **head, Word *newFirst, Word **oldFirst) {
  *oldFirst = *head;
  *head = newFirst;
  return *oldFirst;
}

int64_t CountChain(Word *first) {
  int64_t n = 0;
  for (Word *p = first; p; p = Next(p)) n++;
  return n;
}

Word *PushWholePage(Word **head, Word *page) {
  Word *old = *head;
  page[0] = (Word)old;
  page[1] = 0;
  if (old) old[1] = (Word)page;
  *head = page;
  return old;
}

Word *PopWholePage(Word **head) {
  Word *page = *head;
  if (!page) return nullptr;
  Word *next = Next(page);
  *head = next;
  if (next) next[1] = 0;
  page[0] = page[1] = 0;
  return page;
}

void UnlinkWholePage(Word **head, Word *page) {
  Word *next = Next(page);
  Word *prev = reinterpret_cast<Word *>(page[1]);
  if (prev)
    prev[0] = (Word)next;
  else if (*head == page)
    *head = next;
  if (next) next[1] = (Word)prev;
  page[0] = page[1] = 0;
}

void PrependChain(Word **head, Word *first, Word *last) {
  Word *old = *head;
  last[0] = (Word)old;
  if (old) old[1] = (Word)last;
  first[1] = 0;
  *head = first;
}

Word *TakeWholePages(Word **head, int64_t k) {
  if (k <= 0) return nullptr;
  Word *kth = *head;
  for (int64_t i = 1; kth && i < k; i++) kth = Next(kth);
  if (!kth) return nullptr;
  Word *first = *head;
  Word *rest = Next(kth);
  kth[0] = 0;
  if (rest) rest[1] = 0;
  *head = rest;
  return first;
}

Word *LastOfChain(Word *chain) {
  if (!chain) return nullptr;
  while (Next(chain)) chain = Next(chain);
  return chain;
}

// ---- Giving pages to a thread heap ----

// Sets up `count` consecutive pages (descriptors from d on, pages from `page`
// on) as whole pages of the state, in front of its whole-page list in
// ascending address order.
static void AddWholePages(_ThreadLocalData *state, PageDescriptor *d, Word *page, int64_t count) {
  HeapRegion *r = RegionOfDescriptorLocked(d);
  for (int64_t i = count - 1; i >= 0; i--) {
    InitPageDescriptorOfRegion(r, d + i, kPageWords, state);
    PushPageDescriptor(&state->pageLists[kWholePageClass], d + i);
    PushWholePage(&state->SizeClassFreeLists[kWholePageClass], page + i * kPageWords);
  }
}

// Carves `count` consecutive fresh (zero) pages into slots of class c, in
// ascending address order in front of its free list.
static void AddCarvedPages(_ThreadLocalData *state, PageDescriptor *d, Word *page, int64_t count,
                           int64_t slotSize, int c) {
  HeapRegion *r = RegionOfDescriptorLocked(d);
  for (int64_t i = 0; i < count; i++) {
    InitPageDescriptorOfRegion(r, d + i, slotSize, state);
    PushPageDescriptor(&state->pageLists[c], d + i);
    page[i * kPageWords] = i + 1 < count ? (Word)(page + (i + 1) * kPageWords) : 0;
  }
  Word *last = CarvePagesIntoSlots(page, count, slotSize);
  last[0] = (Word)state->SizeClassFreeLists[c];
  state->SizeClassFreeLists[c] = page;
}

// Refill transfer: up to PagesPerTransfer(c) whole pages become pages of class c.
static void TransferWholePages(_ThreadLocalData *state, int c, int64_t slotSize) {
  Word **whole = &state->SizeClassFreeLists[kWholePageClass];
  int64_t k = PagesPerTransfer(c), have = 0;
  for (Word *p = *whole; p && have < k; p = Next(p)) have++;
  if (have == 0) return;
  Word *first = TakeWholePages(whole, have);
  // All descriptors are found in one hold of the heap lock, each kept in
  // word 1 of its page (the back link, unused once the pages are taken) until
  // the set-up below, which may allocate and so runs outside the lock. The
  // carving clears word 1 again.
  // The region of the first page is found with them: a thread's pages come
  // from few regions, and the set-up of a descriptor of a known region looks
  // nothing up.
  HeapRegion *region;
  {
    HeapLockRegion held;
    region = FindRegionByAddress((Word)first);
    for (Word *page = first; page; page = Next(page)) page[1] = (Word)FindPageDescriptor(page);
  }
  for (Word *page = first; page; page = Next(page)) {
    PageDescriptor *d = reinterpret_cast<PageDescriptor *>(page[1]);
    UnlinkPageDescriptor(&state->pageLists[kWholePageClass], d);
    if (region != nullptr && (Word)page - region->firstPage < region->end - region->firstPage)
      ResetPageDescriptorOfRegion(region, d, slotSize, state);
    else
      ResetPageDescriptor(d, slotSize, state);
    PushPageDescriptor(&state->pageLists[c], d);
  }
  Word *last = CarvePagesIntoSlots(first, have, slotSize);
  last[0] = (Word)state->SizeClassFreeLists[c];
  state->SizeClassFreeLists[c] = first;
}

static void GrowThreadHeapByChunk(_ThreadLocalData *state) {
  int64_t chunk = ThreadHeapChunkPages();
  if (AdoptAbandonedRegions(chunk)) return;
  PageDescriptor *first = MapThreadLocalRegion(chunk);
  if (first) AddWholePages(state, first, reinterpret_cast<Word *>(GetPageAddress(first, 1)), chunk);
}

[[noreturn]] static void RaiseReclaimFailure(int64_t slotSize, int c) {
  char text[160];
  snprintf(text, sizeof text, kMsgReclaim, (long long)slotSize, (long long)c);
  RaiseStoreError(text);
}

// The refill order of classes 0-65; every step ends the refill once the
// class's free list holds a slot.
static void RefillClass(_ThreadLocalData *state, int c, int64_t slotSize) {
  Word **list = &state->SizeClassFreeLists[c];
  SweepSizeClass(state, c);
  if (*list) return;
  TransferWholePages(state, c, slotSize);
  if (*list) return;
  if (CollectionMayStart(state)) {
    CollectionRequest(state);
    SweepSizeClass(state, c);
    if (*list) return;
  }
  TransferWholePages(state, c, slotSize);
  if (*list) return;
  GrowThreadHeapByChunk(state);
  TransferWholePages(state, c, slotSize);
  if (*list) return;
  RaiseReclaimFailure(slotSize, c);
}

void RefillSizeClass(_ThreadLocalData *state, int64_t slotSize) {
  int c = SizeClassOf(slotSize);
  if (c != kWholePageClass) {
    RefillClass(state, c, slotSize);
    return;
  }
  Word **list = &state->SizeClassFreeLists[kWholePageClass];
  SweepSizeClass(state, c);
  if (*list) return;
  if (CollectionMayStart(state)) {
    CollectionRequest(state);
    SweepSizeClass(state, c);
    if (*list) return;
  }
  GrowThreadHeapByChunk(state);
}

// ---- AllocWords ----

// Time limit and kernel events, reached only when either is pending. Under a
// kernel-wide lock (suspend depth above 0) neither may act: both can raise,
// and a raise there would leave the lock held. They wait for the next
// allocation outside every lock.
__attribute__((noinline)) static void PollAtAllocation(_ThreadLocalData *state) {
  if (state->suspendDepth > 0) return;
  if (state->timeLimitDeadline) CheckTimeLimit(state);
  Word w = KernelEventWord.load(std::memory_order_acquire);
  if (w != 0 && (w & (kEventStop | kEventInterrupt)) == 0 &&
      CollectionDisableFlag.load(std::memory_order_relaxed) == 0)
    ServicePendingEvents(w, state);
}

static Word *AllocLargeBlock(_ThreadLocalData *state, int64_t n) {
  int64_t p = (n + kPageWords - 1) / kPageWords;
  PageDescriptor *d;
  if (p < kLargeMappingPages) {
    d = AllocPageRun(p, 1, 0);
  } else {
    d = MapLargeBlock(p);
    if (d) SetRunLength(d, p);
  }
  if (!d) RaiseStoreError(kMsgOutOfMemory);
  Word block = GetPageAddress(d, 1);
  InitLargeBlock(d, block, state);
  return reinterpret_cast<Word *>(block);
}

__attribute__((noinline)) static Word *AllocWordsSlow(_ThreadLocalData *state, int64_t n) {
  if (n < 1) n = 1;
  if (n <= 64) {
    int c = int(n - 1);
    RefillClass(state, c, n);
    return PopFreeSlot(&state->SizeClassFreeLists[c]);
  }
  if (n <= kPageWords) {
    int c = SizeClassOf(n);
    int64_t s = SlotSizeOfClass(c);
    Word **list = &state->SizeClassFreeLists[c];
    if (!*list) RefillSizeClass(state, s);
    if (!*list) RaiseReclaimFailure(s, c);
    return c == kWholePageClass ? PopWholePage(list) : PopFreeSlot(list);
  }
  return AllocLargeBlock(state, n);
}

// ---- Collection stress ----

// KOVRA_GC_STRESS=N asks for a collection at every N-th allocation of each
// thread, so that a DAG held where the collector cannot see it is reclaimed
// early and shows up in the test suites instead of in a long session.
static int64_t ReadStressInterval() {
  const char *text = getenv("KOVRA_GC_STRESS");
  if (text == nullptr) return 0;
  long long n = strtoll(text, nullptr, 10);
  return n > 0 ? n : 0;
}
int64_t CollectionStressInterval = ReadStressInterval();
static thread_local int64_t StressCountdown;

__attribute__((noinline)) static void StressAllocation(_ThreadLocalData *state) {
  if (--StressCountdown > 0) return;
  StressCountdown = CollectionStressInterval;
  if (!CollectionMayStart(state)) return;
  // A collection of its own making sends no status report: the output of a
  // session under stress stays that of the same session without it.
  bool reportPending = (KernelEventWord.load() & kEventStatus) != 0;
  CollectionRequest(state);
  if (!reportPending) ClearEventBits(kEventStatus);
}

// The stress countdown and the time-limit and event poll, then the
// allocation itself; out of line, so that the common way below needs no frame.
__attribute__((noinline)) static Word *AllocWordsPolled(_ThreadLocalData *state, int64_t n) {
  if (CollectionStressInterval != 0) StressAllocation(state);
  if ((state->timeLimitDeadline | KernelEventWord.load(std::memory_order_relaxed)) != 0) PollAtAllocation(state);
  if (uint64_t(n - 1) < 64) {
    Word **head = &state->SizeClassFreeLists[n - 1];
    if (Word *slot = *head) {
      *head = Next(slot);
      slot[0] = 0;
      return slot;
    }
  }
  return AllocWordsSlow(state, n);
}

Word *AllocWords(int64_t n) {
  _ThreadLocalData *state = CurrentThreadState();
  if (Word *slot = TakeSmallSlotQuickly(state, n)) return slot;
  return AllocWordsAfterQuickWay(state, n);
}

Word *AllocWordsAfterQuickWay(_ThreadLocalData *state, int64_t n) {
  if (__builtin_expect((CollectionStressInterval | state->timeLimitDeadline |
                        KernelEventWord.load(std::memory_order_relaxed)) != 0,
                       0))
    return AllocWordsPolled(state, n);
  return AllocWordsSlow(state, n);
}

// ---- Thread heaps ----

// Carves a fresh region for the thread that starts the kernel: every class
// gets slots before the first allocation.
static void CarveInitialHeap(_ThreadLocalData *state, PageDescriptor *first, int64_t pages) {
  Word *base = reinterpret_cast<Word *>(GetPageAddress(first, 1));
  auto pageOf = [first, base](PageDescriptor *d) { return base + (d - first) * kPageWords; };
  PageDescriptor *chain = first;
  SetRunLength(first, pages);
  for (int64_t s = 1; s <= 64; s++)
    if (PageDescriptor *d = TakePagesFromRunChain(&chain, 1)) AddCarvedPages(state, d, pageOf(d), 1, s, int(s - 1));
  if (PageDescriptor *d = TakePagesFromRunChain(&chain, kInitialMiddleClassPages))
    AddCarvedPages(state, d, pageOf(d), kInitialMiddleClassPages, kClass64Slot, 64);
  if (PageDescriptor *d = TakePagesFromRunChain(&chain, kInitialMiddleClassPages))
    AddCarvedPages(state, d, pageOf(d), kInitialMiddleClassPages, kClass65Slot, 65);
  if (PageDescriptor *d = TakePagesFromRunChain(&chain, kInitialWholePages))
    AddWholePages(state, d, pageOf(d), kInitialWholePages);
  // A region larger than the carving plan gives the rest as whole pages.
  while (chain) {
    PageDescriptor *rest = chain;
    chain = rest->next;
    int64_t n = rest->size;
    rest->next = nullptr;
    AddWholePages(state, rest, pageOf(rest), n);
  }
}

void InitThreadHeap(int64_t suspendDepth, int64_t pages, int mode) {
  _ThreadLocalData *state = CurrentThreadState();
  state->suspendDepth = suspendDepth;
  // From the process heap: the node heap's collector must never see these.
  auto *lists = static_cast<Word **>(calloc(kSizeClassCount, sizeof(Word *)));
  auto *pageLists = static_cast<PageDescriptor **>(calloc(kPageListCount, sizeof(PageDescriptor *)));
  auto *flags = static_cast<uint8_t *>(calloc(kPageListCount, 1));
  if (!lists || !pageLists || !flags) {
    free(lists);
    free(pageLists);
    free(flags);
    RaiseStoreError(kMsgNewThreadMemory);
  }
  state->SizeClassFreeLists = lists;
  state->pageLists = pageLists;
  state->sweptFlags = flags;
  if (AdoptAbandonedRegions(pages) && lists[kWholePageClass]) return;
  PageDescriptor *first = MapThreadLocalRegion(pages);
  if (!first) RaiseStoreError(kMsgNewThreadMemory);
  if (mode == 0)
    AddWholePages(state, first, reinterpret_cast<Word *>(GetPageAddress(first, 1)), pages);
  else
    CarveInitialHeap(state, first, pages);
}

void SetUpThreadHeap(_ThreadLocalData *state, int64_t suspendDepth, int reuse, int64_t pages, int mode) {
  (void)state;  // the heap is always the calling thread's
  if (reuse) return;
  InitThreadHeap(suspendDepth, pages, mode);
}

static int DisownRegion(HeapRegion *r, void *data) {
  auto *state = static_cast<_ThreadLocalData *>(data);
  if (r->owner != state) return 1;
  r->owner = nullptr;
  // An ownerless Large region waits for AdoptOwnerlessLargeRegions.
  if (r->kind == kLargeRegion) UnlinkPageDescriptor(&state->pageLists[kLargeBlockList], r->descriptors);
  return 1;
}

// The pages of an ending thread become free for the next thread that claims
// its regions; free whole pages are recognisable by mark byte 3.
static void AbandonThreadHeap(_ThreadLocalData *state) {
  for (Word *page = state->SizeClassFreeLists[kWholePageClass]; page; page = Next(page)) {
    if (PageDescriptor *d = GetPageDescriptor(page, 1)) {
      d->markBytes[0] = kFreeEndedThread;
      d->sweepState = 1;
    }
  }
  for (PageDescriptor *d = state->pageLists[kLargeBlockList]; d; d = d->next) {
    d->markBytes[0] = kUnmarked;
    d->sweepState = 1;
  }
  HeapLockRegion held;
  WalkBlockMap(DisownRegion, state);
}

static void OrphanLargeBlocks(_ThreadLocalData *state) {
  MutexRegion held(OrphanListMutex);
  PageDescriptor *mine = state->pageLists[kLargeBlockList];
  if (!mine) return;
  PageDescriptor **orphans = &OrphanPageLists[kLargeBlockList];
  PageDescriptor *tail = *orphans;
  while (tail && tail->next) tail = tail->next;
  AppendPageList(orphans, tail, mine);
  state->pageLists[kLargeBlockList] = nullptr;
}

void ReleaseThreadHeap(int keep) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!state || !state->SizeClassFreeLists) return;
  if (!keep) {
    AbandonThreadHeap(state);
    OrphanLargeBlocks(state);
  }
  free(state->SizeClassFreeLists);
  free(state->pageLists);
  free(state->sweptFlags);
  state->SizeClassFreeLists = nullptr;
  state->pageLists = nullptr;
  state->sweptFlags = nullptr;
}

struct ClaimSearch {
  _ThreadLocalData *state;
  HeapRegion *claimed;
};

static int ClaimOwnerlessThreadRegion(HeapRegion *r, void *data) {
  auto *search = static_cast<ClaimSearch *>(data);
  if (r->kind != kThreadLocalRegion || r->owner) return 1;
  r->owner = search->state;
  search->claimed = r;
  return 0;
}

// Makes every page of a claimed region the state's; answers the free whole
// pages it found.
static int64_t TakeOverRegionPages(_ThreadLocalData *state, HeapRegion *r) {
  int64_t gathered = 0;
  for (int64_t i = 0; i < r->committed; i++) {
    PageDescriptor *d = r->descriptors + i;
    int64_t s = d->size;
    if (s <= 0) continue;  // never set up: nothing to take over
    d->reserved = 0;
    d->next = d->previous = nullptr;
    d->owner = state;
    PushPageDescriptor(&state->pageLists[s > kPageWords ? kLargeBlockList : SizeClassOf(s)], d);
    if (d->sweepState == 1) {
      if (s < kPageWords && d->blockAddress == 0) {
        SweepPage(d, &state->SizeClassFreeLists[SizeClassOf(s)]);
      } else if (s == kPageWords && (d->markBytes[0] == kUnmarked || d->markBytes[0] == kFreeEndedThread)) {
        Word *page = reinterpret_cast<Word *>(r->firstPage + Word(i) * kPageBytes);
        memset(page, 0, kPageBytes);
        PushWholePage(&state->SizeClassFreeLists[kWholePageClass], page);
        ResetPageMarks(d, 0);
        gathered++;
      }
    }
    d->sweepState = 0;
  }
  return gathered;
}

int AdoptAbandonedRegions(int64_t n) {
  _ThreadLocalData *state = CurrentThreadState();
  int64_t gathered = 0;
  int claims = 0;
  for (;;) {
    ClaimSearch search = {state, nullptr};
    {
      HeapLockRegion held;
      WalkBlockMap(ClaimOwnerlessThreadRegion, &search);
    }
    bool requested = false;
    if (search.claimed) {
      claims++;
      gathered += TakeOverRegionPages(state, search.claimed);
      if (claims == kClaimsBeforeCollection) {
        if (CollectionMayStart(state))
          CollectionRequest(state);
        else
          SetEventBits(kEventCollect);  // the collection starts at the next safe point
        requested = true;
      }
    }
    if (gathered >= n) return 1;
    if (!search.claimed || requested) return 0;
  }
}

void AdoptOrphanLargeBlocks(_ThreadLocalData *state) {
  if (!state->pageLists) return;
  MutexRegion held(OrphanListMutex);
  PageDescriptor *orphans = OrphanPageLists[kLargeBlockList];
  if (!orphans) return;
  PageDescriptor *tail = nullptr;
  for (PageDescriptor *d = orphans; d; d = d->next) {
    d->owner = state;
    tail = d;
  }
  AppendPageList(&orphans, tail, state->pageLists[kLargeBlockList]);
  state->pageLists[kLargeBlockList] = orphans;
  OrphanPageLists[kLargeBlockList] = nullptr;
}

static int AdoptLargeRegion(HeapRegion *r, void *data) {
  auto *state = static_cast<_ThreadLocalData *>(data);
  if (r->kind == kLargeRegion && !r->owner) {
    r->owner = state;
    r->descriptors->owner = state;
    PushPageDescriptor(&state->pageLists[kLargeBlockList], r->descriptors);
  }
  return 1;
}

void AdoptOwnerlessLargeRegions(_ThreadLocalData *state) {
  if (!state->pageLists) return;
  HeapLockRegion held;
  WalkBlockMap(AdoptLargeRegion, state);
}

// ---- Immediate frees ----

void FreeLargeBlock(PageDescriptor **pageLists, PageDescriptor *first) {
  UnlinkPageDescriptor(&pageLists[kLargeBlockList], first);
  HeapRegion *r = RegionOfDescriptorLocked(first);
  if (!r) return;
  if (r->kind == kLargeRegion) {
    ReleaseRegion(r, 1);
    return;
  }
  int64_t p = first->size;
  // A neighbour's merge reads this block's descriptor tags under the heap
  // lock, so they must never be seen half-written or tagging a run that is
  // not in the tree yet: zero the pages while the block is still ours, then
  // retag and insert it in one hold of the lock.
  memset(reinterpret_cast<void *>(first->blockAddress), 0, size_t(p) * kPageBytes);
  HeapLockRegion lock;
  ClearLargeBlockDescriptors(first);
  SetRunLength(first, p);
  InsertFreeRun(first, 1);
  FreePageCount.fetch_add(p);
}

void FreeHeapBlock(Word *address, PageDescriptor *d, _ThreadLocalData *state) {
  Word a = (Word)address;
  if (d->blockAddress) {
    // d describes the page of the address; the block's first descriptor
    // lies as many descriptors before it as the block's pages.
    PageDescriptor *first = d - ((a & ~Word(kPageBytes - 1)) - d->blockAddress) / kPageBytes;
    FreeLargeBlock(state->pageLists, first);
    return;
  }
  int64_t s = d->size;
  Word *slot = reinterpret_cast<Word *>(a - (a % kPageBytes) % Word(s * 8));
  memset(slot, 0, size_t(s) * 8);
  if (s == kPageWords)
    PushWholePage(&state->SizeClassFreeLists[kWholePageClass], slot);
  else
    PushFreeSlot(&state->SizeClassFreeLists[SizeClassOf(s)], slot);
}
