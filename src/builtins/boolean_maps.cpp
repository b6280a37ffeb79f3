// andmap, ormap and xormap: a predicate applied to the elements of an
// expression, the answers combined in three-valued logic (true, false,
// FAIL), the walk stopped as soon as the answer is decided. Every kind of
// container is walked: operands, coefficients of polynomials and series,
// table entries, rtable elements, and objects through their own method, their
// iterator or their bounds and indexing method.
#include "rtable/rtable_record.h"
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "builtins/map/appliers.h"
#include "eval/execution.h"

namespace {

constexpr int kAndmap = 312, kOrmap = 402, kXormap = 464;

DAG Simplified(DAG x, _ThreadLocalData *state) { return IsNode(x) && !IsSimplified(x) ? Simplify(x, 1, state) : x; }

// The predicate's answer for one element: through the one-argument applier
// without extra arguments, the two-argument one with one, else by building
// and evaluating the call; the applier is chosen at the first element and
// kept for the walk. An answer that is a relation or a logical expression is
// decided by boolean evaluation.
struct PredicateApplication {
  DAG predicate, extras;
  UnaryApplier unary = nullptr;
  BinaryApplier binary = nullptr;

  DAG operator()(DAG element, _ThreadLocalData *state) {
    Word n = extras == nullptr ? 0 : DagLength(extras) - 1;
    DAG r;
    if (n == 0) {
      if (unary == nullptr) unary = SelectUnaryApplier(predicate);
      r = unary(predicate, Simplified(element, state), state);
    } else if (n == 1) {
      if (binary == nullptr) binary = SelectBinaryApplier(predicate);
      r = binary(predicate, Simplified(element, state), Simplified(DagOp(extras, 1), state), state);
    } else {
      DAG args = NewExpseq(n + 1);
      DagOp(args, 1) = element;
      for (Word i = 1; i <= n; i++) DagOp(args, i + 1) = DagOp(extras, i);
      r = Simplify(ApplyFunction(newFUNCTION(predicate, Simplify(args, 1, state)), false, state), 1, state);
    }
    if (IsNameText(r, "true") || IsNameText(r, "false") || IsNameText(r, "FAIL")) return r;
    return IsBooleanExpression(r) ? EvalBooleanDefault(r, state) : r;
  }
};

int BooleanMap(DAG predicate, DAG e, DAG extras, int code, _ThreadLocalData *state);

struct BooleanWalk {
  DAG predicate, extras, name;
  int code;
  _ThreadLocalData *state;
  PredicateApplication apply{predicate, extras};
  bool failSeen = false, parity = false;
  int decided = -2;  // 1, 0 or -1 once the answer is known

  [[noreturn]] void Refuse(DAG answer) const { KernelException(kMsgBooleanMapAnswer, name, answer); }

  bool Decide(int r) {
    decided = r;
    return false;
  }

  // Folds one answer in (an rtable element's when strict); answers false once
  // the walk may stop.
  bool Fold(DAG a, bool strict) {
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
        if (isFail) {
          // An rtable's walk goes on; its answer is FAIL all the same.
          if (!strict) return Decide(-1);
          failSeen = true;
        } else if (isTrue) {
          parity = !parity;
        } else if (strict && !isFalse) {
          Refuse(a);
        }
        return true;
    }
  }

  bool Element(DAG element) { return Fold(apply(element, state), false); }

  // The result of a nested walk (a coefficient polynomial of a multivariate ZPPOLY).
  bool Nested(int r) {
    switch (code) {
      case kAndmap:
        if (r == 0) return Decide(0);
        break;
      case kOrmap:
        if (r == 1) return Decide(1);
        break;
      default:
        if (r == 1) parity = !parity;
        break;
    }
    if (r == -1) failSeen = true;
    return true;
  }

