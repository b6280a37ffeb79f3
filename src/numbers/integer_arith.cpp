// Exact integer arithmetic on IntegerDag words: sums, products, powers by a
// machine exponent, truncated and exact division, gcd and cancellation,
// residues, and scaling by powers of ten with the current rounding.
#include <cmath>
#include <cstring>

#include "eval/errors.h"
#include "eval/eval.h"
#include "numbers/numbers.h"
#include "store/heap.h"

// Exponent bounds of PowerIntegerByWord beyond which the result cannot be
// represented (the overflow event instead of an attempt).
constexpr int64_t kMaxPowerExponent = 128408152685LL;
constexpr int64_t kMaxPowerDigitsOverNine = 4294967294LL;
// Limbs per decimal digit of a power (log2(10) / 64), for the scratch nodes.
constexpr double kLimbsPerDecimalDigit = 0.05190512648;
// Base-32 digits per decimal digit (log2(10) / 5), for the shift estimate.
constexpr double kBase32DigitsPerDecimalDigit = 0.6643856189774725;
constexpr int64_t kMaxNodeWords = 4294967295LL;
// Extra words of a power's scratch nodes beyond the decimal estimate: GMP asks
// for one limb more than a product can need, and the estimate rounds.
constexpr Word kPowerScratchSpare = 8;
// The largest power (in limbs) made by one GMP call: some milliseconds of work.
constexpr int64_t kLargestPowerInOneCall = int64_t(1) << 15;
static const char kOperationShift[] = "shift";

// ---------------------------------------------------------------------------
// Result nodes
// ---------------------------------------------------------------------------

static inline uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }
// Limbs of a normalised integer (an immediate counts as one).
static inline Word LimbsOf(DAG x) { return IsImmediate(x) ? 1 : IntegerNodeLimbs(x); }
static inline bool IsNegativeInteger(DAG x) {
  return IsImmediate(x) ? ImmediateValue(x) < 0 : IntegerNodeSize(x) < 0;
}
// The signed magnitude of an integer of at most one limb.
static inline uint64_t SmallMagnitude(DAG x) {
  return IsImmediate(x) ? Magnitude(ImmediateValue(x)) : IntegerNodeSize(x) == 0 ? 0 : x[3];
}

static inline void TypeBySign(DAG x) {
  x[0] = (x[0] & ~kTypeMask) | DagTypeBits(IntegerNodeSize(x) >= 0 ? INTPOS : INTNEG);
}

static inline void DisposeOwn(DAG x, _ThreadLocalData *state) {
  if (IsNode(x)) dispose(x, DagLength(x), state);
}

// The node a result of up to n limbs is written into: GMP must find room for
// its largest possible result there, or it would reallocate the node's limbs
// as if they were a block of its own. A holder that is an operand keeps its value.
static inline DAG ResultNode(DAG holder, Word n, DAG a, DAG b) {
  if (holder == nullptr) return newGMPInteger(n, INTPOS);
  if (holder == a || holder == b)
    SetIntegerLimbCount(holder, n);
  else
    InitIntegerHeader(holder, n, INTPOS);
  return holder;
}

// A result GMP wrote into a node made here: immediate when it fits (the node
// is given back), else the node shortened to its limbs.
DAG FinishOwnNode(DAG x, _ThreadLocalData *state) {
  TypeBySign(x);
  DAG v = NormalizeInteger(x);
  if (v != x) {
    dispose(x, DagLength(x), state);
  } else {
    Word n = IntegerNodeLimbs(x), length = DagLength(x);
    if (length > n + 3) {
      ShrinkDag(x, length, n + 3);
      x[1] = (x[1] & ~kLengthMask) | n;
    }
  }
  AfterGmpCall(state);
  return v;
}

// A result written into a caller's holder: immediate when it fits (the holder
// stays the caller's), else the holder.
static DAG FinishHolder(DAG x, _ThreadLocalData *state) {
  TypeBySign(x);
  AfterGmpCall(state);
  return NormalizeInteger(x);
}

