// The box-building helpers on a format record of the character device (and
// of a probe device whose metric codes all answer different values, so that
// a helper asking for the wrong code shows): rows, scripts, operator boxes,
// carets, parenthesis pairs, call classes, rules and radicals.
#include "typeset_test_support.h"

#include <cstring>

using typeset_test::Parsed;

namespace {

// Metric code k of class c answers 10 * (k + 1) + c, so that each code, and
// class 0 against class 1, gives a value of its own.
int32_t ProbeMetric(FmtInfo *, int fontClass, int, int code) { return 10 * (code + 1) + fontClass; }

XPPDevice MakeProbeDevice() {
  XPPDevice d = XPPCharDevice;
  d.kind = 4;
  d.getFontMetric = ProbeMetric;
  return d;
}
const XPPDevice ProbeDevice = MakeProbeDevice();

class BoxHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { fi = Open(nullptr); }
  void TearDown() override {
    for (FmtInfo *f : opened) {
      deleteBoxTab(f);
      deleteFmtInfo(f);
    }
    XPPCharDevice.releaseGlyphCache(fi);
  }

  FmtInfo *Open(const XPPDevice *device) {
    FmtInfo *f = newFmtInfo(device);
    f->device->beginFormat(f, nullptr);
    newBoxTab(f);
    opened.push_back(f);
    return f;
  }

  Box *Leaf(int32_t kind, int32_t width, int32_t height, int32_t ascent, uint16_t fontClass = 1) {
    Box *b = allocBox(fi, kind, 0);
    b->width = width, b->height = height, b->ascent = ascent, b->fontClass = fontClass;
    return b;
  }
  // A composite of the given kind with these children and no glyph slots.
  Box *Composite(int32_t kind, std::initializer_list<Box *> children) {
    Box *b = allocBox(fi, kind, 0);
    setBoxChildren(fi, b, int32_t(children.size()), 0);
    int i = 0;
    for (Box *c : children) b->children[i++].box = c;
    return b;
  }

  FmtInfo *fi = nullptr;
  std::vector<FmtInfo *> opened;
};

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

TEST_F(BoxHelpersTest, RowOfEmptySlotsIsEmpty) {
  Box *row = allocBox(fi, BOX_ROW, 0);
  setBoxChildren(fi, row, 2, 1);
  RowExtent e = alignBoxRow(row);
  EXPECT_EQ(e.width, 0);
  EXPECT_EQ(e.ascent, 0);
  EXPECT_EQ(e.descent, 0);
}

TEST_F(BoxHelpersTest, RowAlignsBaselinesOverChildrenAndGlyphs) {
  Box *tall = Leaf(16, 3, 4, 3);
  Box *low = Leaf(8, 2, 3, 1);
  Box *row = allocBox(fi, BOX_ROW, 0);
  setBoxChildren(fi, row, 3, 1);
  row->children[0].box = tall;
  row->children[2].box = low;  // slot 1 stays empty
  row->glyphs[0].box = Leaf(BOX_TEXT, 5, 1, 1);
  RowExtent e = alignBoxRow(row);
  EXPECT_EQ(e.width, 10);
  EXPECT_EQ(e.ascent, 3);
  EXPECT_EQ(e.descent, 2);
  EXPECT_EQ(row->children[0].dy, 0);
  EXPECT_EQ(row->children[2].dy, 2);
  EXPECT_EQ(row->glyphs[0].dy, 2);
}

TEST_F(BoxHelpersTest, NegativeDescentNeverLowersTheRowsDescent) {
  Box *row = Composite(BOX_ROW, {Leaf(8, 1, 1, 3)});
  RowExtent e = alignBoxRow(row);
  EXPECT_EQ(e.ascent, 3);
  EXPECT_EQ(e.descent, 0);
}

// ---------------------------------------------------------------------------
// Scripts on the character device
// ---------------------------------------------------------------------------

