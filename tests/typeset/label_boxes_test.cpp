// Label boxes and the assumptions line, on their own and in typeset output.
#include "typeset_test_support.h"

#include <cstring>

using typeset_test::Parsed;

namespace {

// A device with three script levels whose texts measure 10 cells a level.
int LevelMeasure(FmtInfo *, const char *text, int, int level, Box *box) {
  box->width = int32_t(strlen(text)) + 10 * level;
  box->height = box->ascent = 1;
  return 0;
}
int ThreeLevelBegin(FmtInfo *fi, XPPArgs *args) {
  int code = XPPCharDevice.beginFormat(fi, args);
  fi->sizeCount = 3;
  return code;
}
XPPDevice MakeThreeLevels() {
  XPPDevice d = XPPCharDevice;
  d.kind = 3;
  d.maxSizeLevel = 2;
  d.beginFormat = ThreeLevelBegin;
  d.measureText = LevelMeasure;
  return d;
}
const XPPDevice ThreeLevels = MakeThreeLevels();

class LabelBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override { fi = Open(nullptr); }
  void TearDown() override {
    for (FmtInfo *f : opened) {
      deleteBoxTab(f);
      deleteFmtInfo(f);
    }
    XPPCharDevice.releaseGlyphCache(nullptr);
  }
  FmtInfo *Open(const XPPDevice *device) {
    FmtInfo *f = newFmtInfo(device);
    f->device->beginFormat(f, nullptr);
    newBoxTab(f);
    opened.push_back(f);
    return f;
  }
  // The names recorded as the names layout records them.
  void Record(std::initializer_list<const char *> names, int level = 0, uint16_t fontClass = 1) {
    fi->assumedCapacity = 8;
    fi->assumedNames = static_cast<Box **>(allocBytes(&fi->boxArea, 8 * sizeof(Box *)));
    int i = 0;
    for (const char *n : names) {
      Box *b = allocBox(fi, NAME, uint32_t(level));
      b->dag = naminstall(n);
      setBoxText(fi, b, n, fontClass, level, 1);
      fi->assumedNames[i++] = b;
    }
  }
  std::string Words(Box *line) {
    std::string s;
    for (int i = 0; i < line->childCount; i++) {
      const Box *g = line->glyphs[i].box;
      s += "[" + std::to_string(line->glyphs[i].dx) + "]";
      s += g->kind == BOX_TEXT ? g->text : XPPTokenTable[g->kind - BOX_GLYPH_BASE].text;
      s += "[" + std::to_string(line->children[i].dx) + "]" + line->children[i].box->text;
    }
    return s;
  }
  FmtInfo *fi = nullptr;
  std::vector<FmtInfo *> opened;
};

TEST_F(LabelBoxesTest, TheAssumptionsLineListsTheNames) {
  struct Case {
    std::initializer_list<const char *> names;
    const char *words;
    int32_t width;
  };
  const Case cases[] = {
      {{"x"}, "[0]with assumptions on[20]x", 21},
      {{"x", "y"}, "[0]with assumptions on[20]x[21] and[26]y", 27},
      {{"x", "y", "z"}, "[0]with assumptions on[20]x[21],[23]y[24] and[29]z", 30},
  };
  for (const Case &c : cases) {
    Record(c.names);
    BoxSlot slot{};
    LayoutAssumptionsLine(fi, &slot, 0);
    ASSERT_NE(slot.box, nullptr);
    EXPECT_EQ(slot.box->kind, BOX_ASSUMPTIONS);
    ASSERT_EQ(slot.box->childCount, int32_t(c.names.size()));
    ASSERT_EQ(slot.box->glyphCount, int32_t(c.names.size()));
    EXPECT_EQ(Words(slot.box), c.words);
    EXPECT_EQ(slot.box->width, c.width);
    EXPECT_EQ(slot.box->height, 1);
    EXPECT_EQ(slot.box->ascent, 1);
  }
  // Entries after the first empty one are not listed.
  Record({"x", "y"});
  fi->assumedNames[3] = fi->assumedNames[0];
  BoxSlot slot{};
  LayoutAssumptionsLine(fi, &slot, 0);
  EXPECT_EQ(slot.box->childCount, 2);
  // A full list is read to its capacity only.
  Record({"a", "b", "c", "d", "e", "f", "g", "h"});
  LayoutAssumptionsLine(fi, &slot, 0);
  EXPECT_EQ(slot.box->childCount, 8);
}

