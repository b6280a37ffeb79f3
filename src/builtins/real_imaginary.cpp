// Re and Im: the real and imaginary parts of numbers, complex constants,
// rtables (element by element) and objects answered by the kernel; every other expression is handed to the
// library routines simpl/Re and simpl/Im. A float zero part takes the kind of
// the float it stands beside and is negative when Rounding is -infinity.
#include "builtins/builtin_cases.h"
#include "library/library.h"
#include "platform/hfloat_support.h"
#include "rtable/bulk/rtable_eval.h"
#include "rtable/rtable.h"

namespace {

// The float zero of x's kind (FLOAT or HFLOAT) under the current Rounding.
DAG FloatZeroBeside(DAG x) {
  bool negative = CurrentRoundingMode(CurrentThreadState()) == kRoundDown;
  if (IsType(x, HFLOAT)) return negative ? HardFloatNegZero : HardFloatZero;
  return negative ? SoftFloatNegZero : SoftFloatZero;
}

bool IsExactRealNumber(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return t == INTPOS || t == INTNEG || t == RATIONAL;
}

DAG PartFromLibrary(const char *part, DAG x) {
  return CallLibraryProc(part, nullptr, "simpl/", new2(DagTypeBits(EXPSEQ), x), part);
}

// An object's Re or Im member applied to x, or null.
DAG PartFromObject(DAG x, const char *part) {
  if (!IsType(x, MODULE)) return nullptr;
  DAG method = ObjectMethod(x, part);
  return method != nullptr ? CallProcedureSeq(method, new2(DagTypeBits(EXPSEQ), x)) : nullptr;
}

// Zero in the sense of a vanishing imaginary part: the integer 0 (either
// immediate zero), a software float with a zero mantissa, a hardware +0.0 or
// -0.0 (decided by bits: a NaN is no zero).
bool IsZeroPart(DAG z) {
  if (IsImmediate(z)) return IsZeroWord(z);
  if (IsType(z, FLOAT)) return IsZeroWord(DagOp(z, 1));
  if (IsType(z, HFLOAT)) return IsZeroBits(uint64_t(z[1]));
  return false;
}

}  // namespace

DAG SimplifyRe(DAG x) {
  if (IsImmediate(x) || IsExactRealNumber(x) || IsType(x, FLOAT) || IsType(x, HFLOAT) || IsInfinityOrUndefined(x))
    return x;
  if (IsType(x, COMPLEX)) {
    if (DagLength(x) == 3) return DagOp(x, 1);
    DAG im = DagOp(x, 1);
    return IsType(im, FLOAT) || IsType(im, HFLOAT) ? FloatZeroBeside(im) : ImmediateInt(0);
  }
  if (IsType(x, RTABLE)) return RtableRealPart(x);
  if (DAG r = PartFromObject(x, "Re")) return r;
  return PartFromLibrary("Re", x);
}

DAG SimplifyIm(DAG x) {
  if (IsType(x, FLOAT) || IsType(x, HFLOAT)) return FloatZeroBeside(x);
  if (IsImmediate(x) || IsExactRealNumber(x) || IsInfinityOrUndefined(x)) return ImmediateInt(0);
  if (IsType(x, COMPLEX)) return ComplexImaginaryPart(x);
  if (IsType(x, RTABLE)) return RtableImagPart(x);
  if (DAG r = PartFromObject(x, "Im")) return r;
  return PartFromLibrary("Im", x);
}

bool IsRealValued(DAG x) {
  if (IsImmediate(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  if (t >= INTNEG && t <= HFLOAT) return true;
  DAG z = SimplifyIm(x);
  if (IsZeroPart(z)) return true;
  return IsType(z, COMPLEX) && IsZeroPart(ComplexRealPart(z)) && IsZeroPart(ComplexImaginaryPart(z));
}
