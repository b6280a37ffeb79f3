// The LaTeX device measured with the URW faces, its output channel, and
// xppLaTeX from expression to LaTeX text: framing, the 65-column rule, the
// spelled-out bytes, a writer that stops, and the fonts that are missing.
#include "latex_test_support.h"
#include "typeset_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/platform.h"

namespace {

using latex_test::Sink;
using latex_test::SinkChar;
using typeset_test::Parsed;

// xppLaTeX of x with the LaTeX device's defaults at the page width in points.
std::string LaTeX(DAG x, int inLine, int width = 432, int *code = nullptr, int stopAfter = -1, int *calls = nullptr) {
  XPPArgs args;
  DefaultXPPArgs(3, &args, nullptr);
  args.pageWidth = width;
  Sink sink;
  sink.stopAfter = stopAfter;
  int rc = xppLaTeX(x, &args, inLine, SinkChar, &sink);
  if (code != nullptr) *code = rc;
  if (calls != nullptr) *calls = sink.calls;
  return sink.text;
}

// A FmtInfo on the LaTeX device after beginFormat, for the measuring operations.
class LatexDeviceTest : public ::testing::Test {
 protected:
  FmtInfo *fi = nullptr;
  void SetUp() override {
    fi = newFmtInfo(&XPPLaTeXDevice);
    ASSERT_NE(fi, nullptr);
    XPPArgs args;
    DefaultXPPArgs(3, &args, nullptr);
    ASSERT_EQ(XPPLaTeXDevice.beginFormat(fi, &args), kXppOk) << "the URW font metrics are not installed";
  }
  void TearDown() override {
    XPPLaTeXDevice.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
  int32_t Metric(int face, int level, int code) { return XPPLaTeXDevice.getFontMetric(fi, face, level, code); }
};

// The faces' values, from the files' FontBBox (lly, ury), XHeight,
// UnderlinePosition, UnderlineThickness and widths: the common ascent m is
// the largest ury (1053, roman), the common height the largest m - lly
// (1053 + 341, bold); a value v at level l is v * {12, 8, 5}[l] / 10.
TEST_F(LatexDeviceTest, FontMetricsFromTheUrwFaces) {
  struct Case {
    int face, level, code;
    int32_t value;
  } cases[] = {
      {0, 0, kMetricHeight, 1672},  // 1394 * 1.2 = 1672.8
      {0, 0, kMetricHalfHeight, 836},
      {0, 0, kMetricBaseline, 1263},
      {0, 0, kMetricGap, 300},
      {0, 0, kMetricSmallGap, 300},
      {0, 0, kMetricScript5, 0},
      {0, 0, kMetricScript6, 486},    // 0.9 * 450
      {0, 0, kMetricScript7, 0},
      {0, 0, kMetricScript8, -270},   // -450 / 2
      {0, 0, kMetricVerticalGap, 128},  // 107
      {0, 0, kMetricRule, 60},
      {0, 0, kMetricStretch11, 3345},  // 2788 * 1.2
      {0, 0, kMetricDelimiterPad, 0},
      {0, 0, 13, 0},
      {0, 0, -1, 0},
      {1, 0, kMetricScript6, 465},   // trunc(0.9 * 432) = 388
      {1, 0, kMetricScript8, -259},  // -216 * 1.2 = -259.2, toward zero
      {1, 0, kMetricHeight, 1672},   // common to every face
      {1, 0, kMetricBaseline, 1263},
      {2, 0, kMetricScript6, 540},
      {2, 0, kMetricVerticalGap, 274},  // 229
      {2, 0, kMetricRule, 55},          // 46
      {3, 0, kMetricRule, 82},          // 69
      {3, 0, kMetricVerticalGap, 130},  // 109
      {0, 1, kMetricHeight, 1115},   // 1394 * 0.8: two thirds of 1672.8
      {0, 1, kMetricStretch11, 2230},
      {0, 2, kMetricHeight, 697},
      {0, 2, kMetricHalfHeight, 348},  // 697 / 2 = 348, then * 0.5
      // levels outside 0..2 measure at the nearest one
      {0, -1, kMetricHeight, 1672},
      {0, 3, kMetricHeight, 697},
      // labels (17), strings (19) and any other class measure as roman
      {17, 0, kMetricRule, 60},
      {19, 0, kMetricScript6, 486},
      {4, 0, kMetricVerticalGap, 128},
      {-1, 0, kMetricVerticalGap, 128},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "face " << c.face << " level " << c.level << " code " << c.code);
    EXPECT_EQ(Metric(c.face, c.level, c.code), c.value);
  }
}

TEST_F(LatexDeviceTest, WidthsAndTextExtents) {
  struct Case {
    int character, face, level;
    int32_t width;
  } cases[] = {
      {'M', 0, 0, 1066},  // 889
      {'M', 1, 0, 999},   // 833
      {'M', 2, 0, 1066},  // Mu, 889
      {'M', 3, 0, 1132},  // 944
      {'M', 0, 1, 711},
      {'M', 0, 2, 444},
      {0xF3, 2, 0, 823},  // the integral's top piece, 686
      {0xFE, 2, 0, 592},  // the last code the Symbol face gives, 494
      {'M', 17, 0, 1066},
      {'M', 19, 0, 1066},
      {256, 0, 0, 0},
      {256 + 'M', 0, 0, 0},  // no code but 0..255 is a character of the face
      {-1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.character << " face " << c.face << " level " << c.level);
    EXPECT_EQ(XPPLaTeXDevice.getCharWidth(fi, c.character, c.face, c.level), c.width);
  }
  Box box{};
  // Scaled as one sum: 2 * 444 = 888 -> 1065, where each x alone gives 532.
  EXPECT_EQ(XPPLaTeXDevice.measureText(fi, "xx", 1, 0, &box), 0);
  EXPECT_EQ(box.width, 1065);
  EXPECT_EQ(box.height, 1672);
  EXPECT_EQ(box.ascent, 836);
  XPPLaTeXDevice.measureText(fi, "xx", 17, 1, &box);
  EXPECT_EQ(box.width, 800);  // roman x, 500 each
  EXPECT_EQ(box.height, 1115);
  EXPECT_EQ(box.ascent, 557);
  XPPLaTeXDevice.measureText(fi, "", 0, 0, &box);
  EXPECT_EQ(box.width, 0);
}

TEST_F(LatexDeviceTest, GlyphBoxesAreCachedByKindAlone) {
  Box *plus = XPPLaTeXDevice.getGlyphBox(fi, GLYPH_PLUS, 0);
  ASSERT_NE(plus, nullptr);
  // " + " in the Symbol face: 250 + 549 + 250
  EXPECT_EQ(plus->width, 1258);
  EXPECT_EQ(plus->height, 1672);
  EXPECT_EQ(plus->ascent, 836);
  EXPECT_EQ(plus->extent, 0);
  EXPECT_EQ(StyleLevel(plus->style), 0);
  EXPECT_EQ(XPPLaTeXDevice.getGlyphBox(fi, GLYPH_PLUS, 1), plus);
  // A keyword in the bold face: "proc"
  Box *proc = XPPLaTeXDevice.getGlyphBox(fi, 183, 1);
  EXPECT_EQ(proc->width, (556 + 444 + 500 + 444) * 8 / 10);
  EXPECT_EQ(XPPLaTeXDevice.releaseGlyphCache(fi), 0);
  Box *again = XPPLaTeXDevice.getGlyphBox(fi, GLYPH_PLUS, 1);
  EXPECT_EQ(again->width, 1049 * 8 / 10);
  EXPECT_EQ(StyleLevel(again->style), 1);
  // Shapes are new boxes from the layout's area, one unit wide.
  Box *open = XPPLaTeXDevice.getGlyphBox(fi, SHAPE_LPAREN, 0);
  EXPECT_NE(open, XPPLaTeXDevice.getGlyphBox(fi, SHAPE_LPAREN, 0));
  EXPECT_EQ(open->kind, SHAPE_LPAREN);
  EXPECT_EQ(open->width, 1);
  EXPECT_EQ(open->height, 0);
  EXPECT_EQ(open->ascent, 0);
}

TEST_F(LatexDeviceTest, StretchedShapes) {
  EXPECT_EQ(XPPLaTeXDevice.getMinStretchHeight(fi, SHAPE_LPAREN, 0), 0);
  EXPECT_EQ(XPPLaTeXDevice.getMinStretchHeight(fi, SHAPE_INTEGRAL, 2), 0);
  struct Case {
    int32_t kind, level, h;
    int32_t width, ascent;
  } cases[] = {
      {SHAPE_SLASH, 0, 2, 2, 2},
      {SHAPE_SLASH, 0, 3, 3, 1},
      {SHAPE_INTEGRAL, 0, 3001, 823, 1500},
      {SHAPE_INTEGRAL, 1, 3001, 548, 1500},
      {SHAPE_SUM, 0, 2400, 2400, 1200},
      {SHAPE_PRODUCT, 1, 2401, 2401, 1200},
      {SHAPE_LBAR, 0, 5000, 60, 2500},
      {SHAPE_RBAR, 1, 5000, 40, 2500},
      {SHAPE_EVALBAR, 2, 5000, 25, 2500},
      {SHAPE_LPAREN, 0, 5001, 1, 2500},  // keeps its width
      {SHAPE_RBRACKET, 0, -3, 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " height " << c.h);
    Box *box = XPPLaTeXDevice.getGlyphBox(fi, c.kind, c.level);
    EXPECT_EQ(XPPLaTeXDevice.sizeStretchBox(fi, box, c.level, c.h), c.width);
    EXPECT_EQ(box->width, c.width);
    EXPECT_EQ(box->extent, c.h);
    EXPECT_EQ(box->height, c.h);
    EXPECT_EQ(box->ascent, c.ascent);
  }
}

TEST_F(LatexDeviceTest, BeginFormatScalesThePageButNotTheFirstIndent) {
  struct Case {
    int32_t pageWidth, pageHeight, firstIndent, continuationIndent;
    int32_t width, height, first, continuation, radicalLimit;
  } cases[] = {
      {432, 576, 0, 36, 43200, 57600, 0, 3600, 43200},
      {432, 576, 5000, 36, 43200, 57600, 5000, 3600, 44600},
      {100, 0, 2, 0, 10000, 0, 2, 0, 6402},
      // a page too wide for the device's units stays the widest there is
      {INT32_MAX, INT32_MIN, 0, 36, INT32_MAX, INT32_MIN, 0, 3600, INT32_MAX},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pageWidth);
    XPPArgs args;
    DefaultXPPArgs(3, &args, nullptr);
    args.pageWidth = c.pageWidth;
    args.pageHeight = c.pageHeight;
    args.firstIndent = c.firstIndent;
    args.continuationIndent = c.continuationIndent;
    args.indentAmount = 7;
    args.lineGap = 9;
    ASSERT_EQ(XPPLaTeXDevice.beginFormat(fi, &args), kXppOk);
    EXPECT_EQ(fi->pageWidth, c.width);
    EXPECT_EQ(fi->pageHeight, c.height);
    EXPECT_EQ(fi->firstIndent, c.first);
    EXPECT_EQ(fi->continuationIndent, c.continuation);
    EXPECT_EQ(fi->radicalLimit, c.radicalLimit);
    EXPECT_EQ(fi->indentAmount, 7);
    EXPECT_EQ(fi->lineGap, 9);
    EXPECT_EQ(fi->marginUnit, 3600);
    EXPECT_EQ(fi->sizeCount, 3);
    EXPECT_EQ(fi->baseStyle, 0u);
  }
  // Without arguments: the character device's defaults (79 wide, indents 2 and 8).
  ASSERT_EQ(XPPLaTeXDevice.beginFormat(fi, nullptr), kXppOk);
  EXPECT_EQ(fi->pageWidth, 7900);
  EXPECT_EQ(fi->continuationIndent, 800);
  EXPECT_EQ(fi->firstIndent, 2);
  EXPECT_EQ(fi->radicalLimit, 7900 + 800 - 3600);
}

