// The simplification table: a lock-free open-addressing index from the
// structural hash of a simplified node to its one shared copy. Slots are
// claimed by compare-and-swap; a full table grows into a block twice as large
// while other threads keep using it; the collector prunes dead entries.
#include "eval/errors.h"
#include "store/heap.h"
#include "store/shared_copy.h"
#include "threads/threads.h"

#include <cstring>

UniqueDagTable SimplificationTable;

namespace table_layout {
std::atomic<Word *> MappedBlock{nullptr};
SlotTag SlotTags[size_t(1) << kMappedBlockBits];
bool SlotsWrittenOutside = false;
}  // namespace table_layout

namespace {
// No map was made yet: the tags are the zeros the process started with.
bool MapEverMade = false;
inline void MakeMapOf(Word *block) {
  MapEverMade = true;
  table_layout::MappedBlock.store(block, std::memory_order_relaxed);
}
// The map of a new block, every slot free.
inline void MapFreshBlock(Word *block) {
  if (MapEverMade) std::memset(table_layout::SlotTags, 0, table_layout::BlockSlots(block));
  MakeMapOf(block);
}
}  // namespace

constexpr int64_t kProbeLimit = table_layout::kProbeSlots;
// Below this share of the heap's collection threshold a full table collects
// before it grows (a collection is cheap against a table that small).
constexpr float kCollectBeforeGrowShare = 0.025f;
// A collection that leaves fewer than this share of the slots live is taken
// as room enough: the insertion is retried instead of growing.
constexpr double kLiveShareForGrowth = 0.5;
constexpr int kMaxBlockBits = 30;
// Node word values other than a node: never filled; retired in a migration.
constexpr Word kEmptyNode = 0;
constexpr Word kRetiredNode = 1;
// Raised when a node cannot be placed because its whole probe run is taken by
// distinct nodes of its own hash, which no larger block could separate.
constexpr char kMsgHashRunFull[] =
    "cannot store the expression: too many distinct expressions share its hash value";

namespace {

// Every slot word is read and written through these: the table has no lock,
// so a node's contents must be visible before its address is.
inline Word LoadWord(Word *w) { return std::atomic_ref<Word>(*w).load(std::memory_order_acquire); }
inline void StoreWord(Word *w, Word v) { std::atomic_ref<Word>(*w).store(v, std::memory_order_release); }
inline bool SwapWord(Word *w, Word expected, Word desired) {
  return std::atomic_ref<Word>(*w).compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                                                           std::memory_order_acquire);
}

using namespace table_layout;
inline Word *BlockLink(Word *block) { return block + 1; }
inline Word *NextBlock(Word *block) { return reinterpret_cast<Word *>(LoadWord(BlockLink(block))); }

inline bool IsEntry(Word v) { return v != kEmptyNode && (v & 1) == 0; }

// Whether the kernel's table can have an occupancy map of its current block
// now: one kernel thread, a block of a mapped size with no successor.
bool CanMapBlock(UniqueDagTable *table, Word *block) {
  return table == &SimplificationTable && block != nullptr && block == table->block.load(std::memory_order_acquire) &&
         !MultithreadedMode && BlockBits(block) >= 6 && BlockBits(block) <= kMappedBlockBits &&
         NextBlock(block) == nullptr;
}

// The map of the kernel table's current block made from its slots (all free
// in a new block), when it can have one and holds no retired slot and no
// copied entry; otherwise none.
void RebuildOccupancyMap(UniqueDagTable *table, bool newBlock = false) {
  if (table != &SimplificationTable) return;
  DropOccupancyMap();
  Word *block = table->block.load(std::memory_order_acquire);
  if (!CanMapBlock(table, block)) return;
  if (newBlock) {
    SlotsWrittenOutside = false;
    MapFreshBlock(block);
    return;
  }
  Word n = BlockSlots(block);
  for (Word i = 0; i < n; i++) {
    // Every slot must be free or hold an entry: a taken slot of the map is
    // then one that the probe passes or compares.
    Word h = *HashWordAt(block, i), v = *NodeWordAt(block, i);
    if ((h == 0) != (v == 0) || (v & 1) != 0) return;
    SlotTags[i] = h == 0 ? SlotTag::kFree : SlotTagOf(h);
  }
  SlotsWrittenOutside = false;
  MakeMapOf(block);
}

uint64_t TableHash(UniqueDagTable *table, DAG x) {
  uint64_t h = table->hash(x);
  return h == 0 ? 1 : h;
}

// A fresh block of 2^k slots, or null when it cannot be had.
Word *NewTableBlock(int k) {
  Word words = (Word(1) << k) * 2 + kBlockHeaderWords;
  DAG block = newBinary(words, 0);
  if (block == nullptr) return nullptr;
  block[1] = 0;
  block[2] = Word(k);
  return block;
}

enum ProbeOutcome { kProbeFailed, kProbeFound, kProbeInserted };

