// evalhf of sums, products, powers and packed polynomials: numbers combine
// with the hardware complex arithmetic, part by part where a part is absent;
// arrays combine element by element, sums on the element data and products
// and powers through evalhf's zip and map with the operator applied.
#include <cmath>

#include "eval/errors.h"
#include "eval/eval_internal.h"
#include "hfloat/evalhf.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "rtable/rtable.h"

namespace {

constexpr char kMsgNonNumeric[] = "non-numeric expression in evalhf";
constexpr char kMsgPoweringArguments[] = "invalid arguments for powering in evalhf";
constexpr char kMsgMultiplicationArguments[] = "invalid arguments for multiplication in evalhf";
constexpr char kMsgIncompatibleArrays[] = "incompatible arrays in evalhf";
constexpr char kMsgCannotEvaluate[] = "cannot evaluate %1 in evalhf";

// A packed exponent word holds at most 63 fields.
constexpr int kPackedWordFields = 63;

DAG One() { return ImmediateInt(1); }
DAG MinusOne() { return ImmediateInt(-1); }
DAG Two() { return ImmediateInt(2); }
bool IsOneHalf(DAG e) {
  return IsNode(e) && IsType(e, RATIONAL) && DagOp(e, 1) == One() && DagOp(e, 2) == Two();
}
bool IsRealPart(double im) { return IsZeroOrAbsentPart(im); }
bool IsRealValue(ComplexFloat64 z) { return IsZeroOrAbsentPart(z.im); }
double ZeroIfAbsent(double x) { return IsAbsentPart(x) ? 0.0 : x; }
bool HasNaNPart(ComplexFloat64 z) { return IsNaNPart(z.re) || IsNaNPart(z.im); }

// An operand of a sum or product: the walk's first cases (an immediate, an
// HFLOAT, a local of the running procedure, a leaf-memo hit) taken here
// without a call; anything else goes to the walk.
inline void EvaluateOperand(DAG x, EvalhfResult *result, _ThreadLocalData *state) {
  if (EvaluateHardwareLeaf(x, result, state)) return;
  DagTypeId type = HeaderType(x[0]);
  if (type == PROD) {
    // Never a memo key: straight to the product, with the walk's depth check.
    GuardEvalDepth(state);
    EvaluateHardwareProduct(x, result, state);
    return;
  }
  EvalhfMemo *memo = EvalhfLeafMemo(state);
  int slot = EvalhfMemoSlot(x);
  if (memo->keys[slot] == (Word)x) {
    CopyEvalhfResult(result, &memo->records[slot]);
    return;
  }
  EvaluateHardwareNode(x, result, state);
}

// The hardware value of a coefficient or exponent (an immediate integer read directly).
ComplexFloat64 ScalarValue(DAG e, _ThreadLocalData *state) {
  if (IsImmediate(e)) return {(double)ImmediateValue(e), kIEEENilZero};
  EvalhfResult r;
  EvaluateHardwareScalar(e, &r, state);
  return EvalhfComplex(r);
}

// t times a coefficient: by its real part, present parts only, unless the
// coefficient has an imaginary part (then the complex product).
ComplexFloat64 ScaledByCoefficient(ComplexFloat64 t, ComplexFloat64 c) {
  if (!IsAbsentPart(c.im)) return hfb_MUL(t, c);
  double k = c.re;
  return {IsAbsentPart(t.re) ? t.re : t.re * k, IsAbsentPart(t.im) ? t.im : t.im * k};
}

// The sum's addition: an absent part of t adds nothing; an absent part of the
// accumulator takes t's part. No event: inf - inf is NaN.
void AddParts(ComplexFloat64 *s, ComplexFloat64 t, bool subtract) {
  if ((IsInfinitePart(s->re) || IsInfinitePart(t.re)) && (IsInfinitePart(s->im) || IsInfinitePart(t.im))) {
    *s = {kIEEEPosInfinity, kIEEEPosInfinity};
    return;
  }
  auto add = [subtract](double a, double b) {
    if (IsAbsentPart(b)) return a;
    if (IsAbsentPart(a)) return subtract ? -b : b;
    return subtract ? a - b : a + b;
  };
  s->re = add(s->re, t.re);
  s->im = add(s->im, t.im);
}

// The square root of a factor n (no NaN part) as a product takes it.
ComplexFloat64 SquareRootFactor(ComplexFloat64 n) {
  double x = n.re, y = n.im;
  ComplexFloat64 s;
  if (IsRealPart(y)) {
    double absentOrZero = IsAbsentPart(y) ? kIEEENilZero : 0.0;
    double sign = DoubleBits(y) == kIEEENegZeroBits ? -1.0 : 1.0;
    if (IsAbsentPart(x)) x = 0.0;
    if (x == kIEEEPosInfinity) s = {kIEEEPosInfinity, y};
    else if (x == kIEEENegInfinity) s = {absentOrZero, sign * kIEEEPosInfinity};
    else if (IsNaNPart(x)) s = {kIEEEQuietNaN, kIEEEQuietNaN};
    else if (x > 0 || DoubleBits(x) == 0) s = {std::sqrt(x), y};
    else s = {absentOrZero, sign * std::sqrt(-x)};
  } else if (IsInfinitePart(x) || IsInfinitePart(y)) {
    s = {kIEEEPosInfinity, kIEEEPosInfinity};
  } else if (IsNaNPart(x) || IsNaNPart(y)) {
    s = {kIEEEQuietNaN, kIEEEQuietNaN};
  } else {
    s = hf_csqrt(KRealizeZeros(n));
  }
  if (IsAbsentPart(n.im) && !IsAbsentPart(s.im))
    s = RaiseUnaryHardwareFloatEvent(kNumericRealToComplex, naminstall("sqrt"), n, s);
  return s;
}

// result times the number factor n^exponent; single tells a product of one
// factor.
void MultiplyByNumberFactor(ComplexFloat64 *result, ComplexFloat64 n, DAG exponent, bool single,
                            _ThreadLocalData *state) {
  if (HasNaNPart(n)) {
    if (exponent == One()) *result = hfb_MUL(*result, n);
    else if (exponent == MinusOne()) *result = hfb_MUL(*result, hfb_DIV({1.0, kIEEENilZero}, n));
    else if (single && IsNode(exponent) && IsType(exponent, RATIONAL) && DagOp(exponent, 2) == Two() &&
             IsNaNPart(n.re))
      *result = {kIEEEQuietNaN, kIEEEQuietNaN};
    else if (IsAbsentPart(n.im)) *result = n;
    else *result = {kIEEEQuietNaN, kIEEEQuietNaN};
    return;
  }
  if (exponent == One()) {
    *result = hfb_MUL(*result, n);
  } else if (exponent == MinusOne()) {
    *result = hfb_DIV(*result, n);
  } else if (exponent == Two()) {
    *result = hfb_MUL(*result, hfb_MUL(n, n));
  } else if (IsOneHalf(exponent)) {
    double x = n.re;
    if (IsRealValue(n) && IsRealValue(*result) && (x > 0 || IsZeroOrAbsentPart(x))) {
      if (!IsAbsentPart(result->re)) result->re *= std::sqrt(ZeroIfAbsent(x));
      return;
    }
    *result = hfb_MUL(*result, SquareRootFactor(n));
  } else {
    ComplexFloat64 p = hfb_POW(n, ScalarValue(exponent, state));
    if (IsRealValue(*result) && IsRealValue(p)) {
      *result = {ZeroIfAbsent(result->re) * ZeroIfAbsent(p.re), p.im};
    } else {
      *result = hfb_MUL(*result, p);
    }
  }
}

DAG Sequence(DAG a, DAG b, DAG c) { return new4(DagTypeBits(EXPSEQ), a, b, c); }

// The array that evalhf's map gives for f applied over argument n of (f, a, b).
DAG MappedArray(int n, DAG f, DAG a, DAG b, _ThreadLocalData *state) {
  EvalhfResult r;
  EvalhfMap(ImmediateInt(n), Sequence(f, a, b), &r, state);
  return RequireEvalhfResultArray(&r);
}

DAG ZippedArray(DAG f, DAG a, DAG b, _ThreadLocalData *state) {
  EvalhfResult r;
  EvalhfZip(Sequence(f, a, b), &r, state);
  return RequireEvalhfResultArray(&r);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------

void EvaluateHardwareSum(DAG sum, EvalhfResult *result, _ThreadLocalData *state) {
  Word length = DagLength(sum);
  EvaluateOperand(DagOp(sum, 1), result, state);
  if (result->flag != kEvalhfNumber) {
    EvalhfResult term = *result;
    EvaluateHardwareArraySum(sum, result, 1, &term, state);
    return;
  }
  ComplexFloat64 s = EvalhfComplex(*result);
  if (DagOp(sum, 2) != One()) s = ScaledByCoefficient(s, ScalarValue(DagOp(sum, 2), state));
  for (Word i = 3; i + 1 < length; i += 2) {
    EvalhfResult t;
    EvaluateOperand(DagOp(sum, i), &t, state);
    if (t.flag != kEvalhfNumber) {
      SetEvalhfComplex(result, s);
      EvaluateHardwareArraySum(sum, result, i, &t, state);
      return;
    }
    DAG c = DagOp(sum, i + 1);
    if (c == One() || c == MinusOne()) {
      // Two real values whose sum is a number: the plain sum.
      if (IsAbsentPart(s.im) && IsAbsentPart(t.im)) {
        double r = c == One() ? s.re + t.re : s.re - t.re;
        if (r == r) {
          s.re = r;
          continue;
        }
      }
      // (The accumulator lives in registers; the general addition works on a copy.)
      ComplexFloat64 sum = s;
      AddParts(&sum, EvalhfComplex(t), c == MinusOne());
      s = sum;
    } else {
      ComplexFloat64 sum = s;
      AddParts(&sum, ScaledByCoefficient(EvalhfComplex(t), ScalarValue(c, state)), false);
      s = sum;
    }
  }
  SetEvalhfComplex(result, s);
}

// ---------------------------------------------------------------------------
// Products and powers
// ---------------------------------------------------------------------------

void EvaluateHardwareProduct(DAG product, EvalhfResult *result, _ThreadLocalData *state) {
  Word length = DagLength(product);
  bool single = length == 3;
  ComplexFloat64 p{1.0, kIEEENilZero};
  DAG accumulator = nullptr;
  DAG times = NumericNames[kNameTimes];
  for (Word i = 1; i + 1 < length; i += 2) {
    DAG exponent = DagOp(product, i + 1);
    EvalhfResult n;
    EvaluateOperand(DagOp(product, i), &n, state);
    DAG v = nullptr;
    if (n.flag == kEvalhfArray) v = (DAG)n.word;
    else if (n.flag != kEvalhfNumber) KernelException(kMsgNonNumeric);
    if (v == nullptr) {
      // A real factor to the power 1 or -1 of a real product, the result a
      // number: the plain product or quotient, which is what the complex
      // product and quotient give.
      if (IsAbsentPart(p.im) && IsAbsentPart(n.im)) {
        double x = n.re, q = kIEEEQuietNaN;
        if (exponent == One()) q = p.re * x;
        else if (exponent == MinusOne() && x != 0.0) q = p.re / x;
        if (q == q) {
          p.re = q;
          continue;
        }
      }
      ComplexFloat64 product = p;
      MultiplyByNumberFactor(&product, EvalhfComplex(n), exponent, single, state);
      p = product;
      continue;
    }
    if (exponent != One()) {
      if (!CanUseFastScalarPower(v, exponent, state)) KernelException(kMsgPoweringArguments);
      v = MappedArray(1, NumericNames[kNameCaret], v, exponent, state);
    }
    if (accumulator != nullptr) {
      if (!CanUseFastRtableSum(accumulator, v, true, state)) KernelException(kMsgMultiplicationArguments);
      v = ZippedArray(times, accumulator, v, state);
    }
    accumulator = v;
  }
  if (accumulator == nullptr) {
    SetEvalhfComplex(result, p);
    return;
  }
  if (p.re == 1.0 && IsRealValue(p)) {
    MakeArrayResult(accumulator, result);
    return;
  }
  // Any subtype: a scalar factor scales a Matrix as it scales an Array.
  if (!CanUseFastScalarProduct(accumulator, One(), true, state)) KernelException(kMsgMultiplicationArguments);
  EvalhfMap(One(), Sequence(times, accumulator, HardwareComplexToDag(p)), result, state);
}

void EvaluateHardwarePower(DAG power, EvalhfResult *result, _ThreadLocalData *state) {
  DAG caret = NumericNames[kNameCaret];
  DAG base = EvaluateHardwareNumberOrArray(DagOp(power, 1), result, state);
  EvalhfResult e;
  DAG exponent = EvaluateHardwareNumberOrArray(DagOp(power, 2), &e, state);
  if (base != nullptr && exponent != nullptr) {
    if (!CanUseFastRtablePower(base, exponent, state)) KernelException(kMsgPoweringArguments);
    EvalhfZip(Sequence(caret, base, exponent), result, state);
    return;
  }
  if (base != nullptr) {
    if (!CanUseFastScalarPower(base, One(), state)) KernelException(kMsgPoweringArguments);
    DAG w = HardwareComplexToDag(EvalhfComplex(e));
    EvalhfMap(One(), Sequence(caret, base, w), result, state);
    return;
  }
  if (exponent != nullptr) {
    if (!CanUseFastScalarPower(exponent, One(), state)) KernelException(kMsgPoweringArguments);
    DAG z = HardwareComplexToDag(EvalhfComplex(*result));
    EvalhfMap(Two(), Sequence(caret, z, exponent), result, state);
    return;
  }
  ComplexFloat64 z = EvalhfComplex(*result), w = EvalhfComplex(e);
  if (IsRealValue(z) && IsRealValue(w) && z.re > 0 && !(z.re == kIEEEPosInfinity && IsZeroOrAbsentPart(w.re))) {
    double im = IsAbsentPart(z.im) && !IsAbsentPart(w.im) ? w.im : z.im;
    SetEvalhfComplex(result, {hfpow(z.re, ZeroIfAbsent(w.re)), im});
    return;
  }
  SetEvalhfComplex(result, hfb_POW(z, w));
}

// ---------------------------------------------------------------------------
// Packed polynomials
// ---------------------------------------------------------------------------

void EvaluateHardwarePackedPolynomial(DAG poly, EvalhfResult *result, _ThreadLocalData *state) {
  DAG variables = DagOp(poly, 1);
  bool sequence = IsType(variables, EXPSEQ);
  int n = PolyVariableCount(poly);
  ComplexFloat64 values[kPackedWordFields];
  for (int j = 0; j < n; j++) {
    EvalhfResult v;
    EvaluateHardwareNode(sequence ? DagOp(variables, (Word)j + 1) : variables, &v, state);
    if (v.flag != kEvalhfNumber) {
      DAG expanded = ExpandPoly(poly, 0);
      if (IsNode(expanded) && IsType(expanded, SUM))
        EvaluateHardwareSum(expanded, result, state);
      else
        EvaluateHardwareNode(expanded, result, state);
      return;
    }
    values[j] = EvalhfComplex(v);
  }
  ComplexFloat64 s{0.0, kIEEENilZero};
  int64_t exponents[kPackedWordFields];
  for (int64_t i = (int64_t)PolyTermCount(poly) - 1; i >= 0; i--) {
    DAG c = PolyTermExponents(poly, i, exponents);
    int factors = 0;
    for (int j = 0; j < n; j++) factors += exponents[j] != 0;
    ComplexFloat64 t{1.0, kIEEENilZero};
    for (int j = 0; j < n; j++)
      if (exponents[j] != 0) MultiplyByNumberFactor(&t, values[j], ImmediateInt(exponents[j]), factors == 1, state);
    bool subtract = c == MinusOne();
    if (c != One() && !subtract) t = ScaledByCoefficient(t, ScalarValue(c, state));
    auto add = [subtract](double a, double b) {
      if (IsAbsentPart(b)) return a;
      a = ZeroIfAbsent(a);
      return subtract ? a - b : a + b;
    };
    s.re = add(s.re, t.re);
    s.im = add(s.im, t.im);
  }
  SetEvalhfComplex(result, s);
}

// ---------------------------------------------------------------------------
// Sums with array terms
// ---------------------------------------------------------------------------

namespace {

bool IsComplexRtable(DAG r) { return RtableDatatypeCodeOf(r) == RTABLE_COMPLEX; }

// The sum's array accumulator: the rtable, and whether it is a private copy
// that may be changed in place.
struct ArrayAccumulator {
  DAG rtable = nullptr;
  bool owned = false;
};

DAG WidenedToComplex(DAG r) {
  RtableSettings settings;
  GetRtableSettings(&settings, r, 1);
  settings.datatypeCode = RTABLE_COMPLEX;
  return CreateRtableLike(&settings, r, r, 2);
}

// Makes the accumulator a private copy, complex[8] when asked.
void PrepareForChange(ArrayAccumulator *a, bool complex) {
  if (complex && !IsComplexRtable(a->rtable)) {
    a->rtable = WidenedToComplex(a->rtable);
    a->owned = true;
  } else if (!a->owned) {
    a->rtable = CloneRtableLayout(a->rtable, 1);
    a->owned = true;
  }
}

// A new array of A's layout holding every element times c (complex[8] when c
// has an imaginary part).
DAG ScaledArray(DAG a, ComplexFloat64 c) {
  bool complexC = !IsAbsentPart(c.im);
  DAG r = complexC && !IsComplexRtable(a) ? WidenedToComplex(a) : CloneRtableLayout(a, 0);
  int64_t count = RtableStorageSize(a);
  const double *from = RtableDoubles(complexC && !IsComplexRtable(a) ? r : a);
  double *to = RtableDoubles(r);
  if (IsComplexRtable(r)) {
    for (int64_t k = 0; k < count; k++) {
      ComplexFloat64 z = ScaledByCoefficient({from[2 * k], from[2 * k + 1]}, c);
      to[2 * k] = z.re;
      to[2 * k + 1] = z.im;
    }
  } else {
    for (int64_t k = 0; k < count; k++) to[k] = from[k] * c.re;
  }
  return r;
}

void AddNumberToArray(ArrayAccumulator *a, ComplexFloat64 x) {
  PrepareForChange(a, !IsZeroOrAbsentPart(x.im));
  DAG r = a->rtable;
  double re = ZeroIfAbsent(x.re), im = ZeroIfAbsent(x.im);
  bool complex = IsComplexRtable(r);
  double *data = RtableDoubles(r);
  auto add = [&](int64_t k) {
    if (complex) {
      data[2 * k] += re;
      data[2 * k + 1] += im;
    } else {
      data[k] += re;
    }
  };
  if (RtableSubtypeCodeOf(r) == RTABLE_MATRIX && RtableNumDims(r) == 2) {
    int64_t rows = RtableUpperBound(r, 1) - RtableLowerBound(r, 1) + 1;
    int64_t columns = RtableUpperBound(r, 2) - RtableLowerBound(r, 2) + 1;
    int64_t stride = RtableIsCOrder(r) ? columns : rows;
    for (int64_t i = 0; i < rows && i < columns; i++) add(i * stride + i);
    return;
  }
  int64_t count = RtableStorageSize(r);
  for (int64_t k = 0; k < count; k++) add(k);
}

void AddArrayToArray(ArrayAccumulator *a, DAG b) {
  DAG r = a->rtable;
  if (!IsPlainFloatRtable(r) || !IsPlainFloatRtable(b) || RtableStorageCodeOf(r) != RtableStorageCodeOf(b) ||
      RtableIsCOrder(r) != RtableIsCOrder(b) || !EqualRtableBounds(r, b))
    KernelException(kMsgIncompatibleArrays);
  PrepareForChange(a, IsComplexRtable(b));
  r = a->rtable;
  int64_t count = RtableStorageSize(r);
  double *to = RtableDoubles(r);
  const double *from = RtableDoubles(b);
  if (!IsComplexRtable(r)) {
    for (int64_t k = 0; k < count; k++) to[k] += from[k];
  } else if (IsComplexRtable(b)) {
    for (int64_t k = 0; k < 2 * count; k++) to[k] += from[k];
  } else {
    for (int64_t k = 0; k < count; k++) to[2 * k] += from[k];
  }
}

}  // namespace

void EvaluateHardwareArraySum(DAG sum, EvalhfResult *result, Word position, EvalhfResult *term,
                              _ThreadLocalData *state) {
  ComplexFloat64 scalar = position == 1 ? ComplexFloat64{-0.0, -0.0} : EvalhfComplex(*result);
  ArrayAccumulator accumulator;
  Word length = DagLength(sum);
  for (Word i = position; i + 1 < length; i += 2) {
    EvalhfResult t;
    if (i == position) t = *term;
    else EvaluateHardwareNode(DagOp(sum, i), &t, state);
    if (t.flag != kEvalhfNumber && t.flag != kEvalhfArray) KernelException(kMsgNonNumeric);
    DAG c = DagOp(sum, i + 1);
    if (t.flag == kEvalhfNumber) {
      ComplexFloat64 x = EvalhfComplex(t);
      if (c != One()) x = ScaledByCoefficient(x, ScalarValue(c, state));
      if (accumulator.rtable != nullptr) {
        AddNumberToArray(&accumulator, x);
      } else {
        scalar.re = IsAbsentPart(x.re) ? scalar.re : ZeroIfAbsent(scalar.re) + x.re;
        scalar.im = IsAbsentPart(x.im) ? scalar.im : ZeroIfAbsent(scalar.im) + x.im;
      }
      continue;
    }
    DAG v = GetEvalhfResultArray(&t);
    // An rtable kept with expression elements holds no doubles to add.
    if (!IsPlainFloatRtable(v)) KernelException(kMsgCannotEvaluate, GetRtableSubtypeName(v, 0));
    bool owned = false;
    if (c != One()) {
      v = ScaledArray(v, ScalarValue(c, state));
      owned = true;
    }
    if (accumulator.rtable == nullptr) {
      accumulator = {v, owned};
      AddNumberToArray(&accumulator, scalar);
    } else {
      AddArrayToArray(&accumulator, v);
    }
  }
  if (accumulator.rtable != nullptr) MakeArrayResult(accumulator.rtable, result);
  else SetEvalhfComplex(result, scalar);
}