  void Words(DAG seq, Word from, Word step) {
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
        return Words(e, 1, 1);
      case UNEVAL: case NOT:
        Element(DagOp(e, 1));
        return;
      case SUM: case PROD: case POLY:
        for (int64_t i = 1, n = nops(e); i <= n; i++)
          if (!Element(GetOperand(i, e))) return;
        return;
      case SERIES:
        return Words(e, 2, 2);
      case ZPPOLY:
        return Zppoly(e);
      case SDPOLY:
        return Sdpoly(e);
      case FUNCTION:
        if (DagLength(e) > 2) Words(DagOp(e, 2), 1, 1);
        return;
      case EXPSEQ:
        return Words(e, 1, 1);
      case LIST: case SET:
        return Words(DagOp(e, 1), 1, 1);
      case TABLE:
        for (Word i = 1; i < DagLength(e); i++)
          if (IsType(DagOp(e, i), HASHTAB)) return Entries(DagOp(e, i));
        return;
      case HASHTAB:
        return Entries(e);
      case RTABLE:
        return Rtable(e);
      case MODULE:
        return Object(e);
      default:
        KernelException(kMsgBooleanMapArguments, name);
    }
  }

  void Entries(DAG table) {
    TableIterator it;
    if (!StartTableIteration(table, &it)) return;
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it))
      if (!Element((DAG)pair[1])) return;
  }

  // Words 1 the variable (or the sequence of variables), 2 the modulus, then
  // the coefficients from the lowest degree; the coefficients of a
  // multivariate one are polynomials in the other variables.
  void Zppoly(DAG e) {
    Word n = DagLength(e);
    if (IsType(DagOp(e, 1), EXPSEQ)) {
      for (Word i = 3; i < n; i++)
        if (!Nested(BooleanMap(predicate, DagOp(e, i), extras, code, state))) return;
      return;
    }
    bool machine = ZppolyHasRawCoefficients(e);
    for (Word i = 3; i < n; i++)
      if (!Element(machine ? Newint(int64_t(e[i])) : DagOp(e, i))) return;
  }

  // Words 1 the variables, then from word 4 the terms, each a coefficient
  // followed by one raw exponent per variable.
  void Sdpoly(DAG e) {
    Word n = DagLength(e);
    Word variables = IsType(DagOp(e, 1), EXPSEQ) ? DagLength(DagOp(e, 1)) - 1 : 1;
    for (Word i = 4; i + variables < n; i += variables + 1)
      if (!Element(DagOp(e, i))) return;
  }

  void Rtable(DAG e) {
    WalkRtableElements(
        e,
        [](DAG element, void *data) -> int {
          BooleanWalk *w = static_cast<BooleanWalk *>(data);
          if (w->decided == -2) w->Fold(w->apply(element, w->state), true);
          return 0;
        },
        this);
  }

  // An object: its own method, else its iterator, else its bounds and
  // indexing method, else the predicate on the object itself.
  void Object(DAG e) {
    if (!IsObject(e)) return Whole(e);
    if (DAG method = ObjectMethod(e, DagText(name))) {
      DAG call = NewExpseq(0);
      call = Append2(call, predicate);
      call = Append2(call, e);
      for (Word i = 1; extras != nullptr && i < DagLength(extras); i++) call = Append2(call, DagOp(extras, i));
      DAG r = CallProcedureSeq(method, call);
      if (IsNameText(r, "true")) decided = 1;
      else if (IsNameText(r, "false")) decided = 0;
      else if (IsNameText(r, "FAIL")) decided = -1;
      else if (code == kXormap) decided = 0;
      else KernelException(kMsgBooleanMapMethod, name, r);
      return;
    }
    if (DAG iterator = ObjectMethod(e, "ModuleIterator")) {
      DAG pair = CallProcedureSeq(iterator, new2(DagTypeBits(EXPSEQ), e));
      if (IsType(pair, EXPSEQ) && DagLength(pair) == 3) {
        DAG hasNext = DagOp(pair, 1), getNext = DagOp(pair, 2);
        while (EvaluateCondition(CallProcedureSeq(hasNext, EmptyExpseq), state))
          if (!Element(CallProcedureSeq(getNext, EmptyExpseq))) return;
        return;
      }
    }
    DAG lower = ObjectMethod(e, "lowerbound"), upper = ObjectMethod(e, "upperbound");
    DAG index = ObjectMethod(e, "?[]");
    if (lower != nullptr && upper != nullptr && index != nullptr) {
      DAG lo = CallProcedureSeq(lower, new2(DagTypeBits(EXPSEQ), e));
      DAG hi = CallProcedureSeq(upper, new2(DagTypeBits(EXPSEQ), e));
      if (IsImmediate(lo) && IsImmediate(hi)) {
        for (int64_t i = ImmediateValue(lo); i <= ImmediateValue(hi); i++) {
          DAG at = new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), ImmediateInt(i)));
          if (!Element(CallProcedureSeq(index, new3(DagTypeBits(EXPSEQ), e, at)))) return;
        }
        return;
      }
    }
    Whole(e);
  }

  // The predicate on the expression itself.
  void Whole(DAG e) {
    DAG a = apply(e, state);
    if (IsNameText(a, "true")) decided = 1;
    else if (IsNameText(a, "false")) decided = 0;
    else if (IsNameText(a, "FAIL")) decided = -1;
    else Refuse(a);
  }

  int Result() const {
    if (decided != -2) return decided;
    if (failSeen) return -1;
    if (code == kXormap) return parity ? 1 : 0;
    return code == kAndmap ? 1 : 0;
  }
};

int BooleanMap(DAG predicate, DAG e, DAG extras, int code, _ThreadLocalData *state) {
  BooleanWalk walk{predicate, extras, BuiltinCodeToName(code), code, state};
  walk.Walk(e);
  return walk.Result();
}

}  // namespace

DAG BooleanMapEntry(DAG predicate, DAG e, DAG extras, int code, _ThreadLocalData *state) {
  int r = BooleanMap(predicate, e, extras, code, state);
  return naminstall(r == 1 ? "true" : r == 0 ? "false" : "FAIL");
}

DAG BooleanMapBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2) RaiseArgumentCountError(head, 2, -1, (int64_t)n);
  DAG e = TableBehindName(Arg(args, 2), state);
  DAG extras = nullptr;
  if (n > 2) {
    extras = NewExpseq(n - 2);
    for (Word i = 3; i <= n; i++) DagOp(extras, i - 2) = Arg(args, i);
  }
  return BooleanMapEntry(Arg(args, 1), e, extras, code, state);
}
