// The function forms of the logical operators: and, or, xor, not and
// implies build their nodes from evaluated arguments and leave the logic to
// the simplifier. and and or stop at their absorbing value before building.
#include "builtins/builtin_cases.h"

namespace {

DAG Binary(DagTypeId type, DAG a, DAG b) { return new3(DagTypeBits(type), a, b); }

// and (absorbing false, neutral true) or or (absorbing true, neutral false).
DAG Junction(DAG args, DagTypeId type, _ThreadLocalData *state) {
  DAG absorbing = Name(type == AND ? "false" : "true");
  DAG neutral = Name(type == AND ? "true" : "false");
  Word n = ArgCount(args);
  if (n == 0) return neutral;
  if (n == 1) return Arg(args, 1);
  DAG accumulator = neutral;
  for (Word i = 1; i <= n; i++) {
    DAG a = Arg(args, i);
    if (a == absorbing) return absorbing;
    if (a == neutral) continue;
    accumulator = accumulator == neutral ? a : Binary(type, accumulator, a);
  }
  return Simplify(accumulator, 1, state);
}

}  // namespace

// and (311), or (400), xor (463), not (395) and implies (359).
DAG LogicalBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  switch (code) {
    case 311:
      return Junction(args, AND, state);
    case 400:
      return Junction(args, OR, state);
    case 463: {
      if (n == 0) return Name("false");
      if (n == 1) return Arg(args, 1);
      DAG r = Binary(XOR, Arg(args, 1), Arg(args, 2));
      for (Word i = 3; i <= n; i++) r = Binary(XOR, r, Arg(args, i));
      return Simplify(r, 1, state);
    }
    case 395:
      if (n != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)n);
      return Simplify(new2(DagTypeBits(NOT), Arg(args, 1)), 1, state);
    default:  // implies
      if (n != 2) RaiseArgumentCountError(head, 2, 2, (int64_t)n);
      return Simplify(Binary(IMPLIES, Arg(args, 1), Arg(args, 2)), 1, state);
  }
}
