// The 81 single-element converters between the nine datatypes and the
// two-level choice of one by destination and source datatype code.
#include <cstring>
#include <limits>

#include "numbers/numbers.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_support.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

using namespace element_ops;

namespace {

[[noreturn]] void RaiseStoreError(DAG shown, int destinationCode) {
  RaiseRtableStoreError(shown, MakeRtableDatatypeExpr(destinationCode, nullptr, false));
}

// An imaginary part holding the no-imaginary-part pattern is a zero one.
DAG SoftwareImaginaryOf(double im, _ThreadLocalData *state) {
  return IsNilZeroPattern(im) ? SoftFloatZero : SoftwareFloatOf(im, state);
}

// What a refused element is shown as: integers as integers, hardware floats
// as the software floats of their values, complex elements as COMPLEX.
template <int Code>
DAG ShownValue(const ElementType<Code> &v, _ThreadLocalData *state) {
  if constexpr (IsIntegerCode(Code)) {
    return Simplify(NewInteger((int64_t)v), 1, state);
  } else if constexpr (IsRealFloatCode(Code)) {
    return SoftwareFloatOf((double)v, state);
  } else if constexpr (Code == RTABLE_COMPLEX) {
    DAG re = SoftwareFloatOf(v.re, state);
    return Simplify(NewComplex(re, SoftwareImaginaryOf(v.im, state)), 1, state);
  } else if constexpr (Code == RTABLE_CXDAG) {
    return Simplify(NewComplex(CxDagPart(v.re), CxDagPart(v.im)), 1, state);
  } else {
    return DagWord(v);
  }
}

// A float that is a whole number of the integer type T. The range is tested
// before the cast: casting a NaN or an out-of-range double is undefined.
template <class T>
bool IsWholeOfType(double d) {
  constexpr double lowest = (double)std::numeric_limits<T>::min();
  if (!(d >= lowest && d < -lowest)) return false;
  return (double)(T)d == d;
}

template <int Code>
int64_t IntegerByDagRule(DAG value) {
  if constexpr (Code == RTABLE_INTEGER8) return CoerceToInteger1(value);
  else if constexpr (Code == RTABLE_INTEGER16) return CoerceToInteger2(value);
  else if constexpr (Code == RTABLE_INTEGER32) return CoerceToInteger4(value);
  else return CoerceToInteger8(value);
}

DAG AnythingName() {
  // An installed NAME is kept by the name table: the pointer stays valid.
  static DAG const anything = naminstall("anything");
  return anything;
}

template <int D, int S>
ElementType<D> ConvertToInteger(const ElementType<S> &v, _ThreadLocalData *state) {
  using T = ElementType<D>;
  if constexpr (IsIntegerCode(S)) {
    if constexpr (sizeof(ElementType<S>) > sizeof(T))
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        RaiseStoreError(ShownValue<S>(v, state), D);
    return (T)v;
  } else if constexpr (IsRealFloatCode(S)) {
    if (!IsWholeOfType<T>((double)v)) RaiseStoreError(ShownValue<S>(v, state), D);
    return (T)v;
  } else if constexpr (S == RTABLE_COMPLEX) {
    if (!IsAcceptableImaginary(v.im) || !IsWholeOfType<T>(v.re)) RaiseStoreError(ShownValue<S>(v, state), D);
    return (T)v.re;
  } else if constexpr (S == RTABLE_CXDAG) {
    // With no imaginary part the real part meets the integer rule, which
    // takes only integers and names the real part when it refuses it, as
    // the block conversion does.
    if (!IsZeroMantissaFloat(CxDagPart(v.im))) RaiseStoreError(ShownValue<S>(v, state), D);
    return (T)IntegerByDagRule<D>(CxDagPart(v.re));
  } else {
    return (T)IntegerByDagRule<D>(DagWord(v));
  }
}

template <int D, int S>
ElementType<D> ConvertToRealFloat(const ElementType<S> &v, _ThreadLocalData *state) {
  using T = ElementType<D>;
  if constexpr (IsIntegerCode(S) || IsRealFloatCode(S)) {
    return (T)v;
  } else if constexpr (S == RTABLE_COMPLEX) {
    if (!IsAcceptableImaginary(v.im)) RaiseStoreError(ShownValue<S>(v, state), D);
    return (T)v.re;
  } else if constexpr (S == RTABLE_CXDAG) {
    if (!IsZeroMantissaFloat(CxDagPart(v.im))) RaiseStoreError(ShownValue<S>(v, state), D);
    if constexpr (D == RTABLE_FLOAT64) return CoerceToFloat8(CxDagPart(v.re));
    else return CoerceToFloat4(CxDagPart(v.re));
  } else {
    if constexpr (D == RTABLE_FLOAT64) return CoerceToFloat8(DagWord(v));
    else return CoerceToFloat4(DagWord(v));
  }
}

template <int S>
ComplexFloat64 ConvertToComplex(const ElementType<S> &v) {
  if constexpr (IsIntegerCode(S) || IsRealFloatCode(S)) {
    return {(double)v, 0.0};
  } else if constexpr (S == RTABLE_CXDAG) {
    double re = CoerceToFloat8(CxDagPart(v.re));
    return {re, CoerceToFloat8(CxDagPart(v.im))};
  } else {
    RtableComplex8 z = CoerceToComplex8(DagWord(v));
    return {z.re, z.im};
  }
}

template <int S>
CxDagElement ConvertToCxDag(const ElementType<S> &v, _ThreadLocalData *state) {
  if constexpr (IsIntegerCode(S) || IsRealFloatCode(S)) {
    return {SoftwareFloatOf((double)v, state), SoftFloatZero};
  } else if constexpr (S == RTABLE_COMPLEX) {
    DAG re = SoftwareFloatOf(v.re, state);
    return {re, SoftwareImaginaryOf(v.im, state)};
  } else {
    RtableComplexSfloat z = CoerceToComplexSfloat(DagWord(v));
    return {z.re, z.im};
  }
}

template <int S>
DAG ConvertToDag(const ElementType<S> &v, _ThreadLocalData *state) {
  if constexpr (S == RTABLE_DAG) return CoerceToDagElement(DagWord(v), AnythingName());
  else return SimplifiedElementDag<S>(v, state);
}

template <int D, int S>
void ConvertElement(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex) {
  static_assert(D != S || D == RTABLE_DAG, "same-datatype pairs copy bytes");
  ElementType<S> v = ReadElement<S>(source, sourceIndex);
  _ThreadLocalData *state = CurrentThreadState();
  ElementType<D> out;
  if constexpr (IsIntegerCode(D)) out = ConvertToInteger<D, S>(v, state);
  else if constexpr (IsRealFloatCode(D)) out = ConvertToRealFloat<D, S>(v, state);
  else if constexpr (D == RTABLE_COMPLEX) out = ConvertToComplex<S>(v);
  else if constexpr (D == RTABLE_CXDAG) out = ConvertToCxDag<S>(v, state);
  else out = ConvertToDag<S>(v, state);
  WriteElement<D>(destination, destinationIndex, out);
}

template <int Size>
void CopyBytes(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex) {
  memcpy(static_cast<char *>(destination) + destinationIndex * Size,
         static_cast<const char *>(source) + sourceIndex * Size, Size);
}

// The datatype code of each name token.
constexpr int kCodeDag = RTABLE_DAG, kCodeCxDag = RTABLE_CXDAG, kCodeInteger8 = RTABLE_INTEGER8,
              kCodeInteger16 = RTABLE_INTEGER16, kCodeInteger32 = RTABLE_INTEGER32,
              kCodeInteger64 = RTABLE_INTEGER64, kCodeFloat64 = RTABLE_FLOAT64, kCodeComplex = RTABLE_COMPLEX,
              kCodeFloat32 = RTABLE_FLOAT32;

}  // namespace

