// hfarray records: the rtables of doubles that evalhf works on (float[8],
// rectangular, C_order, Array, no indexing function, no attributes), their
// recognition, copies of their layout, and the obsolete hfarray builtin.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

namespace {
// The kernel's rtables have at most 63 dimensions (the six flag bits).
constexpr int64_t kMaxHfArrayDimensions = 63;
constexpr char kMsgHfArrayDimensions[] = "hfarrays are limited to 64 dimensions";
constexpr char kMsgHfArrayObsolete[] = "hfarray is obsolete; use rtable instead";
constexpr int kObsoleteWarningLevel = 4;

// RTABLE words.
constexpr Word kRtableData = 1, kRtableDatatype = 2, kRtableIndexing = 3, kRtableAttributes = 4,
               kRtableFlags = 5, kRtableCount = 6, kRtableBounds = 7;
// Flags word fields.
constexpr Word kFlagsDimensionMask = 0x3F;
constexpr int kFlagReadOnly = 19, kFlagCOrder = 20, kFlagStorage = 21, kFlagSubtype = 25, kFlagDatatype = 27;
constexpr Word kStorageRectangular = 4, kSubtypeArray = 0, kDatatypeFloat8 = 6;
constexpr Word kHfArrayFlags = (Word(1) << kFlagCOrder) | (kStorageRectangular << kFlagStorage) |
                               (kSubtypeArray << kFlagSubtype) | (kDatatypeFloat8 << kFlagDatatype);
// Bits 19-31 an hfarray must read exactly.
constexpr Word kHfArrayFlagsMask = ~Word(0) << kFlagReadOnly & 0xFFFFFFFFull;
// The element block: a BINARY whose first word stays 0, the doubles after it.
constexpr Word kBlockDataOffset = 2;

Word FlagsOf(DAG r) {
  DAG w = DagOp(r, kRtableFlags);
  return IsImmediate(w) ? (Word)ImmediateValue(w) : (Word)w;
}

bool HfArrayWarned = false;
}  // namespace

DAG NewHfArrayRecord(int64_t dims) {
  if (dims > kMaxHfArrayDimensions || dims < 0) userror(kMsgHfArrayDimensions);
  Word words = 2 * (Word)(dims > 4 ? dims : 4) + kRtableBounds;
  DAG r = newl2(words, DagTypeBits(RTABLE));
  r[kRtableData] = 0;
  DagOp(r, kRtableDatatype) = EmptyExpseq;
  DagOp(r, kRtableIndexing) = EmptyExpseq;  // no indexing function
  DagOp(r, kRtableAttributes) = EmptyExpseq;
  DagOp(r, kRtableFlags) = ImmediateInt((int64_t)(kHfArrayFlags | (Word)dims));
  DagOp(r, kRtableCount) = ImmediateInt(0);
  for (Word i = kRtableBounds; i < words; i++) DagOp(r, i) = ImmediateInt(0);
  return r;
}

bool IsHfArray(DAG x) {
  if (!IsNode(x)) return false;
  if (IsType(x, NAME)) {
    x = EvalName(x, true, nullptr, CurrentThreadState());
    if (!IsNode(x)) return false;
  }
  if (!IsType(x, RTABLE) || DagLength(x) <= kRtableBounds) return false;
  DAG indexing = DagOp(x, kRtableIndexing), attributes = DagOp(x, kRtableAttributes);
  if (!IsNode(indexing) || DagLength(indexing) > 2) return false;
  if (!IsType(attributes, EXPSEQ) || DagLength(attributes) != 1) return false;
  return (FlagsOf(x) & kHfArrayFlagsMask) == kHfArrayFlags;
}

double *HfArrayElements(DAG hfarray) { return reinterpret_cast<double *>(hfarray[kRtableData]); }

static double *NewElementBlock(int64_t count) {
  DAG block = newl2((Word)count + kBlockDataOffset, DagTypeBits(BINARY));
  block[1] = 0;
  return reinterpret_cast<double *>(block + kBlockDataOffset);
}

DAG NewFilledHfArray(const double *data, int64_t count, int64_t rows, int64_t columns) {
  DAG r = NewHfArrayRecord(rows > 0 ? 2 : 1);
  double *elements = NewElementBlock(count);
  if (count > 0) memcpy(elements, data, (size_t)count * sizeof(double));
  r[kRtableData] = (Word)elements;
  DagOp(r, kRtableCount) = Newint(count);
  DagOp(r, kRtableBounds) = ImmediateInt(1);
  DagOp(r, kRtableBounds + 1) = Newint(rows > 0 ? rows : count);
  if (rows > 0) {
    DagOp(r, kRtableBounds + 2) = ImmediateInt(1);
    DagOp(r, kRtableBounds + 3) = Newint(columns);
  }
  return r;
}

DAG CloneHfArrayLayout(DAG source) {
  int64_t dims = (int64_t)(FlagsOf(source) & kFlagsDimensionMask);
  DAG r = NewHfArrayRecord(dims);
  DAG countWord = DagOp(source, kRtableCount);
  int64_t count = IsImmediate(countWord) ? ImmediateValue(countWord) : IntegerValue(countWord);
  double *elements = NewElementBlock(count);
  const double *from = HfArrayElements(source);
  if (count > 0 && from != nullptr) memmove(elements, from, (size_t)count * sizeof(double));
  r[kRtableData] = (Word)elements;
  DagOp(r, kRtableCount) = countWord;
  for (int64_t i = 0; i < 2 * dims; i++) DagOp(r, kRtableBounds + (Word)i) = DagOp(source, kRtableBounds + (Word)i);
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
