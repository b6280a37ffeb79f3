// Name bindings: the binding lists of `use` statements, of `bind` and
// `unbind`, and of top-level local declarations; the overload procedure that
// `overload` builds from a list of procedures.
//
// A binding list is an EXPSEQ of equations name = target sorted by the text
// of the name; an entry removed in place is the immediate 0. The thread's
// top-level bindings are the list of its base binding frame.
#include <algorithm>
#include <cstring>
#include <vector>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/execution.h"
#include "modules/modules.h"
#include "parse/parse.h"

static const char kMsgInvalidUse[] = "invalid USE statement";
static const char kMsgNoBindings[] = "no bindings were specified or implied";
static const char kMsgNoExports[] = "module `%1` has no exports";
static const char kMsgNotModule[] = "`%1` is not a module or member";
static const char kMsgPackedRecord[] = "cannot bind a packed or squeezed record";
static const char kMsgCycle[] = "cycle created by addition of bindings: %1";
static const char kMsgLocalName[] = "invalid input: name expected for local declaration, but got %1";
static const char kMsgEmbeddedImaginaryUnit[] =
    "embedded local declaration of imaginary unit %1 not allowed outside procedure or module";
static const char kMsgEmptyProcedureList[] = "invalid input: empty procedure list";
static const char kMsgOverloadExpected[] = "invalid input: overload procedure expected";
static const char kMsgBindingExpected[] = "invalid input: %1 expects equations name = value, but received %2";

// MODULE header bits of records whose fields are packed into the node.
constexpr Word kPackedRecordBit = HeaderBit(41), kSqueezedRecordBit = HeaderBit(42);
// The candidate list of an overload procedure.
constexpr Word kOverloadListBit = HeaderBit(41);

namespace {

// The NAME a binding entry's key stands for (ASSIGN and DCOLON keys are looked
// through to their left side); null for a removed entry.
DAG EntryName(DAG entry) {
  if (!IsNode(entry) || DagLength(entry) < 2) return nullptr;
  DAG key = DagOp(entry, 1);
  while (IsType(key, ASSIGN) || IsType(key, DCOLON)) key = DagOp(key, 1);
  return IsType(key, NAME) ? key : nullptr;
}

DAG Equation(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }

DAG GlobalOf(DAG name) { return naminstall(DagText(name)); }

DAG NameValueOf(DAG name) { return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1); }

bool IsOptionNamed(DAG x, const char *text) { return IsType(x, NAME) && std::strcmp(DagText(x), text) == 0; }

// The options of a use statement: `no_modules` leaves out exports that are
// modules themselves, `only_bind` = name or list or set of names binds only
// the exports of those names. Each may be written alone or as an equation.
struct UseOptions {
  bool noModules = false;
  DAG only = nullptr;  // an EXPSEQ of names, or null

  bool Read(DAG item) {
    DAG key = IsType(item, EQUATION) ? DagOp(item, 1) : item;
    DAG value = IsType(item, EQUATION) ? DagOp(item, 2) : nullptr;
    if (IsOptionNamed(key, "no_modules")) {
      noModules = value == nullptr || IsOptionNamed(value, "true");
      return true;
    }
    if (IsOptionNamed(key, "only_bind") && value != nullptr) {
      if (IsType(value, LIST) || IsType(value, SET)) value = DagOp(value, 1);
      only = IsType(value, EXPSEQ) ? value : new2(DagTypeBits(EXPSEQ), value);
      return true;
    }
    return false;
  }

  bool Takes(DAG exportName, DAG value) const {
    if (noModules && IsType(value, MODULE)) return false;
    if (only == nullptr) return true;
    for (Word i = 1; i < DagLength(only); i++)
      if (IsType(DagOp(only, i), NAME) && std::strcmp(DagText(DagOp(only, i)), DagText(exportName)) == 0) return true;
    return false;
  }
};

// The module a binding item names: a name holding a module, a member path.
DAG ModuleOfItem(DAG item, _ThreadLocalData *state) {
  DAG value = nullptr;
  if (IsType(item, MODULE)) value = item;
  else if (IsType(item, NAME) || IsType(item, MEMBER)) value = eval(item, nullptr, state);
  // A module evaluates to the name that holds it (last-name evaluation).
  for (int links = 0; IsType(value, NAME) && links < 100; links++) {
    DAG next = NameValueOf(value);
    if (next == nullptr || next == value) break;
    value = next;
  }
  if (!IsType(value, MODULE)) KernelException(kMsgNotModule, item);
  if (value[0] & (kPackedRecordBit | kSqueezedRecordBit)) KernelException(kMsgPackedRecord);
  return value;
}

