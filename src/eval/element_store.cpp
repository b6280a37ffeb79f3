// The element stores of assignment: T[i] := v into tables, lists, rtables,
// modules and objects, and f(args) := v into remember tables or, for an
// rtable head, through parenthesised indexing; and the remember procedure an
// unassigned f becomes.
#include "builtins/builtins.h"
#include "eval/assignment_internal.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

const char kMsgProtectedTable[] =
    "attempting to assign to array/table `%1` which is protected.  Try declaring `local %2`; see ?protect for "
    "details.";
const char kMsgZppolyIndex[] = "cannot assign to a zppoly index";
const char kMsgInvalidTableReference[] = "invalid left hand side of table reference";
const char kMsgSequenceIntoList[] = "expression sequences cannot be assigned to lists";
const char kMsgLongList[] = "assigning to a long list, please use Arrays";
const char kMsgListBounds[] = "out of bound assignment to a list";
const char kMsgInvalidSubscript[] = "invalid subscript on left hand side of assignment";
const char kMsgRecursive[] = "recursive assignment";
const char kMsgRtableUnassign[] = "%1 elements cannot be unassigned";
const char kMsgModuleIndex[] = "index must evaluate to a name when indexing a module";
const char kMsgNotAppliable[] = "cannot assign to remember table of non-appliable module";
const char kMsgDotConcatenation[] =
    "invalid left hand side in assignment (note that the concatenation operator is now || instead of .)";
// The operator name under which element stores and appends are shown.
const char kElementStoreOperator[] = "&[]=";

// max_list_assign at its default: a refused store is then an ordinary error.
constexpr int64_t kDefaultMaxListAssign = 100;

bool IsRecordModule(DAG m) { return (m[0] & (HeaderBit(41) | HeaderBit(42))) != 0; }

DAG SimplifiedValue(DAG x, _ThreadLocalData *state) { return Simplify(eval(x, nullptr, state), 1, state); }

DAG AsSequence(DAG x) { return IsType(x, EXPSEQ) ? x : new2(DagTypeBits(EXPSEQ), x); }

// The key of a table entry: the index sequence, or its only element.
DAG TableKey(DAG index) { return IsType(index, EXPSEQ) && DagLength(index) == 2 ? DagOp(index, 1) : index; }

void DeleteTableKey(DAG table, DAG index, _ThreadLocalData *state) {
  DAG hash = DagOp(table, 3);
  // Keys are stored as their one simplified node.
  Word key = (Word)Simplify(TableKey(index), 1, state);
  AddressLockRegion lock(hash, state);
  TableDelete(hash, key);
}

DAG StoreIntoList(DAG base, DAG list, DAG index, DAG *valueSlot, Word flags, bool unassign,
                  _ThreadLocalData *state) {
  if (unassign) KernelException(kMsgInvalidTableReference);
  if (IsType(*valueSlot, EXPSEQ)) KernelException(kMsgSequenceIntoList);
  DAG i = AsSequence(SimplifiedValue(index, state));
  DAG elements = DagOp(list, 1);
  int64_t n = (int64_t)DagLength(elements) - 1;
  if (DagLength(i) == 2 && IsInteger(DagOp(i, 1))) {
    int64_t limit = MaxListAssignOption();
    if (n > limit) {
      if (limit < kDefaultMaxListAssign) state->ErrorKind = kErrorAssertion;
      KernelException(kMsgLongList);
    }
    int64_t k = IntegerValue(DagOp(i, 1));
    if (k < 0) k += n + 1;
    if (k < 1 || k > n) KernelException(kMsgListBounds);
    DAG copy = ShallowCopyDag(elements);
    DagOp(copy, (Word)k) = *valueSlot;
    DAG newList = Simplify(new2(DagTypeBits(LIST), copy), 1, state);
    return AssignValue(&base, &newList, 0, flags, state);
  }
  if (DagLength(i) == 2) KernelException(kMsgInvalidSubscript);
  DAG target = base;
  for (Word k = 1; k < DagLength(i); k++)
    target = new3(DagTypeBits(TABLEREF), target, new2(DagTypeBits(EXPSEQ), DagOp(i, k)));
  return AssignValue(&target, valueSlot, 0, flags, state);
}

