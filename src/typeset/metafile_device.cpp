// The metafile device: typeset mathematics measured in the logical units of
// a reference context and drawn into Windows metafile pages (WMF or EMF), one
// recording context per page, each page handed to the caller's writer as a
// handle or as a file. Fonts and pens live in one process-wide device state
// from one call to the next, until xppMetafileFini.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/gdi.h"
#include "typeset/metafile_internal.h"
#include "typeset/typeset.h"

using gdi::HDC;
using gdi::HFONT;
using gdi::HGDIOBJ;
using gdi::HPEN;

namespace {

constexpr int kLevels = 2;         // normal and small
constexpr int kFaceClasses = 4;    // regular, italic, Symbol, bold
constexpr int kClassSymbol = 2;
constexpr int kClassLargeSymbol = 4;
constexpr int kClassShifts = 5;    // baseline shifts of classes 0..3, metrics only
constexpr int kMetricClasses = 6;
constexpr int kMetricCodes = 11;
constexpr int kPenCache = 8;       // pens of thickness 0..7 are kept
constexpr int kDigits = 10;
constexpr size_t kFaceNameSize = 32;
constexpr int32_t kRegularWeight = 400;
constexpr int32_t kBoldWeight = 600;
constexpr int32_t kDefaultPointSize = 12;
constexpr int32_t kSmallestPointSize = 4;
constexpr uint8_t kRomanVariablePitch = 0x12;
// No single extent may pass this many units (the 16-bit coordinates of the
// records), so long texts are measured in runs.
constexpr int32_t kExtentLimit = 32000;
// Largest coordinate a WMF record (and the placeable header) can hold.
constexpr int64_t kMaxCoordinate = 32767;
constexpr int kMaxPages = 128;
constexpr int kPageIndexDigits = 3;  // "%03d" after a base without a conversion
constexpr size_t kMaxWidthDigits = 5;  // a wider index field passes any path's length
constexpr double kPointsPerInch = 72.0;
constexpr int32_t kHundredthsMmPerInch = 2540;
// The reference device every EMF header describes: its pixels per
// millimetre size the viewport that readers scale the frame by.
constexpr int64_t kReferencePixelsX = 1920, kReferencePixelsY = 1080;
constexpr int64_t kReferenceHundredthsMmX = 50800, kReferenceHundredthsMmY = 28600;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr size_t kPlaceableHeaderSize = 22;
constexpr uint32_t kInertColour = 0;  // inert material is drawn in black

const char kDefaultFace[] = "Times New Roman";
const char kSymbolFace[] = "Symbol";
// Two NUL-ended texts and the final NUL the EMF header stores.
const char kDescription[] = "Fenwold Kovra Inc\0Math Expression\0";
const char kEmfExtension[] = ".emf";
const char kWmfExtension[] = ".wmf";
const char kTempPrefix[] = "kmf";
const char kTempRandom[] = "XXXXXX";
const char kContinuation[] = "\\";

struct FaceEntry {
  char name[kFaceNameSize];
  int32_t italic;
  int32_t weight;
};

struct ClassFont {
  HFONT font;
  int32_t maxChars;
};

struct LevelFonts {
  ClassFont classes[kFaceClasses];
  HFONT largeSymbol;
  int32_t metrics[kMetricClasses][kMetricCodes];
  int32_t digitWidth[kDigits];
};

struct MetafileDeviceState {
  HDC outputDC;
  HDC referenceDC;
  int32_t pixelsPerInch;
  FaceEntry faces[kFaceClasses];
  int32_t pointSize[kLevels];
  LevelFonts levels[kLevels];
  int32_t levelBuilt[kLevels];
  Box **glyphCache[kLevels];
  int32_t mapMode;
  double scale;
  int32_t currentClass, currentLevel;
  uint8_t initialised;
  HPEN pens[kPenCache];
  uint32_t textColour;
  // The font last selected into the reference context by a measurement, so
  // that runs of measurements in one class select it once.
  HGDIOBJ referenceFont;
  // The mode the reference context had before the call, restored at its end.
  int32_t previousMapMode;
};

MetafileDeviceState DeviceState;

MetafileDeviceState *StateOf(FmtInfo *fi) {
  return fi != nullptr ? static_cast<MetafileDeviceState *>(fi->deviceState) : nullptr;
}

int LevelIndex(int level) { return level <= 0 ? 0 : kLevels - 1; }
// Classes beyond the device's (labels, strings, keywords) take class 0.
int MetricClass(int fontClass) { return fontClass >= 0 && fontClass < kMetricClasses ? fontClass : 0; }
int FontClass(int fontClass) { return fontClass >= 0 && fontClass <= kClassLargeSymbol ? fontClass : 0; }
// Symbol text is one byte a character; every other face reads UTF-8.
bool IsByteFont(int fontClass) { return fontClass == kClassSymbol || fontClass == kClassLargeSymbol; }

// Bytes of the character at text[i] (a lead byte with its continuations).
size_t CharLength(const char *text, size_t i, size_t n, int fontClass) {
  size_t len = 1;
  if (IsByteFont(fontClass) || (unsigned char)text[i] < 0xC0) return len;
  while (i + len < n && len < 4 && ((unsigned char)text[i + len] & 0xC0) == 0x80) len++;
  return len;
}

double ScaleForMode(int32_t mode, int32_t pixelsPerInch) {
  switch (mode) {
    case gdi::MM_TEXT: return pixelsPerInch / kPointsPerInch;
    case gdi::MM_LOMETRIC: return 3.528;
    case gdi::MM_HIMETRIC: return 35.28;
    case gdi::MM_LOENGLISH: return 1.389;
    case gdi::MM_HIENGLISH: return 13.89;
    case gdi::MM_TWIPS: return 20.0;
    default: return 1.0;
  }
}

// A length in points times the units per point, truncated; the host's page
// sizes can be any int32, so the product saturates instead of overflowing.
int32_t Scaled(double points, double scale) {
  double v = points * scale;
  if (v >= double(INT32_MAX)) return INT32_MAX;
  if (v <= -double(INT32_MAX)) return -INT32_MAX;
  return int32_t(v);
}

int32_t Saturated(int64_t v) { return int32_t(v > INT32_MAX ? INT32_MAX : (v < -INT32_MAX ? -INT32_MAX : v)); }

// A font's character height in logical units. A host may ask for any point
// size; heights are held below 2^24 units so that every sum of a font's
// metrics stays inside int32 (such a font is far too large for any page, and
// the page checks refuse what it draws).
constexpr int32_t kLargestFontHeight = 1 << 24;
int32_t FontHeight(double points, double scale) {
  int32_t h = Scaled(points, scale);
  return h > kLargestFontHeight ? kLargestFontHeight : (h < -kLargestFontHeight ? -kLargestFontHeight : h);
}

int32_t Extent(HDC dc, const char *text, size_t n) {
  gdi::SIZE size{0, 0};
  if (n == 0 || !gdi::GetTextExtentPointA(dc, text, int(n), &size)) return 0;
  return size.cx;
}

// ---------------------------------------------------------------------------
// Level fonts
// ---------------------------------------------------------------------------

HFONT MakeFont(const MetafileDeviceState *s, int faceClass, int32_t height) {
  gdi::LOGFONTA lf;
  memset(&lf, 0, sizeof lf);
  const FaceEntry &face = s->faces[faceClass];
  lf.lfHeight = -height;
  lf.lfWeight = face.weight;
  lf.lfItalic = uint8_t(face.italic != 0);
  bool symbol = faceClass == kClassSymbol;
  lf.lfCharSet = symbol ? gdi::SYMBOL_CHARSET : gdi::ANSI_CHARSET;
  lf.lfOutPrecision = symbol ? gdi::OUT_TT_ONLY_PRECIS : gdi::OUT_TT_PRECIS;
  lf.lfPitchAndFamily = kRomanVariablePitch;
  memcpy(lf.lfFaceName, face.name, kFaceNameSize);
  return gdi::CreateFontIndirectA(&lf);
}

void DeleteFont(HFONT &font) {
  if (font != nullptr) gdi::DeleteObject(font);
  font = nullptr;
}

void DeleteLevelFonts(LevelFonts &lf) {
  for (ClassFont &cf : lf.classes) DeleteFont(cf.font);
  DeleteFont(lf.largeSymbol);
}

// The font's metrics and the widths of " " and "M", read with the font
// selected into the reference context; the previous font goes back.
bool ReadFont(HDC dc, HFONT font, gdi::TEXTMETRICA *tm, int32_t *space, int32_t *em) {
  HGDIOBJ previous = gdi::SelectObject(dc, font);
  bool ok = gdi::GetTextMetricsA(dc, tm) != 0;
  if (ok) {
    *space = Extent(dc, " ", 1);
    *em = Extent(dc, "M", 1);
  }
  if (previous != nullptr) gdi::SelectObject(dc, previous);
  return ok;
}

bool BuildLevel(MetafileDeviceState *s, int level) {
  LevelFonts &lf = s->levels[level];
  memset(&lf, 0, sizeof lf);
  HDC dc = s->referenceDC;
  if (dc == nullptr) return false;
  int32_t height = FontHeight(s->pointSize[level], s->scale);
  int32_t (&m)[kMetricClasses][kMetricCodes] = lf.metrics;
  for (int c = 0; c < kFaceClasses; c++) {
    gdi::TEXTMETRICA tm;
    int32_t space = 0, em = 0;
    lf.classes[c].font = MakeFont(s, c, height);
    if (lf.classes[c].font == nullptr || !ReadFont(dc, lf.classes[c].font, &tm, &space, &em)) {
      DeleteLevelFonts(lf);
      return false;
    }
    int32_t h = tm.tmAscent + tm.tmDescent - tm.tmInternalLeading;
    m[c][0] = h;
    m[c][1] = h / 2;
    m[c][2] = tm.tmAscent - tm.tmInternalLeading;
    m[c][3] = m[c][4] = space;
    int32_t average = int32_t(tm.tmAveCharWidth * 0.1);
    m[c][5] = average > 1 ? average : 1;
    m[c][6] = int32_t(h * 0.5);
    m[c][7] = 0;
    m[c][8] = int32_t(tm.tmDescent * -0.5);
    m[c][9] = int32_t(tm.tmDescent * 0.5);
    m[c][10] = tm.tmInternalLeading / 5 != 0 ? tm.tmInternalLeading / 5 : 1;
    lf.classes[c].maxChars = kExtentLimit / (em > 1 ? em : 1);
  }
  // One ascent and one height for the whole level, so that texts of every
  // class share a baseline; the shifts say how far each class moved.
  int32_t ascent = 0;
  for (int c = 0; c < kFaceClasses; c++) ascent = m[c][2] > ascent ? m[c][2] : ascent;
  int32_t levelHeight = 0;
  for (int c = 0; c < kFaceClasses; c++) {
    m[kClassShifts][c] = ascent - m[c][2];
    int32_t h = m[c][0] + ascent - m[c][2];
    levelHeight = h > levelHeight ? h : levelHeight;
  }
  for (int c = 0; c < kFaceClasses; c++) {
    m[c][2] = ascent;
    m[c][0] = levelHeight;
    m[c][1] = levelHeight / 2;
  }
  gdi::TEXTMETRICA tm;
  int32_t space = 0, em = 0;
  lf.largeSymbol = MakeFont(s, kClassSymbol, FontHeight(3 * int64_t(s->pointSize[level]) / 2, s->scale));
  if (lf.largeSymbol == nullptr || !ReadFont(dc, lf.largeSymbol, &tm, &space, &em)) {
    DeleteLevelFonts(lf);
    return false;
  }
  m[kClassLargeSymbol][0] = tm.tmAscent + tm.tmDescent - tm.tmInternalLeading;
  m[kClassLargeSymbol][1] = m[kClassLargeSymbol][0] / 2;
  m[kClassLargeSymbol][2] = tm.tmAscent - tm.tmInternalLeading;
  s->levelBuilt[level] = 1;
  return true;
}

// The level's fonts, built the first time an operation needs them; null when
// they cannot be made.
LevelFonts *Fonts(MetafileDeviceState *s, int level) {
  if (s == nullptr) return nullptr;
  int l = LevelIndex(level);
  if (!s->levelBuilt[l] && !BuildLevel(s, l)) return nullptr;
  return &s->levels[l];
}

HFONT FontFor(LevelFonts *lf, int fontClass) {
  int c = FontClass(fontClass);
  return c == kClassLargeSymbol ? lf->largeSymbol : lf->classes[c].font;
}

int32_t MaxCharsFor(LevelFonts *lf, int fontClass) {
  int c = FontClass(fontClass);
  int32_t n = lf->classes[c == kClassLargeSymbol ? kClassSymbol : c].maxChars;
  return n > 0 ? n : 1;
}

void SelectReferenceFont(MetafileDeviceState *s, HFONT font) {
  if (s->referenceFont == font) return;
  gdi::SelectObject(s->referenceDC, font);
  s->referenceFont = font;
}

void ReleaseObjects(MetafileDeviceState *s) {
  for (int l = 0; l < kLevels; l++) {
    if (s->levelBuilt[l]) DeleteLevelFonts(s->levels[l]);
    s->levelBuilt[l] = 0;
  }
  for (HPEN &pen : s->pens) {
    if (pen != nullptr) gdi::DeleteObject(pen);
    pen = nullptr;
  }
  s->referenceFont = nullptr;
}

// ---------------------------------------------------------------------------
// Measuring operations
// ---------------------------------------------------------------------------

int32_t MfFontMetric(FmtInfo *fi, int fontClass, int level, int code) {
  LevelFonts *lf = Fonts(StateOf(fi), level);
  if (lf == nullptr) return 0;
  const int32_t *m = lf->metrics[MetricClass(fontClass)];
  if (code >= 0 && code < kMetricCodes) return m[code];
  if (code == kMetricStretch11) return m[kMetricHeight];
  if (code == kMetricDelimiterPad) return m[kMetricSmallGap] / 2;
  return 0;
}

int32_t MfCharWidth(FmtInfo *fi, int character, int fontClass, int level) {
  MetafileDeviceState *s = StateOf(fi);
  LevelFonts *lf = Fonts(s, level);
  if (lf == nullptr) return 0;
  // A character's advance sits on its first byte, so that texts split byte
  // by byte are never cut inside a character.
  if (!IsByteFont(fontClass) && (character & 0xC0) == 0x80) return 0;
  bool digit = FontClass(fontClass) == 0 && character >= '0' && character <= '9';
  if (digit && lf->digitWidth[character - '0'] != 0) return lf->digitWidth[character - '0'];
  SelectReferenceFont(s, FontFor(lf, fontClass));
  char c = char(character);
  int32_t width = Extent(s->referenceDC, &c, 1);
  if (digit) lf->digitWidth[character - '0'] = width;
  return width;
}

// The advance of the character at text[i] of len bytes.
int32_t CharAdvance(FmtInfo *fi, const char *text, size_t i, size_t len, int fontClass, int level) {
  if (len == 1) return MfCharWidth(fi, (unsigned char)text[i], fontClass, level);
  MetafileDeviceState *s = StateOf(fi);
  LevelFonts *lf = Fonts(s, level);
  if (lf == nullptr) return 0;
  SelectReferenceFont(s, FontFor(lf, fontClass));
  return Extent(s->referenceDC, text + i, len);
}

// The extent of n bytes measured in runs of at most maxChars characters, a
// run never ending inside a character.
int32_t TextWidth(MetafileDeviceState *s, LevelFonts *lf, const char *text, size_t n, int fontClass) {
  SelectReferenceFont(s, FontFor(lf, fontClass));
  size_t runChars = size_t(MaxCharsFor(lf, fontClass));
  if (n < runChars) return Extent(s->referenceDC, text, n);
  int64_t width = 0;
  for (size_t start = 0; start < n;) {
    size_t end = n - start > runChars ? start + runChars : n;
    if (!IsByteFont(fontClass)) {
      while (end < n && end > start + 1 && ((unsigned char)text[end] & 0xC0) == 0x80) end--;
      while (end < n && ((unsigned char)text[end] & 0xC0) == 0x80) end++;
    }
    width += Extent(s->referenceDC, text + start, end - start);
    start = end;
  }
  return width > INT32_MAX ? INT32_MAX : int32_t(width);
}

int MfMeasureText(FmtInfo *fi, const char *text, int fontClass, int level, Box *box) {
  MetafileDeviceState *s = StateOf(fi);
  LevelFonts *lf = Fonts(s, level);
  if (box == nullptr) return 0;
  if (lf == nullptr || text == nullptr) {
    box->width = box->height = box->ascent = 0;
    return 0;
  }
  box->width = TextWidth(s, lf, text, strlen(text), fontClass);
  box->height = lf->metrics[MetricClass(fontClass)][kMetricHeight];
  box->ascent = lf->metrics[MetricClass(fontClass)][kMetricHalfHeight];
  return 0;
}

const char *GlyphText(int kind) {
  const char *text = MetafileGlyphTable[kind - BOX_GLYPH_BASE].text;
  return text != nullptr ? text : "";
}

Box *MfGlyphBox(FmtInfo *fi, int kind, int level) {
  MetafileDeviceState *s = StateOf(fi);
  int l = LevelIndex(level);
  if (kind >= BOX_GLYPH_BASE && kind <= GLYPH_LAST && s != nullptr) {
    Box **&cache = s->glyphCache[l];
    if (cache == nullptr) {
      cache = static_cast<Box **>(allocBytes(&fi->boxArea, int64_t(kTokenRows * sizeof(Box *))));
      if (cache == nullptr) return nullptr;
      memset(cache, 0, kTokenRows * sizeof(Box *));
    }
    Box *&cached = cache[kind - BOX_GLYPH_BASE];
    if (cached == nullptr) {
      Box *box = allocBox(fi, kind, uint32_t(l));
      if (box == nullptr) return nullptr;
      MfMeasureText(fi, GlyphText(kind), MetafileGlyphTable[kind - BOX_GLYPH_BASE].fontClass, l, box);
      box->extent = 0;
      cached = box;
    }
    return cached;
  }
  Box *box = allocBox(fi, kind, uint32_t(l));
  if (box == nullptr) return nullptr;
  box->width = 1;
  box->height = 0;
  box->ascent = 0;
  return box;
}

bool IsPieceShape(int kind) { return kind >= SHAPE_LPAREN && kind <= SHAPE_INTEGRAL; }
bool IsLargeOperator(int kind) { return kind == SHAPE_SUM || kind == SHAPE_PRODUCT; }

const StretchPieceRow *PieceRow(int kind) { return StretchPieceAt(StretchPieceIndex(kind)); }

int32_t MfMinStretchHeight(FmtInfo *fi, int kind, int level) {
  if (IsPieceShape(kind)) return StretchPieceHeight(fi, kind, LevelIndex(level));
  if (IsLargeOperator(kind)) return MfFontMetric(fi, kClassLargeSymbol, level, kMetricHeight);
  return 0;
}

int32_t MfSizeStretchBox(FmtInfo *fi, Box *box, int level, int32_t h) {
  box->extent = h;
  box->height = h;
  box->ascent = h / 2;
  MetafileDeviceState *s = StateOf(fi);
  LevelFonts *lf = Fonts(s, level);
  int kind = box->kind;
  const StretchPieceRow *row = PieceRow(kind);
  if (IsPieceShape(kind)) {
    if (lf != nullptr && row != nullptr && row->top != 0) {
      char top = char(row->top);
      box->width = TextWidth(s, lf, &top, 1, row->pieceClass);
    }
  } else if (kind == SHAPE_SLASH) {
    box->width = h;
  } else if (IsLargeOperator(kind)) {
    if (lf != nullptr) {
      char single = char(StretchSingleGlyph(kind));
      box->width = TextWidth(s, lf, &single, 1, kClassLargeSymbol);
      box->height = lf->metrics[kClassLargeSymbol][kMetricHeight];
      box->ascent = lf->metrics[kClassLargeSymbol][kMetricHalfHeight];
    }
  } else if (kind == SHAPE_LBAR || kind == SHAPE_RBAR || kind == SHAPE_EVALBAR) {
    box->width = MfFontMetric(fi, 0, level, kMetricRule);
  }
  return box->width;
}

// ---------------------------------------------------------------------------
// Level 0 fonts and the format record's measures for one layout
// ---------------------------------------------------------------------------

int MfBeginFormat(FmtInfo *fi, XPPArgs *args) {
  MetafileDeviceState *s = StateOf(fi);
  double scale = s != nullptr && s->scale != 0 ? s->scale : 1.0;
  XPPArgs defaults;
  if (args == nullptr) {
    DefaultXPPArgs(1, &defaults, nullptr);
    args = &defaults;
  }
  copyInXPPArgs(fi, args);
  fi->pageWidth = Scaled(fi->pageWidth, scale);
  fi->pageHeight = Scaled(fi->pageHeight, scale);
  fi->firstIndent = Scaled(fi->firstIndent, scale);
  fi->continuationIndent = Scaled(fi->continuationIndent, scale);
  fi->lineGap = Scaled(fi->lineGap, scale);
  fi->baseStyle = 0;
  fi->sizeCount = args->sizeLevels;
  if (fi->sizeCount < 1 || fi->sizeCount > kLevels) fi->sizeCount = kLevels;
  int32_t indent = fi->firstIndent > fi->continuationIndent ? fi->firstIndent : fi->continuationIndent;
  fi->marginUnit = Scaled(30, scale);
  int64_t radicalLimit = int64_t(fi->pageWidth) + indent - fi->marginUnit;
  fi->radicalLimit = Saturated(radicalLimit);
  // The glyph boxes of an earlier layout went with the area FormatDAG emptied.
  if (s != nullptr) s->glyphCache[0] = s->glyphCache[1] = nullptr;
  fi->indentAmount = Saturated(int64_t(fi->indentAmount) * MfCharWidth(fi, 'x', 0, 0));
  return Fonts(s, 0) != nullptr ? kXppOk : kXppNoFonts;
}

int MfReleaseGlyphCache(FmtInfo *) { return 0; }

// ---------------------------------------------------------------------------
// Drawing into the page's recording context
// ---------------------------------------------------------------------------

MetafileDeviceState *DrawingState(RenderContext *ctx) {
  MetafileDeviceState *s = ctx != nullptr ? StateOf(ctx->fmt) : nullptr;
  return s != nullptr && s->outputDC != nullptr ? s : nullptr;
}

// Text with its baseline at y + the class's baseline metric.
void PutText(RenderContext *ctx, const char *text, size_t n, int fontClass, int level, int32_t x, int32_t y,
             int inert) {
  MetafileDeviceState *s = DrawingState(ctx);
  LevelFonts *lf = s != nullptr ? Fonts(s, level) : nullptr;
  if (lf == nullptr || text == nullptr || n == 0) return;
  int c = FontClass(fontClass);
  int l = LevelIndex(level);
  if (c == kClassLargeSymbol) {
    gdi::SelectObject(s->outputDC, lf->largeSymbol);
    s->currentClass = -1;
  } else if (c != s->currentClass || l != s->currentLevel) {
    gdi::SelectObject(s->outputDC, lf->classes[c].font);
    s->currentClass = c;
    s->currentLevel = l;
  }
  int32_t baseline = y + lf->metrics[MetricClass(fontClass)][kMetricBaseline];
  if (inert) gdi::SetTextColor(s->outputDC, kInertColour);
  gdi::TextOutA(s->outputDC, x, baseline, text, int(n));
  if (inert) gdi::SetTextColor(s->outputDC, s->textColour);
}

void MfDrawTextBox(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  if (box->text != nullptr)
    PutText(ctx, box->text, strlen(box->text), box->fontClass, StyleLevel(box->style), x, y, inert);
}

// The characters inside the visible range, whole characters only, with a
// continuation mark when the text goes on.
void MfDrawTextPiece(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  const char *text = box->text;
  if (text == nullptr || DrawingState(ctx) == nullptr) return;
  FmtInfo *fi = ctx->fmt;
  int fontClass = box->fontClass;
  int level = StyleLevel(box->style);
  size_t n = strlen(text);
  size_t start = 0;
  int64_t skipped = 0;
  while (start < n && x + skipped < ctx->left) {
    size_t len = CharLength(text, start, n, fontClass);
    skipped += CharAdvance(fi, text, start, len, fontClass, level);
    start += len;
  }
  size_t end = start;
  int64_t taken = 0;
  while (end < n && x + skipped + taken < ctx->right) {
    size_t len = CharLength(text, end, n, fontClass);
    taken += CharAdvance(fi, text, end, len, fontClass, level);
    end += len;
  }
  bool goesOn = end < n;
  bool endsLine = end > start && text[end - 1] == '\n';
  if (endsLine) {
    end--;
    taken -= MfCharWidth(fi, '\n', fontClass, level);
  }
  int32_t px = int32_t(x - ctx->xOffset + skipped);
  PutText(ctx, text + start, end - start, fontClass, level, px, y, inert);
  if (taken != 0 && goesOn && !endsLine)
    PutText(ctx, kContinuation, strlen(kContinuation), 0, level, int32_t(px + taken), y, inert);
}

// A line in a solid pen of the level's rule thickness and the text colour;
// a pen thicker than the kept ones is made for the line and deleted after it,
// once the previous pen is selected back.
void DrawPolyline(RenderContext *ctx, int level, const gdi::POINT *points, int count) {
  MetafileDeviceState *s = DrawingState(ctx);
  if (s == nullptr) return;
  int32_t t = MfFontMetric(ctx->fmt, 0, level, kMetricRule);
  if (t < 0) t = 0;
  HPEN pen = nullptr;
  bool temporary = t >= kPenCache;
  if (temporary) {
    pen = gdi::CreatePen(gdi::PS_SOLID, t, s->textColour);
  } else {
    if (s->pens[t] == nullptr) s->pens[t] = gdi::CreatePen(gdi::PS_SOLID, t, s->textColour);
    pen = s->pens[t];
  }
  if (pen == nullptr) return;
  HGDIOBJ previous = gdi::SelectObject(s->outputDC, pen);
  if (count == 2) {
    gdi::MoveToEx(s->outputDC, points[0].x, points[0].y, nullptr);
    gdi::LineTo(s->outputDC, points[1].x, points[1].y);
  } else {
    gdi::Polyline(s->outputDC, points, count);
  }
  if (temporary) {
    gdi::SelectObject(s->outputDC, previous != nullptr ? previous : gdi::GetStockObject(gdi::BLACK_PEN));
    gdi::DeleteObject(pen);
  }
}

void DrawLine(RenderContext *ctx, int level, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const gdi::POINT points[2] = {{x0, y0}, {x1, y1}};
  DrawPolyline(ctx, level, points, 2);
}

void PutByte(RenderContext *ctx, uint8_t byte, int fontClass, int level, int32_t x, int32_t baseline, int inert) {
  // PutText places the baseline itself; here the caller gives it.
  MetafileDeviceState *s = DrawingState(ctx);
  LevelFonts *lf = s != nullptr ? Fonts(s, level) : nullptr;
  if (lf == nullptr || byte == 0) return;
  char c = char(byte);
  PutText(ctx, &c, 1, fontClass, level, x, baseline - lf->metrics[MetricClass(fontClass)][kMetricBaseline], inert);
}

// A delimiter or integral built from its pieces: top, extensions every half
// height, middle and bottom, each placed by its baseline.
void DrawPieces(RenderContext *ctx, Box *box, int level, int32_t x, int32_t y, int inert) {
  const StretchPieceRow *row = PieceRow(box->kind);
  if (row == nullptr) return;
  int cls = row->pieceClass;
  int32_t h0 = MfFontMetric(ctx->fmt, cls, level, kMetricHeight);
  int32_t height = box->height;
  PutByte(ctx, row->top, cls, level, x, y + h0, inert);
  PutByte(ctx, row->bottom, cls, level, x, y + height, inert);
  if (row->extension != 0 && h0 > 1) {
    int32_t step = h0 / 2;
    for (int64_t k = 1; h0 + k * step < height - h0 / 2; k++)
      PutByte(ctx, row->extension, cls, level, x, int32_t(y + h0 + k * step), inert);
    PutByte(ctx, row->extension, cls, level, x, y + height - h0 / 2, inert);
  }
  if (row->middle != 0) PutByte(ctx, row->middle, cls, level, x, y + h0 + (height - h0) / 2, inert);
}

void MfDrawGlyphBox(RenderContext *ctx, Box *box, int32_t x, int32_t y, int inert) {
  int kind = box->kind;
  int level = StyleLevel(box->style);
  if (kind >= BOX_GLYPH_BASE && kind <= GLYPH_LAST) {
    const char *text = GlyphText(kind);
    PutText(ctx, text, strlen(text), MetafileGlyphTable[kind - BOX_GLYPH_BASE].fontClass, level, x, y, inert);
    return;
  }
  int32_t w = box->width, h = box->height;
  switch (kind) {
    case SHAPE_LPAREN: case SHAPE_RPAREN: case SHAPE_LBRACE: case SHAPE_RBRACE:
    case SHAPE_LBRACKET: case SHAPE_RBRACKET: case SHAPE_INTEGRAL:
      DrawPieces(ctx, box, level, x, y, inert);
      break;
    case SHAPE_SUM: case SHAPE_PRODUCT: {
      char single = char(StretchSingleGlyph(kind));
      PutText(ctx, &single, 1, kClassLargeSymbol, level, x, y, inert);
      break;
    }
    case BOX_TEXT:
      if (box->text != nullptr) PutText(ctx, box->text, strlen(box->text), box->fontClass, level, x, y, inert);
      break;
    case SHAPE_RULE: case SHAPE_OVERBAR: DrawLine(ctx, level, x, y, x + box->extent, y); break;
    case SHAPE_SLASH: DrawLine(ctx, level, x + int32_t(0.2 * w), y + h, x + int32_t(0.8 * w), y); break;
    case SHAPE_LBAR: case SHAPE_RBAR: case SHAPE_EVALBAR: DrawLine(ctx, level, x, y, x, y + h); break;
    case SHAPE_RADICAL: {
      int32_t hook = box->aux;
      const gdi::POINT points[5] = {{x + box->extent, y},
                                    {x + 2 * hook, y},
                                    {x + hook, y + h},
                                    {x + hook / 2, y + box->ascent},
                                    {x, y + box->ascent + hook / 2}};
      DrawPolyline(ctx, level, points, 5);
      break;
    }
    default: break;
  }
}

void MfDrawOverflowMark(RenderContext *, int32_t, int32_t, int32_t) {}

}  // namespace

