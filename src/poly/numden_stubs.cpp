// Least forms of the polynomial services behind numer and denom, until the
// polynomial subsystem exists: expansion leaves its argument as it is.
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

DAG expand(DAG e, _ThreadLocalData *state) {
  (void)state;
  return e;
}
