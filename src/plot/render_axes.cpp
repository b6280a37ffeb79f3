// Drawing one axis: its line, the tick marks with their labels and the axis
// label. Every text is placed first come, first served: it must clear the
// texts and tick marks placed before it in the frame and must not cross an
// axis line; a label that finds no room moves outward and is dropped last.
#include <cmath>
#include <utility>

#include "plot/render_axes_internal.h"

AxesState gAxes;

namespace {

// Ticks this far (relative to the range) beyond the bounds still count.
constexpr double kTickSlack = 2e-10;
// A tick this close to the origin point stands at the origin.
constexpr double kOriginSlack = 2e-10;
// Relative to the sum of the end coordinates: an axis this close to
// vertical is treated as vertical.
constexpr double kVerticalSlack = 2e-10;
// Normalised lengths up to which an axis gets no ticks, then 3, then 5.
constexpr double kNoTicksLength = 0.1;
constexpr double kFewTicksLength = 0.4;
constexpr int64_t kFewTicks = 3, kManyTicks = 5;
// The side test leaves the automatic direction unless the other side is
// farther from the reference point by this much.
constexpr double kSideMargin = 0.05;
// Tick directions with a component beyond this align the labels that way.
constexpr double kAlignThreshold = 0.2;
// The least tick step is this many character heights.
constexpr double kLeastStepHeights = 1.5;
// Character size and least step without a measuring device.
constexpr double kDefaultCharSize = 0.04;
constexpr double kDefaultLeastStep = 0.1;
// Tick length in quarter character sizes; labelled ticks are longer, and
// their labels stand a little beyond the tick's end.
constexpr double kTickShare = 0.25;
constexpr double kLabelledTickLength = 1.4;
constexpr double kPlainTickLength = 0.7;
constexpr double kTickLabelDistance = 2.0;
// Farther anchors tried for a tick label that does not fit.
constexpr double kTickLabelRetries[] = {1.4, 1.6, 1.8};
// Axis labels: below a downward-ticked axis by this much, then searched
// outward in steps of 0.01 x s for s = 8, 10, ..., 998.
constexpr double kDownwardLabelDrop = 0.08;
constexpr double kUncheckedLabelOffset = 0.08;
constexpr double kLabelStep = 0.01;
constexpr int kLabelFirstStep = 8, kLabelLastStep = 998, kLabelStepIncrement = 2;
constexpr double kVerticalDegrees = 90;
// Label gaps in widths and heights of an "N" in the tick font.
constexpr double kLabelGapXShare = 0.05;
constexpr double kLabelGapYShare = 0;
// Every placement scans what the frame holds, so a long tick list takes time
// growing with its square: the device is asked this often whether to stop.
constexpr int64_t kInterruptTicks = 64;
constexpr const char *kGapProbe = "N";
constexpr const char *kSizeProbe = "M";

void Measure(RenderDevice *device, double x, double y, const char *text, int64_t alignment, RenderAttribute attribute,
             int64_t font, double degrees, double *llx, double *lly, double *urx, double *ury) {
  device->getTextExtents(device, x, y, text, alignment, attribute, font, degrees, llx, lly, urx, ury);
}

// Whether the box (grown by the label gaps) meets a recorded text, tick mark
// or axis line.
bool Collides(double llx, double lly, double urx, double ury) {
  double xl = llx - gAxes.labelGapX, xu = urx + gAxes.labelGapX;
  double yl = lly - gAxes.labelGapY, yu = ury + gAxes.labelGapY;
  auto apart = [&](double exl, double eyl, double exu, double eyu) {
    return (xl < exl && xu < exl) || (xl > exu && xu > exu) || (yl < eyl && yu < eyl) || (yl > eyu && yu > eyu);
  };
  for (OccupiedBox *b = gOccupied.boxes; b != nullptr; b = b->next)
    if (!apart(b->xLower, b->yLower, b->xUpper, b->yUpper)) return true;
  for (OccupiedSegment *s = gOccupied.segments; s != nullptr; s = s->next) {
    if (apart(s->xLower, s->yLower, s->xUpper, s->yUpper)) continue;
    auto side = [&](double x, double y) { return (s->x2 - s->x1) * (y - s->y1) - (s->y2 - s->y1) * (x - s->x1); };
    double f0 = side(xl, yl);
    if (f0 * side(xu, yl) < 0 || f0 * side(xu, yu) < 0 || f0 * side(xl, yu) < 0) return true;
  }
  return false;
}

void RecordBox(double llx, double lly, double urx, double ury) { AddOccupiedBox(llx, lly, urx, ury); }

}  // namespace

