// Coefficient extraction: coeff(e, x, n) over every representation the kernel
// has (sums, products, POLY, SDPOLY, SERIES, complex numbers), and coeffs,
// which splits a polynomial in given variables into coefficients and the
// matching monomials. Products that need expanding are read off a truncated
// series, with Order set for the expansion and put back on every way out.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "poly/coeff_messages.h"
#include "poly/poly.h"
#include "rtable/rtable.h"

namespace {

// Word 4 of the EnvironmentVector: Order.
constexpr Word kOrderSlot = 4;
// The series order of the product route is not halved below this.
constexpr int64_t kLeastSeriesOrder = 6;

bool IsImaginaryUnit(DAG x) {
  return IsType(x, COMPLEX) && DagLength(x) == 2 && DagOp(x, 1) == ImmediateInt(1);
}

bool IsOrderTerm(DAG c) {
  if (!IsType(c, FUNCTION) || !IsNameText(DagOp(c, 1), "O")) return false;
  DAG args = DagOp(c, 2);
  return IsType(args, EXPSEQ) && DagLength(args) == 2 && DagOp(args, 1) == ImmediateInt(1);
}

bool FitsWord(DAG n, int64_t *v) {
  int fits = 0;
  if (!IsInteger(n)) return false;
  *v = IntegerWordValue(n, &fits);
  return fits != 0;
}

// Order put back however the series route ends.
struct OrderRestorer {
  DAG environment;
  DAG saved;
  ~OrderRestorer() { DagOp(environment, kOrderSlot) = saved; }
};

DAG CoeffOfSeries(DAG e, DAG x, DAG n) {
  if (DagOp(e, 1) != x) KernelException(kMsgCoeffUnable);
  int64_t v;
  if (!FitsWord(n, &v)) return ImmediateInt(0);
  for (Word i = 2; i + 1 < DagLength(e); i += 2)
    if ((int64_t)e[i + 1] == v) return DagOp(e, i);
  return ImmediateInt(0);
}

DAG CoeffByExpansion(DAG e, DAG x, DAG n, DAG d, _ThreadLocalData *state);

// The {x, n} of coeff over the elements of an rtable.
struct RtableCoeffContext {
  DAG x, n;
  _ThreadLocalData *state;
};

int CoeffOfRtableElement(void *context, DAG *element) {
  const RtableCoeffContext *c = static_cast<const RtableCoeffContext *>(context);
  *element = coeff(Simplify(*element, 1, c->state), c->x, c->n);
  return 1;
}

DAG CoeffOfProduct(DAG e, DAG x, DAG n, _ThreadLocalData *state) {
  DAG d = ExpressionDegree(e, x, 1);
  if (!IsInteger(d)) KernelException(kMsgCoeffUnable);
  if (CompareNumbers(n, d, 0) > 0) return ImmediateInt(0);
  Word length = DagLength(e);
  if (CompareNumbers(n, d, 0) == 0) {
    DAG copy = ShallowCopyDag(e);
    copy[0] &= ~kSimplifiedBit;
    for (Word i = 1; i + 1 < length; i += 2) {
      DAG b = DagOp(e, i);
      DagOp(copy, i) = coeff(b, x, ExpressionDegree(b, x, 1));
    }
    return Simplify(copy, 1, state);
  }
  Word first = 0;
  bool single = true;
  for (Word i = 1; i + 1 < length; i += 2) {
    if (!HasSubexprNoTableRefs(DagOp(e, i), x)) continue;
    if (first == 0) first = i;
    else single = false;
  }
  if (first != 0 && single && DagOp(e, first + 1) == ImmediateInt(1)) {
    DAG c = coeff(DagOp(e, first), x, n);
    if (IsStructuralZero(c)) return ImmediateInt(0);
    DAG copy = ShallowCopyDag(e);
    copy[0] &= ~kSimplifiedBit;
    DagOp(copy, first) = c;
    return Simplify(copy, 1, state);
  }
  return CoeffByExpansion(e, x, n, d, state);
}

DAG CoeffByExpansion(DAG e, DAG x, DAG n, DAG d, _ThreadLocalData *state) {
  int64_t dv;
  if (FitsWord(d, &dv)) {
    int fits = 0;
    int64_t v = IntegerWordValue(n, &fits);
    // n is below the degree here: one beyond a word is a huge negative power.
    if (!fits) v = INT64_MIN;
    int64_t l = dv;
    while (l / 2 >= v && l > kLeastSeriesOrder) l /= 2;
    int64_t o = l < 0 ? 0 : l;
    DAG order = naminstall("Order");
    OrderRestorer restorer{PrivateEnvironment(state), CurrentEnvironmentWord(kOrderSlot, state)};
    DAG t;
    for (;;) {
      if (o < 0 || o == INT64_MAX) KernelException(kMsgCoeffDegreeOverflow);
      AssignSpecialName(order, Newint(o + 1));
      t = SeriesToOrderNoTableRefs(e, x, o);
      if (!IsType(t, SERIES)) break;
      Word last = DagLength(t) - 2;
      if (last < 2 || !IsOrderTerm(DagOp(t, last)) || (int64_t)t[last + 1] > o) break;
      if (__builtin_add_overflow(o, o / 5 + 2, &o)) o = -1;
    }
    if (!IsType(t, SERIES)) KernelException(kMsgCoeffUnable);
    DAG r = CoeffOfSeries(t, x, n);
    return Simplify(r, 1, state);
  }
  // A degree beyond a machine word: e is x^p times names, or expand must
  // change it.
  Word length = DagLength(e);
  DAG p = nullptr;
  bool complete = true;
  for (Word i = length - 2; i >= 1; i -= 2) {
    DAG b = DagOp(e, i);
    if (b == x) {
      if (p != nullptr) KernelException(kMsgUnableToExtract);
      p = DagOp(e, i + 1);
    } else if (!IsNameLike(b)) {
      complete = false;
      break;
    }
    if (i == 1) break;
  }
  if (!complete) {
    DAG r = expand(e, state);
    if (r == e) KernelException(kMsgUnableToExtract);
    return Simplify(coeff(r, x, n), 1, state);
  }
  if (p == nullptr || CompareNumbers(p, n, 0) != 0) return ImmediateInt(0);
  DAG power = Simplify(new3(DagTypeBits(PROD), x, NegateNumber(n)), 1, state);
  return Simplify(new5(DagTypeBits(PROD), e, ImmediateInt(1), power, ImmediateInt(1)), 1, state);
}

// ---------------------------------------------------------------------------
// coeffs
// ---------------------------------------------------------------------------

struct Split {
  DAG c, t;
};

bool InVariables(DAG variables, DAG e) { return FindInExpseq(variables, e) != 0; }

Split CoeffsOfTerm(DAG e, DAG variables, _ThreadLocalData *state);

Split CoeffsOfProduct(DAG e, DAG variables, _ThreadLocalData *state) {
  Word length = DagLength(e), pairs = (length - 1) / 2;
  // Both parts are filled in place, so everything built stays reachable.
  DAG cs = newl2(length, DagTypeBits(PROD)), ts = newl2(length, DagTypeBits(PROD));
  Word nc = 0, nt = 0;
  for (Word k = 0; k < pairs; k++) {
    DAG base = DagOp(e, 1 + 2 * k), exponent = DagOp(e, 2 + 2 * k);
    Split s = CoeffsOfTerm(base, variables, state);
    if (IsType(s.c, EXPSEQ)) KernelException(kMsgCoeffsArguments);
    if (s.t != ImmediateInt(1) && !IsInteger(exponent)) KernelException(kMsgCoeffsArguments);
    if (s.c != ImmediateInt(1)) {
      DagOp(cs, 1 + 2 * nc) = s.c;
      DagOp(cs, 2 + 2 * nc) = exponent;
      nc++;
    }
    if (s.t != ImmediateInt(1)) {
      DagOp(ts, 1 + 2 * nt) = s.t;
      DagOp(ts, 2 + 2 * nt) = exponent;
      nt++;
    }
  }
  if (nc == 0) return {ImmediateInt(1), e};
  if (nt == 0) return {e, ImmediateInt(1)};
  SetDagLength(cs, 1 + 2 * nc);
  SetDagLength(ts, 1 + 2 * nt);
  return {cs, ts};
}

// The mode byte of the current trap frame, cleared for a scope.
struct FloatGuardClear {
  CatchFrame *frame;
  uint8_t saved;
  explicit FloatGuardClear(_ThreadLocalData *state)
      : frame(state->currentCatchFrame), saved(frame != nullptr ? frame->mode : 0) {
    if (frame != nullptr) frame->mode = 0;
  }
  ~FloatGuardClear() {
    if (frame != nullptr) frame->mode = saved;
  }
};

Split CoeffsOfSum(DAG e, DAG variables, _ThreadLocalData *state) {
  if (!HasAnyOfSequence(e, variables)) return {e, ImmediateInt(1)};
  Word pairs = (DagLength(e) - 1) / 2;
  DAG list = newl2(2 + 2 * pairs, DagTypeBits(EXPSEQ));
  DagOp(list, 1) = EmptyExpseq;
  for (Word k = 0; k < pairs; k++) {
    Split s = CoeffsOfTerm(DagOp(e, 1 + 2 * k), variables, state);
    DagOp(list, 2 + 2 * k) = MultiplyExpressions(Simplify(s.c, 1, state), DagOp(e, 2 + 2 * k));
    DagOp(list, 3 + 2 * k) = Simplify(s.t, 1, state);
  }
  {
    FloatGuardClear guard(state);
    list = CollectCoefficientPairs(list);
  }
  Word k = (DagLength(list) - 2) / 2;
  if (k == 0) return {ImmediateInt(0), ImmediateInt(1)};
  if (k == 1) return {DagOp(list, 2), DagOp(list, 3)};
  DAG cs = NewExpseq(k), ts = NewExpseq(k);
  for (Word i = 0; i < k; i++) {
    DagOp(cs, 1 + i) = DagOp(list, 2 + 2 * i);
    DagOp(ts, 1 + i) = DagOp(list, 3 + 2 * i);
  }
  return {cs, ts};
}

Split CoeffsOfSdpoly(DAG e, DAG variables) {
  DAG normal = IsType(variables, EXPSEQ) && DagLength(variables) == 2 ? DagOp(variables, 1) : variables;
  if (DagOp(e, 1) != normal) e = SDMPolynom(e, normal);
  if (IsZeroSdpoly(e)) return {ImmediateInt(0), ImmediateInt(1)};
  DAG vars = DagOp(e, 1);
  Word width = SdpolyVariableCount(vars) + 1, count = (DagLength(e) - kSdpolyFirstTerm) / width;
  DAG cs = NewExpseq(count), ts = NewExpseq(count);
  for (Word i = 0; i < count; i++) {
    Word term = kSdpolyFirstTerm + (count - 1 - i) * width;
    DagOp(cs, 1 + i) = DagOp(e, term);
    DagOp(ts, 1 + i) = ExponentVectorToMonomial(e + term + 1, vars);
  }
  if (count == 1) return {DagOp(cs, 1), DagOp(ts, 1)};
  return {cs, ts};
}

Split CoeffsOfTerm(DAG e, DAG variables, _ThreadLocalData *state) {
  if (IsImmediate(e)) return e == variables ? Split{ImmediateInt(1), e} : Split{e, ImmediateInt(1)};
  CheckStackDepth(state);
  switch (DagType(e)) {
    case NAME:
      return InVariables(variables, e) ? Split{ImmediateInt(1), e} : Split{e, ImmediateInt(1)};
    case DCOLON:
      return CoeffsOfTerm(DagOp(e, 1), variables, state);
    case PROD:
      return CoeffsOfProduct(e, variables, state);
    case SUM:
      return CoeffsOfSum(e, variables, state);
    case POLY: {
      DAG c = nullptr, t = nullptr;
      PolyCoeffsInVariables(e, variables, &c, &t);
      // One group is the pair itself, not a sequence of one.
      if (IsType(c, EXPSEQ) && DagLength(c) == 2) c = DagOp(c, 1), t = DagOp(t, 1);
      return {Simplify(c, 1, state), Simplify(t, 1, state)};
    }
    case SDPOLY:
      return CoeffsOfSdpoly(e, variables);
    default:
      if (InVariables(variables, e)) return {ImmediateInt(1), e};
      if (HasAnyOfSequence(e, variables)) KernelException(kMsgCoeffsArguments);
      return {e, ImmediateInt(1)};
  }
}

DAG AddGroup(DAG list, Word first, Word end, _ThreadLocalData *state) {
  if (end - first == 2) return Simplify(DagOp(list, first), 1, state);
  bool numbers = true;
  for (Word i = first; i < end && numbers; i += 2) numbers = IsSdpolyNumber(DagOp(list, i));
  if (numbers) {
    DAG s = DagOp(list, first);
    for (Word i = first + 2; i < end; i += 2) s = AddNumbers(s, DagOp(list, i), state);
    return s;
  }
  DAG sum = newl2(1 + (end - first), DagTypeBits(SUM));
  for (Word i = first, at = 1; i < end; i += 2, at += 2) {
    DAG c = DagOp(list, i);
    bool onePair = IsType(c, SUM) && DagLength(c) == 3;
    DagOp(sum, at) = onePair ? DagOp(c, 1) : c;
    DagOp(sum, at + 1) = onePair ? DagOp(c, 2) : ImmediateInt(1);
  }
  return Simplify(sum, 1, state);
}

}  // namespace

