// The fast paths of rtable arithmetic: every condition of every test that
// declines, the finite-scalar rule on the special values, the two copies,
// and the four loops on random operands against a plain element loop of the
// same IEEE operations, bit for bit, across the slices between safe points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../rtable/rtable_model_support.h"
#include "numbers/numbers.h"
#include "platform/hfloat_support.h"
#include "rtable/bulk/bulk.h"
#include "rtable/rtable.h"

namespace {

using rtable_test::DefaultSettings;
using rtable_test::HardwareFloatsScope;
using rtable_test::Print;
using rtable_test::Value;

class FastPaths : public builtin_test::BuiltinTest {};

_ThreadLocalData *S() { return CurrentThreadState(); }

// A fixed seed, printed on failure; FAST_PATHS_SEED picks another.
uint64_t Seed() {
  const char *text = getenv("FAST_PATHS_SEED");
  return text != nullptr ? strtoull(text, nullptr, 10) : 20261229;
}

struct DigitsScope {
  DAG saved;
  explicit DigitsScope(int digits) {
    DAG env = CurrentThreadState()->baseActivation.environment;
    saved = DagOp(env, kEnvDigits);
    DagOp(env, kEnvDigits) = ImmediateInt(digits);
  }
  ~DigitsScope() { DagOp(CurrentThreadState()->baseActivation.environment, kEnvDigits) = saved; }
};

struct Layout {
  int datatype = RTABLE_FLOAT64;
  int subtype = RTABLE_ARRAY;
  int storage = RTABLE_RECT;
  int order = RTABLE_FORTRAN;
  std::vector<int64_t> bounds = {1, 2, 1, 3};
  const char *shape = nullptr;  // an indexing function
};

DAG Make(const Layout &l) {
  RtableSettings s = DefaultSettings();
  s.datatypeCode = l.datatype;
  s.subtype = l.subtype;
  s.storage = l.storage;
  s.order = l.order;
  s.numDims = (int)l.bounds.size() / 2;
  if (l.shape != nullptr) s.indexFunctions = new2(DagTypeBits(EXPSEQ), naminstall(l.shape));
  std::vector<int64_t> b = l.bounds;
  return CreateRtable(&s, nullptr, b.data(), 0);
}

Layout With(int datatype, int subtype = RTABLE_ARRAY) {
  Layout l;
  l.datatype = datatype;
  l.subtype = subtype;
  return l;
}

double Bits(uint64_t b) {
  double d;
  memcpy(&d, &b, 8);
  return d;
}
uint64_t BitsOf(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}

TEST_F(FastPaths, PlainFloatRtables) {
  Layout symmetric = With(RTABLE_FLOAT64, RTABLE_MATRIX);
  symmetric.bounds = {1, 2, 1, 2};
  symmetric.shape = "symmetric";
  Layout triangular = With(RTABLE_FLOAT64, RTABLE_MATRIX);
  triangular.bounds = {1, 2, 1, 2};
  triangular.storage = RTABLE_UPPTRI;
  Layout vector = With(RTABLE_COMPLEX, RTABLE_COLUMN);
  vector.bounds = {1, 4};
  EXPECT_FALSE(IsPlainFloatRtable(Make(symmetric)));
  EXPECT_FALSE(IsPlainFloatRtable(Make(triangular)));
  EXPECT_TRUE(IsPlainFloatRtable(Make(vector)));
  EXPECT_TRUE(IsPlainFloatRtable(Make(With(RTABLE_FLOAT64))));
  for (int code : {RTABLE_DAG, RTABLE_CXDAG, RTABLE_INTEGER8, RTABLE_INTEGER64, RTABLE_FLOAT32})
    EXPECT_FALSE(IsPlainFloatRtable(Make(With(code)))) << code;
  EXPECT_FALSE(IsPlainFloatRtable(ImmediateInt(3)));
  EXPECT_FALSE(IsPlainFloatRtable(Value("[1., 2.]")));
}

struct ScalarCase {
  std::string text;  // evaluated; empty when made from bits
  uint64_t bits;
  bool finite;
};

DAG ScalarOf(const ScalarCase &c) { return c.text.empty() ? NewHFloat(Bits(c.bits)) : Value(c.text); }

TEST_F(FastPaths, FiniteScalars) {
  HardwareFloatsScope hardware("deduced");
  DAG z = Make(With(RTABLE_COMPLEX));
  const std::vector<ScalarCase> cases = {
      {"3", 0, true},
      {"-2^70", 0, true},
      {"1/3", 0, true},
      {"2.5", 0, true},
      {"Float(1, 10^15)", 0, true},  // beyond the doubles, but no infinity
      {"Float(infinity)", 0, false},
      {"-Float(infinity)", 0, false},
      {"Float(undefined)", 0, false},
      {"Complex(3, 4)", 0, true},
      {"Complex(2)", 0, true},
      {"Complex(2.5, Float(infinity))", 0, false},
      {"Complex(Float(undefined))", 0, false},
      {"x", 0, false},
      {"sin(1)", 0, false},
      {"infinity", 0, false},
      {"", 0x3FF0000000000000ull, true},
      {"", kIEEEPosInfinityBits, false},
      {"", kIEEENegInfinityBits, false},
      {"", kIEEEQuietNaNBits, false},
      {"", kIEEEQuietNaNBits | kIEEENegZeroBits | 1, false},
      {"", kIEEENilZeroBits, true},
      {"", kIEEENilZeroBits | kIEEENegZeroBits, true},
      {"", kIEEESignalNaNBits, true},
      {"", kIEEENegZeroBits, true},
      {"", 1, true},  // the smallest subnormal
  };
  for (const ScalarCase &c : cases) {
    DAG x = ScalarOf(c);
    std::string what = c.text.empty() ? "bits " + std::to_string(c.bits) : c.text;
    EXPECT_EQ(CanUseFastScalarSum(z, x, false, S()), c.finite) << what;
    EXPECT_EQ(CanUseFastScalarProduct(z, x, false, S()), c.finite) << what;
    EXPECT_EQ(CanUseFastScalarPower(z, x, S()), c.finite) << what;
  }
}

TEST_F(FastPaths, ScalarTestsDecline) {
  HardwareFloatsScope hardware("deduced");
  DAG a = Make(With(RTABLE_FLOAT64)), m = Make(With(RTABLE_FLOAT64, RTABLE_MATRIX));
  DAG cm = Make(With(RTABLE_COMPLEX, RTABLE_MATRIX)), general = Make(With(RTABLE_DAG));
  Layout symmetric = With(RTABLE_FLOAT64);
  symmetric.bounds = {1, 2, 1, 2};
  symmetric.shape = "symmetric";
  DAG indexed = Make(symmetric);
  DAG third = Value("1/3"), i = Value("Complex(2, 3)");
  // Only Arrays take a constant (a Matrix adds it to its diagonal) or a
  // power element by element; any subtype is scaled.
  EXPECT_TRUE(CanUseFastScalarSum(a, third, false, S()));
  EXPECT_FALSE(CanUseFastScalarSum(m, third, false, S()));
  EXPECT_TRUE(CanUseFastScalarProduct(m, third, false, S()));
  EXPECT_TRUE(CanUseFastScalarPower(a, third, S()));
  EXPECT_FALSE(CanUseFastScalarPower(m, third, S()));
  // A COMPLEX scalar: a complex[8] rtable, or widening allowed; powers take it either way.
  EXPECT_FALSE(CanUseFastScalarSum(a, i, false, S()));
  EXPECT_TRUE(CanUseFastScalarSum(a, i, true, S()));
  EXPECT_FALSE(CanUseFastScalarProduct(m, i, false, S()));
  EXPECT_TRUE(CanUseFastScalarProduct(m, i, true, S()));
  EXPECT_TRUE(CanUseFastScalarProduct(cm, i, false, S()));
  EXPECT_TRUE(CanUseFastScalarPower(a, i, S()));
  // Not plain.
  for (DAG r : {general, indexed}) {
    EXPECT_FALSE(CanUseFastScalarSum(r, third, true, S()));
    EXPECT_FALSE(CanUseFastScalarProduct(r, third, true, S()));
    EXPECT_FALSE(CanUseFastScalarPower(r, third, S()));
  }
  // Hardware floats not in effect: switched off, or deduced with more digits.
  for (int k = 0; k < 2; k++) {
    HardwareFloatsScope off(k == 0 ? "false" : "deduced");
    DigitsScope digits(k == 0 ? 10 : 16);
    EXPECT_FALSE(CanUseFastScalarSum(a, third, true, S()));
    EXPECT_FALSE(CanUseFastScalarProduct(a, third, true, S()));
    EXPECT_FALSE(CanUseFastScalarPower(a, third, S()));
  }
  {
    HardwareFloatsScope on("true");
    DigitsScope digits(30);
    EXPECT_TRUE(CanUseFastScalarSum(a, third, false, S()));
  }
  DigitsScope digits(15);
  EXPECT_TRUE(CanUseFastScalarSum(a, third, false, S()));
}

// Which of the three two-rtable tests hold for the pair, as "sum product power".
std::string PairTests(DAG a, DAG b, bool widen) {
  std::string out;
  out += CanUseFastRtableSum(a, b, widen, S()) ? "1" : "0";
  out += CanUseFastRtableProduct(a, b, widen, S()) ? "1" : "0";
  out += CanUseFastRtablePower(a, b, S()) ? "1" : "0";
  return out;
}

struct PairCase {
  const char *what;
  Layout a, b;
  bool widen;
  const char *tests;
};

TEST_F(FastPaths, RtableTestsDecline) {
  HardwareFloatsScope hardware("deduced");
  Layout fa = With(RTABLE_FLOAT64), ca = With(RTABLE_COMPLEX), fm = With(RTABLE_FLOAT64, RTABLE_MATRIX);
  Layout fr = With(RTABLE_FLOAT64, RTABLE_ROW), ga = With(RTABLE_DAG);
  fm.bounds = {1, 2, 1, 2};
  fr.bounds = {1, 3};
  Layout fm2 = fm;
  Layout corder = fa;
  corder.order = RTABLE_C;
  Layout shifted = fa;
  shifted.bounds = {0, 1, 1, 3};
  Layout fewer = fa;
  fewer.bounds = {1, 2};
  Layout wider = fa;
  wider.bounds = {1, 2, 1, 4};
  Layout sparse = fa;
  sparse.storage = RTABLE_SPARSE;
  Layout indexed = fm;
  indexed.shape = "symmetric";
  Layout fmArray = fa;
  fmArray.bounds = {1, 2, 1, 2};
  const std::vector<PairCase> cases = {
      {"float Arrays", fa, fa, false, "111"},
      {"complex with float", ca, fa, false, "111"},
      {"float with complex", fa, ca, false, "001"},
      {"float with complex, widening", fa, ca, true, "111"},
      {"two Matrices", fm, fm2, false, "100"},
      {"Matrix with Array", fm, fmArray, false, "111"},
      {"Array with Matrix", fmArray, fm, false, "111"},
      {"two row Vectors", fr, fr, false, "100"},
      {"other order", fa, corder, true, "000"},
      {"other lower bound", fa, shifted, true, "000"},
      {"fewer dimensions", fa, fewer, true, "000"},
      {"other upper bound", fa, wider, true, "000"},
      {"sparse storage", fa, sparse, true, "000"},
      {"indexing function", fmArray, indexed, true, "000"},
      {"datatype anything", ga, fa, true, "000"},
      {"datatype anything second", fa, ga, true, "000"},
  };
  for (const PairCase &c : cases) EXPECT_EQ(PairTests(Make(c.a), Make(c.b), c.widen), c.tests) << c.what;
  DAG a = Make(fa), b = Make(fa);
  HardwareFloatsScope off("false");
  EXPECT_EQ(PairTests(a, b, true), "000");
}

// ---- The copies ----

TEST_F(FastPaths, CloneKeepsTheLayout) {
  Layout l = With(RTABLE_COMPLEX, RTABLE_MATRIX);
  l.order = RTABLE_C;
  l.bounds = {1, 3, 1, 2};
  DAG r = Make(l);
  double *d = RtableDoubles(r);
  for (int k = 0; k < 12; k++) d[k] = k == 5 ? -0.0 : k + 0.25;
  d[7] = kIEEENilZero;
  for (int copy : {0, 1}) {
    DAG c = CloneRtableLayout(r, copy);
    EXPECT_NE(c, r);
    EXPECT_NE(RtableData(c), RtableData(r));
    EXPECT_EQ(RtableDatatypeCodeOf(c), RTABLE_COMPLEX);
    EXPECT_EQ(RtableSubtypeCodeOf(c), RTABLE_MATRIX);
    EXPECT_TRUE(RtableIsCOrder(c));
    EXPECT_TRUE(EqualRtableBounds(c, r));
    EXPECT_EQ(RtableStorageSize(c), 6);
    EXPECT_FALSE(RtableHasIndexingFunctions(c));
    for (int k = 0; k < 12; k++)
      EXPECT_EQ(BitsOf(RtableDoubles(c)[k]), copy ? BitsOf(d[k]) : 0u) << "copy " << copy << " double " << k;
  }
  // An empty Array copies nothing and still has its bounds.
  Layout empty = With(RTABLE_FLOAT64);
  empty.bounds = {1, 0};
  DAG e = CloneRtableLayout(Make(empty), 1);
  EXPECT_EQ(RtableStorageSize(e), 0);
  EXPECT_EQ(RtableUpperBound(e, 1), 0);
}

TEST_F(FastPaths, ComplexCopyOfAFloatRtable) {
  Layout l = With(RTABLE_FLOAT64);
  l.bounds = {-1, 2};
  l.order = RTABLE_C;
  DAG r = Make(l);
  const double values[4] = {1.5, -0.0, 1e308, -3.0};
  memcpy(RtableDoubles(r), values, sizeof values);
  DAG c = CreateComplexRtableLike(r);
  EXPECT_EQ(RtableDatatypeCodeOf(c), RTABLE_COMPLEX);
  EXPECT_EQ(RtableSubtypeCodeOf(c), RTABLE_ARRAY);
  EXPECT_TRUE(RtableIsCOrder(c));
  EXPECT_EQ(RtableDatatypeExpr(c), naminstall("anything"));
  EXPECT_TRUE(EqualRtableBounds(c, r));
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(BitsOf(RtableDoubles(c)[2 * k]), BitsOf(values[k])) << k;
    EXPECT_EQ(BitsOf(RtableDoubles(c)[2 * k + 1]), 0u) << k;  // +0.0
  }
  EXPECT_EQ(BitsOf(RtableDoubles(r)[1]), BitsOf(-0.0));  // the source is left alone
}

