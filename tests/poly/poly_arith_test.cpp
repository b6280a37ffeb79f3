// POLY products, exact quotients and powers against FLINT called directly, on
// random sparse polynomials in up to six variables with machine-size and big
// coefficients: the kernel product below 250 term pairs, the sparse-polynomial
// layer above, the modulus, the degree bound, and the kernel without the layer;
// then `expand` and exact division of whole expressions built from such
// polynomials (products of several factors, powers, sums of products).
#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "numbers/numbers.h"
#include "platform/platform.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

_ThreadLocalData *S() { return CurrentThreadState(); }
DAG I(int64_t v) { return ImmediateInt(v); }

// Reference computations use FLINT with GMP on the process allocator, as the
// layer does.
struct ProcessAllocator {
  ProcessAllocator() { PushGmpAllocatorFunctions(nullptr, nullptr, nullptr, S()); }
  ~ProcessAllocator() { PopGmpAllocators(true, S()); }
};

constexpr int kNames = 6;

// All test variables, in the set order.
std::vector<DAG> AllVariables() {
  std::vector<DAG> v;
  for (int i = 0; i < kNames; i++) v.push_back(naminstall(("v" + std::to_string(i)).c_str()));
  std::sort(v.begin(), v.end(), [](DAG a, DAG b) { return a != b && IsLessOrEqualInSetOrder(a, b); });
  return v;
}

// A polynomial as the map from exponent vectors over all test variables to
// decimal coefficients; zero coefficients never stored.
typedef std::map<std::vector<uint64_t>, std::string> Terms;

std::string IntegerText(DAG c) {
  if (IsImmediate(c)) return std::to_string(ImmediateValue(c));
  ProcessAllocator allocator;
  fmpz_t f;
  fmpz_init(f);
  fmpz_set_mpz(f, NodeMpz(c));
  char *s = fmpz_get_str(nullptr, 10, f);
  std::string text(s);
  flint_free(s);
  fmpz_clear(f);
  return text;
}

DAG IntegerFromText(const std::string &text) { return newGMPIntFromString(text.c_str(), S()); }

int FieldWidth(int n) { return n == 1 ? 64 : 64 / (n + 1); }

struct Fixture : ::testing::Test {
  std::vector<DAG> all = AllVariables();
  std::mt19937_64 random{20261218};

  int IndexOf(DAG v) {
    for (int i = 0; i < kNames; i++)
      if (all[size_t(i)] == v) return i;
    return -1;
  }

  DAG Sequence(const std::vector<int> &chosen) {
    DAG s = newl2(chosen.size() + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < chosen.size(); i++) DagOp(s, i + 1) = all[size_t(chosen[i])];
    return Simplify(s, 1, S());
  }

