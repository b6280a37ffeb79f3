// The fast-path tests of the rtable bulk operations in their least form, until
// rtable storage exists: no rtable qualifies, so every rtable operation takes
// the general road.
#include "rtable/rtable.h"

bool CanUseFastScalarProduct(DAG rtable, DAG number, _ThreadLocalData *state) {
  (void)rtable, (void)number, (void)state;
  return false;
}

bool CanUseFastRtableProduct(DAG a, DAG b, _ThreadLocalData *state) {
  (void)a, (void)b, (void)state;
  return false;
}

bool CanUseFastScalarSum(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state) {
  (void)rtable, (void)number, (void)allowComplex, (void)state;
  return false;
}

bool CanUseFastRtableSum(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state) {
  (void)a, (void)b, (void)allowComplex, (void)state;
  return false;
}
