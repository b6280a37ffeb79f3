// Products with a diagonal Matrix: the other operand's rectangular block,
// hashed table or NAG-sparse entries scaled row by row (diagonal on the left)
// or column by column (on the right) by one loop per datatype, into a new
// rtable of the other operand's layout.
#include "rtable/bulk/diagonal_products.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

namespace {

// Elements scaled between two safe points: Ctrl-C is seen within a
// fraction of a millisecond even on slow machines.
constexpr int64_t kElementsPerSafePoint = 4096;

// The two-word element of complex(sfloat): real part first.
struct CxDagElement {
  DAG re, im;
};
struct Complex8Element {
  double re, im;
};

bool IsSymbolicElement(DAG x) {
  if (!IsNode(x) || DagType(x) <= HFLOAT || DagType(x) == COMPLEX) return false;
  if (x == InfinityName() || x == UndefinedName()) return false;
  // -infinity is the SUM (infinity, -1).
  if (IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 1) == InfinityName() && DagOp(x, 2) == ImmediateInt(-1))
    return false;
  return true;
}

// The entry products, one policy per element type: Multiply(u, v, out)
// answers false when the product leaves the datatype's range; Zero(out)
// writes the datatype's zero.
template <class T>
struct WrappedIntegerProduct {
  bool Multiply(T u, T v, T *out) const {
    int32_t wide = (int32_t)u * (int32_t)v;
    if (wide != (int32_t)(T)wide) return false;
    *out = (T)wide;
    return true;
  }
  void Zero(T *out) const { *out = 0; }
};

struct Integer32Product {
  bool Multiply(int32_t u, int32_t v, int32_t *out) const { return !MultiplyCheckedInteger32(out, u, v); }
  void Zero(int32_t *out) const { *out = 0; }
};

struct Integer64Product {
  bool Multiply(int64_t u, int64_t v, int64_t *out) const { return !MultiplyCheckedInteger64(out, u, v); }
  void Zero(int64_t *out) const { *out = 0; }
};

template <class T>
struct IeeeProduct {
  bool Multiply(T u, T v, T *out) const {
    *out = u * v;
    return true;
  }
  void Zero(T *out) const { *out = 0; }
};

struct Complex8Product {
  bool Multiply(Complex8Element u, Complex8Element v, Complex8Element *out) const {
    double re = u.re * v.re - u.im * v.im;
    double im = u.re * v.im + u.im * v.re;
    *out = {re, im};
    return true;
  }
  void Zero(Complex8Element *out) const { *out = {0.0, 0.0}; }
};

// Datatype anything (any expression, sfloat included). Every product is
// simplified and checked against the datatype expression as a store is:
// element data of the DAG datatypes holds simplified values of its type.
struct DagProduct {
  DAG result;
  DAG expression;
  DAG zero;
  bool floats;  // NAG-sparse sfloat: products of floats
  _ThreadLocalData *state;

  bool Multiply(DAG u, DAG v, DAG *out) const {
    if (u == nullptr) u = zero;
    if (v == nullptr) v = zero;
    DAG p = floats ? MultiplyFloats(u, v) : MultiplyElements(u, v, state);
    p = CoerceToDagElement(p, expression);
    if (IsNode(p) && DagType(p) > STRING && RtableIsLiteralOnly(result)) SetRtableRingLiteralOnly(result, false);
    *out = p;
    return true;
  }
  void Zero(DAG *out) const { *out = zero; }
};

struct CxDagProduct {
  _ThreadLocalData *state;

  bool Multiply(CxDagElement u, CxDagElement v, CxDagElement *out) const {
    DAG ur = u.re ? u.re : SoftFloatZero, ui = u.im ? u.im : SoftFloatZero;
    DAG vr = v.re ? v.re : SoftFloatZero, vi = v.im ? v.im : SoftFloatZero;
    DAG re = AddFloats(MultiplyFloats(ur, vr), NegateNumber(MultiplyFloats(ui, vi)));
    DAG im = AddFloats(MultiplyFloats(ur, vi), MultiplyFloats(ui, vr));
    out->re = Simplify(re, 1, state);
    out->im = Simplify(im, 1, state);
    return true;
  }
  void Zero(CxDagElement *out) const { *out = {SoftFloatZero, SoftFloatZero}; }
};

// Which side the diagonal stands on: on the left it scales rows, on the
// right columns.
enum class DiagonalSide { kLeft, kRight };

