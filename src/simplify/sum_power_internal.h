// Private helpers shared by the sum and power simplifiers and the numeric core
// of `+`: the kinds of number they test by address or by type, the names they
// recognise, and the words of the current activation's environment they read.
#pragma once

#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// Kept in a namespace of their own: the product files have helpers of the
// same names with other meanings.
namespace sumpower {

// ---------------------------------------------------------------------------
// Names recognised by address
// ---------------------------------------------------------------------------

enum SumPowerNameId {
  kSpNamePi, kSpNameFAIL, kSpNameINTERVAL, kSpNamePlus, kSpNameTimes, kSpNameMinus,
  kSpNamePower, kSpNameBddUndefined, kSumPowerNameCount,
};
// Installed once and held as roots, so that the address stays the name's.
DAG SumPowerName(SumPowerNameId id);

// ---------------------------------------------------------------------------
// Kinds of number
// ---------------------------------------------------------------------------

inline DagTypeId TypeOf(DAG x) { return x == nullptr ? DagTypeId(0) : DagType(x); }
inline Word TypeBits(DagTypeId t) { return DagTypeBits(t); }

// An immediate or a node of a type up to HFLOAT.
inline bool IsRealNumber(DAG x) {
  if (x == nullptr) return false;
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t >= INTNEG && t <= HFLOAT;
}
inline bool IsExactRational(DAG x) {
  if (x == nullptr) return false;
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t >= INTNEG && t <= RATIONAL;
}
inline bool IsFloat(DAG x) { return IsType(x, FLOAT) || IsType(x, HFLOAT); }
// A float, or a COMPLEX whose first part is one.
inline bool IsFloatLike(DAG x) {
  return IsFloat(x) || (IsType(x, COMPLEX) && IsFloat(DagOp(x, 1)));
}
inline double HFloatDouble(DAG x) {
  double d;
  memcpy(&d, x + 1, sizeof d);
  return d;
}
inline bool IsHFloatNaN(DAG x) { return IsType(x, HFLOAT) && std::isnan(HFloatDouble(x)); }
inline bool IsFloatUndefined(DAG x) { return IsType(x, FLOAT) && DagOp(x, 2) == UndefinedName(); }
inline bool IsFloatZero(DAG x) {
  if (IsType(x, FLOAT)) return IsZeroWord(DagOp(x, 1)) && DagOp(x, 2) != InfinityName() &&
                               DagOp(x, 2) != UndefinedName();
  return IsType(x, HFLOAT) && HFloatDouble(x) == 0.0;
}
// The zero of sums and products: exact 0 (either zero word), a float zero of
// either sign, or a COMPLEX all of whose parts are such zeros.
inline bool IsZeroValue(DAG x) {
  if (x == nullptr) return false;
  if (IsImmediate(x)) return IsZeroWord(x);
  switch (HeaderType(x[0])) {
    case FLOAT: case HFLOAT: return IsFloatZero(x);
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsZeroValue(DagOp(x, i))) return false;
      return true;
    default: return false;
  }
}
inline bool IsMinusInfinity(DAG x) {
  if (x == nullptr) return false;
  if (x == NegativeInfinity) return true;
  return IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 1) == InfinityName() &&
         DagOp(x, 2) == ImmediateInt(-1);
}
inline bool IsInfinityOrUndefinedName(DAG x) {
  return x == InfinityName() || x == UndefinedName() || IsMinusInfinity(x);
}
// Undefined-like: the name `undefined`, the float undefined, an HFLOAT NaN.
inline bool IsUndefinedLike(DAG x) {
  return x == UndefinedName() || IsFloatUndefined(x) || IsHFloatNaN(x);
}
// `undefined` or a number with an undefined part.
inline bool IsUndefinedValue(DAG x) {
  return x == UndefinedName() || (IsNode(x) && IsUndefinedNumber(x));
}
// A number of the power rules: a real number, a COMPLEX, or one of the
// extended values infinity, -infinity and undefined.
inline bool IsExtendedNumber(DAG x) {
  return IsRealNumber(x) || IsType(x, COMPLEX) || IsInfinityOrUndefinedName(x);
}
// The immediate or big integers.
inline bool IsIntegerValue(DAG x) { return x != nullptr && IsInteger(x); }

// ---------------------------------------------------------------------------
// The current activation's environment
// ---------------------------------------------------------------------------

constexpr Word kEnvironmentRounding = 3;
inline bool RoundingIsMinusInfinity(_ThreadLocalData *state) {
  return IsMinusInfinity(CurrentEnvironmentWord(kEnvironmentRounding, state));
}

// FUNCTION(f, EXPSEQ(a)) and FUNCTION(f, EXPSEQ(a, b)), unsimplified.
inline DAG CallOf1(DAG f, DAG a) { return newFUNCTION(f, new2(DagTypeBits(EXPSEQ), a)); }
inline DAG CallOf2(DAG f, DAG a, DAG b) { return newFUNCTION(f, new3(DagTypeBits(EXPSEQ), a, b)); }

}  // namespace sumpower
