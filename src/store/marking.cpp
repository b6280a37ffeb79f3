// Marking: the block rules that decide which words are live-looking nodes, the
// mark step, the operand rules by node type, the parallel drain of the mark
// stacks with stealing, and the fixed order in which the roots are marked.
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "eval/eval.h"
#include "external/kernel_vector.h"
#include "interface/hostapi.h"
#include "link/grid.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "tools/inspect.h"
#include "rtable/rtable_record.h"
#include "store/foreign.h"
#include "store/heap.h"
#include "threads/tasks.h"
#include "threads/threads.h"

// Longer nodes and stack ranges are split in halves that idle workers can steal.
constexpr Word kSplitNodeWords = 256;
constexpr Word kSplitRangeBytes = 2048;
// A large block's page count beyond this is no block (a corrupt or stale descriptor).
constexpr int64_t kMaxLargeBlockPages = 0x7fffff;
// Words 1 and 5 of a BINARY that carries an external mark callback.
constexpr Word kBinaryMarkTag = 0x7e4ec019;
// The victim generator of the stealing loop (a 64-bit LCG).
constexpr uint64_t kVictimMultiplier = 6364136223846793005ull;
constexpr uint64_t kVictimIncrement = 1442695040888963407ull;

static const char kMsgNameTableIsCache[] = "the NAME table has the Cache kind";

enum MarkKind : Word { kExactKind = 0, kConservativeKind = 1, kRangeKind = 2 };

// ---------------------------------------------------------------------------
// Block rules
// ---------------------------------------------------------------------------

static inline Word BlockCapacityWords(const PageDescriptor *d) {
  return d->blockAddress ? Word(d->size) * kPageWords : Word(d->size);
}

int BlockFitsCapacity(DAG node, const PageDescriptor *d) {
  Word length = DagLength(node);
  return length != 0 && d->markBytes != nullptr && length <= BlockCapacityWords(d);
}

Word *BlockStartOf(const void *address, const PageDescriptor *d) {
  Word a = (Word)address;
  if (d->blockAddress) return reinterpret_cast<Word *>(d->blockAddress);
  return reinterpret_cast<Word *>(a - (a % kPageBytes) % (Word(d->size) * 8));
}

// The conservative rule: the start of the block that holds the address when
// that block looks like a live node, else null. Never trusts a header whose
// length is 0 or exceeds the block, nor a slot that would cross its page.
// *mark: the block's mark byte (the slot's index in its page gives it with
// the start, from one division).
static inline Word *ConservativeBlock(Word a, PageDescriptor **descriptor, uint8_t **mark) {
  if (a < Memory.LowestHeapAddress || a >= Memory.HighestHeapAddress) return nullptr;
  PageDescriptor *d = FindPageDescriptor(reinterpret_cast<void *>(a));
  if (d == nullptr || d->markBytes == nullptr) return nullptr;
  Word start, capacity;
  uint8_t *m;
  if (d->blockAddress) {
    if (d->size <= 0 || d->size > kMaxLargeBlockPages) return nullptr;
    start = d->blockAddress;
    capacity = Word(d->size) * kPageWords;
    m = d->markBytes;
  } else {
    if (d->size <= 0 || d->size > kPageWords) return nullptr;
    Word slotBytes = Word(d->size) * 8, offset = a % kPageBytes, index = SlotIndexInPage(a, d->size);
    start = a - offset + index * slotBytes;
    if (start / kPageBytes != (start + slotBytes - 1) / kPageBytes) return nullptr;
    capacity = Word(d->size);
    m = d->markBytes + index;
  }
  Word header = *reinterpret_cast<Word *>(start);
  Word length = header & kLengthMask;
  if (length < 1 || length > capacity || HeaderType(header) == GARBAGE) return nullptr;
  *descriptor = d;
  *mark = m;
  return reinterpret_cast<Word *>(start);
}

