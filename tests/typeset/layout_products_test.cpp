// Products and quotients on a format record of the character device: which
// factors go under the rule, stacked against one-line quotients, centring,
// parentheses before and after the slash, powers, stars in linear and
// element-wise products, adjacent numbers and the imaginary unit written
// last. Leaves are given measured boxes through the box table, so the
// layouts are seen apart from the name and number layouts.
#include "layout_test_grid.h"
#include "numbers/numbers.h"

using typeset_test::Parsed;
using typeset_test::LayoutFixture;

namespace {

class ProductLayoutTest : public LayoutFixture {};

// A two-dimensional device measured in cells like the character device, with
// a gap of 2 beside rules and a vertical gap and pad of 1.
int32_t GraphicMetric(FmtInfo *, int, int, int code) {
  switch (code) {
    case kMetricSmallGap: return 2;
    case kMetricVerticalGap: case kMetricDelimiterPad: return 1;
    case kMetricHeight: case kMetricHalfHeight: case kMetricBaseline: case kMetricGap:
    case kMetricScript6: case kMetricRule: case kMetricStretch11: return 1;
    default: return 0;
  }
}
XPPDevice MakeGraphicDevice() {
  XPPDevice d = XPPCharDevice;
  d.kind = 4;
  d.getFontMetric = GraphicMetric;
  return d;
}
const XPPDevice GraphicDevice = MakeGraphicDevice();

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

// A quotient too wide for the page takes the slash form; its numerator has
// several factors but no stars between them (a crash once read stars that
// were never made).
TEST(ProductLayoutWidth, SlashQuotientOfSeveralFactorsOnANarrowPage) {
  EXPECT_EQ(typeset_test::Typeset(Parsed("(g(uuuuuuuuu)-yyyyyyyyy)*alpha*a/longername"), 20),
            "  (g(uuuuuuuuu) -\n"
            "\n"
            "        yyyyyyyyy)\n"
            "\n"
            "        alpha a/\n"
            "\n"
            "        longername\n");
}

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

TEST_F(ProductLayoutTest, ALoneFactorOfOnePairIsLookedThroughForItsClass) {
  fi->linearMode = 1;
  DAG sum = Parsed("a+b");
  DAG inner = Pairs(PROD, {sum, Int(1)});
  EXPECT_EQ(Drawn(Pairs(PROD, {inner, Int(1), Parsed("c"), Int(-1)})), "(a + b)/c");
  EXPECT_EQ(Drawn(Pairs(PROD, {Parsed("c"), Int(1), inner, Int(-1)})), "c/(a + b)");
}

// In edit mode factors record their positions in the product, as they stand
// in the node even when the imaginary unit is written last, and a power's
// base and exponent record the pair's two words.
TEST_F(ProductLayoutTest, EditModeRecordsFactorPositions) {
  fi->editMode = 1;
  auto path = [](const BoxSlot &slot) { return SlotPathLength(&slot) == 1 ? SlotPathEntry(&slot, 0) : -1; };
  DAG unit = new2(DagTypeBits(COMPLEX), Int(1));
  Leaf(unit, "I");
  Box *b = Layout(Pairs(PROD, {unit, Int(1), Parsed("x"), Int(2), Parsed("y"), Int(-1)}));
  ASSERT_EQ(b->childCount, 3);
  EXPECT_EQ(path(b->children[0]), -1);  // the power of x: no operand of its own
  Box *power = b->children[0].box;
  ASSERT_EQ(power->kind, POWER);
  EXPECT_EQ(path(power->children[0]), 3);
  EXPECT_EQ(path(power->children[1]), 4);
  EXPECT_EQ(path(b->children[1]), 1);  // I, moved last among the numerator factors
  EXPECT_EQ(path(b->children[2]), 5);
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
  // a zero real part of any kind still makes the bare unit; another does not
  const std::pair<DAG, const char *> units[] = {
      {new3(DagTypeBits(COMPLEX), Int(0), Int(1)), "x I"},
      {new3(DagTypeBits(COMPLEX), newFLOAT(Int(0), Int(0)), Int(1)), "x I"},
      {new3(DagTypeBits(COMPLEX), NewHFloat(0.0), Int(1)), "x I"},
      {new3(DagTypeBits(COMPLEX), NewHFloat(1.0), Int(1)), "I x"},
      {new3(DagTypeBits(COMPLEX), newFLOAT(Int(1), Int(0)), Int(1)), "I x"},
      {new2(DagTypeBits(COMPLEX), Int(2)), "I x"},
  };
  for (const auto &u : units) {
    Leaf(u.first, "I");
    EXPECT_EQ(Drawn(Pairs(PROD, {u.first, Int(1), x, Int(1)})), u.second);
  }
}

TEST_F(ProductLayoutTest, ExponentsAreOneLevelSmallerWhereTheDeviceHasLevels) {
  fi->sizeCount = 3;
  Box *b = Layout(Parsed("x^2"));
  EXPECT_EQ(StyleLevel(b->children[0].box->children[1].box->style), 1);
  fi->linearMode = 1;
  Reset();
  b = Layout(Parsed("x^2"));
  EXPECT_EQ(StyleLevel(b->children[0].box->children[1].box->style), 0);
}

TEST_F(ProductLayoutTest, AStackedQuotientIsAsHighAsItsParts) {
  // the denominator b + c/(d + e) is three rows with one below its baseline
  Box *b = Layout(Parsed("a/(b+c/(d+e))"));
  ASSERT_EQ(b->glyphs[0].box->kind, SHAPE_RULE);
  EXPECT_EQ(b->ascent, 2);
  EXPECT_EQ(b->height, 5);
}

TEST_F(ProductLayoutTest, TildeNamesAfterAStarOrSlashKeepABlank) {
  fi->linearMode = 1;
  DAG t = Parsed("`~T`");
  Leaf(t, "~T");
  Box *slash = GlyphBox(fi, GLYPH_SLASH, 0);
  int32_t width = slash->width;
  const DrawnCase cases[] = {{"a/`~T`", "a/ ~T"}, {"a*`~T`", "a* ~T"}, {"a*`~T`/b", "a* ~T/b"}};
  for (const DrawnCase &c : cases) {
    EXPECT_EQ(Drawn(Parsed(c.text)), c.rows) << c.text;
  }
  // the advance of a/ ~T is the quotient's own: the cached slash is shared
  EXPECT_EQ(GlyphBox(fi, GLYPH_SLASH, 0), slash);
  EXPECT_EQ(slash->width, width);
}

TEST_F(ProductLayoutTest, StackedOnAGraphicDeviceWithTheGapBesideTheRule) {
  Open(&GraphicDevice);
  Box *b = Layout(Parsed("a*b^(-1)"));
  ASSERT_EQ(b->glyphCount, 1);
  EXPECT_EQ(b->glyphs[0].box->kind, SHAPE_RULE);
  EXPECT_EQ(b->width, 3);
  EXPECT_EQ(b->glyphs[0].box->width, 3);
  EXPECT_EQ(b->glyphs[0].dy, 2);  // numerator row, then the vertical gap
  EXPECT_EQ(b->ascent, 3);
  EXPECT_EQ(b->height, 5);
  EXPECT_EQ(b->children[0].dx, 1);
  EXPECT_EQ(b->children[1].dx, 1);
  EXPECT_EQ(b->children[1].dy, 4);
  // the narrower part centred over the wider, both shifted by half the gap
  Box *w = Layout(Parsed("a/(b+c)"));
  EXPECT_EQ(w->width, 7);
  EXPECT_EQ(w->children[0].dx, 3);
  EXPECT_EQ(w->children[1].dx, 1);
  // numbers: 2/3 as a product is stacked here
  Leaf(Int(2), "2");
  Leaf(Int(3), "3");
  Box *n = Layout(Pairs(PROD, {Int(2), Int(1), Int(3), Int(-1)}));
  EXPECT_EQ(n->glyphs[0].box->kind, SHAPE_RULE);
}

TEST_F(ProductLayoutTest, HalfPowersAreRootsOnAGraphicDevice) {
  Open(&GraphicDevice);
  Box *b = Layout(Parsed("x^(-1/2)"));
  ASSERT_EQ(b->childCount, 2);
  EXPECT_EQ(b->children[0].box->kind, INTPOS);  // the numerator 1
  Box *root = b->children[1].box;
  ASSERT_EQ(root->kind, POWER);
  EXPECT_EQ(root->children[1].box, nullptr);
  ASSERT_EQ(root->glyphCount, 1);
  EXPECT_EQ(root->glyphs[0].box->kind, SHAPE_RADICAL);
  EXPECT_TRUE(root->style & kStyleOverflowMark);
  EXPECT_EQ(root->children[0].dy, 2);  // rule and vertical gap above x
  EXPECT_EQ(root->ascent, 3);
  EXPECT_EQ(root->height, 3);
  // any other rational exponent is wrapped in parentheses here
  Box *p = Layout(Parsed("x^(2/3)"));
  ASSERT_EQ(p->childCount, 1);
  EXPECT_EQ(p->children[0].box->children[1].box->kind, BOX_PARENS);
  // in linear layout the half stays an exponent
  fi->linearMode = 1;
  Reset();
  EXPECT_EQ(Drawn(Parsed("x^(-1/2)")), "1/x^( 1/2 )");  // a pad of 1 inside
}

TEST_F(ProductLayoutTest, TallPartsOnOneLineGetTheStretchedSlash) {
  fi->radicalLimit = 1;
  Box *b = Layout(Parsed("a^2/b^2"));
  Box *slash = nullptr;
  for (int32_t i = 0; i < b->glyphCount; i++) {
    if (b->glyphs[i].box->kind == SHAPE_SLASH) slash = b->glyphs[i].box;
  }
  ASSERT_NE(slash, nullptr);
  EXPECT_EQ(slash->height, 3);
  EXPECT_EQ(b->height, 3);
  // the shorter denominator keeps the plain slash
  Box *c = Layout(Parsed("a^2/b"));
  EXPECT_EQ(c->glyphs[0].box->kind, GLYPH_SLASH);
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

// Through xppChar at page width 30 (rows centred), in two-dimensional and
// linear layout.
TEST_F(ProductLayoutTest, TypesetQuotients) {
  DAG unit = new2(DagTypeBits(COMPLEX), Int(1));
  const struct {
    const char *name;
    DAG dag;
    const char *rows, *linearRows;
  } cases[] = {
      {"a/b", Parsed("a/b"), "             a/b\n", "             a/b\n"},
      {"a*b^(-1)", Parsed("a*b^(-1)"), "             a/b\n", "             a/b\n"},
      // a two-line denominator is stacked, the narrow parts with a blank
      // either side of the rule and the narrower one centred
      {"a/b^2", Parsed("a/b^2"), "              a\n             ----\n               2\n              b\n",
       "            a/b^2\n"},
      {"1/x", Parsed("1/x"), "             1/x\n", "             1/x\n"},
      {"2/3 as factors", Pairs(PROD, {Int(2), Int(1), Int(3), Int(-1)}), "             2/3\n", "             2/3\n"},
      // unlike the rational 12/35, the product's narrow parts get the blanks
      {"12/35 as factors", Pairs(PROD, {Int(12), Int(1), Int(35), Int(-1)}), "              12\n             ----\n              35\n",
       "            12/35\n"},
      // on character cells the exponent 1/2 stays a superscript
      {"x^(-1/2)", Parsed("x^(-1/2)"), "              1\n             ----\n              1/2\n             x\n",
       "          1/x^(1/2)\n"},
      {"a*b/c", Parsed("a*b/c"), "             a b\n             ---\n              c\n", "            a*b/c\n"},
      {"(a+b)/c", Parsed("(a+b)/c"), "            a + b\n            -----\n              c\n", "          (a + b)/c\n"},
      {"a/(b*c)", Parsed("a/(b*c)"), "              a\n             ---\n             b c\n", "           a/(b*c)\n"},
      {"x^n/y", Parsed("x^n/y"), "               n\n              x\n             ----\n              y\n",
       "            x^n/y\n"},
      {"a^2*b^3/(c^4*d)", Parsed("a^2*b^3/(c^4*d)"),
       "             2  3\n            a  b\n            -----\n             4\n            c  d\n",
       "       a^2*b^3/(c^4*d)\n"},
      {"x^(2/3)", Parsed("x^(2/3)"), "              2/3\n             x\n", "           x^(2/3)\n"},
      {"x^2.5", Parsed("x^2.5"), "              2.5\n             x\n", "            x^2.5\n"},
      {"2 I x", Pairs(PROD, {Int(2), Int(1), unit, Int(1), Parsed("x"), Int(1)}), "            2 x I\n",
       "            2*x*I\n"},
      {"2 3", Pairs(PROD, {Int(2), Int(1), Int(3), Int(1)}), "            2 (3)\n", "             2*3\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(typeset_test::Typeset(c.dag, 30), c.rows) << c.name;
    EXPECT_EQ(typeset_test::Typeset(c.dag, -30), c.linearRows) << c.name;
  }
}

}  // namespace
