// Reading and writing elements of evalhf arrays: A[i, ...] and A(i, ...). An
// rtable of doubles in rectangular storage without indexing function is
// indexed directly (a bounds check per index and one load or store); every
// other case goes to the rtable indexing with the indices made integers.
#include "hfloat/evalhf_array_support.h"
#include "rtable/index_checks.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgOutOfBounds[] = "%1 reference out of bounds in evalhf";
constexpr char kMsgReadOnly[] = "cannot assign to a readonly %1";
constexpr char kMsgComplexIntoFloat[] = "cannot assign a complex value to a hardware float %1";

// Positions held as machine integers before an index sequence is built.
constexpr Word kSimpleIndexLimit = 64;

[[noreturn]] void OutOfBounds(DAG r) { KernelException(kMsgOutOfBounds, GetRtableSubtypeName(r, 0)); }

// An index expression as a machine integer, truncated toward zero.
int64_t IntegerIndex(DAG x, DAG r, _ThreadLocalData *state) {
  if (IsImmediate(x)) return ImmediateValue(x);
  if (IsType(x, INTPOS) || IsType(x, INTNEG)) {
    int fits;
    int64_t v = IntegerWordValue(x, &fits);
    if (!fits) OutOfBounds(r);
    return v;
  }
  int64_t v;
  if (!TruncateToInt64(EvalhfIndexValue(x, state), &v)) OutOfBounds(r);
  return v;
}

// A list or range end as an integer node (integers kept as they are).
DAG IntegerIndexNode(DAG x, DAG r, _ThreadLocalData *state) {
  if (IsInteger(x)) return x;
  return Newint(IntegerIndex(x, r, state));
}

DAG ReducedList(DAG list, DAG r, _ThreadLocalData *state) {
  DAG elements = ShallowCopyDag(DagOp(list, 1));
  for (Word i = 1; i < DagLength(elements); i++) DagOp(elements, i) = IntegerIndexNode(DagOp(elements, i), r, state);
  DAG copy = ShallowCopyDag(list);
  DagOp(copy, 1) = elements;
  return copy;
}

DAG ReducedRange(DAG range, DAG r, _ThreadLocalData *state) {
  DAG a = DagOp(range, 1), b = DagOp(range, 2);
  a = a == EmptyExpseq ? EmptyExpseq : IntegerIndexNode(a, r, state);
  b = b == EmptyExpseq ? EmptyExpseq : IntegerIndexNode(b, r, state);
  return new3(DagTypeBits(RANGE), a, b);
}

// Index k of dimension k of r, counted from the end when negative, checked
// against the dimension's bounds.
int64_t CheckedIndex(DAG r, int k, int64_t i) {
  int64_t lo = RtableLowerBound(r, k), hi = RtableUpperBound(r, k);
  if (i < 0 && (__builtin_add_overflow(i, hi, &i) || __builtin_add_overflow(i, 1, &i))) OutOfBounds(r);
  if (i < lo || i > hi) OutOfBounds(r);
  return i - lo;
}

// The call form reads places, counted from 1 in every dimension whatever
// its bounds (from the end when negative): the offset of place i within
// dimension k of r.
int64_t CheckedPlace(DAG r, int k, int64_t i) {
  int64_t extent = RtableUpperBound(r, k) - RtableLowerBound(r, k) + 1;
  if (i < 0 && (__builtin_add_overflow(i, extent, &i) || __builtin_add_overflow(i, 1, &i))) OutOfBounds(r);
  if (i < 1 || i > extent) OutOfBounds(r);
  return i - 1;
}

// The zero-based storage position of the indices in a directly indexed rtable.
int64_t DirectPosition(DAG r, const int64_t *indices, Word m, bool callForm) {
  int d = RtableNumDims(r);
  if (callForm && m == 1 && d > 1) {
    int64_t i = indices[0];
    if (i < 1 || i > RtableStorageSize(r)) KernelException(kMsgRtableIndexOutOfRange, GetRtableSubtypeName(r, 0));
    return i - 1;
  }
  auto offset = [&](int k) { return callForm ? CheckedPlace(r, k, indices[k - 1]) : CheckedIndex(r, k, indices[k - 1]); };
  int64_t p = 0;
  if (RtableIsCOrder(r)) {
    for (int k = 1; k <= (int)m; k++) p = p * (RtableUpperBound(r, k) - RtableLowerBound(r, k) + 1) + offset(k);
  } else {
    for (int k = (int)m; k >= 1; k--) p = p * (RtableUpperBound(r, k) - RtableLowerBound(r, k) + 1) + offset(k);
  }
  return p;
}

}  // namespace

