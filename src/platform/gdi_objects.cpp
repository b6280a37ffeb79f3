// The drawing layer's objects: the typed-handle registry, device contexts
// (measuring and recording), the stock objects, pens and fonts, selection and
// deletion, mapping modes, and the state and drawing calls, which a recording
// context passes on to its recorder.
#include <cstring>
#include <unordered_map>

#include "platform/gdi_internal.h"

namespace gdi {
namespace detail {

// Handle values are ids shifted past the low bits, so that no handle is
// null and none looks like a small integer a caller might pass by mistake.
constexpr int kHandleShift = 4;
// The first id given; the stock objects take theirs when first asked for.
constexpr uint64_t kFirstId = 0x100;

struct Registry {
  std::unordered_map<uint64_t, std::unique_ptr<Object>> objects;
  uint64_t nextId = kFirstId;
};

static Registry &TheRegistry() {
  static Registry *registry = new Registry;  // lives for the process: stock handles stay valid
  return *registry;
}

std::mutex &LayerMutex() {
  static std::mutex *mutex = new std::mutex;
  return *mutex;
}

void *HandleOf(const Object *object) {
  return object == nullptr ? nullptr : reinterpret_cast<void *>(static_cast<uintptr_t>(object->id << kHandleShift));
}

Object *Lookup(const void *handle, Kind kind) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || (value & ((1u << kHandleShift) - 1)) != 0) return nullptr;
  Registry &registry = TheRegistry();
  auto found = registry.objects.find(value >> kHandleShift);
  if (found == registry.objects.end() || found->second->kind != kind) return nullptr;
  return found->second.get();
}

static Object *LookupAny(const void *handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || (value & ((1u << kHandleShift) - 1)) != 0) return nullptr;
  Registry &registry = TheRegistry();
  auto found = registry.objects.find(value >> kHandleShift);
  return found == registry.objects.end() ? nullptr : found->second.get();
}

Object *Register(Kind kind) {
  Registry &registry = TheRegistry();
  auto object = std::make_unique<Object>();
  object->kind = kind;
  object->id = registry.nextId++;
  Object *raw = object.get();
  registry.objects.emplace(raw->id, std::move(object));
  return raw;
}

void Unregister(Object *object) { TheRegistry().objects.erase(object->id); }

static void SetFace(LOGFONTA *log, const char *name) {
  memset(log->lfFaceName, 0, sizeof log->lfFaceName);
  strncpy(log->lfFaceName, name, sizeof log->lfFaceName - 1);
}

// The static objects: a stock pen or font is never deleted, and recording
// contexts start with the black pen and the system font selected.
Object *StockObject(int which) {
  static Object *whitePen = nullptr, *blackPen = nullptr, *systemFont = nullptr;
  if (blackPen == nullptr) {
    whitePen = Register(Kind::kPen);
    whitePen->stockIndex = WHITE_PEN;
    whitePen->pen = {PS_SOLID, 0, 0xFFFFFF};
    blackPen = Register(Kind::kPen);
    blackPen->stockIndex = BLACK_PEN;
    blackPen->pen = {PS_SOLID, 0, 0};
    systemFont = Register(Kind::kFont);
    systemFont->stockIndex = SYSTEM_FONT;
    LOGFONTA &log = systemFont->font.log;
    memset(&log, 0, sizeof log);
    log.lfHeight = 16;  // 12 points at 96 pixels per inch
    log.lfWeight = 700;
    SetFace(&log, "System");
    systemFont->font.face = FaceOfFont(log);
    systemFont->font.em = 16;
  }
  switch (which) {
    case WHITE_PEN:
      return whitePen;
    case BLACK_PEN:
      return blackPen;
    case SYSTEM_FONT:
      return systemFont;
    default:
      return nullptr;
  }
}

static DC *LookupDC(HDC handle) {
  Object *object = Lookup(handle, Kind::kDC);
  return object == nullptr ? nullptr : object->dc.get();
}

