// Product simplification, first half: the entry steps (operands, rebound
// operators, float infinities, one-factor numeric powers) and the factor pass,
// which visits every (base, exponent) pair once and folds all numeric factors
// into one accumulator pair. The completion is in product_complete.cpp.
#include <bit>
#include <cmath>
#include <cstring>

#include "eval/errors.h"
#include "hfloat/hfloat.h"
#include "simplify/product_internal.h"

using namespace product;

// The largest exponent magnitude computed directly; beyond it an integer power
// is answered by the overflow or underflow event.
constexpr int64_t kLargestDirectExponent = INT64_MAX - 1;  // 2^63 - 2
// The environment word of the integer-overflow switch.
constexpr Word kIntegerOverflowWord = 10;
// MEMBER header bit: the operator takes all operands in one call.
constexpr Word kVariadicMemberBit = HeaderBit(41);

// Shared with the sum simplifier, which raises it for a one-pair sum.
const char kInvalidTermsInProduct[] = "invalid terms in product: %1";
static const char kExtendedNumericExpected[] = "extended_numeric value expected";

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

static const char *const kProductNameText[] = {
    "infinity", "undefined", "FAIL", "Pi", "NULL", "INTERVAL", "%", "%%", "%%%", "_ans",
    "*", "/", "^", "true", "false",
};
static_assert(sizeof(kProductNameText) / sizeof(kProductNameText[0]) == sizeof(ProductNames) / sizeof(DAG));

static ProductNames TheProductNames;
KOVRA_STATIC_ROOT(TheProductNames);

namespace product {

const ProductNames &GetProductNames() { return StaticNames(TheProductNames, kProductNameText); }

// ---------------------------------------------------------------------------
// Tests of numbers
// ---------------------------------------------------------------------------

static inline uint64_t HFloatBits(DAG h) { return std::bit_cast<uint64_t>(HFloatValue(h)); }

bool IsHardwareNaN(DAG x) {
  if (!IsType(x, HFLOAT)) return false;
  uint64_t bits = HFloatBits(x);
  constexpr uint64_t kQuiet = 0x7FF8000000000000ull, kLow63 = 0x7FFFFFFFFFFFFFFFull;
  return (bits & kQuiet) == kQuiet && (bits & kLow63) != kLow63;
}

bool IsHardwareInfinity(DAG x) { return IsType(x, HFLOAT) && std::isinf(HFloatValue(x)); }

bool IsPositiveFloatInfinity(DAG x) {
  if (IsType(x, FLOAT)) return DagOp(x, 2) == GetProductNames().infinity && DagOp(x, 1) == ImmediateInt(1);
  return IsHardwareInfinity(x) && HFloatValue(x) > 0;
}

bool IsNegativeZero(DAG x) {
  if (IsType(x, FLOAT)) return (Word)DagOp(x, 1) == kNegativeZeroWord;
  return IsType(x, HFLOAT) && HFloatValue(x) == 0.0 && std::signbit(HFloatValue(x));
}

static bool IsMinusInfinity(DAG x) { return x == NegativeInfinity; }

bool IsUndefinedLike(DAG x) { return x == GetProductNames().undefined || (IsNode(x) && IsUndefinedNumber(x)); }

bool IsNumberNode(DAG x) { return x != nullptr && (IsImmediate(x) || HeaderType(x[0]) <= COMPLEX); }

bool IsExtendedNumber(DAG x) {
  if (IsNumberNode(x)) return true;
  const ProductNames &names = GetProductNames();
  return x == names.infinity || x == names.undefined || IsMinusInfinity(x);
}

bool IsNumericOneWord(DAG x) { return x == ImmediateInt(1); }

DAG HalfIntegerNumerator(DAG r) {
  if (!IsType(r, RATIONAL) || DagOp(r, 2) != ImmediateInt(2)) return nullptr;
  return DagOp(r, 1);
}

bool IsOneHalf(DAG r) { return HalfIntegerNumerator(r) == ImmediateInt(1); }

// An immediate, a real number, `infinity`, -infinity or `undefined`: the
// exponents that the float and zero rules settle.
static bool IsSettledExponent(DAG e) {
  if (IsRealNumber(e)) return true;
  const ProductNames &names = GetProductNames();
  return e == names.infinity || e == names.undefined || IsMinusInfinity(e);
}

// Any part `infinity`, -infinity or a float infinity.
static bool HasInfinitePart(DAG z) {
  for (Word i = 1; i < DagLength(z); i++)
    if (IsInfinite(DagOp(z, i))) return true;
  return false;
}

static bool HasUndefinedPart(DAG z) {
  for (Word i = 1; i < DagLength(z); i++)
    if (IsUndefinedLike(DagOp(z, i))) return true;
  return false;
}

static bool IsImaginaryUnitNode(DAG x) {
  return x == ImaginaryUnit || (IsPurelyImaginary(x) && DagOp(x, 1) == ImmediateInt(1));
}

// ---------------------------------------------------------------------------
// Pair storage
// ---------------------------------------------------------------------------

static inline bool IsEmptied(DAG p, Word pos) { return p[pos] == 0 && p[pos + 1] == 0; }

void CompactProduct(ProductWork &w, Word *track) {
  DAG p = w.node;
  Word n = DagLength(p), out = 1;
  for (Word i = 1; i + 1 < n; i += 2) {
    if (IsEmptied(p, i)) continue;
    if (i == w.accumulator) w.accumulator = out;
    if (i == w.deferredPi) w.deferredPi = out;
    if (track != nullptr && i == *track) *track = out;
    p[out] = p[i];
    p[out + 1] = p[i + 1];
    out += 2;
  }
  if (out != n) ShrinkDag(p, n, out);
}

void InsertPairGap(ProductWork &w, Word after, Word pairs) {
  Word n = DagLength(w.node), k = 2 * pairs;
  DAG q = GrowDag(w.node, k);
  memmove(q + after + 1 + k, q + after + 1, (n - 1 - after) * sizeof(Word));
  memset(q + after + 1, 0, k * sizeof(Word));
  if (w.accumulator > after) w.accumulator += k;
  if (w.deferredPi > after) w.deferredPi += k;
  w.node = q;
}

void RemovePair(ProductWork &w, Word pos) {
  DeleteDagWords(w.node, pos, 2);
  if (w.accumulator == pos) w.accumulator = 0;
  else if (w.accumulator > pos) w.accumulator -= 2;
  if (w.deferredPi == pos) w.deferredPi = 0;
  else if (w.deferredPi > pos) w.deferredPi -= 2;
}

DAG AddExponents(DAG e1, DAG e2, _ThreadLocalData *state) {
  if (IsExtendedNumber(e1) && IsExtendedNumber(e2)) return Simplify(AddNumbers(e1, e2, state), 1, state);
  return Simplify(new5(DagTypeBits(SUM), e1, ImmediateInt(1), e2, ImmediateInt(1)), 1, state);
}

DAG NegateExponent(DAG e, _ThreadLocalData *state) {
  if (IsExtendedNumber(e)) return Simplify(NegateNumber(e), 1, state);
  return Simplify(new3(DagTypeBits(SUM), e, ImmediateInt(-1)), 1, state);
}

// e·f of an exponent and a real number.
static DAG MultiplyExponent(DAG e, DAG f, _ThreadLocalData *state) {
  if (IsExtendedNumber(e)) return Simplify(MultiplyNumbers(e, f, state), 1, state);
  return Simplify(new3(DagTypeBits(SUM), e, f), 1, state);
}

DAG ReturnUnsharedProduct(ProductWork &w) {
  CompactProduct(w);
  if (w.mode == 0) w.node[0] |= kCopyBeforeSimplifyBit;
  return w.node;
}

static DAG Resimplify(ProductWork &w) {
  CompactProduct(w);
  return Simplify(w.node, w.mode, w.state);
}

}  // namespace product

