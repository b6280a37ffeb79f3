// Marks, moves, carets and visual selections on box trees built by hand and
// broken into lines.
#include "hand_boxes.h"
#include "typeset_test_support.h"

namespace {

using typeset_test::C;
using typeset_test::G;
using typeset_test::HandBoxes;

struct ChainLevel {
  int32_t index, xOffset;
  uint8_t isLeaf;
};

void ExpectChain(const XPPMark *mark, std::initializer_list<ChainLevel> want) {
  const XPPMark *m = mark;
  int level = 0;
  for (const ChainLevel &w : want) {
    ASSERT_NE(m, nullptr) << "level " << level;
    EXPECT_EQ(m->index, w.index) << "level " << level;
    EXPECT_EQ(m->xOffset, w.xOffset) << "level " << level;
    EXPECT_EQ(m->isLeaf, w.isLeaf) << "level " << level;
    if (m->next != nullptr) EXPECT_EQ(m->next->prev, m);
    m = m->next;
    level++;
  }
  EXPECT_EQ(m, nullptr);
}

// ab + cd in a row: children ab (0..2) and cd (5..7), glyph " + " (2..5).
Box *PlusRow(HandBoxes &h) {
  return h.Row(BOX_ROW, {C(h.Leaf("ab")), G(h.Glyph(GLYPH_PLUS)), C(h.Leaf("cd"))});
}

TEST(Marks, APointBecomesAChainDownToALeaf) {
  struct Case {
    int32_t x;
    std::initializer_list<ChainLevel> chain;
  };
  const Case cases[] = {
      {0, {{0, 1, 0}, {1, 1, 1}}},   // on the cell of "a": the caret goes after it
      {1, {{0, 1, 0}, {2, 2, 1}}},
      {2, {{0, 0, 0}, {0, 0, 1}}},   // left half of the glyph: before it
      {3, {{0, 0, 0}, {1, 3, 1}}},   // its middle: after it
      {6, {{1, 1, 0}, {2, 2, 1}}},
      {40, {{1, 1, 0}, {2, 2, 1}}},  // far right: the nearest slot, the point clamped into it
  };
  HandBoxes h(79);
  h.SetRoot(PlusRow(h));
  ASSERT_EQ(h.Break(), 0);
  // One centred line; the front end draws it from the line's level indent.
  for (const Case &c : cases) {
    XPPMark *mark = setXPPMark(h.fi(), nullptr, 0, c.x, 0, 0);
    SCOPED_TRACE(c.x);
    ExpectChain(mark, c.chain);
    deleteXPPMark(h.fi(), mark);
  }
  EXPECT_EQ(setXPPMark(h.fi(), nullptr, 1, 0, 0, 0), nullptr);  // no such line
}

TEST(Marks, ACompositeWithNothingToMarkIsTheLeafOfTheChain) {
  HandBoxes h(79);
  Box *empty = h.Row(BOX_ROW, {C(nullptr)});
  h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf("abc")), C(empty)}));
  empty->width = 2;  // room the layout kept, with nothing in it
  h.Root()->box->width = 5;
  h.Root()->box->children[1].dx = 3;
  ASSERT_EQ(h.Break(), 0);
  XPPMark *mark = setXPPMark(h.fi(), nullptr, 0, 4, 0, 0);
  ExpectChain(mark, {{1, 1, 0}, {0, 0, 1}});
  int32_t x = -1, y = -1;
  resolveXPPMark(h.fi(), mark, 0, &x, &y, nullptr, nullptr);
  EXPECT_EQ(x, 3);  // the left edge of the empty box
  deleteXPPMark(h.fi(), mark);
}

