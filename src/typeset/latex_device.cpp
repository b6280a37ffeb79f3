// The LaTeX device: layout and line breaking measured in hundredths of a
// point with the metrics of the four AFM faces, so that lines break where a
// typeset page would need them; nothing is drawn. xppLaTeX then walks the box
// tree itself and writes LaTeX source through the caller's writeChar, one
// character at a time, through the output channel below.
#include <cstdio>
#include <cstring>

#include "typeset/afm_internal.h"
#include "typeset/latex_internal.h"
#include "typeset/typeset.h"

namespace {

constexpr int kLatexFaces = 4;  // 0 roman, 1 italic, 2 Symbol, 3 bold
constexpr int kLatexLevels = 3;
constexpr int kLatexMetricCodes = 11;
constexpr int32_t kLatexMarginUnit = 3600;
constexpr int32_t kPointsToUnits = 100;
// The output line's last column: a piece that would pass it starts a new line.
constexpr int64_t kLatexLastColumn = 65;
constexpr unsigned char kIntegralTopPiece = 0xF3;

// The point sizes of script levels 0, 1 and 2.
int32_t latexSizeTable[kLatexLevels];
constexpr int32_t kLatexSizes[kLatexLevels] = {12, 8, 5};

// The faces' metrics, loaded by the first successful beginFormat and kept
// for the life of the process: the fonts' own records and, per face, the
// values of the metric codes 0..10 in AFM units.
struct LatexMetricsBlock {
  const AfmFontMetrics *fonts[kLatexFaces];
  int32_t face[kLatexFaces][kLatexMetricCodes];
};
LatexMetricsBlock LatexMetricsStore;
const LatexMetricsBlock *LatexMetrics = nullptr;

// Glyph boxes of the token kinds, one per kind, kept until released.
Box *LatexGlyphCache[kTokenRows];

// Labels (17), strings (19) and every other class outside the four faces
// measure as roman.
int FaceOf(int fontClass) { return fontClass >= 0 && fontClass < kLatexFaces ? fontClass : 0; }
int LevelOf(int level) { return level < 0 ? 0 : (level >= kLatexLevels ? kLatexLevels - 1 : level); }

// An AFM value at a script level, in device units, truncated toward zero.
int32_t Scaled(int64_t v, int level) { return int32_t(v * latexSizeTable[LevelOf(level)] / 10); }

int32_t SaturatedTimes100(int32_t v) {
  int64_t r = int64_t(v) * kPointsToUnits;
  return r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : int32_t(r));
}

int32_t FaceWidth(int face, unsigned char c) {
  return LatexMetrics != nullptr ? LatexMetrics->fonts[face]->widths[c] : 0;
}

int64_t TextWidth(int face, const char *text) {
  int64_t sum = 0;
  for (const char *p = text; p != nullptr && *p != 0; p++) sum += FaceWidth(face, (unsigned char)*p);
  return sum;
}

// Codes 0..10 of one face from its own file values (codes 0 to 2 are then
// made common to all faces).
void FaceMetrics(const AfmFontMetrics *f, int32_t *m) {
  int32_t lly = f->fontBBox[1], ury = f->fontBBox[3];
  int32_t height = ury - lly;
  m[0] = height;
  m[1] = height / 2;
  m[2] = ury;
  m[3] = f->widths[32];
  m[4] = f->widths[32];
  m[5] = 0;
  m[6] = int32_t(0.9 * f->xHeight);
  if (m[6] == 0) m[6] = int32_t(0.5 * height);
  m[7] = 0;
  m[8] = -f->xHeight / 2;
  if (m[8] == 0) m[8] = -height / 2;
  m[9] = -f->underlinePosition;
  m[10] = f->underlineThickness;
}

