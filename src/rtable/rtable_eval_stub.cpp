// The rtable services the evaluator calls, in their least form until rtables
// are built: no rtable exists yet whose entries await evaluation, and
// indexing and selection report that they are not available.
#include "eval/errors.h"
#include "rtable/rtable.h"

static const char kMsgNotYet[] = "%1 is not available yet";

void MarkRtableEntriesForEvaluation(DAG rtable) { (void)rtable; }

DAG SelectRtableRange(DAG rtable, DAG arguments) {
  (void)rtable, (void)arguments;
  KernelException(kMsgNotYet, naminstall("rtable selection"));
}
