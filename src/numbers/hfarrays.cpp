// hfarray records: the rtables of doubles that evalhf works on (float[8],
// rectangular, C_order, Array, no indexing function, no attributes), their
// recognition, copies of their layout, and the obsolete hfarray builtin.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable.h"
#include "simplify/simplify.h"

namespace {
// The kernel's rtables have at most 63 dimensions (the six flag bits).
constexpr int64_t kMaxHfArrayDimensions = 63;
constexpr char kMsgHfArrayDimensions[] = "hfarrays are limited to 64 dimensions";
constexpr char kMsgHfArrayObsolete[] = "hfarray is obsolete; use rtable instead";
constexpr int kObsoleteWarningLevel = 4;

// RTABLE words.
// Bits 19-31 an hfarray must read exactly: C order, rectangular, Array, float[8].
constexpr Word kHfArrayFlags = kRtableCOrderBit | ((Word)RTABLE_RECT << kRtableStorageShift) |
                               ((Word)RTABLE_ARRAY << kRtableSubtypeShift) | ((Word)RTABLE_FLOAT64 << kRtableDatatypeShift);
constexpr Word kHfArrayFlagsMask = ~Word(0) << 19 & 0xFFFFFFFFull;

bool HfArrayWarned = false;

DAG NewHfArrayWithBounds(int64_t dims, const int64_t *bounds) {
  if (dims > kMaxHfArrayDimensions || dims < 0) userror(kMsgHfArrayDimensions);
  return NewRectangularRtable(RTABLE_FLOAT64, RTABLE_ARRAY, true, (int)dims, bounds);
}
}  // namespace

DAG NewHfArrayRecord(int64_t dims) {
  // Every dimension empty until the caller sets its bounds and data.
  int64_t bounds[2 * kRtableMaxDims];
  for (int64_t k = 0; k < dims && k < kRtableMaxDims; k++) bounds[2 * k] = 1, bounds[2 * k + 1] = 0;
  return NewHfArrayWithBounds(dims, bounds);
}

bool IsHfArray(DAG x) {
  if (!IsNode(x)) return false;
  if (IsType(x, NAME)) {
    x = EvalName(x, true, nullptr, CurrentThreadState());
    if (!IsNode(x)) return false;
  }
  if (!IsType(x, RTABLE) || DagLength(x) <= kRtableBoundsWord) return false;
  DAG attributes = RtableAttributes(x);
  if (RtableHasIndexingFunctions(x)) return false;
  if (!IsType(attributes, EXPSEQ) || DagLength(attributes) != 1) return false;
  return (RtableFlags(x) & kHfArrayFlagsMask) == kHfArrayFlags;
}

double *HfArrayElements(DAG hfarray) { return RtableDoubles(hfarray); }

DAG NewFilledHfArray(const double *data, int64_t count, int64_t rows, int64_t columns) {
  int64_t bounds[4] = {1, rows > 0 ? rows : count, 1, columns};
  DAG r = NewHfArrayWithBounds(rows > 0 ? 2 : 1, bounds);
  if (count > 0) memcpy(RtableDoubles(r), data, (size_t)count * sizeof(double));
  return r;
}

DAG CloneHfArrayLayout(DAG source) {
  int64_t dims = RtableNumDims(source);
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 1; k <= dims; k++) bounds[2 * k - 2] = RtableLowerBound(source, k), bounds[2 * k - 1] = RtableUpperBound(source, k);
  DAG r = NewHfArrayWithBounds(dims, bounds);
  int64_t count = RtableStorageSize(source);
  const double *from = HfArrayElements(source);
  if (count > 0 && from != nullptr) memmove(RtableDoubles(r), from, (size_t)count * sizeof(double));
  return r;
}

DAG HfArrayConstructor(DAG arguments) {
  if (!__atomic_exchange_n(&HfArrayWarned, true, __ATOMIC_ACQ_REL)) KernelWarning(kObsoleteWarningLevel, kMsgHfArrayObsolete);
  Word n = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  DAG call = newl2(n + 4, DagTypeBits(EXPSEQ));
  for (Word i = 1; i <= n; i++) DagOp(call, i) = IsType(arguments, EXPSEQ) ? DagOp(arguments, i) : arguments;
  DagOp(call, n + 1) = new3(DagTypeBits(EQUATION), naminstall("order"), naminstall("C_order"));
  DAG float8 = new3(DagTypeBits(TABLEREF), naminstall("float"), new2(DagTypeBits(EXPSEQ), ImmediateInt(8)));
  DagOp(call, n + 2) = new3(DagTypeBits(EQUATION), naminstall("datatype"), float8);
  DagOp(call, n + 3) = new3(DagTypeBits(EQUATION), naminstall("fill"), SoftFloatUndefined);
  return rtable(Simplify(call, 1, CurrentThreadState()), 0);
}
