// The typesetter's records and memory: the caller's argument defaults by
// device kind, the error texts, the rounding of "fmt" allocations, the box
// table's first-store rule and removal, text copies with doubled
// backslashes, and the small shared predicates.
#include "typeset_test_support.h"

#include <cstring>
#include <vector>

#include "interface/hostapi.h"
#include <string>

namespace {

using typeset_test::Parsed;

TEST(BoxStore, DefaultArgumentsByDeviceKind) {
  struct {
    int kind;
    int32_t width, height, first, continuation, gap;
  } cases[] = {
      {0, 500, 500, 0, 30, 10}, {1, 79, 24, 2, 8, 1},     {2, 432, 576, 0, 36, 8},
      {5, 432, 576, 0, 36, 8},  {6, 0, 0, 0, 0, 0},      {-1, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    XPPArgs a;
    memset(&a, 0x5a, sizeof a);
    DefaultXPPArgs(c.kind, &a, nullptr);
    EXPECT_EQ(a.pageWidth, c.width) << c.kind;
    EXPECT_EQ(a.pageHeight, c.height) << c.kind;
    EXPECT_EQ(a.firstIndent, c.first) << c.kind;
    EXPECT_EQ(a.continuationIndent, c.continuation) << c.kind;
    EXPECT_EQ(a.lineGap, c.gap) << c.kind;
    // Without interface settings, every kind gets the same interface fields.
    EXPECT_EQ(a.indentAmount, 4);
    EXPECT_EQ(a.labelling, 1);
    EXPECT_EQ(a.labelwidth, 20);
    EXPECT_EQ(a.verboseproc, 1);
    EXPECT_EQ(a.showassumed, 1);
    EXPECT_EQ(a.displayprecision, -1);
    EXPECT_STREQ(a.imaginaryUnit, "I");
    EXPECT_EQ(a.longdelim, 1);
    EXPECT_EQ(a.trailingsemicolon, 0);
    EXPECT_EQ(a.compactdisplay, 1);
    EXPECT_EQ(a.scientificx, 0);
    EXPECT_EQ(a.fontName, nullptr);
    EXPECT_EQ(a.fontSize, 0);
    EXPECT_EQ(a.userData, nullptr);
  }
  DefaultXPPArgs(1, nullptr, nullptr);  // a null record is left alone
}

TEST(BoxStore, DefaultArgumentsFromInterfaceSettings) {
  IFVars vars;
  memset(&vars, 0, sizeof vars);
  vars.indentamount = 7;
  vars.labelling = 0;
  vars.labelwidth = 33;
  vars.verboseproc = 2;
  vars.showassumed = 2;
  vars.displayprecision = 5;
  strcpy(vars.imaginaryunit, "j");
  vars.longdelim = 0;
  vars.trailingsemicolon = 1;
  vars.compactdisplay = 0;
  vars.scientificx = 1;
  XPPArgs a;
  DefaultXPPArgs(1, &a, &vars);
  EXPECT_EQ(a.pageWidth, 79);
  EXPECT_EQ(a.indentAmount, 7);
  EXPECT_EQ(a.labelling, 0);
  EXPECT_EQ(a.labelwidth, 33);
  EXPECT_EQ(a.verboseproc, 2);
  EXPECT_EQ(a.showassumed, 2);
  EXPECT_EQ(a.displayprecision, 5);
  EXPECT_STREQ(a.imaginaryUnit, "j");
  EXPECT_EQ(a.longdelim, 0);
  EXPECT_EQ(a.trailingsemicolon, 1);
  EXPECT_EQ(a.compactdisplay, 0);
  EXPECT_EQ(a.scientificx, 1);
}

TEST(BoxStore, ErrorTexts) {
  EXPECT_EQ(XPPErrorMessage(0), nullptr);
  const char *texts[] = {"invalid arguments", "unable to load requested fonts", "out of memory",
                         "formatted expression too large", "internal error", "interrupted"};
  for (int code = 1; code <= 6; code++) EXPECT_STREQ(XPPErrorMessage(code), texts[code - 1]);
  EXPECT_STREQ(XPPErrorMessage(7), "unknown error");
  EXPECT_STREQ(XPPErrorMessage(-1), "unknown error");
}

struct StoreFixture : ::testing::Test {
  FmtInfo *fi = newFmtInfo(nullptr);
  void SetUp() override {
    XPPCharDevice.beginFormat(fi, nullptr);
    newBoxTab(fi);
  }
  void TearDown() override {
    deleteBoxTab(fi);
    XPPCharDevice.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
};

TEST_F(StoreFixture, AllocationsRoundToWordsWithASpareByte) {
  int64_t before = fi->boxArea.total;
  allocBytes(&fi->boxArea, 8);
  EXPECT_EQ(fi->boxArea.total - before, 2);
  before = fi->boxArea.total;
  allocBytes(&fi->boxArea, 7);
  EXPECT_EQ(fi->boxArea.total - before, 1);
  before = fi->boxArea.total;
  allocBytes(&fi->boxArea, 0);
  EXPECT_EQ(fi->boxArea.total - before, 1);
}

TEST_F(StoreFixture, NewBoxesByKind) {
  Box *leaf = allocBox(fi, NAME, 1);
  EXPECT_EQ(leaf->kind, NAME);
  EXPECT_EQ(leaf->style, 1);
  EXPECT_EQ(leaf->width, -1);
  EXPECT_EQ(leaf->height, -1);
  EXPECT_EQ(leaf->dag, nullptr);
  Box *composite = allocBox(fi, SUM, 0);
  EXPECT_EQ(composite->childCount, 0);
  EXPECT_EQ(composite->glyphCount, 0);
  setBoxChildren(fi, composite, 2, 0);
  EXPECT_EQ(composite->childCount, 2);
  EXPECT_NE(composite->children, nullptr);
  EXPECT_EQ(composite->glyphs, nullptr);
  EXPECT_EQ(composite->children[1].box, nullptr);
}

TEST_F(StoreFixture, TheFirstStoreOfALevelWinsAndRemovalForgetsAll) {
  DAG x = Parsed("x + y");
  Box *first = allocBox(fi, SUM, 0), *second = allocBox(fi, SUM, 0), *script = allocBox(fi, SUM, 1);
  ClassWord cls = 0;
  EXPECT_EQ(boxTabLookup(fi, x, 0, &cls), nullptr);
  boxTabStore(fi, x, 0, first, MakeClass(0, 16));
  boxTabStore(fi, x, 0, second, MakeClass(0, 2));
  boxTabStore(fi, x, 1, script, MakeClass(1, 16));
  EXPECT_EQ(boxTabLookup(fi, x, 0, &cls), first);
  EXPECT_EQ(cls, MakeClass(0, 16));
  EXPECT_EQ(boxTabLookup(fi, x, 1, &cls), script);
  EXPECT_EQ(cls, MakeClass(1, 16));
  EXPECT_EQ(boxTabLookup(fi, x, 2, &cls), nullptr);
  boxTabRemove(fi, x);
  EXPECT_EQ(boxTabLookup(fi, x, 0, &cls), nullptr);
  EXPECT_EQ(boxTabEntry(fi, x), nullptr);
}

// Many keys grow the table; removing some leaves every other one reachable.
TEST_F(StoreFixture, TheBoxTableGrowsAndKeepsItsKeysThroughRemovals) {
  constexpr int kKeys = 5000;
  std::vector<DAG> keys;
  for (int i = 0; i < kKeys; i++) keys.push_back(Parsed(("k" + std::to_string(i)).c_str()));
  for (int i = 0; i < kKeys; i++) boxTabStore(fi, keys[i], 0, allocBox(fi, NAME, 0), MakeClass(0, i));
  for (int i = 0; i < kKeys; i += 3) boxTabRemove(fi, keys[i]);
  for (int i = 0; i < kKeys; i++) {
    ClassWord cls = 0;
    Box *b = boxTabLookup(fi, keys[i], 0, &cls);
    if (i % 3 == 0) {
      EXPECT_EQ(b, nullptr) << i;
    } else {
      ASSERT_NE(b, nullptr) << i;
      EXPECT_EQ(cls, MakeClass(0, i)) << i;
    }
  }
}

TEST_F(StoreFixture, BackslashesAreDoubledInACopy) {
  const char *plain = "no backslash";
  EXPECT_EQ(escapeBackslashes(fi, plain), plain);
  const char *one = "a\\b";
  const char *escaped = escapeBackslashes(fi, one);
  EXPECT_NE(escaped, one);
  EXPECT_STREQ(escaped, "a\\\\b");
}

TEST(BoxStore, SharedPredicates) {
  // Every word of LOCAL, PARAM and LEXICAL nodes, and the odd words from 3 on
  // of a SERIES, are plain integers.
  DAG local = new2(DagTypeBits(LOCAL), ImmediateInt(1));
  EXPECT_TRUE(isImmediateIntAtIdx(local, 1));
  EXPECT_FALSE(isImmediateIntAtIdx(local, 0));
  EXPECT_FALSE(isImmediateIntAtIdx(local, 2));
  DAG series = newl2(6, DagTypeBits(SERIES));
  for (Word i = 1; i < 6; i++) DagOp(series, i) = ImmediateInt(0);
  EXPECT_FALSE(isImmediateIntAtIdx(series, 1));
  EXPECT_FALSE(isImmediateIntAtIdx(series, 2));
  EXPECT_TRUE(isImmediateIntAtIdx(series, 3));
  EXPECT_FALSE(isImmediateIntAtIdx(series, 4));
  EXPECT_TRUE(isImmediateIntAtIdx(series, 5));
  EXPECT_FALSE(isImmediateIntAtIdx(series, 6));
  EXPECT_FALSE(isImmediateIntAtIdx(Parsed("f(x)"), 1));
  EXPECT_FALSE(isImmediateIntAtIdx(ImmediateInt(3), 1));

  EXPECT_TRUE(isOrderOneTerm(Parsed("O(1)")));
  EXPECT_FALSE(isOrderOneTerm(Parsed("O(x)")));
  EXPECT_FALSE(isOrderOneTerm(Parsed("O(1, 2)")));
  EXPECT_FALSE(isOrderOneTerm(Parsed("P(1)")));

  DAG seq = Parsed("alpha, beta, 3");
  EXPECT_TRUE(hasNamePrefix(seq, "bexx", 2));
  EXPECT_FALSE(hasNamePrefix(seq, "bexx", 3));
  EXPECT_TRUE(hasNamePrefix(Parsed("gamma"), "ga", 2));
  EXPECT_FALSE(hasNamePrefix(ImmediateInt(1), "ga", 2));
}

TEST(BoxStore, TextKeys) {
  EXPECT_TRUE(stringKeyEqual("abc", "abc"));
  EXPECT_FALSE(stringKeyEqual("abc", "abd"));
  for (const char *text : {"a", "plot", "a longer text of keys"}) {
    int64_t h = stringKeyHash(text, 13);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 13);
    EXPECT_EQ(h, stringKeyHash(text, 13));
  }
}

}  // namespace