struct ScriptCase {
  const char *what;
  int mode;
  int32_t baseKind, baseW, baseH, baseA;
  int32_t scriptKind, scriptW, scriptH, scriptA;
  // expected
  int32_t height, ascent, width, baseDy, scriptDx, scriptDy;
};

const ScriptCase kCharScriptCases[] = {
    {"name with a one-row exponent", 0, NAME, 1, 1, 1, INTPOS, 1, 1, 1, 2, 2, 2, 1, 1, 0},
    {"mode 2 is a superscript too", 2, NAME, 1, 1, 1, INTPOS, 1, 1, 1, 2, 2, 2, 1, 1, 0},
    {"short script at the top of a tall base", 0, SUM, 3, 3, 2, NAME, 1, 1, 1, 3, 2, 4, 0, 3, 0},
    {"two-row script over a three-row base", 0, SUM, 3, 3, 2, SUM, 1, 2, 1, 5, 4, 4, 2, 3, 0},
    {"parentheses of ascent 1 still raise", 0, BOX_PARENS, 3, 3, 1, NAME, 1, 1, 1, 4, 2, 4, 1, 3, 0},
    {"integral sign always raises", 0, SHAPE_INTEGRAL, 3, 5, 3, NAME, 1, 1, 1, 6, 4, 4, 1, 3, 0},
    {"text run keeps its height", 0, BOX_TEXT, 2, 3, 2, NAME, 1, 2, 1, 3, 2, 3, 0, 2, 0},
    {"composite of that height raises", 0, SUM, 2, 3, 2, NAME, 1, 2, 1, 5, 4, 3, 2, 2, 0},
    {"subscript on a name", 1, NAME, 1, 1, 1, INTPOS, 1, 1, 1, 2, 1, 2, 0, 1, 1},
    {"subscript under a composite", 1, SUM, 3, 3, 2, NAME, 2, 1, 1, 4, 2, 5, 0, 3, 3},
    {"side by side on baselines", 3, SUM, 2, 3, 2, NAME, 1, 1, 1, 3, 2, 4, 0, 3, 1},
    {"side by side, base lower", 3, NAME, 1, 1, 1, SUM, 2, 3, 2, 3, 2, 4, 1, 2, 0},
};

TEST_F(BoxHelpersTest, ScriptsOnCharacterCells) {
  for (const ScriptCase &c : kCharScriptCases) {
    SCOPED_TRACE(c.what);
    Box *base = Leaf(c.baseKind, c.baseW, c.baseH, c.baseA);
    Box *script = Leaf(c.scriptKind, c.scriptW, c.scriptH, c.scriptA);
    Box *box = Composite(BOX_ROW, {base, script});
    int32_t dx = placeScript(fi, c.mode, 0, box, &box->children[0], &box->children[1]);
    EXPECT_EQ(box->height, c.height);
    EXPECT_EQ(box->ascent, c.ascent);
    EXPECT_EQ(box->width, c.width);
    EXPECT_EQ(box->children[0].dx, 0);
    EXPECT_EQ(box->children[0].dy, c.baseDy);
    EXPECT_EQ(box->children[1].dx, c.scriptDx);
    EXPECT_EQ(box->children[1].dy, c.scriptDy);
    EXPECT_EQ(dx, c.scriptDx);
  }
}

TEST_F(BoxHelpersTest, UnknownScriptModeLeavesAZeroSizedBox) {
  for (int mode : {4, -1}) {
    Box *box = Composite(BOX_ROW, {Leaf(NAME, 2, 1, 1), Leaf(NAME, 3, 1, 1)});
    box->children[0].dx = box->children[0].dy = box->children[1].dx = box->children[1].dy = 7;
    EXPECT_EQ(placeScript(fi, mode, 0, box, &box->children[0], &box->children[1]), 0);
    EXPECT_EQ(box->width, 0);
    EXPECT_EQ(box->height, 0);
    EXPECT_EQ(box->ascent, 0);
    EXPECT_EQ(box->children[0].dx + box->children[0].dy + box->children[1].dx + box->children[1].dy, 0);
  }
}