// ---------------------------------------------------------------------------
// The integer-overflow switch of the environment vector
// ---------------------------------------------------------------------------

static ActivationRecord *CurrentActivation(_ThreadLocalData *state) {
  CatchFrame *frame = state->currentCatchFrame;
  if (frame != nullptr && frame->activation != nullptr) return frame->activation;
  return &state->baseActivation;
}

// The activation's own vector: one still shared with the caller's is copied
// first, so that a write inside a procedure is never seen by its caller.
static DAG PrivateEnvironment(ActivationRecord *activation) {
  DAG vector = activation->environment;
  if (vector == nullptr) return nullptr;
  if (activation->parent != nullptr && activation->parent->environment == vector) {
    vector = ShallowCopyDag(vector);
    activation->environment = vector;
  }
  return vector;
}

struct OverflowSwitchRecord {
  DAG vector;
  DAG saved;
};

static void RestoreOverflowSwitch(const char *message, void *data) {
  (void)message;
  auto *record = static_cast<OverflowSwitchRecord *>(data);
  DagOp(record->vector, kIntegerOverflowWord) = record->saved;
}

// base^k with the switch `true` while it runs, so that an intermediate integer
// too large for a word signals overflow instead of raising; the value the
// switch had before is put back on every way out.
static DAG PowerWithOverflowEvents(DAG base, int64_t k, _ThreadLocalData *state) {
  DAG vector = PrivateEnvironment(CurrentActivation(state));
  if (vector == nullptr || DagLength(vector) <= kIntegerOverflowWord) return PowerNumberByWord(base, k);
  OverflowSwitchRecord record = {vector, DagOp(vector, kIntegerOverflowWord)};
  DagOp(vector, kIntegerOverflowWord) = GetProductNames().trueName;
  PushErrorProc(RestoreOverflowSwitch, &record, state);
  DAG value = PowerNumberByWord(base, k);
  PopErrorProc(state);
  DagOp(vector, kIntegerOverflowWord) = record.saved;
  return value;
}

// base^e for an integer e. Answers true when the whole product is decided
// (an exponent beyond the direct range), with the event's answer in *result.
static bool PowerByIntegerExponent(ProductWork &w, DAG base, DAG e, DAG *value, DAG *result) {
  int fits = 0;
  int64_t k = IntegerWordValue(e, &fits);
  if (!fits || k > kLargestDirectExponent || k < -kLargestDirectExponent) {
    const ProductNames &names = GetProductNames();
    int kind = IsNegativeNumber(e) ? kNumericUnderflow : kNumericOverflow;
    *result = SignalNumericEvent(kind, names.power, base, e, names.undefined, 0);
    return true;
  }
  // Powers 0 and 1 need no arithmetic and cannot overflow.
  if (k == 1) *value = base;
  else if (k == 0) *value = ImmediateInt(1);
  else *value = PowerWithOverflowEvents(base, k, w.state);
  if (IsNegativeNumber(*value)) w.sign = -w.sign;
  return false;
}

// ---------------------------------------------------------------------------
// Float infinities
// ---------------------------------------------------------------------------

static DAG FloatOfSpecialName(DAG x, bool hardware) {
  const ProductNames &names = GetProductNames();
  if (x == names.infinity) return hardware ? HardFloatInfinity : SoftFloatInfinity;
  if (IsMinusInfinity(x)) return hardware ? HardFloatNegInfinity : SoftFloatNegInfinity;
  if (x == names.undefined) return hardware ? HardFloatNaN : SoftFloatUndefined;
  return nullptr;
}

