// Private to the element operations: the machine type of each datatype code,
// raw reads and writes of one element, the DAG of an element, and each
// datatype's rule for storing a DAG into an element.
#pragma once

#include <cstring>
#include <limits>
#include <type_traits>

#include "numbers/numbers.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace element_ops {

// A complex(sfloat) element: two software floats.
struct CxDagElement {
  DAG re, im;
};

template <int Code> struct ElementOf;
template <> struct ElementOf<RTABLE_DAG> { using Type = DAG; };
template <> struct ElementOf<RTABLE_CXDAG> { using Type = CxDagElement; };
template <> struct ElementOf<RTABLE_INTEGER8> { using Type = int8_t; };
template <> struct ElementOf<RTABLE_INTEGER16> { using Type = int16_t; };
template <> struct ElementOf<RTABLE_INTEGER32> { using Type = int32_t; };
template <> struct ElementOf<RTABLE_INTEGER64> { using Type = int64_t; };
template <> struct ElementOf<RTABLE_FLOAT64> { using Type = double; };
template <> struct ElementOf<RTABLE_COMPLEX> { using Type = ComplexFloat64; };
template <> struct ElementOf<RTABLE_FLOAT32> { using Type = float; };
template <int Code> using ElementType = typename ElementOf<Code>::Type;

static_assert(sizeof(ElementType<RTABLE_CXDAG>) == 16 && sizeof(ElementType<RTABLE_COMPLEX>) == 16,
              "two-part elements are two words");

constexpr bool IsIntegerCode(int code) { return code >= RTABLE_INTEGER8 && code <= RTABLE_INTEGER64; }
constexpr bool IsRealFloatCode(int code) { return code == RTABLE_FLOAT64 || code == RTABLE_FLOAT32; }

// Elements are read and written by memcpy: NAG-sparse value areas and the
// callers' temporaries need not be aligned for the element type.
template <int Code>
inline ElementType<Code> ReadElement(const void *block, int64_t index) {
  ElementType<Code> v;
  memcpy(&v, static_cast<const char *>(block) + index * (int64_t)sizeof v, sizeof v);
  return v;
}
template <int Code>
inline void WriteElement(void *block, int64_t index, const ElementType<Code> &v) {
  memcpy(static_cast<char *>(block) + index * (int64_t)sizeof v, &v, sizeof v);
}

// Blocks come cleared from the allocator: a DAG word never written reads as
// the datatype's zero.
inline DAG DagWord(DAG w) { return w == nullptr ? ImmediateInt(0) : w; }
inline DAG CxDagPart(DAG w) { return w == nullptr ? SoftFloatZero : w; }

inline DAG SoftwareFloatOf(double d, _ThreadLocalData *state) {
  return Simplify(HardwareToSoftwareFloat(d), 1, state);
}
inline DAG HardwareFloatOf(double d, _ThreadLocalData *state) { return SimplifyNewHFloat(NewHFloat(d), state); }
inline DAG NewComplex(DAG re, DAG im) { return new3(DagTypeBits(COMPLEX), re, im); }

// A software float whose mantissa is zero in either encoding.
inline bool IsZeroMantissaFloat(DAG x) { return IsType(x, FLOAT) && IsZeroWord(DagOp(x, 1)); }
// The imaginary part a complex[8] element may have when it is stored into a
// real datatype: +0.0, -0.0 or the no-imaginary-part pattern.
inline bool IsAcceptableImaginary(double im) { return im == 0.0 || IsNilZeroPattern(im); }

// The DAG of an element as bulk callbacks see it, built but not simplified:
// immediates, NewInteger, HFLOATs, COMPLEX nodes; datatype anything the word.
template <int Code>
DAG ElementDag(const ElementType<Code> &v) {
  if constexpr (Code == RTABLE_DAG) {
    return DagWord(v);
  } else if constexpr (Code == RTABLE_CXDAG) {
    return NewComplex(CxDagPart(v.re), CxDagPart(v.im));
  } else if constexpr (Code == RTABLE_INTEGER64) {
    return NewInteger(v);
  } else if constexpr (IsIntegerCode(Code)) {
    return ImmediateInt(v);
  } else if constexpr (Code == RTABLE_COMPLEX) {
    DAG re = NewHFloat(v.re);
    return NewComplex(re, NewHFloat(v.im));
  } else {
    return NewHFloat((double)v);
  }
}

// The same, simplified where something was built.
template <int Code>
DAG SimplifiedElementDag(const ElementType<Code> &v, _ThreadLocalData *state) {
  if constexpr (Code == RTABLE_DAG || (IsIntegerCode(Code) && Code != RTABLE_INTEGER64)) {
    return ElementDag<Code>(v);
  } else if constexpr (IsRealFloatCode(Code)) {
    return HardwareFloatOf((double)v, state);
  } else {
    return Simplify(ElementDag<Code>(v), 1, state);
  }
}

// The model's DAG rule of a datatype: value converted (raising the store
// error) and only then written into the element.
template <int Code>
void StoreDagIntoElement(void *element, DAG value, DAG datatypeExpr) {
  ElementType<Code> v;
  if constexpr (Code == RTABLE_DAG) {
    v = CoerceToDagElement(value, datatypeExpr);
  } else if constexpr (Code == RTABLE_CXDAG) {
    RtableComplexSfloat z = CoerceToComplexSfloat(value);
    v = {z.re, z.im};
  } else if constexpr (Code == RTABLE_INTEGER8) {
    v = (int8_t)CoerceToInteger1(value);
  } else if constexpr (Code == RTABLE_INTEGER16) {
    v = (int16_t)CoerceToInteger2(value);
  } else if constexpr (Code == RTABLE_INTEGER32) {
    v = (int32_t)CoerceToInteger4(value);
  } else if constexpr (Code == RTABLE_INTEGER64) {
    v = CoerceToInteger8(value);
  } else if constexpr (Code == RTABLE_FLOAT64) {
    v = CoerceToFloat8(value);
  } else if constexpr (Code == RTABLE_COMPLEX) {
    RtableComplex8 z = CoerceToComplex8(value);
    v = {z.re, z.im};
  } else {
    v = CoerceToFloat4(value);
  }
  WriteElement<Code>(element, 0, v);
}

}  // namespace element_ops
