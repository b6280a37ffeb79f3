// Conditions and relations in evalhf: a machine truth value, never a third
// one. A relation that cannot be decided (a side that is no number, a complex
// side of an ordering, a NaN) is false.
#include <cmath>
#include <cstring>

#include "eval/eval_internal.h"
#include "hfloat/evalhf_core.h"

namespace {

constexpr char kMsgBooleanNotNumber[] = "unable to evaluate boolean expression in evalhf";
constexpr char kMsgUnsupportedType[] = "unsupported type `%1` in evalhf";

// A NaN other than the no-imaginary-part pattern.
inline bool IsEvalhfNaN(double x) { return std::isnan(x) && !IsNilZeroPattern(x); }
inline bool IsEvalhfInfinite(double x) { return std::isinf(x); }

bool ValuesEqual(const EvalhfResult &a, const EvalhfResult &b) {
  if (HardwareComponentsEqual(a.re, b.re) && HardwareComponentsEqual(a.im, b.im)) return true;
  return IsEvalhfInfinite(a.re) && IsEvalhfInfinite(a.im) && IsEvalhfInfinite(b.re) && IsEvalhfInfinite(b.im);
}

// Both sides, left first; false when either is not a number.
bool EvaluateSides(DAG relation, EvalhfResult *a, EvalhfResult *b, _ThreadLocalData *state) {
  EvaluateHardwareNode(DagOp(relation, 1), a, state);
  EvaluateHardwareNode(DagOp(relation, 2), b, state);
  return a->flag == kEvalhfNumber && b->flag == kEvalhfNumber;
}

int EvaluateOrdering(DAG relation, bool orEqual, _ThreadLocalData *state) {
  EvalhfResult a, b;
  if (!EvaluateSides(relation, &a, &b, state)) return 0;
  if (!IsEvalhfZeroPart(a.im) || !IsEvalhfZeroPart(b.im)) return 0;
  // A real part holding the pattern (a purely imaginary zero) is zero.
  double x = IsNilZeroPattern(a.re) ? 0.0 : a.re, y = IsNilZeroPattern(b.re) ? 0.0 : b.re;
  if (std::isnan(x) || std::isnan(y)) return 0;
  return orEqual ? x <= y : x < y;
}

bool IsRealNumber(const EvalhfResult &r) { return r.flag == kEvalhfNumber && IsEvalhfZeroPart(r.im); }
inline double RealPart(const EvalhfResult &r) { return IsNilZeroPattern(r.re) ? 0.0 : r.re; }
bool IsIntegerValue(const EvalhfResult &r) {
  if (!IsRealNumber(r)) return false;
  double x = RealPart(r);
  return x == std::floor(x);
}

// x::t and type(x, t): the type is recognised before x is evaluated.
int EvaluateTypeTest(DAG x, DAG t, _ThreadLocalData *state) {
  const EvalhfNames &n = EvalhfNamesOf();
  if (IsType(t, UNEVAL)) t = DagOp(t, 1);
  enum Kind { kArray, kProcedure, kReal, kInteger, kEven, kOdd, kInfinity, kComplex, kUndefined, kAnyNumber };
  Kind kind;
  if (IsType(t, NAME)) {
    if (t == n.array || t == n.rtable || t == n.hfarray) kind = kArray;
    else if (t == n.procedure) kind = kProcedure;
    else if (t == n.floatName || t == n.numeric || t == n.rational) kind = kReal;
    else if (t == n.integer) kind = kInteger;
    else if (strcmp(DagText(t), "even") == 0) kind = kEven;
    else if (strcmp(DagText(t), "odd") == 0) kind = kOdd;
    else if (t == n.infinity) kind = kInfinity;
    else if (t == n.complex) kind = kComplex;
    else if (t == n.undefined) kind = kUndefined;
    else KernelException(kMsgUnsupportedType, t);
  } else if (IsType(t, FUNCTION) && DagOp(t, 1) == n.complex && IsType(DagOp(t, 2), EXPSEQ) &&
             DagLength(DagOp(t, 2)) == 2 && DagOp(DagOp(t, 2), 1) == n.floatName) {
    kind = kAnyNumber;
  } else {
    KernelException(kMsgUnsupportedType, t);
  }
  EvalhfResult r;
  EvaluateHardwareNode(x, &r, state);
  switch (kind) {
    case kArray:
      return r.flag == kEvalhfArray && r.word != 0;
    case kProcedure:
      return r.flag == kEvalhfDag && r.word != 0;
    case kReal:
      return IsRealNumber(r);
    case kInteger:
      return IsIntegerValue(r);
    case kEven:
      return IsIntegerValue(r) && std::fmod(RealPart(r), 2.0) == 0;
    case kOdd:
      return IsIntegerValue(r) && std::fmod(RealPart(r), 2.0) != 0;
    case kInfinity:
      return r.flag == kEvalhfNumber && (IsEvalhfInfinite(r.re) || IsEvalhfInfinite(r.im));
    case kComplex:
      return r.flag == kEvalhfNumber && (IsNilZeroPattern(r.re) || std::isfinite(r.re)) &&
             (IsNilZeroPattern(r.im) || std::isfinite(r.im));
    case kUndefined:
      return r.flag == kEvalhfNumber && (IsEvalhfNaN(r.re) || IsEvalhfNaN(r.im));
    case kAnyNumber:
      return r.flag == kEvalhfNumber;
  }
  return 0;
}

}  // namespace