void PrepareAxes(PlotRecord *plot, PlotFrame *frame, RenderDevice *device, ViewportBox *box) {
  viewport(plot, frame, box);
  const PlotOptions &own = frame->options, &top = plot->options;
  int64_t fallback = own.defaults.font != 0 ? own.defaults.font : top.defaults.font;
  gAxes.axisLabelFont = own.axesLabelsFont != 0 ? own.axesLabelsFont
                        : top.axesLabelsFont != 0 ? top.axesLabelsFont
                                                  : fallback;
  gAxes.tickLabelFont = own.ticksFont != 0 ? own.ticksFont : top.ticksFont != 0 ? top.ticksFont : fallback;
  gAxes.axesStyle = own.axesStyle != 0 ? own.axesStyle : top.axesStyle;
  gAxes.tickSpecs = own.ticks != nullptr ? own.ticks : top.ticks;
  gAxes.tickSubdivisions = own.tickSubdivisions != 0 ? own.tickSubdivisions : top.tickSubdivisions;
  gAxes.axisLabels = own.axesLabels != nullptr ? own.axesLabels : top.axesLabels;
  gAxes.colour = RenderTextColour(device);
  gAxes.labelGapX = gAxes.labelGapY = 0;
  if (device->getTextExtents != nullptr) {
    double llx, lly, urx, ury;
    Measure(device, 0, 0, kGapProbe, 0, 0, gAxes.tickLabelFont, 0, &llx, &lly, &urx, &ury);
    gAxes.labelGapX = kLabelGapXShare * std::fabs(urx - llx);
    gAxes.labelGapY = kLabelGapYShare * std::fabs(ury - lly);
  }
  gOccupied.boxes = nullptr;
  gOccupied.segments = nullptr;
}

void SetScreenSpans(const RenderPoint *corners, int count) {
  double xl = corners[0].x, xu = corners[0].x, yl = corners[0].y, yu = corners[0].y;
  for (int i = 1; i < count; i++) {
    xl = std::fmin(xl, corners[i].x);
    xu = std::fmax(xu, corners[i].x);
    yl = std::fmin(yl, corners[i].y);
    yu = std::fmax(yu, corners[i].y);
  }
  gAxes.screenSpanX = xu - xl != 0 ? xu - xl : 1;
  gAxes.screenSpanY = yu - yl != 0 ? yu - yl : 1;
  gAxes.screenMaxX = xu;
}

int PlaceAxisText(RenderDevice *device, double x, double y, const char *text, int64_t alignment,
                  RenderAttribute attribute, int64_t font, double degrees, double *llx, double *lly, double *urx,
                  double *ury) {
  if (device->getTextExtents == nullptr) {
    device->drawAxisText(device, x, y, text, alignment, attribute, font, degrees);
    return 0;
  }
  Measure(device, x, y, text, alignment, attribute, font, degrees, llx, lly, urx, ury);
  if (Collides(*llx, *lly, *urx, *ury)) return 1;
  RecordBox(*llx, *lly, *urx, *ury);
  device->drawAxisText(device, x, y, text, alignment, attribute, font, degrees);
  return 0;
}

