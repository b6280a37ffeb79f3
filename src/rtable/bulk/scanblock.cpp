// rtable_scanblock: the argument grammar, the choice of walk, the walks and
// the steps of every scan function.
#include "rtable/bulk/scanblock.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "rtable/rtable_messages.h"
#include "rtable/rtable_record.h"
#include "types/types.h"

namespace {

// A long walk answers interrupts and time limits this often.
constexpr int64_t kScanblockSafePointEvery = 4096;

DAG TrueName() { return NumericNames[kNameTrue]; }
DAG FalseName() { return NumericNames[kNameFalse]; }
DAG FailName() { return NumericNames[kNameFAIL]; }

bool IsNamed(DAG x, const char *text) { return IsType(x, NAME) && std::strcmp(DagText(x), text) == 0; }

// ---- Value classes ----

// Zero for the scan functions: either integer zero word, a software float of
// mantissa 0, a hardware float of either sign, a complex of such parts (a
// one-part complex by its imaginary part). A NaN is not zero.
bool IsScanblockZeroPart(DAG v) {
  if (IsImmediate(v)) return IsZeroWord(v);
  if (IsType(v, FLOAT)) return IsZeroWord(DagOp(v, 1));
  if (IsType(v, HFLOAT)) return HFloatValue(v) == 0.0;
  return false;
}
bool IsScanblockZero(DAG v) {
  if (IsType(v, COMPLEX)) {
    for (Word i = 1; i < DagLength(v); i++)
      if (!IsScanblockZeroPart(DagOp(v, i))) return false;
    return true;
  }
  return IsScanblockZeroPart(v);
}

bool IsScanblockNumeric(DAG v) {
  if (IsImmediate(v)) return true;
  switch (DagType(v)) {
    case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: return true;
    default: return false;
  }
}

bool IsScanblockUndefined(DAG v) { return v == UndefinedName() || IsUndefinedNumber(v); }

uint64_t MagnitudeBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits & ~(uint64_t(1) << 63);
}
// All exponent bits and the top fraction bit set, the sign ignored.
bool IsQuietNaNPattern(double d) {
  constexpr uint64_t kQuiet = 0x7FF8000000000000ull;
  return (MagnitudeBits(d) & kQuiet) == kQuiet;
}
// Every bit below the sign set: the no-imaginary-part mark.
bool IsAllOnesPattern(double d) { return MagnitudeBits(d) == 0x7FFFFFFFFFFFFFFFull; }
bool IsSkippedNaN(double d) { return IsQuietNaNPattern(d) && !IsAllOnesPattern(d); }

void SetHFloatInPlace(DAG h, double d) { std::memcpy(&h[1], &d, sizeof d); }

_ThreadLocalData *StateOf(ScanblockRecord *r) { return r->context->state; }

// ---- Sums and averages ----

Word ScanblockStepSum(ScanblockRecord *r, DAG v, DAG) {
  if (!IsScanblockNumeric(v)) {
    r->result = FailName();
    return 0;
  }
  r->result = IsImmediate(r->result) && IsZeroWord(r->result) ? v : AddNumbers(r->result, v, StateOf(r));
  return 1;
}

// The running sum of a double walk lives in one HFLOAT made for it.
Word ScanblockStepSumDouble(ScanblockRecord *r, double d) {
  if (IsImmediate(r->result) && IsZeroWord(r->result)) r->result = NewHFloat(d);
  else SetHFloatInPlace(r->result, HFloatValue(r->result) + d);
  return 1;
}

// The number of elements of the block, as an integer however large.
DAG BlockElementCount(DAG rtable, const int64_t *ranges) {
  DAG n = ImmediateInt(1);
  for (int k = 0; k < RtableNumDims(rtable); k++) {
    __int128 extent = (__int128)ranges[2 * k + 1] - ranges[2 * k] + 1;
    n = MultiplyIntegers(n, NewIntegerOfMagnitude((unsigned __int128)extent, false));
  }
  return n;
}

// evalf of result^1 * n^-1.
DAG FloatQuotient(DAG result, DAG n) {
  DAG product = newl2(5, DagTypeBits(PROD));
  DagOp(product, 1) = result;
  DagOp(product, 2) = ImmediateInt(1);
  DagOp(product, 3) = n;
  DagOp(product, 4) = ImmediateInt(-1);
  return EvalFloat(product);
}

void ScanblockFinishAverage(DAG rtable, const int64_t *ranges, ScanblockContext *, ScanblockRecord *r) {
  DAG n = BlockElementCount(rtable, ranges);
  if (r->result == FailName() || CompareIntegerValues(n, ImmediateInt(1)) <= 0) return;
  r->result = FloatQuotient(r->result, n);
}

