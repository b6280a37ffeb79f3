// The line breaker on box trees built by hand: fit tests, the rules for sums,
// sequences, texts, matrices, procedures and stacked label lines, and the
// finishing of heights and indents.
#include <string>
#include <vector>

#include "hand_boxes.h"
#include "typeset_test_support.h"

namespace {

using typeset_test::C;
using typeset_test::G;
using typeset_test::HandBoxes;

std::string Repeat(char c, int n) { return std::string(size_t(n), c); }

// What a test reads of one output line.
struct LineShape {
  int32_t left, right, width, indent;
};

std::vector<LineShape> Shapes(HandBoxes &h) {
  std::vector<LineShape> out;
  for (int i = 0; i < h.Count(); i++) {
    const OutputLine &l = h.Line(i);
    out.push_back({l.left + l.rootX, l.right + l.rootX, l.width, l.indent});
  }
  return out;
}

void ExpectShapes(HandBoxes &h, const std::vector<LineShape> &want) {
  std::vector<LineShape> got = Shapes(h);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].left, want[i].left) << "line " << i;
    EXPECT_EQ(got[i].right, want[i].right) << "line " << i;
    EXPECT_EQ(got[i].width, want[i].width) << "line " << i;
    EXPECT_EQ(got[i].indent, want[i].indent) << "line " << i;
  }
}

TEST(LineBreak, AnExpressionThatFitsIsOneCentredLine) {
  HandBoxes h(79);
  h.SetRoot(h.Leaf("abc"));
  ASSERT_EQ(h.Break(), 0);
  ExpectShapes(h, {{0, 3, 3, 38}});
  EXPECT_EQ(h.Line(0).y, 1);
  EXPECT_EQ(h.table()->totalHeight, 3);
  EXPECT_EQ(h.table()->alignment, 0);
}

// Page 20, first indent 2: 18 cells of room on the first line, 12 on a
// continuation line (indent 8).
TEST(LineBreak, FitTestsAreStrict) {
  struct Case {
    int second;  // width of the second leaf after a leaf of 10
    std::vector<LineShape> lines;
  };
  const Case cases[] = {
      {7, {{0, 17, 17, 1}}},                      // 17 < 18: one line, centred
      {8, {{0, 10, 10, 2}, {10, 18, 8, 8}}},      // 18 is not < 18: moves whole
      {11, {{0, 10, 10, 2}, {10, 21, 11, 8}}},    // 11 < 12 still fits a fresh line
      {12, {{0, 14, 14, 2}, {14, 22, 8, 8}}},     // 12 does not: the text is split
  };
  for (const Case &c : cases) {
    HandBoxes h(20);
    h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf(Repeat('a', 10).c_str())), C(h.Leaf(Repeat('b', c.second).c_str()))}));
    ASSERT_EQ(h.Break(), 0);
    SCOPED_TRACE(c.second);
    ExpectShapes(h, c.lines);
  }
}

TEST(LineBreak, ASumBreaksBeforeTheSignOfATerm) {
  HandBoxes h(20);
  // aaaa + bbbb - cccc: 18 wide, 18 is not < 18.
  h.SetRoot(h.Row(SUM, {G(nullptr), C(nullptr), C(h.Leaf("aaaa")), G(h.Glyph(GLYPH_PLUS)), C(nullptr),
                        C(h.Leaf("bbbb")), G(h.Glyph(GLYPH_MINUS)), C(nullptr), C(h.Leaf("cccc"))}));
  ASSERT_EQ(h.Break(), 0);
  ExpectShapes(h, {{0, 11, 11, 2}, {11, 18, 7, 8}});
}

