// Boolean evaluation: every condition the kernel tests becomes true, false or
// FAIL, or stays an undecided boolean expression. Relations = and <> use the
// equality of values, < and <= the numeric order, `in` the membership test;
// objects may answer any operator here through a method of its name.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/assignment_internal.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

const char kMsgInvalidBoolean[] = "invalid boolean expression: %1";
const char kMsgRtableLeft[] = "a %1 is not valid lhs to < or <=";
const char kMsgRtableRight[] = "a %1 is not valid rhs to < or <=";

bool IsConnective(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == AND || t == OR || t == XOR || t == IMPLIES || t == NOT;
}

// The value of an operand of a connective.
DAG OperandValue(DAG x, _ThreadLocalData *state, int options) {
  if (!IsConnective(x)) x = Simplify(eval(x, nullptr, state), 1, state);
  return EvalBoolean(x, state, options);
}

DAG ObjectMethodOf(DAG x, DAG name) {
  if (!IsObjectModule(x)) return nullptr;
  return LookupModuleMember(x, name);
}

// The method of l, else of r, called with both values; null when neither has one.
DAG CallBinaryMethod(DAG name, DAG l, DAG r, _ThreadLocalData *state) {
  DAG method = ObjectMethodOf(l, name);
  if (method == nullptr) method = ObjectMethodOf(r, name);
  if (method == nullptr) return nullptr;
  return CallProcedure2(method, l, r, state);
}

DAG NewConnective(DagTypeId type, DAG x, DAG l, DAG r) {
  if (DagOp(x, 1) == l && DagOp(x, 2) == r) return x;
  return new3(DagTypeBits(type), l, r);
}

DAG SimplifiedNot(DAG x, _ThreadLocalData *state) { return Simplify(new2(DagTypeBits(NOT), x), 1, state); }

DAG TruthOf(bool b) { return b ? AssignNames().trueName : AssignNames().falseName; }

DAG OneElement(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 2 ? DagOp(x, 1) : x; }

bool IsPlusInfinity(DAG x) {
  if (x == InfinityName()) return true;
  if (IsType(x, FLOAT)) return DagOp(x, 2) == InfinityName() && DagOp(x, 1) == ImmediateInt(1);
  if (IsType(x, HFLOAT)) return HFloatValue(x) == kIEEEPosInfinity;
  return false;
}

bool IsMinusInfinity(DAG x) {
  if (IsNegativeInfinitySum(x)) return true;
  if (IsType(x, FLOAT)) return DagOp(x, 2) == InfinityName() && DagOp(x, 1) == ImmediateInt(-1);
  if (IsType(x, HFLOAT)) return HFloatValue(x) == kIEEENegInfinity;
  return false;
}

bool IsComplexOtherThanUndefined(DAG x) { return IsType(x, COMPLEX) && !IsUndefinedNumber(x); }

DAG EvalOrder(DAG x, bool strict, _ThreadLocalData *state) {
  const AssignmentNameSet &n = AssignNames();
  DAG a = DagOp(x, 1), b = DagOp(x, 2);
  DAG methodName = strict ? AssignNames().less : AssignNames().lessEqual;
  if (DAG method = FindObjectMethodInArgs(methodName, x)) return CallProcedure2(method, a, b, state);
  if (IsType(a, RTABLE)) KernelException(kMsgRtableLeft, GetRtableSubtypeName(a, 0));
  if (IsType(b, RTABLE)) KernelException(kMsgRtableRight, GetRtableSubtypeName(b, 0));
  if (strict) {
    if (a == b) return n.falseName;
    if ((IsPlusInfinity(a) && IsPlusInfinity(b)) || (IsMinusInfinity(a) && IsMinusInfinity(b))) return n.falseName;
  }
  if (KindOfNumber(a) != kNotNumber && KindOfNumber(b) != kNotNumber) {
    if (Unordered(a, b) == n.trueName) {
      if (!IsComplexOtherThanUndefined(a) && !IsComplexOtherThanUndefined(b)) return n.falseName;
      return SignalNumericEvent(kNumericInvalidOperation, AssignNames().less, a, b, n.FAIL, 0);
    }
    int c = CompareNumbers(a, b, 0);
    return TruthOf(strict ? c < 0 : c < 1);
  }
  if (a == b) return n.trueName;
  if (IsType(a, STRING) && IsType(b, STRING)) {
    int c = strcmp(DagText(a), DagText(b));
    return TruthOf(strict ? c < 0 : c <= 0);
  }
  if (a == n.falseName && b == n.trueName) return n.trueName;
  if (a == n.trueName && b == n.falseName) return n.falseName;
  if (a == n.FAIL || b == n.FAIL) return n.FAIL;
  return x;
}

DAG EvalAnd(DAG x, _ThreadLocalData *state, int options) {
  const AssignmentNameSet &n = AssignNames();
  bool failStops = options & kBooleanFailStops;
  DAG l = OperandValue(DagOp(x, 1), state, options);
  if (l == n.falseName || (l == n.FAIL && failStops)) return l;
  DAG r = OperandValue(DagOp(x, 2), state, options);
  if (r == n.falseName || (r == n.FAIL && failStops)) return r;
  if (DAG m = CallBinaryMethod(AssignNames().andName, l, r, state)) return m;
  if (l == n.trueName) return r;
  if (r == n.trueName || l == r) return l;
  return NewConnective(AND, x, l, r);
}