void IndexEvalhfArray(DAG r, DAG indices, EvalhfResult *value, bool assign, bool callForm, EvalhfResult *result,
                      _ThreadLocalData *state) {
  Word m = IsType(indices, EXPSEQ) ? DagLength(indices) - 1 : 1;
  int64_t simple[kSimpleIndexLimit];
  DAG sequence = nullptr;
  for (Word k = 1; k <= m; k++) {
    DAG x = IsType(indices, EXPSEQ) ? DagOp(indices, k) : indices;
    bool isList = IsNode(x) && IsType(x, LIST), isRange = IsNode(x) && IsType(x, RANGE);
    if (sequence == nullptr && (isList || isRange || k > kSimpleIndexLimit)) {
      sequence = newl2(m + 1, DagTypeBits(EXPSEQ));
      for (Word j = 1; j < k; j++) DagOp(sequence, j) = Newint(simple[j - 1]);
    }
    if (isList) {
      DagOp(sequence, k) = ReducedList(x, r, state);
    } else if (isRange) {
      DagOp(sequence, k) = ReducedRange(x, r, state);
    } else if (sequence != nullptr) {
      DagOp(sequence, k) = IsInteger(x) ? x : Newint(IntegerIndex(x, r, state));
    } else {
      simple[k - 1] = IntegerIndex(x, r, state);
    }
  }

  Word datatype = RtableDatatypeCodeOf(r);
  if (sequence == nullptr && (datatype == RTABLE_FLOAT64 || datatype == RTABLE_COMPLEX) &&
      RtableIsPlainRect(r) &&
      ((int)m == RtableNumDims(r) || (callForm && m == 1))) {
    int64_t p = DirectPosition(r, simple, m, callForm);
    double *data = RtableDoubles(r);
    if (datatype == RTABLE_FLOAT64) {
      if (assign) {
        if (RtableIsReadOnly(r)) KernelException(kMsgReadOnly, GetRtableSubtypeName(r, 0));
        // An array or procedure is no element of an array of doubles.
        if (value->flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
        if (IsRealImaginaryPart(value->im)) {
          data[p] = IsNilZeroPattern(value->re) ? 0.0 : value->re;
        } else if (std::isnan(value->re) && !IsNilZeroPattern(value->re) && std::isnan(value->im)) {
          data[p] = value->re;
        } else {
          KernelException(kMsgComplexIntoFloat, GetRtableSubtypeName(r, 0));
        }
      }
      *result = EvalhfReal(data[p]);
    } else {
      if (assign) {
        if (RtableIsReadOnly(r)) KernelException(kMsgReadOnly, GetRtableSubtypeName(r, 0));
        if (value->flag != kEvalhfNumber) KernelException(kMsgEvalhfNonNumeric);
        data[2 * p] = IsNilZeroPattern(value->re) ? 0.0 : value->re;
        data[2 * p + 1] = IsNilZeroPattern(value->im) ? 0.0 : value->im;
      }
      result->re = data[2 * p];
      result->im = data[2 * p + 1];
      result->flag = kEvalhfNumber;
    }
    return;
  }

  if (sequence == nullptr) {
    sequence = newl2(m + 1, DagTypeBits(EXPSEQ));
    for (Word j = 1; j <= m; j++) DagOp(sequence, j) = Newint(simple[j - 1]);
  }
  if (!assign) {
    DAG element = callForm ? ApplyRtable(r, sequence) : IndexRtable(r, sequence);
    if (element == nullptr) KernelException(kMsgEvalhfCannotEvaluate, indices);
    EvaluateHardwareNode(element, result, state);
    return;
  }
  DAG v = Simplify(HardwareResultToDag(value), 1, state);
  if (callForm) {
    AssignRtableIndexed(r, sequence, v);
  } else {
    AssignRtableRange(r, sequence, v);
  }
  *result = *value;
}