TEST(LatexDevice, DrawingOperationsDoNothing) {
  RenderContext ctx{};
  Box box{};
  box.kind = SHAPE_LPAREN;
  XPPLaTeXDevice.drawTextBox(&ctx, &box, 0, 0, 0);
  XPPLaTeXDevice.drawTextPiece(&ctx, &box, 0, 0, 0);
  XPPLaTeXDevice.drawGlyphBox(&ctx, &box, 0, 0, 0);
  XPPLaTeXDevice.drawOverflowMark(&ctx, 0, 3, 10);
  EXPECT_EQ(XPPLaTeXDevice.kind, 3);
  EXPECT_EQ(XPPLaTeXDevice.minSizeLevel, 0);
  EXPECT_EQ(XPPLaTeXDevice.maxSizeLevel, 2);
}

// ---------------------------------------------------------------------------
// The output channel
// ---------------------------------------------------------------------------

struct Channel {
  Sink sink;
  LatexOutput out{};
  explicit Channel(int stopAfter = -1, int32_t column = 0) {
    sink.stopAfter = stopAfter;
    out.writeChar = SinkChar;
    out.data = &sink;
    out.column = column;
    out.lineHasText = uint8_t(column > 0);  // as if the column's characters were text
  }
  // The pieces written one after another; false when writing stopped.
  bool Write(std::initializer_list<std::string> pieces) {
    try {
      for (const std::string &p : pieces) latexEmitPiece(&out, p.data(), int64_t(p.size()));
    } catch (const LatexStop &) {
      return false;
    }
    return true;
  }
};

