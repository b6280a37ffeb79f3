// numer and denom: the numerator-denominator split c*N/D of rational
// polynomials (which normal shares), the builtins built on it, and the complex
// conjugate of numbers (everything else is the library's).
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "library/library.h"
#include "modules/modules.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

static const char kMsgInvalidNumDenArguments[] = "invalid arguments to normal/numden";

namespace {

inline DAG One() { return ImmediateInt(1); }

inline bool IsRealNumber(DAG x) {
  if (IsImmediate(x)) return true;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: return true;
    default: return false;
  }
}

DAG Simplified(DAG x, _ThreadLocalData *state) { return Simplify(x, 1, state); }

DAG Triple(DAG c, DAG n, DAG d, _ThreadLocalData *state) {
  return Simplified(new4(DagTypeBits(EXPSEQ), Simplified(c, state), Simplified(n, state),
                         Simplified(d, state)),
                    state);
}

DAG Product2(DAG a, DAG ea, DAG b, DAG eb) { return new5(DagTypeBits(PROD), a, ea, b, eb); }

// The (base, exponent) pairs of a term: a PROD's own, a number none, anything
// else itself to the first power.
Word FactorCount(DAG t) {
  if (IsType(t, PROD)) return (DagLength(t) - 1) / 2;
  return IsRealNumber(t) || IsType(t, COMPLEX) ? 0 : 1;
}
DAG FactorBase(DAG t, Word k) { return IsType(t, PROD) ? DagOp(t, 1 + 2 * k) : t; }
DAG FactorExponent(DAG t, Word k) { return IsType(t, PROD) ? DagOp(t, 2 + 2 * k) : One(); }

// The exponent of base among t's factors, or null.
DAG ExponentOfBase(DAG t, DAG base) {
  for (Word k = 0; k < FactorCount(t); k++)
    if (FactorBase(t, k) == base) return FactorExponent(t, k);
  return nullptr;
}

