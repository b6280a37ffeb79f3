// Library routines called by name: a native stand-in registered by the kernel
// (or a test) answers first; otherwise the routine is the value of the NAME
// prefix + name, read from the repositories of libname when not yet looked
// up, and called like any procedure with the argument sequence spread into
// its arguments. Members of library modules that the kernel needs are reached
// the same way through their module.
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "library/library.h"
#include "modules/modules.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgLibraryFunctionMissing[] = "%1: attempt to call %2%3 failed; function does not exist";
constexpr char kMsgSystemFunctionMissing[] = "%1:-%2: missing system function";
// A joined routine name longer than this is no library name.
constexpr size_t kLongestRoutineName = 322;
// A member file name (the name and ".k") longer than this is never searched.
constexpr size_t kLongestMemberName = 260;

// The global NAME of the text, or null when none is installed.
DAG InstalledName(const char *text) {
  Word *pair = FindName(text);
  return Found(pair) ? (DAG)pair[1] : nullptr;
}

DAG ValueOfName(DAG name) { return (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1); }

// Whether the global name of the text must still be searched for.
bool NotYetLookedUp(const std::string &text) {
  DAG n = InstalledName(text.c_str());
  return n == nullptr || (n[0] & kNameNotLookedUpBit) != 0;
}

// Reads the member text.k from the repositories (or the definition the kernel
// ships under that name); true when one was read. A name found nowhere is
// marked as looked up, so that it is not searched again until libname
// changes; a libname component that is no path ends the search unmarked.
bool ReadRoutineMember(const std::string &text) {
  _ThreadLocalData *state = CurrentThreadState();
  int found = 0;
  auto search = [&] {
    found = SearchLibraryRoutine(text);
    if (found == 0 && LoadShippedDefinition(naminstall(text.c_str()), state)) found = 1;
  };
  if (MultithreadedMode) {
    RunLocked<MutexRegion>(RepositoryLock, [&] {
      SuspendCollections suspended(state);
      search();
    });
  } else {
    search();
  }
  if (found < 0) return false;
  ClearHeaderFlag(naminstall(text.c_str()), kNameNotLookedUpBit);
  return found > 0;
}

// A module with a ModuleApply member stands for that member; anything but a
// procedure or a module is evaluated until it no longer changes.
DAG ResolveCallee(DAG value, _ThreadLocalData *state) {
  for (int steps = 0; steps < 1000 && value != nullptr; steps++) {
    if (IsType(value, PROC)) return value;
    if (IsType(value, MODULE)) {
      DAG apply = LookupModuleMemberValue(value, naminstall("ModuleApply"), 1);
      if (apply == nullptr) return value;
      value = apply;
      continue;
    }
    DAG next = eval(value, nullptr, state);
    if (next == value) return value;
    value = next;
  }
  return value;
}

// The module's procedure member: fetched from the module value, evaluated,
// and evaluated once more when that gives no procedure; null when none.
DAG ProcedureMember(DAG value, const char *member, DAG *memberOut) {
  _ThreadLocalData *state = CurrentThreadState();
  if (value == nullptr || !IsType(value, MODULE)) return nullptr;
  DAG field = FetchRecordField(value, naminstall(member), nullptr, 1);
  if (field == nullptr) return nullptr;
  if (memberOut != nullptr) *memberOut = field;
  DAG v = eval(field, nullptr, state);
  if (v != nullptr && !IsType(v, PROC)) v = eval(v, nullptr, state);
  return v != nullptr && IsType(v, PROC) ? v : nullptr;
}

DAG ApplyTo(DAG callee, DAG args) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG arguments = IsType(args, EXPSEQ) ? args : new2(DagTypeBits(EXPSEQ), args);
  DAG call = Simplify(newFUNCTION(callee, arguments), 1, state);
  return eval(call, nullptr, state);
}

// The module NAME of the text, read from the library first when it is not
// yet looked up.
DAG LoadedModuleName(const std::string &module) {
  if (module.size() <= kLongestRoutineName && NotYetLookedUp(module) && module.size() + 2 <= kLongestMemberName)
    ReadRoutineMember(module);
  return InstalledName(module.c_str());
}

}  // namespace

