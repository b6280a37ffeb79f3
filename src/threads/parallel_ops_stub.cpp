// Parallel seq, add, mul and map in their least form: every entry raises until they are built.
#include "eval/errors.h"
#include "threads/parallel_ops.h"

static const char kMsgNotYet[] = "%1 is not available yet";

DAG ThreadedMapBuiltin(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("ThreadedMapBuiltin"));
}
