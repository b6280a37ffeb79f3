// The fast-path tests of the rtable bulk operations in their least form:
// every test checks what its callers rely on (a plain float rtable, a finite
// scalar, the subtype and layout conditions, hardware floats in effect); the
// elementwise powers accept nothing yet, so powers take the library road.
#include <cmath>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"

bool CanUseFastScalarPower(DAG rtable, DAG number, _ThreadLocalData *state) {
  (void)rtable, (void)number, (void)state;
  return false;
}

bool CanUseFastRtablePower(DAG a, DAG b, _ThreadLocalData *state) {
  (void)a, (void)b, (void)state;
  return false;
}

namespace {

bool IsFiniteNumber(DAG x, bool allowComplex) {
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

bool ScalarFits(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state) {
  if (!IsPlainFloatRtable(rtable) || !UseHardwareFloatsInEffect(state)) return false;
  return IsFiniteNumber(number, allowComplex || RtableDatatypeCodeOf(rtable) == RTABLE_COMPLEX);
}

bool RtablesFit(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state) {
  if (!IsPlainFloatRtable(a) || !IsPlainFloatRtable(b) || !UseHardwareFloatsInEffect(state)) return false;
  if (RtableStorageCodeOf(a) != RtableStorageCodeOf(b) || RtableIsCOrder(a) != RtableIsCOrder(b) ||
      !EqualRtableBounds(a, b))
    return false;
  return allowComplex || RtableDatatypeCodeOf(a) >= RtableDatatypeCodeOf(b);
}

}  // namespace

bool CanUseFastScalarSum(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state) {
  return ScalarFits(rtable, number, allowComplex, state) && RtableSubtypeCodeOf(rtable) == RTABLE_ARRAY;
}

bool CanUseFastScalarProduct(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state) {
  return ScalarFits(rtable, number, allowComplex, state);
}

bool CanUseFastRtableSum(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state) {
  return RtablesFit(a, b, allowComplex, state);
}

bool CanUseFastRtableProduct(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state) {
  return RtablesFit(a, b, allowComplex, state) &&
         (RtableSubtypeCodeOf(a) == RTABLE_ARRAY || RtableSubtypeCodeOf(b) == RTABLE_ARRAY);
}
