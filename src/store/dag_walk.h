// A search through an expression DAG with an explicit stack, so that a deeply
// nested value cannot exhaust the machine stack. Most values searched (a type,
// an assigned value, a remembered result) are a leaf or a few nodes: those are
// answered without allocating, and shared nodes are remembered only once a
// walk has grown large, which is where a DAG whose parts are shared would
// otherwise cost exponential time. The walk only reads nodes: nothing is
// allocated in the kernel heap while it runs.
#pragma once

#include <unordered_set>
#include <vector>

#include "store/dag.h"

constexpr size_t kWalkBeforeRemembering = 1024;

// True when matches(x) holds for the root or a node reached from it through
// its expression words, not going below the nodes for which isLeaf holds.
template <typename Leaf, typename Match>
inline bool FindInDag(DAG root, Leaf isLeaf, Match matches) {
  if (matches(root)) return true;
  if (!IsNode(root) || isLeaf(root)) return false;
  std::vector<DAG> pending{root};
  std::unordered_set<DAG> seen;
  size_t visited = 0;
  while (!pending.empty()) {
    DAG x = pending.back();
    pending.pop_back();
    if (matches(x)) return true;
    if (!IsNode(x) || isLeaf(x)) continue;
    if (++visited > kWalkBeforeRemembering && !seen.insert(x).second) continue;
    for (Word i = NextExpressionWord(x, 0); i < DagLength(x); i = NextExpressionWord(x, i))
      if (DagOp(x, i) != nullptr) pending.push_back(DagOp(x, i));
  }
  return false;
}
