// Special values of powers on the extended complex plane: base^exponent when
// a zero, a one, an infinity or an undefined value is involved; undefined and
// direction-changing cases signal numeric events for `^`.
#include "builtins/builtins.h"
#include "simplify/sum_power_internal.h"
#include "sort/sort.h"

using namespace sumpower;

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

static inline DAG One() { return ImmediateInt(1); }
static inline DAG Zero() { return ImmediateInt(0); }
static inline bool IsExactZero(DAG x) { return IsImmediate(x) && IsZeroWord(x); }
static inline bool IsComplex2(DAG x) { return IsType(x, COMPLEX) && DagLength(x) >= 3; }
static inline bool IsComplex1(DAG x) { return IsType(x, COMPLEX) && DagLength(x) == 2; }

static bool IsImaginaryUnitValue(DAG x) {
  return x == ImaginaryUnit || (IsComplex1(x) && DagOp(x, 1) == One());
}
static bool IsMinusImaginaryUnit(DAG x) { return IsComplex1(x) && DagOp(x, 1) == ImmediateInt(-1); }
static bool IsOneHalf(DAG x) {
  return x == RationalOneHalf ||
         (IsType(x, RATIONAL) && DagOp(x, 1) == One() && DagOp(x, 2) == ImmediateInt(2));
}

// A COMPLEX one of whose parts is undefined-like.
static bool HasUndefinedPart(DAG x) {
  if (!IsType(x, COMPLEX)) return false;
  for (Word i = 1; i < DagLength(x); i++)
    if (IsUndefinedLike(DagOp(x, i))) return true;
  return false;
}
// Undefined-like, counting a COMPLEX with such a part.
static bool IsUndefinedish(DAG x) { return IsUndefinedLike(x) || HasUndefinedPart(x); }

static bool IsInfiniteValue(DAG x) { return x != nullptr && IsInfinite(x); }

// Finite and defined parts.
static bool IsFiniteDefined(DAG x) { return !IsInfiniteValue(x) && !IsUndefinedish(x); }

// An exact real number, a float, a COMPLEX, or one of infinity, -infinity, undefined.
static bool IsPowerOperandNumber(DAG x) { return IsExtendedNumber(x); }

static DAG RealPart(DAG x) {
  if (IsComplex2(x)) return DagOp(x, 1);
  if (IsComplex1(x)) return Zero();
  return x;
}
static DAG ImaginaryPart(DAG x) {
  if (IsComplex2(x)) return DagOp(x, 2);
  if (IsComplex1(x)) return DagOp(x, 1);
  return Zero();
}

static int CompareWithOne(DAG x) { return CompareNumbers(x, One(), 1); }

// |re|^2 + |im|^2 of a two-part COMPLEX compared with 1.
static int CompareModulusWithOne(DAG z, _ThreadLocalData *state) {
  DAG re = DagOp(z, 1), im = DagOp(z, 2);
  DAG square = AddNumbers(MultiplyNumbers(re, re, state), MultiplyNumbers(im, im, state), state);
  return CompareWithOne(square);
}

// |numerator| <= denominator of a RATIONAL.
static bool IsProperRational(DAG x) {
  return IsType(x, RATIONAL) && CompareIntegerMagnitudes(DagOp(x, 1), DagOp(x, 2)) <= 0;
}

static DAG Signal(int kind, DAG base, DAG exponent, DAG fallback) {
  return SignalNumericEvent(kind, SumPowerName(kSpNamePower), base, exponent, fallback, 0);
}

// CU when b or e is a COMPLEX, else the real-to-complex event with that default.
static DAG ComplexOrEvent(DAG b, DAG e, DAG fallback) {
  if (IsType(b, COMPLEX) || IsType(e, COMPLEX)) return fallback;
  return Signal(kNumericRealToComplex, b, e, fallback);
}

// ---------------------------------------------------------------------------
// The classification of log b as m + p*I (step 10)
// ---------------------------------------------------------------------------

static DAG SizeClassOfLog(DAG b, _ThreadLocalData *state) {
  if (IsZeroValue(b)) return NegativeInfinity;
  if (IsInfiniteValue(b)) return InfinityName();
  if (HasUndefinedPart(b)) return b;
  if (IsUndefinedLike(b)) return new3(DagTypeBits(COMPLEX), b, b);
  if (b == One() || b == ImmediateInt(-1) || IsImaginaryUnitValue(b) || IsMinusImaginaryUnit(b))
    return Zero();
  if (IsComplex2(b)) {
    int modulus = CompareModulusWithOne(b, state);
    if (modulus == 0) return Zero();
    if (modulus < 0 && CompareWithOne(AbsNumber(DagOp(b, 1))) < 0) return ImmediateInt(-1);
    return One();
  }
  if (IsComplex1(b)) return CompareWithOne(AbsNumber(DagOp(b, 1))) < 0 ? ImmediateInt(-1) : One();
  return CompareWithOne(AbsNumber(b)) < 0 ? ImmediateInt(-1) : One();
}

