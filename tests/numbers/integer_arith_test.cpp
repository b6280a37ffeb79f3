// Integer arithmetic: tables of boundary cases (immediate and node forms,
// carries, signs of quotient and remainder, residues, powers, gcd, rounding)
// and random checks against GMP used directly as the model.
#include <cmath>
#include <random>

#include "integer_test_support.h"

namespace {

using namespace inttest;

constexpr int64_t k62 = int64_t(1) << 62;
const std::string kTwo62 = "4611686018427387904";
const std::string kTwo64 = "18446744073709551616";

// Every result leaves in normal form: immediate exactly when it fits.
void ExpectInteger(DAG x, const std::string &text, const char *what) {
  EXPECT_TRUE(IsValidIntegerDag(x)) << what << " -> " << text;
  EXPECT_EQ(Text(x), text) << what;
}

TEST(IntegerArithmetic, SumsAtTheBoundaries) {
  struct Case {
    std::string a, b, sum;
  } cases[] = {
      {"4611686018427387903", "1", kTwo62},
      {"-4611686018427387903", "-1", "-" + kTwo62},
      {kTwo62, "-1", "4611686018427387903"},
      {"-" + kTwo62, "1", "-4611686018427387903"},
      {"18446744073709551615", "1", kTwo64},
      {"-18446744073709551615", "-1", "-" + kTwo64},
      {kTwo64, "-1", "18446744073709551615"},
      {"340282366920938463463374607431768211455", "1", "340282366920938463463374607431768211456"},
      {"340282366920938463463374607431768211456", "-1", "340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", "-340282366920938463463374607431768211456", "0"},
      {"340282366920938463463374607431768211456", "-340282366920938463463374607431768211455", "1"},
      {"-9223372036854775808", "9223372036854775808", "0"},
      {"9223372036854775808", "9223372036854775808", kTwo64},
      {"0", kTwo64, kTwo64},
      {"-7", "0", "-7"},
  };
  for (const Case &c : cases) {
    ExpectInteger(AddIntegers(FromText(c.a), FromText(c.b), nullptr), c.sum, "sum");
    ExpectInteger(AddIntegers(FromText(c.b), FromText(c.a), nullptr), c.sum, "sum, swapped");
    DAG holder = newGMPInteger(8, INTPOS);
    ExpectInteger(AddIntegers(FromText(c.a), FromText(c.b), holder), c.sum, "sum into a holder");
  }
  DAG s = AddIntegers(I(k62 - 1), I(1), nullptr);
  EXPECT_TRUE(IsNodeOf(s, INTPOS, 1));
  EXPECT_TRUE(IsNodeOf(AddIntegers(I(-(k62 - 1)), I(-1), nullptr), INTNEG, -1));
  EXPECT_EQ(AddIntegers(Newint(k62), I(-1), nullptr), I(k62 - 1));
  // An operand holder keeps its value until GMP has read it.
  DAG a = FromText("340282366920938463463374607431768211455");
  DAG room = newGMPInteger(6, INTPOS);
  CopyIntegerIntoDag(room, a);
  ExpectInteger(AddIntegers(room, FromText(kTwo64), room), "340282366920938463481821351505477763071",
                "operand holder");
}

TEST(IntegerArithmetic, ProductsAtTheBoundaries) {
  struct Case {
    std::string a, b, product;
  } cases[] = {
      {"2147483648", "2147483648", kTwo62},
      {"2147483648", "-2147483648", "-" + kTwo62},
      {"2147483647", "2147483649", "4611686018427387903"},
      {"4611686018427387903", "4611686018427387903", "21267647932558653957237540927630737409"},
      {"-4611686018427387903", "2", "-9223372036854775806"},
      {"4611686018427387903", "-4611686018427387903", "-21267647932558653957237540927630737409"},
      {"3037000499", "3037000499", "9223372030926249001"},
      {"3037000500", "3037000500", "9223372037000250000"},
      {kTwo62, "-1", "-" + kTwo62},
      {"-" + kTwo62, "-1", kTwo62},
      {kTwo64, "1", kTwo64},
      {kTwo64, "-4294967296", "-79228162514264337593543950336"},
      {kTwo64, "18446744073709551615", "340282366920938463444927863358058659840"},
      {"-18446744073709551615", "18446744073709551615", "-340282366920938463426481119284349108225"},
      {kTwo64, kTwo64, "340282366920938463463374607431768211456"},
      {"3", "0", "0"},
  };
  for (const Case &c : cases) {
    ExpectInteger(MultiplyIntegers(FromText(c.a), FromText(c.b), nullptr), c.product, "product");
    ExpectInteger(MultiplyIntegers(FromText(c.b), FromText(c.a), nullptr), c.product, "product, swapped");
    DAG holder = newGMPInteger(8, INTPOS);
    ExpectInteger(MultiplyIntegers(FromText(c.a), FromText(c.b), holder), c.product, "product into a holder");
  }
  EXPECT_TRUE(IsNodeOf(MultiplyIntegers(I(1LL << 31), I(1LL << 31), nullptr), INTPOS, 1));
  EXPECT_TRUE(IsNodeOf(MultiplyIntegers(I(1LL << 31), I(-(1LL << 31)), nullptr), INTNEG, -1));
  EXPECT_EQ(MultiplyIntegers(I(3), I(0), newGMPInteger(2, INTPOS)), I(0));
  DAG big = FromText(kTwo64);
  EXPECT_EQ(MultiplyIntegers(big, I(1), nullptr), big);
  DAG holder = newGMPInteger(4, INTPOS);
  EXPECT_EQ(MultiplyIntegers(I(1), big, holder), holder);
  EXPECT_EQ(Text(holder), kTwo64);
}

TEST(IntegerArithmetic, Powers) {
  EXPECT_TRUE(IsImmediate(PowerIntegerByWord(I(2), 61)));
  EXPECT_TRUE(IsNodeOf(PowerIntegerByWord(I(2), 62), INTPOS, 1));
  DAG m63 = PowerIntegerByWord(I(-2), 63);
  EXPECT_TRUE(IsNodeOf(m63, INTNEG, -1));
  EXPECT_EQ(m63[3], uint64_t(1) << 63);
  EXPECT_EQ(PowerIntegerByWord(I(-1), 5), I(-1));
  EXPECT_EQ(PowerIntegerByWord(I(-1), 6), I(1));
  EXPECT_EQ(PowerIntegerByWord(I(1), 1000000000000LL), I(1));
  EXPECT_EQ(PowerIntegerByWord(I(0), 7), I(0));
  EXPECT_EQ(PowerIntegerByWord(newFLOAT(I(0), I(3)), 7), I(0));
  EXPECT_EQ(PowerIntegerByWord(newFLOAT((DAG)kNegativeZeroWord, I(0)), 7), I(0));
  // 10^(10^11) and more: the overflow event (whose default handling raises).
  EXPECT_EQ(RunTrapped([] { PowerIntegerByWord(I(10), 128408152686LL); }), kJumpError);
  EXPECT_EQ(RunTrapped([] { PowerIntegerByWord(I(2), 128408152686LL); }), kJumpError);
  // Against the model, for immediate and node bases below and above 64.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 400; i++) {
    std::string base = RandomIntegerText(rng, i % 3);
    int64_t n = 2 + (int64_t)(rng() % (i % 4 == 0 ? 300 : 70));
    Ref model(base);
    GmpFunctionTable.pow_ui(model.z(), model.z(), (unsigned long)n);
    ExpectInteger(PowerIntegerByWord(FromText(base), n), model.str(), "power");
  }
  Ref model;
  GmpFunctionTable.ui_pow_ui(model.z(), 3, 2000000);
  DAG big = PowerIntegerByWord(I(-3), 2000000);
  EXPECT_TRUE(IsValidIntegerDag(big));
  EXPECT_EQ(GmpFunctionTable.cmp(NodeMpz(big), model.z()), 0);
}

