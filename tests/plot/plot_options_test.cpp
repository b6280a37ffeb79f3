// The plot and object options: every form each accepts with the code or
// record it stores, every refusal with its message, fonts and their table,
// and the tick and contour specifications.
#include "plot_records_support.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>

using plot_test::Operands;
using plot_test::Parse;
using plot_test::PlotRecordTest;
using plot_test::Raised;

namespace {

class PlotOptionsTest : public PlotRecordTest {
 protected:
  const PlotOptions &O() const { return plot->options; }
  const ObjectOptions &D() const { return plot->options.defaults; }
  const PlotFont &Font(int64_t number) const { return *plot->fonts[number - 1]; }
  std::string FontText(int64_t number) const {
    if (number < 1 || number > plot->fontCount) return "<none>";
    const PlotFont &f = Font(number);
    return std::string(f.family) + "/" + f.style + "/" + std::to_string(f.size);
  }
  static std::string TicksText(const TickSpec *t) {
    if (t == nullptr) return "default";
    std::string s = std::to_string(t->kind) + ":" + std::to_string(t->count);
    for (int64_t i = 0; t->kind != kTicksCount && i < t->count; i++) {
      char buffer[64];
      snprintf(buffer, sizeof buffer, " %g", t->values[i]);
      s += buffer;
      if (t->kind == kTicksLabelled) s += std::string("=[") + t->labels[i] + "]";
    }
    return s;
  }
};

TEST_F(PlotOptionsTest, RefusalsRaiseTheirMessages) {
  struct Case {
    int64_t dimension;
    const char *operand;
    const char *message;
  };
  const Case cases[] = {
      {2, "NAME(1)", "NAME must be a string"},
      {2, "NAME(a, b)", "NAME must be a string"},
      {2, "NAME()", "NAME must be a string"},
      {2, "GRIDSTYLE(default)", "invalid GRIDSTYLE argument default"},
      {2, "GRIDSTYLE(\"TRIANGULAR\")", "GRIDSTYLE argument must be a NAME"},
      {2, "GRIDSTYLE(TRIANGULAR, RECTANGULAR)", "GRIDSTYLE argument must be a NAME"},
      {2, "STYLE(HIDDEN)", "invalid STYLE for 2D plotting "},
      {2, "STYLE(DEFAULT)", "invalid STYLE for 2D plotting "},
      {2, "STYLE(PATCHCONTOUR)", "invalid STYLE for 2D plotting "},
      {2, "STYLE(CONTOUR)", "invalid STYLE for 2D plotting "},
      {3, "STYLE(line)", "invalid STYLE argument line"},
      {3, "STYLE(1)", "STYLE argument must be a NAME"},
      {3, "STYLE()", "STYLE argument must be a NAME"},
      {2, "LINESTYLE(-1)", "LINESTYLE argument must be an integer"},
      {2, "LINESTYLE(1.0)", "LINESTYLE argument must be an integer"},
      {2, "LINESTYLE(1, 2)", "LINESTYLE argument must be an integer"},
      {2, "SYMBOL()", "name expected for SYMBOL"},
      {2, "SYMBOL(1)", "name expected for SYMBOL"},
      {2, "SYMBOL(\"BOX\")", "name expected for SYMBOL"},
      {2, "SYMBOL(STAR)", "invalid SYMBOL STAR"},
      {2, "SYMBOL(box)", "invalid SYMBOL box"},
      {2, "SYMBOL(BOX, 1, 2)", "name and size expected for SYMBOL"},
      {2, "SYMBOL(CIRCLE, 0)", "posint expected for SYMBOL size"},
      {2, "SYMBOL(CIRCLE, -2)", "posint expected for SYMBOL size"},
      {2, "SYMBOL(CIRCLE, 2.0)", "posint expected for SYMBOL size"},
      {2, "SYMBOL(CIRCLE, default)", "posint expected for SYMBOL size"},
      {2, "THICKNESS(1/2)", "THICKNESS argument must be non-negative numeric"},
      {2, "THICKNESS(-1)", "THICKNESS argument must be non-negative numeric"},
      {2, "THICKNESS(-0.5)", "THICKNESS argument must be non-negative numeric"},
      {2, "THICKNESS(a)", "THICKNESS argument must be non-negative numeric"},
      {2, "THICKNESS(1, 2)", "THICKNESS argument must be non-negative numeric"},
      // A float whose rounded value does not fit the word.
      {2, "THICKNESS(Float(infinity))", "THICKNESS argument must be non-negative numeric"},
      {2, "THICKNESS(1e300)", "THICKNESS argument must be non-negative numeric"},
      {2, "THICKNESS(Float(undefined))", "THICKNESS argument must be non-negative numeric"},
      {2, "FONT()", "invalid FONT specification"},
      {2, "FONT(1)", "invalid FONT specification"},
      {2, "FONT(TIMES, BOLD, 10, 2)", "invalid FONT specification"},
      {2, "FONT(TIMES, WIDE)", "invalid FONT specification"},
      {2, "FONT(TIMES, -1)", "invalid FONT specification"},
      {2, "FONT(TIMES, 1.5)", "invalid FONT specification"},
      {2, "CONTOURS(5)", "CONTOURS invalid in 2D plotting"},
      {2, "CONTOURS()", "CONTOURS invalid in 2D plotting"},
      {3, "CONTOURS()", "CONTOURS take exactly one parameter"},
      {3, "CONTOURS(1, 2)", "CONTOURS take exactly one parameter"},
      {3, "CONTOURS(-1)", "invalid CONTOURS parameter"},
      {3, "CONTOURS(foo)", "invalid CONTOURS parameter"},
      {3, "CONTOURS({1, 2})", "invalid CONTOURS parameter"},
      {3, "CONTOURS([1, a])", "invalid CONTOURS parameter"},
      {3, "CONTOURS([1, 2 = b])", "invalid CONTOURS parameter"},
      {3, "CONTOURS([1 = a, 2])", "invalid CONTOURS parameter"},
      {3, "CONTOURS([a = b])", "invalid CONTOURS parameter"},
      {3, "CONTOURS([1 = [b]])", "invalid CONTOURS parameter"},
      {3, "CONTOURS([a])", "invalid CONTOURS parameter"},
      {2, "LEGEND()", "symbol expected for LEGEND option"},
      {2, "LEGEND(1)", "symbol expected for LEGEND option"},
      {2, "LEGEND(a, b)", "symbol expected for LEGEND option"},
      {2, "TRANSPARENCY()", "TRANSPARENCY plot option takes exactly one parameter"},
      {2, "TRANSPARENCY(1, 2)", "TRANSPARENCY plot option takes exactly one parameter"},
      {2, "TRANSPARENCY(a)", "numeric value expected for TRANSPARENCY plot option"},
      {2, "_GLOSSINESS()", "_GLOSSINESS plot option takes exactly one parameter"},
      {2, "_GLOSSINESS(x)", "numeric value expected for _GLOSSINESS plot option"},
      {2, "TITLE()", "TITLE must be a name or string"},
      {2, "TITLE(1)", "TITLE must be a name or string"},
      {2, "TITLE([a])", "TITLE must be a name or string"},
      {2, "TITLE(\"a\", 3)", "invalid option on TITLE"},
      {2, "TITLE(\"a\", font(TIMES))", "invalid option on TITLE"},
      {2, "TITLE(\"a\", FONT(1))", "invalid FONT specification"},
      {2, "_CAPTION(1)", "CAPTION must be a name or string"},
      {2, "_CAPTION()", "CAPTION must be a name or string"},
      {2, "_CAPTION(\"a\", b)", "invalid option on CAPTION"},
      {2, "ORIENTATION(1, a)", "ORIENTATION values must be numeric"},
      {2, "PROJECTION(1, 2, 3)", "PROJECTION invalid in 2D plotting"},
      {2, "PROJECTION(1, 2)", "PROJECTION invalid in 2D plotting"},
      {3, "PROJECTION(1, 2, a)", "PROJECTION argument must be three numbers"},
      {2, "SCALING(c)", "invalid SCALING argument c"},
      {2, "SCALING(1)", "SCALING argument must be a NAME"},
      {2, "SCALING()", "SCALING argument must be a NAME"},
      {2, "AXESSTYLE(BOXES)", "invalid AXESSTYLE argument BOXES"},
      {2, "AXESSTYLE()", "AXESSTYLE argument must be a NAME"},
      {2, "VIEW(0 .. 1)", "VIEW must contain numeric ranges"},
      {2, "VIEW()", "VIEW must contain numeric ranges"},
      {2, "VIEW(0 .. 1, a .. 2)", "VIEW must contain numeric ranges"},
      {2, "VIEW(0 .. 1, 1)", "VIEW must contain numeric ranges"},
      {2, "VIEW(0 .. 1, default)", "VIEW must contain numeric ranges"},
      {3, "VIEW(0 .. 1, 0 .. 1)", "VIEW must be three numeric ranges"},
      {3, "VIEW(0 .. 1, 0 .. 1, 0 .. infinity)", "VIEW must contain numeric ranges"},
      {2, "AXESLABELS(x)", "AXESLABELS must contain two NAMEs or STRINGs"},
      {2, "AXESLABELS(x, 1)", "AXESLABELS must contain two NAMEs or STRINGs"},
      {3, "AXESLABELS(x, y)", "AXESLABELS must contain three NAMEs or STRINGs"},
      {3, "AXESLABELS(x, y, 3)", "AXESLABELS must contain three NAMEs or STRINGs"},
      {2, "AXESLABELS(x, y, 3)", "invalid font or orientation option on AXESLABELS"},
      {2, "AXESLABELS(x, y, \"TIMES\")", "invalid font or orientation option on AXESLABELS"},
      {2, "AXESLABELS(x, y, FONT(1))", "invalid FONT specification"},
      {2, "AXESTICKS(-1)", "invalid AXESTICKS parameter"},
      {2, "AXESTICKS([1, 2, 3])", "invalid AXESTICKS parameter"},
      {2, "AXESTICKS(foo)", "invalid AXESTICKS parameter"},
      {2, "AXESTICKS(_PITICKS)", "invalid AXESTICKS parameter"},
      {2, "AXESTICKS()", "AXESTICKS has wrong number of definitions"},
      {2, "AXESTICKS(1, 2, 3, 4)", "AXESTICKS has wrong number of definitions"},
      {3, "AXESTICKS(1, 2)", "AXESTICKS has wrong number of definitions"},
      {2, "AXESTICKS(1, 2, 3)", "invalid option on AXESTICKS"},
      {3, "AXESTICKS(1, 2, 3, font(TIMES))", "invalid option on AXESTICKS"},
      {2, "AXESTICKS(1, [a])", "invalid AXESTICKS parameter"},
      {2, "AXESTICKS(1, -3)", "invalid AXESTICKS parameter"},
      {2, "AMBIENTLIGHT(1, 1, 1)", "AMBIENTLIGHT invalid in 2D plotting"},
      {2, "AMBIENTLIGHT(a)", "AMBIENTLIGHT invalid in 2D plotting"},
      {3, "AMBIENTLIGHT(1, 1)", "AMBIENTLIGHT argument must be three numbers"},
      {3, "AMBIENTLIGHT(1, 1, a)", "AMBIENTLIGHT argument must be three numbers"},
      {3, "AMBIENTLIGHT(1, 1, 1, 1)", "AMBIENTLIGHT argument must be three numbers"},
      {2, "LIGHT(1, 2, 3, 4, 5)", "LIGHT invalid in 2D plotting"},
      {3, "LIGHT(1, 2, 3, 4)", "LIGHT argument must be five numbers"},
      {3, "LIGHT(1, 2, 3, 4, a)", "LIGHT argument must be five numbers"},
      {2, "LIGHTMODEL(NONE)", "LIGHTMODEL invalid in 2D plotting"},
      {3, "LIGHTMODEL(1)", "LIGHTMODEL argument must a name"},
      {3, "LIGHTMODEL(NONE, USER)", "LIGHTMODEL argument must a name"},
      {3, "LIGHTMODEL(LIGHT_5)", "unknown LIGHTMODEL"},
      {3, "LIGHTMODEL(light_1)", "unknown LIGHTMODEL"},
      {2, "FRAMESCALING(1)", "FRAMESCALING takes a location and a NAME"},
      {2, "FRAMESCALING(UNIFORM, 2)", "FRAMESCALING takes a location and a NAME"},
      {2, "FRAMESCALING(uniform)", "invalid FRAMESCALING argument uniform"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operand);
    EXPECT_EQ(Error(c.dimension, c.operand), c.message);
  }
}

TEST_F(PlotOptionsTest, OptionWordsStoreTheirCodes) {
  struct Case {
    int64_t dimension;
    const char *operand;
    std::function<int64_t(const PlotRecord *)> field;
    int64_t code;
  };
  auto gridStyle = [](const PlotRecord *p) { return int64_t(p->options.defaults.gridStyle); };
  auto style = [](const PlotRecord *p) { return int64_t(p->options.defaults.style); };
  auto scaling = [](const PlotRecord *p) { return int64_t(p->options.scaling); };
  auto axes = [](const PlotRecord *p) { return int64_t(p->options.axesStyle); };
  auto model = [](const PlotRecord *p) { return int64_t(p->options.lightModel); };
  auto frames = [](const PlotRecord *p) { return int64_t(p->frameScaling); };
  auto lineStyle = [](const PlotRecord *p) { return p->options.defaults.lineStyle; };
  const Case cases[] = {
      {2, "GRIDSTYLE(TRIANGULAR)", gridStyle, 1},
      {2, "GRIDSTYLE(RECTANGULAR)", gridStyle, 2},
      {2, "GRIDSTYLE(DEFAULT)", gridStyle, 0},
      {3, "STYLE(HIDDEN)", style, 1},
      {3, "STYLE(PATCH)", style, 2},
      {3, "STYLE(PATCHNOGRID)", style, 3},
      {3, "STYLE(PATCHCONTOUR)", style, 4},
      {3, "STYLE(POINT)", style, 5},
      {3, "STYLE(LINE)", style, 6},
      {3, "STYLE(WIREFRAME)", style, 6},
      {3, "STYLE(_POINTLINE)", style, 6},
      {3, "STYLE(CONTOUR)", style, 7},
      {3, "STYLE(DEFAULT)", style, 0},
      {2, "STYLE(PATCHNOGRID)", style, 3},
      {2, "STYLE(POINT)", style, 5},
      {2, "STYLE(WIREFRAME)", style, 6},
      {2, "SCALING(CONSTRAINED)", scaling, 1},
      {2, "SCALING(UNCONSTRAINED)", scaling, 2},
      {2, "SCALING(DEFAULT)", scaling, 0},
      {2, "AXESSTYLE(BOX)", axes, 2},
      {2, "AXESSTYLE(BOXED)", axes, 2},
      {2, "AXESSTYLE(FRAME)", axes, 3},
      {3, "AXESSTYLE(NORMAL)", axes, 4},
      {2, "AXESSTYLE(NONE)", axes, 1},
      {2, "AXESSTYLE(DEFAULT)", axes, 0},
      {3, "LIGHTMODEL(NONE)", model, 1},
      {3, "LIGHTMODEL(USER)", model, 2},
      {3, "LIGHTMODEL(LIGHT_1)", model, 3},
      {3, "LIGHTMODEL(LIGHT_2)", model, 4},
      {3, "LIGHTMODEL(LIGHT_3)", model, 5},
      {3, "LIGHTMODEL(LIGHT_4)", model, 6},
      {2, "FRAMESCALING(UNIFORM)", frames, 1},
      {2, "FRAMESCALING(NONUNIFORM)", frames, 2},
      {2, "FRAMESCALING(NONUNIFORM), FRAMESCALING(DEFAULT)", frames, 0},
      {2, "LINESTYLE(0)", lineStyle, 0},
      {2, "LINESTYLE(4)", lineStyle, 4},
      // The last one given wins.
      {3, "STYLE(LINE), STYLE(POINT)", style, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operand);
    ASSERT_EQ(Error(c.dimension, c.operand), "");
    EXPECT_EQ(c.field(plot), c.code);
  }
}

TEST_F(PlotOptionsTest, SymbolsStoreTheirCodeAndSize) {
  struct Case {
    const char *operand;
    int32_t symbol;
    int64_t size;
  };
  const Case cases[] = {
      {"SYMBOL(BOX)", kSymbolBox, 10},           {"SYMBOL(_SOLIDBOX, 3)", kSymbolBox, 3},
      {"SYMBOL(DIAMOND)", kSymbolDiamond, 10},   {"SYMBOL(_SOLIDDIAMOND, 7)", kSymbolDiamond, 7},
      {"SYMBOL(CROSS)", kSymbolCross, 10},       {"SYMBOL(CIRCLE, DEFAULT)", kSymbolCircle, 10},
      {"SYMBOL(_SPHERE)", kSymbolCircle, 10},    {"SYMBOL(_SOLIDCIRCLE)", kSymbolCircle, 10},
      {"SYMBOL(_SOLIDSPHERE, 1)", kSymbolCircle, 1}, {"SYMBOL(POINT, 20)", kSymbolPoint, 20},
      {"SYMBOL(DEFAULT)", kSymbolDefault, 10},   {"SYMBOL(_DIAGONALCROSS)", kSymbolDefault, 10},
      {"SYMBOL(_ASTERISK)", kSymbolDefault, 10}, {"SYMBOL(BOX, 4), SYMBOL(CROSS)", kSymbolCross, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operand);
    ASSERT_EQ(Error(2, c.operand), "");
    EXPECT_EQ(D().symbol, c.symbol);
    EXPECT_EQ(D().symbolSize, c.size);
  }
  // The code is stored before the size is refused.
  EXPECT_EQ(Error(2, "SYMBOL(CIRCLE, 0)"), "posint expected for SYMBOL size");
  EXPECT_EQ(D().symbol, kSymbolCircle);
  EXPECT_EQ(D().symbolSize, 10);
}

TEST_F(PlotOptionsTest, NumericObjectOptionsAreRoundedAndClamped) {
  struct Case {
    const char *operand;
    int64_t thickness;
  };
  const Case thickness[] = {
      {"THICKNESS(2.5)", 3}, {"THICKNESS(2.49)", 2}, {"THICKNESS(4)", 4},
      {"THICKNESS(0)", 0},   {"THICKNESS(0.)", 0},   {"THICKNESS(HFloat(1.5))", 2},
  };
  for (const Case &c : thickness) {
    SCOPED_TRACE(c.operand);
    ASSERT_EQ(Error(2, c.operand), "");
    EXPECT_EQ(D().thickness, c.thickness);
  }
  struct Transparency {
    const char *operand;
    float value;
  };
  const Transparency transparency[] = {
      {"TRANSPARENCY(2)", 1.0f},      {"TRANSPARENCY(-1)", 0.0f},
      {"TRANSPARENCY(0.25)", 0.25f},  {"TRANSPARENCY(1/3)", float(1.0 / 3)},
      {"TRANSPARENCY(0)", 0.0f},      {"_GLOSSINESS(0.5)", -1.0f},
  };
  for (const Transparency &c : transparency) {
    SCOPED_TRACE(c.operand);
    ASSERT_EQ(Error(2, c.operand), "");
    EXPECT_EQ(D().transparency, c.value);
  }
}

TEST_F(PlotOptionsTest, NamesAndLegendsAreCopied) {
  Options(2, "NAME(\"first curve\"), LEGEND(`a b`)");
  EXPECT_STREQ(D().name, "first curve");
  EXPECT_STREQ(D().legend, "a b");
  EXPECT_EQ(O().legendFlag, 1);
  // The hidden legend text asks for no legend.
  Options(2, "LEGEND(__never_display_this_legend_entry), NAME(x)");
  EXPECT_STREQ(D().legend, kHiddenLegendText);
  EXPECT_EQ(O().legendFlag, 0);
  EXPECT_STREQ(D().name, "x");
  // The flag is the plot's, wherever the legend is read.
  plot = NewPlotRecord(2, area);
  ObjectOptions own{};
  gPlotConversion.objectOptions = &own;
  DAG operands = Operands("LEGEND(\"b\")");
  Route(plot, operands);
  EXPECT_STREQ(own.legend, "b");
  EXPECT_EQ(D().legend, nullptr);
  EXPECT_EQ(O().legendFlag, 1);
  gPlotConversion.objectOptions = &plot->options.defaults;
}

TEST_F(PlotOptionsTest, FontSpecificationsGiveFamilyStyleAndSize) {
  struct Case {
    const char *operand;
    const char *font;
  };
  const Case cases[] = {
      {"FONT(HELVETICA, BOLD, 10)", "helvetica/bold/10"},
      {"FONT(helvetica, bold, 10)", "helvetica/bold/10"},
      {"FONT(ARIAL)", "courier//12"},
      {"FONT(COURIER, 0)", "courier//0"},
      {"FONT(\"Times New Roman\")", "times/roman/12"},
      {"FONT(`TIMES NEW ROMAN`, ITALIC)", "times/italic/12"},
      {"FONT(TIMES)", "times//12"},
      {"FONT(\"Times\", 9, Roman)", "times/roman/9"},
      {"FONT(Serif, BoldItalic)", "times/bolditalic/12"},
      {"FONT(SansSerif, DEFAULT, 8)", "helvetica//8"},
      {"FONT(SYMBOL, OBLIQUE)", "symbol/oblique/12"},
      {"FONT(helvetica, BOLDOBLIQUE, DEFAULT)", "helvetica/boldoblique/12"},
      {"FONT(TIMES, BOLD, ITALIC)", "times/italic/12"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operand);
    ASSERT_EQ(Error(2, c.operand), "");
    EXPECT_EQ(D().font, 1);
    EXPECT_EQ(FontText(1), c.font);
  }
}

TEST_F(PlotOptionsTest, OneSpecificationIsOneFontAsTheTableGrows) {
  // The same text twice is one shared sequence, so one font.
  Options(2, "FONT(TIMES, 10), TITLE(a, FONT(TIMES, 10)), AXESTICKS(1, 2, FONT(TIMES, 10))");
  EXPECT_EQ(plot->fontCount, 1);
  EXPECT_EQ(O().titleFont, 1);
  EXPECT_EQ(O().ticksFont, 1);
  // Fonts past the first capacities keep their numbers and entries.
  std::string operands;
  for (int i = 1; i <= 20; i++) operands += (i > 1 ? ", " : "") + ("FONT(HELVETICA, " + std::to_string(i) + ")");
  operands += ", AXESLABELS(x, y, FONT(HELVETICA, 1))";
  Options(2, operands);
  ASSERT_EQ(plot->fontCount, 20);
  EXPECT_EQ(D().font, 20);
  EXPECT_EQ(O().axesLabelsFont, 1);
  for (int i = 1; i <= 20; i++) EXPECT_EQ(FontText(i), "helvetica//" + std::to_string(i));
}

TEST_F(PlotOptionsTest, TitlesAndCaptionsAreTextsOrExpressions) {
  Options(2, "TITLE(\"a plot\")");
  EXPECT_STREQ(O().title, "a plot");
  EXPECT_EQ(O().titleExpression, nullptr);
  EXPECT_EQ(O().titleFont, 0);
  Options(2, "TITLE(abc, FONT(COURIER, 14), 7, junk)");
  EXPECT_STREQ(O().title, "abc");
  EXPECT_EQ(FontText(O().titleFont), "courier//14");

  plot = NewPlotRecord(2, area);
  DAG operands = Operands("TITLE(\"text\"), TITLE(typeset(x^2)), _CAPTION(\"c\"), _CAPTION(f(y), FONT(SYMBOL))");
  Route(plot, operands);
  EXPECT_EQ(O().titleExpression, DagOp(DagOp(PlotArg(operands, 2), 2), 1));
  EXPECT_STREQ(O().title, "");
  EXPECT_EQ(O().captionExpression, DagOp(DagOp(PlotArg(operands, 4), 2), 1));
  EXPECT_EQ(O().captionText, nullptr);
  EXPECT_EQ(FontText(O().captionFont), "symbol//12");
  // A text clears the expression.
  operands = Operands("TITLE(\"again\"), _CAPTION(c2)");
  Route(plot, operands);
  EXPECT_EQ(O().titleExpression, nullptr);
  EXPECT_STREQ(O().title, "again");
  EXPECT_EQ(O().captionExpression, nullptr);
  EXPECT_STREQ(O().captionText, "c2");
}

TEST_F(PlotOptionsTest, OrientationAndProjection) {
  struct Case {
    const char *operand;
    double theta, phi, projection;
    int32_t kind;
  };
  const Case cases[] = {
      {"ORIENTATION(30)", 30, 0, 0, 0},
      {"ORIENTATION(30, 60, 1, 0.5)", 30, 60, 0.5, 0},
      {"ORIENTATION()", 0, 0, 0, 0},
      {"ORIENTATION(1/4, -2)", 0.25, -2, 0, 0},
      {"PROJECTION(10, 20, 1.0005)", 20, 10, 1.0005, 1},
      {"PROJECTION(10, 20, 0.9995)", 20, 10, 0.9995, 1},
      {"PROJECTION(10, 20, 0.998)", 20, 10, 0.998, 2},
      {"PROJECTION(10, 20, 0.5)", 20, 10, 0.5, 2},
      {"PROJECTION(1, 2)", 45, 45, 1, 0},
      {"PROJECTION(1, 2, 3, 4)", 45, 45, 1, 0},
      // The kind is set once.
      {"PROJECTION(0, 0, 0.5), PROJECTION(0, 0, 1)", 0, 0, 1, 2},
      {"ORIENTATION(5, 6, 7), PROJECTION(1, 2)", 5, 6, 7, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operand);
    ASSERT_EQ(Error(3, c.operand), "");
    EXPECT_DOUBLE_EQ(O().orientation->theta, c.theta);
    EXPECT_DOUBLE_EQ(O().orientation->phi, c.phi);
    EXPECT_DOUBLE_EQ(O().orientation->projection, c.projection);
    EXPECT_EQ(O().projectionKind, c.kind);
  }
  // A refused value leaves the cleared block and what was read before it.
  EXPECT_EQ(Error(3, "ORIENTATION(7, x)"), "ORIENTATION values must be numeric");
  EXPECT_EQ(O().orientation->theta, 7);
  EXPECT_EQ(O().orientation->phi, 0);
  EXPECT_EQ(O().orientation->projection, 0);
  // A frame has no block of its own until one is given.
  plot = NewPlotRecord(3, area);
  gPlotConversion.plotOptions = &plot->firstFrame->options;
  DAG operands = Operands("PROJECTION(1, 2, 3)");
  Route(plot, operands);
  ASSERT_NE(plot->firstFrame->options.orientation, nullptr);
  EXPECT_NE(plot->firstFrame->options.orientation, O().orientation);
  EXPECT_EQ(plot->firstFrame->options.orientation->theta, 2);
  EXPECT_EQ(plot->firstFrame->options.projectionKind, kProjectionPerspective);
  EXPECT_EQ(O().orientation->theta, 45);
  EXPECT_EQ(O().projectionKind, kProjectionUnset);
  gPlotConversion.plotOptions = &plot->options;
}

TEST_F(PlotOptionsTest, ViewsStoreTheGivenRanges) {
  Options(2, "VIEW(DEFAULT, 0 .. 1)");
  const PlotView *v = O().view;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->xGiven, 0);
  EXPECT_EQ(v->yGiven, 1);
  EXPECT_EQ(v->zGiven, 0);
  EXPECT_EQ(v->yMin, 0);
  EXPECT_EQ(v->yMax, 1);
  // No order is required; a 2-D plot ignores a third argument.
  Options(2, "VIEW(3 .. -1/2, 0.25 .. 2.5, junk)");
  v = O().view;
  EXPECT_EQ(v->xGiven, 1);
  EXPECT_EQ(v->xMin, 3);
  EXPECT_EQ(v->xMax, -0.5);
  EXPECT_EQ(v->yMin, 0.25);
  EXPECT_EQ(v->yMax, 2.5);
  Options(3, "VIEW(0 .. 1, 0 .. 1, -2 .. 2), VIEW(DEFAULT, DEFAULT, 5 .. 6)");
  v = O().view;
  EXPECT_EQ(v->xGiven + v->yGiven, 0);
  EXPECT_EQ(v->xMax, 0);
  EXPECT_EQ(v->zGiven, 1);
  EXPECT_EQ(v->zMin, 5);
  EXPECT_EQ(v->zMax, 6);
  // A new view replaces the old one before its ranges are read.
  EXPECT_EQ(Error(2, "VIEW(0 .. 1, 0 .. 1), VIEW(DEFAULT, a)"), "VIEW must contain numeric ranges");
  EXPECT_EQ(O().view->yGiven, 0);
}

