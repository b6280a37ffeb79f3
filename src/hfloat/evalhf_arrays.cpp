// Arrays in evalhf: every array is an RTABLE, preferably of doubles (float[8]
// or complex[8], rectangular) so that an element is one load or store. An
// rtable of that form is used in place; any other rtable or old-style array
// is converted once per evaluation (the conversion memo); array, hfarray and
// Array make new ones.
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/eval.h"
#include "hfloat/evalhf_array_support.h"
#include "rtable/accessor_selection.h"
#include "rtable/bulk/index_walkers.h"
#include "rtable/rtable.h"
#include "rtable/rtable_record.h"
#include "simplify/simplify.h"

namespace {

constexpr char kMsgInvalidDefinition[] = "evalhf: invalid array definition";
constexpr char kMsgNotFinite[] = "evalhf: hfarray dimensions must be defined and finite";
constexpr char kMsgNonInteger[] = "evalhf: hfarray dimensions too large or non-integer";
constexpr char kMsgNegativeSize[] = "evalhf: hfarray must have a non-negative size in each dimension";
constexpr char kMsgTooLarge[] = "evalhf: hfarray dimensions too large";
constexpr char kMsgVarNumeric[] = "var() Arrays in evalhf must be numeric";
constexpr char kMsgOutOfBounds[] = "array reference out of bounds in evalhf";

// The most elements an array of doubles may have: its complex form (two
// words an element) must fit one node.
constexpr int64_t kMaxElements = (int64_t)((kLengthMask - 2) / 2);

// Datatype code 1: complex(sfloat).
constexpr int kRtableDatatypeComplexSfloat = RTABLE_CXDAG;

bool IsComplexSfloatDatatype(DAG r) {
  if (RtableDatatypeCodeOf(r) == kRtableDatatypeComplexSfloat) return true;
  DAG e = DagOp(r, kRtableDatatypeWord);
  return IsType(e, FUNCTION) && DagOp(e, 1) == naminstall("complex") && IsType(DagOp(e, 2), EXPSEQ) &&
         DagLength(DagOp(e, 2)) == 2 && DagOp(DagOp(e, 2), 1) == naminstall("sfloat");
}

// A new hfarray record holding the elements of an array, in C order.
DAG CloneEvalhfArray(DAG source) {
  if (RtableDatatypeCodeOf(source) != RTABLE_FLOAT64 || RtableStorageCodeOf(source) != RTABLE_RECT ||
      RtableHasIndexingFunctions(source))
    KernelException(kMsgEvalhfCannotEvaluate, GetRtableSubtypeName(source, 0));
  if (RtableIsCOrder(source)) return CloneHfArrayLayout(source);
  int d = RtableNumDims(source);
  int64_t bounds[2 * kRtableMaxDims];
  for (int k = 1; k <= d; k++) bounds[2 * k - 2] = RtableLowerBound(source, k), bounds[2 * k - 1] = RtableUpperBound(source, k);
  DAG r = NewRectangularRtable(RTABLE_FLOAT64, RTABLE_ARRAY, true, d, bounds);
  CopyRtableData(r, source, 0, nullptr);
  return r;
}

// One end of a dimension range: a real integer that fits 64 bits.
int64_t RangeEnd(DAG e, _ThreadLocalData *state) {
  EvalhfResult v;
  EvalhfValueOf(e, &v, state);
  double x = RealOfEvalhfValue(v);
  if (std::isinf(x) || (std::isnan(x) && !IsNilZeroPattern(x))) KernelException(kMsgNotFinite);
  int64_t n;
  if (!TruncateToInt64(x, &n) || (double)n != x) KernelException(kMsgNonInteger);
  return n;
}

// Dimension k of the record from the range lo..hi; count is the running
// element count.
void SetDimensionFromRange(DAG record, int k, DAG range, int64_t *count, _ThreadLocalData *state) {
  if (!IsNode(range) || !IsType(range, RANGE)) KernelException(kMsgInvalidDefinition);
  int64_t lo = RangeEnd(DagOp(range, 1), state), hi = RangeEnd(DagOp(range, 2), state);
  int64_t n, size, c;
  if (__builtin_sub_overflow(hi, lo, &n)) KernelException(hi < lo ? kMsgNegativeSize : kMsgTooLarge);
  if (n < -1) KernelException(kMsgNegativeSize);
  if (__builtin_add_overflow(n, 1, &size) || __builtin_mul_overflow(*count, size, &c) || c > kMaxElements)
    KernelException(kMsgTooLarge);
  *count = c;
  // The record is new and a ring of one: its bound words are its own.
  record[kRtableBoundsWord + 2 * (Word)(k - 1)] = (Word)lo;
  record[kRtableBoundsWord + 2 * (Word)(k - 1) + 1] = (Word)hi;
}

// The element data of a new record: count doubles set to fill.
void FillNewRecord(DAG record, int64_t count, double fill) {
  double *data = static_cast<double *>(AllocRtableDataOfSize(record, count));
  for (int64_t i = 0; i < count; i++) data[i] = fill;
}

// The element callbacks of the conversion: a context of the status record,
// the thread and the HFLOAT reused for every real element.
struct ConversionContext {
  EvalhfResult *status;
  _ThreadLocalData *state;
  DAG spare;
};

void RememberConversion(DAG source, const EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfMemo *memo = EvalhfConversionMemo(state);
  int slot = EvalhfMemoSlot(source);
  memo->keys[slot] = (Word)source;
  memo->records[slot] = *result;
}

bool RecallConversion(DAG source, EvalhfResult *result, _ThreadLocalData *state) {
  EvalhfMemo *memo = EvalhfConversionMemo(state);
  int slot = EvalhfMemoSlot(source);
  if (memo->keys[slot] != (Word)source) return false;
  *result = memo->records[slot];
  return true;
}

// The position of a table entry's key in an array of the table's bounds, in
// C order.
int64_t EntryPosition(DAG array, DAG key, _ThreadLocalData *state) {
  int d = RtableNumDims(array);
  Word given = IsType(key, EXPSEQ) ? DagLength(key) - 1 : 1;
  if (given < (Word)d) KernelException(kMsgOutOfBounds);
  int64_t p = 0;
  for (int k = 1; k <= d; k++) {
    DAG index = IsType(key, EXPSEQ) ? DagOp(key, (Word)k) : key;
    int64_t i, lo = RtableLowerBound(array, k), hi = RtableUpperBound(array, k);
    if (!TruncateToInt64(EvalhfIndexValue(index, state), &i) || i < lo || i > hi) KernelException(kMsgOutOfBounds);
    p = p * (hi - lo + 1) + (i - lo);
  }
  return p;
}

// The rtable the rtable constructor builds from the table with the options.
DAG RtableOfTable(DAG table, DAG options) {
  Word n = DagLength(options) - 1;
  DAG args = newl2(n + 2, DagTypeBits(EXPSEQ));
  DagOp(args, 1) = table;
  for (Word i = 1; i <= n; i++) DagOp(args, i + 1) = DagOp(options, i);
  return rtable(args, 0);
}

DAG Option(const char *name, DAG value) { return new3(DagTypeBits(EQUATION), naminstall(name), value); }

DAG TypeIndexed(const char *name, int64_t index) {
  return new3(DagTypeBits(TABLEREF), naminstall(name), new2(DagTypeBits(EXPSEQ), ImmediateInt(index)));
}

}  // namespace

