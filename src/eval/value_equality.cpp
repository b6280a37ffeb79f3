// Equality of values: numbers of different kinds compared by value (1 = 1.0,
// 0.0 = -0.0, the forms of infinity, undefined values, complex numbers),
// procedures compared by their parts, and, on request, structures compared
// deeply with their numbers by value and objects deciding through `=`.
#include <vector>

#include "builtins/builtins.h"
#include "eval/assignment_internal.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {

bool IsNumericValue(DAG x) { return KindOfNumber(x) != kNotNumber; }

bool IsFloatNode(DAG x) { return IsType(x, FLOAT) || IsType(x, HFLOAT); }

bool IsUndefinedForm(DAG x) { return x == UndefinedName() || IsUndefinedNumber(x); }

bool IsInfinityForm(DAG x) {
  if (x == InfinityName() || IsNegativeInfinitySum(x)) return true;
  if (IsType(x, FLOAT)) return DagOp(x, 2) == InfinityName();
  if (IsType(x, HFLOAT)) return __builtin_isinf(HFloatValue(x));
  return false;
}

bool IsDoublyInfinite(DAG x) {
  return IsType(x, COMPLEX) && DagLength(x) == 3 && IsInfinityForm(DagOp(x, 1)) && IsInfinityForm(DagOp(x, 2));
}

// One part of a pair of parts in the form the infinite comparison uses.
DAG NormalizeSoftPart(DAG x) {
  if (x == SoftFloatNegZero) return SoftFloatZero;
  if (IsType(x, FLOAT) && DagOp(x, 2) == InfinityName()) {
    DAG m = DagOp(x, 1);
    if (m == ImmediateInt(-1)) return NegativeInfinity;
    if (m == ImmediateInt(1)) return InfinityName();
  }
  return x;
}

DAG NormalizeHardPart(DAG x) {
  x = NormalizeSoftPart(x);
  if (x == InfinityName()) return HardFloatInfinity;
  if (x == NegativeInfinity) return HardFloatNegInfinity;
  if (!IsType(x, HFLOAT)) x = ConvertToHardwareFloat(x);
  if (IsType(x, HFLOAT) && HFloatValue(x) == 0.0) return HardFloatZero;
  return x;
}

// Two normalised parts agree: the same node, or hardware floats of one value.
bool SamePart(DAG x, DAG y) {
  if (x == y) return true;
  if (IsType(x, HFLOAT) && IsType(y, HFLOAT)) {
    double a = HFloatValue(x), b = HFloatValue(y);
    return a == b || (__builtin_isnan(a) && __builtin_isnan(b));
  }
  return false;
}

bool SamePartPair(DAG x, DAG y) {
  if (IsType(x, HFLOAT) || IsType(y, HFLOAT)) return SamePart(NormalizeHardPart(x), NormalizeHardPart(y));
  return SamePart(NormalizeSoftPart(x), NormalizeSoftPart(y));
}

void SplitParts(DAG x, DAG *re, DAG *im) {
  if (!IsType(x, COMPLEX)) {
    *re = x;
    *im = SoftFloatZero;
  } else if (DagLength(x) == 2) {
    *re = SoftFloatZero;
    *im = DagOp(x, 1);
  } else {
    *re = DagOp(x, 1);
    *im = DagOp(x, 2);
  }
}

