// Operator forms on the character device: word and postfix operators,
// neutral operators, composition chains, comments, assignment operators and
// calls shown as infix, each beside the plain call it falls back to.
#include "calls_test_support.h"

using calls_test::Centred;
using calls_test::Shown;
using typeset_test::Parsed;

namespace {

struct ShownCase {
  const char *text;
  int boxWidth;
  std::initializer_list<const char *> rows;
};

TEST(OperatorFormsShown, EachFormAndItsFallBack) {
  static const ShownCase cases[] = {
      {"`union`(a, b)", 9, {"a union b"}},
      {"`mod`(a, b)", 7, {"a mod b"}},
      {"`union`(a, b, c)", 14, {"union(a, b, c)"}},
      {"`++`(x)", 3, {"x++"}},
      {"`--`(xy)", 4, {"xy--"}},
      {"`++`(x, y)", 8, {"++(x, y)"}},
      {"`.`(a, b)", 5, {"a . b"}},
      {"`.`(a, b, d)", 9, {"a . b . d"}},
      {"`.`(a)", 4, {".(a)"}},
      {"`@`(f, g)", 3, {"f@g"}},
      {"`@@`(f, 3)", 4, {" (3)", "f"}},
      {"`@@`(f, 3, 4)", 11, {"@@(f, 3, 4)"}},
      {"`+=`(a, 2)", 6, {"a += 2"}},
      {"`+=`(a)", 3, {"++a"}},
      {"`-=`(a)", 3, {"--a"}},
      {"`*=`(a)", 5, {"*=(a)"}},
      {"`&+`(a, b)", 6, {"a &+ b"}},
      {"`&+`(a)", 4, {"&+ a"}},
      {"`&+`()", 2, {"&+"}},
      {"`&+`(a, b, c)", 11, {"a &+ b &+ c"}},
      {"`&foo`(a, b, c)", 13, {"&foo(a, b, c)"}},
      {"`%+`(a, b)", 6, {"a %+ b"}},
      {"`%comment`(a, b)", 12, {"a %comment b"}},
      {"`%comment`(x + 1, \"note\")", 19, {"x + 1; (* note *)"}},
      {"`%comment`(\"note\")", 11, {"(* note *)"}},
  };
  for (const ShownCase &c : cases) EXPECT_EQ(Shown(c.text), Centred(c.boxWidth, c.rows)) << c.text;
}

TEST(OperatorFormsShown, CommentWithoutCompactDisplay) {
  EXPECT_EQ(Shown("`%comment`(x + 1, \"note\")", 79, 0), Centred(13, {"x + 1; # note"}));
  EXPECT_EQ(Shown("`%comment`(\"note\")", 79, 0), Centred(6, {"# note"}));
}

TEST(OperatorFormsShown, LinearRepeatedCompositionIsInfix) {
  EXPECT_NE(Shown("`@@`(f, 3)", -79).find("f@@3"), std::string::npos);
}

TEST(OperatorFormsShown, HiddenAmpersand) {
  DAG plain = Parsed("f(a, b)");
  DAG name = newLocalName("&+", nullptr, Parsed("\"hideamp\""));
  EXPECT_EQ(Shown(new3(DagTypeBits(FUNCTION), name, DagOp(plain, 2))), Centred(5, {"a + b"}));
}

// Calls of + - * / ^ with the attribute displayasinfix.
DAG Infix(const char *op, const char *args) {
  DAG call = Parsed(args);
  return new4(DagTypeBits(FUNCTION), newLocalName(op, nullptr, nullptr), DagOp(call, 2), Parsed("displayasinfix"));
}

TEST(OperatorFormsShown, DisplayAsInfix) {
  EXPECT_EQ(Shown(Infix("+", "f(a, b)")), Centred(5, {"a + b"}));
  EXPECT_EQ(Shown(Infix("-", "f(a, b)")), Centred(5, {"a - b"}));
  EXPECT_EQ(Shown(Infix("*", "f(a, b)")), Centred(3, {"a b"}));
  // The quotients show as the products they stand for.
  EXPECT_EQ(Shown(Infix("/", "f(x)")), Shown("1/x"));
  EXPECT_EQ(Shown(Infix("/", "f(x + 1)")), Centred(5, {"  1", "-----", "x + 1"}));
  EXPECT_EQ(Shown(Infix("/", "f(a, b + c)")), Centred(5, {"  a", "-----", "b + c"}));
  EXPECT_EQ(Shown(Infix("^", "f(a, b)")), Centred(2, {" b", "a"}));
  EXPECT_EQ(Shown(Infix("-", "f(a)")), Centred(4, {"-(a)"}));
  // No operands: no sum or product to show.
  EXPECT_EQ(Shown(Infix("+", "f()")), Centred(3, {"+()"}));
  EXPECT_EQ(Shown(Infix("*", "f()")), Centred(3, {"*()"}));
  EXPECT_EQ(Shown(Infix("^", "f(a, b, c)")), Centred(10, {"^(a, b, c)"}));
}

// Element-wise operators on a device with glyphs, and in linear layout.
int32_t ProbeMetric(FmtInfo *, int fontClass, int, int code) { return 10 * (code + 1) + fontClass; }
XPPDevice MakeProbeDevice() {
  XPPDevice d = XPPCharDevice;
  d.kind = 4;
  d.getFontMetric = ProbeMetric;
  return d;
}
const XPPDevice ProbeDevice = MakeProbeDevice();

struct OperatorFixture : ::testing::Test {
  TypesetLock lock;
  std::vector<FmtInfo *> opened;
  FmtInfo *Open(const XPPDevice *device) {
    FmtInfo *f = newFmtInfo(device);
    f->device->beginFormat(f, nullptr);
    newBoxTab(f);
    opened.push_back(f);
    return f;
  }
  void TearDown() override {
    for (FmtInfo *f : opened) {
      deleteBoxTab(f);
      deleteFmtInfo(f);
    }
    XPPCharDevice.releaseGlyphCache(nullptr);
  }
  Box *Called(FmtInfo *f, const char *text, int elementwise, ClassWord *cls) {
    DAG call = Parsed(text);
    Box *box = allocBox(f, FUNCTION, 0);
    box->dag = call;
    *cls = MakeClass(0, 2);
    return LayoutFunctionCall(f, box, call, 0, cls, elementwise) ? box : nullptr;
  }
};

TEST_F(OperatorFixture, WordOperatorGlyphs) {
  FmtInfo *f = Open(&ProbeDevice);
  ClassWord cls;
  Box *plain = Called(f, "`union`(a, b)", 0, &cls);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->glyphs[0].box->kind, 232);
  EXPECT_EQ(cls, MakeClass(1, 16));
  // The blank around the word is metric 3 of the row's class 13.
  int32_t blank = 40 + 13;
  EXPECT_EQ(plain->glyphs[0].dx, plain->children[0].box->width + blank);
  EXPECT_EQ(plain->children[1].dx, plain->glyphs[0].dx + plain->glyphs[0].box->width + blank);
  EXPECT_EQ(plain->width, plain->children[1].dx + plain->children[1].box->width);
  Box *tilde = Called(f, "`union`(a, b)", 1, &cls);
  ASSERT_NE(tilde, nullptr);
  EXPECT_EQ(tilde->glyphs[0].box->kind, 233);
  f->linearMode = 1;
  Box *linear = Called(f, "`union`(a, b)", 1, &cls);
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(linear->glyphs[0].box->kind, BOX_TEXT);
  EXPECT_STREQ(linear->glyphs[0].box->text, "union~");
  Box *mod = Called(f, "`mod`(a, b)", 0, &cls);
  f->linearMode = 0;
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(mod->glyphs[0].box->kind, BOX_TEXT);
  EXPECT_STREQ(mod->glyphs[0].box->text, "mod");
  EXPECT_EQ(mod->glyphs[0].box->fontClass, 13);
}