Word ScanblockStepNonZeroSum(ScanblockRecord *r, DAG v, DAG) {
  if (!IsScanblockNumeric(v)) {
    r->result = FailName();
    return 0;
  }
  if (IsScanblockZero(v)) return 1;
  r->aux.count++;
  r->result = AddNumbers(r->result, v, StateOf(r));
  return 1;
}

void ScanblockFinishNonZeroSum(DAG, const int64_t *, ScanblockContext *, ScanblockRecord *r) {
  if (r->aux.count == 0) r->result = FailName();
}

void ScanblockFinishNonZeroAverage(DAG, const int64_t *, ScanblockContext *, ScanblockRecord *r) {
  if (r->aux.count == 0) r->result = FailName();
  else if (r->result != FailName()) r->result = FloatQuotient(r->result, Newint(r->aux.count));
}

// ---- Counts and zero tests ----

Word ScanblockStepZeros(ScanblockRecord *r, DAG v, DAG) {
  if (IsScanblockZero(v)) r->aux.count++;
  return 1;
}
Word ScanblockStepZerosDouble(ScanblockRecord *r, double d) {
  if (d == 0.0) r->aux.count++;
  return 1;
}
Word ScanblockStepNonZeros(ScanblockRecord *r, DAG v, DAG) {
  if (!IsScanblockZero(v)) r->aux.count++;
  return 1;
}
// A NaN compares unequal to 0.0, so it counts.
Word ScanblockStepNonZerosDouble(ScanblockRecord *r, double d) {
  if (d != 0.0) r->aux.count++;
  return 1;
}
void ScanblockFinishCount(DAG, const int64_t *, ScanblockContext *, ScanblockRecord *r) {
  r->result = Newint(r->aux.count);
}

Word ScanblockStepHasZero(ScanblockRecord *r, DAG v, DAG) {
  if (!IsScanblockZero(v)) return 1;
  r->result = TrueName();
  return 0;
}
Word ScanblockStepHasZeroDouble(ScanblockRecord *r, double d) {
  if (d != 0.0) return 1;
  r->result = TrueName();
  return 0;
}
Word ScanblockStepHasNonZero(ScanblockRecord *r, DAG v, DAG) {
  if (IsScanblockZero(v)) return 1;
  r->result = TrueName();
  return 0;
}
Word ScanblockStepHasNonZeroDouble(ScanblockRecord *r, double d) {
  if (d == 0.0) return 1;
  r->result = TrueName();
  return 0;
}

// ---- Extrema ----

// The element that becomes the result, and its index for the with-index
// functions: the index sequence on index walks (copied, since the walk
// overwrites its own), the coordinates otherwise.
void TakeBest(ScanblockRecord *r, DAG v, DAG indices) {
  r->result = v;
  if (!r->withIndex) return;
  if (indices == nullptr) {
    for (int k = 0; k < kScanblockCoordinates; k++) r->savedCoordinates[k] = r->context->coordinates[k];
    return;
  }
  Word n = DagLength(indices);
  if (r->savedIndices == nullptr || DagLength(r->savedIndices) != n) r->savedIndices = newl2(n, DagTypeBits(EXPSEQ));
  for (Word i = 1; i < n; i++) DagOp(r->savedIndices, i) = DagOp(indices, i);
}

void TakeBestDouble(ScanblockRecord *r, double d) {
  if (r->result == nullptr) r->result = NewHFloat(d);
  else SetHFloatInPlace(r->result, d);
  if (r->withIndex)
    for (int k = 0; k < kScanblockCoordinates; k++) r->savedCoordinates[k] = r->context->coordinates[k];
}

// best <= v through the record's own relation node.
DAG CompareWithBest(ScanblockRecord *r, DAG v) {
  DAG relation = r->aux.node;
  if (IsSimplified(relation)) r->aux.node = relation = ShallowCopyDag(relation);
  DagOp(relation, 1) = r->result;
  DagOp(relation, 2) = v;
  return EvalBooleanDefault(relation, StateOf(r));
}

enum class Extremum { kMaximum, kMinimum };

// Undefined values are skipped (or, when checked, end the scan as its
// result); the maximum takes a value whenever best <= value holds, so equal
// values give the later one, the minimum only when it fails.
template <Extremum E, bool CheckUndefined, bool SkipZeros>
Word StepExtremum(ScanblockRecord *r, DAG v, DAG indices) {
  if (IsScanblockUndefined(v)) {
    if (!CheckUndefined) return 1;
    TakeBest(r, v, indices);
    return 0;
  }
  if (SkipZeros && IsScanblockZero(v)) return 1;
  if (r->result == nullptr) {
    TakeBest(r, v, indices);
    return 1;
  }
  DAG answer = CompareWithBest(r, v);
  bool takes;
  if (answer == TrueName()) takes = E == Extremum::kMaximum;
  else if (answer == FalseName()) takes = E == Extremum::kMinimum;
  else {
    r->result = FailName();
    return 0;
  }
  if (takes) TakeBest(r, v, indices);
  return 1;
}

