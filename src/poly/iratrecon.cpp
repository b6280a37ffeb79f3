// Rational reconstruction: a fraction n/d with n = u*d modulo m and small n
// and d, from the extended Euclidean remainder sequence of (m, u mod m).
// Bounds N and D stop at the first small remainder; without N the convergent
// before the largest partial quotient above a threshold is taken. Sums,
// series, polynomials and containers are reconstructed coefficientwise; in
// scaled mode against one running common denominator, each coefficient
// multiplied by it first.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "library/library.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

struct Recon {
  DAG m, N, D;  // N null: maximal quotients with threshold D
  DAG *den;     // the running denominator in scaled mode, else null
  _ThreadLocalData *state;
};

DAG Fail() { return naminstall("FAIL"); }
DAG Sub(DAG a, DAG b) { return AddIntegers(a, NegateInteger(b)); }
bool IsFail(DAG x) { return x == Fail(); }

DAG Reconstruct(DAG u, const Recon &c);

DAG ReconstructInteger(DAG u, const Recon &c) {
  if (c.den != nullptr) u = MultiplyIntegers(u, *c.den);
  DAG r1 = ModInteger(u, c.m, false);
  if (IsZeroWord(r1)) return ImmediateInt(0);
  DAG r0 = c.m, s0 = ImmediateInt(0), s1 = ImmediateInt(1), n = nullptr, d = nullptr;
  if (c.N != nullptr) {
    while (CompareIntegerMagnitudes(r1, c.N) > 0) {
      DAG r2, q = IntegerQuoRem(r0, r1, &r2);
      DAG s2 = Sub(s0, MultiplyIntegers(q, s1));
      r0 = r1, r1 = r2, s0 = s1, s1 = s2;
    }
    if (CompareIntegerMagnitudes(s1, c.D) > 0) return Fail();
    n = r1, d = s1;
  } else {
    DAG T = c.D;
    while (CompareIntegerMagnitudes(r0, T) > 0) {
      DAG r2, q = IntegerQuoRem(r0, r1, &r2);
      if (CompareIntegerValues(q, T) > 0) T = q, n = r1, d = s1;
      DAG s2 = Sub(s0, MultiplyIntegers(q, s1));
      r0 = r1, r1 = r2, s0 = s1, s1 = s2;
      if (IsZeroWord(r2)) break;
    }
    if (n == nullptr) return Fail();
  }
  if (GcdOfIntegers(n, d) != ImmediateInt(1)) return Fail();
  if (IntegerSign(d) < 0) n = NegateInteger(n), d = NegateInteger(d);
  if (c.den == nullptr) return d == ImmediateInt(1) ? n : Simplify(new3(DagTypeBits(RATIONAL), n, d), 1, c.state);
  *c.den = MultiplyIntegers(*c.den, d);
  if (c.N != nullptr && CompareIntegerMagnitudes(*c.den, c.D) >= 0) return Fail();
  return n;
}

// Reconstructs the words first, first + step, ... of a copy of e; in scaled
// mode brings every element to the final common denominator.
DAG ReconstructWords(DAG e, Word first, Word step, const Recon &c) {
  DAG copy = ShallowCopyDag(e);
  Word n = DagLength(e);
  DAG recorded = c.den != nullptr ? newl2(n, DagTypeBits(EXPSEQ)) : nullptr;
  for (Word i = first; i < n; i += step) {
    DAG r = Reconstruct(DagOp(e, i), c);
    if (IsFail(r)) return r;
    DagOp(copy, i) = r;
    if (recorded != nullptr) DagOp(recorded, i) = *c.den;
  }
  if (recorded == nullptr) return copy;
  for (Word i = first; i < n; i += step) {
    if (DagOp(recorded, i) == *c.den) continue;
    DAG factor = nullptr;
    IntegerRemainderQuotient(*c.den, DagOp(recorded, i), &factor);
    DAG x = DagOp(copy, i);
    DagOp(copy, i) = IsInteger(x) ? MultiplyIntegers(x, factor)
                                  : Simplify(new3(DagTypeBits(SUM), x, factor), 1, c.state);
  }
  return copy;
}

DAG ReconstructSum(DAG e, const Recon &c) {
  DAG s = ShallowCopyDag(e);
  for (Word i = 1; i + 1 < DagLength(s); i += 2) {
    DAG t = DagOp(s, i);
    bool number = IsImmediate(t) || DagType(t) <= COMPLEX;
    if (number && t != ImmediateInt(1) && DagOp(s, i + 1) == ImmediateInt(1)) {
      DagOp(s, i) = ImmediateInt(1);
      DagOp(s, i + 1) = t;
      break;
    }
  }
  DAG r = ReconstructWords(s, 2, 2, c);
  return IsFail(r) ? r : Simplify(r, 1, c.state);
}

// Sums and products are expanded first; a changed expression starts over.
DAG ReconstructExpanded(DAG e, const Recon &c) {
  DAG x = expand(e, c.state);
  if (x != e) return Reconstruct(x, c);
  return IsType(e, SUM) ? ReconstructSum(e, c) : e;
}

DAG ReconstructRtable(DAG e, const Recon &c) {
  DAG args = newl2(6, DagTypeBits(EXPSEQ));
  DagOp(args, 1) = e;
  DagOp(args, 2) = c.m;
  DagOp(args, 3) = c.N != nullptr ? c.N : naminstall("maxquo");
  DagOp(args, 4) = c.D;
  DagOp(args, 5) = naminstall(c.den != nullptr ? "true" : "false");
  DAG r = CallLibraryProc("matrix", nullptr, "iratrecon/", args, "iratrecon");
  if (IsType(r, EXPSEQ) && DagLength(r) >= 3) {
    if (c.den != nullptr) *c.den = DagOp(r, 2);
    return DagOp(r, 1);
  }
  return r;
}

DAG Reconstruct(DAG u, const Recon &c) {
  if (IsInteger(u)) return ReconstructInteger(u, c);
  switch (DagType(u)) {
    case RATIONAL:
      return ReconstructInteger(ModExpression(u, c.m, false), c);
    case FLOAT: case HFLOAT:
      KernelException(kMsgInvalidIratrecon);
    case PROD: case SUM:
      return ReconstructExpanded(u, c);
    case SERIES: {
      DAG r = ReconstructWords(u, 2, 2, c);
      return IsFail(r) ? r : Simplify(r, 1, c.state);
    }
    case POLY: {
      // Rational coefficients cannot stay in a POLY: outside scaled mode it is
      // reconstructed as the sum it stands for.
      if (c.den == nullptr) return ReconstructSum(ExpandPoly(u, 1), c);
      DAG r = ReconstructWords(u, kPolyFirstTerm + 1, 2, c);
      return IsFail(r) ? r : Simplify(r, 1, c.state);
    }
    case EXPSEQ:
      return ReconstructWords(u, 1, 1, c);
    case LIST: case SET: {
      DAG r = ReconstructWords(DagOp(u, 1), 1, 1, c);
      if (IsFail(r)) return r;
      DAG copy = ShallowCopyDag(u);
      DagOp(copy, 1) = r;
      return Simplify(copy, 1, c.state);
    }
    case RTABLE:
      return ReconstructRtable(u, c);
    default:
      return u;
  }
}

}  // namespace

DAG iratrecon(DAG u, DAG m, DAG N, DAG D, DAG *denominator) {
  Recon c{m, N, D, denominator, CurrentThreadState()};
  return Reconstruct(u, c);
}