static HDC NewDC(DcKind kind, std::unique_ptr<Recorder> recorder) {
  Object *object = Register(Kind::kDC);
  object->dc = std::make_unique<DC>();
  object->dc->kind = kind;
  object->dc->font = StockObject(SYSTEM_FONT);
  object->dc->pen = StockObject(BLACK_PEN);
  object->dc->recorder = std::move(recorder);
  return static_cast<HDC>(HandleOf(object));
}

// True when some context still has the object selected: such an object is
// not deleted (its context would draw with a freed font or pen).
static bool SelectedAnywhere(const Object *object) {
  for (auto &entry : TheRegistry().objects) {
    const Object &candidate = *entry.second;
    if (candidate.kind == Kind::kDC && (candidate.dc->font == object || candidate.dc->pen == object)) return true;
  }
  return false;
}

// A recording context's bits, as a closed metafile of the given kind; the
// context is gone afterwards.
static void *CloseRecording(HDC handle, DcKind kind, Kind result) {
  Object *object = Lookup(handle, Kind::kDC);
  if (object == nullptr || object->dc->kind != kind) return nullptr;
  std::vector<uint8_t> bits = object->dc->recorder->Finish();
  Unregister(object);
  Object *metafile = Register(result);
  metafile->bits = std::move(bits);
  return HandleOf(metafile);
}

static uint32_t CopyBits(void *handle, Kind kind, uint32_t size, void *buffer) {
  Object *object = Lookup(handle, kind);
  if (object == nullptr) return 0;
  uint32_t needed = static_cast<uint32_t>(object->bits.size());
  if (buffer == nullptr) return needed;
  if (size < needed) return 0;
  memcpy(buffer, object->bits.data(), needed);
  return needed;
}

static BOOL DeleteBits(void *handle, Kind kind) {
  Object *object = Lookup(handle, kind);
  if (object == nullptr) return 0;
  Unregister(object);
  return 1;
}

uint32_t MetafileBits(void *handle, uint32_t size, void *buffer) {
  if (Lookup(handle, Kind::kMetafile) != nullptr) return CopyBits(handle, Kind::kMetafile, size, buffer);
  return CopyBits(handle, Kind::kEnhMetafile, size, buffer);
}

bool DeleteAnyMetafile(void *handle) {
  return DeleteBits(handle, Kind::kMetafile) != 0 || DeleteBits(handle, Kind::kEnhMetafile) != 0;
}

}  // namespace detail

using namespace detail;

typedef std::lock_guard<std::mutex> Guard;

HDC CreateCompatibleDC(HDC reference) {
  Guard guard(LayerMutex());
  if (reference != nullptr && LookupDC(reference) == nullptr) return nullptr;
  return NewDC(DcKind::kMemory, nullptr);
}

BOOL DeleteDC(HDC dc) {
  Guard guard(LayerMutex());
  Object *object = Lookup(dc, Kind::kDC);
  if (object == nullptr) return 0;
  // A recording context deleted before it is closed takes its records along.
  Unregister(object);
  return 1;
}

int GetDeviceCaps(HDC dc, int index) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr) return 0;
  switch (index) {
    case TECHNOLOGY:
      return context->kind == DcKind::kMemory ? DT_RASDISPLAY : DT_METAFILE;
    case HORZSIZE:
      return kDeviceMillimetresX;
    case VERTSIZE:
      return kDeviceMillimetresY;
    case HORZRES:
      return kDevicePixelsX;
    case VERTRES:
      return kDevicePixelsY;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return kPixelsPerInch;
    default:
      return 0;
  }
}

int GetMapMode(HDC dc) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  return context == nullptr ? 0 : context->mapMode;
}

int SetMapMode(HDC dc, int mode) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  int previous = context->mapMode;
  context->mapMode = mode;
  if (context->recorder) context->recorder->SetMapMode(mode);
  return previous;
}

