// Private to the assignment, boolean and equality files: the names they
// compare by address, name values and protection, the kernel options they
// read, the display bound, and the element-store branches of AssignValue.
#pragma once

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "store/dag.h"

// Names compared by address, installed again whenever the name table is new
// (a restart rebuilds it).
struct AssignmentNameSet {
  DAG protectedName, modulename, libname, seed, lasterror, lastexception, lasterrorlocus, readlib;
  DAG RandomTools, MersenneTwister, SetState, stateName;
  DAG trueName, falseName, FAIL, infinity, undefined, NULLName, function, thisproc, cat, dot;
  DAG indexOperator, ModuleApply, unapply, fcnIdx, DEBUGWATCH, remember, BlockCopy, ArrayTools;
  DAG in, unionName, intersect, minus, SetOf, emptyMarker, concatOperator, mod, member, interfaceResult;
  DAG andName, orName, xorName, impliesName, notName, equals, notEquals, less, lessEqual, typeColons;
  DAG operatorAssignNames[18];
};
const AssignmentNameSet &AssignNames();

// Word i of a PROC, or null when the node is shorter.
inline DAG ProcedureWord(DAG p, Word i) { return DagLength(p) > i ? DagOp(p, i) : nullptr; }
// Two parameter sequences declare the same kinds: equal lengths, the same node
// type at each position, and the same type node for typed parameters.
inline bool SameParameterKinds(DAG pa, DAG pb) {
  if (pa == pb) return true;
  if (!IsNode(pa) || !IsNode(pb) || DagLength(pa) != DagLength(pb)) return false;
  for (Word i = 1; i < DagLength(pa); i++) {
    DAG x = DagOp(pa, i), y = DagOp(pb, i);
    if (DagType(x) != DagType(y)) return false;
    if (IsType(x, DCOLON) && DagOp(x, 2) != DagOp(y, 2)) return false;
  }
  return true;
}

// A NAME's value by the thread rule (the thread's own value under bit 42).
inline DAG ValueOfName(DAG name) {
  return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : SharedNameValue(name);
}
// A name's attributes are protected: the name `protected`, or a sequence holding it.
bool HasProtectedAttribute(DAG name);
// The short protected message applies: an attribute modulename = M.
bool HasModulenameAttribute(DAG name);
// A special name (its slot's entry in the thread's table) or an "_Env" name.
bool IsSpecialTarget(DAG name, _ThreadLocalData *state);

