// Exponent words and the POLY's canonical form: field layout and the bounds
// of the builders, the term sorts on both sides of the insertion-sort limit
// (checked against std::sort), variable sorting with duplicates merged, and
// the merges of equal words.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

class PolyWords : public testing::Test {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = Simplify(naminstall("x"), 1, state);
  DAG y = Simplify(naminstall("y"), 1, state);
  DAG z = Simplify(naminstall("z"), 1, state);

  DAG S(DAG e) { return Simplify(e, 1, state); }
  static DAG I(int64_t v) { return ImmediateInt(v); }
  DAG Power(DAG b, int64_t e) { return new3(DagTypeBits(PROD), b, I(e)); }
  DAG Prod(DAG a, int64_t e, DAG b, int64_t f) { return new5(DagTypeBits(PROD), a, I(e), b, I(f)); }
  DAG Seq(std::vector<DAG> v) {
    DAG s = newl2(Word(v.size()) + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < v.size(); i++) DagOp(s, Word(i) + 1) = v[i];
    return s;
  }
  // A raw POLY over the sequence with the given (word, coefficient) terms.
  DAG Poly(DAG vars, std::vector<std::pair<Word, int64_t>> terms) {
    DAG p = newl2(kPolyFirstTerm + 2 * Word(terms.size()), DagTypeBits(POLY));
    DagOp(p, 1) = vars;
    for (size_t i = 0; i < terms.size(); i++) {
      p[kPolyFirstTerm + 2 * i] = terms[i].first;
      DagOp(p, kPolyFirstTerm + 2 * i + 1) = I(terms[i].second);
    }
    return p;
  }
  // A SUM of coefficient-1 terms.
  DAG Sum(std::vector<DAG> terms) {
    DAG s = newl2(2 * Word(terms.size()) + 1, DagTypeBits(SUM));
    for (size_t i = 0; i < terms.size(); i++) {
      DagOp(s, 2 * Word(i) + 1) = terms[i];
      DagOp(s, 2 * Word(i) + 2) = I(1);
    }
    return s;
  }
};

TEST_F(PolyWords, FieldLayoutByVariableCount) {
  struct Case {
    int n, width, topShift;
  } cases[] = {{2, 21, 42}, {3, 16, 48}, {7, 8, 56}, {31, 2, 62}};
  for (const Case &c : cases) {
    EXPECT_EQ(PolyFieldWidth(c.n), c.width) << c.n;
    EXPECT_EQ(PolyFieldWidth(c.n) * c.n, c.topShift) << c.n;
    EXPECT_EQ(PolyFieldShift(c.n, c.n), 0) << c.n;
    EXPECT_EQ(PolyFieldShift(1, c.n), c.width * (c.n - 1)) << c.n;
  }
  EXPECT_EQ(PolyFieldWidth(1), 64);
  EXPECT_EQ(PolyCarryMask(2), (Word(1) << 21) | (Word(1) << 42));
  EXPECT_EQ(PolyCarryMask(1), Word(0));
}

TEST_F(PolyWords, PackMonomialWords) {
  DAG xy = S(Seq({x, y}));
  EXPECT_EQ(PackMonomial(Prod(x, 2, y, 1), xy), (Word(3) << 42) | (Word(2) << 21) | 1);
  EXPECT_EQ(PackMonomial(y, xy), (Word(1) << 42) | 1);
  EXPECT_EQ(PackMonomial(I(1), xy), Word(0));
  EXPECT_EQ(PackMonomial(I(2), xy), kNotRepresentableWord);
  EXPECT_EQ(PackMonomial(z, xy), kNotRepresentableWord);
  // A factor outside the sequence is matched by nothing.
  EXPECT_EQ(PackMonomial(Prod(x, 1, z, 1), xy), kNotRepresentableWord);
  // Exponents must fit a 21-bit field.
  EXPECT_EQ(PackMonomial(Power(x, (int64_t(1) << 21) - 1), xy),
            (Word((1 << 21) - 1) << 42) | (Word((1 << 21) - 1) << 21));
  EXPECT_EQ(PackMonomial(Power(x, int64_t(1) << 21), xy), kNotRepresentableWord);
  // Fields that fit but whose total does not fit the 22-bit top field.
  EXPECT_EQ(PackMonomial(Prod(x, (1 << 21) - 1, y, (1 << 21) - 1), xy),
            (Word((1 << 22) - 2) << 42) | (Word((1 << 21) - 1) << 21) | Word((1 << 21) - 1));
  DAG one = S(Seq({x}));
  EXPECT_EQ(PackMonomial(Power(x, kMaxImmediate), one), Word(kMaxImmediate));
}

