// Least forms of the packings of sums into POLYs, until the polynomial
// subsystem exists: no sum qualifies, so sums keep their SUM form and every
// POLY that reaches a sum is expanded there.
#include "poly/poly.h"

DAG SumToPoly(DAG sum) {
  (void)sum;
  return nullptr;
}

DAG ScalePoly(DAG poly, DAG c) {
  (void)poly, (void)c;
  return nullptr;
}

DAG AddScaledPolys(DAG p, DAG c, DAG q, DAG d) {
  (void)p, (void)c, (void)q, (void)d;
  return nullptr;
}
