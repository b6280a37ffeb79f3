// The drawing surfaces of the linked-in plot devices: an RGB raster canvas
// with its lines, filled polygons and FreeType text, its PNG encoding, and a
// grid of character cells. Device coordinates are integers with y growing
// upwards (the renderer's convention); the surfaces flip rows themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plot/plot.h"

// ---------------------------------------------------------------------------
// The RGB canvas (plot_canvas.cpp)
// ---------------------------------------------------------------------------

// The largest canvas side the png device accepts, in pixels.
constexpr int64_t kCanvasSideLimit = 8192;
constexpr uint32_t kCanvasWhite = 0xFFFFFF;

struct RgbCanvas {
  int64_t width, height;
  uint8_t *pixels;  // rows from the top, three bytes (red, green, blue) per pixel
};

// False when the pixels cannot be allocated (the canvas is then empty).
bool CanvasInit(RgbCanvas *canvas, int64_t width, int64_t height);
void CanvasFree(RgbCanvas *canvas);
void CanvasClear(RgbCanvas *canvas, uint32_t colour);
// The colour of the pixel at device (x, y); white outside the canvas.
uint32_t CanvasPixel(const RgbCanvas *canvas, int64_t x, int64_t y);
void CanvasSetPixel(RgbCanvas *canvas, int64_t x, int64_t y, uint32_t colour);

// Dash patterns run on across segments that continue one another.
struct LinePen {
  double phase;        // pixels already walked along the pattern
  int64_t lastX, lastY;  // where the previous segment ended
  int style;           // the style of that segment, -1 before the first
};
void ResetLinePen(LinePen *pen);
// Clips a segment to [lo, hiX] x [lo, hiY]; false when nothing is left.
bool ClipSegmentToBox(double lo, double hiX, double hiY, double *x1, double *y1, double *x2, double *y2);
// A line of the given style (0 and 1 solid, 2-7 dotted and dashed kinds)
// and width in pixels; the parts off the canvas are skipped.
void CanvasLine(RgbCanvas *canvas, LinePen *pen, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour,
                int style, int64_t width);
// A filled polygon (even-odd rule, pixel centres at integer coordinates,
// half-open on the upper and right edges, so that neighbours do not overlap).
void CanvasPolygon(RgbCanvas *canvas, int64_t count, const int64_t *xs, const int64_t *ys, uint32_t colour);

// Encodes the canvas as an 8-bit RGB PNG image into a heap buffer (freed
// with free). Null (and *size 0) when the encoder fails or memory runs out,
// or when stop (asked between rows; may be null) answers true.
uint8_t *EncodeCanvasPng(const RgbCanvas *canvas, size_t *size, bool (*stop)() = nullptr);

// ---------------------------------------------------------------------------
// Text (plot_canvas.cpp): FreeType faces from the URW base-35 fonts
// ---------------------------------------------------------------------------

// A text's box in device coordinates, after alignment and rotation.
struct TextBox {
  double llx, lly, urx, ury;
};
// The font of a plot's 1-based font number (0 or out of range: the default
// helvetica, 10 points) as a face file and a pixel size.
struct DeviceFont {
  const char *file;  // the face's file name, e.g. "NimbusSans-Regular.otf"
  double pixels;     // the em size in pixels
  bool symbol;       // the text is in the Symbol font's own encoding
};
DeviceFont ResolveDeviceFont(const PlotRecord *plot, int64_t font);
// The box the text takes at (x, y): alignment bits as in TEXT (1 left of the
// point, 2 right of it, 4 below, 8 above, 0 centred), applied to the box of
// the text turned by degrees (counter-clockwise) about its origin. Answers
// null, or the message when the face cannot be loaded.
const char *MeasureCanvasText(const DeviceFont &font, const char *text, int64_t x, int64_t y, int64_t alignment,
                              int64_t degrees, TextBox *box);
const char *DrawCanvasText(RgbCanvas *canvas, const DeviceFont &font, const char *text, int64_t x, int64_t y,
                           int64_t alignment, int64_t degrees, uint32_t colour);
// Where the font files are looked for: the kernel's font directory first,
// then the system's copy of the URW fonts.
void SetCanvasFontDirectoryForTesting(const char *directory);

// ---------------------------------------------------------------------------
// Device options (plot_devices.cpp)
// ---------------------------------------------------------------------------

// Reads "width=W" and "height=H" from a plotoptions text (other options are
// left to other devices). Answers null, or the offending option text in
// `bad` (at most badSize - 1 bytes) and a message.
const char *ParsePngPlotOptions(const char *options, int64_t *width, int64_t *height, char *bad, size_t badSize);

// The device vectors themselves, for the tests, which call their slots.
struct PlotDeviceVector;
enum DeviceKind { kDevicePng = 0, kDeviceChar = 1, kDeviceColourChar = 2 };
// The character devices count positions in sub-cells: they report their
// size as this many device units to a cell and round to cells themselves.
// The host API rounds every position to a whole unit; were a unit a cell, a
// position that float noise puts a hair below a half cell (22.4999... for
// 22.5) would round down, and two title lines a cell apart could share a row.
constexpr int64_t kCharSubcells = 65536;
struct CharGrid {
  int64_t width, height;
  char *cells;        // rows from the top; a text's letters have the high bit set
  uint32_t *colours;  // null without colour
  int64_t unit;       // device units to a cell (kCharSubcells; below 1 means 1)
};
struct DeviceState {
  DeviceKind kind;
  PlotRecord *plot;
  RgbCanvas canvas;
  CharGrid grid;
  LinePen pen;
  int64_t frames;             // frames finished
  PlotWriteChar writeChar;    // where a character device writes each frame
  void (*error)(const char *);  // raises the device's failures
};
// The vector of a kind of device; every slot takes a DeviceState as data.
PlotDeviceVector *DeviceVectorOf(DeviceKind kind);
// Writes the character grid as text rows (top first, trailing blanks cut),
// in ANSI colours when the grid has them.
void WriteCharGrid(const CharGrid *grid, PlotWriteChar writeChar);
