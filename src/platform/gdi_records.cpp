// Recording contexts: drawing calls written as MS-WMF or MS-EMF records in
// explicit little-endian bytes, each context with its own table of object
// slots; and the host's calls for the bits and the deletion of a page.
#include <algorithm>
#include <cstring>

#include "platform/gdi_internal.h"
#include "typeset/typeset.h"

namespace gdi {
namespace detail {

// WMF function numbers.
constexpr uint16_t kWmfEof = 0x0000, kWmfSetBkMode = 0x0102, kWmfSetMapMode = 0x0103, kWmfSetTextAlign = 0x012E,
                   kWmfSelectObject = 0x012D, kWmfDeleteObject = 0x01F0, kWmfSetTextColor = 0x0209,
                   kWmfSetWindowOrg = 0x020B, kWmfSetWindowExt = 0x020C, kWmfSetViewportOrg = 0x020D,
                   kWmfSetViewportExt = 0x020E, kWmfLineTo = 0x0213, kWmfMoveTo = 0x0214,
                   kWmfCreatePen = 0x02FA, kWmfCreateFont = 0x02FB, kWmfPolyline = 0x0325,
                   kWmfExtTextOut = 0x0A32;
constexpr uint16_t kWmfMemoryType = 1, kWmfHeaderWords = 9, kWmfVersion = 0x0300;
constexpr size_t kWmfHeaderBytes = 18;

// EMF record types.
constexpr uint32_t kEmfHeader = 1, kEmfPolyline = 4, kEmfSetWindowExt = 9, kEmfSetWindowOrg = 10,
                   kEmfSetViewportExt = 11, kEmfSetViewportOrg = 12, kEmfEof = 14, kEmfSetMapMode = 17,
                   kEmfSetBkMode = 18, kEmfSetTextAlign = 22, kEmfSetTextColor = 24, kEmfMoveTo = 27,
                   kEmfSelectObject = 37, kEmfCreatePen = 38, kEmfDeleteObject = 40, kEmfLineTo = 54,
                   kEmfExtCreateFont = 82, kEmfExtTextOutW = 84, kEmfPolyline16 = 87;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kEmfVersion = 0x10000;
constexpr size_t kEmfHeaderBytes = 108;
constexpr uint32_t kEmfStockObject = 0x80000000;
constexpr uint32_t kGraphicsModeCompatible = 1;
constexpr uint32_t kSymbolPrivateUse = 0xF000;  // where EMF readers find Symbol-font codes
constexpr int kFaceNameChars = 32;
// EMR_EXTCREATEFONTINDIRECTW in its LogFontPanose form: after the LOGFONTW,
// 64 units of full name, 32 of style, six uint32, PANOSE and padding.
constexpr int kFullNameChars = 64, kStyleChars = 32, kPanoseTailBytes = 6 * 4 + 10 + 2;

class Bytes {
 public:
  std::vector<uint8_t> data;
  void Put8(uint8_t value) { data.push_back(value); }
  void Put16(uint16_t value) {
    data.push_back(static_cast<uint8_t>(value));
    data.push_back(static_cast<uint8_t>(value >> 8));
  }
  void Put32(uint32_t value) {
    Put16(static_cast<uint16_t>(value));
    Put16(static_cast<uint16_t>(value >> 16));
  }
  void Patch16(size_t at, uint16_t value) {
    data[at] = static_cast<uint8_t>(value);
    data[at + 1] = static_cast<uint8_t>(value >> 8);
  }
  void Patch32(size_t at, uint32_t value) {
    Patch16(at, static_cast<uint16_t>(value));
    Patch16(at + 2, static_cast<uint16_t>(value >> 16));
  }
  void PadTo(size_t multiple) {
    while (data.size() % multiple != 0) data.push_back(0);
  }
};

// Slots of the objects a context has created; the lowest free one is taken.
class SlotTable {
 public:
  int Find(uint64_t id) const {
    for (size_t i = 0; i < slots_.size(); i++)
      if (slots_[i] == id) return static_cast<int>(i);
    return -1;
  }
  int Take(uint64_t id) {
    for (size_t i = 0; i < slots_.size(); i++)
      if (slots_[i] == 0) {
        slots_[i] = id;
        return static_cast<int>(i);
      }
    slots_.push_back(id);
    return static_cast<int>(slots_.size() - 1);
  }
  void Free(int slot) { slots_[slot] = 0; }
  int Size() const { return static_cast<int>(slots_.size()); }

