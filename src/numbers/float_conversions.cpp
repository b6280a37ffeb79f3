// Conversions between IEEE doubles and decimal numbers: a double as a FLOAT
// of 18 (or 9) digits, a FLOAT or a (mantissa, exponent) pair as a double,
// the FLOAT's cached HFLOAT, and the doubles of the named constants. Both
// directions work from the table of powers of ten split into an exactly
// multipliable head and a correction, so no normal path needs software-float
// arithmetic.
#include <cmath>
#include <cstring>
#include <string>

#include "eval/eval.h"
#include "eval/errors.h"
#include "interface/hostapi.h"
#include "numbers/float_conversions.h"
#include "numbers/numbers.h"
#include "simplify/simplify.h"

const DecimalPowerPair *DecimalPowerPairs = kDecimalPowerPairTable;

void InstallDecimalPowerPairs() { DecimalPowerPairs = kDecimalPowerPairTable; }

namespace {

// Decimal digits carried into a binary conversion; a longer mantissa is cut.
constexpr int64_t kMantissaDigitsKept = 19;
// Beyond these decimal magnitudes a double is a signed zero or infinity.
constexpr int64_t kLowestDecimalMagnitude = -324;
constexpr int64_t kHighestDecimalMagnitude = 308;
// Bits of a long mantissa kept for a binary exponent.
constexpr int kBinaryMantissaBits = 56;
// The quotient's integer part is taken one lower when within this of an
// integer above it, so that the remainder is never negative.
constexpr double kLeadingDigitsBias = 0.500000222;
constexpr double kGroupCarryBias = 0.4999999999;
constexpr double kGroupBase = 1e9;
constexpr int kGroupDigits = 9;
constexpr int kDefaultLeadDigits = 8;
constexpr int kMaxGroups = 8;
// 2^-537: its FLOAT squared times the 52 stored bits is a subnormal's value.
constexpr double kSubnormalHalfScale = 0x1p-537;
constexpr double kTwoTo63 = 0x1p63;

inline const DecimalPowerPair &Power(int64_t k) { return DecimalPowerPairs[k]; }
inline double PowerValue(int64_t k) { return DecimalPowerPairs[k].hi + DecimalPowerPairs[k].lo; }

// The ten IEEE classes, from the bits.
enum DoubleClass {
  kSignalNaN, kQuietNaN, kMinusInfinity, kNegativeNormal, kNegativeSubnormal,
  kMinusZero, kPlusZero, kPositiveSubnormal, kPositiveNormal, kPlusInfinity,
};

constexpr uint64_t kExponentBits = 0x7FF0000000000000ull;
constexpr uint64_t kFractionBits = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kQuietBit = 0x0008000000000000ull;

DoubleClass ClassifyDouble(double x) {
  uint64_t bits = DoubleBits(x);
  bool negative = (bits & kIEEENegZeroBits) != 0;
  uint64_t exponent = bits & kExponentBits, fraction = bits & kFractionBits;
  if (exponent == kExponentBits) {
    if (fraction == 0) return negative ? kMinusInfinity : kPlusInfinity;
    return (fraction & kQuietBit) ? kQuietNaN : kSignalNaN;
  }
  if (exponent == 0) {
    if (fraction == 0) return negative ? kMinusZero : kPlusZero;
    return negative ? kNegativeSubnormal : kPositiveSubnormal;
  }
  return negative ? kNegativeNormal : kPositiveNormal;
}

bool IsNegativeMantissa(DAG m) {
  if ((Word)m == kNegativeZeroWord) return true;
  return IsImmediate(m) ? ImmediateValue(m) < 0 : IsType(m, INTNEG);
}

double SignedZero(double sigma) { return sigma < 0 ? kIEEENegZero : 0.0; }
double SignedInfinity(double sigma) { return sigma < 0 ? kIEEENegInfinity : kIEEEPosInfinity; }

// An exponent that does not fit a word: a signed zero or infinity.
double BeyondWordExponent(DAG m, DAG e, double sigma) {
  if (IsZeroWord(m) || IntegerSign(m) == 0) return SignedZero(sigma);
  return IntegerSign(e) > 0 ? SignedInfinity(sigma) : SignedZero(sigma);
}

// The value of v = H + L (H the high 32 bits) times the pair, summed in this
// order; every product with hi is exact.
double TimesPair(double h, double l, const DecimalPowerPair &p) { return ((p.lo * l + l * p.hi) + p.lo * h) + p.hi * h; }

// The 64-bit magnitude of an integer of at most 19 digits (or one limb).
uint64_t WordMagnitude(DAG m) {
  if (IsImmediate(m)) {
    int64_t v = ImmediateValue(m);
    return v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  }
  return IntegerNodeLimbs(m) == 0 ? 0 : m[3];
}

// The digit groups (least significant first) as the FLOAT mantissa's integer.
DAG GroupsToInteger(const double *groups, int count, bool negative, _ThreadLocalData *state) {
  if (count <= 2) {
    int64_t v = (int64_t)groups[0] + (count == 2 ? (int64_t)groups[1] * (int64_t)kGroupBase : 0);
    return Newint(negative ? -v : v);
  }
  std::string text = negative ? "-0" : "0";
  for (int p = count - 1; p >= 0; p--) {
    char group[16];
    snprintf(group, sizeof group, "%09lld", (long long)groups[p]);
    text += group;
  }
  size_t first = negative ? 1 : 0;
  while (text.size() > first + 1 && text[first] == '0') text.erase(first, 1);
  EnsureGmpScratchBuffer((int32_t)(kGroupDigits * count + 2));
  return NormalizeInteger(newGMPIntFromString(text.c_str(), state));
}

}  // namespace

