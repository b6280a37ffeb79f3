// diff: the front that walks the variables, and the differentiation core by
// the type of the expression (powers, products, sums, calls through the
// library routines diff/f, equations and containers elementwise), series
// term by term and packed and distributed polynomials on their exponent
// words. Rtables wait for their subsystem; no remember table is kept yet.
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/map/appliers.h"
#include "builtins/builtin_messages.h"
#include "poly/poly.h"
#include "library/library.h"

namespace {

const char kMsgCannotDifferentiateSeries[] = "cannot differentiate series";
const char kMsgCannotDifferentiatePolynomial[] = "cannot differentiate polynomial";

DAG Quotient(DAG a, DAG b, _ThreadLocalData *state) {
  return Simplify(new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(-1)), 1, state);
}

bool IsZero(DAG x) { return x == ImmediateInt(0); }

struct Differentiator {
  DAG x, name;
  _ThreadLocalData *state;

  DAG Unevaluated(DAG e) const {
    return Simplify(newFUNCTION(name, new3(DagTypeBits(EXPSEQ), e, x)), 1, state);
  }

  DAG Library(const char *routine, DAG args) const {
    if (!HasLibraryRoutine("diff/", routine)) return nullptr;
    return CallLibraryProc(routine, nullptr, "diff/", args, "diff");
  }

  DAG Elementwise(DAG e) const {
    DAG copy = ShallowCopyDag(e);
    copy[0] &= ~kSimplifiedBit;
    for (Word i = 1; i < DagLength(e); i++) DagOp(copy, i) = D(DagOp(e, i));
    return copy;
  }

  // The sum of the (term, coefficient) pairs collected in an EXPSEQ; 0 for none.
  DAG SumOfPairs(DAG pairs) const {
    if (DagLength(pairs) <= 1) return ImmediateInt(0);
    DAG sum = newl2(DagLength(pairs), DagTypeBits(SUM));
    for (Word i = 1; i < DagLength(pairs); i++) DagOp(sum, i) = DagOp(pairs, i);
    return Simplify(sum, 1, state);
  }

  DAG Power(DAG e) const {
    DAG b = DagOp(e, 1), n = DagOp(e, 2);
    if (IsZeroOfAnyKind(b)) {
      DAG r = Library("0^", new3(DagTypeBits(EXPSEQ), e, x));
      return r != nullptr ? r : Unevaluated(e);
    }
    DAG db = D(b), dn = D(n);
    DAG inner = IsZero(db) ? ImmediateInt(0) : ProductOf(n, Quotient(db, b, state), state);
    if (!IsZero(dn)) {
      DAG ln = EvalAndSimplify(newFUNCTION(Name("ln"), new2(DagTypeBits(EXPSEQ), b)), state);
      inner = SumOf(inner, ProductOf(dn, ln, state), state);
    }
    return ProductOf(e, inner, state);
  }

  DAG Product(DAG e) const {
    Word pairs = (DagLength(e) - 1) / 2;
    DAG terms = NewExpseq(0);
    for (Word m = 1; m <= pairs; m++) {
      DAG b = DagOp(e, 2 * m - 1), n = DagOp(e, 2 * m);
      DAG db = D(b);
      if (IsZero(db)) continue;
      DAG copy = ShallowCopyDag(e);
      copy[0] &= ~kSimplifiedBit;
      if (n == ImmediateInt(1)) {
        DagOp(copy, 2 * m - 1) = db;
        terms = Append3(terms, Simplify(copy, 1, state), ImmediateInt(1));
      } else {
        DagOp(copy, 2 * m) = Simplify(new5(DagTypeBits(SUM), n, ImmediateInt(1), ImmediateInt(-1), ImmediateInt(1)), 1, state);
        DAG term = ProductOf(Simplify(copy, 1, state), db, state);
        if (IsRealNumberNode(n)) terms = Append3(terms, term, n);
        else terms = Append3(terms, ProductOf(term, n, state), ImmediateInt(1));
      }
    }
    return SumOfPairs(terms);
  }

  DAG Sum(DAG e) const {
    DAG terms = NewExpseq(0);
    for (Word i = 1; i + 1 < DagLength(e); i += 2) {
      DAG t = DagOp(e, i), c = DagOp(e, i + 1);
      if (t == x) {
        terms = Append3(terms, ImmediateInt(1), c);
        continue;
      }
      // A product with x as a plain factor: the exponent comes down.
      int64_t position = VariableFactorPosition(t, x);
      if (position > 0) {
        DAG k = DagOp(t, Word(position) + 1);
        if (IsRealNumberNode(k) && IsRealNumberNode(c)) {
          DAG copy = ShallowCopyDag(t);
          copy[0] &= ~kSimplifiedBit;
          DagOp(copy, Word(position) + 1) = AddNumbers(k, ImmediateInt(-1), state);
          terms = Append3(terms, Simplify(copy, 1, state), MultiplyNumbers(c, k, state));
          continue;
        }
      }
      DAG d = D(t);
      if (!IsZero(d)) terms = Append3(terms, d, c);
    }
    return SumOfPairs(terms);
  }