// One probe run for x with hash h: the stored equal node, or x once claimed.
// Inlined into each caller: the insertion's first run, which mostly succeeds
// at the first slot, pays no call.
[[gnu::always_inline]] inline ProbeOutcome Probe(UniqueDagTable *table, Word *block, uint64_t h, DAG x, DAG *answer) {
  Word mask = BlockSlots(block) - 1;
  Word i = h & mask;
  Word last = (i + mask) & mask;
  for (int64_t probes = 0;;) {
    Word *hashWord = HashWordAt(block, i);
    Word sh = LoadWord(hashWord);
    if (sh == 0) {
      if (MultithreadedMode) DropOccupancyMap();
      if (!SwapWord(hashWord, 0, h)) continue;  // claimed by another thread: read it again
      NoteSlotTaken(block, i, h);
      sh = h;
    }
    if (sh == h) {
      Word *nodeWord = NodeWordAt(block, i);
      Word v = LoadWord(nodeWord);
      if (v == kEmptyNode) {
        if (!SwapWord(nodeWord, kEmptyNode, (Word)x)) continue;
        *answer = x;
        return kProbeInserted;
      }
      if (v == kRetiredNode) return kProbeFailed;
      DAG stored = (DAG)(v & ~Word(1));
      if (stored == x || table->equal(stored, x)) {
        *answer = stored;
        return kProbeFound;
      }
    }
    probes++;
    if (i == last || probes >= kProbeLimit) return kProbeFailed;
    i = (i + 1) & mask;
  }
}

// A home slot never claimed is the probe's first step done at once: claim it,
// then its node word. False for anything else (a claim lost, an entry there),
// which the probe handles from that slot on, as it would have.
inline bool ClaimNeverClaimedHome(Word *block, uint64_t h, DAG x) {
  return ClaimNeverClaimedSlot(block, h & (BlockSlots(block) - 1), h, (Word)x);
}

// The probe's common way for a new node: past slots of other hashes to the
// first never-claimed one, claimed as the probe would. False for a slot of
// the same hash, a claim lost or a run without room: the whole probe from the
// home slot then decides, which handles any state of the run.
[[gnu::always_inline]] inline bool ClaimFirstFreeSlot(Word *cur, uint64_t h, DAG x) {
  Word slots = BlockSlots(cur);
  Word i = h & (slots - 1);
#pragma GCC unroll 4
  for (Word left = slots < Word(kProbeLimit) ? slots : Word(kProbeLimit); left != 0; left--) {
    Word sh = LoadWord(HashWordAt(cur, i));
    if (sh == 0) return ClaimNeverClaimedSlot(cur, i, h, (Word)x);
    if (sh == h) return false;
    i = (i + 1) & (slots - 1);
  }
  return false;
}

// The block after cur, allocated and installed when there is none; null when
// none could be allocated. While one kernel thread runs, a block installed
// for the kernel's table takes the occupancy map (all its slots are free):
// the migration into it keeps the map, and it is the current block next.
Word *TakeOrInstallNext(UniqueDagTable *table, Word *cur, _ThreadLocalData *state) {
  Word *next = NextBlock(cur);
  if (next != nullptr) return next;
  int k = BlockBits(cur);
  if (k >= kMaxBlockBits) return nullptr;
  Word *fresh = NewTableBlock(k + 1);
  if (fresh == nullptr) return nullptr;
  if (SwapWord(BlockLink(cur), 0, (Word)fresh)) {
    if (table == &SimplificationTable) {
      DropOccupancyMap();
      if (!MultithreadedMode && k + 1 <= kMappedBlockBits) MapFreshBlock(fresh);
    }
    return fresh;
  }
  // Another thread installed one first: ours was never visible to anyone.
  Word *link = NextBlock(fresh);
  if (link != nullptr) dispose((DAG)link, DagLength((DAG)link), state);
  dispose((DAG)fresh, DagLength((DAG)fresh), state);
  return NextBlock(cur);
}

// Places the entry (h, v) of a migrating block somewhere after it in the
// chain, once its never-claimed home in next could not be taken; false when
// a block further on could not be allocated.
//
// Before an entry passes over a block to the one after it, that block is
// probed again once the one after it exists. Installing a block allocates,
// and a collection at that allocation may prune the block (it was the last
// one then) and open slots in the entry's probe run. Were the entry placed
// further on regardless, a thread inserting an equal node into those slots
// would never meet it, and one value would have two copies. Once the block
// after it exists a block is no longer pruned, only retired, so a run found
// full now stays full.
bool PlaceMigratedEntry(UniqueDagTable *table, Word *next, uint64_t h, DAG v, _ThreadLocalData *state) {
  if (ClaimFirstFreeSlot(next, h, v)) return true;
  for (Word *b = next; b != nullptr;) {
    DAG answer;
    if (Probe(table, b, h, v, &answer) != kProbeFailed) return true;
    Word *further = TakeOrInstallNext(table, b, state);
    if (further == nullptr) return false;
    if (Probe(table, b, h, v, &answer) != kProbeFailed) return true;
    b = further;
  }
  return false;
}