TEST_F(OperatorFixture, HandlerClasses) {
  FmtInfo *c = Open(&XPPCharDevice);
  struct Case {
    const char *text;
    int32_t kind;
    ClassWord cls;
  } cases[] = {
      {"`.`(a, b)", FUNCTION, MakeClass(0, 16)},
      {"`@@`(f, 3)", BOX_REPEAT_COMPOSE, MakeClass(0, 14)},
      {"`+=`(a, 2)", ASSIGN, MakeClass(1, 55)},
      {"`+=`(a)", FUNCTION, MakeClass(-1, 15)},
      {"`&+`(a, b)", FUNCTION, MakeClass(1, 16)},
      {"`&+`(a, b, c)", FUNCTION, MakeClass(1, 16)},
      {"`%comment`(a, \"n\")", FUNCTION, MakeClass(1, 16)},
  };
  for (const Case &k : cases) {
    ClassWord cls;
    Box *box = Called(c, k.text, 0, &cls);
    ASSERT_NE(box, nullptr) << k.text;
    EXPECT_EQ(box->kind, k.kind) << k.text;
    EXPECT_EQ(cls, k.cls) << k.text;
  }
  ClassWord cls;
  Box *comment = Called(c, "`%comment`(a, \"n\")", 0, &cls);
  EXPECT_TRUE(comment->style & kStyleComment);
  EXPECT_EQ(comment->glyphs[0].box->kind, GLYPH_SEMICOLON);
  EXPECT_EQ(comment->children[1].box->kind, STRING);
  EXPECT_EQ(comment->children[1].box->fontClass, 24);
}

TEST_F(OperatorFixture, ChainSharesOneTextRun) {
  FmtInfo *c = Open(&XPPCharDevice);
  ClassWord cls;
  Box *box = Called(c, "`.`(a, b, d, e)", 0, &cls);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->glyphCount, 3);
  EXPECT_EQ(box->glyphs[0].box, box->glyphs[2].box);
  EXPECT_STREQ(box->glyphs[0].box->text, " . ");
  Box *tilde = Called(c, "`.`(a, b)", 1, &cls);
  ASSERT_NE(tilde, nullptr);
  EXPECT_STREQ(tilde->glyphs[0].box->text, " .~ ");
  // Three operands of a comment call are a neutral operator's chain.
  Box *neutral = Called(c, "`%comment`(a, b, d)", 1, &cls);
  ASSERT_NE(neutral, nullptr);
  EXPECT_STREQ(neutral->glyphs[0].box->text, " %comment~ ");
}

}  // namespace