Word *FindBlockStart(const void *address, PageDescriptor **descriptor) {
  PageDescriptor *d = nullptr;
  uint8_t *mark;
  Word *start = ConservativeBlock((Word)address, &d, &mark);
  if (start != nullptr && descriptor != nullptr) *descriptor = d;
  return start;
}

// The mark bytes alone cannot answer this: until the lazy sweep reaches a
// page, its bytes say what the last collection found, and a slot that was on
// the free list then (byte 2) may have been taken since. What they do say
// safely is that a block found unmarked is garbage, whose operands may be
// reused already. A slot still free is refused by the header test instead:
// its first word links the free list to a slot start of the same size on a
// page boundary plus a multiple of 8 x the slot's words, which as a length
// is 0 or beyond the slot. A large block's own thread frees it right after
// the rendezvous, so one that still has its descriptors is allocated.
bool IsAllocatedBlockStart(const void *address) {
  Word a = (Word)address;
  if ((a & 7) != 0) return false;
  HeapLockRegion held;  // the block map and the descriptors change under allocation
  PageDescriptor *d = nullptr;
  uint8_t *mark = nullptr;
  if (ConservativeBlock(a, &d, &mark) != address) return false;
  return d->blockAddress != 0 || d->sweepState != 1 || *mark != kUnmarked;
}

// The block start and its mark byte from one division: the slot's index in
// its page gives both.
static inline int MarkTestOfBlock(Word w, const PageDescriptor *d) {
  if (d == nullptr || d->markBytes == nullptr) return 1;
  const Word *start;
  uint8_t mark;
  if (d->blockAddress) {
    start = reinterpret_cast<const Word *>(d->blockAddress);
    mark = d->markBytes[0];
  } else {
    Word slotBytes = Word(d->size) * 8, offset = w % kPageBytes, index = SlotIndexInPage(w, d->size);
    start = reinterpret_cast<const Word *>(w - offset + index * slotBytes);
    mark = d->markBytes[index];
  }
  if (mark != kUnmarked) return 1;
  return (start[0] & kProtectedBit) != 0;
}

__attribute__((noinline)) static int MarkTestAfterMissedHint(Word w) {
  return MarkTestOfBlock(w, FindPageDescriptorInTree(w));
}

// The common way (the last region found holds the block) calls nothing.
int IsBlockMarked(Word w) {
  if (!IsNode((DAG)w)) return 1;
  PageDescriptor *d = HintedPageDescriptor(w);
  if (d == nullptr) return MarkTestAfterMissedHint(w);
  return MarkTestOfBlock(w, d);
}

// ---------------------------------------------------------------------------
// The mark step
// ---------------------------------------------------------------------------

static void ScanItem(ThreadLocalMarkStack *stack, Word address, Word first, Word end, Word kind);

// A full ring whose overflow cell could not be had: the item is scanned here
// and now rather than lost (a lost item would free a live node).
static inline void PushItem(ThreadLocalMarkStack *stack, Word address, Word first, Word end, Word kind) {
  if (!MarkStackPush(stack, address, first, end, kind)) ScanItem(stack, address, first, end, kind);
}

// The live statistics of the blocks this thread has marked and not yet added
// to LiveTypeStatistics. Every worker adding to the shared records at each
// mark would make their cache lines the one point all workers wait on; the
// tally is added once per drain and per pool round instead.
struct LiveTypeTally {
  int64_t count[63];
  int64_t words[63];
  bool pending;
};
static thread_local LiveTypeTally Tally;

void FlushLiveTypeTally() {
  LiveTypeTally &t = Tally;
  if (!t.pending) return;
  for (int i = 0; i < 63; i++) {
    if (t.count[i] == 0) continue;
    LiveTypeStatistics[i].count.fetch_add(t.count[i], std::memory_order_relaxed);
    LiveTypeStatistics[i].words.fetch_add(t.words[i], std::memory_order_relaxed);
    t.count[i] = t.words[i] = 0;
  }
  t.pending = false;
}

