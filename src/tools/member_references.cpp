// Member selections in expressions typed for the debugger. A selection m:-x
// evaluated in a stopped procedure's scope must find the member even where
// the module is only a local of that scope, so each becomes a call of
// debuggerMemberLookup, which looks the member up when the call is evaluated.
#include "tools/codetools.h"

#include "builtins/builtins.h"

namespace {

DAG MemberCall(DAG member, DAG procedure) {
  DAG module = ReplaceMemberReferences(DagOp(member, 1), procedure);
  DAG name = DagOp(member, 2);
  DAG text = strinstall(IsType(name, NAME) || IsType(name, STRING) ? DagText(name) : "");
  return newFUNCTION(procedure, new3(DagTypeBits(EXPSEQ), module, text));
}

// Values that carry their own scopes (procedures, modules and their
// definitions) and data whose operands are no expressions are left as they are.
bool KeptWhole(DagTypeId type) {
  switch (type) {
    case SERIES: case POLY: case ZPPOLY: case SDPOLY: case LOCAL: case PARAM: case LEXICAL: case PROC:
    case TABLE: case RTABLE: case MODDEF: case MODULE:
      return true;
    default:
      return false;
  }
}

bool IsQuotedGlobalSelection(DAG e) {
  DAG inner = DagOp(e, 1);
  return IsType(inner, MEMBER) && DagOp(inner, 1) == EmptyExpseq;
}

}  // namespace

DAG ReplaceMemberReferences(DAG e, DAG procedure) {
  if (!IsNode(e)) return e;
  DagTypeId type = HeaderType(e[0]);
  if (type < MEMBER || type > USE) return e;
  if (type == MEMBER) return MemberCall(e, procedure);
  if (KeptWhole(type)) return e;
  if (type == UNEVAL && IsQuotedGlobalSelection(e)) return e;
  DAG copy = nullptr;
  for (Word i = DagLength(e) - 1; i >= 1; i--) {
    DAG operand = DagOp(e, i);
    DAG rewritten = ReplaceMemberReferences(operand, procedure);
    if (rewritten == operand) continue;
    if (copy == nullptr) copy = ShallowCopyDag(e);
    DagOp(copy, i) = rewritten;
  }
  return copy != nullptr ? copy : e;
}

DAG ReplaceDebuggerMemberReferences(DAG e) {
  constexpr int kDebuggerMemberLookup = 626;
  return ReplaceMemberReferences(e, NewBuiltinProcedure(kDebuggerMemberLookup));
}
