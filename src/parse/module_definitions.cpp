// Module definitions: the processing of a MODDEF the simplifier meets, from its
// parsed form (declarations pending, line information in operand 8) to the
// checked and bound form, with its static variables, option order and rules.
#include <cstring>
#include <optional>
#include <unordered_set>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "modules/modules.h"
#include "parse/parse.h"
#include "simplify/simplify.h"

constexpr char kMsgModuleParameters[] = "modules cannot have parameters";
constexpr char kMsgThreadLocalExport[] = "type modifier %1 can only be used on module locals";
constexpr char kMsgExportNotName[] = "symbol or symbol::type expected in export list";
constexpr char kMsgExportAndLocal[] = "export and local `%1` have the same name";
constexpr char kMsgExportAndGlobal[] = "export and global `%1` have the same name";
constexpr char kMsgExportTwice[] = "export `%1` is declared more than once";
constexpr char kWarnImaginaryExport[] = "imaginary unit `%1` used as an exported variable";
constexpr char kMsgEnvironmentExport[] = "cannot use environment variable `%1` as an exported variable";
constexpr char kMsgReservedExport[] = "cannot use reserved name `%1` as an exported variable";
constexpr char kMsgLocalNotName[] = "symbol or symbol::type expected in local list";
constexpr char kMsgLocalTwice[] = "local `%1` is declared more than once";
constexpr char kMsgLocalAndGlobal[] = "local and global `%1` have the same name";
constexpr char kWarnImaginaryLocal[] = "imaginary unit `%1` used as a local variable";
constexpr char kMsgEnvironmentLocal[] = "cannot use environment variable `%1` as a local variable";
constexpr char kMsgReservedLocal[] = "cannot use reserved name `%1` as a local variable";
constexpr char kMsgGlobalNotName[] = "symbol expected in global list";
constexpr char kMsgGlobalTwice[] = "global `%1` is declared more than once";
constexpr char kMsgEnvironmentGlobal[] = "cannot use environment variable `%1` as a global variable";
constexpr char kWarnEnvironmentGlobal[] = "environment variable `%1` declared as a global variable";
constexpr char kMsgReservedGlobal[] = "cannot use reserved name `%1` as a global variable";
constexpr char kMsgInvalidUnload[] = "invalid value for option unload";
constexpr char kMsgInvalidLoad[] = "invalid value for option load";
constexpr char kMsgPackedWithoutRecord[] = "option packed can only be used with option record";
constexpr char kMsgSqueezedWithoutRecord[] = "option squeezed can only be used with option record";
constexpr char kMsgPackedAndSqueezed[] = "a record cannot have both option packed and option squeezed";
constexpr char kMsgOneKind[] = "a module can have at most one of the options object, package, or record";
constexpr char kMsgRecordOptions[] = "a record cannot have any additional options";
constexpr char kMsgRecordLocals[] = "a record cannot have any local variables";
constexpr char kMsgRecordStatics[] = "a record cannot have any static variables";

// The options that may be given once, with the warning for a repetition.
static const struct {
  const char *name;
  const char *warning;
} kSingleOptions[] = {
    {"hfloat", "duplicate option hfloat in module %1 ignored"},
    {"object", "duplicate option object in module %1 ignored"},
    {"package", "duplicate option package in module %1 ignored"},
    {"packed", "duplicate option packed in module %1 ignored"},
    {"squeezed", "duplicate option squeezed in module %1 ignored"},
    {"record", "duplicate option record in module %1 ignored"},
    {"mutable", "duplicate option mutable in module %1 ignored"},
    {"trace", "duplicate option trace in module %1 ignored"},
};

// A module with static variables has operands 10-12 (13 words).
constexpr Word kStaticModuleWords = 13;
constexpr Word kPlainModuleWords = 10;
// The simplifier-mark value pushed around a definition's body.
constexpr int64_t kBodyMark = 1;