// An element of an rtable of anything as a double: the reused HFLOAT; fails
// on a non-number (flag 1 or 2 left in the status) and on a complex number
// (flag 0).
int ConvertElementToDouble(void *data, DAG *element) {
  auto *context = static_cast<ConversionContext *>(data);
  DAG e = Simplify(*element, 1, context->state);
  EvaluateHardwareNode(e, context->status, context->state);
  if (context->status->flag != kEvalhfNumber) return 0;
  if (!IsRealImaginaryPart(context->status->im)) return 0;
  context->spare = NewHFloatReuse(context->status->re, context->spare);
  *element = context->spare;
  return 1;
}

// An element as the complex pair of HFLOATs; fails on a non-number.
int ConvertElementToComplex(void *data, DAG *element) {
  auto *context = static_cast<ConversionContext *>(data);
  DAG e = Simplify(*element, 1, context->state);
  EvalhfResult *v = context->status;
  EvaluateHardwareNode(e, v, context->state);
  if (v->flag != kEvalhfNumber) return 0;
  *element = new3(DagTypeBits(COMPLEX), NewHFloat(IsNilZeroPattern(v->re) ? 0.0 : v->re),
                  NewHFloat(IsNilZeroPattern(v->im) ? 0.0 : v->im));
  return 1;
}

