// The name-style map: the built-in rules, rule lines with qualifiers,
// style words and escapes, decorated names, the character device's plain
// names, and loading and freeing.
#include "typeset_test_support.h"

#include <string>

namespace {

XPPDevice MakeMetafileLike() {
  XPPDevice d = XPPCharDevice;
  d.kind = 4;
  return d;
}
const XPPDevice MetafileLike = MakeMetafileLike();

class NameStylesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XPPFreeNameMap();
    ASSERT_EQ(XPPLoadDefaultNameMap(), 0);
    fi = newFmtInfo(&MetafileLike);
    fi->device->beginFormat(fi, nullptr);
    chars = newFmtInfo(nullptr);
    chars->device->beginFormat(chars, nullptr);
  }
  void TearDown() override {
    deleteFmtInfo(fi);
    deleteFmtInfo(chars);
    XPPFreeNameMap();
    XPPLoadDefaultNameMap();
  }

  struct Answer {
    int result;
    std::string text;
    int style;
  };
  Answer Lookup(const std::string &name, int use, FmtInfo *f = nullptr) {
    const char *text = nullptr;
    int style = -7;
    int result = LookupNameStyle(f != nullptr ? f : fi, name.c_str(), use, &text, &style);
    return {result, text != nullptr ? text : "<null>", style};
  }

  FmtInfo *fi = nullptr;
  FmtInfo *chars = nullptr;
};

struct StyleCase {
  const char *name;
  int use;
  int result;
  const char *text;
  int style;
};

const StyleCase kBuiltInCases[] = {
    {"beta", 2, 0, "b", 2},
    {"beta", 1, 0, "b", 2},
    {"alpha2~", 2, 0, "a2~", 2},
    {"_beta", 2, 0, "_b", 2},
    {"_alpha12~", 1, 0, "_a12~", 2},
    {"alpha~", 2, 0, "a~", 2},
    {"Zeta", 2, 0, "z", 2},
    {"ZETA", 2, 0, "Z", 2},
    {"zeta", 2, 0, "z", 2},
    {"Pi", 2, 0, "p", 2},
    {"PI", 2, 0, "P", 2},
    {"Psi", 2, 0, "Y", 2},
    {"CHI", 2, 0, "C", 2},
    {"Chi", 1, 0, "Chi", 0},
    {"GAMMA", 1, 0, "G", 2},
    {"aleph", 2, 0, "\xC0", 2},
    {"infinity", 2, 0, "\xA5", 2},
    {"Im", 1, 0, "\xC1", 2},
    {"Re", 1, 0, "\xC2", 2},
    {"sin", 1, 0, "sin", 0},
    {"arctan", 1, 0, "arctan", 0},
    {"log10", 1, 0, "log10", 0},
    {"sin2", 1, 0, "sin2", 0},
    {"UNKNOWN", 2, 0, "?", 3},
    {"%??", 2, 0, "?", 3},
    {"%?", 1, 0, "?", 0},
    {"x", 2, -1, "<null>", -7},
    {"x2", 2, -1, "<null>", -7},
    {"123", 2, -1, "<null>", -7},
    {"_12", 2, -1, "<null>", -7},
    {"~", 2, -1, "<null>", -7},
    {"_", 2, -1, "<null>", -7},
    {"__alpha", 2, -1, "<null>", -7},
    {"alpha~~", 2, -1, "<null>", -7},
    {"alpha2_", 2, -1, "<null>", -7},
    {"beta", 0, -1, "<null>", -7},
    {"beta", 3, -1, "<null>", -7},
    {"INTERFACE_PLOT", 1, 0, "PLOT", 0},
    {"INTERFACE_PLOT3D", 2, 0, "PLOT3D", 0},
    {"INTERFACE_PLOT", 3, -1, "<null>", -7},
    {"INTERFACE_PLOT2", 1, -1, "<null>", -7},
};

TEST_F(NameStylesTest, BuiltInRulesOffCharacterCells) {
  for (const StyleCase &c : kBuiltInCases) {
    SCOPED_TRACE(std::string(c.name) + " use " + std::to_string(c.use));
    Answer a = Lookup(c.name, c.use);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.style, c.style);
  }
}

TEST_F(NameStylesTest, CharacterCellsShowNamesAsSpelledButPlots) {
  for (const char *name : {"beta", "alpha2~", "sin", "UNKNOWN"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Lookup(name, 2, chars).result, -1);
  }
  Answer plot = Lookup("INTERFACE_PLOT", 2, chars);
  EXPECT_EQ(plot.result, 0);
  EXPECT_EQ(plot.text, "PLOT");
  EXPECT_EQ(plot.style, 0);
  EXPECT_EQ(Lookup("INTERFACE_PLOT3D", 1, chars).text, "PLOT3D");
}

TEST_F(NameStylesTest, NamesOver64BytesAreNeverLookedUp) {
  std::string n64(64, 'q'), n65(65, 'q');
  ASSERT_EQ(AddNameStyleLine((n64 + " SYM a").c_str()), 0);
  ASSERT_EQ(AddNameStyleLine((n65 + " SYM b").c_str()), 0);
  EXPECT_EQ(Lookup(n64, 2).result, 0);
  EXPECT_EQ(Lookup(n65, 2).result, -1);
  EXPECT_EQ(Lookup(n65, 2).text, "<null>");
}

