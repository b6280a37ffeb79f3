// Arithmetic on every kind of number: sums, products, negation, powers, truncation,
// absolute value, comparison and the predicates. Exact operands stay exact (Henrici's
// rational sums, crosswise cancelled products); floats and complexes go to the float services.
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "platform/hfloat_support.h"
#include "simplify/simplify.h"

// A negative power whose magnitude is above this cannot be represented: its
// reciprocal's exponent would pass the range of the integer powers.
constexpr uint64_t kMaxPowerExponent = 128408152685ull;
// Doubles up to this magnitude truncate in machine arithmetic; larger ones
// through their exact software float.
constexpr double kMachineTruncationLimit = 1e15;
// Beyond this decimal shift the product cannot exist: ShiftIntegerByDecimalDigits
// then reports the overflow itself.
constexpr int64_t kHugeDecimalShift = int64_t(1) << 62;
// Digits when the environment holds none (a state still being built).
constexpr int64_t kFallbackDigits = 10;

static const char kMsgInvalidIncrement[] = "invalid type in increment";
static const char kMsgIncrementPrecision[] = "insufficient precision to increment %1";

static const DAG kZero = ImmediateInt(0);
static const DAG kOne = ImmediateInt(1);
static const DAG kMinusOne = ImmediateInt(-1);

// ---------------------------------------------------------------------------
// Kinds and small shared tests
// ---------------------------------------------------------------------------

bool IsNegativeInfinitySum(DAG x) {
  return IsType(x, SUM) && DagLength(x) == 3 && DagOp(x, 1) == InfinityName() && DagOp(x, 2) == kMinusOne;
}

NumberKind KindOfNumber(DAG x) {
  if (IsImmediate(x)) return kIntegerNumber;
  if (x == nullptr) return kNotNumber;
  switch (HeaderType(x[0])) {
    case INTPOS: case INTNEG: return kIntegerNumber;
    case RATIONAL: return kRationalNumber;
    case FLOAT: return kSoftFloatNumber;
    case HFLOAT: return kHardFloatNumber;
    case COMPLEX: return kComplexNumber;
    case NAME:
      if (x == InfinityName()) return kInfinityNumber;
      if (x == UndefinedName()) return kUndefinedNumber;
      return kNotNumber;
    case SUM: return IsNegativeInfinitySum(x) ? kNegInfinityNumber : kNotNumber;
    default: return kNotNumber;
  }
}

static bool IsFloatKind(NumberKind k) { return k == kSoftFloatNumber || k == kHardFloatNumber; }

int IntegerSign(DAG x) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    return (v > 0) - (v < 0);
  }
  return IsType(x, INTNEG) ? -1 : 1;
}

int CompareIntegerValues(DAG a, DAG b) {
  int sa = IntegerSign(a), sb = IntegerSign(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  return sa > 0 ? CompareIntegerMagnitudes(a, b) : CompareIntegerMagnitudes(b, a);
}

bool IsZeroNumber(DAG x) {
  if (IsImmediate(x)) return ImmediateValue(x) == 0;
  switch (HeaderType(x[0])) {
    case FLOAT: return IsZeroWord(DagOp(x, 1));
    case HFLOAT: return HFloatValue(x) == 0.0;
    case COMPLEX:
      for (Word i = 1; i < DagLength(x); i++)
        if (!IsZeroNumber(DagOp(x, i))) return false;
      return true;
    default: return false;
  }
}

DAG MakeComplex(DAG re, DAG im) {
  if (IsZeroWord(im)) return re;
  if (IsZeroWord(re)) return new2(DagTypeBits(COMPLEX), im);
  return new3(DagTypeBits(COMPLEX), re, im);
}

DAG CurrentEnvironmentWord(Word index, _ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  ActivationRecord *activation =
      frame != nullptr && frame->activation != nullptr ? frame->activation : &state->baseActivation;
  DAG environment = activation->environment;
  if (!IsNode(environment) || DagLength(environment) <= index) return nullptr;
  return DagOp(environment, index);
}

int64_t CurrentDigits(_ThreadLocalData *state) {
  DAG digits = CurrentEnvironmentWord(1, state);
  if (digits == nullptr || !IsImmediate(digits) || ImmediateValue(digits) < 1) return kFallbackDigits;
  return ImmediateValue(digits);
}

// A quiet NaN other than the two all-ones patterns, which read as numbers.
static bool IsHardwareUndefinedBits(Word bits) { return IsQuietNaNBits(bits); }
static bool IsHardwareUndefined(DAG x) { return IsType(x, HFLOAT) && IsHardwareUndefinedBits(x[1]); }
static bool IsSoftwareUndefined(DAG x) { return IsType(x, FLOAT) && DagOp(x, 2) == UndefinedName(); }

static bool IsUndefinedPart(DAG part) {
  return part == UndefinedName() || IsSoftwareUndefined(part) || IsHardwareUndefined(part);
}

bool IsUndefinedNumber(DAG x) {
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case FLOAT: return DagOp(x, 2) == UndefinedName();
    case HFLOAT: return IsHardwareUndefinedBits(x[1]);
    case COMPLEX:
      if (DagLength(x) == 3 && IsUndefinedPart(DagOp(x, 1))) return true;
      return IsUndefinedPart(ComplexImaginaryPart(x));
    default: return false;
  }
}

