// The small special forms on the character device, each beside the plain
// call it falls back to, and on a device that draws radicals and scripts.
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

// A call of Float with the arguments of the given call.
DAG FloatCall(const char *args) {
  return new3(DagTypeBits(FUNCTION), DagOp(Parsed("Float(x, y)"), 1), DagOp(Parsed(args), 2));
}

void ExpectShown(const ShownCase *cases, size_t n) {
  for (size_t i = 0; i < n; i++) EXPECT_EQ(Shown(cases[i].text), Centred(cases[i].boxWidth, cases[i].rows)) << cases[i].text;
}

TEST(SmallFormsShown, EachFormAndItsFallBack) {
  static const ShownCase cases[] = {
      {"abs(x)", 5, {"| x |"}},
      {"abs(1/(x + 1))", 9, {"|   1   |", "| ----- |", "| x + 1 |"}},
      {"abs(x, y)", 9, {"abs(x, y)"}},
      {"conjugate(z)", 1, {"_", "z"}},
      {"conjugate(a + b)", 7, {"_______", "(a + b)"}},
      {"conjugate(z, w)", 15, {"conjugate(z, w)"}},
      {"factorial(n)", 2, {"n!"}},
      {"factorial(n + 1)", 8, {"(n + 1)!"}},
      {"factorial(a, b)", 15, {"factorial(a, b)"}},
      {"sqrt(x)", 7, {"sqrt(x)"}},
      {"exp(x)", 6, {"exp(x)"}},
      {"Float(x, y)", 11, {"Float(x, y)"}},
      {"Float(x, 2)", 11, {"Float(x, 2)"}},
      {"Unit([m, s])", 6, {"[m, s]"}},
      {"Unit(m)", 7, {"Unit(m)"}},
      {"`assuming`([a], [b])", 14, {"(a assuming b)"}},
      {"`assuming`([a, b], [c])", 19, {"((a, b) assuming c)"}},
      // The operands stand in a product's context: a relation is bracketed.
      {"`assuming`([x^2], [x > 0])", 21, {"  2", "(x  assuming (0 < x))"}},
      {"`assuming`(a)", 11, {"assuming(a)"}},
      {"`assuming`(a, b, c)", 17, {"assuming(a, b, c)"}},
      {"`<|>`(a, b, c)", 11, {"<a | b | c>"}},
      {"`<,>`(a, b, c)", 9, {"<a, b, c>"}},
      {"`<|>`(a, [b, c])", 12, {"<a | [b, c]>"}},
      // One argument sequence shared by three forms keeps each its separators.
      {"[`<,>`(a, b, c), `<|>`(a, b, c), [a, b, c]]", 35, {"[<a, b, c>, <a | b | c>, [a, b, c]]"}},
      {"[[a, b, c], `<|>`(a, b, c)]", 24, {"[[a, b, c], <a | b | c>]"}},
  };
  ExpectShown(cases, sizeof cases / sizeof cases[0]);
  // The simplifier makes a float of Float(m, e): the calls are built here.
  EXPECT_EQ(Shown(FloatCall("f(15, -1)")), Centred(3, {"1.5"}));
  EXPECT_EQ(Shown(FloatCall("f(15, -1, 7)")), Centred(3, {"1.5"}));
  EXPECT_EQ(Shown(FloatCall("f(15)")), Centred(9, {"Float(15)"}));
  EXPECT_EQ(Shown(FloatCall("f(15, y)")), Centred(12, {"Float(15, y)"}));
  // A mantissa without digits is no float.
  EXPECT_EQ(Shown(FloatCall("f(x, 2)")), Centred(11, {"Float(x, 2)"}));
  EXPECT_EQ(Shown(FloatCall("f(1/3, 2)")), Centred(13, {"Float(1/3, 2)"}));
}

// Linear layout keeps the forms that are used there too.
TEST(SmallFormsShown, LinearLayoutKeepsFactorialAndDropsBars) {
  EXPECT_NE(Shown("factorial(n)", -79).find("n!"), std::string::npos);
  EXPECT_NE(Shown("abs(x)", -79).find("abs(x)"), std::string::npos);
  EXPECT_NE(Shown("`<|>`(a, b)", -79).find("<a | b>"), std::string::npos);
}

// A device that is not made of character cells: radicals and the
// exponential's superscript are drawn, and metric codes answer values of
// their own so that a wrong code shows.
int32_t ProbeMetric(FmtInfo *, int fontClass, int, int code) { return 10 * (code + 1) + fontClass; }
XPPDevice MakeProbeDevice() {
  XPPDevice d = XPPCharDevice;
  d.kind = 4;
  d.getFontMetric = ProbeMetric;
  return d;
}
const XPPDevice ProbeDevice = MakeProbeDevice();

