// Power simplification: a POWER keeps only a symbolic exponent; a numeric one
// makes it the one-pair PROD that the product simplifier finishes. Numeric
// bases, infinities, undefined values and zero exponents are settled first.
#include <atomic>

#include "eval/errors.h"
#include "simplify/sum_power_internal.h"
#include "store/shared_copy.h"

using namespace sumpower;

static const char kMsgNullExponent[] = "power with NULL exponent";
static const char kMsgNullMantissa[] = "power with NULL mantissa";
static const char kMsgNonAlgebraicBase[] = "non-algebraic base in a power: %1";
static const char kMsgNonAlgebraicExponent[] = "non-algebraic exponent: %1";

static inline DAG One() { return ImmediateInt(1); }
static inline bool IsNull(DAG x) { return IsType(x, EXPSEQ) && DagLength(x) == 1; }
static inline bool InsideProcedureBody(_ThreadLocalData *state) {
  return state->ProcedureContext != nullptr && !state->InsideSet;
}

// The node, unshared and ours, becomes the one-pair PROD (base, exponent).
static DAG RetypeAsProduct(DAG power, Word mode, _ThreadLocalData *state) {
  power[0] = (power[0] & ~kTypeMask) | DagTypeBits(PROD);
  return Simplify(power, mode, state);
}

// The imaginary unit, by form: a copy made before the shared one was entered
// in the table reads the same.
static bool IsImaginaryUnit(DAG x) {
  return x == ImaginaryUnit || (IsType(x, COMPLEX) && DagLength(x) == 2 && DagOp(x, 1) == One());
}

// An exponent n/2.
static bool IsHalfInteger(DAG e) { return IsType(e, RATIONAL) && DagOp(e, 2) == ImmediateInt(2); }

// 1, or the float one of a float zero exponent's kind.
static DAG OneOfKind(DAG e) {
  if (IsType(e, HFLOAT)) return HardFloatOne;
  if (IsType(e, FLOAT)) return SoftFloatOne;
  return One();
}

static DAG Signal(int kind, DAG base, DAG exponent, DAG fallback) {
  return SignalNumericEvent(kind, SumPowerName(kSpNamePower), base, exponent, fallback, 0);
}

static bool IsFloatPositiveZero(DAG x) {
  return x == SoftFloatZero || x == HardFloatZero ||
         (IsFloatZero(x) && (IsType(x, FLOAT) ? DagOp(x, 1) == ImmediateInt(0) : !std::signbit(HFloatDouble(x))));
}

// An infinite or undefined base under an exponent n/2 (the table of the
// product simplifier's one-factor powers), or null when none applies.
static DAG HalfPowerOfSpecialBase(DAG b, DAG e, _ThreadLocalData *state) {
  if (!IsHalfInteger(e)) return nullptr;
  if (IsInfinite(b)) {
    DAG residue = ModInteger(DagOp(e, 1), ImmediateInt(4), true);
    bool plus = residue == One();
    if (b == SoftFloatInfinity || (IsType(b, HFLOAT) && HFloatDouble(b) == HUGE_VAL)) return b;
    if (IsType(b, COMPLEX) && DagLength(b) >= 3 && IsZeroValue(DagOp(b, 2))) {
      DAG re = DagOp(b, 1);
      if (re == SoftFloatInfinity || (IsType(re, HFLOAT) && HFloatDouble(re) == HUGE_VAL)) return b;
      DAG f = IsFloatPositiveZero(DagOp(b, 2)) ? SoftFloatInfinity : SoftFloatNegInfinity;
      if (plus) return new3(DagTypeBits(COMPLEX), SoftFloatZero, f);
      return new3(DagTypeBits(COMPLEX), SoftFloatNegZero, NegateNumber(f));
    }
    if (IsType(b, COMPLEX)) return new3(DagTypeBits(COMPLEX), SoftFloatInfinity, SoftFloatInfinity);
    DAG fallback = new2(DagTypeBits(COMPLEX), plus ? SoftFloatInfinity : SoftFloatNegInfinity);
    return Signal(kNumericRealToComplex, b, e, fallback);
  }
  if (IsUndefinedValue(b)) {
    if (!IsType(b, COMPLEX)) return Signal(kNumericRealToComplex, b, e, new3(DagTypeBits(COMPLEX), b, b));
    DAG re = DagOp(b, 1);
    DAG u = (DagLength(b) >= 3 && IsUndefinedValue(re)) ? re : DagOp(b, DagLength(b) - 1);
    return new3(DagTypeBits(COMPLEX), u, u);
  }
  return nullptr;
}

