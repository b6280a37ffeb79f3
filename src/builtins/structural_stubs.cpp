// Least forms of the type checker, the length measure and the rtable walker,
// which the store's utilities call before those subsystems exist.
#include "builtins/builtins.h"

// Words of the expression, counted once per visit; numbers count one.
int64_t ComputeExprLength(DAG x) {
  if (!IsNode(x)) return 1;
  DagTypeId t = HeaderType(x[0]);
  if (t == NAME || t == STRING || t == INTPOS || t == INTNEG || t == HFLOAT || t == BINARY ||
      t == FOREIGN || t == HASH || t == HASHTAB)
    return 1;
  int64_t n = 1;
  for (Word i = 1; i < DagLength(x); i++) n += ComputeExprLength((DAG)x[i]);
  return n;
}

void WalkRtableData(DAG rtable, void (*f)(DAG element, void *data), void *data) {
  (void)rtable;
  (void)f;
  (void)data;
}
