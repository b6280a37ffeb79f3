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
inline int BlockBits(Word *block) { return int(block[2] & 31); }
inline Word BlockSlots(Word *block) { return Word(uint32_t(1) << BlockBits(block)); }
inline Word *SlotHash(Word *block, Word i) { return block + kBlockHeaderWords + 2 * i; }
inline Word *SlotNode(Word *block, Word i) { return block + kBlockHeaderWords + 2 * i + 1; }
// Takes a free slot for (hash, node) by plain stores, for a caller while
// one kernel thread runs: no other thread reads or writes the table then (the
// collector works only while that thread waits for it), and a locked swap
// would hold the thread until the slot's line arrives, where plain stores let
// it go on meanwhile. A slot whose hash word is 0 but whose node word is not
// (retired by a migration that has not finished) is no free slot. False when
// the slot is not free.
inline bool ClaimFreeSlotPlainly(Word *hashWord, uint64_t hash, Word node) {
  if ((hashWord[0] | hashWord[1]) != 0) return false;
  hashWord[0] = hash;
  hashWord[1] = node;
  return true;
}
// Takes a slot never claimed for (hash, node): with several kernel threads
// its hash word, then its node word, each by compare-and-swap; with one by
// plain stores. False when it was claimed or retired before, or either swap
// was lost: the probe decides there.
inline bool ClaimNeverClaimedSlot(Word *hashWord, uint64_t hash, Word node) {
  if (!MultithreadedMode) return ClaimFreeSlotPlainly(hashWord, hash, node);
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

// While one kernel thread runs, past the home slot home, which (hash, node)
// could not take: mostly the probe's last step, the never-claimed slot after
// a home of another hash, taken by plain stores (not wrapping round the
// block's end: last is the block's last slot). A home not claimed but
// retired (hash word 0, node word not) ends the probe there: the general way
// takes it, as it takes any other case. False when that slot was not taken.
[[gnu::always_inline]] inline bool ClaimAfterHomePlainly(Word *home, Word *last, uint64_t hash, Word node) {
  using namespace table_layout;
  return home[0] != 0 && home[0] != hash && home != last && ClaimFreeSlotPlainly(home + 2, hash, node);
}
// While one kernel thread runs, x (its bits set, added of them new) entered
// from its home slot home in block (mask: the slot count less one): the
// common ways inline, the general way past them.
[[gnu::always_inline]] inline DAG ClaimHomeAlone(DAG x, Word bits, Word added, uint64_t hash, Word *block,
                                                 Word mask, Word *home) {
  using namespace table_layout;
  if (ClaimFreeSlotPlainly(home, hash, (Word)x)) [[likely]]
    return x;
  if (ClaimAfterHomePlainly(home, SlotHash(block, mask), hash, (Word)x)) return x;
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
    return ClaimHomeAlone(x, bits, added, hash, block, mask, SlotHash(block, hash & mask));
  }
  if (added != 0) SetHeaderFlag(x, added);
  Word *block = SimplificationTable.block.load(std::memory_order_acquire);
  if (ClaimNeverClaimedSlot(SlotHash(block, hash & (BlockSlots(block) - 1)), hash, (Word)x)) return x;
  return EnterSharedCopyPastHome(x, bits, added, hash);
}
