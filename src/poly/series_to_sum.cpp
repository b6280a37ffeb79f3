// A SERIES written out as the SUM it stands for, in its least form until the
// series code exists: each (coefficient, exponent) pair becomes the term
// coefficient * x^exponent, and the order term O(1) becomes O(x^exponent).
#include <cstring>

#include "numbers/numbers.h"
#include "poly/poly.h"

static bool IsOrderTermCall(DAG c) {
  if (!IsType(c, FUNCTION)) return false;
  DAG head = DagOp(c, 1), args = DagOp(c, 2);
  return IsType(head, NAME) && strcmp(DagText(head), "O") == 0 && IsType(args, EXPSEQ) &&
         DagLength(args) == 2 && DagOp(args, 1) == ImmediateInt(1);
}

// The terms are built into the SUM as they are made, so the collector sees them.
DAG SeriesToSum(DAG series) {
  DAG x = DagOp(series, 1);
  Word pairs = (DagLength(series) - 2) / 2;
  DAG sum = newl2(1 + 2 * pairs, DagTypeBits(SUM));
  for (Word k = 0; k < pairs; k++) {
    DAG c = DagOp(series, 2 + 2 * k);
    DAG e = NewInteger((int64_t)series[3 + 2 * k]);
    DagOp(sum, 2 + 2 * k) = ImmediateInt(1);
    DAG power = e == ImmediateInt(0) ? nullptr : new3(DagTypeBits(PROD), x, e);
    if (IsOrderTermCall(c)) {
      DAG argument = power != nullptr ? power : ImmediateInt(1);
      DagOp(sum, 1 + 2 * k) = newFUNCTION(DagOp(c, 1), new2(DagTypeBits(EXPSEQ), argument));
    } else {
      DagOp(sum, 1 + 2 * k) = power != nullptr ? new5(DagTypeBits(PROD), c, ImmediateInt(1), x, e) : c;
    }
  }
  return sum;
}