DAG LookupLibraryRoutine(const char *prefix, const char *name) {
  std::string text = std::string(prefix != nullptr ? prefix : "") + name;
  if (text.size() > kLongestRoutineName) return EmptyExpseq;
  if (!NotYetLookedUp(text)) {
    DAG n = InstalledName(text.c_str());
    return ValueOfName(n) != nullptr ? n : EmptyExpseq;
  }
  if (text.size() + 2 > kLongestMemberName) return EmptyExpseq;
  if (ReadRoutineMember(text)) return naminstall(text.c_str());
  // A value stored without an assignment (by the kernel itself) still counts.
  DAG n = InstalledName(text.c_str());
  return n != nullptr && ValueOfName(n) != nullptr ? n : EmptyExpseq;
}

// With a name text, the routine is prefix + name; without one, nameNode is
// the routine itself (a NAME, or an indexed name such as `ilog`[2] whose base
// is the routine's NAME).
DAG CallLibraryProc(const char *name, DAG nameNode, const char *prefix, DAG args, const char *caller) {
  LibraryRoutine routine = nullptr;
  void *data = nullptr;
  if (FindLibraryRoutine(prefix, name, &routine, &data)) return routine(args, data);
  const char *pre = prefix != nullptr ? prefix : "";
  DAG callee = nameNode;
  DAG routineName = nullptr;
  if (name != nullptr) {
    routineName = LookupLibraryRoutine(pre, name);
    // A routine asked for as %name may be saved under the name alone.
    if (routineName == EmptyExpseq && name[0] == '%') routineName = LookupLibraryRoutine(pre, name + 1);
    if (routineName != EmptyExpseq) callee = routineName;
  } else {
    DAG base = StripTableRefs(nameNode);
    if (!IsType(base, NAME)) KernelException("name expected for external function");
    if (LookupLibraryRoutine("", DagText(base)) != EmptyExpseq) routineName = base;
  }
  if (routineName == nullptr || routineName == EmptyExpseq || ValueOfName(routineName) == nullptr)
    // The caller is named as a NAME, the routine's prefix and name as STRINGs.
    KernelException(kMsgLibraryFunctionMissing, naminstall(caller != nullptr ? caller : ""), strinstall(pre),
                    name != nullptr ? strinstall(name) : nameNode);
  _ThreadLocalData *state = CurrentThreadState();
  DAG value = ResolveCallee(ValueOfName(routineName), state);
  // A routine whose value is no procedure (nor a module that applies as
  // one) answers that value.
  if (!IsType(value, PROC)) return value;
  return ApplyTo(callee, args);
}

DAG FindSystemFunctionIfAny(const char *module, const char *member, DAG *memberOut) {
  DAG name = LoadedModuleName(module);
  return name != nullptr ? ProcedureMember(ValueOfName(name), member, memberOut) : nullptr;
}

DAG FindSystemFunction(const char *module, const char *member, DAG *memberOut) {
  DAG procedure = FindSystemFunctionIfAny(module, member, memberOut);
  if (procedure == nullptr) KernelException(kMsgSystemFunctionMissing, strinstall(module), strinstall(member));
  return procedure;
}

DAG LookupSystemFunction(const char *module, const char *member, DAG args) {
  return ApplyTo(FindSystemFunction(module, member, nullptr), args);
}

DAG CallSystemFunctionPath(int count, const char *const *texts, DAG args) {
  if (count < 1) KernelException("missing system function");
  if (count >= 2) {
    _ThreadLocalData *state = CurrentThreadState();
    DAG name = LoadedModuleName(texts[0]);
    DAG value = name != nullptr ? ValueOfName(name) : nullptr;
    for (int i = 1; i < count && value != nullptr; i++) {
      if (!IsType(value, MODULE)) value = eval(value, nullptr, state);
      if (value == nullptr || !IsType(value, MODULE)) {
        value = nullptr;
        break;
      }
      DAG field = FetchRecordField(value, naminstall(texts[i]), nullptr, 1);
      value = field != nullptr ? eval(field, nullptr, state) : nullptr;
    }
    if (value != nullptr && !IsType(value, PROC)) value = eval(value, nullptr, state);
    if (value != nullptr && IsType(value, PROC)) return ApplyTo(value, args);
  }
  std::string path = texts[0];
  for (int i = 1; i < count; i++) path += std::string(":-") + texts[i];
  KernelException("%1: missing system function", strinstall(path.c_str()));
}
