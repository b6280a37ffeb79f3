#include "rtable/index_arguments.h"

#include "numbers/numbers.h"
#include "rtable/rtable_subscripts.h"

namespace rtable_subscripts {

DAG ListAsArray(DAG list) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.numDims = 0;
  int64_t bounds[2 * kRtableMaxDims];
  return CreateRtable(&s, list, bounds, 0);
}

DAG DenseIndexCopy(DAG x, bool integer64) {
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, x, 1);
  if (integer64) {
    s.datatypeCode = RTABLE_INTEGER64;
    s.datatypeExpr = MakeRtableDatatypeExpr(RTABLE_INTEGER64, nullptr, false);
  }
  s.storage = RTABLE_RECT;
  s.storageParam1 = s.storageParam2 = -1;
  s.indexFunctions = EmptyExpseq;
  s.readOnly = s.externalData = 0;
  s.numDims = RtableNumDims(x);
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 1; k <= s.numDims; k++) {
    bounds[2 * k - 2] = RtableLowerBound(x, k);
    bounds[2 * k - 1] = RtableUpperBound(x, k);
  }
  DAG R = CreateRtable(&s, nullptr, bounds, 0);
  DAG whole = newl2((Word)s.numDims + 1, DagTypeBits(EXPSEQ));
  for (int k = 1; k <= s.numDims; k++)
    DagOp(whole, k) = new3(DagTypeBits(RANGE), NewInteger(bounds[2 * k - 2]), NewInteger(bounds[2 * k - 1]));
  CopyRtableElementsDirect(R, x, whole, 0);
  return R;
}

}  // namespace rtable_subscripts