void Copy1ByteElement(void *d, int64_t di, const void *s, int64_t si) { CopyBytes<1>(d, di, s, si); }
void Copy2ByteElement(void *d, int64_t di, const void *s, int64_t si) { CopyBytes<2>(d, di, s, si); }
void Copy4ByteElement(void *d, int64_t di, const void *s, int64_t si) { CopyBytes<4>(d, di, s, si); }
void Copy8ByteElement(void *d, int64_t di, const void *s, int64_t si) { CopyBytes<8>(d, di, s, si); }
void Copy16ByteElement(void *d, int64_t di, const void *s, int64_t si) { CopyBytes<16>(d, di, s, si); }
void ConvertDagToDag(void *d, int64_t di, const void *s, int64_t si) {
  ConvertElement<RTABLE_DAG, RTABLE_DAG>(d, di, s, si);
}

#define KOVRA_DEFINE_ELEMENT_CONVERSION(S, D)                                 \
  void Convert##S##To##D(void *d, int64_t di, const void *s, int64_t si) { \
    ConvertElement<kCode##D, kCode##S>(d, di, s, si);                      \
  }
KOVRA_ELEMENT_CONVERSIONS(KOVRA_DEFINE_ELEMENT_CONVERSION)
#undef KOVRA_DEFINE_ELEMENT_CONVERSION

