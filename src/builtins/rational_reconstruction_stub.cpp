// Stand-in for the rational reconstruction core of the modular subsystem,
// until it is built: integers u only, by the half-extended Euclidean
// algorithm with the numerator bound N and the denominator bound D.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

static DAG Remainder(DAG a, DAG b, DAG *q) { return IntegerRemainderQuotient(a, b, q); }

// u mod m in 0..m-1.
static DAG Residue(DAG u, DAG m) {
  DAG r = Remainder(u, m, nullptr);
  return IntegerSign(r) < 0 ? AddIntegers(r, m) : r;
}

DAG iratrecon(DAG u, DAG m, DAG N, DAG D, DAG *denominator) {
  if (!IsInteger(u)) KernelException(kMsgNotAvailableYet, Name("iratrecon"));
  if (N == nullptr) {
    // No numerator bound: the one that leaves room for D, m / (2 D) rounded down.
    DAG q = nullptr;
    Remainder(m, MultiplyIntegers(ImmediateInt(2), D), &q);
    N = q;
  }
  DAG r0 = m, r1 = Residue(u, m), s0 = ImmediateInt(0), s1 = ImmediateInt(1);
  while (CompareIntegerValues(r1, N) > 0) {
    DAG q = nullptr;
    DAG r2 = Remainder(r0, r1, &q);
    DAG s2 = AddIntegers(s0, NegateInteger(MultiplyIntegers(q, s1)));
    r0 = r1;
    r1 = r2;
    s0 = s1;
    s1 = s2;
  }
  if (IntegerSign(s1) == 0 || CompareIntegerMagnitudes(s1, D) > 0) return Name("FAIL");
  if (GcdOfIntegers(r1, s1) != ImmediateInt(1)) return Name("FAIL");
  if (IntegerSign(s1) < 0) {
    r1 = NegateInteger(r1);
    s1 = NegateInteger(s1);
  }
  if (denominator != nullptr) {
    *denominator = s1;
    return r1;
  }
  if (s1 == ImmediateInt(1)) return r1;
  return Simplify(new3(DagTypeBits(RATIONAL), r1, s1), 1, CurrentThreadState());
}