static inline DAG Finish(DAG x, DAG holder, _ThreadLocalData *state) {
  return x == holder ? FinishHolder(x, state) : FinishOwnNode(x, state);
}

// A magnitude of up to two limbs with a sign, immediate when it fits.
static DAG WideIntegerInto(unsigned __int128 m, bool negative, DAG holder) {
  if (m <= (unsigned __int128)kMaxImmediate) return ImmediateInt(negative ? -(int64_t)m : (int64_t)m);
  Word n = (m >> 64) != 0 ? 2 : 1;
  DAG x = holder;
  if (x == nullptr)
    x = newGMPInteger(n, negative ? INTNEG : INTPOS);
  else
    InitIntegerHeader(x, n, negative ? INTNEG : INTPOS);
  x[3] = (Word)m;
  if (n == 2) x[4] = (Word)(m >> 64);
  int32_t size = negative ? -(int32_t)n : (int32_t)n;
  x[1] = (Word)(uint32_t)n | ((Word)(uint32_t)size << 32);
  return x;
}

DAG NewIntegerOfMagnitude(unsigned __int128 magnitude, bool negative) {
  return WideIntegerInto(magnitude, negative, nullptr);
}

// The other operand of a trivial sum or product, copied into the holder when
// one is given.
static inline DAG OperandInto(DAG x, DAG holder) {
  if (holder == nullptr || IsImmediate(x) || holder == x) return x;
  return CopyIntegerIntoDag(holder, x);
}

// ---------------------------------------------------------------------------
// Sum and product
// ---------------------------------------------------------------------------

// Of two integers, not both immediate and not both of more than one limb: the
// one that goes to GMP as a word (an immediate first) and the node.
static inline void SplitSmallOperand(DAG a, DAG b, DAG *small, DAG *big) {
  bool aSmall = IsImmediate(a) || (!IsImmediate(b) && IntegerNodeLimbs(b) > 1);
  *small = aSmall ? a : b;
  *big = aSmall ? b : a;
}

DAG AddIntegers(DAG a, DAG b, DAG holder) {
  if (IsZeroWord(a)) return OperandInto(b, holder);
  if (IsZeroWord(b)) return OperandInto(a, holder);
  if (IsImmediate(a) && IsImmediate(b)) return WordIntegerInto(ImmediateValue(a) + ImmediateValue(b), holder);
  _ThreadLocalData *state = CurrentThreadState();
  Word na = LimbsOf(a), nb = LimbsOf(b);
  if (na > 1 && nb > 1) {
    DAG r = ResultNode(holder, (na > nb ? na : nb) + 1, a, b);
    GmpFunctionTable.add(NodeMpz(r), NodeMpz(a), NodeMpz(b));
    return Finish(r, holder, state);
  }
  // One operand has at most one limb: it goes in as a word.
  DAG small, big;
  SplitSmallOperand(a, b, &small, &big);
  uint64_t m = SmallMagnitude(small);
  bool subtract = IsNegativeInteger(small);
  DAG r = ResultNode(holder, LimbsOf(big) + 1, a, b);
  if (subtract)
    MpzSubWord(NodeMpz(r), NodeMpz(big), m);
  else
    MpzAddWord(NodeMpz(r), NodeMpz(big), m);
  return Finish(r, holder, state);
}

static inline int BitLength(uint64_t m) { return m == 0 ? 0 : 64 - __builtin_clzll(m); }

