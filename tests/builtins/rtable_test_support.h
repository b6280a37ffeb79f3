// Hardware-float rtables for the builtin tests, made through the rtable
// constructor from a shape of the given bounds.
#pragma once

#include <initializer_list>
#include <utility>

#include "rtable/rtable.h"
#include "store/dag.h"

namespace builtin_test {

// A float[8] Array (or complex[8]: values then give the parts of each
// element in turn) with the given (lower, upper) pairs holding values in
// storage order (zeros after them), in Fortran order unless cOrder.
inline DAG FloatArray(std::initializer_list<std::pair<int64_t, int64_t>> bounds,
                      std::initializer_list<double> values = {}, bool cOrder = false,
                      Word datatype = RTABLE_FLOAT64) {
  int d = (int)bounds.size();
  int64_t pairs[2 * kRtableMaxDims];
  int i = 0;
  for (auto [lo, hi] : bounds) pairs[i++] = lo, pairs[i++] = hi;
  DAG r = NewRectangularRtable((int)datatype, RTABLE_ARRAY, cOrder, d, pairs);
  double *data = RtableDoubles(r);
  int64_t k = 0;
  for (double v : values) data[k++] = v;
  return r;
}

}  // namespace builtin_test