TEST(LineBreak, ACallBreaksAfterTheCommaOfItsArguments) {
  struct Case {
    int nameWidth;
    std::vector<LineShape> lines;
  };
  const Case cases[] = {
      // f(xxxxxxxx,yyyyyyyy): the second argument moves, with the ")"
      {1, {{0, 11, 11, 2}, {11, 20, 9, 8}}},
      // the "(" stays with the name; the first argument moves with its comma
      {10, {{0, 11, 11, 2}, {11, 20, 9, 8}, {20, 29, 9, 8}}},
  };
  for (const Case &c : cases) {
    HandBoxes h(20);
    Box *args = h.Row(EXPSEQ, {C(h.Leaf("xxxxxxxx")), G(h.Glyph(GLYPH_COMMA)), C(h.Leaf("yyyyyyyy"))});
    h.SetRoot(h.Row(FUNCTION, {C(h.Leaf(Repeat('f', c.nameWidth).c_str())), G(h.Glyph(GLYPH_LPAREN)), C(args),
                               G(h.Glyph(GLYPH_RPAREN))}));
    ASSERT_EQ(h.Break(), 0);
    SCOPED_TRACE(c.nameWidth);
    ExpectShapes(h, c.lines);
    // The line that ends the call is drawn from the call itself.
    EXPECT_EQ(h.Line(h.Count() - 1).rootSlot, h.Root());
  }
}

TEST(LineBreak, ALongStringIsSplitIntoPiecesNarrowerThanTheRoom) {
  HandBoxes h(20);
  Box *text = h.Leaf(Repeat('s', 50).c_str(), STRING);
  h.SetRoot(text);
  ASSERT_EQ(h.Break(), 0);
  // Room 18 - 3 on the first line, 12 - 3 on the others; each piece stays below it.
  const int lengths[] = {14, 8, 8, 8, 8, 4};
  ASSERT_EQ(h.Count(), 6);
  int start = 0;
  for (int i = 0; i < 6; i++) {
    const OutputLine &l = h.Line(i);
    EXPECT_EQ(l.piece.box, text);
    EXPECT_EQ(l.piece.start, start);
    EXPECT_EQ(l.piece.length, lengths[i]);
    EXPECT_EQ(l.piece.offset, start);
    EXPECT_EQ(l.piece.pieceWidth, lengths[i]);
    EXPECT_EQ(l.width, lengths[i]);
    EXPECT_EQ(l.inProcedure, i == 0 ? 0 : 1);
    EXPECT_EQ(l.rootSlot, h.Root());
    start += lengths[i];
  }
  EXPECT_EQ(text->width, 50);  // restored after the split
}

TEST(LineBreak, ACommentIsSplitOnlyAtItsNewlines) {
  HandBoxes h(20);
  std::string comment = "#" + Repeat('c', 29) + "\n#bb";
  h.SetRoot(h.Leaf(comment.c_str(), STRING));
  ASSERT_EQ(h.Break(), 0);
  ASSERT_EQ(h.Count(), 2);
  EXPECT_EQ(h.Line(0).piece.length, 31);
  EXPECT_EQ(h.Line(0).width, 20);  // never wider than the page
  EXPECT_EQ(h.Line(1).piece.start, 31);
  EXPECT_EQ(h.Line(1).piece.length, 3);
}

TEST(LineBreak, AnOverflowMarkBoxIsNeverBrokenInside) {
  struct Case {
    int lead, inner;
    std::vector<LineShape> lines;
  };
  const Case cases[] = {
      {2, 100, {{0, 102, 79, 0}}},  // too wide for any line: runs past the margin
      {20, 60, {{0, 20, 20, 2}, {20, 80, 60, 8}}},  // moves whole to a fresh line
  };
  for (const Case &c : cases) {
    HandBoxes h(79);
    Box *wide = h.Row(BOX_ROW, {C(h.Leaf(Repeat('w', c.inner / 2).c_str())),
                                C(h.Leaf(Repeat('v', c.inner - c.inner / 2).c_str()))},
                      kStyleOverflowMark);
    h.SetRoot(h.Row(BOX_ROW, {C(h.Leaf(Repeat('a', c.lead).c_str())), C(wide)}));
    ASSERT_EQ(h.Break(), 0);
    SCOPED_TRACE(c.inner);
    ExpectShapes(h, c.lines);
  }
}