HFONT CreateFontIndirectA(const LOGFONTA *font) {
  Guard guard(LayerMutex());
  if (font == nullptr) return nullptr;
  LOGFONTA log = *font;
  log.lfFaceName[sizeof log.lfFaceName - 1] = '\0';
  int face = FaceOfFont(log);
  // Without its font file a font would measure nothing: refused, so that the
  // caller learns it has no fonts instead of laying out with zero widths.
  if (LoadFace(face) == nullptr) return nullptr;
  Object *object = Register(Kind::kFont);
  object->font.log = log;
  object->font.face = face;
  int64_t height = font->lfHeight;
  object->font.em = height == 0 ? kDefaultFontHeight : (height < 0 ? -height : height);
  return static_cast<HFONT>(HandleOf(object));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  Guard guard(LayerMutex());
  if (style < PS_SOLID || style > PS_INSIDEFRAME || width < 0) return nullptr;
  Object *object = Register(Kind::kPen);
  object->pen = {style, width, colour};
  return static_cast<HPEN>(HandleOf(object));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  Object *object = LookupAny(handle);
  if (context == nullptr || object == nullptr) return nullptr;
  Object **slot;
  if (object->kind == Kind::kFont)
    slot = &context->font;
  else if (object->kind == Kind::kPen)
    slot = &context->pen;
  else
    return nullptr;
  Object *previous = *slot;
  *slot = object;
  if (context->recorder) context->recorder->Select(object);
  return HandleOf(previous);
}

BOOL DeleteObject(HGDIOBJ handle) {
  Guard guard(LayerMutex());
  Object *object = LookupAny(handle);
  if (object == nullptr || (object->kind != Kind::kFont && object->kind != Kind::kPen)) return 0;
  if (object->stockIndex >= 0) return 1;
  if (SelectedAnywhere(object)) return 0;
  for (auto &entry : TheRegistry().objects) {
    Object &candidate = *entry.second;
    if (candidate.kind == Kind::kDC && candidate.dc->recorder) candidate.dc->recorder->Forget(object);
  }
  Unregister(object);
  return 1;
}

HGDIOBJ GetStockObject(int which) {
  Guard guard(LayerMutex());
  return HandleOf(StockObject(which));
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA *metrics) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr || metrics == nullptr) return 0;
  return FontMetrics(context->font->font, metrics) ? 1 : 0;
}

// Extents and drawing share one reading of the text (ShapeText), so that
// what is measured is what is drawn.
BOOL GetTextExtentPointA(HDC dc, const char *text, int count, SIZE *size) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr || size == nullptr || count < 0 || (text == nullptr && count > 0)) return 0;
  std::vector<TextGlyph> glyphs;
  TEXTMETRICA metrics;
  if (!ShapeText(context->font->font, text, count, &glyphs) || !FontMetrics(context->font->font, &metrics)) return 0;
  int64_t width = 0;
  for (const TextGlyph &glyph : glyphs) width += glyph.advance;
  size->cx = width > INT32_MAX ? INT32_MAX : static_cast<int32_t>(width);
  size->cy = metrics.tmHeight;
  return 1;
}

BOOL TextOutA(HDC dc, int x, int y, const char *text, int count) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr || count < 0 || (text == nullptr && count > 0)) return 0;
  std::vector<TextGlyph> glyphs;
  if (!ShapeText(context->font->font, text, count, &glyphs)) return 0;
  if (context->recorder && !glyphs.empty()) context->recorder->Text(x, y, context->font->font, glyphs);
  return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr) return CLR_INVALID;
  COLORREF previous = context->textColour;
  context->textColour = colour;
  if (context->recorder) context->recorder->SetTextColor(colour);
  return previous;
}

uint32_t SetTextAlign(HDC dc, uint32_t align) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr) return GDI_ERROR;
  uint32_t previous = context->textAlign;
  context->textAlign = align;
  if (context->recorder) context->recorder->SetTextAlign(align);
  return previous;
}