// Copies every entry of cur into the chain after it and retires the empty
// slots, so that no insertion into cur can succeed any more. Several threads
// may run it at once: each slot changes only by compare-and-swap. Each thread
// starts at a place of its own, so that helpers mostly find their slots done
// instead of racing one another over the same ones.
bool MigrateBlock(UniqueDagTable *table, Word *cur, Word *next, _ThreadLocalData *state) {
  Word n = BlockSlots(cur), nextMask = BlockSlots(next) - 1;
  // Retired and copied slots are no free slots, and no entries either; and
  // with several kernel threads their claims into next drop its map.
  if (IsMapped(cur) || MultithreadedMode) DropOccupancyMap();
  Word start = Word(((Word)state >> 6) * 0x9E3779B97F4A7C15ull >> 32) & (n - 1);
  auto migrate = [&](Word i) __attribute__((always_inline)) {
    Word *nodeWord = NodeWordAt(cur, i);
    for (;;) {
      Word v = LoadWord(nodeWord);
      if (v & 1) return true;  // copied already, or retired
      if (v == kEmptyNode) {
        if (SwapWord(nodeWord, kEmptyNode, kRetiredNode)) return true;
        continue;  // an insertion won the slot: copy its node
      }
      // Mostly the entry's home in the larger block was never claimed: the
      // first step of placing it, done here.
      Word h = LoadWord(HashWordAt(cur, i));
      if (!ClaimNeverClaimedSlot(next, h & nextMask, h, v) &&
          !PlaceMigratedEntry(table, next, h, (DAG)v, state))
        return false;
      SwapWord(nodeWord, v, v | 1);
      return true;
    }
  };
  // From start to the end, then from the block's first slot.
  for (Word i = start; i < n; i++)
    if (!migrate(i)) return false;
  for (Word i = 0; i < start; i++)
    if (!migrate(i)) return false;
  return true;
}

// Every slot of the probe run from h's home in block holds an entry whose hash
// is h. A larger block would put those entries into one run from their common
// home again, so growing cannot make room for one more of that hash.
bool SameHashRunIsFull(Word *block, uint64_t h) {
  Word mask = BlockSlots(block) - 1;
  Word run = mask + 1 < Word(kProbeLimit) ? mask + 1 : Word(kProbeLimit);
  Word i = h & mask;
  for (Word n = 0; n < run; n++, i = (i + 1) & mask)
    if (LoadWord(HashWordAt(block, i)) != h || !IsEntry(LoadWord(NodeWordAt(block, i)))) return false;
  return true;
}

void CountChain(UniqueDagTable *table, int64_t *live, int64_t *all) {
  *live = *all = 0;
  for (Word *b = table->block.load(std::memory_order_acquire); b != nullptr; b = NextBlock(b)) {
    Word n = BlockSlots(b);
    *all += int64_t(n);
    for (Word i = 0; i < n; i++)
      if (LoadWord(HashWordAt(b, i)) != 0 && IsEntry(LoadWord(NodeWordAt(b, i)))) ++*live;
  }
}

// The table is no longer small against the heap's collection threshold: a
// collection may free enough of it that growing can wait.
bool TableIsLargeAgainstHeap(Word *block) {
  float pages, threshold;
  {
    HeapLockRegion held;
    PageDescriptor *d = FindPageDescriptor(block);
    pages = d != nullptr ? float(d->size) : 0.0f;
    threshold = float(GetCollectionThresholdPages());
  }
  return threshold > 0 && pages / threshold > kCollectBeforeGrowShare;
}

}  // namespace

void InitSimplificationTable(UniqueDagTable *table, int k, UniqueDagHashFunction hash,
                             UniqueDagEqualFunction equal) {
  table->hash = hash;
  table->equal = equal;
  table->block.store(NewTableBlock(k), std::memory_order_release);
  RebuildOccupancyMap(table, true);
}

