// The assignment core: AssignValue and its entries (assign, AssignStatementValue,
// AssignFromKernel, AssignIncidentalValue), the evaluation of the assigned
// value and of the target, and the stores into names, typed names, members and
// sequences of targets. Indexed and call targets are in element_store.cpp.
#include <cstring>

#include "builtins/builtins.h"
#include "eval/assignment_internal.h"
#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "interface/hostapi.h"
#include "library/library.h"
#include "modules/modules.h"
#include "simplify/simplify.h"

// Held as roots, so that each address stays its name's; a restart, which
// clears registered statics, forgets them.
DAG KnownPlainNames[kKnownPlainSlots];
KOVRA_STATIC_ROOT(KnownPlainNames);

namespace {

const char kMsgInvalidTarget[] = "invalid left hand side in assignment";
const char kMsgAmbiguous[] = "ambiguous multiple assignment";
const char kMsgRecursive[] = "recursive assignment";
const char kMsgAssertion[] = "assertion failed in assignment to %1, expected %2, got %3";
const char kMsgAssertionLoop[] = "assertion failed in assignment to loop variable %1, expected %2, got %3";
const char kMsgProtectedMember[] = "attempting to assign to `%1` which is protected";
const char kMsgProtected[] =
    "attempting to assign to `%1` which is protected.  Try declaring `local %2`; see ?protect for details.";
const char kMsgCannotAssign[] = "cannot assign to %1";
const char kMsgNoModule[] = "the module %1 was not found.";
const char kMsgNoSubmodule[] = "the sub-module %1 was not found.";
const char kMsgNoProcedure[] = "the procedure %1 was not found.";
const char kMsgSeedDeprecated[] =
    "the use of _seed is deprecated.  Please consider using one of the alternatives listed on the _seed help "
    "page.";

// The depth a kernel-made assignment runs at: the display bound at printlevel 1.
constexpr int32_t kIncidentalDepth = 10;

// Cleared after the first _seed warning of the process.
std::atomic<int> SeedWarningPending{1};

const char *const kOperatorAssignTexts[18] = {"+=", "++", "-=", "--", "*=", ".=", "/=", "mod=", "^=",
                                              ",=", "||=", "and=", "or=", "xor=", "implies=", "union=",
                                              "intersect=", "minus="};

AssignmentNameSet MakeNames() {
  AssignmentNameSet n;
  n.protectedName = naminstall("protected");
  n.modulename = naminstall("modulename");
  n.libname = naminstall("libname");
  n.seed = naminstall("_seed");
  n.lasterror = naminstall("lasterror");
  n.lastexception = naminstall("lastexception");
  n.lasterrorlocus = naminstall("lasterrorlocus");
  n.readlib = naminstall("readlib");
  n.RandomTools = naminstall("RandomTools");
  n.MersenneTwister = naminstall("MersenneTwister");
  n.SetState = naminstall("SetState");
  n.stateName = naminstall("state");
  n.trueName = naminstall("true");
  n.falseName = naminstall("false");
  n.FAIL = naminstall("FAIL");
  n.infinity = naminstall("infinity");
  n.undefined = naminstall("undefined");
  n.NULLName = naminstall("NULL");
  n.function = naminstall("function");
  n.thisproc = naminstall("thisproc");
  n.cat = naminstall("cat");
  n.dot = naminstall(".");
  n.indexOperator = naminstall("?[]");
  n.ModuleApply = naminstall("ModuleApply");
  n.unapply = naminstall("unapply");
  n.fcnIdx = naminstall("_FCN_IDX");
  n.DEBUGWATCH = naminstall("DEBUGWATCH");
  n.remember = naminstall("remember");
  n.BlockCopy = naminstall("BlockCopy");
  n.ArrayTools = naminstall("ArrayTools");
  n.in = naminstall("in");
  n.unionName = naminstall("union");
  n.intersect = naminstall("intersect");
  n.minus = naminstall("minus");
  n.SetOf = naminstall("SetOf");
  n.emptyMarker = naminstall(" $");
  n.concatOperator = naminstall("||");
  n.mod = naminstall("mod");
  n.member = naminstall("member");
  n.interfaceResult = naminstall("INTERFACE_RESULT");
  n.andName = naminstall("and");
  n.orName = naminstall("or");
  n.xorName = naminstall("xor");
  n.impliesName = naminstall("implies");
  n.notName = naminstall("not");
  n.equals = naminstall("=");
  n.notEquals = naminstall("<>");
  n.less = naminstall("<");
  n.lessEqual = naminstall("<=");
  n.typeColons = naminstall("::");
  for (int i = 0; i < 18; i++) n.operatorAssignNames[i] = naminstall(kOperatorAssignTexts[i]);
  return n;
}

// Library definitions load under their lock with collection suspended; the
// header bit is tested again once the lock is held, since another thread may
// have loaded the name meanwhile.
void LoadNameDefinition(DAG name, bool (*pending)(DAG), _ThreadLocalData *state) {
  if (!MultithreadedMode) {
    readstore(name, nullptr, state);
    return;
  }
  RunLocked<MutexRegion>(RepositoryLock, [&] {
    if (pending(name)) readstore(name, nullptr, state);
  });
}

inline bool NameNotLookedUp(DAG name) { return NameLookupPending(name); }
inline bool ModuleValueIncomplete(DAG name) {
  DAG v = ValueOfName(name);
  return IsType(v, MODULE) && (v[0] & HeaderBit(43)) != 0;
}

inline void CompleteLibraryName(DAG name, _ThreadLocalData *state) {
  if (NameNotLookedUp(name)) LoadNameDefinition(name, NameNotLookedUp, state);
  if (ModuleValueIncomplete(name)) LoadNameDefinition(name, ModuleValueIncomplete, state);
}

// Stores a plain name's value (null: unassigned). Global names are shared by
// every thread and change under their address lock. An assigned name counts
// as looked up in the library, also when the lookup before the store was
// passed over (the name being loaded by its own definition).
inline void StoreNameValue(DAG name, DAG value) {
  if (name[0] & kNameThreadLocalBit) {
    SetThreadLocalValue(name, value);
  } else if (MultithreadedMode && IsSimplified(name)) {
    AddressLockRegion lock(name, CurrentThreadState());
    PublishNameValue(name, value);
  } else {
    DagOp(name, 1) = value;
  }
  if (name[0] & kNameNotLookedUpBit) EndNameLookup(name);
}

// The error cells are names of the thread; clearing stores null.
void StoreErrorCell(DAG cell, DAG value) {
  if (cell == nullptr) return;
  StoreNameValue(cell, value);
}

DAG ErrorCellValue(DAG cell) { return cell == nullptr ? nullptr : ValueOfName(cell); }

// lastexception already holds the error v: its elements after the location
// are v's, one by one and by identity.
bool ExceptionHoldsError(DAG exception, DAG v) {
  if (!IsType(exception, EXPSEQ)) return false;
  Word n = DagLength(exception);
  if (!IsType(v, EXPSEQ)) return n == 3 && DagOp(exception, 2) == v;
  if (n != DagLength(v) + 1) return false;
  for (Word i = 1; i < DagLength(v); i++)
    if (DagOp(exception, i + 1) != DagOp(v, i)) return false;
  return true;
}

void AssignLastError(DAG value, bool unassign, _ThreadLocalData *state) {
  if (unassign) {
    StoreErrorCell(state->lasterrorName, nullptr);
    StoreErrorCell(state->lastexceptionName, nullptr);
    return;
  }
  StoreErrorCell(state->lasterrorName, value);
  if (ExceptionHoldsError(ErrorCellValue(state->lastexceptionName), value)) return;
  DAG object;
  if (IsType(value, EXPSEQ)) {
    Word n = DagLength(value);
    object = newl2(n + 1, DagTypeBits(EXPSEQ));
    DagOp(object, 1) = ImmediateInt(0);
    for (Word i = 1; i < n; i++) DagOp(object, i + 1) = DagOp(value, i);
  } else {
    object = new3(DagTypeBits(EXPSEQ), ImmediateInt(0), value);
  }
  StoreErrorCell(state->lastexceptionName, NormalizeErrorObject(object));
}

void AssignLastException(DAG value, bool unassign, _ThreadLocalData *state) {
  if (unassign) {
    StoreErrorCell(state->lastexceptionName, nullptr);
    StoreErrorCell(state->lasterrorName, nullptr);
    return;
  }
  StoreErrorCell(state->lastexceptionName, value);
  DAG error = value;
  if (IsType(value, EXPSEQ) && DagLength(value) >= 2) {
    Word n = DagLength(value);
    DAG rest = newl2(n - 1, DagTypeBits(EXPSEQ));
    for (Word i = 2; i < n; i++) DagOp(rest, i - 1) = DagOp(value, i);
    error = Simplify(rest, 1, state);
  }
  StoreErrorCell(state->lasterrorName, error);
}

// A NAME whose value is a module (or procedure) after the library lookup.
DAG RequireNameHolding(DAG found, DagTypeId type, const char *message) {
  if (!IsType(found, NAME) || !IsType(ValueOfName(found), type)) KernelException(message, found);
  return found;
}

// _seed receives no value: the library's Mersenne twister is given the state.
void AssignSeed(DAG value, _ThreadLocalData *state) {
  const AssignmentNameSet &n = AssignNames();
  int expected = 1;
  if (SeedWarningPending.compare_exchange_strong(expected, 0)) KernelWarning(2, kMsgSeedDeprecated);
  DAG tools = RequireNameHolding(LookupLibraryRoutine("", "RandomTools"), MODULE, kMsgNoModule);
  DAG twister = Simplify(new3(DagTypeBits(MEMBER), tools, n.MersenneTwister), 1, state);
  twister = Simplify(eval(twister, nullptr, state), 1, state);
  RequireNameHolding(twister, MODULE, kMsgNoSubmodule);
  DAG setState = Simplify(new3(DagTypeBits(MEMBER), twister, n.SetState), 1, state);
  setState = Simplify(eval(setState, nullptr, state), 1, state);
  RequireNameHolding(setState, PROC, kMsgNoProcedure);
  DAG equation = new3(DagTypeBits(EQUATION), n.stateName, value);
  DAG call = Simplify(newFUNCTION(setState, new2(DagTypeBits(EXPSEQ), equation)), 1, state);
  eval(call, nullptr, state);
}

[[noreturn]] void RaiseProtected(DAG name) {
  if (HasModulenameAttribute(name)) KernelException(kMsgProtectedMember, name);
  KernelException(kMsgProtected, name, name);
}

// The store into a name that is neither special nor an environment name: the
// protection test, the names whose assignment has a meaning of its own, and
// the plain store.
void StoreOrdinaryName(DAG name, DAG *valueSlot, _ThreadLocalData *state) {
  DAG attributes = DagOp(name, 2);
  if (attributes != nullptr && attributes != EmptyExpseq && HasProtectedAttribute(name)) RaiseProtected(name);
  DAG value = *valueSlot;
  bool unassign = value == name;
  // A name found plain lately (single-threaded mode only): a loop assigning
  // a few globals skips the comparisons with the names of their own.
  if (IsKnownPlainName(name)) {
    StoreNameValue(name, unassign ? nullptr : value);
    return;
  }
  const AssignmentNameSet &n = AssignNames();
  if (name == n.libname) {
    *valueSlot = refresh_libname(value, 0);
  } else if (name == n.seed) {
    AssignSeed(value, state);
  } else if (name == n.lastexception || name == state->lastexceptionName) {
    AssignLastException(value, unassign, state);
  } else if (name == n.lasterror || name == state->lasterrorName) {
    AssignLastError(value, unassign, state);
  } else if (name == n.lasterrorlocus || name == state->lasterrorlocusName) {
    StoreErrorCell(state->lasterrorlocusName, unassign ? nullptr : value);
  } else {
    if (!MultithreadedMode) NoteKnownPlainName(name);
    StoreNameValue(name, unassign ? nullptr : value);
  }
}

// The store into a frame's own local. Its NAME was made for the activation
// (copied at the call, or for a module instance), so it is none of the
// installed special names nor one of the globals whose assignment means more
// than a store; an environment name (known by its text) and the protection
// test decide as for any name.
[[gnu::always_inline]] inline void StoreFrameLocal(DAG name, DAG value) {
  if (IsEnvironmentName(name)) {
    AssignSpecialName(name, value);
    return;
  }
  DAG attributes = DagOp(name, 2);
  if (attributes != nullptr && attributes != EmptyExpseq && HasProtectedAttribute(name)) RaiseProtected(name);
  StoreNameValue(name, value == name ? nullptr : value);
}

[[gnu::always_inline]] inline DAG EvaluateValueOfName(DAG name, DAG v, Word flags, _ThreadLocalData *state);

// How much of the name's classification the caller has done: none, neither
// special nor an environment name (a loop variable, tested once per loop),
// or a frame's own local.
enum class NameKind { kAny, kOrdinary, kFrameLocal };

// A name's assignment once its value is known: the watch list, the store by
// the name's kind, the top-level record and the display.
template <NameKind Kind>
[[gnu::always_inline]] inline DAG StoreAssignedName(DAG name, DAG *valueSlot, Word flags, _ThreadLocalData *state) {
  if (WatchList(state) != nullptr) NoteWatchedAssignment(name, *valueSlot, state);
  DAG attributes = DagOp(name, 2);
  if (Kind == NameKind::kFrameLocal)
    StoreFrameLocal(name, *valueSlot);
  else if (IsKnownPlainName(name) && (attributes == nullptr || attributes == EmptyExpseq))
    // A name found plain lately: without attributes it is not protected
    // either, so its store is only the store.
    StoreNameValue(name, *valueSlot == name ? nullptr : *valueSlot);
  else if (Kind == NameKind::kAny && IsSpecialTarget(name, state))
    AssignSpecialName(name, *valueSlot);
  else
    StoreOrdinaryName(name, valueSlot, state);
  if (AtTopLevel(state)) NoteTopLevelAssignment(name);
  return FinishAssignmentHere(name, *valueSlot, flags, state);
}

// A name's assignment.
template <NameKind Kind>
[[gnu::always_inline]] inline DAG AssignNameWith(DAG name, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  CompleteLibraryName(name, state);
  if (evaluate) *valueSlot = EvaluateValueOfName(name, *valueSlot, flags, state);
  return StoreAssignedName<Kind>(name, valueSlot, flags, state);
}

DAG AssignName(DAG name, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  return AssignNameWith<NameKind::kAny>(name, valueSlot, evaluate, flags, state);
}

DAG InnermostTypedOperand(DAG x) {
  while (IsType(x, DCOLON)) x = DagOp(x, 1);
  return x;
}

DAG AssignTyped(DAG target, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  if (evaluate) *valueSlot = EvaluateAssignedValue(target, *valueSlot, flags, state);
  DAG value = *valueSlot;
  DAG written = DagOp(target, 2);
  DAG type = Simplify(eval(written, nullptr, state), 1, state);
  if (!CheckType(value, type)) {
    state->ErrorKind = kErrorAssertion;
    KernelException((flags & kAssignLoopVariable) ? kMsgAssertionLoop : kMsgAssertion,
                    InnermostTypedOperand(target), written, value);
  }
  DAG operand = DagOp(target, 1);
  if (IsType(operand, NAME)) return AssignName(operand, valueSlot, 0, flags, state);
  return AssignValue(&operand, valueSlot, 0, flags, state);
}

DAG AssignMember(DAG target, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  DAG record = nullptr, object = nullptr;
  DAG resolved = ResolveSelectionTarget(target, 0, &record, &object);
  if (record != nullptr) {
    if (evaluate) *valueSlot = EvaluateAssignedValue(target, *valueSlot, flags, state);
    if (*valueSlot == target) *valueSlot = EmptyExpseq;
    DAG member = IsType(resolved, MEMBER) ? DagOp(resolved, 2) : resolved;
    StoreRecordField(record, member, DagOp(target, 1), 0, *valueSlot);
    return FinishAssignment(target, *valueSlot, flags, state);
  }
  if (IsType(resolved, MEMBER)) KernelException(kMsgCannotAssign, resolved);
  return AssignValue(&resolved, valueSlot, evaluate, flags, state);
}

DAG AssignSequence(DAG target, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  if (evaluate) *valueSlot = EvaluateAssignedValue(target, *valueSlot, flags, state);
  DAG value = *valueSlot;
  Word n = DagLength(target);
  if (!IsType(value, EXPSEQ) || DagLength(value) != n) KernelException(kMsgAmbiguous);
  for (Word i = 1; i < n; i++) {
    DAG element = DagOp(target, i);
    DAG elementValue = DagOp(value, i);
    AssignValue(&element, &elementValue, 0, flags, state);
  }
  return target;
}

// An immediate, or a list or set of immediates.
[[gnu::always_inline]] inline bool IsListOfWords(DAG v) { return !IsNode(v) || IsListNodeOfWords(v); }

// f := readlib('f') may name its own target.
bool IsReadlibOfTarget(DAG v, DAG target) {
  if (!IsType(v, FUNCTION) || DagOp(v, 1) != AssignNames().readlib) return false;
  DAG args = DagOp(v, 2);
  if (!IsType(args, EXPSEQ) || DagLength(args) < 2) return false;
  DAG first = DagOp(args, 1);
  return IsType(first, UNEVAL) && DagOp(first, 1) == target;
}

// An evaluated value as assigned: a sum or product through the relation
// arithmetic, then simplified.
[[gnu::always_inline]] inline DAG SimplifyAssignedValue(DAG v, _ThreadLocalData *state) {
  if (IsNode(v)) {
    if (IsType(v, SUM) || IsType(v, PROD)) v = SimplifyRelationArithmetic(v);
    v = Simplify(v, 1, state);
  }
  return v;
}

// The assigned value's last steps: a lone element out of its sequence, and
// the recursive-assignment test.
[[gnu::always_inline]] inline DAG CheckAssignedValue(DAG target, DAG v, Word flags) {
  if (IsType(v, EXPSEQ) && DagLength(v) == 2) v = DagOp(v, 1);
  if ((flags & kAssignTopLevel) && v != target && IsNode(target) && !IsListOfWords(v) &&
      HasSubexprNoProcsQuotes(v, target) &&
      !IsReadlibOfTarget(v, target))
    KernelException(kMsgRecursive);
  return v;
}

// CheckAssignedValue for a name's assignment: a word can hold no name, nor
// can a list of words (which is no sequence either); a name target is a node.
[[gnu::always_inline]] inline DAG CheckValueOfName(DAG name, DAG v, Word flags) {
  if (IsImmediate(v) || v == nullptr || IsListNodeOfWords(v)) return v;
  if (IsType(v, EXPSEQ) && DagLength(v) == 2) v = DagOp(v, 1);
  if ((flags & kAssignTopLevel) && IsNode(v) && v != name && !IsListOfWords(v) && HasSubexprNoProcsQuotes(v, name) &&
      !IsReadlibOfTarget(v, name))
    KernelException(kMsgRecursive);
  return v;
}

// The evaluated sum of a name's assignment, out of line.
[[gnu::noinline]] DAG FinishAssignedSum(DAG name, DAG v, Word flags, _ThreadLocalData *state) {
  return CheckValueOfName(name, SimplifyAssignedValue(v, state), flags);
}

// EvaluateAssignedValue for a name's assignment, inline, by the kind of the
// value written: the commonest value, a sum (x + 1 in a loop), goes to its
// evaluator directly, as eval would send it, and a word-sized result needs
// nothing more (it is simplified and holds no target).
[[gnu::always_inline]] inline DAG EvaluateValueOfKind(AssignedValueKind kind, DAG name, DAG v, Word flags,
                                                      _ThreadLocalData *state) {
  if ((flags & kAssignUseEvaluatorHook) && state->EvaluatorHookActive) return EvaluateAssignedValue(name, v, flags, state);
  if (kind != AssignedValueKind::kSum) {
    if (kind == AssignedValueKind::kCall) state->ExpectedResultCount = 1;
    v = eval(v, nullptr, state);
    // A list of words is one still when simplified: its test comes first.
    if (IsNode(v) && IsListNodeOfWords(v)) return Simplify(v, 1, state);
    return CheckValueOfName(name, SimplifyAssignedValue(v, state), flags);
  }
  if (DAG quick; QuickWordSum(v, &quick, state)) return quick;
  // A simplified HFLOAT holds no target either.
  if (DAG quick = QuickHardwareSumValue(v, state)) return quick;
  v = EvalSum(v, state);
  if (IsImmediate(v)) return v;
  return FinishAssignedSum(name, v, flags, state);
}

[[gnu::always_inline]] inline DAG EvaluateValueOfName(DAG name, DAG v, Word flags, _ThreadLocalData *state) {
  return EvaluateValueOfKind(KindOfAssignedValue(v), name, v, flags, state);
}

}  // namespace

