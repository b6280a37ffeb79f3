// How the simplifier enters a node into the simplification table.
#pragma once

#include "store/dag.h"

// Makes x the shared copy of its value, or answers the equal node stored
// before it. x gets its final header bits (bit 38 and whatever flags parents
// read off a shared node) before it can be found, since another thread may be
// handed it the moment it is stored; when an equal node was there first, x
// loses the bits it was given here and the stored node is answered with them.
DAG EnterSharedCopy(DAG x, Word bits, uint64_t hash);

// The layout of a slot block: header, link, k (the block has 2^k slots), then
// per slot its hash word (0: never claimed) and its node word.
namespace table_layout {
constexpr Word kBlockHeaderWords = 3;
// Insertion gives up after this many slots of one probe run and grows instead.
constexpr Word kProbeSlots = 128;
inline int BlockBits(Word *block) { return int(block[2] & 31); }
inline Word BlockSlots(Word *block) { return Word(uint32_t(1) << BlockBits(block)); }
// Slot i's words, for the table's own code, which keeps the occupancy map
// (below) with every write.
inline Word *HashWordAt(Word *block, Word i) { return block + kBlockHeaderWords + 2 * i; }
inline Word *NodeWordAt(Word *block, Word i) { return block + kBlockHeaderWords + 2 * i + 1; }

// The occupancy map of the current block, while one kernel thread runs: one
// byte per slot, 0 when the slot is free (hash word and node word 0), else
// the tag of the slot's hash (SlotTagOf), so that the claim of a free slot is
// two stores that need not wait for the slot's line to arrive, and the probe
// passes a taken slot of another tag (another hash) without reading it.
// MappedBlock names the block the map describes, or is null: then there is
// none. A map is only made for a block without a successor whose every slot
// is free or holds an entry (a hash word and a node), so that a taken slot is
// one the probe passes or compares: by the prune (every entry it keeps sets
// its byte), for a table's first block and for a block installed to grow
// into (the migration into it keeps its map). Every claim sets its byte; a
// claim while several kernel threads run and a migration out of the block
// drop the map instead, until the next prune. Blocks of more than
// 2^kMappedBlockBits slots have no map.
constexpr int kMappedBlockBits = 20;
extern std::atomic<Word *> MappedBlock;
// A type of its own, so that the compiler need not take a store of a tag to
// change any word.
enum class SlotTag : uint8_t { kFree = 0 };
extern SlotTag SlotTags[];
// Seven bits of the hash the home does not use, and a bit that is never 0.
inline SlotTag SlotTagOf(uint64_t hash) { return SlotTag(uint8_t(hash >> 56) | 1); }
// Set when a slot's address left the table's code (below): the next prune
// then reads the whole block to make the map.
extern bool SlotsWrittenOutside;
inline bool IsMapped(Word *block) { return block == MappedBlock.load(std::memory_order_relaxed); }
inline void DropOccupancyMap() {
  if (MappedBlock.load(std::memory_order_relaxed) != nullptr) MappedBlock.store(nullptr, std::memory_order_relaxed);
}
inline bool IsSlotTaken(Word i) { return SlotTags[i] != SlotTag::kFree; }
// Slot i of block taken for hash while one kernel thread runs.
inline void NoteSlotTaken(Word *block, Word i, uint64_t hash) {
  if (IsMapped(block)) SlotTags[i] = SlotTagOf(hash);
}
// Slot i's words for a caller outside the table's code, which may write
// them where the map cannot see it: the block's map is dropped, and the next
// prune reads the block (also when there is no map now: a slot written
// meanwhile is one the prune's own map would not show).
inline Word *HandedOutSlot(Word *block, Word i) {
  if (IsMapped(block)) DropOccupancyMap();
  SlotsWrittenOutside = true;
  return HashWordAt(block, i);
}
inline Word *SlotHash(Word *block, Word i) { return HandedOutSlot(block, i); }
inline Word *SlotNode(Word *block, Word i) { return HandedOutSlot(block, i) + 1; }

// Takes a free slot for (hash, node) by plain stores, for a caller while
// one kernel thread runs: no other thread reads or writes the table then (the
// collector works only while that thread waits for it), and a locked swap
// would hold the thread until the slot's line arrives, where plain stores let
// it go on meanwhile. A slot whose hash word is 0 but whose node word is not
// (retired by a migration that has not finished) is no free slot. False when
// the slot is not free.
inline bool ClaimFreeSlotPlainly(Word *block, Word i, uint64_t hash, Word node) {
  Word *hashWord = HashWordAt(block, i);
  if ((hashWord[0] | hashWord[1]) != 0) return false;
  hashWord[0] = hash;
  hashWord[1] = node;
  NoteSlotTaken(block, i, hash);
  return true;
}
// A slot the map shows free, taken without reading it.
[[gnu::always_inline]] inline void ClaimMappedFreeSlot(Word *block, Word i, uint64_t hash, Word node) {
  Word *hashWord = HashWordAt(block, i);
  hashWord[0] = hash;
  hashWord[1] = node;
  SlotTags[i] = SlotTagOf(hash);
}
// Takes slot i of block, never claimed, for (hash, node): with several kernel
// threads its hash word, then its node word, each by compare-and-swap; with
// one by plain stores. False when it was claimed or retired before, or
// either swap was lost: the probe decides there.
inline bool ClaimNeverClaimedSlot(Word *block, Word i, uint64_t hash, Word node) {
  if (!MultithreadedMode) return ClaimFreeSlotPlainly(block, i, hash, node);
  DropOccupancyMap();
  Word *hashWord = HashWordAt(block, i);
  Word free = 0, empty = 0;
  return std::atomic_ref<Word>(hashWord[0]).load(std::memory_order_acquire) == 0 &&
         std::atomic_ref<Word>(hashWord[0]).compare_exchange_strong(free, hash, std::memory_order_acq_rel,
                                                                    std::memory_order_acquire) &&
         std::atomic_ref<Word>(hashWord[1]).compare_exchange_strong(empty, node, std::memory_order_acq_rel,
                                                                    std::memory_order_acquire);
}
}  // namespace table_layout

