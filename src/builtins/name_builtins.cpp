// cat, anames and NameSpace: joining texts into names, listing global
// names, and loading and deleting name spaces at the top level.
#include "builtins/builtin_cases.h"

namespace {

bool IsText(DAG x) { return IsType(x, NAME) || IsType(x, STRING); }

}  // namespace

// cat(a1, ..., an): the names and strings joined into a node of the first
// one's type; an object after the leading texts may answer through its `||`
// member; ranges and sequences expand into sequences of names.
DAG CatBuiltin(DAG args) {
  Word n = ArgCount(args), i = 1;
  while (i <= n && IsText(Arg(args, i))) i++;
  if (i > n) return ConcatenateToName(args);
  for (; i <= n && IsType(Arg(args, i), MODULE); i++)
    if (IsObject(Arg(args, i)))
      if (DAG member = LookupModuleMember(Arg(args, i), Name("||"))) return CallProcedureSeq(member, args);
  return ConcatenateWithRanges(args);
}

// anames(), anames(t) and the listings named by user, alluser, commands,
// environment and active; an object answers through its `anames` member
// (the dispatcher asks it first).
DAG AnamesBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n == 0) return ListGlobalNames(3, nullptr);
  if (n == 2) {
    if (IsNameText(Arg(args, 1), "environment") && IsNameText(Arg(args, 2), "active"))
      return ListEnvironmentNames(true, state);
    RaiseArgumentCountError(head, 1, 1, 2);
  }
  if (n > 2) RaiseArgumentCountError(head, 1, 1, (int64_t)n);
  DAG x = Arg(args, 1);
  if (IsNameText(x, "environment")) return ListEnvironmentNames(false, state);
  if (IsNameText(x, "user")) return ListGlobalNames(6, ImmediateInt(1));
  if (IsNameText(x, "alluser")) return ListGlobalNames(6, ImmediateInt(0));
  if (IsNameText(x, "commands")) return ListGlobalNames(9, nullptr);
  if (IsNameText(x, "active")) return ListActiveNames();
  return ListGlobalNames(3, x);
}

// NameSpace(action, id): "load" or "delete" the name space id.
DAG NameSpaceFront(DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)n);
  DAG action = Arg(args, 1), id = Arg(args, 2);
  if (!IsPositiveInteger(id)) RaiseArgumentTypeError(head, 2, "id", Name("posint"), id);
  if (!IsType(action, STRING)) RaiseArgumentTypeError(head, 1, "action", Name("string"), action);
  return NameSpaceBuiltin(action, id);
}
