// Float magnitude comparison: which of two finite FLOATs is larger in
// magnitude, exactly or to the first Digits digits; leading-digit positions
// decide most pairs before any digit is looked at.
#include <utility>

#include "numbers/float_internal.h"
#include "numbers/numbers.h"

// Positions this far apart decide even with GMP's estimates (one too large at most).
constexpr __int128 kEstimateSlack = 2;

static int64_t EstimatedLength(DAG m) {
  if (IsImmediate(m) || IntegerNodeLimbs(m) <= 1) return CountDecimalDigitsOfWord(m);
  return (int64_t)GmpFunctionTable.sizeinbase(NodeMpz(m), 10);
}

namespace {
struct Operand {
  DAG m;
  __int128 e;
  int64_t n;
};
}  // namespace

static Operand Limited(DAG f, int64_t digits) {
  DAG m = DagOp(f, 1);
  if (IntegerDecimalLength(m) > digits) {
    f = EvalFloat(f);
    if (IsType(f, HFLOAT)) f = HardwareToSoftwareFloat(HFloatValue(f));
    m = DagOp(f, 1);
  }
  return Operand{m, FloatExponentWide(DagOp(f, 2)), IntegerDecimalLength(m)};
}

// The i-th leading decimal digit of a magnitude of n digits.
static int LeadingDigit(uint64_t v, int64_t n, int64_t i) { return (int)(v / (uint64_t)kPowersOfTen[n - 1 - i] % 10); }

int CompareFloats(DAG x, DAG y, int limited) {
  DAG mx = DagOp(x, 1), my = DagOp(y, 1);
  if (IsZeroWord(mx)) return IsZeroWord(my) ? 0 : -1;
  if (IsZeroWord(my)) return 1;
  __int128 ex = FloatExponentWide(DagOp(x, 2)), ey = FloatExponentWide(DagOp(y, 2));
  __int128 t = (ex + EstimatedLength(mx)) - (ey + EstimatedLength(my));
  if (t > kEstimateSlack) return 1;
  if (t < -kEstimateSlack) return -1;

  Operand a{mx, ex, 0}, b{my, ey, 0};
  int64_t digits = 0;
  if (limited) {
    digits = CurrentDigits(CurrentThreadState());
    a = Limited(x, digits);
    b = Limited(y, digits);
  } else {
    a.n = IntegerDecimalLength(mx);
    b.n = IntegerDecimalLength(my);
  }
  t = (a.e + a.n) - (b.e + b.n);
  if (t > 0) return 1;
  if (t < 0) return -1;

  if (!IsImmediate(a.m) || !IsImmediate(b.m)) {
    if (a.n < b.n) a.m = ShiftIntegerByDecimalDigits(a.m, b.n - a.n);
    else if (b.n < a.n) b.m = ShiftIntegerByDecimalDigits(b.m, a.n - b.n);
    return CompareIntegerMagnitudes(a.m, b.m);
  }
  // Digit by digit from the leading one; p the longer mantissa.
  int sign = 1;
  if (b.n > a.n) {
    std::swap(a, b);
    sign = -1;
  }
  int64_t pv = ImmediateValue(a.m), qv = ImmediateValue(b.m);
  uint64_t p = pv < 0 ? 0 - (uint64_t)pv : (uint64_t)pv, q = qv < 0 ? 0 - (uint64_t)qv : (uint64_t)qv;
  for (int64_t i = 0; i < b.n; i++) {
    if (limited && i >= digits) return 0;
    int dp = LeadingDigit(p, a.n, i), dq = LeadingDigit(q, b.n, i);
    if (dp != dq) return dp > dq ? sign : -sign;
  }
  for (int64_t i = b.n; i < a.n; i++) {
    if (limited && i >= digits) break;
    if (LeadingDigit(p, a.n, i) != 0) return sign;
  }
  return 0;
}