DAG EvalOr(DAG x, _ThreadLocalData *state, int options) {
  const AssignmentNameSet &n = AssignNames();
  DAG l = OperandValue(DagOp(x, 1), state, options);
  if (l == n.trueName) return l;
  DAG r = OperandValue(DagOp(x, 2), state, options);
  if (r == n.trueName) return r;
  if (DAG m = CallBinaryMethod(AssignNames().orName, l, r, state)) return m;
  if (l == n.falseName) return r;
  if (r == n.falseName || l == r) return l;
  return NewConnective(OR, x, l, r);
}

DAG EvalXor(DAG x, _ThreadLocalData *state, int options) {
  const AssignmentNameSet &n = AssignNames();
  DAG l = OperandValue(DagOp(x, 1), state, options);
  if (l == n.FAIL) return l;
  DAG r = OperandValue(DagOp(x, 2), state, options);
  if (DAG m = CallBinaryMethod(AssignNames().xorName, l, r, state)) return m;
  if (r == n.FAIL) return r;
  if (l == n.falseName) return r;
  if (r == n.falseName) return l;
  if (r == n.trueName) return SimplifiedNot(l, state);
  if (l == n.trueName) return SimplifiedNot(r, state);
  return NewConnective(XOR, x, l, r);
}

DAG EvalImplies(DAG x, _ThreadLocalData *state, int options) {
  const AssignmentNameSet &n = AssignNames();
  DAG l = OperandValue(DagOp(x, 1), state, options);
  if (l == n.falseName) return n.trueName;
  DAG r = OperandValue(DagOp(x, 2), state, options);
  if (DAG m = CallBinaryMethod(AssignNames().impliesName, l, r, state)) return m;
  if (r == n.trueName) return r;
  if (l == n.trueName) return r;
  if (r == n.falseName) return SimplifiedNot(l, state);
  if (l == n.FAIL && r == n.FAIL) return n.FAIL;
  return NewConnective(IMPLIES, x, l, r);
}

DAG EvalNot(DAG x, _ThreadLocalData *state, int options) {
  const AssignmentNameSet &n = AssignNames();
  DAG v = OperandValue(DagOp(x, 1), state, options);
  if (DAG method = ObjectMethodOf(v, AssignNames().notName)) return CallProcedure1(method, v, state);
  if (v == n.trueName) return n.falseName;
  if (v == n.falseName) return n.trueName;
  if (v == n.FAIL) return v;
  return DagOp(x, 1) == v ? x : new2(DagTypeBits(NOT), v);
}

DAG EvalTypeTest(DAG x, _ThreadLocalData *state) {
  DAG value = OneElement(DagOp(x, 1)), type = OneElement(DagOp(x, 2));
  if (DAG m = CallBinaryMethod(AssignNames().typeColons, value, type, state)) return m;
  return TruthOf(CheckType(value, type) != 0);
}

DAG EvalEquation(DAG x, _ThreadLocalData *state, int options) {
  DAG a = DagOp(x, 1), b = DagOp(x, 2);
  if (DAG method = FindObjectMethodInArgs(AssignNames().equals, x)) return CallProcedure2(method, a, b, state);
  return TruthOf(IsEqual(a, b, state, options & kBooleanDeep) != 0);
}

DAG EvalInequation(DAG x, _ThreadLocalData *state, int options) {
  const AssignmentNameSet &n = AssignNames();
  DAG a = DagOp(x, 1), b = DagOp(x, 2);
  if (DAG method = FindObjectMethodInArgs(AssignNames().notEquals, x)) return CallProcedure2(method, a, b, state);
  if (DAG method = FindObjectMethodInArgs(AssignNames().equals, x)) {
    DAG r = CallProcedure2(method, a, b, state);
    if (r == n.falseName) return n.trueName;
    if (r == n.trueName) return n.falseName;
    if (r == n.FAIL) return r;
    return new2(DagTypeBits(NOT), r);
  }
  return TruthOf(IsEqual(a, b, state, options & kBooleanDeep) == 0);
}

}  // namespace

DAG EvalBoolean(DAG x, _ThreadLocalData *state, int options) {
  if (state == nullptr) state = CurrentThreadState();
  if (!IsNode(x)) KernelException(kMsgInvalidBoolean, x);
  switch (HeaderType(x[0])) {
    case NAME: case MEMBER: case TABLEREF: case CATENATE: case POWER: case PROD: case SUM: case POLY: case UNEVAL:
      return x;
    case FUNCTION:
      if (DagOp(x, 1) == AssignNames().in) return EvalMembership(x, state);
      return x;
    case MODULE:
      if (IsObjectModule(x)) return x;
      KernelException(kMsgInvalidBoolean, x);
    case DCOLON: return EvalTypeTest(x, state);
    case EQUATION: return EvalEquation(x, state, options);
    case INEQUAT: return EvalInequation(x, state, options);
    case LESSTHAN: return EvalOrder(x, true, state);
    case LESSEQ: return EvalOrder(x, false, state);
    case AND: return EvalAnd(x, state, options);
    case NOT: return EvalNot(x, state, options);
    case OR: return EvalOr(x, state, options);
    case XOR: return EvalXor(x, state, options);
    case IMPLIES: return EvalImplies(x, state, options);
    default: KernelException(kMsgInvalidBoolean, x);
  }
}

DAG EvalBooleanDefault(DAG x, _ThreadLocalData *state) { return EvalBoolean(x, state, 0); }
DAG EvalBooleanDeep(DAG x, _ThreadLocalData *state) { return EvalBoolean(x, state, kBooleanDeep); }
DAG EvalBooleanFailStops(DAG x, _ThreadLocalData *state) { return EvalBoolean(x, state, kBooleanFailStops); }
