// The 1-D sort: where to sort (the rtable itself, or a rectangular copy, of
// datatype anything when the elements must be DAGs), the kernels by
// datatype, and the write-back of DAG-sorted elements into the datatype.
#include "rtable/bulk/rtable_sort.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "eval/errors.h"
#include "eval/eval.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/element_support.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

using namespace element_ops;

namespace {

// Elements copied between two safe points.
constexpr int64_t kSortCopyChunk = 1 << 14;

DAG EmptyList(_ThreadLocalData *state) { return Simplify(new2(DagTypeBits(LIST), EmptyExpseq), 1, state); }

DAG ByOutput(int output, DAG R, DAG permutation) {
  switch (output) {
    case 1: return R;
    case 2: return permutation;
    case 3: return new3(DagTypeBits(EXPSEQ), R, permutation);
    default: return new3(DagTypeBits(EXPSEQ), permutation, R);
  }
}

// A rectangular rtable with A's bounds, subtype, order and attributes, of
// the given datatype, without indexing functions; writable until it is
// filled (FinishCopy).
DAG NewRectangularLike(DAG A, int code, DAG datatypeExpr) {
  RtableSettings s;
  InitRtableSettings(&s);
  GetRtableSettings(&s, A, 0);
  s.numDims = 1;
  s.datatypeCode = code;
  s.datatypeExpr = datatypeExpr;
  s.indexFunctions = EmptyExpseq;
  int64_t bounds[2] = {RtableLowerBound(A, 1), RtableUpperBound(A, 1)};
  return CreateRtable(&s, nullptr, bounds, 0);
}

// A copy answered as the result keeps A's read-only flag.
DAG FinishCopy(DAG R, DAG A) {
  if (R != A && RtableIsReadOnly(A)) SetRtableRingReadOnly(R);
  return R;
}

DAG IndexSequence(int64_t i) { return new2(DagTypeBits(EXPSEQ), NewInteger(i)); }

// A's elements into the rectangular S (bounds equal, S's datatype A's or
// anything): raw bytes when A is rectangular of S's datatype, else each
// element fetched through A's accessor and stored as S's datatype holds it.
// replaced by CopyRtableData when it lands (its copy between layouts).
void CopyIntoRectangular(DAG S, DAG A, _ThreadLocalData *state) {
  int64_t n = RtableStorageSize(S);
  int code = RtableDatatypeCodeOf(S);
  if (RtableIsPlainRect(A) && RtableDatatypeCodeOf(A) == code) {
    if (n > 0 && RtableData(A) != nullptr)
      memcpy(RtableData(S), RtableData(A), (size_t)(n * GetRtableElementSize(code)));
    return;
  }
  RtableFetchSeqAccessor fetch = nullptr;
  bool plain = RtableIsPlainRect(A) && RtableData(A) != nullptr;
  if (!plain) SelectRtableFetchSeq(A, &fetch);
  int64_t lower = RtableLowerBound(A, 1);
  DAG *words = static_cast<DAG *>(RtableData(S));
  for (int64_t k = 0; k < n; k++) {
    if (k % kSortCopyChunk == 0) SafePoint(state);
    DAG v = plain ? FetchRtablePos(A, k) : fetch(A, IndexSequence(lower + k));
    if (code == RTABLE_DAG) {
      if (v == nullptr) v = ImmediateInt(0);
      words[k] = IsNode(v) && !IsSimplified(v) ? Simplify(v, 1, state) : v;
    } else {
      StoreRtablePos(S, k, v);
    }
  }
}

// The DAG-sorted S into the destination D of A's datatype: rectangular by
// position, A itself through its store accessor.
void CopyDagsInto(DAG D, DAG S, _ThreadLocalData *state) {
  int64_t n = RtableStorageSize(S);
  const DAG *words = static_cast<const DAG *>(RtableData(S));
  bool plain = RtableIsPlainRect(D);
  RtableStoreSeqAccessor store = nullptr;
  if (!plain) SelectRtableStoreSeq(D, &store);
  int64_t lower = RtableLowerBound(D, 1);
  for (int64_t k = 0; k < n; k++) {
    if (k % kSortCopyChunk == 0) SafePoint(state);
    if (plain) StoreRtablePos(D, k, words[k]);
    else store(D, IndexSequence(lower + k), words[k]);
  }
}

template <class T>
void Reverse(T *x, Word *perm, int64_t n) {
  std::reverse(x, x + n);
  if (perm != nullptr) std::reverse(perm, perm + n);
}

template <class T>
void SortMachineBlock(T *x, Word *perm, int64_t n, bool counting, bool descending) {
  if constexpr (sizeof(T) == 1) {
    if (counting) CountingSortInteger8(x, x + n - 1);
    else IntroSortInteger8(x, x + n - 1, perm);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    if (counting) CountingSortInteger16(x, x + n - 1);
    else IntroSortInteger16(x, x + n - 1, perm);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    IntroSortInteger32(x, x + n - 1, perm);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    IntroSortInteger64(x, x + n - 1, perm);
  } else if constexpr (std::is_same_v<T, float>) {
    IntroSortFloat32(x, x + n - 1, perm);
  } else {
    IntroSortFloat64(x, x + n - 1, perm);
  }
  if (descending) Reverse(x, perm, n);
}

}  // namespace