static bool IsUndefinedValue(DAG x) { return x == UndefinedName() || IsUndefinedNumber(x); }

bool IsNegativeNumber(DAG x) {
  if (IsImmediate(x)) return (int64_t)(Word)x < 0 && (Word)x != kNegativeZeroWord;
  if (x == nullptr) return false;
  switch (HeaderType(x[0])) {
    case INTNEG: return true;
    case RATIONAL: return IntegerSign(DagOp(x, 1)) < 0;
    case FLOAT: return DagOp(x, 2) != UndefinedName() && IntegerSign(DagOp(x, 1)) < 0;
    case HFLOAT: return HFloatValue(x) < 0.0;
    case SUM: return IsNegativeInfinitySum(x);
    default: return false;
  }
}

// Infinities by sign, of any kind (name or SUM, software, hardware).
static bool IsPositiveInfinity(DAG x) {
  if (x == InfinityName()) return true;
  if (IsType(x, FLOAT)) return DagOp(x, 2) == InfinityName() && IntegerSign(DagOp(x, 1)) > 0;
  return IsType(x, HFLOAT) && HFloatValue(x) == HUGE_VAL;
}
static bool IsNegativeInfinity(DAG x) {
  if (IsNegativeInfinitySum(x)) return true;
  if (IsType(x, FLOAT)) return DagOp(x, 2) == InfinityName() && IntegerSign(DagOp(x, 1)) < 0;
  return IsType(x, HFLOAT) && HFloatValue(x) == -HUGE_VAL;
}

// The widest kind among two operands: hardware above software above exact.
static DAG UndefinedOfWidestKind(DAG a, DAG b) {
  if (IsType(a, HFLOAT) || IsType(b, HFLOAT)) return HardFloatNaN;
  if (IsType(a, FLOAT) || IsType(b, FLOAT)) return SoftFloatUndefined;
  return UndefinedName();
}
static DAG InfinityOfWidestKind(DAG a, DAG b) {
  if (IsType(a, HFLOAT) || IsType(b, HFLOAT)) return HardFloatInfinity;
  if (IsType(a, FLOAT) || IsType(b, FLOAT)) return SoftFloatInfinity;
  return InfinityName();
}

static DAG NewRational(DAG numerator, DAG denominator) {
  return new3(DagTypeBits(RATIONAL), numerator, denominator);
}

// Limbs of an integer's magnitude (an immediate counts one).
static Word LimbCount(DAG x) {
  if (IsImmediate(x)) return 1;
  int32_t size = (int32_t)(x[1] >> 32);
  return (Word)(size < 0 ? -(int64_t)size : size);
}

// ---------------------------------------------------------------------------
// Scratch nodes of the exact sums
// ---------------------------------------------------------------------------

// The intermediate integers of one exact operation. Results of the integer
// routines may be an operand itself (a zero addend, a factor 1) or the same
// node twice, so only the nodes that are neither an input nor part of the
// answer are disposed, each once.
class ScratchIntegers {
 public:
  explicit ScratchIntegers(_ThreadLocalData *state) : state_(state) {}
  ScratchIntegers(const ScratchIntegers &) = delete;
  ScratchIntegers &operator=(const ScratchIntegers &) = delete;

  DAG Track(DAG x) {
    if (IsNode(x) && count_ < kCapacity && !Holds(x)) nodes_[count_++] = x;
    return x;
  }
  void Keep(DAG x) {
    for (int i = 0; i < count_; i++)
      if (nodes_[i] == x) nodes_[i] = nullptr;
  }
  // Disposes what is left; the answer's parts and the inputs must be kept first.
  void Release() {
    for (int i = 0; i < count_; i++)
      if (nodes_[i] != nullptr) dispose(nodes_[i], DagLength(nodes_[i]), state_);
    count_ = 0;
  }

 private:
  // Enough for the longest chain (two rationals with both gcds not 1).
  static constexpr int kCapacity = 16;
  bool Holds(DAG x) const {
    for (int i = 0; i < count_; i++)
      if (nodes_[i] == x) return true;
    return false;
  }
  _ThreadLocalData *state_;
  DAG nodes_[kCapacity];
  int count_ = 0;
};

