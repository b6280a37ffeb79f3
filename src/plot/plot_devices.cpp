// Our own plot devices, linked into the kernel: "png" draws the plot on an
// RGB canvas and writes it as a PNG image, "char" draws it in a grid of
// character cells (lines and outlines as characters, texts in cells) and
// writes the rows as text, "colorchar" does the same in ANSI colours. Each
// renders the PlotRecord that PrintPlot hands it through the host API's
// renderer with a PlotDeviceVector of its own, under PrintPlot's lock.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interface/kovra_host.h"
#include "plot/plot.h"
#include "plot/plot_devices_internal.h"
#include "plot/render.h"
#include "store/heap.h"
#include "eval/errors.h"

namespace {

constexpr const char *kMsgBadPngSize = "invalid png plot size %s (width and height are whole numbers from 1 to 8192)";
constexpr const char *kMsgPngEncoding = "could not encode the png plot";
constexpr const char *kCharAreaName = "char plot";
constexpr int64_t kDefaultPngWidth = 640, kDefaultPngHeight = 480;
// Beyond this a character grid side is no screen size.
constexpr int64_t kCharSideLimit = 9999;
// The screen height that stands for infinity gets the default height instead.
constexpr int64_t kInfiniteScreenHeight = 9999;
constexpr int64_t kDefaultCharHeight = 25, kDefaultCharWidth = 80;
constexpr int64_t kQueryColours = 2, kQueryLightBackground = 4, kQueryWidth = 5, kQueryHeight = 6;
constexpr size_t kRaisedTextRoom = 2 * kPlotMessageLimit + 2;

// The services init_plots handed the character drivers; the kernel's own
// until it is called.
struct CharServices {
  Word *(*wordAlloc)(MemoryArea *, int64_t);
  void (*error)(const char *);
  void (*freeArea)(MemoryArea *);
  void (*initArea)(MemoryArea *, uint32_t, const char *);
};
void FreeAreaService(MemoryArea *area) { freearea(area); }
CharServices gCharServices = {WordAlloc, userror, FreeAreaService, initarea};

DeviceState *StateOf(void *data) { return static_cast<DeviceState *>(data); }

// Raises a message through the device's error function. The character
// drivers' function is userror, which reads per-cent signs as placeholders:
// they are doubled so that the text arrives as it stands.
[[noreturn]] void RaiseDeviceError(DeviceState *state, const char *text) {
  bool escapePercent = state == nullptr || state->error == nullptr || state->kind != kDevicePng;
  char raised[kRaisedTextRoom];
  size_t n = 0;
  for (const char *p = text; *p != '\0' && n + 2 < sizeof raised; p++) {
    if (*p == '%' && escapePercent) raised[n++] = '%';
    raised[n++] = *p;
  }
  raised[n] = '\0';
  void (*error)(const char *) = state != nullptr && state->error != nullptr ? state->error : userror;
  error(raised);
  userror(raised);  // an error function that returned
}

// A stop pending in the kernel (an interrupt, a time limit, a stop) is taken
// at the device's next step: the hidden-surface sweep asks only every few
// thousand events, seconds apart on a large surface, and a picture whose
// drawing was cut short is not written.
constexpr Word kStoppingEvents = kEventInterrupt | kEventCpuLimit | kEventStop;

bool StopPending() {
  return (KernelEventWord.load(std::memory_order_relaxed) & kStoppingEvents) != 0 &&
         CollectionRunningFlag.load(std::memory_order_relaxed) == 0;
}

void TakePendingStop() {
  if (StopPending()) ServicePendingEvents(KernelEventWord.load(), CurrentThreadState());
}

inline uint32_t ColourOf(int64_t attrib) { return uint32_t(attrib) & uint32_t(kAttrColourMask); }
inline bool HasNoColour(int64_t attrib) { return (uint64_t(attrib) & kAttrNoColour) != 0; }
inline int LineStyleOf(int64_t attrib) { return int((uint64_t(attrib) & kAttrLineStyleMask) >> kAttrLineStyleShift); }
inline int64_t ThicknessOf(int64_t attrib) { return int64_t((uint64_t(attrib) >> kAttrThicknessShift) & 0xF); }
inline int SymbolOf(int64_t attrib) { return int((uint64_t(attrib) >> kAttrSymbolShift) & 0xF); }

// ---------------------------------------------------------------------------
// The png device
// ---------------------------------------------------------------------------

// Point symbols are drawn by the renderer's drawshape, whose sizes are in
// scene units (a 2-D frame spans 2 of them across 0.8 of the canvas): a
// small device of its own maps them back to pixels.
struct ShapeDevice {
  RenderDevice device;
  DeviceState *state;
  double scale;
};

void ShapeLine(RenderDevice *device, double x1, double y1, double x2, double y2, RenderAttribute attribute) {
  auto *shape = reinterpret_cast<ShapeDevice *>(device);
  RgbCanvas *canvas = &shape->state->canvas;
  LinePen pen;
  ResetLinePen(&pen);
  CanvasLine(canvas, &pen, std::llround(x1 * shape->scale), std::llround(y1 * shape->scale),
             std::llround(x2 * shape->scale), std::llround(y2 * shape->scale), uint32_t(attribute & kAttrColourMask),
             LineStyleOf(int64_t(attribute)), 1 + ThicknessOf(int64_t(attribute)));
}

double ShapeScale(const RgbCanvas *canvas) {
  return 0.4 * double(canvas->width < canvas->height ? canvas->width : canvas->height);
}

void PngDrawPoint(void *data, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, int64_t attrib, int64_t size) {
  DeviceState *state = StateOf(data);
  TakePendingStop();
  if (HasNoColour(attrib)) return;
  ShapeDevice shape{};
  shape.device.drawLine = ShapeLine;
  shape.state = state;
  shape.scale = ShapeScale(&state->canvas);
  drawshape(&shape.device, double(x) / shape.scale, double(y) / shape.scale, RenderAttribute(attrib), size);
}

void PngDrawLine(void *data, PlotDeviceVector *, KovraPlot, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                 int64_t attrib) {
  DeviceState *state = StateOf(data);
  TakePendingStop();
  if (HasNoColour(attrib)) return;
  CanvasLine(&state->canvas, &state->pen, x1, y1, x2, y2, ColourOf(attrib), LineStyleOf(attrib),
             1 + ThicknessOf(attrib));
}

void PngDrawPolygon(void *data, PlotDeviceVector *, KovraPlot, int64_t count, int64_t *x, int64_t *y,
                    int64_t attrib) {
  DeviceState *state = StateOf(data);
  TakePendingStop();
  if (HasNoColour(attrib)) return;
  CanvasPolygon(&state->canvas, count, x, y, ColourOf(attrib));
}

void PngDrawText(void *data, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, const char *text,
                 int64_t alignment, int64_t attrib, int64_t font, int64_t degrees) {
  DeviceState *state = StateOf(data);
  TakePendingStop();
  if (text == nullptr || text[0] == '\0') return;
  DeviceFont face = ResolveDeviceFont(state->plot, font);
  const char *failure = DrawCanvasText(&state->canvas, face, text, x, y, alignment, degrees, ColourOf(attrib));
  if (failure != nullptr) RaiseDeviceError(state, failure);
}

void PngGetTextExtents(void *data, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, const char *text,
                       int64_t alignment, int64_t, int64_t font, int64_t rotation, int64_t *llx, int64_t *lly,
                       int64_t *urx, int64_t *ury) {
  DeviceState *state = StateOf(data);
  DeviceFont face = ResolveDeviceFont(state->plot, font);
  TextBox box;
  const char *failure = MeasureCanvasText(face, text != nullptr ? text : "", x, y, alignment, rotation, &box);
  if (failure != nullptr) RaiseDeviceError(state, failure);
  *llx = int64_t(std::floor(box.llx));
  *lly = int64_t(std::floor(box.lly));
  *urx = int64_t(std::ceil(box.urx));
  *ury = int64_t(std::ceil(box.ury));
}

void PngStartImage(void *data, PlotDeviceVector *, KovraPlot) {
  DeviceState *state = StateOf(data);
  CanvasClear(&state->canvas, kCanvasWhite);
  ResetLinePen(&state->pen);
}

// Only the first frame of an animation goes into the image.
int64_t PngEndImage(void *data, PlotDeviceVector *, KovraPlot) {
  TakePendingStop();
  StateOf(data)->frames++;
  return 0;
}

// Device units to a cell of a character grid.
inline int64_t UnitOf(const CharGrid *grid) { return grid->unit > 1 ? grid->unit : 1; }

int64_t DeviceQuery(void *data, PlotDeviceVector *, KovraPlot, int64_t parameter) {
  DeviceState *state = StateOf(data);
  bool raster = state->kind == kDevicePng;
  switch (parameter) {
    case kQueryColours:
      return 0;  // true colour on every device: no palette to reduce to
    case kQueryLightBackground:
      return 1;
    case kQueryWidth:
      return raster ? state->canvas.width : state->grid.width * UnitOf(&state->grid);
    case kQueryHeight:
      return raster ? state->canvas.height : state->grid.height * UnitOf(&state->grid);
    default:
      return 0;
  }
}

// The hidden-surface sweep polls this between primitives: an interrupt (or a
// stop, or a time limit) posted meanwhile is taken here, so that Ctrl-C ends
// a long render instead of waiting for it.
int64_t DeviceQueryInterrupt(void *, PlotDeviceVector *, KovraPlot) {
  if (KernelEventWord.load(std::memory_order_relaxed) != 0 && CollectionRunningFlag.load(std::memory_order_relaxed) == 0)
    ServicePendingEvents(KernelEventWord.load(), CurrentThreadState());
  return 0;
}

PlotDeviceVector gPngVector = {
    PngDrawPoint, PngDrawLine, PngDrawPolygon, PngDrawText, PngDrawLine, PngDrawText, nullptr,
    PngGetTextExtents, PngStartImage, nullptr, PngEndImage, DeviceQuery, DeviceQueryInterrupt,
};

// ---------------------------------------------------------------------------
// The character devices
// ---------------------------------------------------------------------------

inline bool InGrid(const CharGrid *grid, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < grid->width && y < grid->height;
}

// The cell of a device position: the host API's rounding, trunc(p + 0.5),
// applied to the position in cells.
inline double CellOf(const CharGrid *grid, int64_t position) {
  return std::trunc(double(position) / double(UnitOf(grid)) + 0.5);
}

// A cell as an index; far positions are held where no cell is, near enough
// that a text's box measured from there stays in range.
constexpr double kFarCell = 70368744177664.0;  // 2^46
inline int64_t CellIndex(double cell) { return int64_t(std::fmax(-kFarCell, std::fmin(kFarCell, cell))); }

// The mark of a text's letter in its cell. A line's or point's character
// never covers a letter: texts are placed to keep clear of one another, not
// of lines, and the last line of a title, which touches the top of a boxed
// plot, shares a row with the box's edge and would vanish under it.
constexpr unsigned char kLetterMark = 0x80;

void PutCell(CharGrid *grid, int64_t x, int64_t y, char c, uint32_t colour, bool letter) {
  if (!InGrid(grid, x, y)) return;
  int64_t index = (grid->height - 1 - y) * grid->width + x;
  if (!letter && (static_cast<unsigned char>(grid->cells[index]) & kLetterMark) != 0) return;
  grid->cells[index] = letter ? char(static_cast<unsigned char>(c) | kLetterMark) : c;
  if (grid->colours != nullptr) grid->colours[index] = colour;
}

// A cell is about twice as tall as it is wide: the slope a line shows is
// twice its slope in cells.
char LineCharacter(double dx, double dy) {
  double ax = std::fabs(dx), ay = std::fabs(dy);
  if (4 * ay <= ax) return '-';
  if (ax <= ay) return '|';
  return (dx > 0) == (dy > 0) ? '/' : '\\';
}

void GridLine(CharGrid *grid, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour) {
  double ax = CellOf(grid, x1), ay = CellOf(grid, y1), bx = CellOf(grid, x2), by = CellOf(grid, y2);
  char c = LineCharacter(bx - ax, by - ay);
  // Clipped to the grid with a cell of margin, so that huge coordinates cost nothing.
  if (!ClipSegmentToBox(-1, double(grid->width), double(grid->height), &ax, &ay, &bx, &by)) return;
  double sx = ax, sy = ay, ex = bx, ey = by;
  int64_t steps = int64_t(std::fmax(std::fabs(ex - sx), std::fabs(ey - sy)));
  for (int64_t i = 0; i <= steps; i++) {
    double t = steps == 0 ? 0 : double(i) / double(steps);
    PutCell(grid, std::llround(sx + t * (ex - sx)), std::llround(sy + t * (ey - sy)), c, colour, false);
  }
}

char SymbolCharacter(int symbol) {
  switch (symbol) {
    case kSymbolCross: return '+';
    case kSymbolBox: return '#';
    case kSymbolCircle: return 'o';
    case kSymbolPoint: return '.';
    default: return '*';
  }
}

void CharDrawPoint(void *data, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, int64_t attrib, int64_t) {
  TakePendingStop();
  if (HasNoColour(attrib)) return;
  CharGrid *grid = &StateOf(data)->grid;
  PutCell(grid, CellIndex(CellOf(grid, x)), CellIndex(CellOf(grid, y)), SymbolCharacter(SymbolOf(attrib)),
          ColourOf(attrib), false);
}

void CharDrawLine(void *data, PlotDeviceVector *, KovraPlot, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                  int64_t attrib) {
  TakePendingStop();
  if (HasNoColour(attrib)) return;
  GridLine(&StateOf(data)->grid, x1, y1, x2, y2, ColourOf(attrib));
}

void CharDrawPolygon(void *data, PlotDeviceVector *, KovraPlot, int64_t count, int64_t *x, int64_t *y,
                     int64_t attrib) {
  TakePendingStop();
  if (HasNoColour(attrib) || count < 2) return;
  CharGrid *grid = &StateOf(data)->grid;
  for (int64_t i = 0; i < count; i++) {
    int64_t j = i + 1 == count ? 0 : i + 1;
    GridLine(grid, x[i], y[i], x[j], y[j], ColourOf(attrib));
  }
}

// Character cells hold one byte: a character outside ASCII shows as '?'.
int64_t CellCount(const char *text) {
  int64_t n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; p++)
    if ((*p & 0xC0) != 0x80) n++;
  return n;
}

