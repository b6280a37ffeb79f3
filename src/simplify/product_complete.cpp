// Product simplification, second half: after the factor pass, settles the
// infinite, undefined and complex factors, the products that collapse to zero,
// merges equal bases (pairwise below 100 words, by a Shell sort on the base
// word from 100 on), and enters the canonical product in the table.
#include <cstring>

#include "builtins/normal.h"
#include "eval/errors.h"
#include "library/library.h"
#include "simplify/product_internal.h"
#include "store/shared_copy.h"

using namespace product;

// The Shell sort's gaps are 1, 4, 13, 40, 121 ... (3h + 1); it starts with the
// largest gap of at least this size that does not exceed the pair count.
constexpr Word kSmallestFirstGap = 40;

static const char kContentPrefix[] = "content/";
static const char kContentName[] = "polynom";
static const char kProductCaller[] = "*";

static inline DAG Base(const ProductWork &w, Word pos) { return DagOp(w.node, pos); }
static inline DAG Exponent(const ProductWork &w, Word pos) { return DagOp(w.node, pos + 1); }
static inline DAG Accumulator(const ProductWork &w) { return w.accumulator ? DagOp(w.node, w.accumulator) : nullptr; }
static inline void SetAccumulator(ProductWork &w, DAG a) { DagOp(w.node, w.accumulator) = a; }
static inline bool IsLivePair(DAG p, Word pos) { return !(p[pos] == 0 && p[pos + 1] == 0); }
static inline void EmptyPair(ProductWork &w, Word pos) { w.node[pos] = w.node[pos + 1] = 0; }

static bool IsMinusInfinity(DAG x) { return x == NegativeInfinity; }

static bool IsSpecialValueName(DAG x) {
  const ProductNames &names = GetProductNames();
  return x == names.infinity || x == names.undefined || IsMinusInfinity(x);
}

static bool NameHasValue(DAG name) {
  if (name[0] & kNameThreadLocalBit) return GetNameValue(name) != nullptr;
  return DagOp(name, 1) != nullptr;
}

static bool IsLastValueName(DAG x) {
  const ProductNames &names = GetProductNames();
  return x == names.percent || x == names.percent2 || x == names.percent3 || x == names.ans;
}

static bool InProcedureBody(const ProductWork &w) {
  return w.state->ProcedureContext != nullptr && !w.state->InsideSet;
}

static bool IsComplexOrAbove(DAG x) { return IsNode(x) && HeaderType(x[0]) >= COMPLEX; }

static Word FindBase(const ProductWork &w, DAG base, Word from) {
  DAG p = w.node;
  for (Word i = from; i + 1 < DagLength(p); i += 2)
    if (DagOp(p, i) == base) return i;
  return 0;
}

static DAG NewComplex(DAG re, DAG im, _ThreadLocalData *state) {
  return Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, state);
}
static DAG NewImaginary(DAG im, _ThreadLocalData *state) {
  return Simplify(new2(DagTypeBits(COMPLEX), im), 1, state);
}

static bool IsImaginaryUnitNode(DAG x) {
  return x == ImaginaryUnit || (IsPurelyImaginary(x) && DagOp(x, 1) == ImmediateInt(1));
}

// ---------------------------------------------------------------------------
// 1. Infinity and undefined
// ---------------------------------------------------------------------------

