// map, map2, select, remove and selectremove over the operands of lists,
// sets, sums, products, function calls and the other operator nodes: the
// least form of the mapping services, until the mapping subsystem is built
// (no options, no rtables; select and remove take no tables). With the entry
// flag 4 the operands are mapped in tasks by the spawners of the threads
// package.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "poly/poly.h"
#include "threads/parallel_map.h"

namespace {

constexpr int kMap = 379, kMap2 = 380, kRemove = 411, kSelect = 433, kSelectRemove = 434;
// Entry flag: map in tasks with the given task size.
constexpr unsigned kRunInTasks = 4;

// f(before..., x, after...): the applier of map, with data f, extra 1 the
// arguments after the operand and extra 2 those before it (EXPSEQs).
DAG MapApplyCall(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *) {
  Word nb = ArgCount(before), na = ArgCount(after);
  DAG call = NewExpseq(nb + 1 + na);
  for (Word i = 1; i <= nb; i++) DagOp(call, i) = Arg(before, i);
  DagOp(call, nb + 1) = x;
  for (Word i = 1; i <= na; i++) DagOp(call, nb + 1 + i) = Arg(after, i);
  return CallProcedureSeq(f, call);
}

bool PassesTest(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  DAG v = MapApplyCall(x, f, after, before, state);
  if (IsBooleanExpression(v)) v = EvalBooleanDefault(v, state);
  return v == Name("true");
}

// The appliers of select and remove: the operand itself, or the empty
// sequence for an operand to drop.
DAG SelectApplier(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  return PassesTest(x, f, after, before, state) ? x : EmptyExpseq;
}
DAG RemoveApplier(DAG x, DAG f, DAG after, DAG before, _ThreadLocalData *state) {
  return PassesTest(x, f, after, before, state) ? EmptyExpseq : x;
}

// The arguments [from, to] of args as an EXPSEQ.
DAG ArgumentRange(DAG args, Word from, Word to) {
  if (to < from) return EmptyExpseq;
  DAG s = NewExpseq(to - from + 1);
  for (Word i = from; i <= to; i++) DagOp(s, i - from + 1) = Arg(args, i);
  return s;
}

struct Application {
  DAG f, before, after;
  _ThreadLocalData *state;