TEST(Marks, TheLineEndCaretIsAvoidedWhenAChildIsNear) {
  HandBoxes h(79);
  Box *caret = h.Glyph(GLYPH_BROKEN_CARET);
  h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf("xy")), G(caret)}));
  ASSERT_EQ(h.Break(), 0);
  XPPMark *plain = setXPPMark(h.fi(), nullptr, 0, 2, 0, 0);
  XPPMark *avoiding = setXPPMark(h.fi(), nullptr, 0, 2, 0, 1);
  ExpectChain(plain, {{0, 0, 0}, {1, 1, 1}});
  ExpectChain(avoiding, {{0, 1, 0}, {2, 2, 1}});
  deleteXPPMark(h.fi(), plain);
  deleteXPPMark(h.fi(), avoiding);
}

TEST(Marks, AChainLinksAfterTheMarkGiven) {
  HandBoxes h(79);
  h.SetRoot(PlusRow(h));
  ASSERT_EQ(h.Break(), 0);
  XPPMark *first = setXPPMark(h.fi(), nullptr, 0, 0, 0, 0);
  XPPMark *leaf = first->next;
  XPPMark *second = setXPPMark(h.fi(), leaf, 0, 6, 0, 0);
  EXPECT_EQ(leaf->next, second);
  EXPECT_EQ(second->prev, leaf);
  deleteXPPMark(h.fi(), first);  // frees both chains along next
}

TEST(Marks, AClickLeftOfTheIndentCountsAsAClickAtTheIndent) {
  HandBoxes h(79);
  h.fi()->compactdisplay = 0;
  Box *body = h.Row(STATSEQ, {C(h.Leaf("aa")), G(h.Glyph(GLYPH_SEMICOLON)), C(h.Leaf("bb"))});
  h.SetRoot(body);
  ASSERT_EQ(h.Break(), 0);
  ASSERT_EQ(h.Count(), 2);
  const OutputLine &second = h.Line(1);
  ASSERT_EQ(second.level, 0);
  // Statements after the first are one level deeper only for continuation
  // lines; give the line a level to test the indent rule itself.
  h.table()->lines[1]->level = 1;
  XPPMark *atIndent = setXPPMark(h.fi(), nullptr, 1, 4, 0, 0);
  XPPMark *leftOfIt = setXPPMark(h.fi(), nullptr, 1, 0, 0, 0);
  ExpectChain(atIndent, {{1, 1, 0}, {1, 1, 1}});
  ExpectChain(leftOfIt, {{1, 1, 0}, {1, 1, 1}});
  int32_t x = -1, y = -1, w = -1, hh = -1;
  EXPECT_EQ(resolveXPPMark(h.fi(), atIndent, 1, &x, &y, &w, &hh), 1);
  // The caret after the first "b", drawn from the line's indent 4.
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(hh, 1);
  deleteXPPMark(h.fi(), atIndent);
  deleteXPPMark(h.fi(), leftOfIt);
}

TEST(Marks, MovesGoToTheNeighbouringOperandAndStopAtTheEnds) {
  HandBoxes h(79);
  h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf("a")), G(h.Glyph(GLYPH_PLUS)), C(h.Leaf("b")), G(h.Glyph(GLYPH_PLUS)),
                            C(h.Leaf("c"))}));
  ASSERT_EQ(h.Break(), 0);
  XPPMark *onC = setXPPMark(h.fi(), nullptr, 0, 8, 0, 0);
  ExpectChain(onC, {{2, 1, 0}, {1, 1, 1}});
  EXPECT_EQ(moveXPPMark(h.fi(), onC, 1), nullptr);
  EXPECT_EQ(moveXPPMark(h.fi(), onC, 2), nullptr);
  ExpectChain(onC, {{2, 1, 0}, {1, 1, 1}});  // left as it was
  XPPMark *onB = moveXPPMark(h.fi(), onC, 0);
  ExpectChain(onB, {{1, 1, 0}, {0, 0, 1}});
  XPPMark *onA = moveXPPMark(h.fi(), onB, 0);
  ExpectChain(onA, {{0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ(moveXPPMark(h.fi(), onA, 0), nullptr);
  XPPMark *back = moveXPPMark(h.fi(), onA, 1);
  ExpectChain(back, {{1, 1, 0}, {0, 0, 1}});
  for (XPPMark *m : {onC, onB, onA, back}) deleteXPPMark(h.fi(), m);
  deleteXPPMark(h.fi(), nullptr);
}

TEST(Marks, AMoveEndsOnATextRunAsOnAnyTextLeaf) {
  HandBoxes h(79);
  h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf("a")), G(h.Glyph(GLYPH_PLUS)), C(h.Leaf("lim", BOX_TEXT))}));
  ASSERT_EQ(h.Break(), 0);
  XPPMark *onA = setXPPMark(h.fi(), nullptr, 0, 0, 0, 0);
  XPPMark *onRun = moveXPPMark(h.fi(), onA, 1);
  ExpectChain(onRun, {{1, 1, 0}, {0, 0, 1}});
  XPPMark *back = moveXPPMark(h.fi(), onRun, 0);
  ExpectChain(back, {{0, 1, 0}, {0, 0, 1}});
  for (XPPMark *m : {onA, onRun, back}) deleteXPPMark(h.fi(), m);
}