TEST_F(PolyWords, SumToPolyExponentBounds) {
  struct Case {
    int64_t ex, ey;
    bool packs;
  } cases[] = {
      {2, 1, true},
      {(int64_t(1) << 21) - 1, 1, true},
      {int64_t(1) << 21, 1, false},
      {(int64_t(1) << 21) - 1, (int64_t(1) << 21) - 1, true},
  };
  for (const Case &c : cases) {
    DAG sum = Sum({Power(x, c.ex), Power(y, c.ey)});
    DAG p = SumToPoly(sum);
    EXPECT_EQ(p != nullptr, c.packs) << c.ex << " " << c.ey;
  }
  // One variable: exponents up to 2^62 - 1.
  EXPECT_NE(SumToPoly(Sum({Power(x, kMaxImmediate), x})), nullptr);
  // Linear sums and single terms stay sums.
  EXPECT_EQ(SumToPoly(Sum({x, y, I(1)})), nullptr);
  EXPECT_EQ(SumToPoly(Sum({Prod(x, 1, y, 1)})), nullptr);
  EXPECT_NE(SumToPoly(Sum({Prod(x, 1, y, 1), I(1)})), nullptr);
  // A non-variable factor keeps it a sum.
  DAG infinityTerm = Prod(InfinityName(), 1, x, 1);
  EXPECT_EQ(SumToPoly(Sum({infinityTerm, Power(x, 2)})), nullptr);
}

TEST_F(PolyWords, ThirtyOneVariablesAndNoMore) {
  std::vector<DAG> names;
  for (int i = 0; i < 32; i++) {
    char text[8];
    snprintf(text, sizeof text, "v%02d", i);
    names.push_back(S(naminstall(text)));
  }
  auto build = [&](int count, int64_t e) {
    std::vector<DAG> terms;
    for (int i = 0; i < count; i++) terms.push_back(i == 0 ? Power(names[i], e) : names[i]);
    return SumToPoly(Sum(terms));
  };
  EXPECT_NE(build(31, 3), nullptr);
  EXPECT_EQ(build(31, 4), nullptr);  // 2-bit fields
  EXPECT_EQ(build(32, 2), nullptr);  // a 32nd variable
}

// A POLY over more than 31 variables (as a damaged .k record could give) is
// expanded by the simplifier; its 1-bit fields all make monomial factors.
TEST_F(PolyWords, TooManyVariablesExpand) {
  std::vector<DAG> names;
  for (int i = 0; i < 40; i++) {
    char text[8];
    snprintf(text, sizeof text, "w%02d", i);
    names.push_back(S(naminstall(text)));
  }
  Word word = ((Word(1) << 40) - 1) | (Word(40) << 40);
  DAG p = Poly(Seq(names), {{word, 1}, {0, 1}});
  DAG e = S(p);
  ASSERT_TRUE(IsType(e, SUM));
  ASSERT_EQ(DagLength(e), Word(5));
  DAG product = IsType(DagOp(e, 1), PROD) ? DagOp(e, 1) : DagOp(e, 3);
  ASSERT_TRUE(IsType(product, PROD));
  EXPECT_EQ(DagLength(product), Word(81));
}

