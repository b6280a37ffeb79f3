// The heap's memory from the operating system: the main reservation and its
// commits, the mappings of Global, Thread-Local and Large regions, their
// release, the memory manager's start, restart and shutdown, and the
// out-of-memory decision.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/heap.h"

// The reservation backs off by this factor each time the system refuses it.
constexpr double kReserveBackOff = 0.98;
// Reservations of init-reserve-mem beyond this many pages exceed any address space.
constexpr int64_t kMaxReservePages = (int64_t(1) << 52) - 1;
// The data limit leaves this many pages for the kernel's own needs.
constexpr int64_t kDataLimitSlackPages = 512;

const char kMsgOutOfMemory[] =
    "Kovra was unable to allocate enough memory to complete this computation.  Please see ?alloc";
const char kMsgReclaim[] = "Kovra was unable to reclaim sufficient memory for size %lld blocks on index %lld";
const char kMsgNewThreadMemory[] = "Kovra was unable to allocate sufficient memory for a new thread";
const char kMsgInternalMemory[] = "unable to allocate internal memory";
const char kMsgBadDispose[] = "invalid address passed to dispose\n";

static const char kMsgNoBlockMap[] = "insufficent memory (could not allocate block map)";
static const char kMsgCommitDescriptors[] = "Committing the block descriptor failed\n";
static const char kMsgCommitHeap[] = "Committing the heap failed";
static const char kMsgCannotReserve[] = "Kovra was unable to reserve sufficient memory to start";
static const char kMsgReserveBeyondLimit[] = "cannot reserve more memory than the shell data limit";
static const char kMsgDataLimitWins[] =
    "-T with a datalimit and --init-reserve-mem specified.  -T takes precedence.";
static const char kMsgInitCommitTooLarge[] = "init-commit-mem exceeds maximum heap size";
static const char kMsgInitCommitTooSmall[] = "cannot set init-commit-mem below current memory usage";

MemoryManagerState Memory = {nullptr, {0}, {0}, ~Word(0), 0, 0, 0, -1, kInitialCommitPages, -1};

std::atomic<int64_t> PeakAllocationPages{0};

// ---- Start-up messages ----

static std::vector<std::string> StartupMessages;

void AppendStartupMessage(const char *text) { StartupMessages.emplace_back(text); }
int StartupMessageCount() { return int(StartupMessages.size()); }
const char *StartupMessage(int i) {
  return i >= 0 && i < StartupMessageCount() ? StartupMessages[size_t(i)].c_str() : nullptr;
}

// ---- Region records ----