TEST(Marks, AMoveEndingOnAGlyphFails) {
  HandBoxes h(79);
  struct Case {
    const char *what;
    Box *right;
  };
  const Case cases[] = {
      {"a composite whose only child is a glyph", h.Row(BOX_ROW, {C(h.Glyph(GLYPH_STAR))})},
      {"a composite with glyphs only", h.Row(BOX_ROW, {G(h.Glyph(GLYPH_STAR))})},
  };
  for (const Case &c : cases) {
    h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf("a")), C(c.right)}));
    ASSERT_EQ(h.Break(), 0);
    XPPMark *onA = setXPPMark(h.fi(), nullptr, 0, 0, 0, 0);
    EXPECT_EQ(moveXPPMark(h.fi(), onA, 1), nullptr) << c.what;
    deleteXPPMark(h.fi(), onA);
  }
}

TEST(Marks, TheLineOfAPointIncludesBothEnds) {
  HandBoxes h(20);
  h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf("aaaaaaaaaa")), C(h.Leaf("bbbbbbbb"))}));
  ASSERT_EQ(h.Break(), 0);
  ASSERT_EQ(h.Count(), 2);
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {10, 0}, {11, 1}, {18, 1}, {19, -1}, {-1, -1}};
  for (const auto &c : cases) EXPECT_EQ(getXPPLineNumberOfPoint(h.fi(), c.first), c.second) << c.first;
}

struct Rect {
  int32_t x, y, w, h;
};

Rect Selection(FmtInfo *fi) { return {fi->selectionX, fi->selectionY, fi->selectionWidth, fi->selectionHeight}; }

void ExpectRect(FmtInfo *fi, Rect want) {
  Rect got = Selection(fi);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.w, want.w);
  EXPECT_EQ(got.h, want.h);
  EXPECT_EQ(fi->selectionShown, 1);
}

TEST(Selections, TwoMarksInOneLeafSelectThatLeafsBox) {
  HandBoxes h(79);
  DAG a = typeset_test::Parsed("aaa");
  h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf("x")), G(h.Glyph(GLYPH_PLUS)), C(h.Leaf("aaa", NAME, a))}));
  ASSERT_EQ(h.Break(), 0);
  XPPMark *m1 = setXPPMark(h.fi(), nullptr, 0, 4, 0, 0);
  XPPMark *m2 = setXPPMark(h.fi(), nullptr, 0, 6, 0, 0);
  setXPPSelection(h.fi(), m1, m2, nullptr);
  ExpectRect(h.fi(), {4, 0, 3, 1});
  clearXPPSelection(h.fi());
  EXPECT_EQ(h.fi()->selectionShown, 0);
  deleteXPPMark(h.fi(), m1);
  deleteXPPMark(h.fi(), m2);
}

