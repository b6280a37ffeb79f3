// The modp1 builtin: modp1(F(arguments), p) runs the kernel's polynomial
// function F modulo p on ZPPOLYs, after the calls nested in its arguments;
// names the kernel does not implement go to the library under "modp1/".
#include <cstring>

#include "builtins/builtin_cases.h"
#include "library/library.h"
#include "poly/poly.h"
#include "poly/zppoly.h"

namespace {

const char kMsgBadFunctionName[] = "modp1: bad function name";
const char kMsgInvalidFunctionArguments[] = "modp1: invalid arguments to function %1";
constexpr int64_t kDefaultModulus = 1000000000000000000;

struct Call {
  DAG args;  // the argument sequence, nested calls done
  Word n;
  DAG p;
  const char *name;
  _ThreadLocalData *state;
  DAG operator[](Word i) const { return DagOp(args, i); }
};

[[noreturn]] void Invalid(const Call &c) { KernelException(kMsgInvalidFunctionArguments, strinstall(c.name)); }
void Require(const Call &c, bool ok) {
  if (!ok) Invalid(c);
}

bool IsNonNegativeInteger(DAG e) { return IsInteger(e) && IntegerSign(e) >= 0; }
bool IsPair(const Call &c) { return c.n >= 2 && AreCompatibleZppolys(c[1], c[2], c.p); }
DAG Bool(bool b) { return naminstall(b ? "true" : "false"); }

DAG ConstantPolynomial(DAG x, DAG p, DAG c) {
  DAG r = ModInteger(c, p, false);
  if (IsZeroWord(r)) return NewZppoly(x, p, 0);
  DAG z = NewZppoly(x, p, 1);
  z[3] = IntegerAsCoefficient(r, IsWordSizeModulus(p));
  return z;
}

DAG Library(const Call &c, bool withModulus) {
  Word n = c.n + (withModulus ? 1 : 0);
  DAG seq = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= c.n; i++) DagOp(seq, i) = c[i];
  if (withModulus) DagOp(seq, n) = c.p;
  return CallLibraryProc(c.name, nullptr, "modp1/", seq, "modp1");
}

void AssignOptional(const Call &c, Word i, DAG value) {
  if (c.n >= i) AssignFromKernel(c[i], Simplify(value, 1, c.state), c.state);
}

