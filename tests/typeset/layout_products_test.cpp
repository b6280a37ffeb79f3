// Products and quotients on a format record of the character device: which
// factors go under the rule, stacked against one-line quotients, centring,
// parentheses before and after the slash, powers, stars in linear and
// element-wise products, adjacent numbers and the imaginary unit written
// last. Leaves are given measured boxes through the box table, so the
// layouts are seen apart from the name and number layouts.
#include "layout_test_grid.h"

using typeset_test::Parsed;
using typeset_test::LayoutFixture;

namespace {

class ProductLayoutTest : public LayoutFixture {};

DAG Pairs(DagTypeId type, std::initializer_list<DAG> words) {
  DAG node = newl2(Word(words.size() + 1), DagTypeBits(type));
  Word i = 1;
  for (DAG w : words) DagOp(node, i++) = w;
  return node;
}

DAG Int(int64_t v) { return ImmediateInt(v); }

struct DrawnCase {
  const char *text;
  const char *rows;
};

TEST_F(ProductLayoutTest, QuotientsOfNames) {
  const DrawnCase cases[] = {
      // one cell over one cell stays on the line
      {"a/b", "a/b"},
      {"a/(b+c)", "  a\n-----\nb + c"},
      {"x*y/z", "x y\n---\n z"},
      {"(a+b)/c", "a + b\n-----\n  c"},
      {"a*b*c", "a b c"},
  };
  for (const DrawnCase &c : cases) {
    EXPECT_EQ(Drawn(Parsed(c.text)), c.rows) << c.text;
  }
}

TEST_F(ProductLayoutTest, QuotientsWithNumbers) {
  if (!NumbersLaidOut()) GTEST_SKIP();
  const DrawnCase cases[] = {
      // narrow parts get a blank either side of the rule
      {"a/b^2", " a\n----\n  2\n b"},
      {"1/x", "1/x"},
      {"x^2", " 2\nx"},
  };
  for (const DrawnCase &c : cases) {
    EXPECT_EQ(Drawn(Parsed(c.text)), c.rows) << c.text;
  }
  fi->linearMode = 1;
  Reset();
  EXPECT_EQ(Drawn(Parsed("a/b^2")), "a/b^2");
}

TEST_F(ProductLayoutTest, LinearQuotientsStayOnOneLineWithStarsAndParentheses) {
  fi->linearMode = 1;
  const DrawnCase cases[] = {
      {"a*b/c", "a*b/c"},
      {"(a+b)/c", "(a + b)/c"},
      {"a/(b*c)", "a/(b*c)"},
      {"a/(b+c)", "a/(b + c)"},
  };
  for (const DrawnCase &c : cases) {
    EXPECT_EQ(Drawn(Parsed(c.text)), c.rows) << c.text;
  }
}

TEST_F(ProductLayoutTest, StackedQuotientHasTheRuleAndTheOverflowMark) {
  DAG q = Parsed("a/(b+c)");
  Box *b = Layout(q);
  ASSERT_EQ(b->kind, PROD);
  ASSERT_EQ(b->glyphCount, 1);
  EXPECT_EQ(b->glyphs[0].box->kind, SHAPE_RULE);
  EXPECT_EQ(b->glyphs[0].box->width, 5);
  EXPECT_EQ(b->glyphs[0].dy, 1);
  EXPECT_TRUE(b->style & kStyleOverflowMark);
  EXPECT_EQ(b->ascent, 2);
  EXPECT_EQ(b->height, 3);
  // numerator centred over the wider denominator
  EXPECT_EQ(b->children[0].dx, 2);
}

TEST_F(ProductLayoutTest, WithoutNumeratorFactorsTheNumeratorIsOne) {
  Box *b = Layout(Parsed("1/(x*y)"));
  ASSERT_EQ(b->childCount, 3);
  ASSERT_NE(b->children[0].box, nullptr);
  EXPECT_EQ(b->children[0].box->kind, INTPOS);
}

TEST_F(ProductLayoutTest, TooWideNumeratorForcesTheSlash) {
  fi->radicalLimit = 4;
  EXPECT_EQ(Drawn(Parsed("(a+b)/c")), "(a + b)/c");
  EXPECT_EQ(Drawn(Parsed("a/(b+c)")), "a/(b + c)");
}

TEST_F(ProductLayoutTest, ElementwiseProductsJoinWithElementwiseStars) {
  Box *b = allocBox(fi, PROD, 0);
  DAG p = Parsed("a*b/c");
  b->dag = p;
  LayoutProduct(fi, b, p, nullptr, 0, 1);
  EXPECT_EQ(DrawnBox(b), "a *~ b /~ c");
}

TEST_F(ProductLayoutTest, AdjacentNumbersAreParenthesised) {
  Leaf(Int(2), "2");
  Leaf(Int(3), "3");
  DAG p = Pairs(PROD, {Int(2), Int(1), Int(3), Int(1)});
  EXPECT_EQ(Drawn(p), "2 (3)");
  fi->linearMode = 1;
  Reset();
  Leaf(Int(2), "2");
  Leaf(Int(3), "3");
  EXPECT_EQ(Drawn(p), "2*3");
  DAG q = Pairs(PROD, {Parsed("a"), Int(1), Int(2), Int(-1), Int(3), Int(-1)});
  EXPECT_EQ(Drawn(q), "a/(2*(3))");
}

TEST_F(ProductLayoutTest, TheImaginaryUnitIsWrittenLastWithoutChangingTheNode) {
  DAG unit = new2(DagTypeBits(COMPLEX), Int(1));
  Leaf(unit, "I");
  DAG x = Parsed("x"), y = Parsed("y");
  DAG p = Pairs(PROD, {unit, Int(1), x, Int(1), y, Int(1)});
  EXPECT_EQ(Drawn(p), "x y I");
  EXPECT_EQ(DagOp(p, 1), unit);
  EXPECT_EQ(DagOp(p, 3), x);
  // already last: nothing moves
  DAG q = Pairs(PROD, {x, Int(1), unit, Int(1)});
  EXPECT_EQ(Drawn(q), "x I");
}

TEST_F(ProductLayoutTest, CachedSlashIsNotWidenedForATildeName) {
  Box *slash = GlyphBox(fi, GLYPH_SLASH, 0);
  int32_t width = slash->width;
  Drawn(Parsed("a/b"));
  EXPECT_EQ(GlyphBox(fi, GLYPH_SLASH, 0)->width, width);
}

TEST_F(ProductLayoutTest, PowersOfRationalExponents) {
  // On character cells the exponent fraction needs no parentheses.
  DAG p = Pairs(PROD, {Parsed("x"), Parsed("1/2")});
  Box *b = Layout(p);
  ASSERT_EQ(b->childCount, 1);
  Box *power = b->children[0].box;
  ASSERT_EQ(power->kind, POWER);
  EXPECT_EQ(power->children[1].box->kind, RATIONAL);
  EXPECT_NE(power->children[1].box->kind, BOX_PARENS);
}

}  // namespace
