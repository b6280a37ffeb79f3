// The numeric hypergeometric series pFq(a; b; z) = sum (a1)_n...(ap)_n /
// ((b1)_n...(bq)_n) z^n/n!, summed exactly in fixed point: every parameter
// and the argument are exact rationals (floats read exactly), the term and
// the partial sum integers scaled by 10^(G + D + X) (D = Digits, G guard
// digits, X an extra scale used while negative denominators make the terms
// grow). Terminating, convergent and user-limited series stop by their own
// rules; automatic term control stops once a geometric bound of the tail is
// below the last working digit; a sum that lost its digits to cancellation is
// summed again with more guard digits. Complex parameters or argument are
// summed over Gaussian rationals by the same rules. The hard cases near the
// boundary of convergence go to the library routines
// "evalf/hypergeom/converg" and "evalf/hypergeom/neg_den".
//
// The work integers are ordinary integer values held where the collector sees
// them (locals and the EXPSEQ nodes of DagSlots): an error unwinding through
// the summation leaves nothing to release.
#include <cmath>
#include <utility>

#include "builtins/builtin_messages.h"
#include "eval/errors.h"
#include "library/library.h"
#include "numbers/float_evalf.h"
#include "numbers/float_internal.h"
#include "numbers/numbers.h"

namespace {

const char *const kMsgFirstList = "first argument of hypergeom must be a list";
const char *const kMsgSecondList = "second argument of hypergeom must be a list";
const char *const kMsgFourthArgument = "optional fourth argument must be a positive integer or -1";
const char *const kMsgFourthPositive = "optional fourth argument must be a positive integer";
const char *const kMsgNonNumericNumerator = "non-numeric numerator";
const char *const kMsgNonNumericDenominator = "non-numeric denominator";
const char *const kMsgThirdNumeric = "hypergeom argument (third) must be numeric";
const char *const kMsgNotComplexNumeric = "encountered value that is not complex numeric";
const char *const kMsgDivergent = "series is divergent";
const char *const kMsgAutomaticRange =
    "automatic term control can be selected only if abs(z) < 1 or there are more denominator than numerator factors";
const char *const kMsgAutomaticOrder =
    "automatic term control selected, but the denominator parameters are not in nondescending order";
const char *const kMsgTooManyIterations = "Too many iterations without convergence";

// 64-bit limbs per decimal digit (log2 10 / 64).
constexpr double kLimbsPerDigit = 0.05190512648;
// The term count of an unbounded series: the limit of its passes.
constexpr int64_t kIterationAllowance = 9999;

const DAG kZero = ImmediateInt(0);
const DAG kOne = ImmediateInt(1);

// A fixed number of values in an EXPSEQ node, so that the collector sees them
// while the object lives on the stack.
class DagSlots {
 public:
  explicit DagSlots(Word n) : node_(newl2(n + 1, DagTypeBits(EXPSEQ))) {
    for (Word i = 1; i <= n; i++) DagOp(node_, i) = kZero;
  }
  DAG &operator[](Word i) { return DagOp(node_, i + 1); }
  // Removes entry i; the entries after it move down by one.
  void Remove(Word i, Word count) {
    for (Word j = i; j + 1 < count; j++) (*this)[j] = (*this)[j + 1];
    (*this)[count - 1] = kZero;
  }

