// `normal` in its least form, until the rational-function normaliser exists:
// an expression is answered as it is (numer and denom bring sums over a
// common denominator themselves).
#include "builtins/normal.h"

DAG NormalForm(DAG x, bool expanded) {
  (void)expanded;
  return x;
}
