// rtable services used by the rest of the kernel: the fast-path tests of the
// bulk operations.
#pragma once

#include "store/dag.h"

// A finite number, a plain float Array (rectangular, float[8] or complex[8],
// no indexing function) and hardware floats in effect: elementwise powers in
// doubles.
bool CanUseFastScalarProduct(DAG rtable, DAG number, _ThreadLocalData *state);
// Two plain float rtables of equal storage, order and bounds, not both
// Matrices or Vectors, hardware floats in effect.
bool CanUseFastRtableProduct(DAG a, DAG b, _ThreadLocalData *state);
// A finite number (a complex one only for complex[8] unless allowed) and a
// plain float rtable: elementwise sums and products with a scalar in doubles.
bool CanUseFastScalarSum(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state);
// Two plain float rtables of equal bounds: elementwise sums and products in doubles.
bool CanUseFastRtableSum(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state);
// The name Array, Matrix or Vector (with orientation) of an rtable's subtype, for messages.
DAG GetRtableSubtypeName(DAG rtable, int flag);
// A[index] := value (square-bracket indexes, ranges included).
void AssignRtableRange(DAG rtable, DAG index, DAG value);
// A(index) := value (1-based parenthesised indexes; one-dimensional rtables grow).
void AssignRtableIndexed(DAG rtable, DAG index, DAG value);
// Nonzero when x is an entry of the rtable.
int SearchRtable(DAG rtable, DAG x, int flag);
// 1 when two rtables have equal entries; the structure comparison of EqualStructure.
int EqualRtables(DAG a, DAG b);
int EqualRtableStructure(DAG a, DAG b);
// Marks a general rtable's entries (and its alias ring's) as awaiting evaluation.
void MarkRtableEntriesForEvaluation(DAG rtable);
// The selected element or sub-rtable of an rtable indexed by a sequence.
DAG IndexRtable(DAG rtable, DAG index);
// A new rtable selected by ranges, lists and rtables.
DAG SelectRtableRange(DAG rtable, DAG arguments);
// rtable/Power of a base and an exponent sequence (the library's elementwise power).
DAG CallRtablePower(DAG sequence);

// ---- The words of an RTABLE and the hardware-array services ----
// Word 1 the element data, 2 the datatype expression, 3 the indexing-function
// sequence (its alias-ring link included: two words or fewer mean none), 4 the
// attributes, 5 the flags word, 6 the stored element count, from 7 the
// (lower, upper) bound pair of each dimension.
constexpr Word kRtableDataWord = 1, kRtableDatatypeWord = 2, kRtableIndexingWord = 3, kRtableAttributesWord = 4,
               kRtableFlagsWord = 5, kRtableCountWord = 6, kRtableBoundsWord = 7;
// Flags word: dimensions in bits 0-5, read-only bit 19, C order bit 20,
// storage bits 21-24, subtype bits 25-26, datatype bits 27-31.
constexpr Word kRtableReadOnlyBit = Word(1) << 19, kRtableCOrderBit = Word(1) << 20;
constexpr int kRtableStorageShift = 21, kRtableSubtypeShift = 25, kRtableDatatypeShift = 27;
constexpr Word kRtableStorageRectangular = 4;
constexpr Word kRtableSubtypeArray = 0, kRtableSubtypeMatrix = 1;
constexpr Word kRtableDatatypeAnything = 0, kRtableDatatypeFloat8 = 6, kRtableDatatypeComplex8 = 7;

inline Word RtableWordValue(DAG w) { return IsImmediate(w) ? (Word)ImmediateValue(w) : (Word)w; }
inline Word RtableFlagBits(DAG r) { return RtableWordValue(DagOp(r, kRtableFlagsWord)); }
inline void SetRtableFlagBits(DAG r, Word flags) { DagOp(r, kRtableFlagsWord) = ImmediateInt((int64_t)flags); }
inline int RtableDimensions(DAG r) { return (int)(RtableFlagBits(r) & 0x3F); }
inline Word RtableDatatypeOf(DAG r) { return (RtableFlagBits(r) >> kRtableDatatypeShift) & 31; }
inline Word RtableStorageOf(DAG r) { return (RtableFlagBits(r) >> kRtableStorageShift) & 15; }
inline Word RtableSubtypeField(DAG r) { return (RtableFlagBits(r) >> kRtableSubtypeShift) & 3; }
inline bool RtableIsCOrder(DAG r) { return (RtableFlagBits(r) & kRtableCOrderBit) != 0; }
inline bool RtableIsReadOnly(DAG r) { return (RtableFlagBits(r) & kRtableReadOnlyBit) != 0; }
inline bool RtableHasIndexingFunction(DAG r) { return DagLength(DagOp(r, kRtableIndexingWord)) > 2; }
inline int64_t RtableStoredCount(DAG r) { return (int64_t)RtableWordValue(DagOp(r, kRtableCountWord)); }
// Bounds of dimension k (1-based).
inline int64_t RtableLower(DAG r, int k) { return (int64_t)RtableWordValue(DagOp(r, kRtableBoundsWord + 2 * (k - 1))); }
inline int64_t RtableUpper(DAG r, int k) {
  return (int64_t)RtableWordValue(DagOp(r, kRtableBoundsWord + 2 * (k - 1) + 1));
}
inline double *RtableDoubles(DAG r) { return reinterpret_cast<double *>(r[kRtableDataWord]); }

// Rectangular float[8] or complex[8] storage without indexing function.
bool IsPlainFloatRtable(DAG rtable);
// Same number of dimensions and the same bounds.
bool EqualRtableBounds(DAG a, DAG b);
// Element data for count elements of the rtable's datatype, owned by the
// rtable (word 1 is set); answers its address.
void *AllocRtableDataWithFlags(DAG rtable, int64_t count);
// A new RTABLE with the same words; with flag 1 its own copy of the sequences.
DAG CopyRtableRecord(DAG rtable, int flag);
// Sets the datatype code in every rtable of the rtable's alias ring.
void SetRtableRingDatatype(DAG rtable, Word code);
// A new rtable with the settings and bounds of a; its elements copied from a
// when copyData is 1.
DAG CloneRtableLayout(DAG a, int copyData);
// A new complex[8] rtable with the settings and bounds of another, its
// elements converted.
DAG CreateComplexRtableLike(DAG rtable);
// Copies every element of source into destination (equal bounds), converting
// between orders and datatypes.
void CopyRtableData(DAG destination, DAG source, int, int);
// The settings an rtable is created from.
struct RtableSettings {
  Word datatype, subtype, storage;
  bool cOrder, readOnly;
  int dimensions;
  DAG datatypeExpression, indexing, attributes, fill;
};
void InitRtableSettings(RtableSettings *settings);
void GetRtableSettings(RtableSettings *settings, DAG rtable, int flag);
// A new rtable with the settings, the bounds of boundsSource and its elements
// copied (and converted) from the initializer.
DAG CreateRtable(const RtableSettings *settings, DAG initializer, DAG boundsSource, int mode);
// Walks the stored elements of source: the callback answers 1 with the slot's
// element replaced, 0 on failure; stores the replaced elements into
// destination; nonzero when every element succeeded.
typedef int (*RtableEntryCallback)(void *context, DAG *element);
int MapRtableEntries(DAG destination, DAG source, RtableEntryCallback callback, void *context);
// Fills the table with the rtable's elements by index.
void CopyRtableIntoTable(DAG table, DAG rtable);
