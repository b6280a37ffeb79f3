// Objects: modules whose definition's first option is `object` (or a call
// object(Base) naming a base object). Their exported methods take the place
// of builtins, operators and procedures called with an object among the
// arguments; the Object constructor copies an object; a definition with a
// base object inherits the base's members.
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "modules/modules.h"
#include "simplify/simplify.h"

namespace {

const char kMsgOneBase[] = "at most one base object can be specified by option %1";
const char kMsgObjectExpected[] = "object expected for Object constructor";

bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && strcmp(DagText(x), text) == 0; }

Word Count(DAG s) { return s == nullptr ? 0 : IsType(s, EXPSEQ) ? DagLength(s) - 1 : 1; }
DAG At(DAG s, Word i) { return IsType(s, EXPSEQ) ? DagOp(s, i) : s; }

DAG FirstOption(DAG def) {
  if (!IsType(def, MODDEF) || DagLength(def) < 4) return nullptr;
  DAG options = DagOp(def, 3);
  if (!IsType(options, EXPSEQ)) return options;
  return DagLength(options) >= 2 ? DagOp(options, 1) : nullptr;
}

// The member's value by the thread rule.
DAG MemberValue(DAG member) {
  if (IsType(member, DCOLON)) member = DagOp(member, 1);
  return IsType(member, NAME) ? GetNameValue(member) : nullptr;
}

// The exported method of that name of an object, or null.
DAG MethodOf(DAG object, DAG name) {
  DAG member = LookupModuleMember(object, name);
  if (member == nullptr) return nullptr;
  if (IsType(member, DCOLON)) member = DagOp(member, 1);
  // A member still to be read from the library counts; the call loads it.
  if (MemberValue(member) == nullptr && !(member[0] & kNameNotLookedUpBit)) return nullptr;
  return member;
}

}  // namespace

bool IsObjectModuleOfAnyName(DAG x) {
  if (!IsType(x, MODULE) || DagLength(x) < 3) return false;
  DAG first = FirstOption(DagOp(x, 2));
  if (IsType(first, FUNCTION)) first = DagOp(first, 1);
  return IsNamed(first, "object");
}

DAG FindObjectMethodInArgs(DAG name, DAG node) {
  if (!IsNode(node) || !IsType(name, NAME)) return nullptr;
  if (IsType(node, MODULE)) return IsObjectModuleOfAnyName(node) ? MethodOf(node, name) : nullptr;
  Word n = DagLength(node);
  for (Word i = 1; i < n; i++) {
    DAG a = DagOp(node, i);
    if (!IsObjectModuleOfAnyName(a)) continue;
    if (DAG method = MethodOf(a, name)) return method;
  }
  return nullptr;
}

DAG FindObjectMethodForCall(DAG functionName, DAG arguments) {
  // A method reached through its own instance name (a copy, never simplified
  // as the global name is) is no override of itself.
  if (IsType(functionName, NAME))
    return IsSimplified(functionName) ? FindObjectMethodInArgs(functionName, arguments) : nullptr;
  if (!IsType(functionName, TABLEREF) || !IsType(DagOp(functionName, 1), NAME)) return nullptr;
  // f[i](...): the index may hold the object; the answer keeps the index.
  DAG f = DagOp(functionName, 1), index = DagOp(functionName, 2);
  DAG method = FindObjectMethodInArgs(f, index);
  if (method == nullptr) method = FindObjectMethodInArgs(f, arguments);
  if (method == nullptr) return nullptr;
  return Simplify(new3(DagTypeBits(TABLEREF), method, index), 1, CurrentThreadState());
}

// ---------------------------------------------------------------------------
// Base objects
// ---------------------------------------------------------------------------

