// rtable services used by the rest of the kernel: the fast paths of rtable
// arithmetic, element walks and visitors, search and equality.
#pragma once

#include "store/dag.h"
#include "rtable/rtable_record.h"
#include "rtable/rtable_assign.h"
#include "rtable/rtable_subscripts.h"

// The tests, copies and loops of hardware-float arithmetic on whole rtables.
#include "rtable/bulk/fast_paths.h"

// ---- Element walks ----
// Callbacks answer nonzero to go on, 0 to stop. Slot 0 of a callback table
// serves datatype anything and, through conversion to and from a DAG, every
// datatype whose own slot is null; the slots of codes 1-8 receive the raw
// element.
typedef int64_t (*RtableScanCallback)(void *userData, void *element);
struct RtableScan {
  DAG scanned;
  void *userData;
  // By datatype code; slot 0 is always needed, the others may be null.
  RtableScanCallback callbacks[kRtableMaxDatatypeCode + 1];
  // Sparse storage: one more call with a zero when some position is unstored.
  Word visitUnstoredZero;
  // Dense typed walks: from the first element to the last instead.
  Word forward;
};
// The visitor's record is the scan's.
typedef RtableScan RtableVisitor;
// Scan: slot 0 receives the element's DAG itself (cast to void *), the others
// the raw element; nothing is written. 1 when the walk ran to its end
// (rtable/bulk/element_scans.h).
int ScanRtableElements(RtableScan *scan);
// Visit: slot 0 receives the address of a DAG slot whose new content is
// stored back; the others may write the raw element. 1 when run to its end
// (rtable/bulk/element_visitor.h).
int64_t VisitRtable(RtableVisitor *visitor);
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

// Null when x is no entry of the rtable, else where it is (rtable/bulk/search.h).
DAG SearchRtable(DAG rtable, DAG x, int indexWanted);
// 1 when two rtables have equal entries; the structure comparison of EqualStructure.
int EqualRtables(DAG a, DAG b);
int EqualRtableStructure(DAG a, DAG b);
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

// Same number of dimensions and the same bounds.
bool EqualRtableBounds(DAG a, DAG b);
// CopyRtableData(destination, source, transposed, fill): the copy between
// layouts.
#include "rtable/bulk/layout_copy.h"
// CreateRtable with the dimensions and bounds of boundsSource (an rtable; the
// initializer when null) and the initializer copied element by element.
DAG CreateRtableLike(RtableSettings *settings, DAG initializer, DAG boundsSource, int mode);
// A new rectangular rtable of the datatype code, subtype and order with the
// given bounds (d pairs), its elements cleared.
DAG NewRectangularRtable(int datatype, int subtype, bool cOrder, int d, const int64_t *bounds);
// Fills destination, a fresh record made from source, with the images of
// source's entries (rtable/bulk/element_walkers.h): the callback answers
// nonzero with the slot's element replaced, 0 to stop; 1 when every entry
// was mapped, 0 when a callback stopped the walk.
typedef int (*RtableEntryCallback)(void *context, DAG *element);
int MapRtableEntries(DAG destination, DAG source, RtableEntryCallback callback, void *context);
