// The zero test of a whole rtable and the nonzero counts: thin clients of
// the block scan over the per-datatype zero tests and counters.
#include "rtable/bulk/zero_tests.h"

#include "eval/errors.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/iteration.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

int ScanStoredForZero(DAG r) {
  RtableScan scan = kIsZeroElementScan;
  scan.scanned = r;
  return ScanRtableElements(&scan);
}

// Every entry as the indexing functions present it, until one is not zero.
int EveryValueIsZero(DAG r) {
  return IterateRtable(r, [](void *, DAG v) -> int64_t { return IsZeroElementDag(nullptr, v); }, nullptr) != 0 ? 1 : 0;
}

// The value a scalar shape puts on its diagonal (or at its one place of a
// Vector): the second argument of scalar[i, val], the first of scalar[val].
DAG ScalarShapeValue(DAG r, DAG function) {
  DAG args = GetIndexingFunctionParams(function);
  Word at = RtableNumDims(r) == 1 ? 2 : 1;
  return DagLength(args) > at ? DagOp(args, at) : nullptr;
}

int64_t CountWith(const RtableScan &base, DAG r) {
  int64_t count = 0;
  RtableScan scan = base;
  scan.scanned = r;
  scan.userData = &count;
  ScanRtableElements(&scan);
  return count;
}

}  // namespace

int rtable_is_zero(DAG r) {
  int k = RtableIndexingCount(r);
  if (k == 0) return ScanStoredForZero(r);
  if (k >= 2) return EveryValueIsZero(r);
  DAG function = DagOp(RtableIndexingSeq(r), 1);
  switch (GetRtableShapeCode(function)) {
    case RTABLE_INDEX_ZERO:
      return 1;
    case RTABLE_INDEX_CONSTANT: {
      DAG args = GetIndexingFunctionParams(function);
      return DagLength(args) > 1 && IsDagZero(DagOp(args, 1)) ? 1 : 0;
    }
    case RTABLE_INDEX_SCALAR: {
      // The scalar's value decides, as constant[v]'s does: scalar[0] is zero.
      DAG v = ScalarShapeValue(r, function);
      if (v == nullptr) return ScanStoredForZero(r);
      return IsDagZero(v) ? 1 : 0;
    }
    case RTABLE_INDEX_IDENTITY: case RTABLE_INDEX_UNIUPPTRI: case RTABLE_INDEX_UNILOWTRI: case RTABLE_INDEX_UNIT:
      return 0;
    case RTABLE_INDEX_USER:
      return EveryValueIsZero(r);
    default:
      // The positions the shape fixes are zero.
      return ScanStoredForZero(r);
  }
}

int64_t CountRtableNonZeroStored(DAG r) { return CountWith(kCountNonZeroElementScan, r); }

int64_t CountRtableNumericNonZero(DAG r) { return CountWith(kCountNumericNonZeroScan, r); }