// IEEE comparisons: equal values keep the first, NaNs never replace. A
// first double with the quiet-NaN pattern is skipped unless undefined values
// are checked, which keep such a NaN as the best and stop at the infinity
// nothing can beat.
template <Extremum E, bool CheckUndefined>
Word StepExtremumDouble(ScanblockRecord *r, double d) {
  constexpr double kBound = E == Extremum::kMaximum ? std::numeric_limits<double>::infinity()
                                                    : -std::numeric_limits<double>::infinity();
  if (CheckUndefined) {
    if (d == kBound) {
      TakeBestDouble(r, d);
      return 0;
    }
    if (r->result == nullptr || IsSkippedNaN(d)) {
      TakeBestDouble(r, d);
      return 1;
    }
  }
  if (r->result == nullptr) {
    if (!IsSkippedNaN(d)) TakeBestDouble(r, d);
    return 1;
  }
  double best = HFloatValue(r->result);
  if (E == Extremum::kMaximum ? d > best : d < best) TakeBestDouble(r, d);
  return 1;
}

Word ScanblockStepMaximum(ScanblockRecord *r, DAG v, DAG i) { return StepExtremum<Extremum::kMaximum, false, false>(r, v, i); }
Word ScanblockStepMinimum(ScanblockRecord *r, DAG v, DAG i) { return StepExtremum<Extremum::kMinimum, false, false>(r, v, i); }
Word ScanblockStepMaximumCheckUndefined(ScanblockRecord *r, DAG v, DAG i) {
  return StepExtremum<Extremum::kMaximum, true, false>(r, v, i);
}
Word ScanblockStepMinimumCheckUndefined(ScanblockRecord *r, DAG v, DAG i) {
  return StepExtremum<Extremum::kMinimum, true, false>(r, v, i);
}
Word ScanblockStepNonZeroMaximum(ScanblockRecord *r, DAG v, DAG i) {
  return StepExtremum<Extremum::kMaximum, false, true>(r, v, i);
}
Word ScanblockStepNonZeroMinimum(ScanblockRecord *r, DAG v, DAG i) {
  return StepExtremum<Extremum::kMinimum, false, true>(r, v, i);
}
Word ScanblockStepMaximumDouble(ScanblockRecord *r, double d) { return StepExtremumDouble<Extremum::kMaximum, false>(r, d); }
Word ScanblockStepMinimumDouble(ScanblockRecord *r, double d) { return StepExtremumDouble<Extremum::kMinimum, false>(r, d); }
Word ScanblockStepMaximumCheckUndefinedDouble(ScanblockRecord *r, double d) {
  return StepExtremumDouble<Extremum::kMaximum, true>(r, d);
}
Word ScanblockStepMinimumCheckUndefinedDouble(ScanblockRecord *r, double d) {
  return StepExtremumDouble<Extremum::kMinimum, true>(r, d);
}

DAG ListOf(DAG sequence) { return new2(DagTypeBits(LIST), sequence); }

// [result, [i1, ..., iD]]: coordinates of a direct walk are offsets.
void ScanblockFinishWithIndex(DAG rtable, const int64_t *, ScanblockContext *c, ScanblockRecord *r) {
  if (r->result == nullptr) return;
  DAG index = r->savedIndices;
  if (index == nullptr) {
    int d = RtableNumDims(rtable);
    int n = d < kScanblockCoordinates ? d : kScanblockCoordinates;
    index = newl2((Word)n + 1, DagTypeBits(EXPSEQ));
    for (int k = 0; k < n; k++)
      DagOp(index, (Word)k + 1) = Newint(r->savedCoordinates[k] + (c->offsets ? RtableLowerBound(rtable, k + 1) : 0));
  }
  DAG index_list = ListOf(index);
  r->result = ListOf(new3(DagTypeBits(EXPSEQ), r->result, index_list));
}

// ---- NumericMaxMin: the running [minimum, maximum] ----

DAG &MaxMinEntry(ScanblockRecord *r, int k) { return DagOp(DagOp(r->result, 1), (Word)k); }

