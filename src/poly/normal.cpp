// The normal form: a rational expression brought to one fraction
// numerator/denominator with common factors cancelled (by the library's
// `normal/gcd`), a polynomial expanded, and the normal form applied inside
// functions, relations, lists, sets, ranges, series and distributed
// polynomials. Results are remembered in the remember table of `normal`
// unless `expanded` is asked for or the float guard is set.
#include "builtins/builtin_cases.h"
#include "builtins/normal.h"
#include "library/library.h"
#include "poly/poly.h"

namespace {

constexpr int kNormalRememberIndex = 7;  // "normal" among the system remember procedures
// Beyond this many estimated terms a product or sum is offered to
// `normal/factor` first when it holds a sum to a negative integer power.
constexpr double kExpansionSizeLimit = 2e8;
constexpr char kNormalPrefix[] = "normal/";

DAG Unsimplified(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  return copy;
}

// A library routine under "normal/", or null when the library has none: the
// kernel then keeps what it has (no cancelling, no re-expansion).
DAG CallNormalRoutine(const char *name, DAG args) {
  if (!HasLibraryRoutine(kNormalPrefix, name)) return nullptr;
  return CallLibraryProc(name, nullptr, kNormalPrefix, args, "normal");
}

DAG Expanded(DAG r, bool expanded) {
  if (!expanded) return r;
  DAG e = CallNormalRoutine("expanded", r);
  return e != nullptr ? e : r;
}

double EstimateExpansionSize(DAG e) {
  if (IsType(e, PROD)) {
    double r = 1;
    for (Word i = 1; i + 1 < DagLength(e) && r < kExpansionSizeLimit; i += 2) r *= 0.5 * EstimateExpansionSize(DagOp(e, i)) + 1;
    return r;
  }
  if (IsType(e, SUM)) {
    double r = 0;
    for (Word i = 1; i + 1 < DagLength(e) && r < kExpansionSizeLimit; i += 2) r += EstimateExpansionSize(DagOp(e, i));
    return r;
  }
  if (IsType(e, POLY)) {
    DAG v = DagOp(e, 1);
    return IsType(v, EXPSEQ) && DagLength(v) > 2 ? double((DagLength(e) - 2) / 2) : 2;
  }
  return 1;
}

// Already made of integers, rationals, non-constant names and sums and
// products of those with non-negative integer powers: nothing to freeze.
bool IsFrontendKernel(DAG x) {
  if (IsImmediate(x)) return true;
  switch (DagType(x)) {
    case INTPOS: case INTNEG: case RATIONAL:
      return true;
    case NAME:
      return !IsConstantExpr(x);
    case SUM:
      for (Word i = 1; i + 1 < DagLength(x); i += 2) {
        DAG c = DagOp(x, i + 1);
        if (!IsFrontendKernel(DagOp(x, i)) || !(IsImmediate(c) || DagType(c) <= RATIONAL)) return false;
      }
      return true;
    case PROD:
      for (Word i = 1; i + 1 < DagLength(x); i += 2) {
        DAG n = DagOp(x, i + 1);
        if (!IsFrontendKernel(DagOp(x, i)) || !IsImmediate(n) || ImmediateValue(n) < 0) return false;
      }
      return true;
    default:
      return false;
  }
}

bool IsSumToNegativeInteger(DAG x) {
  if (!IsType(x, PROD) || DagLength(x) != 3) return false;
  DAG n = DagOp(x, 2);
  return (IsType(DagOp(x, 1), SUM) || IsType(DagOp(x, 1), POLY)) &&
         ((IsImmediate(n) && ImmediateValue(n) < 0) || IsType(n, INTNEG));
}

DAG NormalOperands(DAG e, Word from, bool expanded, _ThreadLocalData *state) {
  DAG copy = nullptr;
  for (Word i = from; i < DagLength(e); i++) {
    DAG x = DagOp(e, i);
    if (x == nullptr) continue;
    DAG y = NormalForm(x, expanded);
    if (y == x) continue;
    if (copy == nullptr) copy = Unsimplified(e);
    DagOp(copy, i) = y;
  }
  if (copy == nullptr) return e;
  DAG r = Simplify(copy, 1, state);
  return IsType(e, FUNCTION) ? eval(r, nullptr, state) : r;
}

DAG RationalNormal(DAG e, bool expanded, _ThreadLocalData *state) {
  bool sum = IsType(e, SUM);
  if (sum && DagLength(e) >= 5 && TestPolynomType(kPolynomTest, e, nullptr, kRealNumericCoefficients))
    return Expanded(expand(e, state), expanded);
  DAG q = e;
  if ((IsType(e, PROD) || IsType(e, SUM)) && DagLength(e) == 3) q = DagOp(e, 1);
  DAG split;
  if (!IsType(q, SUM) && !IsType(q, PROD)) {
    split = NormalNumDen(e);
  } else {
    DAG source = e;
    if (EstimateExpansionSize(e) >= kExpansionSizeLimit) {
      for (Word i = 1; i < DagLength(q); i += 2) {
        if (!IsSumToNegativeInteger(DagOp(q, i))) continue;
        if (DAG factored = CallNormalRoutine("factor", e)) source = factored;
        break;
      }
    }
    split = NormalNumDen(source);
  }
  DAG c = DagOp(split, 1), N = DagOp(split, 2), D = DagOp(split, 3);
  if (N != ImmediateInt(1) && D != ImmediateInt(1) && !IsNameOrNameProduct(N) && !IsNameOrNameProduct(D) &&
      SumOf(N, D, state) != ImmediateInt(0)) {
    DAG g = CallNormalRoutine("gcd", new3(DagTypeBits(EXPSEQ), N, D));
    if (IsType(g, LIST) && DagLength(DagOp(g, 1)) >= 4) {
      N = DagOp(DagOp(g, 1), 2);
      D = DagOp(DagOp(g, 1), 3);
    }
  }
  DAG r = Simplify(new7(DagTypeBits(PROD), c, ImmediateInt(1), N, ImmediateInt(1), D, ImmediateInt(-1)), 1, state);
  return Expanded(r, expanded);
}

// Not a rational function of that kind: the indeterminates are normalised
// and put back.
DAG IndeterminateNormal(DAG e, bool expanded, _ThreadLocalData *state) {
  DAG indets = DagOp(Simplify(CollectIndets(e), 1, state), 1);
  DAG equations = nullptr;
  Word count = 0;
  for (Word i = 1; i < DagLength(indets); i++) {
    DAG v = DagOp(indets, i), n = NormalForm(v, false);
    if (n == v) continue;
    if (equations == nullptr) equations = newl2(DagLength(indets), DagTypeBits(EXPSEQ));
    DagOp(equations, ++count) = new3(DagTypeBits(EQUATION), v, n);
  }
  DAG s = e;
  if (equations != nullptr) {
    if (count + 1 < DagLength(equations)) ShrinkDag(equations, DagLength(equations), count + 1);
    s = Simplify(Substitute(equations, e, 0, 0, 0), 1, state);
  }
  // What is no rational expression is frozen as names, the rational rest
  // brought to normal form and the frozen parts put back; a change starts
  // the normal form again on the result.
  if (!IsFrontendKernel(s)) {
    DAG q = Simplify(e, 1, state);
    DAG f = frontend(s, naminstall("normal"), EmptyExpseq, EmptyExpseq);
    if (f != q) return NormalForm(f, expanded);
  }
  return Expanded(s, expanded);
}

DAG NormalProductOrSum(DAG e, bool expanded, _ThreadLocalData *state) {
  if (IsType(e, PROD) && DagLength(e) == 3) {
    DAG base = DagOp(e, 1), n = DagOp(e, 2);
    bool integer = IsImmediate(n) || IsType(n, INTPOS) || IsType(n, INTNEG);
    if (!integer) {
      DAG nb = NormalForm(base, expanded);
      if (IsType(n, RATIONAL) && DagOp(n, 2) == ImmediateInt(2)) {
        DAG root = CallLibraryProc("sqrt", nullptr, "", new2(DagTypeBits(EXPSEQ), nb), "normal");
        return Simplify(new3(DagTypeBits(PROD), root, DagOp(n, 1)), 1, state);
      }
      return Simplify(new3(DagTypeBits(PROD), nb, n), 1, state);
    }
  }
  if (TestPolynomType(kRatpolyTest, e, nullptr, kRealNumericCoefficients)) return RationalNormal(e, expanded, state);
  return IndeterminateNormal(e, expanded, state);
}

}  // namespace

