// rtables in products, ahead of the rtable layer: multiplying rtables needs
// their storage, so no rtable product applies yet and a product holding them
// stays a product.
#include "simplify/simplify.h"

DAG MultiplyRtableFactors(DAG product, _ThreadLocalData *state) {
  (void)state;
  return product;
}
