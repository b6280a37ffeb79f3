// Small helpers shared by the subscript forms and the selection copy.
#pragma once

#include <cstdint>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"

namespace rtable_subscripts {

inline bool IsIntegerDag(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

// The value of an integer index; false for a non-integer or one beyond 64 bits.
inline bool IntegerIndexValue(DAG x, int64_t *v) {
  if (IsImmediate(x)) {
    *v = ImmediateValue(x);
    return true;
  }
  if (!IsType(x, INTPOS) && !IsType(x, INTNEG)) return false;
  if (!IntegerFitsWord(x)) return false;
  *v = RtableIndexValue(x);
  return true;
}

// Storage codes 13 to 15 never reach an accessor.
inline void CheckRtableStorageCode(DAG r) {
  if (RtableStorageCodeOf(r) > kRtableMaxStorageCode) KernelException(kMsgInvalidStorageCode);
}

// The expression sequence of V[1..n].
inline DAG PlacesSequence(const int64_t *V, int n) {
  DAG s = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= n; k++) DagOp(s, k) = NewInteger(V[k]);
  return s;
}

}  // namespace rtable_subscripts
