// The dispatcher: parentheses by class, memoised boxes, what nothing lays
// out, sequences, lists, quotes and the delimiters.
#include "dispatch_fixture.h"

#include <string>

namespace {

using typeset_test::DispatchFixture;
using typeset_test::Parsed;

DAG Name(const char *text) { return naminstall(text); }

class DispatchTest : public DispatchFixture {};

TEST(ClassWordTest, ComparesPrecedenceFirstThenSideWithMinusOneLargest) {
  EXPECT_LT(MakeClass(-1, 13), MakeClass(0, 14));
  EXPECT_LT(MakeClass(0, 14), MakeClass(1, 14));
  EXPECT_LT(MakeClass(1, 14), MakeClass(-1, 14));
  EXPECT_FALSE(NeedsParens(MakeClass(-1, 55), 0));
  EXPECT_TRUE(NeedsParens(MakeClass(0, 13), MakeClass(-1, 12)));
  EXPECT_FALSE(NeedsParens(MakeClass(0, 14), MakeClass(0, 14)));
}

TEST_F(DispatchTest, ParenthesesFollowTheClassAgainstTheContext) {
  struct Case {
    const char *text;
    ClassWord context;
    bool parens;
  } cases[] = {
      {"a+b", MakeClass(0, 14), true},     // a sum under a product
      {"a+b", MakeClass(0, 16), false},
      {"a^b", MakeClass(-1, 12), true},    // the base of (a^b)^c
      {"x", MakeClass(-1, 12), false},     // a name base as in x^2
      {"a+b", 0, false},                   // context 0 never parenthesises
      {"a = b", MakeClass(0, 45), false},
      {"a = b", MakeClass(0, 22), true},
      {"a .. b", MakeClass(0, 16), true},  // (a .. b) .. c
  };
  for (const Case &c : cases) {
    ClassWord cls = 1;
    Box *box = Lay(Parsed(c.text), c.context, &cls);
    ASSERT_NE(box, nullptr) << c.text;
    EXPECT_EQ(box->kind == BOX_PARENS, c.parens) << c.text;
    if (c.parens) {
      EXPECT_EQ(cls, 0u) << c.text;
      EXPECT_TRUE(box->style & kStyleDelimited) << c.text;
      ASSERT_EQ(box->childCount, 1) << c.text;
      ASSERT_EQ(box->glyphCount, 2) << c.text;
      EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_LPAREN) << c.text;
      EXPECT_EQ(box->glyphs[1].box->kind, GLYPH_RPAREN) << c.text;
    } else {
      EXPECT_NE(cls, 0u) << c.text;
    }
  }
}

TEST_F(DispatchTest, PowersParenthesiseACompoundBase) {
  Box *power = Lay(Parsed("(a^b)^c"));
  ASSERT_EQ(power->kind, POWER);
  ASSERT_EQ(power->childCount, 2);
  EXPECT_EQ(power->children[0].box->kind, BOX_PARENS);
  EXPECT_EQ(power->children[1].box->kind, NAME);
  Box *plain = Lay(Parsed("x^n"));
  ASSERT_EQ(plain->kind, POWER);
  EXPECT_EQ(plain->children[0].box->kind, NAME);
}

TEST_F(DispatchTest, AReturnedAssignmentIsParenthesised) {
  DAG assign = new3(DagTypeBits(ASSIGN), Name("a"), Name("b"));
  struct Case {
    DagTypeId type;
    DAG operand;
    bool parens;
  } cases[] = {
      {RETURN, assign, true},
      {ERROR, assign, true},
      {RETURN, Name("a"), false},
      {RETURN, Parsed("a+b"), false},
  };
  for (const Case &c : cases) {
    Box *box = Lay(new2(DagTypeBits(c.type), c.operand));
    ASSERT_EQ(box->kind, int32_t(c.type));
    ASSERT_EQ(box->childCount, 1);
    EXPECT_EQ(box->children[0].box->kind == BOX_PARENS, c.parens) << c.type;
  }
}