// ---- The loops against a plain element loop ----

// Random doubles with the special values among them.
struct Doubles {
  std::mt19937_64 rng;
  explicit Doubles(uint64_t seed) : rng(seed) {}
  double Next() {
    static const double kSpecial[] = {0.0, -0.0, kIEEEPosInfinity, kIEEENegInfinity, kIEEEQuietNaN, 1e308, -1e308,
                                      4.9e-324, 1.0, -1.0, 0.5, 3.0};
    uint64_t r = rng();
    switch (r % 8) {
      case 0: return kSpecial[(r >> 8) % (sizeof kSpecial / sizeof kSpecial[0])];
      case 1: return Bits(rng());  // any pattern
      case 2: return (double)((int64_t)(rng() % 2001) - 1000);
      default: return std::ldexp((double)(rng() >> 11) / 9007199254740992.0 - 0.5, (int)(rng() % 64) - 32);
    }
  }
};

DAG RandomRtable(int datatype, int64_t n, Doubles *g) {
  Layout l = With(datatype);
  l.bounds = {1, n};
  DAG r = Make(l);
  int64_t doubles = datatype == RTABLE_COMPLEX ? 2 * n : n;
  for (int64_t k = 0; k < doubles; k++) RtableDoubles(r)[k] = g->Next();
  return r;
}