 private:
  std::vector<uint64_t> slots_;
};

static std::vector<uint16_t> Utf16Of(const std::vector<uint32_t> &points) {
  std::vector<uint16_t> units;
  for (uint32_t point : points) {
    if (point >= 0x10000) {
      point -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (point >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(point));
    }
  }
  return units;
}

// ---------------------------------------------------------------------------
// WMF: 16-bit words throughout; a value that does not fit is clamped and the
// context marked, never wrapped into another coordinate.

class WmfRecorder final : public Recorder {
 public:
  WmfRecorder() { out_.data.resize(kWmfHeaderBytes); }

  void SetMapMode(int mode) override { Simple(kWmfSetMapMode, {Fit(mode)}); }
  void SetWindowOrg(int x, int y) override { Simple(kWmfSetWindowOrg, {Fit(y), Fit(x)}); }
  void SetWindowExt(int x, int y) override { Simple(kWmfSetWindowExt, {Fit(y), Fit(x)}); }
  void SetViewportOrg(int x, int y) override { Simple(kWmfSetViewportOrg, {Fit(y), Fit(x)}); }
  void SetViewportExt(int x, int y) override { Simple(kWmfSetViewportExt, {Fit(y), Fit(x)}); }
  void SetTextAlign(uint32_t align) override { Simple(kWmfSetTextAlign, {static_cast<uint16_t>(align)}); }
  void SetBkMode(int mode) override { Simple(kWmfSetBkMode, {static_cast<uint16_t>(mode)}); }
  void SetTextColor(COLORREF colour) override {
    Simple(kWmfSetTextColor, {static_cast<uint16_t>(colour), static_cast<uint16_t>(colour >> 16)});
  }
  void MoveTo(int x, int y) override { Simple(kWmfMoveTo, {Fit(y), Fit(x)}); }
  void LineTo(int x, int y) override { Simple(kWmfLineTo, {Fit(y), Fit(x)}); }

  void Select(const Object *object) override {
    int slot = slots_.Find(object->id);
    if (slot < 0) {
      slot = slots_.Take(object->id);
      if (object->kind == Kind::kFont)
        CreateFont(object->font.log);
      else
        CreatePen(object->pen);
    }
    Simple(kWmfSelectObject, {static_cast<uint16_t>(slot)});
  }

  void Forget(const Object *object) override {
    int slot = slots_.Find(object->id);
    if (slot < 0) return;
    Simple(kWmfDeleteObject, {static_cast<uint16_t>(slot)});
    slots_.Free(slot);
  }

  void Polyline(const POINT *points, int count) override {
    if (count > INT16_MAX) {
      overflowed = true;
      return;
    }
    size_t at = Begin(kWmfPolyline);
    out_.Put16(static_cast<uint16_t>(count));
    for (int i = 0; i < count; i++) {
      out_.Put16(Fit(points[i].x));
      out_.Put16(Fit(points[i].y));
    }
    End(at);
  }