// With every metric distinct: the superscript of a text leaf asks codes 6
// and 2 of the base's own class; the gaps come from class 1.
TEST_F(BoxHelpersTest, ScriptsAskTheirOwnMetricCodes) {
  fi = Open(&ProbeDevice);
  {
    // class 3 base: m(3,6) = 73 + script height 1 is not below 1, script is
    // a leaf: h = 74. Script dx = 2 + m(1,5) = 2 + 61.
    Box *box = Composite(BOX_ROW, {Leaf(NAME, 2, 1, 1, 3), Leaf(INTPOS, 1, 1, 1)});
    EXPECT_EQ(placeScript(fi, 0, 0, box, &box->children[0], &box->children[1]), 63);
    EXPECT_EQ(box->height, 74);
    EXPECT_EQ(box->ascent, 74);
    EXPECT_EQ(box->width, 64);
  }
  {
    // composite base 200 high, composite script 5 high: 71 + 5 < 200, so
    // h = 76, then h <= 200 gives 5 - m(1,2) + m(1,6) + 200 = 5 - 31 + 71 + 200.
    Box *box = Composite(BOX_ROW, {Leaf(SUM, 4, 200, 100), Leaf(SUM, 1, 5, 3)});
    placeScript(fi, 0, 0, box, &box->children[0], &box->children[1]);
    EXPECT_EQ(box->height, 245);
    EXPECT_EQ(box->children[0].dy, 45);
  }
  {
    // class 3 leaf base under a composite script: 73 + 5 is not below 1,
    // so h = 5 - m(3,2) + m(3,6) + 1 = 46.
    Box *box = Composite(BOX_ROW, {Leaf(NAME, 2, 1, 1, 3), Leaf(SUM, 1, 5, 3)});
    placeScript(fi, 0, 0, box, &box->children[0], &box->children[1]);
    EXPECT_EQ(box->height, 46);
    EXPECT_EQ(box->ascent, 46);
  }
  {
    // composite base 10 high, composite script 5 high: 71 + 5 is not below
    // 10: h = 5 - m(1,2) + m(1,6) + 10 = 55, above the base.
    Box *box = Composite(BOX_ROW, {Leaf(SUM, 4, 10, 6), Leaf(SUM, 1, 5, 3)});
    placeScript(fi, 0, 0, box, &box->children[0], &box->children[1]);
    EXPECT_EQ(box->height, 55);
    EXPECT_EQ(box->ascent, 51);
  }
  {
    // subscript: g = m(1,8) = 91; on a leaf h = 91 + m(1,2) + 2 = 124, the
    // script at dx 3 + m(1,7) = 84.
    Box *box = Composite(BOX_ROW, {Leaf(NAME, 3, 1, 1), Leaf(INTPOS, 1, 2, 1)});
    EXPECT_EQ(placeScript(fi, 1, 0, box, &box->children[0], &box->children[1]), 84);
    EXPECT_EQ(box->height, 124);
    EXPECT_EQ(box->children[1].dy, 122);
    EXPECT_EQ(box->ascent, 1);
  }
  {
    // subscript under a composite of height 300: h = 300 - 91 + 2.
    Box *box = Composite(BOX_ROW, {Leaf(SUM, 3, 300, 150), Leaf(INTPOS, 1, 2, 1)});
    placeScript(fi, 1, 0, box, &box->children[0], &box->children[1]);
    EXPECT_EQ(box->height, 211);
  }
  {
    // side by side: gap m(1,4) = 51.
    Box *box = Composite(BOX_ROW, {Leaf(NAME, 3, 1, 1), Leaf(NAME, 2, 1, 1)});
    EXPECT_EQ(placeScript(fi, 3, 0, box, &box->children[0], &box->children[1]), 54);
    EXPECT_EQ(box->width, 56);
  }
}

// A raised subscript metric (negative code 8) lowers a composite's
// subscript by its size all the same.
int32_t RaisedSubscriptMetric(FmtInfo *f, int fontClass, int level, int code) {
  return code == kMetricScript8 ? -3 : XPPCharDevice.getFontMetric(f, fontClass, level, code);
}