TEST_F(PolyWords, MultiplyByMonomialBounds) {
  DAG p = S(SumToPoly(Sum({Power(x, 2), Power(y, 2)})));
  ASSERT_TRUE(IsType(p, POLY));
  DAG q = MultiplyPolyByTerm(p, Power(x, 3));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(IsType(S(q), POLY));
  // x^(2^21 - 3) * x^2 fills the field; one more carries into the next.
  EXPECT_NE(MultiplyPolyByTerm(p, Power(x, (int64_t(1) << 21) - 3)), nullptr);
  EXPECT_EQ(MultiplyPolyByTerm(p, Power(x, (int64_t(1) << 21) - 2)), nullptr);
  // One variable: the word must stay an immediate's value.
  DAG u = S(SumToPoly(Sum({Power(x, kMaxImmediate - 1), Power(x, 2)})));
  ASSERT_TRUE(IsType(u, POLY));
  EXPECT_NE(MultiplyPolyByTerm(u, x), nullptr);
  EXPECT_EQ(MultiplyPolyByTerm(u, Power(x, 2)), nullptr);
  // Numbers.
  EXPECT_EQ(MultiplyPolyByTerm(p, I(0)), I(0));
  EXPECT_EQ(MultiplyPolyByTerm(p, I(1)), p);
}

// With n variables of w-bit fields, a shift by a monomial may raise an
// exponent to the largest the layout holds (the field full, or the total
// degree just below the word's top bit) but never carry out of its field into
// a neighbour or into the total degree, whichever field it is and however
// many fields there are (from four variables on the field is the bound).
TEST_F(PolyWords, MonomialShiftsCarryIntoNoField) {
  const char *names[] = {"a", "b", "c", "d", "e", "f", "g"};
  for (int n : {2, 3, 4, 5, 6, 7}) {
    std::vector<DAG> v;
    for (int i = 0; i < n; i++) v.push_back(S(naminstall(names[i])));
    int w = PolyFieldWidth(n);
    int64_t full = std::min((int64_t(1) << w) - 1, (int64_t(1) << (63 - n * w)) - 1);
    DAG all = newl2(2 * Word(n) + 1, DagTypeBits(PROD));
    for (int i = 0; i < n; i++) DagOp(all, 2 * Word(i) + 1) = v[i], DagOp(all, 2 * Word(i) + 2) = I(1);
    for (int i = 0; i < n; i++) {
      DAG p = S(SumToPoly(Sum({Power(v[i], full - 1), all})));
      ASSERT_TRUE(IsType(p, POLY)) << n << " " << i;
      int position = FindInExpseq(DagOp(p, 1), v[i]);
      DAG q = MultiplyPolyByTerm(p, v[i]);
      ASSERT_NE(q, nullptr) << n << " " << i;
      EXPECT_EQ(PolyWordField(q[kPolyFirstTerm], position, n), Word(full)) << n << " " << i;
      EXPECT_EQ(PolyWordDegree(q[kPolyFirstTerm], n), Word(full)) << n << " " << i;
      EXPECT_EQ(MultiplyPolyByTerm(p, Power(v[i], 2)), nullptr) << n << " " << i;
    }
  }
}

// A POLY term of a sum is moved to the sum's wider sequence: every exponent to
// its variable's new field, the total degree into the new top field.
TEST_F(PolyWords, RelayoutMovesEveryField) {
  DAG b = S(naminstall("b")), d = S(naminstall("d"));
  DAG vars = S(Seq({b, d}));
  ASSERT_EQ(DagOp(vars, 1), b);
  int w2 = PolyFieldWidth(2);
  auto word2 = [&](Word eb, Word ed) { return eb << w2 | ed | (eb + ed) << 2 * w2; };
  DAG p = Poly(vars, {{word2(7, 0), 2}, {word2(3, 5), 3}, {word2(0, 2), 5}});
  DAG names[] = {S(naminstall("a")), S(naminstall("c")), S(naminstall("e")), S(naminstall("f"))};
  DAG q = SumToPoly(Sum({p, Prod(names[0], 2, names[1], 1), Prod(names[2], 1, names[3], 3)}));
  ASSERT_NE(q, nullptr);
  DAG seq = DagOp(q, 1);
  ASSERT_EQ(DagLength(seq), 7u);
  int n = 6, ib = FindInExpseq(seq, b), id = FindInExpseq(seq, d);
  struct Term {
    Word eb, ed;
    int64_t c;
  } expected[] = {{7, 0, 2}, {3, 5, 3}, {0, 2, 5}};
  for (int t = 0; t < 3; t++) {
    Word word = q[kPolyFirstTerm + 2 * t];
    EXPECT_EQ(PolyWordField(word, ib, n), expected[t].eb) << t;
    EXPECT_EQ(PolyWordField(word, id, n), expected[t].ed) << t;
    EXPECT_EQ(PolyWordDegree(word, n), expected[t].eb + expected[t].ed) << t;
    for (int i = 1; i <= n; i++)
      if (i != ib && i != id) {
        EXPECT_EQ(PolyWordField(word, i, n), 0u) << t << " " << i;
      }
    EXPECT_EQ(DagOp(q, kPolyFirstTerm + 2 * t + 1), I(expected[t].c)) << t;
  }
  // The same move through a monomial factor on new variables.
  DAG r = MultiplyPolyByTerm(S(p), Prod(names[0], 1, names[3], 2));
  ASSERT_NE(r, nullptr);
  DAG rs = DagOp(r, 1);
  int ra = FindInExpseq(rs, names[0]), rf = FindInExpseq(rs, names[3]), rb = FindInExpseq(rs, b),
      rd = FindInExpseq(rs, d);
  Word top = r[kPolyFirstTerm];
  EXPECT_EQ(PolyWordField(top, ra, 4), 1u);
  EXPECT_EQ(PolyWordField(top, rf, 4), 2u);
  EXPECT_EQ(PolyWordField(top, rb, 4), 3u);
  EXPECT_EQ(PolyWordField(top, rd, 4), 5u);
  EXPECT_EQ(PolyWordDegree(top, 4), 11u);
}