  void Text(int x, int y, const Font &font, const std::vector<TextGlyph> &glyphs) override {
    bool symbol = font.face == kFaceSymbol;
    std::vector<uint8_t> text;
    std::vector<uint16_t> advances;
    for (const TextGlyph &glyph : glyphs) {
      text.push_back(symbol ? static_cast<uint8_t>(glyph.codePoint) : ToCp1252(glyph.codePoint));
      advances.push_back(Fit(glyph.advance));
    }
    if (text.size() > static_cast<size_t>(INT16_MAX)) {
      overflowed = true;
      return;
    }
    size_t at = Begin(kWmfExtTextOut);
    out_.Put16(Fit(y));
    out_.Put16(Fit(x));
    out_.Put16(static_cast<uint16_t>(text.size()));
    out_.Put16(0);  // no clipping or opaque rectangle
    for (uint8_t byte : text) out_.Put8(byte);
    out_.PadTo(2);
    for (uint16_t advance : advances) out_.Put16(advance);
    End(at);
  }

  std::vector<uint8_t> Finish() override {
    Simple(kWmfEof, {});
    size_t words = out_.data.size() / 2;
    out_.Patch16(0, kWmfMemoryType);
    out_.Patch16(2, kWmfHeaderWords);
    out_.Patch16(4, kWmfVersion);
    out_.Patch32(6, static_cast<uint32_t>(words));
    out_.Patch16(10, static_cast<uint16_t>(slots_.Size()));
    out_.Patch32(12, largest_);
    out_.Patch16(16, 0);
    return std::move(out_.data);
  }

 private:
  uint16_t Fit(int64_t value) {
    if (value > INT16_MAX || value < INT16_MIN) {
      overflowed = true;
      value = value > INT16_MAX ? INT16_MAX : INT16_MIN;
    }
    return static_cast<uint16_t>(static_cast<int16_t>(value));
  }
  size_t Begin(uint16_t function) {
    size_t at = out_.data.size();
    out_.Put32(0);
    out_.Put16(function);
    return at;
  }
  void End(size_t at) {
    uint32_t words = static_cast<uint32_t>((out_.data.size() - at) / 2);
    out_.Patch32(at, words);
    if (words > largest_) largest_ = words;
  }
  void Simple(uint16_t function, std::initializer_list<uint16_t> words) {
    size_t at = Begin(function);
    for (uint16_t word : words) out_.Put16(word);
    End(at);
  }
  void CreateFont(const LOGFONTA &log) {
    size_t at = Begin(kWmfCreateFont);
    out_.Put16(Fit(log.lfHeight));
    out_.Put16(Fit(log.lfWidth));
    out_.Put16(Fit(log.lfEscapement));
    out_.Put16(Fit(log.lfOrientation));
    out_.Put16(Fit(log.lfWeight));
    for (uint8_t byte : {log.lfItalic, log.lfUnderline, log.lfStrikeOut, log.lfCharSet, log.lfOutPrecision,
                         log.lfClipPrecision, log.lfQuality, log.lfPitchAndFamily})
      out_.Put8(byte);
    // The face name read as text is read, in Windows-1252 like the text.
    std::vector<uint32_t> name = FaceNameCodePoints(log);
    for (int i = 0; i < kFaceNameChars; i++)
      out_.Put8(static_cast<size_t>(i) < name.size() ? ToCp1252(name[i]) : 0);
    End(at);
  }
  void CreatePen(const Pen &pen) {
    size_t at = Begin(kWmfCreatePen);
    out_.Put16(static_cast<uint16_t>(pen.style));
    out_.Put16(Fit(pen.width));
    out_.Put16(0);
    out_.Put32(pen.colour);
    End(at);
  }

