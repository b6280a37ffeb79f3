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
                      Word datatype = kRtableDatatypeFloat8) {
  Word d = bounds.size();
  DAG shape = newl2(kRtableBoundsWord + 2 * (d > 4 ? d : 4), DagTypeBits(RTABLE));
  shape[kRtableDataWord] = 0;
  DagOp(shape, kRtableDatatypeWord) = EmptyExpseq;
  DagOp(shape, kRtableIndexingWord) = EmptyExpseq;
  DagOp(shape, kRtableAttributesWord) = EmptyExpseq;
  SetRtableFlagBits(shape, d | (kRtableStorageRectangular << kRtableStorageShift) |
                               (datatype << kRtableDatatypeShift));
  int64_t count = 1;
  Word i = kRtableBoundsWord;
  for (auto [lo, hi] : bounds) {
    DagOp(shape, i++) = ImmediateInt(lo);
    DagOp(shape, i++) = ImmediateInt(hi);
    count *= hi >= lo ? hi - lo + 1 : 0;
  }
  for (; i < DagLength(shape); i++) DagOp(shape, i) = ImmediateInt(0);
  DagOp(shape, kRtableCountWord) = ImmediateInt(count);
  RtableSettings settings;
  InitRtableSettings(&settings);
  settings.datatype = datatype;
  settings.dimensions = int(d);
  settings.cOrder = cOrder;
  DAG r = CreateRtable(&settings, nullptr, shape, 0);
  double *data = RtableDoubles(r);
  int64_t k = 0;
  for (double v : values) data[k++] = v;
  return r;
}

}  // namespace builtin_test
