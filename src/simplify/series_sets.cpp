// Three small per-type pieces of the simplifier: SET and element-sequence
// simplification (sorted, without repeats, in the current set order), SERIES
// simplification when the expansion variable turns into something else, and
// the element-wise arithmetic of lists and sequences that sums use.
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"
#include "store/shared_copy.h"

static const char kMsgDivisionByZero[] = "division by zero";
static const char kMsgInvalidSeriesSubstitution[] = "invalid substitution in series";
static const char kMsgListLengthsDiffer[] = "adding lists of different length";
static const char kMsgRowPlusColumn[] = "adding a row list to a column list";
static const char kMsgExpseqLengthsDiffer[] = "adding expseqs of different length";

// 64-bit words per decimal digit (log2 10 / 64): sizes the Horner scratch.
constexpr double kWordsPerDecimalDigit = 0.05190512648;
// Words of slack in the Horner scratch beyond the estimate.
constexpr Word kHornerSlackWords = 5;
// Integer substitution takes the Horner path from this many (coefficient,
// exponent) pairs; shorter series go through a SUM like any other number.
constexpr Word kHornerMinimumPairs = 4;

static inline bool IsIntegerWord(DAG x) {
  DagTypeId t = DagType(x);
  return t == INTPOS || t == INTNEG;
}

// A number of a type up to HFLOAT, immediates included.
static inline bool IsRealNumberWord(DAG x) { return IsImmediate(x) || (IsNode(x) && HeaderType(x[0]) <= HFLOAT); }

// ---------------------------------------------------------------------------
// Sets
// ---------------------------------------------------------------------------

// Simplifies, sorts and makes unique a set's element sequence, and enters it.
static DAG SimplifyElementSequence(DAG s, _ThreadLocalData *state) {
  if (!IsType(s, EXPSEQ)) return Simplify(s, 1, state);
  if (!IsSimplified(s)) {
    if ((s[0] & kCopyBeforeSimplifyBit) && state->ProcedureContext == nullptr) s = ShallowCopyDag(s);
    // Elements are simplified in mode 1 whatever the caller's mode: a set
    // never keeps cancellations.
    for (Word i = DagLength(s) - 1; i >= 1; i--) {
      DAG e = Simplify(DagOp(s, i), 1, state);
      DagOp(s, i) = e;
      if (IsType(e, EXPSEQ)) {
        // A sequence element is spliced in by the driver's sequence rule.
        s = Simplify(s, 1, state);
        break;
      }
    }
  }

  Word bits = kSimplifiedBit;
  DAG unshared = nullptr;
  for (Word i = 1; i < DagLength(s); i++) {
    DAG e = DagOp(s, i);
    if (!IsNode(e)) continue;
    if (!IsSimplified(e) && unshared == nullptr) unshared = e;
    if (e[0] & kContainsMutableBit) bits |= kContainsMutableBit;
  }
  s = SortSetElements(s);
  if (IsSimplified(s)) return s;
  if (unshared != nullptr) {
    // Not entered: equal means same address only among shared nodes.
    if (unshared[0] & kCopyBeforeSimplifyBit) s[0] |= kCopyBeforeSimplifyBit;
    return s;
  }
  return EnterSharedCopy(s, bits, 0);
}

DAG SimplifySetElements(DAG x, _ThreadLocalData *state) {
  if (!IsType(x, SET)) return SimplifyElementSequence(x, state);
  DAG s = SimplifyElementSequence(DagOp(x, 1), state);
  DagOp(x, 1) = s;
  // The attributes are an operand of the shared set like any other.
  if (DagLength(x) > 2) DagOp(x, 2) = Simplify(DagOp(x, 2), 1, state);
  if (IsNode(s) && (s[0] & kContainsMutableBit)) x[0] |= kContainsMutableBit;
  return x;
}

// ---------------------------------------------------------------------------
// Zeros
// ---------------------------------------------------------------------------

constexpr Word kDoubleSignBit = Word(1) << 63;

static inline bool IsZeroMantissa(DAG m) { return m == ImmediateInt(0) || (Word)m == kNegativeZeroWord; }

// Exact 0, the negative-zero word, a FLOAT or HFLOAT zero, or a COMPLEX of such.
static bool IsZeroValue(DAG x) {
  if (IsImmediate(x)) return IsZeroMantissa(x);
  switch (HeaderType(x[0])) {
    case FLOAT: return IsZeroMantissa(DagOp(x, 1));
    case HFLOAT: return (x[1] & ~kDoubleSignBit) == 0;
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsZeroValue(DagOp(x, i))) return false;
      return true;
    default: return false;
  }
}

