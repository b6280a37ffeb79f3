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

int ForEachSparseIndex(DAG r, SparseStep *walk) {
  return ForEachStoredIndex(
      r, [](void *w, DAG rt, DAG indices) {
        auto *p = static_cast<SparseStep *>(w);
        return p->step(p->record, rt, indices);
      },
      walk);
}

DAG FetchOrZero(DAG r, DAG indices) {
  DAG v = FetchRtableSeq(r, indices);
  return v == nullptr ? GetRtableZero(r) : v;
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
    return ForEachSparseIndex(r, &walk);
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
    return ForEachSparseIndex(r, &walk);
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

KOVRA_PENDING int VisitRtableByDatatype(RtablePairVisitor *visitor) {
  DAG a = visitor->first, b = visitor->second;
  if (RtableData(a) == nullptr) return 1;
  int code = RtableDatatypeCodeOf(a);
  RtablePairCallback typed = code == RTABLE_DAG ? nullptr : visitor->callbacks[code];
  if (IsSparseWalk(a)) {
    SparseStep walk{visitor, [](void *w, DAG rt, DAG indices) -> int {
                      auto *v = static_cast<RtablePairVisitor *>(w);
                      int c = RtableDatatypeCodeOf(rt);
                      DAG x = FetchOrZero(rt, indices), y = FetchOrZero(v->second, indices);
                      if (c == RTABLE_DAG || v->callbacks[c] == nullptr) {
                        if (v->callbacks[0](v->userData, &x, &y) == 0) return 0;
                      } else {
                        LocalSlot first, second;
                        StoreRtableDatum(first.bytes, rt, x);
                        StoreRtableDatum(second.bytes, v->second, y);
                        if (v->callbacks[c](v->userData, first.bytes, second.bytes) == 0) return 0;
                        x = MakeDagFromDatum(first.bytes, c, rt);
                      }
                      StoreRtableSeq(rt, indices, x);
                      return 1;
                    }};
    return ForEachSparseIndex(a, &walk);
  }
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