  DAG operator()(DAG x) const { return MapApplyCall(x, f, after, before, state); }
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

// The table a map over tables works on: a TABLE, or a name whose value is one.
DAG MappedTable(DAG e) {
  if (IsType(e, TABLE)) return e;
  return IsType(e, NAME) ? GetTableOfName(e) : nullptr;
}

// A new table whose values are the applier's answers for the old ones; the
// values are mapped in tasks when taskSize >= 0.
DAG MapTable(MapApplier applier, DAG table, const Application &apply, int64_t taskSize, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(table);
  copy[0] &= ~kSimplifiedBit;
  DAG entries = TableCopy(DagOp(table, 3));
  DagOp(copy, 3) = entries;
  if (taskSize >= 0) {
    SpawnTableTasks(taskSize, applier, entries, apply.f, apply.after, apply.before);
  } else {
    TableIterator it;
    if (StartTableIteration(entries, &it))
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
        pair[1] = (Word)applier((DAG)pair[1], apply.f, apply.after, apply.before, state);
  }
  return Simplify(copy, 0, state);
}

// A copy of the modular polynomial with its coefficients mapped.
DAG MapZppoly(MapApplier applier, DAG e, const Application &apply, int64_t taskSize, _ThreadLocalData *state) {
  DAG copy;
  if (taskSize >= 0) {
    copy = SpawnModularCoefficientTasks(taskSize, applier, e, apply.f, apply.after, apply.before);
  } else {
    copy = ShallowCopyDag(e);
    copy[0] &= ~kSimplifiedBit;
    MapZppolyCoefficients(applier, copy, 3, DagLength(copy), apply.f, apply.after, apply.before, state);
  }
  return Simplify(copy, 1, state);
}

// The operand values of a mappable e, each the applier's answer, computed in
// tasks (taskSize >= 0) or here. Sums and products come back as the node of
// pairs the sum spawner fills (dropped operands as 0 or 1).
DAG MapOperands(MapApplier applier, DAG e, const Application &apply, int64_t taskSize, _ThreadLocalData *state) {
  Word n = OperandCount(e);
  if (taskSize >= 0 && IsTermsNode(e)) {
    // A sum shorter than the task size is mapped here.
    if (IsType(e, SUM) && 2 * n + 1 < Word(taskSize)) {
      taskSize = -1;
    } else {
      DAG result = newl2(2 * n + 1, DagTypeBits(DagType(e)));
      SpawnSequenceTasks(taskSize, applier, e, result, apply.f, apply.after, apply.before);
      return result;
    }
  }
  DAG values = NewExpseq(n);
  for (Word i = 1; i <= n; i++) DagOp(values, i) = OperandAt(e, i);
  if (taskSize >= 0 && n > 0) {
    SpawnRangeTasks(taskSize, applier, values, apply.f, apply.after, apply.before, 1, 1);
  } else {
    for (Word i = 1; i <= n; i++) DagOp(values, i) = applier(DagOp(values, i), apply.f, apply.after, apply.before, state);
  }
  return values;
}

// taskSize -1 maps on this thread; 0 or more maps in tasks of that size.
DAG Map(const Application &apply, DAG e, DAG head, int code, int64_t taskSize, _ThreadLocalData *state) {
  if (DAG table = MappedTable(e)) return MapTable(MapApplyCall, table, apply, taskSize, state);
  if (IsType(e, ZPPOLY)) return MapZppoly(MapApplyCall, e, apply, taskSize, state);
  RefuseContainersNotBuilt(e, head, code);
  if (!IsMappable(e)) return apply(e);
  DAG values = MapOperands(MapApplyCall, e, apply, taskSize, state);
  if (!IsType(values, EXPSEQ)) return Simplify(values, 1, state);
  return Rebuilt(e, values, state);
}

// The operands of e that pass (kept) and those that fail the test.
void Split(const Application &apply, DAG e, DAG head, DAG *kept, DAG *dropped, _ThreadLocalData *state) {
  if (!IsType(e, LIST) && !IsType(e, SET) && !IsType(e, FUNCTION) && !IsTermsNode(e))
    RaiseArgumentTypeError(head, 2, nullptr, nullptr, e);
  DAG yes = NewExpseq(0), no = NewExpseq(0);
  for (Word i = 1, n = OperandCount(e); i <= n; i++) {
    DAG x = OperandAt(e, i);
    if (PassesTest(x, apply.f, apply.after, apply.before, state)) yes = Append2(yes, x);
    else no = Append2(no, x);
  }
  *kept = Rebuilt(e, yes, state);
  *dropped = Rebuilt(e, no, state);
}

// select or remove in tasks: the operands the applier keeps.
DAG SelectInTasks(MapApplier applier, const Application &apply, DAG e, DAG head, int64_t taskSize,
                  _ThreadLocalData *state) {
  if (!IsType(e, LIST) && !IsType(e, SET) && !IsType(e, FUNCTION) && !IsTermsNode(e))
    RaiseArgumentTypeError(head, 2, nullptr, nullptr, e);
  DAG values = MapOperands(applier, e, apply, taskSize, state);
  if (!IsType(values, EXPSEQ)) return Simplify(values, 1, state);
  DAG kept = NewExpseq(0);
  for (Word i = 1; i < DagLength(values); i++)
    if (DagOp(values, i) != EmptyExpseq) kept = Append2(kept, DagOp(values, i));
  return Rebuilt(e, kept, state);
}

}  // namespace

bool IsSelectionApplier(MapApplier applier) { return applier == SelectApplier || applier == RemoveApplier; }

DAG MapFamilyBuiltin(DAG head, DAG args, int code, unsigned flags, int64_t taskSize, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  Word least = code == kMap2 ? 3 : 2;
  if (n < least) RaiseArgumentCountError(head, int64_t(least), -1, int64_t(n));
  int64_t tasks = (flags & kRunInTasks) ? (taskSize < 0 ? 0 : taskSize) : -1;
  DAG f = Arg(args, 1);
  if (code == kMap2) return Map(Application{f, ArgumentRange(args, 2, 2), ArgumentRange(args, 4, n), state},
                                Arg(args, 3), head, code, tasks, state);
  Application apply{f, EmptyExpseq, ArgumentRange(args, 3, n), state};
  DAG e = Arg(args, 2);
  if (code == kMap) return Map(apply, e, head, code, tasks, state);
  RefuseContainersNotBuilt(e, head, code);
  if (tasks >= 0 && (code == kSelect || code == kRemove))
    return SelectInTasks(code == kSelect ? SelectApplier : RemoveApplier, apply, e, head, tasks, state);
  DAG kept = nullptr, dropped = nullptr;
  Split(apply, e, head, &kept, &dropped, state);
  if (code == kSelect) return kept;
  if (code == kRemove) return dropped;
  (void)kSelectRemove;
  return new3(DagTypeBits(EXPSEQ), kept, dropped);
}
