// Names, strings and text leaves: own text against the printer's text,
// font classes, the assumption tilde under each showassumed setting and the
// list of assumed names, the tilde test, and the small text-leaf helpers.
#include "typeset_test_support.h"

#include <cstring>
#include <string>

using typeset_test::Parsed;

namespace {

XPPDevice MakeMetafileLike() {
  XPPDevice d = XPPCharDevice;
  d.kind = 4;
  return d;
}
const XPPDevice MetafileLike = MakeMetafileLike();

class LayoutNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    XPPLoadDefaultNameMap();
    fi = Open(nullptr);
  }
  void TearDown() override {
    for (FmtInfo *f : opened) {
      deleteBoxTab(f);
      deleteFmtInfo(f);
    }
  }
  FmtInfo *Open(const XPPDevice *device) {
    FmtInfo *f = newFmtInfo(device);
    f->device->beginFormat(f, nullptr);
    newBoxTab(f);
    opened.push_back(f);
    return f;
  }

  Box *Name(DAG name, int level = 0, int callee = 0) {
    Box *box = allocBox(fi, NAME, uint32_t(level));
    LayoutName(fi, box, name, level, callee);
    return box;
  }
  Box *FunctionName(DAG name, int elementwise) {
    Box *box = allocBox(fi, NAME, 0);
    LayoutFunctionName(fi, box, name, 0, elementwise);
    return box;
  }
  std::string Assumed() {
    std::string out;
    for (int32_t i = 0; i < fi->assumedCapacity && fi->assumedNames[i] != nullptr; i++)
      out += std::string(i ? "," : "") + fi->assumedNames[i]->text;
    return out;
  }

  FmtInfo *fi = nullptr;
  std::vector<FmtInfo *> opened;
};

// A procedure to lay names out inside, so that the printer writes them.
DAG SomeProcedure() { return Parsed("proc(a) a end proc"); }

// ---------------------------------------------------------------------------
// Text leaves
// ---------------------------------------------------------------------------

TEST_F(LayoutNamesTest, SetBoxTextMeasuresCopiesAndMarksNewlines) {
  const char *text = "ab";
  Box *box = allocBox(fi, BOX_TEXT, 0);
  setBoxText(fi, box, text, 3, 0, 0);
  EXPECT_EQ(box->text, text);
  EXPECT_EQ(box->width, 2);
  EXPECT_EQ(box->height, 1);
  EXPECT_EQ(box->fontClass, 3);
  EXPECT_EQ(box->style & kStyleHasBreak, 0);
  setBoxText(fi, box, "a\nbc", 13, 0, 1);
  EXPECT_STREQ(box->text, "a\nbc");
  EXPECT_NE(box->style & kStyleHasBreak, 0);
  EXPECT_EQ(box->fontClass, 13);

  Box *plain = allocBox(fi, BOX_TEXT, 0);
  setPlainText(fi, plain, text, 0);
  EXPECT_NE(plain->text, text);
  EXPECT_STREQ(plain->text, "ab");
  EXPECT_EQ(plain->fontClass, 0);

  Box *made = newTextBox(fi, text, 14, 0, 0);
  EXPECT_EQ(made->kind, BOX_TEXT);
  EXPECT_EQ(made->text, text);
  EXPECT_EQ(made->fontClass, 14);
  EXPECT_EQ(made->width, 2);
  Box *copied = newTextBox(fi, text, 14, 0, 1);
  EXPECT_NE(copied->text, text);
}

// A device whose measured face is not 0, to see where the face goes.
int FaceSeven(FmtInfo *f, const char *text, int fontClass, int level, Box *box) {
  XPPCharDevice.measureText(f, text, fontClass, level, box);
  return 7;
}

TEST_F(LayoutNamesTest, MeasuredFaceIsKept) {
  XPPDevice d = XPPCharDevice;
  d.measureText = FaceSeven;
  fi = Open(&d);
  Box *box = newTextBox(fi, "x", 0, 0, 0);
  EXPECT_EQ(box->face, 7);
}

