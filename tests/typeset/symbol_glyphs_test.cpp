// The Symbol-font glyph tables: the text and class of every token glyph on
// the real-font devices, and the pieces of the stretchable shapes with the
// heights measured from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "typeset/typeset.h"

namespace {

std::string RowText(int kind) { return MetafileGlyphTable[kind - BOX_GLYPH_BASE].text; }
int RowClass(int kind) { return MetafileGlyphTable[kind - BOX_GLYPH_BASE].fontClass; }

struct KindRange {
  int first, last;
};

TEST(MetafileGlyphs, FontClassesByKind) {
  const struct {
    int fontClass;
    std::vector<KindRange> kinds;
  } classes[] = {
      {2, {{129, 132}, {135, 142}, {164, 167}, {169, 171}, {178, 178}, {228, 237}, {240, 246}}},
      {3, {{143, 152}, {179, 199}, {205, 210}, {212, 217}, {219, 227}}},
  };
  for (int kind = BOX_GLYPH_BASE; kind <= GLYPH_LAST; kind++) {
    int expected = 0;
    for (const auto &c : classes)
      for (const KindRange &r : c.kinds)
        if (kind >= r.first && kind <= r.last) expected = c.fontClass;
    EXPECT_EQ(RowClass(kind), expected) << "kind " << kind;
  }
}

TEST(MetafileGlyphs, SymbolBytesOfTheListedRows) {
  const struct {
    int kind;
    const char *bytes;
  } rows[] = {
      {137, " \xB9 "},  {138, " \xB9~ "}, {141, " \xA3 "},  {142, " \xA3~ "}, {145, " not "},  {146, " not~ "},
      {169, " \xAE "},  {170, "\xE1"},    {171, "\xF1"},    {178, "\xB6"},    {228, "\xB4"},   {229, " \xB4~ "},
      // the spaced set operators show the signs of the plain rows
      {230, " \xC8 "},  {231, " \xC7 "},
      {232, " \xC8 "},  {233, " \xC8~ "}, {234, " \xC7 "},  {235, " \xC7~ "}, {236, " \xCD "}, {237, " \xCD~ "},
      {238, "\\"},      {239, " \\~ "},   {240, " \xCE "},  {241, " \xCE~ "}, {242, " \xD9 "}, {243, " \xD8 "},
      {244, " \xDA "},  {245, " \xC5 "},  {246, " \xDE "},
  };
  std::vector<bool> listed(kTokenRows, false);
  for (const auto &r : rows) {
    EXPECT_EQ(RowText(r.kind), r.bytes) << "kind " << r.kind;
    listed[r.kind - BOX_GLYPH_BASE] = true;
  }
  // Every other row keeps the token text.
  for (int row = 0; row < kTokenRows; row++) {
    if (listed[row]) continue;
    EXPECT_STREQ(MetafileGlyphTable[row].text, XPPTokenTable[row].text) << "kind " << row + BOX_GLYPH_BASE;
  }
}

TEST(MetafileGlyphs, EdgeCases) {
  // The partial sign is one Symbol byte; " and " keeps its text, in bold.
  EXPECT_EQ(RowText(GLYPH_D), "\xB6");
  EXPECT_EQ(RowClass(GLYPH_D), 2);
  EXPECT_EQ(RowText(143), " and ");
  EXPECT_EQ(RowClass(143), 3);
  // No spaced set operator is drawn with pieces of a brace.
  for (int kind : {230, 231})
    for (unsigned char piece : {0xEC, 0xEE, 0xFC, 0xFE})
      EXPECT_EQ(RowText(kind).find(char(piece)), std::string::npos) << "kind " << kind;
  EXPECT_EQ(RowText(BOX_GLYPH_BASE), "");
  EXPECT_EQ(RowClass(BOX_GLYPH_BASE), 0);
}

TEST(StretchPieces, RowsOfTheShapes) {
  const struct {
    int kind, index;
    StretchPieceRow row;
  } cases[] = {
      {SHAPE_LPAREN, 0, {2, 0x28, 2, 0xE6, 0x00, 0xE7, 0xE8}},
      {SHAPE_RPAREN, 1, {2, 0x29, 2, 0xF6, 0x00, 0xF7, 0xF8}},
      {SHAPE_LBRACKET, 2, {2, 0x5B, 2, 0xE9, 0x00, 0xEA, 0xEB}},
      {SHAPE_RBRACKET, 3, {2, 0x5D, 2, 0xF9, 0x00, 0xFA, 0xFB}},
      {SHAPE_LBRACE, 4, {2, 0x7B, 2, 0xEC, 0xED, 0xEF, 0xEE}},
      {SHAPE_RBRACE, 5, {2, 0x7D, 2, 0xFC, 0xFD, 0xEF, 0xFE}},
      {SHAPE_INTEGRAL, 6, {2, 0xF2, 2, 0xF3, 0x00, 0xF4, 0xF5}},
      {SHAPE_SUM, 7, {2, 0xE5, 2, 0, 0, 0, 0}},
      {SHAPE_PRODUCT, 8, {2, 0xD5, 2, 0, 0, 0, 0}},
      // kinds without a row of their own: a "?" in class 0, no pieces
      {SHAPE_LBAR, 9, {0, '?', 2, 0, 0, 0, 0}},
      {SHAPE_RULE, 9, {0, '?', 2, 0, 0, 0, 0}},
      {SHAPE_RADICAL, 9, {0, '?', 2, 0, 0, 0, 0}},
      {SHAPE_SLASH, 9, {0, '?', 2, 0, 0, 0, 0}},
      {GLYPH_LPAREN, 9, {0, '?', 2, 0, 0, 0, 0}},
      {0, 9, {0, '?', 2, 0, 0, 0, 0}},
      {-1, 9, {0, '?', 2, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(StretchPieceIndex(c.kind), c.index);
    const StretchPieceRow *row = StretchPieceAt(c.index);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->singleClass, c.row.singleClass);
    EXPECT_EQ(row->single, c.row.single);
    EXPECT_EQ(row->pieceClass, c.row.pieceClass);
    EXPECT_EQ(row->top, c.row.top);
    EXPECT_EQ(row->middle, c.row.middle);
    EXPECT_EQ(row->extension, c.row.extension);
    EXPECT_EQ(row->bottom, c.row.bottom);
    EXPECT_EQ(StretchSingleGlyph(c.kind), c.row.single);
  }
  EXPECT_EQ(StretchPieceAt(-1), nullptr);
  EXPECT_EQ(StretchPieceAt(10), nullptr);
}

// A device whose measureText makes a piece as tall as its byte, and keeps
// what it was asked.
struct Measured {
  std::string pieces;
  std::vector<int> classes, levels;
};
Measured *Asked;

int PieceMeasure(FmtInfo *, const char *text, int fontClass, int level, Box *box) {
  Asked->pieces += text;
  Asked->classes.push_back(fontClass);
  Asked->levels.push_back(level);
  box->width = 10;
  box->height = int32_t(strlen(text)) == 1 ? int32_t(uint8_t(text[0])) : -1000;
  box->ascent = box->height / 2;
  return 0;
}

TEST(StretchPieces, HeightIsTheSumOfTopMiddleAndBottom) {
  XPPDevice device = XPPCharDevice;
  device.measureText = PieceMeasure;
  FmtInfo *fi = newFmtInfo(&device);
  ASSERT_NE(fi, nullptr);
  const struct {
    int kind;
    int32_t height;
    const char *pieces;
  } cases[] = {
      {SHAPE_LPAREN, 0xE6 + 0xE8, "\xE6\xE8"},
      {SHAPE_RBRACKET, 0xF9 + 0xFB, "\xF9\xFB"},
      {SHAPE_LBRACE, 0xEC + 0xED + 0xEE, "\xEC\xED\xEE"},  // not the extension
      {SHAPE_RBRACE, 0xFC + 0xFD + 0xFE, "\xFC\xFD\xFE"},
      {SHAPE_INTEGRAL, 0xF3 + 0xF5, "\xF3\xF5"},
      {SHAPE_SUM, 0, ""},
      {SHAPE_LBAR, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    for (int level = 0; level < 3; level++) {
      Measured asked;
      Asked = &asked;
      EXPECT_EQ(StretchPieceHeight(fi, c.kind, level), c.height);
      EXPECT_EQ(asked.pieces, c.pieces);
      for (int cls : asked.classes) EXPECT_EQ(cls, 2);
      for (int l : asked.levels) EXPECT_EQ(l, level);
    }
  }
  deleteFmtInfo(fi);
}

}  // namespace
