// Per-datatype element operations: the single-element converters between
// the nine datatypes, and the families of small callbacks (equality, pair
// visits, fetches, tests, zero tests, counts, gathers, random draws) with the
// nine-slot tables, in datatype-code order, that bulk code picks them from.
#pragma once

#include <cstdint>

#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

// The datatype tokens of the per-datatype names, in datatype-code order.
#define KOVRA_ELEMENT_DATATYPES(X) \
  X(Dag) X(CxDag) X(Integer8) X(Integer16) X(Integer32) X(Integer64) X(Float64) X(Complex) X(Float32)

// ---- Single-element converters ----
// Reads element sourceIndex of a block of the source datatype and writes
// element destinationIndex of a block of the destination datatype (indices
// count elements of each block's own size). A value the destination cannot
// hold raises "unable to store %1 when datatype=%2" before anything is
// written.
typedef void (*RtableElementConverter)(void *destination, int64_t destinationIndex, const void *source,
                                       int64_t sourceIndex);
// The converter of the pair; null when either code is outside 0-8.
RtableElementConverter GetElementConverter(int destinationCode, int sourceCode);

// Same-datatype pairs copy bytes; anything into anything simplifies a value
// that is not simplified yet.
void Copy1ByteElement(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex);
void Copy2ByteElement(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex);
void Copy4ByteElement(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex);
void Copy8ByteElement(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex);
void Copy16ByteElement(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex);
void ConvertDagToDag(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex);

// The 72 pairs of different datatypes, as X(source token, destination token).
#define KOVRA_ELEMENT_CONVERSION_ROW(X, S, A, B, C, D, E, F, G, H) \
  X(S, A) X(S, B) X(S, C) X(S, D) X(S, E) X(S, F) X(S, G) X(S, H)
#define KOVRA_ELEMENT_CONVERSIONS(X)                                                                   \
  KOVRA_ELEMENT_CONVERSION_ROW(X, Dag, CxDag, Integer8, Integer16, Integer32, Integer64, Float64,      \
                               Complex, Float32)                                                       \
  KOVRA_ELEMENT_CONVERSION_ROW(X, CxDag, Dag, Integer8, Integer16, Integer32, Integer64, Float64,      \
                               Complex, Float32)                                                       \
  KOVRA_ELEMENT_CONVERSION_ROW(X, Integer8, Dag, CxDag, Integer16, Integer32, Integer64, Float64,      \
                               Complex, Float32)                                                       \
  KOVRA_ELEMENT_CONVERSION_ROW(X, Integer16, Dag, CxDag, Integer8, Integer32, Integer64, Float64,      \
                               Complex, Float32)                                                       \
  KOVRA_ELEMENT_CONVERSION_ROW(X, Integer32, Dag, CxDag, Integer8, Integer16, Integer64, Float64,      \
                               Complex, Float32)                                                       \
  KOVRA_ELEMENT_CONVERSION_ROW(X, Integer64, Dag, CxDag, Integer8, Integer16, Integer32, Float64,      \
                               Complex, Float32)                                                       \
  KOVRA_ELEMENT_CONVERSION_ROW(X, Float64, Dag, CxDag, Integer8, Integer16, Integer32, Integer64,      \
                               Complex, Float32)                                                       \
  KOVRA_ELEMENT_CONVERSION_ROW(X, Complex, Dag, CxDag, Integer8, Integer16, Integer32, Integer64,      \
                               Float64, Float32)                                                       \
  KOVRA_ELEMENT_CONVERSION_ROW(X, Float32, Dag, CxDag, Integer8, Integer16, Integer32, Integer64,      \
                               Float64, Complex)

#define KOVRA_DECLARE_ELEMENT_CONVERSION(S, D) \
  void Convert##S##To##D(void *destination, int64_t destinationIndex, const void *source, int64_t sourceIndex);
KOVRA_ELEMENT_CONVERSIONS(KOVRA_DECLARE_ELEMENT_CONVERSION)
#undef KOVRA_DECLARE_ELEMENT_CONVERSION

// ---- Records of the callers ----
// The visitor record of VisitElement<T>: callback(data, element DAG, element
// address) answers what the test answers (nonzero to go on).
typedef int64_t (*RtableElementTest)(void *data, DAG value, void *element);
struct RtableElementVisitor {
  RtableElementTest callback;
  void *data;
};

// The range of the integer random generators: a value is low + (draw mod
// range), range the number of values; 0 stands for all 2^64 of them. Drawn
// elements are nonzero with probability density (1.0: no density draw).
struct IntegerRandomRange {
  double density;
  int64_t low;
  int64_t high;
  uint64_t range;
};
// The range of the float random generators: a value is low + x * width for
// x drawn in [0, 1).
struct FloatRandomRange {
  double density;
  double low;
  double high;
  double width;
};

