// The builtin `exports`: the export names of a module (static exports after
// the ordinary ones), as the global names they are declared by or as the
// instance's own names, plain or with their declared types, all or only those
// that hold procedures.
#include "builtins/builtin_cases.h"
#include "eval/eval_internal.h"
#include "modules/module_internal.h"

namespace {

struct ExportsOptions {
  bool instance = false, typed = false, method = false;
};

// An option is its name, or name = true / false.
bool ReadOption(DAG a, const char *text, bool *flag) {
  if (IsNameText(a, text)) {
    *flag = true;
    return true;
  }
  if (IsType(a, EQUATION) && IsNameText(DagOp(a, 1), text)) {
    DAG v = DagOp(a, 2);
    if (IsNameText(v, "true") || IsNameText(v, "false")) {
      *flag = IsNameText(v, "true");
      return true;
    }
  }
  return false;
}

// One export as the options ask: name (global or instance), typed or not.
DAG ShownExport(DAG templateEntry, DAG instanceEntry, const ExportsOptions &o) {
  DAG entry = o.instance ? instanceEntry : templateEntry;
  if (entry == nullptr) entry = templateEntry;
  if (o.typed) {
    if (IsType(entry, DCOLON)) return entry;
    if (IsType(templateEntry, DCOLON)) return new3(DagTypeBits(DCOLON), entry, DagOp(templateEntry, 2));
    return entry;
  }
  return MemberEntryName(entry);
}

bool HoldsProcedure(DAG module, DAG templateEntry, DAG instanceEntry) {
  if (IsCompactRecord(module)) {
    DAG v = FindMemberOfName(MemberEntryName(templateEntry), module);
    return IsType(v, PROC);
  }
  DAG name = MemberEntryName(instanceEntry);
  return IsType(name, NAME) && IsType(NameValue(name), PROC);
}

}  // namespace

DAG ExportsBuiltin(DAG head, DAG args, Word count) {
  Word n = count - 1;
  if (n < 1) RaiseArgumentCountError(head, 1, -1, 0);
  DAG module = Arg(args, 1);
  if (IsType(module, NAME)) module = EvalName(module, true, nullptr, CurrentThreadState());
  DAG definition = InstanceDefinition(module);
  if (definition == nullptr) RaiseArgumentTypeError(head, 1, "m", Name("module"), Arg(args, 1));
  ExportsOptions o;
  for (Word i = 2; i <= n; i++) {
    DAG a = Arg(args, i);
    if (!ReadOption(a, "instance", &o.instance) && !ReadOption(a, "typed", &o.typed) &&
        !ReadOption(a, "method", &o.method))
      RaiseUnrecognisedOption(head, a);
  }
  // Templates and instance entries, position by position: the ordinary
  // exports, then the static ones (declared by the names of word 12, held by
  // the storage of word 11).
  DAG templates = DagOp(definition, kModdefExports);
  DAG instances = IsCompactRecord(module) ? nullptr : DagOp(module, kModuleExports);
  Word ordinary = MemberCount(templates), statics = 0, staticLocals = 0;
  if (HasStaticWords(definition)) {
    statics = MemberCount(DagOp(definition, kModdefStaticExports));
    staticLocals = MemberCount(DagOp(definition, kModdefStaticLocals));
  }
  DAG out = NewExpseq(ordinary + statics);
  Word at = 0;
  for (Word k = 1; k <= ordinary + statics; k++) {
    DAG t, inst;
    if (k <= ordinary) {
      t = DagOp(templates, k);
      inst = instances != nullptr && k < DagLength(instances) ? DagOp(instances, k) : nullptr;
    } else {
      t = DagOp(DagOp(definition, kModdefStaticNames), staticLocals + k - ordinary);
      inst = DagOp(DagOp(definition, kModdefStaticExports), k - ordinary);
    }
    if (o.method && !HoldsProcedure(module, t, inst != nullptr ? inst : t)) continue;
    DagOp(out, ++at) = ShownExport(t, IsCompactRecord(module) ? nullptr : inst, o);
  }
  if (at < ordinary + statics) out = ShrinkDag(out, ordinary + statics + 1, at + 1);
  return Simplify(out, 1, CurrentThreadState());
}
