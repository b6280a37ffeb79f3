// The png device's drawing surface: an RGB canvas with clipped lines of a
// width and a dash pattern, filled polygons, text drawn with FreeType from
// the URW base-35 faces, and the image encoded by libpng. Coordinates come
// from the host API as 64-bit integers and may lie far off the canvas; every
// routine clips in doubles before it touches a pixel.
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include "plot/plot_devices_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr const char *kMsgNoFont = "could not load the plot font %s";
constexpr const char *kSystemFontDirectory = "/usr/share/fonts/opentype/urw-base35";
// Text sizes are points; the canvas has 96 pixels to the inch.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
constexpr double kLargestFontPixels = 2048;
constexpr double kDefaultFontPoints = 10;
constexpr int64_t kAlignLeftBit = kAlignLeft, kAlignRightBit = kAlignRight;
constexpr int64_t kAlignBelowBit = kAlignBelow, kAlignAboveBit = kAlignAbove;
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------

inline uint8_t *PixelAt(RgbCanvas *canvas, int64_t x, int64_t y) {
  int64_t row = canvas->height - 1 - y;
  return canvas->pixels + (row * canvas->width + x) * 3;
}

inline bool OnCanvas(const RgbCanvas *canvas, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < canvas->width && y < canvas->height;
}

inline void Put(RgbCanvas *canvas, int64_t x, int64_t y, uint32_t colour) {
  if (!OnCanvas(canvas, x, y)) return;
  uint8_t *p = PixelAt(canvas, x, y);
  p[0] = uint8_t(colour >> 16);
  p[1] = uint8_t(colour >> 8);
  p[2] = uint8_t(colour);
}

// Coverage 0..255 of the colour over what is there.
inline void Blend(RgbCanvas *canvas, int64_t x, int64_t y, uint32_t colour, unsigned coverage) {
  if (!OnCanvas(canvas, x, y) || coverage == 0) return;
  uint8_t *p = PixelAt(canvas, x, y);
  const unsigned c[3] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};
  for (int i = 0; i < 3; i++) p[i] = uint8_t((c[i] * coverage + p[i] * (255 - coverage) + 127) / 255);
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

// On and off runs in pixels; a zero ends the pattern.
struct DashPattern {
  double runs[6];
};
constexpr DashPattern kDashPatterns[8] = {
    {{0}},                          // 0: solid
    {{0}},                          // 1: solid
    {{2, 3, 0}},                    // 2: dotted
    {{9, 5, 0}},                    // 3: dashed
    {{9, 4, 2, 4, 0}},              // 4: dash-dot
    {{16, 6, 0}},                   // 5: long dashes
    {{9, 4, 2, 4, 2, 4}},           // 6: dash-dot-dot
    {{4, 4, 0}},                    // 7: short dashes
};

double PatternLength(const DashPattern &p) {
  double total = 0;
  for (double r : p.runs) total += r;
  return total;
}

// Whether the pattern draws at the given distance along it.
bool PatternOn(const DashPattern &p, double total, double distance) {
  if (total <= 0) return true;
  double at = std::fmod(distance, total);
  bool on = true;
  for (double r : p.runs) {
    if (r <= 0) break;
    if (at < r) return on;
    at -= r;
    on = !on;
  }
  return on;
}

void Stamp(RgbCanvas *canvas, int64_t x, int64_t y, uint32_t colour, int64_t width) {
  if (width <= 1) {
    Put(canvas, x, y, colour);
    return;
  }
  int64_t lo = -(width - 1) / 2, hi = width / 2;
  for (int64_t dy = lo; dy <= hi; dy++)
    for (int64_t dx = lo; dx <= hi; dx++) Put(canvas, x + dx, y + dy, colour);
}

// ---------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------

struct FaceSlot {
  std::string file;
  FT_Face face;
};

FT_Library gFreeType = nullptr;
bool gFreeTypeFailed = false;
// A handful of faces at most (13 files); kept for the life of the process.
constexpr int kFaceSlots = 16;
FaceSlot gFaces[kFaceSlots];
int gFaceCount = 0;
std::string gFontDirectoryOverride;

