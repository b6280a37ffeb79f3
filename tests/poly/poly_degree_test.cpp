// Degrees, coefficients of a power, the derivative, the series in one
// variable and the coefficients in some variables, read off a POLY's words;
// and the expansion engine's scoped state (the float guard, the nesting depth
// and the overflow switch) put back on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }

typedef std::vector<uint64_t> Exponents;
typedef std::map<Exponents, int64_t, std::greater<Exponents>> Terms;

struct DegreeFixture : ::testing::Test {
  DAG x = naminstall("x"), y = naminstall("y"), z = naminstall("z");
  std::vector<DAG> vars;

  void SetUp() override {
    vars = {x, y, z};
    std::sort(vars.begin(), vars.end(), [](DAG a, DAG b) { return a != b && IsLessOrEqualInSetOrder(a, b); });
  }

  static int Width(size_t n) { return n == 1 ? 64 : int(64 / (n + 1)); }

  DAG Sequence(const std::vector<DAG> &v) {
    DAG s = newl2(v.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < v.size(); i++) DagOp(s, i + 1) = v[i];
    return Simplify(s, 1, S());
  }

  // A POLY over v from exponent vectors in v's order.
  DAG Poly(const std::vector<DAG> &v, const std::vector<std::pair<Exponents, int64_t>> &terms) {
    size_t n = v.size();
    int w = Width(n);
    std::vector<std::pair<Word, int64_t>> packed;
    for (const auto &[e, c] : terms) {
      Word word = 0, total = 0;
      for (size_t k = 0; k < n; k++) {
        total += e[k];
        word |= n == 1 ? e[k] : Word(e[k]) << (w * (n - 1 - k));
      }
      if (n > 1) word |= total << (w * n);
      packed.push_back({word, c});
    }
    std::sort(packed.begin(), packed.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    DAG p = newl2(2 + 2 * packed.size(), DagTypeBits(POLY));
    DagOp(p, 1) = Sequence(v);
    for (size_t i = 0; i < packed.size(); i++) {
      p[2 + 2 * i] = packed[i].first;
      DagOp(p, 3 + 2 * i) = I(packed[i].second);
    }
    return p;
  }

  // The terms of a result over names: a POLY, an integer, or 0.
  std::map<std::string, int64_t> Read(DAG r) {
    std::map<std::string, int64_t> out;
    if (IsImmediate(r)) {
      if (ImmediateValue(r) != 0) out["1"] = ImmediateValue(r);
      return out;
    }
    EXPECT_TRUE(IsType(r, POLY));
    DAG V = DagOp(r, 1);
    size_t n = DagLength(V) - 1;
    int w = Width(n);
    Word previous = ~Word(0);
    for (Word i = 2; i + 1 < DagLength(r); i += 2) {
      EXPECT_LT(r[i], previous);
      previous = r[i];
      std::string key;
      for (size_t k = 0; k < n; k++) {
        Word e = n == 1 ? r[i] : (r[i] >> (w * (n - 1 - k))) & ((Word(1) << w) - 1);
        if (e != 0) key += std::string(DagText(DagOp(V, k + 1))) + "^" + std::to_string(e);
      }
      if (n > 1) EXPECT_EQ(r[i] >> (w * n), [&] {
          Word t = 0;
          for (size_t k = 0; k < n; k++) t += (r[i] >> (w * (n - 1 - k))) & ((Word(1) << w) - 1);
          return t;
        }());
      out[key.empty() ? "1" : key] = ImmediateValue(DagOp(r, i + 1));
    }
    return out;
  }
};

TEST_F(DegreeFixture, DegreesInSetsOfVariables) {
  std::vector<DAG> xy = {vars[0], vars[1]};
  DAG a = vars[0], b = vars[1];
  // a^3*b + b^5
  DAG p = Poly(xy, {{{3, 1}, 1}, {{0, 5}, 1}});
  const struct {
    DAG set;
    int high;
    int64_t expected;
  } cases[] = {{a, 1, 3}, {b, 1, 5}, {DagOp(p, 1), 1, 5}, {nullptr, 1, 5}, {a, 0, 0}, {b, 0, 1},
               {nullptr, 0, 4}, {vars[2], 1, 0}};
  for (const auto &c : cases) EXPECT_EQ(PolyDegreeInVariables(p, c.set, c.high), c.expected);
}

TEST_F(DegreeFixture, CoefficientOfAPower) {
  std::vector<DAG> xy = {vars[0], vars[1]};
  DAG a = vars[0], b = vars[1];
  std::string A = DagText(a), B = DagText(b);
  // 3*a^2*b^2 + 5*a^2 - a
  DAG p = Poly(xy, {{{2, 2}, 3}, {{2, 0}, 5}, {{1, 0}, -1}});
  EXPECT_EQ(Read(PolyCoeffOfPower(p, a, 2)), (std::map<std::string, int64_t>{{B + "^2", 3}, {"1", 5}}));
  EXPECT_EQ(Read(PolyCoeffOfPower(p, a, 1)), (std::map<std::string, int64_t>{{"1", -1}}));
  EXPECT_EQ(PolyCoeffOfPower(p, a, 7), I(0));
  EXPECT_EQ(PolyCoeffOfPower(p, a, -1), I(0));
  EXPECT_EQ(Read(PolyCoeffOfPower(p, b, 2)), (std::map<std::string, int64_t>{{A + "^2", 3}}));
  EXPECT_EQ(Read(PolyCoeffOfPower(p, b, 0)), (std::map<std::string, int64_t>{{A + "^2", 5}, {A + "^1", -1}}));
  EXPECT_EQ(PolyCoeffOfPower(p, vars[2], 0), p);
  EXPECT_EQ(PolyCoeffOfPower(p, vars[2], 1), I(0));
}

TEST_F(DegreeFixture, Derivative) {
  std::vector<DAG> xy = {vars[0], vars[1]};
  DAG a = vars[0];
  std::string A = DagText(a), B = DagText(vars[1]);
  // a^2*b + a
  DAG p = Poly(xy, {{{2, 1}, 1}, {{1, 0}, 1}});
  EXPECT_EQ(Read(DiffPoly(p, a)), (std::map<std::string, int64_t>{{A + "^1" + B + "^1", 2}, {"1", 1}}));
  EXPECT_EQ(Read(DiffPoly(p, vars[1])), (std::map<std::string, int64_t>{{A + "^2", 1}}));
  EXPECT_EQ(DiffPoly(p, vars[2]), I(0));
  // One variable: 4*a^3 + a^2 - 7
  DAG q = Poly({a}, {{{3}, 4}, {{2}, 1}, {{0}, -7}});
  EXPECT_EQ(Read(DiffPoly(q, a)), (std::map<std::string, int64_t>{{A + "^2", 12}, {A + "^1", 2}}));
}

TEST_F(DegreeFixture, SeriesInOneVariable) {
  DAG a = vars[0];
  // a^5 + 2*a^4 + 3*a^2 + a + 9 to order 3: exponents 0, 1, 2 and the order term at 4
  DAG p = Poly({a}, {{{5}, 1}, {{4}, 2}, {{2}, 3}, {{1}, 1}, {{0}, 9}});
  DAG s = PolyToSeries(p, a, 3);
  ASSERT_TRUE(IsType(s, SERIES));
  ASSERT_EQ(DagLength(s), 10u);
  EXPECT_EQ(DagOp(s, 1), a);
  const int64_t coefficients[] = {9, 1, 3};
  const Word exponents[] = {0, 1, 2, 4};
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(DagOp(s, 2 + 2 * k), I(coefficients[k]));
    EXPECT_EQ(s[3 + 2 * k], exponents[k]);
  }
  EXPECT_TRUE(IsType(DagOp(s, 8), FUNCTION));
  EXPECT_EQ(s[9], exponents[3]);
  // Negative order: only the order term; x absent: the polynomial at exponent 0.
  DAG none = PolyToSeries(p, a, -1);
  EXPECT_EQ(DagLength(none), 4u);
  EXPECT_EQ(none[3], 0u);
  DAG absent = PolyToSeries(p, vars[1], 5);
  EXPECT_EQ(DagOp(absent, 2), p);
  // Two variables: a^2*b + a^2 + b grouped by the a exponent, coefficients in b.
  std::vector<DAG> xy = {vars[0], vars[1]};
  std::string B = DagText(vars[1]);
  DAG q = Poly(xy, {{{2, 1}, 1}, {{2, 0}, 1}, {{0, 1}, 1}});
  DAG t = PolyToSeries(q, a, 10);
  ASSERT_EQ(DagLength(t), 6u);
  EXPECT_EQ(t[3], 0u);
  EXPECT_EQ(t[5], 2u);
  EXPECT_EQ(Read(DagOp(t, 2)), (std::map<std::string, int64_t>{{B + "^1", 1}}));
  EXPECT_EQ(Read(DagOp(t, 4)), (std::map<std::string, int64_t>{{B + "^1", 1}, {"1", 1}}));
}