DAG NormalForm(DAG x, bool expanded) {
  if (!IsNode(x)) return x;
  DagTypeId type = DagType(x);
  if ((type >= INTNEG && type <= TABLEREF) || type == POLY) return x;
  _ThreadLocalData *state = CurrentThreadState();
  CheckStackDepth(state);
  DAG memo = SystemRememberProcedures[kNormalRememberIndex];
  if (!expanded && type != EXPSEQ && memo != nullptr) {
    Word hit = LookupRemember(memo, x, -1);
    if (hit != kNotFound) return (DAG)hit;
  }
  DAG r;
  switch (type) {
    case DCOLON: {
      DAG first = NormalForm(DagOp(x, 1), expanded);
      return first == DagOp(x, 1) ? x : Simplify(new3(DagTypeBits(DCOLON), first, DagOp(x, 2)), 1, state);
    }
    case FUNCTION:
      r = NormalOperands(x, 2, expanded, state);
      break;
    case POWER: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case NOT: case OR: case XOR:
    case IMPLIES: case EXPSEQ: case LIST: case RANGE: case SET:
      r = NormalOperands(x, 1, expanded, state);
      break;
    case PROD: case SUM:
      r = NormalProductOrSum(x, expanded, state);
      break;
    case SERIES: {
      DAG copy = Unsimplified(x);
      DagOp(copy, 1) = NormalForm(DagOp(x, 1), expanded);
      for (Word i = 2; i < DagLength(x); i += 2) DagOp(copy, i) = NormalForm(DagOp(x, i), expanded);
      r = copy;
      break;
    }
    case SDPOLY: {
      DAG copy = Unsimplified(x);
      for (Word i = 1; i <= 3 && i < DagLength(x); i++) DagOp(copy, i) = NormalForm(DagOp(x, i), expanded);
      DAG variables = DagOp(x, 1);
      Word s = IsType(variables, EXPSEQ) ? DagLength(variables) - 1 : 1;
      for (Word i = 4; i < DagLength(x); i += s + 1) DagOp(copy, i) = NormalForm(DagOp(x, i), expanded);
      r = copy;
      break;
    }
    case MODULE: {
      DAG method = ObjectMethod(x, "normal");
      if (method == nullptr) return x;
      DAG args = expanded ? new3(DagTypeBits(EXPSEQ), x, naminstall("expanded")) : new2(DagTypeBits(EXPSEQ), x);
      return eval(Simplify(newFUNCTION(method, args), 1, state), nullptr, state);
    }
    default:
      return x;
  }
  r = Simplify(r, 1, state);
  if (!expanded && !IsType(r, EXPSEQ) && memo != nullptr && state->currentCatchFrame->mode == 0)
    AddRemember(memo, x, r, -1);
  return r;
}

DAG NormalBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, int64_t(n));
  if (n == 2 && Arg(args, 2) != naminstall("expanded")) RaiseUnrecognisedOption(head, Arg(args, 2));
  DAG e = Arg(args, 1);
  CatchFrame *frame = state->currentCatchFrame;
  struct RestoreMode {
    CatchFrame *frame;
    uint8_t saved;
    ~RestoreMode() { frame->mode = saved; }
  } restore{frame, frame->mode};
  frame->mode = HasFloat(e) ? 1 : 0;
  return NormalForm(e, n == 2);
}
