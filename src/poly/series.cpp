// The SERIES node: word 1 the expansion variable (x, or x - a for a point a),
// then (coefficient, exponent) pairs whose exponents are raw signed machine
// words, increasing, the last pair possibly the order term (the shared O(1)
// node, the order marker, as its coefficient). Here: the marker, the normal
// form with truncation, the conversion to a sum, and the arithmetic the
// series engine needs (products truncated while they are formed, small
// integer powers, long division).
#include <cstring>

#include "builtins/builtin_cases.h"
#include "eval/eval_internal.h"
#include "library/library.h"
#include "poly/poly.h"

namespace {

const char kMsgObjectTooLarge[] = "object too large";
const char kMsgDivisionByZeroSeries[] = "division by zero series";
const char kMsgPowerNotSeries[] = "series/power must return a series";
const char kMsgEndlessQuotient[] = "series of a quotient does not terminate at order infinity";

// A count of words from which a product node cannot be made (bit 62).
constexpr Word kTooManyWords = Word(1) << 62;

DAG Marker = nullptr;
KOVRA_STATIC_ROOT(Marker);

inline Word PairCount(DAG s) { return (DagLength(s) - 2) / 2; }
inline DAG CoefficientAt(DAG s, Word k) { return DagOp(s, 2 + 2 * k); }
inline int64_t ExponentAt(DAG s, Word k) { return (int64_t)s[3 + 2 * k]; }

bool IsNumberWord(DAG c) { return IsSdpolyNumber(c); }

bool FloatGuardSet(_ThreadLocalData *state) { return state->currentCatchFrame->mode != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// The order marker
// ---------------------------------------------------------------------------

DAG SeriesOrderMarker() {
  if (Marker == nullptr) {
    _ThreadLocalData *state = CurrentThreadState();
    DAG m = Simplify(newFUNCTION(naminstall("O"), new2(DagTypeBits(EXPSEQ), ImmediateInt(1))), 1, state);
    Marker = m;
  }
  return Marker;
}

DAG NewSeries(DAG variable, Word pairs) {
  DAG s = newl2(2 + 2 * pairs, DagTypeBits(SERIES));
  memset(s + 1, 0, (1 + 2 * pairs) * sizeof(Word));
  DagOp(s, 1) = variable;
  return s;
}

DAG SeriesOfOnePair(DAG variable, DAG coefficient, int64_t exponent) {
  DAG s = NewSeries(variable, 1);
  DagOp(s, 2) = coefficient;
  s[3] = (Word)exponent;
  return s;
}

// An exponent word holds a signed machine integer; a power of the variable
// beyond it is no series the kernel can hold.
int64_t AddSeriesExponents(int64_t a, int64_t b) {
  int64_t e;
  if (__builtin_add_overflow(a, b, &e)) KernelException(kMsgObjectTooLarge);
  return e;
}

int64_t SeriesExponentOf(DAG k) {
  int fits = 0;
  int64_t e = IntegerWordValue(k, &fits);
  if (!fits) KernelException(kMsgObjectTooLarge);
  return e;
}

// ---------------------------------------------------------------------------
// Zero tests and the normalizer
// ---------------------------------------------------------------------------

DAG ApplyNormalizer(DAG e) {
  if (IsImmediate(e) || (IsNode(e) && HeaderType(e[0]) <= COMPLEX)) return e;
  return NormalizeValue(e);
}

bool IsZeroUnderTestzero(DAG e) { return TestZero(e); }

// ---------------------------------------------------------------------------
// To a sum
// ---------------------------------------------------------------------------

DAG SeriesToSum(DAG s) {
  if (!IsType(s, SERIES)) return s;
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = DagOp(s, 1), marker = SeriesOrderMarker();
  Word pairs = PairCount(s);
  if (pairs == 0) return ImmediateInt(0);
  // The terms are stored into the SUM as they are made, so the collector
  // sees them; the slots not yet filled hold immediates.
  DAG sum = newl2(1 + 2 * pairs, DagTypeBits(SUM));
  for (Word i = 1; i <= 2 * pairs; i++) DagOp(sum, i) = ImmediateInt(1);
  for (Word k = 0; k < pairs; k++) {
    DAG c = CoefficientAt(s, k);
    int64_t e = ExponentAt(s, k);
    DAG term, coefficient = ImmediateInt(1);
    if (e == 0) {
      term = c;
    } else {
      DAG power = e == 1 ? x : new3(DagTypeBits(PROD), x, Newint(e));
      if (IsNumberWord(c)) {
        term = power;
        coefficient = c;
      } else if (c == marker) {
        term = newFUNCTION(naminstall("O"), new2(DagTypeBits(EXPSEQ), power));
      } else if (e == 1) {
        term = MultiplyExpressions(c, x);
      } else {
        term = new5(DagTypeBits(PROD), c, ImmediateInt(1), x, Newint(e));
      }
    }
    DagOp(sum, 1 + 2 * k) = term;
    DagOp(sum, 2 + 2 * k) = coefficient;
  }
  return Simplify(sum, 1, state);
}

// ---------------------------------------------------------------------------
// The normal form
// ---------------------------------------------------------------------------

DAG NormaliseSeries(DAG s, int64_t n) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG marker = SeriesOrderMarker();
  Word length = DagLength(s);
  int64_t pairs = (int64_t)PairCount(s);
  if (pairs > 1) SortDagArray(pairs, s + 2, s + 2, 2, 1, nullptr, 0, 0, nullptr, nullptr);
  Word at = 2;
  Word i = 2;
  while (i + 1 < length) {
    int64_t e = (int64_t)s[i + 1];
    Word j = i;
    bool hasMarker = false;
    while (j + 1 < length && (int64_t)s[j + 1] == e) {
      if (DagOp(s, j) == marker) hasMarker = true;
      j += 2;
    }
    if (e > n || hasMarker) {
      DagOp(s, at) = marker;
      s[at + 1] = (Word)e;
      at += 2;
      break;
    }
    DAG r;
    if (j == i + 2) {
      r = DagOp(s, i);
    } else {
      bool numbers = true;
      for (Word k = i; k < j; k += 2) numbers = numbers && IsNumberWord(DagOp(s, k));
      if (numbers) {
        r = DagOp(s, i);
        for (Word k = i + 2; k < j; k += 2) r = AddNumbers(r, DagOp(s, k), state);
      } else {
        Word terms = (j - i) / 2;
        DAG sum = newl2(1 + 2 * terms, DagTypeBits(SUM));
        for (Word w = 1; w <= 2 * terms; w++) DagOp(sum, w) = ImmediateInt(1);
        Word w = 1;
        for (Word k = i; k < j; k += 2) {
          DAG c = DagOp(s, k);
          if (IsType(c, SUM) && DagLength(c) == 3) {
            DagOp(sum, w) = DagOp(c, 1);
            DagOp(sum, w + 1) = DagOp(c, 2);
          } else {
            DagOp(sum, w) = c;
          }
          w += 2;
        }
        r = sum;
      }
    }
    if (!IsNumberWord(r) && FloatGuardSet(state)) r = EvalFloat(r);
    r = Simplify(r, 1, state);
    i = j;
    if (IsStructuralZero(r)) continue;
    DagOp(s, at) = r;
    s[at + 1] = (Word)e;
    at += 2;
  }
  if (at < length) s = ShrinkDag(s, length, at);
  return s;
}

// ---------------------------------------------------------------------------
// Products, powers and quotients
// ---------------------------------------------------------------------------

void CheckSeriesProductSize(DAG a, DAG b) {
  Word count = (DagLength(a) - 2) * (DagLength(b) - 2) / 2 + 2;
  if (count & kTooManyWords) KernelException(kMsgObjectTooLarge);
}

DAG MultiplySeries(DAG a, DAG b, int64_t n) {
  CheckSeriesProductSize(a, b);
  DAG marker = SeriesOrderMarker();
  Word words = (DagLength(a) - 2) * (DagLength(b) - 2) / 2 + 2;
  DAG r = NewSeries(DagOp(a, 1), (words - 2) / 2);
  Word at = 2;
  for (Word i = 0; i < PairCount(a); i++) {
    DAG ca = CoefficientAt(a, i);
    int64_t ea = ExponentAt(a, i);
    for (Word j = 0; j < PairCount(b); j++) {
      DAG cb = CoefficientAt(b, j);
      int64_t e = AddSeriesExponents(ea, ExponentAt(b, j));
      if (e <= n && ca != marker && cb != marker) {
        DAG c = MultiplyExpressions(ca, cb);
        DagOp(r, at) = c;
        r[at + 1] = (Word)e;
        at += 2;
        continue;
      }
      DagOp(r, at) = marker;
      r[at + 1] = (Word)e;
      at += 2;
      break;
    }
  }
  if (at < DagLength(r)) r = ShrinkDag(r, DagLength(r), at);
  return NormaliseSeries(r, n);
}

DAG SeriesPower(DAG s, DAG k, int64_t n, DAG f) {
  bool zero = PairCount(s) == 0 || (PairCount(s) == 1 && IsStructuralZero(CoefficientAt(s, 0)));
  if (zero) {
    if (IsNegativeNumber(k) || IsStructuralZero(k)) KernelException(kMsgDivisionByZeroSeries);
    return s;
  }
  int fits = 0;
  int64_t power = IsInteger(k) ? IntegerWordValue(k, &fits) : 0;
  if (fits && power >= 2 && power <= 4) {
    DAG square = MultiplySeries(s, s, n);
    if (power == 2) return square;
    if (power == 3) return MultiplySeries(square, s, n);
    return MultiplySeries(square, square, n);
  }
  if (fits && !HasLibraryRoutine("series/", "power")) {
    // Without the library routine, integer powers are formed here: the
    // reciprocal for a negative power, then binary powering.
    if (power == 0) return SeriesOfOnePair(DagOp(s, 1), ImmediateInt(1), 0);
    DAG base = power < 0 ? DivideSeries(SeriesOfOnePair(DagOp(s, 1), ImmediateInt(1), 0), s, n) : s;
    uint64_t m = power < 0 ? uint64_t(0) - uint64_t(power) : uint64_t(power);
    DAG r = nullptr;
    for (;;) {
      if (m & 1) r = r == nullptr ? base : MultiplySeries(r, base, n);
      m >>= 1;
      if (m == 0) break;
      base = MultiplySeries(base, base, n);
    }
    return r;
  }
  DAG args = new3(DagTypeBits(EXPSEQ), new3(DagTypeBits(PROD), f, k), DagOp(s, 1));
  DAG r = CallLibraryProc("power", nullptr, "series/", args, "series");
  if (!IsType(r, SERIES) && r != naminstall("FAIL")) KernelException(kMsgPowerNotSeries);
  return r;
}

DAG DivideSeries(DAG a, DAG b, int64_t n) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG marker = SeriesOrderMarker();
  while (PairCount(b) > 0 && CoefficientAt(b, 0) != marker && IsZeroUnderTestzero(CoefficientAt(b, 0)))
    b = CopyDagWithoutWords(b, 2, 2);
  if (PairCount(b) == 0 || CoefficientAt(b, 0) == marker) KernelException(kMsgDivisionByZeroSeries);
  if (PairCount(a) == 0) return SeriesOfOnePair(DagOp(a, 1), ImmediateInt(0), 0);
  DAG r = ShallowCopyDag(a);
  r[0] &= ~kSimplifiedBit;
  // The quotient's pairs gather in an EXPSEQ with immediate exponents (the
  // collector reads every word of it) and become the SERIES at the end.
  DAG q = NewExpseq(0);
  DAG b0 = CoefficientAt(b, 0);
  int64_t eb = ExponentAt(b, 0);
  // Without truncation and without order terms, an exact quotient has no
  // exponent above the difference of the highest ones; a quotient term beyond
  // it shows that the division would never end.
  // The remainder is truncated where the quotient is: a term x^e of it gives
  // the quotient term x^(e - eb).
  int64_t remainderOrder = n;
  if (__builtin_add_overflow(n, eb, &remainderOrder)) remainderOrder = eb > 0 ? INT64_MAX : INT64_MIN;
  bool endless = false;
  int64_t highest = 0;
  if (n == INT64_MAX && CoefficientAt(a, PairCount(a) - 1) != marker && CoefficientAt(b, PairCount(b) - 1) != marker) {
    endless = true;
    int64_t bLast = ExponentAt(b, PairCount(b) - 1);
    if (__builtin_sub_overflow(ExponentAt(a, PairCount(a) - 1), bLast, &highest))
      highest = bLast < 0 ? INT64_MAX : INT64_MIN;
  }
  while (PairCount(r) > 0) {
    DAG c = CoefficientAt(r, 0);
    int64_t e = ExponentAt(r, 0);
    int64_t shift;
    if (__builtin_sub_overflow(e, eb, &shift)) KernelException(kMsgObjectTooLarge);
    if (c == marker || shift > n) {
      q = Append3(q, marker, Newint(shift));
      break;
    }
    if (endless && shift > highest) KernelException(kMsgEndlessQuotient);
    DAG t = Simplify(new5(DagTypeBits(PROD), c, ImmediateInt(1), b0, ImmediateInt(-1)), 1, state);
    // A zero dividend term (the constant rule's pair (0, 0)) gives no
    // quotient term: the quotient stays in normal form.
    if (!IsStructuralZero(t)) q = Append3(q, t, Newint(shift));
    DAG m = ApplyNormalizer(Simplify(MultiplyExpressions(ImmediateInt(-1), t), 1, state));
    Word old = DagLength(r), extra = 2 * (PairCount(b) - 1);
    r = GrowDag(r, extra);
    for (Word w = old; w < old + extra; w++) r[w] = (Word)ImmediateInt(0);
    Word at = old;
    for (Word j = 1; j < PairCount(b); j++) {
      DAG bk = CoefficientAt(b, j);
      DagOp(r, at) = bk == marker ? marker : MultiplyExpressions(m, bk);
      r[at + 1] = (Word)AddSeriesExponents(shift, ExponentAt(b, j));
      at += 2;
    }
    DagOp(r, 2) = ImmediateInt(0);
    r = NormaliseSeries(r, remainderOrder);
  }
  Word pairs = (DagLength(q) - 1) / 2;
  DAG s = NewSeries(DagOp(a, 1), pairs);
  for (Word k = 0; k < pairs; k++) {
    DagOp(s, 2 + 2 * k) = DagOp(q, 1 + 2 * k);
    s[3 + 2 * k] = (Word)IntegerValue(DagOp(q, 2 + 2 * k));
  }
  return s;
}

int64_t VariableFactorPosition(DAG e, DAG x) {
  if (!IsType(e, PROD)) return -1;
  int64_t position = 0;
  for (Word i = 1; i + 1 < DagLength(e); i += 2) {
    DAG f = DagOp(e, i);
    if (f == x) {
      if (position == 0) position = (int64_t)i;
    } else if (IsNode(f) && HeaderType(f[0]) >= DCOLON && HasSubexpr(f, x)) {
      return -1;
    }
  }
  return position;
}