TEST(LineBreak, AMatrixTooWideForThePageTakesOneRowPerLine) {
  HandBoxes h(45);
  h.fi()->continuationIndent = 2;
  Box *rows[3];
  for (Box *&row : rows) row = h.Row(BOX_ROW, {C(h.Leaf(Repeat('m', 20).c_str())), C(h.Leaf(Repeat('n', 20).c_str()))});
  // Room for brackets on both sides: 44 wide, and 44 is not < 43.
  Box *matrix = h.Composite(BOX_MATRIX, {{rows[0], 2, 0, false}, {rows[1], 2, 1, false}, {rows[2], 2, 2, false}});
  matrix->width = 44;
  h.SetRoot(matrix);
  ASSERT_EQ(h.Break(), 0);
  ExpectShapes(h, {{2, 42, 40, 2}, {2, 42, 40, 2}, {2, 42, 40, 2}});
  for (int i = 0; i < 3; i++) EXPECT_EQ(h.Line(i).top, i);
}

// proc(x) a;b end, as the procedure layout lays it out in one row.
Box *HandProcedure(HandBoxes &h) {
  Box *body = h.Row(STATSEQ, {C(h.Leaf("a")), G(h.Glyph(GLYPH_SEMICOLON)), C(h.Leaf("b"))});
  Box *proc = h.Composite(PROC, {{h.Glyph(183), 0, 0, true},
                                 {h.Glyph(GLYPH_LPAREN), 4, 0, true},
                                 {h.Leaf("x"), 5, 0, false},
                                 {h.Glyph(GLYPH_RPAREN), 6, 0, true},
                                 {nullptr, 0, 0, false}, {nullptr, 0, 0, false}, {nullptr, 0, 0, false},
                                 {nullptr, 0, 0, false}, {nullptr, 0, 0, false}, {nullptr, 0, 0, false},
                                 {nullptr, 0, 0, false}, {nullptr, 0, 0, false}, {nullptr, 0, 0, false},
                                 {nullptr, 0, 0, false},
                                 {body, 8, 0, false},
                                 {nullptr, 0, 0, false},
                                 {nullptr, 0, 0, true}, {nullptr, 0, 0, true}, {nullptr, 0, 0, true},
                                 {nullptr, 0, 0, true}, {nullptr, 0, 0, true}, {nullptr, 0, 0, true},
                                 {nullptr, 0, 0, true}, {nullptr, 0, 0, true},
                                 {h.Glyph(184), 12, 0, true}});
  EXPECT_EQ(proc->childCount, 13);
  EXPECT_EQ(proc->glyphCount, 12);
  return proc;
}

TEST(LineBreak, CompactDisplayDecidesWhetherAProcedureBodyTakesALinePerStatement) {
  {
    HandBoxes h(79);
    h.fi()->compactdisplay = 0;
    h.SetRoot(HandProcedure(h));
    ASSERT_EQ(h.Break(), 0);
    // proc(x) / a; / b / end, indented by level x indentAmount.
    ExpectShapes(h, {{0, 7, 7, 0}, {8, 10, 2, 4}, {10, 11, 1, 4}, {12, 15, 3, 0}});
    EXPECT_EQ(h.table()->alignment, 1);
    for (int i = 1; i < 3; i++) EXPECT_EQ(h.Line(i).inProcedure, 1);
  }
  {
    HandBoxes h(79);
    h.fi()->compactdisplay = 1;
    h.SetRoot(HandProcedure(h));
    ASSERT_EQ(h.Break(), 0);
    ExpectShapes(h, {{0, 15, 15, 32}});
    EXPECT_EQ(h.table()->alignment, 0);
  }
}

