// The fronts of series, taylor and order: the expansion variable (a name or
// name = point) and the order are checked, expansions at infinity go to the
// library's series/infinity, and the rest to the series engine (src/poly).
#include "builtins/builtin_cases.h"
#include "library/library.h"
#include "poly/poly.h"

namespace {

bool IsInConstants(DAG x, _ThreadLocalData *state) {
  DAG constants = eval(Name("constants"), nullptr, state);
  for (Word i = 1; i <= SeqCount(constants); i++)
    if (SeqAt(constants, i) == x) return true;
  return false;
}

bool IsExpansionVariable(DAG x, _ThreadLocalData *state) { return IsNameLike(x) && !IsInConstants(x, state); }

}  // namespace

DAG SeriesFront(int code, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  DAG v = Arg(args, 2);
  bool ok = IsExpansionVariable(v, state) ||
            (IsType(v, EQUATION) && IsExpansionVariable(DagOp(v, 1), state) && !HasSubexpr(DagOp(v, 2), DagOp(v, 1)));
  if (!ok) RaiseArgumentTypeError(head, 2, "eqn", nullptr, v);
  if (n == 3) {
    DAG order = Arg(args, 3);
    bool nonnegative = IsImmediate(order) ? ImmediateValue(order) >= 0 : IsType(order, INTPOS);
    if (!nonnegative && order != InfinityName())
      RaiseArgumentTypeError(head, 3, "n", TypeSet({Name("nonnegint"), Name("infinity")}), order);
  }
  if (HasSubexpr(v, InfinityName())) return CallLibraryProc("infinity", nullptr, "series/", args, "series");
  return SeriesBuiltinCore(args, code);
}

DAG OrderFront(DAG args, DAG head) {
  Word n = ArgCount(args);
  if (n != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)n);
  DAG s = Arg(args, 1);
  if (s == ImmediateInt(0)) return InfinityName();
  if (!IsType(s, SERIES)) RaiseArgumentTypeError(head, 1, "expr", Name("series"), s);
  // The order term, when there is one, is the last pair.
  Word length = DagLength(s);
  if (length > 2 && DagOp(s, length - 2) == SeriesOrderMarker()) return Newint((int64_t)s[length - 1]);
  return InfinityName();
}
