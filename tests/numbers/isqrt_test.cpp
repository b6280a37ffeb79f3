// The integer square root at all its sizes (the formula below 20, the double
// range below 10^14, the bitwise root of the larger immediates, GMP for
// nodes), its rounding to the nearest integer at d(d+1) and d(d+1)+1, the
// isqrt builtin's refusals, and icontent over numbers and sums.
#include <gtest/gtest.h>

#include <string>

#include "eval/errors.h"
#include "numbers/numbers.h"

namespace {

DAG N(const char *text) { return naminstall(text); }
DAG I(int64_t v) { return Newint(v); }
DAG Big(const std::string &decimal) { return newGMPIntFromString(decimal.c_str(), CurrentThreadState()); }
std::string Text(DAG x) { return DagText(IntegerToName(x)); }
DAG Rational(int64_t n, int64_t d) { return new3(DagTypeBits(RATIONAL), I(n), I(d)); }
DAG Sum2(DAG t1, DAG c1, DAG t2, DAG c2) { return new5(DagTypeBits(SUM), t1, c1, t2, c2); }

// The nearest integer r to √x satisfies (r - 1)r < x <= r(r + 1).
bool IsNearestRoot(unsigned __int128 x, unsigned __int128 r) {
  if (r == 0) return x == 0;
  return (r - 1) * r < x && x <= r * (r + 1);
}

TEST(IntegerSquareRoot, EdgeCases) {
  struct Case {
    int64_t x, root;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {6, 2}, {7, 3}, {12, 3}, {13, 4},
               {19, 4}, {20, 4}, {21, 5}, {30, 5}, {31, 6}, {-9, 0}, {-1, 0}};
  for (const Case &c : cases) EXPECT_EQ(IntegerSquareRoot(I(c.x)), I(c.root)) << c.x;
  EXPECT_EQ(IntegerSquareRoot(Big("-1267650600228229401496703205376")), I(0));
}

TEST(IntegerSquareRoot, EveryImmediateBelowTheDoubleRangeStart) {
  for (int64_t x = 0; x < 5000; x++) {
    DAG r = IntegerSquareRoot(I(x));
    ASSERT_TRUE(IsImmediate(r));
    EXPECT_TRUE(IsNearestRoot((unsigned __int128)x, (unsigned __int128)ImmediateValue(r))) << x;
  }
}

// d(d + 1) rounds down to d and d(d + 1) + 1 up to d + 1, for roots d in
// each of the ranges.
TEST(IntegerSquareRoot, MidpointsAtEveryImmediateSize) {
  const uint64_t roots[] = {
      1, 2, 3, 4, 10, 99, 1000, 123456, 9999999,  // x below 10^14: the double root
      10000000, 10000001, 31622776,                // around 10^14
      1ull << 30, (1ull << 31) - 1, 2147483646,    // the bitwise root, up to 2^62 - 1
      3037000499ull / 2 + 1, 2000000000ull,
  };
  for (uint64_t d : roots) {
    unsigned __int128 mid = (unsigned __int128)d * (d + 1);
    if (mid + 1 > (unsigned __int128)kMaxImmediate) continue;
    EXPECT_EQ(IntegerSquareRoot(I((int64_t)mid)), I((int64_t)d)) << d;
    EXPECT_EQ(IntegerSquareRoot(I((int64_t)mid + 1)), I((int64_t)d + 1)) << d;
    EXPECT_EQ(IntegerSquareRoot(I((int64_t)(d * d))), I((int64_t)d)) << d;
  }
  // Near the boundaries of the double and bitwise paths, every value.
  for (int64_t base : {int64_t(99999980000000), int64_t(100000000000000) - 100, kMaxImmediate - 300}) {
    for (int64_t x = base; x < base + 300 && x <= kMaxImmediate; x++) {
      DAG r = IntegerSquareRoot(I(x));
      ASSERT_TRUE(IsImmediate(r));
      EXPECT_TRUE(IsNearestRoot((unsigned __int128)x, (unsigned __int128)ImmediateValue(r))) << x;
    }
  }
  EXPECT_EQ(IntegerSquareRoot(I(kMaxImmediate)), I(2147483648));  // √(2^62 - 1) ≈ 2^31 - 2^-33
}

TEST(IntegerSquareRoot, BigIntegers) {
  // Each x is a node; d is the nearest root, given as decimal text.
  struct Case {
    std::string x, root;
  } cases[] = {
      {"4611686018427387904", "2147483648"},                          // 2^62: one limb
      {"18446744073709551615", "4294967296"},                         // 2^64 - 1
      {"1208925819614629174706176", "1099511627776"},                 // 2^80
      {"1208925819615728686333952", "1099511627776"},                 // 2^40 (2^40 + 1): d(d+1)
      {"1208925819615728686333953", "1099511627777"},                 // d(d+1) + 1
      {"10000000000000000000000000000000000000000", "100000000000000000000"},  // 10^40
      {"1000000000000000000000000000001000000000000000000000000000000", "1000000000000000000000000000000"},
      {"1000000000000000000000000000001000000000000000000000000000001", "1000000000000000000000000000001"},
      // (2^62 - 1)·2^62 + 1 rounds up to 2^62, a one-limb node.
      {"21267647932558653961849226946058125313", "4611686018427387904"},
      {"21267647932558653961849226946058125312", "4611686018427387903"},
  };
  for (const Case &c : cases) {
    DAG x = Big(c.x);
    ASSERT_TRUE(IsNode(x)) << c.x;
    DAG r = IntegerSquareRoot(x);
    EXPECT_EQ(Text(r), c.root) << c.x;
    EXPECT_TRUE(IsValidIntegerDag(r)) << c.x;
    EXPECT_EQ(Text(x), c.x);  // the argument is left alone
  }
  // A big square: (10^500 + 7)^2 and its neighbours.
  DAG d = AddIntegers(PowerIntegerByWord(I(10), 500), I(7));
  DAG square = MultiplyIntegers(d, d);
  DAG mid = AddIntegers(square, d);
  EXPECT_EQ(CompareIntegerMagnitudes(IntegerSquareRoot(square), d), 0);
  EXPECT_EQ(CompareIntegerMagnitudes(IntegerSquareRoot(mid), d), 0);
  EXPECT_EQ(CompareIntegerMagnitudes(IntegerSquareRoot(AddIntegers(mid, I(1))), AddIntegers(d, I(1))), 0);
}

TEST(Isqrt, BuiltinRefusalsAndUnevaluatedCalls) {
  _ThreadLocalData *state = CurrentThreadState();
  EXPECT_EQ(isqrt(I(30)), I(5));
  DAG half = newFLOAT(I(25), I(-1));
  EXPECT_EQ(RunTrapped([&] { isqrt(half); }), kJumpError);
  EXPECT_EQ(std::string(ErrorTemplate(LastException(state))),
            "invalid input: %1 expects its %-2 argument, %3, to be of type %4, but received %5");
  DAG error = LastException(state);  // {location, template, arguments ...}
  ASSERT_EQ(DagLength(error), 8u);
  EXPECT_EQ(DagOp(error, 3), N("isqrt"));
  EXPECT_EQ(DagOp(error, 4), I(1));
  EXPECT_EQ(DagOp(error, 5), N("x"));
  EXPECT_TRUE(IsType(DagOp(error, 6), SET));
  EXPECT_EQ(DagOp(error, 7), half);
  EXPECT_EQ(RunTrapped([&] { isqrt(Rational(1, 2)); }), kJumpError);
  DAG call = isqrt(N("n"));
  ASSERT_TRUE(IsType(call, FUNCTION));
  EXPECT_EQ(DagOp(call, 1), N("isqrt"));
  EXPECT_EQ(DagOp(DagOp(call, 2), 1), N("n"));
}

TEST(Icontent, NumbersAndSums) {
  DAG x = N("x"), y = N("y");
  struct Case {
    DAG input;
    const char *numerator;
    const char *denominator;  // null: an integer result
  } cases[] = {
      {Sum2(x, I(6), y, I(4)), "2", nullptr},
      {Sum2(x, Rational(2, 3), y, Rational(4, 9)), "2", "9"},
      {Sum2(x, I(1), newFLOAT(I(15), I(-1)), I(1)), "1", nullptr},
      {I(-7), "7", nullptr},
      {Rational(-3, 4), "-3", "4"},  // replaced below: AbsNumber keeps the RATIONAL shape
      {new3(DagTypeBits(COMPLEX), I(4), I(6)), "2", nullptr},
      {new2(DagTypeBits(COMPLEX), I(-6)), "6", nullptr},
      {new3(DagTypeBits(COMPLEX), SoftFloatOne, I(6)), "1", nullptr},
      {Sum2(x, I(10), I(15), I(1)), "5", nullptr},
      {Sum2(x, Big("3802951800684688204490109616128"), y, Big("-2535301200456458802993406410752")),
       "1267650600228229401496703205376", nullptr},  // 3·2^100 and -2·2^100
      {Sum2(x, new3(DagTypeBits(RATIONAL), I(1), Big("1180591620717411303424")), y, Rational(1, 3)), "1",
       "3541774862152233910272"},  // 1/2^70 and 1/3
      {Sum2(x, I(4), y, Rational(6, 5)), "2", "5"},
      {new3(DagTypeBits(DCOLON), I(-8), N("integer")), "8", nullptr},
      {new3(DagTypeBits(PROD), x, I(2)), "1", nullptr},
      {newFUNCTION(N("f"), new2(DagTypeBits(EXPSEQ), I(4))), "1", nullptr},
      {N("z"), "1", nullptr},
  };
  for (const Case &c : cases) {
    DAG r = icontent(c.input);
    if (c.denominator == nullptr) {
      ASSERT_TRUE(IsInteger(r));
      EXPECT_EQ(Text(r), c.numerator);
    } else if (c.numerator[0] == '-') {
      ASSERT_TRUE(IsType(r, RATIONAL));
      EXPECT_EQ(Text(DagOp(r, 1)), c.numerator + 1);
    } else {
      ASSERT_TRUE(IsType(r, RATIONAL));
      EXPECT_EQ(Text(DagOp(r, 1)), c.numerator);
      EXPECT_EQ(Text(DagOp(r, 2)), c.denominator);
    }
  }
}

// A long sum with big numerators and denominators against a gcd/lcm fold
// done with the plain integer routines.
TEST(Icontent, LongSumsAgainstAFold) {
  DAG base = PowerIntegerByWord(I(2), 90);
  for (bool rationals : {false, true}) {
    Word terms = 40;
    DAG sum = newl2(2 * terms + 1, DagTypeBits(SUM));
    DAG g = I(0), l = I(1);
    for (Word k = 0; k < terms; k++) {
      DAG numerator = MultiplyIntegers(base, I(int64_t(10 * (k % 5 + 1) * (k % 2 ? -1 : 1))));
      DAG coefficient = numerator;
      if (rationals && k % 3 == 0) {
        DAG denominator = AddIntegers(PowerIntegerByWord(I(3), 50 + k), I(0));
        if (GcdOfIntegers(numerator, denominator) == I(1)) {
          coefficient = new3(DagTypeBits(RATIONAL), numerator, denominator);
          DAG h = GcdOfIntegers(l, denominator);
          l = MultiplyIntegers(IntegerQuoRem(l, h, nullptr), denominator);
        }
      }
      g = GcdOfIntegers(g, numerator);
      DagOp(sum, 2 * k + 1) = newFUNCTION(N("f"), new2(DagTypeBits(EXPSEQ), I(int64_t(k))));
      DagOp(sum, 2 * k + 2) = coefficient;
    }
    DAG r = icontent(sum);
    EXPECT_EQ(l != I(1), rationals);
    if (l == I(1)) {
      EXPECT_EQ(CompareIntegerMagnitudes(r, g), 0);
      EXPECT_TRUE(IsValidIntegerDag(r));
    } else {
      ASSERT_TRUE(IsType(r, RATIONAL));
      EXPECT_EQ(CompareIntegerMagnitudes(DagOp(r, 1), g), 0);
      EXPECT_EQ(CompareIntegerMagnitudes(DagOp(r, 2), l), 0);
      EXPECT_TRUE(IsValidIntegerDag(DagOp(r, 1)) && IsValidIntegerDag(DagOp(r, 2)));
    }
  }
}

TEST(Icontent, InvalidArguments) {
  _ThreadLocalData *state = CurrentThreadState();
  DAG invalid[] = {
      new3(DagTypeBits(EQUATION), N("x"), I(1)),
      new2(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), I(1))),
      new2(DagTypeBits(SET), new2(DagTypeBits(EXPSEQ), I(1))),
      new3(DagTypeBits(MEMBER), N("m"), N("e")),
  };
  for (DAG x : invalid) {
    EXPECT_EQ(RunTrapped([&] { icontent(x); }), kJumpError);
    EXPECT_EQ(std::string(LastErrorMessage(state)), "invalid argument to icontent");
  }
}

}  // namespace
