// Colour functions: a plot object's COLOUR record turned into 24-bit
// 0xRRGGBB colours, either from the position in the frame box (the shading
// schemes) or from the record's values (RGB, HUE, HSV), or none.
#include <cmath>

#include "plot/plot.h"
#include "plot/render.h"

// No box extent is taken smaller than this share of the mean extent: a flat
// box would otherwise divide by zero.
constexpr double kMinRangeShare = 1e-7;
// The hue rule lowers a component by at most this share of 255, so none is
// darker than 25 (0x19).
constexpr double kHueFloor = 0.9;
// ZHUE runs from this hue at the bottom of the box down toward 0.
constexpr double kZHueSpan = 310;

static PlotColour NoColourRecord = {kColourNone, 0, 0};
PlotColour *const kNoColourMarker = &NoColourRecord;
alignas(8) static Word BlackRecord[5] = {Word(kColourRGB), 3, 0, 0, 0};  // RGB (0, 0, 0)
PlotColour *const kBlackColourSpec = reinterpret_cast<PlotColour *>(BlackRecord);

// Process-wide while one scene is built (under the plot lock).
static struct {
  double xLower, yLower, zLower;
  double xRange, yRange, zRange;
  int64_t dark;
} ColourState;

// ---------------------------------------------------------------------------
// Integer parts and channels
// ---------------------------------------------------------------------------

// The integer part toward zero. A NaN or a value beyond any colour gives a
// defined integer instead of the undefined conversion.
static int64_t IntegerPart(double t) {
  if (!(t == t)) return 0;
  if (t >= 0x1p62) return int64_t(1) << 62;
  if (t <= -0x1p62) return -(int64_t(1) << 62);
  return int64_t(t);
}

// The low 8 bits of the integer part.
static uint64_t Byte(double t) { return uint64_t(IntegerPart(t)) & 0xFF; }

static double Fraction(double t) { return t - std::trunc(t); }

// A channel made from data values: values outside [0, 1] must not spill into
// the neighbouring channels or the attribute bits above the colour.
static uint64_t ClampChannel(int64_t c) { return c < 0 ? 0 : c > 255 ? 255 : uint64_t(c); }

static uint64_t Rgb(uint64_t r, uint64_t g, uint64_t b) { return (r << 16) | (g << 8) | b; }

// ---------------------------------------------------------------------------
// Shading schemes
// ---------------------------------------------------------------------------

static double U(double x) { return (x - ColourState.xLower) / ColourState.xRange; }
static double V(double y) { return (y - ColourState.yLower) / ColourState.yRange; }
static double W(double z) { return (z - ColourState.zLower) / ColourState.zRange; }

static uint64_t ColourXYZShading(PlotRecord *, Scene *, PlotColour *, double x, double y, double z, int64_t, int) {
  return Rgb(Byte(180 * U(x) + 75), Byte(180 * V(y) + 75), Byte(180 * W(z) + 75));
}

static uint64_t ColourXYShading(PlotRecord *, Scene *, PlotColour *, double x, double y, double, int64_t, int) {
  return Rgb(220, Byte(180 * U(x) + 75), Byte(210 * V(y) + 25));
}

static uint64_t ColourZShading(PlotRecord *, Scene *, PlotColour *, double, double, double z, int64_t, int) {
  double w = W(z);
  return Rgb(Byte(160 * w + 95), 0, Byte(255 - 220 * w));
}

static uint64_t ColourZGreyscale(PlotRecord *, Scene *, PlotColour *, double, double, double z, int64_t, int) {
  // Below the box the fraction is negative; the grey stays a grey.
  uint64_t g = ClampChannel(IntegerPart(180 * Fraction(W(z))) + 75);
  return Rgb(g, g, g);
}

static uint64_t ColourNone(PlotRecord *, Scene *, PlotColour *, double, double, double, int64_t, int kind) {
  return kind == kColourForPolygon || ColourState.dark != 0 ? 0xFFFFFF : 0x000000;
}

// Hue in degrees to a saturated colour whose smallest component is 25.
static uint64_t HueColour(double h) {
  h = std::fmod(h, 360);
  if (h < 0) h += 360;
  double s = h / 60;
  int64_t sector = IntegerPart(s);
  double f = s - double(sector);
  uint64_t up = uint64_t(IntegerPart((1 - kHueFloor * (1 - f)) * 255));
  uint64_t down = uint64_t(IntegerPart((1 - kHueFloor * f) * 255));
  switch (sector) {
    case 0: return Rgb(255, up, 25);
    case 1: return Rgb(down, 255, 25);
    case 2: return Rgb(25, 255, up);
    case 3: return Rgb(25, down, 255);
    case 4: return Rgb(up, 25, 255);
    default: return Rgb(255, 25, down);
  }
}