// Whole pages that the descriptors of n pages occupy.
static size_t DescriptorBytes(int64_t n) {
  size_t bytes = size_t(n) * sizeof(PageDescriptor);
  return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

// Whole pages that the mark arrays of n pages occupy.
static size_t MarkBlockBytes(int64_t n) {
  size_t bytes = size_t(n) * kMarkBytesPerPage;
  return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

static void WidenHeapBounds(const HeapRegion *r) {
  if (r->firstPage < Memory.LowestHeapAddress) Memory.LowestHeapAddress = r->firstPage;
  if (r->end > Memory.HighestHeapAddress) Memory.HighestHeapAddress = r->end;
}

// Frees the mark arrays of a region's committed descriptors; the descriptors
// of one large block share one array.
static void FreeRegionMarks(HeapRegion *r) {
  Word arrayStart = (Word)r->descriptors;
  Word arrayEnd = (Word)(r->descriptors + r->capacity);
  for (int64_t i = 0; i < r->committed;) {
    PageDescriptor *d = r->descriptors + i;
    int64_t step = 1;
    // A free run's boundary tag points into the array; a large block's
    // address points at its pages.
    bool large = d->blockAddress != 0 && (d->blockAddress < arrayStart || d->blockAddress >= arrayEnd);
    if (large && d->size > 1) step = d->size;
    // The mark block goes with the mapping.
    if (!MarksInBlock(r, d->markBytes)) free(d->markBytes);
    d->markBytes = nullptr;
    i += step;
  }
}

// The bookkeeping of a region that has left the block map.
static void ForgetRegion(HeapRegion *r) {
  Memory.CommittedPageCount.fetch_sub(r->committed);
  Memory.ReservedPageCount.fetch_sub(r->capacity);
  if (Memory.LowestHeapAddress == r->firstPage) {
    HeapRegion *low = FirstRegion();
    Memory.LowestHeapAddress = low ? low->firstPage : 0;
  }
  if (Memory.HighestHeapAddress == r->end) {
    HeapRegion *high = LastRegion();
    Memory.HighestHeapAddress = high ? high->end : 0;
  }
}

static void DropRegion(HeapRegion *r) {
  OsRelease(r->mapping, r->mappingBytes);
  free(r);
}

// ---- The main reservation ----

// Reserves R pages and a record for them; answers false (holding nothing) when
// either is refused or the array would leave fewer than `initial` pages.
static bool ReserveMainRegion(int64_t R, int64_t initial, HeapRegion **out) {
  void *mapping = OsReserve(size_t(R) * kPageBytes);
  auto *r = static_cast<HeapRegion *>(calloc(1, sizeof(HeapRegion)));
  // The pages begin at the first page boundary strictly above an array of R
  // descriptors; a tiny reservation cannot hold its own initial commit.
  int64_t before = R * int64_t(sizeof(PageDescriptor)) / kPageBytes + 1;
  if (!mapping || !r || R - before < initial) {
    if (mapping) OsRelease(mapping, size_t(R) * kPageBytes);
    free(r);
    return false;
  }
  r->descriptors = static_cast<PageDescriptor *>(mapping);
  r->capacity = R - before;
  r->firstPage = (Word)mapping + Word(before) * kPageBytes;
  r->mapping = mapping;
  r->mappingBytes = size_t(R) * kPageBytes;
  *out = r;
  return true;
}

static void MeasureMemoryBudget() {
  Memory.MemoryBudget = int64_t(OsPhysicalMemoryBytes() / kPageBytes);
  if (Memory.dataLimitPages >= 0 && Memory.dataLimitPages < Memory.MemoryBudget)
    Memory.MemoryBudget = Memory.dataLimitPages;
}

int ReserveHeap(int64_t limitPages, int64_t initialPages) {
  if (Memory.initReservePages > 0 && Memory.dataLimitPages >= 0) {
    Memory.initReservePages = 0;
    AppendStartupMessage(kMsgDataLimitWins);
  }
  // Measured on both paths: the thresholds need a budget even when the
  // reservation's size is given.
  MeasureMemoryBudget();
  HeapRegion *r = nullptr;
  if (Memory.initReservePages > 0) {
    if (Memory.initReservePages > kMaxReservePages) {
      AppendStartupMessage(kMsgReserveBeyondLimit);
      return 0;
    }
    if (!ReserveMainRegion(Memory.initReservePages, initialPages, &r)) {
      AppendStartupMessage(kMsgCannotReserve);
      return 0;
    }
  } else {
    int64_t R = 8 * initialPages;
    if (limitPages > 0 && limitPages < R) R = limitPages;
    while (R > initialPages && !ReserveMainRegion(R, initialPages, &r))
      R = int64_t(double(R) * kReserveBackOff);
    if (!r) {
      AppendStartupMessage(kMsgCannotReserve);
      return 0;
    }
  }
  // Commit before the region is counted, so that a refusal leaves the heap
  // as it was.
  if (!OsCommit(r->descriptors, DescriptorBytes(initialPages))) {
    DropRegion(r);
    RaiseStoreError(kMsgCommitDescriptors);
  }
  if (!OsCommit(reinterpret_cast<void *>(r->firstPage), size_t(initialPages) * kPageBytes)) {
    DropRegion(r);
    RaiseStoreError(kMsgCommitHeap);
  }
  r->committed = initialPages;
  r->end = r->firstPage + Word(initialPages) * kPageBytes;
  r->kind = kGlobalRegion;
  r->owner = CurrentThreadState();
  WidenHeapBounds(r);
  Memory.CommittedPageCount.fetch_add(initialPages);
  Memory.ReservedPageCount.fetch_add(r->capacity);
  BlockMapInsert(r);
  Memory.MainRegion = r;
  return 1;
}

// Whether the heap may take n more pages within the data limit. The pages the
// heap holds count, not the address space kept for the main region's growth:
// that growth is checked at each commit, so a limit below the main
// reservation still leaves room for blocks that fit.
int64_t DataLimitRoomPages() {
  if (Memory.datalimitBytes <= 0) return INT64_MAX;
  return Memory.datalimitBytes / kPageBytes - kDataLimitSlackPages - Memory.CommittedPageCount.load();
}

static bool DataLimitAllows(int64_t n) { return n <= DataLimitRoomPages(); }

int CommitMorePages(HeapRegion *region, int64_t n) {
  int64_t total = region->committed + n;
  if (total > region->capacity) return 0;
  // Beyond the data limit the caller goes on to a mapping, which raises.
  if (!DataLimitAllows(n)) return 0;
  if (!OsCommit(region->descriptors, DescriptorBytes(total))) RaiseStoreError(kMsgCommitDescriptors);
  if (!OsCommit(reinterpret_cast<void *>(region->firstPage), size_t(total) * kPageBytes))
    RaiseStoreError(kMsgCommitHeap);
  region->committed = total;
  region->end = region->firstPage + Word(total) * kPageBytes;
  if (region->end > Memory.HighestHeapAddress) Memory.HighestHeapAddress = region->end;
  UpdatePeakAllocation(CountHeapPages());
  Memory.CommittedPageCount.fetch_add(n);
  return 1;
}

int GrowMainRegion(int64_t n) {
  HeapRegion *m = Memory.MainRegion;
  int64_t old = m->committed;
  int ok = CommitMorePages(m, n);
  if (ok && n > 0) {
    PageDescriptor *d = m->descriptors + old;
    SetRunLength(d, n);
    InsertFreeRun(d, 1);
    FreePageCount.fetch_add(n);
  }
  return ok;
}

void CommitInitialHeapPages() {
  int64_t want = Memory.initCommitPages;
  if (want > kInitialCommitPages) {
    if (!GrowMainRegion(want - kInitialCommitPages)) AppendStartupMessage(kMsgInitCommitTooLarge);
  } else if (want < kInitialCommitPages) {
    AppendStartupMessage(kMsgInitCommitTooSmall);
  }
}

int ShrinkCommittedPages(HeapRegion *region, int64_t n) {
  int64_t old = region->committed;
  if (n == old) return 1;
  if (n < 0 || n > old) return 0;
  Memory.CommittedPageCount.fetch_sub(old - n);
  Word oldEnd = region->end;
  region->committed = n;
  region->end = region->firstPage + Word(n) * kPageBytes;
  // The bound follows the highest region's end, as when a region is released.
  if (Memory.HighestHeapAddress == oldEnd) {
    HeapRegion *high = LastRegion();
    Memory.HighestHeapAddress = high ? high->end : region->end;
  }
  if (!OsDecommit(reinterpret_cast<void *>(region->end), size_t(old - n) * kPageBytes)) return 0;
  size_t keep = DescriptorBytes(n), had = DescriptorBytes(old);
  if (had > keep &&
      !OsDecommit(reinterpret_cast<char *>(region->descriptors) + keep, had - keep))
    return 0;
  return 1;
}

// ---- Mappings of their own ----

void RefuseBeyondDataLimit(int64_t words) {
  if (Memory.datalimitBytes <= 0) return;
  int64_t pages = words / kPageWords + 1;
  // A smaller block comes from the free runs when they hold enough pages;
  // otherwise the heap has to grow, which the limit bounds like a mapping.
  if (pages < kLargeMappingPages && pages <= FreePageCount.load()) return;
  if (!DataLimitAllows(pages)) RaiseStoreError(kMsgOutOfMemory);
}

static PageDescriptor *MapRegion(int64_t n, RegionKind kind) {
  _ThreadLocalData *state = CurrentThreadState();
  if (kind == kLargeRegion && HeapNeedsCollection(n, 0) && state && CollectionMayStart(state))
    CollectionRequest(state);
  if (!DataLimitAllows(n)) {
    if (kind == kGlobalRegion) UnlockHeap();
    RaiseStoreError(kMsgOutOfMemory);
  }
  size_t arrayBytes = DescriptorBytes(n);
  // Every page's descriptor is written when the block is set up, however
  // little of the block is ever touched: descriptors the machine cannot hold
  // would get the process killed, so such a block is refused.
  if (kind == kLargeRegion && arrayBytes > OsMemoryWithSwapBytes()) {
    ReportOutOfMemory(n);
    return nullptr;
  }
  // A Large region's one block needs one mark byte.
  size_t markBytes = MarkBlockBytes(kind == kLargeRegion ? 1 : n);
  size_t bytes = arrayBytes + size_t(n) * kPageBytes + markBytes;
  auto *r = static_cast<HeapRegion *>(calloc(1, sizeof(HeapRegion)));
  // A large block may be far bigger than what is ever touched of it (a big
  // rtable filled sparsely): its pages are not reserved ahead.
  void *mapping = r ? (kind == kLargeRegion ? OsMapReadWriteNoReserve(bytes) : OsMapReadWrite(bytes)) : nullptr;
  if (!mapping) {
    free(r);
    if (kind == kGlobalRegion) UnlockHeap();
    ReportOutOfMemory(n);
    return nullptr;
  }
  r->descriptors = static_cast<PageDescriptor *>(mapping);
  r->capacity = n;
  r->committed = n;
  r->firstPage = (Word)mapping + arrayBytes;
  r->end = r->firstPage + Word(n) * kPageBytes;
  r->kind = kind;
  r->owner = state;
  r->mapping = mapping;
  r->mappingBytes = bytes;
  r->markBlock = reinterpret_cast<uint8_t *>(r->end);
  r->markBlockBytes = markBytes;
  auto enter = [r, n] {
    WidenHeapBounds(r);
    Memory.ReservedPageCount.fetch_add(n);
    Memory.CommittedPageCount.fetch_add(n);
    BlockMapInsert(r);
    return CountHeapPages();
  };
  int64_t pages;
  if (kind == kGlobalRegion) {
    pages = enter();  // under the caller's lock
  } else {
    HeapLockRegion held;
    pages = enter();
  }
  UpdatePeakAllocation(pages);
  return r->descriptors;
}

PageDescriptor *MapGlobalRegion(int64_t n) { return MapRegion(n, kGlobalRegion); }
PageDescriptor *MapThreadLocalRegion(int64_t n) { return MapRegion(n, kThreadLocalRegion); }
PageDescriptor *MapLargeBlock(int64_t n) { return MapRegion(n, kLargeRegion); }

void ReportOutOfMemory(int64_t n) {
  if (n < ThreadHeapChunkPages()) StopOutOfMemory();
  RaiseStoreError(kMsgOutOfMemory);
}

// ---- Release ----

void ReleaseRegion(HeapRegion *region, int lock) {
  if (lock) LockHeap();
  FreeRegionMarks(region);
  BlockMapRemove(region);
  ForgetRegion(region);
  if (lock) UnlockHeap();
  DropRegion(region);
}

static void ReleaseDrainedRegion(HeapRegion *r, void *data) {
  (void)data;
  if (r == Memory.MainRegion) return;
  FreeRegionMarks(r);
  Memory.CommittedPageCount.fetch_sub(r->committed);
  Memory.ReservedPageCount.fetch_sub(r->capacity);
  DropRegion(r);
}

void ReleaseExtraRegions() {
  DrainBlockMap(ReleaseDrainedRegion, nullptr);
  HeapRegion *m = Memory.MainRegion;
  if (m) BlockMapInsert(m);
  Memory.LowestHeapAddress = m ? m->firstPage : 0;
  Memory.HighestHeapAddress = m ? m->end : 0;
}

// ---- Start, restart, shutdown ----

int InitHeap() {
  ClearBlockMap();
  InitHeapSpinLock();
  try {
    HeapLockRegion held;
    if (!ReserveHeap(0, kInitialCommitPages)) return 0;
    FreeRunTree = nullptr;
    Memory.LowestHeapAddress = FirstRegion()->firstPage;
    Memory.HighestHeapAddress = LastRegion()->end;
    PageDescriptor *d = Memory.MainRegion->descriptors;
    SetRunLength(d, kInitialCommitPages);
    InsertFreeRun(d, 1);
    FreePageCount.fetch_add(kInitialCommitPages);
  } catch (const DeferredRaise &d) {
    RaiseDeferred(d);
  }
  if (!Memory.MainRegion) RaiseStoreError(kMsgNoBlockMap);
  if (const char *failure = StartCollector()) {
    StoreStartFailure = failure;
    return 0;
  }
  return 1;
}

void ResetHeap() {
  HeapLockRegion held;
  ReleaseExtraRegions();
  HeapRegion *m = Memory.MainRegion;
  FreeRegionMarks(m);
  memset(m->descriptors, 0, size_t(m->committed) * sizeof(PageDescriptor));
  memset(reinterpret_cast<void *>(m->firstPage), 0, size_t(m->committed) * kPageBytes);
  FreeRunTree = nullptr;
  SetRunLength(m->descriptors, kInitialCommitPages);
  InsertFreeRun(m->descriptors, 1);
  FreePageCount.fetch_add(kInitialCommitPages);
  ShrinkCommittedPages(m, kInitialCommitPages);
  Memory.CommittedPageCount = kInitialCommitPages;
}

void ShutdownHeap() {
  StopCollector();
  ReleaseExtraRegions();
  if (Memory.MainRegion) {
    ReleaseRegion(Memory.MainRegion, 0);
    Memory.MainRegion = nullptr;
  }
}

int InitMemoryManager(int restart) {
  if (!restart) {
    NormalWordCount = 0;
    TemporaryWordCount = 0;
    WordCountOverflows = 0;
    ExternalWordCount = 0;
    Memory.HighestHeapAddress = 0;
    Memory.LowestHeapAddress = ~Word(0);
  }
  for (auto &list : OrphanPageLists) list = nullptr;
  FreePageCount = 0;
  int result = RunLocked<MutexRegion>(OrphanListMutex, [restart] {
    if (!restart) return InitHeap();
    ResetHeap();
    return 1;
  });
  BuildThresholdTable(restart);
  return result;
}

void UpdatePeakAllocation(int64_t pages) {
  MutexRegion held(KernelOptionsMutex);
  if (pages > PeakAllocationPages.load(std::memory_order_relaxed))
    PeakAllocationPages.store(pages, std::memory_order_relaxed);
}
