// Helpers for tests that run real collections on the test's kernel thread:
// nodes whose addresses the test keeps only in a disguised form (so that the
// conservative stack scan cannot find them), a collection followed by the
// sweep of every class, and the test whether a node outlived it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "store/heap.h"

namespace collection_fixture {

// XORed into every address the test keeps: the result is no heap address.
constexpr Word kDisguise = 0xa5a5000000000000ull;

inline Word Hide(DAG x) { return (Word)x ^ kDisguise; }
inline DAG Reveal(Word w) { return (DAG)(w ^ kDisguise); }

// A two-word LIST {tag}: small, alone in its class's slots, easy to check.
__attribute__((noinline)) inline Word NewTaggedLeaf(int64_t tag) {
  return Hide(new2(DagTypeBits(LIST), ImmediateInt(tag)));
}

// Overwrites the stack below the caller, where earlier calls left addresses
// that the conservative scan would take for live references. Outside the
// address sanitizer: it would put a redzone between the area and the frame's
// top, leaving the words there (where the next calls' frames lie) as they were.
__attribute__((noinline, no_sanitize("address"))) inline void ClobberStack() {
  volatile Word area[4096];
  for (Word &w : const_cast<Word(&)[4096]>(area)) w = 0;
  asm volatile("" : : "r"(area) : "memory");
}

// One collection, then every class swept: a dead block is zeroed after this.
__attribute__((noinline)) inline void CollectAndSweep() {
  ClobberStack();
  _ThreadLocalData *state = CurrentThreadState();
  CollectionRequest(state);
  for (int c = 0; c < kSizeClassCount; c++) SweepSizeClass(state, c);
}

// Whether the hidden leaf made by NewTaggedLeaf(tag) is still there. Out of
// line, so that the caller never holds the address in its own frame.
__attribute__((noinline)) inline bool LeafAlive(Word hidden, int64_t tag) {
  DAG x = Reveal(hidden);
  return x[0] != 0 && DagOp(x, 1) == ImmediateInt(tag);
}

// The header of a hidden node (0 once the node was swept).
__attribute__((noinline)) inline Word HeaderOf(Word hidden) { return Reveal(hidden)[0]; }

// A registered root variable that the test fills and empties.
struct Root {
  DAG value = nullptr;
  Root() { AddToRootList(&RegisteredRoots, &value); }
  ~Root() { RemoveFromRootList(&RegisteredRoots, &value); }
};

}  // namespace collection_fixture
