// Procedure and module listings: the slots the line breaker's procedure plan
// reads by position, elision by verboseproc, the end keyword, the arrow form,
// remember tables, and the format state restored after each listing.
#include "typeset_test_support.h"

#include <cstring>
#include <vector>

namespace {

using typeset_test::Parsed;

struct ListingFixture : ::testing::Test {
  TypesetLock lock;
  FmtInfo *fi = nullptr;
  void SetUp() override {
    fi = newFmtInfo(nullptr);
    XPPArgs args;
    DefaultXPPArgs(1, &args, nullptr);
    copyInXPPArgs(fi, &args);
    XPPCharDevice.beginFormat(fi, nullptr);
    fi->longdelim = 0;
    fi->verboseproc = 2;
    newBoxTab(fi);
  }
  void TearDown() override {
    XPPCharDevice.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
  Box *Layout(DAG node) {
    Box *box = allocBox(fi, int32_t(DagType(node)), 0);
    box->dag = node;
    if (IsType(node, PROC))
      LayoutProcedure(fi, box, node, 0);
    else
      LayoutModule(fi, box, node, 0);
    return box;
  }
};

// The procedure assigned to name by the statements.
DAG Assigned(const char *statements, const char *name) {
  eval_test::Outcome out = eval_test::RunStatements(statements);
  EXPECT_EQ(out.code, 0) << out.text;
  return GetNameValue(Parsed(name));
}

std::vector<int> GlyphKinds(const Box *box) {
  std::vector<int> kinds;
  for (int32_t i = 0; i < box->glyphCount; i++) kinds.push_back(box->glyphs[i].box ? box->glyphs[i].box->kind : 0);
  return kinds;
}

const Box *Child(const Box *box, int i) { return box->children[i].box; }

struct HeadCase {
  const char *text;
  std::vector<int> glyphs;  // all twelve glyph slots
};

class ProcedureHeads : public ListingFixture, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(ProcedureHeads, GlyphSlotsInReadingOrder) {
  Box *box = Layout(Parsed(GetParam().text));
  EXPECT_EQ(box->childCount, 13);
  EXPECT_EQ(GlyphKinds(box), GetParam().glyphs) << GetParam().text;
  int32_t last = -1;
  for (int32_t i = 0; i < box->glyphCount; i++)
    if (box->glyphs[i].box != nullptr) {
      EXPECT_GT(box->glyphs[i].dx, last) << "glyph " << i;
      last = box->glyphs[i].dx;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, ProcedureHeads,
    ::testing::Values(
        HeadCase{"proc(a, b) a end proc", {183, 133, 134, 0, 0, 0, 0, 0, 0, 0, 0, 184}},
        HeadCase{"proc() 1 end proc", {183, 133, 134, 0, 0, 0, 0, 0, 0, 0, 0, 184}},
        HeadCase{"proc(a, b, {k := 1}) a end proc", {183, 133, 153, 160, 161, 134, 0, 0, 0, 0, 0, 184}},
        HeadCase{"proc({k := 1}) k end proc", {183, 133, 160, 161, 134, 0, 0, 0, 0, 0, 0, 184}},
        HeadCase{"proc($) 1 end proc", {183, 133, 172, 134, 0, 0, 0, 0, 0, 0, 0, 184}},
        HeadCase{"proc(a, $) 1 end proc", {183, 133, 153, 172, 134, 0, 0, 0, 0, 0, 0, 184}},
        HeadCase{"proc(a, {k := 1}, $) a end proc", {183, 133, 153, 160, 161, 153, 172, 134, 0, 0, 0, 184}},
        HeadCase{"proc(a)::integer; a end proc", {183, 133, 134, 176, 168, 0, 0, 0, 0, 0, 0, 184}},
        HeadCase{"module() export b; b := 1 end module", {219, 133, 134, 0, 0, 0, 0, 0, 0, 0, 0, 184}}));

TEST_F(ListingFixture, VerboseprocDecidesWhatIsElided) {
  DAG plain = Parsed("proc(x) local y; global g; option remember; description \"d\"; y := x end proc");
  DAG copyrighted = Parsed("proc(x) local y; option `Copyright (c) K`; description \"d\"; y := x end proc");
  struct Case {
    int verboseproc;
    DAG proc;
    bool elided;
  } cases[] = {{0, plain, true}, {1, plain, false}, {1, copyrighted, true}, {2, copyrighted, false},
               {3, copyrighted, false}};
  for (const Case &c : cases) {
    fi->verboseproc = c.verboseproc;
    Box *box = Layout(c.proc);
    SCOPED_TRACE(c.verboseproc);
    EXPECT_EQ(box->glyphs[10].box != nullptr, c.elided) << "the ellipsis";
    EXPECT_EQ(Child(box, 4) != nullptr, !c.elided) << "locals";
    EXPECT_EQ(Child(box, 9) != nullptr, !c.elided) << "options";
    // The description stays, without its semicolon when elided.
    ASSERT_NE(Child(box, 10), nullptr);
    EXPECT_EQ(GlyphKinds(Child(box, 10)), c.elided ? std::vector<int>{181} : (std::vector<int>{181, 168}));
    if (!c.elided) EXPECT_EQ(GlyphKinds(Child(box, 4)), (std::vector<int>{179, 168}));
    EXPECT_EQ(box->glyphs[11].box->kind, 184);
  }
  fi->verboseproc = 1;
  Box *box = Layout(plain);
  ASSERT_NE(Child(box, 8), nullptr);
  EXPECT_EQ(GlyphKinds(Child(box, 8)), (std::vector<int>{180, 168}));
}

TEST_F(ListingFixture, LongdelimNamesWhatEnds) {
  DAG proc = Parsed("proc(x) x end proc");
  DAG module = Parsed("module() export b; b := 1 end module");
  ASSERT_TRUE(IsType(module, MODDEF));
  EXPECT_EQ(Layout(proc)->glyphs[11].box->kind, 184);
  EXPECT_EQ(Layout(module)->glyphs[11].box->kind, 184);
  fi->longdelim = 1;
  EXPECT_EQ(Layout(proc)->glyphs[11].box->kind, 224);
  EXPECT_EQ(Layout(module)->glyphs[11].box->kind, 227);
}

TEST_F(ListingFixture, ModuleRowsTakeTheirSlots) {
  DAG module = Parsed("module() local a; export b; global g; b := 1 end module");
  Box *box = Layout(module);
  ASSERT_NE(Child(box, 4), nullptr);
  ASSERT_NE(Child(box, 6), nullptr);
  ASSERT_NE(Child(box, 8), nullptr);
  EXPECT_EQ(GlyphKinds(Child(box, 6)), (std::vector<int>{220, 168}));
  EXPECT_EQ(Child(box, 6)->kind, EXPSEQ);
  // Every row sits a gap after the item before it.
  EXPECT_GT(box->children[6].dx, box->children[4].dx + Child(box, 4)->width);
}

std::vector<int64_t> Path(const BoxSlot &slot) {
  std::vector<int64_t> path;
  for (int64_t i = 0; i < SlotPathLength(&slot); i++) path.push_back(SlotPathEntry(&slot, i));
  return path;
}

TEST_F(ListingFixture, EditModeRecordsEachPartsOperand) {
  fi->editMode = 1;
  Box *arrow = Layout(Parsed("(x, y) -> x + y"));
  EXPECT_EQ(Path(arrow->children[0]), std::vector<int64_t>{1});
  EXPECT_EQ(Path(arrow->children[1]), std::vector<int64_t>{5});
  Box *box = Layout(Parsed("proc(a) local y; global g; y := a end proc"));
  EXPECT_EQ(Path(box->children[0]), std::vector<int64_t>{1});
  EXPECT_EQ(Path(box->children[4]), std::vector<int64_t>{2});
  EXPECT_EQ(Path(Child(box, 4)->children[0]), std::vector<int64_t>{});
  EXPECT_EQ(Path(Child(box, 8)->children[0]), std::vector<int64_t>{7});
  EXPECT_EQ(Path(box->children[11]), std::vector<int64_t>{5});
}

TEST_F(ListingFixture, FormatStateIsRestoredAfterEachListing) {
  DAG outer = Parsed("x");
  fi->currentProc = outer;
  fi->linearMode = 0;
  for (const char *text : {"proc(x) x end proc", "x -> x^2", "module() export b; b := 1 end module"}) {
    Box *box = Layout(Parsed(text));
    EXPECT_EQ(fi->currentProc, outer) << text;
    EXPECT_EQ(fi->procDepth, 0) << text;
    EXPECT_EQ(fi->linearMode, 0) << text;
    EXPECT_NE(box->style & kStyleAtomic, 0) << text;
  }
}

TEST_F(ListingFixture, ArrowProcedures) {
  Box *box = Layout(Parsed("x -> x^2"));
  EXPECT_EQ(box->kind, BOX_ARROW_PROC);
  EXPECT_EQ(box->childCount, 2);
  EXPECT_EQ(GlyphKinds(box), std::vector<int>{169});
  DAG withLocals = Assigned("h := x -> (y := x):", "h");
  ASSERT_TRUE(IsType(withLocals, PROC));
  Box *local = Layout(withLocals);
  EXPECT_EQ(local->kind, BOX_ARROW_PROC);
  EXPECT_EQ(local->childCount, 3);
  ASSERT_EQ(local->glyphCount, 3);
  EXPECT_EQ(local->glyphs[0].box->kind, 169);
  EXPECT_EQ(local->glyphs[2].box->kind, 168);
}

TEST_F(ListingFixture, RememberTablesListEveryEntryOnlyAtVerboseproc3) {
  DAG f = Assigned("f := proc(x) option remember; x^2 end proc: f(1): f(2):", "f");
  ASSERT_TRUE(IsType(f, PROC));
  fi->verboseproc = 2;
  EXPECT_EQ(Child(Layout(f), 12), nullptr);
  fi->verboseproc = 3;
  Box *box = Layout(f);
  const Box *table = Child(box, 12);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->kind, BOX_REMEMBER_TABLE);
  ASSERT_EQ(table->childCount, 2);
  int32_t x = 0;
  for (int i = 0; i < 2; i++) {
    const Box *entry = table->children[i].box;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, BOX_REMEMBER_ENTRY);
    EXPECT_EQ(GlyphKinds(entry), (std::vector<int>{204, 135}));
    EXPECT_EQ(table->children[i].dx, x);
    x += entry->width;
  }
  EXPECT_EQ(table->width, x);
  EXPECT_EQ(fi->inRememberTable, 0);
  // Inside an entry a procedure lists no table of its own.
  fi->inRememberTable = 1;
  EXPECT_EQ(Child(Layout(f), 12), nullptr);
}

TEST_F(ListingFixture, LexicalStandingForAGlobalIsThatName) {
  DAG proc = Parsed("proc() 1 end proc");
  DAG copy = newl2(DagLength(proc), DagTypeBits(PROC));
  for (Word i = 1; i < DagLength(proc); i++) DagOp(copy, i) = DagOp(proc, i);
  DAG global = Parsed("g");
  DagOp(copy, 8) = new3(DagTypeBits(EXPSEQ), Parsed("a"), global);
  fi->currentProc = copy;
  DAG lexical = new2(DagTypeBits(LEXICAL), reinterpret_cast<DAG>(Word(1)));
  Box *box = allocBox(fi, LEXICAL, 0);
  EXPECT_EQ(LayoutLexical(fi, box, lexical, 0, 0, 0), global);
  DAG negative = new2(DagTypeBits(LEXICAL), reinterpret_cast<DAG>(Word(-1)));
  EXPECT_EQ(LayoutLexical(fi, box, negative, 0, 0, 0), global);
  DAG beyond = new2(DagTypeBits(LEXICAL), reinterpret_cast<DAG>(Word(2)));
  EXPECT_EQ(LayoutLexical(fi, box, beyond, 0, 0, 0), nullptr);
}

TEST(StaticMemberDecl, FreshNameDeclaredStatic) {
  TypesetLock lock;
  DAG x = Parsed("x");
  DAG plain = StaticMemberDecl(x);
  ASSERT_TRUE(IsType(plain, DCOLON));
  ASSERT_TRUE(IsType(DagOp(plain, 1), NAME));
  EXPECT_NE(DagOp(plain, 1), x);
  EXPECT_STREQ(DagText(DagOp(plain, 1)), "x");
  EXPECT_EQ(eval_test::Text(plain), "x::static");
  DAG typed = StaticMemberDecl(new3(DagTypeBits(DCOLON), x, Parsed("integer")));
  ASSERT_TRUE(IsType(typed, DCOLON));
  EXPECT_NE(DagOp(typed, 1), x);
  EXPECT_EQ(eval_test::Text(typed), "x::static(integer)");
}

}  // namespace