  // d/dx of an SDPOLY: in one of its variables on the exponents (the
  // coefficients free of it), otherwise coefficient by coefficient.
  DAG Sdpoly(DAG e) const {
    DAG variables = DagOp(e, 1);
    Word width = SdpolyVariableCount(variables) + 1, length = DagLength(e);
    Word position = IsType(variables, EXPSEQ) ? Word(FindInExpseq(variables, x)) : (variables == x ? 1 : 0);
    DAG copy = ShallowCopyDag(e);
    copy[0] &= ~kSimplifiedBit;
    if (position == 0 && HasSubexpr(variables, x)) KernelException(kMsgCannotDifferentiatePolynomial);
    for (Word t = kSdpolyFirstTerm; t < length; t += width) {
      DAG c = DagOp(e, t);
      if (position == 0) {
        DagOp(copy, t) = D(c);
        continue;
      }
      if (HasSubexpr(c, x)) KernelException(kMsgCannotDifferentiatePolynomial);
      int64_t k = int64_t(e[t + position]);
      DagOp(copy, t) = ProductOf(c, Newint(k), state);
      copy[t + position] = Word(k - 1);
    }
    return Simplify(SortSdpolyTerms(copy), 1, state);
  }

  // d/dx of a SERIES by the derivative of its expansion variable: 0 takes
  // the coefficients' derivatives, 1 differentiates term by term.
  DAG Series(DAG e) const {
    DAG marker = SeriesOrderMarker();
    DAG dv = D(DagOp(e, 1));
    Word length = DagLength(e);
    if (IsZero(dv)) {
      DAG copy = ShallowCopyDag(e);
      copy[0] &= ~kSimplifiedBit;
      for (Word i = 2; i + 1 < length; i += 2)
        if (DagOp(e, i) != marker) DagOp(copy, i) = D(DagOp(e, i));
      return Simplify(copy, 1, state);
    }
    if (dv != ImmediateInt(1)) KernelException(kMsgCannotDifferentiateSeries);
    for (Word i = 2; i + 1 < length; i += 2)
      if (DagOp(e, i) != marker && HasSubexpr(DagOp(e, i), x))
        return CallLibraryProc("series", nullptr, "diff/", new3(DagTypeBits(EXPSEQ), e, x), "diff");
    DAG copy = ShallowCopyDag(e);
    copy[0] &= ~kSimplifiedBit;
    for (Word i = 2; i + 1 < length; i += 2) {
      int64_t k = (int64_t)e[i + 1];
      if (DagOp(e, i) == marker) {
        if (k != 0) copy[i + 1] = Word(AddSeriesExponents(k, -1));
        continue;
      }
      DagOp(copy, i) = ImmediateInt(0);
      copy[i + 1] = Word(AddSeriesExponents(k, -1));
      DagOp(copy, i) = Simplify(MultiplyExpressions(DagOp(e, i), Newint(k)), 1, state);
    }
    return Simplify(copy, 1, state);
  }

  DAG Call(DAG e) const {
    DAG f = DagOp(e, 1), args = DagOp(e, 2);
    DAG root = f;
    while (IsType(root, TABLEREF)) root = DagOp(root, 1);
    if (IsType(root, NAME)) {
      // diff/f is called with the arguments followed by the variable.
      DAG withVariable = ShallowCopyDag(args);
      withVariable[0] &= ~kSimplifiedBit;
      withVariable = Append2(withVariable, x);
      DAG r = IsType(f, NAME) ? Library(DagText(f), withVariable) : nullptr;
      if (r != nullptr && r != EmptyExpseq) return r;
    }
    return Unevaluated(e);
  }

  // A complex float constant keeps its kind: the complex zero of its float
  // kind (purely imaginary for an imaginary one), and exact 0 otherwise.
  DAG ComplexConstantDerivative(DAG e) const {
    DAG first = DagOp(e, 1);
    bool software = IsType(first, FLOAT);
    if (!software && !IsType(first, HFLOAT)) return ImmediateInt(0);
    if (DagLength(e) == 3) return software ? FloatComplexZero : HFloatComplexZero;
    return new2(DagTypeBits(COMPLEX), software ? FloatPlusZero : HFloatPlusZero);
  }

