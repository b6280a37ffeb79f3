// The integer builtin cores: gcd without touching its arguments, remainder
// and quotient over every rule (undefined, infinities, complex, zero divisor,
// immediates and nodes), factorials across the table and GMP boundary,
// binomials and the primality test.
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "numbers/numbers.h"

namespace {

DAG N(const char *text) { return naminstall(text); }
DAG I(int64_t v) { return Newint(v); }
DAG Big(const char *decimal) { return newGMPIntFromString(decimal, CurrentThreadState()); }
std::string Text(DAG x) { return DagText(IntegerToName(x)); }
DAG Seq(DAG a) { return new2(DagTypeBits(EXPSEQ), a); }
DAG Eq(DAG a, DAG b) { return new3(DagTypeBits(EQUATION), a, b); }
DAG Complex(DAG re, DAG im) { return new3(DagTypeBits(COMPLEX), re, im); }

class IntegerBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    state = CurrentThreadState();
    NumericEventHandler(Seq(N("default")));
    InitNumericEventState(state);
  }
  void TearDown() override { NumericEventHandler(Seq(N("default"))); }
  template <class F>
  std::string Raised(F &&body) {
    int code = RunTrapped(body);
    return code == 0 ? "" : LastErrorMessage(state);
  }
  _ThreadLocalData *state = nullptr;
};

// A number as text, for the parts of complex results.
std::string Show(DAG x) {
  if (IsInteger(x)) return Text(x);
  if (IsType(x, COMPLEX) && DagLength(x) == 2) return Show(DagOp(x, 1)) + "*I";
  if (IsType(x, COMPLEX)) return Show(DagOp(x, 1)) + "+" + Show(DagOp(x, 2)) + "*I";
  if (IsType(x, NAME)) return DagText(x);
  if (IsNegativeInfinitySum(x)) return "-infinity";
  return "?";
}

TEST_F(IntegerBuiltins, GcdLeavesItsArguments) {
  EXPECT_EQ(GcdOfIntegers(I(-12), I(18)), I(6));
  EXPECT_EQ(GcdOfIntegers(I(0), I(-12)), I(12));
  DAG a = Big("3541774862152233910272");     // 2^70 * 3
  DAG b = Big("-332041393326771929088");     // -(2^65 * 9)
  std::string aText = Text(a), bText = Text(b);
  DAG g = GcdOfIntegers(a, b);
  EXPECT_EQ(Text(g), "110680464442257309696");  // 2^65 * 3
  EXPECT_EQ(Text(a), aText);
  EXPECT_EQ(Text(b), bText);
  EXPECT_NE(g, a);
  EXPECT_NE(g, b);
  EXPECT_EQ(GcdOfIntegers(a, I(-9)), I(3));
}

TEST_F(IntegerBuiltins, RemainderAndQuotientOfIntegers) {
  struct Case {
    const char *a, *b, *remainder, *quotient;
  } cases[] = {
      {"-7", "2", "-1", "-3"},
      {"7", "-2", "1", "-3"},
      {"-7", "-2", "-1", "3"},
      {"6", "3", "0", "2"},
      {"5", "1267650600228229401496703205376", "5", "0"},  // immediate by a node
      {"1267650600228229401496703205381", "1125899906842624", "5", "1125899906842624"},  // 2^100 + 5 by 2^50
      {"-1267650600228229401496703205376", "3", "-1", "-422550200076076467165567735125"},
      {"1267650600228229401496703205376", "-1267650600228229401496703205377", "1267650600228229401496703205376", "0"},
      {"4611686018427387904", "2", "0", "2305843009213693952"},  // 2^62 by 2
  };
  for (const Case &c : cases) {
    DAG q = nullptr;
    DAG r = IntegerRemainderQuotient(Big(c.a), Big(c.b), &q);
    EXPECT_EQ(Text(r), c.remainder) << c.a << " " << c.b;
    EXPECT_EQ(Text(q), c.quotient) << c.a << " " << c.b;
    EXPECT_TRUE(IsValidIntegerDag(r) && IsValidIntegerDag(q));
  }
  // No quotient asked for.
  EXPECT_EQ(IntegerRemainderQuotient(I(17), I(5), nullptr), I(2));
}

TEST_F(IntegerBuiltins, RemainderAndQuotientSpecialOperands) {
  DAG inf = InfinityName(), undef = UndefinedName(), minusInf = NegateNumber(InfinityName());
  struct Case {
    DAG a, b;
    const char *remainder, *quotient;
  } cases[] = {
      {undef, I(3), "undefined", "undefined"},
      {I(3), undef, "undefined", "undefined"},
      {inf, I(2), "undefined", "infinity"},
      {inf, I(-2), "undefined", "-infinity"},
      {minusInf, I(-2), "undefined", "infinity"},
      {inf, minusInf, "undefined", "undefined"},
      {I(5), inf, "5", "0"},
      {I(-5), minusInf, "-5", "0"},
  };
  for (const Case &c : cases) {
    DAG q = nullptr;
    DAG r = IntegerRemainderQuotient(c.a, c.b, &q);
    EXPECT_EQ(Show(r), c.remainder);
    EXPECT_EQ(Show(q), c.quotient);
  }
  EXPECT_EQ(GetNumericEventStatus(kNumericInvalidOperation), 1);
}

