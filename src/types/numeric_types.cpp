// The number types: integers by sign and parity (big integers included), the
// rationals, floats and their extensions by infinity and undefined, signs and
// signed zeros, the complex classes that NumericClass answers with, and the
// indexed hardware types integer[n], float[n], complex[n].
#include <cmath>

#include "numbers/numbers.h"
#include "types/type_internal.h"
#include "types/type_rules.h"

bool IsRealNumber(DAG x) {
  if (IsImmediate(x)) return true;
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == INTPOS || t == INTNEG || t == RATIONAL || t == FLOAT || t == HFLOAT;
}

static bool IsInfinityOrUndefinedName(DAG x) {
  return x == InfinityName() || x == UndefinedName() || IsNegativeInfinitySum(x);
}

bool IsExtendedRealNumber(DAG x) { return IsRealNumber(x) || IsInfinityOrUndefinedName(x); }

bool IsUndefinedValue(DAG x) { return x == UndefinedName() || IsUndefinedNumber(x); }

int ExtendedSign(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) > 0 ? 1 : ImmediateValue(x) < 0 ? -1 : 0;
  if (x == InfinityName()) return 1;
  if (IsNegativeInfinitySum(x)) return -1;
  if (!IsNode(x)) return 2;
  switch (HeaderType(x[0])) {
    case INTPOS: return 1;
    case INTNEG: return -1;
    case RATIONAL: return IntegerSign(DagOp(x, 1));
    case FLOAT: {
      if (DagOp(x, 2) == UndefinedName()) return 2;
      DAG m = DagOp(x, 1);
      return IsZeroWord(m) ? 0 : IntegerSign(m);
    }
    case HFLOAT: {
      double d = HFloatValue(x);
      if (std::isnan(d)) return 2;
      return d > 0 ? 1 : d < 0 ? -1 : 0;
    }
    default: return 2;
  }
}

int ZeroKind(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) == 0 ? 1 : 0;
  if (IsType(x, FLOAT)) {
    DAG e = DagOp(x, 2);
    if (e == InfinityName() || e == UndefinedName() || !IsZeroWord(DagOp(x, 1))) return 0;
    return (Word)DagOp(x, 1) == kNegativeZeroWord ? -1 : 1;
  }
  if (IsType(x, HFLOAT)) {
    double d = HFloatValue(x);
    if (d != 0) return 0;
    return std::signbit(d) ? -1 : 1;
  }
  return 0;
}

static bool IsZeroPart(DAG x) { return ZeroKind(x) != 0; }
static bool PartOfType(DAG x, DAG t) { return t == nullptr || CheckType(x, t); }

// The infinities by direction: the names, software floats of infinite
// exponent and hardware infinities.
static int InfinityDirection(DAG x) {
  if (x == InfinityName()) return 1;
  if (IsNegativeInfinitySum(x)) return -1;
  if (IsType(x, FLOAT) && DagOp(x, 2) == InfinityName()) return IntegerSign(DagOp(x, 1)) < 0 ? -1 : 1;
  if (IsType(x, HFLOAT) && std::isinf(HFloatValue(x))) return HFloatValue(x) < 0 ? -1 : 1;
  return 0;
}

bool IsComplexOfType(DAG x, DAG t) {
  if (!IsType(x, COMPLEX)) return IsExtendedRealNumber(x) && PartOfType(x, t);
  for (Word i = 1; i < DagLength(x); i++)
    if (!PartOfType(DagOp(x, i), t)) return false;
  return true;
}

// A COMPLEX of one word holds the imaginary part alone; the real part of one
// of two words that is the exact 0 counts as absent too.
static bool HasRealPart(DAG z) { return DagLength(z) == 3 && DagOp(z, 1) != ImmediateInt(0); }

bool IsImaginaryOfType(DAG x, DAG t) {
  return IsType(x, COMPLEX) && !HasRealPart(x) && PartOfType(ComplexImaginaryPart(x), t);
}

bool IsEmbeddedRealOfType(DAG x, DAG t) {
  if (!IsType(x, COMPLEX) || !HasRealPart(x)) return false;
  DAG re = DagOp(x, 1), im = DagOp(x, 2);
  return IsZeroPart(im) && !IsZeroPart(re) && PartOfType(re, t);
}

