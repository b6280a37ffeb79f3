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

// The indices of A[i] or A[i, j] for the quick element paths: words
// (immediates), one per dimension, each inside its bounds. False when the
// general path must take them.
[[gnu::always_inline]] inline bool QuickElementIndices(DAG A, const DAG *words, int n, int64_t *indices) {
  if (n != RtableNumDims(A) || n < 1 || n > 2) return false;
  for (int k = 0; k < n; k++) {
    // The negative zero word is the integer 0 but not the word of 0, and a
    // sequence member may compare the two index words as words.
    if ((Word)words[k] == kNegativeZeroWord) return false;
    int64_t v = ImmediateValue(words[k]);
    if (v < RtableLowerBound(A, k + 1) || v > RtableUpperBound(A, k + 1)) return false;
    indices[k] = v;
  }
  return true;
}

}  // namespace rtable_subscripts