TEST_F(IntegerBuiltins, ZeroDivisor) {
  DAG q = nullptr;
  EXPECT_EQ(Raised([&] { IntegerRemainderQuotient(I(7), I(0), &q); }), "numeric exception: division by zero");
  EXPECT_EQ(GetNumericEventStatus(kNumericDivisionByZero), 1);
  NumericEventHandler(Seq(Eq(N("division_by_zero"), I(0))));
  EXPECT_EQ(IntegerRemainderQuotient(I(7), I(0), &q), I(0));
  EXPECT_EQ(q, InfinityName());
  EXPECT_EQ(IntegerRemainderQuotient(I(-7), I(0), &q), I(0));
  EXPECT_TRUE(IsNegativeInfinitySum(q));
  EXPECT_EQ(IntegerRemainderQuotient(Big("-1267650600228229401496703205376"), I(0), &q), I(0));
  EXPECT_TRUE(IsNegativeInfinitySum(q));
}

TEST_F(IntegerBuiltins, RemainderAndQuotientOfComplexNumbers) {
  struct Case {
    DAG a, b;
    const char *remainder, *quotient;
  } cases[] = {
      {Complex(I(7), I(5)), I(2), "1+1*I", "3+2*I"},
      {Complex(I(6), I(5)), I(2), "1*I", "3+2*I"},
      {Complex(I(7), I(4)), I(2), "1", "3+2*I"},
      {Complex(I(6), I(4)), I(2), "0", "3+2*I"},
      {Complex(I(1), I(1)), I(2), "1+1*I", "0"},
      {new2(DagTypeBits(COMPLEX), I(4)), I(3), "1*I", "1*I"},
      {new2(DagTypeBits(COMPLEX), I(2)), I(3), "2*I", "0"},
      {new2(DagTypeBits(COMPLEX), I(6)), I(3), "0", "2*I"},
  };
  for (const Case &c : cases) {
    DAG q = nullptr;
    DAG r = IntegerRemainderQuotient(c.a, c.b, &q);
    EXPECT_EQ(Show(r), c.remainder) << Show(c.a);
    EXPECT_EQ(Show(q), c.quotient) << Show(c.a);
  }
}

TEST_F(IntegerBuiltins, Factorials) {
  struct Case {
    int64_t n;
    const char *value;
    int limbs;  // 0: immediate
  } cases[] = {
      {-3, "1", 0},
      {0, "1", 0},
      {1, "1", 0},
      {2, "2", 0},
      {13, "6227020800", 0},
      {20, "2432902008176640000", 0},
      {21, "51090942171709440000", 2},
      {25, "15511210043330985984000000", 2},
      {35, "10333147966386144929666651337523200000000", 3},
  };
  for (const Case &c : cases) {
    DAG f = FactorialOfWord(c.n);
    EXPECT_EQ(Text(f), c.value) << c.n;
    if (c.limbs == 0) {
      EXPECT_TRUE(IsImmediate(f)) << c.n;
    } else {
      ASSERT_TRUE(IsType(f, INTPOS)) << c.n;
      EXPECT_EQ(IntegerNodeLimbs(f), (Word)c.limbs) << c.n;
    }
    EXPECT_TRUE(IsValidIntegerDag(f));
  }
  DAG f1000 = FactorialOfWord(1000);
  EXPECT_EQ(IntegerDecimalLength(f1000), 2568);
  // 1000! = 1000 * 999!.
  EXPECT_EQ(CompareIntegerMagnitudes(f1000, MultiplyIntegers(FactorialOfWord(999), I(1000))), 0);
  // A result of more than 16,384 limbs: the temporary's block becomes the node.
  DAG big = FactorialOfWord(100000);
  EXPECT_TRUE(IsValidIntegerDag(big));
  EXPECT_EQ(IntegerDecimalLength(big), 456574);
  EXPECT_EQ(CompareIntegerMagnitudes(FactorialOfWord(100001), MultiplyIntegers(big, I(100001))), 0);
  EXPECT_EQ(Raised([&] { FactorialOfWord(int64_t(1) << 32); }), "operation failed. Integer argument too large.");
}

TEST_F(IntegerBuiltins, Binomials) {
  struct Case {
    int64_t n, k;
    const char *value;
  } cases[] = {
      {5, 2, "10"},
      {5, 0, "1"},
      {5, 5, "1"},
      {5, 6, "0"},
      {5, -1, "0"},
      {0, 0, "1"},
      {100, 50, "100891344545564193334812497256"},
      {67, 33, "14226520737620288370"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(BinomialOfWords(c.n, c.k)), c.value) << c.n << " " << c.k;
  EXPECT_EQ(Raised([&] { BinomialOfWords(-1, 0); }),
            "invalid input: expected first argument to binomial to be of type nonnegint, but received -1");
  EXPECT_EQ(Raised([&] { BinomialOfWords(int64_t(1) << 32, 1); }), "operation failed. Integer argument too large.");
}

TEST_F(IntegerBuiltins, ProbablePrimes) {
  struct Case {
    const char *n;
    bool prime;
  } cases[] = {
      {"2305843009213693951", true},    // 2^61 - 1
      {"2305843009213693953", false},   // 2^61 + 1
      {"3", true},
      {"91", false},
      {"4611686018427387847", true},    // the largest prime below 2^62 - 1: an immediate
      {"4611686018427387903", false},   // 2^62 - 1
      {"170141183460469231731687303715884105727", true},   // 2^127 - 1
      {"170141183460469231731687303715884105729", false},  // 2^127 + 1
  };
  for (const Case &c : cases) EXPECT_EQ(gmp_isprime(Big(c.n)), N(c.prime ? "true" : "false")) << c.n;
}

}  // namespace
