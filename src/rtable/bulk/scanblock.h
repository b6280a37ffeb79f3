// rtable_scanblock: one walk over a rectangular block of an rtable's index
// space feeding every element to up to twenty scan functions at once (sums,
// averages, extrema with or without their index, zero counts and tests, a
// type test and procedures of the caller). The walk takes the cheapest road
// the block and the scan functions allow: raw doubles of plain float[8]
// data, the stored DAGs of plain rectangular data of datatype anything, the
// element accessors, or an index sequence per element. A scan function that
// has its answer leaves the walk, and the walk ends when none is left.
#pragma once

#include <cstdint>

#include "rtable/accessor_selection.h"
#include "store/dag.h"

constexpr int kScanblockMaxFunctions = 20;
// Coordinates kept for the elements of non-index walks (dimensions 1 to 3).
constexpr int kScanblockCoordinates = 3;

struct ScanblockRecord;
struct ScanblockContext;

// Steps answer nonzero to go on and 0 when their scan function is done.
// indices is the element's index sequence on index walks, null otherwise.
typedef Word (*ScanblockElementStep)(ScanblockRecord *record, DAG value, DAG indices);
typedef Word (*ScanblockDoubleStep)(ScanblockRecord *record, double value);
// ranges: lower and upper end of each dimension of the block, in pairs.
typedef void (*ScanblockFinalStep)(DAG rtable, const int64_t *ranges, ScanblockContext *context,
                                   ScanblockRecord *record);

// One scan function of a call.
struct ScanblockRecord {
  ScanblockElementStep elementStep;
  ScanblockDoubleStep doubleStep;  // null: the function needs DAG elements
  ScanblockFinalStep finalStep;    // null: the running result is the answer
  DAG result;                      // null until an extremum has a best element
  DAG parameter;                   // stopresult value of a caller's procedure, or the type
  int position;                    // 0-based among the scan functions of the call
  ScanblockContext *context;       // the walk's current coordinates live there
  DAG savedIndices;                // index of the best element on index walks
  int64_t savedCoordinates[kScanblockCoordinates];
  // The comparison of the extrema, the call node of a caller's procedure, or
  // the count of the counting functions.
  union {
    DAG node;
    int64_t count;
  } aux;
  bool withIndex;
};

struct ScanblockContext {
  DAG rtable;
  RtableFetchSeqAccessor fetchSeq;
  int activeCount;
  int functionCount;
  int64_t coordinates[kScanblockCoordinates];
  // Set while the coordinates are offsets from the lower bounds (direct
  // walks), clear while they are indices (accessor walks).
  bool offsets;
  ScanblockRecord *records;
  // The records still active, by number; a finished one gives its slot to
  // the last active one.
  int active[kScanblockMaxFunctions];
  int64_t sinceSafePoint;
  _ThreadLocalData *state;
};

typedef Word (*ScanblockVisit)(ScanblockContext *context, DAG rtable, DAG indices);

// Fetches the element through the context's FetchSeq accessor and hands it
// with its index sequence to every active scan function; 0 once the last one
// has finished, else 1.
Word ScanblockVisitElement(ScanblockContext *context, DAG rtable, DAG indices);
// visit with every index sequence of the block, the last index fastest (a
// 0-dimensional block: once, with the empty sequence); 0 as soon as visit
// answers 0, else 1. An empty range in any dimension means no call. One
// sequence node is reused while nothing has made it a shared simplified node.
Word ScanblockWalkIndices(int dims, const int64_t *ranges, DAG rtable, ScanblockVisit visit,
                          ScanblockContext *context);
// The same for two dimensions: rows outer, columns inner.
Word ScanblockWalkIndices2D(const int64_t *ranges, DAG rtable, ScanblockVisit visit, ScanblockContext *context);

// Builtin rtable_scanblock(A, ranges, f1, f2, ...): args is the evaluated
// argument sequence.
DAG RtableScanblock(DAG args, _ThreadLocalData *state);