// Appends the equations global = export of a module's exports.
DAG AppendExports(DAG out, DAG item, DAG module, const UseOptions &options) {
  DAG exports = DagLength(module) > 1 ? DagOp(module, 1) : nullptr;
  if (!IsType(exports, EXPSEQ) || DagLength(exports) < 2) KernelException(kMsgNoExports, item);
  for (Word i = 1; i < DagLength(exports); i++) {
    DAG member = DagOp(exports, i);
    while (IsType(member, DCOLON)) member = DagOp(member, 1);
    if (!IsType(member, NAME)) continue;
    if (!options.Takes(member, NameValueOf(member))) continue;
    out = Append2(out, Equation(GlobalOf(member), member));
  }
  return out;
}

// Whether following targets that are themselves bound names from the entry
// at position start leads back to its own name.
bool ClosesCycle(const std::vector<DAG> &entries, size_t start) {
  DAG origin = EntryName(entries[start]);
  DAG target = DagOp(entries[start], 2);
  for (size_t steps = 0; steps <= entries.size() && IsType(target, NAME); steps++) {
    if (target == origin) return true;
    DAG next = nullptr;
    for (DAG e : entries)
      if (EntryName(e) == target) {
        next = DagOp(e, 2);
        break;
      }
    if (next == nullptr) return false;
    target = next;
  }
  return false;
}

DAG BindingsAsSequence(DAG list) {
  if (!IsType(list, EXPSEQ)) return EmptyExpseq;
  DAG out = NewExpseq(0);
  for (Word i = 1; i < DagLength(list); i++)
    if (EntryName(DagOp(list, i)) != nullptr) out = Append2(out, DagOp(list, i));
  return DagLength(out) == 1 ? EmptyExpseq : Simplify(out, 1, CurrentThreadState());
}

}  // namespace

Word *FindBinding(DAG table, DAG name, int flag) {
  (void)flag;
  if (!IsType(table, EXPSEQ) || !IsType(name, NAME)) return nullptr;
  const char *text = DagText(name);
  int64_t low = 1, high = int64_t(DagLength(table)) - 1;
  bool removedMet = false;
  while (low <= high) {
    int64_t mid = (low + high) / 2;
    DAG entry = DagOp(table, Word(mid));
    DAG key = EntryName(entry);
    if (key == nullptr) {
      removedMet = true;
      break;
    }
    int c = strcmp(DagText(key), text);
    if (c == 0) return entry;
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  // A removed entry in the way: the list is still sorted, only not dense.
  if (removedMet)
    for (Word i = 1; i < DagLength(table); i++) {
      DAG key = EntryName(DagOp(table, i));
      if (key != nullptr && strcmp(DagText(key), text) == 0) return DagOp(table, i);
    }
  // The imaginary unit's equation is the implicit last entry of every binding
  // list, unless an open scope declares a name of its spelling itself.
  DAG unit = ImaginaryUnitEquation;
  if (unit != nullptr && DagOp(unit, 1) == name && ImaginaryShadowCount(CurrentThreadState()) == 0)
    return reinterpret_cast<Word *>(unit);
  return nullptr;
}

DAG BuildBindingEquations(DAG bindings, int mode, Word simplifierMode) {
  (void)mode;
  (void)simplifierMode;
  _ThreadLocalData *state = CurrentThreadState();
  if (!IsType(bindings, EXPSEQ)) KernelException(kMsgInvalidUse);
  if (DagLength(bindings) == 1) KernelException(kMsgNoBindings);
  UseOptions options;
  for (Word i = 1; i < DagLength(bindings); i++) options.Read(DagOp(bindings, i));
  DAG out = NewExpseq(0);
  for (Word i = 1; i < DagLength(bindings); i++) {
    DAG b = DagOp(bindings, i);
    if (options.Read(b)) continue;
    if (IsType(b, EQUATION) && IsType(DagOp(b, 1), NAME)) {
      out = Append2(out, b);
      continue;
    }
    out = AppendExports(out, b, ModuleOfItem(b, state), options);
  }
  if (DagLength(out) == 1) KernelException(kMsgNoBindings);
  return out;
}

DAG MergeBindingLists(DAG current, DAG equations, int flag1, int flag2) {
  (void)flag1;
  (void)flag2;
  // The result is had before the vector takes the entries: nothing allocates
  // while they sit only there (both lists stay reachable from the caller).
  Word room = (IsType(current, EXPSEQ) ? DagLength(current) - 1 : 0) + DagLength(equations) - 1;
  DAG out = newl2(room + 1, DagTypeBits(EXPSEQ));
  std::vector<DAG> all;
  auto drop = [&](const char *text) {
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](DAG x) { return std::strcmp(DagText(EntryName(x)), text) == 0; }),
              all.end());
  };
  if (IsType(current, EXPSEQ))
    for (Word i = 1; i < DagLength(current); i++)
      if (EntryName(DagOp(current, i)) != nullptr) all.push_back(DagOp(current, i));
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG e = DagOp(equations, i);
    if (EntryName(e) == nullptr) continue;
    drop(DagText(EntryName(e)));
    all.push_back(e);
  }
  for (size_t i = 0; i < all.size(); i++)
    if (ClosesCycle(all, i)) KernelException(kMsgCycle, equations);
  std::stable_sort(all.begin(), all.end(),
                   [](DAG a, DAG b) { return std::strcmp(DagText(EntryName(a)), DagText(EntryName(b))) < 0; });
  for (size_t i = 0; i < all.size(); i++) DagOp(out, i + 1) = all[i];
  return ShrinkDag(out, room + 1, all.size() + 1);
}