static int64_t SeqCount(DAG s) { return IsType(s, EXPSEQ) ? int64_t(DagLength(s)) - 1 : 0; }
static DAG SeqAt(DAG s, int64_t i) { return DagOp(s, Word(i)); }
static DAG StripDcolon(DAG x) { return IsType(x, DCOLON) ? DagOp(x, 1) : x; }
static bool HasStatics(DAG m) { return DagLength(m) >= kStaticModuleWords; }
static bool IsFinished(DAG x) { return !IsNode(x) || IsSimplified(x); }

// ---------------------------------------------------------------------------
// Counting module locals and exports with the static variables
// ---------------------------------------------------------------------------

// Operand 12 holds the static names in the order of their storage, static
// locals (operand 10) first, then static exports (operand 11): element s of it
// is LOCAL(nL + nE + s) in the body.
int64_t ModuleStaticLocalCount(DAG m) { return HasStatics(m) ? SeqCount(DagOp(m, 10)) : 0; }
int64_t ModuleStaticExportCount(DAG m) { return HasStatics(m) ? SeqCount(DagOp(m, 11)) : 0; }

static DAG StaticNameAt(DAG m, int64_t s) {
  DAG names = DagOp(m, 12);
  return s >= 1 && s <= SeqCount(names) ? StripDcolon(SeqAt(names, s)) : nullptr;
}

int64_t ModuleLocalCount(DAG m) { return SeqCount(DagOp(m, 2)) + ModuleStaticLocalCount(m); }

DAG ModuleLocalAt(DAG m, int64_t j) {
  int64_t nL = SeqCount(DagOp(m, 2));
  if (j <= nL) return StripDcolon(SeqAt(DagOp(m, 2), j));
  return StaticNameAt(m, j - nL);
}

DAG ModuleExportAt(DAG m, int64_t j) {
  int64_t nE = SeqCount(DagOp(m, 4));
  if (j <= nE) return StripDcolon(SeqAt(DagOp(m, 4), j));
  return StaticNameAt(m, (j - nE) + ModuleStaticLocalCount(m));
}

// ---------------------------------------------------------------------------
// Static declarations and option sequences
// ---------------------------------------------------------------------------

DAG ExtractStaticDeclarations(DAG *slot) {
  static DAG staticName;
  KOVRA_STATIC_ROOT(staticName);
  if (!staticName) staticName = naminstall("static");
  DAG list = *slot;
  int64_t n = SeqCount(list);
  DAG collected = EmptyExpseq;
  DAG marks = nullptr;  // a copy of the list; removed elements are null
  for (int64_t i = 1; i <= n; i++) {
    DAG x = SeqAt(list, i);
    if (!IsType(x, DCOLON)) continue;
    DAG t = DagOp(x, 2);
    DAG found = nullptr;
    if (t == staticName) {
      found = DagOp(x, 1);
    } else if (IsType(t, FUNCTION) && DagOp(t, 1) == staticName && SeqCount(DagOp(t, 2)) == 1) {
      found = new3(DagTypeBits(DCOLON), DagOp(x, 1), SeqAt(DagOp(t, 2), 1));
    }
    if (found == nullptr) continue;
    collected = collected == EmptyExpseq ? new2(DagTypeBits(EXPSEQ), found) : Append2(collected, found);
    if (marks == nullptr) marks = ShallowCopyDag(list);
    DagOp(marks, Word(i)) = nullptr;
  }
  if (marks == nullptr) return EmptyExpseq;
  int64_t kept = 0;
  for (int64_t i = 1; i <= n; i++)
    if (SeqAt(marks, i) != nullptr) kept++;
  DAG rest = newl2(Word(kept + 1), DagTypeBits(EXPSEQ));
  int64_t k = 1;
  for (int64_t i = 1; i <= n; i++)
    if (SeqAt(marks, i) != nullptr) DagOp(rest, Word(k++)) = SeqAt(marks, i);
  *slot = rest;
  return collected;
}

DAG CompactOptionSequence(DAG d) {
  DAG options = DagOp(d, 3);
  bool removed = false;
  for (int64_t i = SeqCount(options); i >= 1; i--)
    if (SeqAt(options, i) == EmptyExpseq) {
      options = CopyDagWithoutWords(options, Word(i), 1);
      removed = true;
    }
  if (removed) options = SimplifyInScope(options, 0, 1, CurrentThreadState());
  DagOp(d, 3) = options;
  d[0] |= kSimplifiedBit;
  return d;
}