// The gcd of two integers, which neither argument loses (IntegerGcd may
// overwrite its operands, so nodes go in as copies).
static DAG GcdOfCopies(DAG a, DAG b, ScratchIntegers &scratch) {
  if (IsImmediate(a) && IsImmediate(b)) return Newint(WordGcd(ImmediateValue(a), ImmediateValue(b)));
  // Against a nonzero immediate the gcd is immediate too, and IntegerGcd
  // rewrites its big operand only for a gcd that is not: no copy is needed.
  if ((IsImmediate(a) && !IsZeroWord(a)) || (IsImmediate(b) && !IsZeroWord(b))) return IntegerGcd(a, b);
  DAG ca = scratch.Track(IsNode(a) ? ShallowCopyDag(a) : a);
  DAG cb = scratch.Track(IsNode(b) ? ShallowCopyDag(b) : b);
  return scratch.Track(IntegerGcd(ca, cb));
}

// An integer node the caller filled as a result holder: shortened to its
// limbs when it holds the result, disposed when the result is another word.
static DAG SettleHolder(DAG holder, DAG result, _ThreadLocalData *state) {
  if (result != holder) {
    dispose(holder, DagLength(holder), state);
    return result;
  }
  Word used = LimbCount(holder);
  Word length = DagLength(holder);
  if (length > used + 3) ShrinkDag(holder, length, used + 3);
  holder[1] = (holder[1] & ~Word(0xffffffff)) | used;
  return holder;
}

// n/d + i: n + i*d is coprime to d, so no reduction is needed.
static DAG AddRationalAndInteger(DAG r, DAG i, _ThreadLocalData *state) {
  if (IntegerSign(i) == 0) return r;
  DAG n = DagOp(r, 1), d = DagOp(r, 2);
  Word limbs = LimbCount(i) + LimbCount(d);
  if (LimbCount(n) > limbs) limbs = LimbCount(n);
  // One limb more for the carry of the sum.
  DAG holder = newGMPInteger(limbs + 1, INTPOS);
  DAG product = MultiplyIntegers(i, d, holder);
  DAG sum = AddIntegers(n, product, holder);
  return NewRational(SettleHolder(holder, sum, state), d);
}

// The largest word numerator and denominator of the limb-array sum: its
// products stay one limb above their operands.
constexpr int64_t kWordFractionLimit = 0xffffffffLL;

static inline bool IsWordFraction(DAG x) {
  DAG n = DagOp(x, 1), d = DagOp(x, 2);
  if (!IsImmediate(n) || !IsImmediate(d)) return false;
  int64_t nv = ImmediateValue(n), dv = ImmediateValue(d);
  return dv <= kWordFractionLimit && nv >= -kWordFractionLimit && nv <= kWordFractionLimit;
}

// A magnitude written into the limbs of a fresh integer node, as the answer's part.
static DAG FinishLimbs(DAG node, Word used, bool negative, _ThreadLocalData *state) {
  const Word *limbs = node + 3;
  while (used > 0 && limbs[used - 1] == 0) used--;
  int32_t size = negative ? -(int32_t)used : (int32_t)used;
  node[1] = (node[1] & ~Word(0xffffffff00000000)) | ((Word)(uint32_t)size << 32);
  return FinishOwnNode(node, state);
}