void MakeArrayResult(DAG rtable, EvalhfResult *result) {
  result->word = (Word)rtable;
  result->im = kIEEENilZero;
  result->flag = kEvalhfArray;
}

void RtableToEvalhfArray(DAG r, EvalhfResult *result, bool keepSource, _ThreadLocalData *state) {
  Word datatype = RtableDatatypeCodeOf(r);
  bool plain = RtableIsPlainRect(r);
  if (plain && datatype == RTABLE_FLOAT64) {
    MakeArrayResult(r, result);
    return;
  }
  if (RecallConversion(r, result, state)) return;
  if (datatype != RTABLE_DAG) {
    if (plain && datatype == RTABLE_COMPLEX) {
      MakeArrayResult(r, result);
      return;
    }
    RtableSettings settings;
    InitRtableSettings(&settings);
    settings.datatypeCode = datatype == RTABLE_COMPLEX || IsComplexSfloatDatatype(r) ? RTABLE_COMPLEX
                                                                                         : RTABLE_FLOAT64;
    settings.subtype = RtableSubtypeCodeOf(r);
    settings.order = (true) ? RTABLE_C : RTABLE_FORTRAN;
    settings.numDims = RtableNumDims(r);
    MakeArrayResult(CreateRtableLike(&settings, r, r, 2), result);
  } else {
    DAG copy = CopyRtableRecord(r, 0);
    SetRtableRingDatatype(copy, RTABLE_FLOAT64);
    ConversionContext context{result, state, NewHFloat(0.0)};
    if (MapRtableEntries(copy, r, ConvertElementToDouble, &context)) {
      MakeArrayResult(copy, result);
    } else if (result->flag != kEvalhfNumber) {
      if (!keepSource) KernelException(kMsgVarNumeric);
      MakeArrayResult(r, result);
    } else {
      SetRtableRingDatatype(copy, RTABLE_COMPLEX);
      if (!MapRtableEntries(copy, r, ConvertElementToComplex, &context))
        KernelException(kMsgEvalhfCannotEvaluate, GetRtableSubtypeName(r, 0));
      MakeArrayResult(copy, result);
    }
  }
  RememberConversion(r, result, state);
}

void TableToEvalhfArray(DAG t, EvalhfResult *result, _ThreadLocalData *state) {
  if (IsType(t, NAME)) t = EvalName(t, false, nullptr, state);
  if (RecallConversion(t, result, state)) return;
  if (!IsNode(t) || !IsType(t, TABLE) || !IsType(DagOp(t, 2), EXPSEQ)) KernelException(kMsgEvalhfNoArray);
  DAG functions = DagOp(t, 1);
  if (IsType(functions, EXPSEQ) && DagLength(functions) == 1) {
    DAG bounds = DagOp(t, 2);
    Word d = DagLength(bounds) - 1;
    if (d < 1) KernelException(kMsgInvalidDefinition);
    DAG first = DagOp(bounds, 1), array;
    if (IsNode(first) && (IsType(first, RTABLE) || IsType(first, LOCAL) || IsType(first, PARAM))) {
      DAG source = first;
      if (!IsType(first, RTABLE)) {
        EvalhfResult v;
        EvaluateHardwareNode(first, &v, state);
        source = GetEvalhfResultArray(&v);
        if (source == nullptr) KernelException(kMsgEvalhfNoArray);
      }
      array = CloneEvalhfArray(source);
    } else {
      array = NewHfArrayRecord((int64_t)d);
      int64_t count = 1;
      for (Word k = 1; k <= d; k++) SetDimensionFromRange(array, (int)k, DagOp(bounds, k), &count, state);
      FillNewRecord(array, count, 0.0);
    }
    MakeArrayResult(array, result);
    double *data = RtableDoubles(array);
    TableIterator it;
    if (IsType(DagOp(t, 3), HASHTAB) && StartTableIteration(DagOp(t, 3), &it)) {
      for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
        DAG key = (DAG)pair[0], value = (DAG)pair[1];
        int64_t p = EntryPosition(array, key, state);
        EvalhfResult v;
        EvalhfValueOf(value, &v, state);
        if (v.flag != kEvalhfNumber) {
          DAG options = new2(DagTypeBits(EXPSEQ), Option("fill", FloatUndefined));
          MakeArrayResult(RtableOfTable(t, options), result);
          break;
        }
        if (!IsNilZeroPattern(v.im)) {
          DAG undefined = new3(DagTypeBits(COMPLEX), FloatUndefined, FloatUndefined);
          DAG options = new3(DagTypeBits(EXPSEQ), Option("datatype", TypeIndexed("complex", 8)),
                             Option("fill", undefined));
          MakeArrayResult(RtableOfTable(t, options), result);
          break;
        }
        data[p] = v.re;
      }
    }
  } else {
    RtableSettings settings;
    InitRtableSettings(&settings);
    settings.order = (true) ? RTABLE_C : RTABLE_FORTRAN;
    DAG r = CreateRtableLike(&settings, t, nullptr, 2);
    RtableToEvalhfArray(r, result, false, state);
  }
  RememberConversion(t, result, state);
}

