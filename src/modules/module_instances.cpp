// Module instances: a definition's body run with its exports and locals bound
// to fresh instance names held by a new MODULE node, and the load and unload
// actions of modules (the load member run for a module read from the
// library, the unload member run by the finaliser of a dead instance).
#include <cstring>
#include <unordered_set>

#include "eval/eval_internal.h"
#include "eval/execution.h"
#include "modules/module_internal.h"

KernelMutex ModuleMutex;

static const char kMsgUnloadFailed[] = "Exception in unload function '%1': %2";
static const char kMsgBadDefinition[] = "instantiation of a malformed module definition";

namespace {

struct ModuleNameSet {
  DAG object, load, unload, ModuleLoad, ModuleUnload, threadLocal, modulename, thismoduledefinition, unknown,
      printlevel;
};
ModuleNameSet MakeModuleNames() {
  return {naminstall("object"),     naminstall("load"),       naminstall("unload"),
          naminstall("ModuleLoad"), naminstall("ModuleUnload"), naminstall("thread_local"),
          naminstall("modulename"), naminstall("_thismoduledefinition"), naminstall("unknown"),
          naminstall("printlevel")};
}
const ModuleNameSet &ModuleNames() { return NamesOfTheTable<ModuleNameSet, MakeModuleNames>(); }

bool IsNamedLike(DAG x, DAG installed, const char *text) {
  if (x == installed) return true;
  return IsType(x, NAME) && !IsSimplified(x) && strcmp(DagText(x), text) == 0;
}

// ---------------------------------------------------------------------------
// Instance names
// ---------------------------------------------------------------------------

// A local declared x::thread_local or x::thread_local(t) keeps one value per
// thread; *type receives t, or null.
bool IsThreadLocalEntry(DAG entry, DAG *type) {
  *type = nullptr;
  if (!IsType(entry, DCOLON)) return false;
  DAG t = DagOp(entry, 2);
  const ModuleNameSet &n = ModuleNames();
  if (t == n.threadLocal) return true;
  if (IsType(t, FUNCTION) && DagOp(t, 1) == n.threadLocal && MemberCount(DagOp(t, 2)) == 1) {
    *type = DagOp(DagOp(t, 2), 1);
    return true;
  }
  return false;
}

// A fresh NAME of the template's text: no value, the instance's attributes,
// none of the template's flags but the per-thread one when asked.
DAG NewInstanceName(DAG templateName, DAG attributes, bool perThread) {
  DAG copy = ShallowCopyDag(templateName);
  copy[0] = (templateName[0] & (kLengthMask | kTypeMask)) | (perThread ? kNameThreadLocalBit : 0);
  DagOp(copy, 1) = nullptr;
  DagOp(copy, 2) = attributes;
  return copy;
}

// The instance's list for a list of templates, one entry per template at the
// same position (x::t for a typed template).
DAG InstanceList(DAG templates, DAG attributes) {
  Word n = MemberCount(templates);
  if (n == 0) return EmptyExpseq;
  DAG list = NewExpseqOf(n);
  for (Word i = 1; i <= n; i++) {
    DAG entry = DagOp(templates, i);
    DAG name = MemberEntryName(entry);
    if (!IsType(name, NAME)) {
      DagOp(list, i) = entry;
      continue;
    }
    DAG type = nullptr;
    bool perThread = IsThreadLocalEntry(entry, &type);
    if (!perThread && IsType(entry, DCOLON)) type = DagOp(entry, 2);
    DAG copy = NewInstanceName(name, attributes, perThread);
    DagOp(list, i) = type != nullptr ? new3(DagTypeBits(DCOLON), copy, type) : copy;
  }
  return list;
}

// The frame's locals in the definition's numbering: locals, exports, then the
// static variables' storage (static locals first). Types are kept only where
// assignments check them.
DAG FrameLocals(DAG module, DAG definition) {
  DAG lists[4] = {DagOp(module, kModuleLocals), DagOp(module, kModuleExports), EmptyExpseq, EmptyExpseq};
  if (HasStaticWords(definition)) {
    lists[2] = DagOp(definition, kModdefStaticLocals);
    lists[3] = DagOp(definition, kModdefStaticExports);
  }
  Word total = 0;
  for (DAG l : lists) total += MemberCount(l);
  if (total == 0) return EmptyExpseq;
  bool keepTypes = AssertLevelOption() == 2;
  DAG frame = NewExpseqOf(total);
  Word at = 1;
  for (DAG l : lists)
    for (Word i = 1; i <= MemberCount(l); i++) {
      DAG e = DagOp(l, i);
      DagOp(frame, at++) = keepTypes ? e : MemberEntryName(e);
    }
  return frame;
}

int32_t GlobalPrintlevel() {
  DAG v = DagOp(ModuleNames().printlevel, 1);
  return v != nullptr && IsImmediate(v) ? int32_t(ImmediateValue(v)) : 1;
}

// The module body runs as a procedure body does: in an activation of its
// own, under a trap that puts the caller's context back on every way out.
void RunModuleBody(DAG module, DAG definition, DAG name, _ThreadLocalData *state) {
  DAG body = DagOp(definition, kModdefBody);
  if (body == EmptyExpseq || body == nullptr) return;
  CheckStackDepth(state);
  ActivationRecord activation;
  activation.parent = ExecutingActivation(state);
  activation.locals = FrameLocals(module, definition);
  activation.boundParameters = new2(DagTypeBits(EXPSEQ), module);
  activation.passedArguments = EmptyExpseq;
  activation.cachedRest = nullptr;
  activation.cachedOptions = nullptr;
  activation.procname = name;
  activation.thisproc = definition;
  activation.statement = body;
  activation.percent1 = activation.percent2 = activation.percent3 = activation.ans = EmptyExpseq;
  activation.environment = activation.parent->environment;
  activation.printlevel = GlobalPrintlevel();
  activation.optionCount = 0;
  activation.expectedResults = 0;
  // Option hfloat among the definition's first two options: evalhf results
  // of the body come back as hardware floats.
  activation.flags = HasHfloatOption(definition) ? 1 : 0;
  activation.markEpoch = 255;
  CatchFrame *caller = state->currentCatchFrame;
  int32_t savedCount = state->ExpectedResultCount;
  CatchFrame frame{&ExecutionTrapMarker, &activation, caller->depth, caller->mode};
  DAG traceName = nullptr;
  DAG value = EmptyExpseq;
  try {
    state->currentCatchFrame = &frame;
    // A module body is traced as a call is, from the caller's depth.
    if (frame.depth + 14 < 4 * activation.printlevel) {
      traceName = CurrentProcedureName(1, state);
      InterfaceCallback(NewTraceMessage(kTraceKindEnter, traceName, activation.boundParameters));
    }
    frame.depth += kProcedureDepth;
    StatementResult result;
    ExecuteStatementNested(&result, body, kProcedureBodyFlags, state);
    if (result.code == kResultLoopControl) CheckLoopControl(state->PendingControl, 1);
    if (result.code == kResultValue && result.value != nullptr) value = result.value;
  } catch (const KernelJump &jump) {
    if (jump.code == kJumpError) {
      state->currentCatchFrame = &frame;
      if (traceName != nullptr) traceName = CurrentProcedureName(0, state);
      RecordTracebackFrame(&activation);
      RestoreContext(caller, state);
      state->ExpectedResultCount = savedCount;
      if (traceName != nullptr)
        InterfaceCallback(NewTraceMessage(kTraceKindErrorExit, traceName, LastError(state), CurrentProcedureName(2, state)));
      if (state->ErrorKind != kErrorOrdinary) CheckStopOnError();
      throw;
    }
    RestoreContext(caller, state);
    state->ExpectedResultCount = savedCount;
    // A return ends the body; break and next outside a loop are errors.
    if (jump.code == kJumpBreak) CheckLoopControl(state->PendingControl, 1);
    if (jump.code != kJumpReturn && jump.code != kJumpBreak) throw;
    return;
  }
  if (traceName != nullptr) traceName = CurrentProcedureName(0, state);
  RestoreContext(caller, state);
  state->ExpectedResultCount = savedCount;
  if (traceName != nullptr)
    InterfaceCallback(NewTraceMessage(kTraceKindExit, traceName, value, CurrentProcedureName(2, state)));
}

// The member named by the definition's option key = X, else the member of
// the default name: its procedure, or null.
DAG ActionProcedure(DAG module, DAG key, DAG fallback) {
  DAG definition = InstanceDefinition(module);
  if (definition == nullptr) return nullptr;
  DAG name = DefinitionOptionValue(definition, key);
  if (name == nullptr) name = fallback;
  DAG member = GetRecordMember(module, name);
  if (member == nullptr) member = LookupModuleMember(module, name, 1);
  if (member == nullptr) return nullptr;
  DAG value = IsType(member, NAME) ? NameValue(member) : member;
  return IsType(value, PROC) ? value : nullptr;
}

DAG ActionArguments(DAG module) {
  DAG options = DagOp(InstanceDefinition(module), kModdefOptions);
  bool object = MemberCount(options) >= 1 && IsObjectOptionName(DagOp(options, 1));
  return object ? new2(DagTypeBits(EXPSEQ), module) : EmptyExpseq;
}

// The scope state of the definition being simplified (scope records, pending
// name, simplifier scope) is saved as one group around a load or unload
// action, which runs with the simplifier scope cleared.
class ScopeStateGroup {
 public:
  explicit ScopeStateGroup(_ThreadLocalData *state) : state_(state) {
    SaveSimplifierState(&saved_);
    state_->SimplifierScope = 0;
  }
  ~ScopeStateGroup() { RestoreSimplifierState(&saved_); }
  ScopeStateGroup(const ScopeStateGroup &) = delete;
  ScopeStateGroup &operator=(const ScopeStateGroup &) = delete;

