// The block scans: one dispatch per rtable on its storage, its datatype and
// the presence of that datatype's callback, then a tight loop per datatype
// over the element block, the NAG-sparse entries or the hashed table.
#include "rtable/bulk/element_scans.h"

#include <cstdio>
#include <cstdlib>

#include "numbers/numbers.h"
#include "rtable/bulk/element_support.h"
#include "simplify/simplify.h"

using namespace element_ops;
using namespace element_scans;

namespace {

constexpr int kCodeDag = RTABLE_DAG, kCodeCxDag = RTABLE_CXDAG, kCodeInteger8 = RTABLE_INTEGER8,
              kCodeInteger16 = RTABLE_INTEGER16, kCodeInteger32 = RTABLE_INTEGER32,
              kCodeInteger64 = RTABLE_INTEGER64, kCodeFloat64 = RTABLE_FLOAT64, kCodeComplex = RTABLE_COMPLEX,
              kCodeFloat32 = RTABLE_FLOAT32;

// A DAG word of element data that was never written is null and reads as the
// integer 0; the checking build stops where a null would reach a callback.
#if KOVRA_CHECKS
[[noreturn]] void StopAtNullElement() {
  std::fputs("kovra: a null element word reached a scan callback\n", stderr);
  std::abort();
}
inline DAG CheckedElementDag(DAG x) {
  if (x == nullptr) StopAtNullElement();
  return x;
}
#else
inline DAG CheckedElementDag(DAG x) { return x; }
#endif

inline int64_t CallDag(RtableScan *scan, DAG x) {
  return scan->callbacks[RTABLE_DAG](scan->userData, (void *)CheckedElementDag(x));
}

template <int Code>
int ScanElements(RtableScan *scan) {
  DAG r = scan->scanned;
  RtableScanCallback callback = scan->callbacks[Code];
  if (RtableData(r) == nullptr || callback == nullptr) return 1;
  _ThreadLocalData *state = CurrentThreadState();
  void *userData = scan->userData;
  constexpr int64_t size = (int64_t)sizeof(ElementType<Code>);
  if constexpr (Code == RTABLE_DAG) {
    return WalkDenseElements(
        r, size, false,
        [&](char *element) { return CallDag(scan, DagWord(ReadElement<Code>(element, 0))); }, state);
  } else {
    return WalkDenseElements(
        r, size, scan->forward == 0, [&](char *element) { return callback(userData, element); }, state);
  }
}

template <int Code>
int ScanElementsAsDag(RtableScan *scan) {
  DAG r = scan->scanned;
  if (RtableData(r) == nullptr || scan->callbacks[RTABLE_DAG] == nullptr) return 1;
  _ThreadLocalData *state = CurrentThreadState();
  return WalkDenseElements(
      r, (int64_t)sizeof(ElementType<Code>), false,
      [&](char *element) { return CallDag(scan, SimplifiedElementDag<Code>(ReadElement<Code>(element, 0), state)); },
      state);
}

// The zero standing for the unstored positions, as the DAG slot 0 gets when
// the datatype has no slot of its own.
DAG UnstoredZeroDag(int code, _ThreadLocalData *state) {
  switch (code) {
    case RTABLE_DAG: case RTABLE_INTEGER8: case RTABLE_INTEGER16: case RTABLE_INTEGER32:
      return ImmediateInt(0);
    case RTABLE_INTEGER64: return Simplify(NewInteger(0), 1, state);
    case RTABLE_FLOAT64: case RTABLE_FLOAT32: return HardwareFloatOf(0.0, state);
    case RTABLE_COMPLEX: return Simplify(NewComplex(NewHFloat(0.0), NewHFloat(0.0)), 1, state);
    default: return Simplify(NewComplex(ImmediateInt(0), ImmediateInt(0)), 1, state);
  }
}

// The NAG-sparse walk: entries from the last stored to the first, then the
// unstored zero when asked for.
template <int Code>
int ScanNagSparseElements(RtableScan *scan) {
  DAG r = scan->scanned;
  _ThreadLocalData *state = CurrentThreadState();
  RtableScanCallback own = scan->callbacks[Code];
  if (own == nullptr && scan->callbacks[RTABLE_DAG] == nullptr) return 1;
  constexpr int64_t size = (int64_t)sizeof(ElementType<Code>);
  int64_t k = RtableSparseInUse(r);
  for (int64_t e = k - 1, done = 1; e >= 0; e--, done++) {
    const char *element = NagSparseElement(r, e, size);
    int64_t go;
    if constexpr (Code == RTABLE_DAG) go = CallDag(scan, DagWord(ReadElement<Code>(element, 0)));
    else if (own != nullptr) go = own(scan->userData, const_cast<char *>(element));
    else go = CallDag(scan, SimplifiedElementDag<Code>(ReadElement<Code>(element, 0), state));
    if (go == 0) return 0;
    if (done % kElementsPerSafePoint == 0) SafePoint(state);
  }
  if (scan->visitUnstoredZero == 0 || !HasUnstoredPositions(r, k)) return 1;
  if (own == nullptr || Code == RTABLE_DAG) return CallDag(scan, UnstoredZeroDag(Code, state)) != 0;
  ElementType<Code> zero{};
  if constexpr (Code == RTABLE_CXDAG) zero = {SoftFloatZero, SoftFloatZero};
  return own(scan->userData, &zero) != 0;
}

typedef int (*NagSparseScan)(RtableScan *scan);
constexpr NagSparseScan kNagSparseScans[kRtableMaxDatatypeCode + 1] = {
    ScanNagSparseElements<kCodeDag>,       ScanNagSparseElements<kCodeCxDag>,
    ScanNagSparseElements<kCodeInteger8>,  ScanNagSparseElements<kCodeInteger16>,
    ScanNagSparseElements<kCodeInteger32>, ScanNagSparseElements<kCodeInteger64>,
    ScanNagSparseElements<kCodeFloat64>,   ScanNagSparseElements<kCodeComplex>,
    ScanNagSparseElements<kCodeFloat32>};

}  // namespace