Word ScanblockStepNumericMaxMin(ScanblockRecord *r, DAG v, DAG) {
  if (!IsScanblockNumeric(v)) return 1;
  if (MaxMinEntry(r, 1) == FailName()) {
    MaxMinEntry(r, 1) = v;
    MaxMinEntry(r, 2) = v;
    return 1;
  }
  if (CompareNumbers(MaxMinEntry(r, 1), v, 1) > 0) MaxMinEntry(r, 1) = v;
  if (CompareNumbers(MaxMinEntry(r, 2), v, 1) < 0) MaxMinEntry(r, 2) = v;
  return 1;
}

Word ScanblockStepNumericMaxMinDouble(ScanblockRecord *r, double d) {
  if (IsSkippedNaN(d) || std::isinf(d)) return 1;
  if (MaxMinEntry(r, 1) == FailName()) {
    DAG low = NewHFloat(d);
    MaxMinEntry(r, 1) = low;
    DAG high = NewHFloat(d);
    MaxMinEntry(r, 2) = high;
    return 1;
  }
  if (d < HFloatValue(MaxMinEntry(r, 1))) SetHFloatInPlace(MaxMinEntry(r, 1), d);
  if (d > HFloatValue(MaxMinEntry(r, 2))) SetHFloatInPlace(MaxMinEntry(r, 2), d);
  return 1;
}

void ScanblockFinishNumericMaxMin(DAG, const int64_t *, ScanblockContext *, ScanblockRecord *r) {
  for (int k = 1; k <= 2; k++)
    if (IsType(MaxMinEntry(r, k), HFLOAT)) MaxMinEntry(r, k) = ConvertHfloatToSoftware(MaxMinEntry(r, k));
}

// ---- Type and the caller's procedures ----

Word ScanblockStepType(ScanblockRecord *r, DAG v, DAG) {
  if (CheckTypeNotCollecting(v, r->parameter)) return 1;
  r->result = FalseName();
  return 0;
}

// The call p(value, [index], result) or p(value, result); arguments are
// evaluated only for a value that is a non-numeric node.
template <bool Indexed>
Word StepCustom(ScanblockRecord *r, DAG v, DAG indices) {
  DAG call = r->aux.node;
  if (IsSimplified(call)) r->aux.node = call = ShallowCopyDag(call);
  DAG arguments;
  if (Indexed) {
    DAG index_list = ListOf(indices);
    arguments = new4(DagTypeBits(EXPSEQ), v, index_list, r->result);
  } else {
    arguments = new3(DagTypeBits(EXPSEQ), v, r->result);
  }
  DagOp(call, 2) = arguments;
  r->result = ApplyFunction(call, IsNode(v) && !IsScanblockNumeric(v), StateOf(r));
  return r->parameter == nullptr || r->result != r->parameter;
}
Word ScanblockStepCustom(ScanblockRecord *r, DAG v, DAG i) { return StepCustom<false>(r, v, i); }
Word ScanblockStepCustomIndexed(ScanblockRecord *r, DAG v, DAG i) { return StepCustom<true>(r, v, i); }

// ---- The keyword table ----

enum class Start { kZero, kFalse, kNone, kMaxMin };
struct ScanblockKeyword {
  const char *name;
  ScanblockElementStep element;
  ScanblockDoubleStep doubles;
  ScanblockFinalStep final;
  Start start;
  bool withIndex;
  bool relation;  // an extremum: the record gets its comparison node
};
constexpr ScanblockKeyword kScanblockKeywords[] = {
    {"Sum", ScanblockStepSum, ScanblockStepSumDouble, nullptr, Start::kZero, false, false},
    {"Average", ScanblockStepSum, ScanblockStepSumDouble, ScanblockFinishAverage, Start::kZero, false, false},
    {"NonZeroSum", ScanblockStepNonZeroSum, nullptr, ScanblockFinishNonZeroSum, Start::kZero, false, false},
    {"NonZeroAverage", ScanblockStepNonZeroSum, nullptr, ScanblockFinishNonZeroAverage, Start::kZero, false, false},
    {"Zeros", ScanblockStepZeros, ScanblockStepZerosDouble, ScanblockFinishCount, Start::kZero, false, false},
    {"NonZeros", ScanblockStepNonZeros, ScanblockStepNonZerosDouble, ScanblockFinishCount, Start::kZero, false, false},
    {"HasZero", ScanblockStepHasZero, ScanblockStepHasZeroDouble, nullptr, Start::kFalse, false, false},
    {"HasNonZero", ScanblockStepHasNonZero, ScanblockStepHasNonZeroDouble, nullptr, Start::kFalse, false, false},
    {"Maximum", ScanblockStepMaximum, ScanblockStepMaximumDouble, nullptr, Start::kNone, false, true},
    {"Minimum", ScanblockStepMinimum, ScanblockStepMinimumDouble, nullptr, Start::kNone, false, true},
    {"MaximumCheckUndefined", ScanblockStepMaximumCheckUndefined, ScanblockStepMaximumCheckUndefinedDouble, nullptr,
     Start::kNone, false, true},
    {"MinimumCheckUndefined", ScanblockStepMinimumCheckUndefined, ScanblockStepMinimumCheckUndefinedDouble, nullptr,
     Start::kNone, false, true},
    {"MaximumWithIndex", ScanblockStepMaximum, ScanblockStepMaximumDouble, ScanblockFinishWithIndex, Start::kNone, true,
     true},
    {"MinimumWithIndex", ScanblockStepMinimum, ScanblockStepMinimumDouble, ScanblockFinishWithIndex, Start::kNone, true,
     true},
    {"MaximumCheckUndefinedWithIndex", ScanblockStepMaximumCheckUndefined, ScanblockStepMaximumCheckUndefinedDouble,
     ScanblockFinishWithIndex, Start::kNone, true, true},
    {"MinimumCheckUndefinedWithIndex", ScanblockStepMinimumCheckUndefined, ScanblockStepMinimumCheckUndefinedDouble,
     ScanblockFinishWithIndex, Start::kNone, true, true},
    {"NonZeroMaximum", ScanblockStepNonZeroMaximum, nullptr, nullptr, Start::kNone, false, true},
    {"NonZeroMinimum", ScanblockStepNonZeroMinimum, nullptr, nullptr, Start::kNone, false, true},
    {"NumericMaxMin", ScanblockStepNumericMaxMin, ScanblockStepNumericMaxMinDouble, ScanblockFinishNumericMaxMin,
     Start::kMaxMin, false, false},
};