int SetBkMode(HDC dc, int mode) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int previous = context->bkMode;
  context->bkMode = mode;
  if (context->recorder) context->recorder->SetBkMode(mode);
  return previous;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT *previous) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr) return 0;
  if (previous != nullptr) *previous = context->position;
  context->position = {x, y};
  if (context->recorder) context->recorder->MoveTo(x, y);
  return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr) return 0;
  context->position = {x, y};
  if (context->recorder) context->recorder->LineTo(x, y);
  return 1;
}

BOOL Polyline(HDC dc, const POINT *points, int count) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr || points == nullptr || count < 2) return 0;
  if (context->recorder) context->recorder->Polyline(points, count);
  return 1;
}

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT *previous) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr) return 0;
  if (previous != nullptr) *previous = context->windowOrg;
  context->windowOrg = {x, y};
  if (context->recorder) context->recorder->SetWindowOrg(x, y);
  return 1;
}

// A zero extent would make the picture's scale a division by zero for
// every reader: refused, as Windows refuses it.
BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE *previous) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr || x == 0 || y == 0) return 0;
  if (previous != nullptr) *previous = context->windowExt;
  context->windowExt = {x, y};
  if (context->recorder) context->recorder->SetWindowExt(x, y);
  return 1;
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT *previous) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr) return 0;
  if (previous != nullptr) *previous = context->viewportOrg;
  context->viewportOrg = {x, y};
  if (context->recorder) context->recorder->SetViewportOrg(x, y);
  return 1;
}

BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE *previous) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  if (context == nullptr || x == 0 || y == 0) return 0;
  if (previous != nullptr) *previous = context->viewportExt;
  context->viewportExt = {x, y};
  if (context->recorder) context->recorder->SetViewportExt(x, y);
  return 1;
}

HDC CreateMetaFileA(const char *fileName) {
  Guard guard(LayerMutex());
  if (fileName != nullptr) return nullptr;
  return NewDC(DcKind::kWmf, NewWmfRecorder());
}

HMETAFILE CloseMetaFile(HDC dc) {
  Guard guard(LayerMutex());
  return static_cast<HMETAFILE>(CloseRecording(dc, DcKind::kWmf, Kind::kMetafile));
}

uint32_t GetMetaFileBitsEx(HMETAFILE metafile, uint32_t size, void *buffer) {
  Guard guard(LayerMutex());
  return CopyBits(metafile, Kind::kMetafile, size, buffer);
}

BOOL DeleteMetaFile(HMETAFILE metafile) {
  Guard guard(LayerMutex());
  return DeleteBits(metafile, Kind::kMetafile);
}

HDC CreateEnhMetaFileA(HDC reference, const char *fileName, const RECT *frame, const char *description) {
  Guard guard(LayerMutex());
  if (fileName != nullptr || frame == nullptr) return nullptr;
  if (reference != nullptr && LookupDC(reference) == nullptr) return nullptr;
  return NewDC(DcKind::kEmf, NewEmfRecorder(*frame, description));
}

HENHMETAFILE CloseEnhMetaFile(HDC dc) {
  Guard guard(LayerMutex());
  return static_cast<HENHMETAFILE>(CloseRecording(dc, DcKind::kEmf, Kind::kEnhMetafile));
}

uint32_t GetEnhMetaFileBits(HENHMETAFILE metafile, uint32_t size, uint8_t *buffer) {
  Guard guard(LayerMutex());
  return CopyBits(metafile, Kind::kEnhMetafile, size, buffer);
}

BOOL DeleteEnhMetaFile(HENHMETAFILE metafile) {
  Guard guard(LayerMutex());
  return DeleteBits(metafile, Kind::kEnhMetafile);
}

bool ContextOverflowed(HDC dc) {
  Guard guard(LayerMutex());
  DC *context = LookupDC(dc);
  return context != nullptr && context->recorder && context->recorder->overflowed;
}

}  // namespace gdi