  Bytes out_;
  SlotTable slots_;
  uint32_t largest_ = 0;
};

// ---------------------------------------------------------------------------
// EMF: 32-bit records, sizes in bytes and multiples of four; index 0 of the
// object table is the metafile itself.

class EmfRecorder final : public Recorder {
 public:
  EmfRecorder(const RECT &frame, const char *description) {
    std::vector<uint16_t> text;
    if (description != nullptr) {
      // Two NUL-ended texts and a closing NUL: only what is known to be
      // there is read, and the closing NUL is written here.
      size_t first = strlen(description);
      size_t second = strlen(description + first + 1);
      for (size_t i = 0; i < first + 1 + second + 1; i++) text.push_back(static_cast<uint8_t>(description[i]));
      if (second > 0) text.push_back(0);
    }
    Put(kEmfHeader);
    out_.Put32(0);  // size, with the description
    // Bounds in reference pixels (inclusive), frame in 0.01 mm.
    out_.Put32(static_cast<uint32_t>(ToPixels(frame.left, kDevicePixelsX, kDeviceMillimetresX)));
    out_.Put32(static_cast<uint32_t>(ToPixels(frame.top, kDevicePixelsY, kDeviceMillimetresY)));
    out_.Put32(static_cast<uint32_t>(ToPixels(frame.right, kDevicePixelsX, kDeviceMillimetresX)));
    out_.Put32(static_cast<uint32_t>(ToPixels(frame.bottom, kDevicePixelsY, kDeviceMillimetresY)));
    for (int32_t value : {frame.left, frame.top, frame.right, frame.bottom}) out_.Put32(static_cast<uint32_t>(value));
    out_.Put32(kEmfSignature);
    out_.Put32(kEmfVersion);
    out_.Put32(0);  // bytes
    out_.Put32(0);  // records
    out_.Put16(0);  // handles
    out_.Put16(0);
    out_.Put32(static_cast<uint32_t>(text.size()));
    out_.Put32(text.empty() ? 0 : static_cast<uint32_t>(kEmfHeaderBytes));
    out_.Put32(0);  // palette entries
    out_.Put32(kDevicePixelsX);
    out_.Put32(kDevicePixelsY);
    out_.Put32(kDeviceMillimetresX);
    out_.Put32(kDeviceMillimetresY);
    out_.Put32(0);  // no pixel format
    out_.Put32(0);
    out_.Put32(0);  // no OpenGL
    out_.Put32(kDeviceMillimetresX * 1000);
    out_.Put32(kDeviceMillimetresY * 1000);
    for (uint16_t unit : text) out_.Put16(unit);
    out_.PadTo(4);
    out_.Patch32(4, static_cast<uint32_t>(out_.data.size()));
    records_ = 1;
  }

  void SetMapMode(int mode) override { Simple(kEmfSetMapMode, {static_cast<uint32_t>(mode)}); }
  void SetWindowOrg(int x, int y) override { Simple(kEmfSetWindowOrg, {U(x), U(y)}); }
  void SetWindowExt(int x, int y) override { Simple(kEmfSetWindowExt, {U(x), U(y)}); }
  void SetViewportOrg(int x, int y) override { Simple(kEmfSetViewportOrg, {U(x), U(y)}); }
  void SetViewportExt(int x, int y) override { Simple(kEmfSetViewportExt, {U(x), U(y)}); }
  void SetTextAlign(uint32_t align) override { Simple(kEmfSetTextAlign, {align}); }
  void SetBkMode(int mode) override { Simple(kEmfSetBkMode, {static_cast<uint32_t>(mode)}); }
  void SetTextColor(COLORREF colour) override { Simple(kEmfSetTextColor, {colour}); }
  void MoveTo(int x, int y) override { Simple(kEmfMoveTo, {U(x), U(y)}); }
  void LineTo(int x, int y) override { Simple(kEmfLineTo, {U(x), U(y)}); }

  void Select(const Object *object) override {
    if (object->stockIndex >= 0) {
      Simple(kEmfSelectObject, {kEmfStockObject | static_cast<uint32_t>(object->stockIndex)});
      return;
    }
    int slot = slots_.Find(object->id);
    if (slot < 0) {
      slot = slots_.Take(object->id);
      if (object->kind == Kind::kFont)
        CreateFont(Index(slot), object->font.log);
      else
        CreatePen(Index(slot), object->pen);
    }
    Simple(kEmfSelectObject, {Index(slot)});
  }

