// XXH64 of whole little-endian words, computed word by word: a node's words
// are never a partial word, so the byte tails and the alignment tests of the
// general entry are not needed, and a short node costs a few multiplications.
// Inline here so that the simplifier hashes the short nodes it builds most
// (a list, its item sequence) without a call.
#pragma once

#include "store/dag.h"

namespace word_hash {
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

inline uint64_t RotateLeft(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline uint64_t Round(uint64_t acc, uint64_t input) { return RotateLeft(acc + input * kPrime2, 31) * kPrime1; }

inline uint64_t HashWordTail(const Word *w, Word count, Word i, uint64_t h) {
  h += count * sizeof(Word);
#pragma GCC unroll 4
  for (; i < count; i++) h = RotateLeft(h ^ Round(0, w[i]), 27) * kPrime1 + kPrime4;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}
}  // namespace word_hash

// HashDag of a node of n operands whose type hashes by its words (no rule of
// its own: a LIST, an EXPSEQ, ...), n below four: the same value, never 0.
// With n known the rounds are laid out one after the other.
// The type is the caller's, where it knows it already.
template <Word n>
[[gnu::always_inline]] inline uint64_t HashWordRuleNodeOfType(DAG x, DagTypeId type) {
  static_assert(n < 4, "four words or more take the stripes");
  uint64_t h = word_hash::HashWordTail(x + 1, n, 0, uint64_t(type) + word_hash::kPrime5);
  return h == 0 ? 1 : h;
}
template <Word n>
[[gnu::always_inline]] inline uint64_t HashWordRuleNodeOf(DAG x) {
  return HashWordRuleNodeOfType<n>(x, HeaderType(x[0]));
}

// The same for n below four read off the node.
[[gnu::always_inline]] inline uint64_t HashShortWordRuleNodeOfType(DAG x, DagTypeId type) {
  switch (DagLength(x) - 1) {
    case 0: return HashWordRuleNodeOfType<0>(x, type);
    case 1: return HashWordRuleNodeOfType<1>(x, type);
    case 2: return HashWordRuleNodeOfType<2>(x, type);
    default: return HashWordRuleNodeOfType<3>(x, type);
  }
}
[[gnu::always_inline]] inline uint64_t HashShortWordRuleNode(DAG x) {
  return HashShortWordRuleNodeOfType(x, HeaderType(x[0]));
}
