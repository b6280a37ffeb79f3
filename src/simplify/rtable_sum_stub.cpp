// Rtables in sums, ahead of the rtable arithmetic: the element-wise addition
// needs the rtable model, so a sum with rtable terms is answered as it is.
#include "simplify/simplify.h"

DAG AddRtableTerms(DAG sum, _ThreadLocalData *state) {
  (void)state;
  return sum;
}