TEST_F(PlotOptionsTest, AxesLabelsStoreTextsDirectionsAndFont) {
  Options(3, "AXESLABELS(x, \"y axis\", z, VERTICAL, HORIZONTAL, VERTICAL)");
  const AxesLabelSpec *l = O().axesLabels;
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->text[0], "x");
  EXPECT_STREQ(l->text[1], "y axis");
  EXPECT_STREQ(l->text[2], "z");
  EXPECT_EQ(l->direction[0], 1);
  EXPECT_EQ(l->direction[1], 0);
  EXPECT_EQ(l->direction[2], 1);
  EXPECT_EQ(O().axesLabelsFont, 0);
  Options(2, "AXESLABELS(x, y, TIMES)");
  l = O().axesLabels;
  EXPECT_STREQ(l->text[2], "");
  EXPECT_EQ(FontText(O().axesLabelsFont), "times//12");
  // Options between the directions; nothing after the third is examined.
  Options(2, "AXESLABELS(a, b, DEFAULT, _ATTRIBUTE(q), FONT(HELVETICA, 9), VERTICAL, VERTICAL, 7, [])");
  l = O().axesLabels;
  EXPECT_EQ(l->direction[0], 0);
  EXPECT_EQ(l->direction[1], 1);
  EXPECT_EQ(l->direction[2], 1);
  EXPECT_EQ(FontText(O().axesLabelsFont), "helvetica//9");
}