// a + b + c as the sum layout lays it out, two rows high.
Box *TallSum(HandBoxes &h, DAG dag) {
  Box *sum = h.Row(SUM, {G(nullptr), C(nullptr), C(h.Leaf("a")), G(h.Glyph(GLYPH_PLUS)), C(nullptr),
                         C(h.Leaf("b")), G(h.Glyph(GLYPH_PLUS)), C(nullptr), C(h.Leaf("c"))},
                   0, dag);
  sum->height = 2;
  return sum;
}

TEST(Selections, MarksInTwoTermsOfASumSpanThoseTermsAtTheSumsHeight) {
  HandBoxes h(79);
  h.SetRoot(TallSum(h, typeset_test::Parsed("a+b+c")));
  ASSERT_EQ(h.Break(), 0);
  struct Case {
    int32_t x1, x2;
    Rect want;
  };
  const Case cases[] = {
      {0, 4, {0, 0, 5, 2}},  // a .. b
      {8, 4, {4, 0, 5, 2}},  // c .. b: ordered by position
      {4, 4, {4, 0, 1, 2}},  // one term of a sum: that term's slot, not the leaf alone
  };
  for (const Case &c : cases) {
    XPPMark *m1 = setXPPMark(h.fi(), nullptr, 0, c.x1, 0, 0);
    XPPMark *m2 = setXPPMark(h.fi(), nullptr, 0, c.x2, 0, 0);
    setXPPSelection(h.fi(), m1, m2, nullptr);
    SCOPED_TRACE(c.x1);
    ExpectRect(h.fi(), c.want);
    deleteXPPMark(h.fi(), m1);
    deleteXPPMark(h.fi(), m2);
  }
}

TEST(Selections, AMissingMarkSelectsTheWholeExpression) {
  HandBoxes h(79);
  DAG sum = typeset_test::Parsed("a+b+c");
  h.SetRoot(TallSum(h, sum));
  ASSERT_EQ(h.Break(), 0);
  XPPMark *m1 = setXPPMark(h.fi(), nullptr, 0, 0, 0, 0);
  dagSel sel{nullptr, 0, 0, -1};
  setXPPSelection(h.fi(), m1, nullptr, &sel);
  ExpectRect(h.fi(), {0, 0, 9, 2});
  EXPECT_EQ(sel.isRange, 1);
  EXPECT_EQ(sel.start, 1);
  EXPECT_EQ(sel.end, int64_t(DagLength(sum)) - 1);
  setXPPSelection(h.fi(), nullptr, nullptr, nullptr);
  ExpectRect(h.fi(), {0, 0, 9, 2});
  deleteXPPMark(h.fi(), m1);
}

TEST(Selections, WrappersWithoutAnExpressionAreLeftUpwards) {
  HandBoxes h(79);
  DAG call = typeset_test::Parsed("f(u)");
  // f(u) whose argument sits in a delimited wrapper without a DAG.
  Box *wrapper = h.Row(BOX_PARENS, {G(h.Glyph(GLYPH_LPAREN)), C(h.Leaf("u")), G(h.Glyph(GLYPH_RPAREN))},
                       kStyleDelimited);
  Box *root = h.Row(FUNCTION, {C(h.Leaf("f")), C(wrapper)}, 0, call);
  h.SetRoot(root);
  ASSERT_EQ(h.Break(), 0);
  XPPMark *m1 = setXPPMark(h.fi(), nullptr, 0, 1, 0, 0);  // on "("
  XPPMark *m2 = setXPPMark(h.fi(), nullptr, 0, 3, 0, 0);  // on ")"
  setXPPSelection(h.fi(), m1, m2, nullptr);
  // From the parenthesis box (no DAG, delimited) up to the call: the span of
  // its one child slot.
  ExpectRect(h.fi(), {1, 0, 3, 1});
  deleteXPPMark(h.fi(), m1);
  deleteXPPMark(h.fi(), m2);
}

}  // namespace
