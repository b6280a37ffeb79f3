// The linear text of a selection rectangle on box trees built by hand.
#include <cstdlib>

#include "hand_boxes.h"
#include "typeset_test_support.h"

namespace {

using typeset_test::C;
using typeset_test::G;
using typeset_test::HandBoxes;

std::string TextOf(HandBoxes &h, int32_t x, int32_t y, int32_t w, int32_t hh) {
  FmtInfo *fi = h.fi();
  fi->selectionX = x;
  fi->selectionY = y;
  fi->selectionWidth = w;
  fi->selectionHeight = hh;
  char *text = xpp_render_as_text(fi);
  EXPECT_NE(text, nullptr);
  std::string out = text != nullptr ? text : "";
  free(text);
  return out;
}

// 1 over 2 with its bar: numerator row 0, bar row 1, denominator row 2.
Box *HandFraction(HandBoxes &h) {
  Box *bar = allocBox(h.fi(), SHAPE_RULE, 0);
  bar->width = 1;
  bar->height = 1;
  bar->ascent = 0;
  return h.Composite(RATIONAL, {{h.Leaf("1", INTPOS), 0, 0, false}, {bar, 0, 1, true}, {h.Leaf("2", INTPOS), 0, 2, false}});
}

// A square root: the radicand x after a root sign drawn two cells wide.
Box *HandRoot(HandBoxes &h) {
  Box *sign = allocBox(h.fi(), SHAPE_RADICAL, 0);
  sign->width = 0;
  sign->extent = 2;
  sign->height = 2;
  return h.Composite(POWER, {{sign, 0, 0, true}, {h.Leaf("x"), 2, 1, false}});
}

// x squared: the base on row 1, the exponent raised to row 0.
Box *HandPower(HandBoxes &h) {
  Box *base = h.Leaf("x");
  Box *exponent = h.Leaf("2", INTPOS);
  return h.Composite(POWER, {{base, 0, 1, false}, {exponent, 1, 0, false}});
}

TEST(SelectionText, CutBoxesAreJoinedWithTheirLinearOperators) {
  struct Case {
    const char *what;
    Box *(*make)(HandBoxes &);
    int32_t x, y, w, h;
    const char *want;
  };
  const Case cases[] = {
      {"numerator and denominator", HandFraction, 0, 0, 1, 3, "1/2"},
      {"the numerator alone", HandFraction, 0, 0, 1, 1, "1"},
      {"a root with its sign", HandRoot, 0, 0, 3, 3, "x^(1/2)"},
      {"a root whose sign is cut", HandRoot, 1, 0, 2, 3, "x"},
      {"part of a sum",
       [](HandBoxes &h) {
         // a + 2b - c: the coefficient 2 and b are children side by side.
         return h.Row(SUM, {G(nullptr), C(nullptr), C(h.Leaf("a")), G(h.Glyph(GLYPH_PLUS)), C(h.Leaf("2", INTPOS)),
                            C(h.Leaf("b")), G(h.Glyph(GLYPH_MINUS)), C(nullptr), C(h.Leaf("c"))});
       },
       1, 0, 5, 1, "+2*b"},
      {"a glyph without a linear text",
       [](HandBoxes &h) { return h.Row(BOX_ROW, {C(h.Leaf("s")), G(h.Glyph(230)), C(h.Leaf("t"))}); }, 1, 0, 7, 1,
       " `?` "},
      {"keywords get blanks",
       [](HandBoxes &h) { return h.Row(BOX_ROW, {G(h.Glyph(183)), G(h.Glyph(184))}); }, 0, 0, 11, 1,
       " proc  end "},
      {"a power: base, caret, exponent", HandPower, 0, 0, 2, 2, "x^2"},
      {"the base of a power alone", HandPower, 0, 1, 1, 1, "x"},
      {"glyph texts as written, blank in front, blanks around",
       [](HandBoxes &h) {
         return h.Row(BOX_ROW, {G(h.Glyph(208)), G(h.Glyph(145)), G(h.Glyph(212)), G(h.Glyph(219)),
                                G(h.Glyph(GLYPH_ASSIGN))});
       },
       0, 0, 40, 1, "error  not  finally  module :="},
      {"outside the expression", HandFraction, 5, 5, 2, 2, ""},
      {"a zero-width rectangle inside a leaf",
       [](HandBoxes &h) { return h.Row(BOX_ROW, {C(h.Leaf("abcdef")), C(h.Leaf("g"))}); }, 2, 0, 0, 1, "abcdef"},
  };
  for (const Case &c : cases) {
    HandBoxes h(79);
    h.SetRoot(c.make(h));
    ASSERT_EQ(h.Break(), 0);
    EXPECT_EQ(TextOf(h, c.x, c.y, c.w, c.h), c.want) << c.what;
  }
}

TEST(SelectionText, ABoxWithAnExpressionInsideTheRectangleIsPrintedLinearly) {
  HandBoxes h(79);
  DAG sum = typeset_test::Parsed("x+1");
  Box *inner = h.Row(SUM, {G(nullptr), C(nullptr), C(h.Leaf("x")), G(h.Glyph(GLYPH_PLUS)), C(nullptr),
                           C(h.Leaf("1", INTPOS))},
                     0, sum);
  h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf("y")), G(h.Glyph(GLYPH_EQUALS)), C(inner)}));
  ASSERT_EQ(h.Break(), 0);
  EXPECT_EQ(TextOf(h, 0, 0, 9, 1), "y=x+1");
  EXPECT_EQ(TextOf(h, 4, 0, 5, 1), "x+1");
}

}  // namespace