// ---------------------------------------------------------------------------
// bind and unbind
// ---------------------------------------------------------------------------

DAG ApplyBindings(DAG equations, int mode) {
  (void)mode;
  _ThreadLocalData *state = CurrentThreadState();
  if (!IsType(equations, EXPSEQ)) equations = new2(DagTypeBits(EXPSEQ), equations);
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG e = DagOp(equations, i);
    if (!IsType(e, EQUATION) || !IsType(DagOp(e, 1), NAME))
      KernelException(kMsgBindingExpected, Name("bind"), e);
  }
  DAG list = MergeBindingLists(state->TopLevelBindings.table, equations, 1, 0);
  state->TopLevelBindings.table = DagLength(list) == 1 ? EmptyExpseq : list;
  return BindingsAsSequence(state->TopLevelBindings.table);
}

// Names given to unbind have been read through the bindings in force: a name
// or an equation's left side that is no bound name is taken as the target a
// binding gave it, and that binding goes. A string names a binding by text.
DAG RemoveBindings(DAG items) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!IsType(items, EXPSEQ)) items = new2(DagTypeBits(EXPSEQ), items);
  for (Word k = 1; k < DagLength(items); k++) {
    DAG item = DagOp(items, k);
    DAG key = IsType(item, EQUATION) ? DagOp(item, 1) : item;
    if (!IsType(key, NAME) && !IsType(key, STRING)) KernelException(kMsgBindingExpected, Name("unbind"), item);
  }
  DAG list = state->TopLevelBindings.table;
  if (!IsType(list, EXPSEQ) || DagLength(list) == 1) return EmptyExpseq;
  DAG kept = ShallowCopyDag(list);
  for (Word k = 1; k < DagLength(items); k++) {
    DAG item = DagOp(items, k);
    DAG key = IsType(item, EQUATION) ? DagOp(item, 1) : item;
    bool byText = false;
    for (Word i = 1; i < DagLength(kept); i++) {
      DAG name = EntryName(DagOp(kept, i));
      if (name != nullptr && std::strcmp(DagText(name), DagText(key)) == 0) {
        DagOp(kept, i) = ImmediateInt(0);
        byText = true;
      }
    }
    if (byText || !IsType(key, NAME)) continue;
    DAG target = IsType(item, EQUATION) ? DagOp(item, 2) : item;
    for (Word i = 1; i < DagLength(kept); i++)
      if (EntryName(DagOp(kept, i)) != nullptr && DagOp(DagOp(kept, i), 2) == target) DagOp(kept, i) = ImmediateInt(0);
  }
  DAG live = NewExpseq(0);
  for (Word i = 1; i < DagLength(kept); i++)
    if (EntryName(DagOp(kept, i)) != nullptr) live = Append2(live, DagOp(kept, i));
  state->TopLevelBindings.table = DagLength(live) == 1 ? EmptyExpseq : live;
  return BindingsAsSequence(state->TopLevelBindings.table);
}

DAG BindingListAsSequence(DAG list) { return BindingsAsSequence(list); }

DAG BindBuiltin(int unbind, DAG args, _ThreadLocalData *state) {
  if (IsType(args, EXPSEQ) && DagLength(args) > 1) return unbind ? RemoveBindings(args) : ApplyBindings(args, 0);
  return BindingsAsSequence(state->TopLevelBindings.table);
}

