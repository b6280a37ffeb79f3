// The per-datatype element callbacks of bulk rtable work: equality, pair
// visits, fetches of NAG-sparse entries, tests, zero tests and counts,
// gathers by index and the random generators, one template each with the
// nine members instantiated from it.
#include <cmath>
#include <cstring>
#include <limits>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_support.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_subscripts.h"
#include "simplify/simplify.h"

using namespace element_ops;

namespace {

constexpr int kCodeDag = RTABLE_DAG, kCodeCxDag = RTABLE_CXDAG, kCodeInteger8 = RTABLE_INTEGER8,
              kCodeInteger16 = RTABLE_INTEGER16, kCodeInteger32 = RTABLE_INTEGER32,
              kCodeInteger64 = RTABLE_INTEGER64, kCodeFloat64 = RTABLE_FLOAT64, kCodeComplex = RTABLE_COMPLEX,
              kCodeFloat32 = RTABLE_FLOAT32;

// 2^63: the doubles below it in magnitude truncate to a signed 64-bit word.
constexpr double kTwoTo63 = 9223372036854775808.0;

// ---- Zeros ----

// One part of the DAG zero: an immediate 0 in either encoding, a FLOAT of
// zero mantissa, an HFLOAT +-0.0 (a NaN compares unequal).
bool IsZeroScalarDag(DAG x) {
  if (IsImmediate(x)) return IsZeroWord(x);
  if (IsType(x, FLOAT)) return IsZeroWord(DagOp(x, 1));
  if (IsType(x, HFLOAT)) return HFloatValue(x) == 0.0;
  return false;
}

template <int Code>
bool IsZeroElement(const void *element, _ThreadLocalData *state) {
  if constexpr (Code == RTABLE_DAG) {
    DAG x = (DAG)const_cast<void *>(element);
    if (IsDagZero(x)) return true;
    // An entry may be a name standing for a zero; a number is never one.
    return (IsType(x, NAME) || IsType(x, TABLEREF)) && IsDagZero(eval(x, nullptr, state));
  } else {
    ElementType<Code> v = ReadElement<Code>(element, 0);
    if constexpr (Code == RTABLE_CXDAG) return IsZeroMantissaFloat(CxDagPart(v.re)) && IsZeroMantissaFloat(CxDagPart(v.im));
    else if constexpr (Code == RTABLE_COMPLEX) return v.re == 0.0 && v.im == 0.0;
    else return v == 0;
  }
}

// ---- Equality ----

// Two quiet NaNs are equal unless either is the no-imaginary-part pattern,
// which then is unequal even to itself.
template <class F>
bool EqualFloats(F a, F b) {
  if (a == b) return true;
  using Bits = std::conditional_t<sizeof(F) == 8, uint64_t, uint32_t>;
  constexpr Bits sign = Bits(1) << (8 * sizeof(F) - 1);
  constexpr Bits quiet = sizeof(F) == 8 ? Bits(0x7FF8000000000000ull) : Bits(0x7FC00000u);
  auto isQuiet = [](F x) {
    Bits b;
    memcpy(&b, &x, sizeof b);
    return (b & quiet) == quiet && (b & ~sign) != Bits(~sign);
  };
  return isQuiet(a) && isQuiet(b);
}

template <int Code>
Word EqualElements(const void *a, const void *b) {
  ElementType<Code> x = ReadElement<Code>(a, 0), y = ReadElement<Code>(b, 0);
  if constexpr (Code == RTABLE_DAG) {
    return CompareValuesForEquality(DagWord(x), DagWord(y), CurrentThreadState()) != 0;
  } else if constexpr (Code == RTABLE_CXDAG) {
    _ThreadLocalData *state = CurrentThreadState();
    return CompareValuesForEquality(CxDagPart(x.re), CxDagPart(y.re), state) != 0 &&
           CompareValuesForEquality(CxDagPart(x.im), CxDagPart(y.im), state) != 0;
  } else if constexpr (Code == RTABLE_COMPLEX) {
    return EqualFloats(x.re, y.re) && EqualFloats(x.im, y.im);
  } else if constexpr (IsRealFloatCode(Code)) {
    return EqualFloats(x, y);
  } else {
    return x == y;
  }
}

// ---- Pair visits and fetches ----

template <int Code>
Word VisitElementPair(void *record, void *a, void *b) {
  auto *visitor = static_cast<RtablePairVisitor *>(record);
  DAG first = ElementDag<Code>(ReadElement<Code>(a, 0));
  DAG slots[2] = {first, ElementDag<Code>(ReadElement<Code>(b, 0))};
  if (visitor->callbacks[RTABLE_DAG](visitor->userData, &slots[0], &slots[1]) == 0) return 0;
  if (slots[0] != first) StoreDagIntoElement<Code>(a, slots[0], RtableDatatypeExpr(visitor->first));
  return 1;
}

// The value area of NAG-sparse data follows the d index vectors of capacity
// entries each.
template <int Code>
DAG FetchElementAsDag(DAG rtable, int64_t position, _ThreadLocalData *state) {
  const char *values =
      static_cast<const char *>(RtableData(rtable)) + 8 * (int64_t)RtableNumDims(rtable) * RtableStorageSize(rtable);
  return SimplifiedElementDag<Code>(ReadElement<Code>(values, position), state);
}

template <int Code>
int64_t VisitElement(void *record, void *element) {
  auto *visitor = static_cast<RtableElementVisitor *>(record);
  if constexpr (Code == RTABLE_DAG) {
    // The test gets a copy of the word: a write through it must not reach
    // the rtable.
    DAG copy = DagWord((DAG)element);
    return visitor->callback(visitor->data, copy, &copy);
  } else {
    DAG value = SimplifiedElementDag<Code>(ReadElement<Code>(element, 0), CurrentThreadState());
    return visitor->callback(visitor->data, value, element);
  }
}

// ---- Gathers ----

[[noreturn]] void RaiseOutOfBounds() { KernelException(kMsgRtableIndexOutOfBounds); }

int64_t TruncatedIndex(double d) {
  if (!(d >= -kTwoTo63 && d < kTwoTo63)) RaiseOutOfBounds();
  return (int64_t)d;
}

template <int Code>
int64_t GatherIndex(const void *element) {
  ElementType<Code> v = ReadElement<Code>(element, 0);
  if constexpr (IsIntegerCode(Code)) {
    return v;
  } else if constexpr (IsRealFloatCode(Code)) {
    return TruncatedIndex((double)v);
  } else if constexpr (Code == RTABLE_COMPLEX) {
    return TruncatedIndex(v.re);
  } else if constexpr (Code == RTABLE_CXDAG) {
    DAG re = CxDagPart(v.re);
    if (KindOfNumber(re) == kNotNumber) KernelException(kMsgRtableIntegerIndicesInside);
    // infinity and undefined truncate to themselves: no place at all.
    DAG whole = TruncateNumber(re);
    if (!IsInteger(whole)) RaiseOutOfBounds();
    return IntegerValue(whole);
  } else {
    DAG x = DagWord(v);
    if (!IsInteger(x)) KernelException(kMsgRtableIntegerIndicesInside);
    return IntegerValue(x);
  }
}

// Place v counted from 1, from the end when negative: 0 names no element.
int64_t FlatPosition(int64_t v, int64_t n) {
  int64_t p = v >= 0 ? v - 1 : n + v;
  if (p < 0 || p >= n) RaiseOutOfBounds();
  return p;
}

template <int Code>
int64_t GatherElement(void *indexed, void *element) {
  DAG A = static_cast<DAG>(indexed);
  int64_t v = GatherIndex<Code>(element);
  if (RtableIsPlainRect(A)) {
    int64_t p = FlatPosition(v, RtableStorageSize(A));
    WriteElement<Code>(element, 0, ReadElement<Code>(RtableData(A), p));
    return 1;
  }
  int64_t n = ComputeRtableExtent(A);
  if (n == -1) KernelException(kMsgRtableNoFlatIndex);
  int64_t p = FlatPosition(v, n);
  DAG value = FetchRtableNormalized(A, TranslateVirtualIndex(A, p, RTABLE_FORTRAN, RTABLE_RECT));
  if (value == nullptr) value = GetRtableZero(A);
  StoreDagIntoElement<Code>(element, value, RtableDatatypeExpr(A));
  return 1;
}

// ---- Random elements ----

// A density below 1.0 costs one draw per element; 1.0 costs none.
bool DensityRejects(double density, _ThreadLocalData *state) {
  return density != 1.0 && !(NextRandomDouble(state) <= density);
}

// The zero a rejected element gets; the float generators give datatype
// anything the software float zero.
template <int Code, bool Float>
ElementType<Code> RandomZero() {
  if constexpr (Code == RTABLE_DAG) return Float ? SoftFloatZero : ImmediateInt(0);
  else if constexpr (Code == RTABLE_CXDAG) return {SoftFloatZero, SoftFloatZero};
  else if constexpr (Code == RTABLE_COMPLEX) return {0.0, 0.0};
  else return 0;
}

template <int Code>
uint64_t IntegerDraw(_ThreadLocalData *state) {
  if constexpr (Code == RTABLE_INTEGER8 || Code == RTABLE_INTEGER16 || Code == RTABLE_INTEGER32)
    return NextRandom31(state);
  else return NextRandom63(state);
}

// low + (g mod range) in wrapping 64-bit arithmetic; a range of 0 is all
// 2^64 values (the count does not fit the word), where g mod 2^64 is g.
template <int Code>
int64_t RangedDraw(const IntegerRandomRange *r, _ThreadLocalData *state) {
  uint64_t g = IntegerDraw<Code>(state);
  uint64_t offset = r->range == 0 ? g : g % r->range;
  return (int64_t)(offset + (uint64_t)r->low);
}

template <int Code>
int64_t RandomElement(void *range, void *element) {
  _ThreadLocalData *state = CurrentThreadState();
  auto *r = static_cast<const IntegerRandomRange *>(range);
  if (r != nullptr && DensityRejects(r->density, state)) {
    WriteElement<Code>(element, 0, RandomZero<Code, false>());
    return 1;
  }
  auto draw = [&]() -> int64_t { return r != nullptr ? RangedDraw<Code>(r, state) : (int64_t)IntegerDraw<Code>(state); };
  ElementType<Code> v;
  if constexpr (Code == RTABLE_DAG) {
    v = Simplify(NewInteger(draw()), 1, state);
  } else if constexpr (Code == RTABLE_CXDAG) {
    DAG re = SoftwareFloatOf((double)draw(), state);
    v = {re, SoftwareFloatOf((double)draw(), state)};
  } else if constexpr (Code == RTABLE_COMPLEX) {
    double re = (double)draw();
    v = {re, (double)draw()};
  } else {
    v = (ElementType<Code>)draw();
  }
  WriteElement<Code>(element, 0, v);
  return 1;
}

// Truncation toward zero of a double the integer type may not hold: the
// nearest end of the range, NaN as 0.
template <class T>
T TruncateClamped(double d) {
  constexpr double lowest = (double)std::numeric_limits<T>::min();
  if (std::isnan(d)) return 0;
  if (d <= lowest) return std::numeric_limits<T>::min();
  if (d >= -lowest) return std::numeric_limits<T>::max();
  return (T)d;
}

// The generator output x of the integer datatypes, as a double.
template <int Code>
double IntegerDrawAsDouble(_ThreadLocalData *state) {
  if constexpr (Code == RTABLE_INTEGER8) return (double)(int8_t)(uint8_t)NextRandom31(state);
  else if constexpr (Code == RTABLE_INTEGER16) return (double)(int16_t)(uint16_t)NextRandom31(state);
  else if constexpr (Code == RTABLE_INTEGER32) return (double)NextRandom31(state);
  else return (double)(int64_t)NextRandom63(state);
}

template <int Code>
int64_t FRandomElement(void *range, void *element) {
  _ThreadLocalData *state = CurrentThreadState();
  auto *r = static_cast<const FloatRandomRange *>(range);
  if (r != nullptr && DensityRejects(r->density, state)) {
    WriteElement<Code>(element, 0, RandomZero<Code, true>());
    return 1;
  }
  ElementType<Code> v;
  if constexpr (IsIntegerCode(Code)) {
    if (r == nullptr) v = (ElementType<Code>)IntegerDraw<Code>(state);
    else v = TruncateClamped<ElementType<Code>>(IntegerDrawAsDouble<Code>(state) * r->width + r->low);
  } else if constexpr (Code == RTABLE_FLOAT32) {
    float x = (float)NextRandomDouble(state);
    v = r == nullptr ? x : (float)((double)x * r->width + r->low);
  } else {
    auto draw = [&]() {
      double x = NextRandomDouble(state);
      return r == nullptr ? x : x * r->width + r->low;
    };
    if constexpr (Code == RTABLE_DAG) {
      v = SoftwareFloatOf(draw(), state);
    } else if constexpr (Code == RTABLE_CXDAG) {
      DAG re = SoftwareFloatOf(draw(), state);
      v = {re, SoftwareFloatOf(draw(), state)};
    } else if constexpr (Code == RTABLE_COMPLEX) {
      double re = draw();
      v = {re, draw()};
    } else {
      v = draw();
    }
  }
  WriteElement<Code>(element, 0, v);
  return 1;
}

}  // namespace

