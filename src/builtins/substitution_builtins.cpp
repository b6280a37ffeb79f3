// The subs builtin: its options, the classification of each substitution
// (an equation, a list or set of equations, a table, a name holding a table,
// an object with a subs method), applied left to right to the last argument
// by the substitution engine (Substitute).
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

struct SubsOptions {
  int inplace = 0, evaluate = 0, member = 0;
};

SubsOptions OptionsOfHead(DAG head) {
  SubsOptions o;
  if (!IsType(head, TABLEREF)) return o;
  DAG index = DagOp(head, 2);
  for (Word i = 1; i <= SeqCount(index); i++) {
    DAG x = SeqAt(index, i);
    if (!IsType(x, NAME)) continue;
    if (IsNameText(x, "inplace")) o.inplace = 1;
    else if (x == Name("eval")) o.evaluate = 1;
    else if (x == Name("member")) o.member = 1;
  }
  return o;
}

}  // namespace

DAG SubsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n == 0) RaiseArgumentCountError(head, 1, -1, 0);
  SubsOptions o = OptionsOfHead(head);
  DAG e = Arg(args, n);
  for (Word i = 1; i < n; i++) {
    DAG s = Arg(args, i);
    if (IsType(s, NAME) || IsType(s, TABLEREF)) {
      DAG v = TableBehindName(s, state);
      if (!IsType(v, TABLE)) RaiseArgumentTypeError(head, int64_t(i), nullptr, nullptr, s);
      s = v;
    }
    if (IsNode(s)) {
      switch (HeaderType(s[0])) {
        case EQUATION:
          e = Substitute(s, e, o.inplace, o.evaluate, o.member);
          break;
        case LIST:
        case SET: {
          DAG elements = DagOp(s, 1);
          if (DagLength(elements) <= 1) continue;
          for (Word j = DagLength(elements) - 1; j >= 1; j--)
            if (!IsType(DagOp(elements, j), EQUATION)) RaiseArgumentTypeError(head, int64_t(i), nullptr, nullptr, s);
          e = Substitute(elements, e, o.inplace, o.evaluate, o.member);
          break;
        }
        case TABLE:
          if (HasIndexingFunction(s)) RaiseArgumentTypeError(head, int64_t(i), nullptr, nullptr, s);
          e = Substitute(s, e, o.inplace, o.evaluate, o.member);
          break;
        case MODULE:
          if (DAG method = ObjectMethod(s, "subs")) {
            e = CallProcedureSeq(method, new4(DagTypeBits(EXPSEQ), Name(o.inplace ? "true" : "false"), s, e));
            break;
          }
          RaiseArgumentTypeError(head, int64_t(i), nullptr, nullptr, s);
        default:
          RaiseArgumentTypeError(head, int64_t(i), nullptr, nullptr, s);
      }
    } else {
      RaiseArgumentTypeError(head, int64_t(i), nullptr, nullptr, s);
    }
    e = Simplify(e, 1, state);
  }
  return e;
}