TEST_F(DispatchTest, AnAssignmentHasTheStatementClass) {
  ClassWord cls = 0;
  Box *box = Lay(new3(DagTypeBits(ASSIGN), Name("a"), Name("b")), 0, &cls);
  EXPECT_EQ(box->kind, ASSIGN);
  EXPECT_EQ(cls, MakeClass(1, 55));
}

TEST_F(DispatchTest, ARepeatedSubexpressionSharesOneBox) {
  DAG power = Parsed("x^n");
  DAG list = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), power, power));
  Box *box = Lay(list);
  ASSERT_EQ(box->kind, LIST);
  Box *sequence = box->children[0].box;
  ASSERT_EQ(sequence->kind, EXPSEQ);
  ASSERT_EQ(sequence->childCount, 2);
  EXPECT_EQ(sequence->children[0].box, sequence->children[1].box);
}

TEST_F(DispatchTest, InsideAProcedureOnlyLeavesAreMemoised) {
  DAG power = Parsed("x^n");
  DAG seq = new3(DagTypeBits(EXPSEQ), power, power);
  fi->procDepth = 1;
  Box *box = Lay(seq);
  fi->procDepth = 0;
  ASSERT_EQ(box->childCount, 2);
  EXPECT_NE(box->children[0].box, box->children[1].box);
  // The name inside is still one box.
  EXPECT_EQ(box->children[0].box->children[0].box, box->children[1].box->children[0].box);
}

TEST_F(DispatchTest, ANodeOfAStackFrameIsNeverMemoised) {
  DAG seq = new3(DagTypeBits(EXPSEQ), Name("a"), Name("b"));
  seq[0] |= kStackNodeBit;
  Lay(seq);
  EXPECT_EQ(boxTabEntry(fi, seq), nullptr);
  Lay(Name("a"));
  EXPECT_NE(boxTabEntry(fi, Name("a")), nullptr);
}

TEST_F(DispatchTest, WhatNothingLaysOutIsAStringLeaf) {
  DAG table = new4(DagTypeBits(TABLE), EmptyExpseq, EmptyExpseq, newhashtab(256));
  Box *box = Lay(table);
  EXPECT_EQ(box->kind, STRING);
  EXPECT_EQ(box->dag, table);
}

TEST_F(DispatchTest, QuitBreakAndNextAreOneGlyph) {
  struct Case {
    DagTypeId type;
    int glyph;
  } cases[] = {{STOP, 207}, {BREAK, 215}, {NEXT, 217}};
  for (const Case &c : cases) {
    Box *box = Lay(new1(DagTypeBits(c.type)));
    ASSERT_EQ(box->kind, int32_t(c.type));
    EXPECT_EQ(box->childCount, 0);
    ASSERT_EQ(box->glyphCount, 1);
    EXPECT_EQ(box->glyphs[0].box->kind, c.glyph);
    EXPECT_EQ(box->width, int32_t(strlen(XPPTokenTable[c.glyph - BOX_GLYPH_BASE].text)));
  }
}

TEST_F(DispatchTest, TheEmptyListHoldsAnEmptySequence) {
  Box *box = Lay(Parsed("[]"));
  ASSERT_EQ(box->kind, LIST);
  ASSERT_EQ(box->childCount, 1);
  Box *sequence = box->children[0].box;
  EXPECT_EQ(sequence->kind, EXPSEQ);
  EXPECT_EQ(sequence->childCount, 0);
  EXPECT_EQ(sequence->width, 0);  // metric 4 is 1 cell, rounded down to even
  EXPECT_EQ(sequence->height, 1);
  EXPECT_EQ(sequence->ascent, 1);
  EXPECT_EQ(box->height, 1);
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_LBRACKET);
  EXPECT_EQ(box->glyphs[1].box->kind, GLYPH_RBRACKET);
  EXPECT_EQ(box->width, 2);
  EXPECT_EQ(box->glyphs[1].dx, 1);
}

TEST_F(DispatchTest, AListOfOneLoopHoldsTheLoopItself) {
  DAG loop = Parsed("[for i to 3 do i od]");
  Box *box = Lay(loop);
  ASSERT_EQ(box->kind, LIST);
  ASSERT_NE(box->children[0].box, nullptr);
  EXPECT_EQ(box->children[0].box->kind, FOR);
}