// p/q + r/s for a large q and a word fraction r/s, on the limb arrays:
// g = gcd(q, s) by one residue of q, t = p*(s/g) + r*(q/g) written straight
// into the numerator's node, h = gcd(t, g) by one residue of t, and the
// denominator (q/g)*(s/h), which is q*(s/g) when h = 1. Neither q/g nor the
// products are kept as integers of their own. Null when the operands are of
// another shape (the general method then serves).
static DAG AddWordFraction(DAG x, DAG y, _ThreadLocalData *state) {
  const GmpLimbFunctions &mpn = GmpLimbTable;
  if (mpn.addmul_1 == nullptr) return nullptr;
  DAG p = DagOp(x, 1), q = DagOp(x, 2);
  int64_t rv = ImmediateValue(DagOp(y, 1)), sv = ImmediateValue(DagOp(y, 2));
  if (!IsNode(q)) return nullptr;
  bool negativeP = IsNegativeNumber(p);
  Word r = (Word)(rv < 0 ? -rv : rv), s = (Word)sv;
  const Word *qd = reinterpret_cast<const Word *>(NodeMpz(q)->_mp_d);
  Word nq = LimbCount(q);
  Word pword;
  const Word *pd;
  Word np;
  if (IsImmediate(p)) {
    int64_t v = ImmediateValue(p);
    pword = (Word)(v < 0 ? -v : v);
    pd = &pword;
    np = 1;
  } else {
    pd = reinterpret_cast<const Word *>(NodeMpz(p)->_mp_d);
    np = LimbCount(p);
  }
  Word g = (Word)WordGcd((int64_t)mpn.mod_1(qd, (mp_size_t)nq, s), (int64_t)s);
  Word sg = s / g;
  // r*(q/g) + p*(s/g) needs at most one limb beyond the longer operand.
  Word length = (nq > np ? nq : np) + 2;
  DAG t = newGMPInteger(length, INTPOS);
  Word *td = t + 3;
  if (g == 1)
    memcpy(td, qd, nq * sizeof(Word));
  else
    mpn.divexact_1(td, qd, (mp_size_t)nq, g);
  td[nq] = r == 1 ? 0 : mpn.mul_1(td, td, (mp_size_t)nq, r);
  for (Word i = nq + 1; i < length; i++) td[i] = 0;
  // |t| = |r|*(q/g) + |p|*(s/g) for terms of one sign, else the difference
  // of the two, negated from two's complement when |p|*(s/g) is the larger.
  bool negative = rv < 0;
  if ((rv < 0) == negativeP) {
    Word carry = mpn.addmul_1(td, pd, (mp_size_t)np, sg);
    for (Word i = np; carry != 0; i++) {
      td[i] += carry;
      carry = td[i] < carry;
    }
  } else {
    Word borrow = mpn.submul_1(td, pd, (mp_size_t)np, sg);
    for (Word i = np; borrow != 0 && i < length; i++) {
      Word v = td[i];
      td[i] = v - borrow;
      borrow = v < borrow;
    }
    if (borrow != 0) {
      negative = negativeP;
      for (Word i = 0; i < length; i++) td[i] = ~td[i];
      for (Word i = 0; i < length && ++td[i] == 0; i++) {
      }
    }
  }
  Word used = length;
  while (used > 0 && td[used - 1] == 0) used--;
  // p/q = -r/s cannot hold with q larger than any word; kept exact regardless.
  if (used == 0) {
    dispose(t, DagLength(t), state);
    return kZero;
  }
  // With g = 1, t is prime to q and to s: nothing cancels.
  Word h = g == 1 ? 1 : (Word)WordGcd((int64_t)mpn.mod_1(td, (mp_size_t)used, g), (int64_t)g);
  if (h != 1) mpn.divexact_1(td, td, (mp_size_t)used, h);
  DAG numerator = FinishLimbs(t, used, negative, state);
  DAG d = newGMPInteger(nq + 1, INTPOS);
  Word *dd = d + 3;
  // (q/g)*(s/h) is q*(s/g) unless something cancelled.
  if (h == 1) {
    dd[nq] = mpn.mul_1(dd, qd, (mp_size_t)nq, sg);
  } else {
    mpn.divexact_1(dd, qd, (mp_size_t)nq, g);
    dd[nq] = mpn.mul_1(dd, dd, (mp_size_t)nq, s / h);
  }
  DAG denominator = FinishLimbs(d, nq + 1, false, state);
  return denominator == kOne ? numerator : NewRational(numerator, denominator);
}

// p/q + r/s for fractions of immediates, in machine words by the method
// below: t = p*(s/g) + r*(q/g) stays below 2^125 and (q/g)*(s/h) below 2^124.
static DAG AddTwoImmediateFractions(DAG x, DAG y) {
  int64_t p = ImmediateValue(DagOp(x, 1)), q = ImmediateValue(DagOp(x, 2));
  int64_t r = ImmediateValue(DagOp(y, 1)), s = ImmediateValue(DagOp(y, 2));
  int64_t g = WordGcd(q, s);
  __int128 t = (__int128)p * (s / g) + (__int128)r * (q / g);
  if (t == 0) return kZero;
  bool negative = t < 0;
  unsigned __int128 magnitude = negative ? -(unsigned __int128)t : (unsigned __int128)t;
  uint64_t h = g == 1 ? 1 : (uint64_t)WordGcd((int64_t)(magnitude % (uint64_t)g), g);
  if (h != 1) magnitude /= h;
  unsigned __int128 denominator = (unsigned __int128)(uint64_t)(q / g) * ((uint64_t)s / h);
  DAG numerator = NewIntegerOfMagnitude(magnitude, negative);
  if (denominator == 1) return numerator;
  return NewRational(numerator, NewIntegerOfMagnitude(denominator, false));
}

static inline bool IsImmediateFraction(DAG x) { return IsImmediate(DagOp(x, 1)) && IsImmediate(DagOp(x, 2)); }

