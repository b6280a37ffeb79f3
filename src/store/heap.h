// The heap's own records, private to the store: page descriptors, regions and
// the block map, free page runs, the thread heaps' list primitives and the
// memory manager's kernel-wide state.
#pragma once

#include "store/dag.h"

constexpr int64_t kPageBytes = 4096;
constexpr int64_t kPageWords = 512;
constexpr int64_t kLargeMappingPages = 256;  // blocks of this many pages get a mapping of their own
constexpr int64_t kMainReservePages = 8192;  // default reservation, 8 x the initial commit
constexpr int64_t kInitialCommitPages = 1024;
constexpr int64_t kGlobalRegionMinPages = 65536;
constexpr int64_t kThreadHeapChunkBase = 8192;  // pages per chunk for a multiplier of 1
constexpr int64_t kInitialThreadHeapPages = 1120;
constexpr int64_t kThreadHeapPages = 560;

// Eight words per 4,096-byte page.
struct PageDescriptor {
  int64_t size;             // slot size in words; a large block's or free run's page count
  Word reserved;            // always 0
  Word blockAddress;        // large block: its first page; free run: boundary tag (head descriptor)
  Word sweepState;          // 1 = awaits its sweep after the last collection
  uint8_t *markBytes;
  PageDescriptor *next;
  PageDescriptor *previous;
  _ThreadLocalData *owner;  // free-run tree nodes: first run of the node's chain
};
static_assert(sizeof(PageDescriptor) == 64);

enum RegionKind : int64_t { kGlobalRegion = 0, kThreadLocalRegion = 1, kLargeRegion = 2 };

struct HeapRegion {
  PageDescriptor *descriptors;  // the mapping begins here
  int64_t capacity;             // descriptors the array holds
  int64_t committed;            // committed pages
  Word firstPage;               // page-aligned, after the descriptor array
  Word end;                     // firstPage + committed * 4096
  int64_t kind;                 // RegionKind
  _ThreadLocalData *owner;
  // Not part of the record proper: the mapping as the system gave it, and
  // the mark block of a mapped region (null for the main reservation):
  // kMarkBytesPerPage bytes per descriptor after the region's pages, which
  // hold the mark array of a page of at most that many slots (others come
  // from the process heap). A page's bytes are zero while it does not use them.
  void *mapping;
  size_t mappingBytes;
  uint8_t *markBlock;
  size_t markBlockBytes;
};
constexpr int64_t kMarkBytesPerPage = 64;  // pages of slots of 8 words or more, whole pages, large blocks

// Mark byte values.
constexpr uint8_t kUnmarked = 0, kMarked = 1, kFreeOnList = 2, kFreeEndedThread = 3;

// ---- Block map: a 2-3 tree of regions ordered by descriptor-array address ----
void BlockMapInsert(HeapRegion *region);
int BlockMapRemove(HeapRegion *region);
void ClearBlockMap();
HeapRegion *FindRegionByAddress(Word address);
// The region that answered the last lookup which descended the tree; lookups
// come in long runs inside one region, so it is tried first. A region leaves
// it before it leaves the tree; its bounds are read afresh at every test.
extern std::atomic<HeapRegion *> LastFoundRegion;
HeapRegion *FindRegionByDescriptor(const PageDescriptor *descriptor);
HeapRegion *FirstRegion();
HeapRegion *LastRegion();
typedef int (*RegionVisitor)(HeapRegion *region, void *data);
int WalkBlockMap(RegionVisitor f, void *data);
void DrainBlockMap(void (*f)(HeapRegion *region, void *data), void *data);
// For tests: the number of regions, or -1 when the tree breaks an invariant.
int64_t CheckBlockMap();

// ---- The heap lock ----
// A spin lock; the holder raises its collection-suspend depth (when it has a
// kernel state) right after taking it and lowers it right before releasing.
void InitHeapSpinLock();
void LockHeap();
void UnlockHeap();
class HeapLockRegion {
 public:
  HeapLockRegion() { LockHeap(); }
  ~HeapLockRegion() { UnlockHeap(); }
  HeapLockRegion(const HeapLockRegion &) = delete;
  HeapLockRegion &operator=(const HeapLockRegion &) = delete;
};