TEST_F(DispatchTest, ListsAndSetsTakeTheirBrackets) {
  struct Case {
    DAG dag;
    int open, close;
  } cases[] = {
      {Parsed("{a}"), GLYPH_LBRACE, GLYPH_RBRACE},
      {Parsed("[a]"), GLYPH_LBRACKET, GLYPH_RBRACKET},
      {new3(DagTypeBits(LIST), new2(DagTypeBits(EXPSEQ), Name("a")), Name("display_as_set")), GLYPH_LBRACE,
       GLYPH_RBRACE},
  };
  for (const Case &c : cases) {
    Box *box = Lay(c.dag);
    ASSERT_EQ(box->glyphCount, 2);
    EXPECT_EQ(box->glyphs[0].box->kind, c.open);
    EXPECT_EQ(box->glyphs[1].box->kind, c.close);
    EXPECT_EQ(box->childCount, int32_t(DagLength(c.dag)) - 1);
  }
}

TEST_F(DispatchTest, SequencesSeparateElementsByTheSeparatorAndABlank) {
  DAG seq = new4(DagTypeBits(EXPSEQ), Name("a"), Name("bb"), Name("c"));
  Box *box = Lay(seq);
  ASSERT_EQ(box->childCount, 3);
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_COMMA);
  // a, bb, c
  EXPECT_EQ(box->children[0].dx, 0);
  EXPECT_EQ(box->glyphs[0].dx, 1);
  EXPECT_EQ(box->children[1].dx, 3);
  EXPECT_EQ(box->glyphs[1].dx, 5);
  EXPECT_EQ(box->children[2].dx, 7);
  EXPECT_EQ(box->width, 8);
  EXPECT_EQ(sequenceSeparatorGlyph, GLYPH_COMMA);
}

TEST_F(DispatchTest, ABarSeparatorHasABlankOnEachSideAndNestedSequencesKeepCommas) {
  DAG inner = new2(DagTypeBits(LIST), new3(DagTypeBits(EXPSEQ), Name("x"), Name("y")));
  DAG seq = new3(DagTypeBits(EXPSEQ), Name("a"), inner);
  sequenceSeparatorGlyph = GLYPH_BAR;
  Box *box = Lay(seq);
  EXPECT_EQ(sequenceSeparatorGlyph, GLYPH_BAR);
  sequenceSeparatorGlyph = GLYPH_COMMA;
  ASSERT_EQ(box->glyphCount, 1);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_BAR);
  // a | [x, y]
  EXPECT_EQ(box->glyphs[0].dx, 2);
  EXPECT_EQ(box->children[1].dx, 4);
  Box *list = box->children[1].box;
  ASSERT_EQ(list->kind, LIST);
  Box *elements = list->children[0].box;
  ASSERT_EQ(elements->glyphCount, 1);
  EXPECT_EQ(elements->glyphs[0].box->kind, GLYPH_COMMA);
}

TEST_F(DispatchTest, QuotesStandOnEachSide) {
  Box *box = Lay(new2(DagTypeBits(UNEVAL), Name("abc")));
  ASSERT_EQ(box->kind, UNEVAL);
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->glyphs[0].dx, 0);
  EXPECT_EQ(box->children[0].dx, 1);
  EXPECT_EQ(box->glyphs[1].dx, 4);
  EXPECT_EQ(box->width, 5);
}

TEST_F(DispatchTest, CallsPlaceNameBracketsAndArguments) {
  Box *box = Lay(Parsed("ff(a, b)"));
  ASSERT_TRUE(box->kind == FUNCTION || box->kind == BOX_OPERATOR_CALL);
  ASSERT_EQ(box->kind, FUNCTION);
  ASSERT_EQ(box->childCount, 2);
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->children[0].box->kind, NAME);
  EXPECT_EQ(box->children[1].box->kind, EXPSEQ);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_LPAREN);
  EXPECT_EQ(box->glyphs[0].dx, 2);
  EXPECT_EQ(box->children[1].dx, 3);
  EXPECT_EQ(box->glyphs[1].dx, 7);
  EXPECT_EQ(box->width, 8);  // ff(a, b)
}

