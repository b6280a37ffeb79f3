// evalf of an evaluated expression: numbers become floats at Digits (or
// hardware floats under the kernel option hfloat), structures keep their shape
// with their numeric parts converted, and constants and function calls go to
// the library routines "evalf/constant/<name>" and "evalf/<name>", whose values
// are remembered per Digits in the remember table of the procedure evalf.
#include <string>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/hfloat.h"
#include "interface/hostapi.h"
#include "library/library.h"
#include "modules/modules.h"
#include "numbers/float_evalf.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "rtable/rtable.h"
#include "rtable/rtable_names.h"
#include "simplify/simplify.h"

namespace {

const DAG kZero = ImmediateInt(0);
const DAG kOne = ImmediateInt(1);

bool HFloatOptionInEffect(_ThreadLocalData *state) {
  return KernelOptions.hfloat != 0 && UseHardwareFloatsInEffect(state);
}

// The procedure whose remember table holds evalf's values, or null.
DAG EvalfProcedure() {
  DAG name = naminstall("evalf");
  DAG value = (name[0] & kNameThreadLocalBit) ? GetNameValue(name) : DagOp(name, 1);
  return IsType(value, PROC) ? value : nullptr;
}

// A remembered value re-rounded to the current settings, or null.
DAG Remembered(DAG x, _ThreadLocalData *state) {
  DAG evalf = EvalfProcedure();
  if (evalf == nullptr) return nullptr;
  Word stored = LookupRemember(evalf, x, CurrentDigits(state));
  if (stored == kNotFound) return nullptr;
  DAG v = (DAG)stored;
  if (IsImmediate(v)) return v;
  if (IsType(v, FLOAT) || IsType(v, HFLOAT)) return EvalFloat(v);
  if (IsType(v, COMPLEX) && (IsType(DagOp(v, 1), FLOAT) || IsType(DagOp(v, 1), HFLOAT))) return EvalFloat(v);
  return v;
}

void Remember(DAG x, DAG v, _ThreadLocalData *state) {
  DAG evalf = EvalfProcedure();
  if (evalf != nullptr) AddRemember(evalf, x, v, CurrentDigits(state));
}

bool LibraryRoutineExists(const char *prefix, const char *name) {
  LibraryRoutine routine = nullptr;
  void *data = nullptr;
  if (FindLibraryRoutine(prefix, name, &routine, &data)) return true;
  return LookupLibraryRoutine(prefix, name) != EmptyExpseq;
}

// The library routine prefix + name applied to the arguments, or EmptyExpseq
// when there is no such routine.
DAG CallLibraryRoutineIfAny(const char *prefix, DAG name, DAG args) {
  if (!LibraryRoutineExists(prefix, DagText(name))) return EmptyExpseq;
  return CallLibraryProc(DagText(name), nullptr, prefix, args, "evalf");
}

double IntegerDouble(DAG n) { return IsImmediate(n) ? (double)ImmediateValue(n) : MantissaExponentToDouble(n, kZero); }

bool IsGlobalName(DAG x) { return naminstall(DagText(x)) == x; }

// The operand words [first, end) with the given stride evaluated; a copy only
// when one of them changed.
DAG FloatOperands(DAG x, Word first, Word stride, bool simplify, _ThreadLocalData *state) {
  DAG copy = nullptr;
  Word end = DagLength(x);
  for (Word i = first; i < end; i += stride) {
    DAG before = DagOp(x, i);
    DAG after = EvalFloat(before);
    if (after == before) continue;
    if (copy == nullptr) {
      copy = ShallowCopyDag(x);
      copy[0] &= ~kSimplifiedBit;
    }
    DagOp(copy, i) = after;
  }
  if (copy == nullptr) return x;
  return simplify ? Simplify(copy, 1, state) : copy;
}

DAG Unsimplified(DAG x) {
  DAG copy = ShallowCopyDag(x);
  copy[0] &= ~kSimplifiedBit;
  return copy;
}

// p/q to Digits digits. A nonzero remainder of the guard-digit quotient acts as
// a sticky last digit, so the quotient is correctly rounded in every mode and
// the inexact event is not missed.
DAG FloatRational(DAG x, _ThreadLocalData *state) {
  DAG p = DagOp(x, 1), q = DagOp(x, 2);
  if (HFloatOptionInEffect(state)) return NewHFloat(IntegerDouble(p) / IntegerDouble(q));
  int64_t d = CurrentDigits(state);
  int64_t f = IntegerDecimalLength(p), e = IntegerDecimalLength(q);
  bool watch = GetNumericEventStatus(kNumericInexact) == 0;
  bool inexact = false;
  auto loses = [d](DAG n, int64_t length) {
    if (length <= d) return false;
    DAG r = kZero;
    IntegerQuoRem(n, PowerIntegerByWord(ImmediateInt(10), length - d), &r);
    return !IsZeroWord(r);
  };
  if (watch) inexact = loses(p, f) || loses(q, e);
  int64_t k = d + e - f + 2;
  DAG a = ScaleIntegerByPowerOfTen(p, k);
  DAG remainder = kZero;
  DAG m = IntegerQuoRem(a, q, &remainder);
  int64_t exponent = -k;
  if (!IsZeroWord(remainder)) {
    m = AddIntegers(MultiplyIntegers(m, ImmediateInt(10), nullptr), ImmediateInt(IntegerSign(p)), nullptr);
    exponent -= 1;
  }
  int64_t o = IntegerDecimalLength(m);
  if (watch && !inexact && o > d) inexact = loses(m, o);
  DAG s = ScaleIntegerByPowerOfTen(m, d - o);
  exponent += o - d;
  if (IntegerDecimalLength(s) > d) {
    s = ScaleIntegerByPowerOfTen(s, -1);
    exponent += 1;
  }
  DAG result = newFLOAT(s, Newint(exponent));
  if (inexact && GetNumericEventStatus(kNumericInexact) == 0)
    return SignalNumericEvent(kNumericInexact, naminstall("evalf"), x, nullptr, result, 1);
  return result;
}

DAG FloatName(DAG x, _ThreadLocalData *state) {
  if (x == InfinityName() || x == UndefinedName()) {
    bool infinite = x == InfinityName();
    if (HFloatOptionInEffect(state)) return infinite ? HardFloatInfinity : HardFloatNaN;
    return infinite ? SoftFloatInfinity : SoftFloatUndefined;
  }
  if (DAG v = Remembered(x, state)) return v;
  DAG v = x;
  if (IsGlobalName(x)) {
    v = CallLibraryRoutineIfAny("evalf/constant/", x, EmptyExpseq);
    if (v == EmptyExpseq) v = x;
  }
  if (IsType(v, FUNCTION)) return v;
  Remember(x, v, state);
  return v;
}

bool IsFloatNode(DAG x) { return IsNode(x) && IsType(x, FLOAT); }

DAG FloatProduct(DAG x, _ThreadLocalData *state) {
  DAG copy = nullptr;
  Word end = DagLength(x);
  for (Word i = 1; i + 1 < end; i += 2) {
    DAG factor = DagOp(x, i), exponent = DagOp(x, i + 1);
    DAG value = factor == ImmediateInt(-1) ? factor : EvalFloat(factor);
    DAG newExponent = exponent;
    if (KindOfNumber(value) != kNotNumber && !IsType(exponent, INTPOS) && !IsType(exponent, INTNEG) &&
        !IsImmediate(exponent) && !IsUndefinedNumber(value)) {
      if (IsFloatNode(value) && !IsNegativeNumber(value) && IsType(exponent, RATIONAL) &&
          DagOp(exponent, 2) == ImmediateInt(2) && IsImmediate(DagOp(exponent, 1))) {
        value = PowerEvaluated(SquareRootFloat(value), ImmediateValue(DagOp(exponent, 1)));
      } else {
        value = EvalfPower(value, exponent);
      }
      newExponent = kOne;
    }
    if (value == factor && newExponent == exponent) continue;
    if (copy == nullptr) copy = Unsimplified(x);
    DagOp(copy, i) = value;
    DagOp(copy, i + 1) = newExponent;
  }
  return copy == nullptr ? x : Simplify(copy, 1, state);
}

bool IsImaginaryUnit(DAG x) { return IsType(x, COMPLEX) && DagLength(x) == 2 && DagOp(x, 1) == kOne; }

DAG FloatSum(DAG x, _ThreadLocalData *state) {
  if (IsNegativeInfinitySum(x)) {
    if (HFloatOptionInEffect(state)) return HardFloatNegInfinity;
  }
  DAG copy = nullptr;
  for (Word i = 1; i + 1 < DagLength(x); i += 2) {
    DAG term = DagOp(x, i), coefficient = DagOp(x, i + 1);
    bool unit = IsImaginaryUnit(term);
    DAG t = unit ? term : EvalFloat(term);
    DAG c = (coefficient != kOne || unit) ? EvalFloat(coefficient) : coefficient;
    if (t == term && c == coefficient) continue;
    if (copy == nullptr) copy = Unsimplified(x);
    DagOp(copy, i) = t;
    DagOp(copy, i + 1) = c;
  }
  return copy == nullptr ? x : Simplify(copy, 1, state);
}

// The packed form holds exact coefficients only, so a POLY is evaluated as
// its expanded sum: the sum's terms and coefficients are evaluated and the
// result simplified, never the sum before that (the simplifier would pack it
// straight back into the same POLY). Nothing changed: the POLY itself.
DAG FloatExpandedPoly(DAG x, _ThreadLocalData *state) {
  DAG sum = ExpandPoly(x, 1);
  if (!IsType(sum, SUM)) return EvalFloat(sum);
  DAG v = FloatSum(sum, state);
  return v == sum ? x : v;
}

DAG FloatPoly(DAG x, _ThreadLocalData *state) {
  DAG variables = DagOp(x, 1);
  DAG evaluated = EvalFloat(variables);
  if (evaluated != variables) {
    DAG rebuilt = ReplacePolyVariables(x, evaluated, ImmediateInt(0));
    // The variables' values do not make a POLY: the terms of the expansion
    // evaluate them.
    if (rebuilt == nullptr) return FloatExpandedPoly(x, state);
    rebuilt = Simplify(rebuilt, 1, state);
    if (!IsType(rebuilt, POLY)) return EvalFloat(rebuilt);
    x = rebuilt;
  }
  return FloatExpandedPoly(x, state);
}

DAG FloatSdpoly(DAG x) {
  DAG copy = Unsimplified(x);
  bool changed = false;
  for (Word i = 1; i <= 3 && i < DagLength(x); i++) {
    DAG v = EvalFloat(DagOp(x, i));
    changed |= v != DagOp(x, i);
    DagOp(copy, i) = v;
  }
  DAG first = DagOp(x, 1);
  Word stride = IsType(first, EXPSEQ) ? DagLength(first) - 1 : 1;
  stride += 1;
  for (Word i = 4; i < DagLength(x); i += stride) {
    DAG v = EvalFloat(DagOp(x, i));
    changed |= v != DagOp(x, i);
    DagOp(copy, i) = v;
  }
  return changed ? copy : x;
}

DAG List(DAG sequence) { return new2(DagTypeBits(LIST), sequence); }

bool IsNonNegativeInteger(DAG n) { return (IsImmediate(n) && ImmediateValue(n) >= 0) || IsType(n, INTPOS); }

// @@(g, n) with two operands and n a non-negative integer.
bool IsRepeatedComposition(DAG h) {
  if (!IsType(h, FUNCTION) || DagOp(h, 1) != naminstall("@@")) return false;
  DAG operands = DagOp(h, 2);
  return DagLength(operands) == 3 && IsNonNegativeInteger(DagOp(operands, 2));
}

bool IsDerivativeName(DAG g) {
  DAG d = naminstall("D");
  return g == d || (IsType(g, TABLEREF) && DagOp(g, 1) == d);
}

DAG Sequence(std::initializer_list<DAG> items) {
  DAG s = newl2(1, DagTypeBits(EXPSEQ));
  for (DAG item : items) s = Append2(s, item);
  return s;
}

DAG AppendAll(DAG s, DAG items) {
  if (!IsType(items, EXPSEQ)) return Append2(s, items);
  for (Word i = 1; i < DagLength(items); i++) s = Append2(s, DagOp(items, i));
  return s;
}

DAG FloatFunction(DAG x, _ThreadLocalData *state) {
  DAG h = DagOp(x, 1), args = DagOp(x, 2);
  if (IsRepeatedComposition(h)) {
    DAG operands = DagOp(h, 2);
    DAG s = AppendAll(Sequence({DagOp(operands, 1), DagOp(operands, 2)}), args);
    return CallLibraryProc("@@", nullptr, "evalf/", Simplify(s, 1, state), "evalf");
  }
  if (IsType(h, FUNCTION)) {
    DAG head = DagOp(h, 1);
    if (IsDerivativeName(head)) {
      DAG callee = naminstall("evalf/D");
      if (IsType(head, TABLEREF)) {
        callee = Unsimplified(head);
        DagOp(callee, 1) = naminstall("evalf/D");
      }
      DAG call = newFUNCTION(callee, Sequence({List(DagOp(h, 2)), List(args)}));
      return ApplyFunction(call, false, state);
    }
    if (IsRepeatedComposition(head) && IsDerivativeName(DagOp(DagOp(head, 2), 1))) {
      DAG operands = DagOp(head, 2);
      DAG call = newFUNCTION(naminstall("evalf/@@/D"),
                             Sequence({DagOp(operands, 1), DagOp(operands, 2), List(DagOp(h, 2)), List(args)}));
      return ApplyFunction(call, false, state);
    }
  }
  if (h == naminstall("hypergeom/kernel") && DagLength(args) == 4)
    return HypergeomSeries(DagOp(args, 1), DagOp(args, 2), DagOp(args, 3), nullptr, 0);
  if (DAG v = Remembered(x, state)) return v;
  if (!IsType(h, NAME) && !IsType(h, TABLEREF)) return x;
  DAG base = StripTableRefs(h);
  if (!IsType(base, NAME)) return x;
  DAG v;
  if (IsType(h, NAME)) {
    v = CallLibraryRoutineIfAny("evalf/", h, args);
  } else if (LibraryRoutineExists("evalf/", DagText(base))) {
    // f[i](args) calls `evalf/f`[i](args).
    std::string text = std::string("evalf/") + DagText(base);
    DAG callee = Unsimplified(h);
    DAG inner = callee;
    while (IsType(DagOp(inner, 1), TABLEREF)) {
      DagOp(inner, 1) = Unsimplified(DagOp(inner, 1));
      inner = DagOp(inner, 1);
    }
    DagOp(inner, 1) = naminstall(text.c_str());
    v = CallLibraryProc(nullptr, callee, nullptr, args, "evalf");
  } else {
    v = EmptyExpseq;
  }
  if (v == EmptyExpseq) {
    Remember(x, x, state);
    return x;
  }
  if (IsType(v, FUNCTION)) {
    DAG g = StripTableRefs(DagOp(v, 1));
    if (IsType(g, NAME)) {
      std::string text = std::string("evalf/") + DagText(g);
      if (!Found(FindName(text.c_str()))) Remember(x, v, state);
    }
    return v;
  }
  Remember(x, v, state);
  return v;
}

DAG FloatBoolean(DAG x, _ThreadLocalData *state) {
  DAG copy = FloatOperands(x, 1, 1, false, state);
  if (copy == x) return x;
  return EvalBooleanDefault(Simplify(copy, 1, state), state);
}

// A classic table bucket: a copy whose nonempty values are evaluated (the
// buckets of the other table kinds keep counters among their words).
DAG FloatBucket(DAG x, _ThreadLocalData *state) {
  if (TableKindOf(x) != kClassicTable) return x;
  DAG copy = ShallowCopyDag(x);
  copy[0] |= x[0] & kRawKeysBit;
  for (Word i = 2; i < DagLength(x); i += 2)
    if (copy[i] != 0) copy[i] = (Word)Simplify(EvalFloat((DAG)copy[i]), 1, state);
  return copy;
}

DAG FloatModule(DAG x, _ThreadLocalData *state) {
  if (!IsObjectModuleOfAnyName(x)) return x;
  DAG member = LookupModuleMember(x, naminstall("evalf"));
  if (member == nullptr) return x;
  return CallProcedure1(member, x, state);
}

}  // namespace