int EqualNumbers(DAG a, DAG b, _ThreadLocalData *state, int deep) {
  bool ua = IsUndefinedForm(a), ub = IsUndefinedForm(b);
  if (ua && ub) {
    if (a == UndefinedName() && b == UndefinedName()) return 1;
    if (IsFloatNode(a) && IsFloatNode(b)) return 1;
    if (IsType(a, COMPLEX) && IsType(b, COMPLEX) && DagLength(a) == DagLength(b)) {
      for (Word i = 1; i < DagLength(a); i++)
        if (!IsEqual(DagOp(a, i), DagOp(b, i), state, deep)) return 0;
      return 1;
    }
    return 0;
  }
  if (IsDoublyInfinite(a) || IsDoublyInfinite(b)) {
    if (!IsDoublyInfinite(a) || !IsDoublyInfinite(b)) return 0;
    return IsFloatNode(DagOp(a, 1)) == IsFloatNode(DagOp(b, 1));
  }
  if (IsInfinite(a) || IsInfinite(b)) {
    DAG ra, ia, rb, ib;
    SplitParts(a, &ra, &ia);
    SplitParts(b, &rb, &ib);
    return SamePartPair(ra, rb) && SamePartPair(ia, ib);
  }
  bool realA = !IsType(a, COMPLEX) && !(IsType(a, FLOAT) && DagOp(a, 2) == UndefinedName());
  bool realB = !IsType(b, COMPLEX) && !(IsType(b, FLOAT) && DagOp(b, 2) == UndefinedName());
  if (realA && realB) return a == b || CompareNumbers(a, b, 0) == 0;
  DAG d = AddNumbers(a, NegateNumber(b), state);
  return IsZeroNumber(d) ? 1 : 0;
}

DAG ObjectEqualsMethod(DAG x) {
  if (!IsObjectModule(x)) return nullptr;
  return LookupModuleMember(x, AssignNames().equals);
}

// The `=` method of an object among a and b (a first) decides.
int EqualByObjectMethod(DAG a, DAG b, _ThreadLocalData *state) {
  DAG method = ObjectEqualsMethod(a);
  if (method == nullptr) method = ObjectEqualsMethod(b);
  if (method == nullptr) return 0;
  return CallProcedure2(method, a, b, state) == AssignNames().trueName;
}

int EqualOperands(DAG a, DAG b, _ThreadLocalData *state) {
  for (Word i = 1; i < DagLength(a); i++)
    if (!IsEqual(DagOp(a, i), DagOp(b, i), state, 1)) return 0;
  return 1;
}

// Each (term, coefficient) pair of a matched with a distinct pair of b with
// the same coefficient node.
int EqualTermPairs(DAG a, DAG b, _ThreadLocalData *state) {
  Word n = DagLength(a);
  std::vector<bool> used(n, false);
  for (Word i = 1; i + 1 < n; i += 2) {
    bool matched = false;
    for (Word j = 1; j + 1 < n && !matched; j += 2) {
      if (used[j] || DagOp(a, i + 1) != DagOp(b, j + 1)) continue;
      if (IsEqual(DagOp(a, i), DagOp(b, j), state, 1)) used[j] = matched = true;
    }
    if (!matched) return 0;
  }
  return 1;
}

int EqualSetElements(DAG a, DAG b, _ThreadLocalData *state) {
  DAG sa = DagOp(a, 1), sb = DagOp(b, 1);
  if (DagLength(sa) != DagLength(sb)) return 0;
  Word n = DagLength(sa);
  std::vector<bool> used(n, false);
  for (Word i = 1; i < n; i++) {
    bool matched = false;
    for (Word j = 1; j < n && !matched; j++) {
      if (used[j]) continue;
      if (IsEqual(DagOp(sa, i), DagOp(sb, j), state, 1)) used[j] = matched = true;
    }
    if (!matched) return 0;
  }
  return 1;
}

int EqualDeep(DAG a, DAG b, _ThreadLocalData *state) {
  if (DagLength(a) != DagLength(b)) return 0;
  // The deep comparison recurses once per level of nesting: a structure
  // deeper than the stack ends in the recursion error, as evaluation does.
  CheckStackDepth(state);
  switch (HeaderType(a[0])) {
    case PROD: case SUM: return EqualTermPairs(a, b, state);
    case LIST: {
      DAG sa = DagOp(a, 1), sb = DagOp(b, 1);
      if (sa == sb) return 1;
      return DagLength(sa) == DagLength(sb) && EqualOperands(sa, sb, state);
    }
    case EXPSEQ: case POWER: case FUNCTION: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND:
    case NOT: case OR: case XOR: case IMPLIES: case RANGE:
      return EqualOperands(a, b, state);
    case SET: return EqualSetElements(a, b, state);
    case MODULE: return EqualByObjectMethod(a, b, state);
    default: return 0;
  }
}