TEST_F(NameStylesTest, QualifiedRuleSetsOneUseAndALaterLineBoth) {
  ASSERT_EQ(AddNameStyleLine("x,fn ital"), 0);
  Answer f = Lookup("x", 1), v = Lookup("x", 2);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.style, 1);
  EXPECT_EQ(f.text, "x");
  EXPECT_EQ(v.result, -1);
  EXPECT_EQ(v.style, -1);
  ASSERT_EQ(AddNameStyleLine("x norm"), 0);
  EXPECT_EQ(Lookup("x", 1).style, 0);
  EXPECT_EQ(Lookup("x", 2).style, 0);
  ASSERT_EQ(AddNameStyleLine("x,variable BOLD  X  "), 0);
  EXPECT_EQ(Lookup("x", 2).text, "X");
  EXPECT_EQ(Lookup("x", 2).style, 3);
  EXPECT_EQ(Lookup("x", 1).text, "x");
  ASSERT_EQ(AddNameStyleLine("x,function sym"), 0);
  EXPECT_EQ(Lookup("x", 1).style, 2);
  ASSERT_EQ(AddNameStyleLine("x,var sym"), 0);
  EXPECT_EQ(Lookup("x", 2).text, "x");  // the new rule has no text
}

TEST_F(NameStylesTest, RuleLineSyntax) {
  struct {
    const char *line;
    int result;
  } cases[] = {
      {"", 0},
      {"   \t ", 0},
      {"# a comment", 0},
      {"  #x sym", 0},
      {"lonely", -1},
      {"lonely   ", -1},
      {"x,fun ital", -1},
      {"x,v ital", -1},
      {"x blue", -1},
      {"x va", -1},
      {"x, ital", -1},
      {"x\xE9 sym", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(AddNameStyleLine(c.line), c.result);
  }
  EXPECT_EQ(Lookup("x", 1).result, -1);
  EXPECT_EQ(Lookup("x", 2).result, -1);
  EXPECT_EQ(Lookup("lonely", 2).result, -1);
}

TEST_F(NameStylesTest, StyleWordsAreKnownByTheirBeginning) {
  struct {
    const char *word;
    int style;
  } cases[] = {{"Symbol", 2}, {"VARIABLE", 1}, {"italic", 1}, {"numeric", 0}, {"Normal", 0}, {"BOLDFACE", 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_EQ(AddNameStyleLine((std::string("w ") + c.word).c_str()), 0);
    EXPECT_EQ(Lookup("w", 2).style, c.style);
  }
}

TEST_F(NameStylesTest, CommasAndTextEscapes) {
  struct {
    const char *line;
    const char *name;
    int use;
    const char *text;
  } cases[] = {
      {",fn sym F", ",fn", 2, "F"},
      {"a,b,fn sym Q", "a,b", 1, "Q"},
      {"e1 sym \\101\\102", "e1", 2, "AB"},
      {"e2 sym a\\\\b", "e2", 2, "a\\b"},
      {"e3 sym a\\zb", "e3", 2, "azb"},
      {"e4 sym \\1012", "e4", 2, "A2"},
      {"e5 sym a b\t ", "e5", 2, "a b"},
      {"e6 sym a\\", "e6", 2, "a"},
      {"e8 sym a\\!b", "e8", 2, "a!b"},
      {"e9 sym \\8", "e9", 2, "8"},
      {"\t e7   sym    t", "e7", 2, "t"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(AddNameStyleLine(c.line), 0);
    Answer a = Lookup(c.name, c.use);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, c.text);
  }
  EXPECT_EQ(Lookup("a,b", 2).result, -1);
}

TEST_F(NameStylesTest, LaterLineReplacesTheRule) {
  ASSERT_EQ(AddNameStyleLine("sin SYM s"), 0);
  EXPECT_EQ(Lookup("sin", 1).text, "s");
  EXPECT_EQ(Lookup("sin", 1).style, 2);
  ASSERT_EQ(AddNameStyleLine("sin NORM"), 0);
  EXPECT_EQ(Lookup("sin", 1).text, "sin");
}

TEST_F(NameStylesTest, FreeEmptiesTheMapAndLoadingRebuildsIt) {
  ASSERT_EQ(AddNameStyleLine("beta BOLD B"), 0);
  EXPECT_EQ(XPPLoadDefaultNameMap(), 0);  // loaded: nothing changes
  EXPECT_EQ(Lookup("beta", 2).text, "B");
  XPPFreeNameMap();
  EXPECT_EQ(Lookup("beta", 2).result, -1);
  EXPECT_EQ(Lookup("INTERFACE_PLOT", 2).result, 0);
  EXPECT_EQ(XPPLoadDefaultNameMap(), 0);
  EXPECT_EQ(Lookup("beta", 2).text, "b");
  EXPECT_EQ(XPPLoadDefaultNameMap(), 0);
  EXPECT_EQ(Lookup("beta", 2).text, "b");
}

}  // namespace