namespace {

// An insertion whose first probe run failed: collect, grow or both until
// the node finds its place.
[[gnu::noinline]] DAG FindOrAddAfterFailedProbe(UniqueDagTable *table, DAG x, uint64_t h, Word *cur) {
  DAG answer;
  _ThreadLocalData *state = CurrentThreadState();
  bool collected = false;
  if (CollectionMayStart(state) && TableIsLargeAgainstHeap(cur)) {
    CollectionRequest(state);
    collected = true;
    int64_t live, all;
    CountChain(table, &live, &all);
    cur = table->block.load(std::memory_order_acquire);
    if (double(live) / double(all) < kLiveShareForGrowth &&
        Probe(table, cur, h, x, &answer) != kProbeFailed)
      return answer;
  }

  for (;;) {
    if (SameHashRunIsFull(cur, h)) {
      // Only a collection can make room, by freeing some of those entries.
      if (!collected && CollectionMayStart(state)) {
        CollectionRequest(state);
        collected = true;
        cur = table->block.load(std::memory_order_acquire);
        if (Probe(table, cur, h, x, &answer) != kProbeFailed) return answer;
        continue;
      }
      KernelException(kMsgHashRunFull);
    }
    Word *next = TakeOrInstallNext(table, cur, state);
    if (next != nullptr && MigrateBlock(table, cur, next, state)) {
      Word *expected = cur;
      table->block.compare_exchange_strong(expected, next, std::memory_order_acq_rel);
      cur = next;
      if (Probe(table, cur, h, x, &answer) != kProbeFailed) return answer;
      continue;
    }
    // No larger block: alternate between collecting and probing until one of
    // them makes room.
    if (!collected) {
      CollectionRequest(state);
      collected = true;
      continue;
    }
    if (Probe(table, cur, h, x, &answer) != kProbeFailed) return answer;
    collected = false;
  }
}

}  // namespace

namespace {

[[gnu::noinline]] DAG FindOrAddByFullProbe(UniqueDagTable *table, DAG x, uint64_t h, Word *cur) {
  DAG answer;
  if (Probe(table, cur, h, x, &answer) != kProbeFailed) return answer;
  return FindOrAddAfterFailedProbe(table, x, h, cur);
}

// Sets up no frame on its common way.
[[gnu::noinline]] DAG FindOrAddByProbing(UniqueDagTable *table, DAG x, uint64_t h, Word *cur) {
  if (ClaimFirstFreeSlot(cur, h, x)) return x;
  return FindOrAddByFullProbe(table, x, h, cur);
}

// FindOrAddUniqueDag with its hash known (not 0).
[[gnu::always_inline]] inline DAG FindOrAddHashed(UniqueDagTable *table, DAG x, uint64_t h) {
  Word *cur = table->block.load(std::memory_order_acquire);
  if (ClaimNeverClaimedHome(cur, h, x)) return x;
  return FindOrAddByProbing(table, x, h, cur);
}

// Without the hash: computed first (never 0), apart from the common way so
// that it sets up no frame.
[[gnu::noinline]] DAG FindOrAddHashing(UniqueDagTable *table, DAG x) {
  return FindOrAddHashed(table, x, TableHash(table, x));
}

}  // namespace

DAG FindOrAddUniqueDag(UniqueDagTable *table, DAG x, uint64_t h) {
  if (h == 0) return FindOrAddHashing(table, x);
  return FindOrAddHashed(table, x, h);
}

namespace {

// What the table's answer s for x, given the bits added, makes the answer:
// x itself, or the equal node stored first, which gets the bits x loses.
inline DAG AnswerStoredCopy(DAG x, DAG s, Word bits, Word added) {
  if (s == x) return s;
  if (added != 0) ClearHeaderFlag(x, added);
  if ((LoadWord(s) & bits) != bits) std::atomic_ref<Word>(s[0]).fetch_or(bits, std::memory_order_release);
  return s;
}

// EnterSharedCopy past a never-claimed home slot (tried already when h is
// known): x carries the bits added.
[[gnu::noinline]] DAG EnterSharedCopyFurther(DAG x, Word bits, Word added, uint64_t h) {
  UniqueDagTable *table = &SimplificationTable;
  DAG s = h == 0 ? FindOrAddHashing(table, x)
                 : FindOrAddByProbing(table, x, h, table->block.load(std::memory_order_acquire));
  return AnswerStoredCopy(x, s, bits, added);
}

}  // namespace

// The common way, a new node whose home slot was never claimed, sets up no
// frame.
DAG EnterSharedCopy(DAG x, Word bits, uint64_t h) {
  // x is mostly the caller's own, published by the table's compare-and-swap,
  // which orders these writes first; but an installed name is every thread's
  // from the start, and other threads change and read its header meanwhile.
  Word added = bits & ~x[0];
  if (added != 0) SetHeaderFlag(x, added);
  if (h != 0 && ClaimNeverClaimedHome(SimplificationTable.block.load(std::memory_order_acquire), h, x)) return x;
  return EnterSharedCopyFurther(x, bits, added, h);
}

namespace {

// EnterSharedCopyPastHome where the whole probe decides.
[[gnu::noinline]] DAG EnterSharedCopyByFullProbe(DAG x, Word bits, Word added, uint64_t h, Word *cur) {
  return AnswerStoredCopy(x, FindOrAddByFullProbe(&SimplificationTable, x, h, cur), bits, added);
}

}  // namespace

// Sets up no frame on its common way, a free slot further on.
DAG EnterSharedCopyPastHome(DAG x, Word bits, Word added, uint64_t h) {
  Word *cur = SimplificationTable.block.load(std::memory_order_acquire);
  if (ClaimFirstFreeSlot(cur, h, x)) return x;
  return EnterSharedCopyByFullProbe(x, bits, added, h, cur);
}