// Word 1 of a PROC's option sequence; bits 20-31 hold the builtin number.
Word ProcedureOptionBits(DAG p) {
  DAG options = DagLength(p) > 3 ? DagOp(p, 3) : nullptr;
  if (!IsType(options, EXPSEQ) || DagLength(options) < 2 || !IsImmediate(DagOp(options, 1))) return 0;
  return ((Word)DagOp(options, 1) >> 20) & 0xfff;
}


}  // namespace

int IsEqual(DAG a, DAG b, _ThreadLocalData *state, int deep) {
  if (state == nullptr) state = CurrentThreadState();
  a = Simplify(a, 1, state);
  b = Simplify(b, 1, state);
  if (IsNumericValue(a) && IsNumericValue(b)) return EqualNumbers(a, b, state, deep);
  if (a == b) return 1;
  if (!IsNode(a) || !IsNode(b)) return 0;
  if (HeaderType(a[0]) != HeaderType(b[0])) {
    if (IsType(a, EXPSEQ) && DagLength(a) == 2) return IsEqual(DagOp(a, 1), b, state, deep);
    if (IsType(b, EXPSEQ) && DagLength(b) == 2) return IsEqual(a, DagOp(b, 1), state, deep);
    return deep ? EqualByObjectMethod(a, b, state) : 0;
  }
  if (IsType(a, PROC)) return EqualProcedures(a, b);
  if (IsType(a, ZPPOLY)) {
    if (DagLength(a) == 3 && DagLength(b) == 3) return 1;
    if (DagLength(a) == 4 && DagLength(b) == 4 && DagOp(a, 3) == DagOp(b, 3)) return 1;
  }
  if (!deep) return 0;
  return EqualDeep(a, b, state);
}

int IsEqualShallow(DAG a, DAG b, _ThreadLocalData *state, int) { return IsEqual(a, b, state, 0); }

int CompareValuesForEquality(DAG a, DAG b, _ThreadLocalData *state) { return IsEqualShallow(a, b, state, 0); }

int EqualProcedures(DAG p, DAG q) {
  if (p == q) return 1;
  if (!EqualProcedureParts(ProcedureWord(p, 5), ProcedureWord(q, 5))) return 0;
  if (!SameParameterKinds(ProcedureWord(p, 1), ProcedureWord(q, 1))) return 0;
  if (ProcedureWord(p, 8) != ProcedureWord(q, 8)) return 0;
  if (GetRememberTable(p) != GetRememberTable(q)) return 0;
  return ProcedureOptionBits(p) == ProcedureOptionBits(q);
}

int EqualProcedureParts(DAG x, DAG y) {
  if (x == y) return 1;
  if (!IsNode(x) || !IsNode(y)) return 0;
  CheckStackDepth(CurrentThreadState());
  if (HeaderType(x[0]) != HeaderType(y[0]) || DagLength(x) != DagLength(y)) return 0;
  switch (HeaderType(x[0])) {
    case RATIONAL: case COMPLEX: case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case FUNCTION:
    case UNEVAL: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case NOT: case OR: case XOR:
    case IMPLIES: case EXPSEQ: case RANGE: case MODDEF: case ASSIGN: case FOR: case IF: case READ: case SAVE:
    case STATSEQ: case ERROR: case TRY: case RETURN:
      for (Word i = 1; i < DagLength(x); i++)
        if (!EqualProcedureParts(DagOp(x, i), DagOp(y, i))) return 0;
      return 1;
    case STRING: case NAME: case USE: case BINARY: case HASH: case HASHTAB: case FOREIGN: case CONTROL: case DEBUG:
      return 0;
    case PROC: return EqualProcedures(x, y);
    default: {
      if (IsSimplified(x) && IsSimplified(y)) return 0;
      _ThreadLocalData *state = CurrentThreadState();
      DAG sx = Simplify(x, 1, state), sy = Simplify(y, 1, state);
      if (sx == x && sy == y) return 0;
      return EqualProcedureParts(sx, sy);
    }
  }
}
