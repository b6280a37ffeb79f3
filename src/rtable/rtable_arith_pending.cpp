// The bulk element loops and walks the simplifier's rtable arithmetic uses, in
// their least form until the bulk operations have their own files: dense
// storage walked slot by slot in storage order, typed callbacks on the raw
// element, slot 0 through conversion to and from a DAG. Sparse storage is
// walked over its whole index space through the element accessors (an
// unstored place as zero), one element converted into a local slot at a time.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/rtable.h"
#include "rtable/rtable_bulk.h"
#include "rtable/rtable_messages.h"

#define KOVRA_PENDING __attribute__((weak))

namespace {

char *SlotAddress(DAG r, int64_t p) {
  return static_cast<char *>(RtableData(r)) + p * GetRtableElementSize(RtableDatatypeCodeOf(r));
}

bool IsSparseWalk(DAG r) { return IsSparseStorageCode(RtableStorageCodeOf(r)); }

// A raw element outside the rtable's data, big enough for every datatype.
struct LocalSlot {
  alignas(16) unsigned char bytes[16];
};

// One element of a sparse rtable in a local slot: read, handed to the
// callback, written back.
struct SparseStep {
  void *record;
  int (*step)(void *record, DAG rtable, DAG indices);
};

// Every place, stored or not: a step may store where nothing was.
int WalkSparsePlaces(DAG r, SparseStep *walk) {
  return (int)ForEachSparseIndex(
      r, [](void *w, DAG rt, DAG indices) -> int64_t {
        auto *p = static_cast<SparseStep *>(w);
        return p->step(p->record, rt, indices);
      },
      kRtableRowMajor, walk);
}

DAG FetchOrZero(DAG r, DAG indices) {
  DAG v = FetchRtableSeq(r, indices);
  return v == nullptr ? GetRtableZero(r) : v;
}

bool IsComplexScalar(DAG x) { return IsType(x, COMPLEX); }

// e := e (c + di) on the pair of doubles at e, by the four products: the
// three-product form overflows in (a + b)(c + d) where the result is finite.
void MultiplyComplex(double *e, double c, double d) {
  double a = e[0], b = e[1];
  e[0] = a * c - b * d;
  e[1] = a * d + b * c;
}

}  // namespace

KOVRA_PENDING int ScanRtableElements(RtableScan *scan) {
  DAG r = scan->scanned;
  if (RtableData(r) == nullptr) return 1;
  int code = RtableDatatypeCodeOf(r);
  RtableScanCallback typed = code == RTABLE_DAG ? nullptr : scan->callbacks[code];
  if (IsSparseWalk(r)) {
    SparseStep walk{scan, [](void *w, DAG rt, DAG indices) -> int {
                      auto *sc = static_cast<RtableScan *>(w);
                      int c = RtableDatatypeCodeOf(rt);
                      DAG v = FetchOrZero(rt, indices);
                      if (c == RTABLE_DAG || sc->callbacks[c] == nullptr) return sc->callbacks[0](sc->userData, (void *)v) != 0;
                      LocalSlot slot;
                      StoreRtableDatum(slot.bytes, rt, v);
                      return sc->callbacks[c](sc->userData, slot.bytes) != 0;
                    }};
    return WalkSparsePlaces(r, &walk);
  }
  int64_t n = RtableStorageSize(r);
  for (int64_t k = 0; k < n; k++) {
    int64_t p = scan->forward ? k : n - 1 - k;
    void *slot = SlotAddress(r, p);
    int64_t go = typed != nullptr ? typed(scan->userData, slot)
                                  : scan->callbacks[0](scan->userData, (void *)MakeDagFromDatum(slot, code, r));
    if (go == 0) return 0;
  }
  return 1;
}

