// A running hardware sum or product kept in one double: each step has the
// result and the events of the HFLOAT sum, product and quotient, and costs no
// allocation while the processor's answer needs none of their special rules
// and raises no event.
#pragma once

#include <cmath>
#include <limits>

#include "numbers/numbers.h"
#include "store/dag.h"

enum class HardwareStep { kAdd, kMultiply, kDivide };

// *value op y. True while the running value stays a double (*value updated);
// false when a handler answered something other than an HFLOAT, which is then
// in *other and *value is left alone.
bool HardwareRunningStep(HardwareStep op, double *value, double y, DAG *other);

// a + y as the running step adds them when that sum needs no special rule
// and raises no event: true with *sum set; false, nothing done, when the step
// must decide. Both are finite and neither is -0.0. A sum smaller in
// magnitude than the largest double raises no overflow under any rounding
// (an overflow rounds to an infinity or to the largest double) and no
// underflow (a sum that lands below the normal range is exact), and
// inexactness matters only until it has been signalled once. The kernel
// computes rounding to nearest (DisableFPUExceptions selects it), under which
// the rounding error of a sum is itself a double: the sum is exact when that
// error is zero.
[[gnu::always_inline]] inline bool QuietHardwareSum(double a, double y, double *sum) {
  if (!std::isfinite(a) || !std::isfinite(y) || DoubleBits(a) == kIEEENegZeroBits || DoubleBits(y) == kIEEENegZeroBits)
    return false;
  double s = a + y;
  if (!(std::fabs(s) < std::numeric_limits<double>::max())) return false;
  double ya = s - a, error = (a - (s - ya)) + (y - ya);
  if (error != 0.0 && GetNumericEventStatus(kNumericInexact) == 0) return false;
  *sum = s;
  return true;
}