const ScanblockKeyword *FindScanblockKeyword(DAG x) {
  if (!IsType(x, NAME)) return nullptr;
  for (const ScanblockKeyword &k : kScanblockKeywords)
    if (std::strcmp(DagText(x), k.name) == 0) return &k;
  return nullptr;
}

bool IsProcedureArgument(DAG x) {
  if (IsType(x, PROC)) return true;
  if (!IsType(x, NAME)) return false;
  DAG value = GetNameValue(x);
  return value != nullptr && IsType(value, PROC);
}

// ---- The arguments ----

// One end of a range entry: an integer, or the empty sequence for the
// dimension's own bound. Ends of one limb are exact (an empty range may start
// just past the largest word or end just before the smallest); larger ones
// saturate past every bound.
__int128 RangeEnd(DAG end, int64_t bound) {
  if (IsType(end, EXPSEQ) && DagLength(end) == 1) return bound;
  if (!IsInteger(end)) KernelException(kMsgScanblockIntegerRange);
  int fits = 1;
  int64_t v = IntegerWordValue(end, &fits);
  if (fits) return v;
  __int128 magnitude = (__int128)1 << 64;
  if (IntegerNodeLimbs(end) == 1) magnitude = *reinterpret_cast<const Word *>(end[2]);
  return IntegerSign(end) < 0 ? -magnitude : magnitude;
}

// The block's (lo, hi) pairs, each entry tested completely before the next.
// An empty range whose lower end lies just past the largest word is kept as
// an empty pair that fits.
void ReadScanblockRanges(DAG rtable, DAG list, int64_t *ranges) {
  int d = RtableNumDims(rtable);
  DAG entries = DagOp(list, 1);
  int64_t given = (int64_t)DagLength(entries) - 1;
  if (given == 0) {
    for (int k = 0; k < d; k++) {
      ranges[2 * k] = RtableLowerBound(rtable, k + 1);
      ranges[2 * k + 1] = RtableUpperBound(rtable, k + 1);
    }
    return;
  }
  if (given < d) KernelException(kMsgScanblockRangeExpected);
  for (int k = 0; k < d; k++) {
    DAG e = DagOp(entries, (Word)k + 1);
    int64_t lower = RtableLowerBound(rtable, k + 1), upper = RtableUpperBound(rtable, k + 1);
    __int128 lo, hi;
    if (IsInteger(e)) {
      lo = hi = RangeEnd(e, 0);
    } else if (IsType(e, RANGE)) {
      lo = RangeEnd(DagOp(e, 1), lower);
      hi = RangeEnd(DagOp(e, 2), upper);
    } else {
      KernelException(kMsgScanblockRangeExpected);
    }
    if (lo < lower || hi > upper) KernelException(kMsgScanblockOutOfBounds);
    if (hi < lo - 1) KernelException(kMsgRtableInvertedRange);
    if (lo > INT64_MAX) lo = INT64_MAX, hi = INT64_MAX - 1;
    if (hi < INT64_MIN) lo = INT64_MIN + 1, hi = INT64_MIN;
    ranges[2 * k] = (int64_t)lo;
    ranges[2 * k + 1] = (int64_t)hi;
  }
}