DAG StoreIntoModule(DAG base, DAG module, DAG index, DAG target, DAG *valueSlot, Word flags,
                    _ThreadLocalData *state) {
  const AssignmentNameSet &names = AssignNames();
  DAG i = AsSequence(SimplifiedValue(index, state));
  if (IsObjectModule(module)) {
    if (DAG method = LookupModuleMember(module, names.indexOperator)) {
      DAG value = AsSequence(*valueSlot);
      ShowAssignmentResult(target, *valueSlot, flags, 0, state, nullptr);
      DAG args = new4(DagTypeBits(EXPSEQ), module, new2(DagTypeBits(LIST), i), new2(DagTypeBits(LIST), value));
      return CallProcedureSeq(method, args);
    }
  }
  if (DagLength(i) != 2 || !(IsType(DagOp(i, 1), NAME) || IsType(DagOp(i, 1), STRING)))
    KernelException(kMsgModuleIndex);
  DAG member = naminstall(DagText(DagOp(i, 1)));
  DAG newTarget = IsRecordModule(module) ? new3(DagTypeBits(MEMBER), base, member)
                                         : FetchRecordField(module, member, base, 0);
  return AssignValue(&newTarget, valueSlot, 0, flags, state);
}

// The base of T[i] resolved as far as the store needs it.
DAG ResolveStoreBase(DAG t, _ThreadLocalData *state) {
  if (!IsNode(t)) return t;
  DAG last = nullptr;
  switch (HeaderType(t[0])) {
    case NAME: {
      if (HasProtectedAttribute(t)) KernelException(kMsgProtectedTable, t, t);
      DAG b = EvalName(t, false, nullptr, state);
      if (b != t && (IsType(b, NAME) || IsType(b, TABLEREF) || IsType(b, FUNCTION))) b = eval(b, &last, state);
      return b;
    }
    case FUNCTION: return eval(t, &last, state);
    case TABLEREF: return ResolveIndexedBase(t, state);
    default: return t;
  }
}

DAG UnevaluatedProcnameBody(_ThreadLocalData *state) {
  DAG call = newFUNCTION(NewReference(PARAM, -2), new2(DagTypeBits(EXPSEQ), NewReference(PARAM, -1)));
  return Simplify(new2(DagTypeBits(UNEVAL), call), 1, state);
}

bool IsBuiltinProcedure(DAG p) {
  return BuiltinCodeOf(p) != 0 && DagLength(p) > 5 && DagOp(p, 5) == EmptyExpseq;
}

// A new remember procedure assigned to head; answers it.
DAG AssignRememberProcedure(DAG head, DAG procedure, Word flags, _ThreadLocalData *state) {
  DAG target = head;
  DAG p = procedure;
  AssignIncidentalValue(&target, &p, 0, flags, state);
  return p;
}

// ---- The block-copy fast path of A(r0..r1, c0..c1) := B[...] ----

const char kMsgIntegerIndex[] = "integer expected in Array index";
// Two dimensions of rectangular storage without indexing functions.
bool IsPlainMatrixStorage(DAG r) {
  return RtableNumDims(r) == 2 && !RtableHasIndexingFunctions(r) && RtableStorageCodeOf(r) == RTABLE_RECT;
}

bool IsTwoRanges(DAG s) {
  return IsType(s, EXPSEQ) && DagLength(s) == 3 && IsType(DagOp(s, 1), RANGE) && IsType(DagOp(s, 2), RANGE);
}

// A block's 1-based positions {r0, r1, c0, c1}; false when a position lies
// beyond the rtable (the general store then takes over).
bool BlockPositions(DAG rtable, DAG ranges, bool ownIndices, int64_t p[4]) {
  for (Word d = 0; d < 2; d++) {
    int64_t lo = RtableLowerBound(rtable, (int)d + 1), hi = RtableUpperBound(rtable, (int)d + 1);
    int64_t size = hi - lo + 1;
    DAG range = DagOp(ranges, d + 1);
    for (Word e = 0; e < 2; e++) {
      DAG end = DagOp(range, e + 1);
      int64_t v;
      if (end == EmptyExpseq || (IsType(end, EXPSEQ) && DagLength(end) == 1)) {
        v = e == 0 ? 1 : size;
      } else {
        if (!IsInteger(end)) KernelException(kMsgIntegerIndex);
        v = IntegerValue(end);
        if (ownIndices) v -= lo - 1;
        if (v < 0) v += size + 1;
      }
      if (v < 1) KernelException(kMsgRtableIndexOutOfBounds);
      if (v > size) return false;
      p[2 * d + e] = v;
    }
  }
  return true;
}

