// The operator assignments x += v, x++, x ,= v, x and= v and their kin: each
// reads the target's value, combines it with the operand and assigns the
// result with flags 3 (shown, and refused when it contains the target). A
// plain name holding a small integer is incremented without building a node.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/assignment_internal.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

int64_t InterfaceShowResult();

namespace {

const char kMsgRememberEntry[] = "cannot use `%1` to insert new entry in remember table";
const char kMsgRecursiveOperator[] = "recursive operator assignment";
const char kChangelessOperator[] = "&:=";
const char kElementStoreOperator[] = "&[]=";

// StepLevel that stops the debugger at the very next statement.
constexpr int64_t kStopAtNextStatement = 999999999;
// The datatype code of integer[1] rtables, and the first hardware datatype code.
constexpr Word kDatatypeInteger1 = 2;

// Indexes into the operator-assignment names (the order of the name table).
enum OperatorIndex {
  kOpAddAssign, kOpIncrement, kOpSubtractAssign, kOpDecrement, kOpMultiply, kOpDot, kOpDivide, kOpMod, kOpPower,
  kOpAppend, kOpConcat, kOpAnd, kOpOr, kOpXor, kOpImplies, kOpUnion, kOpIntersect, kOpMinus,
};

DAG OperatorName(OperatorIndex i) { return AssignNames().operatorAssignNames[i]; }

Word ArgumentCount(DAG args) { return IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1; }
DAG Argument(DAG args, Word i) { return IsType(args, EXPSEQ) ? DagOp(args, i) : args; }

inline void CheckArgumentCount(DAG args, OperatorIndex op, int64_t minimum, int64_t maximum) {
  int64_t n = (int64_t)ArgumentCount(args);
  if (n < minimum || (maximum >= 0 && n > maximum)) RaiseArgumentCountError(OperatorName(op), minimum, maximum, n);
}

DAG Evaluated(DAG x, _ThreadLocalData *state) { return eval(x, nullptr, state); }
DAG EvaluatedSimplified(DAG x, _ThreadLocalData *state) { return Simplify(eval(x, nullptr, state), 1, state); }

DAG ReadableTarget(DAG target) {
  while (IsType(target, DCOLON)) target = DagOp(target, 1);
  return target;
}

// The current value of an operator assignment's target. reportAs names the
// builtin in the remember-table message; a target without a value raises
// unless the caller takes care of it (allowUnassigned).
DAG CurrentValue(DAG target, DAG reportAs, bool allowUnassigned, _ThreadLocalData *state) {
  DAG readable = ReadableTarget(target);
  if (IsType(readable, FUNCTION)) {
    DAG c = Evaluated(readable, state);
    if (c == readable) KernelException(kMsgRememberEntry, reportAs);
    return c;
  }
  DAG c = EvalOneLevel(readable);
  if (c == readable && !allowUnassigned) KernelException(kMsgRecursiveOperator);
  return c;
}

DAG Store(DAG target, DAG r, _ThreadLocalData *state) {
  DAG t = target, v = r;
  AssignValue(&t, &v, 0, kAssignFlagsOperator, state);
  return v;
}

// A combination made on a node in this frame: a result that is still that
// node moves to the heap, and every node result is simplified.
DAG FinishFrameResult(DAG r, _ThreadLocalData *state) {
  if (IsNode(r) && (r[0] & kStackNodeBit)) r = ShallowCopyDag(r);
  return IsNode(r) ? Simplify(r, 1, state) : r;
}

template <size_t N>
DAG FrameNode(Word (&words)[N], DagTypeId type) {
  words[0] = N | DagTypeBits(type) | kStackNodeBit;
  return words;
}

DAG CombineSum(DAG c, DAG t, int sign, _ThreadLocalData *state) {
  Word w[5] = {0, (Word)c, (Word)ImmediateInt(1), (Word)t, (Word)ImmediateInt(sign)};
  return FinishFrameResult(CombineSumTerms(FrameNode(w, SUM), state), state);
}

DAG CombineBoolean(DagTypeId type, DAG c, DAG v, _ThreadLocalData *state) {
  Word w[3] = {0, (Word)c, (Word)v};
  return FinishFrameResult(EvalBooleanDefault(FrameNode(w, type), state), state);
}

// The watch test of the shortcut and the changeless reports.
void WatchCheck(DAG target, DAG value, _ThreadLocalData *state) {
  if (WatchList(state) == nullptr) return;
  NoteWatchedAssignment(target, value, state);
}

void ReportChangeless(DAG target, DAG value, _ThreadLocalData *state) {
  WatchCheck(target, value, state);
  if (!AssignmentDepthAllowsDisplay(0, state)) return;
  DAG shown = TraceShowSpecAssignOption()
                  ? newFUNCTION(naminstall(kChangelessOperator), new3(DagTypeBits(EXPSEQ), target, value))
                  : new3(DagTypeBits(ASSIGN), target, value);
  SendAssignmentResult(shown, state);
}

void ReportElementStore(DAG target, DAG value, _ThreadLocalData *state) {
  if (!AssignmentDepthAllowsDisplay(0, state)) return;
  DAG shown = TraceShowSpecAssignOption()
                  ? newFUNCTION(naminstall(kElementStoreOperator), new3(DagTypeBits(EXPSEQ), target, value))
                  : new3(DagTypeBits(ASSIGN), target, value);
  SendAssignmentResult(shown, state);
}

// x += n on a plain name holding an immediate integer: one read and one
// write of the value word. Answers null when the shortcut does not apply.
DAG TryIncrementShortcut(DAG target, DAG operand, int sign, bool returnOld, _ThreadLocalData *state) {
  if (!IsType(target, NAME) || !IsImmediate(operand)) return nullptr;
  if (target[0] & kNameThreadLocalBit) return nullptr;
  DAG old = DagOp(target, 1);
  if (old == nullptr || !IsImmediate(old)) return nullptr;
  DAG attributes = DagOp(target, 2);
  if (attributes != nullptr && attributes != EmptyExpseq && HasProtectedAttribute(target)) return nullptr;
  if (!IsKnownPlainName(target)) {
    if (IsSpecialTarget(target, state)) return nullptr;
    // Known plain from now on, as a store through the assignment core would
    // find it.
    if (!MultithreadedMode && IsPlainStoreName(target, state)) NoteKnownPlainName(target);
  }
  int64_t n = ImmediateValue(old) + sign * ImmediateValue(operand);
  if (!FitsImmediate(n)) return nullptr;
  DAG result = ImmediateInt(n);
  if (__builtin_expect(WatchList(state) != nullptr, 0)) NoteWatchedAssignment(target, result, state);
  DagOp(target, 1) = result;
  if (AssignmentDepth(state) < 4 * CurrentPrintlevel(state) + 6 && InterfaceShowResult() != 0)
    SendAssignmentResult(new3(DagTypeBits(ASSIGN), target, result), state);
  return returnOld ? old : result;
}

DAG IncrementAssign(DAG builtin, DAG args, int sign, bool returnOld, OperatorIndex oneArgName,
                    OperatorIndex opName, _ThreadLocalData *state) {
  (void)builtin;
  CheckArgumentCount(args, opName, 1, 2);
  DAG target = EvalLeftHandSide(Argument(args, 1), state);
  bool oneArgument = ArgumentCount(args) == 1;
  DAG operand = oneArgument ? ImmediateInt(1)
                : sign > 0  ? Evaluated(Argument(args, 2), state)
                            : EvaluatedSimplified(Argument(args, 2), state);
  if (DAG r = TryIncrementShortcut(target, operand, sign, returnOld && oneArgument, state)) return r;
  DAG c = CurrentValue(target, OperatorName(oneArgument ? oneArgName : opName), false, state);
  DAG r = Store(target, CombineSum(c, operand, sign, state), state);
  return returnOld && oneArgument ? c : r;
}

// The common form of the two-operand combinations: c first, then v.
template <class Combine>
DAG BinaryAssign(DAG args, OperatorIndex op, _ThreadLocalData *state, Combine combine) {
  CheckArgumentCount(args, op, 2, 2);
  DAG target = EvalLeftHandSide(Argument(args, 1), state);
  DAG c = CurrentValue(target, OperatorName(op), false, state);
  DAG v = EvaluatedSimplified(Argument(args, 2), state);
  return Store(target, combine(c, v), state);
}

DAG ApplyCall(DAG head, DAG c, DAG v, _ThreadLocalData *state) {
  return ApplyFunction(newFUNCTION(head, new3(DagTypeBits(EXPSEQ), c, v)), false, state);
}

DAG SetOperatorAssign(DAG args, OperatorIndex op, DAG function, _ThreadLocalData *state) {
  return BinaryAssign(args, op, state, [&](DAG c, DAG v) {
    if (IsObjectModule(c))
      if (DAG method = LookupModuleMember(c, OperatorName(op))) return CallProcedure2(method, c, v, state);
    return ApplyCall(function, c, v, state);
  });
}

// ---- x ,= v ----

bool IsOneDimensional(DAG r) { return RtableNumDims(r) == 1; }

void StoreAt(DAG rtable, int64_t position, DAG value) {
  AssignRtableIndexed(rtable, new2(DagTypeBits(EXPSEQ), NewInteger(position)), value);
}

// Appends one value to a one-dimensional rtable after position e; answers the new end.
int64_t AppendToRtable(DAG rtable, int64_t e, DAG value) {
  Word code = (Word)RtableDatatypeCodeOf(rtable);
  if (IsType(value, STRING) && code == kDatatypeInteger1) {
    int64_t len = (int64_t)strlen(DagText(value));
    const char *text = DagText(value);
    for (int64_t k = len; k >= 1; k--) StoreAt(rtable, e + k, ImmediateInt((int8_t)text[k - 1]));
    return e + len;
  }
  if (IsType(value, RTABLE) && code >= kDatatypeInteger1 && IsOneDimensional(value)) {
    int64_t m = RtableUpperBound(value, 1);
    for (int64_t k = m; k >= 1; k--)
      StoreAt(rtable, e + k, IndexRtable(value, new2(DagTypeBits(EXPSEQ), NewInteger(k))));
    return e + m;
  }
  StoreAt(rtable, e + 1, value);
  return e + 1;
}

template <class Each>
void ForEachAppended(DAG args, _ThreadLocalData *state, Each each) {
  for (Word i = 2; i <= ArgumentCount(args); i++) {
    DAG v = EvaluatedSimplified(Argument(args, i), state);
    if (IsType(v, EXPSEQ))
      for (Word k = 1; k < DagLength(v); k++) each(DagOp(v, k));
    else
      each(v);
  }
}

}  // namespace

