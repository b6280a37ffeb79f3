// DAG paths, selections and their order, the operand lists of slots, and the
// highlighted rectangle of a selection on laid-out boxes.
#include "typeset_test_support.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using typeset_test::Parsed;

namespace {

dagSel *Sel(std::initializer_list<int64_t> path, int64_t start, int64_t end) {
  dagSel *s = dagSelNew();
  for (int64_t p : path) dagPathPush(s->path, p);
  s->start = start;
  s->end = end;
  s->isRange = 1;
  return s;
}

struct CompareCase {
  std::initializer_list<int64_t> lhsPath;
  int64_t lhsStart, lhsEnd;
  std::initializer_list<int64_t> rhsPath;
  int64_t rhsStart, rhsEnd;
  int32_t expected;
  int32_t contains;
};

TEST(DagPaths, SelectionsAreOrderedByPosition) {
  const CompareCase cases[] = {
      {{}, 2, 4, {}, 5, 6, -1, 0},
      {{}, 5, 6, {}, 2, 4, 1, 0},
      {{}, 2, 4, {}, 4, 6, -2, 0},
      {{}, 4, 6, {}, 2, 4, -2, 0},
      {{}, 2, 4, {}, 2, 4, 0, 0},
      {{3, 1}, 1, 1, {3}, 1, 2, 1, 1},
      {{3}, 1, 2, {3, 1}, 1, 1, -1, 1},
      {{}, 2, 2, {5, 1}, 1, 1, -1, 0},
      {{5, 1}, 1, 1, {}, 2, 2, 1, 0},
      {{3, 1}, 1, 1, {3, 2}, 1, 1, -1, 0},
      {{3, 4}, 1, 1, {3}, 1, 2, 1, 0},
      {{3, 0}, 1, 1, {3}, 1, 2, -1, 0},
  };
  for (const CompareCase &c : cases) {
    dagSel *a = Sel(c.lhsPath, c.lhsStart, c.lhsEnd), *b = Sel(c.rhsPath, c.rhsStart, c.rhsEnd);
    int32_t contains = 0;
    EXPECT_EQ(dagSelCompare(a, b, &contains), c.expected) << c.lhsStart << " " << c.rhsStart;
    EXPECT_EQ(contains, c.contains);
    EXPECT_EQ(dagSelCompare(a, b, nullptr), c.expected);
    dagSelDelete(a);
    dagSelDelete(b);
  }
  // A new selection against itself; a set flag is never cleared.
  dagSel *s = dagSelNew();
  int32_t contains = 1;
  EXPECT_EQ(dagSelCompare(s, s, &contains), 0);
  EXPECT_EQ(contains, 1);
  dagSelDelete(s);
}

TEST(DagPaths, PathsGrowCopyAndPop) {
  dagPath *p = dagPathNew();
  EXPECT_EQ(p->capacity, 0);
  EXPECT_EQ(p->entries, nullptr);
  for (int i = 1; i <= 16; i++) ASSERT_EQ(dagPathPush(p, i), 1);
  EXPECT_EQ(p->capacity, 16);
  dagPathPush(p, 17);
  EXPECT_EQ(p->capacity, 32);
  EXPECT_EQ(p->count, 17);
  EXPECT_EQ(dagPathGetEntry(p, 16), 17);
  dagPathSetEntry(p, 0, 9);
  EXPECT_EQ(dagPathGetEntry(p, 0), 9);
  for (int i = 0; i < 20; i++) dagPathPop(p);
  EXPECT_EQ(p->count, 0);
  dagPathDelete(p);
  dagPathDelete(nullptr);

  dagSel *empty = dagSelNew();
  empty->isRange = 1, empty->start = 3, empty->end = 4;
  dagSel *copy = dagSelCopy(empty);
  EXPECT_EQ(copy->path->entries, nullptr);
  EXPECT_EQ(copy->path->capacity, 0);
  EXPECT_EQ(copy->start, 3);
  EXPECT_EQ(copy->end, 4);
  EXPECT_EQ(copy->isRange, 1);
  dagSelPopToRange(copy);  // an empty path is left alone
  EXPECT_EQ(copy->start, 3);
  dagSelDelete(copy);
  dagSelDelete(empty);
  EXPECT_EQ(dagSelCopy(nullptr), nullptr);
  dagSelDelete(nullptr);

  dagSel *s = Sel({2, 5, 7}, 1, 1);
  dagSel *c = dagSelCopy(s);
  EXPECT_EQ(c->path->capacity, 3);
  EXPECT_EQ(dagSelCompare(s, c, nullptr), 0);
  dagSelPopToRange(c);
  EXPECT_EQ(c->path->count, 2);
  EXPECT_EQ(c->start, 7);
  EXPECT_EQ(c->end, 7);
  dagSelDelete(c);
  dagSelDelete(s);
}

TEST(DagPaths, FollowingAPath) {
  DAG x = Parsed("[a, f(b, c)]");
  dagPath *p = dagPathNew();
  for (int64_t e : {1, 2, 2, 1}) dagPathPush(p, e);  // list -> sequence -> f(b, c) -> args -> b
  EXPECT_EQ(dagPathFollow(p, x, 0), naminstall("b"));
  EXPECT_EQ(dagPathFollow(p, x, 1), DagOp(DagOp(DagOp(x, 1), 2), 2));
  EXPECT_EQ(dagPathFollow(p, x, 4), x);
  dagPathSetEntry(p, 3, 3);  // past the sequence's end
  EXPECT_EQ(dagPathFollow(p, x, 0), nullptr);
  dagPathSetEntry(p, 3, 0);  // the header is no operand
  EXPECT_EQ(dagPathFollow(p, x, 0), nullptr);
  dagPathSetEntry(p, 3, -1);
  EXPECT_EQ(dagPathFollow(p, x, 0), nullptr);
  DAG power = Parsed("x^2");  // the one-pair product (x, 2)
  dagPath *q = dagPathNew();
  dagPathPush(q, 2);
  dagPathPush(q, 1);
  EXPECT_EQ(dagPathFollow(q, power, 0), nullptr);  // 2 is an immediate integer
  dagPathDelete(q);
  // Digits and text are no operands, whatever the node's length.
  DAG big = Parsed("10^40"), name = naminstall("bbbbbbbbbbbbbbbbbbbb");
  dagPath *raw = dagPathNew();
  dagPathPush(raw, 1);
  dagPathPush(raw, 1);
  EXPECT_EQ(dagPathFollow(raw, big, 0), nullptr);
  dagPathSetEntry(raw, 0, 3);
  ASSERT_GT(DagLength(name), 3u);
  EXPECT_EQ(dagPathFollow(raw, name, 0), nullptr);
  EXPECT_EQ(dagPathFollow(raw, name, 1), nullptr);
  dagPathDelete(raw);
  EXPECT_TRUE(IsNode(big));
  dagPathDelete(p);
}

class SlotListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fi = newFmtInfo(nullptr);
    XPPCharDevice.beginFormat(fi, nullptr);
  }
  void TearDown() override {
    deleteFmtInfo(fi);
    XPPCharDevice.releaseGlyphCache(nullptr);
  }
  Box *Leaf(int32_t width, int32_t height) {
    Box *b = allocBox(fi, NAME, 0);
    b->width = width, b->height = height, b->ascent = height;
    return b;
  }
  Box *Composite(int32_t kind, int32_t n, int32_t glyphs = 0) {
    Box *b = allocBox(fi, kind, 0);
    setBoxChildren(fi, b, n, glyphs);
    return b;
  }
  void Root(Box *box) {
    fi->lineTable = static_cast<LineTable *>(allocBytes(&fi->boxArea, sizeof(LineTable)));
    fi->lineTable->rootSlot = allocSlots(fi, 1);
    fi->lineTable->rootSlot->box = box;
  }
  FmtInfo *fi = nullptr;
};

