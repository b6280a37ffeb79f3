// The fronts of degree, ldegree, coeff, coeffs, expand and divide: argument
// rules and variable arguments, then the polynomial engines; and least forms
// of the cores expand and divide hand their work to until the polynomial
// arithmetic exists: expand distributes products over sums and expands
// integer powers of sums; divide is long division in a variable of the
// divisor.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "poly/poly.h"

namespace {

bool IsIntegerValue(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

// The (term, coefficient) pairs of e: a sum's own, or (e, 1).
DAG TermPairs(DAG e) {
  if (IsType(e, POLY)) e = ExpandPoly(e, 1);
  if (IsType(e, SUM)) return e;
  return new3(DagTypeBits(SUM), e, ImmediateInt(1));
}

// a times b, distributed over the terms of both (b taken whole when kept).
DAG MultiplyOut(DAG a, DAG b, _ThreadLocalData *state, bool keepB = false) {
  DAG ta = TermPairs(a), tb = keepB ? new3(DagTypeBits(SUM), b, ImmediateInt(1)) : TermPairs(b);
  Word na = (DagLength(ta) - 1) / 2, nb = (DagLength(tb) - 1) / 2;
  DAG sum = newl2(2 * na * nb + 1, DagTypeBits(SUM));
  Word k = 1;
  for (Word i = 1; i <= na; i++) {
    for (Word j = 1; j <= nb; j++) {
      DAG x = DagOp(ta, 2 * i - 1), y = DagOp(tb, 2 * j - 1);
      DagOp(sum, k++) = Simplify(new5(DagTypeBits(PROD), x, ImmediateInt(1), y, ImmediateInt(1)), 1, state);
      DagOp(sum, k++) = MultiplyNumbers(DagOp(ta, 2 * i), DagOp(tb, 2 * j), state);
    }
  }
  return Simplify(sum, 1, state);
}

bool IsKept(DAG e, DAG keep) {
  if (keep == nullptr) return false;
  for (Word i = 1; i < DagLength(keep); i++)
    if (DagOp(keep, i) == e) return true;
  return false;
}

// keep (null: none) lists subexpressions left as they are, also when they
// stand as one factor of a product.
DAG Expand(DAG e, _ThreadLocalData *state, DAG keep = nullptr) {
  if (!IsNode(e) || IsKept(e, keep)) return e;
  CheckStackDepth(state);
  switch (DagType(e)) {
    case SUM: {
      DAG r = ImmediateInt(0);
      for (Word i = 1; i + 1 < DagLength(e); i += 2) {
        DAG term = Expand(DagOp(e, i), state, keep);
        DAG c = DagOp(e, i + 1);
        r = SumOf(r, c == ImmediateInt(1) ? term : MultiplyOut(term, c, state), state);
      }
      return r;
    }
    case PROD: {
      DAG r = ImmediateInt(1);
      for (Word i = 1; i + 1 < DagLength(e); i += 2) {
        DAG n = DagOp(e, i + 1);
        DAG single = Simplify(new3(DagTypeBits(PROD), DagOp(e, i), n), 1, state);
        if (IsKept(single, keep)) {
          r = MultiplyOut(r, single, state, true);
          continue;
        }
        DAG base = Expand(DagOp(e, i), state, keep);
        DAG factor;
        if ((IsType(base, SUM) || IsType(base, POLY)) && IsImmediate(n) && ImmediateValue(n) > 0) {
          factor = base;
          for (int64_t k = 1; k < ImmediateValue(n); k++) factor = MultiplyOut(factor, base, state);
        } else {
          factor = Simplify(new3(DagTypeBits(PROD), base, n), 1, state);
        }
        r = MultiplyOut(r, factor, state);
      }
      return r;
    }
    case LIST: case SET: case EQUATION: case INEQUAT: case LESSTHAN: case LESSEQ: case RANGE: case FUNCTION: {
      DAG copy = ShallowCopyDag(e);
      copy[0] &= ~kSimplifiedBit;
      Word from = IsType(e, FUNCTION) ? 2 : 1;
      for (Word i = from; i < DagLength(e); i++) DagOp(copy, i) = Expand(DagOp(e, i), state, keep);
      return Simplify(copy, 1, state);
    }
    case EXPSEQ: {
      DAG copy = ShallowCopyDag(e);
      copy[0] &= ~kSimplifiedBit;
      for (Word i = 1; i < DagLength(e); i++) DagOp(copy, i) = Expand(DagOp(e, i), state, keep);
      return Simplify(copy, 1, state);
    }
    default:
      return e;
  }
}

// The power of x in one term (a product of factors), and the term with that
// power taken out; false when x sits in the term other than as a power.
bool SplitPower(DAG term, DAG x, DAG *power, DAG *rest, _ThreadLocalData *state) {
  if (term == x) {
    *power = ImmediateInt(1);
    *rest = ImmediateInt(1);
    return true;
  }
  if (IsType(term, PROD)) {
    for (Word i = 1; i + 1 < DagLength(term); i += 2) {
      if (DagOp(term, i) != x) continue;
      DAG copy = ShallowCopyDag(term);
      copy[0] &= ~kSimplifiedBit;
      DagOp(copy, i + 1) = ImmediateInt(0);
      DAG r = Simplify(copy, 1, state);
      if (HasSubexpr(r, x)) return false;
      *power = DagOp(term, i + 1);
      *rest = r;
      return true;
    }
  }
  if (HasSubexpr(term, x)) return false;
  *power = ImmediateInt(0);
  *rest = term;
  return true;
}

DAG CoefficientOf(DAG p, DAG x, DAG n, _ThreadLocalData *state) {
  DAG pairs = TermPairs(p);
  DAG r = ImmediateInt(0);
  for (Word i = 1; i + 1 < DagLength(pairs); i += 2) {
    DAG power = nullptr, rest = nullptr;
    if (!SplitPower(DagOp(pairs, i), x, &power, &rest, state)) KernelException(kMsgCoeffUnable);
    if (power != n) continue;
    r = SumOf(r, Simplify(new3(DagTypeBits(SUM), rest, DagOp(pairs, i + 1)), 1, state), state);
  }
  return r;
}

bool IsNumberArgument(DAG x) { return IsImmediate(x) || (HeaderType(x[0]) >= INTNEG && HeaderType(x[0]) <= HFLOAT); }

DAG Variables(DAG s) { return IsType(s, EXPSEQ) && DagLength(s) == 2 ? DagOp(s, 1) : s; }

}  // namespace

DAG DegreeBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  int mode = code == 329 ? 1 : 0;
  DAG p = Arg(args, 1);
  if (n == 1) return ClassifyPolynomial(p, Variables(DagOp(Simplify(CollectIndets(p), 1, state), 1)), mode);
  DAG x = Arg(args, 2);
  if (IsNumberArgument(x)) RaiseArgumentTypeError(head, 2, "x", nullptr, x);
  if (IsType(x, SET)) return ClassifyPolynomial(p, Variables(DagOp(x, 1)), mode);
  if (IsType(x, LIST)) {
    DAG total = ImmediateInt(0);
    DAG elements = DagOp(x, 1);
    for (Word i = 1; i < DagLength(elements); i++) {
      DAG xi = DagOp(elements, i);
      DAG d = ClassifyPolynomial(p, xi, mode);
      if (!IsIntegerValue(d)) return d;
      total = AddIntegers(total, d);
      p = Simplify(coeff(p, xi, d), 1, state);
    }
    return total;
  }
  return ClassifyPolynomial(p, x, mode);
}