std::string FontPath(const std::string &directory, const char *file) { return directory + "/" + file; }

FT_Face OpenFace(const char *file) {
  for (int i = 0; i < gFaceCount; i++)
    if (gFaces[i].file == file) return gFaces[i].face;
  if (gFreeType == nullptr && !gFreeTypeFailed && FT_Init_FreeType(&gFreeType) != 0) {
    gFreeType = nullptr;
    gFreeTypeFailed = true;
  }
  if (gFreeType == nullptr || gFaceCount == kFaceSlots) return nullptr;
  std::string candidates[3];
  int n = 0;
  if (!gFontDirectoryOverride.empty()) {
    candidates[n++] = FontPath(gFontDirectoryOverride, file);
  } else {
    candidates[n++] = FontPath(AFMSearchDirectory(), file);
    candidates[n++] = FontPath(kSystemFontDirectory, file);
  }
  FT_Face face = nullptr;
  for (int i = 0; i < n && face == nullptr; i++)
    if (FT_New_Face(gFreeType, candidates[i].c_str(), 0, &face) != 0) face = nullptr;
  if (face == nullptr) return nullptr;
  gFaces[gFaceCount].file = file;
  gFaces[gFaceCount].face = face;
  gFaceCount++;
  return face;
}

// Kernel texts are UTF-8; a byte that starts no valid sequence stands for
// itself (Latin-1).
uint32_t NextCodePoint(const unsigned char **cursor) {
  const unsigned char *p = *cursor;
  uint32_t c = *p;
  int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
  if (c >= 0xF8) extra = 0;
  if (extra > 0) {
    uint32_t value = c & (0x3F >> extra);
    int i = 1;
    for (; i <= extra; i++) {
      if ((p[i] & 0xC0) != 0x80) break;
      value = (value << 6) | (p[i] & 0x3F);
    }
    if (i > extra) {
      *cursor = p + extra + 1;
      return value;
    }
  }
  *cursor = p + 1;
  return c;
}

// The Symbol font's bytes go through its own encoding, where the face has one.
FT_UInt GlyphIndex(FT_Face face, bool symbol, uint32_t code) {
  if (symbol) {
    for (FT_Encoding encoding : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_MS_SYMBOL}) {
      if (FT_Select_Charmap(face, encoding) != 0) continue;
      FT_UInt index = FT_Get_Char_Index(face, encoding == FT_ENCODING_MS_SYMBOL ? 0xF000 + code : code);
      if (index != 0) return index;
    }
  }
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return 0;
  return FT_Get_Char_Index(face, code);
}

struct TextLayout {
  FT_Face face;
  double advance;            // pixels along the baseline
  double ascender, descender;  // pixels above and below it (descender negative)
};

const char *LayOut(const DeviceFont &font, const char *text, TextLayout *layout) {
  static char message[512];
  FT_Face face = OpenFace(font.file);
  if (face == nullptr) {
    snprintf(message, sizeof message, kMsgNoFont, font.file);
    return message;
  }
  FT_F26Dot6 size = FT_F26Dot6(std::lround(font.pixels * 64));
  if (size < 64) size = 64;
  FT_Set_Char_Size(face, size, size, 72, 72);
  FT_Set_Transform(face, nullptr, nullptr);
  double advance = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    uint32_t code = NextCodePoint(&p);
    if (code < 0x20) continue;
    FT_UInt index = GlyphIndex(face, font.symbol, code);
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) == 0) advance += face->glyph->advance.x / 64.0;
  }
  layout->face = face;
  layout->advance = advance;
  layout->ascender = face->size->metrics.ascender / 64.0;
  layout->descender = face->size->metrics.descender / 64.0;
  return nullptr;
}