// EnterSharedCopyNew past a home slot it could not claim: added holds the
// bits it gave x.
DAG EnterSharedCopyPastHome(DAG x, Word bits, Word added, uint64_t hash);

// While one kernel thread runs, past the home slot home of block (mask: the
// slot count less one), which (hash, node) could not take: mostly the
// probe's last step, the never-claimed slot after a home of another hash,
// taken by plain stores (not wrapping round the block's end). A home not
// claimed but retired (hash word 0, node word not) ends the probe there: the
// general way takes it, as it takes any other case. False when that slot was
// not taken.
[[gnu::always_inline]] inline bool ClaimAfterHomePlainly(Word *block, Word mask, Word home, uint64_t hash,
                                                         Word node) {
  using namespace table_layout;
  Word sh = *HashWordAt(block, home);
  return sh != 0 && sh != hash && home != mask && ClaimFreeSlotPlainly(block, home + 1, hash, node);
}
// While one kernel thread runs, x (its bits set, added of them new) entered
// from its home slot home in block: the common ways inline, the general way
// past them.
[[gnu::always_inline]] inline DAG ClaimHomeAlone(DAG x, Word bits, Word added, uint64_t hash, Word *block,
                                                 Word mask, Word home) {
  using namespace table_layout;
  if (IsMapped(block) && !IsSlotTaken(home)) [[likely]] {
    ClaimMappedFreeSlot(block, home, hash, (Word)x);
    return x;
  }
  if (ClaimFreeSlotPlainly(block, home, hash, (Word)x)) return x;
  if (ClaimAfterHomePlainly(block, mask, home, hash, (Word)x)) return x;
  return EnterSharedCopyPastHome(x, bits, added, hash);
}

// EnterSharedCopy for a node its caller has just built, under its hash (not
// 0): the common way, a home slot never claimed, taken inline. While one
// thread runs no other can touch x's header, so the bits are set by a plain
// store then.
[[gnu::always_inline]] inline DAG EnterSharedCopyNew(DAG x, Word bits, uint64_t hash) {
  using namespace table_layout;
  Word added = bits & ~x[0];
  if (!MultithreadedMode) {
    // Nothing else touches x or the table: plain stores all the way.
    x[0] |= added;
    Word *block = SimplificationTable.block.load(std::memory_order_relaxed);
    Word mask = BlockSlots(block) - 1;
    return ClaimHomeAlone(x, bits, added, hash, block, mask, hash & mask);
  }
  if (added != 0) SetHeaderFlag(x, added);
  Word *block = SimplificationTable.block.load(std::memory_order_acquire);
  if (ClaimNeverClaimedSlot(block, hash & (BlockSlots(block) - 1), hash, (Word)x)) return x;
  return EnterSharedCopyPastHome(x, bits, added, hash);
}