// ---------------------------------------------------------------------------
// Double to FLOAT
// ---------------------------------------------------------------------------

DAG DoubleToSoftwareFloat(double x, int leadDigits, int groups, _ThreadLocalData *state) {
  switch (ClassifyDouble(x)) {
    case kPlusInfinity: return SoftFloatInfinity;
    case kMinusInfinity: return SoftFloatNegInfinity;
    case kQuietNaN:
      if (!IsNilZeroPattern(x)) return SoftFloatUndefined;
      [[fallthrough]];
    case kSignalNaN: return newFLOAT(ImmediateInt(-1), UndefinedName());
    case kPlusZero: return SoftFloatZero;
    case kMinusZero: return SoftFloatNegZero;
    case kPositiveSubnormal:
    case kNegativeSubnormal: {
      int64_t stored = (int64_t)(DoubleBits(x) & kFractionBits);
      // The square is exact, so the product is rounded to Digits only once.
      DAG scale = DoubleToSoftwareFloat(kSubnormalHalfScale, leadDigits, groups, state);
      DAG square = newFLOAT(MultiplyIntegers(DagOp(scale, 1), DagOp(scale, 1), nullptr),
                            AddIntegers(DagOp(scale, 2), DagOp(scale, 2), nullptr));
      return MultiplySoftwareFloats(newFLOAT(Newint(x < 0 ? -stored : stored), ImmediateInt(0)), square);
    }
    default: break;
  }
  if (std::fabs(x) < kTwoTo63 && x == std::trunc(x)) return newFLOAT(Newint((int64_t)x), ImmediateInt(0));

  const int b = groups < 1 ? 1 : (groups > kMaxGroups ? kMaxGroups : groups);
  const int a = leadDigits < 0 ? kDefaultLeadDigits : leadDigits;
  double m = std::fabs(x);
  int64_t s = 0;
  if (m < Power(18 * b).hi) {
    m *= PowerValue(18 * b + kDecimalPowerPairOffset);
    s = 18 * b;
  }
  // The largest k with T[k].hi <= m; T[0].hi is 0, so k >= 0.
  int64_t low = -1, high = kDecimalPowerPairCount;
  while (high - low > 1) {
    int64_t mid = (low + high) / 2;
    if (Power(mid).hi <= m)
      low = mid;
    else
      high = mid;
  }
  const int64_t k = low;
  const DecimalPowerPair &lead = Power(k - a);
  double A = std::rint(m / PowerValue(k - a) - kLeadingDigitsBias);
  double r = (m - lead.hi * A) - A * lead.lo;
  int64_t j = k - kGroupDigits * b - a + kGroupDigits;
  double D = std::rint(r / PowerValue(j));

  double g[kMaxGroups + 1] = {};
  g[b - 1] = A;
  double F = D;
  for (int p = 0; F > 0 && p <= b; p++) {
    double E = std::rint(F / kGroupBase - kGroupCarryBias);
    double n = g[p] + F - kGroupBase * E;
    if (n > kGroupBase - 1) {
      n -= kGroupBase;
      E += 1;
    }
    g[p] = n;
    F = E;
  }
  DAG mantissa = GroupsToInteger(g, b, x < 0, state);
  return newFLOAT(mantissa, Newint(j - s - kDecimalPowerPairOffset));
}

DAG HardwareToSoftwareFloat(double d) { return DoubleToSoftwareFloat(d, -1, 2, CurrentThreadState()); }

DAG HardwareToDefaultFloat(double x) {
  _ThreadLocalData *state = CurrentThreadState();
  if (KernelOptions.hfloat != 0 && UseHardwareFloatsInEffect(state)) return NewHFloat(x);
  return DoubleToSoftwareFloat(x, -1, 2, state);
}

ComplexFloat64 KRealizeZeros(ComplexFloat64 z) {
  if (IsNilZeroPattern(z.re)) z.re = 0.0;
  if (IsNilZeroPattern(z.im)) z.im = 0.0;
  return z;
}

