// Sums, series and modular polynomials on a format record of the character
// device: signs taken out of the terms, the leading sign left to the caller,
// element-wise signs, the non-commutative marker, coefficients beside their
// terms or over a pure denominator, series with their order term, and the
// ascending terms of a polynomial modulo a prime. Names are given measured
// boxes through the box table.
#include "layout_test_grid.h"

using typeset_test::LayoutFixture;
using typeset_test::Parsed;

namespace {

class SumLayoutTest : public LayoutFixture {
 protected:
  static DAG Node(DagTypeId type, std::initializer_list<DAG> words) {
    DAG node = newl2(Word(words.size() + 1), DagTypeBits(type));
    Word i = 1;
    for (DAG w : words) DagOp(node, i++) = w;
    return node;
  }
  // A SERIES {variable, c1, e1, ...} with its exponents as machine words.
  static DAG Series(DAG variable, std::initializer_list<std::pair<DAG, int64_t>> terms) {
    DAG node = newl2(Word(2 * terms.size() + 2), DagTypeBits(SERIES));
    DagOp(node, 1) = variable;
    Word i = 2;
    for (auto &t : terms) {
      DagOp(node, i++) = t.first;
      node[i++] = Word(t.second);
    }
    return node;
  }
  // A univariate ZPPOLY over a word-size modulus: coefficients as raw words.
  static DAG ModPoly(DAG variable, int64_t modulus, std::initializer_list<uint64_t> coefficients) {
    DAG node = newl2(Word(coefficients.size() + 3), DagTypeBits(ZPPOLY));
    DagOp(node, 1) = variable;
    DagOp(node, 2) = ImmediateInt(modulus);
    Word i = 3;
    for (uint64_t c : coefficients) node[i++] = c;
    return node;
  }
  Box *Sum(DAG sum, int leadingSignToCaller, int elementwise, int *result) {
    Box *b = allocBox(fi, SUM, 0);
    b->dag = sum;
    *result = LayoutSum(fi, b, sum, 0, leadingSignToCaller, elementwise);
    return b;
  }
};

DAG Int(int64_t v) { return ImmediateInt(v); }

struct DrawnCase {
  const char *text;
  const char *rows;
};

TEST_F(SumLayoutTest, SignsComeOutOfTheTerms) {
  const DrawnCase cases[] = {
      {"a-b", "a - b"},
      {"-a+b", "-a + b"},
      {"-a-b", "-a - b"},
      {"a+b*c", "b c + a"},
      {"a*(b+c)", "a (b + c)"},
      {"a-b*c", "-b c + a"},
      {"a+(b-c)/d", "    b - c\na + -----\n      d"},
  };
  for (const DrawnCase &c : cases) {
    EXPECT_EQ(Drawn(Parsed(c.text)), c.rows) << c.text;
  }
}

TEST_F(SumLayoutTest, SignGlyphsOfTheTerms) {
  Box *b = Layout(Parsed("a-b"));
  ASSERT_EQ(b->kind, SUM);
  ASSERT_EQ(b->childCount, 4);
  ASSERT_EQ(b->glyphCount, 2);
  EXPECT_EQ(b->glyphs[0].box, nullptr);
  EXPECT_EQ(b->glyphs[1].box->kind, GLYPH_MINUS);
  // coefficient slots stay empty: b shows as its magnitude
  EXPECT_EQ(b->children[2].box, nullptr);
  EXPECT_EQ(b->children[3].box->kind, NAME);
  Box *c = Layout(Parsed("-a+b"));
  EXPECT_EQ(c->glyphs[0].box->kind, GLYPH_NEG);
  EXPECT_EQ(c->glyphs[1].box->kind, GLYPH_PLUS);
}

TEST_F(SumLayoutTest, LeadingSignGoesToTheCaller) {
  int result = -1;
  Box *b = Sum(Parsed("-a+b"), 1, 0, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(b->glyphs[0].box, nullptr);
  EXPECT_EQ(DrawnBox(b), "a + b");
  b = Sum(Parsed("a-b"), 1, 0, &result);
  EXPECT_EQ(result, 0);
  b = Sum(Parsed("-a+b"), 0, 0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(DrawnBox(b), "-a + b");
}

TEST_F(SumLayoutTest, ElementwiseSigns) {
  int result = -1;
  EXPECT_EQ(DrawnBox(Sum(Parsed("a-b"), 0, 1, &result)), "a -~ b");
  EXPECT_EQ(DrawnBox(Sum(Parsed("-a+b"), 0, 1, &result)), "-~ a +~ b");
  // a lone term keeps a visible element-wise sign, even when the caller
  // would draw the sign, which then has nothing left to draw
  EXPECT_EQ(DrawnBox(Sum(Parsed("-a"), 1, 1, &result)), "-~ a");
  EXPECT_EQ(result, 0);
  DAG lone = Node(SUM, {Parsed("a"), Int(1)});
  EXPECT_EQ(DrawnBox(Sum(lone, 0, 1, &result)), "+~ a");
}

XPPDevice DeviceOfKind(int kind) {
  XPPDevice d = XPPCharDevice;
  d.kind = kind;
  return d;
}
const XPPDevice LaTeXLikeDevice = DeviceOfKind(3);
const XPPDevice MetafileLikeDevice = DeviceOfKind(4);

TEST_F(SumLayoutTest, BlankAfterAUnaryMinusBeforeAFraction) {
  const struct {
    const XPPDevice *device;
    int linear;
    int32_t fractionX;
  } cases[] = {
      {nullptr, 0, 2}, {&MetafileLikeDevice, 0, 2}, {&LaTeXLikeDevice, 0, 1}, {nullptr, 1, 1},
  };
  for (const auto &c : cases) {
    Open(c.device);
    fi->linearMode = uint8_t(c.linear);
    Box *b = Layout(Parsed("-1/2+x"));
    ASSERT_EQ(b->kind, SUM);
    // the fraction is the first pair's term
    BoxSlot *fraction = &b->children[1];
    ASSERT_NE(fraction->box, nullptr);
    EXPECT_EQ(fraction->box->kind, RATIONAL);
    EXPECT_EQ(fraction->dx, c.fractionX) << "device " << fi->device->kind << " linear " << c.linear;
  }
  // no blank before a name
  Open(nullptr);
  EXPECT_EQ(Drawn(Parsed("-a+b")), "-a + b");
}

TEST_F(SumLayoutTest, NoncommutativeMarkerIsNotShown) {
  DAG marker = newFUNCTION(Parsed("_noncommutative"), EmptyExpseq);
  DAG x = Parsed("x"), y = Parsed("y");
  const std::pair<DAG, const char *> cases[] = {
      {Node(SUM, {x, Int(1), marker, Int(1)}), "x"},
      {Node(SUM, {marker, Int(1), x, Int(-1)}), "-x"},
      {Node(SUM, {Node(PROD, {y, Int(1), marker, Int(1)}), Int(1), x, Int(1)}), "x"},
  };
  for (auto &c : cases) {
    Box *b = Layout(c.first);
    EXPECT_EQ(DrawnBox(b), c.second);
    EXPECT_EQ(b->childCount, 2);
    EXPECT_EQ(b->glyphCount, 1);
  }
}

TEST_F(SumLayoutTest, SignedTermOfAOnePairSumReturnsItsSign) {
  BoxSlot slot{};
  EXPECT_EQ(LayoutSignedTerm(fi, Parsed("-a"), 0, 0, &slot, 0), 1);
  ASSERT_NE(slot.box, nullptr);
  EXPECT_EQ(slot.box->kind, SUM);
  EXPECT_EQ(DrawnBox(slot.box), "a");
  BoxSlot other{};
  EXPECT_EQ(LayoutSignedTerm(fi, Parsed("a+b"), 0, 0, &other, 0), 0);
  EXPECT_EQ(DrawnBox(other.box), "(a + b)");
}

// In edit mode each shown term and coefficient records its operand position
// in the sum, and a series coefficient its word; leaves found in the box
// table record theirs too.
TEST_F(SumLayoutTest, EditModeRecordsOperandPositions) {
  fi->editMode = 1;
  auto path = [](const BoxSlot &slot) { return SlotPathLength(&slot) == 1 ? SlotPathEntry(&slot, 0) : -1; };
  Box *b = Layout(Parsed("a-b"));
  EXPECT_EQ(path(b->children[1]), 1);
  EXPECT_EQ(path(b->children[3]), 3);
  Box *c = Layout(Node(SUM, {Parsed("a"), Parsed("b")}));
  EXPECT_EQ(path(c->children[0]), 2);
  EXPECT_EQ(path(c->children[1]), 1);
  Box *s = Layout(Series(Parsed("x"), {{Parsed("a"), 0}, {Parsed("b"), 2}}));
  EXPECT_EQ(path(s->children[0]), 2);
  EXPECT_EQ(path(s->children[2]), 4);
  Box *power = s->children[3].box;
  ASSERT_EQ(power->kind, POWER);
  EXPECT_EQ(path(power->children[0]), 1);
  // the order term is the coefficient's call; the power inside it shows the
  // series' variable, no operand of the call
  Box *o = Layout(Series(Parsed("x"), {{Parsed("a"), 0}, {Parsed("O(1)"), 2}}));
  EXPECT_EQ(path(o->children[2]), 4);
  Box *call = o->children[2].box;
  ASSERT_EQ(call->kind, FUNCTION);
  EXPECT_EQ(path(call->children[1].box->children[0]), -1);
  // raw coefficients of a modular polynomial are no operands
  Box *m = Layout(ModPoly(Parsed("x"), 5, {2, 3}));
  EXPECT_EQ(path(m->children[0]), -1);
}

TEST_F(SumLayoutTest, UnitsGiveNoBoxWhenOmitted) {
  for (int64_t v : {1, -1}) {
    BoxSlot slot{};
    EXPECT_EQ(LayoutSignedTerm(fi, Int(v), 0, 1, &slot, 0), v < 0 ? 1 : 0);
    EXPECT_EQ(slot.box, nullptr);
  }
}

TEST_F(SumLayoutTest, LinearCoefficientTermHasAStar) {
  fi->linearMode = 1;
  DAG c = Parsed("c");
  BoxSlot coefficient{}, term{}, star{};
  RowExtent extent{};
  // a name coefficient stands beside the term with a star between
  EXPECT_EQ(LayoutCoefficientTerm(fi, Parsed("a"), Parsed("b"), 0, &coefficient, &term, &extent, &star, 0, 0), 0);
  ASSERT_NE(star.box, nullptr);
  EXPECT_EQ(star.box->kind, GLYPH_STAR);
  EXPECT_EQ(star.dx, 1);
  EXPECT_EQ(term.dx, 2);
  EXPECT_EQ(extent.width, 3);
  (void)c;
}

TEST_F(SumLayoutTest, CoefficientTermSideBySide) {
  BoxSlot coefficient{}, term{};
  RowExtent extent{};
  LayoutCoefficientTerm(fi, Parsed("a"), Parsed("b"), 0, &coefficient, &term, &extent, nullptr, 0, 0);
  EXPECT_EQ(coefficient.dx, 0);
  EXPECT_EQ(term.dx, 2);
  EXPECT_EQ(extent.width, 3);
  EXPECT_EQ(extent.ascent, 1);
}

// Through xppChar at page width 30 (rows centred), in two-dimensional and
// linear layout.
struct TypesetCase {
  const char *name;
  DAG dag;
  const char *rows, *linearRows;
};

void ExpectTypeset(const TypesetCase &c) {
  EXPECT_EQ(typeset_test::Typeset(c.dag, 30), c.rows) << c.name;
  EXPECT_EQ(typeset_test::Typeset(c.dag, -30), c.linearRows) << c.name;
}

TEST_F(SumLayoutTest, TypesetSums) {
  const TypesetCase cases[] = {
      {"a-b", Parsed("a-b"), "            a - b\n", "            a - b\n"},
      {"-a+b", Parsed("-a+b"), "            -a + b\n", "            -a + b\n"},
      // a blank between the unary minus and a fraction, not in linear layout
      {"-1/2+x", Parsed("-1/2+x"), "          - 1/2 + x\n", "           -1/2 + x\n"},
      {"-3/(x*y)", Parsed("-3/(x*y)"), "               3\n            - ---\n              x y\n",
       "           -3/(x*y)\n"},
      // the coefficient is the numerator of a pure denominator
      {"x+3/(x*y)", Parsed("x+3/(x*y)"), "                3\n           x + ---\n               x y\n",
       "         x + 3/(x*y)\n"},
      {"2*x", Parsed("2*x"), "             2 x\n", "             2*x\n"},
      {"x^2-2*x+1", Parsed("x^2-2*x+1"), "          2\n         x  - 2 x + 1\n", "        x^2 - 2*x + 1\n"},
      {"a-(b+c)", Parsed("a-(b+c)"), "          a - b - c\n", "          a - b - c\n"},
      // a complex factor that prints with a minus gives its sign to the sum
      {"-2Ix+y", Node(SUM, {Node(PROD, {Node(COMPLEX, {Int(-2)}), Int(1), Parsed("x"), Int(1)}), Int(1), Parsed("y"), Int(1)}),
       "          -2 I x + y\n", "          -2*I*x + y\n"},
      {"y+(-1+2I)x", Node(SUM, {Parsed("y"), Int(1), Node(PROD, {Node(COMPLEX, {Int(-1), Int(2)}), Int(1), Parsed("x"), Int(1)}), Int(1)}),
       "       y - (1 - 2 I) x\n", "       y - (1 - 2*I)*x\n"},
      {"(1-2I)x", Node(SUM, {Node(PROD, {Node(COMPLEX, {Int(1), Int(-2)}), Int(1), Parsed("x"), Int(1)}), Int(1)}),
       "         (1 - 2 I) x\n", "         (1 - 2*I)*x\n"},
  };
  for (const TypesetCase &c : cases) ExpectTypeset(c);
}

TEST_F(SumLayoutTest, TypesetSeries) {
  DAG x = Parsed("x"), order = Parsed("O(1)");
  const TypesetCase cases[] = {
      {"exp", Series(x, {{Int(1), 0}, {Int(1), 1}, {Parsed("1/2"), 2}, {order, 3}}),
       "                 2      3\n    1 + x + 1/2 x  + O(x )\n", "   1 + x + 1/2 x^2 + O(x^3)\n"},
      // the order term of exponent 1 shows no exponent
      {"signs", Series(x, {{Int(-1), 0}, {Parsed("-a"), 1}, {Parsed("-1/2"), 2}, {order, 1}}),
       "                   2\n   -1 - a x - 1/2 x  + O(x)\n", "  -1 - a x - 1/2 x^2 + O(x)\n"},
      {"order of exponent 0", Series(x, {{Parsed("a"), 0}, {order, 0}}), "           a + O(1)\n",
       "           a + O(1)\n"},
      // a sum variable of exponent 1 under a numeric coefficient is wrapped,
      // in the order term not
      {"shifted", Series(Parsed("x-1"), {{Int(3), 1}, {order, 1}}), "     3 (x - 1) + O(x - 1)\n",
       "     3 (x - 1) + O(x - 1)\n"},
      {"shifted unit", Series(Parsed("x-1"), {{Int(1), 1}, {Parsed("a"), 2}}),
       "                        2\n     (x - 1) + a (x - 1)\n", "    (x - 1) + a (x - 1)^2\n"},
      {"negative exponent", Series(x, {{Int(1), -1}, {Int(2), 0}}), "            -1\n           x   + 2\n",
       "           x^-1 + 2\n"},
      // an order term that is not last is an ordinary coefficient
      {"order not last", Series(x, {{order, 1}, {Int(2), 2}}), "                    2\n        O(1) x + 2 x\n",
       "        O(1) x + 2 x^2\n"},
  };
  for (const TypesetCase &c : cases) ExpectTypeset(c);
}

TEST_F(SumLayoutTest, TypesetModularPolynomialsInAscendingDegree) {
  DAG x = Parsed("x");
  const TypesetCase cases[] = {
      {"2+3x+x^2", ModPoly(x, 5, {2, 3, 1}), "                    2\n         2 + 3 x + x\n",
       "        2 + 3 x + x^2\n"},
      {"gaps", ModPoly(x, 7, {0, 0, 4, 0, 1}), "             2    4\n          4 x  + x\n",
       "         4 x^2 + x^4\n"},
      {"no coefficients", ModPoly(x, 7, {}), "              0\n", "              0\n"},
      {"zero coefficients", ModPoly(x, 7, {0, 0}), "              0\n", "              0\n"},
      {"units", ModPoly(x, 7, {1, 1}), "            1 + x\n", "            1 + x\n"},
  };
  for (const TypesetCase &c : cases) ExpectTypeset(c);
}

TEST_F(SumLayoutTest, TypesetModularPolynomialsOfTwoVariablesAndLargePrimes) {
  DAG x = Parsed("x"), y = Parsed("y");
  DAG large = Parsed("10000000000000000051");
  DAG bivariate = Node(ZPPOLY, {Node(EXPSEQ, {x, y}), Int(5), ModPoly(y, 5, {2, 1}), ModPoly(y, 5, {}),
                                ModPoly(y, 5, {3})});
  const TypesetCase cases[] = {
      // the zero polynomial in y is left out; the others are parenthesised
      // coefficients of the powers of x
      {"bivariate", bivariate, "                      2\n       (2 + y) + (3) x\n",
       "      (2 + y) + (3) x^2\n"},
      // coefficients over a modulus beyond a machine word are integer DAGs
      {"large prime", Node(ZPPOLY, {x, large, Int(2), Int(0), Int(1)}), "                 2\n            2 + x\n",
       "           2 + x^2\n"},
      // one given negative keeps its minus
      {"negative", Node(ZPPOLY, {x, large, Int(-3), Int(-1)}), "            -3 - x\n", "            -3 - x\n"},
  };
  for (const TypesetCase &c : cases) ExpectTypeset(c);
}

}  // namespace
