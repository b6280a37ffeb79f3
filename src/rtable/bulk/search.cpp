// The search of rtables: the quick refusal of literal-only rtables, the rules
// of the built-in shapes (answered from the bounds), the stored search by
// datatype and storage, the implicit zero of sparse storage and the generic
// search through the accessors.
#include "rtable/bulk/search.h"

#include <cstring>
#include <limits>

#include "builtins/builtin_cases.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "platform/hfloat_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/element_support.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/bulk/iteration.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/index_checks.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

using namespace element_ops;

namespace {

// Elements compared between two safe points of a long scan.
constexpr int64_t kSearchChunk = 1 << 16;

// ---- Answers ----
DAG TupleAnswer(const int64_t *index, int d) {
  DAG s = newl2((Word)d + 1, DagTypeBits(EXPSEQ));
  for (int k = 0; k < d; k++) DagOp(s, k + 1) = NewInteger(index[k]);
  return Simplify(s, 1, CurrentThreadState());
}
DAG FoundAt(const int64_t *index, int d, int indexWanted) {
  return indexWanted ? TupleAnswer(index, d) : ImmediateInt(1);
}
DAG FoundAtLowerBounds(DAG A, int indexWanted) {
  int d = RtableNumDims(A);
  int64_t index[kRtableMaxDims];
  for (int k = 1; k <= d; k++) index[k - 1] = RtableLowerBound(A, k);
  return FoundAt(index, d, indexWanted);
}
DAG FoundAtPair(int64_t r, int64_t c, int indexWanted) {
  int64_t index[2] = {r, c};
  return FoundAt(index, 2, indexWanted);
}
DAG BareIndex(int64_t i) { return NewInteger(i); }
DAG Simplified(DAG x) { return IsNode(x) && !IsSimplified(x) ? Simplify(x, 1, CurrentThreadState()) : x; }

// ---- The value as the datatype holds it ----
bool IsIntegerValue(DAG x) { return IsImmediate(x) || IsType(x, INTPOS) || IsType(x, INTNEG); }
bool IsRealNumberValue(DAG x) { return IsImmediate(x) || (HeaderType(x[0]) >= INTNEG && HeaderType(x[0]) <= HFLOAT); }
bool IsNumberValue(DAG x) { return IsImmediate(x) || (HeaderType(x[0]) >= INTNEG && HeaderType(x[0]) <= COMPLEX); }

// False when the value has no element of the datatype.
template <int Code>
bool ConvertTarget(DAG x, ElementType<Code> *v) {
  if constexpr (Code == RTABLE_DAG) {
    *v = x;
  } else if constexpr (Code == RTABLE_CXDAG) {
    if (!IsNumberValue(x)) return false;
    RtableComplexSfloat z = CoerceToComplexSfloat(x);
    *v = {Simplified(z.re), Simplified(z.im)};
  } else if constexpr (IsIntegerCode(Code)) {
    if (!IsIntegerValue(x) || !IntegerFitsWord(x)) return false;
    long long w = LongLongValue(x);
    using T = ElementType<Code>;
    if (w < (long long)std::numeric_limits<T>::min() || w > (long long)std::numeric_limits<T>::max()) return false;
    *v = (T)w;
  } else if constexpr (Code == RTABLE_FLOAT64) {
    if (!IsRealNumberValue(x)) return false;
    *v = CoerceToFloat8(x);
  } else if constexpr (Code == RTABLE_FLOAT32) {
    if (!IsRealNumberValue(x)) return false;
    *v = CoerceToFloat4(x);
  } else {
    if (!IsNumberValue(x)) return false;
    RtableComplex8 z = CoerceToComplex8(x);
    *v = {z.re, z.im};
  }
  return true;
}

// The zero test of the value searched for, after its conversion.
bool IsZeroSoftOrHardPart(DAG p) {
  return (IsType(p, FLOAT) && IsZeroWord(DagOp(p, 1))) || (IsType(p, HFLOAT) && HFloatValue(p) == 0.0);
}
bool IsZeroImaginaryOrNil(double p) { return p == 0.0 || IsNilZeroPattern(p); }
template <int Code>
bool IsTargetZero(const ElementType<Code> &v) {
  if constexpr (Code == RTABLE_DAG) return v != nullptr && IsDagZero(v);
  else if constexpr (Code == RTABLE_CXDAG) return IsZeroSoftOrHardPart(v.re) && IsZeroSoftOrHardPart(v.im);
  else if constexpr (Code == RTABLE_COMPLEX) return IsZeroImaginaryOrNil(v.re) && IsZeroImaginaryOrNil(v.im);
  else return v == 0;
}

// The parts of complex(sfloat) elements are stored as the conversion made
// them, not as shared simplified nodes: equal software floats may be two
// nodes, so parts that are not the same node are compared by value.
bool SamePart(DAG p, DAG q) { return p == q || CompareValuesForEquality(p, q, CurrentThreadState()) != 0; }

// Equality of a raw element with the converted value: identity of DAG words
// (a null word is the integer 0), IEEE equality of machine numbers.
template <int Code>
bool ElementEquals(const void *block, int64_t k, const ElementType<Code> &v) {
  ElementType<Code> e = ReadElement<Code>(block, k);
  if constexpr (Code == RTABLE_DAG) return DagWord(e) == v;
  else if constexpr (Code == RTABLE_CXDAG) return SamePart(CxDagPart(e.re), v.re) && SamePart(CxDagPart(e.im), v.im);
  else if constexpr (Code == RTABLE_COMPLEX) return e.re == v.re && e.im == v.im;
  else return e == v;
}

// ---- The implicit zero of NAG-sparse storage ----
// The first index (row-major) without a stored entry, after the entries are
// sorted; false when every index is stored.
bool FirstUnstoredIndex(DAG A, int64_t *index) {
  int d = RtableNumDims(A);
  for (int k = 1; k <= d; k++) index[k - 1] = RtableLowerBound(A, k);
  _ThreadLocalData *state = CurrentThreadState();
  // The sort rearranges the caller's operand: it runs under the rtable's
  // lock, as the model's own stores run it, and the entries are read there.
  AddressLockRegion lock(A, state);
  SortNagSparseIndices(A);
  if (RtableData(A) == nullptr) return true;
  NagSparseBlock b = ReadNagSparseBlock(A);
  if (b.inUse == 0 || b.Index(d - 1, 0) > RtableLowerBound(A, d)) return true;
  int64_t size = ComputeRtableExtent(A);
  for (int64_t step = 0; size < 0 || step < size; step++) {
    if (step >= b.inUse) return true;
    for (int k = 0; k < d; k++)
      if (b.Index(k, step) != index[k]) return true;
    // The next tuple, the last index fastest.
    int k = d - 1;
    while (k >= 0 && index[k] == RtableUpperBound(A, k + 1)) {
      index[k] = RtableLowerBound(A, k + 1);
      k--;
    }
    if (k < 0) return false;
    index[k]++;
  }
  return false;
}

DAG ImplicitSparseZero(DAG A, bool zero, int indexWanted) {
  if (!zero) return nullptr;
  if (RtableSparseInUse(A) == ComputeRtableExtent(A)) return nullptr;
  if (!indexWanted) return ImmediateInt(1);
  int64_t index[kRtableMaxDims];
  if (!FirstUnstoredIndex(A, index)) return nullptr;
  return TupleAnswer(index, RtableNumDims(A));
}

// ---- Hashed sparse storage (datatype anything) ----
int64_t StopAtUnstored(void *out, DAG rtable, DAG indices) { return StopAtUnstoredIndex(out, rtable, indices); }

DAG SearchHashedSparse(DAG A, DAG x, int indexWanted) {
  DAG table = static_cast<DAG>(RtableData(A));
  int64_t count = 0;
  if (table != nullptr) {
    if (DAG key = FindKeyByValue(table, (Word)x, &count)) return key;
  }
  if (!IsDagZero(x) || count == ComputeRtableExtent(A)) return nullptr;
  if (!indexWanted) return ImmediateInt(1);
  DAG found = nullptr;
  ForEachIndexInBounds(A, StopAtUnstored, kRtableRowMajor, &found);
  return found == nullptr ? nullptr : Simplified(found);
}

// ---- The stored search of one datatype ----
template <int Code>
DAG StoredSearch(DAG A, const ElementType<Code> &v, int indexWanted) {
  _ThreadLocalData *state = CurrentThreadState();
  int d = RtableNumDims(A);
  int storage = RtableStorageCodeOf(A);
  const void *block = RtableData(A);
  if (IsSparseStorageCode(storage)) {
    // NAG-sparse: the entries in their stored order, not the sorted one.
    int64_t index[kRtableMaxDims];
    bool found = false;
    if (block != nullptr) {
      AddressLockRegion lock(A, state);
      NagSparseBlock b = ReadNagSparseBlock(A);
      for (int64_t e = 0; e < b.inUse && !found; e++) {
        if (!ElementEquals<Code>(b.values, e, v)) continue;
        for (int k = 0; k < d; k++) index[k] = b.Index(k, e);
        found = true;
      }
    }
    if (found) return FoundAt(index, d, indexWanted);
    return ImplicitSparseZero(A, IsTargetZero<Code>(v), indexWanted);
  }
  if (storage == RTABLE_EMPTY || block == nullptr) return nullptr;
  if (storage == RTABLE_BAND) {
    RtableLocateIJ locate = nullptr;
    if (!GetRtableLocateIJ(A, &locate)) return nullptr;
    int64_t m = RtableUpperBound(A, 1), n = d >= 2 ? RtableUpperBound(A, 2) : 0;
    int64_t p1 = RtableBandLower(A), p2 = RtableBandUpper(A);
    for (int64_t r = 1; r <= m; r++) {
      SafePoint(state);
      for (int64_t c = 1; c <= n; c++) {
        if (r - c > p1 || r - c < -p2) continue;
        int64_t p = locate(A, r, c);
        if (p >= 0 && ElementEquals<Code>(block, p, v)) return FoundAtPair(r, c, indexWanted);
      }
    }
    return nullptr;
  }
  int64_t count = RtableStorageSize(A);
  for (int64_t start = 0; start < count; start += kSearchChunk) {
    SafePoint(state);
    int64_t end = count - start > kSearchChunk ? start + kSearchChunk : count;
    for (int64_t k = start; k < end; k++) {
      if (!ElementEquals<Code>(block, k, v)) continue;
      if (!indexWanted) return ImmediateInt(1);
      DAG index = TranslateVirtualIndex(A, k, RtableOrderCodeOf(A), storage);
      if (storage == RTABLE_RECT) {
        for (int i = 1; i <= d; i++) {
          int64_t b = RtableLowerBound(A, i);
          if (b != 1) DagOp(index, i) = NewInteger(b + RtableIndexValue(DagOp(index, i)) - 1);
        }
      }
      return Simplify(index, 1, state);
    }
  }
  return nullptr;
}

template <int Code>
DAG SearchKernel(DAG A, const void *value, int indexWanted) {
  ElementType<Code> v;
  memcpy(&v, value, sizeof v);
  return StoredSearch<Code>(A, v, indexWanted);
}

// The datatype search: the value converted once, then the stored search.
template <int Code>
DAG DatatypeSearch(DAG A, DAG x, int indexWanted) {
  ElementType<Code> v;
  if (!ConvertTarget<Code>(x, &v)) return nullptr;
  if constexpr (Code == RTABLE_DAG) {
    if (RtableIsHashedSparse(A)) return SearchHashedSparse(A, x, indexWanted);
    return StoredSearch<Code>(A, v, indexWanted);
  } else if constexpr (Code == RTABLE_FLOAT32) {
    return StoredSearch<Code>(A, v, indexWanted);
  } else {
    static constexpr DAG (*kKernels[])(DAG, const void *, int) = {
        nullptr,          SearchRtableCxDag,    SearchRtableInteger8, SearchRtableInteger16,
        SearchRtableInteger32, SearchRtableInteger64, SearchRtableFloat64, SearchRtableComplex};
    return kKernels[Code](A, &v, indexWanted);
  }
}

DAG SearchByDatatype(DAG A, DAG x, int indexWanted) {
  switch (RtableDatatypeCodeOf(A)) {
    case RTABLE_DAG: return DatatypeSearch<RTABLE_DAG>(A, x, indexWanted);
    case RTABLE_CXDAG: return DatatypeSearch<RTABLE_CXDAG>(A, x, indexWanted);
    case RTABLE_INTEGER8: return DatatypeSearch<RTABLE_INTEGER8>(A, x, indexWanted);
    case RTABLE_INTEGER16: return DatatypeSearch<RTABLE_INTEGER16>(A, x, indexWanted);
    case RTABLE_INTEGER32: return DatatypeSearch<RTABLE_INTEGER32>(A, x, indexWanted);
    case RTABLE_INTEGER64: return DatatypeSearch<RTABLE_INTEGER64>(A, x, indexWanted);
    case RTABLE_FLOAT64: return DatatypeSearch<RTABLE_FLOAT64>(A, x, indexWanted);
    case RTABLE_COMPLEX: return DatatypeSearch<RTABLE_COMPLEX>(A, x, indexWanted);
    case RTABLE_FLOAT32: return DatatypeSearch<RTABLE_FLOAT32>(A, x, indexWanted);
    default: return nullptr;
  }
}

// ---- The generic search through the FetchSeq accessor ----
// The value converted to the datatype, and a fetched value compared with
// it, for the hardware datatypes and complex(sfloat).
template <int Code>
bool ConvertInto(DAG x, void *out) {
  ElementType<Code> v;
  if (!ConvertTarget<Code>(x, &v)) return false;
  memcpy(out, &v, sizeof v);
  return true;
}
template <int Code>
bool DatumMatches(const void *datum, const void *target) {
  ElementType<Code> v;
  memcpy(&v, target, sizeof v);
  return ElementEquals<Code>(datum, 0, v);
}
typedef bool (*TargetConverter)(DAG x, void *out);
typedef bool (*DatumMatcher)(const void *datum, const void *target);
constexpr TargetConverter kTargetConverters[kRtableMaxDatatypeCode + 1] = {
    ConvertInto<RTABLE_DAG>,       ConvertInto<RTABLE_CXDAG>,     ConvertInto<RTABLE_INTEGER8>,
    ConvertInto<RTABLE_INTEGER16>, ConvertInto<RTABLE_INTEGER32>, ConvertInto<RTABLE_INTEGER64>,
    ConvertInto<RTABLE_FLOAT64>,   ConvertInto<RTABLE_COMPLEX>,   ConvertInto<RTABLE_FLOAT32>};
constexpr DatumMatcher kDatumMatchers[kRtableMaxDatatypeCode + 1] = {
    DatumMatches<RTABLE_DAG>,       DatumMatches<RTABLE_CXDAG>,     DatumMatches<RTABLE_INTEGER8>,
    DatumMatches<RTABLE_INTEGER16>, DatumMatches<RTABLE_INTEGER32>, DatumMatches<RTABLE_INTEGER64>,
    DatumMatches<RTABLE_FLOAT64>,   DatumMatches<RTABLE_COMPLEX>,   DatumMatches<RTABLE_FLOAT32>};

struct TargetIndexRecord {
  RtableFetchSeqAccessor fetch;
  DAG target;
  DAG found;
  DAG rtable;
  int code;
  alignas(16) unsigned char converted[16];
};

// A fetched value built by the accessor (a negated or conjugated entry) is a
// new node: for datatype anything it is simplified before the identity
// test, as the value iteration offers it; for the other datatypes it is
// converted back to the datatype and compared as the stored search compares,
// so that -a in an antisymmetric Matrix, or -I in a hermitian complex[8]
// one, is found where it lies.
int64_t StopAtMatchingIndex(void *data, DAG rtable, DAG indices) {
  TargetIndexRecord *r = static_cast<TargetIndexRecord *>(data);
  DAG v = r->fetch(rtable, indices);
  if (r->code == RTABLE_DAG) {
    if (Simplified(v) != r->target) return 1;
  } else {
    alignas(16) unsigned char datum[16] = {};
    StoreRtableDatum(datum, rtable, v);
    if (!kDatumMatchers[r->code](datum, r->converted)) return 1;
  }
  r->found = Simplified(IsStackNode(indices) ? ShallowCopyDag(indices) : indices);
  return 0;
}

// The value iteration's test for the hardware datatypes and complex(sfloat):
// the offered value (a node made for the element, or a negated or conjugated
// one) is converted back to the datatype and compared as the stored search
// compares; identity of words would never meet a hardware element.
int64_t StopAtConvertedTarget(void *data, DAG value) {
  TargetIndexRecord *r = static_cast<TargetIndexRecord *>(data);
  alignas(16) unsigned char datum[16] = {};
  StoreRtableDatum(datum, r->rtable, value);
  return kDatumMatchers[r->code](datum, r->converted) ? 0 : 1;
}

DAG GenericSearch(DAG A, DAG x, int indexWanted) {
  int code = RtableDatatypeCodeOf(A);
  if (!CheckRtableDatatypeValue(RtableDatatypeExpr(A), code, x)) return nullptr;
  TargetIndexRecord record{nullptr, x, nullptr, A, code, {}};
  if (code > kRtableMaxDatatypeCode || !kTargetConverters[code](x, record.converted)) return nullptr;
  if (!indexWanted) {
    // The iteration offers datatype anything's entries simplified, so that
    // the identity test meets -a in an antisymmetric Matrix.
    int64_t answer = code == RTABLE_DAG ? IterateRtable(A, StopAtTargetValue, x)
                                        : IterateRtable(A, StopAtConvertedTarget, &record);
    return answer == 0 ? ImmediateInt(1) : nullptr;
  }
  SelectRtableFetchSeq(A, &record.fetch);
  ForEachIndexInBounds(A, StopAtMatchingIndex, kRtableRowMajor, &record);
  return record.found;
}

// ---- The shape rules ----
bool IsIntegerOne(DAG x) { return x == ImmediateInt(1); }

// identity: zero lands on the first off-diagonal index, row-major.
DAG IdentityZero(DAG A, int indexWanted) {
  int d = RtableNumDims(A);
  if (d == 1) {
    int64_t l = RtableLowerBound(A, 1), u = RtableUpperBound(A, 1);
    if (l == 1 && u == 1) return nullptr;
    return BareIndex(u != 1 ? u : l);
  }
  int64_t b = RtableLowerBound(A, d);
  bool single = true;
  for (int k = 1; k <= d; k++) single = single && RtableLowerBound(A, k) == b && RtableUpperBound(A, k) == b;
  if (single) return nullptr;
  int64_t index[kRtableMaxDims];
  for (int k = 1; k < d; k++) index[k - 1] = RtableUpperBound(A, k) == b ? RtableLowerBound(A, k) : RtableUpperBound(A, k);
  index[d - 1] = b;
  bool diagonal = true;
  for (int k = 1; k < d; k++) diagonal = diagonal && index[k - 1] == b;
  if (diagonal) {
    // Every dimension but the last ends where the last begins (a 1 x n
    // identity): the tuple built above holds a 1. Step row-major from the
    // lower bounds to the first index that is not on the diagonal.
    for (int k = 1; k <= d; k++) index[k - 1] = RtableLowerBound(A, k);
    for (;;) {
      bool onDiagonal = true;
      for (int k = 1; k < d; k++) onDiagonal = onDiagonal && index[k] == index[0];
      if (!onDiagonal) break;
      int k = d - 1;
      while (k >= 0 && index[k] == RtableUpperBound(A, k + 1)) {
        index[k] = RtableLowerBound(A, k + 1);
        k--;
      }
      if (k < 0) return nullptr;
      index[k]++;
    }
  }
  return FoundAt(index, d, indexWanted);
}

bool HasEmptyDimension(DAG A) {
  for (int k = 1; k <= RtableNumDims(A); k++)
    if (RtableUpperBound(A, k) < RtableLowerBound(A, k)) return true;
  return false;
}

DAG IdentitySearch(DAG A, DAG x, int indexWanted) {
  bool zero = IsDagZero(x), one = IsIntegerOne(x);
  if (!zero && !one) return nullptr;
  if (HasEmptyDimension(A)) return nullptr;
  int d = RtableNumDims(A);
  if (zero) return IdentityZero(A, indexWanted);
  int64_t L = RtableLowerBound(A, 1), U = RtableUpperBound(A, 1);
  for (int k = 2; k <= d; k++) {
    if (RtableLowerBound(A, k) > L) L = RtableLowerBound(A, k);
    if (RtableUpperBound(A, k) < U) U = RtableUpperBound(A, k);
  }
  if (L > U) return nullptr;
  int64_t index[kRtableMaxDims];
  for (int k = 0; k < d; k++) index[k] = L;
  return FoundAt(index, d, indexWanted);
}

DAG ShapeSearch(DAG A, DAG function, DAG x, int indexWanted) {
  int d = RtableNumDims(A);
  int64_t m = RtableUpperBound(A, 1), n = d >= 2 ? RtableUpperBound(A, 2) : 0;
  bool zero = IsDagZero(x);
  DAG params = GetIndexingFunctionParams(function);
  switch (GetRtableShapeCode(function)) {
    // The tuple of lower bounds is an index only when no dimension is empty.
    case RTABLE_INDEX_ZERO: return zero && !HasEmptyDimension(A) ? FoundAtLowerBounds(A, indexWanted) : nullptr;
    case RTABLE_INDEX_BAND: {
      if (!zero) break;
      int64_t b1 = 0, b2 = 0;
      if (SeqCount(params) >= 1) b1 = RtableIndexValue(SeqAt(params, 1));
      b2 = SeqCount(params) >= 2 ? RtableIndexValue(SeqAt(params, 2)) : b1;
      if (b1 + 1 < m && n >= 1) return FoundAtPair(b1 + 2, 1, indexWanted);
      if (b2 + 1 < n && m >= 1) return FoundAtPair(1, b2 + 2, indexWanted);
      break;
    }
    case RTABLE_INDEX_CONSTANT:
      if (SeqCount(params) < 1 || SeqAt(params, 1) != x || HasEmptyDimension(A)) return nullptr;
      return FoundAtLowerBounds(A, indexWanted);
    case RTABLE_INDEX_DIAGONAL:
      if (!zero) break;
      if (m >= 2 && n >= 1) return FoundAtPair(2, 1, indexWanted);
      if (n >= 2 && m >= 1) return FoundAtPair(1, 2, indexWanted);
      break;
    case RTABLE_INDEX_SCALAR:
      if (d == 1) {
        int64_t i = SeqCount(params) >= 1 ? RtableIndexValue(SeqAt(params, 1)) : 1;
        if (SeqCount(params) >= 2 && SeqAt(params, 2) == x) return BareIndex(i);
        if (m <= 1 || !zero) return nullptr;
        return BareIndex(i == 1 ? 2 : 1);
      }
      if (m == 0 || n == 0) return nullptr;
      if (SeqCount(params) >= 1 && SeqAt(params, 1) == x) return FoundAtPair(1, 1, indexWanted);
      if ((m == 1 && n == 1) || !zero) return nullptr;
      return m >= 2 ? FoundAtPair(m, 1, indexWanted) : FoundAtPair(1, n, indexWanted);
    case RTABLE_INDEX_ANTIHERMITIAN:
    case RTABLE_INDEX_ANTISYMMETRIC: return GenericSearch(A, x, indexWanted);
    case RTABLE_INDEX_HERMITIAN: {
      int code = RtableDatatypeCodeOf(A);
      if (code == RTABLE_DAG || code == RTABLE_CXDAG || code == RTABLE_COMPLEX) return GenericSearch(A, x, indexWanted);
      break;
    }
    case RTABLE_INDEX_UPPHESSEN:
      if (zero && m >= 3 && n >= 1) return FoundAtPair(3, 1, indexWanted);
      break;
    case RTABLE_INDEX_LOWHESSEN:
      if (zero && n >= 3 && m >= 1) return FoundAtPair(1, 3, indexWanted);
      break;
    case RTABLE_INDEX_IDENTITY: return IdentitySearch(A, x, indexWanted);
    case RTABLE_INDEX_LOWTRI:
    case RTABLE_INDEX_UNILOWTRI:
      if (zero && n >= 2 && m >= 1) return FoundAtPair(1, 2, indexWanted);
      if (GetRtableShapeCode(function) == RTABLE_INDEX_UNILOWTRI && IsIntegerOne(x) && m >= 1 && n >= 1)
        return FoundAtPair(1, 1, indexWanted);
      break;
    case RTABLE_INDEX_UPPTRI:
    case RTABLE_INDEX_UNIUPPTRI:
      if (zero && m >= 2 && n >= 1) return FoundAtPair(2, 1, indexWanted);
      if (GetRtableShapeCode(function) == RTABLE_INDEX_UNIUPPTRI && IsIntegerOne(x) && m >= 1 && n >= 1)
        return FoundAtPair(1, 1, indexWanted);
      break;
    case RTABLE_INDEX_UNIT: {
      int64_t j = SeqCount(params) >= 1 ? RtableIndexValue(SeqAt(params, 1)) : 1;
      if (IsIntegerOne(x)) return BareIndex(j);
      if (m <= 1 || !zero) return nullptr;
      return BareIndex(j == 1 ? 2 : 1);
    }
    case RTABLE_INDEX_SYMMETRIC: break;
    default: return GenericSearch(A, x, indexWanted);
  }
  return SearchByDatatype(A, x, indexWanted);
}

}  // namespace

