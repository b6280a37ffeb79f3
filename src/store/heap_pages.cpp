// Heap pages and their descriptors: address and descriptor lookups through the
// block map, the doubly-linked page lists, descriptor set-up, the mark bytes
// the collector reads and writes, and the heap's spin lock.
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include "eval/errors.h"
#include "store/heap.h"

LiveTypeRecord LiveTypeStatistics[63];

// ---- The heap lock ----

static pthread_spinlock_t HeapSpinLock;

void InitHeapSpinLock() { pthread_spin_init(&HeapSpinLock, PTHREAD_PROCESS_PRIVATE); }

// Taken in both lock modes: the collector's own threads use it too. The
// holder's suspend depth and lock count rise inside the lock, so that no
// collection starts and no error is raised while the block map is half-changed.
void LockHeap() {
  pthread_spin_lock(&HeapSpinLock);
  EnterLockedRegion(CurrentThreadState());
}

void UnlockHeap() {
  LeaveLockedRegion(CurrentThreadState());
  pthread_spin_unlock(&HeapSpinLock);
}

void LowerSuspendDepthOnError(const char *message, void *state) {
  (void)message;
  static_cast<_ThreadLocalData *>(state)->suspendDepth--;
}

// ---- Lookups ----

PageDescriptor *FindPageDescriptorInTree(Word address) {
  HeapRegion *r = FindRegionByAddress(address);
  return r ? DescriptorInRegion(r, address) : nullptr;
}

PageDescriptor *GetPageDescriptor(const void *address, int lock) {
  if (!lock) return FindPageDescriptor(address);
  HeapLockRegion held;
  return FindPageDescriptor(address);
}

bool IsHeapAddressUnlocked(const void *address) { return FindRegionByAddress((Word)address) != nullptr; }

bool IsHeapAddressLocked(const void *address) {
  HeapLockRegion held;
  return FindRegionByAddress((Word)address) != nullptr;
}

bool IsHeapAddress(const void *address) {
  // While the collection runs the heap does not change, and the collector's
  // workers must not spin on a lock that a stopped thread might hold.
  if (CollectionRunningFlag.load(std::memory_order_acquire) == 1) return IsHeapAddressUnlocked(address);
  return IsHeapAddressLocked(address);
}

HeapRegion *RegionOfDescriptor(const PageDescriptor *d) { return FindRegionByDescriptor(d); }

HeapRegion *RegionOfDescriptorLocked(const PageDescriptor *d) {
  HeapLockRegion held;
  return FindRegionByDescriptor(d);
}

Word PageAddressOfDescriptor(const PageDescriptor *d) {
  HeapRegion *r = FindRegionByDescriptor(d);
  if (!r) return 0;
  Word offset = (Word)d - (Word)r->descriptors;
  if (offset % sizeof(PageDescriptor) != 0) return 0;
  return r->firstPage + offset / sizeof(PageDescriptor) * kPageBytes;
}

Word GetPageAddress(const PageDescriptor *d, int lock) {
  if (!lock) return PageAddressOfDescriptor(d);
  HeapLockRegion held;
  return PageAddressOfDescriptor(d);
}

bool IsPageDescriptorAddress(Word value) {
  return FindRegionByDescriptor(reinterpret_cast<const PageDescriptor *>(value)) != nullptr;
}

static int AddCommittedPages(HeapRegion *r, void *data) {
  *static_cast<int64_t *>(data) += r->committed;
  return 1;
}

int64_t CountHeapPages() {
  int64_t n = 0;
  WalkBlockMap(AddCommittedPages, &n);
  return n;
}

// LockHeap and UnlockHeap with the kernel state looked up once.
__attribute__((noinline)) static PageDescriptor *FindPageDescriptorLocked(const void *address) {
  _ThreadLocalData *state = CurrentThreadState();
  pthread_spin_lock(&HeapSpinLock);
  EnterLockedRegion(state);
  PageDescriptor *d = FindPageDescriptor(address);
  LeaveLockedRegion(state);
  pthread_spin_unlock(&HeapSpinLock);
  return d;
}

Word GetBlockCapacity(DAG node) {
  // The only kernel thread there has been since start-up: no other thread
  // changes the block map while it runs (the collector's threads work only
  // while it waits for the cycle), so the lock could never be contended.
  PageDescriptor *d = MultithreadedMode ? FindPageDescriptorLocked(node) : FindPageDescriptor(node);
  if (!d) return 0;
  return d->blockAddress ? Word(d->size) * kPageWords : Word(d->size);
}

bool IsOwnPage(const PageDescriptor *d) { return d->owner == CurrentThreadState(); }

// ---- Page lists ----