DAG EvalFloatTable(DAG table, _ThreadLocalData *state) {
  DAG result = newhashtab(256);
  TableIterator it;
  if (!StartTableIteration(table, &it)) return result;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    DAG value = Simplify(EvalFloat((DAG)pair[1]), 1, state);
    TableInsert(result, pair[0], (Word)value);
  }
  return result;
}

int EvalFloatRtableElement(void *, DAG *slot) {
  _ThreadLocalData *state = CurrentThreadState();
  *slot = Simplify(EvalFloat(Simplify(*slot, 1, state)), 1, state);
  return 1;
}

DAG EvalFloatRtable(DAG rtable, _ThreadLocalData *state) {
  DAG copy = CopyRtableRecord(rtable, 1);
  const RtableNames &names = GetRtableNames();
  bool hardware = HFloatOptionInEffect(state);
  int code = RtableDatatypeCodeOf(rtable);
  bool sfloat = code == RTABLE_DAG && IsSfloatName(RtableDatatypeExpr(rtable));
  DAG expression;
  if (sfloat || code == RTABLE_FLOAT64) {
    code = hardware ? RTABLE_FLOAT64 : RTABLE_DAG;
    expression = hardware ? MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false) : names.sfloat;
  } else if (code == RTABLE_CXDAG || code == RTABLE_COMPLEX) {
    code = hardware ? RTABLE_COMPLEX : RTABLE_CXDAG;
    expression = MakeRtableDatatypeExpr(code, nullptr, false);
  } else {
    code = RTABLE_DAG;
    expression = names.anything;
  }
  SetRtableRingDatatype(copy, code);
  SetRtableRingWord(copy, kRtableDatatypeWord, (Word)expression);
  MapRtableEntries(copy, rtable, EvalFloatRtableElement, nullptr);
  return copy;
}

