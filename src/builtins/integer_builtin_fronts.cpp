// The fronts of the integer builtins igcd, ilcm, iquo, irem, iratrecon,
// isqrt, is_gmp, factorial and gmp_isprime: they classify the arguments,
// return the call unevaluated while one is symbolic, and hand the integers
// to the integer cores.
#include "builtins/builtin_cases.h"
#include "builtins/builtin_messages.h"

// Rational reconstruction (modular subsystem): the core and its stand-in.
DAG iratrecon(DAG u, DAG m, DAG N, DAG D, DAG *denominator);
// Assignment made by kernel code (the evaluator's).
void AssignFromKernel(DAG target, DAG value, _ThreadLocalData *state);

namespace {

enum class Kind { kInteger, kOtherNumber, kSymbolic };

// integer; another number (or infinity, -infinity, undefined); symbolic.
Kind Classify(DAG x) {
  if (IsInteger(x)) return Kind::kInteger;
  if (IsNumericNode(x) || IsInfinityOrUndefined(x)) return Kind::kOtherNumber;
  return Kind::kSymbolic;
}

DAG ListElements(DAG args) {
  if (ArgCount(args) == 1 && IsType(Arg(args, 1), LIST)) return DagOp(Arg(args, 1), 1);
  return args;
}

DAG Igcd(DAG call, DAG args, DAG head) {
  args = ListElements(args);
  Word n = ArgCount(args);
  for (Word i = 1; i <= n; i++) {
    Kind k = Classify(Arg(args, i));
    if (k == Kind::kOtherNumber) RaiseArgumentTypeError(head, (int64_t)i, nullptr, nullptr, Arg(args, i));
    if (k == Kind::kSymbolic) return Unevaluated(call, head, args);
  }
  if (n == 0) return ImmediateInt(0);
  DAG g = AbsNumber(Arg(args, 1));
  for (Word i = 2; i <= n && g != ImmediateInt(1); i++) g = GcdOfIntegers(g, Arg(args, i));
  return g;
}

DAG Ilcm(DAG head, DAG args, _ThreadLocalData *state) {
  args = ListElements(args);
  DAG r = ImmediateInt(1);
  DAG collected = NewExpseq(0);
  for (Word i = 1; i <= ArgCount(args); i++) {
    DAG a = Arg(args, i);
    if (IsZeroNumber(a)) {
      r = ImmediateInt(0);
    } else if (a == ImmediateInt(1) || a == ImmediateInt(-1)) {
      continue;
    } else if (IsInteger(a)) {
      DAG g = GcdOfIntegers(r, AbsNumber(a));
      DAG q = nullptr;
      IntegerRemainderQuotient(a, g, &q);
      r = MultiplyIntegers(r, q);
    } else if (IsType(a, COMPLEX)) {
      KernelException(kMsgInvalidArguments);
    } else {
      collected = Append2(collected, a);
    }
  }
  r = AbsNumber(r);
  if (IsZeroNumber(r)) return ImmediateInt(0);
  if (ArgCount(collected) == 0) return r;
  DAG s = NewExpseq(0);
  if (r != ImmediateInt(1)) s = Append2(s, r);
  for (Word i = 1; i <= ArgCount(collected); i++) s = Append2(s, Arg(collected, i));
  return Simplify(newFUNCTION(head, s), 1, state);
}

// iquo (365) and irem (367).
DAG QuotientOrRemainder(int code, DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (code == 367 && n == 2 && IsImmediate(Arg(args, 1)) && IsImmediate(Arg(args, 2)) &&
      ImmediateValue(Arg(args, 2)) != 0)
    return Newint(ImmediateValue(Arg(args, 1)) % ImmediateValue(Arg(args, 2)));
  if (n < 2 || n > 3) RaiseArgumentCountError(head, 2, 3, (int64_t)n);
  if (n == 3 && !IsNameLike(Arg(args, 3))) RaiseArgumentTypeError(head, 3, code == 365 ? "r" : "q", Name("name"), Arg(args, 3));
  for (Word i = 1; i <= 2; i++) {
    DAG x = Arg(args, i);
    if (IsInteger(x) || IsInfinityOrUndefined(x)) continue;
    if (i == 1 && IsType(x, COMPLEX)) {
      bool gaussian = true;
      for (Word j = 1; j < DagLength(x); j++) gaussian &= IsInteger(DagOp(x, j)) || IsInfinityOrUndefined(DagOp(x, j));
      if (gaussian) continue;
    }
    if (Classify(x) == Kind::kSymbolic) return Unevaluated(call, head, args);
    RaiseArgumentTypeError(head, (int64_t)i, i == 1 ? "m" : "n", nullptr, x);
  }
  DAG quotient = nullptr;
  DAG remainder = IntegerRemainderQuotient(Arg(args, 1), Arg(args, 2), &quotient);
  if (code == 365) {
    if (n == 3) AssignFromKernel(Arg(args, 3), Simplify(remainder, 1, state), state);
    return quotient;
  }
  if (n == 3) AssignFromKernel(Arg(args, 3), Simplify(quotient, 1, state), state);
  return remainder;
}

DAG Iratrecon(DAG args, DAG head, _ThreadLocalData *state) {
  Word n = ArgCount(args);
  if (n < 2 || n > 6) RaiseArgumentCountError(head, 2, 6, (int64_t)n);
  DAG u = Arg(args, 1), m = Arg(args, 2);
  if (!IsPositiveInteger(m)) RaiseArgumentTypeError(head, 2, "m", Name("posint"), m);
  DAG maxquo = Name("maxquo");
  if (n == 6) {
    DAG N = Arg(args, 3), D = Arg(args, 4);
    if (!IsPositiveInteger(D)) RaiseArgumentTypeError(head, 4, "D", Name("posint"), D);
    if (!IsPositiveInteger(N) && N != maxquo) RaiseArgumentTypeError(head, 3, "N", Name("posint"), N);
    DAG denominator = ImmediateInt(1);
    DAG r = iratrecon(u, m, N == maxquo ? nullptr : N, D, &denominator);
    if (r == Name("FAIL")) return Name("false");
    AssignFromKernel(Arg(args, 5), Simplify(r, 1, state), state);
    AssignFromKernel(Arg(args, 6), Simplify(denominator, 1, state), state);
    return Name("true");
  }
  bool scaled = Arg(args, n) == Name("scaled");
  if (scaled) n--;
  DAG N = nullptr, D = nullptr;
  if ((n == 4 || n == 5) && IsPositiveInteger(Arg(args, 3)) && IsPositiveInteger(Arg(args, 4))) {
    N = Arg(args, 3);
    D = Arg(args, 4);
  } else if (n == 2) {
    DAG half = nullptr;
    IntegerRemainderQuotient(m, ImmediateInt(2), &half);
    N = IntegerSquareRoot(half);
    DAG twiceSquare = MultiplyIntegers(ImmediateInt(2), MultiplyIntegers(N, N));
    if (CompareIntegerMagnitudes(twiceSquare, m) >= 0) N = AddIntegers(N, ImmediateInt(-1));
    D = N;
  } else {
    if (n < 3 || Arg(args, 3) != maxquo) KernelException(kMsgInvalidIratrecon);
    if (n == 4 && IsPositiveInteger(Arg(args, 4))) {
      D = Arg(args, 4);
    } else {
      DAG l = ilog2(m);
      D = MultiplyIntegers(ImmediateInt(2), MultiplyIntegers(l, MultiplyIntegers(l, l)));
    }
  }
  DAG denominator = ImmediateInt(1);
  DAG r = iratrecon(u, m, N, D, scaled ? &denominator : nullptr);
  if (r == Name("FAIL")) return r;
  r = Simplify(r, 1, state);
  if (denominator != ImmediateInt(1)) {
    if (IsInteger(r))
      r = new3(DagTypeBits(RATIONAL), r, denominator);
    else if (IsType(r, RTABLE))
      r = eval(new5(DagTypeBits(PROD), r, ImmediateInt(1), denominator, ImmediateInt(-1)), nullptr, state);
    else
      r = new5(DagTypeBits(PROD), r, ImmediateInt(1), denominator, ImmediateInt(-1));
    r = Simplify(r, 1, state);
  }
  return r;
}

DAG Isqrt(DAG call, DAG args, DAG head) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
  DAG x = Arg(args, 1);
  if (IsInteger(x)) return IntegerSquareRoot(x);
  if (IsConstantExpr(x))
    RaiseArgumentTypeError(head, 1, "x", TypeSet({Name("integer"), newFUNCTION(Name("Not"), new2(DagTypeBits(EXPSEQ), Name("constant")))}), x);
  return Unevaluated(call, head, args);
}