static DAG SettleInfinities(ProductWork &w) {
  const ProductNames &names = GetProductNames();
  if (Word first = FindBase(w, names.infinity, 1)) {
    DAG a = Accumulator(w);
    if (a != nullptr && IsZeroNumber(a))
      return SignalNumericEvent(kNumericInvalidOperation, names.times, a, names.infinity, names.undefined, 0);
    for (Word i = FindBase(w, names.infinity, first + 2); i != 0; i = FindBase(w, names.infinity, i + 2))
      EmptyPair(w, i);
    DagOp(w.node, first + 1) = ImmediateInt(IsNegativeNumber(Exponent(w, first)) ? -1 : 1);
    CompactProduct(w);
  }
  if (Word first = FindBase(w, names.undefined, 1)) {
    if (Word infinity = FindBase(w, names.infinity, 1)) EmptyPair(w, infinity);
    DagOp(w.node, first + 1) = ImmediateInt(1);
    for (Word i = FindBase(w, names.undefined, first + 2); i != 0; i = FindBase(w, names.undefined, i + 2))
      EmptyPair(w, i);
    CompactProduct(w);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// 2. Complex and imaginary factors
// ---------------------------------------------------------------------------

struct ComplexFactorNotes {
  bool infiniteBase;
  bool imaginaryInfinity;
  Word reciprocal;  // the kept (z, -1) pair of a complex float z, or 0
};

static bool IsNonRealOtherThanSpecial(DAG a) {
  return (IsType(a, COMPLEX) || !IsRealNumber(a)) && !IsSpecialValueName(a);
}

static ComplexFactorNotes GatherComplexFactors(ProductWork &w) {
  ComplexFactorNotes notes = {false, false, 0};
  const ProductNames &names = GetProductNames();
  _ThreadLocalData *state = w.state;
  DAG p = w.node;
  Word live = PairCount(p);
  for (int64_t pos = (int64_t)DagLength(p) - 2; pos >= 1; pos -= 2) {
    DAG b = DagOp(p, pos), e = DagOp(p, pos + 1);
    if (b == names.infinity || IsMinusInfinity(b)) notes.infiniteBase = true;
    if ((Word)pos == w.accumulator) continue;
    if (e == ImmediateInt(1) && IsImaginaryUnitNode(b)) {
      if (w.accumulator == 0) {
        w.accumulator = pos;
        continue;
      }
      DAG a = Accumulator(w);
      if (IsNonRealOtherThanSpecial(a)) SetAccumulator(w, Simplify(MultiplyComplexFloats(ImaginaryUnit, a, state), 1, state));
      else if (a != ImmediateInt(0)) SetAccumulator(w, NewImaginary(a, state));
      EmptyPair(w, pos);
      live--;
    } else if (e == ImmediateInt(1) && IsType(b, COMPLEX)) {
      if (live > 1 && IsPurelyImaginary(b)) {
        DAG im = DagOp(b, 1);
        if (im == names.infinity || IsMinusInfinity(im)) {
          b = NewImaginary(ImmediateInt(im == names.infinity ? 1 : -1), state);
          DagOp(p, pos) = b;
          notes.imaginaryInfinity = true;
        }
      }
      if (w.accumulator == 0) {
        w.accumulator = pos;
        continue;
      }
      SetAccumulator(w, Simplify(MultiplyComplexFloats(b, Accumulator(w), state), 1, state));
      EmptyPair(w, pos);
      live--;
    } else if (e == ImmediateInt(-1) && IsType(b, COMPLEX) && IsFloatNode(DagOp(b, 1))) {
      if (notes.reciprocal == 0) {
        notes.reciprocal = pos;
        continue;
      }
      DagOp(p, notes.reciprocal) = Simplify(MultiplyComplexFloats(DagOp(p, notes.reciprocal), b, state), 1, state);
      EmptyPair(w, pos);
      live--;
    }
  }
  CompactProduct(w, &notes.reciprocal);
  return notes;
}

// ---------------------------------------------------------------------------
// 3. Direction of a complex infinity
// ---------------------------------------------------------------------------

// The term of a two-pair SUM that holds x, and the other pair's integer term
// with coefficient 1, as COMPLEX(integer term, coefficient of x); else null.
static DAG DirectionFromPrimitivePart(DAG answer, DAG x, _ThreadLocalData *state) {
  if (!IsType(answer, EXPSEQ) || DagLength(answer) != 3) return nullptr;
  DAG s = DagOp(answer, 2);
  if (!IsType(s, SUM) || PairCount(s) != 2) return nullptr;
  for (Word i = 1; i <= 3; i += 2) {
    Word j = 4 - i;
    if (DagOp(s, i) != x) continue;
    DAG other = DagOp(s, j);
    if (!IsIntegerWord(other) || DagOp(s, j + 1) != ImmediateInt(1)) return nullptr;
    return NewComplex(other, DagOp(s, i + 1), state);
  }
  return nullptr;
}

// Two exact parts brought to their smallest integer direction.
static DAG ReduceComplexDirection(DAG a, _ThreadLocalData *state) {
  DAG re = DagOp(a, 1), im = DagOp(a, 2);
  if (IsIntegerWord(re) && IsIntegerWord(im)) {
    DAG g = GcdOfIntegers(re, im);
    if (g == ImmediateInt(1)) return a;
    return NewComplex(DivideIntegersExact(re, g, nullptr), DivideIntegersExact(im, g, nullptr), state);
  }
  if (!IsExactRealNumber(re) || !IsExactRealNumber(im)) return a;
  DAG x = newLocalName("x", nullptr, EmptyExpseq);
  DAG s = Simplify(new5(DagTypeBits(SUM), x, im, re, ImmediateInt(1)), 1, state);
  DAG n = numer(NormalForm(s, true));
  DAG answer = CallLibraryProc(kContentName, nullptr, kContentPrefix, new3(DagTypeBits(EXPSEQ), n, x), kProductCaller);
  DAG direction = DirectionFromPrimitivePart(answer, x, state);
  return direction != nullptr ? direction : a;
}

static void DirectComplexInfinity(ProductWork &w, bool imaginaryInfinity) {
  const ProductNames &names = GetProductNames();
  _ThreadLocalData *state = w.state;
  DAG a = Accumulator(w);
  if (IsType(a, COMPLEX) && IsExactRealNumber(DagOp(a, 1))) {
    if (imaginaryInfinity) {
      if (IsPurelyImaginary(a)) {
        DAG c = DagOp(a, 1);
        DAG part = IsZeroNumber(c) ? names.undefined : IsNegativeNumber(c) ? NegativeInfinity : names.infinity;
        a = NewImaginary(part, state);
      } else {
        Word end = DagLength(w.node) - 1;
        InsertPairGap(w, end, 1);
        DagOp(w.node, end + 1) = names.infinity;
        DagOp(w.node, end + 2) = ImmediateInt(1);
      }
    }
    if (IsType(a, COMPLEX) && DagLength(a) == 3) a = ReduceComplexDirection(a, state);
    SetAccumulator(w, a);
    return;
  }
  if (!imaginaryInfinity) return;
  if (IsImmediate(a) && IsZeroWord(a)) a = NewImaginary(names.undefined, state);
  else if (IsRealNumber(a)) a = Simplify(MultiplyNumbers(a, names.infinity, state), 1, state);
  else if (IsType(a, COMPLEX)) a = Simplify(MultiplyComplexFloats(a, names.infinity, state), 1, state);
  SetAccumulator(w, a);
}

// ---------------------------------------------------------------------------
// 4. Reciprocal complex floats
// ---------------------------------------------------------------------------

static DAG FloatAccumulator(DAG a, _ThreadLocalData *state) {
  if (IsType(a, FLOAT) || (IsType(a, COMPLEX) && IsType(DagOp(a, 1), FLOAT))) return a;
  bool hardware = IsType(a, HFLOAT) || (IsType(a, COMPLEX) && IsType(DagOp(a, 1), HFLOAT));
  if (hardware && UseHardwareFloatsInEffect(state)) return a;
  return EvalFloat(a);
}

static void DivideByReciprocal(ProductWork &w, Word kept) {
  _ThreadLocalData *state = w.state;
  DAG z = Base(w, kept);
  if (w.accumulator != 0) {
    DAG a = Accumulator(w);
    if (IsType(z, COMPLEX)) a = Simplify(DivideComplexFloats(a, z, state), 1, state);
    else if (!IsType(a, COMPLEX)) a = DivideFloats(FloatAccumulator(a, state), z);
    else a = Simplify(DivideComplexFloats(a, NewComplex(z, ImmediateInt(0), state), state), 1, state);
    SetAccumulator(w, a);
    RemovePair(w, kept);
    return;
  }
  if (w.complexSeen || IsType(z, COMPLEX)) {
    DagOp(w.node, kept) = Simplify(PowerComplexFloatInt(z, ImmediateInt(-1), state), 1, state);
    DagOp(w.node, kept + 1) = ImmediateInt(1);
    w.accumulator = kept;
  }
}

// ---------------------------------------------------------------------------
// 5. Zero products
// ---------------------------------------------------------------------------

static DAG ZeroOfAccumulatorKind(DAG a) {
  if (IsType(a, FLOAT)) return IsNegativeZero(a) ? SoftFloatNegZero : SoftFloatZero;
  if (IsType(a, HFLOAT)) return IsNegativeZero(a) ? HardFloatNegZero : HardFloatZero;
  return ImmediateInt(0);
}

// Answers the result, or null to go on with the later steps.
static DAG SettleZeroProduct(ProductWork &w) {
  _ThreadLocalData *state = w.state;
  DAG p = w.node;
  bool scaled = false;
  for (Word i = 1; i + 1 < DagLength(p); i += 2) {
    if (IsType(DagOp(p, i), LIST) && DagOp(p, i + 1) == ImmediateInt(1)) {
      DagOp(p, i) = ScaleList(DagOp(p, i), ZeroOfAccumulatorKind(Accumulator(w)), w.mode, state);
      scaled = true;
      break;
    }
  }
  bool stopped = false;
  for (Word i = 1; i + 1 < DagLength(p); i += 2) {
    if (i == w.accumulator) continue;
    DAG b = DagOp(p, i);
    if (IsInfinite(b) || IsUndefinedLike(b)) {
      stopped = true;
      break;
    }
    if (!IsNode(b)) continue;
    DagTypeId t = HeaderType(b[0]);
    if (w.mode == 0 && ((t >= NAME && t != LIST && !(t == NAME && !NameHasValue(b))) || IsLastValueName(b)))
      return ReturnUnsharedProduct(w);
    if (InProcedureBody(w) && t >= COMPLEX && !IsSpecialValueName(b)) return ReturnUnsharedProduct(w);
  }
  if (stopped && w.mode == 0) return ReturnUnsharedProduct(w);
  if (!stopped) {
    if (scaled) {
      RemovePair(w, w.accumulator);
      return Simplify(w.node, w.mode, state);
    }
    if (w.complexSeen) return Simplify(Accumulator(w), 1, state);
    switch (w.kind) {
      case kSoftwareFloatKind:
        return w.sign < 0 ? SoftFloatNegZero : SoftFloatZero;
      case kHardwareFloatKind:
        return w.sign < 0 ? HardFloatNegZero : HardFloatZero;
      default:
        return ImmediateInt(0);
    }
  }
  if (scaled) return Simplify(w.node, w.mode, state);
  return nullptr;
}

// ---------------------------------------------------------------------------
// 9. Merging equal bases
// ---------------------------------------------------------------------------

// The reasons of the sorted merge to keep a run of equal bases apart.
static bool KeepsRunApart(const ProductWork &w, DAG b) {
  if (InProcedureBody(w) && IsComplexOrAbove(b)) return true;
  if (w.mode != 0) return false;
  if (IsLastValueName(b)) return true;
  if (IsType(b, NAME)) return NameHasValue(b);
  return IsComplexOrAbove(b) && !IsSpecialValueName(b);
}

static bool IsIntervalCall(DAG b) { return IsType(b, FUNCTION) && DagOp(b, 1) == GetProductNames().interval; }

// Orders by the base word as a signed word (immediates by value, nodes by
// address); among equal bases the accumulator comes first, so that it never
// splits a run.
static inline bool PairBefore(Word base, bool isAccumulator, Word other, bool otherIsAccumulator) {
  if ((int64_t)base != (int64_t)other) return (int64_t)base < (int64_t)other;
  return isAccumulator && !otherIsAccumulator;
}

static void ShellSortPairs(ProductWork &w) {
  Word *pairs = w.node + 1;
  Word m = PairCount(w.node);
  Word accumulator = w.accumulator ? (w.accumulator - 1) / 2 : m;  // m: none
  Word gap = 1;
  while (3 * gap + 1 <= m) gap = 3 * gap + 1;
  if (gap < kSmallestFirstGap) gap = kSmallestFirstGap;
  for (; gap >= 1; gap = (gap - 1) / 3) {
    for (Word i = gap; i < m; i++) {
      Word base = pairs[2 * i], exponent = pairs[2 * i + 1];
      bool moving = i == accumulator;
      Word j = i;
      while (j >= gap && PairBefore(base, moving, pairs[2 * (j - gap)], j - gap == accumulator)) {
        pairs[2 * j] = pairs[2 * (j - gap)];
        pairs[2 * j + 1] = pairs[2 * (j - gap) + 1];
        if (!moving && j - gap == accumulator) accumulator = j;
        j -= gap;
      }
      pairs[2 * j] = base;
      pairs[2 * j + 1] = exponent;
      if (moving) accumulator = j;
    }
    if (gap == 1) break;
  }
  if (w.accumulator) w.accumulator = 2 * accumulator + 1;
}

static DAG MergeSortedBases(ProductWork &w) {
  ShellSortPairs(w);
  DAG p = w.node;
  Word n = DagLength(p);
  bool merged = false, keep = false;
  for (Word i = 1; i + 1 < n;) {
    if (i == w.accumulator) {
      i += 2;
      continue;
    }
    Word j = i + 2;
    while (j + 1 < n && p[j] == p[i] && j != w.accumulator) j += 2;
    if (j > i + 2) {
      if (KeepsRunApart(w, DagOp(p, i))) {
        keep = true;
      } else {
        DAG e = DagOp(p, i + 1);
        for (Word k = i + 2; k < j; k += 2) {
          e = AddExponents(e, DagOp(p, k + 1), w.state);
          EmptyPair(w, k);
        }
        DagOp(p, i + 1) = e;
        merged = true;
      }
    }
    i = j;
  }
  CompactProduct(w);
  if (keep) return ReturnUnsharedProduct(w);
  return merged ? Simplify(w.node, w.mode, w.state) : nullptr;
}

static DAG MergePairwise(ProductWork &w) {
  bool merged = false;
  for (Word i = 1; i + 1 < DagLength(w.node); i += 2) {
    if (i == w.accumulator) continue;
    DAG b = Base(w, i);
    bool last = i + 2 >= DagLength(w.node);
    if (w.mode == 0 && !last && IsLastValueName(b)) return ReturnUnsharedProduct(w);
    for (Word j = DagLength(w.node) - 2; j > i; j -= 2) {
      if (j == w.accumulator || Base(w, j) != b) continue;
      if (InProcedureBody(w) && IsComplexOrAbove(b)) return ReturnUnsharedProduct(w);
      if (w.mode == 0) {
        if (IsType(b, NAME) ? NameHasValue(b) : (IsComplexOrAbove(b) && !IsSpecialValueName(b)))
          return ReturnUnsharedProduct(w);
        if (IsMinusInfinity(b)) continue;
      }
      DAG e = AddExponents(Exponent(w, i), Exponent(w, j), w.state);
      if (IsImmediate(e) && IsZeroWord(e) && IsIntervalCall(b)) return ReturnUnsharedProduct(w);
      DagOp(w.node, i + 1) = e;
      RemovePair(w, j);
      merged = true;
    }
  }
  return merged ? Simplify(w.node, w.mode, w.state) : nullptr;
}

// ---------------------------------------------------------------------------
// 10. Final form
// ---------------------------------------------------------------------------

static DAG FinishProduct(ProductWork &w) {
  _ThreadLocalData *state = w.state;
  if (w.accumulator != 0 && Accumulator(w) == ImmediateInt(1)) RemovePair(w, w.accumulator);
  DAG p = w.node;
  Word m = PairCount(p);
  if (m == 0) return ImmediateInt(1);
  if (m == 1 && DagOp(p, 2) == ImmediateInt(1)) return Simplify(DagOp(p, 1), w.mode, state);
  DAG a = Accumulator(w);
  if (a != nullptr && IsRealNumber(a)) {
    DAG rest = CopyDagWithoutWords(p, w.accumulator, 2);
    return Simplify(new3(DagTypeBits(SUM), rest, a), w.mode, state);
  }
  if (w.recheck || (a != nullptr && IsMinusInfinity(a))) return Simplify(p, w.mode, state);
  if (a != nullptr) {
    if (w.accumulator != 1) {
      memmove(p + 3, p + 1, (w.accumulator - 1) * sizeof(Word));
      w.accumulator = 1;
    }
    // Arithmetic leaves its numbers unshared; the product's first factor must
    // be the shared copy like every other operand.
    DagOp(p, 1) = Simplify(a, 1, state);
    DagOp(p, 2) = ImmediateInt(1);
  }
  Word contains = 0;
  for (Word i = 1; i < DagLength(p); i++) {
    DAG x = DagOp(p, i);
    if (!IsNode(x)) continue;
    if (!IsSimplified(x)) {
      if (i % 2 == 1) {
        // As for every node left out of the table: an operand that must be
        // copied before it is simplified makes its holder so too.
        p[0] |= x[0] & kCopyBeforeSimplifyBit;
        return p;
      }
      // An exponent computed here (a sum of exponents, a quotient) is a
      // number or a small expression; its shared copy takes its place.
      x = DagOp(p, i) = Simplify(x, 1, state);
      if (IsNode(x) && !IsSimplified(x)) return p;
    }
    if (i % 2 == 1) contains |= x[0] & kContainsMutableBit;
  }
  if (p[0] & kCopyBeforeSimplifyBit) return p;
  return EnterSharedCopy(p, kSimplifiedBit | contains, 0);
}

// ---------------------------------------------------------------------------
// The completion
// ---------------------------------------------------------------------------

static bool IsSettledExponentWord(DAG e) {
  const ProductNames &names = GetProductNames();
  return IsRealNumber(e) || e == names.infinity || e == names.undefined || IsMinusInfinity(e);
}

DAG product::CompleteProduct(ProductWork &w) {
  _ThreadLocalData *state = w.state;
  if (w.infinitySeen) {
    if (DAG r = SettleInfinities(w)) return r;
  }
  ComplexFactorNotes notes = GatherComplexFactors(w);
  if (w.accumulator != 0 && (notes.infiniteBase || notes.imaginaryInfinity))
    DirectComplexInfinity(w, notes.imaginaryInfinity);
  if (notes.reciprocal != 0) DivideByReciprocal(w, notes.reciprocal);
  if (w.accumulator != 0 && IsZeroNumber(Accumulator(w))) {
    if (DAG r = SettleZeroProduct(w)) return r;
  }
  DAG p = w.node;
  for (Word i = 1; i + 1 < DagLength(p); i += 2) {
    if (DagOp(p, i) == ImmediateInt(-1) && IsOneHalf(DagOp(p, i + 1))) {
      DagOp(p, i) = ImaginaryUnit;
      DagOp(p, i + 1) = ImmediateInt(1);
      return Simplify(p, w.mode, state);
    }
  }
  if (w.complexSeen) {
    // Only zeros whose exponent the factor pass settles: another exponent would
    // come back here unchanged, for ever.
    for (Word i = 1; i + 1 < DagLength(p); i += 2)
      if (i != w.accumulator && IsZeroNumber(DagOp(p, i)) && IsSettledExponentWord(DagOp(p, i + 1)))
        return Simplify(p, w.mode, state);
  }
  if (w.deferredPi != 0 && w.accumulator != 0 && IsFloatLike(Accumulator(w)) && !state->InsideEvalfArguments) {
    DAG pi = GetProductNames().pi, value = EvalFloat(pi);
    if (value != pi) {
      for (Word i = w.deferredPi; i + 1 < DagLength(p); i += 2)
        if (DagOp(p, i) == pi) DagOp(p, i) = value;
      return Simplify(p, w.mode, state);
    }
  }
  DAG merged = DagLength(p) >= kSortedProductWords ? MergeSortedBases(w) : MergePairwise(w);
  if (merged != nullptr) return merged;
  return FinishProduct(w);
}