const AssignmentNameSet &AssignNames() { return NamesOfTheTable<AssignmentNameSet, MakeNames>(); }

bool HasProtectedAttribute(DAG name) {
  DAG attributes = DagOp(name, 2);
  if (attributes == nullptr || attributes == EmptyExpseq) return false;
  DAG p = AssignNames().protectedName;
  return attributes == p || (IsType(attributes, EXPSEQ) && FindInExpseq(attributes, p) != 0);
}

bool HasModulenameAttribute(DAG name) {
  DAG attributes = DagOp(name, 2);
  if (attributes == nullptr) return false;
  DAG modulename = AssignNames().modulename;
  auto isModulenameEquation = [modulename](DAG a) {
    if (!IsType(a, EQUATION)) return false;
    DAG left = DagOp(a, 1);
    if (left == modulename) return true;
    return IsType(left, NAME) && !IsSimplified(left) && strcmp(DagText(left), "modulename") == 0;
  };
  if (!IsType(attributes, EXPSEQ)) return isModulenameEquation(attributes);
  for (Word i = 1; i < DagLength(attributes); i++)
    if (isModulenameEquation(DagOp(attributes, i))) return true;
  return false;
}

bool IsSpecialTarget(DAG name, _ThreadLocalData *state) {
  return IsSpecialName(name, state) || IsEnvironmentName(name);
}