void PushPageDescriptor(PageDescriptor **list, PageDescriptor *d) {
  d->previous = nullptr;
  d->next = *list;
  if (*list) (*list)->previous = d;
  *list = d;
}

void UnlinkPageDescriptor(PageDescriptor **list, PageDescriptor *d) {
  if (*list == d) {
    *list = d->next;
    if (*list) (*list)->previous = nullptr;
    return;
  }
  if (d->previous) d->previous->next = d->next;
  if (d->next) d->next->previous = d->previous;
}

void AppendPageList(PageDescriptor **list, PageDescriptor *tail, PageDescriptor *other) {
  if (!other) return;
  if (!*list) {
    *list = other;
    other->previous = nullptr;
    return;
  }
  if (!tail)
    for (tail = *list; tail->next; tail = tail->next) {
    }
  tail->next = other;
  other->previous = tail;
}

// ---- Descriptor set-up ----

static bool InMainRegion(const PageDescriptor *d) {
  const HeapRegion *m = Memory.MainRegion;
  return m != nullptr && d >= m->descriptors && d < m->descriptors + m->capacity;
}

// A mark array of `bytes` zero bytes for d (of region r when known): the
// page's bytes of its region's mark block when they are enough, else from
// the process heap.
static uint8_t *TakeMarkArray(HeapRegion *r, const PageDescriptor *d, size_t bytes) {
  if (bytes <= size_t(kMarkBytesPerPage)) {
    if (r == nullptr && !InMainRegion(d)) r = RegionOfDescriptorLocked(d);
    if (r != nullptr && r->markBlock != nullptr) return r->markBlock + (d - r->descriptors) * kMarkBytesPerPage;
  }
  auto *marks = static_cast<uint8_t *>(calloc(bytes, 1));
  if (!marks) RaiseStoreError(kMsgInternalMemory);
  return marks;
}

// Gives a mark array back: zeroed in its region's mark block, else freed.
static void GiveBackMarkArray(const HeapRegion *r, uint8_t *marks) {
  if (MarksInBlock(r, marks))
    memset(marks, 0, kMarkBytesPerPage);
  else
    free(marks);
}

static HeapRegion *MarkRegionLocked(const PageDescriptor *d) {
  return InMainRegion(d) ? Memory.MainRegion : RegionOfDescriptorLocked(d);
}

static void SetUpPageDescriptor(PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner, uint8_t *marks) {
  d->size = slotSize;
  d->reserved = 0;
  d->blockAddress = 0;
  d->sweepState = 0;
  d->markBytes = marks;
  d->next = nullptr;
  d->previous = nullptr;
  d->owner = owner;
}

void InitPageDescriptor(PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner) {
  SetUpPageDescriptor(d, slotSize, owner, TakeMarkArray(nullptr, d, size_t(SlotsPerPage(slotSize))));
}

void InitPageDescriptorOfRegion(HeapRegion *r, PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner) {
  SetUpPageDescriptor(d, slotSize, owner, TakeMarkArray(r, d, size_t(SlotsPerPage(slotSize))));
}

void InitLargeBlock(PageDescriptor *first, Word blockAddress, _ThreadLocalData *owner) {
  uint8_t *mark = TakeMarkArray(nullptr, first, 1);
  int64_t p = first->size;
  for (int64_t i = 0; i < p; i++) {
    PageDescriptor *d = first + i;
    d->size = p;
    d->reserved = 0;
    d->blockAddress = blockAddress;
    d->sweepState = 0;
    d->markBytes = mark;
    d->owner = owner;
    if (i > 0) d->next = d->previous = nullptr;
  }
  PushPageDescriptor(&owner->pageLists[kLargeBlockList], first);
}

void ResetPageDescriptor(PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner) {
  if (d->markBytes == nullptr) {
    InitPageDescriptor(d, slotSize, owner);
    return;
  }
  ResetPageDescriptorOfRegion(MarkRegionLocked(d), d, slotSize, owner);
}

void ResetPageDescriptorOfRegion(HeapRegion *r, PageDescriptor *d, int64_t slotSize, _ThreadLocalData *owner) {
  uint8_t *marks = d->markBytes;
  size_t bytes = size_t(SlotsPerPage(slotSize));
  if (marks == nullptr) {
    InitPageDescriptorOfRegion(r, d, slotSize, owner);
    return;
  }
  bool inBlock = MarksInBlock(r, marks);
  if (inBlock ? bytes > size_t(kMarkBytesPerPage) : malloc_usable_size(marks) < bytes) {
    GiveBackMarkArray(r, marks);
    memset(d, 0, sizeof *d);
    SetUpPageDescriptor(d, slotSize, owner, TakeMarkArray(r, d, bytes));
    return;
  }
  // In the block every byte: the earlier slot size may have had more slots.
  memset(marks, 0, inBlock ? size_t(kMarkBytesPerPage) : bytes);
  memset(d, 0, sizeof *d);
  d->size = slotSize;
  d->markBytes = marks;
  d->owner = owner;
}