bool IsEmbeddedImaginaryOfType(DAG x, DAG t) {
  if (!IsType(x, COMPLEX) || !HasRealPart(x)) return false;
  DAG re = DagOp(x, 1), im = DagOp(x, 2);
  return IsZeroPart(re) && !IsZeroPart(im) && PartOfType(im, t);
}

// Both parts present and neither alone on an axis: both zero, or both not.
bool IsNonrealOfType(DAG x, DAG t) {
  if (!IsType(x, COMPLEX) || !HasRealPart(x)) return false;
  DAG re = DagOp(x, 1), im = DagOp(x, 2);
  if (IsZeroPart(re) != IsZeroPart(im)) return false;
  return PartOfType(re, t) && PartOfType(im, t);
}

// integer[n] holds n-byte signed integers; integer[lo..hi] a range; float[n]
// and complex[n] hardware floats and complexes of them.
bool CheckIndexedNumericType(DAG x, const char *base, DAG index, bool *known) {
  *known = true;
  if (!IsType(index, EXPSEQ) || DagLength(index) != 2) {
    *known = false;
    return false;
  }
  DAG n = DagOp(index, 1);
  if (strcmp(base, "integer") == 0) {
    if (IsType(n, RANGE)) {
      if (!IsInteger(x)) return false;
      DAG lo = DagOp(n, 1), hi = DagOp(n, 2);
      if (IsInteger(lo) && CompareIntegerValues(x, lo) < 0) return false;
      if (IsInteger(hi) && CompareIntegerValues(x, hi) > 0) return false;
      return (IsInteger(lo) || IsNegativeInfinitySum(lo)) && (IsInteger(hi) || hi == InfinityName());
    }
    if (!IsImmediate(n)) return false;
    int64_t bytes = ImmediateValue(n);
    if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) return false;
    if (!IsInteger(x)) return false;
    if (bytes == 8) {
      int fits = 0;
      IntegerWordValue(x, &fits);
      return fits != 0;
    }
    if (!IsImmediate(x)) return false;
    int64_t v = ImmediateValue(x), limit = int64_t(1) << (8 * bytes - 1);
    return v >= -limit && v < limit;
  }
  if (strcmp(base, "float") == 0 || strcmp(base, "hfloat") == 0) return IsType(x, HFLOAT);
  if (strcmp(base, "complex") == 0) {
    if (IsType(x, HFLOAT)) return true;
    if (!IsType(x, COMPLEX)) return false;
    for (Word i = 1; i < DagLength(x); i++)
      if (!IsType(DagOp(x, i), HFLOAT)) return false;
    return true;
  }
  if (strcmp(base, "sfloat") == 0) return IsType(x, FLOAT);
  *known = false;
  return false;
}

// ---------------------------------------------------------------------------
// The named number types
// ---------------------------------------------------------------------------

namespace {

bool IsRationalValue(DAG x) { return IsInteger(x) || IsType(x, RATIONAL); }
bool IsAnyFloat(DAG x) { return IsType(x, FLOAT) || IsType(x, HFLOAT); }
bool IsFiniteNumber(DAG x) {
  return (IsRealNumber(x) || IsType(x, COMPLEX)) && !IsInfinite(x) && !IsUndefinedValue(x);
}
bool IsComplexNumeric(DAG x) {
  if (!IsType(x, COMPLEX)) return IsRealNumber(x);
  for (Word i = 1; i < DagLength(x); i++)
    if (!IsRealNumber(DagOp(x, i))) return false;
  return true;
}
bool HasComplexInside(DAG x) {
  if (!IsNode(x)) return false;
  if (IsType(x, COMPLEX)) return true;
  switch (HeaderType(x[0])) {
    case SUM: case PROD: case POWER: case FUNCTION: case EXPSEQ:
      for (Word i = 1; i < DagLength(x); i++)
        if (HasComplexInside(DagOp(x, i))) return true;
      return false;
    default: return false;
  }
}
// A constant without an imaginary part: numbers, infinities, Pi and the like
// and expressions built from them; truth values are constants but not real.
bool IsRealConstant(DAG x) {
  if (IsRealNumber(x)) return !IsUndefinedValue(x);
  if (IsNegativeInfinitySum(x)) return true;
  if (IsText(x, "true") || IsText(x, "false") || IsText(x, "FAIL")) return false;
  return IsConstantExpr(x) && !HasComplexInside(x) && !IsUndefinedValue(x);
}

}  // namespace

