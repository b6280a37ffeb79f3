// The character-cell device: every character, glyph and unit of spacing is
// one cell, every box sits at script level 0, and output is rows of text
// (with a parallel row of font-class attributes when a front end wants
// them). Measuring operations here; drawing and xppChar below them.
#include <cstring>

#include "typeset/typeset.h"

// Room the line breaker keeps at a line's end for the continuation mark.
static constexpr int32_t kCharMarginUnit = 3;

// Token glyph boxes, one per kind, kept across layouts until released.
static Box *CharGlyphCache[kTokenRows];

static int CharBeginFormat(FmtInfo *fi, XPPArgs *args) {
  XPPArgs defaults;
  if (args == nullptr) {
    DefaultXPPArgs(1, &defaults, nullptr);
    args = &defaults;
  }
  copyInXPPArgs(fi, args);
  fi->baseStyle = 0;
  fi->sizeCount = 1;
  fi->marginUnit = kCharMarginUnit;
  int32_t indent = fi->firstIndent > fi->continuationIndent ? fi->firstIndent : fi->continuationIndent;
  fi->radicalLimit = fi->pageWidth - indent - 3;
  return 0;
}

static int CharReleaseGlyphCache(FmtInfo *) {
  for (Box *&box : CharGlyphCache) {
    if (box != nullptr) freeSharedGlyphBox(box);
    box = nullptr;
  }
  return 0;
}

static int32_t CharFontMetric(FmtInfo *, int, int, int code) {
  switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 6: case 10: case 11: return 1;
    default: return 0;
  }
}

static int32_t CharWidth(FmtInfo *, int, int, int) { return 1; }

static int CharMeasureText(FmtInfo *, const char *text, int, int, Box *box) {
  box->width = int32_t(strlen(text));
  box->height = 1;
  box->ascent = 1;
  return 0;
}

static Box *CharGlyphBox(FmtInfo *fi, int kind, int level) {
  if (kind > BOX_GLYPH_BASE && kind <= GLYPH_LAST) {
    Box *&cached = CharGlyphCache[kind - BOX_GLYPH_BASE];
    if (cached == nullptr) {
      Box *box = newSharedGlyphBox(kind, uint32_t(level));
      if (box == nullptr) return nullptr;
      box->width = int32_t(strlen(XPPTokenTable[kind - BOX_GLYPH_BASE].text));
      box->height = 1;
      box->ascent = 1;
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

static int32_t CharMinStretchHeight(FmtInfo *, int kind, int) {
  switch (kind) {
    case SHAPE_LPAREN: case SHAPE_RPAREN: return 3;
    case SHAPE_LBRACE: case SHAPE_RBRACE: case SHAPE_LBRACKET: case SHAPE_RBRACKET:
    case SHAPE_SLASH: case SHAPE_LBAR: case SHAPE_RBAR: case SHAPE_EVALBAR: return 1;
    case SHAPE_INTEGRAL: case SHAPE_SUM: case SHAPE_PRODUCT: return 5;
    default: return 0;
  }
}

static int32_t CharSizeStretchBox(FmtInfo *fi, Box *box, int, int32_t h) {
  box->extent = h;
  box->height = h;
  box->ascent = h > 0 ? h / 2 + (h % 2) : h / 2;
  switch (box->kind) {
    case SHAPE_INTEGRAL: box->width = 3; break;
    case SHAPE_SLASH:
      if (h == 1) {
        box->width = 1;
      } else {
        box->width = 5;
        box->extent = 3;
        box->height = 3;
        box->ascent = 2;
      }
      break;
    case SHAPE_SUM: box->width = h; break;
    case SHAPE_PRODUCT: box->width = 2 * h; break;
    case SHAPE_LBAR: case SHAPE_RBAR: case SHAPE_EVALBAR: box->width = CharFontMetric(fi, 0, 0, kMetricRule); break;
    default: break;
  }
  return box->width;
}

// Drawing (filled in with the text grid).
static void CharDrawTextBox(RenderContext *, Box *, int32_t, int32_t, int) {}
static void CharDrawTextPiece(RenderContext *, Box *, int32_t, int32_t, int) {}
static void CharDrawGlyphBox(RenderContext *, Box *, int32_t, int32_t, int) {}
static void CharDrawOverflowMark(RenderContext *, int32_t, int32_t, int32_t) {}

const XPPDevice XPPCharDevice = {
    1, 0, 0,
    CharBeginFormat, CharReleaseGlyphCache, CharFontMetric, CharWidth, CharMeasureText, CharGlyphBox,
    CharMinStretchHeight, CharSizeStretchBox, CharDrawTextBox, CharDrawTextPiece, CharDrawGlyphBox,
    CharDrawOverflowMark,
};