static DAG PhaseClassOfLog(DAG b) {
  if (HasUndefinedPart(b)) {
    DAG re = RealPart(b);
    bool nonPositive = IsZeroValue(re) || IsNegativeNumber(re);
    return nonPositive ? SumPowerName(kSpNameBddUndefined) : UndefinedName();
  }
  if (IsType(b, COMPLEX)) {
    if (IsComplex2(b) && IsInfiniteValue(DagOp(b, 1)) && IsInfiniteValue(DagOp(b, 2))) return UndefinedName();
    return CopySign(One(), ImaginaryPart(b));
  }
  if (IsUndefinedLike(b)) return UndefinedName();
  return IsNegativeNumber(b) ? One() : Zero();
}

static bool Contains(DAG x, DAG part) {
  if (x == part) return true;
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case NAME: case STRING: case INTPOS: case INTNEG: case HFLOAT: return false;
    default: break;
  }
  for (Word i = 1; i < DagLength(x); i++)
    if (Contains(DagOp(x, i), part)) return true;
  return false;
}

static DAG ClassifiedPower(DAG b, DAG e, _ThreadLocalData *state) {
  DAG I = ImaginaryUnit;
  DAG m = SizeClassOfLog(b, state);
  DAG p = PhaseClassOfLog(b);
  DAG h = Simplify(new5(DagTypeBits(SUM), new5(DagTypeBits(PROD), p, One(), I, One()), One(), m, One()), 1,
                   state);
  DAG l = Simplify(new5(DagTypeBits(PROD), e, One(), h, One()), 1, state);
  DAG CU = ComplexUndefined, CI = ComplexInfinity;

  if (Contains(l, SumPowerName(kSpNameBddUndefined))) {
    DAG real = Simplify(Substitute(new3(DagTypeBits(EQUATION), I, Zero()), l), 1, state);
    if (IsInfiniteValue(real) && !IsUndefinedValue(real))
      return IsNegativeNumber(RealPart(e)) ? Zero() : CI;
    return CU;
  }
  if (IsType(l, PROD) && DagLength(l) == 5 && IsType(DagOp(l, 1), COMPLEX) && DagOp(l, 2) == One() &&
      DagOp(l, 3) == InfinityName() && DagOp(l, 4) == One())
    l = Simplify(MultiplyComplexFloats(DagOp(l, 1), InfinityName(), state), 1, state);

  if (IsComplex2(l) && IsInfiniteValue(DagOp(l, 1)) && IsInfiniteValue(DagOp(l, 2))) {
    auto bothInfinite = [](DAG x) {
      return IsComplex2(x) && IsInfiniteValue(DagOp(x, 1)) && IsInfiniteValue(DagOp(x, 2));
    };
    if (!bothInfinite(b) && !bothInfinite(e) && !IsUndefinedLike(b) && !IsUndefinedLike(e)) {
      DAG t = Simplify(new5(DagTypeBits(PROD), SimplifyRe(e), One(), SimplifyRe(h), One()), 1, state);
      DAG u = Simplify(new5(DagTypeBits(PROD), SimplifyIm(e), One(), SimplifyIm(h), One()), 1, state);
      bool tMinus = IsMinusInfinity(t), uMinus = IsMinusInfinity(u);
      bool tPlus = t == InfinityName(), uPlus = u == InfinityName();
      if ((tMinus && uMinus) || (tPlus && uPlus)) return CU;
      if (tMinus || uPlus) return Zero();
      return CI;
    }
  }
  if (IsNode(l) && HeaderType(l[0]) >= COMPLEX && !IsInfinityOrUndefinedName(l) && !IsComplex1(l) &&
      DagLength(l) >= 3) {
    DAG first = DagOp(l, 1), second = DagOp(l, 2);
    if (!IsInfiniteValue(first) || IsInfiniteValue(second)) return ComplexOrEvent(b, e, CU);
    if (IsMinusInfinity(first)) return Zero();
    return ComplexOrEvent(b, e, CI);
  }
  if (IsComplex1(e)) {
    DAG y = DagOp(e, 1);
    int which = y == InfinityName() ? 0 : IsMinusInfinity(y) ? 1 : y == UndefinedName() ? 2 : -1;
    if (which >= 0) {
      if (IsMinusImaginaryUnit(b)) {
        DAG values[3] = {InfinityName(), Zero(), UndefinedName()};
        return values[which];
      }
      if (b == ImmediateInt(-1) || IsImaginaryUnitValue(b) ||
          (IsComplex2(b) && IsFiniteDefined(b) && CompareModulusWithOne(b, state) == 0)) {
        DAG values[3] = {Zero(), InfinityName(), UndefinedName()};
        return values[which];
      }
    }
  }
  return ComplexOrEvent(b, e, CU);
}

// ---------------------------------------------------------------------------
// PowerSpecialValues
// ---------------------------------------------------------------------------