DAG Add(const Call &c) {
  Require(c, AreZppolysCompatibleSequence(c.args, 1, c.p));
  return AddZppolys(c.args, 1, c.p);
}
DAG Coeff(const Call &c) {
  Require(c, c.n == 2 && IsZppolyModulo(c[1], c.p) && IsNonNegativeInteger(c[2]));
  return IsImmediate(c[2]) ? ZppolyCoeff(c[1], ImmediateValue(c[2])) : ImmediateInt(0);
}
DAG Constant(const Call &c) {
  Require(c, c.n == 2 && IsInteger(c[1]));
  return ConstantPolynomial(c[2], c.p, c[1]);
}
DAG ConvertIn(const Call &c) {
  Require(c, c.n == 2);
  if (IsType(c[1], LIST)) return ZppolyFromList(c[1], c[2], c.p);
  Require(c, IsNameLike(c[2]));
  return ZppolyFromExpression(c[1], c[2], c.p);
}
DAG ConvertOut(const Call &c) {
  Require(c, (c.n == 1 || c.n == 2) && IsZppolyModulo(c[1], c.p));
  if (c.n == 1) return ZppolyToList(c[1]);
  Require(c, IsNameLike(c[2]));
  return ZppolyToPoly(c[1], c[2]);
}
DAG Degree(const Call &c) {
  Require(c, c.n == 1 && IsZppolyModulo(c[1], c.p));
  return Newint(ZppolyDegree(c[1]));
}
DAG Diff(const Call &c) {
  Require(c, c.n == 1 && IsZppolyModulo(c[1], c.p));
  return ZppolyDiff(c[1], c.p);
}
DAG Embed(const Call &c) {
  Require(c, c.n == 2 && IsZppolyModulo(c[1], c.p) && IsInteger(c[2]) && CompareIntegerValues(c[2], ImmediateInt(2)) >= 0);
  return ZppolyChangeModulus(c[1], c[2]);
}
DAG Eval(const Call &c) {
  Require(c, c.n == 2 && IsNonNegativeInteger(c[2]) && CompareIntegerValues(c[2], c.p) < 0);
  if (IsType(c[1], LIST)) {
    DAG r = ZppolyEvalList(c[1], c[2], c.p);
    Require(c, r != nullptr);
    return r;
  }
  Require(c, IsZppolyModulo(c[1], c.p));
  return ZppolyEval(c[1], c[2], c.p);
}
DAG Gcd(const Call &c) {
  Require(c, c.n >= 2 && c.n <= 4 && IsPair(c));
  DAG g = ZppolyGcd(c[1], c[2], c.p);
  if (c.n >= 3) {
    DAG s = g, t = g;
    if (DagLength(g) > 3) {
      ZppolyDivide(c[1], g, &s, nullptr, c.p);
      ZppolyDivide(c[2], g, &t, nullptr, c.p);
    }
    AssignOptional(c, 3, s);
    AssignOptional(c, 4, t);
  }
  return g;
}
DAG Gcdex(const Call &c) {
  Require(c, c.n >= 2 && c.n <= 4 && IsPair(c));
  DAG s;
  DAG g = ZppolyGcdex(c[1], c[2], &s, c.p);
  AssignOptional(c, 3, s);
  if (c.n >= 4) {
    DAG t = c[2];
    if (DagLength(c[2]) > 3) {
      DAG rest = SubtractZppolys(g, MultiplyZppolys(s, c[1], c.p), c.p);
      if (DagOp(rest, 1) != DagOp(g, 1)) rest = ShallowCopyDag(rest), DagOp(rest, 1) = DagOp(g, 1);
      ZppolyDivide(rest, c[2], &t, nullptr, c.p);
    }
    AssignOptional(c, 4, t);
  }
  return g;
}
DAG Indeterminate(const Call &c) {
  Require(c, c.n >= 1 && IsType(c[1], ZPPOLY));
  return DagOp(c[1], 1);
}
DAG IsConstant(const Call &c) {
  Require(c, c.n == 2 && IsInteger(c[2]) && IsType(c[1], ZPPOLY));
  return Bool(IsZppolyConstant(c[1], c[2]));
}
DAG IsOne(const Call &c) {
  Require(c, c.n == 1);
  DAG a = c[1];
  if (!IsType(a, ZPPOLY) || DagLength(a) != 4) return Bool(false);
  return Bool(a[3] == OneCoefficientWord(DagOp(a, 2)) && !IsType(DagOp(a, 1), EXPSEQ));
}
DAG IsZero(const Call &c) {
  Require(c, c.n == 1);
  return Bool(IsType(c[1], ZPPOLY) && DagLength(c[1]) == 3);
}
DAG MaxHardware(const Call &c) {
  Require(c, c.n == 0);
  return Newint(kMaxWordSizeModulus);
}
DAG Modulus(const Call &c) {
  Require(c, c.n >= 1 && IsType(c[1], ZPPOLY));
  return DagOp(c[1], 2);
}
DAG Multiply(const Call &c) {
  Require(c, c.n == 2 && IsPair(c));
  return MultiplyZppolys(c[1], c[2], c.p);
}
DAG One(const Call &c) {
  Require(c, c.n == 1);
  return ConstantPolynomial(c[1], c.p, ImmediateInt(1));
}
DAG Powmod(const Call &c) {
  Require(c, c.n == 3 && AreCompatibleZppolys(c[1], c[3], c.p) && IsInteger(c[2]));
  if (IntegerSign(c[2]) < 0) return Library(c, true);
  return PowmodZppoly(c[1], c[2], c[3], c.p);
}
DAG QuoRem(const Call &c, bool quotient) {
  Require(c, (c.n == 2 || c.n == 3) && IsPair(c));
  DAG q, r;
  ZppolyDivide(c[1], c[2], &q, &r, c.p);
  AssignOptional(c, 3, quotient ? r : q);
  return quotient ? q : r;
}
DAG Quo(const Call &c) { return QuoRem(c, true); }
DAG Rem(const Call &c) { return QuoRem(c, false); }
DAG Resultant(const Call &c) {
  Require(c, c.n == 2);
  if (!IsPair(c)) return Library(c, true);
  return ZppolyResultant(c[1], c[2], c.p);
}
DAG Subtract(const Call &c) {
  if (c.n == 1) {
    Require(c, IsZppolyModulo(c[1], c.p));
    return NegateZppoly(c[1], c.p);
  }
  Require(c, c.n == 2 && IsPair(c));
  return SubtractZppolys(c[1], c[2], c.p);
}
DAG Chrem(const Call &c) {
  Require(c, c.n == 2 && IsType(c[1], LIST) && IsType(c[2], LIST));
  return ChineseRemainder(DagOp(c[1], 1), DagOp(c[2], 1));
}
DAG Interp(const Call &c) {
  Require(c, c.n == 3 && IsResidueListModulo(c[1], c.p) && IsResidueListModulo(c[2], c.p));
  return InterpolateZppoly(c[1], c[2], c[3], c.p);
}
DAG Prime(const Call &c) {
  if (c.n != 1 || !IsImmediate(c[1]) || ImmediateValue(c[1]) < 0) return Library(c, true);
  return Newint(ChooseModularPrime(ImmediateValue(c[1])));
}
DAG Randpoly(const Call &c) {
  Require(c, c.n == 2 && IsImmediate(c[1]) && ImmediateValue(c[1]) >= 0);
  return RandomZppoly(ImmediateValue(c[1]), c[2], c.p, c.state);
}
DAG Shift(const Call &c) {
  Require(c, c.n == 2 && IsZppolyModulo(c[1], c.p) && IsImmediate(c[2]));
  return ShiftZppoly(c[1], ImmediateValue(c[2]));
}
DAG Translate(const Call &c) {
  Require(c, c.n == 2 && IsNonNegativeInteger(c[2]) && CompareIntegerValues(c[2], c.p) < 0);
  if (!IsZppolyModulo(c[1], c.p)) return Library(c, true);
  return TranslateZppoly(c[1], c[2], c.p);
}
DAG Zero(const Call &c) {
  Require(c, c.n == 1);
  return NewZppoly(c[1], c.p, 0);
}

