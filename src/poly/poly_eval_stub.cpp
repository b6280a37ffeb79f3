// The polynomial services the evaluator calls, in their least form until
// modular arithmetic is built: ZPPOLY
// selections are not available, and integers alone are reduced modulo m.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"

static const char kMsgNotYet[] = "%1 is not available yet";

DAG IndexZppolyRange(DAG zppoly, DAG range) {
  (void)zppoly, (void)range;
  KernelException(kMsgNotYet, naminstall("modp1 coefficients"));
}