// ---------------------------------------------------------------------------
// Mantissa and exponent to double
// ---------------------------------------------------------------------------

// An immediate mantissa with exponent 0: the word itself, the negative-zero
// word as -0.0.
static double ImmediateMantissaToDouble(DAG mantissa) {
  if ((Word)mantissa == kNegativeZeroWord) return kIEEENegZero;
  return (double)ImmediateValue(mantissa);
}

double MantissaExponentToDouble(DAG mantissa, DAG exponent) {
  if (IsImmediate(mantissa) && exponent == ImmediateInt(0)) return ImmediateMantissaToDouble(mantissa);
  const double sigma = IsNegativeMantissa(mantissa) ? -1.0 : 1.0;
  int fits = 0;
  int64_t e = IntegerWordValue(exponent, &fits);
  if (!fits) return BeyondWordExponent(mantissa, exponent, sigma);
  int64_t n = IntegerDecimalLength(mantissa);
  if (n == 0 || (__int128)e + n < kLowestDecimalMagnitude) return SignedZero(sigma);
  if ((__int128)e + n > kHighestDecimalMagnitude) return SignedInfinity(sigma);

  uint64_t v;
  if (n > kMantissaDigitsKept) {
    DAG cut = ShiftIntegerByDecimalDigits(mantissa, -(n - kMantissaDigitsKept));
    v = WordMagnitude(cut);
    e += n - kMantissaDigitsKept;
    n = kMantissaDigitsKept;
  } else {
    v = WordMagnitude(mantissa);
  }
  const double H = (double)(v & 0xFFFFFFFF00000000ull), L = (double)(v & 0xFFFFFFFFull);
  double result;
  if (e >= -kDecimalPowerPairOffset) {
    result = TimesPair(H, L, Power(e + kDecimalPowerPairOffset));
  } else if (n + e >= -kDecimalPowerPairOffset) {
    result = TimesPair(H, L, Power(n + e + kDecimalPowerPairOffset)) / PowerValue(n + kDecimalPowerPairOffset);
  } else {
    uint64_t w = v;
    if (e % 2 != 0) {
      if (n < 18) {
        w *= 10;
        e -= 1;
      } else {
        w /= 10;
        e += 1;
      }
    }
    const DecimalPowerPair &p = Power(e / 2 + kDecimalPowerPairOffset);
    double t = p.lo + p.hi;
    result = (double)w * t * t;
  }
  return sigma * result;
}

// The bits [from, from + 56) of an integer node's magnitude.
static uint64_t TopBitsOfMagnitude(DAG m, int64_t from) {
  const Word *limbs = m + 3;
  int64_t count = (int64_t)IntegerNodeLimbs(m);
  int64_t word = from / 64, shift = from % 64;
  uint64_t low = word < count ? limbs[word] >> shift : 0;
  uint64_t high = shift != 0 && word + 1 < count ? limbs[word + 1] << (64 - shift) : 0;
  return (low | high) & ((uint64_t(1) << kBinaryMantissaBits) - 1);
}

static int64_t MagnitudeBitLength(DAG m) {
  int64_t count = (int64_t)IntegerNodeLimbs(m);
  while (count > 0 && m[3 + count - 1] == 0) count--;
  if (count == 0) return 0;
  return (count - 1) * 64 + (64 - __builtin_clzll(m[3 + count - 1]));
}

static int ClampToInt(__int128 e) {
  if (e > INT32_MAX) return INT32_MAX;
  if (e < INT32_MIN) return INT32_MIN;
  return (int)e;
}

double MantissaTimesPowerOfTwo(DAG mantissa, DAG exponent) {
  if (IsImmediate(mantissa) && exponent == ImmediateInt(0)) return ImmediateMantissaToDouble(mantissa);
  const double sigma = IsNegativeMantissa(mantissa) ? -1.0 : 1.0;
  int fits = 0;
  int64_t e = IntegerWordValue(exponent, &fits);
  if (!fits) return BeyondWordExponent(mantissa, exponent, sigma);
  int mantissaFits = 0;
  int64_t m = IntegerWordValue(mantissa, &mantissaFits);
  if (mantissaFits) {
    if ((Word)mantissa == kNegativeZeroWord) return std::ldexp(kIEEENegZero, ClampToInt(e));
    return std::ldexp((double)m, ClampToInt(e));
  }
  int64_t beta = MagnitudeBitLength(mantissa);
  uint64_t q = TopBitsOfMagnitude(mantissa, beta - kBinaryMantissaBits);
  return std::ldexp(sigma * (double)q, ClampToInt((__int128)e + beta - kBinaryMantissaBits));
}

// ---------------------------------------------------------------------------
// FLOAT to double and the cache word
// ---------------------------------------------------------------------------