TEST_F(PlotOptionsTest, AxesTicksShareOrSplitTheirSpecifications) {
  Options(2, "AXESTICKS(5)");
  const AxesTicks *t = O().ticks;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TicksText(t->axis[0]), "1:5");
  EXPECT_EQ(t->axis[0], t->axis[1]);
  EXPECT_EQ(t->axis[0], t->axis[2]);
  for (const char *same : {"AXESTICKS(DEFAULT)", "AXESTICKS(_PIDEFAULT)", "AXESTICKS(_SPACING(2))",
                           "AXESTICKS(_PISPACING(1))", "AXESTICKS(_SYMBOLSPACING(a))"}) {
    SCOPED_TRACE(same);
    Options(2, same);
    ASSERT_NE(O().ticks, nullptr);
    for (int axis = 0; axis < 3; axis++) EXPECT_EQ(O().ticks->axis[axis], nullptr);
  }
  Options(2, "AXESTICKS([], DEFAULT)");
  EXPECT_EQ(TicksText(O().ticks->axis[0]), "1:0");
  EXPECT_EQ(TicksText(O().ticks->axis[1]), "default");
  EXPECT_EQ(TicksText(O().ticks->axis[2]), "default");
  Options(2, "AXESTICKS([0 = a, 1 = 2.5], 4)");
  EXPECT_EQ(TicksText(O().ticks->axis[0]), "3:2 0=[a] 1=[  2.5]");
  EXPECT_EQ(TicksText(O().ticks->axis[1]), "1:4");
  Options(3, "AXESTICKS([1, 2.5, 1/2], _PITICKS, _DECIMALTICKS, _ATTRIBUTE(x))");
  EXPECT_EQ(TicksText(O().ticks->axis[0]), "2:3 1 2.5 0.5");
  EXPECT_EQ(TicksText(O().ticks->axis[1]), "default");
  EXPECT_EQ(O().ticksFont, 0);
  Options(3, "AXESTICKS(1, 2, 3, FONT(COURIER, 7))");
  EXPECT_EQ(TicksText(O().ticks->axis[2]), "1:3");
  EXPECT_EQ(FontText(O().ticksFont), "courier//7");
  // A fresh record each time: the defaults replace an earlier one.
  Options(2, "AXESTICKS(3), AXESTICKS(DEFAULT)");
  EXPECT_EQ(O().ticks->axis[0], nullptr);
}