TEST(IntegerArithmetic, QuotientAndRemainderSigns) {
  struct Case {
    std::string a, b, q, r;
  } cases[] = {
      {"-7", "2", "-3", "-1"},
      {"7", "-2", "-3", "1"},
      {"-7", "-2", "3", "-1"},
      {"7", "2", "3", "1"},
      {"5", kTwo64, "0", "5"},
      {"-" + kTwo62, "-1", kTwo62, "0"},
      {"-" + kTwo62, "3", "-1537228672809129301", "-1"},
      {kTwo64, "-18446744073709551615", "-1", "1"},
      {"-" + kTwo64, "9223372036854775808", "-2", "0"},
      {"-340282366920938463463374607431768211457", kTwo64, "-18446744073709551616", "-1"},
      {"340282366920938463463374607431768211457", "-340282366920938463463374607431768211456", "-1", "1"},
      {"340282366920938463463374607431768211455", "340282366920938463463374607431768211456", "0",
       "340282366920938463463374607431768211455"},
  };
  for (const Case &c : cases) {
    DAG r = nullptr;
    ExpectInteger(IntegerQuoRem(FromText(c.a), FromText(c.b), &r), c.q, "quotient");
    ExpectInteger(r, c.r, "remainder");
    ExpectInteger(IntegerQuoRem(FromText(c.a), FromText(c.b), nullptr), c.q, "quotient alone");
    DAG qh = newGMPInteger(8, INTPOS), rh = newGMPInteger(8, INTPOS);
    DAG rr = rh;
    ExpectInteger(IntegerQuoRemUnchecked(FromText(c.a), FromText(c.b), qh, &rr), c.q, "unchecked quotient");
    ExpectInteger(rr, c.r, "unchecked remainder");
  }
  EXPECT_EQ(RunTrapped([] { IntegerQuoRem(I(5), I(0), nullptr); }), kJumpError);
  EXPECT_EQ(RunTrapped([] { IntegerQuoRem(I(5), (DAG)kNegativeZeroWord, nullptr); }), kJumpError);
}

