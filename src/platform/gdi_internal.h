// Private to the drawing layer: the handle registry's objects, the faces the
// fonts measure with, the text policy shared by measuring and drawing, and
// the recorders that turn drawing calls into WMF or EMF records.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi.h"

namespace gdi {
namespace detail {

// The reference device every context measures for.
constexpr int kPixelsPerInch = 96;
constexpr int kDevicePixelsX = 1920, kDevicePixelsY = 1080;
constexpr int kDeviceMillimetresX = 508, kDeviceMillimetresY = 286;

// The em of a font asked for with height 0: 12 points at 96 pixels per inch.
constexpr int64_t kDefaultFontHeight = 16;

// Faces of the typesetter's font files, as AFMProcessFace numbers them.
constexpr int kFaceRoman = 0, kFaceItalic = 1, kFaceSymbol = 2, kFaceBold = 3;

enum class Kind : uint8_t { kDC, kFont, kPen, kMetafile, kEnhMetafile };
enum class DcKind : uint8_t { kMemory, kWmf, kEmf };

struct Font {
  LOGFONTA log;
  int face;
  int64_t em;  // logical units per em
};

struct Pen {
  int style;
  int width;
  COLORREF colour;
};

struct Object;
class Recorder;

struct DC {
  DcKind kind = DcKind::kMemory;
  int mapMode = MM_TEXT;
  Object *font = nullptr;
  Object *pen = nullptr;
  COLORREF textColour = 0;
  uint32_t textAlign = 0;
  int bkMode = OPAQUE;
  POINT position{0, 0};
  POINT windowOrg{0, 0}, viewportOrg{0, 0};
  SIZE windowExt{1, 1}, viewportExt{1, 1};
  std::unique_ptr<Recorder> recorder;
};

// One registry entry. Handles are numbers, never addresses: a stale or
// foreign handle is not found instead of being followed.
struct Object {
  Kind kind;
  uint64_t id;
  int stockIndex = -1;  // GetStockObject's index for the static objects
  Font font{};
  Pen pen{};
  std::unique_ptr<DC> dc;
  std::vector<uint8_t> bits;  // a closed metafile
};

// Every entry point holds this while it runs: the registry, the recorders
// and the face tables are shared by all threads.
std::mutex &LayerMutex();
Object *Lookup(const void *handle, Kind kind);
void *HandleOf(const Object *object);
Object *Register(Kind kind);
void Unregister(Object *object);
Object *StockObject(int which);
// A closed metafile of either kind: its bits (the size without a buffer),
// and its deletion.
uint32_t MetafileBits(void *handle, uint32_t size, void *buffer);
bool DeleteAnyMetafile(void *handle);

// Faces and text.
struct GlyphNameRow {
  const char *name;
  uint32_t codePoint;
};
extern const GlyphNameRow GlyphNameTable[];
extern const int GlyphNameCount;
// The code point a glyph name stands for; 0 when it stands for none.
uint32_t GlyphNameCodePoint(const char *name);

struct Face;
// Null when the face's font file cannot be had.
const Face *LoadFace(int face);
int FaceOfFont(const LOGFONTA &log);

// One drawn character of a text: its code point (for Symbol text, the byte),
// the bytes it came from and its advance in logical units.
struct TextGlyph {
  uint32_t codePoint;
  int32_t firstByte;
  int32_t byteCount;
  int64_t advance;
};
// False when the font's face cannot be had.
bool ShapeText(const Font &font, const char *text, int count, std::vector<TextGlyph> *glyphs);
bool FontMetrics(const Font &font, TEXTMETRICA *metrics);
// Code point to the Windows-1252 byte, '?' where that code page has none.
uint8_t ToCp1252(uint32_t codePoint);
// The code points of a face name (read as text is read), at most 31.
std::vector<uint32_t> FaceNameCodePoints(const LOGFONTA &log);

// A recording context's writer. Each keeps its own table of object slots.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void SetMapMode(int mode) = 0;
  virtual void SetWindowOrg(int x, int y) = 0;
  virtual void SetWindowExt(int x, int y) = 0;
  virtual void SetViewportOrg(int x, int y) = 0;
  virtual void SetViewportExt(int x, int y) = 0;
  virtual void SetTextAlign(uint32_t align) = 0;
  virtual void SetBkMode(int mode) = 0;
  virtual void SetTextColor(COLORREF colour) = 0;
  // Writes the create record on an object's first selection, then the select.
  virtual void Select(const Object *object) = 0;
  // The delete record, when the object has a slot here.
  virtual void Forget(const Object *object) = 0;
  virtual void MoveTo(int x, int y) = 0;
  virtual void LineTo(int x, int y) = 0;
  virtual void Polyline(const POINT *points, int count) = 0;
  virtual void Text(int x, int y, const Font &font, const std::vector<TextGlyph> &glyphs) = 0;
  // The finished bits (header patched, EOF written).
  virtual std::vector<uint8_t> Finish() = 0;
  bool overflowed = false;
};

std::unique_ptr<Recorder> NewWmfRecorder();
std::unique_ptr<Recorder> NewEmfRecorder(const RECT &frame, const char *description);

}  // namespace detail
}  // namespace gdi