// The four faces, or false when one is missing or has no widths; a failure
// leaves no metrics behind, so the next layout looks for the files again.
bool LoadLatexMetrics() {
  if (LatexMetrics != nullptr) return true;
  AFMRetryMissingFaces();
  LatexMetricsBlock block{};
  for (int face = 0; face < kLatexFaces; face++) {
    const AfmFontMetrics *f = AFMProcessFace(face);
    if (f == nullptr || f->hasWidths == 0) return false;
    block.fonts[face] = f;
    FaceMetrics(f, block.face[face]);
  }
  int32_t ascent = 0, height = 0;
  for (const auto &m : block.face) ascent = m[2] > ascent ? m[2] : ascent;
  for (const auto &m : block.face) {
    int32_t h = m[0] + ascent - m[2];
    height = h > height ? h : height;
  }
  for (auto &m : block.face) {
    m[0] = height;
    m[1] = height / 2;
    m[2] = ascent;
  }
  LatexMetricsStore = block;
  LatexMetrics = &LatexMetricsStore;
  return true;
}

int LatexBeginFormat(FmtInfo *fi, XPPArgs *args) {
  XPPArgs defaults;
  if (args == nullptr) {
    DefaultXPPArgs(1, &defaults, nullptr);
    args = &defaults;
  }
  copyInXPPArgs(fi, args);
  fi->baseStyle = 0;
  fi->sizeCount = kLatexLevels;
  memcpy(latexSizeTable, kLatexSizes, sizeof latexSizeTable);
  // Points to device units; the first indent and the gaps stay as given.
  fi->pageWidth = SaturatedTimes100(fi->pageWidth);
  fi->pageHeight = SaturatedTimes100(fi->pageHeight);
  fi->continuationIndent = SaturatedTimes100(fi->continuationIndent);
  fi->marginUnit = kLatexMarginUnit;
  int32_t indent = fi->continuationIndent > fi->firstIndent ? fi->continuationIndent : fi->firstIndent;
  int64_t limit = int64_t(fi->pageWidth) + indent - kLatexMarginUnit;
  fi->radicalLimit = limit > INT32_MAX ? INT32_MAX : (limit < INT32_MIN ? INT32_MIN : int32_t(limit));
  if (!LoadLatexMetrics()) {
    fi->errorCode = kXppNoFonts;
    return kXppNoFonts;
  }
  return kXppOk;
}

int LatexReleaseGlyphCache(FmtInfo *) {
  for (Box *&box : LatexGlyphCache) {
    if (box != nullptr) freeSharedGlyphBox(box);
    box = nullptr;
  }
  return 0;
}

int32_t LatexFontMetric(FmtInfo *, int fontClass, int level, int code) {
  if (LatexMetrics == nullptr) return 0;
  const int32_t *m = LatexMetrics->face[FaceOf(fontClass)];
  if (code >= 0 && code < kLatexMetricCodes) return Scaled(m[code], level);
  if (code == kMetricStretch11) return Scaled(2 * int64_t(m[kMetricHeight]), level);
  return 0;
}

int32_t LatexCharWidth(FmtInfo *, int character, int fontClass, int level) {
  if (character < 0 || character > 255) return 0;
  return Scaled(FaceWidth(FaceOf(fontClass), (unsigned char)character), level);
}

int LatexMeasureText(FmtInfo *fi, const char *text, int fontClass, int level, Box *box) {
  box->width = Scaled(TextWidth(FaceOf(fontClass), text), level);
  box->height = LatexFontMetric(fi, fontClass, level, kMetricHeight);
  box->ascent = LatexFontMetric(fi, fontClass, level, kMetricHalfHeight);
  return 0;
}

Box *LatexGlyphBox(FmtInfo *fi, int kind, int level) {
  if (kind >= BOX_GLYPH_BASE && kind <= GLYPH_LAST) {
    Box *&cached = LatexGlyphCache[kind - BOX_GLYPH_BASE];
    if (cached == nullptr) {
      Box *box = newSharedGlyphBox(kind, uint32_t(level));
      if (box == nullptr) return nullptr;
      const MetafileGlyphRow &row = MetafileGlyphTable[kind - BOX_GLYPH_BASE];
      box->width = Scaled(TextWidth(FaceOf(row.fontClass), row.text), level);
      box->height = LatexFontMetric(fi, row.fontClass, level, kMetricHeight);
      box->ascent = LatexFontMetric(fi, row.fontClass, level, kMetricHalfHeight);
      box->extent = 0;
      cached = box;
    }
    return cached;
  }
  Box *box = allocBox(fi, kind, uint32_t(level));
  if (box == nullptr) return nullptr;
  box->width = 1;
  box->height = 0;
  box->ascent = 0;
  return box;
}