// Stores the mark and answers whether the block was unmarked; a newly marked
// block is counted under its type (type id 63 under record 0).
static inline bool SetMarkCounted(uint8_t *m, DagTypeId type, PageDescriptor *d) {
  uint8_t old = *m;
  *m = kMarked;
  if (old != kUnmarked) return false;
  // The tally's address once: the compiler would look a thread-local up
  // again for each of the three stores.
  LiveTypeTally *t = &Tally;
  asm("" : "+r"(t));
  unsigned record = unsigned(type) < 63 ? unsigned(type) : 0;
  t->count[record]++;
  t->words[record] += int64_t(BlockCapacityWords(d));
  t->pending = true;
  return true;
}

// The block is known to be a node (exact) or live-looking (conservative); m
// is its mark byte.
static void MarkBlock(Word *block, PageDescriptor *d, uint8_t *m, ThreadLocalMarkStack *stack, Word kind) {
  Word header = block[0];
  DagTypeId type = HeaderType(header);
  if (type == GARBAGE) return;
  if (!SetMarkCounted(m, type, d)) return;
  switch (type) {
    case INTNEG: case INTPOS: case HFLOAT: case LOCAL: case PARAM: case LEXICAL: case BREAK:
      return;
    case BINARY: {
      // The words of any other BINARY are raw data.
      Word length = header & kLengthMask;
      if (!KernelOptions.enhancedExternals || length < 6 || block[1] != kBinaryMarkTag ||
          block[5] != kBinaryMarkTag || block[4] == kBinaryMarkTag)
        return;
      // The handle's mark callback, typed as the external API declares it.
      if (block[4] != 0)
        reinterpret_cast<void (*)(void *, void *)>(block[4])(reinterpret_cast<void *>(block[2]),
                                                             reinterpret_cast<void *>(block[3]));
      break;
    }
    case FOREIGN:
      // The object's words belong to its owner, whose callbacks mark what it
      // holds; the words themselves are never read as references.
      MarkForeignHooks(reinterpret_cast<DAG>(block), stack);
      return;
    default:
      break;
  }
  PushItem(stack, (Word)block, 1, header & kLengthMask, kind);
}

static inline void MarkConservative(Word w, ThreadLocalMarkStack *stack) {
  PageDescriptor *d;
  uint8_t *m;
  if (Word *block = ConservativeBlock(w, &d, &m)) MarkBlock(block, d, m, stack, kConservativeKind);
}

// An exact word that is not a block's start is no node address: such a word
// goes through the conservative rule instead of having its middle read as a
// header.
static inline void MarkExact(Word w, ThreadLocalMarkStack *stack) {
  if (w == 0 || (w & 7) != 0) return;
  PageDescriptor *d = FindPageDescriptor(reinterpret_cast<void *>(w));
  if (d == nullptr || d->markBytes == nullptr) return;
  bool atStart;
  uint8_t *m;
  if (d->blockAddress) {
    atStart = w == d->blockAddress;
    m = d->markBytes;
  } else {
    Word slotBytes = Word(d->size) * 8, offset = w % kPageBytes, index = SlotIndexInPage(w, d->size);
    atStart = offset == index * slotBytes;
    m = d->markBytes + index;
  }
  if (!atStart) {
    MarkConservative(w, stack);
    return;
  }
  // A block marked already has nothing left to do (most operands of a live
  // heap are shared): no call for it.
  if (*m == kMarked) return;
  if (!BlockFitsCapacity((DAG)w, d)) return;
  MarkBlock(reinterpret_cast<Word *>(w), d, m, stack, kExactKind);
}

// A null stack (a marker called outside any collection) marks nothing.
void MarkDag(DAG x, ThreadLocalMarkStack *stack) {
  if (!IsNode(x) || stack == nullptr) return;
  MarkExact((Word)x, stack);
}