// The rectangular loops. Left: with K scaled rows and J columns, out[i, j] =
// d[i] x in[i, j] in the common order of in and out (Fortran: column by
// column, rows counted by each block's own row count; C: row by row over J
// columns). Right (Fortran only): out[i, j] = in[i, j] x d[j] for the m rows
// and the first J columns. Answers false on overflow.
template <class T, class Policy>
bool ScaleRectangular(const Policy &policy, DiagonalSide side, bool cOrder, T *out, const T *in, const T *d,
                      int64_t outRows, int64_t inRows, int64_t scaled, int64_t other, _ThreadLocalData *state) {
  int64_t done = 0;
  auto tick = [&] {
    if (++done % kElementsPerSafePoint == 0) SafePoint(state);
  };
  if (side == DiagonalSide::kRight) {
    for (int64_t j = 0; j < scaled; j++) {
      T dj = d[j];
      for (int64_t i = 0; i < outRows; i++) {
        if (!policy.Multiply(in[i + j * inRows], dj, &out[i + j * outRows])) return false;
        tick();
      }
    }
    return true;
  }
  if (cOrder) {
    for (int64_t i = 0; i < scaled; i++) {
      T di = d[i];
      for (int64_t j = 0; j < other; j++) {
        if (!policy.Multiply(di, in[i * other + j], &out[i * other + j])) return false;
        tick();
      }
    }
    return true;
  }
  for (int64_t j = 0; j < other; j++) {
    for (int64_t i = 0; i < scaled; i++) {
      if (!policy.Multiply(d[i], in[i + j * inRows], &out[i + j * outRows])) return false;
      tick();
    }
  }
  return true;
}

// The NAG-sparse loop: entry a of in, whose index in the scaled dimension is
// key[a], gives d[key[a]] x in[a], or the datatype's zero when that index
// lies beyond the diagonal's L entries.
template <class T, class Policy>
bool ScaleNagEntries(const Policy &policy, T *out, const T *in, const int64_t *key, int64_t n, const T *d,
                     int64_t L, _ThreadLocalData *state) {
  for (int64_t a = 0; a < n; a++) {
    int64_t i = key[a];
    if (i >= 1 && i <= L) {
      if (!policy.Multiply(d[i - 1], in[a], &out[a])) return false;
    } else {
      policy.Zero(&out[a]);
    }
    if ((a + 1) % kElementsPerSafePoint == 0) SafePoint(state);
  }
  return true;
}

// What a layout loop needs besides the element type and its policy.
struct ScaleJob {
  DiagonalSide side;
  DAG result;
  DAG operand;  // the non-diagonal one
  const void *diagonal;
  int64_t L;
  // Rectangular: rows of the result and of the operand, scaled count, other count.
  int64_t outRows, inRows, scaled, other;
  // NAG-sparse: entries, the scaled dimension's index vector of the result,
  // and the element vectors.
  int64_t entries;
  const int64_t *key;
  void *outValues;
  const void *inValues;
  bool nag;
  _ThreadLocalData *state;
};

template <class T, class Policy>
bool RunScale(const Policy &policy, const ScaleJob &job) {
  const T *d = static_cast<const T *>(job.diagonal);
  if (job.nag)
    return ScaleNagEntries<T>(policy, static_cast<T *>(job.outValues), static_cast<const T *>(job.inValues), job.key,
                              job.entries, d, job.L, job.state);
  return ScaleRectangular<T>(policy, job.side, RtableIsCOrder(job.result), static_cast<T *>(RtableData(job.result)),
                             static_cast<const T *>(RtableData(job.operand)), d, job.outRows, job.inRows, job.scaled,
                             job.other, job.state);
}

// The loop of the operand's datatype; false when an integer product overflows.
bool ScaleByDatatype(const ScaleJob &job) {
  switch (RtableDatatypeCodeOf(job.result)) {
    case RTABLE_DAG: {
      DAG expression = RtableDatatypeExpr(job.result);
      DagProduct policy{job.result, expression, GetRtableZero(job.result), job.nag && IsSfloatName(expression),
                        job.state};
      return RunScale<DAG>(policy, job);
    }
    case RTABLE_CXDAG: return RunScale<CxDagElement>(CxDagProduct{job.state}, job);
    case RTABLE_INTEGER8: return RunScale<int8_t>(WrappedIntegerProduct<int8_t>{}, job);
    case RTABLE_INTEGER16: return RunScale<int16_t>(WrappedIntegerProduct<int16_t>{}, job);
    case RTABLE_INTEGER32: return RunScale<int32_t>(Integer32Product{}, job);
    case RTABLE_INTEGER64: return RunScale<int64_t>(Integer64Product{}, job);
    case RTABLE_FLOAT64: return RunScale<double>(IeeeProduct<double>{}, job);
    case RTABLE_COMPLEX: return RunScale<Complex8Element>(Complex8Product{}, job);
    case RTABLE_FLOAT32: return RunScale<float>(IeeeProduct<float>{}, job);
    default: return false;
  }
}

