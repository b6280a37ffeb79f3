// The renderer on hand-built box trees: which boxes of a line's root are
// drawn for a visible range, where, in which order and with which inert flag.
#include "box_tree_support.h"
#include "typeset_test_support.h"

namespace {

using box_tree::BoxTreeTest;
using box_tree::Line;

class RenderTest : public BoxTreeTest {};

// a + b laid out in one row: a at 0, " + " at 1..3, b at 4.
TEST_F(RenderTest, RangesOfOneRowDrawOnlyWhatLiesWhollyInside) {
  Box *a = Text("a"), *b = Text("b");
  Box *row = Composite({{a, 0, 0}, {b, 4, 0}}, {{Glyph(GLYPH_PLUS), 1, 0}});
  struct Case {
    int32_t left, right, indent;
    const char *rows;
  } cases[] = {
      {0, 5, 0, "a + b\n"},  // whole
      {0, 5, 3, "   a + b\n"},
      {2, 5, 0, "  b\n"},  // the sign straddles the left end: neither it nor a shows
      {1, 5, 0, " + b\n"},
      {0, 4, 0, "a +\n"},  // b lies right of the range
      {0, 3, 0, "a\n"},    // so does part of the sign
      {4, 5, 2, "  b\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << ".." << c.right << " at " << c.indent);
    EXPECT_EQ(Draw(Line{row, c.left, c.right, c.indent}), c.rows);
  }
}

TEST_F(RenderTest, NestedCompositesAreClippedChildByChild) {
  // (a + b) + c with the inner sum as one child: a range from 2 cuts the
  // inner sum, which is walked, while c is whole.
  Box *inner = Composite({{Text("a"), 0, 0}, {Text("b"), 4, 0}}, {{Glyph(GLYPH_PLUS), 1, 0}});
  Box *outer = Composite({{inner, 0, 0}, {Text("c"), 8, 0}}, {{Glyph(GLYPH_PLUS), 5, 0}});
  EXPECT_EQ(Draw(Line{outer, 0, 9}), "a + b + c\n");
  EXPECT_EQ(Draw(Line{outer, 2, 9}), "  b + c\n");
  EXPECT_EQ(Draw(Line{outer, 4, 9}), "b + c\n");
  EXPECT_EQ(Draw(Line{outer, 0, 5}), "a + b\n");
}

TEST_F(RenderTest, BrokenPowerCaretShowsOnlyWhereTheLineEndsAtIt) {
  // x^ with the caret over the last cell of x, then the rest of the line.
  Box *power = Composite({{Text("x"), 0, 0}}, {{Glyph(GLYPH_BROKEN_CARET), 0, 0}});
  Box *row = Composite({{power, 0, 0}, {Text("y"), 4, 0}}, {{Glyph(GLYPH_PLUS), 1, 0}});
  EXPECT_EQ(Draw(Line{row, 0, 5}), "x + y\n");  // mid-line: invisible
  EXPECT_EQ(Draw(Line{row, 0, 1}), "x^\n");     // clipped walk, line ends after x
  EXPECT_EQ(Draw(Line{power, 0, 1}), "x^\n");   // whole walk, line ends after x
  EXPECT_EQ(Draw(Line{power, 0, 1, 4}), "    x^\n");
  // The linear caret knows no such rule.
  Box *linear = Composite({{Text("x"), 0, 0}, {Text("2"), 2, 0}}, {{Glyph(GLYPH_LINEAR_CARET), 1, 0}});
  EXPECT_EQ(Draw(Line{linear, 0, 3}), "x^2\n");
}

TEST_F(RenderTest, GlyphsComeBeforeChildrenWhenWholeAndAfterWhenClipped) {
  // A glyph under the first child's cell: whichever is drawn last shows.
  Box *box = Composite({{Text("a"), 0, 0}, {Text("b"), 1, 0}}, {{Glyph(GLYPH_LPAREN), 0, 0}});
  EXPECT_EQ(Draw(Line{box, 0, 2}), "ab\n");
  EXPECT_EQ(Draw(Line{box, 0, 1}), "(\n");
}

TEST_F(RenderTest, EmptySlotsAreSkipped) {
  Box *box = Composite({{nullptr, 0, 0}, {Text("b"), 1, 0}}, {{nullptr, 0, 0}, {Glyph(GLYPH_COMMA), 0, 0}});
  EXPECT_EQ(Draw(Line{box, 0, 2}), ",b\n");
  EXPECT_EQ(Draw(Line{box, 1, 2}), "b\n");
}

TEST_F(RenderTest, RowsFollowTheRootsOffsetFromTheLinesTop) {
  // A two-row box drawn as the second line of a stack (its top at 3).
  Box *box = Composite({{Text("a"), 0, 0}, {Text("b"), 1, 1}});
  EXPECT_EQ(Draw(Line{box, 0, 2, 0, 2, 3, 3}), "a\n b\n");
  // A line whose top lies one row below the root's top shows the root's
  // second row first.
  EXPECT_EQ(Draw(Line{box, 0, 2, 0, 1, 0, 1}), " b\n");
  // A child drawn whole inside a clipped box keeps its row.
  EXPECT_EQ(Draw(Line{box, 1, 2}), "\nb\n");
}

// A character device that also records what each drawing operation received.
struct DrawCall {
  char what;  // t text, p piece, g glyph, o overflow mark
  int32_t x, y, inert;
};
std::vector<DrawCall> Calls;
void RecordText(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  Calls.push_back({'t', x, y, inert});
  XPPCharDevice.drawTextBox(ctx, box, x, y, inert);
}
void RecordPiece(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  Calls.push_back({'p', x, y, inert});
  XPPCharDevice.drawTextPiece(ctx, box, x, y, inert);
}
void RecordGlyph(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  Calls.push_back({'g', x, y, inert});
  XPPCharDevice.drawGlyphBox(ctx, box, x, y, inert);
}
void RecordOverflow(RenderContext *, int32_t y, int32_t three, int32_t height) {
  Calls.push_back({'o', three, y, height});
}
XPPDevice RecordingDevice() {
  XPPDevice d = XPPCharDevice;
  d.drawTextBox = RecordText;
  d.drawTextPiece = RecordPiece;
  d.drawGlyphBox = RecordGlyph;
  d.drawOverflowMark = RecordOverflow;
  return d;
}
const XPPDevice Recording = RecordingDevice();

class RecordedRenderTest : public BoxTreeTest {
 protected:
  void SetUp() override {
    BoxTreeTest::SetUp();
    fi->device = &Recording;
    Calls.clear();
  }
  std::string Trace() {
    std::string s;
    for (const DrawCall &c : Calls)
      s += std::string(1, c.what) + std::to_string(c.x) + "," + std::to_string(c.y) + ":" + std::to_string(c.inert) + " ";
    return s;
  }
};

TEST_F(RecordedRenderTest, InertPassesDownFromAnyEnclosingBox) {
  // An inert call whose argument list holds a plain name, beside a plain name
  // holding an inert glyph.
  Box *inertPart = Composite({{Text("f"), 0, 0}}, {{Glyph(GLYPH_LPAREN), 1, 0}}, 20, kStyleInert);
  Box *plainPart = Composite({{Text("g"), 0, 0}}, {}, 20);
  Box *root = Composite({{inertPart, 0, 0}, {plainPart, 3, 0}}, {{Glyph(GLYPH_COMMA), 2, 0}});
  Draw(Line{root, 0, 4});
  EXPECT_EQ(Trace(), "g2,0:0 g1,0:1 t0,0:1 t3,0:0 ");
  // The same through the clipped walk.
  Calls.clear();
  Draw(Line{root, 0, 3});
  EXPECT_EQ(Trace(), "g1,0:1 t0,0:1 g2,0:0 ");
  // An inert root passes its bit to everything below it on both walks.
  Box *inertRoot = Composite({{Text("h"), 0, 0}, {Text("k"), 2, 0}}, {{Glyph(GLYPH_COMMA), 1, 0}}, 20, kStyleInert);
  Calls.clear();
  Draw(Line{inertRoot, 0, 3});
  Draw(Line{inertRoot, 0, 2});
  EXPECT_EQ(Trace(), "g1,0:1 t0,0:1 t2,0:1 t0,0:1 g1,0:1 ");
}

TEST_F(RecordedRenderTest, OverflowMarkIsCalledForAMarkedBoxPastThePageWidth) {
  fi->pageWidth = 4;
  Box *marked = Composite({{Text("abcde"), 0, 0}}, {}, 63, kStyleOverflowMark);
  Draw(Line{marked, 0, 5});
  EXPECT_EQ(Trace(), "t0,0:0 o3,0:1 ");
  // It changes nothing on the grid.
  EXPECT_EQ(Draw(Line{marked, 0, 5}), "abcde\n");
  Calls.clear();
  fi->pageWidth = 5;  // the right edge at the page width does not pass it
  Draw(Line{marked, 0, 5});
  EXPECT_EQ(Trace(), "t0,0:0 ");
  // The indent counts: the box's right edge on the page passes the width.
  Calls.clear();
  Draw(Line{marked, 0, 5, 1});
  EXPECT_EQ(Trace(), "t1,0:0 o3,0:1 ");
  // An unmarked box never calls it.
  Calls.clear();
  Draw(Line{Composite({{Text("abcdefg"), 0, 0}}), 0, 7});
  EXPECT_EQ(Trace(), "t0,0:0 ");
}

TEST_F(RecordedRenderTest, SplitTextGoesToTheDeviceAtItsUnshiftedColumn) {
  // A text with a break inside a wholly visible row: drawTextPiece gets x in
  // the root's coordinates, the device shifts it itself.
  Box *text = Text("abc", kFontText, kStyleHasBreak, 7);
  Box *row = Composite({{Text("q"), 0, 0}, {text, 1, 0}}, {}, 16);
  TextPiece piece{text, 0, 3, 0, 3};
  Line line{row, 0, 4, 2};
  line.piece = piece;
  EXPECT_EQ(Draw(line), "  qabc\n");
  EXPECT_EQ(Trace(), "t2,0:0 p1,0:0 ");
}

TEST_F(RecordedRenderTest, OnlyTheFirstPieceOfALineUsesTheLinesRecord) {
  // Two split texts on one line: the record describes the first; the second
  // is cut by the range.
  Box *first = Text("abc", kFontText, kStyleHasBreak, 7);
  Box *second = Text("defgh", kFontText, kStyleHasBreak, 7);
  Box *row = Composite({{first, 0, 0}, {second, 3, 0}}, {}, 16);
  Line line{row, 1, 6};
  line.piece = TextPiece{first, 1, 2, 1, 2};
  EXPECT_EQ(Draw(line), "bcdef\\\n");
  EXPECT_EQ(Trace(), "p0,0:0 p3,0:0 ");
}

}  // namespace

namespace {

TEST_F(RecordedRenderTest, ChildEndingAtTheRangesLeftEndIsSkipped) {
  // The text ending where the range starts is not handed to the device (it
  // would take the line's piece record).
  Box *before = Text("ab");
  Box *split = Text("cdefgh", kFontText, kStyleHasBreak, 7);
  Box *row = Composite({{before, 0, 0}, {split, 2, 0}});
  Line line{row, 2, 6};
  line.piece = TextPiece{split, 0, 4, 0, 4};
  EXPECT_EQ(Draw(line), "cdef\\\n");
  EXPECT_EQ(Trace(), "p2,0:0 ");
}

TEST_F(RenderTest, ClippedGlyphWalkStopsOnlyPastTheRightEnd) {
  // Glyphs need not come in x order: one starting at the range's right end
  // does not end the walk, one past it does.
  Box *atEnd = Composite({{Text("ab"), 0, 0}, {Text("c"), 3, 0}},
                         {{Glyph(GLYPH_RPAREN), 2, 0}, {Glyph(GLYPH_LPAREN), 0, 0}});
  EXPECT_EQ(Draw(Line{atEnd, 0, 2}), "(b\n");
  Box *pastEnd = Composite({{Text("ab"), 0, 0}, {Text("c"), 4, 0}},
                           {{Glyph(GLYPH_RPAREN), 3, 0}, {Glyph(GLYPH_LPAREN), 0, 0}});
  EXPECT_EQ(Draw(Line{pastEnd, 0, 2}), "ab\n");
}

TEST_F(RenderTest, AnEmptySlotDrawsNothing) {
  BoxSlot empty{};
  RenderContext ctx{};
  ctx.fmt = fi;
  ctx.right = 10;
  RenderUnlocked(&ctx, &empty, 0, 0);
  xpp_render(&ctx, &empty, 0, 0);
  xpp_render(&ctx, nullptr, 0, 0);
  BoxSlot full{0, 0, nullptr, Text("a")};
  xpp_render(nullptr, &full, 0, 0);
  SUCCEED();
}

}  // namespace

// A sum of many terms broken over many lines: each line is a clipped walk of
// the one sum box, which starts at the first term that reaches the line; the
// lines together still show every term once, in order.
TEST(RenderLongBoxes, EveryTermOfALongSumIsDrawnOnceInOrder) {
  std::string text, expected;
  for (int i = 1; i <= 120; i++) {
    text += (i > 1 ? " + a" : "a") + std::to_string(i);
  }
  std::string out = typeset_test::Typeset(typeset_test::Parsed(text.c_str()), 30);
  std::string joined;
  for (char c : out)
    if (c != ' ' && c != '\n') joined.push_back(c);
  for (char c : text)
    if (c != ' ') expected.push_back(c);
  EXPECT_EQ(joined, expected);
}
