// A plain rtable for tests that need one as an operand: a one-dimensional
// Array 1..n of datatype anything, every element 0.
#pragma once

#include "rtable/rtable_record.h"

inline DAG NewTestArray(int64_t n = 2) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = 1;
  int64_t bounds[2] = {1, n};
  return CreateRtable(&s, nullptr, bounds, 0);
}