int32_t LatexMinStretchHeight(FmtInfo *, int, int) { return 0; }

int32_t LatexSizeStretchBox(FmtInfo *fi, Box *box, int level, int32_t h) {
  box->extent = h;
  box->height = h;
  box->ascent = h / 2;
  switch (box->kind) {
    case SHAPE_INTEGRAL: box->width = LatexCharWidth(fi, kIntegralTopPiece, 2, level); break;
    case SHAPE_SLASH:
      box->width = h;
      if (h == 2) box->ascent = 2;
      break;
    case SHAPE_SUM: case SHAPE_PRODUCT: box->width = h; break;
    case SHAPE_LBAR: case SHAPE_RBAR: case SHAPE_EVALBAR: box->width = LatexFontMetric(fi, 0, level, kMetricRule); break;
    default: break;
  }
  return box->width;
}

// LaTeX places everything itself: the drawing operations have nothing to do.
void LatexDrawBox(RenderContext *, Box *, int32_t, int32_t, int) {}
void LatexDrawOverflowMark(RenderContext *, int32_t, int32_t, int32_t) {}

}  // namespace

const XPPDevice XPPLaTeXDevice = {
    3, 0, 2,
    LatexBeginFormat, LatexReleaseGlyphCache, LatexFontMetric, LatexCharWidth, LatexMeasureText, LatexGlyphBox,
    LatexMinStretchHeight, LatexSizeStretchBox, LatexDrawBox, LatexDrawBox, LatexDrawBox, LatexDrawOverflowMark,
};

// ---------------------------------------------------------------------------
// The output channel
// ---------------------------------------------------------------------------

static void SendChar(LatexOutput *out, int c) {
  if (out->writeChar(out->data, c) != 0) throw LatexStop{};
}

void latexPutChar(LatexOutput *out, int c) {
  c &= 0xFF;
  if (c == '\n' || c == '\r' || (c >= 32 && c <= 127)) {
    SendChar(out, c);
    return;
  }
  char spelled[16];
  int n = snprintf(spelled, sizeof spelled, "\\char\"%02X", c);
  for (int i = 0; i < n; i++) latexPutChar(out, (unsigned char)spelled[i]);
}

// TeX reads an output line holding nothing but blanks as the end of a
// paragraph, which mathematics may not contain: a newline that would end
// such a line ends it with a comment instead.
static void SendNewline(LatexOutput *out) {
  if (out->lineHasText == 0) SendChar(out, '%');
  SendChar(out, '\n');
  out->lineHasText = 0;
}

void latexEmitPiece(LatexOutput *out, const char *text, int64_t n) {
  if (n <= 0) return;
  // A row end takes a "[" after it for its optional spacing: an empty
  // group keeps a line or a matrix row that begins with a bracket its own.
  if (out->afterRowEnd != 0 && text[0] == '[') {
    out->afterRowEnd = 0;
    latexEmitPiece(out, "{}", 2);
  }
  if (text[0] != '\n' && out->column + n > kLatexLastColumn) {
    SendNewline(out);
    out->column = 0;
  }
  int64_t afterNewline = -1;
  for (int64_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c == '\n') {
      SendNewline(out);
      afterNewline = 0;
      continue;
    }
    latexPutChar(out, c);
    if (c != ' ') out->lineHasText = 1;
    if (afterNewline >= 0) afterNewline++;
  }
  out->column = int32_t(afterNewline >= 0 ? afterNewline : out->column + n);
  int64_t last = n;
  while (last > 0 && (text[last - 1] == ' ' || text[last - 1] == '\n')) last--;
  if (last > 0) out->afterRowEnd = uint8_t(last >= 2 && text[last - 1] == '\\' && text[last - 2] == '\\');
}

