// Fonts measured from the typesetter's AFM faces: the width tables by code
// point (roman faces, whose files name their glyphs) or by byte (Symbol),
// the text metrics, and the one reading of text that measuring and drawing
// share.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/gdi_internal.h"
#include "typeset/typeset.h"

namespace gdi {
namespace detail {

// Ascent and descent per thousand em. The font files give no usable
// ascender (0) and a FontBBox far taller than the letters, so these are the
// metrics of the faces the layouts were designed for.
constexpr int64_t kRomanAscent = 891, kRomanDescent = 216;
constexpr int64_t kSymbolAscent = 1005, kSymbolDescent = 219;
constexpr int kBoldWeight = 600;
// Windows-1252 0x80..0x9F; the five bytes the code page leaves undefined
// read as the C1 controls of the same value, as Windows reads them.
static const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct Face {
  const AfmFontMetrics *source = nullptr;
  bool symbol = false;
  int32_t byByte[256];                                  // Symbol: widths by code
  std::vector<std::pair<uint32_t, int32_t>> byPoint;  // roman: sorted by code point
  int32_t missing = 0;                                  // the .notdef width
  int32_t widest = 0;
  int32_t weight = 400;
};

uint32_t GlyphNameCodePoint(const char *name) {
  // "uniXXXX": one code point by rule (longer forms name ligature sequences).
  if (strncmp(name, "uni", 3) == 0 && strlen(name) == 7) {
    uint32_t value = 0;
    for (int i = 3; i < 7; i++) {
      char c = name[i];
      if (!isxdigit(static_cast<unsigned char>(c)) || islower(static_cast<unsigned char>(c))) return 0;
      value = value * 16 + static_cast<uint32_t>(isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    }
    return value >= 0xD800 && value <= 0xDFFF ? 0 : value;
  }
  int low = 0, high = GlyphNameCount - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int order = strcmp(name, GlyphNameTable[middle].name);
    if (order == 0) return GlyphNameTable[middle].codePoint;
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return 0;
}

static void BuildFace(Face *face, const AfmFontMetrics *source, int which) {
  face->source = source;
  face->symbol = which == kFaceSymbol;
  face->weight = which == kFaceBold ? 700 : 400;
  face->byPoint.clear();
  face->missing = 0;
  face->widest = 0;
  for (int64_t i = 0; i < source->glyphCount; i++) {
    const AfmGlyph &glyph = source->glyphs[i];
    if (strcmp(glyph.name, ".notdef") == 0) face->missing = glyph.width;
    face->widest = std::max(face->widest, glyph.width);
  }
  for (int code = 0; code < 256; code++)
    face->byByte[code] = source->widths[code] > 0 ? source->widths[code] : face->missing;
  if (face->symbol) return;
  for (int64_t i = 0; i < source->glyphCount; i++) {
    uint32_t point = GlyphNameCodePoint(source->glyphs[i].name);
    if (point != 0) face->byPoint.emplace_back(point, source->glyphs[i].width);
  }
  // The first glyph the file gives for a code point is the one measured.
  std::stable_sort(face->byPoint.begin(), face->byPoint.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  face->byPoint.erase(std::unique(face->byPoint.begin(), face->byPoint.end(),
                                  [](const auto &a, const auto &b) { return a.first == b.first; }),
                      face->byPoint.end());
}

const Face *LoadFace(int which) {
  static Face faces[4];
  if (which < 0 || which > 3) return nullptr;
  const AfmFontMetrics *source = AFMProcessFace(which);
  if (source == nullptr || !source->hasWidths) return nullptr;
  if (faces[which].source != source) BuildFace(&faces[which], source, which);
  return &faces[which];
}

int FaceOfFont(const LOGFONTA &log) {
  char name[sizeof log.lfFaceName + 1];
  memcpy(name, log.lfFaceName, sizeof log.lfFaceName);
  name[sizeof log.lfFaceName] = '\0';
  if (log.lfCharSet == SYMBOL_CHARSET || strcasecmp(name, "Symbol") == 0) return kFaceSymbol;
  if (log.lfItalic) return kFaceItalic;
  return log.lfWeight >= kBoldWeight ? kFaceBold : kFaceRoman;
}

static int32_t WidthOfPoint(const Face &face, uint32_t point) {
  auto found = std::lower_bound(face.byPoint.begin(), face.byPoint.end(), point,
                                [](const auto &entry, uint32_t key) { return entry.first < key; });
  return found != face.byPoint.end() && found->first == point ? found->second : face.missing;
}

// A thousandth-em width in logical units, rounded half away from zero.
static int64_t Scale(int64_t width, int64_t em) {
  int64_t product = width * em;
  return product >= 0 ? (product + 500) / 1000 : -((-product + 500) / 1000);
}

static uint32_t FromCp1252(uint8_t byte) { return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte; }

uint8_t ToCp1252(uint32_t point) {
  if (point < 0x80 || (point >= 0xA0 && point <= 0xFF)) return static_cast<uint8_t>(point);
  for (int i = 0; i < 32; i++)
    if (kCp1252High[i] == point) return static_cast<uint8_t>(0x80 + i);
  return '?';
}

// The length of the well-formed UTF-8 sequence at text (within count bytes)
// and its code point; 0 when the bytes there are no such sequence.
static int DecodeUtf8(const uint8_t *text, int count, uint32_t *point) {
  uint8_t lead = text[0];
  int length;
  uint32_t value, least;
  if (lead < 0x80) {
    *point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (length > count) return 0;
  for (int i = 1; i < length; i++) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (text[i] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *point = value;
  return length;
}

bool ShapeText(const Font &font, const char *text, int count, std::vector<TextGlyph> *glyphs) {
  const Face *face = LoadFace(font.face);
  if (face == nullptr) return false;
  glyphs->clear();
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
  for (int i = 0; i < count;) {
    TextGlyph glyph;
    glyph.firstByte = i;
    if (face->symbol) {
      glyph.codePoint = bytes[i];
      glyph.byteCount = 1;
      glyph.advance = Scale(face->byByte[bytes[i]], font.em);
    } else {
      int length = DecodeUtf8(bytes + i, count - i, &glyph.codePoint);
      if (length == 0) {
        glyph.codePoint = FromCp1252(bytes[i]);
        length = 1;
      }
      glyph.byteCount = length;
      glyph.advance = Scale(WidthOfPoint(*face, glyph.codePoint), font.em);
    }
    glyphs->push_back(glyph);
    i += glyph.byteCount;
  }
  return true;
}

static int32_t Clamp32(int64_t value) {
  return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value));
}

bool FontMetrics(const Font &font, TEXTMETRICA *metrics) {
  const Face *face = LoadFace(font.face);
  if (face == nullptr) return false;
  memset(metrics, 0, sizeof *metrics);
  int64_t ascent = Scale(face->symbol ? kSymbolAscent : kRomanAscent, font.em);
  int64_t descent = Scale(face->symbol ? kSymbolDescent : kRomanDescent, font.em);
  metrics->tmAscent = Clamp32(ascent);
  metrics->tmDescent = Clamp32(descent);
  metrics->tmHeight = Clamp32(ascent + descent);
  metrics->tmInternalLeading = Clamp32(ascent + descent - font.em);
  int32_t x = face->symbol ? face->byByte['x'] : WidthOfPoint(*face, 'x');
  metrics->tmAveCharWidth = Clamp32(Scale(x, font.em));
  metrics->tmMaxCharWidth = Clamp32(Scale(face->widest, font.em));
  metrics->tmWeight = face->weight;
  metrics->tmDigitizedAspectX = kPixelsPerInch;
  metrics->tmDigitizedAspectY = kPixelsPerInch;
  metrics->tmFirstChar = ' ';
  metrics->tmLastChar = 0xFF;
  metrics->tmDefaultChar = '?';
  metrics->tmBreakChar = ' ';
  metrics->tmItalic = font.face == kFaceItalic ? 1 : 0;
  metrics->tmUnderlined = font.log.lfUnderline ? 1 : 0;
  metrics->tmStruckOut = font.log.lfStrikeOut ? 1 : 0;
  // Variable pitch (the low bit, as Windows counts it), outline, roman.
  metrics->tmPitchAndFamily = 0x17;
  metrics->tmCharSet = face->symbol ? SYMBOL_CHARSET : ANSI_CHARSET;
  return true;
}

std::vector<uint32_t> FaceNameCodePoints(const LOGFONTA &log) {
  size_t length = strnlen(log.lfFaceName, sizeof log.lfFaceName - 1);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(log.lfFaceName);
  std::vector<uint32_t> points;
  for (size_t i = 0; i < length;) {
    uint32_t point;
    int used = DecodeUtf8(bytes + i, static_cast<int>(length - i), &point);
    if (used == 0) point = FromCp1252(bytes[i]), used = 1;
    points.push_back(point);
    i += used;
  }
  return points;
}

}  // namespace detail
}  // namespace gdi