bool TraceIncidentalAssignOption() { return KernelOptions.traceincidentalassign != 0; }
bool TraceShowSpecAssignOption() { return KernelOptions.traceshowspecassign != 0; }
int64_t MaxListAssignOption() { return KernelOptions.maxListAssign; }


DAG FinishAssignment(DAG target, DAG value, Word flags, _ThreadLocalData *state) {
  return FinishAssignmentHere(target, value, flags, state);
}

bool IsOrdinaryName(DAG x, _ThreadLocalData *state) {
  return IsNode(x) && HeaderType(x[0]) == NAME && !IsSpecialTarget(x, state);
}

bool IsPlainStoreName(DAG name, _ThreadLocalData *state) {
  const AssignmentNameSet &n = AssignNames();
  return name != n.libname && name != n.seed && name != n.lastexception && name != state->lastexceptionName &&
         name != n.lasterror && name != state->lasterrorName && name != n.lasterrorlocus &&
         name != state->lasterrorlocusName;
}

namespace {

// The assignment statement with a name on the left, the name's assignment
// with evaluation written out: once the value is known the statement's store
// takes over (StoreNameStatementValue).
template <bool Planned>
[[gnu::always_inline]] inline StatementResult *RunNameAssignment(StatementResult *result, DAG statement, int flags,
                                                                 const GlobalAssignmentPlan *plan,
                                                                 _ThreadLocalData *state) {
  if (Planned) flags = plan->flags;
  DAG name = DagOp(statement, 1);
  if (__builtin_expect(!NameIsComplete(name), 0)) CompleteLibraryName(name, state);
  DAG value = DagOp(statement, 2);
  value = EvaluateValueOfKind(Planned ? plan->kind : KindOfAssignedValue(value), name, value, Word(flags), state);
  return StoreNameStatementValue<Planned>(result, name, value, flags, plan, state);
}

}  // namespace