void latexEmitPiece(LatexOutput *out, const char *text) { latexEmitPiece(out, text, int64_t(strlen(text))); }

// ---------------------------------------------------------------------------
// The two top-level writers
// ---------------------------------------------------------------------------

static void latexEmitInline(FmtInfo *fi) {
  auto *out = static_cast<LatexOutput *>(fi->deviceState);
  BoxSlot *root = fi->lineTable->rootSlot;
  latexEmitPiece(out, "$");
  out->visibleLeft = 0;
  out->visibleRight = root != nullptr && root->box != nullptr ? root->box->width : 0;
  // The line breaks are not used: the whole tree, its left edge at 0.
  if (root != nullptr) latexEmitBox(out, root, -root->dx);
  latexEmitPiece(out, "$");
}

static void latexEmitDisplay(FmtInfo *fi) {
  auto *out = static_cast<LatexOutput *>(fi->deviceState);
  const LineTable *table = fi->lineTable;
  int32_t n = table->lineCount;
  latexEmitPiece(out, n > 1 ? "\\kovramultiline{\n" : "\\[\n");
  for (int32_t i = 0; i < n; i++) {
    const OutputLine *line = table->lines[i];
    out->visibleLeft = line->left;
    out->visibleRight = line->right;
    if (n > 1 && i > 0 && line->level != 0) {
      char indent[48];
      int k = snprintf(indent, sizeof indent, "\\kovraIndent{%d} ", int(line->level));
      latexEmitPiece(out, indent, k);
    }
    BoxSlot *slot = line->rootSlot;
    if (slot != nullptr && slot->box != nullptr) {
      if (isTextLeafKind(slot->box->kind))
        latexEmitTextPiece(out, slot->box, 0);
      else
        latexEmitBox(out, slot, -slot->dx);
    }
    if (i + 1 < n) latexEmitPiece(out, " \\\\\n");
  }
  latexEmitPiece(out, n > 1 ? " }\n" : "\n\\]\n");
}

int LatexWriteLines(FmtInfo *fi, int inLine, XPPWriteChar writeChar, void *data) {
  if (fi->lineTable == nullptr) return kXppInternalError;
  LatexOutput out{};
  out.writeChar = writeChar;
  out.data = data;
  out.inLine = uint8_t(inLine != 0);
  out.fmt = fi;
  fi->deviceState = &out;
  int rc = kXppOk;
  try {
    if (inLine != 0)
      latexEmitInline(fi);
    else
      latexEmitDisplay(fi);
  } catch (const LatexStop &) {
    rc = kXppInterrupted;
  }
  fi->deviceState = nullptr;
  return rc;
}

// ---------------------------------------------------------------------------
// xppLaTeX
// ---------------------------------------------------------------------------

namespace {

// The FmtInfo and the glyph cache are given back on every way out.
struct LatexCall {
  FmtInfo *fi;
  ~LatexCall() {
    if (fi == nullptr) return;
    fi->deviceState = nullptr;
    fi->device->releaseGlyphCache(fi);
    deleteFmtInfo(fi);
  }
};

}  // namespace

int xppLaTeX(DAG expression, XPPArgs *args, int inLine, XPPWriteChar writeChar, void *data) {
  TypesetLock lock;
  if (!lock.held()) return kXppInternalError;
  if (writeChar == nullptr) return kXppInvalidArguments;
  // A host that passes on the null of a failed evaluation gets a refusal,
  // not a layout of nothing.
  if (expression == nullptr) return kXppInvalidArguments;
  LatexCall call{newFmtInfo(&XPPLaTeXDevice)};
  FmtInfo *fi = call.fi;
  if (fi == nullptr) return kXppOutOfMemory;
  int rc = FormatDagUnlocked(fi, expression, args);
  if (rc == kXppOk) rc = LineBreakUnlocked(fi);
  if (rc != kXppOk) return fi->errorCode != kXppOk ? fi->errorCode : kXppInternalError;
  return LatexWriteLines(fi, inLine, writeChar, data);
}
