// Block datatype conversion: one loop per pair of source block type and
// destination datatype, chosen once per call from a constant table, each
// walking both blocks with the same index.
#include "rtable/bulk/block_convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

// Elements converted between safe points: small enough that an interrupt
// ends a conversion of many gigabytes soon, large enough that the check costs
// nothing beside the loop.
constexpr int64_t kPieceElements = 4096;

struct DagPair {
  Word re, im;
};
struct DoublePair {
  double re, im;
};

// The raw element of each block type code.
template <int Code> struct BlockElement;
template <> struct BlockElement<0> { using Type = Word; };
template <> struct BlockElement<1> { using Type = DagPair; };
template <> struct BlockElement<2> { using Type = int8_t; };
template <> struct BlockElement<3> { using Type = int16_t; };
template <> struct BlockElement<4> { using Type = int32_t; };
template <> struct BlockElement<5> { using Type = int64_t; };
template <> struct BlockElement<6> { using Type = double; };
template <> struct BlockElement<7> { using Type = DoublePair; };
template <> struct BlockElement<8> { using Type = float; };
template <> struct BlockElement<9> { using Type = uint8_t; };
template <> struct BlockElement<10> { using Type = uint16_t; };
template <> struct BlockElement<11> { using Type = uint32_t; };
template <> struct BlockElement<12> { using Type = uint64_t; };
template <int Code> using ElementOf = typename BlockElement<Code>::Type;

// A caller of the external interface may hand in memory of any alignment:
// elements are moved with memcpy, which the compiler turns into plain loads.
template <class T> T Load(const void *base, int64_t i) {
  T v;
  memcpy(&v, static_cast<const char *>(base) + i * (int64_t)sizeof(T), sizeof(T));
  return v;
}
template <class T> void Put(void *base, int64_t i, T v) {
  memcpy(static_cast<char *>(base) + i * (int64_t)sizeof(T), &v, sizeof(T));
}

// body(first, end) over the pieces of [0, count), a safe point between pieces.
template <class Body> void ForEachPiece(int64_t count, Body &&body) {
  _ThreadLocalData *state = CurrentThreadState();
  for (int64_t first = 0; first < count; first += kPieceElements) {
    if (first > 0) SafePoint(state);
    body(first, std::min(count, first + kPieceElements));
  }
}

template <int S, class Convert> void ForEachElement(const void *source, int64_t count, Convert &&convert) {
  ForEachPiece(count, [&](int64_t first, int64_t end) {
    for (int64_t i = first; i < end; i++) convert(i, Load<ElementOf<S>>(source, i));
  });
}


// +0.0, -0.0 or the no-imaginary-part pattern (every bit but the sign set).
bool HasNoImaginaryPart(double im) { return im == 0.0 || IsNilZeroPattern(im); }

// A null word of a cleared DAG block reads as the integer 0.
DAG WordValue(Word w) { return w == 0 ? ImmediateInt(0) : (DAG)w; }
// A null part of a complex(sfloat) element reads as the software-float zero.
DAG PartValue(Word w) { return w == 0 ? SoftFloatZero : (DAG)w; }

// A complex(sfloat) element has no imaginary part when the mantissa of its
// imaginary software float is zero; a part that is no software float (an
// external caller's block) counts as a nonzero imaginary part.
bool HasZeroImaginaryMantissa(DAG im) { return IsType(im, FLOAT) && IsZeroWord(DagOp(im, 1)); }

DAG SimplifiedSoftwareFloat(double d, _ThreadLocalData *state) {
  return Simplify(HardwareToSoftwareFloat(d), 1, state);
}
DAG SimplifiedComplex(DAG re, DAG im, _ThreadLocalData *state) {
  return Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, state);
}

[[noreturn]] void RaiseStore(DAG value, int destinationCode) {
  RaiseRtableStoreError(value, MakeRtableDatatypeExpr(destinationCode, nullptr, false));
}
[[noreturn]] void RaiseComplexStore(DoublePair z, int destinationCode) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG re = SimplifiedSoftwareFloat(z.re, state);
  // The no-imaginary-part pattern is shown as the zero it stands for, as the
  // single-element converters show it.
  DAG im = IsNilZeroPattern(z.im) ? SoftFloatZero : SimplifiedSoftwareFloat(z.im, state);
  RaiseStore(SimplifiedComplex(re, im, state), destinationCode);
}

// The integer DAG of a machine integer, simplified.
template <class T> DAG IntegerOf(T v) {
  if constexpr (std::is_same_v<T, uint64_t>) {
    // Above 2^63 - 1 no signed constructor holds it: built from the unsigned
    // value itself.
    return Simplify(NewUnsignedInteger(v), 1, CurrentThreadState());
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return Simplify(NewInteger(v), 1, CurrentThreadState());
  } else {
    return ImmediateInt((int64_t)v);
  }
}