void DrawAxis(MemoryArea *area, RenderDevice *device, PlotRecord *, const double *a, const double *b,
              const double *origin, double lo, double hi, const char *label, int64_t labelOrientation,
              TickSpec *spec, double labelFraction, int64_t skipOrigin, const double *reference, double tickX,
              double tickY) {
  if (lo > hi) {
    std::swap(lo, hi);
    std::swap(a, b);
  }
  const double ax = a[0], ay = a[1], bx = b[0], by = b[1];
  const double range = hi - lo;
  double dx = (bx - ax) / gAxes.screenSpanX, dy = (by - ay) / gAxes.screenSpanY;
  if (dx < 0) dx = -dx, dy = -dy;
  if (dx * dx + dy * dy <= 0) return;
  const double length = std::sqrt(dx * dx + dy * dy);
  const int64_t defaultCount = length <= kNoTicksLength ? 0 : length <= kFewTicksLength ? kFewTicks : kManyTicks;
  const double eps = kVerticalSlack * (std::fabs(ax) + std::fabs(bx) + std::fabs(ay) + std::fabs(by));
  if (dx <= eps) dx = -dx, dy = -dy;

  double tx = tickX, ty = tickY;
  if (tx == 0 && ty == 0) tx = dy / length, ty = -dx / length;
  {
    // Decided in single precision, like the devices' own placement.
    const float plusX = float(ax + tx), plusY = float(ay + ty);
    const float minusX = float(ax - tx), minusY = float(ay - ty);
    const float dPlus = float(std::fabs(double(plusX) - reference[0]) + std::fabs(double(plusY) - reference[1]));
    const float dMinus =
        float(std::fabs(double(minusX) - reference[0]) + std::fabs(double(minusY) - reference[1]));
    if (dMinus > dPlus + kSideMargin) tx = -tx, ty = -ty;
  }
  int64_t alignment = tx > kAlignThreshold ? kAlignRight : tx < -kAlignThreshold ? kAlignLeft : 0;
  if (ty > kAlignThreshold)
    alignment |= kAlignAbove;
  else if (ty < -kAlignThreshold)
    alignment |= kAlignBelow;
  const int64_t originAlignment =
      (alignment & (kAlignLeft | kAlignRight)) != 0 ? alignment | kAlignBelow : alignment | kAlignRight;

  const RenderAttribute c = gAxes.colour;
  device->drawAxisLine(device, ax, ay, bx, by, kAxisLineAttribute | c);
  if (lo == hi) return;

  const bool measures = device->getTextExtents != nullptr;
  double w = kDefaultCharSize, h = kDefaultCharSize, least = kDefaultLeastStep;
  if (measures) {
    double llx, lly, urx, ury;
    Measure(device, 0, 0, kSizeProbe, 0, 0, gAxes.tickLabelFont, 0, &llx, &lly, &urx, &ury);
    w = std::fabs(urx - llx);
    h = std::fabs(ury - lly);
    least = kLeastStepHeights * std::fabs(range) * h / std::hypot(bx - ax, by - ay);
  }
  if ((spec != nullptr && spec->count == 0) || (spec == nullptr && defaultCount == 0)) return;
  TickSpec *ticks = MakeTickList(area, lo, hi, spec, defaultCount, least, gAxes.tickSubdivisions);

  double right = 0, left = 0, up = 0, down = 0;
  const double slack = kTickSlack * range;
  const double tickSize = kTickShare * (std::fabs(tx) * w + std::fabs(ty) * h);
  for (int64_t i = 0; i < ticks->count; i++) {
    if (i % kInterruptTicks == kInterruptTicks - 1 && device->plotQueryInterrupt != nullptr &&
        device->plotQueryInterrupt(device) != 0)
      return;  // what was drawn stays drawn
    const double v = ticks->values[i];
    if (v < lo - slack || v > hi + slack) continue;
    const double px = ax * (hi - v) / range + bx * (v - lo) / range;
    const double py = ay * (hi - v) / range + by * (v - lo) / range;
    int64_t tickAlignment = alignment;
    if (origin != nullptr && std::fabs(px - origin[0]) < kOriginSlack && std::fabs(py - origin[1]) < kOriginSlack) {
      if ((skipOrigin & 1) != 0) continue;
      tickAlignment = originAlignment;
    }
    const char *text = ticks->labels != nullptr ? ticks->labels[i] : nullptr;
    const bool labelled = text != nullptr && text[0] != '\0';
    const double reach = (labelled ? kLabelledTickLength : kPlainTickLength) * tickSize;
    double ex = px + reach * tx, ey = py + reach * ty;
    if (labelled) {
      const double qx = px + kTickLabelDistance * tickSize * tx, qy = py + kTickLabelDistance * tickSize * ty;
      double llx = 0, lly = 0, urx = 0, ury = 0;
      double endX = ex, endY = ey;  // the end the extents are measured from
      if (PlaceAxisText(device, qx, qy, text, tickAlignment, c, gAxes.tickLabelFont, 0, &llx, &lly, &urx, &ury) !=
          0) {
        for (double k : kTickLabelRetries) {
          const double x = px + k * (qx - px), y = py + k * (qy - py);
          Measure(device, x, y, text, tickAlignment, c, gAxes.tickLabelFont, 0, &llx, &lly, &urx, &ury);
          if (Collides(llx, lly, urx, ury)) continue;
          RecordBox(llx, lly, urx, ury);
          device->drawAxisText(device, x, y, text, tickAlignment, c, gAxes.tickLabelFont, 0);
          ex = px + k * (ex - px);
          ey = py + k * (ey - py);
          endX = ex, endY = ey;
          break;
        }
      }
      // A device that cannot measure leaves the label extents at nothing.
      if (measures) {
        if (tx > 0) right = std::fmax(right, urx - endX);
        if (tx < 0) left = std::fmax(left, std::fabs(llx - endX));
        if (ty > 0) up = std::fmax(up, ury - endY);
        if (ty < 0) down = std::fmax(down, std::fabs(lly - endY));
      }
    }
    AddOccupiedBox(ex, ey, px, py);
    device->drawAxisLine(device, ex, ey, px, py, kTickMarkAttribute | c);
  }

  if (label == nullptr || label[0] == '\0') return;
  double baseX = ax * (1 - labelFraction) + bx * labelFraction;
  double baseY = ay * (1 - labelFraction) + by * labelFraction;
  if (tx > 0)
    baseX += right;
  else if (tx < 0)
    baseX -= left;
  if (ty == -1)
    baseY -= kDownwardLabelDrop;
  else if (ty > 0)
    baseY += up;
  else if (ty < 0)
    baseY -= down;
  const double degrees = labelOrientation == 1 ? kVerticalDegrees : 0;
  if (!measures) {
    device->drawAxisText(device, baseX + kUncheckedLabelOffset * tx, baseY + kUncheckedLabelOffset * ty, label,
                         alignment, c, gAxes.axisLabelFont, degrees);
    return;
  }
  for (int s = kLabelFirstStep; s <= kLabelLastStep; s += kLabelStepIncrement) {
    const double x = baseX + kLabelStep * s * tx, y = baseY + kLabelStep * s * ty;
    double llx, lly, urx, ury;
    if (PlaceAxisText(device, x, y, label, alignment, c, gAxes.axisLabelFont, degrees, &llx, &lly, &urx, &ury) == 0)
      return;
  }
}