TEST(LatexChannel, PiecesThatWouldPassColumn65StartANewLine) {
  const std::string a65(65, 'a'), a66(66, 'a'), b10(10, 'b');
  struct Case {
    int32_t column;
    std::vector<std::string> pieces;
    std::string text;
    int32_t columnAfter;
  } cases[] = {
      {0, {a65}, a65, 65},
      // even at column 0, where a line holding nothing ends with a comment:
      // TeX would read an empty line as the end of a paragraph
      {0, {a66}, "%\n" + a66, 66},
      {0, {"\n"}, "%\n", 0},
      {0, {"  ", "\n"}, "  %\n", 0},
      {62, {" ", "   ", "\nx"}, " \n   %\nx", 1},
      {60, {"12345"}, "12345", 65},
      {60, {"123456"}, "\n123456", 6},
      {61, {"12345"}, "\n12345", 5},
      {64, {"\nabc"}, "\nabc", 3},     // a piece that begins with a newline never gets another
      {64, {"ab\ncdef"}, "\nab\ncdef", 4},
      {10, {"ab\ncd\n"}, "ab\ncd\n", 0},
      {30, {""}, "", 30},
      {0, {b10, b10, b10, b10, b10, b10, b10}, b10 + b10 + b10 + b10 + b10 + b10 + "\n" + b10, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << ": " << c.pieces.size() << " pieces");
    Channel ch(-1, c.column);
    for (const std::string &p : c.pieces) ASSERT_TRUE(ch.Write({p}));
    EXPECT_EQ(ch.sink.text, c.text);
    EXPECT_EQ(ch.out.column, c.columnAfter);
  }
}