// ---- Lookups ----
bool IsHeapAddressUnlocked(const void *address);
bool IsHeapAddressLocked(const void *address);
inline PageDescriptor *DescriptorInRegion(const HeapRegion *r, Word address) {
  return r->descriptors + ((address & ~Word(kPageBytes - 1)) - r->firstPage) / kPageBytes;
}
// The descriptor by the tree, when the last region found does not hold the
// address (out of line: the hinted lookup stays without a frame).
PageDescriptor *FindPageDescriptorInTree(Word address);
// The descriptor when the last region found holds the address, else null.
inline PageDescriptor *HintedPageDescriptor(Word address) {
  HeapRegion *r = LastFoundRegion.load(std::memory_order_relaxed);
  if (r != nullptr && address - r->firstPage < r->end - r->firstPage) return DescriptorInRegion(r, address);
  return nullptr;
}
inline PageDescriptor *FindPageDescriptor(const void *address) {
  Word a = (Word)address;
  if (PageDescriptor *d = HintedPageDescriptor(a)) return d;
  return FindPageDescriptorInTree(a);
}
PageDescriptor *GetPageDescriptor(const void *address, int lock);
HeapRegion *RegionOfDescriptor(const PageDescriptor *d);
HeapRegion *RegionOfDescriptorLocked(const PageDescriptor *d);
Word PageAddressOfDescriptor(const PageDescriptor *d);
Word GetPageAddress(const PageDescriptor *d, int lock);
bool IsPageDescriptorAddress(Word value);
int64_t CountHeapPages();
bool IsOwnPage(const PageDescriptor *d);

// ---- Page lists ----
void PushPageDescriptor(PageDescriptor **list, PageDescriptor *d);
void UnlinkPageDescriptor(PageDescriptor **list, PageDescriptor *d);
void AppendPageList(PageDescriptor **list, PageDescriptor *tail, PageDescriptor *other);

// ---- Descriptor set-up and marks ----
void InitPageDescriptor(PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner);
// The same for a descriptor of region r (the caller knows it): no lookup.
void InitPageDescriptorOfRegion(HeapRegion *r, PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner);
void InitLargeBlock(PageDescriptor *first, Word blockAddress, _ThreadLocalData *owner);
void ClearPageDescriptor(PageDescriptor *d);
// ClearPageDescriptor and then InitPageDescriptor, except that a mark array
// already large enough for the new slot size is zeroed and kept.
void ResetPageDescriptor(PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner);
// The same for a descriptor of region r (the caller knows it): no lookup.
void ResetPageDescriptorOfRegion(HeapRegion *r, PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner);
// Under the heap lock.
void ClearLargeBlockDescriptors(PageDescriptor *first);
// Whether marks lie in r's mark block.
inline bool MarksInBlock(const HeapRegion *r, const uint8_t *marks) {
  return r != nullptr && r->markBlock != nullptr && marks >= r->markBlock && marks < r->markBlock + r->markBlockBytes;
}
uint8_t SetMarkByte(Word blockAddress, PageDescriptor *d);
uint8_t GetMarkByte(Word blockAddress);
// The index of an address's slot in its page, for a page of slots of the
// given size. A page's slots hold at most a page's words; the division by
// their size is a multiplication by its rounded-up reciprocal, exact for
// every offset in a page (the rounding adds less than 2^-20 to a quotient
// whose fraction is at least 2^-12 short of the next integer).
namespace slot_index {
constexpr int64_t kLargestSlotWords = kPageWords;
struct Reciprocals {
  uint32_t of[kLargestSlotWords + 1];
  constexpr Reciprocals() : of() {
    for (int64_t w = 1; w <= kLargestSlotWords; w++)
      of[w] = uint32_t(((uint64_t(1) << 32) + uint64_t(w * 8) - 1) / uint64_t(w * 8));
  }
};
inline constexpr Reciprocals kReciprocals;
}  // namespace slot_index
inline Word SlotIndexInPage(Word address, int64_t slotWords) {
  Word offset = address % kPageBytes;
  if (uint64_t(slotWords - 1) < uint64_t(slot_index::kLargestSlotWords)) [[likely]]
    return (offset * slot_index::kReciprocals.of[slotWords]) >> 32;
  return offset / (Word(slotWords) * 8);
}
inline uint8_t *MarkByteAddress(Word blockAddress, PageDescriptor *d) {
  if (d->blockAddress) return d->markBytes;
  return d->markBytes + SlotIndexInPage(blockAddress, d->size);
}
// Whether any mark byte of a page of slots is set, read eight bytes at a time.
bool PageHasMark(const PageDescriptor *d);
void MarkFreeSlots(Word *freeList);
void ResetPageMarks(PageDescriptor *d, Word state);
void MarkPageListForSweep(PageDescriptor *list, int64_t byteCount);
void MarkThreadHeapForSweep(_ThreadLocalData *state);
void LowerSuspendDepthOnError(const char *message, void *state);