DAG SearchRtableCxDag(DAG A, const void *v, int w) { return SearchKernel<RTABLE_CXDAG>(A, v, w); }
DAG SearchRtableInteger8(DAG A, const void *v, int w) { return SearchKernel<RTABLE_INTEGER8>(A, v, w); }
DAG SearchRtableInteger16(DAG A, const void *v, int w) { return SearchKernel<RTABLE_INTEGER16>(A, v, w); }
DAG SearchRtableInteger32(DAG A, const void *v, int w) { return SearchKernel<RTABLE_INTEGER32>(A, v, w); }
DAG SearchRtableInteger64(DAG A, const void *v, int w) { return SearchKernel<RTABLE_INTEGER64>(A, v, w); }
DAG SearchRtableFloat64(DAG A, const void *v, int w) { return SearchKernel<RTABLE_FLOAT64>(A, v, w); }
DAG SearchRtableComplex(DAG A, const void *v, int w) { return SearchKernel<RTABLE_COMPLEX>(A, v, w); }

DAG SearchRtable(DAG A, DAG x, int indexWanted) {
  if (RtableIsLiteralOnly(A) && IsNode(x) && HeaderType(x[0]) > STRING) return nullptr;
  int functions = RtableIndexingCount(A);
  if (functions == 0) return SearchByDatatype(A, x, indexWanted);
  if (functions > 1) return GenericSearch(A, x, indexWanted);
  return ShapeSearch(A, DagOp(RtableIndexingSeq(A), 1), x, indexWanted);
}
