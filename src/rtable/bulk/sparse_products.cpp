// Sparse Matrix-Vector and Matrix-Matrix products over NAG-sparse index
// vectors: both operands are put in row-major order, then each row of A is
// multiplied against the rows of B its columns name. Matrix-Vector rows
// collapse into one entry each; Matrix-Matrix rows gather in a dense work row
// of B's columns (Gustavson). Operands of datatype anything held in hash
// tables are copied into NAG form first, and such results go back to hashed
// form at the end.
#include "rtable/bulk/sparse_products.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "platform/hfloat_support.h"
#include "rtable/bulk/diagonal_products.h"
#include "rtable/bulk/element_ops.h"
#include "rtable/bulk/nag_sparse.h"
#include "rtable/rtable_inspection.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "rtable/sparse_storage.h"
#include "simplify/simplify.h"

namespace {

// Products formed between two safe points: Ctrl-C is seen within a fraction
// of a millisecond even on slow machines.
constexpr int64_t kProductsPerSafePoint = 4096;
// Operands of datatype anything that both hold more than this share of the
// result's entries are dense enough for the dense symbolic product.
constexpr double kSparseShareLimit = 0.29;

struct CxDagElement {
  DAG re, im;
};
struct Complex8Element {
  double re, im;
};

template <class T>
constexpr bool kHoldsDags = std::is_same_v<T, DAG> || std::is_same_v<T, CxDagElement>;

// ---- The arithmetic of each datatype: Multiply and Add answer false when an
// integer leaves its datatype's range; IsZero is the test by which product
// entries are dropped ----

// integer[1], [2], [4]: the exact product and the sum checked against the range.
template <class T>
struct NarrowIntegerArith {
  NarrowIntegerArith(DAG, DAG, _ThreadLocalData *, bool) {}
  bool Multiply(T a, T b, T *out) const {
    int64_t p = (int64_t)a * (int64_t)b;
    if (p < std::numeric_limits<T>::min() || p > std::numeric_limits<T>::max()) return false;
    *out = (T)p;
    return true;
  }
  bool Add(T *s, T x) const { return !__builtin_add_overflow(*s, x, s); }
  bool IsZero(T v) const { return v == 0; }
};

struct Integer64Arith {
  Integer64Arith(DAG, DAG, _ThreadLocalData *, bool) {}
  bool Multiply(int64_t a, int64_t b, int64_t *out) const { return !MultiplyCheckedInteger64(out, a, b); }
  bool Add(int64_t *s, int64_t x) const { return !__builtin_add_overflow(*s, x, s); }
  bool IsZero(int64_t v) const { return v == 0; }
};

// float[8] and float[4]: one IEEE operation each; -0.0 is zero, a NaN is not.
template <class T>
struct IeeeArith {
  IeeeArith(DAG, DAG, _ThreadLocalData *, bool) {}
  bool Multiply(T a, T b, T *out) const {
    *out = a * b;
    return true;
  }
  bool Add(T *s, T x) const {
    *s = *s + x;
    return true;
  }
  bool IsZero(T v) const { return v == 0; }
};

// A part of a complex[8] product entry that counts as zero: either zero or
// the no-imaginary-part pattern.
bool IsProductZeroPart(double x) { return x == 0.0 || IsNilZeroPattern(x); }

struct Complex8Arith {
  Complex8Arith(DAG, DAG, _ThreadLocalData *, bool) {}
  bool Multiply(Complex8Element a, Complex8Element b, Complex8Element *out) const {
    double re = a.re * b.re - a.im * b.im;
    double im = a.re * b.im + a.im * b.re;
    *out = {re, im};
    return true;
  }
  bool Add(Complex8Element *s, Complex8Element x) const {
    s->re = s->re + x.re;
    s->im = s->im + x.im;
    return true;
  }
  bool IsZero(Complex8Element v) const { return IsProductZeroPart(v.re) && IsProductZeroPart(v.im); }
};

// The numbers the Matrix-Matrix product of datatype anything multiplies and
// adds numerically: integers, rationals, floats of either kind, the
// infinities and undefined.
bool IsPlainNumber(DAG x) {
  if (IsImmediate(x)) return true;
  if (DagType(x) >= INTNEG && DagType(x) <= HFLOAT) return true;
  if (x == InfinityName() || x == UndefinedName()) return true;
  // -infinity is the SUM (infinity, -1).
  return IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 1) == InfinityName() && DagOp(x, 2) == ImmediateInt(-1);
}

