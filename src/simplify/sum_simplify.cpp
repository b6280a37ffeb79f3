// Sum simplification: a fresh SUM of (term, coefficient) pairs is brought in
// place to its canonical form (numbers folded, nested sums spliced, equal terms
// merged) and entered in the table; FlattenNested and ScaleList serve products too.
#include <atomic>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "poly/poly.h"
#include "simplify/sum_power_internal.h"
#include "sort/sort.h"
#include "store/shared_copy.h"

using namespace sumpower;

static const char kMsgInvalidTermsInSum[] = "invalid terms in sum: %1";

// Up to this many words equal terms are found by a quadratic scan that keeps
// the input order; longer sums are sorted by term address (n log n).
constexpr Word kPairwiseMergeMaxWords = 50;
// Up to this many words complex multiples are compared pair by pair; longer
// sums go through a hash table of their rests.
constexpr Word kPairwiseComplexMaxWords = 32;
// The rest table starts this small and doubles while smaller than the pairs.
constexpr Word kComplexTableMinBuckets = 16;
// The numeric kinds of the accumulator, only ever raised.
constexpr int kKindExact = 2, kKindSoftwareFloat = 4, kKindHardwareFloat = 5;
// Sums are packed into POLYs only once every structural walker reads POLYs
// as the sums they stand for.
constexpr bool kPackSumsIntoPolys = false;

int FloatPiOption = 1;

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

static const char *const kSumPowerNameText[kSumPowerNameCount] = {
    "Pi", "FAIL", "INTERVAL", "+", "*", "-", "^", "bdd_undefined",
};
static DAG SumPowerNames[kSumPowerNameCount];
KOVRA_STATIC_ROOT(SumPowerNames);

DAG sumpower::SumPowerName(SumPowerNameId id) { return StaticNames(SumPowerNames, kSumPowerNameText)[id]; }

static inline DAG One() { return ImmediateInt(1); }
static inline DAG Zero() { return ImmediateInt(0); }
static inline Word PairCount(DAG node) { return (DagLength(node) - 1) / 2; }

// A name bound to something other than itself while the scope is set.
static DAG BoundOperator(SumPowerNameId id, _ThreadLocalData *state) {
  DAG name = SumPowerName(id);
  DAG f = MapBoundName(name, state);
  return (f != nullptr && f != name) ? f : nullptr;
}

static bool IsPositiveInteger(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) > 0;
  return IsType(x, INTPOS);
}

static bool IsFiniteFloat(DAG x) {
  if (IsType(x, FLOAT)) return DagOp(x, 2) != InfinityName() && DagOp(x, 2) != UndefinedName();
  return IsType(x, HFLOAT) && std::isfinite(HFloatDouble(x));
}

static bool IsIntervalCall(DAG t) {
  return IsType(t, FUNCTION) && DagOp(t, 1) == SumPowerName(kSpNameINTERVAL);
}

// A product whose first factor is a COMPLEX number with exponent 1.
static bool IsComplexMultiple(DAG t) {
  return IsType(t, PROD) && DagLength(t) >= 3 && IsType(DagOp(t, 1), COMPLEX) && DagOp(t, 2) == One();
}

// The one-factor product Pi^e.
static bool IsPiPower(DAG t) {
  return IsType(t, PROD) && DagLength(t) == 3 && DagOp(t, 1) == SumPowerName(kSpNamePi);
}

static bool InsideProcedureBody(_ThreadLocalData *state) {
  return state->ProcedureContext != nullptr && !state->InsideSet;
}

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------

DAG ScaleList(DAG list, DAG coefficient, Word mode, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(list);
  DAG elements = ShallowCopyDag(DagOp(list, 1));
  for (Word i = 1; i < DagLength(elements); i++) {
    DAG x = DagOp(elements, i);
    DAG scaled = IsRealNumber(x) ? new3(DagTypeBits(SUM), x, coefficient)
                                 : new5(DagTypeBits(PROD), x, One(), coefficient, One());
    DagOp(elements, i) = Simplify(scaled, mode, state);
  }
  DagOp(copy, 1) = elements;
  return Simplify(copy, mode, state);
}

static bool IsSpliceable(DAG operand, DAG multiplier, DagTypeId type) {
  if (!IsType(operand, type) || DagLength(operand) < 3) return false;
  return type == SUM || IsIntegerValue(multiplier);
}

