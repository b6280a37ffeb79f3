// Least forms of the polynomial services behind numer and denom, until the
// polynomial subsystem exists: expansion leaves its argument as it is and a
// packed polynomial is its own numerator.
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

DAG expand(DAG e, _ThreadLocalData *state) {
  (void)state;
  return e;
}

DAG PolyNumDen(DAG poly) { return new4(DagTypeBits(EXPSEQ), ImmediateInt(1), poly, ImmediateInt(1)); }