// Line shapes with each line's nesting level, for the program-text plans.
struct PlannedLine {
  int32_t left, right, level, height;
};

void ExpectPlan(HandBoxes &h, const std::vector<PlannedLine> &want) {
  ASSERT_EQ(h.Count(), int(want.size()));
  for (size_t i = 0; i < want.size(); i++) {
    const OutputLine &l = h.Line(int(i));
    EXPECT_EQ(l.left + l.rootX, want[i].left) << "line " << i;
    EXPECT_EQ(l.right + l.rootX, want[i].right) << "line " << i;
    EXPECT_EQ(l.level, want[i].level) << "line " << i;
    EXPECT_EQ(l.height, want[i].height) << "line " << i;
  }
}

TEST(LineBreak, ProgramPlansPutEachPartOnALineOfItsOwn) {
  struct Case {
    const char *what;
    Box *(*make)(HandBoxes &);
    std::vector<PlannedLine> lines;
    int alignment;
  };
  const Case cases[] = {
      {"if c then s1 else s2 fi",
       [](HandBoxes &h) {
         Box *condition = h.Leaf("c");
         condition->height = 2;  // the line of the condition is two rows high
         return h.Row(IF, {G(h.Glyph(185)), C(condition), G(h.Glyph(186)), C(h.Row(STATSEQ, {C(h.Leaf("s1"))})),
                           G(h.Glyph(188)), C(h.Row(STATSEQ, {C(h.Leaf("s2"))})), G(h.Glyph(189))});
       },
       {{0, 7, 0, 2}, {7, 9, 1, 1}, {9, 13, 0, 1}, {13, 15, 1, 1}, {15, 17, 0, 1}},
       1},
      {"try b0 catch str: b1 end",
       [](HandBoxes &h) {
         Box *text = h.Leaf("\"\"", STRING);
         text->height = 2;
         return h.Row(TRY, {G(h.Glyph(209)), C(h.Row(STATSEQ, {C(h.Leaf("b0"))})), G(h.Glyph(210)), C(text),
                            G(h.Glyph(211)), C(h.Row(STATSEQ, {C(h.Leaf("b1"))})), G(h.Glyph(184))});
       },
       {{0, 3, 0, 1}, {3, 5, 1, 1}, {5, 13, 0, 2}, {13, 15, 1, 1}, {15, 18, 0, 1}},
       1},
      {"for i in L do s od",
       [](HandBoxes &h) {
         return h.Row(FOR, {G(h.Glyph(191)), C(h.Leaf("i")), G(h.Glyph(192)), C(h.Leaf("L")), C(nullptr),
                            G(nullptr), G(h.Glyph(197)), C(h.Row(STATSEQ, {C(h.Leaf("s"))})), C(nullptr),
                            G(h.Glyph(199))});
       },
       {{0, 9, 0, 1}, {9, 10, 1, 1}, {10, 12, 0, 1}},
       1},
      {"a table: head, one line per entry, the closing glyphs",
       [](HandBoxes &h) {
         return h.Row(BOX_TABLE, {G(h.Glyph(GLYPH_LBRACE)), C(h.Leaf("T")), G(h.Glyph(GLYPH_LBRACKET)),
                                  C(h.Leaf("aa")), C(h.Leaf("bb")), G(h.Glyph(GLYPH_RBRACKET)),
                                  G(h.Glyph(GLYPH_RBRACE))});
       },
       {{0, 3, 0, 1}, {3, 5, 0, 1}, {5, 7, 0, 1}, {7, 9, 0, 1}},
       0},
  };
  for (const Case &c : cases) {
    HandBoxes h(79);
    h.fi()->compactdisplay = 0;
    h.SetRoot(c.make(h));
    ASSERT_EQ(h.Break(), 0);
    SCOPED_TRACE(c.what);
    ExpectPlan(h, c.lines);
    EXPECT_EQ(h.table()->alignment, c.alignment);
  }
}