// The text's box turned about its origin, and the shift of the origin that
// puts the box where the alignment asks.
void PlaceText(const TextLayout &layout, int64_t x, int64_t y, int64_t alignment, int64_t degrees, TextBox *box,
               double *originX, double *originY) {
  double angle = double(degrees) * kPi / 180.0;
  double c = std::cos(angle), s = std::sin(angle);
  const double cx[4] = {0, layout.advance, layout.advance, 0};
  const double cy[4] = {layout.descender, layout.descender, layout.ascender, layout.ascender};
  double lx = HUGE_VAL, ly = HUGE_VAL, ux = -HUGE_VAL, uy = -HUGE_VAL;
  for (int i = 0; i < 4; i++) {
    double rx = cx[i] * c - cy[i] * s, ry = cx[i] * s + cy[i] * c;
    lx = std::fmin(lx, rx);
    ux = std::fmax(ux, rx);
    ly = std::fmin(ly, ry);
    uy = std::fmax(uy, ry);
  }
  double dx, dy;
  if (alignment & kAlignLeftBit)
    dx = double(x) - ux;
  else if (alignment & kAlignRightBit)
    dx = double(x) - lx;
  else
    dx = double(x) - (lx + ux) / 2;
  if (alignment & kAlignAboveBit)
    dy = double(y) - ly;
  else if (alignment & kAlignBelowBit)
    dy = double(y) - uy;
  else
    dy = double(y) - (ly + uy) / 2;
  *box = {lx + dx, ly + dy, ux + dx, uy + dy};
  *originX = dx;
  *originY = dy;
}

}  // namespace

// Cohen-Sutherland: each cut puts the cut coordinate exactly on the box's
// edge and moves the other along the line, so that a horizontal or vertical
// line from far away keeps its row or column exactly.
namespace {
int OutCode(double x, double y, double lo, double hiX, double hiY) {
  return (x < lo ? 1 : 0) | (x > hiX ? 2 : 0) | (y < lo ? 4 : 0) | (y > hiY ? 8 : 0);
}
}  // namespace

