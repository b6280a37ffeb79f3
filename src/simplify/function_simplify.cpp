// Function calls in their least form, until constructors, folding and inline
// expansion exist: the head and the arguments are simplified and the call is
// entered in the simplification table.
#include "simplify/simplify.h"

DAG SimplifyFunction(DAG call, Word mode, _ThreadLocalData *state) {
  bool carries = false;
  for (Word i = 1; i < DagLength(call); i++) {
    DAG operand = DagOp(call, i);
    if (operand == nullptr) continue;
    DagOp(call, i) = operand = Simplify(operand, mode, state);
    if (IsNode(operand) && (operand[0] & kContainsMutableBit)) carries = true;
  }
  DAG s = FindOrAddUniqueDag(&SimplificationTable, call, 0);
  Word bits = kSimplifiedBit | (carries ? kContainsMutableBit : 0);
  if ((s[0] & bits) != bits) std::atomic_ref<Word>(s[0]).fetch_or(bits, std::memory_order_relaxed);
  return s;
}