// The form this file multiplies by: diagonal storage under the one indexing
// function `diagonal`, whose element data is the vector of diagonal entries.
// Other shapes on diagonal storage (identity, scalar) keep no such vector.
bool IsDiagonalOperand(DAG D) {
  if (!IsType(D, RTABLE) || RtableNumDims(D) != 2 || RtableStorageCodeOf(D) != RTABLE_DIAG) return false;
  if (RtableIndexingCount(D) != 1) return false;
  return GetRtableShapeCode(DagOp(RtableIndexingSeq(D), 1)) == RTABLE_INDEX_DIAGONAL;
}

// The common conditions of both products on the operand pair.
bool OperandsFit(DAG D, DAG X) {
  if (!IsDiagonalOperand(D) || !IsType(X, RTABLE) || RtableNumDims(X) != 2) return false;
  if (RtableHasIndexingFunctions(X)) return false;
  if (RtableDatatypeCodeOf(D) != RtableDatatypeCodeOf(X) || RtableDatatypeExpr(D) != RtableDatatypeExpr(X))
    return false;
  int storage = RtableStorageCodeOf(X);
  return storage == RTABLE_RECT || IsSparseStorageCode(storage);
}

// The result: X's datatype, subtype, storage and order, the given bounds, no
// initializer. It is the caller's own new rtable, so it is neither read-only
// nor on external data; a NAG-sparse one gets its block from the scaling.
DAG CreateProductResult(DAG X, int64_t rows, int64_t columns) {
  RtableSettings s;
  GetRtableSettings(&s, X, 1);
  s.readOnly = 0;
  s.externalData = 0;
  s.numDims = 2;
  s.indexFunctions = EmptyExpseq;
  if (RtableIsNagSparse(X)) s.storageParam1 = 0;
  int64_t bounds[2 * kRtableMaxDims] = {1, rows, 1, columns};
  return CreateRtable(&s, nullptr, bounds, 0);
}

// The hashed sparse road: each pair whose index in the scaled dimension lies
// within the diagonal stores d[index] x value at the same index sequence.
DAG ScaleHashed(DAG result, DAG X, DAG D, int keyPosition, _ThreadLocalData *state) {
  RtableStoreSeqAccessor store;
  SelectRtableStoreSeq(result, &store);
  const DAG *d = static_cast<const DAG *>(RtableData(D));
  int64_t L = RtableStorageSize(D);
  DAG zero = GetRtableZero(D);
  TableIterator it;
  if (!StartTableIteration(static_cast<DAG>(RtableData(X)), &it)) return result;
  int64_t visited = 0;
  for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
    if (++visited % kElementsPerSafePoint == 0) SafePoint(state);
    DAG key = (DAG)pair[0], value = (DAG)pair[1];
    if (!IsType(key, EXPSEQ) || DagLength(key) != 3) continue;
    DAG index = DagOp(key, keyPosition);
    if (!IsImmediate(index)) continue;
    int64_t i = ImmediateValue(index);
    if (i < 1 || i > L) continue;
    DAG di = d[i - 1] == nullptr ? zero : d[i - 1];
    store(result, key, MultiplyElements(di, value, state));
  }
  return result;
}

// The NAG-sparse road: the result takes X's index pattern (X put in row-major
// order first), its elements the products, then loses its zero entries.
DAG ScaleNagSparse(DAG result, DAG X, DAG D, DiagonalSide side, _ThreadLocalData *state) {
  int64_t n = RtableStorageSize(X) > 0 && RtableData(X) != nullptr ? RtableSparseInUse(X) : 0;
  Word L = DagLength(result);
  SetRtableRingWord(result, kRtableSizeWord, (Word)n);
  SetRtableRingWord(result, L - 2, (Word)n);
  AllocateRtableData(result);
  if (n == 0) return result;
  {
    // The sort rearranges a caller's rtable in place: under its address lock,
    // as every accessor that sorts takes it, so that no fetch or store through
    // the accessors on another thread sees it half sorted.
    AddressLockRegion lock(X, state);
    rtable_sort_indices(X, nullptr);
    NagSparseBlock source = ReadNagSparseBlock(X);
    NagSparseBlock target = ReadNagSparseBlock(result);
    for (int k = 0; k < 2; k++) memcpy(&target.Index(k, 0), &source.Index(k, 0), (size_t)n * sizeof(int64_t));
    SetRtableRingWord(result, L - 3, (Word)source.sorted);
  }
  NagSparseBlock source = ReadNagSparseBlock(X);
  NagSparseBlock target = ReadNagSparseBlock(result);
  ScaleJob job{};
  job.side = side;
  job.result = result;
  job.operand = X;
  job.diagonal = RtableData(D);
  job.L = RtableStorageSize(D);
  job.entries = n;
  job.key = &target.Index(side == DiagonalSide::kLeft ? 0 : 1, 0);
  job.outValues = target.values;
  job.inValues = source.values;
  job.nag = true;
  job.state = state;
  if (!ScaleByDatatype(job)) return nullptr;
  CompactSparseRtable(result);
  return result;
}