DAG MultiplyIntegers(DAG a, DAG b, DAG holder) {
  if (IsZeroWord(a) || IsZeroWord(b)) return ImmediateInt(0);
  if (IsImmediate(a) && IsImmediate(b)) {
    int64_t x = ImmediateValue(a), y = ImmediateValue(b);
    // Below 2^62 in magnitude by the operands' bit lengths alone: no overflow test.
    if (BitLength(Magnitude(x)) + BitLength(Magnitude(y)) <= 62) return ImmediateInt(x * y);
    __int128 p = (__int128)x * y;
    bool negative = p < 0;
    return WideIntegerInto(negative ? (unsigned __int128)(-p) : (unsigned __int128)p, negative, holder);
  }
  if (a == ImmediateInt(1)) return OperandInto(b, holder);
  if (b == ImmediateInt(1)) return OperandInto(a, holder);
  _ThreadLocalData *state = CurrentThreadState();
  Word na = LimbsOf(a), nb = LimbsOf(b);
  if (na > 1 && nb > 1) {
    // As for a power: room for the product and GMP's working space, or no start.
    RefuseGmpWorkBeyondDataLimit(double(na + nb));
    DAG r = ResultNode(holder, na + nb, a, b);
    GmpFunctionTable.mul(NodeMpz(r), NodeMpz(a), NodeMpz(b));
    return Finish(r, holder, state);
  }
  // A node times an operand of at most one limb.
  DAG small, big;
  SplitSmallOperand(a, b, &small, &big);
  DAG r = ResultNode(holder, LimbsOf(big) + 1, a, b);
  if (IsImmediate(small)) {
    MpzMulSignedWord(NodeMpz(r), NodeMpz(big), ImmediateValue(small));
  } else {
    bool negative = IntegerNodeSize(small) < 0;
    MpzMulWord(NodeMpz(r), NodeMpz(big), small[3]);
    if (negative) GmpFunctionTable.neg(NodeMpz(r), NodeMpz(r));
  }
  return Finish(r, holder, state);
}

// ---------------------------------------------------------------------------
// Powers
// ---------------------------------------------------------------------------

// A zero of any numeric kind: integer, software float (zero mantissa), hardware
// float of either sign, or a complex number of such parts.
static bool IsZeroOfAnyKind(DAG x) {
  if (IsImmediate(x)) return IsZeroWord(x);
  switch (HeaderType(x[0])) {
    case FLOAT:
      return IsImmediate(DagOp(x, 1)) && IsZeroWord(DagOp(x, 1));
    case HFLOAT: {
      double d;
      memcpy(&d, &x[1], sizeof d);
      return d == 0.0;
    }
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsZeroOfAnyKind(DagOp(x, i))) return false;
      return true;
    default:
      return false;
  }
}

// base^n for an immediate base and n < 64: squarings in two scratch nodes
// sized once for the result, so that no GMP temporary is needed.
static DAG PowerBySquaring(DAG base, int64_t n, int64_t digits, _ThreadLocalData *state) {
  Word words = (Word)std::rint((double)n * (double)digits * kLimbsPerDecimalDigit) + 5 + kPowerScratchSpare;
  DAG first = newGMPInteger(words - 3, INTPOS);
  DAG current;
  if (n == 2) {
    current = MultiplyIntegers(base, base, first);
  } else if (n == 3) {
    current = MultiplyIntegers(base, MultiplyIntegers(base, base, first), first);
  } else {
    DAG second = newGMPInteger(words - 3, INTPOS);
    current = base;
    for (int bit = 62 - __builtin_clzll((uint64_t)n); bit >= 0; bit--) {
      if (IsImmediate(current)) {
        current = MultiplyIntegers(current, current, first);
      } else {
        CopyIntegerIntoDag(second, current);
        current = MultiplyIntegers(second, second, first);
      }
      if (((uint64_t)n >> bit) & 1) current = MultiplyIntegers(current, base, first);
    }
    dispose(second, DagLength(second), state);
  }
  if (current != first) {
    dispose(first, DagLength(first), state);
    return current;
  }
  Word limbs = IntegerNodeLimbs(first);
  ShrinkDag(first, DagLength(first), limbs + 3);
  first[1] = (first[1] & ~kLengthMask) | limbs;
  return first;
}

// Limbs of base^n for |base| > 1, from the base's binary logarithm; rounded up.
static int64_t PowerResultLimbs(DAG base, int64_t n) {
  double log2Base;
  if (IsImmediate(base)) {
    log2Base = std::log2((double)Magnitude(ImmediateValue(base)));
  } else {
    Word limbs = IntegerNodeLimbs(base);
    log2Base = 64.0 * double(limbs - 1) + std::log2((double)base[2 + limbs]);
  }
  double limbs = std::ceil(double(n) * log2Base / 64.0) + 1;
  return limbs >= 9.0e18 ? INT64_MAX / 4 : int64_t(limbs);
}