DAG StoreEvaluatedName(DAG name, DAG *valueSlot, Word flags, _ThreadLocalData *state) {
  return StoreAssignedName<NameKind::kAny>(name, valueSlot, flags, state);
}

StatementResult *ExecuteNameAssignment(StatementResult *result, DAG statement, int flags,
                                       _ThreadLocalData *state) {
  return RunNameAssignment<false>(result, statement, flags, nullptr, state);
}

StatementResult *ExecutePlannedNameAssignment(StatementResult *result, const GlobalAssignmentPlan &plan,
                                              _ThreadLocalData *state) {
  return RunNameAssignment<true>(result, plan.statement, 0, &plan, state);
}

StatementResult *FinishPlannedNameAssignment(StatementResult *result, const GlobalAssignmentPlan &plan, DAG value,
                                             _ThreadLocalData *state) {
  DAG name = DagOp(plan.statement, 1);
  value = CheckValueOfName(name, SimplifyAssignedValue(value, state), Word(plan.flags));
  return StoreNameStatementValue<true>(result, name, value, plan.flags, &plan, state);
}

GlobalAssignmentPlan PlanGlobalAssignment(DAG statement, int flags, _ThreadLocalData *state) {
  DAG name = DagOp(statement, 1), value = DagOp(statement, 2);
  AssignedValueKind kind = KindOfAssignedValue(value);
  // This frame is deeper than the loop's: where it has room, the passes have it too.
  if (IsType(value, LIST) && !(flags & kAssignUseEvaluatorHook) && EvalDepthBelowQuickBound(state))
    kind = AssignedValueKind::kList;
  return {statement,
          ExecutingActivation(state),
          AtTopLevel(state) ? &RecentRecordedNames[RecentRecordedSlot(name)] : nullptr,
          StackLimit,
          flags,
          kind};
}

