// Appending in place to a fresh, unsimplified expression sequence that the
// caller owns: the exported Append2 and Append3. A full block grows by about
// 40 % of its length, so n appends copy the node a logarithmic number of times.
#include "store/dag.h"

// Extra words taken when a sequence of n words must move to a larger block.
static inline Word GrowthWords(Word n) { return (n / 5) * 2 + 2; }

// Makes room for k more elements (k is 1 or 2) and answers the node to write
// into, its length unchanged. The node grows in place while its block has room;
// the store keeps one spare word behind a grown node, so "room" means more than
// one free word. A moved node's old block is freed at once: the caller continues
// with the returned node only.
static DAG EnsureRoom(DAG s, Word k, bool freeOld) {
  Word n = DagLength(s);
  if (!IsSimplified(s) && GetBlockCapacity(s) > n + k) return s;
  Word extra = GrowthWords(n);
  if (extra < k + 1) extra = k + 1;
  DAG grown = GrowDag(s, extra);
  grown = ShrinkDag(grown, n + extra, n);
  if (freeOld && grown != s && !IsSimplified(s)) dispose(s, n, CurrentThreadState());
  return grown;
}

static DAG AppendOne(DAG sequence, DAG element, bool freeOld) {
  DAG s = EnsureRoom(sequence, 1, freeOld);
  Word n = DagLength(s);
  DagOp(s, n) = element;
  SetDagLength(s, n + 1);
  return s;
}

DAG Append2(DAG sequence, DAG element) { return AppendOne(sequence, element, true); }

DAG Append2Keeping(DAG sequence, DAG element) { return AppendOne(sequence, element, false); }

DAG Append3(DAG sequence, DAG first, DAG second) {
  DAG s = EnsureRoom(sequence, 2, true);
  Word n = DagLength(s);
  DagOp(s, n) = first;
  DagOp(s, n + 1) = second;
  SetDagLength(s, n + 2);
  return s;
}
