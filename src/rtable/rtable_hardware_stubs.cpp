// The rtable services of the hardware arrays in their least form, until the
// bulk operations exist: the rtables they serve hold doubles (float[8] or
// complex[8], rectangular, no indexing function); any other rtable is
// reported as not available yet.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"
#include "simplify/simplify.h"

namespace {

[[noreturn]] void NotYet(const char *what) { KernelException(kMsgRtableNotYet, naminstall(what)); }

void RequireHardwareStorage(DAG r, const char *what) {
  if (!IsPlainFloatRtable(r)) NotYet(what);
}

// The storage position of the element whose zero-based offsets from the lower
// bounds are in offsets.
int64_t StoragePosition(DAG r, const int64_t *offsets) {
  int d = RtableNumDims(r);
  int64_t p = 0;
  if (RtableIsCOrder(r)) {
    for (int k = 1; k <= d; k++) p = p * RtableExtent(r, k) + offsets[k - 1];
  } else {
    for (int k = d; k >= 1; k--) p = p * RtableExtent(r, k) + offsets[k - 1];
  }
  return p;
}

// Steps the offsets to the next element in C order; false after the last.
bool NextOffsets(DAG r, int64_t *offsets) {
  for (int k = RtableNumDims(r); k >= 1; k--) {
    if (++offsets[k - 1] <= RtableUpperBound(r, k) - RtableLowerBound(r, k)) return true;
    offsets[k - 1] = 0;
  }
  return false;
}

// Copies every element of source into destination (equal bounds), by index,
// converting float[8] to complex[8].
void CopyElements(DAG destination, DAG source) {
  int64_t count = RtableStorageSize(destination);
  if (count <= 0) return;
  int64_t offsets[kRtableMaxDims + 1] = {0};
  const double *from = RtableDoubles(source);
  double *to = RtableDoubles(destination);
  bool fromComplex = RtableDatatypeCodeOf(source) == RTABLE_COMPLEX;
  bool toComplex = RtableDatatypeCodeOf(destination) == RTABLE_COMPLEX;
  do {
    int64_t s = StoragePosition(source, offsets), t = StoragePosition(destination, offsets);
    double re = fromComplex ? from[2 * s] : from[s], im = fromComplex ? from[2 * s + 1] : 0.0;
    if (toComplex) {
      to[2 * t] = re;
      to[2 * t + 1] = im;
    } else {
      to[t] = re;
    }
  } while (NextOffsets(destination, offsets));
}

void BoundsOf(DAG r, int64_t *bounds) {
  for (int k = 1; k <= RtableNumDims(r); k++) {
    bounds[2 * k - 2] = RtableLowerBound(r, k);
    bounds[2 * k - 1] = RtableUpperBound(r, k);
  }
}

}  // namespace

bool EqualRtableBounds(DAG a, DAG b) {
  int d = RtableNumDims(a);
  if (d != RtableNumDims(b)) return false;
  for (int k = 1; k <= d; k++)
    if (RtableLowerBound(a, k) != RtableLowerBound(b, k) || RtableUpperBound(a, k) != RtableUpperBound(b, k))
      return false;
  return true;
}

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

void CopyRtableData(DAG destination, DAG source, int, int) {
  RequireHardwareStorage(destination, "rtable copies");
  RequireHardwareStorage(source, "rtable copies");
  CopyElements(destination, source);
}