const XPPDevice XPPMetafileDevice = {
    4, 0, 1,
    MfBeginFormat, MfReleaseGlyphCache, MfFontMetric, MfCharWidth, MfMeasureText, MfGlyphBox,
    MfMinStretchHeight, MfSizeStretchBox, MfDrawTextBox, MfDrawTextPiece, MfDrawGlyphBox,
    MfDrawOverflowMark,
};

// ---------------------------------------------------------------------------
// The device state of one call
// ---------------------------------------------------------------------------

int MetafileOpenDevice(FmtInfo *fi, const XPPArgs *args, int32_t mapMode, uint32_t textColour) {
  MetafileDeviceState *s = &DeviceState;
  if (s->initialised) ReleaseObjects(s);
  memset(s, 0, sizeof *s);
  HDC dc = gdi::CreateCompatibleDC(nullptr);
  if (dc == nullptr) return kXppOutOfMemory;
  s->referenceDC = dc;
  s->previousMapMode = gdi::SetMapMode(dc, mapMode != 0 ? mapMode : gdi::MM_LOMETRIC);
  const char *face = args != nullptr && args->fontName != nullptr ? args->fontName : kDefaultFace;
  const FaceEntry entries[kFaceClasses] = {
      {{0}, 0, kRegularWeight}, {{0}, 1, kRegularWeight}, {{0}, 0, kRegularWeight}, {{0}, 0, kBoldWeight}};
  for (int c = 0; c < kFaceClasses; c++) {
    s->faces[c] = entries[c];
    // A longer name is cut to what the font record holds.
    snprintf(s->faces[c].name, kFaceNameSize, "%s", c == kClassSymbol ? kSymbolFace : face);
  }
  int32_t size = args != nullptr && args->fontSize != 0 ? args->fontSize : kDefaultPointSize;
  int32_t small = int32_t(2 * int64_t(size) / 3);
  s->pointSize[0] = size;
  s->pointSize[1] = small > kSmallestPointSize ? small : kSmallestPointSize;
  s->mapMode = gdi::GetMapMode(dc);
  s->pixelsPerInch = gdi::GetDeviceCaps(dc, gdi::LOGPIXELSY);
  s->scale = ScaleForMode(s->mapMode, s->pixelsPerInch);
  s->initialised = 1;
  s->textColour = textColour;
  s->outputDC = nullptr;
  s->currentClass = -1;
  fi->deviceState = s;
  return kXppOk;
}