// Datatype anything (and sfloat). Matrix-Vector entries are evaluated
// products and sums; Matrix-Matrix entries go through the number arithmetic
// when both sides are plain numbers. A null word reads as its rtable's zero.
struct DagArith {
  DAG zeroA, zeroB;
  _ThreadLocalData *state;
  bool matrixMatrix;

  DagArith(DAG A, DAG B, _ThreadLocalData *s, bool mm)
      : zeroA(GetRtableZero(A)), zeroB(GetRtableZero(B)), state(s), matrixMatrix(mm) {}

  DAG Evaluated(DAG node, bool simplifyFirst) const {
    if (simplifyFirst) node = Simplify(node, 1, state);
    return Simplify(eval(node, nullptr, state), 1, state);
  }
  bool Multiply(DAG a, DAG b, DAG *out) const {
    if (a == nullptr) a = zeroA;
    if (b == nullptr) b = zeroB;
    if (matrixMatrix && IsPlainNumber(a) && IsPlainNumber(b))
      *out = Simplify(MultiplyNumbers(a, b, state), 1, state);
    else
      *out = Evaluated(new5(DagTypeBits(PROD), a, ImmediateInt(1), b, ImmediateInt(1)), matrixMatrix);
    return true;
  }
  bool Add(DAG *s, DAG x) const {
    if (matrixMatrix && IsPlainNumber(*s) && IsPlainNumber(x))
      *s = Simplify(AddNumbers(*s, x, state), 1, state);
    else
      *s = Evaluated(new5(DagTypeBits(SUM), *s, ImmediateInt(1), x, ImmediateInt(1)), matrixMatrix);
    return true;
  }
  bool IsZero(DAG v) const { return IsDagZero(v); }
};

// complex(sfloat): software-float arithmetic by parts.
struct CxDagArith {
  _ThreadLocalData *state;

  CxDagArith(DAG, DAG, _ThreadLocalData *s, bool) : state(s) {}
  static DAG Part(DAG x) { return x == nullptr ? SoftFloatZero : x; }
  bool Multiply(CxDagElement a, CxDagElement b, CxDagElement *out) const {
    DAG ar = Part(a.re), ai = Part(a.im), br = Part(b.re), bi = Part(b.im);
    DAG re = AddFloats(MultiplyFloats(ar, br), MultiplyFloats(MultiplyFloats(ai, bi), ImmediateInt(-1)));
    DAG im = AddFloats(MultiplyFloats(ar, bi), MultiplyFloats(ai, br));
    out->re = Simplify(re, 1, state);
    out->im = Simplify(im, 1, state);
    return true;
  }
  bool Add(CxDagElement *s, CxDagElement x) const {
    s->re = Simplify(AddFloats(Part(s->re), Part(x.re)), 1, state);
    s->im = Simplify(AddFloats(Part(s->im), Part(x.im)), 1, state);
    return true;
  }
  bool IsZero(CxDagElement v) const { return IsDagZero(v.re) && IsDagZero(v.im); }
};

// ---- Scratch ----

