// The modp2 and evalgf1 builtins: modp2(F(arguments), p) runs the kernel's
// function F on bivariate ZPPOLYs modulo p; evalgf1(F(arguments), m, p) on
// polynomials over GF(p^k) = Z_p[t]/(m), held the same way with coefficients
// reduced modulo m. Nested calls are done first; names the kernel does not
// implement go to the library under "modp2/" or "evalgf1/".
#include <cstring>
#include <string>

#include "builtins/builtin_cases.h"
#include "builtins/builtins.h"
#include "eval/errors.h"
#include "library/library.h"
#include "poly/poly.h"
#include "poly/zppoly.h"
#include "simplify/simplify.h"
#include "types/types.h"

namespace {

const char kMsgInferBoth[] = "cannot infer indeterminates from polynomial";
const char kMsgInferSecond[] = "cannot infer second indeterminate from polynomial";
const char kMsgNotInVariable[] = "polynomial not in variable %1";
const char kMsgTooManyIndets[] = "polynomial has more than 2 indeterminates";
const char kMsgSameTwice[] = "cannot specify the same indeterminate twice";
const char kMsgIsInVariable[] = "polynomial is in variable %1";
const char kMsgIsInVariables[] = "polynomial is in variables %1";
const char kMsgArgumentCount[] = "incorrect number of arguments";

struct Call {
  DAG args;
  Word n;
  DAG p, m;  // m: evalgf1's minimal polynomial, null for modp2
  const char *name;
  _ThreadLocalData *state;
  DAG operator[](Word i) const { return DagOp(args, i); }
  const char *Builtin() const { return m != nullptr ? "evalgf1" : "modp2"; }
};

[[noreturn]] void Invalid(const Call &c) {
  if (c.m != nullptr) KernelException("evalgf1: invalid arguments to function %1", strinstall(c.name));
  KernelException("modp2: invalid arguments to function %1", strinstall(c.name));
}
void Require(const Call &c, bool ok) {
  if (!ok) Invalid(c);
}
[[noreturn]] void Raise(const Call &c, const char *what) {
  std::string text = std::string(c.Builtin()) + ": " + what;
  KernelException(text.c_str());
}

DAG Bool(bool b) { return naminstall(b ? "true" : "false"); }
DAG Pair(DAG x, DAG y) { return new3(DagTypeBits(EXPSEQ), x, y); }
bool IsNonNegativeInteger(DAG e) { return IsInteger(e) && IntegerSign(e) >= 0; }
bool IsBivariate(const Call &c, Word i) { return c.n >= i && IsBivariateZppolyModulo(c[i], c.p); }

DAG Library(const Call &c) {
  Word extra = c.m != nullptr ? 2 : 1;
  DAG seq = newl2(c.n + extra + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= c.n; i++) DagOp(seq, i) = c[i];
  if (c.m != nullptr) DagOp(seq, c.n + 1) = c.m;
  DagOp(seq, c.n + extra) = c.p;
  const char *prefix = c.m != nullptr ? "evalgf1/" : "modp2/";
  return CallLibraryProc(c.name, nullptr, prefix, seq, c.Builtin());
}

// The indeterminates (x, y) of ConvertIn from (e [, x [, y]]).
void InferIndeterminates(const Call &c, DAG *x, DAG *y) {
  if (c.n < 1 || c.n > 3) KernelException(kMsgArgumentCount);
  DAG set = Simplify(CollectIndets(c[1]), 1, c.state);
  DAG s = DagOp(set, 1);
  Word k = DagLength(s) - 1;
  if (c.n == 1) {
    if (k != 2) KernelException(kMsgInferBoth);
    *x = DagOp(s, 1), *y = DagOp(s, 2);
    return;
  }
  *x = c[2];
  if (c.n == 2) {
    if (k == 0 || (k == 1 && DagOp(s, 1) == *x)) KernelException(kMsgInferSecond);
    if (k > 2) KernelException(kMsgTooManyIndets);
    if (k == 1) {
      *y = DagOp(s, 1);
      return;
    }
    if (DagOp(s, 1) != *x && DagOp(s, 2) != *x) KernelException(kMsgNotInVariable, *x);
    *y = DagOp(s, 1) == *x ? DagOp(s, 2) : DagOp(s, 1);
    return;
  }
  *y = c[3];
  if (*x == *y) KernelException(kMsgSameTwice);
  if (k > 2) KernelException(kMsgTooManyIndets);
  if (k == 1 && DagOp(s, 1) != *x && DagOp(s, 1) != *y) KernelException(kMsgIsInVariable, DagOp(s, 1));
  if (k == 2)
    for (Word i = 1; i <= 2; i++)
      if (DagOp(s, i) != *x && DagOp(s, i) != *y) KernelException(kMsgIsInVariables, set);
}

// e as a bivariate: the expansion in `outer`, the coefficients in `inner`;
// relabel (ConvertInAndSwapIndets) writes `outer` into each coefficient.
DAG ConvertExpression(const Call &c, DAG e, DAG outer, DAG inner, DAG indeterminates, DAG label) {
  if (!TestPolynomType(kPolynomTest, e, nullptr, kIntegerCoefficients, 0))
    Raise(c, "polynomial does not have integer coefficients");
  int64_t d = 0;
  bool zero = IsStructuralZero(e);
  if (!zero) {
    DAG degree = ExpressionDegree(e, outer, 1);
    if (IsType(degree, INTPOS)) Raise(c, "degree too large");
    if (!IsImmediate(degree) || ImmediateValue(degree) < 0) Raise(c, "invalid arguments");
    d = ImmediateValue(degree);
  }
  DAG zeroInner = NewZppoly(label, c.p, 0);
  DAG r = newl4((Word)d + 4, DagTypeBits(ZPPOLY), indeterminates, c.p);
  for (Word i = 3; i < (Word)d + 4; i++) DagOp(r, i) = zeroInner;
  if (!zero) {
    DAG series = SeriesToOrder(e, outer, d + 1);
    if (IsType(series, SERIES)) {
      for (Word i = 2; i + 1 < DagLength(series); i += 2) {
        int64_t k = (int64_t)series[i + 1];
        if (k < 0 || k > d) Raise(c, "invalid arguments");
        DAG z = ZppolyFromExpression(DagOp(series, i), inner, c.p);
        if (label != inner) z = ShallowCopyDag(z), DagOp(z, 1) = label;
        DagOp(r, 3 + (Word)k) = z;
      }
    } else if (d == 0) {
      DAG z = ZppolyFromExpression(e, inner, c.p);
      if (label != inner) z = ShallowCopyDag(z), DagOp(z, 1) = label;
      DagOp(r, 3) = z;
    } else {
      Raise(c, "invalid arguments");
    }
  }
  if (c.m != nullptr)
    for (Word i = 3; i < DagLength(r); i++) {
      DAG rem;
      ZppolyDivide(DagOp(r, i), c.m, nullptr, &rem, c.p);
      DagOp(r, i) = rem;
    }
  return TrimBivariateZppoly(r);
}

DAG Build(const Call &c) {
  Require(c, c.n >= 2);
  return BivariateBuild(c.args, c.p);
}

DAG ConvertIn(const Call &c, bool swap) {
  if (!swap && c.n == 3 && IsType(c[1], LIST)) return BivariateBuild(c.args, c.p);
  DAG x, y;
  InferIndeterminates(c, &x, &y);
  if (c.m != nullptr) return ConvertExpression(c, c[1], y, x, Pair(y, x), x);
  if (swap) return ConvertExpression(c, c[1], x, y, Pair(y, x), x);
  return ConvertExpression(c, c[1], x, y, Pair(x, y), y);
}

DAG ConvertOut(const Call &c) {
  Require(c, IsBivariate(c, 1) && (c.n == 1 || (c.n == 3 && IsNameLike(c[2]) && IsNameLike(c[3]))));
  DAG a = c[1];
  DAG X = DagOp(DagOp(a, 1), 1), Y = DagOp(DagOp(a, 1), 2);
  if (c.n == 3) {
    X = c.m != nullptr ? c[3] : c[2];
    Y = c.m != nullptr ? c[2] : c[3];
  }
  Word terms = 0;
  for (Word k = 3; k < DagLength(a); k++) terms += DagLength(DagOp(a, k)) > 3;
  DAG sum = newl2(2 * terms + 1, DagTypeBits(SUM));
  Word w = 1;
  for (Word k = DagLength(a); k-- > 3;) {
    DAG ck = DagOp(a, k);
    if (DagLength(ck) == 3) continue;
    DAG power = Simplify(new3(DagTypeBits(POWER), X, Newint((int64_t)k - 3)), 1, c.state);
    DagOp(sum, w) = ExpandProduct(Simplify(ZppolyToPoly(ck, Y), 1, c.state), power, c.state);
    DagOp(sum, w + 1) = ImmediateInt(1);
    w += 2;
  }
  return sum;
}

DAG Constant(const Call &c) {
  if (c.n < 2) KernelException("too few arguments to Constant");
  if (!IsType(c[1], ZPPOLY)) {
    if (c.n != 3) KernelException("constant and two variables expected");
    if (c[2] == c[3]) KernelException(kMsgSameTwice);
    DAG r = newl4(4, DagTypeBits(ZPPOLY), Pair(c[2], c[3]), c.p);
    DagOp(r, 3) = ZppolyFromExpression(c[1], c[3], c.p);
    return TrimBivariateZppoly(r);
  }
  DAG z = c[1];
  if (IsType(DagOp(z, 1), EXPSEQ)) KernelException("first argument must be a zppoly in one variable");
  if (DagOp(z, 2) != c.p) KernelException("invalid modulus in Constant");
  DAG v = DagOp(z, 1), outer;
  if (c.n == 3) {
    if (c[2] == c[3]) KernelException(kMsgSameTwice);
    if (v != c[2] && v != c[3]) KernelException("%1 expected as one indeterminate of Constant", v);
    outer = v == c[2] ? c[3] : c[2];
  } else if (c.n == 2) {
    if (c[2] == v) KernelException(kMsgSameTwice);
    outer = c[2];
  } else {
    KernelException("too many arguments to Constant");
  }
  DAG r = newl4(4, DagTypeBits(ZPPOLY), Pair(outer, v), c.p);
  DagOp(r, 3) = z;
  return TrimBivariateZppoly(r);
}

DAG Coeff1(const Call &c) {
  Require(c, c.n == 2 && IsBivariate(c, 1) && IsNonNegativeInteger(c[2]));
  return BivariateCoeff1(c[1], c[2]);
}
DAG Coeff2(const Call &c) {
  Require(c, c.n == 2 && IsBivariate(c, 1) && IsNonNegativeInteger(c[2]));
  return BivariateCoeff2(c[1], c[2]);
}
DAG Degree1(const Call &c) {
  Require(c, IsBivariate(c, 1));
  return Newint(ZppolyDegree(c[1]));
}
DAG Degree2(const Call &c) {
  Require(c, IsBivariate(c, 1));
  return Newint(BivariateDegree2(c[1]));
}
DAG Eval2(const Call &c) {
  Require(c, c.n == 2 && IsBivariate(c, 1) && IsNonNegativeInteger(c[2]) && CompareIntegerValues(c[2], c.p) < 0);
  return BivariateEval2(c[1], c[2], c.p);
}
DAG Indeterminates(const Call &c) {
  Require(c, c.n == 1 && IsBivariate(c, 1));
  return DagOp(c[1], 1);
}
DAG IsConstant(const Call &c) {
  Require(c, c.n == 2 && IsInteger(c[2]) && IsBivariate(c, 1));
  return Bool(DagLength(c[1]) == 4 && IsZppolyConstant(DagOp(c[1], 3), c[2]));
}
DAG IsOne(const Call &c) {
  Require(c, c.n == 1 && IsBivariate(c, 1));
  return Bool(BivariateIsOne(c[1]));
}
DAG IsZero(const Call &c) {
  Require(c, c.n == 1 && IsBivariate(c, 1));
  return Bool(DagLength(c[1]) == 3);
}
DAG Modulus(const Call &c) {
  Require(c, c.n >= 1 && IsType(c[1], ZPPOLY));
  return DagOp(c[1], 2);
}
DAG One(const Call &c) {
  Require(c, c.n == 2);
  DAG r = newl4(4, DagTypeBits(ZPPOLY), Pair(c[1], c[2]), c.p);
  DagOp(r, 3) = ZppolyFromExpression(ImmediateInt(1), c[2], c.p);
  return r;
}
DAG ReplaceTerm(const Call &c) {
  Require(c, c.n == 3 && IsBivariate(c, 1) && IsInteger(c[2]));
  return BivariateReplaceTerm(c[1], c[2], c[3]);
}
DAG Shift(const Call &c) {
  Require(c, c.n == 2 && IsBivariate(c, 1) && IsImmediate(c[2]));
  return BivariateShift(c[1], ImmediateValue(c[2]));
}
DAG SubPoly(const Call &c) {
  Require(c, c.n == 2 && IsBivariate(c, 1) && IsType(c[2], RANGE) && IsImmediate(DagOp(c[2], 1)) &&
                 IsImmediate(DagOp(c[2], 2)));
  return BivariateSubPoly(c[1], ImmediateValue(DagOp(c[2], 1)), ImmediateValue(DagOp(c[2], 2)));
}
DAG VarSwap(const Call &c) {
  Require(c, c.n == 1 && IsBivariate(c, 1));
  return BivariateVarSwap(c[1]);
}
DAG VarSwapSwap(const Call &c) {
  Require(c, c.n == 1 && IsBivariate(c, 1));
  return BivariateVarSwapSwap(c[1]);
}
DAG Zero(const Call &c) {
  Require(c, c.n == 2);
  return newl4(3, DagTypeBits(ZPPOLY), Pair(c[1], c[2]), c.p);
}
DAG Zip(const Call &c) {
  Require(c, c.n >= 2 && (IsType(c[1], PROC) || IsType(c[1], NAME)));
  DAG polys = newl2(c.n, DagTypeBits(EXPSEQ));
  for (Word i = 2; i <= c.n; i++) DagOp(polys, i - 1) = c[i];
  return BivariateZip(c[1], polys, c.p);
}
DAG ConvertInPlain(const Call &c) { return ConvertIn(c, false); }
DAG ConvertInSwapped(const Call &c) { return ConvertIn(c, true); }

typedef DAG (*Function)(const Call &);
struct Entry {
  const char *name;
  Function run;
  bool evalgf1;  // a kernel function of evalgf1 too
};

constexpr Entry kTable[] = {
    {"Build", Build, true},
    {"Coeff1", Coeff1, false},
    {"Coeff2", Coeff2, false},
    {"Constant", Constant, true},
    {"ConvertIn", ConvertInPlain, true},
    {"ConvertInAndSwapIndets", ConvertInSwapped, false},
    {"ConvertOut", ConvertOut, true},
    {"Degree1", Degree1, false},
    {"Degree2", Degree2, false},
    {"Eval2", Eval2, false},
    {"Indeterminates", Indeterminates, true},
    {"IsConstant", IsConstant, true},
    {"IsOne", IsOne, true},
    {"IsZero", IsZero, true},
    {"Modulus", Modulus, true},
    {"One", One, true},
    {"ReplaceTerm", ReplaceTerm, true},
    {"Shift", Shift, true},
    {"SubPoly", SubPoly, true},
    {"VarSwap", VarSwap, true},
    {"VarSwapSwap", VarSwapSwap, true},
    {"Zero", Zero, true},
    {"Zip", Zip, true},
};

Function Find(const char *name, bool evalgf1) {
  for (const Entry &e : kTable)
    if (std::strcmp(e.name, name) == 0) return evalgf1 && !e.evalgf1 ? nullptr : e.run;
  return nullptr;
}

DAG Core(DAG f, DAG m, DAG p, _ThreadLocalData *state) {
  if (IsType(f, LIST)) {
    DAG s = DagOp(f, 1), copy = ShallowCopyDag(s);
    for (Word i = 1; i < DagLength(s); i++) DagOp(copy, i) = Core(DagOp(s, i), m, p, state);
    DAG l = ShallowCopyDag(f);
    DagOp(l, 1) = copy;
    return Simplify(l, 1, state);
  }
  if (!IsType(f, FUNCTION)) return f;
  DAG head = DagOp(f, 1);
  if (IsType(head, ZPPOLY)) return head;
  if (!IsType(head, NAME)) KernelException(m != nullptr ? "evalgf1: bad function name" : "modp2: bad function name");
  DAG given = DagLength(f) > 2 ? DagOp(f, 2) : EmptyExpseq;
  Word n = IsType(given, EXPSEQ) ? DagLength(given) - 1 : 1;
  DAG args = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) {
    DAG a = IsType(given, EXPSEQ) ? DagOp(given, i) : given;
    DagOp(args, i) = IsType(a, FUNCTION) ? Core(a, m, p, state) : a;
  }
  args = Simplify(args, 1, state);
  n = IsType(args, EXPSEQ) ? DagLength(args) - 1 : 1;
  if (!IsType(args, EXPSEQ)) args = new2(DagTypeBits(EXPSEQ), args);
  Call c{args, n, p, m, DagText(head), state};
  Function run = Find(c.name, m != nullptr);
  if (run == nullptr) return Library(c);
  DAG r = run(c);
  return IsNode(r) && !IsSimplified(r) ? Simplify(r, 1, state) : r;
}

}  // namespace

DAG Modp2Builtin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n == 0) RaiseArgumentCountError(head, 1, -1, 0);
  if (n != 2) return Arg(args, 1);
  DAG p = Arg(args, 2);
  if (!IsPositiveInteger(p)) RaiseArgumentTypeError(head, 2, "p", Name("posint"), p);
  if (p == ImmediateInt(1)) RaiseArgumentTypeError(head, 2, "p", nullptr, p);
  return Core(Arg(args, 1), nullptr, p, state);
}

DAG Evalgf1Core(DAG f, DAG m, DAG p, _ThreadLocalData *state) { return Core(f, m, p, state); }