RtableElementConverter GetElementConverter(int destinationCode, int sourceCode) {
  switch (destinationCode) {
    case RTABLE_DAG:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToDag;
        case RTABLE_CXDAG: return ConvertCxDagToDag;
        case RTABLE_INTEGER8: return ConvertInteger8ToDag;
        case RTABLE_INTEGER16: return ConvertInteger16ToDag;
        case RTABLE_INTEGER32: return ConvertInteger32ToDag;
        case RTABLE_INTEGER64: return ConvertInteger64ToDag;
        case RTABLE_FLOAT64: return ConvertFloat64ToDag;
        case RTABLE_COMPLEX: return ConvertComplexToDag;
        case RTABLE_FLOAT32: return ConvertFloat32ToDag;
        default: return nullptr;
      }
    case RTABLE_CXDAG:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToCxDag;
        case RTABLE_CXDAG: return Copy16ByteElement;
        case RTABLE_INTEGER8: return ConvertInteger8ToCxDag;
        case RTABLE_INTEGER16: return ConvertInteger16ToCxDag;
        case RTABLE_INTEGER32: return ConvertInteger32ToCxDag;
        case RTABLE_INTEGER64: return ConvertInteger64ToCxDag;
        case RTABLE_FLOAT64: return ConvertFloat64ToCxDag;
        case RTABLE_COMPLEX: return ConvertComplexToCxDag;
        case RTABLE_FLOAT32: return ConvertFloat32ToCxDag;
        default: return nullptr;
      }
    case RTABLE_INTEGER8:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToInteger8;
        case RTABLE_CXDAG: return ConvertCxDagToInteger8;
        case RTABLE_INTEGER8: return Copy1ByteElement;
        case RTABLE_INTEGER16: return ConvertInteger16ToInteger8;
        case RTABLE_INTEGER32: return ConvertInteger32ToInteger8;
        case RTABLE_INTEGER64: return ConvertInteger64ToInteger8;
        case RTABLE_FLOAT64: return ConvertFloat64ToInteger8;
        case RTABLE_COMPLEX: return ConvertComplexToInteger8;
        case RTABLE_FLOAT32: return ConvertFloat32ToInteger8;
        default: return nullptr;
      }
    case RTABLE_INTEGER16:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToInteger16;
        case RTABLE_CXDAG: return ConvertCxDagToInteger16;
        case RTABLE_INTEGER8: return ConvertInteger8ToInteger16;
        case RTABLE_INTEGER16: return Copy2ByteElement;
        case RTABLE_INTEGER32: return ConvertInteger32ToInteger16;
        case RTABLE_INTEGER64: return ConvertInteger64ToInteger16;
        case RTABLE_FLOAT64: return ConvertFloat64ToInteger16;
        case RTABLE_COMPLEX: return ConvertComplexToInteger16;
        case RTABLE_FLOAT32: return ConvertFloat32ToInteger16;
        default: return nullptr;
      }
    case RTABLE_INTEGER32:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToInteger32;
        case RTABLE_CXDAG: return ConvertCxDagToInteger32;
        case RTABLE_INTEGER8: return ConvertInteger8ToInteger32;
        case RTABLE_INTEGER16: return ConvertInteger16ToInteger32;
        case RTABLE_INTEGER32: return Copy4ByteElement;
        case RTABLE_INTEGER64: return ConvertInteger64ToInteger32;
        case RTABLE_FLOAT64: return ConvertFloat64ToInteger32;
        case RTABLE_COMPLEX: return ConvertComplexToInteger32;
        case RTABLE_FLOAT32: return ConvertFloat32ToInteger32;
        default: return nullptr;
      }
    case RTABLE_INTEGER64:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToInteger64;
        case RTABLE_CXDAG: return ConvertCxDagToInteger64;
        case RTABLE_INTEGER8: return ConvertInteger8ToInteger64;
        case RTABLE_INTEGER16: return ConvertInteger16ToInteger64;
        case RTABLE_INTEGER32: return ConvertInteger32ToInteger64;
        case RTABLE_INTEGER64: return Copy8ByteElement;
        case RTABLE_FLOAT64: return ConvertFloat64ToInteger64;
        case RTABLE_COMPLEX: return ConvertComplexToInteger64;
        case RTABLE_FLOAT32: return ConvertFloat32ToInteger64;
        default: return nullptr;
      }
    case RTABLE_FLOAT64:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToFloat64;
        case RTABLE_CXDAG: return ConvertCxDagToFloat64;
        case RTABLE_INTEGER8: return ConvertInteger8ToFloat64;
        case RTABLE_INTEGER16: return ConvertInteger16ToFloat64;
        case RTABLE_INTEGER32: return ConvertInteger32ToFloat64;
        case RTABLE_INTEGER64: return ConvertInteger64ToFloat64;
        case RTABLE_FLOAT64: return Copy8ByteElement;
        case RTABLE_COMPLEX: return ConvertComplexToFloat64;
        case RTABLE_FLOAT32: return ConvertFloat32ToFloat64;
        default: return nullptr;
      }
    case RTABLE_COMPLEX:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToComplex;
        case RTABLE_CXDAG: return ConvertCxDagToComplex;
        case RTABLE_INTEGER8: return ConvertInteger8ToComplex;
        case RTABLE_INTEGER16: return ConvertInteger16ToComplex;
        case RTABLE_INTEGER32: return ConvertInteger32ToComplex;
        case RTABLE_INTEGER64: return ConvertInteger64ToComplex;
        case RTABLE_FLOAT64: return ConvertFloat64ToComplex;
        case RTABLE_COMPLEX: return Copy16ByteElement;
        case RTABLE_FLOAT32: return ConvertFloat32ToComplex;
        default: return nullptr;
      }
    case RTABLE_FLOAT32:
      switch (sourceCode) {
        case RTABLE_DAG: return ConvertDagToFloat32;
        case RTABLE_CXDAG: return ConvertCxDagToFloat32;
        case RTABLE_INTEGER8: return ConvertInteger8ToFloat32;
        case RTABLE_INTEGER16: return ConvertInteger16ToFloat32;
        case RTABLE_INTEGER32: return ConvertInteger32ToFloat32;
        case RTABLE_INTEGER64: return ConvertInteger64ToFloat32;
        case RTABLE_FLOAT64: return ConvertFloat64ToFloat32;
        case RTABLE_COMPLEX: return ConvertComplexToFloat32;
        case RTABLE_FLOAT32: return Copy4ByteElement;
        default: return nullptr;
      }
    default:
      return nullptr;
  }
}