TEST_F(PlotOptionsTest, LabelledTicksReadInfinitiesTextsAndNumbers) {
  Options(3, "CONTOURS([infinity = infinity, -infinity = -infinity, 2 = \"two\", 1/3 = 1/3, "
             "0.5 = 123456789, 7 = 1e-10, 8 = -0.000015])");
  EXPECT_EQ(TicksText(D().contours),
            "3:7 inf=[infinity] -inf=[-infinity] 2=[two] 0.333333=[0.333333] 0.5=[1.23457e+08] "
            "7=[1e-10] 8=[-1.5e-05]");
  // The labels' numbers are single precision.
  Options(3, "CONTOURS([0 = 0.1, 1 = 16777217])");
  EXPECT_EQ(TicksText(D().contours), "3:2 0=[  0.1] 1=[1.67772e+07]");
  Options(3, "CONTOURS(7)");
  EXPECT_EQ(TicksText(D().contours), "1:7");
  Options(3, "CONTOURS([])");
  EXPECT_EQ(TicksText(D().contours), "1:0");
  Options(3, "CONTOURS(_ATTRIBUTE(1))");
  EXPECT_EQ(D().contours, nullptr);
}

TEST_F(PlotOptionsTest, TickLabelsIgnoreTheNumericLocale) {
  const char *previous = setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  bool switched = false;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (setlocale(LC_NUMERIC, name) != nullptr) {
      switched = true;
      break;
    }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma";
  std::string error = Error(3, "CONTOURS([1 = 2.5])");
  setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(error, "");
  EXPECT_EQ(TicksText(D().contours), "3:1 1=[  2.5]");
}