// A malloc'ed block given back on every way out (errors leave by C++
// exceptions); cleared. It never holds a DAG: the collector does not see it.
template <class T>
class Scratch {
 public:
  explicit Scratch(int64_t n) {
    words_ = n < 0 || (uint64_t)n >= std::numeric_limits<size_t>::max() / sizeof(T)
                 ? nullptr
                 : static_cast<T *>(calloc((size_t)n + 1, sizeof(T)));
    if (words_ == nullptr) KernelException(kMsgBulkNoMemory);
  }
  ~Scratch() { free(words_); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  T *Get() const { return words_; }

 private:
  T *words_;
};

// Where the entries of B whose first index is c start and end in B's sorted
// index vector: a table over the span of B's first indices when that span is
// not much longer than B, else a binary search. Both name the same run.
class RowStarts {
 public:
  RowStarts(const int64_t *key, int64_t n) : key_(key), n_(n) {
    if (n == 0) return;
    low_ = key[0];
    uint64_t span = (uint64_t)key[n - 1] - (uint64_t)low_;
    if (span > (uint64_t)(4 * n + 4096)) return;
    span_ = (int64_t)span;
    // Every index of the span once (a Vector storing all its entries): the
    // run of c is the one entry at c - low, with no table to read.
    if (span_ == n - 1) {
      contiguous_ = true;
      for (int64_t p = 0; p < n && contiguous_; p++) contiguous_ = key[p] == low_ + p;
      if (contiguous_) return;
    }
    table_ = static_cast<int64_t *>(malloc(((size_t)span_ + 2) * sizeof(int64_t)));
    if (table_ == nullptr) KernelException(kMsgBulkNoMemory);
    int64_t p = 0;
    for (int64_t v = 0; v <= span_ + 1; v++) {
      while (p < n && key[p] - low_ < v) p++;
      table_[v] = p;
    }
  }
  ~RowStarts() { free(table_); }
  bool Contiguous() const { return contiguous_; }
  int64_t Low() const { return low_; }
  RowStarts(const RowStarts &) = delete;
  RowStarts &operator=(const RowStarts &) = delete;

  [[gnu::always_inline]] void Range(int64_t c, int64_t *from, int64_t *to) const {
    if (n_ == 0 || c < low_ || c > key_[n_ - 1]) {
      *from = *to = 0;
      return;
    }
    if (contiguous_) {
      *from = c - low_;
      *to = *from + 1;
      return;
    }
    if (table_ != nullptr) {
      *from = table_[c - low_];
      *to = table_[c - low_ + 1];
      return;
    }
    *from = std::lower_bound(key_, key_ + n_, c) - key_;
    *to = std::upper_bound(key_ + *from, key_ + n_, c) - key_;
  }

 private:
  const int64_t *key_;
  int64_t n_;
  int64_t low_ = 0, span_ = 0;
  bool contiguous_ = false;
  int64_t *table_ = nullptr;
};

// The Matrix-Matrix accumulator: one running element per column 1 .. p.
// Machine values in malloc'ed scratch; DAG values in an EXPSEQ node, which
// the collector marks while it is held here and on the stack.
template <class T>
class Accumulator {
 public:
  Accumulator(int64_t p, _ThreadLocalData *) : scratch_(p) {}
  T Get(int64_t q) const { return scratch_.Get()[q]; }
  void Set(int64_t q, T v) { scratch_.Get()[q] = v; }
  void Release() {}

 private:
  Scratch<T> scratch_;
};

template <class T>
  requires kHoldsDags<T>
class Accumulator<T> {
 public:
  static constexpr int64_t kWords = sizeof(T) / sizeof(DAG);
  Accumulator(int64_t p, _ThreadLocalData *state) : state_(state) {
    if (p < 0 || p > (int64_t)(std::numeric_limits<Word>::max() / 4)) KernelException(kMsgBulkNoMemory);
    length_ = (Word)(kWords * p + 1);
    node_ = newl2(length_, DagTypeBits(EXPSEQ));
    for (Word i = 1; i < length_; i++) DagOp(node_, i) = ImmediateInt(0);
  }
  T Get(int64_t q) const {
    T v;
    memcpy(&v, &node_[kWords * (q - 1) + 1], sizeof v);
    return v;
  }
  void Set(int64_t q, T v) { memcpy(&node_[kWords * (q - 1) + 1], &v, sizeof v); }
  void Release() {
    dispose(node_, length_, state_);
    node_ = nullptr;
  }

