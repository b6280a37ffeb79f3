// Function calls: the name and arguments simplified and the call made shared;
// the numeric constructors Integer, Fraction, Complex, Float, SFloat and
// HFloat evaluated at simplification time; ASSERT, if and ifelse with literal
// conditions folded; stray _global and _export refused; and calls of
// procedures with the `inline` option expanded.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include "builtins/builtins.h"
#include "eval/eval.h"
#include "eval/errors.h"
#include "hfloat/hfloat.h"
#include "interface/hostapi.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"
#include "simplify/sum_power_internal.h"
#include "sort/sort.h"
#include "store/shared_copy.h"

thread_local int SuppressInlining = 0;

using sumpower::IsMinusInfinity;
using sumpower::IsZeroValue;

namespace {

const char kMsgNoName[] = "function has no name\n";
const char kMsgIntegerCount[] = "wrong number of arguments for Integer constructor";
const char kMsgIntegerArgument[] = "invalid argument for Integer constructor";
const char kMsgFractionCount[] = "wrong number of arguments for Fraction constructor";
const char kMsgFractionArgument[] = "invalid argument for Fraction constructor";
const char kMsgComplexCount[] = "wrong number of arguments for Complex constructor";
const char kMsgComplexArgument[] = "invalid argument for Complex constructor";
const char kMsgComplexArguments[] = "invalid arguments for Complex constructor";
const char kMsgFloatCount[] = "wrong number of arguments for %1 constructor";
const char kMsgFloatArgument[] = "invalid argument for %1 constructor";
const char kMsgFloatArguments[] = "invalid arguments for %1 constructor";
const char kMsgHFloatBase[] =
    "invalid input: 3rd argument for %1 constructor must be either 2 or 10 indicating the base of the exponent";
const char kMsgGlobalOutside[] = "global declaration unexpected outside procedure or module";
const char kMsgExportOutside[] = "export declaration unexpected outside module";
const char kMsgInlineArity[] = "inline procedure `%1` called with wrong number of arguments; not inlined";
const char kMsgInlineRecursive[] = "recursive expansion of inline procedure `%1`";

struct CallNames {
  DAG Integer, Fraction, Complex, Float, SFloat, HFloat, factorial, bang, tilde, callOperator, ASSERT, ifName,
      ifelse, global, exportName, evalf, trueName, falseName, envConvertTo1D;
};
CallNames TheCallNames;
KOVRA_STATIC_ROOT(TheCallNames);

const CallNames &Names() {
  static const char *const kTexts[] = {
      "Integer", "Fraction", "Complex", "Float", "SFloat", "HFloat", "factorial", "!", "~", "?()",
      "ASSERT", "if", "ifelse", "_global", "_export", "evalf", "true", "false", "_EnvConvertTo1D",
  };
  return StaticNames(TheCallNames, kTexts);
}

// ---------------------------------------------------------------------------
// Argument classes
// ---------------------------------------------------------------------------

inline bool IsReference(DagTypeId t) { return t == LOCAL || t == PARAM || t == LEXICAL; }

bool IsAlgebraic(DAG x) {
  if (!IsNode(x)) return true;
  DagTypeId t = HeaderType(x[0]);
  return (t >= INTNEG && t <= UNEVAL && t != STRING) || IsReference(t);
}
bool IsSpecialConstant(DAG x) { return x == InfinityName() || x == UndefinedName() || IsMinusInfinity(x); }
// Rejected by the one-argument constructors: a STRING, or a node above
// UNEVAL that is no frame reference.
bool IsForeignToConstructors(DAG x) {
  if (!IsNode(x)) return false;
  DagTypeId t = HeaderType(x[0]);
  return t == STRING || (t > UNEVAL && !IsReference(t));
}
bool IsSymbolic(DAG x, DagTypeId from = COMPLEX) {
  return IsNode(x) && HeaderType(x[0]) >= from && !IsSpecialConstant(x);
}
bool IsInteger(DAG x) { return !IsNode(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }
bool IsZero(DAG x) { return IsZeroValue(x); }
bool IsInfinite2(DAG x) { return x == InfinityName() || IsMinusInfinity(x); }
int SignOf(DAG x) {
  if (IsZero(x)) return 0;
  return IsNegativeNumber(x) ? -1 : 1;
}

bool IsNumberLikeImpl(DAG m) {
  if (!IsNode(m)) return true;
  DagTypeId t = HeaderType(m[0]);
  return t <= HFLOAT || IsInfinite2(m);
}

DAG Resimplified(DAG x, Word mode, _ThreadLocalData *state) { return Simplify(x, mode, state); }
DAG Complex2(DAG re, DAG im) { return new3(DagTypeBits(COMPLEX), re, im); }
DAG Complex1(DAG im) { return new2(DagTypeBits(COMPLEX), im); }
DAG Call1(DAG f, DAG a) { return newFUNCTION(f, new2(DagTypeBits(EXPSEQ), a)); }
DAG Call2(DAG f, DAG a, DAG b) { return newFUNCTION(f, new3(DagTypeBits(EXPSEQ), a, b)); }
DAG Call3(DAG f, DAG a, DAG b, DAG c) { return newFUNCTION(f, new4(DagTypeBits(EXPSEQ), a, b, c)); }

DAG FloatInfinity(int sign, _ThreadLocalData *state) {
  return Simplify(newFLOAT(ImmediateInt(sign), InfinityName()), 1, state);
}
DAG FloatUndefined(_ThreadLocalData *state) { return Simplify(newFLOAT(ImmediateInt(1), UndefinedName()), 1, state); }
DAG FloatZero(bool negative, _ThreadLocalData *state) {
  return Simplify(newFLOAT(negative ? (DAG)kNegativeZeroWord : ImmediateInt(0), ImmediateInt(0)), 1, state);
}
bool IsNegativeZeroFloat(DAG x) {
  if (IsType(x, FLOAT)) return (Word)DagOp(x, 1) == kNegativeZeroWord;
  return IsType(x, HFLOAT) && HFloatValue(x) == 0.0 && std::signbit(HFloatValue(x));
}

// ---------------------------------------------------------------------------
// Constructors
// ---------------------------------------------------------------------------

struct Call {
  DAG f, name, args;
  Word count;
  Word mode;
  _ThreadLocalData *state;
  DAG Arg(Word i) const { return DagOp(args, i); }
};

// The value of a constructor, or null to keep the call.
DAG IntegerConstructor(const Call &c) {
  if (c.count != 1) KernelException(kMsgIntegerCount);
  DAG x = c.Arg(1);
  if (IsInteger(x) || x == InfinityName() || x == UndefinedName()) return x;
  if (IsType(x, COMPLEX) && IsInteger(DagOp(x, 1))) return x;
  if (IsForeignToConstructors(x)) KernelException(kMsgIntegerArgument);
  return nullptr;
}

DAG FractionConstructor(const Call &c) {
  const CallNames &n = Names();
  _ThreadLocalData *state = c.state;
  if (c.count == 1) {
    DAG x = c.Arg(1);
    if (IsInteger(x) || IsType(x, RATIONAL) || x == InfinityName() || x == UndefinedName()) return x;
    if (IsType(x, COMPLEX)) {
      if (DagLength(x) == 2) return Resimplified(Complex1(Call1(n.Fraction, DagOp(x, 1))), c.mode, state);
      return Resimplified(Complex2(Call1(n.Fraction, DagOp(x, 1)), Call1(n.Fraction, DagOp(x, 2))), c.mode, state);
    }
    if (IsType(x, FLOAT) || IsType(x, HFLOAT) || IsForeignToConstructors(x)) KernelException(kMsgFractionArgument);
    return nullptr;
  }
  if (c.count != 2) KernelException(kMsgFractionCount);
  DAG num = c.Arg(1), den = c.Arg(2);
  if (IsType(num, FLOAT) || IsType(den, FLOAT) || IsType(den, COMPLEX) || !IsAlgebraic(num) || !IsAlgebraic(den))
    KernelException(kMsgFractionArgument);
  if (IsType(num, COMPLEX)) {
    if (DagLength(num) == 2) return Resimplified(Complex1(Call2(n.Fraction, DagOp(num, 1), den)), c.mode, state);
    return Resimplified(Complex2(Call2(n.Fraction, DagOp(num, 1), den), Call2(n.Fraction, DagOp(num, 2), den)),
                        c.mode, state);
  }
  if (IsSymbolic(num, FLOAT) || IsSymbolic(den, FLOAT)) return nullptr;
  if (IsInteger(num) && IsInteger(den) && !IsZero(den)) {
    DAG sum = new3(DagTypeBits(SUM), new3(DagTypeBits(PROD), den, ImmediateInt(-1)), num);
    return Resimplified(sum, c.mode, state);
  }
  if (num == UndefinedName() || den == UndefinedName()) return UndefinedName();
  if (IsZero(num) && IsZero(den))
    return SignalNumericEvent(kNumericInvalidOperation, "Fraction", new3(DagTypeBits(EXPSEQ), num, den),
                              UndefinedName(), state);
  if (IsInfinite2(num) || IsInfinite2(den)) {
    if (IsInfinite2(num) && IsInfinite2(den))
      return SignalNumericEvent(kNumericInvalidOperation, "Fraction", new3(DagTypeBits(EXPSEQ), num, den),
                                UndefinedName(), state);
    if (IsInfinite2(num) && IsZero(den))
      return SignalNumericEvent(kNumericDivisionByZero, "Fraction", new3(DagTypeBits(EXPSEQ), num, den), num, state);
    if (IsInfinite2(den)) return ImmediateInt(0);
    int s = SignOf(den) * (num == InfinityName() ? 1 : -1);
    return s > 0 ? InfinityName() : NegativeInfinity;
  }
  if ((IsInteger(num) || IsType(num, RATIONAL)) && (IsInteger(den) || IsType(den, RATIONAL)) && !IsZero(den)) {
    DAG a = IsType(num, RATIONAL) ? DagOp(num, 1) : num, b = IsType(num, RATIONAL) ? DagOp(num, 2) : ImmediateInt(1);
    DAG e = IsType(den, RATIONAL) ? DagOp(den, 1) : den, f = IsType(den, RATIONAL) ? DagOp(den, 2) : ImmediateInt(1);
    DAG be = new5(DagTypeBits(PROD), b, ImmediateInt(1), e, ImmediateInt(1));
    DAG af = Simplify(new5(DagTypeBits(PROD), a, ImmediateInt(1), f, ImmediateInt(1)), 1, state);
    return Resimplified(new3(DagTypeBits(SUM), new3(DagTypeBits(PROD), be, ImmediateInt(-1)), af), c.mode, state);
  }
  if (IsZero(den) && !IsZero(num))
    return SignalNumericEvent(kNumericDivisionByZero, "Fraction", new3(DagTypeBits(EXPSEQ), num, den), InfinityName(),
                              state);
  return nullptr;
}

DAG ComplexConstructor(const Call &c) {
  _ThreadLocalData *state = c.state;
  if (c.count == 2) {
    DAG re = c.Arg(1), im = c.Arg(2);
    bool reFloat = IsType(re, FLOAT) || IsType(re, HFLOAT), imFloat = IsType(im, FLOAT) || IsType(im, HFLOAT);
    if (reFloat && IsInteger(im)) {
      DAG f = EvalFloat(im);
      if (IsType(re, HFLOAT) && IsType(f, FLOAT)) f = GetFloatDouble(f);
      return Resimplified(Complex2(re, f), c.mode, state);
    }
    if (IsInteger(re) && imFloat) {
      DAG f = EvalFloat(re);
      if (IsType(im, HFLOAT) && IsType(f, FLOAT)) f = GetFloatDouble(f);
      return Resimplified(Complex2(f, im), c.mode, state);
    }
    if (IsSymbolic(re) || IsSymbolic(im)) {
      if (!IsAlgebraic(re) || !IsAlgebraic(im) || IsType(re, COMPLEX) || IsType(im, COMPLEX))
        KernelException(kMsgComplexArguments);
      return nullptr;
    }
    if (IsZero(im) && !IsNode(im)) return re;
    if (IsZero(re) && !IsNode(re)) return Resimplified(Complex1(im), c.mode, state);
    return Resimplified(Complex2(re, im), c.mode, state);
  }
  if (c.count == 1) {
    DAG x = c.Arg(1);
    if (IsType(x, COMPLEX)) return x;
    if (IsSymbolic(x)) {
      if (!IsAlgebraic(x)) KernelException(kMsgComplexArgument);
      return nullptr;
    }
    if (IsZero(x) && !IsNode(x)) return ImmediateInt(0);
    return Resimplified(Complex1(x), c.mode, state);
  }
  KernelException(kMsgComplexCount);
}

bool IsHFloatArgumentValid(DAG m, DAG e) {
  bool mOk = !IsNode(m) || (IsAlgebraic(m) && !IsType(m, RATIONAL));
  bool eOk = !IsNode(e) || (IsAlgebraic(e) && !IsType(e, FLOAT) && !IsType(e, HFLOAT) && !IsType(e, RATIONAL) &&
                            !IsType(e, COMPLEX));
  return mOk && eOk;
}

// The software-float constructors Float and SFloat.
DAG SoftwareFloatResult(DAG f, bool sfloat, _ThreadLocalData *state) {
  f = Simplify(f, 1, state);
  // A thread that has never run the procedure simplifier has no slot at all.
  DAG *slot = ProcedureSimplifierSlot(state);
  bool inProcedureSimplifier = state->ProcedureContext != nullptr || (slot != nullptr && IsType(*slot, PROC));
  if (sfloat && !inProcedureSimplifier) return ConvertFloatToHfloatIfSafe(f);
  return f;
}

DAG FloatConstructor(const Call &c, bool sfloat) {
  _ThreadLocalData *state = c.state;
  DAG name = c.name;
  if (c.count == 1) {
    DAG x = c.Arg(1);
    if (!IsAlgebraic(x) || IsType(x, RATIONAL)) KernelException(kMsgFloatArgument, name);
    if (IsType(x, COMPLEX)) {
      DAG re = DagLength(x) == 3 ? DagOp(x, 1) : ImmediateInt(0);
      return Resimplified(Complex2(Call1(name, re), Call1(name, DagOp(x, DagLength(x) - 1))), c.mode, state);
    }
    if (IsType(x, FLOAT)) return sfloat ? SoftwareFloatResult(x, true, state) : x;
    if (IsType(x, HFLOAT)) {
      if (!sfloat) return x;
      if (KernelOptions.hfloat && UseHardwareFloatsInEffect(state)) return x;
      return Simplify(HardwareToSoftwareFloat(HFloatValue(x)), 1, state);
    }
    if (x == InfinityName()) return FloatInfinity(1, state);
    if (IsMinusInfinity(x)) return FloatInfinity(-1, state);
    if (x == UndefinedName()) return FloatUndefined(state);
    if (IsNode(x) && !IsInteger(x)) return nullptr;
    return SoftwareFloatResult(newFLOAT(x, ImmediateInt(0)), sfloat, state);
  }
  if (c.count != 2) KernelException(kMsgFloatCount, name);
  DAG m = c.Arg(1), e = c.Arg(2);
  if (!IsHFloatArgumentValid(m, e)) KernelException(kMsgFloatArguments, name);
  // With a mantissa and an exponent a COMPLEX is no symbol: it is split below.
  if (IsSymbolic(m, STRING) || IsSymbolic(e, STRING)) return nullptr;
  if (IsInteger(m) && IsInteger(e)) return SoftwareFloatResult(newFLOAT(m, e), sfloat, state);
  if (m == UndefinedName()) return FloatUndefined(state);
  if (IsUndefinedNumber(m) && !IsType(m, COMPLEX)) return m;
  if (e == UndefinedName()) {
    DAG mm = IsType(m, FLOAT) ? DagOp(m, 1) : m;
    if (IsZero(mm) && !IsNode(mm)) mm = ImmediateInt(1);
    if (IsInteger(mm) || IsInfinite2(mm)) return Simplify(newFLOAT(mm, UndefinedName()), 1, state);
  }
  if (IsInteger(e)) {
    DAG mm = m;
    if (IsType(mm, HFLOAT) && HFloatValue(mm) != 0.0) mm = HardwareToSoftwareFloat(HFloatValue(mm));
    if (IsType(mm, FLOAT) && !IsZeroWord(DagOp(mm, 1)) && IsInteger(DagOp(mm, 2)))
      return SoftwareFloatResult(newFLOAT(DagOp(mm, 1), AddNumbers(DagOp(mm, 2), e, state)), sfloat, state);
  }
  if (IsType(m, COMPLEX)) {
    DAG re = DagLength(m) == 3 ? DagOp(m, 1) : ImmediateInt(0);
    return Resimplified(Complex2(Call2(name, re, e), Call2(name, DagOp(m, DagLength(m) - 1), e)), c.mode, state);
  }
  bool mInfinite = IsInfinite2(m) || IsInfinite(m);
  if ((mInfinite && IsMinusInfinity(e)) || (IsZero(m) && e == InfinityName()))
    return SignalNumericEvent(kNumericInvalidOperation, DagText(name), new3(DagTypeBits(EXPSEQ), m, e),
                              FloatUndefined(state), state);
  if (IsNegativeZeroFloat(m) && e != InfinityName()) return FloatZero(true, state);
  if (IsNumberLikeImpl(m) && IsNegativeNumber(m) && IsMinusInfinity(e)) return FloatZero(true, state);
  if (IsZero(m) && e != InfinityName()) return FloatZero(false, state);
  if (IsNumberLikeImpl(m) && SignOf(m) > 0) return IsMinusInfinity(e) ? FloatZero(false, state) : FloatInfinity(1, state);
  if (IsNumberLikeImpl(m) && SignOf(m) < 0 && !IsMinusInfinity(e)) return FloatInfinity(-1, state);
  return nullptr;
}

DAG HFloatOf(double d) { return NewHFloat(d); }

DAG HFloatConstructor(const Call &c) {
  _ThreadLocalData *state = c.state;
  DAG name = c.name;
  bool base2 = false;
  if (c.count == 3) {
    DAG b = c.Arg(3);
    if (b == ImmediateInt(2)) base2 = true;
    else if (b != ImmediateInt(10)) KernelException(kMsgHFloatBase, name);
  }
  if (c.count == 1) {
    DAG x = c.Arg(1);
    if (IsImmediate(x)) return Simplify(HFloatOf((double)ImmediateValue(x)), 1, state);
    if (!IsAlgebraic(x) || IsType(x, RATIONAL)) KernelException(kMsgFloatArgument, name);
    if (IsType(x, COMPLEX)) {
      DAG re = DagLength(x) == 3 ? DagOp(x, 1) : ImmediateInt(0);
      return Resimplified(Complex2(Call1(name, re), Call1(name, DagOp(x, DagLength(x) - 1))), c.mode, state);
    }
    if (IsType(x, FLOAT)) return Simplify(FloatToHFloat(x, nullptr), 1, state);
    if (IsType(x, HFLOAT)) return x;
    if (x == InfinityName()) return Simplify(HFloatOf(INFINITY), 1, state);
    if (IsMinusInfinity(x)) return Simplify(HFloatOf(-INFINITY), 1, state);
    if (x == UndefinedName()) return Simplify(HFloatOf(NAN), 1, state);
    if (IsInteger(x)) return Simplify(HFloatOf(MantissaExponentToDouble(x, ImmediateInt(0))), 1, state);
    return nullptr;
  }
  if (c.count != 2 && c.count != 3) KernelException(kMsgFloatCount, name);
  DAG m = c.Arg(1), e = c.Arg(2);
  if (!IsHFloatArgumentValid(m, e)) KernelException(kMsgFloatArguments, name);
  // With a mantissa and an exponent a COMPLEX is no symbol: it is split below.
  if (IsSymbolic(m, STRING) || IsSymbolic(e, STRING)) return nullptr;
  if (IsInteger(m) && IsInteger(e))
    return Simplify(HFloatOf(base2 ? MantissaTimesPowerOfTwo(m, e) : MantissaExponentToDouble(m, e)), 1, state);
  if (m == UndefinedName() || e == UndefinedName() || (IsUndefinedNumber(m) && !IsType(m, COMPLEX)))
    return Simplify(HFloatOf(NAN), 1, state);
  if (IsInteger(e) && IsType(m, FLOAT) && !IsZeroWord(DagOp(m, 1)) && IsInteger(DagOp(m, 2))) {
    if (base2) return MultiplyNumbers(m, HFloatOf(MantissaTimesPowerOfTwo(ImmediateInt(1), e)), state);
    return Simplify(HFloatOf(MantissaExponentToDouble(DagOp(m, 1), AddNumbers(DagOp(m, 2), e, state))), 1, state);
  }
  if (IsInteger(e) && IsType(m, HFLOAT) && HFloatValue(m) != 0.0)
    return Simplify(base2 ? Scale2(m, e) : Scale10(m, e), 1, state);
  if (IsType(m, COMPLEX)) {
    DAG re = DagLength(m) == 3 ? DagOp(m, 1) : ImmediateInt(0), im = DagOp(m, DagLength(m) - 1);
    DAG r = base2 ? Call3(name, re, e, ImmediateInt(2)) : Call2(name, re, e);
    DAG i = base2 ? Call3(name, im, e, ImmediateInt(2)) : Call2(name, im, e);
    return Resimplified(Complex2(r, i), c.mode, state);
  }
  bool mInfinite = IsInfinite2(m) || IsInfinite(m);
  if ((mInfinite && IsMinusInfinity(e)) || (IsZero(m) && e == InfinityName()))
    return SignalNumericEvent(kNumericInvalidOperation, DagText(name), new3(DagTypeBits(EXPSEQ), m, e),
                              Simplify(HFloatOf(NAN), 1, state), state);
  if (IsNegativeZeroFloat(m) && e != InfinityName()) return Simplify(HFloatOf(-0.0), 1, state);
  if (IsNumberLikeImpl(m) && IsNegativeNumber(m) && IsMinusInfinity(e)) return Simplify(HFloatOf(-0.0), 1, state);
  if (IsZero(m) && e != InfinityName()) return Simplify(HFloatOf(0.0), 1, state);
  if (IsNumberLikeImpl(m) && SignOf(m) > 0)
    return Simplify(HFloatOf(IsMinusInfinity(e) ? 0.0 : INFINITY), 1, state);
  if (IsNumberLikeImpl(m) && SignOf(m) < 0 && !IsMinusInfinity(e)) return Simplify(HFloatOf(-INFINITY), 1, state);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Inline procedures
// ---------------------------------------------------------------------------

DAG ParameterReference(int64_t i) {
  DAG p = new2(DagTypeBits(PARAM), nullptr);
  p[1] = (Word)i;
  return p;
}

DAG ExpandInline(const Call &c) {
  _ThreadLocalData *state = c.state;
  if (!KernelOptions.inlineOption || SuppressInlining) return nullptr;
  DAG name = c.name;
  if (IsType(name, MEMBER)) name = DagOp(name, 2);
  if (!IsType(name, NAME)) return nullptr;
  DAG p = (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : SharedNameValue(name);
  if (!IsType(p, PROC)) return nullptr;
  DAG options = DagOp(p, 3);
  Word word = IsNode(options) && DagLength(options) > 1 ? options[1] : 0;
  if (((word & 14) >> 1) != 4) return nullptr;
  DAG body = DagOp(p, 5);
  if (IsNode(body) && HeaderType(body[0]) >= ASSIGN) return nullptr;
  CatchFrame *frame = state->currentCatchFrame;
  if (frame != nullptr && frame->activation != nullptr && frame->activation != &state->baseActivation &&
      EvalOneLevel(Names().envConvertTo1D) == Names().trueName)
    return nullptr;
  DAG params = DagOp(p, 1);
  Word nparams = IsType(params, EXPSEQ) ? DagLength(params) - 1 : 0;
  if (nparams != c.count) {
    KernelWarning(2, kMsgInlineArity, name);
    return nullptr;
  }
  DAG equations = newl2(c.count + 4, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= c.count; i++) DagOp(equations, i) = new3(DagTypeBits(EQUATION), ParameterReference((int64_t)i), c.Arg(i));
  DagOp(equations, c.count + 1) = new3(DagTypeBits(EQUATION), ParameterReference(0), ImmediateInt((int64_t)c.count));
  DagOp(equations, c.count + 2) = new3(DagTypeBits(EQUATION), ParameterReference(-1), c.args);
  DagOp(equations, c.count + 3) = new3(DagTypeBits(EQUATION), ParameterReference(-2), name);
  if (HasSubexpr(body, name)) KernelException(kMsgInlineRecursive, name);
  DAG substituted = SubstituteWithList(equations, body, state);
  if (HasSubexpr(substituted, name)) KernelException(kMsgInlineRecursive, name);
  CheckStackDepth(state);
  return SimplifyInScope(substituted, 0, c.mode, state);
}

// ---------------------------------------------------------------------------
// Keeping the call
// ---------------------------------------------------------------------------

DAG KeepCall(DAG call) {
  for (Word i = DagLength(call); i-- > 1;) {
    DAG operand = DagOp(call, i);
    if (!IsNode(operand) || IsSimplified(operand)) continue;
    if (operand[0] & kCopyBeforeSimplifyBit) call[0] |= kCopyBeforeSimplifyBit;
    return call;
  }
  DAG head = DagOp(call, 1), args = DagOp(call, 2);
  bool carries = (IsNode(head) && (head[0] & kContainsMutableBit)) || (IsNode(args) && (args[0] & kContainsMutableBit));
  return EnterSharedCopy(call, kSimplifiedBit | (carries ? kContainsMutableBit : 0), 0);
}

}  // namespace

DAG SimplifyFunction(DAG call, Word mode, _ThreadLocalData *state) {
  const CallNames &n = Names();
  DAG name = DagOp(call, 1);
  if (name == nullptr) KernelException(kMsgNoName);
  DagOp(call, 1) = name = Simplify(name, mode, state);
  bool evalfArguments = name == n.evalf || (IsType(name, TABLEREF) && DagOp(name, 1) == n.evalf);
  if (evalfArguments) state->InsideEvalfArguments = 1;
  DagOp(call, 2) = Simplify(DagOp(call, 2), mode, state);
  if (evalfArguments) state->InsideEvalfArguments = 0;
  if (DagLength(call) == 4 && DagOp(call, 3) != nullptr) DagOp(call, 3) = Simplify(DagOp(call, 3), mode, state);
  DAG args = DagOp(call, 2);
  if (!IsType(args, EXPSEQ)) args = new2(DagTypeBits(EXPSEQ), args);
  if (state->SimplifierScope) {
    DAG p = MapBoundName(n.callOperator, state);
    if (p != nullptr) {
      DAG inner = Simplify(new3(DagTypeBits(EXPSEQ), name, new2(DagTypeBits(LIST), args)), mode, state);
      Word saved = state->SimplifierScope;
      state->SimplifierScope = 0;
      struct Restore {
        _ThreadLocalData *s;
        Word v;
        ~Restore() { s->SimplifierScope = v; }
      } restore{state, saved};
      return Simplify(newFUNCTION(p, inner), mode, state);
    }
  }
  Call c{call, name, args, DagLength(args) - 1, mode, state};
  if (!IsType(name, NAME) && !IsType(name, TABLEREF)) {
    if (DAG r = ExpandInline(c)) return r;
    return KeepCall(call);
  }
  DAG r = nullptr;
  // A constructor that keeps the call is not expanded inline either.
  bool constructor = name == n.Integer || name == n.Fraction || name == n.Complex || name == n.Float ||
                     name == n.SFloat || name == n.HFloat || name == n.factorial;
  if (name == n.factorial) {
    if (state->SimplifierScope)
      if (DAG p = MapBoundName(n.bang, state)) return Simplify(newFUNCTION(p, args), mode, state);
  } else if (name == n.Integer) {
    r = IntegerConstructor(c);
  } else if (name == n.Fraction) {
    r = FractionConstructor(c);
  } else if (name == n.Complex) {
    r = ComplexConstructor(c);
  } else if (name == n.Float || name == n.SFloat) {
    r = FloatConstructor(c, name == n.SFloat);
  } else if (name == n.HFloat || (IsType(name, TABLEREF) && DagOp(name, 1) == n.Float &&
                                  DagLength(DagOp(name, 2)) == 2 && DagOp(DagOp(name, 2), 1) == ImmediateInt(8))) {
    r = HFloatConstructor(c);
  } else if (IsType(name, TABLEREF) && DagOp(name, 1) == n.tilde && state->SimplifierScope) {
    DAG indices = DagOp(name, 2);
    DAG copy = nullptr;
    for (Word i = 1; IsType(indices, EXPSEQ) && i < DagLength(indices); i++) {
      DAG b = IsType(DagOp(indices, i), NAME) ? MapBoundName(DagOp(indices, i), state) : nullptr;
      if (b == nullptr) continue;
      if (copy == nullptr) copy = ShallowCopyDag(indices);
      DagOp(copy, i) = b;
    }
    if (copy != nullptr) DagOp(call, 1) = name = SimplifyInScope(new3(DagTypeBits(TABLEREF), n.tilde, copy), 0, mode, state);
  } else if (name == n.ASSERT) {
    if (c.count >= 1 && c.Arg(1) == n.trueName) return EmptyExpseq;
  } else if (name == n.ifName || name == n.ifelse) {
    if (name == n.ifelse && c.count != 3) {
    } else if (c.count >= 2 && c.Arg(1) == n.trueName) {
      return c.Arg(2);
    } else if (c.count >= 3 && c.Arg(1) == n.falseName) {
      return c.Arg(3);
    }
  } else if (name == n.global) {
    if (c.count >= 1) KernelException(kMsgGlobalOutside);
  } else if (name == n.exportName) {
    if (c.count >= 1) KernelException(kMsgExportOutside);
  }
  if (r != nullptr) return r;
  if (constructor) return KeepCall(call);
  if (DAG inlined = ExpandInline(c)) return inlined;
  return KeepCall(call);
}