DAG FindUniqueDag(UniqueDagTable *table, DAG x, uint64_t h) {
  if (h == 0) h = TableHash(table, x);
  for (Word *b = table->block.load(std::memory_order_acquire); b != nullptr; b = NextBlock(b)) {
    Word mask = BlockSlots(b) - 1;
    Word i = h & mask;
    for (Word seen = 0; seen <= mask; seen++, i = (i + 1) & mask) {
      Word sh = LoadWord(HashWordAt(b, i));
      if (sh == 0) break;
      if (sh != h) continue;
      Word v = LoadWord(NodeWordAt(b, i));
      if (v == kEmptyNode || v == kRetiredNode) break;
      DAG stored = (DAG)(v & ~Word(1));
      if (stored == x || table->equal(stored, x)) return stored;
    }
  }
  return nullptr;
}

int64_t UniqueDagTableSlots(UniqueDagTable *table) {
  Word *b = table->block.load(std::memory_order_acquire);
  return b == nullptr ? 0 : int64_t(BlockSlots(b));
}

int64_t CountUniqueDagEntries(UniqueDagTable *table) {
  int64_t live, all;
  CountChain(table, &live, &all);
  return live;
}

// ---- The weak phase after marking ----

static void MarkTableBlocks(UniqueDagTable *table) {
  for (Word *b = table->block.load(std::memory_order_acquire); b != nullptr; b = NextBlock(b)) {
    PageDescriptor *d = FindPageDescriptor(b);
    if (d != nullptr && d->markBytes != nullptr) SetMarkByte((Word)b, d);
  }
}

void MarkSimplificationTableBlocks(ThreadLocalMarkStack *stack) {
  (void)stack;
  MarkTableBlocks(&SimplificationTable);
}