void MarkPossibleDag(Word w, ThreadLocalMarkStack *stack, int kind) {
  if ((w & 1) || stack == nullptr) return;
  if (kind == kExactKind)
    MarkExact(w, stack);
  else
    MarkConservative(w, stack);
}

bool MarkHeaderlessBlock(const void *block, ThreadLocalMarkStack *stack) {
  if (stack == nullptr) return false;
  PageDescriptor *d = FindPageDescriptor(block);
  if (d == nullptr || d->markBytes == nullptr || d->blockAddress != (Word)block) return false;
  SetMarkCounted(d->markBytes, DagTypeId(0), d);
  return true;
}

void MarkPossibleWord(Word w, ThreadLocalMarkStack *stack) {
  if ((w & 1) || stack == nullptr) return;
  MarkConservative(w, stack);
}

void PushConservativeRange(const void *first, const void *end, ThreadLocalMarkStack *stack) {
  if (end <= first || stack == nullptr) return;
  PushItem(stack, (Word)first, 0, (Word)end - (Word)first, kRangeKind);
}

int MarkExternalWord(Word w) {
  if (MarkingStartedFlag.load(std::memory_order_acquire) == 0) return 0;
  ThreadLocalMarkStack *stack = CurrentMarkStack();
  if (stack == nullptr) return 0;
  MarkPossibleDag(w, stack, kConservativeKind);
  return 1;
}

// ---------------------------------------------------------------------------
// Operand rules
// ---------------------------------------------------------------------------

// Reads words of stopped threads' frames, redzones included.
__attribute__((no_sanitize("address"))) static void ScanRange(ThreadLocalMarkStack *stack, Word address,
                                                              Word first, Word end) {
  while (end - first > kSplitRangeBytes) {
    Word half = (end - first) / 2;
    PushItem(stack, address, first + half, end, kRangeKind);
    end = first + half;
  }
  // The end is exclusive: a stack base may be the last word of the mapping.
  const Word *p = reinterpret_cast<const Word *>((address + first) & ~Word(7));
  const Word *stop = reinterpret_cast<const Word *>((address + end) & ~Word(7));
  for (; p < stop; p++) {
    Word w = *p;
    if (w & 1) continue;
    MarkConservative(w, stack);
  }
}

static inline void MarkWords(DAG node, Word from, Word end, Word step, ThreadLocalMarkStack *stack, int kind) {
  for (Word i = from; i < end; i += step) MarkPossibleDag(node[i], stack, kind);
}

static inline void MarkWord(DAG node, Word i, Word first, Word end, ThreadLocalMarkStack *stack, int kind) {
  if (i >= first && i < end) MarkPossibleDag(node[i], stack, kind);
}

// The saved original of a rewritten PROD or SUM (the side table holds it
// weakly, so the node's own marking keeps it).
static void MarkSavedOriginal(DAG node, ThreadLocalMarkStack *stack, int kind) {
  DAG table = SumSideTable;
  if (!IsType(table, HASHTAB)) return;
  Word *pair;
  switch (TableKindOf(table)) {
    case kClassicTable: pair = search((Word)node, table); break;
    case kDynHashTable: pair = DynHashSearch(table, (Word)node); break;
    default: return;  // a Cache's lookup may raise, which the collector must not
  }
  if (Found(pair)) MarkPossibleDag(pair[1], stack, kind);
}

// An RTABLE's element words travel as items whose bounds carry this tag: the
// node's own words are its first item, its element words (counted by the
// rtable model) the tagged ones, split like any long node.
constexpr Word kRtableElementItem = Word(1) << 62;