 private:
  _ThreadLocalData *state_;
  Word length_;
  DAG node_;
};

// ---- The kernels ----

// Keeps x in a register or stack slot up to this point: the collector marks
// the elements of an rtable's block only through its RTABLE node, while the
// loops hold nothing but pointers into the block.
[[gnu::always_inline]] inline void KeepReachable(DAG x) { asm volatile("" : : "r"(x) : "memory"); }

void SetInUse(DAG r, int64_t n) { SetRtableRingWord(r, DagLength(r) - 2, (Word)n); }

// A caller's operand is sorted in place under its address lock, as every
// accessor that sorts takes it, so that no fetch or store through the
// accessors on another thread sees it half sorted.
void SortOperand(DAG X, _ThreadLocalData *state) {
  AddressLockRegion lock(X, state);
  rtable_sort_indices(X, nullptr);
}

template <class T>
T *Values(const NagSparseBlock &b) {
  return reinterpret_cast<T *>(b.values);
}

// The entries that count as zero leave the result; the others keep their
// order, moved down over the gaps.
template <class T, class Arith>
void RemoveZeroEntries(DAG r, const Arith &arith) {
  NagSparseBlock b = ReadNagSparseBlock(r);
  T *v = Values<T>(b);
  int64_t kept = 0;
  for (int64_t e = 0; e < b.inUse; e++) {
    if (arith.IsZero(v[e])) continue;
    if (kept != e) {
      for (int k = 0; k < b.dims; k++) b.Index(k, kept) = b.Index(k, e);
      v[kept] = v[e];
    }
    kept++;
  }
  if (kept != b.inUse) SetInUse(r, kept);
}

// B's run at index c when B stores every index of its span once.
struct ContiguousRuns {
  int64_t low, n;
  [[gnu::always_inline]] void Range(int64_t c, int64_t *from, int64_t *to) const {
    uint64_t d = (uint64_t)c - (uint64_t)low;
    *from = (int64_t)d;
    *to = d < (uint64_t)n ? *from + 1 : *from;
  }
};

// Each row of A against the entries of B its columns name; one result entry
// per row that meets B. A column that repeats within a row of A meets
// nothing the second time: B's entries of that index lie behind the walk.
template <class T, class Arith, class Runs>
DAG MatrixVectorRows(const Arith &arith, DAG A, DAG B, const T *bv, const Runs &runs, DAG result,
                     _ThreadLocalData *state) {
  NagSparseBlock a = ReadNagSparseBlock(A);
  const T *av = Values<T>(a);
  const int64_t *arow = a.index, *acol = a.index + a.capacity;
  int64_t rows = RtableExtent(result, 1);
  NagSparseBlock r = ReadNagSparseBlock(result);
  int64_t k = 0, products = 0;
  for (int64_t i = 0; i < a.inUse;) {
    int64_t row = arow[i], end = i + 1;
    while (end < a.inUse && arow[end] == row) end++;
    if (k >= r.capacity) {
      SetInUse(result, k);
      ResizeRtableData(result, std::min(rows, 2 * r.capacity + 1));
      r = ReadNagSparseBlock(result);
      // The capacity is capped by the result's rows: a block that is still
      // full means A holds a row outside its bounds.
      if (k >= r.capacity) return nullptr;
    }
    // The row's first product starts its entry; the rest are added to it.
    int64_t e = i, from = 0, to = 0;
    for (; e < end; e++) {
      if (e > i && acol[e] == acol[e - 1]) continue;
      runs.Range(acol[e], &from, &to);
      if (from < to) break;
    }
    if (e < end) {
      T sum;
      if (!arith.Multiply(av[e], bv[from], &sum)) return nullptr;
      r.Index(0, k++) = row;
      for (int64_t j = from + 1; j < to; j++) {
        T x;
        if (!arith.Multiply(av[e], bv[j], &x) || !arith.Add(&sum, x)) return nullptr;
      }
      for (int64_t previous = acol[e++]; e < end; e++) {
        int64_t c = acol[e];
        if (c == previous) continue;
        previous = c;
        runs.Range(c, &from, &to);
        for (int64_t j = from; j < to; j++) {
          T x;
          if (!arith.Multiply(av[e], bv[j], &x) || !arith.Add(&sum, x)) return nullptr;
        }
      }
      Values<T>(r)[k - 1] = sum;
      // Entries in use are what the collector marks.
      if constexpr (kHoldsDags<T>) SetInUse(result, k);
    }
    products += end - i;
    if (products >= kProductsPerSafePoint) {
      products = 0;
      SafePoint(state);
    }
    i = end;
  }
  SetInUse(result, k);
  KeepReachable(A);
  KeepReachable(B);
  RemoveZeroEntries<T>(result, arith);
  return result;
}

template <class T, class Arith>
DAG SparseMatrixVector(DAG A, DAG B, DAG result, _ThreadLocalData *state) {
  Arith arith(A, B, state, false);
  SortOperand(A, state);
  SortOperand(B, state);
  NagSparseBlock b = ReadNagSparseBlock(B);
  RowStarts starts(b.index, b.inUse);
  if (starts.Contiguous())
    return MatrixVectorRows<T>(arith, A, B, Values<T>(b), ContiguousRuns{starts.Low(), b.inUse}, result, state);
  return MatrixVectorRows<T>(arith, A, B, Values<T>(b), starts, result, state);
}

// Gustavson's product: the row's result entries are made in the order their
// columns are first met, their running values kept in the accumulator slot
// of the column; marker[q] is one more than the last row that made an entry
// in column q.
template <class T, class Arith>
DAG SparseMatrixMatrix(DAG A, DAG B, DAG result, _ThreadLocalData *state) {
  Arith arith(A, B, state, true);
  SortOperand(A, state);
  SortOperand(B, state);
  int64_t p = RtableUpperBound(B, 2);
  Scratch<int64_t> markers(p);
  Accumulator<T> sums(p, state);
  NagSparseBlock a = ReadNagSparseBlock(A), b = ReadNagSparseBlock(B);
  const T *av = Values<T>(a), *bv = Values<T>(b);
  RowStarts starts(b.index, b.inUse);
  int64_t *marker = markers.Get();
  NagSparseBlock r = ReadNagSparseBlock(result);
  int64_t k = 0, products = 0;
  for (int64_t i = 0; i < a.inUse;) {
    int64_t row = a.Index(0, i), end = i, most = 0;
    while (end < a.inUse && a.Index(0, end) == row) end++;
    // The most entries this row can add: its products, at most p.
    for (int64_t e = i; e < end && most < p; e++) {
      if (e > i && a.Index(1, e) == a.Index(1, e - 1)) continue;
      int64_t from, to;
      starts.Range(a.Index(1, e), &from, &to);
      most += to - from;
    }
    most = std::min(most, p);
    if (k + most > r.capacity) {
      SetInUse(result, k);
      ResizeRtableData(result, 2 * r.capacity + most);
      r = ReadNagSparseBlock(result);
      if (k + most > r.capacity) return nullptr;
    }
    int64_t first = k;
    for (int64_t e = i; e < end; e++) {
      int64_t c = a.Index(1, e);
      if (e > i && c == a.Index(1, e - 1)) continue;
      int64_t from, to;
      starts.Range(c, &from, &to);
      for (int64_t j = from; j < to; j++) {
        int64_t q = b.Index(1, j);
        if (q < 1 || q > p) continue;
        T x;
        if (!arith.Multiply(av[e], bv[j], &x)) return nullptr;
        if (marker[q] > row) {
          T s = sums.Get(q);
          if (!arith.Add(&s, x)) return nullptr;
          sums.Set(q, s);
        } else {
          marker[q] = row + 1;
          r.Index(0, k) = row;
          r.Index(1, k) = q;
          sums.Set(q, x);
          k++;
        }
        if (++products % kProductsPerSafePoint == 0) SafePoint(state);
      }
    }
    T *rv = Values<T>(r);
    for (int64_t e = first; e < k; e++) rv[e] = sums.Get(r.Index(1, e));
    SetInUse(result, k);
    i = end;
  }
  sums.Release();
  KeepReachable(A);
  KeepReachable(B);
  RemoveZeroEntries<T>(result, arith);
  return result;
}

typedef DAG (*SparseProductKernel)(DAG A, DAG B, DAG result, _ThreadLocalData *state);

#define KOVRA_SPARSE_KERNELS(Kernel)                                                                    \
  {                                                                                                     \
    Kernel<DAG, DagArith>, Kernel<CxDagElement, CxDagArith>, Kernel<int8_t, NarrowIntegerArith<int8_t>>, \
        Kernel<int16_t, NarrowIntegerArith<int16_t>>, Kernel<int32_t, NarrowIntegerArith<int32_t>>,      \
        Kernel<int64_t, Integer64Arith>, Kernel<double, IeeeArith<double>>,                              \
        Kernel<Complex8Element, Complex8Arith>, Kernel<float, IeeeArith<float>>                          \
  }
constexpr SparseProductKernel kMatrixVectorKernels[kRtableMaxDatatypeCode + 1] =
    KOVRA_SPARSE_KERNELS(SparseMatrixVector);
constexpr SparseProductKernel kMatrixMatrixKernels[kRtableMaxDatatypeCode + 1] =
    KOVRA_SPARSE_KERNELS(SparseMatrixMatrix);
#undef KOVRA_SPARSE_KERNELS

// ---- Drivers ----

bool IsSparseOperand(DAG X, int dims) {
  return IsType(X, RTABLE) && RtableNumDims(X) == dims && IsSparseStorageCode(RtableStorageCodeOf(X)) &&
         !RtableHasIndexingFunctions(X);
}

// A result from default settings: the datatype code, the datatype expression
// only when one is given, sparse storage with the given capacity and no
// qualifier, bounds 1 .. rows (and 1 .. columns for a Matrix).
DAG CreateSparseResult(int code, DAG expression, int subtype, int storage, int64_t capacity, int64_t rows,
                       int64_t columns) {
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = code;
  if (expression != nullptr) s.datatypeExpr = expression;
  s.subtype = subtype;
  s.storage = storage;
  s.storageParam1 = capacity;
  s.storageParam2 = 0;
  s.numDims = subtype == RTABLE_MATRIX ? 2 : 1;
  int64_t bounds[2 * kRtableMaxDims] = {1, rows, 1, columns};
  return CreateRtable(&s, nullptr, bounds, 0);
}

int64_t StoredEntries(DAG X) { return CountRtableElements(X, RTABLE_COUNT_STORED); }

// A hashed operand of datatype anything in NAG form; NAG-sparse ones as they are.
DAG AsNagOperand(DAG X) {
  return RtableIsHashedSparse(X) ? ConvertHashedSparseToNag(X, StoredEntries(X)) : X;
}

bool TooDenseForSparse(DAG A, DAG B, double entries) {
  return (double)StoredEntries(A) > kSparseShareLimit * entries &&
         (double)StoredEntries(B) > kSparseShareLimit * entries;
}

}  // namespace