TEST_F(LabelBoxesTest, ANameMetInAScriptIsMeasuredAgainAtTheLinesLevel) {
  fi = Open(&ThreeLevels);
  Record({"x"}, 1, 18);
  Box *recorded = fi->assumedNames[0];
  EXPECT_EQ(recorded->width, 11);
  BoxSlot slot{};
  LayoutAssumptionsLine(fi, &slot, 0);
  Box *name = slot.box->children[0].box;
  EXPECT_NE(name, recorded);
  EXPECT_EQ(name->kind, NAME);
  EXPECT_EQ(StyleLevel(name->style), 0);
  EXPECT_EQ(name->width, 1);
  EXPECT_EQ(name->fontClass, 18);
  EXPECT_STREQ(name->text, "x");
  EXPECT_EQ(name->dag, recorded->dag);
  EXPECT_EQ(name->style & kStyleHasBreak, 0);
  // At its own level the recorded box itself is listed.
  LayoutAssumptionsLine(fi, &slot, 1);
  EXPECT_EQ(slot.box->children[0].box, recorded);
  // A text with a newline breaks the line where it is measured again.
  Record({"a\nb"}, 1, 18);
  LayoutAssumptionsLine(fi, &slot, 0);
  EXPECT_NE(slot.box->children[0].box->style & kStyleHasBreak, 0);
}

TEST_F(LabelBoxesTest, ALabelHasABoxForEveryScriptLevel) {
  DAG x = Parsed("f(y)");
  MakeLabelBoxes(fi, x, 12);
  ClassWord cls = 0;
  Box *label = boxTabLookup(fi, x, 0, &cls);
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->text, "%12");
  EXPECT_EQ(label->kind, NAME);
  EXPECT_EQ(label->fontClass, kFontLabel);
  EXPECT_EQ(label->width, 3);
  EXPECT_EQ(label->dag, x);
  EXPECT_EQ(cls, MakeClass(0, 2));
  EXPECT_EQ(boxTabLookup(fi, x, 1, &cls), nullptr);

  FmtInfo *latex = Open(&ThreeLevels);
  MakeLabelBoxes(latex, x, 3);
  for (int level = 0; level < 3; level++) {
    Box *b = boxTabLookup(latex, x, level, &cls);
    ASSERT_NE(b, nullptr) << level;
    EXPECT_STREQ(b->text, "%3");
    EXPECT_EQ(b->style, uint16_t(level));  // no break in a label
    EXPECT_EQ(b->width, 2 + 10 * level);
  }
  // The first store wins: a later label of the same DAG changes nothing.
  MakeLabelBoxes(latex, x, 4);
  EXPECT_STREQ(boxTabLookup(latex, x, 2, &cls)->text, "%3");
}

std::string TypesetWith(DAG x, int showassumed, int labelling = 1) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.showassumed = showassumed;
  args.labelling = labelling;
  typeset_test::Output out;
  EXPECT_EQ(xppChar(x, &args, typeset_test::CollectChar, nullptr, 0, &out), kXppOk);
  return out.text;
}

TEST(LabelOutput, TheAssumptionsLineUnderTheResult) {
  DAG x = new5(DagTypeBits(SUM), naminstall("x~"), ImmediateInt(1), naminstall("y~"), ImmediateInt(1));
  EXPECT_EQ(TypesetWith(x, 2),
            "                                     x + y\n"
            "\n"
            "                            with assumptions on x and y\n");
  EXPECT_EQ(TypesetWith(x, 1).find("with assumptions"), std::string::npos);
}

TEST(LabelOutput, LabelsAndTheirDefinitions) {
  DAG x = Parsed("[g(f(aaaaaaaaaaaaaaaaaaaaaa)), h(f(aaaaaaaaaaaaaaaaaaaaaa)), k(f(aaaaaaaaaaaaaaaaaaaaaa)),"
                 " m(f(aaaaaaaaaaaaaaaaaaaaaa))]");
  EXPECT_EQ(TypesetWith(x, 1),
            "                         [g(%1), h(%1), k(%1), m(%1)]\n"
            "\n"
            "                          %1 := f(aaaaaaaaaaaaaaaaaaaaaa)\n");
  EXPECT_EQ(TypesetWith(x, 1, 0).find("%1"), std::string::npos);
}

}  // namespace
