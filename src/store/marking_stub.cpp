// The collector's marking entry points in their least form: until the
// collector exists nothing is ever swept, so marking has nothing to record.
#include "store/dag.h"

void MarkDag(DAG x, ThreadLocalMarkStack *stack) {
  (void)x;
  (void)stack;
}

void MarkPossibleWord(Word w, ThreadLocalMarkStack *stack) {
  (void)w;
  (void)stack;
}