TEST_F(SlotListsTest, ListsAreRecordedOnlyInEditMode) {
  BoxSlot slot{};
  RecordSlotPath2(fi, &slot, 3, 4);
  EXPECT_EQ(slot.operandPath, nullptr);
  EXPECT_EQ(SlotPathLength(&slot), 0);
  EXPECT_EQ(SlotPathEntry(&slot, 0), -1);
  SetSlotPathEntry(&slot, 0, 5);  // nothing to overwrite
  SetSlotPathLength(&slot, 2);
  EXPECT_EQ(slot.operandPath, nullptr);
  fi->editMode = 1;
  const int64_t expected[] = {7, 8, 9, 10};
  for (int n = 1; n <= 4; n++) {
    BoxSlot s{};
    switch (n) {
      case 1: RecordSlotPath1(fi, &s, 7); break;
      case 2: RecordSlotPath2(fi, &s, 7, 8); break;
      case 3: RecordSlotPath3(fi, &s, 7, 8, 9); break;
      default: RecordSlotPath4(fi, &s, 7, 8, 9, 10); break;
    }
    ASSERT_EQ(SlotPathLength(&s), n);
    for (int i = 0; i < n; i++) EXPECT_EQ(SlotPathEntry(&s, i), expected[i]);
    EXPECT_EQ(SlotPathEntry(&s, n), -1);
    EXPECT_EQ(SlotEdgeOperand(&s, 1), expected[n - 1]);
  }
  dagPath *p = dagPathNew();
  BoxSlot none{};
  RecordSlotPathFromDagPath(fi, &none, p);
  RecordSlotPathFromDagPath(fi, &none, nullptr);
  EXPECT_EQ(none.operandPath, nullptr);
  dagPathPush(p, 4);
  dagPathPush(p, 6);
  BoxSlot copied{};
  RecordSlotPathFromDagPath(fi, &copied, p);
  dagPathDelete(p);
  ASSERT_EQ(SlotPathLength(&copied), 2);
  EXPECT_EQ(SlotPathEntry(&copied, 1), 6);
  SetSlotPathEntry(&copied, 1, 8);
  EXPECT_EQ(SlotPathLength(&copied), 2);
  EXPECT_EQ(SlotPathEntry(&copied, 0), 4);
  EXPECT_EQ(SlotPathEntry(&copied, 1), 8);
  SetSlotPathLength(&copied, 1);
  EXPECT_EQ(SlotPathLength(&copied), 1);
  EXPECT_EQ(SlotPathEntry(&copied, 0), 4);
  EXPECT_EQ(SlotPathEntry(&copied, 1), -1);
}