struct LiveTypeRecord {
  std::atomic<int64_t> count;
  std::atomic<int64_t> words;
};
extern LiveTypeRecord LiveTypeStatistics[63];
// Adds the marks the calling thread has counted on its own to LiveTypeStatistics.
void FlushLiveTypeTally();

// ---- Free page runs ----
extern PageDescriptor *FreeRunTree;
extern std::atomic<int64_t> FreePageCount;
void SetRunLength(PageDescriptor *d, int64_t n);
void InsertFreeRun(PageDescriptor *head, int merge);
void RemoveFreeRun(PageDescriptor *head);
PageDescriptor *TakeFreeRun(int64_t n);
PageDescriptor *GatherFreePages(int64_t n);
PageDescriptor *TakePagesFromRunChain(PageDescriptor **chain, int64_t n);
void ReturnRunsToHeap(PageDescriptor *chain);

// ---- Free-list primitives shared by the allocator and the sweep ----
Word *PushFreeSlot(Word **head, Word *slot);
Word *PopFreeSlot(Word **head);
Word *CarvePagesIntoSlots(Word *firstPage, int64_t pageCount, int64_t slotSize);
Word *ExchangeListHead(Word **head, Word *newFirst, Word **oldFirst);
int64_t CountChain(Word *first);
Word *PushWholePage(Word **head, Word *page);
Word *PopWholePage(Word **head);
void UnlinkWholePage(Word **head, Word *page);
void PrependChain(Word **head, Word *first, Word *last);
Word *TakeWholePages(Word **head, int64_t k);
Word *LastOfChain(Word *chain);
inline int64_t SlotsPerPage(int64_t slotSize) { return kPageBytes / (slotSize * 8); }

