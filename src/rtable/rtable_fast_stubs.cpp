// The fast-path tests of the rtable bulk operations in their least form, until
// rtable storage exists: no rtable qualifies for the products, so every rtable
// operation takes the general road; the sums' tests accept the rtables of
// doubles that evalhf makes.
#include <cmath>

#include "numbers/numbers.h"
#include "rtable/rtable.h"

bool CanUseFastScalarProduct(DAG rtable, DAG number, _ThreadLocalData *state) {
  (void)rtable, (void)number, (void)state;
  return false;
}

bool CanUseFastRtableProduct(DAG a, DAG b, _ThreadLocalData *state) {
  (void)a, (void)b, (void)state;
  return false;
}

// The sums' tests serve the rtables that exist, those of doubles.
static bool IsFiniteNumber(DAG x, bool allowComplex) {
  if (IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG) || IsType(x, RATIONAL)) return true;
  if (IsType(x, HFLOAT)) return std::isfinite(HFloatValue(x));
  if (IsType(x, FLOAT)) return IsImmediate(DagOp(x, 2)) || IsType(DagOp(x, 2), INTPOS) || IsType(DagOp(x, 2), INTNEG);
  if (IsType(x, COMPLEX) && allowComplex) {
    for (Word i = 1; i < DagLength(x); i++)
      if (!IsFiniteNumber(DagOp(x, i), false)) return false;
    return true;
  }
  return false;
}

bool CanUseFastScalarSum(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state) {
  (void)state;
  if (!IsPlainFloatRtable(rtable)) return false;
  return IsFiniteNumber(number, allowComplex || RtableDatatypeCodeOf(rtable) == RTABLE_COMPLEX);
}

bool CanUseFastRtableSum(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state) {
  (void)state;
  if (!IsPlainFloatRtable(a) || !IsPlainFloatRtable(b) || !EqualRtableBounds(a, b)) return false;
  return allowComplex || (RtableDatatypeCodeOf(a) == RTABLE_FLOAT64 && RtableDatatypeCodeOf(b) == RTABLE_FLOAT64);
}