DAG NewPlaceholderName() {
  DAG p = ShallowCopyDag(naminstall("O"));
  p[0] &= ~(kSimplifiedBit | kProtectedBit);
  p[1] = 0;
  DagOp(p, 2) = EmptyExpseq;
  return p;
}

DAG coeff(DAG e, DAG x, DAG n) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsRealNumberNode(x)) KernelException(kMsgNumericInappropriate);
  if (e == x) return n == ImmediateInt(1) ? ImmediateInt(1) : ImmediateInt(0);
  if (!HasSubexprNoTableRefs(e, x)) return IsStructuralZero(n) ? e : ImmediateInt(0);
  CheckStackDepth(state);
  if (!IsType(x, NAME) && !IsType(x, TABLEREF) && !IsType(e, COMPLEX)) {
    DAG p = NewPlaceholderName();
    DAG equation = new3(DagTypeBits(EQUATION), x, p);
    e = Simplify(SubstituteWalk(equation, 1, e, state), 1, state);
    x = p;
  }
  switch (DagType(e)) {
    case COMPLEX: {
      if (IsImaginaryUnit(x)) {
        bool imaginaryOnly = DagLength(e) == 2;
        if (n == ImmediateInt(1)) return DagOp(e, imaginaryOnly ? 1 : 2);
        if (n == ImmediateInt(0)) return imaginaryOnly ? ImmediateInt(0) : DagOp(e, 1);
      }
      return IsStructuralZero(n) ? e : ImmediateInt(0);
    }
    case DCOLON:
      return coeff(DagOp(e, 1), x, n);
    case SUM: {
      Word length = DagLength(e);
      DAG sum = newl2(length, DagTypeBits(SUM));
      Word at = 1;
      for (Word i = 1; i + 1 < length; i += 2) {
        DAG c = coeff(DagOp(e, i), x, n);
        if (IsStructuralZero(c)) continue;
        DagOp(sum, at) = c;
        DagOp(sum, at + 1) = DagOp(e, i + 1);
        at += 2;
      }
      if (at == 1) return ImmediateInt(0);
      SetDagLength(sum, at);
      return Simplify(sum, 1, state);
    }
    case POLY:
      if (!IsImmediate(n)) return ImmediateInt(0);
      return Simplify(PolyCoeffOfPower(e, x, ImmediateValue(n)), 1, state);
    case SDPOLY: {
      int64_t v;
      if (!FitsWord(n, &v)) return ImmediateInt(0);
      return SdpolyCoeffOfPower(e, x, v);
    }
    case SERIES:
      return CoeffOfSeries(e, x, n);
    case PROD:
      return CoeffOfProduct(e, x, n, state);
    case RTABLE: {
      DAG r = CopyRtableRecord(e, 1);
      RtableCoeffContext context{x, n, state};
      MapRtableEntries(r, e, CoeffOfRtableElement, &context);
      return r;
    }
    default:
      KernelException(kMsgCoeffUnable);
  }
}

