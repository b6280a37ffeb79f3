// The set builtins union, intersect, minus and subset, and member and
// membertype: sets are combined with the simplifier's sorted-set merges,
// arguments that may still become sets keep the call unevaluated, and objects
// exporting a method of the builtin's name answer for it.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "rtable/rtable.h"

namespace {

bool IsEmptySet(DAG x) { return IsType(x, SET) && DagLength(DagOp(x, 1)) <= 1; }

DAG EmptySet(_ThreadLocalData *state) { return Simplify(new2(DagTypeBits(SET), EmptyExpseq), 1, state); }

bool IsCallOf(DAG x, const char *name) { return IsType(x, FUNCTION) && IsNameText(DagOp(x, 1), name); }

// True when x can never be a set, whatever is assigned later.
bool IsDefinitelyNotSet(DAG x) {
  if (!IsNode(x)) return true;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING:
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case NOT: case OR: case XOR: case IMPLIES:
    case DCOLON: case SERIES: case POLY: case ZPPOLY: case SDPOLY: case LIST: case PROC: case RANGE: case TABLE:
    case RTABLE: case MODDEF:
      return true;
    case NAME:
      return IsNameText(x, "true") || IsNameText(x, "false") || x == InfinityName() || x == UndefinedName();
    case SUM:
      return IsNegativeInfinitySum(x);
    case FUNCTION:
      return IsCallOf(x, "subset");
    case MODULE:
      return !IsObject(x);
    default:
      return false;
  }
}

// Arguments that are unevaluated calls of the same builtin give their own
// arguments in their place.
DAG Flattened(DAG args, const char *name) {
  DAG out = nullptr;
  for (Word i = 1; i <= ArgCount(args); i++) {
    DAG a = Arg(args, i);
    if (!IsCallOf(a, name)) {
      if (out != nullptr) out = Append2(out, a);
      continue;
    }
    if (out == nullptr) {
      out = NewExpseq(0);
      for (Word j = 1; j < i; j++) out = Append2(out, Arg(args, j));
    }
    DAG inner = DagOp(a, 2);
    for (Word j = 1; j <= ArgCount(inner); j++) out = Append2(out, Arg(inner, j));
  }
  return out != nullptr ? out : args;
}

// The steps union and intersect share: flattening, the set form of the
// argument sequence, the object override and the refusal of a non-set.
// Answers the arguments in set form, or sets *result when an object answered.
DAG PrepareSetArguments(DAG args, const char *name, DAG head, DAG *result, _ThreadLocalData *state) {
  args = Flattened(args, name);
  int64_t refused = 0;
  for (Word i = 1; i <= ArgCount(args) && refused == 0; i++)
    if (IsDefinitelyNotSet(Arg(args, i))) refused = int64_t(i);
  DAG refusedValue = refused != 0 ? Arg(args, Word(refused)) : nullptr;
  DAG copy = ShallowCopyDag(args);
  copy[0] &= ~kSimplifiedBit;
  DAG sorted = SimplifySetElements(copy, state);
  if (DAG method = FindObjectMethodInArgs(Name(name), sorted)) {
    *result = CallProcedureSeq(method, sorted);
    return nullptr;
  }
  if (refused != 0) RaiseArgumentTypeError(head, refused, nullptr, nullptr, refusedValue);
  return sorted;
}

DAG CallOrSingle(DAG rest, const char *name, DAG call, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(rest);
  if (n == 0) return EmptySet(state);
  if (n == 1) return Arg(rest, 1);
  if (head == nullptr) head = Name(name);
  return Simplify(Unevaluated(call, head, Simplify(rest, 1, state)), 1, state);
}

DAG ObjectOverride(DAG args, const char *name) {
  if (DAG method = FindObjectMethodInArgs(Name(name), args)) return CallProcedureSeq(method, args);
  return nullptr;
}

void CheckMaySet(DAG head, DAG x, int64_t position, const char *parameter) {
  if (!IsType(x, SET) && IsDefinitelyNotSet(x)) RaiseArgumentTypeError(head, position, parameter, nullptr, x);
}

}  // namespace