std::vector<double> DoublesOf(DAG r) {
  int64_t doubles = RtableStorageSize(r) * (RtableDatatypeCodeOf(r) == RTABLE_COMPLEX ? 2 : 1);
  return std::vector<double>(RtableDoubles(r), RtableDoubles(r) + doubles);
}

// The model: element by element, the same operations.
void ModelComplexProduct(double *e, double c, double d) {
  double a = e[0], b = e[1];
  double ac = a * c;
  double bd = b * d;
  double ad = a * d;
  double bc = b * c;
  e[0] = ac - bd;
  e[1] = ad + bc;
}

void ExpectSameBits(const std::vector<double> &got, const std::vector<double> &want, const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  // Bit for bit, but a NaN for a NaN: which operand's payload a NaN result
  // carries is the machine's choice (a vectorised product may swap factors).
  for (size_t k = 0; k < got.size(); k++)
    if (BitsOf(got[k]) != BitsOf(want[k]) && !(std::isnan(got[k]) && std::isnan(want[k]))) {
      ADD_FAILURE() << what << ": double " << k << " is " << got[k] << ", the element loop gives " << want[k]
                    << " (seed " << Seed() << ")";
      return;
    }
}

// Counts that end inside, at and just past the slices between safe points.
const int64_t kCounts[] = {0, 1, 7, 65535, 65536, 65537, 2 * 65536 + 3};

