// The character device: measurements, the text grid's writing rules, every
// drawn shape, split-text pieces with their continuation backslash, the line
// output with attributes, and xppChar's own results.
#include "box_tree_support.h"
#include "typeset_test_support.h"

namespace {

using box_tree::BoxTreeTest;
using box_tree::Line;

class CharDeviceTest : public BoxTreeTest {};

TEST_F(CharDeviceTest, MetricsAnswerOneForTheirCodesOnly) {
  for (int code = -1; code <= 14; code++) {
    bool one = code == 0 || code == 1 || code == 2 || code == 3 || code == 4 || code == 6 || code == 10 || code == 11;
    EXPECT_EQ(XPPCharDevice.getFontMetric(fi, 2, 0, code), one ? 1 : 0) << code;
  }
  EXPECT_EQ(XPPCharDevice.getCharWidth(fi, 'W', 2, 0), 1);
  EXPECT_EQ(XPPCharDevice.kind, 1);
  EXPECT_EQ(XPPCharDevice.maxSizeLevel, 0);
}

TEST_F(CharDeviceTest, BeginFormatSetsTheDevicesFields) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = 40;
  args.firstIndent = 2;
  args.continuationIndent = 9;
  args.sizeLevels = 3;
  ASSERT_EQ(XPPCharDevice.beginFormat(fi, &args), 0);
  EXPECT_EQ(fi->sizeCount, 1);
  EXPECT_EQ(fi->marginUnit, 3);
  EXPECT_EQ(fi->radicalLimit, 40 - 9 - 3);
  EXPECT_EQ(fi->baseStyle, 0u);
  ASSERT_EQ(XPPCharDevice.beginFormat(fi, nullptr), 0);
  EXPECT_EQ(fi->pageWidth, 79);
  EXPECT_EQ(fi->radicalLimit, 79 - 8 - 3);
}

TEST_F(CharDeviceTest, TokenGlyphsAreCachedByKindUntilReleased) {
  Box *plus = XPPCharDevice.getGlyphBox(fi, GLYPH_PLUS, 0);
  EXPECT_EQ(plus->width, 3);
  EXPECT_EQ(plus->height, 1);
  EXPECT_EQ(plus->ascent, 1);
  EXPECT_EQ(XPPCharDevice.getGlyphBox(fi, GLYPH_PLUS, 1), plus);
  EXPECT_EQ(XPPCharDevice.getGlyphBox(fi, GLYPH_LAST, 0)->width, int32_t(strlen(" implies ")));
  // Kind 128 is the empty token: no cell, and cached like the others.
  Box *empty = XPPCharDevice.getGlyphBox(fi, BOX_GLYPH_BASE, 0);
  EXPECT_EQ(empty->width, 0);
  EXPECT_EQ(XPPCharDevice.getGlyphBox(fi, BOX_GLYPH_BASE, 0), empty);
  XPPCharDevice.releaseGlyphCache(fi);
  Box *fresh = XPPCharDevice.getGlyphBox(fi, GLYPH_PLUS, 1);
  EXPECT_EQ(fresh->width, 3);
  EXPECT_EQ(StyleLevel(fresh->style), 1);  // keeps the level of the request that made it
  // Shapes are new every time, unstretched.
  Box *a = XPPCharDevice.getGlyphBox(fi, SHAPE_LPAREN, 0), *b = XPPCharDevice.getGlyphBox(fi, SHAPE_LPAREN, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->width, 1);
  EXPECT_EQ(a->height, 0);
}