// A PROD node of `pairs` pairs filled by Add; shortened or replaced by 1 when done.
struct PairBuilder {
  DAG node;
  Word used = 1;
  PairBuilder(Word pairs) : node(newl2(1 + 2 * pairs, DagTypeBits(PROD))) {}
  void Add(DAG base, DAG exponent) {
    DagOp(node, used) = base;
    DagOp(node, used + 1) = exponent;
    used += 2;
  }
  DAG Finish(_ThreadLocalData *state) {
    if (used == 1) {
      dispose(node, DagLength(node), state);
      return One();
    }
    return ShrinkDag(node, DagLength(node), used);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The common factor of the terms of a sum
// ---------------------------------------------------------------------------

DAG SplitCommonFactor(DAG s) {
  _ThreadLocalData *state = CurrentThreadState();
  if (!IsType(s, SUM) || DagLength(s) < 3) return new3(DagTypeBits(EXPSEQ), One(), s);
  Word length = DagLength(s);
  DAG first = DagOp(s, 1);
  PairBuilder common(FactorCount(first));
  PairBuilder inverse(FactorCount(first));
  for (Word k = 0; k < FactorCount(first); k++) {
    DAG base = FactorBase(first, k), least = FactorExponent(first, k);
    bool everywhere = true;
    for (Word i = 3; i + 1 < length && everywhere; i += 2) {
      DAG e = ExponentOfBase(DagOp(s, i), base);
      if (e == nullptr) everywhere = false;
      else if (CompareNumbers(e, least, 1) < 0) least = e;
    }
    if (!everywhere) continue;
    common.Add(base, least);
    inverse.Add(base, NegateNumber(least));
  }
  if (common.used == 1) {
    common.Finish(state);
    inverse.Finish(state);
    return new3(DagTypeBits(EXPSEQ), One(), s);
  }
  DAG f = Simplified(common.Finish(state), state);
  DAG finv = Simplified(inverse.Finish(state), state);
  DAG r = ShallowCopyDag(s);
  for (Word i = 1; i + 1 < length; i += 2)
    DagOp(r, i) = Simplified(MultiplyExpressions(DagOp(s, i), finv), state);
  return new3(DagTypeBits(EXPSEQ), f, Simplified(r, state));
}

// ---------------------------------------------------------------------------
// The split c*N/D
// ---------------------------------------------------------------------------

namespace {

DAG SplitProduct(DAG e, _ThreadLocalData *state) {
  Word length = DagLength(e), pairs = (length - 1) / 2;
  PairBuilder numerator(pairs), denominator(pairs);
  DAG c = One();
  for (Word i = 1; i + 1 < length; i += 2) {
    DAG f = DagOp(e, i), k = DagOp(e, i + 1);
    if (!IsInteger(k)) KernelException(kMsgInvalidNumDenArguments);
    bool negative = IntegerSign(k) < 0;
    if (IsImmediate(f) || HeaderType(f[0]) <= TABLEREF) {
      if (negative) denominator.Add(f, NegateNumber(k));
      else numerator.Add(f, k);
      continue;
    }
    DAG split = NormalNumDen(f);
    DAG c1 = DagOp(split, 1), n1 = DagOp(split, 2), d1 = DagOp(split, 3);
    c = MultiplyNumbers(c, PowerNumberByWord(c1, IntegerValue(k)), state);
    if (negative) {
      DAG minusK = NegateNumber(k);
      numerator.Add(d1, minusK);
      denominator.Add(n1, minusK);
    } else {
      numerator.Add(n1, k);
      denominator.Add(d1, k);
    }
  }
  DAG n = numerator.Finish(state), d = denominator.Finish(state);
  return Triple(c, n, d, state);
}

// The common denominator of the splits of a sum's terms: each base once, with
// the largest exponent met.
DAG CommonDenominator(DAG splits, _ThreadLocalData *state) {
  Word pairs = 0;
  for (Word i = 1; i < DagLength(splits); i++) {
    DAG d = DagOp(DagOp(splits, i), 3);
    if (d != One()) pairs += IsType(d, PROD) ? (DagLength(d) - 1) / 2 : 1;
  }
  PairBuilder lcm(pairs);
  for (Word i = 1; i < DagLength(splits); i++) {
    DAG d = DagOp(DagOp(splits, i), 3);
    if (d == One()) continue;
    for (Word k = 0; k < (IsType(d, PROD) ? (DagLength(d) - 1) / 2 : 1); k++) {
      DAG base = IsType(d, PROD) ? DagOp(d, 1 + 2 * k) : d;
      DAG e = IsType(d, PROD) ? DagOp(d, 2 + 2 * k) : One();
      Word at = 1;
      while (at < lcm.used && DagOp(lcm.node, at) != base) at += 2;
      if (at == lcm.used) lcm.Add(base, e);
      else if (CompareNumbers(e, DagOp(lcm.node, at + 1), 1) > 0) DagOp(lcm.node, at + 1) = e;
    }
  }
  return Simplified(lcm.Finish(state), state);
}

// A sum that is no polynomial over the real numbers: every term over the
// common denominator L. *again asks the caller to split the answer once more.
DAG SplitRationalSum(DAG e, _ThreadLocalData *state, bool *again) {
  Word length = DagLength(e), pairs = (length - 1) / 2;
  DAG splits = newl2(pairs + 1, DagTypeBits(EXPSEQ));
  for (Word p = 0; p < pairs; p++) DagOp(splits, p + 1) = NormalNumDen(DagOp(e, 1 + 2 * p));
  DAG lcm = CommonDenominator(splits, state);
  DAG sum = newl2(length, DagTypeBits(SUM));
  for (Word p = 0; p < pairs; p++) {
    DAG split = DagOp(splits, p + 1);
    DAG n = DagOp(split, 2), d = DagOp(split, 3);
    DagOp(sum, 1 + 2 * p) = d == One() ? Product2(n, One(), lcm, One())
                                       : new7(DagTypeBits(PROD), n, One(), lcm, One(), d, ImmediateInt(-1));
    DagOp(sum, 2 + 2 * p) = MultiplyNumbers(DagOp(e, 2 + 2 * p), DagOp(split, 1), state);
  }
  sum = Simplified(sum, state);
  if (lcm == One() && sum == e) return Triple(One(), e, One(), state);
  *again = true;
  return Simplified(Product2(sum, One(), lcm, ImmediateInt(-1)), state);
}

// A polynomial sum: its common factor and integer content taken out, the
// content signed like the leading coefficient.
DAG SplitPolynomialSum(DAG e, _ThreadLocalData *state, bool *again) {
  DAG fr = SplitCommonFactor(e);
  DAG f = DagOp(fr, 1), r = DagOp(fr, 2);
  if (!IsRealNumber(f)) {
    *again = true;
    return Simplified(Product2(f, One(), r, One()), state);
  }
  DAG expanded = expand(e, state);
  if (IsImmediate(expanded) || !IsType(expanded, SUM)) {
    if (IsType(expanded, POLY)) {
      *again = true;
      return expanded;
    }
    return Triple(One(), expanded, One(), state);
  }
  fr = SplitCommonFactor(expanded);
  f = DagOp(fr, 1), r = DagOp(fr, 2);
  DAG k = icontent(r);
  DAG indets = CollectIndets(r);
  if (IntegerSign(SignLcoeffTcoeff(r, DagOp(indets, 1), 1, 0, nullptr)) < 0) k = NegateNumber(k);
  if (k != One()) {
    f = Simplified(MultiplyExpressions(f, k), state);
    r = Simplified(MultiplyExpressions(r, PowerNumberByWord(k, -1)), state);
  }
  if (IsRealNumber(f)) return Triple(f, r, One(), state);
  if (IsType(f, SUM) && DagLength(f) == 3)
    return Triple(DagOp(f, 2), MultiplyExpressions(DagOp(f, 1), r), One(), state);
  return Triple(One(), MultiplyExpressions(f, r), One(), state);
}

}  // namespace

DAG NormalNumDen(DAG e) {
  _ThreadLocalData *state = CurrentThreadState();
  CheckStackDepth(state);
  for (;;) {
    if (IsImmediate(e)) return Triple(One(), e, One(), state);
    bool again = false;
    DAG result;
    switch (HeaderType(e[0])) {
      case RATIONAL:
        return Triple(e, One(), One(), state);
      case PROD:
        return SplitProduct(e, state);
      case SUM:
        if (DagLength(e) == 3) {
          DAG split = NormalNumDen(DagOp(e, 1));
          DAG c = MultiplyNumbers(DagOp(split, 1), DagOp(e, 2), state);
          return Triple(c, DagOp(split, 2), DagOp(split, 3), state);
        }
        result = TestPolynomType(kPolynomTest, e, nullptr, kRealNumericCoefficients)
                     ? SplitPolynomialSum(e, state, &again)
                     : SplitRationalSum(e, state, &again);
        break;
      case POLY:
        return Simplified(PolyContentSplit(e), state);
      default:
        return Triple(One(), e, One(), state);
    }
    if (!again) return result;
    e = result;
  }
}

// ---------------------------------------------------------------------------
// The builtins
// ---------------------------------------------------------------------------

namespace {

// While numer or denom runs, the current trap's mode byte tells whether the
// argument holds a float; restored on every way out.
class FloatModeScope {
 public:
  FloatModeScope(_ThreadLocalData *state, DAG x) : frame_(state->currentCatchFrame), saved_(frame_->mode) {
    frame_->mode = HasFloat(x) ? 1 : 0;
  }
  ~FloatModeScope() { frame_->mode = saved_; }
  FloatModeScope(const FloatModeScope &) = delete;
  FloatModeScope &operator=(const FloatModeScope &) = delete;

 private:
  CatchFrame *frame_;
  uint8_t saved_;
};

enum Part { kNumerator, kDenominator };

bool IsUndefinedValue(DAG x) { return x == UndefinedName() || IsUndefinedNumber(x); }

DAG NumeratorOrDenominator(DAG x, Part part, _ThreadLocalData *state);

DAG MapOverElements(DAG x, Part part, _ThreadLocalData *state) {
  DAG sequence = IsType(x, EXPSEQ) ? x : DagOp(x, 1);
  DAG copy = ShallowCopyDag(sequence);
  for (Word i = 1; i < DagLength(copy); i++) DagOp(copy, i) = NumeratorOrDenominator(DagOp(copy, i), part, state);
  if (IsType(x, EXPSEQ)) return copy;
  DAG container = ShallowCopyDag(x);
  DagOp(container, 1) = copy;
  return container;
}

DAG NumeratorOrDenominator(DAG x, Part part, _ThreadLocalData *state) {
  CheckStackDepth(state);
  if (part == kDenominator) {
    DAG first = IsType(x, COMPLEX) ? DagOp(x, 1) : x;
    if (IsType(first, HFLOAT)) return HardFloatOne;
    if (IsType(first, FLOAT)) return Simplified(newFLOAT(ImmediateInt(10), ImmediateInt(-1)), state);
    if (IsUndefinedValue(x) || IsType(x, POLY)) return One();
  } else if (IsInfinite(x) || IsUndefinedValue(x)) {
    if (!IsType(x, COMPLEX) || DagLength(x) != 3) return x;
    DAG re = DagOp(x, 1), im = DagOp(x, 2);
    if (IsType(re, RATIONAL)) return Simplified(new3(DagTypeBits(COMPLEX), DagOp(re, 1), im), state);
    if (IsType(im, RATIONAL)) return Simplified(new3(DagTypeBits(COMPLEX), re, DagOp(im, 1)), state);
    return x;
  }
  if (IsType(x, LIST) || IsType(x, SET) || IsType(x, EXPSEQ)) return MapOverElements(x, part, state);
  if (TestPolynomType(kRatpolyTest, x, nullptr, kRealNumericCoefficients)) {
    DAG split = NormalNumDen(x);
    DAG c = DagOp(split, 1);
    if (part == kNumerator) return MultiplyExpressions(IsType(c, RATIONAL) ? DagOp(c, 1) : c, DagOp(split, 2));
    return MultiplyExpressions(IsType(c, RATIONAL) ? DagOp(c, 2) : One(), DagOp(split, 3));
  }
  return frontend(x, naminstall(part == kNumerator ? "numer" : "denom"), EmptyExpseq, EmptyExpseq);
}

DAG RunNumeratorOrDenominator(DAG x, Part part) {
  _ThreadLocalData *state = CurrentThreadState();
  FloatModeScope mode(state, x);
  return Simplified(NumeratorOrDenominator(x, part, state), state);
}

}  // namespace

DAG numer(DAG x) { return RunNumeratorOrDenominator(x, kNumerator); }
DAG denom(DAG x) { return RunNumeratorOrDenominator(x, kDenominator); }

DAG ConjugateElement(DAG x) {
  if (IsImmediate(x)) return x;
  switch (HeaderType(x[0])) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT:
      return x;
    case COMPLEX: {
      DAG im = NegateNumber(DagOp(x, DagLength(x) - 1));
      DAG z = DagLength(x) == 2 ? new2(DagTypeBits(COMPLEX), im) : new3(DagTypeBits(COMPLEX), DagOp(x, 1), im);
      return Simplified(z, CurrentThreadState());
    }
    default:
      if (x == InfinityName() || x == UndefinedName() || IsNegativeInfinitySum(x)) return x;
      return CallLibraryProc("conjugate", nullptr, "simpl/", new2(DagTypeBits(EXPSEQ), x), "conjugate");
  }
}

DAG conjugate(DAG x) {
  if (IsType(x, MODULE)) {
    DAG member = LookupModuleMember(x, naminstall("conjugate"));
    if (member != nullptr) return CallProcedureSeq(member, new2(DagTypeBits(EXPSEQ), x));
  }
  return ConjugateElement(x);
}