DAG PowerSpecialValues(DAG node, Word position, Word mode) {
  _ThreadLocalData *state = CurrentThreadState();
  bool power = IsType(node, POWER);
  DAG b = DagOp(node, position), e = DagOp(node, position + 1);
  DAG CU = ComplexUndefined, CI = ComplexInfinity;

  // 1. An exact zero base.
  if (IsExactZero(b) && !IsType(e, COMPLEX)) {
    if (IsExactZero(e)) return Signal(kNumericInvalidOperation, b, e, One());
    if (e == InfinityName()) return Signal(kNumericInvalidOperation, b, e, Zero());
    if (IsMinusInfinity(e) || IsNegativeNumber(e)) return Signal(kNumericDivisionByZero, b, e, InfinityName());
    if (IsUndefinedLike(e)) return e;
    if (mode == 1) return Zero();
    return new3(DagTypeBits(POWER), Zero(), e);
  }
  // 2. A one base, or a zero exponent.
  if (b == One() || IsZeroValue(e)) {
    if (!power) return DeleteDagWords(node, position, 2);
    if (!IsRealNumber(b)) return node;
    if (IsInfiniteValue(e)) return Signal(kNumericInvalidOperation, b, e, One());
    return One();
  }
  // 3. The exponent 1.
  if (power && e == One()) return b;
  // 4. A zero base under a complex exponent.
  if (IsZeroValue(b) && IsType(e, COMPLEX)) {
    if (IsComplex1(e)) return Signal(kNumericDivisionByZero, b, e, CU);
    if (IsFiniteDefined(DagOp(e, 1)) && IsFiniteDefined(DagOp(e, 2)))
      return IsNegativeNumber(DagOp(e, 1)) ? CI : Zero();
  }
  // 5-6. Only infinities and undefined values, and only numbers, go on; integer
  // powers of infinities are the ordinary rules' business.
  bool special = IsInfiniteValue(b) || IsInfiniteValue(e) || IsUndefinedish(b) || IsUndefinedish(e);
  if (!special) return node;
  if (!IsPowerOperandNumber(b) || !IsPowerOperandNumber(e) || IsIntegerValue(e)) return node;

  // 7. The exponent infinity.
  if (e == InfinityName()) {
    if (b == UndefinedName() || b == ImmediateInt(-1)) return Signal(kNumericRealToComplex, b, e, CU);
    if (IsProperRational(b)) return Zero();
    if (IsNegativeNumber(b)) return Signal(kNumericRealToComplex, b, e, CI);
    if (IsRealNumber(b) || b == InfinityName()) return InfinityName();
  }
  // 8. The exponent -infinity.
  if (IsMinusInfinity(e)) {
    if (IsInfiniteValue(b)) return Signal(kNumericInvalidOperation, b, e, Zero());
    if (b == One()) return One();
    if (IsZeroValue(b)) return InfinityName();
    if (IsProperRational(b)) {
      if (!IsNegativeNumber(DagOp(b, 1))) return InfinityName();
      return Signal(kNumericRealToComplex, b, e, CI);
    }
    if (b == ImmediateInt(-1)) return Signal(kNumericRealToComplex, b, e, CU);
    if (!IsType(b, COMPLEX) && !IsUndefinedLike(b)) return Zero();
    if (HasUndefinedPart(b)) {
      DAG re = DagOp(b, 1);
      DAG u = IsComplex2(b) && !IsUndefinedLike(re) ? DagOp(b, 2) : re;
      if (IsComplex2(b) && IsUndefinedLike(DagOp(b, 1)) && IsUndefinedLike(DagOp(b, 2))) return b;
      return Simplify(new3(DagTypeBits(COMPLEX), u, u), 1, state);
    }
    if (IsUndefinedLike(b)) return Signal(kNumericRealToComplex, b, e, CU);
  }
  // 9. Half powers and rational powers of the real infinities.
  if (IsOneHalf(e)) {
    if (b == InfinityName()) return InfinityName();
    if (IsMinusInfinity(b))
      return Signal(kNumericRealToComplex, b, e, Simplify(new2(DagTypeBits(COMPLEX), InfinityName()), 1, state));
    if (IsInfiniteValue(b))
      return Simplify(new3(DagTypeBits(COMPLEX), InfinityName(), UndefinedName()), 1, state);
    if (IsType(b, COMPLEX)) return CU;
  }
  if (b == InfinityName() && IsType(e, RATIONAL)) return IsNegativeNumber(e) ? Zero() : InfinityName();
  if (IsMinusInfinity(b) && IsType(e, RATIONAL) && DagOp(e, 2) == ImmediateInt(2) &&
      !IsNegativeNumber(DagOp(e, 1))) {
    DAG ik = Simplify(new3(DagTypeBits(PROD), ImaginaryUnit, DagOp(e, 1)), 1, state);
    DAG fallback = Simplify(new5(DagTypeBits(PROD), ik, One(), InfinityName(), One()), 1, state);
    return Signal(kNumericRealToComplex, b, e, fallback);
  }
  // 10. By the classes of log b.
  return ClassifiedPower(b, e, state);
}
