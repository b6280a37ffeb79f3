// Block scans: the stored elements of one rtable read in its own storage, no
// accessor or indexing function in between, each handed to the callback of
// its datatype (or, through a DAG, to slot 0). The dense walks here are also
// the element visitor's.
#pragma once

#include <cstdint>

#include "eval/eval.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"

// ScanRtableElements(scan) (declared in rtable/rtable.h): 1 when every call
// answered nonzero or nothing was visited, 0 when a callback stopped the
// scan. Dense storage: slot d of datatype d gets the raw element's address
// (slot 0 the stored word itself, a null word as the integer 0); a null slot
// d sends the element's simplified DAG to slot 0. Typed dense walks run from
// the last element to the first unless `forward`; datatype anything and the
// converting walks always from the first; band storage row by row over the
// in-band positions. Sparse storage: the stored entries (NAG-sparse from the
// last to the first, hashed in table order), then with `visitUnstoredZero`
// one zero when some position holds no entry. A walk that needs slot 0 and
// finds it null visits nothing and answers 1.

// The templates of the scans the zero tests, counts and entry tests run:
// callback tables of the element operations with their flags.
constexpr RtableScan MakeRtableScanTemplate(const RtableScanCallback (&table)[kRtableMaxDatatypeCode + 1],
                                            Word visitUnstoredZero, Word forward) {
  RtableScan scan{};
  for (int code = 0; code <= kRtableMaxDatatypeCode; code++) scan.callbacks[code] = table[code];
  scan.visitUnstoredZero = visitUnstoredZero;
  scan.forward = forward;
  return scan;
}
inline constexpr RtableScan kVisitElementScan = MakeRtableScanTemplate(VisitElementTable, 0, 1);
inline constexpr RtableScan kIsZeroElementScan = MakeRtableScanTemplate(IsZeroElementTable, 1, 0);
inline constexpr RtableScan kCountNonZeroElementScan = MakeRtableScanTemplate(CountNonZeroElementTable, 0, 0);
inline constexpr RtableScan kCountNumericNonZeroScan = MakeRtableScanTemplate(CountNumericNonZeroTable, 0, 0);

// callback(data, element DAG, element address) for every stored element, in
// scan order (dense data from the first element to the last); for datatype
// anything the address is that of a private copy of the word.
int TestRtableEntries(DAG rtable, RtableElementTest callback, void *data);

// The hashed-sparse walk alone: slot 0 with every value of the table in its
// iteration order, then with `visitUnstoredZero` the integer 0 when fewer
// values than positions are stored. An empty table makes no call.
int ScanHashedSparseElements(RtableScan *scan);

// The dense kernels of each datatype. ScanElements<T> calls slot T with the
// element's address (datatype anything: the word); ScanElementsAsDag<T>
// calls slot 0 with the element's simplified DAG.
typedef int (*RtableScanKernel)(RtableScan *scan);
#define KOVRA_DECLARE_SCAN_KERNEL(T) int ScanElements##T(RtableScan *scan);
KOVRA_ELEMENT_DATATYPES(KOVRA_DECLARE_SCAN_KERNEL)
#undef KOVRA_DECLARE_SCAN_KERNEL
// The datatype tokens of codes 1-8, the datatypes that have a converting kernel.
#define KOVRA_CONVERTED_ELEMENT_DATATYPES(X) \
  X(CxDag) X(Integer8) X(Integer16) X(Integer32) X(Integer64) X(Float64) X(Complex) X(Float32)
#define KOVRA_DECLARE_CONVERTING_SCAN_KERNEL(T) int ScanElementsAsDag##T(RtableScan *scan);
KOVRA_CONVERTED_ELEMENT_DATATYPES(KOVRA_DECLARE_CONVERTING_SCAN_KERNEL)
#undef KOVRA_DECLARE_CONVERTING_SCAN_KERNEL
// In datatype-code order; the converting kernel of datatype anything is
// ScanElementsDag itself.
inline constexpr RtableScanKernel ScanElementsTable[kRtableMaxDatatypeCode + 1] = {
    ScanElementsDag,       ScanElementsCxDag,   ScanElementsInteger8, ScanElementsInteger16, ScanElementsInteger32,
    ScanElementsInteger64, ScanElementsFloat64, ScanElementsComplex,  ScanElementsFloat32};
