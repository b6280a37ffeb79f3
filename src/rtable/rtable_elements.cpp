// Element conversion and access by linear position: the zero, one and empty
// value of each datatype, one converter per datatype, and the pair that
// writes and reads one element of an rtable's data, under the slot's address
// lock while several kernel threads run.
#include <cmath>
#include <cstring>
#include <limits>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "hfloat/evalhf.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

// evalf of a rational whose parts overflow doubles, and of the sums, products
// and calls stored into float[8]: enough digits for a correctly rounded double.
constexpr int64_t kRationalEvalfDigits = 16;
constexpr int64_t kExpressionEvalfDigits = 18;
// A float[4] element fetched as a software float keeps one nine-digit group.
constexpr int kFloat4Groups = 1;

// The global names the element rules test for, looked up once: these tests
// run for every element stored or filled.
struct ElementNames {
  DAG anything, string, boolean, truefalse, truefalseFAIL, infinity, undefined, trueName, falseName;
};
ElementNames TheElementNames;
KOVRA_STATIC_ROOT(TheElementNames);

const ElementNames &Names() {
  static const char *const kTexts[] = {"anything", "string", "boolean", "truefalse", "truefalseFAIL",
                                       "infinity", "undefined", "true", "false"};
  return StaticNames(TheElementNames, kTexts);
}

bool IsTruthType(DAG t) {
  const ElementNames &n = Names();
  return t == n.boolean || t == n.truefalse || t == n.truefalseFAIL;
}

// The all-ones NaN (either sign) that the hardware evaluator answers for a missing part.
bool IsAllOnesNaN(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return (bits & ~(uint64_t(1) << 63)) == ~(uint64_t(1) << 63);
}

bool IsNumberType(DAG x) { return IsImmediate(x) || (IsNode(x) && DagType(x) >= INTNEG && DagType(x) <= HFLOAT); }
bool IsInfinityOrUndefined(DAG x) {
  return x == Names().infinity || x == Names().undefined || IsNegativeInfinitySum(x);
}

DAG EmptyString() { return InstallByType("", DagTypeBits(STRING)); }
DAG ImaginaryOnly(DAG part) { return new2(DagTypeBits(COMPLEX), part); }

DAG ToSoftware(DAG x) { return IsType(x, HFLOAT) ? HardwareToSoftwareFloat(HFloatValue(x)) : x; }

bool IsZeroElementNumber(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) == 0;
  if (IsType(x, FLOAT)) return IsZeroWord(DagOp(x, 1));
  if (IsType(x, HFLOAT)) return HFloatValue(x) == 0.0;
  return false;
}