  void Forget(const Object *object) override {
    int slot = slots_.Find(object->id);
    if (slot < 0) return;
    Simple(kEmfDeleteObject, {Index(slot)});
    slots_.Free(slot);
  }

  void Polyline(const POINT *points, int count) override {
    bool narrow = true;
    RECT bounds{points[0].x, points[0].y, points[0].x, points[0].y};
    for (int i = 0; i < count; i++) {
      const POINT &p = points[i];
      if (p.x < INT16_MIN || p.x > INT16_MAX || p.y < INT16_MIN || p.y > INT16_MAX) narrow = false;
      bounds.left = std::min(bounds.left, p.x);
      bounds.top = std::min(bounds.top, p.y);
      bounds.right = std::max(bounds.right, p.x);
      bounds.bottom = std::max(bounds.bottom, p.y);
    }
    size_t at = Begin(narrow ? kEmfPolyline16 : kEmfPolyline);
    for (int32_t value : {bounds.left, bounds.top, bounds.right, bounds.bottom}) out_.Put32(U(value));
    out_.Put32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; i++) {
      if (narrow) {
        out_.Put16(static_cast<uint16_t>(points[i].x));
        out_.Put16(static_cast<uint16_t>(points[i].y));
      } else {
        out_.Put32(U(points[i].x));
        out_.Put32(U(points[i].y));
      }
    }
    End(at);
  }

  void Text(int x, int y, const Font &font, const std::vector<TextGlyph> &glyphs) override {
    bool symbol = font.face == kFaceSymbol;
    std::vector<uint16_t> units;
    std::vector<uint32_t> advances;
    for (const TextGlyph &glyph : glyphs) {
      uint32_t point = symbol ? kSymbolPrivateUse + glyph.codePoint : glyph.codePoint;
      std::vector<uint16_t> these = Utf16Of({point});
      for (size_t i = 0; i < these.size(); i++) {
        units.push_back(these[i]);
        // The advance goes with the first unit of a surrogate pair.
        int64_t advance = i == 0 ? glyph.advance : 0;
        advances.push_back(U(advance > INT32_MAX ? INT32_MAX : static_cast<int32_t>(advance)));
      }
    }
    constexpr uint32_t kFixedBytes = 76;  // record header, bounds, mode, scales, text object
    uint32_t textBytes = static_cast<uint32_t>((units.size() * 2 + 3) / 4 * 4);
    size_t at = Begin(kEmfExtTextOutW);
    for (uint32_t value : {0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu}) out_.Put32(value);  // bounds: not used
    out_.Put32(kGraphicsModeCompatible);
    out_.Put32(0);  // x scale (unused in compatible mode)
    out_.Put32(0);  // y scale
    out_.Put32(U(x));
    out_.Put32(U(y));
    out_.Put32(static_cast<uint32_t>(units.size()));
    out_.Put32(kFixedBytes);
    out_.Put32(0);  // options
    for (uint32_t value : {0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu}) out_.Put32(value);  // no clipping rectangle
    out_.Put32(kFixedBytes + textBytes);
    for (uint16_t unit : units) out_.Put16(unit);
    out_.PadTo(4);
    for (uint32_t advance : advances) out_.Put32(advance);
    End(at);
  }

  std::vector<uint8_t> Finish() override {
    size_t at = Begin(kEmfEof);
    out_.Put32(0);   // no palette
    out_.Put32(16);  // where a palette would start
    out_.Put32(20);  // this record's size, repeated at its end
    End(at);
    out_.Patch32(48, static_cast<uint32_t>(out_.data.size()));
    out_.Patch32(52, records_);
    out_.Patch16(56, static_cast<uint16_t>(slots_.Size() + 1));
    return std::move(out_.data);
  }