// ---- Machine destinations ----

template <class D> constexpr int IntegerCodeOf() {
  return std::is_same_v<D, int8_t> ? RTABLE_INTEGER8
         : std::is_same_v<D, int16_t> ? RTABLE_INTEGER16
         : std::is_same_v<D, int32_t> ? RTABLE_INTEGER32
                                      : RTABLE_INTEGER64;
}

// A float stored as an integer: the range is tested on the floating value,
// so that no conversion out of range takes place. -2^(n-1) is exact in every
// float type and 2^(n-1) the first value beyond the range.
template <class D> bool IsWholeInRange(double x) {
  constexpr double low = (double)std::numeric_limits<D>::min();
  return x >= low && x < -low && std::trunc(x) == x;
}

template <class F, class D> void ConvertFloatBlockToInteger(const void *source, void *destination, int64_t count) {
  ForEachPiece(count, [&](int64_t first, int64_t end) {
    for (int64_t i = first; i < end; i++) {
      double x = (double)Load<F>(source, i);
      if (!IsWholeInRange<D>(x)) RaiseStore(SimplifiedSoftwareFloat(x, CurrentThreadState()), IntegerCodeOf<D>());
      Put<D>(destination, i, (D)x);
    }
  });
}

template <class D> void ConvertComplexBlockToInteger(const void *source, void *destination, int64_t count) {
  ForEachPiece(count, [&](int64_t first, int64_t end) {
    for (int64_t i = first; i < end; i++) {
      DoublePair z = Load<DoublePair>(source, i);
      if (!HasNoImaginaryPart(z.im) || !IsWholeInRange<D>(z.re)) RaiseComplexStore(z, IntegerCodeOf<D>());
      Put<D>(destination, i, (D)z.re);
    }
  });
}

template <class D> void ConvertComplexBlockToFloat(const void *source, void *destination, int64_t count) {
  constexpr int code = std::is_same_v<D, float> ? RTABLE_FLOAT32 : RTABLE_FLOAT64;
  ForEachPiece(count, [&](int64_t first, int64_t end) {
    for (int64_t i = first; i < end; i++) {
      DoublePair z = Load<DoublePair>(source, i);
      if (!HasNoImaginaryPart(z.im)) RaiseComplexStore(z, code);
      Put<D>(destination, i, (D)z.re);
    }
  });
}

// The coercion of a DAG into each machine datatype.
template <class D> D CoerceDag(DAG value) {
  if constexpr (std::is_same_v<D, int8_t>) return (int8_t)CoerceToInteger1(value);
  else if constexpr (std::is_same_v<D, int16_t>) return (int16_t)CoerceToInteger2(value);
  else if constexpr (std::is_same_v<D, int32_t>) return (int32_t)CoerceToInteger4(value);
  else if constexpr (std::is_same_v<D, int64_t>) return CoerceToInteger8(value);
  else if constexpr (std::is_same_v<D, double>) return CoerceToFloat8(value);
  else return CoerceToFloat4(value);
}

// Integers and real floats into a real machine datatype D of code Dc.
template <int Dc, int S> void ConvertToMachine(const void *source, void *destination, int64_t count) {
  using D = ElementOf<Dc>;
  using T = ElementOf<S>;
  if constexpr (S == 0) {
    ForEachElement<S>(source, count, [&](int64_t i, Word w) { Put<D>(destination, i, CoerceDag<D>(WordValue(w))); });
  } else if constexpr (S == 1) {
    ForEachElement<S>(source, count, [&](int64_t i, DagPair p) {
      DAG re = PartValue(p.re), im = PartValue(p.im);
      if (!HasZeroImaginaryMantissa(im)) RaiseStore(SimplifiedComplex(re, im, CurrentThreadState()), Dc);
      Put<D>(destination, i, CoerceDag<D>(re));
    });
  } else if constexpr (S == 7) {
    if constexpr (std::is_floating_point_v<D>) ConvertComplexBlockToFloat<D>(source, destination, count);
    else ConvertComplexBlockToInteger<D>(source, destination, count);
  } else if constexpr (std::is_integral_v<D> && std::is_floating_point_v<T>) {
    ConvertFloatBlockToInteger<T, D>(source, destination, count);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<T> && sizeof(T) > sizeof(D)) {
    // Narrowing a signed integer: the value must lie in the destination's range.
    ForEachElement<S>(source, count, [&](int64_t i, T v) {
      if (v < (T)std::numeric_limits<D>::min() || v > (T)std::numeric_limits<D>::max())
        RaiseStore(IntegerOf<int64_t>((int64_t)v), Dc);
      Put<D>(destination, i, (D)v);
    });
  } else {
    // Sign or zero extension, the wrap of an unsigned value of equal or
    // greater width (its low bytes as two's complement), and the nearest
    // value of a floating destination: plain machine conversions that never
    // fail, written to vectorise.
    ForEachPiece(count, [&](int64_t first, int64_t end) {
      for (int64_t i = first; i < end; i++) Put<D>(destination, i, (D)Load<T>(source, i));
    });
  }
}

