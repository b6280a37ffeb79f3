// Exact division: ExactQuotient answers a/b when b divides a and `false`
// otherwise (the core of divide); DivideExactly is the worker: integer
// divisors term by term, two POLYs through the sparse-polynomial layer, and
// otherwise long division in one variable of the divisor over the
// coefficients, with a coefficient bound for univariate inputs and the
// library's `expand/bigdiv` for large ones.
#include <algorithm>
#include <vector>

#include "eval/eval.h"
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
// Room for the quotient's terms at first; it doubles as they come.
constexpr Word kFirstQuotientTerms = 15;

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

// The coefficients of an expanded polynomial in s as (coefficient, exponent)
// pairs in an EXPSEQ, increasing in the exponent (an immediate integer), equal
// exponents summed, zero coefficients left out: only the powers present take
// room, so a high degree with few terms stays small. False when s sits in a
// term otherwise than as a power.
bool CoefficientPairs(DAG e, DAG s, int64_t degree, DAG *out, _ThreadLocalData *state) {
  if (IsType(e, POLY)) e = Simplify(ExpandPoly(e, 1), 1, state);
  DAG pairs = IsType(e, SUM) ? e : new3(DagTypeBits(SUM), e, ImmediateInt(1));
  Word count = (DagLength(pairs) - 1) / 2;
  // The terms are held in `terms` (seen by the collector); the index vector
  // only orders them.
  DAG terms = newl2(count + 1, DagTypeBits(EXPSEQ));
  std::vector<std::pair<int64_t, Word>> order;
  order.reserve(count);
  for (Word i = 0; i < count; i++) {
    int64_t k = 0;
    DAG rest = nullptr;
    if (!SplitPowerOf(DagOp(pairs, 1 + 2 * i), s, &k, &rest, state) || k > degree) return false;
    DagOp(terms, i + 1) = Simplify(new3(DagTypeBits(SUM), rest, DagOp(pairs, 2 + 2 * i)), 1, state);
    order.push_back({k, i + 1});
  }
  std::stable_sort(order.begin(), order.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
  DAG seq = newl2(2 * count + 1, DagTypeBits(EXPSEQ));
  Word at = 1;
  for (size_t i = 0; i < order.size();) {
    DAG c = ImmediateInt(0);
    size_t j = i;
    for (; j < order.size() && order[j].first == order[i].first; j++) c = SumOf(c, DagOp(terms, order[j].second), state);
    if (!IsZeroInteger(c)) {
      DagOp(seq, at) = c;
      DagOp(seq, at + 1) = ImmediateInt(order[i].first);
      at += 2;
    }
    i = j;
  }
  if (at < DagLength(seq)) ShrinkDag(seq, DagLength(seq), at);
  *out = seq;
  return true;
}

inline Word PairCount(DAG seq) { return (DagLength(seq) - 1) / 2; }
inline DAG PairCoefficient(DAG seq, Word i) { return DagOp(seq, 1 + 2 * i); }
inline int64_t PairExponent(DAG seq, Word i) { return ImmediateValue(DagOp(seq, 2 + 2 * i)); }

// The remainder R less c*s^shift*B, B's leading pair left out (its product
// cancels R's leading pair, which is dropped): both sides are increasing in
// the exponent, so one merge sums equal exponents and drops zeros.
DAG SubtractShifted(DAG R, DAG B, DAG c, int64_t shift, _ThreadLocalData *state) {
  Word nr = PairCount(R) - 1, nb = PairCount(B) - 1;
  DAG out = newl2(2 * (nr + nb) + 1, DagTypeBits(EXPSEQ));
  Word at = 1, i = 0, j = 0;
  while (i < nr || j < nb) {
    int64_t er = i < nr ? PairExponent(R, i) : INT64_MAX;
    int64_t eb = j < nb ? PairExponent(B, j) + shift : INT64_MAX;
    DAG coefficient;
    int64_t exponent;
    if (er < eb) {
      coefficient = PairCoefficient(R, i++);
      exponent = er;
    } else {
      DagOp(out, at) = expand(ProductOf(ImmediateInt(-1), ProductOf(c, PairCoefficient(B, j++), state), state), state);
      exponent = eb;
      coefficient = DagOp(out, at);
      if (er == eb) coefficient = expand(SumOf(PairCoefficient(R, i++), coefficient, state), state);
    }
    if (IsZeroInteger(coefficient)) {
      DagOp(out, at) = nullptr;
      continue;
    }
    DagOp(out, at) = coefficient;
    DagOp(out, at + 1) = ImmediateInt(exponent);
    at += 2;
  }
  if (at < DagLength(out)) ShrinkDag(out, DagLength(out), at);
  return out;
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
  // The classification and the coefficient walk read sums; the size test
  // for the library reads the operands as given.
  DAG givenA = a, givenB = b;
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
  if ((IsType(givenB, SUM) || IsType(givenB, POLY)) && DagLength(givenB) >= 4 && (IsType(givenA, SUM) || nb >= 2) &&
      DagLength(givenA) + DagLength(givenB) >= kBigDivisionWords) {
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
    if (!CoefficientPairs(a, s, na, &A, state) || !CoefficientPairs(b, s, nb, &B, state)) return false;
  }
  if (PairCount(B) == 0) return false;
  if (PairCount(A) > 0) {
    DAG lowA = PairCoefficient(A, 0), lowB = PairCoefficient(B, 0);
    if (IsIntegerDag(lowA) && IsIntegerDag(lowB) && lowB != ImmediateInt(1) && lowB != ImmediateInt(-1)) {
      DAG r = nullptr;
      IntegerQuoRem(lowA, lowB, &r);
      if (!IsZeroInteger(r)) return false;
    }
  }
  bool univariate = DagLength(DagOp(indetsA, 1)) == 2 && DagLength(listB) == 2;
  DAG bound = nullptr;
  if (univariate && na < kBoundDegreeLimit)
    bound = MultiplyIntegers(IntegerMaxNorm(a), PowerIntegerByWord(ImmediateInt(kBoundFactor), na));
  Word last = PairCount(B) - 1;
  DAG lead = PairCoefficient(B, last);
  int64_t leadExponent = PairExponent(B, last);
  DAG remainder = A;
  // The quotient's terms are collected and summed once at the end: adding
  // each to a growing sum would copy the sum at every step, quadratic in the
  // number of quotient terms however sparse the operands are.
  DAG terms = newl2(kFirstQuotientTerms + 1, DagTypeBits(EXPSEQ));
  Word termCount = 0;
  while (PairCount(remainder) > 0) {
    SafePoint(state);
    Word top = PairCount(remainder) - 1;
    int64_t e = PairExponent(remainder, top);
    if (e < leadExponent) break;
    DAG c = nullptr;
    if (!DivideExactlyAt(expand(PairCoefficient(remainder, top), state), lead, &c, state)) return false;
    if (bound != nullptr && IsIntegerDag(c) && CompareIntegerMagnitudes(c, bound) > 0) return false;
    DAG power = Simplify(new3(DagTypeBits(PROD), s, ImmediateInt(e - leadExponent)), 1, state);
    if (termCount + 1 == DagLength(terms)) {
      Word length = DagLength(terms);
      DAG grown = newl2(2 * length, DagTypeBits(EXPSEQ));
      for (Word i = 1; i < length; i++) DagOp(grown, i) = DagOp(terms, i);
      terms = grown;
    }
    DagOp(terms, ++termCount) = ProductOf(c, power, state);
    FloatGuardCleared guard(state);
    remainder = SubtractShifted(remainder, B, c, e - leadExponent, state);
  }
  if (PairCount(remainder) > 0) return false;
  DAG quotient = newl2(2 * termCount + 1, DagTypeBits(SUM));
  for (Word i = 0; i < termCount; i++) {
    DagOp(quotient, 1 + 2 * i) = DagOp(terms, 1 + i);
    DagOp(quotient, 2 + 2 * i) = ImmediateInt(1);
  }
  *q = expand(termCount == 0 ? ImmediateInt(0) : Simplify(quotient, 1, state), state);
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