TEST_F(BoxHelpersTest, SubscriptTakesTheSizeOfItsMetric) {
  XPPDevice raised = XPPCharDevice;
  raised.getFontMetric = RaisedSubscriptMetric;
  fi = Open(&raised);
  Box *box = Composite(BOX_ROW, {Leaf(SUM, 3, 6, 3), Leaf(NAME, 1, 1, 1)});
  placeScript(fi, 1, 0, box, &box->children[0], &box->children[1]);
  EXPECT_EQ(box->height, 4);
  Box *leafBase = Composite(BOX_ROW, {Leaf(NAME, 1, 1, 1), Leaf(NAME, 1, 1, 1)});
  placeScript(fi, 1, 0, leafBase, &leafBase->children[0], &leafBase->children[1]);
  EXPECT_EQ(leafBase->height, -1);
}

// The halving rule of tall bases belongs to character cells alone.
TEST_F(BoxHelpersTest, TallBaseRuleOnlyOnCharacterCells) {
  XPPDevice unitOther = XPPCharDevice;
  unitOther.kind = 4;
  fi = Open(&unitOther);
  Box *box = Composite(BOX_ROW, {Leaf(SUM, 3, 3, 2), Leaf(NAME, 1, 1, 1)});
  placeScript(fi, 0, 0, box, &box->children[0], &box->children[1]);
  EXPECT_EQ(box->height, 4);
}

// ---------------------------------------------------------------------------
// Operator boxes
// ---------------------------------------------------------------------------

struct OperatorCase {
  int32_t kind;
  int elementwise;
  int32_t glyph;
};

const OperatorCase kInfixCases[] = {
    {MEMBER, 0, 218},   {DCOLON, 0, 176},   {CATENATE, 0, 174}, {EQUATION, 0, 135}, {EQUATION, 1, 136},
    {INEQUAT, 0, 137},  {LESSEQ, 0, 141},   {LESSTHAN, 0, 139}, {LESSTHAN, 1, 140}, {AND, 0, 143},
    {OR, 0, 147},       {XOR, 0, 149},      {IMPLIES, 0, 151},  {RANGE, 0, 155},    {ASSIGN, 0, 156},
    {DCOLON, 1, 177},   {CATENATE, 1, 175},
};

TEST_F(BoxHelpersTest, InfixOperatorGlyphSitsBetweenTheOperands) {
  for (const OperatorCase &c : kInfixCases) {
    SCOPED_TRACE(c.kind * 10 + c.elementwise);
    Box *left = Leaf(NAME, 2, 2, 1), *right = Leaf(NAME, 3, 3, 2);
    Box *box = Composite(c.kind, {left, right});
    LayoutOperatorBox(fi, box, 0, Parsed("y"), c.elementwise);
    ASSERT_EQ(box->glyphCount, 1);
    Box *g = box->glyphs[0].box;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, c.glyph);
    int32_t gw = int32_t(strlen(XPPTokenTable[c.glyph - BOX_GLYPH_BASE].text));
    EXPECT_EQ(box->children[0].dx, 0);
    EXPECT_EQ(box->glyphs[0].dx, 2);
    EXPECT_EQ(box->children[1].dx, 2 + gw);
    EXPECT_EQ(box->width, 5 + gw);
    EXPECT_EQ(box->ascent, 2);
    EXPECT_EQ(box->height, 3);
    EXPECT_EQ(box->children[0].dy, 1);
    EXPECT_EQ(box->glyphs[0].dy, 1);
    EXPECT_EQ(box->children[1].dy, 0);
  }
}

const OperatorCase kPrefixCases[] = {
    {NOT, 0, 145}, {NOT, 1, 146}, {READ, 0, 205}, {SAVE, 0, 206}, {ERROR, 0, 208},
    {RETURN, 0, 213}, {BREAK, 0, 214}, {NEXT, 0, 216},
    // Statement operators have no element-wise row: the flag takes the next
    // row, which callers never want.
    {READ, 1, 206},
};