DAG AddAssign(DAG builtin, DAG args, int returnOld, _ThreadLocalData *state) {
  return IncrementAssign(builtin, args, 1, returnOld != 0, kOpIncrement, returnOld ? kOpIncrement : kOpAddAssign,
                         state);
}

DAG SubtractAssign(DAG builtin, DAG args, int returnOld, _ThreadLocalData *state) {
  return IncrementAssign(builtin, args, -1, returnOld != 0, kOpDecrement,
                         returnOld ? kOpDecrement : kOpSubtractAssign, state);
}

DAG MultiplyAssign(DAG, DAG args, _ThreadLocalData *state) {
  return BinaryAssign(args, kOpMultiply, state, [state](DAG c, DAG v) {
    Word w[5] = {0, (Word)c, (Word)ImmediateInt(1), (Word)v, (Word)ImmediateInt(1)};
    return FinishFrameResult(CombineProductFactors(FrameNode(w, PROD), state), state);
  });
}

DAG DivideAssign(DAG, DAG args, _ThreadLocalData *state) {
  return BinaryAssign(args, kOpDivide, state, [state](DAG c, DAG v) {
    Word w[5] = {0, (Word)c, (Word)ImmediateInt(1), (Word)v, (Word)ImmediateInt(-1)};
    return FinishFrameResult(CombineProductFactors(FrameNode(w, PROD), state), state);
  });
}