TEST(LatexChannel, ABracketAfterARowEndIsKeptFromIt) {
  struct Case {
    std::vector<std::string> pieces;
    std::string text;
  } cases[] = {
      {{" \\\\\n", "[x"}, " \\\\\n{}[x"},
      {{" \\\\", "\n", "  ", "[x"}, " \\\\\n  {}[x"},
      {{" \\\\", " [2ex]", "\n", "[x"}, " \\\\ [2ex]\n[x"},
      {{" \\\\\n", "\\kovraIndent{1} ", "[x"}, " \\\\\n\\kovraIndent{1} [x"},
      {{" \\\\\n", "x", "["}, " \\\\\nx["},
      {{"\\backslash ", "[x"}, "\\backslash [x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Channel ch(-1, 1);
    for (const std::string &p : c.pieces) ASSERT_TRUE(ch.Write({p}));
    EXPECT_EQ(ch.sink.text, c.text);
  }
}

TEST(LatexChannel, BytesOutsideAsciiAreSpelledOutAndCountAsOne) {
  struct Case {
    std::string piece;
    std::string text;
  } cases[] = {
      {"\xE9", "\\char\"E9"},
      {"\t", "\\char\"09"},
      {std::string(1, '\0'), "\\char\"00"},
      {"\x1F\x80\xFF", "\\char\"1F\\char\"80\\char\"FF"},
      {"\x7F \x20~\r\n", "\x7F \x20~\r\n"},  // 127, 32, 13 and 10 pass unchanged
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Channel ch;
    ASSERT_TRUE(ch.Write({c.piece}));
    EXPECT_EQ(ch.sink.text, c.text);
    EXPECT_EQ(ch.sink.calls, int(c.text.size()));  // one call a character
  }
  // The column counts the piece's bytes, not the characters they become.
  Channel ch(-1, 60);
  ASSERT_TRUE(ch.Write({"\xE9\xE9\xE9\xE9\xE9"}));
  EXPECT_EQ(ch.out.column, 65);
  EXPECT_EQ(ch.sink.text.substr(0, 8), "\\char\"E9");
}

TEST(LatexChannel, AStopAnswerEndsTheOutputAtOnce) {
  struct Case {
    int32_t column;
    int stopAfter;
    std::vector<std::string> pieces;
    std::string text;
  } cases[] = {
      {0, 3, {"ab", "cd", "ef"}, "abc"},
      {0, 0, {"ab"}, ""},
      {60, 0, {"abcdefgh"}, ""},         // the newline before the piece is refused
      {60, 1, {"abcdefgh"}, "\n"},
      {0, 3, {"a\xE9z"}, "a\\c"},          // inside the spelled-out byte
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Channel ch(c.stopAfter, c.column);
    bool finished = true;
    for (const std::string &p : c.pieces) finished = finished && ch.Write({p});
    EXPECT_FALSE(finished);
    EXPECT_EQ(ch.sink.text, c.text);
    EXPECT_EQ(ch.sink.calls, c.stopAfter + 1);
  }
}

TEST(LatexChannel, TheEscapeBufferIsWrittenAt128Characters) {
  struct Case {
    std::string text;
    int mode;
    std::string output;
  } cases[] = {
      {"a b", 0, "a\\ b"},
      {"a b", 1, "a~b"},
      {"a'b", 0, "a^{\\prime }b"},
      {"a'b", 1, "a'b"},
      {"a\\b", 0, "a\\backslash b"},
      {"a\\b", 1, "a$\\backslash$b"},
      {"^~", 0, "\\symbol{94}\\symbol{126}"},
      {"^~", 1, "\\symbol{94}\\symbol{126}"},
      {"#$%&_{}", 0, "\\#\\$\\%\\&\\_\\{\\}"},
      {"\"a\"b\"", 1, "``a``b''"},
      {"\"", 0, "''"},
      {"<>|@!*", 0, "<>|@!*"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Channel ch;
    latexEmitEscaped(&ch.out, c.text.data(), int64_t(c.text.size()), c.mode);
    EXPECT_EQ(ch.sink.text, c.output);
  }
  // 300 letters: pieces of 128, 128 and 44, each starting a new line.
  const std::string a(300, 'a');
  Channel ch;
  latexEmitEscaped(&ch.out, a.data(), 300, 0);
  EXPECT_EQ(ch.sink.text, "%\n" + a.substr(0, 128) + "\n" + a.substr(0, 128) + "\n" + a.substr(0, 44));
  // An escape of two characters that fills the buffer past 128 makes a piece of 129.
  std::string u = std::string(127, 'u') + "_" + std::string(10, 'v');
  Channel cu;
  latexEmitEscaped(&cu.out, u.data(), int64_t(u.size()), 0);
  EXPECT_EQ(cu.sink.text, "%\n" + std::string(127, 'u') + "\\_\n" + std::string(10, 'v'));
  // Only n bytes are read.
  Channel cn;
  latexEmitEscaped(&cn.out, "abc", 2, 0);
  EXPECT_EQ(cn.sink.text, "ab");
}

// ---------------------------------------------------------------------------
// xppLaTeX
// ---------------------------------------------------------------------------

TEST(XppLaTeX, WithoutAWriterNothingHappens) {
  XPPArgs args;
  DefaultXPPArgs(3, &args, nullptr);
  EXPECT_EQ(xppLaTeX(Parsed("x+y"), &args, 1, nullptr, nullptr), kXppInvalidArguments);
  EXPECT_EQ(xppLaTeX(nullptr, nullptr, 0, nullptr, nullptr), kXppInvalidArguments);
}

TEST(XppLaTeX, ANullExpressionIsRefusedWithNothingWritten) {
  for (int inLine : {1, 0}) {
    Sink sink;
    EXPECT_EQ(xppLaTeX(nullptr, nullptr, inLine, SinkChar, &sink), kXppInvalidArguments);
    EXPECT_EQ(sink.calls, 0);
  }
}

TEST(XppLaTeX, InLineAndDisplayedFraming) {
  ASSERT_EQ(XPPLoadDefaultNameMap(), 0);
  for (const latex_test::XppCase &c : latex_test::XppCases()) {
    SCOPED_TRACE(testing::Message() << c.expression << (c.inLine ? " in-line" : " displayed") << " at " << c.width);
    int code = -1;
    EXPECT_EQ(LaTeX(Parsed(c.expression), c.inLine, c.width, &code), c.latex);
    EXPECT_EQ(code, kXppOk);
  }
}

TEST(XppLaTeX, AWriterThatStopsOnItsTenthCallGetsNoMore) {
  for (int inLine : {1, 0}) {
    SCOPED_TRACE(inLine);
    int code = -1, calls = 0;
    std::string text = LaTeX(Parsed("x^2+alpha*y/(z+1)"), inLine, 432, &code, 9, &calls);
    EXPECT_EQ(code, kXppInterrupted);
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(text.size(), 9u);
    EXPECT_EQ(text, LaTeX(Parsed("x^2+alpha*y/(z+1)"), inLine).substr(0, 9));
  }
  // The call gave its glyph boxes back: the next request measures afresh,
  // at its own level.
  FmtInfo *fi = newFmtInfo(&XPPLaTeXDevice);
  ASSERT_EQ(XPPLaTeXDevice.beginFormat(fi, nullptr), kXppOk);
  EXPECT_EQ(XPPLaTeXDevice.getGlyphBox(fi, GLYPH_PLUS, 1)->width, 1049 * 8 / 10);
  XPPLaTeXDevice.releaseGlyphCache(fi);
  deleteFmtInfo(fi);
}

// A writer that typesets again from inside the output is refused at once.
struct Nested {
  std::string text;
  int inner = -1;
};
int NestedChar(void *data, int c) {
  auto *n = static_cast<Nested *>(data);
  if (n->inner == -1) n->inner = xppLaTeX(Parsed("y"), nullptr, 1, SinkChar, nullptr);
  n->text.push_back(char(c));
  return 0;
}

TEST(XppLaTeX, ACallFromInsideTheWriterIsRefused) {
  Nested n;
  EXPECT_EQ(xppLaTeX(Parsed("x+1"), nullptr, 1, NestedChar, &n), kXppOk);
  EXPECT_EQ(n.inner, kXppInternalError);
  EXPECT_EQ(n.text, "$x + 1$");
}

// The faces are read once per process, the first time a layout needs them:
// each case runs in a process of its own.
std::string NewDirectory() {
  char dir[] = "/tmp/kovra_latex_fontsXXXXXX";
  return mkdtemp(dir) != nullptr ? dir : "";
}

bool CopyFile(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

int WithoutFonts() {
  std::string dir = NewDirectory();
  AFMSetSearchPath(dir.c_str());
  Sink sink;
  int first = xppLaTeX(Parsed("x+y"), nullptr, 1, SinkChar, &sink);
  int again = xppLaTeX(Parsed("x+y"), nullptr, 0, SinkChar, &sink);
  fprintf(stderr, "results %d %d, %d calls\n", first, again, sink.calls);
  rmdir(dir.c_str());
  return first == kXppNoFonts && again == kXppNoFonts && sink.calls == 0 ? 0 : 1;
}

int WithFontsCopiedThere(bool headerOnlyRoman) {
  std::string from = AFMSearchDirectory(), dir = NewDirectory();
  for (const char *name : {"tmr.afm", "tmi.afm", "sym.afm", "tmb.afm"})
    if (!CopyFile(from + "/" + name, dir + "/" + name)) return 2;
  if (headerOnlyRoman) {
    // A file that ends before its character metrics has no widths.
    std::ofstream out(dir + "/tmr.afm", std::ios::trunc);
    out << "StartFontMetrics 4.1\nFontBBox -168 -281 1000 1053\nEndFontMetrics\n";
  }
  AFMSetSearchPath(dir.c_str());
  Sink sink;
  int rc = xppLaTeX(Parsed("x+y"), nullptr, 1, SinkChar, &sink);
  // Loaded once: another directory changes nothing now.
  AFMSetSearchPath("/nonexistent");
  int again = xppLaTeX(Parsed("x+y"), nullptr, 1, SinkChar, &sink);
  fprintf(stderr, "results %d %d: %s\n", rc, again, sink.text.c_str());
  for (const char *name : {"tmr.afm", "tmi.afm", "sym.afm", "tmb.afm"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
  if (headerOnlyRoman) return rc == kXppNoFonts && again == kXppNoFonts && sink.calls == 0 ? 0 : 1;
  return rc == kXppOk && again == kXppOk && sink.text == "$x + y$$x + y$" ? 0 : 1;
}

// A failed load leaves nothing behind: each later call looks for the files
// again, the faces that were there and those that came since.
int WithFontsArrivingLater() {
  std::string from = AFMSearchDirectory(), dir = NewDirectory();
  AFMSetSearchPath(dir.c_str());
  Sink sink;
  int results[3];
  const std::vector<std::vector<const char *>> arriving = {{}, {"tmr.afm", "tmi.afm"}, {"sym.afm", "tmb.afm"}};
  for (size_t step = 0; step < arriving.size(); step++) {
    for (const char *name : arriving[step])
      if (!CopyFile(from + "/" + name, dir + "/" + name)) return 2;
    results[step] = xppLaTeX(Parsed("x+y"), nullptr, 1, SinkChar, &sink);
  }
  fprintf(stderr, "results %d %d %d: %s\n", results[0], results[1], results[2], sink.text.c_str());
  for (const char *name : {"tmr.afm", "tmi.afm", "sym.afm", "tmb.afm"}) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
  return results[0] == kXppNoFonts && results[1] == kXppNoFonts && results[2] == kXppOk && sink.text == "$x + y$"
             ? 0
             : 1;
}

TEST(XppLaTeXFonts, WithoutTheFontFilesTheResultIs2AndNothingIsWritten) {
  EXPECT_EXIT(_exit(WithoutFonts()), testing::ExitedWithCode(0), "results 2 2, 0 calls");
}

TEST(XppLaTeXFonts, WithTheFontFilesInTheSearchDirectoryTheCallSucceeds) {
  EXPECT_EXIT(_exit(WithFontsCopiedThere(false)), testing::ExitedWithCode(0), "results 0 0");
}

TEST(XppLaTeXFonts, AFaceWithoutWidthsCountsAsMissing) {
  EXPECT_EXIT(_exit(WithFontsCopiedThere(true)), testing::ExitedWithCode(0), "results 2 2");
}

TEST(XppLaTeXFonts, FontFilesThatArriveLaterAreFoundByTheNextCall) {
  EXPECT_EXIT(_exit(WithFontsArrivingLater()), testing::ExitedWithCode(0), "results 2 2 0");
}

}  // namespace
