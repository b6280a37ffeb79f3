// Titles above the picture and the 2-D legend below it: measured through the
// device so that the drivers can make room, then drawn, the title line by
// line and the legend as its sample scene plus a scene of its own heading
// and extra point samples.
#include <cmath>
#include <cstring>
#include <string>

#include "plot/render.h"
#include "eval/errors.h"
#include "store/heap.h"

namespace {

constexpr char kLineBreak = '\n';
// A title line that would reach into the picture hangs from here.
constexpr double kTitleFallbackTop = 0.8;
// The legend's heading is measured as this word; a blank is shown instead.
constexpr const char *kLegendHeading = "Legend";
constexpr const char *kLegendHeadingShown = " ";
constexpr int64_t kLegendTextAlignment = kAlignRight | kAlignAbove;
// Legend layout in shares of the box width and of the heading's height.
constexpr double kSampleGapShare = 1.0 / 32;
constexpr double kSampleLengthShare = 1.0 / 5;
constexpr double kHeadingDropShare = 2.0 / 5;
constexpr double kEntryDropShare = 1.0 / 5;
constexpr double kEntrySpacing = 1.3 / 2;
// A point sample is a row of points this many steps apart (the step when the
// sample has no length).
constexpr int kPointSampleSteps = 5;
constexpr double kPointSampleLeastStep = 0.1;
// The legend drawn into the device's box stands below this line.
constexpr double kLegendDrawTop = -1.2;
// The legend block leaves this share of the picture's height below it.
constexpr double kLegendMarginShare = 0.1;

template <class T>
T *NewRecord(MemoryArea *area, int64_t extraWords = 0) {
  Word *words = WordAlloc(area, int64_t(sizeof(T) / sizeof(Word)) + extraWords);
  if (words == nullptr) userror(kMsgOutOfMemory);
  return reinterpret_cast<T *>(words);
}

const char *TitleText(PlotRecord *plot, PlotFrame *frame) {
  const char *own = plot->options.title;
  if (own != nullptr && own[0] != '\0') return own;
  if (frame != nullptr && frame->options.title != nullptr && frame->options.title[0] != '\0')
    return frame->options.title;
  return nullptr;
}

int64_t TitleFont(PlotRecord *plot, PlotFrame *frame) {
  if (plot->options.titleFont != 0) return plot->options.titleFont;
  return frame != nullptr ? frame->options.titleFont : 0;
}

struct Extents {
  double llx, lly, urx, ury;
  double Height() const { return std::fabs(ury - lly); }
  double LowerX() const { return std::fmin(llx, urx); }
  double LowerY() const { return std::fmin(lly, ury); }
};

Extents Measure(RenderDevice *device, double x, double y, const char *text, int64_t alignment,
                RenderAttribute attribute, int64_t font) {
  Extents e{0, 0, 0, 0};
  device->getTextExtents(device, x, y, text, alignment, attribute, font, 0, &e.llx, &e.lly, &e.urx, &e.ury);
  return e;
}

struct TitleWalk {
  RenderDevice *device;
  int64_t font;
  double height;  // measuring: the sum so far; drawing: the top of the next line
  RenderAttribute colour;
  double fallbackTop = kTitleFallbackTop;  // drawing
  bool fellBack = false;  // drawing: a line already hangs from the fallback top
};

int SumLineHeight(const char *line, int64_t, void *data) {
  TitleWalk *walk = static_cast<TitleWalk *>(data);
  walk->height += Measure(walk->device, 0, 0, line, 0, 0, walk->font).Height();
  return 1;
}

int DrawTitleLine(const char *line, int64_t, void *data) {
  TitleWalk *walk = static_cast<TitleWalk *>(data);
  RenderDevice *device = walk->device;
  double top = walk->height;
  double h = Measure(device, 0, 0, line, 0, 0, walk->font).Height();
  double bottom = top - h;
  // A line without room above the plot hangs from the fallback top; the
  // lines after it go below it, not onto it.
  if (bottom < 1 && !walk->fellBack) {
    top = walk->fallbackTop;
    bottom = top - h;
    walk->fellBack = true;
  }
  Extents e = Measure(device, 0, top, line, kAlignBelow, walk->colour, walk->font);
  AddOccupiedBox(e.llx, e.lly, e.urx, e.ury);
  device->drawText(device, 0, top, line, kAlignBelow, walk->colour, walk->font, 0);
  walk->height = bottom;
  return 1;
}

bool LegendHasSamples(PlotRecord *plot, Scene *legend) {
  return PlotHasLegend(plot) != 0 && legend != nullptr && (legend->lines != nullptr || legend->points != nullptr);
}

// ---------------------------------------------------------------------------
// Legend scenes
// ---------------------------------------------------------------------------

struct LegendScene {
  MemoryArea *area;
  Scene *scene;
  LegendEntry *lastEntry;