TEST_F(SlotListsTest, EdgeOperandsOfASlotWithoutAList) {
  fi->editMode = 1;
  Box *row = Composite(PROD, 3);
  for (int i = 0; i < 3; i++) row->children[i].box = Leaf(1, 1);
  RecordSlotPath1(fi, &row->children[0], 5);
  RecordSlotPath2(fi, &row->children[1], 1, 2);  // not a single entry: passed over
  RecordSlotPath1(fi, &row->children[2], 3);
  BoxSlot slot{0, 0, nullptr, row};
  EXPECT_EQ(SlotEdgeOperand(&slot, -1), 3);
  EXPECT_EQ(SlotEdgeOperand(&slot, 0), 3);
  EXPECT_EQ(SlotEdgeOperand(&slot, 1), 5);
  // The first child decides whether the children count at all.
  Box *other = Composite(PROD, 2);
  other->children[1].box = Leaf(1, 1);
  RecordSlotPath1(fi, &other->children[1], 4);
  BoxSlot second{0, 0, nullptr, other};
  EXPECT_EQ(SlotEdgeOperand(&second, 1), -1);
  BoxSlot leaf{0, 0, nullptr, Leaf(1, 1)};
  EXPECT_EQ(SlotEdgeOperand(&leaf, 1), -1);
  BoxSlot empty{};
  EXPECT_EQ(SlotEdgeOperand(&empty, 1), -1);
}