TEST(LineBreak, LabelLinesStandThreeGapsApartAndAreCentredWhenEachTookOneLine) {
  HandBoxes h(79);
  Box *lines = h.Composite(BOX_LINES, {{h.Leaf("x+y"), 0, 0, false},
                                       {h.Leaf("%1 = abc"), 0, 2, false},
                                       {h.Leaf("assumption"), 0, 4, false}},
                           kStyleHasBreak);
  h.SetRoot(lines);
  ASSERT_EQ(h.Break(), 0);
  EXPECT_EQ(h.table()->alignment, 2);
  ExpectShapes(h, {{0, 3, 3, 38}, {0, 8, 8, 2 + 35}, {0, 10, 10, 2 + 34}});
  EXPECT_EQ(h.Line(0).y, 1);
  EXPECT_EQ(h.Line(1).y, 3 + 3);
  EXPECT_EQ(h.Line(2).y, 8 + 3);
  EXPECT_EQ(h.table()->totalHeight, 13);
}

TEST(LineBreak, LabelLinesAreNotCentredWhenAPartTookTwoLines) {
  HandBoxes h(20);
  Box *lines = h.Composite(BOX_LINES, {{h.Leaf(Repeat('e', 22).c_str(), STRING), 0, 0, false},
                                       {h.Leaf("%1 = abc"), 0, 2, false}},
                           kStyleHasBreak);
  h.SetRoot(lines);
  ASSERT_EQ(h.Break(), 0);
  EXPECT_EQ(h.table()->alignment, 0);
  ASSERT_EQ(h.Count(), 3);
  EXPECT_EQ(h.Line(2).indent, 2);  // the label line takes the first-line indent
  EXPECT_EQ(h.Line(2).y, h.Line(1).y + h.Line(1).height + 1 + 3);
}

TEST(LineBreak, BreakingAgainAtAnotherWidthStartsAfresh) {
  HandBoxes h(20);
  h.SetRoot(h.Leaf(Repeat('s', 50).c_str(), STRING));
  ASSERT_EQ(h.Break(), 0);
  EXPECT_EQ(h.Count(), 6);
  h.fi()->pageWidth = 79;
  ASSERT_EQ(h.Break(), 0);
  ExpectShapes(h, {{0, 50, 50, 14}});
}

TEST(LineBreak, WithoutALayoutThereIsNothingToBreak) {
  FmtInfo *fi = newFmtInfo(nullptr);
  XPPCharDevice.beginFormat(fi, nullptr);
  EXPECT_EQ(LineBreak(fi), kXppInternalError);
  deleteFmtInfo(fi);
}

// Whole typeset results: an expanded polynomial keeps each coefficient with
// its monomial, a call breaks after a comma, a long string is continued.
TEST(LineBreak, TypesetResultsBreakBetweenTermsAndAfterCommas) {
  struct Case {
    const char *expression;
    int width;
    const char *rows;
  };
  const Case cases[] = {
      {"60*x^2*y*z^3+30*x*y^4*z+1", 25,
       "      2    3         4\n"
       "  60 x  y z  + 30 x y  z\n"
       "\n"
       "         + 1\n"},
      {"f(aaaaaaaaaa,bbbbbbbbbb,cccccccccc)", 30,
       "  f(aaaaaaaaaa, bbbbbbbbbb,\n"
       "\n"
       "        cccccccccc)\n"},
      {"\"sssssssssssssssssssssssssssssssssssssssss\"", 20,
       "  \"sssssssssssss\\\n"
       "        ssssssss\\\n"
       "        ssssssss\\\n"
       "        ssssssss\\\n"
       "        ssss\"\n"},
  };
  for (const Case &c : cases) {
    int code = -1;
    EXPECT_EQ(typeset_test::Typeset(typeset_test::Parsed(c.expression), c.width, &code), c.rows) << c.expression;
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