DAG Factorial(DAG args, DAG head, _ThreadLocalData *state) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
  DAG n = Arg(args, 1);
  if (IsType(n, MODULE)) {
    if (DAG method = ObjectMethod(n, "!")) return CallProcedureSeq(method, args);
  }
  if (IsInteger(n) && IntegerSign(n) < 0) {
    DAG name = Name("factorial");
    DAG complexInfinity = new3(DagTypeBits(COMPLEX), InfinityName(), InfinityName());
    DAG first = SignalNumericEvent(kNumericDivisionByZero, name, n, nullptr, complexInfinity, 0);
    return SignalNumericEvent(kNumericRealToComplex, name, n, nullptr, first, 0);
  }
  if (IsImmediate(n) && ImmediateValue(n) >= 0 && ImmediateValue(n) <= 999) return FactorialOfWord(ImmediateValue(n));
  return eval(newFUNCTION(Name("Factorial"), args), nullptr, state);
}

DAG GmpIsprime(DAG args, DAG head) {
  if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
  DAG n = Arg(args, 1);
  if (!IsInteger(n)) RaiseArgumentTypeError(head, 1, "n", Name("integer"), n);
  if (IntegerSign(n) <= 0 || n == ImmediateInt(1)) return Name("false");
  if (n == ImmediateInt(2)) return Name("true");
  return gmp_isprime(n);
}

}  // namespace

DAG IntegerBuiltin(int code, DAG call, DAG args, DAG head, _ThreadLocalData *state) {
  switch (code) {
    case 355: return Igcd(call, args, head);
    case 356: return Ilcm(head, args, state);
    case 365: case 367: return QuotientOrRemainder(code, call, args, head, state);
    case 366: return Iratrecon(args, head, state);
    case 369: return Isqrt(call, args, head);
    case 368:
      if (ArgCount(args) != 1) RaiseArgumentCountError(head, 1, 1, (int64_t)ArgCount(args));
      return Name(IsIntegerNode(Arg(args, 1)) ? "true" : "false");
    case 343: return Factorial(args, head, state);
    default: return GmpIsprime(args, head);
  }
}