// A large power is made by squarings of its own, one GMP call each, so that
// an interrupt or an expired time limit is met between them and not only once
// the whole power is done (its last squaring is a third of the work or so).
static DAG PowerBySteps(DAG base, int64_t n, _ThreadLocalData *state) {
  DAG half = PowerIntegerByWord(base, n / 2);
  SafePoint(state);
  DAG r = MultiplyIntegers(half, half, nullptr);
  if (half != base) DisposeOwn(half, state);
  if (n & 1) {
    SafePoint(state);
    DAG odd = MultiplyIntegers(r, base, nullptr);
    DisposeOwn(r, state);
    r = odd;
  }
  SafePoint(state);
  return r;
}

DAG PowerIntegerByWord(DAG base, int64_t n) {
  if (IsZeroOfAnyKind(base)) return ImmediateInt(0);
  if (base == ImmediateInt(1)) return base;
  if (base == ImmediateInt(-1)) return (n & 1) ? base : ImmediateInt(1);
  if (n == 0) return ImmediateInt(1);
  if (n == 1) return base;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t digits = IntegerDecimalLength(base);
  if (n > kMaxPowerExponent || (__int128)(digits - 1) * n / 9 > kMaxPowerDigitsOverNine)
    return SignalNumericEvent(kNumericOverflow, NumericNames[kNamePower], base, Newint(n), UndefinedName(),
                              0);
  if (IsImmediate(base) && n < 64) return PowerBySquaring(base, n, digits, state);
  // GMP cannot be stopped halfway: a power the data limit has no room for is
  // refused before it starts.
  int64_t limbs = PowerResultLimbs(base, n);
  RefuseGmpWorkBeyondDataLimit(double(limbs));
  // A power of two is a shift for GMP, no work to split.
  bool shift = IsImmediate(base) && (Magnitude(ImmediateValue(base)) & (Magnitude(ImmediateValue(base)) - 1)) == 0;
  if (limbs > kLargestPowerInOneCall && !shift) return PowerBySteps(base, n, state);
  if (IsImmediate(base)) {
    int64_t v = ImmediateValue(base);
    mpz_ptr t = MainGmpTemporary(state);
    MpzWordPowWord(t, Magnitude(v), (uint64_t)n);
    DAG r = IntegerFromTempMpz(t);
    AfterGmpCall(state);
    if (v < 0 && (n & 1)) r = NegateIntegerInPlace(r);
    return r;
  }
  mpz_ptr t = MainGmpTemporary(state);
  MpzPowChecked(t, NodeMpz(base), (uint64_t)n);
  DAG r = IntegerFromTempMpz(t);
  AfterGmpCall(state);
  return r;
}

// ---------------------------------------------------------------------------
// Division
// ---------------------------------------------------------------------------

// A remainder of at most one limb computed into the stack.
struct RemainderLimb {
  MpzHeader header;
  Word limb;
  RemainderLimb() : header{1, 0, &limb}, limb(0) {}
  mpz_ptr z() { return AsMpz(&header); }
  RemainderLimb(const RemainderLimb &) = delete;
  RemainderLimb &operator=(const RemainderLimb &) = delete;
};

static DAG SignalDivisionByZero(DAG a, DAG b) {
  return SignalNumericEvent(kNumericDivisionByZero, NumericNames[kNameDivide], a, b, InfinityName(), 0);
}