TEST_F(SlotListsTest, TheRectangleOfASelectionInASum) {
  // 2 a - 3 b laid out by hand in coefficient-term pairs: children 2, a, 3, b
  // (operand positions 2, 1, 4, 3) and one glyph a pair, the minus of the
  // second pair in front of its coefficient.
  fi->editMode = 1;
  Box *box = Composite(SUM, 4, 2);
  box->dag = Parsed("2*a - 3*b");
  const int64_t positions[] = {2, 1, 4, 3};
  int32_t x = 0;
  for (int i = 0; i < 4; i++) {
    if (i == 2) {
      box->glyphs[1].box = GlyphBox(fi, GLYPH_NEG, 0);
      box->glyphs[1].dx = x;
      x += 1;
    }
    box->children[i].box = Leaf(1, 1);
    box->children[i].dx = x;
    RecordSlotPath1(fi, &box->children[i], positions[i]);
    x += 1;
  }
  box->width = x, box->height = 1;
  Root(box);
  struct Case {
    int64_t start, end;
    int32_t x, width;
  };
  const Case cases[] = {
      {2, 2, 0, 1},  // the first coefficient
      {1, 2, 0, 2},  // the first term
      {4, 4, 2, 2},  // the second coefficient takes its minus sign in
      {3, 3, 4, 1},  // its factor alone does not
      {3, 4, 2, 3},
      {1, 4, 0, 5},
  };
  for (const Case &c : cases) {
    dagSel *s = Sel({}, c.start, c.end);
    ASSERT_EQ(dagSelSetVisualSelection(fi, s), 1) << c.start;
    EXPECT_EQ(fi->selectionX, c.x) << c.start << ".." << c.end;
    EXPECT_EQ(fi->selectionWidth, c.width) << c.start << ".." << c.end;
    EXPECT_EQ(fi->selectionY, 0);
    EXPECT_EQ(fi->selectionHeight, 1);
    EXPECT_EQ(fi->selectionShown, 1);
    dagSelDelete(s);
  }
  // A range reaching far past every operand shows the operands there are.
  dagSel *far = Sel({}, 3, INT64_MAX);
  ASSERT_EQ(dagSelSetVisualSelection(fi, far), 1);
  EXPECT_EQ(fi->selectionX, 2);
  EXPECT_EQ(fi->selectionWidth, 3);
  dagSelDelete(far);
  dagSel *whole = Sel({}, 1, 4);
  ASSERT_EQ(dagSelSetVisualSelection(fi, whole), 1);
  dagSelDelete(whole);
  // A position that no slot shows: the rectangle stays as it was.
  dagSel *missing = Sel({7}, 1, 1);
  EXPECT_EQ(dagSelSetVisualSelection(fi, missing), 0);
  EXPECT_EQ(fi->selectionX, 0);
  EXPECT_EQ(fi->selectionWidth, 5);
  dagSelDelete(missing);
  EXPECT_EQ(dagSelSetVisualSelection(fi, nullptr), 0);
  EXPECT_EQ(fi->selectionShown, 0);
}

TEST_F(SlotListsTest, TheRectangleOfSeveralChildrenSpansThemAll) {
  // x over y (rows 0 and 2, two cells high in the middle) with a minus sign
  // in front, as one term of a sum whose one glyph serves its pair.
  fi->editMode = 1;
  Box *box = Composite(SUM, 2, 1);
  box->dag = Parsed("a - b");
  box->glyphs[0].box = GlyphBox(fi, GLYPH_NEG, 0);
  box->glyphs[0].dx = 0;
  const int32_t dy[] = {0, 2}, height[] = {1, 3};
  for (int i = 0; i < 2; i++) {
    box->children[i].box = Leaf(1, height[i]);
    box->children[i].dx = 1 + i;
    box->children[i].dy = dy[i];
    RecordSlotPath1(fi, &box->children[i], i + 1);
  }
  box->width = 3, box->height = 5;
  Root(box);
  dagSel *s = Sel({}, 1, 2);
  s->isRange = 0;
  ASSERT_EQ(dagSelSetVisualSelection(fi, s), 1);
  EXPECT_EQ(fi->selectionY, 0);
  EXPECT_EQ(fi->selectionHeight, 5);
  EXPECT_EQ(fi->selectionX, 0);  // the minus sign taken in
  EXPECT_EQ(fi->selectionWidth, 3);
  EXPECT_EQ(fi->selectionShown, 0);
  dagSelDelete(s);
}

TEST_F(SlotListsTest, OfTwoChildrenThatMatchAlikeTheFirstIsShown) {
  fi->editMode = 1;
  Box *box = Composite(BOX_ROW, 3);
  const int32_t dx[] = {0, 5, 9}, position[] = {1, 1, 2};
  for (int i = 0; i < 3; i++) {
    box->children[i].box = Leaf(2, 1);
    box->children[i].dx = dx[i];
    RecordSlotPath1(fi, &box->children[i], position[i]);
  }
  box->width = 11, box->height = 1;
  Root(box);
  dagSel *s = Sel({}, 1, 1);
  ASSERT_EQ(dagSelSetVisualSelection(fi, s), 1);
  EXPECT_EQ(fi->selectionX, 0);
  EXPECT_EQ(fi->selectionWidth, 2);
  dagSelDelete(s);
}