TEST_F(FastPaths, LoopsAgreeWithTheElementLoop) {
  Doubles g(Seed());
  for (int64_t n : kCounts) {
    for (int ad : {RTABLE_FLOAT64, RTABLE_COMPLEX})
      for (int bd : {RTABLE_FLOAT64, RTABLE_COMPLEX}) {
        if (ad == RTABLE_FLOAT64 && bd == RTABLE_COMPLEX) continue;
        std::string what = "n " + std::to_string(n) + " " + (ad == RTABLE_COMPLEX ? "complex" : "float") + " with " +
                           (bd == RTABLE_COMPLEX ? "complex" : "float");
        DAG a = RandomRtable(ad, n, &g), b = RandomRtable(bd, n, &g);
        std::vector<double> x = DoublesOf(a), y = DoublesOf(b);
        // Sum.
        std::vector<double> want = x;
        for (int64_t i = 0; i < n; i++) {
          if (ad == RTABLE_FLOAT64) want[i] += y[i];
          else if (bd == RTABLE_COMPLEX) want[2 * i] += y[2 * i], want[2 * i + 1] += y[2 * i + 1];
          else want[2 * i] += y[i];
        }
        DAG s = CloneRtableLayout(a, 1);
        AddRtableElementwise(s, b);
        ExpectSameBits(DoublesOf(s), want, what + " sum");
        // Product.
        want = x;
        for (int64_t i = 0; i < n; i++) {
          if (ad == RTABLE_FLOAT64) want[i] *= y[i];
          else if (bd == RTABLE_COMPLEX) ModelComplexProduct(&want[2 * i], y[2 * i], y[2 * i + 1]);
          else want[2 * i] *= y[i], want[2 * i + 1] *= y[i];
        }
        DAG p = CloneRtableLayout(a, 1);
        MultiplyRtableElementwise(p, b);
        ExpectSameBits(DoublesOf(p), want, what + " product");
        ExpectSameBits(DoublesOf(a), x, what + " operand a");
        ExpectSameBits(DoublesOf(b), y, what + " operand b");
      }
  }
}

