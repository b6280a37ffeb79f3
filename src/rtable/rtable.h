// rtable services used by the rest of the kernel: the fast-path tests of the
// bulk operations.
#pragma once

#include "store/dag.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_assign.h"
#include "rtable/rtable_subscripts.h"

// A finite number, a plain float Array (rectangular, float[8] or complex[8],
// no indexing function) and hardware floats in effect: elementwise powers in
// doubles.
bool CanUseFastScalarPower(DAG rtable, DAG number, _ThreadLocalData *state);
// Two plain float rtables of equal storage, order and bounds, not both
// Matrices or Vectors, hardware floats in effect.
bool CanUseFastRtablePower(DAG a, DAG b, _ThreadLocalData *state);
// A finite number (a complex one only for complex[8] unless widening is
// allowed), a plain float Array and hardware floats in effect: a scalar added
// to every element in doubles.
bool CanUseFastScalarSum(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state);
// Two plain float rtables of equal storage, order and bounds, hardware floats
// in effect, and (unless widening is allowed) a's datatype not below b's:
// elementwise sums in doubles.
bool CanUseFastRtableSum(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state);
// As CanUseFastScalarSum, for any subtype: every element scaled in doubles.
bool CanUseFastScalarProduct(DAG rtable, DAG number, bool allowComplex, _ThreadLocalData *state);
// As CanUseFastRtableSum, and not both Matrices or Vectors: elementwise products.
bool CanUseFastRtableProduct(DAG a, DAG b, bool allowComplex, _ThreadLocalData *state);
// The loops of the tests above, in place on a plain float rtable that the
// caller has just made or copied.
void AddScalarToRtable(DAG rtable, DAG scalar);
void ScaleRtableByScalar(DAG rtable, DAG scalar);
void AddRtableElementwise(DAG a, DAG b);
void MultiplyRtableElementwise(DAG a, DAG b);

// ---- Element walks ----
// Callbacks answer nonzero to go on, 0 to stop. Slot 0 of a callback table
// serves datatype anything and, through conversion to and from a DAG, every
// datatype whose own slot is null; the slots of codes 1-8 receive the raw
// element.
typedef int64_t (*RtableScanCallback)(void *userData, void *element);
struct RtableScan {
  DAG scanned;
  void *userData;
  RtableScanCallback callbacks[kRtableMaxDatatypeCode + 1];
  Word visitUnstoredZero;
  Word forward;
};
// Scan: slot 0 receives the element's DAG itself (cast to void *), the others
// the raw element; nothing is written. 1 when the walk ran to its end.
int ScanRtableElements(RtableScan *scan);
// Visit: slot 0 receives the address of a DAG slot whose new content is
// stored back; the others may write the raw element. 1 when run to its end.
int64_t VisitRtable(RtableScan *visitor);
// Two rtables of the same datatype, storage, order and bounds walked side by
// side (rtable/bulk/pair_visitor.h). callback(userData, first element, second
// element) answers nonzero to go on; the elements are raw (a DAG word, two DAG
// words for complex(sfloat), the machine value otherwise) and the first may be
// overwritten. A null callbacks[code] falls back to callbacks[0] on DAGs of
// both elements. An absent sparse entry is the datatype's zero, or fill (when
// not null) where a coordinate lies outside bounds (boundCount (lower, upper)
// pairs). For NAG-sparse storage first is replaced by the result rtable.
typedef Word (*RtablePairCallback)(void *userData, void *first, void *second);
struct RtablePairVisitor {
  DAG first;
  DAG second;
  void *userData;
  RtablePairCallback callbacks[kRtableMaxDatatypeCode + 1];
  const int64_t *bounds;
  int64_t boundCount;
  DAG fill;
};
static_assert(sizeof(RtablePairVisitor) == 15 * sizeof(Word), "the record is fifteen words");
int VisitRtableByDatatype(RtablePairVisitor *visitor);

// Nonzero when x is an entry of the rtable.
int SearchRtable(DAG rtable, DAG x, int flag);
// 1 when two rtables have equal entries; the structure comparison of EqualStructure.
int EqualRtables(DAG a, DAG b);
int EqualRtableStructure(DAG a, DAG b);
// Marks a general rtable's entries (and its alias ring's) as awaiting evaluation.
void MarkRtableEntriesForEvaluation(DAG rtable);
// rtable/Power of a (base, exponent) sequence, its answer (r, y) made r^y.
DAG CallRtablePower(DAG sequence);
// rtable/Product of a sequence, its answer (A, c) made c*A and other
// sequences a product.
DAG CallRtableProduct(DAG sequence, _ThreadLocalData *state);
// The elements of a sequence as the terms (coefficient 1) or factors
// (exponent 1) of a SUM or PROD (type given as DagTypeBits), an element that
// is a one-pair node of that type giving its pair; simplified.
DAG SequenceToSumOrProduct(DAG sequence, Word typeBits, _ThreadLocalData *state);

// ---- The hardware-array services (float[8] and complex[8], rectangular) ----
inline double *RtableDoubles(DAG r) { return static_cast<double *>(RtableData(r)); }

// Rectangular float[8] or complex[8] storage without indexing function.
bool IsPlainFloatRtable(DAG rtable);
// Same number of dimensions and the same bounds.
bool EqualRtableBounds(DAG a, DAG b);
// A new rtable with the settings and bounds of a; its elements copied from a
// when copyData is 1.
DAG CloneRtableLayout(DAG a, int copyData);
// A new complex[8] rtable with the settings and bounds of another, its
// elements converted.
DAG CreateComplexRtableLike(DAG rtable);
// Copies every element of source into destination (equal bounds), converting
// between orders and datatypes.
void CopyRtableData(DAG destination, DAG source, int, int);
// CreateRtable with the dimensions and bounds of boundsSource (an rtable; the
// initializer when null) and the initializer copied element by element.
DAG CreateRtableLike(RtableSettings *settings, DAG initializer, DAG boundsSource, int mode);
// A new rectangular rtable of the datatype code, subtype and order with the
// given bounds (d pairs), its elements cleared.
DAG NewRectangularRtable(int datatype, int subtype, bool cOrder, int d, const int64_t *bounds);
// Walks the stored elements of source: the callback answers 1 with the slot's
// element replaced, 0 on failure; stores the replaced elements into
// destination; nonzero when every element succeeded.
typedef int (*RtableEntryCallback)(void *context, DAG *element);
int MapRtableEntries(DAG destination, DAG source, RtableEntryCallback callback, void *context);