DAG ConvertNagSparseToHashed(DAG R) {
  int d = RtableNumDims(R);
  RtableSettings s;
  InitRtableSettings(&s);
  s.datatypeCode = RTABLE_DAG;
  s.subtype = RtableSubtypeCodeOf(R);
  s.storage = RTABLE_SPARSE;
  s.storageParam1 = 0;
  s.storageParam2 = 0;
  s.numDims = d;
  int64_t bounds[2 * kRtableMaxDims] = {RtableLowerBound(R, 1), RtableUpperBound(R, 1),
                                        d == 2 ? RtableLowerBound(R, 2) : 1, d == 2 ? RtableUpperBound(R, 2) : 0};
  DAG H = CreateRtable(&s, nullptr, bounds, 0);
  _ThreadLocalData *state = CurrentThreadState();
  NagSparseBlock b = ReadNagSparseBlock(R);
  const DAG *values = reinterpret_cast<const DAG *>(b.values);
  for (int64_t e = 0; e < b.inUse; e++) {
    DAG key = d == 1 ? Simplify(NewInteger(b.Index(0, e)), 1, state)
                     : Simplify(new3(DagTypeBits(EXPSEQ), NewInteger(b.Index(0, e)), NewInteger(b.Index(1, e))), 1,
                                state);
    DAG value = values[e] == nullptr ? ImmediateInt(0) : values[e];
    // Bit 17 promises entries that are numbers or strings only.
    if (IsNode(value) && DagType(value) > STRING && RtableIsLiteralOnly(H)) SetRtableRingLiteralOnly(H, false);
    TableReplace(static_cast<DAG>(RtableData(H)), (Word)key, (Word)value);
  }
  KeepReachable(R);
  return H;
}