TEST_F(CharDeviceTest, StretchingSetsExtentsByKind) {
  struct Case {
    int kind;
    int32_t h, width, extent, height, ascent;
  } cases[] = {
      {SHAPE_LPAREN, 3, 1, 3, 3, 2},    {SHAPE_RBRACE, 4, 1, 4, 4, 2},   {SHAPE_INTEGRAL, 5, 3, 5, 5, 3},
      {SHAPE_SLASH, 1, 1, 1, 1, 1},     {SHAPE_SLASH, 4, 5, 3, 3, 2},    {SHAPE_SUM, 5, 5, 5, 5, 3},
      {SHAPE_PRODUCT, 3, 6, 3, 3, 2},   {SHAPE_LBAR, 2, 1, 2, 2, 1},     {SHAPE_EVALBAR, 3, 1, 3, 3, 2},
      {SHAPE_LPAREN, 0, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    Box *box = XPPCharDevice.getGlyphBox(fi, c.kind, 0);
    EXPECT_EQ(XPPCharDevice.sizeStretchBox(fi, box, 0, c.h), c.width) << c.kind << " " << c.h;
    EXPECT_EQ(box->extent, c.extent) << c.kind << " " << c.h;
    EXPECT_EQ(box->height, c.height) << c.kind << " " << c.h;
    EXPECT_EQ(box->ascent, c.ascent) << c.kind << " " << c.h;
  }
  const struct {
    int kind;
    int32_t height;
  } minimum[] = {{SHAPE_LPAREN, 3}, {SHAPE_RPAREN, 3}, {SHAPE_LBRACKET, 1}, {SHAPE_SLASH, 1}, {SHAPE_EVALBAR, 1},
                 {SHAPE_INTEGRAL, 5}, {SHAPE_PRODUCT, 5}, {SHAPE_RULE, 0}, {GLYPH_PLUS, 0}};
  for (const auto &m : minimum) EXPECT_EQ(XPPCharDevice.getMinStretchHeight(fi, m.kind, 0), m.height) << m.kind;
}

// Every drawn shape, alone on a line as wide as the shape.
TEST_F(CharDeviceTest, ShapesDrawTheirCells) {
  auto rule = [&](int kind, int32_t extent) {
    Box *box = fi->device->getGlyphBox(fi, kind, 0);
    box->extent = extent;
    box->width = extent;
    box->height = 1;
    return box;
  };
  Box *text = allocBox(fi, BOX_TEXT, 0);
  text->text = fmtStrdup(fi, "with");
  text->width = 4;
  text->height = 1;
  struct Case {
    Box *box;
    const char *rows;
  } cases[] = {
      {Shape(SHAPE_LPAREN, 3), "/\n|\n\\\n"},
      {Shape(SHAPE_RPAREN, 4), "\\\n|\n|\n/\n"},
      {Shape(SHAPE_LPAREN, 2), "/\n\\\n"},
      {Shape(SHAPE_LBRACE, 2), "{\n{\n"},
      {Shape(SHAPE_RBRACE, 1), "}\n"},
      {Shape(SHAPE_LBRACKET, 3), "[\n[\n[\n"},
      {Shape(SHAPE_RBRACKET, 2), "]\n]\n"},
      {Shape(SHAPE_INTEGRAL, 5), "  /\n |\n |\n |\n/\n"},
      {rule(SHAPE_RULE, 4), "----\n"},
      {rule(SHAPE_OVERBAR, 3), "___\n"},
      {text, "with\n"},
      {Shape(SHAPE_SLASH, 1), "/\n"},
      {Shape(SHAPE_SLASH, 3), "   /\n  /\n /\n"},
      {Shape(SHAPE_SUM, 5), "-----\n \\\n  )\n /\n-----\n"},
      {Shape(SHAPE_SUM, 4), "----\n \\\n /\n----\n"},
      {Shape(SHAPE_PRODUCT, 3), " ----'\n' | |\n  | |\n"},
      {Shape(SHAPE_LBAR, 2), "|\n|\n"},
      {Shape(SHAPE_RBAR, 1), "|\n"},
      {Shape(SHAPE_EVALBAR, 3), "|\n|\n|\n"},
      {Shape(SHAPE_RADICAL, 3), "\n\n\n"},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(k++);
    Box *holder = Composite({}, {{c.box, 0, 0}});
    holder->height = c.box->height;
    EXPECT_EQ(Draw(Line{holder, 0, holder->width}), c.rows);
  }
  // Inside taller lines the shapes keep to their own rows.
  struct Framed {
    Box *box;
    int32_t dy;
    const char *rows;
  } framed[] = {
      {Shape(SHAPE_SLASH, 3), 1, "\n   /\n  /\n /\n\n"},
      {Shape(SHAPE_PRODUCT, 3), 1, "\n ----'\n' | |\n  | |\n\n"},
      {Shape(SHAPE_LPAREN, 3), 1, "\n/\n|\n\\\n\n"},
      {Shape(SHAPE_INTEGRAL, 3), 1, "\n  /\n |\n/\n\n"},
      {Shape(SHAPE_SUM, 3), 1, "\n---\n )\n---\n\n"},
  };
  for (const Framed &f : framed) {
    SCOPED_TRACE(f.rows);
    Box *holder = Composite({}, {{f.box, 0, f.dy}});
    Line line{holder, 0, holder->width};
    line.height = f.box->height + 2;
    EXPECT_EQ(Draw(line), f.rows);
  }
}

TEST_F(CharDeviceTest, GridKeepsTextsWholeOrDropsThem) {
  // A line's grid has indent + width + 2 cells; a text is written only when
  // its column plus its length stays below that, a single cell only when its
  // column plus one does. A line cut to the page (width 4 of 6) shows it.
  Box *root = Composite({{Text("abcd"), 0, 0}, {Text("ef"), 4, 0}});
  Line line{root, 0, 6};
  line.width = 4;
  EXPECT_EQ(Draw(line), "abcd\n");
  line.indent = 1;
  EXPECT_EQ(Draw(line), " abcd\n");
  root = Composite({{Text("abcd"), 0, 0}, {Text("e"), 4, 0}});
  line = Line{root, 0, 6};
  line.width = 4;
  EXPECT_EQ(Draw(line), "abcde\n");
  // Cells: a bar at column 4 shows, one at column 5 does not.
  Box *bars = Composite({}, {{Shape(SHAPE_LBAR, 1), 4, 0}, {Shape(SHAPE_RBAR, 1), 5, 0}});
  line = Line{bars, 0, 6};
  line.width = 4;
  EXPECT_EQ(Draw(line), "    |\n");
  // Rows past the line's height are not there to write on; rows above the
  // line's top neither.
  Box *tall = Composite({{Text("a"), 0, 0}, {Text("b"), 0, 1}, {Text("c"), 0, 2}});
  line = Line{tall, 0, 1};
  line.height = 2;
  EXPECT_EQ(Draw(line), "a\nb\n");
  line.rootY = 0;
  line.top = 1;
  EXPECT_EQ(Draw(line), "b\nc\n");
  line.top = 2;
  line.height = 3;
  EXPECT_EQ(Draw(line), "c\n\n\n");
}

TEST_F(CharDeviceTest, SplitTextPiecesFromTheRecordOrByTheRange) {
  Box *text = Text("abcdefgh", kFontText, kStyleHasBreak, 7);
  struct Case {
    TextPiece piece;
    int32_t left, right, indent;
    const char *rows;
  } cases[] = {
      {{text, 0, 3, 0, 3}, 0, 3, 0, "abc\\\n"},      // first piece, continued
      {{text, 3, 3, 3, 3}, 3, 6, 2, "  def\\\n"},    // a middle piece at the continuation indent
      {{text, 6, 2, 6, 2}, 6, 8, 2, "  gh\n"},       // the last piece has no backslash
      {{nullptr, 0, 0, 0, 0}, 0, 3, 0, "\n"},        // an empty record gives an empty piece
      {{text, 0, 0, 0, 0}, 0, 3, 0, "\n"},           // so does a record of no characters
      {{text, 5, 99, 5, 3}, 5, 8, 0, "fgh\n"},       // a record never reaches past the text
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rows);
    Line line{text, c.left, c.right, c.indent};
    line.piece = c.piece;
    EXPECT_EQ(Draw(line), c.rows);
  }
}

