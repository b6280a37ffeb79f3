// Stand-ins for the loop engine of seq, add, mul and `$` and for the
// substitution walker, until the loops and substitution subsystems are built.
// The engine runs over numeric ranges, single-character string ranges and
// the operands of a container; the control variable is substituted into the
// body, which is then evaluated, rather than assigned.
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

bool IsLeaf(DAG x) {
  if (!IsNode(x)) return true;
  switch (HeaderType(x[0])) {
    case INTPOS: case INTNEG: case FLOAT: case HFLOAT: case STRING: case NAME: case BINARY: case FOREIGN:
    case HASH: case HASHTAB: case RTABLE: case PROC: case MODULE: case MODDEF: case TABLE: case LOCAL:
    case PARAM: case LEXICAL:
      return true;
    default:
      return false;
  }
}

DAG Lookup(DAG equations, DAG x) {
  for (Word i = 1; i < DagLength(equations); i++) {
    DAG eq = DagOp(equations, i);
    if (DagOp(eq, 1) == x) return DagOp(eq, 2);
  }
  return nullptr;
}

DAG Walk(DAG equations, DAG x, _ThreadLocalData *state) {
  if (DAG r = Lookup(equations, x)) return r;
  if (IsLeaf(x)) return x;
  DAG copy = nullptr;
  for (Word i = 1; i < DagLength(x); i++) {
    DAG operand = DagOp(x, i);
    DAG r = Walk(equations, operand, state);
    if (r == operand) continue;
    if (copy == nullptr) {
      copy = ShallowCopyDag(x);
      copy[0] &= ~kSimplifiedBit;
    }
    DagOp(copy, i) = r;
  }
  return copy == nullptr ? x : Simplify(copy, 1, state);
}

enum LoopKind { kSequence, kSum, kProduct };

LoopKind KindOfCode(int code) {
  if (code == 230) return kSum;
  if (code == 241) return kProduct;
  return kSequence;
}

struct Collector {
  LoopKind kind;
  DAG items = nullptr;
  void Add(DAG v) {
    if (items == nullptr) items = NewExpseq(0);
    if (kind == kSequence && IsType(v, EXPSEQ)) {
      for (Word i = 1; i < DagLength(v); i++) items = Append2(items, DagOp(v, i));
      return;
    }
    items = Append2(items, v);
  }
  DAG Result(_ThreadLocalData *state) {
    Word n = items == nullptr ? 0 : DagLength(items) - 1;
    if (kind == kSequence) return n == 0 ? EmptyExpseq : Simplify(items, 1, state);
    DAG node = newl2(2 * n + 1, DagTypeBits(kind == kSum ? SUM : PROD));
    for (Word i = 1; i <= n; i++) {
      DagOp(node, 2 * i - 1) = DagOp(items, i);
      DagOp(node, 2 * i) = ImmediateInt(1);
    }
    return eval(Simplify(node, 1, state), nullptr, state);
  }
};

DAG Body(DAG body, DAG variable, DAG value, bool evaluate, _ThreadLocalData *state) {
  if (variable == nullptr) return evaluate ? EvalAndSimplify(body, state) : body;
  DAG eqs = new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), variable, value));
  return EvalAndSimplify(Walk(eqs, body, state), state);
}

// The values of a numeric or character range, or null when it has neither form.
bool RunRange(DAG range, DAG body, DAG variable, bool evaluate, Collector &out, _ThreadLocalData *state) {
  DAG a = DagOp(range, 1), b = DagOp(range, 2);
  if (IsType(a, STRING) && IsType(b, STRING)) {
    const char *x = DagText(a), *y = DagText(b);
    if (std::char_traits<char>::length(x) != 1 || std::char_traits<char>::length(y) != 1) return false;
    for (int c = (unsigned char)x[0]; c <= (unsigned char)y[0]; c++) {
      char text[2] = {(char)c, 0};
      DAG value = strinstall(text);
      out.Add(variable == nullptr && body == nullptr ? value : Body(body, variable, value, evaluate, state));
    }
    return true;
  }
  if (!IsRealNumberNode(a) || !IsRealNumberNode(b)) return false;
  for (DAG v = a; CompareNumbers(v, b, 0) <= 0; v = AddNumbers(v, ImmediateInt(1), state)) {
    CheckTimeLimit(state);
    out.Add(body == nullptr ? v : Body(body, variable, v, evaluate, state));
  }
  return true;
}

}  // namespace

DAG SubstituteWalk(DAG equations, int flag, DAG x, _ThreadLocalData *state) {
  (void)flag;
  return Walk(equations, x, state);
}

DAG EvalLoopBuiltin(DAG call, DAG args, DAG head, int code, int evaluateArgs, _ThreadLocalData *state) {
  Collector out{KindOfCode(code)};
  Word n = ArgCount(args);
  bool evaluate = code != 335 || evaluateArgs;
  DAG name = head != nullptr ? head : BuiltinCodeToName(code);
  if (n == 1) {
    DAG only = Arg(args, 1);
    if (code != 335) only = EvalAndSimplify(only, state);
    if (IsType(only, RANGE) && RunRange(only, nullptr, nullptr, false, out, state)) return out.Result(state);
    if (IsType(only, STRING)) return only;
    KernelException(kMsgUnableToExecute, name);
  }
  if (n != 2) RaiseArgumentCountError(name, 2, 2, (int64_t)n);
  DAG body = Arg(args, 1), control = Arg(args, 2);
  DAG variable = nullptr, over = control;
  if (IsType(control, EQUATION) || (IsType(control, FUNCTION) && IsNameText(DagOp(control, 1), "in"))) {
    variable = IsType(control, EQUATION) ? DagOp(control, 1) : DagOp(DagOp(control, 2), 1);
    over = IsType(control, EQUATION) ? DagOp(control, 2) : DagOp(DagOp(control, 2), 2);
  }
  if (code != 335) over = EvalAndSimplify(over, state);
  if (code == 335 && variable == nullptr && IsType(over, RANGE)) {
    // f $ a..b: the value of f, repeated.
    DAG a = DagOp(over, 1), b = DagOp(over, 2);
    if (!IsRealNumberNode(a) || !IsRealNumberNode(b)) KernelException(kMsgUnableToExecute, name);
    for (DAG v = a; CompareNumbers(v, b, 0) <= 0; v = AddNumbers(v, ImmediateInt(1), state)) out.Add(body);
    return out.Result(state);
  }
  if (IsType(over, RANGE)) {
    if (RunRange(over, body, variable, evaluate, out, state)) return out.Result(state);
    KernelException(kMsgUnableToExecute, name);
  }
  if (variable == nullptr) {
    // seq(x, container): the elements themselves.
    int64_t m = nops(over);
    for (int64_t i = 1; i <= m; i++) out.Add(GetOperand(i, over));
    return out.Result(state);
  }
  int64_t m = IsAlgebraicNode(over) && !IsNode(over) ? 1 : nops(over);
  for (int64_t i = 1; i <= m; i++) out.Add(Body(body, variable, GetOperand(i, over), evaluate, state));
  (void)call;
  return out.Result(state);
}