bool Vertical(int64_t degrees) {
  int64_t d = ((degrees % 360) + 360) % 360;
  return (d > 45 && d < 135) || (d > 225 && d < 315);
}

// A text of n cells takes the box [x0, x0 + n] x [y0, y0 + 1] (upright) or
// [x0, x0 + 1] x [y0, y0 + n] (turned), in cells; the point (x, y) is in
// cell (x, y).
void CharTextBox(const char *text, int64_t x, int64_t y, int64_t alignment, int64_t degrees, int64_t box[4]) {
  int64_t n = CellCount(text);
  int64_t w = Vertical(degrees) ? 1 : n, h = Vertical(degrees) ? n : 1;
  int64_t x0 = (alignment & kAlignLeft) ? x - w : (alignment & kAlignRight) ? x : x - w / 2;
  int64_t y0 = (alignment & kAlignAbove) ? y : (alignment & kAlignBelow) ? y - h : y - h / 2;
  box[0] = x0;
  box[1] = y0;
  box[2] = x0 + w;
  box[3] = y0 + h;
}

void CharDrawText(void *data, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, const char *text,
                  int64_t alignment, int64_t attrib, int64_t, int64_t degrees) {
  TakePendingStop();
  if (text == nullptr) return;
  CharGrid *grid = &StateOf(data)->grid;
  int64_t box[4];
  CharTextBox(text, CellIndex(CellOf(grid, x)), CellIndex(CellOf(grid, y)), alignment, degrees, box);
  bool vertical = Vertical(degrees);
  int64_t cell = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; p++) {
    if ((*p & 0xC0) == 0x80) continue;
    char c = *p < 0x80 ? char(*p) : '?';
    if (c < ' ') c = ' ';
    if (vertical)
      PutCell(grid, box[0], box[3] - 1 - cell, c, ColourOf(attrib), true);
    else
      PutCell(grid, box[0] + cell, box[1], c, ColourOf(attrib), true);
    cell++;
  }
}