DAG UnionBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  DAG result = nullptr;
  DAG sorted = PrepareSetArguments(args, "union", head, &result, state);
  if (sorted == nullptr) return result;
  // Pairwise passes keep the merges balanced.
  DAG sets = NewExpseq(0), rest = NewExpseq(0);
  for (Word i = 1; i <= ArgCount(sorted); i++) {
    DAG a = Arg(sorted, i);
    if (IsType(a, SET)) sets = Append2(sets, a);
    else rest = Append2(rest, a);
  }
  while (ArgCount(sets) > 1) {
    DAG next = NewExpseq(0);
    Word k = ArgCount(sets);
    for (Word i = 1; i + 1 <= k; i += 2)
      next = Append2(next, Simplify(SetUnion(Arg(sets, i), Arg(sets, i + 1)), 1, state));
    if (k % 2 == 1) next = Append2(next, Arg(sets, k));
    sets = next;
  }
  if (ArgCount(sets) == 1 && !IsEmptySet(Arg(sets, 1))) rest = Append2(rest, Arg(sets, 1));
  return CallOrSingle(rest, "union", call, head, state);
}

DAG IntersectBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) < 1) RaiseArgumentCountError(head, 1, -1, 0);
  DAG result = nullptr;
  DAG sorted = PrepareSetArguments(args, "intersect", head, &result, state);
  if (sorted == nullptr) return result;
  DAG rest = NewExpseq(0), running = nullptr;
  Word runningAt = 0;
  for (Word i = 1; i <= ArgCount(sorted); i++) {
    DAG a = Arg(sorted, i);
    if (!IsType(a, SET)) {
      rest = Append2(rest, a);
      continue;
    }
    if (IsEmptySet(a)) return EmptySet(state);
    if (running == nullptr) {
      running = a;
      runningAt = ArgCount(rest) + 1;
      rest = Append2(rest, a);
      continue;
    }
    running = Simplify(SetIntersect(running, a), 1, state);
    if (IsEmptySet(running)) return EmptySet(state);
    DagOp(rest, runningAt) = running;
  }
  return CallOrSingle(rest, "intersect", call, head, state);
}

DAG MinusBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)ArgCount(args));
  if (DAG r = ObjectOverride(args, "minus")) return r;
  DAG a = Arg(args, 1), b = Arg(args, 2);
  CheckMaySet(head, a, 1, "s1");
  CheckMaySet(head, b, 2, "s2");
  if (a == b || IsEmptySet(a)) return EmptySet(state);
  if (IsEmptySet(b)) return a;
  if (IsType(a, SET) && IsType(b, SET)) return Simplify(SetMinus(a, b), 1, state);
  return Unevaluated(call, head, args);
}

DAG SubsetBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)ArgCount(args));
  DAG a = Arg(args, 1), b = Arg(args, 2);
  CheckMaySet(head, a, 1, "s1");
  CheckMaySet(head, b, 2, "s2");
  if (DAG r = ObjectOverride(args, "subset")) return r;
  if (a == b || IsEmptySet(a)) return Name("true");
  if (IsType(a, SET) && IsType(b, SET)) {
    if (IsEmptySet(b)) return Name("false");
    return Name(IsEmptySet(Simplify(SetMinus(a, b), 1, state)) ? "true" : "false");
  }
  return Unevaluated(call, head, args);
}

