// Objects and rtables in products, ahead of the module and rtable layers:
// calling an object's member needs member lookup and procedure calls, and
// multiplying rtables needs their storage, so no method or rtable product
// applies yet and a product holding them stays a product.
#include "simplify/simplify.h"

DAG DispatchProductToObjects(DAG product, _ThreadLocalData *state) {
  (void)state;
  return product;
}

DAG MultiplyRtableFactors(DAG product, _ThreadLocalData *state) {
  (void)state;
  return product;
}