bool ClipSegmentToBox(double lo, double hiX, double hiY, double *x1, double *y1, double *x2, double *y2) {
  int a = OutCode(*x1, *y1, lo, hiX, hiY), b = OutCode(*x2, *y2, lo, hiX, hiY);
  for (int rounds = 0; rounds < 8; rounds++) {
    if ((a | b) == 0) return true;
    if ((a & b) != 0) return false;
    int out = a != 0 ? a : b;
    double x, y;
    double dx = *x2 - *x1, dy = *y2 - *y1;
    if (out & 8) {
      x = *x1 + dx * ((hiY - *y1) / dy);
      y = hiY;
    } else if (out & 4) {
      x = *x1 + dx * ((lo - *y1) / dy);
      y = lo;
    } else if (out & 2) {
      y = *y1 + dy * ((hiX - *x1) / dx);
      x = hiX;
    } else {
      y = *y1 + dy * ((lo - *x1) / dx);
      x = lo;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    if (out == a) {
      *x1 = x;
      *y1 = y;
      a = OutCode(x, y, lo, hiX, hiY);
    } else {
      *x2 = x;
      *y2 = y;
      b = OutCode(x, y, lo, hiX, hiY);
    }
  }
  return (a | b) == 0;
}

// ---------------------------------------------------------------------------
// Canvas
// ---------------------------------------------------------------------------

bool CanvasInit(RgbCanvas *canvas, int64_t width, int64_t height) {
  canvas->width = canvas->height = 0;
  canvas->pixels = nullptr;
  if (width < 1 || height < 1 || width > kCanvasSideLimit || height > kCanvasSideLimit) return false;
  auto *pixels = static_cast<uint8_t *>(malloc(size_t(width) * size_t(height) * 3));
  if (pixels == nullptr) return false;
  canvas->width = width;
  canvas->height = height;
  canvas->pixels = pixels;
  CanvasClear(canvas, kCanvasWhite);
  return true;
}

void CanvasFree(RgbCanvas *canvas) {
  free(canvas->pixels);
  canvas->pixels = nullptr;
  canvas->width = canvas->height = 0;
}

void CanvasClear(RgbCanvas *canvas, uint32_t colour) {
  if (canvas->pixels == nullptr) return;
  const uint8_t rgb[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  size_t n = size_t(canvas->width) * size_t(canvas->height);
  for (size_t i = 0; i < n; i++) memcpy(canvas->pixels + 3 * i, rgb, 3);
}

uint32_t CanvasPixel(const RgbCanvas *canvas, int64_t x, int64_t y) {
  if (!OnCanvas(canvas, x, y)) return kCanvasWhite;
  const uint8_t *p = PixelAt(const_cast<RgbCanvas *>(canvas), x, y);
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

void CanvasSetPixel(RgbCanvas *canvas, int64_t x, int64_t y, uint32_t colour) { Put(canvas, x, y, colour); }

void ResetLinePen(LinePen *pen) {
  pen->phase = 0;
  pen->lastX = pen->lastY = 0;
  pen->style = -1;
}

void CanvasLine(RgbCanvas *canvas, LinePen *pen, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t colour,
                int style, int64_t width) {
  if (canvas->pixels == nullptr) return;
  if (style < 0 || style > 7) style = 1;
  if (width < 1) width = 1;
  if (width > 64) width = 64;
  const DashPattern &pattern = kDashPatterns[style];
  double total = PatternLength(pattern);
  // A segment that starts where the last one ended continues its pattern.
  if (pen->style != style || pen->lastX != x1 || pen->lastY != y1) pen->phase = 0;
  double ax = double(x1), ay = double(y1), bx = double(x2), by = double(y2);
  double fullLength = std::hypot(bx - ax, by - ay);
  double margin = double(width);
  double startX = ax, startY = ay;
  if (ClipSegmentToBox(-margin, double(canvas->width) + margin, double(canvas->height) + margin, &ax, &ay, &bx, &by)) {
    double skipped = std::hypot(ax - startX, ay - startY);
    double dx = bx - ax, dy = by - ay;
    int64_t steps = int64_t(std::fmax(std::fabs(dx), std::fabs(dy)));
    double length = std::hypot(dx, dy);
    for (int64_t i = 0; i <= steps; i++) {
      double t = steps == 0 ? 0 : double(i) / double(steps);
      if (!PatternOn(pattern, total, pen->phase + skipped + t * length)) continue;
      Stamp(canvas, std::llround(ax + t * dx), std::llround(ay + t * dy), colour, width);
    }
  }
  pen->phase += fullLength;
  if (total > 0 && std::isfinite(pen->phase)) pen->phase = std::fmod(pen->phase, total);
  pen->lastX = x2;
  pen->lastY = y2;
  pen->style = style;
}

void CanvasPolygon(RgbCanvas *canvas, int64_t count, const int64_t *xs, const int64_t *ys, uint32_t colour) {
  if (canvas->pixels == nullptr || count < 3) return;
  double lowY = HUGE_VAL, highY = -HUGE_VAL;
  for (int64_t i = 0; i < count; i++) {
    lowY = std::fmin(lowY, double(ys[i]));
    highY = std::fmax(highY, double(ys[i]));
  }
  int64_t first = int64_t(std::fmax(0, std::ceil(lowY)));
  int64_t last = int64_t(std::fmin(double(canvas->height - 1), std::ceil(highY) - 1));
  double stackCrossings[32];
  double *crossings = stackCrossings;
  double *heap = nullptr;
  if (count > 32) {
    heap = static_cast<double *>(malloc(sizeof(double) * size_t(count)));
    if (heap == nullptr) return;
    crossings = heap;
  }
  for (int64_t row = first; row <= last; row++) {
    double y = double(row);
    int64_t n = 0;
    for (int64_t i = 0; i < count; i++) {
      int64_t j = i + 1 == count ? 0 : i + 1;
      double ya = double(ys[i]), yb = double(ys[j]);
      if (ya == yb) continue;
      double xa = double(xs[i]), xb = double(xs[j]);
      if (ya > yb) {
        std::swap(ya, yb);
        std::swap(xa, xb);
      }
      if (y < ya || y >= yb) continue;
      crossings[n++] = xa + (y - ya) * (xb - xa) / (yb - ya);
    }
    for (int64_t i = 1; i < n; i++)
      for (int64_t k = i; k > 0 && crossings[k - 1] > crossings[k]; k--) std::swap(crossings[k - 1], crossings[k]);
    for (int64_t i = 0; i + 1 < n; i += 2) {
      double from = std::fmax(0, std::ceil(crossings[i]));
      double to = std::fmin(double(canvas->width), std::ceil(crossings[i + 1]));
      for (int64_t x = int64_t(from); double(x) < to; x++) Put(canvas, x, row, colour);
    }
  }
  free(heap);
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

namespace {

struct PngBuffer {
  uint8_t *bytes;
  size_t size, capacity;
};

void PngWriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto *buffer = static_cast<PngBuffer *>(png_get_io_ptr(png));
  if (buffer->size + length > buffer->capacity) {
    size_t capacity = buffer->capacity == 0 ? 65536 : buffer->capacity;
    while (capacity < buffer->size + length) capacity *= 2;
    auto *grown = static_cast<uint8_t *>(realloc(buffer->bytes, capacity));
    if (grown == nullptr) png_error(png, "out of memory");
    buffer->bytes = grown;
    buffer->capacity = capacity;
  }
  memcpy(buffer->bytes + buffer->size, data, length);
  buffer->size += length;
}

void PngFlush(png_structp) {}

// Rows encoded between two questions whether to stop: an 8192-pixel-wide
// image takes about a second to encode.
constexpr int64_t kRowsBetweenStops = 64;

// libpng reports through longjmp: nothing in this frame needs a destructor.
bool EncodeRows(const RgbCanvas *canvas, PngBuffer *buffer, bool (*stop)()) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, buffer, PngWriteBytes, PngFlush);
  png_set_IHDR(png, info, png_uint_32(canvas->width), png_uint_32(canvas->height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int64_t row = 0; row < canvas->height; row++) {
    if (stop != nullptr && row % kRowsBetweenStops == 0 && stop()) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_write_row(png, canvas->pixels + size_t(row) * size_t(canvas->width) * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

uint8_t *EncodeCanvasPng(const RgbCanvas *canvas, size_t *size, bool (*stop)()) {
  *size = 0;
  if (canvas->pixels == nullptr) return nullptr;
  PngBuffer buffer{nullptr, 0, 0};
  if (!EncodeRows(canvas, &buffer, stop)) {
    free(buffer.bytes);
    return nullptr;
  }
  *size = buffer.size;
  return buffer.bytes;
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

namespace {

struct FaceChoice {
  const char *family;
  const char *files[4];  // regular, bold, italic, bold italic
  bool symbol;
};
constexpr FaceChoice kFaces[] = {
    {"times", {"NimbusRoman-Regular.otf", "NimbusRoman-Bold.otf", "NimbusRoman-Italic.otf",
               "NimbusRoman-BoldItalic.otf"}, false},
    {"helvetica", {"NimbusSans-Regular.otf", "NimbusSans-Bold.otf", "NimbusSans-Italic.otf",
                   "NimbusSans-BoldItalic.otf"}, false},
    {"courier", {"NimbusMonoPS-Regular.otf", "NimbusMonoPS-Bold.otf", "NimbusMonoPS-Italic.otf",
                 "NimbusMonoPS-BoldItalic.otf"}, false},
    {"symbol", {"StandardSymbolsPS.otf", "StandardSymbolsPS.otf", "StandardSymbolsPS.otf",
                "StandardSymbolsPS.otf"}, true},
};
constexpr int kDefaultFace = 1;

int StyleCut(const char *style) {
  if (style == nullptr) return 0;
  if (strcasecmp(style, "bold") == 0) return 1;
  if (strcasecmp(style, "italic") == 0 || strcasecmp(style, "oblique") == 0) return 2;
  if (strcasecmp(style, "bolditalic") == 0 || strcasecmp(style, "boldoblique") == 0) return 3;
  return 0;
}

}  // namespace

DeviceFont ResolveDeviceFont(const PlotRecord *plot, int64_t font) {
  const FaceChoice *face = &kFaces[kDefaultFace];
  int cut = 0;
  double points = kDefaultFontPoints;
  if (plot != nullptr && font >= 1 && font <= plot->fontCount && plot->fonts != nullptr &&
      plot->fonts[font - 1] != nullptr) {
    const PlotFont *f = plot->fonts[font - 1];
    for (const FaceChoice &choice : kFaces)
      if (f->family != nullptr && strcasecmp(f->family, choice.family) == 0) face = &choice;
    cut = StyleCut(f->style);
    if (f->size > 0) points = double(f->size);
  }
  double pixels = std::fmin(points * kPixelsPerPoint, kLargestFontPixels);
  return DeviceFont{face->files[cut], pixels, face->symbol};
}

const char *MeasureCanvasText(const DeviceFont &font, const char *text, int64_t x, int64_t y, int64_t alignment,
                              int64_t degrees, TextBox *box) {
  TextLayout layout;
  const char *failure = LayOut(font, text != nullptr ? text : "", &layout);
  if (failure != nullptr) return failure;
  double ox, oy;
  PlaceText(layout, x, y, alignment, degrees, box, &ox, &oy);
  return nullptr;
}

const char *DrawCanvasText(RgbCanvas *canvas, const DeviceFont &font, const char *text, int64_t x, int64_t y,
                           int64_t alignment, int64_t degrees, uint32_t colour) {
  if (text == nullptr) return nullptr;
  TextLayout layout;
  const char *failure = LayOut(font, text, &layout);
  if (failure != nullptr) return failure;
  TextBox box;
  double ox, oy;
  PlaceText(layout, x, y, alignment, degrees, &box, &ox, &oy);
  if (canvas->pixels == nullptr || box.urx < 0 || box.ury < 0 || box.llx > double(canvas->width) ||
      box.lly > double(canvas->height))
    return nullptr;
  FT_Face face = layout.face;
  double angle = double(degrees) * kPi / 180.0;
  FT_Matrix matrix;
  matrix.xx = FT_Fixed(std::lround(std::cos(angle) * 65536.0));
  matrix.xy = FT_Fixed(-std::lround(std::sin(angle) * 65536.0));
  matrix.yx = FT_Fixed(std::lround(std::sin(angle) * 65536.0));
  matrix.yy = FT_Fixed(std::lround(std::cos(angle) * 65536.0));
  FT_Vector pen;
  pen.x = FT_Pos(std::lround(ox * 64));
  pen.y = FT_Pos(std::lround(oy * 64));
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0';) {
    uint32_t code = NextCodePoint(&p);
    if (code < 0x20) continue;
    FT_UInt index = GlyphIndex(face, font.symbol, code);
    FT_Set_Transform(face, &matrix, &pen);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap &bitmap = slot->bitmap;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < bitmap.rows; row++) {
        const unsigned char *line = bitmap.buffer + int64_t(row) * bitmap.pitch;
        for (unsigned column = 0; column < bitmap.width; column++)
          Blend(canvas, int64_t(slot->bitmap_left) + column, int64_t(slot->bitmap_top) - 1 - row, colour,
                line[column]);
      }
    }
    pen.x += slot->advance.x;
    pen.y += slot->advance.y;
  }
  FT_Set_Transform(face, nullptr, nullptr);
  return nullptr;
}

void SetCanvasFontDirectoryForTesting(const char *directory) {
  gFontDirectoryOverride = directory != nullptr ? directory : "";
  for (int i = 0; i < gFaceCount; i++) FT_Done_Face(gFaces[i].face);
  gFaceCount = 0;
}