// Integer converters share one rule: an integer within [lo, hi].
bool IntegerInRange(DAG value, int64_t lo, int64_t hi, int64_t *out) {
  if (!IsInteger(value)) return false;
  int fits = 0;
  int64_t v = IntegerWordValue(value, &fits);
  if (!fits || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool TryFloat8(DAG value, bool evaluateCompound, double *out, _ThreadLocalData *state, int depth = 0) {
  if (IsInteger(value)) {
    *out = IsImmediate(value) ? (double)ImmediateValue(value) : IntegerToDouble(value);
    return true;
  }
  switch (IsNode(value) ? DagType(value) : INTPOS) {
    case RATIONAL: {
      double n, d;
      if (!TryFloat8(DagOp(value, 1), false, &n, state, depth + 1) ||
          !TryFloat8(DagOp(value, 2), false, &d, state, depth + 1))
        return false;
      double q = n / d;
      if (std::isnan(q) && depth == 0) {
        DAG f = EvalfAtDigits(value, ImmediateInt(kRationalEvalfDigits), true, state);
        return !IsType(f, RATIONAL) && TryFloat8(f, false, out, state, depth + 1);
      }
      *out = q;
      return true;
    }
    case FLOAT:
      *out = FloatToDouble(value);
      return true;
    case HFLOAT:
      *out = HFloatValue(value);
      return true;
    case NAME:
      return ConstantNameToDouble(value, out, state) != 0;
    case COMPLEX: {
      if (DagLength(value) != 3 || !IsZeroElementNumber(DagOp(value, 2))) return false;
      DAG re = DagOp(value, 1);
      if (!IsType(re, FLOAT) && !IsType(re, HFLOAT)) return false;
      *out = IsType(re, FLOAT) ? FloatToDouble(re) : HFloatValue(re);
      return true;
    }
    case SUM: case PROD: case POWER: case FUNCTION: {
      // -infinity is a sum, but a constant: it needs no evaluation.
      if (IsNegativeInfinitySum(value)) {
        *out = -std::numeric_limits<double>::infinity();
        return true;
      }
      if (!evaluateCompound || depth > 0) return false;
      DAG f = EvalfAtDigits(value, ImmediateInt(kExpressionEvalfDigits), false, state);
      bool acceptable = IsNumberType(f) || IsInfinityOrUndefined(f) ||
                        (IsType(f, COMPLEX) && DagLength(f) == 3 &&
                         (IsType(DagOp(f, 1), FLOAT) || IsType(DagOp(f, 1), HFLOAT)) && IsZeroElementNumber(DagOp(f, 2)));
      if (!acceptable) return false;
      return TryFloat8(f, false, out, state, depth + 1);
    }
    default:
      return false;
  }
}

// A value made a software float for complex(sfloat): null when it is none.
DAG ToSfloatPart(DAG x, _ThreadLocalData *state) {
  if (IsType(x, HFLOAT)) return HardwareToSoftwareFloat(HFloatValue(x));
  if (IsType(x, FLOAT)) return x;
  DAG f = ToSoftware(EvalFloat(x));
  return IsType(f, FLOAT) ? f : nullptr;
  (void)state;
}

}  // namespace

// ---- Special values ----

DAG GetRtableZero(DAG r) {
  switch (RtableDatatypeCodeOf(r)) {
    case RTABLE_DAG: {
      DAG t = RtableDatatypeExpr(r);
      if (IsSfloatName(t)) return SoftFloatZero;
      if (t == Names().string) return EmptyString();
      if (IsTruthType(t)) return Names().falseName;
      return ImmediateInt(0);
    }
    case RTABLE_CXDAG: case RTABLE_COMPLEX:
      return ImaginaryOnly(SoftFloatZero);
    case RTABLE_INTEGER8: case RTABLE_INTEGER16: case RTABLE_INTEGER32: case RTABLE_INTEGER64:
      return ImmediateInt(0);
    case RTABLE_FLOAT64: case RTABLE_FLOAT32:
      return SoftFloatZero;
    default:
      return nullptr;
  }
}

DAG GetRtableOne(DAG r) {
  int code = RtableDatatypeCodeOf(r);
  if (code == RTABLE_DAG) {
    DAG t = RtableDatatypeExpr(r);
    if (IsSfloatName(t)) return SoftFloatOne;
    if (t == Names().string) return InstallByType(" ", DagTypeBits(STRING));
    if (IsTruthType(t)) return Names().trueName;
    return ImmediateInt(1);
  }
  if (code >= RTABLE_INTEGER8 && code <= RTABLE_INTEGER64) return ImmediateInt(1);
  return code <= kRtableMaxDatatypeCode ? SoftFloatOne : nullptr;
}

DAG GetRtableEmptyValue(DAG r) {
  switch (RtableDatatypeCodeOf(r)) {
    case RTABLE_DAG:
      return RtableDatatypeExpr(r) == Names().anything ? EmptyExpseq : GetRtableZero(r);
    case RTABLE_FLOAT64: case RTABLE_FLOAT32:
      return HardFloatZero;
    case RTABLE_COMPLEX:
      return ImaginaryOnly(HardFloatZero);
    default:
      return GetRtableZero(r);
  }
}

void RaiseRtableStoreError(DAG value, DAG datatypeExpr) {
  KernelException(kMsgRtableStore, new2(DagTypeBits(UNEVAL), value), datatypeExpr);
}

// ---- Converters ----

DAG CoerceToDagElement(DAG value, DAG datatypeExpr) {
  _ThreadLocalData *state = CurrentThreadState();
  if (IsNode(value) && !IsSimplified(value)) value = Simplify(value, 1, state);
  if (datatypeExpr == Names().anything || CheckType(value, datatypeExpr)) return value;
  if (IsSfloatName(datatypeExpr)) {
    DAG real = value;
    if (IsType(value, COMPLEX)) {
      // Real-valued: its imaginary part is zero (0.*I has the real part 0).
      if (!IsZeroElementNumber(DagOp(value, DagLength(value) - 1))) RaiseRtableStoreError(value, datatypeExpr);
      real = ComplexRealPart(value);
    }
    if (IsNumberType(real) || IsInfinityOrUndefined(real))
      return ToSoftware(Simplify(EvalFloat(real), 1, state));
  }
  RaiseRtableStoreError(value, datatypeExpr);
}

RtableComplexSfloat CoerceToComplexSfloat(DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG re = nullptr, im = SoftFloatZero;
  if (IsType(value, COMPLEX)) {
    re = DagLength(value) == 3 ? ToSfloatPart(DagOp(value, 1), state) : SoftFloatZero;
    im = ToSfloatPart(DagOp(value, DagLength(value) - 1), state);
  } else if (IsNumberType(value) || IsInfinityOrUndefined(value)) {
    re = ToSfloatPart(value, state);
  } else {
    re = ToSfloatPart(eval(newFUNCTION(naminstall("Re"), new2(DagTypeBits(EXPSEQ), value)), nullptr, state), state);
    im = ToSfloatPart(eval(newFUNCTION(naminstall("Im"), new2(DagTypeBits(EXPSEQ), value)), nullptr, state), state);
  }
  if (re == nullptr || im == nullptr) RaiseRtableStoreError(value, MakeRtableDatatypeExpr(RTABLE_CXDAG, nullptr, false));
  return {re, im};
}

#define KOVRA_INTEGER_COERCER(Name, Type, Code)                                                        \
  int64_t Name(DAG value) {                                                                            \
    int64_t v;                                                                                         \
    if (!IntegerInRange(value, std::numeric_limits<Type>::min(), std::numeric_limits<Type>::max(), &v)) \
      RaiseRtableStoreError(value, MakeRtableDatatypeExpr(Code, nullptr, false));                     \
    return v;                                                                                          \
  }
KOVRA_INTEGER_COERCER(CoerceToInteger1, int8_t, RTABLE_INTEGER8)
KOVRA_INTEGER_COERCER(CoerceToInteger2, int16_t, RTABLE_INTEGER16)
KOVRA_INTEGER_COERCER(CoerceToInteger4, int32_t, RTABLE_INTEGER32)
KOVRA_INTEGER_COERCER(CoerceToInteger8, int64_t, RTABLE_INTEGER64)
#undef KOVRA_INTEGER_COERCER

double CoerceToFloat8(DAG value) {
  double d;
  if (!TryFloat8(value, true, &d, CurrentThreadState()))
    RaiseRtableStoreError(value, MakeRtableDatatypeExpr(RTABLE_FLOAT64, nullptr, false));
  return d;
}

float CoerceToFloat4(DAG value) {
  double d;
  if (!TryFloat8(value, false, &d, CurrentThreadState()))
    RaiseRtableStoreError(value, MakeRtableDatatypeExpr(RTABLE_FLOAT32, nullptr, false));
  return static_cast<float>(d);
}

RtableComplex8 CoerceToComplex8(DAG value) {
  _ThreadLocalData *state = CurrentThreadState();
  double re = 0.0, im = 0.0;
  if (IsInteger(value) || IsType(value, FLOAT) || IsType(value, HFLOAT)) {
    re = CoerceToFloat8(value);
  } else if (IsType(value, COMPLEX)) {
    if (DagLength(value) == 3) re = CoerceToFloat8(DagOp(value, 1));
    im = CoerceToFloat8(DagOp(value, DagLength(value) - 1));
  } else {
    EvalhfResult result;
    EvaluateToHardwareRecord(value, &result);
    if (result.flag != kEvalhfNumber)
      RaiseRtableStoreError(value, MakeRtableDatatypeExpr(RTABLE_COMPLEX, nullptr, false));
    re = IsAllOnesNaN(result.re) ? 0.0 : result.re;
    im = IsAllOnesNaN(result.im) ? 0.0 : result.im;
  }
  (void)state;
  return {re, im};
}

// ---- One element ----

namespace {

// The converted form of a value, ready to be written in one step.
struct Datum {
  Word words[2];
};

Datum ConvertDatum(DAG r, int code, DAG value) {
  Datum d{{0, 0}};
  switch (code) {
    case RTABLE_DAG:
      d.words[0] = (Word)CoerceToDagElement(value, RtableDatatypeExpr(r));
      break;
    case RTABLE_CXDAG: {
      RtableComplexSfloat z = CoerceToComplexSfloat(value);
      d.words[0] = (Word)z.re;
      d.words[1] = (Word)z.im;
      break;
    }
    case RTABLE_INTEGER8: { int8_t v = (int8_t)CoerceToInteger1(value); memcpy(d.words, &v, sizeof v); break; }
    case RTABLE_INTEGER16: { int16_t v = (int16_t)CoerceToInteger2(value); memcpy(d.words, &v, sizeof v); break; }
    case RTABLE_INTEGER32: { int32_t v = (int32_t)CoerceToInteger4(value); memcpy(d.words, &v, sizeof v); break; }
    case RTABLE_INTEGER64: { int64_t v = CoerceToInteger8(value); memcpy(d.words, &v, sizeof v); break; }
    case RTABLE_FLOAT64: { double v = CoerceToFloat8(value); memcpy(d.words, &v, sizeof v); break; }
    case RTABLE_COMPLEX: { RtableComplex8 z = CoerceToComplex8(value); memcpy(d.words, &z, sizeof z); break; }
    case RTABLE_FLOAT32: { float v = CoerceToFloat4(value); memcpy(d.words, &v, sizeof v); break; }
    default:
      break;
  }
  return d;
}

// A value read as a double for an rtable of software floats (sfloat or
// complex(sfloat)) stays a software float.
DAG FromDouble(double d, DAG r, _ThreadLocalData *state) {
  if (UseHardwareFloatsInEffect(state) && !IsSfloatName(RtableDatatypeExpr(r)) && RtableDatatypeCodeOf(r) != RTABLE_CXDAG)
    return NewHFloat(d);
  return Simplify(HardwareToSoftwareFloat(d), 1, state);
}

DAG DatumToDag(const Datum &d, int code, DAG r, bool replaceNull) {
  _ThreadLocalData *state = CurrentThreadState();
  switch (code) {
    case RTABLE_DAG: {
      DAG w = (DAG)d.words[0];
      return w == nullptr && replaceNull ? GetRtableZero(r) : w;
    }
    case RTABLE_CXDAG: {
      DAG re = (DAG)d.words[0], im = (DAG)d.words[1];
      if (replaceNull) {
        if (re == nullptr) re = SoftFloatZero;
        if (im == nullptr) im = SoftFloatZero;
      }
      return new3(DagTypeBits(COMPLEX), re, im);
    }
    case RTABLE_INTEGER8: { int8_t v; memcpy(&v, d.words, sizeof v); return ImmediateInt(v); }
    case RTABLE_INTEGER16: { int16_t v; memcpy(&v, d.words, sizeof v); return ImmediateInt(v); }
    case RTABLE_INTEGER32: { int32_t v; memcpy(&v, d.words, sizeof v); return ImmediateInt(v); }
    case RTABLE_INTEGER64: { int64_t v; memcpy(&v, d.words, sizeof v); return NewInteger(v); }
    case RTABLE_FLOAT64: { double v; memcpy(&v, d.words, sizeof v); return FromDouble(v, r, state); }
    case RTABLE_COMPLEX: {
      double v[2];
      memcpy(v, d.words, sizeof v);
      DAG re = FromDouble(v[0], r, state);
      DAG im = FromDouble(v[1], r, state);
      return new3(DagTypeBits(COMPLEX), re, im);
    }
    case RTABLE_FLOAT32: {
      float v;
      memcpy(&v, d.words, sizeof v);
      if (UseHardwareFloatsInEffect(state)) return NewHFloat((double)v);
      return DoubleToSoftwareFloat((double)v, -1, kFloat4Groups, state);
    }
    default:
      return nullptr;
  }
}

char *SlotAddress(DAG r, int code, int64_t position) {
  char *base = static_cast<char *>(RtableData(r));
  if (IsSparseStorageCode(RtableStorageCodeOf(r))) base += 8 * (int64_t)RtableNumDims(r) * RtableStorageSize(r);
  return base + position * GetRtableElementSize(code);
}

}  // namespace

void StoreRtableDatum(void *destination, DAG r, DAG value) {
  int code = RtableDatatypeCodeOf(r);
  if (code > kRtableMaxDatatypeCode) return;
  Datum d = ConvertDatum(r, code, value);
  memcpy(destination, d.words, (size_t)GetRtableElementSize(code));
}

DAG MakeDagFromDatum(const void *source, int code, DAG r) {
  if (code < 0 || code > kRtableMaxDatatypeCode) return nullptr;
  Datum d{{0, 0}};
  memcpy(d.words, source, (size_t)GetRtableElementSize(code));
  return DatumToDag(d, code, r, false);
}

bool IsRtableDatumZero(const void *source, int code) {
  Datum d{{0, 0}};
  if (code < 0 || code > kRtableMaxDatatypeCode) return false;
  memcpy(d.words, source, (size_t)GetRtableElementSize(code));
  auto zeroDag = [](DAG x) {
    if (x == nullptr) return false;
    if (IsType(x, COMPLEX)) {
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsZeroElementNumber(DagOp(x, i))) return false;
      return true;
    }
    return IsZeroElementNumber(x);
  };
  switch (code) {
    case RTABLE_DAG: return zeroDag((DAG)d.words[0]);
    case RTABLE_CXDAG: return zeroDag((DAG)d.words[0]) && zeroDag((DAG)d.words[1]);
    case RTABLE_FLOAT64: { double v; memcpy(&v, d.words, sizeof v); return v == 0.0; }
    case RTABLE_FLOAT32: { float v; memcpy(&v, d.words, sizeof v); return v == 0.0f; }
    case RTABLE_COMPLEX: {
      double v[2];
      memcpy(v, d.words, sizeof v);
      return (v[0] == 0.0 || IsAllOnesNaN(v[0])) && (v[1] == 0.0 || IsAllOnesNaN(v[1]));
    }
    default:
      return d.words[0] == 0;  // the integers: every byte of the slot zero
  }
}

void StoreRtablePos(DAG r, int64_t position, DAG value) {
  int code = RtableDatatypeCodeOf(r);
  if (code > kRtableMaxDatatypeCode) return;
  // Anything but a number or a string ends the rtable's literal-only state.
  if (code == RTABLE_DAG && IsNode(value) && DagType(value) > STRING && RtableIsLiteralOnly(r))
    SetRtableRingLiteralOnly(r, false);
  Datum d = ConvertDatum(r, code, value);
  char *slot = SlotAddress(r, code, position);
  RtableSlotLock lock(slot);
  memcpy(slot, d.words, (size_t)GetRtableElementSize(code));
}

DAG FetchRtablePos(DAG r, int64_t position) {
  int code = RtableDatatypeCodeOf(r);
  if (code > kRtableMaxDatatypeCode) return nullptr;
  Datum d{{0, 0}};
  const char *slot = SlotAddress(r, code, position);
  {
    RtableSlotLock lock(slot);
    memcpy(d.words, slot, (size_t)GetRtableElementSize(code));
  }
  return DatumToDag(d, code, r, true);
}