TEST_F(BoxHelpersTest, PrefixOperatorGlyphComesFirst) {
  for (const OperatorCase &c : kPrefixCases) {
    SCOPED_TRACE(c.kind * 10 + c.elementwise);
    Box *operand = Leaf(NAME, 2, 1, 1);
    Box *box = Composite(c.kind, {operand});
    LayoutOperatorBox(fi, box, 0, nullptr, c.elementwise);
    ASSERT_EQ(box->glyphCount, 1);
    Box *g = box->glyphs[0].box;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, c.glyph);
    EXPECT_EQ(box->glyphs[0].dx, 0);
    EXPECT_EQ(box->children[0].dx, g->width);
    EXPECT_EQ(box->width, g->width + 2);
    EXPECT_EQ(box->height, 1);
  }
}

TEST_F(BoxHelpersTest, OperatorBoxOfAnUnlistedKindGetsAnEmptyGlyphSlot) {
  Box *box = Composite(SUM, {Leaf(NAME, 2, 1, 1), Leaf(NAME, 2, 1, 1)});
  box->children[1].dx = 9;
  LayoutOperatorBox(fi, box, 0, Parsed("y"), 0);
  EXPECT_EQ(box->glyphCount, 1);
  EXPECT_EQ(box->glyphs[0].box, nullptr);
  EXPECT_EQ(box->width, -1);
  EXPECT_EQ(box->children[1].dx, 9);
}

// "x::~T" would read as the element-wise "::~": a blank goes before a
// right operand printed with a leading tilde, which the printer writes
// only in linear layout or inside procedures.
TEST_F(BoxHelpersTest, BlankBeforeATildeNameAfterDoubleColon) {
  struct {
    const char *what;
    const char *right;
    int linear, elementwise;
    int32_t rightDx, width;
  } cases[] = {
      {"tilde name, linear", "`~T`", 1, 0, 4, 6},
      {"tilde name, two-dimensional", "`~T`", 0, 0, 3, 5},
      {"plain name, linear", "T", 1, 0, 3, 5},
      {"not a name, linear", "-T", 1, 0, 3, 5},
      {"element-wise, linear", "`~T`", 1, 1, 6, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fi->linearMode = uint8_t(c.linear);
    Box *box = Composite(DCOLON, {Leaf(NAME, 1, 1, 1), Leaf(NAME, 2, 1, 1)});
    LayoutOperatorBox(fi, box, 0, Parsed(c.right), c.elementwise);
    EXPECT_EQ(box->children[1].dx, c.rightDx);
    EXPECT_EQ(box->width, c.width);
  }
}

// The blank is the ordinary gap of the variable class.
TEST_F(BoxHelpersTest, TildeBlankIsTheVariableClassGap) {
  fi = Open(&ProbeDevice);
  fi->linearMode = 1;
  Box *box = Composite(DCOLON, {Leaf(NAME, 1, 1, 1), Leaf(NAME, 2, 1, 1)});
  LayoutOperatorBox(fi, box, 0, Parsed("`~T`"), 0);
  EXPECT_EQ(box->children[1].dx, 1 + 2 + 41);
  Box *power = Composite(POWER, {Leaf(NAME, 2, 1, 1), Leaf(NAME, 2, 1, 1)});
  LayoutLinearPower(fi, power, 0, Parsed("`~n`"), 0);
  EXPECT_EQ(power->children[1].dx, 2 + 1 + 41);
}

TEST_F(BoxHelpersTest, BlankOnlyAfterTheDoubleColon) {
  fi->linearMode = 1;
  Box *box = Composite(EQUATION, {Leaf(NAME, 1, 1, 1), Leaf(NAME, 2, 1, 1)});
  LayoutOperatorBox(fi, box, 0, Parsed("`~T`"), 0);
  EXPECT_EQ(box->children[1].dx, 4);
  EXPECT_EQ(box->width, 6);
}

TEST_F(BoxHelpersTest, BlankBeforeATildeExponentOfALinearPower) {
  struct {
    const char *exponent;
    int linear, elementwise;
    int32_t exponentDx;
  } cases[] = {{"`~n`", 1, 0, 4}, {"`~n`", 0, 0, 3}, {"n", 1, 0, 3}, {"`~n`", 1, 1, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.exponent) + std::to_string(c.linear) + std::to_string(c.elementwise));
    fi->linearMode = uint8_t(c.linear);
    Box *box = Composite(POWER, {Leaf(NAME, 2, 1, 1), Leaf(NAME, 2, 1, 1)});
    LayoutLinearPower(fi, box, 0, Parsed(c.exponent), c.elementwise);
    EXPECT_EQ(box->children[1].dx, c.exponentDx);
    EXPECT_EQ(box->width, c.exponentDx + 2);
  }
}