const NamedTypeRule kNumericTypeRules[] = {
    {"integer", IsInteger, kNoDagType},
    {"posint", [](DAG x) { return IsInteger(x) && ExtendedSign(x) > 0; }, kNoDagType},
    {"negint", [](DAG x) { return IsInteger(x) && ExtendedSign(x) < 0; }, kNoDagType},
    {"nonnegint", [](DAG x) { return IsInteger(x) && ExtendedSign(x) >= 0; }, kNoDagType},
    {"nonposint", [](DAG x) { return IsInteger(x) && ExtendedSign(x) <= 0; }, kNoDagType},
    {"even", [](DAG x) { return IsInteger(x) && !IsOddInteger(x); }, kNoDagType},
    {"odd", [](DAG x) { return IsInteger(x) && IsOddInteger(x); }, kNoDagType},
    {"rational", IsRationalValue, kNoDagType},
    {"fraction", [](DAG x) { return IsType(x, RATIONAL); }, RATIONAL},
    {"float", IsAnyFloat, kNoDagType},
    {"sfloat", [](DAG x) { return IsType(x, FLOAT); }, FLOAT},
    {"hfloat", [](DAG x) { return IsType(x, HFLOAT); }, HFLOAT},
    {"numeric", IsRealNumber, kNoDagType},
    {"extended_numeric", IsExtendedRealNumber, kNoDagType},
    {"extended_rational", [](DAG x) { return IsRationalValue(x) || IsInfinityOrUndefinedName(x); },
     kNoDagType},
    {"complex", IsComplexNumeric, kNoDagType},
    {"imaginary", [](DAG x) { return IsImaginaryOfType(x, nullptr); }, kNoDagType},
    {"embedded_real", [](DAG x) { return IsEmbeddedRealOfType(x, nullptr); }, kNoDagType},
    {"embedded_imaginary", [](DAG x) { return IsEmbeddedImaginaryOfType(x, nullptr); }, kNoDagType},
    {"embedded_axis",
     [](DAG x) { return IsEmbeddedRealOfType(x, nullptr) || IsEmbeddedImaginaryOfType(x, nullptr); },
     kNoDagType},
    {"nonreal", [](DAG x) { return IsNonrealOfType(x, nullptr); }, kNoDagType},
    {"cx_zero", [](DAG x) { return IsType(x, COMPLEX) && IsZeroNumber(x); }, kNoDagType},
    {"cx_infinity", [](DAG x) { return IsType(x, COMPLEX) && IsInfinite(x); }, kNoDagType},
    {"positive", [](DAG x) { return ExtendedSign(x) == 1; }, kNoDagType},
    {"negative", [](DAG x) { return ExtendedSign(x) == -1; }, kNoDagType},
    {"nonnegative", [](DAG x) { return ExtendedSign(x) == 0 || ExtendedSign(x) == 1; }, kNoDagType},
    {"nonpositive", [](DAG x) { return ExtendedSign(x) == 0 || ExtendedSign(x) == -1; }, kNoDagType},
    {"poszero", [](DAG x) { return ZeroKind(x) == 1; }, kNoDagType},
    {"negzero", [](DAG x) { return ZeroKind(x) == -1; }, kNoDagType},
    {"infinity", IsInfinite, kNoDagType},
    {"pos_infinity", [](DAG x) { return InfinityDirection(x) == 1; }, kNoDagType},
    {"neg_infinity", [](DAG x) { return InfinityDirection(x) == -1; }, kNoDagType},
    {"real_infinity", [](DAG x) { return InfinityDirection(x) != 0; }, kNoDagType},
    {"undefined", IsUndefinedValue, kNoDagType},
    {"finite", IsFiniteNumber, kNoDagType},
    {"realcons", IsRealConstant, kNoDagType},
    {"constant", IsConstantExpr, kNoDagType},
};
const size_t kNumericTypeRuleCount = sizeof kNumericTypeRules / sizeof kNumericTypeRules[0];
