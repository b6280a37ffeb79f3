// The degree classification of an expression in a variable or a sequence of
// variables: the degree (mode 1) or low degree (mode 0) as an integer, FAIL
// when the expression is no polynomial in them, an infinity for zero. A small
// cache of subexpressions already found free of the variables spares repeated
// occurrence searches within one call.
#include "builtins/builtin_cases.h"
#include "poly/poly.h"

namespace {

// The cache of variable-free subexpressions: most recent first, the oldest
// dropped when full. It lives on the machine stack, which the collector scans.
constexpr int kConstantCacheSize = 32;

struct DegreeWalk {
  DAG variables;  // one expression, or an EXPSEQ of them
  DAG fail;
  DAG minusInfinity;
  DAG cache[kConstantCacheSize];
  int cached = 0;
  _ThreadLocalData *state;

  bool IsVariable(DAG e) const { return FindInExpseq(variables, e) != 0; }

  bool Contains(DAG e) const {
    for (Word i = 1; i <= SeqCount(variables); i++)
      if (HasSubexpr(e, SeqAt(variables, i))) return true;
    return false;
  }

  bool IsCachedConstant(DAG e) const {
    for (int i = 0; i < cached; i++)
      if (cache[i] == e) return true;
    return false;
  }

  void CacheConstant(DAG e) {
    int n = cached < kConstantCacheSize ? cached : kConstantCacheSize - 1;
    for (int i = n; i > 0; i--) cache[i] = cache[i - 1];
    cache[0] = e;
    if (cached < kConstantCacheSize) cached++;
  }

  DAG Infinity(int mode) const { return mode == 1 ? minusInfinity : InfinityName(); }

  DAG Degree(DAG e, int mode) {
    if (IsVariable(e)) return ImmediateInt(1);
    if (IsStructurallyZero(e)) return Infinity(mode);
    if (IsImmediate(e)) return ImmediateInt(0);
    CheckStackDepth(state);
    switch (DagType(e)) {
      case STRING: case NAME: case TABLEREF:
        return ImmediateInt(0);
      case DCOLON:
        return Degree(DagOp(e, 1), mode);
      case PROD: {
        DAG total = ImmediateInt(0);
        for (Word i = DagLength(e) - 2; i >= 1; i -= 2) {
          DAG base = DagOp(e, i), n = DagOp(e, i + 1);
          DAG d = Degree(base, mode);
          if (d == fail) return d;
          bool integer = IsInteger(n) && IsInteger(d);
          bool negative = integer && IsNegativeNumber(n);
          if (integer && !negative) {
            if (d != ImmediateInt(0)) total = AddIntegers(total, MultiplyIntegers(d, n));
          } else if (integer && Degree(base, 1 - mode) == d) {
            total = AddIntegers(total, MultiplyIntegers(d, n));
          } else if (d != ImmediateInt(0) || Degree(base, 1 - mode) != ImmediateInt(0)) {
            return fail;
          }
          if (i == 1) break;
        }
        return total;
      }
      case SUM: {
        DAG best = nullptr;
        for (Word i = DagLength(e) - 2; i >= 1 && i < DagLength(e); i -= 2) {
          DAG d = Degree(DagOp(e, i), mode);
          if (d == fail) return d;
          if (mode == 1 && d == InfinityName()) return d;
          if (mode == 0 && d == minusInfinity) return d;
          bool skipped = d == InfinityName() || d == minusInfinity;
          if (!skipped && (best == nullptr || CompareNumbers(d, best, 0) == (mode == 1 ? 1 : -1))) best = d;
          if (i == 1) break;
        }
        return best != nullptr ? best : fail;
      }
      case POLY:
        return Newint(PolyDegreeInVariables(e, variables, mode));
      case SDPOLY:
        if (IsZeroSdpoly(e)) return Infinity(mode);
        return Newint(SdpolyDegree(e, variables, mode));
      default:
        if (IsCachedConstant(e)) return ImmediateInt(0);
        if (Contains(e)) return fail;
        CacheConstant(e);
        return ImmediateInt(0);
    }
  }
};

}  // namespace

DAG ExpressionDegree(DAG e, DAG variables, int highest) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsType(variables, EXPSEQ) && DagLength(variables) == 2) variables = DagOp(variables, 1);
  DegreeWalk walk{variables, naminstall("FAIL"), NegativeInfinityValue(state), {}, 0, state};
  return walk.Degree(e, highest);
}

DAG ClassifyPolynomial(DAG e, DAG variables, int mode) { return ExpressionDegree(e, variables, mode); }