void MetafileCloseDevice(FmtInfo *fi) {
  MetafileDeviceState *s = &DeviceState;
  if (fi != nullptr) fi->deviceState = nullptr;
  // The glyph boxes go with the format record's area.
  s->glyphCache[0] = s->glyphCache[1] = nullptr;
  s->outputDC = nullptr;
  if (s->referenceDC == nullptr) return;
  if (s->previousMapMode != 0) gdi::SetMapMode(s->referenceDC, s->previousMapMode);
  gdi::SelectObject(s->referenceDC, gdi::GetStockObject(gdi::WHITE_PEN));
  gdi::SelectObject(s->referenceDC, gdi::GetStockObject(gdi::SYSTEM_FONT));
  gdi::DeleteDC(s->referenceDC);
  s->referenceDC = nullptr;
  s->referenceFont = nullptr;
}

int32_t MetafileMapMode() { return DeviceState.mapMode; }
double MetafileScale() { return DeviceState.scale; }

void *MetafileLevelFont(int level, int fontClass) {
  int l = LevelIndex(level);
  if (!DeviceState.levelBuilt[l]) return nullptr;
  LevelFonts *lf = &DeviceState.levels[l];
  return FontFor(lf, fontClass);
}

// ---------------------------------------------------------------------------
// Page names and files
// ---------------------------------------------------------------------------