// Both ways of a re-layout, whichever the processor makes the builders take:
// random subsets of random sequences, exponents as large as the layout allows.
TEST_F(PolyWords, RelayoutWaysAgreeOnEveryField) {
  const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  std::vector<DAG> all;
  for (const char *name : names) all.push_back(S(naminstall(name)));
  std::mt19937_64 random(4242);
  bool bmi2 = __builtin_cpu_supports("bmi2");
  for (int round = 0; round < 400; round++) {
    int k = 2 + int(random() % 9);
    std::vector<DAG> to(all.begin(), all.begin() + k), from;
    for (DAG v : to)
      if (random() % 2 == 0) from.push_back(v);
    if (from.empty()) from.push_back(to[random() % k]);
    DAG toSeq = S(Seq(to)), fromSeq = S(Seq(from));
    int n = int(from.size()), w = PolyFieldWidth(k);
    // Every exponent fits the new field and the total the new top field.
    Word bound = std::min(PolyFieldMask(k) + 1, Word(1) << (63 - w * k)) / Word(n);
    Word old = 0, expected = 0, total = 0;
    for (int i = 1; i <= n; i++) {
      Word e = random() % bound;
      total += e;
      old |= n == 1 ? e : e << PolyFieldShift(i, n);
      expected |= e << PolyFieldShift(FindInExpseq(toSeq, DagOp(fromSeq, Word(i))), k);
    }
    if (n > 1) old |= total << (PolyFieldWidth(n) * n);
    expected |= total << (w * k);
    EXPECT_EQ(RelayoutPolyWord(old, fromSeq, toSeq, false), expected) << round;
    if (bmi2) {
      EXPECT_EQ(RelayoutPolyWord(old, fromSeq, toSeq, true), expected) << round;
    }
  }
}

// infinity and undefined are no variables: a sum holding either as a factor
// stays a SUM.
TEST_F(PolyWords, InfinityAndUndefinedStaySums) {
  for (const char *name : {"infinity", "undefined"}) {
    DAG v = naminstall(name);
    EXPECT_EQ(SumToPoly(Sum({Prod(v, 1, x, 2), Power(x, 2)})), nullptr) << name;
    EXPECT_EQ(SumToPoly(Sum({Prod(x, 1, v, 1), Prod(x, 1, y, 1)})), nullptr) << name;
  }
  EXPECT_NE(SumToPoly(Sum({Prod(z, 1, x, 2), Power(x, 2)})), nullptr);
}