DAG IntegerQuoRem(DAG a, DAG b, DAG *remainder) {
  if (IsZeroWord(b)) return SignalDivisionByZero(a, b);
  if (IsImmediate(a)) {
    if (!IsImmediate(b)) {
      if (remainder != nullptr) *remainder = a;
      return ImmediateInt(0);
    }
    int64_t x = ImmediateValue(a), y = ImmediateValue(b);
    if (remainder != nullptr) *remainder = ImmediateInt(x % y);
    return ImmediateInt(x / y);
  }
  _ThreadLocalData *state = CurrentThreadState();
  Word na = IntegerNodeLimbs(a), nb = LimbsOf(b);
  if (nb > 1) {
    if (GmpFunctionTable.cmpabs(NodeMpz(a), NodeMpz(b)) < 0) {
      if (remainder != nullptr) *remainder = ShallowCopyDag(a);
      return ImmediateInt(0);
    }
    RefuseGmpWorkBeyondDataLimit(double(na + nb));
    DAG q = newGMPInteger(na - nb + 1, INTPOS);
    if (remainder == nullptr) {
      GmpFunctionTable.tdiv_q(NodeMpz(q), NodeMpz(a), NodeMpz(b));
      return FinishOwnNode(q, state);
    }
    DAG r = newGMPInteger(nb, INTPOS);
    GmpFunctionTable.tdiv_qr(NodeMpz(q), NodeMpz(r), NodeMpz(a), NodeMpz(b));
    *remainder = FinishOwnNode(r, state);
    return FinishOwnNode(q, state);
  }
  uint64_t d = SmallMagnitude(b);
  bool negativeDivisor = IsNegativeInteger(b);
  DAG q = newGMPInteger(na, INTPOS);
  if (remainder == nullptr) {
    MpzTdivQWord(NodeMpz(q), NodeMpz(a), d);
  } else {
    RemainderLimb r;
    uint64_t m = MpzTdivQrWord(NodeMpz(q), r.z(), NodeMpz(a), d);
    // The truncated remainder has the sign of a.
    *remainder = WideIntegerInto(m, IntegerNodeSize(a) < 0, nullptr);
  }
  if (negativeDivisor) GmpFunctionTable.neg(NodeMpz(q), NodeMpz(q));
  return FinishOwnNode(q, state);
}

DAG IntegerQuoRemUnchecked(DAG a, DAG b, DAG quotientHolder, DAG *remainderHolder) {
  if (IsImmediate(a)) {
    if (!IsImmediate(b)) {
      if (remainderHolder != nullptr) *remainderHolder = a;
      return ImmediateInt(0);
    }
    int64_t x = ImmediateValue(a), y = ImmediateValue(b);
    if (remainderHolder != nullptr) *remainderHolder = ImmediateInt(x % y);
    return ImmediateInt(x / y);
  }
  _ThreadLocalData *state = CurrentThreadState();
  Word na = IntegerNodeLimbs(a), nb = LimbsOf(b);
  if (nb > 1) {
    // The remainder holder takes a copy of a first, so that a may also be the
    // quotient holder; GMP then divides that copy in place.
    DAG numerator = a;
    if (remainderHolder != nullptr) numerator = CopyIntegerIntoDag(*remainderHolder, a);
    if (GmpFunctionTable.cmpabs(NodeMpz(numerator), NodeMpz(b)) < 0) {
      if (remainderHolder != nullptr) *remainderHolder = NormalizeInteger(numerator);
      return ImmediateInt(0);
    }
    Word ql = na >= nb ? na - nb + 1 : 1;
    RefuseGmpWorkBeyondDataLimit(double(na + nb));
    InitIntegerHeader(quotientHolder, ql, INTPOS);
    if (remainderHolder == nullptr) {
      GmpFunctionTable.tdiv_q(NodeMpz(quotientHolder), NodeMpz(a), NodeMpz(b));
    } else {
      GmpFunctionTable.tdiv_qr(NodeMpz(quotientHolder), NodeMpz(numerator), NodeMpz(numerator), NodeMpz(b));
      *remainderHolder = FinishHolder(numerator, state);
    }
    return FinishHolder(quotientHolder, state);
  }
  uint64_t d = SmallMagnitude(b);
  bool negativeDivisor = IsNegativeInteger(b);
  if (remainderHolder == nullptr) {
    InitIntegerHeader(quotientHolder, na, INTPOS);
    MpzTdivQWord(NodeMpz(quotientHolder), NodeMpz(a), d);
  } else {
    RemainderLimb r;
    InitIntegerHeader(quotientHolder, na, INTPOS);
    uint64_t m = MpzTdivQrWord(NodeMpz(quotientHolder), r.z(), NodeMpz(a), d);
    *remainderHolder = WideIntegerInto(m, IntegerNodeSize(a) < 0, *remainderHolder);
  }
  if (negativeDivisor) GmpFunctionTable.neg(NodeMpz(quotientHolder), NodeMpz(quotientHolder));
  return FinishHolder(quotientHolder, state);
}