static bool IsInvalidBaseType(DagTypeId t) {
  if (t == 0) return true;  // no type
  switch (t) {
    case STRING: case SDPOLY: case EQUATION: case INEQUAT: case LESSEQ:
    case LESSTHAN: case AND: case NOT: case OR: case XOR: case IMPLIES: case READ: case SAVE:
    case STATSEQ: case STOP: case ERROR:
      return true;
    default:
      return t >= RETURN;
  }
}

// A result of the power rules that is not the POWER itself: the product
// simplifier's or the table's answers come back shared; a freshly built
// value (an event default, a mode-0 power of zero) is simplified first.
static DAG FinishValue(DAG x, Word mode, _ThreadLocalData *state) {
  if (!IsNode(x) || IsSimplified(x)) return x;
  return Simplify(x, mode, state);
}

DAG SimplifyPower(DAG power, Word mode, _ThreadLocalData *state) {
  // 1. Base, then exponent.
  DagOp(power, 1) = Simplify(DagOp(power, 1), mode, state);
  DagOp(power, 2) = Simplify(DagOp(power, 2), mode, state);

  // 2. A rebound `^`.
  if (state->SimplifierScope) {
    DAG name = SumPowerName(kSpNamePower);
    DAG f = MapBoundName(name, state);
    if (f != nullptr && f != name) return Simplify(CallOf2(f, DagOp(power, 1), DagOp(power, 2)), mode, state);
  }

  // 3. NULL operands.
  if (IsNull(DagOp(power, 2))) KernelException(kMsgNullExponent);
  if (IsNull(DagOp(power, 1))) KernelException(kMsgNullMantissa);

  // 4. I^r = (-1)^(r/2).
  if (IsImaginaryUnit(DagOp(power, 1)) && IsRealNumber(DagOp(power, 2))) {
    DagOp(power, 1) = ImmediateInt(-1);
    DagOp(power, 2) = Simplify(MultiplyNumbers(DagOp(power, 2), RationalOneHalf, state), mode, state);
  }

  // 5. Numeric shortcuts, deferred inside a procedure body.
  if (!InsideProcedureBody(state)) {
    DAG b = DagOp(power, 1), e = DagOp(power, 2);
    if (IsExtendedNumber(b) && IsFloatLike(e)) return FinishValue(EvalfPower(b, e), mode, state);
    if (IsFloatLike(b) && IsExtendedNumber(e)) {
      bool wordInteger = IsIntegerValue(e) && FitIntoWord(e);
      bool halfKept = IsHalfInteger(e) && b != SoftFloatNegInfinity &&
                      !(IsType(b, HFLOAT) && HFloatDouble(b) == -HUGE_VAL);
      if (!wordInteger && !halfKept) return FinishValue(EvalfPower(b, e), mode, state);
    }
    if ((IsInfinite(b) || IsInfinite(e) || IsUndefinedValue(b) || IsUndefinedValue(e)) && !IsFloatLike(b)) {
      DAG r = PowerSpecialValues(power, 1, mode);
      if (!IsType(r, POWER)) return FinishValue(r, mode, state);
      power = r;
    }
    b = DagOp(power, 1);
    e = DagOp(power, 2);
    if (DAG r = HalfPowerOfSpecialBase(b, e, state)) return FinishValue(r, mode, state);
    FloatInfinitiesInOperands(power, state);
  } else {
    power[0] |= kCopyBeforeSimplifyBit;
  }

  // 6. By the base.
  DAG b = DagOp(power, 1), e = DagOp(power, 2);
  DagTypeId baseType = TypeOf(b);
  if (IsInvalidBaseType(baseType)) KernelException(kMsgNonAlgebraicBase, b);
  switch (baseType) {
    case COMPLEX:
      if (InsideProcedureBody(state)) {
        DAG value = nullptr;
        if (IsFloat(DagOp(b, 1)) || (DagLength(b) == 2 && IsFloat(DagOp(b, 1)))) {
          bool finite = !IsInfinite(b) && !IsUndefinedValue(b);
          if (IsImmediate(e) && finite) value = Simplify(PowerComplexFloatInt(b, e, state), mode, state);
          else if (IsRealNumber(e) || IsType(e, COMPLEX) || !finite) value = EvalfPower(b, e);
        } else if (IsFloatLike(e)) {
          value = EvalfPower(b, e);
        }
        if (value != nullptr) {
          DagOp(power, 1) = value;
          DagOp(power, 2) = One();
          return RetypeAsProduct(power, mode, state);
        }
      }
      break;
    case NAME:
      if (b == InfinityName()) {
        if (IsZeroValue(e)) return FinishValue(Signal(kNumericInvalidOperation, b, e, OneOfKind(e)), mode, state);
        if (IsNegativeNumber(e)) {
          if (IsType(e, FLOAT)) return SoftFloatZero;
          if (IsType(e, HFLOAT)) return HardFloatZero;
          return ImmediateInt(0);
        }
      } else if (b == SumPowerName(kSpNameFAIL)) {
        return b;
      } else {
        if (IsZeroValue(e)) return OneOfKind(e);
        if (b == UndefinedName() && IsType(e, RATIONAL)) {
          DAG cu = Simplify(new3(DagTypeBits(COMPLEX), UndefinedName(), UndefinedName()), 1, state);
          return FinishValue(Signal(kNumericRealToComplex, b, e, cu), mode, state);
        }
      }
      break;
    case SUM:
      if (IsZeroValue(e)) {
        if (IsMinusInfinity(b)) return FinishValue(Signal(kNumericInvalidOperation, b, e, OneOfKind(e)), mode, state);
        return OneOfKind(e);
      }
      break;
    default:
      break;
  }

  // 7. By the exponent.
  DAG result = power;
  switch (TypeOf(e)) {
    case INTNEG: case INTPOS: case RATIONAL:
      if (IsExactRational(b)) result = PowerSpecialValues(power, 1, mode);
      [[fallthrough]];
    case FLOAT: case HFLOAT:
      if (!IsType(result, POWER)) return FinishValue(result, mode, state);
      if (IsSimplified(result)) return result;
      if (InsideProcedureBody(state) && (IsFloat(b) || IsFloat(e))) return result;
      return RetypeAsProduct(result, mode, state);
    case COMPLEX: case PROD: case SUM: case POLY:
      if (!IsFloat(b)) result = PowerSpecialValues(power, 1, mode);
      if (result == power && InsideProcedureBody(state) &&
          ((IsExtendedNumber(b) && IsFloatLike(e) && IsType(e, COMPLEX)) || (IsFloat(b) && IsType(e, COMPLEX)))) {
        DagOp(power, 1) = EvalfPower(b, e);
        DagOp(power, 2) = One();
        return RetypeAsProduct(power, mode, state);
      }
      break;
    case NAME:
      if (e == SumPowerName(kSpNameFAIL)) return e;
      [[fallthrough]];
    case MEMBER: case TABLEREF: case DCOLON: case CATENATE: case POWER: case SERIES: case FUNCTION:
    case UNEVAL: case LOCAL: case PARAM: case LEXICAL:
      result = PowerSpecialValues(power, 1, mode);
      break;
    case EXPSEQ: case LIST: case RANGE: case SET: case TABLE: case ASSIGN: case FOR: case IF: case TRY:
      break;
    default:
      KernelException(kMsgNonAlgebraicExponent, e);
  }

  // 8. Finish.
  if (!IsNode(result) || IsSimplified(result)) return result;
  if (!IsType(result, POWER)) return FinishValue(result, mode, state);
  for (Word i = 1; i <= 2; i++) {
    DAG x = DagOp(result, i);
    if (IsNode(x) && !IsSimplified(x)) return result;
  }
  bool mutableInside = false;
  for (Word i = 1; i <= 2; i++) {
    DAG x = DagOp(result, i);
    if (IsNode(x) && (x[0] & kContainsMutableBit)) mutableInside = true;
  }
  return EnterSharedCopy(result, kSimplifiedBit | (mutableInside ? kContainsMutableBit : 0), 0);
}
