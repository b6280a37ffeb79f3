// What the 2-D and 3-D axis entries share: the state of the frame whose axes
// are being drawn, its preparation, and the drawing of one axis with its
// ticks and labels placed clear of what the frame already shows.
#pragma once

#include <cstdint>

#include "plot/plot.h"
#include "plot/render.h"

// Attribute words of axis lines (style 1, thickness 2) and tick marks
// (style 1, thickness 1); the text colour is or-ed in.
constexpr RenderAttribute kAxisLineAttribute = 0x22000000;
constexpr RenderAttribute kTickMarkAttribute = 0x12000000;

// The axes of the frame being drawn. Written by PrepareAxes at the start of
// every drawaxes2d / drawaxes3d call, read while its axes are drawn; one
// render runs at a time (under the plot lock).
struct AxesState {
  int64_t axisLabelFont;
  int64_t tickLabelFont;
  int32_t axesStyle;
  AxesTicks *tickSpecs;
  int64_t tickSubdivisions;
  AxesLabelSpec *axisLabels;
  double labelGapX, labelGapY;
  double screenSpanX, screenSpanY;
  double screenMaxX;
  RenderAttribute colour;
};
extern AxesState gAxes;

// Fonts, options and label gaps of the frame, the occupied lists emptied;
// the frame's data box goes to box.
void PrepareAxes(PlotRecord *plot, PlotFrame *frame, RenderDevice *device, ViewportBox *box);
// The screen spans (and the largest x) of the projected corners of the box.
void SetScreenSpans(const RenderPoint *corners, int count);

// One axis from A (the value lo) to B (hi). Points are screen points {x, y}.
void DrawAxis(MemoryArea *area, RenderDevice *device, PlotRecord *plot, const double *a, const double *b,
              const double *origin, double lo, double hi, const char *label, int64_t labelOrientation,
              TickSpec *spec, double labelFraction, int64_t skipOrigin, const double *reference, double tickX,
              double tickY);

// Draws the text at (x, y) unless it would collide with what was placed
// before: 0 drawn (and recorded), 1 refused. The extents are written
// whenever the device can measure.
int PlaceAxisText(RenderDevice *device, double x, double y, const char *text, int64_t alignment,
                  RenderAttribute attribute, int64_t font, double degrees, double *llx, double *lly, double *urx,
                  double *ury);

// The axis label and tick record of axis k (0 x, 1 y, 2 z).
inline const char *AxisLabelText(int k) {
  return gAxes.axisLabels != nullptr ? gAxes.axisLabels->text[k] : nullptr;
}
inline int64_t AxisLabelOrientation(int k) {
  return gAxes.axisLabels != nullptr ? gAxes.axisLabels->direction[k] : 0;
}
inline TickSpec *AxisTickSpec(int k) { return gAxes.tickSpecs != nullptr ? gAxes.tickSpecs->axis[k] : nullptr; }