int SignedZeroKind(DAG x) {
  if (x == SoftFloatZero || x == HardFloatZero) return 1;
  if (x == SoftFloatNegZero || x == HardFloatNegZero) return -1;
  if (!IsNode(x) || IsSimplified(x)) return 0;
  if (IsType(x, HFLOAT)) {
    if ((x[1] & ~kDoubleSignBit) != 0) return 0;
    return (x[1] & kDoubleSignBit) ? -1 : 1;
  }
  if (IsType(x, FLOAT)) {
    if ((Word)DagOp(x, 1) == kNegativeZeroWord) return -1;
    if (DagOp(x, 1) == ImmediateInt(0)) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Series
// ---------------------------------------------------------------------------

static inline Word PairCount(DAG series) { return (DagLength(series) - 2) / 2; }
static inline DAG Coefficient(DAG series, Word k) { return DagOp(series, 2 + 2 * k); }
static inline int64_t Exponent(DAG series, Word k) { return (int64_t)series[3 + 2 * k]; }

// The order term O(1) that closes a truncated series.
static bool IsOrderTerm(DAG c) {
  if (!IsType(c, FUNCTION)) return false;
  DAG head = DagOp(c, 1), args = DagOp(c, 2);
  return IsType(head, NAME) && strcmp(DagText(head), "O") == 0 && IsType(args, EXPSEQ) &&
         DagLength(args) == 2 && DagOp(args, 1) == ImmediateInt(1);
}

// Long dense integer series at an integer point are summed by Horner's rule
// in one scratch integer sized up front, instead of a SUM of big terms.
static bool IsDenseIntegerSeries(DAG series) {
  Word n = PairCount(series);
  if (n < kHornerMinimumPairs) return false;
  if (Exponent(series, 0) < 0 || Exponent(series, n - 1) > (int64_t)DagLength(series)) return false;
  // The scratch is sized for ascending exponents; a series built otherwise
  // (from an inert form) takes the general path, which is right for any order.
  for (Word k = 0; k < n; k++) {
    if (!IsIntegerWord(Coefficient(series, k))) return false;
    if (k > 0 && Exponent(series, k) <= Exponent(series, k - 1)) return false;
  }
  return true;
}

static DAG EvaluateByHorner(DAG series, DAG r) {
  Word n = PairCount(series);
  int64_t largest = 1;
  for (Word k = 0; k < n; k++) {
    int64_t d = IntegerDecimalLength(Coefficient(series, k));
    if (d > largest) largest = d;
  }
  double digits = (double)largest + (double)IntegerDecimalLength(r) * (double)Exponent(series, n - 1);
  Word words = (Word)std::llround(digits * kWordsPerDecimalDigit) + kHornerSlackWords;
  DAG scratch = newGMPInteger(words, INTPOS);
  DAG value = ImmediateInt(0);
  for (Word k = n; k-- > 0;) {
    value = AddIntegers(value, Coefficient(series, k), scratch);
    int64_t gap = k == 0 ? Exponent(series, 0) : Exponent(series, k) - Exponent(series, k - 1);
    for (int64_t g = 0; g < gap; g++) value = MultiplyIntegers(value, r, scratch);
  }
  if (value != scratch) {
    dispose(scratch, DagLength(scratch), CurrentThreadState());
    return NormalizeInteger(value);
  }
  Word used = IntegerNodeLimbs(scratch), length = DagLength(scratch);
  if (length > used + 3) ShrinkDag(scratch, length, used + 3);
  scratch[1] = (scratch[1] & ~kLengthMask) | used;  // alloc: the limbs it keeps
  return NormalizeInteger(scratch);
}

// The series at a numeric point: the SUM of coefficient_i * r^exponent_i.
static DAG EvaluateAtNumber(DAG series, DAG r, _ThreadLocalData *state) {
  Word n = PairCount(series);
  if (n > 0 && IsOrderTerm(Coefficient(series, n - 1)))
    KernelException(kMsgInvalidSeriesSubstitution, Coefficient(series, n - 1));
  DAG sum = newl2(2 * n + 1, DagTypeBits(SUM));
  DAG power = ImmediateInt(1);
  for (Word k = 0; k < n; k++) {
    int64_t step = k == 0 ? Exponent(series, 0) : Exponent(series, k) - Exponent(series, k - 1);
    power = k == 0 ? PowerNumberByWord(r, step) : MultiplyNumbers(power, PowerNumberByWord(r, step), state);
    DagOp(sum, 1 + 2 * k) = Coefficient(series, k);
    DagOp(sum, 2 + 2 * k) = power;
  }
  return Simplify(sum, 1, state);
}

static DAG SeriesAsSum(DAG series, _ThreadLocalData *state) { return Simplify(SeriesToSum(series), 1, state); }

DAG SimplifySeries(DAG x, _ThreadLocalData *state) {
  DAG r = Simplify(DagOp(x, 1), 1, state);
  DagOp(x, 1) = r;
  Word n = PairCount(x);

  if (IsIntegerWord(r)) {
    if (IsImmediate(r) && ImmediateValue(r) == 0) {
      if (n == 0) return ImmediateInt(0);
      int64_t first = Exponent(x, 0);
      if (first < 0) KernelException(kMsgDivisionByZero);
      return first == 0 ? Simplify(Coefficient(x, 0), 1, state) : ImmediateInt(0);
    }
    if (IsDenseIntegerSeries(x)) return EvaluateByHorner(x, r);
  }
  if (IsRealNumberWord(r)) return EvaluateAtNumber(x, r, state);

  // A power x^k of the variable: a series in x with every exponent times k.
  if (IsType(r, PROD) && DagLength(r) == 3) {
    DAG k = DagOp(r, 2);
    if ((IsImmediate(k) && DagType(k) == INTPOS) || IsType(k, INTPOS)) {
      int64_t factor = IntegerValue(k);
      DAG base = DagOp(r, 1);
      DagOp(x, 1) = base;
      for (Word p = 0; p < n; p++) x[3 + 2 * p] = (Word)(Exponent(x, p) * factor);
      if (IsImmediate(base)) return SeriesAsSum(x, state);
      r = base;
    }
  }

  switch (DagType(r)) {
    case NAME: case TABLEREF: case MEMBER: case SUM: case POLY: case LOCAL: case PARAM:
      if (!IsConstantExpr(r)) break;
      [[fallthrough]];
    default:
      return SeriesAsSum(x, state);
  }

  // Exact zeros go; other zeros only while another pair remains, so that a
  // float series that vanishes keeps its float zero.
  Word kept = 0;
  for (Word p = 0; p < n; p++) {
    DAG c = Simplify(Coefficient(x, p), 1, state);
    if (c == ImmediateInt(0)) continue;
    DagOp(x, 2 + 2 * kept) = c;
    x[3 + 2 * kept] = x[3 + 2 * p];
    kept++;
  }
  Word left = kept;
  kept = 0;
  for (Word p = 0; p < left; p++) {
    DAG c = Coefficient(x, p);
    if (IsZeroValue(c) && left - (p - kept) > 1) continue;
    DagOp(x, 2 + 2 * kept) = c;
    x[3 + 2 * kept] = x[3 + 2 * p];
    kept++;
  }
  if (kept == 0) return ImmediateInt(0);
  return ShrinkDag(x, DagLength(x), 2 + 2 * kept);
}

// ---------------------------------------------------------------------------
// Lists and sequences
// ---------------------------------------------------------------------------

DAG ScaleSequence(DAG sequence, DAG coefficient, Word mode, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(sequence);
  for (Word i = 1; i < DagLength(copy); i++)
    DagOp(copy, i) = Simplify(new3(DagTypeBits(SUM), DagOp(copy, i), coefficient), mode, state);
  return Simplify(copy, mode, state);
}

// One element of an element-wise sum: numbers directly, anything else as a SUM.
static DAG AddElements(DAG a, DAG b, Word mode, bool relations, _ThreadLocalData *state) {
  if (IsRealNumberWord(a) && IsRealNumberWord(b)) return AddNumbers(a, b, state);
  DAG sum = new5(DagTypeBits(SUM), a, ImmediateInt(1), b, ImmediateInt(1));
  DAG e = Simplify(sum, mode, state);
  if (relations && mode == 1 && IsType(e, SUM)) e = SimplifyRelationArithmetic(e);
  return e;
}

enum ListOrientation { kNoOrientation, kRowList, kColumnList };

static ListOrientation OrientationOf(DAG list) {
  if (DagLength(list) < 3 || DagOp(list, 2) == nullptr) return kNoOrientation;
  DAG attributes = DagOp(list, 2);
  if (FindInExpseq(attributes, naminstall("row"))) return kRowList;
  if (FindInExpseq(attributes, naminstall("column"))) return kColumnList;
  return kNoOrientation;
}

DAG AddLists(DAG list1, DAG list2, Word mode, _ThreadLocalData *state) {
  DAG e1 = DagOp(list1, 1), e2 = DagOp(list2, 1);
  if (DagLength(e1) != DagLength(e2)) KernelException(kMsgListLengthsDiffer);
  ListOrientation o1 = OrientationOf(list1), o2 = OrientationOf(list2);
  if ((o1 == kRowList && o2 == kColumnList) || (o1 == kColumnList && o2 == kRowList))
    KernelException(kMsgRowPlusColumn);
  // The oriented operand lends its attributes to the result.
  DAG result = ShallowCopyDag(o1 == kNoOrientation ? list2 : list1);
  DAG elements = ShallowCopyDag(e1);
  for (Word i = DagLength(elements) - 1; i >= 1; i--)
    DagOp(elements, i) = AddElements(DagOp(e1, i), DagOp(e2, i), mode, true, state);
  DagOp(result, 1) = elements;
  return Simplify(result, mode, state);
}

DAG AddSequences(DAG sequence1, DAG sequence2, Word mode, _ThreadLocalData *state) {
  if (DagLength(sequence1) != DagLength(sequence2)) KernelException(kMsgExpseqLengthsDiffer);
  DAG copy = ShallowCopyDag(sequence1);
  for (Word i = DagLength(copy) - 1; i >= 1; i--)
    DagOp(copy, i) = AddElements(DagOp(sequence1, i), DagOp(sequence2, i), mode, false, state);
  return Simplify(copy, mode, state);
}
