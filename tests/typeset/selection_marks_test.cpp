// Selections made from two cursor marks on real edit-mode layouts: which node
// and operand range the marks enclose, and the rectangle shown for it.
#include "typeset_test_support.h"

#include <cstring>
#include <vector>

using typeset_test::Parsed;

namespace {

// Where a text leaf lies, relative to the root box.
struct LeafAt {
  const Box *box = nullptr;
  int32_t x = 0, y = 0;
};

bool FindLeaf(const Box *box, int32_t x, int32_t y, const char *text, int *skip, LeafAt *out) {
  if (box == nullptr) return false;
  if (isTextLeafKind(box->kind) || box->kind == BOX_TEXT) {
    if (box->text == nullptr || strcmp(box->text, text) != 0 || (*skip)-- > 0) return false;
    *out = LeafAt{box, x, y};
    return true;
  }
  if (!isCompositeKind(box->kind)) return false;
  for (int32_t i = 0; i < box->childCount; i++) {
    const BoxSlot &c = box->children[i];
    if (FindLeaf(c.box, x + c.dx, y + c.dy, text, skip, out)) return true;
  }
  return false;
}

class SelectionFromMarksTest : public ::testing::Test {
 protected:
  void SetUp() override { fi = newFmtInfo(nullptr); }
  void TearDown() override {
    deleteFmtInfo(fi);
    XPPCharDevice.releaseGlyphCache(nullptr);
  }
  // Lays out and breaks expr; the caller keeps expr on its stack.
  void Layout(DAG expr, bool editMode = true) {
    fi->editMode = editMode ? 1 : 0;
    ASSERT_EQ(FormatDAG(fi, expr, nullptr), kXppOk);
    ASSERT_EQ(LineBreak(fi), kXppOk);
    ASSERT_EQ(fi->lineTable->lineCount, 1);
  }
  LeafAt Leaf(const char *text, int nth = 0) {
    LeafAt at;
    EXPECT_TRUE(FindLeaf(fi->lineTable->rootSlot->box, 0, 0, text, &nth, &at)) << text;
    return at;
  }
  // A click on character ch of the leaf spelled text, on output line 0.
  XPPMark *Click(const char *text, int32_t ch, int nth = 0, XPPMark *prev = nullptr) {
    LeafAt at = Leaf(text, nth);
    const OutputLine *l = fi->lineTable->lines[0];
    int32_t m = l->level * fi->indentAmount;
    XPPMark *mark = setXPPMark(fi, prev, 0, at.x + ch - l->left - l->rootX + m, at.y - l->top, 0);
    EXPECT_NE(mark, nullptr);
    return mark;
  }
  int32_t RootWidth() { return fi->lineTable->rootSlot->box->width; }
  FmtInfo *fi = nullptr;
};

struct End {
  const char *leaf;
  int32_t ch;
  int nth;
};

struct MarksCase {
  const char *expr;
  End a, b;
  std::vector<int64_t> path;
  int64_t start, end;  // end -1: the root's operand count
  int64_t isRange;
  int32_t x, width;    // the rectangle's columns; width -1: the root box
  const char *why;
};

TEST_F(SelectionFromMarksTest, TwoMarksSelectTheOperandsTheyEnclose) {
  const MarksCase cases[] = {
      {"x+yy", {"yy", 0, 0}, {"yy", 0, 0}, {}, 3, 3, 0, 4, 2, "two marks at one caret: no range"},
      {"x+yy", {"yy", 0, 0}, {"yy", 1, 0}, {}, 3, 3, 1, 4, 2, "a drag inside a term selects the term"},
      {"a+b+c", {"a", 0, 0}, {"c", 0, 0}, {}, 1, 5, 1, 0, 9, "terms of a sum by their slots' order"},
      {"a+b+c", {"c", 0, 0}, {"b", 0, 0}, {}, 3, 5, 1, 4, 5, "a drag to the left"},
      {"a*b+sin(c)", {"a", 0, 0}, {"b", 0, 0}, {}, 1, 2, 1, 0, 3, "a whole product is its term in the sum"},
      {"(a*b)^n", {"a", 0, 0}, {"b", 0, 0}, {}, 1, 1, 1, 0, 5, "a delimited parent: the product itself"},
      {"f(a*b)", {"a", 0, 0}, {"b", 0, 0}, {2}, 1, 1, 1, 2, 3, "the product is an argument"},
      {"a/b+c", {"a", 0, 0}, {"b", 0, 0}, {}, 1, 2, 1, 0, 3, "numerator to denominator: the quotient"},
      {"a/b", {"b", 0, 0}, {"a", 0, 0}, {}, 1, -1, 1, 0, -1, "the quotient is the whole expression"},
      {"xx*yy", {"xx", 0, 0}, {"xx", 1, 0}, {}, 1, 2, 1, 0, 2, "a factor takes its exponent word"},
      {"xx^2*yy", {"xx", 0, 0}, {"xx", 1, 0}, {}, 1, 2, 1, 0, 3, "the base x of x^2 keeps its exponent"},
      {"xx^2", {"xx", 0, 0}, {"xx", 1, 0}, {}, 1, 2, 1, 0, 3, "x^2 alone: the whole expression"},
      {"xx^n", {"xx", 0, 0}, {"xx", 1, 0}, {}, 1, 1, 1, 0, 2, "a POWER's base alone"},
      {"aa/bb", {"bb", 0, 0}, {"bb", 1, 0}, {}, 3, 3, 1, 1, 2, "a denominator keeps no exponent word"},
      {"-a*b+sin(c)", {"a", 0, 0}, {"b", 0, 0}, {}, 1, 2, 1, 0, 4, "a term with coefficient -1 takes it in"},
      {"[a, 2/3]", {"2", 0, 0}, {"3", 0, 0}, {1}, 2, 2, 1, 4, 3, "a drag inside an atomic box"},
      {"f(x,y,z)", {"x", 0, 0}, {"y", 0, 0}, {2}, 1, 2, 1, 2, 4, "arguments of a call"},
      {"TABLE([x = 1, y = 2])", {"x", 0, 0}, {"y", 0, 0}, {2, 1, 1}, 1, 2, 1, 7, 12,
       "elements of a table: the range is in the node the slots' lists lead to"},
      {"x^2+2*x+1", {"2", 0, 1}, {"x", 0, 1}, {}, 1, -1, 1, 0, -1, "a polynomial is selected whole"},
      {"f(x^2+2*x+1)", {"x", 0, 0}, {"x", 0, 0}, {2}, 1, 1, 0, 2, 12, "and so inside a call"},
      {"int(a*b, x)", {"a", 0, 0}, {"b", 0, 0}, {2}, 1, 1, 1, -99, 0, "below an operator call: the operand"},
      {"2*a+b", {"2", 0, 0}, {"a", 0, 0}, {}, 1, 2, 1, 0, 3, "from a coefficient, the first child of a sum"},
      {"(a+b)*c", {"a", -1, 0}, {"b", 0, 0}, {}, 1, 2, 1, 0, 7,
       "a mark on a parenthesis: the parenthesized factor with its exponent"},
  };
  for (const MarksCase &c : cases) {
    SCOPED_TRACE(std::string(c.expr) + ": " + c.why);
    DAG x = Parsed(c.expr);
    Layout(x);
    XPPMark *a = Click(c.a.leaf, c.a.ch, c.a.nth);
    XPPMark *b = Click(c.b.leaf, c.b.ch, c.b.nth);
    dagSel *sel = dagSelNew();
    dagPathPush(sel->path, 9);  // whatever the record held is replaced
    fi->selectionX = fi->selectionWidth = -7;
    setXPPSelection(fi, a, b, sel);
    std::vector<int64_t> path(sel->path->entries, sel->path->entries + sel->path->count);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(sel->start, c.start);
    EXPECT_EQ(sel->end, c.end >= 0 ? c.end : int64_t(DagLength(x)) - 1);
    EXPECT_EQ(sel->isRange, c.isRange);
    if (c.x != -99) {
      EXPECT_EQ(fi->selectionX, c.x);
      EXPECT_EQ(fi->selectionWidth, c.width >= 0 ? c.width : RootWidth());
      EXPECT_EQ(fi->selectionShown, c.isRange);
    }
    // The rectangle is the one the selection itself shows.
    int32_t sx = fi->selectionX, sw = fi->selectionWidth, sy = fi->selectionY, sh = fi->selectionHeight;
    EXPECT_EQ(dagSelSetVisualSelection(fi, sel), 1);
    EXPECT_EQ(fi->selectionX, sx);
    EXPECT_EQ(fi->selectionWidth, sw);
    EXPECT_EQ(fi->selectionY, sy);
    EXPECT_EQ(fi->selectionHeight, sh);
    dagSelDelete(sel);
    deleteXPPMark(fi, a);
    deleteXPPMark(fi, b);
    EXPECT_TRUE(IsNode(x));
  }
}

// Without a selection record two marks only set the rectangle.
TEST_F(SelectionFromMarksTest, TwoMarksAloneSetTheRectangle) {
  struct Case {
    const char *expr;
    End a, b;
    int32_t x, width;  // width -1: the root box
    const char *why;
  };
  const Case cases[] = {
      {"[a, 2/3]", {"2", 0, 0}, {"2", 0, 0}, 4, 3, "the walk stops at an atomic box"},
      {"Float(infinity)", {"Float", 0, 0}, {"infinity", 0, 0}, 0, -1, "an atomic call is shown whole"},
      {"TABLE([x = 1, y = 2])", {"x", 0, 0}, {"y", 0, 0}, 0, -1, "a table form is shown whole"},
      {"int(a*b, x)", {"a", 0, 0}, {"x", 0, 0}, 4, 6, "an operator call spans the two slots"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.expr) + ": " + c.why);
    DAG x = Parsed(c.expr);
    Layout(x);
    XPPMark *a = Click(c.a.leaf, c.a.ch, c.a.nth);
    XPPMark *b = Click(c.b.leaf, c.b.ch, c.b.nth);
    setXPPSelection(fi, a, b, nullptr);
    EXPECT_EQ(fi->selectionX, c.x);
    EXPECT_EQ(fi->selectionWidth, c.width >= 0 ? c.width : RootWidth());
    EXPECT_EQ(fi->selectionShown, 1);
    deleteXPPMark(fi, a);
    deleteXPPMark(fi, b);
    EXPECT_TRUE(IsNode(x));
  }
}