 private:
  DAG node_;
};

DAG HypergeomName() { return naminstall("hypergeom"); }

bool IsAboveHFloat(DAG x) { return IsNode(x) && HeaderType(x[0]) > HFLOAT; }
bool IsAboveComplex(DAG x) { return IsNode(x) && HeaderType(x[0]) > COMPLEX; }

bool IsUndefinedArgument(DAG z) { return z == UndefinedName() || IsUndefinedNumber(z); }

int64_t Length(DAG n) { return IntegerDecimalLength(n); }
int64_t LimbsForDigits(double digits) { return (int64_t)std::rint(digits * kLimbsPerDigit); }
int64_t BitLength(int64_t v) {
  int64_t bits = 0;
  for (uint64_t m = v < 0 ? -(uint64_t)v : (uint64_t)v; m != 0; m >>= 1) bits++;
  return bits;
}

DAG Mul(DAG a, DAG b) { return MultiplyIntegers(a, b, nullptr); }
DAG Add(DAG a, DAG b) { return AddIntegers(a, b, nullptr); }
DAG Sub(DAG a, DAG b) { return AddIntegers(a, NegateInteger(b), nullptr); }
DAG Abs(DAG a) { return IntegerSign(a) < 0 ? NegateInteger(a) : a; }
DAG Quo(DAG a, DAG b) { return IntegerQuoRem(a, b, nullptr); }
DAG Rem(DAG a, DAG b) {
  DAG r = kZero;
  IntegerQuoRem(a, b, &r);
  return r;
}
bool IsZero(DAG a) { return IntegerSign(a) == 0; }

// A machine value of a positive integer, clamped to a quarter of the word
// range (a count of terms beyond it can never be reached).
int64_t ClampedWord(DAG n) {
  int fits = 0;
  int64_t v = IntegerWordValue(n, &fits);
  if (!fits) return IntegerSign(n) < 0 ? -(INT64_MAX / 4) : INT64_MAX / 4;
  if (v > INT64_MAX / 4) return INT64_MAX / 4;
  if (v < -(INT64_MAX / 4)) return -(INT64_MAX / 4);
  return v;
}

// floor(log10(n/d)) of a positive rational, exactly.
int64_t RationalIlog10(DAG n, DAG d) {
  int64_t k = Length(n) - Length(d);
  DAG left = n, right = d;
  if (k >= 0) right = ScaleIntegerByPowerOfTen(d, k);
  else left = ScaleIntegerByPowerOfTen(n, -k);
  return CompareIntegerValues(left, right) < 0 ? k - 1 : k;
}

// n/d as a number (an integer when d is 1).
DAG RationalValue(DAG n, DAG d) {
  if (d == kOne) return n;
  return new3(DagTypeBits(RATIONAL), n, d);
}

// ---------------------------------------------------------------------------
// Parameters as exact rationals
// ---------------------------------------------------------------------------

enum ParameterKind { kParameterRational, kParameterComplex, kParameterNonNumeric };

// A software float's exact rational, or null for the infinite and undefined ones.
DAG ExactFloat(DAG f) {
  if (IsFloatInfinite(f) || IsFloatUndefined(f)) return nullptr;
  return FloatToRational(f);
}

ParameterKind RealParameter(DAG x, DAG *numerator, DAG *denominator) {
  if (IsAboveHFloat(x)) x = EvalFloat(x);
  if (IsType(x, COMPLEX)) return kParameterComplex;
  if (IsType(x, HFLOAT)) x = HardwareToSoftwareFloat(HFloatValue(x));
  if (IsType(x, FLOAT)) {
    x = ExactFloat(x);
    if (x == nullptr) return kParameterNonNumeric;
  }
  if (IsInteger(x)) {
    *numerator = NormalizeInteger(x);
    *denominator = kOne;
    return kParameterRational;
  }
  if (IsType(x, RATIONAL)) {
    *numerator = DagOp(x, 1);
    *denominator = DagOp(x, 2);
    return kParameterRational;
  }
  return kParameterNonNumeric;
}

// n1/d1 against n2/d2 (denominators positive), by cross products.
int CompareRationals(DAG n1, DAG d1, DAG n2, DAG d2) { return CompareIntegerValues(Mul(n1, d2), Mul(n2, d1)); }

// The largest non-positive integer parameter seen, or none yet
// (FloatMinusInfinity stands for none).
struct LargestNonPositive {
  DAG value = nullptr;
  void See(DAG n, DAG d) {
    if (d != kOne || IntegerSign(n) > 0) return;
    if (value == nullptr || CompareIntegerValues(n, value) > 0) value = n;
  }
  // This record against another: greater when only this one has a value.
  bool GreaterThan(const LargestNonPositive &other) const {
    if (value == nullptr) return false;
    if (other.value == nullptr) return true;
    return CompareIntegerValues(value, other.value) > 0;
  }
};

DAG ComplexFloatInfinity() { return new3(DagTypeBits(COMPLEX), FloatPlusInfinity, FloatPlusInfinity); }

DAG ArgumentsOf(DAG a, DAG b, DAG z) { return new4(DagTypeBits(EXPSEQ), a, b, z); }

DAG HandOver(const char *routine, DAG a, DAG b, DAG z) {
  return CallLibraryProc(routine, nullptr, "evalf/hypergeom/", ArgumentsOf(a, b, z), "hypergeom");
}

// The fourth argument: 0 when absent, else a positive count or -1.
int64_t TermCount(DAG n, bool allowAutomatic) {
  if (n == nullptr) return 0;
  const char *message = allowAutomatic ? kMsgFourthArgument : kMsgFourthPositive;
  if (!IsInteger(n)) KernelException(message);
  if (allowAutomatic && n == ImmediateInt(-1)) return -1;
  if (IntegerSign(n) <= 0) KernelException(message);
  return ClampedWord(n);
}

Word LimbsOf(DAG x) { return IsImmediate(x) ? 1 : IntegerNodeLimbs(x); }

// A work integer reused from term to term: each result is written into its
// node, which is replaced by a larger one (by at least a fifth) only when a
// result would not fit. The value answered may be an immediate instead.
class WorkInteger {
 public:
  explicit WorkInteger(int64_t limbs) : limbs_(limbs < 4 ? 4 : (Word)limbs), node_(newGMPInteger(limbs_, INTPOS)) {}
  // a * b, a + b and trunc(a / b) (b nonzero) into the node.
  DAG Product(DAG a, DAG b) { return MultiplyIntegers(a, b, Room(LimbsOf(a) + LimbsOf(b))); }
  DAG Sum(DAG a, DAG b) {
    Word la = LimbsOf(a), lb = LimbsOf(b);
    return AddIntegers(a, b, Room((la > lb ? la : lb) + 1));
  }
  DAG Quotient(DAG a, DAG b) { return IntegerQuoRemUnchecked(a, b, Room(LimbsOf(a) + 1), nullptr); }