void CharGetTextExtents(void *data, PlotDeviceVector *, KovraPlot, int64_t x, int64_t y, const char *text,
                        int64_t alignment, int64_t, int64_t, int64_t rotation, int64_t *llx, int64_t *lly,
                        int64_t *urx, int64_t *ury) {
  const CharGrid *grid = &StateOf(data)->grid;
  int64_t box[4];
  CharTextBox(text != nullptr ? text : "", CellIndex(CellOf(grid, x)), CellIndex(CellOf(grid, y)), alignment,
              rotation, box);
  int64_t unit = UnitOf(grid);
  *llx = box[0] * unit;
  *lly = box[1] * unit;
  *urx = box[2] * unit;
  *ury = box[3] * unit;
}

void ClearGrid(CharGrid *grid) {
  size_t n = size_t(grid->width) * size_t(grid->height);
  if (grid->cells != nullptr) memset(grid->cells, ' ', n);
  if (grid->colours != nullptr) memset(grid->colours, 0, n * sizeof(uint32_t));
}

void CharStartImage(void *data, PlotDeviceVector *, KovraPlot) { ClearGrid(&StateOf(data)->grid); }

// Every frame of an animation is written, one after the other.
int64_t CharEndImage(void *data, PlotDeviceVector *, KovraPlot) {
  DeviceState *state = StateOf(data);
  TakePendingStop();
  state->frames++;
  if (state->writeChar != nullptr) WriteCharGrid(&state->grid, state->writeChar);
  return 1;
}