DAG FlattenNested(DAG node, DagTypeId type, Word start, Word mode, _ThreadLocalData *state) {
  Word length = DagLength(node);
  Word extra = 0;
  bool any = false;
  for (Word i = start; i + 1 < length; i += 2) {
    DAG t = DagOp(node, i);
    if (!IsSpliceable(t, DagOp(node, i + 1), type)) continue;
    // An operand that the sort builtin reordered in place is spliced in its
    // canonical order, so that the result does not depend on the sort.
    if (t[0] & kSideTableBit) DagOp(node, i) = t = ReorderedOriginal(t, state);
    extra += DagLength(t) - 3;
    any = true;
  }
  if (!any) return node;
  if (extra > 0) node = GrowDag(node, extra);
  // Filled from the last pair backwards: every pair is read before the words
  // it occupied can be overwritten, since the write position never falls
  // below the read position.
  Word dst = length + extra - 2;
  for (Word src = length - 2; src >= start; src -= 2) {
    DAG t = DagOp(node, src), c = DagOp(node, src + 1);
    if (IsSpliceable(t, c, type)) {
      for (Word k = DagLength(t) - 2; k >= 1; k -= 2) {
        DAG inner = DagOp(t, k + 1);
        if (c != One()) inner = Simplify(MultiplyNumbers(inner, c, state), mode, state);
        DagOp(node, dst) = DagOp(t, k);
        DagOp(node, dst + 1) = inner;
        dst -= 2;
        if (k < 3) break;
      }
    } else {
      DagOp(node, dst) = t;
      DagOp(node, dst + 1) = c;
      dst -= 2;
    }
    if (src < start + 2) break;
  }
  return node;
}

// ---------------------------------------------------------------------------
// Operator bindings (only while the simplifier scope is set)
// ---------------------------------------------------------------------------