// The top `bits` bits of a name's address mixed (Fibonacci hashing): names
// made one after another (a loop's counter and the global its body assigns)
// seldom share a slot of a small table indexed by it.
template <unsigned bits>
[[gnu::always_inline]] inline Word NameAddressSlot(DAG name) {
  return Word(((Word)name >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - bits);
}

// The names whose store found them plain lately: neither special nor an
// environment name nor one of the names whose store means more (libname,
// _seed, the error cells). Set and read in single-threaded mode only; all
// three are fixed for a name. Word 0 holds the last one found; the others
// are a name's slot by its address (a loop's body may store a few globals in
// turn). A name found in its slot becomes the last one found.
constexpr Word kKnownPlainSlots = 5;
extern DAG KnownPlainNames[kKnownPlainSlots];
[[gnu::always_inline]] inline DAG &KnownPlainSlot(DAG name) { return KnownPlainNames[1 + NameAddressSlot<2>(name)]; }
[[gnu::always_inline]] inline bool IsKnownPlainName(DAG name) {
  if (MultithreadedMode) return false;
  if (__builtin_expect(KnownPlainNames[0] == name, 1)) return true;
  if (KnownPlainSlot(name) != name) return false;
  KnownPlainNames[0] = name;
  return true;
}
// Called in single-threaded mode only, for a name found plain.
[[gnu::always_inline]] inline void NoteKnownPlainName(DAG name) { KnownPlainNames[0] = KnownPlainSlot(name) = name; }

// Kernel options (read without the options lock: each is one aligned word).
inline int64_t AssignAssertLevel() { return KernelOptions.assertlevel; }
bool TraceIncidentalAssignOption();
bool TraceShowSpecAssignOption();
int64_t MaxListAssignOption();

// The nesting depth of the current CatchFrame and the printlevel of the
// current activation (inline: every assignment reads them).
inline int32_t &AssignmentDepth(_ThreadLocalData *state) { return state->currentCatchFrame->depth; }
inline int32_t CurrentPrintlevel(_ThreadLocalData *state) { return ExecutingActivation(state)->printlevel; }
// True when no procedure is running (the assignment is made at top level).
[[gnu::always_inline]] inline bool AtTopLevel(_ThreadLocalData *state) {
  ActivationRecord *a = ExecutingActivation(state);
  return a == &state->baseActivation || a->thisproc == nullptr || a->thisproc == EmptyExpseq;
}
// The debugger's watch list: the thread's watchTable.
inline DAG WatchList(_ThreadLocalData *state) { return state->watchTable; }
// A watch can concern an assignment to name: the name stands in the list
// itself, or the list holds [procedure, name] pairs, matched by text. A list
// of other globals only leaves every other store on its quick path.
inline bool WatchConcerns(DAG name, _ThreadLocalData *state) {
  DAG watch = WatchList(state);
  if (__builtin_expect(watch == nullptr, 1)) return false;
  for (Word i = 1; i < DagLength(watch); i++) {
    DAG entry = DagOp(watch, i);
    if (entry == name || IsType(entry, LIST)) return true;
  }
  return false;
}

// The names the top-level table recorded lately (single-threaded mode only),
// by address; a restart and a prune of the table forget them all.
constexpr Word kRecentRecordedSlots = 16;
extern DAG RecentRecordedNames[kRecentRecordedSlots];
// A name's slot among them.
[[gnu::always_inline]] inline Word RecentRecordedSlot(DAG name) { return NameAddressSlot<4>(name); }
static_assert(kRecentRecordedSlots == 16, "RecentRecordedSlot answers four bits");
// RecordTopLevelAssignment, a name recorded lately answered without the call;
// recent is the name's slot among them.
[[gnu::always_inline]] inline void NoteTopLevelAssignmentAt(DAG name, DAG *recent) {
  if (!MultithreadedMode && *recent == name) return;
  RecordTopLevelAssignment(name);
}
[[gnu::always_inline]] inline void NoteTopLevelAssignment(DAG name) {
  NoteTopLevelAssignmentAt(name, &RecentRecordedNames[RecentRecordedSlot(name)]);
}

// A word-sized integer stored into a frame's own local that is no
// environment name (or into an ordinary global for which IsPlainStoreName
// holds), as its assignment without evaluation and without display stores it
// when nothing else applies: no library definition to complete (the
// old value no module), no watch list, no attributes, a plain word to write
// (not thread-local, no address lock). False, with nothing done, when the
// general assignment must decide. recent is the name's slot among the names
// recorded lately when AtTopLevel(state) holds, null otherwise: a loop asks
// once, its passes all run in one activation.
[[gnu::always_inline]] inline bool StoreWordInFrameLocal(DAG name, DAG value, DAG *recent, _ThreadLocalData *state) {
  DAG old = DagOp(name, 1), attributes = DagOp(name, 2);
  if ((name[0] & (kNameNotLookedUpBit | kNameThreadLocalBit)) || (old != nullptr && !IsImmediate(old)) ||
      !IsImmediate(value) || WatchConcerns(name, state) || (attributes != nullptr && attributes != EmptyExpseq) ||
      (MultithreadedMode && IsSimplified(name)))
    return false;
  DagOp(name, 1) = value;
  if (recent != nullptr) NoteTopLevelAssignmentAt(name, recent);
  return true;
}

// The common ending of every store: shown, and the target answered.
DAG FinishAssignment(DAG target, DAG value, Word flags, _ThreadLocalData *state);
[[gnu::always_inline]] inline DAG FinishAssignmentHere(DAG target, DAG value, Word flags, _ThreadLocalData *state) {
  // The display bound is tested here first: inside procedures it is almost
  // never met.
  if ((flags & kAssignShowValue) && AssignmentDepth(state) < 4 * CurrentPrintlevel(state) + 6)
    ShowAssignmentResult(target, value, flags, 0, state, nullptr);
  return target;
}

// The NAME of a frame's own local, or null when the frame holds it otherwise.
inline DAG FrameLocalName(DAG local, ActivationRecord *a) {
  DAG locals = a->locals;
  Word i = local[1];
  if (!IsNode(locals) || i - 1 >= DagLength(locals) - 1) return nullptr;
  DAG name = DagOp(locals, i);
  return IsNode(name) && HeaderType(name[0]) == NAME ? name : nullptr;
}

// A word sum (s := s + i in a loop) assigned to a frame's own local holding
// a word or nothing, as the general assignment does it when nothing else
// applies: no declared type kept (assertlevel 2), no library definition to
// complete, no evaluator hook, no watch list, neither an environment name nor
// attributes, a plain word to write. The tests read only, as the quick sum
// does, so when one fails (false, nothing done) the general way starts afresh.
[[gnu::always_inline]] inline bool AssignWordSumToFrameLocal(DAG local, DAG *valueSlot, Word flags,
                                                             _ThreadLocalData *state) {
  DAG v = *valueSlot;
  if (!IsType(v, SUM) || AssignAssertLevel() == 2) return false;
  ActivationRecord *a = QuickFrameActivation(state);
  DAG name = FrameLocalName(local, a), sum;
  if (name == nullptr) return false;
  DAG old = DagOp(name, 1), attributes = DagOp(name, 2);
  if ((name[0] & (kNameNotLookedUpBit | kNameThreadLocalBit)) || (old != nullptr && !IsImmediate(old)) ||
      (attributes != nullptr && attributes != EmptyExpseq) ||
      ((flags & kAssignUseEvaluatorHook) && state->EvaluatorHookActive) || WatchConcerns(name, state) ||
      IsEnvironmentName(name) || (MultithreadedMode && IsSimplified(name)) || !QuickWordSumIn(v, a, &sum))
    return false;
  DagOp(name, 1) = sum;
  *valueSlot = sum;
  if (AtTopLevel(state)) NoteTopLevelAssignment(name);
  FinishAssignmentHere(name, sum, flags, state);
  return true;
}

// A statement's value into the history of its activation (ans, and %, %%,
// %%% unless the value is the empty sequence). A caller that knows the value
// is a list (no sequence) says so, and the test is left out.
template <bool KnownList = false>
[[gnu::always_inline]] inline void ShiftValueHistory(ActivationRecord *a, DAG value) {
  a->ans = value;
  // The empty sequence: a node's header saying EXPSEQ of length 1.
  if (!KnownList && !IsImmediate(value) && value != nullptr &&
      (value[0] & (kTypeMask | kLengthMask)) == (DagTypeBits(EXPSEQ) | 1))
    return;
  a->percent3 = a->percent2;
  a->percent2 = a->percent1;
  a->percent1 = value;
}

// The assignment statement with a name on the left (a global at top level):
// a name is its own target, so the statement goes to the name's assignment
// with evaluation, without the target's evaluation and the dispatch on its
// type; the value stored is the statement's.
StatementResult *ExecuteNameAssignment(StatementResult *result, DAG statement, int flags, _ThreadLocalData *state);

// How a name's assignment evaluates the value written: a sum by the sum
// evaluator, a call expecting one result, anything else by eval. A loop's
// plan tells a list display apart (kList, evaluated as anything else but in
// the loop's own pass).
enum class AssignedValueKind : uint8_t { kSum, kCall, kOther, kList };
[[gnu::always_inline]] inline AssignedValueKind KindOfAssignedValue(DAG v) {
  if (IsType(v, SUM)) return AssignedValueKind::kSum;
  return IsType(v, FUNCTION) ? AssignedValueKind::kCall : AssignedValueKind::kOther;
}

// A loop's body known to assign a name at top level, with what stays the
// same on every pass (all of them run in the loop's activation): the
// activation, the name's slot among the names recorded lately, the flags the
// body runs with, and the kind of the value written.
// A list display is planned as such (kList) only when the flags route no
// value through the evaluator hook and the loop's frame is below the
// evaluator's quick stack bound, with the stack limit of then: the passes,
// all at that depth, skip the stack test while the limit stays.
struct GlobalAssignmentPlan {
  DAG statement;
  ActivationRecord *activation;
  DAG *recent;
  int64_t stackLimit;
  int flags;
  AssignedValueKind kind;
};
GlobalAssignmentPlan PlanGlobalAssignment(DAG statement, int flags, _ThreadLocalData *state);
// ExecuteStatement for the body of such a plan.
StatementResult *ExecuteGlobalAssignment(StatementResult *result, const GlobalAssignmentPlan &plan,
                                         _ThreadLocalData *state);
// ExecuteNameAssignment for it, after the statement prologue.
StatementResult *ExecutePlannedNameAssignment(StatementResult *result, const GlobalAssignmentPlan &plan,
                                              _ThreadLocalData *state);

// A list or set of immediates without attributes (a row of numbers built in
// a loop): a node that holds no other node, so no target. Inline: it is asked
// of every value assigned at top level.
[[gnu::always_inline]] inline bool IsListNodeOfWords(DAG v) {
  Word shape = v[0] & (kTypeMask | kLengthMask);
  if (shape != (DagTypeBits(LIST) | 2) && shape != (DagTypeBits(SET) | 2)) return false;
  // The first operand of a list or set is a node, its element sequence.
  DAG elements = DagOp(v, 1);
  if (HeaderType(elements[0]) != EXPSEQ) return false;
  // Every element's low bit set: all of them immediates. The last one
  // first, then two at a time from the first. The empty sequence's last word
  // is its header, whose low bit is that of its length, 1: no element is
  // other than a word.
  Word n = DagLength(elements), all = elements[n - 1];
  for (Word i = 1; i + 1 < n; i += 2) all &= elements[i] & elements[i + 1];
  return (all & 1) != 0;
}

// The library has nothing to complete for the name before its assignment:
// it was looked up, is not thread-local, and holds no module still loading.
[[gnu::always_inline]] inline bool NameIsComplete(DAG name) {
  if (name[0] & (kNameNotLookedUpBit | kNameThreadLocalBit)) return false;
  DAG old = SharedNameValue(name);
  return !IsNode(old) || HeaderType(old[0]) != MODULE || !(old[0] & HeaderBit(43));
}

// A name's assignment once its value is known, in general: the watch list,
// the store by the name's kind, the top-level record and the display.
DAG StoreEvaluatedName(DAG name, DAG *valueSlot, Word flags, _ThreadLocalData *state);

// The end of the assignment statement with a name on the left, once the
// value is known: a name found plain lately, without attributes and with no
// watch list, is stored in place; anything else takes the general store. The
// activation and the name's slot among the names recorded lately (null away
// from top level) come from the plan when a loop made one, and are found
// after the store otherwise. Then the history and the statement's result.
// KnownList: the value is a list node (the simplified list of a loop's list
// display), so neither the name itself nor the empty sequence.
template <bool Planned, bool KnownList = false>
[[gnu::always_inline]] inline StatementResult *StoreNameStatementValue(StatementResult *result, DAG name, DAG value,
                                                                       int flags, const GlobalAssignmentPlan *plan,
                                                                       _ThreadLocalData *state) {
  DAG attributes = DagOp(name, 2);
  ActivationRecord *a;
  if (__builtin_expect(!WatchConcerns(name, state) && (attributes == nullptr || attributes == EmptyExpseq) &&
                           !(name[0] & (kNameNotLookedUpBit | kNameThreadLocalBit)) && IsKnownPlainName(name),
                       1)) {
    DagOp(name, 1) = !KnownList && value == name ? nullptr : value;
    DAG *recent;
    if (Planned) {
      a = plan->activation;
      recent = plan->recent;
    } else {
      a = ExecutingActivation(state);
      recent = AtTopLevel(state) ? &RecentRecordedNames[RecentRecordedSlot(name)] : nullptr;
    }
    // Known plain: one kernel thread runs.
    if (recent != nullptr && *recent != name) RecordTopLevelAssignment(name);
    FinishAssignmentHere(name, value, Word(flags), state);
    if (flags & kAssignKeepHistory) ShiftValueHistory<KnownList>(a, value);
  } else {
    // The general store may change the value (libname's, for one).
    StoreEvaluatedName(name, &value, Word(flags), state);
    a = ExecutingActivation(state);
    if (flags & kAssignKeepHistory) ShiftValueHistory(a, value);
  }
  result->code = kResultValue;
  result->value = value;
  return result;
}

// The planned assignment once eval has given its value, for a value written
// that is neither a sum nor a call: the value simplified and checked, then
// stored.
StatementResult *FinishPlannedNameAssignment(StatementResult *result, const GlobalAssignmentPlan &plan, DAG value,
                                             _ThreadLocalData *state);

// ExecuteGlobalAssignment for a plan of a list display (kind kList), with
// its commonest pass written out in the loop's own frame: an idle prologue,
// nothing for the library to complete (the plan's flags route nothing
// through the evaluator hook), and a value that evaluates to a list of words. The tests before the value's evaluation
// only read, so anything else goes to the general executor from the start.
[[gnu::always_inline]] inline StatementResult *RunListAssignmentPass(StatementResult *result,
                                                                     const GlobalAssignmentPlan &plan,
                                                                     _ThreadLocalData *state) {
  DAG statement = plan.statement, name = DagOp(statement, 1);
  if (__builtin_expect(!PrologueIdle(CurrentDepth(state), state) || !NameIsComplete(name), 0))
    return ExecuteGlobalAssignment(result, plan, state);
  plan.activation->statement = statement;
  state->ErrorAsResult = 0;
  state->ExpectedResultCount = 0;
  // The list's evaluation as eval's dispatch does it: a list marked as
  // an overload is its own value.
  DAG value = DagOp(statement, 2);
  if (!(value[0] & kOverloadListBit)) {
    if (__builtin_expect(StackLimit != plan.stackLimit, 0)) GuardEvalDepth(state);
    value = EvalListOrSet(value, state);
  }
  if (__builtin_expect(!IsNode(value) || !IsListNodeOfWords(value), 0))
    return FinishPlannedNameAssignment(result, plan, value, state);
  // Its simplified form is a list again.
  value = SimplifyNewListOfWords(value, state);
  return StoreNameStatementValue<true, true>(result, name, value, plan.flags, &plan, state);
}

// The element-store branches of AssignValue (TABLEREF and FUNCTION targets).
DAG AssignIndexedTarget(DAG *target, DAG *value, int evaluate, Word flags, _ThreadLocalData *state);
DAG AssignFunctionTarget(DAG *target, DAG *value, int evaluate, Word flags, _ThreadLocalData *state);

// B[i, j] := v and W(k) := v with B or W a global, plain local or bound
// parameter holding dense rtable data and every index a word: the base and
// the indices as the general target's evaluation reads them (changing
// nothing), false when the general path must take the statement.
struct QuickRtableTarget {
  DAG rtable, head;
  DAG words[3];
  int count;
};
bool ResolveQuickRtableTarget(DAG left, QuickRtableTarget *target, _ThreadLocalData *state);
// The word x evaluates to when reading it is all its evaluation does (an
// immediate, a global, plain local or bound parameter holding one, a quick
// word sum); null otherwise, nothing changed.
DAG QuickWordValue(DAG x, _ThreadLocalData *state);
// The whole statement left := *value through such a target, as the general
// assignment does it but without building the target: false (nothing
// evaluated) when it does not apply; on true *value is the statement's value.
bool QuickAssignRtableElement(DAG left, DAG *value, Word flags, _ThreadLocalData *state);

// Raises the CatchFrame depth to at least 10 for a kernel-made assignment and
// puts it back on a normal return.
class IncidentalDepth {
 public:
  explicit IncidentalDepth(_ThreadLocalData *state);
  void Restore();
 private:
  _ThreadLocalData *state_;
  int32_t saved_;
};