DAG MultiplySparseMatrixVector(DAG A, DAG B) {
  if (!IsSparseOperand(A, 2) || !IsSparseOperand(B, 1)) return nullptr;
  int code = RtableDatatypeCodeOf(A);
  if (code != RtableDatatypeCodeOf(B) || code > kRtableMaxDatatypeCode) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t rows = RtableExtent(A, 1);
  if (code != RTABLE_DAG) {
    DAG result = CreateSparseResult(code, nullptr, RTABLE_COLUMN, RTABLE_SPARSE, StoredEntries(B), rows, 0);
    return kMatrixVectorKernels[code](A, B, result, state);
  }
  if (TooDenseForSparse(A, B, (double)rows)) return nullptr;
  bool floats = IsSfloatName(RtableDatatypeExpr(A)) && IsSfloatName(RtableDatatypeExpr(B));
  DAG nagA = AsNagOperand(A), nagB = AsNagOperand(B);
  int64_t capacity = StoredEntries(nagB);
  if (floats) {
    DAG result = CreateSparseResult(RTABLE_DAG, RtableDatatypeExpr(A), RTABLE_COLUMN, RTABLE_SPARSE, capacity, rows, 0);
    return SparseMatrixVector<DAG, DagArith>(nagA, nagB, result, state);
  }
  DAG result = CreateSparseResult(RTABLE_DAG, nullptr, RTABLE_COLUMN, RTABLE_SPARSE_SECOND, capacity, rows, 0);
  if (SparseMatrixVector<DAG, DagArith>(nagA, nagB, result, state) == nullptr) return nullptr;
  return ConvertNagSparseToHashed(result);
}

