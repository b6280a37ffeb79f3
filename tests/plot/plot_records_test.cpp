// Plot records: the defaults of a new record, the element table's sections
// and their precedence, the routing of operands (indexed heads, the refusals),
// object lists, and the axis ranges of plots, frames and views from objects
// made by hand.
#include "plot_records_support.h"

#include <cmath>
#include <cstring>

#include "store/heap.h"

using plot_test::Operands;
using plot_test::Parse;
using plot_test::PlotRecordTest;
using plot_test::Raised;

namespace {

class PlotRecords : public PlotRecordTest {
 protected:
  // An object with the given ranges, appended to the plot's current frame.
  PlotObject *AddObject(double x0, double x1, double y0, double y1, double z0 = 0, double z1 = 0) {
    auto *object = reinterpret_cast<PlotObject *>(PlotAlloc(plot, sizeof(PlotObject) / sizeof(Word)));
    *object = PlotObject{};
    object->xMin = x0, object->xMax = x1, object->yMin = y0, object->yMax = y1, object->zMin = z0,
    object->zMax = z1;
    AppendPlotObject(plot, object);
    return object;
  }
  // A new frame after the current one, made current (as ANIMATE makes them).
  PlotFrame *AddFrame() {
    auto *frame = reinterpret_cast<PlotFrame *>(PlotAlloc(plot, sizeof(PlotFrame) / sizeof(Word)));
    frame->previous = plot->currentFrame;
    plot->currentFrame->next = frame;
    plot->currentFrame = frame;
    plot->frameCount++;
    return frame;
  }
  // A view followed by a zero word, so that a read past its flags finds an
  // axis not given.
  PlotView *NewView(bool xGiven, bool yGiven) {
    auto *view = reinterpret_cast<PlotView *>(PlotAlloc(plot, sizeof(PlotView) / sizeof(Word) + 1));
    view->xMin = -7, view->xMax = 7, view->xGiven = xGiven;
    view->yMin = -8, view->yMax = 8, view->yGiven = yGiven;
    return view;
  }
};

TEST_F(PlotRecords, NewRecordsCarryThePlotLevelDefaults) {
  for (int64_t dimension : {2, 3}) {
    SCOPED_TRACE(dimension);
    PlotRecord *p = NewPlotRecord(dimension, area);
    EXPECT_EQ(p->area, area);
    EXPECT_EQ(p->dimension, dimension);
    EXPECT_EQ(p->frameCount, 1);
    ASSERT_NE(p->firstFrame, nullptr);
    EXPECT_EQ(p->currentFrame, p->firstFrame);
    EXPECT_EQ(p->fontCount, 0);
    EXPECT_EQ(p->fonts, nullptr);
    EXPECT_EQ(p->sourceOperands, nullptr);
    const PlotOptions &o = p->options;
    ASSERT_NE(o.orientation, nullptr);
    EXPECT_EQ(o.orientation->theta, 45.0);
    EXPECT_EQ(o.orientation->phi, 45.0);
    EXPECT_EQ(o.orientation->projection, 1.0);
    EXPECT_EQ(o.axesStyle, dimension == 3 ? kAxesNone : kAxesNormal);
    EXPECT_EQ(o.tickSubdivisions, 5);
    EXPECT_EQ(o.scaling, kScalingUnconstrained);
    EXPECT_EQ(o.projectionKind, kProjectionUnset);
    EXPECT_EQ(o.lightModel, kLightModelUnset);
    ASSERT_NE(o.defaults.colour, nullptr);
    EXPECT_EQ(o.defaults.colour->kind, dimension == 3 ? kColourXYZShading : kColourNone);
    EXPECT_EQ(o.defaults.colour->count, 0);
    EXPECT_EQ(o.defaults.gridStyle, kGridStyleRectangular);
    EXPECT_EQ(o.defaults.style, kStylePatch);
    EXPECT_EQ(o.defaults.symbol, kSymbolDefault);
    EXPECT_EQ(o.defaults.symbolSize, 10);
    EXPECT_EQ(o.defaults.lineStyle, 1);
    EXPECT_EQ(o.defaults.thickness, 0);
    EXPECT_EQ(o.defaults.transparency, -1.0f);
    EXPECT_EQ(o.legendFlag, 0);
    // The handlers write the plot's own blocks.
    EXPECT_EQ(gPlotConversion.plotOptions, &p->options);
    EXPECT_EQ(gPlotConversion.objectOptions, &p->options.defaults);
    // A frame starts with nothing given at its level.
    const PlotFrame &f = *p->firstFrame;
    EXPECT_EQ(f.firstObject, nullptr);
    EXPECT_EQ(f.next, nullptr);
    EXPECT_EQ(f.previous, nullptr);
    static const PlotOptions zero{};
    EXPECT_EQ(memcmp(&f.options, &zero, sizeof zero), 0);
  }
}

TEST_F(PlotRecords, WithoutAnAreaOnlyTheStaticRecordIsInitialised) {
  PlotRecord *p = NewPlotRecord(3, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->dimension, 3);
  EXPECT_EQ(p->area, nullptr);
  EXPECT_EQ(p->firstFrame, nullptr);
  EXPECT_EQ(p->options.orientation, nullptr);
  EXPECT_EQ(p->options.defaults.colour, nullptr);
  EXPECT_EQ(NewPlotRecord(2, nullptr), p);
  EXPECT_EQ(p->dimension, 2);
  // Nothing can be allocated for it: that is the out-of-memory error.
  EXPECT_EQ(Raised([&] { PlotAlloc(p, 1); }), kMsgOutOfMemory);
  EXPECT_EQ(Raised([&] { ConvertPlot(Operands("TITLE(a)"), 2, nullptr); }), kMsgOutOfMemory);
}

TEST_F(PlotRecords, TheSectionsAreSearchedInOrderAndNamesMatchExactly) {
  struct Case {
    PlotElementSection section;
    const char *name;
    void *handler;  // null: not in the section
  };
  const Case cases[] = {
      {kSectionTopLevel, "ANIMATE", reinterpret_cast<void *>(ParseAnimateElement)},
      {kSectionTopLevel, "FUNCTION", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionTopLevel, "FRAMESCALING", reinterpret_cast<void *>(PlotFrameScalingOption)},
      {kSectionTopLevel, "TITLE", nullptr},
      {kSectionObject, "CURVES", reinterpret_cast<void *>(ParseCurvesObject)},
      {kSectionObject, "GRID", reinterpret_cast<void *>(ParseGridObject)},
      {kSectionObject, "ISOSURFACE", reinterpret_cast<void *>(ParseIsosurfaceObject)},
      {kSectionObject, "MESH", reinterpret_cast<void *>(ParseMeshObject)},
      {kSectionObject, "POINTS", reinterpret_cast<void *>(ParsePointsObject)},
      {kSectionObject, "POLYGONS", reinterpret_cast<void *>(ParsePolygonsObject)},
      {kSectionObject, "TEXT", reinterpret_cast<void *>(ParseTextObject)},
      {kSectionObject, "INTERFACE_TEXT", reinterpret_cast<void *>(ParseTextObject)},
      {kSectionObject, "points", nullptr},
      {kSectionPlotOption, "AMBIENTLIGHT", reinterpret_cast<void *>(PlotAmbientLightOption)},
      {kSectionPlotOption, "AXESLABELS", reinterpret_cast<void *>(PlotAxesLabelsOption)},
      {kSectionPlotOption, "AXESSTYLE", reinterpret_cast<void *>(PlotAxesStyleOption)},
      {kSectionPlotOption, "AXESTICKS", reinterpret_cast<void *>(PlotAxesTicksOption)},
      {kSectionPlotOption, "COLOR", reinterpret_cast<void *>(ParsePlotColourOption)},
      {kSectionPlotOption, "COLOUR", reinterpret_cast<void *>(ParsePlotColourOption)},
      {kSectionPlotOption, "FUNCTION", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionPlotOption, "LIGHT", reinterpret_cast<void *>(PlotLightOption)},
      {kSectionPlotOption, "LIGHTMODEL", reinterpret_cast<void *>(PlotLightModelOption)},
      {kSectionPlotOption, "PROJECTION", reinterpret_cast<void *>(PlotProjectionOption)},
      {kSectionPlotOption, "SCALING", reinterpret_cast<void *>(PlotScalingOption)},
      {kSectionPlotOption, "TITLE", reinterpret_cast<void *>(PlotTitleOption)},
      {kSectionPlotOption, "VIEW", reinterpret_cast<void *>(PlotViewOption)},
      {kSectionPlotOption, "_AXIS", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionPlotOption, "_AXISCOORDINATES", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionPlotOption, "_LEGENDSTYLE", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionPlotOption, "_ATTRIBUTE", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionPlotOption, "_CAPTION", reinterpret_cast<void *>(PlotCaptionOption)},
      {kSectionPlotOption, "ORIENTATION", reinterpret_cast<void *>(PlotOrientationOption)},
      {kSectionPlotOption, "Title", nullptr},
      {kSectionPlotOption, "STYLE", nullptr},
      {kSectionObjectOption, "NAME", reinterpret_cast<void *>(PlotNameOption)},
      {kSectionObjectOption, "GRIDSTYLE", reinterpret_cast<void *>(PlotGridStyleOption)},
      {kSectionObjectOption, "STYLE", reinterpret_cast<void *>(PlotStyleOption)},
      {kSectionObjectOption, "LINESTYLE", reinterpret_cast<void *>(PlotLineStyleOption)},
      {kSectionObjectOption, "SYMBOL", reinterpret_cast<void *>(PlotSymbolOption)},
      {kSectionObjectOption, "THICKNESS", reinterpret_cast<void *>(PlotThicknessOption)},
      {kSectionObjectOption, "FONT", reinterpret_cast<void *>(PlotFontOption)},
      {kSectionObjectOption, "CONTOURS", reinterpret_cast<void *>(PlotContoursOption)},
      {kSectionObjectOption, "LEGEND", reinterpret_cast<void *>(PlotLegendOption)},
      {kSectionObjectOption, "TRANSPARENCY", reinterpret_cast<void *>(PlotTransparencyOption)},
      {kSectionObjectOption, "_GLOSSINESS", reinterpret_cast<void *>(PlotGlossinessOption)},
      {kSectionObjectOption, "_VIEWPOINT", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionObjectOption, "ROOT", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionObjectOption, "_HOVERCONTENT", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionObjectOption, "_ATTRIBUTE", reinterpret_cast<void *>(PlotIgnoredElement)},
      {kSectionObjectOption, "COLOUR", nullptr},
      {kSectionObjectOption, "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const PlotElementRow *row = FindPlotElement(c.section, c.name);
    if (c.handler == nullptr) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, c.name);
    EXPECT_EQ(row->handler, c.handler);
  }
  // A section number outside the table finds nothing.
  EXPECT_EQ(FindPlotElement(PlotElementSection(4), "TITLE"), nullptr);
  EXPECT_EQ(FindPlotElement(PlotElementSection(-1), "TITLE"), nullptr);
}

TEST_F(PlotRecords, OperandsThatAreNotElementsAreRefused) {
  struct Case {
    const char *operands;
    const char *message;
  };
  const Case cases[] = {
      {"x", "invalid structure"},
      {"3", "invalid structure"},
      {"\"TITLE\"", "invalid structure"},
      {"[TITLE(a)]", "invalid structure"},
      {"TITLE[1]", "invalid structure"},
      {"f(1)(2)", "invalid structure"},
      {"a[1][2](3)", "invalid structure"},
      {"FOO(1)", "unknown element FOO"},
      {"title(a)", "unknown element title"},
      {"FOO[1](2)", "unknown element FOO"},
      // Indexed heads are plot options only.
      {"STYLE[1](LINE)", "unknown element STYLE"},
      {"ANIMATE[1]([])", "unknown element ANIMATE"},
      {"TITLE(a), 1", "invalid structure"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operands);
    EXPECT_EQ(Error(2, c.operands), c.message);
  }
}

TEST_F(PlotRecords, OperandsGoToTheFirstSectionThatHasTheirName) {
  // FUNCTION is ignored at top level; _ATTRIBUTE as a plot option.
  EXPECT_EQ(Error(2, "FUNCTION(1, 2), _ATTRIBUTE(3), _AXIS[2](_GRIDLINES), _LEGENDSTYLE(x), _AXISCOORDINATES(y)"), "");
  // An object option beside the objects sets the plot-level default only.
  PlotRecord *p = Options(2, "STYLE(LINE), SCALING(CONSTRAINED), FRAMESCALING(UNIFORM)");
  EXPECT_EQ(p->options.defaults.style, kStyleLine);
  EXPECT_EQ(p->options.scaling, kScalingConstrained);
  EXPECT_EQ(p->frameScaling, kFrameScalingUniform);
  EXPECT_EQ(p->firstFrame->options.defaults.style, kStyleDefault);
  EXPECT_EQ(p->firstFrame->options.scaling, kScalingDefault);
  // After ANIMATE the object names are no elements.
  gPlotConversion.animateSeen = true;
  EXPECT_EQ(Raised([&] { ConvertPlotOperand(p, Parse("POINTS([1, 2])")); }), "unknown element POINTS");
  EXPECT_EQ(Raised([&] { ConvertPlotOperand(p, Parse("TEXT([1, 2], a)")); }), "unknown element TEXT");
  EXPECT_EQ(Raised([&] { ConvertPlotOperand(p, Parse("AXESSTYLE(BOXED)")); }), "");
  gPlotConversion.animateSeen = false;
}

TEST_F(PlotRecords, AnIndexedHeadPassesTheWholeOperand) {
  plot = NewPlotRecord(2, area);
  DAG operands = Operands("TITLE[1](\"abc\")");
  Route(plot, operands);
  // The operand as the handler's one argument: a call, so the title is it.
  EXPECT_EQ(plot->options.titleExpression, PlotArg(operands, 1));
  EXPECT_STREQ(plot->options.title, "");
  EXPECT_EQ(Error(2, "SCALING[1](CONSTRAINED)"), "SCALING argument must be a NAME");
}

TEST_F(PlotRecords, ConversionWithoutObjectsIsAnEmptyPlot) {
  for (const char *operands : {"", "TITLE(a)", "STYLE(LINE), AXESSTYLE(BOXED)"}) {
    SCOPED_TRACE(operands);
    EXPECT_EQ(Raised([&] { ConvertPlot(Operands(operands), 2, area); }), "empty plot");
  }
  // The refusals of the operands come before it, in order.
  EXPECT_EQ(Raised([&] { ConvertPlot(Operands("TITLE(1), FOO(2)"), 2, area); }), "TITLE must be a name or string");
  EXPECT_EQ(Raised([&] { ConvertPlot(Operands("FOO(2), TITLE(1)"), 2, area); }), "unknown element FOO");
  EXPECT_EQ(Raised([&] { ConvertPlot(Operands("TITLE(a), AXESSTYLE(NONE), FOO(2)"), 2, area); }),
            "unknown element FOO");
}

TEST_F(PlotRecords, ObjectsAreAppendedInOrder) {
  plot = NewPlotRecord(2, area);
  PlotObject *a = AddObject(0, 1, 0, 1);
  EXPECT_EQ(plot->firstFrame->firstObject, a);
  EXPECT_EQ(plot->firstFrame->lastObject, a);
  PlotObject *b = AddObject(0, 1, 0, 1);
  PlotObject *c = AddObject(0, 1, 0, 1);
  EXPECT_EQ(plot->firstFrame->firstObject, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(plot->firstFrame->lastObject, c);
  // Into the current frame only.
  PlotFrame *second = AddFrame();
  PlotObject *d = AddObject(0, 1, 0, 1);
  EXPECT_EQ(second->firstObject, d);
  EXPECT_EQ(plot->firstFrame->lastObject, c);
  EXPECT_EQ(c->next, nullptr);
}

TEST_F(PlotRecords, CopiedTextsAreTerminated) {
  plot = NewPlotRecord(2, area);
  for (size_t n : {0, 1, 7, 8, 9, 16}) {
    std::string text(n, 'q');
    char *copy = CopyPlotText(plot, (text + "tail").c_str(), n);
    EXPECT_EQ(std::string(copy), text);
  }
}

TEST_F(PlotRecords, DegenerateRangesAreWidened) {
  struct Case {
    double lo, hi, wideLo, wideHi;
  };
  const Case cases[] = {
      {3, 3, 2, 4},
      {-3, -3, -4, -2},
      {0, 0, -1, 1},
      {0.5, 0.5, 0.25, 0.75},
      {-0.5, -0.5, -0.75, -0.25},
      {1, 1, 0, 2},  // 1e-14 + 1 is above 1
      {0.9, 0.9, 0.45, 1.35},
      {-1.5, -1.5, -2.5, -0.5},
      {0, 5e-15, 0, 7.5e-15},  // not equal: halves of their own sizes
      {2, 2 + 5e-15, 1, 3 + 5e-15},
      {0, 1, 0, 1},
      {0, 1e-14, 0, 1e-14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi);
    double lo = c.lo, hi = c.hi;
    WidenPlotRange(&lo, &hi);
    EXPECT_DOUBLE_EQ(lo, c.wideLo);
    EXPECT_DOUBLE_EQ(hi, c.wideHi);
  }
}

TEST_F(PlotRecords, PlotRangesAreWidenedThenGetMargins) {
  plot = NewPlotRecord(3, area);
  AddObject(3, 3, 0, 0, 0.5, 0.5);
  SetPlotRanges(plot);
  // The upper margin is 2 % of the width after the lower one.
  EXPECT_DOUBLE_EQ(plot->xMin, 1.96);
  EXPECT_DOUBLE_EQ(plot->xMax, 4.0408);
  EXPECT_DOUBLE_EQ(plot->yMin, -1.04);
  EXPECT_DOUBLE_EQ(plot->yMax, 1.0408);
  EXPECT_DOUBLE_EQ(plot->zMin, 0.25 - 0.01);
  EXPECT_DOUBLE_EQ(plot->zMax, 0.75 + 0.02 * (0.75 - 0.24));
  // The words after the ranges are left alone.
  EXPECT_EQ(plot->area, area);
  EXPECT_EQ(plot->dimension, 3);
  // The frame is widened, without margins.
  const PlotFrame &f = *plot->firstFrame;
  EXPECT_EQ(f.xMin, 2);
  EXPECT_EQ(f.xMax, 4);
  EXPECT_EQ(f.yMin, -1);
  EXPECT_EQ(f.yMax, 1);
  EXPECT_EQ(f.zMin, 0.25);
  EXPECT_EQ(f.zMax, 0.75);
}

TEST_F(PlotRecords, PlotRangesSpanEveryObjectOfEveryFrame) {
  plot = NewPlotRecord(2, area);
  AddObject(0, 1, 5, 6);
  AddObject(-2, 0.5, 5.5, 10);
  AddFrame();
  AddObject(4, 8, -10, 0);
  SetPlotRanges(plot);
  EXPECT_DOUBLE_EQ(plot->xMin, -2 - 0.02 * 10);
  EXPECT_DOUBLE_EQ(plot->xMax, 8 + 0.02 * (8 - (-2.2)));
  EXPECT_DOUBLE_EQ(plot->yMin, -10 - 0.02 * 20);
  EXPECT_DOUBLE_EQ(plot->yMax, 10 + 0.02 * (10 + 10.4));
  // Each frame over its own objects.
  const PlotFrame &f1 = *plot->firstFrame, &f2 = *plot->firstFrame->next;
  EXPECT_EQ(f1.xMin, -2);
  EXPECT_EQ(f1.xMax, 1);
  EXPECT_EQ(f1.yMin, 5);
  EXPECT_EQ(f1.yMax, 10);
  EXPECT_EQ(f2.xMin, 4);
  EXPECT_EQ(f2.xMax, 8);
  EXPECT_EQ(f2.yMin, -10);
  EXPECT_EQ(f2.yMax, 0);
}

TEST_F(PlotRecords, FramesWithoutObjectsTakeThePlotRanges) {
  plot = NewPlotRecord(2, area);
  AddFrame();  // the first frame stays empty
  AddObject(0, 10, 0, 10);
  PlotFrame *third = AddFrame();
  third->options.view = NewView(false, false);
  SetPlotRanges(plot);
  for (const PlotFrame *f : {plot->firstFrame, third}) {
    EXPECT_EQ(f->xMin, plot->xMin);
    EXPECT_EQ(f->xMax, plot->xMax);
    EXPECT_EQ(f->yMin, plot->yMin);
    EXPECT_EQ(f->yMax, plot->yMax);
  }
  EXPECT_DOUBLE_EQ(plot->xMin, -0.2);
  // Its view is not filled.
  EXPECT_EQ(third->options.view->xMin, -7);
  EXPECT_EQ(third->options.view->yMax, 8);
}

TEST_F(PlotRecords, ViewsKeepTheGivenAxesAndTakeTheRangesOfTheOthers) {
  plot = NewPlotRecord(2, area);
  plot->options.view = NewView(false, true);
  plot->firstFrame->options.view = NewView(true, false);
  AddObject(3, 3, 0, 10);
  SetPlotRanges(plot);
  const PlotView &v = *plot->options.view, &fv = *plot->firstFrame->options.view;
  // The plot's view takes the plot's ranges, margins included.
  EXPECT_EQ(v.xMin, plot->xMin);
  EXPECT_EQ(v.xMax, plot->xMax);
  EXPECT_EQ(v.yMin, -8);
  EXPECT_EQ(v.yMax, 8);
  EXPECT_EQ(v.zMin, plot->zMin);
  EXPECT_EQ(v.zMax, plot->zMax);
  // The frame's view takes the frame's.
  EXPECT_EQ(fv.xMin, -7);
  EXPECT_EQ(fv.xMax, 7);
  EXPECT_EQ(fv.yMin, 0);
  EXPECT_EQ(fv.yMax, 10);
  EXPECT_EQ(fv.zMin, -1);
  EXPECT_EQ(fv.zMax, 1);
}

TEST_F(PlotRecords, RangesTooWideToScaleAreRefused) {
  struct Case {
    double x0, x1, y0, y1, z0, z1;
    const char *message;
  };
  const double inf = INFINITY, nan = NAN;
  const Case cases[] = {
      {-1e308, 1e308, 0, 1, 0, 1, "plot X-range is too large"},
      {0, 1, -1e308, 1e308, -1e308, 1e308, "plot Y-range is too large"},
      {0, 1, 0, 1, 0, 1.7e308, "plot Z-range is too large"},
      {0, inf, 0, 1, 0, 1, "plot X-range is too large"},
      {0, 1, -inf, 0, 0, 1, "plot Y-range is too large"},
      // A width that is not a number cannot be scaled either.
      {nan, nan, 0, 1, 0, 1, "plot X-range is too large"},
      {0, 1, 0, 1, nan, nan, "plot Z-range is too large"},
      // The margins alone overflow.
      {0, 9.8e307, 0, 1, 0, 1, "plot X-range is too large"},
      {0, 9e307, 0, 1, 0, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << " " << c.x1);
    plot = NewPlotRecord(3, area);
    AddObject(c.x0, c.x1, c.y0, c.y1, c.z0, c.z1);
    EXPECT_EQ(Raised([&] { SetPlotRanges(plot); }), c.message);
  }
}

TEST_F(PlotRecords, ConvertedPlotsHaveTheirRangesAndOptions) {
  DAG operands = Operands("POINTS([3, 0], [3, 2]), STYLE(POINT), VIEW(DEFAULT, -1 .. 5), TITLE(\"t\")");
  PlotRecord *p = ConvertPlot(operands, 2, area);
  EXPECT_DOUBLE_EQ(p->xMin, 1.96);
  EXPECT_DOUBLE_EQ(p->xMax, 4.0408);
  EXPECT_DOUBLE_EQ(p->yMin, -0.04);
  EXPECT_DOUBLE_EQ(p->yMax, 2 + 0.02 * 2.04);
  EXPECT_DOUBLE_EQ(p->zMin, -1.04);
  EXPECT_DOUBLE_EQ(p->zMax, 1.0408);
  EXPECT_EQ(p->options.defaults.style, kStylePoint);
  EXPECT_STREQ(p->options.title, "t");
  ASSERT_NE(p->options.view, nullptr);
  EXPECT_EQ(p->options.view->xMin, p->xMin);
  EXPECT_EQ(p->options.view->xMax, p->xMax);
  EXPECT_EQ(p->options.view->yMin, -1);
  EXPECT_EQ(p->options.view->yMax, 5);
  EXPECT_EQ(p->firstFrame->xMin, 2);
  EXPECT_EQ(p->firstFrame->xMax, 4);
  ASSERT_NE(p->firstFrame->firstObject, nullptr);
  EXPECT_EQ(p->firstFrame->firstObject->kind, kObjectPoints);
  // A later conversion starts afresh.
  DAG again = Operands("ANIMATE([POINTS([0, 0])], [POINTS([1, 1]), TITLE(u)]), FONT(TIMES)");
  PlotRecord *q = ConvertPlot(again, 2, area);
  EXPECT_EQ(q->frameCount, 2);
  EXPECT_EQ(q->fontCount, 1);
  EXPECT_DOUBLE_EQ(q->xMin, -0.02);
  EXPECT_DOUBLE_EQ(q->xMax, 1 + 0.02 * 1.02);
  EXPECT_EQ(q->firstFrame->xMin, -1);
  EXPECT_EQ(q->firstFrame->xMax, 1);
  EXPECT_EQ(q->firstFrame->next->xMin, 0);
  EXPECT_EQ(q->firstFrame->next->xMax, 2);
  EXPECT_STREQ(q->firstFrame->next->options.title, "u");
  EXPECT_EQ(q->options.title, nullptr);
  // Object names after ANIMATE are no elements.
  DAG late = Operands("ANIMATE([POINTS([0, 0])]), POINTS([1, 1])");
  EXPECT_EQ(Raised([&] { ConvertPlot(late, 2, area); }), "unknown element POINTS");
  DAG wide = Operands("POINTS([-1e308, 0], [1e308, 1])");
  EXPECT_EQ(Raised([&] { ConvertPlot(wide, 2, area); }), "plot X-range is too large");
}

TEST_F(PlotRecords, ObjectOptionCallsReachOnlyTheObjectOptionSection) {
  plot = NewPlotRecord(3, area);
  ObjectOptions own{};
  gPlotConversion.objectOptions = &own;
  DAG calls = Operands("STYLE(LINE), THICKNESS(3), COLOUR(RED), TITLE(a), STYLE[1](POINT), x, 4");
  EXPECT_TRUE(ApplyObjectOptionCall(plot, PlotArg(calls, 1)));
  EXPECT_TRUE(ApplyObjectOptionCall(plot, PlotArg(calls, 2)));
  for (int64_t i = 3; i <= 7; i++) EXPECT_FALSE(ApplyObjectOptionCall(plot, PlotArg(calls, i))) << i;
  EXPECT_EQ(own.style, kStyleLine);
  EXPECT_EQ(own.thickness, 3);
  EXPECT_EQ(plot->options.defaults.style, kStylePatch);
  EXPECT_EQ(plot->options.title, nullptr);
  // A refused option raises its own message.
  EXPECT_EQ(Raised([&] { ApplyObjectOptionCall(plot, Parse("STYLE(WIRE)")); }), "invalid STYLE argument WIRE");
  gPlotConversion.objectOptions = &plot->options.defaults;
}

}  // namespace