  void AddVertex(SceneVertex *v) {
    VertexArray *a = NewRecord<VertexArray>(area, 1);
    a->count = 1;
    a->vertex[0] = v;
    if (scene->lastArray == nullptr)
      scene->firstArray = a;
    else
      scene->lastArray->next = a;
    scene->lastArray = a;
  }
  SceneVertex *NewVertex(double x, double y) {
    SceneVertex *v = NewRecord<SceneVertex>(area);
    v->x = x;
    v->y = y;
    AddVertex(v);
    return v;
  }
  void AddText(SceneText *t) {
    t->next = scene->texts;
    scene->texts = t;
    scene->textCount++;
  }
  void AddPoint(ScenePoint *p) {
    p->next = scene->points;
    scene->points = p;
    scene->pointCount++;
  }
  void AddEntry(LegendEntry *e) {
    if (lastEntry == nullptr)
      scene->marks = reinterpret_cast<SceneObjectMark *>(e);
    else
      lastEntry->next = e;
    lastEntry = e;
  }
};

LegendEntry *LastEntry(Scene *scene) {
  LegendEntry *e = reinterpret_cast<LegendEntry *>(scene->marks);
  while (e != nullptr && e->next != nullptr) e = e->next;
  return e;
}

LegendScene NewLegendScene(MemoryArea *area) {
  LegendScene h{area, NewRecord<Scene>(area), nullptr};
  return h;
}

template <class T>
void Unlink(T *&head, T *item, int64_t &count) {
  for (T **p = &head; *p != nullptr; p = &(*p)->next)
    if (*p == item) {
      *p = item->next;
      count--;
      return;
    }
}

double LayoutLegend(RenderDevice *device, PlotRecord *, PlotFrame *, Scene *legend, LegendScene &h,
                    const ViewportBox *box) {
  if (device->getTextExtents == nullptr) return 0;
  const double x0 = box != nullptr ? box->xLower : -1, x1 = box != nullptr ? box->xUpper : 1;
  const double y1 = box != nullptr ? box->yUpper : 1;
  auto fits = [&](double x, double y) { return box == nullptr || PointInViewport(box, x, y) != 0; };
  const RenderAttribute colour = RenderTextColour(device);
  const double w = x1 - x0, xc = x1 - w / 2;
  const double a = xc - w * kSampleGapShare, c = a - w * kSampleLengthShare, b = xc + w * kSampleGapShare;

  Extents last = Measure(device, xc, y1, kLegendHeading, kAlignBelow, colour, 0);
  const double th = last.Height();
  const double yT = y1 - kHeadingDropShare * th;
  if (fits(last.urx, yT) && fits(last.llx, yT - th)) {
    SceneText *heading = NewRecord<SceneText>(h.area);
    heading->text = const_cast<char *>(kLegendHeadingShown);
    last = Measure(device, last.llx, yT, kLegendHeadingShown, kAlignBelow, colour, 0);
    heading->vertex = h.NewVertex(last.LowerX(), last.LowerY());
    heading->alignment = int16_t(kLegendTextAlignment);
    heading->attribute = colour;
    h.AddText(heading);
  }
  double y = last.LowerY() - th;

  LegendEntry *laidOut = nullptr;
  LegendEntry *next = nullptr;
  for (LegendEntry *entry = reinterpret_cast<LegendEntry *>(legend->marks); entry != nullptr; entry = next) {
    next = entry->next;
    if (entry->text == nullptr) continue;
    if (!fits(c, y + th / 2) || !fits(b + w * kSampleLengthShare, y - th / 2)) {
      if (entry->line != nullptr) Unlink(legend->lines, entry->line, legend->lineCount);
      if (entry->point != nullptr) Unlink(legend->points, entry->point, legend->pointCount);
      Unlink(legend->texts, entry->text, legend->textCount);
      if (laidOut != nullptr)
        laidOut->next = nullptr;
      else
        legend->marks = nullptr;
      continue;
    }
    laidOut = entry;
    y -= th * kEntryDropShare;
    SceneText *text = entry->text;
    Extents e = Measure(device, b, y, text->text, kAlignRight, colour, text->font);
    text->vertex->x = e.LowerX();
    text->vertex->y = e.LowerY();
    text->alignment = int16_t(kLegendTextAlignment);
    text->attribute = colour;
    if (entry->line != nullptr) {
      entry->line->from->x = c;
      entry->line->from->y = y;
      entry->line->to->x = a;
      entry->line->to->y = y;
    }
    if (ScenePoint *point = entry->point) {
      double step = std::fabs(c - a) / kPointSampleSteps;
      if (step == 0) step = kPointSampleLeastStep;
      const double end = std::fmax(c, a) + step / 2;
      double x = std::fmin(c, a);
      point->vertex->x = x;
      point->vertex->y = y;
      for (x += step; x < end; x += step) {
        ScenePoint *extra = NewRecord<ScenePoint>(h.area);
        extra->vertex = h.NewVertex(x, y);
        extra->attribute = point->attribute;
        extra->size = point->size;
        h.AddPoint(extra);
        LegendEntry *copy = NewRecord<LegendEntry>(h.area);
        copy->object = entry->object;
        copy->point = extra;
        h.AddEntry(copy);
      }
    }
    y = e.LowerY() - kEntrySpacing * th;
  }

  LegendEntry *end = NewRecord<LegendEntry>(h.area);
  if (LegendEntry *tail = LastEntry(legend))
    tail->next = end;
  else
    legend->marks = reinterpret_cast<SceneObjectMark *>(end);
  h.AddEntry(NewRecord<LegendEntry>(h.area));
  return y1 - y;
}

}  // namespace