KOVRA_PENDING int64_t VisitRtable(RtableScan *visitor) {
  DAG r = visitor->scanned;
  if (RtableData(r) == nullptr) return 1;
  int code = RtableDatatypeCodeOf(r);
  RtableScanCallback typed = code == RTABLE_DAG ? nullptr : visitor->callbacks[code];
  if (IsSparseWalk(r)) {
    SparseStep walk{visitor, [](void *w, DAG rt, DAG indices) -> int {
                      auto *v = static_cast<RtableScan *>(w);
                      int c = RtableDatatypeCodeOf(rt);
                      DAG x = FetchOrZero(rt, indices);
                      if (c == RTABLE_DAG || v->callbacks[c] == nullptr) {
                        if (v->callbacks[0](v->userData, &x) == 0) return 0;
                      } else {
                        LocalSlot slot;
                        StoreRtableDatum(slot.bytes, rt, x);
                        if (v->callbacks[c](v->userData, slot.bytes) == 0) return 0;
                        x = MakeDagFromDatum(slot.bytes, c, rt);
                      }
                      StoreRtableSeq(rt, indices, x);
                      return 1;
                    }};
    return WalkSparsePlaces(r, &walk);
  }
  int64_t n = RtableStorageSize(r);
  for (int64_t k = 0; k < n; k++) {
    int64_t p = visitor->forward ? k : n - 1 - k;
    void *slot = SlotAddress(r, p);
    if (typed != nullptr) {
      if (typed(visitor->userData, slot) == 0) return 0;
      continue;
    }
    DAG x = MakeDagFromDatum(slot, code, r);
    if (visitor->callbacks[0](visitor->userData, &x) == 0) return 0;
    StoreRtableDatum(slot, r, x);
  }
  return 1;
}

// ---- The loops on plain float rtables ----

KOVRA_PENDING void AddScalarToRtable(DAG r, DAG scalar) {
  double *d = RtableDoubles(r);
  int64_t n = RtableStorageSize(r);
  if (RtableDatatypeCodeOf(r) == RTABLE_FLOAT64) {
    double x = FloatValue(scalar);
    for (int64_t i = 0; i < n; i++) d[i] += x;
    return;
  }
  double re, im = 0.0;
  if (IsComplexScalar(scalar)) ComplexValue(scalar, &re, &im);
  else re = FloatValue(scalar);
  for (int64_t i = 0; i < n; i++) {
    d[2 * i] += re;
    if (IsComplexScalar(scalar)) d[2 * i + 1] += im;
  }
}

KOVRA_PENDING void ScaleRtableByScalar(DAG r, DAG scalar) {
  double *d = RtableDoubles(r);
  int64_t n = RtableStorageSize(r);
  if (RtableDatatypeCodeOf(r) == RTABLE_FLOAT64) {
    double x = FloatValue(scalar);
    for (int64_t i = 0; i < n; i++) d[i] *= x;
    return;
  }
  if (!IsComplexScalar(scalar)) {
    double x = FloatValue(scalar);
    for (int64_t i = 0; i < 2 * n; i++) d[i] *= x;
    return;
  }
  double x, y;
  ComplexValue(scalar, &x, &y);
  for (int64_t i = 0; i < n; i++) MultiplyComplex(&d[2 * i], x, y);
}

KOVRA_PENDING void AddRtableElementwise(DAG a, DAG b) {
  double *x = RtableDoubles(a);
  const double *y = RtableDoubles(b);
  int64_t n = RtableStorageSize(a);
  bool ca = RtableDatatypeCodeOf(a) == RTABLE_COMPLEX, cb = RtableDatatypeCodeOf(b) == RTABLE_COMPLEX;
  if (!ca) {
    for (int64_t i = 0; i < n; i++) x[i] += y[i];
  } else if (cb) {
    for (int64_t i = 0; i < 2 * n; i++) x[i] += y[i];
  } else {
    for (int64_t i = 0; i < n; i++) x[2 * i] += y[i];
  }
}

KOVRA_PENDING void MultiplyRtableElementwise(DAG a, DAG b) {
  double *x = RtableDoubles(a);
  const double *y = RtableDoubles(b);
  int64_t n = RtableStorageSize(a);
  bool ca = RtableDatatypeCodeOf(a) == RTABLE_COMPLEX, cb = RtableDatatypeCodeOf(b) == RTABLE_COMPLEX;
  if (!ca) {
    for (int64_t i = 0; i < n; i++) x[i] *= y[i];
  } else if (cb) {
    for (int64_t i = 0; i < n; i++) MultiplyComplex(&x[2 * i], y[2 * i], y[2 * i + 1]);
  } else {
    for (int64_t i = 0; i < n; i++) {
      x[2 * i] *= y[i];
      x[2 * i + 1] *= y[i];
    }
  }
}
