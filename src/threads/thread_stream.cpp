// The stream function of kernel threads the kernel creates. Least form: the
// end-of-statement message of a thread is not passed on; other output has no
// target yet and is dropped.
#include <cstring>

#include "threads/threads.h"

DAG ThreadStreamFunction(void *data, DAG request) {
  (void)data;
  if (IsType(request, FUNCTION) && IsType(DagOp(request, 1), NAME) && strcmp(DagText(DagOp(request, 1)), "INTERFACE_DONE") == 0)
    return request;
  return EmptyExpseq;
}
