// Evaluator services in their least form, until the evaluator exists: no time
// limit can be armed yet, equality is structural, and there is no front end to
// answer an interface call.
#include "eval/eval.h"
#include "simplify/simplify.h"

void CheckTimeLimit(_ThreadLocalData *state) { (void)state; }

int CompareValuesForEquality(DAG a, DAG b, _ThreadLocalData *state) {
  if (a == b) return 1;
  if (!IsNode(a) || !IsNode(b)) return 0;
  return DagsEqual(a, b, state) != 0;
}

DAG InterfaceCallback(DAG call) {
  (void)call;
  return EmptyExpseq;
}