TEST_F(DispatchTest, IndexedNamesTakeSquareBrackets) {
  ClassWord cls = 0;
  Box *box = Lay(Parsed("x[1]"), 0, &cls);
  ASSERT_EQ(box->kind, TABLEREF);
  EXPECT_EQ(cls, MakeClass(0, 10));
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_LBRACKET);
  EXPECT_EQ(box->glyphs[1].box->kind, GLYPH_RBRACKET);
  EXPECT_EQ(box->width, 4);
}

TEST_F(DispatchTest, AModuleFilledNameShowsAsItsMember) {
  DAG module = Name("M");
  DAG fill = new3(DagTypeBits(EQUATION), Name("_fill"), module);
  DAG local = newLocalName("e", nullptr, fill);
  Box *box = Lay(local);
  ASSERT_EQ(box->kind, MEMBER);
  ASSERT_EQ(box->childCount, 2);
  EXPECT_EQ(box->children[0].box->dag, module);
  EXPECT_EQ(box->children[1].box->dag, Name("e"));
}

// A local name whose attributes say that the module `owner` fills it.
DAG FilledName(const char *text, DAG owner) {
  DAG name = newLocalName(text, nullptr, nullptr);
  if (owner != nullptr) DagOp(name, 2) = new3(DagTypeBits(EQUATION), Name("_fill"), owner);
  return name;
}

TEST_F(DispatchTest, ANameWhoseOwnersComeBackToItIsShownAsItIs) {
  DAG self = FilledName("L", nullptr);
  DagOp(self, 2) = new3(DagTypeBits(EQUATION), Name("_fill"), self);
  DAG a = FilledName("A", nullptr), b = FilledName("B", a);
  DagOp(a, 2) = new3(DagTypeBits(EQUATION), Name("_fill"), b);
  for (DAG name : {self, a, b}) {
    Box *box = Lay(name);
    ASSERT_EQ(box->kind, NAME);
    EXPECT_EQ(box->dag, name);
  }
  // A name filled by such an owner is still its member; the owner shows as it is.
  DAG member = FilledName("e", self);
  Box *box = Lay(member);
  ASSERT_EQ(box->kind, MEMBER);
  EXPECT_EQ(box->children[0].box->kind, NAME);
  EXPECT_EQ(box->children[0].box->dag, self);
  EXPECT_EQ(box->children[1].box->dag, Name("e"));
  // As a function name it is the plain function-name leaf.
  Box *call = Lay(new3(DagTypeBits(FUNCTION), a, new2(DagTypeBits(EXPSEQ), Name("x"))));
  ASSERT_EQ(call->kind, FUNCTION);
  EXPECT_EQ(call->children[0].box->kind, NAME);
  EXPECT_EQ(call->children[0].box->dag, a);
}

TEST_F(DispatchTest, TheNegativeZeroWordShowsNoMinus) {
  Box *box = Lay(reinterpret_cast<DAG>(kNegativeZeroWord));
  ASSERT_TRUE(isTextLeafKind(box->kind));
  EXPECT_STREQ(box->text, "0");
}

TEST_F(DispatchTest, NegativeNumbersBindAsSumsOnlyWhereTheyStartWithTheirMinus) {
  struct Case {
    const char *text;
    ClassWord cls;
  } cases[] = {
      {"-1.5", MakeClass(0, SUM)},
      {"-0.", MakeClass(0, SUM)},
      {"1.5", MakeClass(0, FLOAT)},
      {"Float(-infinity)", MakeClass(0, FLOAT)},  // shown as a call
      {"Float(infinity)", MakeClass(0, FLOAT)},
      {"HFloat(-1.5)", MakeClass(0, SUM)},
      {"HFloat(-infinity)", MakeClass(0, HFLOAT)},
      {"-2", MakeClass(0, SUM)},
      {"-2/3", MakeClass(0, SUM)},
      {"2/3", MakeClass(0, PROD)},
  };
  for (const Case &c : cases) {
    ClassWord cls = 0;
    Lay(Parsed(c.text), 0, &cls);
    EXPECT_EQ(cls, c.cls) << c.text;
  }
}