DAG DivideBigIntegers(DAG a, DAG b, DAG quotientHolder, DAG *remainderHolder) {
  _ThreadLocalData *state = CurrentThreadState();
  if (GmpFunctionTable.cmpabs(NodeMpz(a), NodeMpz(b)) < 0) {
    OneLimbIntegerInto(ImmediateInt(0), quotientHolder);
    return quotientHolder;
  }
  Word na = IntegerNodeLimbs(a), nb = IntegerNodeLimbs(b);
  RefuseGmpWorkBeyondDataLimit(double(na + nb));
  InitIntegerHeader(quotientHolder, na - nb + 1, INTPOS);
  if (remainderHolder == nullptr) {
    GmpFunctionTable.tdiv_q(NodeMpz(quotientHolder), NodeMpz(a), NodeMpz(b));
  } else {
    GmpFunctionTable.tdiv_qr(NodeMpz(quotientHolder), NodeMpz(*remainderHolder), NodeMpz(a), NodeMpz(b));
    TypeBySign(*remainderHolder);
  }
  TypeBySign(quotientHolder);
  AfterGmpCall(state);
  return quotientHolder;
}

DAG DivideIntegersExact(DAG a, DAG b, DAG holder) {
  if (IsImmediate(a)) {
    // b divides a: a node b (above every immediate in magnitude) leaves only a = 0.
    if (!IsImmediate(b)) return ImmediateInt(0);
    return ImmediateInt(ImmediateValue(a) / ImmediateValue(b));
  }
  _ThreadLocalData *state = CurrentThreadState();
  Word na = IntegerNodeLimbs(a), nb = LimbsOf(b);
  if (nb > 1) {
    RefuseGmpWorkBeyondDataLimit(double(na + nb));
    DAG q = ResultNode(holder, na >= nb ? na - nb + 1 : 1, a, b);
    GmpFunctionTable.divexact(NodeMpz(q), NodeMpz(a), NodeMpz(b));
    return Finish(q, holder, state);
  }
  uint64_t d = SmallMagnitude(b);
  bool negative = IsNegativeInteger(b);
  DAG q = ResultNode(holder, na, a, b);
  MpzDivexactWord(NodeMpz(q), NodeMpz(a), d);
  if (negative) GmpFunctionTable.neg(NodeMpz(q), NodeMpz(q));
  return Finish(q, holder, state);
}

DAG HalveInteger(DAG a) {
  if (IsImmediate(a)) return ImmediateInt(ImmediateValue(a) / 2);
  GmpFunctionTable.tdiv_q_2exp(NodeMpz(a), NodeMpz(a), 1);
  return FinishHolder(a, CurrentThreadState());
}

// ---------------------------------------------------------------------------
// Greatest common divisor
// ---------------------------------------------------------------------------

static uint64_t EuclidOfMagnitudes(uint64_t x, uint64_t y) {
  while (y != 0) {
    uint64_t r = x % y;
    x = y;
    y = r;
  }
  return x;
}

int64_t WordGcd(int64_t a, int64_t b) { return (int64_t)EuclidOfMagnitudes(Magnitude(a), Magnitude(b)); }

// A node rewritten as the one-limb positive value g.
static DAG RewriteAsOneLimb(DAG x, uint64_t g) {
  Word length = DagLength(x);
  if (length > 4) ShrinkDag(x, length, 4);
  x[0] = (x[0] & kFlagsMask) | DagTypeBits(INTPOS) | 4;
  x[1] = 1 | ((Word)1 << 32);
  x[2] = (Word)(x + 3);
  x[3] = g;
  return x;
}

