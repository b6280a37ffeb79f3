// degree, ldegree, coeff, coeffs, expand and divide: the degree classification
// of an expression in one or several variables (an integer, FAIL for a
// non-polynomial, an infinity for zero), and least forms of the coefficient
// cores until the polynomial subsystem has them: coeff and coeffs read
// coefficients off the terms of a sum. The cores of expand and divide live
// with the polynomials (src/poly).
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"
#include "poly/poly.h"

namespace {

bool IsIntegerValue(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }

struct Classifier {
  DAG variables;  // one expression, or an EXPSEQ of them
  _ThreadLocalData *state;

  bool IsVariable(DAG e) const {
    if (!IsType(variables, EXPSEQ)) return e == variables;
    for (Word i = 1; i < DagLength(variables); i++)
      if (DagOp(variables, i) == e) return true;
    return false;
  }
  bool Contains(DAG e) const {
    if (!IsType(variables, EXPSEQ)) return HasSubexpr(e, variables);
    for (Word i = 1; i < DagLength(variables); i++)
      if (HasSubexpr(e, DagOp(variables, i))) return true;
    return false;
  }

  DAG Fail() const { return Name("FAIL"); }

  DAG Degree(DAG e, int mode) const {
    if (IsVariable(e)) return ImmediateInt(1);
    if (IsZeroOfAnyKind(e)) return mode == 1 ? NegativeInfinityValue(state) : InfinityName();
    if (IsImmediate(e)) return ImmediateInt(0);
    CheckStackDepth(state);
    switch (DagType(e)) {
      case STRING: case NAME: case TABLEREF:
        return ImmediateInt(0);
      case DCOLON:
        return Degree(DagOp(e, 1), mode);
      case PROD: {
        DAG total = ImmediateInt(0);
        for (Word i = DagLength(e) - 2; i >= 1; i -= 2) {
          DAG base = DagOp(e, i), n = DagOp(e, i + 1);
          DAG d = Degree(base, mode);
          if (d == Fail()) return d;
          bool integer = IsIntegerValue(n), negative = integer && (IsImmediate(n) ? ImmediateValue(n) < 0 : IsType(n, INTNEG));
          if (integer && !negative && IsIntegerValue(d)) {
            if (d != ImmediateInt(0)) total = AddIntegers(total, MultiplyIntegers(d, n));
          } else if (integer && negative && IsIntegerValue(d) && Degree(base, 1 - mode) == d) {
            total = AddIntegers(total, MultiplyIntegers(d, n));
          } else if (d != ImmediateInt(0) || Degree(base, 1 - mode) != ImmediateInt(0)) {
            return Fail();
          }
          if (i == 1) break;
        }
        return total;
      }
      case SUM: {
        DAG best = nullptr;
        DAG minusInfinity = NegativeInfinityValue(state);
        for (Word i = DagLength(e) - 2; i >= 1; i -= 2) {
          DAG d = Degree(DagOp(e, i), mode);
          if (d == Fail()) return d;
          if (mode == 1 && d == InfinityName()) return d;
          if (mode == 0 && d == minusInfinity) return d;
          if (d == InfinityName() || d == minusInfinity) {
            if (i == 1) break;
            continue;
          }
          if (best == nullptr || CompareNumbers(d, best, 0) == (mode == 1 ? 1 : -1)) best = d;
          if (i == 1) break;
        }
        return best != nullptr ? best : Fail();
      }
      case POLY: case SDPOLY:
        BuiltinNotAvailable(Name(mode == 1 ? "degree" : "ldegree"), mode == 1 ? 329 : 372);
      default:
        return Contains(e) ? Fail() : ImmediateInt(0);
    }
  }
};

// The (term, coefficient) pairs of e: a sum's own, or (e, 1).
DAG TermPairs(DAG e) {
  if (IsType(e, SUM)) return e;
  return new3(DagTypeBits(SUM), e, ImmediateInt(1));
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

// One term split into its monomial in the variables and the rest; false when
// a variable sits in the term other than as a power with an integer exponent.
bool SplitMonomial(DAG term, DAG variables, DAG *monomial, DAG *rest, _ThreadLocalData *state) {
  Classifier in{variables, state};
  if (in.IsVariable(term)) {
    *monomial = term;
    *rest = ImmediateInt(1);
    return true;
  }
  if (IsType(term, PROD)) {
    DAG mono = ImmediateInt(1), other = ImmediateInt(1);
    for (Word i = 1; i + 1 < DagLength(term); i += 2) {
      DAG base = DagOp(term, i), n = DagOp(term, i + 1);
      DAG factor = Simplify(new3(DagTypeBits(PROD), base, n), 1, state);
      if (in.IsVariable(base) && IsImmediate(n) && ImmediateValue(n) > 0) mono = ProductOf(mono, factor, state);
      else if (in.Contains(base)) return false;
      else other = ProductOf(other, factor, state);
    }
    *monomial = mono;
    *rest = other;
    return true;
  }
  if (in.Contains(term)) return false;
  *monomial = ImmediateInt(1);
  *rest = term;
  return true;
}

// The coefficients of p in the variables, and the matching monomials, in the
// order the monomials first occur among p's terms.
void Coefficients(DAG p, DAG variables, DAG *coefficients, DAG *terms, _ThreadLocalData *state) {
  DAG pairs = TermPairs(p);
  DAG monomials = NewExpseq(0), sums = NewExpseq(0);
  for (Word i = 1; i + 1 < DagLength(pairs); i += 2) {
    DAG monomial = nullptr, rest = nullptr;
    if (!SplitMonomial(DagOp(pairs, i), variables, &monomial, &rest, state)) KernelException(kMsgCoeffsArguments);
    DAG c = Simplify(new3(DagTypeBits(SUM), rest, DagOp(pairs, i + 1)), 1, state);
    Word at = 0;
    for (Word j = 1; j < DagLength(monomials) && at == 0; j++)
      if (DagOp(monomials, j) == monomial) at = j;
    if (at == 0) {
      monomials = Append2(monomials, monomial);
      sums = Append2(sums, c);
    } else {
      DagOp(sums, at) = SumOf(DagOp(sums, at), c, state);
    }
  }
  *coefficients = Simplify(sums, 1, state);
  *terms = Simplify(monomials, 1, state);
}

bool IsNumberArgument(DAG x) { return IsImmediate(x) || (HeaderType(x[0]) >= INTNEG && HeaderType(x[0]) <= HFLOAT); }

DAG Variables(DAG s) { return IsType(s, EXPSEQ) && DagLength(s) == 2 ? DagOp(s, 1) : s; }

}  // namespace

DAG ClassifyPolynomial(DAG e, DAG variables, int mode) {
  Classifier c{variables, CurrentThreadState()};
  return c.Degree(e, mode);
}

DAG DegreeBuiltin(int code, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 2) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  int mode = code == 329 ? 1 : 0;
  DAG p = Arg(args, 1);
  if (n == 1) return ClassifyPolynomial(p, Variables(DagOp(CollectIndets(p), 1)), mode);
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
      p = CoefficientOf(expand(p, state), xi, d, state);
    }
    return total;
  }
  return ClassifyPolynomial(p, x, mode);
}