PlotDeviceVector gCharVector = {
    CharDrawPoint, CharDrawLine, CharDrawPolygon, CharDrawText, CharDrawLine, CharDrawText, nullptr,
    CharGetTextExtents, CharStartImage, nullptr, CharEndImage, DeviceQuery, DeviceQueryInterrupt,
};

// The sixteen ANSI colours as terminals commonly show them.
constexpr uint32_t kAnsiPalette[16] = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// The nearest ANSI colour; -1 for black, which keeps the terminal's own
// foreground (the devices draw as on a light background).
int AnsiColour(uint32_t colour) {
  if (colour == 0) return -1;
  int r = int(colour >> 16) & 0xFF, g = int(colour >> 8) & 0xFF, b = int(colour) & 0xFF;
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 16; i++) {
    int pr = int(kAnsiPalette[i] >> 16) & 0xFF, pg = int(kAnsiPalette[i] >> 8) & 0xFF, pb = int(kAnsiPalette[i]) & 0xFF;
    long d = long(r - pr) * (r - pr) + long(g - pg) * (g - pg) + long(b - pb) * (b - pb);
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best == 0 ? -1 : best;
}

void WriteText(PlotWriteChar writeChar, const char *text) {
  for (const char *p = text; *p != '\0'; p++) writeChar(nullptr, (unsigned char)*p);
}

