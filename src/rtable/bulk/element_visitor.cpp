// The generic element visitor: one dispatch per rtable on its storage, its
// datatype and the presence of that datatype's callback; dense blocks and
// NAG-sparse entries walked in storage order, elements of datatypes without a
// callback of their own passed through a DAG slot and converted back.
#include "rtable/bulk/element_visitor.h"

#include <cstring>

#include "numbers/numbers.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/bulk/element_support.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

using namespace element_ops;
using namespace element_scans;

namespace {

constexpr int kCodeDag = RTABLE_DAG, kCodeCxDag = RTABLE_CXDAG, kCodeInteger8 = RTABLE_INTEGER8,
              kCodeInteger16 = RTABLE_INTEGER16, kCodeInteger32 = RTABLE_INTEGER32,
              kCodeInteger64 = RTABLE_INTEGER64, kCodeFloat64 = RTABLE_FLOAT64, kCodeComplex = RTABLE_COMPLEX,
              kCodeFloat32 = RTABLE_FLOAT32;

// The DAG the generic callback sees of an element: the word itself for
// datatype anything (never written: the integer 0), else the simplified DAG
// of its value.
template <int Code>
DAG ElementAsDag(const void *element, _ThreadLocalData *state) {
  if constexpr (Code == RTABLE_DAG) return DagWord(ReadElement<Code>(element, 0));
  else return SimplifiedElementDag<Code>(ReadElement<Code>(element, 0), state);
}

// The generic callback on one element through a local slot. A slot left as it
// was is not stored back: the round trip through a DAG would change what the
// element holds (the no-imaginary-part pattern becomes +0.0).
template <int Code>
int64_t VisitThroughDag(RtableVisitor *visitor, char *element, DAG datatypeExpr, _ThreadLocalData *state) {
  DAG value = ElementAsDag<Code>(element, state);
  DAG slot = value;
  if (visitor->callbacks[RTABLE_DAG](visitor->userData, &slot) == 0) return 0;
  if (slot != value) StoreDagIntoElement<Code>(element, slot, datatypeExpr);
  return 1;
}

// The dense kernel of a datatype through the generic callback.
template <int Code>
int64_t VisitDenseThroughDag(RtableVisitor *visitor) {
  DAG r = visitor->scanned;
  _ThreadLocalData *state = CurrentThreadState();
  DAG datatypeExpr = RtableDatatypeExpr(r);
  return WalkDenseElements(
      r, (int64_t)sizeof(ElementType<Code>), visitor->forward == 0,
      [&](char *element) { return VisitThroughDag<Code>(visitor, element, datatypeExpr, state); }, state);
}

// The sparse kernel of a datatype through the generic callback: entries from
// the last stored to the first; a zero result removes the entry, the last
// entry in use (already visited) moving into its place. Both counts are
// written at each removal, so that an error raised later leaves the record
// true; the sorted run ends at the first hole.
template <int Code>
int64_t VisitNagSparseThroughDag(RtableVisitor *visitor) {
  DAG r = visitor->scanned;
  _ThreadLocalData *state = CurrentThreadState();
  DAG datatypeExpr = RtableDatatypeExpr(r);
  NagSparseBlock b = ReadNagSparseBlock(r);
  Word length = DagLength(r);
  int64_t inUse = b.inUse, sorted = b.sorted;
  for (int64_t e = inUse - 1, done = 1; e >= 0; e--, done++) {
    char *element = reinterpret_cast<char *>(b.Element(e));
    DAG value = ElementAsDag<Code>(element, state);
    DAG slot = value;
    if (visitor->callbacks[RTABLE_DAG](visitor->userData, &slot) == 0) return 0;
    if (IsDagZero(slot)) {
      int64_t last = inUse - 1;
      if (e != last) {
        for (int k = 0; k < b.dims; k++) b.Index(k, e) = b.Index(k, last);
        memcpy(element, b.Element(last), (size_t)b.elementSize);
      }
      inUse--;
      if (sorted > e) {
        sorted = e;
        SetRtableRingWord(r, length - 3, (Word)sorted);
      }
      SetRtableRingWord(r, length - 2, (Word)inUse);
    } else if (slot != value) {
      StoreDagIntoElement<Code>(element, slot, datatypeExpr);
    }
    if (done % kElementsPerSafePoint == 0) SafePoint(state);
  }
  return 1;
}

// NAG-sparse entries handed raw to the datatype's callback, then the zero
// element standing for the unstored positions (what the callback writes
// into it is dropped).
template <int Code>
int64_t VisitNagSparseRaw(RtableVisitor *visitor) {
  DAG r = visitor->scanned;
  _ThreadLocalData *state = CurrentThreadState();
  RtableScanCallback callback = visitor->callbacks[Code];
  NagSparseBlock b = ReadNagSparseBlock(r);
  for (int64_t e = b.inUse - 1, done = 1; e >= 0; e--, done++) {
    if (callback(visitor->userData, b.Element(e)) == 0) return 0;
    if (done % kElementsPerSafePoint == 0) SafePoint(state);
  }
  if (visitor->visitUnstoredZero == 0 || !HasUnstoredPositions(r, b.inUse)) return 1;
  ElementType<Code> zero{};
  if constexpr (Code == RTABLE_CXDAG) zero = {SoftFloatZero, SoftFloatZero};
  return callback(visitor->userData, &zero) != 0;
}

// Every value of the hashed table replaced in place by the generic callback.
int64_t VisitHashedSparse(RtableVisitor *visitor) {
  DAG table = static_cast<DAG>(RtableData(visitor->scanned));
  _ThreadLocalData *state = CurrentThreadState();
  // A collection may empty a Cache's temporary pairs under the iterator.
  SuspendCollections suspend(state, TableKindOf(table) == kCacheTable);
  TableIterator it;
  if (!StartTableIteration(table, &it)) return 1;
  int64_t done = 0;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    if (visitor->callbacks[RTABLE_DAG](visitor->userData, &pair[1]) == 0) return 0;
    if (++done % kElementsPerSafePoint == 0) SafePoint(state);
  }
  return 1;
}