void AssignLoopName(DAG name, DAG value, _ThreadLocalData *state) {
  AssignNameWith<NameKind::kOrdinary>(name, &value, 0, kAssignFlagsLoop, state);
}

void AssignLoopLocal(DAG name, DAG value, _ThreadLocalData *state) {
  AssignNameWith<NameKind::kFrameLocal>(name, &value, 0, kAssignFlagsLoop, state);
}

bool AssignFrameLocal(DAG local, DAG *valueSlot, Word flags, _ThreadLocalData *state) {
  // At assertlevel 2 the target keeps its declared type.
  if (AssignAssertLevel() == 2) return false;
  DAG name = FrameLocalName(local, QuickFrameActivation(state));
  if (name == nullptr) return false;
  AssignNameWith<NameKind::kFrameLocal>(name, valueSlot, 1, flags, state);
  return true;
}

IncidentalDepth::IncidentalDepth(_ThreadLocalData *state) : state_(state), saved_(AssignmentDepth(state)) {
  if (saved_ < kIncidentalDepth) AssignmentDepth(state) = kIncidentalDepth;
}
void IncidentalDepth::Restore() { AssignmentDepth(state_) = saved_; }

DAG EvaluateAssignedValue(DAG target, DAG v, Word flags, _ThreadLocalData *state) {
  if (IsType(v, FUNCTION)) state->ExpectedResultCount = 1;
  if ((flags & kAssignUseEvaluatorHook) && state->EvaluatorHookActive &&
      !(IsType(target, NAME) && IsSpecialTarget(target, state))) {
    v = ApplyEvaluatorHook(v);
  } else {
    v = SimplifyAssignedValue(eval(v, nullptr, state), state);
  }
  return CheckAssignedValue(target, v, flags);
}

