// Rectangular data into sparse entries: one counting scan over the raw block,
// one allocation at most, one writing pass. Only a hashed destination makes
// DAGs (the index sequences its table keys on).
#include "rtable/bulk/rect_to_sparse.h"

#include <cstring>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/element_scans.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

namespace {

using element_scans::kElementsPerSafePoint;

inline Word SortedCountWord(DAG r) { return DagLength(r) - 3; }
inline Word InUseCountWord(DAG r) { return DagLength(r) - 2; }

// Element sizes by datatype code, as the record's element data lays them out.
// The growth of a block whose count fell short of the writing pass.
constexpr int64_t kGrowthDivisor = 10, kGrowthStep = 10;

constexpr int kElementBytes[kRtableMaxDatatypeCode + 1] = {8, 16, 1, 2, 4, 8, 8, 16, 4};

// The element at an address as the zero tests and counts see it: the word
// itself for datatype anything (a never written word is the integer 0), the
// address for every other datatype.
template <int Code>
inline void *ZeroTestArgument(const unsigned char *element) {
  if constexpr (Code == RTABLE_DAG) {
    DAG w;
    memcpy(&w, element, sizeof w);
    return w == nullptr ? ImmediateInt(0) : w;
  } else {
    return const_cast<unsigned char *>(element);
  }
}

// The same rule the counting scan applies, element by element: the writing
// pass must agree with the count it allocated for.
template <int Code>
inline bool IsZeroAt(const unsigned char *element) {
  return IsZeroElementTable[Code](nullptr, ZeroTestArgument<Code>(element)) != 0;
}

// visit(position, indices) for the source's elements in the writing order;
// indices[k - 1] is the index in dimension k. Answers false (no visit) when a
// source of zero or three and more dimensions has an empty dimension.
template <class Visit>
bool WalkRectPositions(DAG source, Visit &&visit, _ThreadLocalData *state) {
  int d = RtableNumDims(source);
  int64_t total = RtableData(source) == nullptr ? 0 : RtableStorageSize(source);
  int64_t indices[kRtableMaxDims + 1] = {};
  if (d == 1 || d == 2) {
    int64_t l1 = RtableLowerBound(source, 1), l2 = d == 2 ? RtableLowerBound(source, 2) : 0;
    int64_t e1 = RtableExtent(source, 1), e2 = d == 2 ? RtableExtent(source, 2) : 1;
    bool cOrder = RtableIsCOrder(source);
    for (int64_t p = total - 1, done = 1; p >= 0; p--, done++) {
      if (d == 1) {
        indices[0] = l1 + p;
      } else if (cOrder) {
        indices[0] = l1 + p / e2;
        indices[1] = l2 + p % e2;
      } else {
        indices[0] = l1 + p % e1;
        indices[1] = l2 + p / e1;
      }
      visit(p, indices);
      if (done % kElementsPerSafePoint == 0) SafePoint(state);
    }
    return true;
  }
  for (int k = 1; k <= d; k++) {
    if (RtableUpperBound(source, k) < RtableLowerBound(source, k)) return false;
    indices[k - 1] = RtableLowerBound(source, k);
  }
  bool cOrder = RtableIsCOrder(source);
  for (int64_t p = 0; p < total; p++) {
    visit(p, indices);
    if ((p + 1) % kElementsPerSafePoint == 0) SafePoint(state);
    // The odometer: the fastest dimension steps, a full one goes back to its
    // lower bound and carries into the next.
    for (int n = 0; n < d; n++) {
      int k = cOrder ? d - n : n + 1;
      if (indices[k - 1] < RtableUpperBound(source, k)) {
        indices[k - 1]++;
        break;
      }
      indices[k - 1] = RtableLowerBound(source, k);
    }
  }
  return true;
}

// A hashed destination: each nonzero element stored through the accessor at
// its own index sequence; the table keeps its own count.
void CopyRectToHashed(DAG source, DAG destination, _ThreadLocalData *state) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(destination, &store);
  if (IsNoAccessor(store)) return;
  int d = RtableNumDims(source);
  WalkRectPositions(
      source,
      [&](int64_t p, const int64_t *indices) {
        const unsigned char *element = static_cast<const unsigned char *>(RtableData(source)) + 8 * p;
        if (IsZeroAt<RTABLE_DAG>(element)) return;
        DAG sequence = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
        for (int k = 1; k <= d; k++) sequence[k] = (Word)NewInteger(indices[k - 1]);
        sequence = Simplify(sequence, 1, state);
        store(destination, sequence, static_cast<DAG>(ZeroTestArgument<RTABLE_DAG>(element)));
      },
      state);
}