DAG EvalFloat(DAG x) {
  _ThreadLocalData *state = CurrentThreadState();
  // A structure whose parts are shared is walked once per path, which can be
  // more paths than could ever be finished.
  SafePoint(state);
  if (IsImmediate(x)) {
    if (HFloatOptionInEffect(state)) return NewHFloat((double)ImmediateValue(x));
    return EvalFloat(newFLOAT(x, kZero));
  }
  switch (HeaderType(x[0])) {
    case INTNEG:
    case INTPOS:
      if (HFloatOptionInEffect(state)) return NewHFloat(MantissaExponentToDouble(x, kZero));
      return EvalFloat(newFLOAT(x, kZero));
    case RATIONAL: return FloatRational(x, state);
    case FLOAT: return HFloatOptionInEffect(state) ? GetFloatDouble(x) : RoundFloat(x);
    case HFLOAT:
      if (UseHardwareFloatsInEffect(state) && CurrentDigits(state) >= 10) return x;
      return RoundFloat(HardwareToSoftwareFloat(HFloatValue(x)));
    case COMPLEX: case POWER: case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN: case EXPSEQ: case LIST:
    case RANGE: case SET:
      return FloatOperands(x, 1, 1, true, state);
    case NAME: return FloatName(x, state);
    case DCOLON: return EvalFloat(DagOp(x, 1));
    case PROD: return FloatProduct(x, state);
    case SERIES: {
      DAG copy = FloatOperands(x, 2, 2, false, state);
      DAG first = EvalFloat(DagOp(x, 1));
      if (first == DagOp(x, 1)) return copy;
      if (copy == x) copy = Unsimplified(x);
      DagOp(copy, 1) = first;
      return copy;
    }
    case SUM: return FloatSum(x, state);
    case POLY: return FloatPoly(x, state);
    case SDPOLY: return FloatSdpoly(x);
    case FUNCTION: return FloatFunction(x, state);
    case AND: case NOT: case OR: case XOR: case IMPLIES: return FloatBoolean(x, state);
    case TABLE: {
      if (!IsType(DagOp(x, 3), HASHTAB)) return x;
      DAG copy = Unsimplified(x);
      DagOp(copy, 3) = EvalFloatTable(DagOp(x, 3), state);
      return copy;
    }
    case MODULE: return FloatModule(x, state);
    case HASH: return FloatBucket(x, state);
    case HASHTAB: return EvalFloatTable(x, state);
    case RTABLE: return EvalFloatRtable(x, state);
    default: return x;
  }
}

static DAG ToSoftwareFloat(DAG x) { return IsType(x, HFLOAT) ? HardwareToSoftwareFloat(HFloatValue(x)) : x; }

DAG EvalFloatSoftware(DAG x) {
  DAG v = EvalFloat(x);
  if (IsType(v, HFLOAT)) return ToSoftwareFloat(v);
  if (!IsType(v, COMPLEX)) return v;
  DAG copy = Unsimplified(v);
  for (Word i = 1; i < DagLength(v); i++) DagOp(copy, i) = ToSoftwareFloat(DagOp(v, i));
  return copy;
}
