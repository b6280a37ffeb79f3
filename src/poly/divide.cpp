// Exact division: ExactQuotient answers a/b when b divides a and `false`
// otherwise (the core of divide); DivideExactly is the worker: integer
// divisors term by term, two POLYs through the sparse-polynomial layer, and
// otherwise long division in one variable of the divisor over the
// coefficients, with a coefficient bound for univariate inputs and the
// library's `expand/bigdiv` for large ones.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "library/library.h"
#include "poly/poly.h"

namespace {

constexpr int kDivideRememberIndex = 6;  // "divide" among the system remember procedures
// Quotient coefficients of a univariate division are at most maxnorm(a)*5^da ...
constexpr int64_t kBoundFactor = 5;
// ... below this degree; from it on no bound is used.
constexpr int64_t kBoundDegreeLimit = 20000;
// Inputs whose word lengths add up to this go to `expand/bigdiv`.
constexpr Word kBigDivisionWords = 161;

bool IsIntegerDag(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }
bool IsZeroInteger(DAG x) { return IsImmediate(x) && IsZeroWord(x); }

DAG Unsimplified(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  return copy;
}

// The float guard cleared for a scope (the working expansions remember).
class FloatGuardCleared {
 public:
  explicit FloatGuardCleared(_ThreadLocalData *state) : frame_(state->currentCatchFrame), saved_(frame_->mode) {
    frame_->mode = 0;
  }
  ~FloatGuardCleared() { frame_->mode = saved_; }
  FloatGuardCleared(const FloatGuardCleared &) = delete;
  FloatGuardCleared &operator=(const FloatGuardCleared &) = delete;

 private:
  CatchFrame *frame_;
  uint8_t saved_;
};

bool DivideIntegers(DAG a, DAG b, DAG *q) {
  DAG r = nullptr;
  DAG quotient = IntegerQuoRem(a, b, &r);
  if (!IsZeroInteger(r)) return false;
  *q = quotient;
  return true;
}

bool DivideByInteger(DAG a, DAG b, DAG *q, _ThreadLocalData *state) {
  if (IsIntegerDag(a)) return DivideIntegers(a, b, q);
  if (IsType(a, POLY)) {
    DAG copy = Unsimplified(a);
    for (Word i = 3; i < DagLength(a); i += 2) {
      DAG c = nullptr;
      if (!DivideIntegers(DagOp(a, i), b, &c)) return false;
      DagOp(copy, i) = c;
    }
    *q = copy;
    return true;
  }
  if (IsType(a, SUM)) {
    DAG copy = Unsimplified(a);
    for (Word i = 1; i + 1 < DagLength(a); i += 2) {
      DAG term = DagOp(a, i), c = DagOp(a, i + 1);
      if (IsImmediate(term) || (IsNode(term) && DagType(term) <= HFLOAT)) {
        if (!IsIntegerDag(term) || !IsIntegerDag(c)) return false;
        c = MultiplyIntegers(term, c);
        DagOp(copy, i) = ImmediateInt(1);
      } else if (!IsIntegerDag(c)) {
        return false;
      }
      DAG quotient = nullptr;
      if (!DivideIntegers(c, b, &quotient)) return false;
      DagOp(copy, i + 1) = quotient;
    }
    *q = Simplify(copy, 1, state);
    return true;
  }
  DAG content = Simplify(icontent(a), 1, state);
  DAG quotient = nullptr;
  if (!IsIntegerDag(content) || !DivideIntegers(content, b, &quotient)) return false;
  *q = Simplify(new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(-1)), 1, state);
  return true;
}

bool IsDivisionVariable(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); }

bool IsDegree(DAG d) { return IsImmediate(d); }

// The indeterminates of e, simplified (in the set order).
DAG Indeterminates(DAG e, _ThreadLocalData *state) { return Simplify(CollectIndets(e), 1, state); }

// s^k and the rest of one term; false when s sits in the term otherwise.
bool SplitPowerOf(DAG term, DAG s, int64_t *k, DAG *rest, _ThreadLocalData *state) {
  if (term == s) {
    *k = 1;
    *rest = ImmediateInt(1);
    return true;
  }
  if (IsType(term, PROD)) {
    for (Word i = 1; i + 1 < DagLength(term); i += 2) {
      if (DagOp(term, i) != s) continue;
      DAG e = DagOp(term, i + 1);
      if (!IsImmediate(e) || ImmediateValue(e) < 0) return false;
      DAG copy = Unsimplified(term);
      DagOp(copy, i + 1) = ImmediateInt(0);
      *rest = Simplify(copy, 1, state);
      *k = ImmediateValue(e);
      return !HasSubexpr(*rest, s);
    }
  }
  if (HasSubexpr(term, s)) return false;
  *k = 0;
  *rest = term;
  return true;
}

