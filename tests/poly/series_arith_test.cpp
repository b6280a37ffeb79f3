// Series arithmetic against exact polynomial arithmetic over the rationals:
// random (Laurent) polynomials as exact series, their truncated products,
// quotients and integer powers, each pair checked against the exact
// coefficient and the order term against what the truncation allows; and the
// normal form's cases (grouping, cancellation, absorption by the order term,
// the float guard), the product's collapse into the order term and the zero
// series.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "numbers/numbers.h"
#include "parse/parse.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }

typedef std::map<int64_t, mpq_class> Laurent;  // exponent -> nonzero coefficient

DAG Integer(const mpz_class &z) { return newGMPIntFromString(z.get_str().c_str(), S()); }

DAG Rational(const mpq_class &q) {
  DAG p = new5(DagTypeBits(PROD), Integer(q.get_num()), I(1), Integer(q.get_den()), I(-1));
  return Simplify(p, 1, S());
}

bool SameNumber(DAG c, const mpq_class &q) {
  DAG d = Simplify(new5(DagTypeBits(SUM), c, I(1), Rational(q), I(-1)), 1, S());
  return d == I(0);
}

struct SeriesArith : ::testing::Test {
  DAG x = naminstall("x");
  std::mt19937_64 random{20261218};

  DAG ToSeries(const Laurent &p) {
    DAG s = NewSeries(x, p.size());
    Word at = 2;
    for (const auto &[e, c] : p) {
      DagOp(s, at) = Rational(c);
      s[at + 1] = Word(e);
      at += 2;
    }
    return s;
  }

  Laurent RandomLaurent(int maxTerms, int lowest, int span) {
    Laurent p;
    std::uniform_int_distribution<int> terms(1, maxTerms), exponent(0, span), coefficient(-5, 5);
    int count = terms(random);
    for (int i = 0; i < count; i++) {
      int c = coefficient(random);
      if (c != 0) p[lowest + exponent(random)] += c;
    }
    for (auto it = p.begin(); it != p.end();) it = it->second == 0 ? p.erase(it) : std::next(it);
    if (p.empty()) p[lowest] = 1;
    return p;
  }

  static Laurent Multiply(const Laurent &a, const Laurent &b) {
    Laurent r;
    for (const auto &[ea, ca] : a)
      for (const auto &[eb, cb] : b) r[ea + eb] += ca * cb;
    for (auto it = r.begin(); it != r.end();) it = it->second == 0 ? r.erase(it) : std::next(it);
    return r;
  }

  // The quotient's coefficients up to exponent limit (b's lowest one nonzero).
  static Laurent Divide(const Laurent &a, const Laurent &b, int64_t limit) {
    Laurent r = a, q;
    int64_t eb = b.begin()->first;
    mpq_class b0 = b.begin()->second;
    while (!r.empty() && r.begin()->first - eb <= limit) {
      int64_t e = r.begin()->first;
      mpq_class t = r.begin()->second / b0;
      q[e - eb] = t;
      for (const auto &[ek, bk] : b) r[e - eb + ek] -= t * bk;
      for (auto it = r.begin(); it != r.end();) it = it->second == 0 ? r.erase(it) : std::next(it);
    }
    return q;
  }