DAG PowerAssign(DAG, DAG args, _ThreadLocalData *state) {
  return BinaryAssign(args, kOpPower, state, [state](DAG c, DAG v) {
    Word w[3] = {0, (Word)c, (Word)v};
    return FinishFrameResult(CombinePower(FrameNode(w, POWER), state), state);
  });
}

DAG DotAssign(DAG, DAG args, _ThreadLocalData *state) {
  return BinaryAssign(args, kOpDot, state, [state](DAG c, DAG v) { return ApplyCall(AssignNames().dot, c, v, state); });
}

DAG ModAssign(DAG, DAG args, _ThreadLocalData *state) {
  return BinaryAssign(args, kOpMod, state, [state](DAG c, DAG v) { return ApplyCall(AssignNames().mod, c, v, state); });
}

DAG ConcatAssign(DAG, DAG args, _ThreadLocalData *state) {
  CheckArgumentCount(args, kOpConcat, 2, 2);
  DAG target = EvalLeftHandSide(Argument(args, 1), state);
  DAG c = CurrentValue(target, OperatorName(kOpConcat), IsType(ReadableTarget(target), NAME), state);
  DAG v = EvaluatedSimplified(Argument(args, 2), state);
  Word w[3] = {0, (Word)c, (Word)v};
  DAG r = FinishFrameResult(Evaluated(FrameNode(w, CATENATE), state), state);
  return Store(target, r, state);
}

