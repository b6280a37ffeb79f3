// The object test of full evaluation, ahead of the evaluator: a MODULE whose
// definition's option sequence starts with `object`, an unsimplified NAME
// spelled "object", or a call of either.
#include <cstring>

#include "eval/eval.h"

static bool IsObjectOption(DAG x, DAG objectName) {
  if (x == objectName) return true;
  return IsType(x, NAME) && !IsSimplified(x) && strcmp(DagText(x), "object") == 0;
}

bool IsObjectModule(DAG x) {
  if (!IsType(x, MODULE) || DagLength(x) < 3) return false;
  DAG definition = DagOp(x, 2);
  if (!IsType(definition, MODDEF) || DagLength(definition) < 4) return false;
  DAG options = DagOp(definition, 3);
  if (!IsType(options, EXPSEQ) || DagLength(options) < 2) return false;
  DAG first = DagOp(options, 1);
  DAG objectName = naminstall("object");
  if (IsType(first, FUNCTION)) first = DagOp(first, 1);
  return IsObjectOption(first, objectName);
}