namespace {

// A laid-out expression with a selection between two points of its first
// line, in edit mode or not.
struct Selected {
  int32_t x, width, height;
  std::string text;
};

Selected SelectOnFirstLine(const char *expression, int32_t x1, int32_t x2, int editMode) {
  DAG dag = typeset_test::Parsed(expression);
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  FmtInfo *fi = newFmtInfo(nullptr);
  fi->editMode = uint8_t(editMode);
  EXPECT_EQ(FormatDAG(fi, dag, &args), 0);
  EXPECT_EQ(LineBreak(fi), 0);
  XPPMark *a = setXPPMark(fi, nullptr, 0, x1, fi->lineTable->lines[0]->baseline - 1, 0);
  XPPMark *b = setXPPMark(fi, nullptr, 0, x2, fi->lineTable->lines[0]->baseline - 1, 0);
  setXPPSelection(fi, a, b, nullptr);
  char *text = xpp_render_as_text(fi);
  Selected out{fi->selectionX, fi->selectionWidth, fi->selectionHeight, text != nullptr ? text : ""};
  free(text);
  deleteXPPMark(fi, a);
  deleteXPPMark(fi, b);
  XPPCharDevice.releaseGlyphCache(fi);
  deleteFmtInfo(fi);
  return out;
}

TEST(SelectionText, MarksOnALaidOutExpressionSelectTheSameInEditModeAndOut) {
  struct Case {
    const char *expression;
    int32_t x1, x2;
    Selected want;
  };
  const Case cases[] = {
      {"a+b+c", 0, 4, {0, 5, 1, "a+b"}},
      {"a+b+c", 8, 4, {4, 5, 1, "b+c"}},
      {"a+b+c", 4, 4, {4, 1, 1, "b"}},
      {"f(x, y, z)", 2, 5, {2, 4, 1, "x,y"}},
      {"x^2+y^n", 0, 5, {0, 7, 2, "x^2+y^n"}},
  };
  for (const Case &c : cases) {
    for (int editMode = 0; editMode <= 1; editMode++) {
      Selected got = SelectOnFirstLine(c.expression, c.x1, c.x2, editMode);
      SCOPED_TRACE(std::string(c.expression) + (editMode ? " in edit mode" : ""));
      EXPECT_EQ(got.x, c.want.x);
      EXPECT_EQ(got.width, c.want.width);
      EXPECT_EQ(got.height, c.want.height);
      EXPECT_EQ(got.text, c.want.text);
    }
  }
}

}  // namespace