// p/q + r/s by Henrici's method: the denominators' gcd g is divided out
// before multiplying, and only gcd(t, g) can be left to cancel afterwards.
static DAG AddTwoRationals(DAG x, DAG y, _ThreadLocalData *state) {
  if (IsImmediateFraction(x) && IsImmediateFraction(y)) return AddTwoImmediateFractions(x, y);
  if (IsWordFraction(y)) {
    if (DAG sum = AddWordFraction(x, y, state)) return sum;
  } else if (IsWordFraction(x)) {
    if (DAG sum = AddWordFraction(y, x, state)) return sum;
  }
  DAG p = DagOp(x, 1), q = DagOp(x, 2), r = DagOp(y, 1), s = DagOp(y, 2);
  ScratchIntegers scratch(state);
  DAG g = GcdOfCopies(q, s, scratch);
  DAG answer, numerator, denominator;
  if (g == kOne) {
    DAG ps = scratch.Track(MultiplyIntegers(p, s, nullptr));
    DAG rq = scratch.Track(MultiplyIntegers(r, q, nullptr));
    numerator = AddIntegers(ps, rq, nullptr);
    denominator = MultiplyIntegers(q, s, nullptr);
    answer = IntegerSign(numerator) == 0 ? kZero : NewRational(numerator, denominator);
  } else {
    DAG qg = scratch.Track(DivideIntegersExact(q, g, nullptr));
    DAG sg = scratch.Track(DivideIntegersExact(s, g, nullptr));
    DAG t1 = scratch.Track(MultiplyIntegers(p, sg, nullptr));
    DAG t2 = scratch.Track(MultiplyIntegers(r, qg, nullptr));
    DAG t = scratch.Track(AddIntegers(t1, t2, nullptr));
    if (IntegerSign(t) == 0) {
      numerator = denominator = answer = kZero;
    } else {
      DAG h = GcdOfCopies(t, g, scratch);
      if (h == kOne) {
        numerator = t;
        denominator = MultiplyIntegers(qg, s, nullptr);
      } else {
        numerator = DivideIntegersExact(t, h, nullptr);
        DAG sh = scratch.Track(DivideIntegersExact(s, h, nullptr));
        denominator = MultiplyIntegers(qg, sh, nullptr);
      }
      answer = denominator == kOne ? numerator : NewRational(numerator, denominator);
    }
  }
  for (DAG kept : {p, q, r, s, numerator, denominator}) scratch.Keep(kept);
  scratch.Release();
  return answer;
}

// ---------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------

DAG AddNumbers(DAG a, DAG b, _ThreadLocalData *state) {
  NumberKind ka = KindOfNumber(a), kb = KindOfNumber(b);
  if (ka == kIntegerNumber && kb == kIntegerNumber) return AddIntegers(a, b, nullptr);
  if (ka == kComplexNumber) return AddComplexFloats(a, b, state);
  if (kb == kComplexNumber) return AddComplexFloats(b, a, state);
  if (IsFloatKind(ka) || IsFloatKind(kb)) return AddFloats(a, b);
  if (ka == kUndefinedNumber || kb == kUndefinedNumber) return UndefinedName();
  if (ka == kInfinityNumber) {
    if (kb != kNegInfinityNumber) return InfinityName();
  } else if (ka == kNegInfinityNumber) {
    if (kb != kInfinityNumber) return kb == kNegInfinityNumber ? NegativeInfinity : a;
  } else if (kb == kInfinityNumber || kb == kNegInfinityNumber) {
    return b;
  } else {
    if (ka != kRationalNumber) return AddRationalAndInteger(b, a, state);
    if (kb != kRationalNumber) return AddRationalAndInteger(a, b, state);
    return AddTwoRationals(a, b, state);
  }
  return SignalNumericEvent(kNumericInvalidOperation, NumericNames[kNamePlus], a, b, UndefinedName(), 0);
}

DAG AddNumbersCallback(DAG a, DAG b) { return AddNumbers(a, b, CurrentThreadState()); }

DAG IncrementNumber(DAG x, _ThreadLocalData *state) {
  if (IsImmediate(x)) return Newint(ImmediateValue(x) + 1);
  switch (KindOfNumber(x)) {
    case kIntegerNumber:
      if (IsType(x, INTPOS) && x[3] != ~Word(0)) {
        DAG copy = ShallowCopyDag(x);
        copy[3]++;
        return copy;
      }
      return AddIntegers(kOne, x, nullptr);
    case kRationalNumber: {
      DAG d = DagOp(x, 2);
      return Simplify(NewRational(AddIntegers(DagOp(x, 1), d, nullptr), d), 1, state);
    }
    case kSoftFloatNumber: return AddFloats(x, SoftFloatOne);
    case kHardFloatNumber: {
      double d = HFloatValue(x), e = 1.0 + d;
      if (!(e > d)) KernelException(kMsgIncrementPrecision, x);
      return NewHFloat(e);
    }
    case kComplexNumber: return AddComplexFloats(x, kOne, state);
    case kUndefinedNumber: case kInfinityNumber: case kNegInfinityNumber: return x;
    default: KernelException(kMsgInvalidIncrement);
  }
}

// ---------------------------------------------------------------------------
// Negation
// ---------------------------------------------------------------------------