struct ScanblockCall {
  ScanblockRecord records[kScanblockMaxFunctions];
  int count = 0;
  bool indicesNeeded = false;
};

ScanblockRecord *AddScanFunction(ScanblockCall *call, ScanblockContext *context) {
  if (call->count == kScanblockMaxFunctions)
    KernelException(kMsgScanblockTooMany, ImmediateInt(kScanblockMaxFunctions));
  ScanblockRecord *r = &call->records[call->count];
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  r->position = call->count++;
  r->context = context;
  return r;
}

void AddKeyword(ScanblockCall *call, ScanblockContext *context, const ScanblockKeyword *k) {
  ScanblockRecord *r = AddScanFunction(call, context);
  r->elementStep = k->element;
  r->doubleStep = k->doubles;
  r->finalStep = k->final;
  r->withIndex = k->withIndex;
  switch (k->start) {
    case Start::kZero: r->result = ImmediateInt(0); break;
    case Start::kFalse: r->result = FalseName(); break;
    case Start::kNone: r->result = nullptr; break;
    case Start::kMaxMin: r->result = ListOf(new3(DagTypeBits(EXPSEQ), FailName(), FailName())); break;
  }
  if (k->relation) r->aux.node = new3(DagTypeBits(LESSEQ), ImmediateInt(0), ImmediateInt(0));
}

// The scan arguments, third to last. The limit counts scan functions: the
// options and data of the twentieth still belong to the call.
void ReadScanFunctions(DAG args, ScanblockCall *call, ScanblockContext *context) {
  bool passindex = true;
  ScanblockRecord *custom = nullptr;  // the most recent scan function, when it is the caller's
  bool customHasData = false;
  for (Word i = 3; i < DagLength(args); i++) {
    DAG x = DagOp(args, i);
    if (IsNamed(x, "noindex") || IsNamed(x, "passindex")) {
      passindex = IsNamed(x, "passindex");
      continue;
    }
    if (const ScanblockKeyword *k = FindScanblockKeyword(x)) {
      AddKeyword(call, context, k);
      custom = nullptr;
      continue;
    }
    if (IsProcedureArgument(x)) {
      ScanblockRecord *r = AddScanFunction(call, context);
      r->elementStep = passindex ? ScanblockStepCustomIndexed : ScanblockStepCustom;
      r->result = EmptyExpseq;
      r->aux.node = newFUNCTION(x, EmptyExpseq);
      if (passindex) call->indicesNeeded = true;
      custom = r;
      customHasData = false;
      continue;
    }
    if (IsType(x, EQUATION) && IsNamed(DagOp(x, 1), "stopresult")) {
      if (custom == nullptr) KernelException(kMsgScanblockStopresult);
      custom->parameter = DagOp(x, 2);
      continue;
    }
    if (IsType(x, EQUATION) && IsNamed(DagOp(x, 1), "Type")) {
      ScanblockRecord *r = AddScanFunction(call, context);
      r->elementStep = ScanblockStepType;
      r->result = TrueName();
      r->parameter = DagOp(x, 2);
      custom = nullptr;
      continue;
    }
    if (custom != nullptr) {
      if (customHasData) KernelException(kMsgScanblockDuplicateData, ImmediateInt(custom->position + 1));
      custom->result = x;
      customHasData = true;
      continue;
    }
    KernelException(IsType(x, NAME) ? kMsgScanblockUnrecognized : kMsgScanblockInvalid, x);
  }
}

// ---- The walks ----

// Every index of the block with the last varying fastest; f answers false to
// stop. False when stopped.
template <class F>
bool ForEachBlockIndex(int d, const int64_t *ranges, ScanblockContext *c, F f) {
  int64_t idx[kRtableMaxDims];
  for (int k = 0; k < d; k++) {
    if (ranges[2 * k + 1] < ranges[2 * k]) return true;
    idx[k] = ranges[2 * k];
  }
  for (;;) {
    if (++c->sinceSafePoint >= kScanblockSafePointEvery) {
      c->sinceSafePoint = 0;
      SafePoint(c->state);
    }
    if (!f(idx)) return false;
    int k = d - 1;
    while (k >= 0 && idx[k] == ranges[2 * k + 1]) {
      idx[k] = ranges[2 * k];
      k--;
    }
    if (k < 0) return true;
    idx[k]++;
  }
}

// Every active scan function takes the element; false when none is left.
bool FeedElement(ScanblockContext *c, DAG v, DAG indices) {
  int k = 0;
  while (k < c->activeCount) {
    ScanblockRecord *r = &c->records[c->active[k]];
    if (r->elementStep(r, v, indices) != 0) k++;
    else c->active[k] = c->active[--c->activeCount];
  }
  return c->activeCount > 0;
}