namespace {

// xppChar's rows for x with the character device's defaults but for the
// settings given.
struct Settings {
  int verboseproc = 2;
  int compactdisplay = 1;
  int longdelim = 1;
  int width = 79;
};
std::string Rows(DAG x, Settings s) {
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.pageWidth = s.width;
  args.verboseproc = s.verboseproc;
  args.compactdisplay = s.compactdisplay;
  args.longdelim = s.longdelim;
  typeset_test::Output out;
  int rc = xppChar(x, &args, typeset_test::CollectChar, nullptr, 0, &out);
  EXPECT_EQ(rc, 0);
  return out.text;
}

struct PrintCase {
  const char *text;
  Settings settings;
  const char *rows;
};

class Listings : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Listings, ExactRows) {
  const PrintCase &c = GetParam();
  EXPECT_EQ(Rows(Parsed(c.text), c.settings), c.rows) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Procedures, Listings,
    ::testing::Values(
        PrintCase{"proc(a, b) local y; y := a + b; y^2 end proc", {}, "                 proc(a, b) local y; y := a + b; y^2 end proc\n"},
        PrintCase{"proc(a, b) local y; y := a + b; y^2 end proc", {2, 0}, "proc(a, b)\n    local y;\n    y := a + b;\n    y^2\nend proc\n"},
        PrintCase{"proc(a, b) local y; y := a + b; y^2 end proc", {0, 1}, "                           proc(a, b)  ...  end proc\n"},
        PrintCase{"proc(a, b) local y; y := a + b; y^2 end proc", {1, 0, 0}, "proc(a, b)\n    local y;\n    y := a + b;\n    y^2\nend\n"},
        PrintCase{"proc(a, b, {k := 1}) a end proc", {}, "                        proc(a, b, {k := 1}) a end proc\n"},
        PrintCase{"proc(a, {k := 1}, $) a end proc", {}, "                        proc(a, {k := 1}, $) a end proc\n"},
        PrintCase{"proc(a, $) a end proc", {}, "                             proc(a, $) a end proc\n"},
        PrintCase{"proc($) 1 end proc", {}, "                              proc($) 1 end proc\n"},
        PrintCase{"x -> x^2", {}, "                                          2\n                                    x -> x\n"},
        PrintCase{"(x, y) -> x + y", {}, "                                (x, y) -> x + y\n"},
        PrintCase{"module() local a; export b; b := 1 end module", {2, 0}, "module()\n    local a;\n    export b;\n    b := 1\nend module\n"},
        PrintCase{"module m() export b; b := 1 end module", {}, "                    module m () export b; b := 1 end module\n"},
        PrintCase{"proc(n) local i, s; s := 0; for i to n do s := s + i od; if s > 10 then s else 0 fi end proc", {2, 0}, "proc(n)\n    local i, s;\n    s := 0;\n    for i to n do\n        s := s + i\n    end do;\n    if 10 < s then\n        s\n    else\n        0\n    end if\nend proc\n"},
        PrintCase{"proc(n) local i; for i from 2 by 2 to n while i < 5 do print(i) od; while n > 1 do next od end proc", {2, 0, 0}, "proc(n)\n    local i;\n    for i from 2 by 2 to n while i < 5 do print(i) od;\n    while 1 < n do\n        next\n    od\nend\n"},
        PrintCase{"proc() try f() catch \"x\": 2 catch: 3 finally 4 end try end proc", {2, 0}, "proc()\n    try f() catch \"x\": 2 catch: 3 finally 4 end try\nend proc\n"},
        PrintCase{"proc(n) local i; for i do if i > n then break fi od end proc", {}, "           proc(n) local i; for i do break if n < i end do end proc\n"},
        PrintCase{"proc(n) local i; for i do if i > n then break fi od end proc", {2, 0, 0}, "proc(n)\n    local i;\n    for i do break if n < i od\nend\n"},
        PrintCase{"module() option package; export e; e := 1 end module", {}, "             module() export e; option package; e := 1 end module\n"},
        PrintCase{"proc() try f() catch \"x\": 2 finally 4 end try end proc", {2, 1}, "            proc() try f() catch \"x\": 2 finally 4 end try end proc\n"}));

}  // namespace