  // Every ordinary pair of s is the exact coefficient at an exponent up to n;
  // every exact coefficient below the order term's exponent is there; answers
  // the order term's exponent, or INT64_MAX without one.
  int64_t Check(DAG s, const Laurent &exact, int64_t n, const std::string &what) {
    EXPECT_TRUE(IsType(s, SERIES)) << what;
    DAG marker = SeriesOrderMarker();
    int64_t order = INT64_MAX, previous = INT64_MIN;
    std::map<int64_t, DAG> pairs;
    for (Word i = 2; i + 1 < DagLength(s); i += 2) {
      int64_t e = int64_t(s[i + 1]);
      EXPECT_GT(e, previous) << what;
      previous = e;
      if (DagOp(s, i) == marker) {
        EXPECT_EQ(i + 2, DagLength(s)) << what << ": the order term is the last pair";
        order = e;
        continue;
      }
      EXPECT_LE(e, n) << what;
      pairs[e] = DagOp(s, i);
      auto it = exact.find(e);
      if (it == exact.end()) {
        ADD_FAILURE() << what << ": a pair at " << e << " where the exact coefficient is 0";
        continue;
      }
      EXPECT_TRUE(SameNumber(DagOp(s, i), it->second)) << what << ": coefficient of x^" << e;
    }
    for (const auto &[e, c] : exact) {
      if (e >= order) break;
      EXPECT_TRUE(pairs.count(e)) << what << ": x^" << e << " missing below the order term";
    }
    return order;
  }
};

TEST_F(SeriesArith, RandomProductsMatchExactProductsTruncated) {
  std::uniform_int_distribution<int> order(0, 12), low(-3, 3);
  for (int round = 0; round < 150; round++) {
    Laurent a = RandomLaurent(6, low(random), 8), b = RandomLaurent(6, low(random), 8);
    int64_t n = order(random);
    std::string what = "product " + std::to_string(round) + " n=" + std::to_string(n);
    DAG r = MultiplySeries(ToSeries(a), ToSeries(b), n);
    int64_t m = Check(r, Multiply(a, b), n, what);
    // The order term stands at the smallest pair exponent beyond n.
    int64_t expected = INT64_MAX;
    for (const auto &[ea, ca] : a)
      for (const auto &[eb, cb] : b)
        if (ea + eb > n) expected = std::min(expected, ea + eb);
    EXPECT_EQ(m, expected) << what;
  }
}

TEST_F(SeriesArith, RandomQuotientsMatchExactDivision) {
  std::uniform_int_distribution<int> order(0, 10), low(-2, 3);
  for (int round = 0; round < 120; round++) {
    Laurent a = RandomLaurent(5, low(random), 6), b = RandomLaurent(4, low(random), 4);
    int64_t n = order(random);
    std::string what = "quotient " + std::to_string(round) + " n=" + std::to_string(n);
    Laurent q = Divide(a, b, n + 40);
    DAG r = DivideSeries(ToSeries(a), ToSeries(b), n);
    int64_t m = Check(r, q, n, what);
    if (m == INT64_MAX) {
      // No order term: the division was exact.
      EXPECT_EQ(Multiply(Divide(a, b, n), b), a) << what;
    } else {
      EXPECT_GT(m, n) << what;
    }
  }
}

TEST_F(SeriesArith, RandomIntegerPowersMatchExactPowers) {
  std::uniform_int_distribution<int> order(0, 9), power(-3, 7), low(0, 2);
  DAG f = naminstall("f");
  for (int round = 0; round < 120; round++) {
    int k = power(random);
    if (k == 0 || k == 1) k = 2;
    Laurent a = RandomLaurent(4, k < 0 ? 0 : low(random), 4);
    if (k < 0 && !a.count(0)) a[0] = 1;
    int64_t n = order(random);
    std::string what = "power " + std::to_string(round) + " k=" + std::to_string(k) + " n=" + std::to_string(n);
    Laurent exact;
    if (k > 0) {
      exact[0] = 1;
      for (int i = 0; i < k; i++) exact = Multiply(exact, a);
    } else {
      Laurent inverse = Divide(Laurent{{0, 1}}, a, n + 60), p{{0, 1}};
      for (int i = 0; i < -k; i++) p = Multiply(p, inverse);
      for (const auto &[e, c] : p)
        if (e <= n + 30) exact[e] = c;
    }
    DAG r = SeriesPower(ToSeries(a), I(k), n, f);
    int64_t m = Check(r, exact, n, what);
    if (m == INT64_MAX) {
      EXPECT_TRUE(exact.empty() || exact.rbegin()->first <= n) << what;
    } else {
      EXPECT_GT(m, n) << what;
    }
  }
}