static uint64_t ColourZHue(PlotRecord *, Scene *, PlotColour *, double, double, double z, int64_t, int) {
  return HueColour((1 - Fraction(W(z))) * kZHueSpan);
}

// ---------------------------------------------------------------------------
// Colour data: one colour for the object, or one per point/curve/polygon.
// An index without a colour of its own takes the first one.
// ---------------------------------------------------------------------------

static const double *ColourTriple(const PlotColour *spec, int64_t index) {
  static const double kNoValues[3] = {0, 0, 0};
  if (spec->count < 3) return kNoValues;
  if (spec->count > 3 && index >= 0 && index <= (spec->count - 3) / 3) return spec->values + 3 * index;
  return spec->values;
}

static uint64_t ColourRGBData(PlotRecord *, Scene *, PlotColour *spec, double, double, double, int64_t index, int) {
  const double *c = ColourTriple(spec, index);
  return Rgb(ClampChannel(IntegerPart(255 * c[0])), ClampChannel(IntegerPart(255 * c[1])),
             ClampChannel(IntegerPart(255 * c[2])));
}

static uint64_t ColourHueData(PlotRecord *, Scene *, PlotColour *spec, double, double, double, int64_t index, int) {
  double value = 0;
  if (spec->count > 1 && index >= 0 && index < spec->count)
    value = spec->values[index];
  else if (spec->count >= 1)
    value = spec->values[0];
  return HueColour(360 * value);
}

static uint64_t ColourHSVData(PlotRecord *, Scene *, PlotColour *spec, double, double, double, int64_t index, int) {
  const double *c = ColourTriple(spec, index);
  double s = c[1], v = c[2];
  double h = std::fmod(360 * c[0], 360);
  if (h < 0) h += 360;
  double hs = h / 60;
  int64_t sector = IntegerPart(hs);
  double f = hs - double(sector);
  uint64_t e = ClampChannel(IntegerPart(255 * v));
  uint64_t p = ClampChannel(IntegerPart((1 - s) * v * 255));
  uint64_t q = ClampChannel(IntegerPart((1 - s * f) * v * 255));
  uint64_t t = ClampChannel(IntegerPart((1 - s * (1 - f)) * v * 255));
  switch (sector) {
    case 0: return Rgb(e, t, p);
    case 1: return Rgb(q, e, p);
    case 2: return Rgb(p, e, t);
    case 3: return Rgb(p, q, e);
    case 4: return Rgb(t, p, e);
    default: return Rgb(e, p, q);
  }
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

static ColourFunction CurrentFunction = ColourXYZShading;

static ColourFunction FunctionOfKind(int32_t kind) {
  switch (kind) {
    case kColourXYShading: return ColourXYShading;
    case kColourZShading: return ColourZShading;
    case kColourZHue: return ColourZHue;
    case kColourZGreyscale: return ColourZGreyscale;
    case kColourRGB: return ColourRGBData;
    case kColourHue: return ColourHueData;
    case kColourHSV: return ColourHSVData;
    case kColourNone: return ColourNone;
    default: return ColourXYZShading;
  }
}

void SelectColourFunction(PlotRecord *plot, PlotFrame *frame, PlotColour *spec, int64_t dark) {
  PlotLock lock;
  lock.RequireHeld();
  ViewportBox box;
  viewport(plot, frame, &box);
  double dx = box.xUpper - box.xLower, dy = box.yUpper - box.yLower, dz = box.zUpper - box.zLower;
  double mean = (dx + dy + dz) / 3;
  if (mean == 0) mean = 1;
  double least = mean * kMinRangeShare;
  ColourState.xLower = box.xLower;
  ColourState.yLower = box.yLower;
  ColourState.zLower = box.zLower;
  ColourState.xRange = dx < least ? least : dx;
  ColourState.yRange = dy < least ? least : dy;
  ColourState.zRange = dz < least ? least : dz;
  ColourState.dark = dark;
  CurrentFunction = FunctionOfKind(spec != nullptr ? spec->kind : kColourDefault);
}

uint64_t CurrentColour(PlotRecord *plot, Scene *scene, PlotColour *spec, double x, double y, double z,
                       int64_t index, int kind) {
  return CurrentFunction(plot, scene, spec, x, y, z, index, kind);
}
