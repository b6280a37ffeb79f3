// The numeric hypergeometric series in its least form until it is built:
// the call is answered unevaluated.
#include "numbers/float_evalf.h"
#include "numbers/numbers.h"

DAG HypergeomSeries(DAG a, DAG b, DAG z, DAG n, int flag) {
  (void)flag;
  DAG args = n == nullptr ? new4(DagTypeBits(EXPSEQ), a, b, z) : new5(DagTypeBits(EXPSEQ), a, b, z, n);
  return newFUNCTION(naminstall("hypergeom/kernel"), args);
}