void WriteCounted(PlotWriteChar writeChar, const unsigned char *counted) {
  if (counted == nullptr) return;
  for (unsigned i = 1; i <= counted[0]; i++) writeChar(nullptr, counted[i]);
}

}  // namespace

void WriteCharGrid(const CharGrid *grid, PlotWriteChar writeChar) {
  char escape[16];
  for (int64_t row = 0; row < grid->height; row++) {
    const char *cells = grid->cells + row * grid->width;
    auto shown = [&](int64_t x) { return char(static_cast<unsigned char>(cells[x]) & ~kLetterMark); };
    int64_t end = grid->width;
    while (end > 0 && shown(end - 1) == ' ') end--;
    int current = -1;
    for (int64_t x = 0; x < end; x++) {
      if (grid->colours != nullptr && shown(x) != ' ') {
        int wanted = AnsiColour(grid->colours[row * grid->width + x]);
        if (wanted != current) {
          int code = wanted < 0 ? 39 : wanted < 8 ? 30 + wanted : 90 + wanted - 8;
          snprintf(escape, sizeof escape, "\x1b[%dm", code);
          WriteText(writeChar, escape);
          current = wanted;
        }
      }
      writeChar(nullptr, (unsigned char)shown(x));
    }
    if (current >= 0) WriteText(writeChar, "\x1b[0m");
    writeChar(nullptr, '\n');
  }
}