DAG IntegerGcd(DAG a, DAG b) {
  Word na = LimbsOf(a), nb = LimbsOf(b);
  if (na > 1 && nb > 1) {
    // GMP's gcd holds up to five times its operands at its peak.
    RefuseGmpWorkBeyondDataLimit(1.5 * double(na + nb));
    DAG target = GmpFunctionTable.cmpabs(NodeMpz(a), NodeMpz(b)) < 0 ? b : a;
    GmpFunctionTable.gcd(NodeMpz(target), NodeMpz(a), NodeMpz(b));
    return FinishHolder(target, CurrentThreadState());
  }
  if (na > 1 || nb > 1) {
    DAG big = na > 1 ? a : b, small = na > 1 ? b : a;
    uint64_t m = SmallMagnitude(small);
    if (m == 0) {
      if (IntegerNodeSize(big) < 0) {
        big[0] = (big[0] & ~kTypeMask) | DagTypeBits(INTPOS);
        GmpFunctionTable.neg(NodeMpz(big), NodeMpz(big));
      }
      return big;
    }
    uint64_t g = MpzGcdWord(NodeMpz(big), m);
    AfterGmpCall(CurrentThreadState());
    if (g <= (uint64_t)kMaxImmediate) return ImmediateInt((int64_t)g);
    return RewriteAsOneLimb(big, g);
  }
  uint64_t g = EuclidOfMagnitudes(SmallMagnitude(a), SmallMagnitude(b));
  if (g <= (uint64_t)kMaxImmediate) return ImmediateInt((int64_t)g);
  return RewriteAsOneLimb(IsImmediate(a) ? b : a, g);
}

void CancelIntegerGcd(DAG a, DAG b, DAG out[2]) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG ca = ShallowCopyDag(a), cb = ShallowCopyDag(b);
  DAG g = IntegerGcd(ca, cb);
  if (g == ImmediateInt(1) || IsZeroWord(g)) {
    out[0] = a;
    out[1] = b;
  } else if (IsImmediate(a) && IsImmediate(b)) {
    int64_t d = ImmediateValue(g);
    out[0] = ImmediateInt(ImmediateValue(a) / d);
    out[1] = ImmediateInt(ImmediateValue(b) / d);
  } else {
    out[0] = DivideIntegersExact(a, g, nullptr);
    out[1] = DivideIntegersExact(b, g, nullptr);
  }
  // g may be one of the copies: both go only now.
  if (ca != a) DisposeOwn(ca, state);
  if (cb != b) DisposeOwn(cb, state);
}

// ---------------------------------------------------------------------------
// Residues
// ---------------------------------------------------------------------------

DAG ModInteger(DAG q, DAG m, bool symmetric) {
  if (IsImmediate(q) && IsImmediate(m)) {
    int64_t d = ImmediateValue(q), c = ImmediateValue(m);
    if (Magnitude(d) >= (uint64_t)c) d %= c;
    // Also below c in magnitude: -1 mod 3 is 2.
    if (d < 0) d += c;
    if (symmetric && 2 * d > c) d -= c;
    return ImmediateInt(d);
  }
  _ThreadLocalData *state = CurrentThreadState();
  DAG r;
  if (CompareIntegerMagnitudes(q, m) < 0) {
    r = q;
  } else if (IsImmediate(m)) {
    r = ImmediateInt((int64_t)MpzFdivWord(NodeMpz(q), Magnitude(ImmediateValue(m))));
    AfterGmpCall(state);
  } else {
    DAG remainder = ImmediateInt(0);
    DAG quotient = IntegerQuoRem(q, m, &remainder);
    DisposeOwn(quotient, state);
    r = remainder;
  }
  if (IsZeroWord(r)) return ImmediateInt(0);
  if (IsNegativeInteger(r)) r = AddIntegers(r, m, nullptr);
  if (symmetric && CompareIntegerMagnitudes(m, AddIntegers(r, r, nullptr)) < 0)
    r = AddIntegers(r, NegateInteger(m), nullptr);
  return r;
}

// ---------------------------------------------------------------------------
// Powers of ten
// ---------------------------------------------------------------------------

// An upper bound of the decimal digits of |x|: |x| < 10^bound.
static int64_t DecimalDigitBound(DAG x) {
  if (IsImmediate(x) || IntegerNodeLimbs(x) <= 1) return CountDecimalDigitsOfWord(x);
  return (int64_t)GmpFunctionTable.sizeinbase(NodeMpz(x), 10);
}

