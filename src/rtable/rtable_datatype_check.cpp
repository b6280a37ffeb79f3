// Whether a value may be stored under an rtable datatype, decided without
// converting or evaluating it: the test of type checks on rtables, of option
// parsing, creation and initializers, and of the shape parameters.
#include "builtins/builtins.h"
#include "numbers/numbers.h"
#include "rtable/rtable_names.h"
#include "rtable/rtable_record.h"
#include "types/types.h"

namespace {

// Integers, rationals, software and hardware floats, infinity, -infinity and
// undefined.
bool IsNumericValue(DAG x) { return IsExtendedRealNumber(x); }

// A complex number whose parts (or whose one imaginary part) are numeric.
bool IsNumericComplex(DAG x) {
  if (!IsType(x, COMPLEX)) return false;
  for (Word i = 1; i < DagLength(x); i++)
    if (!IsNumericValue(DagOp(x, i))) return false;
  return true;
}

bool IntegerWithin(DAG x, int64_t low, int64_t high) {
  if (!IsInteger(x)) return false;
  int fits = 0;
  int64_t v = IntegerWordValue(x, &fits);
  return fits && v >= low && v <= high;
}

}  // namespace

bool CheckRtableDatatypeValue(DAG datatypeExpr, int code, DAG value) {
  switch (code) {
    case RTABLE_DAG:
      if (datatypeExpr == GetRtableNames().anything || CheckType(value, datatypeExpr)) return true;
      return IsSfloatName(datatypeExpr) && (IsNumericValue(value) || (IsType(value, COMPLEX) && IsRealValued(value)));
    case RTABLE_CXDAG:
    case RTABLE_COMPLEX: return IsNumericValue(value) || IsNumericComplex(value);
    case RTABLE_INTEGER8: return IntegerWithin(value, INT8_MIN, INT8_MAX);
    case RTABLE_INTEGER16: return IntegerWithin(value, INT16_MIN, INT16_MAX);
    case RTABLE_INTEGER32: return IntegerWithin(value, INT32_MIN, INT32_MAX);
    case RTABLE_INTEGER64: return IntegerWithin(value, INT64_MIN, INT64_MAX);
    case RTABLE_FLOAT64:
    case RTABLE_FLOAT32: return IsNumericValue(value);
    default: return false;
  }
}