inline constexpr RtableScanKernel ScanElementsAsDagTable[kRtableMaxDatatypeCode + 1] = {
    ScanElementsDag,            ScanElementsAsDagCxDag,   ScanElementsAsDagInteger8,
    ScanElementsAsDagInteger16, ScanElementsAsDagInteger32, ScanElementsAsDagInteger64,
    ScanElementsAsDagFloat64,   ScanElementsAsDagComplex, ScanElementsAsDagFloat32};

// ---- The dense walks the scans and the visitor share ----
namespace element_scans {

// Interrupts are looked at once per this many elements.
constexpr int64_t kElementsPerSafePoint = 4096;

// step(element address) for the in-band positions of band storage, row by
// row (i from 1 to the first upper bound, j from 1 to the second); the slots
// of the band block that belong to no position are not visited.
template <class Step>
int WalkBandElements(DAG r, int64_t elementSize, Step &&step, _ThreadLocalData *state) {
  int64_t rows = RtableUpperBound(r, 1), columns = RtableUpperBound(r, 2);
  int64_t below = RtableBandLower(r), above = RtableBandUpper(r), bandRows = below + above + 1;
  bool cOrder = RtableIsCOrder(r);
  char *data = static_cast<char *>(RtableData(r));
  int64_t done = 0;
  for (int64_t i = 1; i <= rows; i++) {
    int64_t first = i - below > 1 ? i - below : 1, last = i + above < columns ? i + above : columns;
    for (int64_t j = first; j <= last; j++) {
      int64_t b = above + i - j;
      int64_t p = cOrder ? b * columns + (j - 1) : (j - 1) * bandRows + b;
      if (step(data + p * elementSize) == 0) return 0;
      if (++done % kElementsPerSafePoint == 0) SafePoint(state);
    }
  }
  return 1;
}

// step(element address) for elements 0 .. count-1 of the block: from the
// last down when backward (the count read once), else from the first up,
// the count and the block read again after every call. Band storage always
// takes the band walk.
template <class Step>
int WalkDenseElements(DAG r, int64_t elementSize, bool backward, Step &&step, _ThreadLocalData *state) {
  if (RtableStorageCodeOf(r) == RTABLE_BAND) return WalkBandElements(r, elementSize, step, state);
  if (backward) {
    char *data = static_cast<char *>(RtableData(r));
    for (int64_t p = RtableStorageSize(r) - 1, done = 1; p >= 0; p--, done++) {
      if (step(data + p * elementSize) == 0) return 0;
      if (done % kElementsPerSafePoint == 0) SafePoint(state);
    }
    return 1;
  }
  for (int64_t p = 0; p < RtableStorageSize(r); p++) {
    char *data = static_cast<char *>(RtableData(r));
    if (data == nullptr) return 1;
    if (step(data + p * elementSize) == 0) return 0;
    if ((p + 1) % kElementsPerSafePoint == 0) SafePoint(state);
  }
  return 1;
}

// Fewer entries stored than the rtable has positions, or more positions than
// a signed 64-bit word counts: the unstored zero stands for the rest.
inline bool HasUnstoredPositions(DAG r, int64_t stored) {
  int64_t extent = ComputeRtableExtent(r);
  return extent == -1 || stored < extent;
}

// The address of NAG-sparse entry e's element: the index vectors (dims x
// capacity words) come first.
inline char *NagSparseElement(DAG r, int64_t e, int64_t elementSize) {
  return static_cast<char *>(RtableData(r)) + 8 * (int64_t)RtableNumDims(r) * RtableStorageSize(r) + e * elementSize;
}

}  // namespace element_scans