// `and=` and `or=` mirror each other: a current value equal to the absorbing
// truth value (false for and, true for or) or a right side equal to the
// identity leaves the target as it is, without evaluating the right side in
// the first case.
static DAG AndOrAssign(DAG args, OperatorIndex code, DagTypeId type, bool absorbingIsFalse, _ThreadLocalData *state) {
  const AssignmentNameSet &n = AssignNames();
  DAG absorbing = absorbingIsFalse ? n.falseName : n.trueName;
  DAG identity = absorbingIsFalse ? n.trueName : n.falseName;
  CheckArgumentCount(args, code, 2, 2);
  DAG target = EvalLeftHandSide(Argument(args, 1), state);
  DAG c = CurrentValue(target, OperatorName(code), false, state);
  if (c == absorbing) {
    ReportChangeless(target, c, state);
    return c;
  }
  DAG v = EvaluatedSimplified(Argument(args, 2), state);
  if (v == identity) {
    ReportChangeless(target, c, state);
    return c;
  }
  DAG r = (c == identity && v == absorbing) ? absorbing : CombineBoolean(type, c, v, state);
  return Store(target, r, state);
}

DAG AndAssign(DAG, DAG args, _ThreadLocalData *state) { return AndOrAssign(args, kOpAnd, AND, true, state); }

DAG OrAssign(DAG, DAG args, _ThreadLocalData *state) { return AndOrAssign(args, kOpOr, OR, false, state); }

DAG XorAssign(DAG, DAG args, _ThreadLocalData *state) {
  const AssignmentNameSet &n = AssignNames();
  CheckArgumentCount(args, kOpXor, 2, 2);
  DAG target = EvalLeftHandSide(Argument(args, 1), state);
  DAG c = CurrentValue(target, OperatorName(kOpXor), false, state);
  DAG v = EvaluatedSimplified(Argument(args, 2), state);
  if (v == n.falseName) {
    ReportChangeless(target, c, state);
    return c;
  }
  DAG r = c == n.falseName ? v : CombineBoolean(XOR, c, v, state);
  return Store(target, r, state);
}