// ---- Thread heaps ----
// Collection stress: every N-th allocation of a thread asks for a collection
// (0: off). Set from the environment variable KOVRA_GC_STRESS at load.
extern int64_t CollectionStressInterval;
// The quick ways of taking slots may be used: no collection stress, no time
// limit running, no kernel event posted (each wants the allocator's tests).
inline bool QuickSlotsAllowed(_ThreadLocalData *state) {
  return __builtin_expect((CollectionStressInterval | state->timeLimitDeadline |
                           KernelEventWord.load(std::memory_order_relaxed)) == 0,
                          1);
}
// The common way of an allocation: a slot of one of the 64 small classes
// taken off its free list, when no stress countdown, time limit or kernel
// event wants the allocation polled. Null when the general way must run.
inline Word *TakeSmallSlotQuickly(_ThreadLocalData *state, int64_t n) {
  if (!QuickSlotsAllowed(state)) return nullptr;
  if (__builtin_expect(uint64_t(n - 1) >= 64, 0)) return nullptr;
  Word **head = &state->SizeClassFreeLists[n - 1];
  Word *slot = *head;
  if (__builtin_expect(slot == nullptr, 0)) return nullptr;
  *head = reinterpret_cast<Word *>(slot[0]);
  slot[0] = 0;
  return slot;
}
// Two slots at once from two different small classes (1 to 64 words), of n
// and then m words (a node and the node that holds it), as two
// TakeSmallSlotQuickly calls in that order would take them once the quick
// ways are allowed; false, with nothing taken, when either would fail.
inline bool TakeSmallSlotPair(_ThreadLocalData *state, int64_t n, int64_t m, Word **first, Word **second) {
  Word **headN = &state->SizeClassFreeLists[n - 1], **headM = &state->SizeClassFreeLists[m - 1];
  Word *a = *headN, *b = *headM;
  if (__builtin_expect(a == nullptr || b == nullptr, 0)) return false;
  *headN = reinterpret_cast<Word *>(a[0]);
  *headM = reinterpret_cast<Word *>(b[0]);
  a[0] = 0;
  b[0] = 0;
  *first = a;
  *second = b;
  return true;
}
inline bool TakeSmallSlotPairQuickly(_ThreadLocalData *state, int64_t n, int64_t m, Word **first, Word **second) {
  return QuickSlotsAllowed(state) && TakeSmallSlotPair(state, n, m, first, second);
}
// A list's node and its sequence's, of n words (3 to 64, so that the two
// classes differ), off their classes' free lists together in the heap of
// the one kernel thread that runs, with their headers, the words counted by
// one plain add; null, with nothing taken, when either list is empty.
inline DAG TakeListOfSequenceSlots(_ThreadLocalData *heap, Word sequenceHeader, Word listHeader) {
  Word *sequence, *list, n = sequenceHeader & kLengthMask;
  if (!TakeSmallSlotPair(heap, (int64_t)n, 2, &sequence, &list)) return nullptr;
  // In this order, so that the list's two words are two plain stores.
  list[0] = listHeader;
  sequence[0] = sequenceHeader;
  list[1] = (Word)sequence;
  NormalWordCount.store(NormalWordCount.load(std::memory_order_relaxed) + (int64_t)(n + 2), std::memory_order_relaxed);
  return list;
}
// newListOfSequence's common way, inline for its callers: with one kernel
// thread both nodes come off their classes' free lists together (a sequence
// of 3 to 64 words). Null, with nothing taken, when newListOfSequence must
// decide.
inline DAG NewListOfSequenceQuickly(Word n, Word sequencebits, Word listbits) {
  if (__builtin_expect(MultithreadedMode || n - 3 >= 62, 0) || !QuickSlotsAllowed(GlobalKernelState)) return nullptr;
  return TakeListOfSequenceSlots(GlobalKernelState, n | sequencebits, 2 | listbits);
}
// The rest of AllocWords, for a caller whose TakeSmallSlotQuickly failed.
Word *AllocWordsAfterQuickWay(_ThreadLocalData *state, int64_t n);
// Class index for a request of n words (n <= 512).
inline int SizeClassOf(int64_t n) { return n <= 64 ? int(n - 1) : n <= 128 ? 64 : n <= 256 ? 65 : 66; }
inline int64_t SlotSizeOfClass(int c) { return c < 64 ? c + 1 : c == 64 ? 128 : c == 65 ? 256 : 512; }
int64_t PagesPerTransfer(int c);
void RefillSizeClass(_ThreadLocalData *state, int64_t slotSize);
void SetUpThreadHeap(_ThreadLocalData *state, int64_t suspendDepth, int reuse, int64_t pages,
                     int mode);
void InitThreadHeap(int64_t suspendDepth, int64_t pages, int mode);
void ReleaseThreadHeap(int keep);
int AdoptAbandonedRegions(int64_t n);
void AdoptOrphanLargeBlocks(_ThreadLocalData *state);
void AdoptOwnerlessLargeRegions(_ThreadLocalData *state);
void FreeHeapBlock(Word *address, PageDescriptor *d, _ThreadLocalData *state);
void FreeLargeBlock(PageDescriptor **pageLists, PageDescriptor *first);
int64_t SweepSizeClass(_ThreadLocalData *state, int c);
int64_t SweepPage(PageDescriptor *d, Word **freeList);
// The post-mark sweep of every heap in the SweepQueue, on the collector
// thread while the world is stopped: neither raises nor allocates nodes.
void SweepAfterCollection();
// One pool worker's share of a heap's post-mark sweep (state: the heap's
// _ThreadLocalData); claims classes through SweepClassCounter.
void SweepWorker(int64_t index, void *state);
// The thread's own large blocks, right after the rendezvous.
void SweepLargeBlocks(_ThreadLocalData *state);
extern std::atomic<int64_t> SweepClassCounter;
// The collector's pool (member 0 is the collector thread), one mark stack per
// member, the prune's slot ranges per member, and the heaps awaiting the
// post-mark sweep (kernel states, queued while their roots are marked).
struct WorkerPool;
struct MutexQueue;
extern WorkerPool CollectorPool;
extern ThreadLocalMarkStack **WorkerMarkStacks;
struct PrunePartition {
  int64_t first, end;
};
extern PrunePartition *PrunePartitions;
extern MutexQueue *SweepQueue;
extern PageDescriptor *OrphanPageLists[kPageListCount];
extern KernelMutex OrphanListMutex;
int64_t ThreadHeapChunkPages();
extern int64_t ThreadLocalHeapMultiplier;