// A rational factor n/d scales a POLY only when d divides every coefficient,
// wherever the one that it does not divide sits.
TEST_F(PolyWords, RationalFactorsDivideEveryCoefficient) {
  auto rational = [](int64_t n, int64_t d) { return new3(DagTypeBits(RATIONAL), I(n), I(d)); };
  struct Case {
    int64_t c1, c2, n, d;
    bool representable;
    int64_t r1, r2;
  } cases[] = {{2, 4, 1, 2, true, 1, 2},   {2, 4, 3, 2, true, 3, 6},  {6, -9, -2, 3, true, -4, 6},
               {1, 1, 1, 2, false, 0, 0},  {2, 3, 1, 2, false, 0, 0}, {3, 2, 1, 2, false, 0, 0}};
  for (const Case &k : cases) {
    DAG p = S(SumToPoly(new5(DagTypeBits(SUM), Power(x, 2), I(k.c1), Power(y, 2), I(k.c2))));
    ASSERT_TRUE(IsType(p, POLY));
    DAG q = MultiplyPolyByTerm(p, rational(k.n, k.d));
    if (!k.representable) {
      EXPECT_EQ(q, nullptr) << k.c1 << " " << k.c2 << " " << k.n << "/" << k.d;
      continue;
    }
    ASSERT_NE(q, nullptr) << k.c1 << " " << k.c2;
    EXPECT_EQ(DagOp(q, 3), I(k.r1)) << k.c1 << " " << k.c2 << " " << k.n << "/" << k.d;
    EXPECT_EQ(DagOp(q, 5), I(k.r2)) << k.c1 << " " << k.c2 << " " << k.n << "/" << k.d;
  }
}

// Random words with repeats, in every top digit, sorted by the kernel and by
// std::sort; the multiset of (word, coefficient) pairs must be kept.
TEST_F(PolyWords, TermSortsAroundTheInsertionLimit) {
  std::mt19937_64 random(12345);
  for (Word count : {Word(2), Word(47), Word(48), Word(49), Word(300), Word(5000)}) {
    for (int spread : {0, 3, 40, 64}) {
      std::vector<std::pair<Word, Word>> pairs;
      for (Word i = 0; i < count; i++) {
        Word w = spread == 0 ? random() % 4 : spread == 64 ? random() : random() >> (64 - spread);
        pairs.push_back({w, 2 * i + 1});
      }
      std::vector<Word> raw;
      for (auto &p : pairs) raw.insert(raw.end(), {p.first, p.second});
      SortPolyTerms(raw.data(), count, 64);
      std::vector<std::pair<Word, Word>> got;
      for (Word i = 0; i < count; i++) got.push_back({raw[2 * i], raw[2 * i + 1]});
      for (Word i = 1; i < count; i++) ASSERT_GE(got[i - 1].first, got[i].first) << count << " " << spread;
      auto a = pairs, b = got;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << count << " " << spread;
    }
  }
}

TEST_F(PolyWords, SortInPlaceOnBothSidesOfTheLimit) {
  for (Word count : {Word(47), Word(48)}) {
    DAG vars = S(Seq({x}));
    std::vector<std::pair<Word, int64_t>> terms;
    for (Word i = 0; i < count; i++) terms.push_back({(i * 37) % count + 1, int64_t(i) + 1});
    DAG p = Poly(vars, terms);
    SortPolyTermsInPlace(p);
    for (Word i = 1; i < count; i++) EXPECT_GT(p[kPolyFirstTerm + 2 * (i - 1)], p[kPolyFirstTerm + 2 * i]);
    // Each coefficient stayed with its word.
    for (Word i = 0; i < count; i++) {
      Word w = p[kPolyFirstTerm + 2 * i];
      int64_t c = ImmediateValue(DagOp(p, kPolyFirstTerm + 2 * i + 1));
      EXPECT_EQ((Word(c - 1) * 37) % count + 1, w);
    }
  }
  // Equal words keep their order below the limit.
  DAG p = Poly(S(Seq({x})), {{1, 1}, {2, 2}, {1, 3}, {2, 4}});
  SortPolyTermsInPlace(p);
  EXPECT_EQ(DagOp(p, 3), I(2));
  EXPECT_EQ(DagOp(p, 5), I(4));
  EXPECT_EQ(DagOp(p, 7), I(1));
  EXPECT_EQ(DagOp(p, 9), I(3));
}