static DAG MultiplyByPowerOfTen(DAG x, int64_t n, _ThreadLocalData *state) {
  DAG t = PowerOfTenInteger(n, nullptr);
  if (x == ImmediateInt(1)) return t;
  DAG r = MultiplyIntegers(x, t, nullptr);
  DisposeOwn(t, state);
  return r;
}

DAG ShiftIntegerByDecimalDigits(DAG x, int64_t n) {
  if (n == 0) return x;
  _ThreadLocalData *state = CurrentThreadState();
  int64_t s =
      (IsImmediate(x) || IntegerNodeLimbs(x) <= 1 ? 1
                                                  : (int64_t)GmpFunctionTable.sizeinbase(NodeMpz(x), 32)) +
      (int64_t)std::rint((double)n * kBase32DigitsPerDecimalDigit) + 1;
  int64_t w = (s >> 1) + (s & 1);
  if (w + 3 > kMaxNodeWords || (n > 0 && w < 0))
    return SignalNumericEvent(kNumericOverflow, kOperationShift, new3(DagTypeBits(EXPSEQ), x, Newint(n)),
                              UndefinedName(), state);
  if (IsZeroWord(x)) return ImmediateInt(0);
  if (n > 0) return MultiplyByPowerOfTen(x, n, state);
  // Every digit shifted out: no power of ten need be made.
  if (n <= -DecimalDigitBound(x)) return ImmediateInt(0);
  DAG t = PowerOfTenInteger(-n, nullptr);
  DAG q = IntegerQuoRem(x, t, nullptr);
  DisposeOwn(t, state);
  return q;
}

typedef RoundingMode RoundingRule;

static RoundingRule CurrentRounding(_ThreadLocalData *state) { return CurrentRoundingMode(state); }

// Whether q (the truncated quotient of x) moves away from zero, given the
// remainder's magnitude against half the divisor (-1, 0 or 1).
static bool RoundsAway(RoundingRule rule, int remainderAgainstHalf, DAG q, bool xNegative) {
  switch (rule) {
    case kRoundNearest:
      return remainderAgainstHalf > 0 || (remainderAgainstHalf == 0 && IsOddInteger(q));
    case kRoundSimple:
      return remainderAgainstHalf >= 0;
    case kRoundUp:
      return !xNegative;
    case kRoundDown:
      return xNegative;
    default:
      return false;
  }
}

DAG ScaleIntegerByPowerOfTen(DAG x, int64_t n) {
  _ThreadLocalData *state = CurrentThreadState();
  if (n > 0) return IsZeroWord(x) ? ImmediateInt(0) : MultiplyByPowerOfTen(x, n, state);
  if (n == 0) return ShallowCopyDag(x);
  if (IsZeroWord(x)) return ImmediateInt(0);
  bool xNegative = IsNegativeInteger(x);
  DAG one = ImmediateInt(xNegative ? -1 : 1);
  // 10^k above 10 |x|: the quotient is 0 and the remainder below half of 10^k.
  if (n < -DecimalDigitBound(x))
    return RoundsAway(CurrentRounding(state), -1, ImmediateInt(0), xNegative) ? one : ImmediateInt(0);
  int64_t k = -n;
  DAG t = PowerOfTenInteger(k, nullptr);
  DAG r = ImmediateInt(0);
  DAG q = IntegerQuoRem(x, t, &r);
  if (IsZeroWord(r)) {
    DisposeOwn(t, state);
    return q;
  }
  // t is ours: a node t is halved in place (h is t), an immediate one gives its half.
  DAG h = HalveInteger(t);
  int against = CompareIntegerMagnitudes(r, h);
  if (RoundsAway(CurrentRounding(state), against, q, xNegative)) {
    DAG moved = AddIntegers(q, one, nullptr);
    if (moved != q) DisposeOwn(q, state);
    q = moved;
  }
  DisposeOwn(t, state);
  if (r != x) DisposeOwn(r, state);
  return q;
}