TEST_F(DispatchTest, APolynomialShownAsASumBindsAsASum) {
  DAG poly = Parsed("x^2+1");
  ASSERT_TRUE(IsType(poly, POLY));
  ClassWord cls = 0;
  Box *box = Lay(poly, MakeClass(0, SUM), &cls);
  EXPECT_EQ(cls, MakeClass(0, SUM));
  EXPECT_NE(box->kind, BOX_PARENS);
}

// On a device other than character cells an index is a subscript, and the
// brackets of an empty index sit where a subscript would.
class ScriptDeviceDispatchTest : public builtin_test::BuiltinTest {
 protected:
  void SetUp() override {
    lock_ = new TypesetLock;
    device_ = XPPCharDevice;
    device_.kind = 3;
    fi = newFmtInfo(&device_);
    device_.beginFormat(fi, nullptr);
    newBoxTab(fi);
  }
  void TearDown() override {
    deleteBoxTab(fi);
    device_.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
    delete lock_;
  }
  Box *Lay(DAG dag) {
    BoxSlot *slot = allocSlots(fi, 1);
    LayoutDag(fi, dag, 0, 0, slot, 0);
    return slot->box;
  }
  FmtInfo *fi = nullptr;

 private:
  XPPDevice device_;
  TypesetLock *lock_ = nullptr;
};

TEST_F(ScriptDeviceDispatchTest, IndicesAreSubscripts) {
  Box *indexed = Lay(Parsed("x[1]"));
  ASSERT_EQ(indexed->kind, TABLEREF);
  EXPECT_EQ(indexed->glyphCount, 0);
  EXPECT_EQ(indexed->children[0].dy, 0);
  EXPECT_EQ(indexed->children[1].dy, 1);
  EXPECT_EQ(indexed->height, 2);
  // A call's parentheses stretch only around more than two rows.
  Box *call = Lay(Parsed("f(x^2)"));
  ASSERT_EQ(call->glyphCount, 2);
  EXPECT_EQ(call->glyphs[0].box->kind, GLYPH_LPAREN);
  EXPECT_EQ(call->glyphs[1].box->kind, GLYPH_RPAREN);
  Box *empty = Lay(Parsed("x[]"));
  ASSERT_EQ(empty->glyphCount, 2);
  EXPECT_EQ(empty->glyphs[0].dy, 1);
  EXPECT_EQ(empty->glyphs[1].dy, 1);
  EXPECT_EQ(empty->children[1].dy, 1);
}

TEST_F(DispatchTest, AssignmentOperatorCallsAreRecognised) {
  EXPECT_TRUE(isAssignmentOperatorCall(Parsed("`+=`(a, b)")));
  EXPECT_TRUE(isAssignmentOperatorCall(Parsed("`||=`(a, b)")));
  EXPECT_FALSE(isAssignmentOperatorCall(Parsed("`+=`(a)")));
  EXPECT_FALSE(isAssignmentOperatorCall(Parsed("`&+=`(a, b)")));
  EXPECT_FALSE(isAssignmentOperatorCall(Parsed("f(a, b)")));
  EXPECT_FALSE(isAssignmentOperatorCall(Name("a")));
}

TEST_F(DispatchTest, WrapInParensCentresPlainParenthesesOnTheBaseline) {
  Box *box = allocBox(fi, BOX_PARENS, 0);
  setBoxChildren(fi, box, 1, 0);
  Box *inner = allocBox(fi, BOX_ROW, 0);
  inner->width = 3, inner->height = 2, inner->ascent = 2;
  box->children[0].box = inner;
  copyExtent(box, inner);
  wrapInParens(fi, box, 0);
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_LPAREN);
  EXPECT_EQ(box->glyphs[0].dy, 1);
  EXPECT_EQ(box->glyphs[1].dx, 4);
  EXPECT_EQ(box->children[0].dx, 1);
  EXPECT_EQ(box->children[0].dy, 0);
  EXPECT_EQ(box->width, 5);
  EXPECT_EQ(box->height, 2);
  EXPECT_EQ(box->ascent, 2);
}

