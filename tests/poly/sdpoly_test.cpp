// SDPOLY terms: the Shell sort over node sizes around its gap boundaries
// against a simple model (std::sort of the exponent vectors), combining equal
// vectors, dropping zeros, the float guard on combined coefficients, and
// products and powers against repeated multiplication.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

using Vector = std::vector<int64_t>;

DAG Variables(int n) {
  if (n == 1) return naminstall("x");
  DAG v = newl2(n + 1, DagTypeBits(EXPSEQ));
  for (int i = 0; i < n; i++) DagOp(v, i + 1) = naminstall(std::string(1, char('a' + i)).c_str());
  return Simplify(v, 1, CurrentThreadState());
}

// An SDPOLY holding the given terms as they come (unsorted).
DAG Build(DAG vars, const std::vector<std::pair<int64_t, Vector>> &terms) {
  DAG p = NewSdpoly(vars, terms.size());
  Word width = SdpolyVariableCount(vars) + 1;
  for (size_t k = 0; k < terms.size(); k++) {
    Word at = kSdpolyFirstTerm + k * width;
    DagOp(p, at) = ImmediateInt(terms[k].first);
    for (Word j = 1; j < width; j++) p[at + j] = (Word)terms[k].second[j - 1];
  }
  return p;
}

std::vector<std::pair<int64_t, Vector>> Read(DAG p) {
  Word width = SdpolyVariableCount(DagOp(p, 1)) + 1;
  std::vector<std::pair<int64_t, Vector>> terms;
  for (Word at = kSdpolyFirstTerm; at < DagLength(p); at += width) {
    Vector v;
    for (Word j = 1; j < width; j++) v.push_back((int64_t)p[at + j]);
    terms.push_back({ImmediateValue(DagOp(p, at)), v});
  }
  return terms;
}

// The normal form by the model: summed per vector, zeros dropped, vectors
// decreasing.
std::vector<std::pair<int64_t, Vector>> Model(const std::vector<std::pair<int64_t, Vector>> &terms) {
  std::map<Vector, int64_t, std::greater<Vector>> sums;
  for (const auto &t : terms) sums[t.second] += t.first;
  std::vector<std::pair<int64_t, Vector>> r;
  for (const auto &[v, c] : sums)
    if (c != 0) r.push_back({c, v});
  return r;
}

TEST(SdpolySort, MatchesTheModelAcrossGapBoundaries) {
  std::mt19937_64 random(21);
  // Term counts on both sides of the nodes whose length reaches the next gap
  // member (1, 4, 13, 40, 121, 364 terms of width 2 or 4).
  for (int n : {1, 3}) {
    for (int count : {0, 1, 2, 3, 4, 5, 12, 13, 14, 39, 40, 41, 60, 120, 121, 122, 364, 365, 500}) {
      std::vector<std::pair<int64_t, Vector>> terms;
      for (int k = 0; k < count; k++) {
        Vector v;
        for (int j = 0; j < n; j++) v.push_back(int64_t(random() % 5));
        terms.push_back({int64_t(random() % 7) - 3, v});
      }
      DAG p = SortSdpolyTerms(Build(Variables(n), terms));
      EXPECT_EQ(Read(p), Model(terms)) << "n=" << n << " count=" << count;
    }
  }
}

TEST(SdpolySort, CancellingTermsLeaveTheZeroPolynomial) {
  DAG p = SortSdpolyTerms(Build(Variables(1), {{1, {1}}, {2, {1}}, {-3, {1}}}));
  EXPECT_TRUE(IsZeroSdpoly(p));
  EXPECT_EQ(SdpolyDegree(p, naminstall("x"), 1), -1);
  EXPECT_EQ(SdpolyDegree(p, naminstall("x"), 0), -1);
  EXPECT_EQ(SdpolyToSum(p), ImmediateInt(0));
}

// The float guard of the current trap frame for a scope (outside any
// evaluation the base frame has it set).
struct FloatGuard {
  CatchFrame *frame;
  uint8_t saved;
  explicit FloatGuard(uint8_t mode) : frame(CurrentThreadState()->currentCatchFrame), saved(frame->mode) {
    frame->mode = mode;
  }
  ~FloatGuard() { frame->mode = saved; }
};