typedef DAG (*Modp1Function)(const Call &);
struct Modp1Entry {
  const char *name;
  Modp1Function run;  // null: the library procedure of the name
};

// The kernel's functions by name.
constexpr Modp1Entry kModp1Table[] = {
    {"Add", Add},
    {"Chrem", Chrem},
    {"Coeff", Coeff},
    {"Constant", Constant},
    {"ConvertIn", ConvertIn},
    {"ConvertOut", ConvertOut},
    {"Degree", Degree},
    {"Diff", Diff},
    {"Embed", Embed},
    {"Eval", Eval},
    {"Gcd", Gcd},
    {"Gcdex", Gcdex},
    {"Indeterminate", Indeterminate},
    {"Interp", Interp},
    {"IsConstant", IsConstant},
    {"IsOne", IsOne},
    {"IsZero", IsZero},
    {"MaxHardware", MaxHardware},
    {"Modulus", Modulus},
    {"Multiply", Multiply},
    {"One", One},
    {"Powmod", Powmod},
    {"Prime", Prime},
    {"Quo", Quo},
    {"Randpoly", Randpoly},
    {"Rem", Rem},
    {"Resultant", Resultant},
    {"Shift", Shift},
    {"Subtract", Subtract},
    {"Translate", Translate},
    {"Zero", Zero},
};

Modp1Function FindModp1Function(const char *name) {
  for (const Modp1Entry &e : kModp1Table)
    if (e.name[0] == name[0] && std::strcmp(e.name, name) == 0) return e.run;
  return nullptr;
}

}  // namespace

DAG Modp1Core(DAG f, DAG p, _ThreadLocalData *state) {
  DAG head = DagOp(f, 1);
  if (IsType(head, ZPPOLY)) return head;
  if (!IsType(head, NAME)) KernelException(kMsgBadFunctionName);
  DAG given = DagLength(f) > 2 ? DagOp(f, 2) : EmptyExpseq;
  Word n = IsType(given, EXPSEQ) ? DagLength(given) - 1 : 1;
  DAG args = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) DagOp(args, i) = IsType(given, EXPSEQ) ? DagOp(given, i) : given;
  for (Word i = 1; i <= n; i++)
    if (IsType(DagOp(args, i), FUNCTION)) DagOp(args, i) = Modp1Core(DagOp(args, i), p, state);
  Call c{args, n, p, DagText(head), state};
  if (std::strcmp(c.name, "ChremPoly") == 0) return Library(c, false);
  Modp1Function run = FindModp1Function(c.name);
  if (run == nullptr) return Library(c, true);
  DAG r = run(c);
  return IsNode(r) && !IsSimplified(r) ? Simplify(r, 1, state) : r;
}

DAG Modp1Builtin(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n == 2) {
    DAG p = Arg(args, 2);
    if (!IsPositiveInteger(p)) RaiseArgumentTypeError(head, 2, "n", Name("posint"), p);
    if (p == ImmediateInt(1)) RaiseArgumentTypeError(head, 2, "n", nullptr, p);
    DAG f = Arg(args, 1);
    if (!IsType(f, FUNCTION)) RaiseArgumentTypeError(head, 1, "f", Name("function"), f);
    return Modp1Core(f, p, state);
  }
  if (n != 1) RaiseArgumentCountError(head, 1, 2, (int64_t)n);
  DAG f = Arg(args, 1);
  if (!IsType(f, FUNCTION)) RaiseArgumentTypeError(head, 1, "f", Name("function"), f);
  DAG given = DagLength(f) > 2 ? DagOp(f, 2) : EmptyExpseq;
  DAG first = IsType(given, EXPSEQ) ? (DagLength(given) > 1 ? DagOp(given, 1) : nullptr) : given;
  if (first != nullptr && IsType(first, ZPPOLY)) return Modp1Core(f, DagOp(first, 2), state);
  if (IsNameText(DagOp(f, 1), "ConvertIn")) RaiseArgumentTypeError(head, 2, "n", Name("posint"), EmptyExpseq);
  return Modp1Core(f, Newint(kDefaultModulus), state);
}