// ---- Families ----
// Element arguments are addresses of raw elements of the member's datatype,
// except where the scan hands datatype anything its element DAG itself (the
// zero tests, counts and VisitElementDag). A null DAG word reads as zero
// everywhere: blocks come cleared from the allocator.
//
// EqualElements<T>(ignored, a, b): 1 when equal. Floats: IEEE equality (+0.0
//   equals -0.0), or both quiet NaNs that are not the no-imaginary-part pattern.
// VisitElementPair<T>(pair visitor, a, b): hands DAGs of both elements to the
//   visitor's callbacks[0]; a replaced first DAG is stored back into a.
// FetchElementAsDag<T>(rtable, entry, state): the DAG of a NAG-sparse entry's
//   element.
// VisitElement<T>(RtableElementVisitor *, element): the visitor's answer.
// IsZeroElement<T>(ignored, element): 1 when zero (a name evaluated for Dag).
// GatherElement<T>(indexed rtable, element): the element, an index, replaced
//   by the indexed rtable's element there (-1 the last, 0 out of bounds).
// CountNonZeroElement<T>(int64_t *counter, element): counts a nonzero; 1.
// RandomElement<T>(IntegerRandomRange * or null, element): a random element; 1.
// FRandomElement<T>(FloatRandomRange * or null, element): a random element; 1.
#define KOVRA_DECLARE_ELEMENT_FAMILIES(T)                                         \
  Word EqualElements##T(void *ignored, void *a, void *b);                         \
  Word VisitElementPair##T(void *pairVisitor, void *a, void *b);                  \
  DAG FetchElementAsDag##T(DAG rtable, int64_t position, _ThreadLocalData *state); \
  int64_t VisitElement##T(void *visitor, void *element);                          \
  int64_t IsZeroElement##T(void *ignored, void *element);                         \
  int64_t GatherElement##T(void *indexedRtable, void *element);                   \
  int64_t CountNonZeroElement##T(void *counter, void *element);                   \
  int64_t RandomElement##T(void *range, void *element);                           \
  int64_t FRandomElement##T(void *range, void *element);
KOVRA_ELEMENT_DATATYPES(KOVRA_DECLARE_ELEMENT_FAMILIES)
#undef KOVRA_DECLARE_ELEMENT_FAMILIES

// Adds one to *(int64_t *)counter unless the value (a DAG) is zero by the
// numeric rule alone: names are not evaluated. Answers 1.
int64_t CountNumericNonZeroDag(void *counter, void *value);

// An index-walker callback over a hashed sparse rtable: 1 while the index
// sequence is a key of its table; for the first that is not, the sequence is
// written to *(DAG *)out and the walk stops (0).
int StopAtUnstoredIndex(void *out, DAG rtable, DAG indices);

// The DAG zero: immediate 0 in either encoding, a FLOAT of zero mantissa,
// HFLOAT +-0.0, a COMPLEX of such parts (an imaginary-only one by its part);
// a null word. Nothing else, a NaN never.
bool IsDagZero(DAG x);

// ---- Tables, in datatype-code order ----
#define KOVRA_ELEMENT_TABLE(Family)                                                                         \
  {                                                                                                         \
    Family##Dag, Family##CxDag, Family##Integer8, Family##Integer16, Family##Integer32, Family##Integer64, \
        Family##Float64, Family##Complex, Family##Float32                                                   \
  }
inline constexpr RtableScanCallback VisitElementTable[kRtableMaxDatatypeCode + 1] = KOVRA_ELEMENT_TABLE(VisitElement);
inline constexpr RtableScanCallback IsZeroElementTable[kRtableMaxDatatypeCode + 1] = KOVRA_ELEMENT_TABLE(IsZeroElement);
inline constexpr RtableScanCallback CountNonZeroElementTable[kRtableMaxDatatypeCode + 1] =
    KOVRA_ELEMENT_TABLE(CountNonZeroElement);
inline constexpr RtableScanCallback CountNumericNonZeroTable[kRtableMaxDatatypeCode + 1] = {
    CountNumericNonZeroDag,       CountNonZeroElementCxDag,     CountNonZeroElementInteger8,
    CountNonZeroElementInteger16, CountNonZeroElementInteger32, CountNonZeroElementInteger64,
    CountNonZeroElementFloat64,   CountNonZeroElementComplex,   CountNonZeroElementFloat32};
inline constexpr RtableScanCallback RandomElementTable[kRtableMaxDatatypeCode + 1] = KOVRA_ELEMENT_TABLE(RandomElement);
inline constexpr RtableScanCallback FRandomElementTable[kRtableMaxDatatypeCode + 1] = KOVRA_ELEMENT_TABLE(FRandomElement);
inline constexpr RtableScanCallback GatherElementTable[kRtableMaxDatatypeCode + 1] = KOVRA_ELEMENT_TABLE(GatherElement);
#undef KOVRA_ELEMENT_TABLE