 private:
  static uint32_t U(int64_t value) { return static_cast<uint32_t>(static_cast<int32_t>(value)); }
  static uint32_t Index(int slot) { return static_cast<uint32_t>(slot + 1); }
  static int32_t ToPixels(int32_t hundredths, int pixels, int millimetres) {
    return static_cast<int32_t>(static_cast<int64_t>(hundredths) * pixels / (millimetres * 100));
  }
  void Put(uint32_t type) { out_.Put32(type); }
  size_t Begin(uint32_t type) {
    size_t at = out_.data.size();
    out_.Put32(type);
    out_.Put32(0);
    return at;
  }
  void End(size_t at) {
    out_.PadTo(4);
    out_.Patch32(at + 4, static_cast<uint32_t>(out_.data.size() - at));
    records_++;
  }
  void Simple(uint32_t type, std::initializer_list<uint32_t> values) {
    size_t at = Begin(type);
    for (uint32_t value : values) out_.Put32(value);
    End(at);
  }
  void CreateFont(uint32_t index, const LOGFONTA &log) {
    size_t at = Begin(kEmfExtCreateFont);
    out_.Put32(index);
    for (int32_t value : {log.lfHeight, log.lfWidth, log.lfEscapement, log.lfOrientation, log.lfWeight})
      out_.Put32(U(value));
    for (uint8_t byte : {log.lfItalic, log.lfUnderline, log.lfStrikeOut, log.lfCharSet, log.lfOutPrecision,
                         log.lfClipPrecision, log.lfQuality, log.lfPitchAndFamily})
      out_.Put8(byte);
    // The face name in UTF-16, NUL-padded to its 32 units.
    std::vector<uint16_t> name = Utf16Of(FaceNameCodePoints(log));
    if (name.size() > kFaceNameChars - 1) name.resize(kFaceNameChars - 1);
    for (int i = 0; i < kFaceNameChars; i++) out_.Put16(static_cast<size_t>(i) < name.size() ? name[i] : 0);
    // The rest of the fixed-length form readers take the record for (they
    // read all of it whatever the record's size): the full name, an empty
    // style, no version, vendor or culture, PANOSE "any".
    for (int i = 0; i < kFullNameChars; i++) out_.Put16(static_cast<size_t>(i) < name.size() ? name[i] : 0);
    for (int i = 0; i < kStyleChars; i++) out_.Put16(0);
    for (int i = 0; i < kPanoseTailBytes; i++) out_.Put8(0);
    End(at);
  }
  void CreatePen(uint32_t index, const Pen &pen) {
    size_t at = Begin(kEmfCreatePen);
    out_.Put32(index);
    out_.Put32(static_cast<uint32_t>(pen.style));
    out_.Put32(static_cast<uint32_t>(pen.width));
    out_.Put32(0);
    out_.Put32(pen.colour);
    End(at);
  }

  Bytes out_;
  SlotTable slots_;
  uint32_t records_ = 0;
};

std::unique_ptr<Recorder> NewWmfRecorder() { return std::make_unique<WmfRecorder>(); }
std::unique_ptr<Recorder> NewEmfRecorder(const RECT &frame, const char *description) {
  return std::make_unique<EmfRecorder>(frame, description);
}

}  // namespace detail
}  // namespace gdi

// A host's writer gets each page's handle and may ask for the bits from
// inside its callback: the calling thread then holds the typesetting lock
// already (held() is false only for that re-entry), and a closed metafile is
// no part of the device's state, so the call goes on instead of refusing.
KOVRA_API uint32_t KovraMetaFileGetBits(void *handle, uint32_t size, void *buffer) {
  TypesetLock lock;
  std::lock_guard<std::mutex> guard(gdi::detail::LayerMutex());
  return gdi::detail::MetafileBits(handle, size, buffer);
}

KOVRA_API int KovraMetaFileDelete(void *handle) {
  TypesetLock lock;
  std::lock_guard<std::mutex> guard(gdi::detail::LayerMutex());
  return gdi::detail::DeleteAnyMetafile(handle) ? 1 : 0;
}