namespace {

TEST(ListingRows, CopyrightedProceduresAreElidedAtVerboseproc1) {
  DAG proc = Parsed("proc(x) local y; option `Copyright (c) K`; description \"d\"; y := x end proc");
  Settings one;
  one.verboseproc = 1;
  EXPECT_EQ(Rows(proc, one), "                    proc(x) description \"d\"  ...  end proc\n");
  Settings two;
  EXPECT_EQ(Rows(proc, two),
            "proc(x)\nlocal y;\noption `Copyright (c) K`;\ndescription \"d\";\n    y := x\nend proc\n");
}

TEST(ListingRows, ArrowWithLocals) {
  DAG h = Assigned("h := x -> (y := x):", "h");
  EXPECT_EQ(Rows(h, {}), "                            x -> local y; (y := x)\n");
}

TEST(ListingRows, RememberTableAtVerboseproc3) {
  DAG f = Assigned("f := proc(x) option remember; x^2 end proc: f(1): f(2):", "f");
  Settings three;
  three.verboseproc = 3;
  three.compactdisplay = 0;
  // One line an entry, in the table's own order.
  std::string rows = Rows(f, three);
  const std::string listing = "proc(x)\n    option remember;\n    x^2\nend proc\n";
  EXPECT_TRUE(rows == listing + "# (1) = 1\n# (2) = 4\n" || rows == listing + "# (2) = 4\n# (1) = 1\n") << rows;
  Settings two;
  two.compactdisplay = 0;
  EXPECT_EQ(Rows(f, two), listing);
}

// A module node of the given length with one static local and, when it
// is long enough, one static export.
DAG ModuleWithStatics(Word length) {
  DAG module = newl2(length, DagTypeBits(MODDEF));
  for (Word i = 1; i < length; i++) DagOp(module, i) = EmptyExpseq;
  DagOp(module, 4) = new2(DagTypeBits(EXPSEQ), Parsed("e"));
  DagOp(module, 5) = Parsed("1");
  DagOp(module, 10) = new2(DagTypeBits(EXPSEQ), Parsed("s"));
  if (length > 11) DagOp(module, 11) = new2(DagTypeBits(EXPSEQ), new3(DagTypeBits(DCOLON), Parsed("t"), Parsed("integer")));
  return module;
}

TEST(ListingRows, StaticMembers) {
  Settings wide;
  wide.compactdisplay = 0;
  EXPECT_EQ(Rows(ModuleWithStatics(11), wide), "module()\n    local s::static;\n    export e;\n    1\nend module\n");
  EXPECT_EQ(Rows(ModuleWithStatics(12), wide),
            "module()\n    local s::static;\n    export e;\n    export t::static(integer);\n    1\nend module\n");
}

TEST_F(ListingFixture, ReferencesShowTheirDeclaredNames) {
  DAG proc = Parsed("proc(a, b::integer := 2, c := 3) local y; y := b end proc");
  DAG module = Parsed("module() local p, q; export e; e := 1 end module");
  struct Case {
    DAG current;
    DagTypeId type;
    int64_t index;
    const char *text;
    uint16_t fontClass;
  } cases[] = {
      {proc, PARAM, 2, "b", 1},          {proc, PARAM, 1, "a", 1},       {proc, PARAM, 5, "args[5]", 0},
      {proc, PARAM, -2, "procname", 18}, {proc, PARAM, 0, "_npassed", 18}, {proc, PARAM, -10, "thisproc", 18},
      {proc, PARAM, -11, "args[-11]", 0}, {proc, LOCAL, 1, "y", 1},      {proc, LOCAL, 2, "LOC[2]", 0},
      {module, LOCAL, 3, "e", 1},        {module, LOCAL, 2, "q", 1},     {module, LOCAL, 4, "LOC[4]", 0},
      {nullptr, LOCAL, 1, "LOC[1]", 0},  {nullptr, PARAM, 1, "args[1]", 0},
  };
  for (const Case &c : cases) {
    fi->currentProc = c.current;
    DAG ref = new2(DagTypeBits(c.type), reinterpret_cast<DAG>(Word(c.index)));
    Box *box = allocBox(fi, int32_t(c.type), 0);
    if (c.type == PARAM)
      LayoutParam(fi, box, ref, 0, 0, 0);
    else
      LayoutLocal(fi, box, ref, 0, 0, 0);
    ASSERT_NE(box->text, nullptr) << c.text;
    EXPECT_STREQ(box->text, c.text);
    EXPECT_EQ(box->fontClass, c.fontClass) << c.text;
  }
  // In callee position a declared name is upright.
  fi->currentProc = proc;
  Box *callee = allocBox(fi, PARAM, 0);
  LayoutParam(fi, callee, new2(DagTypeBits(PARAM), reinterpret_cast<DAG>(Word(1))), 0, 1, 0);
  EXPECT_EQ(callee->fontClass, 0);
}

}  // namespace
