// map, map2, select, remove and selectremove over the operands of lists,
// sets, sums, products, function calls and the other operator nodes: the
// least form of the mapping services, until the mapping subsystem is built
// (no in-place option, no tables or rtables).
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

constexpr int kMap = 379, kMap2 = 380, kRemove = 411, kSelect = 433, kSelectRemove = 434;

// f(before..., x, after...): before and after are argument ranges [from, to].
struct Application {
  DAG f, args;
  Word beforeFrom, beforeTo, afterFrom;

  DAG operator()(DAG x) const {
    DAG call = NewExpseq(0);
    for (Word i = beforeFrom; i <= beforeTo; i++) call = Append2(call, Arg(args, i));
    call = Append2(call, x);
    for (Word i = afterFrom; i <= ArgCount(args); i++) call = Append2(call, Arg(args, i));
    return CallProcedureSeq(f, call);
  }
};

bool IsTermsNode(DAG e) { return IsType(e, SUM) || IsType(e, PROD); }

// The operands one by one, as op gives them.
Word OperandCount(DAG e) {
  switch (DagType(e)) {
    case LIST: case SET: return DagLength(DagOp(e, 1)) - 1;
    case FUNCTION: return ArgCount(DagOp(e, 2));
    case SUM: case PROD: return (DagLength(e) - 1) / 2;
    default: return Word(nops(e));
  }
}
DAG OperandAt(DAG e, Word i) {
  switch (DagType(e)) {
    case LIST: case SET: return DagOp(DagOp(e, 1), i);
    case FUNCTION: return Arg(DagOp(e, 2), i);
    default: return GetOperand(int64_t(i), e);
  }
}

// A node of e's kind holding the given operand values.
DAG Rebuilt(DAG e, DAG values, _ThreadLocalData *state) {
  Word n = ArgCount(values);
  switch (DagType(e)) {
    case LIST: case SET:
      return Simplify(new2(DagTypeBits(DagType(e)), Simplify(values, 1, state)), 1, state);
    case FUNCTION:
      return EvalAndSimplify(newFUNCTION(DagOp(e, 1), values), state);
    case SUM: case PROD: {
      if (n == 0) return ImmediateInt(IsType(e, SUM) ? 0 : 1);
      DAG node = newl2(2 * n + 1, DagTypeBits(DagType(e)));
      for (Word i = 1; i <= n; i++) {
        DagOp(node, 2 * i - 1) = Arg(values, i);
        DagOp(node, 2 * i) = ImmediateInt(1);
      }
      return Simplify(node, 1, state);
    }
    default: {
      DAG copy = ShallowCopyDag(e);
      copy[0] &= ~kSimplifiedBit;
      for (Word i = 1; i <= n; i++) DagOp(copy, i) = Arg(values, i);
      return Simplify(copy, 1, state);
    }
  }
}

// Kinds whose every operand is an expression that may be replaced.
bool IsMappable(DAG e) {
  if (!IsNode(e)) return false;
  switch (HeaderType(e[0])) {
    case LIST: case SET: case FUNCTION: case SUM: case PROD: case POWER: case EQUATION: case INEQUAT:
    case LESSTHAN: case LESSEQ: case AND: case OR: case XOR: case NOT: case IMPLIES: case RANGE:
      return true;
    default:
      return false;
  }
}

void RefuseContainersNotBuilt(DAG e, DAG head, int code) {
  if (IsType(e, NAME) && (GetTableOfName(e) != nullptr || GetRtableOfName(e) != nullptr)) BuiltinNotAvailable(head, code);
  if (IsType(e, TABLE) || IsType(e, RTABLE)) BuiltinNotAvailable(head, code);
}

DAG Map(const Application &apply, DAG e, DAG head, int code, _ThreadLocalData *state) {
  RefuseContainersNotBuilt(e, head, code);
  if (!IsMappable(e)) return apply(e);
  Word n = OperandCount(e);
  DAG values = NewExpseq(n);
  for (Word i = 1; i <= n; i++) DagOp(values, i) = apply(OperandAt(e, i));
  return Rebuilt(e, values, state);
}

// The operands of e that pass (kept) and those that fail the test.
void Split(const Application &apply, DAG e, DAG head, DAG *kept, DAG *dropped, _ThreadLocalData *state) {
  if (!IsType(e, LIST) && !IsType(e, SET) && !IsType(e, FUNCTION) && !IsTermsNode(e))
    RaiseArgumentTypeError(head, 2, nullptr, nullptr, e);
  DAG yes = NewExpseq(0), no = NewExpseq(0);
  DAG trueName = Name("true");
  for (Word i = 1, n = OperandCount(e); i <= n; i++) {
    DAG x = OperandAt(e, i);
    DAG v = apply(x);
    if (IsBooleanExpression(v)) v = EvalBooleanDefault(v, state);
    if (v == trueName) yes = Append2(yes, x);
    else no = Append2(no, x);
  }
  *kept = Rebuilt(e, yes, state);
  *dropped = Rebuilt(e, no, state);
}

}  // namespace

DAG MapFamilyBuiltin(DAG head, DAG args, int code, int, int, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  Word least = code == kMap2 ? 3 : 2;
  if (n < least) RaiseArgumentCountError(head, int64_t(least), -1, int64_t(n));
  DAG f = Arg(args, 1);
  if (code == kMap2) return Map(Application{f, args, 2, 2, 4}, Arg(args, 3), head, code, state);
  Application apply{f, args, 1, 0, 3};
  DAG e = Arg(args, 2);
  if (code == kMap) return Map(apply, e, head, code, state);
  RefuseContainersNotBuilt(e, head, code);
  DAG kept = nullptr, dropped = nullptr;
  Split(apply, e, head, &kept, &dropped, state);
  if (code == kSelect) return kept;
  if (code == kRemove) return dropped;
  (void)kSelectRemove;
  return new3(DagTypeBits(EXPSEQ), kept, dropped);
}