bool HardwareComponentsEqual(double x, double y) {
  if (IsEvalhfNaN(x) || IsEvalhfNaN(y)) return false;
  if (IsEvalhfZeroPart(x) && IsEvalhfZeroPart(y)) return true;
  return x == y;
}

int EvaluateHardwareBoolean(DAG x, _ThreadLocalData *state) {
  const EvalhfNames &n = EvalhfNamesOf();
  if (IsImmediate(x)) return ImmediateValue(x) != 0;
  GuardEvalDepth(state);
  switch (HeaderType(x[0])) {
    case NAME:
      if (x == n.trueName) return 1;
      if (x == n.falseName) return 0;
      break;
    case AND:
      return EvaluateHardwareBoolean(DagOp(x, 1), state) ? EvaluateHardwareBoolean(DagOp(x, 2), state) : 0;
    case OR:
      return EvaluateHardwareBoolean(DagOp(x, 1), state) ? 1 : EvaluateHardwareBoolean(DagOp(x, 2), state);
    case NOT:
      return !EvaluateHardwareBoolean(DagOp(x, 1), state);
    case XOR: {
      int a = EvaluateHardwareBoolean(DagOp(x, 1), state);
      return a != EvaluateHardwareBoolean(DagOp(x, 2), state);
    }
    case IMPLIES:
      return EvaluateHardwareBoolean(DagOp(x, 1), state) ? EvaluateHardwareBoolean(DagOp(x, 2), state) : 1;
    case EQUATION:
    case INEQUAT: {
      EvalhfResult a, b;
      if (!EvaluateSides(x, &a, &b, state)) return 0;
      bool equal = ValuesEqual(a, b);
      return HeaderType(x[0]) == EQUATION ? equal : !equal;
    }
    case LESSTHAN:
      return EvaluateOrdering(x, false, state);
    case LESSEQ:
      return EvaluateOrdering(x, true, state);
    case DCOLON:
      return EvaluateTypeTest(DagOp(x, 1), DagOp(x, 2), state);
    case FUNCTION: {
      DAG arguments = DagOp(x, 2);
      if (DagOp(x, 1) == n.typeName && IsType(arguments, EXPSEQ) && DagLength(arguments) >= 3)
        return EvaluateTypeTest(DagOp(arguments, 1), DagOp(arguments, 2), state);
      break;
    }
    default:
      break;
  }
  EvalhfResult r;
  EvaluateHardwareNode(x, &r, state);
  if (r.flag != kEvalhfNumber) KernelException(kMsgBooleanNotNumber);
  return !(IsEvalhfZeroPart(r.re) && IsEvalhfZeroPart(r.im));
}