// Into complex[8].
template <int S> void ConvertToComplex8(const void *source, void *destination, int64_t count) {
  if constexpr (S == 0) {
    ForEachElement<S>(source, count, [&](int64_t i, Word w) {
      RtableComplex8 z = CoerceToComplex8(WordValue(w));
      Put<DoublePair>(destination, i, DoublePair{z.re, z.im});
    });
  } else if constexpr (S == 1) {
    // Both parts through the float[8] coercion: no imaginary-part test.
    ForEachElement<S>(source, count, [&](int64_t i, DagPair p) {
      double re = CoerceToFloat8(PartValue(p.re));
      double im = CoerceToFloat8(PartValue(p.im));
      Put<DoublePair>(destination, i, DoublePair{re, im});
    });
  } else {
    ForEachPiece(count, [&](int64_t first, int64_t end) {
      for (int64_t i = first; i < end; i++)
        Put<DoublePair>(destination, i, DoublePair{(double)Load<ElementOf<S>>(source, i), 0.0});
    });
  }
}

// Into complex(sfloat).
template <int S> void ConvertToCxDag(const void *source, void *destination, int64_t count) {
  _ThreadLocalData *state = CurrentThreadState();
  if constexpr (S == 0) {
    ForEachElement<S>(source, count, [&](int64_t i, Word w) {
      RtableComplexSfloat z = CoerceToComplexSfloat(WordValue(w));
      Put<DagPair>(destination, i, DagPair{(Word)z.re, (Word)z.im});
    });
  } else if constexpr (S == 7) {
    ConvertBlockComplexToCxDag(source, destination, count);
  } else {
    // Integers pass through a double: 64-bit values beyond 2^53 are rounded.
    ForEachElement<S>(source, count, [&](int64_t i, ElementOf<S> v) {
      DAG re = SimplifiedSoftwareFloat((double)v, state);
      Put<DagPair>(destination, i, DagPair{(Word)re, (Word)SoftFloatZero});
    });
  }
}

// Into anything.
template <int S> void ConvertToDag(const void *source, void *destination, int64_t count, DAG datatype) {
  _ThreadLocalData *state = CurrentThreadState();
  if constexpr (S == 0) {
    // Words are copied as they are under anything; another type coerces
    // each one, so that no value the type refuses gets in.
    if (datatype == naminstall("anything")) {
      ForEachPiece(count, [&](int64_t first, int64_t end) {
        memcpy(static_cast<Word *>(destination) + first, static_cast<const Word *>(source) + first,
               (size_t)(end - first) * sizeof(Word));
      });
      return;
    }
    ForEachElement<S>(source, count, [&](int64_t i, Word w) {
      Put<Word>(destination, i, w == 0 ? 0 : (Word)CoerceToDagElement((DAG)w, datatype));
    });
  } else if constexpr (S == 1) {
    ForEachElement<S>(source, count, [&](int64_t i, DagPair p) {
      Put<Word>(destination, i, (Word)SimplifiedComplex(PartValue(p.re), PartValue(p.im), state));
    });
  } else if constexpr (S == 6) {
    if (IsSfloatName(datatype)) {
      ForEachElement<S>(source, count,
                        [&](int64_t i, double d) { Put<Word>(destination, i, (Word)SimplifiedSoftwareFloat(d, state)); });
    } else {
      ForEachElement<S>(source, count,
                        [&](int64_t i, double d) { Put<Word>(destination, i, (Word)SimplifyNewHFloat(NewHFloat(d), state)); });
    }
  } else if constexpr (S == 8) {
    ForEachElement<S>(source, count, [&](int64_t i, float f) {
      Put<Word>(destination, i, (Word)SimplifyNewHFloat(NewHFloat((double)f), state));
    });
  } else if constexpr (S == 7) {
    // The imaginary double is kept as it is, the no-imaginary-part pattern too.
    ForEachElement<S>(source, count, [&](int64_t i, DoublePair z) {
      DAG re = NewHFloat(z.re);
      DAG im = NewHFloat(z.im);
      Put<Word>(destination, i, (Word)SimplifiedComplex(re, im, state));
    });
  } else {
    ForEachElement<S>(source, count, [&](int64_t i, ElementOf<S> v) { Put<Word>(destination, i, (Word)IntegerOf(v)); });
  }
}