TEST(IntegerArithmetic, ExactQuotientsAndHalves) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300; i++) {
    std::string x = RandomIntegerText(rng, 4), y = RandomIntegerText(rng, 3);
    if (y == "0") continue;
    Ref p(x);
    GmpFunctionTable.mul(p.z(), p.z(), Ref(y).z());
    ExpectInteger(DivideIntegersExact(FromText(p.str()), FromText(y), nullptr), Ref(x).str(),
                  "exact quotient");
    DAG holder = newGMPInteger(12, INTPOS);
    ExpectInteger(DivideIntegersExact(FromText(p.str()), FromText(y), holder), Ref(x).str(), "into a holder");
  }
  EXPECT_EQ(HalveInteger(I(-7)), I(-3));
  ExpectInteger(HalveInteger(FromText("-" + kTwo62)), "-2305843009213693952", "half");
  ExpectInteger(HalveInteger(FromText("340282366920938463463374607431768211457")),
                "170141183460469231731687303715884105728", "half");
}

TEST(IntegerArithmetic, BigDivisionKeepsCallerHolders) {
  DAG a = FromText("-340282366920938463463374607431768211457");
  DAG b = FromText(kTwo64);
  DAG q = newGMPInteger(4, INTPOS), r = newGMPInteger(4, INTPOS);
  CopyIntegerIntoDag(r, a);
  DAG rr = r;
  EXPECT_EQ(DivideBigIntegers(a, b, q, &rr), q);
  EXPECT_EQ(Text(q), "-18446744073709551616");
  EXPECT_EQ(Text(r), "-1");
  DAG small = FromText("36893488147419103232");
  CopyIntegerIntoDag(r, small);
  EXPECT_EQ(DivideBigIntegers(small, a, q, &rr), q);
  EXPECT_EQ(IntegerNodeSize(q), 0);
  EXPECT_EQ(Text(r), "36893488147419103232") << "left as the caller prepared it";
}