DAG EvalLeftHandSide(DAG x, _ThreadLocalData *state) {
  // A name (a global, the common target at top level) is its own target.
  if (IsNode(x) && HeaderType(x[0]) == NAME) return x;
  // A local (the common target in a procedure) is its frame's entry: with
  // the declared type at assertlevel 2, its name otherwise.
  if (IsNode(x) && HeaderType(x[0]) == LOCAL) {
    DAG entry = LookupLocalOrLexical(x, state);
    if (AssignAssertLevel() == 2) return entry;
    DAG name = InnermostTypedOperand(entry);
    if (IsNode(name) && HeaderType(name[0]) == NAME) return name;
  }
  if (AssignAssertLevel() != 2) return EvalToName(x);
  for (;;) {
    if (IsType(x, DCOLON)) {
      DAG type = Simplify(eval(DagOp(x, 2), nullptr, state), 1, state);
      return new3(DagTypeBits(DCOLON), EvalLeftHandSide(DagOp(x, 1), state), type);
    }
    if (IsType(x, LOCAL) || IsType(x, LEXICAL)) return LookupLocalOrLexical(x, state);
    if (IsType(x, PARAM)) {
      DAG value = LookupLocalOrLexical(x, state);
      if (value == x) return EvalAssignable(x);
      x = value;
      continue;
    }
    return EvalAssignable(x);
  }
}

