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
// Takes a slot never claimed for (hash, node): its hash word, then its node
// word, each by compare-and-swap. False when it was claimed before or either
// swap was lost.
// While one kernel thread runs no other thread reads or writes the table
// (the collector works only while that thread waits for it), so plain stores
// claim the slot then: a locked swap would hold the thread until the slot's
// line arrives, where plain stores let it go on meanwhile.
inline bool ClaimNeverClaimedSlot(Word *hashWord, uint64_t hash, Word node) {
  if (!MultithreadedMode) {
    if (hashWord[0] != 0) return false;
    hashWord[0] = hash;
    hashWord[1] = node;
    return true;
  }
  Word free = 0, empty = 0;
  return std::atomic_ref<Word>(hashWord[0]).load(std::memory_order_acquire) == 0 &&
         std::atomic_ref<Word>(hashWord[0]).compare_exchange_strong(free, hash, std::memory_order_acq_rel,
                                                                    std::memory_order_acquire) &&
         std::atomic_ref<Word>(hashWord[1]).compare_exchange_strong(empty, node, std::memory_order_acq_rel,
                                                                    std::memory_order_acquire);
}
}  // namespace table_layout

// Asks for the line of the home slot of a hash about to be entered.
inline void PrefetchHomeSlot(uint64_t hash) {
  using namespace table_layout;
  Word *block = SimplificationTable.block.load(std::memory_order_relaxed);
  __builtin_prefetch(SlotHash(block, hash & (BlockSlots(block) - 1)), 1);
}

// EnterSharedCopyNew past a home slot it could not claim: added holds the
// bits it gave x.
DAG EnterSharedCopyPastHome(DAG x, Word bits, Word added, uint64_t hash);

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
    Word mask = BlockSlots(block) - 1, i = hash & mask;
    Word *home = SlotHash(block, i);
    if (home[0] == 0) [[likely]] {
      home[0] = hash;
      home[1] = (Word)x;
      return x;
    }
    // The probe's second step, mostly its last: a home of another hash and
    // a never-claimed slot after it (not wrapping round the block's end).
    if (home[0] != hash && i != mask && home[2] == 0) {
      home[2] = hash;
      home[3] = (Word)x;
      return x;
    }
    return EnterSharedCopyPastHome(x, bits, added, hash);
  }
  if (added != 0) SetHeaderFlag(x, added);
  Word *block = SimplificationTable.block.load(std::memory_order_acquire);
  if (ClaimNeverClaimedSlot(SlotHash(block, hash & (BlockSlots(block) - 1)), hash, (Word)x)) return x;
  return EnterSharedCopyPastHome(x, bits, added, hash);
}