// The coefficients of an expanded polynomial in s as a dense EXPSEQ of
// degree + 1 simplified entries (entry k + 1 the coefficient of s^k).
bool CoefficientSequence(DAG e, DAG s, int64_t degree, DAG *out, _ThreadLocalData *state) {
  if (IsType(e, POLY)) e = Simplify(ExpandPoly(e, 1), 1, state);
  DAG seq = newl2(Word(degree) + 2, DagTypeBits(EXPSEQ));
  for (Word k = 1; k < DagLength(seq); k++) DagOp(seq, k) = ImmediateInt(0);
  DAG pairs = IsType(e, SUM) ? e : new3(DagTypeBits(SUM), e, ImmediateInt(1));
  for (Word i = 1; i + 1 < DagLength(pairs); i += 2) {
    int64_t k = 0;
    DAG rest = nullptr;
    if (!SplitPowerOf(DagOp(pairs, i), s, &k, &rest, state) || k > degree) return false;
    DAG term = Simplify(new3(DagTypeBits(SUM), rest, DagOp(pairs, i + 1)), 1, state);
    DagOp(seq, Word(k) + 1) = SumOf(DagOp(seq, Word(k) + 1), term, state);
  }
  *out = seq;
  return true;
}

// The largest absolute value of the integer coefficients of e.
DAG IntegerMaxNorm(DAG e) {
  DAG best = ImmediateInt(0);
  auto consider = [&](DAG c) {
    if (IsIntegerDag(c) && CompareIntegerMagnitudes(c, best) > 0) best = c;
  };
  if (IsType(e, POLY)) {
    for (Word i = 3; i < DagLength(e); i += 2) consider(DagOp(e, i));
  } else if (IsType(e, SUM)) {
    for (Word i = 1; i + 1 < DagLength(e); i += 2) {
      DAG t = DagOp(e, i);
      consider(IsIntegerDag(t) ? MultiplyIntegers(t, DagOp(e, i + 1)) : DagOp(e, i + 1));
    }
  } else {
    consider(e);
  }
  return IsImmediate(best) ? ImmediateInt(ImmediateValue(best) < 0 ? -ImmediateValue(best) : ImmediateValue(best))
                           : (IsType(best, INTNEG) ? NegateInteger(best) : best);
}

bool IndeterminatesContained(DAG inner, DAG outer) {
  DAG a = DagOp(inner, 1), b = DagOp(outer, 1);
  for (Word i = 1; i < DagLength(a); i++)
    if (FindInExpseq(b, DagOp(a, i)) == 0) return false;
  return true;
}

bool DivideExactlyAt(DAG a, DAG b, DAG *q, _ThreadLocalData *state);

bool DivideGeneral(DAG a, DAG b, DAG *q, _ThreadLocalData *state) {
  // The classification and the coefficient walk read sums.
  if (IsType(a, POLY)) a = ExpandPoly(a, 1);
  if (IsType(b, POLY)) b = ExpandPoly(b, 1);
  DAG indetsB = Indeterminates(b, state), indetsA = Indeterminates(a, state);
  DAG listB = DagOp(indetsB, 1);
  if (DagLength(listB) <= 1) KernelException(kMsgDivideArguments, a, b);
  DAG s = nullptr;
  for (Word i = 1; i < DagLength(listB) && s == nullptr; i++) {
    DAG v = DagOp(listB, i);
    if (IsDivisionVariable(v) && IsDegree(ClassifyPolynomial(a, v, 1)) && IsDegree(ClassifyPolynomial(b, v, 1))) s = v;
  }
  if (s == nullptr) KernelException(kMsgDivideArguments, a, b);
  if (!IndeterminatesContained(indetsB, indetsA)) return false;
  DAG da = ClassifyPolynomial(a, s, 1), db = ClassifyPolynomial(b, s, 1);
  if (!IsImmediate(da) || !IsImmediate(db) || ImmediateValue(da) < 0 || ImmediateValue(db) < 0)
    KernelException(kMsgDivideArguments, a, b);
  int64_t na = ImmediateValue(da), nb = ImmediateValue(db);
  if (na < nb) return false;
  if ((IsType(b, SUM) || IsType(b, POLY)) && DagLength(b) >= 4 && (IsType(a, SUM) || nb >= 2) &&
      DagLength(a) + DagLength(b) >= kBigDivisionWords) {
    DAG local = ShallowCopyDag(naminstall("O"));
    DagOp(local, 1) = nullptr;
    DagOp(local, 2) = EmptyExpseq;
    DAG args = new6(DagTypeBits(EXPSEQ), a, b, local, indetsA, indetsB);
    DAG answer = CallLibraryProc("bigdiv", nullptr, "expand/", args, "divide");
    if (answer != naminstall("true")) return false;
    *q = DagOp(local, 1) != nullptr ? DagOp(local, 1) : ImmediateInt(0);
    return true;
  }
  DAG A = nullptr, B = nullptr;
  {
    FloatGuardCleared guard(state);
    if (!CoefficientSequence(a, s, na, &A, state) || !CoefficientSequence(b, s, nb, &B, state)) return false;
  }
  DAG lowA = DagOp(A, 1), lowB = DagOp(B, 1);
  if (IsIntegerDag(lowA) && IsIntegerDag(lowB) && lowB != ImmediateInt(1) && lowB != ImmediateInt(-1) &&
      !IsZeroInteger(lowB)) {
    DAG r = nullptr;
    IntegerQuoRem(lowA, lowB, &r);
    if (!IsZeroInteger(r)) return false;
  }
  bool univariate = DagLength(DagOp(indetsA, 1)) == 2 && DagLength(listB) == 2;
  DAG bound = nullptr;
  if (univariate && na < kBoundDegreeLimit)
    bound = MultiplyIntegers(IntegerMaxNorm(a), PowerIntegerByWord(ImmediateInt(kBoundFactor), na));
  DAG lead = DagOp(B, Word(nb) + 1);
  DAG remainder = Unsimplified(A);
  DAG quotient = ImmediateInt(0);
  for (int64_t e = na; e >= nb; e--) {
    DAG top = DagOp(remainder, Word(e) + 1);
    if (IsZeroInteger(top)) continue;
    DAG c = nullptr;
    if (!DivideExactlyAt(expand(top, state), lead, &c, state)) return false;
    if (bound != nullptr && IsIntegerDag(c) && CompareIntegerMagnitudes(c, bound) > 0) return false;
    DAG power = Simplify(new3(DagTypeBits(PROD), s, ImmediateInt(e - nb)), 1, state);
    quotient = SumOf(quotient, ProductOf(c, power, state), state);
    DagOp(remainder, Word(e) + 1) = ImmediateInt(0);
    FloatGuardCleared guard(state);
    for (int64_t i = 0; i < nb; i++) {
      DAG bi = DagOp(B, Word(i) + 1);
      if (IsZeroInteger(bi)) continue;
      Word at = Word(e - nb + i) + 1;
      DAG product = expand(ProductOf(ImmediateInt(-1), ProductOf(c, bi, state), state), state);
      DagOp(remainder, at) = expand(SumOf(DagOp(remainder, at), product, state), state);
    }
  }
  for (Word k = 1; k < DagLength(remainder); k++)
    if (!IsZeroInteger(DagOp(remainder, k))) return false;
  *q = expand(Simplify(quotient, 1, state), state);
  return true;
}