// The cache word is filled by racing threads without a lock (LoadFloatCache and
// StoreFloatCache): each stores a fully built simplified HFLOAT, the shared
// presets for the infinities and undefined.
bool CachedFloatDouble(DAG f, double *value) {
  DAG cached = LoadFloatCache(f);
  if (!IsType(cached, HFLOAT)) return false;
  *value = HFloatValue(cached);
  return true;
}

static DAG CachedHardwareValue(double d, DAG spare) {
  if (std::isnan(d)) return HFloatUndefined;
  if (std::isinf(d)) return d > 0 ? HFloatPlusInfinity : HFloatMinusInfinity;
  return Simplify(NewHFloatReuse(d, spare), 1, CurrentThreadState());
}

// The value of a FLOAT with a NAME exponent; the preset HFLOAT in *preset.
static double NamedExponentValue(DAG f, DAG *preset) {
  DAG m = DagOp(f, 1), e = DagOp(f, 2);
  if (e == InfinityName()) {
    bool plus = m == ImmediateInt(1);
    *preset = plus ? HFloatPlusInfinity : HFloatMinusInfinity;
    return plus ? kIEEEPosInfinity : kIEEENegInfinity;
  }
  if (e == UndefinedName()) {
    *preset = HFloatUndefined;
    return kIEEEQuietNaN;
  }
  notimpl("invalid exponent");
}

static double ComputeFloatDouble(DAG f, DAG spare, bool cache) {
  double value;
  if (CachedFloatDouble(f, &value)) return value;
  DAG e = DagOp(f, 2);
  if (IsType(e, NAME)) {
    DAG preset = nullptr;
    value = NamedExponentValue(f, &preset);
    StoreFloatCache(f, preset);
    return value;
  }
  value = MantissaExponentToDouble(DagOp(f, 1), e);
  if (cache) StoreFloatCache(f, CachedHardwareValue(value, spare));
  return value;
}

double FloatToDouble(DAG f) { return ComputeFloatDouble(f, nullptr, true); }
double FloatToDoubleUncached(DAG f) { return ComputeFloatDouble(f, nullptr, false); }
double FloatToDoubleReusing(DAG f, DAG spare) { return ComputeFloatDouble(f, spare, true); }

DAG FloatToHFloat(DAG f, DAG spare) { return GetFloatDoubleReusing(f, spare); }

// ---------------------------------------------------------------------------
// Named constants
// ---------------------------------------------------------------------------

namespace {
struct NamedConstant {
  const char *name;
  double value;
};

constexpr NamedConstant kPreinstalledConstants[] = {
    {"Pi", 3.141592653589793}, {"gamma", kIEEEgamma},        {"Catalan", kIEEECatalan},
    {"true", 1.0},             {"false", 0.0},               {"infinity", kIEEEPosInfinity},
    {"undefined", kIEEEQuietNaN},
};

// The suffixes after "DBL_"; any other suffix gives 0.
constexpr NamedConstant kDoubleLimitConstants[] = {
    {"MANT_DIG", 53},          {"DIG", 15},          {"EPSILON", 0x1p-52},
    {"MIN_EXP", -1021},        {"MIN", 1.0000001e-307}, {"MIN_10_EXP", -307},
    {"MAX_EXP", 1024},         {"MAX", 9.9999999e307},  {"MAX_10_EXP", 308},
};

constexpr NamedConstant kOtherConstants[] = {{"LNMAXFLOAT", 706.893}, {"FLT_RADIX", 2}};
constexpr double kDigitsAsConstant = 15;
}  // namespace

int ConstantNameToDouble(DAG name, double *out, _ThreadLocalData *state) {
  if (!IsType(name, NAME)) return 0;
  for (const NamedConstant &c : kPreinstalledConstants) {
    if (name == naminstall(c.name)) {
      *out = c.value;
      return 1;
    }
  }
  const char *text = DagText(name);
  if (strncmp(text, "DBL_", 4) == 0) {
    double value = 0;
    for (const NamedConstant &c : kDoubleLimitConstants)
      if (strcmp(text + 4, c.name) == 0) value = c.value;
    *out = value;
    return 1;
  }
  for (const NamedConstant &c : kOtherConstants) {
    if (strcmp(text, c.name) == 0) {
      *out = c.value;
      return 1;
    }
  }
  if (name == naminstall("Digits")) {
    *out = kDigitsAsConstant;
    return 1;
  }
  if (name == naminstall("Order")) {
    DAG order = CurrentEnvironmentWord(4, state);
    NumberKind kind = order != nullptr ? KindOfNumber(order) : kNotNumber;
    if (kind == kNotNumber) userror("non-numeric expression in evalhf");
    double re = 0, im = 0;
    ComplexValue(order, &re, &im);
    if (kind == kComplexNumber && im != 0) userror("real value expected");
    *out = re;
    return 1;
  }
  return 0;
}
