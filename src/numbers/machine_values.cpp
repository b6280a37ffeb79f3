// Machine values of kernel numbers: the correctly rounded double of an
// integer, rational or software float (FloatValue, ComplexValue), MultiplyInt,
// the printers' sign helpers, and the two helpers on doubles used by the
// IEEE-style builtins.
#include <cmath>
#include <cstring>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

// A quotient is formed with at least this many significant bits, so that its
// rounding to 53 bits sees a true round bit and a true sticky bit below it.
constexpr int64_t kQuotientBits = 66;
// 10^k with k at least this is above every double, also for a mantissa of 1.
constexpr int64_t kDecimalOverflowExponent = 309;
// A value below 10^-kDecimalUnderflowDigits rounds to zero (the smallest
// subnormal is about 4.94e-324).
constexpr int64_t kDecimalUnderflowDigits = 330;
// Integers up to 2^53 and the powers 10^0 .. 10^22 are exact in a double.
constexpr Word kExactMantissaLimit = Word(1) << 53;
constexpr int64_t kExactPowerOfTen = 22;
static const double kPowersOfTenDouble[kExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
// log10(2), for the digit estimate of a bit length (rounded up).
constexpr double kLog10Of2 = 0.30102999566398120;

// Exponent range of the double format.
constexpr int kMinNormalExponent = -1022;
constexpr int kMaxExponent = 1023;
constexpr int kMantissaBits = 53;

// ---------------------------------------------------------------------------
// Magnitudes as limb arrays
// ---------------------------------------------------------------------------

// The magnitude of an integer as limbs, least significant first, with no
// leading zero limbs (n = 0 for zero). An immediate's one limb is held in the
// view itself, so a view is read through Limb, never through a pointer.
struct MagnitudeView {
  const Word *nodeLimbs;  // null for an immediate
  Word inlineLimb;
  int64_t n;
};

static inline Word Limb(const MagnitudeView &m, int64_t i) {
  return m.nodeLimbs != nullptr ? m.nodeLimbs[i] : m.inlineLimb;
}

static MagnitudeView MagnitudeOf(DAG x) {
  if (IsImmediate(x)) {
    int64_t v = ImmediateValue(x);
    return MagnitudeView{nullptr, v < 0 ? (Word)0 - (Word)v : (Word)v, v != 0 ? 1 : 0};
  }
  int64_t n = (int64_t)IntegerNodeLimbs(x);
  while (n > 0 && x[3 + n - 1] == 0) n--;
  return MagnitudeView{x + 3, 0, n};
}

static int64_t BitLength(const MagnitudeView &m) {
  if (m.n == 0) return 0;
  return (m.n - 1) * 64 + (64 - __builtin_clzll(Limb(m, m.n - 1)));
}

// Bits [start, start + count) of the magnitude, count <= 64; bits outside it
// read as 0.
static Word GetBits(const MagnitudeView &m, int64_t start, int count) {
  Word result = 0;
  for (int i = 0; i < count; i++) {
    int64_t bit = start + i;
    if (bit < 0 || bit / 64 >= m.n) continue;
    if ((Limb(m, bit / 64) >> (bit % 64)) & 1) result |= Word(1) << i;
  }
  return result;
}

// Whether any bit below position `below` is set.
static bool AnyBitBelow(const MagnitudeView &m, int64_t below) {
  if (below <= 0) return false;
  int64_t whole = below / 64;
  for (int64_t i = 0; i < whole && i < m.n; i++)
    if (Limb(m, i) != 0) return true;
  int rest = int(below % 64);
  return rest != 0 && whole < m.n && (Limb(m, whole) & ((Word(1) << rest) - 1)) != 0;
}

// The double nearest to M * 2^E (+ a positive amount below M's last bit when
// sticky is set), ties to even, with subnormals and overflow to infinity as
// IEEE round-to-nearest gives them.
static double RoundScaledMagnitude(const MagnitudeView &m, int64_t exponent, bool sticky, bool negative) {
  int64_t length = BitLength(m);
  double result;
  if (length == 0) {
    result = 0.0;
  } else {
    int64_t top = length - 1 + exponent;  // the binary exponent of M's leading bit
    if (top > kMaxExponent) {
      result = kIEEEPosInfinity;
    } else {
      int64_t precision = top >= kMinNormalExponent ? kMantissaBits : top - kMinNormalExponent + kMantissaBits;
      if (precision < 0) {
        result = 0.0;
      } else {
        int64_t low = length - precision;  // the lowest bit kept
        Word kept = precision == 0 ? 0 : GetBits(m, low, int(precision));
        bool roundBit = low >= 1 && GetBits(m, low - 1, 1) != 0;
        bool below = sticky || AnyBitBelow(m, low - 1);
        if (roundBit && (below || (kept & 1))) kept++;
        result = std::ldexp((double)kept, int(low + exponent));
      }
    }
  }
  return negative ? -result : result;
}

static bool IsNegativeInteger(DAG x) {
  return IsImmediate(x) ? ImmediateValue(x) < 0 : HeaderType(x[0]) == INTNEG;
}

static DAG AbsInteger(DAG x) { return IsNegativeInteger(x) ? NegateInteger(x) : x; }

// The double nearest to n / d for integers n and d != 0.
static double RoundIntegerQuotient(DAG n, DAG d) {
  bool negative = IsNegativeInteger(n) != IsNegativeInteger(d);
  DAG a = AbsInteger(n), b = AbsInteger(d);
  int64_t bitsA = BitLength(MagnitudeOf(a)), bitsB = BitLength(MagnitudeOf(b));
  if (bitsA == 0) return negative ? -0.0 : 0.0;
  // a * 2^s / b has at least kQuotientBits bits.
  int64_t shift = kQuotientBits - (bitsA - bitsB);
  if (shift > 0)
    a = MultiplyIntegers(a, PowerIntegerByWord(ImmediateInt(2), shift));
  else if (shift < 0)
    b = MultiplyIntegers(b, PowerIntegerByWord(ImmediateInt(2), -shift));
  DAG remainder = ImmediateInt(0);
  DAG q = IntegerQuoRem(a, b, &remainder);
  bool sticky = !IsImmediate(remainder) || ImmediateValue(remainder) != 0;
  return RoundScaledMagnitude(MagnitudeOf(q), -shift, sticky, negative);
}


// The double nearest to m * 10^e for an integer mantissa and exponent.
static double RoundDecimal(DAG mantissa, DAG exponent) {
  bool negative = HasNegativeSign(mantissa);
  MagnitudeView m = MagnitudeOf(mantissa);
  if (m.n == 0) return negative ? -0.0 : 0.0;
  if (!IsImmediate(exponent)) {  // |e| >= 2^62: far outside the double range
    double r = HeaderType(exponent[0]) == INTPOS ? kIEEEPosInfinity : 0.0;
    return negative ? -r : r;
  }
  int64_t e = ImmediateValue(exponent);
  // A mantissa exact in a double and an exact power of ten: one IEEE product
  // or quotient, which rounds correctly.
  if (m.n == 1 && Limb(m, 0) <= kExactMantissaLimit && e >= -kExactPowerOfTen && e <= kExactPowerOfTen) {
    double magnitude = (double)Limb(m, 0);
    magnitude = e >= 0 ? magnitude * kPowersOfTenDouble[e] : magnitude / kPowersOfTenDouble[-e];
    return negative ? -magnitude : magnitude;
  }
  if (e >= 0) {
    if (e >= kDecimalOverflowExponent) return negative ? kIEEENegInfinity : kIEEEPosInfinity;
    DAG exact = AbsInteger(mantissa);
    if (e > 0) exact = MultiplyIntegers(exact, PowerIntegerByWord(ImmediateInt(10), e));
    double magnitude = IntegerToDouble(exact);
    return negative ? -magnitude : magnitude;
  }
  // m has at most digits decimal digits: m / 10^k < 10^(digits - k).
  int64_t digits = (int64_t)std::ceil((double)BitLength(m) * kLog10Of2);
  if (digits + e < -kDecimalUnderflowDigits) return negative ? -0.0 : 0.0;
  double magnitude = RoundIntegerQuotient(AbsInteger(mantissa), PowerIntegerByWord(ImmediateInt(10), -e));
  return negative ? -magnitude : magnitude;
}

// ---------------------------------------------------------------------------
// FloatValue and ComplexValue
// ---------------------------------------------------------------------------

double FloatValue(DAG x) {
  if (IsImmediate(x)) return (double)ImmediateValue(x);
  switch (HeaderType(x[0])) {
    case INTPOS:
    case INTNEG:
      return IntegerToDouble(x);
    case RATIONAL: {
      DAG n = DagOp(x, 1), d = DagOp(x, 2);
      bool zero = IsInteger(d) && MagnitudeOf(d).n == 0;
      if (IsInteger(n) && IsInteger(d) && !zero) return RoundIntegerQuotient(n, d);
      double b = FloatValue(d);
      if (!zero && b != 0.0) return FloatValue(n) / b;
      bool negative = IsType(n, INTNEG) || (IsImmediate(n) && ImmediateValue(n) < 0) || IsNegativeInfinitySum(n) ||
                      ((IsType(n, RATIONAL) || IsType(n, FLOAT) || IsType(n, COMPLEX)) && HasNegativeSign(n)) ||
                      (IsType(n, HFLOAT) && std::signbit(HFloatValue(n)) && !std::isnan(HFloatValue(n)));
      return negative ? kIEEENegInfinity : kIEEEPosInfinity;
    }
    case HFLOAT:
      return HFloatValue(x);
    case FLOAT: {
      DAG m = DagOp(x, 1), e = DagOp(x, 2);
      if (e == UndefinedName()) return kIEEEQuietNaN;
      if (e == InfinityName()) return HasNegativeSign(m) ? kIEEENegInfinity : kIEEEPosInfinity;
      DAG cache = DagLength(x) > 3 ? DagOp(x, 3) : nullptr;
      if (IsType(cache, HFLOAT)) return HFloatValue(cache);
      return RoundDecimal(m, e);
    }
    case NAME:  // undefined, and names that are no numbers, give the NaN
      return x == InfinityName() ? kIEEEPosInfinity : kIEEEQuietNaN;
    case SUM:
      return IsNegativeInfinitySum(x) ? kIEEENegInfinity : kIEEEQuietNaN;
    default:
      return kIEEEQuietNaN;  // not a number: callers pass numbers only
  }
}

void ComplexValue(DAG x, double *re, double *im) {
  if (IsType(x, COMPLEX) && DagLength(x) == 3) {
    *re = FloatValue(DagOp(x, 1));
    *im = FloatValue(DagOp(x, 2));
  } else if (IsType(x, COMPLEX)) {
    *re = 0.0;
    *im = FloatValue(DagOp(x, 1));
  } else {
    *re = FloatValue(x);
    *im = 0.0;
  }
}

DAG MultiplyInt(DAG x, int64_t a) { return MultiplyIntegers(x, Newint(a)); }

// ---------------------------------------------------------------------------
// Signs for the printers
// ---------------------------------------------------------------------------

bool HasNegativeSign(DAG x) {
  if (IsImmediate(x)) return (int64_t)(Word)x < 0;
  switch (HeaderType(x[0])) {
    case INTNEG:
      return true;
    case RATIONAL:
    case FLOAT:
    case COMPLEX:
      return HasNegativeSign(DagOp(x, 1));
    case HFLOAT: {
      double d = HFloatValue(x);
      return d < 0.0 || (d == 0.0 && std::signbit(d));
    }
    case SUM:
      return IsNegativeInfinitySum(x);
    default:
      return false;
  }
}

// The quiet NaN patterns: bits 51 to 62 all set.
static bool IsQuietNaNBits(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  constexpr uint64_t kQuietNaNMask = 0x7ff8000000000000ull;
  return (bits & kQuietNaNMask) == kQuietNaNMask;
}

DAG NegateNumberForPrinting(DAG x) {
  if (IsImmediate(x)) return ImmediateInt(-ImmediateValue(x));
  switch (HeaderType(x[0])) {
    case INTNEG:
    case INTPOS:
      return NegateInteger(x);
    case RATIONAL:
      return new3(DagTypeBits(RATIONAL), NegateNumberForPrinting(DagOp(x, 1)), DagOp(x, 2));
    case FLOAT: {
      DAG m = DagOp(x, 1);
      if (IsImmediate(m) && ImmediateValue(m) == 0) return newFLOAT(ImmediateInt(0), ImmediateInt(0));
      return newFLOAT(NegateNumberForPrinting(m), DagOp(x, 2));
    }
    case HFLOAT: {
      double d = HFloatValue(x);
      if ((d == 0.0 && !std::signbit(d)) || IsQuietNaNBits(d)) return x;
      return NewHFloat(-d);
    }
    case COMPLEX:
      if (DagLength(x) == 2) return new2(DagTypeBits(COMPLEX), NegateNumberForPrinting(DagOp(x, 1)));
      return new3(DagTypeBits(COMPLEX), NegateNumberForPrinting(DagOp(x, 1)), NegateNumberForPrinting(DagOp(x, 2)));
    case NAME:
      if (x == UndefinedName()) return x;
      return new3(DagTypeBits(SUM), x, ImmediateInt(-1));
    case SUM:
      return IsNegativeInfinitySum(x) ? InfinityName() : x;
    default:
      return x;
  }
}

// ---------------------------------------------------------------------------
// Helpers on doubles
// ---------------------------------------------------------------------------

constexpr int kExponentBias = 1023;
constexpr uint64_t kExponentFieldMask = 0x7ff0000000000000ull;
constexpr double kTwoTo52 = 4503599627370496.0;
// The clamps of the scaling: beyond them the result is already 0 or infinity
// for every finite nonzero d, and the exponent arithmetic stays in range.
constexpr int kScaleClamp = 2100;
constexpr int kTargetExponentMin = -1077;
constexpr int kTargetExponentMax = 1026;

static uint64_t BitsOf(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

static double DoubleOfBits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

// 2^k for -1022 <= k <= 1023, built in the exponent field.
static double PowerOfTwo(int k) { return DoubleOfBits(uint64_t(k + kExponentBias) << 52); }

// Raises the invalid-operation flag the way ilogb does.
static void RaiseInvalidFlag() {
  volatile double zero = 0.0;
  volatile double nan = zero / zero;
  (void)nan;
}

int32_t BinaryExponentOfDouble(double d) {
  if (d == 0.0) {
    RaiseInvalidFlag();
    return INT32_MIN;
  }
  if (std::isinf(d) || std::isnan(d)) {
    RaiseInvalidFlag();
    return INT32_MAX;
  }
  int correction = 0;
  uint64_t bits = BitsOf(d);
  if ((bits & kExponentFieldMask) == 0) {  // subnormal: normalise first
    bits = BitsOf(d * kTwoTo52);
    correction = -52;
  }
  return int32_t(int((bits & kExponentFieldMask) >> 52) - kExponentBias + correction);
}

double ScaleDoubleByPowerOfTwo(double d, int32_t n) {
  if (std::isnan(d)) return d + d;
  if (std::isinf(d) || d == 0.0) return d;
  uint64_t bits = BitsOf(d);
  int exponent;
  if ((bits & kExponentFieldMask) == 0) {
    bits = BitsOf(d * kTwoTo52);
    exponent = int((bits & kExponentFieldMask) >> 52) - kExponentBias - 52;
  } else {
    exponent = int((bits & kExponentFieldMask) >> 52) - kExponentBias;
  }
  int scale = n < -kScaleClamp ? -kScaleClamp : n > kScaleClamp ? kScaleClamp : int(n);
  int target = exponent + scale;
  if (target < kTargetExponentMin) target = kTargetExponentMin;
  if (target > kTargetExponentMax) target = kTargetExponentMax;
  // The mantissa in [1, 2) with d's sign; the first factor is exact, the
  // second rounds once (to a subnormal or to infinity when it must).
  double mantissa = DoubleOfBits((bits & ~kExponentFieldMask) | (uint64_t(kExponentBias) << 52));
  int half = target >> 1;
  return mantissa * PowerOfTwo(half) * PowerOfTwo(target - half);
}