template <int Code>
void CopyRectToSparseMember(DAG source, DAG destination) {
  _ThreadLocalData *state = CurrentThreadState();
  if (RtableIsHashedSparse(destination)) {
    if constexpr (Code == RTABLE_DAG) CopyRectToHashed(source, destination, state);
    return;
  }
  if (!RtableIsNagSparse(destination)) return;
  int d = RtableNumDims(source);
  if (d != 1 && d != 2)
    for (int k = 1; k <= d; k++)
      if (RtableUpperBound(source, k) < RtableLowerBound(source, k)) return;
  int64_t count = 0;
  RtableScan scan = kCountNonZeroElementScan;
  scan.scanned = source;
  scan.userData = &count;
  ScanRtableElements(&scan);
  // Rewritten from entry 0: no entry is in lookup order any more, and an
  // interrupted pass leaves no half-written entries counted.
  SetRtableRingWord(destination, SortedCountWord(destination), 0);
  SetRtableRingWord(destination, InUseCountWord(destination), 0);
  if (count == 0) return;
  if (RtableStorageSize(destination) < count || RtableData(destination) == nullptr) {
    SetRtableRingWord(destination, kRtableSizeWord, (Word)count);
    AllocateRtableData(destination);
  }
  constexpr int size = kElementBytes[Code];
  NagSparseBlock b = ReadNagSparseBlock(destination);
  int64_t written = 0;
  WalkRectPositions(
      source,
      [&](int64_t p, const int64_t *indices) {
        const unsigned char *element = static_cast<const unsigned char *>(RtableData(source)) + size * p;
        if (IsZeroAt<Code>(element)) return;
        if (written >= b.capacity) {
          // A name whose value changed between the two passes: the block
          // grows rather than being written past.
          SetRtableRingWord(destination, InUseCountWord(destination), (Word)written);
          ResizeRtableData(destination, written + written / kGrowthDivisor + kGrowthStep);
          b = ReadNagSparseBlock(destination);
        }
        for (int k = 0; k < d; k++) b.Index(k, written) = indices[k];
        memcpy(b.Element(written), element, size);
        written++;
      },
      state);
  SetRtableRingWord(destination, InUseCountWord(destination), (Word)written);
}

}  // namespace

#define KOVRA_DEFINE_RECT_TO_SPARSE(T) \
  void CopyRectToSparse##T(DAG source, DAG destination) { CopyRectToSparseMember<kCode##T>(source, destination); }
namespace {
constexpr int kCodeDag = RTABLE_DAG, kCodeCxDag = RTABLE_CXDAG, kCodeInteger8 = RTABLE_INTEGER8,
              kCodeInteger16 = RTABLE_INTEGER16, kCodeInteger32 = RTABLE_INTEGER32,
              kCodeInteger64 = RTABLE_INTEGER64, kCodeFloat64 = RTABLE_FLOAT64, kCodeComplex = RTABLE_COMPLEX,
              kCodeFloat32 = RTABLE_FLOAT32;
}  // namespace
KOVRA_ELEMENT_DATATYPES(KOVRA_DEFINE_RECT_TO_SPARSE)
#undef KOVRA_DEFINE_RECT_TO_SPARSE