DAG ImpliesAssign(DAG, DAG args, _ThreadLocalData *state) {
  const AssignmentNameSet &n = AssignNames();
  return BinaryAssign(args, kOpImplies, state, [&](DAG c, DAG v) {
    if (c == n.trueName || v == n.trueName) return v;
    return CombineBoolean(IMPLIES, c, v, state);
  });
}

DAG UnionAssign(DAG, DAG args, _ThreadLocalData *state) {
  return SetOperatorAssign(args, kOpUnion, AssignNames().unionName, state);
}
DAG IntersectAssign(DAG, DAG args, _ThreadLocalData *state) {
  return SetOperatorAssign(args, kOpIntersect, AssignNames().intersect, state);
}
DAG MinusAssign(DAG, DAG args, _ThreadLocalData *state) {
  return SetOperatorAssign(args, kOpMinus, AssignNames().minus, state);
}

DAG AppendAssign(DAG, DAG args, _ThreadLocalData *state) {
  CheckArgumentCount(args, kOpAppend, 2, -1);
  DAG target = EvalLeftHandSide(Argument(args, 1), state);
  DAG c = CurrentValue(target, OperatorName(kOpAppend), true, state);
  if (IsType(c, RTABLE) && IsOneDimensional(c)) {
    // The end is the extent: the stored-element count of sparse storage
    // counts entries or capacity, not places.
    ForEachAppended(args, state, [&](DAG v) { AppendToRtable(c, RtableExtent(c, 1), v); });
    ReportElementStore(target, c, state);
    return c;
  }
  if (IsObjectModule(c)) {
    if (DAG method = LookupModuleMember(c, OperatorName(kOpAppend))) {
      DAG object = c;
      ForEachAppended(args, state, [&](DAG v) { c = CallProcedure2(method, c, v, state); });
      if (c != object) return Store(target, c, state);
      ReportElementStore(target, c, state);
      return c;
    }
  }
  if (c == ReadableTarget(target)) KernelException(kMsgRecursiveOperator);
  for (Word i = 2; i <= ArgumentCount(args); i++) c = JoinExpseqs(c, EvaluatedSimplified(Argument(args, i), state));
  if (IsType(c, EXPSEQ) && DagLength(c) == 2) c = DagOp(c, 1);
  return Store(target, Simplify(c, 1, state), state);
}

DAG EvalOperatorAssignment(int code, DAG builtin, DAG args, _ThreadLocalData *state) {
  switch (code) {
    case 203: return AndAssign(builtin, args, state);
    case 204: return AppendAssign(builtin, args, state);
    case 206: return ConcatAssign(builtin, args, state);
    case 207: return DivideAssign(builtin, args, state);
    case 208: return DotAssign(builtin, args, state);
    case 212: return ImpliesAssign(builtin, args, state);
    case 213: return IntersectAssign(builtin, args, state);
    case 217: return MinusAssign(builtin, args, state);
    case 218: return ModAssign(builtin, args, state);
    case 219: return MultiplyAssign(builtin, args, state);
    case 220: return OrAssign(builtin, args, state);
    case 221: return AddAssign(builtin, args, 1, state);
    case 222: return SubtractAssign(builtin, args, 1, state);
    case 223: return PowerAssign(builtin, args, state);
    case 224: return AddAssign(builtin, args, 0, state);
    case 225: return SubtractAssign(builtin, args, 0, state);
    case 227: return UnionAssign(builtin, args, state);
    case 228: return XorAssign(builtin, args, state);
    default: return nullptr;
  }
}

bool IsOperatorAssignmentCall(DAG x) {
  if (!IsType(x, FUNCTION)) return false;
  DAG head = DagOp(x, 1);
  if (!IsType(head, NAME)) return false;
  for (DAG name : AssignNames().operatorAssignNames)
    if (head == name) return true;
  return false;
}