template <int Dc, int S> void ConvertCell(const void *source, void *destination, int64_t count, DAG datatype) {
  if constexpr (Dc == S && Dc != 0) {
    ForEachPiece(count, [&](int64_t first, int64_t end) {
      constexpr int64_t size = sizeof(ElementOf<S>);
      memcpy(static_cast<char *>(destination) + first * size, static_cast<const char *>(source) + first * size,
             (size_t)((end - first) * size));
    });
  } else if constexpr (Dc == 0) {
    ConvertToDag<S>(source, destination, count, datatype);
  } else if constexpr (Dc == 1) {
    ConvertToCxDag<S>(source, destination, count);
  } else if constexpr (Dc == 7) {
    ConvertToComplex8<S>(source, destination, count);
  } else {
    ConvertToMachine<Dc, S>(source, destination, count);
  }
}

using CellConverter = void (*)(const void *, void *, int64_t, DAG);

template <int Dc, int... S> constexpr auto RowOf(std::integer_sequence<int, S...>) {
  return std::array<CellConverter, sizeof...(S)>{ConvertCell<Dc, S>...};
}
template <int... Dc> constexpr auto TableOf(std::integer_sequence<int, Dc...>) {
  return std::array<std::array<CellConverter, kRtableMaxBlockTypeCode + 1>, sizeof...(Dc)>{
      RowOf<Dc>(std::make_integer_sequence<int, kRtableMaxBlockTypeCode + 1>())...};
}
// Rows by destination datatype code, columns by source block type code.
constexpr auto kCellConverters = TableOf(std::make_integer_sequence<int, kRtableMaxDatatypeCode + 1>());

}  // namespace

void ConvertRtableBlock(const void *source, void *destination, int64_t count, int sourceType, int destinationCode,
                        DAG destinationDatatype) {
  // An external caller states the codes: a code beyond the table is refused
  // before anything is written.
  if (destinationCode < 0 || destinationCode > kRtableMaxDatatypeCode || sourceType < 0 ||
      sourceType > kRtableMaxBlockTypeCode)
    KernelException(kMsgInvalidDatatypeCode);
  CellConverter convert = kCellConverters[destinationCode][sourceType];
  if (count <= 0) return;
  convert(source, destination, count, destinationDatatype);
}

#define KOVRA_FLOAT_TO_INTEGER(Name, F, D) \
  void Name(const void *source, void *destination, int64_t count) { ConvertFloatBlockToInteger<F, D>(source, destination, count); }
KOVRA_FLOAT_TO_INTEGER(ConvertBlockFloat32ToInteger8, float, int8_t)
KOVRA_FLOAT_TO_INTEGER(ConvertBlockFloat64ToInteger8, double, int8_t)
KOVRA_FLOAT_TO_INTEGER(ConvertBlockFloat32ToInteger16, float, int16_t)
KOVRA_FLOAT_TO_INTEGER(ConvertBlockFloat64ToInteger16, double, int16_t)
KOVRA_FLOAT_TO_INTEGER(ConvertBlockFloat32ToInteger32, float, int32_t)
KOVRA_FLOAT_TO_INTEGER(ConvertBlockFloat64ToInteger32, double, int32_t)
KOVRA_FLOAT_TO_INTEGER(ConvertBlockFloat32ToInteger64, float, int64_t)
KOVRA_FLOAT_TO_INTEGER(ConvertBlockFloat64ToInteger64, double, int64_t)
#undef KOVRA_FLOAT_TO_INTEGER

void ConvertBlockComplexToInteger8(const void *s, void *d, int64_t n) { ConvertComplexBlockToInteger<int8_t>(s, d, n); }
void ConvertBlockComplexToInteger16(const void *s, void *d, int64_t n) { ConvertComplexBlockToInteger<int16_t>(s, d, n); }
void ConvertBlockComplexToInteger32(const void *s, void *d, int64_t n) { ConvertComplexBlockToInteger<int32_t>(s, d, n); }
void ConvertBlockComplexToInteger64(const void *s, void *d, int64_t n) { ConvertComplexBlockToInteger<int64_t>(s, d, n); }
void ConvertBlockComplexToFloat32(const void *s, void *d, int64_t n) { ConvertComplexBlockToFloat<float>(s, d, n); }
void ConvertBlockComplexToFloat64(const void *s, void *d, int64_t n) { ConvertComplexBlockToFloat<double>(s, d, n); }

void ConvertBlockComplexToCxDag(const void *source, void *destination, int64_t count) {
  _ThreadLocalData *state = CurrentThreadState();
  ForEachElement<7>(source, count, [&](int64_t i, DoublePair z) {
    DAG re = SimplifiedSoftwareFloat(z.re, state);
    // The pattern of either sign marks a real value: its imaginary part is
    // the shared zero, not the software float of a NaN.
    DAG im = IsNilZeroPattern(z.im) ? SoftFloatZero : SimplifiedSoftwareFloat(z.im, state);
    Put<DagPair>(destination, i, DagPair{(Word)re, (Word)im});
  });
}