// ---- Operating-system memory ----
struct MemoryManagerState {
  HeapRegion *MainRegion;
  std::atomic<int64_t> CommittedPageCount;
  std::atomic<int64_t> ReservedPageCount;
  Word LowestHeapAddress;
  Word HighestHeapAddress;
  int64_t MemoryBudget;  // pages
  // Settings read here (set by the option parser and kernelopts).
  int64_t initReservePages;   // 0: ReserveHeap chooses
  int64_t dataLimitPages;     // option T, -1 when not given
  int64_t initCommitPages;    // default 1,024
  int64_t datalimitBytes;     // kernelopts datalimit; -1 or 0 for none
};
extern MemoryManagerState Memory;
int InitMemoryManager(int restart);
int InitHeap();
void ResetHeap();
void ShutdownHeap();
int ReserveHeap(int64_t limitPages, int64_t initialPages);
int CommitMorePages(HeapRegion *region, int64_t n);
int GrowMainRegion(int64_t n);
// Commits up to init-commit-mem once the kernel's global state is built.
void CommitInitialHeapPages();
int ShrinkCommittedPages(HeapRegion *region, int64_t n);
PageDescriptor *MapGlobalRegion(int64_t n);
PageDescriptor *MapThreadLocalRegion(int64_t n);
PageDescriptor *MapLargeBlock(int64_t n);
void ReleaseRegion(HeapRegion *region, int lock);
void ReleaseExtraRegions();
void ReportOutOfMemory(int64_t n);
// Raises the out-of-memory error when a block of this many words would take
// the heap past the data limit: for work that cannot stop halfway (a GMP call),
// asked before it starts.
void RefuseBeyondDataLimit(int64_t words);
// Pages the heap may still commit within the data limit (INT64_MAX without one).
int64_t DataLimitRoomPages();
[[noreturn]] void StopOutOfMemory();
void UpdatePeakAllocation(int64_t pages);
extern std::atomic<int64_t> PeakAllocationPages;  // under the KernelOptionsMutex
// Start-up messages, delivered to a front end once it connects.
void AppendStartupMessage(const char *text);
int StartupMessageCount();
const char *StartupMessage(int i);

// ---- Growth and thresholds ----
// Single-precision fractions of the MemoryBudget; the heap collects when its
// pages reach the fraction at index.
struct ThresholdTable {
  float *fractions;
  int64_t length;
  int64_t index;  // the ThresholdIndex
};
extern ThresholdTable CollectionThresholdTable;
extern int64_t ThresholdPatienceCount;
void BuildThresholdTable(int restart);
int64_t GetCollectionThresholdPages();
int HeapNeedsCollection(int64_t extra, int lockHeld);
int64_t GetHeapGrowthPages(int64_t n);
void AdvanceThresholdIndex();
void AdjustThresholdIndex();
PageDescriptor *AllocPageRun(int64_t n, int mode, int noCollect);
int64_t GetThreadHeapGrowthChunks(_ThreadLocalData *state);
void AddThreadHeapChunk(int64_t n);

// Exact texts of the heap.
extern const char kMsgOutOfMemory[];
extern const char kMsgReclaim[];
extern const char kMsgNewThreadMemory[];
extern const char kMsgInternalMemory[];
extern const char kMsgBadDispose[];