bool FloatInfinitiesInOperands(DAG node, _ThreadLocalData *state) {
  if ((state->ProcedureContext != nullptr && !state->InsideSet) || state->InsideEvalfArguments) {
    node[0] |= kCopyBeforeSimplifyBit;
    return false;
  }
  Word n = DagLength(node);
  int kind = 0;
  for (Word i = 1; i < n && kind == 0; i++) {
    if (IsType(DagOp(node, i), FLOAT)) kind = FLOAT;
    else if (IsType(DagOp(node, i), HFLOAT)) kind = HFLOAT;
  }
  if (kind == 0) return false;
  bool hardware = kind == HFLOAT, treated = false;
  for (Word i = 1; i < n; i++) {
    DAG x = DagOp(node, i);
    if (!IsNode(x) || IsFloatLike(x)) continue;
    if (DAG f = FloatOfSpecialName(x, hardware)) {
      DagOp(node, i) = f;
      treated = true;
      continue;
    }
    if (!IsType(x, COMPLEX) || !(HasInfinitePart(x) || HasUndefinedPart(x))) continue;
    DAG z = IsSimplified(x) ? ShallowCopyDag(x) : x;
    for (Word j = 1; j < DagLength(z); j++) {
      DAG part = DagOp(z, j);
      DAG f = FloatOfSpecialName(part, hardware);
      if (f == nullptr) f = hardware ? NewHFloat(DagToDouble(part)) : EvalFloat(part);
      DagOp(z, j) = f;
    }
    DagOp(node, i) = Simplify(z, 1, state);
    treated = true;
  }
  return treated;
}

// ---------------------------------------------------------------------------
// Operator bindings (only while SimplifierScope is set)
// ---------------------------------------------------------------------------

static DAG Call1(DAG f, DAG a) { return newFUNCTION(f, new2(DagTypeBits(EXPSEQ), a)); }
static DAG Call2(DAG f, DAG a, DAG b) { return newFUNCTION(f, new3(DagTypeBits(EXPSEQ), a, b)); }

static DAG FactorOfPair(DAG p, Word pos) {
  if (DagOp(p, pos + 1) == ImmediateInt(1)) return DagOp(p, pos);
  return new3(DagTypeBits(PROD), DagOp(p, pos), DagOp(p, pos + 1));
}