// ---------------------------------------------------------------------------
// Powers
// ---------------------------------------------------------------------------

TEST_F(BoxHelpersTest, BrokenPowerCaretEndsWhereTheBaseEnds) {
  Box *box = Composite(PROD, {Leaf(SUM, 3, 3, 2), Leaf(INTPOS, 1, 1, 1)});
  box->children[0].dx = 2;
  box->ascent = 4;
  addPowerCaret(fi, box, 0);
  ASSERT_EQ(box->glyphCount, 1);
  Box *caret = box->glyphs[0].box;
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret->kind, GLYPH_BROKEN_CARET);
  EXPECT_EQ(box->glyphs[0].dx, 4);
  EXPECT_EQ(box->glyphs[0].dy, 3);
}

struct LinearPowerCase {
  int elementwise;
  int32_t caretKind, exponentDx, width;
};

TEST_F(BoxHelpersTest, LinearPowerPlacesBaseCaretExponent) {
  for (const LinearPowerCase &c : {LinearPowerCase{0, 200, 3, 4}, LinearPowerCase{1, 201, 6, 7}}) {
    SCOPED_TRACE(c.elementwise);
    Box *box = Composite(POWER, {Leaf(NAME, 2, 1, 1), Leaf(NAME, 1, 2, 1)});
    EXPECT_EQ(LayoutLinearPower(fi, box, 0, Parsed("n"), c.elementwise), 2);
    EXPECT_EQ(box->glyphs[0].box->kind, c.caretKind);
    EXPECT_EQ(box->glyphs[0].dx, 2);
    EXPECT_EQ(box->children[1].dx, c.exponentDx);
    EXPECT_EQ(box->width, c.width);
    EXPECT_EQ(box->ascent, 1);
    EXPECT_EQ(box->height, 2);
  }
}

// ---------------------------------------------------------------------------
// Parentheses
// ---------------------------------------------------------------------------