int ScanHashedSparseElements(RtableScan *scan) {
  DAG r = scan->scanned;
  DAG table = static_cast<DAG>(RtableData(r));
  if (table == nullptr || scan->callbacks[RTABLE_DAG] == nullptr) return 1;
  _ThreadLocalData *state = CurrentThreadState();
  // A collection may empty a Cache's temporary pairs under the iterator.
  SuspendCollections suspend(state, TableKindOf(table) == kCacheTable);
  TableIterator it;
  if (!StartTableIteration(table, &it)) return 1;
  int64_t calls = 0;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    if (CallDag(scan, DagWord((DAG)pair[1])) == 0) return 0;
    if (++calls % kElementsPerSafePoint == 0) SafePoint(state);
  }
  if (scan->visitUnstoredZero != 0 && HasUnstoredPositions(r, calls)) return CallDag(scan, ImmediateInt(0)) != 0;
  return 1;
}

int ScanRtableElements(RtableScan *scan) {
  DAG r = scan->scanned;
  if (RtableData(r) == nullptr) return 1;
  int storage = RtableStorageCodeOf(r), code = RtableDatatypeCodeOf(r);
  if (code > kRtableMaxDatatypeCode) return 1;
  if (!IsSparseStorageCode(storage))
    return scan->callbacks[code] != nullptr ? ScanElementsTable[code](scan) : ScanElementsAsDagTable[code](scan);
  if (RtableIsHashedSparse(r)) return ScanHashedSparseElements(scan);
  return kNagSparseScans[code](scan);
}

int TestRtableEntries(DAG rtable, RtableElementTest callback, void *data) {
  RtableElementVisitor pair{callback, data};
  RtableScan scan = kVisitElementScan;
  scan.scanned = rtable;
  scan.userData = &pair;
  return ScanRtableElements(&scan);
}

#define KOVRA_DEFINE_SCAN_KERNEL(T) \
  int ScanElements##T(RtableScan *scan) { return ScanElements<kCode##T>(scan); }
KOVRA_ELEMENT_DATATYPES(KOVRA_DEFINE_SCAN_KERNEL)
#undef KOVRA_DEFINE_SCAN_KERNEL
#define KOVRA_DEFINE_CONVERTING_SCAN_KERNEL(T) \
  int ScanElementsAsDag##T(RtableScan *scan) { return ScanElementsAsDag<kCode##T>(scan); }
KOVRA_CONVERTED_ELEMENT_DATATYPES(KOVRA_DEFINE_CONVERTING_SCAN_KERNEL)
#undef KOVRA_DEFINE_CONVERTING_SCAN_KERNEL