  DAG D(DAG e) const {
    CheckStackDepth(state);
    // undefined stays undefined even as the variable itself.
    if (e == UndefinedName() || (IsNode(e) && IsUndefinedNumber(e))) return e;
    if (e == x) return ImmediateInt(1);
    // The order term O(1) is its own derivative.
    if (e == SeriesOrderMarker()) return e;
    if (!IsNode(e) || IsType(e, INTPOS) || IsType(e, INTNEG) || IsType(e, TABLEREF)) return ImmediateInt(0);
    if (IsType(e, COMPLEX)) return ComplexConstantDerivative(e);
    DagTypeId t = DagType(e);
    bool container = t == EQUATION || t == EXPSEQ || t == LIST || t == SET || t == RTABLE || t == SERIES;
    if (!container && !HasSubexpr(e, x)) return ImmediateInt(0);
    switch (t) {
      case POWER: return Power(e);
      case DCOLON: return D(DagOp(e, 1));
      case PROD: return Product(e);
      case SUM: return Sum(e);
      case FUNCTION: return Call(e);
      case UNEVAL: return Unevaluated(e);
      case EQUATION: return Simplify(Elementwise(e), 1, state);
      case EXPSEQ: return Elementwise(e);
      case SET: return Simplify(new2(DagTypeBits(SET), Simplify(Elementwise(DagOp(e, 1)), 1, state)), 1, state);
      case LIST: return Simplify(new2(DagTypeBits(LIST), Simplify(Elementwise(DagOp(e, 1)), 1, state)), 1, state);
      case TABLE: KernelException(kMsgDiffTable);
      case POLY: return Simplify(DiffPoly(e, x), 1, state);
      case SERIES: return Series(e);
      case SDPOLY: return Sdpoly(e);
      case RTABLE: return MapOverOperands(MapElementCallback, e, name, x, EmptyExpseq, 0, 0, 0);
      case NAME: return ImmediateInt(0);
      default: KernelException(kMsgDiffNonAlgebraic);
    }
  }
};

bool IsListedConstant(DAG x, _ThreadLocalData *state) {
  DAG constants = eval(Name("constants"), nullptr, state);
  for (Word i = 1; i <= SeqCount(constants); i++)
    if (SeqAt(constants, i) == x) return true;
  return false;
}

}  // namespace

DAG Differentiate(DAG e, DAG x, DAG name, DAG callArgs) {
  (void)callArgs;
  Differentiator d{x, name, CurrentThreadState()};
  return d.D(e);
}

DAG DiffBuiltin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2) RaiseArgumentCountError(head, 2, -1, (int64_t)n);
  DAG variables = NewExpseq(0);
  Word firstPosition = 2;
  DAG second = Arg(args, 2);
  // The builtin's own arguments go to the core for two-argument calls, so
  // that an unevaluated result can reuse them.
  DAG oneVariableArgs = n == 2 ? args : nullptr;
  bool listForm = n == 2 && IsType(second, LIST) &&
                  !(ComputeExprLength(DagOp(second, 1)) != 1 && DagLength(DagOp(second, 1)) > 1 &&
                    IsType(DagOp(DagOp(second, 1), 1), FUNCTION));
  if (listForm) {
    oneVariableArgs = nullptr;
    DAG elements = DagOp(second, 1);
    for (Word i = 1; i < DagLength(elements); i++) variables = Append2(variables, DagOp(elements, i));
  } else {
    for (Word i = 2; i <= n; i++) variables = Append2(variables, Arg(args, i));
  }
  DAG name = head == nullptr || IsNameText(head, "unknown") ? Name("diff") : head;
  DAG e = Arg(args, 1);
  for (Word i = 1; i < DagLength(variables); i++) {
    DAG x = DagOp(variables, i);
    int64_t position = listForm ? 2 : int64_t(firstPosition + i - 1);
    if ((IsType(x, NAME) || IsType(x, TABLEREF) || IsType(x, MEMBER)) && !IsListedConstant(x, state)) {
      FloatFlagScope flag(state, HasFloat(e));
      e = Differentiate(e, x, name, oneVariableArgs);
    } else if ((IsType(x, FUNCTION) && IsNameText(DagOp(x, 1), "$")) || IsType(x, LIST)) {
      FloatFlagScope flag(state, HasFloat(e));
      e = CallLibraryProc("wrt$", nullptr, "diff/", new3(DagTypeBits(EXPSEQ), e, x), "diff");
    } else if (DAG method = ObjectMethod(x, "diff")) {
      // A variable that is an object differentiates through its own method.
      e = CallProcedureSeq(method, new3(DagTypeBits(EXPSEQ), e, x), state);
    } else {
      RaiseArgumentTypeError(head, position, nullptr, nullptr, x);
    }
  }
  return e;
}