void enumerateStringByLine(const char *text, int (*callback)(const char *line, int64_t number, void *data),
                           void *data) {
  PlotLock lock;
  lock.RequireHeld();
  if (text == nullptr) return;
  std::string copy(text);  // released on every way out, a raised error included
  char *line = copy.data();
  for (int64_t number = 0;; number++) {
    char *end = strchr(line, kLineBreak);
    if (end != nullptr) *end = '\0';
    if (callback(line, number, data) == 0 || end == nullptr) return;
    line = end + 1;
  }
}

void MeasureTitle(RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box) {
  TitleWalk walk{device, TitleFont(plot, frame), 0, 0};
  const char *title = TitleText(plot, frame);
  if (title != nullptr && device->getTextExtents != nullptr) enumerateStringByLine(title, SumLineHeight, &walk);
  box->xLower = -1;
  box->xUpper = 1;
  box->yLower = 1;
  box->yUpper = 1 + walk.height;
}

void drawTitle(RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box) {
  PlotLock lock;
  lock.RequireHeld();
  const char *title = TitleText(plot, frame);
  if (title == nullptr || device->getTextExtents == nullptr || device->drawText == nullptr) return;
  TitleWalk walk{device, TitleFont(plot, frame), box->yUpper, RenderTextColour(device)};
  // A box lower than the fallback top (the picture and its title room of a
  // plot far wider than high) has the title hang from its own top, inside
  // what the device shows.
  walk.fallbackTop = std::fmin(kTitleFallbackTop, box->yUpper);
  enumerateStringByLine(title, DrawTitleLine, &walk);
}

void MeasureLegend(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, Scene *legend,
                   ViewportBox *box) {
  if (!LegendHasSamples(plot, legend)) return;
  LegendScene scratch = NewLegendScene(area);
  double g = LayoutLegend(device, plot, frame, legend, scratch, nullptr);
  // The picture's box as it would be unconstrained.
  struct ScalingOverride {
    PlotFrame *frame;
    int32_t saved;
    ~ScalingOverride() { frame->options.scaling = saved; }
  } override{frame, frame->options.scaling};
  frame->options.scaling = kScalingUnconstrained;
  Transform2D t;
  ViewportBox picture{};
  buildtrans2d(plot, frame, &t, &picture);
  box->xLower = picture.xLower;
  box->xUpper = picture.xUpper;
  box->yUpper = picture.yLower;
  box->yLower = picture.yLower - (g + kLegendMarginShare * (picture.yUpper - picture.yLower));
}

void drawlegend2d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, ViewportBox *box,
                  Scene *legend) {
  PlotLock lock;
  lock.RequireHeld();
  if (!LegendHasSamples(plot, legend)) return;
  LegendScene h = NewLegendScene(area);
  struct TopRestore {
    ViewportBox *box;
    double saved;
    ~TopRestore() { box->yUpper = saved; }
  } restore{box, box->yUpper};
  box->yUpper = kLegendDrawTop;
  LayoutLegend(device, plot, frame, legend, h, box);
  dumpscene(device, legend);
  dumpscene(device, h.scene);
}