TEST_F(SlotListsTest, SelectionsOnALayout) {
  DAG x = Parsed("[a, bb, ccc]");
  // Without edit mode only the whole expression can be shown.
  ASSERT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
  dagSel *whole = Sel({}, 1, 1);
  whole->isRange = 0;
  ASSERT_EQ(dagSelSetVisualSelection(fi, whole), 1);
  EXPECT_EQ(fi->selectionShown, 0);
  EXPECT_EQ(fi->selectionX, 0);
  EXPECT_EQ(fi->selectionWidth, fi->lineTable->rootSlot->box->width);
  EXPECT_EQ(fi->selectionHeight, fi->lineTable->rootSlot->box->height);
  dagSel *part = Sel({1}, 2, 3);
  EXPECT_EQ(dagSelSetVisualSelection(fi, part), 0);
  // With it, the elements bb and ccc of the list's sequence.
  fi->editMode = 1;
  ASSERT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
  ASSERT_EQ(dagSelSetVisualSelection(fi, part), 1);
  Box *list = fi->lineTable->rootSlot->box;
  BoxSlot *seq = &list->children[0];
  BoxSlot *bb = &seq->box->children[1], *ccc = &seq->box->children[2];
  EXPECT_EQ(fi->selectionX, seq->dx + bb->dx);
  EXPECT_EQ(fi->selectionWidth, ccc->dx + ccc->box->width - bb->dx);
  EXPECT_EQ(fi->selectionShown, 1);
  dagSelDelete(part);
  dagSelDelete(whole);
}

TEST_F(SlotListsTest, RectanglesOfSelectionsOnEditLayouts) {
  // Columns on the character device: "-a + b" has its minus at 0 and a at 1;
  // "-2 a + b" its 2 at 1 and a at 3; a/(b c) is stacked, a at 1 over b at 0
  // and c at 2.
  struct Case {
    const char *expr;
    int64_t start, end;
    int32_t x, width;
    const char *why;
  };
  const Case cases[] = {
      {"-a+b", 1, 1, 0, 2, "a term shown with the minus glyph takes it in"},
      {"-a+b", 3, 3, 5, 1, "a term after a plus sign"},
      {"-2*a+b", 1, 1, 3, 1, "a factor after its coefficient does not"},
      {"-2*a+b", 2, 2, 0, 2, "the coefficient does"},
      {"-2*a+b", 1, 2, 0, 4, "and so does the whole term"},
      {"a/(b*c)", 1, 3, 0, 2, "a numerator and a denominator starting left of it"},
      {"a/(b*c)", 3, 5, 0, 3, "the denominator's factors"},
  };
  fi->editMode = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.expr) + ": " + c.why);
    DAG x = Parsed(c.expr);
    ASSERT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
    dagSel *s = Sel({}, c.start, c.end);
    ASSERT_EQ(dagSelSetVisualSelection(fi, s), 1);
    EXPECT_EQ(fi->selectionX, c.x);
    EXPECT_EQ(fi->selectionWidth, c.width);
    dagSelDelete(s);
    EXPECT_TRUE(IsNode(x));
  }
}