bool FeedDouble(ScanblockContext *c, double d) {
  int k = 0;
  while (k < c->activeCount) {
    ScanblockRecord *r = &c->records[c->active[k]];
    if (r->doubleStep(r, d) != 0) k++;
    else c->active[k] = c->active[--c->activeCount];
  }
  return c->activeCount > 0;
}

// An element slot the model left cleared holds no DAG: it reads as zero.
inline DAG ElementOrZero(DAG v) { return v == nullptr ? ImmediateInt(0) : v; }

// The direct walks compute positions from the bounds alone: the checking
// build stops at one outside the element block.
#if KOVRA_CHECKS
void CheckDirectPosition(DAG rtable, int64_t position) {
  if (position >= 0 && position < RtableStorageSize(rtable)) return;
  std::fprintf(stderr, "kovra: block scan read outside the element data at position %" PRId64 "\n", position);
  std::abort();
}
#else
inline void CheckDirectPosition(DAG, int64_t) {}
#endif

// The stored elements of plain rectangular data of one to three
// dimensions, read at their positions; coordinates are offsets.
template <bool Doubles>
void WalkDirect(ScanblockContext *c, DAG rtable, const int64_t *ranges) {
  int d = RtableNumDims(rtable);
  int64_t lower[kScanblockCoordinates], stride[kScanblockCoordinates];
  for (int k = 0; k < d; k++) lower[k] = RtableLowerBound(rtable, k + 1);
  if (RtableIsCOrder(rtable)) {
    stride[d - 1] = 1;
    for (int k = d - 2; k >= 0; k--) stride[k] = stride[k + 1] * RtableExtent(rtable, k + 2);
  } else {
    stride[0] = 1;
    for (int k = 1; k < d; k++) stride[k] = stride[k - 1] * RtableExtent(rtable, k);
  }
  c->offsets = true;
  void *data = RtableData(rtable);
  ForEachBlockIndex(d, ranges, c, [&](const int64_t *idx) {
    int64_t position = 0;
    for (int k = 0; k < d; k++) {
      c->coordinates[k] = idx[k] - lower[k];
      position += c->coordinates[k] * stride[k];
    }
    CheckDirectPosition(rtable, position);
    if constexpr (Doubles) return FeedDouble(c, static_cast<const double *>(data)[position]);
    else return FeedElement(c, ElementOrZero(static_cast<DAG *>(data)[position]), nullptr);
  });
}

void WalkFetchI(ScanblockContext *c, DAG rtable, const int64_t *ranges) {
  RtableFetchIAccessor fetch;
  SelectRtableFetchI(rtable, &fetch);
  c->offsets = false;
  ForEachBlockIndex(1, ranges, c, [&](const int64_t *idx) {
    c->coordinates[0] = idx[0];
    return FeedElement(c, ElementOrZero(fetch(rtable, idx[0])), nullptr);
  });
}

void WalkFetchIJ(ScanblockContext *c, DAG rtable, const int64_t *ranges) {
  RtableFetchIJAccessor fetch;
  SelectRtableFetchIJ(rtable, &fetch);
  c->offsets = false;
  ForEachBlockIndex(2, ranges, c, [&](const int64_t *idx) {
    c->coordinates[0] = idx[0];
    c->coordinates[1] = idx[1];
    return FeedElement(c, ElementOrZero(fetch(rtable, idx[0], idx[1])), nullptr);
  });
}

enum class WalkKind { kIndices, kDirectDoubles, kDirectDags, kFetchI, kFetchIJ };

WalkKind ChooseWalk(DAG rtable, bool indicesNeeded, bool doublesAllowed) {
  int d = RtableNumDims(rtable);
  bool plain = RtableIsPlainRect(rtable);
  int code = RtableDatatypeCodeOf(rtable);
  bool doubles = doublesAllowed && code == RTABLE_FLOAT64;
  switch (d) {
    case 1:
      if (indicesNeeded) return WalkKind::kIndices;
      if (doubles && plain) return WalkKind::kDirectDoubles;
      return WalkKind::kFetchI;
    case 2: {
      if (indicesNeeded) return WalkKind::kIndices;
      bool direct = plain && RtableLowerBound(rtable, 1) == 1 && RtableLowerBound(rtable, 2) == 1;
      if (direct && code == RTABLE_DAG) return WalkKind::kDirectDags;
      if (direct && doubles) return WalkKind::kDirectDoubles;
      return WalkKind::kFetchIJ;
    }
    case 3: {
      bool direct = !indicesNeeded && plain && RtableLowerBound(rtable, 1) == 1 && RtableLowerBound(rtable, 2) == 1;
      if (direct && code == RTABLE_DAG) return WalkKind::kDirectDags;
      if (direct && doubles) return WalkKind::kDirectDoubles;
      return WalkKind::kIndices;
    }
    default:
      return WalkKind::kIndices;
  }
}