 private:
  // The node with room for n limbs. An operand held in the old node stays
  // valid: the old node is left to the collector.
  DAG Room(Word n) {
    if (n > limbs_) {
      Word grown = limbs_ + limbs_ / 5;
      limbs_ = n > grown ? n : grown;
      node_ = newGMPInteger(limbs_, INTPOS);
    }
    return node_;
  }
  Word limbs_;
  DAG node_;
};

// The reserve of the sum beyond the working digits: the extra scale may not
// grow past it (the evaluation then goes to the negative-denominator routine).
bool SumReserveExceeded(int64_t D, int64_t G, int64_t X, int64_t i0, int64_t N) {
  int64_t termLimbs = LimbsForDigits((double)(D + G)) + 2 + BitLength(i0);
  int64_t sumLimbs = termLimbs + (int64_t)std::rint(std::log10((double)(D + i0 + N))) + 1;
  return sumLimbs - 2 < LimbsForDigits((double)(D + G + X)) + 1;
}

// Guard digits by the kind of series and the sign of the argument.
int64_t BaseGuardDigits(Word p, Word Q, bool negativeArgument) {
  if (p == Q) return negativeArgument ? 10 : 6;
  return negativeArgument ? 5 : 3;
}

// The first guess of the guard digits a negative denominator needs, from
// the size of the argument: anything beyond D is D + 1 (the estimate is
// capped at D), so a huge argument never overflows the word.
int64_t EstimateStart(double guess, int64_t D) {
  if (!(guess <= (double)D)) return D + 1;
  return (int64_t)guess;
}

int64_t DigitsCheckAllowance(int64_t i) { return i <= 31 ? 1 : i <= 316 ? 2 : 3; }

// The next checkpoint of automatic term control.
int64_t NextCheckpoint(int64_t c) {
  if (c <= 30) return c + 10;
  return c + (int64_t)std::sqrt(4.0 * (double)c);
}

// ---------------------------------------------------------------------------
// Real parameters
// ---------------------------------------------------------------------------

DAG RealSeries(DAG a, DAG b, DAG z, DAG nArgument, int64_t extra, _ThreadLocalData *state) {
  if (!IsType(a, LIST)) KernelException(kMsgFirstList);
  if (!IsType(b, LIST)) KernelException(kMsgSecondList);
  int64_t n = TermCount(nArgument, true);
  bool automatic = n == -1;
  if (IsUndefinedArgument(z)) return z;

  const int64_t D = CurrentDigits(state);
  DAG aSeq = DagOp(a, 1), bSeq = DagOp(b, 1);
  Word p = DagLength(aSeq) - 1, q = DagLength(bSeq) - 1;
  Word Q = q + 1;

  // Numerators; the denominator list holds the implicit 1 (for n!) first.
  DagSlots numN(p), numD(p), denN(Q), denD(Q), denEntry(Q);
  DAG m0N = kOne, m0D = kOne;  // the smallest parameter (and 1), for automatic control
  LargestNonPositive numeratorStop, denominatorZero;
  for (Word i = 0; i < p; i++) {
    DAG x = DagOp(aSeq, i + 1), pn, pd;
    ParameterKind kind = RealParameter(x, &pn, &pd);
    if (kind == kParameterComplex) return HypergeomComplexSeries(a, b, z, nArgument, extra);
    if (kind == kParameterNonNumeric) KernelException(kMsgNonNumericNumerator);
    numN[i] = pn;
    numD[i] = pd;
    if (automatic && CompareRationals(pn, pd, m0N, m0D) < 0) m0N = pn, m0D = pd;
    numeratorStop.See(pn, pd);
  }
  denN[0] = kOne;
  denD[0] = kOne;
  denEntry[0] = kOne;
  bool negativeDenominator = false;
  int64_t i0 = 0;
  for (Word j = 0; j < q; j++) {
    DAG x = DagOp(bSeq, j + 1), pn, pd;
    ParameterKind kind = RealParameter(x, &pn, &pd);
    if (kind == kParameterComplex) return HypergeomComplexSeries(a, b, z, nArgument, extra);
    if (kind == kParameterNonNumeric) KernelException(kMsgNonNumericDenominator);
    denN[j + 1] = pn;
    denD[j + 1] = pd;
    denEntry[j + 1] = x;
    if (automatic && CompareRationals(pn, pd, m0N, m0D) < 0) m0N = pn, m0D = pd;
    if (IntegerSign(pn) < 0) {
      negativeDenominator = true;
      int64_t start = 1 - ClampedWord(Quo(pn, pd));
      if (start > i0) i0 = start;
    }
    denominatorZero.See(pn, pd);
  }
  if (denominatorZero.GreaterThan(numeratorStop))
    return SignalNumericEvent(kNumericDivisionByZero, HypergeomName(), a, b, ComplexFloatInfinity(), 0);

  DAG zN, zD;
  {
    ParameterKind kind = RealParameter(z, &zN, &zD);
    if (kind == kParameterComplex) return HypergeomComplexSeries(a, b, z, nArgument, extra);
    if (kind == kParameterNonNumeric) KernelException(kMsgThirdNumeric);
  }
  bool terminates = numeratorStop.value != nullptr;
  int unitCompare = CompareIntegerMagnitudes(zN, zD);  // |z| against 1

  int64_t estimate = 0;
  if (!terminates) {
    if (p > Q || (p == Q && unitCompare > 0)) KernelException(kMsgDivergent);
    if (n == 0 && (negativeDenominator || (p == Q && unitCompare == 0)))
      return HandOver("converg", a, b, z);
    if (automatic) {
      if (p == Q && unitCompare == 0) KernelException(kMsgAutomaticRange);
      if (negativeDenominator) {
        double absZ = std::fabs(FloatValue(RationalValue(zN, zD)));
        int64_t e = EstimateStart(2.0 * absZ / 2.302585093 + 0.5, D);
        for (Word j = 1; j < Q && e <= D; j++) {
          DAG bn = denN[j], bd = denD[j];
          if (IntegerSign(bn) >= 0 || bd == kOne) continue;
          DAG r = Abs(Rem(bn, bd));
          DAG other = Sub(bd, r);
          DAG distance = CompareIntegerValues(other, r) < 0 ? other : r;
          e += -RationalIlog10(distance, bd);
        }
        estimate = e < D ? e : D;
      }
    }
  }
  if (automatic && !terminates) {
    for (Word j = 1; j + 1 < Q; j++)
      if (CompareRationals(denN[j], denD[j], denN[j + 1], denD[j + 1]) > 0) KernelException(kMsgAutomaticOrder);
    // The implicit 1 moves past the leading denominators below 1.
    Word k = 0;
    while (k + 1 < Q && CompareRationals(denN[k + 1], denD[k + 1], kOne, kOne) < 0) {
      std::swap(denN[k], denN[k + 1]);
      std::swap(denD[k], denD[k + 1]);
      std::swap(denEntry[k], denEntry[k + 1]);
      k++;
    }
  }

  // Cancellation of equal numerator and denominator-list entries.
  for (Word i = 0; i < p;) {
    Word match = Q;
    for (Word j = 0; j < Q && match == Q; j++)
      if (CompareIntegerValues(numN[i], denN[j]) == 0 && CompareIntegerValues(numD[i], denD[j]) == 0) match = j;
    if (match == Q) {
      i++;
      continue;
    }
    numN.Remove(i, p);
    numD.Remove(i, p);
    denN.Remove(match, Q);
    denD.Remove(match, Q);
    denEntry.Remove(match, Q);
    p--;
    Q--;
  }

  // The ratio constant K = zN * prod(den b) / (zD * prod(den a)), reduced.
  DAG Kn = zN, Kd = zD;
  for (Word j = 0; j < Q; j++) Kn = Mul(Kn, denD[j]);
  for (Word i = 0; i < p; i++) Kd = Mul(Kd, numD[i]);
  {
    DAG reduced[2];
    CancelIntegerGcd(Kn, Kd, reduced);
    Kn = reduced[0];
    Kd = reduced[1];
    if (IntegerSign(Kd) < 0) Kn = NegateInteger(Kn), Kd = NegateInteger(Kd);
  }
  // The last Q - p entries of the ordered list bound the ratio asymptotically.
  Word boundFirst = Q > p ? p : Q;
  DAG boundNumerator = Abs(zN);
  if (automatic)
    for (Word j = boundFirst; j < Q; j++) boundNumerator = Mul(boundNumerator, denD[j]);

  bool negativeArgument = IntegerSign(zN) < 0;
  const int64_t G = estimate + extra + BaseGuardDigits(p, Q, negativeArgument);
  const DAG scale = PowerOfTenInteger(G + D, nullptr);
  DAG term = scale, sum = scale;
  int64_t X = 0, E = 0;
  int64_t i = -i0;
  int64_t c = 0;
  int64_t termLimbs = LimbsForDigits((double)(D + G)) + 2 + BitLength(i0);
  WorkInteger product(termLimbs + 2), termBuffer(termLimbs), sumBuffer(termLimbs + 2);
  if (automatic) {
    int64_t t = ClampedWord(Quo(m0N, m0D));
    c = 2 - i0 - t;
    if (i0 > c) c = i0;
  }
  const int64_t N = n != 0 ? n : kIterationAllowance;

  for (;;) {
    DAG P = kOne;
    for (Word k = 0; k < p; k++) {
      P = Mul(P, numN[k]);
      numN[k] = Add(numN[k], numD[k]);
    }
    bool checkpoint = automatic && i >= c;
    DAG U = kOne, boundProduct = kOne;
    for (Word k = 0; k < Q; k++) {
      DAG current = denN[k];
      if (IsZero(current))
        return SignalNumericEvent(kNumericDivisionByZero, HypergeomName(), denEntry[k], nullptr, InfinityName(), 0);
      U = Mul(U, current);
      if (checkpoint && k >= boundFirst) boundProduct = Mul(boundProduct, current);
      denN[k] = Add(current, denD[k]);
    }
    DAG A = Mul(P, Kn), B = Mul(U, Kd);

    if (i0 > 0) {
      int64_t L = Length(term) + Length(A) - D - G - Length(B);
      int64_t k = 0;
      if (L < 0 && i < 0) {
        term = ScaleIntegerByPowerOfTen(term, -L);
        sum = ScaleIntegerByPowerOfTen(sum, -L);
        X += -L;
        if (SumReserveExceeded(D, G, X, i0, N)) return HandOver("neg_den", a, b, z);
      } else if (L < 0 && X > 0) {
        k = Length(sum) - D - G;
        if (X < k) k = X;
      } else if (L > 1 && X > 0) {
        k = L < X ? L : X;
      }
      if (k > 0) {
        term = ScaleIntegerByPowerOfTen(term, -k);
        sum = ScaleIntegerByPowerOfTen(sum, -k);
        X -= k;
        if (L > 1 && SumReserveExceeded(D, G, X, i0, N)) return HandOver("neg_den", a, b, z);
      }
    }

    term = termBuffer.Quotient(product.Product(term, A), B);
    sum = sumBuffer.Sum(sum, term);
    int64_t excess = Length(sum) - D - G - X;
    if (excess > E) E = excess;

    if (checkpoint) {
      DAG absA = Abs(A), absB = Abs(B);
      DAG boundDenominator = Mul(zD, Abs(boundProduct));
      // R = boundNumerator / boundDenominator, the term ratio |A| / |B|.
      if (CompareIntegerValues(absA, absB) < 0 && CompareIntegerValues(boundNumerator, boundDenominator) < 0) {
        DAG rhoN = absA, rhoD = absB;
        if (CompareIntegerValues(Mul(boundNumerator, absB), Mul(absA, boundDenominator)) > 0)
          rhoN = boundNumerator, rhoD = boundDenominator;
        DAG tail = Mul(Mul(Abs(term), rhoN), scale);
        DAG unit = Mul(Abs(sum), Sub(rhoD, rhoN));
        if (CompareIntegerValues(tail, unit) < 0) break;
      }
      c = NextCheckpoint(c);
    }

    if (IsZero(term)) break;
    if (n == 0 && i > D + i0 + kIterationAllowance) KernelException(kMsgTooManyIterations);
    if (n > 0 && i >= n + i0) break;
    i++;
  }

  int64_t length = Length(sum);
  if (terminates && IsZero(sum)) return EvalFloat(newFLOAT(kZero, Newint(-(X + D + G))));
  int64_t shortfall = D - length + 1 + DigitsCheckAllowance(i);
  if (shortfall > 0 && extra < 100 * D) {
    int64_t more = (G + D) + E + X - length + 5 * (shortfall > 10 ? shortfall : 10);
    return RealSeries(a, b, z, nArgument, more, state);
  }
  if (length < D) return NumericNames[kNameFAIL];
  return EvalFloat(newFLOAT(sum, Newint(-(X + D + G))));
}

// ---------------------------------------------------------------------------
// Complex parameters: Gaussian rationals (re + im*I) / den
// ---------------------------------------------------------------------------

struct Gaussian {
  DAG re, im, den;
};

// A part of a complex value as an exact rational, or false.
bool ExactPart(DAG x, DAG *numerator, DAG *denominator) {
  if (IsType(x, HFLOAT)) x = HardwareToSoftwareFloat(HFloatValue(x));
  if (IsType(x, FLOAT)) {
    x = ExactFloat(x);
    if (x == nullptr) return false;
  }
  if (IsInteger(x)) {
    *numerator = NormalizeInteger(x);
    *denominator = kOne;
    return true;
  }
  if (IsType(x, RATIONAL)) {
    *numerator = DagOp(x, 1);
    *denominator = DagOp(x, 2);
    return true;
  }
  return false;
}

Gaussian SplitComplexRational(DAG x) {
  if (IsAboveComplex(x)) x = EvalFloat(x);
  DAG re = x, im = kZero;
  if (IsType(x, COMPLEX)) {
    re = ComplexRealPart(x);
    im = ComplexImaginaryPart(x);
  }
  DAG rn, rd, in, id;
  if (!ExactPart(re, &rn, &rd) || !ExactPart(im, &in, &id)) KernelException(kMsgNotComplexNumeric);
  if (rd == id) return {rn, in, rd};
  DAG g = GcdOfIntegers(rd, id);
  DAG rf = Quo(id, g), jf = Quo(rd, g);
  return {Mul(rn, rf), Mul(in, jf), Mul(rd, rf)};
}

bool IsGaussianZero(DAG re, DAG im) { return IsZero(re) && IsZero(im); }

bool IsNonPositiveRealInteger(const Gaussian &g) {
  return IsZero(g.im) && g.den == kOne && IntegerSign(g.re) <= 0;
}

}  // namespace

