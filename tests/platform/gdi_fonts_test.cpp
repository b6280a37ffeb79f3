// Fonts of the drawing layer, measured from the AFM faces: which face a
// request gets, the text metrics, advances by code point (roman) and by byte
// (Symbol), and extents that are the sums of the characters' widths.
#include <gtest/gtest.h>

#include "gdi_test_support.h"
#include "platform/gdi_internal.h"

using namespace gdi;
using gdi_test::Font;

namespace {

class GdiFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    dc_ = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc_, nullptr);
  }
  void TearDown() override {
    SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    for (HFONT font : fonts_) EXPECT_EQ(DeleteObject(font), 1);
    DeleteDC(dc_);
  }
  // Selects a new font into the context.
  void Use(int height, const char *face = "Times New Roman", int weight = 400, bool italic = false,
           uint8_t charset = ANSI_CHARSET) {
    HFONT font = Font(height, face, weight, italic, charset);
    ASSERT_NE(font, nullptr) << "the font files are installed";
    fonts_.push_back(font);
    SelectObject(dc_, font);
  }
  int Extent(const std::string &text) {
    SIZE size{-1, -1};
    EXPECT_EQ(GetTextExtentPointA(dc_, text.data(), static_cast<int>(text.size()), &size), 1);
    return size.cx;
  }
  HDC dc_ = nullptr;
  std::vector<HFONT> fonts_;
};

TEST_F(GdiFonts, FaceByCharsetNameItalicAndWeight) {
  // At 1000 units per em an advance is the file's width.
  struct Case {
    const char *face;
    int weight;
    bool italic;
    uint8_t charset;
    const char *text;
    int width;
  } cases[] = {
      {"Times New Roman", 400, false, ANSI_CHARSET, "W", 944},
      {"Times New Roman", 599, false, ANSI_CHARSET, "W", 944},
      {"Times New Roman", 600, false, ANSI_CHARSET, "W", 1000},
      {"Times New Roman", 400, true, ANSI_CHARSET, "W", 833},
      {"Times New Roman", 700, true, ANSI_CHARSET, "W", 833},  // no bold italic face: italic
      {"Arial", 400, false, ANSI_CHARSET, "x", 500},           // any other face name: roman
      {"Symbol", 400, false, ANSI_CHARSET, "a", 631},          // Symbol by name ...
      {"symbol", 400, false, ANSI_CHARSET, "\xE5", 713},
      {"Symbol", 400, false, ANSI_CHARSET, "\xF0", 250},       // a byte the face leaves out: .notdef
      {"Times New Roman", 400, false, SYMBOL_CHARSET, "a", 631},  // ... or by character set
      {"Times New Roman", 700, true, SYMBOL_CHARSET, "\xF2", 274},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.face) + " " + std::to_string(c.weight) + (c.italic ? " italic" : ""));
    Use(-1000, c.face, c.weight, c.italic, c.charset);
    EXPECT_EQ(Extent(c.text), c.width);
  }
}

TEST_F(GdiFonts, MetricsAreFixedFractionsOfTheEm) {
  struct Case {
    int height;
    const char *face;
    int ascent, descent, internalLeading;
  } cases[] = {
      {-16, "Times New Roman", 14, 3, 1},  {16, "Times New Roman", 14, 3, 1},  {-100, "Times New Roman", 89, 22, 11},
      {-1000, "Times New Roman", 891, 216, 107}, {-100, "Symbol", 101, 22, 23}, {-16, "Symbol", 16, 4, 4},
      {0, "Times New Roman", 14, 3, 1},  // height 0: the default em of 16
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " " + c.face);
    Use(c.height, c.face);
    TEXTMETRICA tm;
    ASSERT_EQ(GetTextMetricsA(dc_, &tm), 1);
    EXPECT_EQ(tm.tmAscent, c.ascent);
    EXPECT_EQ(tm.tmDescent, c.descent);
    EXPECT_EQ(tm.tmHeight, c.ascent + c.descent);
    EXPECT_EQ(tm.tmInternalLeading, c.internalLeading);
    EXPECT_EQ(tm.tmCharSet, std::string(c.face) == "Symbol" ? SYMBOL_CHARSET : ANSI_CHARSET);
    EXPECT_EQ(tm.tmUnderlined, 0);
    EXPECT_EQ(tm.tmStruckOut, 0);
    SIZE size;
    ASSERT_EQ(GetTextExtentPointA(dc_, "", 0, &size), 1);
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, tm.tmHeight);
  }
  Use(-100, "Times New Roman", 700);
  TEXTMETRICA tm;
  ASSERT_EQ(GetTextMetricsA(dc_, &tm), 1);
  EXPECT_EQ(tm.tmWeight, 700);
  EXPECT_EQ(tm.tmAveCharWidth, 50);      // the width of "x"
  EXPECT_GE(tm.tmMaxCharWidth, 100);     // at least the widest letters
  gdi::LOGFONTA underlined = gdi_test::Logfont(-100);
  underlined.lfUnderline = 1;
  underlined.lfStrikeOut = 1;
  HFONT lined = CreateFontIndirectA(&underlined);
  fonts_.push_back(lined);
  SelectObject(dc_, lined);
  ASSERT_EQ(GetTextMetricsA(dc_, &tm), 1);
  EXPECT_EQ(tm.tmUnderlined, 1);
  EXPECT_EQ(tm.tmStruckOut, 1);
}

