// Statement rows: which keyword sits in which glyph slot and in which order,
// since the line breaker reads these rows by slot position.
#include "typeset_test_support.h"

#include <vector>

namespace {

using typeset_test::Parsed;

struct RowFixture : ::testing::Test {
  TypesetLock lock;
  FmtInfo *fi = nullptr;
  void SetUp() override {
    fi = newFmtInfo(nullptr);
    XPPArgs args;
    DefaultXPPArgs(1, &args, nullptr);
    copyInXPPArgs(fi, &args);
    XPPCharDevice.beginFormat(fi, nullptr);
    fi->trailingsemicolon = 0;
    fi->longdelim = 0;
    newBoxTab(fi);
  }
  void TearDown() override {
    XPPCharDevice.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
  Box *NewBox(DAG dag) {
    Box *box = allocBox(fi, int32_t(DagType(dag)), 0);
    box->dag = dag;
    return box;
  }
};

// The glyph kind in every glyph slot, 0 for an empty slot.
std::vector<int> GlyphKinds(const Box *box) {
  std::vector<int> kinds;
  for (int32_t i = 0; i < box->glyphCount; i++) kinds.push_back(box->glyphs[i].box ? box->glyphs[i].box->kind : 0);
  return kinds;
}

int32_t TokenWidth(int kind) { return int32_t(strlen(XPPTokenTable[kind - BOX_GLYPH_BASE].text)); }

// The filled glyph slots lie left to right in slot order.
void ExpectGlyphsInReadingOrder(const Box *box) {
  int32_t last = -1;
  for (int32_t i = 0; i < box->glyphCount; i++) {
    if (box->glyphs[i].box == nullptr) continue;
    EXPECT_GT(box->glyphs[i].dx, last) << "glyph slot " << i;
    last = box->glyphs[i].dx;
  }
}

struct RowCase {
  const char *text;
  int longdelim;
  int32_t children;
  std::vector<int> glyphs;
};

class StatementRows : public RowFixture, public ::testing::WithParamInterface<RowCase> {};

TEST_P(StatementRows, KeywordsTakeTheirSlots) {
  const RowCase &c = GetParam();
  fi->longdelim = uint8_t(c.longdelim);
  DAG node = Parsed(c.text);
  Box *box = NewBox(node);
  switch (DagType(node)) {
    case FOR: LayoutLoop(fi, box, node, 0); break;
    case IF: LayoutIf(fi, box, node, 0, 0); break;
    case TRY: LayoutTry(fi, box, node, 0); break;
    case STATSEQ: LayoutStatementSequence(fi, box, node, 0); break;
    default: FAIL() << "not a statement: " << c.text;
  }
  EXPECT_EQ(box->childCount, c.children) << c.text;
  EXPECT_EQ(GlyphKinds(box), c.glyphs) << c.text;
  ExpectGlyphsInReadingOrder(box);
  EXPECT_GT(box->width, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, StatementRows,
    ::testing::Values(
        // Start 1, step 1 and no condition leave their slots empty.
        RowCase{"for i to 3 do x od", 0, 7, {191, 0, 0, 195, 0, 197, 199}},
        RowCase{"for i from 2 by 3 to 9 while c do x od", 0, 7, {191, 193, 194, 195, 196, 197, 199}},
        RowCase{"while c do x od", 0, 7, {0, 0, 0, 0, 196, 197, 199}},
        RowCase{"for i to 3 do x od", 1, 7, {191, 0, 0, 195, 0, 197, 223}},
        RowCase{"for i in L do x od", 0, 5, {191, 192, 0, 197, 199}},
        RowCase{"for i in L while c do x od", 1, 5, {191, 192, 196, 197, 223}},
        RowCase{"if a then b else c fi", 0, 3, {185, 186, 188, 189}},
        RowCase{"if a then b else c fi", 1, 3, {185, 186, 188, 222}},
        RowCase{"if a then b elif c then d fi", 0, 4, {185, 186, 187, 186, 189}},
        RowCase{"if a then b elif c then d else e fi", 0, 5, {185, 186, 187, 186, 188, 189}},
        RowCase{"try a catch \"x\": b finally c end try", 0, 4, {209, 210, 211, 212, 184}},
        RowCase{"try a catch \"x\": b catch: c end try", 1, 5, {209, 210, 211, 210, 211, 225}},
        RowCase{"try a finally c end try", 0, 2, {209, 212, 184}}));

int32_t Width(const BoxSlot &slot) { return slot.box != nullptr && slot.box->width > 0 ? slot.box->width : 0; }

TEST_F(RowFixture, ClosingKeywordIsOneBlankAfterTheLastPart) {
  for (const char *text : {"try a catch \"x\": b finally c end try", "try a catch: b end try", "if a then b fi",
                           "if a then b else c fi", "for i to 3 do x od", "while c do x od"}) {
    DAG node = Parsed(text);
    Box *box = NewBox(node);
    if (IsType(node, TRY))
      LayoutTry(fi, box, node, 0);
    else if (IsType(node, IF))
      LayoutIf(fi, box, node, 0, 0);
    else
      LayoutLoop(fi, box, node, 0);
    // The last part shown: the loop's body, else the last operand.
    const BoxSlot *last = &box->children[box->childCount - (IsType(node, FOR) ? 2 : 1)];
    const BoxSlot &end = box->glyphs[box->glyphCount - 1];
    EXPECT_EQ(end.dx, last->dx + Width(*last) + 1) << text;
    EXPECT_EQ(box->width, end.dx + Width(end)) << text;
  }
}

TEST_F(RowFixture, UntilEndsTheLoopWithItsConditionInsteadOfOd) {
  DAG i = Parsed("i"), c = Parsed("c"), body = Parsed("x");
  DAG loop = new8(DagTypeBits(FOR), i, ImmediateInt(1), ImmediateInt(1), ImmediateInt(3), Parsed("true"), body, c);
  Box *box = NewBox(loop);
  LayoutLoop(fi, box, loop, 0);
  EXPECT_EQ(GlyphKinds(box), (std::vector<int>{191, 0, 0, 195, 0, 197, 198}));
}

TEST_F(RowFixture, SequenceSeparatorsFollowTrailingSemicolon) {
  DAG seq = Parsed("proc() a; b; c end proc");
  seq = DagOp(seq, 5);
  ASSERT_TRUE(IsType(seq, STATSEQ));
  Box *box = NewBox(seq);
  LayoutStatementSequence(fi, box, seq, 0);
  EXPECT_EQ(box->childCount, 3);
  EXPECT_EQ(GlyphKinds(box), (std::vector<int>{168, 168}));
  fi->trailingsemicolon = 1;
  Box *trailing = NewBox(seq);
  LayoutStatementSequence(fi, trailing, seq, 0);
  EXPECT_EQ(GlyphKinds(trailing), (std::vector<int>{168, 168, 168}));
  // A blank after each separator but the last.
  EXPECT_EQ(trailing->width, box->width + TokenWidth(168));
}

TEST_F(RowFixture, ShortIfPutsTheBreakBeforeTheKeywordOnlyAtTopContext) {
  DAG node = new3(DagTypeBits(IF), Parsed("c"), new1(DagTypeBits(BREAK)));
  Box *box = NewBox(node);
  fi->trailingsemicolon = 1;
  LayoutIf(fi, box, node, 0, 0);
  EXPECT_EQ(box->childCount, 2);
  EXPECT_EQ(GlyphKinds(box), std::vector<int>{190});
  EXPECT_EQ(fi->trailingsemicolon, 1) << "restored after the body";
  Box *nested = NewBox(node);
  LayoutIf(fi, nested, node, MakeClass(0, 45), 0);
  EXPECT_EQ(GlyphKinds(nested), (std::vector<int>{185, 186, 189}));
}

TEST_F(RowFixture, EmptyCatchStringPutsTheColonRightAfterCatch) {
  DAG node = Parsed("try a catch: b end try");
  Box *box = NewBox(node);
  LayoutTry(fi, box, node, 0);
  ASSERT_EQ(GlyphKinds(box), (std::vector<int>{209, 210, 211, 184}));
  EXPECT_EQ(box->glyphs[2].dx, box->glyphs[1].dx + TokenWidth(210));
  DAG named = Parsed("try a catch \"e\": b end try");
  Box *other = NewBox(named);
  LayoutTry(fi, other, named, 0);
  EXPECT_GT(other->glyphs[2].dx, other->glyphs[1].dx + TokenWidth(210));
}

TEST_F(RowFixture, SingleStatementBodiesBecomeUnmemoisedSequences) {
  DAG x = Parsed("x");
  DAG wrapped = AsStatementSequence(fi, x);
  ASSERT_TRUE(IsType(wrapped, STATSEQ));
  EXPECT_EQ(DagLength(wrapped), 2u);
  EXPECT_EQ(DagOp(wrapped, 1), x);
  EXPECT_TRUE(IsStackNode(wrapped));
  DAG seq = DagOp(Parsed("proc() a; b end proc"), 5);
  EXPECT_EQ(AsStatementSequence(fi, seq), seq);
}

TEST_F(RowFixture, UseShowsOnlyItsBody) {
  DAG node = new3(DagTypeBits(USE), Parsed("a"), Parsed("b"));
  Box *box = NewBox(node);
  LayoutUse(fi, box, node, 0);
  EXPECT_EQ(box->childCount, 1);
  EXPECT_EQ(box->glyphCount, 0);
}

}  // namespace

namespace {

std::string Rows(DAG x, int compactdisplay, int longdelim, int trailingsemicolon = 0) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.compactdisplay = compactdisplay;
  args.longdelim = longdelim;
  args.trailingsemicolon = trailingsemicolon;
  typeset_test::Output out;
  EXPECT_EQ(xppChar(x, &args, typeset_test::CollectChar, nullptr, 0, &out), 0);
  return out.text;
}

struct StatementCase {
  const char *text;
  int compactdisplay, longdelim;
  const char *rows;
};

class StatementListings : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementListings, ExactRows) {
  const StatementCase &c = GetParam();
  EXPECT_EQ(Rows(Parsed(c.text), c.compactdisplay, c.longdelim), c.rows) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, StatementListings,
    ::testing::Values(
        StatementCase{"for i to 3 do x od", 1, 0, "                              for i to 3 do x od\n"},
        StatementCase{"for i to 3 do x od", 0, 1, "for i to 3 do\n\n    x\n\nend do\n"},
        StatementCase{"while c do x od", 0, 0, "while c do\n\n    x\n\nod\n"},
        StatementCase{"if a then b else c fi", 1, 1, "                           if a then b else c end if\n"},
        StatementCase{"if a then b elif c then d else e fi", 0, 0, "if a then\n\n    b\n\nelif c then\n\n    d\n\nelse\n\n    e\n\nfi\n"},
        StatementCase{"try a catch: b finally c end try", 0, 1, "try\n\n    a\n\ncatch:\n\n    b\n\nfinally\n\n    c\n\nend try\n"},
        StatementCase{"try a catch \"e\": b end try", 1, 0, "                            try a catch \"e\": b end\n"},
        StatementCase{"for x in L while x > 0 do s := s + x od", 1, 1, "                  for x in L while 0 < x do s := s + x end do\n"}));

TEST(StatementSequences, ShortIfShowsTheBodyTheKeywordAndTheCondition) {
  for (DagTypeId exit : {BREAK, NEXT}) {
    DAG node = new3(DagTypeBits(IF), Parsed("c < d"), new1(DagTypeBits(exit)));
    std::string line = exit == BREAK ? "break if c < d" : "next if c < d";
    EXPECT_EQ(Rows(node, 1, 0, 1), std::string((79 - line.size()) / 2, ' ') + line + "\n");
  }
}

TEST(StatementSequences, NoSeparatorAfterAComment) {
  DAG comment = newFUNCTION(Parsed("`%comment`"), new2(DagTypeBits(EXPSEQ), Parsed("\"note\"")));
  DAG seq = new3(DagTypeBits(STATSEQ), Parsed("a := 1"), comment);
  EXPECT_EQ(Rows(seq, 1, 1, 1), "                              a := 1; (* note *)\n");
  EXPECT_EQ(Rows(seq, 0, 1, 1), "a := 1;\n\n# note\n");
}

}  // namespace