// ---------------------------------------------------------------------------
// Top-level local declarations
// ---------------------------------------------------------------------------

DAG DeclareTopLevelLocals(DAG declaration, int flag, int outermost) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG name = declaration;
  if (IsType(name, ASSIGN)) name = DagOp(name, 1);
  DAG typed = name;
  while (IsType(name, DCOLON)) name = DagOp(name, 1);
  // The imaginary unit's name arrives as the unit itself, through its binding.
  DAG unit = ImaginaryUnitEquation;
  if (unit != nullptr && name == DagOp(unit, 2)) name = DagOp(unit, 1);
  if (!IsType(name, NAME)) KernelException(kMsgLocalName, declaration);
  DAG global = GlobalOf(name);
  if ((flag & kDeclareWithoutUnitCheck) == 0 && !outermost && unit != nullptr && DagOp(unit, 1) == global) {
    DAG allow = naminstall("_allow_top_level_embedded_locals_for_tester");
    if (NameValueOf(allow) != Name("true")) KernelException(kMsgEmbeddedImaginaryUnit, global);
  }
  DAG local = newLocalName(DagText(name), nullptr, EmptyExpseq);
  DAG list = MergeBindingLists(state->TopLevelBindings.table, new2(DagTypeBits(EXPSEQ), Equation(global, local)), 1, 0);
  state->TopLevelBindings.table = list;
  if (!IsType(declaration, ASSIGN)) return local;
  // The declared type, when there is one, checks the value as an assignment does.
  DAG target = local;
  if (IsType(typed, DCOLON)) target = new3(DagTypeBits(DCOLON), local, DagOp(typed, 2));
  StatementResult r;
  ExecuteStatement(&r, new3(DagTypeBits(ASSIGN), target, DagOp(declaration, 2)), 0, state);
  return r.value;
}

// ---------------------------------------------------------------------------
// overload
// ---------------------------------------------------------------------------

DAG OverloadProcedure(DAG given, DAG elements) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG earlier = given != nullptr ? OverloadCandidatesOf(given) : nullptr;
  if (given != nullptr && earlier == nullptr) KernelException(kMsgOverloadExpected);
  if (!IsType(elements, EXPSEQ) || DagLength(elements) == 1) KernelException(kMsgEmptyProcedureList);
  DAG candidates = NewExpseq(0);
  if (earlier != nullptr)
    for (Word i = 1; i < DagLength(earlier); i++)
      if (DagOp(earlier, i) != ImmediateInt(0)) candidates = Append2(candidates, DagOp(earlier, i));
  for (Word i = 1; i < DagLength(elements); i++) candidates = Append2(candidates, DagOp(elements, i));
  // The list is the procedure's own: marked, it must not be the shared copy.
  DAG list = new2(DagTypeBits(LIST), Simplify(candidates, 1, state));
  list[0] |= kOverloadListBit | kSimplifiedBit;
  DAG e = EmptyExpseq;
  DAG record = newBinary(2, 0);
  record[1] = 0;
  DAG proc = new11(DagTypeBits(PROC), e, e, e, e, list, e, e, e, record, e);
  proc[0] |= kSimplifiedBit;
  return proc;
}

DAG OverloadCandidatesOf(DAG procedure) {
  if (!IsType(procedure, PROC) || DagLength(procedure) < 6) return nullptr;
  DAG body = DagOp(procedure, 5);
  if (!IsType(body, LIST) || !(body[0] & kOverloadListBit)) return nullptr;
  return DagOp(body, 1);
}

DAG OverloadBuiltin(DAG args, DAG head) {
  int64_t n = IsType(args, EXPSEQ) ? int64_t(DagLength(args)) - 1 : 1;
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, n);
  DAG first = IsType(args, EXPSEQ) ? DagOp(args, 1) : args;
  if (n == 1) {
    if (!IsType(first, LIST)) RaiseArgumentTypeError(head, 1, "l", Name("list"), first);
    return OverloadProcedure(nullptr, DagOp(first, 1));
  }
  DAG second = DagOp(args, 2);
  // A procedure arrives as the name that holds it.
  if (IsType(first, NAME) && IsType(NameValueOf(first), PROC)) first = NameValueOf(first);
  if (!IsType(first, PROC)) RaiseArgumentTypeError(head, 1, "p", Name("procedure"), first);
  if (!IsType(second, LIST)) RaiseArgumentTypeError(head, 2, "l", Name("list"), second);
  return OverloadProcedure(first, DagOp(second, 1));
}