// The rectangular road; null on an integer overflow.
DAG ScaleRectangularOperand(DAG result, DAG X, DAG D, DiagonalSide side, _ThreadLocalData *state) {
  ScaleJob job{};
  job.side = side;
  job.result = result;
  job.operand = X;
  job.diagonal = RtableData(D);
  job.L = RtableStorageSize(D);
  job.outRows = RtableExtent(result, 1);
  job.inRows = RtableExtent(X, 1);
  if (side == DiagonalSide::kLeft) {
    job.scaled = std::min(std::min(RtableExtent(D, 1), RtableExtent(X, 1)), job.L);
    job.other = RtableExtent(X, 2);
  } else {
    job.scaled = std::min(std::min(RtableExtent(D, 2), RtableExtent(X, 2)), job.L);
    job.other = RtableExtent(X, 1);
  }
  job.state = state;
  if (job.scaled <= 0 || job.other <= 0) return result;
  return ScaleByDatatype(job) ? result : nullptr;
}

DAG ScaleOperand(DAG result, DAG X, DAG D, DiagonalSide side, _ThreadLocalData *state) {
  if (RtableStorageCodeOf(X) == RTABLE_RECT) return ScaleRectangularOperand(result, X, D, side, state);
  if (RtableIsHashedSparse(X)) return ScaleHashed(result, X, D, side == DiagonalSide::kLeft ? 1 : 2, state);
  return ScaleNagSparse(result, X, D, side, state);
}

}  // namespace

DAG MultiplyElements(DAG x, DAG y, _ThreadLocalData *state) {
  if (IsSymbolicElement(x) || IsSymbolicElement(y)) return Simplify(MultiplyExpressions(x, y), 1, state);
  return MultiplyNumbers(x, y, state);
}

template <class T>
static bool MultiplyChecked(T *out, T a, T b) {
  constexpr T kMax = std::numeric_limits<T>::max(), kMin = std::numeric_limits<T>::min();
  bool overflow;
  if (a <= 0 && b <= 0) overflow = a != 0 && b < kMax / a;
  else if (a <= 0) overflow = a < kMin / b;
  else if (b <= 0) overflow = b < kMin / a;
  else overflow = kMax / b < a;
  if (!overflow) *out = (T)((std::make_unsigned_t<T>)a * (std::make_unsigned_t<T>)b);
  return overflow;
}

bool MultiplyCheckedInteger32(int32_t *out, int32_t a, int32_t b) { return MultiplyChecked<int32_t>(out, a, b); }
bool MultiplyCheckedInteger64(int64_t *out, int64_t a, int64_t b) { return MultiplyChecked<int64_t>(out, a, b); }

bool IsConformableForDot(DAG A, DAG B) {
  if (!IsType(A, RTABLE) || !IsType(B, RTABLE)) return false;
  int a = RtableSubtypeCodeOf(A), b = RtableSubtypeCodeOf(B);
  if (a == RTABLE_MATRIX && (b == RTABLE_MATRIX || b == RTABLE_COLUMN))
    return RtableExtent(A, 2) == RtableExtent(B, 1);
  if (a == RTABLE_ROW && b == RTABLE_MATRIX) return RtableExtent(A, 1) == RtableExtent(B, 1);
  return false;
}

DAG MultiplyDiagonalByMatrix(DAG D, DAG B) {
  if (!OperandsFit(D, B) || !IsConformableForDot(D, B)) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  DAG result = CreateProductResult(B, RtableUpperBound(D, 1), RtableUpperBound(B, 2));
  return ScaleOperand(result, B, D, DiagonalSide::kLeft, state);
}

DAG MultiplyMatrixByDiagonal(DAG A, DAG D) {
  if (!OperandsFit(D, A)) return nullptr;
  if (RtableSubtypeCodeOf(A) != RTABLE_MATRIX || RtableSubtypeCodeOf(D) != RTABLE_MATRIX ||
      RtableExtent(A, 2) != RtableExtent(D, 1))
    return nullptr;
  if (RtableStorageCodeOf(A) == RTABLE_RECT && RtableIsCOrder(A)) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  DAG result = CreateProductResult(A, RtableUpperBound(A, 1), RtableUpperBound(D, 2));
  return ScaleOperand(result, A, D, DiagonalSide::kRight, state);
}