// The normal form: the pairs sorted, groups combined, zeros dropped, a group
// beyond n or holding the order term ending the series.
TEST_F(SeriesArith, NormalFormCases) {
  DAG a = naminstall("a"), marker = SeriesOrderMarker();
  auto build = [&](std::initializer_list<std::pair<DAG, int64_t>> pairs) {
    DAG s = NewSeries(x, pairs.size());
    Word at = 2;
    for (const auto &[c, e] : pairs) {
      DagOp(s, at) = c;
      s[at + 1] = Word(e);
      at += 2;
    }
    return s;
  };
  auto text = [&](DAG s) {
    std::string out;
    for (Word i = 2; i + 1 < DagLength(s); i += 2) {
      DAG c = DagOp(s, i);
      out += "(";
      if (c == marker) out += "O";
      else if (IsImmediate(c)) out += std::to_string(ImmediateValue(c));
      else if (c == a) out += "a";
      else if (IsType(c, SUM)) out += "sum";
      else out += "?";
      out += "," + std::to_string(int64_t(s[i + 1])) + ")";
    }
    return out;
  };
  struct Case {
    std::initializer_list<std::pair<DAG, int64_t>> pairs;
    int64_t n;
    const char *expected;
  };
  const Case cases[] = {
      {{{I(3), 2}, {I(1), 0}, {a, 2}, {marker, 5}}, 3, "(1,0)(sum,2)(O,5)"},
      {{{I(1), 0}, {a, 2}, {I(3), 2}, {marker, 5}}, 1, "(1,0)(O,2)"},
      {{{I(2), 1}, {I(-2), 1}, {I(4), 0}}, 5, "(4,0)"},
      {{{I(5), 3}, {marker, 3}, {I(1), 1}}, 9, "(1,1)(O,3)"},
      {{{I(1), -4}, {I(2), 7}, {I(3), 8}}, INT64_MAX, "(1,-4)(2,7)(3,8)"},
      {{{I(1), 2}, {I(1), 2}, {I(-2), 2}}, 3, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(text(NormaliseSeries(build(c.pairs), c.n)), c.expected);

  // (1 - x)*(1 + x + x^2 + O(x^3)) to order 5 collapses into 1 + O(x^3).
  DAG p = MultiplySeries(build({{I(1), 0}, {I(-1), 1}}), build({{I(1), 0}, {I(1), 1}, {I(1), 2}, {marker, 3}}), 5);
  EXPECT_EQ(text(p), "(1,0)(O,3)");
  // 1/(1 - x) to order 3.
  EXPECT_EQ(text(DivideSeries(build({{I(1), 0}}), build({{I(1), 0}, {I(-1), 1}}), 3)), "(1,0)(1,1)(1,2)(1,3)(O,4)");
}

// The float guard makes combined symbolic coefficients floats.
TEST_F(SeriesArith, FloatGuardEvaluatesCombinedCoefficients) {
  DAG a = naminstall("a");
  DAG s = NewSeries(x, 2);
  DagOp(s, 2) = a;
  s[3] = 1;
  DagOp(s, 4) = Simplify(new5(DagTypeBits(PROD), I(1), I(1), I(2), I(-1)), 1, S());
  s[5] = 1;
  CatchFrame *frame = S()->currentCatchFrame;
  uint8_t saved = frame->mode;
  frame->mode = 1;
  DAG r = NormaliseSeries(s, 4);
  frame->mode = saved;
  ASSERT_EQ(DagLength(r), 4u);
  EXPECT_TRUE(HasFloat(DagOp(r, 2)));
  EXPECT_TRUE(HasSubexpr(DagOp(r, 2), a));
}

TEST_F(SeriesArith, ZeroSeriesAndDivisionByZero) {
  DAG zero = NewSeries(x, 0);
  DAG f = naminstall("f");
  EXPECT_EQ(SeriesPower(zero, I(2), 5, f), zero);
  auto message = [](auto &&body) -> std::string {
    if (RunTrapped(body) == 0) return "no error";
    return LastErrorMessage(CurrentThreadState());
  };
  for (int64_t k : {0, -1})
    EXPECT_EQ(message([&] { SeriesPower(zero, I(k), 5, f); }), "division by zero series") << k;
  DAG onlyZero = SeriesOfOnePair(x, I(0), 0);
  EXPECT_EQ(message([&] { DivideSeries(SeriesOfOnePair(x, I(1), 0), onlyZero, 3); }), "division by zero series");
  DAG orderOnly = SeriesOfOnePair(x, SeriesOrderMarker(), 2);
  EXPECT_EQ(message([&] { DivideSeries(SeriesOfOnePair(x, I(1), 0), orderOnly, 3); }), "division by zero series");
  // The constant rule's zero pair divided by x: no pair of the quotient is 0.
  DAG zeroPair = DivideSeries(SeriesOfOnePair(x, I(0), 0), SeriesOfOnePair(x, I(1), 1), 3);
  for (Word i = 2; i + 1 < DagLength(zeroPair); i += 2) EXPECT_FALSE(IsStructuralZero(DagOp(zeroPair, i)));
  DAG q = DivideSeries(zero, SeriesOfOnePair(x, I(2), 0), 3);
  ASSERT_EQ(DagLength(q), 4u);
  EXPECT_EQ(DagOp(q, 2), I(0));
  EXPECT_EQ(int64_t(q[3]), 0);
}

DAG Parsed(const std::string &text) {
  int64_t consumed = 0;
  return Simplify(ParseString(text.c_str(), 1, &consumed, 0), 1, CurrentThreadState());
}

// A series as a sum: numbers as coefficients of the powers, the order term as
// a call of O, other coefficients multiplied by the powers, the powers those
// of the variable word (x - 2 for an expansion at 2).
TEST_F(SeriesArith, SeriesAsSums) {
  // Coefficients as texts ("O" the order marker), parsed as the series is
  // filled, so that every node made is held by the series on the stack.
  struct Case {
    const char *variable;
    std::vector<std::pair<const char *, int64_t>> pairs;
    const char *expected;
  };
  const Case cases[] = {
      {"x", {{"1", 0}, {"-1", 1}, {"1/2", 2}, {"O", 3}}, "1 - x + x^2/2 + O(x^3)"},
      {"x - 2", {{"3", 0}, {"a", 1}, {"a", 2}, {"O", 4}}, "3 + a*(x - 2) + a*(x - 2)^2 + O((x - 2)^4)"},
      {"x", {{"2", -1}, {"a + 1", -2}, {"O", 1}}, "2/x + (a + 1)/x^2 + O(x)"},
      {"x", {{"O", 0}}, "O(1)"},
      {"x", {}, "0"},
  };
  for (const Case &c : cases) {
    DAG s = NewSeries(Parsed(c.variable), c.pairs.size());
    Word at = 2;
    for (const auto &[coefficient, e] : c.pairs) {
      DagOp(s, at) = std::string(coefficient) == "O" ? SeriesOrderMarker() : Parsed(coefficient);
      s[at + 1] = Word(e);
      at += 2;
    }
    DAG difference = Simplify(new5(DagTypeBits(SUM), SeriesToSum(s), I(1), Parsed(c.expected), I(-1)), 1, S());
    EXPECT_EQ(difference, I(0)) << c.expected;
  }
  DAG notSeries = Parsed("x + 1");
  EXPECT_EQ(SeriesToSum(notSeries), notSeries);
}

// The position of the factor x in a product, 0 without one, -1 when another
// factor of type 11 or above holds x or when the expression is no product.
TEST_F(SeriesArith, VariableFactorPositions) {
  DAG y = naminstall("y"), z = naminstall("z");
  DAG fx = Parsed("f(x)"), ax = Parsed("a[x]"), sum = Parsed("x + 1");
  struct Case {
    DAG e;
    int64_t expected;
  };
  const Case cases[] = {
      {new5(DagTypeBits(PROD), y, I(1), x, I(2)), 3},
      {new5(DagTypeBits(PROD), x, I(-1), y, I(1)), 1},
      {new5(DagTypeBits(PROD), y, I(1), z, I(3)), 0},
      {new5(DagTypeBits(PROD), fx, I(1), x, I(1)), -1},
      {new5(DagTypeBits(PROD), x, I(1), sum, I(2)), -1},
      {new5(DagTypeBits(PROD), ax, I(1), x, I(1)), 3},
      {x, -1},
      {sum, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(VariableFactorPosition(c.e, x), c.expected);
}

}  // namespace

namespace {

// The expansion engine's own answers before any front simplifies them.
TEST_F(SeriesArith, EngineAnswersAndOrderRefusal) {
  DAG y = naminstall("y"), marker = SeriesOrderMarker(), fail = naminstall("FAIL");
  auto pairs = [](DAG s) {
    std::vector<std::pair<DAG, int64_t>> r;
    for (Word i = 2; i + 1 < DagLength(s); i += 2) r.push_back({DagOp(s, i), int64_t(s[i + 1])});
    return r;
  };
  typedef std::vector<std::pair<DAG, int64_t>> Pairs;
  struct Case {
    DAG e;
    int64_t n;
    Pairs expected;
  };
  DAG yx2 = Simplify(new5(DagTypeBits(PROD), y, I(1), x, I(2)), 1, S());
  const Case cases[] = {
      {I(5), 3, {{I(5), 0}}},
      {I(0), 3, {{I(0), 0}}},
      {x, 6, {{I(1), 1}}},
      {x, 0, {{marker, 1}}},
      {yx2, 5, {{y, 2}}},
      {yx2, 1, {{marker, 2}}},
  };
  for (const Case &c : cases) {
    DAG s = SeriesToOrder(c.e, x, c.n);
    ASSERT_TRUE(IsType(s, SERIES)) << c.n;
    EXPECT_EQ(DagOp(s, 1), x);
    EXPECT_EQ(pairs(s), c.expected) << c.n;
  }
  // A term holding x to a non-integer power: the expansion cannot be done here.
  DAG root = Simplify(new5(DagTypeBits(PROD), y, I(1), x, Rational(mpq_class(1, 2))), 1, S());
  DAG sum = Simplify(new5(DagTypeBits(SUM), root, I(1), x, I(1)), 1, S());
  EXPECT_EQ(SeriesToOrder(sum, x, 4), fail);
  EXPECT_EQ(SeriesToOrderNoTableRefs(sum, x, 4), fail);

  // Order holding no integer is refused by the expansion at a point, and the
  // float guard is left as it was.
  DAG env = PrivateEnvironment(S());
  DAG saved = DagOp(env, kEnvOrder);
  uint8_t guard = S()->currentCatchFrame->mode;
  for (DAG bad : {Rational(mpq_class(1, 2)), y}) {
    DagOp(env, kEnvOrder) = bad;
    int trapped = RunTrapped([&] { SeriesAtPoint(x, x, I(0)); });
    DagOp(env, kEnvOrder) = saved;
    ASSERT_NE(trapped, 0);
    EXPECT_EQ(std::string(LastErrorMessage(S())), "Order can only be assigned an integer");
  }
  EXPECT_EQ(S()->currentCatchFrame->mode, guard);
  for (DAG order : {I(6), I(0)}) {
    DagOp(env, kEnvOrder) = order;
    DAG s = SeriesAtPoint(x, x, I(0));
    DagOp(env, kEnvOrder) = saved;
    EXPECT_EQ(pairs(s), (Pairs{{order == I(0) ? marker : I(1), 1}}));
  }
}

}  // namespace