void RunWalk(ScanblockContext *c, DAG rtable, const int64_t *ranges, WalkKind kind) {
  switch (kind) {
    case WalkKind::kDirectDoubles: return WalkDirect<true>(c, rtable, ranges);
    case WalkKind::kDirectDags: return WalkDirect<false>(c, rtable, ranges);
    case WalkKind::kFetchI: return WalkFetchI(c, rtable, ranges);
    case WalkKind::kFetchIJ: return WalkFetchIJ(c, rtable, ranges);
    case WalkKind::kIndices:
      SelectRtableFetchSeq(rtable, &c->fetchSeq);
      if (RtableNumDims(rtable) == 2) ScanblockWalkIndices2D(ranges, rtable, ScanblockVisitElement, c);
      else ScanblockWalkIndices(RtableNumDims(rtable), ranges, rtable, ScanblockVisitElement, c);
      return;
  }
}

// The answers by position: none becomes FAIL, the empty sequence a quoted one.
DAG FinishScanblock(DAG rtable, const int64_t *ranges, ScanblockContext *c) {
  for (int i = 0; i < c->functionCount; i++) {
    ScanblockRecord *r = &c->records[i];
    if (r->finalStep != nullptr) r->finalStep(rtable, ranges, c, r);
    if (r->result == nullptr) r->result = FailName();
    else if (IsType(r->result, EXPSEQ) && DagLength(r->result) == 1) r->result = new2(DagTypeBits(UNEVAL), EmptyExpseq);
  }
  if (c->functionCount == 1) return c->records[0].result;
  DAG answer = newl2((Word)c->functionCount + 1, DagTypeBits(EXPSEQ));
  for (int i = 0; i < c->functionCount; i++) DagOp(answer, (Word)i + 1) = c->records[i].result;
  return answer;
}

}  // namespace

Word ScanblockVisitElement(ScanblockContext *c, DAG rtable, DAG indices) {
  return FeedElement(c, ElementOrZero(c->fetchSeq(rtable, indices)), indices) ? 1 : 0;
}

Word ScanblockWalkIndices(int dims, const int64_t *ranges, DAG rtable, ScanblockVisit visit, ScanblockContext *c) {
  if (dims == 0) return visit(c, rtable, EmptyExpseq);
  DAG indices = newl2((Word)dims + 1, DagTypeBits(EXPSEQ));
  bool ran = ForEachBlockIndex(dims, ranges, c, [&](const int64_t *idx) {
    if (IsSimplified(indices)) indices = newl2((Word)dims + 1, DagTypeBits(EXPSEQ));
    for (int k = 0; k < dims; k++) DagOp(indices, (Word)k + 1) = Newint(idx[k]);
    return visit(c, rtable, indices) != 0;
  });
  return ran ? 1 : 0;
}

Word ScanblockWalkIndices2D(const int64_t *ranges, DAG rtable, ScanblockVisit visit, ScanblockContext *c) {
  return ScanblockWalkIndices(2, ranges, rtable, visit, c);
}

DAG RtableScanblock(DAG args, _ThreadLocalData *state) {
  if (DagLength(args) - 1 < 3) KernelException(kMsgRtableTooFewArguments);
  // An rtable assigned to a name arrives as the name.
  DAG rtable = DagOp(args, 1);
  if (IsType(rtable, NAME))
    if (DAG r = GetRtableOfName(rtable)) rtable = r;
  if (!IsType(rtable, RTABLE)) KernelException(kMsgRtableExpected);
  DAG list = DagOp(args, 2);
  if (!IsType(list, LIST)) KernelException(kMsgScanblockRangesList);
  int64_t ranges[2 * kRtableMaxDims];
  ReadScanblockRanges(rtable, list, ranges);

  ScanblockCall call;
  ScanblockContext context{};
  context.rtable = rtable;
  context.records = call.records;
  context.state = state;
  ReadScanFunctions(args, &call, &context);
  if (call.count == 0) return EmptyExpseq;

  bool doublesAllowed = true;
  for (int i = 0; i < call.count; i++) {
    if (call.records[i].doubleStep == nullptr) doublesAllowed = false;
    context.active[i] = i;
  }
  context.functionCount = call.count;
  context.activeCount = call.count;
  RunWalk(&context, rtable, ranges, ChooseWalk(rtable, call.indicesNeeded, doublesAllowed));
  return FinishScanblock(rtable, ranges, &context);
}
