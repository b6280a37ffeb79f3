// The rtable services of the hardware arrays in their least form, until the
// bulk operations exist: the rtables they serve hold doubles (float[8] or
// complex[8], rectangular, no indexing function); any other rtable is
// reported as not available yet.
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

[[noreturn]] void NotYet(const char *what) { KernelException(kMsgRtableNotYet, naminstall(what)); }

void BoundsOf(DAG r, int64_t *bounds) {
  for (int k = 1; k <= RtableNumDims(r); k++) {
    bounds[2 * k - 2] = RtableLowerBound(r, k);
    bounds[2 * k - 1] = RtableUpperBound(r, k);
  }
}

}  // namespace

DAG NewRectangularRtable(int datatype, int subtype, bool cOrder, int d, const int64_t *bounds) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = datatype;
  s.subtype = subtype;
  s.order = cOrder ? RTABLE_C : RTABLE_FORTRAN;
  s.numDims = d;
  int64_t b[2 * kRtableMaxDims];
  for (int i = 0; i < 2 * d; i++) b[i] = bounds[i];
  // A hardware datatype keeps its zero as the fill: the block is handed out cleared.
  if (datatype == RTABLE_FLOAT64 || datatype == RTABLE_COMPLEX) s.fill = HardFloatZero;
  return CreateRtable(&s, nullptr, b, 0);
}

DAG CreateRtableLike(RtableSettings *s, DAG initializer, DAG boundsSource, int mode) {
  if (boundsSource == nullptr) boundsSource = initializer;
  if (!IsType(boundsSource, RTABLE)) NotYet("rtable");
  int64_t bounds[2 * kRtableMaxDims];
  BoundsOf(boundsSource, bounds);
  s->numDims = RtableNumDims(boundsSource);
  return CreateRtable(s, initializer, bounds, mode);
}