// Offset, leading dimension and the two counts of a block, by storage order.
void BlockRequestPart(DAG rtable, const int64_t p[4], DAG out[5]) {
  bool cOrder = RtableIsCOrder(rtable);
  int64_t rows = RtableExtent(rtable, 1);
  int64_t columns = RtableExtent(rtable, 2);
  out[0] = rtable;
  if (!cOrder) {
    out[1] = Newint((p[0] - 1) + (p[2] - 1) * rows);
    out[2] = Newint(rows);
    out[3] = Newint(p[1] - p[0] + 1);
    out[4] = Newint(p[3] - p[2] + 1);
  } else {
    out[1] = Newint((p[2] - 1) + (p[0] - 1) * columns);
    out[2] = Newint(columns);
    out[3] = Newint(p[3] - p[2] + 1);
    out[4] = Newint(p[1] - p[0] + 1);
  }
}

// Answers null when the fast path does not apply.
DAG TryBlockCopy(DAG target, DAG h, DAG written, Word flags, _ThreadLocalData *state) {
  DAG args = DagOp(target, 2);
  if (!IsPlainMatrixStorage(h) || !IsTwoRanges(args)) return nullptr;
  if (!(IsType(written, FUNCTION) || IsType(written, TABLEREF)) || !IsTwoRanges(DagOp(written, 2))) return nullptr;
  DAG source = DagOp(written, 1);
  if (!IsType(source, RTABLE)) source = EvaluateAssignedValue(target, source, flags, state);
  if (!IsType(source, RTABLE) || !IsPlainMatrixStorage(source)) return nullptr;
  if (RtableIsCOrder(source) != RtableIsCOrder(h)) return nullptr;
  DAG sourceRanges = EvaluateAssignedValue(EmptyExpseq, DagOp(written, 2), flags, state);
  if (!IsTwoRanges(sourceRanges)) return nullptr;
  int64_t ps[4], pt[4];
  if (!BlockPositions(source, sourceRanges, IsType(written, TABLEREF), ps)) return nullptr;
  if (!BlockPositions(h, args, false, pt)) return nullptr;
  if (ps[1] - ps[0] != pt[1] - pt[0] || ps[3] - ps[2] != pt[3] - pt[2]) return nullptr;
  ShowAssignmentResult(target, written, flags, 0, state, nullptr);
  DAG parts[10];
  BlockRequestPart(source, ps, parts);
  BlockRequestPart(h, pt, parts + 5);
  DAG request = newl2(11, DagTypeBits(EXPSEQ));
  for (int i = 0; i < 10; i++) DagOp(request, i + 1) = parts[i];
  const AssignmentNameSet &names = AssignNames();
  DAG blockCopy = new3(DagTypeBits(MEMBER), names.ArrayTools, names.BlockCopy);
  return ApplyFunction(newFUNCTION(blockCopy, request), false, state);
}

// target is the assignment's own target f(args): a value identical to it
// asks for an unassignment.
DAG StoreRtableCall(DAG target, DAG h, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  DAG f = DagOp(target, 1), args = DagOp(target, 2);
  if (DAG copied = TryBlockCopy(target, h, *valueSlot, flags, state)) return copied;
  if (evaluate) *valueSlot = EvaluateAssignedValue(target, *valueSlot, flags, state);
  if (*valueSlot == target) KernelException(kMsgRtableUnassign, GetRtableSubtypeName(h, 0));
  AssignRtableIndexed(h, args, *valueSlot);
  *valueSlot = h;
  ShowAssignmentResult(f, h, flags, 0, state, kElementStoreOperator);
  return f;
}

}  // namespace

DAG MakeRememberProcedure(_ThreadLocalData *state) {
  DAG options = new2(DagTypeBits(EXPSEQ), AssignNames().remember);
  DAG optionWord = newBinary(2, 0);
  DAG p = new11(DagTypeBits(PROC), EmptyExpseq, EmptyExpseq, options, EmptyExpseq, UnevaluatedProcnameBody(state),
                EmptyExpseq, EmptyExpseq, EmptyExpseq, optionWord, EmptyExpseq);
  return Simplify(p, 1, state);
}

