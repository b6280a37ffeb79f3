// The axes of a 2-D frame: crossing at the origin (or at a range's lower
// bound) in NORMAL style, on the left and bottom edges of the view box in
// FRAME style, and closed into a box in BOXED style.
#include "plot/render_axes_internal.h"

namespace {

constexpr double kCentredFraction = 0.5;
// The axis label stands over the positive part of the axis unless the
// negative part is at least this many times as long.
constexpr double kNegativeShare = 1.5;

constexpr int kAxisX = 0, kAxisY = 1;

// The crossing coordinate of an axis range and the fraction along the axis
// at which its label is centred.
void Crossing(double lower, double upper, double *cross, double *fraction) {
  if (lower <= 0 && 0 <= upper) {
    *cross = 0;
    *fraction = kNegativeShare * upper > -lower ? (0.5 * upper - lower) / (upper - lower)
                                                : -0.5 * lower / (upper - lower);
  } else {
    *cross = lower;
    *fraction = kCentredFraction;
  }
}

RenderPoint Mapped(const Transform2D *t, double x, double y) {
  RenderPoint p{x, y, 0};
  TransformPoint2D(t, &p.x);
  return p;
}

void AddSegment(const RenderPoint &from, const RenderPoint &to) { AddOccupiedSegment(from.x, from.y, to.x, to.y); }

void NormalAxes(MemoryArea *area, RenderDevice *device, PlotRecord *plot, const Transform2D *t,
                const ViewportBox &box, const RenderPoint &centre) {
  double ox, fx, oy, fy;
  Crossing(box.xLower, box.xUpper, &ox, &fx);
  Crossing(box.yLower, box.yUpper, &oy, &fy);
  RenderPoint o = Mapped(t, ox, oy);
  RenderPoint yLow = Mapped(t, ox, box.yLower), yHigh = Mapped(t, ox, box.yUpper);
  RenderPoint xLow = Mapped(t, box.xLower, oy), xHigh = Mapped(t, box.xUpper, oy);
  AddSegment(yLow, yHigh);
  AddSegment(xLow, xHigh);
  DrawAxis(area, device, plot, &yLow.x, &yHigh.x, &o.x, box.yLower, box.yUpper, AxisLabelText(kAxisY),
           AxisLabelOrientation(kAxisY), AxisTickSpec(kAxisY), fy, 0, &centre.x, 0, 0);
  DrawAxis(area, device, plot, &xLow.x, &xHigh.x, &o.x, box.xLower, box.xUpper, AxisLabelText(kAxisX),
           AxisLabelOrientation(kAxisX), AxisTickSpec(kAxisX), fx, ox == oy ? 1 : 0, &centre.x, 0, 0);
}

void FramedAxes(MemoryArea *area, RenderDevice *device, PlotRecord *plot, const ViewportBox &box,
                const RenderPoint *p, const RenderPoint &centre, bool boxed) {
  AddSegment(p[0], p[1]);
  AddSegment(p[0], p[3]);
  if (boxed) {
    AddSegment(p[2], p[1]);
    AddSegment(p[2], p[3]);
  }
  DrawAxis(area, device, plot, &p[0].x, &p[1].x, &p[0].x, box.yLower, box.yUpper, AxisLabelText(kAxisY),
           AxisLabelOrientation(kAxisY), AxisTickSpec(kAxisY), kCentredFraction, 0, &centre.x, 0, 0);
  DrawAxis(area, device, plot, &p[0].x, &p[3].x, &p[0].x, box.xLower, box.xUpper, AxisLabelText(kAxisX),
           AxisLabelOrientation(kAxisX), AxisTickSpec(kAxisX), kCentredFraction, p[0].x == p[0].y ? 1 : 0,
           &centre.x, 0, 0);
  if (boxed) {
    RenderAttribute line = kAxisLineAttribute | gAxes.colour;
    device->drawAxisLine(device, p[1].x, p[1].y, p[2].x, p[2].y, line);
    device->drawAxisLine(device, p[3].x, p[3].y, p[2].x, p[2].y, line);
  }
}

}  // namespace

void drawaxes2d(MemoryArea *area, RenderDevice *device, PlotRecord *plot, PlotFrame *frame, const Transform2D *t) {
  PlotLock lock;
  lock.RequireHeld();
  ViewportBox box;
  PrepareAxes(plot, frame, device, &box);
  RenderPoint p[4] = {Mapped(t, box.xLower, box.yLower), Mapped(t, box.xLower, box.yUpper),
                      Mapped(t, box.xUpper, box.yUpper), Mapped(t, box.xUpper, box.yLower)};
  RenderPoint centre = Mapped(t, (box.xLower + box.xUpper) / 2, (box.yLower + box.yUpper) / 2);
  SetScreenSpans(p, 4);
  switch (gAxes.axesStyle) {
    case kAxesBoxed:
      FramedAxes(area, device, plot, box, p, centre, true);
      break;
    case kAxesFrame:
      FramedAxes(area, device, plot, box, p, centre, false);
      break;
    case kAxesNone:
      break;
    default:
      NormalAxes(area, device, plot, t, box, centre);
      break;
  }
}
