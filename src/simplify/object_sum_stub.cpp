// Objects in sums, ahead of the module layer: the object test of a product's
// factors is complete, but calling a member needs member lookup and procedure
// calls, so no method applies yet and a sum holding objects stays a sum.
#include "eval/eval.h"
#include "simplify/simplify.h"

bool ProductHasObjectFactor(DAG product) {
  Word length = DagLength(product);
  if (length <= 2) return false;
  for (Word i = length - 2; i >= 1; i -= 2) {
    if (IsObjectModule(DagOp(product, i))) return true;
    if (i < 3) break;
  }
  return false;
}

DAG DispatchSumToObjects(DAG sum, _ThreadLocalData *state) {
  (void)state;
  return sum;
}