TEST_F(LayoutNamesTest, FormatBoxText) {
  EXPECT_STREQ(formatBoxText(fi, "args[%d]", 3, 0), "args[3]");
  EXPECT_STREQ(formatBoxText(fi, "LOC[%d]", int64_t(1) << 40, 0), "LOC[1099511627776]");
  EXPECT_STREQ(formatBoxText(fi, "LEX[%d]", -2, 0), "LEX[-2]");
  EXPECT_STREQ(formatBoxText(fi, "%d of %d%%", 1, 2), "1 of 2%");
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

TEST_F(LayoutNamesTest, EmptyNameAtTopLevelIsABlank) {
  Box *box = Name(Parsed("``"));
  EXPECT_STREQ(box->text, " ");
  EXPECT_EQ(box->width, 1);
}

TEST_F(LayoutNamesTest, NameClassesAndTexts) {
  struct {
    const char *what;
    const char *name;
    int callee, linear, inProc, metafile;
    const char *text;
    int fontClass;
  } cases[] = {
      {"variable", "x", 0, 0, 0, 0, "x", 1},
      {"callee", "x", 1, 0, 0, 0, "x", 0},
      {"own text is not quoted", "`a b`", 0, 0, 0, 0, "a b", 1},
      {"quoted inside a procedure", "`a b`", 0, 0, 1, 0, "`a b`", 18},
      {"quoted in linear layout", "`a b`", 0, 1, 0, 0, "`a b`", 18},
      {"special name", "Digits", 0, 0, 0, 0, "Digits", 18},
      {"special callee", "nargs", 1, 0, 0, 0, "nargs", 18},
      {"Greek on characters", "alpha", 0, 0, 0, 0, "alpha", 1},
      {"Greek off characters", "alpha", 0, 0, 0, 1, "a", 2},
      {"decorated Greek", "beta1", 1, 0, 0, 1, "b1", 2},
      {"function style", "sin", 0, 0, 0, 1, "sin", 0},
      {"plot name everywhere", "INTERFACE_PLOT", 0, 0, 0, 0, "PLOT", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fi = Open(c.metafile ? &MetafileLike : nullptr);
    fi->linearMode = uint8_t(c.linear);
    if (c.inProc) fi->currentProc = SomeProcedure();
    DAG name = Parsed(c.name);
    ASSERT_TRUE(IsType(name, NAME));
    Box *box = Name(name, 0, c.callee);
    EXPECT_EQ(box->dag, name);
    EXPECT_STREQ(box->text, c.text);
    EXPECT_EQ(box->fontClass, c.fontClass);
    EXPECT_EQ(box->width, int32_t(strlen(c.text)));
  }
}

TEST_F(LayoutNamesTest, AssumptionTildeUnderEachSetting) {
  struct {
    unsigned showassumed;
    const char *name;
    const char *text;
    const char *recorded;
  } cases[] = {
      {1, "`x~`", "x~", ""},        {0, "`x~`", "x", ""},         {2, "`x~`", "x", "x"},
      {0, "`x~~`", "x~", ""},       {2, "`x~~`", "x~", "x~"},     {1, "`x~~`", "x~~", ""},
      {2, "x", "x", ""},            {3, "`x~`", "x~", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " showassumed " + std::to_string(c.showassumed));
    fi = Open(nullptr);
    fi->showassumed = c.showassumed;
    Box *box = Name(Parsed(c.name));
    EXPECT_STREQ(box->text, c.text);
    EXPECT_EQ(box->width, int32_t(strlen(c.text)));
    EXPECT_EQ(Assumed(), c.recorded);
  }
}

TEST_F(LayoutNamesTest, AssumedNameIsListedOnceHoweverOftenMet) {
  fi->showassumed = 2;
  DAG x = Parsed("`x~`"), y = Parsed("`y~`");
  for (int i = 0; i < 3; i++) Name(x);
  Name(y);
  Name(x);
  EXPECT_EQ(Assumed(), "x,y");
  EXPECT_EQ(fi->assumedCount, 2);
  EXPECT_EQ(fi->assumedCapacity, 8);
}

TEST_F(LayoutNamesTest, NinthAssumedNameGrowsTheList) {
  fi->showassumed = 2;
  std::string expected;
  for (int i = 1; i <= 9; i++) {
    std::string text = "`v" + std::to_string(i) + "~`";
    Name(Parsed(text.c_str()));
    expected += (i > 1 ? "," : "") + std::string("v") + std::to_string(i);
    EXPECT_EQ(fi->assumedCapacity, i <= 8 ? 8 : 16);
  }
  EXPECT_EQ(Assumed(), expected);
  EXPECT_EQ(fi->assumedCount, 9);
  for (int32_t i = 9; i < 16; i++) EXPECT_EQ(fi->assumedNames[i], nullptr);
}

// A normal-size variable box, once listed, stays; any other is replaced by
// the later box of the same name.
TEST_F(LayoutNamesTest, ListedBoxPrefersNormalSizeVariables) {
  fi->showassumed = 2;
  DAG x = Parsed("`x~`");
  Box *script = Name(x, 1);
  EXPECT_EQ(fi->assumedNames[0], script);
  Box *normal = Name(x, 0);
  EXPECT_EQ(fi->assumedNames[0], normal);
  Name(x, 1);
  Name(x, 0, 1);
  EXPECT_EQ(fi->assumedNames[0], normal);

  fi = Open(nullptr);
  fi->showassumed = 2;
  Box *callee = Name(x, 0, 1);
  EXPECT_EQ(fi->assumedNames[0], callee);
  Box *later = Name(x, 1);
  EXPECT_EQ(fi->assumedNames[0], later);
}

TEST_F(LayoutNamesTest, TildeTest) {
  DAG tilded = Parsed("`~T`"), plain = Parsed("T");
  ASSERT_TRUE(IsType(tilded, NAME));
  EXPECT_EQ(NameText(fi, tilded, 1), nullptr);
  EXPECT_STREQ(NameText(fi, tilded, 0), "~T");
  EXPECT_EQ(NameText(fi, plain, 1), nullptr);
  fi->linearMode = 1;
  EXPECT_NE(NameText(fi, tilded, 1), nullptr);
  EXPECT_EQ(NameText(fi, plain, 1), nullptr);
  fi->linearMode = 0;
  fi->currentProc = SomeProcedure();
  EXPECT_NE(NameText(fi, tilded, 1), nullptr);
  EXPECT_STREQ(NameText(fi, tilded, 0), "~T");
}

TEST_F(LayoutNamesTest, NameTextOfOtherDags) {
  EXPECT_STREQ(NameText(fi, Parsed("x+1"), 0), "x+1");
  EXPECT_STREQ(NameText(fi, Parsed("[a, `b~`]"), 0), "[a, b~]");
  EXPECT_EQ(NameText(fi, Parsed("x+1"), 1), nullptr);
}

TEST_F(LayoutNamesTest, FunctionNames) {
  struct {
    const char *what;
    const char *name;
    int elementwise;
    unsigned showassumed;
    int metafile;
    const char *text;
    int fontClass;
  } cases[] = {
      {"plain", "f", 0, 1, 0, "f", 0},
      {"element-wise", "f", 1, 1, 0, "f~", 0},
      {"element-wise keeps the assumption tilde", "`f~`", 1, 0, 0, "f~~", 0},
      {"assumption tilde removed", "`f~`", 0, 0, 0, "f", 0},
      {"special", "procname", 0, 1, 0, "procname", 18},
      {"function style off characters", "sin", 0, 1, 1, "sin", 0},
      {"Greek function off characters", "Gamma", 0, 1, 1, "G", 2},
      {"element-wise Greek", "Gamma", 1, 1, 1, "G~", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fi = Open(c.metafile ? &MetafileLike : nullptr);
    fi->showassumed = c.showassumed;
    DAG name = Parsed(c.name);
    Box *box = FunctionName(name, c.elementwise);
    EXPECT_EQ(box->dag, name);
    EXPECT_STREQ(box->text, c.text);
    EXPECT_EQ(box->fontClass, c.fontClass);
    EXPECT_EQ(box->width, int32_t(strlen(c.text)));
  }
}

TEST_F(LayoutNamesTest, FunctionNameUsesTheStoredTextUncopied) {
  DAG f = Parsed("f");
  Box *box = FunctionName(f, 0);
  EXPECT_EQ(box->text, DagText(f));
}

TEST_F(LayoutNamesTest, ElementwiseFunctionNameIsNotRecorded) {
  fi->showassumed = 2;
  FunctionName(Parsed("`f~`"), 1);
  EXPECT_EQ(fi->assumedNames, nullptr);
  FunctionName(Parsed("`f~`"), 0);
  EXPECT_EQ(Assumed(), "f");
}

// ---------------------------------------------------------------------------
// Strings and printed text
// ---------------------------------------------------------------------------

TEST_F(LayoutNamesTest, Strings) {
  struct {
    const char *what;
    const char *dag;
    int linear;
    const char *text;
    bool hasBreak;
  } cases[] = {
      {"plain string", "\"ab\"", 0, "\"ab\"", false},
      {"plain string, linear", "\"ab\"", 1, "\"ab\"", false},
      {"newline shown raw", "\"a\\nb\"", 0, "\"a\nb\"", true},
      {"newline escaped in linear layout", "\"a\\nb\"", 1, "\"a\\nb\"", false},
      {"a name given here", "`a b`", 0, "a b", false},
      {"a name given here, linear", "`a b`", 1, "`a b`", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fi = Open(nullptr);
    fi->linearMode = uint8_t(c.linear);
    DAG dag = Parsed(c.dag);
    Box *box = allocBox(fi, STRING, 0);
    LayoutString(fi, box, dag, 0);
    EXPECT_EQ(box->dag, dag);
    EXPECT_STREQ(box->text, c.text);
    EXPECT_EQ(box->fontClass, 19);
    EXPECT_EQ((box->style & kStyleHasBreak) != 0, c.hasBreak);
  }
}

TEST_F(LayoutNamesTest, PrintedTextLeaf) {
  DAG dag = Parsed("x^2+1");
  Box *box = allocBox(fi, SUM, 0);
  LayoutPrintedText(fi, box, dag, 0);
  EXPECT_EQ(box->kind, STRING);
  EXPECT_EQ(box->dag, dag);
  EXPECT_STREQ(box->text, "x^2+1");
  EXPECT_EQ(box->width, 5);
  EXPECT_EQ(box->fontClass, 19);
  EXPECT_EQ(box->childCount, 0);
}

TEST_F(LayoutNamesTest, PrinterCallbacks) {
  PrintedCharCounter counter{0, 0};
  for (char c : std::string("~ab~")) countPrintedChar(&counter, c);
  EXPECT_EQ(counter.count, 4);
  EXPECT_EQ(counter.leadingTilde, 1);
  PrintedCharCounter late{0, 0};
  for (char c : std::string("a~")) countPrintedChar(&late, c);
  EXPECT_EQ(late.leadingTilde, 0);

  char room[4] = {'.', '.', '.', '.'};
  PrintedCharCursor cursor{room, room + 3};
  for (char c : std::string("wxyz")) storePrintedChar(&cursor, c);
  EXPECT_EQ(cursor.next, room + 3);
  EXPECT_EQ(std::string(room, 4), "wxy.");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Through xppChar
// ---------------------------------------------------------------------------

std::string TypesetShowing(const char *text, int width, int showassumed) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = width;
  args.showassumed = showassumed;
  typeset_test::Output out;
  EXPECT_EQ(xppChar(Parsed(text), &args, typeset_test::CollectChar, nullptr, 0, &out), 0) << text;
  return out.text;
}

struct NameRowCase {
  const char *input;
  int width, showassumed;
  const char *output;
};

const NameRowCase kNameRowCases[] = {
    {"`x~` + y", 20, 1, "       x~ + y\n"},
    {"`x~` + y", 20, 0, "       x + y\n"},
    {"`x~` + `y~`^2 + sin(`x~`)", 30, 2,
     "            2\n"
     "       x + y  + sin(x)\n"
     "\n"
     "   with assumptions on x and y\n"},
    {"f(`a~`, `b~`, `c~`)", 40, 2,
     "               f(a, b, c)\n"
     "\n"
     "       with assumptions on a, b and c\n"},
    {"`x~~`", 40, 2,
     "                   x~\n"
     "\n"
     "           with assumptions on x~\n"},
    {"``", 10, 1, "\n"},
    {"\"ab\" + `a b`", 20, 1, "     \"ab\" + a b\n"},
    {"\"ab\" + `a b`", -20, 1, "    \"ab\" + `a b`\n"},
    {"x :: `~T`", -20, 1, "       x:: ~T\n"},
    {"x :: `~T`", 20, 1, "       x::~T\n"},
    {"x^`~n`", -20, 1, "       x^ ~n\n"},
    {"alpha + INTERFACE_PLOT", 30, 1, "         alpha + PLOT\n"},
};

TEST(TypesetNames, CharacterRows) {
  XPPLoadDefaultNameMap();
  for (const NameRowCase &c : kNameRowCases)
    EXPECT_EQ(TypesetShowing(c.input, c.width, c.showassumed), c.output) << c.input;
}

}  // namespace