// The rebound result, or null to go on with the ordinary rules.
static DAG ApplySumBindings(DAG sum, Word mode, _ThreadLocalData *state) {
  Word pairs = PairCount(sum);
  if (pairs == 0) return nullptr;
  if (pairs == 1) {
    DAG t = DagOp(sum, 1), c = DagOp(sum, 2);
    if (c == One()) return nullptr;
    if (c == ImmediateInt(-1) && !IsPositiveInteger(t) && !IsFiniteFloat(t)) {
      if (DAG f = BoundOperator(kSpNameMinus, state)) return Simplify(CallOf1(f, t), mode, state);
    }
    if (DAG f = BoundOperator(kSpNameTimes, state)) {
      DAG call = c == ImmediateInt(-1) ? CallOf2(f, c, t) : CallOf2(f, t, c);
      return Simplify(call, mode, state);
    }
    return nullptr;
  }
  if (DAG f = BoundOperator(kSpNamePlus, state)) {
    auto summand = [&](Word i) -> DAG {
      DAG t = DagOp(sum, i), c = DagOp(sum, i + 1);
      return c == One() ? t : new3(DagTypeBits(SUM), t, c);
    };
    if (IsType(f, MEMBER) && (f[0] & HeaderBit(41))) {
      DAG args = newl2(pairs + 1, DagTypeBits(EXPSEQ));
      for (Word k = 0; k < pairs; k++) DagOp(args, k + 1) = summand(2 * k + 1);
      return Simplify(newFUNCTION(f, args), mode, state);
    }
    DAG fold = summand(1);
    for (Word k = 1; k < pairs; k++) fold = CallOf2(f, fold, summand(2 * k + 1));
    return Simplify(fold, mode, state);
  }
  if (DAG f = BoundOperator(kSpNameMinus, state)) {
    bool any = false;
    for (Word i = 1; i < DagLength(sum); i += 2) {
      if (DagOp(sum, i + 1) != ImmediateInt(-1)) continue;
      DagOp(sum, i) = CallOf1(f, DagOp(sum, i));
      DagOp(sum, i + 1) = One();
      any = true;
    }
    if (any) return Simplify(sum, mode, state);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The main pass
// ---------------------------------------------------------------------------

namespace {
struct SumPass {
  Word acc = 0;         // position of the accumulator's term; 0 while there is none
  int kind = kKindExact;
  int zeroSign = 0;
  Word deferredPi = 0;  // position of the first Pi left exact under floatPi
  bool allReal = true, polyCandidate = false, hasPoly = false, hasProd = false;
  bool resimplify = false, unwrapped = false, hashable = true, zeroDropped = false;
};
}  // namespace

static bool IsInvalidTermType(DagTypeId t) {
  if (t == 0) return true;  // no type
  switch (t) {
    case ZPPOLY: case AND: case NOT: case OR: case XOR: case IMPLIES:
    case RANGE: case READ: case SAVE: case STATSEQ: case STOP: case ERROR:
      return true;
    default:
      return t >= RETURN;
  }
}

static void RaiseKind(SumPass &p, DAG v) {
  if (IsType(v, HFLOAT)) p.kind = kKindHardwareFloat;
  else if (IsType(v, FLOAT) && p.kind < kKindSoftwareFloat) p.kind = kKindSoftwareFloat;
}

// Step 5: whether the accumulator is a signed float zero, so that a sum that
// cancels completely ends with the right zero.
static void UpdateZeroSign(SumPass &p, DAG accumulator, DAG v, _ThreadLocalData *state) {
  if (p.zeroSign == 0) {
    p.zeroSign = SignedZeroKind(accumulator);
  } else if (IsZeroValue(accumulator)) {
    p.zeroSign += SignedZeroKind(v);
    if (p.zeroSign == 0) p.zeroSign = RoundingIsMinusInfinity(state) ? -1 : 1;
  } else {
    p.zeroSign = 0;
  }
}

// The value of an `infinity` or `undefined` term under its coefficient.
static DAG InfiniteTermValue(DAG t, DAG c) {
  bool infinity = t == InfinityName();
  if (!IsFloat(c)) {
    if (!infinity) return UndefinedName();
    return IsNegativeNumber(c) ? NegativeInfinity : InfinityName();
  }
  if (IsFloatUndefined(c) || IsHFloatNaN(c)) return c;
  bool hardware = IsType(c, HFLOAT);
  if (!infinity) return hardware ? HardFloatNaN : SoftFloatUndefined;
  if (!IsFloatZero(c)) {
    if (IsNegativeNumber(c)) return hardware ? HardFloatNegInfinity : SoftFloatNegInfinity;
    return hardware ? HardFloatInfinity : SoftFloatInfinity;
  }
  return SignalNumericEvent(kNumericInvalidOperation, SumPowerName(kSpNameTimes), c, InfinityName(),
                            hardware ? HardFloatNaN : SoftFloatUndefined, 0);
}

// The shared -infinity; while that node itself is being made at start-up the
// sum becomes it.
static DAG MinusInfinityResult(DAG sum) {
  if (NegativeInfinity != nullptr) return NegativeInfinity;
  return EnterSharedCopy(sum, kSimplifiedBit, 0);
}

// Float contagion between the real accumulator and a purely imaginary part.
static DAG JoinRealAndImaginary(DAG re, DAG im, Word mode, _ThreadLocalData *state) {
  bool hardware = UseHardwareFloatsInEffect(state);
  if (IsFloat(re) && !IsFloat(im)) {
    if (!(hardware && IsType(re, HFLOAT))) im = EvalFloat(im);
  } else if (IsFloat(im) && !IsFloat(re)) {
    if (!(hardware && IsType(im, HFLOAT))) re = EvalFloat(re);
  }
  return Simplify(new3(DagTypeBits(COMPLEX), re, im), mode, state);
}

static DAG AddComplexToAccumulator(DAG a, DAG v, Word mode, _ThreadLocalData *state) {
  if ((IsType(a, COMPLEX) || !IsRealNumber(a)) && !IsInfinityOrUndefinedName(a))
    return AddNumbers(a, v, state);
  if (!IsType(v, COMPLEX)) return AddNumbers(a, v, state);
  if (DagLength(v) >= 3) return AddNumbers(v, a, state);
  if (IsImmediate(a) && IsZeroWord(a)) return v;
  return JoinRealAndImaginary(a, DagOp(v, 1), mode, state);
}

// A copy of a simplified POLY with every coefficient divided by d, or null
// when one does not divide exactly.
static DAG DividePolyCoefficients(DAG poly, DAG d, _ThreadLocalData *state) {
  DAG copy = ShallowCopyDag(poly);
  Word length = DagLength(copy);
  for (Word i = 3; i < length; i += 2) {
    DAG remainder = nullptr;
    DAG q = IntegerQuoRem(DagOp(copy, i), d, &remainder);
    if (remainder != nullptr && !(IsImmediate(remainder) && IsZeroWord(remainder))) {
      dispose(copy, length, state);
      return nullptr;
    }
    DagOp(copy, i) = q;
  }
  return copy;
}

// Step 7, deferred Pi: the exact Pi terms standing before a float accumulator
// become floats; the new pass converts those after it.
static void ConvertDeferredPi(DAG sum, const SumPass &p, Word mode, _ThreadLocalData *state) {
  DAG pi = SumPowerName(kSpNamePi);
  DAG piFloat = EvalFloat(pi);
  for (Word i = p.deferredPi; i < p.acc; i += 2) {
    DAG t = DagOp(sum, i);
    if (t == pi) {
      DagOp(sum, i) = piFloat;
    } else if (IsPiPower(t)) {
      DAG copy = ShallowCopyDag(t);
      DagOp(copy, 1) = piFloat;
      DagOp(sum, i) = Simplify(copy, mode, state);
    }
  }
}

// ---------------------------------------------------------------------------
// Complex multiples
// ---------------------------------------------------------------------------

// The complex multiple without its complex factor, simplified.
static DAG RestOfComplexMultiple(DAG t, _ThreadLocalData *state) {
  if (DagLength(t) <= 3) return One();
  return Simplify(CopyDagWithoutWords(t, 1, 2), 1, state);
}

// The zero a combined-away coefficient becomes, of the coefficient's kind.
static DAG ZeroLike(DAG c) {
  if (IsType(c, FLOAT)) return c == SoftFloatNegZero ? SoftFloatNegZero : SoftFloatZero;
  if (IsType(c, HFLOAT)) return c == HardFloatNegZero ? HardFloatNegZero : HardFloatZero;
  return Zero();
}

static bool CombineComplexMultiplesPairwise(DAG sum, _ThreadLocalData *state) {
  Word length = DagLength(sum);
  DAG rests[kPairwiseComplexMaxWords / 2 + 1] = {};
  for (Word i = 1; i < length; i += 2)
    if (IsComplexMultiple(DagOp(sum, i)) && !IsZeroValue(DagOp(sum, i + 1)))
      rests[i / 2] = RestOfComplexMultiple(DagOp(sum, i), state);
  bool combined = false;
  for (Word i = 1; i < length; i += 2) {
    DAG rest = rests[i / 2];
    if (rest == nullptr) continue;
    DAG t = DagOp(sum, i);
    DAG factor = DagOp(t, 1);
    bool any = false;
    for (Word j = i + 2; j < length; j += 2) {
      if (rests[j / 2] != rest) continue;
      factor = AddComplexFloats(factor, DagOp(DagOp(sum, j), 1), state);
      DagOp(sum, j) = Zero();
      DagOp(sum, j + 1) = ZeroLike(DagOp(sum, j + 1));
      rests[j / 2] = nullptr;
      any = true;
    }
    if (!any) continue;
    combined = true;
    factor = Simplify(factor, 1, state);
    if (IsZeroValue(factor)) {
      DagOp(sum, i) = factor;
    } else {
      DAG copy = ShallowCopyDag(t);
      DagOp(copy, 1) = factor;
      DagOp(sum, i) = Simplify(copy, 1, state);
    }
  }
  return combined;
}

bool CombineComplexMultiples(DAG sum, Word length, _ThreadLocalData *state) {
  Word pairs = (length - 1) / 2;
  Word buckets = kComplexTableMinBuckets;
  while (buckets < pairs) buckets *= 2;
  DAG table = nullptr;
  bool combined = false;
  for (Word i = 1; i < length; i += 2) {
    DAG t = DagOp(sum, i);
    if (!IsComplexMultiple(t) || IsZeroValue(DagOp(sum, i + 1))) continue;
    if (table == nullptr) {
      table = newhashtab(buckets);
      table[0] |= kRawKeysBit;  // rests are compared by address
    }
    DAG rest = RestOfComplexMultiple(t, state);
    Word *entry = TableSearch(table, (Word)rest);
    if (!Found(entry)) {
      TableInsert(table, (Word)rest, (Word)t);
      DagOp(sum, i) = Zero();
      continue;
    }
    DAG entered = (DAG)entry[1];
    DAG copy = ShallowCopyDag(t);
    DagOp(copy, 1) = AddComplexFloats(DagOp(t, 1), DagOp(entered, 1), state);
    DAG r = Simplify(copy, 1, state);
    combined = true;
    if (IsZeroValue(r)) {
      TableDelete(table, (Word)rest);
      DagOp(sum, i) = Zero();
    } else if (IsComplexMultiple(r)) {
      TableReplace(table, (Word)rest, (Word)r);
      DagOp(sum, i) = Zero();
    } else {
      TableDelete(table, (Word)rest);
      DagOp(sum, i) = r;
    }
  }
  if (table == nullptr) return false;
  // The remaining multiples go back into the emptied slots, in table order.
  TableIterator it;
  Word slot = 1;
  if (StartTableIteration(table, &it)) {
    for (Word *pair = TableIterCurrent(&it); pair != nullptr; pair = TableIterNext(&it)) {
      while (slot < length && !(DagOp(sum, slot) == Zero() && DagOp(sum, slot + 1) == One())) slot += 2;
      if (slot >= length) break;
      DagOp(sum, slot) = (DAG)pair[1];
      slot += 2;
    }
  }
  return combined;
}

// ---------------------------------------------------------------------------
// Merging equal terms
// ---------------------------------------------------------------------------

static DAG MergeEqualTermsPairwise(DAG sum, Word mode, SumPass &p, _ThreadLocalData *state) {
  Word length = DagLength(sum);
  Word w = 1;
  for (Word i = 1; i < length; i += 2) {
    DAG t = DagOp(sum, i), c = DagOp(sum, i + 1);
    if (!IsZeroValue(c) && !IsIntervalCall(t)) {
      for (Word j = length - 2; j > i; j -= 2) {
        if (DagOp(sum, j) != t) continue;
        DAG merged = AddNumbers(DagOp(sum, j + 1), c, state);
        if ((mode == 1 && !IsType(t, SET)) || !(IsImmediate(merged) && IsZeroWord(merged))) {
          c = merged;
          DagOp(sum, j) = Zero();
          DagOp(sum, j + 1) = Zero();
        } else {
          p.zeroDropped = true;
        }
      }
    }
    c = Simplify(c, mode, state);
    if (IsImmediate(c) && IsZeroWord(c)) {
      if (!IsType(t, LIST)) continue;
      t = ScaleList(t, Zero(), mode, state);
      c = One();
    } else if (IsFloat(c) && IsFloatZero(c)) {
      if (!IsType(t, LIST)) t = Zero();
      p.resimplify = true;
    }
    DagOp(sum, w) = t;
    DagOp(sum, w + 1) = c;
    w += 2;
  }
  return ShrinkDag(sum, length, w);
}

static DAG MergeEqualTermsSorted(DAG sum, Word mode, SumPass &p, _ThreadLocalData *state) {
  Word length = DagLength(sum);
  SortDagArray((int64_t)PairCount(sum), sum + 1, sum + 1, 2, 0, nullptr, 0, 0, nullptr, nullptr);
  Word w = 1;
  for (Word i = 1; i < length;) {
    DAG t = DagOp(sum, i);
    DAG s = DagOp(sum, i + 1);
    Word end = i + 2;
    for (; end < length && DagOp(sum, end) == t; end += 2) s = AddNumbers(s, DagOp(sum, end + 1), state);
    s = Simplify(s, mode, state);
    if ((mode == 1 && !IsType(t, SET)) || !(IsImmediate(s) && IsZeroWord(s))) {
      if (IsZeroValue(s)) {
        if (IsType(t, LIST)) {
          DagOp(sum, w) = ScaleList(t, s, mode, state);
          DagOp(sum, w + 1) = One();
          w += 2;
        }
      } else {
        DagOp(sum, w) = t;
        DagOp(sum, w + 1) = s;
        w += 2;
      }
    } else if (IsZeroValue(t)) {
      p.zeroDropped = true;
    } else {
      // A cancellation kept (mode 0 or a SET term): the run stays as it was,
      // and a kept cancellation of two or more pairs leaves the sum unshared.
      if (end - i > 2) p.zeroDropped = true;
      for (Word k = i; k < end; k++) DagOp(sum, w++) = DagOp(sum, k);
    }
    i = end;
  }
  return ShrinkDag(sum, length, w);
}

// ---------------------------------------------------------------------------
// Finishing
// ---------------------------------------------------------------------------

// Step 11.6: sequences and lists scaled and added element by element. Answers
// false when a LIST term in mode 0 leaves the sum as it is.
static bool AddSequenceAndListTerms(DAG &sum, Word mode, _ThreadLocalData *state) {
  bool hasList = false, hasSequence = false;
  for (Word i = 1; i < DagLength(sum); i += 2) {
    DAG t = DagOp(sum, i), c = DagOp(sum, i + 1);
    if (IsType(t, EXPSEQ)) {
      hasSequence = true;
      if (c != One()) DagOp(sum, i) = ScaleSequence(t, c, mode, state);
    } else if (IsType(t, LIST)) {
      hasList = true;
      if (c != One()) DagOp(sum, i) = ScaleList(t, c, mode, state);
    } else {
      continue;
    }
    DagOp(sum, i + 1) = One();
  }
  auto absorb = [&](DagTypeId type) {
    for (Word i = 1; i < DagLength(sum); i += 2) {
      if (!IsType(DagOp(sum, i), type)) continue;
      for (Word j = i + 2; j < DagLength(sum);) {
        if (!IsType(DagOp(sum, j), type)) {
          j += 2;
          continue;
        }
        DagOp(sum, i) = type == EXPSEQ ? AddSequences(DagOp(sum, i), DagOp(sum, j), mode, state)
                                       : AddLists(DagOp(sum, i), DagOp(sum, j), mode, state);
        sum = DeleteDagWords(sum, j, 2);
        if (!IsType(DagOp(sum, i), type)) break;
      }
    }
  };
  if (hasSequence) absorb(EXPSEQ);
  if (hasList && mode == 0) return false;
  if (hasList) absorb(LIST);
  return true;
}

static DAG EnterSum(DAG sum) {
  bool mutableInside = false;
  for (Word i = 1; i < DagLength(sum); i += 2) {
    DAG t = DagOp(sum, i);
    if (IsNode(t) && (t[0] & kContainsMutableBit)) mutableInside = true;
  }
  return EnterSharedCopy(sum, kSimplifiedBit | (mutableInside ? kContainsMutableBit : 0), 0);
}

// ---------------------------------------------------------------------------
// SimplifySum
// ---------------------------------------------------------------------------

DAG SimplifySum(DAG sum, Word mode, _ThreadLocalData *state) {
  // 1. The terms (not the coefficients).
  for (Word i = 1; i < DagLength(sum); i += 2) DagOp(sum, i) = Simplify(DagOp(sum, i), mode, state);

  // 2. Rebound operators.
  if (state->SimplifierScope) {
    if (DAG rebound = ApplySumBindings(sum, mode, state)) return rebound;
  }

  // 3-4. The main pass, compacting in place.
  SumPass p;
  p.polyCandidate = DagLength(sum) >= 3;
  DAG const pi = SumPowerName(kSpNamePi);
  const bool floatPi = FloatPiOption != 0 && !state->InsideEvalfArguments;
  Word w = 1;
  for (Word r = 1; r < DagLength(sum);) {
    DAG t = DagOp(sum, r), c = DagOp(sum, r + 1);
    bool write = true;
    bool again = false;  // the pair is visited again in its new form
    DagTypeId type = TypeOf(t);
    if (IsInvalidTermType(type))
      KernelException(DagLength(sum) == 3 ? kInvalidTermsInProduct : kMsgInvalidTermsInSum, t);
    switch (type) {
      case INTNEG: case INTPOS: case RATIONAL: case FLOAT: case HFLOAT: {
        if ((type == FLOAT || type == HFLOAT) && InsideProcedureBody(state)) {
          // Floats inside a procedure body are combined when it runs.
          p.hashable = false;
          break;
        }
        if (type != INTNEG && type != INTPOS) p.polyCandidate = false;
        if (!IsRealNumber(c)) p.allReal = false;
        DAG v = MultiplyNumbers(t, c, state);
        RaiseKind(p, v);
        DAG accumulator;
        if (p.acc == 0) {
          p.acc = w;
          t = accumulator = v;
          c = One();
        } else {
          accumulator = AddNumbers(DagOp(sum, p.acc), v, state);
          if (!IsRealNumber(accumulator)) p.allReal = false;
          DagOp(sum, p.acc) = accumulator;
          write = false;
        }
        UpdateZeroSign(p, accumulator, v, state);
        break;
      }
      case COMPLEX: {
        DAG v = MultiplyNumbers(t, c, state);
        p.allReal = p.polyCandidate = false;
        if (p.acc == 0) {
          p.acc = w;
          t = v;
          c = One();
        } else {
          DagOp(sum, p.acc) = AddComplexToAccumulator(DagOp(sum, p.acc), v, mode, state);
          write = false;
        }
        break;
      }
      case NAME: {
        if (t == SumPowerName(kSpNameFAIL)) return t;
        if (t == InfinityName() || t == UndefinedName()) {
          p.allReal = p.polyCandidate = false;
          if (t == InfinityName() && c == ImmediateInt(-1) && DagLength(sum) == 3) return MinusInfinityResult(sum);
          DAG v = InfiniteTermValue(t, c);
          RaiseKind(p, v);
          if (p.acc == 0) {
            p.acc = w;
            t = v;
            c = One();
          } else {
            DagOp(sum, p.acc) = AddNumbers(DagOp(sum, p.acc), v, state);
            write = false;
          }
          break;
        }
        p.allReal = false;
        if (t == pi) {
          if (InsideProcedureBody(state)) {
            // Pi meets the floats when the body runs: the sum is simplified
            // again then, so it stays out of the table.
            sum[0] |= kCopyBeforeSimplifyBit;
            p.hashable = false;
          } else if (floatPi) {
            DAG piFloat = nullptr;
            if ((IsFloatLike(c) || (p.acc != 0 && IsFloatLike(DagOp(sum, p.acc)))) &&
                IsRealNumber(piFloat = EvalFloat(pi))) {
              DagOp(sum, r) = piFloat;
              again = true;
            } else if (p.deferredPi == 0) {
              p.deferredPi = w;
            }
          }
        }
        break;
      }
      case PROD: {
        p.hasProd = true;
        p.allReal = false;
        bool examine = p.polyCandidate && IsIntegerValue(c) && IsSimplified(t);
        if (!examine) p.polyCandidate = false;
        bool special = false;
        for (Word i = 1; i < DagLength(t); i += 2) {
          DAG b = DagOp(t, i);
          bool infinite = IsInfinite(b) || IsUndefinedValue(b);
          if (infinite) special = true;
          if (examine && (infinite || !(IsType(b, NAME) || IsType(b, TABLEREF)))) {
            p.polyCandidate = false;
            examine = false;
          }
        }
        if (special) c = IsNegativeNumber(c) ? ImmediateInt(-1) : One();
        if (IsPiPower(t)) {
          if (InsideProcedureBody(state)) {
            // Pi meets the floats when the body runs: the sum is simplified
            // again then, so it stays out of the table.
            sum[0] |= kCopyBeforeSimplifyBit;
            p.hashable = false;
          } else if (floatPi) {
            DAG piFloat = nullptr;
            if ((IsFloatLike(c) || IsFloatLike(DagOp(t, 2)) ||
                 (p.acc != 0 && IsFloatLike(DagOp(sum, p.acc)))) &&
                IsRealNumber(piFloat = EvalFloat(pi))) {
              DAG copy = ShallowCopyDag(t);
              DagOp(copy, 1) = piFloat;
              DagOp(sum, r) = Simplify(copy, mode, state);
              DagOp(sum, r + 1) = c;
              again = true;
            } else if (p.deferredPi == 0) {
              p.deferredPi = w;
            }
          }
        } else if (IsComplexMultiple(t) && c != One()) {
          DAG copy = ShallowCopyDag(t);
          DagOp(copy, 1) = MultiplyNumbers(DagOp(t, 1), c, state);
          t = Simplify(copy, mode, state);
          c = One();
          p.resimplify = true;
        }
        break;
      }
      case SUM: {
        if (DagLength(sum) == 3 && c == One()) return t;
        DAG spliced = FlattenNested(sum, SUM, r, mode, state);
        if (spliced != sum || !IsType(DagOp(spliced, r), SUM)) {
          sum = spliced;
          again = true;
        }
        break;
      }
      case POLY: {
        p.hasPoly = true;
        if (!p.polyCandidate) break;
        if (IsType(c, RATIONAL) && IsSimplified(t)) {
          if (DAG divided = DividePolyCoefficients(t, DagOp(c, 2), state)) {
            t = Simplify(divided, mode, state);
            c = DagOp(c, 1);
          } else {
            p.polyCandidate = false;
          }
        } else if (!IsIntegerValue(c)) {
          p.polyCandidate = false;
        }
        break;
      }
      case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN:
        t = Simplify(t, mode, state);
        p.allReal = p.polyCandidate = false;
        break;
      case EXPSEQ:
        if (DagLength(t) == 2) {
          t = DagOp(t, 1);
          p.unwrapped = true;
        }
        p.allReal = p.polyCandidate = false;
        break;
      default:
        p.allReal = p.polyCandidate = false;
        break;
    }
    if (again) continue;
    if (write) {
      DagOp(sum, w) = t;
      DagOp(sum, w + 1) = c;
      w += 2;
    }
    r += 2;
  }

  // 5 (end of the pass). The zero sign counts only for an all-real sum.
  int zeroSign = p.allReal ? (p.zeroSign < 0 ? -1 : p.zeroSign > 0 ? 1 : 0) : 0;

  // 6. Compaction.
  sum = ShrinkDag(sum, DagLength(sum), w);
  if (p.unwrapped) return Simplify(sum, mode, state);

  // 7. Numeric finishing.
  if (p.acc != 0) {
    DAG a = DagOp(sum, p.acc);
    if (p.deferredPi != 0 && IsFloatLike(a) && !state->InsideEvalfArguments &&
        IsRealNumber(EvalFloat(SumPowerName(kSpNamePi)))) {
      ConvertDeferredPi(sum, p, mode, state);
      return Simplify(sum, mode, state);
    }
    a = Simplify(a, mode, state);
    DagOp(sum, p.acc) = a;
    if (IsZeroValue(a) && !IsType(a, COMPLEX)) DagOp(sum, p.acc + 1) = Zero();
  }

  // 8. Packed polynomials.
  if (kPackSumsIntoPolys && p.polyCandidate && (p.hasPoly || PairCount(sum) >= 2) && (p.hasPoly || p.hasProd)) {
    if (mode != 0 && PairCount(sum) <= 2 && IsType(DagOp(sum, 1), POLY)) {
      DAG packed = nullptr;
      if (PairCount(sum) == 1) packed = MultiplyPolyByTerm(DagOp(sum, 1), DagOp(sum, 2));
      else if (IsType(DagOp(sum, 3), POLY))
        packed = AddPolys(DagOp(sum, 1), DagOp(sum, 2), DagOp(sum, 3), DagOp(sum, 4));
      if (packed != nullptr) return Simplify(packed, mode, state);
    }
    if (DAG packed = SumToPoly(sum)) return Simplify(packed, mode, state);
  }
  if (p.hasPoly) {
    for (Word i = 1; i < DagLength(sum); i += 2)
      if (IsType(DagOp(sum, i), POLY)) DagOp(sum, i) = ExpandPoly(DagOp(sum, i), 1);
    sum = FlattenNested(sum, SUM, 1, mode, state);
    return SimplifySum(sum, mode, state);
  }

  // 9. Complex multiples (only products can be).
  if (p.hasProd) {
    Word length = DagLength(sum);
    bool combined = length <= kPairwiseComplexMaxWords ? CombineComplexMultiplesPairwise(sum, state)
                                                        : CombineComplexMultiples(sum, length, state);
    if (combined) p.resimplify = true;
  }

  // 10. Equal terms.
  sum = DagLength(sum) <= kPairwiseMergeMaxWords ? MergeEqualTermsPairwise(sum, mode, p, state)
                                                 : MergeEqualTermsSorted(sum, mode, p, state);

  // 11. Finishing.
  if (p.zeroDropped && mode != 1) {
    sum[0] |= kCopyBeforeSimplifyBit;
    return sum;
  }
  if (p.resimplify) return Simplify(sum, mode, state);
  if (DagLength(sum) == 1) {
    if (p.kind == kKindExact && zeroSign == 0) return Zero();
    if (p.kind == kKindHardwareFloat) return zeroSign < 0 ? HardFloatNegZero : HardFloatZero;
    return zeroSign < 0 ? SoftFloatNegZero : SoftFloatZero;
  }
  {
    bool nonNumber = false, extended = false;
    for (Word i = 1; i < DagLength(sum); i += 2) {
      DAG t = DagOp(sum, i);
      if (IsInfinityOrUndefinedName(t)) extended = true;
      else if (!IsRealNumber(t) && !IsType(t, COMPLEX)) nonNumber = true;
    }
    if (nonNumber && !extended) {
      bool changed = false;
      for (Word i = 1; i < DagLength(sum); i += 2) {
        DAG t = DagOp(sum, i);
        if (IsType(t, COMPLEX) && IsZeroValue(t)) {
          DagOp(sum, i) = Zero();
          changed = true;
        }
      }
      if (changed) return Simplify(sum, mode, state);
    }
  }
  if (DagLength(sum) == 3 && DagOp(sum, 2) == One()) return DagOp(sum, 1);
  if (!AddSequenceAndListTerms(sum, mode, state)) return sum;
  if (DagLength(sum) == 3 && DagOp(sum, 2) == One()) return DagOp(sum, 1);
  if (!p.hashable) return sum;
  for (Word i = 1; i < DagLength(sum); i += 2) {
    DAG t = DagOp(sum, i);
    if (IsNode(t) && !IsSimplified(t)) return sum;
  }
  if (kPackSumsIntoPolys && p.hasProd && PairCount(sum) >= 2) {
    if (DAG packed = SumToPoly(sum)) return Simplify(packed, mode, state);
  }
  return EnterSum(sum);
}
