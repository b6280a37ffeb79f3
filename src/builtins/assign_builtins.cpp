// The builtins assign and unassign: assignments made from inside
// expressions, handed to the evaluator's assignment core for kernel code,
// which makes every check of the assignment statement.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

bool IsAssignTarget(DAG x) {
  return IsType(x, NAME) || IsType(x, MEMBER) || IsType(x, TABLEREF) || IsType(x, DCOLON) || IsType(x, FUNCTION);
}

// A NAME declared local (or name::type) in the running procedure stands for
// that declaration, so that a declared type is checked; the last match wins.
// The activation's own locals are scanned: they are the name instances of
// this call (a quoted local evaluates to one of them), with their declared
// types, where the procedure's local sequence holds the templates.
DAG DeclaredLocal(DAG name, _ThreadLocalData *state) {
  ActivationRecord *activation = CurrentEvalActivation(state);
  if (activation == nullptr) return name;
  DAG locals = activation->locals;
  DAG found = name;
  for (Word i = 1; IsNode(locals) && i < DagLength(locals); i++) {
    DAG entry = DagOp(locals, i);
    if (entry == name || (IsType(entry, DCOLON) && DagOp(entry, 1) == name)) found = entry;
  }
  return found;
}

DAG PreparedTarget(DAG target, _ThreadLocalData *state) {
  if (IsType(target, NAME)) target = DeclaredLocal(target, state);
  return EvalLeftHandSide(target, state);
}

}  // namespace

DAG AssignOneArgument(Word count, DAG args, _ThreadLocalData *state) {
  (void)count;
  DAG a = Arg(args, 1);
  if (IsAssignTarget(a)) {
    AssignFromKernel(PreparedTarget(a, state), EmptyExpseq, state);
  } else if (IsType(a, EQUATION)) {
    DAG lhs = DagOp(a, 1);
    AssignFromKernel(IsAssignTarget(lhs) ? PreparedTarget(lhs, state) : lhs, DagOp(a, 2), state);
  } else if (IsType(a, LIST) || IsType(a, SET)) {
    DAG s = DagOp(a, 1);
    for (Word i = 1; i < DagLength(s); i++) AssignOneArgument(2, new2(DagTypeBits(EXPSEQ), DagOp(s, i)), state);
  } else {
    KernelException(kMsgInvalidLhs);
  }
  return EmptyExpseq;
}

DAG AssignBuiltin(Word count, DAG args, _ThreadLocalData *state) {
  Word n = count - 1;
  if (n == 0) return EmptyExpseq;
  DAG first = Arg(args, 1);
  if (IsAssignTarget(first)) {
    DAG value = n == 2 ? Arg(args, 2) : n == 1 ? EmptyExpseq : NewDagFromWords(args, 2, n - 1);
    AssignFromKernel(PreparedTarget(first, state), value, state);
    return EmptyExpseq;
  }
  if (n == 1) return AssignOneArgument(2, args, state);
  for (Word i = 1; i <= n; i++) AssignOneArgument(2, new2(DagTypeBits(EXPSEQ), Arg(args, i)), state);
  return EmptyExpseq;
}

DAG unassign(Word count, DAG args, _ThreadLocalData *state) {
  Word n = count - 1;
  if (n == 0) KernelException(kMsgArgumentExpected);
  for (Word i = 1; i <= n; i++) {
    DAG x = Arg(args, i);
    if (IsType(x, NAME) || IsType(x, MEMBER) || IsType(x, FUNCTION)) {
      AssignFromKernel(x, x, state);
    } else if (IsType(x, TABLEREF)) {
      DAG table = eval(DagOp(x, 1), nullptr, state);
      // A name whose value is a table evaluates to the name itself.
      if (IsType(table, NAME)) {
        if (DAG t = GetTableOfName(table)) table = t;
      }
      if (IsType(table, TABLEREF)) return EmptyExpseq;
      if (!IsType(table, TABLE)) KernelException(kMsgIndexedNotTable);
      DAG index = EvalAndSimplify(DagOp(x, 2), state);
      if (!IsType(index, EXPSEQ)) index = new2(DagTypeBits(EXPSEQ), index);
      DAG entry = new3(DagTypeBits(TABLEREF), table, index);
      AssignFromKernel(entry, entry, state);
    } else {
      KernelException(kMsgNotAssignable, x);
    }
  }
  return EmptyExpseq;
}