TEST_F(CharDeviceTest, PieceEndingInANewlineDropsItAndHasNoBackslash) {
  Box *text = Text("ab\ncd", kFontText, kStyleHasBreak, 7);
  Line first{text, 0, 3};
  first.piece = TextPiece{text, 0, 3, 0, 3};
  Line second{text, 3, 5};
  second.piece = TextPiece{text, 3, 2, 3, 2};
  second.inProcedure = 1;
  EXPECT_EQ(Draw({first, second}), "ab\ncd\n");
  // Found by the range (a second split text of its line): the same rules.
  Box *row = Composite({{Text("x", kFontText, kStyleHasBreak, 7), 0, 0}, {text, 1, 0}});
  Line line{row, 0, 4};
  line.piece = TextPiece{row->children[0].box, 0, 1, 0, 1};
  EXPECT_EQ(Draw(line), "xab\n");
  Box *row2 = Composite({{Text("x", kFontText, kStyleHasBreak, 7), 0, 0}, {Text("abcdef", kFontText, kStyleHasBreak, 7), 1, 0}});
  line = Line{row2, 0, 4};
  line.piece = TextPiece{row2->children[0].box, 0, 1, 0, 1};
  EXPECT_EQ(Draw(line), "xabc\\\n");
  // The characters left of the range are skipped (a second split text, one
  // row below the first).
  Box *lead = Text("x", kFontText, kStyleHasBreak, 7);
  Box *stacked = Composite({{lead, 2, 0}, {Text("abcdef", kFontText, kStyleHasBreak, 7), 0, 1}});
  line = Line{stacked, 2, 5};
  line.piece = TextPiece{lead, 0, 1, 0, 1};
  EXPECT_EQ(Draw(line), "x\ncde\\\n");
}