TEST_F(SelectionFromMarksTest, ARecordWithoutAPathIsGivenOne) {
  DAG x = Parsed("f(x,y,z)");
  Layout(x);
  XPPMark *a = Click("x", 0), *b = Click("y", 0);
  dagSel sel{nullptr, 0, 0, -1};
  setXPPSelection(fi, a, b, &sel);
  ASSERT_NE(sel.path, nullptr);
  ASSERT_EQ(sel.path->count, 1);
  EXPECT_EQ(sel.path->entries[0], 2);
  EXPECT_EQ(sel.start, 1);
  EXPECT_EQ(sel.end, 2);
  dagPathDelete(sel.path);
  deleteXPPMark(fi, a);
  deleteXPPMark(fi, b);
  EXPECT_TRUE(IsNode(x));
}

TEST_F(SelectionFromMarksTest, ACallInsideATypesettingCallChangesNothing) {
  DAG x = Parsed("a+b+c");
  Layout(x);
  XPPMark *a = Click("a", 0), *b = Click("c", 0);
  dagSel *sel = dagSelNew();
  sel->start = 7, sel->end = 8;
  setXPPSelection(nullptr, a, b, sel);
  {
    TypesetLock lock;  // as a writeChar callback would call it
    setXPPSelection(fi, a, b, sel);
  }
  EXPECT_EQ(sel->start, 7);
  EXPECT_EQ(sel->end, 8);
  EXPECT_EQ(fi->selectionShown, 0);
  dagSelDelete(sel);
  deleteXPPMark(fi, a);
  deleteXPPMark(fi, b);
  EXPECT_TRUE(IsNode(x));
}