struct FormFixture : ::testing::Test {
  TypesetLock lock;
  std::vector<FmtInfo *> opened;
  FmtInfo *Open(const XPPDevice *device) {
    FmtInfo *f = newFmtInfo(device);
    f->device->beginFormat(f, nullptr);
    if (device == &ProbeDevice) f->sizeCount = 3;  // script sizes of its own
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
  // The box the dispatcher makes for the expression, and its class.
  Box *Laid(FmtInfo *f, const char *text, ClassWord *cls = nullptr) {
    BoxSlot *slot = allocSlots(f, 1);
    ClassWord c = LayoutDag(f, Parsed(text), 0, 0, slot, 0);
    if (cls != nullptr) *cls = c;
    return slot->box;
  }
};

TEST_F(FormFixture, SqrtIsARadicalOffCharacterCells) {
  FmtInfo *f = Open(&ProbeDevice);
  Box *box = Laid(f, "sqrt(x)");
  ASSERT_EQ(box->kind, BOX_SQRT);
  EXPECT_TRUE(box->style & kStyleOverflowMark);
  ASSERT_EQ(box->glyphCount, 1);
  EXPECT_EQ(box->glyphs[0].box->kind, SHAPE_RADICAL);
  Box *x = box->children[0].box;
  // dx = pad + half the radicand's height, dy = rule + vertical gap.
  EXPECT_EQ(box->children[0].dx, 130 + x->height / 2);
  EXPECT_EQ(box->children[0].dy, 110 + 100);
  EXPECT_EQ(Laid(Open(&XPPCharDevice), "sqrt(x)")->kind, FUNCTION);
}

TEST_F(FormFixture, WideRadicandFallsBack) {
  FmtInfo *f = Open(&ProbeDevice);
  f->radicalLimit = 2;
  EXPECT_EQ(Laid(f, "sqrt(x + y)")->kind, FUNCTION);
  EXPECT_EQ(Laid(f, "conjugate(x + y)")->kind, FUNCTION);
  FmtInfo *c = Open(&XPPCharDevice);
  // A radicand exactly as wide as the limit still fits.
  FmtInfo *g = Open(&ProbeDevice);
  Box *wide = Laid(g, "sqrt(x + y)");
  ASSERT_EQ(wide->kind, BOX_SQRT);
  FmtInfo *h = Open(&ProbeDevice);
  h->radicalLimit = wide->children[0].box->width;
  EXPECT_EQ(Laid(h, "sqrt(x + y)")->kind, BOX_SQRT);
  FmtInfo *k = Open(&ProbeDevice);
  k->radicalLimit = wide->children[0].box->width - 1;
  EXPECT_EQ(Laid(k, "sqrt(x + y)")->kind, FUNCTION);
  // The limit is on the argument before its parentheses.
  c->radicalLimit = 4;
  EXPECT_EQ(Laid(c, "conjugate(a + b)")->kind, FUNCTION);
  c->radicalLimit = 5;
  EXPECT_EQ(Laid(c, "conjugate(d + e)")->kind, BOX_CONJUGATE);
}

TEST_F(FormFixture, ExpIsAnUprightEWithAScript) {
  FmtInfo *f = Open(&ProbeDevice);
  ClassWord cls = 0;
  Box *one = Laid(f, "exp(1)", &cls);
  ASSERT_EQ(one->kind, BOX_EXP);
  EXPECT_EQ(one->childCount, 0);
  ASSERT_EQ(one->glyphCount, 1);
  EXPECT_STREQ(one->glyphs[0].box->text, "e");
  EXPECT_EQ(one->glyphs[0].box->fontClass, kFontText);
  EXPECT_EQ(one->width, one->glyphs[0].box->width);
  EXPECT_EQ(cls, MakeClass(0, 14));
  Box *power = Laid(f, "exp(x)");
  ASSERT_EQ(power->kind, BOX_EXP);
  ASSERT_EQ(power->childCount, 1);
  // The exponent is one size smaller and stands right of the e.
  EXPECT_EQ(StyleLevel(power->children[0].box->style), 1);
  EXPECT_GT(power->children[0].dx, 0);
  EXPECT_EQ(Laid(Open(&XPPCharDevice), "exp(x)")->kind, FUNCTION);
}

TEST_F(FormFixture, ConjugateBarIsDoubledOffCharacterCells) {
  FmtInfo *f = Open(&ProbeDevice);
  Box *box = Laid(f, "conjugate(z)");
  ASSERT_EQ(box->kind, BOX_CONJUGATE);
  Box *bar = box->glyphs[0].box;
  EXPECT_EQ(bar->kind, SHAPE_OVERBAR);
  EXPECT_EQ(bar->height, 110);
  EXPECT_EQ(box->glyphs[0].dy, 55);
  EXPECT_EQ(box->children[0].dy, 220);
  EXPECT_EQ(box->height, box->children[0].box->height + 220);
}

TEST_F(FormFixture, AbsBarsStretchToATallArgument) {
  FmtInfo *c = Open(&XPPCharDevice);
  Box *box = Laid(c, "abs(1/(x + 1))");
  ASSERT_EQ(box->glyphCount, 2);
  Box *left = box->glyphs[0].box, *right = box->glyphs[1].box;
  EXPECT_EQ(left->height, 3);
  EXPECT_EQ(left->ascent, box->children[0].box->ascent);
  EXPECT_EQ(left->partner, &box->glyphs[1]);
  EXPECT_EQ(right->partner, &box->glyphs[0]);
  Box *flat = Laid(c, "abs(y)");
  EXPECT_EQ(flat->glyphs[0].box->height, 1);
  EXPECT_EQ(flat->width, 5);
}

TEST_F(FormFixture, FormsStoreTheirClass) {
  FmtInfo *c = Open(&XPPCharDevice);
  ClassWord cls = 1;
  BoxSlot *slot = allocSlots(c, 1);
  cls = LayoutDag(c, FloatCall("f(15, -1)"), 0, 0, slot, 0);
  EXPECT_EQ(cls, 0);
  EXPECT_EQ(slot->box->kind, BOX_OPERATOR_CALL);
  struct Case {
    const char *text;
    ClassWord cls;
  } cases[] = {
      {"factorial(n)", MakeClass(0, 14)},
      {"abs(x)", 0},
      {"conjugate(z)", 0},
      {"Unit([m])", 0},
      {"`assuming`([a], [b])", MakeClass(0, 2)},
  };
  for (const Case &k : cases) {
    cls = 1;
    Laid(c, k.text, &cls);
    EXPECT_EQ(cls, k.cls) << k.text;
  }
}

}  // namespace