TEST_F(CharDeviceTest, LinesAreSeparatedByAnEmptyLineExceptProgramText) {
  Box *a = Composite({{Text("a"), 0, 0}}), *b = Composite({{Text("bb"), 0, 0}});
  Line la{a, 0, 1}, lb{b, 0, 2, 4};
  EXPECT_EQ(Draw({la, lb}), "a\n\n    bb\n");
  lb.inProcedure = 1;
  EXPECT_EQ(Draw({la, lb}), "a\n    bb\n");
  // A line of no height or no width is one empty row.
  Line empty{a, 0, 1};
  empty.height = 0;
  EXPECT_EQ(Draw({la, empty, lb}), "a\n\n\n    bb\n");
  empty = Line{a, 0, 0};
  empty.inProcedure = 1;
  EXPECT_EQ(Draw({empty, la}), "\n\na\n");
}

TEST_F(CharDeviceTest, RowBuffersAreReusedAcrossLinesOfEveryShape) {
  // Narrow lines with more rows after a wide one, then a wider one: every row
  // buffer must hold the widest line so far.
  Box *wide = Composite({{Text("0123456789abcdefghij"), 0, 0}});
  Box *narrowTall = Composite({{Text("a"), 0, 0}, {Text("b"), 0, 1}, {Text("c"), 0, 2}});
  Box *midTall = Composite({{Text("0123456789abcde"), 0, 0}, {Text("x"), 0, 1}, {Text("0123456789abcde"), 0, 2}});
  Box *widest = Composite({{Text("0123456789abcdefghijklmnopqrstuvwxyz"), 0, 0}, {Text("y"), 35, 1}});
  std::vector<Line> lines = {{wide, 0, 20}, {narrowTall, 0, 1}, {midTall, 0, 15}, {widest, 0, 36}, {narrowTall, 0, 1}};
  for (Line &l : lines) l.inProcedure = 1;
  EXPECT_EQ(Draw(lines),
            "0123456789abcdefghij\na\nb\nc\n0123456789abcde\nx\n0123456789abcde\n"
            "0123456789abcdefghijklmnopqrstuvwxyz\n                                   y\na\nb\nc\n");
}

