// The argument-count error of the builtins: one message per shape of the
// accepted range, the builtin named by %1.
#include "builtins/builtin_messages.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"

void RaiseArgumentCountError(DAG name, int64_t minimum, int64_t maximum, int64_t received) {
  DAG lo = Newint(minimum), hi = Newint(maximum), got = Newint(received);
  if (minimum == maximum)
    KernelException(minimum == 1 ? kMsgArgumentsExpectOne : kMsgArgumentsExpectExactly, name, lo, got);
  if (maximum == -1) KernelException(kMsgArgumentsExpectAtLeast, name, lo, got);
  if (maximum == minimum + 1) KernelException(kMsgArgumentsExpectEither, name, lo, hi, got);
  KernelException(kMsgArgumentsExpectBetween, name, lo, hi, got);
}