namespace {

// An entry lies within the probe limit of its home, so at most this many of
// one partition's entries have their home before the partition.
constexpr int kSetAsideEntries = int(kProbeLimit);
// How many slots ahead of the one it tests the prune fetches a node header.
constexpr Word kPrunePrefetchDistance = 16;
// Partitions of the prune when it runs without the collector's pool.
constexpr int kSequentialPartitions = 4;

// Dead: copied or retired (bit 0), unmarked, or waiting for its finaliser.
// The live test is a template parameter, so that the collector's own inlines.
template <typename LiveTest>
inline bool IsDeadNodeWord(Word v, LiveTest isLive) {
  if (v == kEmptyNode || (v & 1)) return true;
  DAG node = (DAG)v;
  if (node[0] & kFinalizationPendingBit) return true;
  return !isLive(node);
}

// The occupancy map the prune makes while it runs (cleared before it starts:
// each entry (h, v) it keeps at slot j sets its byte), or null when it makes
// none. Workers keep entries in different slots.
SlotTag *PruneOccupancy = nullptr;
inline void NoteKeptEntry(Word j, Word h) {
  if (PruneOccupancy != nullptr) PruneOccupancy[j] = SlotTagOf(h);
}

void ClearSlot(Word *block, Word j) {
  StoreWord(HashWordAt(block, j), 0);
  StoreWord(NodeWordAt(block, j), kEmptyNode);
}

struct SetAside {
  Word entries[2 * kSetAsideEntries];
  int count;
};

// A live entry (h, v) at slot j in the first pass over [start, end) (below):
// set aside, or moved back towards its home. Out of line: most entries a
// prune meets are dead, and their loop keeps its registers.
template <typename DeadTest>
[[gnu::noinline]] void KeepLiveEntry(Word *block, Word start, Word j, Word h, Word v, SetAside *aside,
                                     DeadTest &isDead) {
  Word mask = BlockSlots(block) - 1;
  Word p = h & mask;
  if (p < start || p > j) {
    // A full buffer cannot happen (see kSetAsideEntries); should it, the
    // entry simply stays where it is.
    if (aside->count < kSetAsideEntries) {
      aside->entries[2 * aside->count] = h;
      aside->entries[2 * aside->count + 1] = v;
      aside->count++;
      ClearSlot(block, j);
    } else {
      NoteKeptEntry(j, h);
    }
    return;
  }
  Word r = p;
  for (;;) {
    Word sh = LoadWord(HashWordAt(block, r));
    Word w = LoadWord(NodeWordAt(block, r));
    if (sh == 0 || w == v || isDead(w)) break;
    r = (r + 1) & mask;
  }
  if (r != j) {
    StoreWord(HashWordAt(block, r), h);
    StoreWord(NodeWordAt(block, r), v);
    ClearSlot(block, j);
  }
  NoteKeptEntry(r, h);
}

// A worker's first pass over [start, end): dead entries go, live ones move
// back towards their home (the walk from a home inside the partition ends at
// the entry's own slot, so it never leaves the partition); entries whose
// home lies before the partition, or that wrapped round the table's end, are
// set aside for the second pass. isDead tells a node word's entry dead.
// isDead.Quick() answers a test that tells many dead entries at once and
// no others, from values kept in registers.
template <typename DeadTest>
struct FirstPassState {
  Word *block;
  Word start;
  SetAside *aside;
  DeadTest *isDead;
};

// An entry the quick test could not tell dead (out of line: the loop keeps
// its registers for the quick test).
template <typename DeadTest>
[[gnu::noinline]] void VisitEntrySlowly(const FirstPassState<DeadTest> &pass, Word *slot, Word h, Word v) {
  if ((*pass.isDead)(v)) {
    StoreWord(slot, 0);
    StoreWord(slot + 1, kEmptyNode);
    return;
  }
  Word j = Word(slot - HashWordAt(pass.block, 0)) / 2;
  KeepLiveEntry(pass.block, pass.start, j, h, v, pass.aside, *pass.isDead);
}

template <typename DeadTest>
void PruneFirstPass(Word *block, Word start, Word end, SetAside *aside, DeadTest &isDead) {
  aside->count = 0;
  auto quicklyDead = isDead.Quick();
  const FirstPassState<DeadTest> pass{block, start, aside, &isDead};
  auto visit = [&](Word *slot) __attribute__((always_inline)) {
    Word h = LoadWord(slot);
    if (h == 0) return;
    Word v = LoadWord(slot + 1);
    if (quicklyDead(v)) {
      StoreWord(slot, 0);
      StoreWord(slot + 1, kEmptyNode);
      return;
    }
    VisitEntrySlowly(pass, slot, h, v);
  };
  Word *slot = HashWordAt(block, start), *stop = HashWordAt(block, end);
  if constexpr (DeadTest::kReadsEveryHeader) {
    // Each entry's liveness reads its node's header, a miss of its own in a
    // large table: ask for the word some slots ahead holds meanwhile (a
    // prefetch of a word that is no node address does nothing).
    Word *prefetchStop = end - start > kPrunePrefetchDistance ? stop - 2 * kPrunePrefetchDistance : slot;
#pragma GCC unroll 4
    for (; slot != prefetchStop; slot += 2) {
      __builtin_prefetch(reinterpret_cast<void *>(LoadWord(slot + 2 * kPrunePrefetchDistance + 1)));
      visit(slot);
    }
  }
#pragma GCC unroll 4
  for (; slot != stop; slot += 2) visit(slot);
}

// The dead test from a liveness test of nodes.
struct NoQuickDeadTest {
  bool operator()(Word) const { return false; }
};

template <typename LiveTest>
struct DeadByLiveTest {
  static constexpr bool kReadsEveryHeader = true;
  LiveTest isLive;
  NoQuickDeadTest Quick() const { return {}; }
  bool operator()(Word v) const { return IsDeadNodeWord(v, isLive); }
};

// After the first pass no dead entry is left anywhere, so a set-aside entry
// goes into the first free slot from its home. Workers of other partitions
// fill free slots at the same time: a slot is taken by claiming its hash, and
// a claimed slot whose node is not stored yet is someone else's.
void PruneSecondPass(Word *block, SetAside *aside) {
  Word mask = BlockSlots(block) - 1;
  for (int e = 0; e < aside->count; e++) {
    Word h = aside->entries[2 * e], v = aside->entries[2 * e + 1];
    for (Word r = h & mask;; r = (r + 1) & mask) {
      if (LoadWord(HashWordAt(block, r)) == 0) {
        if (!SwapWord(HashWordAt(block, r), 0, h)) {
          r = (r + mask) & mask;  // lost the claim: look at the same slot again
          continue;
        }
        StoreWord(NodeWordAt(block, r), v);
        NoteKeptEntry(r, h);
        break;
      }
      if (LoadWord(NodeWordAt(block, r)) == v) break;
    }
  }
}

// A block that a migration is copying from: its entries must not move (the
// migrating thread walks it in slot order), so dead ones are retired in place,
// which ends probe runs there and sends lookups on to the next block.
template <typename LiveTest>
void RetireDeadEntries(Word *block, LiveTest isLive) {
  Word n = BlockSlots(block);
  for (Word j = 0; j < n; j++) {
    Word v = LoadWord(NodeWordAt(block, j));
    if (v != kRetiredNode && LoadWord(HashWordAt(block, j)) != 0 && IsDeadNodeWord(v, isLive))
      StoreWord(NodeWordAt(block, j), kRetiredNode);
  }
}

template <typename LiveTest>
Word *LastBlockRetiringTheRest(UniqueDagTable *table, LiveTest isLive) {
  Word *b = table->block.load(std::memory_order_acquire);
  if (b == nullptr) return nullptr;
  for (Word *next = NextBlock(b); next != nullptr; b = next, next = NextBlock(b)) RetireDeadEntries(b, isLive);
  return b;
}

void SetPartition(PrunePartition *part, int64_t i, int64_t n, Word m) {
  part->first = i * int64_t(m / Word(n));
  part->end = i == n - 1 ? int64_t(m) : (i + 1) * int64_t(m / Word(n));
}

// What every worker of the pool prune reads: the block and each worker's range.
struct PruneShare {
  Word *block;
  PrunePartition *partitions;
};

int IsMarkedLive(DAG node) { return IsBlockMarked((Word)node); }

// Which pages of the heap may hold a marked block, for the prune's dead test:
// one byte per page of each region of pages of slots, 0 when the page has a
// mark array none of whose bytes is set (every block on it is dead, whatever
// its slot), 1 otherwise. Made by the collector thread before the prune's
// workers start and only read by them; nothing marks while they run. The
// bytes are static (the collector's threads allocate nothing): regions past
// them, or past the region count, are left out and take the general test.
struct RegionMarkSummary {
  Word firstPage = 0, span = 0;
  PageDescriptor *descriptors = nullptr;
  const uint8_t *mayHoldMarks = nullptr;
};
constexpr int kSummarisedRegions = 16;
constexpr size_t kSummarisedPages = size_t(1) << 18;  // a GiB of pages
struct HeapMarkSummary {
  RegionMarkSummary regions[kSummarisedRegions];
  int count = 0;
  int mostUnmarked = 0;  // the region with the most pages without marks
  int64_t mostUnmarkedPages = 0;
  size_t used = 0;
  uint8_t bytes[kSummarisedPages];  // the regions' bytes one after another
};
HeapMarkSummary MarkSummary;

bool PageMayHoldMarks(const PageDescriptor *d) {
  if (d->markBytes == nullptr) return true;
  if (d->blockAddress) return d->markBytes[0] != kUnmarked;
  if (d->size <= 0 || d->size > kPageWords) return true;
  return PageHasMark(d);
}

int SummariseRegion(HeapRegion *r, void *) {
  HeapMarkSummary &s = MarkSummary;
  if (r->kind == kLargeRegion || r->committed <= 0 || size_t(r->committed) > kSummarisedPages - s.used) return 1;
  if (s.count == kSummarisedRegions) return 0;
  uint8_t *bytes = s.bytes + s.used;
  int64_t unmarked = 0;
  for (int64_t i = 0; i < r->committed; i++) {
    bytes[i] = PageMayHoldMarks(r->descriptors + i);
    unmarked += 1 - bytes[i];
  }
  if (unmarked > s.mostUnmarkedPages) {
    s.mostUnmarked = s.count;
    s.mostUnmarkedPages = unmarked;
  }
  s.regions[s.count++] = {r->firstPage, r->end - r->firstPage, r->descriptors, bytes};
  s.used += size_t(r->committed);
  return 1;
}

// Builds MarkSummary for the heap as marking left it.
void SummariseHeapMarks() {
  HeapMarkSummary &s = MarkSummary;
  s.count = 0;
  s.mostUnmarked = 0;
  s.mostUnmarkedPages = 0;
  s.used = 0;
  s.regions[0] = RegionMarkSummary();  // covers nothing until it is made
  WalkBlockMap(SummariseRegion, nullptr);
}

// The dead test of the pool's prune, for a table entry, whose node is the
// start of its block. Quick(): a node on a page without marks in the region
// of the most such pages. Otherwise, in a summarised region, a page without
// marks answers at once, and on any other page the mark byte is read from
// the page's descriptor (an unmarked node is dead without its header being
// read: a protected node is marked from the protected set). A node outside
// every summarised region takes the general test.
struct HintedDeadEntry {
  static constexpr bool kReadsEveryHeader = false;
  struct QuickTest {
    Word firstPage, span;
    const uint8_t *mayHoldMarks;
    // An odd word in the region (copied or retired) is dead as well.
    bool operator()(Word v) const {
      Word offset = v - firstPage;
      return offset < span && mayHoldMarks[offset / kPageBytes] == 0;
    }
  };
  RegionMarkSummary cur;
  HintedDeadEntry() : cur(MarkSummary.regions[MarkSummary.mostUnmarked]) {}
  QuickTest Quick() const { return {cur.firstPage, cur.span, cur.mayHoldMarks}; }
  [[gnu::noinline]] bool operator()(Word v) {
    if (v == kEmptyNode || (v & 1)) return true;
    Word offset = v - cur.firstPage;
    if (offset >= cur.span) {
      const RegionMarkSummary *r = SummaryHolding(v);
      if (r == nullptr)
        return (reinterpret_cast<DAG>(v)[0] & kFinalizationPendingBit) != 0 || !IsBlockMarked(v);
      cur = *r;
      offset = v - cur.firstPage;
    }
    Word page = offset / kPageBytes;
    if (cur.mayHoldMarks[page] == 0) return true;
    PageDescriptor *d = cur.descriptors + page;
    const uint8_t *mark = d->markBytes;
    if (mark != nullptr) {
      if (d->blockAddress == 0) mark += SlotIndexInPage(v, d->size);
      if (*mark == kUnmarked) return true;
    }
    return (reinterpret_cast<DAG>(v)[0] & kFinalizationPendingBit) != 0;
  }
  static const RegionMarkSummary *SummaryHolding(Word v) {
    for (int i = 0; i < MarkSummary.count; i++) {
      const RegionMarkSummary &r = MarkSummary.regions[i];
      if (v - r.firstPage < r.span) return &r;
    }
    return nullptr;
  }
};

// IsMarkedLive for a table entry, as HintedDeadEntry tells it (for the retiring
// of dead entries in blocks a migration left behind).
struct MarkedLiveEntry {
  int operator()(DAG node) const {
    PageDescriptor *d = HintedPageDescriptor((Word)node);
    if (d == nullptr) return IsBlockMarked((Word)node);
    if (d->markBytes == nullptr || *MarkByteAddress((Word)node, d) != kUnmarked) return 1;
    return (node[0] & kProtectedBit) != 0;
  }
};

// A pool worker's share of the prune (the collector thread is worker 0). The
// barrier between the passes: the pool's workers park inside this function
// and worker 0, once all have parked, releases them with an empty dispatch.
void PruneUniqueTableWorker(int64_t index, void *shared) {
  PruneShare *share = static_cast<PruneShare *>(shared);
  SetAside aside;
  PrunePartition part = share->partitions[index];
  HintedDeadEntry isDead;
  PruneFirstPass(share->block, Word(part.first), Word(part.end), &aside, isDead);
  if (index != 0) {
    ParkWorker(&CollectorPool);
  } else {
    WaitWorkersParked(&CollectorPool);
    RunOnAllWorkers(&CollectorPool, nullptr, nullptr);
  }
  PruneSecondPass(share->block, &aside);
  DecrementPoolBusy(&CollectorPool);
}

}  // namespace