TEST_F(DispatchTest, WrapInParensStretchesAroundTallContentAndLinksThePair) {
  Box *box = allocBox(fi, BOX_PARENS, 0);
  setBoxChildren(fi, box, 1, 0);
  Box *inner = allocBox(fi, BOX_ROW, 0);
  inner->width = 2, inner->height = 3, inner->ascent = 2;
  box->children[0].box = inner;
  copyExtent(box, inner);
  wrapInParens(fi, box, 0);
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->glyphs[0].box->kind, SHAPE_LPAREN);
  EXPECT_EQ(box->glyphs[1].box->kind, SHAPE_RPAREN);
  EXPECT_EQ(box->glyphs[0].box->height, 3);
  EXPECT_EQ(box->glyphs[0].box->partner, &box->glyphs[1]);
  EXPECT_EQ(box->glyphs[1].box->partner, &box->glyphs[0]);
  EXPECT_EQ(box->height, 3);
  EXPECT_EQ(box->ascent, 2);
}

TEST_F(DispatchTest, StretchedParenthesesDeeperThanTheContentGrowTheBox) {
  Box *box = allocBox(fi, BOX_PARENS, 0);
  setBoxChildren(fi, box, 1, 0);
  Box *inner = allocBox(fi, BOX_ROW, 0);
  inner->width = 2, inner->height = 3, inner->ascent = 3;
  box->children[0].box = inner;
  copyExtent(box, inner);
  wrapInParens(fi, box, 0);
  EXPECT_EQ(box->glyphs[0].box->kind, SHAPE_LPAREN);
  EXPECT_EQ(box->ascent, 3);
  EXPECT_EQ(box->height, 4);
  EXPECT_EQ(box->children[0].dy, 0);
  EXPECT_EQ(box->glyphs[0].dy, 1);
}

TEST_F(DispatchTest, AClosingDelimiterAloneComesLast) {
  Box *box = allocBox(fi, BOX_ROW, 0);
  setBoxChildren(fi, box, 1, 1);
  Box *inner = allocBox(fi, BOX_ROW, 0);
  inner->width = 1, inner->height = 1, inner->ascent = 1;
  box->children[0].box = inner;
  box->glyphs[0].box = GlyphBox(fi, GLYPH_PLUS, 0);
  box->glyphs[0].dx = 1;
  box->width = 4, box->height = 1, box->ascent = 1;
  encloseInDelimiters(fi, box, 0, 0, GLYPH_RANGLE, 1, 0);
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_PLUS);
  EXPECT_EQ(box->glyphs[0].dx, 1);
  EXPECT_EQ(box->glyphs[1].box->kind, GLYPH_RANGLE);
  EXPECT_EQ(box->glyphs[1].dx, 4);
  EXPECT_EQ(box->children[0].dx, 0);
  EXPECT_EQ(box->width, 5);
}

TEST_F(DispatchTest, EncloseInDelimitersKeepsEarlierGlyphsBetweenTheNewOnes) {
  Box *box = allocBox(fi, BOX_ROW, 0);
  setBoxChildren(fi, box, 1, 1);
  Box *inner = allocBox(fi, BOX_ROW, 0);
  inner->width = 1, inner->height = 1, inner->ascent = 1;
  box->children[0].box = inner;
  box->glyphs[0].box = GlyphBox(fi, GLYPH_PLUS, 0);
  box->glyphs[0].dx = 1;
  box->width = 4, box->height = 1, box->ascent = 1;
  encloseInDelimiters(fi, box, 0, GLYPH_LANGLE, 0, 1, 0);
  ASSERT_EQ(box->glyphCount, 2);
  EXPECT_EQ(box->glyphs[0].box->kind, GLYPH_LANGLE);
  EXPECT_EQ(box->glyphs[1].box->kind, GLYPH_PLUS);
  EXPECT_EQ(box->glyphs[1].dx, 2);
  EXPECT_EQ(box->children[0].dx, 1);
  EXPECT_EQ(box->width, 5);
}

}  // namespace