DAG AssignValue(DAG *targetSlot, DAG *valueSlot, int evaluate, Word flags, _ThreadLocalData *state) {
  if (state == nullptr) state = CurrentThreadState();
  DAG target = *targetSlot;
  if (!IsNode(target)) KernelException(kMsgInvalidTarget);
  switch (HeaderType(target[0])) {
    case NAME: return AssignName(target, valueSlot, evaluate, flags, state);
    case DCOLON: return AssignTyped(target, valueSlot, evaluate, flags, state);
    case MEMBER: return AssignMember(target, valueSlot, evaluate, flags, state);
    case EXPSEQ: return AssignSequence(target, valueSlot, evaluate, flags, state);
    case TABLEREF: return AssignIndexedTarget(targetSlot, valueSlot, evaluate, flags, state);
    case FUNCTION: return AssignFunctionTarget(targetSlot, valueSlot, evaluate, flags, state);
    default: KernelException(kMsgInvalidTarget);
  }
}

DAG assign(DAG target, DAG value, _ThreadLocalData *state) {
  return AssignValue(&target, &value, 0, kAssignFlagsExport, state);
}

DAG AssignStatementValue(DAG target, DAG value, _ThreadLocalData *state) {
  return AssignValue(&target, &value, 0, kAssignFlagsStatementPair, state);
}

void AssignFromKernel(DAG target, DAG value, _ThreadLocalData *state) {
  if (state == nullptr) state = CurrentThreadState();
  IncidentalDepth depth(state);
  Word flags = TraceIncidentalAssignOption() ? kAssignFlagsExport : kAssignFlagsStatementPair;
  AssignValue(&target, &value, 0, flags, state);
  depth.Restore();
}

DAG AssignIncidentalValue(DAG *target, DAG *value, int evaluate, Word flags, _ThreadLocalData *state) {
  IncidentalDepth depth(state);
  if (!TraceIncidentalAssignOption()) flags &= ~kAssignShowValue;
  DAG result = AssignValue(target, value, evaluate, flags, state);
  depth.Restore();
  return result;
}