TEST_F(PlotOptionsTest, LightsGoInFrontAndSetTheUserModel) {
  Options(3, "AMBIENTLIGHT(0.5, 2, -1), AMBIENTLIGHT(0.1, 0.2, 0.3)");
  const PlotLight *a = O().ambientLights;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->red, 0.1);
  ASSERT_NE(a->next, nullptr);
  EXPECT_EQ(a->next->phi, 0);
  EXPECT_EQ(a->next->theta, 0);
  EXPECT_EQ(a->next->red, 0.5);
  EXPECT_EQ(a->next->green, 1);
  EXPECT_EQ(a->next->blue, 0);
  EXPECT_EQ(a->next->next, nullptr);
  EXPECT_EQ(O().lightModel, kLightModelUser);
  Options(3, "LIGHT(1, 2, 0.5, 2, -1), LIGHT(-30, 400, 1, 1, 1)");
  const PlotLight *l = O().lights;
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->phi, -30);
  EXPECT_EQ(l->theta, 400);
  const PlotLight *first = l->next;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->phi, 1);
  EXPECT_EQ(first->theta, 2);
  EXPECT_EQ(first->red, 0.5);
  EXPECT_EQ(first->green, 1);
  EXPECT_EQ(first->blue, 0);
  EXPECT_EQ(O().lightModel, kLightModelUser);
  // A model given keeps its value.
  Options(3, "LIGHTMODEL(LIGHT_3), LIGHT(1, 2, 3, 4, 5), AMBIENTLIGHT(1, 1, 1)");
  EXPECT_EQ(O().lightModel, kLightModel3);
  // LIGHT sets the model also when its arguments are refused; AMBIENTLIGHT does not.
  EXPECT_EQ(Error(3, "LIGHT(1, 2)"), "LIGHT argument must be five numbers");
  EXPECT_EQ(O().lightModel, kLightModelUser);
  EXPECT_EQ(Error(3, "AMBIENTLIGHT(1, 2)"), "AMBIENTLIGHT argument must be three numbers");
  EXPECT_EQ(O().lightModel, kLightModelUnset);
}

