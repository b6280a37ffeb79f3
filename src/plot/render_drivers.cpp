// The two render drivers: a converted plot is built into one scene per frame,
// mapped, lit and drawn frame by frame through the device, with room made
// for the title (and in 2-D the legend) above and below the picture. The order
// of the device calls is what hosts rely on.
#include <algorithm>

#include "plot/render.h"
#include "eval/errors.h"
#include "store/heap.h"

namespace {

// A title or legend takes at most half a unit of the normalised box.
constexpr double kMaxShare = 0.5;
// 2-D frames get half as much room again as their title and legend need.
constexpr double kTwoDSpaceFactor = 1.5;
// A box at least this many times the title and legend shares high gives them
// room in proportion to its height.
constexpr double kLeastSharedHeight = 2;
// Polygons reach the device with at most this many vertices.
constexpr int64_t kMaxPolygonVertices = 128;

// The share of a title or legend of height h: h plus the gap (at most h).
double Share(double h, double gap) {
  if (h <= 0) return 0;
  return std::min(h + std::min(gap, h), kMaxShare);
}

double TitleHeight(RenderDevice *device, PlotRecord *plot) {
  ViewportBox title{};
  MeasureTitle(device, plot, plot->firstFrame, &title);
  return title.yUpper - title.yLower;
}

// The temporary area of one render and the occupied-region lists that live
// in it; both go on every way out.
class PlotTemp {
 public:
  PlotTemp() : area_(area_create(0, "plot-temp")) {
    if (area_ == nullptr) userror(kMsgOutOfMemory);
    RAInitMemory(area_);
  }
  ~PlotTemp() {
    RAEnd();
    area_dispose(area_);
  }
  PlotTemp(const PlotTemp &) = delete;
  PlotTemp &operator=(const PlotTemp &) = delete;
  MemoryArea *area() const { return area_; }

 private:
  MemoryArea *area_;
};

void DrawLinesPointsTexts(RenderDevice *device, Scene *scene) {
  for (SceneLine *l = scene->lines; l != nullptr; l = l->next)
    device->drawLine(device, l->from->x, l->from->y, l->to->x, l->to->y, l->attribute);
  for (ScenePoint *p = scene->points; p != nullptr; p = p->next)
    device->drawPoint(device, p->vertex->x, p->vertex->y, p->attribute, p->size);
  for (SceneText *t = scene->texts; t != nullptr; t = t->next)
    device->drawText(device, t->vertex->x, t->vertex->y, t->text, t->alignment, t->attribute, t->font, 0);
}

void DrawPolygons(RenderDevice *device, Scene *scene) {
  double xs[kMaxPolygonVertices], ys[kMaxPolygonVertices];
  for (ScenePolygon *p = scene->polygons; p != nullptr; p = p->next) {
    int64_t n = std::min(p->count, kMaxPolygonVertices);
    for (int64_t i = 0; i < n; i++) {
      xs[i] = p->vertex[i]->x;
      ys[i] = p->vertex[i]->y;
    }
    device->drawPolygon(device, n, xs, ys, p->attribute);
  }
}

void SetViewport(RenderDevice *device, const ViewportBox &box) {
  device->setViewport(device, box.xLower, box.xUpper, box.yLower, box.yUpper);
}

bool ShowsLegend(PlotRecord *plot) { return PlotHasLegend(plot) != 0 && plot->frameCount == 1; }

}  // namespace

int64_t PlotHasLegend(PlotRecord *plot) { return plot->options.legendFlag; }

ViewportBox *add3DTitleSpace(MemoryArea *, RenderDevice *device, PlotRecord *plot, PlotFrame *, ViewportBox *box) {
  double t = Share(TitleHeight(device, plot), device->titleGap);
  double h = box->yUpper - box->yLower;
  // As in 2-D, a box lower than twice the share (a flat object seen edge on)
  // is given the room of one exactly that high.
  double f = h > kLeastSharedHeight * t ? h / (h - t) : kLeastSharedHeight / (kLeastSharedHeight - 1);
  ViewportBox widened = *box;
  widened.yUpper = box->yUpper + t * f;
  viewport_union(nullptr, box, &widened, box);
  return box;
}

void add2DTitleAndLegendSpaces(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *,
                               Scene *legend, ViewportBox *box) {
  double gap = device->titleGap;
  double t = Share(TitleHeight(device, plot), gap);
  double l = 0;
  if (ShowsLegend(plot)) {
    ViewportBox legendBox{};
    MeasureLegend(area, device, plot, plot->firstFrame, legend, &legendBox);
    l = Share(legendBox.yUpper - legendBox.yLower, gap);
  }
  double h = box->yUpper - box->yLower;
  // The room grows as the box gets lower, without end as it nears the shares
  // and negative below them: a box lower than twice the shares, as a
  // constrained plot far wider than high has, is given the room of one
  // exactly that high, the most an ordinary box's title and legend get.
  double shares = l + t;
  double f = (h > kLeastSharedHeight * shares ? h / (h - shares) : kLeastSharedHeight / (kLeastSharedHeight - 1)) *
             kTwoDSpaceFactor;
  ViewportBox widened = *box;
  if (l > 0) widened.yLower = box->yLower - l * f;
  widened.yUpper = box->yUpper + t * f;
  viewport_union(nullptr, box, &widened, box);
}