bool IsDagZero(DAG x) {
  if (x == nullptr) return true;
  if (IsType(x, COMPLEX)) return IsZeroScalarDag(DagOp(x, 1)) && (DagLength(x) == 2 || IsZeroScalarDag(DagOp(x, 2)));
  return IsZeroScalarDag(x);
}

int64_t CountNumericNonZeroDag(void *counter, void *value) {
  if (!IsDagZero(static_cast<DAG>(value))) ++*static_cast<int64_t *>(counter);
  return 1;
}

int StopAtUnstoredIndex(void *out, DAG rtable, DAG indices) {
  _ThreadLocalData *state = CurrentThreadState();
  // The keys are the table's shared forms: the index itself for one
  // dimension, the simplified sequence for more.
  DAG sequence = IsStackNode(indices) ? ShallowCopyDag(indices) : indices;
  DAG key;
  if (DagLength(sequence) == 2) {
    key = DagOp(sequence, 1);
    if (IsNode(key) && !IsSimplified(key)) key = Simplify(key, 1, state);
  } else {
    key = Simplify(sequence, 1, state);
  }
  DAG table = static_cast<DAG>(RtableData(rtable));
  if (table != nullptr && Found(TableSearch(table, (Word)key))) return 1;
  // The walker's sequence may live in its frame: the answer is a heap copy.
  *static_cast<DAG *>(out) = sequence;
  return 0;
}