TEST_F(FastPaths, ScalarLoopsAgreeWithTheElementLoop) {
  Doubles g(Seed() + 1);
  const char *const kScalars[] = {"5/7", "-3", "2.5", "Complex(1.5, -0.25)", "Complex(-2)", "0", "10^400"};
  for (int64_t n : kCounts)
    for (int ad : {RTABLE_FLOAT64, RTABLE_COMPLEX})
      for (const char *text : kScalars) {
        DAG scalar = Value(text);
        bool complexScalar = IsType(scalar, COMPLEX);
        if (complexScalar && ad == RTABLE_FLOAT64) continue;  // the test declines it
        std::string what = "n " + std::to_string(n) + (ad == RTABLE_COMPLEX ? " complex " : " float ") + text;
        DAG a = RandomRtable(ad, n, &g);
        std::vector<double> x = DoublesOf(a);
        double re, im;
        ComplexValue(scalar, &re, &im);
        double v = complexScalar ? re : FloatValue(scalar);
        std::vector<double> want = x;
        for (int64_t i = 0; i < n; i++) {
          if (ad == RTABLE_FLOAT64) want[i] += v;
          else if (complexScalar) want[2 * i] += re, want[2 * i + 1] += im;
          else want[2 * i] += v;
        }
        DAG s = CloneRtableLayout(a, 1);
        AddScalarToRtable(s, scalar);
        ExpectSameBits(DoublesOf(s), want, what + " sum");
        want = x;
        for (int64_t i = 0; i < n; i++) {
          if (ad == RTABLE_FLOAT64) want[i] *= v;
          else if (complexScalar) ModelComplexProduct(&want[2 * i], re, im);
          else want[2 * i] *= v, want[2 * i + 1] *= v;
        }
        DAG p = CloneRtableLayout(a, 1);
        ScaleRtableByScalar(p, scalar);
        ExpectSameBits(DoublesOf(p), want, what + " product");
      }
}

