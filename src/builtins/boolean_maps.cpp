// andmap, ormap and xormap: a predicate applied to the elements of an
// expression, the answers combined in three-valued logic (true, false,
// FAIL), the walk stopped as soon as the answer is decided. Rtables and
// object iterators wait for their subsystems.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

namespace {

constexpr int kAndmap = 312, kOrmap = 402, kXormap = 464;

struct BooleanWalk {
  DAG predicate, extras, name;
  int code;
  _ThreadLocalData *state;
  bool failSeen = false, parity = false;
  int decided = -2;  // 1, 0 or -1 once the answer is known

  DAG Answer(DAG element) const {
    DAG args = NewExpseq(0);
    args = Append2(args, element);
    for (Word i = 1; extras != nullptr && i < DagLength(extras); i++) args = Append2(args, DagOp(extras, i));
    DAG r = CallProcedureSeq(predicate, args);
    if (IsNameText(r, "true") || IsNameText(r, "false") || IsNameText(r, "FAIL")) return r;
    return IsBooleanExpression(r) ? EvalBooleanDefault(r, state) : r;
  }

  [[noreturn]] void Refuse(DAG answer) const { KernelException(kMsgBooleanMapAnswer, name, answer); }

  // Folds one element in; answers false once the walk may stop.
  bool Element(DAG element) {
    DAG a = Answer(element);
    bool isTrue = IsNameText(a, "true"), isFalse = IsNameText(a, "false"), isFail = IsNameText(a, "FAIL");
    switch (code) {
      case kAndmap:
        if (isFalse) return Decide(0);
        if (isFail) failSeen = true;
        else if (!isTrue) Refuse(a);
        return true;
      case kOrmap:
        if (isTrue) return Decide(1);
        if (isFail) failSeen = true;
        else if (!isFalse) Refuse(a);
        return true;
      default:
        if (isFail) return Decide(-1);
        if (isTrue) parity = !parity;
        return true;
    }
  }

  bool Decide(int r) {
    decided = r;
    return false;
  }

  void Operands(DAG seq, Word from, Word step) {
    for (Word i = from; i < DagLength(seq); i += step)
      if (!Element(DagOp(seq, i))) return;
  }

  void Walk(DAG e) {
    if (!IsNode(e)) return Whole(e);
    switch (HeaderType(e[0])) {
      case INTPOS: case INTNEG: case RATIONAL: case FLOAT: case HFLOAT: case COMPLEX: case STRING: case NAME:
      case MEMBER: case TABLEREF: case PROC: case MODDEF:
        return Whole(e);
      case DCOLON: case CATENATE: case POWER: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND:
      case OR: case XOR: case IMPLIES: case RANGE:
        return Operands(e, 1, 1);
      case UNEVAL: case NOT:
        Element(DagOp(e, 1));
        return;
      case SUM: case PROD: {
        int64_t n = nops(e);
        for (int64_t i = 1; i <= n; i++)
          if (!Element(GetOperand(i, e))) return;
        return;
      }
      case SERIES:
        return Operands(e, 2, 2);
      case FUNCTION:
        return Operands(DagOp(e, 2), 1, 1);
      case EXPSEQ:
        return Operands(e, 1, 1);
      case LIST: case SET:
        return Operands(DagOp(e, 1), 1, 1);
      case TABLE: {
        TableIterator it;
        if (!StartTableIteration(DagOp(e, 3), &it)) return;
        for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
          if (!Element((DAG)pair[1])) return;
        return;
      }
      case MODULE:
        return Whole(e);
      case RTABLE: case POLY: case ZPPOLY: case SDPOLY:
        BuiltinNotAvailable(name, code);
      default:
        KernelException(kMsgBooleanMapArguments, name);
    }
  }

  // The predicate on the expression itself.
  void Whole(DAG e) {
    DAG a = Answer(e);
    if (IsNameText(a, "true")) decided = 1;
    else if (IsNameText(a, "false")) decided = 0;
    else if (IsNameText(a, "FAIL")) decided = -1;
    else Refuse(a);
  }

  int Result() const {
    if (decided != -2) return decided;
    if (code == kXormap) return parity ? 1 : 0;
    if (failSeen) return -1;
    return code == kAndmap ? 1 : 0;
  }
};

}  // namespace

DAG BooleanMapBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  DAG name = BuiltinCodeToName(code);
  if (n < 2) RaiseArgumentCountError(head, 2, -1, (int64_t)n);
  DAG e = Arg(args, 2);
  if (IsType(e, NAME)) {
    if (DAG t = GetTableOfName(e)) e = t;
    else if (DAG r = GetRtableOfName(e)) e = r;
  }
  DAG extras = nullptr;
  if (n > 2) {
    extras = NewExpseq(n - 2);
    for (Word i = 3; i <= n; i++) DagOp(extras, i - 2) = Arg(args, i);
  }
  if (IsObject(e)) {
    if (DAG method = ObjectMethod(e, DagText(name))) {
      DAG call = NewExpseq(0);
      call = Append2(call, Arg(args, 1));
      call = Append2(call, e);
      for (Word i = 3; i <= n; i++) call = Append2(call, Arg(args, i));
      DAG r = CallProcedureSeq(method, call);
      if (IsNameText(r, "true") || IsNameText(r, "false") || IsNameText(r, "FAIL")) return r;
      if (code == kXormap) return Name("false");
      KernelException(kMsgBooleanMapMethod, name, r);
    }
  }
  BooleanWalk walk{Arg(args, 1), extras, name, code, state};
  walk.Walk(e);
  int r = walk.Result();
  return Name(r == 1 ? "true" : r == 0 ? "false" : "FAIL");
}