DAG ExpandBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1) RaiseArgumentCountError(head, 1, -1, 0);
  if (n == 1) return Expand(Arg(args, 1), state);
  DAG keep = NewExpseq(n - 1);
  for (Word i = 2; i <= n; i++) DagOp(keep, i - 1) = Arg(args, i);
  return Expand(Arg(args, 1), state, keep);
}

DAG CoeffBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  DAG p = Arg(args, 1), x = Arg(args, 2);
  bool onePower = IsType(x, PROD) && DagLength(x) == 3;
  if (IsNumberArgument(x) || (IsType(x, SUM) && DagLength(x) == 3) || (IsType(x, PROD) && !onePower))
    RaiseArgumentTypeError(head, 2, "x", nullptr, x);
  if (n == 2) {
    if (onePower && IsIntegerValue(DagOp(x, 2))) return coeff(p, DagOp(x, 1), DagOp(x, 2));
    return coeff(p, x, ImmediateInt(1));
  }
  DAG k = Arg(args, 3);
  if (onePower) {
    if (IsIntegerValue(DagOp(x, 2))) RaiseArgumentTypeError(head, 2, "x", nullptr, x);
    if (k != ImmediateInt(0) && k != ImmediateInt(1)) RaiseArgumentTypeError(head, 3, "n", nullptr, k);
  }
  if (!IsIntegerValue(k)) {
    if (k == InfinityName() || IsNegativeInfinitySum(k) || ((IsType(k, FLOAT) || IsType(k, HFLOAT)) && IsInfinite(k)))
      return ImmediateInt(0);
    if (!IsNode(k) || HeaderType(k[0]) >= COMPLEX) return Unevaluated(call, head, args);
    RaiseArgumentTypeError(head, 3, "n", TypeSet({Name("integer"), Name("real_infinity"),
                                                 newFUNCTION(Name("Non"), new2(DagTypeBits(EXPSEQ), Name("numeric")))}),
                           k);
  }
  return coeff(p, x, k);
}