// Sorts the options by ModuleOptionRank at their current positions: a Shell
// sort with the gaps 1, 4, 13, 40 ..., an element moving down only past a
// strictly greater key, so that equal keys keep the order it leaves them in.
static void SortModuleOptions(DAG options) {
  Word words = DagLength(options);
  int64_t n = int64_t(words) - 1;
  int64_t gap = 1;
  while (3 * gap + 1 < int64_t(words)) gap = 3 * gap + 1;
  for (; gap >= 1; gap /= 3) {
    for (int64_t i = gap + 1; i <= n; i++) {
      DAG v = SeqAt(options, i);
      int64_t j = i;
      while (j > gap && ModuleOptionRank(SeqAt(options, j - gap), j - gap) > ModuleOptionRank(v, j)) {
        DagOp(options, Word(j)) = SeqAt(options, j - gap);
        j -= gap;
      }
      DagOp(options, Word(j)) = v;
    }
  }
}

// ---------------------------------------------------------------------------
// The checks of the declared names
// ---------------------------------------------------------------------------

namespace {

bool IsImaginaryUnitSpelling(DAG v) { return IsType(v, NAME) && strcmp(DagText(v), ImaginaryUnitText()) == 0; }

void CheckExports(DAG m, _ThreadLocalData *state) {
  int64_t nX = ModuleLocalCount(m);
  int64_t nE = SeqCount(DagOp(m, 4)) + ModuleStaticExportCount(m);
  DAG globals = DagOp(m, 7);
  std::unordered_set<DAG> locals, seen;  // names of m, which the caller holds
  for (int64_t k = 1; k <= nX; k++) locals.insert(ModuleLocalAt(m, k));
  DAG options = DagOp(m, 3);
  bool record = SeqCount(options) >= 1 && IsOptionNamed(SeqAt(options, 1), "record", false) &&
                SeqCount(DagOp(m, 2)) == 0 && !HasStatics(m);
  for (int64_t j = 1; j <= nE; j++) {
    DAG v = ModuleExportAt(m, j);
    if (!IsType(v, NAME)) KernelException(kMsgExportNotName);
    if (locals.count(v)) KernelException(kMsgExportAndLocal, v);
    if (HasSubexpr(globals, v)) KernelException(kMsgExportAndGlobal, v);
    if (!seen.insert(v).second) KernelException(kMsgExportTwice, v);
    if (record) continue;
    if (state->SimplifierScope != 0 && IsImaginaryUnitSpelling(v)) KernelWarning(2, kWarnImaginaryExport, v);
    if (IsEnvironmentVariable(v)) KernelException(kMsgEnvironmentExport, v);
    if (IsReservedProcedureName(v, -1)) KernelException(kMsgReservedExport, v);
  }
}

void CheckLocals(DAG m, _ThreadLocalData *state) {
  int64_t nX = ModuleLocalCount(m);
  DAG globals = DagOp(m, 7);
  std::unordered_set<DAG> seen;  // names of m, which the caller holds
  for (int64_t j = 1; j <= nX; j++) {
    DAG v = ModuleLocalAt(m, j);
    if (!IsType(v, NAME)) KernelException(kMsgLocalNotName);
    if (!seen.insert(v).second) KernelException(kMsgLocalTwice, v);
    if (HasSubexpr(globals, v)) KernelException(kMsgLocalAndGlobal, v);
    if (state->SimplifierScope != 0 && IsImaginaryUnitSpelling(v)) KernelWarning(2, kWarnImaginaryLocal, v);
    if (IsEnvironmentVariable(v)) KernelException(kMsgEnvironmentLocal, v);
    if (IsReservedProcedureName(v, -1)) KernelException(kMsgReservedLocal, v);
  }
}

void CheckGlobals(DAG m) {
  DAG globals = DagOp(m, 7);
  static DAG percents[3];
  KOVRA_STATIC_ROOT(percents);
  static const char *const kPercentTexts[] = {"%", "%%", "%%%"};
  StaticNames(percents, kPercentTexts);
  std::unordered_set<DAG> seen;  // names of m, which the caller holds
  for (int64_t j = 1; j <= SeqCount(globals); j++) {
    DAG v = SeqAt(globals, j);
    if (!IsType(v, NAME)) KernelException(kMsgGlobalNotName);
    if (!seen.insert(v).second) KernelException(kMsgGlobalTwice, v);
    if (v == percents[0] || v == percents[1] || v == percents[2]) KernelException(kMsgEnvironmentGlobal, v);
    if (IsEnvironmentVariable(v)) KernelWarning(2, kWarnEnvironmentGlobal, v);
    if (IsReservedProcedureName(v, 0)) KernelException(kMsgReservedGlobal, v);
  }
}

// Option `load` = f or `unload` = f names its procedure: a quoted name is
// taken as the name.
DAG CheckLoadOptions(DAG options) {
  static DAG load, unload;
  KOVRA_STATIC_ROOT(load);
  KOVRA_STATIC_ROOT(unload);
  if (!load) load = naminstall("load");
  if (!unload) unload = naminstall("unload");
  DAG result = options;
  for (int64_t i = 1; i <= SeqCount(options); i++) {
    DAG o = SeqAt(options, i);
    if (!IsType(o, EQUATION)) continue;
    DAG l = DagOp(o, 1);
    if (l != load && l != unload) continue;
    DAG r = DagOp(o, 2);
    if (IsType(r, NAME)) continue;
    if (IsType(r, UNEVAL) && IsType(DagOp(r, 1), NAME)) {
      if (result == options) result = ShallowCopyDag(options);
      DAG equation = ShallowCopyDag(o);
      DagOp(equation, 2) = DagOp(r, 1);
      DagOp(result, Word(i)) = equation;
      continue;
    }
    KernelException(l == unload ? kMsgInvalidUnload : kMsgInvalidLoad);
  }
  return result;
}

// Step 17: duplicates emptied with a warning, then the rules between options.
DAG ApplyOptionRules(DAG m, DAG options) {
  int64_t n = SeqCount(options);
  for (const auto &single : kSingleOptions) {
    bool first = true;
    for (int64_t i = 1; i <= n; i++) {
      if (!IsOptionNamed(SeqAt(options, i), single.name, false)) continue;
      if (first) {
        first = false;
        continue;
      }
      KernelWarning(2, single.warning, m);
      if (IsSimplified(options)) options = ShallowCopyDag(options);
      DagOp(options, Word(i)) = EmptyExpseq;
    }
  }
  auto has = [&](const char *text, bool withCall) {
    for (int64_t i = 1; i <= n; i++)
      if (IsOptionNamed(SeqAt(options, i), text, withCall)) return true;
    return false;
  };
  bool record = has("record", false), packed = has("packed", false), squeezed = has("squeezed", false);
  if (n >= 1) {
    if (packed && !record) KernelException(kMsgPackedWithoutRecord);
    if (squeezed && !record) KernelException(kMsgSqueezedWithoutRecord);
    if (packed && squeezed) KernelException(kMsgPackedAndSqueezed);
  }
  int kinds = 0;
  for (int64_t i = 1; i <= n; i++) {
    DAG o = SeqAt(options, i);
    if (IsOptionNamed(o, "object", true) || IsOptionNamed(o, "package", false) || IsOptionNamed(o, "record", false))
      kinds++;
  }
  if (kinds > 1) KernelException(kMsgOneKind);
  if (record) {
    if (n > 2 || (n > 1 && !packed && !squeezed)) KernelException(kMsgRecordOptions);
    if (SeqCount(DagOp(m, 2)) > 0) KernelException(kMsgRecordLocals);
    if (DagLength(m) > kPlainModuleWords) KernelException(kMsgRecordStatics);
  }
  return options;
}

// A private storage copy of a static variable's NAME, its value cleared.
DAG StaticStorageName(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  if (copy[0] & kNameThreadLocalBit)
    SetThreadLocalValue(copy, nullptr);
  else
    DagOp(copy, 1) = nullptr;
  return copy;
}

DAG InstallStatics(DAG m, DAG sl, DAG se, int64_t wl, int64_t we) {
  if (DagLength(m) <= kPlainModuleWords) {
    Word old = DagLength(m);
    m = GrowDag(m, kStaticModuleWords - old);
    for (Word i = old; i < kStaticModuleWords; i++) DagOp(m, i) = EmptyExpseq;
  }
  int64_t nl = SeqCount(sl), ne = SeqCount(se);
  DAG s = newl2(Word(nl + ne + 1), DagTypeBits(EXPSEQ));
  int64_t k = 1;
  DAG lists[2] = {sl, se};
  int64_t inherited[2] = {wl, we};
  for (int which = 0; which < 2; which++) {
    DAG list = lists[which];
    for (int64_t i = 1; i <= SeqCount(list); i++) {
      DAG entry = SeqAt(list, i);
      DAG x = StripDcolon(entry);
      if (i <= inherited[which]) {
        DAG global = naminstall(DagText(x));
        DagOp(s, Word(k++)) = IsType(entry, DCOLON) ? new3(DagTypeBits(DCOLON), global, DagOp(entry, 2)) : global;
        continue;
      }
      DagOp(s, Word(k++)) = x;
      DAG storage = StaticStorageName(x);
      DagOp(list, Word(i)) = IsType(entry, DCOLON) ? new3(DagTypeBits(DCOLON), storage, DagOp(entry, 2)) : storage;
    }
  }
  DagOp(m, 10) = sl;
  DagOp(m, 11) = se;
  DagOp(m, 12) = s;
  return m;
}

void RejectThreadLocalExports(DAG m) {
  static DAG threadLocal;
  KOVRA_STATIC_ROOT(threadLocal);
  if (!threadLocal) threadLocal = naminstall("thread_local");
  DAG exports = DagOp(m, 4);
  for (int64_t i = 1; i <= SeqCount(exports); i++) {
    DAG x = SeqAt(exports, i);
    if (!IsType(x, DCOLON)) continue;
    DAG t = DagOp(x, 2);
    if (t == threadLocal ||
        (IsType(t, FUNCTION) && DagOp(t, 1) == threadLocal && SeqCount(DagOp(t, 2)) == 1))
      KernelException(kMsgThreadLocalExport, threadLocal);
  }
}

DAG SimplifyNoScope(DAG x, Word s, _ThreadLocalData *state) {
  if (x == nullptr) return x;
  return SimplifyInScope(x, 0, s, state);
}

// The binding scope of step 8, ended on every way out.
struct ScopeCloser {
  BindingScopeRecord record{};
  bool open = false;
  ~ScopeCloser() {
    if (open) EndScope(&record);
  }
};

// The in-set flag and statement-position byte, restored on every way out.
struct SimplifierFlagsSave {
  _ThreadLocalData *state;
  Word insideSet;
  uint8_t level;
  ~SimplifierFlagsSave() {
    state->InsideSet = insideSet;
    state->StatementLevel = level;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// ProcessModuleDefinition
// ---------------------------------------------------------------------------

DAG ProcessModuleDefinition(DAG m, Word s, DAG *out, _ThreadLocalData *state) {
  static DAG thisModule, encrypted;
  KOVRA_STATIC_ROOT(thisModule);
  KOVRA_STATIC_ROOT(encrypted);
  if (!thisModule) thisModule = naminstall("thismodule");
  if (!encrypted) encrypted = naminstall("encrypted");
  if (out != nullptr) *out = EmptyExpseq;

  // 1. A `use` body whose bindings the parser gave as a LIST.
  int64_t useBody = 0;
  DAG body = DagOp(m, 5);
  if (IsType(body, USE) && IsType(DagOp(body, 1), LIST)) {
    DagOp(body, 1) = DagOp(DagOp(body, 1), 1);
    useBody = 1;
  }

  // 2. The qualified name.
  DAG pending = state->AssignedName;
  state->AssignedName = nullptr;
  DAG ownName = DagOp(m, 9);
  if (ownName == nullptr) ownName = EmptyExpseq;
  ownName = SimplifyNoScope(ownName, s, state);
  DagOp(m, 9) = ownName;
  DAG qualified = ownName != EmptyExpseq ? ownName : pending;
  if (qualified != nullptr && InnermostProcedureScope(state) != nullptr) qualified = ReferenceToName(qualified, nullptr);
  DefinitionScopeRecord *parent = InnermostDefinitionScope(state);
  if (qualified != nullptr && parent != nullptr && IsType(parent->definition, MODDEF) && parent->name != nullptr)
    qualified = new3(DagTypeBits(MEMBER), parent->name, qualified);

  // 3. Scope records.
  DefinitionScopeGuard definitionScope(m, qualified, state);
  SimplifierFlagsSave flags{state, state->InsideSet, state->StatementLevel};
  std::optional<ProcedureScopeGuard> parentScope;
  if (parent != nullptr) {
    ProcedureScopeRecord *innermost = InnermostProcedureScope(state);
    if (innermost == nullptr || innermost->definition != parent->definition)
      parentScope.emplace(parent->definition, 0, state);
    DAG parentOptions = DagOp(parent->definition, 3);
    if (IsType(parent->definition, MODDEF) && FindInExpseq(parentOptions, encrypted) != 0) {
      DAG options = DagOp(m, 3);
      DAG copy = SeqCount(options) > 0 ? ShallowCopyDag(options) : newl2(1, DagTypeBits(EXPSEQ));
      DagOp(m, 3) = Append2(copy, encrypted);
    }
  }

  // 4. Option order.
  if (IsType(DagOp(m, 3), EXPSEQ)) {
    if (IsSimplified(DagOp(m, 3)) && DagLength(DagOp(m, 3)) > 2) DagOp(m, 3) = ShallowCopyDag(DagOp(m, 3));
    SortModuleOptions(DagOp(m, 3));
  }

  // 5. The parsed form hands its line information back.
  bool parsed = IsType(DagOp(m, 2), LIST);
  if (parsed) {
    DagOp(m, 2) = DagOp(DagOp(m, 2), 1);
    if (out != nullptr) *out = DagOp(m, 8);
    DagOp(m, 8) = EmptyExpseq;
  }

  // 6. Globals declared in the header.
  DAG root = nullptr, uses = nullptr;
  if (parsed) {
    root = NewScopingTree();
    uses = newhashtab(64);
    DeclareVariables(DagOp(m, 7), &DagOp(m, 5), int(useBody), -7, m, qualified, DagOp(m, 5), root, &uses, 0);
  }

  // 7.
  bool globalsFinished = IsFinished(DagOp(m, 7));
  if (!globalsFinished) DagOp(m, 7) = SimplifyNoScope(DagOp(m, 7), s, state);

  // 8. Declarations, statics, lexical names, implicit locals, binding scope.
  ScopeCloser scope;
  if (parsed) {
    DeclareVariables(DagOp(m, 2), &DagOp(m, 5), int(useBody), -2, m, qualified, DagOp(m, 5), root, &uses, 0);
    DeclareVariables(DagOp(m, 4), &DagOp(m, 5), int(useBody), -4, m, qualified, DagOp(m, 5), root, &uses, 0);
    ProcessStatementDeclarations(&DagOp(m, 5), m, qualified, DagOp(m, 5), root, &uses, 2, nullptr);
    CommitDeclarations(m, root);
    DAG sl = ExtractStaticDeclarations(&DagOp(m, 2));
    DAG se = ExtractStaticDeclarations(&DagOp(m, 4));
    CheckOutOfScopeUses(uses, m, qualified, state);
    if (!IsFinished(DagOp(m, 7))) DagOp(m, 7) = SimplifyNoScope(DagOp(m, 7), s, state);
    int64_t wl = 0, we = 0;
    InheritBaseObject(qualified, m, &sl, &se, &wl, &we, state);
    RejectThreadLocalExports(m);
    if (sl != EmptyExpseq || se != EmptyExpseq) {
      if (sl == EmptyExpseq) sl = newl2(1, DagTypeBits(EXPSEQ));
      if (se == EmptyExpseq) se = newl2(1, DagTypeBits(EXPSEQ));
      DAG grown = InstallStatics(m, sl, se, wl, we);
      if (grown != m) {
        m = grown;
        definitionScope.record.definition = m;
      }
    }
    DagOp(m, 5) = RegisterLexicalNames(DagOp(m, 5), m, 0);
    DAG bindings = state->BindingList != nullptr && state->BindingList->table != nullptr ? state->BindingList->table
                                                                                          : EmptyExpseq;
    CheckImplicitLocals(DagOp(m, 5), m, qualified, bindings, 1);
    if (state->BindingList != nullptr) {
      BuildScope(m, &scope.record);
      scope.open = true;
    }
  }

  // 9-11. Lists and their checks, unless a module processed before.
  // A module processed before has the parameter sequence (thismodule).
  bool finished = globalsFinished && IsFinished(DagOp(m, 2)) && IsFinished(DagOp(m, 4)) &&
                  IsFinished(DagOp(m, 1)) && SeqCount(DagOp(m, 1)) == 1;
  if (finished && DagLength(m) > kPlainModuleWords)
    for (Word i = 10; i < DagLength(m); i++) finished = finished && IsFinished(DagOp(m, i));
  if (!finished) {
    DagOp(m, 2) = SimplifyNoScope(DagOp(m, 2), s, state);
    DagOp(m, 4) = SimplifyNoScope(DagOp(m, 4), s, state);
    if (DagLength(m) > kPlainModuleWords)
      for (Word i = 10; i < DagLength(m); i++) DagOp(m, i) = SimplifyNoScope(DagOp(m, i), s, state);
    DAG parameters = DagOp(m, 1);
    int64_t np = SeqCount(parameters);
    if (parameters != nullptr && (!IsType(parameters, EXPSEQ) || np > 1 || (np == 1 && SeqAt(parameters, 1) != thisModule)))
      KernelException(kMsgModuleParameters);
    DagOp(m, 1) = SimplifyNoScope(new2(DagTypeBits(EXPSEQ), thisModule), s, state);
    CheckExports(m, state);
    CheckLocals(m, state);
    CheckGlobals(m);
  }

  // 12. Options.
  DAG description = DagOp(m, 6);
  DagOp(m, 3) = CheckLoadOptions(SimplifyNoScope(DagOp(m, 3), s, state));

  // 13. The body.
  {
    ProcedureScopeGuard own(m, useBody, state);
    uint8_t level = state->StatementLevel;
    state->StatementLevel = 0;
    PushSimplifierMark(kBodyMark, state);
    DAG bound = BindScopedNames(DagOp(m, 5), m, CurrentScopeBindings(state), 1, 1);
    DagOp(m, 5) = Simplify(bound, s, state);
    PopSimplifierMark(kBodyMark, state);
    state->StatementLevel = level;
  }

  // 14.
  if (scope.open) {
    scope.open = false;
    EndScope(&scope.record);
  }

  // 15.
  DagOp(m, 6) = SimplifyNoScope(description, s, state);

  // 16. The lexical pairs.
  DAG lexicals = DagOp(m, 8);
  if (IsNode(lexicals) && !IsSimplified(lexicals)) {
    if (SeqCount(lexicals) < 2) {
      DagOp(m, 8) = EmptyExpseq;
    } else {
      bool sequenceInside = false;
      for (int64_t i = 1; i <= SeqCount(lexicals); i++) {
        DAG e = SimplifyNoScope(SeqAt(lexicals, i), s, state);
        DagOp(lexicals, Word(i)) = e;
        if (IsType(e, EXPSEQ)) sequenceInside = true;
      }
      if (sequenceInside)
        lexicals[0] |= kSimplifiedBit;
      else
        lexicals = SimplifyNoScope(lexicals, s, state);
      DagOp(m, 8) = lexicals;
    }
  }

  // 17-18. Option rules; emptied duplicates removed.
  DAG options = ApplyOptionRules(m, DagOp(m, 3));
  bool removed = false;
  for (int64_t i = SeqCount(options); i >= 1; i--)
    if (SeqAt(options, i) == EmptyExpseq) {
      options = CopyDagWithoutWords(options, Word(i), 1);
      removed = true;
    }
  if (removed) options = SimplifyNoScope(options, s, state);
  DagOp(m, 3) = options;

  // 19. The guards close the records and restore the flags.
  return m;
}
