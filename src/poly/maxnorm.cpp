// The height of an expanded polynomial: the largest absolute value of its
// numeric coefficients, names and calls counting as indeterminates of
// coefficient 1. Modular algorithms bound their coefficients with it, and
// `divide` asks for it too.
#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"

namespace {

const char kMsgNoMaxnorm[] = "unable to compute maxnorm of %1";

bool IsUndefinedValue(DAG v) {
  return v == UndefinedName() || (IsNode(v) && DagType(v) <= COMPLEX && IsUndefinedNumber(v));
}

bool IsNameInfinity(DAG v) { return v == InfinityName() || IsNegativeInfinitySum(v); }

bool IsIndeterminateFactor(DAG f) {
  if (IsType(f, DCOLON)) f = DagOp(f, 1);
  return IsType(f, NAME) || IsType(f, TABLEREF) || IsType(f, FUNCTION);
}

// A float with exponent infinity, an infinite hardware float, or a complex
// number with such a part.
bool IsFloatInfinity(DAG v) {
  if (!IsNode(v)) return false;
  switch (DagType(v)) {
    case FLOAT: case HFLOAT: case COMPLEX: return IsInfinite(v);
    default: return false;
  }
}

bool IsFiniteNumber(DAG v) {
  if (IsInteger(v) || IsType(v, RATIONAL)) return true;
  return (IsType(v, FLOAT) || IsType(v, HFLOAT)) && !IsUndefinedNumber(v) && !IsInfinite(v);
}

// The larger of the running maximum q and v in magnitude.
DAG LargerMagnitude(DAG q, DAG v) {
  bool larger = IsInteger(q) && IsInteger(v) ? CompareIntegerMagnitudes(v, q) > 0
                                             : CompareNumbers(AbsNumber(v), AbsNumber(q), 0) > 0;
  return larger ? v : q;
}

DAG Maxnorm(DAG e);

// The pairs of a SUM (term and coefficient) or the coefficients of a SERIES.
DAG MaxnormOfTerms(DAG e, bool series, _ThreadLocalData *state) {
  DAG q = ImmediateInt(0);
  for (Word i = series ? 2 : 1; i + 1 < DagLength(e); i += 2) {
    DAG v = Maxnorm(DagOp(e, i));
    if (!series && IsFiniteNumber(v)) v = MultiplyNumbers(v, DagOp(e, i + 1), state);
    if (IsUndefinedValue(v)) return v;
    if (IsNameInfinity(v)) return InfinityName();
    if (IsFloatInfinity(v)) return SoftFloatInfinity;
    q = LargerMagnitude(q, v);
  }
  return AbsNumber(q);
}

DAG MaxnormOfProduct(DAG e) {
  Word n = DagLength(e);
  if (n < 3) return ImmediateInt(1);
  for (Word i = 1; i + 1 < n; i += 2) {
    DAG f = DagOp(e, i);
    if (IsUndefinedValue(f) || IsInfinite(f)) return f;
  }
  Word first = 0;
  for (Word i = 1; i + 1 < n; i += 2)
    if (!IsIndeterminateFactor(DagOp(e, i))) {
      if (first != 0) KernelException(kMsgNoMaxnorm, e);
      first = i;
    }
  if (first == 0) return ImmediateInt(1);
  if (DagOp(e, first + 1) != ImmediateInt(1)) KernelException(kMsgNoMaxnorm, e);
  return Maxnorm(DagOp(e, first));
}

DAG Maxnorm(DAG e) {
  if (IsImmediate(e)) return AbsNumber(e);
  switch (DagType(e)) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT:
      return AbsNumber(e);
    case COMPLEX: {
      DAG re = AbsNumber(ComplexRealPart(e)), im = AbsNumber(ComplexImaginaryPart(e));
      if (DagLength(e) == 2) return im;
      return CompareNumbers(im, re, 0) > 0 ? im : re;
    }
    case STRING: case NAME: case TABLEREF: case FUNCTION:
      if (IsUndefinedValue(e)) return e;
      if (IsNameInfinity(e)) return InfinityName();
      if (IsInfinite(e)) return SoftFloatInfinity;
      return ImmediateInt(1);
    case DCOLON:
      return Maxnorm(DagOp(e, 1));
    case PROD:
      return MaxnormOfProduct(e);
    case SERIES:
      return MaxnormOfTerms(e, true, CurrentThreadState());
    case SUM:
      return MaxnormOfTerms(e, false, CurrentThreadState());
    case POLY: {
      DAG best = ImmediateInt(0);
      for (Word i = kPolyFirstTerm + 1; i < DagLength(e); i += 2)
        if (CompareIntegerMagnitudes(DagOp(e, i), best) > 0) best = DagOp(e, i);
      return AbsNumber(best);
    }
    case SDPOLY: {
      Word stride = SdpolyVariableCount(DagOp(e, 1)) + 1;
      DAG q = ImmediateInt(0);
      for (Word i = kSdpolyFirstTerm; i < DagLength(e); i += stride) q = LargerMagnitude(q, Maxnorm(DagOp(e, i)));
      return AbsNumber(q);
    }
    case RTABLE:
      return newFUNCTION(naminstall("maxnorm"), new2(DagTypeBits(EXPSEQ), e));
    default:
      KernelException(kMsgNoMaxnorm, e);
  }
}

}  // namespace

DAG maxnorm(DAG e) { return Maxnorm(e); }