void CreateEvalhfArray(DAG arguments, EvalhfResult *result, double fill, _ThreadLocalData *state) {
  Word d = IsType(arguments, EXPSEQ) ? DagLength(arguments) - 1 : 1;
  if (d < 1) KernelException(kMsgInvalidDefinition);
  DAG first = IsType(arguments, EXPSEQ) ? DagOp(arguments, 1) : arguments;
  if (IsNode(first) && (IsType(first, LOCAL) || IsType(first, PARAM))) {
    EvalhfResult v;
    EvaluateHardwareNode(first, &v, state);
    DAG source = GetEvalhfResultArray(&v);
    if (source == nullptr) KernelException(kMsgEvalhfNoArray);
    MakeArrayResult(CloneEvalhfArray(source), result);
    return;
  }
  if (IsNode(first) && IsType(first, RTABLE)) {
    MakeArrayResult(CloneEvalhfArray(first), result);
    return;
  }
  DAG record = NewHfArrayRecord((int64_t)d);
  for (Word k = 1; k <= d; k++) {
    DAG range = IsType(arguments, EXPSEQ) ? DagOp(arguments, k) : arguments;
    if (!IsNode(range) || !IsType(range, RANGE)) KernelException(kMsgInvalidDefinition);
  }
  int64_t count = 1;
  for (Word k = 1; k <= d; k++)
    SetDimensionFromRange(record, (int)k, IsType(arguments, EXPSEQ) ? DagOp(arguments, k) : arguments, &count, state);
  FillNewRecord(record, count, fill);
  MakeArrayResult(record, result);
}

void CreateEvalhfRtable(DAG call, EvalhfResult *result) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG args = SubstituteHardwareValues(DagOp(call, 2), nullptr, state);
  if (!IsType(args, EXPSEQ)) args = new2(DagTypeBits(EXPSEQ), args);
  bool own = args == DagOp(call, 2), typed = false;
  Word n = DagLength(args) - 1;
  for (Word i = 1; i <= n; i++) {
    DAG a = DagOp(args, i);
    DAG v = Simplify(eval(a, nullptr, state), 1, state);
    if (v != a) {
      if (own) {
        args = ShallowCopyDag(args);
        own = false;
      }
      DagOp(args, i) = v;
    }
    if (IsNode(v) && IsType(v, EQUATION) && DagOp(v, 1) == naminstall("datatype")) typed = true;
  }
  ClearEvalhfLeafMemo(state);
  if (!typed) {
    DAG extended = newl2(n + 2, DagTypeBits(EXPSEQ));
    for (Word i = 1; i <= n; i++) DagOp(extended, i) = DagOp(args, i);
    DagOp(extended, n + 1) = Option("datatype", naminstall("hfloat"));
    args = extended;
  }
  DAG r = rtable(args, 1);
  RtableToEvalhfArray(r, result, true, state);
}