TEST_F(PolyWords, VariablesSortedAndDuplicatesMerged) {
  // Over (y, x): y^2*x has y in the high field; sorted to (x, y).
  Word w = PolyFieldWidth(2);
  DAG p = Poly(Seq({y, x}), {{(Word(3) << 42) | (Word(2) << w) | 1, 5}, {Word(2) << 42 | Word(2), 1}});
  ASSERT_EQ(SortPolyVariables(p), p);
  EXPECT_EQ(DagOp(DagOp(p, 1), 1), x);
  EXPECT_EQ(DagOp(DagOp(p, 1), 2), y);
  EXPECT_EQ(p[2], (Word(3) << 42) | (Word(1) << w) | 2);
  EXPECT_EQ(p[4], (Word(2) << 42) | (Word(2) << w));
  // (x, x): the two fields add up.
  DAG q = Poly(Seq({x, x}), {{(Word(3) << 42) | (Word(1) << w) | 2, 1}, {(Word(2) << 42) | (Word(1) << w) | 1, 1}});
  ASSERT_EQ(SortPolyVariables(q), q);
  EXPECT_EQ(DagLength(DagOp(q, 1)), Word(2));
  EXPECT_EQ(q[2], Word(3));
  EXPECT_EQ(q[4], Word(2));
  // Five 10-bit fields over (x, y, z, u, u) merge into four 12-bit fields: a
  // total degree of 5 * 1023 no longer fits one. The large term is the
  // second one, so testing the first term alone would miss it.
  DAG u = S(naminstall("u"));
  auto word5 = [](Word e) {
    Word word = 0;
    for (int i = 0; i < 5; i++) word |= e << (10 * i);
    return word | (5 * e) << 50;
  };
  DAG big = Poly(Seq({x, y, z, u, u}), {{word5(1), 1}, {word5(1023), 1}});
  EXPECT_EQ(SortPolyVariables(big), nullptr);
}

TEST_F(PolyWords, MergesOfEqualWords) {
  DAG vars = S(Seq({x}));
  DAG p = Poly(vars, {{3, 2}, {3, -2}, {2, 5}, {2, 1}, {1, 4}, {0, 1}, {0, -1}});
  CombineLikePolyTerms(p, I(0));
  ASSERT_EQ(PolyTermCount(p), Word(2));
  EXPECT_EQ(p[2], Word(2));
  EXPECT_EQ(DagOp(p, 3), I(6));
  EXPECT_EQ(p[4], Word(1));
  // Modulo 3: 6 vanishes, 4 becomes 1.
  DAG m = Poly(vars, {{2, 5}, {2, 1}, {1, 4}});
  CombineLikePolyTerms(m, I(3));
  ASSERT_EQ(PolyTermCount(m), Word(1));
  EXPECT_EQ(DagOp(m, 3), I(1));
  // Keeping cancellation: x^3 keeps 2 and -2; constants fold into one.
  DAG k = Poly(vars, {{3, 2}, {3, -2}, {2, 5}, {2, 1}, {1, 0}, {0, 1}, {0, -1}, {0, 3}});
  CombinePolyTermsKeepingCancellation(k);
  ASSERT_EQ(PolyTermCount(k), Word(4));
  EXPECT_EQ(DagOp(k, 3), I(2));
  EXPECT_EQ(DagOp(k, 5), I(-2));
  EXPECT_EQ(DagOp(k, 7), I(6));
  EXPECT_EQ(k[8], Word(0));
  EXPECT_EQ(DagOp(k, 9), I(3));
  // A run of zero coefficients is no cancellation: it leaves no term, so no
  // zero coefficient is stored.
  DAG zeros = Poly(vars, {{3, 0}, {3, 0}, {3, 0}, {2, 7}, {1, 0}, {1, 0}, {1, 4}});
  CombinePolyTermsKeepingCancellation(zeros);
  ASSERT_EQ(PolyTermCount(zeros), Word(2));
  EXPECT_EQ(zeros[2], Word(2));
  EXPECT_EQ(DagOp(zeros, 3), I(7));
  EXPECT_EQ(zeros[4], Word(1));
  EXPECT_EQ(DagOp(zeros, 5), I(4));
}

}  // namespace
