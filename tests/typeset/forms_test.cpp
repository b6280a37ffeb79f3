// The two-dimensional forms of integrals, sums, products, limits,
// derivatives, evaluation bars, piecewise definitions, matrices, vectors,
// basis-vector sums, tables, arrays and rtable summaries on character cells,
// row for row, with every fall-back to the plain call; then the parts of the
// boxes that the character device cannot show (the partial sign, the inert
// style, integer columns).
#include "typeset_test_support.h"

#include <string>
#include <vector>

namespace {

using typeset_test::Parsed;
using typeset_test::Typeset;

struct FormCase {
  const char *input;
  const char *output;
};

const FormCase kFormCases[] = {
    {"PIECEWISE([x^2, x < 0], [x, x >= 0])",
     "                              {  2\n"
     "                              { x         x < 0\n"
     "                              {\n"
     "                              { x         0 <= x\n"
     ""},
    {"PIECEWISE([a, x = 0..1], [b, x = CLOSED(0)..OPEN(1)])",
     "                             { a        0 < x < 1\n"
     "                             {\n"
     "                             { b        0 <= x < 1\n"
     ""},
    {"PIECEWISE([a, b])",
     "                                 { a        b\n"
     ""},
    {"PIECEWISE()",
     "                                  PIECEWISE()\n"
     ""},
    {"PIECEWISE([a, b, c])",
     "                             PIECEWISE([a, b, c])\n"
     ""},
    {"diff(f(x), x)",
     "                                    d\n"
     "                                    -- f(x)\n"
     "                                    dx\n"
     ""},
    {"diff(f(x, y), x)",
     "                                  d\n"
     "                                  -- f(x, y)\n"
     "                                  dx\n"
     ""},
    {"diff(y, x)",
     "                                     d\n"
     "                                     -- y\n"
     "                                     dx\n"
     ""},
    {"diff(f(x), x, x)",
     "                                    2\n"
     "                                   d\n"
     "                                   --- f(x)\n"
     "                                     2\n"
     "                                   dx\n"
     ""},
    {"diff(f(x), x$2)",
     "                                    2\n"
     "                                   d\n"
     "                                   --- f(x)\n"
     "                                     2\n"
     "                                   dx\n"
     ""},
    {"diff(f(x), [x, x])",
     "                                    2\n"
     "                                   d\n"
     "                                   --- f(x)\n"
     "                                     2\n"
     "                                   dx\n"
     ""},
    {"diff(f(x), x$n)",
     "                                    n\n"
     "                                   d\n"
     "                                   --- f(x)\n"
     "                                     n\n"
     "                                   dx\n"
     ""},
    {"diff(f(x, y), x$n, y)",
     "                            diff(f(x, y), x $ n, y)\n"
     ""},
    {"diff(diff(f(x, y), x), y)",
     "                                   2\n"
     "                                  d\n"
     "                                 ----- f(x, y)\n"
     "                                 dy dx\n"
     ""},
    {"eval(f(x), x = 1)",
     "                                  f(x)|\n"
     "                                      |x = 1\n"
     ""},
    {"eval(f(x), {x = 1})",
     "                                  f(x)|\n"
     "                                      |x = 1\n"
     ""},
    {"int(f(x), x)",
     "                                    /\n"
     "                                   |\n"
     "                                   |  f(x) dx\n"
     "                                   |\n"
     "                                  /\n"
     ""},
    {"int(f, x = 0..1)",
     "                                      1\n"
     "                                     /\n"
     "                                    |\n"
     "                                    |   f dx\n"
     "                                    |\n"
     "                                   /\n"
     "                                     0\n"
     ""},
    {"int(f, x = 5)",
     "                                 int(f, x = 5)\n"
     ""},
    {"int(f, [x, y])",
     "                                  /   /\n"
     "                                 |   |\n"
     "                                 |   |  f dx dy\n"
     "                                 |   |\n"
     "                                /   /\n"
     ""},
    {"int(f, [])",
     "                                  int(f, [])\n"
     ""},
    {"int(int(f(x,y), x), y)",
     "                               /   /\n"
     "                              |   |\n"
     "                              |   |  f(x, y) dx dy\n"
     "                              |   |\n"
     "                             /   /\n"
     ""},
    {"sum(a[i], i = 1..n)",
     "                                    n\n"
     "                                  -----\n"
     "                                   \\\n"
     "                                    )   a[i]\n"
     "                                   /\n"
     "                                  -----\n"
     "                                  i = 1\n"
     ""},
    {"sum(a[i], i)",
     "                                  -----\n"
     "                                   \\\n"
     "                                    )   a[i]\n"
     "                                   /\n"
     "                                  -----\n"
     "                                    i\n"
     ""},
    {"sum(a[i])",
     "                                  -----\n"
     "                                   \\\n"
     "                                    )   a[i]\n"
     "                                   /\n"
     "                                  -----\n"
     ""},
    {"sum(a, i = S)",
     "                                    -----\n"
     "                                     \\\n"
     "                                      )   a\n"
     "                                     /\n"
     "                                    -----\n"
     "                                    i = S\n"
     ""},
    {"sum(sum(a[i,j], i = 1..n), j = 1..m)",
     "                               m   /  n          \\\n"
     "                             ----- |-----        |\n"
     "                              \\    | \\           |\n"
     "                               )   |  )   a[i, j]|\n"
     "                              /    | /           |\n"
     "                             ----- |-----        |\n"
     "                             j = 1 \\i = 1        /\n"
     ""},
    {"limit(f(x), x = 0, right)",
     "                                   lim    f(x)\n"
     "                                 x -> 0+\n"
     ""},
    {"limit(f(x), x = 0, left)",
     "                                   lim    f(x)\n"
     "                                 x -> 0-\n"
     ""},
    {"limit(f(x), x = 0, real)",
     "                                   lim      f(x)\n"
     "                               x -> 0,real\n"
     ""},
    {"limit(f(x), x = 0, abcdefghijklmnopqrstuvwxyz)",
     "                                  lim            f(x)\n"
     "                         x -> 0,abcdefghijklmno\n"
     ""},
    {"Limit(f(x), x = infinity)",
     "                                   lim       f(x)\n"
     "                              x -> infinity\n"
     ""},
    {"product(f(k), k = 1..n)",
     "                                    n\n"
     "                                 --------'\n"
     "                                '  |  |\n"
     "                                   |  |    f(k)\n"
     "                                   |  |\n"
     "                                   |  |\n"
     "                                  k = 1\n"
     ""},
    {"TABLE(symmetric, [(1, 2) = x])",
     "                        table(symmetric, [(1, 2) = x])\n"
     ""},
    {"TABLE([])",
     "                                   table([])\n"
     ""},
    {"TABLE([1 = 2.5], \"pprint0\")",
     "                               table([1 = 2.5])\n"
     ""},
    {"TABLE(symmetric, [(1, 2) = x], \"pprint12\")",
     "                        table(symmetric, [(1, 2) = x])\n"
     ""},
    {"TABLE([1 = a], \"label\")",
     "                            TABLE([1 = a], \"label\")\n"
     ""},
    {"TABLE([1])",
     "                                  TABLE([1])\n"
     ""},
    {"ARRAY([1..n], [(1) = a])",
     "                           ARRAY([1 .. n], [1 = a])\n"
     ""},
    {"RTABLE(id, MATRIX([[1, 2]]))",
     "                                   [1    2]\n"
     ""},
    {"RTABLE(id, float[8], Matrix, rectangular, Fortran_order, [], 2, 1..100, 1..100)",
     "                           [ 100 x 100 Matrix     ]\n"
     "                           [ Data Type: float[8]  ]\n"
     "                           [ Storage: rectangular ]\n"
     "                           [ Order: Fortran_order ]\n"
     ""},
    {"RTABLE(id, anything, Array, rectangular, C_order, [], 2, 0..9, 1..3)",
     "                           [ 0..9 x 1..3 2-D Array ]\n"
     "                           [ Data Type: anything   ]\n"
     "                           [ Storage: rectangular  ]\n"
     "                           [ Order: C_order        ]\n"
     ""},
    {"RTABLE(id, abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij, Vector[row], sparse, Fortran_order, [], 1, 1..500)",
     "  [ 500 Element Row Vector                                                 ]\n"
     "  [ Data Type: abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcde ... ]\n"
     "  [ Storage: sparse                                                        ]\n"
     "  [ Order: Fortran_order                                                   ]\n"
     ""},
    {"MATRIX([[1, 2], [3]])",
     "                             MATRIX([[1, 2], [3]])\n"
     ""},
    {"MATRIX([])",
     "                                      []\n"
     ""},
    {"MATRIX([[]])",
     "                                      []\n"
     ""},
    {"MATRIX([[0], [0]], [x, y])",
     "                                     0 e\n"
     "                                        x\n"
     ""},
    {"VECTOR([a, b, c], column)",
     "                           VECTOR([a, b, c], column)\n"
     ""},
    {"diff(f(x), x$(10^30))",
     "                diff(f(x), x $ 1000000000000000000000000000000)\n"
     ""},
    {"eval(f(x), {x = 1, y = 2})",
     "                          eval(f(x), {x = 1, y = 2})\n"
     ""},
    {"PIECEWISE([aaaa, x < 0], [b, x < 100000])",
     "                           { aaaa          x < 0\n"
     "                           {\n"
     "                           {  b          x < 100000\n"},
    {"PIECEWISE([a/(b+c), x < 0], [c, y < 0])",
     "                             {   a\n"
     "                             { -----        x < 0\n"
     "                             { b + c\n"
     "                             {\n"
     "                             {   c          y < 0\n"},
    {"MATRIX([[1], [22]])",
     "                                     [ 1]\n"
     "                                     [  ]\n"
     "                                     [22]\n"},
    {"MATRIX([[aaaaaaaaaa, bbbbbbbbbb, c], [d, e, ffffffffff]])",
     "                   [aaaaaaaaaa    bbbbbbbbbb        c     ]\n"
     "                   [                                      ]\n"
     "                   [    d             e         ffffffffff]\n"},
    {"MATRIX([[aaaaaaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbbbbbbbb, c], [d, e, ffffffffffffffffffffffff]])",
     "              [aaaaaaaaaaaaaaaaaaaa , bbbbbbbbbbbbbbbbbbbbbb , c]\n"
     "              [                                                 ]\n"
     "              [d ,          e ,         ffffffffffffffffffffffff]\n"},
    {"sum(a, i = 1/(n+1) .. m)",
     "                                      m\n"
     "                                    -----\n"
     "                                     \\\n"
     "                                      )     a\n"
     "                                     /\n"
     "                                    -----\n"
     "                                        1\n"
     "                                  i = -----\n"
     "                                      n + 1\n"},
    {"int(f, [x, y, z])",
     "                              /   /   /\n"
     "                             |   |   |\n"
     "                             |   |   |  f dx dy dz\n"
     "                             |   |   |\n"
     "                            /   /   /\n"},
    {"Diff(f(x), g(x))",
     "                               Diff(f(x), g(x))\n"},
    // An x$2 node keeps its own order when a plain x follows it.
    {"diff(f(x), x, x$2)",
     "                                     3\n"
     "                                    d\n"
     "                                  ------ f(x)\n"
     "                                    2\n"
     "                                  dx  dx\n"},
    // Orders whose total is beyond 64 bits keep the plain call.
    {"diff(f(x), x$(2^62), x$(2^62))",
     "         diff(f(x), x $ 4611686018427387904, x $ 4611686018427387904)\n"},
    {"diff(f(x), y, x$(2^63 - 1))",
     "                    diff(f(x), y, x $ 9223372036854775807)\n"},
    // A basis that is not a name, or a coefficient row that is not a list,
    // keeps the plain call.
    {"MATRIX([[1], [2]], [x, 3])",
     "                          MATRIX([[1], [2]], [x, 3])\n"},
    {"MATRIX([[1], 2], [x, y])",
     "                           MATRIX([[1], 2], [x, y])\n"},
    // A differentiation argument of no known form keeps the plain call.
    {"diff(f(x), x, 2)",
     "                               diff(f(x), x, 2)\n"},
    {"diff(f(x), x$(2^63 - 1), y)",
     "                    diff(f(x), x $ 9223372036854775807, y)\n"},
};

TEST(TypesetForms, CharacterRows) {
  for (const FormCase &c : kFormCases) {
    int code = -1;
    EXPECT_EQ(Typeset(Parsed(c.input), 79, &code), c.output) << c.input;
    EXPECT_EQ(code, 0) << c.input;
  }
}

// The laid-out box of an expression on the character device (valid until
// the record is deleted).
struct Laid {
  FmtInfo *fi = newFmtInfo(nullptr);
  Box *box = nullptr;
  explicit Laid(const char *text, bool editMode = false) {
    fi->editMode = editMode;
    XPPArgs args;
    DefaultXPPArgs(1, &args, nullptr);
    args.labelling = 0;
    EXPECT_EQ(FormatDAG(fi, Parsed(text), &args), 0) << text;
    if (fi->lineTable != nullptr) box = fi->lineTable->rootSlot->box;
  }
  ~Laid() {
    XPPCharDevice.releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
};

TEST(TypesetForms, PartialSignWhenTheExpressionHasOtherNames) {
  struct {
    const char *input;
    int32_t dKind;
  } cases[] = {
      {"diff(f(x), x)", BOX_TEXT},
      {"diff(x^2 + 1, x)", BOX_TEXT},
      {"diff(f(x, y), x)", GLYPH_D},
      {"diff(y, x)", GLYPH_D},
      {"diff(x, x)", BOX_TEXT},
      {"diff(f(x), x, y)", GLYPH_D},
  };
  for (const auto &c : cases) {
    Laid laid(c.input);
    ASSERT_NE(laid.box, nullptr) << c.input;
    Box *fraction = laid.box->children[0].box;
    ASSERT_EQ(fraction->kind, BOX_DIFF) << c.input;
    EXPECT_EQ(fraction->glyphs[1].box->kind, c.dKind) << c.input;
    // The numerator shows the same symbol box.
    EXPECT_EQ(fraction->children[0].box->children[0].box, fraction->glyphs[1].box) << c.input;
  }
}

TEST(TypesetForms, InertNamesDrawTheirSymbolsInert) {
  struct {
    const char *input;
    bool inert;
  } cases[] = {{"Int(f(x), x)", true}, {"int(f(x), x)", false}};
  for (const auto &c : cases) {
    Laid laid(c.input);
    ASSERT_NE(laid.box, nullptr);
    Box *sign = laid.box->children[0].box->glyphs[0].box;
    EXPECT_EQ(sign->kind, SHAPE_INTEGRAL);
    EXPECT_EQ((sign->style & kStyleInert) != 0, c.inert) << c.input;
    EXPECT_EQ((laid.box->glyphs[0].box->style & kStyleInert) != 0, c.inert) << c.input;  // the "d"
  }
  Laid sum("Sum(a[i], i = 1 .. n)");
  EXPECT_NE(sum.box->children[0].box->glyphs[0].box->style & kStyleInert, 0);
  Laid diff("Diff(f(x), x)");
  EXPECT_NE(diff.box->children[0].box->glyphs[1].box->style & kStyleInert, 0);
  EXPECT_NE(diff.box->children[0].box->glyphs[0].box->style & kStyleInert, 0);  // the bar
  Laid eval("Eval(f(x), x = 0)");
  EXPECT_NE(eval.box->glyphs[0].box->style & kStyleInert, 0);
  Laid plainEval("eval(f(x), x = 0)");
  EXPECT_EQ(plainEval.box->glyphs[0].box->style & kStyleInert, 0);
  Laid limit("Limit(f(x), x = 0)");
  EXPECT_NE(limit.box->children[0].box->glyphs[0].box->style & kStyleInert, 0);
}

TEST(TypesetForms, IntegerColumnsOfAMatrix) {
  Laid laid("MATRIX([[1, x, 3], [-2, 5, 4]])");
  ASSERT_NE(laid.box, nullptr);
  Box *matrix = laid.box;
  ASSERT_EQ(matrix->kind, BOX_MATRIX);
  uint8_t *flags = NumericColumnFlags(matrix);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 1);
  xppFree(flags);
}

// Five summary lines (with a shape) stay inside their brackets.
TEST(TypesetForms, RtableSummaryWithAShapeKeepsItsLinesInTheBrackets) {
  EXPECT_EQ(Typeset(Parsed("RTABLE(id, anything, Matrix, rectangular, Fortran_order, [symmetric], 2, 1..100, "
                           "1..100)")),
            "                           [ 100 x 100 Matrix     ]\n"
            "                           [ Data Type: anything  ]\n"
            "                           [ Storage: rectangular ]\n"
            "                           [ Shape: symmetric     ]\n"
            "                           [ Order: Fortran_order ]\n");
}

// A table too wide for the radical limit puts each row on its own line, the
// comma one small gap after the value.
TEST(TypesetForms, WidePiecewiseWritesOneRowPerLine) {
  EXPECT_EQ(Typeset(Parsed("PIECEWISE([aaaaaaaaaaaaaaaaaaaa, x < 0], [bbbbbbbbbbbbbbbbbbbb, x >= 0])"), 40),
            "  { aaaaaaaaaaaaaaaaaaaa , x < 0\n"
            "\n"
            "        bbbbbbbbbbbbbbbbbbbb , 0 <= x\n");
}

// A matrix too wide for its grid: at width 45 its comma rows fit and are
// stacked in one pair of brackets, each justified to the widest; at width
// 40 they do not, and each row gets its own brackets and line.
TEST(TypesetForms, WideMatrixFallsBackToCommaRows) {
  DAG m = Parsed("MATRIX([[aaaaaaaaaa, bbbbbbbbbb, c], [d, e, ffffffffff]])");
  EXPECT_EQ(Typeset(m, 45),
            "        [aaaaaaaaaa , bbbbbbbbbb , c]\n"
            "        [                           ]\n"
            "        [d ,      e ,     ffffffffff]\n");
  EXPECT_EQ(Typeset(m, 40),
            "        [aaaaaaaaaa , bbbbbbbbbb , c]\n"
            "\n"
            "        [d , e , ffffffffff]\n");
}

// Calls that do not fit their form keep the plain call layout; the array
// form takes an index function that is a name.
TEST(TypesetForms, TableArrayAndRtableFallBacks) {
  std::string dims64 = "1..2";
  for (int i = 1; i < 64; i++) dims64 += ", 1..2";
  const std::string cases[][2] = {
      {"TABLE()", "TABLE()"},
      {"TABLE(a, b, [1 = x])", "TABLE(a, b, [1 = x])"},
      {"TABLE(f(x), [1 = x])", "TABLE(f(x), [1 = x])"},
      {"ARRAY(symmetric, [1..2], [(1) = a, (2) = b])", "array(symmetric, 1 .. 2, ["},
      {"ARRAY(f(x), [1..2], [(1) = a])", "ARRAY(f(x), [1 .. 2], [1 = a])"},
      {"RTABLE(id, anything, Matrix, rectangular, C_order, [], 64, " + dims64 + ")", "RTABLE(id, anything,"},
      {"RTABLE(id, anything, Matrix, rectangular, C_order, [], 2, 1..2, x)", "RTABLE(id, anything,"},
      {"RTABLE(id, anything, Matrix, rectangular, C_order, symmetric, 2, 1..2, 1..2)", "RTABLE(id, anything,"},
      {"RTABLE(id, anything, Matrix, rectangular, C_order, [], 2, 1..2)", "RTABLE(id, anything,"},
  };
  for (const auto &c : cases) {
    std::string out = Typeset(Parsed(c[0].c_str()), 79);
    size_t start = out.find_first_not_of(' ');
    ASSERT_NE(start, std::string::npos) << c[0];
    EXPECT_EQ(out.compare(start, c[1].size(), c[1]), 0) << c[0] << "\n" << out;
  }
}

// In edit mode every row of a piecewise records its place in the call and
// the places of its value and condition in the row.
TEST(TypesetForms, PiecewiseRowsRecordTheirOperandPaths) {
  FmtInfo *fi = newFmtInfo(nullptr);
  fi->editMode = 1;
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  ASSERT_EQ(FormatDAG(fi, Parsed("PIECEWISE([a, x < 0], [b, x = 0 .. 1])"), &args), 0);
  Box *box = fi->lineTable->rootSlot->box;
  ASSERT_EQ(box->kind, BOX_PIECEWISE);
  for (int j = 0; j < 2; j++) {
    BoxSlot *row = &box->children[j];
    ASSERT_EQ(SlotPathLength(row), 2);
    EXPECT_EQ(SlotPathEntry(row, 0), 2);
    EXPECT_EQ(SlotPathEntry(row, 1), j + 1);
    BoxSlot *value = &row->box->children[0], *condition = &row->box->children[1];
    EXPECT_EQ(SlotPathEntry(value, 0), 1);
    EXPECT_EQ(SlotPathEntry(value, 1), 1);
    EXPECT_EQ(SlotPathEntry(condition, 0), 1);
    EXPECT_EQ(SlotPathEntry(condition, 1), 2);
  }
  XPPCharDevice.releaseGlyphCache(fi);
  deleteFmtInfo(fi);
}

// A limit as wide as the radical limit still fits below the sign; one
// column more and the call keeps its plain form.
TEST(TypesetForms, BigOperatorLimitsUpToTheRadicalLimit) {
  const struct {
    int letters;
    bool plain;
  } cases[] = {{25, false}, {26, true}};
  // At page width 40 the radical limit is 29 columns: "i = " and 25 letters.
  for (const auto &c : cases) {
    std::string input = "sum(a, i = " + std::string(size_t(c.letters), 'b') + ")";
    std::string out = Typeset(Parsed(input.c_str()), 40);
    EXPECT_EQ(out.find("sum(") != std::string::npos, c.plain) << c.letters << "\n" << out;
  }
}

std::string PathText(const BoxSlot &slot) {
  std::string text;
  for (int64_t i = 0; i < SlotPathLength(&slot); i++) text += (i > 0 ? " " : "") + std::to_string(SlotPathEntry(&slot, i));
  return text;
}

// The part below a sigma: an index equation is the operand of the whole
// operator group, a lone index name only of the slot that shows it.
TEST(TypesetForms, PathsOfThePartBelowTheSign) {
  const struct {
    const char *input, *group, *below;
  } cases[] = {
      {"sum(a[i], i)", "", "2 2"},
      {"sum(a[i], i = 1 .. n)", "2 2", ""},
      {"product(a[i], i = S)", "2 2", ""},
  };
  for (const auto &c : cases) {
    Laid laid(c.input, true);
    ASSERT_NE(laid.box, nullptr) << c.input;
    BoxSlot &group = laid.box->children[0];
    EXPECT_EQ(PathText(group), c.group) << c.input;
    EXPECT_EQ(PathText(group.box->children[0]), c.below) << c.input;
  }
}

// Every operand path recorded in edit mode, joined with the paths above it,
// names an operand of the laid-out expression; a text leaf's path leads to
// the DAG it shows.
struct PathWalk {
  DAG root;
  std::vector<int64_t> prefix;
  std::string faults;
  void Slot(const BoxSlot &slot) {
    if (slot.box == nullptr) return;
    size_t mark = prefix.size();
    for (int64_t i = 0; i < SlotPathLength(&slot); i++) prefix.push_back(SlotPathEntry(&slot, i));
    if (SlotPathLength(&slot) > 0) Check(slot.box);
    Walk(slot.box);
    prefix.resize(mark);
  }
  void Check(const Box *box) {
    DAG x = root;
    std::string text;
    for (int64_t e : prefix) {
      text += " " + std::to_string(e);
      if (x == nullptr || IsImmediate(x) || e < 1 || Word(e) >= DagLength(x)) {
        faults += "path" + text + " leaves the expression\n";
        return;
      }
      x = DagOp(x, Word(e));
    }
    if (isTextLeafKind(box->kind) && box->dag != nullptr && box->dag != x) faults += "path" + text + " does not lead to its box's DAG\n";
  }
  void Walk(const Box *box) {
    if (!isCompositeKind(box->kind)) return;
    for (int32_t i = 0; i < box->childCount; i++) Slot(box->children[i]);
  }
};

std::string PathFaults(const char *text) {
  FmtInfo *fi = newFmtInfo(nullptr);
  fi->editMode = 1;
  XPPArgs args;
  DefaultXPPArgs(1, &args, nullptr);
  args.labelling = 0;
  DAG dag = Parsed(text);
  std::string faults;
  if (FormatDAG(fi, dag, &args) != 0 || fi->lineTable == nullptr) {
    faults = "no layout\n";
  } else {
    PathWalk walk{dag, {}, {}};
    walk.Slot(*fi->lineTable->rootSlot);
    faults = walk.faults;
  }
  XPPCharDevice.releaseGlyphCache(fi);
  deleteFmtInfo(fi);
  return faults;
}

TEST(TypesetForms, EditModePathsLeadToTheirOperands) {
  const char *cases[] = {
      "int(f(x), x)", "int(f(x), x = a .. b)", "sum(a[i], i = 1 .. n)", "sum(a[i], i)",
      "product(a[i], i = S)", "limit(f(x), x = 0, right)", "diff(f(x), x)", "diff(f(x, y), x, [y, z], x$3, y$n)",
      "diff(diff(f(x, y), x), y)", "eval(f(x), x = 1)", "eval(f(x), [x = 1])",
      "PIECEWISE([a, x < 0], [b, x = CLOSED(0) .. OPEN(1)], [c, x = 1 .. CLOSED(2)])",
      "MATRIX([[1, a], [b, 2]])", "MATRIX([[-2], [1], [a + b], [-c]], [x, y, z, w])",
      "MATRIX([[1], [2]], [x, y], 1)", "VECTOR([a, b])", "TABLE([1 = a, 2 = b])", "TABLE(symmetric, [(1, 2) = x])",
      "ARRAY([1 .. 2], [(1) = a, (2) = b])", "ARRAY(symmetric, [1 .. 2], [(1) = a])", "RTABLE(id, MATRIX([[1, 2]]))",
  };
  for (const char *c : cases) EXPECT_EQ(PathFaults(c), "") << c;
}

}  // namespace