namespace {

DAG DeclaredName(DAG d) { return IsType(d, DCOLON) ? DagOp(d, 1) : d; }

bool DeclaresText(DAG list, const char *text) {
  for (Word i = 1; i <= Count(list); i++) {
    DAG n = DeclaredName(At(list, i));
    if (IsType(n, NAME) && strcmp(DagText(n), text) == 0) return true;
  }
  return false;
}

// An inherited declaration under the installed name of its text.
DAG Installed(DAG d) {
  if (IsType(d, DCOLON) && IsType(DagOp(d, 1), NAME))
    return new3(DagTypeBits(DCOLON), naminstall(DagText(DagOp(d, 1))), DagOp(d, 2));
  return IsType(d, NAME) ? naminstall(DagText(d)) : d;
}

bool IsOverridden(DAG d, DAG m, DAG sl, DAG se) {
  DAG n = DeclaredName(d);
  if (!IsType(n, NAME)) return false;
  const char *text = DagText(n);
  return DeclaresText(DagOp(m, 2), text) || DeclaresText(DagOp(m, 4), text) || DeclaresText(DagOp(m, 7), text) ||
         DeclaresText(sl, text) || DeclaresText(se, text);
}

// base's entries not declared by the derived definition (in any of its
// lists), in front of own; count receives how many were put there.
DAG Prepend(DAG base, DAG own, DAG m, DAG sl, DAG se, bool install, int64_t *count) {
  Word nb = Count(base), no = Count(own), kept = 0;
  for (Word i = 1; i <= nb; i++)
    if (!IsOverridden(At(base, i), m, sl, se)) kept++;
  if (count != nullptr) *count = (int64_t)kept;
  if (kept == 0) return own;
  DAG joined = newl2(kept + no + 1, DagTypeBits(EXPSEQ));
  Word k = 0;
  for (Word i = 1; i <= nb; i++) {
    DAG d = At(base, i);
    if (!IsOverridden(d, m, sl, se)) DagOp(joined, ++k) = install ? Installed(d) : d;
  }
  for (Word i = 1; i <= no; i++) DagOp(joined, ++k) = At(own, i);
  return joined;
}

}  // namespace

void InheritBaseObject(DAG name, DAG moddef, DAG *staticLocals, DAG *staticExports, int64_t *addedLocals,
                       int64_t *addedExports, _ThreadLocalData *state) {
  (void)name;
  *addedLocals = 0;
  *addedExports = 0;
  DAG option = FirstOption(moddef);
  if (!IsType(option, FUNCTION) || !IsNamed(DagOp(option, 1), "object")) return;
  DAG args = DagOp(option, 2);
  if (Count(args) > 1) KernelException(kMsgOneBase, option);
  if (Count(args) == 0) return;
  DAG base = Simplify(eval(At(args, 1), nullptr, state), 1, state);
  if (IsType(base, NAME)) base = GetNameValue(base);
  if (!IsObjectModuleOfAnyName(base)) return;
  DAG bd = DagOp(base, 2);
  DAG sl = *staticLocals, se = *staticExports;
  // The static variables first: their names must not come back as plain members.
  if (DagLength(bd) > 11) {
    *staticLocals = Prepend(DagOp(bd, 10), sl, moddef, sl, se, false, addedLocals);
    *staticExports = Prepend(DagOp(bd, 11), se, moddef, sl, se, false, addedExports);
  }
  DAG m = moddef;
  DagOp(m, 2) = Prepend(DagOp(bd, 2), DagOp(m, 2), m, *staticLocals, *staticExports, true, nullptr);
  DagOp(m, 4) = Prepend(DagOp(bd, 4), DagOp(m, 4), m, *staticLocals, *staticExports, true, nullptr);
  DagOp(m, 7) = Prepend(DagOp(bd, 7), DagOp(m, 7), m, *staticLocals, *staticExports, true, nullptr);
}

// ---------------------------------------------------------------------------
// The Object constructor
// ---------------------------------------------------------------------------