static void ScanRtable(ThreadLocalMarkStack *stack, DAG node, Word first, Word end, int kind) {
  bool conservative = kind != kExactKind;
  // Shorter than any rtable record: no element data to trust, only words.
  if (DagLength(node) < kRtableCapacityWord + 1) {
    MarkWords(node, first, end, 1, stack, kind);
    return;
  }
  if (!(first & kRtableElementItem)) {
    if (first != 1 || !MarkRtableNode(node, stack, conservative)) return;
    int64_t count = CountRtableDagWords(node);
    if (count <= 0) return;
    first = kRtableElementItem;
    end = kRtableElementItem | Word(count);
  }
  while (end - first > kSplitNodeWords) {
    Word half = (end - first) / 2;
    PushItem(stack, (Word)node, first + half, end, Word(kind));
    end = first + half;
  }
  MarkRtableDagRange(node, int64_t(first & ~kRtableElementItem), int64_t(end & ~kRtableElementItem), stack,
                     conservative);
}

static void ApplyOperandRules(ThreadLocalMarkStack *stack, DAG node, Word first, Word end, int kind) {
  Word header = node[0];
  switch (HeaderType(header)) {
    case RTABLE:
      ScanRtable(stack, node, first, end, kind);
      return;
    case INTNEG: case INTPOS: case HFLOAT: case LOCAL: case PARAM: case LEXICAL: case BINARY:
      return;
    case STRING:
      MarkWord(node, 2, first, end, stack, kind);
      return;
    case NAME:
      MarkWord(node, 1, first, end, stack, kind);
      MarkWord(node, 2, first, end, stack, kind);
      return;
    case PROD: case SUM:
      if (first == 1 && (header & kSideTableBit)) MarkSavedOriginal(node, stack, kind);
      MarkWords(node, first, end, 1, stack, kind);
      return;
    case SERIES: {
      // Coefficients at even indexes; the odd words are integer exponents.
      MarkWord(node, 1, first, end, stack, kind);
      Word i = first < 2 ? 2 : first;
      MarkWords(node, i + (i & 1), end, 2, stack, kind);
      return;
    }
    case POLY: {
      if (first == 1 && (header & kSideTableBit)) MarkSavedOriginal(node, stack, kind);
      if (first == 1) {
        MarkPossibleDag(node[1], stack, kind);
        first = 3;
      }
      // Coefficients at odd indexes; the even words are packed exponents.
      if (header & HeaderBit(41)) return;
      MarkWords(node, first | 1, end, 2, stack, kind);
      return;
    }
    case ZPPOLY: {
      Word length = DagLength(node);
      if (length >= 3) {
        if (ZppolyHasRawCoefficients(node)) {
          MarkWord(node, 2, first, end, stack, kind);
          MarkWord(node, 1, first, end, stack, kind);
          return;
        }
      }
      MarkWords(node, first, end, 1, stack, kind);
      return;
    }
    case SDPOLY: {
      Word length = DagLength(node);
      DAG variables = length > 1 ? DagOp(node, 1) : nullptr;
      Word v = IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1;
      for (Word i = 1; i <= 3; i++) MarkWord(node, i, first, end, stack, kind);
      // A term is its coefficient and v exponents; only whole terms count.
      Word termWords = v + 1;
      Word i = 4;
      if (first > 4) i = 4 + (first - 4 + termWords - 1) / termWords * termWords;
      for (; i < end && i + termWords <= length; i += termWords) MarkPossibleDag(node[i], stack, kind);
      return;
    }
    case HASH: {
      bool rawKeys = (header & kRawKeysBit) != 0;
      for (Word i = first; i + 1 < end && node[i] != 0; i += 2) {
        if (!rawKeys) MarkPossibleDag(node[i], stack, kind);
        MarkPossibleDag(node[i + 1], stack, kind);
      }
      return;
    }
    case HASHTAB:
      // A remember table with a weak rule: its entries wait for the weak phase.
      if (header & kWeakRuleMask) {
        if (first == 1) MarkTableStruct(node, stack);
        return;
      }
      MarkWords(node, first, end, 1, stack, kind);
      return;
    case FOREIGN:
      // Marked through its callbacks only (MarkBlock).
      return;
    default:
      MarkWords(node, first, end, 1, stack, kind);
      return;
  }
}