DAG AssignIndexedTarget(DAG *targetSlot, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  DAG target = *targetSlot;
  DAG t = DagOp(target, 1), index = DagOp(target, 2);
  // A member selection on a table (t:-x) arrives as the table indexed by the
  // quoted name, so that reading it evaluates the name once; the entry is
  // filed under the name itself, where that reading finds it.
  if (IsType(t, TABLE) && IsType(index, EXPSEQ) && DagLength(index) == 2 && IsType(DagOp(index, 1), UNEVAL))
    index = new2(DagTypeBits(EXPSEQ), DagOp(DagOp(index, 1), 1));
  DAG b = ResolveStoreBase(t, state);
  if (evaluate) *valueSlot = EvaluateAssignedValue(target, *valueSlot, flags, state);
  bool unassign = *valueSlot == target;
  if (unassign && IsType(b, NAME) && ValueOfName(b) != nullptr) b = ValueOfName(b);
  DAG last = nullptr;
  switch (DagType(b)) {
    case NAME:
      if (unassign) {
        DAG table = NewTableOrArray(0, EmptyExpseq);
        AssignValue(&b, &table, 0, flags, state);
      } else {
        AssignTableReference(index, t, b, *valueSlot);
      }
      break;
    case ZPPOLY: KernelException(kMsgZppolyIndex);
    case MEMBER:
      if (unassign) {
        DAG v = eval(b, &last, state);
        if (!IsType(v, TABLE)) KernelException(kMsgInvalidTableReference);
        DeleteTableKey(v, index, state);
      } else {
        AssignTableReference(index, t, b, *valueSlot);
      }
      break;
    case LIST: return StoreIntoList(t, b, index, valueSlot, flags, unassign, state);
    case TABLE:
      if (unassign) {
        if (DagOp(b, 1) != nullptr)
          StoreThroughIndexingFunction(index, t, b);
        else
          DeleteTableKey(b, index, state);
      } else {
        if ((flags & kAssignTopLevel) && HasSubexprNoProcsQuotes(*valueSlot, b)) KernelException(kMsgRecursive);
        ApplyIndexingFunction(index, t, b, *valueSlot);
      }
      break;
    case RTABLE:
      if (unassign) KernelException(kMsgRtableUnassign, GetRtableSubtypeName(b, 0));
      AssignRtableRange(b, index, *valueSlot);
      break;
    case MODULE: return StoreIntoModule(t, b, index, target, valueSlot, flags, state);
    default:
      if (unassign) KernelException(kMsgInvalidTableReference);
      AssignTableReference(index, t, b, *valueSlot);
      break;
  }
  return FinishAssignment(target, *valueSlot, flags, state);
}

DAG AssignFunctionTarget(DAG *targetSlot, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  const AssignmentNameSet &names = AssignNames();
  DAG target = *targetSlot;
  DAG f = DagOp(target, 1), args = DagOp(target, 2);
  DAG last = nullptr;
  DAG h = eval(f, &last, state);
  if (last == names.dot) KernelException(kMsgDotConcatenation);
  if (!IsNode(h)) return FinishAssignment(target, *valueSlot, flags, state);
  DAG index = nullptr;
  if (IsType(h, TABLEREF) && IsType(DagOp(h, 1), NAME)) {
    DAG g = DagOp(h, 1);
    index = DagOp(h, 2);
    DAG gv = ValueOfName(g);
    h = IsType(gv, PROC) ? gv : g;
  }
  // The remember procedure goes to the head as evaluated: with f := 'g',
  // f(2) := 7 makes g the remember procedure, which f still names.
  if (IsType(h, NAME) || IsType(h, TABLEREF) || IsType(h, FUNCTION)) {
    h = AssignRememberProcedure(h, MakeRememberProcedure(state), flags, state);
  } else if (IsType(h, MODULE)) {
    DAG member = GetRecordMember(h, names.ModuleApply);
    if (member != nullptr) {
      h = IsType(member, NAME) ? ValueOfName(member) : member;
    } else {
      DAG m = LookupModuleMember(h, names.ModuleApply, 1);
      if (m == nullptr) KernelException(kMsgNotAppliable);
      DAG v = IsType(m, NAME) ? ValueOfName(m) : nullptr;
      DAG p = v == nullptr ? MakeRememberProcedure(state)
                           : eval(Simplify(newFUNCTION(names.unapply, new2(DagTypeBits(EXPSEQ), v)), 1, state),
                                  nullptr, state);
      h = AssignRememberProcedure(m, p, flags, state);
    }
  }
  if (IsType(h, PROC) && !IsBuiltinProcedure(h)) {
    if (evaluate) *valueSlot = EvaluateAssignedValue(target, *valueSlot, flags, state);
    DAG key = args;
    if (index != nullptr) {
      DAG indexCall = newFUNCTION(names.fcnIdx, AsSequence(index));
      key = Simplify(JoinExpseqs(new2(DagTypeBits(EXPSEQ), indexCall), AsSequence(args)), 1, state);
    }
    AddRemember(h, key, *valueSlot, -1);
    return FinishAssignment(target, *valueSlot, flags, state);
  }
  if (IsType(h, RTABLE)) return StoreRtableCall(target, h, valueSlot, evaluate, flags, state);
  return FinishAssignment(target, *valueSlot, flags, state);
}

