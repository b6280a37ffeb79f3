// The rtable service the evaluator calls in its least form until rtable
// entries can await evaluation (the bulk operations bring rtable_eval).
#include "eval/errors.h"
#include "rtable/rtable.h"

void MarkRtableEntriesForEvaluation(DAG rtable) { (void)rtable; }