DAG CoeffsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 3) RaiseArgumentCountError(head, 1, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "t", Name("name"), Arg(args, 3));
  DAG p = Arg(args, 1);
  DAG variables;
  if (n == 1) variables = DagOp(Simplify(CollectIndets(p), 1, state), 1);
  else if (IsType(Arg(args, 2), LIST) || IsType(Arg(args, 2), SET)) variables = DagOp(Arg(args, 2), 1);
  else variables = Arg(args, 2);
  DAG coefficients = nullptr, terms = nullptr;
  coeffs(p, variables, &coefficients, n == 3 ? &terms : nullptr);
  if (n == 3) AssignFromKernel(Arg(args, 3), Simplify(terms, 1, state), state);
  return Simplify(coefficients, 1, state);
}

// ---------------------------------------------------------------------------
// Exact division: long division in one variable of the divisor, the leading
// coefficients divided recursively (so several variables work too).
// ---------------------------------------------------------------------------

namespace {

bool DivideExactly(DAG a, DAG b, DAG *quotient, _ThreadLocalData *state, int depth);

bool DivideByInteger(DAG a, DAG b, DAG *quotient, _ThreadLocalData *state) {
  auto divides = [&](DAG x, DAG *q) {
    if (!IsIntegerValue(x)) return false;
    DAG r = nullptr;
    *q = IntegerQuoRem(x, b, &r);
    return r == ImmediateInt(0);
  };
  if (IsIntegerValue(a)) return divides(a, quotient);
  if (b == ImmediateInt(1) || b == ImmediateInt(-1)) {
    *quotient = b == ImmediateInt(1) ? a : ProductOf(ImmediateInt(-1), a, state);
    return true;
  }
  if (!IsType(a, SUM)) return false;
  DAG copy = ShallowCopyDag(a);
  copy[0] &= ~kSimplifiedBit;
  for (Word i = 1; i + 1 < DagLength(a); i += 2) {
    DAG term = DagOp(a, i), c = DagOp(a, i + 1), q = nullptr;
    if (IsRealNumberNode(term)) {
      if (!IsIntegerValue(term) || !IsIntegerValue(c) || !divides(MultiplyIntegers(term, c), &q)) return false;
      DagOp(copy, i) = ImmediateInt(1);
    } else if (!divides(c, &q)) {
      return false;
    }
    DagOp(copy, i + 1) = q;
  }
  *quotient = Simplify(copy, 1, state);
  return true;
}

bool IsDivisionVariable(DAG x) { return IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER); }