// Every block of the chain is pruned: a collection can start while a
// migration is under way, and an entry left in any block past its node's
// death would be answered as the shared copy of a freed node. Without the
// collector's pool the partitions run one after the other, keeping the two
// passes and the barrier between them.
void PruneUniqueDagTable(UniqueDagTable *table, UniqueDagLiveTest isLive) {
  Word *block = LastBlockRetiringTheRest(table, isLive);
  if (block == nullptr) return;
  Word m = BlockSlots(block);
  int64_t n = m >= Word(kSequentialPartitions) * kSetAsideEntries ? kSequentialPartitions : 1;
  PrunePartition parts[kSequentialPartitions];
  SetAside aside[kSequentialPartitions];
  DeadByLiveTest<UniqueDagLiveTest> isDead{isLive};
  for (int64_t i = 0; i < n; i++) {
    SetPartition(&parts[i], i, n, m);
    PruneFirstPass(block, Word(parts[i].first), Word(parts[i].end), &aside[i], isDead);
  }
  for (int64_t i = 0; i < n; i++) PruneSecondPass(block, &aside[i]);
  RebuildOccupancyMap(table);
}

// Runs on the collector thread after the last drain, with the pool parked.
void PruneSimplificationTable(UniqueDagTable *table, ThreadLocalMarkStack *stack) {
  (void)stack;
  if (PrunePartitions == nullptr) {
    PruneUniqueDagTable(table, IsMarkedLive);  // no pool to share the work with
  } else if (Word *block = LastBlockRetiringTheRest(table, MarkedLiveEntry())) {
    Word m = BlockSlots(block);
    int64_t n = CollectorPool.size;
    PruneShare share{block, PrunePartitions};
    SummariseHeapMarks();
    for (int64_t i = 0; i < n; i++) SetPartition(&share.partitions[i], i, n, m);
    // After the prune every slot is free or holds an entry it kept, unless
    // slots were written outside the table's code: the map then is read off
    // the block afterwards.
    bool mapKept = CanMapBlock(table, block) && !SlotsWrittenOutside;
    if (table == &SimplificationTable) DropOccupancyMap();
    if (mapKept) {
      std::memset(SlotTags, 0, m);
      PruneOccupancy = SlotTags;
    }
    ResetWorkerPoolRound(&CollectorPool);
    RunOnAllWorkers(&CollectorPool, PruneUniqueTableWorker, &share);
    PruneUniqueTableWorker(0, &share);
    WaitWorkersParked(&CollectorPool);
    PruneOccupancy = nullptr;
    if (mapKept)
      MakeMapOf(block);
    else
      RebuildOccupancyMap(table);
  }
  // The blocks themselves survive: their words are never scanned, only they.
  MarkTableBlocks(table);
}