DAG ExpandBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1) RaiseArgumentCountError(head, 1, -1, 0);
  if (n == 1) return ExpandKeeping(Arg(args, 1), nullptr, state);
  DAG keep = NewExpseq(n - 1);
  for (Word i = 2; i <= n; i++) DagOp(keep, i - 1) = Arg(args, i);
  return ExpandKeeping(Arg(args, 1), keep, state);
}

DAG CoeffBuiltin(DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  DAG p = Arg(args, 1), x = Arg(args, 2);
  bool onePower = IsType(x, PROD) && DagLength(x) == 3;
  if (IsNumberArgument(x) || (IsType(x, SUM) && DagLength(x) == 3) || (IsType(x, PROD) && !onePower))
    RaiseArgumentTypeError(head, 2, "x", nullptr, x);
  if (n == 2) {
    if (onePower && IsIntegerValue(DagOp(x, 2))) return CoefficientOf(p, DagOp(x, 1), DagOp(x, 2), state);
    return CoefficientOf(p, x, ImmediateInt(1), state);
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
  return CoefficientOf(p, x, k, state);
}

DAG CoeffsBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 1 || n > 3) RaiseArgumentCountError(head, 1, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "t", Name("name"), Arg(args, 3));
  DAG p = Arg(args, 1);
  DAG variables;
  if (n == 1) variables = DagOp(CollectIndets(p), 1);
  else if (IsType(Arg(args, 2), LIST) || IsType(Arg(args, 2), SET)) variables = DagOp(Arg(args, 2), 1);
  else variables = Arg(args, 2);
  DAG coefficients = nullptr, terms = nullptr;
  Coefficients(p, variables, &coefficients, &terms, state);
  if (n == 3) AssignFromKernel(Arg(args, 3), terms, state);
  return coefficients;
}

DAG DivideBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, "q", Name("name"), Arg(args, 3));
  DAG q = ExactQuotient(expand(Arg(args, 1), state), expand(Arg(args, 2), state));
  if (q == Name("false")) return q;
  if (n == 3) AssignFromKernel(Arg(args, 3), q, state);
  return Name("true");
}
