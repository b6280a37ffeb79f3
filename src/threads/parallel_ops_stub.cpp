// Parallel seq, add and mul in their least form: every entry raises until they are built.
#include "eval/errors.h"
#include "threads/parallel_ops.h"

static const char kMsgNotYet[] = "%1 is not available yet";

DAG ThreadedSeqBuiltin(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("ThreadedSeqBuiltin"));
}
DAG ThreadedAddBuiltin(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("ThreadedAddBuiltin"));
}
DAG ThreadedMulBuiltin(int64_t count, DAG arguments) {
  KernelException(kMsgNotYet, naminstall("ThreadedMulBuiltin"));
}
DAG ThreadedRangeOperation(int64_t count, DAG arguments, int kind) {
  KernelException(kMsgNotYet, naminstall("ThreadedRangeOperation"));
}