#define KOVRA_DEFINE_ELEMENT_FAMILIES(T)                                                                    \
  Word EqualElements##T(void *, void *a, void *b) { return EqualElements<kCode##T>(a, b); }                 \
  Word VisitElementPair##T(void *visitor, void *a, void *b) { return VisitElementPair<kCode##T>(visitor, a, b); } \
  DAG FetchElementAsDag##T(DAG rtable, int64_t position, _ThreadLocalData *state) {                        \
    return FetchElementAsDag<kCode##T>(rtable, position, state);                                            \
  }                                                                                                         \
  int64_t VisitElement##T(void *visitor, void *element) { return VisitElement<kCode##T>(visitor, element); } \
  int64_t IsZeroElement##T(void *, void *element) {                                                         \
    return IsZeroElement<kCode##T>(element, CurrentThreadState());                                          \
  }                                                                                                         \
  int64_t GatherElement##T(void *indexed, void *element) { return GatherElement<kCode##T>(indexed, element); } \
  int64_t CountNonZeroElement##T(void *counter, void *element) {                                            \
    if (!IsZeroElement<kCode##T>(element, CurrentThreadState())) ++*static_cast<int64_t *>(counter);        \
    return 1;                                                                                               \
  }                                                                                                         \
  int64_t RandomElement##T(void *range, void *element) { return RandomElement<kCode##T>(range, element); }  \
  int64_t FRandomElement##T(void *range, void *element) { return FRandomElement<kCode##T>(range, element); }
KOVRA_ELEMENT_DATATYPES(KOVRA_DEFINE_ELEMENT_FAMILIES)
#undef KOVRA_DEFINE_ELEMENT_FAMILIES