TEST(IntegerArithmetic, Gcd) {
  struct Case {
    std::string a, b, g;
  } cases[] = {
      {"0", "-12", "12"},
      {"-12", "0", "12"},
      {"0", "0", "0"},
      {"-18", "12", "6"},
      {"-" + kTwo62, "0", kTwo62},
      {"-" + kTwo64, "0", kTwo64},
      {kTwo64, "-9223372036854775808", "9223372036854775808"},
      {kTwo64, "6", "2"},
      {"340282366920938463463374607431768211456", "-" + kTwo64, kTwo64},
      {"340282366920938463463374607431768211457", kTwo64, "1"},
  };
  for (const Case &c : cases) {
    ExpectInteger(IntegerGcd(FromText(c.a), FromText(c.b)), c.g, "gcd");
    ExpectInteger(IntegerGcd(FromText(c.b), FromText(c.a)), c.g, "gcd, swapped");
  }
  EXPECT_EQ(WordGcd(0, 0), 0);
  EXPECT_EQ(WordGcd(0, -5), 5);
  EXPECT_EQ(WordGcd(-12, 18), 6);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 300; i++) {
    std::string x = RandomIntegerText(rng, 4), y = RandomIntegerText(rng, 4), f = RandomIntegerText(rng, 2);
    Ref a(x), b(y), g;
    GmpFunctionTable.mul(a.z(), a.z(), Ref(f).z());
    GmpFunctionTable.mul(b.z(), b.z(), Ref(f).z());
    GmpFunctionTable.gcd(g.z(), a.z(), b.z());
    ExpectInteger(IntegerGcd(FromText(a.str()), FromText(b.str())), g.str(), "gcd");
    DAG out[2];
    DAG da = FromText(a.str()), db = FromText(b.str());
    std::string ta = Text(da), tb = Text(db);
    CancelIntegerGcd(da, db, out);
    EXPECT_EQ(Text(da), ta) << "operands unchanged";
    EXPECT_EQ(Text(db), tb);
    if (g.str() == "0") continue;
    Ref qa, qb;
    GmpFunctionTable.divexact(qa.z(), a.z(), g.z());
    GmpFunctionTable.divexact(qb.z(), b.z(), g.z());
    ExpectInteger(out[0], qa.str(), "cancelled");
    ExpectInteger(out[1], qb.str(), "cancelled");
  }
  DAG out[2];
  DAG a = FromText("340282366920938463463374607431768211457"), b = I(7);
  CancelIntegerGcd(a, b, out);
  EXPECT_EQ(out[0], a) << "gcd 1 answers the operands themselves";
  EXPECT_EQ(out[1], b);
}

TEST(IntegerArithmetic, Residues) {
  struct Case {
    std::string q, m;
    bool symmetric;
    std::string r;
  } cases[] = {
      {"-7", "3", false, "2"},
      {"-1", "3", false, "2"},
      {"-3", "3", false, "0"},
      {"5", "4", true, "1"},
      {"6", "4", true, "2"},
      {"7", "4", true, "-1"},
      {"-6", "4", true, "2"},
      {"2", "5", true, "2"},
      {"3", "5", true, "-2"},
      {"-" + kTwo64, "7", false, "5"},
      {kTwo64, "18446744073709551617", true, "-1"},
      {"-1", kTwo64, false, "18446744073709551615"},
      {"-1", kTwo64, true, "-1"},
      {"9223372036854775808", kTwo64, true, "9223372036854775808"},
      {"9223372036854775809", kTwo64, true, "-9223372036854775807"},
  };
  for (const Case &c : cases)
    ExpectInteger(ModInteger(FromText(c.q), FromText(c.m), c.symmetric), c.r, c.symmetric ? "mods" : "mod");
  std::mt19937_64 rng(9);
  for (int i = 0; i < 400; i++) {
    std::string q = RandomIntegerText(rng, 4), m = RandomIntegerText(rng, 3);
    if (m[0] == '-') m = m.substr(1);
    if (m == "0") continue;
    Ref r, h, mm(m);
    GmpFunctionTable.fdiv_r(r.z(), Ref(q).z(), mm.z());
    ExpectInteger(ModInteger(FromText(q), FromText(m), false), r.str(), "mod");
    // Symmetric: r - m when 2r > m.
    GmpFunctionTable.add(h.z(), r.z(), r.z());
    if (GmpFunctionTable.cmp(h.z(), mm.z()) > 0) GmpFunctionTable.sub(r.z(), r.z(), mm.z());
    ExpectInteger(ModInteger(FromText(q), FromText(m), true), r.str(), "mods");
  }
}

TEST(IntegerArithmetic, DecimalShifts) {
  struct Case {
    std::string x;
    int64_t n;
    std::string r;
  } cases[] = {
      {"123", -2, "1"},
      {"-123", -2, "-1"},
      {"5", 0, "5"},
      {"5", 3, "5000"},
      {"1", 25, "10000000000000000000000000"},
      {"-7", 19, "-70000000000000000000"},
      {"123456789012345678901234567890", -20, "1234567890"},
      {"-123456789012345678901234567890", -29, "-1"},
      {"-123456789012345678901234567890", -30, "0"},
      {"123", -1000000000000LL, "0"},
      {"0", 40, "0"},
  };
  for (const Case &c : cases) ExpectInteger(ShiftIntegerByDecimalDigits(FromText(c.x), c.n), c.r, "shift");
  EXPECT_EQ(RunTrapped([] { ShiftIntegerByDecimalDigits(I(3), 20000000000LL); }), kJumpError);
}