 private:
  _ThreadLocalData *state_;
  SavedSimplifierState saved_;
};

DAG RunAction(DAG procedure, DAG module, _ThreadLocalData *state) {
  ScopeStateGroup group(state);
  DAG args = ActionArguments(module);
  args = SimplifyInScope(args, 0, 1, state);
  return CallProcedureSeq(procedure, args);
}

bool HasUnloadAction(DAG module) {
  return ActionProcedure(module, ModuleNames().unload, ModuleNames().ModuleUnload) != nullptr;
}

// The packed (kind 1) or squeezed (kind 2) record of a plain record's fields.
DAG CompactRecordOf(DAG plain, int kind, _ThreadLocalData *state) {
  DAG fields = DagOp(plain, kModuleExports);
  Word n = MemberCount(fields);
  DAG names = NewExpseqOf(n), types = NewExpseqOf(n), values = NewExpseqOf(n);
  DAG declared = DagOp(DagOp(plain, kModuleDefinition), kModdefExports);
  for (Word k = 1; k <= n; k++) {
    DAG d = DagOp(declared, k);
    DagOp(names, k) = MemberEntryName(d);
    DagOp(types, k) = IsType(d, DCOLON) ? DagOp(d, 2) : nullptr;
    DAG instance = MemberEntryName(DagOp(fields, k));
    DagOp(values, k) = IsType(instance, NAME) ? NameValue(instance) : nullptr;
  }
  return NewRecord(names, types, values, n, kind, state);
}

// ---------------------------------------------------------------------------
// _thismoduledefinition slots
// ---------------------------------------------------------------------------

bool MayHoldProcedures(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case NAME:
    case LOCAL: case PARAM: case LEXICAL: case TABLE: case RTABLE: case MODULE: case BINARY: case HASH:
    case HASHTAB: case GARBAGE: case FOREIGN: case CONTROL: case DEBUG: case CHECKER_PRIVATE: case POLY:
    case ZPPOLY: case SDPOLY: case SERIES:
      return false;
    default:
      return true;
  }
}