// The four-product form: every finite product stays finite, and the
// products and sums are taken in the order written.
TEST_F(FastPaths, ComplexProductOrder) {
  Layout l = With(RTABLE_COMPLEX);
  l.bounds = {1, 3};
  DAG a = Make(l), b = Make(l);
  const double av[6] = {1, 2, 9e307, 9e307, 0.1, 0.7};
  const double bv[6] = {3, 4, 1, 0, 0.3, 0.9};
  memcpy(RtableDoubles(a), av, sizeof av);
  memcpy(RtableDoubles(b), bv, sizeof bv);
  MultiplyRtableElementwise(a, b);
  const double *r = RtableDoubles(a);
  EXPECT_EQ(r[0], -5.0);
  EXPECT_EQ(r[1], 10.0);
  EXPECT_EQ(r[2], 9e307);
  EXPECT_EQ(r[3], 9e307);  // (a + b)(c + d) would overflow
  volatile double x = 0.1, y = 0.7, c = 0.3, d = 0.9;
  double xd = x * d, yc = y * c;
  EXPECT_EQ(BitsOf(r[5]), BitsOf(xd + yc));
  double k1 = x * c, k2 = y * d, s1 = x + y, s2 = c + d, p = s1 * s2, q = p - k1;
  EXPECT_NE(BitsOf(r[5]), BitsOf(q - k2));  // the three-product form rounds otherwise here
  // The scalar form takes the scalar's parts as the first factor.
  DAG z = Make(l);
  memcpy(RtableDoubles(z), bv, sizeof bv);
  ScaleRtableByScalar(z, Value("Complex(1, 2)"));
  EXPECT_EQ(RtableDoubles(z)[0], -5.0);
  EXPECT_EQ(RtableDoubles(z)[1], 10.0);
}

TEST_F(FastPaths, RealScalarLeavesImaginaryPartsAlone) {
  Layout l = With(RTABLE_COMPLEX);
  l.bounds = {1, 2};
  DAG z = Make(l);
  const double v[4] = {1, -0.0, 2, kIEEENilZero};
  memcpy(RtableDoubles(z), v, sizeof v);
  AddScalarToRtable(z, Value("1/4"));
  EXPECT_EQ(RtableDoubles(z)[0], 1.25);
  EXPECT_EQ(BitsOf(RtableDoubles(z)[1]), BitsOf(-0.0));
  EXPECT_EQ(RtableDoubles(z)[2], 2.25);
  EXPECT_EQ(BitsOf(RtableDoubles(z)[3]), BitsOf(kIEEENilZero));
  // A COMPLEX scalar adds its imaginary part too, +0.0 turning -0.0 into +0.0.
  AddScalarToRtable(z, Value("Complex(0., 0.)"));
  EXPECT_EQ(BitsOf(RtableDoubles(z)[1]), 0u);
}

}  // namespace