TEST_F(CharDeviceTest, AttributesChangeOnlyWhereTheClassChanges) {
  // A number then a name: nothing before the number that starts the row, the
  // name's class before it, 0 at the row's end.
  Box *row = Composite({{Text("2", kFontNumber, 0, 2), 0, 0}, {Text("x", kFontName), 1, 0}});
  EXPECT_EQ(Draw(Line{row, 0, 2}, true), "2<2>x<0>\n");
  // Blanks around a keyword glyph keep attribute 0; the centring blanks too.
  Box *row2 = Composite({{Text("a"), 0, 0}, {Text("b"), 6, 0}}, {{Glyph(143), 1, 0}});
  EXPECT_EQ(Draw(Line{row2, 0, 7, 2}, true), "  <2>a<0> <13>and<0> <2>b<0>\n");
  // Every row of a line starts from 0 again.
  Box *two = Composite({{Text("x"), 0, 0}, {Text("y"), 0, 1}});
  EXPECT_EQ(Draw(Line{two, 0, 1}, true), "<2>x<0>\n<2>y<0>\n");
  // Without attributes asked for, none are sent.
  EXPECT_EQ(Draw(Line{two, 0, 1}, false), "x\ny\n");
}

TEST_F(CharDeviceTest, ACallbackThatAsksToStopEndsTheOutput) {
  Box *row = Composite({{Text("abc"), 0, 0}});
  for (int stop : {0, 1, 3}) {
    int code = -1;
    std::string text = Draw({Line{row, 0, 3}}, false, &code, stop);
    EXPECT_EQ(code, kXppInterrupted) << stop;
    EXPECT_EQ(text, std::string("abc\n").substr(0, size_t(stop))) << stop;
  }
  int code = -1;
  Draw({Line{row, 0, 3}}, false, &code, 4);  // the newline was the last call
  EXPECT_EQ(code, kXppOk);
  Draw({Line{row, 0, 3}}, true, &code, 0);  // the attribute writer stops it too
  EXPECT_EQ(code, kXppInterrupted);
}

// A writer that typesets again from inside the output: the inner call is
// refused at once (its caller's record is left as it was).
struct Reentry {
  int code = -1;
  XPPArgs args;
};
int TypesetFromTheWriter(void *data, int) {
  auto *r = static_cast<Reentry *>(data);
  if (r->code == -1) r->code = xppChar(typeset_test::Parsed("y"), &r->args, TypesetFromTheWriter, nullptr, 0, r);
  return 0;
}

TEST_F(CharDeviceTest, ATypesettingCallFromInsideTheWriterIsRefusedAtOnce) {
  SetLines({Line{Composite({{Text("x"), 0, 0}}), 0, 1}});
  Reentry r;
  DefaultXPPArgs(1, &r.args, nullptr);
  r.args.pageWidth = -30;
  TypesetLock lock;
  EXPECT_EQ(DrawCharLines(fi, TypesetFromTheWriter, nullptr, 0, &r), kXppOk);
  EXPECT_EQ(r.code, kXppInternalError);
  EXPECT_EQ(r.args.pageWidth, -30);
}

// xppChar's own answers, before any layout.
int Collect(void *data, int c) {
  static_cast<std::string *>(data)->push_back(char(c));
  return 0;
}

TEST(XppCharTest, RefusesWithoutAWriter) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  EXPECT_EQ(xppChar(typeset_test::Parsed("x"), &args, nullptr, nullptr, 0, nullptr), kXppInvalidArguments);
}

TEST(XppCharTest, NegativeWidthIsMadePositiveInTheCallersRecord) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = -40;
  std::string out;
  xppChar(typeset_test::Parsed("x"), &args, Collect, nullptr, 0, &out);
  EXPECT_EQ(args.pageWidth, 40);
}

}  // namespace