DAG MultiplySparseMatrixMatrix(DAG A, DAG B) {
  if (!IsSparseOperand(A, 2) || !IsSparseOperand(B, 2)) return nullptr;
  int code = RtableDatatypeCodeOf(A);
  if (code != RtableDatatypeCodeOf(B) || code > kRtableMaxDatatypeCode) return nullptr;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t rows = RtableExtent(A, 1), p = RtableUpperBound(B, 2);
  if (code != RTABLE_DAG) {
    DAG result =
        CreateSparseResult(code, nullptr, RTABLE_MATRIX, RTABLE_SPARSE, StoredEntries(A) + StoredEntries(B), rows, p);
    return kMatrixMatrixKernels[code](A, B, result, state);
  }
  if (TooDenseForSparse(A, B, (double)rows * (double)p)) return nullptr;
  DAG nagA = AsNagOperand(A), nagB = AsNagOperand(B);
  DAG result = CreateSparseResult(RTABLE_DAG, nullptr, RTABLE_MATRIX, RTABLE_SPARSE_SECOND,
                                  StoredEntries(nagA) + StoredEntries(nagB), rows, p);
  if (SparseMatrixMatrix<DAG, DagArith>(nagA, nagB, result, state) == nullptr) return nullptr;
  return ConvertNagSparseToHashed(result);
}