TEST_F(PlotOptionsTest, OptionsWriteTheCurrentBlocks) {
  plot = NewPlotRecord(3, area);
  PlotFrame *frame = plot->firstFrame;
  gPlotConversion.plotOptions = &frame->options;
  gPlotConversion.objectOptions = &frame->options.defaults;
  DAG operands = Operands("TITLE(t), SCALING(CONSTRAINED), STYLE(HIDDEN), CONTOURS(3), LIGHT(1, 2, 3, 4, 5)");
  Route(plot, operands);
  EXPECT_STREQ(frame->options.title, "t");
  EXPECT_EQ(frame->options.scaling, kScalingConstrained);
  EXPECT_EQ(frame->options.defaults.style, kStyleHidden);
  EXPECT_EQ(TicksText(frame->options.defaults.contours), "1:3");
  EXPECT_NE(frame->options.lights, nullptr);
  EXPECT_EQ(frame->options.lightModel, kLightModelUser);
  EXPECT_EQ(O().title, nullptr);
  EXPECT_EQ(O().scaling, kScalingUnconstrained);
  EXPECT_EQ(D().style, kStylePatch);
  EXPECT_EQ(O().lights, nullptr);
  EXPECT_EQ(O().lightModel, kLightModelUnset);
  gPlotConversion.plotOptions = &plot->options;
  gPlotConversion.objectOptions = &plot->options.defaults;
}

TEST_F(PlotOptionsTest, IgnoredElementsAcceptAnything) {
  EXPECT_EQ(Error(2, "_VIEWPOINT(1, [2]), ROOT(), _HOVERCONTENT(\"x\"), _ATTRIBUTE(a = b), FUNCTION(f)"), "");
  // Nothing but the defaults.
  PlotOptions o = O();
  PlotRecord *fresh = NewPlotRecord(2, area);
  o.orientation = fresh->options.orientation;
  o.defaults.colour = fresh->options.defaults.colour;
  EXPECT_EQ(memcmp(&o, &fresh->options, sizeof o), 0);
}

}  // namespace