bool DivideExactlyAt(DAG a, DAG b, DAG *q, _ThreadLocalData *state) {
  CheckStackDepth(state);
  if (a == b) {
    *q = ImmediateInt(1);
    return true;
  }
  if (IsZeroInteger(a)) {
    *q = a;
    return true;
  }
  if (IsIntegerDag(b)) return DivideByInteger(a, b, q, state);
  if (IsType(a, POLY) && IsType(b, POLY)) {
    if (DAG r = DividePolys(a, b, ImmediateInt(0))) {
      if (IsType(r, EXPSEQ) && DagLength(r) == 1) return false;
      *q = Simplify(r, 1, state);
      return true;
    }
  }
  return DivideGeneral(a, b, q, state);
}

DAG DivideRememberProcedure() { return SystemRememberProcedures[kDivideRememberIndex]; }

bool IsRealNumberDag(DAG x) { return IsImmediate(x) || (IsNode(x) && DagType(x) <= HFLOAT); }

// a over its integer content p (p divides every coefficient).
DAG WithoutContent(DAG a, DAG p, _ThreadLocalData *state) {
  DAG q = nullptr;
  if (DivideByInteger(a, p, &q, state)) return Simplify(q, 1, state);
  return Simplify(new5(DagTypeBits(PROD), a, ImmediateInt(1), p, ImmediateInt(-1)), 1, state);
}

}  // namespace

bool DivideExactly(DAG a, DAG b, DAG *quotient) { return DivideExactlyAt(a, b, quotient, CurrentThreadState()); }

DAG ExactQuotient(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsZeroInteger(b)) KernelException(kMsgDivisionByZero);
  if (a == b) return ImmediateInt(1);
  if (b == ImmediateInt(1)) return a;
  if ((IsType(a, SUM) || IsType(a, POLY)) && IsIntegerDag(b)) {
    DAG q = nullptr;
    if (DivideExactlyAt(a, b, &q, state)) return q;
  }
  if (IsRealNumberDag(b)) return Simplify(new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(-1)), 1, state);
  DAG p = Simplify(icontent(a), 1, state);
  if (IsZeroInteger(p)) return ImmediateInt(0);
  if (p != ImmediateInt(1)) a = WithoutContent(a, p, state);
  DAG c = Simplify(icontent(b), 1, state);
  if (c != ImmediateInt(1)) b = WithoutContent(b, c, state);
  DAG memo = DivideRememberProcedure();
  DAG key = Simplify(new3(DagTypeBits(EXPSEQ), a, b), 1, state);
  DAG q = nullptr;
  Word hit = memo != nullptr ? LookupRemember(memo, key, -1) : kNotFound;
  if (hit != kNotFound) {
    q = (DAG)hit;
  } else {
    if (!DivideExactlyAt(a, b, &q, state)) return naminstall("false");
    if (memo != nullptr) AddRemember(memo, key, q, -1);
  }
  if (p == ImmediateInt(1) && c == ImmediateInt(1)) return q;
  DAG ratio = Simplify(new5(DagTypeBits(PROD), p, ImmediateInt(1), c, ImmediateInt(-1)), 1, state);
  return Simplify(ProductOf(ratio, q, state), 1, state);
}