namespace {

class DispatchOutputTest : public builtin_test::BuiltinTest {};

// What xppChar writes, row by row, centred on the page.
TEST_F(DispatchOutputTest, ExpressionsTypesetToTheirRows) {
  struct Case {
    const char *text;
    int width;
    const char *rows;
  } cases[] = {
      {"a*(b+c)", 20, "     a (b + c)\n"},
      {"a+b*c", 20, "      b c + a\n"},
      {"(a^b)^c", 20, "         b c\n       (a )\n"},
      {"x^2", 20, "          2\n         x\n"},
      {"x^n", 20, "          n\n         x\n"},
      {"[]", 20, "         []\n"},
      {"f(x, y)", 20, "      f(x, y)\n"},
      {"x[1, 2]", 20, "      x[1, 2]\n"},
      {"{a}", 20, "        {a}\n"},
      {"[a, [b, c]]", 20, "    [a, [b, c]]\n"},
      {"a = b", 20, "       a = b\n"},
      {"a <> b and c", 20, "    a <> b and c\n"},
      {"not a", 20, "       not a\n"},
      {"a .. b", 40, "                 a .. b\n"},
      {"-x^n", 20, "          n\n        -x\n"},
      {"f(x)^n", 20, "           n\n       f(x)\n"},
      {"(a = b) = c", 20, "    (a = b) = c\n"},
      {"a || b", 20, "       a || b\n"},
      {"x^(a+b)", 20, "       (a + b)\n      x\n"},
      {"(x+1)^n", 20, "             n\n      (x + 1)\n"},
      {"a:-b", 20, "        a:-b\n"},
      {"f()", 20, "        f()\n"},
      {"x[]", 20, "        x[]\n"},
      {"12/35 + a", 20, "       12\n       -- + a\n       35\n"},
      {"(1/2)^n", 20, "            n\n       (1/2)\n"},
      {"a < b", 20, "       a < b\n"},
      {"A::B", 20, "        A::B\n"},
      {"1.5", 40, "                  1.5\n"},
      {"-1.5", 40, "                  -1.5\n"},
      {"0.00005", 40, "                0.00005\n"},
      {"1.2345678", 40, "               1.2345678\n"},
      {"123456789.0", 40, "                           9\n            0.1234567890 10\n"},
      {"3-2*I", 20, "      3 - 2 I\n"},
      {"I", 20, "         I\n"},
      {"-I", 20, "         -I\n"},
      {"2*I", 20, "        2 I\n"},
      {"Float(infinity)", 20, "  Float(infinity)\n"},
      {"Float(-infinity)", 20, "  Float(-infinity)\n"},
      {"-1/2", 20, "        -1/2\n"},
      {"a-1/2", 20, "      a - 1/2\n"},
      {"1.5*10^(-20)", 40, "                          -19\n           0.1500000000 10\n"},
      {"[1.5*10^(-20)]", 40, "                          -19\n          [0.1500000000 10   ]\n"},
      {"table()", 20, "      table()\n"},
      {"a/b", 20, "        a/b\n"},
      {"Float(-infinity)^x", 30, "                      x\n      Float(-infinity)\n"},
      {"HFloat(-infinity)^x", 30, "                       x\n      HFloat(-infinity)\n"},
      {"(-1.5)^x", 20, "            x\n      (-1.5)\n"},
      {"a =~ b", 20, "       a =~ b\n"},
      {"x ^~ 2", 20, "       x ^~ 2\n"},
      {"not~ a", 20, "       not~ a\n"},
      {"(x^2+1)..5", 30, "          2\n         x  + 1 .. 5\n"},
      {"proc() return (a := b) end proc", 40, "proc()\nlocal a;\n    return (a := b)\nend proc\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(typeset_test::Typeset(Parsed(c.text), c.width), c.rows) << c.text;
}

}  // namespace