int64_t MemberSearch(DAG x, DAG s, DAG head, bool wantPosition, DAG *position, _ThreadLocalData *state) {
  if (IsType(s, NAME)) s = EvalName(s, false, nullptr, state);
  if (!IsNode(s)) RaiseArgumentTypeError(head, 2, "s", nullptr, s);
  switch (HeaderType(s[0])) {
    case FUNCTION: {
      DAG a = DagOp(s, 2);
      for (Word i = 1; i <= ArgCount(a); i++)
        if (Arg(a, i) == x) return int64_t(i);
      return 0;
    }
    case LIST: {
      DAG e = DagOp(s, 1);
      for (Word i = 1; i < DagLength(e); i++)
        if (DagOp(e, i) == x) return int64_t(i);
      return 0;
    }
    case SET:
      return FindInSortedSet(s, x);
    case TABLE: {
      if (HasIndexingFunction(s)) KernelException(kMsgMemberIndexingFunction);
      int64_t count = 0;
      DAG key = FindKeyByValue(DagOp(s, 3), (Word)x, &count);
      if (key == nullptr) return 0;
      *position = Unwrap(key);
      return -1;
    }
    case MODULE: {
      DAG answer = nullptr;
      if (DAG method = ObjectMethod(s, "member")) {
        answer = CallProcedure2(method, x, s, state);
        if (answer == ImmediateInt(0)) return 0;
      } else {
        DAG name = IsType(x, STRING) ? naminstall(DagText(x)) : x;
        answer = IsType(name, NAME) ? LookupModuleMember(s, name) : nullptr;
        if (answer == nullptr) return 0;
      }
      if (wantPosition && answer == UndefinedName()) KernelException(kMsgMemberIndexUndefined);
      *position = answer;
      return -1;
    }
    case RTABLE: {
      DAG answer = SearchRtable(s, x, wantPosition);
      if (answer == nullptr) return 0;
      if (IsType(answer, EXPSEQ) && DagLength(answer) == 2) answer = DagOp(answer, 1);
      *position = answer;
      return -1;
    }
    default:
      RaiseArgumentTypeError(head, 2, "s", nullptr, s);
  }
}

DAG MemberBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "p", Name("name"), Arg(args, 3));
  DAG position = nullptr;
  int64_t k = MemberSearch(Arg(args, 1), Arg(args, 2), head, n == 3, &position, state);
  if (k == 0) return Name("false");
  if (n == 3) AssignFromKernel(Arg(args, 3), k > 0 ? Newint(k) : position, state);
  return Name("true");
}

DAG MembertypeBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "p", Name("name"), Arg(args, 3));
  DAG t = Arg(args, 1), c = Arg(args, 2);
  if (IsType(c, NAME)) c = EvalName(c, false, nullptr, state);
  // A number or a string as the type asks whether it is an element itself.
  bool plainMember = IsImmediate(t) || HeaderType(t[0]) <= STRING;
  DAG index = nullptr;
  if (!IsNode(c)) RaiseArgumentTypeError(head, 2, "s", nullptr, c);
  switch (HeaderType(c[0])) {
    case FUNCTION: case LIST: case SET: {
      if (plainMember) return MemberBuiltin(args, head, state);
      DAG elements = IsType(c, FUNCTION) ? DagOp(c, 2) : DagOp(c, 1);
      for (Word i = 1; i < DagLength(elements) && index == nullptr; i++)
        if (CheckType(DagOp(elements, i), t)) index = ImmediateInt(int64_t(i));
      break;
    }
    case TABLE: {
      if (plainMember) return MemberBuiltin(args, head, state);
      if (HasIndexingFunction(c)) KernelException(kMsgMembertypeIndexingFunction);
      TableIterator it;
      if (StartTableIteration(DagOp(c, 3), &it)) {
        for (Word *pair = TableIterCurrent(&it); pair != nullptr && index == nullptr; pair = TableIterNext(&it))
          if (CheckType((DAG)pair[1], t)) index = Unwrap((DAG)pair[0]);
      }
      break;
    }
    case MODULE: {
      if (DAG method = ObjectMethod(c, "membertype"))
        index = CallProcedure2(method, t, c, state);
      else
        index = FindModuleMemberOfType(t, c);
      if (n == 3 && index == UndefinedName()) KernelException(kMsgMemberIndexUndefined);
      break;
    }
    default:
      RaiseArgumentTypeError(head, 2, "s", nullptr, c);
  }
  if (index == nullptr || index == ImmediateInt(0)) return Name("false");
  if (n == 3) AssignFromKernel(Arg(args, 3), index, state);
  return Name("true");
}