static DAG NegateSoftwareFloat(DAG x) {
  DAG m = DagOp(x, 1), e = DagOp(x, 2);
  if (e == UndefinedName()) return x;
  if (e == InfinityName()) return IntegerSign(m) > 0 ? SoftFloatNegInfinity : SoftFloatInfinity;
  if (m == kZero) return SoftFloatNegZero;
  if ((Word)m == kNegativeZeroWord) return SoftFloatZero;
  return newFLOAT(NegateInteger(m), e);
}

static DAG NegateHardwareFloat(DAG x) {
  double d = HFloatValue(x);
  if (d == 0.0) return std::signbit(d) ? HardFloatZero : HardFloatNegZero;
  if (d == HUGE_VAL) return HardFloatNegInfinity;
  if (d == -HUGE_VAL) return HardFloatInfinity;
  return NewHFloat(-d);
}

DAG NegateNumber(DAG x) {
  if (IsImmediate(x)) return ImmediateInt(-ImmediateValue(x));
  switch (KindOfNumber(x)) {
    case kIntegerNumber: return NegateInteger(x);
    case kRationalNumber: return NewRational(NegateInteger(DagOp(x, 1)), DagOp(x, 2));
    case kSoftFloatNumber: return NegateSoftwareFloat(x);
    case kHardFloatNumber: return NegateHardwareFloat(x);
    case kComplexNumber: {
      _ThreadLocalData *state = CurrentThreadState();
      DAG im = NegateNumber(ComplexImaginaryPart(x));
      DAG z = DagLength(x) == 2 ? new2(DagTypeBits(COMPLEX), im)
                                : new3(DagTypeBits(COMPLEX), NegateNumber(DagOp(x, 1)), im);
      return Simplify(z, 1, state);
    }
    case kInfinityNumber: return NegativeInfinity;
    case kNegInfinityNumber: return InfinityName();
    case kUndefinedNumber: return x;
    default: return newFUNCTION(NumericNames[kNameNegate], new2(DagTypeBits(EXPSEQ), x));
  }
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

// n/d * b with b a nonzero integer: cancel b against d first.
static DAG MultiplyRationalByInteger(DAG x, DAG b) {
  DAG cancelled[2];
  CancelIntegerGcd(b, DagOp(x, 2), cancelled);
  DAG numerator = MultiplyIntegers(DagOp(x, 1), cancelled[0], nullptr);
  return cancelled[1] == kOne ? numerator : NewRational(numerator, cancelled[1]);
}

// n/d * r/s crosswise: r against d and s against n, so the two products are
// already in lowest terms.
static DAG MultiplyTwoRationals(DAG x, DAG y) {
  DAG rd[2], sn[2];
  CancelIntegerGcd(DagOp(y, 1), DagOp(x, 2), rd);
  CancelIntegerGcd(DagOp(y, 2), DagOp(x, 1), sn);
  DAG numerator = MultiplyIntegers(sn[1], rd[0], nullptr);
  DAG denominator = MultiplyIntegers(sn[0], rd[1], nullptr);
  return denominator == kOne ? numerator : NewRational(numerator, denominator);
}

static DAG MultiplyWithInfinity(DAG a, DAG b) {
  // An undefined float stays undefined: no infinity comes out of a NaN.
  if (IsUndefinedNumber(a) || IsUndefinedNumber(b)) return UndefinedOfWidestKind(a, b);
  if (IsZeroNumber(a) || IsZeroNumber(b))
    return SignalNumericEvent(kNumericInvalidOperation, NumericNames[kNameTimes], a, b,
                              UndefinedOfWidestKind(a, b), 0);
  DAG result = InfinityOfWidestKind(a, b);
  return IsNegativeNumber(a) != IsNegativeNumber(b) ? NegateNumber(result) : result;
}

DAG MultiplyNumbers(DAG a, DAG b, _ThreadLocalData *state) {
  if (b == kOne) return IsZeroWord(a) ? kZero : a;
  if (a == kOne) return IsZeroWord(b) ? kZero : b;
  if (b == kMinusOne) return NegateNumber(a);
  if (a == kMinusOne) return NegateNumber(b);
  NumberKind ka = KindOfNumber(a), kb = KindOfNumber(b);
  if (ka == kIntegerNumber && kb == kIntegerNumber) return MultiplyIntegers(a, b, nullptr);
  if (ka == kComplexNumber) return Simplify(MultiplyComplexFloats(a, b, state), 1, state);
  if (kb == kComplexNumber) return Simplify(MultiplyComplexFloats(b, a, state), 1, state);
  if (ka == kUndefinedNumber || kb == kUndefinedNumber) return UndefinedOfWidestKind(a, b);
  bool infinite = ka == kInfinityNumber || ka == kNegInfinityNumber || kb == kInfinityNumber ||
                  kb == kNegInfinityNumber;
  if (infinite) return MultiplyWithInfinity(a, b);
  if (IsFloatKind(ka)) return MultiplyFloats(a, b);
  if (IsFloatKind(kb)) return MultiplyFloats(b, a);
  if (ka != kRationalNumber) std::swap(a, b), std::swap(ka, kb);
  if (kb == kIntegerNumber) return IntegerSign(b) == 0 ? kZero : MultiplyRationalByInteger(a, b);
  return MultiplyTwoRationals(a, b);
}

// ---------------------------------------------------------------------------
// Powers by a machine exponent
// ---------------------------------------------------------------------------

// 1/x of a nonzero integer or rational, the sign on the numerator.
static DAG ReciprocalOfExact(DAG x) {
  if (KindOfNumber(x) == kIntegerNumber)
    return IntegerSign(x) > 0 ? NewRational(kOne, x) : NewRational(kMinusOne, NegateInteger(x));
  DAG n = DagOp(x, 1), d = DagOp(x, 2);
  if (n == kOne) return d;
  if (n == kMinusOne) return NegateInteger(d);
  return IntegerSign(n) > 0 ? NewRational(d, n) : NewRational(NegateInteger(d), NegateInteger(n));
}

DAG PowerNumberByWord(DAG x, int64_t n) {
  if (n == 0 || x == kOne) return kOne;
  if (x == kMinusOne) return (n & 1) ? kMinusOne : kOne;
  // The reciprocal of a nonzero word integer, the commonest negative power.
  if (n == -1 && IsImmediate(x) && ImmediateValue(x) != 0) {
    int64_t v = ImmediateValue(x);
    return v > 0 ? NewRational(kOne, x) : NewRational(kMinusOne, ImmediateInt(-v));
  }
  NumberKind kind = KindOfNumber(x);
  if (IsFloatKind(kind)) return PowerFloatByWord(x, n);
  if (kind != kIntegerNumber && kind != kRationalNumber) return nullptr;
  uint64_t magnitude = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;
  if (n < 0) {
    x = ReciprocalOfExact(x);
    kind = KindOfNumber(x);
    if (magnitude > kMaxPowerExponent)
      return SignalNumericEvent(kNumericUnderflow, NumericNames[kNamePower], Newint(n), nullptr,
                                UndefinedName(), 0);
  }
  if (magnitude == 1) return x;
  int64_t e = (int64_t)magnitude;
  if (kind == kIntegerNumber) return PowerIntegerByWord(x, e);
  DAG numerator = PowerIntegerByWord(DagOp(x, 1), e);
  if (!IsInteger(numerator)) return numerator;  // an overflow event's answer
  DAG denominator = PowerIntegerByWord(DagOp(x, 2), e);
  if (!IsInteger(denominator)) return denominator;
  return NewRational(numerator, denominator);
}

// ---------------------------------------------------------------------------
// Truncation and absolute value
// ---------------------------------------------------------------------------

DAG TruncateNumber(DAG x) {
  switch (KindOfNumber(x)) {
    case kIntegerNumber: return x;
    case kRationalNumber: return IntegerQuoRem(DagOp(x, 1), DagOp(x, 2), nullptr);
    case kSoftFloatNumber: {
      DAG m = DagOp(x, 1), e = DagOp(x, 2);
      // The infinite and undefined floats are their own truncation.
      if (!IsInteger(e)) return x;
      if (IsZeroWord(m)) return kZero;
      if (!IsImmediate(e)) {
        if (IntegerSign(e) < 0) return kZero;
        // An exponent of the float range is a machine word: the shift (and
        // its overflow event) gets it as it is.
        int fits = 0;
        int64_t wide = IntegerWordValue(e, &fits);
        return ShiftIntegerByDecimalDigits(m, fits ? wide : kHugeDecimalShift);
      }
      int64_t shift = ImmediateValue(e);
      if (shift < 0 && IntegerDecimalLength(m) < -shift) return kZero;
      return ShiftIntegerByDecimalDigits(m, shift);
    }
    case kHardFloatNumber: {
      double d = HFloatValue(x);
      if (std::isnan(d)) return x;
      if (std::fabs(d) > kMachineTruncationLimit) return TruncateNumber(HardwareToSoftwareFloat(d));
      return Newint((int64_t)std::trunc(d));
    }
    case kComplexNumber: {
      DAG im = TruncateNumber(ComplexImaginaryPart(x));
      if (DagLength(x) == 2) return new2(DagTypeBits(COMPLEX), im);
      return new3(DagTypeBits(COMPLEX), TruncateNumber(DagOp(x, 1)), im);
    }
    default: return nullptr;
  }
}

DAG AbsNumber(DAG x) {
  if (IsType(x, FLOAT) && (Word)DagOp(x, 1) == kNegativeZeroWord) return newFLOAT(kZero, DagOp(x, 2));
  if (IsType(x, HFLOAT) && HFloatValue(x) == 0.0 && std::signbit(HFloatValue(x))) return NewHFloat(0.0);
  if (!IsNegativeNumber(x)) return x;
  switch (KindOfNumber(x)) {
    case kIntegerNumber: return NegateInteger(x);
    case kRationalNumber: return NewRational(NegateInteger(DagOp(x, 1)), DagOp(x, 2));
    case kSoftFloatNumber: return newFLOAT(NegateInteger(DagOp(x, 1)), DagOp(x, 2));
    case kHardFloatNumber: return NewHFloat(-HFloatValue(x));
    case kNegInfinityNumber: return InfinityName();
    default: return x;
  }
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

// A complex operand stands for its real part; the short form for a zero of
// its imaginary part's kind.
static DAG ComparableRealPart(DAG z) {
  if (DagLength(z) == 3) return DagOp(z, 1);
  DAG im = DagOp(z, 1);
  if (IsType(im, FLOAT)) return im == SoftFloatNegZero ? SoftFloatNegZero : SoftFloatZero;
  if (IsType(im, HFLOAT)) return im == HardFloatNegZero ? HardFloatNegZero : HardFloatZero;
  return kZero;
}

static double ComparableDouble(DAG x) {
  constexpr Word kLow63 = ~(Word(1) << 63);
  return (x[1] & kLow63) == kLow63 ? 0.0 : HFloatValue(x);
}

static int CompareExactOrSoftware(DAG a, DAG b, NumberKind ka, NumberKind kb, int flag, bool *decided) {
  *decided = true;
  DAG ma = DagOp(a, 1), mb = DagOp(b, 1);
  bool na = IntegerSign(ma) < 0, nb = IntegerSign(mb) < 0;
  if (na != nb) return CompareIntegerValues(ma, mb);
  if (ka == kSoftFloatNumber && kb == kSoftFloatNumber) {
    bool ia = DagOp(a, 2) == InfinityName(), ib = DagOp(b, 2) == InfinityName();
    if (ia && ib) return 0;  // infinities of one sign (the signs agree here)
    if (ia) return na ? -1 : 1;
    if (ib) return na ? 1 : -1;
    return na ? CompareFloats(b, a, flag) : CompareFloats(a, b, flag);
  }
  *decided = false;
  return 0;
}

int CompareNumbers(DAG a, DAG b, int flag) {
  if (IsUndefinedValue(a) || IsUndefinedValue(b)) return 1;
  if (IsType(a, COMPLEX)) a = ComparableRealPart(a);
  if (IsType(b, COMPLEX)) b = ComparableRealPart(b);
  if (a == b) return 0;
  NumberKind ka = KindOfNumber(a), kb = KindOfNumber(b);
  if (ka == kIntegerNumber && kb == kIntegerNumber) return CompareIntegerValues(a, b);
  if (ka == kHardFloatNumber && kb == kHardFloatNumber) {
    double x = ComparableDouble(a), y = ComparableDouble(b);
    return (x > y) - (x < y);
  }
  if ((ka == kRationalNumber || ka == kSoftFloatNumber) && (kb == kRationalNumber || kb == kSoftFloatNumber)) {
    bool decided;
    int order = CompareExactOrSoftware(a, b, ka, kb, flag, &decided);
    if (decided) return order;
  }
  if (a == InfinityName()) return IsPositiveInfinity(b) ? 0 : 1;
  if (IsNegativeInfinity(b)) return IsNegativeInfinity(a) ? 0 : 1;
  if (IsNegativeInfinity(a)) return IsNegativeInfinity(b) ? 0 : -1;
  if (IsPositiveInfinity(b)) return IsPositiveInfinity(a) ? 0 : -1;
  DAG d = CallWithNumericEventsOff2(AddNumbersCallback, a, NegateNumber(b));
  if (IsZeroNumber(d)) return 0;
  return IsNegativeNumber(d) ? -1 : 1;
}

// ---------------------------------------------------------------------------
// One
// ---------------------------------------------------------------------------

bool IsNumericOne(DAG x) {
  if (x == kOne) return true;
  if (!IsNode(x)) return false;
  switch (HeaderType(x[0])) {
    case FLOAT: {
      if (x == SoftFloatOne) return true;
      if (!IsInteger(DagOp(x, 2))) return false;
      DAG d = AddFloats(x, SoftFloatMinusOne);
      return IsType(d, FLOAT) && IsZeroWord(DagOp(d, 1));
    }
    case HFLOAT: return HFloatValue(x) == 1.0;
    case COMPLEX: return IsNumericOne(SimplifyRe(x)) && IsZeroNumber(SimplifyIm(x));
    default: return false;
  }
}