TEST_F(BoxHelpersTest, ParenPairStretchesOnlyAboveTwoRows) {
  struct {
    int32_t content;
    int32_t openKind, closeKind, height;
  } cases[] = {
      {-4, GLYPH_LPAREN, GLYPH_RPAREN, 1},
      {1, GLYPH_LPAREN, GLYPH_RPAREN, 1},
      {2, GLYPH_LPAREN, GLYPH_RPAREN, 1},  // exactly m(0,0) + m(0,11)
      {3, SHAPE_LPAREN, SHAPE_RPAREN, 3},
      {7, SHAPE_LPAREN, SHAPE_RPAREN, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content);
    Box *open = nullptr, *close = nullptr;
    makeParenPair(fi, c.content, 0, &open, &close);
    ASSERT_NE(open, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(open->kind, c.openKind);
    EXPECT_EQ(close->kind, c.closeKind);
    EXPECT_EQ(open->height, c.height);
    EXPECT_EQ(close->height, c.height);
    if (c.openKind == SHAPE_LPAREN) {
      EXPECT_EQ(open->extent, c.height);
      EXPECT_EQ(close->extent, c.height);
    }
  }
}

// The pair is stretched to the larger minimum of the two delimiters when
// the content is shorter.
int32_t LopsidedMinimum(FmtInfo *, int kind, int) { return kind == SHAPE_RPAREN ? 9 : 4; }

TEST_F(BoxHelpersTest, ParenPairTakesTheLargerMinimumHeight) {
  XPPDevice lopsided = XPPCharDevice;
  lopsided.getMinStretchHeight = LopsidedMinimum;
  fi = Open(&lopsided);
  Box *open = nullptr, *close = nullptr;
  makeParenPair(fi, 3, 0, &open, &close);
  EXPECT_EQ(open->height, 9);
  EXPECT_EQ(close->height, 9);
  makeParenPair(fi, 12, 0, &open, &close);
  EXPECT_EQ(open->height, 12);
}

// ---------------------------------------------------------------------------
// The class of a call among factors
// ---------------------------------------------------------------------------

DAG WithAttributes(DAG call, DAG attributes) {
  return new4(DagTypeBits(FUNCTION), DagOp(call, 1), DagOp(call, 2), attributes);
}

TEST_F(BoxHelpersTest, CallClassAmongFactors) {
  DAG infix = Parsed("displayasinfix");
  DAG infixSeq = new2(DagTypeBits(EXPSEQ), infix);
  DAG twoSeq = new3(DagTypeBits(EXPSEQ), infix, Parsed("protected"));
  struct {
    const char *what;
    ClassWord cls;
    DAG dag;
    ClassWord expected;
  } cases[] = {
      {"local", MakeClass(0, LOCAL), Parsed("x"), MakeClass(0, 8)},
      {"param", MakeClass(0, PARAM), Parsed("x"), MakeClass(0, 8)},
      {"lexical", MakeClass(0, LEXICAL), Parsed("x"), MakeClass(0, 8)},
      {"sum unchanged", MakeClass(0, SUM), Parsed("f(x)"), MakeClass(0, SUM)},
      {"other side unchanged", MakeClass(1, FUNCTION), Parsed("f(x)"), MakeClass(1, FUNCTION)},
      {"plain call", MakeClass(0, FUNCTION), Parsed("f(x)"), MakeClass(0, 8)},
      {"not a call", MakeClass(0, FUNCTION), Parsed("x+1"), MakeClass(0, 8)},
      {"indexed name", MakeClass(0, FUNCTION), Parsed("f[1](x)"), MakeClass(0, 8)},
      {"dot", MakeClass(0, FUNCTION), Parsed("`.`(a, b)"), MakeClass(0, PROD)},
      {"noncommutative", MakeClass(0, FUNCTION), Parsed("`&*`(a, b)"), MakeClass(0, PROD)},
      {"plus without attribute", MakeClass(0, FUNCTION), Parsed("`+`(a, b)"), MakeClass(0, 8)},
      {"plus infix", MakeClass(0, FUNCTION), WithAttributes(Parsed("`+`(a, b)"), infix), MakeClass(0, SUM)},
      {"minus infix", MakeClass(0, FUNCTION), WithAttributes(Parsed("`-`(a, b)"), infixSeq), MakeClass(0, SUM)},
      {"times infix", MakeClass(0, FUNCTION), WithAttributes(Parsed("`*`(a, b)"), infix), MakeClass(0, PROD)},
      {"divide infix", MakeClass(0, FUNCTION), WithAttributes(Parsed("`/`(a, b)"), infix), MakeClass(0, PROD)},
      {"power infix", MakeClass(0, FUNCTION), WithAttributes(Parsed("`^`(a, b)"), infix), MakeClass(0, POWER)},
      {"other infix name", MakeClass(0, FUNCTION), WithAttributes(Parsed("g(a, b)"), infix), MakeClass(0, 8)},
      {"two attributes", MakeClass(0, FUNCTION), WithAttributes(Parsed("`+`(a, b)"), twoSeq), MakeClass(0, 8)},
      {"other attribute", MakeClass(0, FUNCTION), WithAttributes(Parsed("`+`(a, b)"), Parsed("protected")),
       MakeClass(0, 8)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.dag != nullptr);
    EXPECT_EQ(operandClassOfCall(c.cls, c.dag), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Rules, overbars and radicals
// ---------------------------------------------------------------------------

TEST_F(BoxHelpersTest, RuleAscentRoundsHalfTheHeight) {
  struct {
    int32_t height, ascent;
  } cases[] = {{3, 2}, {4, 2}, {1, 1}, {0, 0}, {-3, -1}, {-4, -2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.height);
    Box *rule = newRuleBox(fi, 5, c.height, 0);
    Box *bar = newOverbarBox(fi, 6, c.height, 1);
    EXPECT_EQ(rule->kind, SHAPE_RULE);
    EXPECT_EQ(bar->kind, SHAPE_OVERBAR);
    EXPECT_EQ(rule->ascent, c.ascent);
    EXPECT_EQ(bar->ascent, c.ascent);
    EXPECT_EQ(rule->height, c.height);
    EXPECT_EQ(rule->width, 5);
    EXPECT_EQ(rule->extent, 5);
    EXPECT_EQ(bar->width, 6);
    EXPECT_EQ(bar->extent, 6);
    EXPECT_EQ(StyleLevel(bar->style), 1);
  }
}

TEST_F(BoxHelpersTest, RadicalOnCharacterCells) {
  Box *radicand = Leaf(SUM, 5, 3, 2);
  Box *box = Composite(BOX_SQRT, {radicand});
  placeRadical(fi, 0, box, &box->children[0]);
  // a = m(0,12) = 0, t = m(0,10) = 1, m(0,9) = 0
  EXPECT_EQ(box->children[0].dx, 1);
  EXPECT_EQ(box->children[0].dy, 1);
  EXPECT_EQ(box->width, 6);
  EXPECT_EQ(box->height, 4);
  EXPECT_EQ(box->ascent, 3);
  ASSERT_EQ(box->glyphCount, 1);
  Box *sign = box->glyphs[0].box;
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(sign->kind, SHAPE_RADICAL);
  EXPECT_EQ(sign->extent, 6);
  EXPECT_EQ(sign->aux, 0);
  EXPECT_EQ(sign->width, 0);
  EXPECT_EQ(sign->height, 3);
  EXPECT_EQ(sign->ascent, 3);
  EXPECT_EQ(box->glyphs[0].dx, 0);
  EXPECT_EQ(box->glyphs[0].dy, 0);
}

TEST_F(BoxHelpersTest, RadicalAsksItsMetricCodes) {
  fi = Open(&ProbeDevice);
  Box *radicand = Leaf(SUM, 5, 9, 4);
  Box *box = Composite(BOX_SQRT, {radicand});
  placeRadical(fi, 0, box, &box->children[0]);
  // a = m(0,12) = 130, t = m(0,10) = 110, m(0,9) = 100
  EXPECT_EQ(box->children[0].dx, 134);
  EXPECT_EQ(box->children[0].dy, 210);
  EXPECT_EQ(box->width, 269);
  EXPECT_EQ(box->height, 219);
  EXPECT_EQ(box->ascent, 214);
  Box *sign = box->glyphs[0].box;
  EXPECT_EQ(sign->aux, 2);
  EXPECT_EQ(sign->height, 109);
  EXPECT_EQ(box->glyphs[0].dy, 55);
}

TEST_F(BoxHelpersTest, RadicalSignOnlyOnceAndAtTheLevelGiven) {
  Box *box = Composite(BOX_SQRT, {Leaf(NAME, 1, 1, 1)});
  Box *sign = attachRadicalSign(fi, box, 2, 7, 4, 3, 2);
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(StyleLevel(sign->style), 2);
  EXPECT_EQ(sign->extent, 7);
  EXPECT_EQ(sign->aux, 3);
  EXPECT_EQ(sign->height, 3);
  EXPECT_EQ(sign->ascent, 2);
  EXPECT_EQ(attachRadicalSign(fi, box, 0, 1, 1, 1, 1), nullptr);
  EXPECT_EQ(box->glyphCount, 1);
  EXPECT_EQ(box->glyphs[0].box, sign);
}

}  // namespace
