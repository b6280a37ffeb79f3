// The argument-count error of the builtins: one message per shape of the
// accepted range, the builtin named by %1.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "print/print.h"

namespace {
const char kExpectsOne[] = "invalid input: %1 expects %2 argument, but received %3";
const char kExpectsExactly[] = "invalid input: %1 expects %2 arguments, but received %3";
const char kExpectsAtLeast[] = "invalid input: %1 expects %2 or more arguments, but received %3";
const char kExpectsEither[] = "invalid input: %1 expects %2 or %3 arguments, but received %4";
const char kExpectsBetween[] = "invalid input: %1 expects between %2 and %3 arguments, but received %4";
}  // namespace

void RaiseArgumentCountError(DAG name, int64_t minimum, int64_t maximum, int64_t received) {
  DAG lo = Newint(minimum), hi = Newint(maximum), got = Newint(received);
  if (minimum == maximum) KernelException(minimum == 1 ? kExpectsOne : kExpectsExactly, name, lo, got);
  if (maximum == -1) KernelException(kExpectsAtLeast, name, lo, got);
  if (maximum == minimum + 1) KernelException(kExpectsEither, name, lo, hi, got);
  KernelException(kExpectsBetween, name, lo, hi, got);
}