PlotDeviceVector *DeviceVectorOf(DeviceKind kind) { return kind == kDevicePng ? &gPngVector : &gCharVector; }

const char *ParsePngPlotOptions(const char *options, int64_t *width, int64_t *height, char *bad, size_t badSize) {
  *width = kDefaultPngWidth;
  *height = kDefaultPngHeight;
  if (badSize > 0) bad[0] = '\0';
  if (options == nullptr) return nullptr;
  const char *p = options;
  while (*p != '\0') {
    const char *end = strchr(p, ',');
    if (end == nullptr) end = p + strlen(p);
    const char *a = p, *b = end;
    while (a < b && isspace((unsigned char)*a)) a++;
    while (b > a && isspace((unsigned char)b[-1])) b--;
    const char *eq = static_cast<const char *>(memchr(a, '=', size_t(b - a)));
    if (eq != nullptr) {
      const char *k = a, *ke = eq;
      while (ke > k && isspace((unsigned char)ke[-1])) ke--;
      int64_t *target = nullptr;
      if (ke - k == 5 && strncasecmp(k, "width", 5) == 0) target = width;
      if (ke - k == 6 && strncasecmp(k, "height", 6) == 0) target = height;
      if (target != nullptr) {
        const char *v = eq + 1;
        while (v < b && isspace((unsigned char)*v)) v++;
        int64_t value = 0;
        bool ok = v < b;
        for (const char *d = v; d < b && ok; d++) {
          if (!isdigit((unsigned char)*d)) ok = false;
          else if ((value = value * 10 + (*d - '0')) > kCanvasSideLimit) ok = false;
        }
        if (!ok || value < 1) {
          if (badSize > 0) snprintf(bad, badSize, "%.*s", int(b - a), a);
          return kMsgBadPngSize;
        }
        *target = value;
      }
    }
    p = *end == ',' ? end + 1 : end;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The driver entries
// ---------------------------------------------------------------------------

namespace {

// Renders the plot through the device; a failure is raised through the
// device's error function.
void RenderThrough(DeviceState *state) {
  PlotHandle handle{state->plot, nullptr};
  const char *failure = RenderPlotHandle(&handle, DeviceVectorOf(state->kind), state);
  if (failure != nullptr) {
    char text[kPlotMessageLimit + 1];
    snprintf(text, sizeof text, "%s", failure);
    RaiseDeviceError(state, text);
  }
}

struct CanvasGuard {
  RgbCanvas *canvas;
  ~CanvasGuard() { CanvasFree(canvas); }
};

struct AreaGuard {
  MemoryArea *area;
  bool live;
  ~AreaGuard() {
    if (live) gCharServices.freeArea(area);
  }
};

int64_t CharSide(int64_t value, int64_t fallback) {
  if (value < 1) return fallback;
  return value > kCharSideLimit ? kCharSideLimit : value;
}

void CharacterPlot(DeviceKind kind, const unsigned char *preplot, const unsigned char *postplot,
                   PlotWriteChar writeChar, PlotRecord *plot, int64_t screenHeight, int64_t screenWidth) {
  if (writeChar == nullptr) writeChar = WritePlotOutputByte;
  DeviceState state{};
  state.kind = kind;
  state.plot = plot;
  state.writeChar = writeChar;
  state.error = gCharServices.error;
  int64_t height = screenHeight == kInfiniteScreenHeight ? kDefaultCharHeight : CharSide(screenHeight, kDefaultCharHeight);
  state.grid.width = CharSide(screenWidth, kDefaultCharWidth);
  state.grid.height = height;
  state.grid.unit = kCharSubcells;
  MemoryArea area{};
  gCharServices.initArea(&area, 0, kCharAreaName);
  AreaGuard guard{&area, true};
  int64_t cells = state.grid.width * state.grid.height;
  state.grid.cells = reinterpret_cast<char *>(gCharServices.wordAlloc(&area, (cells + 7) / 8));
  if (kind == kDeviceColourChar)
    state.grid.colours = reinterpret_cast<uint32_t *>(gCharServices.wordAlloc(&area, (cells + 1) / 2));
  if (state.grid.cells == nullptr || (kind == kDeviceColourChar && state.grid.colours == nullptr))
    RaiseDeviceError(&state, kMsgOutOfMemory);
  ClearGrid(&state.grid);
  WriteCounted(writeChar, preplot);
  RenderThrough(&state);
  WriteCounted(writeChar, postplot);
}

}  // namespace

void CharPlotInit(Word *(*wordAlloc)(MemoryArea *, int64_t), void (*error)(const char *),
                  void (*freeArea)(MemoryArea *), void (*initArea)(MemoryArea *, uint32_t, const char *),
                  MemoryArea *) {
  if (wordAlloc != nullptr) gCharServices.wordAlloc = wordAlloc;
  if (error != nullptr) gCharServices.error = error;
  if (freeArea != nullptr) gCharServices.freeArea = freeArea;
  if (initArea != nullptr) gCharServices.initArea = initArea;
}

void CharPlotDriverEntry(const char *, const unsigned char *preplot, const unsigned char *postplot, const char *,
                         PlotWriteChar writeChar, int32_t, PlotRecord *plot, const char *, int64_t screenHeight,
                         int64_t screenWidth) {
  CharacterPlot(kDeviceChar, preplot, postplot, writeChar, plot, screenHeight, screenWidth);
}

void ColorCharPlotDriverEntry(const char *, const unsigned char *preplot, const unsigned char *postplot,
                              const char *, PlotWriteChar writeChar, int32_t, PlotRecord *plot, const char *,
                              int64_t screenHeight, int64_t screenWidth) {
  CharacterPlot(kDeviceColourChar, preplot, postplot, writeChar, plot, screenHeight, screenWidth);
}

void PngPlotDriverEntry(const char *, const unsigned char *, const unsigned char *, const char *plotOptions,
                        PlotWriteChar writeChar, int32_t, PlotRecord *plot, const char *, int64_t, int64_t,
                        void (*setBinary)(), void (*driverError)(const char *)) {
  if (writeChar == nullptr) writeChar = WritePlotOutputByte;
  DeviceState state{};
  state.kind = kDevicePng;
  state.plot = plot;
  state.error = driverError;
  int64_t width, height;
  char bad[64];
  const char *refusal = ParsePngPlotOptions(plotOptions, &width, &height, bad, sizeof bad);
  if (refusal != nullptr) {
    char text[kPlotMessageLimit + 1];
    snprintf(text, sizeof text, refusal, bad);
    RaiseDeviceError(&state, text);
  }
  if (setBinary != nullptr) setBinary();
  CanvasGuard guard{&state.canvas};
  if (!CanvasInit(&state.canvas, width, height)) RaiseDeviceError(&state, kMsgOutOfMemory);
  ResetLinePen(&state.pen);
  RenderThrough(&state);
  TakePendingStop();
  size_t size = 0;
  uint8_t *bytes = EncodeCanvasPng(&state.canvas, &size, StopPending);
  if (bytes == nullptr) {
    TakePendingStop();
    RaiseDeviceError(&state, kMsgPngEncoding);
  }
  struct BytesGuard {
    uint8_t *bytes;
    ~BytesGuard() { free(bytes); }
  } bytesGuard{bytes};
  for (size_t i = 0; i < size; i++) writeChar(nullptr, bytes[i]);
}