DAG SortRtable1D(DAG A, DagComparator comparator, void *comparatorData, int byProcedure, int inPlace, int output,
                 int kind, int nonstrict) {
  _ThreadLocalData *state = CurrentThreadState();
  // 1.
  if (RtableNumDims(A) != 1) KernelException(kMsgSortNotOneDimensional);
  int64_t lower = RtableLowerBound(A, 1), upper = RtableUpperBound(A, 1);
  if (upper < lower) return ByOutput(output, A, EmptyList(state));
  int code = RtableDatatypeCodeOf(A);
  // 2. Complex elements have no machine order: they are sorted as DAGs with
  // the comparator, as a comparison procedure sorts any hardware datatype.
  bool complex = code == RTABLE_CXDAG || code == RTABLE_COMPLEX;
  bool asDags = code != RTABLE_DAG && (byProcedure || complex);
  bool writeBack = inPlace && asDags;
  bool sortSelf = inPlace && !writeBack && RtableIsPlainRect(A);
  bool wantsSorted = output != 2;
  if (RtableIsReadOnly(A) && (sortSelf || (writeBack && wantsSorted)))
    KernelException(kMsgRtableReadOnly, GetRtableSubtypeName(A, 0));
  DAG S = A;
  if (!sortSelf) S = NewRectangularLike(A, asDags ? RTABLE_DAG : code, RtableDatatypeExpr(A));
  int64_t n = RtableStorageSize(S);
  // 3.
  DAG permutation = nullptr;
  Word *perm = nullptr;
  if (output != 1) {
    DAG seq = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
    for (int64_t k = 0; k < n; k++) DagOp(seq, k + 1) = ImmediateInt(k + 1);
    permutation = new2(DagTypeBits(LIST), seq);
    perm = reinterpret_cast<Word *>(seq) + 1;
  }
  // 4.
  if (S != A) CopyIntoRectangular(S, A, state);
  // 5.
  void *block = RtableData(S);
  bool counting = output == 1;
  bool descending = comparator == SortGreaterThan;
  switch (RtableDatatypeCodeOf(S)) {
    case RTABLE_INTEGER8: SortMachineBlock(static_cast<int8_t *>(block), perm, n, counting, descending); break;
    case RTABLE_INTEGER16: SortMachineBlock(static_cast<int16_t *>(block), perm, n, counting, descending); break;
    case RTABLE_INTEGER32: SortMachineBlock(static_cast<int32_t *>(block), perm, n, false, descending); break;
    case RTABLE_INTEGER64: SortMachineBlock(static_cast<int64_t *>(block), perm, n, false, descending); break;
    case RTABLE_FLOAT32: SortMachineBlock(static_cast<float *>(block), perm, n, false, descending); break;
    case RTABLE_FLOAT64: SortMachineBlock(static_cast<double *>(block), perm, n, false, descending); break;
    case RTABLE_DAG: {
      Word *words = static_cast<Word *>(block);
      // A slot never written reads as the integer 0; the comparator is
      // handed words, never a null.
      for (int64_t k = 0; k < n; k++)
        if (words[k] == 0) words[k] = (Word)ImmediateInt(0);
      if (n > 1) SortDagsWithComparator(words, words + n - 1, 1, 0, perm, comparator, comparatorData, kind, nonstrict);
      break;
    }
    default: break;
  }
  // 6.
  DAG R = S;
  if (asDags && wantsSorted) {
    DAG D = inPlace ? A : NewRectangularLike(A, code, RtableDatatypeExpr(A));
    CopyDagsInto(D, S, state);
    DisposeRtable(S);
    R = D;
  }
  // 7.
  return ByOutput(output, FinishCopy(R, A), permutation);
}