namespace {

// A copy of a sequence of instance names, each a new NAME with the same
// value and attributes (x::t entries keep their type).
DAG CopyInstanceNames(DAG names) {
  if (!IsType(names, EXPSEQ) || DagLength(names) < 2) return names;
  DAG copy = ShallowCopyDag(names);
  for (Word i = 1; i < DagLength(names); i++) {
    DAG e = DagOp(names, i);
    DAG n = IsType(e, DCOLON) ? DagOp(e, 1) : e;
    if (!IsType(n, NAME)) continue;
    DAG fresh = ShallowCopyDag(n);
    fresh[0] |= n[0] & kNameNotLookedUpBit;
    DagOp(copy, i) = IsType(e, DCOLON) ? new3(DagTypeBits(DCOLON), fresh, DagOp(e, 2)) : fresh;
  }
  return copy;
}

DAG InstanceNameAt(DAG names, Word i) {
  DAG e = DagOp(names, i);
  return IsType(e, DCOLON) ? DagOp(e, 1) : e;
}

// The new name standing for an old instance name (or the old module), or null.
DAG Counterpart(DAG x, DAG oldModule, DAG newModule) {
  if (x == oldModule) return newModule;
  for (Word s = 1; s <= 3; s += 2) {
    DAG olds = DagOp(oldModule, s), news = DagOp(newModule, s);
    if (!IsType(olds, EXPSEQ) || olds == news) continue;
    for (Word i = 1; i < DagLength(olds); i++)
      if (InstanceNameAt(olds, i) == x) return InstanceNameAt(news, i);
  }
  return nullptr;
}

// A procedure of the old instance that refers to its members through its
// lexical pairs is copied to refer to the new instance's members.
DAG RebindProcedure(DAG proc, DAG oldModule, DAG newModule) {
  if (!IsType(proc, PROC) || DagLength(proc) <= 8) return proc;
  DAG lexicals = DagOp(proc, 8);
  if (!IsType(lexicals, EXPSEQ)) return proc;
  DAG copied = nullptr;
  for (Word i = 2; i < DagLength(lexicals); i += 2) {
    DAG fresh = Counterpart(DagOp(lexicals, i), oldModule, newModule);
    if (fresh == nullptr) continue;
    if (copied == nullptr) copied = ShallowCopyDag(lexicals);
    DagOp(copied, i) = fresh;
  }
  if (copied == nullptr) return proc;
  DAG p = ShallowCopyDag(proc);
  DagOp(p, 8) = copied;
  return p;
}

bool HasUnloadAction(DAG module) {
  DAG def = DagOp(module, 2);
  DAG options = IsType(def, MODDEF) ? DagOp(def, 3) : nullptr;
  for (Word i = 1; IsType(options, EXPSEQ) && i < DagLength(options); i++) {
    DAG o = DagOp(options, i);
    if (IsType(o, EQUATION) && IsNamed(DagOp(o, 1), "unload")) return true;
  }
  // The unload member may be a local, as the finaliser that runs it allows.
  return LookupModuleMember(module, naminstall("ModuleUnload"), 1) != nullptr;
}

}  // namespace

DAG CopyObject(DAG object, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(object);
  DagOp(copy, 1) = CopyInstanceNames(DagOp(object, 1));
  if (DagLength(object) > 3) DagOp(copy, 3) = CopyInstanceNames(DagOp(object, 3));
  for (Word s = 1; s <= 3 && s < DagLength(copy); s += 2) {
    DAG names = DagOp(copy, s);
    if (names == DagOp(object, s)) continue;
    for (Word i = 1; i < DagLength(names); i++) {
      DAG n = InstanceNameAt(names, i);
      if (!IsType(n, NAME)) continue;
      DAG v = GetNameValue(n);
      DAG rebound = RebindProcedure(v, object, copy);
      if (rebound == v) continue;
      if (n[0] & kNameThreadLocalBit) SetThreadLocalValue(n, rebound);
      else DagOp(n, 1) = rebound;
    }
  }
  copy = Simplify(copy, 1, state);
  if (HasUnloadAction(copy)) RegisterFinalizable(copy, state);
  return copy;
}

DAG ObjectBuiltin(DAG head, DAG args, Word countPlusOne, _ThreadLocalData *state) {
  (void)head;
  Word n = countPlusOne > 0 ? countPlusOne - 1 : 0;
  DAG original = n >= 1 ? At(args, 1) : nullptr;
  if (IsType(original, NAME)) original = GetNameValue(original);
  if (!IsObjectModule(original)) KernelException(kMsgObjectExpected);
  DAG copy = CopyObject(original, state);
  // ModuleCopy(new, original, further arguments) completes the copy.
  if (DAG method = MethodOf(copy, naminstall("ModuleCopy"))) {
    DAG callArgs = newl2(n + 2, DagTypeBits(EXPSEQ));
    DagOp(callArgs, 1) = copy;
    DagOp(callArgs, 2) = original;
    for (Word i = 2; i <= n; i++) DagOp(callArgs, i + 1) = At(args, i);
    CallProcedureSeq(method, Simplify(callArgs, 1, state));
  }
  return copy;
}
