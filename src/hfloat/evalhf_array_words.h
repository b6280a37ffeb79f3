// The words of an evalhf array (an RTABLE of doubles or complex pairs) that
// the calls and the procedures read: the element block, the flags word with
// the dimension count, order and datatype, the element count and the bounds.
#pragma once

#include "store/dag.h"

inline Word EvalhfArrayFlags(DAG rtable) {
  DAG w = DagOp(rtable, 5);
  return IsImmediate(w) ? (Word)ImmediateValue(w) : (Word)w;
}
inline int EvalhfArrayDimensions(DAG rtable) { return (int)(EvalhfArrayFlags(rtable) & 0x3F); }
inline bool EvalhfArrayIsCOrder(DAG rtable) { return (EvalhfArrayFlags(rtable) >> 20) & 1; }
// 6 float[8], 7 complex[8]; any other code holds expressions.
inline int EvalhfArrayDatatype(DAG rtable) { return (int)((EvalhfArrayFlags(rtable) >> 27) & 31); }
inline int64_t EvalhfArrayCount(DAG rtable) {
  DAG w = DagOp(rtable, 6);
  return IsImmediate(w) ? ImmediateValue(w) : 0;
}
inline double *EvalhfArrayData(DAG rtable) { return reinterpret_cast<double *>(rtable[1]); }
// The lower and upper bound of dimension k (0-based).
inline int64_t EvalhfArrayLower(DAG rtable, int k) { return ImmediateValue(DagOp(rtable, 7 + 2 * (Word)k)); }
inline int64_t EvalhfArrayUpper(DAG rtable, int k) { return ImmediateValue(DagOp(rtable, 8 + 2 * (Word)k)); }