// The rounding of ScaleIntegerByPowerOfTen follows word 3 of the environment.
class Rounding : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = CurrentThreadState()->currentCatchFrame->activation->environment;
    saved_ = DagOp(env_, 3);
  }
  void TearDown() override { DagOp(env_, 3) = saved_; }
  DAG Scale(DAG rounding, const std::string &x, int64_t n) {
    DagOp(env_, 3) = rounding;
    return ScaleIntegerByPowerOfTen(FromText(x), n);
  }
  DAG env_ = nullptr, saved_ = nullptr;
};

TEST_F(Rounding, ScaleByPowerOfTen) {
  DAG nearest = naminstall("nearest"), simple = naminstall("simple"), up = naminstall("infinity");
  DAG down = new3(DagTypeBits(SUM), naminstall("infinity"), I(-1));
  DAG none = I(0);
  struct Case {
    std::string x;
    int64_t n;
    std::string nearest, simple, up, none, down;
  } cases[] = {
      {"125", -1, "12", "13", "13", "12", "12"},
      {"-125", -1, "-12", "-13", "-12", "-12", "-13"},
      {"135", -1, "14", "14", "14", "13", "13"},
      {"-7", -1, "-1", "-1", "0", "0", "-1"},
      {"7", -3, "0", "0", "1", "0", "0"},
      {"-7", -40, "0", "0", "0", "0", "-1"},
      {"120", -1, "12", "12", "12", "12", "12"},
      {"4611686018427387903", -1, "461168601842738790", "461168601842738790", "461168601842738791",
       "461168601842738790", "461168601842738790"},
      {"46116860184273879035", -1, "4611686018427387904", "4611686018427387904", "4611686018427387904",
       "4611686018427387903", "4611686018427387903"},
      {"-184467440737095516155", -1, "-18446744073709551616", "-18446744073709551616",
       "-18446744073709551615", "-18446744073709551615", "-18446744073709551616"},
      {"5" + std::string(30, '0'), -31, "0", "1", "1", "0", "0"},
      {"15" + std::string(30, '0'), -31, "2", "2", "2", "1", "1"},
      {"25" + std::string(30, '0'), -31, "2", "3", "3", "2", "2"},
  };
  for (const Case &c : cases) {
    ExpectInteger(Scale(nearest, c.x, c.n), c.nearest, "nearest");
    ExpectInteger(Scale(simple, c.x, c.n), c.simple, "simple");
    ExpectInteger(Scale(up, c.x, c.n), c.up, "infinity");
    ExpectInteger(Scale(none, c.x, c.n), c.none, "0");
    ExpectInteger(Scale(down, c.x, c.n), c.down, "-infinity");
  }
  ExpectInteger(Scale(nearest, "-42", 0), "-42", "n = 0");
  ExpectInteger(Scale(nearest, "-42", 20), "-4200000000000000000000", "n > 0");
}

// Sums, products and quotients of random operands against GMP.
TEST(IntegerArithmetic, RandomAgainstGmp) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 3000; i++) {
    std::string x = RandomIntegerText(rng, 5), y = RandomIntegerText(rng, 5);
    Ref a(x), b(y), s, p, q, r;
    GmpFunctionTable.add(s.z(), a.z(), b.z());
    GmpFunctionTable.mul(p.z(), a.z(), b.z());
    ExpectInteger(AddIntegers(FromText(x), FromText(y), nullptr), s.str(), "sum");
    ExpectInteger(MultiplyIntegers(FromText(x), FromText(y), nullptr), p.str(), "product");
    DAG holder = newGMPInteger(12, INTPOS);
    ExpectInteger(AddIntegers(FromText(x), FromText(y), holder), s.str(), "sum into a holder");
    holder = newGMPInteger(12, INTPOS);
    ExpectInteger(MultiplyIntegers(FromText(x), FromText(y), holder), p.str(), "product into a holder");
    EXPECT_EQ(CompareIntegerMagnitudes(FromText(x), FromText(y)),
              GmpFunctionTable.cmpabs(a.z(), b.z()) < 0   ? -1
              : GmpFunctionTable.cmpabs(a.z(), b.z()) > 0 ? 1
                                                          : 0);
    if (y == "0") continue;
    GmpFunctionTable.tdiv_qr(q.z(), r.z(), a.z(), b.z());
    DAG rem = nullptr;
    ExpectInteger(IntegerQuoRem(FromText(x), FromText(y), &rem), q.str(), "quotient");
    ExpectInteger(rem, r.str(), "remainder");
  }
}

}  // namespace
