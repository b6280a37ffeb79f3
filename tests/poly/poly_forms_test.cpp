// POLYs as sums and as answers to content and leading-coefficient questions:
// the expansion and its memo, single terms, the expanded length, the content
// split, leading and trailing coefficients under plex, grlex and tdeg, and the
// simplifier's mode-0 form that keeps cancelling terms.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "builtins/builtins.h"
#include "eval/errors.h"
#include "numbers/numbers.h"
#include "poly/poly.h"
#include "simplify/simplify.h"

namespace {

class PolyForms : public testing::Test {
 protected:
  _ThreadLocalData *state = CurrentThreadState();
  DAG x = Simplify(naminstall("x"), 1, state);
  DAG y = Simplify(naminstall("y"), 1, state);
  DAG z = Simplify(naminstall("z"), 1, state);

  DAG S(DAG e) { return Simplify(e, 1, state); }
  static DAG I(int64_t v) { return ImmediateInt(v); }
  DAG Seq(std::vector<DAG> v) {
    DAG s = newl2(Word(v.size()) + 1, DagTypeBits(EXPSEQ));
    for (size_t i = 0; i < v.size(); i++) DagOp(s, Word(i) + 1) = v[i];
    return S(s);
  }
  // A POLY over (x, y) from (exponent of x, exponent of y, coefficient).
  DAG Poly2(DAG vars, std::vector<std::array<int64_t, 3>> terms) {
    DAG p = newl2(kPolyFirstTerm + 2 * Word(terms.size()), DagTypeBits(POLY));
    DagOp(p, 1) = vars;
    for (size_t i = 0; i < terms.size(); i++) {
      Word a = Word(terms[i][0]), b = Word(terms[i][1]);
      p[kPolyFirstTerm + 2 * i] = ((a + b) << 42) | (a << 21) | b;
      DagOp(p, kPolyFirstTerm + 2 * i + 1) = I(terms[i][2]);
    }
    return p;
  }
  DAG Mono(DAG a, int64_t e, DAG b, int64_t f) {
    if (e == 0) return f == 1 ? b : S(new3(DagTypeBits(PROD), b, I(f)));
    if (f == 0) return e == 1 ? a : S(new3(DagTypeBits(PROD), a, I(e)));
    return S(new5(DagTypeBits(PROD), a, I(e), b, I(f)));
  }
};

TEST_F(PolyForms, ExpansionAndItsMemo) {
  DAG p = S(Poly2(Seq({x, y}), {{2, 1, 3}, {1, 1, -1}, {0, 0, 7}}));
  ASSERT_TRUE(IsType(p, POLY));
  DAG e = ExpandPoly(p, 1);
  ASSERT_TRUE(IsType(e, SUM));
  ASSERT_EQ(DagLength(e), Word(7));
  EXPECT_EQ(DagOp(e, 1), Mono(x, 2, y, 1));
  EXPECT_EQ(DagOp(e, 2), I(3));
  EXPECT_EQ(DagOp(e, 3), Mono(x, 1, y, 1));
  EXPECT_EQ(DagOp(e, 4), I(-1));
  EXPECT_EQ(DagOp(e, 5), I(7));
  EXPECT_EQ(DagOp(e, 6), I(1));
  EXPECT_EQ(ExpandPoly(p, 1), e);
  EXPECT_NE(ExpandPoly(p, 0), e);
  EXPECT_EQ(ExpandPoly(p, 0), ExpandPoly(p, 0));
  // A POLY without terms is 0; a single term of coefficient 1 its monomial.
  DAG empty = newl2(kPolyFirstTerm, DagTypeBits(POLY));
  DagOp(empty, 1) = Seq({x, y});
  EXPECT_EQ(ExpandPoly(empty, 1), I(0));
  EXPECT_EQ(ExpandPoly(Poly2(Seq({x, y}), {{0, 0, 1}}), 1), I(1));
  EXPECT_EQ(ExpandPoly(Poly2(Seq({x, y}), {{0, 1, 1}}), 1), y);
}

TEST_F(PolyForms, TermsAndExponents) {
  DAG p = S(Poly2(Seq({x, y}), {{2, 1, 3}, {1, 1, -1}, {0, 0, 7}}));
  EXPECT_EQ(PolyTermToDag(p, 3), I(7));
  DAG t = PolyTermToDag(p, 2);
  ASSERT_TRUE(IsType(t, SUM));
  EXPECT_FALSE(IsSimplified(t));
  EXPECT_EQ(DagOp(t, 1), Mono(x, 1, y, 1));
  EXPECT_EQ(DagOp(t, 2), I(-1));
  int64_t e[2];
  EXPECT_EQ(PolyTermExponents(p, 0, e), I(3));
  EXPECT_EQ(e[0], 2);
  EXPECT_EQ(e[1], 1);
  EXPECT_EQ(PolyTermExponents(p, 3, e), nullptr);
  EXPECT_EQ(PolyTermExponents(p, -1, e), nullptr);
  // The expanded length without the expansion.
  EXPECT_EQ(PolyExpandedLength(p), ComputeExprLength(ExpandPoly(p, 1)));
  DAG q = S(Poly2(Seq({x, y}), {{3, 0, -123456}, {1, 1, 1}, {0, 1, 2}, {0, 0, -1}}));
  EXPECT_EQ(PolyExpandedLength(q), ComputeExprLength(ExpandPoly(q, 1)));
  // Big coefficients of either sign, and exponents of several digits.
  DAG r = Poly2(Seq({x, y}), {{12, 0, 1}, {1, 1, 1}, {0, 1, 2}, {0, 0, -1}});
  DagOp(r, 3) = newGMPIntFromString("-1180591620717411303424", state);
  DagOp(r, 9) = newGMPIntFromString("1000000000000000000000000000000", state);
  r = S(r);
  ASSERT_TRUE(IsType(r, POLY));
  EXPECT_EQ(PolyExpandedLength(r), ComputeExprLength(ExpandPoly(r, 1)));
}

TEST_F(PolyForms, ModeZeroKeepsCancellingTerms) {
  // x^2 - x^2 + y^2 + y: mode 1 drops x^2 and the variable x.
  auto build = [&] { return Poly2(Seq({x, y}), {{2, 0, 1}, {0, 2, 1}, {2, 0, -1}, {0, 1, 1}}); };
  DAG full = S(build());
  ASSERT_TRUE(IsType(full, POLY));
  EXPECT_EQ(DagLength(DagOp(full, 1)), Word(2));
  EXPECT_EQ(full[2], Word(2));
  EXPECT_EQ(full[4], Word(1));
  DAG kept = Simplify(build(), 0, state);
  ASSERT_TRUE(IsType(kept, POLY));
  EXPECT_TRUE(kept[0] & kCopyBeforeSimplifyBit);
  EXPECT_FALSE(IsSimplified(kept));
  EXPECT_EQ(PolyTermCount(kept), Word(4));
  EXPECT_EQ(kept[2], kept[4]);
  EXPECT_EQ(DagOp(kept, 3), I(1));
  EXPECT_EQ(DagOp(kept, 5), I(-1));
}

TEST_F(PolyForms, IntegerContentAndSplit) {
  DAG p = S(Poly2(Seq({x, y}), {{2, 0, 6}, {1, 1, -10}, {0, 0, 14}}));
  EXPECT_EQ(PolyIntegerContent(p), I(2));
  EXPECT_EQ(PolyIntegerContent(S(Poly2(Seq({x, y}), {{2, 0, 6}, {1, 1, 1}, {0, 0, 4}}))), I(1));
  // -6*x^3*y + 4*x*y^2 = -2 * (x*y) * (3*x^2 - 2*y).
  DAG q = S(Poly2(Seq({x, y}), {{3, 1, -6}, {1, 2, 4}}));
  DAG split = PolyContentSplit(q);
  EXPECT_EQ(DagOp(split, 1), I(-2));
  EXPECT_EQ(DagOp(split, 3), I(1));
  // The middle is x*y times the POLY 3*x^2 - 2*y.
  DAG middle = S(DagOp(split, 2));
  ASSERT_TRUE(IsType(middle, PROD));
  DAG primitive = S(Poly2(Seq({x, y}), {{2, 0, 3}, {0, 1, -2}}));
  bool found = false;
  for (Word i = 1; i + 1 < DagLength(middle); i += 2) found |= DagOp(middle, i) == primitive;
  EXPECT_TRUE(found);
  // Content 1, positive leading coefficient, no common monomial: P itself.
  DAG r = S(Poly2(Seq({x, y}), {{2, 0, 1}, {0, 1, 3}}));
  DAG s = PolyContentSplit(r);
  EXPECT_EQ(DagOp(s, 1), I(1));
  EXPECT_EQ(DagOp(s, 2), r);
  DAG negated = S(Poly2(Seq({x, y}), {{2, 0, -1}, {0, 1, -3}}));
  DAG t = PolyContentSplit(negated);
  EXPECT_EQ(DagOp(t, 1), I(-1));
  EXPECT_EQ(S(DagOp(t, 2)), r);
}

TEST_F(PolyForms, LeadingAndTrailingCoefficients) {
  DAG xy = Seq({x, y}), yx = Seq({y, x});
  // x^2*y + 3*x*y^2
  DAG p = S(Poly2(xy, {{2, 1, 1}, {1, 2, 3}}));
  DAG m = nullptr;
  EXPECT_EQ(PolyLcoeffTcoeff(p, yx, 1, 0, &m), I(3));
  EXPECT_EQ(m, Mono(x, 1, y, 2));
  EXPECT_EQ(PolyLcoeffTcoeff(p, xy, 1, 0, &m), I(1));
  EXPECT_EQ(m, Mono(x, 2, y, 1));
  EXPECT_EQ(PolyLcoeffTcoeff(p, DagOp(p, 1), 0, 0, &m), I(3));
  // x^2*y + x^2 + x*y^3 in [x]: the POLY y + 1 (a sum once simplified).
  DAG q = S(Poly2(xy, {{2, 1, 1}, {2, 0, 1}, {1, 3, 1}}));
  DAG c = PolyLcoeffTcoeff(q, Seq({x}), 1, 0, &m);
  EXPECT_EQ(m, Mono(x, 2, y, 0));
  DAG sum = S(new5(DagTypeBits(SUM), y, I(1), I(1), I(1)));
  EXPECT_EQ(S(c), sum);
  // The constant term trails under every order.
  DAG r = S(Poly2(xy, {{2, 2, 1}, {3, 0, 2}, {0, 0, 5}}));
  for (int order : {0, 1, -1}) {
    EXPECT_EQ(PolyLcoeffTcoeff(r, DagOp(r, 1), 0, order, &m), I(5)) << order;
    EXPECT_EQ(m, I(1));
  }
  // Graded orders: x^2*y^2 (degree 4) leads; tdeg and grlex differ on ties.
  EXPECT_EQ(PolyLcoeffTcoeff(r, yx, 1, 1, &m), I(1));
  EXPECT_EQ(PolyLcoeffTcoeff(r, yx, 1, 0, &m), I(1));
  // 2*x*z^2 + 3*y^3 + 5*x over (x, y, z): grlex leads with x*z^2, tdeg
  // with y^3 (its exponent of the last variable z is smaller).
  DAG xyz = Seq({x, y, z});
  DAG t = newl2(kPolyFirstTerm + 6, DagTypeBits(POLY));
  DagOp(t, 1) = xyz;
  auto word3 = [](Word a, Word b, Word cz) { return ((a + b + cz) << 48) | (a << 32) | (b << 16) | cz; };
  t[2] = word3(1, 0, 2);
  DagOp(t, 3) = I(2);
  t[4] = word3(0, 3, 0);
  DagOp(t, 5) = I(3);
  t[6] = word3(1, 0, 0);
  DagOp(t, 7) = I(5);
  t = S(t);
  ASSERT_TRUE(IsType(t, POLY));
  EXPECT_EQ(PolyLcoeffTcoeff(t, xyz, 1, 1, &m), I(2));
  EXPECT_EQ(PolyLcoeffTcoeff(t, xyz, 1, -1, &m), I(3));
  EXPECT_EQ(m, Mono(y, 3, x, 0));
  EXPECT_EQ(PolyLcoeffTcoeff(t, Seq({z, y, x}), 1, 0, &m), I(2));
  EXPECT_EQ(PolyLcoeffTcoeff(t, Seq({y, x, z}), 1, 0, &m), I(3));
  EXPECT_EQ(PolyLcoeffTcoeff(t, xyz, 0, 1, &m), I(5));
  // No variable of the list in the POLY: the POLY itself, monomial 1.
  EXPECT_EQ(PolyLcoeffTcoeff(p, Seq({z}), 1, 0, &m), p);
  EXPECT_EQ(m, I(1));
}

}  // namespace
