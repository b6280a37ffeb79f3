// The repetition operator `$`: the last argument is normalised into a range
// and the call is handed to the loop engine, returned unevaluated while the
// range is symbolic, or refused with the range type error.
#include "builtins/builtin_cases.h"

static constexpr int kDollarCode = 335;

namespace {

// Immediate, or a node of a type up to STRING: a number or a string end.
bool IsNumberOrStringEnd(DAG x) { return IsImmediate(x) || HeaderType(x[0]) <= STRING; }

[[noreturn]] void RaiseRangeError(DAG head, Word n, DAG last) {
  DAG literal = Name("literal"), algebraic = Name("algebraic"), name = Name("name");
  DAG literalRange = new3(DagTypeBits(RANGE), literal, literal);
  DAG algebraicRange = new3(DagTypeBits(RANGE), algebraic, algebraic);
  DAG s = NewExpseq(0);
  s = Append2(s, Name("numeric"));
  s = Append2(s, algebraic);
  if (n == 1) s = Append2(s, Name("string"));
  s = Append2(s, literalRange);
  s = Append2(s, algebraicRange);
  s = Append2(s, new3(DagTypeBits(EQUATION), name, literalRange));
  s = Append2(s, new3(DagTypeBits(EQUATION), name, algebraicRange));
  RaiseArgumentTypeError(head, (int64_t)n, "range", new2(DagTypeBits(SET), s), last);
}

// A range whose ends are not both numbers or strings: an end of type
// EQUATION or higher, or a string beside a non-string, is refused; otherwise
// the call stays unevaluated.
DAG SymbolicRange(DAG call, DAG args, DAG head, DAG range, DAG last) {
  DAG a = DagOp(range, 1), b = DagOp(range, 2);
  bool stringA = IsType(a, STRING), stringB = IsType(b, STRING);
  if (IsBeyondAlgebraic(a) || IsBeyondAlgebraic(b) || stringA != stringB) RaiseRangeError(head, ArgCount(args), last);
  return Unevaluated(call, head, args);
}

bool HasNumberOrStringEnds(DAG range) {
  return IsNumberOrStringEnd(DagOp(range, 1)) && IsNumberOrStringEnd(DagOp(range, 2));
}

DAG NewCall(DAG call, DAG head, DAG args) { return newFUNCTION(head != nullptr ? head : DagOp(call, 1), args); }

}  // namespace

DAG SequenceOperatorBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  DAG last = Arg(args, n);
  if (IsRealNumberNode(last)) {
    DAG copy = ShallowCopyDag(args);
    copy[0] &= ~kSimplifiedBit;
    DagOp(copy, n) = Simplify(new3(DagTypeBits(RANGE), ImmediateInt(1), last), 1, state);
    return EvalLoopBuiltin(NewCall(call, head, copy), copy, head, kDollarCode, 0, state);
  }
  if (n == 1 && IsType(last, STRING)) return EvalLoopBuiltin(call, args, head, kDollarCode, 0, state);
  if (IsAlgebraicNode(last)) return Unevaluated(call, head, args);
  if (IsType(last, RANGE)) {
    if (HasNumberOrStringEnds(last)) return EvalLoopBuiltin(call, args, head, kDollarCode, 0, state);
    return SymbolicRange(call, args, head, last, last);
  }
  if (IsType(last, EQUATION) && IsNameLike(DagOp(last, 1)) && IsType(DagOp(last, 2), RANGE)) {
    DAG v = DagOp(last, 1), range = DagOp(last, 2);
    if (!HasNumberOrStringEnds(range)) return SymbolicRange(call, args, head, range, last);
    if (n == 1) {
      DAG single = new2(DagTypeBits(EXPSEQ), range);
      return EvalLoopBuiltin(NewCall(call, head, single), single, head, kDollarCode, 0, state);
    }
    if (v == Name("$")) {
      DAG p = newPrivateName();
      DAG swap = new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(EQUATION), v, p));
      DAG f = SubstituteWalk(swap, 1, Arg(args, 1), state);
      DAG rebuilt = new3(DagTypeBits(EXPSEQ), f, new3(DagTypeBits(EQUATION), p, range));
      return EvalLoopBuiltin(NewCall(call, head, rebuilt), rebuilt, head, kDollarCode, 0, state);
    }
    return EvalLoopBuiltin(call, args, head, kDollarCode, 0, state);
  }
  RaiseRangeError(head, n, last);
}