void AttachWalk(DAG x, DAG definition, std::unordered_set<Word> &seen) {
  if (!MayHoldProcedures(x) || !seen.insert((Word)x).second) return;
  if (IsType(x, PROC)) {
    DAG table = DagOp(x, kProcLexicals);
    for (Word j = 2; IsType(table, EXPSEQ) && j < DagLength(table); j += 2) {
      if (DagOp(table, j - 1) != ModuleNames().thismoduledefinition || DagOp(table, j) == definition) continue;
      // A simplified table may be shared by other procedures: the procedure
      // gets a copy of its own.
      if (IsSimplified(table)) {
        table = ShallowCopyDag(table);
        table[0] &= ~kSimplifiedBit;
        DagOp(x, kProcLexicals) = table;
      }
      DagOp(table, j) = definition;
    }
    AttachWalk(DagOp(x, kProcBody), definition, seen);
    return;
  }
  for (Word i = 1; i < DagLength(x); i++) AttachWalk(DagOp(x, i), definition, seen);
}

}  // namespace

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

bool IsObjectOptionName(DAG option) {
  if (IsType(option, FUNCTION)) option = DagOp(option, 1);
  return IsNamedLike(option, ModuleNames().object, "object");
}

DAG DefinitionOptionValue(DAG definition, DAG key) {
  DAG options = DagOp(definition, kModdefOptions);
  for (Word i = MemberCount(options); i >= 1; i--) {
    DAG o = DagOp(options, i);
    if (IsType(o, EQUATION) && IsNamedLike(DagOp(o, 1), key, DagText(key))) return DagOp(o, 2);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

DAG InstantiateModule(DAG definition, DAG parameters, DAG name, _ThreadLocalData *state) {
  (void)parameters;
  if (!IsType(definition, MODDEF) || DagLength(definition) <= kModdefNameWord) notimpl(kMsgBadDefinition);
  const ModuleNameSet &n = ModuleNames();
  bool named = IsType(name, NAME) && name != n.unknown;
  DAG module = RunLocked<MutexRegion>(ModuleMutex, [&] {
    // A named module's members know their module.
    DAG attributes = named ? new3(DagTypeBits(EQUATION), n.modulename, name) : EmptyExpseq;
    if (named) attributes = Simplify(attributes, 1, state);
    DAG exports = InstanceList(DagOp(definition, kModdefExports), attributes);
    DAG locals = InstanceList(DagOp(definition, kModdefLocals), attributes);
    return new4(DagTypeBits(MODULE), exports, definition, locals);
  });
  module = Simplify(module, 1, state);
  // A packed or squeezed record's body runs over instance names like any
  // other; the compact record is made from their values afterwards.
  Word compact = module[0] & (kPackedRecordBit | kSqueezedRecordBit);
  ClearHeaderFlag(module, compact);
  // The definition as the instance holds it (its one simplified copy).
  definition = DagOp(module, kModuleDefinition);
  RunModuleBody(module, definition, named ? name : n.unknown, state);
  if (compact != 0) module = CompactRecordOf(module, compact == kPackedRecordBit ? 1 : 2, state);
  if (HasUnloadAction(module)) RegisterFinalizable(module, state);
  // A named module is the value of its name.
  if (named) {
    DAG target = name, value = module;
    AssignValue(&target, &value, 0, 0, state);
  }
  return module;
}

void RunModuleLoad(DAG module) {
  if (InstanceDefinition(module) == nullptr) return;
  _ThreadLocalData *state = CurrentThreadState();
  DAG procedure = ActionProcedure(module, ModuleNames().load, ModuleNames().ModuleLoad);
  if (procedure != nullptr) RunAction(procedure, module, state);
  ClearHeaderFlag(module, kModuleLoadPendingBit);
}

void RunModuleUnload(DAG module) {
  if (InstanceDefinition(module) == nullptr) return;
  DAG procedure = ActionProcedure(module, ModuleNames().unload, ModuleNames().ModuleUnload);
  if (procedure == nullptr) return;
  _ThreadLocalData *state = CurrentThreadState();
  int code = RunTrapped([&] { RunAction(procedure, module, state); });
  if (code == 0) return;
  // Only ordinary errors become the warning; interrupts and the like go on.
  if (code != kJumpError) throw KernelJump{code};
  if (state->ErrorKind != kErrorOrdinary) RethrowLastError();
  DAG key = DefinitionOptionValue(InstanceDefinition(module), ModuleNames().unload);
  KernelWarning(2, kMsgUnloadFailed, key != nullptr ? key : ModuleNames().ModuleUnload,
                strinstall(LastErrorMessage(state)));
}

void AttachProcedureToModule(DAG procedure, DAG definition) {
  std::unordered_set<Word> seen;
  AttachWalk(procedure, definition, seen);
}

// The collector's finaliser of dead module instances.
static const bool kUnloadActionInstalled = (RunModuleUnloadAction = RunModuleUnload, true);