void RenderPlot3D(MemoryArea *area, RenderDevice *device, PlotRecord *plot) {
  PlotTemp temp;
  Scene *scenes = buildscene(plot, area, device->lightBackground == 0 ? 1 : 0, nullptr);
  bool ownBoxes = plot->frameScaling == kFrameScalingNonuniform;
  ViewportBox common{};
  if (!ownBoxes) {
    bool first = true;
    for (PlotFrame *frame = plot->firstFrame; frame != nullptr; frame = frame->next) {
      Transform3D t;
      ViewportBox box{};
      buildtrans3d(plot, frame, &t, &box);
      if (first)
        common = box;
      else
        viewport_union(nullptr, &common, &box, &common);
      first = false;
    }
    add3DTitleSpace(area, device, plot, plot->firstFrame, &common);
    SetViewport(device, common);
  }
  // Every scene is mapped and lit before the first frame is drawn.
  int64_t frames = 0;
  for (PlotFrame *frame = plot->firstFrame; frame != nullptr; frame = frame->next) frames++;
  Transform3D *transforms = reinterpret_cast<Transform3D *>(WordAlloc(temp.area(), frames * 16 + 1));
  ViewportBox *boxes = reinterpret_cast<ViewportBox *>(WordAlloc(temp.area(), frames * 9 + 1));
  if (transforms == nullptr || boxes == nullptr) userror(kMsgOutOfMemory);
  {
    int64_t i = 0;
    Scene *scene = scenes;
    for (PlotFrame *frame = plot->firstFrame; frame != nullptr && scene != nullptr;
         frame = frame->next, scene = scene->next, i++) {
      buildtrans3d(plot, frame, &transforms[i], &boxes[i]);
      mapscene3d(scene, &transforms[i]);
      lighting(plot, frame, scene);
    }
  }
  int64_t i = 0;
  Scene *scene = scenes;
  for (PlotFrame *frame = plot->firstFrame; frame != nullptr && scene != nullptr;
       frame = frame->next, scene = scene->next, i++) {
    device->startImage(device, scene);
    ViewportBox box = common;
    if (ownBoxes) {
      box = boxes[i];
      add3DTitleSpace(area, device, plot, frame, &box);
    }
    SetViewport(device, box);
    drawTitle(device, plot, frame, &box);
    if (scene->polygons != nullptr)
      hidden(scene, plot, device);
    else
      DrawLinesPointsTexts(device, scene);
    drawaxes3d(temp.area(), device, plot, frame, &transforms[i]);
    if (device->endImage(device, scene->next != nullptr && frame->next != nullptr ? 1 : 0) == 0) break;
  }
}

void RenderPlot2D(MemoryArea *area, RenderDevice *device, PlotRecord *plot) {
  PlotTemp temp;
  Scene *legend = nullptr;
  Scene *scenes = buildscene(plot, area, device->lightBackground == 0 ? 1 : 0, &legend);
  bool ownBoxes = plot->frameScaling == kFrameScalingNonuniform;
  ViewportBox common{};
  if (!ownBoxes) {
    bool first = true;
    for (PlotFrame *frame = plot->firstFrame; frame != nullptr; frame = frame->next) {
      Transform2D t;
      ViewportBox box{};
      buildtrans2d(plot, frame, &t, &box);
      if (first)
        common = box;
      else
        viewport_union(nullptr, &common, &box, &common);
      first = false;
    }
    // Text measured for the title and legend is measured against [-1, 1].
    device->setViewport(device, -1, 1, -1, 1);
    add2DTitleAndLegendSpaces(temp.area(), device, plot, plot->firstFrame, legend, &common);
    SetViewport(device, common);
  }
  Scene *scene = scenes;
  for (PlotFrame *frame = plot->firstFrame; frame != nullptr && scene != nullptr;
       frame = frame->next, scene = scene->next) {
    device->startImage(device, scene);
    Transform2D t;
    ViewportBox own{};
    buildtrans2d(plot, frame, &t, &own);
    ViewportBox box = common;
    if (ownBoxes) {
      box = own;
      add2DTitleAndLegendSpaces(temp.area(), device, plot, frame, legend, &box);
    }
    SetViewport(device, box);
    if (ShowsLegend(plot)) drawlegend2d(temp.area(), device, plot, frame, &box, legend);
    drawTitle(device, plot, frame, &box);
    mapscene2d(scene, &t);
    DrawPolygons(device, scene);
    DrawLinesPointsTexts(device, scene);
    drawaxes2d(temp.area(), device, plot, frame, &t);
    if (device->endImage(device, scene->next != nullptr && frame->next != nullptr ? 1 : 0) == 0) break;
  }
}
