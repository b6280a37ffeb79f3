// The 1-D sort: where to sort (the rtable itself, or a rectangular copy, of
// datatype anything when the elements must be DAGs), the kernels by
// datatype, and the write-back of DAG-sorted elements into the datatype.
#include "rtable/bulk/rtable_sort.h"

#include <algorithm>
#include <type_traits>

#include "eval/errors.h"
#include "eval/eval.h"
#include "rtable/bulk/element_support.h"
#include "rtable/bulk/layout_copy.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

using namespace element_ops;

namespace {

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
  if (S != A) CopyRtableData(S, A, 0, nullptr);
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
    CopyRtableData(D, S, 0, nullptr);
    DisposeRtable(S);
    R = D;
  }
  // 7.
  return ByOutput(output, FinishCopy(R, A), permutation);
}