bool DivideExactly(DAG a, DAG b, DAG *quotient, _ThreadLocalData *state, int depth) {
  if (a == b) {
    *quotient = ImmediateInt(1);
    return true;
  }
  if (a == ImmediateInt(0)) {
    *quotient = a;
    return true;
  }
  if (IsIntegerValue(b)) return DivideByInteger(a, b, quotient, state);
  if (depth > 64) return false;
  DAG indets = DagOp(CollectIndets(b), 1);
  if (DagLength(indets) <= 1) KernelException(kMsgDivideArguments, a, b);
  DAG s = nullptr;
  for (Word i = 1; i < DagLength(indets) && s == nullptr; i++) {
    DAG v = DagOp(indets, i);
    if (IsDivisionVariable(v) && IsIntegerValue(ClassifyPolynomial(a, v, 1)) && IsIntegerValue(ClassifyPolynomial(b, v, 1)))
      s = v;
  }
  if (s == nullptr) KernelException(kMsgDivideArguments, a, b);
  DAG own = DagOp(CollectIndets(a), 1);
  for (Word i = 1; i < DagLength(indets); i++) {
    bool found = false;
    for (Word j = 1; j < DagLength(own) && !found; j++) found = DagOp(own, j) == DagOp(indets, i);
    if (!found) return false;
  }
  DAG db = ClassifyPolynomial(b, s, 1);
  if (!IsImmediate(db) || ImmediateValue(db) < 0) KernelException(kMsgDivideArguments, a, b);
  DAG lead = CoefficientOf(b, s, db, state);
  DAG q = ImmediateInt(0), r = a;
  for (;;) {
    if (r == ImmediateInt(0)) break;
    DAG e = ClassifyPolynomial(r, s, 1);
    if (!IsImmediate(e)) return false;
    if (ImmediateValue(e) < ImmediateValue(db)) return false;
    DAG c = nullptr;
    if (!DivideExactly(Expand(CoefficientOf(r, s, e, state), state), lead, &c, state, depth + 1)) return false;
    DAG power = Simplify(new3(DagTypeBits(PROD), s, ImmediateInt(ImmediateValue(e) - ImmediateValue(db))), 1, state);
    DAG term = ProductOf(c, power, state);
    q = SumOf(q, term, state);
    DAG next = Expand(SumOf(r, ProductOf(ImmediateInt(-1), ProductOf(term, b, state), state), state), state);
    DAG f = ClassifyPolynomial(next, s, 1);
    if (next != ImmediateInt(0) && (!IsImmediate(f) || ImmediateValue(f) >= ImmediateValue(e))) return false;
    r = next;
  }
  *quotient = Expand(q, state);
  return true;
}

}  // namespace

DAG ExactQuotient(DAG a, DAG b) {
  _ThreadLocalData *state = CurrentThreadState();
  if (b == ImmediateInt(0)) KernelException(kMsgDivisionByZero);
  if (a == b) return ImmediateInt(1);
  if (b == ImmediateInt(1)) return a;
  if (IsRealNumberNode(b) && !IsIntegerValue(b))
    return Simplify(new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(-1)), 1, state);
  // Integer contents come out first, so that division over the rationals
  // reduces to division of primitive polynomials.
  DAG p = Simplify(icontent(a), 1, state), c = Simplify(icontent(b), 1, state);
  if (p == ImmediateInt(0)) return ImmediateInt(0);
  if (p != ImmediateInt(1)) a = Expand(Simplify(new5(DagTypeBits(PROD), a, ImmediateInt(1), p, ImmediateInt(-1)), 1, state), state);
  if (c != ImmediateInt(1)) b = Expand(Simplify(new5(DagTypeBits(PROD), b, ImmediateInt(1), c, ImmediateInt(-1)), 1, state), state);
  DAG q = nullptr;
  if (!DivideExactly(a, b, &q, state, 0)) return Name("false");
  if (p == ImmediateInt(1) && c == ImmediateInt(1)) return q;
  DAG ratio = Simplify(new5(DagTypeBits(PROD), p, ImmediateInt(1), c, ImmediateInt(-1)), 1, state);
  return Expand(ProductOf(ratio, q, state), state);
}

DAG DivideBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "q", Name("name"), Arg(args, 3));
  DAG q = ExactQuotient(Expand(Arg(args, 1), state), Expand(Arg(args, 2), state));
  if (q == Name("false")) return q;
  if (n == 3) AssignFromKernel(Arg(args, 3), q, state);
  return Name("true");
}