static inline bool IsSplittable(Word header) {
  switch (HeaderType(header)) {
    case RTABLE: case BINARY: case HASH: case NAME: case STRING:
      return false;
    case HASHTAB:
      return (header & kWeakRuleMask) == 0;
    default:
      return true;
  }
}

static void ScanItem(ThreadLocalMarkStack *stack, Word address, Word first, Word end, Word kind) {
  if (first == end) return;
  if (kind == kRangeKind) {
    ScanRange(stack, address, first, end);
    return;
  }
  DAG node = reinterpret_cast<DAG>(address);
  if (IsSplittable(node[0])) {
    while (end - first > kSplitNodeWords) {
      Word half = (end - first) / 2;
      PushItem(stack, address, first + half, end, kind);
      end = first + half;
    }
  }
  ApplyOperandRules(stack, node, first, end, int(kind));
}

// ---------------------------------------------------------------------------
// The parallel drain
// ---------------------------------------------------------------------------

// An item taken from elsewhere: a victim's top, else the overflow queue. The
// worker counts itself busy before it tries, so that no round ends while an
// item is in flight between two workers.
static bool FindWork(int64_t index, uint64_t *random, MarkItem *item) {
  WorkerPool *pool = &CollectorPool;
  int64_t size = pool->size;
  if (size > 1) {
    int64_t victim;
    do {
      victim = int64_t(*random % uint64_t(size));
      *random = *random * kVictimMultiplier + kVictimIncrement;
    } while (victim == index);
    ThreadLocalMarkStack *other = WorkerMarkStacks[victim];
    if (other != nullptr && !MarkStackIsEmpty(other)) {
      IncrementPoolBusy(pool);
      *item = MarkStackSteal(other);
      if (item->w[0] != 0) return true;
      DecrementPoolBusy(pool);
    }
  }
  if (OverflowQueue != nullptr && !IsMutexQueueEmpty(OverflowQueue)) {
    IncrementPoolBusy(pool);
    if (TakeOverflowItem(item)) return true;
    DecrementPoolBusy(pool);
  }
  return false;
}

void DrainMarkStacks(int64_t index, void *unused) {
  (void)unused;
  ThreadLocalMarkStack *own = WorkerMarkStacks[index];
  uint64_t random = uint64_t(index);
  WorkerPool *pool = &CollectorPool;
  for (;;) {
    MarkItem item = MarkStackPop(own);
    if (item.w[0] == 0) {
      DecrementPoolBusy(pool);
      for (;;) {
        if (FindWork(index, &random, &item)) break;
        if (IsPoolRoundFinished(pool)) {
          FlushLiveTypeTally();
          return;
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        sched_yield();
      }
    }
    ScanItem(own, item.w[0], item.w[1], item.w[2], item.w[3]);
  }
}

// ---------------------------------------------------------------------------
// The mark phase
// ---------------------------------------------------------------------------

// Nothing marking runs may raise on the collector thread, which has no kernel
// state to raise on: a broken invariant stops the process instead (on a
// collector thread the fatal stop reports the thread and aborts).
[[noreturn]] static void MarkingFatal(const char *message) { FatalStop(1, message); }

static void MarkTableStructureByKind(DAG table, ThreadLocalMarkStack *stack) {
  switch (TableKindOf(table)) {
    case kClassicTable: HashMarkTableStruct(table, stack); break;
    case kDynHashTable: DynHashMarkTableStruct(table, stack); break;
    default: CacheMarkTableStruct(table, stack); break;
  }
}

static void MarkCacheTableStructures(ThreadLocalMarkStack *stack) {
  for (int64_t i = 0; i < CacheTableRoots.count; i++) {
    DAG table = *static_cast<DAG *>(CacheTableRoots.entries[i]);
    if (IsType(table, HASHTAB)) MarkTableStructureByKind(table, stack);
  }
}

// A NAME stays while it has a value or attributes, whether or not anything
// else refers to it; the others leave the table when nothing does.
static void MarkNamesWithValues(ThreadLocalMarkStack *stack) {
  DAG table = NameTable;
  if (!IsType(table, HASHTAB)) return;
  TableKind kind = TableKindOf(table);
  if (kind != kClassicTable && kind != kDynHashTable) MarkingFatal(kMsgNameTableIsCache);
  TableIterator it;
  if (!StartTableIteration(table, &it)) return;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG name = (DAG)pair[1];
    if (!IsNode(name)) continue;
    DAG attributes = DagOp(name, 2);
    if (DagOp(name, 1) != nullptr || (attributes != nullptr && attributes != EmptyExpseq)) MarkDag(name, stack);
  }
}