namespace {

// What the caller's file name makes of each page's name: the base without
// its extension, read as a pattern with at most one integer conversion.
struct PageNames {
  bool toFile = false;
  bool hasBase = false;
  std::string base;            // the base with "%%" read as "%"
  bool hasConversion = false;  // names are before + index + after
  std::string before, after;
  int width = 0;
  bool zeroPad = false;
  const char *extension = kWmfExtension;
};

// A conversion %[0-9]*d at text[i] ("%" included): its length, or 0.
size_t ConversionAt(const char *text, size_t i, size_t n) {
  size_t j = i + 1;
  while (j < n && text[j] >= '0' && text[j] <= '9') j++;
  return j < n && text[j] == 'd' ? j + 1 - i : 0;
}

std::string IndexText(const PageNames &names, int index) {
  std::string digits = std::to_string(index);
  if (int(digits.size()) < names.width) digits.insert(0, size_t(names.width) - digits.size(), names.zeroPad ? '0' : ' ');
  return digits;
}

std::string PageName(const PageNames &names, int index, int pageCount) {
  std::string name;
  if (names.hasConversion) {
    name = names.before + IndexText(names, index) + names.after;
  } else {
    name = names.base;
    if (pageCount > 1) {
      std::string digits = std::to_string(index);
      name += std::string(size_t(kPageIndexDigits) - (digits.size() < kPageIndexDigits ? digits.size() : kPageIndexDigits), '0') +
              digits;
    }
  }
  return name + names.extension;
}

// The base of the page files, or 1 when the name cannot make page names: a
// "%" sequence other than one page index and "%%", or names longer than a
// path may be.
int ReadPageNames(const MetafileOptions *options, PageNames *names) {
  names->toFile = (options->metaFileType & kMetafileToFile) != 0;
  names->extension = (options->metaFileType & kMetafileEnhanced) != 0 ? kEmfExtension : kWmfExtension;
  const char *fileName = options->fileName;
  if (!names->toFile || fileName == nullptr || fileName[0] == '\0') return kXppOk;
  size_t n = strnlen(fileName, PATH_MAX);
  if (n >= PATH_MAX) return kXppInvalidArguments;
  // The extension goes: the last "." after the last "/".
  for (size_t i = n; i > 0; i--) {
    if (fileName[i - 1] == '/') break;
    if (fileName[i - 1] == '.') {
      n = i - 1;
      break;
    }
  }
  // The base is read as a pattern, never handed to a formatter: "%%" is a
  // "%", one "%[0-9]*d" the page index, any other "%" refuses the name.
  names->hasBase = true;
  int conversions = 0;
  std::string before, after;
  for (size_t i = 0; i < n; i++) {
    std::string &part = conversions == 0 ? before : after;
    if (fileName[i] != '%') {
      part.push_back(fileName[i]);
      continue;
    }
    if (i + 1 < n && fileName[i + 1] == '%') {
      part.push_back('%');
      i++;
      continue;
    }
    size_t len = ConversionAt(fileName, i, n);
    if (len == 0 || ++conversions > 1) return kXppInvalidArguments;
    const char *digits = fileName + i + 1;
    size_t widthChars = len - 2;
    names->zeroPad = widthChars > 0 && digits[0] == '0';
    if (widthChars > kMaxWidthDigits) return kXppInvalidArguments;  // wider than any path
    if (widthChars > 0) names->width = atoi(std::string(digits, widthChars).c_str());
    i += len - 1;
  }
  names->hasConversion = conversions == 1;
  names->base = before;
  names->before = before;
  names->after = after;
  // The longest name any page can get: the largest index, or three digits.
  std::string longest = PageName(*names, kMaxPages - 1, kMaxPages);
  if (longest.size() >= PATH_MAX) return kXppInvalidArguments;
  return kXppOk;
}

bool WriteAll(int fd, const uint8_t *bytes, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    n -= size_t(written);
  }
  return true;
}