TEST_F(GdiFonts, AdvancesRoundHalfAwayFromZero) {
  Use(-2);
  EXPECT_EQ(Extent(" "), 1);  // 250 x 2 / 1000 = 0.5
  EXPECT_EQ(Extent("  "), 2);  // each character rounded by itself
  Use(-20);
  EXPECT_EQ(Extent("W"), 19);  // 18.88
  EXPECT_EQ(Extent("x"), 10);
}

// Non-Symbol text is UTF-8; the glyphs are found by the code points their
// names stand for, including "uniXXXX" and the Adobe list's names.
TEST_F(GdiFonts, Utf8TextIsMeasuredByCodePoint) {
  Use(-1000);
  struct Case {
    const char *text;
    int width;
  } cases[] = {
      {"\xC3\xA9", 444},          // e acute, named "eacute"
      {"\xC2\xB1", 564},          // plus-minus, the lowest lead byte C2
      {"\xCE\xB1", 524},          // Greek alpha, "alpha"
      {"\xD0\x96", 896},          // Cyrillic Zhe, "afii10024"
      {"\xE2\x82\xAC", 500},      // euro, "Euro"
      {"\xE2\x88\x92", 564},      // minus sign, "minus"
      {"\xEF\xAC\x81", 556},      // the fi ligature, the highest three-byte lead EF
      {"\xE4\xB8\xAD", 250},      // no glyph: the .notdef width
      {"\xF0\x9D\x90\x80", 250},  // four bytes, no glyph
      {"\xE9", 444},              // not UTF-8: the byte's Windows-1252 character (e acute)
      {"\x80", 500},              // ... the euro
      {"\xC3", 0},                // a lead byte cut off: Windows-1252 "A tilde"
      {"\xED\xA0\x80", 0},        // an encoded surrogate is no character: three bytes
      {"\xC0\xAF", 0},            // an overlong form: two bytes
      {"\xE0\x80\xAF", 0},        // an overlong form of three bytes
      {"\xF4\x90\x80\x80", 0},    // beyond U+10FFFF
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.width > 0) {
      EXPECT_EQ(Extent(c.text), c.width);
    } else {
      // Byte by byte: the extent is the sum of the single bytes.
      std::string text = c.text;
      int sum = 0;
      for (char byte : text) sum += Extent(std::string(1, byte));
      EXPECT_EQ(Extent(text), sum);
      EXPECT_GT(sum, 0);
    }
  }
  // A mixed text: the sum of its characters.
  EXPECT_EQ(Extent("x\xC3\xA9W\xCE\xB1"), 500 + 444 + 944 + 524);
}

TEST_F(GdiFonts, ExtentIsTheSumOfTheCharactersWidths) {
  std::string texts[] = {"The quick brown fox jumps over the lazy dog 0123456789",
                         "sin(x)^2 + cos(x)^2 = 1, [a, b], {c}; \"d\" ~ |e|",
                         "\xC3\xA9t\xC3\xA9 \xCE\xB1\xCE\xB2\xCE\xB3 \xE2\x82\xAC 5"};
  for (int height : {-9, -13, -16, -27, -240}) {
    for (int face = 0; face < 3; face++) {
      Use(height, "Times New Roman", face == 2 ? 700 : 400, face == 1);
      for (const std::string &text : texts) {
        SCOPED_TRACE(text + " at " + std::to_string(height));
        // Character by character: each code point's bytes measured alone.
        int sum = 0;
        for (size_t i = 0; i < text.size();) {
          size_t length = 1;
          auto lead = static_cast<uint8_t>(text[i]);
          if (lead >= 0xF0)
            length = 4;
          else if (lead >= 0xE0)
            length = 3;
          else if (lead >= 0xC0)
            length = 2;
          sum += Extent(text.substr(i, length));
          i += length;
        }
        EXPECT_EQ(Extent(text), sum);
      }
    }
  }
  // Symbol text is measured byte by byte, whatever the bytes are.
  Use(-37, "Symbol");
  std::string symbol = "a\xE5\xF2\xC3\xA9=(\xBE";
  int sum = 0;
  for (char byte : symbol) sum += Extent(std::string(1, byte));
  EXPECT_EQ(Extent(symbol), sum);
}

TEST(GdiGlyphNames, NamesGiveTheirCodePoints) {
  using gdi::detail::GlyphNameCodePoint;
  struct Case {
    const char *name;
    uint32_t point;
  } cases[] = {{"A", 0x41},          {"space", 0x20},       {"eacute", 0xE9},     {"Euro", 0x20AC},
               {"afii10024", 0x416}, {"fi", 0xFB01},        {"zero", 0x30},       {"zeta", 0x3B6},
               {"uni03A9", 0x3A9},   {"uni00a9", 0},        {"uni03A", 0},        {"uniD800", 0},
               {"uni0041042", 0},    {".notdef", 0},        {"nosuchglyph", 0},   {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(GlyphNameCodePoint(c.name), c.point) << c.name;
  // The table is in byte order of its names: the binary search finds every row.
  for (int i = 0; i < gdi::detail::GlyphNameCount; i++) {
    const auto &row = gdi::detail::GlyphNameTable[i];
    if (i > 0) {
      EXPECT_LT(strcmp(gdi::detail::GlyphNameTable[i - 1].name, row.name), 0) << row.name;
    }
    EXPECT_EQ(GlyphNameCodePoint(row.name), row.codePoint) << row.name;
  }
}

}  // namespace