TEST_F(SelectionFromMarksTest, ADenominatorLeftOfItsNumeratorGrowsAtTheOperandEnd) {
  // a over b c: b starts left of a, yet a is operand 1; the range is 1 .. 3
  // (a, its exponent, b), shown from b's left edge to a's right edge.
  DAG x = Parsed("a/(b*c)");
  Layout(x);
  LeafAt a = Leaf("a"), b = Leaf("b");
  ASSERT_LT(b.x, a.x);
  XPPMark *ma = Click("a", 0), *mb = Click("b", 0);
  dagSel *sel = dagSelNew();
  setXPPSelection(fi, ma, mb, sel);
  EXPECT_EQ(sel->path->count, 0);
  EXPECT_EQ(sel->start, 1);
  EXPECT_EQ(sel->end, 3);
  EXPECT_EQ(fi->selectionX, b.x);
  EXPECT_EQ(fi->selectionWidth, a.x + 1 - b.x);
  dagSelDelete(sel);
  deleteXPPMark(fi, ma);
  deleteXPPMark(fi, mb);
  EXPECT_TRUE(IsNode(x));
}

TEST_F(SelectionFromMarksTest, WithoutOperandListsTheWholeExpressionIsSelected) {
  DAG x = Parsed("a*b+c");
  Layout(x, false);
  // Even two marks at one caret make a range.
  for (const char *second : {"a", "b"}) {
    XPPMark *a = Click("a", 0), *b = Click(second, 0);
    dagSel *sel = dagSelNew();
    setXPPSelection(fi, a, b, sel);
    EXPECT_EQ(sel->path->count, 0);
    EXPECT_EQ(sel->start, 1);
    EXPECT_EQ(sel->end, int64_t(DagLength(x)) - 1);
    EXPECT_EQ(sel->isRange, 1);
    EXPECT_EQ(fi->selectionX, 0);
    EXPECT_EQ(fi->selectionWidth, RootWidth());
    EXPECT_EQ(fi->selectionShown, 1);
    dagSelDelete(sel);
    deleteXPPMark(fi, a);
    deleteXPPMark(fi, b);
  }
  EXPECT_TRUE(IsNode(x));
}

