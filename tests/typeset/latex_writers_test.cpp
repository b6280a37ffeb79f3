// The LaTeX writers on hand-built box trees, byte for byte: every box kind's
// construct, the visible range of a broken line, the thin spaces, the
// escapes and the output channel's 65-column rule.
#include "latex_test_support.h"

namespace {

using latex_test::Hand;
using latex_test::WriterCase;

TEST(LatexWriters, EveryCaseByteForByte) {
  for (const WriterCase &c : latex_test::WriterCases()) {
    SCOPED_TRACE(c.name);
    Hand h;
    EXPECT_EQ(c.run(h, c.inLine), c.expected);
  }
}

TEST(LatexWriters, EveryGlyphKindRowByRow) {
  const auto rows = latex_test::GlyphRows();
  ASSERT_EQ(rows.size(), size_t(GLYPH_LAST - GLYPH_FIRST + 1));
  int32_t expectedKind = GLYPH_FIRST;
  Hand h;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(row.first, expectedKind++);
    EXPECT_EQ(h.EmitBox(h.Glyph(row.first), 1), row.second);
  }
  // The signs and rules LaTeX writes as commands of their boxes, and kinds
  // beyond the shapes, never reach the glyph writer as themselves.
  const int32_t others[] = {BOX_FIRST_SHAPE, SHAPE_INTEGRAL, SHAPE_RULE,        SHAPE_RADICAL, SHAPE_SUM,
                           SHAPE_PRODUCT,   SHAPE_OVERBAR,  SHAPE_EVALBAR + 1, 1000};
  for (int32_t kind : others) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(h.EmitBox(h.Shape(kind, 1, 1), 1), " ? ");
  }
}

TEST(LatexWriters, EverySymbolFontLetterAndTheBytesBetween) {
  const auto &rows = latex_test::SymbolLetterRows();
  ASSERT_EQ(rows.size(), 48u);
  Hand h;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.first);
    EXPECT_EQ(h.EmitBox(h.Text(std::string(1, char(row.first)).c_str(), 2), 1), row.second + " ");
  }
  // Bytes without a letter of their own are escaped one by one.
  EXPECT_EQ(h.EmitBox(h.Text("AE_ \"\xD1", 2), 1), "AE\\_\\ ''\\char\"D1");
  EXPECT_EQ(h.EmitBox(h.Text("\"a", 2), 1), "''\\alpha ");
}

}  // namespace
