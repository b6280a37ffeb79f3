// The bulk element loops and walks the simplifier's rtable arithmetic uses, in
// their least form until the bulk operations have their own files: dense
// storage walked slot by slot in storage order, typed callbacks on the raw
// element, slot 0 through conversion to and from a DAG. Sparse storage has no
// walk yet and reports so.
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_messages.h"

#define KOVRA_PENDING __attribute__((weak))

namespace {

char *SlotAddress(DAG r, int64_t p) {
  return static_cast<char *>(RtableData(r)) + p * GetRtableElementSize(RtableDatatypeCodeOf(r));
}

void RequireDenseWalk(DAG r) {
  if (IsSparseStorageCode(RtableStorageCodeOf(r))) KernelException(kMsgRtableNotYet, naminstall("sparse rtable walks"));
}

bool IsComplexScalar(DAG x) { return IsType(x, COMPLEX); }

}  // namespace

KOVRA_PENDING int ScanRtableElements(RtableScan *scan) {
  DAG r = scan->scanned;
  if (RtableData(r) == nullptr) return 1;
  RequireDenseWalk(r);
  int code = RtableDatatypeCodeOf(r);
  RtableScanCallback typed = code == RTABLE_DAG ? nullptr : scan->callbacks[code];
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
  RequireDenseWalk(r);
  int code = RtableDatatypeCodeOf(r);
  RtableScanCallback typed = code == RTABLE_DAG ? nullptr : visitor->callbacks[code];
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

KOVRA_PENDING int VisitRtableByDatatype(RtablePairVisitor *visitor) {
  DAG a = visitor->first, b = visitor->second;
  if (RtableData(a) == nullptr) return 1;
  RequireDenseWalk(a);
  int code = RtableDatatypeCodeOf(a);
  RtablePairCallback typed = code == RTABLE_DAG ? nullptr : visitor->callbacks[code];
  for (int64_t p = 0; p < RtableStorageSize(a); p++) {
    void *x = SlotAddress(a, p), *y = SlotAddress(b, p);
    if (typed != nullptr) {
      if (typed(visitor->userData, x, y) == 0) return 0;
      continue;
    }
    DAG u = MakeDagFromDatum(x, code, a), v = MakeDagFromDatum(y, code, b);
    if (visitor->callbacks[0](visitor->userData, &u, &v) == 0) return 0;
    StoreRtableDatum(x, a, u);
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
  for (int64_t i = 0; i < n; i++) {
    double a = d[2 * i], b = d[2 * i + 1];
    double k1 = x * a, k2 = y * b;
    d[2 * i] = k1 - k2;
    d[2 * i + 1] = ((x + y) * (a + b) - k1) - k2;
  }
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
    for (int64_t i = 0; i < n; i++) {
      double p = x[2 * i], q = x[2 * i + 1], c = y[2 * i], d = y[2 * i + 1];
      double k1 = p * c, k2 = q * d;
      x[2 * i] = k1 - k2;
      x[2 * i + 1] = ((p + q) * (c + d) - k1) - k2;
    }
  } else {
    for (int64_t i = 0; i < n; i++) {
      x[2 * i] *= y[i];
      x[2 * i + 1] *= y[i];
    }
  }
}