TEST_F(DegreeFixture, CoefficientsInSomeVariables) {
  std::vector<DAG> xy = {vars[0], vars[1]};
  DAG a = vars[0];
  std::string B = DagText(vars[1]);
  // a^2*b + a^2 + b in {a}: monomial a^2 with b + 1, monomial 1 with b.
  DAG p = Poly(xy, {{{2, 1}, 1}, {{2, 0}, 1}, {{0, 1}, 1}});
  DAG coefficients = nullptr, monomials = nullptr;
  PolyCoeffsInVariables(p, a, &coefficients, &monomials);
  ASSERT_TRUE(IsType(coefficients, EXPSEQ));
  ASSERT_EQ(DagLength(coefficients), 3u);
  EXPECT_EQ(Read(DagOp(coefficients, 1)), (std::map<std::string, int64_t>{{B + "^1", 1}, {"1", 1}}));
  EXPECT_EQ(Read(DagOp(coefficients, 2)), (std::map<std::string, int64_t>{{B + "^1", 1}}));
  EXPECT_EQ(DagOp(monomials, 1), Simplify(new3(DagTypeBits(PROD), a, I(2)), 1, S()));
  EXPECT_EQ(DagOp(monomials, 2), I(1));
  // All variables: one group per term, in term order; none: P and 1.
  PolyCoeffsInVariables(p, nullptr, &coefficients, nullptr);
  ASSERT_EQ(DagLength(coefficients), 4u);
  PolyCoeffsInVariables(p, vars[2], &coefficients, &monomials);
  EXPECT_EQ(coefficients, p);
  EXPECT_EQ(monomials, I(1));
}

