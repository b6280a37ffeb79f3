// ZPPOLYs in the language: P[i] and P[i..j] select coefficients (from 1, the
// constant term; negative indices from the top), and subs rewrites the
// modulus, coefficient values and indeterminates, evaluating a polynomial
// whose indeterminate receives an integer.
#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "poly/zppoly.h"
#include "simplify/simplify.h"

namespace {

const char kMsgIndex[] = "invalid index into zppoly";
const char kMsgRangeIndex[] = "invalid range index";
const char kMsgModulus[] = "modulus must be a positive integer";
const char kMsgDecrease[] = "cannot decrease modulus";
const char kMsgIndeterminates[] = "cannot change number of indeterminates";

bool IsBivariate(DAG P) { return IsType(DagOp(P, 1), EXPSEQ); }
bool IsNonNegativeInteger(DAG e) { return IsInteger(e) && IntegerSign(e) >= 0; }
bool IsIntegerValue(DAG e) { return IsInteger(e); }
bool SameInteger(DAG a, DAG b) { return a == b || (IsInteger(a) && IsInteger(b) && CompareIntegerValues(a, b) == 0); }

DAG ZeroOf(DAG P) {
  if (!IsBivariate(P)) return ImmediateInt(0);
  return Simplify(NewZppoly(DagOp(DagOp(P, 1), 2), DagOp(P, 2), 0), 1, CurrentThreadState());
}

DAG Select(DAG P, int64_t i) {
  int64_t n = (int64_t)DagLength(P);
  if (i < 0) i += n - 2;
  if (i == 0 || i > n - 3) return ZeroOf(P);
  if (i < 0) KernelException(kMsgIndex);
  if (IsBivariate(P)) return DagOp(P, (Word)i + 2);
  return CoefficientAsInteger(P[i + 2], ZppolyHasRawCoefficients(P));
}

int64_t IndexValue(DAG i) {
  if (IsImmediate(i)) return ImmediateValue(i);
  return IntegerSign(i) < 0 ? INT64_MIN / 2 : INT64_MAX / 2;  // beyond every coefficient
}

// P under a new modulus, the coefficients converted to its mode.
DAG ChangeModulus(DAG P, DAG q) {
  if (!IsBivariate(P)) return ZppolyChangeModulus(P, q);
  DAG copy = ShallowCopyDag(P);
  DagOp(copy, 2) = q;
  for (Word i = 3; i < DagLength(copy); i++) DagOp(copy, i) = ZppolyChangeModulus(DagOp(copy, i), q);
  return copy;
}

DAG Relabelled(DAG z, DAG x) {
  if (DagOp(z, 1) == x) return z;
  DAG copy = ShallowCopyDag(z);
  DagOp(copy, 1) = x;
  return copy;
}

}  // namespace

DAG IndexZppoly(DAG P, DAG i) { return Select(P, IndexValue(i)); }

DAG IndexZppolyRange(DAG P, DAG r) {
  DAG lo = DagOp(r, 1), hi = DagOp(r, 2);
  if (!IsImmediate(lo) || !IsImmediate(hi)) KernelException(kMsgRangeIndex);
  int64_t n = (int64_t)DagLength(P), a = ImmediateValue(lo), b = ImmediateValue(hi);
  if (a < 0) a += n - 2;
  if (b < 0) b += n - 2;
  if (a < 0 || b < 0) KernelException(kMsgIndex);
  int64_t count = (a <= b ? b - a : a - b) + 1, step = a <= b ? 1 : -1;
  DAG s = newl2((Word)count + 1, DagTypeBits(EXPSEQ));
  for (int64_t k = 0; k < count; k++) DagOp(s, (Word)k + 1) = Select(P, a + k * step);
  return s;
}

DAG ChangeZppolyIndeterminates(DAG P, DAG old, DAG neu) {
  while (IsType(P, ZPPOLY) && old != neu) {
    DAG p = DagOp(P, 2), v = DagOp(P, 1);
    if (!IsBivariate(P)) {
      if (old != v) return P;
      if (IsType(neu, EXPSEQ)) KernelException(kMsgIndeterminates);
      if (IsIntegerValue(neu)) return ZppolyEval(P, ModInteger(neu, p, false), p);
      return Relabelled(P, neu);
    }
    DAG X = DagOp(v, 1), Y = DagOp(v, 2), nx, ny;
    if (IsType(old, EXPSEQ) && DagLength(old) == 3 && DagOp(old, 1) == X && DagOp(old, 2) == Y) {
      if (!IsType(neu, EXPSEQ) || DagLength(neu) != 3) KernelException(kMsgIndeterminates);
      nx = DagOp(neu, 1), ny = DagOp(neu, 2);
    } else if (old == X) {
      nx = neu, ny = Y;
    } else if (old == Y) {
      nx = X, ny = neu;
    } else {
      return P;
    }
    if (!IsIntegerValue(nx) && !IsIntegerValue(ny)) {
      if (IsType(nx, EXPSEQ) || IsType(ny, EXPSEQ)) KernelException(kMsgIndeterminates);
      DAG copy = ShallowCopyDag(P);
      DagOp(copy, 1) = new3(DagTypeBits(EXPSEQ), nx, ny);
      if (ny != Y)
        for (Word i = 3; i < DagLength(copy); i++) DagOp(copy, i) = Relabelled(DagOp(copy, i), ny);
      return copy;
    }
    if (IsIntegerValue(ny)) {
      // The values at Y = ny are a polynomial in X; X is renamed next.
      P = BivariateEval2(P, ModInteger(ny, p, false), p);
      old = X, neu = nx;
    } else {
      P = BivariateEval2(BivariateVarSwap(P), ModInteger(nx, p, false), p);
      old = Y, neu = ny;
    }
  }
  return P;
}

DAG SubstituteIntoZppoly(DAG P, DAG eqs) {
  for (Word k = DagLength(eqs) - 1; k >= 1 && IsType(P, ZPPOLY); k--) {
    DAG q = DagOp(eqs, k);
    if (!IsType(q, EQUATION)) continue;
    DAG lhs = DagOp(q, 1), rhs = DagOp(q, 2);
    if (IsNonNegativeInteger(lhs)) {
      if (!IsNonNegativeInteger(rhs)) KernelException(kMsgModulus);
      if (CompareIntegerValues(rhs, lhs) < 0) KernelException(kMsgDecrease);
      if (SameInteger(lhs, DagOp(P, 2)) && !SameInteger(rhs, lhs)) P = ChangeModulus(P, rhs);
      P = ZppolySubstituteCoefficient(P, lhs, rhs);
    }
    P = ChangeZppolyIndeterminates(P, lhs, rhs);
  }
  return P;
}