void ClearPageDescriptor(PageDescriptor *d) {
  if (d->markBytes != nullptr) GiveBackMarkArray(MarkRegionLocked(d), d->markBytes);
  memset(d, 0, sizeof *d);
}

void ClearLargeBlockDescriptors(PageDescriptor *first) {
  int64_t p = first->size;
  if (first->markBytes != nullptr) GiveBackMarkArray(FindRegionByDescriptor(first), first->markBytes);
  memset(first, 0, size_t(p) * sizeof *first);
}

// ---- Marks ----

uint8_t SetMarkByte(Word blockAddress, PageDescriptor *d) {
  uint8_t *m = MarkByteAddress(blockAddress, d);
  uint8_t old = *m;
  *m = kMarked;
  if (old == kUnmarked) {
    unsigned type = unsigned(HeaderType(*reinterpret_cast<Word *>(blockAddress)));
    LiveTypeRecord &rec = LiveTypeStatistics[type < 63 ? type : 0];
    int64_t words = d->blockAddress ? d->size * kPageWords : d->size;
    rec.count.fetch_add(1, std::memory_order_relaxed);
    rec.words.fetch_add(words, std::memory_order_relaxed);
  }
  return old;
}

uint8_t GetMarkByte(Word blockAddress) {
  PageDescriptor *d = FindPageDescriptor(reinterpret_cast<void *>(blockAddress));
  return d ? *MarkByteAddress(blockAddress, d) : kUnmarked;
}

// A free list runs through a page's slots one after another: the descriptor
// is looked up again only when the list enters another page, and a slot
// right after the one before it on its page has the next mark byte.
void MarkFreeSlots(Word *freeList) {
  Word page = 0;
  PageDescriptor *d = nullptr;
  Word following = 0, slotBytes = 0;  // the slot after the last one, when on its page
  uint8_t *mark = nullptr, *marksEnd = nullptr;
  for (Word *slot = freeList; slot; slot = reinterpret_cast<Word *>(slot[0])) {
    Word a = (Word)slot;
    if (a == following && mark + 1 < marksEnd) {
      *++mark = kFreeOnList;
      following += slotBytes;
      continue;
    }
    following = 0;
    if ((a & ~Word(kPageBytes - 1)) != page) {
      page = a & ~Word(kPageBytes - 1);
      d = FindPageDescriptor(slot);
    }
    if (d == nullptr) continue;
    mark = MarkByteAddress(a, d);
    *mark = kFreeOnList;
    if (d->blockAddress == 0 && d->markBytes != nullptr && d->size > 0 && d->size <= kPageWords) {
      slotBytes = Word(d->size) * 8;
      following = a + slotBytes;
      marksEnd = d->markBytes + SlotsPerPage(d->size);
    }
  }
}

// Most pages a collection asks about hold no mark at all: 32 bytes are
// gathered before each test.
bool PageHasMark(const PageDescriptor *d) {
  const uint8_t *m = d->markBytes;
  int64_t n = SlotsPerPage(d->size), i = 0;
  auto eightAt = [m](int64_t at) {
    uint64_t eight;
    memcpy(&eight, m + at, 8);
    return eight;
  };
  for (; i + 32 <= n; i += 32)
    if ((eightAt(i) | eightAt(i + 8) | eightAt(i + 16) | eightAt(i + 24)) != 0) return true;
  uint64_t any = 0;
  for (; i + 8 <= n; i += 8) any |= eightAt(i);
  for (; i < n; i++) any |= m[i];
  return any != 0;
}

void ResetPageMarks(PageDescriptor *d, Word state) {
  if (d->blockAddress)
    d->markBytes[0] = kUnmarked;
  else
    memset(d->markBytes, 0, size_t(SlotsPerPage(d->size)));
  d->sweepState = state;
}

void MarkPageListForSweep(PageDescriptor *list, int64_t byteCount) {
  for (PageDescriptor *d = list; d; d = d->next) {
    memset(d->markBytes, 0, size_t(byteCount));
    d->sweepState = 1;
  }
}

void MarkThreadHeapForSweep(_ThreadLocalData *state) {
  if (!state->pageLists) return;
  for (int c = 0; c < kSizeClassCount; c++)
    MarkPageListForSweep(state->pageLists[c], SlotsPerPage(SlotSizeOfClass(c)));
  for (PageDescriptor *d = state->pageLists[kLargeBlockList]; d; d = d->next) {
    d->markBytes[0] = kUnmarked;
    d->sweepState = 1;
  }
}