// (p + q i)(r + s i), the products with an exact 0 left out.
void MultiplyGaussianPairs(DAG *p, DAG *q, DAG r, DAG s) {
  DAG a = *p, b = *q;
  if (IsZero(s)) {
    *p = Mul(a, r);
    *q = Mul(b, r);
  } else if (IsZero(r)) {
    *p = NegateInteger(Mul(b, s));
    *q = Mul(a, s);
  } else if (IsZero(b)) {
    *p = Mul(a, r);
    *q = Mul(a, s);
  } else if (IsZero(a)) {
    *p = NegateInteger(Mul(b, s));
    *q = Mul(b, r);
  } else {
    *p = Sub(Mul(a, r), Mul(b, s));
    *q = Add(Mul(b, r), Mul(a, s));
  }
}

// (p + q i)/(r + s i), each part truncated toward zero.
void DivideGaussianPairs(DAG *p, DAG *q, DAG r, DAG s) {
  DAG a = *p, b = *q;
  if (IsZero(s)) {
    *p = Quo(a, r);
    *q = Quo(b, r);
    return;
  }
  if (IsZero(r)) {
    *p = Quo(b, s);
    *q = NegateInteger(Quo(a, s));
    return;
  }
  DAG d = Add(Mul(r, r), Mul(s, s));
  DAG real, imaginary;
  if (IsZero(b)) {
    real = Mul(a, r);
    imaginary = NegateInteger(Mul(a, s));
  } else if (IsZero(a)) {
    real = Mul(b, s);
    imaginary = Mul(b, r);
  } else {
    real = Add(Mul(a, r), Mul(b, s));
    imaginary = Sub(Mul(b, r), Mul(a, s));
  }
  *p = Quo(real, d);
  *q = Quo(imaginary, d);
}