void coeffs(DAG e, DAG variables, DAG *coefficients, DAG *monomials) {
  Split s = CoeffsOfTerm(e, variables, CurrentThreadState());
  *coefficients = s.c;
  if (monomials != nullptr) *monomials = s.t;
}

DAG CollectCoefficientPairs(DAG list) {
  _ThreadLocalData *state = CurrentThreadState();
  Word length = DagLength(list);
  int64_t pairs = (int64_t)(length - 2) / 2;
  if (pairs > 1) SortDagArray(pairs, list + 2, list + 2, 2, 1, nullptr, 0, 0, nullptr, nullptr);
  Word at = 2;
  for (Word i = 2; i + 1 < length;) {
    DAG monomial = DagOp(list, i + 1);
    if (IsOrderTerm(DagOp(list, i))) {
      DagOp(list, at) = DagOp(list, i);
      DagOp(list, at + 1) = monomial;
      at += 2;
      break;
    }
    Word j = i + 2;
    while (j + 1 < length && DagOp(list, j + 1) == monomial && !IsOrderTerm(DagOp(list, j))) j += 2;
    DAG s = AddGroup(list, i, j, state);
    i = j;
    if (IsStructuralZero(s)) continue;
    DagOp(list, at) = s;
    DagOp(list, at + 1) = monomial;
    at += 2;
    if (IsOrderTerm(s)) break;
  }
  return ShrinkDag(list, length, at);
}