// The result of a rebound operator, or null to go on.
static DAG ApplyOperatorBindings(ProductWork &w) {
  DAG p = w.node;
  Word pairs = PairCount(p);
  if (pairs == 0) return nullptr;
  const ProductNames &names = GetProductNames();
  _ThreadLocalData *state = w.state;
  if (pairs == 1) {
    DAG b = DagOp(p, 1), e = DagOp(p, 2);
    if (e == ImmediateInt(1)) return nullptr;
    DAG f = e == ImmediateInt(-1) ? MapBoundName(names.divide, state) : nullptr;
    if (f != nullptr) return Simplify(Call1(f, b), w.mode, state);
    if ((f = MapBoundName(names.power, state)) != nullptr) return Simplify(Call2(f, b, e), w.mode, state);
    return nullptr;
  }
  if (DAG f = MapBoundName(names.times, state)) {
    if (IsType(f, MEMBER) && (f[0] & kVariadicMemberBit)) {
      DAG args = newl2(pairs + 1, DagTypeBits(EXPSEQ));
      for (Word i = 0; i < pairs; i++) DagOp(args, i + 1) = FactorOfPair(p, 1 + 2 * i);
      return Simplify(newFUNCTION(f, args), w.mode, state);
    }
    DAG folded = FactorOfPair(p, 1);
    for (Word i = 1; i < pairs; i++) folded = Call2(f, folded, FactorOfPair(p, 1 + 2 * i));
    return Simplify(folded, w.mode, state);
  }
  if (DAG f = MapBoundName(names.divide, state)) {
    bool any = false;
    for (Word i = 1; i + 1 < DagLength(p); i += 2) {
      if (DagOp(p, i + 1) != ImmediateInt(-1)) continue;
      DagOp(p, i) = Call1(f, DagOp(p, i));
      DagOp(p, i + 1) = ImmediateInt(1);
      any = true;
    }
    return any ? Simplify(p, w.mode, state) : nullptr;
  }
  if (DAG f = MapBoundName(names.power, state)) {
    DAG copy = nullptr;
    for (Word i = 1; i + 1 < DagLength(p); i += 2) {
      DAG e = DagOp(p, i + 1);
      if (e == ImmediateInt(1) || e == ImmediateInt(-1)) continue;
      if (copy == nullptr) copy = ShallowCopyDag(p);
      DagOp(copy, i) = Call2(f, DagOp(p, i), e);
      DagOp(copy, i + 1) = ImmediateInt(1);
    }
    return copy != nullptr ? Simplify(copy, w.mode, state) : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// One-factor numeric powers
// ---------------------------------------------------------------------------

static bool IsExactOrSpecial(DAG x) {
  const ProductNames &names = GetProductNames();
  return IsExactRealNumber(x) || x == names.infinity || x == names.undefined || IsMinusInfinity(x);
}

static DAG NewComplex(DAG re, DAG im, _ThreadLocalData *state) {
  return Simplify(new3(DagTypeBits(COMPLEX), re, im), 1, state);
}
static DAG NewImaginary(DAG im, _ThreadLocalData *state) {
  return Simplify(new2(DagTypeBits(COMPLEX), im), 1, state);
}

// An infinite base under a half-integer exponent n/2.
static DAG HalfPowerOfInfinity(DAG b, DAG e, DAG n, _ThreadLocalData *state) {
  bool plus = ModInteger(n, ImmediateInt(4), true) == ImmediateInt(1);
  if (IsPositiveFloatInfinity(b)) return b;
  if (IsType(b, COMPLEX) && DagLength(b) == 3 && IsZeroNumber(DagOp(b, 2))) {
    if (IsPositiveFloatInfinity(DagOp(b, 1))) return b;
    DAG im = DagOp(b, 2);
    DAG f = IsNegativeZero(im) ? SoftFloatNegInfinity : SoftFloatInfinity;
    if (plus) return NewComplex(SoftFloatZero, f, state);
    return NewComplex(SoftFloatNegZero, NegateNumber(f), state);
  }
  if (IsType(b, COMPLEX)) return NewComplex(SoftFloatInfinity, SoftFloatInfinity, state);
  DAG fallback = NewImaginary(plus ? SoftFloatInfinity : SoftFloatNegInfinity, state);
  return SignalNumericEvent(kNumericRealToComplex, GetProductNames().power, b, e, fallback, 0);
}

static DAG HalfPowerOfUndefined(DAG b, DAG e, _ThreadLocalData *state) {
  if (!IsType(b, COMPLEX))
    return SignalNumericEvent(kNumericRealToComplex, GetProductNames().power, b, e, NewComplex(b, b, state), 0);
  DAG re = RealPartOrNull(b);
  DAG u = re != nullptr && IsUndefinedLike(re) ? re : ImaginaryPart(b);
  return NewComplex(u, u, state);
}

// Step 4 of the entry: answers true with *result when the one power decides the
// product.
static bool SettleOnePairPower(ProductWork &w, DAG *result) {
  DAG b = DagOp(w.node, 1), e = DagOp(w.node, 2);
  if (IsExactOrSpecial(b) && IsExactOrSpecial(e) && !IsZeroNumber(b)) {
    DAG r = PowerSpecialValues(w.node, 1, w.mode);
    if (!IsType(r, PROD)) {
      *result = Simplify(r, w.mode, w.state);
      return true;
    }
    w.node = r;
    return false;
  }
  DAG n = HalfIntegerNumerator(e);
  if (n == nullptr) return false;
  if (IsInfinite(b)) {
    *result = HalfPowerOfInfinity(b, e, n, w.state);
    return true;
  }
  if (IsUndefinedLike(b)) {
    *result = HalfPowerOfUndefined(b, e, w.state);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The factor pass
// ---------------------------------------------------------------------------

enum PairOutcome { kAdvance, kRevisit, kDecided };

static void Fold(ProductWork &w, Word pos, DAG v) {
  DAG p = w.node;
  if (w.accumulator != 0) {
    DagOp(p, w.accumulator) = MultiplyNumbers(DagOp(p, w.accumulator), v, w.state);
    p[pos] = p[pos + 1] = 0;
  } else {
    DagOp(p, pos) = v;
    DagOp(p, pos + 1) = ImmediateInt(1);
    w.accumulator = pos;
  }
}

static void Empty(ProductWork &w, Word pos) { w.node[pos] = w.node[pos + 1] = 0; }

static void SetPair(ProductWork &w, Word pos, DAG base, DAG exponent) {
  DagOp(w.node, pos) = base;
  DagOp(w.node, pos + 1) = exponent;
}

// A new accumulator (v, 1) in front; pos follows its pair.
static void InsertAccumulatorInFront(ProductWork &w, Word &pos, DAG v) {
  CompactProduct(w, &pos);
  InsertPairGap(w, 0, 1);
  pos += 2;
  SetPair(w, 1, v, ImmediateInt(1));
  w.accumulator = 1;
}

// Multiplies v into the accumulator, or puts it in front as the accumulator.
static void MultiplyIntoAccumulator(ProductWork &w, Word &pos, DAG v) {
  if (w.accumulator != 0) DagOp(w.node, w.accumulator) = MultiplyNumbers(DagOp(w.node, w.accumulator), v, w.state);
  else InsertAccumulatorInFront(w, pos, v);
}

static void NegateAccumulatorOrInsert(ProductWork &w, Word &pos) {
  w.sign = -w.sign;
  if (w.accumulator != 0) DagOp(w.node, w.accumulator) = NegateNumber(DagOp(w.node, w.accumulator));
  else InsertAccumulatorInFront(w, pos, ImmediateInt(-1));
}

// The first pair other than skip whose base is a purely imaginary c·I with an
// exact exponent; with nonNegative only c >= 0 counts.
static Word FindImaginaryPair(const ProductWork &w, Word skip, bool nonNegative) {
  DAG p = w.node;
  for (Word i = 1; i + 1 < DagLength(p); i += 2) {
    if (i == skip || !IsPurelyImaginary(DagOp(p, i)) || !IsExactRealNumber(DagOp(p, i + 1))) continue;
    if (nonNegative && IsNegativeNumber(ImaginaryPart(DagOp(p, i)))) continue;
    return i;
  }
  return 0;
}

static bool NameHasValue(DAG name) {
  if (name[0] & kNameThreadLocalBit) return GetNameValue(name) != nullptr;
  return DagOp(name, 1) != nullptr;
}

static bool IsSpecialValueName(DAG x) {
  const ProductNames &names = GetProductNames();
  return x == names.infinity || x == names.undefined || IsMinusInfinity(x);
}

// Step 9's reasons to keep a product whose zero would absorb the other factors.
static bool KeepsZeroFactor(const ProductWork &w) {
  DAG p = w.node;
  bool procedureBody = w.state->ProcedureContext != nullptr && !w.state->InsideSet;
  for (Word i = 1; i + 1 < DagLength(p); i += 2) {
    DAG b = DagOp(p, i);
    if (!IsNode(b)) continue;
    DagTypeId t = HeaderType(b[0]);
    if (w.mode == 0 && t >= NAME && !IsSpecialValueName(b) && !IsUndefinedNumber(b) && t != LIST &&
        !(t == NAME && !NameHasValue(b)))
      return true;
    if (procedureBody && t >= COMPLEX && !IsSpecialValueName(b)) return true;
  }
  return false;
}

static PairOutcome VisitZeroBase(ProductWork &w, Word &pos, DAG *result) {
  DAG b = DagOp(w.node, pos), e = DagOp(w.node, pos + 1);
  if (!IsSettledExponent(e)) return kAdvance;
  const ProductNames &names = GetProductNames();
  if (IsImmediate(e) && IsZeroWord(e)) {
    DAG fallback = IsType(b, HFLOAT) ? HardFloatOne : IsType(b, FLOAT) ? SoftFloatOne : ImmediateInt(1);
    Fold(w, pos, SignalNumericEvent(kNumericInvalidOperation, names.power, b, ImmediateInt(0), fallback, 0));
    return kAdvance;
  }
  bool hardware = IsType(b, HFLOAT) || IsType(e, HFLOAT);
  if (IsZeroNumber(e)) {
    DAG fallback = hardware ? HardFloatNaN : SoftFloatUndefined;
    Fold(w, pos, SignalNumericEvent(kNumericInvalidOperation, names.power, b, e, fallback, 0));
    return kAdvance;
  }
  bool comparable = e != names.undefined && !(IsNode(e) && IsUndefinedNumber(e));
  if (comparable && CompareNumbers(e, ImmediateInt(0), 1) > 0) {
    if (KeepsZeroFactor(w)) {
      *result = ReturnUnsharedProduct(w);
      return kDecided;
    }
    Fold(w, pos, ImmediateInt(0));
    return kAdvance;
  }
  bool software = IsType(b, FLOAT) || IsType(e, FLOAT);
  DAG fallback = hardware ? HardFloatInfinity : software ? SoftFloatInfinity : names.infinity;
  DAG v = SignalNumericEvent(kNumericDivisionByZero, names.power, b, e, fallback, 0);
  if (IsInfinite(v)) w.recheck = true;
  Fold(w, pos, v);
  return kAdvance;
}

// Integers and rationals as bases.
static PairOutcome VisitExactBase(ProductWork &w, Word &pos, DAG *result) {
  DAG p = w.node, b = DagOp(p, pos), e = DagOp(p, pos + 1);
  _ThreadLocalData *state = w.state;
  if (IsZeroNumber(b)) return VisitZeroBase(w, pos, result);
  bool minusOne = b == ImmediateInt(-1);
  if (minusOne && IsType(e, RATIONAL)) {
    if (IsOneHalf(e)) {
      SetPair(w, pos, ImaginaryUnit, ImmediateInt(1));
      *result = Resimplify(w);
      return kDecided;
    }
    if (Word z = FindImaginaryPair(w, pos, false)) {
      DAG c = ImaginaryPart(DagOp(p, z));
      DAG half = MultiplyNumbers(DagOp(p, z + 1), RationalOneHalf, state);
      if (IsNegativeNumber(c)) {
        DagOp(p, pos + 1) = AddNumbers(e, NegateNumber(half), state);
        DagOp(p, z) = NegateNumber(c);
      } else {
        DagOp(p, pos + 1) = AddNumbers(e, half, state);
        DagOp(p, z) = c;
      }
      *result = Resimplify(w);
      return kDecided;
    }
    if (DAG n = HalfIntegerNumerator(e)) {
      DagOp(p, pos + 1) = RationalOneHalf;
      // (-1)^(n/2) = (-1)^(1/2) · (-1)^((n-1)/2): odd exactly when n = 3 mod 4.
      if (ModInteger(n, ImmediateInt(4), false) == ImmediateInt(3)) NegateAccumulatorOrInsert(w, pos);
      return kAdvance;
    }
  }
  if (minusOne && IsIntegerWord(e)) {
    if (IsOddInteger(e)) {
      if (w.accumulator != 0) {
        w.sign = -w.sign;
        DagOp(p, w.accumulator) = NegateNumber(DagOp(p, w.accumulator));
        Empty(w, pos);
      } else {
        w.sign = -w.sign;
        SetPair(w, pos, ImmediateInt(-1), ImmediateInt(1));
        w.accumulator = pos;
      }
    } else {
      Fold(w, pos, ImmediateInt(1));
    }
    return kAdvance;
  }
  if (b == ImmediateInt(1) && !IsFloatLike(e)) {
    Fold(w, pos, ImmediateInt(1));
    return kAdvance;
  }
  if (IsIntegerWord(b) && IsType(e, RATIONAL)) {
    DAG n = DagOp(e, 1), d = DagOp(e, 2);
    if (!IsNegativeNumber(n) && CompareIntegerMagnitudes(n, d) <= 0) return kAdvance;
    DAG r = nullptr;
    DAG q = IntegerQuoRem(n, d, &r);
    if (IsNegativeNumber(r)) {
      r = AddIntegers(r, d);
      q = AddIntegers(q, ImmediateInt(-1));
    }
    DAG v = nullptr;
    if (PowerByIntegerExponent(w, b, q, &v, result)) return kDecided;
    MultiplyIntoAccumulator(w, pos, v);
    DagOp(w.node, pos + 1) = Simplify(new3(DagTypeBits(RATIONAL), NormalizeInteger(r), d), 1, state);
    return kAdvance;
  }
  if (IsType(b, RATIONAL) && !IsIntegerWord(e)) {
    DAG n = DagOp(b, 1), d = DagOp(b, 2);
    DAG minusE = NegateExponent(e, state);
    if (n == ImmediateInt(1)) {
      SetPair(w, pos, d, minusE);
      return kRevisit;
    }
    CompactProduct(w, &pos);
    InsertPairGap(w, pos + 1, 1);
    SetPair(w, pos, n, e);
    SetPair(w, pos + 2, d, minusE);
    return kRevisit;
  }
  if (IsIntegerWord(e)) {
    DAG v = nullptr;
    if (PowerByIntegerExponent(w, b, e, &v, result)) return kDecided;
    Fold(w, pos, v);
    return kAdvance;
  }
  if (IsFloatLike(e)) {
    SetPair(w, pos, EvalfPower(b, e), ImmediateInt(1));
    return kRevisit;
  }
  return kAdvance;
}

// An HFLOAT, or a COMPLEX with an HFLOAT part, stays hardware only while
// hardware floats are in effect; every other accumulator becomes a float.
static DAG FloatAccumulator(DAG a, _ThreadLocalData *state) {
  if (IsType(a, FLOAT) || (IsType(a, COMPLEX) && IsType(DagOp(a, 1), FLOAT))) return a;
  bool hardware = IsType(a, HFLOAT) || (IsType(a, COMPLEX) && IsType(DagOp(a, 1), HFLOAT));
  if (hardware && UseHardwareFloatsInEffect(state)) return a;
  return EvalFloat(a);
}

static DAG PositiveZeroOfKind(DAG b) { return IsType(b, HFLOAT) ? HardFloatZero : SoftFloatZero; }

static PairOutcome VisitFloatBase(ProductWork &w, Word &pos, DAG *result) {
  _ThreadLocalData *state = w.state;
  if (state->ProcedureContext != nullptr && !state->InsideSet) {
    CompactProduct(w);
    w.node[0] |= kCopyBeforeSimplifyBit;
    *result = w.node;
    return kDecided;
  }
  DAG p = w.node, b = DagOp(p, pos), e = DagOp(p, pos + 1);
  if (!IsSettledExponent(e)) return kAdvance;
  const ProductNames &names = GetProductNames();
  int baseKind = IsType(b, HFLOAT) ? kHardwareFloatKind : kSoftwareFloatKind;
  if (baseKind > w.kind) w.kind = baseKind;
  if (e == ImmediateInt(1)) {
    if (IsNegativeNumber(b) || IsNegativeZero(b)) w.sign = -w.sign;
    Fold(w, pos, b);
    return kAdvance;
  }
  bool wordExponent = IsIntegerWord(e) && FitIntoWord(e);
  if (IsZeroNumber(b) && (wordExponent || IsZeroNumber(e))) {
    DAG v;
    if (IsZeroNumber(e)) {
      v = SignalNumericEvent(kNumericInvalidOperation, names.power, b, e,
                             baseKind == kHardwareFloatKind ? HardFloatNaN : SoftFloatUndefined, 0);
    } else if (IsNegativeNumber(e)) {
      DAG z = IsOddInteger(e) ? b : PositiveZeroOfKind(b);
      DAG infinity = IsNegativeZero(z) ? (baseKind == kHardwareFloatKind ? HardFloatNegInfinity : SoftFloatNegInfinity)
                                       : (baseKind == kHardwareFloatKind ? HardFloatInfinity : SoftFloatInfinity);
      v = SignalNumericEvent(kNumericDivisionByZero, names.divide, ImmediateInt(1), z, infinity, 0);
    } else {
      v = IsOddInteger(e) ? b : PositiveZeroOfKind(b);
    }
    SetPair(w, pos, v, ImmediateInt(1));
    return kRevisit;
  }
  if (wordExponent && IsNegativeNumber(e) && w.accumulator != 0) {
    DAG power = EvalfPower(b, NegateNumber(e));
    if (!IsExtendedNumber(power)) KernelException(kExtendedNumericExpected);
    if (IsNegativeNumber(power)) w.sign = -w.sign;
    DAG a = FloatAccumulator(DagOp(p, w.accumulator), state);
    DagOp(w.node, w.accumulator) = DivideFloats(a, power);
    Empty(w, pos);
    return kAdvance;
  }
  SetPair(w, pos, EvalfPower(b, e), ImmediateInt(1));
  return kRevisit;
}

// The undefined COMPLEX of the shape of z.
static DAG ComplexUndefinedLike(DAG z, _ThreadLocalData *state) {
  DAG u = GetProductNames().undefined;
  if (DagLength(z) == 2) return NewImaginary(IsFloatNode(DagOp(z, 1)) ? SoftFloatUndefined : u, state);
  DAG part = IsFloatNode(DagOp(z, 1)) ? SoftFloatUndefined : u;
  return NewComplex(part, part, state);
}

static PairOutcome SpecialValuesAt(ProductWork &w, Word pos) {
  DAG r = PowerSpecialValues(w.node, pos, w.mode);
  if (r == w.node) return kAdvance;
  SetPair(w, pos, r, ImmediateInt(1));
  return kRevisit;
}

static PairOutcome VisitComplexBase(ProductWork &w, Word &pos, DAG *result) {
  w.complexSeen = true;
  _ThreadLocalData *state = w.state;
  DAG p = w.node, b = DagOp(p, pos), e = DagOp(p, pos + 1);
  if (IsZeroNumber(b)) return VisitZeroBase(w, pos, result);
  if (IsImaginaryUnitNode(b) && IsType(e, RATIONAL)) {
    SetPair(w, pos, ImmediateInt(-1), Simplify(MultiplyNumbers(e, RationalOneHalf, state), 1, state));
    if (Word z = FindImaginaryPair(w, pos, true)) {
      DAG half = MultiplyNumbers(DagOp(p, z + 1), RationalOneHalf, state);
      DagOp(p, pos + 1) = AddNumbers(DagOp(p, pos + 1), half, state);
      DagOp(p, z) = ImaginaryPart(DagOp(p, z));
      *result = Resimplify(w);
      return kDecided;
    }
    return kRevisit;
  }
  bool floatBase = IsFloatNode(DagOp(b, 1));
  if (e == ImmediateInt(1)) return HasInfinitePart(b) ? SpecialValuesAt(w, pos) : kAdvance;
  if (!floatBase && IsIntegerWord(e)) {
    SetPair(w, pos, Simplify(PowerComplexFloatInt(b, e, state), 1, state), ImmediateInt(1));
    return kRevisit;
  }
  if (IsFloatNode(e)) {
    SetPair(w, pos, EvalfPower(b, e), ImmediateInt(1));
    return kRevisit;
  }
  if (floatBase && IsIntegerWord(e)) {
    bool special = IsUndefinedLike(b) || IsInfinite(b);
    if (!IsNegativeNumber(e)) {
      DAG v = special || IsZeroNumber(e) || !FitIntoWord(e) ? EvalfPower(b, e)
                                                           : Simplify(PowerComplexFloatInt(b, e, state), 1, state);
      SetPair(w, pos, v, ImmediateInt(1));
      return kRevisit;
    }
    if (e == ImmediateInt(-1)) return kAdvance;
    DAG positive = NegateNumber(e);
    DAG v = !special && FitIntoWord(positive) ? Simplify(PowerComplexFloatInt(b, positive, state), 1, state)
                                              : EvalfPower(b, positive);
    SetPair(w, pos, v, ImmediateInt(-1));
    return kAdvance;
  }
  if (floatBase && (IsRealNumber(e) || IsType(e, COMPLEX))) {
    SetPair(w, pos, EvalfPower(b, e), ImmediateInt(1));
    return kRevisit;
  }
  if (!floatBase && !IsIntegerWord(e) && HasInfinitePart(b)) return SpecialValuesAt(w, pos);
  return kAdvance;
}

// `infinity` or `undefined` as a base.
static PairOutcome VisitInfinityOrUndefined(ProductWork &w, Word &pos) {
  const ProductNames &names = GetProductNames();
  DAG p = w.node, b = DagOp(p, pos), e = DagOp(p, pos + 1);
  DAG a = w.accumulator != 0 ? DagOp(p, w.accumulator) : nullptr;
  bool isInfinity = b == names.infinity;
  if (IsType(e, HFLOAT) || IsType(a, HFLOAT)) {
    DagOp(p, pos) = isInfinity ? HardFloatInfinity : HardFloatNaN;
    return kRevisit;
  }
  if (IsType(e, FLOAT) || IsType(a, FLOAT)) {
    DagOp(p, pos) = isInfinity ? SoftFloatInfinity : SoftFloatUndefined;
    return kRevisit;
  }
  if (isInfinity && IsZeroNumber(e)) {
    DAG v = SignalNumericEvent(kNumericInvalidOperation, names.power, b, e, ImmediateInt(1), 0);
    if (IsRealNumber(v)) Fold(w, pos, v);
    else SetPair(w, pos, v, ImmediateInt(1));
    return kAdvance;
  }
  if (isInfinity && IsNegativeNumber(e)) {
    if (w.accumulator != 0) {
      DagOp(p, w.accumulator) = ImmediateInt(0);
      Empty(w, pos);
    } else {
      SetPair(w, pos, ImmediateInt(0), ImmediateInt(1));
      w.accumulator = pos;
    }
    return kAdvance;
  }
  w.infinitySeen = true;
  if (IsType(a, COMPLEX)) {
    DagOp(p, w.accumulator) = MultiplyNumbers(a, b, w.state);
    Empty(w, pos);
    return kAdvance;
  }
  for (Word z = 1; z + 1 < DagLength(p); z += 2) {
    DAG c = DagOp(p, z);
    if (!IsType(c, COMPLEX)) continue;
    DAG k = DagOp(p, z + 1);
    if (HasInfinitePart(c) && k == ImmediateInt(-1)) {
      DagOp(p, z) = ComplexUndefinedLike(c, w.state);
    } else if (k == ImmediateInt(-1) && !HasInfinitePart(c) && !HasUndefinedPart(c)) {
      // A finite z under the exponent -1, float or exact, takes the factor as
      // f/z: multiplying f into the base itself would stand for 1/(z*f), a
      // zero or undefined where the product is infinite.
      SetPair(w, z, Simplify(MultiplyComplexFloats(ReciprocalComplex(c, w.state), b, w.state), 1, w.state),
              ImmediateInt(1));
    } else if (IsFloatLike(c) || HasUndefinedPart(c) ||
               (k == ImmediateInt(1) && isInfinity && DagLength(c) == 3 && HasInfinitePart(c))) {
      DagOp(p, z) = Simplify(MultiplyComplexFloats(c, b, w.state), 1, w.state);
    } else {
      return kAdvance;
    }
    Empty(w, pos);
    return kAdvance;
  }
  return kAdvance;
}

static PairOutcome VisitNameBase(ProductWork &w, Word &pos, DAG *result) {
  const ProductNames &names = GetProductNames();
  _ThreadLocalData *state = w.state;
  DAG p = w.node, b = DagOp(p, pos), e = DagOp(p, pos + 1);
  if (b == names.fail) {
    *result = names.fail;
    return kDecided;
  }
  if (b == names.null) KernelException(kInvalidTermsInProduct, b);
  if (b == names.infinity || b == names.undefined) return VisitInfinityOrUndefined(w, pos);
  if (IsZeroNumber(e)) {
    SetPair(w, pos, ImmediateInt(1), ImmediateInt(1));
    return kRevisit;
  }
  if (b == names.pi) {
    if (state->ProcedureContext != nullptr && !state->InsideSet) {
      p[0] |= kCopyBeforeSimplifyBit;
    } else if (FloatPiOption && !state->InsideEvalfArguments) {
      if (IsFloatLike(e) || (w.accumulator != 0 && IsFloatLike(DagOp(p, w.accumulator)))) {
        // A float layer that cannot evaluate Pi answers the name: revisiting
        // it would never end.
        DAG value = EvalFloat(b);
        if (value != b) {
          DagOp(p, pos) = value;
          return kRevisit;
        }
      }
      if (w.deferredPi == 0) w.deferredPi = pos;
    }
  }
  return kAdvance;
}

static PairOutcome VisitProductBase(ProductWork &w, Word &pos) {
  DAG p = w.node, b = DagOp(p, pos), e = DagOp(p, pos + 1);
  if (IsFloatNode(e)) {
    SetPair(w, pos, EvalfPower(b, e), ImmediateInt(1));
    return kRevisit;
  }
  if (IsIntegerWord(e)) {
    CompactProduct(w, &pos);
    w.node = FlattenNested(w.node, PROD, pos, w.mode, w.state);
    return kRevisit;
  }
  if (PairCount(b) == 1) {
    DAG c = DagOp(b, 1), f = DagOp(b, 2);
    if (IsRealNumber(f) && CompareNumbers(f, ImmediateInt(-1), 1) > 0 && CompareNumbers(f, ImmediateInt(1), 1) <= 0) {
      SetPair(w, pos, c, MultiplyExponent(e, f, w.state));
      return kRevisit;
    }
  }
  return kAdvance;
}

static PairOutcome VisitSumBase(ProductWork &w, Word &pos, DAG *result) {
  DAG p = w.node, s = DagOp(p, pos), e = DagOp(p, pos + 1);
  if (IsInfinite(s) && IsZeroNumber(e)) {
    *result = SignalNumericEvent(kNumericInvalidOperation, GetProductNames().times, s, e, ImmediateInt(1), 0);
    return kDecided;
  }
  if (PairCount(s) != 1) return kAdvance;
  DAG t = DagOp(s, 1), c = DagOp(s, 2);
  if (IsNegativeNumber(c) && !IsIntegerWord(e)) return kAdvance;
  CompactProduct(w, &pos);
  InsertPairGap(w, pos + 1, 1);
  SetPair(w, pos, c, e);
  SetPair(w, pos + 2, t, e);
  return kRevisit;
}

static bool IsInvalidBaseType(DagTypeId t) {
  switch ((int)t) {
    case 0: case ZPPOLY: case AND: case NOT: case OR: case XOR: case IMPLIES: case RANGE: case READ:
    case SAVE: case STATSEQ: case STOP: case ERROR:
      return true;
    default:
      return t >= RETURN;
  }
}

static PairOutcome VisitPair(ProductWork &w, Word &pos, DAG *result) {
  DAG b = DagOp(w.node, pos);
  DagTypeId t = TypeOf(b);
  switch (t) {
    case INTNEG: case INTPOS: case RATIONAL:
      return VisitExactBase(w, pos, result);
    case FLOAT: case HFLOAT:
      return VisitFloatBase(w, pos, result);
    case COMPLEX:
      return VisitComplexBase(w, pos, result);
    case NAME:
      return VisitNameBase(w, pos, result);
    case PROD:
      return VisitProductBase(w, pos);
    case SUM:
      return VisitSumBase(w, pos, result);
    case EQUATION: case INEQUAT: case LESSEQ: case LESSTHAN:
      DagOp(w.node, pos) = Simplify(b, w.mode, w.state);
      return kAdvance;
    case EXPSEQ:
      if (DagLength(b) != 2) return kAdvance;
      DagOp(w.node, pos) = DagOp(b, 1);
      *result = Resimplify(w);
      return kDecided;
    default:
      if (IsInvalidBaseType(t)) KernelException(kInvalidTermsInProduct, b);
      return kAdvance;
  }
}

// The rule after every pair: a zero exponent leaves 1, except on names.
static bool SettleZeroExponent(ProductWork &w, Word pos, DAG *result) {
  DAG p = w.node;
  if (IsEmptied(p, pos) || !IsZeroNumber(DagOp(p, pos + 1))) return false;
  DAG b = DagOp(p, pos);
  if (b == GetProductNames().undefined) {
    *result = ImmediateInt(1);
    return true;
  }
  if (IsImmediate(b) || !IsType(b, NAME)) Fold(w, pos, ImmediateInt(1));
  return false;
}

// Steps 5-15; answers the result when the pass decides it, else null.
static DAG RunFactorPass(ProductWork &w) {
  DAG result = nullptr;
  for (Word pos = 1; pos + 1 < DagLength(w.node);) {
    switch (VisitPair(w, pos, &result)) {
      case kDecided:
        return result;
      case kRevisit:
        continue;
      case kAdvance:
        if (SettleZeroExponent(w, pos, &result)) return result;
        pos += 2;
        break;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The entry
// ---------------------------------------------------------------------------

DAG SimplifyProduct(DAG product, Word mode, _ThreadLocalData *state) {
  ProductWork w = {product, mode, state, 0, kExactKind, 1, false, false, false, 0};
  Word n = DagLength(product);
  for (Word i = 1; i < n; i++) {
    DAG x = DagOp(product, i);
    if (x == nullptr) {
      if (i % 2 == 1) KernelException(kInvalidTermsInProduct, x);
      continue;
    }
    DagOp(product, i) = Simplify(x, mode, state);
  }
  if (state->SimplifierScope) {
    if (DAG r = ApplyOperatorBindings(w)) return r;
  }
  FloatInfinitiesInOperands(w.node, state);
  if (PairCount(w.node) == 1) {
    DAG r = nullptr;
    if (SettleOnePairPower(w, &r)) return r;
  }
  if (DAG r = RunFactorPass(w)) return r;
  CompactProduct(w);
  return CompleteProduct(w);
}