// Every operand list a layout records leads from the node its parent box
// stands for to the DAG its child box shows, and the whole path of a slot
// shows that slot's box again.
class RecordedListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fi = newFmtInfo(nullptr);
    fi->editMode = 1;
  }
  void TearDown() override {
    deleteFmtInfo(fi);
    XPPCharDevice.releaseGlyphCache(nullptr);
  }
  static DAG Follow(DAG x, const std::vector<int64_t> &path) {
    dagPath *p = dagPathNew();
    for (int64_t e : path) dagPathPush(p, e);
    DAG node = path.empty() ? x : dagPathFollow(p, x, 0);
    dagPathDelete(p);
    return node;
  }
  // base: the node box stands for; path: the positions from base of the
  // slots passed since, which showed no DAG of their own.
  void Check(const Box *box, DAG base, const std::vector<int64_t> &path, const std::vector<int64_t> &full, int32_t x,
             int32_t y) {
    if (box == nullptr || !isCompositeKind(box->kind)) return;
    for (int32_t i = 0; i < box->childCount; i++) {
      const BoxSlot *c = &box->children[i];
      if (c->box == nullptr) continue;
      std::vector<int64_t> p = path, f = full;
      for (int64_t j = 0; j < SlotPathLength(c); j++) p.push_back(SlotPathEntry(c, j)), f.push_back(SlotPathEntry(c, j));
      SCOPED_TRACE("child " + std::to_string(i) + " of a box of kind " + std::to_string(box->kind));
      DAG shown = isGlyphKind(c->box->kind) ? nullptr : c->box->dag;
      DAG reached = SlotPathLength(c) > 0 ? Follow(base, p) : nullptr;
      // A group box of a big operator shares its call's DAG; a statement
      // sequence built to wrap a lone statement stands for that statement.
      if (SlotPathLength(c) > 0 && IsNode(shown) && shown != box->dag && !IsStackNode(shown))
        EXPECT_EQ(reached, shown);
      if (SlotPathLength(c) > 0) {
        dagSel *s = dagSelNew();
        for (size_t k = 0; k + 1 < f.size(); k++) dagPathPush(s->path, f[k]);
        s->start = s->end = f.back();
        s->isRange = 1;
        ASSERT_EQ(dagSelSetVisualSelection(fi, s), 1);
        bool whole = f.size() == 1 && fi->selectionX == 0 && fi->selectionY == 0 &&
                     fi->selectionWidth == fi->lineTable->rootSlot->box->width;
        if (!whole) {
          // A minus sign in front may widen it to the left.
          EXPECT_LE(fi->selectionX, x + c->dx);
          EXPECT_EQ(fi->selectionX + fi->selectionWidth, x + c->dx + c->box->width);
          EXPECT_EQ(fi->selectionY, y + c->dy);
          EXPECT_EQ(fi->selectionHeight, c->box->height);
        }
        dagSelDelete(s);
      }
      if (IsNode(reached))
        Check(c->box, reached, {}, f, x + c->dx, y + c->dy);
      else
        Check(c->box, base, p, f, x + c->dx, y + c->dy);
    }
  }
  FmtInfo *fi = nullptr;
};

TEST_F(RecordedListsTest, ListsLeadToTheDagsTheirBoxesShow) {
  const char *const exprs[] = {
      "a+b+c", "2*a-3*b", "-a+b", "a/(b*c)", "x^2", "x^n", "x^(-2)", "sqrt(x)", "x^(1/3)", "f(x,y,z)", "[a,b,c]",
      "{a,b}", "a<=b", "a and not b", "a..b", "int(x,x=0..1)", "sum(f(i),i=1..n)", "limit(f(x),x=0)",
      "diff(f(x),x)", "Diff(f(x),x,x)", "abs(x)", "exp(x)", "piecewise(x<0,-x,x)", "matrix([[a,b],[c,d]])",
      "TABLE([x=1,y=2])", "series(sin(x),x,4)", "a[i,j]", "x!", "binomial(n,k)", "a &+ b", "f@@3", "a mod b",
      "-2*x", "(a+b)*(c+d)", "a^(b^c)", "1.5*x", "x$3", "a*b*c/d/e", "x^(-1/2)*y",
      "proc(x) x+1 end proc", "if a then b else c end if", "f(x)^2"};
  for (const char *e : exprs) {
    SCOPED_TRACE(e);
    DAG x = Parsed(e);
    ASSERT_EQ(FormatDAG(fi, x, nullptr), kXppOk);
    const BoxSlot *root = fi->lineTable->rootSlot;
    Check(root->box, root->box->dag != nullptr ? root->box->dag : x, {}, {}, 0, 0);
    EXPECT_TRUE(IsNode(x));
  }
}

TEST(DagPaths, SelectionRecordsServeCallersUnderTheTypesettingLock) {
  // The editor's exports make, copy and compare selections inside their own
  // locked call.
  TypesetLock lock;
  ASSERT_TRUE(lock.held());
  dagSel *s = dagSelNew();
  ASSERT_NE(s, nullptr);
  dagPathPush(s->path, 4);
  s->start = 1, s->end = 2;
  dagSel *c = dagSelCopy(s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(dagPathGetEntry(c->path, 0), 4);
  EXPECT_EQ(dagSelCompare(s, c, nullptr), 0);
  dagSelDelete(c);
  dagSelDelete(s);
}

}  // namespace