static void RunHooks(CollectionHook *table) {
  for (int i = 0; i < kHookSlots && table[i] != nullptr; i++) table[i]();
}

static void MarkGlobalRoots(ThreadLocalMarkStack *stack) {
  MarkAllThreadStates(stack);
  MarkKernelGlobals(stack);
  for (int64_t i = 0; i < RegisteredRoots.count; i++) {
    DAG *variable = static_cast<DAG *>(RegisteredRoots.entries[i]);
    if (variable != nullptr && *variable != nullptr) MarkDag(*variable, stack);
  }
  for (int64_t i = 0; i < ProtectedSet.count; i++) MarkDag(static_cast<DAG>(ProtectedSet.entries[i]), stack);
  MarkFloatLibrary(stack);
  if (DefaultCompileOptions != nullptr) MarkDag(DefaultCompileOptions, stack);
  if (KernelOptions.enhancedExternals) RunHooks(MarkHooks);
  MarkNamesWithValues(stack);
  MarkTaskQueue(stack);
  MarkTopLevelAssignedNames(stack);
  MarkParserState(stack);
  MarkGridRoots(stack);
}

// A pair's value may hold other handles: rounds go on until one marks nothing.
static int64_t HandlePairsMarked;
static void MarkHandleRound(ThreadLocalMarkStack *stack) { HandlePairsMarked = MarkAddressHandles(stack); }

static void MarkLastRoots(ThreadLocalMarkStack *stack) {
  MarkAllRememberTables(stack);
  MarkDeadFinalizables(stack);
}

// One drain phase: the pool threads start stealing from the collector's
// stack while the collector pushes the phase's roots onto it.
static void DrainPhase(ThreadLocalMarkStack *stack, void (*roots)(ThreadLocalMarkStack *stack)) {
  ResetWorkerPoolRound(&CollectorPool);
  RunOnAllWorkers(&CollectorPool, DrainMarkStacks, nullptr);
  roots(stack);
  DrainMarkStacks(0, nullptr);
  WaitWorkersParked(&CollectorPool);
}

void MarkRoots(ThreadLocalMarkStack *stack, int64_t index) {
  (void)index;
  WaitWorkersParked(&CollectorPool);
  // The weak structures' own nodes first: their entries are decided later.
  MarkSimplificationTableBlocks(stack);
  MarkCacheTableStructures(stack);
  MarkFinalizerLists(stack);
  MarkRememberListStructures(stack);
  MarkAllThreadRememberTables(stack);
  DrainPhase(stack, MarkGlobalRoots);
  DrainPhase(stack, MarkAllThreadStacks);
  DrainPhase(stack, MarkAllThreadTables);
  do DrainPhase(stack, MarkHandleRound);
  while (HandlePairsMarked > 0);
  // After every strong drain: nothing is marked once this one is over.
  DrainPhase(stack, MarkLastRoots);
  PruneCacheTableRoots();
  WaitWorkersParked(&CollectorPool);
  PruneSimplificationTable(&SimplificationTable, stack);
  // The changed objects nothing else reached leave the registry.
  CompactChangedObjects();
  FlushLiveTypeTally();
}