void PutWord(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The Aldus placeable header that WMF readers expect before the bits of a
// file: key, bounding box and units per inch, with its checksum.
void PlaceableHeader(uint8_t out[kPlaceableHeaderSize], uint32_t width, uint32_t height, uint16_t unitsPerInch) {
  memset(out, 0, kPlaceableHeaderSize);
  PutWord(out, uint16_t(kPlaceableKey));
  PutWord(out + 2, uint16_t(kPlaceableKey >> 16));
  // handle 0, left 0, top 0
  PutWord(out + 10, uint16_t(width));
  PutWord(out + 12, uint16_t(height));
  PutWord(out + 14, unitsPerInch);
  // reserved 0 (4 bytes)
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(out[i] | (out[i + 1] << 8));
  PutWord(out + 20, sum);
}

std::string TemporaryDirectory() {
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = P_tmpdir;
  return dir;
}

}  // namespace

// ---------------------------------------------------------------------------
// xppMetafile
// ---------------------------------------------------------------------------

namespace {

struct PagePlan {
  int32_t first, last;  // line indexes, inclusive
  uint32_t width, height;
  int64_t reach;        // the largest coordinate drawn on the page
};

// The format record and the device are given back on every way out.
struct MetafileCall {
  FmtInfo *fi = nullptr;
  ~MetafileCall() {
    MetafileCloseDevice(fi);
    if (fi == nullptr) return;
    fi->device->releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
};

// A page's metafile on its way out: the handle, deleted unless given away.
struct PageHandle {
  void *handle = nullptr;
  bool enhanced = false;
  ~PageHandle() { Drop(); }
  void Drop() {
    if (handle == nullptr) return;
    if (enhanced)
      gdi::DeleteEnhMetaFile(static_cast<gdi::HENHMETAFILE>(handle));
    else
      gdi::DeleteMetaFile(static_cast<gdi::HMETAFILE>(handle));
    handle = nullptr;
  }
  void *Release() {
    void *h = handle;
    handle = nullptr;
    return h;
  }
};

uint32_t MetafileBits(const PageHandle &page, uint32_t size, uint8_t *buffer) {
  if (page.enhanced) return gdi::GetEnhMetaFileBits(static_cast<gdi::HENHMETAFILE>(page.handle), size, buffer);
  return gdi::GetMetaFileBitsEx(static_cast<gdi::HMETAFILE>(page.handle), size, buffer);
}

// Writes the page's bits (after the placeable header when asked) to a file
// of that name, or to a new temporary file when the name is empty; the name
// written is left in *name. False, with no file left, when any step fails.
bool WritePageFile(const PageHandle &page, const uint8_t *header, size_t headerSize, std::string *name) {
  uint32_t size = MetafileBits(page, 0, nullptr);
  if (size == 0) return false;
  std::string bits(size, '\0');
  if (MetafileBits(page, size, reinterpret_cast<uint8_t *>(bits.data())) != size) return false;
  int fd;
  if (name->empty()) {
    std::string path = TemporaryDirectory() + "/" + kTempPrefix + kTempRandom + (page.enhanced ? kEmfExtension : kWmfExtension);
    if (path.size() >= PATH_MAX) return false;
    fd = mkstemps(path.data(), int(strlen(kEmfExtension)));
    if (fd < 0) return false;
    *name = path;
  } else {
    fd = open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
  }
  bool ok = WriteAll(fd, header, headerSize) &&
            WriteAll(fd, reinterpret_cast<const uint8_t *>(bits.data()), bits.size());
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(name->c_str());
  return ok;
}

int PlanPages(FmtInfo *fi, const LineTable *table, bool multiPage, PagePlan *pages, int *pageCount,
              int32_t minIndent, int32_t margins, int32_t lineHeight) {
  int count = 0;
  for (int32_t first = 0; first < table->lineCount;) {
    if (count == kMaxPages) return kXppTooLarge;
    int32_t last = first;
    if (multiPage) {
      int32_t top = table->lines[first]->y;
      while (last + 1 < table->lineCount &&
             int64_t(table->lines[last + 1]->y) - top + table->lines[last + 1]->height <= fi->pageHeight)
        last++;
    } else {
      last = table->lineCount - 1;
    }
    PagePlan &page = pages[count++];
    page.first = first;
    page.last = last;
    int64_t widest = 0, reach = 0;
    for (int32_t i = first; i <= last; i++) {
      const OutputLine *line = table->lines[i];
      int64_t right = int64_t(line->width) + line->indent - minIndent;
      widest = right > widest ? right : widest;
      // Content set on a line whatever its width reaches past the line's width.
      int64_t x = (table->alignment == 1 ? 0 : line->indent) + int64_t(margins) - minIndent;
      int64_t span = line->right - line->left > line->width ? int64_t(line->right) - line->left : line->width;
      int64_t end = x + int64_t(line->level) * fi->indentAmount + span;
      reach = end > reach ? end : reach;
    }
    const OutputLine *top = table->lines[first], *bottom = table->lines[last];
    int64_t height = int64_t(bottom->y) + bottom->height - top->y + lineHeight / 6;
    int64_t width = widest + margins;
    page.width = uint32_t(width > UINT32_MAX ? UINT32_MAX : width);
    page.height = uint32_t(height > UINT32_MAX ? UINT32_MAX : (height < 0 ? 0 : height));
    page.reach = reach > width ? reach : width;
    if (height > page.reach) page.reach = height;
    first = last + 1;
  }
  *pageCount = count;
  return kXppOk;
}

// Draws the page's lines into a new recording context and closes it.
void *DrawPage(FmtInfo *fi, const LineTable *table, const PagePlan &page, bool enhanced, uint16_t unitsPerInch,
               int32_t minIndent, int32_t leftMargin, bool *overflowed) {
  MetafileDeviceState *s = &DeviceState;
  HDC dc;
  if (enhanced) {
    gdi::RECT frame{0, 0, int32_t(int64_t(page.width) * kHundredthsMmPerInch / unitsPerInch),
                    int32_t(int64_t(page.height) * kHundredthsMmPerInch / unitsPerInch)};
    dc = gdi::CreateEnhMetaFileA(s->referenceDC, nullptr, &frame, kDescription);
    if (dc == nullptr) return nullptr;
    gdi::SetMapMode(dc, gdi::MM_ANISOTROPIC);
    gdi::SetWindowOrgEx(dc, 0, 0, nullptr);
    gdi::SetWindowExtEx(dc, int(page.width), int(page.height), nullptr);
    // Readers differ in how they size a page given only its window: the
    // viewport says it in the reference device's pixels.
    gdi::SetViewportOrgEx(dc, 0, 0, nullptr);
    int64_t px = (int64_t(frame.right) * kReferencePixelsX + kReferenceHundredthsMmX / 2) / kReferenceHundredthsMmX;
    int64_t py = (int64_t(frame.bottom) * kReferencePixelsY + kReferenceHundredthsMmY / 2) / kReferenceHundredthsMmY;
    gdi::SetViewportExtEx(dc, int(px > 0 ? px : 1), int(py > 0 ? py : 1), nullptr);
  } else {
    dc = gdi::CreateMetaFileA(nullptr);
    if (dc == nullptr) return nullptr;
    gdi::SetMapMode(dc, gdi::MM_ANISOTROPIC);
    gdi::SetWindowOrgEx(dc, 0, 0, nullptr);
    gdi::SetWindowExtEx(dc, int(page.width), int(page.height), nullptr);
  }
  gdi::SetTextAlign(dc, gdi::TA_BASELINE);
  gdi::SetBkMode(dc, gdi::TRANSPARENT);
  gdi::SetTextColor(dc, s->textColour);
  s->outputDC = dc;
  s->currentClass = -1;
  int32_t top = table->lines[page.first]->y;
  for (int32_t i = page.first; i <= page.last; i++) {
    OutputLine *line = table->lines[i];
    int32_t x = (table->alignment == 1 ? 0 : line->indent) + leftMargin - minIndent;
    int32_t y = line->y - top + line->rootY - line->top;
    RenderContext ctx;
    ctx.fmt = fi;
    ctx.right = x + line->right;
    ctx.left = x + line->left;
    ctx.indent = Saturated(int64_t(line->level) * fi->indentAmount);
    ctx.xOffset = line->left - ctx.indent;
    ctx.originX = x;
    ctx.originY = y;
    ctx.piece = &line->piece;
    RenderUnlocked(&ctx, line->rootSlot, x, y);
  }
  s->outputDC = nullptr;
  *overflowed = gdi::ContextOverflowed(dc);
  if (enhanced) return gdi::CloseEnhMetaFile(dc);
  return gdi::CloseMetaFile(dc);
}

int MakeMetafile(DAG expression, XPPArgs *args, MetafileOptions *options, XPPWriteMetaFile writeMetaFile,
                 void *data) {
  if (options == nullptr || options->size != sizeof(MetafileOptions)) return kXppInvalidArguments;
  // Measuring happens in a context of our own: the host's cannot reach here.
  if (options->deviceContext != nullptr) return kXppInvalidArguments;
  // The layout reads the expression without looking: a host's null is refused here.
  if (expression == nullptr) return kXppInvalidArguments;
  PageNames names;
  int rc = ReadPageNames(options, &names);
  if (rc != kXppOk) return rc;
  bool enhanced = (options->metaFileType & kMetafileEnhanced) != 0;
  bool placeable = !enhanced && (options->metaFileType & kMetafilePlaceable) != 0;

  MetafileCall call;
  call.fi = newFmtInfo(&XPPMetafileDevice);
  FmtInfo *fi = call.fi;
  if (fi == nullptr) return kXppOutOfMemory;
  rc = MetafileOpenDevice(fi, args, options->mapMode, options->textColour);
  if (rc != kXppOk) return rc;

  rc = FormatDagUnlocked(fi, expression, args);
  if (rc == kXppOk) rc = LineBreakUnlocked(fi);
  if (rc != kXppOk) return fi->errorCode != kXppOk ? fi->errorCode : rc;
  const LineTable *table = fi->lineTable;
  if (table == nullptr || table->lineCount <= 0 || table->lines == nullptr) return kXppInternalError;

  int32_t minIndent = table->lines[0]->indent;
  int64_t contentRight = 0;
  for (int32_t i = 0; i < table->lineCount; i++)
    minIndent = table->lines[i]->indent < minIndent ? table->lines[i]->indent : minIndent;
  for (int32_t i = 0; i < table->lineCount; i++) {
    int64_t right = int64_t(table->lines[i]->width) + table->lines[i]->indent - minIndent;
    contentRight = right > contentRight ? right : contentRight;
  }
  int32_t leftMargin = MfCharWidth(fi, 'l', 0, 0);
  int32_t rightMargin = MfCharWidth(fi, '\\', 0, 0);
  const OutputLine *firstLine = table->lines[0], *lastLine = table->lines[table->lineCount - 1];
  int64_t totalHeight =
      firstLine->y != 0 ? int64_t(lastLine->y) + lastLine->height - firstLine->y : int64_t(table->totalHeight);
  int32_t lineHeight = MfFontMetric(fi, 0, 0, kMetricHeight);

  bool multiPage = options->multiPage != 0;
  if (!multiPage &&
      (lineHeight / 6 + totalHeight > kMaxCoordinate || contentRight + leftMargin + rightMargin > kMaxCoordinate))
    return kXppTooLarge;
  PagePlan pages[kMaxPages];
  int pageCount = 0;
  rc = PlanPages(fi, table, multiPage, pages, &pageCount, minIndent, leftMargin + rightMargin, lineHeight);
  if (rc != kXppOk) return rc;
  // WMF records hold 16-bit coordinates: every page must fit before any is made.
  if (!enhanced) {
    for (int p = 0; p < pageCount; p++)
      if (pages[p].width > kMaxCoordinate || pages[p].height > kMaxCoordinate || pages[p].reach > kMaxCoordinate)
        return kXppTooLarge;
  }

  uint16_t unitsPerInch = uint16_t(MetafileScale() * kPointsPerInch);
  int32_t baselineOffset = 0;
  if (table->lineCount == 1) {
    int level = ClampLevel(fi, table->baseStyle);
    baselineOffset = firstLine->height - firstLine->baseline +
                     (MfFontMetric(fi, 0, level, kMetricHalfHeight) - MfFontMetric(fi, 0, level, kMetricBaseline));
  }

  for (int p = 0; p < pageCount; p++) {
    if (XPPInterruptPending()) return kXppInterrupted;
    PageHandle handle;
    handle.enhanced = enhanced;
    bool overflowed = false;
    handle.handle = DrawPage(fi, table, pages[p], enhanced, unitsPerInch, minIndent, leftMargin, &overflowed);
    if (handle.handle == nullptr) return kXppOutOfMemory;
    if (overflowed) return kXppTooLarge;
    MetafilePage page;
    page.metaFileType = options->metaFileType;
    page.pageIndex = uint16_t(p);
    page.pageCount = uint16_t(pageCount);
    page.unitsPerInch = unitsPerInch;
    page.width = pages[p].width;
    page.height = pages[p].height;
    page.baselineOffset = uint32_t(baselineOffset);
    page.metafile = nullptr;
    int ending = kXppOk;
    std::string name;
    if (names.toFile) {
      if (names.hasBase) name = PageName(names, p, pageCount);
      uint8_t header[kPlaceableHeaderSize];
      if (placeable) PlaceableHeader(header, page.width, page.height, unitsPerInch);
      bool written = WritePageFile(handle, header, placeable ? kPlaceableHeaderSize : 0, &name);
      handle.Drop();
      if (written)
        page.metafile = name.data();
      else
        ending = kXppInternalError;
    } else if (writeMetaFile != nullptr) {
      page.metafile = handle.Release();
    }
    if (writeMetaFile != nullptr && writeMetaFile(data, &page) != nullptr && ending == kXppOk)
      ending = kXppInterrupted;
    if (ending != kXppOk) return ending;
  }
  return kXppOk;
}

}  // namespace

int xppMetafile(DAG expression, XPPArgs *args, MetafileOptions *options, XPPWriteMetaFile writeMetaFile,
                void *data) {
  TypesetLock lock;
  if (!lock.held()) return kXppInternalError;
  return MakeMetafile(expression, args, options, writeMetaFile, data);
}

void xppMetafileFini() {
  TypesetLock lock;
  if (!lock.held()) return;
  ReleaseObjects(&DeviceState);
}
