// The least form of `frontend` until the builtin dispatcher exists: the
// maximal subexpressions that are no rational polynomial (calls, powers with
// non-integer exponents, anything but sums, products, numbers and names) are
// frozen as fresh local names, the builtin is applied, and the names are put
// back. Only the builtins that call it are known by name.
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/normal.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "sort/sort.h"

static const char kFrontendName[] = "frontend";

namespace {

// The frozen subexpressions as EQUATIONs name = expression in an EXPSEQ held on
// the caller's stack, so the collector sees them.
struct FrozenParts {
  DAG equations;
};

bool IsFrozenAtom(DAG x) {
  if (IsImmediate(x)) return false;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT:
      return !IsFiniteRealNumber(x);
    case NAME:
      return x == InfinityName() || x == UndefinedName();
    case TABLEREF: case SUM: case PROD:
      return false;
    default:
      return true;
  }
}

// The local name standing for x (the same name for the same shared node). The
// text starts with a control character, so it is no name a user writes.
DAG FreezeAtom(DAG x, FrozenParts &parts) {
  DAG s = Simplify(x, 1, CurrentThreadState());
  for (Word i = 1; i < DagLength(parts.equations); i++) {
    DAG eq = DagOp(parts.equations, i);
    if (DagOp(eq, 2) == s) return DagOp(eq, 1);
  }
  char text[32];
  snprintf(text, sizeof text, "\x01" "frozen%llu", (unsigned long long)DagLength(parts.equations));
  DAG name = Simplify(newLocalName(text, nullptr, EmptyExpseq), 1, CurrentThreadState());
  parts.equations = Append2(parts.equations, new3(DagTypeBits(EQUATION), name, s));
  return name;
}

DAG Freeze(DAG x, FrozenParts &parts) {
  CheckStackDepth(CurrentThreadState());
  if (!IsNode(x)) return x;
  if (IsFrozenAtom(x)) return FreezeAtom(x, parts);
  DagTypeId t = HeaderType(x[0]);
  if (t != SUM && t != PROD) return x;
  DAG copy = ShallowCopyDag(x);
  for (Word i = 1; i + 1 < DagLength(copy); i += 2) {
    DAG e = DagOp(copy, i + 1);
    if (t == PROD ? !IsInteger(e) : !IsFiniteRealNumber(e)) {
      // A power with a non-integer exponent, or a term with a coefficient
      // outside the real numbers, is frozen whole.
      DagOp(copy, i) = FreezeAtom(new3(DagTypeBits(t), DagOp(copy, i), e), parts);
      DagOp(copy, i + 1) = ImmediateInt(1);
    } else {
      DagOp(copy, i) = Freeze(DagOp(copy, i), parts);
    }
  }
  return copy;
}

DAG Thaw(DAG x, const FrozenParts &parts) {
  CheckStackDepth(CurrentThreadState());
  if (!IsNode(x)) return x;
  DagTypeId t = HeaderType(x[0]);
  if (t == NAME) {
    for (Word i = 1; i < DagLength(parts.equations); i++) {
      DAG eq = DagOp(parts.equations, i);
      if (DagOp(eq, 1) == x) return DagOp(eq, 2);
    }
    return x;
  }
  // A packed polynomial keeps its variables inside: the general substitution
  // reaches them.
  if (t == POLY) return Substitute(Simplify(parts.equations, 1, CurrentThreadState()), x, 0, 0, 0);
  if (t != SUM && t != PROD && t != EXPSEQ && t != LIST && t != SET && t != POWER) return x;
  DAG copy = nullptr;
  for (Word i = 1; i < DagLength(x); i++) {
    DAG old = DagOp(x, i), now = Thaw(old, parts);
    if (now == old) continue;
    if (copy == nullptr) copy = ShallowCopyDag(x);
    DagOp(copy, i) = now;
  }
  return copy != nullptr ? copy : x;
}

DAG NormalOfFrozen(DAG x) { return NormalForm(x, false); }

}  // namespace

DAG frontend(DAG x, DAG builtin, DAG exceptions, DAG extra) {
  (void)exceptions, (void)extra;
  DAG (*apply)(DAG) = nullptr;
  if (IsType(builtin, NAME) && strcmp(DagText(builtin), "numer") == 0) apply = numer;
  if (IsType(builtin, NAME) && strcmp(DagText(builtin), "denom") == 0) apply = denom;
  if (IsType(builtin, NAME) && strcmp(DagText(builtin), "normal") == 0) apply = NormalOfFrozen;
  if (apply == nullptr) notimpl(kFrontendName);
  _ThreadLocalData *state = CurrentThreadState();
  FrozenParts parts{newl2(1, DagTypeBits(EXPSEQ))};
  DAG frozen = Simplify(IsFrozenAtom(x) ? FreezeAtom(x, parts) : Freeze(x, parts), 1, state);
  // The builtin must not come back here: what is still no rational
  // polynomial after simplification is frozen whole.
  if (!TestPolynomType(kRatpolyTest, frozen, nullptr, kRealNumericCoefficients))
    frozen = FreezeAtom(x, parts);
  DAG result = apply(frozen);
  return Simplify(Thaw(result, parts), 1, state);
}