// The engine's scoped state comes back on the overflow event's return and on
// an error raised from inside.
TEST(ExpandScopes, StateRestoredOnEveryExit) {
  _ThreadLocalData *state = S();
  DAG x = naminstall("x");
  DAG sum = Simplify(new5(DagTypeBits(SUM), x, I(1), I(1), I(1)), 1, state);
  DAG big = Simplify(newGMPIntFromString("9223372036854775807", state), 1, state);
  DAG power = Simplify(new3(DagTypeBits(PROD), sum, big), 1, state);
  DAG before = CurrentEnvironmentWord(10, state);
  int32_t depth = state->currentCatchFrame->depth;
  uint8_t mode = state->currentCatchFrame->mode;
  int code = RunTrapped([&] { ExpandKeeping(power, nullptr, state); });
  EXPECT_NE(code, 0);  // the default overflow handler raises
  EXPECT_EQ(CurrentEnvironmentWord(10, state), before);
  EXPECT_EQ(state->currentCatchFrame->depth, depth);
  EXPECT_EQ(state->currentCatchFrame->mode, mode);
  DAG withFloat = Simplify(new5(DagTypeBits(PROD), sum, I(2), newFLOAT(I(15), I(-1)), I(1)), 1, state);
  DAG r = ExpandKeeping(withFloat, nullptr, state);
  EXPECT_TRUE(IsType(r, SUM));
  EXPECT_EQ(state->currentCatchFrame->mode, mode);
  EXPECT_EQ(state->currentCatchFrame->depth, depth);
}

}  // namespace