TEST(SdpolySort, SymbolicRunsCombineIntoOneSimplifiedSum) {
  _ThreadLocalData *state = CurrentThreadState();
  FloatGuard exact(0);
  DAG a = naminstall("a"), w = naminstall("w");
  DAG p = Build(Variables(1), {{1, {2}}, {1, {2}}});
  DagOp(p, kSdpolyFirstTerm) = a;
  DagOp(p, kSdpolyFirstTerm + 2) = new3(DagTypeBits(SUM), w, ImmediateInt(2));
  p = SortSdpolyTerms(p);
  ASSERT_EQ(DagLength(p), kSdpolyFirstTerm + 2);
  DAG expected = Simplify(new5(DagTypeBits(SUM), a, ImmediateInt(1), w, ImmediateInt(2)), 1, state);
  DAG c = DagOp(p, kSdpolyFirstTerm);
  ASSERT_EQ(DagType(c), SUM);
  ASSERT_EQ(DagLength(c), DagLength(expected));
  for (Word i = 1; i < DagLength(c); i++) EXPECT_EQ(DagOp(c, i), DagOp(expected, i)) << i;
  EXPECT_EQ(p[kSdpolyFirstTerm + 1], 2u);
}

TEST(SdpolySort, TheFloatGuardEvaluatesCombinedCoefficients) {
  DAG a = naminstall("a");
  DAG p = Build(Variables(1), {{1, {1}}, {1, {1}}});
  DagOp(p, kSdpolyFirstTerm) = a;
  DagOp(p, kSdpolyFirstTerm + 2) = PowerNumberByWord(ImmediateInt(3), -1);
  {
    FloatGuard floats(1);
    p = SortSdpolyTerms(p);
  }
  DAG c = DagOp(p, kSdpolyFirstTerm);
  ASSERT_TRUE(IsType(c, SUM));
  EXPECT_TRUE(HasFloat(c));
}

TEST(SdpolyProducts, PowersMatchRepeatedProducts) {
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 20; trial++) {
    int n = 1 + int(random() % 3);
    std::vector<std::pair<int64_t, Vector>> terms;
    int count = 1 + int(random() % 5);
    for (int k = 0; k < count; k++) {
      Vector v;
      for (int j = 0; j < n; j++) v.push_back(int64_t(random() % 3));
      terms.push_back({int64_t(random() % 5) + 1, v});
    }
    DAG p = SortSdpolyTerms(Build(Variables(n), terms));
    int k = int(random() % 6);
    DAG power = PowerSdpoly(p, k);
    DAG product = SDMPolynom(ImmediateInt(1), DagOp(p, 1));
    for (int i = 0; i < k; i++) product = MultiplySdpolys(product, p);
    EXPECT_EQ(Read(power), Read(product)) << "trial " << trial;
  }
}

TEST(SdpolyProducts, ProductsMatchTheModel) {
  std::mt19937_64 random(9);
  for (int trial = 0; trial < 30; trial++) {
    int n = 1 + int(random() % 3);
    auto make = [&](int count) {
      std::vector<std::pair<int64_t, Vector>> terms;
      for (int k = 0; k < count; k++) {
        Vector v;
        for (int j = 0; j < n; j++) v.push_back(int64_t(random() % 4));
        terms.push_back({int64_t(random() % 9) - 4, v});
      }
      return terms;
    };
    auto ta = make(int(random() % 30)), tb = make(int(random() % 30));
    DAG vars = Variables(n);
    DAG a = SortSdpolyTerms(Build(vars, ta)), b = SortSdpolyTerms(Build(vars, tb));
    std::vector<std::pair<int64_t, Vector>> all;
    for (const auto &x : Model(ta))
      for (const auto &y : Model(tb)) {
        Vector v(n);
        for (int j = 0; j < n; j++) v[j] = x.second[j] + y.second[j];
        all.push_back({x.first * y.first, v});
      }
    EXPECT_EQ(Read(MultiplySdpolys(a, b)), Model(all)) << "trial " << trial;
  }
}

}  // namespace
