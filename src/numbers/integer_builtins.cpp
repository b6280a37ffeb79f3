// The cores of the integer builtins igcd, iquo/irem, factorial, binomial and
// gmp_isprime: they take IntegerDag values (or machine words where the
// dispatcher has read them) and leave argument checking to the dispatcher.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

static const char kMsgBinomialNonnegint[] =
    "invalid input: expected first argument to binomial to be of type nonnegint, but received %1";

// GMP's test answers 1 for a probable prime and 2 for a certain one after this many rounds.
constexpr int kPrimalityRounds = 5;
// 2! .. 20!: every factorial below 2^62 is an immediate, built without arithmetic.
constexpr int kLargestTableFactorial = 20;
static const int64_t kFactorials[kLargestTableFactorial + 1] = {
    1, 1, 2, 6, 24, 120, 720, 5040, 40320, 362880, 3628800, 39916800, 479001600, 6227020800,
    87178291200, 1307674368000, 20922789888000, 355687428096000, 6402373705728000,
    121645100408832000, 2432902008176640000,
};

DAG GcdOfIntegers(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  // IntegerGcd overwrites its operand nodes: it gets copies, and its result,
  // which may be one of them, is copied once more before they go.
  DAG x = ShallowCopyDag(a), y = ShallowCopyDag(b);
  DAG g = ShallowCopyDag(IntegerGcd(x, y));
  if (IsNode(x)) dispose(x, DagLength(x), state);
  if (IsNode(y)) dispose(y, DagLength(y), state);
  return g;
}

// ---------------------------------------------------------------------------
// IntegerRemainderQuotient
// ---------------------------------------------------------------------------

static DAG Name(const char *text) { return naminstall(text); }

static bool IsMinusInfinity(DAG x) {
  return IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 2) == ImmediateInt(-1) && DagOp(x, 1) == Name("infinity");
}

static bool IsInfinityValue(DAG x) { return x == Name("infinity") || IsMinusInfinity(x); }

static bool IsNegativeIntegerValue(DAG x) {
  return IsImmediate(x) ? ImmediateValue(x) < 0 : IsType(x, INTNEG);
}

// The simplified COMPLEX of two parts, collapsed when a part is 0.
static DAG CollapseComplex(DAG re, DAG im, _ThreadLocalData *state) {
  bool zeroRe = IsImmediate(re) && ImmediateValue(re) == 0;
  bool zeroIm = IsImmediate(im) && ImmediateValue(im) == 0;
  if (zeroRe && zeroIm) return ImmediateInt(0);
  if (zeroIm) return re;
  if (zeroRe) return Simplify(new2(DagTypeBits(COMPLEX), im), 1, state);
  return Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, state);
}

DAG IntegerRemainderQuotient(DAG a, DAG b, DAG *quotient) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG q = nullptr;
  DAG result;
  DAG undefined = Name("undefined");
  if (a == undefined) {
    q = result = a;
  } else if (b == undefined && !IsType(a, COMPLEX)) {
    q = result = b;
  } else if (IsInfinityValue(a)) {
    if (IsInfinityValue(b))
      q = undefined;
    else
      q = CompareNumbers(b, ImmediateInt(0), 0) <= 0 ? NegateNumber(a) : a;
    result = SignalNumericEvent(kNumericInvalidOperation, Name("remainder"), a, b, undefined, 0);
  } else if (IsInfinityValue(b) && !IsType(a, COMPLEX)) {
    q = ImmediateInt(0);
    result = a;
  } else if (IsType(a, COMPLEX)) {
    if (DagLength(a) == 2) {
      DAG partQ = nullptr;
      DAG part = IntegerRemainderQuotient(DagOp(a, 1), b, &partQ);
      result = CollapseComplex(ImmediateInt(0), part, state);
      q = CollapseComplex(ImmediateInt(0), partQ, state);
    } else {
      DAG reQ = nullptr, imQ = nullptr;
      DAG re = IntegerRemainderQuotient(DagOp(a, 1), b, &reQ);
      DAG im = IntegerRemainderQuotient(DagOp(a, 2), b, &imQ);
      result = CollapseComplex(re, im, state);
      q = CollapseComplex(reQ, imQ, state);
    }
  } else if (IsZeroWord(b)) {
    q = IsNegativeIntegerValue(a) ? NegateNumber(Name("infinity")) : Name("infinity");
    result = SignalNumericEvent(kNumericDivisionByZero, Name("remainder"), a, b, undefined, 0);
  } else if (IsImmediate(a) && IsImmediate(b)) {
    int64_t x = ImmediateValue(a), y = ImmediateValue(b);
    q = Newint(x / y);
    result = Newint(x % y);
  } else if (IsImmediate(a)) {
    q = ImmediateInt(0);
    result = a;
  } else if (CompareIntegerMagnitudes(b, a) > 0) {
    q = ImmediateInt(0);
    result = a;
  } else {
    DAG remainder = ImmediateInt(0);
    q = IntegerQuoRem(a, b, &remainder);
    result = remainder;
  }
  if (quotient != nullptr) *quotient = q;
  return result;
}

// ---------------------------------------------------------------------------
// Factorials, binomials, primality
// ---------------------------------------------------------------------------

DAG FactorialOfWord(int64_t n) {
  if (n < 2) return ImmediateInt(1);
  if (n <= kLargestTableFactorial) return ImmediateInt(kFactorials[n]);
  _ThreadLocalData *state = CurrentThreadState();
  mpz_ptr temporary = MainGmpTemporary(state);
  MpzFacChecked(temporary, (uint64_t)n);
  AfterGmpCall(state);
  return IntegerFromTempMpz(temporary);
}

DAG BinomialOfWords(int64_t n, int64_t k) {
  if (n < 0) KernelException(kMsgBinomialNonnegint, Newint(n));
  if (k < 0 || k > n) return ImmediateInt(0);
  _ThreadLocalData *state = CurrentThreadState();
  mpz_ptr temporary = MainGmpTemporary(state);
  MpzBinChecked(temporary, (uint64_t)n, (uint64_t)k);
  AfterGmpCall(state);
  return IntegerFromTempMpz(temporary);
}

DAG gmp_isprime(DAG n) {
  DAG node = IsImmediate(n) ? ForceBigInteger(n) : n;
  int answer = GmpFunctionTable.probab_prime_p(NodeMpz(node), kPrimalityRounds);
  AfterGmpCall(CurrentThreadState());
  return Name(answer != 0 ? "true" : "false");
}