TEST_F(SelectionFromMarksTest, AHeadLinkedAfterAnotherChainIsTheTopOfItsWalk) {
  // The marks' chains hang after a third chain's leaf: growing to the whole
  // product must stop at the heads, not climb into that chain.
  DAG x = Parsed("a*b");
  Layout(x);
  XPPMark *other = Click("b", 0);
  XPPMark *leaf = other;
  while (leaf->next != nullptr) leaf = leaf->next;
  XPPMark *a = Click("a", 0, 0, leaf);
  XPPMark *b = Click("b", 0);
  dagSel *sel = dagSelNew();
  setXPPSelection(fi, a, b, sel);
  EXPECT_EQ(sel->path->count, 0);
  EXPECT_EQ(sel->start, 1);
  EXPECT_EQ(sel->end, 4);
  dagSelDelete(sel);
  deleteXPPMark(fi, other);  // and a's chain after it
  deleteXPPMark(fi, b);
  EXPECT_TRUE(IsNode(x));
}

TEST_F(SelectionFromMarksTest, ASelectionOutlivesItsLayout) {
  DAG x = Parsed("a+b+c");
  Layout(x);
  XPPMark *a = Click("b", 0), *b = Click("c", 0);
  dagSel *sel = dagSelNew();
  setXPPSelection(fi, a, b, sel);
  deleteXPPMark(fi, a);
  deleteXPPMark(fi, b);
  int32_t sx = fi->selectionX, sw = fi->selectionWidth;
  clearXPPSelection(fi);
  Layout(x);
  ASSERT_EQ(dagSelSetVisualSelection(fi, sel), 1);
  EXPECT_EQ(fi->selectionX, sx);
  EXPECT_EQ(fi->selectionWidth, sw);
  EXPECT_EQ(fi->selectionShown, 1);
  dagSelDelete(sel);
  EXPECT_TRUE(IsNode(x));
}

}  // namespace
