// Helpers shared by the software-float files of this folder: exponents as wide
// machine values, signs of FLOATs, and operands brought to software form.
#pragma once

#include "numbers/numbers.h"

inline bool IsFloatZero(DAG f) { return IsZeroWord(DagOp(f, 1)); }
inline bool IsFloatInfinite(DAG f) { return DagOp(f, 2) == InfinityName(); }
inline bool IsFloatUndefined(DAG f) { return DagOp(f, 2) == UndefinedName(); }
// The sign of a mantissa word: a big integer by its kind; the negative-zero word is negative.
inline bool IsNegativeMantissa(DAG m) { return (int64_t)(Word)m < 0 || (IsNode(m) && HeaderType(m[0]) == INTNEG); }

// An exponent beyond a word stands for "huge" with its sign: no sum or shift of
// such a size can be made, so only the comparisons of positions use it.
constexpr __int128 kHugeExponent = (__int128)1 << 80;

inline __int128 FloatExponentWide(DAG e) {
  if (IsImmediate(e)) return ImmediateValue(e);
  int fits = 0;
  int64_t v = IntegerWordValue(e, &fits);
  if (fits) return v;
  return IntegerSign(e) < 0 ? -kHugeExponent : kHugeExponent;
}

inline DAG IntegerOfWide(__int128 v) {
  if (v >= INT64_MIN && v <= INT64_MAX) return Newint((int64_t)v);
  DAG high = Newint((int64_t)(v >> 62));
  DAG scaled = MultiplyIntegers(high, Newint(int64_t(1) << 62), nullptr);
  return AddIntegers(scaled, Newint((int64_t)(v & ((int64_t(1) << 62) - 1))), nullptr);
}

// The sign of a FLOAT of any class: +infinity has mantissa 1, every other
// mantissa of an infinite exponent is -infinity; -0 counts as negative.
inline bool IsNegativeFloat(DAG f) {
  if (IsFloatInfinite(f)) return DagOp(f, 1) != ImmediateInt(1);
  return IsNegativeMantissa(DagOp(f, 1));
}

// The software form of an evaluated real operand: an HFLOAT becomes its
// 18-digit FLOAT, anything else that is not a FLOAT goes through EvalFloat.
inline DAG SoftwareOperand(DAG x) {
  if (IsType(x, FLOAT)) return x;
  if (IsType(x, HFLOAT)) return HardwareToSoftwareFloat(HFloatValue(x));
  DAG f = EvalFloat(x);
  if (IsType(f, HFLOAT)) return HardwareToSoftwareFloat(HFloatValue(f));
  return f;
}

inline bool HoldsHardwareFloat(DAG x) {
  return IsType(x, HFLOAT) || (IsType(x, COMPLEX) && IsType(DagOp(x, 1), HFLOAT));
}

// The library routine evalf/power called with (x, y).
DAG CallEvalfPowerRoutine(DAG x, DAG y);
// The exact decimal value of a finite nonzero double, so that rounding it to
// Digits gives its shortest exact form (2.5^2 is 6.25, 3.5 shows as 3.5).
DAG ExactSoftwareFloat(double d);