namespace {

int64_t PairLength(DAG re, DAG im) {
  int64_t a = Length(re), b = Length(im);
  return a > b ? a : b;
}

// The distance of n/d to the nearest integer, as a rational (numerator, d).
DAG DistanceToInteger(DAG n, DAG d) {
  DAG r = Abs(Rem(n, d));
  DAG other = Sub(d, r);
  return CompareIntegerValues(other, r) < 0 ? other : r;
}

DAG ComplexSeries(DAG a, DAG b, DAG z, DAG nArgument, int64_t extra, _ThreadLocalData *state) {
  if (!IsType(a, LIST)) KernelException(kMsgFirstList);
  if (!IsType(b, LIST)) KernelException(kMsgSecondList);
  int64_t n = TermCount(nArgument, false);
  if (IsUndefinedArgument(z)) return z;

  const int64_t D = CurrentDigits(state);
  DAG aSeq = DagOp(a, 1), bSeq = DagOp(b, 1);
  Word p = DagLength(aSeq) - 1, q = DagLength(bSeq) - 1;
  Word Q = q + 1;

  DagSlots numRe(p), numIm(p), numDen(p), denRe(Q), denIm(Q), denDen(Q), denEntry(Q);
  LargestNonPositive numeratorStop, denominatorZero;
  for (Word i = 0; i < p; i++) {
    Gaussian g = SplitComplexRational(DagOp(aSeq, i + 1));
    numRe[i] = g.re, numIm[i] = g.im, numDen[i] = g.den;
    if (IsNonPositiveRealInteger(g)) numeratorStop.See(g.re, g.den);
  }
  denRe[0] = kOne, denIm[0] = kZero, denDen[0] = kOne, denEntry[0] = kOne;
  DAG smallestN = kOne, smallestD = kOne;  // the smallest real part of the denominators
  for (Word j = 0; j < q; j++) {
    DAG x = DagOp(bSeq, j + 1);
    Gaussian g = SplitComplexRational(x);
    denRe[j + 1] = g.re, denIm[j + 1] = g.im, denDen[j + 1] = g.den, denEntry[j + 1] = x;
    if (CompareRationals(g.re, g.den, smallestN, smallestD) < 0) smallestN = g.re, smallestD = g.den;
    if (IsNonPositiveRealInteger(g)) denominatorZero.See(g.re, g.den);
  }
  if (denominatorZero.GreaterThan(numeratorStop))
    return SignalNumericEvent(kNumericDivisionByZero, HypergeomName(), a, b, ComplexFloatInfinity(), 0);
  bool negativeDenominator = IntegerSign(smallestN) < 0;
  int64_t i0 = negativeDenominator ? 1 - ClampedWord(Quo(smallestN, smallestD)) : 0;

  Gaussian zg = SplitComplexRational(z);
  bool terminates = numeratorStop.value != nullptr;
  // |z|^2 against 1: re^2 + im^2 against den^2.
  DAG modulusN = Add(Mul(zg.re, zg.re), Mul(zg.im, zg.im)), modulusD = Mul(zg.den, zg.den);

  int64_t estimate = 0;
  if (!terminates) {
    if (p > Q || (p == Q && CompareIntegerValues(modulusN, modulusD) > 0)) KernelException(kMsgDivergent);
    if (negativeDenominator) {
      double modulus = FloatValue(RationalValue(modulusN, modulusD));
      int64_t e = EstimateStart(2.0 * std::sqrt(modulus) / 2.302585093 + 0.5, D);
      for (Word j = 1; j < Q && e <= D; j++) {
        DAG re = denRe[j], im = denIm[j], den = denDen[j];
        if (IntegerSign(re) >= 0) continue;
        bool integerReal = IsZero(Rem(re, den));
        if (integerReal && IsZero(im)) continue;  // a real non-positive integer
        if (integerReal) {
          e += -RationalIlog10(Abs(im), den);
        } else if (IsZero(im)) {
          e += -RationalIlog10(DistanceToInteger(re, den), den);
        } else {
          DAG d = DistanceToInteger(re, den);
          DAG squares = Add(Mul(d, d), Mul(im, im));
          DAG reduced[2];
          CancelIntegerGcd(squares, Mul(den, den), reduced);
          DAG s = RationalValue(reduced[0], reduced[1]);
          DAG root = CallLibraryProc("sqrt", nullptr, "evalf/", new2(DagTypeBits(EXPSEQ), s), "hypergeom");
          e += -ClampedWord(ilog10(root));
        }
      }
      estimate = e < D ? e : D;
    }
  }

  for (Word i = 0; i < p;) {
    Word match = Q;
    for (Word j = 0; j < Q && match == Q; j++)
      if (CompareIntegerValues(numRe[i], denRe[j]) == 0 && CompareIntegerValues(numIm[i], denIm[j]) == 0 &&
          CompareIntegerValues(numDen[i], denDen[j]) == 0)
        match = j;
    if (match == Q) {
      i++;
      continue;
    }
    numRe.Remove(i, p), numIm.Remove(i, p), numDen.Remove(i, p);
    denRe.Remove(match, Q), denIm.Remove(match, Q), denDen.Remove(match, Q), denEntry.Remove(match, Q);
    p--;
    Q--;
  }

  // The constant z * prod(den b) / prod(den a) as a Gaussian rational.
  DAG kRe = zg.re, kIm = zg.im, kDen = zg.den;
  for (Word j = 0; j < Q; j++) kRe = Mul(kRe, denDen[j]), kIm = Mul(kIm, denDen[j]);
  for (Word i = 0; i < p; i++) kDen = Mul(kDen, numDen[i]);
  {
    DAG g = GcdOfIntegers(GcdOfIntegers(kRe, kIm), kDen);
    if (g != kOne && !IsZero(g)) kRe = Quo(kRe, g), kIm = Quo(kIm, g), kDen = Quo(kDen, g);
  }

  const int64_t G = estimate + extra + BaseGuardDigits(p, Q, IntegerSign(zg.re) < 0);
  const DAG scale = PowerOfTenInteger(G + D, nullptr);
  DAG termRe = scale, termIm = kZero, sumRe = scale, sumIm = kZero;
  int64_t X = 0, E = 0;
  int64_t i = -i0;
  const int64_t N = n != 0 ? n : kIterationAllowance;

  for (;;) {
    DAG pRe = kOne, pIm = kZero;
    for (Word k = 0; k < p; k++) {
      MultiplyGaussianPairs(&pRe, &pIm, numRe[k], numIm[k]);
      numRe[k] = Add(numRe[k], numDen[k]);
    }
    DAG uRe = kOne, uIm = kZero;
    for (Word k = 0; k < Q; k++) {
      if (IsGaussianZero(denRe[k], denIm[k]))
        return SignalNumericEvent(kNumericDivisionByZero, HypergeomName(), denEntry[k], nullptr, InfinityName(), 0);
      MultiplyGaussianPairs(&uRe, &uIm, denRe[k], denIm[k]);
      denRe[k] = Add(denRe[k], denDen[k]);
    }
    DAG aRe = pRe, aIm = pIm;
    MultiplyGaussianPairs(&aRe, &aIm, kRe, kIm);
    DAG bRe = Mul(uRe, kDen), bIm = Mul(uIm, kDen);

    if (i0 > 0) {
      int64_t L = PairLength(termRe, termIm) + PairLength(aRe, aIm) - D - G - PairLength(bRe, bIm);
      int64_t k = 0;
      if (L < 0 && i < 0) {
        termRe = ScaleIntegerByPowerOfTen(termRe, -L), termIm = ScaleIntegerByPowerOfTen(termIm, -L);
        sumRe = ScaleIntegerByPowerOfTen(sumRe, -L), sumIm = ScaleIntegerByPowerOfTen(sumIm, -L);
        X += -L;
        if (SumReserveExceeded(D, G, X, i0, N)) return HandOver("neg_den", a, b, z);
      } else if (L < 0 && X > 0) {
        k = PairLength(sumRe, sumIm) - D - G;
        if (X < k) k = X;
      } else if (L > 1 && X > 0) {
        k = L < X ? L : X;
      }
      if (k > 0) {
        termRe = ScaleIntegerByPowerOfTen(termRe, -k), termIm = ScaleIntegerByPowerOfTen(termIm, -k);
        sumRe = ScaleIntegerByPowerOfTen(sumRe, -k), sumIm = ScaleIntegerByPowerOfTen(sumIm, -k);
        X -= k;
        if (L > 1 && SumReserveExceeded(D, G, X, i0, N)) return HandOver("neg_den", a, b, z);
      }
    }

    MultiplyGaussianPairs(&termRe, &termIm, aRe, aIm);
    DivideGaussianPairs(&termRe, &termIm, bRe, bIm);
    sumRe = Add(sumRe, termRe);
    sumIm = Add(sumIm, termIm);
    int64_t excess = PairLength(sumRe, sumIm) - D - G - X;
    if (excess > E) E = excess;

    if (IsGaussianZero(termRe, termIm)) break;
    if (n == 0 && i > D + i0 + kIterationAllowance) KernelException(kMsgTooManyIterations);
    if (n > 0 && i >= n + i0) break;
    i++;
  }

  int64_t length = PairLength(sumRe, sumIm);
  DAG exponent = Newint(-(G + X + D));
  bool zeroSums = IsGaussianZero(sumRe, sumIm);
  if (!(terminates && zeroSums)) {
    int64_t shortfall = D - length + 1 + DigitsCheckAllowance(i);
    if (shortfall > 0 && extra < 100 * D) {
      int64_t more = (G + D) + E + X - length + 5 * (shortfall > 10 ? shortfall : 10);
      return ComplexSeries(a, b, z, nArgument, more, state);
    }
    if (length < D) return NumericNames[kNameFAIL];
  }
  return new3(DagTypeBits(COMPLEX), EvalFloat(newFLOAT(sumRe, exponent)), EvalFloat(newFLOAT(sumIm, exponent)));
}

}  // namespace

DAG HypergeomSeries(DAG a, DAG b, DAG z, DAG n, int64_t extra) {
  return RealSeries(a, b, z, n, extra, CurrentThreadState());
}

DAG HypergeomComplexSeries(DAG a, DAG b, DAG z, DAG n, int64_t extra) {
  return ComplexSeries(a, b, z, n, extra, CurrentThreadState());
}

DAG HypergeomKernelBuiltin(DAG args) {
  DAG n = DagLength(args) == 5 ? DagOp(args, 4) : nullptr;
  DAG result = HypergeomSeries(DagOp(args, 1), DagOp(args, 2), DagOp(args, 3), n, 0);
  if (result == NumericNames[kNameFAIL]) KernelException(kMsgHypergeomConvergence);
  return result;
}