  // A POLY in the chosen variables (indices into all, increasing) from terms.
  DAG Build(const std::vector<int> &chosen, const Terms &terms) {
    int n = int(chosen.size()), w = FieldWidth(n);
    std::vector<std::pair<Word, std::string>> packed;
    for (const auto &[e, c] : terms) {
      Word word = 0, total = 0;
      for (int k = 0; k < n; k++) {
        Word x = e[size_t(chosen[size_t(k)])];
        total += x;
        word |= n == 1 ? x : x << (w * (n - 1 - k));
      }
      if (n > 1) word |= total << (w * n);
      packed.push_back({word, c});
    }
    std::sort(packed.begin(), packed.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    DAG poly = newl2(2 + 2 * packed.size(), DagTypeBits(POLY));
    DagOp(poly, 1) = Sequence(chosen);
    for (size_t i = 0; i < packed.size(); i++) {
      poly[2 + 2 * i] = packed[i].first;
      DagOp(poly, 3 + 2 * i) = IntegerFromText(packed[i].second);
    }
    return poly;
  }

  std::string RandomCoefficient() {
    int kind = int(random() % 4);
    int64_t small = int64_t(random() % 19) - 9;
    if (small == 0) small = 1;
    if (kind < 3) return std::to_string(small);
    std::string big = small < 0 ? "-" : "";
    big += std::to_string(1 + random() % 9);
    for (int i = 0; i < 25; i++) big += char('0' + random() % 10);
    return big;
  }

  Terms RandomTerms(const std::vector<int> &chosen, int count, int maxExponent) {
    Terms t;
    for (int tries = 0; int(t.size()) < count && tries < 100 * count; tries++) {
      std::vector<uint64_t> e(kNames, 0);
      for (int k : chosen) e[size_t(k)] = random() % uint64_t(maxExponent + 1);
      t[e] = RandomCoefficient();
    }
    return t;
  }

  // The terms of a result: a POLY (its words must strictly decrease), a SUM
  // of monomials, or an integer.
  Terms Read(DAG r) {
    Terms t;
    if (IsType(r, POLY)) {
      DAG V = DagOp(r, 1);
      int n = IsType(V, EXPSEQ) ? int(DagLength(V)) - 1 : 1, w = FieldWidth(n);
      for (Word i = 2; i + 1 < DagLength(r); i += 2) {
        if (i > 2) EXPECT_LT(r[i], r[i - 2]) << "terms out of order";
        std::vector<uint64_t> e(kNames, 0);
        for (int k = 0; k < n; k++) {
          Word x = n == 1 ? r[i] : (r[i] >> (w * (n - 1 - k))) & ((Word(1) << w) - 1);
          e[size_t(IndexOf(DagOp(V, Word(k + 1))))] += x;
        }
        std::string c = IntegerText(DagOp(r, i + 1));
        EXPECT_NE(c, "0");
        t[e] = c;
      }
      return t;
    }
    if (IsType(r, SUM)) {
      for (Word i = 1; i + 1 < DagLength(r); i += 2) {
        std::vector<uint64_t> e(kNames, 0);
        DAG m = DagOp(r, i);
        if (IsType(m, PROD))
          for (Word j = 1; j + 1 < DagLength(m); j += 2) e[size_t(IndexOf(DagOp(m, j)))] += ImmediateValue(DagOp(m, j + 1));
        t[e] = IntegerText(DagOp(r, i + 1));
      }
      return t;
    }
    if (IsInteger(r) && !(IsImmediate(r) && ImmediateValue(r) == 0)) t[std::vector<uint64_t>(kNames, 0)] = IntegerText(r);
    return t;
  }

  // FLINT's answer over all test variables.
  enum Op { kMul, kDiv, kPow, kAdd, kSub };
  Terms Reference(Op op, const Terms &a, const Terms &b, unsigned long n, bool *exact = nullptr) {
    ProcessAllocator allocator;
    fmpz_mpoly_ctx_t ctx;
    fmpz_mpoly_ctx_init(ctx, kNames, ORD_DEGLEX);
    fmpz_mpoly_t A, B, R;
    fmpz_mpoly_init(A, ctx);
    fmpz_mpoly_init(B, ctx);
    fmpz_mpoly_init(R, ctx);
    fmpz_t c;
    fmpz_init(c);
    auto load = [&](fmpz_mpoly_t P, const Terms &t) {
      for (const auto &[e, text] : t) {
        fmpz_set_str(c, text.c_str(), 10);
        std::vector<ulong> ex(e.begin(), e.end());
        fmpz_mpoly_push_term_fmpz_ui(P, c, ex.data(), ctx);
      }
      fmpz_mpoly_sort_terms(P, ctx);
      fmpz_mpoly_combine_like_terms(P, ctx);
    };
    load(A, a);
    load(B, b);
    if (op == kMul) fmpz_mpoly_mul(R, A, B, ctx);
    if (op == kPow) fmpz_mpoly_pow_ui(R, A, n, ctx);
    if (op == kDiv) *exact = fmpz_mpoly_divides(R, A, B, ctx);
    if (op == kAdd) fmpz_mpoly_add(R, A, B, ctx);
    if (op == kSub) fmpz_mpoly_sub(R, A, B, ctx);
    Terms out;
    std::vector<ulong> ex(kNames);
    for (slong i = 0; i < fmpz_mpoly_length(R, ctx); i++) {
      fmpz_mpoly_get_term_exp_ui(ex.data(), R, i, ctx);
      char *s = fmpz_get_str(nullptr, 10, R->coeffs + i);
      out[std::vector<uint64_t>(ex.begin(), ex.end())] = s;
      flint_free(s);
    }
    fmpz_clear(c);
    fmpz_mpoly_clear(A, ctx);
    fmpz_mpoly_clear(B, ctx);
    fmpz_mpoly_clear(R, ctx);
    fmpz_mpoly_ctx_clear(ctx);
    return out;
  }

  std::vector<int> RandomChoice(int atLeast) {
    std::vector<int> chosen;
    while (int(chosen.size()) < atLeast) {
      chosen.clear();
      for (int i = 0; i < kNames; i++)
        if (random() % 2) chosen.push_back(i);
    }
    return chosen;
  }

  void TearDown() override { SetSparsePolyLayerDisabled(false); }
};

// Small and large products, the operands in different variable sequences.
TEST_F(Fixture, ProductsMatchFlint) {
  const struct {
    int termsP, termsQ, maxExponent;
  } cases[] = {{3, 4, 3}, {15, 16, 4}, {16, 16, 4}, {40, 30, 5}, {200, 150, 6}, {1, 300, 3}};
  for (const auto &c : cases) {
    for (int round = 0; round < 4; round++) {
      std::vector<int> cp = RandomChoice(2), cq = RandomChoice(1);
      Terms a = RandomTerms(cp, c.termsP, c.maxExponent), b = RandomTerms(cq, c.termsQ, c.maxExponent);
      DAG p = Build(cp, a), q = Build(cq, b);
      DAG r = MultiplyPolys(p, q, I(0));
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(Read(r), Reference(kMul, a, b, 0)) << c.termsP << " x " << c.termsQ;
    }
  }
}

TEST_F(Fixture, PowersMatchFlint) {
  for (unsigned long n : {2ul, 3ul, 5ul, 8ul}) {
    std::vector<int> cp = RandomChoice(1);
    Terms a = RandomTerms(cp, 6, 3);
    DAG p = Build(cp, a);
    DAG r = PowerPoly(p, int64_t(n), I(0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Read(r), Reference(kPow, a, a, n)) << n;
  }
}

TEST_F(Fixture, ExactQuotientsAndRemainders) {
  for (int round = 0; round < 6; round++) {
    std::vector<int> ca = RandomChoice(2), cb = RandomChoice(1);
    Terms a = RandomTerms(ca, 12, 4), b = RandomTerms(cb, 5, 3);
    Terms product = Reference(kMul, a, b, 0);
    std::vector<int> cu;
    for (int i = 0; i < kNames; i++)
      if (std::find(ca.begin(), ca.end(), i) != ca.end() || std::find(cb.begin(), cb.end(), i) != cb.end())
        cu.push_back(i);
    DAG ab = Build(cu, product), q = Build(cb, b);
    DAG r = DividePolys(ab, q, I(0));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Read(r), a);
    // One more constant term leaves a remainder unless b is a constant.
    Terms off = product;
    std::vector<uint64_t> zero(kNames, 0);
    off[zero] = off.count(zero) ? "0" : "1";
    if (off[zero] == "0") off.erase(zero);
    bool exact = false;
    Reference(kDiv, off, b, 0, &exact);
    DAG s = DividePolys(Build(cu, off), q, I(0));
    ASSERT_NE(s, nullptr);
    if (exact)
      EXPECT_TRUE(IsType(s, POLY));
    else
      EXPECT_TRUE(IsType(s, EXPSEQ) && DagLength(s) == 1);
  }
}

// 15 x 16 = 240 pairs stay in the kernel, 16 x 16 go to the layer: without
// the layer the first is still computed and the second is declined, and so
// are every quotient and power.
TEST_F(Fixture, KernelWithoutTheLayer) {
  SetSparsePolyLayerDisabled(true);
  std::vector<int> c = {0, 1, 2};
  Terms a15 = RandomTerms(c, 15, 9), a16 = RandomTerms(c, 16, 9), b16 = RandomTerms(c, 16, 9);
  ASSERT_EQ(a15.size(), 15u);
  ASSERT_EQ(a16.size(), 16u);
  ASSERT_EQ(b16.size(), 16u);
  DAG r = MultiplyPolys(Build(c, a15), Build(c, b16), I(0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Read(r), Reference(kMul, a15, b16, 0));
  EXPECT_EQ(MultiplyPolys(Build(c, a16), Build(c, b16), I(0)), nullptr);
  EXPECT_EQ(PowerPoly(Build(c, a15), 2, I(0)), nullptr);
  EXPECT_EQ(DividePolys(Build(c, a15), Build(c, a15), I(0)), nullptr);
  SetSparsePolyLayerDisabled(false);
  EXPECT_NE(MultiplyPolys(Build(c, a16), Build(c, b16), I(0)), nullptr);
}

// The layer pushes the process allocator for GMP and an error procedure that
// would pop it through the kernel vector, and pops both again: each entry,
// a remainder's empty answer too, leaves the thread's error procedures as
// they were.
TEST_F(Fixture, TheLayerLeavesTheErrorProceduresAsItFoundThem) {
  _ThreadLocalData *s = S();
  auto depth = [&] { return s->errorProcBase == nullptr ? 0 : s->errorProcTop - s->errorProcBase; };
  int64_t before = depth();
  std::vector<int> c = {0, 1, 2};
  Terms a = RandomTerms(c, 16, 9), b = RandomTerms(c, 16, 9);
  DAG p = Build(c, a), q = Build(c, b);
  ASSERT_NE(MultiplyPolys(p, q, I(0)), nullptr);
  EXPECT_EQ(depth(), before);
  ASSERT_NE(PowerPoly(p, 3, I(0)), nullptr);
  EXPECT_EQ(depth(), before);
  DAG r = DividePolys(p, q, I(0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(depth(), before);
  EXPECT_EQ(Read(DividePolys(Simplify(MultiplyPolys(p, q, I(0)), 1, s), q, I(0))), a);
  EXPECT_EQ(depth(), before);
}

TEST_F(Fixture, ModulusAndCancellation) {
  std::vector<int> c = {0, 1};
  for (bool large : {false, true}) {
    Terms a = RandomTerms(c, large ? 30 : 6, 5), b = RandomTerms(c, large ? 30 : 6, 5);
    DAG r = MultiplyPolys(Build(c, a), Build(c, b), I(7));
    ASSERT_NE(r, nullptr);
    Terms expected;
    for (auto &[e, text] : Reference(kMul, a, b, 0)) {
      ProcessAllocator allocator;
      fmpz_t x;
      fmpz_init(x);
      fmpz_set_str(x, text.c_str(), 10);
      ulong residue = fmpz_fdiv_ui(x, 7);
      fmpz_clear(x);
      if (residue != 0) expected[e] = std::to_string(residue);
    }
    EXPECT_EQ(Read(r), expected) << large;
  }
  // (x + y)(x - y) in the kernel: the cross terms cancel.
  Terms plus = {{{1, 0, 0, 0, 0, 0}, "1"}, {{0, 1, 0, 0, 0, 0}, "1"}};
  Terms minus = {{{1, 0, 0, 0, 0, 0}, "1"}, {{0, 1, 0, 0, 0, 0}, "-1"}};
  DAG r = MultiplyPolys(Build(c, plus), Build(c, minus), I(0));
  EXPECT_EQ(Read(r), (Terms{{{2, 0, 0, 0, 0, 0}, "1"}, {{0, 2, 0, 0, 0, 0}, "-1"}}));
  EXPECT_EQ(DagLength(r), 6u);
}

TEST_F(Fixture, DegreeBoundsAndSequences) {
  std::vector<int> one = {0};
  Terms huge = {{{uint64_t(1) << 61, 0, 0, 0, 0, 0}, "1"}, {{0, 0, 0, 0, 0, 0}, "1"}};
  DAG h = Build(one, huge);
  EXPECT_EQ(MultiplyPolys(h, h, I(0)), nullptr);
  EXPECT_EQ(PowerPoly(h, 2, I(0)), nullptr);
  EXPECT_EQ(PowerPoly(h, -2, I(0)), nullptr);
  // (x, y) with (x, y, z) keeps the longer sequence node; (x, y) with (y, z) merges.
  DAG xy = Sequence({0, 1}), xyz = Sequence({0, 1, 2}), yz = Sequence({1, 2});
  EXPECT_EQ(MergeVariableSequences(xy, xyz), xyz);
  EXPECT_EQ(MergeVariableSequences(xyz, xy), xyz);
  DAG merged = MergeVariableSequences(xy, yz);
  ASSERT_EQ(DagLength(merged), 4u);
  for (Word i = 1; i <= 3; i++) EXPECT_EQ(DagOp(merged, i), DagOp(xyz, i));
  // A product whose degree outgrows the packed fields comes back as a sum of monomials.
  std::vector<int> c = {0, 1, 2, 3, 4, 5};
  Terms wide = RandomTerms(c, 20, 1);
  std::vector<uint64_t> big(kNames, 80);
  wide[big] = "3";
  Terms other = RandomTerms(c, 20, 1);
  other[big] = "5";
  DAG r = MultiplyPolys(Build(c, wide), Build(c, other), I(0));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Read(r), Reference(kMul, wide, other, 0));
}

// The language's view: random sparse polynomials in two to four variables
// written as ordinary sums, combined into unexpanded products, powers and sums
// of products, then given to `expand`; exact quotients of the expansions.
struct ExpandFixture : Fixture {
  // The sum of coefficient-times-monomial terms, simplified (the simplifier
  // packs it).
  DAG Expression(const Terms &terms) {
    DAG sum = newl2(1 + 2 * terms.size(), DagTypeBits(SUM));
    Word at = 1;
    for (const auto &[e, text] : terms) {
      DAG c = IntegerFromText(text);
      Word factors = 0;
      for (uint64_t x : e) factors += x != 0;
      if (factors == 0) {
        DagOp(sum, at) = c;
        DagOp(sum, at + 1) = I(1);
      } else {
        DAG m = newl2(1 + 2 * factors, DagTypeBits(PROD));
        Word f = 1;
        for (int k = 0; k < kNames; k++)
          if (e[size_t(k)] != 0) {
            DagOp(m, f) = all[size_t(k)];
            DagOp(m, f + 1) = I(int64_t(e[size_t(k)]));
            f += 2;
          }
        DagOp(sum, at) = Simplify(m, 1, S());
        DagOp(sum, at + 1) = c;
      }
      at += 2;
    }
    return Simplify(sum, 1, S());
  }

  DAG Product(std::vector<std::pair<DAG, int64_t>> factors) {
    DAG m = newl2(1 + 2 * factors.size(), DagTypeBits(PROD));
    for (size_t i = 0; i < factors.size(); i++) {
      DagOp(m, 1 + 2 * i) = factors[i].first;
      DagOp(m, 2 + 2 * i) = I(factors[i].second);
    }
    return Simplify(m, 1, S());
  }

  // The monomial of one term of an expanded result: a variable, a product
  // of variable powers, or a power.
  std::vector<uint64_t> Exponents(DAG m) {
    std::vector<uint64_t> e(kNames, 0);
    auto factor = [&](DAG base, DAG x) {
      int k = IndexOf(base);
      EXPECT_GE(k, 0) << "not a variable";
      EXPECT_TRUE(IsImmediate(x) && ImmediateValue(x) > 0) << "not a positive exponent";
      if (k >= 0 && IsImmediate(x)) e[size_t(k)] += uint64_t(ImmediateValue(x));
    };
    if (IsType(m, PROD))
      for (Word j = 1; j + 1 < DagLength(m); j += 2) factor(DagOp(m, j), DagOp(m, j + 1));
    else if (IsType(m, POWER))
      factor(DagOp(m, 1), DagOp(m, 2));
    else
      factor(m, I(1));
    return e;
  }

  // The terms of an expanded expression; every monomial once.
  Terms ReadExpanded(DAG r) {
    if (IsType(r, POLY) || IsInteger(r)) return Read(r);
    Terms t;
    if (!IsType(r, SUM)) {
      t[Exponents(r)] = "1";
      return t;
    }
    for (Word i = 1; i + 1 < DagLength(r); i += 2) {
      DAG m = DagOp(r, i), c = DagOp(r, i + 1);
      EXPECT_TRUE(IsInteger(c)) << "coefficient not an integer";
      std::vector<uint64_t> e = IsInteger(m) ? std::vector<uint64_t>(kNames, 0) : Exponents(m);
      EXPECT_EQ(t.count(e), 0u) << "monomial twice";
      t[e] = IntegerText(IsInteger(m) ? m : c);
    }
    return t;
  }

  std::vector<int> ChooseVariables() {
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    std::shuffle(order.begin(), order.end(), random);
    std::vector<int> chosen(order.begin(), order.begin() + 2 + int(random() % 3));
    std::sort(chosen.begin(), chosen.end());
    return chosen;
  }

  // Random terms with at least one of total degree 2, so that the sum is
  // packed.
  Terms Polynomial(const std::vector<int> &chosen, int count, int maxExponent) {
    Terms t = RandomTerms(chosen, count, maxExponent);
    std::vector<uint64_t> square(kNames, 0);
    square[size_t(chosen[0])] = 2;
    if (t.count(square) == 0) t[square] = RandomCoefficient();
    return t;
  }

  DAG Expand(DAG e) { return ExpandKeeping(e, nullptr, S()); }
};

TEST_F(ExpandFixture, ExpandMatchesFlint) {
  const struct {
    int terms, maxExponent;
  } sizes[] = {{2, 2}, {5, 3}, {12, 4}, {30, 5}, {60, 6}};
  for (const auto &size : sizes) {
    for (int round = 0; round < 3; round++) {
      std::vector<int> ca = ChooseVariables(), cb = ChooseVariables(), cc = ChooseVariables();
      Terms a = Polynomial(ca, size.terms, size.maxExponent), b = Polynomial(cb, size.terms, size.maxExponent),
            c = Polynomial(cc, 4, 3);
      DAG p = Expression(a), q = Expression(b), r = Expression(c);
      ASSERT_TRUE(IsType(p, POLY) && IsType(q, POLY) && IsType(r, POLY));
      std::string where = std::to_string(size.terms) + " terms, round " + std::to_string(round);
      Terms ab = Reference(kMul, a, b, 0);
      EXPECT_EQ(ReadExpanded(Expand(Product({{p, 1}, {q, 1}}))), ab) << where;
      EXPECT_EQ(ReadExpanded(Expand(Product({{p, 1}, {q, 1}, {r, 1}}))), Reference(kMul, ab, c, 0)) << where;
      EXPECT_EQ(ReadExpanded(Expand(Product({{r, 3}}))), Reference(kPow, c, c, 3)) << where;
      EXPECT_EQ(ReadExpanded(Expand(Product({{p, 2}, {r, 1}}))), Reference(kMul, Reference(kPow, a, a, 2), c, 0))
          << where;
      // p*q - r^2 as a sum of an unexpanded product and a power.
      DAG difference = newl2(5, DagTypeBits(SUM));
      DagOp(difference, 1) = Product({{p, 1}, {q, 1}});
      DagOp(difference, 2) = I(1);
      DagOp(difference, 3) = Product({{r, 2}});
      DagOp(difference, 4) = I(-1);
      EXPECT_EQ(ReadExpanded(Expand(Simplify(difference, 1, S()))), Reference(kSub, ab, Reference(kPow, c, c, 2), 0))
          << where;
      // The expansion divided by one factor gives back the other; one more
      // constant term leaves no exact quotient.
      DAG expanded = Expand(Product({{p, 1}, {q, 1}}));
      EXPECT_EQ(ReadExpanded(ExactQuotient(expanded, q)), a) << where;
      Terms one = {{std::vector<uint64_t>(kNames, 0), "1"}};
      bool exact = true;
      Reference(kDiv, Reference(kAdd, ab, one, 0), b, 0, &exact);
      ASSERT_FALSE(exact);
      DAG off = Expression(Reference(kAdd, ab, one, 0));
      EXPECT_EQ(ExactQuotient(off, q), naminstall("false")) << where;
    }
  }
}

}  // namespace
