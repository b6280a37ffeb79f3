// Inverses modulo a word and modulo an integer of any size, and the modular
// power a^n mod m of integers, on which the modular polynomial kernels rest.
#include "eval/errors.h"
#include "poly/zppoly.h"

namespace {

const char kMsgNoInverse[] = "the modular inverse does not exist";
const char kMsgZeroToZero[] = "0^0 is undefined";

// The extended Euclidean recurrence on words from (r0, r1) = (a, m); answers
// the last non-zero remainder and its cofactor of a.
int64_t WordEuclid(int64_t a, int64_t m, int64_t *cofactor) {
  int64_t r0 = a, r1 = m, s0 = 1, s1 = 0;
  while (r1 != 0) {
    int64_t q = r0 / r1, r = r0 - q * r1, s = s0 - q * s1;
    r0 = r1, r1 = r;
    s0 = s1, s1 = s;
  }
  *cofactor = s0;
  return r0;
}

DAG Sub(DAG a, DAG b) { return AddIntegers(a, NegateInteger(b)); }

DAG ModuloMagnitude(DAG m) { return IntegerSign(m) < 0 ? NegateInteger(m) : m; }

}  // namespace

void RaiseNoModularInverse() { KernelException(kMsgNoInverse); }

int64_t InverseModWord(int64_t a, int64_t m) {
  int64_t s;
  if (WordEuclid(a, m, &s) != 1) return 0;
  return s < 0 ? s + m : s;
}

DAG InverseModInteger(DAG a, DAG m) {
  if (IsImmediate(m) && ImmediateValue(m) <= kInverseWordRouteBound) {
    int64_t mv = ImmediateValue(m);
    if (!IsImmediate(a)) a = IntegerRemainderQuotient(a, m, nullptr);
    int64_t av = ImmediateValue(a) % mv;
    if (av < 0) av += mv;
    int64_t s;
    if (WordEuclid(av, mv, &s) != 1) return nullptr;
    return Newint(s < 0 ? s + mv : s);
  }
  // From the positive residue, so that a unit never ends the sequence as -1.
  DAG r0 = ModInteger(a, m, false), r1 = m;
  DAG s0 = ImmediateInt(1), s1 = ImmediateInt(0);
  while (!IsZeroWord(r1)) {
    DAG r;
    DAG q = IntegerQuoRem(r0, r1, &r);
    DAG s = Sub(s0, MultiplyIntegers(q, s1));
    r0 = r1, r1 = r;
    s0 = s1, s1 = s;
  }
  if (r0 != ImmediateInt(1)) return nullptr;
  return IntegerSign(s0) < 0 ? AddIntegers(s0, m) : s0;
}

DAG PowerModInteger(DAG a, DAG n, DAG m) {
  DAG r = IntegerRemainderQuotient(a, m, nullptr);
  if (IsZeroWord(n)) {
    if (IsZeroWord(r)) KernelException(kMsgZeroToZero);
    return ImmediateInt(1);
  }
  if (r == ImmediateInt(1)) return r;
  DAG mm = ModuloMagnitude(m);
  bool negative = IntegerSign(n) < 0;
  DAG value;
  if (IsImmediate(mm) && (uint64_t)ImmediateValue(mm) < kPowerWordRouteBound && FitIntoWord(n)) {
    uint64_t k = IsImmediate(n) ? (uint64_t)(negative ? -ImmediateValue(n) : ImmediateValue(n)) : n[3];
    uint64_t modulus = (uint64_t)ImmediateValue(mm);
    int64_t rv = ImmediateValue(r);
    uint64_t b = (uint64_t)(rv < 0 ? rv + (int64_t)modulus : rv), h = 1;
    for (;;) {
      uint64_t bit = k & 1;
      k >>= 1;
      if (bit) {
        h = h * b % modulus;
        if (k == 0) break;
      }
      b = b * b % modulus;
    }
    value = Newint((int64_t)h);
  } else {
    _ThreadLocalData *state = CurrentThreadState();
    DAG base = IsImmediate(r) ? ForceBigInteger(r) : r;
    DAG modulus = IsImmediate(mm) ? ForceBigInteger(mm) : mm;
    mpz_ptr t = MainGmpTemporary(state);
    if (IsImmediate(n)) {
      int64_t e = ImmediateValue(n);
      MpzPowmWord(t, NodeMpz(base), (uint64_t)(e < 0 ? -e : e), NodeMpz(modulus));
    } else {
      DAG e = negative ? NegateInteger(n) : n;
      GmpFunctionTable.powm(t, NodeMpz(base), NodeMpz(e), NodeMpz(modulus));
    }
    value = IntegerFromTempMpz(t);
    AfterGmpCall(state);
  }
  if (!negative) return value;
  DAG inverse = InverseModInteger(value, mm);
  if (inverse == nullptr) RaiseNoModularInverse();
  return inverse;
}