typedef int64_t (*VisitKernel)(RtableVisitor *visitor);
#define KOVRA_VISIT_KERNEL_TABLE(Kernel)                                                                      \
  {                                                                                                           \
    Kernel<kCodeDag>, Kernel<kCodeCxDag>, Kernel<kCodeInteger8>, Kernel<kCodeInteger16>, Kernel<kCodeInteger32>, \
        Kernel<kCodeInteger64>, Kernel<kCodeFloat64>, Kernel<kCodeComplex>, Kernel<kCodeFloat32>             \
  }
constexpr VisitKernel kDenseThroughDag[kRtableMaxDatatypeCode + 1] = KOVRA_VISIT_KERNEL_TABLE(VisitDenseThroughDag);
constexpr VisitKernel kNagSparseThroughDag[kRtableMaxDatatypeCode + 1] =
    KOVRA_VISIT_KERNEL_TABLE(VisitNagSparseThroughDag);
constexpr VisitKernel kNagSparseRaw[kRtableMaxDatatypeCode + 1] = KOVRA_VISIT_KERNEL_TABLE(VisitNagSparseRaw);
#undef KOVRA_VISIT_KERNEL_TABLE

}  // namespace

int64_t VisitRtable(RtableVisitor *visitor) {
  DAG r = visitor->scanned;
  if (RtableData(r) == nullptr) return 1;
  int dt = RtableDatatypeCodeOf(r);
  if (dt > kRtableMaxDatatypeCode) return 1;
  bool own = dt != RTABLE_DAG && visitor->callbacks[dt] != nullptr;
  // Every road but a datatype's own callback needs the generic one.
  if (!own && visitor->callbacks[RTABLE_DAG] == nullptr) return 1;
  if (IsSparseStorageCode(RtableStorageCodeOf(r))) {
    if (RtableIsHashedSparse(r)) return VisitHashedSparse(visitor);
    return own ? kNagSparseRaw[dt](visitor) : kNagSparseThroughDag[dt](visitor);
  }
  return own ? ScanElementsTable[dt](visitor) : kDenseThroughDag[dt](visitor);
}
