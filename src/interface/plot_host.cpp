// The plot host API: a host that received a plot handle draws it through its
// own device vector with PlotRender, reads the plot's settings by number, and
// disposes of it. The renderer draws in scene coordinates; the adapters here
// turn every drawing step into integer device coordinates, map colours
// through the frame's palette when the device has one, and keep the last
// polygon for PlotGetPolygonPoint.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interface/hostapi.h"
#include "interface/kovra_host.h"
#include "eval/errors.h"
#include "plot/plot.h"
#include "plot/render.h"
#include "store/heap.h"

namespace {

constexpr size_t kPlotErrorLimit = 255;
constexpr const char *kMsgNoPlotHandle = "no plot to render";
// A device's margin: the plot fills eight tenths of its width and height.
constexpr double kDeviceFill = 0.8;
constexpr double kViewportTolerance = 2e-10;
constexpr int64_t kQueryColours = 2, kQueryLightBackground = 4, kQueryWidth = 5, kQueryHeight = 6;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr const char *kBBoxPlotText =
    "plots[display](plottools[cuboid]([0,0,0],[1,1,1]),style=patch,shading=none);";

// The host side of one rendering, reached from the RenderDevice.
struct HostLink {
  PlotHandle *handle;
  PlotDeviceVector *dev;
  void *data;
  RenderColourTable *colours;
  double xOffset, xScale, yOffset, yScale;
};

// The polygon last handed to the host, for PlotGetPolygonPoint.
struct CurrentPolygon {
  const int64_t *x, *y;
  int64_t count;
};
CurrentPolygon gPolygon = {nullptr, nullptr, 0};

PlotHandle *gBBoxPlot = nullptr;

HostLink *LinkOf(RenderDevice *device) { return static_cast<HostLink *>(device->hostLink); }

int64_t DeviceX(const HostLink *link, double x) { return int64_t(std::trunc((x + link->xOffset) * link->xScale + 0.5)); }
int64_t DeviceY(const HostLink *link, double y) { return int64_t(std::trunc((y + link->yOffset) * link->yScale + 0.5)); }

int64_t DeviceAttribute(const HostLink *link, RenderAttribute attribute) {
  if (link->colours == nullptr) return int64_t(attribute);
  uint64_t index = uint64_t(rc_lookup(link->colours, uint32_t(attribute & kAttrColourMask)));
  return int64_t((attribute & ~kAttrColourMask) | index);
}

// The host's slots are called with the renderer's state in use: a plot entry
// called from one of them is refused rather than deadlocking.
#define HOST_CALL(link, slot, ...)                                                      \
  do {                                                                                  \
    if ((link)->dev->slot != nullptr) {                                                 \
      PlotCallbackScope inCallback;                                                     \
      (link)->dev->slot((link)->data, (link)->dev, (link)->handle, ##__VA_ARGS__);      \
    }                                                                                   \
  } while (0)

int64_t QueryDevice(HostLink *link, int64_t parameter) {
  KOVRA_TRACE("queryDevice", "data=%p,dev=%p,plot=%p,parameter=%ld", link->data, (void *)link->dev,
              (void *)link->handle, (long)parameter);
  if (link->dev->queryDevice == nullptr) return 0;
  PlotCallbackScope inCallback;
  return link->dev->queryDevice(link->data, link->dev, link->handle, parameter);
}

void AdaptDrawPoint(RenderDevice *device, double x, double y, RenderAttribute attribute, int64_t size) {
  HostLink *link = LinkOf(device);
  int64_t dx = DeviceX(link, x), dy = DeviceY(link, y), a = DeviceAttribute(link, attribute);
  KOVRA_TRACE("drawPoint", "data=%p,dev=%p,plot=%p,x=%ld,y=%ld,attrib=%ld,size=%ld", link->data, (void *)link->dev,
              (void *)link->handle, (long)dx, (long)dy, (long)a, (long)size);
  HOST_CALL(link, drawPoint, dx, dy, a, size);
}

template <bool Axis>
void AdaptDrawLine(RenderDevice *device, double x1, double y1, double x2, double y2, RenderAttribute attribute) {
  HostLink *link = LinkOf(device);
  int64_t a1 = DeviceX(link, x1), b1 = DeviceY(link, y1), a2 = DeviceX(link, x2), b2 = DeviceY(link, y2);
  int64_t a = DeviceAttribute(link, attribute);
  KOVRA_TRACE(Axis ? "drawAxisLine" : "drawLine", "data=%p,dev=%p,plot=%p,x1=%ld,y1=%ld,x2=%ld,y2=%ld,attrib=%ld",
              link->data, (void *)link->dev, (void *)link->handle, (long)a1, (long)b1, (long)a2, (long)b2, (long)a);
  if (Axis)
    HOST_CALL(link, drawAxisLine, a1, b1, a2, b2, a);
  else
    HOST_CALL(link, drawLine, a1, b1, a2, b2, a);
}

// The device coordinates are written over the renderer's own arrays (it
// allows that), so the host's view of the polygon stays valid while it draws.
void AdaptDrawPolygon(RenderDevice *device, int64_t count, double *xs, double *ys, RenderAttribute attribute) {
  HostLink *link = LinkOf(device);
  int64_t *ix = reinterpret_cast<int64_t *>(xs), *iy = reinterpret_cast<int64_t *>(ys);
  for (int64_t i = 0; i < count; i++) {
    int64_t dx = DeviceX(link, xs[i]), dy = DeviceY(link, ys[i]);
    ix[i] = dx;
    iy[i] = dy;
  }
  gPolygon = {ix, iy, count};
  int64_t a = DeviceAttribute(link, attribute);
  KOVRA_TRACE("drawPolygon", "data=%p,dev=%p,plot=%p,numPoints=%ld,x=%p,y=%p,attrib=%ld", link->data,
              (void *)link->dev, (void *)link->handle, (long)count, (void *)ix, (void *)iy, (long)a);
  HOST_CALL(link, drawPolygon, count, ix, iy, a);
}

template <bool Axis>
void AdaptDrawText(RenderDevice *device, double x, double y, const char *text, int64_t alignment,
                   RenderAttribute attribute, int64_t font, double degrees) {
  HostLink *link = LinkOf(device);
  int64_t dx = DeviceX(link, x), dy = DeviceY(link, y), a = DeviceAttribute(link, attribute);
  int64_t angle = int64_t(degrees);
  KOVRA_TRACE(Axis ? "drawAxisText" : "drawText",
              "data=%p,dev=%p,plot=%p,x=%ld,y=%ld,text=\"%s\",alignment=%ld,attrib=%ld,font=%ld,degrees=%ld",
              link->data, (void *)link->dev, (void *)link->handle, (long)dx, (long)dy, text, (long)alignment,
              (long)a, (long)font, (long)angle);
  if (Axis)
    HOST_CALL(link, drawAxisText, dx, dy, text, alignment, a, font, angle);
  else
    HOST_CALL(link, drawText, dx, dy, text, alignment, a, font, angle);
}

void AdaptGetTextExtents(RenderDevice *device, double x, double y, const char *text, int64_t alignment,
                         RenderAttribute attribute, int64_t font, double rotation, double *llx, double *lly,
                         double *urx, double *ury) {
  HostLink *link = LinkOf(device);
  int64_t dx = DeviceX(link, x), dy = DeviceY(link, y), a = DeviceAttribute(link, attribute);
  int64_t angle = int64_t(rotation);
  int64_t box[4] = {dx, dy, dx, dy};
  KOVRA_TRACE("getTextExtents",
              "data=%p,dev=%p,plot=%p,x=%ld,y=%ld,text=\"%s\",alignment=%ld,attrib=%ld,font=%ld,rotation=%ld",
              link->data, (void *)link->dev, (void *)link->handle, (long)dx, (long)dy, text, (long)alignment,
              (long)a, (long)font, (long)angle);
  HOST_CALL(link, getTextExtents, dx, dy, text, alignment, a, font, angle, &box[0], &box[1], &box[2], &box[3]);
  *llx = double(box[0]) / link->xScale - link->xOffset;
  *lly = double(box[1]) / link->yScale - link->yOffset;
  *urx = double(box[2]) / link->xScale - link->xOffset;
  *ury = double(box[3]) / link->yScale - link->yOffset;
}

// Maps the scene rectangle onto the device with a tenth of margin on each
// side; constrained scaling keeps one scale for both axes.
void AdaptSetViewport(RenderDevice *device, double xmin, double xmax, double ymin, double ymax) {
  HostLink *link = LinkOf(device);
  double width = double(QueryDevice(link, kQueryWidth));
  double height = double(QueryDevice(link, kQueryHeight));
  double tolerance = (ymax + (xmax - xmin) - ymin) * kViewportTolerance;
  double xs = xmax - xmin > tolerance ? kDeviceFill * width / (xmax - xmin) : 1;
  double ys = ymax - ymin > tolerance ? kDeviceFill * height / (ymax - ymin) : 1;
  if (link->handle->plot->options.scaling == kScalingConstrained) xs = ys = std::fmin(xs, ys);
  link->xScale = xs;
  link->yScale = ys;
  link->xOffset = (width / xs - xmax - xmin) / 2;
  link->yOffset = (height / ys - ymax - ymin) / 2;
}

template <class T>
void AddListColours(RenderColourTable *table, T *list) {
  for (; list != nullptr; list = list->next) rc_addcolour(table, uint32_t(list->attribute & kAttrColourMask));
}

void AdaptStartImage(RenderDevice *device, Scene *scene) {
  HostLink *link = LinkOf(device);
  BeginFrameBuffering(device, kBufferLines | kBufferPoints | kBufferTexts);
  device->lightBackground = QueryDevice(link, kQueryLightBackground);
  int64_t n = QueryDevice(link, kQueryColours);
  uint32_t *map = nullptr;
  int64_t mapSize = 0;
  rc_done(link->colours);
  link->colours = nullptr;
  if (n >= 1) {
    link->colours = rc_init(n);
    if (link->colours != nullptr) {
      rc_addcolour(link->colours, 0);
      rc_addcolour(link->colours, kWhite);
      if (scene != nullptr) {
        AddListColours(link->colours, scene->points);
        AddListColours(link->colours, scene->lines);
        AddListColours(link->colours, scene->polygons);
        AddListColours(link->colours, scene->texts);
      }
      map = rc_build(link->colours, &mapSize);
    }
  }
  KOVRA_TRACE("startImage", "data=%p,dev=%p,plot=%p", link->data, (void *)link->dev, (void *)link->handle);
  HOST_CALL(link, startImage);
  if (map != nullptr) {
    KOVRA_TRACE("setColorMap", "data=%p,dev=%p,plot=%p,numColors=%ld,rgb=%p", link->data, (void *)link->dev,
                (void *)link->handle, (long)mapSize, (void *)map);
    HOST_CALL(link, setColorMap, mapSize, map);
  }
}

int32_t AdaptEndImage(RenderDevice *device, int32_t moreFrames) {
  HostLink *link = LinkOf(device);
  EndFrameBuffering(device);
  KOVRA_TRACE("endImage", "data=%p,dev=%p,plot=%p", link->data, (void *)link->dev, (void *)link->handle);
  int64_t answer = 1;
  if (link->dev->endImage != nullptr) {
    PlotCallbackScope inCallback;
    answer = link->dev->endImage(link->data, link->dev, link->handle);
  }
  rc_done(link->colours);
  link->colours = nullptr;
  return answer != 0 ? 1 : 0;
}

// An interrupt, time limit or stop already pending in the kernel ends the
// drawing as the host's own answer would (what is drawn stays drawn), so a
// long rendering stops soon after Ctrl-C; the kernel reports it afterwards.
constexpr Word kStoppingEvents = kEventInterrupt | kEventCpuLimit | kEventStop;

int32_t AdaptQueryInterrupt(RenderDevice *device) {
  HostLink *link = LinkOf(device);
  if ((KernelEventWord.load(std::memory_order_relaxed) & kStoppingEvents) != 0) return 1;
  if (link->dev->plotQueryInterrupt == nullptr) return 0;
  KOVRA_TRACE("plotQueryInterrupt", "data=%p,dev=%p,plot=%p", link->data, (void *)link->dev, (void *)link->handle);
  PlotCallbackScope inCallback;
  return link->dev->plotQueryInterrupt(link->data, link->dev, link->handle) != 0 ? 1 : 0;
}

struct RenderErrorRecord {
  char text[kPlotErrorLimit + 1];
};

void KeepRenderError(const char *message, RenderErrorRecord *record) {
  snprintf(record->text, sizeof record->text, "%.*s", int(kPlotErrorLimit), message != nullptr ? message : "");
}

// The error text of the last rendering (process-wide: one rendering at a time).
RenderErrorRecord gRenderError;

// Renders under a trap. Answers null or the error text. With rethrow set, a
// stopping error (an interrupt, a time limit) and a stop or thread exit go on
// to the caller's evaluation instead of ending only the rendering.
const char *RenderUnderTrap(PlotHandle *handle, PlotDeviceVector *dev, void *data, bool rethrow) {
  gRenderError.text[0] = '\0';
  if (handle == nullptr || handle->plot == nullptr || dev == nullptr) return kMsgNoPlotHandle;
  HostLink link{handle, dev, data, nullptr, 0.0, 1.0, 0.0, 1.0};
  RenderDevice device{};
  device.drawPoint = AdaptDrawPoint;
  device.drawLine = AdaptDrawLine<false>;
  device.drawPolygon = AdaptDrawPolygon;
  device.drawText = AdaptDrawText<false>;
  device.getTextExtents = dev->getTextExtents != nullptr ? AdaptGetTextExtents : nullptr;
  device.drawAxisLine = AdaptDrawLine<true>;
  device.drawAxisText = AdaptDrawText<true>;
  device.setViewport = AdaptSetViewport;
  device.startImage = AdaptStartImage;
  device.endImage = AdaptEndImage;
  device.plotQueryInterrupt = AdaptQueryInterrupt;
  device.lightBackground = 1;
  device.titleGap = 0;
  device.hostLink = &link;
  MemoryArea *area = area_create(0, "ruvuruv");
  if (area == nullptr) return kMsgOutOfMemory;
  _ThreadLocalData *state = CurrentThreadState();
  PlotRecord *plot = handle->plot;
  int jump = 0;
  {
    struct Cleanup {
      MemoryArea *area;
      HostLink *link;
      RenderDevice *device;
      ~Cleanup() {
        if (device->bufferArea != nullptr) AbandonFrameBuffering(device);
        rc_done(link->colours);
        link->colours = nullptr;
        area_dispose(area);
        gPolygon = {nullptr, nullptr, 0};
      }
    } cleanup{area, &link, &device};
    jump = RunTrapped([&] {
      if (plot->dimension == 3)
        RenderPlot3D(area, &device, plot);
      else
        RenderPlot2D(area, &device, plot);
    });
  }
  if (jump == kJumpError) {
    if (rethrow && IsStoppingError(state)) RethrowLastError();
    // The formatted message, not its template ("%1" for a formatted one).
    const char *message = LastErrorMessage(state);
    if (message != nullptr && message[0] != '\0') KeepRenderError(message, &gRenderError);
    if (gRenderError.text[0] == '\0') KeepRenderError(kMsgNoPlotHandle, &gRenderError);
    return gRenderError.text;
  }
  if (jump != 0 && rethrow) KernelLongJump(jump);
  return nullptr;
}

PlotRecord *RecordOf(KovraPlot plot) {
  auto *handle = static_cast<PlotHandle *>(plot);
  return handle != nullptr ? handle->plot : nullptr;
}

}  // namespace

PlotHandle *NewPlotHandle(PlotRecord *plot, MemoryArea *area) {
  auto *handle = static_cast<PlotHandle *>(malloc(sizeof(PlotHandle)));
  if (handle == nullptr) {
    area_dispose(area);
    userror(kMsgOutOfMemory);
  }
  handle->plot = plot;
  handle->area = area;
  return handle;
}

const char *RenderPlotHandle(PlotHandle *handle, PlotDeviceVector *dev, void *data) {
  return RenderUnderTrap(handle, dev, data, true);
}

const char *PlotRender(KovraPlot plot, PlotDeviceVector *dev, void *data) {
  KOVRA_TRACE("PlotRender", "plot=%p,dev=%p,data=%p", plot, (void *)dev, data);
  const char *result;
  {
    PlotLock lock;
    result = lock.held() ? RenderUnderTrap(static_cast<PlotHandle *>(plot), dev, data, false) : kMsgPlotReentered;
  }
  if (result == nullptr)
    KOVRA_TRACE("PlotRender", "return(NULL)");
  else
    KOVRA_TRACE("PlotRender", "return(\"%.500s\")", result);
  return result;
}

void PlotDispose(KovraPlot plot) {
  KOVRA_TRACE("PlotDispose", "plot=%p", plot);
  auto *handle = static_cast<PlotHandle *>(plot);
  if (handle != nullptr) {
    PlotLock lock;
    if (lock.held()) {
      if (handle == gBBoxPlot) gBBoxPlot = nullptr;
      // The delivery kept the plot's operands from the collector for as
      // long as the host holds the handle.
      if (handle->plot != nullptr && handle->plot->sourceOperands != nullptr) AllowGC(handle->plot->sourceOperands);
      if (handle->area != nullptr) area_dispose(handle->area);
      free(handle);
    }
  }
  KOVRA_TRACE("PlotDispose", "return");
}

// ---------------------------------------------------------------------------
// Settings by number
// ---------------------------------------------------------------------------

namespace {

enum PlotAttribute {
  kAttrAxesStyle = 0, kAttrColourKind = 1, kAttrLightModel = 2, kAttrGridStyle = 3, kAttrStyle = 4,
  kAttrTheta = 5, kAttrPhi = 6, kAttrProjection = 7, kAttrScaling = 8, kAttrFrameScaling = 9,
  kAttrLegend = 10, kAttrTickSubdivisions = 11
};
constexpr int kAttributeCount = 12;
constexpr int kStyleBits = 7;

bool IsThreeDAttribute(int attr) {
  return attr == kAttrColourKind || attr == kAttrLightModel || attr == kAttrGridStyle || attr == kAttrTheta ||
         attr == kAttrPhi || attr == kAttrProjection;
}

// The projection attribute's codes: 2 and 3 orthogonal, 4 to 6 perspective of
// decreasing distance.
constexpr struct {
  int value;
  int32_t kind;
  double projection;
} kProjectionCodes[] = {{2, kProjectionOrthogonal, 1.0}, {3, kProjectionOrthogonal, 1.0},
                        {4, kProjectionPerspective, 1.0}, {5, kProjectionPerspective, 0.5},
                        {6, kProjectionPerspective, 0.1}};

}  // namespace

void PlotSetAttribute(KovraPlot handle, int attr, int value) {
  KOVRA_TRACE("PlotSetAttribute", "plot=%p,attr=%d,value=%d", handle, attr, value);
  PlotLock lock;
  PlotRecord *plot = RecordOf(handle);
  if (!lock.held() || plot == nullptr) {
    KOVRA_TRACE("PlotSetAttribute", "return");
    return;
  }
  PlotOptions &o = plot->options;
  if (attr < 0 || attr >= kAttributeCount) {
    KOVRA_TRACE("PlotSetAttribute", "*** unknown attribute ***");
  } else if (!(IsThreeDAttribute(attr) && plot->dimension != 3)) {
    switch (attr) {
      case kAttrAxesStyle: o.axesStyle = value; break;
      case kAttrColourKind:
        if (o.defaults.colour != nullptr) o.defaults.colour->kind = value;
        break;
      case kAttrLightModel: o.lightModel = value; break;
      case kAttrGridStyle: o.defaults.gridStyle = value; break;
      case kAttrStyle: o.defaults.style = value & kStyleBits; break;
      case kAttrTheta:
        if (o.orientation != nullptr) o.orientation->theta = double(value);
        break;
      case kAttrPhi:
        if (o.orientation != nullptr) o.orientation->phi = double(value);
        break;
      case kAttrProjection:
        for (const auto &code : kProjectionCodes)
          if (code.value == value && o.orientation != nullptr) {
            o.projectionKind = code.kind;
            o.orientation->projection = code.projection;
          }
        break;
      case kAttrScaling: o.scaling = value; break;
      case kAttrFrameScaling: plot->frameScaling = value; break;
      case kAttrLegend: o.legendFlag = value; break;
      case kAttrTickSubdivisions: o.tickSubdivisions = int64_t(value); break;
    }
  }
  KOVRA_TRACE("PlotSetAttribute", "return");
}

int PlotGetAttribute(KovraPlot handle, int attr) {
  KOVRA_TRACE("PlotGetAttribute", "plot=%p,attr=%d", handle, attr);
  int answer = -1;
  {
    PlotLock lock;
    PlotRecord *plot = RecordOf(handle);
    if (lock.held() && plot != nullptr && attr >= 0 && attr < kAttributeCount &&
        !(IsThreeDAttribute(attr) && plot->dimension != 3)) {
      PlotOptions &o = plot->options;
      switch (attr) {
        case kAttrAxesStyle: answer = o.axesStyle; break;
        case kAttrColourKind: answer = o.defaults.colour != nullptr ? o.defaults.colour->kind : -1; break;
        case kAttrLightModel: answer = o.lightModel; break;
        case kAttrGridStyle: answer = o.defaults.gridStyle; break;
        case kAttrStyle: answer = o.defaults.style; break;
        case kAttrTheta: answer = o.orientation != nullptr ? int(o.orientation->theta) : -1; break;
        case kAttrPhi: answer = o.orientation != nullptr ? int(o.orientation->phi) : -1; break;
        case kAttrProjection:
          if (o.projectionKind == kProjectionOrthogonal)
            answer = 3;
          else if (o.orientation != nullptr)
            answer = o.orientation->projection < 0.5 ? 6 : o.orientation->projection > 0.5 ? 4 : 5;
          break;
        case kAttrScaling: answer = o.scaling; break;
        case kAttrFrameScaling: answer = plot->frameScaling; break;
        case kAttrLegend: answer = int(o.legendFlag); break;
        case kAttrTickSubdivisions: answer = int(uint32_t(uint64_t(o.tickSubdivisions))); break;
      }
    }
  }
  KOVRA_TRACE("PlotGetAttribute", "return(%d)", answer);
  return answer;
}

void PlotGetAxisRanges(KovraPlot handle, double ar[6]) {
  KOVRA_TRACE("PlotGetAxisRanges", "plot=%p,ar=%p", handle, (void *)ar);
  PlotRecord *plot = RecordOf(handle);
  if (plot != nullptr && ar != nullptr) {
    const double ranges[6] = {plot->xMin, plot->xMax, plot->yMin, plot->yMax, plot->zMin, plot->zMax};
    memcpy(ar, ranges, sizeof ranges);
  }
  KOVRA_TRACE("PlotGetAxisRanges", "return");
}

static void CopyBounded(char *out, int size, const char *text) {
  if (out == nullptr || size <= 0) return;
  snprintf(out, size_t(size), "%s", text);
}

int PlotGetFont(KovraPlot handle, long font, char *name, int nameSize, char *style, int styleSize, long *size) {
  KOVRA_TRACE("PlotGetFont", "plot=%p,font=%ld,name=%p,nameSize=%d,style=%p,styleSize=%d,size=%p", handle, font,
              (void *)name, nameSize, (void *)style, styleSize, (void *)size);
  PlotRecord *plot = RecordOf(handle);
  if (plot == nullptr || font < -1 || font > plot->fontCount) {
    KOVRA_TRACE("PlotGetFont", "return(FALSE)");
    return 0;
  }
  // -1 is the plot's default font, 0 the font of its title.
  int64_t index = font == -1 ? plot->options.defaults.font : font == 0 ? plot->options.titleFont : int64_t(font);
  const PlotFont *entry = index >= 1 && index <= plot->fontCount && plot->fonts != nullptr ? plot->fonts[index - 1]
                                                                                             : nullptr;
  CopyBounded(name, nameSize, entry != nullptr && entry->family != nullptr ? entry->family : "helvetica");
  CopyBounded(style, styleSize, entry != nullptr && entry->style != nullptr ? entry->style : "");
  if (size != nullptr) *size = entry != nullptr ? long(entry->size) : 10;
  KOVRA_TRACE("PlotGetFont", "return(TRUE)");
  return 1;
}

long PlotGetFrameCount(KovraPlot handle) {
  KOVRA_TRACE("PlotGetFrameCount", "plot=%p", handle);
  PlotRecord *plot = RecordOf(handle);
  long count = plot != nullptr && plot->frameCount >= 2 ? long(plot->frameCount) : 0;
  KOVRA_TRACE("PlotGetFrameCount", "return(%ld)", count);
  return count;
}

long PlotGetDimensions(KovraPlot handle) {
  KOVRA_TRACE("PlotGetDimensions", "plot=%p", handle);
  PlotRecord *plot = RecordOf(handle);
  long dimension = plot != nullptr ? long(plot->dimension) : 0;
  KOVRA_TRACE("PlotGetDimensions", "return(%ld)", dimension);
  return dimension;
}

void PlotGetPolygonPoint(long i, long *x, long *y) {
  KOVRA_TRACE("PlotGetPolygonPoint", "i=%d,x=%p,y=%p", int(i), (void *)x, (void *)y);
  if (i >= 0 && i < gPolygon.count && gPolygon.x != nullptr) {
    if (x != nullptr) *x = long(gPolygon.x[i]);
    if (y != nullptr) *y = long(gPolygon.y[i]);
  }
  KOVRA_TRACE("PlotGetPolygonPoint", "return,*x=%ld,*y=%ld", x != nullptr ? *x : 0L, y != nullptr ? *y : 0L);
}

// ---------------------------------------------------------------------------
// The unit cube, made once by the library's plotting packages
// ---------------------------------------------------------------------------

namespace {
void IgnoreText(void *, int, const char *) {}
void ForgetBBoxPlot(void *, int64_t, const char *) { gBBoxPlot = nullptr; }
void KeepBBoxPlot(void *, void *plot) { gBBoxPlot = static_cast<PlotHandle *>(plot); }
}  // namespace

KovraPlot PlotGetBBox3D(int kovraID) {
  KOVRA_TRACE("PlotGetBBox3D", "kovraID=%d", kovraID);
  if (gBBoxPlot == nullptr) {
    HostCallBackVector vector{};
    vector.textCallBack = IgnoreText;
    vector.errorCallBack = ForgetBBoxPlot;
    vector.plotCallBack = KeepBBoxPlot;
    KovraEvaluate(kovraID, kBBoxPlotText, &vector, nullptr);
  }
  KOVRA_TRACE("PlotGetBBox3D", "return(%p)", (void *)gBBoxPlot);
  return gBBoxPlot;
}

void PlotDisposeBBox3D(void) {
  KOVRA_TRACE("PlotDisposeBBox3D", "%s", "");
  if (gBBoxPlot != nullptr) {
    PlotHandle *held = gBBoxPlot;
    gBBoxPlot = nullptr;
    PlotDispose(held);
  }
  KOVRA_TRACE("PlotDisposeBBox3D", "return");
}