// ---- Quick element stores ----

bool QuickAssignRtableElement(DAG left, DAG *valueSlot, Word flags, _ThreadLocalData *state) {
  // What the general path would show, check at top level or hand to the
  // evaluator hook needs its target.
  if ((flags & kAssignTopLevel) || ((flags & kAssignShowValue) && AssignmentDepthAllowsDisplay(0, state)) ||
      AssignAssertLevel() == 2 ||
      ((flags & kAssignUseEvaluatorHook) && state->EvaluatorHookActive))
    return false;
  QuickRtableTarget t;
  if (!ResolveQuickRtableTarget(left, &t, state)) return false;
  bool call = IsType(left, FUNCTION);
  DAG A = t.rtable;
  // A word value (W(n + 1) := n) is what its evaluation, simplification and
  // checks would make it.
  DAG v = QuickWordValue(*valueSlot, state);
  if (v == nullptr) v = EvaluateAssignedValue(nullptr, *valueSlot, flags, state);
  // The index sequence, made when something needs it (an append W(n + 1) := x does not).
  DAG index = nullptr;
  auto indexSequence = [&] {
    if (index == nullptr) {
      index = NewExpseqOf(Word(t.count));
      for (int k = 0; k < t.count; k++) DagOp(index, Word(k) + 1) = t.words[k];
    }
    return index;
  };
  // A value that is the target itself asks for an unassignment.
  if (IsNode(v) && IsType(v, call ? FUNCTION : TABLEREF) && DagOp(v, 1) == t.head) {
    DAG seq = Simplify(indexSequence(), 1, state);
    DAG target = Simplify(call ? newFUNCTION(t.head, seq) : new3(DagTypeBits(TABLEREF), t.head, seq), 1, state);
    if (v == target) KernelException(kMsgRtableUnassign, GetRtableSubtypeName(A, 0));
  }
  if (call) {
    if (t.count == 1)
      AssignRtableWordPlace(A, t.words[0], v);
    else
      AssignRtableIndexed(A, indexSequence(), v);
    *valueSlot = A;
  } else {
    int64_t indices[3];
    for (int k = 0; k < t.count; k++) indices[k] = ImmediateValue(t.words[k]);
    int64_t p = RtableIsReadOnly(A) ? -1 : RectRtablePosition(A, indices, t.count);
    if (p >= 0)
      StoreRtablePos(A, p, v);
    else if (RtableIsPlainRect(A) || !StoreRtableElementQuickly(A, t.words, t.count, v))
      AssignRtableRange(A, indexSequence(), v);
    *valueSlot = v;
  }
  // The value's evaluation may have raised printlevel: the general path
  // decides the display after the store, so it is decided again here.
  if (__builtin_expect((flags & kAssignShowValue) && AssignmentDepthAllowsDisplay(0, state), 0)) {
    if (call) {
      ShowAssignmentResult(t.head, A, flags, 0, state, kElementStoreOperator);
    } else {
      DAG target = new3(DagTypeBits(TABLEREF), t.head, Simplify(indexSequence(), 1, state));
      FinishAssignment(target, v, flags, state);
    }
  }
  return true;
}
